#pragma once
// The program's update component: where the program, the suite and the downloads live, the
// offer of newer software (download pages, or the installer through the updater), the
// download of a newer updater and the hand-over to it.
//
// What comes from the update server is not trusted: pages open only when they are http(s)
// addresses; the updater and the installer come only over https from the update server's own
// host (the one the versions text was read from); a downloaded updater is used only when it
// arrived whole with status 200 and matches the SHA-256 the versions text gives for it (without
// one the user is asked), and is removed otherwise; the updater gets its arguments one by one,
// and the program closes only once the updater runs.

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <QtGlobal>

#include <cstdint>
#include <functional>
#include <memory>

class QFile;
class QObject;

class UpdateCP
{
public:
    // Where the updater lives and what a download of it is called.
    static inline const QString kUpdaterFileName = QStringLiteral("UpdateQD.exe");
    static inline const QString kDownloadedUpdaterFileName = QStringLiteral("UpdateQD_revised.exe");
    static inline const QString kOldDownloadsPattern = QStringLiteral("UpdateQD*.exe");
    // A download is written under this name and takes the updater's name only once it passed
    // every check; one a killed run left is removed at the next start.
    static inline const QString kPartialDownloadFileName = QStringLiteral("UpdateQD_revised.exe.part");
    static inline const QString kPartialDownloadsPattern = QStringLiteral("UpdateQD*.exe.part");
    // The file is made afresh: a name already taken (a link, a file of anyone's) is left as it
    // is and the next of these names is tried.
    static constexpr int kPartialDownloadNames = 8;
    static QString PartialDownloadFileName(int n);
    // The most a download may be, and the time it may take.
    static constexpr qint64 kDownloadLimit = 256LL * 1024 * 1024;
    static constexpr int kDownloadDeadlineMs = 10 * 60 * 1000;
    static inline const QString kSuiteProgramFileName = QStringLiteral("Quadrel.exe");
    // At most this much of a second ";"-field is kept.
    static constexpr int kSecondFieldLimit = 2000;

    UpdateCP();
    ~UpdateCP();
    UpdateCP(const UpdateCP &) = delete;
    UpdateCP &operator=(const UpdateCP &) = delete;

    // Stores the folders and the caption, recycles the updaters downloaded before and removes
    // the downloads left unfinished.
    void Init(const QString &appFolder, const QString &caption, const QString &downloadFolder);

    bool UpdaterExists(QString &path) const;
    bool SuiteProgramExists() const;

    // The steps below never wait: each done is called once, at once when nothing is fetched,
    // else from the event loop when the transfer ended, and not at all when this component
    // goes first.
    using PathDone = std::function<void(const QString &path)>;
    using BoolDone = std::function<void(bool)>;

    // The updater to run: a newer one downloaded from the updater value's address when the
    // local one is older than version, else the local one (also when the download failed).
    // Empty when the download was refused (a message said why): nothing is to run.
    void DownloadUpdaterIfNewer(const QString &localPath, std::uint64_t version, PathDone done);
    // Downloads url (an address of the update server) into the open file and closes it; true
    // only for a whole download. It stops as soon as it passes its most, the length the server
    // announced or its deadline.
    void DownloadToFile(const QString &url, std::shared_ptr<QFile> file, BoolDone done);
    // The host the versions text was read from: the only one updates are taken from.
    void SetUpdateServer(const QUrl &server) { m_server = server; }
    const QUrl &UpdateServer() const { return m_server; }
    // An https address on the update server's host and port.
    bool IsUpdateServerAddress(const QString &address) const;
    // Opens the installer's page, or hands the installer address to the updater and closes the
    // program. True when the updater was started; false at once while another hand-over runs.
    void LaunchUpdater(const QString &updaterPath, std::uint64_t version, BoolDone done);
    // Moves one file to the desktop's trash; false when it is not there or could not be moved.
    static bool MoveFileToRecycleBin(const QString &path);
    // What moves a file to the trash (tests put in one that refuses); empty = QFile::moveToTrash.
    using TrashFunction = std::function<bool(const QString &path)>;
    static void SetTrashFunction(TrashFunction trash);
    // The text between the first and the second ";" (at most 2000 characters).
    static QString GetSecondField(const QString &text);
    // The text between the second and the third ";": the SHA-256 of the updater, when given.
    static QString GetThirdField(const QString &text);
    // 64 hexadecimal digits as the 32 bytes they spell; empty when they are not that.
    static QByteArray ParseSha256(const QString &text);
    // A web page of the update server (http or https only).
    static bool OpenInShell(const QString &address);
    int ShowMessage(const QString &text, unsigned type) const;

