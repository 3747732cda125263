#pragma once
// Where the rows and columns of a printed table fall on the pages, and how a tall picture is
// cut into page bands. Only numbers: the list controls and the tree draw what this decides.

#include <vector>

// A page area in printer pixels, as Windows rectangles are given: right and bottom excluded.
struct PrintRect
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

// Printer pixels per screen pixel. The true ratio: a whole-number ratio would make every page
// hold more screen rows than its paper does whenever the printer's resolution is not a
// multiple of the screen's.
double PrintScale(double printerDpi, double screenDpi);

// A table printed in row pages, each split into blocks of the columns that fit the page width.
// Pages run through every block of a row page before the next rows.
class CTablePageLayout
{
public:
    // One page of the table (1-based page numbers).
    struct Page
    {
        bool table = false;        // false: nothing of the table on this page
        int rowPage = 0;
        int block = 0;
        int firstRow = 0;
        int rowCount = 0;
        int firstColumn = 0;
        int lastColumn = -1;       // inclusive
        int headerY = 0;           // top of the column titles
    };

    // screenWidths: the columns' widths on screen (0 or less: the column takes no room).
    // reservedRows: rows page 1 keeps free at its top for what the view prints there.
    void Prepare(const std::vector<int> &screenWidths, int itemCount, int reservedRows, int rowHeight, double scale,
                 const PrintRect &page);

    bool IsPrepared() const { return m_prepared; }
    int PageCount() const { return m_pageCount; }
    int RowsPerPage() const { return m_rowsPerPage; }
    int RowsOnFirstPage() const { return m_rowsOnFirstPage; }
    int ReservedRows() const { return m_reservedRows; }
    int RowHeight() const { return m_rowHeight; }
    double Scale() const { return m_scale; }
    const PrintRect &PageRect() const { return m_page; }
    int ColumnCount() const { return int(m_widths.size()); }
    int BlockCount() const { return int(m_blockStarts.size()); }
    const std::vector<int> &PrintedWidths() const { return m_widths; }
    const std::vector<int> &BlockStarts() const { return m_blockStarts; }
    // True when the reserved rows fill page 1, so the table starts on page 2.
    bool TableStartsOnSecondPage() const { return m_firstPageReserved; }

    Page PageAt(int page) const;

    // ceil(width × 1.15 × scale); widths of 0 or less stay as they are.
    static int PrintedWidth(int screenWidth, double scale);

private:
    bool m_prepared = false;
    int m_rowHeight = 0;
    double m_scale = 1.0;
    PrintRect m_page;
    int m_reservedRows = 0;
    int m_itemCount = 0;
    int m_rowsPerPage = 0;
    int m_rowsOnFirstPage = 0;
    bool m_firstPageReserved = false;
    int m_rowPages = 1;
    int m_pageCount = 1;
    std::vector<int> m_widths;
    std::vector<int> m_blockStarts{0};
};

// A picture of rows printed in bands of linesPerPage rows, each page repeating the last row of
// the page before. At least one page; a row count that fills its last page exactly adds none.
int BandPageCount(int rows, int linesPerPage);

// Rows of rowHeight screen pixels a page band holds on a printer page of pageHeight printer
// pixels, leaving three rows for the top offset, the repeated row and the page number.
// At least 1.
int BandLinesPerPage(int pageHeight, double scale, int rowHeight);
