// The start-up sequence: its order, the steps each preference gates, the command-line file,
// the one-shot request of a sibling program, a second copy with and without a file, a
// hand-over nobody takes, the suite's version check and registry defaults, the splash, and the
// edition's caption.

#include "ForeignUser.h"
#include "TestSupport.h"
#include "tests/data/PcRecordingSupport.h"

#include "../comm/PtyLink.h"

#include "app/DataTreeView.h"
#include "app/DisplayDataView.h"
#include "app/MainFrame.h"
#include "app/PollTimer.h"
#include "app/StartUp.h"
#include "app/TsxApp.h"
#include "app/TsxDoc.h"
#include "comm/InstCommTsr.h"
#include "comm/InstConnected.h"
#include "tools/loggersim/LoggerSim.h"
#include "tools/loggersim/LoggerSimServer.h"
#include "util/AppProfile.h"
#include "util/FilePaths.h"
#include "util/ResString.h"
#include "util/ui/QtMessagePresenter.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QUuid>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

using HandOverResult = CSingleInstance::HandOver;

QStringList g_log;

class RecordingDoc : public CTsxDoc
{
public:
    RecordingDoc(CTsxApp *app, int entries, QList<int> openComs = {})
        : CTsxDoc(app), m_entries(entries), m_openComs(std::move(openComs))
    {
    }
    bool OpenSessionFile(const QString &path) override
    {
        g_log << QStringLiteral("OpenSessionFile:") + path;
        return true;
    }
    void LoadAddressBook() override
    {
        g_log << QStringLiteral("LoadAddressBook");
        for (int i = 0; i < m_entries; ++i)
            InsertInstrument(NewInstrumentEntry());
        // Entries on these COM numbers get a link and connect, as the list file's would.
        for (int com : m_openComs) {
            CInstConnected *entry = InsertInstrument(NewInstrumentEntry());
            auto comm = std::make_unique<CInstCommTsr>(Services());
            comm->m_Connection.Type = 0;
            comm->m_Connection.PortNum = com - 1;
            comm->m_Connection.DevName = QStringLiteral("COM%1").arg(com);
            entry->SetInstComm(std::move(comm));
            entry->ConnectInstrument();
        }
        if (!m_openComs.isEmpty())
            NotifyViews(nullptr, ViewHint::InstrumentsChanged, {});
    }
    bool ConfigureSelectedInstrument() override
    {
        g_log << QStringLiteral("Configure");
        return false;
    }

private:
    int m_entries;
    QList<int> m_openComs;
};

class HintLog : public IDocumentView
{
public:
    void OnUpdate(const void *, ViewHint hint, const ViewHintPayload &payload) override
    {
        g_log << QStringLiteral("Hint%1:%2").arg(int(hint)).arg(payload.instrument ? payload.instrument->m_nInstrumentId : 0);
    }
};

class RecordingStartUp : public CStartUp
{
public:
    using CStartUp::CStartUp;
    int entries = 0;
    QList<int> openComs;
    int handOverTimeout = 3000;
    HintLog hints;

protected:
    CSingleInstance::HandOver HandOver(const QString &path) override { return m_app.SingleInstance().HandOverTo(path, handOverTimeout); }
    std::unique_ptr<CTsxDoc> CreateDocument() override
    {
        auto doc = std::make_unique<RecordingDoc>(&m_app, entries, openComs);
        doc->AddView(&hints);
        return doc;
    }
    void RunSplash() override { g_log << QStringLiteral("Splash"); }
    void ShowMainFrame() override
    {
        g_log << QStringLiteral("ShowMainFrame");
        CStartUp::ShowMainFrame();
    }
    void ResetToolbar() override { g_log << QStringLiteral("ResetToolbar"); }
    void OpenCommandLineFile(const QString &path) override
    {
        g_log << QStringLiteral("CommandLine");
        CStartUp::OpenCommandLineFile(path);
    }
    void InitUpdates(const QString &appDirectory, const QString &caption, const QString &downloads) override
    {
        g_log << QStringLiteral("InitUpdates:") + caption;
        initUpdatesDownloads = downloads;
        initUpdatesAppDirectory = appDirectory;
    }
    void CheckForSoftwareUpdates(std::function<void()> then) override
    {
        g_log << QStringLiteral("SoftwareCheck");
        if (heldCheck)
            *heldCheck = std::move(then); // the check's answer comes when the test gives it
        else
            then();
    }
    void LoadAddressBook() override { CStartUp::LoadAddressBook(); }
    void ResumeDownloads() override
    {
        g_log << QStringLiteral("ResumeDownloads");
        CStartUp::ResumeDownloads();
    }
    void ActOnExFunction(int request) override
    {
        g_log << QStringLiteral("ExFunction:%1").arg(request);
        CStartUp::ActOnExFunction(request);
    }
    void CheckFirmwareUpdates() override { g_log << QStringLiteral("FirmwareCheck"); }

public:
    QString initUpdatesDownloads;
    QString initUpdatesAppDirectory;
    std::function<void()> *heldCheck = nullptr;
};

void SetShared(const QString &section, const QString &entry, const QString &value)
{
    SharedProfileScope shared;
    TsrProfile().WriteProfileString(section, entry, value);
}

QString Shared(const QString &section, const QString &entry)
{
    SharedProfileScope shared;
    return TsrProfile().GetProfileString(section, entry, QStringLiteral("<none>"));
}

