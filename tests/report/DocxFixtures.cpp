#include "DocxFixtures.h"

#include "report/Docx.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QXmlStreamReader>

#include <zip.h>
#include <zlib.h>

bool WritePackage(const QString &path, const PackageParts &parts)
{
    int error = 0;
    zip_t *z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!z)
        return false;
    for (const auto &[name, data] : parts) {
        zip_source_t *source = zip_source_buffer(z, data.constData(), zip_uint64_t(data.size()), 0);
        if (!source || zip_file_add(z, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8) < 0) {
            zip_discard(z);
            return false;
        }
    }
    return zip_close(z) == 0;
}

bool AddStoredParts(const QString &path, qsizetype count)
{
    int error = 0;
    zip_t *z = zip_open(QFile::encodeName(path).constData(), 0, &error);
    if (!z)
        return false;
    static const char small[] = "<x/>";
    for (qsizetype i = 0; i < count; ++i) {
        const QByteArray name = "customXml/part" + QByteArray::number(i) + ".xml";
        zip_source_t *source = zip_source_buffer(z, small, i % 2 ? sizeof small - 1 : 0, 0);
        const zip_int64_t index = source ? zip_file_add(z, name.constData(), source, 0) : -1;
        if (index < 0)
            zip_source_free(source);
        if (index < 0 || zip_set_file_compression(z, zip_uint64_t(index), ZIP_CM_STORE, 0) != 0) {
            zip_discard(z);
            return false;
        }
    }
    return zip_close(z) == 0;
}

namespace {

QByteArray RawDeflate(const QByteArray &data, int flush)
{
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(qsizetype(deflateBound(&z, uLong(data.size())) + 64), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, flush);
    out.resize(out.size() - qsizetype(z.avail_out));
    deflateEnd(&z);
    return out;
}

void Le(QByteArray &out, quint64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += char((value >> (8 * i)) & 0xFF);
}

} // namespace

RawEntry DeflatedEntry(const QString &name, const QByteArray &data)
{
    RawEntry e;
    e.name = name.toUtf8();
    e.deflated = RawDeflate(data, Z_FINISH);
    e.crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())));
    e.size = quint64(data.size());
    return e;
}

RawEntry ZeroBomb(const QString &name, quint64 zeros)
{
    const QByteArray mebibyte(1 << 20, '\0');
    const QByteArray piece = RawDeflate(mebibyte, Z_SYNC_FLUSH);
    const uLong pieceCrc = crc32(0, reinterpret_cast<const Bytef *>(mebibyte.constData()), uInt(mebibyte.size()));
    RawEntry e;
    e.name = name.toUtf8();
    uLong crc = crc32(0, nullptr, 0);
    quint64 left = zeros;
    for (; left >= quint64(mebibyte.size()); left -= quint64(mebibyte.size())) {
        e.deflated += piece;
        crc = crc32_combine(crc, pieceCrc, mebibyte.size());
    }
    const QByteArray rest(qsizetype(left), '\0');
    e.deflated += RawDeflate(rest, Z_FINISH);
    crc = crc32_combine(crc, crc32(0, reinterpret_cast<const Bytef *>(rest.constData()), uInt(rest.size())), z_off_t(rest.size()));
    e.crc = quint32(crc);
    e.size = zeros;
    return e;
}

bool WriteRawPackage(const QString &path, const QList<RawEntry> &entries)
{
    QByteArray zip, central;
    for (const RawEntry &e : entries) {
        const quint64 declared = e.declaredSize >= 0 ? quint64(e.declaredSize) : e.size;
        const quint64 offset = quint64(zip.size());
        QByteArray common;
        Le(common, 20, 2);          // version needed
        Le(common, 0x0800, 2);      // UTF-8 names
        Le(common, 8, 2);           // deflated
        Le(common, 0, 2);           // time
        Le(common, 0x21, 2);        // date 1980-01-01
        Le(common, e.crc, 4);
        Le(common, quint64(e.deflated.size()), 4);
        Le(common, declared, 4);
        Le(common, quint64(e.name.size()), 2);
        Le(common, 0, 2);           // extra
        Le(zip, 0x04034b50, 4);
        zip += common + e.name + e.deflated;
        Le(central, 0x02014b50, 4);
        Le(central, 20, 2);         // made by
        central += common;
        Le(central, 0, 2);          // comment
        Le(central, 0, 2);          // disk
        Le(central, 0, 2);          // internal attributes
        Le(central, 0, 4);          // external attributes
        Le(central, offset, 4);
        central += e.name;
    }
    const quint64 at = quint64(zip.size());
    zip += central;
    Le(zip, 0x06054b50, 4);
    Le(zip, 0, 4);
    Le(zip, quint64(entries.size()), 2);
    Le(zip, quint64(entries.size()), 2);
    Le(zip, quint64(central.size()), 4);
    Le(zip, at, 4);
    Le(zip, 0, 2);
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(zip) == zip.size() && f.flush();
}

