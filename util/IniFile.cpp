/*
 * Reads settings files in Qt's ini syntax into groups of lines, answers lookups by group and key,
 * and writes the lines back. Parse cuts the text into lines and keeps the raw bytes of each beside
 * its decoded key and value, so Save returns lines that nobody changed as they stood. Lookups go
 * through two indexes that hold positions: m_byName from a group name to its sections, and each
 * section's keys from a key to its line. Whatever inserts or removes lines must bring these
 * indexes up to date. A file that Load found but could not take in sets m_leftUnread, and Save
 * then refuses to write.
 */
#include "util/IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QPoint>
#include <QRect>
#include <QSaveFile>
#include <QSet>
#include <QSize>

#include <algorithm>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcIniFile, "tsr.util.settings", QtWarningMsg)

namespace {

// The -1 for anything that is no digit ends the digit loops in Unescape and DecodeKey, which run
// while the result is >= 0.
int HexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

int OctValue(char16_t c) { return (c >= u'0' && c <= u'7') ? c - u'0' : -1; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The forms Qt hands to its stream decoder: refused, never decoded.
bool IsStreamForm(const QString &s)
{
    // The closing bracket is required too, so text that merely begins like one of these forms
    // stays a string.
    return s.endsWith(u')') && (s.startsWith(QLatin1String("@Variant(")) || s.startsWith(QLatin1String("@DateTime(")));
}

// Qt's typed forms that are plain text underneath; anything else is the string itself.
QVariant TextToVariant(const QString &s)
{
    if (s.startsWith(u'@') && s.endsWith(u')')) {
        // `from` is the length of the form's prefix and chopped(1) drops the ')': "@Rect(1 2 3 4)"
        // with 6 gives the four parts "1" to "4".
        const auto args = [&s](qsizetype from) {
            return QStringView(s).sliced(from).chopped(1).toString().split(u' ', Qt::SkipEmptyParts);
        };
        // toLatin1 turns each character back into one byte, the reverse of the fromLatin1 in
        // EncodeBytes.
        if (s.startsWith(QLatin1String("@ByteArray(")))
            return QVariant(QStringView(s).sliced(11).chopped(1).toLatin1());
        if (s.startsWith(QLatin1String("@String(")))
            return QVariant(QStringView(s).sliced(8).chopped(1).toString());
        if (s.startsWith(QLatin1String("@Rect("))) {
            // With any other number of parts the form is not taken, and the whole text comes back
            // as a plain string at the end.
            if (const QStringList a = args(6); a.size() == 4)
                return QVariant(QRect(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt()));
        } else if (s.startsWith(QLatin1String("@Size("))) {
            if (const QStringList a = args(6); a.size() == 2)
                return QVariant(QSize(a[0].toInt(), a[1].toInt()));
        } else if (s.startsWith(QLatin1String("@Point("))) {
            if (const QStringList a = args(7); a.size() == 2)
                return QVariant(QPoint(a[0].toInt(), a[1].toInt()));
        } else if (s == QLatin1String("@Invalid()")) {
            return QVariant();
        }
    }
    // A doubled '@' marks text that really begins with one: "@@home" reads as "@home". EncodeValue
    // adds the second '@'.
    if (s.startsWith(QLatin1String("@@")))
        return QVariant(s.sliced(1));
    return QVariant(s);
}

// Blanks before `limit` came from an escape or from quotes and belong to the value; only those
// behind it are padding.
void ChopBlanks(QString &s, qsizetype limit)
{
    while (s.size() > limit && (s.back() == u' ' || s.back() == u'\t'))
        s.chop(1);
}

// Qt's reading of a value: quotes, escapes (octal and hex runs of any length, kept to 16 bits),
// and commas outside quotes making a list. Returns true for a list.
bool Unescape(const QString &in, QString &text, QStringList &list)
{
    static constexpr char16_t kEscapes[][2] = {{u'a', u'\a'}, {u'b', u'\b'}, {u'f', u'\f'}, {u'n', u'\n'},
                                                {u'r', u'\r'}, {u't', u'\t'}, {u'v', u'\v'}, {u'"', u'"'},
                                                {u'?', u'?'}, {u'\'', u'\''}, {u'\\', u'\\'}};
    bool isList = false;
    bool inQuotes = false;
    bool quoted = false;
    qsizetype i = 0;
    const qsizetype n = in.size();
    const auto skipBlanks = [&] {
        while (i < n && (in[i] == u' ' || in[i] == u'\t'))
            ++i;
    };
    skipBlanks();
    // Size of the text up to which blanks are kept. For `a\t ` the escape leaves "a" and a tab and
    // sets this to 2, so the space behind goes and the tab stays.
    qsizetype chopLimit = 0;
    while (i < n) {
        const char16_t c = in[i].unicode();
        if (c == u'\\') {
            // A backslash as the very last character has nothing to escape and is dropped.
            if (++i >= n)
                break;
            const char16_t e = in[i++].unicode();
            bool done = false;
            for (const auto &pair : kEscapes)
                if (e == pair[0]) {
                    text += QChar(pair[1]);
                    done = true;
                    break;
                }
            if (!done) {
                if (e == u'x' || OctValue(e) >= 0) {
                    const bool hex = e == u'x';
                    // An octal run has its first digit in `e` already, a hex run starts after the
                    // 'x'.
                    char16_t value = hex ? 0 : char16_t(OctValue(e));
                    if (hex && (i >= n || HexValue(in[i].unicode()) < 0)) {
                        chopLimit = text.size();
                        continue; // "\x" without a digit stands for nothing
                    }
                    // The run ends only at a character that is no digit, and the cast keeps the
                    // low 16 bits: \x12345 gives 0x2345. This is why Escape must also escape a hex
                    // digit that follows such a sequence.
                    for (int d; i < n && (d = hex ? HexValue(in[i].unicode()) : OctValue(in[i].unicode())) >= 0; ++i)
                        value = char16_t((value << (hex ? 4 : 3)) + d);
                    text += QChar(value);
                } else if (e == u'\n' || e == u'\r') {
                    // A line continued on the next one.
                    if (i < n && (in[i] == u'\n' || in[i] == u'\r') && in[i] != QChar(e))
                        ++i;
                }
            }
            chopLimit = text.size();
        } else if (c == u'"') {
            ++i;
            // Once an item had quotes its end is not trimmed, so blanks inside the quotes survive.
            // The blanks after a closing quote are skipped here instead.
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes) {
                skipBlanks();
                chopLimit = text.size();
            }
        } else if (c == u',' && !inQuotes) {
            if (!quoted)
                ChopBlanks(text, chopLimit);
            // The first comma outside quotes makes the value a list. Each item starts afresh, with
            // its own quote state and trim limit.
            isList = true;
            list.append(text);
            text.clear();
            quoted = false;
            chopLimit = 0;
            ++i;
            skipBlanks();
        } else {
            // Starting at i + 1 takes the current character in any case, so a comma inside quotes
            // is copied as text and the loop moves on.
            qsizetype j = i + 1;
            while (j < n && in[j] != u'\\' && in[j] != u'"' && in[j] != u',')
                ++j;
            text += QStringView(in).sliced(i, j - i);
            i = j;
        }
    }
    if (!quoted)
        ChopBlanks(text, chopLimit);
    // The last item has no comma behind it, so it is added here; "a," therefore gives two items,
    // the second empty.
    if (isList)
        list.append(text);
    return isList;
}

// Qt's writing of a value's text: escapes, \x for control characters (and for bytes above 0x7E
// in the byte forms), the next hex digit escaped too, quotes when the text needs them.
QByteArray Escape(const QString &s)
{
    // Only EncodeBytes brings text with such a prefix here: EncodeValue doubles a leading '@', so
    // a string that looks like a byte form is not taken for one.
    const bool bytes = s.startsWith(QLatin1String("@ByteArray(")) || s.startsWith(QLatin1String("@Variant("));
    QByteArray out;
    out.reserve(s.size() * 3 / 2);
    bool quotes = false;
    bool escapeDigit = false;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        // Unquoted, a ';' would start a comment and a ',' would make a list on reading.
        if (c == u';' || c == u',' || c == u'=')
            quotes = true;
        // The reader takes hex digits without limit, so character 1 followed by "a" is written
        // \x1\x61; "\x1a" would read as the single character 0x1A. The flag stays set, since the
        // digit after this one would be swallowed in the same way.
        if (escapeDigit && c < 0x80 && HexValue(c) >= 0) {
            out += "\\x" + QByteArray::number(c, 16);
            continue;
        }
        escapeDigit = false;
        switch (c) {
        // "\0" begins an octal run, so a digit behind it has to be escaped too.
        case u'\0': out += "\\0"; escapeDigit = true; break;
        case u'\a': out += "\\a"; break;
        case u'\b': out += "\\b"; break;
        case u'\f': out += "\\f"; break;
        case u'\n': out += "\\n"; break;
        case u'\r': out += "\\r"; break;
        case u'\t': out += "\\t"; break;
        case u'\v': out += "\\v"; break;
        case u'"':
        case u'\\':
            out += '\\';
            out += char(c);
            break;
        default:
            if (c <= 0x1F || (c >= 0x7F && bytes)) {
                out += "\\x" + QByteArray::number(c, 16);
                escapeDigit = true;
            } else if (bytes || c < 0x80) {
                out += char(c);
            } else {
                // A character beyond the basic plane is a pair of code units, encoded together.
                const bool pair = QChar::isHighSurrogate(c) && i + 1 < s.size() && s[i + 1].isLowSurrogate();
                if (!pair && QChar::isSurrogate(c)) {
                    // A lone unit (a file name's byte that is no UTF-8) has no UTF-8: escaped,
                    // so that it reads back as it was.
                    out += "\\x" + QByteArray::number(c, 16);
                    escapeDigit = true;
                    continue;
                }
                out += QStringView(s).sliced(i, pair ? 2 : 1).toUtf8();
                // The loop steps over the first unit itself; this passes the second unit of a
                // pair.
                i += pair ? 1 : 0;
            }
        }
    }
    // Unescape trims blanks around unquoted text, so spaces at either end need quotes. Tabs need
    // no test here because they were written as \t.
    if (quotes || (!out.isEmpty() && (out.front() == ' ' || out.back() == ' ')))
        out = '"' + out + '"';
    return out;
}

