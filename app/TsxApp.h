#pragma once
#include "app/SingleInstance.h"
#include "util/TickClock.h"

#include <QApplication>
#include <QPrinter>
#include <QPointer>
#include <QPrintPreviewDialog>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>


class CTsxDoc;
class QIODevice;

// The application object: edition, profile switch, the suite's registry defaults, the
// single-instance server and the hand-over of session files to the document.
class CTsxApp : public QApplication
{
    Q_OBJECT
public:
    static constexpr int kRecentFileCount = 4;

    CTsxApp(int &argc, char **argv);
    ~CTsxApp() override;

    static CTsxApp *Instance();

    void UseSharedProfile();
    void UseOwnProfile();
    int DistType() const;

    // Runs a suite program from the shared AppDirectory and waits for it (message 600 when
    // it cannot be started).
    void RunAndWait(const QString &programFileName);

    // Reads the edition, sets the number locale and loads Qt's Spanish texts; before any
    // window exists.
    void InitProfileAndLocale();

    // The folder of the program's own executable, with a trailing separator; tests put their
    // own in its place.
    QString ProgramFolder() const;
    void SetProgramFolder(const QString &folder) { m_programFolder = folder; }

    // ResetRegistry handling: unless it is "No", the suite program registers its defaults, or
    // when it cannot be started, "RegData.reg" of the program folder is imported.
    void ApplyRegistryDefaults();
    // Imports the open file into the shared profile, then ResetRegistry = "No".
    void ImportRegFile(QIODevice &file, const QString &folder);

    // The end of the run: this copy's name is given up, so the next start need not recover it.
    int ExitInstance();

    // The recent-file list of the own profile.
    void LoadStdProfileSettings(int count = kRecentFileCount);
    const QStringList &RecentFiles() const { return m_recentFiles; }
    // The file goes to the top of the list (once, the oldest drops out) and the list is stored
    // ("Recent File List", File1..File4).
    void AddToRecentFileList(const QString &path);
    void RemoveFromRecentFileList(int index);
    // Recent-file commands 57616-57619: opens that file; one that does not open leaves the list.
    static constexpr int kFirstRecentFileCommand = 57616;
    bool OpenRecentFile(int index);
    // Told after every change of the list (the File menu's entries).
    void SetRecentFilesListener(std::function<void()> listener) { m_recentFilesChanged = std::move(listener); }

    // Single instance. The server is this copy's once Listen() succeeded.
    CSingleInstance &SingleInstance() { return m_instance; }
    bool IsServerOwned() const { return m_instance.IsListening(); }
    // Always false: this copy asks for another one before its own server listens, so it can
    // never find itself.
    bool IsSearchingInstance() const { return m_searching; }

    // The document and the main frame once start-up made them; hand-overs that came in
    // before are delivered when the document is set.
    void SetDocument(CTsxDoc *doc);
    CTsxDoc *Document() const { return m_pDoc; }
    void SetMainFrame(QWidget *frame) { m_pMainFrame = frame; }
    QWidget *MainFrame() const { return m_pMainFrame; }

    // The recent-file entry: opens the session file through the document.
    CTsxDoc *OpenDocumentFile(const QString &path);

    // What a hand-over of another copy does here: come forward; open the path unless it is
    // empty or "AutoConnect".
    void OnRaiseRequested();
    void OnOpenRequested(const QString &path);

    // File > Open (command 57601): a session file chosen in the file dialog, which starts in
    // the database folder's "Tessaro II" when that exists. Tests put a chooser of their own in.
    static constexpr int kFileOpenCommand = 57601;
    using FileChooser = std::function<QString(QWidget *parent, const QString &folder, const QStringList &filters)>;
    void SetFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }
    void OnFileOpen();
    // File > Open's own dialog: the chosen file, empty when the user cancelled.
    static QString RunOpenFileDialog(QWidget *parent, const QString &folder, const QStringList &filters);
    // The folder File > Open starts in; empty when it does not exist.
    static QString FileOpenFolder();

    // Help > About (command 57664): the About box of the edition, on the main frame.
    static constexpr int kAboutCommand = 57664;
    void OnAppAbout();

    // The printer every print and preview starts from, as File > Print setup (command 57606)
    // left it; made at first use.
    QPrinter &Printer();
    void OnFilePrintSetup();

    // F1 (command 57670): the help of what the main frame shows, at most once a second.
    static constexpr int kHelpCommand = 57670;
    static constexpr std::uint32_t kHelpDebounceMs = 1000;
    void OnHelpCommand();
    // The frame's current help context (0: the contents); none yet: the contents.
    void SetHelpContextSource(std::function<int()> source) { m_helpContext = std::move(source); }
    void SetHelpClock(ITickClock *clock) { m_helpClock = clock; }

    // "AutoConnect" (any case) names no session file.
    static bool IsSessionFileArgument(const QString &argument);

private:
    void BringMainFrameForward(bool maximizeWhenMinimized);
    void DeliverHandOver(const QString &path);

    CSingleInstance m_instance;
    std::unique_ptr<QPrinter> m_printer;
    bool m_searching = false;
    QString m_programFolder;
    QStringList m_recentFiles;
    std::function<void()> m_recentFilesChanged;
    void SaveRecentFileList() const;
    CTsxDoc *m_pDoc = nullptr;
    QPointer<QWidget> m_pMainFrame;
    std::deque<QString> m_pendingOpens;
    FileChooser m_chooseFile;
    std::function<int()> m_helpContext;
    CRealTickClock m_realClock;
    ITickClock *m_helpClock = nullptr;
    std::uint32_t m_lastHelpTime = 0;
    bool m_helpShown = false;
};

// Compares the shared InstalledVersion and InstallDate with "Quadrel.ini" of the program
// folder (called while the shared profile is in force); on a difference requests the
// registry reset and runs the session-file loader. Without the file there is nothing to
// compare with, and nothing is requested. True when the reset was requested.
bool CheckInstalledVersion(const QString &programFolder);

// The application's printer, or the caller's own where the program's application object is not
// running (tests of single views).
QPrinter &SharedPrinter(QPrinter &fallback);

// Runs a print job; one that goes to a PDF file writes a new file beside the chosen one, which
// takes its place only when print reports the job whole. A failed job leaves an old file of
// that name as it was. False when the job failed or its file could not take its place.
bool PrintReplacingFile(QPrinter &printer, const std::function<bool()> &print);

// The print preview of a printer, owned by parent, at a size a user reads: most of the
// program's window (never less than 800 x 600 where the screen has room), the page fitted to
// it, also when there is no page to show. paint draws the pages. Run shows it modal.
std::unique_ptr<QPrintPreviewDialog> MakePrintPreview(QPrinter &printer, QWidget *parent,
                                                      std::function<void(QPrinter *)> paint);
void RunPrintPreview(QPrinter &printer, QWidget *parent, std::function<void(QPrinter *)> paint);
