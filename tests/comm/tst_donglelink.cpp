// The dongle link end to end through a pseudo-terminal: the codec against the
// dongle simulator (boot, discovery, pairing, RFCOMM, endpoint data, close,
// and every fault switch).

#include "TestSupport.h"

#include "PtyLink.h"
#include "bench/EventLoopProbe.h"
#include "comm/CP210xBT121.h"
#include "comm/InstCommBase.h"
#include "comm/ModbusMaster.h"
#include "tools/donglesim/DongleSim.h"
#include "tools/donglesim/LoggerRelay.h"
#include "tools/loggersim/LoggerSim.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include <QEventLoop>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using donglesim::CDongleSim;
using donglesim::SimDevice;
using donglesim::SimFaults;
using donglesim::SimRemote;

// Upper bound for the waits below. PumpUntil returns as soon as its condition holds, so a generous
// value costs time in a failing test and not in a passing one.
constexpr auto kDeadline = 10s;

// Fills the address with 'last' in its first byte: Device(0x56, ...) gives 56 34 12 00 07 00.
// Tests also call it with an empty name just to get the address bytes of a device already
// registered under the same 'last'. With nameInResult false, discovery lists the device without a
// name until a remote name request completes it.
SimDevice Device(uint8_t last, const char *name, bool nameInResult = true)
{
    SimDevice d;
    const uint8_t a[6] = {last, 0x34, 0x12, 0x00, 0x07, 0x00};
    std::memcpy(d.address, a, 6);
    d.name = name;
    d.nameInResult = nameInResult;
    return d;
}

// Drives the codec directly, with no port object between: the test holds the slave end of the
// simulator's pseudo-terminal as a plain file descriptor, writes what BuildCommand produces and
// feeds back what it reads. The simulator starts anew for each test with two devices and a remote
// that answers "echo:" plus what it got.
class DongleCodecLink : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Set before any traffic, so that 'lines' also holds what is logged during the boot.
        codec.Shared().logSink = [this](const QString &line) { lines << line; };
        sim.SetDevices({Device(0x56, "TSR II 1001"), Device(0x57, "TSR II 1002", false)});
        sim.SetRemote(SimRemote{[](const std::string &d) { return "echo:" + d; }, {}, {}, {}});
        ASSERT_TRUE(sim.Start());
        // Non-blocking, because PumpUntil reads on every turn and must get back to its condition
        // and deadline when nothing has come. O_NOCTTY keeps the terminal from becoming the test
        // process's controlling one.
        fd = ::open(sim.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        // The packets are binary. Without raw mode the terminal would translate carriage returns,
        // echo input and hold bytes back until a line end.
        termios t{};
        tcgetattr(fd, &t);
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
    void TearDown() override
    {
        // TearDown also runs when an assertion stopped SetUp early, and then fd may still be -1.
        if (fd >= 0)
            ::close(fd);
        sim.Stop();
    }

    // The key decides how 'params' is read, so the two must fit each other. The parameter structs
    // carry pointers to address and data, which must stay valid until BuildCommand has put the
    // packet into 'out'. A failed ASSERT leaves this helper but not the calling test, which runs
    // on with the failure recorded.
    void Send(uint32_t key, const void *params)
    {
        uint8_t out[1024];
        const int n = codec.BuildCommand(key, out, sizeof out, params);
        ASSERT_GT(n, 0) << std::hex << key;
        ASSERT_EQ(::write(fd, out, size_t(n)), n);
    }
    // Reads and parses until the condition holds; generous deadline, no fixed sleeps.
    bool PumpUntil(const std::function<bool()> &done, std::chrono::milliseconds within = kDeadline)
    {
        const auto end = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < end) {
            uint8_t buf[1024];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                // A read may end in the middle of a packet: the codec keeps the piece and
                // completes it with a later read, so the bytes are appended as they come and
                // parsed afterwards.
                codec.AppendReceived(buf, int(n));
                codec.ParseReceived();
            }
            if (done())
                return true;
            // Sleeps when the line was empty and otherwise reads on at once, so a long reply is
            // not slowed down by 2 ms per piece.
            if (n <= 0)
                std::this_thread::sleep_for(2ms);
        }
        return false;
    }
    // Searches the list of packets parsed so far, so a packet of the same key left from an earlier
    // exchange satisfies it at once. A test that repeats a command calls ClearReceived first.
    bool WaitPacket(uint32_t key)
    {
        return PumpUntil([this, key] { return codec.FindPacket(key) >= 0; });
    }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. Call it after
    // the packet has been waited for; a missing one is recorded as a failure.
    uint16_t ResultOf(uint32_t key)
    {
        BgapiPacketType p;
        EXPECT_EQ(codec.CopyPacket(key, p), 1) << std::hex << key;
        return p.Result();
    }
    // Sizes the string by the unread count and then reads that many bytes, so it returns what has
    // arrived by now. Wait for the expected count first, or the text may be cut short.
    std::string EndpointText(int ep)
    {
        std::string s(size_t(codec.GetEndpointUnread(ep)), '\0');
        codec.ReadEndpoint(ep, reinterpret_cast<uint8_t *>(s.data()), int(s.size()));
        return s;
    }
    // Waits for the initialized event and not just for the boot event, so the module is ready for
    // commands when this returns.
    void Boot()
    {
        const uint8_t zero = 0;
        Send(Bgapi::CmdSystemReset, &zero);
        ASSERT_TRUE(WaitPacket(Bgapi::EvtSystemInitalize));
    }
    // Waits for both events, in whichever order they come, since the packet list is searched and
    // not consumed in sequence. Afterwards the codec's m_RfcommEndpoint and m_BondingHandle
    // describe the new link. After an earlier link the list must be cleared first, or its events
    // end both waits immediately.
    void OpenLink(const uint8_t *address)
    {
        BgapiRfcommOpenParams open{address, 0, {0x01, 0x11}};
        Send(Bgapi::CmdRfcommOpen, &open);
        ASSERT_TRUE(WaitPacket(Bgapi::EvtRfcommOpened));
        ASSERT_TRUE(WaitPacket(Bgapi::EvtEndpointStatus));
    }

    CDongleSim sim;
    CCP210xBT121 codec;
    // -1 while nothing is open; TearDown goes by it.
    int fd = -1;
    QStringList lines;
};

