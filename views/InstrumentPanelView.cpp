/*
 * Lists the document's instruments and polls them from a timer. OnPollTimer drops stale poll
 * records, gives every instrument a poll step through PollInstrument, and about once a second
 * rewrites the texts that changed. Refresh rebuilds the rows instead, when a hint arrives or the
 * list is shown. A row number means the position among the document's non-null entries, so
 * Refresh, RefreshInstrumentTexts and OnListDblClk must walk the entries in the same way.
 */
#include "views/InstrumentPanelView.h"

#include "app/DataTreeView.h"
#include "app/ExtendedMFCListCtrl.h"
#include "app/MainFrame.h"
#include "app/TsxDoc.h"
#include "comm/InstCommTsr.h"
#include "comm/InstConnected.h"
#include "util/ResString.h"
#include "util/TickClock.h"
#include "views/ListColumnFit.h"

#include <QHeaderView>
#include <QLabel>
#include <QPainter>

CTsxNetworkView::CTsxNetworkView(QWidget *parent) : CDisplayDataView(kFormId, parent)
{
    m_strTitle = LoadResString(384);
    // The view keeps a clock of its own so that SetClock can fall back to it on null.
    m_ownClock = std::make_unique<CRealTickClock>();
    m_pClock = m_ownClock.get();
    m_list = new CExtendedMFCListCtrl(Form());
    m_list->setObjectName(QString::number(IDC_INSTRUMENT_LIST));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->m_bMouseSelect = false;
    m_list->m_bShowSwatches = false;
    m_list->setSortingEnabled(false);
    connect(m_list, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem *item) { OnListDblClk(item ? m_list->indexOfTopLevelItem(item) : -1); });
}

CTsxNetworkView::~CTsxNetworkView() = default;

void CTsxNetworkView::SetClock(ITickClock *clock)
{
    m_pClock = clock ? clock : m_ownClock.get();
    // Existing pollers hold the earlier clock and must be switched too; later ones take m_pClock
    // in PolledOf.
    for (auto &[id, p] : m_polled)
        p.poller.SetClock(m_pClock);
}

std::uint32_t CTsxNetworkView::Now() const { return m_pClock->GetTickCount(); }

void CTsxNetworkView::OnInitialUpdate()
{
    m_strTitle = LoadResString(384);
    CDisplayDataView::OnInitialUpdate();
    // Stays null when the document is of another type, which is why the methods that use it test
    // it first.
    m_pTsxDoc = dynamic_cast<CTsxDoc *>(Document());
    m_list->setEnabled(true);
    m_list->show();
    m_list->DeleteAllItems();
    // String id and width of each column; the order must match the texts in SetRowTexts.
    const struct
    {
        unsigned id;
        int width;
    } columns[] = {{208, 125}, {2277, 200}, {2379, 125}, {2364, 125}, {2520, 125}};
    int i = 0;
    for (const auto &c : columns)
        m_list->InsertColumn(i++, LoadResString(c.id), LVCFMT_LEFT, c.width);
    RecalcLayout();
}

void CTsxNetworkView::ShowInstrumentList()
{
    if (!IsInitialised())
        return;
    m_list->setEnabled(true);
    m_list->show();
    Refresh(0);
}

void CTsxNetworkView::SetRowTexts(int row, CInstConnected &instrument)
{
    const QString texts[] = {instrument.GetShortName(), instrument.GetInstrumentName(),
                             instrument.GetStateText(), instrument.GetLinkTypeText(),
                             instrument.GetRecordingStatusText()};
    // Writing only differing texts spares the list needless item changes, as this runs for every
    // row at each text refresh.
    for (int col = 0; col < 5; ++col)
        if (m_list->GetItemText(row, col) != texts[col])
            m_list->SetItemText(row, col, texts[col]);
}

void CTsxNetworkView::Refresh(int)
{
    m_list->DeleteAllItems();
    SetTitleText(LoadResString(384));
    if (m_pTsxDoc) {
        int row = 0;
        for (const auto &[id, entry] : m_pTsxDoc->Instruments()) {
            // Null entries take no row, so row advances only for entries that are shown.
            if (!entry)
                continue;
            m_list->InsertItem(row, entry->GetShortName());
            SetRowTexts(row, *entry);
            ++row;
        }
    }
    WidenListColumns(m_list);
    RecalcLayout();
}

void CTsxNetworkView::RefreshInstrumentTexts()
{
    if (!m_pTsxDoc)
        return;
    int row = 0;
    for (const auto &[id, entry] : m_pTsxDoc->Instruments()) {
        if (!entry)
            continue;
        // A change of the list arrives as a hint and rebuilds the rows; here only texts change.
        if (row >= m_list->GetItemCount())
            break;
        SetRowTexts(row, *entry);
        ++row;
    }
    WidenListColumns(m_list);
}

