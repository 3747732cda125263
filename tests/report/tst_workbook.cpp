/*
 * Workbooks are written through CXLSData into a temporary directory, then the finished archive is
 * opened again with CZip and its XML parts are compared with expected text. A test follows the
 * writer's order: Open, AddSheet, cells from left to right with NewRow after each row, and Save,
 * which gives the final verdict. A1 holds the sheet's name, so the first cells added land in row
 * 2, and many expected references depend on that. Texts mostly go into one table shared by the
 * sheets, and cells hold their index in it. Further tests cover memory use, the row limit and
 * failures to write.
 */
#include "FileSizeLimit.h"
#include "TestSupport.h"

#include "report/XlsData.h"
#include "util/FileNameBytes.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <dirent.h>
#include <random>
#include <sys/stat.h>

namespace {

// Uses EXPECT because ASSERT can't be used in a function that returns a value. After a failure the
// test goes on with empty data, and its content checks fail as well.
QByteArray Part(const QString &archive, const QString &name)
{
    CZip r;
    QByteArray data;
    EXPECT_TRUE(r.Open(archive, CZip::ModeRead)) << archive.toStdString();
    EXPECT_TRUE(r.ReadEntry(name, data)) << name.toStdString();
    return data;
}

// An archive that can't be opened gives an empty list, which no expected list of entries matches.
QStringList Entries(const QString &archive)
{
    CZip r;
    QStringList names;
    if (r.Open(archive, CZip::ModeRead)) {
        for (int i = 0; i < r.EntryCount(); ++i)
            names << r.EntryName(i);
    }
    return names;
}

// An XML error also makes atEnd() true, so the loop ends either way and only hasError() tells the
// cases apart.
bool WellFormed(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    while (!reader.atEnd())
        reader.readNext();
    return !reader.hasError();
}

// The shared strings in index order.
QStringList SharedStrings(const QString &archive)
{
    // The position in the returned list is the number that a cell of type "s" stores. Reading
    // through the XML parser also turns entities back into characters.
    QXmlStreamReader reader(Part(archive, "xl/sharedStrings.xml"));
    QStringList out;
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == QLatin1String("t"))
            out << reader.readElementText();
    }
    return out;
}

