// The poll cycle against the logger simulator, reply by reply: live records with their values
// and times, mode changes, table restarts, waveform captures, the identity check, and replies
// lost or late at every state.

#include "InstCommRig.h"
#include "LiveTableAccount.h"

#include "data/RangeOptionTable.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>

using namespace instcomm_test;

namespace {

class InstCommPoll : public InstCommFixture
{
protected:
    void SetUp() override
    {
        InstCommFixture::SetUp();
        Connect();
    }

    // A capture of two channels of `samples` values: what the simulator serves at its buffer.
    std::vector<uint16_t> ServeWaveform(int samples)
    {
        fixture::WaveformBlock block;
        for (int c = 0; c < 2; ++c) {
            fixture::WaveChannel ch;
            for (int s = 0; s < samples; ++s)
                ch.samples.push_back((c + 1) * 100 + s);
            block.channels.push_back(ch);
        }
        const std::vector<uint16_t> words = Words(block.Build());
        sim.SetWaveform(words);
        return words;
    }

    // The link at rest: every character the master sent reached the simulator, every reply due
    // by the simulator's clock was written, and the master can read all of it.
    bool LinkSettled() const
    {
        const uint64_t visible = comm.CharsReceived() + uint64_t(comm.m_ComDevice.BytesWaiting());
        return server->CharsIn() >= comm.CharsSent() && server->CaughtUp() && visible >= server->CharsOut();
    }
    // One poll, then both clocks 5 ms on. The link comes to rest on each side of the step, so
    // what a request and its reply see of the clocks does not hang on how fast the pty is.
    bool PollAndStepClocks()
    {
        comm.Poll();
        if (!WaitUntil([this] { return LinkSettled(); }))
            return false;
        clock.Advance(5);
        simClock.Advance(5);
        return WaitUntil([this] { return LinkSettled(); });
    }

    void ExpectLiveValues(int records)
    {
        ASSERT_EQ(comm.m_Channels.size(), 2u);
        for (int c = 0; c < 2; ++c) {
            const CChannelInfo &ch = comm.m_Channels[size_t(c)];
            ASSERT_EQ(ch.GetNumDatapoints(), records) << "channel " << c;
            for (int k = 0; k < records; ++k)
                EXPECT_EQ(ch.GetValue(k).Value(), sim.LiveSample(k, c)) << "channel " << c << " point " << k;
        }
    }
};

TEST_F(InstCommPoll, CyclesBringNewRecordsWithTheirValuesAndTimes)
{
    simClock.Advance(3000);
    ASSERT_TRUE(RunCycle());
    ExpectLiveValues(3);
    EXPECT_EQ(comm.m_RegistersPerRecord, 2);
    EXPECT_EQ(comm.m_LiveNewData, 1);
    const CTime first = TableStart();
    for (const CChannelInfo &ch : comm.m_Channels) {
        EXPECT_EQ(ch.GetNumRecords(), 1);
        EXPECT_EQ(ch.GetUnit(), comm.m_Config.GetChannelUnit(ch.GetChannelNumber(), false));
        for (int k = 0; k < 3; ++k) {
            CTime t;
            double f = 0.0;
            ch.GetDatapointTime(t, f, k);
            EXPECT_EQ(t.GetTime(), first.GetTime() + k);
        }
    }
    // The request order of a cycle without waveform: directory, status, set-up, status, header,
    // channel words, records.
    const auto reads = Reads();
    const std::vector<std::pair<int, int>> expected = {
        {0, 43}, {LoggerSim::kStatus, LoggerSim::kStatusLength}, {LoggerSim::kSetup, comm.DirWord(17)},
        {LoggerSim::kStatus, LoggerSim::kStatusLength}, {LoggerSim::kLive1, 9}, {LoggerSim::kLive1 + 9, 2},
        {LoggerSim::kLive1 + 9 + 2, 3 * 2}};
    EXPECT_EQ(reads, expected);

    // The table grew by 3 records: one request of 3 records from the first not yet taken.
    sim.ClearRequests();
    simClock.Advance(3000);
    ASSERT_TRUE(RunCycle());
    ExpectLiveValues(6);
    EXPECT_EQ(Reads().back(), (std::pair<int, int>(LoggerSim::kLive1 + 9 + 2 + 3 * 2, 3 * 2)));
    EXPECT_EQ(comm.m_Channels.front().GetNumRecords(), 1);

    // Nothing new: the cycle ends after the channel words.
    sim.ClearRequests();
    ASSERT_TRUE(RunCycle());
    ExpectLiveValues(6);
    EXPECT_EQ(Reads().back(), (std::pair<int, int>(LoggerSim::kLive1 + 9, 2)));
}

TEST_F(InstCommPoll, ManyRecordsComeInChunksOfWholeRecords)
{
    simClock.Advance(130000);
    ASSERT_TRUE(RunCycle());
    ExpectLiveValues(130);
    std::vector<int> counts;
    for (const auto &r : Reads())
        if (r.first >= LoggerSim::kLive1 + 11)
            counts.push_back(r.second);
    EXPECT_EQ(counts, (std::vector<int> {120, 120, 20}));
}

// A set-up block longer than one reply frame carries (127 registers at most) comes in chunks
// of at most 120 registers and is decoded whole; a shorter one still takes one read.
TEST_F(InstCommPoll, SetUpBlockLongerThanAFrameIsReadInChunks)
{
    const std::vector<uint16_t> block = Words(fixture::MakeSetup(kModel, kSerial, 2, 1).Build());
    const int own = int(block.size());
    struct Case
    {
        int words;
        std::vector<int> chunks;
    };
    const Case cases[] = {{own, {own}}, {120, {120}}, {121, {120, 1}}, {171, {120, 51}}, {256, {120, 120, 16}}};
    int records = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.words);
        std::vector<uint16_t> served = block;
        served.resize(size_t(c.words), 0);
        sim.SetRegisters(LoggerSim::kSetup, served);
        sim.SetDirectoryWord(RM::Dir::SetupLength, uint16_t(c.words));
        sim.ClearRequests();
        comm.m_Config.FunctionTable.Channels.clear();
        simClock.Advance(2000);
        records += 2;
        ASSERT_TRUE(RunCycle());
        std::vector<int> chunks;
        int next = LoggerSim::kSetup;
        for (const auto &[start, count] : Reads()) {
            if (start == next && start < LoggerSim::kSetup + c.words) {
                chunks.push_back(count);
                next = start + count;
            }
        }
        EXPECT_EQ(chunks, c.chunks);
        EXPECT_EQ(comm.m_Config.FunctionTable.Channels.size(), 2u);
        ExpectLiveValues(records);
    }
}

TEST_F(InstCommPoll, ModeChangeTakesEffectOneCycleLater)
{
    simClock.Advance(2000);
    ASSERT_TRUE(RunCycle());
    sim.SetRegister(LoggerSim::kStatus + RM::Status::LiveMode, 2);
    sim.ClearRequests();
    ASSERT_TRUE(RunCycle());
    auto headerOf = [&] {
        for (const auto &r : Reads())
            if (r.second == 9)
                return r.first;
        return -1;
    };
    EXPECT_EQ(headerOf(), LoggerSim::kLive1);
    sim.ClearRequests();
    simClock.Advance(1000);
    ASSERT_TRUE(RunCycle());
    EXPECT_EQ(headerOf(), LoggerSim::kLive2);
    // From record 0 of the other table.
    EXPECT_EQ(Reads().back().first, LoggerSim::kLive2 + 9 + 2);
}

TEST_F(InstCommPoll, NoLiveModeEndsTheCycleAfterTheStatus)
{
    sim.SetRegister(LoggerSim::kStatus + RM::Status::LiveMode, 0);
    simClock.Advance(2000);
    ASSERT_TRUE(RunCycle());
    EXPECT_TRUE(comm.m_Channels.empty());
    for (const auto &r : Reads())
        EXPECT_NE(r.second, 9);
}

