/*
 * Exercises the helpers that find, start and wait for neighbouring programs, open documents and
 * prepare the configuration folder. Shell scripts in a temporary directory play the programs,
 * FakeLister supplies the window list, and a callback takes the place of the desktop opener.
 * Scripts that must stay alive wait for a marker file, so a test decides when a program ends and
 * can check what happened meanwhile. Shared settings written beforehand choose the folders and
 * window names. The window lister, the desktop opener and the environment are process-wide state,
 * which outlives a single test unless it is put back.
 */
#include "TestSupport.h"
#include "TimerTicks.h"

#include "util/AppProfile.h"
#include "util/Process.h"
#include "util/ResString.h"
#include "util/SiblingPrograms.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <optional>

namespace {

// Installs itself as the process-wide lister for as long as it lives and leaves none installed
// afterwards. Only one should exist at a time, because the destructor sets null and does not bring
// back an earlier lister.
class FakeLister : public ITopLevelWindowLister
{
public:
    FakeLister() { SetTopLevelWindowLister(this); }
    ~FakeLister() override { SetTopLevelWindowLister(nullptr); }
    std::vector<TopLevelWindowInfo> TopLevelWindows() override
    {
        // The counter separates a search that found nothing from one that never took place; both
        // return 0 to the caller.
        ++calls;
        return windows;
    }
    std::vector<TopLevelWindowInfo> windows;
    int calls = 0;
};

void SetShared(const QString &entry, const QString &value)
{
    // Must stay in scope across the write, or the value would go to whichever profile is current.
    SharedProfileScope shared;
    TsrProfile().WriteProfileString(QStringLiteral("Settings"), entry, value);
}

// A shell script standing in for a helper program.
QString WriteScript(const QString &path, const QByteArray &body)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n" + body + "\n");
    // Closed before the script is started: Linux refuses to execute a file that is still open for
    // writing.
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Waits (without a fixed sleep) until the file exists; false after the deadline.
bool WaitForFile(const QString &path, int ms = 20000)
{
    QDeadlineTimer deadline(ms);
    while (!QFileInfo::exists(path)) {
        if (deadline.hasExpired())
            return false;
        // Events are handled between the looks at the file so that Qt can go on with its own work.
        // This call returns at once when nothing is pending, hence the short sleep that keeps the
        // loop from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

// The script ends once the test has created the marker (at most 20 s).
QByteArray WaitForMarker(const QString &marker)
{
    // 2000 rounds of 0.01 s give the limit, which keeps a script from running forever when a test
    // fails before making the marker. The path stands in single quotes, so it must not contain one
    // itself. The text ends without a separator; callers add a newline or a semicolon before
    // further commands.
    return "i=0; while [ ! -e '" + marker.toUtf8() + "' ] && [ $i -lt 2000 ]; do sleep 0.01; i=$((i+1)); done";
}

// Counts key presses in event(), since a plain QObject has no key handler to override. Tests post
// keys straight to it, so no window or focus is needed.
class KeyCounter : public QObject
{
public:
    int keys = 0;

protected:
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::KeyPress)
            ++keys;
        return QObject::event(e);
    }
};

} // namespace

class SiblingTest : public AppTest
{
protected:
    QTemporaryDir dir;
};

