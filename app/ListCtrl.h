#pragma once
// A report-style list: rows of cells under a header of columns, addressed by row and column
// index as the views fill it. A column of width 0 is hidden and takes no room.

#include "app/PrintInfo.h"
#include "util/PrintPageLayout.h"

#include <QSize>
#include <QString>
#include <QTreeWidget>

#include <vector>

class QPainter;

// Column alignment, as the views pass it.
constexpr int LVCFMT_LEFT = 0;
constexpr int LVCFMT_RIGHT = 1;
constexpr int LVCFMT_CENTER = 2;

// A column descriptor for InsertColumn.
struct ListColumn
{
    QString heading;
    int format = LVCFMT_LEFT;
    int width = 80;
    int subItem = -1;
};

class CListCtrl : public QTreeWidget
{
    Q_OBJECT
public:
    explicit CListCtrl(QWidget *parent = nullptr);

    // Inserts a column before index (clamped to the columns there are); returns its index.
    virtual int InsertColumn(int index, const QString &heading, int format = LVCFMT_LEFT, int width = 80,
                             int subItem = -1);
    virtual int InsertColumn(int index, const ListColumn &column);
    int GetColumnCount() const { return columnCount(); }
    int GetColumnWidth(int column) const;
    void SetColumnWidth(int column, int width);
    QString GetColumnTitle(int column) const;

    // Rows: every row is a top-level item.
    int InsertItem(int row, const QString &text);
    int GetItemCount() const { return topLevelItemCount(); }
    bool SetItemText(int row, int column, const QString &text);
    QString GetItemText(int row, int column) const;
    bool DeleteItem(int row);
    void DeleteAllItems();

    // Item check boxes, given to every row inserted afterwards.
    void SetCheckBoxes(bool on) { m_checkBoxes = on; }
    bool HasCheckBoxes() const { return m_checkBoxes; }
    bool GetCheck(int row) const;
    void SetCheck(int row, bool checked);

    bool IsRowSelected(int row) const;
    void SetRowSelected(int row, bool selected);
    int GetFocusedRow() const;
    void SetFocusedRow(int row);   // -1: no row has the focus
    int GetSelectedRow() const;    // the first selected row, -1 when none

    // The height of one row on screen.
    int GetRowHeight() const;
    // The size the list takes to show count + 1 rows under its header without scrolling, with
    // its frame; the width is that of all columns.
    QSize ApproximateViewRect(int count) const;

protected:
    QTreeWidgetItem *Row(int row) const { return topLevelItem(row); }

private:
    bool m_checkBoxes = false;
};

// A list that prints itself page by page in column blocks (see CTablePageLayout).
class CPrintableListCtrl : public CListCtrl
{
    Q_OBJECT
public:
    explicit CPrintableListCtrl(QWidget *parent = nullptr);

    // Adds an empty column of width 0 that is neither measured nor printed while it is last.
    virtual int InsertPlaceholderColumn(int index);
    int InsertColumn(int index, const QString &heading, int format = LVCFMT_LEFT, int width = 80,
                     int subItem = -1) override;
    int InsertColumn(int index, const ListColumn &column) override;
    bool HasPlaceholderColumn() const { return m_placeholder; }

    // Measures the header for a print job. The first two arguments are not used.
    virtual void PreparePrint(QPainter *painter, CPrintInfo *info, int reservedRows, int rowHeight, double scale,
                              const PrintRect &page);
    virtual int GetPrintPageCount() const { return m_layout.PageCount(); }
    virtual void PrintHeader(QPainter &painter, int y, unsigned firstColumn, unsigned lastColumn) = 0;
    virtual void PrintRow(QPainter &painter, int row, int y, unsigned firstColumn, unsigned lastColumn) = 0;

    const CTablePageLayout &PrintLayout() const { return m_layout; }
    const std::vector<QString> &PrintTitles() const { return m_titles; }

protected:
    // Prints the rows of one page from rowY on; returns the y below them (0 without columns).
    int PrintPageRows(QPainter &painter, unsigned page, int lastColumn, int rowGap, bool limitColumns);
    // Calls cell(column, left, width) for each printed column of first..last, left to right;
    // with skipHidden, columns hidden on screen are left out too.
    template <typename Cell>
    void ForEachPrintedColumn(unsigned first, unsigned last, bool skipHidden, Cell cell) const
    {
        const std::vector<int> &widths = m_layout.PrintedWidths();
        int left = m_layout.PageRect().left;
        for (unsigned c = first; c <= last && c < widths.size(); ++c) {
            const int w = widths[c];
            if (w <= 0 || (skipHidden && GetColumnWidth(int(c)) <= 0))
                continue;
            cell(c, left, w);
            left += w;
        }
    }
    // The column titles of first..last at y, underlined up to lineRight.
    void PrintTitles(QPainter &painter, int y, unsigned first, unsigned last, int lineRight) const;

    CTablePageLayout m_layout;
    std::vector<QString> m_titles;
    bool m_placeholder = false;
};
