// The time axis's texts and divisions and the value axis's scale, steps and labels.

#include "ChartFixture.h"
#include "../app/RecordingPaintDevice.h"

#include "util/DateTimeText.h"
#include "util/Drawing.h"
#include "util/NumberText.h"
#include "util/ResString.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <QPainter>
#include <QWheelEvent>

#include <gtest/gtest.h>

// Checks the two axes in two ways. Some tests call an axis method directly on bare numbers. Others
// build channels, fill them with records, values and alarms, hand them to a chart by raw pointer,
// and size or render it before reading axis fields, scroll bar state, pixels or recorded texts.
// That order matters, because those checks read the state the chart has worked out from its
// channels. Most expectations sit in tables whose rows run through one loop, with the row's name
// or input in the failure message.
TEST(ChartTimeAxis, TimePerDivisionTable)
{
    // The expected seconds are a fifth of the duration, cut down to whole units of its largest
    // unit. 30 s gives 6 s exactly, while 420 s gives 84 s, which is one whole minute and so 60 s.
    // A duration of zero has no division: empty text and 0.
    struct Case
    {
        double duration;
        const char *text;
        double seconds;
    };
    const Case cases[] = {
        {420.0, "1 min/Div", 60.0},         // r = 84 s: only the largest unit counts
        {2.5, "500 mSec/Div", 0.5},
        {5.0 * 86400 * 3, "3 days/Div", 3 * 86400.0},
        {5.0 * 7200, "2 hours/Div", 7200.0},
        {30.0, "6 sec/Div", 6.0},
        {5e-3, "1 mSec/Div", 1e-3},
        {2.5e-5, "5 uSec/Div", 5e-6},
        {5e-8, "10 nSec/Div", 1e-8},
        {0.0, "", 0.0},
    };
    for (const Case &c : cases) {
        QString text;
        // One call yields both results, the seconds as return value and the text through the
        // reference, so the label and the spacing of the grid are checked against the same row.
        EXPECT_DOUBLE_EQ(FormatTimePerDivision(text, c.duration), c.seconds) << c.duration;
        EXPECT_EQ(text, QString::fromLatin1(c.text)) << c.duration;
    }
}

TEST(ChartTimeAxis, SevenMinutesShadeEverySecondBandAndMillisecondsNeverReachAThousand)
{
    ChartHost host;
    host.chart.m_bCursorEnabled = false;
    host.chart.m_crBackground = 0xFFFFFF;
    // 420 one-second slots starting 0.9996 s after a whole second.
    auto s = std::make_unique<CChannelInfo>(1, kRed, 1.0, 1.0, QStringLiteral("V"), 1000, -1000);
    s->AddNewRecord(CTime(kStart), 0.9996);
    // 421 values bound 420 one-second intervals, which is why the duration below is 420 and not
    // 421.
    for (int i = 0; i < 421; ++i)
        s->AddValue(0);
    host.chart.AddChannel(s.get());
    // A plot 420 pixels wide for 420 s makes one pixel one second, so the offsets sampled below
    // can be read as seconds and each 60 s band is 60 pixels wide.
    host.FitPlot(420, 200);
    const CChartTimeAxis &axis = host.chart.m_timeAxis;
    EXPECT_DOUBLE_EQ(axis.m_dDuration, 420.0);
    EXPECT_EQ(axis.m_szPerDivision, QStringLiteral("1 min/Div"));
    // 0.9996 s past a second is the next whole second, as the cursor label and the table show it.
    EXPECT_EQ(axis.m_strStartTime, FormatTimeText(kStart + 1, 0.0, 0)) << axis.m_strStartTime.toStdString();
    // Rounding 0.9996 s to milliseconds by itself would give 1000; the carry has to go into the
    // seconds instead.
    EXPECT_FALSE(axis.m_strStartTime.contains(QStringLiteral("1000")));

    const QImage image = host.Render();
    const ChartRect &plot = host.chart.m_rcPlot;
    // Half-way between the two lowest grid lines.
    const int y = plot.bottom - int(host.chart.m_valueAxis.m_dLinePixels / 2);
    // The shade colour itself is not fixed here. It only has to differ from the white background,
    // and the later even bands are then compared with this sample.
    const QColor shade = image.pixelColor(plot.left + 90, y);  // band 2: 60..120 s
    EXPECT_NE(shade, QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(plot.left + 30, y), QColor(Qt::white));   // band 1
    EXPECT_EQ(image.pixelColor(plot.left + 150, y), QColor(Qt::white));  // band 3
    EXPECT_EQ(image.pixelColor(plot.left + 210, y), shade);              // band 4
    EXPECT_EQ(image.pixelColor(plot.left + 330, y), shade);              // band 6
    // 420 s hold exactly seven bands of 60 s. The seventh, from 360 to 420 s, is odd and therefore
    // stays white.
    EXPECT_EQ(image.pixelColor(plot.left + 390, y), QColor(Qt::white));  // band 7: six lines, no tail
}

