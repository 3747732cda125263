/*
 * Fills report templates with DOCX and has two independent readers open the results, python-docx
 * through a script and LibreOffice through a conversion to HTML or text. A test writes the
 * template package, sets the lists, fills one or more documents and hands all the paths to one run
 * of each reader. The Python script prints one JSON object keyed by path, from which the test
 * takes its paragraphs, tables, pictures and headers. The converted files are searched for the
 * same values. Everything lives in a temporary directory that lasts as long as the test.
 */
#include "DocxFixtures.h"
#include "OfficeValidators.h"
#include "TestSupport.h"

#include "report/Docx.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <random>

namespace {

// The exception is caught per file, so a document that doesn't open gives an "error" entry and the
// others are still read. The picture targets are sorted, because the order of the relationships
// means nothing.
const QByteArray PythonDocxScript = R"PY(
import json, sys, docx
out = {}
for path in sys.argv[1:]:
    try:
        d = docx.Document(path)
        out[path] = {
            "paragraphs": [p.text for p in d.paragraphs],
            "tables": [[[c.text for c in row.cells] for row in t.rows] for t in d.tables],
            "bold": [bool(r.bold) for r in d.tables[0].rows[0].cells[0].paragraphs[0].runs] if d.tables else [],
            "shapes": [[s.width, s.height] for s in d.inline_shapes],
            "header": [p.text for p in d.sections[0].header.paragraphs],
            "images": sorted(r.target_ref for r in d.part.rels.values() if r.reltype.endswith("/image")),
        }
    except Exception as e:
        out[path] = {"error": repr(e)}
print(json.dumps(out))
)PY";

// A missing key or a value that is no array gives an empty list, so the caller's comparison fails
// with a message instead of the test breaking off here.
QStringList Texts(const QJsonValue &array)
{
    QStringList out;
    for (const QJsonValue &v : array.toArray())
        out << v.toString();
    return out;
}

// One LibreOffice run and one Python run for every document.
TEST(OfficeValidators, FilledDocumentsOpenInLibreOfficeAndPythonDocx)
{
    QTemporaryDir dir;
    const QString templatePath = dir.filePath("Report Template.docx");
    ASSERT_TRUE(WritePackage(templatePath, ReportTemplate()));
    DOCX docx;
    FillReportLists(docx);
    const QString first = dir.filePath("first.docx");
    ASSERT_TRUE(docx.FillTemplate(templatePath, first)) << docx.LastError().toStdString();
    // The same object fills the next document of a job from fresh lists.
    FillReportLists(docx);
    docx.StringList()[0].value = QStringLiteral("Segunda");
    // One picture less: the second document must show two shapes where the first has three, so a
    // picture left over from the first fill would be noticed.
    docx.ImageList().removeLast();
    const QString second = dir.filePath("second.docx");
    ASSERT_TRUE(docx.FillTemplate(templatePath, second)) << docx.LastError().toStdString();
    const QStringList files = {first, second};

    QJsonObject result;
    QString why;
    ASSERT_TRUE(RunPythonValidator(PythonDocxScript, files, result, why)) << why.toStdString();
    {
        SCOPED_TRACE("python-docx: first.docx");
        const QJsonObject doc = result[first].toObject();
        ASSERT_FALSE(doc.contains("error")) << doc["error"].toString().toStdString();
        const QStringList paragraphs = Texts(doc["paragraphs"]);
        // Whole paragraphs are compared, so the leading spaces count. "Results: " and " after" are
        // two entries because the table that replaces the key between them splits their paragraph.
        // The brace that is never closed stays as text.
        for (const char *text : {" Sesión 1", "ABC123", " Planta Norte", "Foo", "Fecha: 2026-01-02 fin", "Precio {sin cerrar",
                                 "Comentario:  a < b & c > d!", "Results: ", " after"})
            EXPECT_TRUE(paragraphs.contains(QString::fromUtf8(text))) << text << "\n" << paragraphs.join(" | ").toStdString();
        const QJsonArray tables = doc["tables"].toArray();
        ASSERT_EQ(tables.size(), 1);
        const QJsonArray rows = tables[0].toArray();
        ASSERT_EQ(rows.size(), 2);
        EXPECT_EQ(Texts(rows[0]), (QStringList{"Canal", "Mín", "Máx"}));
        EXPECT_EQ(Texts(rows[1]), (QStringList{"V1", "1.5", "2 & 3"}));
        // The first header cell's first run must be bold.
        EXPECT_EQ(doc["bold"].toArray().at(0).toBool(), true);
        const QJsonArray shapes = doc["shapes"].toArray();
        ASSERT_EQ(shapes.size(), 3) << "two inserted pictures and the template's own";
        // Sizes are in EMU, 360000 to the centimetre: this width is about 15.8 cm and the height
        // below 0.5 cm.
        EXPECT_EQ(shapes[0].toArray().at(0).toInteger(), 5700000);
        EXPECT_EQ(shapes[1].toArray().at(1).toInteger(), 180000);
        // image2.jpg and image2.png stand side by side: the names need to differ as a whole, not
        // in their number. The script sorts them, hence jpg before png.
        EXPECT_EQ(Texts(doc["images"]), (QStringList{"media/image1.png", "media/image2.jpg", "media/image2.png"}));
        EXPECT_EQ(Texts(doc["header"]), QStringList{"Sitio: Planta Norte"});
    }
    {
        SCOPED_TRACE("python-docx: second.docx");
        const QJsonObject doc = result[second].toObject();
        ASSERT_FALSE(doc.contains("error")) << doc["error"].toString().toStdString();
        EXPECT_TRUE(Texts(doc["paragraphs"]).contains("Segunda"));
        EXPECT_EQ(doc["shapes"].toArray().size(), 2);
    }

    const QString html = dir.filePath("html");
    ASSERT_TRUE(QDir().mkpath(html));
    ASSERT_TRUE(ConvertWithLibreOffice(files, "html", html, why)) << why.toStdString();
    {
        SCOPED_TRACE("LibreOffice");
        QFile f(html + "/first.html");
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << QDir(html).entryList().join(", ").toStdString();
        // The page breaks its lines anywhere.
        const QString page = QString::fromUtf8(f.readAll()).simplified();
        // The texts are looked for as HTML, with & and < escaped. simplified() has also made one
        // space of the two after "Comentario:", which the python-docx check above still sees.
        for (const char *text : {"Sesión 1", "ABC123", "Planta Norte", "Fecha: 2026-01-02 fin", "Comentario: a &lt; b &amp; c &gt; d!", "Canal",
                                 "2 &amp; 3", "after"})
            EXPECT_TRUE(page.contains(QString::fromUtf8(text))) << text;
        EXPECT_EQ(page.count("<table"), 1);
        // A lower bound, while the table count is exact: the page may hold more images than the
        // three pictures.
        EXPECT_GE(page.count("<img"), 3);
        EXPECT_TRUE(QFile::exists(html + "/second.html"));
    }
}

