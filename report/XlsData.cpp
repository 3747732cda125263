/*
 * Writes spreadsheet text and number cells into a current sheet and splits a sheet that grows past
 * the row limit. AddSheet needs a successful Open; while there is no current sheet, the cell and
 * row calls do nothing. Cells go straight to the worksheet, and those in the header rows are also
 * copied to m_headerRows. When NewRow meets the limit, Continue starts another sheet and replays
 * those copies. Write ends the filling, Commit follows it, and Save runs both.
 */
#include "report/XlsData.h"

#include "util/FilePaths.h"

namespace {

// Cuts the part before the trailing number so that a numbered name fits the limit.
QString FitNumberedName(const QString &name, int limit)
{
    // With limit 7, "Sales10.x" is 2 over: the stem "Sales" loses 2 letters, giving "Sal10.x". The
    // extension is cut only when the stem runs out, and the number only by the last left().
    if (name.size() <= limit)
        return name;
    const qsizetype over = name.size() - limit;
    const qsizetype dot = name.lastIndexOf(u'.');
    QString title = dot >= 0 ? name.left(dot) : name;
    QString extension = dot >= 0 ? name.mid(dot) : QString();
    qsizetype digits = 0;
    while (digits < title.size() && title[title.size() - 1 - digits].isDigit())
        ++digits;
    QString stem = title.left(title.size() - digits);
    const QString number = title.right(digits);
    const qsizetype fromStem = std::min(over, stem.size());
    stem.chop(fromStem);
    extension.chop(std::min(over - fromStem, extension.size()));
    return (stem + number + extension).left(limit);
}

} // namespace

bool CXLSData::Open(const QString &path, bool replace)
{
    m_open = false;
    m_sheet = nullptr;
    if (!m_workbook.Open(path, replace))
        return false;
    m_sheetCounter = 0;
    m_sheetNames.clear();
    m_headerRows.clear();
    m_headerFlag = false;
    m_path = path;
    m_open = true;
    return true;
}

QString CXLSData::SanitizeSheetName(const QString &name) const
{
    // StartSheet raises the counter before it asks for a name, so an unnamed first sheet becomes
    // "1".
    QString n = name.isEmpty() ? QString::number(m_sheetCounter) : name;
    n.truncate(MaxSheetName);
    MakeFileNameSafe(n);
    for (QChar &c : n) {
        // Controls cannot stand in XML; brackets are not allowed in sheet names.
        if (c.unicode() < 0x20 || c == u'[' || c == u']')
            c = u' ';
    }
    // A name may hold apostrophes but neither begin nor end with one.
    while (n.startsWith(u'\''))
        n.remove(0, 1);
    while (n.endsWith(u'\''))
        n.chop(1);
    if (n.isEmpty())
        n = QStringLiteral(" ");
    // Holds the limit whatever length MakeFileNameSafe leaves.
    n.truncate(MaxSheetName);
    return n;
}

QString CXLSData::MakeUniqueSheetName(const QString &name) const
{
    QString n = SanitizeSheetName(name);
    // Spreadsheet programs take "Data" and "data" for the same sheet, and keep "History" for
    // their own.
    auto taken = [this](const QString &candidate) {
        return m_sheetNames.contains(candidate, Qt::CaseInsensitive)
               || candidate.compare(QLatin1String("History"), Qt::CaseInsensitive) == 0;
    };
    for (int guard = 0; taken(n) && guard < 1000000; ++guard) {
        if (n.size() == MaxSheetName)
            n.truncate(28);
        n = FitNumberedName(NextNumberedFileName(n), MaxSheetName);
    }
    return n;
}

void CXLSData::StartSheet(const QString &name, int ySplit, int xSplit)
{
    ++m_sheetCounter;
    const QString n = MakeUniqueSheetName(name);
    m_sheet = m_workbook.AddSheet(n, ySplit, xSplit);
    m_headerFlag = false;
    m_headerRows.clear();
    if (!m_sheet)
        return;
    // Recorded only once the sheet exists, so a failed AddSheet does not reserve the name.
    m_sheetNames.append(n);
    m_sheet->NewRow();
    m_sheet->AddStringCell(n);
    m_sheet->NewRow();
}

