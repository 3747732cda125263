// Live values read from the logger simulator by the poll cycle, recorded on the PC with what
// the live series held at the press, written as a session file and opened again: every value
// at its time.

#include "InstCommRig.h"
#include "LiveTableAccount.h"

#include "tests/data/PcRecordingSupport.h"

#include <QTemporaryDir>

using namespace instcomm_test;

namespace {

struct SimCase
{
    const char *name;
    unsigned model;
    std::vector<std::pair<unsigned, unsigned>> rows;   // function code, index
    QList<int> bits;
    uint32_t periodMs;
};

const SimCase kSimCases[] = {
    {"WholeSecond", 5208, {{1, 0}, {1, 1}}, {16, 16}, 1000},
    {"QuarterSecond", 5208, {{1, 0}, {1, 1}}, {16, 16}, 250},
    {"VoltAmp", 5450, {{1, 1}, {1, 0}}, {16, 16}, 500},
    {"Thermocouples", 5538, {{4, 1}, {4, 2}}, {24, 24}, 1000},
    {"EventInputs", 5256, {{1, 0}, {1, 1}}, {8, 8}, 1000},
};

class PcRecordingSim : public InstCommFixture, public ::testing::WithParamInterface<SimCase>
{
protected:
    void SetUp() override
    {
        InstCommFixture::SetUp();
        const SimCase &c = GetParam();
        fixture::SetupBlock setup = fixture::MakeSetup(c.model, kSerial, int(c.rows.size()), 1);
        for (std::size_t r = 0; r < c.rows.size(); ++r) {
            setup.entries[r].first = 0x80 | c.rows[r].first;
            setup.entries[r].index = c.rows[r].second;
        }
        sim.SetDirectoryWord(RM::Dir::ModelId, uint16_t(c.model));
        SetSetupBlock(setup);
        sim.SetLiveChannels(c.bits, c.periodMs);
        Connect();
    }

    QTemporaryDir dir;
};

} // namespace

