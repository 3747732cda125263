#pragma once
#include "report/Workbook.h"

#include <QList>
#include <QString>
#include <QStringList>

// The spreadsheet writer the exports use: sheets with valid unique names, and a sheet that
// reaches the row limit continues on "<name> (n)" sheets that repeat its header rows.
class CXLSData
{
public:
    static constexpr int MaxSheetName = 31;

    CXLSData() = default;

    bool Open(const QString &path, bool replace = false);
    bool IsOpen() const { return m_open; }
    // Ends the current sheet and starts one with frozen panes below ySplit rows and right of
    // xSplit columns. Its name goes into A1 and row 2 is started.
    void AddSheet(const QString &name, int ySplit, int xSplit);
    void NewRow(int n = 1);
    void AddStringCell(const QString &text, bool bottomBorder = false);
    // A text cell that keeps its text out of the shared-string table (CWorksheet).
    void AddInlineStringCell(const QString &text);
    void AddNumberCell(double value);
    // CWorkbook::Saved or CWorkbook::NotWritten.
    int Save();
    // Save in its two steps (CWorkbook::Write and Commit).
    int Write();
    bool Commit();
    // Drops the workbook unsaved, or written but not committed: the target stays as it was.
    void Discard();

    CWorksheet *CurrentSheet() const { return m_sheet; }
    CWorkbook &Workbook() { return m_workbook; }
    QString Path() const { return m_path; }
    const QStringList &SheetNames() const { return m_sheetNames; }

    QString SanitizeSheetName(const QString &name) const;
    QString MakeUniqueSheetName(const QString &name) const;

    // Rows a sheet holds before it continues on the next; the format's limit unless a test
    // needs a smaller one.
    void SetRowLimit(int rows) { m_rowLimit = rows; }

private:
    struct HeaderCell
    {
        bool number = false;
        QString text;
        double value = 0;
    };
    void Remember(const HeaderCell &cell);
    void StartSheet(const QString &name, int ySplit, int xSplit);
    void Continue();

    CWorkbook m_workbook;
    QString m_path;
    CWorksheet *m_sheet = nullptr;
    int m_sheetCounter = 0;
    QStringList m_sheetNames;
    bool m_open = false;
    // The cells of a sheet's rows 2 and 3 (row 1 holds its name): its column headers,
    // repeated at the top of its continuation sheets.
    bool m_headerFlag = false;
    static constexpr int HeaderRowsLimit = 3;
    QList<QList<HeaderCell>> m_headerRows;
    QString m_seriesName;
    int m_continuation = 0;
    int m_rowLimit = CWorksheet::MaxRows;
};