QString WriteScript(const QString &path, const QByteArray &body)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n" + body + "\n");
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

void WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QByteArray Utf16Le(const QString &text)
{
    QByteArray out;
    for (QChar c : text) {
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
    return out;
}

bool WaitForFile(const QString &path)
{
    return WaitUntil([&] { return QFileInfo::exists(path); });
}

class StartUpTest : public AppTest
{
protected:
    void SetUp() override
    {
        g_log.clear();
        app = CTsxApp::Instance();
        ASSERT_NE(app, nullptr);
        app->SingleInstance().Close();
        app->SingleInstance().SetServerName(QStringLiteral("tsr-start-") + QUuid::createUuid().toString(QUuid::Id128));
        app->SetProgramFolder(programDir.path());
        // A suite that is set up: its version file agrees with the registry and the defaults are in.
        WriteFile(programDir.filePath(QStringLiteral("Quadrel.ini")), "[Quadrel]\nMajor=3\nMinor=1\nBuild=7\nInstallDate=hoy\n");
        SetShared("Settings", "InstalledVersion", "3.01.0007");
        SetShared("Settings", "InstallDate", "hoy");
        SetShared("Settings", "ResetRegistry", "No");
        SetShared("Settings", "AppDirectory", programDir.path());
    }
    void TearDown() override
    {
        app->SingleInstance().Close();
        app->SetProgramFolder(QString());
    }
    QStringList Args(const QString &file = QString()) const
    {
        QStringList a {QStringLiteral("tsr")};
        if (!file.isNull())
            a << file;
        return a;
    }

    CTsxApp *app = nullptr;
    QTemporaryDir programDir;
};

TEST_F(StartUpTest, FirstStartRunsTheStepsInOrder)
{
    RecordingStartUp startUp(*app);
    ASSERT_TRUE(startUp.Run(Args(QStringLiteral("/datos/a.snx"))));
    const QStringList expected {
        QStringLiteral("ShowMainFrame"),
        QStringLiteral("ResetToolbar"),
        QStringLiteral("CommandLine"),
        QStringLiteral("OpenSessionFile:/datos/a.snx"),
        QStringLiteral("LoadAddressBook"),
        QStringLiteral("InitUpdates:") + LoadResString(Str::k134_TessaroIIControl),
        QStringLiteral("SoftwareCheck"),
        QStringLiteral("ResumeDownloads"),
        QStringLiteral("ExFunction:0"),
        QStringLiteral("FirmwareCheck"),
    };
    EXPECT_EQ(g_log, expected);
    EXPECT_FALSE(startUp.EndedAsSecondCopy());
    ASSERT_NE(startUp.MainFrame(), nullptr);
    EXPECT_EQ(startUp.MainFrame()->windowTitle(), LoadResString(Str::k134_TessaroIIControl));
    EXPECT_TRUE(startUp.MainFrame()->windowState() & Qt::WindowMaximized);
    EXPECT_EQ(startUp.TemplateId(), 128);
    EXPECT_EQ(startUp.Document()->GetMainFrame(), startUp.MainFrame());
    EXPECT_EQ(app->Document(), startUp.Document());
    EXPECT_TRUE(app->IsServerOwned());
    EXPECT_FALSE(app->IsSearchingInstance());
    ASSERT_NE(startUp.Document()->GetDownloadManager(), nullptr);
    // The frame shows the tree with the directory view beside it; the other slots hold their
    // forms until their views come, and the heartbeat ticks through the frame.
    CMainFrame *frame = startUp.MainFrame();
    ASSERT_NE(frame->TreeView(), nullptr);
    EXPECT_EQ(startUp.Document()->GetTree(), frame->TreeView());
    EXPECT_EQ(frame->ActiveView(), frame->View(ViewSlot::Directory));
    EXPECT_EQ(frame->View(ViewSlot::Trend)->objectName(), QStringLiteral("form313"));
    ASSERT_EQ(startUp.PollTimer(), &frame->PollTimer());
    EXPECT_TRUE(startUp.PollTimer()->IsRunning());
    const int ticks = startUp.PollTimer()->PolledTicks();
    startUp.PollTimer()->OnTimer();
    EXPECT_EQ(startUp.PollTimer()->PolledTicks(), ticks + 1);
    EXPECT_EQ(startUp.initUpdatesAppDirectory, programDir.path());
    EXPECT_TRUE(startUp.initUpdatesDownloads.endsWith(QStringLiteral("/Tessaro II")));
    EXPECT_EQ(TsrProfile().Current(), CAppProfile::Which::Own);
    // Nothing asked for a registry reset, nothing was shown.
    EXPECT_EQ(Shared("Settings", "ResetRegistry"), QStringLiteral("No"));
    EXPECT_EQ(messages.Count(), 0);
}

// A value nested without end in any key of either profile (one the program never reads, too)
// and in the device list: the start runs through every step as it would without it.
TEST_F(StartUpTest, NestedVariantValuesInTheSettingsDoNotStopTheStart)
{
    const QByteArray deep = "Deep=" + NestedVariantValue(200000) + "\n";
    for (const QString &path : {TsrProfile().FilePath(CAppProfile::Which::Own),
                                TsrProfile().FilePath(CAppProfile::Which::Shared),
                                QFileInfo(TsrProfile().FilePath(CAppProfile::Which::Own)).absolutePath()
                                    + QStringLiteral("/PortScout.ini")}) {
        QFile f(path);
        QDir().mkpath(QFileInfo(path).absolutePath());
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("\n[Settings]\n" + deep + "[Unread]\n" + deep);
    }
    RecordingStartUp startUp(*app);
    ASSERT_TRUE(startUp.Run(Args(QStringLiteral("/datos/a.snx"))));
    EXPECT_TRUE(g_log.contains(QStringLiteral("OpenSessionFile:/datos/a.snx")));
    EXPECT_TRUE(g_log.contains(QStringLiteral("FirmwareCheck")));
    ASSERT_NE(startUp.MainFrame(), nullptr);
    EXPECT_TRUE(startUp.MainFrame()->isVisible());
    EXPECT_EQ(Shared("Settings", "ResetRegistry"), QStringLiteral("No"));
    EXPECT_EQ(messages.Count(), 0);
}

// The steps after the update check wait for its answer; a start-up that went before the answer
// came (the program closing meanwhile) is not called back by it.
TEST_F(StartUpTest, AStartUpThatWentBeforeItsUpdateCheckAnsweredRunsNothingMore)
{
    std::function<void()> answer;
    {
        RecordingStartUp startUp(*app);
        startUp.heldCheck = &answer;
        ASSERT_TRUE(startUp.Run(Args()));
        ASSERT_TRUE(answer);
        EXPECT_TRUE(g_log.contains(QStringLiteral("SoftwareCheck")));
        EXPECT_FALSE(g_log.contains(QStringLiteral("ResumeDownloads")));
    }
    g_log.clear();
    answer();
    QCoreApplication::processEvents();
    EXPECT_TRUE(g_log.isEmpty()) << g_log.join(u' ').toStdString();
}

TEST_F(StartUpTest, PreferencesGateTheirSteps)
{
    for (const char *key : {"CheckNewSoftware", "ResumeDownloadOnProgOpen", "CheckNewFirmware"})
        TsrProfile().WriteProfileInt("Settings", key, 0);
    RecordingStartUp startUp(*app);
    ASSERT_TRUE(startUp.Run(Args()));
    EXPECT_FALSE(g_log.contains(QStringLiteral("SoftwareCheck")));
    EXPECT_FALSE(g_log.contains(QStringLiteral("ResumeDownloads")));
    EXPECT_FALSE(g_log.contains(QStringLiteral("FirmwareCheck")));
    EXPECT_TRUE(g_log.contains(QStringLiteral("LoadAddressBook")));
    EXPECT_EQ(startUp.Document()->GetDownloadManager(), nullptr);
}

TEST_F(StartUpTest, AutoConnectAndNoArgumentOpenNothing)
{
    for (const QString &arg : {QStringLiteral("AutoConnect"), QStringLiteral("autoCONNECT"), QString(), QStringLiteral("")}) {
        g_log.clear();
        app->SingleInstance().Close();
        RecordingStartUp startUp(*app);
        ASSERT_TRUE(startUp.Run(Args(arg)));
        EXPECT_FALSE(g_log.contains(QStringLiteral("CommandLine"))) << arg.toStdString();
        EXPECT_TRUE(g_log.filter(QStringLiteral("OpenSessionFile")).isEmpty()) << arg.toStdString();
    }
}

TEST_F(StartUpTest, SiblingRequestActsOnTheFirstInstrumentOnce)
{
    struct Case
    {
        int stored;
        int entries;
        QStringList acted;
        int after;
    };
    const Case cases[] = {
        {-1, 2, {}, -1},
        {0, 2, {}, 0},
        {1, 2, {QStringLiteral("Hint14:1001")}, 0},
        {2, 2, {QStringLiteral("Hint10:1001"), QStringLiteral("Configure")}, 0},
        {3, 2, {QStringLiteral("Hint13:1001")}, 0},
        {9, 2, {}, 0},
        {2, 0, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        g_log.clear();
        app->SingleInstance().Close();
        {
            SharedProfileScope shared;
            TsrProfile().WriteProfileInt("Instrument", "ExFunction", c.stored);
        }
        RecordingStartUp startUp(*app);
        startUp.entries = c.entries;
        ASSERT_TRUE(startUp.Run(Args()));
        EXPECT_EQ(startUp.ExFunction(), c.stored);
        const qsizetype at = g_log.indexOf(QStringLiteral("ExFunction:%1").arg(c.stored));
        ASSERT_GE(at, 0);
        QStringList acted = g_log.mid(at + 1);
        acted.removeAll(QStringLiteral("FirmwareCheck"));
        EXPECT_EQ(acted, c.acted);
        SharedProfileScope shared;
        EXPECT_EQ(TsrProfile().GetProfileInt("Instrument", "ExFunction", 99), c.after);
    }
}

// The reloaded instruments whose link opened are selected one after the other; the last one
// stays selected with its view, a closed one is passed over.
TEST_F(StartUpTest, ConnectedInstrumentsAreSelectedInTurn)
{
    LoggerSim::CLoggerSim simA, simB;
    LoggerSim::CLoggerSimServer serverA(simA), serverB(simB);
    ASSERT_TRUE(serverA.StartPty());
    ASSERT_TRUE(serverB.StartPty());
    TsrProfile().WriteProfileString(QStringLiteral("Ports"), QStringLiteral("COM21"), serverA.SlavePath());
    TsrProfile().WriteProfileString(QStringLiteral("Ports"), QStringLiteral("COM22"), serverB.SlavePath());
    RecordingStartUp startUp(*app);
    startUp.entries = 1;
    startUp.openComs = {21, 22};
    ASSERT_TRUE(startUp.Run(Args()));
    CDataTreeView *tree = startUp.MainFrame()->TreeView();
    const auto &instruments = startUp.Document()->Instruments();
    ASSERT_EQ(instruments.size(), 3u);
    const int last = instruments.rbegin()->first;
    ASSERT_TRUE(instruments.rbegin()->second->IsPortOpen());
    EXPECT_TRUE(tree->InstrumentsRoot()->isExpanded());
    EXPECT_TRUE(tree->IsInstrumentSelected());
    EXPECT_EQ(tree->GetSelectedInstrumentId(), last);
    CMainFrame *frame = startUp.MainFrame();
    EXPECT_EQ(frame->ActiveView(), frame->View(ViewSlot::RealtimeStatus));
    EXPECT_EQ(frame->View(ViewSlot::RealtimeStatus)->AttachedInstrument(), last);
    for (const auto &[id, entry] : instruments)
        entry->CloseInstrument();
}

// ---------------------------------------------------------------------------------------------
// Second copies.

struct RunningCopy
{
    explicit RunningCopy(const QString &name) : instance(name)
    {
        QObject::connect(&instance, &CSingleInstance::raiseRequested, [this] { ++raises; });
        QObject::connect(&instance, &CSingleInstance::openRequested, [this](const QString &p) { paths << p; });
        EXPECT_TRUE(instance.Listen());
    }
    CSingleInstance instance;
    int raises = 0;
    QStringList paths;
};

// The report pictures a killed run left are removed by the next start, not by a second copy
// (the running copy's report may be using its own).
TEST_F(StartUpTest, TheFirstCopyRemovesTheReportPicturesAKilledRunLeft)
{
    QString left;
    ASSERT_TRUE(MakeReportGraphFile(left));
    {
        RunningCopy first(app->SingleInstance().ServerName());
        RecordingStartUp second(*app);
        EXPECT_FALSE(second.Run(Args()));
        EXPECT_TRUE(QFileInfo::exists(left));
    }
    RecordingStartUp startUp(*app);
    ASSERT_TRUE(startUp.Run(Args()));
    EXPECT_FALSE(QFileInfo::exists(left));
}

TEST_F(StartUpTest, SecondCopyHandsItsFileOverAndEndsWithoutAWindow)
{
    RunningCopy first(app->SingleInstance().ServerName());
    RecordingStartUp startUp(*app);
    EXPECT_FALSE(startUp.Run(Args(QStringLiteral("/datos/b.snx"))));
    EXPECT_TRUE(startUp.EndedAsSecondCopy());
    EXPECT_EQ(startUp.MainFrame(), nullptr);
    EXPECT_EQ(startUp.Document(), nullptr);
    EXPECT_TRUE(g_log.isEmpty());
    EXPECT_EQ(first.paths, QStringList {QStringLiteral("/datos/b.snx")});
    EXPECT_EQ(first.raises, 0);
}

TEST_F(StartUpTest, SecondCopyWithoutFileOrWithAutoConnectRaisesTheFirst)
{
    RunningCopy first(app->SingleInstance().ServerName());
    for (const QString &arg : {QString(), QStringLiteral("AutoConnect")}) {
        RecordingStartUp startUp(*app);
        EXPECT_FALSE(startUp.Run(Args(arg)));
        EXPECT_TRUE(startUp.EndedAsSecondCopy());
        EXPECT_EQ(startUp.MainFrame(), nullptr);
    }
    EXPECT_EQ(first.raises, 2);
    EXPECT_TRUE(first.paths.isEmpty());
}

// A copy holds the name but takes nothing: this copy starts with its own window and opens the
// file itself rather than lose it.
TEST_F(StartUpTest, UntakenHandOverStartsAsACopyOfItsOwn)
{
    QLocalServer hung;
    hung.setSocketOptions(QLocalServer::UserAccessOption);
    ASSERT_TRUE(hung.listen(app->SingleInstance().ServerName()));
    RecordingStartUp startUp(*app);
    startUp.handOverTimeout = 300;
    ASSERT_TRUE(startUp.Run(Args(QStringLiteral("/datos/c.snx"))));
    EXPECT_FALSE(startUp.EndedAsSecondCopy());
    ASSERT_NE(startUp.MainFrame(), nullptr);
    EXPECT_TRUE(startUp.MainFrame()->isVisible());
    EXPECT_TRUE(g_log.contains(QStringLiteral("OpenSessionFile:/datos/c.snx")));
    EXPECT_FALSE(app->IsServerOwned());   // the name stays with the one that holds it

    // Without a file there is nothing to lose: the copy ends as it would have.
    g_log.clear();
    RecordingStartUp plain(*app);
    plain.handOverTimeout = 300;
    EXPECT_FALSE(plain.Run(Args()));
    EXPECT_TRUE(plain.EndedAsSecondCopy());
    EXPECT_EQ(plain.MainFrame(), nullptr);
}

// The name held by another user, by a listener or a plain file: this copy starts as the
// first one, opens its file itself and hands nothing over.
TEST_F(StartUpTest, ANameHeldByAnotherUserIsPassedOver)
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("name"));
    app->SingleInstance().SetServerName(name);
    {
        CForeignListener squatter(name, true);
        ASSERT_TRUE(squatter.IsListening());
        RecordingStartUp startUp(*app);
        ASSERT_TRUE(startUp.Run(Args(QStringLiteral("/datos/propio.snx"))));
        EXPECT_FALSE(startUp.EndedAsSecondCopy());
        ASSERT_NE(startUp.MainFrame(), nullptr);
        EXPECT_TRUE(startUp.MainFrame()->isVisible());
        EXPECT_TRUE(g_log.contains(QStringLiteral("OpenSessionFile:/datos/propio.snx")));
        EXPECT_EQ(squatter.BytesReceived(), 0);
    }
    app->SingleInstance().Close();
    ASSERT_TRUE(MakeForeignFile(name));
    for (const QString &arg : {QString(), QStringLiteral("/datos/otro.snx")}) {
        g_log.clear();
        RecordingStartUp startUp(*app);
        ASSERT_TRUE(startUp.Run(Args(arg)));
        EXPECT_FALSE(startUp.EndedAsSecondCopy());
        ASSERT_NE(startUp.MainFrame(), nullptr);
        EXPECT_EQ(g_log.contains(QStringLiteral("OpenSessionFile:/datos/otro.snx")), !arg.isNull());
    }
}

