#include "util/PrintPageLayout.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

PrintRect Page(int left, int top, int right, int bottom) { return PrintRect{left, top, right, bottom}; }

// Every row of the table lands on exactly one row page, in order, and no page is without rows
// unless the table has none (or page 1 is given to the view's own content).
void ExpectEveryRowOnce(const CTablePageLayout &layout, int items)
{
    std::vector<int> seen(std::size_t(items), 0);
    int next = 0;
    for (int p = 1; p <= layout.PageCount(); ++p) {
        const CTablePageLayout::Page page = layout.PageAt(p);
        if (!page.table) {
            EXPECT_TRUE(p == 1 && layout.TableStartsOnSecondPage()) << "page " << p;
            continue;
        }
        if (items > 0) {
            EXPECT_GT(page.rowCount, 0) << "blank page " << p << " of " << layout.PageCount() << " for " << items;
        }
        if (page.block != 0)
            continue;
        EXPECT_EQ(page.firstRow, next) << "page " << p;
        for (int r = page.firstRow; r < page.firstRow + page.rowCount; ++r)
            ++seen[std::size_t(r)];
        next = page.firstRow + page.rowCount;
    }
    for (int r = 0; r < items; ++r)
        EXPECT_EQ(seen[std::size_t(r)], 1) << "row " << r << " of " << items;
}

TEST(PrintPageLayoutTest, RowsPerPageAndPageCounts)
{
    struct Case { int height; int rowHeight; int reserved; int items; int perPage; int first; int pages; };
    const Case cases[] = {
        {1002, 100, 1, 8, 9, 8, 1},
        {1002, 100, 1, 9, 9, 8, 2},
        {1002, 100, 1, 17, 9, 8, 2},   // fills page 2 exactly: no third page
        {1002, 100, 1, 18, 9, 8, 3},
        {1002, 100, 0, 0, 9, 9, 1},
        {1002, 0, 1, 120, 50, 50, 1},  // no row height: one page of 50 rows
        {3000, 50, 1, 57, 58, 57, 1},
        {3000, 50, 1, 58, 58, 57, 2},
    };
    for (const Case &c : cases) {
        CTablePageLayout layout;
        layout.Prepare({100, 100}, c.items, c.reserved, c.rowHeight, 1.0, Page(0, 0, 1000, c.height));
        EXPECT_EQ(layout.RowsPerPage(), c.perPage) << c.height << "/" << c.rowHeight << " items " << c.items;
        EXPECT_EQ(layout.RowsOnFirstPage(), c.first) << c.height << "/" << c.rowHeight << " items " << c.items;
        EXPECT_EQ(layout.PageCount(), c.pages) << c.height << "/" << c.rowHeight << " items " << c.items;
        if (c.rowHeight > 0)
            ExpectEveryRowOnce(layout, c.items);
    }
}

TEST(PrintPageLayoutTest, NoBlankPageForAnyRowCount)
{
    for (int reserved : {0, 1, 3}) {
        for (int items = 0; items <= 60; ++items) {
            CTablePageLayout layout;
            layout.Prepare({300, 300, 300}, items, reserved, 100, 1.0, Page(0, 0, 700, 1002));
            ExpectEveryRowOnce(layout, items);
        }
    }
}

TEST(PrintPageLayoutTest, ColumnBlocksRunAcrossBeforeTheNextRows)
{
    CTablePageLayout layout;
    // Printed widths of 115 each on a page 240 wide.
    layout.Prepare({100, 100, 100}, 12, 1, 100, 1.0, Page(0, 0, 240, 1002));
    ASSERT_EQ(layout.BlockStarts(), (std::vector<int>{0, 2}));
    EXPECT_EQ(layout.PageCount(), 4);
    const CTablePageLayout::Page second = layout.PageAt(2);
    EXPECT_EQ(second.block, 1);
    EXPECT_EQ(second.firstColumn, 2);
    EXPECT_EQ(second.lastColumn, 2);
    EXPECT_EQ(second.firstRow, 0);
    EXPECT_EQ(second.rowCount, 8);
    const CTablePageLayout::Page third = layout.PageAt(3);
    EXPECT_EQ(third.block, 0);
    EXPECT_EQ(third.firstRow, 8);
    EXPECT_EQ(third.rowCount, 4);
    EXPECT_EQ(third.lastColumn, 1);
}

