/*
 * Lists the sessions held in a connected logger's memory and opens a chosen one as a document
 * session. OnPollTimer drives the work: PollInstrument may ask for a read, ReadSessionDirectory
 * fetches the memory image, StartDecode hands it to a worker, and FillSessionList builds the rows
 * before polling resumes. Each row finds its decoded session through m_rowSessions, so the list
 * and that vector must be cleared and filled together. The decode's completion callback changes
 * the mode only if the same instrument is still attached and still waiting for it.
 */
#include "views/RecordedSessionsView.h"

#include "app/ExtendedListCtrl.h"
#include "app/FrameCommandRules.h"
#include "app/TsxDoc.h"
#include "comm/InstCommTsr.h"
#include "comm/InstConnected.h"
#include "comm/ui/DownloadDlg.h"
#include "comm/ui/DownloadProgressDlg.h"
#include "data/ChannelDefTable.h"
#include "data/DataDecode.h"
#include "data/InstConfig.h"
#include "data/RecSession.h"
#include "data/RegisterMap.h"
#include "util/DateTimeText.h"
#include "util/NumberText.h"
#include "util/ResString.h"
#include "util/ui/ThemeIcons.h"
#include "util/TickClock.h"

#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QToolButton>

#include <algorithm>

namespace {

constexpr int kButtonWidth = 64;
constexpr int kButtonGap = 1;

QString DateTimeText(const CTime &t)
{
    return FormatDateText(t.GetTime()) + QStringLiteral(" - ") + FormatTimeText(t.GetTime(), 0.0, 0);
}

bool IsBluetooth(const CInstCommTsr &comm) { return comm.m_Connection.Type == ltBluetooth; }

} // namespace

CTsxRecDataView::CTsxRecDataView(QWidget *parent) : CDisplayDataView(IDD, parent)
{
    m_ownClock = std::make_unique<CRealTickClock>();
    m_pClock = m_ownClock.get();
    m_poller.SetClock(m_pClock);

    m_list = new CExtendedListCtrl(Form());
    m_list->setObjectName(QString::number(IDC_LIST));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSortingEnabled(false);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Two signals are needed because Qt can move the current item without selecting it, and can
    // clear the selection while the current item stays. Both end in OnListItemChanged, where an
    // unselected row becomes -1.
    connect(m_list, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *current, QTreeWidgetItem *) {
        OnListItemChanged(current ? m_list->indexOfTopLevelItem(current) : -1, current && current->isSelected());
    });
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, [this] {
        const QList<QTreeWidgetItem *> selected = m_list->selectedItems();
        OnListItemChanged(selected.isEmpty() ? -1 : m_list->indexOfTopLevelItem(selected.first()), !selected.isEmpty());
    });
    connect(m_list, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem *item) { OnListDblClk(item ? m_list->indexOfTopLevelItem(item) : -1); });
    // Qt delivers mouse events to the viewport of a scroll area, not to the list itself, so the
    // filter has to sit there.
    m_list->viewport()->installEventFilter(this);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint &p) { ShowContextMenuAt(p); });

    const auto makeButton = [this](int id, unsigned tip, const char *icon, const char *caption) {
        auto *b = new QToolButton(Form());
        b->setObjectName(QString::number(id));
        b->setText(QString::fromUtf8(caption));
        b->setToolTip(LoadResString(tip));
        b->setIcon(ThemeIcon(QString::fromLatin1(icon)));
        // The sign stands in only where no theme has the picture.
        b->setToolButtonStyle(b->icon().isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonIconOnly);
        // UpdateButtons enables the buttons once the link and the selection allow it.
        b->setEnabled(false);
        return b;
    };
    m_openButton = makeButton(IDC_OPEN, Str::k404_AbrirSesionSeleccionada, "document-open", "\u25B6");
    m_rereadButton = makeButton(IDC_REREAD, Str::k403_VolverDescargarSesiones, "view-refresh", "\u21BB");
    connect(m_openButton, &QToolButton::clicked, this, [this] { OnOpenSelectedSession(); });
    connect(m_rereadButton, &QToolButton::clicked, this, [this] { OnRereadSessions(); });
}