// A comment and an address of several lines read back as those lines, in the body, in the
// header and in a table cell, by python-docx and in LibreOffice's text.
TEST(OfficeValidators, FieldsOfSeveralLinesReadBackAsTheirLines)
{
    QTemporaryDir dir;
    const QString templatePath = dir.filePath("Report Template.docx");
    ASSERT_TRUE(WritePackage(templatePath, ReportTemplate()));
    DOCX docx;
    FillReportLists(docx);
    for (StringSubType &s : docx.StringList()) {
        // All three line endings in one value, so a "\r\n" taken for two breaks would show as an
        // empty line among the four.
        if (s.key == "Comments")
            s.value = QString::fromUtf8("primera línea\r\nsegunda\ntercera\rcuarta");
        if (s.key == "Site_Name")
            s.value = QStringLiteral("Nave 2\r\nPuerta B");
    }
    // Row 0 is the heading, so this is the first cell of the first data row.
    docx.TableList()[0].rows[1][0].text = QStringLiteral("V1\nfase A");
    const QString path = dir.filePath("lineas.docx");
    ASSERT_TRUE(docx.FillTemplate(templatePath, path)) << docx.LastError().toStdString();

    QJsonObject result;
    QString why;
    ASSERT_TRUE(RunPythonValidator(PythonDocxScript, {path}, result, why)) << why.toStdString();
    const QJsonObject doc = result[path].toObject();
    ASSERT_FALSE(doc.contains("error")) << doc["error"].toString().toStdString();
    const QStringList paragraphs = Texts(doc["paragraphs"]);
    // python-docx gives a line break inside a run as "\n", so the four lines must still be one
    // paragraph and not four.
    EXPECT_TRUE(paragraphs.contains(QString::fromUtf8("Comentario:  primera línea\nsegunda\ntercera\ncuarta")))
        << paragraphs.join(" | ").toStdString();
    EXPECT_EQ(Texts(doc["header"]), QStringList{"Sitio: Nave 2\nPuerta B"});
    const QJsonArray rows = doc["tables"].toArray().at(0).toArray();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(Texts(rows[1]).value(0), QStringLiteral("V1\nfase A"));

    const QString text = dir.filePath("text");
    ASSERT_TRUE(QDir().mkpath(text));
    ASSERT_TRUE(ConvertWithLibreOffice({path}, "txt:Text (encoded):UTF8", text, why)) << why.toStdString();
    QFile f(text + "/lineas.txt");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << QDir(text).entryList().join(", ").toStdString();
    // The pair comes first in the pattern; otherwise "\r\n" would split twice and put empty lines
    // between the real ones.
    QStringList lines = QString::fromUtf8(f.readAll()).split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
    for (QString &line : lines)
        line = line.trimmed();
    const qsizetype first = lines.indexOf(QString::fromUtf8("Comentario:  primera línea"));
    ASSERT_GE(first, 0) << lines.join(" | ").toStdString();
    // mid() gives fewer lines when the text ends early, so a missing line fails the comparison and
    // doesn't read past the list.
    EXPECT_EQ(lines.mid(first + 1, 3), (QStringList{"segunda", "tercera", "cuarta"})) << lines.join(" | ").toStdString();
}

