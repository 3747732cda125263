// Zoom around the cursor, zoom history, the rubber band, time ranges, panning, keys and the
// zoom stacks kept per shown object.

#include "ChartFixture.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

// 1000 one-second samples on a 400-pixel plot: buckets of three.
struct Nav
{
    // The chart gets only a raw pointer from series, so the series has to live as long as the
    // chart draws it. FitPlot comes after AddChannel, so the 400-pixel layout already covers the
    // samples.
    explicit Nav(int samples = 1000)
        : series(MakeSeries(std::vector<int>(std::size_t(samples), 1)))
    {
        host.chart.AddChannel(series.get());
        host.FitPlot(400, 200);
    }
    CChart &c() { return host.chart; }
    // Hands the key press straight to the chart without the event loop, so its effect on the
    // chart's fields can be read as soon as the call returns. No release is sent.
    void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QKeyEvent e(QEvent::KeyPress, key, mods);
        c().PreTranslateMessage(&e);
    }
    // Qt separates the button that caused an event from those held after it. A press therefore
    // passes its button in both, a move passes NoButton with the held one, and a release passes
    // its button with NoButton held.
    void Mouse(QEvent::Type type, int x, int y, Qt::MouseButton button, Qt::MouseButtons held)
    {
        QMouseEvent e(type, QPointF(x, y), QPointF(x, y), button, held, Qt::NoModifier);
        c().PreTranslateMessage(&e);
    }
    // The delta goes in as the vertical angle, where 120 is one notch away from the user. With
    // Ctrl the chart zooms, without it the wheel scrolls.
    void Wheel(int delta, Qt::KeyboardModifiers mods)
    {
        QWheelEvent e(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, delta), Qt::NoButton, mods,
                      Qt::NoScrollPhase, false);
        c().PreTranslateMessage(&e);
    }
    // Shows the series as a fresh object; the second draw gives the time axis the live
    // window of all slots (the first one's labels count the last slot shown).
    void Live()
    {
        c().SelectZoomStacks(10000);
        host.Render();
        host.Render();
    }
    // Reads the time axis itself, not the saved stacks, so it shows a zoom command's result before
    // the next paint.
    TimeZoomEntry Window() const { return {host.chart.m_timeAxis.m_nFirst, host.chart.m_timeAxis.m_nEnd}; }

    ChartHost host;
    std::unique_ptr<CChannelInfo> series;
};

} // namespace

TEST(ChartZoom, InAroundTheCursorAndTowardSlotZero)
{
    struct Case
    {
        // The cursor is a point index, not a slot: point 200 covers three slots and so stands for
        // slot 602. That is 60.2 % of the way through 0..1000 and also through 301..801, so
        // halving the window keeps the cursor's place in it.
        int cursor;
        TimeZoomEntry window;
    };
    // The cursor's point holds samples 600..602: c = 600 + ceil(1.5) = 602.
    const Case cases[] = {{200, {301, 801}}, {5000, {0, 500}}};
    for (const Case &k : cases) {
        // A fresh chart for each case, since a second zoom on the same one would start from the
        // already halved window.
        Nav n;
        n.Live();
        // The expected window rests on buckets of three; with another bucket size point 200 would
        // stand for a different slot.
        ASSERT_EQ(n.c().m_traceSegments[0].points[200].nCount, 3);
        n.c().m_nCursor = k.cursor;
        if (k.cursor > 1000)
            n.c().m_traceSegments.clear();  // not among the displayed points
        n.c().ZoomIn();
        EXPECT_FALSE(n.c().m_bLive);
        EXPECT_EQ(n.Window(), k.window);
        // The scroll bar has to follow the zoom: its position is the window's first slot and its
        // page the number of slots, 500 in both cases.
        EXPECT_EQ(n.c().HScroll().nPos, k.window.nFirst);
        EXPECT_EQ(n.c().HScroll().nPage, k.window.nEnd - k.window.nFirst);
        // The zoom sets only the axis and the scroll bar at first; the range of points drawn is
        // compared after a paint has taken the new window over.
        n.host.Render();
        EXPECT_EQ(n.c().m_nFirstPoint, k.window.nFirst);
        EXPECT_EQ(n.c().m_nEndPoint, k.window.nEnd);
    }
}

