/*
 * Shows the document's sessions as rows with check boxes and writes each changed mark back to its
 * session. Refresh fills the rows and records in m_rowSessions which session id each one stands
 * for; OnListItemChanged uses that record to find the session again. The two share m_filling,
 * which keeps the changes made during a fill from being taken for the user's. Printing hands the
 * pages over to the list.
 */
#include "views/OpenSessionsView.h"

#include "app/ExtendedListCtrl.h"
#include "app/TsxDoc.h"
#include "data/DataDecode.h"
#include "data/InstConfig.h"
#include "util/ResString.h"

#include <QLabel>
#include <QPainter>

#include <algorithm>

namespace {

QString DateTimeText(const QString &date, const QString &time)
{
    // With both parts empty the cell stays empty instead of holding a lone space.
    if (date.isEmpty() && time.isEmpty())
        return QString();
    return date + QLatin1Char(' ') + time;
}

} // namespace

CTsxOpenSessionsView::CTsxOpenSessionsView(QWidget *parent) : CDisplayDataView(IDD, parent), m_list(new CCheckListCtrl(Form()))
{
    m_list->setObjectName(QString::number(IDC_LIST));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setMouseTracking(false);
    m_list->setSortingEnabled(false);
    // itemChanged also fires for changes made by code, so the handler has to tell those apart
    // through m_filling. Only column 0 carries the check box.
    connect(m_list, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *item, int column) {
        if (column == 0 && item)
            OnListItemChanged(m_list->indexOfTopLevelItem(item));
    });
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint &p) { ShowContextMenuAt(p); });
}

void CTsxOpenSessionsView::OnInitialUpdate()
{
    m_strTitle = LoadResString(Str::k640_ListaSesionesAbiertas);
    CDisplayDataView::OnInitialUpdate();
    m_pTsxDoc = dynamic_cast<CTsxDoc *>(Document());
    m_list->InitHeaderCheckBox();
    m_list->DeleteAllItems();
    // The order of these headings must match the column numbers that Refresh fills.
    const unsigned titles[] = {Str::k389_AnadirInforme, Str::k901_Nombre,      Str::k933_NombreSesion,
                               Str::k934_FechaInicio,   Str::k935_FechaFin,    Str::k911_PeriodoAgregacion};
    int c = 0;
    for (unsigned id : titles)
        m_list->InsertColumn(c++, LoadResString(id), LVCFMT_LEFT, kColumnWidth);
    m_list->InitHeaderCheckBox();
    RecalcLayout();
}

void CTsxOpenSessionsView::Refresh(int)
{
    // Must be set before the first row goes in: inserting, setData and SetCheck all touch column
    // 0, and the handler would otherwise act on half-filled rows.
    m_filling = true;
    m_list->InitHeaderCheckBox();
    m_list->DeleteAllItems();
    m_rowSessions.clear();
    if (m_pTsxDoc) {
        for (const auto &[id, owned] : m_pTsxDoc->Sessions()) {
            CRecSession *session = owned.get();
            const int row = m_list->InsertItem(m_list->GetItemCount(), QStringLiteral(" "));
            m_list->topLevelItem(row)->setData(0, Qt::UserRole, row);
            m_list->SetCheck(row, session->m_checked);
            // Pushed once per inserted row, so that the index in the vector equals the row number.
            m_rowSessions.push_back(id);
            const CInstConfig *config = session->GetConfig();
            // Declared inside the loop so that a session without a configuration shows an empty
            // interval and not the one of the row before.
            QString date, time, interval;
            m_list->SetItemText(row, 1, config ? config->InstrumentName : session->GetSessionName());
            m_list->SetItemText(row, 2, session->GetDisplayName());
            session->GetStartDateTimeText(date, time);
            m_list->SetItemText(row, 3, DateTimeText(date, time));
            session->GetEndDateTimeText(date, time);
            m_list->SetItemText(row, 4, DateTimeText(date, time));
            if (config)
                config->FormatStorageInterval(interval);
            m_list->SetItemText(row, 5, interval);
        }
    }
    m_filling = false;
    m_list->OnItemChanged();
    // Dates with their times are wider than the old fixed columns: a column grows to its texts.
    for (int c = 1; c < m_list->GetColumnCount(); ++c) {
        // Column 0, with the check box, keeps its width. A column whose contents need 90 pixels
        // goes back to 125, while one that needs 160 stays at 160.
        m_list->resizeColumnToContents(c);
        if (m_list->GetColumnWidth(c) < kColumnWidth)
            m_list->SetColumnWidth(c, kColumnWidth);
    }
    RecalcLayout();
}