TEST_F(StartUpTest, HandOversReachTheDocumentOnlyWithAFileName)
{
    // One that came in before the document existed is opened after the command-line file.
    app->OnOpenRequested(QStringLiteral("/datos/early.snx"));
    RecordingStartUp startUp(*app);
    ASSERT_TRUE(startUp.Run(Args(QStringLiteral("/datos/first.snx"))));
    EXPECT_EQ(g_log.filter(QStringLiteral("OpenSessionFile")),
              (QStringList {QStringLiteral("OpenSessionFile:/datos/first.snx"), QStringLiteral("OpenSessionFile:/datos/early.snx")}));

    // A later one goes through the frame, which comes forward from the task bar.
    g_log.clear();
    startUp.MainFrame()->showMinimized();
    CSingleInstance later(app->SingleInstance().ServerName());
    EXPECT_EQ(later.HandOverTo(QStringLiteral("/datos/late.snx"), 3000), HandOverResult::Handed);
    EXPECT_TRUE(startUp.MainFrame()->windowState() & Qt::WindowMaximized);
    EXPECT_EQ(later.HandOverTo(QStringLiteral("AutoConnect"), 3000), HandOverResult::Handed);
    EXPECT_EQ(later.HandOverTo(QString(), 3000), HandOverResult::Raised);
    EXPECT_EQ(g_log, QStringList {QStringLiteral("OpenSessionFile:/datos/late.snx")});
}

