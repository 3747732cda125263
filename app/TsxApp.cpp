#include "app/TsxApp.h"
#include "util/FileNameBytes.h"

#include "app/AboutDlg.h"
#include "app/MainFrame.h"
#include "app/TsxDoc.h"
#include "util/AppProfile.h"
#include "util/FilePaths.h"
#include "util/NumberLocale.h"
#include "util/Process.h"
#include "util/ResString.h"
#include "util/SiblingPrograms.h"
#include "util/SuiteSetupFiles.h"
#include "util/SharedDirectories.h"
#include "util/ui/FileDialogs.h"
#include "util/ui/HelpLayer.h"
#include "util/ui/ThemeIcons.h"
#include "util/ui/QtTranslation.h"

#include <QFile>
#include <QLoggingCategory>
#include <QPageSetupDialog>
#include <QPrintPreviewWidget>
#include <QScreen>
#include <QTemporaryFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QProcess>
#include <QWidget>

#include <clocale>

Q_LOGGING_CATEGORY(lcApp, "tsr.app")

namespace {
const QString kSettings = QStringLiteral("Settings");

// The suite program is started, not waited for; false when there is no program to start.
bool LaunchSuiteProgram(const QString &path, const QString &folder)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable() && QProcess::startDetached(info.absoluteFilePath(), {}, folder);
}
} // namespace

CTsxApp::CTsxApp(int &argc, char **argv) : QApplication(argc, argv)
{
    setOrganizationName(LoadResString(Str::k131_Morvane));
    setDesktopFileName(QStringLiteral("Morvane.Quadrel.Tsr.NoVersion"));
    UseProgramIconTheme();
    connect(&m_instance, &CSingleInstance::raiseRequested, this, &CTsxApp::OnRaiseRequested);
    connect(&m_instance, &CSingleInstance::openRequested, this, &CTsxApp::OnOpenRequested);
}

CTsxApp::~CTsxApp() { m_instance.Close(); }

int CTsxApp::ExitInstance()
{
    m_instance.Close();
    return 0;
}

CTsxApp *CTsxApp::Instance() { return qobject_cast<CTsxApp *>(QCoreApplication::instance()); }

void CTsxApp::UseSharedProfile() { TsrProfile().UseShared(); }
void CTsxApp::UseOwnProfile() { TsrProfile().UseOwn(); }
int CTsxApp::DistType() const { return TsrProfile().DistType(); }
void CTsxApp::RunAndWait(const QString &programFileName) { ::RunAndWait(programFileName); }

void CTsxApp::InitProfileAndLocale()
{
    std::setlocale(LC_ALL, "");
    // printf-style texts are made by our own number code; keep the C library's numeric
    // conversions predictable for parsers.
    std::setlocale(LC_NUMERIC, "C");
    NumberLocale::InitFromEnvironment();
    // The program speaks Spanish: Qt's own buttons and boxes too.
    InstallQtTranslation();
    TsrProfile().ReadDistType();
    setApplicationName(TsrProfile().ProfileName(CAppProfile::Which::Own));
}

QString CTsxApp::ProgramFolder() const
{
    QString folder = m_programFolder.isEmpty() ? applicationDirPath() : m_programFolder;
    AddTrailingBackslash(folder);
    return folder;
}

// ---------------------------------------------------------------------------------------------
// The suite's registry defaults.

void CTsxApp::ApplyRegistryDefaults()
{
    UseSharedProfile();
    if (TsrProfile().GetProfileString(kSettings, QStringLiteral("ResetRegistry")) == QLatin1String("No")) {
        UseOwnProfile();
        return;
    }
    TsrProfile().WriteProfileString(kSettings, QStringLiteral("RegisterAndExit"), QStringLiteral("Yes"));
    UseOwnProfile();
    const QString folder = ProgramFolder();
    if (LaunchSuiteProgram(folder + QStringLiteral("Quadrel.exe"), folder))
        return;
    QFile file(folder + kRegDataFileName);
    if (!file.open(QIODevice::ReadOnly))
        return;
    ImportRegFile(file, folder);
    // The import stands in for the suite program's registration, which leaves the installed
    // version behind; without it the version check would ask for the reset at every start.
    const SuiteVersionInfo ini = ReadQuadrelIni(folder + kQuadrelIniFileName);
    if (ini.Found) {
        SharedProfileScope shared;
        TsrProfile().WriteProfileString(kSettings, QStringLiteral("InstalledVersion"), ini.VersionText());
        TsrProfile().WriteProfileString(kSettings, QStringLiteral("InstallDate"), ini.InstallDate);
    }
}

