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
#include <unordered_map>
#include <vector>

#include <cerrno>
#include <cstring>
#include <csignal>
#include <limits>
#include <sys/types.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray PreserveOpen = QByteArrayLiteral("<w:t xml:space=\"preserve\">");
const QByteArray PlainOpen = QByteArrayLiteral("<w:t>");
const QByteArray TextClose = QByteArrayLiteral("</w:t>");
const QByteArray ParagraphOpen = QByteArrayLiteral("<w:p>");
const QByteArray RunOpen = QByteArrayLiteral("<w:r>");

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
//
// The part is read front to back once; a brace that its paragraph never closes makes the
// filter take the runs since that brace again, once, as plain runs (no key can begin among
// them: the same missing brace would end it), so the time stays linear in the part. The
// output goes to the sink in pieces as it is made.
class DOCX::Filter
{
public:
    using Sink = std::function<bool(const char *, qsizetype)>;

    Filter(DOCX &docx, const QByteArray &in, bool header, Sink sink = {})
        : m_docx(docx), m_in(in), m_header(header), m_sink(std::move(sink))
    {
        IndexKeys();
    }

    // False when the fill was cancelled or the sink refused the output.
    bool Run()
    {
        Token token;
        while (m_ok && Next(token)) {
            if (!IsTag(token.text))
                Put(token.text);
            else if (IsTextOpen(token.text))
                HandleText(token);
            else
                WriteTag(token);
            Checkpoint();
        }
        Flush(true);
        return m_ok;
    }

    QByteArray TakeOutput() { return std::move(m_out); }

private:
    // A token's bytes (CR and LF dropped) and where it stands in the part. Most tokens are views
    // of the part itself.
    struct Token
    {
        QByteArray text;
        const char *raw = nullptr;
        qsizetype rawSize = 0;
    };
    // An element the output has opened and not closed: its tag as it stands in the part, or
    // one of the filter's own.
    struct OpenTag
    {
        const char *raw;
        qsizetype rawSize;
    };
    enum class Kind { Text, Table, Image };
    struct Target
    {
        Kind kind;
        qsizetype index;
    };

    void IndexKeys()
    {
        // The first of a key in the text list, then the table list, then the image list.
        const auto add = [this](const QString &key, Kind kind, qsizetype i) {
            if (!m_keys.contains(key))
                m_keys.insert(key, Target {kind, i});
        };
        for (qsizetype i = 0; i < m_docx.m_strings.size(); ++i)
            add(m_docx.m_strings[i].key, Kind::Text, i);
        for (qsizetype i = 0; i < m_docx.m_tables.size(); ++i)
            add(m_docx.m_tables[i].key, Kind::Table, i);
        for (qsizetype i = 0; i < m_docx.m_images.size(); ++i)
            add(m_docx.m_images[i].key, Kind::Image, i);
    }

    bool Next(Token &token)
    {
        const char *d = m_in.constData();
        const qsizetype n = m_in.size();
        qsizetype p = m_pos;
        while (p < n && (d[p] == '\r' || d[p] == '\n'))
            ++p;
        if (p >= n) {
            m_pos = p;
            token = Token();
            return false;
        }
        const qsizetype start = p;
        qsizetype end = ++p;
        bool gap = false, pending = false;
        if (d[start] != '>') {
            while (p < n) {
                const char c = d[p];
                if (c == '<')
                    break;
                ++p;
                if (c == '\r' || c == '\n') {
                    pending = true;
                    continue;
                }
                gap = gap || pending;
                end = p;
                if (c == '>')
                    break;
            }
        }
        m_pos = p;
        token.raw = d + start;
        token.rawSize = end - start;
        token.text = gap ? WithoutLineBreaks(token.raw, token.rawSize) : QByteArray::fromRawData(token.raw, token.rawSize);
        return true;
    }

