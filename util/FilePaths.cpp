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
      m_stem(std::move(other.m_stem)), m_refusal(other.m_refusal), m_fd(other.m_fd), m_unnamed(other.m_unnamed),
      m_dev(other.m_dev), m_ino(other.m_ino), m_file(other.m_file), m_beforeRename(std::move(other.m_beforeRename))
{
    other.m_path.clear();
    other.m_fd = -1;
    other.m_unnamed = false;
    other.m_file = nullptr;
}

CFileReplacement &CFileReplacement::operator=(CFileReplacement &&other) noexcept
{
    if (this != &other) {
        Drop();
        m_target = std::move(other.m_target);
        m_path = std::move(other.m_path);
        m_error = std::move(other.m_error);
        m_stem = std::move(other.m_stem);
        m_refusal = other.m_refusal;
        m_fd = other.m_fd;
        m_unnamed = other.m_unnamed;
        m_dev = other.m_dev;
        m_ino = other.m_ino;
        m_file = other.m_file;
        m_beforeRename = std::move(other.m_beforeRename);
        other.m_path.clear();
        other.m_fd = -1;
        other.m_unnamed = false;
        other.m_file = nullptr;
    }
    return *this;
}

namespace {

// The name of the file to write, split by its text: the name keeps bytes that are no UTF-8
// (see util/FileNameBytes.h). Empty when there is none.
QString HiddenStem(const QString &target)
{
    const QString full = AbsoluteFileName(target);
    if (full.isEmpty())
        return QString();
    const qsizetype slash = full.lastIndexOf(u'/');
    return full.left(slash + 1) + u'.' + full.mid(slash + 1);
}

QString HiddenName(const QString &stem, quint64 k)
{
    return k == 0 ? stem + QStringLiteral(".part")
           : k <= 1000 ? stem + QStringLiteral("_%1.part").arg(k)
                       : stem + u'_' + QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".part");
}

QString SystemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

} // namespace

ReplaceRefusal TargetRefusal(const QString &target)
{
    const QByteArray name = FileNameToBytes(target);
    struct stat st {};
    if (name.isEmpty() || ::lstat(name.constData(), &st) != 0)
        return ReplaceRefusal::None;
    // A rename in a folder anyone may write would take another user's file (or link) away.
    if (st.st_uid != geteuid())
        return ReplaceRefusal::OtherOwner;
    // A link is replaced, never followed: its own rights say nothing.
    if (!S_ISLNK(st.st_mode) && ::faccessat(AT_FDCWD, name.constData(), W_OK, AT_EACCESS) != 0
        && (errno == EACCES || errno == EPERM || errno == EROFS))
        return ReplaceRefusal::ReadOnly;
    return ReplaceRefusal::None;
}

QString ReplaceRefusalText(const QString &target, ReplaceRefusal why)
{
    switch (why) {
    case ReplaceRefusal::None: break;
    case ReplaceRefusal::ReadOnly: return FormatResString(Str::k3460_NoReemplazaArchivo, {QDir::toNativeSeparators(FileNameForDisplay(target)), LoadResString(Str::k3461_SoloLectura)});
    case ReplaceRefusal::OtherOwner: return FormatResString(Str::k3460_NoReemplazaArchivo, {QDir::toNativeSeparators(FileNameForDisplay(target)), LoadResString(Str::k3436_PerteneceOtroUsuario)});
    }
    return QString();
}

bool RefuseReplacement(const QString &target)
{
    const ReplaceRefusal why = TargetRefusal(target);
    if (why == ReplaceRefusal::None)
        return false;
    AppMessageBox(ReplaceRefusalText(target, why), MB_OK | MB_ICONERROR);
    return true;
}

