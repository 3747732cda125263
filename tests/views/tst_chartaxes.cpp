// The time axis's texts and divisions and the value axis's scale, steps and labels.

#include "ChartFixture.h"

#include "util/Drawing.h"
#include "util/NumberText.h"
#include "util/ResString.h"

#include <cfloat>
#include <cmath>

#include <gtest/gtest.h>

TEST(ChartTimeAxis, TimePerDivisionTable)
{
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
    for (int i = 0; i < 421; ++i)
        s->AddValue(0);
    host.chart.AddChannel(s.get());
    host.FitPlot(420, 200);
    const CChartTimeAxis &axis = host.chart.m_timeAxis;
    EXPECT_DOUBLE_EQ(axis.m_dDuration, 420.0);
    EXPECT_EQ(axis.m_szPerDivision, QStringLiteral("1 min/Div"));
    EXPECT_TRUE(axis.m_strStartTime.endsWith(QStringLiteral(".999"))) << axis.m_strStartTime.toStdString();
    EXPECT_FALSE(axis.m_strStartTime.contains(QStringLiteral(".1000")));

    const QImage image = host.Render();
    const ChartRect &plot = host.chart.m_rcPlot;
    // Half-way between the two lowest grid lines.
    const int y = plot.bottom - int(host.chart.m_valueAxis.m_dLinePixels / 2);
    const QColor shade = image.pixelColor(plot.left + 90, y);  // band 2: 60..120 s
    EXPECT_NE(shade, QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(plot.left + 30, y), QColor(Qt::white));   // band 1
    EXPECT_EQ(image.pixelColor(plot.left + 150, y), QColor(Qt::white));  // band 3
    EXPECT_EQ(image.pixelColor(plot.left + 210, y), shade);              // band 4
    EXPECT_EQ(image.pixelColor(plot.left + 330, y), shade);              // band 6
    EXPECT_EQ(image.pixelColor(plot.left + 390, y), QColor(Qt::white));  // band 7: six lines, no tail
}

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
    for (int y = plot.top; y < plot.bottom; ++y)
        sawTimeDot |= image.pixelColor(plot.left + 60, y) == QColor(0xF0, 0xF0, 0xF0);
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
    Axis()
    {
        host.chart.m_valueAxis.m_pChart = &host.chart;
    }
    CChartValueAxis &Get() { return host.chart.m_valueAxis; }
    ChartHost host;
};

} // namespace

TEST(ChartValueAxis, GridCountTable)
{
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
        double min1 = DBL_MAX;
        double max1 = -DBL_MAX;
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
    axis.ComputeNiceStep(6, 1, 0, 3e9, std::nullopt, std::nullopt);
    axis.ComputeNiceStep(6, 1, -4e-5, -1e-5, std::nullopt, std::nullopt);
    EXPECT_EQ(axis.ComputeNiceStep(6, 0, 0, 8, std::nullopt, std::nullopt), first);
    EXPECT_EQ(first, 2.0);
}

TEST(ChartValueAxis, LabelTexts)
{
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
    step = 0;
    EXPECT_FALSE(axis.RoundStepUp(step));
    step = DBL_MAX;
    EXPECT_FALSE(axis.RoundStepUp(step));

    // Zooming 0..100 (step 10) to 20..45 in whole units.
    axis.m_dResolution[0] = 1;
    axis.m_dAxisMin[0] = 0;
    axis.m_dAxisMax[0] = 100;
    a.host.chart.SetVScrollInfo(10, 0, 11);
    double top = 45;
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
    s->SetAlarmValues(eAlarmUpper, 0, 20);
    host.chart.AddChannel(s.get());
    host.Render();
    const CChartValueAxis &axis = host.chart.m_valueAxis;
    EXPECT_TRUE(axis.m_bSideActive[0]);
    EXPECT_FALSE(axis.m_bSideActive[1]);
    EXPECT_LE(axis.m_dAxisMin[0], 0.0);
    EXPECT_GE(axis.m_dAxisMax[0], 20.0);
    EXPECT_EQ(host.chart.VScroll().nPage, axis.m_nVisibleLines);
    EXPECT_EQ(host.chart.VScroll().nMax, axis.m_nTotalLines - 1);
}
