// Opening a link to the logger simulator, identifying the logger through its register
// directory, the silent logger's RTS pulse, the Bluetooth hand-over to the operation dialog,
// and reconnection after a lost link.

#include "InstCommRig.h"

#include "bench/EventLoopProbe.h"

#include "tools/donglesim/DongleSim.h"
#include "tools/donglesim/LoggerRelay.h"

#include <QEventLoop>
#include <QTimer>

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
    ASSERT_EQ(Open(Record()), kCom - 1);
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
        EXPECT_EQ(Open(Record(c.serial)), kCom - 1);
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
    EXPECT_EQ(Open(Record()), kCom - 1);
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

// The identification against the simulator through the pseudo-terminal, on the event loop alone
// and the real clock: OpenConnection returns at once, no wait is ever made, and a 1 ms probe timer
// keeps firing throughout - while the logger's first replies are lost and it answers a later try,
// and while it never answers (six tries, the pulse, the port closed).
TEST_F(InstCommOpen, IdentificationRunsOnTheEventLoopWhichKeepsTurning)
{
    struct Case
    {
        int lost;       // replies the logger leaves out; -1 all
        int requests;   // directory requests on the line
        bool open;
    } cases[] = {{2, 3, true}, {-1, 6, false}};
    CRealTickClock real;
    comm.SetClock(&real);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lost);
        comm.ClosePort();
        comm.m_Config.SetIdentityWords({});
        sim.ClearRequests();
        sim.SetFault(QStringLiteral("no-reply"), c.lost);
        const auto ended = [&] { return c.open ? comm.m_Config.SerialNumber == kSerial : !comm.IsOpen(); };
        bench::EventLoopProbe probe;
        probe.Start();
        QElapsedTimer t;
        t.start();
        EXPECT_EQ(comm.OpenConnection(Record()), kCom - 1);
        EXPECT_LT(t.elapsed(), 100); // returned at once
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (ended() || t.elapsed() > 10000)
                loop.quit();
        });
        check.start(1);
        loop.exec();
        probe.Stop();
        const qint64 spent = t.elapsed();
        ASSERT_TRUE(ended());
        EXPECT_LT(probe.LongestStallMs(), 100.0);
        EXPECT_EQ(comm.IsOpen(), c.open);
        EXPECT_EQ(sim.RequestCount(), c.requests);
        for (const LoggerSim::Request &r : sim.Requests())
            EXPECT_EQ(r.frame, QByteArray(":01030000002BD1\r\n"));
        const QStringList lines = comm.LineLog();
        if (c.open) {
            EXPECT_EQ(lines.mid(lines.size() - 2), (QStringList {kSetRts, kClrDtr}));
            EXPECT_GE(spent, 2 * 250); // two tries ran out
        } else {
            EXPECT_EQ(lines.mid(lines.size() - 2), (QStringList {kSetRts, kClrRts}));
            EXPECT_GE(spent, 6 * 250 + 250);
        }
    }
    sim.SetFault(QString());
    comm.SetClock(&clock);
}

// The identification's step on the injected clock: each try ends just past 250 ms (a step at
// 250 ms resends nothing), the sixth is followed by RTS high for 250 ms, then low, the poll state
// reset and the end reported once, with the port closed by OpenConnection. No step moves the clock.
TEST_F(InstCommOpen, IdentificationStepsOnTheClockThroughItsTriesAndThePulse)
{
    sim.SetFault(QStringLiteral("no-reply"), -1);
    int ends = 0;
    comm.SetConnectionEndHandler([&] { ++ends; });
    const uint32_t start = clock.GetTickCount();
    ASSERT_EQ(comm.OpenConnection(Record()), kCom - 1);
    const auto step = [&] {
        const uint32_t before = clock.GetTickCount();
        comm.IdentifyStep();
        EXPECT_EQ(clock.GetTickCount(), before);
    };
    EXPECT_EQ(clock.GetTickCount(), start);
    EXPECT_TRUE(comm.IsIdentifying());
    for (int attempt = 1; attempt <= CInstCommBase::kIdentifyTries; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(comm.IdentifyTries(), attempt);
        ASSERT_TRUE(WaitRequests(attempt));
        EXPECT_GE(comm.NextTimeoutIn(), CInstCommBase::kReplyTimeout); // the master counts a fresh send as 1 ms
        EXPECT_LE(comm.NextTimeoutIn(), CInstCommBase::kReplyTimeout + 1);
        clock.Advance(CInstCommBase::kReplyTimeout);
        step();
        EXPECT_EQ(comm.IdentifyTries(), attempt); // 250 ms: not yet
        EXPECT_EQ(comm.GetIdentifyPhase(), CInstCommBase::IdentifyPhase::Waiting);
        clock.Advance(1);
        step();
    }
    EXPECT_EQ(sim.RequestCount(), CInstCommBase::kIdentifyTries);
    EXPECT_EQ(comm.GetIdentifyPhase(), CInstCommBase::IdentifyPhase::RtsPulse);
    EXPECT_TRUE(comm.IsOpen());
    EXPECT_EQ(comm.LineLog().back(), kSetRts);
    EXPECT_EQ(comm.NextTimeoutIn(), CInstCommBase::kRtsPulseMs);
    clock.Advance(CInstCommBase::kRtsPulseMs - 1);
    step();
    EXPECT_TRUE(comm.IsRtsPulsing());
    EXPECT_EQ(ends, 0);
    clock.Advance(1);
    comm.m_PollState = PollState::Status;
    step();
    EXPECT_FALSE(comm.IsIdentifying());
    EXPECT_EQ(comm.m_PollState, PollState::Idle);
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(comm.IsOpen()); // nobody answered
    step();
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(clock.GetTickCount() - start, 6 * 251u + 250u);
    EXPECT_EQ(sim.RequestCount(), CInstCommBase::kIdentifyTries);
    sim.SetFault(QString());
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
    EXPECT_EQ(Open(Record()), kCom - 1);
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
    EXPECT_EQ(Open(Record()), kCom - 1);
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
    EXPECT_TRUE(Identify().isEmpty());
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
    host.onRun = [this](CInstCommBase &, const OperationRequest &q) {
        return q.Operation == InstOperation::Connect && !Identify().isEmpty() ? IDOK : IDCANCEL;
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

    ASSERT_FALSE(Identify().isEmpty());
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
