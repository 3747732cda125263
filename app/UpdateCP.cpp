#include "app/UpdateCP.h"

#include "app/HttpFetch.h"
#include "util/MessageBox.h"
#include "util/Process.h"
#include "util/ResString.h"
#include "util/SuiteSetupFiles.h"
#include "util/WebOpener.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QObject>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcUpdate, "tsr.update", QtWarningMsg)

namespace {

// One part of a version: blanks, then digits up to whatever is not one (as _wtoi reads it),
// as a 64-bit number; none when it carries a sign or does not fit in 64 bits.
std::optional<std::uint64_t> LeadingNumber(QStringView text)
{
    int i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        return std::nullopt;
    std::uint64_t value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        const unsigned digit = text[i].unicode() - u'0';
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

UpdateCP::TrashFunction g_trash;

// Whether path names the open file own: a name in a folder others may write to can come to
// mean another file while the program works with its own.
bool NamesFile(int own, const QString &path)
{
    struct stat file = {};
    struct stat named = {};
    return own >= 0 && ::fstat(own, &file) == 0 && ::lstat(QFile::encodeName(path).constData(), &named) == 0
           && S_ISREG(named.st_mode) && file.st_dev == named.st_dev && file.st_ino == named.st_ino;
}

void RemoveIfNames(int own, const QString &path)
{
    if (NamesFile(own, path))
        QFile::remove(path);
}

// A regular file of this user's, not a link: what a start may clear away as its own leftover.
bool IsOwnRegularFile(const QString &path)
{
    struct stat named = {};
    return ::lstat(QFile::encodeName(path).constData(), &named) == 0 && S_ISREG(named.st_mode)
           && named.st_uid == ::geteuid();
}

// A done that may be called whether or not the caller gave one.
template <class F> F OrNothing(F f) { return f ? std::move(f) : F([](auto) {}); }

} // namespace

void UpdateCP::SetTrashFunction(TrashFunction trash) { g_trash = std::move(trash); }

UpdateCP::UpdateCP()
    : m_productKey(QStringLiteral("Tsr")), m_transfers(std::make_unique<QObject>()), m_timeoutMs(CHttpFetch::kDefaultTimeoutMs)
{
}

UpdateCP::~UpdateCP()
{
    // A download cut off by the program's end is not left where it could pass for a program.
    m_transfers.reset();
    if (m_partialFd >= 0) {
        RemoveIfNames(m_partialFd, m_partialDownload);
        ::close(m_partialFd);
    }
}

QString UpdateCP::PartialDownloadFileName(int n)
{
    return n == 0 ? kPartialDownloadFileName : QStringLiteral("UpdateQD_revised-%1.exe.part").arg(n);
}

QString UpdateCP::InAppFolder(const QString &name) const { return QDir(m_appFolder).filePath(name); }

void UpdateCP::Init(const QString &appFolder, const QString &caption, const QString &downloadFolder)
{
    m_appFolder = appFolder;
    m_caption = caption;
    m_downloadFolder = downloadFolder;
    if (m_downloadFolder.isEmpty())
        return;
    const QDir folder(m_downloadFolder);
    // Half a program is nobody's file: it goes, not to the trash. Only the user's own files go:
    // a link or somebody else's file with such a name is theirs.
    for (const QFileInfo &file : folder.entryInfoList({kPartialDownloadsPattern}, QDir::Files | QDir::Hidden))
        if (IsOwnRegularFile(file.absoluteFilePath()))
            QFile::remove(file.absoluteFilePath());
    const QFileInfoList old = folder.entryInfoList({kOldDownloadsPattern}, QDir::Files | QDir::Hidden);
    for (const QFileInfo &file : old)
        MoveFileToRecycleBin(file.absoluteFilePath());
}

bool UpdateCP::UpdaterExists(QString &path) const
{
    path = InAppFolder(kUpdaterFileName);
    return !m_appFolder.isEmpty() && QFileInfo(path).isFile();
}

bool UpdateCP::SuiteProgramExists() const
{
    return !m_appFolder.isEmpty() && QFileInfo(InAppFolder(kSuiteProgramFileName)).isFile();
}

bool UpdateCP::MoveFileToRecycleBin(const QString &path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return false;
    if (g_trash)
        return g_trash(path);
    // Without a trash of the user's own, Qt 6.4 "trashes" into the current folder: refuse.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty() || !QDir().mkpath(QDir(data).filePath(QStringLiteral("Trash")))) {
        qCWarning(lcUpdate) << "no trash folder; not moved:" << path;
        return false;
    }
    QFile file(path);
    if (!file.moveToTrash()) {
        qCWarning(lcUpdate) << "could not move to the trash:" << path << file.errorString();
        return false;
    }
    return true;
}

