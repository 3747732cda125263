#include "TestSupport.h"

#include "data/ChannelInfo.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <random>
#include <stdexcept>

namespace {

const CTime T(2024, 3, 1, 12, 0, 0);

sMINMAXAVG Triple(int a, int b, int c)
{
    return sMINMAXAVG{{a, b, c}};
}

// A series with wide limits and the given runs of values, one record per run.
struct SeriesRun
{
    std::int64_t startOffset;  // seconds after T
    double fraction;
    std::vector<int> values;
};

CChannelInfo MakeSeries(double step, const std::vector<SeriesRun> &runs, int upper = 1000000, int lower = -1000000,
                        double multiplier = 1.0)
{
    CChannelInfo s(3, 0x00FF00, step, multiplier, "V", upper, lower);
    for (const SeriesRun &run : runs) {
        s.AddNewRecord(T + run.startOffset, run.fraction);
        for (int v : run.values)
            s.AddValue(v);
    }
    return s;
}

double Seconds(CTime t, double f)
{
    return double((t - T).GetTotalSeconds()) + f;
}

} // namespace

TEST(ChannelInfo, DefaultsOfANewSeries)
{
    CChannelInfo s;
    EXPECT_EQ(s.GetChannelNumber(), -1);
    EXPECT_TRUE(s.IsVisible());
    EXPECT_EQ(s.GetColor(), 0u);
    EXPECT_EQ(s.GetDisplaySide(), 0);
    EXPECT_EQ(s.GetSampleStep(), 0.0);
    EXPECT_EQ(s.GetSampleMultiplier(), 0.0);
    EXPECT_EQ(s.GetPrecisionExp(), 0);
    int mn = 0, mx = 0;
    s.GetMinMaxValues(mn, mx);
    EXPECT_EQ(mn, INT_MAX);
    EXPECT_EQ(mx, INT_MIN);
    double lo = 0, hi = 0;
    EXPECT_EQ(s.GetAlarmValues(lo, hi), 0);
    EXPECT_EQ(lo, DBL_MAX);
    EXPECT_EQ(hi, -DBL_MAX);
    EXPECT_EQ(s.GetUpperAlarmValue(), DBL_MAX);
    EXPECT_EQ(s.GetLowerAlarmValue(), DBL_MAX);
}

TEST(ChannelInfo, EmptySeriesGivesItsDefaults)
{
    CChannelInfo s;
    s.SetSampleStep(1.0);
    EXPECT_FALSE(s.AddValue(5));
    EXPECT_FALSE(s.AddValue(5, 1, 9));
    EXPECT_EQ(s.GetNumDatapoints(), 0);
    EXPECT_EQ(s.GetValue(0), Triple(INT_MAX, INT_MAX, INT_MAX));
    EXPECT_EQ(s.GetLastValue(), 0);
    EXPECT_EQ(s.GetDuration(), 0.0);
    EXPECT_EQ(s.GetNumTotalSteps(), 0);
    EXPECT_EQ(s.GetNearestDatapoint(T, false), -1);
    EXPECT_EQ(s.GetNumberOfEvents(false), 0);
    EXPECT_EQ(s.GetTotalPulses(0, 10), 0);
    EXPECT_EQ(s.GetNumPointsInRecord(0), -1);
    EXPECT_EQ(s.GetValueInRecord(0, 0), INT_MAX);
    EXPECT_EQ(s.GetUnits(0), QString());
    double offset = -7;
    EXPECT_EQ(s.GetValueVector(0, offset), nullptr);
    EXPECT_EQ(offset, -7);

    CTime t = 42;
    double f = 0.5;
    s.GetDatapointTime(t, f, -1);
    s.GetDatapointTime(t, f, 3);
    s.GetEndTime(t, f, -1);
    s.GetEndTime(t, f, 3);
    s.GetStartTimeOfRecord(t, f, 0);
    s.GetTimeOfDP(0, t, f);
    EXPECT_EQ(t.GetTime(), 42);
    EXPECT_EQ(f, 0.5);

    double mn = 0, mx = 0, avg = 0;
    s.GetMinMaxAvgValues(mn, mx, avg, true, -1, -1);
    EXPECT_EQ(mn, DBL_MAX);
    EXPECT_EQ(mx, -DBL_MAX);
    EXPECT_EQ(avg, DBL_MAX);
}

TEST(ChannelInfo, AddValueClampsAndReportsNewExtremes)
{
    struct Case
    {
        int upper, lower;
    };
    // The limits may be stored either way round.
    for (const Case c : {Case{100, -100}, Case{-100, 100}}) {
        SCOPED_TRACE(c.upper);
        CChannelInfo s(1, 0, 1.0, 1.0, "V", c.upper, c.lower);
        s.AddNewRecord(T, 0.0);
        EXPECT_TRUE(s.AddValue(250));
        EXPECT_EQ(s.GetValue(0), Triple(100, 100, 100));
        int mn = 0, mx = 0;
        s.GetMinMaxValues(mn, mx);
        EXPECT_EQ(mn, 250);
        EXPECT_EQ(mx, 250);
        EXPECT_TRUE(s.AddValue(50));   // new minimum
        EXPECT_FALSE(s.AddValue(60));  // inside both extremes
        EXPECT_TRUE(s.AddValue(-300));
        EXPECT_EQ(s.GetValue(3), Triple(-100, -100, -100));
        EXPECT_EQ(s.GetNumDatapoints(), 4);
        EXPECT_EQ(s.GetLastValue(), -100);
    }
}