TEST(CellNumbers, TextOfEachMagnitude)
{
    struct Case
    {
        double x;
        const char *text;
    };
    // Below 1000 up to six decimals are kept, from 1000 on up to three, and trailing zeros go:
    // -12.3456789 becomes -12.345679, but 2718.2818 becomes 2718.282. A value that rounds to
    // nothing is "0" without a minus sign. -5e9 is still written out, while 1.23e17 takes an
    // exponent.
    const Case cases[] = {
        {12.5, "12.5"},          {3.0, "3"},           {0.05, "0.05"},           {2718.2818, "2718.282"},
        {0.5, "0.5"},            {-0.25, "-0.25"},     {1000, "1000"},           {999.9999995, "1000"},
        {1, "1"},                {0, "0"},             {-1e-13, "0"},            {1234.5675, "1234.568"},
        {-2718.2818, "-2718.282"}, {-12.3456789, "-12.345679"}, {-9.5e6, "-9500000"}, {-5e9, "-5000000000"},
        {1.23e17, "1.23e+17"},   {-4.5e300, "-4.5e+300"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FormatCellNumber(c.x), QByteArray(c.text)) << c.x;
    // NaN has no number to show in a cell, so its text is empty.
    EXPECT_TRUE(FormatCellNumber(std::nan("")).isEmpty());
}

TEST(CellNumbers, ColumnLetters)
{
    // Letters count in base 26 without a zero: 27 is 1*26 + 1, so AA; 702 is 26*26 + 26, so ZZ;
    // 703 needs a third letter. XFD is 24*676 + 6*26 + 4 = 16384, the last column of the format.
    const std::pair<unsigned, const char *> cases[] = {{1, "A"}, {26, "Z"}, {27, "AA"}, {702, "ZZ"}, {703, "AAA"}, {16384, "XFD"}};
    for (const auto &[column, letters] : cases)
        EXPECT_EQ(ColumnLetters(column), QByteArray(letters)) << column;
}

// Each test writes into a directory of its own, so fixed file names never meet those of another
// test.
class WorkbookTest : public AppTest
{
protected:
    QTemporaryDir dir;
    QString Path(const QString &name) const { return dir.filePath(name); }
};

TEST_F(WorkbookTest, SheetNamesAreValidAndUnique)
{
    CXLSData x;
    ASSERT_TRUE(x.Open(Path("names.xlsx")));
    const QString thirty(30, u'n');
    const QString thirtyOne(31, u'm');
    struct Case
    {
        QString in;
        QString out;
    };
    // The order matters, since each name is compared with the ones before it. "data" can't become
    // "data1.", because "Data1." is taken when case is ignored, so it gets 2. The empty name is
    // the seventh sheet, hence "7". Thirty n's plus "1." would be 32 long, so one n is dropped to
    // reach 31.
    const QList<Case> cases = {
        {"Data", "Data"},
        {"Data", "Data1."},
        {"data", "data2."},                           // programs take names without regard to case
        {QString(40, u'x'), QString(31, u'x')},
        {"a[b]c:d", "a b c d"},
        {"'quoted'", "quoted"},
        {"", "7"},                                    // the sheet counter
        {"x\x01y", "x y"},
        {thirty, thirty},
        {thirty, QString(29, u'n') + "1."},            // numbered names stay within 31
        {thirtyOne, thirtyOne},
        {thirtyOne, QString(28, u'm') + "1."},
        {"''twice''", "twice"},                       // no apostrophe at either end, however many
        {"history", "history1."},                     // a name spreadsheet programs keep
    };
    for (const Case &c : cases) {
        x.AddSheet(c.in, 0, 0);
        ASSERT_FALSE(x.SheetNames().isEmpty());
        EXPECT_EQ(x.SheetNames().back(), c.out) << c.in.toStdString();
        EXPECT_LE(x.SheetNames().back().size(), 31);
    }
    ASSERT_EQ(x.Save(), CWorkbook::Saved);
    const QByteArray workbook = Part(Path("names.xlsx"), "xl/workbook.xml");
    // The sheet's relation id is one above its sheetId: the second sheet has rId3.
    EXPECT_TRUE(workbook.contains("<sheet name=\"Data1.\" sheetId=\"2\" r:id=\"rId3\" />"));
    // A1 of every sheet holds its name.
    const QStringList strings = SharedStrings(Path("names.xlsx"));
    EXPECT_TRUE(strings.contains("data2.") && strings.contains("a b c d"));
}

TEST_F(WorkbookTest, PackagePartsPanesWidthsAndStrings)
{
    const QString path = Path("book.xlsx");
    CXLSData x;
    ASSERT_TRUE(x.Open(path));
    // Three header rows and two header columns, the title in row 1 being one of the three. The
    // frozen pane therefore begins at C4.
    x.AddSheet("Trend", 3, 2);
    x.AddStringCell("Fecha:");
    x.AddStringCell("twelve bytes");
    x.AddStringCell(QString(300, u'w'));
    // Holds each character that XML needs escaped, and a control character that XML 1.0 doesn't
    // allow at all.
    x.AddStringCell("A & <b> \"c\" 'd'\x02");
    x.NewRow();
    // The header texts are in row 2, so these rows are 3 to 1002, which is where B1002 below comes
    // from.
    for (int i = 0; i < 1000; ++i) {
        x.AddStringCell("same");
        x.AddNumberCell(-12345678.5);
        x.NewRow();
    }
    x.AddSheet("Other", 1, 0);
    x.AddStringCell(" lead");
    ASSERT_EQ(x.Save(), CWorkbook::Saved) << x.Workbook().LastError().toStdString();

    // The order of the entries is fixed too: the sheets come first and the shared strings last,
    // when no sheet can add to them any more.
    EXPECT_EQ(Entries(path), (QStringList{"xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml", "[Content_Types].xml",
                                          "_rels/.rels", "xl/styles.xml", "xl/_rels/workbook.xml.rels", "xl/workbook.xml",
                                          "xl/sharedStrings.xml"}));
    for (const QString &name : Entries(path)) {
        const QByteArray xml = Part(path, name);
        EXPECT_TRUE(xml.startsWith("<?xml version=\"1.0\" encoding=\"utf-8\"?>")) << name.toStdString();
        EXPECT_TRUE(WellFormed(xml)) << name.toStdString();
    }
    const QByteArray sheet1 = Part(path, "xl/worksheets/sheet1.xml");
    EXPECT_TRUE(sheet1.contains("<sheetView workbookViewId=\"0\" tabSelected=\"1\"><pane state=\"frozen\" activePane=\"bottomRight\" "
                                "topLeftCell=\"C4\" ySplit=\"3\" xSplit=\"2\"/>"));
    // A width is the longest text's bytes plus one, so 12 gives 13. The 300 characters in the next
    // column stop at 255.
    EXPECT_TRUE(sheet1.contains("<col min=\"2\" max=\"2\" width=\"13\"/>")) << "12 bytes give 13";
    EXPECT_TRUE(sheet1.contains("<col min=\"3\" max=\"3\" width=\"255\"/>")) << "the widest a column can be";
    EXPECT_FALSE(sheet1.contains("<col min=\"5\"")) << "no entries after the last column with text";
    EXPECT_TRUE(sheet1.contains("<c r=\"B1002\"><v>-12345678.5</v></c>"));
    const QByteArray sheet2 = Part(path, "xl/worksheets/sheet2.xml");
    EXPECT_FALSE(sheet2.contains("tabSelected")) << "only the first sheet is selected";
    // With header rows but no header columns there is no right-hand part, so the active pane is
    // bottomLeft and starts at A2.
    EXPECT_TRUE(sheet2.contains("activePane=\"bottomLeft\" topLeftCell=\"A2\" ySplit=\"1\" xSplit=\"0\""));

    const QByteArray sst = Part(path, "xl/sharedStrings.xml");
    // The eight different texts are two sheet names, four header texts, "same" and " lead". The
    // count takes every use: 1000 times "same" and the other seven once each make 1007.
    EXPECT_TRUE(sst.contains("<sst uniqueCount=\"8\" count=\"1007\""));
    EXPECT_TRUE(sst.contains("<si><t>A &amp; &lt;b&gt; &quot;c&quot; &apos;d&apos;</t></si>")) << "escaped, control dropped";
    // Indexes follow first use: the sheet name is 0, the four header texts are 1 to 4, so "same"
    // is 5.
    EXPECT_EQ(SharedStrings(path).indexOf("same"), 5);
    // Without xml:space="preserve" a reader may drop the leading blank.
    EXPECT_TRUE(sst.contains("<t xml:space=\"preserve\"> lead</t>"));
    const QByteArray rels = Part(path, "xl/_rels/workbook.xml.rels");
    // The shared strings take the next relation id after the sheets: two sheets use rId2 and rId3,
    // which leaves rId4.
    EXPECT_TRUE(rels.contains("Target=\"/xl/sharedStrings.xml\" Id=\"rId4\""));
    const QByteArray styles = Part(path, "xl/styles.xml");
    EXPECT_EQ(styles.count('\n'), 17) << "18 lines";
}

TEST_F(WorkbookTest, InlineTextsStayOutOfTheSharedStrings)
{
    const QString path = Path("inline.xlsx");
    CXLSData x;
    ASSERT_TRUE(x.Open(path));
    x.AddSheet("Medidas", 0, 0);
    for (int i = 0; i < 500; ++i) {
        x.AddStringCell("1/4/2024");
        // The seconds are padded to two digits. The row for i = 1 is sheet row 3, below the title
        // and the row for i = 0, so B3 holds 10:23:01,5.
        x.AddInlineStringCell(QStringLiteral("10:23:%1,5").arg(i % 60, 2, 10, QLatin1Char('0')));
        x.NewRow();
    }
    // These two go into the last row, as columns A and B. The second is 40 wide and sets column
    // B's width to 41.
    x.AddInlineStringCell(" a & <b>\x02");
    x.AddInlineStringCell(QString(40, u'w'));
    ASSERT_EQ(x.Save(), CWorkbook::Saved) << x.Workbook().LastError().toStdString();

    const QByteArray sheet = Part(path, "xl/worksheets/sheet1.xml");
    EXPECT_TRUE(WellFormed(sheet));
    EXPECT_TRUE(sheet.contains("<c r=\"B3\" t=\"inlineStr\"><is><t>10:23:01,5</t></is></c>"));
    EXPECT_TRUE(sheet.contains("<is><t xml:space=\"preserve\"> a &amp; &lt;b&gt;</t></is>")) << "escaped as shared ones are";
    EXPECT_TRUE(sheet.contains("<col min=\"2\" max=\"2\" width=\"41\"/>")) << "inline texts count for the widths";
    // The sheet name and the one date only.
    EXPECT_EQ(SharedStrings(path), (QStringList{"Medidas", "1/4/2024"}));
    // 500 uses of the date and one of the sheet's name make 501; the 502 inline texts count in
    // neither number.
    EXPECT_TRUE(Part(path, "xl/sharedStrings.xml").contains("uniqueCount=\"2\" count=\"501\""));
}

// Rows of every kind of text a table meets: times that never repeat, dates and words that
// do, texts to escape or with blanks at their ends, other scripts, empty and very long ones,
// on two sheets; from a fixed seed, so the parts are the same every time.
void WriteFixedRows(CXLSData &x)
{
    // mt19937 gives the same numbers on every platform, unlike the standard distributions, so the
    // draws below use a plain remainder. Adding, removing or reordering a call to random() changes
    // every row after it and with it the digest.
    std::mt19937 random(20240601);
    // Characters to escape, a blank and a tab, a control character, and letters of two, three and
    // four bytes in UTF-8.
    const QStringList pieces = {"a", "Z", "7", " ", "&", "<", ">", "\"", "'", "\t", "\x01", "ñ", "€", "😀", "°C", "mV"};
    // Joins 0 to 23 pieces, so a word can be empty or have blanks at either end.
    const auto word = [&] {
        QString w;
        for (unsigned n = random() % 24; n > 0; --n)
            w += pieces[qsizetype(random() % unsigned(pieces.size()))];
        return w;
    };
    QStringList seen;
    x.AddSheet("Medidas", 3, 2);
    x.AddStringCell("Fecha");
    x.AddStringCell("Hora");
    x.AddStringCell("");
    x.NewRow();
    for (int r = 0; r < 120000; ++r) {
        // The date changes every 36000 rows, so it runs from 1/1/2024 to 4/1/2024 and is repeated
        // thousands of times.
        x.AddStringCell(QStringLiteral("%1/1/2024").arg(1 + r / 36000));
        // Starts at 10:00:00,0 and moves on by 0.7 s a row. The last row reaches 09:19:59,3 on the
        // next day, short of the starting time, so no time of day comes twice.
        const int tenths = 36000 * 10 + r * 7;
        x.AddStringCell(QStringLiteral("%1:%2:%3,%4")
                            .arg(tenths / 36000 % 24, 2, 10, QLatin1Char('0'))
                            .arg(tenths / 600 % 60, 2, 10, QLatin1Char('0'))
                            .arg(tenths / 10 % 60, 2, 10, QLatin1Char('0'))
                            .arg(tenths % 10));
        x.AddNumberCell(double(int(random() % 2000001) - 1000000) / 1000.0);
        // Of each five rows one brings a new word and the next repeats an earlier one, chosen at
        // random. This gives 24000 words and as many repeats.
        if (r % 5 == 0) {
            const QString w = word();
            seen << w;
            x.AddStringCell(w);
        } else if (r % 5 == 1 && !seen.isEmpty()) {
            x.AddStringCell(seen[qsizetype(random() % unsigned(seen.size()))]);
        }
        x.NewRow();
    }
    x.AddSheet("Otra", 1, 0);
    // A single text of more than three million characters, far longer than the others, next to one
    // of 5000 two-byte letters.
    x.AddStringCell(QString(3 << 20, u'x') + "fin");
    x.AddStringCell(QString(5000, u'é'));
    x.AddInlineStringCell(" en línea & ");
    x.NewRow();
    // Every 97th word is used again on the second sheet, which must find the indexes given on the
    // first.
    for (qsizetype i = 0; i < seen.size(); i += 97) {
        x.AddStringCell(seen[i]);
        x.AddStringCell("Medidas");
        x.NewRow();
    }
}

// The name and the bytes of every part, in the archive's order.
QByteArray PartsDigest(const QString &archive)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    CZip r;
    EXPECT_TRUE(r.Open(archive, CZip::ModeRead));
    for (int i = 0; i < r.EntryCount(); ++i) {
        QByteArray data;
        EXPECT_TRUE(r.ReadEntry(r.EntryName(i), data));
        // Name and size go in ahead of the data, so bytes that moved from one part to its
        // neighbour still change the digest. The parts are hashed as read from the archive,
        // unpacked, so the way they are compressed makes no difference.
        hash.addData(r.EntryNameUtf8(i) + '\n' + QByteArray::number(data.size()) + '\n');
        hash.addData(data);
    }
    return hash.result().toHex();
}