// A table the logger starts again goes on in the series' record when its first record falls in
// the slot of the series' next point; before it (a clock set back) or a period and more after it
// (a clock set forward, records lost) it opens a new record that starts at that first record.
TEST_F(InstCommPoll, TableRestartsOpenARecordOnlyWhereTheTimesDoNotFollow)
{
    struct Case
    {
        const char *name;
        int afterLastMs;     // from the time the series' last record appeared
        int clockSeconds;    // the logger's clock moved by this much with the restart
        bool newRecord;
    } cases[] = {
        {"restart within the period", 500, 0, false},
        {"restart at the period's start", 0, 0, false},
        {"restart a period later: a record lost", 1000, 0, true},
        {"restart 20 s later", 20000, 0, true},
        {"clock set forward an hour", 300, 3600, true},
        {"clock set forward a second", 300, 1, true},
        {"clock set back an hour", 300, -3600, true},
        {"clock set back a second", 300, -1, true},
    };
    simClock.Advance(3000);
    ASSERT_TRUE(RunCycle());
    ExpectLiveValues(3);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const CChannelInfo &first = comm.m_Channels.front();
        const int recordsBefore = first.GetNumRecords();
        const int pointsBefore = first.GetNumPointsInRecord(recordsBefore - 1);
        CTime last;
        double lastFraction = 0.0;
        first.GetDatapointTime(last, lastFraction, first.GetNumDatapoints() - 1);
        simClock.Advance(uint32_t(c.afterLastMs));
        if (c.clockSeconds)
            sim.SetClockSeconds(uint32_t(int64_t(sim.ClockSeconds()) + c.clockSeconds));
        sim.RestartLiveTable();
        const CTime restart = TableStart();
        simClock.Advance(3000);
        ASSERT_TRUE(RunCycle());
        for (const CChannelInfo &ch : comm.m_Channels) {
            SCOPED_TRACE(ch.GetChannelNumber());
            const int r = ch.GetNumRecords() - 1;
            ASSERT_EQ(r + 1, recordsBefore + (c.newRecord ? 1 : 0));
            const int from = c.newRecord ? 0 : pointsBefore;
            ASSERT_EQ(ch.GetNumPointsInRecord(r), from + 3);
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(ch.GetValueInRecord(from + k, r), sim.LiveSample(k, ch.GetChannelNumber())) << k;
            CTime t;
            double f = 0.0;
            ch.GetStartTimeOfRecord(t, f, r);
            if (c.newRecord) {
                EXPECT_EQ(t.GetTime(), restart.GetTime());
            }
            // Within a record time goes on a period a point: the new table's first record is
            // the one after the series' last.
            EXPECT_EQ(t.GetTime() + from, c.newRecord ? restart.GetTime() : last.GetTime() + 1);
            EXPECT_EQ(restart.GetTime(), c.newRecord ? restart.GetTime() : last.GetTime() + 1);
        }
    }
}

// A logger that starts its table again every 20 records, polled every second for 100 s: one
// record of 100 points, the values of each table in turn, one second apart.
TEST_F(InstCommPoll, ATableStartingAgainEvery20RecordsGivesOneRecord)
{
    sim.SetLiveCapacity(20);
    const CTime start = TableStart();
    for (int s = 0; s < 100; ++s) {
        simClock.Advance(1000);
        ASSERT_TRUE(RunCycle()) << s;
    }
    for (const CChannelInfo &ch : comm.m_Channels) {
        SCOPED_TRACE(ch.GetChannelNumber());
        ASSERT_EQ(ch.GetNumRecords(), 1);
        ASSERT_EQ(ch.GetNumDatapoints(), 100);
        for (int k = 0; k < 100; ++k) {
            EXPECT_EQ(ch.GetValue(k).Value(), sim.LiveSample(k % 20, ch.GetChannelNumber())) << k;
            CTime t;
            double f = 0.0;
            ch.GetDatapointTime(t, f, k);
            EXPECT_EQ(t.GetTime(), start.GetTime() + k) << k;
        }
    }
}

// A full live table starts again by itself: the values keep coming, in a new record that begins
// where the new table does.
TEST_F(InstCommPoll, AFullLiveTableThatStartsAgainKeepsTheValuesComing)
{
    simClock.Advance((LoggerSim::kLiveCapacity - 1) * 1000);
    ASSERT_TRUE(RunCycle());
    ExpectLiveValues(LoggerSim::kLiveCapacity - 1);
    simClock.Advance(1000 + 3000);
    const CTime restart = TableStart();
    ASSERT_TRUE(RunCycle());
    for (const CChannelInfo &ch : comm.m_Channels) {
        SCOPED_TRACE(ch.GetChannelNumber());
        ASSERT_EQ(ch.GetNumRecords(), 2);
        EXPECT_EQ(ch.GetNumPointsInRecord(1), 3);
        EXPECT_EQ(ch.GetValueInRecord(2, 1), sim.LiveSample(2, ch.GetChannelNumber()));
        CTime t;
        double f = 0.0;
        ch.GetStartTimeOfRecord(t, f, 1);
        EXPECT_EQ(t.GetTime(), restart.GetTime());
    }
}

TEST_F(InstCommPoll, ChannelCountMismatchSetsThePollFlagAndLaterRebuilds)
{
    sim.SetLiveChannels({16, 16, 16});
    simClock.Advance(2000);
    ASSERT_TRUE(RunCycle());
    EXPECT_EQ(comm.m_Config.PollFlag, 1);
    EXPECT_TRUE(comm.m_Channels.empty());
    // The logger gets a third channel row: the next cycle builds three channels from record 0.
    SetSetupBlock(fixture::MakeSetup(kModel, kSerial, 3, 1));
    ASSERT_TRUE(RunCycle());
    ASSERT_EQ(comm.m_Channels.size(), 3u);
    EXPECT_EQ(comm.m_Channels[2].GetNumDatapoints(), 2);
    EXPECT_EQ(comm.m_Channels[2].GetValue(1).Value(), sim.LiveSample(1, 2));
}

TEST_F(InstCommPoll, WaveformCaptureIsReadInChunksAndDecoded)
{
    const std::vector<uint16_t> served = ServeWaveform(64); // 14 + 16 + 256 bytes: 143 registers
    ASSERT_EQ(served.size(), 143u);
    simClock.Advance(2000);
    comm.StartPollCycle();
    ASSERT_TRUE(FinishCycle([&] {
        // The simulator has the capture ready 100 ms of its clock after the trigger.
        if (comm.m_PollState == PollState::CaptureWait)
            simClock.Advance(50);
        return false;
    }));
    EXPECT_EQ(sim.CommandWrites(RM::Command::StartCapture), 1);
    EXPECT_EQ(comm.m_WaveformFill, 286);
    const std::vector<uint8_t> buffer(comm.m_WaveformBuffer.begin(), comm.m_WaveformBuffer.begin() + 286);
    EXPECT_EQ(Words(buffer), served);
    EXPECT_EQ(comm.m_WaveformNewData, 1);
    EXPECT_EQ(comm.m_Waveform.GetChannelCount(), 2);
    EXPECT_EQ(comm.m_Waveform.GetSamplesPerChannel(), 64);
    // The raw counts of both channels as the simulator served them, channel after channel.
    std::vector<int> expectedSamples;
    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < 64; ++s)
            expectedSamples.push_back((c + 1) * 100 + s);
    EXPECT_EQ(comm.m_Waveform.m_samples, expectedSamples);
    std::vector<int> chunks;
    for (const auto &r : Reads())
        if (r.first >= LoggerSim::kWaveform && r.first < LoggerSim::kLive1)
            chunks.push_back(r.second);
    EXPECT_EQ(chunks, (std::vector<int> {80, 63}));
    ExpectLiveValues(2);
}

TEST_F(InstCommPoll, WaveformLongerThanTheBufferIsCutToIt)
{
    ServeWaveform(64);
    sim.SetDirectoryWord(RM::Dir::WaveformLength, 600);
    ASSERT_TRUE(RunCycle([&] {
        if (comm.m_PollState == PollState::CaptureWait)
            simClock.Advance(50);
        return false;
    }));
    int total = 0;
    for (const auto &r : Reads())
        if (r.first >= LoggerSim::kWaveform && r.first < LoggerSim::kLive1)
            total += r.second;
    EXPECT_EQ(total, 512);
    EXPECT_EQ(comm.m_WaveformFill, CInstCommBase::kWaveformBufferSize);
}

TEST_F(InstCommPoll, CaptureNotReadyWithinASecondIsSkipped)
{
    ServeWaveform(16);
    simClock.Advance(2000);
    comm.StartPollCycle();
    bool movedOn = false;
    ASSERT_TRUE(FinishCycle([&] {
        // The simulator's clock stands still: the capture never gets ready.
        if (comm.m_PollState == PollState::CaptureWait && !movedOn) {
            clock.Advance(1001);
            movedOn = true;
        }
        return false;
    }));
    EXPECT_EQ(comm.m_WaveformNewData, 0);
    EXPECT_EQ(comm.m_WaveformFill, 0);
    ExpectLiveValues(2);
}

