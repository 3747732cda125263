#pragma once
// The session parameters sheet and the Word report and spreadsheet export commands, as the
// document reaches them through its handler. The dialogs each command opens are virtual, so
// tests answer them in the user's place.

#include "app/SessionSheetHandler.h"
#include "report/XlsData.h"

#include <QString>

#include <functional>
#include <vector>

class COptionsAndParamsPropSheet;
class CSaveDocx;
class CSaveSpreadsheet;
class CSelectDataToSave;
struct ExportJobType;

class CSessionReportCommands : public ISessionSheetHandler
{
public:
    CSessionReportCommands() = default;
    ~CSessionReportCommands() override = default;

    bool RunSessionSheet(CTsxDoc &doc, SessionSheetData &data) override;
    void OnFileWordReport(CTsxDoc &doc) override;
    void OnFileExportSpreadsheet(CTsxDoc &doc) override;

    // Renders a session's chart picture into its report-graph image path (the trend view
    // through the frame); without one the reports go without the chart.
    void SetReportChartRenderer(std::function<void(CRecSession *)> render) { m_renderCharts = std::move(render); }
    // True while the open-sessions view is the shown view: the commands then take every
    // checked session with its stored settings.
    void SetOpenSessionsViewShown(std::function<bool()> shown) { m_openSessionsShown = std::move(shown); }
    // Edition (DistType): 2 is the transfer edition.
    void SetEdition(int edition) { m_edition = edition; }

    // The Word report's output file; empty when the user gave up.
    QString PromptDocxFileName(CTsxDoc &doc, CRecSession *session);
    // The spreadsheet's file, opened by the writer; false when none was chosen.
    bool PromptSpreadsheetFileName(CTsxDoc &doc, const QString &defaultName, CXLSData &xls);
    static QString GetExportBaseName(CRecSession *session);
    // The Word template of the all-checked report (shared profile and template folder).
    static QString DefaultDocxTemplatePath();
    // The folder the save dialogs start in.
    static QString DatabaseDirectory();

    // What the last command wrote (tests read it).
    const QStringList &LastOutput() const { return m_lastOutput; }
    int LastResult() const { return m_lastResult; }

protected:
    virtual CRecSession *SelectedSession(CTsxDoc &doc);
    virtual int ExecSheet(COptionsAndParamsPropSheet &sheet);
    virtual int ExecSelection(CSelectDataToSave &dialog);
    virtual QString RunSaveDialog(const QString &filter, const QString &suffix, const QString &defaultPath);
    virtual int AskFileExists(const QString &path);
    virtual int ExecDocxProgress(CSaveDocx &dialog);
    virtual int ExecSpreadsheetProgress(CSaveSpreadsheet &dialog);
    virtual void OpenPath(const QString &path);

private:
    void RenderCharts(CRecSession *session);
    static void RemoveReportGraphs(CTsxDoc &doc);
    // The save dialog until a name that may be written is picked: empty when cancelled;
    // existed tells that the user chose to overwrite a file of that name. With doc, a session
    // file the document has open is refused.
    QString ChooseOutputFile(const QString &filter, const QString &suffix, const QString &start,
                             unsigned notWritableIcon, const CTsxDoc *doc, bool &existed);
    bool OpenSessionsShown() const { return m_openSessionsShown && m_openSessionsShown(); }
    int RunSpreadsheet(CTsxDoc &doc, ExportJobType &job, CXLSData &xls, bool multi);

    std::function<void(CRecSession *)> m_renderCharts;
    std::function<bool()> m_openSessionsShown;
    int m_edition = 1;
    QStringList m_lastOutput;
    int m_lastResult = 0;
};
