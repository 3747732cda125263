/*
 * Writes a spreadsheet package straight into an archive, so that only the current sheet's latest
 * rows and the shared texts stay in memory. Cells are appended as XML to the sheet's buffer, which
 * a new row flushes once it is large enough; string cells go through the workbook's shared-string
 * table and leave only an index in the sheet. The calls run Open, AddSheet, rows and cells, then
 * Save, or Write and Commit apart. AddSheet ends the sheet before it, so that its archive entry is
 * closed first. Cell calls report no failure: the workbook remembers it, and Write then gives
 * NotWritten and drops the file.
 */
#include "report/Workbook.h"

#include "util/FilePaths.h"
#include "util/MessageBox.h"
#include "util/FileNameBytes.h"
#include "util/StreamString.h"
#include "util/ValueCodec.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>

#include <sys/stat.h>

namespace {

const QByteArray XmlDeclaration = QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>");
const QByteArray MainNamespace = QByteArrayLiteral("http://schemas.openxmlformats.org/spreadsheetml/2006/main");
const QByteArray RelNamespace = QByteArrayLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");
const QByteArray PackageRelNamespace = QByteArrayLiteral("http://schemas.openxmlformats.org/package/2006/relationships");
// A million bytes more than FlushAt: the flush waits for a row start, so the row that crosses the
// mark still fits without the buffer being allocated anew.
constexpr qsizetype SheetBufferSize = 5000000;

// The text is taken by value because EscapeXml changes it in place; the caller's own stays as it
// was.
QByteArray Escaped(QByteArray text)
{
    EscapeXml(text);
    return text;
}

QByteArray Num(qint64 n) { return QByteArray::number(n); }

// The <t> element of a text: escaped, and marked to keep blanks at either end, which
// readers would drop otherwise. Texts without markup characters are taken as they are.
void AppendTextElement(QByteArray &out, QByteArrayView utf8)
{
    // Control bytes such as tabs and line breaks count as not plain, so they go through EscapeXml
    // too. The cast to unsigned keeps UTF-8 bytes from 0x80 up from comparing as negative, and so
    // as control bytes, where char is signed.
    const bool plain = std::none_of(utf8.cbegin(), utf8.cend(), [](char c) {
        return c == '&' || c == '<' || c == '>' || c == '"' || c == '\'' || (unsigned char)c < 0x20;
    });
    // Declared outside the branch because the view below may point into it and is used until the
    // end.
    QByteArray escapedText;
    if (!plain)
        escapedText = Escaped(utf8.toByteArray());
    const QByteArrayView escaped = plain ? utf8 : QByteArrayView(escapedText);
    const bool edges = !escaped.isEmpty() && (QChar(escaped.front()).isSpace() || QChar(escaped.back()).isSpace());
    out += edges ? "<t xml:space=\"preserve\">" : "<t>";
    out += escaped;
    out += "</t>";
}

// Cells name the formats under cellXfs by position, from 0: plain, bottom border, box, date, time.
// GetStyleAttribute holds these positions as literals, so a format inserted between them changes
// the look of cells that use the later ones. In the same way borderId counts into the borders, and
// each count attribute has to follow the length of its list.
QByteArray StyleSheet()
{
    const char *lines[] = {
        "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">",
        "<numFmts count=\"3\"><numFmt formatCode=\"GENERAL\" numFmtId=\"164\"/><numFmt formatCode=\"m/d/yyyy\" numFmtId=\"165\"/><numFmt formatCode=\"[$-F400]h:mm:ss\\ AM/PM\" numFmtId=\"166\"/></numFmts>",
        "<fonts count=\"1\"><font><name val=\"Arial\"/><family val=\"2\"/><sz val=\"10\"/></font></fonts>",
        "<fills count=\"1\"><fill><patternFill patternType=\"none\"/></fill></fills>",
        "<borders count=\"3\">",
        "<border><left/><right/><top/><bottom/><diagonal/></border>",
        "<border><left/><right/><top/><bottom style=\"medium\"/><diagonal/></border>",
        "<border><left style=\"medium\"/><right style=\"medium\"/><top style=\"medium\"/><bottom style=\"medium\"/><diagonal/></border>",
        "</borders>",
        "<cellStyleXfs count=\"1\"><xf applyBorder=\"true\" borderId=\"0\" numFmtId=\"164\"></xf></cellStyleXfs>",
        "<cellXfs count=\"5\">",
        "<xf applyBorder=\"false\" borderId=\"0\" numFmtId=\"164\" xfId=\"0\"></xf>",
        "<xf applyBorder=\"true\" borderId=\"1\" numFmtId=\"164\" xfId=\"0\"></xf>",
        "<xf applyBorder=\"true\" borderId=\"2\" numFmtId=\"164\" xfId=\"0\"></xf>",
        "<xf borderId=\"0\" numFmtId=\"165\" xfId=\"0 \"></xf>",
        "<xf borderId=\"0\" numFmtId=\"166\" xfId=\"0 \"></xf>",
        "</cellXfs>",
        "<cellStyles count=\"1\"><cellStyle builtinId=\"0\" customBuiltin=\"false\" name=\"Normal\" xfId=\"0\"/></cellStyles></styleSheet>",
    };
    QByteArray out;
    for (const char *line : lines) {
        if (!out.isEmpty())
            out += '\n';
        out += line;
    }
    return out;
}

} // namespace