int CTsxNetworkView::LayoutControls(int cx, int cy, int x0, int y0, int *width)
{
    (void)y0;
    int x = 8 + x0;
    // QRect::bottom() is the last pixel row inside the title, so adding 4 leaves three free rows
    // before the starting position.
    int y = TitleCtrl()->geometry().bottom() + 4;
    PlaceListCtrl(m_list, cx - 8, cy, &x, &y, false, width, false, 0, false, 0);
    m_list->move(8 + x0, m_list->y());
    return y;
}

void CTsxNetworkView::OnUpdate(const void *, ViewHint hint, const ViewHintPayload &)
{
    if (hint != ViewHint::InstrumentsChanged)
        update();
    Refresh(0);
}

CTsxNetworkView::Polled &CTsxNetworkView::PolledOf(CInstConnected *instrument)
{
    // The lookup creates an empty record for a new id, whose null instrument makes the test below
    // build the link and poller. The same test rebuilds them when an id now belongs to another
    // instrument object.
    Polled &p = m_polled[instrument->m_nInstrumentId];
    if (p.instrument != instrument) {
        p.instrument = instrument;
        p.link = std::make_unique<CPolledInstConnected>(*instrument);
        p.poller = CInstrumentPoller(m_pClock);
        // The panel keeps every logger talking: the next cycle starts as soon as one ends.
        p.poller.SetBackToBack(true);
    }
    return p;
}

void CTsxNetworkView::PollInstrument(CInstConnected *instrument)
{
    if (!instrument || !instrument->GetInstComm())
        return;
    Polled &p = PolledOf(instrument);
    if (!p.link->IsLinkOpen()) {
        // Set only on a change, so a link that stays closed does not set the state again on each
        // tick.
        if (instrument->GetConnectionState() != csClosed)
            instrument->SetConnectionState(csClosed);
        p.poller.Tick(*p.link); // a closed link is not opened again
        return;
    }
    // A link held by the download manager or the configuration sheet is theirs: the poller
    // starts nothing on it.
    if (!p.link->IsBusy() && instrument->GetConnectionState() == csIdle)
        instrument->SetConnectionState(csConnecting);
    p.poller.Tick(*p.link);
}

void CTsxNetworkView::OnPollTimer()
{
    // While polling is suspended the whole tick is skipped, text refresh and removal of stale
    // records included.
    if (!m_pTsxDoc || m_pTsxDoc->PollSuspendCount() > 0)
        return;
    // Entries that left the document are forgotten.
    for (auto it = m_polled.begin(); it != m_polled.end();) {
        // Compares the object as well as the id, so a record goes even when its id has been given
        // to a new instrument. This runs before the polling below, and erase returns the next
        // valid iterator.
        if (m_pTsxDoc->FindInstrument(it->first) != it->second.instrument)
            it = m_polled.erase(it);
        else
            ++it;
    }
    for (const auto &[id, entry] : m_pTsxDoc->Instruments())
        PollInstrument(entry.get());
    // The flag makes the first tick refresh at once, since the initial 0 in m_nLastTexts is no
    // real time. After a refresh at 5000, a tick at 5900 does nothing and one at 6000 refreshes
    // again.
    if (!m_bTextsStarted || TickSince(m_nLastTexts, Now()) >= kTextRefreshMs) {
        m_bTextsStarted = true;
        m_nLastTexts = Now();
        RefreshInstrumentTexts();
    }
}

void CTsxNetworkView::OnListDblClk(int row)
{
    if (row < 0 || !m_pTsxDoc)
        return;
    int n = 0;
    for (const auto &[id, entry] : m_pTsxDoc->Instruments()) {
        if (!entry)
            continue;
        // Counts non-null entries until the clicked row: with entries A, null, B, row 1 finds B.
        if (n++ != row)
            continue;
        auto *frame = qobject_cast<CMainFrame *>(m_pTsxDoc->GetMainFrame());
        if (frame && frame->TreeView())
            frame->TreeView()->SelectInstrument(id);
        return;
    }
}

void CTsxNetworkView::OnDraw(QPainter *painter)
{
    CDisplayDataView::OnDraw(painter);
    if (painter && IsPrinting())
        m_list->PrintPage(*painter, CurrentPage(), -1);
}

void CTsxNetworkView::OnBeginPrinting(QPainter &painter, CPrintInfo *info)
{
    CDisplayDataView::OnBeginPrinting(painter, info);
    // The list is prepared before the pages are counted, because GetPrintPageCount takes its
    // number from the list.
    m_list->PreparePrint(&painter, info, GetPrintReservedRows(), LineHeight(), ListPrintScale(), PageRect());
    CalcPageCount(info);
}

// An empty list still yields one page; the floor also keeps a negative count from turning into a
// huge unsigned one.
unsigned CTsxNetworkView::GetPrintPageCount() { return unsigned(std::max(1, m_list->GetPrintPageCount())); }