// On a nearly black background the shading must stay dark while the grid dots turn light: 0xF0
// grey for the time lines and 0xC0 grey for the value lines.
TEST(ChartTimeAxis, DarkBackgroundGivesLightGridColours)
{
    ChartHost host;
    host.chart.m_bCursorEnabled = false;
    host.chart.m_crBackground = MakeColorRef(4, 4, 4);
    auto s = MakeSeries(std::vector<int>(421, 0));
    host.chart.AddChannel(s.get());
    host.FitPlot(420, 200);
    const QImage image = host.Render();
    const ChartRect &plot = host.chart.m_rcPlot;
    EXPECT_LT(host.chart.m_valueAxis.m_nShadeLum, 20);
    bool sawTimeDot = false;
    bool sawValueDot = false;
    // The grid lines are dotted, so one sampled pixel could fall in a gap. The whole column 60
    // pixels in, at the first one-minute line, is searched for a dot.
    for (int y = plot.top; y < plot.bottom; ++y)
        sawTimeDot |= image.pixelColor(plot.left + 60, y) == QColor(0xF0, 0xF0, 0xF0);
    // The heights of the value lines depend on the chosen scale, so the whole plot is searched;
    // the inner loop's condition ends the work once a dot is found.
    for (int x = plot.left; x < plot.right; ++x) {
        for (int y = plot.top; y < plot.bottom && !sawValueDot; ++y)
            sawValueDot |= image.pixelColor(x, y) == QColor(0xC0, 0xC0, 0xC0);
    }
    EXPECT_TRUE(sawTimeDot);
    EXPECT_TRUE(sawValueDot);
}

namespace {

// A value axis of a chart whose channels give the sides these precisions.
struct Axis
{
    // Links the axis to its chart by hand, because the tests using this helper call axis methods
    // without rendering first.
    Axis()
    {
        host.chart.m_valueAxis.m_pChart = &host.chart;
    }
    // The reference points into the host held by this object, so it is valid only as long as the
    // Axis it came from.
    CChartValueAxis &Get() { return host.chart.m_valueAxis; }
    ChartHost host;
};

} // namespace

