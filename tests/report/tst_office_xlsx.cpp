/*
 * Writes workbooks with CXLSData and reads them back with openpyxl and with LibreOffice's CSV
 * export, to see that both find what was put in. The writers add sheets, then cells from left to
 * right, with NewRow() after each row, and end with Save(). The Python scripts return the sheets
 * as JSON keyed by path, and Sheet() and Cell() pick values from it. AddSheet() puts the sheet's
 * name in the first row, so the rows written after it start at row 2 in the checks. Names, texts,
 * numbers, frozen panes and sheets continued past a row limit are covered.
 */
#include "OfficeValidators.h"
#include "TestSupport.h"

#include "report/XlsData.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

namespace {

// Returns at most the first eight rows of a sheet, and its last row apart, so long sheets keep the
// JSON small. A check with Cell() can therefore reach row 8 and no further. default=str turns
// values that JSON has no type for, such as dates, into text.
const QByteArray OpenpyxlScript = R"PY(
import json, sys, openpyxl
out = {}
for path in sys.argv[1:]:
    try:
        wb = openpyxl.load_workbook(path)
        sheets = []
        for ws in wb.worksheets:
            rows = [list(r) for r in ws.iter_rows(min_row=1, max_row=min(ws.max_row, 8), values_only=True)]
            last = list(next(ws.iter_rows(min_row=ws.max_row, max_row=ws.max_row, values_only=True)))
            widths = {k: v.width for k, v in ws.column_dimensions.items() if v.width}
            sheets.append({"title": ws.title, "freeze": ws.freeze_panes, "max_row": ws.max_row,
                           "rows": rows, "last": last, "widths": widths,
                           "selected": bool(ws.sheet_view.tabSelected)})
        out[path] = {"sheets": sheets}
    except Exception as e:
        out[path] = {"error": repr(e)}
print(json.dumps(out, default=str))
)PY";

// A spreadsheet export as the document writes one: parameters, then a trend sheet with
// frozen headers; names that need cleaning and numbering; texts that need escaping.
void WriteTrendWorkbook(const QString &path)
{
    CXLSData x;
    // ASSERT leaves only this helper, not the test that called it, which goes on to the readers
    // with whatever file there is. It also needs a function that returns void.
    ASSERT_TRUE(x.Open(path));
    x.AddSheet(QStringLiteral("Parámetros"), 0, 0);
    x.AddStringCell(QStringLiteral("Operador"));
    // The trailing control character isn't allowed in XML 1.0; the readers must get the text
    // without it and with the quotes and signs intact.
    x.AddStringCell(QString::fromUtf8("Ana & \"Luis\" <ok> 'x'\x01"));
    x.NewRow();
    // Three frozen rows and two columns: the name row and the two heading rows below, and the date
    // and time. openpyxl names the first free cell, C4.
    x.AddSheet(QStringLiteral("Tendencia"), 3, 2);
    x.AddStringCell(QStringLiteral("Fecha:"));
    x.AddStringCell(QStringLiteral("Hora:"));
    x.AddStringCell(QStringLiteral("Canal 1"));
    x.NewRow();
    x.AddStringCell(QStringLiteral(" "));
    x.AddStringCell(QStringLiteral(" "));
    x.AddStringCell(QStringLiteral("°C"));
    x.NewRow();
    // 2718.2818 is expected back as 2718.282, while the others, the long negative one included,
    // must return unchanged.
    const double values[] = {2718.2818, -12345678.5, 0.05, -0.25, 3.0};
    for (int r = 0; r < 5; ++r) {
        x.AddStringCell(QStringLiteral("02/01/2026"));
        x.AddStringCell(QStringLiteral("12:00:0%1").arg(r));
        x.AddNumberCell(values[r]);
        x.NewRow();
    }
    // Names that clash or hold forbidden characters. "tendencia" equals the second sheet's name
    // but for case and becomes "tendencia1."; the second name of 30 letters is cut to 29 to take
    // "1." within the 31 characters Excel allows; in "a[b]:c" each forbidden character turns into
    // a space.
    x.AddSheet(QStringLiteral("tendencia"), 0, 0);
    x.AddSheet(QString(30, u'L'), 0, 0);
    x.AddSheet(QString(30, u'L'), 0, 0);
    x.AddSheet(QStringLiteral("a[b]:c"), 0, 0);
    ASSERT_EQ(x.Save(), CWorkbook::Saved) << x.Workbook().LastError().toStdString();
}