TEST(ChannelInfo, AddValueWithPeriodExtremes)
{
    CChannelInfo s(1, 0, 1.0, 1.0, "V", 1000, -1000);
    s.AddNewRecord(T, 0.0);
    EXPECT_TRUE(s.AddValue(5, 1, 9));
    EXPECT_EQ(s.GetValue(0), Triple(5, 9, 1));
    int mn = 0, mx = 0;
    s.GetMinMaxValues(mn, mx);
    EXPECT_EQ(mn, 1);
    EXPECT_EQ(mx, 9);
    // Each element is clamped on its own; the extremes see the unclamped input.
    EXPECT_TRUE(s.AddValue(500, -2000, 3000));
    EXPECT_EQ(s.GetValue(1), Triple(500, 1000, -1000));
    s.GetMinMaxValues(mn, mx);
    EXPECT_EQ(mn, -2000);
    EXPECT_EQ(mx, 3000);
}

// Runs added in one go leave what adding their values one at a time leaves.
TEST(ChannelInfo, AddValuesMatchesAddingOneAtATime)
{
    struct Case
    {
        const char *name;
        int upper, lower;
        std::vector<std::vector<sMINMAXAVG>> runs;  // {value, maximum, minimum}, one call each
    };
    const Case cases[] = {
        {"inside", 100, -100, {{Triple(1, 2, 0), Triple(5, 9, -3)}, {Triple(4, 4, 4)}, {Triple(6, 10, -4)}}},
        {"clamped", 100, -100, {{Triple(250, 300, 200)}, {Triple(0, 0, 0), Triple(-500, 5, -600)}, {}}},
        {"reversed limits", -100, 100, {{Triple(50, 150, -150), Triple(99, 101, 98)}, {Triple(-100, 100, -101)}}},
        {"default limits", 0, 0, {{Triple(1234, 1300, 1200)}, {Triple(-1, 0, -2)}}},
        {"extremes of the int range", INT_MAX, INT_MIN,
         {{Triple(INT_MAX, INT_MAX, INT_MIN), Triple(0, 0, 0)}, {Triple(INT_MIN, INT_MAX, INT_MIN)}}},
        // Only the maximum and the minimum move the running extremes, however far the value goes.
        {"value beyond its own extremes", 1000, -1000, {{Triple(900, 10, 5)}, {Triple(-900, 20, 15)}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CChannelInfo bulk(1, 0, 1.0, 1.0, "V", c.upper, c.lower);
        CChannelInfo single = bulk;
        EXPECT_FALSE(bulk.AddValues(c.runs[0]));  // no record yet
        EXPECT_EQ(bulk.GetNumDatapoints(), 0);
        for (std::size_t r = 0; r < c.runs.size(); ++r) {
            // Runs 0, 2, 4 start a record; the others continue it.
            if (r % 2 == 0) {
                bulk.AddNewRecord(T + std::int64_t(r) * 100, 0.0);
                single.AddNewRecord(T + std::int64_t(r) * 100, 0.0);
            }
            bool changed = false;
            for (const sMINMAXAVG &v : c.runs[r])
                changed |= single.AddValue(v.Value(), v.Min(), v.Max());
            EXPECT_EQ(bulk.AddValues(c.runs[r]), changed) << "run " << r;
        }
        EXPECT_EQ(bulk.GetNumDatapoints(), single.GetNumDatapoints());
        ASSERT_EQ(bulk.GetNumRecords(), single.GetNumRecords());
        for (int r = 0; r < bulk.GetNumRecords(); ++r)
            EXPECT_EQ(bulk.GetRecord(r)->m_values, single.GetRecord(r)->m_values) << "record " << r;
        int bMin = 0, bMax = 0, sMin = 0, sMax = 0;
        bulk.GetMinMaxValues(bMin, bMax);
        single.GetMinMaxValues(sMin, sMax);
        EXPECT_EQ(bMin, sMin);
        EXPECT_EQ(bMax, sMax);
    }
}

TEST(ChannelInfo, RepeatedValueMatchesAddingOneAtATime)
{
    CChannelInfo bulk(1, 0, 1.0, 1.0, "V", 100, -100);
    CChannelInfo single = bulk;
    EXPECT_FALSE(bulk.AddRepeatedValue(1, 3));  // no record yet
    EXPECT_EQ(bulk.GetNumDatapoints(), 0);
    bulk.AddNewRecord(T, 0.0);
    single.AddNewRecord(T, 0.0);
    struct Run
    {
        int value, count;
    };
    for (const Run run : {Run{0, 4}, Run{1, 0}, Run{250, 2}, Run{1, 3}, Run{-300, 1}, Run{0, 5}}) {
        bool changed = false;
        for (int k = 0; k < run.count; ++k)
            changed |= single.AddValue(run.value);
        EXPECT_EQ(bulk.AddRepeatedValue(run.value, run.count), changed) << run.value;
    }
    EXPECT_EQ(bulk.GetNumDatapoints(), single.GetNumDatapoints());
    EXPECT_EQ(bulk.GetRecord(0)->m_values, single.GetRecord(0)->m_values);
    int bMin = 0, bMax = 0, sMin = 0, sMax = 0;
    bulk.GetMinMaxValues(bMin, bMax);
    single.GetMinMaxValues(sMin, sMax);
    EXPECT_EQ(bMin, sMin);
    EXPECT_EQ(bMax, sMax);
}

TEST(ChannelInfo, ReservedRoomHoldsNoValues)
{
    CChannelInfo s(1, 0, 1.0, 1.0, "V", 100, -100);
    s.ReserveValues(10);  // no record: nothing to reserve in
    s.AddNewRecord(T, 0.0);
    s.AddValue(5);
    s.ReserveValues(1000);
    EXPECT_GE(s.GetRecord(0)->m_values.capacity(), 1001u);
    s.AddValue(6);
    s.AddNewRecord(T + 100, 0.0);
    s.ReserveValues(1000);
    s.ReleaseSpareValues();
    // The room that was not filled goes back; what the records hold stays.
    EXPECT_LT(s.GetRecord(0)->m_values.capacity(), 1000u);
    EXPECT_LT(s.GetRecord(1)->m_values.capacity(), 1000u);
    EXPECT_EQ(s.GetRecord(0)->m_values, (std::vector<sMINMAXAVG>{Triple(5, 5, 5), Triple(6, 6, 6)}));
    EXPECT_TRUE(s.GetRecord(1)->m_values.empty());
    EXPECT_EQ(s.GetNumDatapoints(), 2);
    EXPECT_EQ(s.GetNumPointsInRecord(1), 0);
}

TEST(ChannelInfo, DefaultLimitsTurnEveryValueIntoZero)
{
    CChannelInfo s;
    s.AddNewRecord(T, 0.0);
    s.AddValue(1234);
    EXPECT_EQ(s.GetValue(0), Triple(0, 0, 0));
}

TEST(ChannelInfo, PointTimes)
{
    struct Case
    {
        double step;
        double startFraction;
        int point;
        std::int64_t seconds;
        double fraction;
    };
    const Case cases[] = {
        {0.25, 0.75, 3, 1, 0.5},
        {2.5, 0.75, 3, 8, 0.25},
        {1.0, 0.0, 0, 0, 0.0},
        {1.0, 0.5, 9, 9, 0.5},
        {0.1, 0.0, 9, 0, 0.9},
        {1.0, 0.5, 50, 9, 0.5},   // clamped to the last point
        {1.0, 0.5, -4, 0, 0.5},   // clamped to the first point
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.step << " " << c.point);
        CChannelInfo s = MakeSeries(c.step, {{0, c.startFraction, std::vector<int>(10, 1)}});
        CTime t;
        double f = -1;
        s.GetDatapointTime(t, f, c.point);
        EXPECT_EQ((t - T).GetTotalSeconds(), c.seconds);
        EXPECT_NEAR(f, c.fraction, 1e-9);
        CTime t2;
        double f2 = -1;
        s.GetTimeOfDP(c.point, t2, f2);
        EXPECT_EQ(t2, t);
        EXPECT_NEAR(f2, f, 1e-12);
    }
}

TEST(ChannelInfo, PointTimesAcrossRecords)
{
    CChannelInfo s = MakeSeries(0.5, {{0, 0.25, {1, 2, 3}}, {100, 0.5, {}}, {200, 0.75, {4, 5}}});
    CTime t;
    double f = 0;
    s.GetDatapointTime(t, f, 4);
    EXPECT_EQ((t - T).GetTotalSeconds(), 201);
    EXPECT_NEAR(f, 0.25, 1e-12);
    s.GetDatapointTime(t, f, -1);
    EXPECT_EQ(t, T);
    EXPECT_EQ(f, 0.25);
    EXPECT_EQ(s.GetValue(3), Triple(4, 4, 4));
    EXPECT_EQ(s.GetNumPointsInRecord(1), 0);
    s.GetStartTimeOfRecord(t, f, 2);
    EXPECT_EQ((t - T).GetTotalSeconds(), 200);
    EXPECT_EQ(f, 0.75);
}

TEST(ChannelInfo, EndTimes)
{
    // One step after the last value of the last record.
    CChannelInfo s = MakeSeries(1.0, {{0, 0.0, std::vector<int>(10, 1)}});
    CTime t;
    double f = -1;
    s.GetEndTime(t, f, -1);
    EXPECT_EQ(t, T + 10);
    EXPECT_EQ(f, 0.0);
    EXPECT_EQ(s.GetDuration(), 10.0);
    EXPECT_EQ(s.GetNumTotalSteps(), 10);

    // The end at a point keeps the sub-second part of its offset.
    CChannelInfo q = MakeSeries(0.25, {{0, 0.5, {1, 2, 3, 4, 5, 6}}, {10, 0.5, {7, 8}}});
    q.GetEndTime(t, f, 3);
    EXPECT_EQ(t, T + 1);
    EXPECT_NEAR(f, 0.25, 1e-12);
    // A point that begins a record resolves to the end of the record before.
    q.GetEndTime(t, f, 6);
    EXPECT_EQ(t, T + 2);
    EXPECT_NEAR(f, 0.0, 1e-12);
    q.GetEndTime(t, f, 7);
    EXPECT_EQ(t, T + 10);
    EXPECT_NEAR(f, 0.75, 1e-12);
    q.GetEndTime(t, f, -1);
    EXPECT_EQ(t, T + 11);
    EXPECT_NEAR(f, 0.0, 1e-12);
    EXPECT_NEAR(q.GetDuration(), 10.5, 1e-12);
    EXPECT_EQ(q.GetNumTotalSteps(), 42);
    EXPECT_NEAR(q.GetDuration(2, 6), 1.0, 1e-12);
}

TEST(ChannelInfo, TotalStepsWithoutAStepIsZero)
{
    CChannelInfo s = MakeSeries(0.0, {{0, 0.0, {1, 2, 3}}});
    EXPECT_EQ(s.GetNumTotalSteps(), 0);
}

TEST(ChannelInfo, NearestPoint)
{
    // Points at T + 0.5, T + 1.5, T + 2.5.
    CChannelInfo s = MakeSeries(1.0, {{0, 0.5, {1, 2, 3}}});
    struct Case
    {
        std::int64_t offset;
        bool wholeSecond;
        int expected;
    };
    const Case cases[] = {
        {2, false, 1}, {2, true, 2}, {0, false, 0}, {0, true, 0}, {-100, true, 0},
        {1, false, 0}, {3, false, 2}, {500, false, 2}, {500, true, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " " << c.wholeSecond);
        EXPECT_EQ(s.GetNearestDatapoint(T + c.offset, c.wholeSecond), c.expected);
    }
}

TEST(ChannelInfo, NearestPointSkipsToLaterRecords)
{
    CChannelInfo s = MakeSeries(2.0, {{0, 0.0, {1, 2, 3}}, {1000, 0.0, {}}, {1000, 0.0, {4, 5, 6}}});
    EXPECT_EQ(s.GetNearestDatapoint(T + 1003, false), 4);
    EXPECT_EQ(s.GetNearestDatapoint(T + 500, false), 5);  // nothing within a step
    // An empty record that starts inside the span of the one before.
    CChannelInfo inside = MakeSeries(1.0, {{0, 0.0, std::vector<int>(101, 1)}, {50, 0.0, {}}, {200, 0.0, {1, 2}}});
    EXPECT_EQ(inside.GetNearestDatapoint(T + 61, false), 61);
    EXPECT_EQ(inside.GetNearestDatapoint(T + 201, false), 102);
    inside.SwapRecords(1, 1);
    inside.MergeRecords(0, 1);  // rebuilt from scratch: the same answers
    EXPECT_EQ(inside.GetNearestDatapoint(T + 61, false), 61);
    EXPECT_EQ(inside.GetNearestDatapoint(T + 201, false), 102);
    CChannelInfo flat = MakeSeries(0.0, {{0, 0.0, {1, 2, 3}}});
    EXPECT_EQ(flat.GetNearestDatapoint(T + 1, false), 2);
}

TEST(ChannelInfo, StatisticsRanges)
{
    // Raw 10, 20, 30 | 40, 50 with multiplier 0.5.
    CChannelInfo s = MakeSeries(1.0, {{0, 0.0, {10, 20, 30}}, {10, 0.0, {40, 50}}}, 1000, -1000, 0.5);
    struct Case
    {
        int from, to;
        double min, max, avg;
    };
    const Case cases[] = {
        {-1, -1, 5, 25, 15},   // whole series
        {0, 0, 5, 25, 15},     // equal bounds of 0 stand for the whole series as well
        {3, 3, 20, 20, 20},    // any other equal pair: that one point
        {1, 3, 10, 20, 15},    // the first value of a record closes the range
        {-5, 1, 5, 10, 7.5},
        {2, 99, 15, 25, 20},
        {4, 99, 25, 25, 25},
        {7, 9, DBL_MAX, -DBL_MAX, DBL_MAX},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << ".." << c.to);
        double mn = 0, mx = 0, avg = 0;
        s.GetMinMaxAvgValues(mn, mx, avg, true, c.from, c.to);
        EXPECT_DOUBLE_EQ(mn, c.min);
        EXPECT_DOUBLE_EQ(mx, c.max);
        EXPECT_DOUBLE_EQ(avg, c.avg);
        double mn2 = 0, mx2 = 0;
        s.GetMinMaxValues(mn2, mx2, true, c.from, c.to);
        EXPECT_EQ(mn2, mn);
        EXPECT_EQ(mx2, mx);
    }
}

