// The filler's output over the templates the tests hold, split into runs at random and mixed
// with stray braces, is held byte for byte: each case's output (and whether the filter
// failed) is compared with the digest it had when the digests were recorded. With
// TSR_RECORD_FILTER_DIGESTS=<file> the digests are written there instead.
#include "DocxFixtures.h"
#include "TestSupport.h"

#include "report/DefaultWordTemplate.h"
#include "report/Docx.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <random>

namespace {

// Expected digests, matched by position: the outputs of Cases() first, in its order, then those of
// FillDigests(). The recording branch of the test writes each entry as a quoted string with a
// comma, so its file can stand as this include unchanged.
const char *const kDigests[] = {
#include "DocxFilterDigests.inc"
};

// The values cover what a fill has to treat apart: C mixes both line endings, E is empty, X needs
// XML escaping and Title_Session is not ASCII. They enter the digests, so a changed value here
// calls for new digests.
void Lists(DOCX &docx)
{
    FillReportLists(docx);
    docx.StringList() += QList<StringSubType>{{"A", "1"}, {"B", "2"}, {"C", "uno\r\ndos\nfin"}, {"E", ""}, {"X", "x & <y> z"},
                                              {"Title_Session", QString::fromUtf8("Sesión")}, {"Inst_Name", "Registrador 7"}};
    TableSubType t;
    t.key = "Tbl";
    t.rows = {{{"x"}, {"y"}, {"z"}}, {{"1"}, {""}, {"a\nb"}}};
    docx.TableList().append(t);
}

// A choice listed twice is drawn twice as often: of {"<w:r>", "<w:r>", "<w:r><w:rPr>..."} the
// plain run comes two times in three. The raw engine output with % is the same with every standard
// library, which the std distributions do not promise. Each call takes one number, so an added
// call shifts all later cases.
QByteArray RandomPick(std::mt19937 &rng, std::initializer_list<const char *> choices)
{
    return QByteArray(choices.begin()[rng() % choices.size()]);
}

// Every run text `<w:t ...>text</w:t></w:r>` cut at random places into runs of their own, with
// proofing marks, bookmarks, line breaks or run properties between them.
QByteArray SplitRuns(const QByteArray &xml, std::mt19937 &rng)
{
    QByteArray out;
    qsizetype pos = 0;
    for (;;) {
        // This also finds tags that merely begin the same way, such as <w:tbl> or <w:tab/>; the
        // test below passes those over, because no text followed by the end of its run comes after
        // them.
        const qsizetype open = xml.indexOf("<w:t", pos);
        if (open < 0)
            break;
        const qsizetype textAt = xml.indexOf('>', open) + 1;
        const qsizetype end = xml.indexOf('<', textAt);
        if (textAt <= 0 || end < 0 || xml.mid(end, 12) != "</w:t></w:r>" || xml[open + 4] == 's' || end == textAt) {
            // Copies up to the end of the tag and goes on from there. Where no '>' follows, textAt
            // is 0 and the step is the four bytes of "<w:t", so the loop moves forward in either
            // case.
            out += xml.mid(pos, textAt > open ? textAt - pos : open + 4 - pos);
            pos = textAt > open ? textAt : open + 4;
            continue;
        }
        out += xml.mid(pos, textAt - pos);
        const QByteArray text = xml.mid(textAt, end - textAt);
        qsizetype from = 0;
        while (from < text.size()) {
            // Pieces are 1 to 4 bytes, the last one cut off by mid() at the end of the text:
            // "{Tbl}" with draws of 2 and 4 gives "{T" and "bl}".
            const qsizetype take = 1 + qsizetype(rng() % 4);
            out += text.mid(from, take);
            from += take;
            // The last piece gets no closing tags here: those of the original run still stand at
            // end and are copied with the next stretch.
            if (from >= text.size())
                break;
            out += "</w:t></w:r>";
            out += RandomPick(rng, {"", "", "<w:proofErr w:type=\"spellStart\"/>", "<w:bookmarkStart w:id=\"0\" w:name=\"b\"/><w:bookmarkEnd w:id=\"0\"/>", "\r\n"});
            out += RandomPick(rng, {"<w:r>", "<w:r>", "<w:r><w:rPr><w:b/></w:rPr>"});
            out += RandomPick(rng, {"<w:t>", "<w:t xml:space=\"preserve\">"});
        }
        pos = end;
    }
    out += xml.mid(pos);
    return out;
}

// Paragraphs of runs whose texts are keys, parts of keys and stray braces, some in hyperlinks,
// fields or content controls; now and then cut short (the part ends inside a key).
QByteArray BraceSoup(std::mt19937 &rng)
{
    QByteArray body;
    const int paragraphs = 1 + int(rng() % 6);
    for (int p = 0; p < paragraphs; ++p) {
        const bool control = rng() % 5 == 0;
        if (control)
            body += "<w:sdt><w:sdtContent>";
        // Each choice leaves exactly one paragraph open, the last after an empty one, so the
        // single closing tag below fits them all.
        body += RandomPick(rng, {"<w:p>", "<w:p>", "<w:p w:rsidR=\"00A1\">", "<w:p/><w:p>"});
        if (rng() % 3 == 0)
            body += "<w:pPr><w:jc w:val=\"left\"/></w:pPr>";
        const int runs = 1 + int(rng() % 12);
        for (int r = 0; r < runs; ++r) {
            const unsigned kind = rng() % 16;
            // Of 16 kinds, 0 is a field instruction that holds a key, 1 an empty text, 2 a run
            // inside a hyperlink, and the other 13 are plain runs.
            if (kind == 0) {
                body += "<w:r><w:instrText>{A}</w:instrText></w:r>";
                continue;
            }
            if (kind == 1) {
                body += "<w:r><w:t></w:t></w:r>";
                continue;
            }
            const bool link = kind == 2;
            if (link)
                body += "<w:hyperlink r:id=\"rId9\">";
            body += RandomPick(rng, {"<w:r>", "<w:r>", "<w:r><w:rPr><w:i/></w:rPr>"});
            body += RandomPick(rng, {"<w:t>", "<w:t xml:space=\"preserve\">"});
            const int atoms = 1 + int(rng() % 4);
            // Atoms join into keys by chance, within a run or over several: "{", "Loca", "tion",
            // "}" make {Location}. The one with a bare '>' is legal in XML text and tries code
            // that looks for the end of a tag.
            for (int a = 0; a < atoms; ++a)
                body += RandomPick(rng, {"{", "{", "}", "}", "A", "B", "C", "E", "X", "Tbl", "Session_Name", " ", "x", "{A}", "{Tbl}",
                                         "}{", "{{", "}}", "{C}", "{Nope}", "\xc3\xa9", "Loca", "tion", "{Chart}", "a>b"});
            body += "</w:t>";
            if (rng() % 6 == 0)
                body += "<w:br/>";
            body += "</w:r>";
            if (link)
                body += "</w:hyperlink>";
            body += RandomPick(rng, {"", "", "<w:proofErr w:type=\"gramEnd\"/>", "\n"});
        }
        body += "</w:p>";
        if (control)
            body += "</w:sdtContent></w:sdt>";
    }
    QByteArray xml = DocumentXml(body);
    // One part in eight is cut to a length from 0 to one byte less than its size, so the end may
    // fall inside a tag as well as inside a key.
    if (rng() % 8 == 0)
        xml.truncate(qsizetype(rng() % std::uint32_t(xml.size())));
    return xml;
}

// An empty result, when the template can't be written, still takes its place in the list of cases,
// so the later ones keep their numbers.
QByteArray DefaultTemplateDocument()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("t.docx");
    if (!WriteDefaultWordTemplate(path))
        return {};
    return PartOf(ReadPackage(path), "word/document.xml");
}