    static QByteArray WithoutLineBreaks(const char *raw, qsizetype size)
    {
        QByteArray out;
        out.reserve(size);
        for (qsizetype i = 0; i < size; ++i) {
            if (raw[i] != '\r' && raw[i] != '\n')
                out += raw[i];
        }
        return out;
    }

    // The name of a tag as it stands in the part (line breaks in it dropped).
    static QByteArray RawTagName(const char *raw, qsizetype size)
    {
        QByteArray name;
        qsizetype i = 1;
        auto skip = [&] {
            while (i < size && (raw[i] == '\r' || raw[i] == '\n'))
                ++i;
        };
        skip();
        if (i < size && raw[i] == '/') {
            ++i;
            skip();
        }
        for (; i < size; ++i) {
            const char c = raw[i];
            if (c == '\r' || c == '\n')
                continue;
            if (c == ' ' || c == '\t' || c == '>' || c == '/')
                break;
            name += c;
        }
        return name;
    }

    static std::size_t NameHash(const QByteArray &name) { return qHash(name); }

    void Put(const QByteArray &bytes) { Put(bytes.constData(), bytes.size()); }
    void Put(const char *data, qsizetype size)
    {
        // A long text goes out as it stands rather than through the buffer.
        if (m_sink && size >= kFlushBytes) {
            Flush(true);
            if (m_ok && !m_sink(data, size))
                m_ok = false;
            return;
        }
        m_out.append(data, size);
        if (m_sink && m_out.size() >= kFlushBytes)
            Flush(false);
    }
    void Flush(bool all)
    {
        if (!m_sink || m_out.isEmpty() || (!all && m_out.size() < kFlushBytes))
            return;
        if (m_ok && !m_sink(m_out.constData(), m_out.size()))
            m_ok = false;
        m_out.clear();
    }
    // Every so much of the part the fill looks whether it was cancelled.
    void Checkpoint()
    {
        if (m_pos < m_nextCheck)
            return;
        m_nextCheck = m_pos + kCheckBytes;
        if (m_docx.Cancelled())
            m_ok = false;
    }

    void Push(const char *raw, qsizetype size)
    {
        m_open.push_back({raw, size});
        ++m_openNames[NameHash(RawTagName(raw, size))];
    }
    void PopTo(qsizetype depth)
    {
        while (qsizetype(m_open.size()) > depth) {
            const OpenTag &top = m_open.back();
            const auto it = m_openNames.find(NameHash(RawTagName(top.raw, top.rawSize)));
            if (it != m_openNames.end() && --it->second == 0)
                m_openNames.erase(it);
            m_open.pop_back();
        }
    }
    // The depth of the innermost open element of that name, -1 when none is open.
    qsizetype FindOpen(const QByteArray &name) const
    {
        if (!m_openNames.contains(NameHash(name)))
            return -1;
        for (qsizetype i = qsizetype(m_open.size()) - 1; i >= 0; --i) {
            if (RawTagName(m_open[size_t(i)].raw, m_open[size_t(i)].rawSize) == name)
                return i;
        }
        return -1;
    }

    // Written tags keep the stack of open elements, so a table can close the paragraph it
    // stands in and open it again after itself. A tag of the filter's own stays valid (a
    // constant), as does a tag of the part.
    void WriteTag(const QByteArray &tag, const char *raw, qsizetype rawSize)
    {
        Put(tag);
        if (tag.startsWith("</")) {
            const qsizetype at = FindOpen(TagName(tag));
            if (at >= 0)
                PopTo(at);
        } else if (!tag.startsWith("<?") && !tag.startsWith("<!") && !tag.endsWith("/>")) {
            Push(raw, rawSize);
        }
    }
    void WriteTag(const Token &token) { WriteTag(token.text, token.raw, token.rawSize); }
    void WriteTag(const QByteArray &constant) { WriteTag(constant, constant.constData(), constant.size()); }