    // Compares the versions and offers what is newer; true when something was offered. done
    // comes once an accepted installer was handed to the updater (or that failed).
    void OfferSoftwareUpdate(const QString &current, const QString &latestProgram, const QString &latestSuite,
                             BoolDone done);
    // Warns when the installed suite is too old for the suite report.
    void CheckQuadrelVersion() const;

    // "a.b.c" packed as a * 2^32 + b * 2^16 + c; 0 = none. Each part is read as a 64-bit
    // number: a sign, or a part too large for its place (a 32 bits, b and c 16), makes none.
    static std::uint64_t ParseVersion(const QString &text);
    static std::uint64_t PackVersion(unsigned a, unsigned b, unsigned c);

    // The updater's own version (major, minor, build packed); 0 when it carries none. Linux
    // programs carry no version resource: by default it is the "a.b.c" text of a file named
    // like the program with ".version" added.
    using VersionSource = std::function<std::uint64_t(const QString &path)>;
    void SetVersionSource(VersionSource source) { m_versionSource = std::move(source); }
    static std::uint64_t VersionFileOf(const QString &path);

    // Called between the rename of a checked download and the check that its new name still
    // holds it: tests put another file there.
    using RenameWatch = std::function<void(const QString &target)>;
    void SetAfterRename(RenameWatch watch) { m_afterRename = std::move(watch); }

    // The window closed once the updater runs.
    void SetMainWindow(QWidget *window) { m_mainWindow = window; }
    // The time a download may stand still.
    void SetTransferTimeout(int ms) { m_timeoutMs = ms; }
    int TransferTimeout() const { return m_timeoutMs; }
    // The whole time a download may take, and the most it may be.
    void SetDownloadDeadline(int ms) { m_deadlineMs = ms; }
    void SetDownloadLimit(qint64 bytes) { m_limitBytes = bytes; }
    // The updater was started in this run: the program is closing.
    bool UpdaterLaunched() const { return m_launched; }

    const QString &AppFolder() const { return m_appFolder; }
    const QString &DownloadFolder() const { return m_downloadFolder; }
    const QString &Caption() const { return m_caption; }

    // Members, in order.
    QString m_updaterValue;     // "[Setup]" UpdateQD: version;updater address;[SHA-256;]
    QString m_downloadFolder;
    QString m_productKey;       // the "[Setup]" key of the program's installer
    QString m_installerValue;   // "[Setup]" product key: version;installer or page address;
    QString m_appFolder;
    QString m_caption;

private:
    QString InAppFolder(const QString &name) const;

    VersionSource m_versionSource;
    RenameWatch m_afterRename;
    // The downloaded updater's checks (whole, its SHA-256 or the user's yes), made on the file
    // written (own, open), after which it is renamed from partial to target: the path to run,
    // the local one when the download failed, empty when it was refused.
    QString CheckDownloadedUpdater(int own, const QString &partial, const QString &target, const QString &localPath,
                                   const QByteArray &expected, bool whole) const;
    // Starts the updater with the installer's address and closes the window; false when it
    // would not start (message 600) or there was none.
    bool StartUpdater(const QString &exe, const QString &installerUrl);
    // Removes a download that was refused (the file own, when path still names it) and says why;
    // always an empty path.
    QString RefuseDownload(int own, const QString &path, const QString &text) const;

    // The transfers' owner: what is under way goes with this component.
    std::unique_ptr<QObject> m_transfers;
    QUrl m_server;
    QPointer<QWidget> m_mainWindow;
    int m_timeoutMs;
    int m_deadlineMs = kDownloadDeadlineMs;
    qint64 m_limitBytes = kDownloadLimit;
    bool m_launched = false;
    bool m_launching = false;   // a hand-over waits for its download
    QString m_partialDownload;  // the updater file being written
    int m_partialFd = -1;       // and that file, open
};
