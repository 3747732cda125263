#include "DocxFixtures.h"
#include "OfficeValidators.h"
#include "FileSizeLimit.h"
#include "TestSupport.h"

#include "report/Docx.h"
#include "report/Zip.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace {

void WriteFileBytes(const QString &path, const QByteArray &data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(f.write(data), data.size());
}

DOCX Lists()
{
    DOCX docx;
    docx.StringList() = {{"Session_Name", "Bomba3"}, {"Location", "Planta Norte"}, {"A", "1"}, {"B", "2"}};
    TableSubType t;
    t.key = "Tbl";
    t.rows = {{{"x"}, {"y"}, {"z"}}};
    docx.TableList() = {t};
    return docx;
}

TEST(DocxFilter, PlaceholdersInRunTexts)
{
    struct Case
    {
        const char *in;
        const char *out;
    };
    const Case cases[] = {
        {"<w:r><w:t>{Session_Name}</w:t></w:r>", "<w:r><w:t>Bomba3</w:t></w:r>"},
        // Split over runs with proofing marks between them: one run keeps the value.
        {"<w:r><w:t>{Session_</w:t></w:r><w:proofErr w:type=\"spellStart\"/><w:r><w:t>Name}</w:t></w:r>",
         "<w:r><w:t>Bomba3</w:t></w:r>"},
        {"<w:r><w:rPr><w:i/></w:rPr><w:t>{</w:t></w:r><w:r><w:t>Location</w:t></w:r><w:r><w:t>}</w:t></w:r>",
         "<w:r><w:rPr><w:i/></w:rPr><w:t xml:space=\"preserve\"> Planta Norte</w:t></w:r>"},
        {"<w:r><w:t>{Foo}</w:t></w:r>", "<w:r><w:t>Foo</w:t></w:r>"},
        {"<w:r><w:t xml:space=\"preserve\">{Session_Name}</w:t></w:r>", "<w:r><w:t xml:space=\"preserve\"> Bomba3</w:t></w:r>"},
        {"<w:r><w:t></w:t></w:r>", "<w:r><w:t xml:space=\"preserve\"></w:t></w:r>"},
        // Text around a key in the same run stays.
        {"<w:r><w:t xml:space=\"preserve\">Id: {Session_Name} ok</w:t></w:r>", "<w:r><w:t xml:space=\"preserve\">Id: Bomba3 ok</w:t></w:r>"},
        {"<w:r><w:t>{A}-{B}</w:t></w:r>", "<w:r><w:t>1-2</w:t></w:r>"},
        {"<w:r><w:t>{A}</w:t></w:r><w:r><w:t>-{</w:t></w:r><w:r><w:t>B}!</w:t></w:r>", "<w:r><w:t>1</w:t></w:r><w:r><w:t>-2!</w:t></w:r>"},
        {"<a:ext uri=\"{28A0092B-C50C-407E-A947-70E740481C1C}\"/>", "<a:ext uri=\"{28A0092B-C50C-407E-A947-70E740481C1C}\"/>"},
        // A brace the paragraph does not close is plain text; the next paragraph is filtered.
        {"<w:p><w:r><w:t>{open</w:t></w:r></w:p><w:p><w:r><w:t>{A}</w:t></w:r></w:p></w:body>",
         "<w:p><w:r><w:t>{open</w:t></w:r></w:p><w:p><w:r><w:t>1</w:t></w:r></w:p></w:body>"},
        {"<w:r><w:t>a\r\nb</w:t></w:r>", "<w:r><w:t>ab</w:t></w:r>"},
    };
    for (const Case &c : cases) {
        DOCX docx = Lists();
        EXPECT_EQ(docx.FilterPart(c.in), QByteArray(c.out)) << c.in;
    }
}

// CR LF, LF and CR each end a line of a value; the lines stay in their run, a break between them.
TEST(DocxFilter, AValueOfSeveralLinesKeepsThemAsBreaksInItsRun)
{
    struct Case
    {
        const char *value;
        const char *in;
        const char *out;
    };
    const Case cases[] = {
        {"uno\r\ndos\ntres\rcuatro", "<w:r><w:t>{C}</w:t></w:r>",
         "<w:r><w:t>uno</w:t><w:br/><w:t>dos</w:t><w:br/><w:t>tres</w:t><w:br/><w:t>cuatro</w:t></w:r>"},
        // An empty line is a break of its own; a closing break leaves no empty text behind.
        {"a\n\nb\n", "<w:r><w:t>{C}</w:t></w:r>", "<w:r><w:t>a</w:t><w:br/><w:br/><w:t>b</w:t><w:br/></w:r>"},
        {"\r\nb", "<w:r><w:t xml:space=\"preserve\">Nota: {C} fin</w:t></w:r>",
         "<w:r><w:t xml:space=\"preserve\">Nota: </w:t><w:br/><w:t xml:space=\"preserve\">b fin</w:t></w:r>"},
        {"Calle 1\r\n28001 Madrid", "<w:r><w:t>{C}</w:t></w:r>",
         "<w:r><w:t xml:space=\"preserve\"> Calle 1</w:t><w:br/><w:t xml:space=\"preserve\">28001 Madrid</w:t></w:r>"},
        {"x & y\r\n<z>", "<w:r><w:t>{C}-{C}</w:t></w:r>",
         "<w:r><w:t xml:space=\"preserve\"> x &amp; y</w:t><w:br/><w:t xml:space=\"preserve\">&lt;z&gt;-x &amp; y</w:t><w:br/>"
         "<w:t>&lt;z&gt;</w:t></w:r>"},
    };
    for (const Case &c : cases) {
        DOCX docx;
        docx.StringList() = {{"C", QString::fromUtf8(c.value)}};
        const QByteArray out = docx.FilterPart(c.in);
        EXPECT_EQ(out, QByteArray(c.out)) << c.in;
    }
    // The header's keys are filled the same way.
    DOCX docx;
    docx.StringList() = {{"C", "a\r\nb"}};
    EXPECT_EQ(docx.FilterPart("<w:r><w:t>{C}</w:t></w:r>", true), QByteArray("<w:r><w:t>a</w:t><w:br/><w:t>b</w:t></w:r>"));
}