TEST(ChartZoom, OutWidensByHalfTheWindowAndGoesLiveWhenAllIsShown)
{
    Nav n;
    n.c().SelectZoomStacks(10000);
    n.host.Render();
    n.c().m_bLive = false;
    // Builds a window of 200 slots by hand. The scroll bar and the time axis must describe the
    // same window, here position 300 and page 200 against 300..500. ZoomOut then adds half of 200
    // plus one slot on each side: 300 - 101 = 199 and 500 + 101 = 601.
    n.c().SetHScrollInfo(999, 300, 200);
    n.c().m_timeAxis.m_nFirst = 300;
    n.c().m_timeAxis.m_nEnd = 500;
    n.c().ZoomOut();
    EXPECT_EQ(n.Window(), (TimeZoomEntry{199, 601}));
    EXPECT_FALSE(n.c().m_bLive);

    // Already spanning all slots: nothing changes and, with nothing to undo, live returns.
    Nav all;
    all.c().SelectZoomStacks(10000);
    // One paint only, unlike Live(), so the axis still ends at the last slot shown and the window
    // reads 0..999 instead of 0..1000.
    all.host.Render();
    all.Wheel(-120, Qt::ControlModifier);
    EXPECT_TRUE(all.c().m_bLive);
    EXPECT_FALSE(all.c().CanZoomPrevious());
    EXPECT_EQ(all.Window(), (TimeZoomEntry{0, 999}));
}

TEST(ChartZoom, PreviousAfterInReturnsToLiveWithAllSlots)
{
    Nav n;
    n.Live();
    n.c().m_nCursor = 200;
    n.Wheel(120, Qt::ControlModifier);
    EXPECT_FALSE(n.c().m_bLive);
    EXPECT_TRUE(n.c().CanZoomPrevious());
    // The paint between the two commands makes the narrowed window the drawn one, so the step back
    // has to undo a zoom that has taken full effect.
    n.host.Render();
    n.c().ZoomPrevious();
    // The step back restores the live state itself, not just a fixed window that happens to span
    // all slots.
    EXPECT_TRUE(n.c().m_bLive);
    n.host.Render();
    EXPECT_EQ(n.c().m_nFirstPoint, 0);
    EXPECT_EQ(n.c().m_nEndPoint, 1000);
}

TEST(ChartZoom, RubberBandTwoSlotsWideGainsASlotOnEachSide)
{
    Nav n(100);  // one point a slot
    n.c().SelectZoomStacks(10000);
    n.host.Render();
    // Choosing the tool ends live mode by itself. It also changes what a left press does: with the
    // tool it starts a band, without it the press places the cursor.
    n.c().SetZoomTool(true);
    EXPECT_FALSE(n.c().m_bLive);
    n.host.Render();
    const std::vector<TracePoint> &pts = n.c().m_traceSegments[0].points;
    // With one point a slot, indexes 10 and 12 are also slot numbers. The positions and the plot
    // rectangle are copied before the drag, so a layout during it cannot shift the expected
    // values.
    const int xa = pts[10].x;
    const int xb = pts[12].x;
    const ChartRect plot = n.c().m_rcPlot;
    n.Mouse(QEvent::MouseButtonPress, xa, plot.top + 20, Qt::LeftButton, Qt::LeftButton);
    n.Mouse(QEvent::MouseMove, xb, plot.bottom - 20, Qt::NoButton, Qt::LeftButton);
    // The first element follows the moving corner, so after a drag to the right it is larger than
    // the x of the press.
    EXPECT_EQ(n.c().m_rcBand[0], xb);
    n.Mouse(QEvent::MouseButtonRelease, xb, plot.bottom - 20, Qt::LeftButton, Qt::NoButton);
    // Slots 10..12 are two apart and grow to 9..13. Both ends count here, which is why the page is
    // 5 and not 4.
    EXPECT_EQ(n.Window(), (TimeZoomEntry{9, 13}));
    EXPECT_EQ(n.c().HScroll().nPos, 9);
    EXPECT_EQ(n.c().HScroll().nPage, 5);
    // Releasing the button only marks the layout as due and clears the band; the next paint does
    // the work.
    EXPECT_TRUE(n.c().m_bRelayout);
    EXPECT_EQ(n.c().m_rcBand[0], 0);
}