namespace {

// The text of a number cell into out (48 bytes); its length, 0 when it has none. Built in
// place: it runs for every number cell of a sheet.
int FormatCellNumberTo(double x, char *out)
{
    if (!std::isfinite(x))
        return 0;
    const double magnitude = std::fabs(x);
    const int decimals = magnitude >= 1000 ? 3 : magnitude >= 1 ? 6 : 12;
    const double scale = decimals == 3 ? 1e3 : decimals == 6 ? 1e6 : 1e12;
    // Below 1 this stays under 1e12 and below 1000 under 1e9, so only magnitudes from 9.2e15 up,
    // scaled by 1000, can reach the limit tested next.
    const double scaled = x * scale;
    // Beyond 2^63 the fixed-point form cannot hold the value; such values have no
    // meaningful fraction at these scales anyway.
    if (std::fabs(scaled) >= 9.2e18)
        return int(std::to_chars(out, out + 48, x).ptr - out);
    const std::int64_t r = RoundToInt64(scaled);
    // A tiny value can round to nothing, as -1e-13 does at 12 decimals. Leaving here writes a
    // plain 0 and never a signed one.
    if (r == 0) {
        out[0] = '0';
        return 1;
    }
    // The magnitude is taken in unsigned arithmetic, where negation cannot overflow; the sign is
    // put back when the text is put together.
    const std::uint64_t u = r < 0 ? std::uint64_t(0) - std::uint64_t(r) : std::uint64_t(r);
    char digits[24];
    const int n = int(std::to_chars(digits, digits + sizeof digits, u).ptr - digits);
    // At least one digit before the point.
    char padded[40];
    int length = n;
    // With no more digits than decimals, zeros are put in front. 0.05 scales to 50000000000, 11
    // digits for 12 decimals, so two zeros make it 13 long: one digit before the point and 12
    // after it.
    if (n <= decimals) {
        length = decimals + 1;
        std::memset(padded, '0', size_t(length - n));
        std::memcpy(padded + (length - n), digits, size_t(n));
    } else {
        std::memcpy(padded, digits, size_t(n));
    }
    // The point is never stored, only its place. 1234.5 scales to 1234500: 7 digits less 3
    // decimals leave 4 whole ones, the fraction 500 is cut back to 5, and the text is 1234.5. The
    // loop stops at the whole part, so the zeros of 2000 stay.
    const int whole = length - decimals;
    int fractionEnd = length;
    while (fractionEnd > whole && padded[fractionEnd - 1] == '0')
        --fractionEnd;
    int at = 0;
    if (r < 0)
        out[at++] = '-';
    std::memcpy(out + at, padded, size_t(whole));
    at += whole;
    if (fractionEnd > whole) {
        out[at++] = '.';
        std::memcpy(out + at, padded + whole, size_t(fractionEnd - whole));
        at += fractionEnd - whole;
    }
    return at;
}

} // namespace

QByteArray FormatCellNumber(double x)
{
    char text[48];
    // A value that is not finite has length 0 and so gives an empty array.
    return QByteArray(text, FormatCellNumberTo(x, text));
}

