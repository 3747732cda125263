/*
 * Paints swatches, bold cells and a per-column selection, on screen through the delegate and on
 * paper through PrintRow; both read the same colour and bold tables. Mouse selection is done here
 * instead of by the tree: press clears the old selection and notes the point, a left drag marks
 * rows, and release settles plain, Shift and Ctrl clicks. m_selectionChanged gathers changes
 * across these events, so the owner is told once, on release. m_anchor carries the last clicked
 * row over to the next Shift click.
 */
#include "app/ExtendedMFCListCtrl.h"

#include "util/Drawing.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

namespace {

QColor FromColorRef(quint32 c)
{
    // A COLORREF has red in its low byte, the reverse of Qt's QRgb: 0x0000FF is red here but blue
    // there. The channels are therefore passed one by one.
    return QColor(ColorRefRed(c), ColorRefGreen(c), ColorRefBlue(c));
}

QRect CellRect(int left, int top, int right, int bottom)
{
    return QRect(left, top, right - left, bottom - top);
}

// Swatch cells, bold cells and the per-column selection of the list.
class CExtendedMFCListDelegate : public QStyledItemDelegate
{
public:
    explicit CExtendedMFCListDelegate(CExtendedMFCListCtrl *list) : QStyledItemDelegate(list), m_list(list) {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        quint32 color = 0;
        // A swatch cell is finished here, so it shows neither text nor selection.
        if (m_list->SwatchColor(index.row(), index.column(), &color)) {
            painter->fillRect(option.rect, FromColorRef(color));
            DrawShadedSwatch(*painter, color, 1, 72, option.rect);
            return;
        }
        QStyleOptionViewItem opt(option);
        // Only the look changes: the row stays selected in the model, and this cell is drawn as if
        // it were not.
        if ((opt.state & QStyle::State_Selected) && !m_list->ShowsSelection(index.column())) {
            opt.state &= ~QStyle::State_Selected;
            // The row's own highlight is painted before the cells; this cell covers it.
            painter->fillRect(opt.rect, opt.palette.brush(QPalette::Base));
        }
        if (m_list->IsCellBold(index.row(), index.column()))
            opt.font.setBold(true);
        QStyledItemDelegate::paint(painter, opt, index);
    }

private:
    CExtendedMFCListCtrl *m_list;
};

} // namespace

CExtendedMFCListCtrl::CExtendedMFCListCtrl(QWidget *parent) : CPrintableListCtrl(parent)
{
    setItemDelegate(new CExtendedMFCListDelegate(this));
}

// No column is shaded by default; a derived list overrides this to choose its columns for
// PrintRow.
bool CExtendedMFCListCtrl::IsShadedColumn(int) const
{
    return false;
}

// The table grows only as far as it is written: SetCellBold(3, 2, 1) on an empty one makes four
// rows, of which only row 3 has cells, three of them. Flags belong to row numbers, not to items.
// Negative positions are ignored.
void CExtendedMFCListCtrl::SetCellBold(int row, int column, std::uint8_t flag)
{
    if (row < 0 || column < 0)
        return;
    if (m_boldCells.size() < std::size_t(row) + 1)
        m_boldCells.resize(std::size_t(row) + 1);
    std::vector<std::uint8_t> &cells = m_boldCells[std::size_t(row)];
    if (cells.size() < std::size_t(column) + 1)
        cells.resize(std::size_t(column) + 1, 0);
    cells[std::size_t(column)] = flag;
    viewport()->update();
}

bool CExtendedMFCListCtrl::IsCellBold(int row, int column) const
{
    // Cells that were never written lie outside the ragged table and count as not bold, so
    // painting can ask about any position.
    if (row < 0 || column < 0 || std::size_t(row) >= m_boldCells.size())
        return false;
    const std::vector<std::uint8_t> &cells = m_boldCells[std::size_t(row)];
    return std::size_t(column) < cells.size() && cells[std::size_t(column)] != 0;
}

bool CExtendedMFCListCtrl::ShowsSelection(int column) const
{
    return m_nHighlight != 0 && (m_nHighlight != 1 || column == 0);
}