// ---------------------------------------------------------------------------------------------
// The suite's files.

TEST_F(StartUpTest, SplashIsLookedForWithASeparator)
{
    // The suite's folder as the installer writes it, without a trailing separator.
    WriteScript(programDir.filePath(QStringLiteral("QDSplash.exe")), "exit 0");
    ASSERT_FALSE(programDir.path().endsWith(u'/'));
    {
        RecordingStartUp startUp(*app);
        ASSERT_TRUE(startUp.Run(Args()));
    }
    EXPECT_TRUE(g_log.contains(QStringLiteral("Splash")));
    g_log.clear();
    QFile::remove(programDir.filePath(QStringLiteral("QDSplash.exe")));
    app->SingleInstance().Close();
    RecordingStartUp startUp(*app);
    ASSERT_TRUE(startUp.Run(Args()));
    EXPECT_FALSE(g_log.contains(QStringLiteral("Splash")));
}

TEST_F(StartUpTest, TransferEditionHasItsCaptionAndTemplate)
{
    SetShared("Settings", "DistType", "2");
    RecordingStartUp startUp(*app);
    ASSERT_TRUE(startUp.Run(Args()));
    EXPECT_EQ(startUp.MainFrame()->windowTitle(), LoadResString(Str::k135_TessaroIITransfer));
    EXPECT_EQ(startUp.TemplateId(), 127);
    EXPECT_TRUE(g_log.contains(QStringLiteral("InitUpdates:") + LoadResString(Str::k135_TessaroIITransfer)));
    EXPECT_EQ(QCoreApplication::applicationName(), LoadResString(Str::k121_TessaroIITransfer));
    SetShared("Settings", "DistType", "1");
    app->InitProfileAndLocale();
}

