#include "report/Docx.h"

#include "report/Zip.h"
#include "util/FileNameBytes.h"
#include "util/StreamString.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QThread>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <cerrno>
#include <csignal>
#include <limits>
#include <sys/types.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray PreserveOpen = QByteArrayLiteral("<w:t xml:space=\"preserve\">");
const QByteArray PlainOpen = QByteArrayLiteral("<w:t>");
const QByteArray TextClose = QByteArrayLiteral("</w:t>");

QByteArray Escaped(const QString &text)
{
    QByteArray utf8 = text.toUtf8();
    EscapeXml(utf8);
    return utf8;
}

// A value's lines: CR LF, LF and CR each end one. A value without a line break is one line.
QList<QByteArray> Lines(const QByteArray &text)
{
    QList<QByteArray> lines;
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        lines.append(text.mid(from, i - from));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        from = i + 1;
    }
    lines.append(text.mid(from));
    return lines;
}

bool HasLineBreak(const QByteArray &text) { return text.contains('\n') || text.contains('\r'); }

const QByteArray LineBreak = QByteArrayLiteral("<w:br/>");

QByteArray Num(qint64 n) { return QByteArray::number(n); }

bool IsTag(const QByteArray &token) { return token.startsWith('<'); }

QByteArray TagName(const QByteArray &tag)
{
    qsizetype i = tag.startsWith("</") ? 2 : 1;
    const qsizetype start = i;
    while (i < tag.size() && tag[i] != ' ' && tag[i] != '\t' && tag[i] != '>' && tag[i] != '/')
        ++i;
    return tag.mid(start, i - start);
}

bool IsTextOpen(const QByteArray &token)
{
    return token.startsWith("<w:t") && token.size() > 4 && (token[4] == '>' || token[4] == ' ' || token[4] == '\t')
        && !token.endsWith("/>");
}

bool IsPreserve(const QByteArray &open) { return open.contains("xml:space=\"preserve\""); }

bool HasUnclosedBrace(const QByteArray &text)
{
    const qsizetype open = text.lastIndexOf('{');
    return open >= 0 && text.indexOf('}', open) < 0;
}

bool ReadAll(const QString &path, QByteArray &data)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    data = f.readAll();
    return f.error() == QFileDevice::NoError;
}

const char *Extension(int type)
{
    switch (type) {
    case ImageSubType::Jpeg: return "jpg";
    case ImageSubType::Png: return "png";
    case ImageSubType::Bmp: return "bmp";
    default: return nullptr;
    }
}

} // namespace

// Reads a part as tokens: one tag from '<' through '>', or the text between two tags. CR and
// LF bytes are dropped. Placeholders are resolved in the text of w:t elements only.
class DOCX::Filter
{
public:
    Filter(DOCX &docx, const QByteArray &in, bool header) : m_docx(docx), m_in(in), m_header(header) {}

    QByteArray Run()
    {
        QByteArray token;
        while (Next(token)) {
            if (!IsTag(token))
                m_out += token;
            else if (IsTextOpen(token))
                HandleText(token);
            else
                WriteTag(token);
        }
        return m_out;
    }

private:
    bool Next(QByteArray &token)
    {
        token.clear();
        while (m_pos < m_in.size()) {
            const char c = m_in[m_pos];
            if (c == '\r' || c == '\n') {
                ++m_pos;
                continue;
            }
            if (c == '<' && !token.isEmpty())
                break;
            token += c;
            ++m_pos;
            if (c == '>')
                break;
        }
        return !token.isEmpty();
    }

    // Written tags keep the stack of open elements, so a table can close the paragraph it
    // stands in and open it again after itself.
    void WriteTag(const QByteArray &tag)
    {
        m_out += tag;
        if (tag.startsWith("</")) {
            const QByteArray name = TagName(tag);
            for (qsizetype i = m_open.size() - 1; i >= 0; --i) {
                if (TagName(m_open[i]) == name) {
                    m_open.resize(i);
                    break;
                }
            }
        } else if (!tag.startsWith("<?") && !tag.startsWith("<!") && !tag.endsWith("/>")) {
            m_open.append(tag);
        }
    }

    void HandleText(const QByteArray &open)
    {
        const qsizetype afterOpen = m_pos;
        QByteArray text;
        if (!Next(text)) {
            WriteTag(open);
            return;
        }
        if (IsTag(text)) {
            if (text == TextClose) {
                // An empty text element.
                WriteTag(PreserveOpen);
                WriteTag(text);
            } else {
                WriteTag(open);
                m_pos = afterOpen;
            }
            return;
        }
        if (!text.contains('{')) {
            WriteTag(open);
            m_out += text;
            return;
        }
        bool preserve = IsPreserve(open);
        QByteArray assembled = text;
        const qsizetype afterFirst = m_pos;
        // A key split over runs: the markup between the runs' texts goes. A brace that the
        // paragraph does not close is no key: everything stays as it was.
        while (HasUnclosedBrace(assembled)) {
            QByteArray token;
            if (!Next(token) || (IsTag(token) && TagName(token) == "w:p")) {
                WriteTag(open);
                m_out += text;
                m_pos = afterFirst;
                return;
            }
            if (IsTextOpen(token)) {
                preserve = preserve || IsPreserve(token);
                const qsizetype at = m_pos;
                QByteArray more;
                if (Next(more) && !IsTag(more))
                    assembled += more;
                else
                    m_pos = at;
            }
        }
        Emit(assembled, preserve);
    }

