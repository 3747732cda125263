#include "util/AppProfile.h"

#include "res/StringTable.h"
#include "util/IniFile.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <map>
#include <mutex>

#include <sys/stat.h>

Q_LOGGING_CATEGORY(lcProfile, "tsr.util.profile", QtWarningMsg)

namespace {
// Names of the stored section and entry. Sections are one level: '/' and '\' would make
// groups below them in the file's layout, so they stand as '_'.
QString Flat(QString name)
{
    return name.replace(u'\\', u'_').replace(u'/', u'_');
}

// What tells a changed file from the one read: a replaced file is a new inode.
struct FileStamp
{
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime {};
    timespec ctime {};

    static FileStamp Of(const QString &path)
    {
        FileStamp s;
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0)
            return s;
        s.exists = true;
        s.dev = st.st_dev;
        s.ino = st.st_ino;
        s.size = st.st_size;
        s.mtime = st.st_mtim;
        s.ctime = st.st_ctim;
        return s;
    }
    bool operator==(const FileStamp &o) const
    {
        return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec
               && mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec
               && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};
} // namespace

// The files read, by path: the own and the shared profile are both in use at start-up, and
// switching between them does not read either again.
struct CAppProfile::Cache
{
    struct Entry
    {
        FileStamp stamp;
        std::shared_ptr<const CIniFile> file;
    };
    std::mutex mutex;
    std::map<QString, Entry> files;

    // The file as read when the one on disk is still that one, else null.
    std::shared_ptr<const CIniFile> Current(const QString &path, const FileStamp &stamp)
    {
        const auto it = files.find(path);
        return it != files.end() && it->second.stamp == stamp ? it->second.file : nullptr;
    }
};

CAppProfile::CAppProfile() : m_cache(std::make_unique<Cache>()) {}

CAppProfile::~CAppProfile() = default;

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

std::shared_ptr<const CIniFile> CAppProfile::Read() const
{
    const QString path = FilePath(m_which);
    std::lock_guard lock(m_cache->mutex);
    const FileStamp stamp = FileStamp::Of(path);
    if (auto file = m_cache->Current(path, stamp))
        return file;
    auto file = std::make_shared<CIniFile>();
    file->Load(path, kMaxProfileBytes);
    m_cache->files[path] = {stamp, file};
    return file;
}

bool CAppProfile::Change(const std::function<bool(CIniFile &)> &edit)
{
    const QString path = FilePath(m_which);
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The lock file Qt's own settings writer takes, so the suite's programs and older copies
    // do not write the file at the same moment.
    QLockFile lockFile(path + QStringLiteral(".lock"));
    if (!lockFile.tryLock(2000)) {
        qCWarning(lcProfile, "%s is locked; the setting is not written", qPrintable(path));
        return false;
    }
    // Under the lock the file is read afresh only when it is no longer the one last read or
    // written here; a copy of that one shares its unchanged sections with it.
    std::shared_ptr<CIniFile> file;
    {
        std::lock_guard lock(m_cache->mutex);
        if (auto known = m_cache->Current(path, FileStamp::Of(path)))
            file = std::make_shared<CIniFile>(*known);
    }
    if (!file) {
        file = std::make_shared<CIniFile>();
        file->Load(path, kMaxProfileBytes);
    }
    if (file->IsLeftUnread())
        return false;
    if (!edit(*file))
        return true;
    const bool ok = file->Save(path);
    std::lock_guard lock(m_cache->mutex);
    m_cache->files.erase(path);
    if (ok)
        m_cache->files[path] = {FileStamp::Of(path), std::move(file)};
    return ok;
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
    const QVariant v = Read()->Variant(Flat(section), Flat(entry));
    return v.isValid() ? v.toString() : def;
}

int CAppProfile::GetProfileInt(const QString &section, const QString &entry, int def) const
{
    const QVariant v = Read()->Variant(Flat(section), Flat(entry));
    if (!v.isValid())
        return def;
    bool ok = false;
    const int n = v.toString().trimmed().toInt(&ok, 0);
    return ok ? n : def;
}

QByteArray CAppProfile::GetProfileBinary(const QString &section, const QString &entry) const
{
    return Read()->Variant(Flat(section), Flat(entry)).toByteArray();
}

bool CAppProfile::HasEntry(const QString &section, const QString &entry) const
{
    return Read()->HasValue(Flat(section), Flat(entry));
}

QStringList CAppProfile::GetSectionEntries(const QString &section) const
{
    return Read()->Keys(Flat(section));
}

bool CAppProfile::WriteProfileString(const QString &section, const QString &entry, const QString &value)
{
    // A value the profile holds already is not written again: the file stays as it was.
    return Change([&](CIniFile &file) { return file.SetValue(Flat(section), Flat(entry), value); });
}

bool CAppProfile::WriteProfileInt(const QString &section, const QString &entry, int value)
{
    return WriteProfileString(section, entry, QString::number(value));
}

bool CAppProfile::WriteProfileBinary(const QString &section, const QString &entry, const QByteArray &value)
{
    return Change([&](CIniFile &file) { return file.SetBytes(Flat(section), Flat(entry), value); });
}

bool CAppProfile::DeleteEntry(const QString &section, const QString &entry)
{
    return Change([&](CIniFile &file) { return file.RemoveValue(Flat(section), Flat(entry)); });
}

bool CAppProfile::DeleteSectionTree(const QString &section)
{
    // Sections below another are stored flattened, their separators made '_'.
    const QString top = Flat(section);
    bool found = false;
    const bool ok = Change([&](CIniFile &file) {
        file.RemoveGroupsIf([&](const QString &group) {
            const bool below = group == top || group.startsWith(top + u'_');
            found = found || below;
            return below;
        });
        return found;
    });
    return found && ok;
}

CAppProfile &TsrProfile()
{
    static CAppProfile profile;
    return profile;
}