QString UpdateCP::GetSecondField(const QString &text)
{
    const int first = text.indexOf(u';');
    if (first < 0)
        return QString();
    const int next = text.indexOf(u';', first + 1);
    const int end = next < 0 ? int(text.size()) : next;
    return text.mid(first + 1, std::min(end - first - 1, kSecondFieldLimit));
}

QString UpdateCP::GetThirdField(const QString &text)
{
    const int first = text.indexOf(u';');
    if (first < 0)
        return QString();
    return GetSecondField(text.mid(first + 1));
}

QByteArray UpdateCP::ParseSha256(const QString &text)
{
    const QString hex = text.trimmed();
    if (hex.size() != 64)
        return QByteArray();
    for (QChar c : hex)
        if (!c.isDigit() && !(c.toLower() >= u'a' && c.toLower() <= u'f'))
            return QByteArray();
    return QByteArray::fromHex(hex.toLatin1());
}

bool UpdateCP::IsUpdateServerAddress(const QString &address) const
{
    const QUrl url = WebPageUrl(address);
    if (!url.isValid() || !m_server.isValid())
        return false;
    const auto https = QLatin1String("https");
    return url.scheme().toLower() == https && m_server.scheme().toLower() == https
           && url.host().compare(m_server.host(), Qt::CaseInsensitive) == 0 && url.port(443) == m_server.port(443)
           && url.userInfo().isEmpty();
}

bool UpdateCP::OpenInShell(const QString &address) { return OpenWebPage(address); }

int UpdateCP::ShowMessage(const QString &text, unsigned type) const { return ShowMessageBox(text, m_caption, type); }

std::uint64_t UpdateCP::PackVersion(unsigned a, unsigned b, unsigned c)
{
    return (std::uint64_t(a) << 32) | (std::uint64_t(std::uint16_t(b)) << 16) | std::uint16_t(c);
}

std::uint64_t UpdateCP::ParseVersion(const QString &text)
{
    // The version ends at the first ";": what follows is an address, whose dots are no parts.
    QStringView rest = QStringView(text);
    const int semicolon = int(rest.indexOf(u';'));
    if (semicolon >= 0)
        rest = rest.left(semicolon);
    // A part that would spill into the next one's bits makes no version at all: wrapped, it
    // could read as newer or older than it is.
    constexpr std::uint64_t kMost[3] = {0xFFFFFFFFu, 0xFFFFu, 0xFFFFu};
    std::uint64_t parts[3] = {0, 0, 0};
    for (int n = 0; n < 3; ++n) {
        const std::optional<std::uint64_t> part = LeadingNumber(rest);
        if (!part || *part > kMost[n])
            return 0;
        parts[n] = *part;
        const int dot = int(rest.indexOf(u'.'));
        if (dot < 0)
            break;
        rest = rest.mid(dot + 1);
    }
    return PackVersion(unsigned(parts[0]), unsigned(parts[1]), unsigned(parts[2]));
}