// "[General]" in any case stands for the unnamed group, and "[%General]" for a group truly called
// General. DecodeKey leaves that '%' alone because 'G' is no hex digit. Save writes the same
// spelling.
QString GroupName(QByteArrayView raw)
{
    const QString name = CIniFile::DecodeKey(raw.toByteArray().trimmed());
    if (name.compare(QLatin1String("general"), Qt::CaseInsensitive) == 0)
        return QString();
    if (name.compare(QLatin1String("%general"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("General");
    return name;
}

// One warning per value and file in a run: the profiles are read many times.
void WarnRefused(const QString &path, const QString &group, const QString &key)
{
    // Shared by all objects and threads, hence the mutex. The inner block releases it before the
    // message is logged.
    static QMutex mutex;
    static QSet<QString> warned;
    const QString id = path + u'\n' + group + u'\n' + key;
    {
        QMutexLocker lock(&mutex);
        if (warned.contains(id))
            return;
        warned.insert(id);
    }
    qCWarning(lcIniFile, "%s: [%s] %s: a value in variant form is not read", qPrintable(path), qPrintable(group),
              qPrintable(key.left(64)));
}

} // namespace

// Gives a string, one of the typed forms, a QStringList, or a QVariantList when a list holds typed
// items. For a stream form `refused` is set and the value is invalid, so the caller must look at
// `refused` to tell this from "@Invalid()".
QVariant CIniFile::DecodeValue(QByteArrayView raw, bool &refused)
{
    refused = false;
    // Most values are plain text: no escape, quote or list, no typed form. They read as the
    // text between the blanks around it, as the whole reading below would give them.
    {
        qsizetype from = 0, to = raw.size();
        while (from < to && IsBlank(raw[from]))
            ++from;
        while (to > from && IsBlank(raw[to - 1]))
            --to;
        const QByteArrayView text = raw.sliced(from, to - from);
        // A leading '@' has to take the long way, as it may be a typed form or a doubled '@'.
        if ((text.isEmpty() || text.front() != '@') && text.indexOf('\\') < 0 && text.indexOf('"') < 0
            && text.indexOf(',') < 0)
            return QVariant(text.isEmpty() ? QString() : QString::fromUtf8(text));
    }
    QString text;
    QStringList list;
    if (!Unescape(QString::fromUtf8(raw), text, list)) {
        if (IsStreamForm(text)) {
            refused = true;
            return QVariant();
        }
        return TextToVariant(text);
    }
    // One item with a single '@' is enough to have the whole list converted item by item; "@@" is
    // only escaped text.
    bool typed = false;
    for (const QString &s : list) {
        if (IsStreamForm(s)) {
            refused = true;
            return QVariant();
        }
        typed = typed || (s.startsWith(u'@') && !s.startsWith(QLatin1String("@@")));
    }
    if (typed) {
        QVariantList out;
        out.reserve(list.size());
        for (const QString &s : list)
            out.append(TextToVariant(s));
        return out;
    }
    // No item is typed here, so a leading '@' is one of a doubled pair: `a, @@b` gives "a" and
    // "@b".
    for (QString &s : list)
        if (s.startsWith(u'@'))
            s.remove(0, 1);
    return list;
}

QByteArray CIniFile::EncodeValue(const QString &value)
{
    // A string with a NUL character is wrapped in the @String form, which TextToVariant unwraps;
    // any other string only has a leading '@' doubled.
    if (value.contains(QChar(u'\0')))
        return Escape(QStringLiteral("@String(") + value + u')');
    return Escape(value.startsWith(u'@') ? u'@' + value : value);
}

QByteArray CIniFile::EncodeBytes(const QByteArray &value)
{
    // Latin-1 maps each byte to the character of the same number, so no byte value is lost on the
    // way through QString.
    return Escape(QStringLiteral("@ByteArray(") + QString::fromLatin1(value) + u')');
}

// Undoes EncodeKey: '\' becomes '/', "%20" a space and "%U20AC" the euro sign. A '%' without its
// full count of hex digits is kept as an ordinary character.
QString CIniFile::DecodeKey(QByteArrayView raw)
{
    // A key of plain characters stands as it is.
    if (raw.indexOf('\\') < 0 && raw.indexOf('%') < 0)
        return QString::fromUtf8(raw);
    const QString in = QString::fromUtf8(raw);
    QString out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        const QChar c = in[i];
        if (c == u'\\') {
            out += u'/';
            continue;
        }
        if (c == u'%' && i + 1 < in.size()) {
            const bool wide = in[i + 1] == u'U';
            const qsizetype from = i + (wide ? 2 : 1);
            const qsizetype digits = wide ? 4 : 2;
            int value = 0;
            qsizetype k = 0;
            for (; k < digits && from + k < in.size() && HexValue(in[from + k].unicode()) >= 0; ++k)
                value = value * 16 + HexValue(in[from + k].unicode());
            if (k == digits) {
                out += QChar(char16_t(value));
                // Stops on the last digit, because the loop's own ++i moves past it.
                i = from + digits - 1;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// The result is plain ASCII and holds no '=', ';', quote or bracket that Parse could mistake for
// syntax. Since '/' is written as '\', a real backslash becomes %5C and the two stay apart.
// Characters above 0xFF take the four-digit form, one for each UTF-16 unit.
QByteArray CIniFile::EncodeKey(const QString &key)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(key.size() * 3 / 2);
    for (const QChar qc : key) {
        const char16_t c = qc.unicode();
        if (c == u'/') {
            out += '\\';
        } else if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_'
                   || c == u'-' || c == u'.') {
            out += char(c);
        } else if (c <= 0xFF) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += "%U";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += kHex[(c >> shift) & 15];
        }
    }
    return out;
}

// Returns false both for a missing file and for one that is not read, but only the second sets
// m_leftUnread. A missing file can thus be created by a later Save.
bool CIniFile::Load(const QString &path, qint64 maxBytes)
{
    m_groups.clear();
    m_byName.clear();
    m_leftUnread = false;
    // The unnamed group stands first even for an empty or missing file: Parse puts the lines ahead
    // of the first header into it, and Save writes it without a header.
    m_groups.append(Group {});
    m_byName[QString()].append(0);
    QFile file(path);
    if (!file.exists())
        return false;
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxBytes) {
        m_leftUnread = true;
        qCWarning(lcIniFile, "%s is not read (%s) and is kept as it is", qPrintable(path),
                  file.isOpen() ? "too large" : "not readable");
        return false;
    }
    // Asking for one byte over the limit shows a file that grew after its size was checked.
    const QByteArray data = file.read(maxBytes + 1);
    if (data.size() > maxBytes) {
        m_leftUnread = true;
        return false;
    }
    Parse(data, path);
    return true;
}

// Qt's line rules: a line ends at CR or LF outside quotes; a backslash takes the next character
// with it (a line end too); ';' outside quotes starts a comment up to the end of the line; a
// value's key ends at its first '=' outside quotes.
void CIniFile::Parse(const QByteArray &data, const QString &path)
{
    const qsizetype n = data.size();
    qsizetype pos = 0;
    while (pos < n) {
        const qsizetype start = pos;
        // `raw` runs from `start` with its indent, while decoding begins behind the blanks.
        qsizetype lineStart = pos;
        while (lineStart < n && IsBlank(data[lineStart]))
            ++lineStart;
        qsizetype i = lineStart;
        qsizetype equals = -1;
        qsizetype end = -1;
        bool inQuotes = false;
        while (i < n) {
            const char c = data[i];
            if ((c == '\n' || c == '\r') && !inQuotes) {
                end = i;
                break;
            }
            if (c == '\\') {
                if (++i < n) {
                    const char e = data[i++];
                    // CR LF after a backslash counts as one line end, so both bytes are taken and
                    // the value goes on in the next line.
                    if (i < n && ((e == '\n' && data[i] == '\r') || (e == '\r' && data[i] == '\n')))
                        ++i;
                }
                continue;
            }
            if (c == '"') {
                inQuotes = !inQuotes;
            } else if (c == '=' && !inQuotes && equals < 0) {
                equals = i;
            } else if (c == ';' && !inQuotes) {
                // The content ends before the comment, but `i` runs on to the line end so that the
                // comment stays in `raw`.
                end = i;
                while (i < n && data[i] != '\n' && data[i] != '\r')
                    ++i;
                break;
            }
            ++i;
        }
        i = std::min(i, n);
        if (end < 0)
            end = i;
        // The line end goes with its line.
        if (i < n && data[i] == '\r')
            ++i;
        if (i < n && data[i] == '\n')
            ++i;
        pos = i;
        const QByteArray raw = data.sliced(start, pos - start);
        const QByteArrayView content = QByteArrayView(data).sliced(lineStart, end - lineStart);

        if (!content.isEmpty() && content.front() == '[') {
            const qsizetype close = content.indexOf(']');
            // Without a ']' the rest of the line is the name. What follows a ']' is ignored but
            // kept in the raw header.
            const QByteArrayView name = content.sliced(1, (close < 0 ? content.size() : close) - 1);
            // A repeated name gets a section of its own, so Save keeps the file's layout; m_byName
            // lists the positions of both.
            m_groups.append(Group {GroupName(name), raw, {}, {}});
            m_byName[m_groups.back().name].append(m_groups.size() - 1);
            continue;
        }
        Group &group = m_groups.back();
        qsizetype keyEnd = equals - lineStart;
        if (equals >= 0)
            while (keyEnd > 0 && IsBlank(content[keyEnd - 1]))
                --keyEnd;
        // Comments, blank lines and lines without a key are kept with an empty key, which the
        // indexes pass over.
        if (equals < 0 || keyEnd <= 0) {
            group.lines.append(Line {raw, QString(), QVariant()});
            continue;
        }
        const QString key = DecodeKey(content.first(keyEnd));
        bool refused = false;
        QVariant value = DecodeValue(content.sliced(equals - lineStart + 1), refused);
        if (refused) {
            WarnRefused(path, group.name, key);
            // Stored without a key, the line is invisible to lookups yet written back unchanged.
            // Setting the same key later adds a new line and leaves this one.
            group.lines.append(Line {raw, QString(), QVariant()});
            continue;
        }
        // The size before the append is the new line's position. A repeated key overwrites the
        // earlier entry, which makes the last line win.
        group.keys.insert(key, group.lines.size());
        group.lines.append(Line {raw, key, std::move(value)});
    }
}

bool CIniFile::Save(const QString &path) const
{
    // The groups hold nothing of that file, so writing them would wipe out its contents.
    if (m_leftUnread) {
        qCWarning(lcIniFile, "%s was not read, so it is not written", qPrintable(path));
        return false;
    }
    QByteArray out;
    // The last line of a file may lack its line end; without this the next line would be glued to
    // it.
    const auto endLine = [&out] {
        if (!out.isEmpty() && !out.endsWith('\n') && !out.endsWith('\r'))
            out += '\n';
    };
    for (const Group &group : m_groups) {
        endLine();
        if (!group.header.isEmpty()) {
            out += group.header;
        } else if (!group.name.isEmpty() || &group != &m_groups.front()) {
            if (!out.isEmpty() && !out.endsWith("\n\n") && !out.endsWith("\r\n\r\n"))
                out += '\n';
            // A group called General is written as "%General", since "[General]" would be read
            // back as the unnamed group.
            QByteArray name = EncodeKey(group.name);
            if (name.compare("general", Qt::CaseInsensitive) == 0)
                name = "%General";
            out += '[' + name + "]\n";
        }
        for (const Line &line : group.lines) {
            endLine();
            out += line.raw;
        }
    }
    endLine();
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The writer replaces the file a link points to: a link someone else made is not followed
    // (the user's own, a settings folder kept elsewhere, is).
    struct stat st {};
    // lstat looks at the link itself, where stat would report on the file it points to.
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode) && st.st_uid != ::geteuid()) {
        qCWarning(lcIniFile, "%s is a link of another user; it is not written", qPrintable(path));
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    return file.write(out) == out.size() && file.commit();
}