    void HandleText(const Token &open)
    {
        const qsizetype afterOpen = m_pos;
        Token text;
        if (!Next(text)) {
            WriteTag(open);
            return;
        }
        if (IsTag(text.text)) {
            if (text.text == TextClose) {
                // An empty text element.
                WriteTag(PreserveOpen);
                WriteTag(text);
            } else {
                WriteTag(open);
                m_pos = afterOpen;
            }
            return;
        }
        // The runs of a key that spans other elements, after its first: emptied, but for what
        // follows the key in its last one.
        if (m_joinedEnd && text.raw <= m_joinedEnd) {
            // What it keeps may begin with a blank that its own text held inside.
            const bool blank = m_joinedRest.startsWith(' ') || m_joinedRest.endsWith(' ');
            if (text.raw == m_joinedEnd && blank && !IsPreserve(open.text))
                WriteTag(PreserveOpen);
            else
                WriteTag(open);
            if (text.raw == m_joinedEnd) {
                Put(m_joinedRest);
                m_joinedEnd = nullptr;
                m_joinedRest.clear();
            }
            return;
        }
        // Inside runs given back after a brace their paragraph does not close, no key begins.
        if (!text.text.contains('{') || m_pos <= m_plainUntil) {
            WriteTag(open);
            Put(text.text);
            return;
        }
        bool preserve = IsPreserve(open.text);
        QByteArray assembled = text.text;
        const qsizetype afterFirst = m_pos;
        bool unclosed = LastBraceOpens(text.text, true);
        // A key split over runs: the markup between the runs' texts goes when it closes no more
        // than it opens again, under the same names (runs side by side). Else the runs lie in
        // different parents (a link, a tracked change, a field, a content control): the key's
        // first run takes the value and the others keep their places, emptied of the key. A
        // brace that the paragraph does not close is no key: everything stays as it was.
        Span span;
        const char *last = nullptr;
        QByteArray rest;
        while (unclosed) {
            const qsizetype before = m_pos;
            Token token;
            if (!Next(token) || (IsTag(token.text) && TagName(token.text) == "w:p")) {
                WriteTag(open);
                Put(text.text);
                m_pos = afterFirst;
                m_plainUntil = before;
                return;
            }
            if (IsTag(token.text))
                span.Add(token.text);
            if (IsTextOpen(token.text)) {
                preserve = preserve || IsPreserve(token.text);
                const qsizetype at = m_pos;
                Token more;
                if (Next(more) && !IsTag(more.text)) {
                    assembled += more.text;
                    unclosed = LastBraceOpens(more.text, unclosed);
                    last = more.raw;
                    if (!unclosed)
                        rest = more.text.mid(more.text.lastIndexOf('}') + 1);
                } else {
                    m_pos = at;
                }
            }
            Checkpoint();
            if (!m_ok)
                return;
        }
        if (!last || Balanced(span, open)) {
            Emit(assembled, preserve);
            return;
        }
        // What follows the key in its last run stays there; the runs are read again from the
        // first one's text on, once: none of theirs can begin a key.
        assembled.chop(rest.size());
        m_pos = afterFirst;
        Emit(assembled, preserve);
        m_joinedEnd = last;
        m_joinedRest = std::move(rest);
    }

    // The elements a stretch of markup closes that were open before it, and those it opens and
    // leaves open, outermost first.
    struct Span
    {
        qsizetype closed = 0;
        std::vector<QByteArray> opened;

        void Add(const QByteArray &tag)
        {
            if (tag.startsWith("</")) {
                if (opened.empty())
                    ++closed;
                else
                    opened.pop_back();
            } else if (!tag.startsWith("<?") && !tag.startsWith("<!") && !tag.endsWith("/>")) {
                opened.push_back(TagName(tag));
            }
        }
    };
    // Whether the span, dropped, leaves the same elements open: it opens again, by name, just
    // what it closed of the text element `open` and the elements around it.
    bool Balanced(const Span &span, const Token &open) const
    {
        const qsizetype depth = qsizetype(m_open.size()) + 1;
        if (span.closed != qsizetype(span.opened.size()) || span.closed > depth)
            return false;
        for (qsizetype i = 0; i < span.closed; ++i) {
            const qsizetype at = depth - span.closed + i;
            const QByteArray name = at == depth - 1 ? TagName(open.text)
                                                    : RawTagName(m_open[size_t(at)].raw, m_open[size_t(at)].rawSize);
            if (name != span.opened[size_t(i)])
                return false;
        }
        return true;
    }

