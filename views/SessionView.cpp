/*
 * Lists the parameters of the current session as name and value rows and leads to the document's
 * sheet for editing them. SetCurrentSession just stores the pointer and Refresh fills the list
 * from it, so a new session shows after the next Refresh. When a session closes, the pointer is
 * looked up again by key before it is used. The button and the double-clicks end in
 * EditSessionParameters.
 */
#include "views/SessionView.h"

#include "app/ExtendedMFCListCtrl.h"
#include "app/TsxDoc.h"
#include "data/RecSession.h"
#include "util/ResString.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include <algorithm>
#include <vector>

CTsxSessionView::CTsxSessionView(QWidget *parent)
    : CDisplayDataView(IDD, parent), m_list(new CExtendedMFCListCtrl(Form())), m_button(new QPushButton(Form()))
{
    m_list->setObjectName(QString::number(IDC_LIST));
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSortingEnabled(false);
    m_list->m_bShowSwatches = false;
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] { OnListDblClk(); });
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint &p) { ShowContextMenuAt(p); });

    const QString edit = LoadResString(Str::k386_ModificarParametrosSesion);
    m_button->setObjectName(QString::number(IDC_EDIT_PARAMETERS));
    m_button->setText(edit);
    m_button->setToolTip(edit);
    m_button->setToolTipDuration(kTooltipMs);
    connect(m_button, &QPushButton::clicked, this, [this] { OnEditParameters(); });
}

void CTsxSessionView::OnInitialUpdate()
{
    m_strTitle = LoadResString(Str::k631_PropiedadesSesion);
    CDisplayDataView::OnInitialUpdate();
    // Stays null when the document is of another type, which EditSessionParameters tests before it
    // opens the sheet.
    m_pTsxDoc = dynamic_cast<CTsxDoc *>(Document());
    RecalcLayout();
}

void CTsxSessionView::SetCurrentSession(CRecSession *session) { m_pCurrentSession = session; }

void CTsxSessionView::Refresh(int)
{
    m_list->DeleteAllItems();
    // The bold marks are held by cell position, not by session, so they are cleared with the rows
    // before another session's rows take the same positions.
    m_list->m_boldCells.clear();
    if (!m_pCurrentSession) {
        RecalcLayout();
        return;
    }
    // The columns are made at the first fill that has a session, and later refreshes replace just
    // the rows.
    if (m_list->GetColumnCount() < 2) {
        m_list->InsertColumn(0, LoadResString(Str::k642_Nombre), LVCFMT_LEFT, 240);
        m_list->InsertColumn(1, LoadResString(Str::k643_Valor), LVCFMT_LEFT, 190);
    }
    std::vector<SessionParamsRow> rows;
    m_pCurrentSession->GetSessionParamsRows(rows);
    for (int i = 0; i < int(rows.size()); ++i) {
        const SessionParamsRow &row = rows[std::size_t(i)];
        m_list->SetCellBold(i, 0, row.Bold ? 1 : 0);
        m_list->InsertItem(i, row.GetText());
        m_list->SetItemText(i, 1, row.Value);
    }
    RecalcLayout();
}

void CTsxSessionView::OnUpdate(const void *sender, ViewHint hint, const ViewHintPayload &payload)
{
    switch (hint) {
    case ViewHint::OptionsChanged: Refresh(int(hint)); break;
    case ViewHint::SessionClosed: {
        // The document has already let the session go: it is found again by its key, or dropped.
        CRecSession *still = Document() && CurrentKey() != kNoKey ? Document()->FindSession(CurrentKey()) : nullptr;
        // With no match the pointer is cleared before Refresh, which then empties the list and
        // touches no closed session. With a match the list stays as it is, for another session was
        // closed.
        if (!still) {
            m_pCurrentSession = nullptr;
            ResetSelection();
            Refresh(int(hint));
        } else {
            m_pCurrentSession = still;
        }
        break;
    }
    default: CDisplayDataView::OnUpdate(sender, hint, payload); break;
    }
}

QString CTsxSessionView::GetSessionVersion() const
{
    return m_pCurrentSession ? m_pCurrentSession->GetFileVersion() : QString();
}

void CTsxSessionView::EditSessionParameters()
{
    if (m_pTsxDoc && m_pCurrentSession)
        m_pTsxDoc->ShowSessionProperties(m_pCurrentSession->GetSessionId());
}

void CTsxSessionView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        EditSessionParameters();
        // Accepting the event keeps Qt from passing the double-click on to the parent widget.
        event->accept();
        return;
    }
    CDisplayDataView::mouseDoubleClickEvent(event);
}

void CTsxSessionView::ShowContextMenuAt(const QPoint &point)
{
    // The list has no context menu of its own.
    (void)m_list->viewport()->mapToGlobal(point);
}

int CTsxSessionView::LayoutControls(int cx, int cy, int x0, int, int *width)
{
    const int top = TitleCtrl()->geometry().bottom() + 1 + 1;
    if (m_button->isEnabled()) {
        const int w = m_button->sizeHint().width();
        m_button->setGeometry(8 + x0, top, w, kButtonHeight);
        *width = std::max(*width, 8 + w);
    }
    int x = 8 + x0;
    // The button's row is left free even when the button is disabled, so the list starts at the
    // same height either way.
    int y = top + kButtonHeight;
    PlaceListCtrl(m_list, cx - 8, cy, &x, &y, true, width, false, 0, false, 0);
    m_list->move(8 + x0, m_list->y());
    return y;
}

void CTsxSessionView::OnDraw(QPainter *painter)
{
    CDisplayDataView::OnDraw(painter);
    if (painter && IsPrinting())
        m_list->PrintPage(*painter, CurrentPage(), -1);
}

void CTsxSessionView::OnBeginPrinting(QPainter &painter, CPrintInfo *info)
{
    CDisplayDataView::OnBeginPrinting(painter, info);
    // The list is laid out for the page before the pages are counted, because GetPrintPageCount
    // takes its number from the list.
    m_list->PreparePrint(&painter, info, GetPrintReservedRows(), LineHeight(), ListPrintScale(), PageRect());
    CalcPageCount(info);
}

// An empty list still gives one page, which also keeps the conversion to unsigned from seeing a
// negative count.
unsigned CTsxSessionView::GetPrintPageCount() { return unsigned(std::max(1, m_list->GetPrintPageCount())); }
