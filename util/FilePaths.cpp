#include "util/FilePaths.h"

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
// made (or a link in its place) is not used.
bool OwnFolder(const QString &folder)
{
    const QFileInfo info(folder);
    return info.isDir() && !info.isSymLink() && info.ownerId() == uint(getuid());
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
    if (folder.isEmpty())
        return false;
    if (!QFileInfo::exists(folder) && QDir().mkdir(folder))
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (!OwnFolder(folder))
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

CFileReplacement::CFileReplacement(CFileReplacement &&other) noexcept
    : m_target(std::move(other.m_target)), m_path(std::move(other.m_path))
{
    other.m_path.clear();
}

CFileReplacement &CFileReplacement::operator=(CFileReplacement &&other) noexcept
{
    if (this != &other) {
        Drop();
        m_target = std::move(other.m_target);
        m_path = std::move(other.m_path);
        other.m_path.clear();
    }
    return *this;
}

void CFileReplacement::Reset(const QString &target)
{
    Drop();
    m_target = target;
    const QFileInfo info(target);
    // Hidden, and in the target's folder: a rename within one file system replaces at once.
    m_path = MakeUniqueFileName(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".part"));
}

bool CFileReplacement::Commit()
{
    if (m_path.isEmpty() || !QFileInfo(m_path).isFile())
        return false;
    // rename(2) takes the target's place in one step (QFile::rename refuses an existing one).
    if (std::rename(QFile::encodeName(m_path).constData(), QFile::encodeName(m_target).constData()) != 0) {
        Drop();
        return false;
    }
    m_path.clear();
    return true;
}

void CFileReplacement::Drop()
{
    if (!m_path.isEmpty())
        QFile::remove(m_path);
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