    // Whether the last brace of text is an opening one; `before` when text holds none.
    static bool LastBraceOpens(const QByteArray &text, bool before)
    {
        for (qsizetype i = text.size() - 1; i >= 0; --i) {
            if (text[i] == '{')
                return true;
            if (text[i] == '}')
                return false;
        }
        return before;
    }

    void FlushText(QByteArray &buffer, bool preserve)
    {
        if (buffer.isEmpty())
            return;
        Put((preserve || buffer.contains(' ')) ? PreserveOpen : PlainOpen);
        Put(buffer);
        Put(TextClose);
        buffer.clear();
        m_elementsWritten = true;
    }

    void Emit(const QByteArray &text, bool preserve)
    {
        QByteArray buffer;
        m_elementsWritten = false;
        const char *d = text.constData();
        const qsizetype n = text.size();
        qsizetype i = 0;
        qsizetype keys = 0;
        while (i < n) {
            // The first closing brace from here, and the last opening one before it.
            qsizetype close = i, open = -1;
            for (; close < n && d[close] != '}'; ++close) {
                if (d[close] == '{')
                    open = close;
            }
            if (close >= n) {
                buffer += text.mid(i);
                break;
            }
            if (open < 0) {
                buffer += text.mid(i, close + 1 - i);
                i = close + 1;
                continue;
            }
            buffer += text.mid(i, open - i);
            const QByteArray rawKey = text.mid(open + 1, close - open - 1);
            i = close + 1;
            Replace(rawKey, buffer, preserve);
            if (++keys % 4096 == 0 && m_docx.Cancelled()) {
                m_ok = false;
                return;
            }
        }
        if (buffer.isEmpty() && m_elementsWritten) {
            const qsizetype at = m_pos;
            Token next;
            if (Next(next) && next.text == TextClose)
                return;
            m_pos = at;
            WriteTag(PlainOpen);
            return;
        }
        WriteTag((preserve || buffer.contains(' ')) ? PreserveOpen : PlainOpen);
        Put(buffer);
    }

    void Replace(const QByteArray &rawKey, QByteArray &buffer, bool preserve)
    {
        const QString key = QString::fromUtf8(rawKey);
        const auto found = m_keys.find(key);
        if (found != m_keys.end() && found->kind == Kind::Text) {
            const StringSubType &s = m_docx.m_strings[found->index];
            // A field of several lines (a comment, an address) keeps them: each line break
            // ends the text element and stands as a break of the run.
            const QList<QByteArray> lines = Lines(Escaped(s.value));
            for (qsizetype n = 0; n < lines.size(); ++n) {
                if (n > 0) {
                    FlushText(buffer, preserve);
                    Put(LineBreak);
                    m_elementsWritten = true;
                }
                const QByteArray &value = lines[n];
                if (buffer.isEmpty() && !m_elementsWritten && (preserve || value.contains(' ')))
                    buffer += ' ';
                buffer += value;
            }
            return;
        }
        if (found != m_keys.end() && found->kind == Kind::Table) {
            FlushText(buffer, preserve);
            EmitTable(m_docx.m_tables[found->index]);
            return;
        }
        if (found != m_keys.end() && found->kind == Kind::Image) {
            const ImageSubType &image = m_docx.m_images[found->index];
            if (m_header || !m_docx.m_filling) {
                m_docx.Fail(QStringLiteral("picture key '%1' outside the main document").arg(key));
            } else {
                FlushText(buffer, preserve);
                Put(m_docx.WriteImage(image));
                m_elementsWritten = true;
                return;
            }
        }
        buffer += rawKey;
    }