QByteArray ColumnLetters(unsigned column)
{
    QByteArray letters;
    while (column > 0) {
        // The letters run from 1 to 26 with no zero digit, hence the 1 taken off before both the
        // remainder and the division. Column 28 gives 27 % 26 = 1, a B, then 27 / 26 = 1, an A in
        // front: AB. Column 0 gives no letters.
        const unsigned digit = (column - 1) % 26;
        letters.prepend(char('A' + digit));
        column = (column - 1) / 26;
    }
    return letters;
}

// ---------------------------------------------------------------------------------------

bool CWorksheet::Begin(CWorkbook *workbook, int number, int ySplit, int xSplit, bool selected)
{
    try {
        m_buffer.reserve(SheetBufferSize);
        // One more than the columns, since m_cells counts from 1 and is used as the index; element
        // 0 stays unused.
        m_longest.assign(MaxColumns + 1, 0);
    } catch (const std::bad_alloc &) {
        // A sheet may be begun on an export's worker thread: the message goes to the UI's.
        if (QCoreApplication *app = QCoreApplication::instance(); app && QThread::currentThread() != app->thread())
            QMetaObject::invokeMethod(app, [] { AppMessageBoxId(Str::k603_NoPuedeAsignar, MB_OK | MB_ICONERROR); }, Qt::QueuedConnection);
        else
            AppMessageBoxId(Str::k603_NoPuedeAsignar, MB_OK | MB_ICONERROR);
        return false;
    }
    m_workbook = workbook;
    m_number = number;
    m_partName = QStringLiteral("xl/worksheets/sheet%1.xml").arg(number);
    m_ySplit = std::max(0, ySplit);
    m_xSplit = std::max(0, xSplit);
    m_selected = selected;
    m_rowOpen = m_ended = m_entryOpened = m_widthsPatched = false;
    m_row = m_cells = 0;
    // Resizing to 0 keeps the reserved memory, which clear() would give back.
    m_buffer.resize(0);
    return true;
}

// Takes m_cols as it stands, so PatchColumnWidths has to run first. The order of views, columns
// and rows is the one the worksheet schema demands.
QByteArray CWorksheet::Head() const
{
    QByteArray head = XmlDeclaration;
    head += "<worksheet xmlns=\"" + MainNamespace + "\" xmlns:r=\"" + RelNamespace + "\">";
    const bool panes = m_ySplit > 0 || m_xSplit > 0;
    if (panes || m_selected) {
        head += "<sheetViews><sheetView workbookViewId=\"0\"";
        if (m_selected)
            head += " tabSelected=\"1\"";
        head += '>';
        if (panes) {
            // The active pane is the one that scrolls, and its first cell lies just past the
            // frozen rows and columns: ySplit 1 and xSplit 2 give bottomRight and C2, ySplit 1
            // alone gives bottomLeft and A2.
            const char *active = m_ySplit > 0 && m_xSplit > 0 ? "bottomRight" : m_ySplit > 0 ? "bottomLeft" : "topRight";
            head += "<pane state=\"frozen\" activePane=\"" + QByteArray(active) + "\" topLeftCell=\""
                + ColumnLetters(unsigned(m_xSplit) + 1) + Num(m_ySplit + 1) + "\" ySplit=\"" + Num(m_ySplit)
                + "\" xSplit=\"" + Num(m_xSplit) + "\"/>";
        }
        head += "</sheetView></sheetViews>";
    }
    head += m_cols;
    head += "<sheetData>";
    return head;
}

void CWorksheet::NoteWidth(qsizetype length)
{
    // Called after TakeCell, so m_cells is the column of the cell being written. The length is
    // capped before it is narrowed to int; widths end at MaxWidth anyway, so nothing is lost by
    // it.
    if (m_cells >= 1 && m_cells <= MaxColumns && length > m_longest[m_cells])
        m_longest[m_cells] = int(std::min<qsizetype>(length, 1 << 20));
}

// The widths of the columns that hold text so far; later rows no longer change them.
void CWorksheet::NewRow()
{
    if (m_ended)
        return;
    // The open row is closed before the size is tested, so a flush hands over whole rows only. Its
    // result is not needed here, since Flush reports a failure to the workbook itself.
    if (m_rowOpen)
        Append("</row>");
    if (m_buffer.size() >= FlushAt)
        Flush(false);
    ++m_row;
    m_cells = 0;
    // Styles last for one row at most; a caller raises them again after each NewRow.
    styleBox = styleBottomBorder = styleDate = styleTime = false;
    Append("<row>");
    m_rowOpen = true;
}

