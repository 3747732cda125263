#include "util/PrintPageLayout.h"

#include <algorithm>
#include <cmath>

double PrintScale(double printerDpi, double screenDpi)
{
    return printerDpi / std::max(1.0, screenDpi);
}

int CTablePageLayout::PrintedWidth(int screenWidth, double scale)
{
    if (screenWidth <= 0)
        return screenWidth;
    return int(std::ceil(double(screenWidth) * 1.15 * scale));
}

void CTablePageLayout::Prepare(const std::vector<int> &screenWidths, int itemCount, int reservedRows, int rowHeight,
                               double scale, const PrintRect &page)
{
    m_prepared = true;
    m_scale = scale;
    m_rowHeight = rowHeight;
    m_reservedRows = std::max(0, reservedRows);
    m_page = page;
    m_itemCount = std::max(0, itemCount);
    m_pageCount = 1;
    m_rowPages = 1;
    m_firstPageReserved = false;

    if (rowHeight > 0) {
        const int d = (page.bottom - page.top - 2) / rowHeight;
        // A page too low for two rows still takes one, so no row is left out of the print.
        m_rowsPerPage = std::max(std::max(d, 1) - 1, 1);
        m_rowsOnFirstPage = m_rowsPerPage - m_reservedRows;
        if (m_rowsOnFirstPage <= 0) {
            // What the view prints above the table fills page 1: the table begins on page 2.
            m_firstPageReserved = true;
            m_rowsOnFirstPage = 0;
        }
    } else {
        m_rowsPerPage = 50;
        m_rowsOnFirstPage = 50;
    }

    m_widths.clear();
    m_blockStarts.assign(1, 0);
    if (screenWidths.empty())
        return;

    // Cells start at the page's left edge, so a block holds what fits between its edges.
    const int room = page.right - page.left;
    int running = 0;
    for (std::size_t i = 0; i < screenWidths.size(); ++i) {
        const int w = PrintedWidth(screenWidths[i], scale);
        m_widths.push_back(w);
        const int takes = std::max(w, 0);
        running += takes;
        if (i > 0 && running > room) {
            m_blockStarts.push_back(int(i));
            running = takes;
        }
    }

    if (rowHeight <= 0) {
        m_rowPages = 1;
    } else if (m_firstPageReserved) {
        const int tablePages = std::max(1, (m_itemCount + m_rowsPerPage - 1) / m_rowsPerPage);
        m_rowPages = 1 + tablePages;
    } else if (m_itemCount > m_rowsOnFirstPage) {
        m_rowPages = (m_itemCount - m_rowsOnFirstPage - 1) / m_rowsPerPage + 2;
    }
    const int blocks = BlockCount();
    m_pageCount = m_firstPageReserved ? 1 + (m_rowPages - 1) * blocks : m_rowPages * blocks;
}

CTablePageLayout::Page CTablePageLayout::PageAt(int page) const
{
    Page p;
    if (!m_prepared || m_widths.empty() || page < 1 || page > m_pageCount)
        return p;
    const int blocks = BlockCount();
    if (m_firstPageReserved) {
        if (page == 1)
            return p;
        p.rowPage = (page - 2) / blocks + 1;
        p.block = (page - 2) % blocks;
    } else {
        p.rowPage = (page - 1) / blocks;
        p.block = (page - 1) % blocks;
    }
    p.table = true;
    int first = 0;
    int count = 0;
    if (p.rowPage == 0) {
        count = m_rowsOnFirstPage;
    } else {
        first = (p.rowPage - 1) * m_rowsPerPage + m_rowsOnFirstPage;
        count = m_rowsPerPage;
    }
    first = std::min(first, m_itemCount);
    p.firstRow = first;
    p.rowCount = std::max(0, std::min(count, m_itemCount - first));
    p.firstColumn = m_blockStarts[std::size_t(p.block)];
    p.lastColumn = p.block + 1 < blocks ? m_blockStarts[std::size_t(p.block) + 1] - 1 : ColumnCount() - 1;
    if (p.rowPage == 0)
        p.headerY = m_page.top + m_rowHeight * (m_reservedRows + 1) + m_rowHeight / 2;
    else
        p.headerY = m_page.top + m_rowHeight;
    return p;
}

int BandPageCount(int rows, int linesPerPage)
{
    const int lines = std::max(1, linesPerPage);
    if (rows <= 0)
        return 1;
    return (rows + lines - 1) / lines;
}

int BandLinesPerPage(int pageHeight, double scale, int rowHeight)
{
    if (rowHeight <= 0 || scale <= 0.0)
        return 1;
    const int rows = int(std::floor(double(pageHeight) / scale / double(rowHeight)));
    return std::max(1, rows - 3);
}