    void EmitTable(const TableSubType &table)
    {
        const qsizetype paragraph = FindOpen(QByteArrayLiteral("w:p"));
        if (paragraph < 0) {
            m_docx.Fail(QStringLiteral("table key '%1' outside a paragraph").arg(table.key));
            return;
        }
        const std::vector<OpenTag> reopen(m_open.begin() + paragraph, m_open.end());
        for (qsizetype i = qsizetype(m_open.size()) - 1; i >= paragraph; --i)
            Put("</" + RawTagName(m_open[size_t(i)].raw, m_open[size_t(i)].rawSize) + '>');
        PopTo(paragraph);
        Put(m_docx.WriteTable(table));
        // The rest of the paragraph continues in a new one after the table.
        for (const OpenTag &tag : reopen) {
            const QByteArray name = RawTagName(tag.raw, tag.rawSize);
            if (name == "w:p")
                WriteTag(ParagraphOpen);
            else if (name == "w:r")
                WriteTag(RunOpen);
            else
                WriteTag(WithoutLineBreaks(tag.raw, tag.rawSize), tag.raw, tag.rawSize);
        }
        m_elementsWritten = true;
    }

    static constexpr qsizetype kFlushBytes = 1 << 20;
    static constexpr qsizetype kCheckBytes = 1 << 18;

    DOCX &m_docx;
    const QByteArray &m_in;
    bool m_header;
    Sink m_sink;
    bool m_ok = true;
    qsizetype m_pos = 0;
    qsizetype m_nextCheck = 0;
    // Runs before this place are given back as they were.
    qsizetype m_plainUntil = -1;
    QByteArray m_out;
    std::vector<OpenTag> m_open;
    // How many elements of each name (by its hash) are open: a closing tag whose name is not
    // open looks no further.
    std::unordered_map<std::size_t, qsizetype> m_openNames;
    QHash<QString, Target> m_keys;
    bool m_elementsWritten = false;
    // The text of the last run of a key that spans elements, while its runs are read again, and
    // what that text keeps.
    const char *m_joinedEnd = nullptr;
    QByteArray m_joinedRest;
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
    filter.Run();
    return filter.TakeOutput();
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

bool DOCX::StreamPart(CZip &zip, const std::function<bool(QByteArray &)> &read, const QString &entryName)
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
    // A mark cut by the end of a piece waits for the next one.
    QByteArray pending, piece;
    bool ok = true, more = true;
    while (ok && more && !Cancelled()) {
        more = read(piece);
        pending += piece;
        qsizetype pos = 0;
        while (ok) {
            const qsizetype mark = pending.indexOf(kStreamMark, pos);
            const qsizetype close = mark < 0 ? -1 : pending.indexOf(kStreamMark, mark + 1);
            if (mark < 0 || (close < 0 && !more)) {
                ok = write(pending.constData() + pos, pending.size() - pos);
                pos = pending.size();
                break;
            }
            if (close < 0) {
                ok = write(pending.constData() + pos, mark - pos);
                pos = mark;
                break;
            }
            ok = write(pending.constData() + pos, mark - pos);
            const int index = pending.mid(mark + 1, close - mark - 1).toInt();
            pos = close + 1;
            if (index < 0 || index >= m_tables.size())
                continue;
            ok = StreamRows(m_tables[index], write);
        }
        pending.remove(0, pos);
    }
    if (Cancelled())
        return Fail(QStringLiteral("cancelled"), Failure::Cancelled);
    if (!zip.CloseEntry() || !ok)
        return Fail(QStringLiteral("entry '%1' could not be written: %2").arg(entryName, zip.LastError()));
    return true;
}

bool DOCX::StreamPart(CZip &zip, const QByteArray &part, const QString &entryName)
{
    return StreamPart(zip, [&part](QByteArray &piece) { piece = part; return false; }, entryName);
}