TEST(ChannelInfo, StatisticsCountOnlyValuesInsideTheLimits)
{
    CChannelInfo s = MakeSeries(1.0, {{0, 0.0, {100, 50, -100, 0}}}, 100, -100, 2.0);
    double mn = 0, mx = 0, avg = 0;
    s.GetMinMaxAvgValues(mn, mx, avg, false, -1, -1);
    EXPECT_DOUBLE_EQ(mn, 0);
    EXPECT_DOUBLE_EQ(mx, 100);
    EXPECT_DOUBLE_EQ(avg, 50);
    s.GetMinMaxAvgValues(mn, mx, avg, true, -1, -1);
    EXPECT_DOUBLE_EQ(mn, -200);
    EXPECT_DOUBLE_EQ(mx, 200);
    EXPECT_DOUBLE_EQ(avg, 25);

    // Nothing counts: the average reads as not there.
    CChannelInfo edge = MakeSeries(1.0, {{0, 0.0, {100, -100}}}, 100, -100, 1.0);
    edge.GetMinMaxAvgValues(mn, mx, avg, false, -1, -1);
    EXPECT_EQ(avg, DBL_MAX);
    EXPECT_EQ(mn, DBL_MAX);
    EXPECT_EQ(mx, -DBL_MAX);
}

TEST(ChannelInfo, StatisticsWithReversedLimitsOrNegativeMultiplier)
{
    struct Case
    {
        int upper, lower;
        double multiplier;
        double min, max, avg;
    };
    const Case cases[] = {
        {100, -100, 1.0, 10, 30, 20},
        {-100, 100, 1.0, 10, 30, 20},
        {100, -100, -0.5, -15, -5, -10},
        {-100, 100, -0.5, -15, -5, -10},
        {20, -100, 1.0, 10, 20, 50.0 / 3},  // 30 is held at the upper limit
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.upper << " " << c.lower << " " << c.multiplier);
        CChannelInfo s = MakeSeries(1.0, {{0, 0.0, {}}});
        s.SetLimits(1000, -1000, -1);
        s.AddValue(10);
        s.AddValue(20);
        s.AddValue(30);
        s.SetUpperLimit(c.upper);
        s.SetLowerLimit(c.lower);
        s.SetSampleMultiplier(c.multiplier);
        double mn = 0, mx = 0, avg = 0;
        s.GetMinMaxAvgValues(mn, mx, avg, true, -1, -1);
        EXPECT_DOUBLE_EQ(mn, c.min);
        EXPECT_DOUBLE_EQ(mx, c.max);
        EXPECT_DOUBLE_EQ(avg, c.avg);
    }
}