QByteArray CWorksheet::GetStyleAttribute() const
{
    // The numbers are positions in the cellXfs list of StyleSheet.
    if (styleBox)
        return QByteArrayLiteral(" s=\"2\"");
    if (styleBottomBorder)
        return QByteArrayLiteral(" s=\"1\"");
    if (styleDate)
        return QByteArrayLiteral(" s=\"3\"");
    if (styleTime)
        return QByteArrayLiteral(" s=\"4\"");
    return {};
}

bool CWorksheet::TakeCell()
{
    if (m_ended)
        return false;
    if (!m_rowOpen)
        NewRow();
    // The count goes on past the last column, so the 16385th cell of a row and those after it are
    // dropped until NewRow starts again from 0.
    ++m_cells;
    return m_cells <= MaxColumns;
}

void CWorksheet::AddStringCell(const QString &text)
{
    if (!TakeCell())
        return;
    const QByteArray utf8 = text.toUtf8();
    // The lookup has to come first: Add takes only texts the table does not hold, and a hit is
    // what counts as a repeat.
    int index = m_workbook->FindSharedString(utf8);
    if (index < 0)
        index = m_workbook->AddSharedString(utf8);
    // Without an index the cell is left out, but its column is already counted, so the cells after
    // it keep their places. AddSharedString has marked the workbook as failed by then.
    if (index < 0)
        return;
    NoteWidth(utf8.size());
    AppendCellStart();
    m_buffer += " t=\"s\"><v>";
    m_buffer += QByteArray::number(index);
    m_buffer += "</v></c>";
}

void CWorksheet::AddInlineStringCell(const QString &text)
{
    if (!TakeCell())
        return;
    const QByteArray utf8 = text.toUtf8();
    NoteWidth(utf8.size());
    AppendCellStart();
    m_buffer += " t=\"inlineStr\"><is>";
    AppendTextElement(m_buffer, utf8);
    m_buffer += "</is></c>";
}

void CWorksheet::AddNumberCell(double value)
{
    if (!TakeCell())
        return;
    char text[48];
    // The text lies in a local array and goes from there into the buffer, so a number cell needs
    // no allocation of its own.
    const int length = FormatCellNumberTo(value, text);
    NoteWidth(length);
    AppendCellStart();
    // Not-a-number and infinities have no cell value; the cell stays empty.
    if (length == 0) {
        m_buffer += "/>";
    } else {
        m_buffer += "><v>";
        m_buffer.append(text, length);
        m_buffer += "</v></c>";
    }
}

// "<c r="B12"" and the style attribute, written straight into the buffer: this runs for
// every cell of a sheet.
void CWorksheet::AppendCellStart()
{
    // Three letters are enough, as TakeCell lets no column past 16384, which is XFD. They come out
    // last one first and are therefore copied backwards: column 28 gives B, then A, and is written
    // as AB.
    char letters[4];
    int n = 0;
    for (unsigned c = unsigned(m_cells); c > 0; c = (c - 1) / 26)
        letters[n++] = char('A' + (c - 1) % 26);
    m_buffer += "<c r=\"";
    while (n > 0)
        m_buffer += letters[--n];
    char digits[12];
    const auto end = std::to_chars(digits, digits + sizeof digits, m_row).ptr;
    m_buffer.append(digits, end - digits);
    m_buffer += '"';
    // The tag is left open here: the caller adds the cell's type, if it has one, and the closing
    // bracket.
    if (styleBox || styleBottomBorder || styleDate || styleTime)
        m_buffer += GetStyleAttribute();
}