// The package made of a fixed set of rows, part by part, as the writer has always made it.
TEST_F(WorkbookTest, FixedRowsGiveTheSamePartsAsEver)
{
    const QString path = Path("fixed.xlsx");
    CXLSData x;
    ASSERT_TRUE(x.Open(path));
    WriteFixedRows(x);
    ASSERT_EQ(x.Save(), CWorkbook::Saved) << x.Workbook().LastError().toStdString();
    // The count can be worked out from the rows: 240000 dates and times, 48000 words, 2 sheet
    // names, 3 headers, 2 long texts and 248 * 2 cells at the end make 288503. Empty texts are
    // included.
    EXPECT_TRUE(Part(path, "xl/sharedStrings.xml").startsWith(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><sst uniqueCount=\"141120\" count=\"288503\""));
    // A change of a single byte in any part fails here without saying where. A deliberate change
    // to the writer or to the rows needs a new value.
    EXPECT_EQ(PartsDigest(path).toStdString(), "e670d90d0e160faa8e067c9eeb25d3386f3e374f8636457a03e15f58adc76d31");
}

// A million rows a tenth of a second apart, their times as shared texts: the 864,000 times
// of a day, each met once, cost the workbook a few tens of bytes each at its peak.
TEST_F(WorkbookTest, AMillionRowsOfTimesAsSharedTextsStayLean)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own bookkeeping is counted too";
#else
    const QString path = Path("times.xlsx");
    // Taken before the workbook exists, so that what the process already used isn't charged to it.
    const qint64 before = ResetPeakBytes();
    {
        CXLSData x;
        ASSERT_TRUE(x.Open(path));
        x.AddSheet("Medidas", 3, 2);
        char text[16];
        for (int r = 0; r < 1000000; ++r) {
            // The last 136000 rows repeat times from the start of the day and must add no new
            // text.
            const int tenths = r % 864000;
            std::snprintf(text, sizeof text, "%02d:%02d:%02d,%03d", tenths / 36000, tenths / 600 % 60, tenths / 10 % 60,
                          tenths % 10 * 100);
            x.AddStringCell(QString::fromLatin1(text));
            x.AddNumberCell(r * 0.001);
            x.NewRow();
        }
        ASSERT_EQ(x.Workbook().UniqueCount(), 864000 + 1) << "and the sheet's name";
        EXPECT_LE(x.Workbook().SharedStrings().MemoryBytes(), 40 * x.Workbook().UniqueCount());
        ASSERT_EQ(x.Save(), CWorkbook::Saved) << x.Workbook().LastError().toStdString();
    }
    // VmHWM is the highest resident size the process has reached, so it can be read after the
    // workbook is gone and still show the peak.
    const qint64 peak = ProcessStatusBytes("VmHWM:") - before;
    // 64 MiB over 864,001 texts is about 78 bytes for each, with the sheet's own buffers included.
    EXPECT_LE(peak, 64 << 20) << "peak " << peak / 1048576.0 << " MiB";
    // The last time of the day is the last new text, so it must close the table: the repeated rows
    // after it add nothing.
    EXPECT_TRUE(Part(path, "xl/sharedStrings.xml").contains("<si><t>23:59:59,900</t></si></sst>"));