TEST_F(DongleCodecLink, ResetBootsTheModule)
{
    Boot();
    EXPECT_EQ(codec.IsDongleBooted(), 1);
    EXPECT_GE(codec.FindPacket(Bgapi::EvtSystemBoot), 0);
    // One line exactly: a boot event parsed or logged twice would fail here.
    EXPECT_TRUE(lines.filter(QStringLiteral("mtEventSystemBoot:")).size() == 1);
}

TEST_F(DongleCodecLink, DiscoveryFillsTheListAndRemoteNameCompletesIt)
{
    Boot();
    const uint8_t mode[3] = {1, 1, 0};
    Send(Bgapi::CmdGapSetMode, mode);
    ASSERT_TRUE(WaitPacket(Bgapi::CmdGapSetMode));
    EXPECT_EQ(ResultOf(Bgapi::CmdGapSetMode), 0);
    // Empties the packet list so that the wait below can be met by the discovery's own completion
    // event alone.
    codec.ClearReceived();
    BgapiGapDiscoverParams discover{5, 0};
    Send(Bgapi::CmdGapDiscover, &discover);
    ASSERT_TRUE(WaitPacket(Bgapi::EvtGapDiscoveryComplete));
    ASSERT_EQ(codec.m_Discovery.size(), 2u);
    EXPECT_STREQ(codec.m_Discovery[0].name, "TSR II 1001");
    // The second device was set up to withhold its name, so its entry exists with an empty one.
    EXPECT_STREQ(codec.m_Discovery[1].name, "");
    EXPECT_EQ(codec.m_Discovery[0].classOfDevice, 0x001F00u);

    // Clears the packets but not m_Discovery, whose second entry supplies the address for the next
    // command and receives the name from its answer.
    codec.ClearReceived();
    Send(Bgapi::CmdGapGetRemoteName, codec.m_Discovery[1].address);
    ASSERT_TRUE(WaitPacket(Bgapi::EvtGapRemoteName));
    EXPECT_STREQ(codec.m_Discovery[1].name, "TSR II 1002");
}

TEST_F(DongleCodecLink, RfcommLinkCarriesDataBothWaysAndCloses)
{
    Boot();
    const SimDevice target = Device(0x56, "");
    OpenLink(target.address);
    EXPECT_EQ(codec.m_RfcommEndpoint, CDongleSim::Endpoint);
    EXPECT_EQ(codec.m_BondingHandle, CDongleSim::Bonding);
    EXPECT_EQ(codec.Endpoint(CDongleSim::Endpoint).type, 0x20u);
    EXPECT_TRUE(sim.LinkOpen());

    const std::string frame = ":01030000002BD1\r\n";
    // Holds a pointer into 'frame' and a length, not a copy of the text.
    BgapiEndpointSendParams send{codec.m_RfcommEndpoint, reinterpret_cast<const uint8_t *>(frame.data()),
                                 int(frame.size())};
    Send(Bgapi::CmdEndpointSend, &send);
    const std::string expected = "echo:" + frame;
    // Waits for the full count because the echo may arrive in several pieces: 5 characters of
    // "echo:" plus the 17 of the frame make 22.
    ASSERT_TRUE(PumpUntil([&] { return codec.GetEndpointUnread(4) >= int(expected.size()); }));
    EXPECT_EQ(EndpointText(4), expected);
    EXPECT_EQ(ResultOf(Bgapi::CmdEndpointSend), 0);
    EXPECT_EQ(sim.RelayedToRemote(), frame);

    const uint8_t ep = codec.m_RfcommEndpoint;
    // Both commands go out without waiting for an answer in between. The connection_closed event
    // may therefore be here before the simulator has handled the second one, which is why the
    // bonding command is waited for separately below.
    Send(Bgapi::CmdEndpointClose, &ep);
    Send(Bgapi::CmdSmDeleteBonding, &codec.m_BondingHandle);
    ASSERT_TRUE(WaitPacket(Bgapi::EvtConnectionClosed));
    EXPECT_GE(codec.FindPacket(Bgapi::EvtEndpointClosing), 0);
    EXPECT_FALSE(sim.LinkOpen());
    ASSERT_TRUE(sim.WaitForCommand(Bgapi::CmdSmDeleteBonding, 1, kDeadline));
    EXPECT_EQ(sim.Payloads(Bgapi::CmdSmDeleteBonding).at(0), (std::vector<uint8_t>{CDongleSim::Bonding}));
}

TEST_F(DongleCodecLink, LongRepliesArriveInSeveralEndpointDataEvents)
{
    SimFaults f;
    // At 7 bytes per event the 1500 byte reply needs 215 of them (214 x 7 = 1498, then 2), so the
    // endpoint's data has to be joined over many packets without loss or reordering.
    f.endpointChunk = 7;
    sim.SetFaults(f);
    const std::string big(1500, 'x');
    sim.SetRemote(SimRemote{[&](const std::string &) { return big; }, {}, {}, {}});
    Boot();
    const SimDevice target = Device(0x56, "");
    OpenLink(target.address);
    const uint8_t q = '?';
    BgapiEndpointSendParams send{4, &q, 1};
    Send(Bgapi::CmdEndpointSend, &send);
    ASSERT_TRUE(PumpUntil([this] { return codec.GetEndpointUnread(4) >= 1500; }));
    EXPECT_EQ(EndpointText(4), big);
}