TEST(ChannelInfo, StatisticsMatchAPlainWalk)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> value(-500, 500);
    std::vector<SeriesRun> runs;
    std::vector<int> all;
    for (int r = 0; r < 6; ++r) {
        SeriesRun run{r * 1000, 0.0, {}};
        const int n = r == 2 ? 0 : 40 + r * 7;
        for (int i = 0; i < n; ++i) {
            run.values.push_back(value(rng));
            all.push_back(run.values.back());
        }
        runs.push_back(run);
    }
    CChannelInfo s = MakeSeries(1.0, runs, 300, -400, 0.1);
    const int n = int(all.size());
    ASSERT_EQ(s.GetNumDatapoints(), n);
    std::uniform_int_distribution<int> index(-3, n + 3);
    for (int trial = 0; trial < 200; ++trial) {
        const int from = index(rng);
        const int to = index(rng);
        const bool every = trial % 2 == 0;
        int first = from < 0 ? 0 : from;
        int last = (to == -1 || to >= n) ? n - 1 : to;
        if (from == to && from <= 0) {
            first = 0;
            last = n - 1;
        }
        double sum = 0, mn = DBL_MAX, mx = -DBL_MAX;
        int count = 0;
        for (int i = first; i <= last && i < n; ++i) {
            const int raw = std::clamp(all[std::size_t(i)], -400, 300);
            if (!every && !(raw > -400 && raw < 300))
                continue;
            const double x = std::clamp(raw * 0.1, -40.0, 30.0);
            sum += x;
            ++count;
            mn = std::min(mn, x);
            mx = std::max(mx, x);
        }
        double gmn = 0, gmx = 0, gavg = 0;
        s.GetMinMaxAvgValues(gmn, gmx, gavg, every, from, to);
        SCOPED_TRACE(testing::Message() << from << ".." << to);
        EXPECT_EQ(gmn, mn);
        EXPECT_EQ(gmx, mx);
        EXPECT_DOUBLE_EQ(gavg, count ? sum / count : DBL_MAX);
    }
}