// The position in this list is the case number. 11 fixed parts, 12 rounds of splits of them (132)
// and 400 random bodies make 543 cases, so a new fixed part moves the number of all that follow
// and changes the random ones too.
QList<QByteArray> Cases()
{
    QList<QByteArray> fixed = {
        "<w:r><w:t>{Session_Name}</w:t></w:r>",
        "<w:r><w:t>{Session_</w:t></w:r><w:proofErr w:type=\"spellStart\"/><w:r><w:t>Name}</w:t></w:r>",
        "<w:r><w:rPr><w:i/></w:rPr><w:t>{</w:t></w:r><w:r><w:t>Location</w:t></w:r><w:r><w:t>}</w:t></w:r>",
        "<w:r><w:t xml:space=\"preserve\">Id: {Session_Name} ok</w:t></w:r>",
        "<w:r><w:t>{A}</w:t></w:r><w:r><w:t>-{</w:t></w:r><w:r><w:t>B}!</w:t></w:r>",
        "<w:p><w:r><w:t>{open</w:t></w:r></w:p><w:p><w:r><w:t>{A}</w:t></w:r></w:p></w:body>",
        "<w:r><w:t xml:space=\"preserve\">Nota: {C} fin</w:t></w:r>",
        DocumentXml("<w:p><w:pPr><w:jc w:val=\"left\"/></w:pPr><w:r><w:t xml:space=\"preserve\">Results: </w:t></w:r>"
                    "<w:r><w:rPr><w:b/></w:rPr><w:t>{Tbl}</w:t></w:r><w:r><w:t>after</w:t></w:r></w:p>"),
        PartOf(ReportTemplate(), "word/document.xml"),
        PartOf(ReportTemplate(), "word/header1.xml"),
        DefaultTemplateDocument(),
    };
    QList<QByteArray> cases = fixed;
    // One generator runs through all the rounds and the random bodies, so each round cuts the same
    // parts at other places.
    std::mt19937 rng(20261225);
    for (int round = 0; round < 12; ++round) {
        for (const QByteArray &xml : fixed)
            cases.append(SplitRuns(xml, rng));
    }
    for (int i = 0; i < 400; ++i)
        cases.append(BraceSoup(rng));
    return cases;
}