// Both steps run while the members still exist, because the decode callback and the event filter
// use them.
CTsxRecDataView::~CTsxRecDataView()
{
    DropDecode();
    m_list->viewport()->removeEventFilter(this);
}

bool CTsxRecDataView::eventFilter(QObject *watched, QEvent *event)
{
    // A double-click beside the rows lets go of the selection and opens nothing.
    if (watched == m_list->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (!m_list->itemAt(mouse->position().toPoint())) {
            // OnListDblClk(-1) also resets m_nSelectedRow, and OpenSession turns a negative row
            // away. Returning true keeps the event from the list's own double-click handling.
            m_list->clearSelection();
            OnListDblClk(-1);
            return true;
        }
    }
    return CDisplayDataView::eventFilter(watched, event);
}

// Null goes back to the view's own clock. The pointer is kept in m_pClock because AttachInstrument
// builds a new poller from it; a clock passed in remains the caller's to delete and must outlive
// its use here.
void CTsxRecDataView::SetClock(ITickClock *clock)
{
    m_pClock = clock ? clock : m_ownClock.get();
    m_poller.SetClock(m_pClock);
}

void CTsxRecDataView::OnInitialUpdate()
{
    m_strTitle = LoadResString(Str::k635_SesionesGuardadas);
    CDisplayDataView::OnInitialUpdate();
    // Null if the document is of another type, which is why later methods test m_pTsxDoc before
    // using it.
    m_pTsxDoc = dynamic_cast<CTsxDoc *>(Document());
    m_nMode = kModeRead;
    // With an unchanged pointer this drops no decode; it empties the list and, the first time,
    // inserts the columns.
    SetInstrument(m_pInstrument);
    RecalcLayout();
}

void CTsxRecDataView::SetInstrument(CInstConnected *instrument)
{
    // A decode for the entry shown before is let go; its result belongs to no one now.
    if (instrument != m_pInstrument)
        DropDecode();
    m_pInstrument = instrument;
    m_list->DeleteAllItems();
    m_rowSessions.clear();
    // The four columns are the same for every logger.
    if (m_list->GetColumnCount() > 0)
        return;
    const struct
    {
        unsigned title;
        int width;
    } columns[] = {{Str::k933_NombreSesion, 120}, {Str::k934_FechaInicio, 160}, {Str::k935_FechaFin, 160},
                   {Str::k351_Tamano, 100}};
    int c = 0;
    for (const auto &column : columns)
        m_list->InsertColumn(c++, LoadResString(column.title), LVCFMT_LEFT, column.width);
}

void CTsxRecDataView::EmptyList()
{
    // The selected row is reset last, after the selection signals that the deletion may raise have
    // been handled, so no stale row number survives.
    m_list->DeleteAllItems();
    m_rowSessions.clear();
    m_nSelectedRow = -1;
}

