// Traces, envelopes, over-range splits, alarm lines and statistics of the chart, rendered
// into images of fixed size.

#include "ChartFixture.h"

#include "util/DateTimeText.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <map>
#include <numeric>
#include <set>

#include <gtest/gtest.h>

namespace {

constexpr int kPlotW = 400;
constexpr int kPlotH = 200;

// A host with one series, the cursor off and the left scale fixed to 0..10 (20 px a unit).
struct Fixed
{
    explicit Fixed(std::unique_ptr<CChannelInfo> s)
        : series(std::move(s))
    {
        host.chart.m_bCursorEnabled = false;
        host.chart.AddChannel(series.get());
        host.FixScale(0.0, 10.0, 11);
        host.FitPlot(kPlotW, kPlotH);
    }
    int Y(double v) const
    {
        const int d = int(std::trunc(v * kPlotH / 10.0));
        return d == 0 ? Plot().bottom - 1 : Plot().bottom - d;
    }
    const ChartRect &Plot() const { return host.chart.m_rcPlot; }
    const std::vector<TraceSegment> &Segments() const { return host.chart.m_traceSegments; }

    ChartHost host;
    std::unique_ptr<CChannelInfo> series;
};

std::vector<int> Repeat(std::initializer_list<std::pair<int, int>> runs)
{
    std::vector<int> out;
    for (auto [value, count] : runs)
        out.insert(out.end(), std::size_t(count), value);
    return out;
}

int CountColourInRow(const QImage &image, int y, int x0, int x1, quint32 colour)
{
    int n = 0;
    for (int x = x0; x <= x1; ++x)
        n += IsColour(image, x, y, colour) ? 1 : 0;
    return n;
}

} // namespace