TEST_F(InstCommPoll, ChangedLoggerIsReportedOnceAndNeverTakenOver)
{
    simClock.Advance(2000);
    ASSERT_TRUE(RunCycle());
    const std::vector<uint16_t> known = comm.m_Config.IdentityRegs;
    sim.SetDirectoryWord(RM::Dir::SerialLow, 0x5555);
    int sentInside = -1;
    messages.onShow = [&](const MessageBoxRequest &) {
        // Under the box the frame's timer still polls: the cycle is over and sends nothing more.
        EXPECT_EQ(comm.m_PollState, PollState::Idle);
        const int before = sim.RequestCount();
        clock.Advance(kTimeoutStep);
        comm.Poll();
        comm.PollStep();
        sentInside = sim.RequestCount() - before;
        return 0;
    };
    for (int cycle = 0; cycle < 3; ++cycle) {
        ASSERT_TRUE(RunCycle());
        EXPECT_EQ(comm.m_Config.IdentityRegs, known);
        EXPECT_EQ(comm.m_Config.SerialNumber, kSerial);
    }
    EXPECT_EQ(messages.Texts(), QStringList {QStringLiteral("Instrument has changed")});
    EXPECT_EQ(sentInside, 0);
    EXPECT_EQ(messages.Shown().front().caption, QString());
    // The known logger is back: the cycle goes on as before.
    sim.SetDirectoryWord(RM::Dir::SerialLow, uint16_t(kSerial & 0xFFFF));
    simClock.Advance(1000);
    ASSERT_TRUE(RunCycle());
    ExpectLiveValues(3);
    EXPECT_EQ(comm.m_IdentityChanged, 0);
}

TEST_F(InstCommPoll, InvalidTableFormatClosesThePortAndShowsOneBox)
{
    sim.SetDirectoryWord(RM::Dir::TableFormat, 3);
    int polledInside = 0;
    messages.onShow = [&](const MessageBoxRequest &) {
        // The frame's timer keeps running under the box: it must find the cycle ended.
        EXPECT_EQ(comm.m_PollState, PollState::Idle);
        comm.Poll();
        ++polledInside;
        return 0;
    };
    comm.StartPollCycle();
    ASSERT_TRUE(WaitReply());
    comm.PollStep();
    EXPECT_EQ(polledInside, 1);
    EXPECT_EQ(messages.Texts(), QStringList {QStringLiteral("Invalid table format")});
    EXPECT_FALSE(comm.IsOpen());
    EXPECT_EQ(comm.m_PollState, PollState::Idle);
}

// The pulse after the last resend holds up no step: RTS goes high in the step that gives up, and
// a later poll at or after 250 ms on the clock brings it low; nothing sleeps meanwhile.
TEST_F(InstCommPoll, FiveResendsThenTheRtsPulseEndTheCycleWithoutWaiting)
{
    const QString setRts = QStringLiteral("<<<<<<<<<<<<SETRTS>>>>>>>>>>>>>\n");
    const QString clrRts = QStringLiteral("<<<<<<<<<<<<CLRRTS>>>>>>>>>>>>>\n");
    silent = true;
    sim.SetFault(QStringLiteral("no-reply"), -1);
    comm.StartPollCycle();
    for (int i = 0; i < 20 && comm.m_PollState != PollState::Idle; ++i) {
        clock.Advance(kTimeoutStep);
        const uint32_t before = clock.GetTickCount();
        comm.Poll();
        EXPECT_EQ(clock.GetTickCount(), before);
    }
    EXPECT_EQ(comm.m_PollState, PollState::Idle);
    EXPECT_EQ(comm.m_ResendCount, 5);
    ASSERT_TRUE(WaitRequests(6));
    EXPECT_EQ(sim.RequestCount(), 6);
    EXPECT_EQ(comm.LineLog().back(), setRts); // high now, low later
    const int lineCount = int(comm.LineLog().size());
    for (uint32_t step : {100u, 149u}) {
        clock.Advance(step);
        comm.Poll();
    }
    EXPECT_EQ(int(comm.LineLog().size()), lineCount); // 249 ms: still high
    clock.Advance(1);
    comm.Poll();
    EXPECT_EQ(comm.LineLog().mid(lineCount - 1), (QStringList {setRts, clrRts}));
    comm.Poll();
    EXPECT_EQ(int(comm.LineLog().size()), lineCount + 1); // once
    EXPECT_EQ(sim.RequestCount(), 6);
    // The next cycle starts from the directory and works.
    sim.SetFault(QString());
    silent = false;
    simClock.Advance(2000);
    ASSERT_TRUE(RunCycle());
    ExpectLiveValues(2);
    EXPECT_EQ(comm.m_ResendCount, 0);
}

// Every state of a cycle with a waveform, once with its reply lost and once with it late.
class InstCommPollFaults : public InstCommPoll, public ::testing::WithParamInterface<std::tuple<int, bool>>
{
};

TEST_P(InstCommPollFaults, ReplyLostOrLateAtAStateCostsOneResendAndNothingElse)
{
    const auto [state, late] = GetParam();
    ServeWaveform(64);
    simClock.Advance(2000);
    bool injected = false;
    bool waveformReady = false;
    int seenResends = 0;
    // Late: the time-out passes right after the request went out, so it is sent again; the first
    // reply then arrives and is taken, the second one (to the resend) must not be.
    auto timeOutNow = [&] {
        clock.Advance(kTimeoutStep);
        comm.PollStep();
        seenResends = comm.m_ResendCount;
    };
    auto lateHere = [&] {
        if (late && !injected && comm.m_PollState == state) {
            injected = true;
            timeOutNow();
        }
    };
    comm.StartPollCycle();
    lateHere();
    ASSERT_TRUE(FinishCycle([&] {
        if (comm.m_PollState == PollState::CaptureWait && !waveformReady) {
            simClock.Advance(150);
            waveformReady = true;
        }
        if (!late && !injected && comm.m_PollState == state) {
            // Lost: the reply is dropped on the floor and the time-out resends.
            injected = true;
            comm.m_FrameParsed = comm.m_ReplyValid = false;
            timeOutNow();
            return true;
        }
        comm.PollStep();
        lateHere();
        return true;
    }));
    EXPECT_TRUE(injected);
    EXPECT_EQ(seenResends, 1);
    EXPECT_EQ(comm.m_ResendCount, 0);
    ExpectLiveValues(2);
    EXPECT_EQ(comm.m_WaveformNewData, 1);
    EXPECT_EQ(comm.m_WaveformFill, 286);
}

INSTANTIATE_TEST_SUITE_P(States, InstCommPollFaults,
                         ::testing::Combine(::testing::Values(PollState::Directory, PollState::FirstStatus,
                                                              PollState::Setup, PollState::CaptureTriggered,
                                                              PollState::CaptureWait, PollState::CaptureRead,
                                                              PollState::Status, PollState::TableHeader,
                                                              PollState::ChannelWords, PollState::Records),
                                            ::testing::Bool()));

TEST_F(InstCommPoll, ClearedChannelsGetAFreshRecordFromTheNextCycle)
{
    simClock.Advance(2000);
    ASSERT_TRUE(RunCycle());
    EXPECT_EQ(comm.ClearChannelData(), 2);
    simClock.Advance(1000);
    ASSERT_TRUE(RunCycle());
    ExpectLiveValues(3);
}

TEST_F(InstCommPoll, DisplaySidesFollowTheUnits)
{
    comm.m_Channels.clear();
    comm.m_Channels.emplace_back(0, 0, 1.0, 1.0, QStringLiteral("V"), 0, 0);
    EXPECT_EQ(comm.ChooseDisplaySide(QStringLiteral("V")), 0);
    comm.m_Channels.emplace_back(1, 0, 1.0, 1.0, QStringLiteral("A"), 0, 0);
    EXPECT_EQ(comm.ChooseDisplaySide(QStringLiteral("A")), 1); // one on side 0, none on side 1
    comm.m_Channels.back().SetSide(1);
    comm.m_Channels.emplace_back(2, 0, 1.0, 1.0, QStringLiteral("A"), 0, 0);
    EXPECT_EQ(comm.ChooseDisplaySide(QStringLiteral("A")), 1); // same unit as channel 1
    comm.m_Channels.back().SetSide(1);
    comm.m_Channels.emplace_back(3, 0, 1.0, 1.0, QStringLiteral("%"), 0, 0);
    EXPECT_EQ(comm.ChooseDisplaySide(QStringLiteral("%")), 0); // 1 on side 0, 2 on side 1
}

} // namespace