// Needed whenever lines shift, as the index holds positions. Going upwards lets the last line of a
// repeated key win, as in Parse.
void CIniFile::IndexKeys(Group &group)
{
    group.keys.clear();
    for (qsizetype i = 0; i < group.lines.size(); ++i)
        if (!group.lines[i].key.isEmpty())
            group.keys.insert(group.lines[i].key, i);
}

void CIniFile::IndexGroups()
{
    // Positions are added in rising order: Groups relies on the front being a name's first
    // section, FindLast on the back being its last.
    m_byName.clear();
    for (qsizetype i = 0; i < m_groups.size(); ++i)
        m_byName[m_groups[i].name].append(i);
}

CIniFile::Group *CIniFile::FindLast(const QString &group)
{
    const auto it = m_byName.constFind(group);
    return it == m_byName.constEnd() || it->isEmpty() ? nullptr : &m_groups[it->back()];
}

// The last line of a key wins, as in Qt's reader.
bool CIniFile::FindLineAt(const QString &group, const QString &key, qsizetype &groupAt, qsizetype &lineAt) const
{
    const auto it = m_byName.constFind(group);
    if (it == m_byName.constEnd())
        return false;
    // Sections of the same name are searched from the last to the first: with a key in sections 1
    // and 3, the line in 3 is found. On false the two positions are left as they were.
    for (qsizetype k = it->size() - 1; k >= 0; --k) {
        const Group &g = m_groups.at((*it)[k]);
        const auto line = g.keys.constFind(key);
        if (line != g.keys.constEnd()) {
            groupAt = (*it)[k];
            lineAt = *line;
            return true;
        }
    }
    return false;
}