TEST_F(DongleCodecLink, PinCodeRequestIsAnsweredAndAWrongCodeRefused)
{
    // The switches are set before the link is opened, so the very first open already runs into the
    // PIN request.
    SimFaults f;
    f.requirePin = true;
    f.pin = "8073";
    sim.SetFaults(f);
    Boot();
    const SimDevice target = Device(0x56, "");
    BgapiRfcommOpenParams open{target.address, 0, {0x01, 0x11}};
    Send(Bgapi::CmdRfcommOpen, &open);
    ASSERT_TRUE(WaitPacket(Bgapi::EvtSmPinCodeRequest));
    const uint8_t wrong[4] = {'9', '5', '1', '7'};
    BgapiPinCodeParams pin{target.address, wrong, 4};
    Send(Bgapi::CmdSmEnterPinCode, &pin);
    ASSERT_TRUE(WaitPacket(Bgapi::CmdSmEnterPinCode));
    // The refusal comes back as the result of the enter command itself. A negative index from
    // FindPacket then shows that no link was opened.
    EXPECT_EQ(ResultOf(Bgapi::CmdSmEnterPinCode), Bgapi::ResultAuthenticationFailure);
    EXPECT_LT(codec.FindPacket(Bgapi::EvtRfcommOpened), 0);

    // The PIN request and the failed answer of the first attempt are still listed; left there,
    // they would end the waits of the second attempt before the module has said anything.
    codec.ClearReceived();
    Send(Bgapi::CmdRfcommOpen, &open);
    ASSERT_TRUE(WaitPacket(Bgapi::EvtSmPinCodeRequest));
    const uint8_t right[4] = {'8', '0', '7', '3'};
    // Address and length stay as they were, and just the code is exchanged.
    pin.pin = right;
    Send(Bgapi::CmdSmEnterPinCode, &pin);
    ASSERT_TRUE(WaitPacket(Bgapi::EvtRfcommOpened));
    EXPECT_EQ(ResultOf(Bgapi::CmdSmEnterPinCode), 0);
    EXPECT_GE(codec.FindPacket(Bgapi::EvtSmBonded), 0);
}

TEST_F(DongleCodecLink, StrayByteDropsTheListButLaterPacketsParse)
{
    Boot();
    SimFaults f;
    // Switched on after the boot, so that the boot packets are already in the list and their
    // disappearance can be checked at the end.
    f.strayByte = true;
    sim.SetFaults(f);
    const uint8_t mode[3] = {1, 1, 0};
    Send(Bgapi::CmdGapSetMode, mode);
    // The response behind the stray byte may go with it; ask again.
    ASSERT_TRUE(PumpUntil([&] {
        return lines.contains(QStringLiteral("Clearing RX buffers and Received BT packets\n"));
    }));
    // Sent again after the log line has shown the resynchronization, so this answer meets an
    // emptied receive buffer.
    Send(Bgapi::CmdGapSetMode, mode);
    ASSERT_TRUE(WaitPacket(Bgapi::CmdGapSetMode));
    EXPECT_LT(codec.FindPacket(Bgapi::EvtSystemBoot), 0) << "the list was emptied by the stray byte";
}

TEST_F(DongleCodecLink, PacketsSplitAcrossWritesAreParsedWhole)
{
    SimFaults f;
    // Set before the boot, so the boot and link set-up packets arrive in pieces as well.
    f.splitPackets = true;
    sim.SetFaults(f);
    Boot();
    const SimDevice target = Device(0x56, "");
    OpenLink(target.address);
    const std::string frame = ":010300000001FB\r\n";
    BgapiEndpointSendParams send{4, reinterpret_cast<const uint8_t *>(frame.data()), int(frame.size())};
    Send(Bgapi::CmdEndpointSend, &send);
    ASSERT_TRUE(PumpUntil([&] { return codec.GetEndpointUnread(4) >= int(frame.size()) + 5; }));
    EXPECT_EQ(EndpointText(4), "echo:" + frame);
    // The absence of this line shows that an unfinished packet was kept until its rest came and
    // was not taken for garbage.
    EXPECT_FALSE(lines.contains(QStringLiteral("Clearing RX buffers and Received BT packets\n")));
}

TEST_F(DongleCodecLink, ErrorResultCodesReachTheWaiter)
{
    SimFaults f;
    // Maps a command key to the result the simulator answers it with, in place of carrying it out.
    f.results[Bgapi::CmdSmSetBondableMode] = Bgapi::ResultWrongState;
    f.results[Bgapi::CmdRfcommOpen] = Bgapi::ResultPageTimeout;
    sim.SetFaults(f);
    Boot();
    const uint8_t one = 1;
    Send(Bgapi::CmdSmSetBondableMode, &one);
    ASSERT_TRUE(WaitPacket(Bgapi::CmdSmSetBondableMode));
    EXPECT_EQ(ResultOf(Bgapi::CmdSmSetBondableMode), Bgapi::ResultWrongState);
    EXPECT_TRUE(lines.filter(QStringLiteral("Result: 0x0181 'wrong_state'")).size() == 1);
    const SimDevice target = Device(0x56, "");
    BgapiRfcommOpenParams open{target.address, 0, {0x01, 0x11}};
    Send(Bgapi::CmdRfcommOpen, &open);
    // A refused open reports in the command's own response, so that key is waited for and not the
    // opened event.
    ASSERT_TRUE(WaitPacket(Bgapi::CmdRfcommOpen));
    EXPECT_EQ(ResultOf(Bgapi::CmdRfcommOpen), Bgapi::ResultPageTimeout);
    EXPECT_FALSE(sim.LinkOpen());
}

TEST_F(DongleCodecLink, UnknownTargetIsClosedByTheModule)
{
    Boot();
    // Matches neither device from SetUp. The failure shows as a closing event where the opened
    // event would have been.
    const uint8_t nobody[6] = {9, 9, 9, 9, 9, 9};
    BgapiRfcommOpenParams open{nobody, 0, {0x01, 0x11}};
    Send(Bgapi::CmdRfcommOpen, &open);
    ASSERT_TRUE(WaitPacket(Bgapi::EvtEndpointClosing));
    EXPECT_LT(codec.FindPacket(Bgapi::EvtRfcommOpened), 0);
}

