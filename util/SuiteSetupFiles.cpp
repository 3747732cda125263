#include "util/SuiteSetupFiles.h"

#include "util/AppProfile.h"
#include "util/FilePaths.h"

#include <QFile>
#include <QStringDecoder>

#include <algorithm>

namespace {

const QString kInstallDir = QStringLiteral("[INSTALLDIR]");

bool IsHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// A quoted text from pos (just after the opening quote) to its closing quote. A backslash
// takes the next backslash or quote literally, so an escaped quote does not end the text;
// any other backslash stays as written. closed tells whether the closing quote was there.
QString ReadQuoted(const QString &line, qsizetype &pos, bool &closed)
{
    QString out;
    closed = false;
    while (pos < line.size()) {
        const QChar c = line[pos];
        if (c == u'"') {
            ++pos;
            closed = true;
            return out;
        }
        if (c == u'\\' && pos + 1 < line.size() && (line[pos + 1] == u'\\' || line[pos + 1] == u'"')) {
            out += line[pos + 1];
            pos += 2;
            continue;
        }
        out += c;
        ++pos;
    }
    return out;
}

// Leading decimal number of the old profile reader: optional sign, then digits; 0 when none.
int LeadingInt(const QString &text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    qint64 value = 0;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
        value = value * 10 + (text[i++].unicode() - u'0');
        if (value > qint64(INT32_MAX) + 1)
            break;
    }
    if (negative)
        value = -value;
    return int(std::clamp<qint64>(value, INT32_MIN, INT32_MAX));
}

} // namespace

RegDataLine ParseRegDataLine(const QString &rawLine, const QString &programFolder)
{
    RegDataLine out;
    QString line = rawLine;
    if (line.startsWith(QChar(0xFEFF)))
        line.remove(0, 1);
    qsizetype pos = 0;
    while (pos < line.size() && line[pos] == u' ')
        ++pos;
    if (pos >= line.size())
        return out;

    if (line[pos] == u'[') {
        const qsizetype close = line.indexOf(u']', pos + 1);
        if (close < 0) {
            out.LineKind = RegDataLine::Kind::Bad;
            out.Problem = QStringLiteral("section name without ']'");
            return out;
        }
        out.LineKind = RegDataLine::Kind::Section;
        out.Section = line.mid(pos + 1, close - pos - 1).left(kRegDataNameLimit);
        return out;
    }
    if (line[pos] != u'"')
        return out;   // the header line, comments and the like

    ++pos;
    bool closed = false;
    out.Name = ReadQuoted(line, pos, closed).left(kRegDataNameLimit);
    if (!closed || out.Name.isEmpty()) {
        out.LineKind = RegDataLine::Kind::Bad;
        out.Problem = closed ? QStringLiteral("empty value name") : QStringLiteral("value name without closing quote");
        return out;
    }
    while (pos < line.size() && line[pos] == u' ')
        ++pos;
    if (pos < line.size() && line[pos] == u'=')
        ++pos;
    while (pos < line.size() && line[pos] == u' ')
        ++pos;

    if (pos < line.size() && line[pos] == u'"') {
        ++pos;
        QString text = ReadQuoted(line, pos, closed).left(kRegDataNameLimit);
        const qsizetype at = text.indexOf(kInstallDir);
        if (at >= 0) {
            QString folder = programFolder;
            AddTrailingBackslash(folder);
            text.replace(at, kInstallDir.size(), folder);
        }
        out.LineKind = RegDataLine::Kind::String;
        out.Text = text;
        return out;
    }

    // A number in the export's form dword:XXXXXXXX: all of its hexadecimal digits count.
    QString number = line.mid(pos);
    const qsizetype quote = number.indexOf(u'"');
    if (quote >= 0)
        number.truncate(quote);
    number = number.trimmed();
    if (number.startsWith(QStringLiteral("dword:"), Qt::CaseInsensitive))
        number = number.mid(6).trimmed();
    const bool allHex = !number.isEmpty() && std::all_of(number.begin(), number.end(), IsHexDigit);
    if (!allHex || number.size() > 8) {
        out.LineKind = RegDataLine::Kind::Bad;
        out.Problem = QStringLiteral("not a dword value: ") + line.mid(pos).trimmed();
        return out;
    }
    out.LineKind = RegDataLine::Kind::Number;
    out.Number = number.toUInt(nullptr, 16);
    return out;
}

