// The decoder against the reference decoder it replaced, on seeded random images of many
// records: every session, series, record, value, event and image byte must be the same.
#include "ReferenceDecode.h"
#include "TestSupport.h"
#include "data/DataDecode.h"
#include "tools/fixtures/MemoryImageBuilder.h"

#include <algorithm>
#include <functional>
#include <random>
#include <span>

using namespace fixture;

namespace {

struct Shape
{
    unsigned model = 5244;
    int channels = 2;
    bool minMax = false;
    unsigned mode = 0;
    bool events = false;
    // One short record a block, each continuing the one before, as a logger that stops and
    // starts often writes them.
    bool shortRecords = false;
};

// One session of many records of mixed lengths: runs of blocks that continue each other, a stop
// between runs, the last block of a run cut anywhere, now and then a block that repeats an
// earlier time, a changed exponent or a block that is not a record.
void AddSession(MemoryImage &m, std::mt19937 &random, const Shape &shape, std::int32_t &t)
{
    auto pick = [&random](int lo, int hi) { return lo + int(random() % unsigned(hi - lo + 1)); };
    const std::uint32_t period = std::uint32_t(pick(1, 3));
    SetupBlock setup = MakeSetup(shape.model, 5, shape.channels, period, 0, shape.mode);
    if (shape.minMax) {
        setup.version = 3;
        setup.sampleMs = 100;
    }
    for (ChannelEntry &e : setup.entries) {
        e.alarmType = unsigned(pick(0, 3));
        e.rawHigh = pick(0, 3000);
        e.rawLow = -pick(0, 3000);
    }
    m.AddHeader(MakeHeader(setup, 0x11));
    if (random() % 2)
        m.AddNames({"Caldera", "Sala", "Ronda"});
    if (shape.events) {
        for (int b = pick(1, 30); b > 0; --b) {
            EventBlock e;
            e.seconds = t;
            for (int k = pick(0, 24); k > 0; --k) {
                t += pick(0, 40);
                e.events.push_back({unsigned(pick(0, 2)), unsigned(pick(0, 4)), std::uint32_t(t), unsigned(pick(0, 65535)),
                                    unsigned(pick(0, 30))});
            }
            m.AddEvents(e);
        }
        return;
    }
    const int width = 2;
    const int setBytes = shape.minMax ? 10 * shape.channels : width * shape.channels;
    const int full = (m.BlockSize() - 10) / setBytes;
    for (int run = pick(5, 60); run > 0; --run) {
        const int blocks = pick(1, shape.shortRecords ? 60 : 12);
        const unsigned exponent = random() % 8 == 0 ? unsigned(pick(1, 2)) : 0u;
        for (int b = 0; b < blocks; ++b) {
            DataRecordBlock r;
            if (random() % 40 == 0) {
                m.AddErased();
                continue;
            }
            if (random() % 50 == 0)
                r.lead = 0x12;
            const int sets = shape.shortRecords ? pick(0, std::min(30, full)) : b + 1 == blocks ? pick(0, full) : full;
            r.seconds = random() % 30 == 0 ? t - pick(1, 500) : t;
            r.fraction = random() % 10 == 0 ? unsigned(pick(0, 65535)) : 0u;
            if (r.fraction == 0 && random() % 10 == 0) {
                // A start the header's rounding puts just beside the grid, late or early.
                if (random() % 2) {
                    r.fraction = 1;
                } else {
                    r.seconds -= 1;
                    r.fraction = 65535;
                }
            }
            r.exponent = exponent;
            r.widths.assign(std::size_t(shape.channels), width);
            r.minMax = shape.minMax;
            for (int k = 0; k < sets; ++k) {
                std::vector<SetValue> set;
                for (int c = 0; c < shape.channels; ++c) {
                    // Now and then a value at or beyond a limit, to be held there.
                    const int v = random() % 50 == 0 ? (random() % 2 ? 32767 : -32768) : pick(-12000, 12000);
                    set.push_back({v, v - pick(0, 300), v + pick(0, 300)});
                }
                r.sets.push_back(std::move(set));
            }
            m.AddRecord(r);
            t += std::int32_t(std::max(sets, 1) * int(period << exponent));
        }
        t += pick(2, 4000);
    }
}

const Shape kMixedShapes[] = {
    {5244, 1, false, 0, false}, {5244, 4, false, 0, false}, {5244, 2, true, 0, false},
    {5244, 3, false, 1, false}, {5244, 2, false, 2, false}, {5450, 2, false, 0, false},
    {5256, 4, false, 0, true},  {5207, 4, true, 2, false},
};

std::vector<std::uint8_t> RandomImage(std::mt19937 &random, std::span<const Shape> shapes = kMixedShapes)
{
    MemoryImage m(256);
    std::int32_t t = 100000;
    for (int s = int(random() % 3) + 1; s > 0; --s)
        AddSession(m, random, shapes[random() % shapes.size()], t);
    std::vector<std::uint8_t> bytes = m.Bytes();
    // Sometimes cut anywhere, or with bytes changed here and there.
    if (random() % 4 == 0)
        bytes.resize(bytes.size() - random() % std::min<std::size_t>(bytes.size(), 700));
    if (random() % 4 == 0) {
        for (int k = int(random() % 6); k > 0 && !bytes.empty(); --k)
            bytes[random() % bytes.size()] = std::uint8_t(random());
    }
    return bytes;
}

void ExpectSameSeries(const CChannelInfo &a, const CChannelInfo &b, const std::string &where)
{
    ASSERT_EQ(a.GetChannelNumber(), b.GetChannelNumber()) << where;
    ASSERT_EQ(a.GetNumRecords(), b.GetNumRecords()) << where;
    ASSERT_EQ(a.GetNumDatapoints(), b.GetNumDatapoints()) << where;
    EXPECT_EQ(a.GetSampleStep(), b.GetSampleStep()) << where;
    EXPECT_EQ(a.GetSampleMultiplier(), b.GetSampleMultiplier()) << where;
    EXPECT_EQ(a.GetUnit(), b.GetUnit()) << where;
    EXPECT_EQ(a.GetColor(), b.GetColor()) << where;
    EXPECT_EQ(a.GetDisplaySide(), b.GetDisplaySide()) << where;
    EXPECT_EQ(a.GetUpperLimit(), b.GetUpperLimit()) << where;
    EXPECT_EQ(a.GetLowerLimit(), b.GetLowerLimit()) << where;
    EXPECT_EQ(a.GetPrecisionExp(), b.GetPrecisionExp()) << where;
    EXPECT_EQ(a.GetAlarmType(), b.GetAlarmType()) << where;
    int amin = 0, amax = 0, bmin = 0, bmax = 0;
    a.GetMinMaxValues(amin, amax);
    b.GetMinMaxValues(bmin, bmax);
    EXPECT_EQ(amin, bmin) << where;
    EXPECT_EQ(amax, bmax) << where;
    for (int r = 0; r < a.GetNumRecords(); ++r) {
        const CChannelRecordInfo &x = *a.GetRecord(r);
        const CChannelRecordInfo &y = *b.GetRecord(r);
        ASSERT_EQ(x.m_tStart.GetTime(), y.m_tStart.GetTime()) << where << " record " << r;
        ASSERT_EQ(x.m_dFraction, y.m_dFraction) << where << " record " << r;
        ASSERT_EQ(x.m_values.size(), y.m_values.size()) << where << " record " << r;
        EXPECT_EQ(x.m_nUpperLimit, y.m_nUpperLimit) << where;
        EXPECT_EQ(x.m_nLowerLimit, y.m_nLowerLimit) << where;
        for (std::size_t k = 0; k < x.m_values.size(); ++k)
            ASSERT_EQ(x.m_values[k], y.m_values[k]) << where << " record " << r << " value " << k;
    }
}

class DecodeReference : public AppTest
{
};

struct Counts
{
    int sessions = 0;
    long long values = 0;
    int events = 0;
    int records = 0;
};

// One image decoded by the decoder as set up by `setup` and by the reference, compared whole.
void CompareImage(const std::vector<std::uint8_t> &image, const std::function<void(CDataDecode &)> &setup,
                  Counts &counts, const std::string &c)
{
    int &sessions = counts.sessions;
    long long &values = counts.values;
    int &events = counts.events;
    int &records = counts.records;
    {
        refdecode::CDataDecode reference;
        std::vector<std::uint8_t> copy = image;
        const int want = reference.Decode(std::move(copy), 256);
        const auto expected = reference.TakeSessions();

        // In place, as a session file is opened.
        CDataDecode decoder;
        setup(decoder);
        const int got = decoder.Decode(std::span<const std::uint8_t>(image), 256);
        const auto actual = decoder.TakeSessions();

        ASSERT_EQ(got, want) << c;
        ASSERT_EQ(actual.size(), expected.size()) << c;
        for (std::size_t s = 0; s < actual.size(); ++s) {
            const ConfigStat &a = *actual[s];
            const refdecode::ConfigStat &b = *expected[s];
            const std::string where = c + " session " + std::to_string(s);
            ASSERT_TRUE(a.Image == b.Image) << where;
            ASSERT_EQ(bool(a.Config), bool(b.Config)) << where;
            if (a.Config) {
                EXPECT_EQ(a.Config->RecordingStartTime, b.Config->RecordingStartTime) << where;
                EXPECT_EQ(a.Config->FunctionTable.StorageRateWholePart, b.Config->FunctionTable.StorageRateWholePart);
                EXPECT_EQ(a.Config->FunctionTable.StorageRateFractPart, b.Config->FunctionTable.StorageRateFractPart);
                EXPECT_EQ(a.Config->InstrumentName, b.Config->InstrumentName) << where;
            }
            ASSERT_EQ(a.Channels.size(), b.Channels.size()) << where;
            for (std::size_t k = 0; k < a.Channels.size(); ++k) {
                const ChannelDataType &x = a.Channels[k];
                const refdecode::ChannelDataType &y = b.Channels[k];
                const std::string channel = where + " channel " + std::to_string(k);
                EXPECT_EQ(x.FunctionCode, y.FunctionCode) << channel;
                EXPECT_EQ(x.FunctionIndex, y.FunctionIndex) << channel;
                EXPECT_EQ(x.DataKind, y.DataKind) << channel;
                EXPECT_EQ(x.ValueWidth, y.ValueWidth) << channel;
                EXPECT_EQ(x.PropertyText, y.PropertyText) << channel;
                EXPECT_EQ(x.Name, y.Name) << channel;
                ASSERT_EQ(x.Events.size(), y.Events.size()) << channel;
                for (std::size_t e = 0; e < x.Events.size(); ++e) {
                    const refdecode::EventEntryType &w = y.Events[e];
                    const EventEntryType z{w.Kind, w.Channel, w.Time, w.Fraction, w.Duration, w.PeriodCount};
                    ASSERT_EQ(x.Events[e], z) << channel << " event " << e;
                }
                events += int(x.Events.size());
                ExpectSameSeries(x.Series, y.Series, channel);
                values += x.Series.GetNumDatapoints();
                records += x.Series.GetNumRecords();
            }
            ++sessions;
        }
    }
}

// Seeded images decoded by the decoder as set up by `setup` and by the reference, compared whole.
void CompareWithReference(unsigned seed, int cycles, const std::function<void(CDataDecode &)> &setup, Counts &counts,
                          std::span<const Shape> shapes = kMixedShapes)
{
    std::mt19937 random(seed);
    for (int cycle = 0; cycle < cycles; ++cycle)
        CompareImage(RandomImage(random, shapes), setup, counts, "cycle " + std::to_string(cycle));
}

TEST_F(DecodeReference, ManyRecordImagesDecodeValueForValueAsTheReference)
{
    Counts counts;
    CompareWithReference(4711, 120, [](CDataDecode &) {}, counts);
    // The images held what the comparison is about.
    EXPECT_GT(counts.sessions, 150);
    EXPECT_GT(counts.records, 10000);
    EXPECT_GT(counts.values, 1000000);
    EXPECT_GT(counts.events, 500);
}

// Every run of records in one arena, with and without its pages made ready on a second thread
// while the values are written (as the largest images are read), whole or corrupt.
TEST_F(DecodeReference, ValuesInOneArenaDecodeValueForValueAsTheReference)
{
    for (const bool ready : {false, true}) {
        Counts counts;
        CompareWithReference(4712 + unsigned(ready), 40, [ready](CDataDecode &d) {
            d.m_arenaFromBytes = 1;
            d.m_readyPagesFromBytes = ready ? 1 : ~std::size_t(0);
        }, counts);
        EXPECT_GT(counts.records, 2500) << ready;
        EXPECT_GT(counts.values, 250000) << ready;
    }
}

// Short records that continue each other, one a block, on every channel count the fused pass
// takes and beside a derived series, in the series' own room and in one arena: each record goes
// on where the one before went, until a gap, a repeated time or a broken block starts another.
TEST_F(DecodeReference, ShortContinuingRecordsDecodeValueForValueAsTheReference)
{
    const Shape shapes[] = {
        {5244, 4, false, 0, false, true}, {5244, 3, false, 0, false, true}, {5244, 1, false, 1, false, true},
        {5244, 2, false, 2, false, true}, {5450, 2, false, 0, false, true},
    };
    for (const bool arena : {false, true}) {
        Counts counts;
        CompareWithReference(4720 + unsigned(arena), 60, [arena](CDataDecode &d) {
            if (arena) {
                d.m_arenaFromBytes = 1;
                d.m_readyPagesFromBytes = 1;
            }
        }, counts, shapes);
        EXPECT_GT(counts.values, 200000) << arena;
        EXPECT_GT(counts.records, 1000) << arena;
    }
}

// Images as large as a logger's memory, whose values fill an arena readied on a second thread
// as they are decoded: whole, and with a record's length made impossible somewhere (the session
// ends there, as the reference ends it; nothing before is lost).
TEST_F(DecodeReference, LargeImagesDecodedWithReadiedPagesAsTheReference)
{
    std::mt19937 random(4714);
    const std::vector<std::uint8_t> whole = LargeMemoryImage(12 << 20, 256, 5244, 4);
    for (int cycle = 0; cycle < 3; ++cycle) {
        std::vector<std::uint8_t> image = whole;
        if (cycle > 0) {
            const std::size_t block = 2 + random() % (image.size() / 256 - 4);
            image[block * 256 + 1] = 0xFF;   // more sets than any block holds
        }
        Counts counts;
        CompareImage(image, [](CDataDecode &) {}, counts, "cycle " + std::to_string(cycle));
        EXPECT_GT(counts.values, cycle == 0 ? 5000000 : 0) << cycle;
    }
}

} // namespace