void WriteContinuedWorkbook(const QString &path)
{
    CXLSData x;
    // With 12 rows to a sheet, the name and two headings leave room for 9 data rows. The 25 rows
    // below then fill three sheets: d0 to d8, d9 to d17 and d18 to d24.
    x.SetRowLimit(12);
    ASSERT_TRUE(x.Open(path));
    x.AddSheet(QStringLiteral("Trend"), 3, 2);
    x.AddStringCell(QStringLiteral("Fecha:"));
    x.AddStringCell(QStringLiteral("V"));
    x.NewRow();
    x.AddStringCell(QStringLiteral(" "));
    x.AddStringCell(QStringLiteral("mV"));
    x.NewRow();
    for (int r = 0; r < 25; ++r) {
        x.AddStringCell(QStringLiteral("d%1").arg(r));
        x.AddNumberCell(r + 0.5);
        x.NewRow();
    }
    ASSERT_EQ(x.Save(), CWorkbook::Saved);
}

// A file that can't be opened gives an empty text, so the caller's search fails there.
QString ReadText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QJsonObject Sheet(const QJsonObject &book, int i) { return book["sheets"].toArray().at(i).toObject(); }
QJsonValue Cell(const QJsonObject &sheet, int row, int column)
{
    return sheet["rows"].toArray().at(row - 1).toArray().at(column - 1);
}

// One LibreOffice run and one Python run for all workbooks: both start slowly.
TEST(OfficeValidators, WorkbooksOpenInLibreOfficeAndOpenpyxl)
{
    RecordingPresenter messages;
    QTemporaryDir dir;
    const QString trend = dir.filePath("trend.xlsx");
    const QString continued = dir.filePath("continued.xlsx");
    WriteTrendWorkbook(trend);
    WriteContinuedWorkbook(continued);
    const QStringList files = {trend, continued};

    QJsonObject result;
    QString why;
    ASSERT_TRUE(RunPythonValidator(OpenpyxlScript, files, result, why)) << why.toStdString();
    {
        SCOPED_TRACE("openpyxl: trend.xlsx");
        const QJsonObject book = result[trend].toObject();
        ASSERT_FALSE(book.contains("error")) << book["error"].toString().toStdString();
        QStringList titles;
        for (const QJsonValue &s : book["sheets"].toArray())
            titles << s.toObject()["title"].toString();
        // The sheets keep the order in which they were added, and the numbered names carry a dot
        // after the digit.
        EXPECT_EQ(titles, (QStringList{"Parámetros", "Tendencia", "tendencia1.", QString(30, u'L'), QString(29, u'L') + "1.", "a b  c"}));
        const QJsonObject params = Sheet(book, 0);
        EXPECT_EQ(Cell(params, 1, 1).toString(), "Parámetros");
        EXPECT_EQ(Cell(params, 2, 2).toString(), "Ana & \"Luis\" <ok> 'x'");
        EXPECT_TRUE(params["freeze"].isNull());
        EXPECT_TRUE(params["selected"].toBool());
        const QJsonObject sheet = Sheet(book, 1);
        EXPECT_EQ(sheet["freeze"].toString(), "C4");
        EXPECT_FALSE(sheet["selected"].toBool()) << "one selected tab";
        EXPECT_EQ(Cell(sheet, 2, 3).toString(), "Canal 1");
        EXPECT_EQ(Cell(sheet, 3, 3).toString(), "°C");
        EXPECT_EQ(Cell(sheet, 3, 1).toString(), " ");
        // Data starts in row 4, below the name and two headings, so the five values take rows 4 to
        // 8, the last the script returns.
        EXPECT_DOUBLE_EQ(Cell(sheet, 4, 3).toDouble(), 2718.282);
        EXPECT_DOUBLE_EQ(Cell(sheet, 5, 3).toDouble(), -12345678.5);
        EXPECT_DOUBLE_EQ(Cell(sheet, 6, 3).toDouble(), 0.05);
        EXPECT_DOUBLE_EQ(Cell(sheet, 7, 3).toDouble(), -0.25);
        EXPECT_DOUBLE_EQ(Cell(sheet, 8, 3).toDouble(), 3.0);
        EXPECT_DOUBLE_EQ(sheet["widths"].toObject()["B"].toDouble(), 9.0);
    }
    {
        SCOPED_TRACE("openpyxl: continued.xlsx");
        const QJsonObject book = result[continued].toObject();
        ASSERT_FALSE(book.contains("error")) << book["error"].toString().toStdString();
        const QJsonArray sheets = book["sheets"].toArray();
        ASSERT_EQ(sheets.size(), 3);
        // The first sheet keeps its plain name; the check is about the two continued from it,
        // which repeat the headings under a name of their own but have no frozen panes.
        for (int i = 1; i < 3; ++i) {
            const QJsonObject s = Sheet(book, i);
            EXPECT_EQ(s["title"].toString(), QStringLiteral("Trend (%1)").arg(i));
            EXPECT_TRUE(s["freeze"].isNull());
            EXPECT_EQ(Cell(s, 1, 1).toString(), s["title"].toString());
            EXPECT_EQ(Cell(s, 2, 1).toString(), "Fecha:") << "headers repeated";
            EXPECT_EQ(Cell(s, 3, 2).toString(), "mV");
        }
        // Row 4 is the first below the headings, and the first sheet ended with d8, so neither a
        // lost nor a doubled row can hide at the change of sheet.
        EXPECT_EQ(Cell(Sheet(book, 1), 4, 1).toString(), "d9");
        EXPECT_EQ(Sheet(book, 2)["last"].toArray().at(0).toString(), "d24");
        EXPECT_DOUBLE_EQ(Sheet(book, 2)["last"].toArray().at(1).toDouble(), 24.5);
    }

    const QString csv = dir.filePath("csv");
    ASSERT_TRUE(QDir().mkpath(csv));
    // 44 and 34 are the codes of the comma and the double quote; the closing -1 writes each sheet
    // to a file of its own, named after the workbook and the sheet.
    ASSERT_TRUE(ConvertWithLibreOffice(files, "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1", csv, why))
        << why.toStdString();
    {
        SCOPED_TRACE("LibreOffice");
        const QString tendencia = ReadText(csv + "/trend-Tendencia.csv");
        EXPECT_TRUE(tendencia.startsWith("Tendencia")) << tendencia.toStdString();
        EXPECT_TRUE(tendencia.contains("02/01/2026,12:00:00,2718.282")) << tendencia.toStdString();
        EXPECT_TRUE(tendencia.contains("12:00:01,-12345678.5"));
        EXPECT_TRUE(tendencia.contains("12:00:03,-0.25"));
        // In CSV a quote inside a quoted field is doubled, so this is the same text that openpyxl
        // gave above.
        EXPECT_TRUE(ReadText(csv + "/trend-Parámetros.csv").contains("Operador,\"Ana & \"\"Luis\"\" <ok> 'x'\""));
        const QString second = ReadText(csv + "/continued-Trend (2).csv");
        EXPECT_TRUE(second.startsWith("Trend (2)")) << second.toStdString();
        EXPECT_TRUE(second.contains("Fecha:,V")) << second.toStdString();
        EXPECT_TRUE(second.contains("d24,24.5"));
        // Six sheets of the first workbook and three of the second.
        EXPECT_EQ(QDir(csv).entryList({"*.csv"}).size(), 9) << QDir(csv).entryList().join(", ").toStdString();
    }
}