#endif
}

TEST_F(WorkbookTest, ASecondWorkbookHasOnlyItsOwnStrings)
{
    // One object writes both files, so the second Open has to start with an empty table. Otherwise
    // the texts of one.xlsx would come first in two.xlsx.
    CXLSData x;
    for (const char *name : {"one.xlsx", "two.xlsx"}) {
        ASSERT_TRUE(x.Open(Path(name)));
        x.AddSheet(name, 0, 0);
        x.AddStringCell(QStringLiteral("only in %1").arg(QLatin1String(name)));
        ASSERT_EQ(x.Save(), CWorkbook::Saved);
    }
    EXPECT_EQ(SharedStrings(Path("two.xlsx")), (QStringList{"two.xlsx", "only in two.xlsx"}));
}

// A folder whose name is no UTF-8: the workbook, written beside its place and moved over it,
// lands there under the name's own bytes, and an old one there is replaced.
TEST_F(WorkbookTest, AFolderNamedByBytesThatAreNoUtf8GetsTheWorkbook)
{
    const QByteArray folder = QFile::encodeName(dir.path()) + "/d\xE9";
    // The folder is made by the system call, with its name as raw bytes; \xE9 on its own is not
    // valid UTF-8.
    ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
    const QByteArray file = folder + "/libro\xE9.xlsx";
    for (const char *text : {"primero", "segundo"}) {
        CXLSData x;
        // The second argument allows an existing file to be replaced. The second pass needs it, as
        // Open refuses a taken name without it.
        ASSERT_TRUE(x.Open(FileNameFromBytes(file), true)) << x.Workbook().LastError().toStdString();
        x.AddSheet(QStringLiteral("Hoja"), 0, 0);
        x.AddStringCell(QString::fromLatin1(text));
        ASSERT_EQ(x.Save(), CWorkbook::Saved) << x.Workbook().LastError().toStdString();
        EXPECT_EQ(SharedStrings(FileNameFromBytes(file)), (QStringList {"Hoja", text}));
    }
    QList<QByteArray> entries;
    if (DIR *d = ::opendir(folder.constData())) {
        while (const dirent *e = ::readdir(d))
            if (QByteArray(e->d_name) != "." && QByteArray(e->d_name) != "..")
                entries << QByteArray(e->d_name);
        ::closedir(d);
    }
    // The directory is read with readdir to compare names byte for byte. A single entry means that
    // the temporary file beside it is gone and that the second pass made no extra file.
    EXPECT_EQ(entries, QList<QByteArray> {"libro\xE9.xlsx"});
    RemoveFolderTree(folder);
}

