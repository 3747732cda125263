/*
 * Exports recorded sessions into one new database file and hands that file to the suite report
 * program. OnFileQuadrelReport takes the single or the multiple route; both have
 * CreateQuadrelDatabase open m_writer, run the save dialog on it and leave the end to Finish,
 * which closes and shows the database or discards it. They share m_writer, so it must be open
 * before RunSaveQuadrel. Settings that the report program is to see are written inside a
 * SharedProfileScope.
 */
#include "report/ui/QuadrelReport.h"

#include "app/TsxDoc.h"
#include "data/ChannelInfo.h"
#include "data/DataDecode.h"
#include "data/InstConfig.h"
#include "data/RecSession.h"
#include "report/ui/ExportProgressDlg.h"
#include "report/ui/ReportPrefPropSheet.h"
#include "report/ui/ReportTemplates.h"
#include "report/ui/SelectDataToSave.h"
#include "report/ui/SuiteExport.h"
#include "util/AppProfile.h"
#include "util/FilePaths.h"
#include "util/MessageBox.h"
#include "util/ResString.h"
#include "util/SiblingPrograms.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <utility>
#include <vector>

namespace {

const QString kSettings = QStringLiteral("Settings");
const QString kInstrument = QStringLiteral("Instrument");
const QString kInstTsr = QStringLiteral("InstTsr");

// -1 stands for no session, no data or no channel, so a test for a least number of points covers
// those cases too.
int FirstChannelPoints(const CRecSession *session)
{
    if (!session || !session->GetSessionData() || session->GetSessionData()->Channels.empty())
        return -1;
    return session->GetSessionData()->Channels.front().Series.GetNumDatapoints();
}

// The returned text is built before the scope object is destroyed, so the read takes place within
// the shared scope.
QString Shared(const QString &section, const QString &entry)
{
    SharedProfileScope shared;
    return TsrProfile().GetProfileString(section, entry);
}

} // namespace

CQuadrelReport::CQuadrelReport(CTsxDoc &document) : m_document(document)
{
    m_defaultDocxTemplate = document.DefaultDocxTemplate();
}

CQuadrelReport::~CQuadrelReport() = default;

std::unique_ptr<CQuadrelReport> MakeQuadrelReportCommands(CTsxDoc &document)
{
    return std::make_unique<CQuadrelReport>(document);
}

QWidget *CQuadrelReport::Frame() const { return m_document.GetMainFrame(); }

QString CQuadrelReport::DefaultTemplate() const
{
    const QString stored = TemplateFileNamePart(Shared(kInstTsr, QStringLiteral("DefaultTemplate")));
    return stored.isEmpty() ? TemplateFileNamePart(m_document.DefaultTemplate()) : stored;
}

int CQuadrelReport::RunSelectDialog(CSelectDataToSave &dialog) { return dialog.DoModal(); }
int CQuadrelReport::RunTemplateSheet(CReportPrefPropSheet &sheet) { return sheet.DoModal(); }

// A new CSuiteExport works on the same m_writer at each run, so the sessions of a multiple run
// land in one database. Declared before the dialog that points to it, it outlives it.
int CQuadrelReport::RunSaveQuadrel(ExportJobType *job)
{
    CSuiteExport steps(m_writer);
    CSaveQuadrel dialog(job, &steps, Frame());
    return dialog.DoModal();
}