namespace {

// Loggers of other models: the directory and set-up block are changed before the link is made.
class InstCommModels : public InstCommFixture
{
protected:
    void UseModel(int model, const std::vector<std::pair<int, int>> &rows, const QList<int> &bits,
                  uint32_t periodMs = 1000)
    {
        fixture::SetupBlock setup = fixture::MakeSetup(unsigned(model), kSerial, int(rows.size()), 1);
        for (size_t r = 0; r < rows.size(); ++r) {
            setup.entries[r].first = 0x80u | unsigned(rows[r].first);
            setup.entries[r].index = unsigned(rows[r].second);
        }
        SetSetupBlock(setup);
        sim.SetDirectoryWord(RM::Dir::ModelId, uint16_t(model));
        sim.SetLiveChannels(bits, periodMs);
        Connect();
    }
};

TEST_F(InstCommModels, TwoChannelsOf24BitsTakeThreeRegistersAndChunksOf40Records)
{
    // The first model with two 24-bit definition rows.
    int model = -1;
    std::vector<std::pair<int, int>> rows;
    for (int i = 0; i < kChannelDefCount && rows.size() < 2; ++i) {
        const ChannelDefType &d = ChannelDefTable[size_t(i)];
        if (d.sampleBits != 24 || (model >= 0 && d.modelId != model))
            continue;
        model = d.modelId;
        if (rows.empty() || rows.front() != std::pair(d.functionCode, d.functionIndex))
            rows.emplace_back(d.functionCode, d.functionIndex);
    }
    ASSERT_EQ(rows.size(), 2u);
    UseModel(model, rows, {24, 24});
    simClock.Advance(45000);
    ASSERT_TRUE(RunCycle());
    EXPECT_EQ(comm.m_RegistersPerRecord, 3);
    std::vector<int> counts;
    for (const auto &r : Reads())
        if (r.first >= LoggerSim::kLive1 + 11)
            counts.push_back(r.second);
    EXPECT_EQ(counts, (std::vector<int> {120, 15}));
    ASSERT_EQ(comm.m_Channels.size(), 2u);
    for (int c = 0; c < 2; ++c) {
        const CChannelInfo &ch = comm.m_Channels[size_t(c)];
        ASSERT_EQ(ch.GetNumDatapoints(), 45);
        // The series keeps values inside its record's limits (either may be the larger).
        int upper = 0, lower = 0;
        ch.GetLimits(upper, lower, 0);
        for (int k : {0, 39, 40, 44}) {
            const int v = comm.m_Config.SampleToValue(0.0, c, sim.LiveSample(k, c));
            EXPECT_EQ(ch.GetValue(k).Value(), std::clamp(v, std::min(upper, lower), std::max(upper, lower))) << k;
        }
    }
}

std::vector<std::pair<int, int>> VoltAmpRows()
{
    std::vector<std::pair<int, int>> rows;
    for (int i = 0; i < kChannelDefCount && rows.size() < 2; ++i)
        if (ChannelDefTable[size_t(i)].modelId == CInstConfig::kModelVoltAmp)
            rows.emplace_back(ChannelDefTable[size_t(i)].functionCode, ChannelDefTable[size_t(i)].functionIndex);
    return rows;
}

TEST_F(InstCommModels, ProductChannelOfTheVoltAmpereModelFollowsItsInputs)
{
    const std::vector<std::pair<int, int>> rows = VoltAmpRows();
    ASSERT_EQ(rows.size(), 2u);
    UseModel(CInstConfig::kModelVoltAmp, rows, {16, 16});
    simClock.Advance(3000);
    ASSERT_TRUE(RunCycle());
    ASSERT_EQ(comm.m_Channels.size(), 3u);
    const CChannelInfo &a = comm.m_Channels[0];
    const CChannelInfo &b = comm.m_Channels[1];
    const CChannelInfo &d = comm.m_Channels[2];
    EXPECT_EQ(d.GetChannelNumber(), 2);
    EXPECT_EQ(d.GetDisplaySide(), 0);
    EXPECT_DOUBLE_EQ(d.GetSampleStep(), 1.0);
    DerivedQuantityType row {};
    ASSERT_LT(FindDerivedQuantity(0, CInstConfig::kModelVoltAmp, row), kDerivedQuantityCount);
    EXPECT_EQ(d.GetUnit(), QString::fromUtf16(row.unit));
    ASSERT_EQ(d.GetNumDatapoints(), 3);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(d.GetValue(k).Value(), a.GetValue(k).Value() * b.GetValue(k).Value()) << k;

    // A restart of the table: the product gets its new record with channel 0's start.
    simClock.Advance(30000);
    sim.RestartLiveTable();
    simClock.Advance(2000);
    ASSERT_TRUE(RunCycle());
    ASSERT_EQ(d.GetNumRecords(), 2);
    EXPECT_EQ(d.GetNumPointsInRecord(1), 2);
    CTime ta, td;
    double fa = 0, fd = 0;
    a.GetStartTimeOfRecord(ta, fa, 1);
    d.GetStartTimeOfRecord(td, fd, 1);
    EXPECT_EQ(ta.GetTime(), td.GetTime());
    EXPECT_EQ(d.GetValueInRecord(1, 1), a.GetValueInRecord(1, 1) * b.GetValueInRecord(1, 1));
}

// The axis sides of the volt-ampere model's live channels: the inputs by their units, the
// product always on the first side, beside whichever input comes first (the current, on the
// demo's logger).
class InstCommVoltAmpSides : public InstCommModels, public ::testing::WithParamInterface<bool>
{
};

TEST_P(InstCommVoltAmpSides, ProductChannelGoesOnTheFirstSideBesideTheFirstInput)
{
    std::vector<std::pair<int, int>> rows = VoltAmpRows();
    ASSERT_EQ(rows.size(), 2u);
    const bool currentFirst = GetParam();
    if (currentFirst)
        std::swap(rows[0], rows[1]);
    UseModel(CInstConfig::kModelVoltAmp, rows, {16, 16});
    simClock.Advance(3000);
    ASSERT_TRUE(RunCycle());
    ASSERT_EQ(comm.m_Channels.size(), 3u);
    EXPECT_EQ(comm.m_Channels[0].GetUnit(), currentFirst ? QStringLiteral("Arms") : QStringLiteral("Vrms"));
    EXPECT_EQ(comm.m_Channels[1].GetUnit(), currentFirst ? QStringLiteral("Vrms") : QStringLiteral("Arms"));
    EXPECT_EQ(comm.m_Channels[0].GetDisplaySide(), 0);
    EXPECT_EQ(comm.m_Channels[1].GetDisplaySide(), 1);
    EXPECT_EQ(comm.m_Channels[2].GetUnit(), QStringLiteral("VA"));
    EXPECT_EQ(comm.m_Channels[2].GetDisplaySide(), 0);
}

INSTANTIATE_TEST_SUITE_P(Orders, InstCommVoltAmpSides, ::testing::Bool());

TEST_F(InstCommModels, ProductChannelKeepsTheTablesPeriod)
{
    // A table kept every 2 s: the product's points fall on its inputs' times.
    const std::vector<std::pair<int, int>> rows = VoltAmpRows();
    ASSERT_EQ(rows.size(), 2u);
    UseModel(CInstConfig::kModelVoltAmp, rows, {16, 16}, 2000);
    simClock.Advance(8000);
    ASSERT_TRUE(RunCycle());
    ASSERT_EQ(comm.m_Channels.size(), 3u);
    const CChannelInfo &a = comm.m_Channels[0];
    const CChannelInfo &d = comm.m_Channels[2];
    EXPECT_DOUBLE_EQ(a.GetSampleStep(), 2.0);
    EXPECT_DOUBLE_EQ(d.GetSampleStep(), a.GetSampleStep());
    ASSERT_EQ(d.GetNumDatapoints(), a.GetNumDatapoints());
    ASSERT_GE(d.GetNumDatapoints(), 2);
    const int last = d.GetNumDatapoints() - 1;
    CTime ta, td;
    double fa = 0, fd = 0;
    a.GetDatapointTime(ta, fa, last);
    d.GetDatapointTime(td, fd, last);
    EXPECT_EQ(ta.GetTime(), td.GetTime());
    EXPECT_DOUBLE_EQ(fa, fd);
}

} // namespace

