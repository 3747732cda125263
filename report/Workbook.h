#pragma once
#include "report/SharedStrings.h"
#include "report/Zip.h"
#include "util/FilePaths.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

class CWorkbook;

// Text of a number cell: 3 decimals from 1000 up, 6 from 1 up, else 12 (by magnitude),
// rounded half away from zero, trailing zeros and a bare point dropped. A value whose
// scaled form leaves the 64-bit range is written in its shortest exact form instead.
QByteArray FormatCellNumber(double x);
// A1 column letters of a 1-based column: 1 A, 27 AA, 16384 XFD.
QByteArray ColumnLetters(unsigned column);

// One sheet being written. Its rows collect in a buffer that goes into the sheet's archive
// entry once it passes 4 MB, at a row start, so a sheet of any length stays in memory only
// by that much. The sheet's head (panes, column widths) is written at the first flush, so
// the widths are those of the rows written before it.
class CWorksheet
{
public:
    static constexpr int MaxColumns = 16384;
    static constexpr int MaxRows = 1048576;
    static constexpr qsizetype FlushAt = 4000000;
    static constexpr int MaxWidth = 255;

    CWorksheet() = default;
    CWorksheet(const CWorksheet &) = delete;
    CWorksheet &operator=(const CWorksheet &) = delete;

    // selected: the workbook's first sheet, the one tab shown selected.
    bool Begin(CWorkbook *workbook, int number, int ySplit, int xSplit, bool selected);
    void NewRow();
    void AddStringCell(const QString &text);
    // A text cell that holds its text itself instead of a shared-string index: for texts
    // that seldom repeat (the times of trend rows), which would only grow the table.
    void AddInlineStringCell(const QString &text);
    void AddNumberCell(double value);
    QByteArray GetStyleAttribute() const;
    // Ends the sheet and writes what is left; false when its entry could not be written.
    bool End();

    int RowNumber() const { return m_row; }
    int Number() const { return m_number; }
    bool Ended() const { return m_ended; }
    QString PartName() const { return m_partName; }

    // Style flags of the next cells; the first raised one wins (box, bottom, date, time).
    bool styleBox = false;
    bool styleBottomBorder = false;
    bool styleDate = false;
    bool styleTime = false;

private:
    void Append(const QByteArray &text) { m_buffer += text; }
    // Opens the row if need be and counts the cell; false when the cell is not written.
    bool TakeCell();
    void NoteWidth(qsizetype length);
    void AppendCellStart();
    QByteArray Head() const;
    bool Flush(bool last);
    void PatchColumnWidths();

    CWorkbook *m_workbook = nullptr;
    QString m_partName;
    int m_number = 0;
    int m_ySplit = 0;
    int m_xSplit = 0;
    bool m_selected = false;
    QByteArray m_buffer;
    bool m_rowOpen = false;
    bool m_ended = false;
    bool m_entryOpened = false;
    bool m_widthsPatched = false;
    int m_cells = 0;
    int m_row = 0;
    std::vector<int> m_longest;   // per column, UTF-8 bytes of its longest text
    QByteArray m_cols;            // the widths, fixed at the first flush
};

// The .xlsx package: sheets, shared strings and the fixed parts, written through CZip.
class CWorkbook
{
public:
    // Cancelled: the user stopped the save, and no file is left.
    enum SaveResult { Saved = 1, NotWritten = 3, Cancelled = 4 };

    CWorkbook() = default;
    ~CWorkbook();
    CWorkbook(const CWorkbook &) = delete;
    CWorkbook &operator=(const CWorkbook &) = delete;

    // An existing file is refused unless `replace` says the user chose to overwrite it; then it
    // stays as it was until the new workbook is written whole.
    bool Open(const QString &path, bool replace = false);
    bool IsOpen() const { return m_open; }
    void Reset();
    // Ends every sheet, writes the fixed parts and closes the archive: Saved when every part
    // was written, NotWritten otherwise (also when nothing was open).
    int Save();
    // Save in two steps: Write makes the whole package beside the target (Saved, or NotWritten
    // with nothing left), Commit then moves it over the target. Until Commit the target is as it
    // was; Reset (or the destructor) drops a package written but not committed.
    int Write();
    bool Commit();

    // Appends a sheet and begins it; null when its buffer cannot be had.
    CWorksheet *AddSheet(const QString &name, int ySplit, int xSplit);
    CWorksheet *CurrentSheet() const { return m_current; }
    int SheetCount() const { return int(m_sheets.size()); }

    bool AddPart(const QString &entryName, const QByteArray &data);
    // The text's index in the shared strings, or -1; a hit counts a repeat.
    int FindSharedString(const QByteArray &text);
    // A text the table does not hold yet, with the next index; -1 (and the save fails) when
    // there is no memory for it.
    int AddSharedString(const QByteArray &text);
    int UniqueCount() const { return m_strings.Count(); }
    int RepeatCount() const { return m_repeats; }
    const CSharedStrings &SharedStrings() const { return m_strings; }

    CZip &Zip() { return m_zip; }
    QString LastError() const;

private:
    friend class CWorksheet;
    bool Fail(const QString &why);
    // The parts and the archive go; a written package stays for Commit.
    void ClearParts();
    // The shared-strings part, made piece by piece from the table as it goes into the archive.
    bool WriteSharedStrings();

    CZip m_zip;
    CFileReplacement m_out;
    bool m_open = false;
    bool m_failed = false;
    QString m_error;
    QByteArray m_overrides;
    QByteArray m_relationships;
    QByteArray m_sheetList;
    std::vector<std::unique_ptr<CWorksheet>> m_sheets;
    CWorksheet *m_current = nullptr;
    CSharedStrings m_strings;
    int m_repeats = 0;
};
