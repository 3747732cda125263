// Cases where the chart's rules, taken literally, lose samples, never end, disagree with
// themselves or cost the whole series on every paint.

#include "ChartFixture.h"

#include <QKeyEvent>

#include <cfloat>
#include <climits>
#include <cmath>

#include <gtest/gtest.h>

namespace {

int CountOfKind0(const CChart &chart, double *lastValue = nullptr)
{
    int count = 0;
    for (const TraceSegment &s : chart.m_traceSegments) {
        if (s.nKind != eTraceAverage)
            continue;
        for (const TracePoint &p : s.points) {
            count += p.nCount;
            if (lastValue)
                *lastValue = p.dValue;
        }
    }
    return count;
}

} // namespace

TEST(ChartFaults, LiveChartDrawsTheNewestSample)
{
    // 0.3 s in steps of 0.1 s is 2.9999999999999996 steps: every sample still has its slot.
    ChartHost host;
    auto s = MakeSeries({0, 0, 5}, 0.1);
    host.chart.AddChannel(s.get());
    host.Render();
    double last = 0.0;
    EXPECT_EQ(host.chart.SlotCount(), 3);
    EXPECT_EQ(CountOfKind0(host.chart, &last), 3);
    EXPECT_EQ(last, 5.0);
    // Samples that arrive are drawn at the next paint, the last one included.
    s->AddValue(6);
    s->AddValue(7);
    host.Render();
    EXPECT_EQ(CountOfKind0(host.chart, &last), 5);
    EXPECT_EQ(last, 7.0);
}

TEST(ChartFaults, BucketSearchEndsForWindowsOfOneSlotOrLess)
{
    // One sample: a window of one slot.
    ChartHost one;
    auto a = MakeSeries({4});
    one.chart.AddChannel(a.get());
    one.Render();
    EXPECT_EQ(one.chart.m_dBucketWidth, double(one.chart.m_rcPlot.Width()));
    EXPECT_EQ(CountOfKind0(one.chart), 1);
    EXPECT_EQ(one.chart.m_traceSegments[0].points[0].x, one.chart.m_rcPlot.left);

    // A series whose last record lies before its first: its duration is below one step.
    ChartHost back;
    auto b = std::make_unique<CChannelInfo>(1, kRed, 1.0, 1.0, QStringLiteral("V"), 1000, -1000);
    b->AddNewRecord(CTime(kStart + 10), 0.0);
    b->AddValue(1);
    b->AddNewRecord(CTime(kStart), 0.0);
    b->AddValue(2);
    ASSERT_LT(b->GetDuration(), b->GetSampleStep());
    back.chart.AddChannel(b.get());
    back.Render();
    EXPECT_EQ(back.chart.m_dBucketWidth, double(back.chart.m_rcPlot.Width()));
}