TEST(PrintPageLayoutTest, ABlockFitsBetweenThePageEdges)
{
    // Two columns of 115 fit a page from 0 to 240, not one from 30 to 240.
    CTablePageLayout atZero;
    atZero.Prepare({100, 100}, 1, 1, 100, 1.0, Page(0, 0, 240, 1002));
    EXPECT_EQ(atZero.BlockCount(), 1);
    CTablePageLayout margin;
    margin.Prepare({100, 100}, 1, 1, 100, 1.0, Page(30, 0, 240, 1002));
    EXPECT_EQ(margin.BlockStarts(), (std::vector<int>{0, 1}));
}

TEST(PrintPageLayoutTest, PrintedWidthsAndEmptyColumns)
{
    CTablePageLayout layout;
    layout.Prepare({100, 0, -5, 61}, 3, 1, 100, 3.125, Page(0, 0, 5000, 1002));
    EXPECT_EQ(layout.PrintedWidths(), (std::vector<int>{360, 0, -5, 220}));   // ceil(w × 1.15 × 3.125)
    EXPECT_EQ(layout.BlockCount(), 1);
}

TEST(PrintPageLayoutTest, HeaderSitsBelowTheReservedRows)
{
    CTablePageLayout layout;
    layout.Prepare({100}, 30, 2, 100, 1.0, Page(50, 40, 1000, 1042));
    EXPECT_EQ(layout.PageAt(1).headerY, 40 + 100 * 3 + 50);
    EXPECT_EQ(layout.PageAt(2).headerY, 40 + 100);
}

TEST(PrintPageLayoutTest, ReservedRowsFillingPageOneMoveTheTableToPageTwo)
{
    struct Case { int height; int reserved; int items; int pages; };
    const Case cases[] = {
        {1002, 9, 9, 2},    // reserved = rows per page
        {1002, 20, 10, 3},  // more than a page reserved
        {1002, 9, 0, 2},    // the (empty) table still shows its titles on page 2
        {250, 1, 3, 4},     // a page of one row: each row on its own page
    };
    for (const Case &c : cases) {
        CTablePageLayout layout;
        layout.Prepare({100}, c.items, c.reserved, 100, 1.0, Page(0, 0, 1000, c.height));
        EXPECT_TRUE(layout.TableStartsOnSecondPage()) << c.reserved;
        EXPECT_EQ(layout.PageCount(), c.pages) << c.reserved;
        EXPECT_FALSE(layout.PageAt(1).table);
        EXPECT_TRUE(layout.PageAt(2).table);
        EXPECT_EQ(layout.PageAt(2).headerY, 100);
        ExpectEveryRowOnce(layout, c.items);
    }
}

TEST(PrintPageLayoutTest, NothingBeforePreparationOrWithoutColumns)
{
    CTablePageLayout layout;
    EXPECT_FALSE(layout.PageAt(1).table);
    layout.Prepare({}, 10, 1, 100, 1.0, Page(0, 0, 700, 1002));
    EXPECT_EQ(layout.PageCount(), 1);
    EXPECT_FALSE(layout.PageAt(1).table);
}

TEST(PrintPageLayoutTest, TrueScaleKeepsBandsOnTheirPages)
{
    EXPECT_DOUBLE_EQ(PrintScale(600, 96), 6.25);
    EXPECT_DOUBLE_EQ(PrintScale(300, 0), 300.0);
    // A 600 dpi page of 6600 pixels shows 1056 screen pixels: 52 rows of 20 in all.
    const int lines = BandLinesPerPage(6600, PrintScale(600, 96), 20);
    EXPECT_EQ(lines, 49);
    EXPECT_LE((lines + 3) * 20 * 6.25, 6600.0);
    // The whole-number ratio 6 would take 52 + 3 rows, which run off the paper.
    EXPECT_GT((BandLinesPerPage(6600, 6.0, 20) + 3) * 20 * 6.25, 6600.0);
    EXPECT_EQ(BandLinesPerPage(100, 6.25, 20), 1);
    EXPECT_EQ(BandLinesPerPage(6600, 6.25, 0), 1);
}

TEST(PrintPageLayoutTest, BandPagesEndWithTheLastRow)
{
    struct Case { int rows; int lines; int pages; };
    const Case cases[] = {{0, 20, 1}, {1, 20, 1}, {20, 20, 1}, {21, 20, 2}, {40, 20, 2}, {41, 20, 3}, {5, 0, 5}};
    for (const Case &c : cases)
        EXPECT_EQ(BandPageCount(c.rows, c.lines), c.pages) << c.rows << " rows, " << c.lines << " a page";
}

} // namespace
