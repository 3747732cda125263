#pragma once
// The sheets of the spreadsheet export: per session a configuration sheet, a measurement
// sheet with one row per point of the period, and a waveform sheet when there are captures.
// They are the phases of an export job, run by the spreadsheet progress dialog.

#include "report/XlsData.h"
#include "report/ui/ExportProgressDlg.h"

#include <QString>

class CRecSession;
class QWidget;

// Saves the workbook behind the progress dialog: the package is written on the dialog's
// worker thread beside the target, and moved over it once the dialog has ended. Run gives
// CWorkbook::Saved, NotWritten (also when Cancel met the failure), or Cancelled; in both of
// the last two nothing is left and a file chosen to be overwritten is as it was.
class CWorkbookSaver
{
public:
    explicit CWorkbookSaver(CXLSData &xls) : m_xls(xls) {}
    virtual ~CWorkbookSaver() = default;
    int Run(QWidget *parent);

protected:
    // The package, written on the worker thread.
    virtual int Write();
    // The progress dialog while Run shows it.
    CSaveSpreadsheet *Dialog() const { return m_dialog; }

private:
    CXLSData &m_xls;
    CSaveSpreadsheet *m_dialog = nullptr;
};

int SaveWorkbookWithProgress(CXLSData &xls, QWidget *parent);

class CSpreadsheetExport : public IExportSteps
{
public:
    static constexpr int kRowsPerCall = 1000;

    // multiSession: the sheet names carry the job's running number.
    CSpreadsheetExport(CXLSData &xls, bool multiSession, int edition = 1)
        : m_xls(xls), m_multi(multiSession), m_edition(edition) {}

    void RunStep(ExportJobType &job) override;

    // Phase 0, 1 (returns the points written by the call) and 3.
    int ExportParametersSheet(ExportJobType &job);
    int ExportTrendRows(ExportJobType &job);
    int ExportWaveformSheet(ExportJobType &job);
    void AddTrendSheetHeader(ExportJobType &job, const QString &baseName);

    // A value truncated to `decimals` places, on the exact grid of that precision. A product
    // that binary arithmetic leaves a hair below a grid point (29 x 0.01) counts as on it.
    static double TruncateToPrecision(double x, int decimals);
    // Rounded half away from zero to `decimals` places.
    static double RoundToPrecision(double x, int decimals);

private:
    void AddCell(const QString &text) { m_xls.AddStringCell(text); }

    CXLSData &m_xls;
    bool m_multi;
    int m_edition;
};
