#include "util/FileNameBytes.h"

#include <QDir>
#include <QStringList>

#include <climits>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char16_t kHeldBase = 0xDC00;

bool IsHeldByte(char16_t c) { return c >= kHeldBase + 0x80 && c <= kHeldBase + 0xFF; }

// The length of the valid UTF-8 sequence at p, 0 when there is none (overlong forms, surrogates
// and values past U+10FFFF are not valid).
int Utf8SequenceAt(const unsigned char *p, qsizetype left, char32_t &out)
{
    const unsigned char b = p[0];
    int n = 0;
    char32_t min = 0;
    if (b < 0x80) {
        out = b;
        return 1;
    }
    if ((b & 0xE0) == 0xC0) {
        n = 2;
        out = b & 0x1F;
        min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3;
        out = b & 0x0F;
        min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4;
        out = b & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (left < n)
        return 0;
    for (int i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        out = (out << 6) | (p[i] & 0x3F);
    }
    if (out < min || out > 0x10FFFF || (out >= 0xD800 && out <= 0xDFFF))
        return 0;
    return n;
}

void AppendUtf8(QByteArray &out, char32_t c)
{
    if (c < 0x80) {
        out.append(char(c));
    } else if (c < 0x800) {
        out.append(char(0xC0 | (c >> 6)));
        out.append(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.append(char(0xE0 | (c >> 12)));
        out.append(char(0x80 | ((c >> 6) & 0x3F)));
        out.append(char(0x80 | (c & 0x3F)));
    } else {
        out.append(char(0xF0 | (c >> 18)));
        out.append(char(0x80 | ((c >> 12) & 0x3F)));
        out.append(char(0x80 | ((c >> 6) & 0x3F)));
        out.append(char(0x80 | (c & 0x3F)));
    }
}

bool Exists(const QByteArray &path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

} // namespace

QString FileNameFromBytes(const QByteArray &bytes)
{
    QString out;
    out.reserve(bytes.size());
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype size = bytes.size();
    for (qsizetype i = 0; i < size;) {
        char32_t c = 0;
        const int n = Utf8SequenceAt(p + i, size - i, c);
        if (n == 0) {
            out.append(QChar(char16_t(kHeldBase + p[i])));
            ++i;
            continue;
        }
        if (c >= 0x10000) {
            out.append(QChar(char16_t(0xD800 + ((c - 0x10000) >> 10))));
            out.append(QChar(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF))));
        } else {
            out.append(QChar(char16_t(c)));
        }
        i += n;
    }
    return out;
}

QByteArray FileNameToBytes(const QString &name)
{
    QByteArray out;
    out.reserve(name.size());
    const qsizetype size = name.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = name[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(name[i + 1].unicode())) {
            AppendUtf8(out, QChar::surrogateToUcs4(c, name[i + 1].unicode()));
            ++i;
        } else if (IsHeldByte(c)) {
            out.append(char(c - kHeldBase));
        } else if (QChar::isSurrogate(c)) {
            // A lone surrogate of any other kind names no file: the replacement character.
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, c);
        }
    }
    return out;
}

QString AbsoluteFileName(const QString &path)
{
    if (path.isEmpty())
        return path;
    if (path.startsWith(u'/'))
        return QDir::cleanPath(path);
    char here[PATH_MAX];
    const QString folder = ::getcwd(here, sizeof here) ? FileNameFromBytes(QByteArray(here)) : QDir::currentPath();
    return QDir::cleanPath(folder + u'/' + path);
}

QString FileNameForDisplay(const QString &name)
{
    QString out;
    out.reserve(name.size());
    const qsizetype size = name.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = name[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(name[i + 1].unicode())) {
            out.append(name[i]);
            out.append(name[++i]);
        } else if (IsHeldByte(c)) {
            out += QStringLiteral("\\x") + QString::number(unsigned(c - kHeldBase), 16).toUpper();
        } else if (QChar::isSurrogate(c)) {
            out.append(QChar(char16_t(0xFFFD)));
        } else {
            out.append(name[i]);
        }
    }
    return out;
}

QString FileNameOnDisk(const QString &path)
{
    if (path.isEmpty() || Exists(FileNameToBytes(path)))
        return path;
    // Folder by folder from the root: a part that does not exist is looked for among the
    // folder's entries by the text a lossy decoding gives them.
    const QStringList parts = path.split(u'/');
    QByteArray found = path.startsWith(u'/') ? QByteArray() : QByteArray(".");
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString &part = parts[i];
        if (i == 0 && part.isEmpty())
            continue;
        const QByteArray wanted = FileNameToBytes(part);
        const QByteArray direct = found + '/' + wanted;
        if (part.isEmpty() || Exists(direct)) {
            found = direct;
            continue;
        }
        DIR *dir = ::opendir(found.isEmpty() ? "/" : found.constData());
        if (!dir)
            return path;
        QByteArray match;
        int matches = 0;
        while (const dirent *entry = ::readdir(dir)) {
            const QByteArray bytes(entry->d_name);
            if (QString::fromUtf8(bytes) == part) {
                match = bytes;
                ++matches;
            }
        }
        ::closedir(dir);
        // A new file's name in a folder found is kept as it stands: a save goes there.
        if (matches == 0 && i + 1 == parts.size()) {
            found = direct;
            continue;
        }
        if (matches != 1)
            return path;
        found += '/' + match;
    }
    if (!path.startsWith(u'/') && found.startsWith("./"))
        found.remove(0, 2);
    return FileNameFromBytes(found);
}