TEST(SiblingWindow, PrefixMatch)
{
    struct Case
    {
        const char *text;
        const char *name;
        bool match;
    };
    // Case matters, and a title shorter than the name does not match. An empty name matches every
    // title, which is why the window search has to stop by itself when no name is set.
    const Case cases[] = {
        {"Quadrel Report - sesion.qdb", "Quadrel Report", true},
        {"Quadrel Report", "Quadrel Report", true},
        {"Quadrel", "Quadrel Report", false},
        {"quadrel report", "Quadrel Report", false},
        {"Other", "", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(WindowTextBeginsWith(QString::fromLatin1(c.text), QString::fromLatin1(c.name)), c.match) << c.text;
    // Only 253 characters of a title are read.
    EXPECT_TRUE(WindowTextBeginsWith(QString(300, QLatin1Char('a')), QString(253, QLatin1Char('a'))));
    // The title is cut to 253 characters before the comparison, so a name of 254 cannot match even
    // though the full title begins with it.
    EXPECT_FALSE(WindowTextBeginsWith(QString(300, QLatin1Char('a')), QString(254, QLatin1Char('a'))));
}

TEST_F(SiblingTest, FindQuadrelWindow)
{
    FakeLister lister;
    // Each window tests one condition: 11 has the class but too short a title, 12 has the title
    // but another class, 13 fits both, and 14 would fit too but comes later. In 13 the match is on
    // the second class string, and "QuadrelMain1" passes because the class is compared as a prefix
    // as well.
    lister.windows = {{11, QStringLiteral("Quadrel"), {QStringLiteral("qdreport"), QStringLiteral("QuadrelMain")}},
                      {12, QStringLiteral("Quadrel Report - x"), {QStringLiteral("Other")}},
                      {13, QStringLiteral("Quadrel Report - a.qdb"), {QStringLiteral("qd"), QStringLiteral("QuadrelMain1")}},
                      {14, QStringLiteral("Quadrel Report"), {QStringLiteral("QuadrelMain")}}};

    SetShared(QStringLiteral("ClassName"), QStringLiteral("QuadrelMain"));
    EXPECT_EQ(FindQuadrelWindow(), 0u);   // no window name: no search at all
    EXPECT_EQ(lister.calls, 0);

    SetShared(QStringLiteral("WindowName"), QStringLiteral("Quadrel Report"));
    EXPECT_EQ(FindQuadrelWindow(), 13u);   // the first window whose title and class both begin so
    EXPECT_EQ(lister.calls, 1);
    EXPECT_EQ(TsrProfile().Current(), CAppProfile::Which::Own);

    SetShared(QStringLiteral("WindowName"), QStringLiteral("Quadrel Report 2"));
    EXPECT_EQ(FindQuadrelWindow(), 0u);

    // At 261 characters the name is refused before any windows are listed, so the call count,
    // reset here, must stay at zero.
    SetShared(QStringLiteral("WindowName"), QString(261, QLatin1Char('Q')));
    lister.calls = 0;
    EXPECT_EQ(FindQuadrelWindow(), 0u);   // too long to be a real name
    EXPECT_EQ(lister.calls, 0);
}

TEST(SiblingWindow, X11ListerWithoutServerFindsNothing)
{
    // Kept so that later tests in the same process see the display they started with.
    const QByteArray previous = qgetenv("DISPLAY");
    qputenv("DISPLAY", ":987");   // no server there
    EXPECT_TRUE(X11WindowLister().TopLevelWindows().empty());
    // Without the variable there is not even a name to connect to; this must end in an empty list
    // just like a server that does not answer.
    qunsetenv("DISPLAY");
    EXPECT_TRUE(X11WindowLister().TopLevelWindows().empty());
    if (!previous.isEmpty())
        qputenv("DISPLAY", previous);
}

TEST_F(SiblingTest, ShellOpenDocumentAndFolderFallback)
{
    std::vector<QUrl> opened;
    bool succeed = true;
    // The opener records each address and answers with the current value of succeed. Both are
    // captured by reference, so the test can change the outcome between calls.
    SetDesktopOpener([&](const QUrl &u) {
        opened.push_back(u);
        return succeed;
    });
    const QString doc = dir.filePath(QStringLiteral("report.docx"));
    // The temporary object closes at the end of the statement and leaves an empty file, which is
    // enough for a check that the document exists.
    QFile(doc).open(QIODevice::WriteOnly);

    // Results above 32 mean success, the convention of the Windows ShellExecute call.
    EXPECT_GT(ShellOpenDocument(doc, QString(), true), 32);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(doc));

    opened.clear();
    succeed = false;
    EXPECT_EQ(ShellOpenDocument(doc, QString(), true), kShellNoAssociation);
    // After the document is refused its folder is tried second, and the result still reports the
    // failure of the document.
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1], QUrl::fromLocalFile(dir.path()));

    opened.clear();
    // With false as the last argument there is no folder fallback, so one attempt is made instead
    // of two.
    EXPECT_EQ(ShellOpenDocument(doc, QString(), false), kShellNoAssociation);
    EXPECT_EQ(opened.size(), 1u);

    opened.clear();
    succeed = true;
    EXPECT_EQ(ShellOpenDocument(dir.filePath(QStringLiteral("missing.pdf")), QString(), true), kShellFileNotFound);
    // A missing document is never handed to the opener; only its folder is. The folder opens this
    // time, yet the caller still learns that the file was not found.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(dir.path()));
    // The opener refers to local variables, so it has to be removed before they go out of scope.
    SetDesktopOpener({});
}