bool DOCX::StreamFilledFile(CZip &zip, const QString &path, const QString &entryName)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return TemporaryFail(errno);
    bool readFailed = false;
    const bool ok = StreamPart(zip, [&](QByteArray &piece) {
        piece = file.read(1 << 20);
        if (file.error() != QFileDevice::NoError)
            readFailed = true;
        return !piece.isEmpty() && !readFailed;
    }, entryName);
    if (readFailed)
        return TemporaryFail(EIO);
    return ok;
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

namespace {

bool IsAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The number of a run of digits, 0 when it does not fit.
int DigitsValue(const char *d, qsizetype from, qsizetype to)
{
    qint64 value = 0;
    for (qsizetype i = from; i < to; ++i) {
        value = value * 10 + (d[i] - '0');
        if (value > std::numeric_limits<int>::max())
            return 0;
    }
    return int(value);
}

qsizetype DigitsEnd(const char *d, qsizetype from, qsizetype n)
{
    while (from < n && d[from] >= '0' && d[from] <= '9')
        ++from;
    return from;
}

} // namespace

void DOCX::StudyTemplate(const QByteArray &document, const QByteArray &relationships)
{
    // Inserted pictures take ids after the template's own, so none of them clash: every
    // Id="rId<n>" of the relationships, and the last id="<n>" after a blank in each
    // <wp:docPr ...> tag of the document.
    m_relationshipBase = 30;
    {
        const char *d = relationships.constData();
        const qsizetype n = relationships.size();
        static const QByteArray rid = QByteArrayLiteral("Id=\"rId");
        for (qsizetype at = relationships.indexOf(rid); at >= 0; at = relationships.indexOf(rid, at)) {
            const qsizetype from = at + rid.size();
            const qsizetype end = DigitsEnd(d, from, n);
            if (end > from && end < n && d[end] == '"') {
                m_relationshipBase = std::max(m_relationshipBase, DigitsValue(d, from, end));
                at = end + 1;
            } else {
                at += 1;
            }
        }
    }
    m_drawingBase = 0;
    const char *d = document.constData();
    const qsizetype n = document.size();
    static const QByteArray docPr = QByteArrayLiteral("<wp:docPr");
    for (qsizetype at = document.indexOf(docPr); at >= 0; at = document.indexOf(docPr, at)) {
        const qsizetype from = at + docPr.size();
        qsizetype tagEnd = document.indexOf('>', from);
        if (tagEnd < 0)
            tagEnd = n;
        // The last blank + id="<digits>" that starts inside the tag.
        qsizetype found = -1, foundEnd = -1;
        for (qsizetype s = tagEnd - 1; s >= from; --s) {
            if (!IsAsciiSpace(d[s]) || s + 5 >= n || std::memcmp(d + s + 1, "id=\"", 4) != 0)
                continue;
            const qsizetype end = DigitsEnd(d, s + 5, n);
            if (end > s + 5 && end < n && d[end] == '"') {
                found = s + 5;
                foundEnd = end;
                break;
            }
        }
        if (found < 0) {
            at += 1;
            continue;
        }
        m_drawingBase = std::max(m_drawingBase, DigitsValue(d, found, foundEnd));
        at = foundEnd + 1;
    }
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

bool DOCX::TemporaryFail(int error)
{
    if (m_error.isEmpty())
        m_temporaryErrno = error ? error : EIO;
    return Fail(QStringLiteral("the temporary folder '%1' cannot be used: %2").arg(QDir::tempPath(), qt_error_string(m_temporaryErrno)),
                Failure::TemporaryFolder);
}

bool DOCX::CheckPart(const QString &localPath, const QString &part)
{
    if (Cancelled())
        return Fail(QStringLiteral("cancelled"), Failure::Cancelled);
    EnterStage(Stage::Check, part);
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly))
        return TemporaryFail(errno);
    // Fed in pieces, so a cancel is seen between them however long one element is; an element
    // nested deeper than any document would cost the reader more than the part itself.
    QXmlStreamReader reader;
    qint64 depth = 0;
    for (;;) {
        while (!reader.atEnd()) {
            const QXmlStreamReader::TokenType token = reader.readNext();
            if (token == QXmlStreamReader::StartElement && ++depth > kMaxDepth)
                return Fail(QStringLiteral("the template's part '%1' nests elements deeper than %2").arg(part).arg(kMaxDepth),
                            Failure::TooDeep, part);
            if (token == QXmlStreamReader::EndElement)
                --depth;
        }
        if (reader.error() != QXmlStreamReader::PrematureEndOfDocumentError)
            break;
        if (Cancelled())
            return Fail(QStringLiteral("cancelled"), Failure::Cancelled);
        errno = 0;
        const QByteArray piece = file.read(1 << 16);
        if (file.error() != QFileDevice::NoError)
            return TemporaryFail(errno);
        if (piece.isEmpty())
            break;
        reader.addData(piece);
    }
    // Filled as it stands, a broken part would make a document no program opens.
    if (reader.hasError())
        return Fail(QStringLiteral("the template's part '%1' is not well-formed XML: %2").arg(part, reader.errorString()),
                    Failure::BrokenPart, part);
    return true;
}