TEST(DocxFilter, ATableClosesItsParagraphAndTheRestFollows)
{
    DOCX docx = Lists();
    const QByteArray in = DocumentXml("<w:p><w:pPr><w:jc w:val=\"left\"/></w:pPr><w:r><w:t xml:space=\"preserve\">Results: </w:t></w:r>"
                          "<w:r><w:rPr><w:b/></w:rPr><w:t>{Tbl}</w:t></w:r><w:r><w:t>after</w:t></w:r></w:p>");
    const QByteArray out = docx.FilterPart(in);
    EXPECT_TRUE(IsWellFormedXml(out)) << out.constData();
    const qsizetype table = out.indexOf("<w:tbl>");
    ASSERT_GT(table, 0);
    EXPECT_TRUE(out.left(table).endsWith("<w:r><w:rPr><w:b/></w:rPr></w:r></w:p>")) << "the paragraph ends before the table";
    EXPECT_EQ(out.count("<w:gridCol w:w=\"3192\"/>"), 3);
    EXPECT_TRUE(out.mid(table).contains("</w:tbl><w:p><w:r></w:r><w:r><w:t>after</w:t></w:r></w:p>")) << out.constData();
    EXPECT_FALSE(out.contains("<w:tr w:rsidR=\"00F078E3\" w:rsidTr=\"0081382E\"><w:trPr><w:trHeight w:val=\"20\"/></w:trPr><w:pPr>"))
        << "no paragraph properties directly in a row";
    EXPECT_TRUE(out.contains("Results: "));
}

// Points the program's temporary folder (TMPDIR) at a fresh folder for its lifetime.
class TemporaryFolderAt
{
public:
    TemporaryFolderAt() : m_previous(qgetenv("TMPDIR")) { qputenv("TMPDIR", QFile::encodeName(m_dir.path())); }
    ~TemporaryFolderAt() { qputenv("TMPDIR", m_previous); }
    QString Path() const { return m_dir.path(); }
    QStringList Entries() const
    {
        QStringList names = QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        names.sort();
        return names;
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_previous;
};

class DocxFill : public AppTest
{
protected:
    void SetUp() override
    {
        templatePath = dir.filePath("Report Template.docx");
        ASSERT_TRUE(WritePackage(templatePath, ReportTemplate()));
        FillReportLists(docx);
    }
    QStringList FolderEntries() const
    {
        QStringList names = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        names.sort();
        return names;
    }

    QTemporaryDir dir;
    QString templatePath;
    DOCX docx;
};

TEST_F(DocxFill, FillsEveryKindAndKeepsThePackageValid)
{
    // A folder tmp beside the template is left alone: the fill unpacks elsewhere.
    ASSERT_TRUE(QDir(dir.path()).mkdir("tmp"));
    const QString output = dir.filePath("out.docx");
    ASSERT_TRUE(docx.FillTemplate(templatePath, output)) << docx.LastError().toStdString();
    EXPECT_EQ(FolderEntries(), (QStringList{"Report Template.docx", "out.docx", "tmp"}));
    EXPECT_TRUE(QDir(dir.filePath("tmp")).isEmpty());

    const PackageParts in = ReportTemplate();
    const PackageParts out = ReadPackage(output);
    QStringList names;
    for (const auto &[name, data] : out) {
        EXPECT_FALSE(names.contains(name, Qt::CaseInsensitive)) << "twice: " << name.toStdString();
        names << name;
        if (name.endsWith(".xml") || name.endsWith(".rels")) {
            EXPECT_TRUE(IsWellFormedXml(data)) << name.toStdString();
        }
    }
    // The template has no style part: it gets one for the table's style.
    EXPECT_EQ(names.size(), in.size() + 3);
    // The template's own parts, binary ones included, come out unchanged.
    for (const char *same : {"word/media/image1.png", "word/media/header.png", "docProps/empty.txt", "_rels/.rels", "word/glossary/notes.xml"})
        EXPECT_EQ(PartOf(out, same), PartOf(in, same)) << same;
    EXPECT_EQ(names.mid(in.size()), (QStringList{"word/styles.xml", "word/media/image2.png", "word/media/image2.jpg"}));

    const QByteArray types = PartOf(out, "[Content_Types].xml");
    EXPECT_EQ(types.count("Extension=\"PNG\"") + types.count("Extension=\"png\""), 1) << types.constData();
    EXPECT_EQ(types.count("<Default Extension=\"jpg\" ContentType=\"image/jpg\"/>"), 1);
    EXPECT_EQ(types.count("<Default Extension=\"bmp\" ContentType=\"image/bmp\"/>"), 1);
    const QByteArray rels = PartOf(out, "word/_rels/document.xml.rels");
    EXPECT_TRUE(rels.contains("Id=\"rId32\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" Target=\"media/image2.png\""));
    EXPECT_TRUE(rels.contains("Id=\"rId33\""));
    EXPECT_EQ(rels.count("Id=\"rId31\""), 1);

    const QByteArray document = PartOf(out, "word/document.xml");
    for (const char *text : {"<w:t xml:space=\"preserve\"> Sesión 1</w:t>", "<w:t>ABC123</w:t>", "Planta Norte</w:t>", "<w:t>Foo</w:t>",
                             "Fecha: 2026-01-02 fin", "Precio {sin cerrar", "a &lt; b &amp; c &gt; d!</w:t>", "<w:tbl>",
                             "<w:r><w:rPr><w:b/></w:rPr><w:t>Canal</w:t></w:r>", "<w:t>2 &amp; 3</w:t>",
                             "<wp:docPr id=\"2\" name=\" \" descr=\"Chart\"/>", "<wp:docPr id=\"3\" name=\" \" descr=\"Photo\"/>",
                             "<pic:cNvPr id=\"32\"", "<a:blip r:embed=\"rId33\">",
                             "<wp:extent cx=\"5700000\" cy=\"2850000\"/>", "<a:ext cx=\"1900\" cy=\"950\"/>",
                             "<wp:extent cx=\"240000\" cy=\"180000\"/>", "<a:ext uri=\"{28A0092B-C50C-407E-A947-70E740481C1C}\"/>"})
        EXPECT_TRUE(document.contains(text)) << text;
    EXPECT_FALSE(document.contains("{Session")) << "every known key is replaced";
    EXPECT_TRUE(PartOf(out, "word/header1.xml").contains("Sitio: Planta Norte")) << "header parts are filled too";
    EXPECT_TRUE(PartOf(out, "docProps/empty.txt").isEmpty());
}

TEST_F(DocxFill, RefusesAndKeepsEverythingWhenItCannotWork)
{
    const QString output = dir.filePath("out.docx");
    {
        QFile f(output);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("mine");
    }
    EXPECT_FALSE(docx.FillTemplate(templatePath, output)) << "an existing output is never replaced";
    QFile kept(output);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "mine");
    kept.close();
    ASSERT_TRUE(QFile::remove(output));