void CTsxApp::ImportRegFile(QIODevice &file, const QString &folder)
{
    const RegDataImportResult result = ImportRegData(file, folder);
    for (const QString &skipped : result.Skipped)
        qWarning("%s: %s left out", qPrintable(kRegDataFileName), qPrintable(skipped));
    file.close();
    UseOwnProfile();
}

bool CheckInstalledVersion(const QString &programFolder)
{
    const SuiteVersionInfo ini = ReadQuadrelIni(programFolder + kQuadrelIniFileName);
    if (!ini.Found)
        return false;
    const QString installed = TsrProfile().GetProfileString(kSettings, QStringLiteral("InstalledVersion"));
    const QString date = TsrProfile().GetProfileString(kSettings, QStringLiteral("InstallDate"));
    if (installed == ini.VersionText() && date == ini.InstallDate)
        return false;
    TsrProfile().WriteProfileString(kSettings, QStringLiteral("ResetRegistry"), QStringLiteral("Yes"));
    TsrProfile().WriteProfileString(kSettings, QStringLiteral("RegisterAndExit"), QStringLiteral("Yes"));
    RunSnxLoaderAndWait(programFolder);
    return true;
}

void CTsxApp::LoadStdProfileSettings(int count)
{
    m_recentFiles.clear();
    for (int i = 1; i <= count; ++i) {
        const QString file = TsrProfile().GetProfileString(QStringLiteral("Recent File List"), QStringLiteral("File%1").arg(i));
        if (!file.isEmpty())
            m_recentFiles << file;
    }
}

// ---------------------------------------------------------------------------------------------
// Hand-over.

bool CTsxApp::IsSessionFileArgument(const QString &argument)
{
    return !argument.isEmpty() && argument.compare(QLatin1String("AutoConnect"), Qt::CaseInsensitive) != 0;
}

void CTsxApp::SetDocument(CTsxDoc *doc)
{
    m_pDoc = doc;
    while (m_pDoc && !m_pendingOpens.empty()) {
        const QString path = m_pendingOpens.front();
        m_pendingOpens.pop_front();
        DeliverHandOver(path);
    }
}

void CTsxApp::DeliverHandOver(const QString &path)
{
    // The main frame takes hand-overs as the window that was asked: it comes forward and its
    // document opens the file.
    if (auto *frame = qobject_cast<CMainFrame *>(m_pMainFrame.data()); frame && &frame->Document() == m_pDoc)
        frame->OnOpenHandedOverFile(path);
    else
        m_pDoc->OpenSessionFile(path);
}

CTsxDoc *CTsxApp::OpenDocumentFile(const QString &path)
{
    if (!m_pDoc)
        return nullptr;
    m_pDoc->OpenSessionFile(path);
    return m_pDoc;
}

void CTsxApp::BringMainFrameForward(bool maximizeWhenMinimized)
{
    QWidget *frame = m_pMainFrame;
    if (!frame)
        return;
    if (frame->isMinimized()) {
        if (maximizeWhenMinimized)
            frame->showMaximized();
        else
            frame->setWindowState(frame->windowState() & ~Qt::WindowMinimized);
    }
    frame->raise();
    frame->activateWindow();
    // An open dialog of this copy is what the user was last working in.
    if (QWidget *popup = activeModalWidget(); popup && popup != frame) {
        popup->raise();
        popup->activateWindow();
    }
}

void CTsxApp::OnRaiseRequested()
{
    qCDebug(lcApp, "another copy asks this one to come forward");
    BringMainFrameForward(false);
}

void CTsxApp::OnOpenRequested(const QString &path)
{
    qCDebug(lcApp, "another copy hands over \"%s\"", qPrintable(path));
    BringMainFrameForward(true);
    // Another copy may pass on an argument that names no file (its siblings start it with
    // "AutoConnect"): that copy only wanted this one in front.
    if (!IsSessionFileArgument(path))
        return;
    if (m_pDoc)
        DeliverHandOver(path);
    else
        m_pendingOpens.push_back(path);
}

// ---------------------------------------------------------------------------------------------
// Commands.

QString CTsxApp::FileOpenFolder()
{
    const QString folder = ProgramSubfolder(SharedDirectory::Database);
    return FolderExists(folder) ? folder : QString();
}

void CTsxApp::OnFileOpen()
{
    const QStringList filters = DialogNameFilters(LoadResString(Str::k621_ArchivosQuadrelSnx));
    const QString folder = FileOpenFolder();
    QString path;
    if (m_chooseFile) {
        path = m_chooseFile(m_pMainFrame, folder, filters);
    } else {
        path = RunOpenFileDialog(m_pMainFrame, folder, filters);
    }
    // The dialog gives names whose bytes are no UTF-8 with replacement characters.
    path = FileNameOnDisk(path);
    if (!path.isEmpty() && m_pDoc)
        m_pDoc->OpenSessionFile(path);
}

