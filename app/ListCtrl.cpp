/*
 * Presents a flat tree widget as a table addressed by row and column numbers, and lays that table
 * out for printing. Every row is a top-level item, and a column's on-screen width doubles as its
 * visibility, since a width of 0 or less hides it. The widths and titles a print job uses are
 * copied once by PreparePrint, so that call has to come before the titles or rows of a page are
 * drawn. A page is then drawn through PrintHeader and PrintRow, which the derived lists supply,
 * while the layout object decides which rows and columns belong to it.
 */
#include "app/ListCtrl.h"

#include "util/ui/WholeTextTips.h"

#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

CListCtrl::CListCtrl(QWidget *parent) : QTreeWidget(parent)
{
    setRootIsDecorated(false);
    setItemsExpandable(false);
    // Uniform heights are also what lets GetRowHeight measure the first row and answer for all of
    // them.
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // A tree widget starts with one column of its own; without this the first inserted column
    // would have a stray neighbour.
    setColumnCount(0);
    header()->setStretchLastSection(false);
    header()->setMinimumSectionSize(1);
    header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // A row cut by a narrow column or the list's edge shows its whole text on hover.
    InstallWholeTextTips(this);
}

int CListCtrl::InsertColumn(int index, const QString &heading, int format, int width, int subItem)
{
    ListColumn c;
    c.heading = heading;
    c.format = format;
    c.width = width;
    c.subItem = subItem;
    // The qualified name bypasses virtual dispatch, so an override of the other overload is not
    // run as well.
    return CListCtrl::InsertColumn(index, c);
}

int CListCtrl::InsertColumn(int index, const ListColumn &column)
{
    const int count = columnCount();
    const int at = std::clamp(index, 0, count);
    QTreeWidgetItem *head = headerItem();
    // Headers and cells move one column on from the insertion point.
    setColumnCount(count + 1);
    // Runs from the right so that each column is read before it is overwritten. With 3 columns and
    // an insertion at 1, column 3 takes 2, then 2 takes 1, and column 1 is free.
    for (int c = count; c > at; --c) {
        head->setText(c, head->text(c - 1));
        head->setTextAlignment(c, Qt::Alignment(head->textAlignment(c - 1)));
        setColumnWidth(c, header()->sectionSize(c - 1));
        setColumnHidden(c, isColumnHidden(c - 1));
        for (int r = 0; r < topLevelItemCount(); ++r) {
            QTreeWidgetItem *item = topLevelItem(r);
            item->setText(c, item->text(c - 1));
            item->setTextAlignment(c, Qt::Alignment(item->textAlignment(c - 1)));
        }
    }
    Qt::Alignment align = Qt::AlignLeft;
    if (column.format == LVCFMT_RIGHT)
        align = Qt::AlignRight;
    else if (column.format == LVCFMT_CENTER)
        align = Qt::AlignHCenter;
    head->setText(at, column.heading);
    head->setTextAlignment(at, align | Qt::AlignVCenter);
    // After the shift the cells at the insertion point still hold the text that was copied to
    // their right, so they are blanked.
    for (int r = 0; r < topLevelItemCount(); ++r) {
        topLevelItem(r)->setText(at, QString());
        topLevelItem(r)->setTextAlignment(at, align | Qt::AlignVCenter);
    }
    // Also settles visibility: the slot may still be hidden on behalf of the column that moved
    // away.
    SetColumnWidth(at, column.width);
    return at;
}

int CListCtrl::GetColumnWidth(int column) const
{
    if (column < 0 || column >= columnCount() || isColumnHidden(column))
        return 0;
    return header()->sectionSize(column);
}

void CListCtrl::SetColumnWidth(int column, int width)
{
    if (column < 0 || column >= columnCount())
        return;
    if (width <= 0) {
        setColumnHidden(column, true);
        return;
    }
    setColumnHidden(column, false);
    setColumnWidth(column, width);
}

QString CListCtrl::GetColumnTitle(int column) const
{
    return column >= 0 && column < columnCount() ? headerItem()->text(column) : QString();
}

int CListCtrl::InsertItem(int row, const QString &text)
{
    // A row past the end appends and a negative one goes on top: with 5 rows, 99 becomes 5 and -1
    // becomes 0.
    const int at = std::clamp(row, 0, topLevelItemCount());
    auto *item = new QTreeWidgetItem();
    item->setText(0, text);
    QTreeWidgetItem *head = headerItem();
    // Cells don't inherit the header's alignment, so a new row copies it column by column.
    for (int c = 0; c < columnCount(); ++c)
        item->setTextAlignment(c, Qt::Alignment(head->textAlignment(c)));
    if (m_checkBoxes) {
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, Qt::Unchecked);
    }
    insertTopLevelItem(at, item);
    return at;
}

bool CListCtrl::SetItemText(int row, int column, const QString &text)
{
    QTreeWidgetItem *item = Row(row);
    if (!item || column < 0 || column >= columnCount())
        return false;
    // Text that is already there counts as success but is not written again.
    if (item->text(column) != text)
        item->setText(column, text);
    return true;
}

QString CListCtrl::GetItemText(int row, int column) const
{
    const QTreeWidgetItem *item = Row(row);
    return item && column >= 0 ? item->text(column) : QString();
}

bool CListCtrl::DeleteItem(int row)
{
    QTreeWidgetItem *item = Row(row);
    if (!item)
        return false;
    // The item's destructor takes it out of the tree and the rows below move up one, so a loop
    // deleting several rows by index should run from the last.
    delete item;
    return true;
}

void CListCtrl::DeleteAllItems()
{
    clear();
}