TEST(ChartFaults, CursorIsHeldWithinTheDisplayedPoints)
{
    ChartHost host;
    auto s = MakeSeries(std::vector<int>(1000, 3));
    host.chart.AddChannel(s.get());
    host.FitPlot(400, 200);
    const int points = host.chart.DisplayedPointCount();
    ASSERT_EQ(points, 334);  // buckets of three: far fewer points than slots
    for (int i = 0; i < 400; ++i) {
        QKeyEvent e(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
        host.chart.PreTranslateMessage(&e);
    }
    EXPECT_EQ(host.chart.m_nCursor, points - 1);
    host.chart.m_nCursor = 900;
    host.Render();
    EXPECT_EQ(host.chart.m_nCursor, points - 1);
    // The line and the label name the same point: the last one.
    const TracePoint &lastPoint = host.chart.m_traceSegments[0].points.back();
    EXPECT_EQ(host.chart.PointX(host.chart.m_nCursor), lastPoint.x);
    CTime t;
    double f = 0.0;
    host.chart.GetDisplayedPointTime(host.chart.m_nCursor, t, f);
    EXPECT_EQ(t.GetTime(), kStart + 999);
}

TEST(ChartFaults, FarValuesGiveHeldPixelCoordinates)
{
    ChartHost host;
    host.chart.m_bShowMinMax = true;
    auto s = std::make_unique<CChannelInfo>(1, kRed, 1.0, 1.0, QStringLiteral("V"), INT_MAX, INT_MIN + 1);
    s->AddNewRecord(CTime(kStart), 0.0);
    for (int v : {2000000000, -2000000000, 0, 2000000000})
        s->AddValue(v);
    s->SetAlarmValues(eAlarmUpperLower, -1e300, 1e300);
    host.chart.AddChannel(s.get());
    host.FixScale(0.0, 1e-6, 11);  // a deep value zoom
    host.Render();
    const ChartRect &plot = host.chart.m_rcPlot;
    ASSERT_FALSE(host.chart.m_traceSegments.empty());
    for (const TraceSegment &seg : host.chart.m_traceSegments) {
        for (const TracePoint &p : seg.points) {
            EXPECT_GE(p.y, plot.top - 10000);
            EXPECT_LE(p.y, plot.bottom + 10000);
            EXPECT_GE(p.x, plot.left);
            EXPECT_LE(p.x, plot.right);
        }
    }
}

TEST(ChartFaults, VerticalScrollingKeepsTracesOnTheirGridValues)
{
    ChartHost host;
    host.chart.m_bCursorEnabled = false;
    std::vector<int> ramp(30);
    for (int i = 0; i < 30; ++i)
        ramp[std::size_t(i)] = i;
    auto s = MakeSeries(ramp);
    host.chart.AddChannel(s.get());
    host.FixScale(0.0, 10.0, 11);
    host.FitPlot(400, 337);  // 33.7 pixels between grid lines
    CChartValueAxis &axis = host.chart.m_valueAxis;
    axis.m_dAxisMax[0] = 29.0;
    axis.m_nTotalLines = 30;
    host.chart.SetVScrollInfo(29, 0, 11);
    host.chart.m_bPointsDirty = true;
    host.Render();
    ASSERT_NEAR(axis.m_dLinePixels, 33.7, 1e-9);
    for (int i = 0; i < 10; ++i)
        host.chart.OnVScroll(eScrollLineDown, 0);
    ASSERT_EQ(host.chart.VScroll().nPos, 10);
    std::vector<int> shifted;
    for (const TracePoint &p : host.chart.m_traceSegments[0].points)
        shifted.push_back(p.y);
    host.chart.m_bPointsDirty = true;
    host.Render();
    std::vector<int> fresh;
    for (const TracePoint &p : host.chart.m_traceSegments[0].points)
        fresh.push_back(p.y);
    EXPECT_EQ(shifted, fresh);
    // Value 15 now lies on the grid line five lines up from the bottom of 9..19.
    EXPECT_EQ(fresh[15], host.chart.m_rcPlot.bottom - int(std::trunc(6 * 33.7)));
}

TEST(ChartFaults, RedrawsWithUnchangedDataComputeNothingAndGrowthCostsPixels)
{
    ChartHost host;
    std::vector<sMINMAXAVG> values(1000000);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const int v = int(i % 1000);
        values[i] = sMINMAXAVG{{v, v, v}};
    }
    auto s = MakeSeries({});
    s->AddValues(values);
    host.chart.AddChannel(s.get());
    host.FitPlot(1200, 300);
    const CChart::DrawCounters before = host.chart.m_counters;
    EXPECT_LT(before.valuesVisited, 200000);  // ~1200 buckets of ~830 values, read by blocks
    for (int i = 0; i < 5; ++i)
        host.Render();
    EXPECT_EQ(host.chart.m_counters.traceComputations, before.traceComputations);
    EXPECT_EQ(host.chart.m_counters.layouts, before.layouts);
    s->AddValue(999);
    host.Render();
    EXPECT_EQ(host.chart.m_counters.traceComputations, before.traceComputations + 1);
    EXPECT_EQ(host.chart.m_counters.layouts, before.layouts);
    EXPECT_LT(host.chart.m_counters.valuesVisited - before.valuesVisited, 100000);
    double mn = 0.0;
    double mx = 0.0;
    double avg = 0.0;
    host.chart.GetDisplayedStats(mn, mx, avg, 1);
    EXPECT_EQ(mn, 0.0);
    EXPECT_EQ(mx, 999.0);
}