// Prepares the view for an instrument and tries to open its link. The result is true even when
// there is no instrument or the link stays closed. Attaching the same instrument again keeps its
// rows, and the renewed first check then decides whether they still fit.
bool CTsxRecDataView::AttachInstrument(int instrumentId)
{
    // DropDecode can leave kModeRead behind, so the mode is set after it.
    DropDecode();
    m_nMode = kModePoll;
    m_bFirstCheck = 1;
    m_bReadFailed = 0;
    // The null test repeats the lookup when an earlier attach found no instrument under the same
    // number.
    if (instrumentId != m_nInstrumentId || !m_pInstrument) {
        m_nInstrumentId = instrumentId;
        SetInstrument(m_pTsxDoc ? m_pTsxDoc->FindInstrument(instrumentId) : nullptr);
        EmptyList();
    }
    // A fresh poller starts its first cycle at once, at the period of the link.
    m_poller = CInstrumentPoller(m_pClock);
    CInstCommTsr *comm = m_pInstrument ? m_pInstrument->GetInstComm() : nullptr;
    if (!comm || !m_pTsxDoc)
        return true;
    // With nothing counted as unlisted, PollInstrument compares the full session count with the
    // rows.
    if (comm->IsRecording())
        m_nSessionsNotListed = 0;
    // A link the user closed by hand is not reopened here.
    if (m_pTsxDoc->m_ManualDisconnect)
        return true;
    if (!comm->IsOpen()) {
        m_pInstrument->CloseInstrument();
        m_pInstrument->ConnectInstrument();
        // Connecting can fail, so the link is tested again before anything is read from it.
        if (!comm->IsOpen()) {
            m_bRefreshWanted = 1;
            return true;
        }
    }
    if (m_pInstrument->IsConnecting()) {
        // The logger is identified first, on its own events; the directory is read again after.
        QPointer<CTsxRecDataView> self(this);
        CInstConnected *entry = m_pInstrument;
        entry->WhenConnected([self, entry](bool open) {
            // The callback may come after the view was destroyed, which leaves the QPointer null,
            // or after another instrument was attached; either way it must do nothing.
            if (!self || self->m_pInstrument != entry)
                return;
            if (open)
                self->ReadInstrumentAgain();
            else
                self->m_bRefreshWanted = 1;
        });
        return true;
    }
    ReadInstrumentAgain();
    return true;
}

void CTsxRecDataView::ReadInstrumentAgain()
{
    CInstCommTsr *comm = m_pInstrument ? m_pInstrument->GetInstComm() : nullptr;
    if (!comm || !m_pTsxDoc)
        return;
    // OnPollTimer skips its step while polling is suspended, so a tick does not use the link in
    // the middle of Reconnect. If the suspension is not granted, nothing is read.
    CPollSuspension gate(*m_pTsxDoc);
    if (!gate)
        return;
    comm->Reconnect();
    m_pInstrument->SyncNamesFromConfig();
    gate.Release();
    m_bRefreshWanted = 1;
}

bool CTsxRecDataView::DownloadPending() const
{
    CDownloadDlg *downloads = m_pTsxDoc ? m_pTsxDoc->GetDownloadManager() : nullptr;
    IDownloadLink *link = m_pTsxDoc ? m_pTsxDoc->DownloadLinkOf(m_pInstrument) : nullptr;
    if (!downloads || !link)
        return false;
    // Finished entries and transfers of other loggers do not count.
    for (const DownloadSessionType &entry : downloads->Entries())
        if (entry.instrument == link && entry.IsActive())
            return true;
    return false;
}

void CTsxRecDataView::OnPollTimer()
{
    CInstCommTsr *comm = m_pInstrument ? m_pInstrument->GetInstComm() : nullptr;
    if (!comm || !comm->IsOpen()) {
        // The rows describe a connected logger, so they go as soon as the link is closed.
        if (m_list->GetItemCount() > 0)
            EmptyList();
    } else if (!m_bPreparingPrint && comm->m_BusyFlags == 0 && (!m_pTsxDoc || m_pTsxDoc->PollSuspendCount() <= 0)) {
        // A skipped tick leaves m_nMode alone, so the waiting step runs on a later tick, once no
        // print is being prepared, the busy flags are clear and polling is no longer suspended.
        switch (m_nMode) {
        case kModeFill:
            FillSessionList();
            break;
        case kModeRead:
            ReadSessionDirectory();
            break;
        case kModeDecoding:
            // The completion callback, DropDecode or OnRereadSessions ends this mode, not the
            // tick.
            break;
        default:
            m_nMode = kModePoll;
            PollInstrument();
            break;
        }
    }
    UpdateButtons();
}

void CTsxRecDataView::UpdateButtons()
{
    const CInstCommTsr *comm = m_pInstrument ? m_pInstrument->GetInstComm() : nullptr;
    // A Bluetooth logger cannot be reread while it is recording.
    const bool reread = comm && comm->IsOpen() && !(IsBluetooth(*comm) && comm->m_Config.IsRecordingActive());
    if (m_rereadButton->isEnabled() != reread)
        m_rereadButton->setEnabled(reread);
    if (m_openButton->isEnabled() != HasSelectedRow())
        m_openButton->setEnabled(HasSelectedRow());
}

