// Opening a link to the logger simulator, identifying the logger through its register
// directory, the silent logger's RTS pulse, the Bluetooth hand-over to the operation dialog,
// and reconnection after a lost link.

#include "InstCommRig.h"

#include "tools/donglesim/DongleSim.h"
#include "tools/donglesim/LoggerRelay.h"

#include <unistd.h>

using namespace instcomm_test;

namespace {

const QString kSetRts = QStringLiteral("<<<<<<<<<<<<SETRTS>>>>>>>>>>>>>\n");
const QString kClrRts = QStringLiteral("<<<<<<<<<<<<CLRRTS>>>>>>>>>>>>>\n");
const QString kSetDtr = QStringLiteral("<<<<<<<<<<<<SETDTR>>>>>>>>>>>>>\n");
const QString kClrDtr = QStringLiteral("<<<<<<<<<<<<CLRDTR>>>>>>>>>>>>>\n");

using InstCommOpen = InstCommFixture;

TEST_F(InstCommOpen, CableLinkIdentifiesTheLoggerFromItsDirectory)
{
    ASSERT_EQ(comm.OpenConnection(Record()), kCom - 1);
    EXPECT_TRUE(comm.IsOpen());
    EXPECT_EQ(comm.m_Config.IdentityRegs, sim.Registers(0, 43));
    EXPECT_EQ(comm.m_Config.SerialNumber, kSerial);
    EXPECT_EQ(comm.m_Config.InstrumentModel, kModel);
    EXPECT_FALSE(comm.m_Config.GetSerialNumberText().isEmpty());
    // Lines: RTS low and DTR high for the link, then RTS high and DTR low for the exchange.
    EXPECT_EQ(comm.LineLog().mid(comm.LineLog().size() - 4), (QStringList {kClrRts, kSetDtr, kSetRts, kClrDtr}));
    ASSERT_EQ(sim.RequestCount(), 1);
    EXPECT_EQ(sim.Requests().front().frame, QByteArray(":01030000002BD1\r\n"));
    EXPECT_TRUE(host.requests.empty());
    EXPECT_EQ(comm.m_LinkLost, 0);
}

TEST_F(InstCommOpen, RecordWithSerialKeepsThePortOnlyForTheSameLogger)
{
    CInstCommTsr probe;
    probe.m_Config.SetIdentityWords(sim.Registers(0, 43));
    const QString same = probe.m_Config.GetSerialNumberText();
    struct Case { QString serial; bool open; } cases[] = {{QString(), true}, {same, true}, {QStringLiteral("99999"), false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.serial.toStdString());
        EXPECT_EQ(comm.OpenConnection(Record(c.serial)), kCom - 1);
        EXPECT_EQ(comm.IsOpen(), c.open);
        EXPECT_EQ(comm.m_Connection.Serial, c.serial);
        comm.ClosePort();
    }
}

TEST_F(InstCommOpen, SilentLoggerGetsSixTriesThenTheRtsPulseAndIsNotShownConnected)
{
    silent = true;
    sim.SetFault(QStringLiteral("no-reply"), -1);
    const uint32_t before = clock.GetTickCount();
    EXPECT_EQ(comm.OpenConnection(Record()), kCom - 1);
    // Nobody answered: the port is not left open as if a logger were there.
    EXPECT_FALSE(comm.IsOpen());
    EXPECT_EQ(comm.m_PollState, PollState::Idle);
    ASSERT_TRUE(WaitRequests(6));
    EXPECT_EQ(sim.RequestCount(), 6);
    for (const LoggerSim::Request &r : sim.Requests())
        EXPECT_EQ(r.frame, QByteArray(":01030000002BD1\r\n"));
    const QStringList lines = comm.LineLog();
    EXPECT_EQ(lines.mid(lines.size() - 2), (QStringList {kSetRts, kClrRts}));
    // Six tries of just over 250 ms each and the 250 ms pulse, on the object's clock.
    const uint32_t spent = clock.GetTickCount() - before;
    EXPECT_GE(spent, 6 * 251u + 250u);
    EXPECT_LE(spent, 6 * 260u + 260u);
}

TEST_F(InstCommOpen, PortThatCannotBeOpenedGivesMinusOne)
{
    // An FTDI logger that is not plugged in, and a COM number nothing is mapped to.
    comm.SetLinkType(ltUsbD2xx);
    ConnectionParamsType r = Record();
    r.PortNum = 249;
    EXPECT_EQ(comm.OpenConnection(r), -1);
    EXPECT_FALSE(comm.IsOpen());
    comm.SetLinkType(ltComPort);
    EXPECT_EQ(comm.OpenConnection(r), -1);
    EXPECT_EQ(comm.OpenPort(249), -1);
    EXPECT_EQ(sim.RequestCount(), 0);
}

TEST_F(InstCommOpen, OpeningAnOpenLinkAgainClosesItFirstAndIdentifiesAgain)
{
    Connect();
    comm.StartPollCycle();
    EXPECT_EQ(comm.OpenConnection(Record()), kCom - 1);
    EXPECT_TRUE(comm.IsOpen());
    EXPECT_EQ(comm.m_PollState, PollState::Idle);
    // The cycle's request may be flushed with the old handle; the identification's is answered.
    ASSERT_TRUE(WaitRequests(1));
    EXPECT_EQ(comm.m_Config.SerialNumber, kSerial);
    EXPECT_EQ(comm.OpenPort(kCom - 1), kCom - 1);
    EXPECT_TRUE(comm.IsOpen());
    EXPECT_EQ(comm.m_LinkLost, 0);
}

TEST_F(InstCommOpen, ReopeningAfterAnUnansweredRequestTakesTheFirstIdentificationReply)
{
    Connect();
    // The cycle's request gets no reply at all; the new handle owes it nothing.
    sim.SetFault(QStringLiteral("no-reply"), 1);
    comm.StartPollCycle();
    ASSERT_TRUE(WaitRequests(1));
    const uint32_t before = clock.GetTickCount();
    EXPECT_EQ(comm.OpenConnection(Record()), kCom - 1);
    EXPECT_TRUE(comm.IsOpen());
    EXPECT_EQ(comm.m_Config.SerialNumber, kSerial);
    // Taken on the first try: no try ran out on the object's clock.
    EXPECT_LT(clock.GetTickCount() - before, uint32_t(CInstCommBase::kReplyTimeout));
}

TEST_F(InstCommOpen, IdentifyAloneReturnsAnEmptyTextWhenSilentAndKeepsThePort)
{
    Connect();
    silent = true;
    sim.SetFault(QStringLiteral("no-reply"), -1);
    QString serial = QStringLiteral("x");
    EXPECT_TRUE(comm.IdentifyInstrument(serial).isEmpty());
    EXPECT_TRUE(serial.isEmpty());
    EXPECT_TRUE(comm.IsOpen());
}

TEST_F(InstCommOpen, BluetoothAddressOrDonglePortHandsTheLinkToTheOperationDialog)
{
    struct Case { std::array<uint8_t, 6> address; bool donglePort; int booted; bool dialog; int firstStep; };
    const Case cases[] = {
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, false, 0, false, 0},
        {{0, 0, 0, 0, 0, 0}, false, 0, false, 0},
        {{0x56, 0x34, 0x12, 0, 7, 0}, false, 0, true, BluetoothSetupStep::ResetDongle},
        {{0x56, 0x34, 0x12, 0, 7, 0}, false, 1, true, BluetoothSetupStep::OpenLink},
        {{0, 0, 0, 0, 0, 0}, true, 0, true, BluetoothSetupStep::ResetDongle},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(&c - cases));
        host.requests.clear();
        host.onRun = [](CInstCommBase &, const OperationRequest &) { return IDCANCEL; };
        comm.SetDongleBooted(c.booted);
        comm.Shared().SharedDonglePort = c.donglePort ? kCom - 1 : -1;
        ConnectionParamsType r = Record();
        r.BTAddr = c.address;
        const int result = comm.OpenConnection(r);
        ASSERT_EQ(host.requests.size(), c.dialog ? 1u : 0u);
        if (c.dialog) {
            const OperationRequest &q = host.requests.front();
            EXPECT_EQ(q.Operation, InstOperation::BluetoothSetup);
            EXPECT_EQ(q.FirstStep, c.firstStep);
            EXPECT_EQ(q.BtAddress, c.address);
            EXPECT_EQ(q.StatusText, QStringLiteral("Se está estableciendo la conexión con el instrumento. Espere por favor."));
            EXPECT_EQ(q.StepTick, clock.GetTickCount());
            if (c.booted) {
                EXPECT_EQ(comm.LineLog().back(), kSetRts);
            }
            // The dialog gave up: the port is closed and the open failed.
            EXPECT_EQ(result, -1);
            EXPECT_FALSE(comm.IsOpen());
        } else {
            EXPECT_EQ(result, kCom - 1);
            EXPECT_TRUE(comm.IsOpen());
        }
        comm.ClosePort();
    }
}

