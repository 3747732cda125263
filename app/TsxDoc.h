#pragma once
// The program's one document: the known instruments and the open sessions, each in a map keyed
// by id; the only sender of update hints to the views; and the poll gate, a counter that keeps
// the heartbeat from polling while a command talks to a logger directly.

#include "app/DisplayDocument.h"
#include "comm/DownloadHost.h"
#include "comm/InstConnected.h"
#include "comm/ViewHint.h"
#include "comm/ui/DownloadDlg.h"
#include "data/RecSession.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class CCommServices;
class CCommUiServices;
class CInstCommTsr;
class CTsxApp;
class CAddInstSheet;
class CDateTimeDlg;
class CToolsOptions;
class CSessionHeader;
class ISessionSheetHandler;
class IRecordingRecoveryHost;
struct PcJournalSurvey;
struct ColorChangeInfo;
class QWidget;
struct DevType;

// A view that the document tells about changes.
class IDocumentView
{
public:
    virtual ~IDocumentView() = default;
    virtual void OnUpdate(const void *sender, ViewHint hint, const ViewHintPayload &payload) = 0;
};

// Where a session stands in the tree: its row among the open sessions, the code of its item
// that is selected (0 when none of its items is) and how far the tree was scrolled.
struct SessionItemPlace
{
    int row = -1;
    int selectedCode = 0;
    int scroll = -1;
};

// What the document asks of the navigation tree.
class IDocumentTree
{
public:
    virtual ~IDocumentTree() = default;
    virtual bool IsInstrumentSelected() const = 0;
    virtual int GetSelectedInstrumentId() const = 0;
    virtual int GetSelectedSessionKey() const = 0;
    virtual CRecSession *GetSelectedSession() const = 0;
    virtual void SetInstrumentStateImage(int instrumentId, int image) = 0;
    // A session saved and opened again under a new id takes the place the old one had.
    virtual SessionItemPlace GetSessionItemPlace(int) const { return {}; }
    virtual void RestoreSessionItemPlace(int, const SessionItemPlace &) {}
};

// One direct use of a link outside the heartbeat: the gate is closed for the guard's lifetime
// when SuspendPolling granted it, and opened again exactly once, on every way out.
class CPollSuspension
{
public:
    explicit CPollSuspension(IInstrumentDocument &doc) : m_doc(&doc), m_granted(doc.SuspendPolling()) {}
    ~CPollSuspension() { Release(); }
    CPollSuspension(const CPollSuspension &) = delete;
    CPollSuspension &operator=(const CPollSuspension &) = delete;

    bool Granted() const { return m_granted; }
    explicit operator bool() const { return m_granted; }
    // Opens the gate early; nothing more happens at the end.
    void Release()
    {
        if (m_granted) {
            m_granted = false;
            m_doc->ResumePolling();
        }
    }

private:
    IInstrumentDocument *m_doc;
    bool m_granted;
};

// What the instrument commands ask of the right-hand views; the frame hands one in. Every
// request names the instrument it is about, whichever view shows it.
class IInstrumentViews
{
public:
    virtual ~IInstrumentViews() = default;
    // Ends the entry's live recording to the PC and writes its session file (reconfigure: the
    // form written before a new configuration). The path written; empty when nothing was
    // written, and the recording then goes on.
    virtual QString StopRecordingAndWrite(CInstConnected &entry, bool reconfigure) { return QString(); }
    // Ends the entry's live recording and throws what it recorded away.
    virtual void DiscardRecording(CInstConnected &entry) {}
    // The views showing this instrument let it go: it is about to be removed.
    virtual void DetachInstrument(int instrumentId) {}
    // The live views build their channel lists again from the instrument's new configuration.
    virtual void RebuildLiveChannels(int instrumentId) {}
    // The recorded-sessions view is shown with one of its stored sessions selected.
    virtual bool HasSelectedStoredSession() const { return false; }
    // That view downloads its selected stored session; false when it is not the shown view.
    virtual bool DownloadSelectedStoredSession() { return false; }
    // The session, trend, waveform and harmonics views forget what they showed of a session
    // whose data were replaced.
    virtual void ResetSessionSelections() {}
};