TEST(ChartValueAxis, GridCountTable)
{
    // DBL_MAX in axisMax and -DBL_MAX in axisMin mean that this end is not compared exactly. The
    // general checks on step, line count and frame still apply to such a row.
    struct Case
    {
        double min;
        double max;
        double resolution;
        int lines;     // -1: any of the five
        double step;   // 0: not checked
        double axisMin;
        double axisMax;
    };
    const Case cases[] = {
        // 0..10 in whole units: thirteen lines of 1, from one step below the minimum.
        {0, 10, 1, 13, 1, -1, 11},
        {3, 8, 0.01, -1, 0, 0, DBL_MAX},
        {-8, -3, 1, -1, 0, -DBL_MAX, DBL_MAX},
        {0, 0, 1, -1, 0, -DBL_MAX, DBL_MAX},
        {-2.5, 7.5, 0.1, -1, 0, -DBL_MAX, DBL_MAX},
    };
    for (const Case &c : cases) {
        Axis a;
        CChartValueAxis &axis = a.Get();
        axis.m_dResolution[0] = c.resolution;
        double steps[2];
        double min0 = c.min;
        double max0 = c.max;
        // A minimum above the maximum marks side 1 as having no data; its step must then come back
        // as DBL_MAX.
        double min1 = DBL_MAX;
        double max1 = -DBL_MAX;
        // The limits are passed by reference and widened to whole steps. For 0..10 they become
        // -1..11, which is 12 steps of 1 between 13 lines.
        axis.ChooseGridCount(steps, min0, max0, min1, max1);
        const int g = axis.m_nVisibleLines;
        if (c.lines > 0) {
            EXPECT_EQ(g, c.lines) << c.min << ".." << c.max;
        }
        EXPECT_TRUE(g == 5 || g == 7 || g == 9 || g == 11 || g == 13);
        if (c.step > 0) {
            EXPECT_DOUBLE_EQ(steps[0], c.step);
        }
        // The step is a round multiple of the resolution: 1, 2 or 5 times a power of ten.
        const double m = steps[0] / std::pow(10.0, std::floor(std::log10(steps[0]) + 1e-9));
        EXPECT_TRUE(std::fabs(m - 1) < 1e-9 || std::fabs(m - 2) < 1e-9 || std::fabs(m - 5) < 1e-9) << steps[0];
        EXPECT_GE(steps[0], c.resolution - 1e-12);
        // The frame holds zero and the data.
        EXPECT_LE(min0, std::min(0.0, c.min) + 1e-9);
        EXPECT_GE(max0, std::max(0.0, c.max) - 1e-9);
        // g lines enclose g - 1 steps, so the frame must end exactly on its first and last line.
        EXPECT_NEAR(max0 - min0, (g - 1) * steps[0], 1e-9);
        if (c.axisMin != -DBL_MAX) {
            EXPECT_DOUBLE_EQ(min0, c.axisMin) << c.min << ".." << c.max;
        }
        if (c.axisMax != DBL_MAX) {
            EXPECT_DOUBLE_EQ(max0, c.axisMax);
        }
        EXPECT_EQ(steps[1], DBL_MAX);  // the inactive side gets no step
    }
}

// A range on one side of zero is stretched to reach it, so 3..8 becomes 0..8 and -8..-3 becomes
// -8..0. A range across zero stays as it is, and 0..0 is opened to 0..1 so that the scale has a
// height.
TEST(ChartValueAxis, ZeroAnchoring)
{
    struct Case
    {
        double min, max, anchoredMin, anchoredMax;
    };
    const Case cases[] = {{3, 8, 0, 8}, {-8, -3, -8, 0}, {0, 0, 0, 1}, {-2, 5, -2, 5}};
    for (const Case &c : cases) {
        Axis a;
        double mn = c.min;
        double mx = c.max;
        EXPECT_EQ(a.Get().ChooseUnitDivisor(mn, mx, 0), 1.0);
        EXPECT_EQ(mn, c.anchoredMin);
        EXPECT_EQ(mx, c.anchoredMax);
    }
}

TEST(ChartValueAxis, ResolutionFromTheFinestChannelOfASide)
{
    ChartHost host;
    auto a = MakeSeries({1, 2, 3});
    auto b = MakeSeries({1, 2, 3}, 1.0, 2);
    auto c = MakeSeries({1, 2, 3}, 1.0, 3);
    a->SetPrecisionExp(1);
    b->SetPrecisionExp(3);
    c->SetPrecisionExp(2);
    // Puts c apart from the other two, so that its exponent 2 alone accounts for the 0.01 expected
    // on side 1.
    c->SetSide(1);
    for (auto *s : {a.get(), b.get(), c.get()})
        host.chart.AddChannel(s);
    host.Render();
    EXPECT_DOUBLE_EQ(host.chart.m_valueAxis.m_dResolution[0], 0.1);
    EXPECT_DOUBLE_EQ(host.chart.m_valueAxis.m_dResolution[1], 0.01);
}

TEST(ChartValueAxis, StepsDoNotDependOnEarlierCalls)
{
    Axis a;
    CChartValueAxis &axis = a.Get();
    axis.m_dResolution[0] = 0.01;
    axis.m_dResolution[1] = 1e-6;
    const double first = axis.ComputeNiceStep(6, 0, 0, 8, std::nullopt, std::nullopt);
    // These two calls use the other side with a very large and a very small range, so any state
    // they left in the axis would show when the first call is repeated.
    axis.ComputeNiceStep(6, 1, 0, 3e9, std::nullopt, std::nullopt);
    axis.ComputeNiceStep(6, 1, -4e-5, -1e-5, std::nullopt, std::nullopt);
    // Compared without tolerance: the same arguments must give the identical step, here 2, which
    // covers 0..8 in four steps.
    EXPECT_EQ(axis.ComputeNiceStep(6, 0, 0, 8, std::nullopt, std::nullopt), first);
    EXPECT_EQ(first, 2.0);
}

