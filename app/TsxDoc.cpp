/*
 * Builds and tears down the document, looks up its sessions and instruments, tells the views of
 * changes, runs the poll gate and asks the questions that decide whether the program may close. An
 * instrument and its download link sit in two maps under one id, so they are entered and removed
 * together. Closing a session or removing an instrument changes the maps first and sends the hint
 * afterwards, so views that look again find the new state. The poll gate is a counter: a granted
 * suspension has to be matched by one ResumePolling.
 */
#include "app/TsxDoc.h"
#include "app/TsxDocSessionOpen.h"

#include "app/TsxApp.h"
#include "comm/CommPort.h"
#include "comm/InstCommTsr.h"
#include "comm/OperationHost.h"
#include "comm/ui/CommUiServices.h"
#include "comm/ui/DownloadDlg.h"
#include "util/AppProfile.h"
#include "util/FileNameBytes.h"
#include "util/FilePaths.h"
#include "util/MessageBox.h"
#include "util/ResString.h"
#include "util/SharedDirectories.h"

#include <QApplication>
#include <QFileInfo>
#include <QPalette>
#include <QRegularExpression>
#include <QWidget>

#include <algorithm>
#include <new>

namespace {

const QString kSettings = QStringLiteral("Settings");
const QString kColors = QStringLiteral("Colors");
const QString kInstTsr = QStringLiteral("InstTsr");

// Red goes in the lowest byte and alpha is dropped: red 255, green 128, blue 0 gives 0x0080FF.
std::uint32_t ToColorRef(const QColor &c) { return std::uint32_t(c.red() | (c.green() << 8) | (c.blue() << 16)); }

// The file-name part of a stored template path.
QString FileNamePart(const QString &path)
{
    // Either separator may end the folder part, so the later one counts; both searches give -1
    // when there is none, and the text is then returned whole. In "C:\Reports\a.docx" the cut is
    // at 10 and "a.docx" remains.
    const qsizetype cut = std::max(path.lastIndexOf(u'\\'), path.lastIndexOf(u'/'));
    return cut >= 0 ? path.mid(cut + 1) : path;
}

} // namespace

CTsxDoc::CTsxDoc(CTsxApp *app, CCommServices *services, QObject *parent)
    : QObject(parent), m_services(services), m_pApp(app ? app : CTsxApp::Instance())
{
    // Services made here belong to m_ownServices, and m_services merely points into them. Other
    // methods test m_ownServices to know whether the operation dialogs are the document's to
    // parent.
    if (!m_services) {
        m_ownServices = std::make_unique<CCommUiServices>(nullptr);
        m_services = &m_ownServices->Services();
    }
    ReadTemplateNames();
    ReadColors();
    LoadPreferences();
    InitDownloadDirectory();
    InstallSheetHooks(true);
}

CTsxDoc::~CTsxDoc()
{
    // Each open let go of waits for its worker, which stops at its next piece.
    m_openQueue.clear();
    m_openRunning.reset();
    m_openDropped.clear();
    InstallSheetHooks(false);
    // The download manager's timer refers to the instruments' links: it stops before they go.
    CloseDownloadManager();
    m_Sessions.clear();
    // Deleting an entry closes its link.
    m_Instruments.clear();
    m_DownloadLinks.clear();
}

// Safe to reach twice, from ReleaseMainFrame and again from the destructor: the delete at the end
// clears the QPointer, so the second call returns at once. The dialog is taken down while the
// links still exist, because ReleaseInstrument is given each of them.
void CTsxDoc::CloseDownloadManager()
{
    if (!m_pDownloadDlg)
        return;
    if (m_pDownloadDlg->TransferState() != 0)
        m_pDownloadDlg->SetListBusy(true);
    m_pDownloadDlg->OnDestroy();
    for (auto &[id, link] : m_DownloadLinks)
        m_pDownloadDlg->ReleaseInstrument(link.get());
    m_pDownloadDlg->SaveDownloadList();
    delete m_pDownloadDlg.data();
}

// ---------------------------------------------------------------------------------------------
// Construction steps.