// Documents filled from templates whose keys start and end in different elements (hyperlinks,
// tracked changes, smart tags, content controls, simple fields): every part is well-formed XML,
// and python-docx and LibreOffice open every document.
TEST(OfficeValidators, KeysAcrossElementsGiveDocumentsThatOpen)
{
    QTemporaryDir dir;
    // One generator for all twelve documents, so each gets bodies of its own, the same on every
    // run.
    std::mt19937 rng(6601);
    QStringList files;
    for (int i = 0; i < 12; ++i) {
        QByteArray body;
        for (int k = 0; k < 4; ++k)
            body += SpanningKeysBody(rng).body;
        // A paragraph known in advance closes each random body: its key starts in a hyperlink and
        // ends in an insertion, and both readers must give "Fin ABC123" for it. The random part
        // has no such fixed text to look for.
        body += "<w:p><w:hyperlink w:anchor=\"Inicio\"><w:r><w:t xml:space=\"preserve\">Fin {Session_</w:t></w:r></w:hyperlink>"
                "<w:ins w:id=\"9\" w:author=\"Ana\" w:date=\"2026-01-01T00:00:00Z\"><w:r><w:t>Code}</w:t></w:r></w:ins></w:p>";
        PackageParts parts = ReportTemplate();
        for (auto &[name, data] : parts) {
            // Only the body is replaced; the header, styles and relationships stay those of the
            // report template, so the package remains complete.
            if (name == "word/document.xml")
                data = DocumentXml(body);
        }
        const QString templatePath = dir.filePath(QStringLiteral("t%1.docx").arg(i));
        ASSERT_TRUE(WritePackage(templatePath, parts));
        DOCX docx;
        SpanningKeyLists(docx);
        const QString path = dir.filePath(QStringLiteral("d%1.docx").arg(i));
        ASSERT_TRUE(docx.FillTemplate(templatePath, path)) << docx.LastError().toStdString();
        for (const auto &[name, data] : ReadPackage(path)) {
            // The relationship parts are XML too and are written in the same package; pictures are
            // passed over.
            if (name.endsWith(".xml") || name.endsWith(".rels")) {
                EXPECT_TRUE(IsWellFormedXml(data)) << i << " " << name.toStdString();
            }
        }
        files << path;
    }

    // itertext() collects the text of all elements below the body, so words inside hyperlinks and
    // insertions count whether or not python-docx lists them in a paragraph's text.
    const QByteArray script = R"PY(
import json, sys, docx
out = {}
for path in sys.argv[1:]:
    try:
        d = docx.Document(path)
        out[path] = {"text": "".join(d.element.body.itertext()), "paragraphs": len(d.paragraphs)}
    except Exception as e:
        out[path] = {"error": repr(e)}
print(json.dumps(out))
)PY";
    QJsonObject result;
    QString why;
    ASSERT_TRUE(RunPythonValidator(script, files, result, why)) << why.toStdString();
    for (const QString &path : files) {
        const QJsonObject doc = result[path].toObject();
        EXPECT_FALSE(doc.contains("error")) << path.toStdString() << " " << doc["error"].toString().toStdString();
        EXPECT_TRUE(doc["text"].toString().contains("Fin ABC123")) << path.toStdString();
    }

    const QString text = dir.filePath("text");
    ASSERT_TRUE(QDir().mkpath(text));
    ASSERT_TRUE(ConvertWithLibreOffice(files, "txt:Text (encoded):UTF8", text, why)) << why.toStdString();
    for (const QString &path : files) {
        // LibreOffice names its output after the input: d3.docx becomes d3.txt in the target
        // directory.
        QFile f(text + u'/' + QFileInfo(path).completeBaseName() + ".txt");
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString() << ": " << QDir(text).entryList().join(", ").toStdString();
        EXPECT_TRUE(QString::fromUtf8(f.readAll()).contains("Fin ABC123")) << path.toStdString();
    }
}

} // namespace