void CWorksheet::PatchColumnWidths()
{
    // The last column with any text ends the list, so a sheet without text gets no cols element at
    // all, as the schema does not allow an empty one.
    int last = 0;
    for (int c = MaxColumns; c >= 1; --c) {
        if (m_longest[c] > 0) {
            last = c;
            break;
        }
    }
    m_cols.clear();
    if (last > 0) {
        m_cols = "<cols>";
        for (int c = 1; c <= last; ++c) {
            // One character of air beside the longest text: 12 bytes give 13, while 300 give the
            // limit of 255. A column without text that lies before the last one gets 0 + 1 = 1.
            const int width = std::min(m_longest[c] + 1, MaxWidth);
            m_cols += "<col min=\"" + Num(c) + "\" max=\"" + Num(c) + "\" width=\"" + Num(width) + "\"/>";
        }
        m_cols += "</cols>";
    }
    m_widthsPatched = true;
}

// Writes the buffer into the sheet's entry and empties it. The first call fixes the column widths
// and puts the head in front, since a written entry cannot be changed afterwards. With last set,
// the entry is closed too.
bool CWorksheet::Flush(bool last)
{
    CZip &zip = m_workbook->Zip();
    if (!m_entryOpened) {
        if (!m_widthsPatched)
            PatchColumnWidths();
        // A sheet that never reached FlushAt has no entry yet, so head and rows go out together as
        // one part.
        if (last) {
            const bool ok = m_workbook->AddPart(m_partName, Head() + m_buffer);
            m_buffer.resize(0);
            return ok;
        }
        if (!zip.OpenEntry(m_partName))
            return m_workbook->Fail(QStringLiteral("%1 could not be started").arg(m_partName));
        m_entryOpened = true;
        const QByteArray head = Head();
        if (zip.WriteEntry(head.constData(), int(head.size())) != int(head.size()))
            return m_workbook->Fail(QStringLiteral("%1 could not be written").arg(m_partName));
    }
    const bool ok = zip.WriteEntry(m_buffer.constData(), int(m_buffer.size())) == int(m_buffer.size());
    m_buffer.resize(0);
    if (!ok)
        return m_workbook->Fail(QStringLiteral("%1 could not be written").arg(m_partName));
    if (last && !zip.CloseEntry())
        return m_workbook->Fail(QStringLiteral("%1 could not be closed").arg(m_partName));
    return true;
}

bool CWorksheet::End()
{
    // A second call gives true even if the first one failed; that failure stays with the workbook,
    // where Write finds it.
    if (m_ended)
        return true;
    if (m_rowOpen)
        Append("</row>");
    m_rowOpen = false;
    Append("</sheetData></worksheet>");
    const bool ok = Flush(true);
    // Fresh objects are assigned to give the memory back: the sheet itself lives on in the
    // workbook until ClearParts, and its buffer would hold some 5 MB all that time.
    m_buffer = QByteArray();
    m_longest = std::vector<int>();
    m_ended = true;
    return ok;
}

// ---------------------------------------------------------------------------------------

CWorkbook::~CWorkbook()
{
    // A workbook dropped unsaved leaves no half-written package behind.
    Reset();
}

bool CWorkbook::Fail(const QString &why)
{
    // Only the first reason is kept, as later failures are often its consequences. The fixed false
    // lets callers fail and return in one statement.
    m_failed = true;
    if (m_error.isEmpty())
        m_error = why;
    return false;
}

QString CWorkbook::LastError() const
{
    if (!m_error.isEmpty())
        return m_error;
    return m_zip.LastError();
}

void CWorkbook::Reset()
{
    ClearParts();
    m_out.Drop();
}

// The sheets are destroyed here, so pointers given out by AddSheet end with this call. m_failed
// and m_error are left alone, which lets LastError still tell the reason after Write.
void CWorkbook::ClearParts()
{
    m_zip.Discard();
    m_sheets.clear();
    m_current = nullptr;
    m_overrides.clear();
    m_relationships.clear();
    m_sheetList.clear();
    m_strings.Clear();
    m_repeats = 0;
    m_open = false;
}

bool CWorkbook::Open(const QString &path, bool replace)
{
    // Whatever was open before is dropped first, even if this call then fails.
    Reset();
    m_failed = false;
    m_error.clear();
    // A workbook is a new package: entries added to an old file would clash with its own.
    struct stat st {};
    if (!replace && ::stat(FileNameToBytes(path).constData(), &st) == 0) {
        m_error = QStringLiteral("'%1' exists already").arg(path);
        return false;
    }
    // Written beside the target under a free name, the package takes the target's place only
    // once it is whole, so until then an old file of that name stays as it was.
    m_out.Reset(path, CFileReplacement::ByName);
    if (!m_out.Pending()) {
        m_error = QStringLiteral("no new file can be made beside '%1': %2").arg(path, m_out.Error());
        return false;
    }
    // The archive writer fills the empty file made for it: it writes beside it and renames.
    if (!m_zip.Open(m_out.Path(), CZip::ModeWrite)) {
        m_error = m_zip.LastError();
        m_out.Drop();
        return false;
    }
    m_open = true;
    return true;
}

