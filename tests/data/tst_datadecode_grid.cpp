// A record in the logger's memory goes on in the one before it only when it starts on that
// one's next slot; every point keeps the time the logger recorded it at.

#include "DecodeTestSupport.h"
#include "TestSupport.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <random>

using namespace fixture;

namespace {

constexpr double kUnit = 1.0 / 65536.0;

double PointTime(const CChannelInfo &series, int point)
{
    CTime t;
    double f = 0.0;
    series.GetDatapointTime(t, f, point);
    return double(t.GetTime() - CInstConfig::LoggerEpoch()) + f;
}

struct GridCase
{
    const char *name;
    std::int32_t seconds;   // of the second record; the first holds 1000 .. 1040 at 10 s
    unsigned fraction;
    bool continues;
};

const GridCase kGridCases[] = {
    {"OnTheGrid", 1050, 0, true},
    {"RoundedLate", 1050, 1, true},
    {"RoundedEarly", 1049, 65535, true},
    {"HalfASecondLate", 1050, 0x8000, false},
    {"FourAndAHalfSecondsLate", 1054, 0x8000, false},
    {"NineSecondsLate", 1059, 0, false},
    {"AWholePeriodLate", 1060, 0, false},
    {"HalfASecondEarly", 1049, 0x8000, false},
    {"FiveSecondsEarly", 1045, 0, false},
};

struct GridShape
{
    const char *name;
    unsigned model;
    int rows;
    unsigned mode;
    bool newerFirst;   // the memory wrapped: the later record is stored first
};

const GridShape kShapes[] = {
    {"TwoInputs", 5244, 2, 0, false},
    {"Derived", 5450, 2, 0, false},   // a product series: the records go through the plain append
    {"Fifo", 5244, 2, 1, true},
};

void PrintTo(const GridCase &k, std::ostream *os)
{
    *os << k.name;
}

void PrintTo(const GridShape &s, std::ostream *os)
{
    *os << s.name;
}

class RecordGridTest : public AppTest, public ::testing::WithParamInterface<std::tuple<GridShape, GridCase>>
{
};

} // namespace

