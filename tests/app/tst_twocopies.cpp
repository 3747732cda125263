// The program itself started twice: the second copy hands its file to the first and ends
// without a window; one without a file only brings the first forward; a copy killed without
// clearing up leaves a socket that the next start takes over.

#include "ForeignUser.h"
#include "TestSupport.h"

#include "../comm/PtyLink.h"

#include "app/SingleInstance.h"
#include "data/RecSession.h"
#include "data/SessionExport.h"
#include "tools/fixtures/MemoryImageBuilder.h"
#include "util/FileNameBytes.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <memory>
#include <optional>

#include <stdio.h>

#ifdef TSR_PROGRAM

namespace {

class TwoCopiesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        // Folders of its own for the socket and for every setting, so that no other run of the
        // program is reached.
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), root.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tsr.app.debug=true"));
        // A killed copy has no chance to free what it holds.
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        // The socket goes into the user's runtime folder.
        const QString runtime = root.filePath(QStringLiteral("run"));
        QDir().mkdir(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        socketPath = runtime + u'/' + CSingleInstance::SocketFileName();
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

// A file manager opens ten files in a row, the first large, one with a name that is no UTF-8:
// the running copy stays, and opens every one in the order handed.
TEST_F(TwoCopiesTest, TenHandOversInARowOpenInOrder)
{
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tsr.app*.debug=true"));
    std::vector<unsigned char> image;
    for (const std::vector<std::uint8_t> &sample : fixture::SampleMemoryImages()) {
        std::vector<unsigned char> copy(sample.begin(), sample.end());
        CRecSession probe(nullptr);
        if (probe.LoadSessionData(copy, {}, 256) == 1) {
            image.assign(sample.begin(), sample.end());
            break;
        }
    }
    ASSERT_FALSE(image.empty());
    const auto write = [&](const QString &name) {
        SessionFileRecords r;
        r.pageSize = 256;
        r.configData = image;
        r.sessionName = name;
        r.instrumentName = QStringLiteral("Caldera");
        const QString path = root.filePath(name + QStringLiteral(".snx"));
        EXPECT_TRUE(SaveSessionFile(path, SessionFileWriter::Export, r));
        return path;
    };
    const QString large = write(QStringLiteral("Grande"));
    {
        QFile f(large);
        ASSERT_TRUE(f.open(QIODevice::Append));
        ASSERT_GT(f.write("Relleno=" + QByteArray(96 << 20, 'x') + ";\r\n"), 0);
    }
    QList<QByteArray> names;
    for (int i = 0; i < 10; ++i) {
        QString path = write(QStringLiteral("Entregada%1").arg(i));
        if (i == 0)
            path = large;
        QByteArray bytes = QFile::encodeName(path);
        if (i == 3) {
            // Renamed to a name whose bytes are no UTF-8.
            const QByteArray odd = QFile::encodeName(root.path()) + "/r\xE9sum\xE9.snx";
            ASSERT_EQ(::rename(bytes.constData(), odd.constData()), 0);
            bytes = odd;
        }
        names << bytes;
    }

    Start(first);
    ASSERT_TRUE(Listening());
    for (const QByteArray &name : names) {
        QProcess copy;
        copy.setProcessEnvironment(env);
        copy.setProcessChannelMode(QProcess::MergedChannels);
        // The name as a file manager passes it: its bytes, relative to the copy's folder.
        copy.setWorkingDirectory(root.path());
        copy.setProgram(QStringLiteral(TSR_PROGRAM));
        copy.setArguments({QFile::decodeName(name.mid(name.lastIndexOf('/') + 1))});
        if (name.contains('\xE9')) {
            // QProcess would pass the text; the bytes go through a shell.
            copy.setProgram(QStringLiteral("/bin/sh"));
            copy.setArguments({QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$(printf 'r\\351sum\\351.snx')\""),
                               QStringLiteral(TSR_PROGRAM)});
        }
        copy.start();
        ASSERT_TRUE(copy.waitForStarted(20000));
        ASSERT_TRUE(copy.waitForFinished(60000));
        EXPECT_EQ(copy.exitCode(), 0) << copy.readAll().toStdString();
    }
    QList<QByteArray> expected;
    for (const QByteArray &name : names)
        expected << "session file \"" + FileNameForDisplay(FileNameFromBytes(name)).toUtf8() + "\" opened";
    EXPECT_TRUE(OutputContains(first, expected.back())) << output.toStdString();
    qsizetype at = 0;
    for (const QByteArray &line : expected) {
        const qsizetype found = output.indexOf(line, at);
        EXPECT_GE(found, 0) << line.toStdString();
        if (found >= 0)
            at = found + line.size();
    }
    EXPECT_FALSE(output.contains("not opened")) << output.toStdString();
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

// A value nested without end in both profiles and the device list: the program starts, takes
// its name and keeps running.
TEST_F(TwoCopiesTest, NestedVariantValuesInTheSettingsDoNotStopTheProgram)
{
    const QString folder = root.filePath(QStringLiteral("config/Morvane"));
    const QByteArray deep = "Deep=" + NestedVariantValue(200000) + "\n";
    for (const char *file : {"Tessaro II.ini", "Quadrel Professional.ini", "PortScout.ini"})
        ASSERT_TRUE(PutFileBytes(folder + u'/' + QLatin1String(file), "[Settings]\n" + deep));
    Start(first);
    ASSERT_TRUE(Listening());
    EXPECT_FALSE(first.waitForFinished(2000));
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_TRUE(FileBytes(folder + QStringLiteral("/Tessaro II.ini")).contains("\n" + deep));
}

// The program's name held by another user, by a listener or by a plain file: the program
// starts all the same, says so in its log and hands nothing over.
TEST_F(TwoCopiesTest, ANameHeldByAnotherUserDoesNotStopTheStart)
{
    for (const bool listener : {true, false}) {
        SCOPED_TRACE(listener);
        output.clear();
        std::unique_ptr<CForeignListener> squatter;
        if (listener) {
            squatter = std::make_unique<CForeignListener>(socketPath, true);
            ASSERT_TRUE(squatter->IsListening());
        } else {
            ASSERT_TRUE(MakeForeignFile(socketPath));
        }
        Start(first, {QStringLiteral("/datos/propio.snx")});
        EXPECT_TRUE(OutputContains(first, "passed over, this copy starts on its own"));
        EXPECT_FALSE(first.waitForFinished(2000));
        EXPECT_EQ(first.state(), QProcess::Running);
        if (squatter) {
            EXPECT_EQ(squatter->BytesReceived(), 0);
        }
        first.kill();
        first.waitForFinished(20000);
        QFile::remove(socketPath);
    }
}

#ifdef TSR_DEMO_SCRIPT
// The demo started in a desktop session where the program already runs (the same runtime and
// temporary folders): its own program starts beside the running one, on its simulated logger,
// and asks the running one for nothing. Stopped, it ends its program and takes its folder along.
TEST_F(TwoCopiesTest, TheDemoStartsItsOwnProgramBesideARunningCopy)
{
    Start(first);
    ASSERT_TRUE(Listening());
    QProcess demo;
    QProcessEnvironment demoEnv = env;
    demoEnv.insert(QStringLiteral("TSR_DEMO_BUILT"), QStringLiteral(TSR_BUILD_DIR));
    // The demo's work folder goes into its temporary folder; a socket's path has at most 107
    // bytes, so under a deep test folder the demo works in a short one.
    std::optional<QTemporaryDir> shortRoot;
    QString demoRoot = root.path();
    const QString socketTail = QStringLiteral("/tsr-demo.XXXXXX/run/") + CSingleInstance::SocketFileName();
    if (QFile::encodeName(demoRoot + socketTail).size() > 100) {
        shortRoot.emplace(QStringLiteral("/tmp/tsrXXXXXX"));
        ASSERT_TRUE(shortRoot->isValid());
        demoRoot = shortRoot->path();
        demoEnv.insert(QStringLiteral("TMPDIR"), demoRoot);
    }
    demo.setProcessEnvironment(demoEnv);
    demo.setProcessChannelMode(QProcess::MergedChannels);
    const auto stopDemo = qScopeGuard([&] {
        if (demo.state() != QProcess::NotRunning) {
            demo.terminate();
            demo.waitForFinished(30000);
        }
    });
    demo.start(QStringLiteral(TSR_DEMO_SCRIPT), {});
    ASSERT_TRUE(demo.waitForStarted(20000));
    // Its program listens as a first copy, in the demo's own runtime folder.
    const auto workFolders = [&] {
        return QDir(demoRoot, QStringLiteral("tsr-demo.*"), QDir::Name, QDir::Dirs | QDir::NoDotAndDotDot).entryList();
    };
    const auto demoSocket = [&] {
        for (const QString &work : workFolders())
            if (QFileInfo::exists(demoRoot + u'/' + work + QStringLiteral("/run/") + CSingleInstance::SocketFileName()))
                return true;
        return false;
    };
    QByteArray said;
    const bool listening = WaitUntil([&] {
        said += demo.readAll();
        return demoSocket() || demo.state() == QProcess::NotRunning;
    }, 60000);
    said += demo.readAll();
    ASSERT_TRUE(listening && demoSocket()) << said.toStdString();
    EXPECT_TRUE(said.contains("Simulated logger Q208")) << said.toStdString();
    EXPECT_FALSE(demo.waitForFinished(1000));
    EXPECT_EQ(demo.state(), QProcess::Running);
    output += first.readAll();
    EXPECT_FALSE(output.contains("come forward")) << output.toStdString();

    demo.terminate();
    ASSERT_TRUE(demo.waitForFinished(30000));
    EXPECT_TRUE(workFolders().isEmpty()) << workFolders().join(u' ').toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);
}
#endif

} // namespace

#endif