TEST_P(PcRecordingSim, TheRecordedLiveValuesComeBackFromTheSessionFile)
{
    const SimCase &c = GetParam();
    simClock.Advance(4 * c.periodMs);
    ASSERT_TRUE(RunCycle());
    ASSERT_GE(comm.m_Channels.size(), c.rows.size());
    const int before = comm.m_Channels.front().GetNumDatapoints();

    const QString path = dir.filePath(QStringLiteral("live.snx"));
    CPcRecording recording;
    ASSERT_EQ(recording.Start(comm.m_Config, comm.m_Channels, path), CPcRecording::StartResult::Started);
    for (int k = 0; k < 12; ++k) {
        simClock.Advance(7 * c.periodMs);
        ASSERT_TRUE(RunCycle());
        recording.TakeNewLiveValues(comm.m_Channels);
    }
    recording.TakeNewLiveValues(comm.m_Channels, true);
    ASSERT_GT(before, 0);
    EXPECT_EQ(recording.SetCount(), comm.m_Channels.front().GetNumDatapoints());
    EXPECT_EQ(recording.InexactValues(), 0);
    ASSERT_EQ(recording.StopAndSave(), CPcRecording::StopResult::Saved);

    CRecSession session;
    ASSERT_EQ(pcrec::LoadSessionFile(path, session), 1);
    const bool events = comm.m_Config.UsesSamplePeriod != 0;
    const int active = comm.m_Config.InvertPolarity ? 1 : 0;
    for (const CChannelInfo &live : comm.m_Channels) {
        SCOPED_TRACE(testing::Message() << "channel " << live.GetChannelNumber());
        const ChannelDataType *decoded = pcrec::FindChannel(session, live.GetChannelNumber());
        ASSERT_NE(decoded, nullptr);
        std::vector<pcrec::Point> expected = pcrec::Flatten(live);
        if (live.GetChannelNumber() >= int(c.rows.size())) {
            // The live product series is kept at a step of its own; its values fall at the
            // times of the rows it is made of.
            const std::vector<pcrec::Point> times = pcrec::Flatten(comm.m_Channels.front());
            for (std::size_t k = 0; k < expected.size() && k < times.size(); ++k)
                expected[k].time = times[k].time;
        }
        if (events) {
            for (pcrec::Point &p : expected)
                p.value = p.value == active ? 1 : 0;
        }
        EXPECT_EQ(pcrec::Flatten(decoded->Series), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PcRecordingSim, ::testing::ValuesIn(kSimCases),
                         [](const auto &info) { return std::string(info.param.name); });

namespace {

class PcRecordingLateTables : public InstCommFixture
{
protected:
    void SetUp() override
    {
        InstCommFixture::SetUp();
        // Two current inputs, as the whole-second case above.
        fixture::SetupBlock setup = fixture::MakeSetup(5208, kSerial, 2, 1);
        for (unsigned r = 0; r < 2; ++r) {
            setup.entries[r].first = 0x80 | 1;
            setup.entries[r].index = r;
        }
        sim.SetDirectoryWord(RM::Dir::ModelId, 5208);
        SetSetupBlock(setup);
        sim.SetLiveTimeFractions(true);
        simClock.Advance(250);
        sim.SetLiveChannels({16, 16}, kPeriodMs);
        ASSERT_TRUE(sim.SetFault(QStringLiteral("live-capacity"), kRecords));
        ASSERT_TRUE(sim.SetFault(QStringLiteral("live-late"), 4500));
        Connect();
    }

    static constexpr uint32_t kPeriodMs = 10000;
    static constexpr int kRecords = 4;
    LiveTableAccount account {sim};
    QTemporaryDir dir;
};

} // namespace

// A logger that keeps a long period and starts each full table 4.5 s late: the PC recording
// holds every sample set at the time the logger's table gave it, to 1/65536 s, and writes its
// session file from those sets.
TEST_F(PcRecordingLateTables, EverySetIsRecordedAtTheTimeTheLoggerGaveIt)
{
    const QString path = dir.filePath(QStringLiteral("late.snx"));
    CPcRecording recording;
    for (int table = 0; table < 6; ++table) {
        simClock.Advance(kRecords * kPeriodMs);
        account.Note();
        ASSERT_TRUE(RunCycle());
        if (table == 0)
            ASSERT_EQ(recording.Start(comm.m_Config, comm.m_Channels, path), CPcRecording::StartResult::Started);
        else
            recording.TakeNewLiveValues(comm.m_Channels);
        simClock.Advance(4500);
    }
    recording.TakeNewLiveValues(comm.m_Channels, true);
    const PcTimeUnits step = PcTimeUnits(kPeriodMs) * 65536 / 1000;
    std::vector<PcTimeUnits> expected;
    for (const LiveTableAccount::Table &t : account.Tables())
        for (int r = 0; r < t.taken; ++r)
            expected.push_back(PcTimeFromSeries(CTime(t.first), t.fraction / 65536.0) + r * step);
    ASSERT_EQ(expected.size(), 6u * kRecords);
    EXPECT_EQ(recording.Image().Slots().times, expected);
    EXPECT_EQ(recording.InexactValues(), 0);
    ASSERT_EQ(recording.StopAndSave(), CPcRecording::StopResult::Saved);

    // The saved file opened again: each late table a record of its own, every point at the
    // time the logger gave it.
    CRecSession session;
    ASSERT_EQ(pcrec::LoadSessionFile(path, session), 1);
    for (int channel = 0; channel < 2; ++channel) {
        SCOPED_TRACE(testing::Message() << "channel " << channel);
        const ChannelDataType *decoded = pcrec::FindChannel(session, channel);
        ASSERT_NE(decoded, nullptr);
        EXPECT_EQ(decoded->Series.GetNumRecords(), 6);
        std::vector<PcTimeUnits> times;
        for (const pcrec::Point &p : pcrec::Flatten(decoded->Series))
            times.push_back(p.time);
        EXPECT_EQ(times, expected);
    }
}