// Starts at row 2, past the sheet's name, and turns each value into text, so numbers are compared
// as strings. read_only goes through the rows as a stream and doesn't build the whole sheet in
// memory.
const QByteArray AllCellsScript = R"PY(
import json, sys, openpyxl
out = {}
for path in sys.argv[1:]:
    try:
        ws = openpyxl.load_workbook(path, read_only=True).worksheets[0]
        out[path] = {"rows": [[str(v) for v in r] for r in ws.iter_rows(min_row=2, values_only=True)]}
    except Exception as e:
        out[path] = {"error": repr(e)}
print(json.dumps(out))
)PY";

// The row's time, its own text; a word met on many rows; and a number.
QStringList ManyTextsRow(int r)
{
    // r counts tenths of a second: 12345 gives "00:20:34.500", the word at index 5 (" lead") and
    // "12345". No time repeats below 864000 rows, so each row adds a new text while the ten words
    // are shared. The CSV check joins the fields with bare commas, so a word with a comma or a
    // double quote would not fit here.
    static const QStringList words = {"R&D", "<ok>", "O'Brien", "señal", "°C", " lead", "trail ", "mV", "a>b", "Ω"};
    return {QString::asprintf("%02d:%02d:%02d.%03d", r / 36000 % 24, r / 600 % 60, r / 10 % 60, r % 10 * 100),
            words[r % words.size()], QString::number(r)};
}