void CTsxDoc::ReadTemplateNames()
{
    // Lives to the end of the method, so both reads and the writing of missing entries happen
    // inside it.
    SharedProfileScope shared;
    // An empty entry counts as missing: the fallback is written to the profile, so the next start
    // finds it there, and is returned as it stands. A stored value loses its folder part.
    const auto read = [](const QString &entry, const QString &fallback) {
        const QString stored = TsrProfile().GetProfileString(kInstTsr, entry);
        if (stored.isEmpty()) {
            TsrProfile().WriteProfileString(kInstTsr, entry, fallback);
            return fallback;
        }
        return FileNamePart(stored);
    };
    m_DefaultTemplate = read(QStringLiteral("DefaultTemplate"), LoadResString(Str::k287_InformeTendenciasQdt));
    m_DefaultDocxTemplate = read(QStringLiteral("DefaultDocxTemplate"), QStringLiteral("Report Template.docx"));
}

void CTsxDoc::ReadColors()
{
    // Taken from the running palette, unlike the two colours below, which the profile can
    // override.
    m_ButtonFaceColor = ToColorRef(QApplication::palette().color(QPalette::Button));
    m_GraphBackgroundColor = std::uint32_t(
        TsrProfile().GetProfileInt(kColors, QStringLiteral("GraphBackgroundColor"), int(kDefaultGraphBackground)));
    m_CursorColor = std::uint32_t(TsrProfile().GetProfileInt(kColors, QStringLiteral("CursorColor"), int(kDefaultCursorColor)));
}

void CTsxDoc::LoadPreferences()
{
    const auto flag = [](const char *entry, int def) {
        // The test is made on the full int before narrowing, so a stored 256 gives 1, where a
        // plain cast to eight bits would give 0.
        return std::uint8_t(TsrProfile().GetProfileInt(kSettings, QString::fromLatin1(entry), def) != 0 ? 1 : 0);
    };
    m_DownloadingWarningOnProgClose = flag("DownloadingWarningOnProgClose", 1);
    m_ReconnectOnProgOpen = flag("ReconnectOnProgOpen", 1);
    m_ResumeDownloadOnProgOpen = flag("ResumeDownloadOnProgOpen", 1);
    m_DownloadTrend = flag("DownloadTrend", 1);
    m_DownloadHarm = flag("DownloadHarm", 1);
    m_DownloadAllWhenDownloadOnProgOpen = flag("DownloadAllWhenDownloadOnProgOpen", 1);
    // The default depends on the edition: off when DistType is 2, otherwise on. A stored value
    // overrides it.
    m_DashedLineForOverRange = flag("DashedLineForOverRange", TsrProfile().DistType() == 2 ? 0 : 1);
    m_CheckNewFirmware = flag("CheckNewFirmware", 1);
    m_CheckNewSoftware = flag("CheckNewSoftware", 1);
}

void CTsxDoc::InitDownloadDirectory()
{
    // "Download" is appended directly, so the shared path has to end in a separator already. The
    // finished path gets none at its end, and nothing is created on disk here.
    QString folder = SharedDirectoryPath(SharedDirectory::ApplicationData);
    folder += QStringLiteral("Download");
    AddTrailingBackslash(folder);
    folder += LoadResString(TsrProfile().DistType() == 2 ? Str::k121_TessaroIITransfer : Str::k120_TessaroII);
    m_DownloadDirectory = folder;
}

bool CTsxDoc::IsSuiteProgramPresent() const
{
    // Read at every call, never kept: a changed setting or file counts at once.
    return SuiteReportProgramInstalled();
}

// ---------------------------------------------------------------------------------------------
// Frame, tree, views.

void CTsxDoc::SetMainFrame(QWidget *frame)
{
    m_pMainFrame = frame;
    // The operation dialogs, the wait for an idle link among them, belong to the frame.
    if (m_ownServices)
        m_ownServices->Operations().SetParent(frame);
}

void CTsxDoc::ReleaseMainFrame(QWidget *frame)
{
    // A call for a frame that is not the current one must not close the current frame's download
    // manager.
    if (!frame || m_pMainFrame != frame)
        return;
    CloseDownloadManager();
    m_pMainFrame = nullptr;
    if (m_ownServices)
        m_ownServices->Operations().SetParent(nullptr);
}

void CTsxDoc::AddView(IDocumentView *view)
{
    // A view entered twice would get each hint twice, so a repeated call changes nothing.
    if (view && std::find(m_Views.begin(), m_Views.end(), view) == m_Views.end())
        m_Views.push_back(view);
}