TEST(ChartTrace, RampLiesOnItsValuesAndIsJoined)
{
    Fixed f(MakeSeries({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    const QImage image = f.host.Render();
    ASSERT_EQ(f.Segments().size(), 3u);
    const TraceSegment &avg = f.Segments()[0];
    ASSERT_EQ(avg.points.size(), 10u);
    const double bw = double(kPlotW) / 9.0;
    for (int k = 0; k < 10; ++k) {
        const TracePoint &p = avg.points[std::size_t(k)];
        EXPECT_EQ(p.x, f.Plot().left + int(std::round(k * bw))) << k;
        EXPECT_EQ(p.y, f.Y(k)) << k;
        EXPECT_EQ(p.nCount, 1);
        EXPECT_TRUE(NearColour(image, p.x, p.y, kRed)) << k;
    }
    // Half-way between two points the line passes half-way between their rows.
    const int xm = (avg.points[3].x + avg.points[4].x) / 2;
    EXPECT_TRUE(NearColour(image, xm, (f.Y(3) + f.Y(4)) / 2, kRed, 2));
    EXPECT_EQ(avg.dStartTime, double(kStart));
}

TEST(ChartTrace, StepKeepsBothLevelsAndTheBackgroundAwayFromThem)
{
    Fixed f(MakeSeries(Repeat({{2, 20}, {7, 20}})));
    const QImage image = f.host.Render();
    const ChartRect &plot = f.Plot();
    const std::vector<TracePoint> &pts = f.Segments()[0].points;
    // A level row is the trace's colour from one point of the level to its last one.
    EXPECT_EQ(CountColourInRow(image, f.Y(2), pts[0].x + 1, pts[19].x - 1, kRed), pts[19].x - pts[0].x - 1);
    EXPECT_EQ(CountColourInRow(image, f.Y(7), pts[20].x + 1, pts[39].x - 1, kRed), pts[39].x - pts[20].x - 1);
    // Away from the trace the plot keeps its background.
    EXPECT_EQ(image.pixelColor(plot.left + 10, f.Y(4.5)), QColor(Qt::white));
    EXPECT_FALSE(IsColour(image, pts[30].x, f.Y(2), kRed));
}

TEST(ChartTrace, AggregatesBucketsOfThreeOnFourHundredPixels)
{
    std::vector<int> values(1000);
    for (int i = 0; i < 1000; ++i)
        values[std::size_t(i)] = i % 4;  // 0 1 2 3 0 1 ...
    Fixed f(MakeSeries(values));
    f.host.Render();
    EXPECT_NEAR(f.host.chart.m_dBucketWidth, 400.0 / 333.0, 1e-9);
    const std::vector<TracePoint> &pts = f.Segments()[0].points;
    ASSERT_EQ(pts.size(), 334u);  // 333 buckets of three and the record's last value
    EXPECT_EQ(pts[0].nCount, 3);
    EXPECT_EQ(pts[0].dValue, 1.0);  // (0 + 1 + 2) / 3
    EXPECT_EQ(pts[1].dValue, 1.0);  // (3 + 0 + 1) / 3, cut
    EXPECT_EQ(pts[2].dValue, 1.0);  // (2 + 3 + 0) / 3, cut
    EXPECT_EQ(pts.back().nCount, 1);
}

TEST(ChartTrace, OverRangeValuesSplitIntoDashedTriplesWithConnectors)
{
    Fixed f(MakeSeries(Repeat({{2, 4}, {8, 60}, {2, 4}}), 1.0, 1, kRed, 8, -1000));
    QImage image = f.host.Render();
    const std::vector<TraceSegment> &segs = f.Segments();
    ASSERT_EQ(segs.size(), 9u);
    const bool flags[] = {false, true, false};
    for (int t = 0; t < 3; ++t) {
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(segs[std::size_t(t * 3 + k)].nKind, k);
            EXPECT_EQ(segs[std::size_t(t * 3 + k)].bOverRange, flags[t]);
        }
    }
    EXPECT_EQ(segs[3].dStartTime, double(kStart + 4));
    EXPECT_EQ(segs[6].dStartTime, double(kStart + 64));
    EXPECT_EQ(segs[3].points.size(), 60u);
    const int x0 = segs[3].points.front().x + 2;
    const int x1 = segs[3].points.back().x - 2;
    const int red = CountColourInRow(image, f.Y(8), x0, x1, kRed);
    // Dashed: six on, three off.
    EXPECT_GT(red, (x1 - x0) / 2);
    EXPECT_LT(red, x1 - x0);
    // The connector joins the normal trace to the over-range one.
    const TracePoint &a = segs[0].points.back();
    const TracePoint &b = segs[3].points.front();
    EXPECT_TRUE(NearColour(image, (a.x + b.x) / 2, (a.y + b.y) / 2, kRed, 2));

    f.host.chart.m_bDashedOverRange = false;
    image = f.host.Render();
    EXPECT_EQ(CountColourInRow(image, f.Y(8), x0, x1, kRed), x1 - x0 + 1);
}

TEST(ChartTrace, EnvelopesThickenTheTraceAndDrawMinimumAndMaximum)
{
    auto s = MakeSeries({});
    for (int i = 0; i < 20; ++i)
        s->AddValue(5, 3, 7);
    Fixed f(std::move(s));
    const int x = (f.Plot().left + f.Plot().right) / 2;
    QImage image = f.host.Render();
    EXPECT_TRUE(IsColour(image, x, f.Y(5), kRed));
    EXPECT_FALSE(IsColour(image, x, f.Y(5) - 1, kRed));
    EXPECT_FALSE(IsColour(image, x, f.Y(5) + 1, kRed));
    EXPECT_FALSE(IsColour(image, x, f.Y(3), kRed));
    EXPECT_FALSE(IsColour(image, x, f.Y(7), kRed));

    f.host.chart.m_bShowMinMax = true;
    image = f.host.Render();
    EXPECT_TRUE(IsColour(image, x, f.Y(5) - 1, kRed));
    EXPECT_TRUE(IsColour(image, x, f.Y(5), kRed));
    EXPECT_TRUE(IsColour(image, x, f.Y(5) + 1, kRed));
    EXPECT_TRUE(IsColour(image, x, f.Y(3), kRed));
    EXPECT_TRUE(IsColour(image, x, f.Y(7), kRed));
    const TracePoint &mn = f.Segments()[1].points[0];
    const TracePoint &mx = f.Segments()[2].points[0];
    EXPECT_EQ(mn.dValue, 3.0);
    EXPECT_EQ(mx.dValue, 7.0);
    EXPECT_EQ(f.Segments()[0].points[0].nMin, 3);
    EXPECT_EQ(f.Segments()[0].points[0].nMax, 7);
}

TEST(ChartTrace, AlarmLinesCrossThePlotEvenForAHiddenChannel)
{
    for (bool visible : {true, false}) {
        auto s = MakeSeries(Repeat({{5, 10}}));
        s->SetAlarmValues(eAlarmUpperLower, 2.0, 8.0);
        s->SetVisibility(visible);
        Fixed f(std::move(s));
        const QImage image = f.host.Render();
        const ChartRect &plot = f.Plot();
        for (double alarm : {2.0, 8.0}) {
            const int y = plot.bottom - int(std::trunc(alarm * kPlotH / 10.0));
            EXPECT_EQ(CountColourInRow(image, y, plot.left, plot.right - 1, kRed), plot.Width()) << alarm;
        }
        EXPECT_EQ(IsColour(image, plot.left + 100, f.Y(5), kRed), visible);
    }
}

TEST(ChartTrace, RecordGapLeavesAGapInTheTrace)
{
    auto s = MakeSeries(Repeat({{3, 10}}));
    s->AddNewRecord(CTime(kStart + 20), 0.0);
    for (int i = 0; i < 10; ++i)
        s->AddValue(6);
    Fixed f(std::move(s));
    const QImage image = f.host.Render();
    const std::vector<TraceSegment> &segs = f.Segments();
    ASSERT_EQ(segs.size(), 6u);
    const int gapFrom = segs[0].points.back().x;
    const int gapTo = segs[3].points.front().x;
    EXPECT_NEAR(gapTo - f.Plot().left, 20.0 * kPlotW / 29.0, 1.0);
    for (int x = gapFrom + 3; x < gapTo - 3; ++x) {
        for (int y = f.Plot().top; y < f.Plot().bottom; ++y)
            ASSERT_FALSE(IsColour(image, x, y, kRed)) << x << "," << y;
    }
}

// Two records 11 hours apart: the first ends over range (or with an event), the second starts
// in range (without one). Nothing of the channel's colour lies between them, on screen or in
// print, in a value chart (with and without envelopes) or an event chart.
TEST(ChartTrace, NothingJoinsTwoRecordsHoursApart)
{
    struct Case
    {
        const char *name;
        bool events;
        bool printing;
        bool minMax;
    } cases[] = {{"value", false, false, false}, {"value, envelopes", false, false, true},
                 {"value, print", false, true, false}, {"event", true, false, false}, {"event, print", true, true, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        constexpr double kStep = 60.0;
        // Upper limit 8: the first record's last values lie on it, over range.
        auto s = c.events ? MakeSeries(Repeat({{0, 40}, {1, 20}}), kStep)
                          : MakeSeries(Repeat({{2, 40}, {8, 20}}), kStep, 1, kRed, 8, -1000);
        s->AddNewRecord(CTime(kStart + 11 * 3600), 0.0);
        for (int k = 0; k < 60; ++k)
            s->AddValue(c.events ? 0 : 1);
        Fixed f(std::move(s));
        f.host.chart.m_bEventChart = c.events ? 1 : 0;
        f.host.chart.m_bShowMinMax = c.minMax;
        f.host.chart.m_bPointsDirty = true;
        const QImage image = f.host.Render(c.printing);
        int firstEnd = INT_MIN;
        int secondStart = INT_MAX;
        for (const TraceSegment &seg : f.Segments()) {
            ASSERT_FALSE(seg.points.empty());
            if (seg.nRecord == 0)
                firstEnd = std::max(firstEnd, seg.points.back().x);
            else
                secondStart = std::min(secondStart, seg.points.front().x);
        }
        ASSERT_GT(secondStart - firstEnd, kPlotW / 2);
        // Both records are drawn, the first to its end.
        // One event channel's band lies at 50 % of the plot, 60 % during events.
        const int eventY = f.Plot().bottom - kPlotH * 6 / 10;
        const int quietY = f.Plot().bottom - kPlotH / 2;
        EXPECT_TRUE(NearColour(image, firstEnd, c.events ? eventY : f.Y(8), kRed, 5));
        EXPECT_TRUE(NearColour(image, secondStart, c.events ? quietY : f.Y(1), kRed, 5));
        const int margin = c.printing ? 8 : 3;
        for (int x = firstEnd + margin; x < secondStart - margin; ++x) {
            for (int y = f.Plot().top; y < f.Plot().bottom; ++y)
                ASSERT_FALSE(IsColour(image, x, y, kRed)) << x << "," << y;
        }
    }
}

TEST(ChartTrace, EventBandsRiseWhileEventsOccur)
{
    ChartHost host;
    host.chart.m_bEventChart = 1;
    host.chart.m_bCursorEnabled = false;
    auto a = MakeSeries(Repeat({{0, 5}, {1, 5}}), 1.0, 1);
    auto b = MakeSeries(Repeat({{0, 10}}), 1.0, 2, kBlue);
    auto c = MakeSeries(Repeat({{1, 10}}), 1.0, 3);
    for (auto *s : {a.get(), b.get(), c.get()})
        host.chart.AddChannel(s);
    host.FitPlot(kPlotW, kPlotH);
    const ChartRect &plot = host.chart.m_rcPlot;
    std::map<int, std::set<int>> levels;
    for (const TraceSegment &s : host.chart.m_traceSegments) {
        for (const TracePoint &p : s.points)
            levels[s.nChannel].insert(plot.bottom - p.y);
    }
    EXPECT_EQ(levels[1], (std::set<int>{50, 70}));  // 25 %, and 35 % during events
    EXPECT_EQ(levels[2], (std::set<int>{100}));
    EXPECT_EQ(levels[3], (std::set<int>{170}));
    // Channel 1 starts a segment where its events start.
    EXPECT_EQ(host.chart.m_traceSegments[1].dStartTime, double(kStart + 5));
}

TEST(ChartStats, WindowAndCursorValuesMatchTheSamples)
{
    std::vector<int> values(1000);
    unsigned seed = 7;
    for (int &v : values) {
        seed = seed * 1103515245u + 12345u;
        v = int((seed >> 16) % 9);
    }
    Fixed f(MakeSeries(values));
    f.host.Render();
    // Buckets of three from the first value; their averages are cut to whole counts.
    double weighted = 0.0;
    for (std::size_t k = 0; k < values.size(); k += 3) {
        const std::size_t e = std::min(values.size(), k + 3);
        const int sum = std::accumulate(values.begin() + std::ptrdiff_t(k), values.begin() + std::ptrdiff_t(e), 0);
        weighted += double(sum / int(e - k)) * double(e - k);
    }
    double mn = 0.0;
    double mx = 0.0;
    double avg = 0.0;
    f.host.chart.GetDisplayedStats(mn, mx, avg, 1);
    EXPECT_EQ(mn, *std::min_element(values.begin(), values.end()));
    EXPECT_EQ(mx, *std::max_element(values.begin(), values.end()));
    EXPECT_DOUBLE_EQ(avg, weighted / 1000.0);

    f.host.chart.m_nCursor = 100;  // samples 300..302
    double value = 0.0;
    EXPECT_EQ(f.host.chart.GetCursorValues(1, mn, mx, value), 0);
    EXPECT_EQ(value, double((values[300] + values[301] + values[302]) / 3));
    EXPECT_EQ(mn, double(std::min({values[300], values[301], values[302]})));
    EXPECT_EQ(mx, double(std::max({values[300], values[301], values[302]})));
    EXPECT_EQ(f.host.chart.GetCursorValues(9, mn, mx, value), 1);
    EXPECT_EQ(value, DBL_MAX);
}

// Points computed before the series changed are not what the chart shows: until it draws
// again its statistics come from the series over the window.
TEST(ChartStats, PointsOlderThanTheSeriesGiveWayToTheSeries)
{
    // Buckets of three on 400 pixels, whose cut averages are not the series' own.
    std::vector<int> values(1000);
    unsigned seed = 11;
    for (int &v : values) {
        seed = seed * 1103515245u + 12345u;
        v = int((seed >> 16) % 9);
    }
    const struct
    {
        const char *what;
        bool live;
        int grown;
        bool marked;
    } cases[] = {
        {"marked for a new computation", false, 0, true},
        {"grown while live", true, 300, false},
        {"grown behind a fixed window", false, 300, false},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        Fixed f(MakeSeries(values));
        f.host.chart.m_bLive = k.live;
        f.host.Render();
        ASSERT_FALSE(f.Segments().empty());
        std::vector<int> shown = values;
        for (int i = 0; i < k.grown; ++i) {
            // New extremes where the window takes them in, a middle value where it does not.
            const int v = k.live ? 9 + i % 3 : 4;
            f.series->AddValue(v);
            if (k.live)
                shown.push_back(v);
        }
        if (k.marked)
            f.host.chart.m_bPointsDirty = true;
        double mn = 0.0;
        double mx = 0.0;
        double avg = 0.0;
        f.host.chart.GetDisplayedStats(mn, mx, avg, 1);
        EXPECT_EQ(mn, double(*std::min_element(shown.begin(), shown.end())));
        EXPECT_EQ(mx, double(*std::max_element(shown.begin(), shown.end())));
        // The cut averages of the old points lie some tenths below; a value more or less at the
        // window's end moves the series' average by hundredths of that.
        EXPECT_NEAR(avg, double(std::accumulate(shown.begin(), shown.end(), 0LL)) / double(shown.size()), 1e-3);
    }
}

// Two records with a gap of twenty slots between them: the window's statistics are those of
// the samples whose times lie in the window, from the points drawn and from the series alike.
TEST(ChartStats, WindowStatisticsAreThoseOfTheSamplesMeasuredInTheWindow)
{
    constexpr int kFirst = 40;
    constexpr int kGap = 20;
    unsigned seed = 23;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 16) % 19) - 9;
    };
    std::vector<int> values;
    for (int i = 0; i < kFirst; ++i)
        values.push_back(next());
    auto s = MakeSeries(values);
    s->AddNewRecord(CTime(kStart + kFirst + kGap), 0.0);
    std::vector<std::pair<int, int>> samples;  // slot and value of each
    for (int i = 0; i < kFirst; ++i)
        samples.emplace_back(i, values[std::size_t(i)]);
    for (int i = 0; i < 40; ++i) {
        const int v = next();
        s->AddValue(v);
        samples.emplace_back(kFirst + kGap + i, v);
    }
    Fixed f(std::move(s));
    CChart &chart = f.host.chart;
    const int slotCount = chart.SlotCount();
    ASSERT_EQ(slotCount, 100);
    const struct
    {
        int first;
        int end;
    } windows[] = {
        {0, 1},                                 // the first sample alone
        {0, kFirst},                            // ends on the first record's last sample
        {0, kFirst + 1},                        // and one slot of the gap
        {10, 30},
        {kFirst - 5, kFirst + kGap + 5},        // across the gap
        {kFirst + 2, kFirst + kGap},            // the gap alone
        {kFirst + kGap, kFirst + kGap + 1},     // the second record's first sample
        {kFirst + kGap - 1, slotCount},             // to the end
        {37, 97},
    };
    for (const auto &w : windows) {
        SCOPED_TRACE(testing::Message() << "window " << w.first << ".." << w.end);
        chart.SetHScrollInfo(slotCount - 1, w.first, w.end - w.first);
        chart.m_bPointsDirty = true;
        f.host.Render();
        ASSERT_EQ(chart.m_nFirstPoint, w.first);
        ASSERT_EQ(chart.m_nEndPoint, w.end);
        double mn = DBL_MAX;
        double mx = -DBL_MAX;
        double sum = 0.0;
        int count = 0;
        for (auto [slot, v] : samples) {
            if (slot >= w.first && slot < w.end) {
                mn = std::min(mn, double(v));
                mx = std::max(mx, double(v));
                sum += v;
                ++count;
            }
        }
        const double avg = count > 0 ? sum / count : DBL_MAX;
        // The points drawn (one sample each on this plot), then the series once the points are stale.
        for (const bool stale : {false, true}) {
            SCOPED_TRACE(stale ? "from the series" : "from the points");
            if (stale)
                chart.m_bPointsDirty = true;
            double a = 0.0;
            double b = 0.0;
            double c = 0.0;
            chart.GetDisplayedStats(a, b, c, 1);
            EXPECT_EQ(a, mn);
            EXPECT_EQ(b, mx);
            if (count > 0)
                EXPECT_DOUBLE_EQ(c, avg);
            else
                EXPECT_EQ(c, DBL_MAX);
        }
    }
}

