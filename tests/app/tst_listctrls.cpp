/*
 * Drives the list controls through their public calls and through mouse events sent to their
 * widgets, then compares checks, selections, header images and painted pixels with expected
 * values. Checks and selections are read back as one character per row, so a whole list is
 * compared as a single string. The check-list tests follow the header box as rows are checked by
 * hand and the header is clicked. The mouse tests share a fixture whose helpers turn a row number
 * into a viewport point and deliver events there. The remaining tests cover column insertion,
 * print layout, bold cells, colour swatches and how far the highlight reaches.
 */
#include "TestSupport.h"

#include "app/ExtendedListCtrl.h"
#include "app/ExtendedMFCListCtrl.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTest>

namespace {

// Columns go in before rows so that the cell texts have somewhere to land. Column 0 gets its text
// from InsertItem; the others hold "row.column", so a cell tells where it was first put. With one
// column the inner loop does not run.
void FillRows(CListCtrl &list, int rows, int columns = 2)
{
    for (int c = 0; c < columns; ++c)
        list.InsertColumn(c, QStringLiteral("Col %1").arg(c), LVCFMT_LEFT, 90);
    for (int r = 0; r < rows; ++r) {
        list.InsertItem(r, QStringLiteral("Fila %1").arg(r));
        for (int c = 1; c < columns; ++c)
            list.SetItemText(r, c, QStringLiteral("%1.%2").arg(r).arg(c));
    }
}

TEST(ListCtrlTest, ColumnsRowsAndPlaceholder)
{
    CExtendedListCtrl list;
    FillRows(list, 3, 3);
    // Inserting at 1 pushes the old column 1 to 2 together with its cells: "2.1" is then read at
    // column 2, and the new column starts with empty cells.
    list.InsertColumn(1, QStringLiteral("Nueva"), LVCFMT_RIGHT, 40);
    EXPECT_EQ(list.GetColumnTitle(1), QStringLiteral("Nueva"));
    EXPECT_EQ(list.GetColumnTitle(2), QStringLiteral("Col 1"));
    EXPECT_EQ(list.GetItemText(2, 2), QStringLiteral("2.1"));
    EXPECT_EQ(list.GetItemText(2, 1), QString());

    list.InsertPlaceholderColumn(4);
    EXPECT_TRUE(list.HasPlaceholderColumn());
    EXPECT_EQ(list.GetColumnWidth(4), 0);
    list.PreparePrint(nullptr, nullptr, 1, 100, 1.0, PrintRect{0, 0, 5000, 1002});
    EXPECT_EQ(list.PrintLayout().ColumnCount(), 4);   // the placeholder is not measured
    // A real column inserted after the placeholder ends its special standing. Both then count in
    // the print layout, 3 + 1 + 1 + 1 = 6, and the former placeholder stays at index 4 with width
    // 0 and an empty title.
    list.InsertColumn(5, QStringLiteral("Tras"), LVCFMT_LEFT, 50);
    EXPECT_FALSE(list.HasPlaceholderColumn());
    list.PreparePrint(nullptr, nullptr, 1, 100, 1.0, PrintRect{0, 0, 5000, 1002});
    EXPECT_EQ(list.PrintLayout().ColumnCount(), 6);
    EXPECT_EQ(list.PrintLayout().PrintedWidths()[4], 0);
    EXPECT_EQ(list.PrintTitles()[4], QString());
}

// The check-all box through a sequence of hand checks and header clicks.
TEST(CheckListCtrlTest, HeaderBoxFollowsTheChecksAndCyclesOnClicks)
{
    CCheckListCtrl list;
    EXPECT_FALSE(list.InitHeaderCheckBox());   // no column yet
    EXPECT_FALSE(list.IsHeaderInitialised());
    list.InsertColumn(0, QStringLiteral("Sesión"), LVCFMT_LEFT, 120);
    ASSERT_TRUE(list.InitHeaderCheckBox());
    EXPECT_EQ(list.HeaderCtrl()->GetImage(), CCheckHeadCtrl::kEmptyList);
    for (int r = 0; r < 3; ++r)
        list.InsertItem(r, QStringLiteral("S%1").arg(r));
    // Inserting rows is enough to move the box from its empty-list image to unchecked; no second
    // initialisation is needed.
    EXPECT_EQ(list.HeaderCtrl()->GetImage(), CCheckHeadCtrl::kUnchecked);

    auto checks = [&list] {
        QString s;
        for (int r = 0; r < list.GetItemCount(); ++r)
            s += list.GetCheck(r) ? QLatin1Char('x') : QLatin1Char('.');
        return s;
    };
    enum Step { CheckRow0, CheckRow1, CheckRow2, UncheckRow1, Click };
    // The image and the checks are those expected after the step, with row 0 first in the string.
    struct Case { Step step; int image; const char *checks; };
    // The steps run on one list, and each starts from the state the previous one left, so they
    // cannot be reordered or removed singly.
    const Case cases[] = {
        {CheckRow0, CCheckHeadCtrl::kMixed, "x.."},
        {Click, CCheckHeadCtrl::kUnchecked, "..."},    // mixed -> none
        {Click, CCheckHeadCtrl::kChecked, "xxx"},      // none -> all
        {Click, CCheckHeadCtrl::kMixed, "x.."},        // all -> the user's own mixture
        {Click, CCheckHeadCtrl::kUnchecked, "..."},
        {CheckRow0, CCheckHeadCtrl::kMixed, "x.."},
        {CheckRow1, CCheckHeadCtrl::kMixed, "xx."},
        {CheckRow2, CCheckHeadCtrl::kChecked, "xxx"},  // all by hand: the mixture is forgotten
        {UncheckRow1, CCheckHeadCtrl::kMixed, "x.x"},
        {Click, CCheckHeadCtrl::kUnchecked, "..."},
        {Click, CCheckHeadCtrl::kChecked, "xxx"},
        {Click, CCheckHeadCtrl::kMixed, "x.x"},
    };
    int i = 0;
    for (const Case &c : cases) {
        switch (c.step) {
        case CheckRow0: list.SetCheck(0, true); break;
        case CheckRow1: list.SetCheck(1, true); break;
        case CheckRow2: list.SetCheck(2, true); break;
        case UncheckRow1: list.SetCheck(1, false); break;
        case Click: list.HeaderCtrl()->OnItemClick(0); break;
        }
        EXPECT_EQ(list.HeaderCtrl()->GetImage(), c.image) << "step " << i;
        EXPECT_EQ(checks(), QString::fromLatin1(c.checks)) << "step " << i;
        ++i;
    }
    // Without a mixture the box only goes between none and all.
    list.SetCheck(0, false);
    list.SetCheck(2, false);
    // The table ended on "x.x"; clearing rows 0 and 2 by hand leaves no check, and the saved
    // mixture must be gone too.
    EXPECT_TRUE(list.HeaderCtrl()->SavedSelection().empty());
    // The first click checks all rows; the second finds no mixture to restore and goes straight
    // back to none.
    list.HeaderCtrl()->OnItemClick(0);
    list.HeaderCtrl()->OnItemClick(0);
    EXPECT_EQ(list.HeaderCtrl()->GetImage(), CCheckHeadCtrl::kUnchecked);
    // Clicks on other headers change nothing.
    list.InsertColumn(1, QStringLiteral("Otra"), LVCFMT_LEFT, 60);
    list.HeaderCtrl()->OnItemClick(1);
    EXPECT_EQ(checks(), QStringLiteral("..."));
    list.DeleteAllItems();
    EXPECT_EQ(list.HeaderCtrl()->GetImage(), CCheckHeadCtrl::kEmptyList);
}

TEST(CheckListCtrlTest, AClickOnTheHeaderSectionCyclesTheBox)
{
    CCheckListCtrl list;
    FillRows(list, 2, 1);
    ASSERT_TRUE(list.InitHeaderCheckBox());
    // The list must be shown and laid out before the section position and height are read for the
    // click point.
    list.resize(300, 200);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    QHeaderView *header = list.header();
    // 20 pixels into a section 90 wide, at half the header's height.
    const QPoint inFirst(header->sectionViewportPosition(0) + 20, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, inFirst);
    EXPECT_EQ(list.HeaderCtrl()->GetImage(), CCheckHeadCtrl::kChecked);
    EXPECT_TRUE(list.GetCheck(0) && list.GetCheck(1));
    // The box is the section's image.
    EXPECT_FALSE(list.model()->headerData(0, Qt::Horizontal, Qt::DecorationRole).isNull());
}

class MouseSelectionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        owner.resize(400, 400);
        // The owner is the Qt parent and deletes the list, so the fixture has no teardown for it.
        list = new CExtendedMFCListCtrl(&owner);
        list->setGeometry(0, 0, 400, 400);
        FillRows(*list, 8);
        owner.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    }
    // The point is in viewport coordinates, which is what Send expects, and needs the row to be
    // laid out already.
    QPoint RowPoint(int row) const
    {
        const QRect r = list->visualItemRect(list->topLevelItem(row));
        return QPoint(r.left() + 20, r.center().y());
    }
    // Delivery is synchronous, so results can be checked right after the call. As in Qt's own
    // events, a move names no changed button, and the buttons argument is the state after the
    // event: a release passes none.
    void Send(QEvent::Type type, QPoint at, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = {})
    {
        QMouseEvent e(type, at, list->viewport()->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, modifiers);
        QApplication::sendEvent(list->viewport(), &e);
    }
    void Click(int row, Qt::KeyboardModifiers modifiers = {})
    {
        Send(QEvent::MouseButtonPress, RowPoint(row), Qt::LeftButton, modifiers);
        Send(QEvent::MouseButtonRelease, RowPoint(row), Qt::NoButton, modifiers);
    }
    QString Selected() const
    {
        QString s;
        for (int r = 0; r < list->GetItemCount(); ++r)
            s += list->IsRowSelected(r) ? QLatin1Char('x') : QLatin1Char('.');
        return s;
    }
    QWidget owner;
    CExtendedMFCListCtrl *list = nullptr;
};