class SuiteFilesTest : public StartUpTest
{
};

TEST_F(SuiteFilesTest, VersionCheck)
{
    const QString folder = app->ProgramFolder();
    SharedProfileScope shared;
    // Agreeing: nothing requested.
    EXPECT_FALSE(CheckInstalledVersion(folder));
    EXPECT_EQ(TsrProfile().GetProfileString("Settings", "ResetRegistry"), QStringLiteral("No"));

    // No version file: nothing to compare with, so no reset on every start.
    QFile::remove(programDir.filePath(QStringLiteral("Quadrel.ini")));
    EXPECT_FALSE(CheckInstalledVersion(folder));
    EXPECT_EQ(TsrProfile().GetProfileString("Settings", "ResetRegistry"), QStringLiteral("No"));
    EXPECT_FALSE(TsrProfile().HasEntry("Settings", "RegisterAndExit"));

    // A newer suite: the reset is asked for and the loader runs and is waited for.
    WriteFile(programDir.filePath(QStringLiteral("Quadrel.ini")), "[Quadrel]\nMajor=3\nMinor=2\nBuild=0\nInstallDate=hoy\n");
    const QString ran = programDir.filePath(QStringLiteral("loader-ran"));
    WriteScript(programDir.filePath(QStringLiteral("SnxLoader.exe")), "touch '" + ran.toUtf8() + "'");
    EXPECT_TRUE(CheckInstalledVersion(folder));
    EXPECT_TRUE(QFileInfo::exists(ran));
    EXPECT_EQ(TsrProfile().GetProfileString("Settings", "ResetRegistry"), QStringLiteral("Yes"));
    EXPECT_EQ(TsrProfile().GetProfileString("Settings", "RegisterAndExit"), QStringLiteral("Yes"));

    // Without the suite program the defaults come from "RegData.reg"; the reset is then done
    // and the next start finds the versions agreeing.
    WriteFile(programDir.filePath(QStringLiteral("RegData.reg")), Utf16Le(QStringLiteral("[Settings]\r\n")));
    app->ApplyRegistryDefaults();
    TsrProfile().UseShared();
    EXPECT_EQ(TsrProfile().GetProfileString("Settings", "ResetRegistry"), QStringLiteral("No"));
    EXPECT_EQ(TsrProfile().GetProfileString("Settings", "InstalledVersion"), QStringLiteral("3.02.0000"));
    EXPECT_FALSE(CheckInstalledVersion(folder));
}