TEST_F(DongleCodecLink, MissingCloseEventAndLostConnection)
{
    SimFaults f;
    f.noConnectionClosed = true;
    sim.SetFaults(f);
    Boot();
    const SimDevice target = Device(0x56, "");
    OpenLink(target.address);
    const uint8_t ep = 4;
    Send(Bgapi::CmdEndpointClose, &ep);
    // The response and the closing event are awaited first, so the check for a missing
    // connection_closed is made after the rest of the close has been seen.
    ASSERT_TRUE(WaitPacket(Bgapi::CmdEndpointClose));
    ASSERT_TRUE(WaitPacket(Bgapi::EvtEndpointClosing));
    EXPECT_LT(codec.FindPacket(Bgapi::EvtConnectionClosed), 0);

    // Removes the first link's opened, status and closing events. Otherwise OpenLink would return
    // on them, and the closing event checked at the end could be the old one.
    codec.ClearReceived();
    OpenLink(target.address);
    // The switch is still on: it holds back the event after a commanded close, while a lost
    // connection is reported nevertheless.
    sim.LoseConnection();
    ASSERT_TRUE(WaitPacket(Bgapi::EvtConnectionClosed));
    EXPECT_EQ(ResultOf(Bgapi::EvtConnectionClosed), Bgapi::ResultConnectionTimeout);
    EXPECT_GE(codec.FindPacket(Bgapi::EvtEndpointClosing), 0);
    EXPECT_FALSE(sim.LinkOpen());
}

TEST_F(DongleCodecLink, GarbageOnTheLineIsSurvived)
{
    Boot();
    sim.InjectRaw({0x20, 0xFF, 0x01}); // a header that claims more than ever comes ...
    sim.InjectRaw({0x13, 0x37, 0x00});
    const uint8_t mode[3] = {1, 1, 0};
    // ... so the next real packets are swallowed into it, and sync is found again later:
    // keep asking until an answer gets through (the pace of asking does not matter).
    const auto end = std::chrono::steady_clock::now() + 20s;
    // Each round sends the command and reads for 30 ms. What was read stays in the codec between
    // rounds, so the answers add up until the false packet, with its claimed length of 0xFF = 255
    // bytes, is used up and a real one is recognized.
    bool answered = false;
    while (!answered && std::chrono::steady_clock::now() < end) {
        Send(Bgapi::CmdGapSetMode, mode);
        answered = PumpUntil([this] { return codec.FindPacket(Bgapi::CmdGapSetMode) >= 0; }, 30ms);
    }
    EXPECT_TRUE(answered);
}

// ---- the port in dongle mode, with a logger behind the simulated dongle ----------------

constexpr int kDongleCom = 210;

// Works one level higher than DongleCodecLink: the Modbus port opens the dongle by COM number,
// wraps its frames for the endpoint itself and gets its answers from a simulated logger behind the
// simulated dongle.
class DonglePortLink : public AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        services.Dongle().logSink = [this](const QString &line) { lines << line; };
        sim.SetDevices({Device(0x56, "TSR II 1001")});
        sim.SetRemote(donglesim::LoggerRemote(logger));
        ASSERT_TRUE(sim.Start());
        // The mapping takes the COM number and Open takes the zero-based index: COM 210 is index
        // 209. It must exist before Open.
        MapComPort(kDongleCom, QString::fromStdString(sim.SlavePath()));
        port.SetLinkType(ltBluetooth);
        ASSERT_TRUE(port.Open(kDongleCom - 1));
    }
    void TearDown() override
    {
        port.Close();
        sim.Stop();
        AppTest::TearDown();
    }

    static void Write(CCommPort &p, uint32_t key, const void *params)
    {
        uint8_t out[128];
        const int n = p.BuildCommand(key, out, sizeof out, params);
        ASSERT_GT(n, 0);
        ASSERT_EQ(p.WritePort(out, n), n);
    }
    // Before the link is up the port reads the dongle raw and hands the bytes to its codec.
    static bool PumpRaw(CCommPort &p, uint32_t key)
    {
        // For use while Bluetooth mode is off. Once BringUpLink has set the mode, PollPort feeds
        // the codec itself and tests need no more than PollPort and FindPacket.
        return WaitUntil([&] {
            p.PollPort();
            uint8_t b[1024];
            const int n = p.Read(b, sizeof b);
            if (n > 0) {
                p.AppendReceived(b, n);
                p.ParseReceived();
            }
            return p.FindPacket(key) >= 0;
        });
    }
    // The set-up of the Bluetooth link, in the order the connection dialog uses: after the close
    // of an earlier link has ended.
    void BringUpLink(CCommPort &p)
    {
        // A pending close still reads the same dongle and takes the endpoint's leftovers with it
        // when it ends, so a link set up meanwhile could lose packets.
        ASSERT_TRUE(WaitUntil([&] { return services.Dongle().closingLinks == 0; }));
        const uint8_t zero = 0, one = 1;
        const uint8_t mode[3] = {1, 1, 0};
        const uint8_t sm[2] = {0x00, 0x04};
        // From here each command is answered before the next one is sent, so a refused or lost
        // step fails at its own line.
        Write(p, Bgapi::CmdSystemReset, &zero);
        ASSERT_TRUE(PumpRaw(p, Bgapi::EvtSystemInitalize));
        Write(p, Bgapi::CmdGapSetMode, mode);
        ASSERT_TRUE(PumpRaw(p, Bgapi::CmdGapSetMode));
        Write(p, Bgapi::CmdSmSetBondableMode, &one);
        ASSERT_TRUE(PumpRaw(p, Bgapi::CmdSmSetBondableMode));
        Write(p, Bgapi::CmdSmConfigure, sm);
        ASSERT_TRUE(PumpRaw(p, Bgapi::CmdSmConfigure));
        const SimDevice target = Device(0x56, "");
        BgapiRfcommOpenParams open{target.address, 0, {0x01, 0x11}};
        Write(p, Bgapi::CmdRfcommOpen, &open);
        ASSERT_TRUE(PumpRaw(p, Bgapi::EvtRfcommOpened));
        // The module's last word on the new link; nothing more is owed after it.
        ASSERT_TRUE(PumpRaw(p, Bgapi::EvtEndpointStatus));
        // The port takes data of this endpoint alone, so it is set before the mode is switched.
        // From then on writes travel inside endpoint_send and reads come from the endpoint. The
        // two clears remove set-up packets and raw bytes that a test could otherwise mistake for
        // its own.
        p.m_PortEndpoint = p.m_RfcommEndpoint;
        p.SetBluetoothMode(1);
        p.ClearReceived();
        p.ClearRxBuffer();
    }
    // Sends once and polls until CheckReply returns 0, meaning a reply that fits unit, function,
    // start and count. There is no second request: a lost reply ends in false. The registers are
    // then in m_LastReply.
    bool ReadRegisters(CModBusMaster &m, uint16_t start, uint16_t count)
    {
        m.SendReadRegisters(1, start, count);
        return WaitUntil([&] {
            m.Poll();
            return m.CheckReply(1, CModBusMaster::kFnReadRegisters, start, count) == 0;
        });
    }
    bool WriteRegisters(CModBusMaster &m, uint16_t start, const std::vector<uint16_t> &values)
    {
        m.SendWriteRegisters(1, start, uint16_t(values.size()), values.data());
        return WaitUntil([&] {
            m.Poll();
            return m.CheckReply(1, CModBusMaster::kFnWriteRegisters, start, uint16_t(values.size())) == 0;
        });
    }

    // The order of these members matters: 'port' is constructed on 'services' and so must follow
    // it, and since destruction runs backwards it goes before the services and the simulator.
    LoggerSim::CLoggerSim logger;
    CDongleSim sim;
    CCommServices services;
    CModBusMaster port {services};
    QStringList lines;
};

