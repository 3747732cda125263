/*
 * Runs the session parameters sheet and carries the two export commands from the user's choices to
 * the written file. Both exports branch on the view shown: the open-sessions view takes every
 * checked session with its stored settings, otherwise the selected session goes through the
 * selection dialog first. The output name is settled in one shared save loop before a progress
 * dialog does the work. The Word path hands its sessions over together, while the spreadsheet path
 * fills one workbook session by session and saves it at the end. Each export first resets the last
 * output and result, so an early return leaves IDCANCEL and an empty list.
 */
#include "report/ui/SessionReportCommands.h"

#include "app/FileExists.h"
#include "app/TsxDoc.h"
#include "report/DefaultWordTemplate.h"
#include "data/ChannelInfo.h"
#include "data/DataDecode.h"
#include "report/ui/ExportJob.h"
#include "report/ui/ExportProgressDlg.h"
#include "report/ui/OptionsAndParamsPropSheet.h"
#include "report/ui/ReportTemplates.h"
#include "report/ui/SaveDocx.h"
#include "report/ui/SelectDataToSave.h"
#include "report/ui/SpreadsheetExport.h"
#include "res/StringIds.h"
#include "util/AppProfile.h"
#include "util/FilePaths.h"
#include "util/MessageBox.h"
#include "util/ResString.h"
#include "util/SharedDirectories.h"
#include "util/SiblingPrograms.h"
#include "util/ui/FileDialogs.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QScopeGuard>

namespace {

QString Res(unsigned id) { return LoadResString(id); }

// "Name (*.ext)" from a string-table filter "Name (*.ext)|*.ext||".
QString DialogFilter(const QString &tableFilter) { return tableFilter.section(u'|', 0, 0); }

// The first and last time of a session for the selection dialog: the last point one second
// later when it has a fraction.
void SessionTimes(CRecSession *session, CTime &first, CTime &last)
{
    // The length is taken from the first channel. With no session data, no channels or an empty
    // series, both lookups below ask for point 0.
    const ConfigStat *stat = session->GetSessionData();
    const CChannelInfo *series = stat && !stat->Channels.empty() ? &stat->Channels.front().Series : nullptr;
    double fraction = 0.0;
    session->FindDatapointTimeAndFraction(first, fraction, 0);
    // Points are numbered from 0, so 3600 points give index 3599; max() keeps an empty series from
    // asking for index -1.
    const int lastPoint = series ? std::max(0, series->GetNumDatapoints() - 1) : 0;
    session->FindDatapointTimeAndFraction(last, fraction, lastPoint);
    // Both lookups write the same variable, so this tests the last point's fraction. A last point
    // at 10:00:05 with fraction 0.5 gives 10:00:06, so a range in whole seconds still covers it;
    // the tiny threshold lets rounding noise pass as a whole second.
    if (fraction > 1e-11)
        last = last + 1;
}

// An existing file that the program may replace: Linux knows no exclusive opening, so a file
// the user may write counts as free. Only asked, never opened: the file is not touched.
bool CanWrite(const QString &path) { return QFileInfo(path).isWritable(); }

// The folder takes a new file: the file the report is written to before it replaces the old
// one is made beside it and removed again; the old file is never touched.
bool ProbeCreate(const QString &path) { return CFileReplacement(path).Pending(); }

} // namespace

// ---------------------------------------------------------------------------------------------
// Session parameters sheet.

bool CSessionReportCommands::RunSessionSheet(CTsxDoc &doc, SessionSheetData &data)
{
    // The sheet is filled from data before it runs, and data is written back only after IDOK, so
    // cancelling leaves the caller's values as they were.
    COptionsAndParamsPropSheet sheet(doc.GetMainFrame());
    if (data.exceptionPageOnly) {
        sheet.AddExceptionLevelsPage(data.units);
    } else {
        sheet.AddSessionPage();
        sheet.m_sessionPage.m_strInstrumentName = data.instrumentName;
        sheet.m_sessionPage.m_strLocation = data.location;
        sheet.m_sessionPage.m_strSessionName = data.sessionName;
        if (data.withExceptionPage)
            sheet.AddExceptionLevelsPage(data.units);
        sheet.AddAddressAndReportPages(&doc);
        sheet.m_reportPage.LoadFromSession(data.session);
    }
    // Header and limits are set whichever pages were added, because both are copied back after OK.
    // Without this, a sheet with no exception page would return its own defaults in place of the
    // caller's limits.
    sheet.m_header.CopyFrom(data.header);
    sheet.m_exceptionPage.m_limits = data.limits;
    if (ExecSheet(sheet) != IDOK)
        return false;
    data.instrumentName = sheet.m_sessionPage.m_strInstrumentName;
    data.location = sheet.m_sessionPage.m_strLocation;
    data.sessionName = sheet.m_sessionPage.m_strSessionName;
    data.limits = sheet.m_exceptionPage.m_limits;
    data.header.CopyFrom(sheet.m_header);
    return true;
}

