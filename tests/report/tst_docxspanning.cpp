// Keys whose runs lie in different elements (a hyperlink, a tracked change, a smart tag, a
// content control, a simple field): every part the filler writes is well-formed XML, the value
// stands in the key's first run and the other runs stay in their own elements.
#include "DocxFixtures.h"
#include "TestSupport.h"

#include "report/Docx.h"

#include <random>

namespace {

// Ends with the '>' of the tag, so "<w:ins" + kChange is a whole opening tag, and the same holds
// for "<w:del".
const QByteArray kChange = " w:id=\"1\" w:author=\"Ana\" w:date=\"2026-01-01T00:00:00Z\">";

void FixedLists(DOCX &docx)
{
    // Emptied first, so the expected texts depend only on the values set here.
    docx.EmptyLists();
    docx.StringList() = {{"A", "1"}, {"Session_Name", QString::fromUtf8("Sesión 7")}, {"Location", "Norte"}, {"C", "uno\ndos"}};
    TableSubType t;
    t.key = "Tbl";
    t.rows = {{{"x"}, {"y"}}, {{"1"}, {"2"}}};
    docx.TableList() = {t};
}

struct Fixed
{
    const char *what;
    QByteArray paragraph;
    // Wrapping elements show as [name:content], the end of a paragraph as ¶ and a line break as a
    // newline. An element left without text still shows, as in [fldSimple:].
    const char *text;   // as ReadText marks it
};

TEST(DocxSpanningKeys, FixedTemplatesGiveWellFormedPartsWithTheValueInTheKeysFirstRun)
{
    // Each expected text shows where the value went and what stayed behind. "{Loca" before a
    // hyperlink and "tion}!" in it give Norte before the link, which keeps only "!". The table key
    // that starts in a hyperlink splits its paragraph: the link stands, empty, on both sides of
    // the table, and " tras" follows the second. Two hyperlinks side by side are the exception:
    // they read as one, [hyperlink:1z].
    const Fixed cases[] = {
        {"starts inside a hyperlink, ends after it",
         "<w:hyperlink w:anchor=\"Inicio\"><w:r><w:t xml:space=\"preserve\">Id {Sess</w:t></w:r></w:hyperlink>"
         "<w:r><w:t>ion_Name} fin</w:t></w:r>",
         "[hyperlink:Id Sesión 7] fin¶"},
        {"starts before a hyperlink, ends inside it",
         "<w:r><w:t>Lugar: {Loca</w:t></w:r><w:hyperlink w:anchor=\"Inicio\"><w:r><w:t>tion}!</w:t></w:r></w:hyperlink>",
         "Lugar: Norte[hyperlink:!]¶"},
        {"ends in an insertion",
         "<w:r><w:t>{A</w:t></w:r><w:ins" + kChange + "<w:r><w:t>}-</w:t></w:r></w:ins><w:r><w:t>ok</w:t></w:r>",
         "1[ins:-]ok¶"},
        {"starts in an insertion, a deletion between",
         "<w:ins" + kChange + "<w:r><w:t xml:space=\"preserve\">Por {Sess</w:t></w:r></w:ins><w:del" + kChange
             + "<w:r><w:delText>viejo</w:delText></w:r></w:del><w:r><w:t>ion_Name}</w:t></w:r>",
         "[ins:Por Sesión 7][del:viejo]¶"},
        {"starts in a smart tag of two runs",
         "<w:r><w:t xml:space=\"preserve\">En </w:t></w:r><w:smartTag w:uri=\"urn:schemas-microsoft-com:office:smarttags\" "
         "w:element=\"place\"><w:r><w:t>{Loca</w:t></w:r><w:r><w:t>tion</w:t></w:r></w:smartTag><w:r><w:t>}.</w:t></w:r>",
         "En [smartTag:Norte]" ".¶"},
        {"starts in a content control",
         "<w:sdt><w:sdtPr><w:id w:val=\"7\"/></w:sdtPr><w:sdtContent><w:r><w:t>{A</w:t></w:r></w:sdtContent></w:sdt>"
         "<w:r><w:t>}</w:t></w:r><w:r><w:t xml:space=\"preserve\"> y {A}</w:t></w:r>",
         "[sdtContent:1] y 1¶"},
        {"ends in a simple field",
         "<w:r><w:t xml:space=\"preserve\">Pág. {</w:t></w:r><w:fldSimple w:instr=\" PAGE \"><w:r><w:t>A}</w:t></w:r></w:fldSimple>",
         "Pág. 1[fldSimple:]¶"},
        {"a table key from a hyperlink on",
         "<w:r><w:t xml:space=\"preserve\">Tabla: </w:t></w:r><w:hyperlink w:anchor=\"Inicio\"><w:r><w:t>{Tb</w:t></w:r>"
         "</w:hyperlink><w:r><w:t xml:space=\"preserve\">l} tras</w:t></w:r>",
         "Tabla: [hyperlink:]¶x¶y¶1¶2¶[hyperlink:] tras¶"},
        {"a value of two lines into an insertion",
         "<w:ins" + kChange + "<w:r><w:t>{</w:t></w:r></w:ins><w:r><w:t>C}</w:t></w:r>",
         "[ins:uno\ndos]¶"},
        {"from a smart tag into a hyperlink (as many elements closed as opened, others)",
         "<w:smartTag w:uri=\"urn:schemas-microsoft-com:office:smarttags\" w:element=\"place\"><w:r><w:t>{A</w:t></w:r>"
         "</w:smartTag><w:hyperlink w:anchor=\"Inicio\"><w:r><w:t>}b</w:t></w:r></w:hyperlink>",
         "[smartTag:1][hyperlink:b]¶"},
        {"from one hyperlink into the next (side by side, as split runs are)",
         "<w:hyperlink w:anchor=\"a\"><w:r><w:t>{A</w:t></w:r></w:hyperlink><w:hyperlink w:anchor=\"b\"><w:r><w:t>}z</w:t></w:r>"
         "</w:hyperlink>",
         "[hyperlink:1z]¶"},
    };
    for (const Fixed &c : cases) {
        SCOPED_TRACE(c.what);
        DOCX docx;
        FixedLists(docx);
        const QByteArray out = docx.FilterPart(DocumentXml("<w:p>" + c.paragraph + "</w:p>"));
        bool ok = false;
        const QString text = ReadText(out, true, &ok);
        EXPECT_TRUE(ok) << out.toStdString();
        // The text of a part that doesn't parse says nothing, so only the parse failure is
        // reported for it.
        if (ok) {
            EXPECT_EQ(text.toStdString(), std::string(c.text)) << out.toStdString();
        }
    }
}

// Every random template gives a well-formed part whose text is that of its twin without the
// wrapping elements (whose keys join over plain runs only).
TEST(DocxSpanningKeys, RandomTemplatesGiveWellFormedPartsWithTheTextsOfTheirPlainTwins)
{
    // The fixed seed makes the same 600 templates on every run, so a failure can be repeated.
    std::mt19937 rng(66);
    int broken = 0, differ = 0, replaced = 0;
    for (int i = 0; i < 600; ++i) {
        // Gives the same content twice: body with the wrapping elements and flat without them. The
        // flat one serves as the expected result, so no text has to be written down for random
        // input.
        const SpanningBody body = SpanningKeysBody(rng);
        const QByteArray xml = DocumentXml(body.body);
        // Checks the generator first: a broken template would otherwise count as a fault of the
        // filter.
        ASSERT_TRUE(IsWellFormedXml(xml));
        DOCX docx, twin;
        SpanningKeyLists(docx);
        SpanningKeyLists(twin);
        // Both ways of filtering run on the same two objects, so the second pass also shows that
        // the first left nothing behind that changes the text.
        for (const bool header : {false, true}) {
            const QByteArray out = docx.FilterPart(xml, header);
            const QByteArray flat = twin.FilterPart(DocumentXml(body.flat), header);
            bool ok = false;
            // Read without marks for the wrapping elements, since the twin has none and the two
            // texts must be equal.
            const QString text = ReadText(out, false, &ok);
            bool twinOk = false;
            const QString expected = ReadText(flat, false, &twinOk);
            ASSERT_TRUE(twinOk) << flat.toStdString();
            // Counts each broken part but prints the first three, as the whole XML is long. The
            // texts are compared only when the part parses, so one case never counts as both
            // broken and different.
            if (!ok && ++broken <= 3)
                ADD_FAILURE() << "not well-formed:\n" << body.body.toStdString() << "\n" << out.toStdString();
            if (ok && text != expected && ++differ <= 3)
                ADD_FAILURE() << "another text:\n" << body.body.toStdString() << "\n" << text.toStdString() << "\n"
                              << expected.toStdString();
            // Counted in the body pass alone. The value holds characters that must be escaped, so
            // finding it whole also shows that it was escaped once and not twice.
            if (!header)
                replaced += int(text.count(QStringLiteral("x & <y> z")));
        }
    }
    EXPECT_EQ(broken, 0);
    EXPECT_EQ(differ, 0);
    // The values went in: the cases are no empty ones.
    EXPECT_GT(replaced, 100);
}

} // namespace
