// The views' poll step: cycle starts by period (also across the wrap of the tick counter) or
// back to back, the polling state, the one reconnection after 20 failed ticks, and a link held
// by another user; then the whole step against the logger simulator while the logger goes away.

#include "InstCommRig.h"
#include "TestSupport.h"

#include "comm/InstCommBase.h"
#include "comm/InstConnected.h"
#include "comm/InstrumentPoller.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

class FakeInstrument : public IPolledInstrument
{
public:
    bool IsLinkOpen() const override { return open; }
    bool IsLinkLost() const override { return lost; }
    bool IsLinkClosed() const override { return closed; }
    bool IsBluetoothLink() const override { return bluetooth; }
    bool IsCycleRunning() const override { return running; }
    bool IsBusy() const override { return busyFlags != 0; }
    void ResetPollState() override
    {
        ++resets;
        running = false;
    }
    void StartPollCycle() override
    {
        ++starts;
        running = true;
    }
    void Poll() override { ++polls; }
    void CloseInstrument() override
    {
        ++closes;
        open = false;
    }
    bool ConnectInstrument() override
    {
        ++connects;
        connectedAt = clockNow ? clockNow() : 0;
        open = connectWorks;
        lost = closed = false;
        return connectWorks;
    }
    bool IsConnecting() const override { return connecting; }
    void SetConnectionState(int s) override
    {
        states.push_back(s);
        state = s;
    }
    int GetConnectionState() const override { return state; }
    void ResetLine() override { ++lineResets; }

    bool open = true, lost = false, closed = false, bluetooth = false, running = false, connectWorks = true;
    bool connecting = false;
    std::function<uint32_t()> clockNow;
    uint32_t connectedAt = 0;
    int busyFlags = 0;
    int resets = 0, starts = 0, polls = 0, closes = 0, connects = 0, lineResets = 0, state = 3;
    std::vector<int> states;
};

class PollerTest : public ::testing::Test
{
protected:
    void SetUp() override { Reset(20000); }
    void Reset(uint32_t start)
    {
        clock.Set(start);
        inst = FakeInstrument();
        inst.clockNow = [this] { return clock.GetTickCount(); };
        poller = CInstrumentPoller(&clock);
    }
    // Ticks of the main frame, 50 ms apart.
    void Ticks(int n)
    {
        for (int i = 0; i < n; ++i) {
            clock.Advance(50);
            poller.Tick(inst);
        }
    }
    // The lost link's 20 ticks end in a reconnection that fails (its connect two ticks on).
    void FailReconnection()
    {
        inst.lost = true;
        inst.connectWorks = false;
        Ticks(CInstrumentPoller::kReconnectAfterTicks + 2);
        ASSERT_EQ(inst.connects, 1);
        ASSERT_EQ(inst.state, CInstrumentPoller::kStateReconnectFailed);
    }
    CManualTickClock clock;
    CInstrumentPoller poller;
    FakeInstrument inst;
};

TEST_F(PollerTest, CycleStartsOncePerPeriodAndPollsEveryTick)
{
    struct Case
    {
        bool bluetooth;
        int ticksPerPeriod;
    } cases[] = {{false, 20}, {true, 100}};
    for (const Case &c : cases) {
        Reset(20000);
        inst.bluetooth = c.bluetooth;
        Ticks(1);
        EXPECT_EQ(inst.starts, 1);
        inst.running = false; // the cycle ended at once
        Ticks(c.ticksPerPeriod);
        EXPECT_EQ(inst.starts, 1) << c.bluetooth; // exactly one period: not yet
        inst.running = false;
        Ticks(1);
        EXPECT_EQ(inst.starts, 2) << c.bluetooth;
        EXPECT_EQ(inst.polls, c.ticksPerPeriod + 2);
    }
}

TEST_F(PollerTest, PollingGoesOnAcrossTheWrapOfTheCounter)
{
    for (bool bluetooth : {false, true}) {
        SCOPED_TRACE(bluetooth);
        Reset(0xFFFFF000u); // 4 s before the wrap
        inst.bluetooth = bluetooth;
        const uint32_t period = bluetooth ? CInstrumentPoller::kBluetoothPeriodMs : CInstrumentPoller::kPeriodMs;
        Ticks(1);
        const uint32_t first = clock.GetTickCount();
        for (int i = 0; i < 1199; ++i) { // one minute; every cycle ends at once
            inst.running = false;
            Ticks(1);
        }
        ASSERT_LT(clock.GetTickCount(), first); // the counter wrapped
        const uint32_t elapsed = clock.GetTickCount() - first;
        EXPECT_EQ(inst.starts, int(1 + elapsed / period));
        EXPECT_EQ(inst.polls, 1200);
    }
}