TEST_F(DonglePortLink, RegistersAndBlocksTravelThroughTheEndpointAndTheLinkCloses)
{
    BringUpLink(port);
    EXPECT_EQ(services.Dongle().DongleUsers, 1);
    EXPECT_EQ(services.Dongle().SharedDonglePort, kDongleCom - 1);
    EXPECT_GE(services.Dongle().SharedDongleHandle, 0);

    ASSERT_TRUE(ReadRegisters(port, 0, 43));
    const std::vector<uint16_t> directory = logger.Registers(0, 43);
    for (int i = 0; i < 43; ++i)
        EXPECT_EQ(port.m_LastReply.Register(i), directory[size_t(i)]) << "word " << i;
    // The frame went out whole inside one endpoint_send to the RFCOMM endpoint.
    const auto sends = sim.Payloads(Bgapi::CmdEndpointSend);
    ASSERT_FALSE(sends.empty());
    // The read request as Modbus ASCII: unit 01, function 03, start 0000, count 002B (43), check
    // D1. The bytes add up to 0x2F, and 0x100 - 0x2F = 0xD1.
    const std::string frame = ":01030000002BD1\r\n";
    // The command's payload is the endpoint, a one-byte length (17 here) and the frame.
    std::vector<uint8_t> expected{CDongleSim::Endpoint, uint8_t(frame.size())};
    expected.insert(expected.end(), frame.begin(), frame.end());
    EXPECT_EQ(sends.front(), expected);

    ASSERT_TRUE(WriteRegisters(port, LoggerSim::kCommand + 1, {5}));
    EXPECT_EQ(logger.Register(LoggerSim::kCommand + 1), 5);

    // A frame longer than one packet goes out in chunks and arrives whole.
    std::vector<uint16_t> many(120);
    // 120 registers make a frame of 499 characters: 248 bytes as two hex digits each, plus the
    // colon and the line end. A one-byte length cannot hold that, so it has to be split. The
    // values all differ, which exposes a swapped or lost chunk.
    for (size_t i = 0; i < many.size(); ++i)
        many[i] = uint16_t(0x1000 + i);
    ASSERT_TRUE(WriteRegisters(port, 5000, many));
    EXPECT_EQ(logger.Registers(5000, 120), many);

    // A block read: the reply spans several endpoint_data events.
    QByteArray image(1024, '\0');
    // The factor 7 is odd, so 256 consecutive bytes run through all 256 values. Index 257, inside
    // the block read below, gives (257 * 7 + 3) & 0xFF = 10, a line feed.
    for (int i = 0; i < image.size(); ++i)
        image[i] = char((i * 7 + 3) & 0xFF);
    image[5] = '\n'; // a line end inside the raw groups must not cut the frame
    logger.SetMemoryImage(image);
    port.SendMemoryReadRequest(1, 256, 1);
    ModbusReplyType block;
    ASSERT_TRUE(WaitUntil([&] {
        port.Poll();
        // The block reply is recognized by function and subfunction here instead of through
        // CheckReply, and copied because a later poll may replace m_LastReply.
        if (port.m_ReplyValid && port.m_LastReply.Function == 0x55 && port.m_LastReply.SubFunction == 8) {
            block = port.m_LastReply;
            return true;
        }
        return false;
    }));
    EXPECT_EQ(block.BlockStatus, 1);
    EXPECT_EQ(block.BlockAddress, 256u);
    // Three more than the 256 bytes of memory asked for, so the comparison below takes just the
    // first 256.
    EXPECT_EQ(block.BlockDataLength, 259);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(block.Data), 256), image.mid(256, 256));

    ASSERT_TRUE(port.Close());
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.GetBluetoothMode(), 0);
    EXPECT_EQ(services.Dongle().DongleUsers, 0);
    // Close returns before the simulator need have handled its commands; the order is looked at
    // once the later of the two has arrived.
    ASSERT_TRUE(sim.WaitForCommand(Bgapi::CmdSmDeleteBonding, 1, kDeadline));
    const auto cmds = sim.Commands();
    const auto close = std::find(cmds.begin(), cmds.end(), Bgapi::CmdEndpointClose);
    const auto unbond = std::find(cmds.begin(), cmds.end(), Bgapi::CmdSmDeleteBonding);
    ASSERT_NE(close, cmds.end());
    EXPECT_LT(close, unbond) << "endpoint_close first, then sm_delete_bonding";
    EXPECT_EQ(sim.Payloads(Bgapi::CmdEndpointClose).back(), (std::vector<uint8_t>{CDongleSim::Endpoint}));
    EXPECT_FALSE(sim.LinkOpen());
    EXPECT_GE(services.Dongle().SharedDongleHandle, 0) << "the shared handle outlives the port";
}