QString CTsxApp::RunOpenFileDialog(QWidget *parent, const QString &folder, const QStringList &filters)
{
    QFileDialog dialog(parent, QString(), folder);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(filters);
    dialog.setDefaultSuffix(LoadResString(Str::k622_Snx));
    if (!RunFileDialog(dialog, kHelpOpenSessionFile) || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().first();
}

void CTsxApp::OnAppAbout()
{
    CAboutDlg dlg(DistType(), m_pMainFrame);
    dlg.exec();
}

QPrinter &CTsxApp::Printer()
{
    if (!m_printer)
        m_printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    return *m_printer;
}

void CTsxApp::OnFilePrintSetup()
{
    QPageSetupDialog dialog(&Printer(), m_pMainFrame);
    dialog.exec();
}

void CTsxApp::OnHelpCommand()
{
    const std::uint32_t now = (m_helpClock ? *m_helpClock : static_cast<ITickClock &>(m_realClock)).GetTickCount();
    if (m_helpShown && now - m_lastHelpTime < kHelpDebounceMs)
        return;
    // Dialogs answer F1 with their own context; only the main frame's is opened here.
    if (!m_pMainFrame || activeWindow() != m_pMainFrame)
        return;
    // The shown view's topic, which the tree sets on every switch.
    const auto *frame = qobject_cast<const CMainFrame *>(m_pMainFrame.data());
    const int context = m_helpContext ? m_helpContext() : (frame ? frame->HelpContext() : 0);
    if (context != 0)
        OpenHelpContext(context);
    else
        OpenHelpContents();
    m_lastHelpTime = now;
    m_helpShown = true;
}

QPrinter &SharedPrinter(QPrinter &fallback)
{
    CTsxApp *app = CTsxApp::Instance();
    return app ? app->Printer() : fallback;
}

bool PrintReplacingFile(QPrinter &printer, const std::function<bool()> &print)
{
    const QString target = printer.outputFileName();
    if (printer.outputFormat() != QPrinter::PdfFormat || target.isEmpty())
        return print();
    if (RefuseReplacement(target))
        return false;
    CFileReplacement out(target);
    if (!out.Pending())
        return false;
    // The printer opens its file by name: it prints into a file in the program's own folder,
    // where nobody else can put a link, and the pages are copied into the new file beside the
    // target, which takes its place when whole. A name that does not end in ".pdf" leaves the
    // format as it is.
    QTemporaryFile pages;
    if (!MakePrivateTempFile(pages, QStringLiteral(".pdf")))
        return false;
    printer.setOutputFileName(pages.fileName());
    const bool printed = print();
    printer.setOutputFileName(target);
    if (!printed)
        return false;
    QFile in(pages.fileName());
    QIODevice *device = out.Device();
    if (!device || !in.open(QIODevice::ReadOnly))
        return false;
    while (!in.atEnd()) {
        const QByteArray block = in.read(1 << 16);
        if (block.isEmpty() || device->write(block) != block.size())
            return false;
    }
    return out.Commit();
}

std::unique_ptr<QPrintPreviewDialog> MakePrintPreview(QPrinter &printer, QWidget *parent,
                                                      std::function<void(QPrinter *)> paint)
{
    auto preview = std::make_unique<QPrintPreviewDialog>(&printer, parent);
    SetHelpContext(preview.get(), kHelpPrintPreview);
    QObject::connect(preview.get(), &QPrintPreviewDialog::paintRequested, preview.get(),
                     [paint = std::move(paint)](QPrinter *p) {
                         // Printed from the preview to a PDF file, the pages replace an old file
                         // only when whole (the preview's own pages write no file, so nothing
                         // takes the old one's place then).
                         PrintReplacingFile(*p, [&] {
                             paint(p);
                             return true;
                         });
                     });
    // Left to itself the dialog takes the size of its few controls, and the page shrinks to fit.
    QSize size(800, 600);
    if (QWidget *window = parent ? parent->window() : nullptr)
        size = size.expandedTo(window->size() * 9 / 10);
    if (QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableSize());
    preview->resize(size);
    if (auto *pages = preview->findChild<QPrintPreviewWidget *>())
        pages->fitInView();
    return preview;
}

void RunPrintPreview(QPrinter &printer, QWidget *parent, std::function<void(QPrinter *)> paint)
{
    MakePrintPreview(printer, parent, std::move(paint))->exec();
}