TEST(ChartZoom, StacksPerObjectRestoreTheWindowShownBefore)
{
    Nav n;
    n.Live();  // a session
    n.c().m_nCursor = 200;
    n.c().ZoomIn();
    n.host.Render();
    EXPECT_EQ(n.c().m_nFirstPoint, 301);
    // Nothing has been saved under 1001 yet, so the chart starts live there, while the zoomed
    // window stays stored under 10000.
    n.c().SelectZoomStacks(1001);  // an instrument
    EXPECT_TRUE(n.c().m_bLive);
    n.host.Render();
    EXPECT_EQ(n.c().m_nEndPoint, 1000);
    n.c().SelectZoomStacks(10000);
    EXPECT_FALSE(n.c().m_bLive);
    n.host.Render();
    EXPECT_EQ(n.c().m_nFirstPoint, 301);
    EXPECT_EQ(n.c().m_nEndPoint, 801);

    // Forgetting the shown object's stacks leaves the zoom commands working on none.
    n.c().DeleteZoomStacks(10000);
    EXPECT_EQ(n.c().m_timeZoomStacks.count(10000), 0u);
    // Looked up with at(), which does not insert, so the check cannot create the entry it looks
    // for. The size must stay the same: commands given while the shown object has no stacks must
    // not land on another object's.
    const std::size_t instrument = n.c().m_timeZoomStacks.at(1001).size();
    n.c().ZoomIn();
    n.c().ZoomOut();
    n.c().ZoomPrevious();
    n.host.Render();
    EXPECT_FALSE(n.c().CanZoomPrevious());
    EXPECT_EQ(n.c().m_timeZoomStacks.at(1001).size(), instrument);
    EXPECT_EQ(n.c().m_timeZoomStacks.count(10000), 0u);
}

TEST(ChartZoom, HomeGoesLiveAndKeepsTheStacks)
{
    Nav n;
    n.c().SelectZoomStacks(10000);
    n.host.Render();
    n.c().ZoomIn();
    n.host.Render();
    // Taken after the zoom, so the count includes the entry ZoomIn saved; Home must leave it there
    // for a later step back.
    const std::size_t saved = n.c().m_timeZoomStacks.at(10000).size();
    n.Key(Qt::Key_Home);
    EXPECT_TRUE(n.c().m_bLive);
    EXPECT_TRUE(n.c().m_bRelayout);
    EXPECT_EQ(n.c().m_timeZoomStacks.at(10000).size(), saved);
    n.host.Render();
    EXPECT_EQ(n.c().m_nEndPoint, 1000);
}

// Going live again changes the time window and so the time axis' labels and the value scale:
// Home repaints the axes with the plot, not the plot alone.
TEST(ChartZoom, HomeRepaintsTheAxesWithThePlot)
{
    // Collects the areas of all paint events sent to the watched widget. Returning false lets each
    // event go on, so painting itself is unchanged.
    struct PaintSpy : QObject
    {
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Paint)
                painted += static_cast<QPaintEvent *>(e)->region();
            return false;
        }
        QRegion painted;
    } spy;
    Nav n;
    n.Live();
    n.c().ZoomIn();
    n.host.Render();
    n.host.owner.show();
    // Showing the window paints all of it. Those events must be handled before the spy is
    // installed, or the spy would count them and the test would pass whatever Home repaints.
    QApplication::processEvents();
    n.host.owner.installEventFilter(&spy);
    n.Key(Qt::Key_Home);
    // Delivers the paint events the key press queued; before this the spy has seen nothing of
    // them.
    QApplication::processEvents();
    const ChartRect plot = n.c().m_rcPlot;
    const ChartRect chart = n.c().m_rcChart;
    const QRect timeAxis(plot.left, plot.bottom + 1, plot.Width(), chart.bottom - plot.bottom - 1);
    const QRect valueAxis(chart.left, chart.top, plot.left - chart.left, chart.Height());
    ASSERT_FALSE(timeAxis.isEmpty());
    ASSERT_FALSE(valueAxis.isEmpty());
    EXPECT_TRUE(spy.painted.contains(timeAxis));
    EXPECT_TRUE(spy.painted.contains(valueAxis));
    EXPECT_TRUE(spy.painted.contains(plot.ToQRect()));
}

TEST(ChartZoom, TimeRangeInSlotsFromTheFirstRecord)
{
    struct Case
    {
        std::int64_t from, to;
        int pos, page;
    };
    const Case cases[] = {{kStart + 100, kStart + 199, 100, 100}, {kStart - 50, kStart + 9, 0, 10}};
    for (const Case &k : cases) {
        Nav n;
        n.Live();
        // Both ends count: seconds 100 to 199 make 100 slots. A start before the first record is
        // held at slot 0, so -50 to 9 leaves slots 0..9, a page of 10.
        n.c().ZoomToTimeRange(k.from, k.to);
        EXPECT_FALSE(n.c().m_bLive);
        EXPECT_EQ(n.c().HScroll().nPos, k.pos);
        EXPECT_EQ(n.c().HScroll().nPage, k.page);
        EXPECT_TRUE(n.c().CanZoomPrevious());
    }
}