TEST(ChartValueAxis, LabelTexts)
{
    // The number of decimals depends on the step as well as the resolution. With a resolution of
    // 0.01, a step of 0.25 gives "0.50" but a whole step of 20 gives "40". The tiny 1e-13 stands
    // for a rounding remainder at the zero line and must read as zero, without an exponent.
    struct Case
    {
        double value, step, resolution;
        const char *text;
    };
    const Case cases[] = {
        {0.5, 0.25, 0.01, "0.50"},
        {40, 20, 0.01, "40"},
        {1e-13, 0.5, 0.1, "0.0"},
        // Steps beyond a 32-bit int still label their lines.
        {1e10, 5e9, 1, "10000000000"},
        {-5e9, 5e9, 1, "-5000000000"},
    };
    for (const Case &c : cases) {
        Axis a;
        a.Get().m_dResolution[0] = c.resolution;
        EXPECT_EQ(a.Get().FormatAxisValue(c.value, c.step, 0), QString::fromLatin1(c.text)) << c.step;
    }
}

TEST(ChartValueAxis, RoundStepUpAndNiceRange)
{
    Axis a;
    CChartValueAxis &axis = a.Get();
    axis.m_dResolution[1] = 0.1;
    double step = 0.33;
    EXPECT_TRUE(axis.RoundStepUp(step));
    EXPECT_DOUBLE_EQ(step, 0.5);
    step = 7;
    EXPECT_TRUE(axis.RoundStepUp(step));
    EXPECT_DOUBLE_EQ(step, 10);
    // Zero and DBL_MAX cannot be rounded to a step, and the method reports this by returning
    // false.
    step = 0;
    EXPECT_FALSE(axis.RoundStepUp(step));
    step = DBL_MAX;
    EXPECT_FALSE(axis.RoundStepUp(step));

    // Zooming 0..100 (step 10) to 20..45 in whole units.
    axis.m_dResolution[0] = 1;
    axis.m_dAxisMin[0] = 0;
    axis.m_dAxisMax[0] = 100;
    // Describes the unzoomed scale: 0..100 in steps of 10 has 11 lines, so the last line index is
    // 10, the position is 0 and all 11 lines are in view.
    a.host.chart.SetVScrollInfo(10, 0, 11);
    double top = 45;
    // The top goes in as 45 and may be moved up to a line; the return value is the new step. The
    // bottom is not returned but follows from the top, the step and the visible line count, as
    // checked below.
    const double s = axis.ComputeNiceRange(top, 20, 0);
    ASSERT_NE(s, DBL_MAX);
    EXPECT_GE(top, 45);
    EXPECT_LE(top - (axis.m_nVisibleLines - 1) * s, 20);
    EXPECT_LT(s, 10);
    EXPECT_DOUBLE_EQ(std::fmod(100 - top, s), 0.0);  // on the full axis's lattice
}

TEST(ChartValueAxis, LiveScaleFollowsTheDataAndItsAlarms)
{
    ChartHost host;
    auto s = MakeSeries({3, 5, 8});
    // The alarm at 20 lies well above the largest value, 8, so the upper limit below can only be
    // met if the scale takes in the alarm line too.
    s->SetAlarmValues(eAlarmUpper, 0, 20);
    host.chart.AddChannel(s.get());
    host.Render();
    const CChartValueAxis &axis = host.chart.m_valueAxis;
    EXPECT_TRUE(axis.m_bSideActive[0]);
    EXPECT_FALSE(axis.m_bSideActive[1]);
    EXPECT_LE(axis.m_dAxisMin[0], 0.0);
    EXPECT_GE(axis.m_dAxisMax[0], 20.0);
    EXPECT_EQ(host.chart.VScroll().nPage, axis.m_nVisibleLines);
    // The scroll bar counts grid lines from 0, so its maximum is one less than their total.
    EXPECT_EQ(host.chart.VScroll().nMax, axis.m_nTotalLines - 1);
}

