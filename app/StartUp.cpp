#include "app/StartUp.h"
#include "util/FileNameBytes.h"

#include "app/DataTreeView.h"
#include "app/DisplayDataView.h"
#include "app/MainFrame.h"
#include "app/PollTimer.h"
#include "app/TsxApp.h"
#include "app/TsxDoc.h"
#include "app/UpdateCheck.h"
#include "comm/InstCommTsr.h"
#include "comm/InstConnected.h"
#include "comm/ui/DownloadDlg.h"
#include "data/PcRecording.h"
#include "util/AppProfile.h"
#include "util/FilePaths.h"
#include "util/ResString.h"
#include "util/SharedDirectories.h"
#include "util/ui/HelpLayer.h"
#include "util/ui/QtMessagePresenter.h"

#include <QFileInfo>
#include <QPointer>

namespace {
const QString kSettings = QStringLiteral("Settings");
const QString kSplashProgram = QStringLiteral("QDSplash.exe");
} // namespace

CStartUp::CStartUp(CTsxApp &app) : m_app(app) {}

CStartUp::~CStartUp()
{
    m_stopJournalCheck = true;
    if (m_journalCheck.joinable())
        m_journalCheck.join();
    if (m_frame)
        m_frame->PollTimer().Stop();
    if (m_presenter) {
        m_presenter->SetOwner(nullptr);
        m_presenter->SetOwnerHelpContext({});
    }
    if (m_doc && m_app.Document() == m_doc.get())
        m_app.SetDocument(nullptr);
    if (m_frame && m_app.MainFrame() == m_frame.get())
        m_app.SetMainFrame(nullptr);
}

bool CStartUp::Run(const QStringList &arguments)
{
    // The command line: an optional session file.
    m_commandLineFile = arguments.size() > 1 ? arguments.at(1) : QString();
    // A name given relative to this copy's folder means the same file to the running copy.
    if (CTsxApp::IsSessionFileArgument(m_commandLineFile))
        m_commandLineFile = AbsoluteFileName(m_commandLineFile);

    // Another copy runs: it takes the file, or comes forward when there is none. An argument
    // that names no file ("AutoConnect") only brings it forward. When a file was not taken in
    // time this copy starts as the first one, so the file is not lost; a copy that was only to
    // come forward ends all the same.
    const QString handed = CTsxApp::IsSessionFileArgument(m_commandLineFile) ? m_commandLineFile : QString();
    switch (HandOver(handed)) {
    case CSingleInstance::HandOver::Raised:
    case CSingleInstance::HandOver::Handed: m_secondCopy = true; return false;
    case CSingleInstance::HandOver::Failed:
        if (handed.isEmpty()) {
            m_secondCopy = true;
            return false;
        }
        qWarning("The running copy did not take %s; this copy opens it itself.", qPrintable(handed));
        break;
    case CSingleInstance::HandOver::NoOtherCopy: break;
    }

    // This copy's name (the window class of old). When another copy still holds it, this
    // one runs all the same but receives no hand-overs. The only copy removes the report
    // pictures a run that was killed left behind; another copy's report may still use its own.
    if (m_app.SingleInstance().Listen())
        RemoveReportGraphLeftovers();

    // Locale, the edition's profile name, Qt's Spanish texts.
    m_app.InitProfileAndLocale();

    // The suite's version check on the shared profile, then the recent files.
    m_app.UseSharedProfile();
    CheckInstalledVersion(m_app.ProgramFolder());
    m_app.UseOwnProfile();
    m_app.LoadStdProfileSettings(CTsxApp::kRecentFileCount);

    // The splash program, when the suite has one.
    if (QFileInfo(SharedDirectoryPath(SharedDirectory::Application) + kSplashProgram).isFile())
        RunSplash();

    // The suite's registry defaults.
    m_app.ApplyRegistryDefaults();

    // The edition, read again: the defaults may have just written it.
    m_app.InitProfileAndLocale();
    m_templateId = m_app.DistType() == 2 ? 127 : 128;

    // The document and the main frame with its tree, its views and its heartbeat. The frame
    // links itself with the document as it is made, so the views have their document from
    // the start.
    m_doc = CreateDocument();
    if (!m_doc)
        return false;
    m_frame = std::make_unique<CMainFrame>(*m_doc, CreateViewFactory());
    m_app.SetMainFrame(m_frame.get());

    // The main window, with the edition's caption.
    ShowMainFrame();

    // The one-shot request of a sibling program, taken and cleared at once.
    ReadExFunction();

    // The frame owns the message boxes and the toolbar is reset; a file from the command line
    // is opened. Hand-overs that came in meanwhile are opened after it.
    if (m_presenter) {
        m_presenter->SetOwner(m_frame.get());
        m_presenter->SetOwnerHelpContext([frame = m_frame.get()] { return frame->HelpContext(); });
    }
    ResetToolbar();
    if (CTsxApp::IsSessionFileArgument(m_commandLineFile))
        OpenCommandLineFile(m_commandLineFile);
    m_app.SetDocument(m_doc.get());

    // The instrument list, reconnected first: no question about updates holds the loggers back.
    LoadAddressBook();
    // Live recordings left unfinished by a program that died, recovered as the user agrees.
    RecoverRecordings();

    // The update component's folders and caption.
    {
        QString appDirectory;
        QString downloads;
        {
            SharedProfileScope shared;
            appDirectory = TsrProfile().GetProfileString(kSettings, QStringLiteral("AppDirectory"));
        }
        downloads = ProgramSubfolder(SharedDirectory::Download);
        InitUpdates(appDirectory, GetAppCaption(), downloads);
    }

    // The software update check reads the server while the window is in use; the steps after
    // it wait for its answer, so nothing is started when the updater takes over.
    if (m_doc->m_CheckNewSoftware) {
        const std::weak_ptr<bool> alive = m_alive;
        CheckForSoftwareUpdates([this, alive] {
            if (alive.lock())
                RunStepsAfterSoftwareCheck();
        });
    } else {
        RunStepsAfterSoftwareCheck();
    }
    return true;
}