int CSessionReportCommands::ExecSheet(COptionsAndParamsPropSheet &sheet) { return sheet.DoModal(); }

// ---------------------------------------------------------------------------------------------
// Dialogs.

CRecSession *CSessionReportCommands::SelectedSession(CTsxDoc &doc) { return doc.FindSelectedSession(); }

int CSessionReportCommands::ExecSelection(CSelectDataToSave &dialog) { return dialog.DoModal(); }

QString CSessionReportCommands::RunSaveDialog(const QString &filter, const QString &suffix, const QString &defaultPath)
{
    QFileDialog dialog(nullptr, QString(), QFileInfo(defaultPath).absolutePath());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // ChooseOutputFile asks about an existing file itself, with the extra answer of picking
    // another name, so the dialog's own question would be a second one.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    dialog.setNameFilter(filter);
    // A name typed without an extension gets the suffix here, so "Report" comes back as
    // "Report.docx" and the caller's existence test sees the final name.
    dialog.setDefaultSuffix(suffix);
    dialog.selectFile(QFileInfo(defaultPath).fileName());
    if (!RunFileDialog(dialog, kHelpSaveReportFile) || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().front();
}

int CSessionReportCommands::AskFileExists(const QString &path)
{
    CFileExists dialog;
    dialog.m_strFileName = path;
    return dialog.DoModal();
}

int CSessionReportCommands::ExecDocxProgress(CSaveDocx &dialog) { return dialog.DoModal(); }

int CSessionReportCommands::ExecSpreadsheetProgress(CSaveSpreadsheet &dialog) { return dialog.DoModal(); }

// ShellOpenDocument follows the ShellExecute convention: a result above 32 means the document was
// opened.
void CSessionReportCommands::OpenPath(const QString &path)
{
    // No program here shows that kind of file: the user is told so, with the file's place.
    if (ShellOpenDocument(path, QString(), true) <= 32)
        AppMessageBox(FormatResString(Str::k3592_NoHayNingun, {QDir::toNativeSeparators(path)}), MB_OK | MB_ICONINFORMATION);
}

// Goes through all the document's sessions, not just the exported ones, so no session keeps a path
// to a picture that has been deleted.
void CSessionReportCommands::RemoveReportGraphs(CTsxDoc &doc)
{
    for (const auto &[id, session] : doc.Sessions()) {
        const QString path = session->GetReportGraphPath();
        if (path.isEmpty())
            continue;
        // Only a file that IsReportGraphFile recognises is deleted. Any other path is merely
        // forgotten and its file stays on disk.
        if (IsReportGraphFile(path))
            QFile::remove(path);
        session->SetReportGraphPath(QString());
    }
}

// Does nothing without a renderer or a session, so callers may pass the selected session before
// testing it for null.
void CSessionReportCommands::RenderCharts(CRecSession *session)
{
    if (m_renderCharts && session)
        m_renderCharts(session);
}

// Creates the folder when it is missing. If that fails the result is empty, and a caller's name
// such as "Session1" then stands alone as a relative path, which makes the save dialog start in
// the current directory.
QString CSessionReportCommands::DatabaseDirectory()
{
    QString folder = ProgramSubfolder(SharedDirectory::Database);
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
        return QString();
    return folder + u'/';
}

QString CSessionReportCommands::DefaultDocxTemplatePath()
{
    const QString folder = ReportTemplateFolder();
    // As the single-session dialog: the program's own template where the folder has none.
    InstallDefaultWordTemplate(folder);
    // The path is built even when the folder offers no template, so it can name a file that does
    // not exist; OnFileWordReport tests for the file before using it.
    const QString name = DefaultWordTemplateName(folder);
    return folder + u'/' + (name.isEmpty() ? QString::fromUtf8(kDefaultWordTemplateName) : name);
}

// Takes the first name that is not empty: display name, the name in the session data, then the
// session name. A null session gives an empty string.
QString CSessionReportCommands::GetExportBaseName(CRecSession *session)
{
    if (!session)
        return QString();
    QString name = session->GetDisplayName();
    if (name.isEmpty() && session->GetSessionData())
        name = session->GetSessionData()->Name;
    if (name.isEmpty())
        name = session->GetSessionName();
    return name;
}

// Each refusal returns to the save dialog with the same starting path, not with the refused name.
// The loop ends in three ways: empty on cancel, a name not yet in use, or an existing file the
// user agreed to overwrite, the one case that sets existed.
QString CSessionReportCommands::ChooseOutputFile(const QString &filter, const QString &suffix, const QString &start,
                                                 unsigned notWritableIcon, const CTsxDoc *doc, bool &existed)
{
    existed = false;
    for (;;) {
        const QString chosen = RunSaveDialog(filter, suffix, start);
        if (chosen.isEmpty())
            return QString();
        // Tested ahead of the existence checks, so the user is never offered to overwrite a
        // session file that is open in the document. A null doc skips the test.
        if (doc && doc->IsSessionFileInUse(chosen)) {
            AppMessageBox(Res(Str::k367_EsteNombreArchivo), MB_OK);
            continue;
        }
        if (!QFileInfo::exists(chosen))
            return chosen;
        // Read-only, or another user's: the message says which, and another name is asked for.
        if (RefuseReplacement(chosen))
            continue;
        if (!CanWrite(chosen)) {
            AppMessageBox(FormatResString(Str::k602_NoPuedeAbrir, {chosen}), MB_OK | notWritableIcon | MB_TOPMOST);
            continue;
        }
        const int answer = AskFileExists(chosen);
        if (answer == CFileExists::IDC_OTHER_FILE)
            continue;
        // Any answer other than the two buttons, such as closing the dialog, counts as giving up
        // the whole choice.
        if (answer != CFileExists::IDC_OVERWRITE)
            return QString();
        existed = true;
        return chosen;
    }
}

// ---------------------------------------------------------------------------------------------
// Word report.

QString CSessionReportCommands::PromptDocxFileName(CTsxDoc &doc, CRecSession *session)
{
    // Folder and last extension are dropped, so a session file "Room.1.abc" proposes "Room.1". The
    // session may be null, as when none is selected while checked ones are exported.
    QString name = session ? QFileInfo(session->GetSessionName()).completeBaseName() : QStringLiteral("DefaultName");
    if (name.isEmpty())
        name = QStringLiteral("DefaultName");
    bool existed = false;
    const QString chosen = ChooseOutputFile(DialogFilter(Res(Str::k382_ArchivosDOCXDocx)), QStringLiteral("docx"),
                                            DatabaseDirectory() + name, MB_ICONEXCLAMATION, &doc, existed);
    // The probe finds a folder that takes no new file before the progress dialog starts. The
    // caller gets the same empty result as for a cancelled choice and stops.
    return !chosen.isEmpty() && ProbeCreate(chosen) ? chosen : QString();
}

void CSessionReportCommands::OnFileWordReport(CTsxDoc &doc)
{
    // The pictures drawn for this report are its own: they go when it ends, however it ends.
    const auto graphs = qScopeGuard([&doc] { RemoveReportGraphs(doc); });
    m_lastOutput.clear();
    m_lastResult = IDCANCEL;
    CSaveDocx progress(doc.GetMainFrame());
    QString output;
    if (!OpenSessionsShown()) {
        CRecSession *session = SelectedSession(doc);
        RenderCharts(session);
        if (!session)
            return;
        CTime first, last;
        SessionTimes(session, first, last);
        // On this path the job serves only the selection dialog. The progress dialog receives the
        // session and the template path, so the chosen period and options reach the report through
        // the session they were stored in.
        ExportJobType job;
        job.document = &doc;
        job.session = session;
        job.InitFromSession();
        CSelectDataToSave select(CSelectDataToSave::kModeWord, first, last, &job, doc.GetMainFrame(), &doc);
        select.SetExceptionLimitsEditor([&doc](CRecSession *s) { doc.EditExceptionLimits(s->GetSessionId()); });
        if (ExecSelection(select) != IDOK)
            return;
        const QString folder = select.GetTemplateFolder().isEmpty() ? ReportTemplateFolder() : select.GetTemplateFolder();
        const QString templatePath = folder + u'/' + TemplateFileNamePart(select.GetTemplate());
        // Tested before the output name is asked for, so the user does not choose a file for a
        // report that cannot be made.
        if (!QFileInfo(templatePath).isFile()) {
            AppMessageBox(FormatResString(Str::k864_NoEncuentraArchivo, {templatePath}), MB_OK);
            return;
        }
        output = PromptDocxFileName(doc, session);
        if (output.isEmpty())
            return;
        // Tested again because the save dialog can stay open for any length of time, and the
        // template may have been removed meanwhile.
        if (!QFileInfo(templatePath).isFile()) {
            AppMessageBox(FormatResString(Str::k864_NoEncuentraArchivo, {templatePath}), MB_OK);
            return;
        }
        progress.m_strTemplatePath = templatePath;
        progress.m_sessions.push_back(session);
    } else {
        if (AppMessageBox(Res(Str::k424_ExportacionUtilizaraParametros), MB_OKCANCEL) != IDOK)
            return;
        const QString templatePath = DefaultDocxTemplatePath();
        if (!QFileInfo(templatePath).isFile()) {
            AppMessageBox(FormatResString(Str::k864_NoEncuentraArchivo, {templatePath}), MB_OK);
            return;
        }
        // The proposed name comes from the selected session, even though the report covers the
        // checked ones.
        output = PromptDocxFileName(doc, SelectedSession(doc));
        if (output.isEmpty())
            return;
        for (const auto &[id, session] : doc.Sessions()) {
            if (!session->m_checked)
                continue;
            // Charts are drawn only once the output name is settled, so cancelling earlier costs
            // no rendering. The progress dialog gets plain pointers; the document keeps ownership
            // of the sessions.
            RenderCharts(session.get());
            progress.m_sessions.push_back(session.get());
        }
        progress.m_strTemplatePath = templatePath;
    }
    progress.m_strOutputPath = output;
    m_lastResult = ExecDocxProgress(progress);
    // Read before the result is tested, so LastOutput also tells what was written when the run was
    // aborted or cancelled.
    m_lastOutput = progress.Written();
    if (m_lastResult == IDABORT) {
        // Nothing is offered for opening that was not written whole.
        AppMessageBox(progress.FailureText(), MB_OK | MB_ICONEXCLAMATION | MB_TOPMOST);
        return;
    }
    // An empty list of written files ends here too; the folder to open is taken from its first
    // entry below.
    if (m_lastResult != IDOK || m_lastOutput.isEmpty())
        return;
    if (progress.m_sessions.size() == 1 && !OpenSessionsShown()) {
        if (AppMessageBox(FormatResString(Str::k6015_MostrarArchivoGuardado, {output}), MB_YESNO | MB_TOPMOST) == IDYES)
            OpenPath(output);
    } else if (AppMessageBox(Res(Str::k405_DeseariaAbrirCarpeta), MB_YESNO | MB_TOPMOST) == IDYES) {
        OpenPath(progress.m_sessions.size() == 1 ? output : QFileInfo(m_lastOutput.front()).absolutePath());
    }
}

// ---------------------------------------------------------------------------------------------
// Spreadsheet export.

bool CSessionReportCommands::PromptSpreadsheetFileName(CTsxDoc &, const QString &defaultName, CXLSData &xls)
{
    // MakeFileNameSafe changes its argument in place, hence the copy. The default name is built
    // from session names, which may hold characters a file name cannot.
    QString name = defaultName;
    MakeFileNameSafe(name);
    bool existed = false;
    const QString chosen = ChooseOutputFile(DialogFilter(Res(Str::k465_LibroExcelXlsx)), Res(Str::k464_Xlsx),
                                            DatabaseDirectory() + name, MB_ICONERROR, nullptr, existed);
    if (chosen.isEmpty())
        return false;
    // An existing workbook is replaced when the new one is written whole, never before.
    return xls.Open(chosen, existed);
}

int CSessionReportCommands::RunSpreadsheet(CTsxDoc &doc, ExportJobType &job, CXLSData &xls, bool multi)
{
    // This runs after any selection dialog has closed, so the job takes the range the session
    // holds now, and takes it before its point array is sized.
    ExportJobType::SetReportRange(job.session, &job);
    job.SizePointArray();
    // The steps write into the caller's workbook, so repeated calls with the same xls add sessions
    // to one file.
    CSpreadsheetExport steps(xls, multi, m_edition);
    CSaveSpreadsheet dialog(&job, &steps, doc.GetMainFrame());
    return ExecSpreadsheetProgress(dialog);
}

void CSessionReportCommands::OnFileExportSpreadsheet(CTsxDoc &doc)
{
    m_lastOutput.clear();
    m_lastResult = IDCANCEL;
    CXLSData xls;
    // Starting at IDCANCEL means that with no session checked the function returns before the
    // save.
    int result = IDCANCEL;
    if (OpenSessionsShown()) {
        if (AppMessageBox(Res(Str::k424_ExportacionUtilizaraParametros), MB_OKCANCEL) != IDOK)
            return;
        int running = 0;
        for (const auto &[id, entry] : doc.Sessions()) {
            CRecSession *session = entry.get();
            if (!session->m_checked)
                continue;
            ExportJobType job;
            job.document = &doc;
            job.session = session;
            // Counts checked sessions only: with the first and third of three checked, they get 1
            // and 2.
            job.runningNumber = ++running;
            // Set by hand because no selection dialog runs on this path to set the job's phase
            // flags.
            job.runPhase1 = 1;
            job.InitFromSession();
            // One workbook for all the sessions: cancelling its file choice cancels the
            // export, rather than leaving out a session without a word.
            if (!xls.IsOpen() && !PromptSpreadsheetFileName(doc, GetExportBaseName(session), xls))
                return;
            const int r = RunSpreadsheet(doc, job, xls, true);
            result = r;
            // Cancelling any session drops the whole workbook: if the third is cancelled, the two
            // already exported are not saved either.
            if (r == IDCANCEL)
                break;
        }
    } else {
        CRecSession *session = SelectedSession(doc);
        if (!session)
            return;
        CTime first, last;
        SessionTimes(session, first, last);
        ExportJobType job;
        job.document = &doc;
        job.session = session;
        job.runPhase1 = 1;
        job.InitFromSession();
        CSelectDataToSave select(CSelectDataToSave::kModeSpreadsheet, first, last, &job, doc.GetMainFrame(), &doc);
        select.SetExceptionLimitsEditor([&doc](CRecSession *s) { doc.EditExceptionLimits(s->GetSessionId()); });
        if (ExecSelection(select) != IDOK)
            return;
        if (!PromptSpreadsheetFileName(doc, GetExportBaseName(session), xls))
            return;
        result = RunSpreadsheet(doc, job, xls, false);
    }
    // A cancelled export leaves no file: the workbook is dropped unsaved.
    if (!xls.IsOpen() || result == IDCANCEL)
        return;
    // The file is written only here, after every session has been exported. A cancel leaves
    // LastResult at IDCANCEL.
    const int save = SaveWorkbookWithProgress(xls, doc.GetMainFrame());
    if (save == CWorkbook::Cancelled)
        return;
    const bool saved = save == CWorkbook::Saved;
    // A failed save overrides the export's own result, so LastResult is IDABORT even when every
    // session went through.
    m_lastResult = saved ? result : IDABORT;
    if (saved)
        m_lastOutput << xls.Path();
    if (!saved) {
        AppMessageBox(FormatResString(Str::k3584_NoHaPodido, {xls.Path()}), MB_OK | MB_ICONERROR | MB_TOPMOST);
        return;
    }
    // Opening is offered only after a complete export; a workbook saved with any other result is
    // kept without the question.
    if (result == IDOK
        && AppMessageBox(FormatResString(Str::k6015_MostrarArchivoGuardado, {xls.Path()}), MB_YESNO | MB_TOPMOST) == IDYES)
        OpenPath(xls.Path());
}