    // A template whose entry reaches outside its folder.
    PackageParts hostile = ReportTemplate();
    hostile.append(std::pair<QString, QByteArray>("../escaped.xml", "<x/>"));
    const QString hostilePath = dir.filePath("Hostile.docx");
    ASSERT_TRUE(WritePackage(hostilePath, hostile));
    EXPECT_FALSE(docx.FillTemplate(hostilePath, output));
    EXPECT_FALSE(docx.LastError().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(dir.path()).dir().filePath("escaped.xml")));

    // A template without a document part.
    PackageParts partial = ReportTemplate();
    partial.removeIf([](const auto &p) { return p.first == "word/document.xml"; });
    const QString partialPath = dir.filePath("Partial.docx");
    ASSERT_TRUE(WritePackage(partialPath, partial));
    EXPECT_FALSE(docx.FillTemplate(partialPath, output));

    EXPECT_FALSE(docx.FillTemplate(dir.filePath("absent.docx"), output));
    // Templates keep their names and no temporary folder is left.
    EXPECT_EQ(FolderEntries(), (QStringList{"Hostile.docx", "Partial.docx", "Report Template.docx"}));
}

TEST_F(DocxFill, APictureKeyInAHeaderIsAFailure)
{
    PackageParts parts = ReportTemplate();
    for (auto &[name, data] : parts) {
        if (name == "word/header1.xml")
            data.replace("{Site_Name}", "{Photo}");
    }
    ASSERT_TRUE(WritePackage(templatePath, parts));
    const QString output = dir.filePath("out.docx");
    EXPECT_FALSE(docx.FillTemplate(templatePath, output));
    const PackageParts out = ReadPackage(output);
    EXPECT_TRUE(PartOf(out, "word/header1.xml").contains("Sitio: Photo"));
    EXPECT_TRUE(IsWellFormedXml(PartOf(out, "word/header1.xml")));
}

// The rows of a long streamed table carry their cells' texts only: the row and cell
// properties are in the table style, written once, into the template's own style part when
// it has one. python-docx reads the same values back (the report tests check LibreOffice).
TEST_F(DocxFill, TableRowsAreLeanAndTheirPropertiesLiveInTheTableStyle)
{
    PackageParts parts = ReportTemplate();
    const QByteArray ownStyles = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                                 "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                                 "<w:style w:type=\"paragraph\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style></w:styles>";
    for (const bool withStyles : {false, true}) {
        SCOPED_TRACE(withStyles ? "the template's style part" : "a new style part");
        PackageParts p = parts;
        if (withStyles) {
            p.append({"word/styles.xml", ownStyles});
            for (auto &[name, data] : p) {
                if (name == "word/_rels/document.xml.rels")
                    data.replace("</Relationships>", "<Relationship Id=\"rId9\" Type=\"http://schemas.openxmlformats.org/"
                                                     "officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/></Relationships>");
                if (name == "[Content_Types].xml")
                    data.replace("</Types>", "<Override PartName=\"/word/styles.xml\" ContentType=\"application/vnd."
                                             "openxmlformats-officedocument.wordprocessingml.styles+xml\"/></Types>");
            }
        }
        ASSERT_TRUE(WritePackage(templatePath, p));
        TableSubType &table = docx.TableList()[0];
        table.streamedRows = 2000;
        table.rowSource = [](int row, QList<CellType> &cells) {
            cells = {{QString::number(row)}, {QStringLiteral("%1,5 V").arg(row)}, {QStringLiteral("15:00:%1").arg(row % 60)}};
            return true;
        };
        const QString output = dir.filePath(withStyles ? "own.docx" : "new.docx");
        ASSERT_TRUE(docx.FillTemplate(templatePath, output)) << docx.LastError().toStdString();
        const PackageParts out = ReadPackage(output);
        const QByteArray document = PartOf(out, "word/document.xml");
        ASSERT_TRUE(IsWellFormedXml(document));
        EXPECT_TRUE(document.contains("<w:tblStyle w:val=\"TsrReportTable\"/>"));
        EXPECT_EQ(document.count("<w:tr>"), 2 + 2000);
        for (const char *repeated : {"<w:trPr>", "<w:tcPr>", "<w:pPr>", "w:rsid", "<w:spacing"})
            EXPECT_EQ(document.count(repeated), 0) << repeated;
        const qsizetype from = document.indexOf("<w:tr><w:tc><w:p><w:r><w:t>0</w:t>");
        const qsizetype to = document.indexOf("</w:tbl>", from);
        ASSERT_GT(from, 0);
        EXPECT_LE(double(to - from) / 2000, 200.0) << "bytes per row of three short cells";
        EXPECT_TRUE(document.contains("<w:tr><w:tc><w:p><w:r><w:t>1999</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r>"
                                      "<w:t>1999,5 V</w:t></w:r></w:p></w:tc>"));
        const QByteArray styles = PartOf(out, "word/styles.xml");
        ASSERT_TRUE(IsWellFormedXml(styles)) << styles.constData();
        EXPECT_EQ(styles.count("w:styleId=\"TsrReportTable\""), 1);
        EXPECT_TRUE(styles.contains("<w:spacing w:before=\"0\" w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/><w:jc w:val=\"center\"/>"));
        EXPECT_TRUE(styles.contains("<w:trHeight w:val=\"20\"/>"));
        if (withStyles) {
            EXPECT_TRUE(styles.contains("w:styleId=\"Normal\"")) << "the template's styles stay";
        } else {
            EXPECT_EQ(PartOf(out, "word/_rels/document.xml.rels").count("Target=\"styles.xml\""), 1);
            EXPECT_TRUE(PartOf(out, "[Content_Types].xml").contains("<Override PartName=\"/word/styles.xml\""));
        }

        QJsonObject read;
        QString why;
        const QByteArray script = "import json, sys, docx\n"
                                  "d = docx.Document(sys.argv[1])\n"
                                  "t = d.tables[0]\n"
                                  "print(json.dumps({'rows': len(t.rows), 'last': [c.text for c in t.rows[-1].cells],"
                                  " 'first': [c.text for c in t.rows[0].cells], 'style': t.style.name if t.style else ''}))\n";
        ASSERT_TRUE(RunPythonValidator(script, {output}, read, why)) << why.toStdString();
        EXPECT_EQ(read["rows"].toInt(), 2 + 2000);
        EXPECT_EQ(read["first"].toArray().at(0).toString(), "Canal");
        const QJsonArray last = read["last"].toArray();
        ASSERT_EQ(last.size(), 3);
        EXPECT_EQ(last.at(0).toString(), "1999");
        EXPECT_EQ(last.at(1).toString(), "1999,5 V");
        EXPECT_EQ(last.at(2).toString(), "15:00:19");
        EXPECT_EQ(read["style"].toString(), "Tsr Report Table");
        FillReportLists(docx);
    }
}

