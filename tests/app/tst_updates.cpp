// The update check against an https server of the test's own on 127.0.0.1 (its certificate the
// only one the client trusts): the versions text, the software, suite and firmware offers, the
// updater download, its checks (https, the server's own host, the SHA-256) and the hand-over to
// the updater, the recycling of old downloads, and the faults a network gives (404, an empty
// body, a stalled reply, a body cut half-way, nobody listening).

#include "TestSupport.h"
#include "TestTlsCertificate.h"
#include "TimerTicks.h"

#include "../comm/PtyLink.h"

#include "app/HttpFetch.h"
#include "app/MainFrame.h"
#include "app/StartUp.h"
#include "app/TsxApp.h"
#include "app/TsxDoc.h"
#include "app/UpdateCP.h"
#include "app/UpdateCheck.h"
#include "comm/InstCommTsr.h"
#include "comm/InstConnected.h"
#include "util/AppProfile.h"
#include "util/Process.h"
#include "util/ResString.h"
#include "util/WebOpener.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kTimeoutMs = 400;
const QString kCaption = QStringLiteral("Tessaro® II Control Panel");

QSslCertificate TestCertificate() { return QSslCertificate(QByteArray(kTestTlsCertificatePem), QSsl::Pem); }

// A small HTTP/1.1 server over TLS (or plain, to show that nothing is asked of it): fixed
// replies per path, every request head kept. A streamed reply is the hostile one: its body
// repeated up to a total, a block at a time, paced by an interval, under whatever length it
// announces (or none), until the total is sent or the client hangs up; then it stops by itself.
class LocalHttpServer : public QObject
{
public:
    enum class Mode { Whole, Stall, CutHalf, NoLength, Stream };
    struct Stream
    {
        qint64 total = 0;      // bytes sent at most
        int block = 64 * 1024;
        int intervalMs = 0;
        qint64 announce = -1;  // Content-Length, -1: none
        bool inHead = false;   // the blocks go where the header lines are: the head never ends
    };
    struct Reply
    {
        int status = 200;
        QByteArray body;
        Mode mode = Mode::Whole;
        Stream stream = {};
        QByteArray extraHead = {};  // more header lines, each ending in CRLF
        // The connection dropped under TLS once sent (no close_notify), as a cut on the way
        // leaves it, instead of closed.
        bool dropped = false;
    };

    explicit LocalHttpServer(bool tls = true) : m_tls(tls)
    {
        if (tls) {
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            config.setLocalCertificate(TestCertificate());
            config.setPrivateKey(QSslKey(QByteArray(kTestTlsKeyPem), QSsl::Rsa, QSsl::Pem));
            config.setPeerVerifyMode(QSslSocket::VerifyNone);
            m_tlsServer.setSslConfiguration(config);
        }
        if (tls)
            connect(&m_tlsServer, &QSslServer::startedEncryptionHandshake, this, [this] { ++handshakes; });
        QTcpServer &server = Server();
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        connect(&server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket *socket = Server().nextPendingConnection()) {
                ++connections;
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { OnRead(socket); });
                if (socket->bytesAvailable() > 0)
                    OnRead(socket);
            }
        });
    }
    void Serve(const QString &path, Reply reply) { m_replies[path] = std::move(reply); }
    quint16 Port() const { return Server().serverPort(); }
    QUrl Base() const
    {
        return QUrl(QStringLiteral("%1://127.0.0.1:%2").arg(m_tls ? "https" : "http").arg(Port()));
    }
    QString Url(const QString &path) const { return Base().toString() + path; }
    QStringList paths;
    QList<QByteArray> heads;
    int connections = 0;
    int handshakes = 0;   // connections taken, whether their TLS handshake ended or not
    // Body bytes the streamed replies handed to their sockets, and how many of them the client
    // hung up on before their total.
    qint64 streamed = 0;
    int streamsCut = 0;
    // Called with each request's path before it is answered.
    std::function<void(const QString &path)> onRequest;

private:
    void OnRead(QTcpSocket *socket)
    {
        QByteArray &buffer = m_pending[socket];
        buffer += socket->readAll();
        const int end = int(buffer.indexOf("\r\n\r\n"));
        if (end < 0)
            return;
        const QByteArray head = buffer.left(end);
        buffer.clear();
        heads << head;
        const QString path = QString::fromLatin1(head.split('\r').value(0).split(' ').value(1));
        paths << path;
        if (onRequest)
            onRequest(path);
        const auto it = m_replies.find(path);
        const Reply reply = it == m_replies.end() ? Reply{404, "no such page"} : it->second;
        if (reply.mode == Mode::Stall)
            return;
        if (reply.mode == Mode::Stream)
            return StartStream(socket, reply);
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + (reply.status == 200 ? " OK" : " Not Found") +
                         "\r\nConnection: close\r\n" + reply.extraHead;
        if (reply.mode != Mode::NoLength)
            out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        out += "\r\n";
        out += reply.mode == Mode::CutHalf ? reply.body.left(reply.body.size() / 2) : reply.body;
        socket->write(out);
        socket->flush();
        if (reply.dropped)
            return DropWhenSent(socket);
        socket->disconnectFromHost();
    }

    // Ends the connection below TLS once everything written has left: the client sees the end
    // of the stream with no close_notify before it.
    void DropWhenSent(QTcpSocket *socket)
    {
        auto *tls = qobject_cast<QSslSocket *>(socket);
        auto drop = [socket, tls] {
            if (socket->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0) > 0)
                return false;
            ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
            return true;
        };
        if (drop())
            return;
        auto *check = new QTimer(socket);
        connect(check, &QTimer::timeout, socket, [check, drop] {
            if (drop())
                check->stop();
        });
        check->start(5);
    }

    void StartStream(QTcpSocket *socket, const Reply &reply)
    {
        const Stream &stream = reply.stream;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " OK\r\nConnection: close\r\n" + reply.extraHead;
        if (stream.announce >= 0)
            head += "Content-Length: " + QByteArray::number(stream.announce) + "\r\n";
        socket->write(stream.inHead ? head : head + "\r\n");
        QByteArray block;
        while (block.size() < stream.block)
            block += reply.body;
        block.truncate(stream.block);
        auto *timer = new QTimer(socket);
        auto sent = std::make_shared<qint64>(0);
        auto pending = [socket] {
            auto *tls = qobject_cast<QSslSocket *>(socket);
            return socket->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0);
        };
        connect(socket, &QTcpSocket::disconnected, timer, [this, timer, sent, total = stream.total] {
            if (timer->isActive() && *sent < total)
                ++streamsCut;
            timer->stop();
        });
        connect(timer, &QTimer::timeout, socket, [this, socket, timer, sent, block, pending, total = stream.total] {
            if (socket->state() != QAbstractSocket::ConnectedState) {
                timer->stop();
                return;
            }
            // Only as fast as the client takes it: what waits in the kernel is what it was sent.
            if (pending() > 2 * block.size())
                return;
            const QByteArray out = block.left(int(std::min<qint64>(block.size(), total - *sent)));
            socket->write(out);
            *sent += out.size();
            streamed += out.size();
            if (*sent >= total) {
                timer->stop();
                socket->flush();
                socket->disconnectFromHost();
            }
        });
        timer->start(stream.intervalMs);
    }

    QTcpServer &Server() { return m_tls ? static_cast<QTcpServer &>(m_tlsServer) : m_plainServer; }
    const QTcpServer &Server() const { return m_tls ? static_cast<const QTcpServer &>(m_tlsServer) : m_plainServer; }

    bool m_tls;
    QSslServer m_tlsServer;
    QTcpServer m_plainServer;
    std::map<QString, Reply> m_replies;
    std::map<QTcpSocket *, QByteArray> m_pending;
};

const QString kVersionsPath = QStringLiteral("/quelt-software/updates/versions.txt");

QByteArray ShellScript(const QByteArray &body) { return "#!/bin/sh\n" + body + "\n"; }

void WriteFile(const QString &path, const QByteArray &bytes, bool executable = false)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    if (executable)
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QString Sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// What a failed updater download says, with the default bounds.
QString DownloadFailedText()
{
    return FormatResString(Str::k3554_ActualizadorNuevoNo, {QString::number(UpdateCP::kDownloadLimit / (1024 * 1024)),
                                                            QString::number(UpdateCP::kDownloadDeadlineMs / 60000.0, 'g', 3)});
}

// This process's resident memory now and at its peak since ResetResidentPeak, in bytes.
qint64 ResidentBytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}
void ResetResidentPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    EXPECT_TRUE(refs.open(QIODevice::WriteOnly) && refs.write("5") == 1);
}

QByteArray ReadFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The checks never wait; a test runs each to its end, the event loop turning meanwhile.
template <class T> T Settled(const std::function<void(std::function<void(T)>)> &start)
{
    std::optional<T> result;
    start([&result](T value) { result = value; });
    EXPECT_TRUE(WaitUntil([&] { return result.has_value(); }, 20000)) << "never settled";
    return result.value_or(T());
}
void Settled(const std::function<void(std::function<void()>)> &start)
{
    bool ended = false;
    start([&ended] { ended = true; });
    EXPECT_TRUE(WaitUntil([&] { return ended; }, 20000)) << "never settled";
}
bool Check(CUpdateCheck &c) { return Settled<bool>([&](auto done) { c.CheckForUpdates(done); }); }
bool SoftwareAtStart(CUpdateCheck &c) { return Settled<bool>([&](auto done) { c.CheckSoftwareAtStart(done); }); }
void Help(CUpdateCheck &c) { Settled([&](auto done) { c.OnHelpCheckUpdates(done); }); }
void FirmwareAtStart(CUpdateCheck &c) { Settled([&](auto done) { c.CheckFirmwareUpdatesAtStart(done); }); }
void Offer(CUpdateCheck &c, CInstConnected *entry) { Settled([&](auto done) { c.OfferFirmwareUpdate(entry, done); }); }
bool SettleLaunch(UpdateCP &cp, const QString &local, std::uint64_t version)
{
    return Settled<bool>([&](auto done) { cp.LaunchUpdater(local, version, done); });
}
bool Download(UpdateCP &cp, const QString &url, const std::shared_ptr<QFile> &file)
{
    return Settled<bool>([&](auto done) { cp.DownloadToFile(url, file, done); });
}

class UpdateTest : public AppTest
{
protected:
    void SetUp() override
    {
        // The trash the old downloads go to is the test's own.
        m_previousData = qgetenv("XDG_DATA_HOME");
        const QString share = QDir(data.path()).filePath(QStringLiteral("share"));
        QDir().mkpath(share);
        qputenv("XDG_DATA_HOME", share.toLocal8Bit());
        ASSERT_TRUE(appDir.isValid() && downloads.isValid());
        // The test server's certificate is the only one trusted.
        CHttpFetch::SetTrustedCertificates({TestCertificate()});
        check.SetServer(http.Base());
        check.SetEdition(1);
        check.SetTransferTimeout(kTimeoutMs);
        check.SetFirmwareDialogRunner([this](const QStringList &names) {
            dialogs << names;
            return dialogAnswer;
        });
        check.Component().Init(appDir.path(), kCaption, downloads.path());
        SetDesktopOpener([this](const QUrl &url) {
            opened << url.toString();
            return true;
        });
    }
    void TearDown() override
    {
        SetDetachedStarter({});
        CHttpFetch::SetTrustedCertificates({});
        SetDesktopOpener({});
        if (m_previousData.isEmpty())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", m_previousData);
    }