void CTsxDoc::RemoveView(IDocumentView *view) { m_Views.erase(std::remove(m_Views.begin(), m_Views.end(), view), m_Views.end()); }

void CTsxDoc::NotifyViews(const void *sender, ViewHint hint, const ViewHintPayload &payload)
{
    // A view may leave the list while it handles a hint: walk a copy, skip the ones gone.
    const std::vector<IDocumentView *> views = m_Views;
    // A view that goes away inside a handler must call RemoveView, or the search below still finds
    // its pointer. One added by a handler is not in the copy and hears the next hint first.
    for (IDocumentView *view : views) {
        if (std::find(m_Views.begin(), m_Views.end(), view) != m_Views.end())
            view->OnUpdate(sender, hint, payload);
    }
}

// ---------------------------------------------------------------------------------------------
// Maps.

CRecSession *CTsxDoc::CreateSession()
{
    std::unique_ptr<CRecSession> session;
    // Running out of memory is the one failure turned into a message and a null result; other
    // exceptions pass through to the caller.
    try {
        session = std::make_unique<CRecSession>(this);
    } catch (const std::bad_alloc &) {
        AppMessageBoxId(Str::k603_NoPuedeAsignar, MB_OK | MB_ICONERROR);
        return nullptr;
    }
    // The counter starts at 9999, so the first session gets 10000. It does not go back when a
    // session closes, so a stale id finds nothing instead of a newer session.
    const int id = ++m_LastSessionId;
    session->SetSessionId(id);
    // Taken before the move empties the unique_ptr. The map owns the session from here on, and the
    // caller must not delete it.
    CRecSession *raw = session.get();
    m_Sessions[id] = std::move(session);
    return raw;
}

CRecSession *CTsxDoc::FindSession(int id) const
{
    const auto it = m_Sessions.find(id);
    return it == m_Sessions.end() ? nullptr : it->second.get();
}

CInstConnected *CTsxDoc::FindInstrument(int id) const
{
    const auto it = m_Instruments.find(id);
    return it == m_Instruments.end() ? nullptr : it->second.get();
}

CInstConnected *CTsxDoc::FindInstrumentBySerial(const QChar *serial)
{
    if (!serial)
        return nullptr;
    // Reads up to the terminating null, so the text passed in has to have one.
    const QString wanted(serial);
    for (auto &[id, entry] : m_Instruments) {
        if (entry->GetSerialNumberText() == wanted)
            return entry.get();
    }
    return nullptr;
}

IDownloadLink *CTsxDoc::FindInstrumentBySerial(const QString &serial)
{
    // An empty QString still yields a non-null pointer, so it is searched for as an empty serial
    // and not refused as null.
    return DownloadLinkOf(FindInstrumentBySerial(serial.constData()));
}

IDownloadLink *CTsxDoc::DownloadLinkOf(const CInstConnected *entry) const
{
    if (!entry)
        return nullptr;
    // The search goes by id alone, so an entry has a link to be found once InsertInstrument has
    // numbered it.
    const auto it = m_DownloadLinks.find(entry->m_nInstrumentId);
    return it == m_DownloadLinks.end() ? nullptr : it->second.get();
}

std::unique_ptr<CInstConnected> CTsxDoc::NewInstrumentEntry() { return std::make_unique<CInstConnected>(Services(), this); }

CInstConnected *CTsxDoc::InsertInstrument(std::unique_ptr<CInstConnected> entry)
{
    if (!entry)
        return nullptr;
    // Counts up from 1000, so the first instrument gets 1001.
    const int id = ++m_LastInstrumentId;
    entry->m_nInstrumentId = id;
    entry->m_pDoc = this;
    CInstConnected *raw = entry.get();
    // The link refers to the entry itself, not to the unique_ptr, so moving the pointer into the
    // map below leaves that reference valid.
    m_DownloadLinks[id] = std::make_unique<CInstrumentDownloadLink>(*raw);
    m_Instruments[id] = std::move(entry);
    return raw;
}