TEST_F(MouseSelectionTest, ClicksShiftAndCtrl)
{
    Click(5);
    EXPECT_EQ(Selected(), QStringLiteral(".....x.."));
    EXPECT_EQ(list->AnchorRow(), 5);
    // Shift selects from the anchor at 5 back to row 2, both ends included, and the anchor then
    // moves to the clicked row.
    Click(2, Qt::ShiftModifier);
    EXPECT_EQ(Selected(), QStringLiteral("..xxxx.."));
    EXPECT_EQ(list->AnchorRow(), 2);
    Click(7, Qt::ControlModifier);
    EXPECT_EQ(Selected(), QStringLiteral("..xxxx.x"));
    Click(7, Qt::ControlModifier);   // the row clicked last loses its selection again
    EXPECT_EQ(Selected(), QStringLiteral("..xxxx.."));
    Click(0);
    EXPECT_EQ(Selected(), QStringLiteral("x......."));
    // The Down key moves neither the selection nor the focused row.
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(Selected(), QStringLiteral("x......."));
    EXPECT_EQ(list->GetFocusedRow(), 0);
}

TEST_F(MouseSelectionTest, ADragSelectsTheRowsCrossedAndRepaintsTheOwner)
{
    int repaints = 0;
    QObject::connect(list, &CExtendedMFCListCtrl::mouseSelectionChanged, [&repaints] { ++repaints; });
    Send(QEvent::MouseButtonPress, RowPoint(1), Qt::LeftButton);
    for (int r = 1; r <= 4; ++r)
        Send(QEvent::MouseMove, RowPoint(r), Qt::LeftButton);
    // Two pixels below the last move, so the release has a position of its own while still meant
    // for row 4.
    const QPoint end = RowPoint(4) + QPoint(0, 2);
    Send(QEvent::MouseButtonRelease, end, Qt::NoButton);
    EXPECT_EQ(Selected(), QStringLiteral(".xxxx..."));
    // The signal comes once for the whole drag, not once per row crossed.
    EXPECT_EQ(repaints, 1);
}