TEST_F(DonglePortLink, CloseWithoutConnectionClosedEventStillCloses)
{
    SimFaults f;
    f.noConnectionClosed = true;
    sim.SetFaults(f);
    BringUpLink(port);
    // Closing the port for the program does not depend on the module: it succeeds and the user
    // count drops although the report never comes.
    ASSERT_TRUE(port.Close());
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(services.Dongle().DongleUsers, 0);
    EXPECT_LT(port.FindPacket(Bgapi::EvtConnectionClosed), 0);
}

// The close commands go out at once and the port is closed for the program; the rest of the close
// runs from the event loop, which keeps turning: the module's connection_closed ends it after the
// grace, and what was left for the link's endpoint goes with it.
TEST_F(DonglePortLink, CloseReturnsAtOnceAndEndsFromTheEventLoop)
{
    BringUpLink(port);
    ASSERT_TRUE(ReadRegisters(port, 0, 1));
    // Data for the link that nobody will read any more.
    sim.InjectRaw({0xA0, 5, 0x0B, 0x01, CDongleSim::Endpoint, 3, 'a', 'b', 'c'});
    // Taken beforehand so that the check at the end can demand exactly one more close command.
    const size_t closesBefore = sim.Payloads(Bgapi::CmdEndpointClose).size();

    bench::EventLoopProbe probe;
    QEventLoop loop;
    QElapsedTimer sinceClose;
    // Close is called from inside the running loop, so a wait hidden in it would show up as a
    // stall in the probe.
    QTimer::singleShot(5, &loop, [&] {
        sinceClose.start();
        EXPECT_TRUE(port.Close());
        EXPECT_FALSE(port.IsOpen());
        EXPECT_EQ(port.GetBluetoothMode(), 0);
        EXPECT_EQ(services.Dongle().DongleUsers, 0);
        EXPECT_EQ(services.Dongle().closingLinks, 1);
    });
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
        // Before the close closingLinks is 0 as well, so without the isValid test the loop would
        // quit at the first tick. The 10 s limit ends the loop if the close never does.
        if (sinceClose.isValid() && (services.Dongle().closingLinks == 0 || sinceClose.elapsed() > 10000))
            loop.quit();
    });
    watch.start(1);
    probe.Start();
    loop.exec();
    probe.Stop();

    EXPECT_EQ(services.Dongle().closingLinks, 0);
    // The closer counts whole milliseconds of a clock of its own, started at another moment
    // than this one: the two may part by one.
    EXPECT_GE(sinceClose.elapsed(), qint64(CPortCloser::kDongleGraceMs) - 1);
    // A close that slept through the grace would stall the loop for all of it; half of it leaves
    // room for a busy machine.
    EXPECT_LT(probe.LongestStallMs(), CPortCloser::kDongleGraceMs / 2.0) << "the loop stood still";
    EXPECT_GE(port.FindPacket(Bgapi::EvtConnectionClosed), 0) << "the module's report was read";
    EXPECT_EQ(port.GetEndpointUnread(CDongleSim::Endpoint), 0) << "the link's leftovers went with it";
    ASSERT_EQ(sim.Payloads(Bgapi::CmdEndpointClose).size(), closesBefore + 1);
    EXPECT_EQ(sim.Payloads(Bgapi::CmdEndpointClose).back(), (std::vector<uint8_t> {CDongleSim::Endpoint}));
    EXPECT_EQ(sim.Payloads(Bgapi::CmdSmDeleteBonding).back(), (std::vector<uint8_t> {CDongleSim::Bonding}));
    EXPECT_FALSE(sim.LinkOpen());
}

// The close's limits on the closer's clock: after the close commands (sent at once, or after the
// wait before a close) the module's output is left alone for the grace, then read on every round;
// connection_closed ends the close at the first look, and without it the close ends at its limit.
TEST_F(DonglePortLink, CloseSequenceKeepsItsTimeLimits)
{
    struct Case
    {
        const char *what;
        uint32_t delay;
        bool connectionClosed;
        // The last millisecond at which the close must still be pending; one later it must have
        // ended. With the wait and a report that is wait + grace - 1, then wait + grace.
        uint32_t lastPending; // ms after the close call
    };
    const uint32_t grace = CPortCloser::kDongleGraceMs, limit = CPortCloser::kDongleLimitMs;
    const uint32_t wait = CInstCommBase::kCloseWaitMs;
    for (const Case &c : {Case {"reported closed", 0, true, grace - 1}, Case {"never reported", 0, false, limit - 1},
                          Case {"after the wait, reported", wait, true, wait + grace - 1},
                          Case {"after the wait, never reported", wait, false, wait + limit - 1}}) {
        SCOPED_TRACE(c.what);
        SimFaults f;
        f.noConnectionClosed = !c.connectionClosed;
        sim.SetFaults(f);
        // Open from SetUp in the first round, closed by the previous round in the later ones.
        if (!port.IsOpen()) {
            ASSERT_TRUE(port.Open(kDongleCom - 1));
        }
        BringUpLink(port);
        // Close answers left from an earlier round would break the check that nothing is read
        // during the grace.
        port.ClearReceived();
        // Time moves for the closer just where the test sets it, which makes limits testable to
        // the millisecond. The clock lives in this loop body, so it is taken out again at the end
        // of the round.
        CManualTickClock clock {7000};
        services.Closer().SetClock(&clock);
        const size_t closesBefore = sim.Payloads(Bgapi::CmdEndpointClose).size();
        const int unbondsBefore = int(sim.Payloads(Bgapi::CmdSmDeleteBonding).size());
        port.SetCloseDelay(c.delay);
        ASSERT_TRUE(port.Close());
        EXPECT_FALSE(port.IsOpen());
        // With a delay the close commands themselves are held back: none one millisecond before
        // the wait is over, and both once it is.
        if (c.delay) {
            clock.Set(7000 + c.delay - 1);
            services.Closer().Service();
            EXPECT_EQ(sim.Payloads(Bgapi::CmdEndpointClose).size(), closesBefore) << "not before the wait";
            clock.Set(7000 + c.delay);
            services.Closer().Service();
        }
        // The simulator's record grows over the rounds, hence the count relative to the one taken
        // before.
        ASSERT_TRUE(sim.WaitForCommand(Bgapi::CmdSmDeleteBonding, unbondsBefore + 1, kDeadline));
        // Everything the module says to the close is waiting before the closer's clock moves on:
        // its answers (7 + 6 bytes), endpoint closing (7) and connection_closed (7).
        const int owed = 7 + 6 + 7 + (c.connectionClosed ? 7 : 0);
        // FIONREAD tells how many bytes wait without taking them. They must reach the owed count
        // (20, or 27 with connection_closed) and then stay unchanged for more than 30 ms. The
        // start value -1 differs from any count, so the first look starts the timer.
        int waiting = -1;
        QElapsedTimer settled;
        ASSERT_TRUE(WaitUntil([&] {
            int n = 0;
            ::ioctl(services.Dongle().SharedDongleHandle, FIONREAD, &n);
            if (n != waiting) {
                waiting = n;
                settled.start();
            }
            return n >= owed && settled.elapsed() > 30;
        }));
        clock.Set(7000 + c.delay + grace - 1);
        services.Closer().Service();
        EXPECT_EQ(services.Dongle().closingLinks, 1);
        EXPECT_LT(port.FindPacket(Bgapi::CmdEndpointClose), 0) << "nothing read in the grace";
        // For a reported close this is the same moment as above. Without a report it lies just
        // before the limit: the output has become readable by then, but nothing in it ends the
        // close.
        clock.Set(7000 + c.lastPending);
        services.Closer().Service();
        EXPECT_EQ(services.Dongle().closingLinks, 1) << "pending at " << c.lastPending;
        clock.Set(7000 + c.lastPending + 1);
        services.Closer().Service();
        EXPECT_EQ(services.Dongle().closingLinks, 0) << "ended at " << c.lastPending + 1;
        EXPECT_GE(port.FindPacket(Bgapi::CmdEndpointClose), 0);
        EXPECT_EQ(port.FindPacket(Bgapi::EvtConnectionClosed) >= 0, c.connectionClosed);
        services.Closer().SetClock(nullptr);
    }
}