void CStartUp::RunStepsAfterSoftwareCheck()
{
    // The updater took over and the program is closing: nothing more is started.
    if (CUpdateCheck::ForApplication().UpdaterLaunched())
        return;

    // Unfinished downloads, resumed as paused.
    if (m_doc->m_ResumeDownloadOnProgOpen)
        ResumeDownloads();

    // What the sibling program asked for.
    ActOnExFunction(m_exFunction);

    // The firmware check.
    if (m_doc->m_CheckNewFirmware)
        CheckFirmwareUpdates();
}

void CStartUp::ReadExFunction()
{
    SharedProfileScope shared;
    const QString section = QStringLiteral("Instrument");
    const QString entry = QStringLiteral("ExFunction");
    m_exFunction = TsrProfile().GetProfileInt(section, entry, 0);
    if (m_exFunction > 0)
        TsrProfile().WriteProfileInt(section, entry, 0);
}

// ---------------------------------------------------------------------------------------------
// Steps.

CSingleInstance::HandOver CStartUp::HandOver(const QString &path) { return m_app.SingleInstance().HandOverTo(path); }

std::unique_ptr<CTsxDoc> CStartUp::CreateDocument() { return std::make_unique<CTsxDoc>(&m_app); }

CPollTimer *CStartUp::PollTimer() const { return m_frame ? &m_frame->PollTimer() : nullptr; }

ViewFactory CStartUp::CreateViewFactory()
{
    // The data views come one by one with their own commands; until each is there its slot
    // holds an empty view of its form. The directory view is the frame's own.
    return [](ViewSlot slot, QWidget *parent) -> CDisplayDataView * {
        if (slot == ViewSlot::Directory)
            return nullptr;
        return new CDisplayDataView(CMainFrame::SlotFormId(slot), parent);
    };
}

// Waited for: it runs before the document and any window exist, and start-up goes on only after it.
void CStartUp::RunSplash() { m_app.RunAndWait(kSplashProgram); }

void CStartUp::ShowMainFrame()
{
    // F1 also in the file, print and page set-up dialogs the commands open.
    InstallStockDialogHelp();
    m_frame->setWindowTitle(m_doc->FrameTitle());
    m_frame->showMaximized();
}

