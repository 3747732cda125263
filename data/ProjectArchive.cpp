/*
 * Writes and reads a text format of [section] lines followed by key=value lines, each written with
 * CR LF at its end. The Write methods format or escape one value and pass it through WriteChars to
 * the device; a failed write only sets m_writeError. For reading, ReadNextSection must be called
 * first: it loads the entries of one section into m_entries, and the Take methods and ReadTime
 * then look up an entry by key and remove it. The header that ends a section is held in m_pending
 * until the next call.
 */
#include "data/ProjectArchive.h"

#include "util/LocalZone.h"
#include "util/ValueCodec.h"

#include <QIODevice>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {
constexpr char16_t kCr = u'\r';
constexpr char16_t kLf = u'\n';

int HexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    return 0;   // other characters are not rejected; they count as 0
}

// "%20.20g" without its leading blanks, always with '.' as the decimal point: the files go
// between installations whose users have different locales.
QByteArray FormatG20(double value)
{
    char text[64];
    // 20 significant digits are more than the 17 that identify a double, enough to recover the
    // exact value; 0.1 gives 0.10000000000000000555.
    std::snprintf(text, sizeof text, "%20.20g", value);
    // snprintf writes the decimal point of the C locale in force, so that is the text to look for:
    // a German 0,5 becomes 0.5.
    const char *point = std::localeconv()->decimal_point;
    QByteArray out(text);
    if (point && point[0] && std::strcmp(point, ".") != 0) {
        const qsizetype at = out.indexOf(point);
        if (at >= 0)
            out.replace(at, qsizetype(std::strlen(point)), ".");
    }
    return out.trimmed();
}
} // namespace

CProjectEntryType::CProjectEntryType() = default;

void CProjectEntryType::AddChar(QChar c)
{
    text.append(c);
    ++charCount;
}

CProjectArchive::CProjectArchive() = default;
CProjectArchive::CProjectArchive(QIODevice *device) : m_device(device) {}
CProjectArchive::~CProjectArchive() = default;

void CProjectArchive::WriteBytes(const QByteArray &bytes)
{
    if (!m_device || bytes.isEmpty())
        return;
    // Also catches the -1 that QIODevice returns on an error. Without a device the bytes are
    // dropped and no error is set.
    if (m_device->write(bytes) != bytes.size())
        m_writeError = true;
}

void CProjectArchive::WriteChars(const QChar *chars, int count)
{
    if (!chars || count <= 0)
        return;
    // Each character goes out as its low byte, in chunks of at most 64 bytes.
    QByteArray chunk;
    for (int i = 0; i < count; ++i) {
        chunk.append(char(chars[i].unicode() & 0xFF));
        if (chunk.size() == 64) {
            WriteBytes(chunk);
            chunk.clear();
        }
    }
    WriteBytes(chunk);
}

void CProjectArchive::WriteNumberLine(const QByteArray &number, const QString &key)
{
    QString line;
    // Only a null key leaves out the equals sign; an empty one still writes it.
    if (!key.isNull())
        line = key + QLatin1Char('=');
    line += QString::fromLatin1(number);
    line += QLatin1String("\r\n");
    WriteChars(line);
}

void CProjectArchive::WriteInt(int value, const QString &key) { WriteNumberLine(QByteArray::number(value), key); }

void CProjectArchive::WriteWord(quint16 value, const QString &key)
{
    WriteNumberLine(QByteArray::number(uint(value)), key);
}

void CProjectArchive::WriteLong(long value, const QString &key)
{
    WriteNumberLine(QByteArray::number(qlonglong(value)), key);
}

void CProjectArchive::WriteString(const QString &value, const QString &key)
{
    QString line;
    if (!key.isNull())
        line = key + QLatin1Char('=');
    // Line ends would split the entry, and the doubled backslash lets TakeEntryText tell an escape
    // from text: a\b goes out as a\\b.
    for (QChar c : value) {
        if (c == QLatin1Char('\r'))
            line += QLatin1String("\\r");
        else if (c == QLatin1Char('\n'))
            line += QLatin1String("\\n");
        else if (c == QLatin1Char('\\'))
            line += QLatin1String("\\\\");
        else
            line += c;
    }
    line += QLatin1String("\r\n");
    WriteChars(line);
}