    void FlushText(QByteArray &buffer, bool preserve)
    {
        if (buffer.isEmpty())
            return;
        m_out += (preserve || buffer.contains(' ')) ? PreserveOpen : PlainOpen;
        m_out += buffer;
        m_out += TextClose;
        buffer.clear();
        m_elementsWritten = true;
    }

    void Emit(const QByteArray &text, bool preserve)
    {
        QByteArray buffer;
        m_elementsWritten = false;
        qsizetype i = 0;
        while (i < text.size()) {
            const qsizetype close = text.indexOf('}', i);
            if (close < 0) {
                buffer += text.mid(i);
                break;
            }
            const qsizetype open = text.lastIndexOf('{', close);
            if (open < i) {
                buffer += text.mid(i, close + 1 - i);
                i = close + 1;
                continue;
            }
            buffer += text.mid(i, open - i);
            const QByteArray rawKey = text.mid(open + 1, close - open - 1);
            i = close + 1;
            Replace(rawKey, buffer, preserve);
        }
        if (buffer.isEmpty() && m_elementsWritten) {
            const qsizetype at = m_pos;
            QByteArray next;
            if (Next(next) && next == TextClose)
                return;
            m_pos = at;
            WriteTag(PlainOpen);
            return;
        }
        WriteTag((preserve || buffer.contains(' ')) ? PreserveOpen : PlainOpen);
        m_out += buffer;
    }

    void Replace(const QByteArray &rawKey, QByteArray &buffer, bool preserve)
    {
        const QString key = QString::fromUtf8(rawKey);
        for (const StringSubType &s : m_docx.m_strings) {
            if (s.key == key) {
                // A field of several lines (a comment, an address) keeps them: each line break
                // ends the text element and stands as a break of the run.
                const QList<QByteArray> lines = Lines(Escaped(s.value));
                for (qsizetype n = 0; n < lines.size(); ++n) {
                    if (n > 0) {
                        FlushText(buffer, preserve);
                        m_out += LineBreak;
                        m_elementsWritten = true;
                    }
                    const QByteArray &value = lines[n];
                    if (buffer.isEmpty() && !m_elementsWritten && (preserve || value.contains(' ')))
                        buffer += ' ';
                    buffer += value;
                }
                return;
            }
        }
        for (const TableSubType &t : m_docx.m_tables) {
            if (t.key == key) {
                FlushText(buffer, preserve);
                EmitTable(t);
                return;
            }
        }
        for (const ImageSubType &image : m_docx.m_images) {
            if (image.key == key) {
                if (m_header || !m_docx.m_filling) {
                    m_docx.Fail(QStringLiteral("picture key '%1' outside the main document").arg(key));
                    break;
                }
                FlushText(buffer, preserve);
                m_out += m_docx.WriteImage(image);
                m_elementsWritten = true;
                return;
            }
        }
        buffer += rawKey;
    }

    void EmitTable(const TableSubType &table)
    {
        qsizetype paragraph = -1;
        for (qsizetype i = m_open.size() - 1; i >= 0; --i) {
            if (TagName(m_open[i]) == "w:p") {
                paragraph = i;
                break;
            }
        }
        if (paragraph < 0) {
            m_docx.Fail(QStringLiteral("table key '%1' outside a paragraph").arg(table.key));
            return;
        }
        const QList<QByteArray> reopen = m_open.mid(paragraph);
        for (qsizetype i = m_open.size() - 1; i >= paragraph; --i)
            m_out += "</" + TagName(m_open[i]) + '>';
        m_open.resize(paragraph);
        m_out += m_docx.WriteTable(table);
        // The rest of the paragraph continues in a new one after the table.
        for (const QByteArray &tag : reopen) {
            const QByteArray name = TagName(tag);
            WriteTag(name == "w:p" || name == "w:r" ? '<' + name + '>' : tag);
        }
        m_elementsWritten = true;
    }

    DOCX &m_docx;
    const QByteArray &m_in;
    bool m_header;
    qsizetype m_pos = 0;
    QByteArray m_out;
    QList<QByteArray> m_open;
    bool m_elementsWritten = false;
};

bool DOCX::Fail(const QString &why, Failure kind, const QString &part)
{
    m_ok = false;
    if (m_error.isEmpty()) {
        m_error = why;
        m_failure = kind;
        m_failedPart = part;
    }
    return false;
}

void DOCX::EmptyLists()
{
    m_strings.clear();
    m_tables.clear();
    m_images.clear();
}

QByteArray DOCX::FilterPart(const QByteArray &xml, bool headerPart)
{
    Filter filter(*this, xml, headerPart);
    return filter.Run();
}