namespace {

// One record of a session's channel: its start second after kStart and raw values (x 0.01).
struct Run
{
    int offset;
    std::vector<int> values;
};

// The two limits count only for the alarm types that use them: high for upper, low for lower, both
// for the combined type.
struct Channel
{
    int side;
    std::vector<Run> runs;
    eAlarmType alarm = eAlarmNone;
    double low = 0.0;
    double high = 0.0;
};

std::unique_ptr<CChannelInfo> MakeChannel(const Channel &c, int number)
{
    auto s = std::make_unique<CChannelInfo>(number, kRed, 1.0, 0.01, QStringLiteral("A"), 20000000, -20000000);
    s->SetPrecisionExp(2);
    s->SetSide(c.side);
    for (const Run &r : c.runs) {
        // Each run opens a new record at its own start time, and the values added next belong to
        // it. Runs with distant offsets therefore leave gaps between records.
        s->AddNewRecord(CTime(kStart + r.offset), 0.0);
        for (int v : r.values)
            s->AddValue(v);
    }
    if (c.alarm != eAlarmNone)
        s->SetAlarmValues(c.alarm, c.low, c.high);
    return s;
}

// Every value and alarm line of a side, and zero, which the scale always holds.
void SideExtent(const std::vector<Channel> &channels, int side, double &lo, double &hi)
{
    lo = 0.0;
    hi = 0.0;
    for (const Channel &c : channels) {
        if (c.side != side)
            continue;
        for (const Run &r : c.runs)
            for (int v : r.values) {
                lo = std::min(lo, v * 0.01);
                hi = std::max(hi, v * 0.01);
            }
        if (c.alarm == eAlarmUpper || c.alarm == eAlarmUpperLower) {
            lo = std::min(lo, c.high);
            hi = std::max(hi, c.high);
        }
        if (c.alarm == eAlarmLower || c.alarm == eAlarmUpperLower) {
            lo = std::min(lo, c.low);
            hi = std::max(hi, c.low);
        }
    }
}

// True for steps of 1, 2 or 5 times a power of ten, such as 0.05 or 200. Zero, negative and
// DBL_MAX steps yield false, since their factor is not a number or is about 1.8.
bool RoundStep(double step)
{
    const double m = step / std::pow(10.0, std::floor(std::log10(step) + 1e-9));
    return std::fabs(m - 1) < 1e-9 || std::fabs(m - 2) < 1e-9 || std::fabs(m - 5) < 1e-9;
}

} // namespace