// Runs one poll step and then, once per attach, decides whether the memory has to be read or the
// list filled again.
void CTsxRecDataView::PollInstrument()
{
    CInstCommTsr *comm = m_pInstrument ? m_pInstrument->GetInstComm() : nullptr;
    if (!comm)
        return;
    // The adapter is built around one instrument, so it has to be replaced when another is
    // attached.
    if (m_linkOf != m_pInstrument || !m_link) {
        m_link = std::make_unique<CPolledInstConnected>(*m_pInstrument);
        m_linkOf = m_pInstrument;
    }
    const bool pending = DownloadPending();
    // Only this instrument's transfer is let go; another logger's download runs on.
    if (!pending && m_pTsxDoc && m_pTsxDoc->GetDownloadManager())
        m_pTsxDoc->GetDownloadManager()->ReleaseInstrument(m_pTsxDoc->DownloadLinkOf(m_pInstrument));
    m_poller.TickUnlessDownloading(*m_link, pending);
    // Leaving here keeps m_bFirstCheck set, so the check waits until the download and the poll
    // cycle have ended.
    if (pending || comm->m_CycleRunning)
        return;

    const int n = comm->GetSessionCount();
    if (n == 0) {
        if (m_list->GetItemCount() > 0)
            EmptyList();
        return;
    }
    // The first check stays due as well, so memory is looked at once the recording has stopped.
    if (IsBluetooth(*comm) && comm->IsRecording()) {
        m_nMode = kModePoll;
        return;
    }
    if (m_bFirstCheck) {
        m_bFirstCheck = 0;
        // The used size is capped at the memory size: a report of 70000 with a size of 65536
        // accepts an image of 65536.
        const unsigned used = std::min(comm->m_Config.GetMemoryUsed(), comm->m_Config.GetMemorySize());
        // An image of another length is missing or out of date and is read again. If the length
        // fits, only the row count matters: 5 sessions with 1 unlisted and 4 rows need no new
        // fill.
        if (comm->m_Config.MemoryImage.size() != used)
            m_nMode = kModeRead;
        else if ((m_bRefreshWanted || (m_pTsxDoc && m_pTsxDoc->m_EraseDone)) &&
                 n - m_nSessionsNotListed != m_list->GetItemCount())
            m_nMode = kModeFill;
    }
}

void CTsxRecDataView::ReadSessionDirectory()
{
    CInstCommTsr *comm = m_pInstrument ? m_pInstrument->GetInstComm() : nullptr;
    if (!comm) {
        m_nSessionsNotListed = 0;
        EmptyList();
        return;
    }
    // One failure stops further attempts until AttachInstrument or OnRereadSessions clears the
    // flag; otherwise each tick in this mode would read the memory again.
    if (m_bReadFailed) {
        m_nMode = kModePoll;
        return;
    }
    // The rows go before the sessions they point to, so no row is left with an index into a
    // cleared vector.
    EmptyList();
    comm->m_Config.MemoryImage.clear();
    comm->m_SessionSummaries.clear();
    comm->m_Sessions.clear();

    comm->ResetPollState();
    int result = 0;
    {
        // A pointer, because without a document there is nothing to suspend. The inner block ends
        // the suspension before the decode starts.
        std::unique_ptr<CPollSuspension> gate;
        if (m_pTsxDoc)
            gate = std::make_unique<CPollSuspension>(*m_pTsxDoc);
        result = comm->ReadMemory();
    }
    if (result == 1) {
        StartDecode(*comm);
        return;
    }
    // Whatever a failed read left in the image is thrown away, so its length cannot pass for a
    // complete one in PollInstrument.
    comm->m_Config.MemoryImage.clear();
    m_bReadFailed = 1;
    m_nMode = kModePoll;
}

