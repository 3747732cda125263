// The trend view on sessions opened from session files: its chart, channel list and statistics
// against the series, the refresh events, selection and hints, the zoom commands with the
// zoom-to dialog, and the report picture of another session.

#include "TrendFixture.h"
#include "../app/RecordingPaintDevice.h"

#include "app/ExtendedMFCListCtrl.h"
#include "app/TsxTraceColorsDlg.h"
#include "data/QuantityColorTable.h"
#include "util/DateTimeText.h"
#include "util/Drawing.h"
#include "util/ResString.h"
#include "views/TrendViewZoomTo.h"

#include <QCoreApplication>
#include <QDateEdit>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QTimeEdit>
#include <QToolButton>

#include <cfloat>
#include <climits>
#include <cmath>
#include <functional>
#include <map>
#include <set>

using namespace trendfx;

namespace {

// Records the refresh actions and answers the zoom-to dialog.
class SpyTrendView : public CTsxTrendView
{
public:
    void RunRefreshAction(int nAction) override
    {
        actions.push_back(nAction);
        CTsxTrendView::RunRefreshAction(nAction);
    }
    int RunZoomToDialog(CZoomTo &dialog) override
    {
        ++dialogs;
        return answer ? answer(dialog) : int(QDialog::Rejected);
    }
    std::vector<int> actions;
    int dialogs = 0;
    std::function<int(CZoomTo &)> answer;
};

// The colours dialog answered: the first row gets green.
class ColourDoc : public CTsxDoc
{
public:
    using CTsxDoc::CTsxDoc;

private:
    bool RunColorsDialog(std::vector<ColorChangeInfo> &colors) override
    {
        if (colors.empty() || !colors.front().target)
            return false;
        *colors.front().target = kGreen;
        return true;
    }

public:
    static constexpr quint32 kGreen = 0x00FF00;
};

// The tree's part: the session selected.
class SelectedSessionTree : public IDocumentTree
{
public:
    bool IsInstrumentSelected() const override { return false; }
    int GetSelectedInstrumentId() const override { return 0; }
    int GetSelectedSessionKey() const override { return session ? session->GetSessionId() : 0; }
    CRecSession *GetSelectedSession() const override { return session; }
    void SetInstrumentStateImage(int, int) override {}
    CRecSession *session = nullptr;
};

class TrendViewTest : public TrendViewTestBase<SpyTrendView>
{
protected:
    QString Cell(int row, int column) const { return view.ChannelList()->GetItemText(row, column); }
    QStringList Titles() const
    {
        QStringList t;
        for (int c = 0; c < view.ChannelList()->GetColumnCount(); ++c)
            t << view.ChannelList()->GetColumnTitle(c);
        return t;
    }
    // Whether the colour appears anywhere in the plot.
    bool PlotShows(const QImage &image, quint32 colour) const
    {
        const ChartRect &plot = view.Chart()->m_rcPlot;
        for (int y = plot.top; y < plot.bottom; ++y)
            for (int x = plot.left; x < plot.right; ++x)
                if (image.pixel(x, y) == QColor(ColorRefRed(colour), ColorRefGreen(colour), ColorRefBlue(colour)).rgb())
                    return true;
        return false;
    }
    std::vector<int> ActionsOf(const std::function<void()> &raise)
    {
        view.actions.clear();
        raise();
        return view.actions;
    }
};

TEST_F(TrendViewTest, ShowsEveryChannelWithItsStatisticsOverTheWindow)
{
    CRecSession *s = Open(QStringLiteral("norte"), Image(2, 60));
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->GetSessionData()->Channels.size(), 2u);
    Show(s);
    const QImage image = view.RenderClient();

    // The chart draws the session's own series, in record order, each in its quantity's colour.
    ASSERT_EQ(view.Chart()->Channels().size(), 2u);
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(view.Chart()->Channels()[std::size_t(c)], &Series(s, c));
        EXPECT_TRUE(Series(s, c).IsVisible());
    }
    EXPECT_EQ(Series(s, 0).GetColor(), GetQuantityColorByDef(s->GetConfig()->GetChannelDefIndex(0)));
    EXPECT_TRUE(PlotShows(image, Series(s, 0).GetColor()));
    EXPECT_EQ(view.Chart()->m_nFirstPoint, 0);
    EXPECT_EQ(view.Chart()->m_nEndPoint, 60);

    EXPECT_EQ(Titles(), (QStringList{QStringLiteral("Canal"), QStringLiteral("Color"), QStringLiteral("Valor del cursor"),
                                     QStringLiteral("MIN visualizado"), QStringLiteral("MED. visualizada"),
                                     QStringLiteral("MAX visualizado")}));
    ASSERT_EQ(view.ChannelList()->GetItemCount(), 2);
    for (int c = 0; c < 2; ++c) {
        const CChannelInfo &series = Series(s, c);
        EXPECT_EQ(Cell(c, 0), s->GetSessionData()->Channels[std::size_t(c)].Name);
        const Stats w = WindowStats(series, 0, 60);
        EXPECT_EQ(Cell(c, 3), StatText(w.min, series)) << c;
        EXPECT_EQ(Cell(c, 4), StatText(w.avg, series)) << c;
        EXPECT_EQ(Cell(c, 5), StatText(w.max, series)) << c;
        // One sample per point here: the cursor's point is its sample.
        const double atCursor = series.GetValue(view.Chart()->m_nCursor)[0] * series.GetSampleMultiplier();
        EXPECT_EQ(Cell(c, 2), StatText(atCursor, series)) << c;
    }
    EXPECT_EQ(view.ChannelList()->m_rowColors[1], Series(s, 1).GetColor());
    EXPECT_EQ(view.TitleCtrl()->text(), QStringLiteral("Tendencia"));
    EXPECT_FALSE(view.ModeButton(2)->isVisibleTo(&view));
    EXPECT_EQ(messages.Count(), 0) << messages.Texts().join(u'|').toStdString();
}