namespace {

TEST_F(InstCommPoll, LateReplyToAChunkIsNotTakenForTheNextChunkOfTheSameSize)
{
    simClock.Advance(130000);
    comm.StartPollCycle();
    bool resent = false;
    ASSERT_TRUE(FinishCycle([&] {
        comm.PollStep();
        if (!resent && comm.m_PollState == PollState::Records) {
            // The first chunk's request times out at once: resent, and both replies come.
            resent = true;
            clock.Advance(kTimeoutStep);
            comm.PollStep();
            EXPECT_EQ(comm.m_ResendCount, 1);
        }
        return true;
    }));
    EXPECT_TRUE(resent);
    ExpectLiveValues(130);
}

} // namespace

namespace {

TEST_F(InstCommPoll, AnotherLoggerIsTakenOnlyThroughAReconnection)
{
    simClock.Advance(2000);
    ASSERT_TRUE(RunCycle());
    sim.SetDirectoryWord(RM::Dir::SerialLow, 0x5555);
    ASSERT_TRUE(RunCycle());
    EXPECT_EQ(messages.Count(), 1);
    // The connect operation reads the directory (and the configuration) of the logger now there.
    host.onRun = [this](CInstCommBase &, const OperationRequest &q) {
        return q.Operation == InstOperation::Connect && !Identify().isEmpty() ? IDOK : IDCANCEL;
    };
    ASSERT_EQ(comm.Reconnect(), IDOK);
    EXPECT_EQ(comm.m_Config.SerialNumber, RM::Join32(uint16_t(kSerial >> 16), 0x5555));
    simClock.Advance(1000);
    ASSERT_TRUE(RunCycle());
    EXPECT_EQ(messages.Count(), 1);
    EXPECT_EQ(comm.m_Channels.front().GetNumDatapoints(), 3);
}

} // namespace

namespace {

TEST_F(InstCommPoll, EveryNthRequestLostCostsOneResendEach)
{
    rescueMs = 300; // a reply not in by then was dropped: the time-out resends it
    lineTime = true;
    int records = 0;
    const qsizetype pulses = comm.LineLog().filter(QStringLiteral("SETRTS")).size(); // the identification's
    for (int n : {3, 5, 7, 10, 25}) {
        SCOPED_TRACE(n);
        sim.SetFault(QString());
        sim.ClearRequests();
        ASSERT_TRUE(sim.SetFault(QStringLiteral("drop-every"), n));
        for (int cycle = 0; cycle < 4; ++cycle) {
            simClock.Advance(2000);
            records += 2;
            ASSERT_TRUE(RunCycle()) << "cycle " << cycle;
            EXPECT_EQ(comm.m_PollState, PollState::Idle);
        }
        ExpectLiveValues(records);
        ExpectOneResendPerLoss(sim.Requests());
        EXPECT_EQ(comm.LineLog().filter(QStringLiteral("SETRTS")).size(), pulses) << "no cycle gave up";
    }
}

// Replies in small pieces with pauses, as over the radio, with both clocks running in real time.
TEST_F(InstCommPoll, SlowPiecesCompleteEveryCycleWithoutAResend)
{
    CRealTickClock realClock;
    CRealTickClock realSimClock;
    realClock.SetOffset(clock.GetTickCount());
    realSimClock.SetOffset(simClock.GetTickCount());
    sim.SetClock(&realSimClock);
    comm.SetClock(&realClock);
    comm.ResetLinkLost();
    ServeWaveform(64); // an 80-register chunk takes about 400 ms in pieces
    ASSERT_TRUE(sim.SetFault(QStringLiteral("trickle"), 7));
    sim.ClearRequests();
    const qsizetype pulses = comm.LineLog().filter(QStringLiteral("SETRTS")).size();
    int completed = 0;
    for (int cycle = 0; cycle < 3; ++cycle) {
        comm.StartPollCycle();
        QElapsedTimer t;
        t.start();
        while (comm.m_PollState != PollState::Idle && t.elapsed() < 20000) {
            comm.Poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (comm.m_PollState == PollState::Idle)
            ++completed;
    }
    EXPECT_EQ(completed, 3);
    int captures = 0;
    for (const auto &r : Reads())
        captures += r.first == LoggerSim::kWaveform;
    EXPECT_EQ(captures, 3) << "every cycle read its capture";
    EXPECT_EQ(comm.LineLog().filter(QStringLiteral("SETRTS")).size(), pulses) << "no cycle gave up";
    const QList<LoggerSim::Request> log = sim.Requests();
    for (int i = 0; i + 1 < log.size(); ++i) {
        const bool statusWait = log[i].bytes.size() >= 6 && uint8_t(log[i].bytes[5]) == 1; // the capture poll
        if (!statusWait) {
            EXPECT_NE(log[i + 1].bytes, log[i].bytes) << "request " << i << " sent again";
        }
    }
    ASSERT_FALSE(comm.m_Channels.empty());
    const CChannelInfo &ch = comm.m_Channels.front();
    ASSERT_GT(ch.GetNumDatapoints(), 0);
    for (int k = 0; k < ch.GetNumDatapoints(); ++k)
        EXPECT_EQ(ch.GetValue(k).Value(), sim.LiveSample(k, 0)) << k;
    sim.SetClock(&simClock);
}

} // namespace

namespace {

// A logger that answers every request later than the cycle's time-out, so each one is sent
// twice and answered twice: every value and every waveform sample must still be the logger's,
// cycle after cycle, in the same number of requests as on a quick link.
TEST_F(InstCommPoll, LoggerAnsweringPastTheTimeOutGivesExactValuesEveryCycle)
{
    const std::vector<uint16_t> served = ServeWaveform(128); // four chunks, three of 80 registers
    std::vector<int> expectedSamples;
    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < 128; ++s)
            expectedSamples.push_back((c + 1) * 100 + s);
    const qsizetype pulses = comm.LineLog().filter(QStringLiteral("SETRTS")).size();
    for (int delay : {300, 400}) {
        SCOPED_TRACE(delay);
        ASSERT_TRUE(sim.SetFault(QStringLiteral("delay"), delay));
        for (int cycle = 0; cycle < 3; ++cycle) {
            SCOPED_TRACE(cycle);
            sim.ClearRequests();
            comm.m_WaveformNewData = 0;
            comm.m_Waveform.m_samples.clear();
            const int before = comm.m_Channels.empty() ? 0 : comm.m_Channels.front().GetNumDatapoints();
            simClock.Advance(2000);
            comm.StartPollCycle();
            for (int step = 0; step < 20000 && comm.m_PollState != PollState::Idle; ++step)
                ASSERT_TRUE(PollAndStepClocks());
            ASSERT_EQ(comm.m_PollState, PollState::Idle);
            ASSERT_EQ(comm.m_WaveformNewData, 1);
            EXPECT_EQ(comm.m_Waveform.m_samples, expectedSamples);
            EXPECT_EQ(Words(std::vector<uint8_t>(comm.m_WaveformBuffer.begin(),
                                                 comm.m_WaveformBuffer.begin() + comm.m_WaveformFill)),
                      served);
            ASSERT_EQ(comm.m_Channels.size(), 2u);
            EXPECT_GT(comm.m_Channels.front().GetNumDatapoints(), before);
            for (int c = 0; c < 2; ++c) {
                const CChannelInfo &ch = comm.m_Channels[size_t(c)];
                for (int k = 0; k < ch.GetNumDatapoints(); ++k)
                    EXPECT_EQ(ch.GetValue(k).Value(), sim.LiveSample(k, c)) << "channel " << c << " point " << k;
            }
            // Each request went out twice (its answer is late) and no further, but for the capture
            // poll, which asks again at once while the capture is not ready. A request whose
            // answer looks like the one before went out only once that one's second answer was in.
            struct Run
            {
                QByteArray bytes;
                uint32_t first, last;
                int copies;
            };
            std::vector<Run> runs;
            for (const LoggerSim::Request &q : sim.Requests()) {
                if (!runs.empty() && runs.back().bytes == q.bytes) {
                    runs.back().last = q.tick;
                    ++runs.back().copies;
                } else {
                    runs.push_back({q.bytes, q.tick, q.tick, 1});
                }
            }
            for (size_t i = 0; i < runs.size(); ++i) {
                const QByteArray &q = runs[i].bytes;
                const bool capturePoll = uint8_t(q[1]) == 3 && uint8_t(q[5]) == 1;
                if (capturePoll) {
                    EXPECT_GE(runs[i].copies, 2) << "request " << i;
                } else {
                    EXPECT_EQ(runs[i].copies, 2) << "request " << i;
                }
                if (i > 0 && uint8_t(q[1]) == 3 && q.mid(4, 2) == runs[i - 1].bytes.mid(4, 2) &&
                    runs[i - 1].bytes[1] == q[1]) {
                    EXPECT_GE(runs[i].first - runs[i - 1].last, uint32_t(delay)) << "request " << i;
                }
            }
        }
    }
    EXPECT_EQ(comm.LineLog().filter(QStringLiteral("SETRTS")).size(), pulses) << "no cycle gave up";
}

} // namespace