void CTsxRecDataView::StartDecode(CInstCommTsr &comm)
{
    // A fresh window each time: one still running lets its worker go.
    DropDecode();
    m_decodeWindow = std::make_unique<CDownloadProgressDlg>(this);
    // Input and result are shared with the lambdas, so they stay alive for the worker even if the
    // window is dropped. The worker lambda does not capture the view.
    auto input = std::make_shared<MemoryDecodeInput>(comm.PrepareMemoryDecode());
    auto decoded = std::make_shared<DecodedMemory>();
    DecodeWork work = m_decodeWork ? m_decodeWork : DecodeWork(&CInstCommTsr::DecodeMemoryImage);
    // Kept only to compare addresses in the callback; it is not dereferenced there.
    CInstCommTsr *decodedFor = &comm;
    // Set before the start, because the completion callback discards its result in any other mode.
    m_nMode = kModeDecoding;
    const bool started = m_decodeWindow->RunInBackground(
        [input, decoded, work](const std::function<void(int)> &progress) {
            *decoded = work(std::move(*input), progress);
            return decoded->result;
        },
        [this, decoded, decodedFor](int) {
            m_decodeWindow->hide();
            CInstCommTsr *now = m_pInstrument ? m_pInstrument->GetInstComm() : nullptr;
            // A result is refused if a reread changed the mode or another instrument took this
            // one's place in the meantime.
            if (m_nMode != kModeDecoding || now != decodedFor)
                return;
            // Back in the read step, so that what follows is as after a decode in place.
            m_nMode = kModeRead;
            now->TakeDecodedMemory(std::move(*decoded));
            if (!m_bReadFailed) {
                // The rows are built by the next free tick; until then the list stays empty.
                m_nMode = kModeFill;
                EmptyList();
            }
        });
    // If the worker did not start, the next free tick reads the memory again.
    if (!started)
        m_nMode = kModeRead;
}

void CTsxRecDataView::DropDecode()
{
    m_decodeWindow.reset();
    // Without this the mode would wait for a callback from a window that is gone, and the ticks
    // would do nothing.
    if (m_nMode == kModeDecoding)
        m_nMode = kModeRead;
}

void CTsxRecDataView::FillSessionList()
{
    EmptyList();
    m_nSessionsNotListed = 0;
    CInstCommTsr *comm = m_pInstrument ? m_pInstrument->GetInstComm() : nullptr;
    bool pendingListed = false;
    if (comm) {
        const std::vector<SessionSummaryType> &summaries = comm->m_SessionSummaries;
        for (int i = 0; i < int(summaries.size()); ++i) {
            const SessionSummaryType &s = summaries[std::size_t(i)];
            // An empty session has no row, but the rows after it keep their own sessions.
            if (s.Size == 0)
                continue;
            const int row = m_list->InsertItem(m_list->GetItemCount(), s.Number);
            m_list->SetItemText(row, 1, DateTimeText(s.Start));
            if (s.InProgress) {
                m_list->SetItemText(row, 2, LoadResString(Str::k359_RegistroPendiente));
                pendingListed = true;
            } else {
                m_list->SetItemText(row, 2, DateTimeText(s.End));
            }
            m_list->SetItemText(row, 3, FormatByteSize(std::uint64_t(s.Size)));
            // Sessions of sizes 100, 0 and 50 give the entries 0 and 2, so the second row opens
            // the third session.
            m_rowSessions.push_back(i);
        }
        // A listed session still in progress lowers the count by one, so PollInstrument sees a
        // mismatch at its next check even if nothing was added. With 5 sessions and 4 rows, one of
        // them pending, 0 is stored, and 5 - 0 differs from 4.
        const int c = comm->GetSessionCount() - m_list->GetItemCount();
        m_nSessionsNotListed = pendingListed ? c - 1 : c;
    }
    // A column never cuts its dates or sizes: it grows to the widest text.
    const auto *view = static_cast<const QAbstractItemView *>(m_list);
    for (int c = 0; c < m_list->GetColumnCount(); ++c) {
        // QTreeView makes sizeHintForColumn protected, so the call goes through QAbstractItemView,
        // where it is public.
        const int need = std::max(view->sizeHintForColumn(c), m_list->header()->sectionSizeHint(c));
        if (need > m_list->GetColumnWidth(c))
            m_list->SetColumnWidth(c, need);
    }
    m_nMode = kModePoll;
}