bool DOCX::ReadPart(const QString &localPath, QByteArray &data)
{
    const QString part = localPath.mid(m_root.size() + 1);
    if (!CheckPart(localPath, part))
        return false;
    errno = 0;
    if (!ReadAll(localPath, data))
        return TemporaryFail(errno);
    return true;
}

bool DOCX::FilterToFile(const QString &localPath, bool header, bool checked)
{
    QByteArray part;
    errno = 0;
    if (checked ? !ReadAll(localPath, part) && TemporaryFail(errno) : !ReadPart(localPath, part))
        return false;
    if (!header)
        StudyTemplate(part, m_relationshipsData);
    if (Cancelled())
        return Fail(QStringLiteral("cancelled"), Failure::Cancelled);
    EnterStage(Stage::Filter, localPath.mid(m_root.size() + 1));
    // Beside the part, under a name no part can have (a part name holds no colon).
    const QString filledPath = localPath + QStringLiteral(":filled");
    QFile out(filledPath);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return TemporaryFail(errno);
    int writeError = 0;
    Filter filter(*this, part, header, [&](const char *data, qsizetype size) {
        errno = 0;
        if (out.write(data, size) == size)
            return true;
        writeError = errno ? errno : EIO;
        return false;
    });
    const bool ok = filter.Run();
    errno = 0;
    if (ok && !out.flush())
        writeError = errno ? errno : EIO;
    out.close();
    if (Cancelled())
        return Fail(QStringLiteral("cancelled"), Failure::Cancelled);
    if (writeError || !ok)
        return TemporaryFail(writeError);
    m_filledFiles.insert(localPath, filledPath);
    return true;
}

