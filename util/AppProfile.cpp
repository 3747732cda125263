#include "util/AppProfile.h"

#include "res/StringTable.h"
#include "util/IniFile.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QLoggingCategory>
#include <QStandardPaths>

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

struct CAppProfile::Cache
{
    std::mutex mutex;
    QString path;
    FileStamp stamp;
    std::shared_ptr<const CIniFile> file;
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
    if (!m_cache->file || m_cache->path != path || !(m_cache->stamp == stamp)) {
        auto file = std::make_shared<CIniFile>();
        file->Load(path, kMaxProfileBytes);
        m_cache->path = path;
        m_cache->stamp = stamp;
        m_cache->file = std::move(file);
    }
    return m_cache->file;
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
    auto file = std::make_shared<CIniFile>();
    file->Load(path, kMaxProfileBytes);
    if (file->IsLeftUnread())
        return false;
    if (!edit(*file))
        return true;
    const bool ok = file->Save(path);
    std::lock_guard lock(m_cache->mutex);
    m_cache->file.reset();
    if (ok) {
        m_cache->path = path;
        m_cache->stamp = FileStamp::Of(path);
        m_cache->file = std::move(file);
    }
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
    return Change([&](CIniFile &file) {
        file.SetValue(Flat(section), Flat(entry), value);
        return true;
    });
}

bool CAppProfile::WriteProfileInt(const QString &section, const QString &entry, int value)
{
    return WriteProfileString(section, entry, QString::number(value));
}

bool CAppProfile::WriteProfileBinary(const QString &section, const QString &entry, const QByteArray &value)
{
    return Change([&](CIniFile &file) {
        file.SetBytes(Flat(section), Flat(entry), value);
        return true;
    });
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
