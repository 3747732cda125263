#include "TestSupport.h"

#include "RecordingPaintDevice.h"
#include "app/DisplayDataView.h"
#include "app/DisplayDocument.h"
#include "app/ExtendedListCtrl.h"
#include "app/ExtendedMFCListCtrl.h"
#include "app/TsxDirView.h"
#include "data/RecSession.h"
#include "util/ResString.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QScrollBar>
#include <QStyle>
#include <QTest>

#include <map>
#include <memory>

namespace {

class FakeDocument : public IDisplayDocument
{
public:
    CRecSession *FindSession(int key) const override
    {
        auto it = sessions.find(key);
        return it == sessions.end() ? nullptr : it->second.get();
    }
    std::map<int, std::unique_ptr<CRecSession>> sessions;
};

class CountingView : public CDisplayDataView
{
public:
    CountingView() : CDisplayDataView(316) {}
    void Refresh(int hint) override
    {
        ++refreshes;
        lastHint = hint;
    }
    int LayoutControls(int cx, int cy, int x0, int y0, int *width) override
    {
        origins.push_back(QPoint(x0, y0));
        *width = std::max(*width, contentWidth);
        return y0 + contentHeight;
    }
    int refreshes = 0;
    int lastHint = -1;
    int contentWidth = 0;
    int contentHeight = 0;
    std::vector<QPoint> origins;
};

TEST(DisplayDataViewTest, HandOverByKey)
{
    FakeDocument doc;
    doc.sessions[10000] = std::make_unique<CRecSession>();
    CountingView view;
    EXPECT_EQ(view.CurrentKey(), CDisplayDataView::kNoKey);
    view.SetViewDocument(&doc);
    view.OnInitialUpdate();
    ASSERT_EQ(view.Document(), &doc);

    EXPECT_TRUE(view.SelectSession(10000, 9));
    EXPECT_EQ(view.CurrentSession(), doc.sessions[10000].get());
    EXPECT_EQ(view.refreshes, 1);
    EXPECT_EQ(view.lastHint, 9);
    EXPECT_FALSE(view.SelectSession(10000, 9));   // the key it shows: nothing reloads
    EXPECT_EQ(view.refreshes, 1);
    view.ResetSelection();
    EXPECT_TRUE(view.SelectSession(10000, 0));
    EXPECT_EQ(view.refreshes, 2);
    EXPECT_TRUE(view.SelectSession(10042, 5));    // unknown: nothing shown, refreshed all the same
    EXPECT_EQ(view.CurrentSession(), nullptr);
    EXPECT_EQ(view.refreshes, 3);
}

TEST(DisplayDataViewTest, TitleIsBoldAndLayoutWaitsForTheInitialUpdate)
{
    CountingView view;
    view.resize(300, 200);
    view.show();
    EXPECT_TRUE(view.origins.empty());
    view.SetTitleText(QStringLiteral("Sesión 3"));
    view.OnInitialUpdate();
    EXPECT_TRUE(view.IsInitialised());
    EXPECT_FALSE(view.origins.empty());
    EXPECT_TRUE(view.TitleCtrl()->font().bold());
    EXPECT_EQ(view.TitleCtrl()->text(), QStringLiteral("Sesión 3"));
    EXPECT_EQ(view.TitleCtrl()->objectName(), QStringLiteral("1007"));
}

// A caption wider than its view is shortened with an ellipsis and its whole text is the
// tooltip; widened again, the whole caption shows and the tooltip goes. What the view keeps
// (and prints) is always the whole caption.
TEST(DisplayDataViewTest, ACaptionTooWideIsShortenedWithItsWholeTextAsTooltip)
{
    CountingView view;
    view.SetTitleText(QStringLiteral("Datos de forma de onda"));
    view.OnInitialUpdate();
    view.resize(600, 200);
    view.show();
    QApplication::processEvents();
    EXPECT_EQ(view.TitleCtrl()->text(), QStringLiteral("Datos de forma de onda"));
    EXPECT_TRUE(view.TitleCtrl()->toolTip().isEmpty());

    for (int width : {150, 90, 40}) {
        SCOPED_TRACE(width);
        view.resize(width, 200);
        QApplication::processEvents();
        const QString shown = view.TitleCtrl()->text();
        EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
        EXPECT_EQ(view.TitleCtrl()->toolTip(), QStringLiteral("Datos de forma de onda"));
        EXPECT_LE(view.TitleCtrl()->sizeHint().width(), width - 16);
        view.DoDataExchange(true);
        view.DoDataExchange(false);
        EXPECT_EQ(view.TitleCtrl()->toolTip(), QStringLiteral("Datos de forma de onda"));
    }
    view.resize(600, 200);
    QApplication::processEvents();
    EXPECT_EQ(view.TitleCtrl()->text(), QStringLiteral("Datos de forma de onda"));
    EXPECT_TRUE(view.TitleCtrl()->toolTip().isEmpty());
}

TEST(DisplayDataViewTest, ContentTallerThanTheViewScrolls)
{
    CountingView view;
    view.contentHeight = 900;
    view.resize(300, 200);
    view.show();
    view.OnInitialUpdate();
    ASSERT_TRUE(view.VerticalBar()->isVisibleTo(&view));
    EXPECT_FALSE(view.HorizontalBar()->isVisibleTo(&view));
    const int extent = view.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &view);
    EXPECT_EQ(view.ClientSize(), QSize(300 - extent, 200));
    view.VerticalBar()->setValue(120);
    EXPECT_EQ(view.origins.back(), QPoint(0, -120));
    EXPECT_EQ(view.VerticalBar()->maximum(), 900 - 200 - 1);
    // Once the content fits again the bar goes and the layout starts at the top.
    view.contentHeight = 100;
    view.RecalcLayout();
    EXPECT_FALSE(view.VerticalBar()->isVisibleTo(&view));
    EXPECT_EQ(view.origins.back(), QPoint(0, 0));
}