namespace {

// Marks where a streamed table's rows go: \x01 is no XML character, so no part holds it.
constexpr char kStreamMark = '\x01';

// One row: the cells' texts and nothing else; spacing, alignment and the row height come
// from the table style.
void AppendTableRow(QByteArray &out, const QList<CellType> &row, qsizetype columns, bool bold)
{
    out += "<w:tr>";
    for (qsizetype c = 0; c < columns; ++c) {
        if (c >= row.size() || row[c].text.isEmpty()) {
            out += "<w:tc><w:p/></w:tc>";
            continue;
        }
        const QByteArray text = Escaped(row[c].text);
        out += bold ? "<w:tc><w:p><w:r><w:rPr><w:b/></w:rPr>" : "<w:tc><w:p><w:r>";
        if (!HasLineBreak(text)) {
            out += text.startsWith(' ') || text.endsWith(' ') ? PreserveOpen : PlainOpen;
            out += text;
            out += TextClose;
        } else {
            const QList<QByteArray> lines = Lines(text);
            for (qsizetype n = 0; n < lines.size(); ++n) {
                if (n > 0)
                    out += LineBreak;
                if (lines[n].isEmpty())
                    continue;
                out += lines[n].startsWith(' ') || lines[n].endsWith(' ') ? PreserveOpen : PlainOpen;
                out += lines[n];
                out += TextClose;
            }
        }
        out += "</w:r></w:p></w:tc>";
    }
    out += "</w:tr>";
}

QByteArray TableStyle()
{
    QByteArray s = QByteArray("<w:style w:type=\"table\" w:customStyle=\"1\" w:styleId=\"") + DOCX::kTableStyle
        + "\"><w:name w:val=\"Tsr Report Table\"/>"
          "<w:pPr><w:spacing w:before=\"0\" w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/><w:jc w:val=\"center\"/></w:pPr>"
          "<w:tblPr><w:tblBorders>";
    for (const char *edge : {"top", "left", "bottom", "right", "insideH", "insideV"})
        s += QByteArray("<w:") + edge + " w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>";
    s += "</w:tblBorders><w:tblCellMar><w:left w:w=\"108\" w:type=\"dxa\"/><w:right w:w=\"108\" w:type=\"dxa\"/>"
         "</w:tblCellMar></w:tblPr><w:trPr><w:trHeight w:val=\"20\"/></w:trPr><w:tcPr><w:vAlign w:val=\"center\"/></w:tcPr>"
         "</w:style>";
    return s;
}

qsizetype TableColumns(const TableSubType &table) { return table.rows.isEmpty() ? 0 : table.rows.front().size(); }

} // namespace

QByteArray DOCX::WriteTable(const TableSubType &table)
{
    const qsizetype columns = TableColumns(table);
    if (columns == 0)
        return {};
    m_tableWritten = true;
    const QByteArray w = Num(9576 / columns);
    QByteArray out = "<w:tbl>";
    out += QByteArray("<w:tblPr><w:tblStyle w:val=\"") + kTableStyle
        + "\"/><w:tblW w:w=\"0\" w:type=\"auto\"/><w:tblLayout w:type=\"fixed\"/><w:tblLook w:val=\"04A0\" "
          "w:firstRow=\"1\" w:lastRow=\"0\" w:firstColumn=\"1\" w:lastColumn=\"0\" w:noHBand=\"0\" w:noVBand=\"1\"/></w:tblPr>";
    out += "<w:tblGrid>";
    for (qsizetype c = 0; c < columns; ++c)
        out += "<w:gridCol w:w=\"" + w + "\"/>";
    out += "</w:tblGrid>";
    for (qsizetype r = 0; r < table.rows.size(); ++r)
        AppendTableRow(out, table.rows[r], columns, r == 0 && table.firstRowBold == 1);
    if (table.rowSource && table.streamedRows > 0) {
        const qsizetype index = &table - m_tables.constData();
        if (index >= 0 && index < m_tables.size())
            out += kStreamMark + Num(int(index)) + kStreamMark;
    }
    out += "</w:tbl>";
    return out;
}