namespace {

// Live polling against a logger whose answers come after a random extra delay (in order, as a
// logger's do), with lost and damaged replies on top: a cycle may end without its data, but
// every live value and every waveform sample taken must be what the simulator served.
class InstCommPollRandom : public InstCommPoll
{
protected:
    struct Tally
    {
        int complete = 0;
        int wrong = 0;
        int cycles = 0;
    };
    Tally RunCycles(int cycles, const std::vector<int> &expectedSamples, const std::vector<uint16_t> &served)
    {
        // A fresh table and series: record k of the series is the table's record k (the cycles
        // stay well within the table's 200 records, so it never starts again by itself).
        sim.RestartLiveTable();
        comm.m_Channels.clear();
        Tally t;
        for (int cycle = 0; cycle < cycles; ++cycle) {
            ++t.cycles;
            comm.m_WaveformNewData = 0;
            comm.m_LiveNewData = 0;
            comm.m_Waveform.m_samples.clear();
            simClock.Advance(2000);
            comm.StartPollCycle();
            for (int step = 0; step < 2000 && comm.m_PollState != PollState::Idle; ++step)
                if (!PollAndStepClocks())
                    break;
            if (comm.m_PollState != PollState::Idle)
                comm.ResetPollState();
            bool wrong = false;
            if (comm.m_WaveformNewData) {
                const bool samplesWrong = comm.m_Waveform.m_samples != expectedSamples;
                const bool bufferWrong = Words(std::vector<uint8_t>(comm.m_WaveformBuffer.begin(),
                                                    comm.m_WaveformBuffer.begin() + comm.m_WaveformFill)) != served;
                if (samplesWrong || bufferWrong)
                    std::printf("cycle %d: waveform wrong (samples %d, buffer %d)\n", cycle, samplesWrong, bufferWrong);
                wrong |= samplesWrong || bufferWrong;
            }
            for (size_t c = 0; c < comm.m_Channels.size() && c < 2; ++c) {
                const CChannelInfo &ch = comm.m_Channels[c];
                for (int k = 0; k < ch.GetNumDatapoints(); ++k)
                    if (ch.GetValue(k).Value() != sim.LiveSample(k, int(c))) {
                        std::printf("cycle %d: channel %zu point %d of %d: %d, served %d\n", cycle, c, k,
                                    ch.GetNumDatapoints(), int(ch.GetValue(k).Value()), int(sim.LiveSample(k, int(c))));
                        wrong = true;
                        break;
                    }
            }
            t.wrong += wrong;
            t.complete += comm.m_WaveformNewData && comm.m_LiveNewData && !wrong;
        }
        return t;
    }
    std::vector<int> ExpectedSamples(int samples)
    {
        std::vector<int> out;
        for (int c = 0; c < 2; ++c)
            for (int s = 0; s < samples; ++s)
                out.push_back((c + 1) * 100 + s);
        return out;
    }
};

TEST_F(InstCommPollRandom, RandomReplyTimesNeverGiveAWrongValueOrSample)
{
    const std::vector<uint16_t> served = ServeWaveform(128); // 286 registers: chunks of 80
    const std::vector<int> samples = ExpectedSamples(128);
    struct Case
    {
        int jitter;
        int cycles;
        int completeAtLeast;
    };
    for (const Case &c : {Case {500, 12, 1}, Case {1000, 8, 0}}) {
        SCOPED_TRACE(c.jitter);
        sim.SetFault(QString());
        ASSERT_TRUE(sim.SetFault(QStringLiteral("jitter"), c.jitter));
        ASSERT_TRUE(sim.SetFault(QStringLiteral("jitter-seed"), 7 + c.jitter));
        const Tally t = RunCycles(c.cycles, samples, served);
        std::printf("jitter %d: %d of %d cycles complete, %d wrong\n", c.jitter, t.complete, t.cycles, t.wrong);
        EXPECT_EQ(t.wrong, 0) << t.complete << " of " << t.cycles << " complete";
        EXPECT_GE(t.complete, c.completeAtLeast);
    }
}

TEST_F(InstCommPollRandom, SeededRandomFaultsOverManyCyclesNeverGiveAWrongValueOrSample)
{
    const std::vector<uint16_t> served = ServeWaveform(128);
    const std::vector<int> samples = ExpectedSamples(128);
    int complete = 0;
    for (int seed : {1, 2, 3}) {
        SCOPED_TRACE(seed);
        sim.SetFault(QString());
        ASSERT_TRUE(sim.SetFault(QStringLiteral("jitter"), 300 + 200 * seed));
        ASSERT_TRUE(sim.SetFault(QStringLiteral("jitter-seed"), seed));
        ASSERT_TRUE(sim.SetFault(QStringLiteral("lose-reply"), 5 + 2 * seed));
        ASSERT_TRUE(sim.SetFault(QStringLiteral("bad-lrc"), 6 + seed));
        ASSERT_TRUE(sim.SetFault(QStringLiteral("drop-every"), 9 + seed));
        const Tally t = RunCycles(12, samples, served);
        std::printf("seed %d: %d of %d cycles complete, %d wrong\n", seed, t.complete, t.cycles, t.wrong);
        EXPECT_EQ(t.wrong, 0) << t.complete << " of " << t.cycles << " complete";
        complete += t.complete;
    }
    EXPECT_GT(complete, 0);
}

} // namespace

namespace {

// Seeded random restarts of the live table (within a period, on its own when full, after a
// pause), clock jumps both ways and skipped cycles (records the logger drops unseen) over many
// cycles. Beside the program the test keeps the logger's own account: every table's first
// time and the records it held at each cycle. Every point then has the value and the time the
// logger gave it, and every record boundary lies exactly where the next point's time does not
// follow the one before it.
TEST_F(InstCommPoll, SeededRandomRestartsAndClockJumpsPutEveryRecordBoundaryWhereTimeBreaks)
{
    struct Table
    {
        std::int64_t first = 0;
        int taken = 0;
    };
    for (unsigned seed : {11u, 12u, 13u}) {
        SCOPED_TRACE(seed);
        comm.m_Channels.clear();
        sim.SetLiveCapacity(7 + int(seed % 3));
        sim.RestartLiveTable();
        std::mt19937 random(seed);
        auto chance = [&](int percent) { return int(random() % 100) < percent; };
        std::vector<Table> tables;
        int continuingRestarts = 0;
        for (int round = 0; round < 160; ++round) {
            simClock.Advance(200 + random() % 2300);
            if (chance(15)) {
                sim.RestartLiveTable();
            } else if (chance(8)) {
                const int jumps[] = {-7200, -60, -2, -1, 1, 2, 60, 7200};
                sim.SetClockSeconds(uint32_t(int64_t(sim.ClockSeconds()) + jumps[random() % 8]));
                if (chance(50))
                    sim.RestartLiveTable();
            }
            if (chance(20))
                continue;
            const std::vector<uint16_t> h = sim.Registers(LoggerSim::kLive1, 9);
            const std::int64_t first = CInstConfig::LoggerEpoch() + int32_t(RM::Join32(h[7], h[8]));
            const int count = h[RM::Live::RecordCount];
            if (tables.empty() || tables.back().first != first || count < tables.back().taken) {
                continuingRestarts += !tables.empty() && tables.back().taken > 0 &&
                                      first == tables.back().first + tables.back().taken;
                tables.push_back({first, 0});
            }
            tables.back().taken = count;
            ASSERT_TRUE(RunCycle()) << round;
        }
        // What the logger served, in order: time and table index of each record taken.
        std::vector<std::pair<std::int64_t, int>> served;
        for (const Table &t : tables)
            for (int r = 0; r < t.taken; ++r)
                served.emplace_back(t.first + r, r);
        int boundaries = 0;
        ASSERT_EQ(comm.m_Channels.size(), 2u);
        for (const CChannelInfo &ch : comm.m_Channels) {
            SCOPED_TRACE(ch.GetChannelNumber());
            ASSERT_EQ(ch.GetNumDatapoints(), int(served.size()));
            std::size_t k = 0;
            std::int64_t previous = 0;
            for (int r = 0; r < ch.GetNumRecords(); ++r) {
                CTime start;
                double f = 0.0;
                ch.GetStartTimeOfRecord(start, f, r);
                EXPECT_EQ(f, 0.0);
                for (int i = 0; i < ch.GetNumPointsInRecord(r); ++i, ++k) {
                    const std::int64_t time = start.GetTime() + i;
                    EXPECT_EQ(ch.GetValueInRecord(i, r), sim.LiveSample(served[k].second, ch.GetChannelNumber()))
                        << "record " << r << " point " << i;
                    EXPECT_EQ(time, served[k].first) << "record " << r << " point " << i;
                    // A record begins exactly where the time does not go on by one period.
                    if (k > 0) {
                        EXPECT_EQ(i == 0, served[k].first != previous + 1) << "record " << r << " point " << i;
                    }
                    previous = served[k].first;
                }
                boundaries += r > 0;
            }
        }
        std::printf("seed %u: %zu tables, %zu points, %d record boundaries, %d restarts gone on\n", seed,
                    tables.size(), served.size(), boundaries / 2, continuingRestarts);
        EXPECT_GT(boundaries, 0);
        EXPECT_GT(continuingRestarts, 0);
    }
}

} // namespace