void CQuadrelReport::OnFileQuadrelReport()
{
    // Asked at every use, so a setting changed while the program runs counts at once; without
    // a program there is nothing to hand the database to, so nothing is made.
    if (!SuiteReportProgramInstalled()) {
        AppMessageBox(SuiteReportProgramProblem(), MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    // Both callbacks are optional: when they are unset, there is no version check and the single
    // route is taken.
    if (m_checkVersion)
        m_checkVersion();
    ExportJobType job;
    if (m_openSessionsActive && m_openSessionsActive())
        RunMulti(job);
    else
        RunSingle(job);
    // The routes return early in several places, so the profile is put back here for all of them.
    TsrProfile().UseOwn();
}

void CQuadrelReport::RunSingle(ExportJobType &job)
{
    CRecSession *session = m_document.FindSelectedSession();
    if (!session)
        return;
    // One point has no length in time; a period needs a first and a last one.
    if (FirstChannelPoints(session) < 2) {
        AppMessageBoxId(Str::k2493_DuracionSesionSer, MB_OK);
        return;
    }
    const CChannelInfo &series = session->GetSessionData()->Channels.front().Series;
    CTime first, last;
    double fraction = 0.0;
    series.GetDatapointTime(first, fraction, 0);
    // This call reuses fraction, so the test below is about the last point. CTime counts whole
    // seconds: a last point at 10:00:05.4 moves the end to 10:00:06, so the period still includes
    // it.
    series.GetDatapointTime(last, fraction, series.GetNumDatapoints() - 1);
    if (fraction > 1e-11)
        last = last + std::int64_t(1);

    job.session = session;
    job.document = &m_document;
    job.highVolume = 1;
    job.runPhase2 = 1;
    job.runPhase1 = 0;
    job.InitFromSession();
    // A choice of period is of no use when no template can take it.
    if (ListSuiteTemplates(ReportTemplateFolder()).isEmpty()) {
        AppMessageBox(NoSuiteTemplateText(ReportTemplateFolder()), MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    CSelectDataToSave dialog(CSelectDataToSave::kModeSuite, first, last, &job, Frame(), &m_document);
    if (m_editLimits)
        dialog.SetExceptionLimitsEditor(m_editLimits);
    if (RunSelectDialog(dialog) != IDOK)
        return;
    // The dialog set both phase flags; the suite export has no phase 1.
    job.runPhase1 = 0;
    const QString title = ExtractFileTitle(dialog.GetTemplate());
    if (!CreateQuadrelDatabase(session, title))
        return;
    ExportJobType::SetReportRange(session, &job);
    job.SizePointArray();
    Finish(RunSaveQuadrel(&job));
}

// The first checked session with at least three points leads: its name goes into the file name and
// its header into the database. With none, the command ends silently.
void CQuadrelReport::RunMulti(ExportJobType &job)
{
    CRecSession *lead = nullptr;
    for (const auto &[id, s] : m_document.Sessions()) {
        if (s->m_checked && FirstChannelPoints(s.get()) >= 3) {
            lead = s.get();
            break;
        }
    }
    if (!lead)
        return;
    job.session = lead;
    job.document = &m_document;
    job.highVolume = 1;
    job.runPhase2 = 1;
    job.runPhase1 = 0;
    job.InitFromSession();
    if (ListSuiteTemplates(ReportTemplateFolder()).isEmpty()) {
        AppMessageBox(NoSuiteTemplateText(ReportTemplateFolder()), MB_OK | MB_ICONEXCLAMATION);
        return;
    }

    // Read directly and not through DefaultTemplate(), whose fallback would hide that no template
    // has been chosen yet. Only in that case is the user asked.
    QString defaultTemplate = Shared(kInstTsr, QStringLiteral("DefaultTemplate"));
    if (defaultTemplate.isEmpty()) {
        CReportPrefPropSheet sheet(Frame(), DefaultTemplate());
        sheet.AddPage(&sheet.SuitePage());
        if (RunTemplateSheet(sheet) == IDOK) {
            // The choice is read back from the shared profile after OK. After a cancel it stays
            // empty and the file check below ends the run.
            SharedProfileScope shared;
            defaultTemplate = TsrProfile().GetProfileString(kInstTsr, QStringLiteral("DefaultTemplate"));
            TsrProfile().WriteProfileString(kSettings, QStringLiteral("TemplateGroup"), LoadResString(Str::k138_TessaroII));
            TsrProfile().WriteProfileString(kSettings, QStringLiteral("TemplateFile"), defaultTemplate);
        }
    }
    defaultTemplate = TemplateFileNamePart(defaultTemplate);
    const QString templatePath = ReportTemplateFolder() + PathSeparator + defaultTemplate;
    if (defaultTemplate.isEmpty() || !QFileInfo(templatePath).isFile()) {
        AppMessageBox(FormatResString(Str::k864_NoEncuentraArchivo, {templatePath}), MB_OK);
        return;
    }
    // Made once, before the loop, as the checked sessions all go into this one database.
    if (!CreateQuadrelDatabase(lead, ExtractFileTitle(defaultTemplate)))
        return;

    int result = IDCANCEL;
    for (const auto &[id, s] : m_document.Sessions()) {
        CRecSession *session = s.get();
        if (!session->m_checked)
            continue;
        const QString serial = session->GetConfig() ? session->GetConfig()->GetSerialNumberText() : QString();
        // Channels of different instruments may share a name, so the serial number is added for
        // the export: "Temp" becomes "Temp (1234)". The names belong to the open document and are
        // saved here to be put back.
        std::vector<QString> names;
        if (ConfigStat *data = session->GetSessionData()) {
            for (ChannelDataType &ch : data->Channels) {
                names.push_back(ch.Name);
                ch.Name += QStringLiteral(" (%1)").arg(serial);
            }
        }
        job.session = session;
        ExportJobType::SetReportRange(session, &job);
        job.SizePointArray();
        result = RunSaveQuadrel(&job);
        // Put back before the result is tested, so a cancelled run restores them too. The data is
        // fetched anew and both sizes limit the loop, should the channels have changed during the
        // dialog.
        if (ConfigStat *data = session->GetSessionData()) {
            for (size_t i = 0; i < names.size() && i < data->Channels.size(); ++i)
                data->Channels[i].Name = names[i];
        }
        // A cancel stops the whole run: nothing of it is handed over.
        if (result != IDOK)
            break;
    }
    Finish(result);
}

void CQuadrelReport::Finish(int result)
{
    if (result == IDOK) {
        // Close may settle on another name, so the path is read after it. The inner block ends the
        // shared scope before ShowQuadrelDatabase opens its own.
        if (CloseQuadrelDatabase()) {
            const QString path = m_writer.GetDatabasePath();
            if (!path.isEmpty()) {
                {
                    SharedProfileScope shared;
                    TsrProfile().WriteProfileInt(kInstrument, QStringLiteral("NumDatabases"), 0);
                    TsrProfile().WriteProfileInt(kInstrument, QStringLiteral("AutoOpen"), 1);
                }
                m_lastDatabase = path;
                ShowQuadrelDatabase(path);
            }
        }
    } else {
        // Cancelled: nothing of the report stays, open or on disk.
        m_writer.Discard();
    }
    TsrProfile().UseOwn();
}

// Empty when the folder neither exists nor can be made, which the caller must test.
QString CQuadrelReport::GetDatabaseDirectory()
{
    // The same folder File > Save As offers; an empty shared setting has its default.
    const QString folder = SharedDirectoryPath(SharedDirectory::Database) + LoadResString(Str::k138_TessaroII);
    if (FolderExists(folder) || QDir().mkpath(folder))
        return folder;
    return QString();
}

bool CQuadrelReport::CreateQuadrelDatabase(CRecSession *session, const QString &templateTitle)
{
    QString name = session->GetFileBaseName();
    MakeFileNameSafe(name);
    QString folder = GetDatabaseDirectory();
    if (folder.isEmpty()) {
        // Which folder could not be made is what the user needs to mend it.
        const QString wanted = SharedDirectoryPath(SharedDirectory::Database) + LoadResString(Str::k138_TessaroII);
        AppMessageBox(LoadResString(Str::k6012_NoPuedeCrear) + QStringLiteral("\n\n") + QDir::toNativeSeparators(wanted),
                      MB_ICONERROR);
        TsrProfile().UseOwn();
        return false;
    }
    if (folder.size() > 1 && !folder.endsWith(PathSeparator))
        folder += PathSeparator;
    // arg with several texts replaces the markers in one pass, so a %1 or %2 within a session name
    // is left as it is.
    const QString path = MakeUniqueFileName(QStringLiteral("%1%2.%3").arg(folder, name, LoadResString(Str::k6011_Qdb)));
    TsrProfile().UseOwn();
    // The header can be filled only once the database is open, so the order of the two tests
    // matters. If either fails, the new database is discarded and the caller just returns.
    if (m_writer.CreateDatabase(path, templateTitle) != 1 || !FillQuadrelHeader(session)) {
        m_writer.Discard();
        return false;
    }
    TsrProfile().WriteProfileInt(kInstrument, QStringLiteral("AutoOpen"), 1);
    return true;
}

bool CQuadrelReport::FillQuadrelHeader(CRecSession *session)
{
    if (!m_writer.IsOpen() || !m_writer.Header().IsOpen())
        return false;
    CSessionHeader &header = m_writer.Header();
    // The copy comes first because it would overwrite the fields set below. SessionInfo is a chain
    // of Key=value; entries, added to whatever the session brought along; CloseQuadrelDatabase
    // adds the last one.
    header.CopyFrom(session->Header());
    const QString serial = session->GetConfig() ? session->GetConfig()->GetSerialNumberText() : QString();
    header.InstrumentID = QStringLiteral("%1 %2").arg(session->GetModelName(), serial);
    header.InstrumentConfig.clear();
    header.SessionInfo += QStringLiteral("QuadrelVersion=") + Shared(kSettings, QStringLiteral("QuadrelVersion")) + u';';
    header.SessionInfo += QStringLiteral("Driver=") + GetAppCaption() + u';';
    header.SessionInfo += QStringLiteral("DriverVersion=") + LoadResString(Str::k308_1050009) + u';';
    header.SessionInfo += QStringLiteral("DriverDownloadVersion=") + session->GetFileVersion() + u';';
    return true;
}

bool CQuadrelReport::CloseQuadrelDatabase()
{
    if (!m_writer.IsOpen() || !m_writer.Header().IsOpen())
        return false;
    const QString defaultTemplate = DefaultTemplate();
    if (!m_writer.GetDatabasePath().isEmpty()) {
        TsrProfile().WriteProfileString(kSettings, QStringLiteral("TemplateGroup"), LoadResString(Str::k138_TessaroII));
        TsrProfile().WriteProfileString(kSettings, QStringLiteral("TemplateFile"), defaultTemplate);
    }
    // The title given at creation wins over the default template: with "Weekly" the entry is the
    // group name, a backslash and Weekly. It must go in before Close.
    const QString title = m_writer.GetTemplateTitle().isEmpty() ? defaultTemplate : m_writer.GetTemplateTitle();
    m_writer.Header().SessionInfo +=
        QStringLiteral("DefaultTemplate=%1\\%2;").arg(LoadResString(Str::k138_TessaroII), title);
    if (!m_writer.Close())
        return false;
    // The name it got, should the chosen one have been taken meanwhile.
    m_suiteDatabaseName = m_writer.GetDatabasePath();
    return true;
}

// m_suiteDatabaseName was set by CloseQuadrelDatabase. It serves this one hand-over and is cleared
// on both routes, even if the start failed.
void CQuadrelReport::ShowQuadrelDatabase(const QString &path)
{
    if (FindQuadrelWindow() != 0) {
        // A running suite program takes the new database from the profile.
        SharedProfileScope shared;
        TsrProfile().WriteProfileString(kInstrument, QStringLiteral("DatabaseName"), m_suiteDatabaseName);
    } else {
        LaunchQuadrel(path);
    }
    m_suiteDatabaseName.clear();
}

bool CQuadrelReport::LaunchQuadrel(const QString &path)
{
    if (path.isEmpty())
        return false;
    // Only the working directory comes from this setting; if that folder is missing, the program's
    // own folder serves.
    QString folder = Shared(kSettings, QStringLiteral("AppDirectory"));
    folder.replace(u'\\', u'/');
    StripFileName(folder);
    const QString program = SuiteReportProgram();
    if (!SuiteReportProgramInstalled()) {
        // Gone while the report was written: the database is whole, the user learns where it is.
        AppMessageBox(SuiteReportProgramProblem() + QStringLiteral("\n\n") + QDir::toNativeSeparators(path),
                      MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    // Started by its full path, never looked up on the search path.
    const bool started =
        QProcess::startDetached(program, {path}, FolderExists(folder) ? folder : QFileInfo(program).path());
    if (!started) {
        AppMessageBox(FormatResString(Str::k6013_NoPuedeEjecutar, {LoadResString(Str::k133_Quadrel)}) +
                          QStringLiteral("\n\n") + QDir::toNativeSeparators(program),
                      MB_OK);
    }
    return started;
}

void CQuadrelReport::OnToolsSelectTemplate()
{
    CReportPrefPropSheet sheet(Frame(), DefaultTemplate());
    sheet.AddPage(&sheet.WordPage());
    sheet.AddPage(&sheet.SuitePage());
    if (RunTemplateSheet(sheet) != IDOK)
        return;
    // The scope lasts to the end of the method, so the reads and writes below all go to the shared
    // profile. A cancelled sheet never gets here.
    SharedProfileScope shared;
    const QString suite = TemplateFileNamePart(TsrProfile().GetProfileString(kInstTsr, QStringLiteral("DefaultTemplate")));
    TsrProfile().WriteProfileString(kSettings, QStringLiteral("TemplateGroup"), LoadResString(Str::k138_TessaroII));
    TsrProfile().WriteProfileString(kSettings, QStringLiteral("TemplateFile"), suite);
    // Read back so that this object's copy, first taken from the document, matches the new choice.
    m_defaultDocxTemplate = TsrProfile().GetProfileString(kInstTsr, QStringLiteral("DefaultDocxTemplate"));
}