void CTsxDoc::DropDownloadLink(int id)
{
    const auto it = m_DownloadLinks.find(id);
    if (it == m_DownloadLinks.end())
        return;
    // The manager must let go while the link still exists; after the erase it would be handed a
    // dead pointer.
    if (m_pDownloadDlg)
        m_pDownloadDlg->ReleaseInstrument(it->second.get());
    m_DownloadLinks.erase(it);
}

bool CTsxDoc::ActivateOpenSession(const QString &path)
{
    for (auto &[id, session] : m_Sessions) {
        // Plain text comparison: a different case or separator in the path counts as another file.
        if (session->GetSessionName() == path) {
            ViewHintPayload payload;
            payload.session = session.get();
            payload.id = id;
            NotifyViews(nullptr, ViewHint::ShowSession, payload);
            return true;
        }
    }
    return false;
}

void CTsxDoc::CloseSession(CRecSession *session)
{
    if (!session)
        return;
    // Read before the erase destroys the session, because the zoom history is cleared by id
    // afterwards.
    const int id = session->GetSessionId();
    const auto it = m_Sessions.find(id);
    // The pointer has to be the very one the map keeps under its id; a session that is not in the
    // map is left alone.
    if (it == m_Sessions.end() || it->second.get() != session)
        return;
    m_Sessions.erase(it);
    if (m_eraseZoomHistory)
        m_eraseZoomHistory(id);
    // Sent with an empty payload, since the session no longer exists.
    NotifyViews(nullptr, ViewHint::SessionClosed, ViewHintPayload {});
}

void CTsxDoc::RemoveInstrument(CInstConnected *entry)
{
    if (!entry)
        return;
    const int id = entry->m_nInstrumentId;
    const auto it = m_Instruments.find(id);
    if (it == m_Instruments.end() || it->second.get() != entry)
        return;
    // An open port is closed first, while the entry and its link are both whole.
    if (entry->IsPortOpen())
        entry->CloseInstrument();
    // The link refers to the entry, so it goes before the entry does.
    DropDownloadLink(id);
    m_Instruments.erase(it);
    NotifyViews(nullptr, ViewHint::InstrumentsChanged, ViewHintPayload {});
}

void CTsxDoc::DisconnectRemovedPorts()
{
    QList<PortClassType> ports;
    CCommPort::EnumeratePorts(ports);
    // A port matches by the first run of digits of its name ("COM4" for index 3).
    static const QRegularExpression kDigits(QStringLiteral("\\d+"));
    // Numbers are compared, not text, so COM14 does not pass for COM4; a port name without digits
    // matches nothing.
    const auto present = [&ports](int comNumber) {
        for (const PortClassType &port : ports) {
            const QRegularExpressionMatch digits = kDigits.match(port.PortName);
            if (digits.hasMatch() && digits.captured().toInt() == comNumber)
                return true;
        }
        return false;
    };
    // However many links are closed, the views get one hint after the loop.
    bool closed = false;
    for (const auto &[id, entry] : m_Instruments) {
        CInstCommTsr *comm = entry->GetInstComm();
        if (!comm || !comm->IsOpen())
            continue;
        // The port index counts from 0 and the name from 1. The entry stays in the map with its
        // link closed; if the system lists no ports, every open link is closed.
        if (!present(comm->GetPortIndex() + 1)) {
            entry->CloseInstrument();
            closed = true;
        }
    }
    if (closed)
        NotifyViews(nullptr, ViewHint::InstrumentsChanged, ViewHintPayload {});
}

bool CTsxDoc::IsAnyInstrumentConnected() const
{
    return std::any_of(m_Instruments.begin(), m_Instruments.end(), [](const auto &e) { return e.second->IsPortOpen(); });
}

// Not the opposite of IsAnyInstrumentConnected: with one open and one closed both are true, and
// with no instruments both are false.
bool CTsxDoc::IsAnyInstrumentDisconnected() const
{
    return std::any_of(m_Instruments.begin(), m_Instruments.end(), [](const auto &e) { return !e.second->IsPortOpen(); });
}

void CTsxDoc::CountCheckedSessions()
{
    // A snapshot: a check mark set later does not show in CheckedSessionCount until the count is
    // taken again.
    m_CheckedSessionCount = int(std::count_if(m_Sessions.begin(), m_Sessions.end(),
                                              [](const auto &s) { return s.second->m_checked; }));
}