TEST_F(InstCommOpen, ClosePortEndsTheCycleAndPollNoLongerSteps)
{
    Connect();
    comm.StartPollCycle();
    EXPECT_EQ(comm.m_PollState, PollState::Directory);
    EXPECT_EQ(comm.m_CycleRunning, 1);
    comm.ClosePort();
    EXPECT_FALSE(comm.IsOpen());
    EXPECT_EQ(comm.m_PollState, PollState::Idle);
    EXPECT_EQ(comm.m_CycleRunning, 0);
    clock.Advance(1000);
    comm.Poll();
    EXPECT_EQ(comm.m_PollState, PollState::Idle);
    EXPECT_EQ(comm.m_RetryCount, 0);
}

TEST_F(InstCommOpen, LostLinkIsNoticedAndReconnectReadsTheDirectoryAgain)
{
    Connect();
    ASSERT_TRUE(RunCycle());
    sim.SetFault(QStringLiteral("drop-link"));
    comm.StartPollCycle();
    ASSERT_TRUE(WaitUntil([&] { return server->LinkDropped(); }));
    // No frame for more than 6 s: the link counts as lost; the resends give up meanwhile.
    for (int i = 0; i < 40 && !comm.m_LinkLost; ++i) {
        clock.Advance(kTimeoutStep);
        comm.Poll();
    }
    EXPECT_EQ(comm.m_LinkLost, 1);
    EXPECT_EQ(comm.m_PollState, PollState::Idle);

    // The logger comes back on a new node; the port is opened again and the connect operation runs.
    sim.SetFault(QString());
    StartServer();
    ASSERT_EQ(comm.OpenPort(kCom - 1), kCom - 1);
    EXPECT_EQ(comm.m_LinkLost, 0);
    comm.m_Channels.front().SetSampleMultiplier(0.5);
    host.onRun = [](CInstCommBase &c, const OperationRequest &q) {
        QString serial;
        return q.Operation == InstOperation::Connect && !c.IdentifyInstrument(serial).isEmpty() ? IDOK : IDCANCEL;
    };
    EXPECT_EQ(comm.Reconnect(), IDOK);
    ASSERT_EQ(host.requests.size(), 1u);
    EXPECT_EQ(host.requests.front().Operation, InstOperation::Connect);
    EXPECT_EQ(comm.m_Channels.front().GetSampleMultiplier(), comm.m_Config.GetChannelScaleFactor(0, -1));
    simClock.Advance(2000);
    const int before = comm.m_Channels.front().GetNumDatapoints();
    ASSERT_TRUE(RunCycle());
    EXPECT_GT(comm.m_Channels.front().GetNumDatapoints(), before);
}

