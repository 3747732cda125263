// The donglesim program: prints its node, links it where asked, boots on reset and
// carries a Modbus request to the logger behind it.

#include "TestSupport.h"
#include "SimProgram.h"

#include "comm/CP210xBT121.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

TEST(DongleSimProgram, BootsOnResetAndRelaysToItsLogger)
{
    const QString program = SimProgramPath(QStringLiteral("tools/donglesim/donglesim"));
    if (program.isEmpty())
        GTEST_SKIP() << "donglesim not built beside the tests";
    QTemporaryDir dir;
    const QString link = dir.path() + "/dongle0";
    QProcess process;
    const QString node = StartSimProgram(process, program, {link});
    ASSERT_FALSE(node.isEmpty());
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), node);

    const int fd = OpenRawNode(link);
    ASSERT_GE(fd, 0);

    CCP210xBT121 codec;
    codec.ResetAll();
    auto pumpOnce = [&] {
        pollfd p {fd, POLLIN, 0};
        ::poll(&p, 1, 10);
        uint8_t buf[1024];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            codec.AppendReceived(buf, int(n));
            codec.ParseReceived();
        }
    };
    auto pumpUntil = [&](uint32_t key) {
        QElapsedTimer w;
        w.start();
        while (codec.FindPacket(key) < 0 && w.elapsed() < 10000)
            pumpOnce();
        return codec.FindPacket(key) >= 0;
    };
    auto send = [&](uint32_t key, const void *params) {
        uint8_t out[300];
        const int n = codec.BuildCommand(key, out, sizeof out, params);
        ASSERT_GT(n, 0);
        ASSERT_EQ(::write(fd, out, size_t(n)), n);
    };

    const uint8_t zero = 0;
    send(Bgapi::CmdSystemReset, &zero);
    ASSERT_TRUE(pumpUntil(Bgapi::EvtSystemInitalize));
    EXPECT_EQ(codec.IsDongleBooted(), 1);

    BgapiGapDiscoverParams discover {3, 0};
    send(Bgapi::CmdGapDiscover, &discover);
    ASSERT_TRUE(pumpUntil(Bgapi::EvtGapDiscoveryComplete));
    ASSERT_EQ(codec.m_Discovery.size(), 1u);

    BgapiRfcommOpenParams open {codec.m_Discovery[0].address, 0, {0x01, 0x11}};
    send(Bgapi::CmdRfcommOpen, &open);
    ASSERT_TRUE(pumpUntil(Bgapi::EvtEndpointStatus));
    const QByteArray request = ":010300000001FB\r\n";
    BgapiEndpointSendParams data {codec.m_RfcommEndpoint, reinterpret_cast<const uint8_t *>(request.constData()),
                                  int(request.size())};
    send(Bgapi::CmdEndpointSend, &data);
    QByteArray got;
    QElapsedTimer t;
    t.start();
    while (!got.contains('\n') && t.elapsed() < 10000) {
        pumpOnce();
        char buf[256];
        const int n = codec.ReadEndpoint(codec.m_RfcommEndpoint, reinterpret_cast<uint8_t *>(buf), 256);
        got.append(buf, n);
    }
    EXPECT_TRUE(got.startsWith(":010302")) << got.constData();
    EXPECT_TRUE(got.endsWith("\r\n"));

    ::close(fd);
    codec.ResetAll();
    process.terminate();
    EXPECT_TRUE(process.waitForFinished(10000));
    EXPECT_FALSE(QFileInfo::exists(link));
}

} // namespace