TEST(ChannelInfo, OutOfLimitTest)
{
    CChannelInfo s = MakeSeries(1.0, {{0, 0.0, {1}}}, 100, -100);
    struct Case
    {
        int value, record;
        bool out;
        int after;
    };
    const Case cases[] = {
        {100, -1, true, 100},   // series limits: a value on a limit is out, and stays
        {-100, -1, true, -100},
        {150, -1, true, 150},
        {99, -1, false, 99},
        {100, 0, false, 100},   // record limits: on the limit is inside
        {150, 0, true, 100},    // beyond it: held at the limit
        {-150, 0, true, -100},
        {150, 5, true, 150},    // no such record: the series' limits
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " r" << c.record);
        int v = c.value;
        EXPECT_EQ(s.IsOLValue(v, c.record), c.out);
        EXPECT_EQ(v, c.after);
        // The same answers with the limits stored the other way round.
        CChannelInfo reversed = MakeSeries(1.0, {{0, 0.0, {1}}}, -100, 100);
        int w = c.value;
        EXPECT_EQ(reversed.IsOLValue(w, c.record), c.out);
        EXPECT_EQ(w, c.after);
    }
}

TEST(ChannelInfo, Events)
{
    struct Case
    {
        std::vector<SeriesRun> runs;
        bool falling;
        int from, to;
        int expected;
    };
    const Case cases[] = {
        {{{0, 0, {0, 1, 0, 1, 0}}}, false, -1, -1, 2},
        {{{0, 0, {0, 1, 0, 1, 0}}}, true, -1, -1, 2},   // the change into the last point counts
        {{{0, 0, {0, 1, 0, 1, 0}}}, true, 0, 3, 1},
        {{{0, 0, {0, 1, 0, 1, 0}}}, false, 1, 3, 2},
        {{{0, 0, {0, 1, 0, 1, 0}}}, false, 2, 2, 0},
        {{{0, 0, {1}}, {5, 0, {0}}}, true, -1, -1, 0},   // never across a record boundary
        {{{0, 0, {1, 0}}, {5, 0, {1, 0}}}, true, -1, -1, 2},
        {{{0, 0, {0, 2, 0, 5, 1}}}, false, -1, -1, 0},   // only 0 and 1 count
        {{{0, 0, {1, 0, 1, 0}}, {9, 0, {}}, {9, 0, {0, 1, 0}}}, true, 3, -1, 2},
    };
    int i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(i++);
        CChannelInfo s = MakeSeries(1.0, c.runs);
        EXPECT_EQ(s.GetNumberOfEvents(c.falling, c.from, c.to), c.expected);
    }
}

TEST(ChannelInfo, TotalPulses)
{
    CChannelInfo s = MakeSeries(1.0, {{0, 0, {2, 3}}, {5, 0, {4, 5}}});
    struct Case
    {
        int from, to, sum;
    };
    for (const Case c : {Case{0, 3, 9}, Case{0, 4, 14}, Case{-1, 4, 14}, Case{1, 2, 3}, Case{0, -1, 0},
                         Case{2, 2, 0}, Case{3, 100, 5}}) {
        SCOPED_TRACE(testing::Message() << c.from << ".." << c.to);
        EXPECT_EQ(s.GetTotalPulses(c.from, c.to), c.sum);
    }
}

TEST(ChannelInfo, UnitsOfSeriesAndRecords)
{
    CChannelInfo s = MakeSeries(1.0, {{0, 0, {1, 2}}, {5, 0, {3}}});
    s.SetUnit("mV", -1);
    EXPECT_EQ(s.GetUnits(-1), "mV");
    EXPECT_EQ(s.GetUnits(0), QString());
    s.SetUnit("A", 1);
    EXPECT_EQ(s.GetUnits(1), "A");
    EXPECT_EQ(s.GetUnitByDPIndex(2), "A");
    EXPECT_EQ(s.GetUnitByDPIndex(99), "A");
    EXPECT_EQ(s.GetUnitByDPIndex(0), QString());
    s.SetUnit("x", 7);
    EXPECT_EQ(s.GetUnits(7), QString());
}