RegDataImportResult ImportRegData(QIODevice &file, const QString &programFolder)
{
    RegDataImportResult result;
    SharedProfileScope shared;
    QString section;
    QString line;
    int lineNumber = 0;
    while (!file.atEnd()) {
        ReadTextLine(file, line, kRegDataLineLimit);
        ++lineNumber;
        const RegDataLine parsed = ParseRegDataLine(line, programFolder);
        switch (parsed.LineKind) {
        case RegDataLine::Kind::Ignored: break;
        case RegDataLine::Kind::Section: section = parsed.Section; break;
        case RegDataLine::Kind::String:
            if (TsrProfile().WriteProfileString(section, parsed.Name, parsed.Text))
                ++result.Written;
            break;
        case RegDataLine::Kind::Number:
            // A DWORD's bits as the profile's int, as the registry keeps them.
            if (TsrProfile().WriteProfileInt(section, parsed.Name, int(parsed.Number)))
                ++result.Written;
            break;
        case RegDataLine::Kind::Bad:
            result.Skipped << QStringLiteral("line %1: %2").arg(lineNumber).arg(parsed.Problem);
            break;
        }
    }
    TsrProfile().WriteProfileString(QStringLiteral("Settings"), QStringLiteral("ResetRegistry"), QStringLiteral("No"));
    return result;
}

QString SuiteVersionInfo::VersionText() const
{
    return QStringLiteral("%1.%2.%3")
        .arg(Major)
        .arg(Minor, 2, 10, QChar(u'0'))
        .arg(Build, 4, 10, QChar(u'0'));
}

SuiteVersionInfo ReadQuadrelIni(const QString &path)
{
    SuiteVersionInfo info;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return info;
    const QByteArray bytes = file.readAll();
    info.Found = true;
    // The installer may write it as UTF-16 (with its mark) or as 8-bit text.
    const auto encoding = QStringConverter::encodingForData(bytes);
    QString text;
    if (encoding) {
        QStringDecoder decoder(*encoding);
        text = decoder(bytes);
    } else {
        QStringDecoder utf8(QStringConverter::Utf8);
        text = utf8(bytes);
        if (utf8.hasError())
            text = QString::fromLatin1(bytes);
    }
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);

    bool inSection = false;
    const QStringList lines = text.split(u'\n');
    for (QString l : lines) {
        l = l.trimmed();
        if (l.isEmpty() || l.startsWith(u';'))
            continue;
        if (l.startsWith(u'[')) {
            const qsizetype close = l.indexOf(u']');
            inSection = close > 0 && l.mid(1, close - 1).trimmed().compare(QStringLiteral("Quadrel"), Qt::CaseInsensitive) == 0;
            continue;
        }
        if (!inSection)
            continue;
        const qsizetype eq = l.indexOf(u'=');
        if (eq <= 0)
            continue;
        const QString key = l.left(eq).trimmed();
        QString value = l.mid(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
            value = value.mid(1, value.size() - 2);
        if (key.compare(QStringLiteral("Major"), Qt::CaseInsensitive) == 0)
            info.Major = LeadingInt(value);
        else if (key.compare(QStringLiteral("Minor"), Qt::CaseInsensitive) == 0)
            info.Minor = LeadingInt(value);
        else if (key.compare(QStringLiteral("Build"), Qt::CaseInsensitive) == 0)
            info.Build = LeadingInt(value);
        else if (key.compare(QStringLiteral("InstallDate"), Qt::CaseInsensitive) == 0)
            info.InstallDate = value.left(kInstallDateLimit);
    }
    return info;
}