TEST_F(WorkbookTest, LongSheetsFlushAndFixTheirWidthsFirst)
{
    const QString path = Path("long.xlsx");
    CXLSData x;
    ASSERT_TRUE(x.Open(path));
    x.AddSheet("L", 0, 0);
    // About 10 MB of XML: flushed at least twice; the long text after the first flush no
    // longer widens its column.
    for (int r = 0; r < 120000; ++r) {
        x.AddNumberCell(r);
        x.AddNumberCell(r * 0.5);
        // The 40-character text comes at row 110000, when part of the sheet has already been
        // flushed.
        x.AddStringCell(r == 110000 ? QString(40, u'z') : QStringLiteral("t"));
        x.NewRow();
    }
    ASSERT_EQ(x.Save(), CWorkbook::Saved);
    const QByteArray sheet = Part(path, "xl/worksheets/sheet1.xml");
    EXPECT_GT(sheet.size(), 8000000);
    EXPECT_TRUE(WellFormed(sheet));
    // The column widths stand before the rows in a sheet's XML, so they are settled at the first
    // flush. "t" gives 1 + 1 = 2, and the later 40 characters no longer count.
    EXPECT_TRUE(sheet.contains("<col min=\"3\" max=\"3\" width=\"2\"/>"));
    // r = 119999 is in row 120001, after the title and the row for r = 0 in row 2.
    EXPECT_TRUE(sheet.contains("<c r=\"B120001\"><v>59999.5</v></c>"));
}

