#include "app/SingleInstance.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QTimer>
#include <QVariant>

#include <cerrno>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcInstance, "tsr.app.instance", QtWarningMsg)

namespace {

// One request: its kind, the payload's length in bytes (little-endian) and the path as UTF-16LE
// without a terminating NUL. The reply is one byte.
constexpr char kRaise = 'R';
constexpr char kOpen = 'O';
constexpr char kAccepted = 'A';
constexpr int kHeaderSize = 5;
constexpr quint32 kMaxPayload = 64 * 1024;

QByteArray EncodeRequest(const QString &path)
{
    QByteArray payload;
    payload.reserve(path.size() * 2);
    for (QChar c : path) {
        payload.append(char(c.unicode() & 0xFF));
        payload.append(char(c.unicode() >> 8));
    }
    QByteArray out;
    out.append(path.isEmpty() ? kRaise : kOpen);
    const quint32 n = quint32(payload.size());
    for (int i = 0; i < 4; ++i)
        out.append(char((n >> (8 * i)) & 0xFF));
    return out + payload;
}

// Only the kind of request and the path are parsed; anything malformed drops the connection.
enum class Parse { Incomplete, Done, Broken };
Parse DecodeRequest(const QByteArray &in, char &kind, QString &path)
{
    if (in.size() < kHeaderSize)
        return Parse::Incomplete;
    kind = in[0];
    if (kind != kRaise && kind != kOpen)
        return Parse::Broken;
    quint32 n = 0;
    for (int i = 0; i < 4; ++i)
        n |= quint32(quint8(in[1 + i])) << (8 * i);
    if (n > kMaxPayload || (n & 1))
        return Parse::Broken;
    if (in.size() < kHeaderSize + qsizetype(n))
        return Parse::Incomplete;
    path.clear();
    for (quint32 i = 0; i < n; i += 2)
        path += QChar(char16_t(quint8(in[kHeaderSize + i]) | (quint8(in[kHeaderSize + i + 1]) << 8)));
    return Parse::Done;
}

QString UserName()
{
    if (const passwd *pw = getpwuid(getuid()); pw && pw->pw_name && *pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
    return QString::number(getuid());
}

// A folder of this user that nobody else may enter or change (not a link to one).
bool IsPrivateFolder(const QByteArray &path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
           && (st.st_mode & 077) == 0;
}

// The user of the process at the other end of a local connection; -1 when unknown.
qint64 PeerUid(qintptr fd)
{
    ucred cred {};
    socklen_t size = sizeof(cred);
    if (fd < 0 || ::getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof(cred))
        return -1;
    return qint64(cred.uid);
}

bool IsOurs(qintptr fd) { return PeerUid(fd) == qint64(::geteuid()); }

// Where the local socket of a name lives: Qt puts a bare name in the temporary folder.
QString SocketPath(const QString &name)
{
    return name.startsWith(u'/') ? name : QDir::tempPath() + u'/' + name;
}

} // namespace

QString CSingleInstance::SocketFileName()
{
    return QStringLiteral("Tessaro II CP-") + UserName();
}

QString CSingleInstance::PrivateFolder()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.startsWith('/') && IsPrivateFolder(runtime))
        return QFile::decodeName(runtime);
    if (!runtime.isEmpty())
        qCWarning(lcInstance, "XDG_RUNTIME_DIR (%s) is not a folder of this user closed to others",
                  runtime.constData());
    const QString own = QDir::tempPath() + QStringLiteral("/tsr-") + QString::number(::geteuid());
    const QByteArray path = QFile::encodeName(own);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        qCWarning(lcInstance, "%s cannot be made: no running copy is looked for", path.constData());
        return QString();
    }
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
        ::chmod(path.constData(), 0700);
    if (!IsPrivateFolder(path)) {
        qCWarning(lcInstance, "%s is not a folder of this user closed to others: no running copy is looked for",
                  path.constData());
        return QString();
    }
    return own;
}

QString CSingleInstance::DefaultServerName()
{
    const QString folder = PrivateFolder();
    return folder.isEmpty() ? QString() : folder + u'/' + SocketFileName();
}

bool CSingleInstance::NameIsOurs() const
{
    if (m_name.isEmpty())
        return false;
    const QByteArray path = QFile::encodeName(SocketPath(m_name));
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || st.st_uid == ::geteuid())
        return true;
    qCWarning(lcInstance, "%s belongs to user %u: passed over, this copy starts on its own", path.constData(),
              unsigned(st.st_uid));
    return false;
}

CSingleInstance::CSingleInstance(const QString &serverName, QObject *parent) : QObject(parent), m_name(serverName) {}

CSingleInstance::~CSingleInstance() { Close(); }