void CFileReplacement::Reset(const QString &target, Naming naming)
{
    Drop();
    m_target = target;
    m_error.clear();
    m_refusal = ReplaceRefusal::None;
    // Hidden, and in the target's folder: a rename within one file system replaces at once.
    m_stem = HiddenStem(target);
    if (m_stem.isEmpty()) {
        m_error = QStringLiteral("no file name");
        return;
    }
    m_refusal = TargetRefusal(target);
    if (m_refusal != ReplaceRefusal::None) {
        m_error = m_refusal == ReplaceRefusal::ReadOnly ? QStringLiteral("'%1' may not be written").arg(target)
                                                        : QStringLiteral("'%1' belongs to another user").arg(target);
        return;
    }
    // What a killed save of this user's left at the first hidden name goes; anything else there
    // (a link, another user's) stands.
    const QByteArray leftover = FileNameToBytes(HiddenName(m_stem, 0));
    struct stat left {};
    if (::lstat(leftover.constData(), &left) == 0 && S_ISREG(left.st_mode) && left.st_uid == geteuid())
        ::unlink(leftover.constData());
    // The rights the old file has (set-id and sticky bits aside), else those a file made by the
    // user's programs gets (the umask applies).
    mode_t mode = 0666;
    struct stat old {};
    const bool keep = ::lstat(FileNameToBytes(target).constData(), &old) == 0 && S_ISREG(old.st_mode);
    if (keep)
        mode = old.st_mode & 0777;
    // Made for the user alone (a new name: as the umask says), and the old file's group and
    // rights given before a byte is written.
    const mode_t first = keep ? mode & 0600 : mode;
    if (naming == Unnamed) {
        const QString folder = m_stem.left(m_stem.lastIndexOf(u'/') + 1);
        const int fd = ::open(FileNameToBytes(folder).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, first);
        if (fd >= 0) {
            m_fd = fd;
            m_unnamed = true;
        }
    }
    // Where the file system makes no file without a name.
    if (m_fd < 0 && !MakeNamed(m_stem, first))
        return;
    if (keep) {
        if (old.st_gid != getegid())
            (void)::fchown(m_fd, uid_t(-1), old.st_gid);
        ::fchmod(m_fd, mode);
    }
    struct stat made {};
    if (::fstat(m_fd, &made) == 0) {
        m_dev = made.st_dev;
        m_ino = made.st_ino;
    }
}

bool CFileReplacement::MakeNamed(const QString &stem, mode_t mode)
{
    for (quint64 k = 0;; ++k) {
        const QString candidate = HiddenName(stem, k);
        // O_EXCL makes the file or fails, whatever stands at the name (a link too, even a
        // dangling one); O_NOFOLLOW says so again.
        const int fd = ::open(FileNameToBytes(candidate).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            m_fd = fd;
            m_path = candidate;
            return true;
        }
        if ((errno != EEXIST && errno != ELOOP) || k > 2000) {
            m_error = SystemError(errno);
            return false;
        }
    }
}

bool CFileReplacement::LinkUnnamed(const QString &stem)
{
    const QByteArray self = QByteArray("/proc/self/fd/") + QByteArray::number(m_fd);
    for (quint64 k = 0;; ++k) {
        const QString candidate = HiddenName(stem, k);
        const QByteArray name = FileNameToBytes(candidate);
        // linkat never follows or replaces what stands at the new name.
        int r = ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW);
        if (r != 0 && errno == ENOENT)
            r = ::linkat(m_fd, "", AT_FDCWD, name.constData(), AT_EMPTY_PATH);
        if (r == 0) {
            m_path = candidate;
            return true;
        }
        if (errno != EEXIST || k > 2000) {
            m_error = SystemError(errno);
            return false;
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
    if (!Pending())
        return false;
    bool written = true;
    if (m_file && !m_file->flush())
        written = false;
    struct stat made {};
    const bool haveMade = m_fd >= 0 && ::fstat(m_fd, &made) == 0;
    // Safe on disk before it takes the old file's place.
    if (m_fd >= 0 && ::fsync(m_fd) != 0 && m_file)
        written = false;
    // The target may have changed hands while the file was written.
    const ReplaceRefusal refusal = TargetRefusal(m_target);
    if (refusal != ReplaceRefusal::None) {
        m_refusal = refusal;
        m_error = QStringLiteral("'%1' may no longer be replaced").arg(m_target);
        Drop();
        return false;
    }
    if (written && m_unnamed) {
        if (haveMade && made.st_size == 0) {
            Drop();
            return false;
        }
        if (!LinkUnnamed(m_stem)) {
            Drop();
            return false;
        }
    }
    // The file stays open until it has been told apart from what may stand at its name: while
    // it is, no other file can be given its number.
    if (m_beforeRename && !m_path.isEmpty())
        m_beforeRename(m_path);
    const QByteArray part = FileNameToBytes(m_path);
    struct stat st {};
    const bool there = ::lstat(part.constData(), &st) == 0;
    const bool mine = there && S_ISREG(st.st_mode) && st.st_uid == geteuid();
    // A streamed file is the very one written; one filled by name may have been renamed onto
    // its name by the archive writer.
    const bool same = there && st.st_dev == m_dev && st.st_ino == m_ino;
    if (!written || !mine || (m_unnamed && !same)) {
        m_error = written ? QStringLiteral("'%1' is not the file written").arg(m_path) : QStringLiteral("write failed");
        // What someone else put there is not ours to remove.
        if (written && !same)
            m_path.clear();
        Drop();
        return false;
    }
    // The empty file made at the start, never written: there is nothing to move.
    if (haveMade && same && st.st_size == 0) {
        Drop();
        return false;
    }
    Close();
    // rename(2) takes the target's place in one step (QFile::rename refuses an existing one);
    // a link at the target is replaced, never followed.
    if (std::rename(part.constData(), FileNameToBytes(m_target).constData()) != 0) {
        m_error = SystemError(errno);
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
    m_unnamed = false;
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