// Parts are bounded while they inflate, each and all together; a header's declared size is
// not trusted. The fill stops at the bound with a failure that names the template, and
// leaves neither a document nor its temporary folder.
TEST_F(DocxFill, TemplatePartsAreBoundedWhileTheyInflate)
{
    struct Case
    {
        const char *what;
        QList<RawEntry> extra;
        std::uint64_t partLimit, totalLimit;
        DOCX::Failure failure;
    };
    RawEntry lying = ZeroBomb("word/media/small.bin", (DOCX::kMaxTemplatePart) + (1 << 20));
    lying.declaredSize = 100;
    RawEntry claiming = DeflatedEntry("word/media/claims.bin", QByteArray(100, 'c'));
    claiming.declaredSize = qint64(DOCX::kMaxTemplatePart) + (1 << 20);
    const QList<Case> cases = {
        {"a part of 65 MiB of zeros, 64 KiB deflated", {ZeroBomb("word/media/bomb.bin", DOCX::kMaxTemplatePart + (1 << 20))},
         DOCX::kMaxTemplatePart, DOCX::kMaxTemplateTotal, DOCX::Failure::PartTooLarge},
        {"the same part declaring 100 bytes", {lying}, DOCX::kMaxTemplatePart, DOCX::kMaxTemplateTotal, DOCX::Failure::Other},
        // Refused on its word, before a byte of it is unpacked: its 100 bytes never show the lie.
        {"a part of 100 bytes declaring 65 MiB", {claiming}, DOCX::kMaxTemplatePart, DOCX::kMaxTemplateTotal,
         DOCX::Failure::PartTooLarge},
        {"three parts within the part bound, beyond the whole's",
         {ZeroBomb("word/media/a.bin", 900 << 10), ZeroBomb("word/media/b.bin", 900 << 10), ZeroBomb("word/media/c.bin", 900 << 10)},
         1 << 20, 2 << 20, DOCX::Failure::TemplateTooLarge},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QList<RawEntry> entries = RawParts(ReportTemplate());
        entries += c.extra;
        const QString bomb = dir.filePath("Bomba.docx");
        ASSERT_TRUE(WriteRawPackage(bomb, entries));
        EXPECT_LT(QFileInfo(bomb).size(), 1 << 20);
        DOCX limited;
        FillReportLists(limited);
        limited.SetTemplateLimits(c.partLimit, c.totalLimit);
        const QString output = dir.filePath("out.docx");
        EXPECT_FALSE(limited.FillTemplate(bomb, output));
        if (c.failure != DOCX::Failure::Other) {
            EXPECT_EQ(limited.LastFailure(), c.failure) << limited.LastError().toStdString();
            EXPECT_TRUE(limited.LastError().contains(bomb)) << limited.LastError().toStdString();
        }
        EXPECT_NE(limited.LastFailure(), DOCX::Failure::None);
        EXPECT_FALSE(QFileInfo::exists(output));
        EXPECT_EQ(FolderEntries(), (QStringList{"Bomba.docx", "Report Template.docx"}));
    }
}

// A name twice in the template (also in another letter case) fails the fill with the part
// named, before anything is written: no document, no temporary folder.
TEST_F(DocxFill, APartNamedTwiceFailsTheFillAndLeavesNoDocument)
{
    for (const char *second : {"word/document.xml", "WORD/Document.xml"}) {
        SCOPED_TRACE(second);
        QList<RawEntry> entries = RawParts(ReportTemplate());
        entries.append(DeflatedEntry(QString::fromLatin1(second), DocumentXml("<w:p><w:r><w:t>later</w:t></w:r></w:p>")));
        const QString twice = dir.filePath("Doble.docx");
        ASSERT_TRUE(WriteRawPackage(twice, entries));
        const QString output = dir.filePath("out.docx");
        EXPECT_FALSE(docx.FillTemplate(twice, output));
        EXPECT_EQ(docx.LastFailure(), DOCX::Failure::DuplicatePart) << docx.LastError().toStdString();
        EXPECT_EQ(docx.FailedPart(), QString::fromLatin1(second));
        EXPECT_TRUE(docx.LastError().contains(twice));
        EXPECT_FALSE(QFileInfo::exists(output));
        EXPECT_EQ(FolderEntries(), (QStringList{"Doble.docx", "Report Template.docx"}));
    }
}