TEST(ChartNavigation, RightDragPansByOneBucketAndKeysMoveTheCursor)
{
    Nav n;
    n.Live();
    n.c().m_nCursor = 200;
    n.c().ZoomIn();
    n.host.Render();
    const int pos = n.c().HScroll().nPos;
    const int bucket = n.c().m_traceSegments[0].points[0].nCount;
    const ChartRect plot = n.c().m_rcPlot;
    const int x = (plot.left + plot.right) / 2;
    const int y = (plot.top + plot.bottom) / 2;
    n.Mouse(QEvent::MouseButtonPress, x, y, Qt::RightButton, Qt::RightButton);
    // The pan measures from where the button went down: a small move does nothing.
    n.Mouse(QEvent::MouseMove, x - 1, y, Qt::NoButton, Qt::RightButton);
    EXPECT_EQ(n.c().HScroll().nPos, pos);
    // One pixel more than the bucket width rounded up, so the drag surely passes a whole bucket.
    // Dragging left moves the window to later slots, by the samples of one bucket.
    const int step = int(std::ceil(n.c().m_dBucketWidth)) + 1;
    n.Mouse(QEvent::MouseMove, x - step, y, Qt::NoButton, Qt::RightButton);
    EXPECT_EQ(n.c().HScroll().nPos, pos + bucket);
    n.Mouse(QEvent::MouseButtonRelease, x - step, y, Qt::RightButton, Qt::NoButton);
    EXPECT_FALSE(n.c().m_bRightDown);

    // Shift makes a step of five: 10 goes to 5, Right makes it 6, then 1, and the last step is
    // held at 0 instead of reaching -4.
    n.c().m_nCursor = 10;
    n.Key(Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(n.c().m_nCursor, 5);
    n.Key(Qt::Key_Right);
    EXPECT_EQ(n.c().m_nCursor, 6);
    n.Key(Qt::Key_Left, Qt::ShiftModifier);
    n.Key(Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(n.c().m_nCursor, 0);

    // A click without the zoom tool puts the cursor on the nearest point.
    const std::vector<TracePoint> &pts = n.c().m_traceSegments[0].points;
    n.Mouse(QEvent::MouseButtonPress, pts[40].x, y, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(n.c().m_nCursor, 40);
}

TEST(ChartNavigation, VerticalScrollingOnlyOutsideLiveMode)
{
    Nav n;
    n.host.Render();
    const int pos = n.c().VScroll().nPos;
    n.Key(Qt::Key_Down);
    // Without Ctrl the wheel asks for scrolling, not zooming; live mode must ignore it just as it
    // ignores the Down key.
    n.Wheel(-120, Qt::NoModifier);
    EXPECT_EQ(n.c().VScroll().nPos, pos);
    EXPECT_TRUE(n.c().m_bLive);
}

TEST(ChartZoom, RubberBandNarrowsTheValueAxesAndPreviousRestoresThem)
{
    std::vector<int> ramp(101);
    for (int i = 0; i <= 100; ++i)
        ramp[std::size_t(i)] = i;
    ChartHost host;
    auto s = MakeSeries(ramp);
    host.chart.AddChannel(s.get());
    host.chart.SelectZoomStacks(10000);
    host.FitPlot(400, 300);
    CChart &c = host.chart;
    double top = 0.0;
    double bottom = 0.0;
    c.m_valueAxis.VisibleRange(0, top, bottom);
    const ChartRect plot = c.m_rcPlot;
    // Turns a value into a pixel row on the scale before the zoom: the lowest visible value lies
    // on plot.bottom and the highest a full plot height above it.
    auto yOf = [&](double v) { return plot.bottom - int((v - bottom) / (top - bottom) * plot.Height()); };
    c.SetZoomTool(true);
    host.Render();
    // Fills in the band as left, top, right, bottom in pixels and zooms directly, without mouse
    // events. The rows for 60 and 30 are the values the new scale must still cover.
    c.m_rcBand[0] = plot.left + 50;
    c.m_rcBand[1] = yOf(60);
    c.m_rcBand[2] = plot.left + 250;
    c.m_rcBand[3] = yOf(30);
    c.ZoomToMouseRect();
    double zTop = 0.0;
    double zBottom = 0.0;
    c.m_valueAxis.VisibleRange(0, zTop, zBottom);
    // The new scale may reach past the band but must not cut into it, and it must be narrower than
    // before. The small tolerance only absorbs rounding.
    EXPECT_GE(zTop, 60.0 - 1e-9);
    EXPECT_LE(zBottom, 30.0 + 1e-9);
    EXPECT_LT(zTop - zBottom, top - bottom);
    EXPECT_LT(c.m_valueAxis.m_dStep[0], 10.0 + 1e-9);
    host.Render();
    // The points now lie on the narrower scale: value 45 sits inside the plot.
    for (const TracePoint &p : c.m_traceSegments[0].points) {
        if (p.dValue == 45.0) {
            EXPECT_GT(p.y, plot.top);
            EXPECT_LT(p.y, plot.bottom);
        }
    }
    c.ZoomPrevious();
    c.m_valueAxis.VisibleRange(0, zTop, zBottom);
    EXPECT_DOUBLE_EQ(zTop, top);
    EXPECT_DOUBLE_EQ(zBottom, bottom);
}

// The cursor stays on its sample whatever the plot's width: each layout finds the point that
// holds it, in the record it lies in across a gap; a cursor the keys moved takes its new
// sample into the next layout.
TEST(ChartCursor, StaysOnItsSampleAcrossWidths)
{
    // Two records of 600 one-second samples, an hour apart.
    auto series = MakeSeries(std::vector<int>(600, 1));
    // The first record ends 600 seconds after its start, so 3000 seconds without samples lie
    // between the two.
    ASSERT_TRUE(series->AddNewRecord(CTime(kStart + 3600), 0.0));
    for (int i = 0; i < 600; ++i)
        series->AddValue(2);
    ChartHost host;
    host.chart.AddChannel(series.get());
    host.FitPlot(400, 200);
    CChart &c = host.chart;
    auto timeAt = [&c](int point) {
        CTime t;
        double f = 0.0;
        c.GetDisplayedPointTime(point, t, f);
        return double(t.GetTime()) + f;
    };
    // A displayed point's index runs on through the average segments in order, leaving out other
    // kinds. An index past the last point gives 0 samples, so holds() is then false.
    auto countAt = [&c](int point) {
        int index = 0;
        for (const TraceSegment &s : c.m_traceSegments) {
            if (s.nKind != eTraceAverage)
                continue;
            if (point < index + int(s.points.size()))
                return s.points[std::size_t(point - index)].nCount;
            index += int(s.points.size());
        }
        return 0;
    };
    // The cursor's point holds the sample at t.
    auto holds = [&](double t) {
        const double start = timeAt(c.m_nCursor);
        return start <= t && t < start + countAt(c.m_nCursor);
    };
    for (const double part : {0.3, 0.8}) {
        SCOPED_TRACE(part);
        host.FitPlot(400, 200);
        c.m_nCursor = int(c.DisplayedPointCount() * part);
        host.Render();
        double sample = timeAt(c.m_nCursor);
        const bool second = sample >= double(kStart + 3600);
        EXPECT_EQ(second, part > 0.5);
        // The widths jump between fine and coarse while the expected sample stays the one from the
        // start, so a drift that adds up from layout to layout would show.
        for (const int width : {1000, 150, 733, 1500, 400}) {
            SCOPED_TRACE(width);
            host.FitPlot(width, 200);
            EXPECT_TRUE(holds(sample)) << timeAt(c.m_nCursor) << " for " << sample;
            EXPECT_EQ(timeAt(c.m_nCursor) >= double(kStart + 3600), second);
        }
        host.FitPlot(1500, 200);
        const int before = c.m_nCursor;
        // Four steps of five points. The new time is read without a paint in between, so the next
        // layout has to take over the cursor the keys left.
        for (int k = 0; k < 4; ++k) {
            QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::ShiftModifier);
            c.PreTranslateMessage(&right);
        }
        ASSERT_EQ(c.m_nCursor, before + 20);
        sample = timeAt(c.m_nCursor);
        host.FitPlot(150, 200);
        EXPECT_TRUE(holds(sample)) << timeAt(c.m_nCursor) << " for " << sample;
        host.FitPlot(1500, 200);
        // 1500 pixels for 1200 samples leave room for a point per sample, so coming back from 150
        // must give the exact time, not just a bucket around it.
        EXPECT_EQ(timeAt(c.m_nCursor), sample);
    }
}