TEST_F(SuiteFilesTest, RegistryDefaults)
{
    const QString regData = programDir.filePath(QStringLiteral("RegData.reg"));
    const QByteArray regBytes = Utf16Le(QString(QChar(0xFEFF)) + QStringLiteral("REGEDIT4\r\n[Settings]\r\n\"DatabaseDirectory\"=\"[INSTALLDIR]Datos\"\r\n"));
    struct Case
    {
        const char *reset;   // nullptr: missing
        bool regFile;
        bool imported;
        const char *resetAfter;
    };
    const Case cases[] = {
        {"No", true, false, "No"},
        {nullptr, true, true, "No"},
        {"", true, true, "No"},
        {"no", true, true, "No"},
        {"Yes", true, true, "No"},
        {"Yes", false, false, "Yes"},   // nothing to import: the request stays
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reset ? c.reset : "(missing)");
        {
            SharedProfileScope shared;
            TsrProfile().DeleteEntry("Settings", "RegisterAndExit");
            TsrProfile().DeleteEntry("Settings", "DatabaseDirectory");
            if (c.reset)
                TsrProfile().WriteProfileString("Settings", "ResetRegistry", QString::fromLatin1(c.reset));
            else
                TsrProfile().DeleteEntry("Settings", "ResetRegistry");
        }
        QFile::remove(regData);
        if (c.regFile)
            WriteFile(regData, regBytes);
        app->ApplyRegistryDefaults();
        EXPECT_EQ(TsrProfile().Current(), CAppProfile::Which::Own);
        const bool skipped = c.reset && QByteArray(c.reset) == "No";
        EXPECT_EQ(Shared("Settings", "RegisterAndExit"), skipped ? QStringLiteral("<none>") : QStringLiteral("Yes"));
        EXPECT_EQ(Shared("Settings", "DatabaseDirectory"), c.imported ? app->ProgramFolder() + QStringLiteral("Datos") : QStringLiteral("<none>"));
        EXPECT_EQ(Shared("Settings", "ResetRegistry"), QString::fromLatin1(c.resetAfter));
    }

    // The suite program registers the defaults itself when it can be started.
    SetShared("Settings", "ResetRegistry", "Yes");
    const QString ran = programDir.filePath(QStringLiteral("quadrel-ran"));
    WriteScript(programDir.filePath(QStringLiteral("Quadrel.exe")), "touch '" + ran.toUtf8() + "'");
    app->ApplyRegistryDefaults();
    EXPECT_TRUE(WaitForFile(ran));
    EXPECT_EQ(Shared("Settings", "ResetRegistry"), QStringLiteral("Yes"));
}

} // namespace

#include "util/TickClock.h"
#include "util/ui/HelpLayer.h"