// Why a template cannot be used names the part at fault: not a package, a part missing, a part
// that is not well-formed XML (which would make a document no program opens).
TEST_F(DocxFill, ATemplateAtFaultIsToldByItsPart)
{
    const QString output = dir.filePath("out.docx");
    const QString notZip = dir.filePath("NoZip.docx");
    {
        QFile f(notZip);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("esto no es un zip");
    }
    PackageParts broken = ReportTemplate();
    for (auto &part : broken) {
        if (part.first == "word/document.xml")
            part.second.chop(12);
    }
    ASSERT_TRUE(WritePackage(dir.filePath("Roto.docx"), broken));
    PackageParts noTypes = ReportTemplate();
    noTypes.removeIf([](const auto &p) { return p.first == "[Content_Types].xml"; });
    ASSERT_TRUE(WritePackage(dir.filePath("SinTipos.docx"), noTypes));
    struct Case
    {
        const char *file;
        DOCX::Failure failure;
        const char *part;
    } cases[] = {
        {"NoZip.docx", DOCX::Failure::NotAPackage, ""},
        {"Roto.docx", DOCX::Failure::BrokenPart, "word/document.xml"},
        {"SinTipos.docx", DOCX::Failure::MissingPart, "[Content_Types].xml"},
    };
    for (const Case &c : cases) {
        EXPECT_FALSE(docx.FillTemplate(dir.filePath(c.file), output)) << c.file;
        EXPECT_EQ(docx.LastFailure(), c.failure) << c.file;
        EXPECT_EQ(docx.FailedPart(), QString::fromLatin1(c.part)) << c.file;
        EXPECT_FALSE(QFileInfo::exists(output)) << c.file;
    }
    // The output that cannot be written is the output's failure.
    EXPECT_FALSE(docx.FillTemplate(templatePath, dir.filePath("no/folder/out.docx")));
    EXPECT_EQ(docx.LastFailure(), DOCX::Failure::OutputNotWritten);
}

// A long streamed table goes out in batches made on several threads ahead of a slow writer:
// every row arrives once and in its order, however far the makers could run ahead.
TEST(DocxStream, RowsOfManyBatchesReachASlowWriterInTheirOrder)
{
    DOCX docx;
    TableSubType table;
    table.key = "Tabla";
    table.rows = {{{"n"}}};
    table.streamedRows = 24 * 1024 + 17;   // more than 20 batches
    table.rowSource = [](int row, QList<CellType> &cells) {
        cells.append({QString::number(row)});
        return true;
    };
    QByteArray written;
    int calls = 0;
    bool inOrder = true;
    int next = 0;
    static const QRegularExpression cell(QStringLiteral("<w:t>(\\d+)</w:t>"));
    const bool ok = docx.StreamRows(table, [&](const char *data, qsizetype length) {
        ++calls;
        // Slower than the makers, so they fill every free slot before a batch is taken.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        const QString batch = QString::fromUtf8(data, length);
        for (auto it = cell.globalMatch(batch); it.hasNext();) {
            if (it.next().captured(1).toInt() != next++)
                inOrder = false;
        }
        // A batch out of order ends the table at once.
        return inOrder;
    });
    EXPECT_TRUE(ok);
    EXPECT_TRUE(inOrder) << "rows came out of their order";
    EXPECT_EQ(next, table.streamedRows);
    EXPECT_GT(calls, 20);
}

// A fill unpacks in a folder of its own in the program's temporary folder, never beside the
// template, and that folder goes however the fill ends: filled, cancelled, failed.
TEST_F(DocxFill, ItsTemporaryFolderIsTheProgramsOwnAndGoesHoweverTheFillEnds)
{
    TemporaryFolderAt scratch;
    const QString prefix = QStringLiteral("tsr-informe-%1-").arg(::getpid());
    std::atomic<bool> cancel {false};
    docx.SetCancelFlag(&cancel);
    QStringList duringScratch, duringBeside;
    bool cancelAtRow = false;
    TableSubType &table = docx.TableList().front();
    table.streamedRows = 3;
    table.rowSource = [&](int row, QList<CellType> &cells) {
        if (row == 0) {
            duringScratch = scratch.Entries();
            duringBeside = FolderEntries();
            if (cancelAtRow)
                cancel = true;
        }
        cells = {{QString::number(row)}, {"1"}, {"2"}};
        return true;
    };

    struct Case
    {
        const char *what;
        bool cancel;
        bool filled;
    };
    for (const Case c : {Case {"filled", false, true}, Case {"cancelled", true, false}}) {
        SCOPED_TRACE(c.what);
        cancel = false;
        cancelAtRow = c.cancel;
        duringScratch.clear();
        const QString output = dir.filePath("out.docx");
        EXPECT_EQ(docx.FillTemplate(templatePath, output), c.filled) << docx.LastError().toStdString();
        ASSERT_EQ(duringScratch.size(), 1) << duringScratch.join(' ').toStdString();
        EXPECT_TRUE(duringScratch.front().startsWith(prefix)) << duringScratch.front().toStdString();
        EXPECT_EQ(duringBeside, QStringList{"Report Template.docx"}) << "nothing beside the template while it is filled";
        EXPECT_EQ(scratch.Entries(), QStringList());
        EXPECT_EQ(QFileInfo::exists(output), c.filled);
        QFile::remove(output);
    }

    // Failed while unpacking, and failed at a part it could not read back.
    cancel = false;
    QList<RawEntry> bomb = RawParts(ReportTemplate());
    bomb.append(ZeroBomb("word/media/bomb.bin", 2 << 20));
    const QString bombPath = dir.filePath("Bomba.docx");
    ASSERT_TRUE(WriteRawPackage(bombPath, bomb));
    docx.SetTemplateLimits(1 << 20, 8 << 20);
    EXPECT_FALSE(docx.FillTemplate(bombPath, dir.filePath("out.docx")));
    EXPECT_EQ(docx.LastFailure(), DOCX::Failure::PartTooLarge);
    EXPECT_EQ(scratch.Entries(), QStringList());
    EXPECT_EQ(FolderEntries(), (QStringList{"Bomba.docx", "Report Template.docx"}));
}