TEST_F(WorkbookTest, FullSheetsContinueWithTheirHeaders)
{
    const QString path = Path("cont.xlsx");
    CXLSData x;
    // A limit of ten rows makes the sheet run over after a few cells. The title and two header
    // rows leave room for seven data rows.
    x.SetRowLimit(10);
    ASSERT_TRUE(x.Open(path));
    x.AddSheet("Trend", 3, 2);
    x.AddStringCell("Fecha:");
    x.AddStringCell("V");
    x.NewRow();
    x.AddStringCell(" ");
    x.AddStringCell("mV");
    x.NewRow();
    for (int r = 0; r < 20; ++r) {
        x.AddNumberCell(r);
        x.NewRow();
    }
    ASSERT_EQ(x.Save(), CWorkbook::Saved);
    // Twenty values at seven a sheet need three sheets: 0 to 6, 7 to 13 and 14 to 19.
    EXPECT_EQ(x.SheetNames(), (QStringList{"Trend", "Trend (1)", "Trend (2)"}));
    const QByteArray second = Part(path, "xl/worksheets/sheet2.xml");
    EXPECT_FALSE(second.contains("<pane"));
    const QStringList strings = SharedStrings(path);
    // Gives a cell's text whether it is stored as a number or as an index into the shared strings;
    // the t="s" capture decides which. A cell that isn't found gives a null text, so the
    // comparison fails.
    const auto cell = [&](const QByteArray &sheet, const char *ref) {
        const QRegularExpression re(QStringLiteral("<c r=\"%1\"( s=\"\\d\")?( t=\"s\")?><v>([^<]*)</v>").arg(QLatin1String(ref)));
        const auto m = re.match(QString::fromUtf8(sheet));
        if (!m.hasMatch())
            return QString();
        return m.captured(2).isEmpty() ? m.captured(3) : strings.value(m.captured(3).toInt());
    };
    EXPECT_EQ(cell(second, "A1"), "Trend (1)");
    EXPECT_EQ(cell(second, "A2"), "Fecha:");
    EXPECT_EQ(cell(second, "B3"), "mV");
    EXPECT_EQ(cell(second, "A4"), "7") << "the data go on below the repeated headers";
    EXPECT_EQ(cell(Part(path, "xl/worksheets/sheet1.xml"), "A10"), "6");
}