void CTsxRecDataView::OnListItemChanged(int row, bool selected)
{
    m_nSelectedRow = selected ? row : -1;
    UpdateButtons();
}

// Unlike a double-click, this passes false, so a copy that is already open is not updated.
bool CTsxRecDataView::DownloadSelectedSession() { return OpenSession(m_nSelectedRow, false); }

void CTsxRecDataView::OnListDblClk(int row)
{
    m_nSelectedRow = row;
    if (m_pInstrument && m_pTsxDoc)
        OpenSession(row, true);
}

// Returns true only when a new session was created. False covers an invalid row as well as a
// session that is already open, even if that copy was just given new data.
bool CTsxRecDataView::OpenSession(int row, bool update)
{
    CInstCommTsr *comm = m_pInstrument ? m_pInstrument->GetInstComm() : nullptr;
    if (row < 0 || row >= int(m_rowSessions.size()) || !comm || !m_pTsxDoc)
        return false;
    const int index = m_rowSessions[std::size_t(row)];
    // The index is tested again because a slot of m_Sessions can be empty.
    if (index < 0 || index >= int(comm->m_Sessions.size()) || !comm->m_Sessions[std::size_t(index)])
        return false;
    const ConfigStat &decoded = *comm->m_Sessions[std::size_t(index)];
    // MatchOpenSession and the new session both work from the instrument's current session, so it
    // has to be set first.
    m_pInstrument->SetCurrentSession(decoded);
    if (m_pTsxDoc->MatchOpenSession(&m_pInstrument->m_CurrentSession, update))
        return false;

    CRecSession *session = m_pTsxDoc->CreateSession();
    if (!session)
        return false;
    session->ApplySessionProperties(m_pTsxDoc);
    ConfigStat &current = m_pInstrument->m_CurrentSession;
    if (current.Config) {
        std::vector<std::uint16_t> &dir = current.Config->IdentityRegs;
        // The page size is taken from the connected logger. A register list too short to hold it
        // is extended with zeros, and this must happen before SetSessionData receives the
        // configuration.
        if (dir.size() <= std::size_t(RegisterMap::Dir::PageSize))
            dir.resize(std::size_t(RegisterMap::Dir::PageSize) + 1, 0);
        dir[std::size_t(RegisterMap::Dir::PageSize)] = comm->DirWord(RegisterMap::Dir::PageSize);
    }
    session->SetSessionData(current);
    session->m_present = true;
    session->m_writtenByThisProgram = false;
    session->SetSessionName(QString());
    QString firmware;
    comm->GetFirmwareVersion(firmware);
    session->SetFirmwareText(firmware);

    if (CInstConfig *config = session->GetConfig()) {
        // One row per recorded channel, in the order BuildExceptionSpec gives them back.
        std::vector<ExceptionLimitType> limits;
        const int enabled = config->CountEnabledChannels();
        for (int k = 0; k < enabled; ++k) {
            // k counts enabled channels and i is the channel's own index; the alarm and the label
            // are looked up by i, while the rows stay in the order of k.
            const int i = config->GetEnabledChannel(k);
            ChannelAlarmType alarm;
            config->FunctionTable.GetChannelAlarm(i, alarm);
            ExceptionLimitType e;
            e.Label = GetChannelDefLabel(config->GetChannelDefIndex(i));
            // Alarm types 1 to 4 become 0 to 3. Type 0 gives -1, and Enabled is 0 for that row.
            e.ExceptionType = alarm.AlarmType - 1;
            e.Inclusive = alarm.AlarmInclusive;
            e.UpperLimit = alarm.HighLimit;
            e.LowerLimit = alarm.LowLimit;
            e.Enabled = alarm.AlarmType != 0 ? 1 : 0;
            limits.push_back(e);
        }
        session->BuildExceptionSpec(limits);
    }
    // Only in memory until the user saves it: closing asks first.
    session->m_modified = true;

    ViewHintPayload payload;
    payload.session = session;
    payload.id = session->GetSessionId();
    // The list change is announced before ShowSession, so a view can take in the new session
    // before it is asked to show it.
    m_pTsxDoc->NotifyViews(this, ViewHint::SessionListChanged, ViewHintPayload());
    m_pTsxDoc->NotifyViews(this, ViewHint::ShowSession, payload);
    return true;
}

