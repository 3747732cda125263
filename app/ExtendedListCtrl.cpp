/*
 * Prints list pages through the base list's page routine, and keeps a check-all box in the first
 * header section in step with the row checks. Influence runs both ways: a header click writes
 * check states into the model, and model signals make the list recount its rows and choose the
 * header image. The saved mixture lives in the header, but the list fills it, and the header's
 * busy flag keeps the two directions apart. Recounting has no effect until InitHeaderCheckBox has
 * succeeded.
 */
#include "app/ExtendedListCtrl.h"

#include <QIcon>
#include <QPainter>
#include <QPainterPath>

namespace {

QRect CellRect(int left, int top, int right, int bottom)
{
    // Right and bottom are exclusive: CellRect(10, 0, 50, 20) is 40 wide and covers x 10 to 49.
    return QRect(left, top, right - left, bottom - top);
}

} // namespace

CExtendedListCtrl::CExtendedListCtrl(QWidget *parent) : CPrintableListCtrl(parent) {}

int CExtendedListCtrl::PrintPage(QPainter &painter, unsigned page)
{
    return PrintPageRows(painter, page, -1, 3, false);
}

void CExtendedListCtrl::PrintHeader(QPainter &painter, int y, unsigned firstColumn, unsigned lastColumn)
{
    PrintTitles(painter, y, firstColumn, lastColumn, m_layout.PageRect().right);
}

void CExtendedListCtrl::PrintRow(QPainter &painter, int row, int y, unsigned firstColumn, unsigned lastColumn)
{
    const int rh = m_layout.RowHeight();
    ForEachPrintedColumn(firstColumn, lastColumn, true, [&](unsigned c, int left, int w) {
        // The text box starts one pixel below the row top and still ends at the row bottom, so a
        // row height of 20 leaves 19 for text.
        painter.drawText(CellRect(left, y + 1, left + w, y + rh), Qt::TextSingleLine | Qt::AlignLeft | Qt::AlignTop,
                         GetItemText(row, int(c)));
    });
}

CCheckHeadCtrl::CCheckHeadCtrl(QWidget *parent) : QHeaderView(Qt::Horizontal, parent)
{
    setSectionsClickable(true);
    setHighlightSections(false);
    connect(this, &QHeaderView::sectionClicked, this, &CCheckHeadCtrl::OnItemClick);
}

void CCheckHeadCtrl::SetImage(int image)
{
    // The value is kept even without a model or column to draw it on, so GetImage reports it
    // regardless.
    m_image = image;
    if (model() && model()->columnCount() > 0)
        model()->setHeaderData(0, Qt::Horizontal, image >= 0 ? QIcon(CheckImage(image)) : QIcon(), Qt::DecorationRole);
}

void CCheckHeadCtrl::OnItemClick(int section)
{
    if (section != 0 || m_image < 0 || !model())
        return;
    // setData emits dataChanged at once, and OnItemChanged would then clear and refill m_saved
    // while the loop below still walks it. The flag makes it return early, which also lets the
    // mixture survive a check-all for the next clicks.
    m_busy = true;
    int next = kUnchecked;
    if (!m_saved.empty())
        next = m_image == kUnchecked ? kChecked : m_image == kChecked ? kMixed : kUnchecked;
    else
        next = m_image == kUnchecked ? kChecked : kUnchecked;
    SetImage(next);
    QAbstractItemModel *m = model();
    auto setCheck = [m](int row, bool checked) {
        const QModelIndex index = m->index(row, 0);
        if (index.isValid())
            m->setData(index, checked ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
    };
    if (next == kMixed) {
        // Each word carries row and state together: 7 is row 3 checked, 6 is row 3 unchecked.
        for (int word : m_saved)
            setCheck(word / 2, word % 2 != 0);
    } else {
        for (int row = 0; row < m->rowCount(); ++row)
            setCheck(row, next == kChecked);
    }
    m_busy = false;
}

QPixmap CCheckHeadCtrl::CheckImage(int image)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing, true);
    // Half-pixel corners put the one-pixel pen exactly on whole pixels, so antialiasing does not
    // blur the frame.
    const QRectF box(2.5, 2.5, 11, 11);
    const bool empty = image == kEmptyList;
    p.setPen(QPen(empty ? QColor(0xA0, 0xA0, 0xA0) : QColor(0x33, 0x33, 0x33), 1));
    p.setBrush(empty ? QColor(0xE8, 0xE8, 0xE8) : QColor(Qt::white));
    p.drawRect(box);
    if (image == kChecked) {
        QPainterPath tick;
        tick.moveTo(4.5, 8.0);
        tick.lineTo(7.0, 10.5);
        tick.lineTo(11.5, 5.0);
        p.setPen(QPen(QColor(0x10, 0x10, 0x10), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(tick);
    } else if (image == kMixed) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x30, 0x30, 0x30));
        p.drawRect(QRectF(5, 5, 6, 6));
    }
    return pixmap;
}

CCheckListCtrl::CCheckListCtrl(QWidget *parent) : CExtendedListCtrl(parent), m_header(new CCheckHeadCtrl(this))
{
    SetCheckBoxes(true);
    setHeader(m_header);
    m_header->setSectionsClickable(true);
    m_header->setStretchLastSection(false);
    m_header->setMinimumSectionSize(1);
    m_header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    connect(model(), &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &, const QModelIndex &, const QList<int> &roles) {
                // An empty role list means that anything may have changed, so it counts as a check
                // change too.
                if (roles.isEmpty() || roles.contains(Qt::CheckStateRole))
                    OnItemChanged();
            });
    connect(model(), &QAbstractItemModel::rowsInserted, this, [this] { OnItemChanged(); });
    connect(model(), &QAbstractItemModel::rowsRemoved, this, [this] { OnItemChanged(); });
    connect(model(), &QAbstractItemModel::modelReset, this, [this] { OnItemChanged(); });
}

CCheckListCtrl::~CCheckListCtrl()
{
    // The rows the tree deletes after this destructor must not reach OnItemChanged.
    disconnect(model(), nullptr, this, nullptr);
}

bool CCheckListCtrl::InitHeaderCheckBox()
{
    if (m_initialised)
        return true;
    if (columnCount() == 0)
        return false;
    // Must be set before the call, since OnItemChanged returns at once without it.
    m_initialised = true;
    OnItemChanged();
    return true;
}

// Recounts every row rather than tracking the one that changed. Rows checked, unchecked, checked
// save 1, 2, 5 and give kMixed.
void CCheckListCtrl::OnItemChanged()
{
    if (!m_initialised || m_header->IsBusy())
        return;
    std::vector<int> &saved = m_header->SavedSelection();
    saved.clear();
    const int rows = GetItemCount();
    bool all = true;
    bool none = true;
    for (int r = 0; r < rows; ++r) {
        const bool checked = GetCheck(r);
        saved.push_back(r * 2 + (checked ? 1 : 0));
        all = all && checked;
        none = none && !checked;
    }
    // A uniform list has no mixture to return to, so header clicks then alternate between all and
    // none.
    if (all || none)
        saved.clear();
    int image = CCheckHeadCtrl::kMixed;
    // Tested first because with no rows both all and none are still true.
    if (rows == 0)
        image = CCheckHeadCtrl::kEmptyList;
    else if (all)
        image = CCheckHeadCtrl::kChecked;
    else if (none)
        image = CCheckHeadCtrl::kUnchecked;
    if (image != m_header->GetImage())
        m_header->SetImage(image);
}