TEST_F(PollerTest, RunningCycleSetsThePollingStateAndStartsNoOther)
{
    Ticks(1);
    Ticks(40); // the cycle keeps running
    EXPECT_EQ(inst.starts, 1);
    ASSERT_EQ(inst.states.size(), 1u); // set once, not on every tick
    EXPECT_EQ(inst.states.front(), CInstrumentPoller::kStatePolling);
    EXPECT_EQ(inst.polls, 41);
}

TEST_F(PollerTest, LostLinkReconnectsAfterTwentyFailedTicks)
{
    inst.lost = true;
    Ticks(19);
    EXPECT_EQ(inst.closes, 0);
    EXPECT_EQ(inst.polls, 19); // polling goes on while the link is only flagged
    Ticks(1);
    EXPECT_EQ(inst.resets, 1);
    EXPECT_EQ(inst.closes, 1);
    Ticks(2); // the connect follows the pause
    EXPECT_EQ(inst.connects, 1);
    EXPECT_EQ(inst.lineResets, 1);
    EXPECT_EQ(poller.FailedTicks(), 0);
    EXPECT_EQ(inst.polls, 19); // the recovering ticks do not poll
}

// The close, then the connect on the first tick at or after the 100 ms pause, whatever the ticks'
// spacing; no tick waits. A connect still identifying the logger has its outcome taken on a later
// tick: the line reset on success, state 6 when the identification closed the link.
TEST_F(PollerTest, ReconnectionConnectsOnTheFirstTickAfterThePauseWithoutWaiting)
{
    struct Case
    {
        uint32_t tickMs;
        int ticksToConnect;
    } cases[] = {{50, 2}, {30, 4}, {100, 1}, {250, 1}, {99, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tickMs);
        Reset(20000);
        inst.lost = true;
        Ticks(CInstrumentPoller::kReconnectAfterTicks - 1);
        clock.Advance(50);
        const uint32_t closedAt = clock.GetTickCount();
        poller.Tick(inst);
        ASSERT_EQ(inst.closes, 1);
        EXPECT_EQ(inst.connects, 0); // the tick that closed returned at once
        EXPECT_EQ(clock.GetTickCount(), closedAt);
        int ticks = 0;
        while (inst.connects == 0 && ticks < 20) {
            clock.Advance(c.tickMs);
            poller.Tick(inst);
            ++ticks;
        }
        EXPECT_EQ(ticks, c.ticksToConnect);
        EXPECT_GE(inst.connectedAt - closedAt, uint32_t(CInstrumentPoller::kReconnectPauseMs));
        EXPECT_EQ(inst.connects, 1);
        EXPECT_EQ(inst.closes, 1);
    }

    for (bool identified : {true, false}) {
        SCOPED_TRACE(identified);
        Reset(20000);
        inst.lost = true;
        inst.connecting = true;
        Ticks(CInstrumentPoller::kReconnectAfterTicks + 2);
        ASSERT_EQ(inst.connects, 1);
        Ticks(5); // identifying: nothing yet, nothing polled or started
        EXPECT_EQ(inst.lineResets, 0);
        EXPECT_EQ(inst.starts, 1);
        EXPECT_TRUE(poller.IsReconnecting());
        inst.connecting = false;
        inst.open = identified;
        inst.states.clear();
        Ticks(1);
        EXPECT_FALSE(poller.IsReconnecting());
        EXPECT_EQ(inst.lineResets, identified ? 1 : 0);
        EXPECT_EQ(inst.states, identified ? std::vector<int> {} : std::vector<int> {CInstrumentPoller::kStateReconnectFailed});
        EXPECT_EQ(inst.connects, 1);
    }
}

// A link the dongle reported closed is lost at once: the next tick closes and reconnects it, with
// no silence to wait out; a failed attempt leaves state 6 as for a silent link. A busy link is
// left to its user.
TEST_F(PollerTest, LinkReportedClosedReconnectsOnTheNextTick)
{
    struct Case
    {
        bool connectWorks;
        int busyFlags;
        int connects;
        int finalState;
    };
    for (const Case c : {Case {true, 0, 1, 3}, Case {false, 0, 1, CInstrumentPoller::kStateReconnectFailed},
                         Case {true, 1, 0, 3}}) {
        SCOPED_TRACE(c.connectWorks * 10 + c.busyFlags);
        Reset(20000);
        inst.bluetooth = true;
        Ticks(3);
        inst.running = false;
        inst.closed = true;
        inst.connectWorks = c.connectWorks;
        inst.busyFlags = c.busyFlags;
        inst.states.clear();
        Ticks(1);
        EXPECT_EQ(inst.closes, c.connects);
        Ticks(2); // the pause before the connect
        EXPECT_EQ(inst.connects, c.connects);
        EXPECT_EQ(inst.resets, c.connects);
        if (c.connects) {
            EXPECT_EQ(inst.lineResets, c.connectWorks ? 1 : 0);
        }
        if (!c.connectWorks) {
            EXPECT_EQ(inst.state, c.finalState);
        }
        EXPECT_EQ(poller.FailedTicks(), 0);
    }
}