// At start the folders of fills whose process was killed go; a running fill's folder (this
// process's), other names, plain files, links and another user's folders stay, and what a link
// points to is not touched.
TEST(DocxLeftovers, FoldersOfKilledFillsGoAndNothingElse)
{
    QTemporaryDir elsewhere;
    TemporaryFolderAt scratch;
    QProcess gone;
    gone.start(QStringLiteral("true"), {});
    ASSERT_TRUE(gone.waitForStarted(10000));
    const qint64 dead = gone.processId();
    ASSERT_GT(dead, 0);
    ASSERT_TRUE(gone.waitForFinished(10000));
    QDir root(scratch.Path());
    const QString killed = QStringLiteral("tsr-informe-%1-Ab3dE9").arg(dead);
    ASSERT_TRUE(root.mkpath(killed + "/word/media"));
    WriteFileBytes(root.filePath(killed + "/word/document.xml"), "<w:document/>");
    const QString running = QStringLiteral("tsr-informe-%1-Zz9yX8").arg(::getpid());
    ASSERT_TRUE(root.mkpath(running + "/word"));
    ASSERT_TRUE(root.mkdir("tsr-informe-notas"));
    ASSERT_TRUE(root.mkdir(QStringLiteral("otro-%1-Ab3dE9").arg(dead)));
    WriteFileBytes(root.filePath(QStringLiteral("tsr-informe-%1-File01").arg(dead)), "mine");
    WriteFileBytes(elsewhere.filePath("keep.txt"), "keep");
    const QString link = QStringLiteral("tsr-informe-%1-Link01").arg(dead);
    ASSERT_TRUE(QFile::link(elsewhere.path(), root.filePath(link)));
    // A folder of that form that another user made (the tests run as root, so it can be given).
    const QString foreign = QStringLiteral("tsr-informe-%1-Ajeno1").arg(dead);
    ASSERT_TRUE(root.mkpath(foreign + "/word"));
    for (const QString &path : {root.filePath(foreign), root.filePath(foreign + "/word")})
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);

    EXPECT_EQ(DOCX::RemoveLeftoverFolders(), 1);
    QStringList expected = {running, "tsr-informe-notas", QStringLiteral("otro-%1-Ab3dE9").arg(dead),
                            QStringLiteral("tsr-informe-%1-File01").arg(dead), link, foreign};
    expected.sort();
    EXPECT_EQ(scratch.Entries().join(' ').toStdString(), expected.join(' ').toStdString());
    EXPECT_TRUE(QFileInfo::exists(elsewhere.filePath("keep.txt")));
    EXPECT_TRUE(QFileInfo::exists(root.filePath(running + "/word")));
    EXPECT_TRUE(QFileInfo::exists(root.filePath(foreign + "/word")));
}

// A template of more parts than a document holds is refused before anything is unpacked, with
// the failure that names its part count; so is one that fits only until the fill adds its own
// parts. Nothing is written and nothing is left.
TEST_F(DocxFill, ATemplateOfMorePartsThanADocumentHoldsIsRefusedAndWritesNothing)
{
    TemporaryFolderAt scratch;
    const PackageParts base = ReportTemplate();
    struct Case
    {
        const char *what;
        qsizetype extra;
        qint64 parts;   // what the document would have held
    };
    // The fill adds a style part and two pictures.
    const qsizetype fits = CZip::kMaxEntries - base.size();
    const QList<Case> cases = {
        {"70,000 parts more", 70000, base.size() + 70000},
        {"300,000 parts more", 300000, base.size() + 300000},
        {"as many as a document holds", fits, qint64(CZip::kMaxEntries) + 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString many = dir.filePath("Muchas.docx");
        ASSERT_TRUE(WritePackage(many, base));
        ASSERT_TRUE(AddStoredParts(many, c.extra));
        const QString output = dir.filePath("out.docx");
        EXPECT_FALSE(docx.FillTemplate(many, output));
        EXPECT_EQ(docx.LastFailure(), DOCX::Failure::TooManyParts) << docx.LastError().toStdString();
        EXPECT_EQ(docx.FailedPartCount(), c.parts);
        EXPECT_FALSE(QFileInfo::exists(output));
        EXPECT_EQ(FolderEntries(), (QStringList{"Muchas.docx", "Report Template.docx"}));
        EXPECT_EQ(scratch.Entries(), QStringList());
    }
}

} // namespace

namespace {

// One paragraph of `runs` runs, each holding `text`.
QByteArray RunsParagraph(qsizetype runs, const QByteArray &text, const QByteArray &first = QByteArray())
{
    QByteArray body = "<w:p>";
    if (!first.isEmpty())
        body += "<w:r><w:t>" + first + "</w:t></w:r>";
    const QByteArray run = "<w:r><w:t>" + text + "</w:t></w:r>";
    body.reserve(body.size() + runs * run.size() + 8);
    for (qsizetype i = 0; i < runs; ++i)
        body += run;
    return body + "</w:p>";
}

} // namespace

