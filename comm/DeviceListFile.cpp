#include "comm/DeviceListFile.h"

#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSaveFile>

Q_LOGGING_CATEGORY(lcDeviceList, "tsr.comm.devicelist", QtWarningMsg)

namespace {

int HexDigit(QChar c)
{
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c.unicode() - u'A' + 10;
    return -1;
}

// "@Type(...)": the form in which a variant decoder would build a value of that type.
bool IsVariantForm(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^@[A-Za-z]+\\("));
    return re.match(text).hasMatch();
}

} // namespace

QString CDeviceListFile::DecodeValue(const QString &raw, bool &refused)
{
    refused = false;
    const QString s = raw.trimmed();
    QString out;
    out.reserve(s.size());
    bool quoted = false;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c == u'"') {
            quoted = !quoted;
            continue;
        }
        if (!quoted && c == u';') {
            while (!out.isEmpty() && out.back().isSpace())
                out.chop(1);
            break; // the rest of the line is a comment
        }
        if (c != u'\\' || i + 1 >= s.size()) {
            out += c;
            continue;
        }
        const QChar e = s[++i];
        switch (e.unicode()) {
        case 'a': out += QChar(7); break;
        case 'b': out += QChar(8); break;
        case 'f': out += QChar(12); break;
        case 'n': out += QChar(10); break;
        case 'r': out += QChar(13); break;
        case 't': out += QChar(9); break;
        case 'v': out += QChar(11); break;
        case 'x': {
            // At most four digits: a long run of them cannot overflow the code unit.
            int value = 0;
            int digits = 0;
            while (digits < 4 && i + 1 < s.size() && HexDigit(s[i + 1]) >= 0) {
                value = value * 16 + HexDigit(s[++i]);
                ++digits;
            }
            out += QChar(char16_t(value));
            break;
        }
        default:
            out += e; // \" \\ \' \? and anything else stand for themselves
            break;
        }
    }
    if (IsVariantForm(out)) {
        refused = true;
        return QString();
    }
    if (out.startsWith(QLatin1String("@@")))
        out.remove(0, 1);
    return out;
}

QString CDeviceListFile::EncodeValue(const QString &value)
{
    QString text;
    text.reserve(value.size() + 2);
    if (value.startsWith(u'@'))
        text += u'@';
    bool quote = value != value.trimmed();
    for (QChar c : value) {
        if (c == u'\\' || c == u'"') {
            text += u'\\';
            text += c;
        } else if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
            text += u' '; // values are single lines
        } else {
            if (c == u';' || c == u',' || c == u'=')
                quote = true;
            text += c;
        }
    }
    return quote ? u'"' + text + u'"' : text;
}

bool CDeviceListFile::Load(const QString &path)
{
    m_Groups.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFileBytes)
        return false;
    const QString text = QString::fromUtf8(file.read(kMaxFileBytes));
    m_Groups.append(Group {});
    const QStringList lines = text.split(u'\n');
    for (qsizetype n = 0; n < lines.size(); ++n) {
        QString line = lines[n];
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (n == lines.size() - 1 && line.isEmpty())
            break; // the end of the last line
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(u'[') && trimmed.endsWith(u']')) {
            m_Groups.append(Group {trimmed.mid(1, trimmed.size() - 2).trimmed(), {}});
            continue;
        }
        Group &group = m_Groups.back();
        const qsizetype eq = line.indexOf(u'=');
        if (eq <= 0 || trimmed.startsWith(u';') || trimmed.startsWith(u'#')) {
            group.entries.append(Entry {QString(), QString(), line});
            continue;
        }
        bool refused = false;
        const QString key = line.left(eq).trimmed();
        const QString value = DecodeValue(line.mid(eq + 1), refused);
        if (refused || key.isEmpty()) {
            qCWarning(lcDeviceList, "%s: [%s] %s: a value in variant form is not read", qPrintable(path),
                      qPrintable(group.name), qPrintable(key.left(64)));
            group.entries.append(Entry {QString(), QString(), line});
            continue;
        }
        group.entries.append(Entry {key, value, line});
    }
    return true;
}

bool CDeviceListFile::Save(const QString &path) const
{
    QString text;
    for (const Group &group : m_Groups) {
        if (!group.name.isEmpty()) {
            if (!text.isEmpty() && !text.endsWith(QLatin1String("\n\n")))
                text += u'\n';
            text += u'[' + group.name + QStringLiteral("]\n");
        }
        for (const Entry &e : group.entries)
            text += (e.key.isEmpty() ? e.raw : e.key + u'=' + EncodeValue(e.value)) + u'\n';
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = text.toUtf8();
    return file.write(bytes) == bytes.size() && file.commit();
}

CDeviceListFile::Group *CDeviceListFile::Find(const QString &group)
{
    for (Group &g : m_Groups)
        if (g.name == group)
            return &g;
    return nullptr;
}

const CDeviceListFile::Group *CDeviceListFile::Find(const QString &group) const
{
    for (const Group &g : m_Groups)
        if (g.name == group)
            return &g;
    return nullptr;
}

bool CDeviceListFile::HasGroup(const QString &group) const { return !group.isEmpty() && Find(group); }

QStringList CDeviceListFile::Groups() const
{
    QStringList out;
    for (const Group &g : m_Groups)
        if (!g.name.isEmpty() && !out.contains(g.name))
            out << g.name;
    return out;
}

QString CDeviceListFile::Value(const QString &group, const QString &key) const
{
    if (const Group *g = Find(group))
        for (const Entry &e : g->entries)
            if (e.key == key)
                return e.value.isNull() ? QStringLiteral("") : e.value;
    return QString();
}

void CDeviceListFile::SetValue(const QString &group, const QString &key, const QString &value)
{
    Group *g = Find(group);
    if (!g) {
        m_Groups.append(Group {group, {}});
        g = &m_Groups.back();
    }
    for (Entry &e : g->entries) {
        if (e.key == key) {
            e.value = value;
            return;
        }
    }
    // After the group's last value, ahead of any blank lines that end it.
    qsizetype at = g->entries.size();
    while (at > 0 && g->entries[at - 1].key.isEmpty() && g->entries[at - 1].raw.trimmed().isEmpty())
        --at;
    g->entries.insert(at, Entry {key, value, QString()});
}

void CDeviceListFile::RemoveGroup(const QString &group)
{
    m_Groups.removeIf([&group](const Group &g) { return !group.isEmpty() && g.name == group; });
}