// The module's reports that the link went down are seen as soon as they are parsed; reports for
// another endpoint or connection, and those of a link closed on purpose, are not this link's.
TEST_F(DonglePortLink, ModuleReportsOfTheClosedLinkAreSeenAtOnce)
{
    BringUpLink(port);
    ASSERT_TRUE(ReadRegisters(port, 0, 1));
    EXPECT_FALSE(port.IsDongleLinkClosed());
    // Another endpoint closing, another connection closed.
    sim.InjectRaw({0xA0, 0x03, 0x0B, 0x03, 0x16, 0x02, CDongleSim::Endpoint + 1});
    sim.InjectRaw({0xA0, 0x03, 0x07, 0x01, 0x16, 0x02, CDongleSim::Connection + 3});
    // The connection report was injected second, so once it is parsed the endpoint report before
    // it has been parsed too.
    ASSERT_TRUE(WaitUntil([&] {
        port.PollPort();
        return port.FindPacket(Bgapi::EvtConnectionClosed) >= 0;
    }));
    EXPECT_FALSE(port.IsDongleLinkClosed());
    ASSERT_TRUE(ReadRegisters(port, 0, 1));

    struct Case
    {
        const char *what;
        std::vector<uint8_t> report;
    };
    for (const Case &c : {Case {"endpoint closing", {0xA0, 0x03, 0x0B, 0x03, 0x08, 0x02, CDongleSim::Endpoint}},
                          Case {"connection closed", {0xA0, 0x03, 0x07, 0x01, 0x08, 0x02, CDongleSim::Connection}},
                          Case {"out of range", {}}}) {
        SCOPED_TRACE(c.what);
        // The case without report bytes lets the simulator drop the link itself, so its own events
        // are used.
        if (c.report.empty())
            sim.LoseConnection();
        else
            sim.InjectRaw(c.report);
        EXPECT_TRUE(WaitUntil([&] {
            port.PollPort();
            return port.IsDongleLinkClosed();
        }));
        // Closed on purpose and brought up again: a new link, nothing closed yet.
        ASSERT_TRUE(port.Close());
        EXPECT_FALSE(port.IsDongleLinkClosed());
        ASSERT_TRUE(port.Open(kDongleCom - 1));
        BringUpLink(port);
        EXPECT_FALSE(port.IsDongleLinkClosed());
        ASSERT_TRUE(ReadRegisters(port, 0, 1));
    }
}

TEST_F(DonglePortLink, LostConnectionLeavesRequestsUnanswered)
{
    BringUpLink(port);
    ASSERT_TRUE(ReadRegisters(port, 0, 1));
    sim.LoseConnection();
    ASSERT_TRUE(WaitUntil([&] {
        port.PollPort();
        return port.FindPacket(Bgapi::EvtConnectionClosed) >= 0;
    }));
    // Counted after the loss, so that an unchanged number proves the next request never got
    // through to the logger.
    const int before = logger.RequestCount();
    // Removes the endpoint_send answer of the earlier successful read, which would otherwise end
    // the wait below and pass for this request's answer.
    port.ClearReceived();
    port.SendReadRegisters(1, 0, 1);
    ASSERT_TRUE(WaitUntil([&] {
        port.Poll();
        return port.FindPacket(Bgapi::CmdEndpointSend) >= 0;
    }));
    BgapiPacketType response;
    ASSERT_EQ(port.CopyPacket(Bgapi::CmdEndpointSend, response), 1);
    EXPECT_NE(response.Result(), 0);
    // The earlier read had the same unit, function, start and count, so this also shows that its
    // old reply does not count for the new request.
    EXPECT_NE(port.CheckReply(1, CModBusMaster::kFnReadRegisters, 0, 1), 0u);
    EXPECT_EQ(logger.RequestCount(), before);
}

