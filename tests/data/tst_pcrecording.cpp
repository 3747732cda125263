// Live values recorded on the PC, written as a session file and opened again through the
// memory decoder: every value at its time.
#include "TestSupport.h"
#include "PcRecordingSupport.h"

#include "data/WaveformData.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

using namespace pcrec;

namespace {

const CTime kStart = CTime(CInstConfig::LoggerEpoch() + 851'000'000);   // late 2026

// The thermocouple model's channel K in degrees C on its first two inputs (24-bit samples).
constexpr unsigned kTcK = 4 * 1 + 0;

const LiveCase kCases[] = {
    {"WholeSecond16Bit", 5244, {{1, 0}, {1, 1}, {1, 2}, {1, 3}}, 1, 0, 256, 4, {70, 45}},
    {"QuarterSecond", 5244, {{1, 0}, {1, 1}, {1, 2}, {1, 3}}, 0, 16384, 256, 4, {70, 31}, -1, false, 20000},
    {"SubSecondOddStep", 5208, {{1, 0}, {1, 1}}, 2, 40000, 256, 4, {200, 2, 90}, -1, false, 13107},
    {"TwentyFourBitThermocouples", 5538, {{kTcK, 1}, {kTcK, 2}}, 1, 0, 256, 4, {100, 64}, -1, true, 0, 4000},
    {"VoltAmpDerivedRow", 5450, {{1, 1}, {1, 0}}, 1, 0, 256, 4, {80, 33}, -1, false, 0, 12000},
    {"MixedWidths", 5256, {{1, 0}, {2, 0}, {1, 1}, {2, 1}}, 1, 0, 256, 4, {150}, -1, false, 0, 200, false, true},
    {"MissingValues", 5244, {{1, 0}, {1, 1}, {1, 2}}, 1, 0, 256, 4, {40, 25}, 1},
    {"OneSetChunksAndRecords", 5244, {{1, 0}, {1, 1}, {1, 2}, {1, 3}}, 1, 0, 256, 4, {61, 1, 31, 1}},
    {"HeaderLongerThanAPage", 5244, {{1, 0}, {1, 1}}, 1, 0, 256, 5, {120}},
    {"SmallPage", 5244, {{1, 0}, {1, 1}, {1, 2}, {1, 3}}, 1, 0, 16, 4, {50}},
    {"NoPageSize", 5208, {{1, 0}, {1, 1}}, 1, 0, 0, 4, {50}},
    {"MoreThan1024Sets", 5207, {{1, 0}}, 1, 0, 4096, 4, {3000}},
};

class PcRecordingRoundTrip : public AppTest, public ::testing::WithParamInterface<LiveCase>
{
protected:
    QTemporaryDir dir;
};

// Records the series as the poll cycle would hand them over: record by record, ten values at a time.
QString RecordInSteps(CPcRecording &recording, const CInstConfig &config, const std::vector<CChannelInfo> &full,
                      const QString &path)
{
    std::vector<CChannelInfo> live;
    for (const CChannelInfo &s : full) {
        CChannelInfo empty = s;
        empty.RemoveAllDataPoints();
        live.push_back(empty);
    }
    EXPECT_EQ(recording.Start(config, live, path), CPcRecording::StartResult::Started);
    for (int r = 0; r < full.front().GetNumRecords(); ++r) {
        CTime t;
        double f = 0.0;
        full.front().GetStartTimeOfRecord(t, f, r);
        for (CChannelInfo &s : live)
            s.AddNewRecord(t, f);
        const int points = full.front().GetNumPointsInRecord(r);
        for (int from = 0; from < points; from += 10) {
            for (std::size_t c = 0; c < live.size(); ++c) {
                const int have = full[c].GetNumPointsInRecord(r);
                for (int p = from; p < std::min(from + 10, have); ++p)
                    live[c].AddValue(full[c].GetValueInRecord(p, r));
            }
            recording.TakeNewLiveValues(live);
        }
    }
    recording.TakeNewLiveValues(live, true);
    return path;
}

} // namespace