namespace {

TEST_F(StartUpTest, FileOpenStartsInTheDatabaseFolderAndOpensTheChoice)
{
    // Made first: the document writes its download list there when it ends.
    QTemporaryDir database;
    RecordingStartUp startUp(*app);
    ASSERT_TRUE(startUp.Run(Args()));
    g_log.clear();
    QStringList folders;
    QString answer;
    app->SetFileChooser([&](QWidget *parent, const QString &folder, const QStringList &filters) {
        EXPECT_EQ(parent, startUp.MainFrame());
        EXPECT_EQ(filters, QStringList {QStringLiteral("Archivos Quadrel (*.snx)")});
        folders << folder;
        return answer;
    });
    SetShared("Settings", "DatabaseDirectory", database.path());
    app->OnFileOpen();   // cancelled, and the folder is not there yet
    EXPECT_TRUE(g_log.isEmpty());
    ASSERT_TRUE(QDir(database.path()).mkdir(LoadResString(Str::k463_TessaroII)));
    answer = QStringLiteral("/datos/elegido.snx");
    app->OnFileOpen();
    EXPECT_EQ(folders, (QStringList {QString(), database.path() + QStringLiteral("/Tessaro II")}));
    EXPECT_EQ(g_log, QStringList {QStringLiteral("OpenSessionFile:/datos/elegido.snx")});
    app->SetFileChooser({});
}

TEST_F(StartUpTest, HelpOpensTheFramesContextAtMostOnceASecond)
{
    RecordingStartUp startUp(*app);
    ASSERT_TRUE(startUp.Run(Args()));
    QList<QUrl> opened;
    SetHelpOpener([&](const QUrl &url) {
        opened << url;
        return true;
    });
    CManualTickClock clock(50000);
    int context = 0;
    app->SetHelpClock(&clock);
    app->SetHelpContextSource([&] { return context; });
    startUp.MainFrame()->activateWindow();
    ASSERT_TRUE(WaitUntil([&] {
        QCoreApplication::processEvents();
        return QApplication::activeWindow() == startUp.MainFrame();
    }));

    app->OnHelpCommand();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], HelpContextUrl(0));
    context = 0x40004;
    clock.Advance(999);
    app->OnHelpCommand();
    EXPECT_EQ(opened.size(), 1);
    clock.Advance(1);
    app->OnHelpCommand();
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[1], HelpContextUrl(0x40004));

    SetHelpOpener({});
    app->SetHelpClock(nullptr);
    app->SetHelpContextSource({});
}

// Boxes belong to the main frame once it exists, not to whatever window is active.
TEST_F(StartUpTest, MessageBoxesAreOwnedByTheMainFrame)
{
    QtMessagePresenter presenter;
    RecordingStartUp startUp(*app);
    startUp.SetMessagePresenter(&presenter);
    ASSERT_TRUE(startUp.Run(Args()));
    QWidget other;
    other.show();
    other.activateWindow();
    QWidget *owner = nullptr;
    QTimer::singleShot(0, [&] {
        if (QWidget *box = QApplication::activeModalWidget()) {
            owner = box->parentWidget();
            box->close();
        }
    });
    presenter.Show(MessageBoxRequest {QStringLiteral("x"), QStringLiteral("y"), MB_OK});
    EXPECT_EQ(owner, startUp.MainFrame());
}

// A notice returns at once and leaves the window usable: its box stays open beside the main
// frame, not modal, until the user closes it.
TEST_F(StartUpTest, ANoticeDoesNotBlockTheMainFrame)
{
    QtMessagePresenter presenter;
    RecordingStartUp startUp(*app);
    startUp.SetMessagePresenter(&presenter);
    ASSERT_TRUE(startUp.Run(Args()));
    MessageBoxRequest notice {QStringLiteral("sin servidor"), QStringLiteral("y"), MB_OK};
    notice.modeless = true;
    EXPECT_EQ(presenter.Show(notice), IDOK);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    QMessageBox *box = startUp.MainFrame()->findChild<QMessageBox *>();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->text(), QStringLiteral("sin servidor"));
    QPointer<QMessageBox> gone(box);
    box->close();
    EXPECT_TRUE(WaitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return gone.isNull();
    }));
}

// A live recording the last run died in is offered once the instruments are known, and the
// session file it is recovered into is opened.
TEST_F(StartUpTest, ARecordingLeftUnfinishedIsRecoveredAfterTheInstrumentList)
{
    const QString path = QDir(profile.Dir()).filePath(QStringLiteral("vivo.snx"));
    {
        const pcrec::LiveCase live{"startup", 5244, {{1, 0}}, 1, 0, 256, 5, {20}};
        CInstConfig config = pcrec::MakeLiveConfig(live);
        const CTime start(CInstConfig::LoggerEpoch() + 851'000'000);
        std::vector<CChannelInfo> series = pcrec::MakeLiveSeries(config, live, start);
        std::vector<CChannelInfo> empty = series;
        for (CChannelInfo &s : empty) {
            s.RemoveAllDataPoints();
            s.AddNewRecord(start, 0.0);
        }
        CPcRecording recording;
        ASSERT_EQ(recording.Start(config, empty, path), CPcRecording::StartResult::Started);
        for (int k = 0; k < 10; ++k)
            empty[0].AddValue(series[0].GetValueInRecord(k, 0));
        recording.TakeNewLiveValues(empty);
        // The program goes with the recording running.
    }
    const QString question = LoadResString(Str::k3432_HaEncontradoRegistro).section(QLatin1Char('\''), 0, 0);
    messages.onShow = [&](const MessageBoxRequest &request) {
        if (!request.text.startsWith(question))
            return 0;
        g_log << QStringLiteral("Recovery");
        return int(IDYES);
    };
    RecordingStartUp startUp(*app);
    ASSERT_TRUE(startUp.Run(Args()));
    // The journals are looked at off the window's thread: the question comes from the event
    // loop, once the window is up and in use.
    const qsizetype list = g_log.indexOf(QStringLiteral("LoadAddressBook"));
    ASSERT_GE(list, 0);
    EXPECT_EQ(g_log.indexOf(QStringLiteral("Recovery")), -1);
    ASSERT_TRUE(WaitUntil([] { return g_log.contains(QStringLiteral("Recovery")); }));
    const qsizetype asked = g_log.indexOf(QStringLiteral("Recovery"));
    EXPECT_GT(asked, list);
    EXPECT_EQ(g_log.value(asked + 1), QStringLiteral("OpenSessionFile:") + path);
    EXPECT_TRUE(QFileInfo(path).size() > 0);
    EXPECT_TRUE(PendingRecordingJournals().isEmpty());
    messages.onShow = nullptr;
}