TEST_F(SiblingTest, ShellOpenPagesDocumentsAndPrograms)
{
    std::vector<QUrl> opened;
    SetDesktopOpener([&](const QUrl &u) {
        opened.push_back(u);
        return true;
    });
    EXPECT_TRUE(ShellOpen(QStringLiteral("https://example.com/descargas"), QString(), QString()));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl(QStringLiteral("https://example.com/descargas")));

    QFile(dir.filePath(QStringLiteral("a.txt"))).open(QIODevice::WriteOnly);
    // A relative name is resolved against the folder given as the last argument, not against the
    // current directory.
    EXPECT_TRUE(ShellOpen(QStringLiteral("a.txt"), QString(), dir.path()));
    EXPECT_EQ(opened.back(), QUrl::fromLocalFile(dir.filePath(QStringLiteral("a.txt"))));
    // This opener accepts everything, so the refusal can only come from the missing file.
    EXPECT_FALSE(ShellOpen(QStringLiteral("none.txt"), QString(), dir.path()));

    // A program is started in the folder.
    const QString marker = dir.filePath(QStringLiteral("ran"));
    // The script records its working directory, and the marker shows that an executable file is
    // run rather than passed to the opener.
    WriteScript(dir.filePath(QStringLiteral("tool")), "pwd > '" + marker.toUtf8() + "'");
    EXPECT_TRUE(ShellOpen(QStringLiteral("tool"), QString(), dir.path()));
    ASSERT_TRUE(WaitForFile(marker));
    SetDesktopOpener({});
}

TEST_F(SiblingTest, LoaderMissingReturnsAtOnce)
{
    EXPECT_EQ(RunSnxLoaderAndWait(dir.path()), ProcessWaitResult::NotFound);
    // A missing loader is passed over without a message, unlike a missing program in RunAndWait.
    EXPECT_EQ(messages.Count(), 0);
}

TEST_F(SiblingTest, LoaderRunsByItsPathWhileTimersRunAndInputIsDropped)
{
    const QString marker = dir.filePath(QStringLiteral("marker"));
    const QString ran = dir.filePath(QStringLiteral("ran"));
    WriteScript(dir.filePath(kSnxLoaderFileName), WaitForMarker(marker) + "\npwd > '" + ran.toUtf8() + "'");

    // A program of the same name earlier on the search path must not be the one started.
    QTemporaryDir other;
    const QString impostor = other.filePath(QStringLiteral("impostor"));
    WriteScript(other.filePath(kSnxLoaderFileName), "touch '" + impostor.toUtf8() + "'");
    // The folder of the impostor now comes first on the search path. Starting the loader by its
    // bare name would run that script and leave the impostor file behind.
    qputenv("PATH", other.path().toLocal8Bit() + ":" + qgetenv("PATH"));

    KeyCounter receiver;
    int ticks = 0;
    QTimer timer;
    // The key is posted on the first tick and the loader is released on the third, so the key is
    // queued while the wait is certain to be running. If the wait blocked timers, the marker would
    // not appear and the script would run to its own limit.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        if (ticks == 1)
            QCoreApplication::postEvent(&receiver, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier));
        else if (ticks == 3)
            QFile(marker).open(QIODevice::WriteOnly);   // lets the loader end, after the key went by
    });
    timer.start(5);
    const ProcessWaitResult result = RunSnxLoaderAndWait(dir.path());
    timer.stop();
    EXPECT_EQ(result, ProcessWaitResult::Finished);
    EXPECT_GE(ticks, 3);   // the loader could only end after the timer ran
    // A key that had merely been held back during the wait would be delivered here and counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(receiver.keys, 0);   // dropped, not just delayed
    ASSERT_TRUE(QFileInfo::exists(ran));
    QFile f(ran);
    f.open(QIODevice::ReadOnly);
    // Both sides are made canonical because the temporary directory may be reached through a
    // symbolic link; trimming removes the newline that pwd prints.
    EXPECT_EQ(QDir(QString::fromLocal8Bit(f.readAll().trimmed())).canonicalPath(), QDir(dir.path()).canonicalPath());
    EXPECT_FALSE(QFileInfo::exists(impostor));
}