TEST_F(DonglePortLink, ExchangesSurviveSplitPacketsAndStrayBytes)
{
    BringUpLink(port);
    SimFaults f;
    f.splitPackets = true;
    // The reply for 43 registers has 183 characters, so at 11 per event it is spread over 17
    // events (16 x 11 = 176, then 7), each of them split again on the line.
    f.endpointChunk = 11;
    sim.SetFaults(f);
    ASSERT_TRUE(ReadRegisters(port, 0, 43));

    f.strayByte = true;
    sim.SetFaults(f);
    // The stray byte costs the reply behind it; like the poll cycle, ask again until answered.
    bool answered = false;
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!answered && std::chrono::steady_clock::now() < end) {
        port.SendReadRegisters(1, 0, 43);
        // Polls for 300 ms before asking again. A late reply to an earlier round fits too, because
        // the request is the same each time.
        const auto retry = std::chrono::steady_clock::now() + 300ms;
        while (!answered && std::chrono::steady_clock::now() < retry) {
            port.Poll();
            answered = port.CheckReply(1, CModBusMaster::kFnReadRegisters, 0, 43) == 0;
            std::this_thread::sleep_for(1ms);
        }
    }
    EXPECT_TRUE(answered);
    EXPECT_TRUE(lines.contains(QStringLiteral("Clearing RX buffers and Received BT packets\n")));
}

TEST_F(DonglePortLink, RefusedEndpointSendIsLoggedAndNothingReachesTheLogger)
{
    BringUpLink(port);
    SimFaults f;
    f.results[Bgapi::CmdEndpointSend] = Bgapi::ResultWrongState;
    sim.SetFaults(f);
    port.SendReadRegisters(1, 0, 1);
    ASSERT_TRUE(WaitUntil([&] {
        port.Poll();
        return port.FindPacket(Bgapi::CmdEndpointSend) >= 0;
    }));
    EXPECT_EQ(lines.filter(QStringLiteral("EP:004 Result: 0x0181 'wrong_state'")).size(), 1);
    // This test makes no read before the refused one, so the count can be compared with 0
    // directly.
    EXPECT_EQ(logger.RequestCount(), 0);
}

TEST_F(DonglePortLink, SecondPortObjectSharesTheDongleWithoutWipingTheLink)
{
    BringUpLink(port);
    // Sent but deliberately not polled by this port, so the reply is left for the second port to
    // fetch from the dongle.
    port.SendReadRegisters(1, 0, 43);
    // The reply reaches the endpoint ring through a second port on the shared dongle ...
    {
        CCommPort wizard(services);
        ASSERT_TRUE(wizard.Open(kDongleCom - 1));
        EXPECT_EQ(wizard.GetPortIndex(), kDongleCom - 1);
        // An endpoint other than the link's: the second port moves the data into the shared codec
        // but must not take it as its own.
        wizard.m_PortEndpoint = 99;
        wizard.SetBluetoothMode(1);
        EXPECT_EQ(services.Dongle().DongleUsers, 2);
        ASSERT_TRUE(WaitUntil([&] {
            wizard.PollPort();
            // The length of the whole reply: 43 registers of 2 bytes at 2 hex digits each are 172
            // characters, and the rest of the frame adds 11, together 183.
            return port.GetEndpointUnread(CDongleSim::Endpoint) >= 2 * 43 * 2 + 11;
        }));
        EXPECT_EQ(wizard.GetRxCount(), 0) << "not its endpoint";
        ASSERT_TRUE(wizard.Close());
        EXPECT_EQ(services.Dongle().DongleUsers, 1);
    }
    // ... and the port still finds it, though the dongle has nothing new.
    EXPECT_GT(port.GetEndpointUnread(CDongleSim::Endpoint), 0) << "destroying the second port kept it";
    ASSERT_TRUE(WaitUntil([&] {
        port.Poll();
        return port.CheckReply(1, CModBusMaster::kFnReadRegisters, 0, 43) == 0;
    }));
    EXPECT_EQ(port.m_LastReply.Register(0), logger.Register(0));
}

TEST_F(DonglePortLink, GrowingDongleQueueIsReadOnceItSettles)
{
    BringUpLink(port);
    const std::vector<uint8_t> packet{0xA0, 5, 0x0B, 0x01, CDongleSim::Endpoint, 3, 'a', 'b', 'c'};
    sim.InjectRaw(packet);
    // Looks at the device's byte count without calling PollPort, since a poll during the arrival
    // would already count as the first sight of a number.
    ASSERT_TRUE(WaitUntil([&] { return port.m_ComDevice.BytesWaiting() == int(packet.size()); }));
    EXPECT_EQ(port.PollPort(), 0) << "first sight of a new count: only remembered";
    // Of the 9 bytes, 4 are the header and 2 the endpoint and length, which leaves 3 bytes of data
    // for the port.
    EXPECT_EQ(port.PollPort(), 3) << "the same count again: read";
    uint8_t got[3];
    ASSERT_EQ(port.Read(got, 3), 3);
    EXPECT_EQ(std::string(got, got + 3), "abc");
}

TEST_F(DonglePortLink, RemovedDonglePortDropsTheSharedHandleAndBootedFlag)
{
    BringUpLink(port);
    ASSERT_EQ(port.IsDongleBooted(), 1);
    // Takes the COM number, not the index used by Open and SharedDonglePort.
    HandleComPortRemoved(services, kDongleCom + 1); // another port: nothing happens
    EXPECT_GE(services.Dongle().SharedDongleHandle, 0);
    EXPECT_EQ(port.IsDongleBooted(), 1);
    HandleComPortRemoved(services, kDongleCom);
    EXPECT_EQ(services.Dongle().SharedDongleHandle, -1);
    EXPECT_EQ(services.Dongle().SharedDonglePort, -1);
    // The flag goes with the handle, so a dongle plugged in again is not taken for one that has
    // already booted.
    EXPECT_EQ(port.IsDongleBooted(), 0);
    EXPECT_TRUE(port.Close()) << "the port's own duplicate still closes";
    EXPECT_FALSE(port.IsOpen());
}

} // namespace
