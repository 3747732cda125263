// The program itself started twice: the second copy hands its file to the first and ends
// without a window; one without a file only brings the first forward; a copy killed without
// clearing up leaves a socket that the next start takes over.

#include "TestSupport.h"

#include "../comm/PtyLink.h"

#include "app/SingleInstance.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#ifdef TSR_PROGRAM

namespace {

class TwoCopiesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        // A folder of its own for the socket (the local server lives in the temporary folder)
        // and for every setting, so that no other run of the program is reached.
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), root.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tsr.app.debug=true"));
        // A killed copy has no chance to free what it holds.
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        socketPath = root.filePath(CSingleInstance::DefaultServerName());
    }
    void TearDown() override
    {
        for (QProcess *p : {&first, &second}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(10000);
            }
        }
    }
    void Start(QProcess &p, const QStringList &args = {})
    {
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(TSR_PROGRAM), args);
        ASSERT_TRUE(p.waitForStarted(20000));
    }
    // The first copy listens once its socket is there and answers on it.
    bool Listening()
    {
        return WaitUntil([&] { return QFileInfo::exists(socketPath); }, 60000);
    }
    bool OutputContains(QProcess &p, const QByteArray &text)
    {
        return WaitUntil([&] {
            output += p.readAll();
            return output.contains(text);
        }, 30000);
    }

    QTemporaryDir root;
    QProcessEnvironment env;
    QString socketPath;
    QProcess first;
    QProcess second;
    QByteArray output;
};

TEST_F(TwoCopiesTest, SecondCopyHandsOverOrRaisesAndEnds)
{
    Start(first);
    ASSERT_TRUE(Listening());

    Start(second, {QStringLiteral("/datos/sesión.snx")});
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(OutputContains(first, QStringLiteral("hands over \"/datos/sesión.snx\"").toUtf8()));

    Start(second, {QStringLiteral("AutoConnect")});
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(OutputContains(first, "asks this one to come forward"));
    EXPECT_FALSE(output.contains("AutoConnect"));
    EXPECT_EQ(first.state(), QProcess::Running);
}

TEST_F(TwoCopiesTest, SocketOfAKilledCopyIsTakenOver)
{
    Start(first);
    ASSERT_TRUE(Listening());
    first.kill();
    ASSERT_TRUE(first.waitForFinished(20000));
    ASSERT_TRUE(QFileInfo::exists(socketPath));   // left behind

    // The next copy starts as the first one and serves later copies.
    QProcess next;
    Start(next);
    ASSERT_TRUE(WaitUntil([&] {
        CSingleInstance probe(socketPath);
        return probe.HandOverTo(QString(), 1000) == CSingleInstance::HandOver::Raised;
    }, 60000));
    EXPECT_EQ(next.state(), QProcess::Running);
    next.kill();
    next.waitForFinished(20000);
}

} // namespace

#endif