// Colour-column mode wins over swatch-column mode and ignores the row. Column 8 gives group (8 -
// 2) / 3 = 2; column 14 gives group 4, past the four colours, and is refused. On false, colorref
// is left untouched.
bool CExtendedMFCListCtrl::SwatchColor(int row, int column, quint32 *colorref) const
{
    if (m_bColorColumns) {
        if (column >= 2 && (column - 2) % 3 == 0) {
            const int group = (column - 2) / 3;
            if (group >= 4)
                return false;
            *colorref = m_rowColors[group];
            return true;
        }
        return false;
    }
    if (m_bSwatchColumn && m_bShowSwatches && column == 1 && row >= 0 && row < 4) {
        *colorref = m_rowColors[row];
        return true;
    }
    return false;
}

int CExtendedMFCListCtrl::PrintPage(QPainter &painter, unsigned page, int lastColumn)
{
    const int rh = m_layout.RowHeight();
    const int y = PrintPageRows(painter, page, lastColumn, rh / 5 + 1, true);
    // The gap under the rows is added only when something was printed, because 0 must still reach
    // the caller as nothing on this page. A row height of 20 gives a gap of 5.
    return y == 0 ? 0 : y + rh / 5 + 1;
}

void CExtendedMFCListCtrl::PrintHeader(QPainter &painter, int y, unsigned firstColumn, unsigned lastColumn)
{
    if (!m_layout.IsPrepared())
        return;
    // The width handed on stops at 95 percent of the page's right edge: 1000 becomes 950.
    PrintTitles(painter, y, firstColumn, lastColumn, int(m_layout.PageRect().right * 0.95));
}

void CExtendedMFCListCtrl::PrintRow(QPainter &painter, int row, int y, unsigned firstColumn, unsigned lastColumn)
{
    const int rh = m_layout.RowHeight();
    const QFont normal = painter.font();
    QFont bold = font();
    bold.setBold(true);
    // The list's font is sized from the text height in the painter's current font, so bold cells
    // fit the printer's resolution rather than the screen's. The floor of 1 is there because a
    // pixel size must be positive.
    bold.setPixelSize(std::max(1, painter.fontMetrics().boundingRect(QStringLiteral("Hg")).height()));
    const QBrush background = painter.background();
    const Qt::BGMode mode = painter.backgroundMode();
    ForEachPrintedColumn(firstColumn, lastColumn, true, [&](unsigned c, int left, int w) {
        const QRect cell = CellRect(left, y, left + w, y + rh);
        // The swatch replaces the text and fills half the column, rounded up: 21 of 41. Rows from
        // 4 on have no colour and leave the cell blank. The return ends this column only, not the
        // row.
        if (c == 1 && m_bSwatchColumn) {
            if (row >= 0 && row < 4)
                painter.fillRect(CellRect(cell.left(), y, cell.left() + (w - w / 2), y + rh - 5),
                                 FromColorRef(m_rowColors[row]));
            return;
        }
        QString text = GetItemText(row, int(c));
        const bool shaded = IsShadedColumn(int(c));
        if (shaded) {
            painter.setBackgroundMode(Qt::OpaqueMode);
            painter.setBackground(palette().brush(QPalette::Base));
            // The opaque background is painted only behind drawn text, so an empty cell needs
            // spaces to show any.
            if (text.isEmpty())
                text = QStringLiteral("       ");
        }
        const bool isBold = IsCellBold(row, int(c));
        if (isBold)
            painter.setFont(bold);
        painter.drawText(cell, Qt::TextSingleLine | Qt::AlignLeft | Qt::AlignTop, text);
        if (isBold)
            painter.setFont(normal);
        // Painter state is put back after each cell, or the following columns would inherit it.
        if (shaded) {
            painter.setBackground(background);
            painter.setBackgroundMode(mode);
        }
    });
}