class CTsxDoc : public QObject,
                public IInstrumentDocument,
                public ISessionOwner,
                public IDownloadHost,
                public IDisplayDocument
{
    Q_OBJECT
public:
    static constexpr int kFirstSessionId = 10000;
    static constexpr int kFirstInstrumentId = 1001;
    // Ids up to this one are instruments, above it sessions, wherever one id stands for either.
    static constexpr int kLastInstrumentIdRange = 9999;

    // COLORREF values: 0x00BBGGRR.
    static constexpr std::uint32_t kDefaultGraphBackground = 0xFFFFFF;
    static constexpr std::uint32_t kDefaultCursorColor = 255;

    // services: what the instruments' links run on; none: the document makes the program's own
    // (the operation dialogs parented on the main frame) and keeps them to its end.
    explicit CTsxDoc(CTsxApp *app = nullptr, CCommServices *services = nullptr, QObject *parent = nullptr);
    ~CTsxDoc() override;
    CTsxDoc(const CTsxDoc &) = delete;
    CTsxDoc &operator=(const CTsxDoc &) = delete;

    // ---- Main frame, tree and views.
    // Stores the frame (called once at start-up); the operation dialogs are parented on it.
    void SetMainFrame(QWidget *frame);
    // The frame is going: the download manager, its child, saves its list and goes first, and
    // the operation dialogs lose their parent.
    void ReleaseMainFrame(QWidget *frame);
    QWidget *GetMainFrame() const { return m_pMainFrame; }
    QWidget *GetMainFrameHwnd() const { return m_pMainFrame; }
    void SetTree(IDocumentTree *tree) { m_pTree = tree; }
    IDocumentTree *GetTree() const { return m_pTree; }
    // Views hear the hints in the order they were added.
    void AddView(IDocumentView *view);
    void RemoveView(IDocumentView *view);
    // The trend view's chart forgets a closed session's zoom history through this.
    void SetZoomHistoryEraser(std::function<void(int id)> eraser) { m_eraseZoomHistory = std::move(eraser); }

    CCommServices &Services() const { return *m_services; }

    // ---- Object maps.
    CRecSession *CreateSession();
    CRecSession *FindSession(int id) const override;
    CInstConnected *FindInstrument(int id) const;
    // Null for a null text; else the first entry in id order with that serial text (exact case).
    CInstConnected *FindInstrumentBySerial(const QChar *serial);
    // Gives a new entry the next instrument id and keeps it, with its download link.
    CInstConnected *InsertInstrument(std::unique_ptr<CInstConnected> entry);
    // A new entry owned by the document but not yet in the map (the add wizard's).
    std::unique_ptr<CInstConnected> NewInstrumentEntry();
    bool ActivateOpenSession(const QString &path);
    void CloseSession(CRecSession *session);
    void RemoveInstrument(CInstConnected *entry);
    // Closes the open links whose COM port is no longer in the system's port list.
    void DisconnectRemovedPorts();
    bool IsAnyInstrumentConnected() const;
    bool IsAnyInstrumentDisconnected() const;
    void CountCheckedSessions();
    int CheckedSessionCount() const { return m_CheckedSessionCount; }
    bool IsSessionFileInUse(const QString &path) const;
    void AddRealtimeRecordingFile(const QString &path) { m_RealtimeRecordingFiles << path; }
    void RemoveRealtimeRecordingFile(const QString &path);
    CRecSession *GetSelectedSession() const;
    CRecSession *FindSelectedSession() const;
    const std::map<int, std::unique_ptr<CRecSession>> &Sessions() const { return m_Sessions; }
    const std::map<int, std::unique_ptr<CInstConnected>> &Instruments() const { return m_Instruments; }
    IDownloadLink *DownloadLinkOf(const CInstConnected *entry) const;

    // ---- Hints and the poll gate.
    void NotifyViews(const void *sender, ViewHint hint, const ViewHintPayload &payload) override;
    // True when the counter was raised; the caller then owes exactly one ResumePolling.
    bool SuspendPolling() override;
    void ResumePolling() override;
    int PollSuspendCount() const { return m_PollSuspendCount; }
    void WaitForTransferEnd();
    virtual void OnPollSuspended() {}

    // ---- What the instrument entries need of the document.
    void SaveAddressBook() override;
    void SetInstrumentStateImage(int instrumentId, int image) override;
    // Ends the entry's live recording before the logger is reconfigured; the file is not opened.
    void StopSaveToPc(CInstConnected &entry) override;

    // ---- Sessions.
    int ShowSessionPropertiesDialog(SessionPropertiesType &properties, bool first, bool second) override;
    IDownloadLink *FindInstrumentBySerial(const QString &serial) override;
    // Opening a session file: the file is read and split on a worker, and the open is finished
    // here, on the UI thread, in its completion (done, then SessionFileOpened). Requests made
    // while one is under way wait in order; one for a name already waiting or being read joins
    // that read. OpenSessionFile queues the file and is true when it was taken.
    using SessionOpenDone = std::function<void(bool opened)>;
    void QueueSessionFileOpen(const QString &path, SessionOpenDone done = {});
    bool OpenSessionFile(const QString &path) override;
    // A file is being read or waits to be.
    bool IsOpeningSessionFiles() const { return m_openRunning != nullptr || !m_openQueue.empty() || m_finishingOpen; }
    // Closing: the read under way is let go of and no waiting file is opened.
    void DropPendingSessionOpens();
    // Called on an open's worker before it reads, with the flag that stops it (tests hold the
    // read there).
    using SessionReadHook = std::function<void(const std::atomic<bool> &cancel)>;
    void SetSessionReadHook(SessionReadHook hook) { m_sessionReadHook = std::move(hook); }
    // A rewritten file's open copy is read again; a modified copy is offered for saving first.
    // Opens of the file asked for before are read again after it.
    void ReloadOpenSession(const QString &path) override;

    // ---- Session files: save, save as, close.
    // Writes the session; unless keepOpen, it is closed and the written file opened again.
    // False (the session as it was) when the export failed. The opens of that file asked for
    // before the write are read again after it (its own name's with the reopen); none starts
    // while it is written.
    bool SaveSession(const QString &path, CRecSession *session, bool keepOpen);
    // Asks for a file to save the session to; empty when none was chosen or it cannot be written.
    void PromptSessionFileName(QString &out, CRecSession *session);
    void GetSessionsDirectory(QString &out) const;
    void GetSessionDisplayName(QString &out, CRecSession *session) const;
    bool DoFileSave();
    bool DoSave(const QString &path, bool replace);
    bool OnSaveDocument(const QString &path);
    void OnFileClose();
    // 1 the session was closed, 2 it stays open (cancelled, no file chosen, or the save failed).
    int CloseSessionWithPrompt(CRecSession *session);
    // The save dialog and the overwrite question; tests answer them in place of the user.
    virtual QString RunSaveFileDialog(const QString &defaultName, const QString &folder);
    virtual int AskFileExists(const QString &path);
    // The document's path and title follow the session shown; SetPathName also puts the file
    // at the top of the recent-file list unless told not to. The frame shows FrameTitle().
    void SetPathName(const QString &path, bool addToRecentFiles = true);
    void SetTitle(const QString &title);
    void SetPathAndTitle(const QString &text);
    const QString &GetPathName() const { return m_PathName; }
    const QString &GetTitle() const { return m_Title; }
    QString FrameTitle() const;
    // A downloaded session that is already open: true when one matches (same logger, same
    // start and span); with update, an open copy with fewer points takes the downloaded data.
    bool MatchOpenSession(const ConfigStat *downloaded, bool update);
    // "1.05.0009" gives 1, 5, 9: the first three runs of digits.
    static void ParseVersion(const QString &text, int &major, int &minor, int &build);
    static void GetProgramVersion(int &major, int &minor, int &build);
    // Tells the user when the file was written by a newer version of the program.
    static void CheckFileVersion(int major, int minor, int build, const QString &fileName);

signals:
    void TitleChanged(const QString &frameTitle);
    // An open asked for has ended: the session is there (opened), or the user was told why not.
    void SessionFileOpened(const QString &path, bool opened);

public:

    // ---- Closing the program.
    // Asked when the main frame is to close; false keeps it open.
    virtual bool CanCloseFrame(QWidget *frame);
    // The modified open sessions are offered for saving; false when the user cancelled.
    virtual bool SaveModified();
    // Each live recording to the PC is written or thrown away as the user answers; false keeps
    // the program open (cancelled, or a write failed and the recording goes on).
    bool CloseRunningRecordings();

    // ---- Start-up's later steps.
    // Reloads the instrument list and reconnects it.
    virtual void LoadAddressBook();
    // Live recordings a program that died left unfinished: recovered, with the user's consent,
    // and opened as sessions (host: who answers; none, the message boxes). The sessions opened.
    int RecoverRecordings(IRecordingRecoveryHost *host = nullptr);
    // The same, for journals already looked at (on a worker, at start).
    int RecoverSurveyedRecordings(const PcJournalSurvey &survey, IRecordingRecoveryHost *host = nullptr);
    // One journal, already looked at, the user has chosen to recover (asked when a recording to
    // its file was started): no question, the boxes tell what went wrong. The sessions opened.
    int RecoverRecordingNow(const PcJournalSurvey &survey);
    // The instrument list file in the shared database folder.
    static QString AddressBookPath();
    bool IsAddressBookLoaded() const { return m_AddressBookLoaded; }
    // ---- Instrument commands (TsxDocInstCommands.cpp), on the instrument selected in the tree.
    // The frame routes each command id to its member and asks CanRunInstrumentCommand for its
    // enabled state.
    enum InstrumentCommand : int {
        kCmdSetDateTime = 148,
        kCmdRemoveInstrument = 149,
        kCmdReconnect = 150,
        kCmdAddInstrument = 151,
        kCmdDisconnect = 152,
        kCmdConfigure = 153,
        kCmdDownload = 154,
        kCmdStartRecording = 155,
        kCmdStatus = 157,
        kCmdEraseMemory = 1042,
    };
    void SetInstrumentViews(IInstrumentViews *views) { m_pInstrumentViews = views; }
    // The entry of the instrument selected in the tree; null when none.
    CInstConnected *GetSelectedInstrument() const;
    // Whether the command can run now (the menu's and toolbar's enabled state).
    bool CanRunInstrumentCommand(int commandId) const;
    bool CanAddInstrument() const { return true; }
    bool CanRemoveInstrument() const { return GetSelectedInstrument() != nullptr; }
    bool CanShowInstrumentStatus() const { return GetSelectedInstrument() != nullptr; }
    bool CanReconnectInstrument() const;
    bool CanDisconnectInstrument() const;
    bool CanConfigureInstrument() const;
    bool CanSetInstrumentDateTime() const;
    bool CanDownload() const;
    bool CanStartRecording() const { return CanConfigureInstrument(); }
    bool CanEraseInstrumentMemory() const;
    // The text of command 155 for the logger's recording state: stop, cancel or start.
    QString RecordingCommandText() const;
    // 151: the add-instrument wizard; a logger already known keeps its entry.
    void OnInstrumentAdd();
    // 152
    void OnInstrumentDisconnect();
    // 149
    void OnInstrumentRemove();
    // 150
    void OnInstrumentReconnect();
    // 153 (also the tree's configure item)
    void OnInstrumentConfigure() { ConfigureSelectedInstrument(); }
    virtual bool ConfigureSelectedInstrument();
    // 148
    void OnInstrumentSetDateTime() { SetInstrumentDateTime(); }
    // False when nothing will be sent (refused, cancelled, no link, a write already waiting).
    // Else the write goes out when the PC clock's next second begins, the gate held till then,
    // and done (when given) learns whether the logger took it. The entry forms serve the
    // configuration sheet's General page, for the entry it shows.
    using ClockWriteDone = std::function<void(bool written)>;
    bool SetInstrumentDateTime();
    bool SetInstrumentDateTime(CInstConnected *entry, ClockWriteDone done = {});
    // A clock write is waiting for its second.
    bool IsClockWritePending() const { return m_pendingClock != nullptr; }
    // The PC clock, ms since the epoch, that the clock write is timed by; tests put in their own.
    using MsClock = std::function<qint64()>;
    void SetClockSource(MsClock clock) { m_msClock = std::move(clock); }
    // 154: the recorded-sessions view's selected stored session, or the download manager.
    void OnInstrumentDownload();
    // 155: the recording set-up sheet.
    void OnInstrumentStartRecording();
    // 157
    void OnInstrumentStatus();
    // 1042. 1 when the logger's memory was erased (the erase-done flag), else 0.
    void OnInstrumentEraseMemory() { EraseInstrumentMemory(); }
    std::uint8_t EraseInstrumentMemory();
    std::uint8_t EraseInstrumentMemory(CInstConnected *entry);
    // Before an operation that would cut the entry's live recording short: the user saves it,
    // drops it or cancels. True: the caller gives up its operation.
    bool QueryStopRealtimeRecording(CInstConnected *entry);
    // The entry's live recording ends: written (the path, empty when the write failed and the
    // recording goes on) or thrown away.
    QString StopRealtimeRecordingWithSaving(CInstConnected &entry);
    void StopRealtimeRecordingWithoutSaving(CInstConnected &entry);
    // The modal dialogs of these commands; tests answer them in the user's place.
    virtual int RunAddInstrumentSheet(CAddInstSheet &sheet);
    virtual int RunDateTimeDialog(CDateTimeDlg &dialog);
    // The firmware offer for an instrument just added (CheckNewFirmware).
    virtual void OfferFirmwareUpdate(CInstConnected *entry);
    // The modeless download manager, made when first needed and kept to the end.
    CDownloadDlg *GetDownloadManager() const { return m_pDownloadDlg.data(); }
    CDownloadDlg *EnsureDownloadManager();

    // ---- Preferences (own profile, Settings) and colours.
    void LoadPreferences();
    // The nine flags, then the exception-limit rows that carry a key.
    void SavePreferences();
    // Tools > Options and Tools > Colors.
    void OnToolsOptions();
    // Ayuda > Manual (command 161): the manual's web page of the edition.
    void OnHelpManual();
    void OnToolsColors();
    // The graph background and cursor rows are added to the caller's rows.
    void EditColors(std::vector<ColorChangeInfo> *colors);
    // The channels' colours ({target, default} each) from the real-time or trend view; the
    // chosen colour goes to the channel's quantity.
    void EditChannelColors(const std::vector<std::pair<std::uint32_t *, std::uint32_t>> &channels);
    // Edit > Address book: the selected session's operator/site texts.
    void OnEditAddressBook();
    // The session parameters sheet and the report commands, through the handler the start-up
    // gives (TsxDocSessionProps.cpp); without one they do nothing.
    void SetSessionSheetHandler(ISessionSheetHandler *handler) { m_pSessionSheetHandler = handler; }
    // What shows the operator/site address book (none: every request counts as cancelled).
    using SessionPropertiesDialog = std::function<int(SessionPropertiesType &, bool first, bool second)>;
    void SetSessionPropertiesDialog(SessionPropertiesDialog dialog) { m_sessionPropertiesDialog = std::move(dialog); }
    ISessionSheetHandler *GetSessionSheetHandler() const { return m_pSessionSheetHandler; }
    void OnEditSessionProperties();
    void ShowSessionProperties(int sessionId);
    void EditExceptionLimits(int sessionId, int unused = 0);
    void OnFileWordReport();
    void OnFileExportSpreadsheet();
    void SaveSessionPropertiesToRegistry(const CSessionHeader *header);
    bool IsDashedLineForOverRange() const { return m_DashedLineForOverRange != 0; }
    void InitDownloadDirectory();
    const QString &GetDownloadDirectory() const { return m_DownloadDirectory; }
    bool IsSuiteProgramPresent() const;
    const QString &DefaultTemplate() const { return m_DefaultTemplate; }
    const QString &DefaultDocxTemplate() const { return m_DefaultDocxTemplate; }

    // Members, in order.
    std::uint8_t m_EraseDone = 0;
    std::uint32_t m_GraphBackgroundColor = kDefaultGraphBackground;
    std::uint32_t m_ButtonFaceColor = 0;
    std::uint32_t m_CursorColor = kDefaultCursorColor;
    std::uint8_t m_DownloadingWarningOnProgClose = 1;
    std::uint8_t m_ReconnectOnProgOpen = 1;
    std::uint8_t m_ResumeDownloadOnProgOpen = 1;
    std::uint8_t m_DownloadTrend = 1;
    std::uint8_t m_DownloadHarm = 1;
    std::uint8_t m_DownloadAllWhenDownloadOnProgOpen = 1;
    std::uint8_t m_DashedLineForOverRange = 1;
    std::uint8_t m_CheckNewFirmware = 1;
    std::uint8_t m_CheckNewSoftware = 1;
    std::vector<ExceptionLimitType> m_ExceptionLimits;
    int m_ManualDisconnect = 0;

private:
    void ReadTemplateNames();
    void ReadColors();
    // The entries whose USB port was not there at load get the port the tool finds their
    // logger on, when the tool has ended.
    void FindMovedUsbPorts(const std::vector<int> &ids);
    bool FindMovedUsbPort(CInstConnected &entry, const QList<DevType> &devices);
    void SaveColors();
    // The modal dialogs; tests answer them in their place.
    virtual bool RunOptionsDialog(CToolsOptions &dialog);
    virtual bool RunColorsDialog(std::vector<ColorChangeInfo> &colors);
    void DropDownloadLink(int id);
    void CloseDownloadManager();

    // Declared before the maps: the instruments' links run on them to the end.
    std::unique_ptr<CCommUiServices> m_ownServices;
    CCommServices *m_services = nullptr;
    QPointer<QWidget> m_pMainFrame;
    CTsxApp *m_pApp = nullptr;
    IDocumentTree *m_pTree = nullptr;
    QString m_DownloadDirectory;
    std::map<int, std::unique_ptr<CRecSession>> m_Sessions;
    std::map<int, std::unique_ptr<CInstConnected>> m_Instruments;
    std::map<int, std::unique_ptr<CInstrumentDownloadLink>> m_DownloadLinks;
    int m_LastSessionId = kFirstSessionId - 1;
    int m_LastInstrumentId = kFirstInstrumentId - 1;
    int m_PollSuspendCount = 0;
    QString m_DefaultTemplate;
    QString m_DefaultDocxTemplate;
    QStringList m_RealtimeRecordingFiles;
    QPointer<CDownloadDlg> m_pDownloadDlg;   // a child of the frame, gone with it when the frame goes first
    int m_CheckedSessionCount = 0;
    bool m_AddressBookLoaded = false;   // false: the file, if any, is kept as it is
    std::vector<IDocumentView *> m_Views;
    std::function<void(int)> m_eraseZoomHistory;
    IInstrumentViews *m_pInstrumentViews = nullptr;
    QString m_PathName;
    QString m_Title;
    // The poll gate for one entry: the selected instrument's gate, or the entry's own when a
    // dialog of that entry (the configuration sheet) asks.
    bool SuspendPollingFor(CInstConnected *entry);
    void InstallSheetHooks(bool install);
    qint64 ClockMs() const;
    // The clock write once its second may have begun: sent, or timed again when it came early.
    void OnClockSecond();
    struct PendingClockWrite;
    std::shared_ptr<PendingClockWrite> m_pendingClock;
    MsClock m_msClock;
    ISessionSheetHandler *m_pSessionSheetHandler = nullptr;
    SessionPropertiesDialog m_sessionPropertiesDialog;

    // Session-file opens: the one being read, those waiting, the one being finished, and those
    // let go of whose worker has not ended yet.
    struct SessionOpenJob;
    // One who asked for a file: told the end under the name he gave.
    struct SessionOpenAsker
    {
        QString path;
        SessionOpenDone done;
    };
    bool AskCanCloseFrame(QWidget *frame);
    void QueueSessionOpenFor(const QString &path, std::vector<SessionOpenAsker> askers);
    // The open of this name waiting or being read, if any.
    SessionOpenJob *FindSessionOpen(const QString &full) const;
    // The opens of this file, under any name, asked for up to the serial given are let go of;
    // who asked them.
    std::vector<SessionOpenAsker> TakeSessionOpensOf(const QString &full, std::uint64_t upTo);
    void QueueSessionOpensAgain(std::vector<SessionOpenAsker> askers);
    bool IsSessionFileOnItsWay(const QString &full) const;
    void StartNextSessionOpen();
    void OnSessionFileRead(std::uint64_t serial);
    bool FinishSessionFileOpen(SessionOpenJob &job);
    void HoldSessionOpens();
    void ReleaseSessionOpens();
    std::deque<std::unique_ptr<SessionOpenJob>> m_openQueue;
    std::unique_ptr<SessionOpenJob> m_openRunning;
    SessionOpenJob *m_openFinishing = nullptr;
    std::vector<std::unique_ptr<SessionOpenJob>> m_openDropped;
    std::uint64_t m_openSerial = 0;
    bool m_finishingOpen = false;
    bool m_opensHeld = false;
    int m_savingSessions = 0;   // no open starts while a session file is written
    SessionReadHook m_sessionReadHook;
};