TEST_F(WorkbookTest, TheFormatsRowLimitStartsAContinuationSheet)
{
    const QString path = Path("limit.xlsx");
    CXLSData x;
    ASSERT_TRUE(x.Open(path));
    x.AddSheet("Trend", 3, 2);
    x.AddStringCell("Fecha:");
    x.NewRow();
    x.AddStringCell("V");
    x.NewRow();
    // Starts at 4, below the title and two header rows, so each value equals the row it would have
    // on one endless sheet. The last value is one past the limit.
    for (int r = 4; r <= CWorksheet::MaxRows + 1; ++r) {
        x.AddNumberCell(r);
        x.NewRow();
    }
    ASSERT_EQ(x.Save(), CWorkbook::Saved);
    EXPECT_EQ(x.SheetNames(), (QStringList{"Trend", "Trend (1)"}));
    const QByteArray first = Part(path, "xl/worksheets/sheet1.xml");
    // The sheet ends right after its last allowed row, with no empty row added by the NewRow that
    // follows it.
    EXPECT_TRUE(first.contains("<c r=\"A1048576\"><v>1048576</v></c></row></sheetData>"));
    const QByteArray second = Part(path, "xl/worksheets/sheet2.xml");
    // Index 0 is the sheet name, so the headers "Fecha:" and "V" are 1 and 2. The continuation
    // refers to the same entries instead of adding them again.
    EXPECT_TRUE(second.contains("<c r=\"A2\" t=\"s\"><v>1</v></c></row><row><c r=\"A3\" t=\"s\"><v>2</v></c></row>"
                                "<row><c r=\"A4\"><v>1048577</v></c>"))
        << "after the title and the repeated headers";
}