TEST_P(PcRecordingRoundTrip, EveryValueComesBackAtItsTime)
{
    const LiveCase &c = GetParam();
    CInstConfig config = MakeLiveConfig(c);
    const std::vector<CChannelInfo> full = MakeLiveSeries(config, c, kStart);
    const QString path = dir.filePath(QStringLiteral("rec.snx"));
    CPcRecording recording;
    RecordInSteps(recording, config, full, path);
    EXPECT_EQ(recording.InexactValues(), 0);
    EXPECT_EQ(recording.RefusedSets(), 0);
    ASSERT_EQ(recording.StopAndSave(), CPcRecording::StopResult::Saved);
    EXPECT_FALSE(recording.IsRecording());
    EXPECT_FALSE(QFile::exists(CPcRecordingJournal::PathFor(path)));

    CRecSession session;
    ASSERT_EQ(LoadSessionFile(path, session), 1);
    EXPECT_EQ(messages.Count(), 0) << messages.Texts().join(QStringLiteral("|")).toStdString();
    const int page = session.GetPageSize();
    EXPECT_GE(page, c.loggerPage > 16 ? c.loggerPage : 256);
    const double step = c.stepWhole + c.stepFraction / 65536.0;
    const PcTimeUnits stepUnits = std::llround(step * 65536.0);
    for (std::size_t j = 0; j < full.size(); ++j) {
        SCOPED_TRACE(testing::Message() << "channel " << j);
        const ChannelDataType *decoded = FindChannel(session, int(j));
        ASSERT_NE(decoded, nullptr);
        EXPECT_DOUBLE_EQ(decoded->Series.GetSampleStep(), step);
        std::vector<Point> expected = Flatten(full[j]);
        const std::vector<Point> got = Flatten(decoded->Series);
        const int over = std::max(decoded->Series.GetUpperLimit(), decoded->Series.GetLowerLimit());
        // A value a row lacks reads back over range, at its time.
        std::vector<Point> reference = Flatten(full[0]);
        if (int(j) == c.shortRow) {
            std::vector<Point> filled;
            for (const Point &p : reference) {
                const auto it = std::find_if(expected.begin(), expected.end(),
                                             [&](const Point &e) { return e.time == p.time; });
                filled.push_back(it != expected.end() ? *it : Point{p.time, over});
            }
            expected = filled;
        }
        // A record of one set is followed by an over-range set: the format holds no shorter record.
        std::vector<Point> withLone;
        for (std::size_t k = 0; k < expected.size(); ++k) {
            withLone.push_back(expected[k]);
            const bool alone = (k == 0 || expected[k - 1].time + stepUnits != expected[k].time)
                               && (k + 1 == expected.size() || expected[k + 1].time != expected[k].time + stepUnits);
            if (alone)
                withLone.push_back({expected[k].time + stepUnits, over});
        }
        ASSERT_EQ(got.size(), withLone.size());
        for (std::size_t k = 0; k < got.size(); ++k) {
            ASSERT_EQ(got[k].time, withLone[k].time) << k;
            if (withLone[k].value == over)
                EXPECT_GE(got[k].value, over) << k;
            else
                EXPECT_EQ(got[k].value, withLone[k].value) << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PcRecordingRoundTrip, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

namespace {

struct EventCase
{
    const char *name;
    bool invertPolarity;
    unsigned stepWhole;
    unsigned stepFraction;
    int pageSize;
};

// Whether input c is active at point p; no input is active over the last five points.
bool Active(int c, int p, int points)
{
    return p < points - 5 && (p / (3 + c)) % 3 == 1;
}

} // namespace

class PcRecordingEvents : public AppTest, public ::testing::WithParamInterface<EventCase>
{
protected:
    QTemporaryDir dir;
};

TEST_P(PcRecordingEvents, EventsComeBackAtTheirSetsAtTheRecordedStep)
{
    const EventCase &e = GetParam();
    LiveCase c{"events", 5256, {{1, 0}, {1, 1}, {1, 2}, {1, 3}}, e.stepWhole, e.stepFraction, e.pageSize, 4, {}};
    c.invertPolarity = e.invertPolarity;
    CInstConfig config = MakeLiveConfig(c);
    ASSERT_TRUE(config.UsesSamplePeriod);
    const double step = e.stepWhole + e.stepFraction / 65536.0;
    const int points = 120;
    // The live values as the poll cycle gives them: the input level after the polarity.
    const int active = e.invertPolarity ? 1 : 0;
    std::vector<CChannelInfo> live;
    for (int j = 0; j < 4; ++j) {
        live.emplace_back(j, 0, step, 1.0, QString(), 100, -100);
        live.back().AddNewRecord(kStart, 0.5);
    }
    const QString path = dir.filePath(QStringLiteral("ev.snx"));
    CPcRecording recording;
    ASSERT_EQ(recording.Start(config, live, path), CPcRecording::StartResult::Started);
    for (int p = 0; p < points; ++p) {
        for (int j = 0; j < 4; ++j)
            live[std::size_t(j)].AddValue(Active(j, p, points) ? active : 1 - active);
        recording.TakeNewLiveValues(live);
    }
    ASSERT_EQ(recording.StopAndSave(), CPcRecording::StopResult::Saved);

    CRecSession session;
    ASSERT_EQ(LoadSessionFile(path, session), 1);
    const PcTimeUnits t0 = PcTimeFromSeries(kStart, 0.5);
    const PcTimeUnits stepUnits = std::llround(step * 65536.0);
    for (int j = 0; j < 4; ++j) {
        SCOPED_TRACE(testing::Message() << "input " << j);
        const ChannelDataType *decoded = FindChannel(session, j);
        ASSERT_NE(decoded, nullptr);
        EXPECT_EQ(decoded->DataKind, kDataKindEvent);
        std::vector<Point> expected;
        int runs = 0;
        for (int p = 0; p < points; ++p) {
            expected.push_back({t0 + p * stepUnits, Active(j, p, points) ? 1 : 0});
            runs += Active(j, p, points) && (p == 0 || !Active(j, p - 1, points)) ? 1 : 0;
        }
        EXPECT_EQ(Flatten(decoded->Series), expected);
        const auto events = std::count_if(decoded->Events.begin(), decoded->Events.end(),
                                          [](const EventEntryType &ev) { return ev.PeriodCount > 0; });
        EXPECT_EQ(events, runs);
    }
}

const EventCase kEventCases[] = {
    {"WholeSecond", false, 1, 0, 256},
    {"InvertedHalfSecond", true, 0, 32768, 256},
    {"ThreeEventsARecord", false, 2, 0, 40},
};

INSTANTIATE_TEST_SUITE_P(Cases, PcRecordingEvents, ::testing::ValuesIn(kEventCases),
                         [](const auto &info) { return std::string(info.param.name); });

using PcRecordingQuietEvents = AppTest;

TEST_F(PcRecordingQuietEvents, AnEventRecordingWithoutEventsGivesInactiveSeries)
{
    QTemporaryDir dir;
    LiveCase c{"quiet", 5256, {{1, 0}, {1, 1}}, 1, 0, 256, 4, {}};
    CInstConfig config = MakeLiveConfig(c);
    std::vector<CChannelInfo> live(2, CChannelInfo(0, 0, 1.0, 1.0, QString(), 100, -100));
    live[1].SetChannelNumber(1);
    for (CChannelInfo &s : live)
        s.AddNewRecord(kStart, 0.0);
    const QString path = dir.filePath(QStringLiteral("quiet.snx"));
    CPcRecording recording;
    ASSERT_EQ(recording.Start(config, live, path), CPcRecording::StartResult::Started);
    for (int p = 0; p < 30; ++p)
        for (CChannelInfo &s : live)
            s.AddValue(1);
    recording.TakeNewLiveValues(live);
    ASSERT_EQ(recording.StopAndSave(), CPcRecording::StopResult::Saved);
    CRecSession session;
    ASSERT_EQ(LoadSessionFile(path, session), 1);
    for (int j = 0; j < 2; ++j) {
        const ChannelDataType *decoded = FindChannel(session, j);
        ASSERT_NE(decoded, nullptr);
        const std::vector<Point> got = Flatten(decoded->Series);
        ASSERT_EQ(got.size(), 30u);
        EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](const Point &p) { return p.value == 0; }));
    }
}

