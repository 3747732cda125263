// The chart's summary of a series answers as a plain walk over the values would: bucket
// sums and extremes, where an over-range run ends, and the series' side range.

#include "ChartFixture.h"

#include "views/SeriesSummary.h"

#include <cfloat>
#include <random>

#include <gtest/gtest.h>

namespace {

// A value at or beyond either limit counts as over range, in the walks below as in the records.
// Random values are drawn strictly between the two.
constexpr int kLo = -50;
constexpr int kHi = 50;

// Builds a random record whose over-range state comes in runs. For each value there is a 2 %
// chance that the state is drawn again, so a state lasts 50 values or more on average. Over-range
// values sit exactly at kHi, and kLo is never reached. The three elements of a value differ (v, v
// + 3, v - 3), so extremes taken from the wrong element give another number.
CChannelRecordInfo MakeRecord(std::mt19937 &rng, int count, int overPercent)
{
    CChannelRecordInfo r;
    r.m_nUpperLimit = kHi;
    r.m_nLowerLimit = kLo;
    std::uniform_int_distribution<int> value(kLo + 1, kHi - 1);
    std::uniform_int_distribution<int> pct(0, 99);
    bool over = false;
    for (int i = 0; i < count; ++i) {
        // Runs, so that whole blocks share one state and others mix.
        if (pct(rng) < 2)
            over = pct(rng) < overPercent;
        const int v = over ? kHi : value(rng);
        r.m_values.push_back(sMINMAXAVG{{v, v + 3, v - 3}});
    }
    return r;
}

// The reference answer for a bucket: each value of the half-open range a..b added in turn. With a
// equal to b nothing is added and the aggregate stays as constructed.
BucketAggregate Walk(const CRecordValues &v, int a, int b)
{
    BucketAggregate out;
    for (int i = a; i < b; ++i)
        out.Add(v[std::size_t(i)]);
    return out;
}

// Searches backwards through a..b, b excluded, for the last value whose over-range state is not
// `over`. For the values 1, 50, 3 and over = false it skips the 3, finds 50 >= kHi and returns 1.
// It returns -1 when the whole range shares the state or is empty.
int LastDifferentWalk(const CRecordValues &v, int a, int b, bool over)
{
    for (int i = b - 1; i >= a; --i) {
        const int x = v[std::size_t(i)].v[0];
        if ((x <= kLo || x >= kHi) != over)
            return i;
    }
    return -1;
}

} // namespace

TEST(SeriesSummary, BucketsAndRunEndsMatchAWalkOverTheValues)
{
    std::mt19937 rng(11);
    for (int count : {1, 31, 32, 1000, 40000}) {
        CChannelRecordInfo rec = MakeRecord(rng, count, 40);
        CRecordSummary s;
        s.Update(rec, kHi, kLo);
        // The upper bound is count itself, not count - 1, because b is an exclusive end. Equal
        // draws give empty ranges, which have to match the walk too.
        std::uniform_int_distribution<int> pos(0, count);
        for (int k = 0; k < 300; ++k) {
            int a = pos(rng);
            int b = pos(rng);
            if (a > b)
                std::swap(a, b);
            BucketAggregate got;
            s.Aggregate(rec.m_values, a, b, got);
            const BucketAggregate want = Walk(rec.m_values, a, b);
            ASSERT_EQ(got.sum, want.sum) << count << " " << a << ".." << b;
            ASSERT_EQ(got.count, want.count);
            ASSERT_EQ(got.minOfMin, want.minOfMin);
            ASSERT_EQ(got.maxOfMax, want.maxOfMax);
            ASSERT_EQ(got.min0, want.min0);
            ASSERT_EQ(got.max0, want.max0);
            // Both states are asked of the same range, so a range lying wholly in one run has to
            // give -1 for one of them.
            for (bool over : {false, true})
                ASSERT_EQ(s.LastDifferent(rec.m_values, a, b, over), LastDifferentWalk(rec.m_values, a, b, over))
                    << count << " " << a << ".." << b << " " << over;
        }
        if (count >= 1000) {
            // A wide bucket is answered from blocks, not value by value.
            BucketAggregate all;
            s.Aggregate(rec.m_values, 0, count, all);
            EXPECT_LT(all.valuesRead, CRecordSummary::kFanout);
        }
    }
}

// One summary object goes through three updates: a first record, the same record grown at its end,
// and a different record of the same length. Each answer has to come from the values given last.
TEST(SeriesSummary, FollowsValuesAppendedAndNoticesARecordReplaced)
{
    std::mt19937 rng(5);
    CChannelRecordInfo rec = MakeRecord(rng, 5000, 30);
    CRecordSummary s;
    s.Update(rec, kHi, kLo);
    CChannelRecordInfo more = MakeRecord(rng, 3333, 30);
    for (const sMINMAXAVG &v : more.m_values)
        rec.m_values.push_back(v);
    s.Update(rec, kHi, kLo);
    BucketAggregate got;
    // The range starts at 17 and runs over the old end at 5000 up to 8333 (5000 + 3333), so it
    // joins values known from the first update with appended ones.
    s.Aggregate(rec.m_values, 17, 8333, got);
    EXPECT_EQ(got.sum, Walk(rec.m_values, 17, 8333).sum);

    CChannelRecordInfo other = MakeRecord(rng, 8333, 30);
    // The same length, but a first value that differs.
    const std::vector<sMINMAXAVG> kept(other.m_values.begin(), other.m_values.end());
    // Adding 1 makes sure that the first values of the two records differ; two random records
    // could otherwise begin alike. The equal length gives no sign of the replacement.
    sMINMAXAVG first = kept.front();
    first.v[0] = rec.m_values.front().v[0] + 1;
    // The record is refilled from the copy in `kept`, since clearing it drops the values that
    // still have to follow the changed first one.
    other.m_values.clear();
    other.m_values.push_back(first);
    other.m_values.append(std::span<const sMINMAXAVG>(kept).subspan(1));
    s.Update(other, kHi, kLo);
    BucketAggregate fresh;
    s.Aggregate(other.m_values, 0, 8333, fresh);
    EXPECT_EQ(fresh.sum, Walk(other.m_values, 0, 8333).sum);
}