TEST(ChartValueAxis, FullScaleHoldsEveryValueAndAlarmLine)
{
    struct Case
    {
        const char *name;
        std::vector<Channel> channels;
    };
    const Case cases[] = {
        // Current down to -537.5 A beside a channel up to 44.57 with its alarm at 10.5.
        {"mixed signs with an alarm inside",
         {{0, {{0, {-53750, -42000, -10000}}}}, {0, {{0, {120, 4457, 900}}}, eAlarmUpper, 0, 10.5}}},
        {"values above the alarm", {{0, {{0, {1500, 4457, 2000}}}, eAlarmUpper, 0, 10.5}}},
        {"values below the alarm", {{0, {{0, {100, 350, 800}}}, eAlarmUpper, 0, 20.0}}},
        {"low alarm below negative values", {{0, {{0, {-500, -200}}}, eAlarmLower, -12.0, 0}}},
        {"both alarms outside", {{0, {{0, {300, 700}}}, eAlarmUpperLower, -2.5, 9.75}}},
        {"all negative", {{0, {{0, {-4457, -300, -1200}}}}}},
        {"all equal", {{0, {{0, {700, 700, 700}}}}}},
        {"all equal negative", {{0, {{0, {-300, -300}}}}}},
        {"all zero", {{0, {{0, {0, 0, 0}}}}}},
        {"large values", {{0, {{0, {-9999900, 2500000}}}}}},
        // The highest and lowest values sit in records after gaps of an hour and more.
        {"gaps",
         {{0, {{0, {100, 200}}, {3600, {9876, 300}}, {4800 + 3600, {-2345, 50}}}, eAlarmUpper, 0, 60.0}}},
        {"both sides",
         {{0, {{0, {-53750, 4457}}}, eAlarmUpper, 0, 10.5}, {1, {{0, {10, 99999}}}, eAlarmLower, -250.0, 0}}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ChartHost host;
        // Owns the channels while the chart holds plain pointers to them. The vector may grow,
        // because only the smart pointers move and the channels stay where they are.
        std::vector<std::unique_ptr<CChannelInfo>> series;
        for (const Channel &c : k.channels) {
            series.push_back(MakeChannel(c, int(series.size()) + 1));
            host.chart.AddChannel(series.back().get());
        }
        host.chart.SelectZoomStacks(10000);
        host.Render();
        const CChartValueAxis &axis = host.chart.m_valueAxis;
        const int g = axis.m_nVisibleLines;
        EXPECT_TRUE(g == 5 || g == 7 || g == 9 || g == 11 || g == 13) << g;
        // Live, the whole scale is in the plot: nothing to scroll to.
        EXPECT_EQ(host.chart.VScroll().nPage, g);
        EXPECT_EQ(host.chart.VScroll().nPos, 0);
        for (int side = 0; side < 2; ++side) {
            if (!axis.m_bSideActive[side])
                continue;
            double lo = 0.0;
            double hi = 0.0;
            SideExtent(k.channels, side, lo, hi);
            double top = 0.0;
            double bottom = 0.0;
            // Fills the top first and the bottom second, the reverse of the lo, hi order used by
            // SideExtent.
            axis.VisibleRange(side, top, bottom);
            EXPECT_LE(bottom, lo + 1e-9) << "side " << side << ": " << bottom << ".." << top;
            EXPECT_GE(top, hi - 1e-9) << "side " << side << ": " << bottom << ".." << top;
            EXPECT_TRUE(RoundStep(axis.m_dStep[side])) << axis.m_dStep[side];
            // The tolerance grows with the range, because the rows reach from a few units to about
            // a hundred thousand.
            EXPECT_NEAR(top - bottom, (g - 1) * axis.m_dStep[side], 1e-6 * (top - bottom));
            // No more than the data's span, with zero, split into the lines of a round step.
            const double span = std::max(hi - lo, 1.0);
            EXPECT_LE(top - bottom, 5.0 * span) << bottom << ".." << top;
        }
    }
}

TEST(ChartValueAxis, ScrollBarAndWheelReachBothEndsOfAZoomedScale)
{
    ChartHost host;
    const Channel c {0, {{0, {-53750, -20000, 0, 1200, 4457}}}, eAlarmUpper, 0, 10.5};
    auto s = MakeChannel(c, 1);
    host.chart.AddChannel(s.get());
    host.chart.SelectZoomStacks(10000);
    host.FitPlot(400, 300);
    CChart &chart = host.chart;
    const CChartValueAxis &axis = chart.m_valueAxis;
    // The full limits are taken before zooming, to be compared with what scrolling reaches
    // afterwards.
    const double fullTop = axis.m_dAxisMax[0];
    const double fullBottom = axis.m_dAxisMin[0];
    // A rubber band over the middle third of the plot.
    chart.SetZoomTool(true);
    const ChartRect plot = chart.m_rcPlot;
    // The band is stored as left, top, right, bottom in pixels. With y growing downwards, its top
    // edge is the higher value.
    chart.m_rcBand[0] = plot.left + 20;
    chart.m_rcBand[1] = plot.top + plot.Height() / 3;
    chart.m_rcBand[2] = plot.left + 200;
    chart.m_rcBand[3] = plot.top + 2 * plot.Height() / 3;
    chart.ZoomToMouseRect();
    host.Render();
    double top = 0.0;
    double bottom = 0.0;
    axis.VisibleRange(0, top, bottom);
    // Without a real zoom the ends would already be in view and the scrolling below would prove
    // nothing.
    ASSERT_LT(top - bottom, fullTop - fullBottom);
    auto wheel = [&](int delta) {
        QWheelEvent e(QPointF(plot.left + 5, plot.top + 5), QPointF(plot.left + 5, plot.top + 5), QPoint(),
                      QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        chart.PreTranslateMessage(&e);
    };
    // 120 is one notch of a standard wheel, positive for upwards. 200 notches are meant to run
    // past the end, so the position must also stop there.
    for (int i = 0; i < 200; ++i)
        wheel(120);
    axis.VisibleRange(0, top, bottom);
    EXPECT_GE(top, 44.57);
    EXPECT_GE(top, fullTop - 1e-9);
    for (int i = 0; i < 200; ++i)
        wheel(-120);
    axis.VisibleRange(0, top, bottom);
    EXPECT_LE(bottom, -537.5);
    EXPECT_LE(bottom, fullBottom + 1e-9);
    // The bar's own ends show the same.
    chart.OnVScroll(eScrollTop, 0);
    axis.VisibleRange(0, top, bottom);
    EXPECT_GE(top, 44.57);
    chart.OnVScroll(eScrollBottom, 0);
    axis.VisibleRange(0, top, bottom);
    EXPECT_LE(bottom, -537.5);
}

// Labels only where there is a scale: a side with no value yet, or with values that are no
// numbers, draws none, and every label drawn is a number; alarm lines that are no numbers
// leave the scale to the values.
TEST(ChartValueAxis, ASideWithoutFiniteValuesDrawsNoLabels)
{
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // Raw values are integers and cannot be NaN or infinite themselves; the multiplier makes them
    // so. An empty series still gets a record, but one without values.
    struct Case
    {
        const char *name;
        std::vector<int> values;
        double multiplier;
        eAlarmType alarm;
        double low, high;
        bool labelled;
        double holds;   // a value the labelled scale reaches
    };
    const Case cases[] = {
        {"empty series", {}, 1.0, eAlarmNone, 0, 0, false, 0},
        {"one NaN value", {7}, kNaN, eAlarmNone, 0, 0, false, 0},
        {"infinite values", {3, 5, 8}, kInf, eAlarmNone, 0, 0, false, 0},
        {"NaN alarm, no values", {}, 1.0, eAlarmUpper, 0, kNaN, false, 0},
        {"+inf alarm over values", {3, 5, 8}, 1.0, eAlarmUpper, 0, kInf, true, 8},
        {"-inf alarm over values", {3, 5, 8}, 1.0, eAlarmLower, -kInf, 0, true, 8},
        {"both alarms infinite", {-4, 2}, 1.0, eAlarmUpperLower, -kInf, kInf, true, -4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ChartHost host;
        auto s = std::make_unique<CChannelInfo>(1, kRed, 1.0, c.multiplier, QStringLiteral("V"), 1000, -1000);
        s->AddNewRecord(CTime(kStart), 0.0);
        for (int v : c.values)
            s->AddValue(v);
        if (c.alarm != eAlarmNone)
            s->SetAlarmValues(c.alarm, c.low, c.high);
        host.chart.AddChannel(s.get());
        host.Render();
        // Only the value axis is drawn on this device, so the recorded texts are its labels alone.
        // The scale comes from the render just before.
        RecordingPaintDevice device(host.width, host.height, 96);
        {
            // The inner block ends the painter, and with it the painting, before the recorded
            // texts are read.
            QPainter painter(&device);
            host.chart.m_valueAxis.Draw(painter);
        }
        QStringList labels;
        for (const RecordedText &t : device.Texts())
            labels << t.text;
        if (!c.labelled) {
            EXPECT_TRUE(labels.isEmpty()) << labels.join(' ').toStdString();
            continue;
        }
        ASSERT_FALSE(labels.isEmpty());
        double lo = DBL_MAX;
        double hi = -DBL_MAX;
        for (const QString &label : labels) {
            bool number = false;
            const double v = QString(label).replace(u',', u'.').toDouble(&number);
            EXPECT_TRUE(number && std::isfinite(v)) << label.toStdString();
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        // The lowest and highest labels must enclose the row's value: 8 for the positive series,
        // -4 for the mixed one.
        EXPECT_LE(lo, c.holds);
        EXPECT_GE(hi, c.holds);
        // A scale of the values, not of an alarm line far beyond them.
        EXPECT_LE(hi - lo, 100.0);
    }
}