CWorksheet *CWorkbook::AddSheet(const QString &name, int ySplit, int xSplit)
{
    if (!m_open)
        return nullptr;
    // The sheet before is ended here and its last rows written. A failure there does not stop the
    // new sheet, but Write will give NotWritten.
    if (m_current && !m_current->Ended() && !m_current->End())
        m_failed = true;
    m_current = nullptr;
    const int k = int(m_sheets.size()) + 1;
    auto sheet = std::make_unique<CWorksheet>();
    // Nothing is listed for the sheet until it has begun, so a failed start leaves no reference to
    // a part that does not exist.
    if (!sheet->Begin(this, k, ySplit, xSplit, k == 1))
        return nullptr;
    const QByteArray n = Escaped(name.toUtf8());
    // Id rId1 belongs to the styles, so sheet k takes rId(k + 1). The same id has to stand in the
    // sheet list below, which is how a reader gets from the sheet's name to its part.
    m_relationships += "<Relationship Type=\"" + RelNamespace + "/worksheet\" Target=\"/xl/worksheets/sheet" + Num(k)
        + ".xml\" Id=\"rId" + Num(k + 1) + "\" />";
    m_sheetList += "<sheet name=\"" + n + "\" sheetId=\"" + Num(k) + "\" r:id=\"rId" + Num(k + 1) + "\" />";
    m_overrides += "<Override PartName=\"/xl/worksheets/sheet" + Num(k)
        + ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\" />";
    m_sheets.push_back(std::move(sheet));
    m_current = m_sheets.back().get();
    return m_current;
}

bool CWorkbook::AddPart(const QString &entryName, const QByteArray &data)
{
    // Empty data makes no entry and counts as success.
    if (data.isEmpty())
        return true;
    if (!m_zip.OpenEntry(entryName))
        return Fail(QStringLiteral("%1 could not be started: %2").arg(entryName, m_zip.LastError()));
    if (m_zip.WriteEntry(data.constData(), int(data.size())) != int(data.size()) || !m_zip.CloseEntry())
        return Fail(QStringLiteral("%1 could not be written: %2").arg(entryName, m_zip.LastError()));
    return true;
}

int CWorkbook::FindSharedString(const QByteArray &text)
{
    const int index = m_strings.Find(text);
    // Repeats and distinct texts together make the number of string cells, which
    // WriteSharedStrings needs for its count.
    if (index >= 0)
        ++m_repeats;
    return index;
}

int CWorkbook::AddSharedString(const QByteArray &text)
{
    const int index = m_strings.Add(text);
    if (index < 0)
        Fail(QStringLiteral("the shared strings could not be held: no memory"));
    return index;
}

bool CWorkbook::WriteSharedStrings()
{
    const QString name = QStringLiteral("xl/sharedStrings.xml");
    if (!m_zip.OpenEntry(name))
        return Fail(QStringLiteral("%1 could not be started: %2").arg(name, m_zip.LastError()));
    // uniqueCount is the number of texts, count the number of cells that use them: cells a, b, a
    // give 2 and 3. The texts follow in the order of their numbers, because a cell's index is
    // simply the position in this list.
    QByteArray piece = XmlDeclaration + "<sst uniqueCount=\"" + Num(m_strings.Count()) + "\" count=\""
        + Num(qint64(m_strings.Count()) + m_repeats) + "\" xmlns=\"" + MainNamespace + "\">";
    // A piece is still below the buffer size when a text is added, so twice that size holds it
    // unless the text is very long, and then the piece just grows.
    piece.reserve(2 * CZip::EntryBufferSize);
    const auto flush = [&] {
        const bool ok = m_zip.WriteEntry(piece.constData(), int(piece.size())) == int(piece.size());
        piece.resize(0);
        return ok;
    };
    // The escaped texts never stand in memory whole: a piece goes once it passes the archive's
    // own buffer size (the archive's output does not depend on where its input was cut).
    bool ok = m_strings.ForEach([&](QByteArrayView text) {
        piece += "<si>";
        AppendTextElement(piece, text);
        piece += "</si>";
        return piece.size() < CZip::EntryBufferSize || flush();
    });
    piece += "</sst>";
    // After a failed write the rest is not written, and the entry is not closed either.
    ok = ok && flush();
    if (!ok || !m_zip.CloseEntry())
        return Fail(QStringLiteral("%1 could not be written: %2").arg(name, m_zip.LastError()));
    return true;
}