TEST_F(MouseSelectionTest, WithoutMouseSelectOnlyADragSelects)
{
    list->m_bMouseSelect = false;
    Click(3);
    EXPECT_EQ(Selected(), QStringLiteral("........"));
    // The earlier click was already released; a move with the left button held is enough to select
    // the row under it.
    Send(QEvent::MouseMove, RowPoint(3), Qt::LeftButton);
    EXPECT_EQ(Selected(), QStringLiteral("...x...."));
}

TEST(ExtendedMFCListCtrlTest, BoldCellsGrowAndMissingCellsAreNormal)
{
    CExtendedMFCListCtrl list;
    EXPECT_FALSE(list.IsCellBold(5, 3));
    // The list has no rows or columns: the bold table grows on its own, to 6 rows with 4 cells in
    // row 5. Reads past either size answer false.
    list.SetCellBold(5, 3, 1);
    ASSERT_EQ(list.m_boldCells.size(), 6u);
    EXPECT_EQ(list.m_boldCells[5].size(), 4u);
    EXPECT_TRUE(list.IsCellBold(5, 3));
    EXPECT_FALSE(list.IsCellBold(5, 2));
    EXPECT_FALSE(list.IsCellBold(5, 9));
    EXPECT_FALSE(list.IsCellBold(2, 0));
}