TEST_F(WorkbookTest, FailuresAreReportedAsFailures)
{
    CXLSData x;
    EXPECT_EQ(x.Save(), CWorkbook::NotWritten) << "nothing open";
    EXPECT_FALSE(x.Open(Path("no/folder/x.xlsx")));
    // After a failed Open, adding sheets and cells must be harmless, and Save must still report
    // that nothing was written.
    x.AddSheet("ignored", 0, 0);
    x.AddStringCell("ignored");
    EXPECT_EQ(x.Save(), CWorkbook::NotWritten);

    QFile existing(Path("there.xlsx"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("keep me");
    existing.close();
    // Without the second argument an existing file makes Open fail, and its content is read back
    // below to show that it wasn't touched.
    EXPECT_FALSE(x.Open(Path("there.xlsx"))) << "an existing file is never overwritten";
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), "keep me");

    ASSERT_TRUE(x.Open(Path("full.xlsx")));
    x.AddSheet("Big", 0, 0);
    {
        // The limit belongs to this block, so it covers both the rows and Save. The cell calls
        // report nothing themselves; the failure has to be remembered until Save returns it.
        FileSizeLimit limit(32 * 1024);
        for (int r = 0; r < 50000; ++r) {
            x.AddStringCell(QString::number(qint64(r) * 7919));
            x.NewRow();
        }
        EXPECT_EQ(x.Save(), CWorkbook::NotWritten);
    }
}

} // namespace

// Every part fits on the disk, the archive as a whole does not: the failure comes at the
// very end, when the archive is put together, and the workbook reports it.
TEST_F(WorkbookTest, AFailureWhileTheArchiveIsPutTogetherFailsTheSave)
{
    // Builds the same workbook on each call, so the size of the first result tells how large the
    // second would become.
    const auto write = [&](const QString &path) {
        CXLSData x;
        EXPECT_TRUE(x.Open(path));
        x.AddSheet("Trend", 0, 0);
        for (int r = 0; r < 200; ++r) {
            x.AddStringCell(QString::number(qint64(r) * 7919));
            x.NewRow();
        }
        return x.Save();
    };
    ASSERT_EQ(write(Path("whole.xlsx")), CWorkbook::Saved);
    const qint64 whole = QFileInfo(Path("whole.xlsx")).size();
    {
        // 64 bytes less than the whole archive: enough for each part, too little for the finished
        // file.
        FileSizeLimit limit(whole - 64);
        // Where the limit can't be set, the test stops here instead of blaming the writer for a
        // save that succeeded.
        ASSERT_TRUE(limit.Active());
        EXPECT_EQ(write(Path("cut.xlsx")), CWorkbook::NotWritten);
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"whole.xlsx"})
        << "neither the cut archive nor its temporary file is left";
}