int CWorkbook::Save()
{
    const int written = Write();
    // A failed Write has already dropped its file, so there is nothing left to commit.
    if (written != Saved)
        return written;
    return Commit() ? Saved : NotWritten;
}

bool CWorkbook::Commit()
{
    // Nothing is pending when Write failed or no workbook was opened.
    if (!m_out.Pending())
        return false;
    const QString written = m_out.Path();
    if (!m_out.Commit()) {
        m_error = QStringLiteral("'%1' could not take the place of '%2'").arg(written, m_out.Target());
        return false;
    }
    return true;
}

int CWorkbook::Write()
{
    if (!m_open)
        return NotWritten;
    // Sheets end before the shared strings are written, so the table is complete and no sheet's
    // entry is still open when the fixed parts begin.
    for (auto &sheet : m_sheets) {
        if (!sheet->Ended() && !sheet->End())
            m_failed = true;
    }
    const unsigned sheets = unsigned(m_sheets.size());

    QByteArray types = XmlDeclaration + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">";
    types += m_overrides;
    types += "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>";
    types += "<Override PartName=\"/xl/styles.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>\n"
             "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>\n"
             "<Override PartName=\"/_rels/.rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
             "<Override PartName=\"/xl/_rels/workbook.xml.rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
             "</Types>";
    QByteArray rootRels = XmlDeclaration + "<Relationships xmlns=\"" + PackageRelNamespace + "\"><Relationship Type=\""
        + RelNamespace + "/officeDocument\" Target=\"/xl/workbook.xml\" Id=\"R9e4add5772f8421c\" /></Relationships>";
    // The shared strings take the id after the last sheet's: with two sheets, rId2 and rId3 are
    // theirs and rId4 is this one. The ids have to agree with those AddSheet gave out.
    QByteArray workbookRels = XmlDeclaration + "<Relationships xmlns=\"" + PackageRelNamespace + "\">\n"
        + "<Relationship Id=\"rId1\" Type=\"" + RelNamespace + "/styles\" Target=\"styles.xml\"/>\n" + m_relationships
        + "<Relationship Type=\"" + RelNamespace + "/sharedStrings\" Target=\"/xl/sharedStrings.xml\" Id=\"rId"
        + Num(sheets + 2) + "\" /></Relationships>";
    QByteArray workbook = XmlDeclaration + "<workbook xmlns:r=\"" + RelNamespace + "\" xmlns=\"" + MainNamespace
        + "\"><sheets>" + m_sheetList + "</sheets></workbook>";

    bool ok = AddPart(QStringLiteral("[Content_Types].xml"), types);
    // The call stands before && so that each part is still tried after an earlier one failed; the
    // other way round it would be skipped.
    ok = AddPart(QStringLiteral("_rels/.rels"), rootRels) && ok;
    ok = AddPart(QStringLiteral("xl/styles.xml"), XmlDeclaration + StyleSheet()) && ok;
    ok = AddPart(QStringLiteral("xl/_rels/workbook.xml.rels"), workbookRels) && ok;
    ok = AddPart(QStringLiteral("xl/workbook.xml"), workbook) && ok;
    ok = WriteSharedStrings() && ok;
    if (!m_zip.Close())
        ok = Fail(m_zip.LastError());
    // Read after Close, whose failure counts too. m_failed brings in what went wrong in earlier
    // row flushes and string cells.
    const bool failed = m_failed || !ok;
    // This also marks the workbook as not open, so a second Write gives NotWritten. On success
    // m_out is left pending for Commit.
    ClearParts();
    if (failed)
        m_out.Drop();
    return failed ? NotWritten : Saved;
}