TEST_P(RecordGridTest, EveryPointKeepsTheTimeTheLoggerGaveIt)
{
    const GridShape &shape = std::get<0>(GetParam());
    const GridCase &k = std::get<1>(GetParam());
    MemoryImage m(256);
    m.AddHeader(MakeHeader(MakeSetup(shape.model, 3, shape.rows, 10, 0, shape.mode)));
    const DataRecordBlock older = RampRecord(shape.rows, 5, 1000, 0);
    DataRecordBlock newer = RampRecord(shape.rows, 5, k.seconds, 100);
    newer.fraction = k.fraction;
    if (shape.newerFirst) {
        m.AddRecord(newer);
        m.AddRecord(older);
    } else {
        m.AddRecord(older);
        m.AddRecord(newer);
    }
    const DecodeOutcome d = DecodeImage(m.Bytes(), 256);
    ASSERT_EQ(d.sessions.size(), 1u);
    const auto &channels = d.sessions[0]->Channels;
    ASSERT_GE(channels.size(), std::size_t(shape.rows));
    const double newerStart = double(k.seconds) + k.fraction * kUnit;
    // Joined records are laid on the first one's grid: that is the logger's own time to the
    // header's rounding.
    const double within = k.continues ? 1.5 * kUnit : 1e-6;
    for (std::size_t c = 0; c < channels.size(); ++c) {
        SCOPED_TRACE(testing::Message() << "channel " << c);
        const CChannelInfo &series = channels[c].Series;
        EXPECT_EQ(series.GetNumRecords(), k.continues ? 1 : 2);
        ASSERT_EQ(series.GetNumDatapoints(), 10);
        if (int(c) >= shape.rows) {
            // The product series falls at the times of the rows it is made of.
            for (int p = 0; p < 10; ++p)
                EXPECT_DOUBLE_EQ(PointTime(series, p), PointTime(channels[0].Series, p)) << "point " << p;
            continue;
        }
        if (!shape.newerFirst) {
            // Each record was given its room once, as the walk ahead counted it: no more.
            for (int r = 0; r < series.GetNumRecords(); ++r)
                EXPECT_EQ(series.GetRecord(r)->m_values.capacity(), std::size_t(series.GetNumPointsInRecord(r)))
                    << "record " << r;
        }
        for (int p = 0; p < 10; ++p) {
            // Value base + 10c + set: the value says which record and set the point is.
            const int v = series.GetValue(p).Value() - 10 * int(c);
            const bool isNewer = v >= 100;
            const int set = isNewer ? v - 100 : v;
            ASSERT_TRUE(set >= 0 && set < 5) << "point " << p << " value " << v;
            const double truth = (isNewer ? newerStart : 1000.0) + 10.0 * set;
            EXPECT_NEAR(PointTime(series, p), truth, within) << "point " << p << " value " << v;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Starts, RecordGridTest, ::testing::Combine(::testing::ValuesIn(kShapes), ::testing::ValuesIn(kGridCases)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// Many records of a logger that stops and starts again, some on the grid, some a rounding off
// it, some late or early by any amount: every point at the time its record gave it, the
// records broken exactly where a start leaves the grid.
TEST(RecordGridRandom, EveryPointOfManyRecordsKeepsItsTime)
{
    for (const unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        const std::uint32_t whole = std::uniform_int_distribution<std::uint32_t>(1, 30)(rng);
        const unsigned fraction = std::uniform_int_distribution<unsigned>(0, 65535)(rng);
        const long long period = (long long)whole * 65536 + fraction;   // 1/65536 s
        MemoryImage m(256);
        m.AddHeader(MakeHeader(MakeSetup(5244, 3, 1, whole, fraction, 0)));

        std::vector<long long> truth;   // each point's time as its header gives it, 1/65536 s
        std::vector<int> values;
        int records = 0;
        long long recordStart = 0;
        long long recordPoints = 0;
        long long at = 1000000LL * 65536;
        for (int r = 0; r < 400; ++r) {
            const int sets = std::uniform_int_distribution<int>(2, 40)(rng);
            if (r > 0) {
                const long long next = recordStart + recordPoints * period;
                // The smallest miss that must not join: past the rounding the record allows.
                const long long least = recordPoints + 4;
                int kind = std::uniform_int_distribution<int>(0, 4)(rng);
                if (least >= period - 1 && (kind == 2 || kind == 3))
                    kind = 0;
                switch (kind) {
                case 0: at = next; break;
                case 1: at = next + (std::uniform_int_distribution<int>(0, 1)(rng) ? 1 : -1); break;
                case 2: at = next + std::uniform_int_distribution<long long>(least, period - 1)(rng); break;
                case 3: at = next - std::uniform_int_distribution<long long>(least, period - 1)(rng); break;
                default:
                    at = next + std::uniform_int_distribution<long long>(1, 3)(rng) * period
                         + std::uniform_int_distribution<long long>(0, period - 1)(rng);
                    break;
                }
                if (kind >= 2) {
                    ++records;
                    recordStart = at;
                    recordPoints = 0;
                }
            } else {
                records = 1;
                recordStart = at;
            }
            DataRecordBlock b;
            b.seconds = std::int32_t(at >> 16);
            b.fraction = unsigned(at & 0xFFFF);
            b.widths = {2};
            for (int k = 0; k < sets; ++k) {
                const int v = int(values.size() % 30000);
                b.sets.push_back({{v, v, v}});
                values.push_back(v);
                truth.push_back(at + k * period);
            }
            recordPoints += sets;
            m.AddRecord(b);
        }

        const DecodeOutcome d = DecodeImage(m.Bytes(), 256);
        ASSERT_EQ(d.sessions.size(), 1u);
        const CChannelInfo &series = d.sessions[0]->Channels[0].Series;
        EXPECT_EQ(series.GetNumRecords(), records);
        ASSERT_EQ(series.GetNumDatapoints(), int(truth.size()));
        int wrong = 0;
        for (int p = 0; p < int(truth.size()); ++p) {
            const double t = PointTime(series, p);
            const bool right = series.GetValue(p).Value() == values[std::size_t(p)]
                               && std::fabs(t - double(truth[std::size_t(p)]) * kUnit) <= 1.5 * kUnit;
            if (!right && ++wrong <= 5)
                ADD_FAILURE() << "point " << p << " at " << t << " s, the logger gave "
                              << double(truth[std::size_t(p)]) * kUnit << " s";
        }
        EXPECT_EQ(wrong, 0);
    }
}