// The zero byte keeps the output and the error text apart, so that text moved from one to the
// other changes the digest. 16 hex digits keep 64 bits of the hash.
QByteArray Digest(const QByteArray &out, const DOCX &docx)
{
    QByteArray all = out + '\0' + docx.LastError().toUtf8();
    return QCryptographicHash::hash(all, QCryptographicHash::Sha256).toHex().left(16);
}

// The fill as a whole (pictures too) of the report template and of splits of it.
QList<QByteArray> FillDigests(bool &ok)
{
    QList<QByteArray> digests;
    std::mt19937 rng(51);
    ok = true;
    for (int i = 0; i < 8; ++i) {
        PackageParts parts = ReportTemplate();
        for (auto &[name, data] : parts) {
            // Round 0 fills the template as it is; the seven others split the runs of the body and
            // of the header.
            if (i > 0 && (name == "word/document.xml" || name == "word/header1.xml"))
                data = SplitRuns(data, rng);
        }
        QTemporaryDir dir;
        const QString templatePath = dir.filePath("t.docx");
        const QString output = dir.filePath("out.docx");
        DOCX docx;
        Lists(docx);
        // One failed write keeps ok false for the rest, and the test stops on it before it
        // compares or records anything.
        ok = ok && WritePackage(templatePath, parts);
        const bool filled = docx.FillTemplate(templatePath, output);
        const PackageParts out = ReadPackage(output);
        // The result flag and five named parts are hashed, not the package file, so the way the
        // archive is packed does not count.
        QByteArray all = filled ? "1" : "0";
        for (const char *name : {"word/document.xml", "word/header1.xml", "word/_rels/document.xml.rels", "[Content_Types].xml",
                                 "word/styles.xml"})
            all += '\0' + PartOf(out, name);
        digests.append(QCryptographicHash::hash(all, QCryptographicHash::Sha256).toHex().left(16));
    }
    return digests;
}

TEST(DocxFilterOutput, IsAsItWasForEveryTemplateAndEverySplitOfIt)
{
    QList<QByteArray> digests;
    // Names an existing directory. Each filter case writes its input, output and error to a file
    // with the case number, so "case 17" in a failure is 17.xml there; a file that can't be opened
    // is skipped.
    const QByteArray dump = qgetenv("TSR_DUMP_FILTER_OUTPUTS");
    for (const QByteArray &xml : Cases()) {
        DOCX docx;
        Lists(docx);
        const QByteArray out = docx.FilterPart(xml);
        if (!dump.isEmpty()) {
            QFile f(QString::fromLocal8Bit(dump) + QStringLiteral("/%1.xml").arg(digests.size()));
            if (f.open(QIODevice::WriteOnly))
                f.write(xml + "\n=====\n" + out + "\n=====\n" + docx.LastError().toUtf8());
        }
        digests.append(Digest(out, docx));
    }
    bool ok = false;
    digests += FillDigests(ok);
    // Stands before the recording, so that digests of templates that were never written don't
    // reach the file.
    ASSERT_TRUE(ok);

    const QByteArray record = qgetenv("TSR_RECORD_FILTER_DIGESTS");
    if (!record.isEmpty()) {
        QFile f(QString::fromLocal8Bit(record));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (const QByteArray &d : digests)
            f.write("\"" + d + "\",\n");
        return;
    }
    // Must hold before the loop, which indexes kDigests by the number of new digests.
    ASSERT_EQ(qsizetype(std::size(kDigests)), digests.size());
    int differ = 0;
    for (qsizetype i = 0; i < digests.size(); ++i) {
        // Counts every difference but reports the first ten; the check after the loop gives the
        // total.
        if (digests[i] != kDigests[i] && ++differ <= 10)
            ADD_FAILURE() << "case " << i << " gives another output";
    }
    EXPECT_EQ(differ, 0);
}

} // namespace