TEST(ChartStats, OverRangeOnlyWindow)
{
    Fixed f(MakeSeries(Repeat({{8, 10}}), 1.0, 1, kRed, 8, -1000));
    f.host.Render();
    double mn = 0.0;
    double mx = 0.0;
    double avg = 0.0;
    f.host.chart.GetDisplayedStats(mn, mx, avg, 1);
    EXPECT_EQ(mn, 8.0);
    EXPECT_EQ(mx, 8.0);
    double value = 0.0;
    f.host.chart.GetCursorValues(1, mn, mx, value);
    EXPECT_EQ(value, DBL_MAX);  // over range yields nothing at the cursor
    EXPECT_EQ(mx, DBL_MAX);
    // With no cache the series itself answers, from values strictly inside the limits.
    f.host.chart.m_traceSegments.clear();
    f.host.chart.GetDisplayedStats(mn, mx, avg, 1);
    EXPECT_EQ(mn, DBL_MAX);
    EXPECT_EQ(mx, -DBL_MAX);
}

TEST(ChartCursor, LabelTextsWithAndWithoutMilliseconds)
{
    struct Case
    {
        std::int64_t start;
        double fraction;
        const char *expected;
    };
    const Case cases[] = {
        {kStart, 0.25, "23:13:20.250 ( 1 puntos )"},  // 2023-11-14 23:13:20 CET
        {kStart, 0.0, "23:13:20 ( 1 puntos )"},
        {315532800 - 86400, 0.5, "( 1 Punto(s) de datos )"},  // 1979: no date, no time
    };
    for (const Case &c : cases) {
        ChartHost host;
        auto s = std::make_unique<CChannelInfo>(1, kRed, 1.0, 1.0, QStringLiteral("V"), 1000, -1000);
        s->AddNewRecord(CTime(c.start), c.fraction);
        s->AddValue(1);
        s->AddValue(2);
        host.chart.AddChannel(s.get());
        host.chart.m_strCountWord = QStringLiteral("puntos");
        host.Render();
        const QString label = host.chart.CursorLabel();
        EXPECT_TRUE(label.endsWith(QString::fromUtf8(c.expected))) << label.toStdString();
        if (c.start == kStart) {
            EXPECT_TRUE(label.startsWith(FormatDateText(kStart) + QLatin1Char(' '))) << label.toStdString();
        } else {
            EXPECT_EQ(label, QString::fromUtf8(c.expected));
        }
    }
}

TEST(ChartTrace, PrintingWidensThePens)
{
    auto s = MakeSeries(Repeat({{5, 10}}));
    s->SetAlarmValues(eAlarmUpper, 0.0, 8.0);
    Fixed f(std::move(s));
    const QImage image = f.host.Render(true);
    const int x = (f.Plot().left + f.Plot().right) / 2;
    const int y = f.Plot().bottom - int(8 * kPlotH / 10.0);
    int rows = 0;
    for (int k = -20; k <= 20; ++k)
        rows += IsColour(image, x, y + k, kRed) ? 1 : 0;
    EXPECT_GE(rows, 24);  // the alarm line is 25 pixels wide on paper
    rows = 0;
    for (int k = -20; k <= 20; ++k)
        rows += IsColour(image, x, f.Y(5) + k, kRed) ? 1 : 0;
    EXPECT_GE(rows, 9);  // and the trace 10
}