using PcMemoryImageLayout = AppTest;

TEST_F(PcMemoryImageLayout, RecordsStartAtPagesWithTheirOwnTimeAndFillTheRestWithErasedBytes)
{
    const LiveCase c{"golden", 5208, {{1, 0}, {1, 1}}, 0, 32768, 256, 4, {70}, -1, false, 16384, 2000};
    CInstConfig config = MakeLiveConfig(c);
    const std::vector<CChannelInfo> live = MakeLiveSeries(config, c, kStart);
    CPcMemoryImage image;
    ASSERT_EQ(image.BuildMemoryImage(config, live, QStringLiteral("/tmp/Prueba.snx")), PcImageStatus::Ok);
    EXPECT_EQ(image.InexactValues(), 0);
    const std::vector<std::uint8_t> &bytes = image.Image();
    ASSERT_EQ(image.PageSize(), 256);
    ASSERT_EQ(bytes.size(), 3u * 256u);

    // The header: setup block, configuration block, two rows and their range words, then erased.
    std::uint16_t setup[256];
    const int w = image.BuildSetupBlock(setup);
    EXPECT_EQ(bytes[0], 0x11);
    EXPECT_EQ(bytes[1] << 8 | bytes[2], 2 * w);
    EXPECT_EQ(setup[0], 2);
    EXPECT_EQ(setup[2], 5208);
    const std::int64_t seconds = kStart.GetTime() - CInstConfig::LoggerEpoch();
    EXPECT_EQ(std::uint32_t(setup[9]) << 16 | setup[10], std::uint32_t(seconds));
    EXPECT_EQ(std::uint32_t(setup[11]) << 16 | setup[12], 35u);   // 70 sets of 0.5 s
    const int configAt = 3 + 2 * w;
    const int configBytes = bytes[std::size_t(configAt)] << 8 | bytes[std::size_t(configAt) + 1];
    const std::size_t headerEnd = std::size_t(configAt + 2 + configBytes + 2 + 6 * 2);
    EXPECT_EQ(bytes[headerEnd - 14] << 8 | bytes[headerEnd - 13], 2);
    EXPECT_TRUE(std::all_of(bytes.begin() + long(headerEnd), bytes.begin() + 256, [](std::uint8_t b) { return b == 0xFF; }));

    // The records, as the logger writes them.
    fixture::MemoryImage expected(256);
    expected.Add(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 256));
    fixture::DataRecordBlock first;
    first.seconds = std::int32_t(seconds);
    first.fraction = 16384;
    first.widths = {2, 2};
    fixture::DataRecordBlock second = first;
    second.seconds = std::int32_t(seconds + 30);
    second.fraction = 49152;
    for (int p = 0; p < 70; ++p) {
        std::vector<fixture::SetValue> set;
        for (int j = 0; j < 2; ++j) {
            const int raw = RawSample(c, j, p);
            set.push_back({raw, raw, raw});
        }
        (p < 61 ? first : second).sets.push_back(set);
    }
    expected.AddRecord(first);
    expected.AddRecord(second);
    EXPECT_EQ(bytes, expected.Bytes());
}