bool DOCX::StreamRows(const TableSubType &table, const std::function<bool(const char *, qsizetype)> &write)
{
    // Rows are made in batches on a few threads and written in order: making them (their
    // texts) costs more than writing them.
    constexpr int kBatch = 1024;
    const qsizetype columns = TableColumns(table);
    const int batches = (table.streamedRows + kBatch - 1) / kBatch;
    const int makers = std::clamp(QThread::idealThreadCount() / 2, 1, 4);
    const int window = makers * 2;
    struct Slot
    {
        QByteArray xml;
        bool ready = false;
        bool complete = true;   // false: the source stopped the table inside this batch
    };
    std::vector<Slot> ready(static_cast<size_t>(window));
    std::mutex mutex;
    std::condition_variable changed;
    int written = 0;            // batches written so far
    bool stop = false;
    const auto make = [&](int first) {
        QList<CellType> cells;
        for (int b = first; b < batches; b += makers) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return stop || b < written + window; });
                if (stop)
                    return;
            }
            QByteArray xml;
            bool complete = true;
            const int end = std::min(table.streamedRows, (b + 1) * kBatch);
            for (int r = b * kBatch; r < end; ++r) {
                cells.clear();
                if (Cancelled() || !table.rowSource(r, cells)) {
                    complete = false;
                    break;
                }
                AppendTableRow(xml, cells, columns, false);
            }
            std::lock_guard<std::mutex> lock(mutex);
            Slot &slot = ready[size_t(b % window)];
            slot.xml = std::move(xml);
            slot.complete = complete;
            slot.ready = true;
            changed.notify_all();
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < makers && i < std::max(1, batches); ++i)
        threads.emplace_back(make, i);
    bool ok = true;
    for (int b = 0; b < batches; ++b) {
        QByteArray xml;
        bool complete = true;
        {
            std::unique_lock<std::mutex> lock(mutex);
            Slot &slot = ready[size_t(b % window)];
            changed.wait(lock, [&] { return slot.ready; });
            xml = std::move(slot.xml);
            complete = slot.complete;
            slot = Slot();
            ++written;
            changed.notify_all();
        }
        ok = write(xml.constData(), xml.size());
        if (!ok || !complete)
            break;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
        changed.notify_all();
    }
    for (std::thread &t : threads)
        t.join();
    return ok;
}

bool DOCX::StreamPart(CZip &zip, const QByteArray &part, const QString &entryName)
{
    if (!zip.OpenEntry(entryName))
        return Fail(QStringLiteral("entry '%1' could not be started: %2").arg(entryName, zip.LastError()));
    const auto write = [&zip](const char *data, qsizetype length) {
        for (qsizetype at = 0; at < length; at += 1 << 20) {
            const int n = int(std::min<qsizetype>(1 << 20, length - at));
            if (zip.WriteEntry(data + at, n) != n)
                return false;
        }
        return true;
    };
    qsizetype pos = 0;
    bool ok = true;
    while (ok) {
        const qsizetype mark = part.indexOf(kStreamMark, pos);
        const qsizetype close = mark < 0 ? -1 : part.indexOf(kStreamMark, mark + 1);
        if (mark < 0 || close < 0) {
            ok = write(part.constData() + pos, part.size() - pos);
            break;
        }
        ok = write(part.constData() + pos, mark - pos);
        const int index = part.mid(mark + 1, close - mark - 1).toInt();
        pos = close + 1;
        if (index < 0 || index >= m_tables.size())
            continue;
        ok = StreamRows(m_tables[index], write);
    }
    if (Cancelled())
        return Fail(QStringLiteral("cancelled"), Failure::Cancelled);
    if (!zip.CloseEntry() || !ok)
        return Fail(QStringLiteral("entry '%1' could not be written: %2").arg(entryName, zip.LastError()));
    return true;
}

QByteArray DOCX::WriteImage(const ImageSubType &image)
{
    const int n = ++m_pictureCount;
    const char *extension = Extension(image.type);
    if (!extension) {
        Fail(QStringLiteral("picture '%1' has type %2").arg(image.key).arg(image.type));
        return {};
    }
    // The template's own media keep their names.
    QString entry;
    for (int k = n;; ++k) {
        entry = QStringLiteral("word/media/image%1.%2").arg(k).arg(QLatin1String(extension));
        if (!m_takenMedia.contains(entry.toLower()))
            break;
    }
    m_takenMedia.insert(entry.toLower());
    const QString path = m_root + u'/' + entry;
    QDir().mkpath(QFileInfo(path).absolutePath());
    const char *format = image.type == ImageSubType::Jpeg ? "JPG" : image.type == ImageSubType::Png ? "PNG" : "BMP";
    if (image.picture.isNull() || !image.picture.save(path, format)) {
        Fail(QStringLiteral("picture '%1' could not be saved").arg(image.key));
        return {};
    }
    m_pictures.append({path, entry});
    const int id = m_relationshipBase + n;
    const QByteArray rId = "rId" + Num(id);
    m_pictureRelationships.append("<Relationship Id=\"" + rId
                                  + "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" Target=\""
                                  + entry.mid(5).toUtf8() + "\"/>");
    const qint64 width = image.width > 0 ? image.width : image.picture.width();
    const qint64 height = image.height > 0 ? image.height : image.picture.height();
    const QByteArray descr = Escaped(image.key);
    const QList<QByteArray> lines = {
        "<w:drawing>",
        "<wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\">",
        "<wp:extent cx=\"" + Num(width * 3000) + "\" cy=\"" + Num(height * 3000) + "\"/>",
        "<wp:effectExtent l=\"0\" t=\"0\" r=\"0\" b=\"0\"/>",
        "<wp:docPr id=\"" + Num(m_drawingBase + n) + "\" name=\" \" descr=\"" + descr + "\"/>",
        "<wp:cNvGraphicFramePr>",
        "<a:graphicFrameLocks xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" noChangeAspect=\"1\"/>",
        "</wp:cNvGraphicFramePr>",
        "<a:graphic xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">",
        "<a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">",
        "<pic:pic xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">",
        "<pic:nvPicPr>",
        "<pic:cNvPr id=\"" + Num(id) + "\" name=\" \" descr=\"" + descr + "\"/>",
        "<pic:cNvPicPr>",
        "<a:picLocks noChangeAspect=\"1\" noChangeArrowheads=\"1\"/>",
        "</pic:cNvPicPr>",
        "</pic:nvPicPr>",
        "<pic:blipFill>",
        "<a:blip r:embed=\"" + rId + "\">",
        "<a:extLst>",
        "<a:ext uri=\"{28A0092B-C50C-407E-A947-70E740481C1C}\">",
        "<a14:useLocalDpi xmlns:a14=\"http://schemas.microsoft.com/office/drawing/2010/main\" val=\"0\"/>",
        "</a:ext>",
        "</a:extLst>",
        "</a:blip>",
        "<a:srcRect/>",
        "<a:stretch>",
        "<a:fillRect/>",
        "</a:stretch>",
        "</pic:blipFill>",
        "<pic:spPr bwMode=\"auto\">",
        "<a:xfrm>",
        "<a:off x=\"0\" y=\"0\"/>",
        "<a:ext cx=\"" + Num(width) + "\" cy=\"" + Num(height) + "\"/>",
        "</a:xfrm>",
        "<a:prstGeom prst=\"rect\">",
        "<a:avLst/>",
        "</a:prstGeom>",
        "<a:noFill/>",
        "<a:ln>",
        "<a:noFill/>",
        "</a:ln>",
        "</pic:spPr>",
        "</pic:pic>",
        "</a:graphicData>",
        "</a:graphic>",
        "</wp:inline>",
        "</w:drawing>",
    };
    return lines.join('\n');
}