const CIniFile::Line *CIniFile::FindLine(const QString &group, const QString &key) const
{
    qsizetype g = 0, l = 0;
    return FindLineAt(group, key, g, l) ? &m_groups.at(g).lines.at(l) : nullptr;
}

// The pointer holds only until lines or groups are added or removed.
CIniFile::Line *CIniFile::FindLine(const QString &group, const QString &key)
{
    qsizetype g = 0, l = 0;
    return FindLineAt(group, key, g, l) ? &m_groups[g].lines[l] : nullptr;
}

bool CIniFile::HasGroup(const QString &group) const
{
    // The unnamed group is in the index after a Load but does not count as a group here.
    return !group.isEmpty() && m_byName.contains(group);
}

QStringList CIniFile::Groups() const
{
    // In the order of each name's first group.
    QStringList out;
    for (qsizetype i = 0; i < m_groups.size(); ++i) {
        const QString &name = m_groups[i].name;
        if (!name.isEmpty() && m_byName.value(name).front() == i)
            out << name;
    }
    return out;
}

QStringList CIniFile::Keys(const QString &group) const
{
    QStringList out;
    // Merges the sections of that name. Keys with a '/' are left out, and sorting brings equal
    // keys together so that unique can drop them.
    for (qsizetype at : m_byName.value(group))
        for (auto it = m_groups[at].keys.constBegin(); it != m_groups[at].keys.constEnd(); ++it)
            if (!it.key().contains(u'/'))
                out << it.key();
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

QVariant CIniFile::Variant(const QString &group, const QString &key) const
{
    const Line *line = FindLine(group, key);
    // An invalid result means a missing key or a stored "@Invalid()".
    return line ? line->value : QVariant();
}

QString CIniFile::Value(const QString &group, const QString &key) const
{
    const Line *line = FindLine(group, key);
    if (!line || !line->value.isValid())
        return QString();
    const QString text = line->value.toString();
    // An empty value comes back empty but not null, so that isNull() tells a missing key from a
    // blank one.
    return text.isNull() ? QStringLiteral("") : text;
}

// Returns true only when something changed. The caller passes the value and its encoded text
// together; they must agree, because lookups use the first and Save writes the second.
bool CIniFile::Set(const QString &group, const QString &key, const QVariant &value, const QByteArray &encoded)
{
    // The const search comes first so that an unchanged value does not detach Qt's shared lists.
    if (const Line *line = std::as_const(*this).FindLine(group, key)) {
        // An unchanged value keeps its line as it was written.
        if (line->value.metaType() == value.metaType() && line->value == value)
            return false;
        Line *own = FindLine(group, key);
        // The whole raw line is replaced, so a comment behind the old value goes with it.
        own->raw = EncodeKey(key) + '=' + encoded + '\n';
        own->value = value;
        return true;
    }
    // A new key goes into the last section of its name, the one lookups search first.
    Group *g = FindLast(group);
    if (!g) {
        m_groups.append(Group {group, QByteArray(), {}, {}});
        m_byName[group].append(m_groups.size() - 1);
        g = &m_groups.back();
    }
    // After the group's last value, ahead of any blank lines that end it.
    qsizetype at = g->lines.size();
    while (at > 0 && g->lines[at - 1].key.isEmpty() && g->lines[at - 1].raw.trimmed().isEmpty())
        --at;
    g->lines.insert(at, Line {EncodeKey(key) + '=' + encoded + '\n', key, value});
    // Added at the very end, the line shifts no other, so one index entry is enough; an insertion
    // before blank lines moves them and needs a rebuild.
    if (at == g->lines.size() - 1)
        g->keys.insert(key, at);
    else
        IndexKeys(*g);
    return true;
}

bool CIniFile::SetValue(const QString &group, const QString &key, const QString &value)
{
    return Set(group, key, QVariant(value), EncodeValue(value));
}

bool CIniFile::SetBytes(const QString &group, const QString &key, const QByteArray &value)
{
    return Set(group, key, QVariant(value), EncodeBytes(value));
}

bool CIniFile::RemoveValue(const QString &group, const QString &key)
{
    bool found = false;
    // Every section is cleared of every line with the key; otherwise an earlier duplicate would
    // come to light as the value.
    for (qsizetype at : m_byName.value(group)) {
        Group &g = m_groups[at];
        if (!g.keys.contains(key))
            continue;
        g.lines.removeIf([&key](const Line &line) { return !line.key.isEmpty() && line.key == key; });
        IndexKeys(g);
        found = true;
    }
    return found;
}

// Counts removed lines, not keys: a key that stands twice adds 2. Only sections that lost a line
// are indexed again.
qsizetype CIniFile::RemoveValues(const QString &group, const QSet<QString> &keys)
{
    qsizetype removed = 0;
    for (qsizetype at : m_byName.value(group)) {
        Group &g = m_groups[at];
        const qsizetype n = g.lines.removeIf([&keys](const Line &line) { return !line.key.isEmpty() && keys.contains(line.key); });
        if (n > 0)
            IndexKeys(g);
        removed += n;
    }
    return removed;
}

void CIniFile::RemoveGroup(const QString &group)
{
    // The unnamed group is not removed, since it must stay in front for the keys ahead of the
    // first header.
    if (group.isEmpty() || !m_byName.contains(group))
        return;
    RemoveGroupsIf([&group](const QString &name) { return name == group; });
}
