#include "app/SingleInstance.h"

#include <QEventLoop>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QVariant>

#include <pwd.h>
#include <unistd.h>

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

} // namespace

QString CSingleInstance::DefaultServerName()
{
    return QStringLiteral("Tessaro II CP-") + UserName();
}

CSingleInstance::CSingleInstance(const QString &serverName, QObject *parent) : QObject(parent), m_name(serverName) {}

CSingleInstance::~CSingleInstance() { Close(); }

// The first step of start-up, before this copy makes any window or starts any timer of its
// own: the local loop (at most timeoutMs, user input left out) holds up nothing a user sees, and
// a second copy ends right after it. No window ever calls this.
CSingleInstance::HandOver CSingleInstance::HandOverTo(const QString &path, int timeoutMs)
{
    QLocalSocket socket;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    bool connected = false;
    bool refused = false;
    bool accepted = false;
    QByteArray reply;
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(&socket, &QLocalSocket::connected, &loop, [&] {
        connected = true;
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
        loop.quit();
    });
    connect(&socket, &QLocalSocket::disconnected, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    socket.connectToServer(m_name);
    // A failed connect may have been reported before the loop runs.
    if (!refused && !accepted && socket.state() != QLocalSocket::UnconnectedState)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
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
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadyRead(socket); });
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
    // Answered before the request is acted on: opening a file may show boxes, and the other
    // copy must not time out meanwhile.
    socket->write(QByteArray(1, kAccepted));
    socket->flush();
    if (kind == kOpen)
        emit openRequested(path);
    else
        emit raiseRequested();
}