std::uint64_t UpdateCP::VersionFileOf(const QString &path)
{
    QFile file(path + QStringLiteral(".version"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return ParseVersion(QString::fromLatin1(file.readLine(64)).trimmed());
}

void UpdateCP::DownloadToFile(const QString &url, std::shared_ptr<QFile> file, BoolDone done)
{
    done = OrNothing(std::move(done));
    const QUrl address = WebPageUrl(url);
    if (!file || !address.isValid() || !IsUpdateServerAddress(url)) {
        if (file)
            file->close();
        return done(false);
    }
    HttpFetchLimits limits;
    limits.StallMs = m_timeoutMs;
    limits.DeadlineMs = m_deadlineMs;
    limits.MaxBytes = m_limitBytes;
    CHttpFetch::Get(address, "application/octet-stream", file.get(), limits, m_transfers.get(),
                    [url, file, done = std::move(done)](const HttpFetchResult &got) {
                        const bool flushed = file->flush();
                        file->close();
                        // A program whose length nobody announced cannot be known to be whole.
                        const bool whole = got.Complete && got.Expected > 0 && got.Received == got.Expected && flushed;
                        if (!whole)
                            qCWarning(lcUpdate) << "updater download incomplete:" << url << got.Status << got.Received
                                                << got.Expected << got.Error;
                        done(whole);
                    });
}

QString UpdateCP::RefuseDownload(int own, const QString &path, const QString &text) const
{
    RemoveIfNames(own, path);
    qCWarning(lcUpdate) << "updater refused:" << text.left(300);
    ShowMessage(text, MB_OK | MB_ICONERROR);
    return QString();
}

void UpdateCP::DownloadUpdaterIfNewer(const QString &localPath, std::uint64_t version, PathDone done)
{
    done = OrNothing(std::move(done));
    const std::uint64_t local = m_versionSource ? m_versionSource(localPath) : VersionFileOf(localPath);
    if (local == 0 || local >= version)
        return done(localPath);
    // The address and the checksum are checked before anything is fetched.
    const QString url = GetSecondField(m_updaterValue);
    if (!IsUpdateServerAddress(url))
        return done(RefuseDownload(-1, QString(), FormatResString(Str::k3550_DireccionActualizacionRechazada, {url.left(300)})));
    const QString hashField = GetThirdField(m_updaterValue).trimmed();
    const QByteArray expected = ParseSha256(hashField);
    if (!hashField.isEmpty() && expected.isEmpty())
        return done(RefuseDownload(-1, QString(), FormatResString(Str::k3553_SumaComprobacionRechazada, {hashField.left(100)})));

    const QDir folder(m_downloadFolder);
    const QString target = folder.filePath(kDownloadedUpdaterFileName);
    // A fresh file only its owner can read or write, made here and now (O_EXCL never follows a
    // link): whatever has a name already is left as it is and the next name is tried.
    QString partial;
    int fd = -1;
    int error = ENOENT;
    for (int n = 0; !m_downloadFolder.isEmpty() && fd < 0 && n < kPartialDownloadNames; ++n) {
        partial = folder.filePath(PartialDownloadFileName(n));
        fd = ::open(QFile::encodeName(partial).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        error = fd < 0 ? errno : 0;
        if (fd < 0 && error != EEXIST)
            break;
    }
    // One handle writes (and goes with the transfer), the other stays for the checks.
    const int own = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    auto file = std::make_shared<QFile>();
    if (own < 0 || !file->open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0) {
            if (own < 0)
                error = errno;
            RemoveIfNames(fd, partial);
            if (!file->isOpen())
                ::close(fd);
        }
        if (own >= 0)
            ::close(own);
        qCWarning(lcUpdate) << "no file for the updater download in" << m_downloadFolder << std::strerror(error);
        ShowMessageBox(FormatResString(Str::k602_NoPuedeAbrir, {partial.isEmpty() ? target : partial}), m_caption,
                       MB_ICONERROR);
        return done(localPath);
    }
    m_partialDownload = partial;
    m_partialFd = own;
    DownloadToFile(url, file, [this, partial, target, localPath, expected, done = std::move(done)](bool whole) {
        m_partialDownload.clear();
        const int written = std::exchange(m_partialFd, -1);
        const QString path = CheckDownloadedUpdater(written, partial, target, localPath, expected, whole);
        ::close(written);
        done(path);
    });
}

QString UpdateCP::CheckDownloadedUpdater(int own, const QString &partial, const QString &target, const QString &localPath,
                                         const QByteArray &expected, bool whole) const
{
    if (!whole) {
        // Never left where it could be taken for a whole program; the user learns why the
        // installed updater runs instead.
        RemoveIfNames(own, partial);
        ShowMessage(FormatResString(Str::k3554_ActualizadorNuevoNo,
                                    {QString::number(m_limitBytes / (1024 * 1024)),
                                     QString::number(m_deadlineMs / 60000.0, 'g', 3)}),
                    MB_OK | MB_ICONWARNING);
        return localPath;
    }
    // Checked through the file written, not through its name.
    QFile written;
    QCryptographicHash sha256(QCryptographicHash::Sha256);
    if (!NamesFile(own, partial) || ::lseek(own, 0, SEEK_SET) != 0
        || !written.open(own, QIODevice::ReadOnly, QFileDevice::DontCloseHandle) || !sha256.addData(&written))
        return RefuseDownload(own, partial, FormatResString(Str::k602_NoPuedeAbrir, {partial}));
    written.close();
    if (!expected.isEmpty() && sha256.result() != expected)
        return RefuseDownload(own, partial, LoadResString(Str::k3551_ActualizadorRechazadoArchivo));
    // Asked with No as the default: a stray Enter does not run an unchecked program.
    if (expected.isEmpty()
        && ShowMessage(LoadResString(Str::k3552_ActualizadorSinComprobar), MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2)
               != IDYES) {
        RemoveIfNames(own, partial);
        return QString();
    }
    // Only a checked download carries the updater's name; one rename puts it over an earlier
    // download, which stays as it was if the rename fails. A file put in its place meanwhile is
    // neither renamed nor run.
    if (!NamesFile(own, partial)
        || std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(target).constData()) != 0)
        return RefuseDownload(own, partial, FormatResString(Str::k602_NoPuedeAbrir, {target}));
    if (m_afterRename)
        m_afterRename(target);
    if (!NamesFile(own, target))
        return RefuseDownload(-1, QString(), FormatResString(Str::k602_NoPuedeAbrir, {target}));
    ::fchmod(own, S_IRUSR | S_IWUSR | S_IXUSR);
    return target;
}

void UpdateCP::LaunchUpdater(const QString &updaterPath, std::uint64_t version, BoolDone done)
{
    done = OrNothing(std::move(done));
    // One hand-over at a time: a second would fetch into the file the first is writing.
    if (m_launching)
        return done(false);
    const QString url = GetSecondField(m_installerValue);
    // A page or an installer: the old test of the address's last extension.
    bool page = !QFileInfo(updaterPath).isFile();
    if (!page) {
        const int dot = int(url.lastIndexOf(u'.'));
        if (dot >= 0) {
            const QString extension = url.mid(dot + 1);
            const QString cfm = QStringLiteral("cfm");
            const int n = int(std::min(extension.size(), cfm.size()));
            page = extension.left(n) == cfm.left(n);
        }
    }
    if (page) {
        OpenInShell(url);
        return done(false);
    }
    // The updater fetches and runs the installer: its address is held to the same rules.
    if (!IsUpdateServerAddress(url)) {
        RefuseDownload(-1, QString(), FormatResString(Str::k3550_DireccionActualizacionRechazada, {url.left(300)}));
        return done(false);
    }
    m_launching = true;
    DownloadUpdaterIfNewer(updaterPath, version, [this, url, done = std::move(done)](const QString &exe) {
        m_launching = false;
        done(StartUpdater(exe, url));
    });
}

bool UpdateCP::StartUpdater(const QString &exe, const QString &installerUrl)
{
    if (exe.isEmpty())
        return false;
    const QFileInfo program(exe);
    if (!StartDetachedProgram(program.absoluteFilePath(), {installerUrl, m_caption, m_downloadFolder})) {
        ShowMessage(FormatResString(Str::k600_InicioProcesoHa, {exe}), MB_ICONERROR);
        return false;
    }
    m_launched = true;
    if (m_mainWindow)
        QMetaObject::invokeMethod(m_mainWindow.data(), &QWidget::close, Qt::QueuedConnection);
    return true;
}

void UpdateCP::OfferSoftwareUpdate(const QString &current, const QString &latestProgram, const QString &latestSuite,
                                   BoolDone done)
{
    done = OrNothing(std::move(done));
    const std::uint64_t vCurrent = ParseVersion(current);
    const std::uint64_t vProgram = ParseVersion(latestProgram);
    const std::uint64_t vSuite = ParseVersion(latestSuite);
    const bool suiteHere = SuiteProgramExists();
    const SuiteVersionInfo ini = ReadQuadrelIni(InAppFolder(kQuadrelIniFileName));
    const std::uint64_t vSuiteInstalled =
        PackVersion(std::uint16_t(ini.Major), std::uint16_t(ini.Minor), std::uint16_t(ini.Build));
    const std::uint64_t vSetup = ParseVersion(m_installerValue);

    bool programNewer = vProgram != 0 && vProgram > vCurrent;
    bool suiteNewer = suiteHere && vSuite != 0 && vSuite > vSuiteInstalled;
    bool installer = vSetup != 0 && vSetup > vCurrent;
    if (!programNewer && !suiteNewer && !installer)
        return done(false);
    QString updater;
    if (installer) {
        if (UpdaterExists(updater)) {
            programNewer = false;
        } else {
            installer = false;
            if (!programNewer && !suiteNewer)
                return done(false);
        }
    }

    unsigned question = 0;
    if (programNewer && suiteNewer)
        question = Str::k410_NewerVersionOf;
    else if (programNewer)
        question = Str::k2449_HayNuevaVersion;
    else if (suiteNewer)
        question = Str::k420_NewerVersionOf;
    if (question != 0 && ShowMessage(LoadResString(question), MB_YESNO) != IDYES)
        programNewer = suiteNewer = false;

    const QString programPage = programNewer ? GetSecondField(latestProgram) : QString();
    const QString suitePage = suiteNewer ? GetSecondField(latestSuite) : QString();
    if (programNewer)
        OpenInShell(programPage);
    if (suiteNewer && !(programNewer && suitePage == programPage))
        OpenInShell(suitePage);

    if (installer && ShowMessage(LoadResString(Str::k409_NewerVersionOf), MB_YESNO) == IDYES)
        return LaunchUpdater(updater, ParseVersion(m_updaterValue), [done = std::move(done)](bool) { done(true); });
    done(true);
}

void UpdateCP::CheckQuadrelVersion() const
{
    if (!SuiteProgramExists())
        return;
    const SuiteVersionInfo ini = ReadQuadrelIni(InAppFolder(kQuadrelIniFileName));
    const int major = std::uint16_t(ini.Major);
    const int minor = std::uint16_t(ini.Minor);
    const int build = std::uint16_t(ini.Build);
    const bool old = major < 3 || (major == 3 && minor < 61) || (major == 3 && minor == 61 && build <= 7);
    if (old)
        ShowMessage(LoadResString(Str::k421_TheQuadrelReport), MB_OK);
}