TEST(DisplayDataViewTest, PrintPageRectangle)
{
    struct Case { int w, h, line; PrintRect rect; };
    const Case cases[] = {
        {2480, 3508, 50, {124, 250, 2356, 3384}},
        {3508, 2480, 50, {124, 250, 3384, 2356}},
        {15, 19, 2, {0, 10, 15, 19}},   // no margin on a tiny page; the header still keeps five lines
    };
    for (const Case &c : cases) {
        CountingView view;
        EXPECT_EQ(view.SetPrintPageRect(c.w, c.h, c.line), 5 * c.line);
        EXPECT_EQ(view.PageRect().left, c.rect.left) << c.w;
        EXPECT_EQ(view.PageRect().top, c.rect.top) << c.w;
        EXPECT_EQ(view.PageRect().right, c.rect.right) << c.w;
        EXPECT_EQ(view.PageRect().bottom, c.rect.bottom) << c.w;
        EXPECT_EQ(view.HeaderHeight(), 3 * c.line);
    }
}

TEST(DisplayDataViewTest, PrintedPagesCarryTheCaptionAndNumberInTheHeaderBand)
{
    CountingView view;
    view.setWindowTitle(QStringLiteral("Tendencia"));
    view.SetTitleText(QStringLiteral("Título de la vista"));
    view.OnInitialUpdate();
    RecordingPaintDevice device(2480, 3508, 300);
    EXPECT_EQ(view.PrintTo(device, [&device] { return device.NewPage(); }), 1);
    EXPECT_EQ(device.Pages(), 1);
    const QStringList texts = device.TextsOnPage(1);
    EXPECT_TRUE(texts.contains(QStringLiteral("Tendencia")));
    EXPECT_TRUE(texts.contains(QStringLiteral("1")));
    EXPECT_TRUE(texts.join(QLatin1Char(' ')).contains(QStringLiteral("Título de la vista")));
    for (const RecordedText &t : device.Texts()) {
        if (t.text == QStringLiteral("Tendencia") || t.text == QStringLiteral("1")) {
            EXPECT_GE(t.at.y(), 2 * view.LineHeight());
            EXPECT_LE(t.at.y(), 3 * view.LineHeight());
        }
    }
    EXPECT_EQ(view.CurrentPage(), 0u);
    EXPECT_FALSE(view.IsPrinting());
}

TEST(DisplayDataViewTest, DirectoryViewPrintsOnePageWithItsEmptyTitle)
{
    CTsxDirView view;
    view.OnInitialUpdate();
    EXPECT_EQ(view.GetFormId(), 317u);
    EXPECT_FALSE(view.List()->isEnabled());
    EXPECT_TRUE(view.List()->isHidden());
    EXPECT_EQ(view.TitleCtrl()->text(), QString());
    int width = 0;
    EXPECT_EQ(view.LayoutControls(500, 400, 0, -30, &width), -30);
    RecordingPaintDevice device(2480, 3508, 300);
    EXPECT_EQ(view.PrintTo(device, [&device] { return device.NewPage(); }), 1);
    EXPECT_EQ(device.TextsOnPage(1), QStringList{QStringLiteral("1")});
}