TEST(ExtendedMFCListCtrlTest, SwatchCellsAndSelectionColumns)
{
    CExtendedMFCListCtrl list;
    for (int g = 0; g < 4; ++g)
        list.m_rowColors[g] = quint32(0x10 * (g + 1));
    quint32 c = 0;
    list.m_bColorColumns = true;
    std::vector<int> swatches;
    for (int col = 0; col < 16; ++col)
        if (list.SwatchColor(0, col, &c))
            swatches.push_back(col);
    EXPECT_EQ(swatches, (std::vector<int>{2, 5, 8, 11}));
    // The colour follows the column here: column 8 is the third swatch column, so it takes entry
    // 2, 0x30, whereas row 3 would have given 0x40.
    ASSERT_TRUE(list.SwatchColor(3, 8, &c));
    EXPECT_EQ(c, 0x30u);
    list.m_bColorColumns = false;
    list.m_bSwatchColumn = true;
    // In this mode the row picks the colour: row 2 takes entry 2, again 0x30.
    ASSERT_TRUE(list.SwatchColor(2, 1, &c));
    EXPECT_EQ(c, 0x30u);
    // Turning swatches off wins even though the swatch column is still enabled.
    list.m_bShowSwatches = false;
    EXPECT_FALSE(list.SwatchColor(2, 1, &c));

    struct Case { int highlight; bool col0; bool col1; };
    for (const Case &h : {Case{0, false, false}, Case{1, true, false}, Case{2, true, true}}) {
        list.m_nHighlight = h.highlight;
        EXPECT_EQ(list.ShowsSelection(0), h.col0) << h.highlight;
        EXPECT_EQ(list.ShowsSelection(1), h.col1) << h.highlight;
    }
}

TEST(ExtendedMFCListCtrlTest, OnlyColumnZeroShowsTheHighlightInModeOne)
{
    CExtendedMFCListCtrl list;
    QPalette palette = list.palette();
    // Pure red on white lets the pixel test compare exact colours.
    palette.setColor(QPalette::Highlight, QColor(255, 0, 0));
    palette.setColor(QPalette::Base, QColor(255, 255, 255));
    list.setPalette(palette);
    FillRows(list, 3);
    list.m_nHighlight = 1;
    list.resize(300, 200);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    list.SetRowSelected(1, true);
    const QImage shot = list.viewport()->grab().toImage();
    const QRect row = list.visualItemRect(list.topLevelItem(1));
    // Probes one pixel below the row's top edge; the callers pass 85 pixels into columns 90 wide,
    // well away from the start of the left-aligned text.
    auto redAt = [&](int x) { return shot.pixelColor(x, row.top() + 1) == QColor(255, 0, 0); };
    EXPECT_TRUE(redAt(list.header()->sectionViewportPosition(0) + 85));
    EXPECT_FALSE(redAt(list.header()->sectionViewportPosition(1) + 85));
}

} // namespace
