#include "DocxFixtures.h"
#include "TestSupport.h"

#include "report/Docx.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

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
    // A folder tmp left beside the template: the fill works in tmp1 and leaves tmp alone.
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
    EXPECT_EQ(names.size(), in.size() + 2);
    // The template's own parts, binary ones included, come out unchanged.
    for (const char *same : {"word/media/image1.png", "word/media/header.png", "docProps/empty.txt", "_rels/.rels", "word/glossary/notes.xml"})
        EXPECT_EQ(PartOf(out, same), PartOf(in, same)) << same;
    EXPECT_EQ(names.mid(in.size()), (QStringList{"word/media/image2.png", "word/media/image2.jpg"}));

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

} // namespace