    void ServeVersions(const QByteArray &text, LocalHttpServer::Mode mode = LocalHttpServer::Mode::Whole)
    {
        http.Serve(kVersionsPath, {200, text, mode});
    }
    // The suite as installed: its program and "Quadrel.ini" with that version.
    void InstallSuite(int major, int minor, int build)
    {
        WriteFile(QDir(appDir.path()).filePath(QStringLiteral("Quadrel.exe")), "suite");
        WriteFile(QDir(appDir.path()).filePath(QStringLiteral("Quadrel.ini")),
                  QStringLiteral("[Quadrel]\r\nMajor=%1\r\nMinor=%2\r\nBuild=%3\r\n").arg(major).arg(minor).arg(build).toLatin1());
    }
    // A connected logger of that model and firmware record, on a pseudo-terminal of its own.
    CInstConnected *AddLogger(CTsxDoc &doc, int model, const QString &firmware, const QString &name, bool open = true)
    {
        CInstConnected *entry = doc.InsertInstrument(doc.NewInstrumentEntry());
        auto comm = std::make_unique<CInstCommTsr>(doc.Services());
        comm->m_Config.InstrumentModel = std::uint16_t(model);
        comm->m_Connection.Firmware = firmware;
        comm->m_Connection.DevName = name;
        CInstCommTsr *raw = comm.get();
        entry->SetInstComm(std::move(comm));
        if (open) {
            ptys.push_back(std::make_unique<PtyLink>());
            const int com = 30 + int(ptys.size());
            MapComPort(com, ptys.back()->SlavePath());
            EXPECT_GE(raw->OpenPort(com - 1), 0);
        }
        return entry;
    }
    // The updater of the application folder: a script that writes its arguments, one a line.
    QString InstallUpdater(const QString &version, const QString &marker)
    {
        const QString path = QDir(appDir.path()).filePath(UpdateCP::kUpdaterFileName);
        WriteFile(path, ShellScript("for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + marker.toUtf8() + "'"), true);
        if (!version.isEmpty())
            WriteFile(path + QStringLiteral(".version"), version.toLatin1());
        return path;
    }
    static QStringList WaitForLines(const QString &path)
    {
        if (!WaitUntil([&] { return QFile::exists(path) && ReadFile(path).endsWith('\n'); }))
            return {QStringLiteral("<never ran>")};
        return QString::fromUtf8(ReadFile(path)).split(u'\n', Qt::SkipEmptyParts);
    }

    QTemporaryDir data;
    QByteArray m_previousData;
    QTemporaryDir appDir;
    QTemporaryDir downloads;
    LocalHttpServer http;
    CUpdateCheck check;
    QStringList opened;
    QList<QStringList> dialogs;
    int dialogAnswer = IDOK;
    std::vector<std::unique_ptr<PtyLink>> ptys;
};

// ---------------------------------------------------------------------------------------------
// The versions text and the version numbers.

TEST(VersionsText, SectionsKeysAndLimits)
{
    const QByteArray text = "[Software]\r\nTsr=1.06.0001;http://h/tsr;\r\nQuadrel=3.62.0;http://h/q;\n"
                            "no equals sign\n[software]\nTsr=9.9.9;wrong-case;\n"
                            "[Firmware]\nQZ742=1.3.0.0;http://h/qz;\nTs2=1.2.0.4;http://h/ts2;\nTs2=9.9.9.9;second;\n"
                            "[Setup]\ntsr=1.07.0;http://h/setup.exe;\nUPDATEQD=2.1.0;http://h/u.exe;\n"
                            "[Other]\nTsr=0.0.1;\n[Software]\n" +
                            QByteArray(70, 'K') + "=" + QByteArray(700, 'v') + "\n";
    const VersionsTextData data = ParseVersionsText(text, QStringLiteral("Tsr"));
    EXPECT_EQ(data.LatestProgram, QStringLiteral("1.06.0001;http://h/tsr;"));
    EXPECT_EQ(data.LatestSuite, QStringLiteral("3.62.0;http://h/q;"));
    EXPECT_EQ(data.Installer, QStringLiteral("1.07.0;http://h/setup.exe;"));
    EXPECT_EQ(data.Updater, QStringLiteral("2.1.0;http://h/u.exe;"));
    ASSERT_EQ(data.Firmware.size(), 3u);
    EXPECT_EQ(data.Firmware[0].first, QStringLiteral("QZ742"));
    EXPECT_EQ(data.Firmware[1].second, QStringLiteral("1.2.0.4;http://h/ts2;"));
    EXPECT_EQ(data.Firmware[2].second, QStringLiteral("9.9.9.9;second;"));

    // Keys keep 62 characters and values 638 (a key of that length names nothing known).
    const VersionsTextData cut = ParseVersionsText("[Firmware]\n" + QByteArray(70, 'K') + "=" + QByteArray(700, 'v'),
                                                   QStringLiteral("Tsr"));
    ASSERT_EQ(cut.Firmware.size(), 1u);
    EXPECT_EQ(cut.Firmware[0].first.size(), 62);
    EXPECT_EQ(cut.Firmware[0].second.size(), 638);
    EXPECT_EQ(VersionsTextPath(2), QStringLiteral("/quelt-software/updates/versionsmv.txt"));
    EXPECT_EQ(VersionsTextPath(7), QStringLiteral("/quelt-software/updates/version.txt"));
}

TEST(VersionsText, VersionsAndFields)
{
    struct Row { const char *text; std::uint64_t packed; };
    const Row versions[] = {
        {"1.06.0001;page;", UpdateCP::PackVersion(1, 6, 1)},
        {"1.05.0009", UpdateCP::PackVersion(1, 5, 9)},
        {"", 0},
        {"2", UpdateCP::PackVersion(2, 0, 0)},
        {"1.2;x.7", UpdateCP::PackVersion(1, 2, 0)},
        {"70000.1.1", UpdateCP::PackVersion(70000, 1, 1)},
        {"garbage", 0},
        // A sign, or a part too large for its place, makes no version: wrapped, it would compare wrong.
        {"-1", 0},
        {"+1.0.0", 0},
        {"1.-2.3", 0},
        {"1.2. +3", 0},
        {"9999999999999999999999", 0},
        {"18446744073709551615", 0},
        {"4294967296.0.0", 0},
        {"4294967295.65535.65535", 0xFFFFFFFFFFFFFFFFull},
        {"1.65536.0", 0},
        {"1.0.65536", 0},
        {"1.0.99999999999999999999;page;", 0},
    };
    for (const Row &r : versions)
        EXPECT_EQ(UpdateCP::ParseVersion(QString::fromLatin1(r.text)), r.packed) << r.text;
    EXPECT_GT(UpdateCP::ParseVersion(QStringLiteral("1.06.0001")), UpdateCP::ParseVersion(QStringLiteral("1.05.0009")));
    EXPECT_GT(UpdateCP::ParseVersion(QStringLiteral("65537.0.0")), UpdateCP::ParseVersion(QStringLiteral("1.0.0")));
    EXPECT_GT(UpdateCP::ParseVersion(QStringLiteral("1.65535.0")), UpdateCP::ParseVersion(QStringLiteral("1.0.65535")));

    struct Field { QString text; QString second; };
    const Field fields[] = {
        {QStringLiteral("a;b;"), QStringLiteral("b")}, {QStringLiteral("a;;"), QString()},
        {QStringLiteral("a"), QString()},               {QStringLiteral("a;b"), QStringLiteral("b")},
        {QStringLiteral(";b;"), QStringLiteral("b")},  {QStringLiteral("v;") + QString(2500, u'x'), QString(2000, u'x')},
    };
    for (const Field &f : fields)
        EXPECT_EQ(UpdateCP::GetSecondField(f.text), f.second) << f.text.left(20).toStdString();

    // A firmware part fills one byte: a sign or a part past 255 makes the line name no version.
    struct Firmware { const char *text; int main; int second; };
    const Firmware firmware[] = {
        {"1.2.0.4;page;", 258, 4},         {"255.255.255.255;page;", 65535, 65535},
        {"1.2;page;", 258, 0},             {" 1 . 2 . 0 . 4;page;", 258, 4},
        {"256.0.0.0;page;", 0, 0},         {"1.2.0.256;page;", 0, 0},
        {"-1.2.0.4;page;", 0, 0},          {"1.2.+3.4;page;", 0, 0},
        {"1.99999999999.0.0;page;", 0, 0},
    };
    for (const Firmware &f : firmware) {
        std::uint16_t main = 1, second = 1;
        ParseServerFirmware(QString::fromLatin1(f.text), main, second);
        EXPECT_EQ(main, f.main) << f.text;
        EXPECT_EQ(second, f.second) << f.text;
    }
}

// ---------------------------------------------------------------------------------------------
// The request and reading once per run.

TEST_F(UpdateTest, RequestPathHeadersAndReadOnceWithFirmware)
{
    const QByteArray withoutFirmware = "[Software]\nTsr=1.05.0009;http://h/p;\n";
    ServeVersions(withoutFirmware);
    EXPECT_TRUE(Check(check));
    EXPECT_TRUE(Check(check));
    EXPECT_EQ(http.paths, QStringList({kVersionsPath, kVersionsPath})) << "no firmware lines: read again";
    ASSERT_FALSE(http.heads.isEmpty());
    EXPECT_TRUE(http.heads[0].contains("User-Agent: GetWebFile/1.0")) << http.heads[0].toStdString();
    EXPECT_TRUE(http.heads[0].contains("Accept: text/plain, text/html")) << http.heads[0].toStdString();

    ServeVersions("[Firmware]\nTs2=1.2.0.4;http://h/fw;\n");
    EXPECT_TRUE(Check(check));
    EXPECT_TRUE(Check(check));
    EXPECT_EQ(http.paths.size(), 3) << "firmware lines read: no more requests";
    EXPECT_EQ(messages.Count(), 0);

    check.SetEdition(2);
    CUpdateCheck transfer;
    transfer.SetServer(http.Base());
    transfer.SetEdition(2);
    transfer.SetTransferTimeout(kTimeoutMs);
    Check(transfer);
    EXPECT_EQ(http.paths.last(), QStringLiteral("/quelt-software/updates/versionsmv.txt"));
}

TEST_F(UpdateTest, FailedReadsShowOneMessageAndKeepNothing)
{
    struct Row { const char *name; int status; QByteArray body; LocalHttpServer::Mode mode; };
    const QByteArray text = "[Software]\nTsr=1.06.0001;http://h/p;\n[Firmware]\nTs2=1.2.0.4;http://h/fw;\n";
    const Row rows[] = {
        {"404", 404, "missing", LocalHttpServer::Mode::Whole},
        {"stalled", 200, text, LocalHttpServer::Mode::Stall},
        {"cut half-way", 200, text, LocalHttpServer::Mode::CutHalf},
    };
    for (const Row &r : rows) {
        messages.Clear();
        http.Serve(kVersionsPath, {r.status, r.body, r.mode});
        CUpdateCheck fresh;
        fresh.SetServer(http.Base());
        fresh.SetEdition(1);
        fresh.SetTransferTimeout(kTimeoutMs);
        EXPECT_FALSE(Check(fresh)) << r.name;
        EXPECT_EQ(messages.Texts(), QStringList{LoadResString(Str::k2456_NoPuedeLeer)}) << r.name;
        EXPECT_TRUE(fresh.FirmwareVersions().empty()) << r.name;
        EXPECT_TRUE(fresh.LatestProgramVersion().isEmpty()) << r.name;
    }

    // Nobody listening.
    messages.Clear();
    CUpdateCheck refused;
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    refused.SetServer(QUrl(QStringLiteral("https://127.0.0.1:%1").arg(port)));
    refused.SetTransferTimeout(kTimeoutMs);
    EXPECT_FALSE(Check(refused));
    EXPECT_EQ(messages.Count(), 1);

    // An empty text is read: nothing in it, no message.
    messages.Clear();
    ServeVersions(QByteArray());
    EXPECT_TRUE(Check(check));
    EXPECT_FALSE(SoftwareAtStart(check));
    EXPECT_EQ(messages.Count(), 0);
}

// A text sent without a length ends where the server ends it: read when TLS closed it cleanly,
// not read when the connection was only dropped, wherever the drop falls (in an address, after
// the version line, after the last line). A stated length or the last chunk ends it too.
// Nothing is offered or opened from a text not read.
TEST_F(UpdateTest, AVersionsTextWithoutLengthIsReadOnlyToACleanEnd)
{
    using Mode = LocalHttpServer::Mode;
    const QByteArray page = "https://h/descargas/tsr-9.9.9-completo.html";
    const QByteArray text = "[Software]\nTsr=9.9.9;" + page + ";\n[Firmware]\nTs2=1.2.0.4;http://h/fw;\n";
    const QByteArray chunks = QByteArray::number(text.size(), 16) + "\r\n" + text + "\r\n";
    const QByteArray chunked = "Transfer-Encoding: chunked\r\n";
    struct Row { const char *name; QByteArray body; Mode mode; QByteArray head; bool dropped; bool read; };
    const Row rows[] = {
        {"whole, closed cleanly", text, Mode::NoLength, {}, false, true},
        {"cut in the address", text.left(text.indexOf("tsr-9") + 5), Mode::NoLength, {}, true, false},
        {"cut after the version line", text.left(text.indexOf("[Firmware]")), Mode::NoLength, {}, true, false},
        {"whole, dropped", text, Mode::NoLength, {}, true, false},
        {"whole with its length, dropped", text, Mode::Whole, {}, true, true},
        {"chunked to its last chunk, dropped", chunks + "0\r\n\r\n", Mode::NoLength, chunked, true, true},
        {"chunked without its last chunk, dropped", chunks, Mode::NoLength, chunked, true, false},
    };
    for (const Row &r : rows) {
        http.Serve(kVersionsPath, {200, r.body, r.mode, {}, r.head, r.dropped});
        messages.Clear();
        opened.clear();
        messages.SetDefaultAnswer(IDYES);
        CUpdateCheck fresh;
        fresh.SetServer(http.Base());
        fresh.SetEdition(1);
        fresh.SetTransferTimeout(kTimeoutMs);
        fresh.Component().Init(appDir.path(), kCaption, downloads.path());
        EXPECT_EQ(SoftwareAtStart(fresh), r.read) << r.name;
        EXPECT_EQ(opened.join(u'|'), r.read ? QString::fromLatin1(page) : QString()) << r.name;
        EXPECT_EQ(messages.Texts().join(u'|'), LoadResString(r.read ? Str::k2449_HayNuevaVersion : Str::k2456_NoPuedeLeer))
            << r.name;
        EXPECT_EQ(fresh.LatestProgramVersion().isEmpty(), !r.read) << r.name;
        EXPECT_EQ(fresh.FirmwareVersions().empty(), !r.read) << r.name;
    }
}

// The server decides neither how much of the versions text is read nor for how long: an endless
// body, a text over the limit (announced or not) and a server that drips inside the stall
// time-out all end soon with the check's message, nothing kept, the connection dropped.
TEST_F(UpdateTest, VersionsTextIsBoundInSizeAndTime)
{
    using Mode = LocalHttpServer::Mode;
    constexpr qint64 kLimit = CUpdateCheck::kVersionsTextLimit;
    const QByteArray firmware = "[Firmware]\nTs2=1.2.0.4;http://h/fw;\n";
    const QByteArray last = "[Software]\nTsr=1.06.0001;http://h/p;";
    // Exactly the limit, the line read last naming the program.
    const QByteArray atLimit = firmware + QByteArray(kLimit - firmware.size() - last.size() - 1, 'x') + '\n' + last;
    ASSERT_EQ(atLimit.size(), kLimit);
    struct Row
    {
        const char *name;
        LocalHttpServer::Reply reply;
        int stallMs;
        int deadlineMs;
        bool read;
        bool cut;   // the client hangs up before the server's total
    };
    const Row rows[] = {
        {"exactly the limit", {200, atLimit, Mode::NoLength}, kTimeoutMs, CUpdateCheck::kCheckDeadlineMs, true, false},
        {"endless body", {200, firmware, Mode::Stream, {32 << 20}}, kTimeoutMs, CUpdateCheck::kCheckDeadlineMs, false, true},
        {"2 MiB text", {200, QByteArray(2 << 20, 'a'), Mode::Whole}, kTimeoutMs, CUpdateCheck::kCheckDeadlineMs, false, false},
        {"one byte past the limit, no length", {200, atLimit + '\n', Mode::NoLength}, kTimeoutMs,
         CUpdateCheck::kCheckDeadlineMs, false, false},
        {"a byte every 2.5 s", {200, "x", Mode::Stream, {12, 1, 2500}}, 3000, 2000, false, true},
    };
    for (const Row &r : rows) {
        messages.Clear();
        http.streamsCut = 0;
        http.Serve(kVersionsPath, r.reply);
        CUpdateCheck fresh;
        fresh.SetServer(http.Base());
        fresh.SetEdition(1);
        fresh.SetTransferTimeout(r.stallMs);
        fresh.SetCheckDeadline(r.deadlineMs);
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(Check(fresh), r.read) << r.name;
        const qint64 took = clock.elapsed();
        if (r.read) {
            EXPECT_EQ(fresh.LatestProgramVersion(), QStringLiteral("1.06.0001;http://h/p;")) << r.name;
            EXPECT_EQ(fresh.FirmwareVersions().size(), 1u) << r.name;
            EXPECT_EQ(messages.Count(), 0) << r.name;
            continue;
        }
        EXPECT_EQ(messages.Texts(), QStringList{LoadResString(Str::k2456_NoPuedeLeer)}) << r.name;
        EXPECT_TRUE(fresh.FirmwareVersions().empty()) << r.name;
        EXPECT_TRUE(fresh.LatestProgramVersion().isEmpty()) << r.name;
        if (r.cut) {
            EXPECT_TRUE(WaitUntil([&] { return http.streamsCut == 1; })) << r.name << ": the server was not cut off";
        }
        EXPECT_LT(took, qint64(r.deadlineMs < 10000 ? r.deadlineMs + 1500 : 10000)) << r.name;
    }
}

TEST_F(UpdateTest, OfflineStartTriesOnceAndShowsOneMessage)
{
    http.Serve(kVersionsPath, {404, "down"});
    CTsxDoc doc;
    AddLogger(doc, 5208, QStringLiteral("1.2;0.3"), QStringLiteral("Q208"));
    check.SetDocument(&doc);
    SoftwareAtStart(check);
    FirmwareAtStart(check);
    EXPECT_EQ(http.paths.size(), 1);
    EXPECT_EQ(messages.Texts(), QStringList{LoadResString(Str::k2456_NoPuedeLeer)});
    // A notice: the window is not held up by it.
    ASSERT_EQ(messages.Count(), 1);
    EXPECT_TRUE(messages.Shown()[0].modeless);
    EXPECT_TRUE(dialogs.isEmpty());
    // A logger added later asks the server again but does not repeat the notice.
    Offer(check, AddLogger(doc, 5208, QStringLiteral("1.0;0.0"), QStringLiteral("nuevo")));
    EXPECT_EQ(http.paths.size(), 2);
    EXPECT_EQ(messages.Count(), 1);

    // The manual check later asks again, and with loggers known says the server gave nothing.
    messages.Clear();
    Help(check);
    EXPECT_EQ(http.paths.size(), 3);
    EXPECT_EQ(messages.Texts(), QStringList({LoadResString(Str::k2456_NoPuedeLeer), LoadResString(Str::k401_NoPuedenLeer)}));
    EXPECT_FALSE(messages.Shown()[0].modeless); // asked for: the user reads the answer first
}

// ---------------------------------------------------------------------------------------------
// Software and suite offers.

TEST_F(UpdateTest, SoftwareAndSuiteOffers)
{
    struct Row
    {
        const char *name;
        QByteArray text;
        bool suite;
        int answer;
        unsigned question;   // 0: none asked
        QStringList pages;
        bool offered;
    };
    const QString p = QStringLiteral("http://h/p");
    const QString q = QStringLiteral("http://h/q");
    const Row rows[] = {
        {"newer program", "[Software]\nTsr=1.06.0001;http://h/p;\n", false, IDYES, Str::k2449_HayNuevaVersion, {p}, true},
        {"newer program, no", "[Software]\nTsr=1.06.0001;http://h/p;\n", false, IDNO, Str::k2449_HayNuevaVersion, {}, true},
        {"equal program", "[Software]\nTsr=1.05.0009;http://h/p;\n", false, IDYES, 0, {}, false},
        {"older program", "[Software]\nTsr=1.04.0020;http://h/p;\n", false, IDYES, 0, {}, false},
        {"newer suite", "[Software]\nQuadrel=3.62.0;http://h/q;\n", true, IDYES, Str::k420_NewerVersionOf, {q}, true},
        {"newer suite, not installed", "[Software]\nQuadrel=3.62.0;http://h/q;\n", false, IDYES, 0, {}, false},
        {"equal suite", "[Software]\nQuadrel=3.61.7;http://h/q;\n", true, IDYES, 0, {}, false},
        {"older suite", "[Software]\nQuadrel=3.50.0;http://h/q;\n", true, IDYES, 0, {}, false},
        {"both, one page", "[Software]\nTsr=1.06.0001;http://h/p;\nQuadrel=3.62.0;http://h/p;\n", true, IDYES,
         Str::k410_NewerVersionOf, {p}, true},
        {"both, two pages", "[Software]\nTsr=1.06.0001;http://h/p;\nQuadrel=3.62.0;http://h/q;\n", true, IDYES,
         Str::k410_NewerVersionOf, {p, q}, true},
        {"page not a web page", "[Software]\nTsr=1.06.0001;file:///usr/bin/xterm;\n", false, IDYES,
         Str::k2449_HayNuevaVersion, {}, true},
        {"page a local program", "[Software]\nTsr=1.06.0001;/usr/bin/xterm;\n", false, IDYES, Str::k2449_HayNuevaVersion,
         {}, true},
        {"signed program version", "[Software]\nTsr=-1;http://h/p;\n", false, IDYES, 0, {}, false},
        {"program version past 64 bits", "[Software]\nTsr=9999999999999999999999;http://h/p;\n", false, IDYES, 0, {}, false},
        {"program major past 16 bits", "[Software]\nTsr=65537.0.0;http://h/p;\n", false, IDYES, Str::k2449_HayNuevaVersion,
         {p}, true},
    };
    for (const Row &r : rows) {
        QDir(appDir.path()).removeRecursively();
        QDir().mkpath(appDir.path());
        if (r.suite)
            InstallSuite(3, 61, 7);
        ServeVersions(r.text);
        messages.Clear();
        opened.clear();
        messages.SetDefaultAnswer(r.answer);
        CUpdateCheck fresh;
        fresh.SetServer(http.Base());
        fresh.SetEdition(1);
        fresh.Component().Init(appDir.path(), kCaption, downloads.path());
        EXPECT_EQ(SoftwareAtStart(fresh), r.offered) << r.name;
        const QStringList asked = r.question ? QStringList{LoadResString(r.question)} : QStringList{};
        EXPECT_EQ(messages.Texts(), asked) << r.name;
        if (r.question) {
            ASSERT_EQ(messages.Count(), 1) << r.name;
            EXPECT_EQ(messages.Shown()[0].caption, kCaption) << r.name;
            EXPECT_EQ(messages.Shown()[0].type & MB_TYPEMASK, MB_YESNO) << r.name;
        }
        EXPECT_EQ(opened, r.pages) << r.name;
    }
}

TEST_F(UpdateTest, SuiteReportVersionWarning)
{
    struct Row { int major, minor, build; bool warns; };
    const Row rows[] = {{3, 61, 7, true}, {3, 61, 8, false}, {3, 62, 0, false}, {2, 99, 99, true}};
    for (const Row &r : rows) {
        messages.Clear();
        InstallSuite(r.major, r.minor, r.build);
        check.Component().CheckQuadrelVersion();
        EXPECT_EQ(messages.Count(), r.warns ? 1 : 0) << r.major << "." << r.minor << "." << r.build;
    }
    messages.Clear();
    QFile::remove(QDir(appDir.path()).filePath(QStringLiteral("Quadrel.exe")));
    InstallSuite(1, 0, 0);
    QFile::remove(QDir(appDir.path()).filePath(QStringLiteral("Quadrel.exe")));
    check.Component().CheckQuadrelVersion();
    EXPECT_EQ(messages.Count(), 0) << "no suite program, no warning";
}

// ---------------------------------------------------------------------------------------------
// Firmware.

TEST_F(UpdateTest, FirmwareNewerEqualAndOlder)
{
    struct Row { const char *name; QByteArray line; bool listed; };
    const Row rows[] = {
        {"newer auxiliary", "Ts2=1.2.0.4;http://h/ts2;", true},
        {"newer main", "Ts2=1.3.0.0;http://h/ts2;", true},
        {"equal", "Ts2=1.2.0.3;http://h/ts2;", false},
        {"older", "Ts2=1.1.0.1;http://h/ts2;", false},
        {"only another family's line", "QZ742=9.9.9.9;http://h/qz;", false},
    };
    CTsxDoc doc;
    AddLogger(doc, 5208, QStringLiteral("1.2;0.3"), QStringLiteral("Q208 norte"));
    for (const Row &r : rows) {
        QStringList names;
        const FirmwareVersionList list = ParseVersionsText("[Firmware]\n" + r.line + "\n", QStringLiteral("Tsr")).Firmware;
        EXPECT_EQ(GetFirmwareUpdateCandidates(doc, list, names), r.listed ? 1 : 0) << r.name;
        EXPECT_EQ(names, r.listed ? QStringList{QStringLiteral("Q208 norte")} : QStringList{}) << r.name;
    }
    QStringList untouched{QStringLiteral("kept")};
    EXPECT_EQ(GetFirmwareUpdateCandidates(doc, {}, untouched), 2);
    EXPECT_EQ(untouched, QStringList{QStringLiteral("kept")});

    // A model with its own firmware uses only its own line.
    CTsxDoc own;
    AddLogger(own, 5742, QStringLiteral("1.2;0.3"), QStringLiteral("QZ742"));
    QStringList names;
    EXPECT_EQ(GetFirmwareUpdateCandidates(own, ParseVersionsText("[Firmware]\nTs2=9.9.9.9;x;\n", {}).Firmware, names), 0);
    EXPECT_EQ(GetFirmwareUpdateCandidates(own, ParseVersionsText("[Firmware]\nQZ742=1.2.0.4;x;\n", {}).Firmware, names), 1);
}

TEST_F(UpdateTest, ManualAndStartUpChecksOpenEveryListedFamilysPage)
{
    ServeVersions("[Software]\nTsr=1.05.0009;http://h/p;\n[Firmware]\nTs2=1.2.0.4;http://h/ts2;\n"
                  "QZ742=1.3.0.0;http://h/qz742;\nQZ742=1.3.0.0;/usr/bin/xterm;\nTs2=1.2.0.4;file:///bin/sh;\n"
                  "QY620=1.0.0.0;http://h/qy620;\n");
    CTsxDoc doc;
    AddLogger(doc, 5208, QStringLiteral("1.2;0.3"), QStringLiteral("Q208"));
    AddLogger(doc, 5742, QStringLiteral("1.2;0.3"), QStringLiteral("QZ742"));
    AddLogger(doc, 5620, QStringLiteral("1.0;0.0"), QStringLiteral("QY620 al día"));
    check.SetDocument(&doc);

    Help(check);
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_EQ(dialogs[0], QStringList({QStringLiteral("Q208"), QStringLiteral("QZ742")}));
    EXPECT_EQ(opened, QStringList({QStringLiteral("http://h/ts2"), QStringLiteral("http://h/qz742")}));
    EXPECT_EQ(messages.Count(), 0);

    opened.clear();
    dialogs.clear();
    FirmwareAtStart(check);
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_EQ(opened, QStringList({QStringLiteral("http://h/ts2"), QStringLiteral("http://h/qz742")}));

    // "No" opens nothing.
    opened.clear();
    dialogAnswer = IDCANCEL;
    Help(check);
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(UpdateTest, UpToDateOnlyWhenEveryLoggerWasChecked)
{
    ServeVersions("[Software]\nTsr=1.05.0009;http://h/p;\n[Firmware]\nTs2=1.2.0.3;http://h/ts2;\n");
    CTsxDoc doc;
    check.SetDocument(&doc);

    // No logger known: the software's own answer.
    Help(check);
    EXPECT_EQ(messages.Texts(), QStringList{LoadResString(Str::k383_Actualizar)});

    // Every logger connected and current.
    messages.Clear();
    AddLogger(doc, 5208, QStringLiteral("1.2;0.3"), QStringLiteral("Q208"));
    Help(check);
    EXPECT_EQ(messages.Texts(), QStringList{LoadResString(Str::k2451_HanActualizadoSoftware)});

    // A logger that is not connected was not checked: no claim about its firmware.
    messages.Clear();
    AddLogger(doc, 5208, QStringLiteral("0.1;0.0"), QStringLiteral("Q208 apagado"), false);
    Help(check);
    EXPECT_EQ(messages.Texts(), QStringList{LoadResString(Str::k383_Actualizar)});
    EXPECT_TRUE(dialogs.isEmpty());
}

TEST_F(UpdateTest, AddedInstrumentOffer)
{
    ServeVersions("[Firmware]\nTs2=1.2.0.4;http://h/ts2;\nTs2=1.2.0.4;http://h/ts2-mirror;\nQZ742=1.0.0.0;http://h/qz;\n");
    CTsxDoc doc;
    CInstConnected *logger = AddLogger(doc, 5208, QStringLiteral("1.2;0.3"), QStringLiteral("Q208"));
    CInstConnected *current = AddLogger(doc, 5742, QStringLiteral("1.0;0.0"), QStringLiteral("QZ742"));
    CInstConnected *closed = AddLogger(doc, 5208, QStringLiteral("1.0;0.0"), QStringLiteral("cerrado"), false);
    Offer(check, current);
    Offer(check, closed);
    EXPECT_TRUE(dialogs.isEmpty());
    Offer(check, logger);
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_EQ(dialogs[0], QStringList{QStringLiteral("Q208")});
    EXPECT_EQ(opened, QStringList({QStringLiteral("http://h/ts2"), QStringLiteral("http://h/ts2-mirror")}));
}

// A versions text that lists thousands of pages opens a few of them, the first ones.
TEST_F(UpdateTest, FirmwarePagesOpenedAreFew)
{
    QByteArray text = "[Software]\nTsr=1.05.0009;http://h/p;\n[Firmware]\n";
    for (int k = 0; k < 5000; ++k)
        text += "Ts2=1.2.0.4;http://h/ts2-" + QByteArray::number(k) + ";\n";
    ServeVersions(text);
    CTsxDoc doc;
    AddLogger(doc, 5208, QStringLiteral("1.2;0.3"), QStringLiteral("Q208"));
    check.SetDocument(&doc);
    Help(check);
    ASSERT_EQ(dialogs.size(), 1);
    ASSERT_EQ(opened.size(), CUpdateCheck::kMostFirmwarePages);
    for (int k = 0; k < int(opened.size()); ++k)
        EXPECT_EQ(opened[k], QStringLiteral("http://h/ts2-%1").arg(k));
}

// ---------------------------------------------------------------------------------------------
// Downloads and the updater.

TEST_F(UpdateTest, DownloadIsCompleteOnlyWhole)
{
    QByteArray body(3000, '\0');
    for (int i = 0; i < body.size(); ++i)
        body[i] = char(i * 7);
    struct Row { const char *name; LocalHttpServer::Reply reply; bool complete; };
    const Row rows[] = {
        {"whole", {200, body}, true},
        {"empty", {200, QByteArray()}, false},
        {"404", {404, "not found page"}, false},
        {"cut half-way", {200, body, LocalHttpServer::Mode::CutHalf}, false},
        {"stalled", {200, body, LocalHttpServer::Mode::Stall}, false},
        {"no length given", {200, body, LocalHttpServer::Mode::NoLength}, false},
    };
    const QString target = QDir(downloads.path()).filePath(QStringLiteral("file.bin"));
    for (const Row &r : rows) {
        http.Serve(QStringLiteral("/u.exe"), r.reply);
        auto file = std::make_shared<QFile>(target);
        ASSERT_TRUE(file->open(QIODevice::WriteOnly | QIODevice::Truncate));
        EXPECT_EQ(Download(check.Component(), http.Url(QStringLiteral("/u.exe")), file), r.complete) << r.name;
        EXPECT_FALSE(file->isOpen()) << r.name;
        if (r.complete) {
            EXPECT_EQ(ReadFile(target), body);
        }
    }
    ASSERT_FALSE(http.heads.isEmpty());
    EXPECT_TRUE(http.heads[0].contains("Accept: application/octet-stream"));
}

// A download takes no more than its most and no more than the server announced, stops the
// moment it would pass either or its deadline, and ends with a failure and the file cut short.
TEST_F(UpdateTest, DownloadIsBoundInSizeAndTime)
{
    using Mode = LocalHttpServer::Mode;
    constexpr qint64 kMost = 1 << 20;
    // Packed although asked for as it stands: 8 MiB that travel as a few kilobytes.
    const QByteArray packed = qCompress(QByteArray(8 << 20, 'a'), 9).mid(4);
    struct Row
    {
        const char *name;
        LocalHttpServer::Reply reply;
        qint64 most;       // the download's limit
        qint64 atMost;     // what the file may hold afterwards
        int stallMs;
        int deadlineMs;
        bool cut;
        bool whole = false;  // what the announced length framed is all there is
    };
    const Row rows[] = {
        {"announces more than its most", {200, "MZ", Mode::Stream, {4 << 20, 64 << 10, 0, UpdateCP::kDownloadLimit + 1}},
         UpdateCP::kDownloadLimit, 0, kTimeoutMs, UpdateCP::kDownloadDeadlineMs, true},
        {"endless, no length", {200, "MZ", Mode::Stream, {32 << 20}}, kMost, kMost, kTimeoutMs, UpdateCP::kDownloadDeadlineMs, true},
        {"more than announced", {200, "MZ", Mode::Stream, {4 << 20, 64 << 10, 0, 1000}}, kMost, 1000, kTimeoutMs,
         UpdateCP::kDownloadDeadlineMs, true, true},
        {"packed past what it announced",
         {200, packed, Mode::Stream, {packed.size(), int(packed.size()), 0, packed.size()}, "Content-Encoding: deflate\r\n"},
         kMost, packed.size(), kTimeoutMs, UpdateCP::kDownloadDeadlineMs, false},
        {"a byte every 2.5 s", {200, "M", Mode::Stream, {12, 1, 2500, 100}}, kMost, 100, 3000, 2000, true},
    };
    const QString target = QDir(downloads.path()).filePath(QStringLiteral("file.bin"));
    for (const Row &r : rows) {
        http.streamsCut = 0;
        http.Serve(QStringLiteral("/u.exe"), r.reply);
        UpdateCP &cp = check.Component();
        cp.SetTransferTimeout(r.stallMs);
        cp.SetDownloadDeadline(r.deadlineMs);
        cp.SetDownloadLimit(r.most);
        auto file = std::make_shared<QFile>(target);
        ASSERT_TRUE(file->open(QIODevice::WriteOnly | QIODevice::Truncate));
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(Download(cp, http.Url(QStringLiteral("/u.exe")), file), r.whole) << r.name;
        const qint64 took = clock.elapsed();
        EXPECT_LE(QFileInfo(target).size(), r.atMost) << r.name;
        if (r.cut) {
            EXPECT_TRUE(WaitUntil([&] { return http.streamsCut == 1; })) << r.name << ": the server was not cut off";
        }
        EXPECT_LT(took, qint64(r.deadlineMs < 10000 ? r.deadlineMs + 1500 : 10000)) << r.name;
    }
    check.Component().SetTransferTimeout(kTimeoutMs);
    check.Component().SetDownloadDeadline(UpdateCP::kDownloadDeadlineMs);
    check.Component().SetDownloadLimit(UpdateCP::kDownloadLimit);
}

// Headers are bounded as bodies are: a line past 8 KiB, or more than 64 KiB of them in all, and
// the read fails with the check's message; a line just within either bound is read.
TEST_F(UpdateTest, HeadersAreBoundInAllAndPerLine)
{
    const QByteArray text = "[Software]\nTsr=1.06.0001;http://h/p;\n[Firmware]\nTs2=1.2.0.4;http://h/fw;\n";
    // A header line of this many bytes, its CRLF included.
    auto line = [](int bytes) { return "X-Long: " + QByteArray(bytes - 10, 'a') + "\r\n"; };
    auto lines = [&](int count) {
        QByteArray head;
        for (int i = 0; i < count; ++i)
            head += line(1000);
        return head;
    };
    struct Row { const char *name; QByteArray head; bool read; };
    const Row rows[] = {
        {"a line of 8 KiB", line(8192), true},
        {"a line of 8 KiB and a byte", line(8193), false},
        {"60 KB of lines", lines(60), true},
        {"66 KB of lines", lines(66), false},
    };
    for (const Row &r : rows) {
        messages.Clear();
        http.Serve(kVersionsPath, {200, text, LocalHttpServer::Mode::Whole, {}, r.head});
        CUpdateCheck fresh;
        fresh.SetServer(http.Base());
        fresh.SetEdition(1);
        fresh.SetTransferTimeout(kTimeoutMs);
        EXPECT_EQ(Check(fresh), r.read) << r.name;
        EXPECT_EQ(fresh.FirmwareVersions().size(), r.read ? 1u : 0u) << r.name;
        EXPECT_EQ(messages.Texts(), r.read ? QStringList() : QStringList{LoadResString(Str::k2456_NoPuedeLeer)}) << r.name;
    }
}

// A server that sends header lines without end, or one line that never ends, costs neither
// memory nor time: the versions text and the updater download end at once with their messages,
// the connection dropped, the process grown by far less than 100 MiB.
TEST_F(UpdateTest, HeaderFloodsEndAtTheirBound)
{
    using Mode = LocalHttpServer::Mode;
    constexpr int kDeadlineMs = 8000;
    constexpr qint64 kEndless = qint64(4) << 30;
    const QByteArray filler = "X-Filler: " + QByteArray(88, 'f') + "\r\n";
    const QString local = InstallUpdater(QStringLiteral("2.0.5"), QDir(downloads.path()).filePath(QStringLiteral("args")));
    const QString path = QStringLiteral("/flood");
    const QString failedDownload = FormatResString(
        Str::k3554_ActualizadorNuevoNo,
        {QString::number(UpdateCP::kDownloadLimit / (1024 * 1024)), QString::number(kDeadlineMs / 60000.0, 'g', 3)});
    struct Row { const char *name; LocalHttpServer::Reply reply; bool download; };
    const Row rows[] = {
        {"endless header lines, versions text", {200, filler, Mode::Stream, {kEndless, 64 << 10, 0, -1, true}}, false},
        {"a line that never ends, versions text", {200, "a", Mode::Stream, {kEndless, 64 << 10, 0, -1, true}, "X-Long: "}, false},
        {"endless header lines, updater", {200, filler, Mode::Stream, {kEndless, 64 << 10, 0, -1, true}}, true},
        {"a line that never ends, updater", {200, "a", Mode::Stream, {kEndless, 64 << 10, 0, -1, true}, "X-Long: "}, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        messages.Clear();
        http.streamsCut = 0;
        http.Serve(r.download ? path : kVersionsPath, r.reply);
        CUpdateCheck fresh;
        fresh.SetServer(http.Base());
        fresh.SetEdition(1);
        // The stall time-out as shipped: a flood never stands still.
        fresh.SetTransferTimeout(CHttpFetch::kDefaultTimeoutMs);
        fresh.SetCheckDeadline(kDeadlineMs);
        UpdateCP &cp = fresh.Component();
        cp.Init(appDir.path(), kCaption, downloads.path());
        cp.SetDownloadDeadline(kDeadlineMs);
        cp.m_updaterValue = QStringLiteral("2.1.0;") + http.Url(path) + QStringLiteral(";");
        const qint64 before = ResidentBytes("VmRSS:");
        ResetResidentPeak();
        QElapsedTimer clock;
        clock.start();
        if (r.download) {
            const QString got = Settled<QString>([&](auto done) { cp.DownloadUpdaterIfNewer(local, UpdateCP::ParseVersion(cp.m_updaterValue), done); });
            EXPECT_EQ(got, local);
            EXPECT_EQ(messages.Texts(), QStringList{failedDownload});
            EXPECT_FALSE(QFile::exists(QDir(downloads.path()).filePath(UpdateCP::kPartialDownloadFileName)));
        } else {
            EXPECT_FALSE(Check(fresh));
            EXPECT_EQ(messages.Texts(), QStringList{LoadResString(Str::k2456_NoPuedeLeer)});
        }
        const qint64 took = clock.elapsed();
        const qint64 grown = ResidentBytes("VmHWM:") - before;
        EXPECT_LT(took, 5000);
        EXPECT_LT(grown, qint64(100) << 20);
        EXPECT_TRUE(WaitUntil([&] { return http.streamsCut == 1; })) << "the server was not cut off";
        RecordProperty(QByteArray(r.name).replace(' ', '_').replace(',', '_').constData(),
                       QStringLiteral("%1 ms, peak +%2 KiB").arg(took).arg(grown / 1024).toStdString());
    }
}

// A fetch let go while its body streams in stops at once: its owner's end does not wait on the
// server, nothing more reaches the sink, no verdict comes, and the server sees the hang-up.
TEST_F(UpdateTest, AnAbandonedFetchStopsAtOnce)
{
    class CountingSink : public QIODevice
    {
    public:
        CountingSink() { open(QIODevice::WriteOnly); }
        std::atomic<qint64> bytes{0};

    protected:
        qint64 readData(char *, qint64) override { return -1; }
        qint64 writeData(const char *, qint64 size) override
        {
            bytes += size;
            return size;
        }
    };
    http.Serve(QStringLiteral("/endless"), {200, "x", LocalHttpServer::Mode::Stream, {qint64(1) << 32}});
    CountingSink sink;
    auto owner = std::make_unique<QObject>();
    HttpFetchLimits limits;
    limits.StallMs = 60000;
    CHttpFetch::Get(QUrl(http.Url(QStringLiteral("/endless"))), "*/*", &sink, limits, owner.get(),
                    [](const HttpFetchResult &) { ADD_FAILURE() << "a verdict after the fetch was let go"; });
    ASSERT_TRUE(WaitUntil([&] { return sink.bytes > (1 << 20); }));
    QElapsedTimer clock;
    clock.start();
    owner.reset();
    EXPECT_LT(clock.elapsed(), 200);
    const qint64 taken = sink.bytes;
    EXPECT_TRUE(WaitUntil([&] { return http.streamsCut == 1; }));
    EXPECT_EQ(sink.bytes, taken);
}

// The download's file is made afresh: a link or a file already at its name is left exactly as
// it is (and so is what a link points to), and the download goes to the next free name; with
// every name taken, the user is told and the installed updater runs.
TEST_F(UpdateTest, UpdaterDownloadIsMadeAfreshBesideWhatHasItsName)
{
    const QByteArray updater = ShellScript("echo updated");
    http.Serve(QStringLiteral("/UpdateQD.exe"), {200, updater});
    const QString local = InstallUpdater(QStringLiteral("2.0.5"), QDir(downloads.path()).filePath(QStringLiteral("args")));
    const QString victim = QDir(data.path()).filePath(QStringLiteral("notes.txt"));
    const QByteArray notes = "the user's own notes\n";
    struct Row { const char *name; QString linkTo; QByteArray file; int taken; };
    const Row rows[] = {
        {"a link to the user's file", victim, {}, 1},
        {"a link to nowhere", QStringLiteral("nowhere"), {}, 1},
        {"a file of somebody else's", {}, "somebody's file", 1},
        {"every name taken by links", victim, {}, UpdateCP::kPartialDownloadNames},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        messages.Clear();
        WriteFile(victim, notes);
        QTemporaryDir folder;
        UpdateCP cp;
        cp.SetTransferTimeout(kTimeoutMs);
        cp.Init(appDir.path(), kCaption, folder.path());
        cp.SetUpdateServer(http.Base());
        cp.m_updaterValue = QStringLiteral("2.1.0;") + http.Url(QStringLiteral("/UpdateQD.exe")) + QStringLiteral(";") +
                            Sha256Hex(updater) + QStringLiteral(";");
        const QDir dir(folder.path());
        for (int n = 0; n < r.taken; ++n) {
            const QString name = dir.filePath(UpdateCP::PartialDownloadFileName(n));
            if (r.linkTo.isEmpty())
                WriteFile(name, r.file);
            else
                ASSERT_TRUE(QFile::link(r.linkTo, name));
        }
        const QString got =
            Settled<QString>([&](auto done) { cp.DownloadUpdaterIfNewer(local, UpdateCP::ParseVersion(cp.m_updaterValue), done); });
        const bool room = r.taken < UpdateCP::kPartialDownloadNames;
        const QString target = dir.filePath(UpdateCP::kDownloadedUpdaterFileName);
        EXPECT_EQ(got, room ? target : local);
        EXPECT_EQ(ReadFile(target), room ? updater : QByteArray());
        EXPECT_EQ(messages.Count(), room ? 0 : 1);
        if (!room) {
            EXPECT_TRUE(messages.Texts().value(0).startsWith(LoadResString(Str::k602_NoPuedeAbrir).section(u'\'', 0, 0)));
        }
        for (int n = 0; n < r.taken; ++n) {
            const QString name = dir.filePath(UpdateCP::PartialDownloadFileName(n));
            if (r.linkTo.isEmpty()) {
                EXPECT_EQ(ReadFile(name), r.file);
            } else {
                std::error_code error;
                EXPECT_EQ(QString::fromStdString(std::filesystem::read_symlink(name.toStdString(), error).string()), r.linkTo);
            }
        }
        EXPECT_EQ(ReadFile(victim), notes);
        EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("nowhere"))));
        // Nothing of the download's own is left under a partial name.
        EXPECT_EQ(dir.entryList({UpdateCP::kPartialDownloadsPattern}, QDir::AllEntries | QDir::System).size(), r.taken);
    }
}

// The checks and the rename are made on the file the download wrote: a file put in its place
// while the user is asked about an updater without a checksum is neither renamed nor run, nor
// removed (it is not the program's own).
TEST_F(UpdateTest, AnUpdaterSwappedBeforeItsRenameIsRefused)
{
    const QByteArray updater = ShellScript("echo updated");
    http.Serve(QStringLiteral("/UpdateQD.exe"), {200, updater});
    const QString local = InstallUpdater(QStringLiteral("2.0.5"), QDir(downloads.path()).filePath(QStringLiteral("args")));
    UpdateCP cp;
    cp.SetTransferTimeout(kTimeoutMs);
    cp.Init(appDir.path(), kCaption, downloads.path());
    cp.SetUpdateServer(http.Base());
    cp.m_updaterValue = QStringLiteral("2.1.0;") + http.Url(QStringLiteral("/UpdateQD.exe")) + QStringLiteral(";");
    const QDir dir(downloads.path());
    const QString partial = dir.filePath(UpdateCP::kPartialDownloadFileName);
    const QString intruder = dir.filePath(QStringLiteral("intruder"));
    WriteFile(intruder, ShellScript("echo intruder"));
    messages.onShow = [&](const MessageBoxRequest &request) {
        if (request.text == LoadResString(Str::k3552_ActualizadorSinComprobar)) {
            EXPECT_EQ(ReadFile(partial), updater);
            EXPECT_EQ(std::rename(QFile::encodeName(intruder).constData(), QFile::encodeName(partial).constData()), 0);
            return IDYES;
        }
        return 0;
    };
    const QString got =
        Settled<QString>([&](auto done) { cp.DownloadUpdaterIfNewer(local, UpdateCP::ParseVersion(cp.m_updaterValue), done); });
    messages.onShow = nullptr;
    EXPECT_TRUE(got.isEmpty()) << got.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath(UpdateCP::kDownloadedUpdaterFileName)));
    EXPECT_EQ(ReadFile(partial), ShellScript("echo intruder"));
    ASSERT_EQ(messages.Count(), 2);
    EXPECT_EQ(messages.Texts()[1], FormatResString(Str::k602_NoPuedeAbrir, {dir.filePath(UpdateCP::kDownloadedUpdaterFileName)}));
}