// A start with the program's own document, which reads the instrument list file.
class ListFileStartUp : public RecordingStartUp
{
public:
    using RecordingStartUp::RecordingStartUp;

protected:
    std::unique_ptr<CTsxDoc> CreateDocument() override { return std::make_unique<CTsxDoc>(&m_app); }
};

// Lists with nothing after the byte-order mark, or only part of a line (the program itself
// writes the first when it has no instruments): the start ends, with no instrument, and the
// file is left as it was.
TEST_F(StartUpTest, AnInstrumentListWithoutAWholeLineEndsTheStart)
{
    const QByteArray bom("\xFF\xFE", 2);
    const QList<QByteArray> files {bom,
                                   bom + QByteArray("A", 1),
                                   bom + QByteArray("\r", 1),
                                   bom + QByteArray("\r\0", 2),
                                   bom + QByteArray("\n\0", 2),
                                   bom + QByteArray("\n\0\n", 3),
                                   bom + Utf16Le(QStringLiteral("Start\r\n")),
                                   bom + Utf16Le(QStringLiteral("Start\r\nBTAddr=")),
                                   bom + Utf16Le(QStringLiteral("Start\r\nBTAddr=")) + QByteArray("\x01", 1)};
    const QString path = CTsxDoc::AddressBookPath();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    for (qsizetype i = 0; i < files.size(); ++i) {
        WriteFile(path, files[i]);
        {
            ListFileStartUp startUp(*app);
            ASSERT_TRUE(startUp.Run(Args())) << i;
            ASSERT_NE(app->Document(), nullptr) << i;
            EXPECT_TRUE(app->Document()->Instruments().empty()) << i;
        }
        EXPECT_EQ(FileBytes(path), files[i]) << i;
        app->SingleInstance().Close();
    }
}

// What a start does to the profile file, seen from outside: how often it was opened for
// reading and how often a new file took its place.
struct ProfileAccess
{
    int reads = 0;
    int writes = 0;
};

class ProfileWatch
{
public:
    explicit ProfileWatch(const QString &profile) : m_name(QFileInfo(profile).fileName().toLocal8Bit())
    {
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_GE(m_fd, 0);
        EXPECT_GE(inotify_add_watch(m_fd, QFile::encodeName(QFileInfo(profile).absolutePath()).constData(),
                                    IN_OPEN | IN_MOVED_TO),
                  0);
    }
    ~ProfileWatch() { ::close(m_fd); }
    ProfileWatch(const ProfileWatch &) = delete;
    ProfileWatch &operator=(const ProfileWatch &) = delete;

    ProfileAccess Take()
    {
        alignas(inotify_event) char buffer[64 * 1024];
        for (ssize_t n; (n = ::read(m_fd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                if (event->len > 0 && m_name == event->name) {
                    m_access.reads += (event->mask & IN_OPEN) ? 1 : 0;
                    m_access.writes += (event->mask & IN_MOVED_TO) ? 1 : 0;
                }
                at += ssize_t(sizeof(inotify_event)) + event->len;
            }
        }
        return std::exchange(m_access, {});
    }

private:
    QByteArray m_name;
    int m_fd = -1;
    ProfileAccess m_access;
};

// A profile that lists ten thousand journals that are gone is read once at start-up, and is
// written no more often than at a start without them plus the one write that drops them.
TEST_F(StartUpTest, ALongListOfGoneJournalsIsReadOnceAndDroppedInOneWrite)
{
    const QString own = TsrProfile().FilePath(CAppProfile::Which::Own);
    const auto start = [&](int journals) {
        QByteArray text = "[Settings]\nCheckNewSoftware=0\nResumeDownloadOnProgOpen=0\nCheckNewFirmware=0\n";
        if (journals > 0) {
            text += "\n[PcRecordings]\n";
            const QByteArray folder = QFile::encodeName(profile.Dir()) + "/gone/";
            for (int i = 1; i <= journals; ++i)
                text += "Journal" + QByteArray::number(i) + '=' + folder + "Q208-" + QByteArray::number(i) + ".snx.journal\n";
        }
        // The toolbar as an earlier run left it, so neither start writes it for the first time.
        text += "\n[Workspace_MFCToolBars_MFCToolBar-140]\n";
        QByteArray kept = FileBytes(own);
        for (const QByteArray &line : kept.split('\n'))
            if (line.startsWith("Buttons=") || line.startsWith("OriginalItems="))
                text += line + '\n';
        WriteFile(own, text);
        ProfileWatch watch(own);
        ProfileAccess seen;
        {
            RecordingStartUp startUp(*app);
            EXPECT_TRUE(startUp.Run(Args()));
            EXPECT_TRUE(WaitUntil([] { return PendingRecordingJournals().isEmpty(); }));
            seen = watch.Take();
        }
        app->SingleInstance().Close();
        return seen;
    };
    // A first start leaves the toolbar's state for the two measured below.
    start(0);
    const ProfileAccess plain = start(0);
    const ProfileAccess many = start(10000);
    EXPECT_EQ(plain.reads, 1);
    EXPECT_EQ(many.reads, 1);
    EXPECT_LE(many.writes, plain.writes + 1) << "plain start " << plain.writes << ", with the list " << many.writes;
}

} // namespace