void CProjectArchive::WriteTime(qint64 time, const QString &key)
{
    // These six values stand for a time without a local form; ReadTime recognises the exact
    // pattern, so change both together.
    int parts[6] = {0, 0, 0, -1, -1, -1};
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm local{};
    if (qint64(t) == time && LocalZone::ToTm(time, local)) {
        parts[0] = local.tm_year + 1900;
        parts[1] = local.tm_mon + 1;
        parts[2] = local.tm_mday;
        parts[3] = local.tm_hour;
        parts[4] = local.tm_min;
        parts[5] = local.tm_sec;
    }
    QString line = QStringLiteral("%1=%2,%3,%4,%5,%6,%7")
                       .arg(key)
                       .arg(parts[0])
                       .arg(parts[1])
                       .arg(parts[2])
                       .arg(parts[3])
                       .arg(parts[4])
                       .arg(parts[5]);
    line += QLatin1String("\r\n");
    WriteChars(line);
}

void CProjectArchive::WriteDouble(double value, const QString &key) { WriteNumberLine(FormatG20(value), key); }

int CProjectArchive::ReadChar(QChar &c)
{
    if (m_bufferPos >= m_bufferCount) {
        m_bufferPos = 0;
        m_bufferCount = 0;
        if (!m_device)
            return 0;
        const qint64 got = m_device->read(m_buffer, sizeof m_buffer);
        if (got <= 0)
            return 0;
        m_bufferCount = int(got);
    }
    // Through unsigned char, so that byte 0xE9 becomes U+00E9 and not a negative value widened to
    // 16 bits.
    c = QChar(char16_t(static_cast<unsigned char>(m_buffer[m_bufferPos++])));
    return 1;
}

// Parses one line into one of three forms: a key alone, key=text, or key==hex. m_atEnd means the
// input ran out before the CR, so the entry may be incomplete.
void CProjectArchive::ReadEntry(CProjectEntryType &entry)
{
    entry.text.clear();
    entry.bytes.clear();
    entry.byteCount = 0;
    entry.charCount = 0;
    entry.key.clear();
    m_atEnd = false;

    QChar c;
    for (;;) {
        if (!ReadChar(c)) {
            m_atEnd = true;
            return;
        }
        // The LF after the previous line's CR is still unread when an entry starts and is skipped
        // here; an LF alone does not end a line.
        if (c == kLf)
            continue;
        if (c == kCr)
            return;   // a line without '=': key only
        if (c == QLatin1Char('='))
            break;
        entry.key.append(c);
    }

    if (!ReadChar(c)) {
        m_atEnd = true;
        return;
    }
    // A second equals sign marks binary data: k==4A6F gives the bytes 4A and 6F.
    if (c == QLatin1Char('=')) {
        // Hex pairs; a lone digit before the line end is dropped.
        int pending = -1;
        for (;;) {
            if (!ReadChar(c)) {
                m_atEnd = true;
                return;
            }
            if (c == kLf)
                continue;
            if (c == kCr)
                return;
            if (pending < 0) {
                pending = HexDigit(c);
            } else {
                entry.bytes.append(char((pending << 4) | HexDigit(c)));
                ++entry.byteCount;
                pending = -1;
            }
        }
    }

    for (;;) {
        // c already holds the first character after the equals sign, so it is handled before the
        // next read; a CR here means an empty text.
        if (c == kCr)
            break;
        if (c != kLf)
            entry.AddChar(c);
        if (!ReadChar(c)) {
            m_atEnd = true;
            break;
        }
    }
    // charCount ends one above the text length, 4 for abc; key-only and hex lines leave it 0.
    ++entry.charCount;   // the terminator of the old buffer
}

bool CProjectArchive::IsSectionHeader(const QString &line)
{
    return line.size() >= 2 && line.front() == QLatin1Char('[') && line.back() == QLatin1Char(']');
}

bool CProjectArchive::ReadLineText(QString &line)
{
    line.clear();
    QChar c;
    for (;;) {
        // At the end of input, line still holds what was read, which ReadNextSection tests for a
        // header before it gives up.
        if (!ReadChar(c))
            return false;
        if (c == kLf)
            continue;
        if (c == kCr)
            return true;
        line.append(c);
    }
}