TEST_F(TrendViewTest, EachEventRunsItsActionsInOrder)
{
    CRecSession *s = Open(QStringLiteral("norte"), Image(2, 60));
    ASSERT_NE(s, nullptr);
    Show(s);
    view.RenderClient();
    // A selection (event 0), a colour change (4), the envelopes (5), a mode (6), a zoom (12).
    EXPECT_EQ(ActionsOf([&] { view.RefreshParts(0, nullptr); }), (std::vector<int>{0, 1, 2, 3, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(ActionsOf([&] { doc.NotifyViews(nullptr, ViewHint::ColorsChanged, {}); }),
              (std::vector<int>{3, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(ActionsOf([&] { view.SetMinMaxMode(true, true); }), (std::vector<int>{4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(ActionsOf([&] { view.SetDisplayMode(eTrendTable); }), (std::vector<int>{0, 2, 7, 9, 10}));
    view.SetDisplayMode(eTrendGraph);
    EXPECT_EQ(ActionsOf([&] { view.Zoom(CTsxTrendView::kZoomIn); }), (std::vector<int>{2, 7, 8, 10}));
    // The same mode again raises nothing; a refresh inside a refresh is dropped.
    EXPECT_TRUE(ActionsOf([&] { view.SetDisplayMode(eTrendGraph); }).empty());
    EXPECT_EQ(ActionsOf([&] { view.RefreshParts(9, nullptr); }), (std::vector<int>{2, 8, 9}));
}

TEST_F(TrendViewTest, SelectedRowsAreTheChannelsDrawn)
{
    CRecSession *s = Open(QStringLiteral("norte"), Image(3, 60));
    ASSERT_NE(s, nullptr);
    Show(s);
    view.RenderClient();
    view.ChannelList()->SetRowSelected(1, false);
    view.RenderClient();
    EXPECT_TRUE(Series(s, 0).IsVisible());
    EXPECT_FALSE(Series(s, 1).IsVisible());
    EXPECT_TRUE(Series(s, 2).IsVisible());
    // A hidden channel has no statistics: an empty cell, where a shown one without data shows OL.
    EXPECT_TRUE(Cell(1, 3).isEmpty() || Cell(1, 3) == StatText(WindowStats(Series(s, 1), 0, 60).min, Series(s, 1)));

    // The envelopes keep the user's choice; a colour change or a new selection draws all again.
    view.SetMinMaxMode(true, true);
    view.RenderClient();
    EXPECT_FALSE(Series(s, 1).IsVisible());
    EXPECT_EQ(Titles().mid(2), (QStringList{QStringLiteral("MIN cursor"), QStringLiteral("MED. cursor"),
                                            QStringLiteral("MAX cursor"), QStringLiteral("MIN visualizado"),
                                            QStringLiteral("MED. visualizada"), QStringLiteral("MAX visualizado")}));
    doc.NotifyViews(nullptr, ViewHint::ColorsChanged, {});
    view.RenderClient();
    EXPECT_TRUE(Series(s, 1).IsVisible());
    view.ChannelList()->SetRowSelected(2, false);
    view.RenderClient();
    doc.NotifyViews(nullptr, ViewHint::OptionsChanged, {});
    view.RenderClient();
    EXPECT_TRUE(Series(s, 2).IsVisible());
}

TEST_F(TrendViewTest, TableModeShowsOnlyTheTableAndGreysTheZoom)
{
    CRecSession *s = Open(QStringLiteral("norte"), Image(2, 60));
    ASSERT_NE(s, nullptr);
    Show(s);
    view.RenderClient();
    view.ModeButton(1)->click();
    EXPECT_EQ(view.DisplayMode(), eTrendTable);
    EXPECT_TRUE(view.ModeButton(1)->isChecked());
    EXPECT_FALSE(view.ModeButton(0)->isChecked());
    EXPECT_FALSE(view.ChannelList()->isVisibleTo(&view));
    EXPECT_TRUE(view.ValueTable()->isVisibleTo(&view));
    EXPECT_FALSE(view.Chart()->m_bShown);
    // Below the buttons the table takes the whole client area.
    EXPECT_EQ(view.ValueTable()->geometry().bottom() + 1, view.Form()->height());
    EXPECT_LT(view.ValueTable()->geometry().top(), 80);
    for (int code = 0; code <= 8; ++code)
        EXPECT_FALSE(view.CanZoom(code)) << code;
    // The history keeps the mode and hands it back.
    ViewState state;
    EXPECT_TRUE(view.SaveViewState(&state));
    EXPECT_EQ(state.displayMode, eTrendTable);
    view.ModeButton(0)->click();
    EXPECT_TRUE(view.ChannelList()->isVisibleTo(&view));
    EXPECT_FALSE(view.ValueTable()->isVisibleTo(&view));
    view.RestoreViewState(&state);
    EXPECT_EQ(view.DisplayMode(), eTrendTable);
}

TEST_F(TrendViewTest, LayoutCapsTheChannelListAndGivesTheChartTheRest)
{
    std::vector<std::vector<int>> channels(12, std::vector<int>(50, 100));
    CRecSession *s = Make(MakeStat(5244, channels));
    Show(s);
    struct Case { int height; int listHeight; int chartBottom; };
    const int top = 8 + 26 + 28;  // title, then the row of buttons
    // Tall enough, the list takes its rows' height; else a quarter of the room below the buttons.
    const int natural = view.ChannelList()->ApproximateViewRect(11).height() + 4;
    const Case cases[] = {
        {300, std::max(300 - top, 234) / 4, 300},
        {150, 234 / 4, 182},
        {1400, natural, 1400},
    };
    ASSERT_LT(natural, (1400 - top) / 4);
    for (const Case &c : cases) {
        view.resize(900, c.height);
        view.RecalcLayout();
        const QRect list = view.ChannelList()->geometry();
        EXPECT_EQ(list.top(), top) << c.height;
        EXPECT_EQ(list.height(), c.listHeight) << c.height;
        EXPECT_EQ(view.Chart()->m_rcChart.top, top + c.listHeight + 1) << c.height;
        EXPECT_EQ(view.Chart()->m_rcChart.bottom, c.chartBottom) << c.height;
        EXPECT_EQ(view.Chart()->m_rcChart.right, view.Form()->width()) << c.height;
        // The envelope button five slots from the left, whatever mode buttons there are.
        EXPECT_EQ(view.MinMaxButton()->geometry().left(), 5 * 65) << c.height;
    }
}

TEST_F(TrendViewTest, ClosingTheShownSessionEmptiesTheView)
{
    CRecSession *a = Open(QStringLiteral("a"), Image(2, 60));
    CRecSession *b = Open(QStringLiteral("b"), Image(2, 40, 2000));
    ASSERT_TRUE(a && b && a != b);
    Show(a);
    view.RenderClient();
    doc.CloseSession(b);
    EXPECT_EQ(view.CurrentSession(), a);
    EXPECT_EQ(view.Chart()->Channels().size(), 2u);
    view.RenderClient();
    doc.CloseSession(a);
    EXPECT_EQ(view.CurrentSession(), nullptr);
    EXPECT_TRUE(view.Chart()->Channels().empty());
    EXPECT_EQ(view.ChannelList()->GetItemCount(), 0);
    EXPECT_EQ(view.ValueModel()->rowCount(), 0);
    const QImage empty = view.RenderClient();
    EXPECT_EQ(empty.pixel(empty.width() / 2, empty.height() / 2), QColor(240, 240, 240).rgb());
}

TEST_F(TrendViewTest, ReportPictureShowsEveryChannelOnTheAxisOfAllTheirValues)
{
    // A current at -537.5 A beside one at +44.57 A with its alarm at 10.5 A, on one axis.
    auto stat = MakeStat(kModel, {std::vector<int>(40, -53750), std::vector<int>(40, 4457)});
    stat->Channels[1].Series.SetAlarmValues(eAlarmUpper, 0.0, 10.5);
    CRecSession *s = Make(std::move(stat));
    ASSERT_TRUE(view.RenderReportGraph(s, QRect(0, 0, 800, 500)));
    QImage picture(s->GetReportGraphPath(), "BMP");
    ASSERT_FALSE(picture.isNull());
    // Below the channel list, each trace in its own colour.
    for (int c = 0; c < 2; ++c) {
        const quint32 colour = Series(s, c).GetColor();
        const QRgb rgb = QColor(ColorRefRed(colour), ColorRefGreen(colour), ColorRefBlue(colour)).rgb();
        int rows = 0;
        for (int y = 100; y < 500; ++y) {
            int n = 0;
            for (int x = 0; x < 800; ++x)
                n += picture.pixel(x, y) == rgb;
            rows += n > 200;
        }
        EXPECT_GT(rows, 0) << "channel " << c;
    }
}

// The report's picture of the shown session has its cursor at the view's cursor time, laid out
// at the picture's own width.
TEST_F(TrendViewTest, ReportPictureOfTheShownSessionHasTheViewsCursor)
{
    constexpr quint32 kCursor = 0xFF00FF;
    constexpr quint32 kPlot = 0xE0FFE0;
    doc.m_CursorColor = kCursor;
    doc.m_GraphBackgroundColor = kPlot;
    CRecSession *s = Open(QStringLiteral("informe"), Image(2, 3000));
    ASSERT_NE(s, nullptr);
    Show(s);
    view.RenderClient();
    CChart &chart = *view.Chart();
    const double step = Series(s, 0).GetSampleStep();
    CTime t;
    double f = 0.0;
    Series(s, 0).GetTimeOfDP(0, t, f);
    const double origin = double(t.GetTime()) + f;
    for (const double part : {0.13, 0.5, 0.77}) {
        SCOPED_TRACE(part);
        chart.m_nCursor = int(chart.DisplayedPointCount() * part);
        view.RenderClient();
        chart.GetDisplayedPointTime(chart.m_nCursor, t, f);
        const double cursorTime = double(t.GetTime()) + f;
        for (const int width : {500, 1300}) {
            SCOPED_TRACE(width);
            ASSERT_TRUE(view.RenderReportGraph(s, QRect(0, 0, width, 600)));
            const QImage picture(s->GetReportGraphPath(), "BMP");
            ASSERT_FALSE(picture.isNull());
            // The plot is what its background fills; the cursor the one column of its colour.
            const QRgb plot = QColor(ColorRefRed(kPlot), ColorRefGreen(kPlot), ColorRefBlue(kPlot)).rgb();
            const QRgb cursor = QColor(ColorRefRed(kCursor), ColorRefGreen(kCursor), ColorRefBlue(kCursor)).rgb();
            int left = INT_MAX;
            int right = INT_MIN;
            std::map<int, int> columns;
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x) {
                    const QRgb p = picture.pixel(x, y);
                    if (p == plot) {
                        left = std::min(left, x);
                        right = std::max(right, x + 1);
                    }
                    if (p == cursor)
                        ++columns[x];
                }
            ASSERT_LT(left, right);
            ASSERT_FALSE(columns.empty());
            const auto line = std::max_element(columns.begin(), columns.end(),
                                                [](const auto &a, const auto &b) { return a.second < b.second; });
            const int slotCount = chart.SlotCount();
            const double columnTime = double(slotCount - 1) * step / double(right - left);
            EXPECT_NEAR(double(line->first), left + (cursorTime - origin) / columnTime, 1.5);
        }
    }
    QFile::remove(s->GetReportGraphPath());
}

TEST_F(TrendViewTest, ReportPictureOfAnotherSessionLeavesTheShownOne)
{
    CRecSession *a = Open(QStringLiteral("a"), Image(2, 60));
    CRecSession *b = Open(QStringLiteral("b"), Image(3, 40, 3000));
    ASSERT_TRUE(a && b);
    Show(a);
    view.RenderClient();
    const QString before = Cell(0, 4);

    ASSERT_TRUE(view.RenderReportGraph(b, QRect(0, 0, 800, 500)));
    const QString path = b->GetReportGraphPath();
    ASSERT_FALSE(path.isEmpty());
    EXPECT_TRUE(path.endsWith(QStringLiteral(".bmp")));
    QImage picture(path, "BMP");
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), QSize(800, 500));
    EXPECT_TRUE(a->GetReportGraphPath().isEmpty());
    // Somewhere below the list (header and three rows) the chart draws b's traces.
    bool traced = false;
    const quint32 colour = Series(b, 0).GetColor();
    for (int y = 100; y < 500 && !traced; ++y)
        for (int x = 0; x < 800 && !traced; ++x)
            traced = picture.pixel(x, y) == QColor(ColorRefRed(colour), ColorRefGreen(colour), ColorRefBlue(colour)).rgb();
    EXPECT_TRUE(traced);

    // The view still draws a's series and computes a's statistics.
    ASSERT_EQ(view.Chart()->Channels().size(), 2u);
    EXPECT_EQ(view.Chart()->Channels()[0], &Series(a, 0));
    view.RenderClient();
    EXPECT_EQ(Cell(0, 4), before);

    // Closing b frees its series; the view goes on painting a without touching them.
    doc.CloseSession(b);
    EXPECT_EQ(view.CurrentSession(), a);
    view.RenderClient();
    EXPECT_EQ(Cell(0, 4), StatText(WindowStats(Series(a, 0), 0, 60).avg, Series(a, 0)));
    QFile::remove(path);
}

TEST_F(TrendViewTest, DoubleClickEditsTheChannelsQuantityColour)
{
    ColourDoc colours(nullptr, &services);
    SelectedSessionTree tree;
    colours.SetTree(&tree);
    trendfx::HintRoute hints(view);
    colours.AddView(&hints);
    CRecSession *s = OpenIn(colours, QStringLiteral("norte"), Image(2, 60));
    ASSERT_NE(s, nullptr);
    tree.session = s;
    view.SetDocument(&colours);
    Show(s);
    view.RenderClient();
    ASSERT_NE(Series(s, 0).GetColor(), ColourDoc::kGreen);
    CExtendedMFCListCtrl *list = view.ChannelList();
    emit list->itemDoubleClicked(list->topLevelItem(0), 0);
    view.RenderClient();
    EXPECT_EQ(Series(s, 0).GetColor(), ColourDoc::kGreen);
    EXPECT_EQ(list->m_rowColors[0], ColourDoc::kGreen);
    EXPECT_TRUE(Series(s, 1).IsVisible());
    ResetQuantityColors();
    view.SetCurrentSession(nullptr);
    colours.RemoveView(&hints);
    colours.SetTree(nullptr);
}

TEST_F(TrendViewTest, PrintsTheChartUnderTheListOrTheTablePages)
{
    CRecSession *s = Open(QStringLiteral("norte"), Image(2, 300));
    ASSERT_NE(s, nullptr);
    Show(s);
    view.RenderClient();
    QImage page(1240, 1754, QImage::Format_RGB32);
    page.fill(Qt::white);
    int newPages = 0;
    EXPECT_EQ(view.PrintTo(page, [&] { ++newPages; return true; }), 1);
    EXPECT_EQ(newPages, 0);
    // The chart below the printed channel list carries the first channel's trace.
    bool traced = false;
    const QColor colour(ColorRefRed(Series(s, 0).GetColor()), ColorRefGreen(Series(s, 0).GetColor()),
                        ColorRefBlue(Series(s, 0).GetColor()));
    for (int y = page.height() / 3; y < page.height() && !traced; ++y)
        for (int x = 0; x < page.width() && !traced; ++x)
            traced = page.pixelColor(x, y) == colour;
    EXPECT_TRUE(traced);
    // On screen the chart is back in its own rectangle.
    EXPECT_EQ(view.Chart()->m_rcChart.right, view.Form()->width());

    // The table prints its rows page after page.
    view.SetDisplayMode(eTrendTable);
    page.fill(Qt::white);
    const int pages = view.PrintTo(page, [&] { return true; });
    EXPECT_GT(pages, 1);
    EXPECT_EQ(unsigned(pages), view.GetPageCount());
}

// A printed page lays the chart out at its own width: its cursor line and label stand at the
// screen cursor's time (the page's point holding that sample, so never more than one printed
// column earlier), and the printed list shows the values of that point.
TEST_F(TrendViewTest, PrintedCursorStandsAtTheScreensTimeWithItsValues)
{
    struct Case
    {
        int sets;
        int first;  // first slot of the window, -1 for the whole span
        int page;
        double cursorPart;  // where along the screen's points the cursor is put
        int width;          // of the printed page, in device pixels
        int dpi;
    };
    const Case cases[] = {
        {3000, -1, 0, 0.6, 2480, 300},    // finer buckets on the page than on screen
        {3000, -1, 0, 0.37, 600, 72},     // coarser ones: a narrow page
        {3000, 480, 900, 0.5, 1240, 150}, // zoomed in
        {5000, 1200, 2400, 0.81, 700, 72},
        {600, -1, 0, 0.23, 4960, 600},    // one sample per point both ways
        {600, 120, 60, 0.5, 4960, 600},   // a point of many printed columns
        // The window's last samples, where its end cuts the page's last bucket short, and its
        // first, where its start does.
        {3000, -1, 0, 1.0, 600, 72},
        {3000, 480, 900, 1.0, 1240, 150},
        {3000, 480, 901, 1.0, 600, 72},
        {3000, 480, 301, 1.0, 360, 72},  // one sample a point on screen, two on the page
        {3000, 480, 302, 1.0, 300, 72},
        {5000, 1200, 2399, 1.0, 700, 72},
        {5000, 1201, 2397, 1.0, 1240, 150},
        {5000, 1201, 2397, 0.0, 700, 72},
        {3000, 481, 899, 0.0, 600, 72},
        {600, 121, 59, 0.0, 4960, 600},
    };
    // Every sample of the window is in one of the chart's points, the page's and the screen's.
    auto samplesInPoints = [](const CChart &chart) {
        int channel = INT_MIN;
        std::int64_t n = 0;
        for (const TraceSegment &seg : chart.m_traceSegments) {
            if (seg.nKind != eTraceAverage)
                continue;
            if (channel == INT_MIN)
                channel = seg.nChannel;
            if (seg.nChannel == channel)
                for (const TracePoint &p : seg.points)
                    n += p.nCount;
        }
        return n;
    };
    constexpr quint32 kCursor = 0xFF00FF;
    doc.m_CursorColor = kCursor;
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.sets << " sets, window " << k.first << "+" << k.page << ", page " << k.width);
        CRecSession *s = Open(QStringLiteral("cursor%1_%2").arg(k.sets).arg(&k - cases), Image(2, k.sets));
        ASSERT_NE(s, nullptr);
        Show(s);
        view.RenderClient();
        CChart &chart = *view.Chart();
        const double step = Series(s, 0).GetSampleStep();
        CTime t;
        double f = 0.0;
        Series(s, 0).GetTimeOfDP(0, t, f);
        const double origin = double(t.GetTime()) + f;
        if (k.first >= 0) {
            chart.ZoomToTimeRange(std::int64_t(origin + k.first * step), std::int64_t(origin + (k.first + k.page - 1) * step));
            view.RenderClient();
            ASSERT_EQ(chart.m_nFirstPoint, k.first);
            ASSERT_EQ(chart.m_nEndPoint, k.first + k.page);
        }
        chart.m_nCursor = std::min(int(chart.DisplayedPointCount() * k.cursorPart), chart.DisplayedPointCount() - 1);
        view.RenderClient();
        ASSERT_EQ(Series(s, 0).GetNumRecords(), 1);
        const std::int64_t windowSamples = std::min(chart.m_nEndPoint, Series(s, 0).GetNumDatapoints()) - chart.m_nFirstPoint;
        EXPECT_EQ(samplesInPoints(chart), windowSamples);
        chart.GetDisplayedPointTime(chart.m_nCursor, t, f);
        const double screenTime = double(t.GetTime()) + f;
        const QString screenLabel = chart.CursorLabel();

        RecordingPaintDevice device(k.width, k.width * 1414 / 1000, k.dpi);
        ASSERT_EQ(view.PrintTo(device, [&] { return device.NewPage(); }), 1);
        // The page's layout is still the chart's until the screen draws again.
        const ChartRect plot = chart.m_rcPlot;
        const int first = chart.m_nFirstPoint;
        const int end = chart.m_nEndPoint;
        ASSERT_GT(plot.Width(), 0);
        ASSERT_GT(end - first, 1);
        const double columnTime = double(end - first - 1) * step / double(plot.Width());
        EXPECT_EQ(samplesInPoints(chart), windowSamples);

        // The label: the printed point's time and sample count.
        QString label;
        for (const RecordedText &r : device.Texts())
            if (r.text.contains(LoadResString(Str::k426_PuntoSDatos)))
                label = r.text;
        ASSERT_FALSE(label.isEmpty());
        const QRegularExpressionMatch count = QRegularExpression(QStringLiteral(R"(\( (\d+) )")).match(label);
        ASSERT_TRUE(count.hasMatch()) << label.toStdString();
        const int samples = count.captured(1).toInt();
        ASSERT_GE(samples, 1);
        const QString when = label.left(label.indexOf(QStringLiteral(" (")));
        const int screenSample = int(std::lround((screenTime - origin) / step));
        int printed = -1;
        for (int i = std::max(0, screenSample - 200); i <= screenSample && printed < 0; ++i) {
            const std::int64_t ti = std::int64_t(std::floor(origin + i * step));
            if (FormatDateText(ti) + QLatin1Char(' ') + FormatTimeWithMilliseconds(ti, 0.0) == when)
                printed = i;
        }
        ASSERT_GE(printed, 0) << label.toStdString() << " / screen " << screenLabel.toStdString();
        const double printedTime = origin + printed * step;
        // The page's point holds the screen's sample, and starts less than a column before it.
        EXPECT_LE(printed, screenSample);
        EXPECT_LT(screenSample, printed + samples);
        EXPECT_LT(screenTime - printedTime, columnTime);

        // The line: one vertical line in the cursor's colour across the plot, at that time.
        QList<QLineF> lines;
        for (const RecordingPaintDevice::Line &l : device.Lines())
            if (l.colour == QColor(ColorRefRed(kCursor), ColorRefGreen(kCursor), ColorRefBlue(kCursor)))
                lines << l.line;
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(lines[0].x1(), lines[0].x2());
        EXPECT_EQ(lines[0].y1(), plot.top);
        const double expectedX = plot.left + (printedTime - (origin + first * step)) / columnTime;
        EXPECT_NEAR(lines[0].x1(), expectedX, 1.0);
        EXPECT_NEAR(lines[0].x1(), plot.left + (screenTime - (origin + first * step)) / columnTime, 1.5);

        // The printed list: each channel's cursor value is its average over the point's samples.
        for (int c = 0; c < 2; ++c) {
            const CChannelInfo &series = Series(s, c);
            std::int64_t sum = 0;
            for (int i = printed; i < printed + samples; ++i)
                sum += series.GetValue(i)[0];
            const double p = std::pow(10.0, series.GetPrecisionExp());
            const double value = std::ceil(double(sum / samples) * series.GetSampleMultiplier() * p - 0.5) / p;
            const QString name = s->GetSessionData()->Channels[std::size_t(c)].Name;
            double rowY = -1.0;
            for (const RecordedText &r : device.Texts())
                if (r.text == name)
                    rowY = r.at.y();
            ASSERT_GE(rowY, 0.0) << c;
            QList<const RecordedText *> row;
            for (const RecordedText &r : device.Texts())
                if (std::fabs(r.at.y() - rowY) < 1.0 && r.text != name)
                    row << &r;
            std::sort(row.begin(), row.end(), [](const RecordedText *a, const RecordedText *b) { return a->at.x() < b->at.x(); });
            ASSERT_FALSE(row.isEmpty()) << c;
            EXPECT_EQ(row.front()->text.toStdString(), StatText(value, series).toStdString()) << c;
        }

        // The screen's cursor is where it was.
        view.RenderClient();
        EXPECT_EQ(chart.CursorLabel().toStdString(), screenLabel.toStdString());
        CTime again;
        double fAgain = 0.0;
        chart.GetDisplayedPointTime(chart.m_nCursor, again, fAgain);
        EXPECT_EQ(double(again.GetTime()) + fAgain, screenTime);
    }
}

// On paper the cursor line is as wide as a trace, whatever the printer's resolution.
TEST_F(TrendViewTest, PrintedCursorLineIsAsWideAsATrace)
{
    constexpr quint32 kCursor = 0xFF00FF;
    doc.m_CursorColor = kCursor;
    CRecSession *s = Open(QStringLiteral("ancho"), Image(2, 600));
    ASSERT_NE(s, nullptr);
    Show(s);
    view.RenderClient();
    CChart &chart = *view.Chart();
    chart.m_nCursor = chart.DisplayedPointCount() / 2;
    view.RenderClient();
    auto toColour = [](quint32 c) { return QColor(ColorRefRed(c), ColorRefGreen(c), ColorRefBlue(c)); };
    const QColor trace = toColour(Series(s, 0).GetColor());
    ASSERT_NE(trace, toColour(kCursor));
    for (const int dpi : {300, 1200}) {
        SCOPED_TRACE(testing::Message() << dpi << " dpi");
        const int width = dpi * 827 / 100;  // A4
        RecordingPaintDevice device(width, width * 1414 / 1000, dpi);
        ASSERT_EQ(view.PrintTo(device, [&] { return device.NewPage(); }), 1);
        auto millimetres = [dpi](double pixels) { return pixels * 25.4 / double(dpi); };
        QList<double> cursor;
        std::set<double> traces;
        for (const RecordingPaintDevice::Line &l : device.Lines()) {
            if (l.colour == toColour(kCursor))
                cursor << millimetres(l.width);
            else if (l.colour == trace)
                traces.insert(millimetres(l.width));
        }
        ASSERT_EQ(cursor.size(), 1);
        ASSERT_EQ(traces.size(), 1u);
        EXPECT_DOUBLE_EQ(cursor.front(), *traces.begin());
        // A line to be seen: a tenth of a millimetre and more.
        EXPECT_GT(cursor.front(), 0.1);
    }
}

TEST_F(TrendViewTest, ZoomCommandsFollowTheirRules)
{
    CRecSession *s = Open(QStringLiteral("norte"), Image(2, 200));
    ASSERT_NE(s, nullptr);
    Show(s);
    view.RenderClient();
    CChart &chart = *view.Chart();
    EXPECT_TRUE(chart.m_bLive);
    EXPECT_TRUE(view.CanZoom(CTsxTrendView::kZoomTool));
    EXPECT_TRUE(view.CanZoom(CTsxTrendView::kZoomIn));
    EXPECT_TRUE(view.CanZoom(CTsxTrendView::kZoomTo));
    EXPECT_FALSE(view.CanZoom(CTsxTrendView::kZoomAll));
    EXPECT_FALSE(view.CanZoom(CTsxTrendView::kZoomPrevious));
    EXPECT_FALSE(view.CanZoom(6));
    // The frame reaches the same rules through the base view.
    CDisplayDataView &base = view;
    EXPECT_EQ(base.CanZoomCommand(2), view.CanZoom(2));

    base.OnZoomCommand(CTsxTrendView::kZoomIn);
    view.RenderClient();
    EXPECT_FALSE(chart.m_bLive);
    EXPECT_LT(chart.m_nEndPoint - chart.m_nFirstPoint, 200);
    EXPECT_TRUE(view.CanZoom(CTsxTrendView::kZoomAll));
    EXPECT_TRUE(view.CanZoom(CTsxTrendView::kZoomPrevious));
    EXPECT_TRUE(view.CanZoom(CTsxTrendView::kZoomOut));

    base.OnZoomCommand(CTsxTrendView::kZoomTool);
    EXPECT_TRUE(base.IsZoomToolOn());
    base.OnZoomCommand(CTsxTrendView::kZoomAll);
    view.RenderClient();
    EXPECT_FALSE(base.IsZoomToolOn());
    EXPECT_TRUE(chart.m_bLive);
    EXPECT_EQ(chart.m_nFirstPoint, 0);
    EXPECT_EQ(chart.m_nEndPoint, 200);
}

TEST_F(TrendViewTest, ThreePointsCannotBeZoomedInto)
{
    CRecSession *s = Make(MakeStat(5244, {{100, 300, 200}}));
    Show(s);
    view.RenderClient();
    EXPECT_FALSE(view.CanZoom(CTsxTrendView::kZoomIn));
    EXPECT_FALSE(view.CanZoom(CTsxTrendView::kZoomTo));
    EXPECT_FALSE(view.CanZoom(CTsxTrendView::kZoomRefresh));
    // The tool stays while the value axes can still shrink.
    EXPECT_EQ(view.CanZoom(CTsxTrendView::kZoomTool), view.Chart()->CanZoomValueAxes());
    view.Zoom(CTsxTrendView::kZoomIn);
    EXPECT_TRUE(view.Chart()->m_bLive);
}

TEST_F(TrendViewTest, ZoomToShowsTheWindowAndZoomsToTheChosenRange)
{
    CRecSession *s = Open(QStringLiteral("norte"), Image(1, 100));
    ASSERT_NE(s, nullptr);
    Show(s);
    view.RenderClient();
    CTime first;
    CTime last;
    int ok = 0;
    view.GetSessionTimeRange(first, last, ok);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(last.GetTime() - first.GetTime(), 99 * kPeriod);

    // Unzoomed: the whole session. Cancel changes nothing but still refreshes.
    view.answer = [&](CZoomTo &d) {
        EXPECT_EQ(d.m_tFirst.GetTime(), first.GetTime());
        EXPECT_EQ(d.m_tLast.GetTime(), last.GetTime());
        EXPECT_EQ(d.m_tStart.GetTime(), first.GetTime());
        EXPECT_EQ(d.m_tEnd.GetTime(), last.GetTime());
        return int(QDialog::Rejected);
    };
    view.actions.clear();
    view.Zoom(CTsxTrendView::kZoomTo);
    EXPECT_EQ(view.dialogs, 1);
    EXPECT_TRUE(view.Chart()->m_bLive);
    EXPECT_EQ(view.actions, (std::vector<int>{2, 7, 8, 10}));

    // Points 20 to 40 chosen through the pickers.
    view.answer = [&](CZoomTo &d) {
        d.OnInitDialog();
        const QDateTime start = QDateTime::fromSecsSinceEpoch(first.GetTime() + 20 * kPeriod);
        const QDateTime end = QDateTime::fromSecsSinceEpoch(first.GetTime() + 40 * kPeriod);
        d.StartTime()->setTime(start.time());
        d.EndTime()->setTime(end.time());
        return int(QDialog::Accepted);
    };
    view.Zoom(CTsxTrendView::kZoomTo);
    view.RenderClient();
    EXPECT_FALSE(view.Chart()->m_bLive);
    EXPECT_EQ(view.Chart()->m_nFirstPoint, 20);
    EXPECT_EQ(view.Chart()->m_nEndPoint, 41);
    // Opened again while zoomed: the displayed window, ending on its last point as chosen.
    view.answer = [&](CZoomTo &d) {
        EXPECT_EQ(d.m_tStart.GetTime(), first.GetTime() + 20 * kPeriod);
        EXPECT_EQ(d.m_tEnd.GetTime(), first.GetTime() + 40 * kPeriod);
        return int(QDialog::Rejected);
    };
    view.Zoom(CTsxTrendView::kZoomTo);
    EXPECT_EQ(view.dialogs, 3);
}

TEST_F(TrendViewTest, ZoomToCoversTheRealTimeSpanOfSessionsWithGaps)
{
    // Records of a 15-second channel: start second after the session's start and value count.
    struct Record
    {
        int offset;
        int count;
    };
    struct Case
    {
        const char *name;
        std::vector<Record> records;
    };
    const Case cases[] = {
        // 3:00:00 to 3:41:15 and, after 1 h 20 min without data, on to 5:01:15.
        {"one long gap", {{0, 166}, {2475 + 4800, 1}}},
        {"two gaps", {{0, 40}, {1200, 40}, {7200, 81}}},
        {"gap after the first point", {{0, 1}, {3600, 100}}},
        {"no gap", {{0, 200}}},
    };
    const std::int64_t start = 1600000000 - 1600000000 % 86400 + 3 * 3600;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        auto stat = MakeStat(kModel, {{}}, start, 15.0);
        CChannelInfo &series = stat->Channels[0].Series;
        series = CChannelInfo(0, 0x0000FF, 15.0, 0.01, QStringLiteral("V"), 30000, -30000);
        series.SetPrecisionExp(2);
        int points = 0;
        for (const Record &r : k.records) {
            series.AddNewRecord(CTime(start + r.offset), 0.0);
            for (int i = 0; i < r.count; ++i)
                series.AddValue(100 + (points++ % 7));
        }
        CRecSession *s = Make(std::move(stat));
        Show(s);
        view.RenderClient();
        const Record &lastRecord = k.records.back();
        const std::int64_t last = start + lastRecord.offset + 15 * (lastRecord.count - 1);

        // Unzoomed, the dialog shows the whole session and OK keeps all of it.
        view.answer = [&](CZoomTo &d) {
            EXPECT_EQ(d.m_tFirst.GetTime(), start);
            EXPECT_EQ(d.m_tLast.GetTime(), last);
            EXPECT_EQ(d.m_tStart.GetTime(), start);
            EXPECT_EQ(d.m_tEnd.GetTime(), last);
            return int(QDialog::Accepted);
        };
        view.Zoom(CTsxTrendView::kZoomTo);
        view.RenderClient();
        const CChart &chart = *view.Chart();
        EXPECT_EQ(chart.m_nFirstPoint, 0);
        EXPECT_EQ(chart.m_nEndPoint, chart.SlotCount());
        EXPECT_EQ(chart.m_timeAxis.m_tStart, start);
        EXPECT_EQ(chart.m_timeAxis.m_tEnd, last);

        // A window from the last quarter hour of data to the end, and opened again: the same.
        view.answer = [&](CZoomTo &d) {
            d.m_tStart = CTime(last - 900);
            return int(QDialog::Accepted);
        };
        view.Zoom(CTsxTrendView::kZoomTo);
        view.RenderClient();
        EXPECT_EQ(chart.m_timeAxis.m_tStart, last - 900);
        EXPECT_EQ(chart.m_timeAxis.m_tEnd, last);
        view.answer = [&](CZoomTo &d) {
            EXPECT_EQ(d.m_tStart.GetTime(), last - 900);
            EXPECT_EQ(d.m_tEnd.GetTime(), last);
            return int(QDialog::Rejected);
        };
        view.Zoom(CTsxTrendView::kZoomTo);
        view.Zoom(CTsxTrendView::kZoomAll);
    }
}

TEST_F(TrendViewTest, ZoomCursorOverThePlotWhileTheToolIsOn)
{
    CRecSession *s = Open(QStringLiteral("norte"), Image(2, 100));
    ASSERT_NE(s, nullptr);
    Show(s);
    view.show();
    view.RenderClient();
    const ChartRect plot = view.Chart()->m_rcPlot;
    auto move = [&](int x, int y) {
        QMouseEvent e(QEvent::MouseMove, QPointF(x, y), view.Form()->mapToGlobal(QPointF(x, y)), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view.Form(), &e);
    };
    move((plot.left + plot.right) / 2, (plot.top + plot.bottom) / 2);
    EXPECT_FALSE(view.Form()->testAttribute(Qt::WA_SetCursor));
    view.Zoom(CTsxTrendView::kZoomTool);
    move((plot.left + plot.right) / 2, (plot.top + plot.bottom) / 2 + 1);
    EXPECT_TRUE(view.Form()->testAttribute(Qt::WA_SetCursor));
    EXPECT_EQ(view.Form()->cursor().shape(), Qt::BitmapCursor);
    move(2, 2);
    EXPECT_FALSE(view.Form()->testAttribute(Qt::WA_SetCursor));
}

// An event recording: the totals of the window are counted once per window, not on every paint
// or cursor move.
TEST_F(TrendViewTest, EventTotalsAreCountedOncePerWindow)
{
    std::vector<int> pulses;
    for (int k = 0; k < 400; ++k)
        pulses.push_back((k / 3) % 2);
    auto stat = MakeStat(5256, {pulses, pulses});
    stat->Config->UsesSamplePeriod = 1;
    CRecSession *s = Make(std::move(stat));
    Show(s);
    view.RenderClient();
    EXPECT_EQ(Titles().mid(2), (QStringList{QStringLiteral("Valor del cursor"), QStringLiteral("Ventana Total eventos"),
                                            QStringLiteral("Ventana Acumulación total")}));
    const int scans = view.EventScans();
    EXPECT_EQ(scans, 2);  // one per channel
    const int events = Series(s, 0).GetNumberOfEvents(true, 0, 400);
    EXPECT_EQ(Cell(0, 3), QString::number(events));
    for (int i = 0; i < 5; ++i) {
        view.Chart()->m_nCursor = 10 * i;
        view.RenderClient();
    }
    EXPECT_EQ(view.EventScans(), scans);
    view.Zoom(CTsxTrendView::kZoomIn);
    view.RenderClient();
    view.RenderClient();
    EXPECT_EQ(view.EventScans(), scans + 2);
    const CChart &chart = *view.Chart();
    EXPECT_EQ(Cell(1, 3), QString::number(Series(s, 1).GetNumberOfEvents(true, chart.m_nFirstPoint, chart.m_nEndPoint)));
}

TEST_F(TrendViewTest, MinMaxButtonOnlyWhilePointsAggregateSamples)
{
    std::vector<int> wave;
    for (int k = 0; k < 20000; ++k)
        wave.push_back((k * 37) % 2000 - 1000);
    CRecSession *s = Make(MakeStat(5244, {wave}));
    Show(s);
    view.RenderClient();
    EXPECT_TRUE(view.MinMaxButton()->isEnabled());
    view.MinMaxButton()->click();
    EXPECT_TRUE(view.IsMinMaxShown());
    // Zoomed in until every point is one sample: the button goes and the envelopes with it.
    for (int i = 0; i < 20 && view.CanZoom(CTsxTrendView::kZoomIn); ++i) {
        view.Zoom(CTsxTrendView::kZoomIn);
        view.RenderClient();
    }
    view.RenderClient();
    EXPECT_FALSE(view.MinMaxButton()->isEnabled());
    EXPECT_FALSE(view.IsMinMaxShown());
    view.Zoom(CTsxTrendView::kZoomAll);
    view.RenderClient();
    view.RenderClient();
    EXPECT_TRUE(view.MinMaxButton()->isEnabled());
    EXPECT_FALSE(view.IsMinMaxShown());
}

} // namespace