void CStartUp::ResetToolbar()
{
    // The toolbar and its buttons come with the main frame's bars.
}

void CStartUp::OpenCommandLineFile(const QString &path) { m_doc->OpenSessionFile(path); }

void CStartUp::InitUpdates(const QString &appDirectory, const QString &caption, const QString &downloadFolder)
{
    CUpdateCheck &updates = CUpdateCheck::ForApplication();
    updates.SetDocument(m_doc.get());
    updates.Component().SetMainWindow(m_frame.get());
    // A suite that was never installed names no folder: the updater is looked for in the
    // fallback folder, never in whatever folder the program runs in.
    const QString app = appDirectory.trimmed().isEmpty() ? SharedDirectoryPath(SharedDirectory::Application) : appDirectory;
    updates.Component().Init(app, caption, downloadFolder);
}

void CStartUp::CheckForSoftwareUpdates(std::function<void()> then)
{
    CUpdateCheck::ForApplication().CheckSoftwareAtStart([then = std::move(then)](bool) { then(); });
}

void CStartUp::RecoverRecordings()
{
    // The list may name many journals, on a disk that is slow or gone: they are looked at on a
    // worker while the window is in use, and the questions come when it has done.
    if (m_journalCheck.joinable())
        return;
    // The list is read here, once: the profile in force is this thread's to switch.
    const QStringList journals = PendingRecordingJournals();
    if (journals.isEmpty())
        return;
    QPointer<CMainFrame> frame = m_frame.get();
    CTsxDoc *doc = m_doc.get();
    m_journalCheck = std::thread([this, frame, doc, journals] {
        PcJournalSurvey survey = SurveyRecordingJournals(journals, &m_stopJournalCheck);
        if (m_stopJournalCheck || !frame)
            return;
        // Run by the frame's thread; dropped when the frame is gone by then.
        QMetaObject::invokeMethod(
            frame.data(), [doc, survey = std::move(survey)] { doc->RecoverSurveyedRecordings(survey); },
            Qt::QueuedConnection);
    });
}

void CStartUp::LoadAddressBook()
{
    m_doc->LoadAddressBook();
    // Every instrument whose link opened is selected in turn, so each view takes it up; the
    // last one stays selected.
    CDataTreeView *tree = m_frame ? m_frame->TreeView() : nullptr;
    if (!tree)
        return;
    if (QTreeWidgetItem *root = tree->InstrumentsRoot())
        root->setExpanded(true);
    for (const auto &[id, entry] : m_doc->Instruments()) {
        const CInstCommTsr *comm = entry->GetInstComm();
        if (!comm || comm->GetPortIndex() < 0)
            continue;
        QTreeWidgetItem *item = tree->FindInstrumentItem(id);
        if (!item)
            continue;
        // A new selection runs the selection handling itself; an unchanged one is run here.
        const bool changed = tree->currentItem() != item;
        tree->setCurrentItem(item);
        if (!changed)
            tree->OnItemSelected(item);
    }
}

void CStartUp::ResumeDownloads()
{
    if (CDownloadDlg *downloads = m_doc->EnsureDownloadManager())
        downloads->LoadDownloadList();
}

void CStartUp::ActOnExFunction(int request)
{
    CInstConnected *first = nullptr;
    for (const auto &[id, entry] : m_doc->Instruments()) {
        if (entry) {
            first = entry.get();
            break;
        }
    }
    if (!first)
        return;
    ViewHintPayload payload;
    payload.instrument = first;
    payload.id = first->m_nInstrumentId;
    switch (request) {
    case 1: m_doc->NotifyViews(nullptr, ViewHint::SelectRealtime, payload); break;
    case 2:
        m_doc->NotifyViews(nullptr, ViewHint::ShowInstrumentStatus, payload);
        m_doc->ConfigureSelectedInstrument();
        break;
    case 3: m_doc->NotifyViews(nullptr, ViewHint::SelectSavedSessions, payload); break;
    default: break;
    }
}

void CStartUp::CheckFirmwareUpdates() { CUpdateCheck::ForApplication().CheckFirmwareUpdatesAtStart(); }
