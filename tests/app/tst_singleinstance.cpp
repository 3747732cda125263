#include "ForeignUser.h"
#include "TestSupport.h"

#include "app/SingleInstance.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QElapsedTimer>
#include <QPointer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QUuid>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

using HandOver = CSingleInstance::HandOver;

QString UniqueName() { return QStringLiteral("tsr-test-") + QUuid::createUuid().toString(QUuid::Id128); }

// The first copy: records what it was asked.
struct FirstCopy
{
    explicit FirstCopy(const QString &name) : instance(name)
    {
        QObject::connect(&instance, &CSingleInstance::raiseRequested, [this] { ++raises; });
        QObject::connect(&instance, &CSingleInstance::openRequested, [this](const QString &p) { paths << p; });
    }
    CSingleInstance instance;
    int raises = 0;
    QStringList paths;
};

TEST(SingleInstance, TheNameIsTheWindowClassAndTheUser)
{
    const QString name = CSingleInstance::SocketFileName();
    EXPECT_TRUE(name.startsWith(QStringLiteral("Tessaro II CP-")));
    EXPECT_GT(name.size(), QStringLiteral("Tessaro II CP-").size());
    EXPECT_TRUE(CSingleInstance::DefaultServerName().endsWith(u'/' + name));
}

// Sets an environment variable for its lifetime (a null value unsets it).
class EnvVar
{
public:
    EnvVar(const char *name, const QByteArray &value) : m_name(name), m_had(qEnvironmentVariableIsSet(name)),
                                                        m_old(qgetenv(name))
    {
        value.isNull() ? qunsetenv(name) : qputenv(name, value);
    }
    ~EnvVar() { m_had ? qputenv(m_name, m_old) : qunsetenv(m_name); }

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

mode_t ModeOf(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The name lives in the user's runtime folder when that is the user's own and closed to
// others; otherwise in a folder of the program's own, made closed to others, in the temporary
// folder; when even that is someone else's, or a link, no copy is looked for at all.
TEST(SingleInstance, TheNameLivesInAFolderClosedToOthers)
{
    QTemporaryDir root;
    // The folder of last resort goes into a temporary folder of this test's own.
    const EnvVar tmp("TMPDIR", QFile::encodeName(root.path()));
    const QString runtime = root.filePath("run");
    ASSERT_TRUE(QDir().mkdir(runtime));
    ::chmod(QFile::encodeName(runtime).constData(), 0700);
    {
        EnvVar env("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        EXPECT_EQ(CSingleInstance::DefaultServerName(), runtime + u'/' + CSingleInstance::SocketFileName());
    }
    const QString fallback = QDir::tempPath() + QStringLiteral("/tsr-") + QString::number(::geteuid());
    ::chmod(QFile::encodeName(runtime).constData(), 0755);
    for (const QByteArray &value : {QByteArray(), QByteArray(""), QFile::encodeName(runtime), QByteArray("run")}) {
        EnvVar env("XDG_RUNTIME_DIR", value);
        QDir(fallback).removeRecursively();
        EXPECT_EQ(CSingleInstance::DefaultServerName(), fallback + u'/' + CSingleInstance::SocketFileName())
            << value.constData();
        EXPECT_EQ(ModeOf(fallback), mode_t(0700));
    }
    // Another user made that folder first.
    EnvVar env("XDG_RUNTIME_DIR", QByteArray {});
    QDir(fallback).removeRecursively();
    ASSERT_TRUE(QDir().mkdir(fallback));
    ASSERT_EQ(::chown(QFile::encodeName(fallback).constData(), kForeignUid, kForeignUid), 0);
    EXPECT_TRUE(CSingleInstance::DefaultServerName().isEmpty());
    CSingleInstance lone;
    EXPECT_EQ(lone.HandOverTo(QStringLiteral("/x.snx"), 300), HandOver::NoOtherCopy);
    EXPECT_FALSE(lone.Listen());
    // Or put a link there to a closed folder of ours: the name is not made through it.
    QDir(fallback).removeRecursively();
    ASSERT_TRUE(QFile::link(runtime, fallback));
    ::chmod(QFile::encodeName(runtime).constData(), 0700);
    EXPECT_TRUE(CSingleInstance::DefaultServerName().isEmpty());
    EXPECT_TRUE(QFileInfo(fallback).isSymLink());
    QFile::remove(fallback);
}

// A listener that runs as another user gets nothing, whoever owns its socket file: the
// hand-over passes it over as if nobody ran, and the name is not taken from it.
TEST(SingleInstance, AListenerOfAnotherUserGetsNothing)
{
    for (const bool fileToo : {false, true}) {
        SCOPED_TRACE(fileToo);
        QTemporaryDir dir;
        const QString name = dir.filePath("name");
        CForeignListener squatter(name, fileToo);
        ASSERT_TRUE(squatter.IsListening());
        CSingleInstance copy(name);
        EXPECT_EQ(copy.HandOverTo(QStringLiteral("/datos/privado.snx"), 1000), HandOver::NoOtherCopy);
        EXPECT_EQ(copy.HandOverTo(QString(), 1000), HandOver::NoOtherCopy);
        EXPECT_EQ(squatter.BytesReceived(), 0);
        EXPECT_FALSE(copy.Listen());
    }
}

// A plain file or a dead socket of another user at the name: passed over and left alone.
TEST(SingleInstance, AFileOfAnotherUserAtTheNameIsPassedOver)
{
    QTemporaryDir dir;
    const QString name = dir.filePath("name");
    ASSERT_TRUE(MakeForeignFile(name));
    CSingleInstance copy(name);
    EXPECT_EQ(copy.HandOverTo(QStringLiteral("/datos/a.snx"), 1000), HandOver::NoOtherCopy);
    EXPECT_EQ(copy.HandOverTo(QString(), 1000), HandOver::NoOtherCopy);
    EXPECT_FALSE(copy.Listen());
    EXPECT_TRUE(QFileInfo(name).isFile());
}

// A request from a process of another user is dropped unanswered and nothing is opened. The
// name lies where that user can reach it (the test program's own temporary folder is closed to
// others), so the request does arrive.
TEST(SingleInstance, ARequestOfAnotherUserIsDropped)
{
    QTemporaryDir dir(QStringLiteral("/tmp/tsr-instance-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    ::chmod(QFile::encodeName(dir.path()).constData(), 0711);
    const QString name = dir.filePath("name");
    FirstCopy first(name);
    ASSERT_TRUE(first.instance.Listen());
    ::chmod(QFile::encodeName(name).constData(), 0777);
    EXPECT_EQ(ForeignUserHandsOver(name, QStringLiteral("/datos/ajeno.snx")), ForeignRequest::Dropped);
    // This user's copies are served as before, and only they are heard.
    CSingleInstance second(name);
    EXPECT_EQ(second.HandOverTo(QStringLiteral("/datos/mio.snx"), 3000), HandOver::Handed);
    QDeadlineTimer deadline(5000);
    while (first.paths.isEmpty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(first.paths.join(u'|').toStdString(), "/datos/mio.snx");
    EXPECT_EQ(first.raises, 0);
}

TEST(SingleInstance, NobodyRunning)
{
    CSingleInstance second(UniqueName());
    EXPECT_EQ(second.HandOverTo(QStringLiteral("/tmp/a.snx"), 1000), HandOver::NoOtherCopy);
    EXPECT_TRUE(second.Listen());
    EXPECT_TRUE(second.IsListening());
}

TEST(SingleInstance, PathAndRaiseReachTheFirstCopy)
{
    const QString name = UniqueName();
    FirstCopy first(name);
    ASSERT_TRUE(first.instance.Listen());

    CSingleInstance second(name);
    // Any path, letters beyond ASCII and a character outside the basic plane included.
    const QString path = QString::fromUtf8("/datos/sesión ñ \xF0\x9F\x93\x88/Ses00001/session.snx");
    EXPECT_EQ(second.HandOverTo(path, 3000), HandOver::Handed);
    EXPECT_EQ(first.paths, QStringList {path});
    EXPECT_EQ(first.raises, 0);

    EXPECT_EQ(second.HandOverTo(QString(), 3000), HandOver::Raised);
    EXPECT_EQ(first.raises, 1);
    EXPECT_EQ(first.paths.size(), 1);

    // The first copy keeps its name: a later copy cannot take it over.
    EXPECT_FALSE(second.Listen());
    EXPECT_TRUE(first.instance.IsListening());
}

// A copy that died leaves its socket file behind; the next start takes the name over.
TEST(SingleInstance, StaleSocketIsRecovered)
{
    const QString name = UniqueName();
    const QString path = QDir::tempPath() + u'/' + name;
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        const QByteArray p = QFile::encodeName(path);
        ASSERT_LT(size_t(p.size()), sizeof(addr.sun_path));
        std::memcpy(addr.sun_path, p.constData(), size_t(p.size()));
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
        ASSERT_EQ(::listen(fd, 1), 0);
        ::close(fd);   // gone without removing its file
    }
    ASSERT_TRUE(QFileInfo::exists(path));

    FirstCopy next(name);
    EXPECT_EQ(next.instance.HandOverTo(QStringLiteral("/x.snx"), 1000), HandOver::NoOtherCopy);
    ASSERT_TRUE(next.instance.Listen());

    CSingleInstance later(name);
    EXPECT_EQ(later.HandOverTo(QStringLiteral("/x.snx"), 3000), HandOver::Handed);
    EXPECT_EQ(next.paths, QStringList {QStringLiteral("/x.snx")});
}

// A copy that holds the name but does not take the request: the hand-over says so.
TEST(SingleInstance, UnansweredHandOverFails)
{
    const QString name = UniqueName();
    QLocalServer hung;
    ASSERT_TRUE(hung.listen(name));
    int accepted = 0;
    QObject::connect(&hung, &QLocalServer::newConnection, [&] {
        if (hung.nextPendingConnection())
            ++accepted;   // and never answered
    });
    CSingleInstance second(name);
    EXPECT_EQ(second.HandOverTo(QStringLiteral("/a.snx"), 300), HandOver::Failed);
    EXPECT_EQ(accepted, 1);

    // One that closes the connection at once fails the same way.
    QObject::disconnect(&hung, nullptr, nullptr, nullptr);
    QObject::connect(&hung, &QLocalServer::newConnection, [&] {
        if (QLocalSocket *s = hung.nextPendingConnection())
            s->abort();
    });
    EXPECT_EQ(second.HandOverTo(QStringLiteral("/a.snx"), 1000), HandOver::Failed);
}

// Whatever arrives that is not a request is dropped without effect.
// A request of an unknown kind, an odd payload length, or one longer than any path is dropped
// as soon as its header is in: nothing is held for it, nothing opened.
TEST(SingleInstance, MalformedRequestIsDropped)
{
    const QString name = UniqueName();
    FirstCopy first(name);
    ASSERT_TRUE(first.instance.Listen());
    const auto header = [](char kind, quint32 n) {
        QByteArray h(1, kind);
        for (int i = 0; i < 4; ++i)
            h.append(char((n >> (8 * i)) & 0xFF));
        return h;
    };
    const QByteArray requests[] = {"Zxxxxxxx", header('O', 3) + "xxx", header('O', 64 * 1024 + 2),
                                   header('O', 0xFFFFFFFEu)};
    for (const QByteArray &request : requests) {
        SCOPED_TRACE(request.left(5).toHex().toStdString());
        QLocalSocket junk;
        junk.connectToServer(name);
        ASSERT_TRUE(junk.waitForConnected(1000));
        junk.write(request);
        junk.flush();
        QDeadlineTimer deadline(5000);
        while (junk.state() == QLocalSocket::ConnectedState && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_NE(junk.state(), QLocalSocket::ConnectedState) << "dropped";
    }
    EXPECT_EQ(first.raises, 0);
    EXPECT_TRUE(first.paths.isEmpty());
    // The server still serves the next copy.
    CSingleInstance second(name);
    EXPECT_EQ(second.HandOverTo(QString(), 3000), HandOver::Raised);
}

} // namespace

namespace {

// A request to open path as a second copy sends it.
QByteArray OpenRequest(const QString &path)
{
    QByteArray request("O");
    const quint32 n = quint32(path.size() * 2);
    for (int k = 0; k < 4; ++k)
        request.append(char((n >> (8 * k)) & 0xFF));
    for (QChar c : path) {
        request.append(char(c.unicode() & 0xFF));
        request.append(char(c.unicode() >> 8));
    }
    return request;
}

// The request is acted on once the socket's handler has returned: a slot that serves events
// for a while (an open that asks the user something) while the other copy ends and its socket
// goes harms nothing, and ten requests in a row reach the first copy in order.
TEST(SingleInstance, RequestsAreActedOnAfterTheSocketsHandlerInOrder)
{
    const QString name = UniqueName();
    CSingleInstance first(name);
    ASSERT_TRUE(first.Listen());
    QStringList paths;
    QObject::connect(&first, &CSingleInstance::openRequested, &first, [&](const QString &p) {
        paths << p;
        // A loop of the handler's own (a box it shows) serves the other copy's end meanwhile.
        QEventLoop loop;
        QTimer::singleShot(100, &loop, &QEventLoop::quit);
        loop.exec();
    });
    QStringList sent;
    for (int i = 0; i < 10; ++i)
        sent << QStringLiteral("/datos/entregada%1.snx").arg(i);
    std::atomic<int> handed {0};
    std::thread others([&] {
        for (const QString &p : sent) {
            // Connected first and the request a moment later, so that it comes in the socket's
            // own signal; the copy goes as soon as it has its answer.
            QLocalSocket copy;
            copy.connectToServer(name);
            if (!copy.waitForConnected(5000))
                continue;
            QThread::msleep(30);
            copy.write(OpenRequest(p));
            if (copy.waitForReadyRead(5000) && copy.readAll().startsWith('A'))
                ++handed;
            copy.abort();
        }
    });
    // The program's own loop runs meanwhile, as it does when a copy hands over.
    QEventLoop running;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &running, [&] {
        if (paths.size() >= 10)
            running.quit();
    });
    poll.start(20);
    QTimer::singleShot(60000, &running, &QEventLoop::quit);
    running.exec();
    others.join();
    EXPECT_EQ(handed, 10);
    EXPECT_EQ(paths, sent);
}

// A copy that sends its request and goes at once, or connects and says nothing, harms nothing.
TEST(SingleInstance, ASocketThatGoesAtOnceHarmsNothing)
{
    const QString name = UniqueName();
    FirstCopy first(name);
    ASSERT_TRUE(first.instance.Listen());
    for (int i = 0; i < 5; ++i) {
        QLocalSocket quick;
        quick.connectToServer(name);
        ASSERT_TRUE(quick.waitForConnected(2000));
        quick.write(OpenRequest(QStringLiteral("/a%1.snx").arg(i)));
        quick.waitForBytesWritten(1000);
        quick.abort();
        QLocalSocket silent;
        silent.connectToServer(name);
        ASSERT_TRUE(silent.waitForConnected(2000));
        silent.abort();
    }
    QDeadlineTimer deadline(500);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_LE(first.paths.size(), 5);
    CSingleInstance later(QString {});
    later.SetServerName(name);
    EXPECT_EQ(later.HandOverTo(QStringLiteral("/datos/despues.snx"), 3000), HandOver::Handed);
    QCoreApplication::processEvents();
    EXPECT_TRUE(first.paths.contains(QStringLiteral("/datos/despues.snx")));
}

} // namespace

namespace {

// Runs the event loop until done() holds or ms have passed; done() at the end.
template <typename Done>
bool ServeUntil(Done done, int ms = 10000)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// A copy that connects and says nothing, or only part of a request, is cut off once its time is
// up, not before: nothing is held for it without end, and nothing is acted on.
TEST(SingleInstance, AConnectionThatSaysNothingIsClosedAfterItsTimeOut)
{
    const QString name = UniqueName();
    FirstCopy first(name);
    ASSERT_TRUE(first.instance.Listen());
    QLocalSocket silent;
    QLocalSocket partial;
    silent.connectToServer(name);
    partial.connectToServer(name);
    ASSERT_TRUE(silent.waitForConnected(2000));
    ASSERT_TRUE(partial.waitForConnected(2000));
    partial.write(OpenRequest(QStringLiteral("/datos/a.snx")).left(7));
    partial.flush();
    QElapsedTimer took;
    took.start();
    const auto connected = [](const QLocalSocket &s) { return s.state() == QLocalSocket::ConnectedState; };
    EXPECT_TRUE(ServeUntil([&] { return !connected(silent) && !connected(partial); },
                           4 * CSingleInstance::kHandOverTimeoutMs));
    // A timer never runs early by half its time.
    EXPECT_GE(took.elapsed(), CSingleInstance::kHandOverTimeoutMs / 2);
    EXPECT_TRUE(first.paths.isEmpty());
    EXPECT_EQ(first.raises, 0);
}

// One request a connection: a second one on it is neither answered nor acted on.
TEST(SingleInstance, ASecondRequestOnOneConnectionIsNotActedOn)
{
    const QString name = UniqueName();
    FirstCopy first(name);
    ASSERT_TRUE(first.instance.Listen());
    QLocalSocket copy;
    copy.connectToServer(name);
    ASSERT_TRUE(copy.waitForConnected(2000));
    copy.write(OpenRequest(QStringLiteral("/datos/uno.snx")));
    copy.flush();
    ASSERT_TRUE(ServeUntil([&] { return copy.bytesAvailable() > 0 && !first.paths.isEmpty(); }));
    EXPECT_EQ(copy.readAll(), QByteArray("A"));
    copy.write(OpenRequest(QStringLiteral("/datos/dos.snx")));
    copy.write(OpenRequest(QString()));
    copy.flush();
    // An answer or an act would come at once; a while of nothing is waited for.
    EXPECT_FALSE(ServeUntil([&] { return copy.bytesAvailable() > 0 || first.paths.size() > 1 || first.raises > 0; },
                            1500));
    EXPECT_EQ(first.paths, QStringList {QStringLiteral("/datos/uno.snx")});
    EXPECT_EQ(first.raises, 0);
}

// The request is acted on once the socket's own signal has ended. The act may serve events (an
// open that asks the user something) while the other copy, answered, goes and its socket with
// it: inside the socket's signal that would leave the signal running on a socket that is gone.
TEST(SingleInstance, TheRequestIsActedOnOnlyAfterTheSocketsSignalHasEnded)
{
    const QString name = UniqueName();
    CSingleInstance first(name);
    ASSERT_TRUE(first.Listen());
    auto *server = first.findChild<QLocalServer *>();
    ASSERT_NE(server, nullptr);
    QStringList steps;
    QPointer<QLocalSocket> served;
    // Heard after the server's own handler of the same signal.
    QObject::connect(server, &QLocalServer::newConnection, [&] {
        for (QLocalSocket *s : server->findChildren<QLocalSocket *>()) {
            if (!served) {
                served = s;
                QObject::connect(s, &QLocalSocket::readyRead, [&] { steps << QStringLiteral("signal ended"); });
            }
        }
    });
    bool socketWentDuringTheAct = false;
    QObject::connect(&first, &CSingleInstance::openRequested, [&](const QString &p) {
        steps << QStringLiteral("open ") + p;
        ServeUntil([&] { return served.isNull(); });
        socketWentDuringTheAct = served.isNull();
    });
    QLocalSocket copy;
    // The copy goes as soon as it has its answer.
    QObject::connect(&copy, &QLocalSocket::readyRead, &copy, [&] { QTimer::singleShot(0, &copy, [&] { copy.abort(); }); });
    copy.connectToServer(name);
    ASSERT_TRUE(copy.waitForConnected(2000));
    ASSERT_TRUE(ServeUntil([&] { return !served.isNull(); }));
    copy.write(OpenRequest(QStringLiteral("/datos/a.snx")));
    copy.flush();
    EXPECT_TRUE(ServeUntil([&] { return steps.size() >= 2; }));
    EXPECT_EQ(steps, (QStringList {QStringLiteral("signal ended"), QStringLiteral("open /datos/a.snx")}));
    EXPECT_TRUE(socketWentDuringTheAct);
}

} // namespace