// Braces that their paragraph never closes, many of them or one before many runs: the runs come
// back as they were, read in time that grows with the part (the filter once read the rest of
// the paragraph again for every brace, and these took hours).
TEST(DocxFilter, BracesThatNoParagraphClosesGiveTheirRunsBackInLinearTime)
{
    struct Case
    {
        const char *what;
        QByteArray body;
    } cases[] = {
        {"lone braces", RunsParagraph(200000, "{")},
        {"one brace, then plain runs", RunsParagraph(200000, "texto", "{")},
        {"a brace, closed at last by the paragraph's last run", RunsParagraph(200000, "x", "{") + "<w:p><w:r><w:t>{A}</w:t></w:r></w:p>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DOCX docx = Lists();
        const QByteArray xml = DocumentXml(c.body);
        QByteArray expected = xml;
        expected.replace("\r\n", "");
        expected.replace("<w:t>{A}</w:t>", "<w:t>1</w:t>");
        EXPECT_TRUE(docx.FilterPart(xml) == expected);
    }
}

// Whatever stage a fill is in when it is cancelled (unpacking, reading a part, filtering it,
// packing), it stops within a second, reaches no later stage and leaves no document.
TEST_F(DocxFill, ACancelStopsEveryStageOfTheFillAtOnce)
{
    // A part whose filter takes long: one run of millions of keys; and a large picture.
    PackageParts parts = ReportTemplate();
    QByteArray keys;
    keys.reserve(3 * 3000000);
    for (int i = 0; i < 3000000; ++i)
        keys += "{A}";
    QByteArray noise(24 << 20, Qt::Uninitialized);
    quint32 x = 12345;
    for (char &c : noise) {
        x = x * 1664525u + 1013904223u;
        c = char(x >> 24);
    }
    for (auto &[name, data] : parts) {
        if (name == "word/document.xml")
            data = DocumentXml("<w:p><w:r><w:t>" + keys + "</w:t></w:r></w:p>");
    }
    parts.append({"word/media/noise.bin", noise});
    const QString slow = dir.filePath("Lenta.docx");
    ASSERT_TRUE(WritePackage(slow, parts));
    docx.StringList().append(StringSubType {"A", "1"});

    using Clock = std::chrono::steady_clock;
    struct Case
    {
        DOCX::Stage stage;
        int afterMs;   // how long into the stage the cancel comes
    } cases[] = {{DOCX::Stage::Unpack, 0}, {DOCX::Stage::Check, 0}, {DOCX::Stage::Filter, 150}, {DOCX::Stage::Pack, 30}};
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.stage));
        std::atomic<bool> cancel {false};
        std::atomic<bool> later {false};
        std::atomic<Clock::rep> cancelledAt {0};
        std::thread canceller;
        docx.SetCancelFlag(&cancel);
        docx.SetStageObserver([&](DOCX::Stage stage, const QString &) {
            if (cancel.load()) {
                later = true;
                return;
            }
            if (stage != c.stage || canceller.joinable())
                return;
            canceller = std::thread([&, delay = c.afterMs] {
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                cancel = true;
                cancelledAt = Clock::now().time_since_epoch().count();
            });
        });
        const QString output = dir.filePath("out.docx");
        EXPECT_FALSE(docx.FillTemplate(slow, output));
        const Clock::time_point end = Clock::now();
        if (canceller.joinable())
            canceller.join();
        docx.SetStageObserver({});
        docx.SetCancelFlag(nullptr);
        ASSERT_NE(cancelledAt.load(), 0) << "the stage was never reached";
        EXPECT_EQ(docx.LastFailure(), DOCX::Failure::Cancelled) << docx.LastError().toStdString();
        EXPECT_FALSE(later.load()) << "a stage began after the cancel";
        const auto took = end - Clock::time_point(Clock::duration(cancelledAt.load()));
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 1000);
        EXPECT_FALSE(QFileInfo::exists(output));
    }
}

// A large part costs the fill at most four times its size at its peak, whether it is made of
// plain runs, one long text, or elements nested deep (up to the depth a part may have).
TEST_F(DocxFill, APartCostsAtMostFourTimesItsSize)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own bookkeeping is counted too";
#else
    QByteArray nested;
    for (int i = 0; i < DOCX::kMaxDepth / 2 - 8; ++i)
        nested += "<w:sdt><w:sdtContent>";
    nested += "<w:p><w:r><w:t>{A}</w:t></w:r></w:p>";
    for (int i = 0; i < DOCX::kMaxDepth / 2 - 8; ++i)
        nested += "</w:sdtContent></w:sdt>";
    struct Case
    {
        const char *what;
        QByteArray body;
    } cases[] = {
        {"plain runs", RunsParagraph(1000000, "texto")},
        {"one long text", "<w:p><w:r><w:t>" + QByteArray(24 << 20, 'x') + "</w:t></w:r></w:p>"},
        {"nested", nested.repeated((24 << 20) / nested.size())},
    };
    docx.StringList().append(StringSubType {"A", "1"});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PackageParts parts = ReportTemplate();
        qint64 size = 0;
        for (auto &[name, data] : parts) {
            if (name == "word/document.xml") {
                data = DocumentXml(c.body);
                size = data.size();
            }
        }
        const QString path = dir.filePath("Grande.docx");
        ASSERT_TRUE(WritePackage(path, parts));
        parts.clear();
        const QString output = dir.filePath("out.docx");
        const qint64 before = ResetPeakBytes();
        EXPECT_TRUE(docx.FillTemplate(path, output)) << docx.LastError().toStdString();
        const qint64 peak = ProcessStatusBytes("VmHWM:") - before;
        EXPECT_LE(peak, 4 * size) << "peak " << peak / 1048576.0 << " MiB for a part of " << size / 1048576.0 << " MiB";
        QFile::remove(output);
    }
#endif
}

// A part nested deeper than any document is refused by its name before it costs anything.
TEST_F(DocxFill, APartNestedTooDeepIsRefusedByItsName)
{
    PackageParts parts = ReportTemplate();
    for (auto &[name, data] : parts) {
        if (name == "word/document.xml")
            data = DocumentXml(QByteArray("<w:sdt>").repeated(DOCX::kMaxDepth) + QByteArray("</w:sdt>").repeated(DOCX::kMaxDepth));
    }
    const QString path = dir.filePath("Honda.docx");
    ASSERT_TRUE(WritePackage(path, parts));
    EXPECT_FALSE(docx.FillTemplate(path, dir.filePath("out.docx")));
    EXPECT_EQ(docx.LastFailure(), DOCX::Failure::TooDeep);
    EXPECT_EQ(docx.FailedPart(), "word/document.xml");
}

// The temporary folder full: the fill says so, with the cause, and does not blame the template.
TEST_F(DocxFill, ATemporaryFolderThatFailsIsToldAsItsOwnFailure)
{
    PackageParts parts = ReportTemplate();
    parts.append({"customXml/item1.xml", "<datos>" + QByteArray(512 << 10, 'x') + "</datos>"});
    const QString path = dir.filePath("Plantilla.docx");
    ASSERT_TRUE(WritePackage(path, parts));
    const QString output = dir.filePath("out.docx");
    {
        TemporaryFolderAt scratch;
        FileSizeLimit full(256 << 10);
        EXPECT_FALSE(docx.FillTemplate(path, output));
    }
    EXPECT_EQ(docx.LastFailure(), DOCX::Failure::TemporaryFolder) << docx.LastError().toStdString();
    EXPECT_EQ(docx.TemporaryErrno(), EFBIG);
    EXPECT_FALSE(QFileInfo::exists(output));
}

// A fill cancelled before its filter reads a part of many runs: the filter stops at its first
// look, long before the part's end, so what it made is a small piece of the part.
TEST(DocxFilter, ACancelStopsTheFilterAmongManyRuns)
{
    DOCX docx = Lists();
    const QByteArray xml = DocumentXml(RunsParagraph(400000, "texto"));
    const std::atomic<bool> cancel {true};
    docx.SetCancelFlag(&cancel);
    const QByteArray out = docx.FilterPart(xml);
    EXPECT_LT(out.size(), xml.size() / 8) << "the filter read on to the part's end";
}