void CTsxOpenSessionsView::OnUpdate(const void *sender, ViewHint hint, const ViewHintPayload &payload)
{
    switch (hint) {
    // These hints rebuild all rows; the others go to the base class.
    case ViewHint::SessionListChanged:
    case ViewHint::OptionsChanged:
    // A closed session leaves the list at once: no row may stand for it any longer.
    case ViewHint::SessionClosed: Refresh(int(hint)); break;
    default: CDisplayDataView::OnUpdate(sender, hint, payload); break;
    }
}

void CTsxOpenSessionsView::OnListItemChanged(int row)
{
    if (m_filling || !m_pTsxDoc || row < 0 || row >= int(m_rowSessions.size()))
        return;
    // The row stands for the session it was filled from, whatever else the map holds.
    CRecSession *session = m_pTsxDoc->FindSession(m_rowSessions[std::size_t(row)]);
    // The id may no longer be in the document when the change arrives.
    if (!session)
        return;
    const QTreeWidgetItem *item = m_list->topLevelItem(row);
    const QVariant state = item->data(0, Qt::CheckStateRole);
    // An item without a check state would convert to 0, which is Qt::Unchecked, and wrongly clear
    // the session's mark.
    if (state.isNull())
        return;
    const bool checked = Qt::CheckState(state.toInt()) == Qt::Checked;
    // Other changes to column 0 arrive here as well; with the mark unchanged there is nothing to
    // recount.
    if (session->m_checked == checked)
        return;
    session->m_checked = checked;
    // Has to follow the assignment, so that the count sees the new mark.
    m_pTsxDoc->CountCheckedSessions();
}

void CTsxOpenSessionsView::ShowContextMenuAt(const QPoint &point)
{
    // The list has no context menu of its own.
    (void)m_list->viewport()->mapToGlobal(point);
}

int CTsxOpenSessionsView::LayoutControls(int cx, int cy, int x0, int, int *width)
{
    int x = 8 + x0;
    // QRect::bottom() is the title's last pixel row: the first 1 steps below it, the second leaves
    // a gap of one pixel.
    int y = TitleCtrl()->geometry().bottom() + 1 + 1;
    PlaceListCtrl(m_list, cx - 8, cy, &x, &y, true, width, false, 0, false, 0);
    // Sets the left edge again but keeps the vertical position that PlaceListCtrl chose.
    m_list->move(8 + x0, m_list->y());
    return y;
}

void CTsxOpenSessionsView::OnDraw(QPainter *painter)
{
    CDisplayDataView::OnDraw(painter);
    if (painter && IsPrinting())
        m_list->PrintPage(*painter, CurrentPage());
}

void CTsxOpenSessionsView::OnBeginPrinting(QPainter &painter, CPrintInfo *info)
{
    CDisplayDataView::OnBeginPrinting(painter, info);
    // Comes before CalcPageCount because the page count is read from the prepared list.
    m_list->PreparePrint(&painter, info, GetPrintReservedRows(), LineHeight(), ListPrintScale(), PageRect());
    CalcPageCount(info);
}

// At least one page, even when no session is open.
unsigned CTsxOpenSessionsView::GetPrintPageCount() { return unsigned(std::max(1, m_list->GetPrintPageCount())); }