bool CTsxDoc::IsSessionFileInUse(const QString &path) const
{
    if (m_RealtimeRecordingFiles.contains(path, Qt::CaseSensitive))
        return true;
    // A file waiting to be opened is as good as open: a save over it would cross its read.
    if (IsSessionFileOnItsWay(AbsoluteFileName(path)))
        return true;
    // The path is compared as given, without being made absolute, so callers need the spelling the
    // session holds.
    return std::any_of(m_Sessions.begin(), m_Sessions.end(),
                       [&path](const auto &s) { return s.second->GetRecordFilePath() == path; });
}

void CTsxDoc::RemoveRealtimeRecordingFile(const QString &path)
{
    // Takes out one occurrence, so a path added twice stays in use until it is removed twice.
    const qsizetype at = m_RealtimeRecordingFiles.indexOf(path);
    if (at >= 0)
        m_RealtimeRecordingFiles.removeAt(at);
}

CRecSession *CTsxDoc::GetSelectedSession() const { return m_pTree ? m_pTree->GetSelectedSession() : nullptr; }

// Goes from the tree's key through the session map, so a key whose session has closed gives null,
// where GetSelectedSession returns the pointer the tree hands over.
CRecSession *CTsxDoc::FindSelectedSession() const
{
    return m_pTree ? FindSession(m_pTree->GetSelectedSessionKey()) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Poll gate.

bool CTsxDoc::SuspendPolling()
{
    // Only the instrument selected in the tree is waited for.
    if (!m_pTree || !m_pTree->IsInstrumentSelected())
        return false;
    // An id the map does not know gives a null entry, which SuspendPollingFor refuses.
    return SuspendPollingFor(FindInstrument(m_pTree->GetSelectedInstrumentId()));
}

bool CTsxDoc::SuspendPollingFor(CInstConnected *entry)
{
    CInstCommTsr *comm = entry ? entry->GetInstComm() : nullptr;
    if (!comm)
        return false;
    // A closed link, or one whose cycle is idle, needs no wait and is granted at once.
    if (comm->IsOpen() && comm->m_PollState != PollState::Idle) {
        OperationRequest wait;
        wait.Operation = InstOperation::WaitIdle;
        wait.StatusText = LoadResString(Str::k206_EsperandoTermineTransferencia);
        wait.StepTick = comm->Now();
        // Only a wait that saw the cycle idle (or forced it so) opens the gate to the caller.
        if (comm->RunOperation(wait) != IDOK)
            return false;
    }
    // Suspensions nest: two grants bring the counter to 2, and one resume leaves it at 1 with the
    // gate still closed.
    ++m_PollSuspendCount;
    return true;
}

// Stops at 0: a surplus call that took the counter to -1 would make the next suspension end at 0,
// an open gate.
void CTsxDoc::ResumePolling() { m_PollSuspendCount = std::max(0, m_PollSuspendCount - 1); }

void CTsxDoc::WaitForTransferEnd()
{
    // With the gate already closed there is nothing to wait for here, and without a frame no wait
    // is started.
    if (m_PollSuspendCount > 0 || !m_pMainFrame)
        return;
    // The gate is held just for OnPollSuspended, a hook that does nothing unless a derived class
    // overrides it.
    if (SuspendPolling()) {
        OnPollSuspended();
        ResumePolling();
    }
}

// ---------------------------------------------------------------------------------------------
// The entries' and sessions' requests.

void CTsxDoc::SetInstrumentStateImage(int instrumentId, int image)
{
    if (m_pTree)
        m_pTree->SetInstrumentStateImage(instrumentId, image);
}

void CTsxDoc::StopSaveToPc(CInstConnected &entry)
{
    if (entry.m_RecordingToPc != 1 || !m_pInstrumentViews)
        return;
    // Noted before the stop, so the removal below does not depend on what the stop does to the
    // entry's session.
    const QString recordPath = entry.m_pRecSession ? entry.m_pRecSession->GetRecordFilePath() : QString();
    // A write that failed leaves the recording running and its path in use.
    if (!m_pInstrumentViews->StopRecordingAndWrite(entry, true).isEmpty())
        RemoveRealtimeRecordingFile(recordPath);
}

int CTsxDoc::ShowSessionPropertiesDialog(SessionPropertiesType &properties, bool first, bool second)
{
    // The program's start-up hands the dialog over; a document without one changes nothing.
    return m_sessionPropertiesDialog ? m_sessionPropertiesDialog(properties, first, second) : IDCANCEL;
}

bool CTsxDoc::CanCloseFrame(QWidget *frame)
{
    // No open finishes while the questions are asked; the files waiting are opened when the
    // program stays, and dropped when it closes.
    HoldSessionOpens();
    // There is no return between hold and release, so every answer lifts the hold. Dropping has to
    // come before the release, which lets the waiting files be opened.
    const bool closing = AskCanCloseFrame(frame);
    if (closing)
        DropPendingSessionOpens();
    ReleaseSessionOpens();
    return closing;
}

bool CTsxDoc::AskCanCloseFrame(QWidget *)
{
    // Saved before the first question, so the address book is written even when the user then
    // decides to stay.
    SaveAddressBook();
    if (m_DownloadingWarningOnProgClose && m_pDownloadDlg) {
        // Stands when the manager has neither active nor paused downloads, and closing goes on
        // without a question. Active ones are tested first, so at most one of the two questions
        // appears.
        int answer = IDYES;
        if (m_pDownloadDlg->HasActiveDownloads())
            answer = AppMessageBoxId(Str::k2372_EstanRealizandoDescargas, MB_YESNO);
        else if (m_pDownloadDlg->HasPausedDownloads())
            answer = AppMessageBoxId(Str::k2510_DialogoDescargaContiene, MB_YESNO);
        if (answer != IDYES) {
            // The user stays with the downloads: they are put in front of him.
            if (CDownloadDlg *downloads = EnsureDownloadManager()) {
                downloads->showNormal();
                downloads->raise();
                downloads->activateWindow();
            }
            return false;
        }
    }
    // Recordings settled here stay settled even if SaveModified then keeps the program open.
    if (!CloseRunningRecordings())
        return false;
    return SaveModified();
}

bool CTsxDoc::CloseRunningRecordings()
{
    // Gathered beforehand so that the map is not being walked while recordings are stopped.
    std::vector<CInstConnected *> running;
    for (const auto &[id, entry] : m_Instruments)
        if (entry && entry->m_RecordingToPc == 1)
            running.push_back(entry.get());
    if (running.empty())
        return true;
    // Whatever the preferences: a live recording ends only as the user says.
    if (AppMessageBoxId(Str::k434_RegistrandoTiempoReal, MB_YESNO | MB_ICONWARNING) != IDYES)
        return false;
    // No throws the recording away, yes writes it, and any other answer keeps the program open.
    // Recordings dealt with earlier in the loop are not brought back. An empty path blocks closing
    // only while the recording is still running.
    for (CInstConnected *entry : running) {
        // An entry without a name is called by its recording's file name, so that the user can
        // tell which one is meant.
        QString name = entry->GetInstrumentName();
        if (name.isEmpty() && entry->m_pRecSession)
            name = QFileInfo(entry->m_pRecSession->GetRecordFilePath()).fileName();
        const int answer = AppMessageBox(LoadResString(Str::k3431_RegistrandoTiempoReal).replace(QLatin1String("%s"), name),
                                         MB_YESNOCANCEL | MB_ICONWARNING);
        if (answer == IDNO) {
            StopRealtimeRecordingWithoutSaving(*entry);
            continue;
        }
        if (answer != IDYES)
            return false;
        // A write that failed leaves the recording running, and the program open with it.
        if (StopRealtimeRecordingWithSaving(*entry).isEmpty() && entry->m_RecordingToPc == 1)
            return false;
    }
    return true;
}

CDownloadDlg *CTsxDoc::EnsureDownloadManager()
{
    // The QPointer turns null when the frame deletes its child, so a later call makes a new
    // manager instead of using a dead one.
    if (!m_pDownloadDlg) {
        m_pDownloadDlg = new CDownloadDlg(m_pMainFrame.data(), &Services().Clock());
        // Document and frame are set before Create, so they are in place when the dialog is built.
        m_pDownloadDlg->SetDocument(this);
        m_pDownloadDlg->SetMainFrame(m_pMainFrame.data());
        m_pDownloadDlg->Create();
    }
    return m_pDownloadDlg.data();
}
