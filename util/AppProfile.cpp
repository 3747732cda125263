#include "util/AppProfile.h"

#include "res/StringTable.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

namespace {
QString Key(const QString &section, const QString &entry)
{
    // QSettings treats '/' and '\' as group separators; keep names as they stand otherwise.
    QString s = section;
    QString e = entry;
    s.replace(u'\\', u'_').replace(u'/', u'_');
    e.replace(u'\\', u'_').replace(u'/', u'_');
    return s + u'/' + e;
}
} // namespace

CAppProfile::CAppProfile() = default;

QString CAppProfile::Root() const
{
    if (!m_root.isEmpty())
        return m_root;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

QString CAppProfile::ProfileName(Which which) const
{
    if (which == Which::Shared)
        return StringTable::Text(132);
    return StringTable::Text(m_distType == 2 ? 121 : 120);
}

QString CAppProfile::FilePath(Which which) const
{
    return Root() + u'/' + StringTable::Text(131) + u'/' + ProfileName(which) + QStringLiteral(".ini");
}

std::unique_ptr<QSettings> CAppProfile::Open() const
{
    return std::make_unique<QSettings>(FilePath(m_which), QSettings::IniFormat);
}

int CAppProfile::ReadDistType()
{
    const Which was = m_which;
    m_which = Which::Shared;
    m_distType = GetProfileInt(QStringLiteral("Settings"), QStringLiteral("DistType"), 1);
    m_which = was;
    return m_distType;
}

QString CAppProfile::GetProfileString(const QString &section, const QString &entry, const QString &def) const
{
    const QVariant v = Open()->value(Key(section, entry));
    return v.isValid() ? v.toString() : def;
}

int CAppProfile::GetProfileInt(const QString &section, const QString &entry, int def) const
{
    const QVariant v = Open()->value(Key(section, entry));
    if (!v.isValid())
        return def;
    bool ok = false;
    const int n = v.toString().trimmed().toInt(&ok, 0);
    return ok ? n : def;
}

QByteArray CAppProfile::GetProfileBinary(const QString &section, const QString &entry) const
{
    return Open()->value(Key(section, entry)).toByteArray();
}

bool CAppProfile::HasEntry(const QString &section, const QString &entry) const
{
    return Open()->contains(Key(section, entry));
}

QStringList CAppProfile::GetSectionEntries(const QString &section) const
{
    auto s = Open();
    s->beginGroup(Key(section, {}).chopped(1));
    return s->childKeys();
}

bool CAppProfile::WriteProfileString(const QString &section, const QString &entry, const QString &value)
{
    auto s = Open();
    s->setValue(Key(section, entry), value);
    s->sync();
    return s->status() == QSettings::NoError;
}

bool CAppProfile::WriteProfileInt(const QString &section, const QString &entry, int value)
{
    return WriteProfileString(section, entry, QString::number(value));
}

bool CAppProfile::WriteProfileBinary(const QString &section, const QString &entry, const QByteArray &value)
{
    auto s = Open();
    s->setValue(Key(section, entry), value);
    s->sync();
    return s->status() == QSettings::NoError;
}

bool CAppProfile::DeleteEntry(const QString &section, const QString &entry)
{
    auto s = Open();
    s->remove(Key(section, entry));
    s->sync();
    return s->status() == QSettings::NoError;
}

bool CAppProfile::DeleteSectionTree(const QString &section)
{
    // Sections below another are stored flattened, their separators made '_'.
    const QString top = Key(section, {}).chopped(1);
    auto s = Open();
    bool found = false;
    for (const QString &group : s->childGroups())
        if (group == top || group.startsWith(top + u'_')) {
            s->remove(group);
            found = true;
        }
    s->sync();
    return found && s->status() == QSettings::NoError;
}

CAppProfile &TsrProfile()
{
    static CAppProfile profile;
    return profile;
}