bool DOCX::ExtractTemplate(const QString &templatePath)
{
    EnterStage(Stage::Unpack, QString());
    CZip reader;
    reader.SetCancelFlag(m_cancelled);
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
    errno = 0;
    QTemporaryDir folder(TemporaryFolderPrefix() + QStringLiteral("XXXXXX"));
    if (!folder.isValid())
        return TemporaryFail(errno);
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
        if (Cancelled())
            return Fail(QStringLiteral("cancelled"), Failure::Cancelled);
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
        errno = 0;
        if (!tooLarge && !QDir().mkpath(QFileInfo(local).absolutePath()))
            return TemporaryFail(errno);
        if (tooLarge || !reader.ExtractIndex(i, local)) {
            if (Cancelled())
                return Fail(QStringLiteral("cancelled"), Failure::Cancelled);
            // The part came out of the template but could not be stored: the folder's fault.
            if (reader.TemporaryError() != 0)
                return TemporaryFail(reader.TemporaryError());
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
    while (ok && !Cancelled() && !(chunk = file.read(CZip::EntryBufferSize)).isEmpty())
        ok = zip.WriteEntry(chunk.constData(), int(chunk.size())) == chunk.size();
    if (Cancelled()) {
        zip.CloseEntry();
        return Fail(QStringLiteral("cancelled"), Failure::Cancelled);
    }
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
    if (Cancelled())
        return Fail(QStringLiteral("cancelled"), Failure::Cancelled);
    EnterStage(Stage::Pack, QString());
    CZip writer;
    writer.SetCancelFlag(m_cancelled);
    if (!writer.Open(outputPath, CZip::ModeWrite)) {
        if (writer.TemporaryError() != 0)
            return TemporaryFail(writer.TemporaryError());
        return Fail(QStringLiteral("'%1' cannot be written: %2").arg(outputPath, writer.LastError()), Failure::OutputNotWritten);
    }
    bool ok = true;
    for (const EntryPair &pair : m_entries) {
        if (!ok || Cancelled())
            break;
        const auto filled = m_filled.constFind(pair.localPath);
        const QString filledFile = m_filledFiles.value(pair.localPath);
        if (filled != m_filled.cend() && !filled->isEmpty())
            ok = StreamPart(writer, *filled, pair.entryName);
        else if (!filledFile.isEmpty() && QFileInfo(filledFile).size() > 0)
            ok = StreamFilledFile(writer, filledFile, pair.entryName);
        else
            ok = AddFileToZip(writer, pair.localPath, pair.entryName);
    }
    for (const PicturePath &picture : m_pictures) {
        if (ok && writer.AddFile(picture.path, picture.entryName) != 1)
            ok = Fail(QStringLiteral("picture '%1' could not be packed: %2").arg(picture.entryName, writer.LastError()));
    }
    if (Cancelled())
        ok = Fail(QStringLiteral("cancelled"), Failure::Cancelled);
    if (ok && writer.TemporaryError() != 0)
        ok = TemporaryFail(writer.TemporaryError());
    if (!ok || writer.Failed()) {
        writer.Discard();
        return Fail(QStringLiteral("'%1' could not be written: %2").arg(outputPath, writer.LastError()), Failure::OutputNotWritten);
    }
    if (!writer.Close()) {
        if (Cancelled())
            return Fail(QStringLiteral("cancelled"), Failure::Cancelled);
        if (writer.TemporaryError() != 0)
            return TemporaryFail(writer.TemporaryError());
        return Fail(QStringLiteral("'%1' could not be written: %2").arg(outputPath, writer.LastError()), Failure::OutputNotWritten);
    }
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
    m_filledFiles.clear();
    m_relationshipsData.clear();
    m_temporaryErrno = 0;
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
    QByteArray types;
    if (!ExtractTemplate(templatePath) || !CheckPart(m_documentPath, m_documentPath.mid(m_root.size() + 1))
        || !ReadPart(m_relationshipsPath, m_relationshipsData) || !ReadPart(m_contentTypesPath, types))
        return Fail(QStringLiteral("the template's parts cannot be read"));

    // The main part and the headers are filtered from their files into files of their own,
    // so a part is held once however large it is.
    m_filling = true;
    const bool documentFilled = FilterToFile(m_documentPath, false, true);
    for (qsizetype i = 0; documentFilled && i < m_headerPaths.size(); ++i) {
        if (!FilterToFile(m_headerPaths[i], true))
            break;
    }
    m_filling = false;
    QByteArray relationships = std::move(m_relationshipsData);
    m_relationshipsData = QByteArray();
    if (!documentFilled || m_failure == Failure::Cancelled || m_failure == Failure::TemporaryFolder
        || m_failure == Failure::BrokenPart || m_failure == Failure::TooDeep)
        return Fail(QStringLiteral("the template's parts cannot be filled"));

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
    m_filledFiles.clear();
    return m_ok;
}