TEST(ChannelInfo, LimitsOfSeriesAndRecords)
{
    CChannelInfo s = MakeSeries(1.0, {{0, 0, {1}}, {5, 0, {2}}}, 10, -10);
    s.SetLimits(50, -50, 1);
    int up = 0, low = 0;
    s.GetLimits(up, low, 1);
    EXPECT_EQ(up, 50);
    EXPECT_EQ(low, -50);
    s.GetLimits(up, low, 0);
    EXPECT_EQ(up, 10);
    s.GetLimits(up, low, -1);
    EXPECT_EQ(up, 10);
    s.SetLimits(7, -7, 9);  // no such record: the series and every record
    s.GetLimits(up, low, 1);
    EXPECT_EQ(up, 7);
    EXPECT_EQ(low, -7);
    // The series' own limits change alone.
    s.SetUpperLimit(99);
    s.GetLimits(up, low, 0);
    EXPECT_EQ(up, 7);
    s.GetLimits(up, low, -1);
    EXPECT_EQ(up, 99);
}

TEST(ChannelInfo, ValueVectorAndValuesInRecord)
{
    CChannelInfo s = MakeSeries(0.5, {{0, 0.25, {1, 2}}, {10, 0.75, {3, 4, 5}}});
    double offset = 0;
    const CRecordValues *v = s.GetValueVector(1, offset);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->size(), 3u);
    EXPECT_DOUBLE_EQ(offset, 21.0);
    EXPECT_EQ(s.GetValueInRecord(2, 1), 5);
    EXPECT_EQ(s.GetValueInRecord(3, 1), INT_MAX);
    EXPECT_EQ(s.GetValueInRecord(-1, 1), INT_MAX);
    EXPECT_EQ(s.GetValueInRecord(0, -1), INT_MAX);
    EXPECT_EQ(s.GetValueVector(2, offset), nullptr);
}

TEST(ChannelInfo, RecordValueOutOfRangeThrows)
{
    CChannelRecordInfo rec;
    rec.m_nUpperLimit = 10;
    rec.m_nLowerLimit = -10;
    rec.AddValue(Triple(20, 5, -30));
    EXPECT_EQ(rec.GetValue(0), Triple(10, 5, -10));
    EXPECT_THROW(rec.GetValue(1), std::out_of_range);
    EXPECT_THROW(rec.GetValue(-1), std::out_of_range);
}

TEST(ChannelInfo, MergeJoinsRunsAndRenumbers)
{
    CChannelInfo s = MakeSeries(1.0, {{0, 0.5, {1, 2}}, {2, 0.5, {3, 4}}, {9, 0, {5}}}, 100, -100);
    s.SetLimits(3, -3, 0);  // the target's limits hold for what joins it
    int mn = 0, mx = 0;
    s.GetMinMaxValues(mn, mx);
    s.MergeRecords(0, 1);
    EXPECT_EQ(s.GetNumRecords(), 2);
    EXPECT_EQ(s.GetNumPointsInRecord(0), 4);
    EXPECT_EQ(s.GetNumPointsInRecord(1), 1);
    EXPECT_EQ(s.GetNumDatapoints(), 5);
    EXPECT_EQ(s.GetRecord(0)->m_nIndex, 0);
    EXPECT_EQ(s.GetRecord(1)->m_nIndex, 1);
    EXPECT_EQ(s.GetValue(3), Triple(3, 3, 3));
    EXPECT_EQ(s.GetValue(4), Triple(5, 5, 5));
    CTime t;
    double f = 0;
    s.GetStartTimeOfRecord(t, f, 0);
    EXPECT_EQ(t, T);
    EXPECT_EQ(f, 0.5);
    int mn2 = 0, mx2 = 0;
    s.GetMinMaxValues(mn2, mx2);
    EXPECT_EQ(mn2, mn);
    EXPECT_EQ(mx2, mx);
    s.MergeRecords(0, 5);  // out of range: nothing
    s.MergeRecords(1, 1);
    EXPECT_EQ(s.GetNumRecords(), 2);
}

