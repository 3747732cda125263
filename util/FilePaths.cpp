#include "util/FilePaths.h"

#include "util/FileNameBytes.h"

#include "util/MessageBox.h"
#include "util/ResString.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cstdio>
#include <QTemporaryFile>
#include <QUuid>

#include <limits>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr quint32 PlaceValueLimit = 429496729;
constexpr qint64 CopyBlock = 1024;

// The digits at the end of text, read from the units upwards; the reading stops before a
// place value above the limit, so at most nine digits count. Returns how many were read;
// exceeded tells that more digits stand before them.
qsizetype TrailingNumber(const QString &text, quint32 &value, bool *exceeded = nullptr)
{
    const auto isDigit = [](QChar c) { return c >= u'0' && c <= u'9'; };
    value = 0;
    quint32 place = 1;
    qsizetype i = text.size();
    while (i > 0 && isDigit(text[i - 1]) && place <= PlaceValueLimit) {
        value += quint32(text[i - 1].unicode() - '0') * place;
        --i;
        place = place > PlaceValueLimit / 10 ? PlaceValueLimit + 1 : place * 10;
    }
    if (exceeded)
        *exceeded = i > 0 && isDigit(text[i - 1]);
    return text.size() - i;
}

bool Exists(const QString &path) { return QFileInfo::exists(path); }

} // namespace

void StripExtension(QString &path)
{
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot >= 0)
        path.truncate(dot);
}

void StripDirectory(QString &path)
{
    const qsizetype sep = path.lastIndexOf(PathSeparator);
    if (sep >= 0 && sep + 1 < path.size())
        path.remove(0, sep + 1);
}

QString GetFileNameFromPath(const QString &path)
{
    const qsizetype sep = path.lastIndexOf(PathSeparator);
    return sep < 0 ? path : path.mid(sep + 1);
}

QString ExtractFileTitle(const QString &path)
{
    QString title = GetFileNameFromPath(path);
    const qsizetype dot = title.lastIndexOf(u'.');
    if (dot > 0)
        title.truncate(dot);
    return title;
}

void StripFileName(QString &path)
{
    if (path.endsWith(PathSeparator))
        return;
    const qsizetype sep = path.lastIndexOf(PathSeparator);
    if (sep < 0)
        path.clear();
    else
        path.truncate(sep);
}

void RemoveTrailingBackslash(QString &path)
{
    if (path.endsWith(PathSeparator))
        path.chop(1);
}

void AddTrailingBackslash(QString &path)
{
    if (!path.endsWith(PathSeparator))
        path += PathSeparator;
}

void InsertPrefix(QString &text, const QString &prefix) { text.prepend(prefix); }

bool FolderExists(const QString &path)
{
    if (path.isEmpty())
        return false;
    QString p = path;
    // "/" itself stays the root rather than becoming empty.
    if (p.size() > 1)
        RemoveTrailingBackslash(p);
    return QFileInfo(p).isDir();
}

bool CopyFileBlocks(const QString &source, const QString &target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        AppMessageBox(LoadResString(Str::k601_NoPuedeAbrir).replace(QLatin1String("%s"), source), MB_ICONERROR);
        return false;
    }
    // Copying a file onto itself has nothing to do.
    const QFileInfo si(source), ti(target);
    if (ti.exists() && si.canonicalFilePath() == ti.canonicalFilePath())
        return true;

    // The copy goes to a file beside the target that replaces it only once it is whole, so
    // a failed copy leaves the old target as it was.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) {
        AppMessageBox(LoadResString(Str::k602_NoPuedeAbrir).replace(QLatin1String("%s"), target), MB_ICONERROR);
        return false;
    }
    const auto fail = [&out](unsigned id, const QString &path) {
        out.cancelWriting();
        AppMessageBox(LoadResString(id).replace(QLatin1String("%s"), path), MB_ICONERROR);
        return false;
    };
    qint64 left = in.size();
    while (left > 0) {
        const QByteArray block = in.read(qMin(left, CopyBlock));
        if (block.isEmpty())
            return fail(601, source);
        if (out.write(block) != block.size())
            return fail(602, target);
        left -= block.size();
    }
    // The last bytes can fail as they leave the buffer, which commit() alone does not report.
    if (!out.flush() || !out.commit())
        return fail(602, target);
    return true;
}

int ReadTextLine(QIODevice &file, QString &out, int max)
{
    out.clear();
    int stored = 0;
    while (stored < max) {
        char unit[2];
        if (file.read(unit, 2) != 2)
            break;
        const char16_t c = char16_t(quint8(unit[0]) | (quint8(unit[1]) << 8));
        if (c == 0x0D)
            break;
        if (c == 0x0A)
            continue;
        out += QChar(c);
        ++stored;
    }
    return stored;
}

QString NextNumberedFileName(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    QString title = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot + 1) : QString();
    quint32 n = 0;
    title.chop(TrailingNumber(title, n));
    return title + QString::number(quint64(n) + 1) + u'.' + extension;
}