TEST_F(InstCommOpen, WriteRegisterAndReconnectRunsTheWriteThenTheConnect)
{
    Connect();
    host.onRun = [](CInstCommBase &, const OperationRequest &q) {
        return q.Operation == InstOperation::Connect ? IDOK : IDCANCEL;
    };
    EXPECT_EQ(comm.WriteRegisterAndReconnect(LoggerSim::kCommand + RM::Command::RestartLive, 1), IDOK);
    ASSERT_EQ(host.requests.size(), 2u);
    EXPECT_EQ(host.requests[0].Operation, InstOperation::WriteRegisters);
    EXPECT_EQ(host.requests[0].Address, LoggerSim::kCommand + RM::Command::RestartLive);
    EXPECT_EQ(host.requests[0].Values, (std::vector<uint16_t> {1}));
    EXPECT_EQ(host.requests[1].Operation, InstOperation::Connect);
}

// ---- Bluetooth: the logger simulator behind the dongle simulator -----------------------

constexpr int kDongleCom = 232;

donglesim::SimDevice Device()
{
    donglesim::SimDevice d;
    const uint8_t a[6] = {0x56, 0x34, 0x12, 0x00, 0x07, 0x00};
    std::memcpy(d.address, a, 6);
    d.name = "TSR II 1001";
    return d;
}