bool CListCtrl::GetCheck(int row) const
{
    const QTreeWidgetItem *item = Row(row);
    return item && item->checkState(0) != Qt::Unchecked;
}

void CListCtrl::SetCheck(int row, bool checked)
{
    if (QTreeWidgetItem *item = Row(row)) {
        const Qt::CheckState state = checked ? Qt::Checked : Qt::Unchecked;
        // A row without a box also reads as unchecked. The null test tells the two apart, so that
        // unchecking such a row still gives it a box.
        if (item->data(0, Qt::CheckStateRole).isNull() || item->checkState(0) != state)
            item->setCheckState(0, state);
    }
}

bool CListCtrl::IsRowSelected(int row) const
{
    const QTreeWidgetItem *item = Row(row);
    return item && item->isSelected();
}

void CListCtrl::SetRowSelected(int row, bool selected)
{
    if (QTreeWidgetItem *item = Row(row))
        item->setSelected(selected);
}

int CListCtrl::GetFocusedRow() const
{
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.row() : -1;
}

void CListCtrl::SetFocusedRow(int row)
{
    const QModelIndex index = row >= 0 && row < topLevelItemCount() ? indexFromItem(topLevelItem(row)) : QModelIndex();
    // NoUpdate moves the focus alone and leaves the selection as it was; an invalid index clears
    // the focus.
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
}

int CListCtrl::GetSelectedRow() const
{
    for (int r = 0; r < topLevelItemCount(); ++r)
        if (topLevelItem(r)->isSelected())
            return r;
    return -1;
}

int CListCtrl::GetRowHeight() const
{
    if (topLevelItemCount() > 0) {
        const int h = rowHeight(indexFromItem(topLevelItem(0)));
        if (h > 0)
            return h;
    }
    return fontMetrics().height() + 4;
}

QSize CListCtrl::ApproximateViewRect(int count) const
{
    int width = 0;
    for (int c = 0; c < columnCount(); ++c)
        width += GetColumnWidth(c);
    const int frame = 2 * frameWidth();
    const int headerHeight = header()->isHidden() ? 0 : header()->sizeHint().height();
    // With a count of 4 and rows of 20 pixels, the rows take 5 * 20 = 100; a negative count still
    // leaves room for one.
    return QSize(width + frame, headerHeight + (std::max(count, 0) + 1) * GetRowHeight() + frame);
}

CPrintableListCtrl::CPrintableListCtrl(QWidget *parent) : CListCtrl(parent) {}

int CPrintableListCtrl::InsertPlaceholderColumn(int index)
{
    const int at = InsertColumn(index, QString(), LVCFMT_LEFT, 0, -1);
    // Set after the insertion, because the InsertColumn override clears the flag.
    m_placeholder = true;
    return at;
}

int CPrintableListCtrl::InsertColumn(int index, const QString &heading, int format, int width, int subItem)
{
    m_placeholder = false;
    return CListCtrl::InsertColumn(index, heading, format, width, subItem);
}

int CPrintableListCtrl::InsertColumn(int index, const ListColumn &column)
{
    m_placeholder = false;
    return CListCtrl::InsertColumn(index, column);
}

void CPrintableListCtrl::PreparePrint(QPainter *, CPrintInfo *, int reservedRows, int rowHeight, double scale,
                                      const PrintRect &page)
{
    // The flag stands for the last column whatever index it was inserted at, so it is the last one
    // that is left out.
    int columns = columnCount();
    if (m_placeholder && columns > 0)
        --columns;
    std::vector<int> widths;
    m_titles.clear();
    for (int c = 0; c < columns; ++c) {
        const int w = GetColumnWidth(c);
        // Hidden columns keep their place with width 0, so that indices in the widths and titles
        // match the list's own columns.
        widths.push_back(w);
        m_titles.push_back(w > 0 ? GetColumnTitle(c).left(1024) : QString());
    }
    m_layout.Prepare(widths, GetItemCount(), reservedRows, rowHeight, scale, page);
}

void CPrintableListCtrl::PrintTitles(QPainter &painter, int y, unsigned first, unsigned last, int lineRight) const
{
    const int rh = m_layout.RowHeight();
    // Hidden columns are not skipped here: the widths taken by PreparePrint decide, even if a
    // column was hidden on screen since.
    ForEachPrintedColumn(first, last, false, [&](unsigned c, int left, int w) {
        painter.drawText(QRect(left, y, w, rh), Qt::TextSingleLine | Qt::AlignLeft | Qt::AlignTop, m_titles[c]);
    });
    painter.drawLine(m_layout.PageRect().left, y + rh, lineRight, y + rh);
}

int CPrintableListCtrl::PrintPageRows(QPainter &painter, unsigned page, int lastColumn, int rowGap, bool limitColumns)
{
    const CTablePageLayout::Page p = m_layout.PageAt(int(page));
    if (!p.table)
        return 0;
    int last = p.lastColumn;
    // The caller's limit applies only when all columns fit in one block, and a limit below 1 is
    // ignored. It can only narrow: with 6 as the page's last column, 3 gives 3 and 9 stays 6.
    if (limitColumns && m_layout.BlockCount() == 1 && lastColumn >= 1)
        last = std::min(last, lastColumn);
    const int rh = m_layout.RowHeight();
    PrintHeader(painter, p.headerY, unsigned(p.firstColumn), unsigned(last));
    // With the header at 100, a row height of 20 and a gap of 5, rows start at 125, and after
    // three of them 185 is returned.
    int y = p.headerY + rh + rowGap;
    for (int i = 0; i < p.rowCount; ++i) {
        PrintRow(painter, p.firstRow + i, y, unsigned(p.firstColumn), unsigned(last));
        y += rh;
    }
    return y;
}
