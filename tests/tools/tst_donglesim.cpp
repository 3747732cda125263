// The donglesim program: prints its node, links it where asked, boots on reset and
// carries a Modbus request to the logger behind it, the one the logger simulator program serves.

#include "TestSupport.h"
#include "SimProgram.h"

#include "comm/CP210xBT121.h"
#include "tools/donglesim/DongleSim.h"
#include "tools/loggersim/StandardLogger.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <functional>
#include <string>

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
    // The model id, directory word 2.
    const QByteArray request = ":010300020001F9\r\n";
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
    const QByteArray model =
        QByteArray::number(LoggerSim::StandardModelId(LoggerSim::StandardModel::Current), 16).rightJustified(4, '0').toUpper();
    EXPECT_TRUE(got.startsWith(":010302" + model)) << got.constData();
    EXPECT_TRUE(got.endsWith("\r\n"));

    ::close(fd);
    codec.ResetAll();
    process.terminate();
    EXPECT_TRUE(process.waitForFinished(10000));
    EXPECT_FALSE(QFileInfo::exists(link));
}

// Each fault switch by its name, as the program's --fault takes them; unknown names and values
// that do not fit are refused.
TEST(DongleSimFaults, NamedSwitchesSetTheirFaults)
{
    using donglesim::SimFaults;
    struct Case
    {
        const char *name;
        const char *value;
        bool ok;
        std::function<bool(const SimFaults &)> check;
    };
    const Case cases[] = {
        {"stray-byte", "", true, [](const SimFaults &f) { return f.strayByte; }},
        {"split-packets", "", true, [](const SimFaults &f) { return f.splitPackets; }},
        {"no-connection-closed", "", true, [](const SimFaults &f) { return f.noConnectionClosed; }},
        {"discovery-burst", "", true, [](const SimFaults &f) { return f.discoveryBurst; }},
        {"bonding-failed", "", true, [](const SimFaults &f) { return f.bondingFailed; }},
        {"endpoint-chunk", "7", true, [](const SimFaults &f) { return f.endpointChunk == 7; }},
        {"discovery-interval", "60", true, [](const SimFaults &f) { return f.discoveryIntervalMs == 60; }},
        {"close-after-sends", "3", true, [](const SimFaults &f) { return f.closeAfterSends == 3; }},
        {"rfcomm-refused", "", true, [](const SimFaults &f) { return f.results.at(0x200400) == 0x0204; }},
        {"rfcomm-refused", "0x0181", true, [](const SimFaults &f) { return f.results.at(0x200400) == 0x0181; }},
        {"require-pin", "8073", true, [](const SimFaults &f) { return f.requirePin && f.pin == "8073"; }},
        {"close-after-sends", "", false, {}},
        {"close-after-sends", "x", false, {}},
        {"endpoint-chunk", "0", false, {}},
        {"rfcomm-refused", "0", false, {}},
        {"no-such-fault", "", false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        SimFaults f;
        EXPECT_EQ(donglesim::ApplyFault(f, c.name, c.value), c.ok);
        if (c.check) {
            EXPECT_TRUE(c.check(f));
        }
    }
}

// The program takes its faults from the command line: a refused RFCOMM link answers with the
// result asked for; an unknown fault ends it with an error.
TEST(DongleSimProgram, FaultsFromTheCommandLine)
{
    const QString program = SimProgramPath(QStringLiteral("tools/donglesim/donglesim"));
    if (program.isEmpty())
        GTEST_SKIP() << "donglesim not built beside the tests";
    {
        QProcess bad;
        bad.start(program, {"--fault", "no-such-fault"});
        ASSERT_TRUE(bad.waitForFinished(10000));
        EXPECT_EQ(bad.exitCode(), 2);
    }
    QProcess process;
    const QString node = StartSimProgram(process, program, {"--fault", "rfcomm-refused=0x0181"});
    ASSERT_FALSE(node.isEmpty());
    const int fd = OpenRawNode(node);
    ASSERT_GE(fd, 0);
    CCP210xBT121 codec;
    codec.ResetAll();
    const uint8_t address[6] = {0x56, 0x34, 0x12, 0x00, 0x07, 0x00};
    BgapiRfcommOpenParams open {address, 0, {0x01, 0x11}};
    uint8_t out[64];
    const int n = codec.BuildCommand(Bgapi::CmdRfcommOpen, out, sizeof out, &open);
    ASSERT_GT(n, 0);
    ASSERT_EQ(::write(fd, out, size_t(n)), n);
    QElapsedTimer t;
    t.start();
    while (codec.FindPacket(Bgapi::CmdRfcommOpen) < 0 && t.elapsed() < 10000) {
        pollfd p {fd, POLLIN, 0};
        ::poll(&p, 1, 10);
        uint8_t buf[256];
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got > 0) {
            codec.AppendReceived(buf, int(got));
            codec.ParseReceived();
        }
    }
    BgapiPacketType response;
    ASSERT_EQ(codec.CopyPacket(Bgapi::CmdRfcommOpen, response), 1);
    EXPECT_EQ(response.Result(), 0x0181);
    ::close(fd);
    codec.ResetAll();
    process.terminate();
    EXPECT_TRUE(process.waitForFinished(10000));
}

} // namespace