QList<RawEntry> RawParts(const PackageParts &parts)
{
    QList<RawEntry> out;
    for (const auto &[name, data] : parts)
        out.append(DeflatedEntry(name, data));
    return out;
}

PackageParts ReadPackage(const QString &path)
{
    PackageParts parts;
    int error = 0;
    zip_t *z = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!z)
        return parts;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(z, zip_uint64_t(i), 0, &st);
        QByteArray data(qsizetype(st.size), Qt::Uninitialized);
        zip_file_t *f = zip_fopen_index(z, zip_uint64_t(i), 0);
        if (f && zip_fread(f, data.data(), st.size) == zip_int64_t(st.size))
            parts.append({QString::fromUtf8(st.name), data});
        if (f)
            zip_fclose(f);
    }
    zip_discard(z);
    return parts;
}

QByteArray PartOf(const PackageParts &parts, const QString &name)
{
    for (const auto &[n, data] : parts) {
        if (n == name)
            return data;
    }
    return {};
}

bool IsWellFormedXml(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    while (!reader.atEnd())
        reader.readNext();
    return !reader.hasError();
}

QByteArray DocumentXml(const QByteArray &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
           "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
           "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\"><w:body>"
        + body + "</w:body></w:document>\r\n";
}

QByteArray PngBytes(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

namespace {

QByteArray Paragraph(const QByteArray &runs) { return "<w:p>" + runs + "</w:p>"; }
QByteArray Run(const QByteArray &text, bool preserve = false)
{
    return QByteArray("<w:r>") + (preserve ? "<w:t xml:space=\"preserve\">" : "<w:t>") + text + "</w:t></w:r>";
}

// The template's own picture, as Word writes one, with braces inside a tag.
QByteArray OwnDrawing()
{
    return "<w:r><w:drawing><wp:inline><wp:extent cx=\"381000\" cy=\"381000\"/><wp:docPr id=\"1\" name=\"Logo\"/>"
           "<a:graphic xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">"
           "<a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
           "<pic:pic xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
           "<pic:nvPicPr><pic:cNvPr id=\"0\" name=\"Logo\"/><pic:cNvPicPr/></pic:nvPicPr>"
           "<pic:blipFill><a:blip r:embed=\"rId31\"><a:extLst><a:ext uri=\"{28A0092B-C50C-407E-A947-70E740481C1C}\"/></a:extLst></a:blip>"
           "<a:stretch><a:fillRect/></a:stretch></pic:blipFill>"
           "<pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"381000\" cy=\"381000\"/></a:xfrm>"
           "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData></a:graphic>"
           "</wp:inline></w:drawing></w:r>";
}

} // namespace

PackageParts ReportTemplate()
{
    const QByteArray body =
        Paragraph(Run("{Session_Name}"))
        + Paragraph("<w:r><w:t>{Session_</w:t></w:r><w:proofErr w:type=\"spellStart\"/><w:r><w:rPr><w:b/></w:rPr><w:t>Code}</w:t></w:r>")
        + Paragraph(Run("{") + Run("Location") + Run("}"))
        + Paragraph(Run("{Foo}"))
        + Paragraph(Run("Fecha: {Start_Date} fin", true))
        + Paragraph(Run("Precio {sin cerrar"))
        + Paragraph(Run("Comentario: ", true) + Run("{Comments}"))
        + Paragraph(Run("Results: ", true) + Run("{Measurement_Table}") + Run(" after", true))
        + Paragraph(Run("{Chart}") + Run("{Photo}"))
        + Paragraph(OwnDrawing())
        + Paragraph(Run(""))
        + "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rId1\"/></w:sectPr>";
    const QByteArray header =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
        "<w:hdr xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
        "<w:p><w:r><w:t xml:space=\"preserve\">Sitio: {Site_Name}</w:t></w:r></w:p></w:hdr>\n";
    return {
        {"[Content_Types].xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
         "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Default Extension=\"PNG\" ContentType=\"image/png\"/>"
         "<Override PartName=\"/word/document.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
         "<Override PartName=\"/word/header1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml\"/>"
         "</Types>\r\n"},
        {"_rels/.rels",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"word/document.xml\"/>"
         "</Relationships>\n"},
        {"word/document.xml", DocumentXml(body)},
        {"word/_rels/document.xml.rels",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/header\" Target=\"header1.xml\"/>"
         "<Relationship Id=\"rId31\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" Target=\"media/image1.png\"/>"
         "</Relationships>\r\n\r\n"},
        {"word/header1.xml", header},
        {"word/media/image1.png", PngBytes(5, 5)},
        // A PNG's signature holds CR and LF bytes; this part is no header for all its name.
        {"word/media/header.png", PngBytes(3, 2)},
        {"docProps/empty.txt", QByteArray()},
        {"word/glossary/notes.xml", "<notes/>"},
    };
}

void FillReportLists(DOCX &docx)
{
    docx.EmptyLists();
    docx.StringList() = {
        {"Session_Name", "Sesión 1"},
        {"Session_Code", "ABC123"},
        {"Location", "Planta Norte"},
        {"Start_Date", "2026-01-02"},
        {"Comments", QString::fromUtf8("a < b & c > d\x01!")},
        {"Site_Name", "Planta Norte"},
    };
    TableSubType table;
    table.firstRowBold = 1;
    table.key = "Measurement_Table";
    table.rows = {{{"Canal"}, {"Mín"}, {"Máx"}}, {{"V1"}, {"1.5"}, {"2 & 3"}}};
    docx.TableList() = {table};
    QImage chart(1900, 950, QImage::Format_RGB32);
    chart.fill(Qt::blue);
    QImage photo(40, 30, QImage::Format_RGB32);
    photo.fill(Qt::red);
    docx.ImageList() = {{"Chart", 0, 0, ImageSubType::Png, chart}, {"Photo", 80, 60, ImageSubType::Jpeg, photo}};
}

namespace {

QByteArray Pick(std::mt19937 &rng, std::initializer_list<const char *> choices)
{
    return QByteArray(choices.begin()[rng() % choices.size()]);
}

QByteArray RandomText(std::mt19937 &rng)
{
    QByteArray text;
    const int atoms = 1 + int(rng() % 4);
    for (int a = 0; a < atoms; ++a)
        text += Pick(rng, {"{", "{", "}", "}", "{A}", "{Session_Name}", "{C}", "{X}", "{Tbl}", "{Chart}", "{Nope}", "Sess",
                           "ion_Name", "Loca", "tion", "A", "C", "X", "Tbl", "x", " ", "\xc3\xa9", "}{", "{{", "}}", "a &amp; b"});
    return text;
}

// One run of text, or of a field's code, or with no text.
QByteArray RandomRun(std::mt19937 &rng)
{
    const unsigned kind = rng() % 12;
    if (kind == 0)
        return "<w:r><w:instrText xml:space=\"preserve\"> PAGE {A}</w:instrText></w:r>";
    if (kind == 1)
        return "<w:r><w:t></w:t></w:r>";
    QByteArray run = Pick(rng, {"<w:r>", "<w:r>", "<w:r><w:rPr><w:i/></w:rPr>"});
    run += Pick(rng, {"<w:t>", "<w:t xml:space=\"preserve\">"}) + RandomText(rng) + "</w:t>";
    if (rng() % 8 == 0)
        run += "<w:br w:clear=\"none\"/>";
    return run + "</w:r>";
}

// Runs, some inside a wrapping element (nested once now and then); `flat` gets the same runs
// without it. A deletion's runs are left out of `flat`: their text is no text of the document.
void RandomRuns(std::mt19937 &rng, int level, SpanningBody &out)
{
    const int groups = 1 + int(rng() % (level == 0 ? 6 : 3));
    for (int g = 0; g < groups; ++g) {
        const unsigned kind = rng() % 9;
        const QByteArray id = QByteArray::number(100 + rng() % 100000);
        const QByteArray change = " w:id=\"" + id + "\" w:author=\"Ana\" w:date=\"2026-01-01T00:00:00Z\">";
        QByteArray open, close;
        switch (kind) {
        case 0: open = "<w:hyperlink w:anchor=\"Inicio\">"; close = "</w:hyperlink>"; break;
        case 1: open = "<w:ins" + change; close = "</w:ins>"; break;
        case 2: open = "<w:smartTag w:uri=\"urn:schemas-microsoft-com:office:smarttags\" w:element=\"place\">"; close = "</w:smartTag>"; break;
        case 3: open = "<w:sdt><w:sdtPr><w:id w:val=\"" + id + "\"/></w:sdtPr><w:sdtContent>"; close = "</w:sdtContent></w:sdt>"; break;
        case 4: open = "<w:fldSimple w:instr=\" PAGE \">"; close = "</w:fldSimple>"; break;
        case 5: {
            out.body += "<w:del" + change + "<w:r><w:delText>" + RandomText(rng) + "</w:delText></w:r></w:del>";
            continue;
        }
        default: {
            const QByteArray run = RandomRun(rng);
            out.body += run;
            out.flat += run;
            continue;
        }
        }
        out.body += open;
        if (level == 0 && rng() % 3 == 0) {
            RandomRuns(rng, 1, out);
        } else {
            const int runs = 1 + int(rng() % 3);
            for (int r = 0; r < runs; ++r) {
                const QByteArray run = RandomRun(rng);
                out.body += run;
                out.flat += run;
            }
        }
        out.body += close;
        const QByteArray between = Pick(rng, {"", "", "<w:proofErr w:type=\"gramEnd\"/>", "<w:bookmarkStart w:id=\"0\" w:name=\"m\"/><w:bookmarkEnd w:id=\"0\"/>"});
        out.body += between;
        out.flat += between;
    }
}

} // namespace

SpanningBody SpanningKeysBody(std::mt19937 &rng)
{
    SpanningBody out;
    const int paragraphs = 1 + int(rng() % 5);
    for (int p = 0; p < paragraphs; ++p) {
        const bool control = rng() % 6 == 0;
        const QByteArray open = QByteArray(control ? "<w:sdt><w:sdtContent>" : "")
            + Pick(rng, {"<w:p>", "<w:p w:rsidR=\"00A1\">", "<w:p><w:pPr><w:jc w:val=\"left\"/></w:pPr>"});
        const QByteArray close = QByteArray("</w:p>") + (control ? "</w:sdtContent></w:sdt>" : "");
        out.body += open;
        out.flat += open;
        RandomRuns(rng, 0, out);
        out.body += close;
        out.flat += close;
    }
    return out;
}

void SpanningKeyLists(DOCX &docx)
{
    FillReportLists(docx);
    docx.StringList() += QList<StringSubType>{{"A", "1"}, {"C", "uno\r\ndos\nfin"}, {"X", "x & <y> z"}};
    TableSubType t;
    t.key = "Tbl";
    t.rows = {{{"x"}, {"y"}}, {{"1"}, {"a\nb"}}};
    docx.TableList().append(t);
}

QString ReadText(const QByteArray &xml, bool marked, bool *ok)
{
    static const QStringList wrapping = {"hyperlink", "ins", "del", "smartTag", "sdtContent", "fldSimple"};
    QXmlStreamReader reader(xml);
    QString text;
    bool inText = false, preserve = false;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            const QString name = reader.name().toString();
            inText = name == "t" || (marked && name == "delText");
            preserve = reader.attributes().value(QStringLiteral("xml:space")) == QStringLiteral("preserve");
            if (name == "br" && (marked || reader.attributes().isEmpty()))
                text += '\n';
            else if (marked && wrapping.contains(name))
                text += '[' + name + ':';
            break;
        }
        case QXmlStreamReader::EndElement: {
            inText = false;
            const QString name = reader.name().toString();
            if (name == "p")
                text += QChar(0xb6);
            else if (marked && wrapping.contains(name))
                text += ']';
            break;
        }
        case QXmlStreamReader::Characters:
            // Blanks at the ends of a text are kept only where it says so, as Word and
            // LibreOffice read it.
            if (inText && preserve) {
                text += reader.text();
            } else if (inText) {
                QStringView t = reader.text();
                while (t.startsWith(u' '))
                    t = t.mid(1);
                while (t.endsWith(u' '))
                    t.chop(1);
                text += t;
            }
            break;
        default:
            break;
        }
    }
    if (ok)
        *ok = !reader.hasError();
    return reader.hasError() ? QString() : text;
}