bool CProjectArchive::ReadNextSection()
{
    bool found = false;
    if (!m_pending.isEmpty()) {
        m_section = m_pending;
        m_pending.clear();
        found = true;
    } else {
        m_section.clear();
        QString line;
        for (;;) {
            const bool complete = ReadLineText(line);
            if (IsSectionHeader(line)) {
                m_section = line;
                found = true;
                break;
            }
            if (!complete)
                break;
        }
    }
    // Entries of the previous section that were not taken are dropped here.
    m_entries.clear();
    if (!found)
        return false;

    for (;;) {
        auto entry = std::make_unique<CProjectEntryType>();
        ReadEntry(*entry);
        if (m_atEnd) {
            // A header on an unfinished last line is kept, so the next call returns it as a
            // section without entries.
            if (IsSectionHeader(entry->key))
                m_pending = entry->key;
            break;   // a line without its line end is not an entry
        }
        if (IsSectionHeader(entry->key)) {
            m_pending = entry->key;
            break;
        }
        if (entry->key.isEmpty())
            continue;
        m_entries.push_back(std::move(entry));
    }
    return true;
}

int CProjectArchive::FindEntry(const QString &key) const
{
    // Case is ignored and the first match wins; as the Take methods remove it, a repeated key
    // yields its entries in file order, one a call.
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i]->key.compare(key, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

int CProjectArchive::TakeEntryText(const QString &key, QString &out, int maxChars)
{
    out.clear();
    const int at = FindEntry(key);
    if (at < 0)
        return 0;
    const QString &text = m_entries[size_t(at)]->text;
    // The limit counts characters after unescaping. Text beyond it is lost, because the whole
    // entry is erased below.
    for (qsizetype i = 0; i < text.size() && out.size() < maxChars; ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\\') && i + 1 < text.size()) {
            const QChar next = text[i + 1];
            if (next == QLatin1Char('r')) {
                out.append(QLatin1Char('\r'));
                ++i;
                continue;
            }
            if (next == QLatin1Char('n')) {
                out.append(QLatin1Char('\n'));
                ++i;
                continue;
            }
            if (next == QLatin1Char('\\')) {
                out.append(QLatin1Char('\\'));
                ++i;
                continue;
            }
            // Any other escape is copied as it stands, backslash and character.
            out.append(c);
            if (out.size() < maxChars)
                out.append(next);
            ++i;
            continue;
        }
        out.append(c);
    }
    m_entries.erase(m_entries.begin() + at);
    return 1;
}

int CProjectArchive::TakeEntryBytes(const QString &key, QByteArray &out)
{
    out.clear();
    const int at = FindEntry(key);
    if (at < 0)
        return 0;
    // An entry that was not in hex form gives empty bytes and still returns 1.
    out = m_entries[size_t(at)]->bytes;
    m_entries.erase(m_entries.begin() + at);
    return 1;
}

bool CProjectArchive::MakeLocalTime(int year, int month, int day, int hour, int minute, int second, qint64 &out)
{
    if (year < 1970 || year > 3000 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23
        || minute < 0 || minute > 59 || second < 0 || second > 59)
        return false;
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // With -1 mktime works out summer time itself. It also carries days the month lacks, so 31
    // April becomes 1 May.
    parts.tm_isdst = -1;
    const std::time_t t = std::mktime(&parts);
    if (t == std::time_t(-1))
        return false;
    out = qint64(t);
    return true;
}

bool CProjectArchive::ReadTime(qint64 &time, const QString &key)
{
    QString text;
    TakeEntryText(key, text, 510);
    // A missing or empty entry is no error: time keeps the value the caller gave it.
    if (text.isEmpty())
        return true;
    int parts[6];
    const int defaults[6] = {1990, 1, 1, 1, 1, 1};
    qsizetype at = 0;
    for (int i = 0; i < 6; ++i)
        at = ParseCommaInt(parts[i], text, at, defaults[i]);
    // What WriteTime leaves for a time without a local form: not set, keep ours.
    if (parts[0] == 0 && parts[1] == 0 && parts[2] == 0 && parts[3] == -1 && parts[4] == -1 && parts[5] == -1)
        return true;
    qint64 value = 0;
    // Only here can the call fail, and time is still unchanged then, though the entry has been
    // taken.
    if (!MakeLocalTime(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], value))
        return false;
    time = value;
    return true;
}