namespace {

// A logger keeping its live table every 10 s, whose table times carry their fraction. Its clock
// is moved by hand, so a test of many periods takes no longer than its replies.
class InstCommLiveTimes : public InstCommPoll
{
protected:
    static constexpr uint32_t kPeriodMs = 10000;
    static constexpr double kTimeTolerance = 1e-6;

    void SetUp() override
    {
        InstCommPoll::SetUp();
        sim.SetLiveTimeFractions(true);
        // The table's grid lies a quarter second off the clock's whole seconds.
        simClock.Advance(250);
        sim.SetLiveChannels({16, 16}, kPeriodMs);
    }

    bool NoteAndRunCycle()
    {
        account.Note();
        return RunCycle();
    }

    // Every point of every channel has the value and the time the logger gave it, and a record
    // begins exactly where the next point's time does not follow the one before by a period.
    // Returns the records that have points.
    int ExpectEveryPointAsServed()
    {
        const std::vector<LiveTableAccount::Point> served = account.Served();
        const double period = account.Period();
        int filled = 0;
        EXPECT_EQ(comm.m_Channels.size(), 2u);
        for (const CChannelInfo &ch : comm.m_Channels) {
            SCOPED_TRACE(ch.GetChannelNumber());
            EXPECT_EQ(ch.GetNumDatapoints(), int(served.size()));
            if (ch.GetNumDatapoints() != int(served.size()))
                return 0;
            filled = 0;
            int k = 0;
            for (int r = 0; r < ch.GetNumRecords(); ++r) {
                const int points = ch.GetNumPointsInRecord(r);
                filled += points > 0;
                for (int i = 0; i < points; ++i, ++k) {
                    CTime t;
                    double f = 0.0;
                    ch.GetDatapointTime(t, f, k);
                    EXPECT_EQ(ch.GetValueInRecord(i, r), sim.LiveSample(served[size_t(k)].record, ch.GetChannelNumber()))
                        << "record " << r << " point " << i;
                    EXPECT_NEAR(account.Seconds(t, f), served[size_t(k)].time, kTimeTolerance)
                        << "record " << r << " point " << i;
                    if (k > 0) {
                        const bool follows =
                            std::fabs(served[size_t(k)].time - served[size_t(k - 1)].time - period) <= kTimeTolerance;
                        EXPECT_EQ(i == 0, !follows) << "record " << r << " point " << i;
                    }
                }
            }
        }
        return filled;
    }

    LiveTableAccount account {sim};
};

// A table the logger starts again goes on in the series' record only when its first record
// falls on the time of the series' next point. Early (a clock set back) or late by any amount,
// even by a fraction of a second, its records start a record of their own at their own time:
// joined to the old one they would take the old grid's times.
TEST_F(InstCommLiveTimes, ATableStartingAgainOffTheNextPointsTimeStartsARecordAtItsOwnTime)
{
    struct Case
    {
        const char *name;
        uint32_t lateMs;  // after the next point's time
        int clockBack;    // whole seconds the logger's clock is set back first
        bool newRecord;
    } cases[] = {
        {"on the next point's time", 0, 0, false},
        {"0.1 s late", 100, 0, true},
        {"0.5 s late", 500, 0, true},
        {"0.5 s late once more", 500, 0, true},
        {"9 s late", 9000, 0, true},
        {"on the next point's time again", 0, 0, false},
        {"a whole period late", kPeriodMs, 0, true},
        {"3.25 s early: the clock set back", 0, 3, true},
        {"a period and a half late", 15000, 0, true},
        {"9.999 s late", 9999, 0, true},
    };
    simClock.Advance(3 * kPeriodMs);
    ASSERT_TRUE(NoteAndRunCycle());
    ASSERT_EQ(ExpectEveryPointAsServed(), 1);
    // The sim's clock now stands at the time of the series' next point, case after case.
    int records = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.clockBack)
            sim.SetClockSeconds(uint32_t(int64_t(sim.ClockSeconds()) - c.clockBack));
        simClock.Advance(c.lateMs);
        sim.RestartLiveTable();
        simClock.Advance(3 * kPeriodMs);
        ASSERT_TRUE(NoteAndRunCycle());
        records += c.newRecord ? 1 : 0;
        for (const CChannelInfo &ch : comm.m_Channels)
            EXPECT_EQ(ch.GetNumRecords(), records) << ch.GetChannelNumber();
        ASSERT_EQ(ExpectEveryPointAsServed(), records);
    }
}

// Seeded random restarts of a long-period table: on the next point's time, a little or much
// late, early with the clock set back; clock jumps; the table's own restarts when full; cycles
// skipped. Every point of many cycles has the value and the time the logger gave it.
TEST_F(InstCommLiveTimes, SeededRandomRestartsGiveEveryPointTheTimeTheLoggerGaveIt)
{
    const uint32_t offsets[] = {0, 0, 0, 1, 100, 500, 2500, 5000, 9000, 9999, 10000, 10001, 15000};
    const int jumps[] = {-3600, -10, -3, -1, 1, 3, 9, 10, 11, 3600};
    for (unsigned seed : {21u, 22u, 23u}) {
        SCOPED_TRACE(seed);
        comm.m_Channels.clear();
        account.Forget();
        sim.SetLiveCapacity(5 + int(seed % 3));
        uint32_t gridTick = simClock.GetTickCount();
        sim.RestartLiveTable();
        std::mt19937 random(seed);
        auto chance = [&](int percent) { return int(random() % 100) < percent; };
        int onTime = 0, offTime = 0;
        for (int round = 0; round < 150; ++round) {
            if (chance(30)) {
                // Again at the next point's time of the logger's grid, or off it by a set amount.
                const uint32_t now = simClock.GetTickCount();
                const uint32_t passed = (now - gridTick + kPeriodMs - 1) / kPeriodMs;
                const uint32_t offset = offsets[random() % std::size(offsets)];
                simClock.Advance(gridTick + passed * kPeriodMs + offset - now);
                sim.RestartLiveTable();
                gridTick = simClock.GetTickCount();
                (offset == 0 ? onTime : offTime) += 1;
            } else if (chance(8)) {
                sim.SetClockSeconds(uint32_t(int64_t(sim.ClockSeconds()) + jumps[random() % std::size(jumps)]));
                if (chance(50)) {
                    sim.RestartLiveTable();
                    gridTick = simClock.GetTickCount();
                }
            }
            simClock.Advance(1000 + random() % 34000);
            if (chance(15))
                continue;
            ASSERT_TRUE(NoteAndRunCycle()) << round;
        }
        const int filled = ExpectEveryPointAsServed();
        std::printf("seed %u: %zu points, %d records, %d restarts on the grid, %d off it\n", seed,
                    account.Served().size(), filled, onTime, offTime);
        EXPECT_GT(filled, 10);
        EXPECT_GT(onTime, 5);
        EXPECT_GT(offTime, 5);
    }
}

} // namespace