TEST_F(SiblingTest, RunAndWaitFromTheSharedAppDirectory)
{
    SetShared(QStringLiteral("AppDirectory"), dir.path());
    const QString ran = dir.filePath(QStringLiteral("splash-ran"));
    WriteScript(dir.filePath(QStringLiteral("QDSplash.exe")), "touch '" + ran.toUtf8() + "'");
    EXPECT_EQ(RunAndWait(QStringLiteral("QDSplash.exe")), ProcessWaitResult::Finished);
    EXPECT_TRUE(QFileInfo::exists(ran));
    EXPECT_EQ(messages.Count(), 0);
    EXPECT_EQ(TsrProfile().Current(), CAppProfile::Which::Own);

    EXPECT_EQ(RunAndWait(QStringLiteral("Missing.exe")), ProcessWaitResult::NotFound);
    ASSERT_EQ(messages.Count(), 1);
    QString expected = LoadResString(Str::k600_InicioProcesoHa);
    // The expected message is the resource text with its placeholder filled by the full path in
    // the shared folder, not by the bare name that was asked for.
    expected.replace(QStringLiteral("%s"), dir.filePath(QStringLiteral("Missing.exe")));
    EXPECT_EQ(messages.Texts().first(), expected);

    // There but not a program this system can start.
    QFile notProgram(dir.filePath(QStringLiteral("Broken.exe")));
    notProgram.open(QIODevice::WriteOnly);
    notProgram.write("not a program");
    notProgram.close();
    // The execute bit is set but the content has neither a "#!" line nor a binary header, so the
    // file is found and the system then refuses to start it. That separates StartFailed from
    // NotFound.
    notProgram.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(RunAndWait(QStringLiteral("Broken.exe")), ProcessWaitResult::StartFailed);
    // Messages add up within this test: one for the missing program and one for the broken one.
    EXPECT_EQ(messages.Count(), 2);
}

// The program run without a wait: the call returns at once, and while the program runs a 1 ms
// timer keeps firing and a key typed meanwhile reaches its field; then how it ended, with message
// 600 for a program that is missing or will not start. A context that went calls back nothing.
// The program ends only once the test has seen both while it ran (nothing hangs on how fast a
// loaded machine turns the loop), and never by itself within the test's wait.
TEST_F(SiblingTest, RunProgramWaitsForNothing)
{
    SetShared(QStringLiteral("AppDirectory"), dir.path());
    const QString ran = dir.filePath(QStringLiteral("tool-ran"));
    const QString release = dir.filePath(QStringLiteral("release"));
    // The touch runs only after the loop has ended, so this file proves that the script went on to
    // its end.
    WriteScript(dir.filePath(QStringLiteral("PortScout")), WaitForMarker(release) + "; touch '" + ran.toUtf8() + "'");
    QFile notProgram(dir.filePath(QStringLiteral("Broken.exe")));
    ASSERT_TRUE(notProgram.open(QIODevice::WriteOnly));
    notProgram.write("not a program");
    notProgram.close();
    notProgram.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    struct Row { const char *program; ProcessWaitResult result; bool message; };
    const Row rows[] = {
        {"PortScout", ProcessWaitResult::Finished, false},
        {"Missing.exe", ProcessWaitResult::NotFound, true},
        {"Broken.exe", ProcessWaitResult::StartFailed, true},
    };
    constexpr int kTicksWanted = 5;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.program);
        // Clearing makes the count below belong to this program alone.
        messages.Clear();
        KeyCounter field;
        std::optional<ProcessWaitResult> result;
        QObject context;
        RunProgram(QString::fromLatin1(r.program), &context, [&result](ProcessWaitResult got) { result = got; });
        // Even a missing or broken program must not report from inside the call; its result comes
        // later, through the event loop.
        EXPECT_FALSE(result.has_value());
        TimerTicks ticks;
        QCoreApplication::postEvent(&field, new QKeyEvent(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x")));
        bool typedWhileRunning = false;
        int ticksWhileRunning = 0;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, &field, [&] {
            // Creates the release file once, after one key and five ticks have been seen with no
            // result yet. For the two programs that fail, the result usually ends the loop first,
            // and nothing in their rows depends on this handler.
            if (result || typedWhileRunning || field.keys != 1 || ticks.Count() < kTicksWanted)
                return;
            typedWhileRunning = true;
            ticksWhileRunning = ticks.Count();
            QFile marker(release);
            EXPECT_TRUE(marker.open(QIODevice::WriteOnly));
        });
        watch.start(5);
        // At 15 s this is shorter than the 20 s the script waits, so a script that gave up by
        // itself could not pass for one that was released.
        QDeadlineTimer deadline(15000);
        while (!result && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, r.result);
        EXPECT_EQ(messages.Count(), r.message ? 1 : 0);
        if (r.message) {
            QString expected = LoadResString(Str::k600_InicioProcesoHa);
            expected.replace(QStringLiteral("%s"), dir.filePath(QString::fromLatin1(r.program)));
            // value(0) gives an empty string when there is no message, so the comparison fails
            // cleanly instead of reading past the list.
            EXPECT_EQ(messages.Texts().value(0), expected);
        } else {
            EXPECT_TRUE(QFileInfo::exists(ran));
            EXPECT_TRUE(typedWhileRunning);
            EXPECT_GE(ticksWhileRunning, kTicksWanted);
        }
    }
    // Declared outside the block, so a callback that came too late would still write to a living
    // variable and be noticed.
    bool called = false;
    {
        QObject gone;
        RunProgram(QStringLiteral("Missing.exe"), &gone, [&called](ProcessWaitResult) { called = true; });
    }
    QElapsedTimer t;
    t.start();
    // The context is gone before the loop first turns. These 50 ms give a wrongly kept callback
    // the chance to arrive.
    while (t.elapsed() < 50)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_FALSE(called);
}