TEST_F(PcMemoryImageLayout, SamplesWhoseBytesReadAsARecordEndComeBackWhole)
{
    QTemporaryDir dir;
    // The counter rows of the event model, recorded as samples: no input range holds them in.
    LiveCase c{"terminator", 5256, {{2, 0}, {2, 1}}, 1, 0, 256, 4, {}};
    c.sampleRecords = true;
    CInstConfig config = MakeLiveConfig(c);
    std::vector<CChannelInfo> live;
    for (int j = 0; j < 2; ++j) {
        live.emplace_back(j, 0, 1.0, 1.0, QString(), 2147483647, -2147483647 - 1);
        live.back().AddNewRecord(kStart, 0.0);
    }
    const QString path = dir.filePath(QStringLiteral("t.snx"));
    CPcRecording recording;
    ASSERT_EQ(recording.Start(config, live, path), CPcRecording::StartResult::Started);
    // 0x3B0D then 0x0A0B: the bytes 3B 0D 0A end a record of the session file.
    for (int k = 0; k < 20; ++k) {
        live[0].AddValue(k % 2 ? 0x0A0B : 0x3B0D);
        live[1].AddValue(k % 2 ? 0x3B0D : 0x0A0B);
    }
    recording.TakeNewLiveValues(live);
    ASSERT_EQ(live[0].GetValueInRecord(0, 0), 0x3B0D);
    ASSERT_EQ(recording.StopAndSave(), CPcRecording::StopResult::Saved);
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    ASSERT_TRUE(written.readAll().contains(QByteArray("\x3B\x0D\x0A", 3)));
    CRecSession session;
    ASSERT_EQ(LoadSessionFile(path, session), 1);
    for (int j = 0; j < 2; ++j)
        EXPECT_EQ(Flatten(FindChannel(session, j)->Series), Flatten(live[std::size_t(j)])) << j;
}

namespace {

class PcRecordingSessionNames : public AppTest
{
protected:
    QTemporaryDir dir;
};

} // namespace

// The session of a recording shows what the logger reported, as a downloaded session does:
// its firmware version and its location, from either file the recording writes.
TEST_F(PcRecordingSessionNames, TheSessionShowsTheLoggersFirmwareAndLocation)
{
    for (SessionFileWriter writer : {SessionFileWriter::RecordingButton, SessionFileWriter::RecordingReconfigure}) {
        SCOPED_TRACE(int(writer));
        CInstConfig config = MakeLiveConfig(kCases[0]);
        config.FirmwareVersion = 0x0105;
        config.InstrumentLocation = QStringLiteral("Nave 2");
        const std::vector<CChannelInfo> full = MakeLiveSeries(config, kCases[0], kStart);
        const QString path = dir.filePath(QStringLiteral("names%1.snx").arg(int(writer)));
        CPcRecording recording;
        RecordInSteps(recording, config, full, path);
        ASSERT_EQ(recording.StopAndSave(writer), CPcRecording::StopResult::Saved);

        CRecSession session;
        ASSERT_EQ(LoadSessionFile(path, session), 1);
        const SessionParamsSource shown = session.MakeParamsSource();
        EXPECT_EQ(shown.firmware, QStringLiteral("1.05"));
        EXPECT_EQ(shown.location, QStringLiteral("Nave 2"));
    }
}