TEST(ChannelInfo, SwapThenMergeAsTheDecoderDoes)
{
    // A later record that continues an earlier one is swapped in front and merged.
    CChannelInfo s = MakeSeries(1.0, {{10, 0, {3, 4}}, {0, 0, {1, 2}}});
    EXPECT_EQ(s.GetStartTime(), T + 10);
    s.SwapRecords(1, 0);
    EXPECT_EQ(s.GetStartTime(), T);
    EXPECT_EQ(s.GetRecord(0)->m_nIndex, 1);  // index fields travel with their records
    EXPECT_EQ(s.GetRecord(1)->m_nIndex, 0);
    EXPECT_EQ(s.GetValue(0), Triple(1, 1, 1));
    s.MergeRecords(0, 1);
    EXPECT_EQ(s.GetNumRecords(), 1);
    EXPECT_EQ(s.GetRecord(0)->m_nIndex, 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(s.GetValue(i).Value(), i + 1);
    double mn = 0, mx = 0, avg = 0;
    s.GetMinMaxAvgValues(mn, mx, avg, true, -1, -1);
    EXPECT_DOUBLE_EQ(avg, 2.5);
    s.SwapRecords(0, 3);  // out of range: nothing
    EXPECT_EQ(s.GetNumRecords(), 1);
}

TEST(ChannelInfo, RemoveAllKeepsTheSettings)
{
    CChannelInfo s = MakeSeries(0.5, {{0, 0.25, {1, 2}}}, 10, -10);
    s.SetUnit("V", -1);
    s.RemoveAllDataPoints();
    EXPECT_EQ(s.GetNumDatapoints(), 0);
    EXPECT_EQ(s.GetNumRecords(), 0);
    int mn = 0, mx = 0;
    s.GetMinMaxValues(mn, mx);
    EXPECT_EQ(mn, INT_MAX);
    EXPECT_EQ(mx, INT_MIN);
    EXPECT_EQ(s.GetStartTime(), T);
    EXPECT_EQ(s.GetSampleStep(), 0.5);
    EXPECT_EQ(s.GetUnits(-1), "V");
    EXPECT_TRUE(s.AddNewRecord(T + 5, 0.0));
    EXPECT_TRUE(s.AddValue(3));  // the extremes were reset: the first value sets both
    EXPECT_EQ(s.GetValue(0).Value(), 3);
}

TEST(ChannelInfo, CopiesAreDeep)
{
    CChannelInfo a = MakeSeries(1.0, {{0, 0, {1, 2, 3}}});
    a.SetReservedText("r");
    CChannelInfo b(a);
    CChannelInfo c;
    c = a;
    b.AddValue(4);
    c.RemoveAllDataPoints();
    EXPECT_EQ(a.GetNumDatapoints(), 3);
    EXPECT_EQ(b.GetNumDatapoints(), 4);
    EXPECT_EQ(b.GetValue(3).Value(), 4);
    EXPECT_EQ(c.GetNumDatapoints(), 0);
    EXPECT_EQ(b.GetReservedText(), "r");
    EXPECT_EQ(a.GetValue(5).Value(), 3);
}

TEST(ChannelInfo, AlarmValuesByType)
{
    struct Case
    {
        eAlarmType type;
        double lower, upper;
    };
    const Case cases[] = {
        {eAlarmNone, DBL_MAX, -DBL_MAX},
        {eAlarmUpper, DBL_MAX, 8.0},
        {eAlarmLower, -3.0, -DBL_MAX},
        {eAlarmUpperLower, -3.0, 8.0},
    };
    for (const Case &c : cases) {
        CChannelInfo s;
        s.SetAlarmValues(c.type, -3.0, 8.0);
        double lo = 1, hi = 2;
        EXPECT_EQ(s.GetAlarmValues(lo, hi), int(c.type));
        EXPECT_EQ(lo, c.lower);
        EXPECT_EQ(hi, c.upper);
    }
    CChannelInfo odd;
    odd.SetAlarmValues(eAlarmType(9), -3.0, 8.0);
    double lo = 1, hi = 2;
    EXPECT_EQ(odd.GetAlarmValues(lo, hi), 9);
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(hi, 2);
}

// Lookups by binary search must give what a walk over every value gives, for records in
// time order and for records that overlap or run backwards.
class ChannelInfoLookups : public testing::TestWithParam<int>
{
};

TEST_P(ChannelInfoLookups, MatchAWalkOverEveryValue)
{
    const int layout = GetParam();
    std::mt19937 rng(11 + unsigned(layout));
    const double step = 0.25;
    std::vector<SeriesRun> runs;
    std::int64_t at = 0;
    for (int r = 0; r < 30; ++r) {
        SeriesRun run{at, (r % 4) * 0.25, {}};
        const int n = (r % 5 == 0) ? 0 : 1 + int(rng() % 60);
        for (int i = 0; i < n; ++i)
            run.values.push_back(int(rng() % 2));
        if (layout == 0)
            at += std::int64_t(n * step) + 1 + int(rng() % 20);  // gaps between records
        else if (layout == 1)
            at += int(rng() % 8);  // records overlap
        else
            at = 2000 - r * 40 + int(rng() % 30);  // later records start earlier
        runs.push_back(run);
    }
    at = 0;
    for (const SeriesRun &run : runs)
        at = std::max<std::int64_t>(at, run.startOffset + std::int64_t(run.values.size() * step) + 2);
    CChannelInfo s = MakeSeries(step, runs);
    struct Point
    {
        double seconds;
        int value;
        bool firstOfRecord;
    };
    std::vector<Point> points;
    for (const SeriesRun &run : runs)
        for (std::size_t k = 0; k < run.values.size(); ++k)
            points.push_back({double(run.startOffset) + run.fraction + double(k) * step, run.values[k], k == 0});
    const int n = int(points.size());
    ASSERT_EQ(s.GetNumDatapoints(), n);

    for (int i = 0; i < n; ++i) {
        CTime t;
        double f = 0;
        s.GetDatapointTime(t, f, i);
        EXPECT_NEAR(Seconds(t, f), points[std::size_t(i)].seconds, 1e-9) << i;
        EXPECT_GE(f, 0.0);
        EXPECT_LT(f, 1.0);
        EXPECT_EQ(s.GetValue(i).Value(), points[std::size_t(i)].value) << i;
    }
    for (std::int64_t sec = 1; sec < at + 5; ++sec) {
        for (bool whole : {false, true}) {
            const double target = double(sec) + (whole ? 0.9 : 0.0);
            int expected = n - 1;
            for (int i = 0; i < n; ++i) {
                if (std::fabs(points[std::size_t(i)].seconds - target) < step) {
                    expected = i;
                    break;
                }
            }
            EXPECT_EQ(s.GetNearestDatapoint(T + sec, whole), expected) << sec << " " << whole;
        }
    }
    int rising = 0;
    for (int i = 1; i < n; ++i)
        rising += !points[std::size_t(i)].firstOfRecord && points[std::size_t(i - 1)].value == 0
                  && points[std::size_t(i)].value == 1;
    EXPECT_EQ(s.GetNumberOfEvents(false), rising);
    int pulses = 0;
    for (int i = 5; i < n - 5; ++i)
        pulses += points[std::size_t(i)].value;
    EXPECT_EQ(s.GetTotalPulses(5, n - 5), pulses);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ChannelInfoLookups, testing::Values(0, 1, 2));

TEST(ChannelInfo, NearestPointFollowsAChangedStep)
{
    // Ordered at a step of 1 s, overlapping once the step grows.
    CChannelInfo s = MakeSeries(1.0, {{0, 0.0, {1, 2, 3, 4}}, {5, 0.0, {5, 6}}});
    EXPECT_EQ(s.GetNearestDatapoint(T + 5, false), 4);
    s.SetSampleStep(3.0);
    // Record 0 now covers 0, 3, 6, 9: 3 and 6 lie within a step of 5, and 3 comes first.
    EXPECT_EQ(s.GetNearestDatapoint(T + 5, false), 1);
    s.SetSampleStep(1.0);
    EXPECT_EQ(s.GetNearestDatapoint(T + 5, false), 4);
}

// The values a series stores read back the same whether a record holds single samples only
// (kept as one number each) or also values with a maximum and minimum of their own, through
// every way values come in and every reader of them.
TEST(ChannelInfo, SingleSamplesAndMinMaxValuesReadBackAsStored)
{
    struct Step
    {
        enum Kind { One, OneMinMax, Bulk, BulkSingles, Repeated } kind;
        std::vector<sMINMAXAVG> values;
    };
    struct Case
    {
        const char *name;
        std::vector<Step> steps;
        bool minMax;
    };
    const Case cases[] = {
        {"singles only", {{Step::One, {Triple(5, 5, 5)}}, {Step::BulkSingles, {Triple(-7, -7, -7), Triple(250, 250, 250)}},
                          {Step::Repeated, {Triple(3, 3, 3)}}}, false},
        {"min/max from the start", {{Step::OneMinMax, {Triple(5, 9, 1)}}, {Step::One, {Triple(2, 2, 2)}}}, true},
        {"min/max after singles", {{Step::BulkSingles, {Triple(1, 1, 1), Triple(2, 2, 2)}},
                                   {Step::Bulk, {Triple(4, 4, 4), Triple(6, 8, -300)}},
                                   {Step::BulkSingles, {Triple(7, 7, 7)}}}, true},
        {"bulk of equal triples", {{Step::Bulk, {Triple(4, 4, 4), Triple(-1, -1, -1)}}}, false},
        {"min/max after repeats", {{Step::Repeated, {Triple(3, 3, 3)}}, {Step::OneMinMax, {Triple(5, 6, 4)}}}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CChannelInfo s(1, 0, 1.0, 1.0, "V", 200, -200);
        s.AddNewRecord(T, 0.0);
        std::vector<sMINMAXAVG> expected;
        auto clamp = [](int v) { return std::clamp(v, -200, 200); };
        for (const Step &step : c.steps) {
            switch (step.kind) {
            case Step::One:
                s.AddValue(step.values[0].Value());
                break;
            case Step::OneMinMax:
                s.AddValue(step.values[0].Value(), step.values[0].Min(), step.values[0].Max());
                break;
            case Step::Bulk:
                s.AddValues(std::span<const sMINMAXAVG>(step.values));
                break;
            case Step::BulkSingles: {
                std::vector<std::int32_t> singles;
                for (const sMINMAXAVG &v : step.values)
                    singles.push_back(v.Value());
                s.AddValues(std::span<const std::int32_t>(singles));
                break;
            }
            case Step::Repeated:
                s.AddRepeatedValue(step.values[0].Value(), 3);
                break;
            }
            const int times = step.kind == Step::Repeated ? 3 : 1;
            for (int k = 0; k < times; ++k) {
                for (const sMINMAXAVG &v : step.values)
                    expected.push_back(Triple(clamp(v[0]), clamp(v[1]), clamp(v[2])));
            }
        }
        const CChannelRecordInfo *rec = s.GetRecord(0);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(rec->m_values.HasMinMax(), c.minMax);
        ASSERT_EQ(rec->m_values.size(), expected.size());
        EXPECT_EQ(rec->m_values, expected);
        EXPECT_EQ(std::vector<sMINMAXAVG>(rec->m_values.begin(), rec->m_values.end()), expected);
        for (std::size_t k = 0; k < expected.size(); ++k) {
            EXPECT_EQ(s.GetValue(int(k)), expected[k]) << k;
            EXPECT_EQ(rec->GetValue(int(k)), expected[k]) << k;
            EXPECT_EQ(s.GetValueInRecord(int(k), 0), expected[k][0]) << k;
            EXPECT_EQ(rec->m_values.Values()[k], expected[k][0]) << k;
        }
        EXPECT_EQ(s.GetLastValue(), expected.back()[0]);
        EXPECT_THROW(rec->GetValue(int(expected.size())), std::out_of_range);

        // A merge into a record of the other kind keeps every element.
        CChannelInfo merged = s;
        merged.AddNewRecord(T + 100, 0.0);
        merged.AddValue(1, -2, 3);
        merged.MergeRecords(1, 0);
        std::vector<sMINMAXAVG> both{Triple(1, 3, -2)};
        both.insert(both.end(), expected.begin(), expected.end());
        EXPECT_EQ(merged.GetRecord(0)->m_values, both);
        CChannelInfo back = s;
        back.AddNewRecord(T + 100, 0.0);
        back.AddValue(8);
        back.MergeRecords(0, 1);
        expected.push_back(Triple(8, 8, 8));
        EXPECT_EQ(back.GetRecord(0)->m_values, expected);
        EXPECT_EQ(back.GetRecord(0)->m_values.HasMinMax(), c.minMax);
    }
}