void DOCX::StudyTemplate(const QByteArray &document, const QByteArray &relationships)
{
    // Inserted pictures take ids after the template's own, so none of them clash.
    m_relationshipBase = 30;
    static const QRegularExpression ridPattern(QStringLiteral("Id=\"rId(\\d+)\""));
    for (auto it = ridPattern.globalMatch(QString::fromUtf8(relationships)); it.hasNext();)
        m_relationshipBase = std::max(m_relationshipBase, it.next().captured(1).toInt());
    m_drawingBase = 0;
    static const QRegularExpression docPrPattern(QStringLiteral("<wp:docPr[^>]*\\sid=\"(\\d+)\""));
    for (auto it = docPrPattern.globalMatch(QString::fromUtf8(document)); it.hasNext();)
        m_drawingBase = std::max(m_drawingBase, it.next().captured(1).toInt());
}

bool DOCX::PatchRelationships(QByteArray &relationships) const
{
    if (m_pictureRelationships.isEmpty())
        return true;
    const qsizetype at = relationships.lastIndexOf("</Relationships>");
    if (at < 0)
        return false;
    relationships.insert(at, m_pictureRelationships.join(QByteArray()));
    return true;
}

bool DOCX::PatchContentTypes(QByteArray &types) const
{
    const qsizetype at = types.lastIndexOf("</Types>");
    if (at < 0)
        return false;
    static const QRegularExpression declared(QStringLiteral("<Default\\s[^>]*Extension=\"([^\"]*)\""));
    QSet<QString> have;
    for (auto it = declared.globalMatch(QString::fromUtf8(types)); it.hasNext();)
        have.insert(it.next().captured(1).toLower());
    QByteArray add;
    for (const char *extension : {"bmp", "jpg", "png"}) {
        if (!have.contains(QLatin1String(extension)))
            add += "<Default Extension=\"" + QByteArray(extension) + "\" ContentType=\"image/" + extension + "\"/>";
    }
    types.insert(at, add);
    return true;
}