TEST_F(UpdateTest, UpdaterHandOver)
{
    const QString marker = QDir(downloads.path()).filePath(QStringLiteral("args-local"));
    const QString downloadedMarker = QDir(appDir.path()).filePath(QStringLiteral("args-downloaded"));
    const QByteArray downloaded =
        ShellScript("for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + downloadedMarker.toUtf8() + "'");
    const QString installer = http.Url(QStringLiteral("/setup.exe?name=a%20b&c=d"));
    struct Row
    {
        const char *name;
        QString localVersion;
        QString updaterVersion;
        LocalHttpServer::Mode mode;
        bool expectDownloaded;
    };
    const Row rows[] = {
        {"newer updater on the server", QStringLiteral("2.0.5"), QStringLiteral("2.1.0"), LocalHttpServer::Mode::Whole, true},
        {"same version", QStringLiteral("2.0.5"), QStringLiteral("2.0.5"), LocalHttpServer::Mode::Whole, false},
        {"no local version", QString(), QStringLiteral("2.1.0"), LocalHttpServer::Mode::Whole, false},
        {"download cut", QStringLiteral("2.0.5"), QStringLiteral("2.1.0"), LocalHttpServer::Mode::CutHalf, false},
        {"download stalled", QStringLiteral("2.0.5"), QStringLiteral("2.1.0"), LocalHttpServer::Mode::Stall, false},
    };
    for (const Row &r : rows) {
        QFile::remove(marker);
        QFile::remove(downloadedMarker);
        QFile::remove(QDir(appDir.path()).filePath(QStringLiteral("UpdateQD.exe.version")));
        const QString local = InstallUpdater(r.localVersion, marker);
        http.Serve(QStringLiteral("/UpdateQD.exe"), {200, downloaded, r.mode});
        UpdateCP cp;
        cp.SetTransferTimeout(kTimeoutMs);
        cp.Init(appDir.path(), kCaption, downloads.path());
        cp.SetUpdateServer(http.Base());
        cp.m_installerValue = QStringLiteral("1.07.0;") + installer + QStringLiteral(";");
        cp.m_updaterValue = r.updaterVersion + QStringLiteral(";") + http.Url(QStringLiteral("/UpdateQD.exe")) +
                            QStringLiteral(";") + Sha256Hex(downloaded) + QStringLiteral(";");
        QWidget window;
        window.show();
        cp.SetMainWindow(&window);
        messages.Clear();
        EXPECT_TRUE(SettleLaunch(cp, local, UpdateCP::ParseVersion(cp.m_updaterValue))) << r.name;
        // A download that failed says so before the installed updater runs.
        const bool failed = r.mode != LocalHttpServer::Mode::Whole;
        EXPECT_EQ(messages.Texts(), failed ? QStringList{DownloadFailedText()} : QStringList{}) << r.name;
        EXPECT_TRUE(cp.UpdaterLaunched());
        const QStringList args = WaitForLines(r.expectDownloaded ? downloadedMarker : marker);
        EXPECT_EQ(args, QStringList({installer, kCaption, downloads.path()})) << r.name;
        EXPECT_FALSE(QFile::exists(r.expectDownloaded ? marker : downloadedMarker)) << r.name;
        // A download that is not whole is not left behind.
        EXPECT_EQ(QFile::exists(QDir(downloads.path()).filePath(UpdateCP::kDownloadedUpdaterFileName)), r.expectDownloaded)
            << r.name;
        EXPECT_FALSE(QFile::exists(QDir(downloads.path()).filePath(UpdateCP::kPartialDownloadFileName))) << r.name;
        QCoreApplication::processEvents();
        EXPECT_FALSE(window.isVisible()) << r.name << ": the program closes once the updater runs";
    }
}

TEST_F(UpdateTest, VersionsTextIsReadOnlyOverHttpsFromATrustedServer)
{
    const QByteArray text = "[Software]\nTsr=1.06.0001;http://h/p;\n[Firmware]\nTs2=1.2.0.4;http://h/fw;\n";
    auto read = [](const QUrl &server) {
        auto fresh = std::make_unique<CUpdateCheck>();
        fresh->SetServer(server);
        fresh->SetEdition(1);
        fresh->SetTransferTimeout(kTimeoutMs);
        Check(*fresh);
        return fresh;
    };
    // Plain http is never asked.
    LocalHttpServer plain(false);
    plain.Serve(kVersionsPath, {200, text});
    EXPECT_TRUE(read(plain.Base())->FirmwareVersions().empty());
    EXPECT_EQ(plain.connections, 0);
    // A server whose certificate the client does not trust (the system's store alone).
    ServeVersions(text);
    CHttpFetch::SetTrustedCertificates({});
    EXPECT_TRUE(read(http.Base())->FirmwareVersions().empty());
    EXPECT_TRUE(http.paths.isEmpty()) << "no request goes to an unverified server";
    CHttpFetch::SetTrustedCertificates({TestCertificate()});
    const auto trusted = read(http.Base());
    EXPECT_EQ(trusted->FirmwareVersions().size(), 1u);
    EXPECT_EQ(trusted->Component().UpdateServer().host(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(messages.Count(), 2) << "the two failed reads";
}

// A redirect is followed on the address's own origin only: one to another port or another host
// is not even connected to (a plain listener there counts every connection, before any TLS).
TEST_F(UpdateTest, RedirectsStayOnTheAddressesOrigin)
{
    const QByteArray text = "[Software]\nTsr=1.06.0001;http://h/p;\n[Firmware]\nTs2=1.2.0.4;http://h/fw;\n";
    LocalHttpServer other;
    other.Serve(kVersionsPath, {200, text});
    QTcpServer elsewhere;
    ASSERT_TRUE(elsewhere.listen(QHostAddress::LocalHost, 0));
    int reached = 0;
    QObject::connect(&elsewhere, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *socket = elsewhere.nextPendingConnection()) {
            ++reached;
            socket->abort();
            socket->deleteLater();
        }
    });
    http.Serve(QStringLiteral("/moved.txt"), {200, text});
    struct Row { const char *name; QString location; const int *connections; bool read; };
    const Row rows[] = {
        {"same origin", http.Url(QStringLiteral("/moved.txt")), &reached, true},
        {"another port", other.Url(kVersionsPath), &other.connections, false},
        {"another host", QStringLiteral("https://localhost:%1%2").arg(elsewhere.serverPort()).arg(kVersionsPath), &reached, false},
    };
    for (const Row &r : rows) {
        messages.Clear();
        other.connections = 0;
        reached = 0;
        http.Serve(kVersionsPath, {302, "moved", LocalHttpServer::Mode::Whole, {}, "Location: " + r.location.toLatin1() + "\r\n"});
        CUpdateCheck fresh;
        fresh.SetServer(http.Base());
        fresh.SetEdition(1);
        fresh.SetTransferTimeout(kTimeoutMs);
        EXPECT_EQ(Check(fresh), r.read) << r.name;
        EXPECT_EQ(fresh.LatestProgramVersion().isEmpty(), !r.read) << r.name;
        EXPECT_EQ(messages.Count(), r.read ? 0 : 1) << r.name;
        QCoreApplication::processEvents();
        EXPECT_EQ(*r.connections, 0) << r.name;
    }
}

// The fetch itself: another host name on the address's own port is another origin (no
// connection is made to it), user info is refused in the start address and in a redirect alike,
// and ten redirects in a row are followed where the eleventh is refused unasked.
TEST_F(UpdateTest, RedirectsKeepToTheHostRefuseUserInfoAndEndAfterTen)
{
    const QByteArray text = "[Software]\nTsr=1.06.0001;http://h/p;\n";
    http.Serve(QStringLiteral("/moved.txt"), {200, text});
    const auto moved = [&](const QString &path, const QString &location) {
        http.Serve(path, {302, "moved", LocalHttpServer::Mode::Whole, {}, "Location: " + location.toLatin1() + "\r\n"});
    };
    const auto fetch = [&](const QUrl &url) {
        QBuffer sink;
        sink.open(QIODevice::WriteOnly);
        http.paths.clear();
        http.handshakes = 0;
        const HttpFetchResult got = Settled<HttpFetchResult>([&](auto done) {
            HttpFetchLimits limits;
            limits.StallMs = kTimeoutMs;
            CHttpFetch::Get(url, "*/*", &sink, limits, nullptr, done);
        });
        EXPECT_EQ(got.Complete, sink.data() == text) << got.Error.toStdString();
        return got;
    };
    QUrl withUser(http.Url(QStringLiteral("/moved.txt")));
    withUser.setUserInfo(QStringLiteral("ana:clave"));

    // Another host on the same port: nothing connects to it.
    moved(QStringLiteral("/to-host"), QStringLiteral("https://localhost:%1/moved.txt").arg(http.Port()));
    EXPECT_FALSE(fetch(QUrl(http.Url(QStringLiteral("/to-host")))).Complete);
    EXPECT_EQ(http.handshakes, 1);
    EXPECT_EQ(http.paths, QStringList{QStringLiteral("/to-host")});

    // User info, in a redirect to the same origin and in the address asked.
    moved(QStringLiteral("/to-user"), withUser.toString());
    EXPECT_FALSE(fetch(QUrl(http.Url(QStringLiteral("/to-user")))).Complete);
    EXPECT_EQ(http.paths, QStringList{QStringLiteral("/to-user")});
    EXPECT_FALSE(fetch(withUser).Complete);
    EXPECT_EQ(http.handshakes, 0);

    // Chains of ten and of eleven redirects.
    for (const int hops : {10, 11}) {
        QStringList asked;
        for (int i = 0; i < hops; ++i) {
            const QString path = QStringLiteral("/hop%1-%2").arg(hops).arg(i);
            asked << path;
            moved(path, i + 1 < hops ? QStringLiteral("/hop%1-%2").arg(hops).arg(i + 1) : QStringLiteral("/moved.txt"));
        }
        const HttpFetchResult got = fetch(QUrl(http.Url(asked.front())));
        EXPECT_EQ(got.Complete, hops == 10) << hops;
        if (hops == 10)
            asked << QStringLiteral("/moved.txt");
        EXPECT_EQ(http.paths, asked) << hops;
    }
}

// Once renamed, the download is run only if its new name still holds the file that was checked:
// one put over it right after the rename is not run, and the user learns that it could not open.
TEST_F(UpdateTest, AnUpdaterSwappedAfterItsRenameIsRefused)
{
    const QByteArray updater = ShellScript("echo updated");
    http.Serve(QStringLiteral("/UpdateQD.exe"), {200, updater});
    const QString local = InstallUpdater(QStringLiteral("2.0.5"), QDir(downloads.path()).filePath(QStringLiteral("args")));
    UpdateCP cp;
    cp.SetTransferTimeout(kTimeoutMs);
    cp.Init(appDir.path(), kCaption, downloads.path());
    cp.SetUpdateServer(http.Base());
    cp.m_updaterValue = QStringLiteral("2.1.0;") + http.Url(QStringLiteral("/UpdateQD.exe")) + QStringLiteral(";") +
                        Sha256Hex(updater) + QStringLiteral(";");
    const QDir dir(downloads.path());
    const QString target = dir.filePath(UpdateCP::kDownloadedUpdaterFileName);
    const QString intruder = dir.filePath(QStringLiteral("intruder"));
    WriteFile(intruder, ShellScript("echo intruder"), true);
    int swaps = 0;
    cp.SetAfterRename([&](const QString &renamed) {
        ++swaps;
        EXPECT_EQ(renamed, target);
        EXPECT_EQ(ReadFile(target), updater);
        EXPECT_EQ(std::rename(QFile::encodeName(intruder).constData(), QFile::encodeName(target).constData()), 0);
    });
    const QString got =
        Settled<QString>([&](auto done) { cp.DownloadUpdaterIfNewer(local, UpdateCP::ParseVersion(cp.m_updaterValue), done); });
    EXPECT_EQ(swaps, 1);
    EXPECT_TRUE(got.isEmpty()) << got.toStdString();
    EXPECT_EQ(messages.Texts(), QStringList{FormatResString(Str::k602_NoPuedeAbrir, {target})});
}

TEST_F(UpdateTest, ADownloadedUpdaterRunsOnlyFromTheServerOverHttpsWithItsHash)
{
    const QByteArray body = ShellScript("echo updated");
    const QString good = Sha256Hex(body);
    const QString path = QStringLiteral("/UpdateQD.exe");
    LocalHttpServer plain(false);
    LocalHttpServer otherPort;
    for (LocalHttpServer *server : {&http, &plain, &otherPort})
        server->Serve(path, {200, body});
    const QString local = InstallUpdater(QStringLiteral("2.0.5"), QDir(downloads.path()).filePath(QStringLiteral("args")));
    const QString target = QDir(downloads.path()).filePath(UpdateCP::kDownloadedUpdaterFileName);
    const QString partial = QDir(downloads.path()).filePath(UpdateCP::kPartialDownloadFileName);
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                      QFile::WriteOther | QFile::ExeOther;
    // While the body comes, the file it goes to is its owner's alone, whatever the umask.
    const mode_t umaskBefore = ::umask(0);
    QFile::Permissions whileWritten;
    http.onRequest = [&](const QString &) { whileWritten = QFile::permissions(partial); };
    struct Launch
    {
        QString program;
        QStringList arguments;
        QByteArray bytes;
        QFile::Permissions permissions;
    };
    std::vector<Launch> launches;
    SetDetachedStarter([&](const QString &program, const QStringList &arguments) {
        launches.push_back({program, arguments, ReadFile(program), QFile::permissions(program)});
        return true;
    });
    const QString url = http.Url(path);
    const QString installer = http.Url(QStringLiteral("/setup.exe"));
    const QString httpUrl = plain.Url(path);
    const QString otherHost = QStringLiteral("https://localhost:%1%2").arg(http.Port()).arg(path);
    const QString otherPortUrl = otherPort.Url(path);
    const QString httpInstaller = QStringLiteral("http://127.0.0.1:%1/setup.exe").arg(http.Port());
    const QString withUser = QStringLiteral("https://tsr:secret@127.0.0.1:%1%2").arg(http.Port()).arg(path);
    const QString installerWithUser = QStringLiteral("https://tsr@127.0.0.1:%1/setup.exe").arg(http.Port());
    struct Row
    {
        const char *name;
        QString updater;     // the versions value after the version
        QString installer;
        int answer;          // to the question about an updater without a checksum
        unsigned message;    // 0: none
        QString messageArg;
        bool fetched;
        bool launched;
    };
    const Row rows[] = {
        {"right hash", url + ';' + good + ';', installer, IDNO, 0, {}, true, true},
        {"right hash in capitals, last field", url + ';' + good.toUpper(), installer, IDNO, 0, {}, true, true},
        {"wrong hash", url + ';' + Sha256Hex(body + "x") + ';', installer, IDYES, Str::k3551_ActualizadorRechazadoArchivo, {}, true, false},
        {"no hash, run anyway", url + ';', installer, IDYES, Str::k3552_ActualizadorSinComprobar, {}, true, true},
        {"no hash, not run", url + ';', installer, IDNO, Str::k3552_ActualizadorSinComprobar, {}, true, false},
        {"empty hash field", url + QStringLiteral(";;"), installer, IDNO, Str::k3552_ActualizadorSinComprobar, {}, true, false},
        {"no hex hash", url + QStringLiteral(";12ab;"), installer, IDYES, Str::k3553_SumaComprobacionRechazada, QStringLiteral("12ab"), false, false},
        {"over http", httpUrl + ';' + good + ';', installer, IDYES, Str::k3550_DireccionActualizacionRechazada, httpUrl, false, false},
        {"another host", otherHost + ';' + good + ';', installer, IDYES, Str::k3550_DireccionActualizacionRechazada, otherHost, false, false},
        {"another port", otherPortUrl + ';' + good + ';', installer, IDYES, Str::k3550_DireccionActualizacionRechazada, otherPortUrl, false, false},
        {"user info", withUser + ';' + good + ';', installer, IDYES, Str::k3550_DireccionActualizacionRechazada, withUser, false, false},
        {"installer with user info", url + ';' + good + ';', installerWithUser, IDYES, Str::k3550_DireccionActualizacionRechazada,
         installerWithUser, false, false},
        {"installer over http", url + ';' + good + ';', httpInstaller, IDYES, Str::k3550_DireccionActualizacionRechazada, httpInstaller, false, false},
        {"installer on another host", url + ';' + good + ';', QStringLiteral("https://example.com/setup.exe"), IDYES,
         Str::k3550_DireccionActualizacionRechazada, QStringLiteral("https://example.com/setup.exe"), false, false},
    };
    for (const Row &r : rows) {
        messages.Clear();
        messages.SetDefaultAnswer(r.answer);
        launches.clear();
        http.paths.clear();
        whileWritten = {};
        UpdateCP cp;
        cp.SetTransferTimeout(kTimeoutMs);
        cp.Init(appDir.path(), kCaption, downloads.path());
        cp.SetUpdateServer(http.Base());
        cp.m_installerValue = QStringLiteral("1.07.0;") + r.installer + QStringLiteral(";");
        cp.m_updaterValue = QStringLiteral("2.1.0;") + r.updater;
        EXPECT_EQ(SettleLaunch(cp, local, UpdateCP::ParseVersion(cp.m_updaterValue)), r.launched) << r.name;
        EXPECT_EQ(cp.UpdaterLaunched(), r.launched) << r.name;
        ASSERT_EQ(launches.size(), r.launched ? 1u : 0u) << r.name;
        if (r.launched) {
            EXPECT_EQ(launches[0].program, QFileInfo(target).absoluteFilePath()) << r.name;
            EXPECT_EQ(launches[0].arguments, QStringList({r.installer, kCaption, downloads.path()})) << r.name;
            EXPECT_EQ(launches[0].bytes, body) << r.name;
            EXPECT_TRUE(launches[0].permissions & QFile::ExeOwner) << r.name;
            EXPECT_FALSE(launches[0].permissions & others) << r.name;
        }
        EXPECT_EQ(http.paths.contains(path), r.fetched) << r.name;
        if (r.fetched) {
            EXPECT_TRUE(whileWritten & QFile::WriteOwner) << r.name;
            EXPECT_FALSE(whileWritten & others) << r.name;
        }
        EXPECT_EQ(QFile::exists(target), r.launched) << r.name << ": a refused download is removed";
        EXPECT_FALSE(QFile::exists(partial)) << r.name;
        QStringList expected;
        if (r.message != 0)
            expected << (r.messageArg.isEmpty() ? LoadResString(r.message) : FormatResString(r.message, {r.messageArg}));
        EXPECT_EQ(messages.Texts(), expected) << r.name;
        if (r.message == Str::k3552_ActualizadorSinComprobar && messages.Count() == 1) {
            EXPECT_EQ(messages.Shown()[0].type & 0xF0F, MB_YESNO | MB_DEFBUTTON2) << r.name << ": No is the default";
        }
        QFile::remove(target);
    }
    ::umask(umaskBefore);
    EXPECT_EQ(plain.connections, 0);
    EXPECT_EQ(otherPort.connections, 0);
}

TEST_F(UpdateTest, ProgramStaysOpenWhenNothingWasHandedOver)
{
    const QString marker = QDir(downloads.path()).filePath(QStringLiteral("args"));
    QWidget window;
    window.show();
    check.Component().SetMainWindow(&window);
    const QString local = InstallUpdater(QStringLiteral("2.0.5"), marker);
    check.Component().SetUpdateServer(QUrl(QStringLiteral("https://h")));

    // An installer page opens in the browser.
    check.Component().m_installerValue = QStringLiteral("1.07.0;https://h/descargas.cfm;");
    EXPECT_FALSE(SettleLaunch(check.Component(), local, 0));
    EXPECT_EQ(opened, QStringList{QStringLiteral("https://h/descargas.cfm")});

    // An installer address that is no web address is not handed to the updater.
    check.Component().m_installerValue = QStringLiteral("1.07.0;--delete-everything;");
    EXPECT_FALSE(SettleLaunch(check.Component(), local, 0));
    EXPECT_EQ(messages.Texts(),
              QStringList{FormatResString(Str::k3550_DireccionActualizacionRechazada, {QStringLiteral("--delete-everything")})});
    messages.Clear();

    // An updater that cannot start: a message, and the program stays.
    QFile(local).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    check.Component().m_installerValue = QStringLiteral("1.07.0;https://h/setup.exe;");
    EXPECT_FALSE(SettleLaunch(check.Component(), local, 0));
    EXPECT_EQ(messages.Count(), 1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(check.UpdaterLaunched());
    EXPECT_FALSE(QFile::exists(marker));
}

TEST_F(UpdateTest, InstallerOfferAsksBeforeAnyDownload)
{
    const QString marker = QDir(downloads.path()).filePath(QStringLiteral("args"));
    InstallUpdater(QStringLiteral("2.0.5"), marker);
    const QByteArray updater = ShellScript("exit 0");
    ServeVersions("[Software]\nTsr=1.06.0001;http://h/p;\n[Setup]\nTsr=1.07.0;" +
                  http.Url(QStringLiteral("/setup.exe")).toLatin1() + ";\nUpdateQD=2.1.0;" +
                  http.Url(QStringLiteral("/UpdateQD.exe")).toLatin1() + ";" + Sha256Hex(updater).toLatin1() + ";\n");
    http.Serve(QStringLiteral("/UpdateQD.exe"), {200, updater});

    // No: nothing downloaded, nothing started; the installer replaces the download page.
    messages.SetDefaultAnswer(IDNO);
    EXPECT_TRUE(SoftwareAtStart(check));
    EXPECT_EQ(messages.Texts(), QStringList{LoadResString(Str::k409_NewerVersionOf)});
    EXPECT_FALSE(http.paths.contains(QStringLiteral("/UpdateQD.exe")));
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_FALSE(check.UpdaterLaunched());

    // Yes: the newer updater comes down and runs; start-up's firmware check then stays quiet.
    QStringList started;
    SetDetachedStarter([&](const QString &program, const QStringList &) {
        started << program;
        return ReadFile(program) == updater;
    });
    CTsxDoc doc;
    AddLogger(doc, 5208, QStringLiteral("0.1;0.0"), QStringLiteral("Q208"));
    check.SetDocument(&doc);
    messages.SetDefaultAnswer(IDYES);
    Help(check);
    EXPECT_TRUE(http.paths.contains(QStringLiteral("/UpdateQD.exe")));
    EXPECT_TRUE(check.UpdaterLaunched());
    EXPECT_EQ(started, QStringList{QDir(downloads.path()).filePath(UpdateCP::kDownloadedUpdaterFileName)});
    const int reads = check.Reads();
    FirmwareAtStart(check);
    EXPECT_EQ(check.Reads(), reads);
    EXPECT_TRUE(dialogs.isEmpty());
}

// While the server is slow, neither the check from the menu nor the updater download holds the
// window: the call returns before any reply, a 1 ms timer keeps firing, a key typed meanwhile
// reaches its field, and the answer still comes (here the time-out of a stalled reply).
TEST_F(UpdateTest, SlowServerHoldsUpNeitherTimersNorInput)
{
    const QString local = InstallUpdater(QStringLiteral("2.0.5"), QDir(downloads.path()).filePath(QStringLiteral("args")));
    http.Serve(kVersionsPath, {200, "[Software]\n", LocalHttpServer::Mode::Stall});
    http.Serve(QStringLiteral("/UpdateQD.exe"), {200, ShellScript("exit 0"), LocalHttpServer::Mode::Stall});
    struct Row
    {
        const char *name;
        std::function<void(std::function<void()>)> start;
        QString path;
    };
    QStringList started;
    SetDetachedStarter([&started](const QString &program, const QStringList &) {
        started << program;
        return true;
    });
    UpdateCP cp;
    cp.SetTransferTimeout(kTimeoutMs);
    cp.Init(appDir.path(), kCaption, downloads.path());
    cp.SetUpdateServer(http.Base());
    cp.m_installerValue = QStringLiteral("1.07.0;") + http.Url(QStringLiteral("/setup.exe")) + QStringLiteral(";");
    cp.m_updaterValue = QStringLiteral("2.1.0;") + http.Url(QStringLiteral("/UpdateQD.exe")) + QStringLiteral(";");
    const Row rows[] = {
        {"menu check", [&](std::function<void()> done) { check.OnHelpCheckUpdates(done); }, kVersionsPath},
        {"updater download",
         [&](std::function<void()> done) { cp.LaunchUpdater(local, UpdateCP::ParseVersion(cp.m_updaterValue), [done](bool) { done(); }); },
         QStringLiteral("/UpdateQD.exe")},
    };
    for (const Row &r : rows) {
        http.paths.clear();
        QLineEdit field;
        field.show();
        TimerTicks ticks;
        bool ended = false;
        bool typedWhileWaiting = false;
        QTimer::singleShot(100, &field, [&] {
            QCoreApplication::postEvent(&field, new QKeyEvent(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x")));
            QTimer::singleShot(20, &field, [&] { typedWhileWaiting = !ended && field.text() == QStringLiteral("x"); });
        });
        r.start([&ended] { ended = true; });
        EXPECT_FALSE(ended) << r.name << ": the call did not wait for the server";
        // Chosen again meanwhile: no second read, no second answer.
        bool againEnded = false;
        r.start([&againEnded] { againEnded = true; });
        const int ticksAtReturn = ticks.Count();
        EXPECT_TRUE(WaitUntil([&] { return ended; }, 20000)) << r.name;
        EXPECT_TRUE(http.paths.contains(r.path)) << r.name;
        EXPECT_EQ(ticksAtReturn, 0) << r.name;
        EXPECT_GT(ticks.Count(), 100) << r.name;
        EXPECT_TRUE(typedWhileWaiting) << r.name;
        EXPECT_TRUE(againEnded) << r.name;
        EXPECT_EQ(http.paths.count(r.path), 1) << r.name;
    }
    EXPECT_EQ(messages.Texts(), QStringList({LoadResString(Str::k2456_NoPuedeLeer), LoadResString(Str::k383_Actualizar),
                                             DownloadFailedText()}));
    // A component that goes while its download stalls takes the half-written file with it.
    {
        UpdateCP going;
        going.SetTransferTimeout(60000);
        going.Init(appDir.path(), kCaption, downloads.path());
        going.SetUpdateServer(http.Base());
        going.m_installerValue = cp.m_installerValue;
        going.m_updaterValue = cp.m_updaterValue;
        const int before = int(http.paths.size());
        going.LaunchUpdater(local, UpdateCP::ParseVersion(going.m_updaterValue), [](bool) { ADD_FAILURE() << "called back"; });
        EXPECT_TRUE(WaitUntil([&] { return http.paths.size() > before; }));
        EXPECT_TRUE(QFile::exists(QDir(downloads.path()).filePath(UpdateCP::kPartialDownloadFileName)));
        EXPECT_FALSE(QFile::exists(QDir(downloads.path()).filePath(UpdateCP::kDownloadedUpdaterFileName)));
    }
    QCoreApplication::processEvents();
    // The stalled download is not kept; the local updater is the one handed the installer.
    EXPECT_EQ(started, QStringList{QFileInfo(local).absoluteFilePath()});
    EXPECT_FALSE(QFile::exists(QDir(downloads.path()).filePath(UpdateCP::kDownloadedUpdaterFileName)));
    EXPECT_FALSE(QFile::exists(QDir(downloads.path()).filePath(UpdateCP::kPartialDownloadFileName)));
}

// ---------------------------------------------------------------------------------------------
// Old downloads.

using TrashTest = UpdateTest;

TEST_F(TrashTest, StartRecyclesOldUpdaterDownloads)
{
    const QDir folder(downloads.path());
    // A download a killed run left half-written is removed, not kept in the trash; a file of the
    // user's with a like name stays.
    for (const char *name : {"UpdateQD.exe", "UpdateQD_revised.exe", "UpdateQDx.exe", "Other.exe",
                             "UpdateQD_revised.exe.part", "Other.exe.part", "UpdateQD.part"})
        WriteFile(folder.filePath(QString::fromLatin1(name)), "x");
    ASSERT_TRUE(folder.mkdir(QStringLiteral("UpdateQD1.exe")));
    UpdateCP cp;
    cp.Init(appDir.path(), kCaption, downloads.path());
    QStringList left = folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    EXPECT_EQ(left, QStringList({QStringLiteral("Other.exe"), QStringLiteral("Other.exe.part"), QStringLiteral("UpdateQD.part"),
                                 QStringLiteral("UpdateQD1.exe")}));
    const QDir trash(QDir(data.path()).filePath(QStringLiteral("share/Trash/files")));
    EXPECT_TRUE(trash.exists(QStringLiteral("UpdateQD_revised.exe")));
    EXPECT_FALSE(trash.exists(QStringLiteral("UpdateQD_revised.exe.part")));

    // A second start recycles what the first one downloaded.
    WriteFile(folder.filePath(QStringLiteral("UpdateQD_revised.exe")), "again");
    UpdateCP next;
    next.Init(appDir.path(), kCaption, downloads.path());
    EXPECT_FALSE(folder.exists(QStringLiteral("UpdateQD_revised.exe")));
}

// A start clears away the user's own unfinished downloads only: a link with such a name, and a
// file of another user's, stay as they are.
TEST_F(TrashTest, StartLeavesPartialNamesThatAreNotTheUsersOwn)
{
    const QDir folder(downloads.path());
    const QString own = folder.filePath(QStringLiteral("UpdateQD_revised.exe.part"));
    const QString link = folder.filePath(QStringLiteral("UpdateQD_revised-1.exe.part"));
    const QString others = folder.filePath(QStringLiteral("UpdateQD_revised-2.exe.part"));
    const QString victim = QDir(data.path()).filePath(QStringLiteral("notes.txt"));
    WriteFile(own, "x");
    WriteFile(victim, "notes");
    ASSERT_TRUE(QFile::link(victim, link));
    WriteFile(others, "theirs");
    if (::chown(QFile::encodeName(others).constData(), 65534, 65534) != 0)
        GTEST_SKIP() << "no other user to give a file to";
    UpdateCP cp;
    cp.Init(appDir.path(), kCaption, downloads.path());
    EXPECT_FALSE(QFileInfo::exists(own));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(ReadFile(victim), QByteArray("notes"));
    EXPECT_EQ(ReadFile(others), QByteArray("theirs"));
}

TEST_F(TrashTest, RecycleReportsWhatFailed)
{
    EXPECT_FALSE(UpdateCP::MoveFileToRecycleBin(QDir(downloads.path()).filePath(QStringLiteral("missing.exe"))));
    // No trash can be made where the user's data folder should be: the file stays.
    const QString blocker = QDir(data.path()).filePath(QStringLiteral("blocker"));
    WriteFile(blocker, "not a folder");
    const QString kept = QDir(downloads.path()).filePath(QStringLiteral("UpdateQD_old.exe"));
    WriteFile(kept, "x");
    qputenv("XDG_DATA_HOME", blocker.toLocal8Bit());
    EXPECT_FALSE(UpdateCP::MoveFileToRecycleBin(kept));
    EXPECT_TRUE(QFile::exists(kept));
    EXPECT_FALSE(QDir(QDir::currentPath()).exists(QStringLiteral("files/UpdateQD_old.exe")));
    QFile::remove(kept);
    // A trash that refuses: the file stays, the answer says so, and the start goes on.
    const QString file = QDir(downloads.path()).filePath(QStringLiteral("UpdateQD.exe"));
    WriteFile(file, "x");
    QStringList asked;
    UpdateCP::SetTrashFunction([&](const QString &path) {
        asked << path;
        return false;
    });
    EXPECT_FALSE(UpdateCP::MoveFileToRecycleBin(file));
    UpdateCP cp;
    cp.Init(appDir.path(), kCaption, downloads.path());
    UpdateCP::SetTrashFunction({});
    EXPECT_EQ(asked.size(), 2);
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_EQ(messages.Count(), 0);
}

// ---------------------------------------------------------------------------------------------
// The program's start-up with its own update steps.

class StartUpLog : public CTsxDoc
{
public:
    using CTsxDoc::CTsxDoc;
    void LoadAddressBook() override { ++loads; }
    int loads = 0;
};

class UpdatingStartUp : public CStartUp
{
public:
    using CStartUp::CStartUp;
    QString serverName;

protected:
    CSingleInstance::HandOver HandOver(const QString &path) override
    {
        m_app.SingleInstance().SetServerName(serverName);
        return m_app.SingleInstance().HandOverTo(path, 2000);
    }
    std::unique_ptr<CTsxDoc> CreateDocument() override { return std::make_unique<StartUpLog>(&m_app); }
    void RunSplash() override {}
    void CheckFirmwareUpdates() override
    {
        ++firmwareChecks;
        CStartUp::CheckFirmwareUpdates();
    }

public:
    int firmwareChecks = 0;
};

// A server that is down, or one that drips inside the stall time-out until the check's deadline:
// start-up recycles, says so once and goes on to the steps that waited for the check.
TEST_F(UpdateTest, OfflineStartRecyclesAsksOnceAndGoesOn)
{
    CTsxApp *app = CTsxApp::Instance();
    ASSERT_NE(app, nullptr);
    app->SingleInstance().Close();
    app->SetProgramFolder(appDir.path() + QLatin1Char('/'));
    WriteFile(QDir(appDir.path()).filePath(QStringLiteral("Quadrel.ini")), "[Quadrel]\nMajor=3\nMinor=1\nBuild=7\nInstallDate=hoy\n");
    const QString downloadRoot = QDir(downloads.path()).filePath(QStringLiteral("raiz"));
    const QString ownDownloads = QDir(downloadRoot).filePath(LoadResString(463));
    ASSERT_TRUE(QDir().mkpath(ownDownloads));
    const QString old = QDir(ownDownloads).filePath(UpdateCP::kDownloadedUpdaterFileName);
    {
        SharedProfileScope shared;
        TsrProfile().WriteProfileString(QStringLiteral("Settings"), QStringLiteral("InstalledVersion"), QStringLiteral("3.01.0007"));
        TsrProfile().WriteProfileString(QStringLiteral("Settings"), QStringLiteral("InstallDate"), QStringLiteral("hoy"));
        TsrProfile().WriteProfileString(QStringLiteral("Settings"), QStringLiteral("ResetRegistry"), QStringLiteral("No"));
        TsrProfile().WriteProfileString(QStringLiteral("Settings"), QStringLiteral("AppDirectory"), appDir.path());
        TsrProfile().WriteProfileString(QStringLiteral("Settings"), QStringLiteral("DownloadDirectory"), downloadRoot);
    }
    struct Row { const char *name; LocalHttpServer::Reply reply; int stallMs; int deadlineMs; };
    const Row rows[] = {
        {"server down", {404, "down"}, kTimeoutMs, CUpdateCheck::kCheckDeadlineMs},
        {"a byte every 2.5 s", {200, "x", LocalHttpServer::Mode::Stream, {12, 1, 2500}}, 3000, 2000},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // Each row a program of its own: its one check, its one notice.
        delete app->findChild<CUpdateCheck *>(QStringLiteral("tsr-update-check"), Qt::FindDirectChildrenOnly);
        CUpdateCheck &updates = CUpdateCheck::ForApplication();
        updates.SetServer(http.Base());
        updates.SetFirmwareDialogRunner([this](const QStringList &names) {
            dialogs << names;
            return IDOK;
        });
        http.Serve(kVersionsPath, r.reply);
        http.paths.clear();
        messages.Clear();
        WriteFile(old, "left by the last run");
        updates.SetTransferTimeout(r.stallMs);
        updates.SetCheckDeadline(r.deadlineMs);
        UpdatingStartUp startUp(*app);
        startUp.serverName = QStringLiteral("tsr-upd-") + QUuid::createUuid().toString(QUuid::Id128);
        int loadsWhenShown = -1;
        messages.onShow = [&](const MessageBoxRequest &) {
            loadsWhenShown = static_cast<StartUpLog *>(startUp.Document())->loads;
            return 0;
        };
        ASSERT_TRUE(startUp.Run({QStringLiteral("tsr")}));
        // The start goes on once the server's answer came.
        EXPECT_TRUE(WaitUntil([&] { return !updates.IsReading(); }, 20000));
        QCoreApplication::processEvents();
        messages.onShow = nullptr;
        EXPECT_EQ(loadsWhenShown, 1) << "the loggers are reconnected before the notice";
        ASSERT_EQ(messages.Count(), 1);
        EXPECT_TRUE(messages.Shown()[0].modeless);
        EXPECT_FALSE(QFile::exists(old)) << "the last run's download is recycled";
        EXPECT_EQ(updates.Component().AppFolder(), appDir.path());
        EXPECT_EQ(updates.Component().DownloadFolder(), ownDownloads);
        EXPECT_EQ(http.paths, QStringList{kVersionsPath}) << "one attempt";
        EXPECT_EQ(messages.Texts(), QStringList{LoadResString(Str::k2456_NoPuedeLeer)});
        EXPECT_EQ(static_cast<StartUpLog *>(startUp.Document())->loads, 1) << "the start goes on";
        EXPECT_TRUE(dialogs.isEmpty());
        EXPECT_EQ(startUp.firmwareChecks, 1) << "the steps after the check run";
        updates.SetDocument(nullptr);
        updates.Component().SetMainWindow(nullptr);
        updates.SetCheckDeadline(CUpdateCheck::kCheckDeadlineMs);
        updates.SetFirmwareDialogRunner({});
    }
    app->SingleInstance().Close();
    app->SetProgramFolder(QString());
}

TEST_F(TrashTest, TrashThatCannotTakeTheFileIsReportedAndTheFileStays)
{
    // The trash is there, but where its files go is a plain file.
    const QDir trash(QDir(data.path()).filePath(QStringLiteral("share/Trash")));
    ASSERT_TRUE(QDir().mkpath(trash.filePath(QStringLiteral("info"))));
    WriteFile(trash.filePath(QStringLiteral("files")), "not a folder");
    const QString file = QDir(downloads.path()).filePath(QStringLiteral("UpdateQD_old.exe"));
    WriteFile(file, "kept");
    EXPECT_FALSE(UpdateCP::MoveFileToRecycleBin(file));
    EXPECT_EQ(ReadFile(file), QByteArray("kept"));
}

} // namespace