QString MakeUniqueFileName(const QString &path)
{
    const qsizetype dot = path.lastIndexOf(u'.');
    const qsizetype sep = path.lastIndexOf(PathSeparator);
    const bool hasExtension = dot > 0 && dot > sep;
    QString title = hasExtension ? path.left(dot) : path;
    const QString extension = hasExtension ? path.mid(dot + 1) : QString();

    quint32 n = 0;
    bool exceeded = false;
    const qsizetype digits = TrailingNumber(title, n, &exceeded);
    const bool numbered = !exceeded && digits > 0 && title.size() > digits && title[title.size() - digits - 1] == u'_';
    if (numbered)
        title.truncate(title.size() - digits - 1);
    else
        n = 0;

    if (!numbered && !Exists(path))
        return path;

    const auto candidate = [&](quint64 k) {
        QString c = title + u'_' + QString::number(k);
        if (hasExtension)
            c += u'.' + extension;
        return c;
    };
    // The old search stopped at 9999999 and then handed back a name in use; go on instead.
    for (quint64 k = quint64(n) + 1; k <= std::numeric_limits<quint32>::max(); ++k) {
        const QString c = candidate(k);
        if (!Exists(c))
            return c;
    }
    for (;;) {
        QString c = title + u'_' + QUuid::createUuid().toString(QUuid::WithoutBraces);
        if (hasExtension)
            c += u'.' + extension;
        if (!Exists(c))
            return c;
    }
}

void MakeFileNameSafe(QString &text)
{
    text.replace(QLatin1String(": "), QLatin1String(" "));
    for (QChar c : {u':', u'\\', u'?', u'|', u'>', u'<', u'/', u'*', u'"'})
        text.replace(c, u' ');
    const QString missing = LoadResString(Str::k612);
    if (!missing.isEmpty())
        text.replace(missing, QLatin1String("NA"));
    text.replace(u'-', u' ');
}

bool MakeTempFileName(const QString &extension, QString &out)
{
    const QString folder = QDir::tempPath();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return false;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        QString name;
        {
            QTemporaryFile probe(folder + QLatin1String("/XXXXXXXX.tmp"));
            if (!probe.open())
                return false;
            name = probe.fileName();
        } // the probe removes its empty file here
        if (name.endsWith(QLatin1String(".tmp")))
            name.chop(4);
        name += extension;
        if (!Exists(name)) {
            out = name;
            return true;
        }
    }
    return false;
}