TEST_F(SiblingTest, ConfigFileFolder)
{
    SetShared(QStringLiteral("InstConfigDirectory"), dir.path());
    const QString expected = dir.path() + QLatin1Char('/') + LoadResString(Str::k463_TessaroII) + QLatin1Char('/');
    EXPECT_EQ(ConfigFileFolder(), expected);
    EXPECT_TRUE(QFileInfo(expected).isDir());
    // A second call must accept the existing folder and not take it for a failure to create one.
    EXPECT_EQ(ConfigFileFolder(), expected);   // already there

    // Under a plain file no folder can be made.
    QFile(dir.filePath(QStringLiteral("file"))).open(QIODevice::WriteOnly);
    // The base is now a plain file, so creating a folder below it fails, and an empty string tells
    // the caller so.
    SetShared(QStringLiteral("InstConfigDirectory"), dir.filePath(QStringLiteral("file")));
    EXPECT_TRUE(ConfigFileFolder().isEmpty());

    // No suite folder set: the user's own folder stands in; nothing is created at the root.
    SetShared(QStringLiteral("InstConfigDirectory"), QString());
    const QString fallback = ConfigFileFolder();
    EXPECT_TRUE(QFileInfo(fallback).isAbsolute());
    EXPECT_TRUE(QFileInfo(fallback).isDir());
    EXPECT_TRUE(fallback.endsWith(u'/' + LoadResString(Str::k463_TessaroII) + u'/')) << fallback.toStdString();
    // Joining an empty base with the folder name would give exactly this path at the root.
    EXPECT_FALSE(QFileInfo(QLatin1Char('/') + LoadResString(Str::k463_TessaroII)).exists());
}

TEST(SiblingDialog, NameFilters)
{
    const QString filters = LoadResString(Str::k604_ArchivoConfiguracionQuadrel);
    EXPECT_EQ(DialogNameFilters(filters), QStringList{filters.section(QLatin1Char('|'), 0, 0)});
    EXPECT_EQ(DialogNameFilters(QStringLiteral("Archivo de configuración Quadrel (*.qdc)|*.qdc||")),
              QStringList{QStringLiteral("Archivo de configuración Quadrel (*.qdc)")});
    // A label without a pattern gets it in brackets, with semicolons turned into the spaces Qt
    // expects: "Textos" and "*.txt;*.csv" become "Textos (*.txt *.csv)". A label that already
    // shows its pattern stays as it is, and the closing bars add no entry.
    EXPECT_EQ(DialogNameFilters(QStringLiteral("Textos|*.txt;*.csv|Todos (*.*)|*.*||")),
              (QStringList{QStringLiteral("Textos (*.txt *.csv)"), QStringLiteral("Todos (*.*)")}));
}

// Keep last: a quit request ends every event loop of this test program from here on.
TEST_F(SiblingTest, QuitDuringTheWaitIsNotSwallowed)
{
    const QString marker = dir.filePath(QStringLiteral("marker"));
    WriteScript(dir.filePath(kSnxLoaderFileName), WaitForMarker(marker));
    // The wait runs inside the application's own loop, as in the program, and the user
    // closes the program meanwhile.
    ProcessWaitResult result = ProcessWaitResult::Finished;
    // The zero timer fires once exec() is running, which puts the wait inside the outer loop. The
    // quit follows 20 ms later, while the loader still waits for a marker nobody has made. Both
    // loops must end: were the request lost in the inner wait, exec() would not return.
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(20, [] { QCoreApplication::quit(); });
        result = RunSnxLoaderAndWait(dir.path());
    });
    QCoreApplication::exec();
    EXPECT_EQ(result, ProcessWaitResult::Abandoned);
    EXPECT_EQ(AbandonedProcessCount(), 1);
    QFile(marker).open(QIODevice::WriteOnly);   // the loader, left running, now ends by itself
    QDeadlineTimer deadline(20000);
    while (AbandonedProcessCount() > 0 && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Outside a running event loop, processEvents() leaves objects marked with deleteLater()
        // alone, so their deletion is forced here in case the count depends on it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_EQ(AbandonedProcessCount(), 0);
}