// The check of a part that is broken at its very end, cancelled as it begins: it is the cancel
// that ends the fill, not the broken end it would have reached.
TEST_F(DocxFill, ACancelStopsTheXmlCheckOfALargePart)
{
    PackageParts parts = ReportTemplate();
    for (auto &[name, data] : parts) {
        if (name == "word/document.xml")
            data = DocumentXml(RunsParagraph(100000, "texto")).replace("</w:body>", "</w:bodi>");
    }
    const QString path = dir.filePath("Rota.docx");
    ASSERT_TRUE(WritePackage(path, parts));
    std::atomic<bool> cancel {false};
    docx.SetCancelFlag(&cancel);
    docx.SetStageObserver([&](DOCX::Stage stage, const QString &part) {
        if (stage == DOCX::Stage::Check && part == "word/document.xml")
            cancel = true;
    });
    EXPECT_FALSE(docx.FillTemplate(path, dir.filePath("out.docx")));
    EXPECT_EQ(docx.LastFailure(), DOCX::Failure::Cancelled) << docx.LastError().toStdString();

    // Not cancelled, the same template is refused for its broken end.
    docx.SetStageObserver({});
    cancel = false;
    EXPECT_FALSE(docx.FillTemplate(path, dir.filePath("out.docx")));
    EXPECT_EQ(docx.LastFailure(), DOCX::Failure::BrokenPart);
}

// Elements nested as deep as a part may have them are kept; one level more is refused.
TEST_F(DocxFill, ThePartsNestingLimitIsExact)
{
    struct Case
    {
        int depth;   // of the deepest element, the document's root at 1
        bool filled;
    } cases[] = {{DOCX::kMaxDepth, true}, {DOCX::kMaxDepth + 1, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.depth);
        // w:document, w:body, then the controls down to a paragraph with its run and text.
        const int controls = c.depth - 5;
        PackageParts parts = ReportTemplate();
        for (auto &[name, data] : parts) {
            if (name == "word/document.xml")
                data = DocumentXml(QByteArray("<w:sdt>").repeated(controls) + "<w:p><w:r><w:t>{Session_Name}</w:t></w:r></w:p>"
                                   + QByteArray("</w:sdt>").repeated(controls));
        }
        const QString path = dir.filePath("Honda.docx");
        const QString output = dir.filePath("out.docx");
        QFile::remove(path);
        QFile::remove(output);
        ASSERT_TRUE(WritePackage(path, parts));
        EXPECT_EQ(docx.FillTemplate(path, output), c.filled) << docx.LastError().toStdString();
        EXPECT_EQ(docx.LastFailure(), c.filled ? DOCX::Failure::None : DOCX::Failure::TooDeep);
        EXPECT_EQ(QFileInfo::exists(output), c.filled);
    }
}

// A streamed table's mark in a filled part of more than one read piece, at every place about
// the pieces' edge: the rows stand in its place, all of them, and nothing of the mark is left.
TEST_F(DocxFill, ATableMarkCutBetweenReadPiecesGetsAllItsRows)
{
    constexpr qsizetype kPiece = 1 << 20;
    constexpr int kRows = 1500;
    TableSubType table;
    table.key = "Tbl";
    table.rows = {{{"n"}, {"v"}}};
    table.streamedRows = kRows;
    table.rowSource = [](int row, QList<CellType> &cells) {
        cells = {{QString::number(row)}, {QStringLiteral("v%1").arg(row)}};
        return true;
    };
    const auto body = [](qsizetype pad) {
        return DocumentXml("<w:p><w:r><w:t>" + QByteArray(pad, 'x') + "</w:t></w:r></w:p><w:p><w:r><w:t>{Tbl}</w:t></w:r></w:p>"
                           + RunsParagraph(20000, "texto"));
    };
    // Where the mark stands in the filled part with no padding.
    DOCX probe;
    probe.TableList() = {table};
    const qsizetype at = probe.FilterPart(body(1)).indexOf('\x01') - 1;
    ASSERT_GT(at, 0);
    ASSERT_LT(at, kPiece - 8);
    for (const qsizetype start : {kPiece - 3, kPiece - 2, kPiece - 1, kPiece}) {
        SCOPED_TRACE(start - kPiece);
        const QByteArray document = body(start - at);
        ASSERT_EQ(probe.FilterPart(document).indexOf('\x01'), start);
        PackageParts parts = ReportTemplate();
        for (auto &[name, data] : parts) {
            if (name == "word/document.xml")
                data = document;
        }
        const QString path = dir.filePath("Cortada.docx");
        const QString output = dir.filePath("out.docx");
        QFile::remove(path);
        QFile::remove(output);
        ASSERT_TRUE(WritePackage(path, parts));
        FillReportLists(docx);
        docx.TableList() = {table};
        docx.ImageList().clear();
        ASSERT_TRUE(docx.FillTemplate(path, output)) << docx.LastError().toStdString();
        const QByteArray filled = PartOf(ReadPackage(output), "word/document.xml");
        EXPECT_GT(filled.size(), kPiece);
        EXPECT_FALSE(filled.contains('\x01'));
        EXPECT_TRUE(IsWellFormedXml(filled));
        EXPECT_EQ(filled.count("<w:tr>"), kRows + 1);
        EXPECT_TRUE(filled.contains("<w:t>" + QByteArray::number(kRows - 1) + "</w:t>"));
    }
}

// A package already at the output's name is refused and stays as it was: the fill never adds
// its parts to it.
TEST_F(DocxFill, AnExistingPackageAtTheOutputIsRefusedNeverAddedTo)
{
    const QString output = dir.filePath("out.docx");
    ASSERT_TRUE(WritePackage(output, {{"notas.txt", "mías"}}));
    QFile f(output);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();
    EXPECT_FALSE(docx.FillTemplate(templatePath, output));
    EXPECT_EQ(docx.LastFailure(), DOCX::Failure::OutputNotWritten);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
}