// Only requests the read, which a later tick performs. If a decode is running, leaving its mode
// makes the callback discard the result, and clearing the failure flag lets ReadSessionDirectory
// try again.
void CTsxRecDataView::OnRereadSessions()
{
    m_nMode = kModeRead;
    m_bReadFailed = 0;
}

bool CTsxRecDataView::HandlesCommand(int id) const
{
    return id == FrameCommand::EraseMemory || CDisplayDataView::HandlesCommand(id);
}

void CTsxRecDataView::OnCommand(int id)
{
    if (id == FrameCommand::EraseMemory)
        OnEraseMemory();
    else
        CDisplayDataView::OnCommand(id);
}

void CTsxRecDataView::OnEraseMemory()
{
    if (!m_pTsxDoc)
        return;
    m_pTsxDoc->EraseInstrumentMemory();
    // The document reports success through m_EraseDone. Without it the rows and the image stay as
    // they are.
    if (m_pTsxDoc->m_EraseDone) {
        EmptyList();
        if (CInstCommTsr *comm = m_pInstrument ? m_pInstrument->GetInstComm() : nullptr)
            comm->m_Config.MemoryImage.clear();
    }
    // Cleared so that the first check in PollInstrument does not take this erase for a new one.
    m_pTsxDoc->m_EraseDone = 0;
}

int CTsxRecDataView::LayoutControls(int cx, int cy, int x0, int y0, int *width)
{
    (void)y0;
    // The buttons hang below the title, so the title must already be in place. With x0 = 10 the
    // second button starts at 10 + 64 + 1 = 75.
    const int top = TitleCtrl()->geometry().bottom() + 2;
    const int h = std::max(m_openButton->sizeHint().height(), 24);
    m_openButton->setGeometry(x0, top, kButtonWidth, h);
    m_rereadButton->setGeometry(x0 + kButtonWidth + kButtonGap, top, kButtonWidth, h);
    int x = x0;
    int y = top + h + 2;
    PlaceListCtrl(m_list, cx, cy, &x, &y, true, width, false, 0, false, 0);
    return y;
}

void CTsxRecDataView::OnDraw(QPainter *painter)
{
    CDisplayDataView::OnDraw(painter);
    // On screen the child widgets paint themselves; only a printed page needs the title and rows
    // drawn here.
    if (!painter || !IsPrinting())
        return;
    if (CurrentPage() == 1) {
        painter->save();
        painter->setFont(m_printTitleFont);
        painter->drawText(PageRect().left, PageRect().top, m_strTitle);
        painter->restore();
    }
    m_list->PrintPage(*painter, CurrentPage());
}

void CTsxRecDataView::OnBeginPrinting(QPainter &painter, CPrintInfo *info)
{
    // While this is set, OnPollTimer runs no step, so the rows cannot change while the list works
    // out its pages.
    m_bPreparingPrint = 1;
    m_printTitleFont = QFont(QStringLiteral("Arial"));
    m_printTitleFont.setPixelSize(72);
    m_printTitleFont.setWeight(QFont::Normal);
    CDisplayDataView::OnBeginPrinting(painter, info);
    // Comes before CalcPageCount, because GetPrintPageCount takes its number from the prepared
    // list.
    m_list->PreparePrint(&painter, info, GetPrintReservedRows(), LineHeight(), ListPrintScale(), PageRect());
    CalcPageCount(info);
    m_bPreparingPrint = 0;
}

void CTsxRecDataView::OnEndPrinting(QPainter &painter, CPrintInfo *info)
{
    CDisplayDataView::OnEndPrinting(painter, info);
    update();
}

// An empty list still counts as one page.
unsigned CTsxRecDataView::GetPrintPageCount() { return unsigned(std::max(1, m_list->GetPrintPageCount())); }