bool DOCX::AddTableStyle(QByteArray &relationships, QByteArray &types)
{
    if (!m_tableWritten)
        return true;
    const QByteArray style = TableStyle();
    // The document's style part is the target of its styles relationship.
    static const QRegularExpression stylesRelationship(QStringLiteral(
        "<Relationship\\s[^>]*Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\"[^>]*>"));
    static const QRegularExpression target(QStringLiteral("Target=\"([^\"]*)\""));
    const QRegularExpressionMatch rel = stylesRelationship.match(QString::fromUtf8(relationships));
    if (rel.hasMatch()) {
        const QString name = target.match(rel.captured(0)).captured(1);
        const QString part = name.startsWith(u'/') ? name.mid(1) : QStringLiteral("word/") + name;
        m_stylesPath.clear();
        for (const EntryPair &pair : m_entries) {
            if (pair.entryName.compare(QDir::cleanPath(part), Qt::CaseInsensitive) == 0)
                m_stylesPath = pair.localPath;
        }
    } else if (!m_stylesPath.isEmpty()) {
        // A style part nothing refers to yet: the document refers to it from now on.
        const qsizetype relAt = relationships.lastIndexOf("</Relationships>");
        if (relAt < 0)
            return false;
        relationships.insert(relAt, "<Relationship Id=\"rIdTsrStyles\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
                                    "2006/relationships/styles\" Target=\"styles.xml\"/>");
        if (!types.contains("PartName=\"/word/styles.xml\"")) {
            const qsizetype typeAt = types.lastIndexOf("</Types>");
            if (typeAt < 0)
                return false;
            types.insert(typeAt, "<Override PartName=\"/word/styles.xml\" ContentType=\"application/"
                                 "vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>");
        }
    }
    if (!m_stylesPath.isEmpty()) {
        QByteArray styles = m_filled.value(m_stylesPath);
        if (styles.isEmpty() && !ReadAll(m_stylesPath, styles))
            return false;
        if (styles.contains(QByteArray("w:styleId=\"") + kTableStyle + '"'))
            return true;
        const qsizetype at = styles.lastIndexOf("</w:styles>");
        if (at < 0)
            return false;
        styles.insert(at, style);
        m_filled.insert(m_stylesPath, styles);
        return true;
    }
    // A template without a style part gets one holding only this style.
    const qsizetype relAt = relationships.lastIndexOf("</Relationships>");
    const qsizetype typeAt = types.lastIndexOf("</Types>");
    if (relAt < 0 || typeAt < 0)
        return false;
    relationships.insert(relAt, "<Relationship Id=\"rIdTsrStyles\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
                                "2006/relationships/styles\" Target=\"styles.xml\"/>");
    types.insert(typeAt, "<Override PartName=\"/word/styles.xml\" ContentType=\"application/"
                         "vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>");
    m_stylesPath = m_root + QStringLiteral("/word/styles.xml");
    m_filled.insert(m_stylesPath, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<w:styles xmlns:w=\""
                                      "http://schemas.openxmlformats.org/wordprocessingml/2006/main\">" + style + "</w:styles>");
    m_entries.append({m_stylesPath, QStringLiteral("word/styles.xml")});
    return true;
}

bool DOCX::ReadPart(const QString &localPath, QByteArray &data)
{
    const QString part = localPath.mid(m_root.size() + 1);
    if (!ReadAll(localPath, data))
        return Fail(QStringLiteral("the template's part '%1' cannot be read").arg(part), Failure::UnreadablePart, part);
    // Filled as it stands, a broken part would make a document no program opens.
    QXmlStreamReader reader(data);
    while (!reader.atEnd())
        reader.readNext();
    if (reader.hasError())
        return Fail(QStringLiteral("the template's part '%1' is not well-formed XML: %2").arg(part, reader.errorString()),
                    Failure::BrokenPart, part);
    return true;
}