namespace {

const QLatin1String kReportGraphPrefix("ReportGraph-");
const QLatin1String kReportGraphSuffix(".bmp");

// The folder when it is there and this user's own: a folder of that name that someone else
// made (or a link in its place) is not used. Its rights are the owner's alone.
bool OwnFolder(const QString &folder)
{
    struct stat st {};
    if (::lstat(FileNameToBytes(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return false;
    if ((st.st_mode & 077) != 0)
        ::chmod(FileNameToBytes(folder).constData(), 0700);
    return true;
}

// The program's own folder in the temporary folder, made when missing (only the owner may
// enter it); false when it cannot be made or someone else's stands at its name.
bool EnsureOwnFolder(const QString &folder)
{
    if (folder.isEmpty())
        return false;
    ::mkdir(FileNameToBytes(folder).constData(), 0700);
    return OwnFolder(folder);
}

} // namespace

QString ReportGraphFolder()
{
    const QString temp = QDir::tempPath();
    if (temp.isEmpty())
        return QString();
    return temp + QStringLiteral("/Tessaro II CP-%1").arg(uint(getuid()));
}

bool MakeReportGraphFile(QString &out)
{
    const QString folder = ReportGraphFolder();
    if (!EnsureOwnFolder(folder))
        return false;
    QTemporaryFile file(folder + u'/' + kReportGraphPrefix + QLatin1String("XXXXXX") + kReportGraphSuffix);
    file.setAutoRemove(false);
    if (!file.open())
        return false;
    out = file.fileName();
    return true;
}

bool IsReportGraphFile(const QString &path)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    return !path.isEmpty() && info.absolutePath() == QFileInfo(ReportGraphFolder()).absoluteFilePath()
        && name.startsWith(kReportGraphPrefix) && name.endsWith(kReportGraphSuffix);
}

int RemoveReportGraphLeftovers()
{
    const QString folder = ReportGraphFolder();
    if (folder.isEmpty() || !OwnFolder(folder))
        return 0;
    int removed = 0;
    const QStringList names = QDir(folder).entryList({kReportGraphPrefix + u'*' + kReportGraphSuffix}, QDir::Files | QDir::Hidden);
    for (const QString &name : names) {
        if (QFile::remove(folder + u'/' + name))
            ++removed;
    }
    return removed;
}

bool CommitSaveFile(QSaveFile &file)
{
    if (!file.flush()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool MakePrivateTempFile(QTemporaryFile &file, const QString &suffix)
{
    const QString folder = ReportGraphFolder();
    if (!EnsureOwnFolder(folder))
        return false;
    file.setFileTemplate(folder + QStringLiteral("/Print-XXXXXX") + suffix);
    file.setAutoRemove(true);
    return file.open();
}

CFileReplacement::CFileReplacement(CFileReplacement &&other) noexcept
    : m_target(std::move(other.m_target)), m_path(std::move(other.m_path)), m_error(std::move(other.m_error)),
      m_fd(other.m_fd), m_file(other.m_file)
{
    other.m_path.clear();
    other.m_fd = -1;
    other.m_file = nullptr;
}

CFileReplacement &CFileReplacement::operator=(CFileReplacement &&other) noexcept
{
    if (this != &other) {
        Drop();
        m_target = std::move(other.m_target);
        m_path = std::move(other.m_path);
        m_error = std::move(other.m_error);
        m_fd = other.m_fd;
        m_file = other.m_file;
        other.m_path.clear();
        other.m_fd = -1;
        other.m_file = nullptr;
    }
    return *this;
}

void CFileReplacement::Reset(const QString &target)
{
    Drop();
    m_target = target;
    m_error.clear();
    // Hidden, and in the target's folder: a rename within one file system replaces at once.
    // Split by its text: the name keeps bytes that are no UTF-8 (see util/FileNameBytes.h).
    const QString full = AbsoluteFileName(target);
    if (full.isEmpty()) {
        m_error = QStringLiteral("no file name");
        return;
    }
    const qsizetype slash = full.lastIndexOf(u'/');
    const QString stem = full.left(slash + 1) + u'.' + full.mid(slash + 1);
    // The rights a file made by the user's programs gets (the umask applies).
    constexpr mode_t kMode = 0666;
    for (quint64 k = 0;; ++k) {
        const QString candidate = k == 0 ? stem + QStringLiteral(".part")
                                  : k <= 1000 ? stem + QStringLiteral("_%1.part").arg(k)
                                              : stem + u'_' + QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".part");
        // O_EXCL makes the file or fails, whatever stands at the name (a link too, even a
        // dangling one); O_NOFOLLOW says so again.
        const int fd = ::open(FileNameToBytes(candidate).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kMode);
        if (fd >= 0) {
            m_fd = fd;
            m_path = candidate;
            return;
        }
        if ((errno != EEXIST && errno != ELOOP) || k > 2000) {
            m_error = QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
    }
}

QIODevice *CFileReplacement::Device()
{
    if (m_fd < 0)
        return nullptr;
    if (!m_file) {
        m_file = new QFile;
        // The object keeps the descriptor; the file knows its name for messages only.
        if (!m_file->open(m_fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle)) {
            delete m_file;
            m_file = nullptr;
            return nullptr;
        }
    }
    return m_file;
}

void CFileReplacement::Close()
{
    if (m_file) {
        m_file->close();
        delete m_file;
        m_file = nullptr;
    }
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool CFileReplacement::Commit()
{
    if (m_path.isEmpty())
        return false;
    bool written = true;
    if (m_file && !m_file->flush())
        written = false;
    struct stat made {};
    const bool haveMade = m_fd >= 0 && ::fstat(m_fd, &made) == 0;
    // The new file keeps the rights the user gave the old one, as a save over it would.
    struct stat old {};
    if (m_fd >= 0 && ::lstat(FileNameToBytes(m_target).constData(), &old) == 0 && S_ISREG(old.st_mode))
        ::fchmod(m_fd, old.st_mode & 0777);
    // Safe on disk before it takes the old file's place.
    if (m_fd >= 0 && ::fsync(m_fd) != 0 && m_file)
        written = false;
    Close();
    const QByteArray part = FileNameToBytes(m_path);
    struct stat st {};
    if (!written || ::lstat(part.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        m_error = written ? QStringLiteral("'%1' is not the file written").arg(m_path) : QStringLiteral("write failed");
        Drop();
        return false;
    }
    // The empty file made at the start, never written: there is nothing to move.
    if (haveMade && st.st_dev == made.st_dev && st.st_ino == made.st_ino && st.st_size == 0) {
        Drop();
        return false;
    }
    // rename(2) takes the target's place in one step (QFile::rename refuses an existing one);
    // a link at the target is replaced, never followed.
    if (std::rename(part.constData(), FileNameToBytes(m_target).constData()) != 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        Drop();
        return false;
    }
    m_path.clear();
    return true;
}

void CFileReplacement::Drop()
{
    Close();
    if (!m_path.isEmpty())
        ::unlink(FileNameToBytes(m_path).constData());
    m_path.clear();
}

bool SplitKeyValueLine(const QString &line, int keyLimit, QString &key, QStringView &value)
{
    int i = 0;
    while (i < line.size() && line[i] == u' ')
        ++i;
    const int eq = int(line.indexOf(u'=', i));
    if (eq < 0)
        return false;
    key = line.mid(i, std::min(eq - i, keyLimit));
    value = QStringView(line).mid(eq + 1);
    return true;
}