// The first step of start-up, before this copy makes any window or starts any timer of its
// own: the local loop (at most timeoutMs, user input left out) holds up nothing a user sees, and
// a second copy ends right after it. No window ever calls this.
CSingleInstance::HandOver CSingleInstance::HandOverTo(const QString &path, int timeoutMs)
{
    if (!NameIsOurs())
        return HandOver::NoOtherCopy;
    QLocalSocket socket;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    bool connected = false;
    bool refused = false;
    bool foreign = false;
    bool accepted = false;
    QByteArray reply;
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(&socket, &QLocalSocket::connected, &loop, [&] {
        connected = true;
        // Nothing goes to a listener that runs as another user.
        if (!IsOurs(socket.socketDescriptor())) {
            foreign = true;
            loop.quit();
            return;
        }
        socket.write(EncodeRequest(path));
    });
    connect(&socket, &QLocalSocket::readyRead, &loop, [&] {
        reply += socket.readAll();
        accepted = reply.startsWith(kAccepted);
        loop.quit();
    });
    connect(&socket, &QLocalSocket::errorOccurred, &loop, [&](QLocalSocket::LocalSocketError error) {
        // No server, or a socket file whose server is gone: nobody runs.
        refused = !connected
                  && (error == QLocalSocket::ServerNotFoundError || error == QLocalSocket::ConnectionRefusedError);
        // A name this user may not even reach is not this user's copy.
        foreign = foreign || (!connected && error == QLocalSocket::SocketAccessError);
        loop.quit();
    });
    connect(&socket, &QLocalSocket::disconnected, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    socket.connectToServer(m_name);
    // A failed connect may have been reported before the loop runs.
    if (!refused && !foreign && !accepted && socket.state() != QLocalSocket::UnconnectedState)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (foreign) {
        socket.abort();
        qCWarning(lcInstance, "%s is held by another user: passed over, this copy starts on its own",
                  qPrintable(SocketPath(m_name)));
        return HandOver::NoOtherCopy;
    }
    if (refused)
        return HandOver::NoOtherCopy;
    if (!accepted)
        return HandOver::Failed;
    socket.disconnectFromServer();
    return path.isEmpty() ? HandOver::Raised : HandOver::Handed;
}

bool CSingleInstance::Listen()
{
    if (IsListening())
        return true;
    if (!NameIsOurs())
        return false;
    // A live copy keeps its name (a server with access options would silently take the socket
    // file over); only a file nobody answers on is removed. Start-up asks this before any
    // window exists, so the probe's short wait holds up nothing a user sees.
    {
        QLocalSocket probe;
        probe.connectToServer(m_name);
        const bool live = probe.waitForConnected(200);
        probe.abort();
        if (live)
            return false;
    }
    QLocalServer::removeServer(m_name);
    auto *server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    const bool ok = server->listen(m_name);
    if (!ok) {
        delete server;
        return false;
    }
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, &CSingleInstance::OnNewConnection);
    return true;
}

bool CSingleInstance::IsListening() const { return m_server && m_server->isListening(); }

void CSingleInstance::Close()
{
    if (!m_server)
        return;
    m_server->close();
    delete m_server;
    m_server = nullptr;
}

void CSingleInstance::OnNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!IsOurs(socket->socketDescriptor())) {
            qCWarning(lcInstance, "a connection from another user is dropped");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadyRead(socket); });
        // A copy that connects and then says nothing is not waited for without end.
        QTimer::singleShot(kHandOverTimeoutMs, socket, [socket] { socket->abort(); });
        if (socket->bytesAvailable() > 0)
            OnReadyRead(socket);
    }
}

void CSingleInstance::OnReadyRead(QLocalSocket *socket)
{
    QByteArray buffer = socket->property("tsrRequest").toByteArray() + socket->readAll();
    char kind = 0;
    QString path;
    switch (DecodeRequest(buffer, kind, path)) {
    case Parse::Incomplete: socket->setProperty("tsrRequest", buffer); return;
    case Parse::Broken: socket->abort(); return;
    case Parse::Done: break;
    }
    socket->setProperty("tsrRequest", QByteArray());
    // One request a connection: what else comes is not read.
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    // Answered before the request is acted on: opening a file may show boxes, and the other
    // copy must not time out meanwhile.
    socket->write(QByteArray(1, kAccepted));
    socket->flush();
    // Acted on once this handler has returned: nothing that the request sets off runs inside
    // the socket's signal, and the socket may go (the other copy ends) without harm.
    QMetaObject::invokeMethod(
        this,
        [this, kind, path] {
            if (kind == kOpen)
                emit openRequested(path);
            else
                emit raiseRequested();
        },
        Qt::QueuedConnection);
}