bool DOCX::ExtractTemplate(const QString &templatePath)
{
    CZip reader;
    if (!reader.Open(templatePath, CZip::ModeRead))
        return Fail(QStringLiteral("'%1' cannot be read as a package: %2").arg(templatePath, reader.LastError()),
                    Failure::NotAPackage);
    // Refused before anything is unpacked: the document would have no room for every part
    // (a folder entry is not packed again).
    qint64 parts = 0;
    for (int i = 0; i < reader.EntryCount(); ++i)
        parts += reader.EntryNameUtf8(i).endsWith('/') ? 0 : 1;
    if (parts > CZip::kMaxEntries) {
        m_failedPartCount = parts;
        return Fail(QStringLiteral("the template '%1' has %2 parts, more than a document holds").arg(templatePath).arg(parts),
                    Failure::TooManyParts);
    }

    // Not beside the template: a fill that is killed would leave its tree in the user's folder.
    QTemporaryDir folder(TemporaryFolderPrefix() + QStringLiteral("XXXXXX"));
    if (!folder.isValid())
        return Fail(QStringLiteral("no temporary folder for '%1': %2").arg(templatePath, folder.errorString()));
    folder.setAutoRemove(false);
    m_root = QDir::cleanPath(folder.path());

    // A name twice (names are looked up without regard to case) would leave one part in the
    // place of the other.
    QSet<QString> names;
    for (int i = 0; i < reader.EntryCount(); ++i) {
        const QString name = QString::fromUtf8(reader.EntryNameUtf8(i));
        if (names.contains(name.toLower()))
            return Fail(QStringLiteral("the template '%1' holds the part '%2' twice").arg(templatePath, name),
                        Failure::DuplicatePart, name);
        names.insert(name.toLower());
    }
    static const QRegularExpression headerPart(QStringLiteral("^word/header[0-9]*\\.xml$"));
    const QString rootPrefix = m_root + u'/';
    std::uint64_t total = 0;
    for (int i = 0; i < reader.EntryCount(); ++i) {
        const QByteArray raw = reader.EntryNameUtf8(i);
        if (!CZip::IsSafeName(raw))
            return Fail(QStringLiteral("the template's entry '%1' would leave its folder").arg(QString::fromUtf8(raw)),
                        Failure::UnreadablePart, QString::fromUtf8(raw));
        const QString name = QString::fromUtf8(raw);
        const QString local = rootPrefix + name;
        if (!QDir::cleanPath(local).startsWith(rootPrefix))
            return Fail(QStringLiteral("the template's entry '%1' would leave its folder").arg(name), Failure::UnreadablePart,
                        name);
        if (name.endsWith(u'/')) {
            QDir().mkpath(local);
            continue;
        }
        // Each part, and all of them together, only so far; counted while they inflate. A
        // declared size beyond the bound fails at once, but a small one proves nothing.
        const std::uint64_t left = m_totalLimit > total ? m_totalLimit - total : 0;
        const bool totalBinds = left < m_partLimit;
        const std::uint64_t limit = std::max<std::uint64_t>(1, std::min(m_partLimit, left));
        reader.SetExtractLimit(limit);
        const std::int64_t declared = reader.DeclaredSize(i);
        const bool tooLarge = declared > 0 && std::uint64_t(declared) > limit;
        if (tooLarge || !QDir().mkpath(QFileInfo(local).absolutePath()) || !reader.ExtractIndex(i, local)) {
            const bool exceeded = tooLarge || reader.LimitExceeded();
            if (exceeded && totalBinds)
                return Fail(QStringLiteral("the template '%1' expands beyond %2 MiB").arg(templatePath).arg(m_totalLimit >> 20),
                            Failure::TemplateTooLarge, name);
            if (exceeded)
                return Fail(QStringLiteral("the template '%1': its part '%2' expands beyond %3 MiB")
                                .arg(templatePath, name).arg(m_partLimit >> 20),
                            Failure::PartTooLarge, name);
            return Fail(QStringLiteral("the template's entry '%1' could not be extracted").arg(name), Failure::UnreadablePart,
                        name);
        }
        total += std::uint64_t(QFileInfo(local).size());
        const QString lower = name.toLower();
        if (lower == QLatin1String("word/document.xml"))
            m_documentPath = local;
        else if (lower == QLatin1String("[content_types].xml"))
            m_contentTypesPath = local;
        else if (lower == QLatin1String("word/_rels/document.xml.rels"))
            m_relationshipsPath = local;
        else if (lower == QLatin1String("word/styles.xml"))
            m_stylesPath = local;
        else if (headerPart.match(lower).hasMatch())
            m_headerPaths.append(local);
        m_entries.append({local, name});
        m_takenMedia.insert(lower);
    }
    reader.Close();
    const QString missing = m_documentPath.isEmpty()        ? QStringLiteral("word/document.xml")
                            : m_relationshipsPath.isEmpty() ? QStringLiteral("word/_rels/document.xml.rels")
                            : m_contentTypesPath.isEmpty()  ? QStringLiteral("[Content_Types].xml")
                                                            : QString();
    if (!missing.isEmpty())
        return Fail(QStringLiteral("'%1' lacks its part '%2'").arg(templatePath, missing), Failure::MissingPart, missing);
    return true;
}

bool DOCX::AddFileToZip(CZip &zip, const QString &localPath, const QString &entryName)
{
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly))
        return Fail(QStringLiteral("'%1' is missing").arg(localPath));
    // An empty part stays empty (a streamed entry without data would get a blank).
    if (file.size() == 0)
        return zip.AddFile(localPath, entryName) == 1 || Fail(zip.LastError());
    if (!zip.OpenEntry(entryName))
        return Fail(QStringLiteral("entry '%1' could not be started: %2").arg(entryName, zip.LastError()));
    QByteArray chunk;
    bool ok = true;
    while (ok && !(chunk = file.read(CZip::EntryBufferSize)).isEmpty())
        ok = zip.WriteEntry(chunk.constData(), int(chunk.size())) == chunk.size();
    ok = ok && file.error() == QFileDevice::NoError;
    if (!zip.CloseEntry() || !ok)
        return Fail(QStringLiteral("entry '%1' could not be written: %2").arg(entryName, zip.LastError()));
    return true;
}

bool DOCX::ZipResult(const QString &outputPath)
{
    // The template's parts and the fill's own must all have room.
    const qint64 parts = m_entries.size() + m_pictures.size();
    if (parts > CZip::kMaxEntries) {
        m_failedPartCount = parts;
        return Fail(QStringLiteral("'%1' would hold %2 parts, more than a document holds").arg(outputPath).arg(parts),
                    Failure::TooManyParts);
    }

    // The archive goes to a temporary file beside the output and takes its name only when
    // it was written whole (libzip renames it at Close), so a failed or cancelled fill
    // leaves nothing.
    CZip writer;
    if (!writer.Open(outputPath, CZip::ModeWrite))
        return Fail(QStringLiteral("'%1' cannot be written: %2").arg(outputPath, writer.LastError()), Failure::OutputNotWritten);
    bool ok = true;
    for (const EntryPair &pair : m_entries) {
        if (!ok || Cancelled())
            break;
        const auto filled = m_filled.constFind(pair.localPath);
        if (filled != m_filled.cend() && !filled->isEmpty())
            ok = StreamPart(writer, *filled, pair.entryName);
        else
            ok = AddFileToZip(writer, pair.localPath, pair.entryName);
    }
    for (const PicturePath &picture : m_pictures) {
        if (ok && writer.AddFile(picture.path, picture.entryName) != 1)
            ok = Fail(QStringLiteral("picture '%1' could not be packed: %2").arg(picture.entryName, writer.LastError()));
    }
    if (Cancelled())
        ok = Fail(QStringLiteral("cancelled"), Failure::Cancelled);
    if (!ok || writer.Failed()) {
        writer.Discard();
        return Fail(QStringLiteral("'%1' could not be written: %2").arg(outputPath, writer.LastError()), Failure::OutputNotWritten);
    }
    if (!writer.Close())
        return Fail(QStringLiteral("'%1' could not be written: %2").arg(outputPath, writer.LastError()), Failure::OutputNotWritten);
    return true;
}