// Tens of thousands of shared texts, their part written in many pieces: both readers give back
// every cell as it was written.
TEST(OfficeValidators, AWorkbookOfManySharedTextsReadsBackWhole)
{
    RecordingPresenter messages;
    QTemporaryDir dir;
    const QString path = dir.filePath("textos.xlsx");
    constexpr int kRows = 50000;
    {
        // The block ends the writer's life before any reader opens the file.
        CXLSData x;
        ASSERT_TRUE(x.Open(path));
        x.AddSheet(QStringLiteral("Textos"), 0, 0);
        for (int r = 0; r < kRows; ++r) {
            const QStringList row = ManyTextsRow(r);
            x.AddStringCell(row[0]);
            x.AddStringCell(row[1]);
            x.AddNumberCell(r);
            x.NewRow();
        }
        ASSERT_EQ(x.Save(), CWorkbook::Saved) << x.Workbook().LastError().toStdString();
    }
    QJsonObject result;
    QString why;
    ASSERT_TRUE(RunPythonValidator(AllCellsScript, {path}, result, why)) << why.toStdString();
    const QJsonObject book = result[path].toObject();
    ASSERT_FALSE(book.contains("error")) << book["error"].toString().toStdString();
    const QJsonArray rows = book["rows"].toArray();
    ASSERT_EQ(rows.size(), kRows + 1) << "and the empty row after the last";
    for (int r = 0; r < kRows; ++r) {
        const QJsonArray cells = rows.at(r).toArray();
        const QStringList want = ManyTextsRow(r);
        // ASSERT stops at the first wrong row; a shift of one row would otherwise print tens of
        // thousands of failures.
        ASSERT_EQ(cells.at(0).toString(), want[0]) << "openpyxl, row " << r;
        ASSERT_EQ(cells.at(1).toString(), want[1]) << "openpyxl, row " << r;
        ASSERT_EQ(cells.at(2).toString(), want[2]) << "openpyxl, row " << r;
    }

    const QString csv = dir.filePath("csv");
    ASSERT_TRUE(QDir().mkpath(csv));
    ASSERT_TRUE(ConvertWithLibreOffice({path}, "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1", csv, why))
        << why.toStdString();
    const QStringList lines = ReadText(csv + "/textos-Textos.csv").split(u'\n');
    ASSERT_GE(lines.size(), kRows + 1) << QDir(csv).entryList().join(", ").toStdString();
    // The name row has one cell, and the export pads it to the three columns of the sheet.
    EXPECT_EQ(lines[0].toStdString(), "Textos,,");
    for (int r = 0; r < kRows; ++r)
        ASSERT_EQ(lines[r + 1].toStdString(), ManyTextsRow(r).join(u',').toStdString()) << "LibreOffice, row " << r;
}

} // namespace

// Session names become sheet names: what the spreadsheet programs allow stays, escaped.
TEST(OfficeValidators, SheetNamesWithAmpersandsAndApostrophesReadBackAsWritten)
{
    RecordingPresenter messages;
    QTemporaryDir dir;
    const QString path = dir.filePath("names.xlsx");
    // "O'Brien's" has apostrophes only inside and must stay, while those at both ends of "''Lab''"
    // go, as a sheet name may not begin or end with one. Double quotes and angle brackets each
    // become a space, so "<&>" reads back as " & " with its outer spaces kept.
    const QStringList names = {"R&D", "O'Brien's", "''Lab''", "a \"b\" & c", "<&>"};
    {
        CXLSData x;
        ASSERT_TRUE(x.Open(path));
        for (const QString &name : names)
            x.AddSheet(name, 0, 0);
        ASSERT_EQ(x.Save(), CWorkbook::Saved) << x.Workbook().LastError().toStdString();
    }
    QJsonObject result;
    QString why;
    ASSERT_TRUE(RunPythonValidator(OpenpyxlScript, {path}, result, why)) << why.toStdString();
    const QJsonObject book = result[path].toObject();
    ASSERT_FALSE(book.contains("error")) << book["error"].toString().toStdString();
    const QStringList want = {"R&D", "O'Brien's", "Lab", "a  b  & c", " & "};
    QStringList titles;
    for (const QJsonValue &s : book["sheets"].toArray()) {
        titles << s.toObject()["title"].toString();
        // Compared with the title read from the same sheet, so the cell must hold the cleaned name
        // and not the one passed in.
        EXPECT_EQ(Cell(s.toObject(), 1, 1).toString(), titles.back()) << "A1 holds the sheet's name";
    }
    EXPECT_EQ(titles, want);
}