namespace {

// The header gives times and the period in 1/65536 s. A period it can only round (a third of
// a second) lets the header's grid part from the logger's by under 1/65536 s a record, and each
// table's first time is rounded too. A table the logger starts again on its own grid still goes
// on in the series' record, each point within that rounding of the time the header gives it.
TEST_F(InstCommLiveTimes, ATableStartingAgainOnItsGridWithItsTimeRoundedGoesOnInOneRecord)
{
    constexpr int kRecords = 7;
    constexpr uint32_t kShortPeriodMs = 333;
    sim.SetLiveChannels({16, 16}, kShortPeriodMs);
    sim.SetLiveCapacity(kRecords);
    // A table a cycle: each is read to its end before it starts again.
    std::set<uint16_t> fractions;
    for (int cycle = 0; cycle < 40; ++cycle) {
        simClock.Advance(kRecords * kShortPeriodMs);
        ASSERT_TRUE(NoteAndRunCycle()) << cycle;
        fractions.insert(sim.Registers(LoggerSim::kLive1, RM::Live::HeaderLength)[RM::Live::FirstFraction]);
    }
    const std::vector<LiveTableAccount::Point> served = account.Served();
    ASSERT_EQ(served.size(), 40u * kRecords);
    ASSERT_GT(fractions.size(), 20u);
    for (const CChannelInfo &ch : comm.m_Channels) {
        SCOPED_TRACE(ch.GetChannelNumber());
        ASSERT_EQ(ch.GetNumRecords(), 1);
        ASSERT_EQ(ch.GetNumDatapoints(), int(served.size()));
        for (int k = 0; k < ch.GetNumDatapoints(); ++k) {
            CTime t;
            double f = 0.0;
            ch.GetDatapointTime(t, f, k);
            EXPECT_EQ(ch.GetValue(k).Value(), sim.LiveSample(served[size_t(k)].record, ch.GetChannelNumber())) << k;
            EXPECT_NEAR(account.Seconds(t, f), served[size_t(k)].time, (k + 2) / 65536.0) << k;
        }
    }
}

} // namespace

namespace {

// The series' record made with the channels, before the table had a value, is not where the
// values go once the logger starts its table again: they go into a record that starts at the
// new table's first time and fraction.
TEST_F(InstCommLiveTimes, ARecordWithoutValuesIsOpenedAgainAtTheTimeOfATableStartedAgain)
{
    ASSERT_TRUE(NoteAndRunCycle());
    ASSERT_EQ(comm.m_Channels.size(), 2u);
    ASSERT_EQ(comm.m_Channels.front().GetNumRecords(), 1);
    ASSERT_EQ(comm.m_Channels.front().GetNumDatapoints(), 0);
    CTime made;
    double madeFraction = 0.0;
    comm.m_Channels.front().GetStartTimeOfRecord(made, madeFraction, 0);
    simClock.Advance(4321);
    sim.RestartLiveTable();
    simClock.Advance(3 * kPeriodMs);
    ASSERT_TRUE(NoteAndRunCycle());
    EXPECT_EQ(ExpectEveryPointAsServed(), 1);
    for (const CChannelInfo &ch : comm.m_Channels) {
        CTime t;
        double f = 0.0;
        ch.GetStartTimeOfRecord(t, f, ch.GetNumRecords() - 1);
        EXPECT_NEAR(account.Seconds(t, f) - account.Seconds(made, madeFraction), 4.321, 1.0 / 65536.0)
            << ch.GetChannelNumber();
    }
}

// What one header decided for the records of its cycle does not outlive the cycle: here a late
// table's new record waits for values that never come in that cycle, the chart is cleared, and
// the table starts again. The values that then come start where the newest table does.
TEST_F(InstCommLiveTimes, AHeadersPendingRecordEndsWithItsCycle)
{
    simClock.Advance(3 * kPeriodMs);
    ASSERT_TRUE(NoteAndRunCycle());
    simClock.Advance(5000);
    sim.RestartLiveTable();
    ASSERT_TRUE(NoteAndRunCycle()); // the table holds no record yet
    simClock.Advance(2000);
    sim.RestartLiveTable();
    EXPECT_EQ(comm.ClearChannelData(), 2);
    account.Forget();
    simClock.Advance(3 * kPeriodMs);
    ASSERT_TRUE(NoteAndRunCycle());
    EXPECT_EQ(ExpectEveryPointAsServed(), 1);
}

// Records over 20,480 points are split at the next header, whether the table goes on there or
// was started again on the grid; the new record starts at its first value, with no point lost
// or moved. A table of 200 records, read to its end every cycle, then a few records a cycle.
TEST_F(InstCommPoll, ARecordOverTheLimitIsSplitAtTheNextHeaderWithEveryPointInPlace)
{
    const CTime start = TableStart();
    const uint32_t table = LoggerSim::kLiveCapacity;
    auto readFor = [&](int seconds) {
        simClock.Advance(uint32_t(seconds) * 1000);
        return RunCycle();
    };
    // 20,400 points, through 101 restarts on the grid; then the table started again with 80.
    for (int c = 0; c < 102; ++c)
        ASSERT_TRUE(readFor(int(table))) << c;
    ASSERT_TRUE(readFor(80));
    ASSERT_EQ(comm.m_Channels.front().GetNumDatapoints(), CInstCommBase::kMaxRecordPoints);
    ASSERT_TRUE(readFor(1)); // at the limit: it goes on
    ASSERT_TRUE(readFor(1)); // over it, in the middle of a table: split
    ASSERT_TRUE(readFor(118));
    // The second record: over the limit first at a header of a table started again.
    for (int c = 0; c < 103; ++c)
        ASSERT_TRUE(readFor(int(table))) << c;
    ASSERT_TRUE(readFor(1));
    const int total = 20482 + 118 + 103 * int(table) + 1;
    const int firstRecord = CInstCommBase::kMaxRecordPoints + 1;
    const int secondRecord = 41000 - firstRecord;
    for (const CChannelInfo &ch : comm.m_Channels) {
        SCOPED_TRACE(ch.GetChannelNumber());
        ASSERT_EQ(ch.GetNumDatapoints(), total);
        ASSERT_EQ(ch.GetNumRecords(), 3);
        EXPECT_EQ(ch.GetNumPointsInRecord(0), firstRecord);
        EXPECT_EQ(ch.GetNumPointsInRecord(1), secondRecord);
        EXPECT_EQ(ch.GetNumPointsInRecord(2), total - firstRecord - secondRecord);
        int k = 0;
        for (int r = 0; r < ch.GetNumRecords(); ++r) {
            CTime t;
            double f = 0.0;
            ch.GetStartTimeOfRecord(t, f, r);
            EXPECT_EQ(t.GetTime(), start.GetTime() + k) << "record " << r;
            EXPECT_EQ(f, 0.0);
            for (int i = 0; i < ch.GetNumPointsInRecord(r); ++i, ++k) {
                ASSERT_EQ(ch.GetValueInRecord(i, r), sim.LiveSample(k % int(table), ch.GetChannelNumber()))
                    << "record " << r << " point " << i;
                ch.GetDatapointTime(t, f, k);
                ASSERT_EQ(t.GetTime(), start.GetTime() + k) << "record " << r << " point " << i;
            }
        }
    }
}

} // namespace

namespace {

// A logger that starts its full table again late by itself, keeping nothing of the pause: on
// time its tables go on in one record; late, every table starts a record at its own time.
TEST_F(InstCommLiveTimes, TablesALoggerStartsAgainLateByItselfKeepTheirOwnTimes)
{
    constexpr int kRecords = 4;
    for (int lateMs : {0, 500, 9000, int(kPeriodMs), 0}) {
        SCOPED_TRACE(lateMs);
        comm.m_Channels.clear();
        account.Forget();
        ASSERT_TRUE(sim.SetFault(QStringLiteral("live-capacity"), kRecords));
        ASSERT_TRUE(sim.SetFault(QStringLiteral("live-late"), lateMs));
        sim.RestartLiveTable();
        // Each table read to its end, then what came of the pause after it.
        for (int table = 0; table < 5; ++table) {
            simClock.Advance(kRecords * kPeriodMs);
            ASSERT_TRUE(NoteAndRunCycle());
            simClock.Advance(uint32_t(lateMs));
        }
        simClock.Advance(kPeriodMs);
        ASSERT_TRUE(NoteAndRunCycle());
        EXPECT_EQ(int(account.Served().size()), 5 * kRecords + 1);
        EXPECT_EQ(ExpectEveryPointAsServed(), lateMs == 0 ? 1 : 6);
    }
}

} // namespace