// The link set-up of the operation dialog, as a script: reset, modes, RFCOMM to the address.
int BringUpLink(CInstCommBase &p, const OperationRequest &request)
{
    auto write = [&](uint32_t key, const void *params) {
        uint8_t out[128];
        const int n = p.BuildCommand(key, out, sizeof out, params);
        return n > 0 && p.WritePort(out, n) == n;
    };
    auto pump = [&](uint32_t key) {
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
    };
    const uint8_t zero = 0, one = 1;
    const uint8_t mode[3] = {1, 1, 0};
    const uint8_t sm[2] = {0x00, 0x04};
    if (!write(Bgapi::CmdSystemReset, &zero) || !pump(Bgapi::EvtSystemInitalize))
        return IDCANCEL;
    if (!write(Bgapi::CmdGapSetMode, mode) || !pump(Bgapi::CmdGapSetMode))
        return IDCANCEL;
    if (!write(Bgapi::CmdSmSetBondableMode, &one) || !pump(Bgapi::CmdSmSetBondableMode))
        return IDCANCEL;
    if (!write(Bgapi::CmdSmConfigure, sm) || !pump(Bgapi::CmdSmConfigure))
        return IDCANCEL;
    BgapiRfcommOpenParams open {request.BtAddress.data(), 0, {0x01, 0x11}};
    if (!write(Bgapi::CmdRfcommOpen, &open) || !pump(Bgapi::EvtRfcommOpened) || !pump(Bgapi::EvtEndpointStatus))
        return IDCANCEL;
    p.m_PortEndpoint = p.m_RfcommEndpoint;
    p.SetBluetoothMode(1);
    p.ClearReceived();
    p.ClearRxBuffer();
    return IDOK;
}

class InstCommBluetooth : public InstCommFixture
{
protected:
    void SetUp() override
    {
        InstCommFixture::SetUp();
        // The logger is reached through the dongle only: its serial server would take its replies.
        server->Stop();
        dongle.SetDevices({Device()});
        dongle.SetRemote(donglesim::LoggerRemote(sim));
        ASSERT_TRUE(dongle.Start());
        MapComPort(kDongleCom, QString::fromStdString(dongle.SlavePath()));
        comm.SetLinkType(ltBluetooth);
        rescueMs = 3000;
        host.onRun = [](CInstCommBase &c, const OperationRequest &q) {
            return q.Operation == InstOperation::BluetoothSetup ? BringUpLink(c, q) : IDCANCEL;
        };
    }
    void TearDown() override
    {
        comm.ClosePort();
        dongle.Stop();
        InstCommFixture::TearDown();
    }
    donglesim::CDongleSim dongle;
};

TEST_F(InstCommBluetooth, LinkThroughTheDongleIdentifiesAndPollsTheLogger)
{
    ConnectionParamsType r = Record();
    r.Type = ltBluetooth;
    r.PortNum = kDongleCom - 1;
    const donglesim::SimDevice d = Device();
    std::copy(d.address, d.address + 6, r.BTAddr.begin());
    r.FoundName = QStringLiteral("TSR II 1001");
    ASSERT_EQ(comm.OpenConnection(r), kDongleCom - 1);
    ASSERT_TRUE(comm.IsOpen());
    ASSERT_EQ(host.requests.size(), 1u);
    EXPECT_EQ(host.requests.front().FirstStep, BluetoothSetupStep::ResetDongle);
    EXPECT_EQ(comm.m_Config.DeviceName, QStringLiteral("TSR II 1001"));
    EXPECT_EQ(comm.GetBluetoothMode(), 1);

    QString serial;
    ASSERT_FALSE(comm.IdentifyInstrument(serial).isEmpty());
    EXPECT_EQ(comm.m_Config.SerialNumber, kSerial);
    EXPECT_EQ(comm.m_Config.IdentityRegs, sim.Registers(0, 43));

    simClock.Advance(3000);
    ASSERT_TRUE(RunCycle());
    ASSERT_EQ(comm.m_Channels.size(), 2u);
    for (int c = 0; c < 2; ++c) {
        ASSERT_EQ(comm.m_Channels[size_t(c)].GetNumDatapoints(), 3);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(comm.m_Channels[size_t(c)].GetValue(k).Value(), sim.LiveSample(k, c));
    }
}

} // namespace