TEST_F(PollerTest, AFailedReconnectionIsTheOnlyAttempt)
{
    // The second run crosses the wrap of the counter.
    for (uint32_t start : {20000u, 0xFFFFE000u}) {
        SCOPED_TRACE(start);
        Reset(start);
        FailReconnection();
        Ticks(400); // 20 s
        EXPECT_EQ(inst.connects, 1);
        EXPECT_EQ(inst.closes, 1);
        EXPECT_EQ(inst.lineResets, 0);
        EXPECT_EQ(inst.polls, 19);
        EXPECT_EQ(inst.states, (std::vector<int> {1, 6}));

        // Connected by other means: a new loss gets its own attempt.
        inst.open = true;
        inst.lost = true;
        inst.state = 3;
        inst.connectWorks = true;
        Ticks(CInstrumentPoller::kReconnectAfterTicks + 2);
        EXPECT_EQ(inst.connects, 2);
        EXPECT_EQ(inst.lineResets, 1);
    }
}

TEST_F(PollerTest, AClosedLinkIsNeverOpenedByThePoller)
{
    struct Case
    {
        const char *name;
        std::function<void()> arrange;
    } cases[] = {
        {"closed by somebody else", [&] { inst.open = false; }},
        {"closed by a failed reconnection", [&] { FailReconnection(); }},
        {"closed by a failed reconnection, then held and given back by the sheet",
         [&] {
             FailReconnection();
             inst.busyFlags = BusyFlags::Configuring;
             Ticks(10);
             inst.busyFlags = 0;
         }},
        {"closed by a failed reconnection, then held and given back by the download manager",
         [&] {
             FailReconnection();
             inst.busyFlags = BusyFlags::Downloading;
             Ticks(10);
             inst.busyFlags = 0;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Reset(20000);
        c.arrange();
        const int connects = inst.connects;
        const int polls = inst.polls;
        Ticks(300);
        EXPECT_EQ(inst.connects, connects);
        EXPECT_EQ(inst.polls, polls);
        EXPECT_EQ(poller.FailedTicks(), 0);
    }
}

TEST_F(PollerTest, FailedTicksAddUpUntilAReconnection)
{
    inst.lost = true;
    Ticks(15);
    inst.lost = false;
    Ticks(1);
    inst.lost = true;
    Ticks(4);
    EXPECT_EQ(inst.closes, 0);
    EXPECT_EQ(poller.FailedTicks(), 19);
    Ticks(1);
    EXPECT_EQ(inst.closes, 1);
}

TEST_F(PollerTest, ALateTickStartsOneCycleNotABurst)
{
    Ticks(1);
    inst.running = false;
    clock.Advance(5000);
    Ticks(1);
    EXPECT_EQ(inst.starts, 2);
    inst.running = false;
    Ticks(1);
    EXPECT_EQ(inst.starts, 2);
}

TEST_F(PollerTest, BusyLinkStartsNoCycleButTheRunningOneFinishes)
{
    for (int bits : {BusyFlags::Configuring, BusyFlags::Downloading}) {
        SCOPED_TRACE(bits);
        Reset(20000);
        Ticks(1);
        ASSERT_TRUE(inst.running);
        inst.busyFlags = bits;
        inst.lost = true;
        Ticks(30); // the running cycle is still served, and the holder's link is not recovered
        EXPECT_EQ(inst.resets, 0);
        EXPECT_EQ(inst.polls, 31);
        EXPECT_EQ(poller.FailedTicks(), 0);
        EXPECT_EQ(inst.closes, 0);

        inst.running = false; // the cycle ended
        Ticks(60); // three periods, more than 20 ticks with the link flagged lost
        EXPECT_EQ(inst.starts, 1);
        EXPECT_EQ(inst.polls, 31);
        EXPECT_EQ(inst.closes, 0);

        inst.busyFlags = 0;
        inst.lost = false;
        Ticks(1);
        EXPECT_EQ(inst.starts, 2);
        EXPECT_EQ(inst.polls, 32);
    }
}

TEST_F(PollerTest, BackToBackCyclesStartAsSoonAsTheLastEnds)
{
    for (bool bluetooth : {false, true}) {
        SCOPED_TRACE(bluetooth);
        Reset(20000);
        poller.SetBackToBack(true);
        inst.bluetooth = bluetooth;
        Ticks(1);
        Ticks(3); // still running
        EXPECT_EQ(inst.starts, 1);
        for (int k = 2; k <= 6; ++k) {
            inst.running = false;
            Ticks(1);
            EXPECT_EQ(inst.starts, k);
        }
        EXPECT_EQ(inst.polls, 9);
    }
}

TEST_F(PollerTest, PendingDownloadEndsTheCycleAndLeavesTheInstrument)
{
    inst.running = true;
    poller.TickUnlessDownloading(inst, true);
    EXPECT_EQ(inst.resets, 1);
    EXPECT_EQ(inst.polls, 0);
    poller.TickUnlessDownloading(inst, false);
    EXPECT_EQ(inst.polls, 1);
    EXPECT_EQ(inst.starts, 1);
}

TEST_F(PollerTest, InstrumentWithoutALinkIsLeftAlone)
{
    CInstConnected entry;
    CPolledInstConnected polled(entry);
    EXPECT_FALSE(polled.IsLinkOpen());
    EXPECT_FALSE(polled.IsCycleRunning());
    EXPECT_FALSE(polled.IsBusy());
    const int state = entry.GetConnectionState();
    poller.Tick(polled);
    EXPECT_EQ(entry.GetConnectionState(), state);
}

TEST(PolledInstConnected, EitherBusyBitMakesTheLinkBusy)
{
    CInstConnected entry;
    entry.SetInstComm(std::make_unique<CInstCommTsr>());
    CPolledInstConnected polled(entry);
    for (int bits : {0, BusyFlags::Configuring, BusyFlags::Downloading, BusyFlags::Configuring | BusyFlags::Downloading}) {
        entry.GetInstComm()->m_BusyFlags = bits;
        EXPECT_EQ(polled.IsBusy(), bits != 0) << bits;
    }
}

// ---------------------------------------------------------------------------------------------

using namespace instcomm_test;

class PollerSimTest : public InstCommFixture
{
protected:
    void SetUp() override
    {
        InstCommFixture::SetUp();
        auto own = std::make_unique<CInstCommTsr>();
        own->SetClock(&clock);
        own->SetOperationHost(&host);
        own->SetLinkType(ltComPort);
        own->m_Connection = Record();
        entry.SetInstComm(std::move(own));
        poller.SetClock(&clock);
    }
    void TearDown() override
    {
        Comm().ClosePort();
        InstCommFixture::TearDown();
    }
    CInstCommTsr &Comm() { return *entry.GetInstComm(); }
    int Points() { return Comm().m_Channels.empty() ? 0 : Comm().m_Channels.front().GetNumDatapoints(); }

    // Main-frame ticks until 'done'. While a cycle runs on a live line the clock stands still, so
    // replies, which come in real time, never time out; on a dead line it moves 50 ms a tick.
    bool Drive(const std::function<bool()> &done, bool deadLine)
    {
        return WaitUntil(
            [&] {
                if (deadLine || (!polled.IsCycleRunning() && !Comm().IsIdentifying()))
                    clock.Advance(50);
                poller.Tick(polled);
                return done();
            },
            60000);
    }

    CInstConnected entry;
    CPolledInstConnected polled {entry};
    CInstrumentPoller poller;
};

TEST_F(PollerSimTest, LoggerThatGoesAwayGetsOneReconnection)
{
    ASSERT_TRUE(entry.ConnectInstrument());
    FinishIdentification(Comm());
    EXPECT_EQ(entry.GetConnectionState(), csIdle);
    simClock.Advance(3000);
    ASSERT_TRUE(Drive([&] { return Points() >= 3; }, false));
    EXPECT_EQ(entry.GetConnectionState(), csCommunicating);

    // The adapter is pulled: its node disappears and stays away; the one attempt fails.
    sim.SetFault(QStringLiteral("drop-link"));
    ASSERT_TRUE(Drive([&] { return server->LinkDropped(); }, false));
    MapComPort(kCom, QStringLiteral("/nonexistent/tty-gone"));
    // The close shows first; the connect 100 ms on fails.
    ASSERT_TRUE(Drive([&] { return !poller.IsReconnecting() && entry.GetConnectionState() == csClosed; }, true));
    EXPECT_FALSE(entry.IsPortOpen());

    // The logger is back on a new node: the poller does not look for it.
    sim.SetFault(QString());
    StartServer();
    const uint32_t backAt = clock.GetTickCount();
    ASSERT_TRUE(Drive([&] { return clock.GetTickCount() - backAt > 15000; }, true));
    EXPECT_FALSE(entry.IsPortOpen());
    EXPECT_EQ(entry.GetConnectionState(), csClosed);

    // Connected again by the user, it is polled as before.
    ASSERT_TRUE(entry.ConnectInstrument());
    FinishIdentification(Comm());
    const int before = Points();
    simClock.Advance(3000);
    ASSERT_TRUE(Drive([&] { return Points() >= before + 3; }, false));
    EXPECT_EQ(entry.GetConnectionState(), csCommunicating);
    EXPECT_EQ(Comm().m_LinkLost, 0);
}

} // namespace