void DOCX::RemoveTemporaryTree()
{
    // The folder was created empty by this fill, so all it holds is ours.
    if (!m_root.isEmpty())
        QDir(m_root).removeRecursively();
    m_root.clear();
}

namespace {
const QString kFolderPrefix = QStringLiteral("tsr-informe-");
}

QString DOCX::TemporaryFolderPrefix()
{
    return QDir::tempPath() + u'/' + kFolderPrefix + QString::number(::getpid()) + u'-';
}

int DOCX::RemoveLeftoverFolders()
{
    static const QRegularExpression name(u'^' + QRegularExpression::escape(kFolderPrefix) + QStringLiteral("([0-9]{1,10})-[A-Za-z0-9]+$"));
    int removed = 0;
    const QFileInfoList entries = QDir(QDir::tempPath()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo &entry : entries) {
        const QRegularExpressionMatch match = name.match(entry.fileName());
        if (!match.hasMatch() || entry.isSymLink() || entry.ownerId() != ::getuid())
            continue;
        bool ok = false;
        const qint64 pid = match.captured(1).toLongLong(&ok);
        if (!ok || pid <= 0 || pid > std::numeric_limits<pid_t>::max())
            continue;
        // A fill still running, in this process or another, keeps its folder.
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH)
            continue;
        if (QDir(entry.filePath()).removeRecursively())
            ++removed;
    }
    return removed;
}

bool DOCX::FillTemplate(const QString &templatePath, const QString &outputPath, const QList<StringSubType> &strings,
                        const QList<TableSubType> &tables, const QList<ImageSubType> &images)
{
    m_strings = strings;
    m_tables = tables;
    m_images = images;
    return FillTemplate(templatePath, outputPath);
}

bool DOCX::FillTemplate(const QString &templatePath, const QString &outputPath)
{
    m_ok = true;
    m_error.clear();
    m_root.clear();
    m_entries.clear();
    m_pictures.clear();
    m_pictureRelationships.clear();
    m_takenMedia.clear();
    m_headerPaths.clear();
    m_documentPath.clear();
    m_relationshipsPath.clear();
    m_contentTypesPath.clear();
    m_stylesPath.clear();
    m_filled.clear();
    m_failure = Failure::None;
    m_failedPart.clear();
    m_failedPartCount = 0;
    m_tableWritten = false;
    m_pictureCount = 0;

    if (!QFileInfo(templatePath).isFile())
        return Fail(QStringLiteral("the template '%1' does not exist").arg(templatePath));
    // Only an empty file may stand there: the one made for this document to fill.
    // By the name's bytes, which need not be UTF-8.
    if (struct stat output {}; ::lstat(FileNameToBytes(outputPath).constData(), &output) == 0
                               && (!S_ISREG(output.st_mode) || output.st_size != 0))
        return Fail(QStringLiteral("'%1' exists already").arg(outputPath), Failure::OutputNotWritten);
    // However the fill ends, its folder goes.
    struct TreeRemover
    {
        DOCX &docx;
        ~TreeRemover() { docx.RemoveTemporaryTree(); }
    } remover {*this};
    QByteArray document, relationships, types;
    if (!ExtractTemplate(templatePath) || !ReadPart(m_documentPath, document) || !ReadPart(m_relationshipsPath, relationships)
        || !ReadPart(m_contentTypesPath, types))
        return Fail(QStringLiteral("the template's parts cannot be read"));
    StudyTemplate(document, relationships);

    m_filling = true;
    m_filled.insert(m_documentPath, FilterPart(document, false));
    document = QByteArray();
    for (const QString &header : m_headerPaths) {
        QByteArray part;
        if (!ReadPart(header, part))
            break;
        m_filled.insert(header, FilterPart(part, true));
    }
    m_filling = false;

    if (!AddTableStyle(relationships, types))
        Fail(QStringLiteral("the report tables' style cannot be added"));
    if (!PatchRelationships(relationships))
        Fail(QStringLiteral("the document's relationship part cannot be completed"));
    m_filled.insert(m_relationshipsPath, relationships);
    if (!PatchContentTypes(types))
        Fail(QStringLiteral("the content-types part cannot be completed"));
    m_filled.insert(m_contentTypesPath, types);

    ZipResult(outputPath);
    m_filled.clear();
    return m_ok;
}