TEST(DisplayDataViewTest, PlaceListCtrlFillsOrTakesItsRows)
{
    CountingView view;
    view.resize(600, 400);
    CExtendedListCtrl *list = new CExtendedListCtrl(view.Form());
    list->InsertColumn(0, QStringLiteral("Canal"), LVCFMT_LEFT, 120);
    list->InsertColumn(1, QStringLiteral("Valor"), LVCFMT_LEFT, 120);
    for (int r = 0; r < 10; ++r)
        list->InsertItem(r, QString::number(r));
    const int fullHeight = list->ApproximateViewRect(9).height() + 4;
    const int roomFor5 = list->ApproximateViewRect(4).height() + 4;
    struct Case { bool fill; bool limit; int maxHeight; int height; bool vbar; };
    const Case cases[] = {
        {true, false, 0, roomFor5, true},       // the room left, scrolled within
        {false, false, 0, fullHeight, false},   // every row, the form scrolls
        {false, true, 100, 100, true},          // capped
    };
    for (const Case &c : cases) {
        int x = 5, y = 30, maxWidth = 0;
        view.PlaceListCtrl(list, 600, 30 + roomFor5, &x, &y, c.fill, &maxWidth, c.limit, c.maxHeight, false, 0);
        EXPECT_EQ(list->height(), c.height) << c.fill << c.limit;
        EXPECT_EQ(list->geometry().topLeft(), QPoint(5, 30));
        EXPECT_EQ(list->width(), 595);
        EXPECT_EQ(x, 0);
        EXPECT_EQ(y, 30 + c.height + 1);
        EXPECT_EQ(list->verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded, c.vbar) << c.fill << c.limit;
        int total = 0;
        GetListCtrlTotalWidth(list, &total);
        EXPECT_EQ(maxWidth, total);
    }
    int x = 0, y = 0, maxWidth = 0;
    view.PlaceListCtrl(list, 600, 400, &x, &y, false, &maxWidth, false, 0, true, 77);
    EXPECT_EQ(list->height(), 77);
    list->setEnabled(false);
    y = 3;
    view.PlaceListCtrl(list, 600, 400, &x, &y, false, &maxWidth, false, 0, false, 0);
    EXPECT_EQ(y, 3);   // a disabled list is left alone
}

TEST(DisplayDataViewTest, CopyPutsTheViewOnTheClipboard)
{
    CountingView view;
    view.resize(240, 160);
    view.show();
    view.OnInitialUpdate();
    QApplication::clipboard()->clear();
    view.CopyToClipboard();
    const QImage image = QApplication::clipboard()->image();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), view.ClientSize() * view.devicePixelRatio());
    EXPECT_EQ(image.pixelColor(image.width() - 2, image.height() - 2), view.palette().color(QPalette::Window));
}

TEST(DisplayDataViewTest, SharedTables)
{
    const unsigned titles[] = {704, 703, 292, 722, 723, 724, 728, 729, 730, 731, 325, 326};
    for (int kind = 0; kind < 12; ++kind) {
        QString out;
        GetCursorColumnTitle(out, kind);
        EXPECT_EQ(out, LoadResString(titles[kind])) << kind;
        EXPECT_FALSE(out.isEmpty());
    }
    for (int kind : {-1, 12}) {
        QString out = QStringLiteral("x");
        GetCursorColumnTitle(out, kind);
        EXPECT_TRUE(out.isEmpty());
    }
    unsigned n = 0, s = 0, f = 0, d = 0;
    ASSERT_TRUE(GetBitmapButtonIds(314, &n, &s, &f, &d));
    EXPECT_EQ((std::vector<unsigned>{n, s, f, d}), (std::vector<unsigned>{585, 584, 585, 586}));
    ASSERT_TRUE(GetBitmapButtonIds(1543, &n, &s, &f, &d));
    EXPECT_EQ((std::vector<unsigned>{n, s, f, d}), (std::vector<unsigned>{1312, 1313, 1312, 1315}));
    EXPECT_FALSE(GetBitmapButtonIds(305, &n, &s, &f, &d));

    CExtendedListCtrl list;
    int total = -1;
    GetListCtrlTotalWidth(&list, &total);
    EXPECT_EQ(total, 0);
    list.InsertColumn(0, QStringLiteral("a"), LVCFMT_LEFT, 100);
    list.InsertColumn(1, QStringLiteral("b"), LVCFMT_LEFT, 50);
    GetListCtrlTotalWidth(&list, &total);
    EXPECT_EQ(total, 150 + list.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &list) * 4 / 3);
}

} // namespace