void CXLSData::AddSheet(const QString &name, int ySplit, int xSplit)
{
    if (!m_open)
        return;
    StartSheet(name, ySplit, xSplit);
    if (!m_sheet)
        return;
    // The unique name, not the requested one, is the base for continuation names. The flag goes up
    // after StartSheet, which clears it.
    m_seriesName = m_sheetNames.back();
    m_continuation = 0;
    m_headerFlag = true;
}

void CXLSData::Continue()
{
    ++m_continuation;
    const QString suffix = QStringLiteral(" (%1)").arg(m_continuation);
    // A 31-letter name keeps 27 letters before " (1)" and 26 before " (10)".
    const QString name = m_seriesName.left(MaxSheetName - suffix.size()) + suffix;
    // Copied because StartSheet clears m_headerRows; put back at the end for the next
    // continuation.
    const QList<QList<HeaderCell>> rows = m_headerRows;
    StartSheet(name, 0, 0);
    if (!m_sheet)
        return;
    for (qsizetype r = 0; r < rows.size(); ++r) {
        if (r > 0)
            m_sheet->NewRow();
        for (const HeaderCell &cell : rows[r]) {
            if (cell.number)
                m_sheet->AddNumberCell(cell.value);
            else
                m_sheet->AddStringCell(cell.text);
        }
    }
    // Opens the row the caller asked for: after headers in rows 2 and 3 this is row 4.
    m_sheet->NewRow();
    m_headerRows = rows;
}

void CXLSData::NewRow(int n)
{
    for (int i = 0; i < n && m_sheet; ++i) {
        // Moving to a continuation sheet counts as one of the n rows.
        if (m_sheet->RowNumber() < m_rowLimit)
            m_sheet->NewRow();
        else
            Continue();
        if (m_sheet && m_sheet->RowNumber() > HeaderRowsLimit)
            m_headerFlag = false;
    }
}

void CXLSData::Remember(const HeaderCell &cell)
{
    if (!m_headerFlag || !m_sheet)
        return;
    const int row = m_sheet->RowNumber();
    if (row < 2 || row > HeaderRowsLimit)
        return;
    // Row 2 maps to index 0. If row 2 had no cells, a cell in row 3 first adds the empty list for
    // row 2.
    while (m_headerRows.size() < row - 1)
        m_headerRows.append(QList<HeaderCell>());
    m_headerRows[row - 2].append(cell);
}

void CXLSData::AddStringCell(const QString &text, bool bottomBorder)
{
    if (!m_sheet)
        return;
    Remember({false, text, 0});
    if (bottomBorder)
        m_sheet->styleBottomBorder = true;
    m_sheet->AddStringCell(text);
    // Styles apply to one text cell, so they are cleared after each.
    m_sheet->styleBox = m_sheet->styleBottomBorder = m_sheet->styleDate = m_sheet->styleTime = false;
}

void CXLSData::AddInlineStringCell(const QString &text)
{
    if (!m_sheet)
        return;
    Remember({false, text, 0});
    m_sheet->AddInlineStringCell(text);
    m_sheet->styleBox = m_sheet->styleBottomBorder = m_sheet->styleDate = m_sheet->styleTime = false;
}

void CXLSData::AddNumberCell(double value)
{
    if (!m_sheet)
        return;
    Remember({true, QString(), value});
    m_sheet->AddNumberCell(value);
}

void CXLSData::Discard()
{
    m_workbook.Reset();
    m_open = false;
    m_sheet = nullptr;
    m_headerRows.clear();
}

int CXLSData::Write()
{
    const int result = m_workbook.Write();
    m_open = false;
    m_sheet = nullptr;
    m_headerRows.clear();
    return result;
}

bool CXLSData::Commit() { return m_workbook.Commit(); }

int CXLSData::Save()
{
    const int written = Write();
    // Commit is tried only after Write reports Saved.
    return written == CWorkbook::Saved && !Commit() ? CWorkbook::NotWritten : written;
}