// Looks at y alone, so a point beside the text still hits its row. Where one row spans 0 to 20 and
// the next 20 to 40, y 20 gives the upper row when not strict and no row when strict.
int CExtendedMFCListCtrl::RowAtY(int y, bool strict) const
{
    for (int r = 0; r < GetItemCount(); ++r) {
        const QRect rect = visualItemRect(topLevelItem(r));
        if (!rect.isValid())
            continue;
        const int top = rect.top();
        const int bottom = rect.top() + rect.height();
        if (strict ? (top < y && y < bottom) : (top <= y && y <= bottom))
            return r;
    }
    return -1;
}

void CExtendedMFCListCtrl::MarkRow(int row)
{
    SetRowSelected(row, true);
    SetFocusedRow(row);
}

void CExtendedMFCListCtrl::NotifyOwner()
{
    if (QWidget *owner = parentWidget())
        owner->update();
    // Cleared before the signal, so a slot that leads back here finds no pending change.
    m_selectionChanged = false;
    emit mouseSelectionChanged();
}

void CExtendedMFCListCtrl::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    if (!m_bMouseSelect)
        return;
    m_downPoint = event->position().toPoint();
    // With Shift or Ctrl held the old selection stays, for the release to extend or toggle.
    if (!(event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier))) {
        clearSelection();
        SetFocusedRow(-1);
    }
    setFocus(Qt::MouseFocusReason);
}

void CExtendedMFCListCtrl::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (!m_bMouseSelect)
        return;
    const QPoint at = event->position().toPoint();
    // An unchanged y makes this a click; otherwise it ends a drag whose rows mouseMoveEvent has
    // already marked.
    if (at.y() == m_downPoint.y()) {
        const int row = RowAtY(at.y(), true);
        if (event->modifiers() & Qt::ShiftModifier) {
            const int to = row < 0 ? 0 : row;
            // Works in both directions: anchor 5 and row 2 mark 2 to 5. The count check covers an
            // anchor left beyond the end of a shortened list. MarkRow moves the focus each time,
            // so it is set to the clicked row afterwards.
            for (int r = std::min(m_anchor, to); r <= std::max(m_anchor, to) && r < GetItemCount(); ++r)
                MarkRow(r);
            SetFocusedRow(to);
            m_anchor = to;
            m_selectionChanged = true;
        } else if (event->modifiers() & Qt::ControlModifier) {
            if (row >= 0) {
                // Ctrl removes a row only when it is both selected and focused; a selected row
                // without focus just receives the focus first.
                if (IsRowSelected(row) && GetFocusedRow() == row) {
                    SetRowSelected(row, false);
                    SetFocusedRow(-1);
                } else {
                    MarkRow(row);
                }
                m_anchor = row;
                m_selectionChanged = true;
            }
        } else if (row >= 0) {
            if (!IsRowSelected(row) || GetFocusedRow() != row) {
                MarkRow(row);
                m_selectionChanged = true;
            }
            m_anchor = row;
        }
    }
    if (m_selectionChanged)
        NotifyOwner();
}

void CExtendedMFCListCtrl::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton)) {
        CPrintableListCtrl::mouseMoveEvent(event);
        return;
    }
    event->accept();
    const int row = RowAtY(event->position().toPoint().y(), false);
    // A drag only adds rows; moving back over them does not deselect.
    if (row >= 0 && !IsRowSelected(row)) {
        MarkRow(row);
        m_selectionChanged = true;
    }
}

void CExtendedMFCListCtrl::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Qt delivers the second press of a double click as this event alone, so the press work must
    // run here for the release that follows. The tree's own handler is bypassed, hence the signal
    // is emitted by hand.
    mousePressEvent(event);
    const QPoint at = event->position().toPoint();
    if (QTreeWidgetItem *item = itemAt(at))
        emit itemDoubleClicked(item, columnAt(at.x()));
}

void CExtendedMFCListCtrl::keyPressEvent(QKeyEvent *event)
{
    // Accepted and dropped, so the arrow keys cannot move the tree's current row past this
    // selection logic.
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
        event->accept();
        return;
    }
    CPrintableListCtrl::keyPressEvent(event);
}