TEST(SeriesSummary, SideRangeEqualsTheSeriesStatistics)
{
    struct Case
    {
        double multiplier;
        int upper, lower;
        std::vector<int> values;
    };
    // The negative multiplier turns the order round: the stored 12 scales to -6, the lowest, and
    // the stored -3 to 1.5, the highest.
    const std::vector<Case> cases = {
        {1.0, 1000, -1000, {5, -3, 12, 7}},
        {-0.5, 1000, -1000, {5, -3, 12, 7}},
        {0.01, 100, -100, {100, 40, -100}},  // values held at the limits
        {2.0, -100, 100, {1, 2, 3}},         // limits stored reversed
    };
    for (const Case &c : cases) {
        ChartHost host;
        auto s = MakeSeries({}, 1.0, 1, kRed, c.upper, c.lower);
        s->SetSampleMultiplier(c.multiplier);
        for (int v : c.values)
            s->AddValue(v);
        // A second record repeats the first value, so the range is taken over a series of more
        // than one record.
        s->AddNewRecord(CTime(kStart + 100), 0.0);
        s->AddValue(c.values.front());
        host.chart.AddChannel(s.get());
        double mn = 0.0;
        double mx = 0.0;
        double avg = 0.0;
        s->GetMinMaxAvgValues(mn, mx, avg, true, -1, -1);
        double gotMin = 0.0;
        double gotMax = 0.0;
        ASSERT_TRUE(host.chart.GetSideValueRange(gotMin, gotMax, 0));
        EXPECT_DOUBLE_EQ(gotMin, mn) << c.multiplier;
        EXPECT_DOUBLE_EQ(gotMax, mx) << c.multiplier;
        // The only series is on side 0, so side 1 has no range. The DBL_MAX checked next has to be
        // written by this failing call, as gotMin still held side 0's minimum.
        EXPECT_FALSE(host.chart.GetSideValueRange(gotMin, gotMax, 1));
        EXPECT_EQ(gotMin, DBL_MAX);
    }
}

// The trace cache as the rule reads value by value: a triple per record, a new one at each
// change of the over-range state, a point per bucket into the triple current at its end.
TEST(SeriesSummary, OverRangeSplitsInsideBucketsAsValueByValue)
{
    std::mt19937 rng(3);
    CChannelRecordInfo rec = MakeRecord(rng, 3000, 50);
    auto s = MakeSeries({}, 1.0, 1, kRed, kHi, kLo);
    for (const sMINMAXAVG &v : rec.m_values)
        s->AddValue(v.v[0], v.v[2], v.v[1]);
    ChartHost host;
    host.chart.AddChannel(s.get());
    host.FitPlot(400, 200);  // buckets of 8
    struct Seg
    {
        bool over;
        double start;
        std::vector<int> counts;
    };
    std::vector<Seg> want;
    const int n = 8;
    bool state = false;
    // The expected list opens with an in-range segment even if the first value is over range. That
    // segment then gets no point and is dropped below.
    std::vector<Seg> all{{false, double(kStart), {}}};
    int count = 0;
    for (int i = 0; i < 3000; ++i) {
        const int x = rec.m_values[std::size_t(i)].v[0];
        const bool over = x <= kLo || x >= kHi;
        if (over != state) {
            all.push_back({over, double(kStart + i), {}});
            state = over;
        }
        // The count is not reset when the state changes, so a bucket goes whole to the segment
        // current at its end. With values 0 to 4 in range and 5 to 7 over, the segment starting at
        // 5 gets one point of count 8.
        ++count;
        if ((i + 1) % n == 0 || i == 2999) {
            all.back().counts.push_back(count);
            count = 0;
        }
    }
    // A run that begins and ends inside one bucket receives no point. Such segments are left out,
    // and as the cache is not filtered in the same way, it must not hold them either.
    for (const Seg &g : all) {
        if (!g.counts.empty())
            want.push_back(g);
    }
    std::vector<Seg> got;
    for (const TraceSegment &t : host.chart.m_traceSegments) {
        if (t.nKind != eTraceAverage)
            continue;
        Seg g{t.bOverRange, t.dStartTime, {}};
        for (const TracePoint &p : t.points)
            g.counts.push_back(p.nCount);
        got.push_back(g);
    }
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].over, want[k].over) << k;
        EXPECT_EQ(got[k].start, want[k].start) << k;
        EXPECT_EQ(got[k].counts, want[k].counts) << k;
    }
}
