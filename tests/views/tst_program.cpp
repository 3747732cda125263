// The assembled program, end to end and offscreen: its start-up with every view, a session
// file through the tree and the menus, a simulated logger polled and commanded from the menus,
// the report commands, and every menu action's enabled state and a trigger of each enabled one.

#include "FakeSysfs.h"
#include "TestSupport.h"

#include "../comm/InstCommRig.h"

#include "app/DataTreeView.h"
#include "app/DisplayDataView.h"
#include "app/ExtendedListCtrl.h"
#include "app/ExtendedMFCListCtrl.h"
#include "app/FrameCommandRules.h"
#include "app/MainFrame.h"
#include "app/ModMFCToolBar.h"
#include "app/PollTimer.h"
#include "app/TsxApp.h"
#include "app/TsxDirView.h"
#include "app/TsxDoc.h"
#include "app/UpdateCheck.h"
#include "comm/InstCommTsr.h"
#include "comm/InstConnected.h"
#include "comm/ui/AddInstSheet.h"
#include "comm/ui/ConnectionUsbPage.h"
#include "comm/ui/DateTimeDlg.h"
#include "data/RecSession.h"
#include "data/SessionExport.h"
#include "tools/fixtures/MemoryImageBuilder.h"
#include "tools/loggersim/LoggerSim.h"
#include "tools/loggersim/LoggerSimServer.h"
#include "util/AppProfile.h"
#include "util/ResString.h"
#include "util/WebOpener.h"
#include "util/ui/HelpLayer.h"
#include "views/HarmonicsView.h"
#include "views/InstrumentPanelView.h"
#include "views/OpenSessionsView.h"
#include "views/ProgramStartUp.h"
#include "views/RealTimeView.h"
#include "views/RecordedSessionsView.h"
#include "views/SessionView.h"
#include "views/TrendView.h"
#include "views/WaveformView.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTemporaryDir>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUuid>
#include <QAbstractButton>
#include <QComboBox>
#include <QWizard>

#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <typeinfo>

namespace {

namespace C = FrameCommand;
constexpr int kSimCom = 233;

void WriteFile(const QString &path, const QByteArray &bytes, bool executable = false)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    if (executable)
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void SetShared(const QString &section, const QString &entry, const QString &value)
{
    SharedProfileScope shared;
    TsrProfile().WriteProfileString(section, entry, value);
}

// Answers every modal window as a user would: the chooser may accept one, every other one is
// cancelled. Notes the class of each window it met.
class ModalAnswerer
{
public:
    ModalAnswerer()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Step(); });
        m_timer.start();
    }
    void Step()
    {
        QWidget *w = QApplication::activeModalWidget();
        if (!w)
            return;
        if (w != m_last) {
            m_last = w;
            seen << QString::fromLatin1(w->metaObject()->className());
        }
        if (accept && accept(w))
            return;
        if (auto *dialog = qobject_cast<QDialog *>(w))
            dialog->reject();
        else
            w->close();
    }
    std::function<bool(QWidget *)> accept;
    QStringList seen;

private:
    QTimer m_timer;
    QPointer<QWidget> m_last;
};

class ProgramTest : public AppTest
{
protected:
    void SetUp() override
    {
        app = CTsxApp::Instance();
        ASSERT_NE(app, nullptr);
        app->SingleInstance().Close();
        app->SingleInstance().SetServerName(QStringLiteral("tsr-program-") + QUuid::createUuid().toString(QUuid::Id128));
        app->SetProgramFolder(programDir.path());
        // A suite that is set up, without a splash; no network at start.
        WriteFile(programDir.filePath(QStringLiteral("Quadrel.ini")), "[Quadrel]\nMajor=3\nMinor=1\nBuild=7\nInstallDate=hoy\n");
        SetShared("Settings", "InstalledVersion", "3.01.0007");
        SetShared("Settings", "InstallDate", "hoy");
        SetShared("Settings", "ResetRegistry", "No");
        SetShared("Settings", "AppDirectory", programDir.path());
        SetShared("Settings", "DatabaseDirectory", dataDir.path());
        for (const char *key : {"CheckNewSoftware", "ResumeDownloadOnProgOpen", "CheckNewFirmware"})
            TsrProfile().WriteProfileInt("Settings", key, 0);
        CUpdateCheck::ForApplication().SetServer(QUrl(QStringLiteral("http://127.0.0.1:9/")));
        SetHelpOpener([this](const QUrl &url) {
            opened << url;
            return true;
        });
        SetDesktopOpener([this](const QUrl &url) {
            opened << url;
            return true;
        });
        // Questions are answered No or Cancel, notices OK.
        messages.onShow = [](const MessageBoxRequest &r) {
            const unsigned buttons = r.type & 0xF;
            if (buttons == MB_OK)
                return int(IDOK);
            return buttons == MB_YESNO ? int(IDNO) : int(IDCANCEL);
        };
    }
    void TearDown() override
    {
        if (startUp && startUp->Document())
            for (const auto &[id, entry] : startUp->Document()->Instruments())
                entry->CloseInstrument();
        startUp.reset();
        if (server)
            server->Stop();
        app->SetFileChooser({});
        SetHelpOpener({});
        SetDesktopOpener({});
        app->SingleInstance().Close();
        app->SetProgramFolder(QString());
    }

    void Start()
    {
        startUp = std::make_unique<CProgramStartUp>(*app);
        ASSERT_TRUE(startUp->Run({QStringLiteral("tsr")}));
        frame = startUp->MainFrame();
        doc = startUp->Document();
        tree = frame->TreeView();
        // Ticks come from the test.
        frame->PollTimer().Stop();
        frame->resize(1200, 800);
    }

    QAction *Action(int id) const { return frame->CommandAction(id); }
    bool Enabled(int id)
    {
        frame->UpdateCommandStates();
        QAction *a = Action(id);
        return a && a->isEnabled();
    }
    // What a user does: the menu is opened, then the item chosen.
    void Trigger(int id)
    {
        for (QMenu *menu : frame->menuBar()->findChildren<QMenu *>())
            if (menu->actions().contains(Action(id)))
                emit menu->aboutToShow();
        ASSERT_NE(Action(id), nullptr) << id;
        Action(id)->trigger();
        QCoreApplication::processEvents();
    }

    // A session file of two channels with two waveform captures.
    QString WriteSessionFile(const QString &name)
    {
        using namespace fixture;
        WaveformBlock block;
        for (int c = 0; c < 2; ++c) {
            WaveChannel ch;
            ch.decimalExponent = 1;
            for (int k = 0; k < 64; ++k)
                ch.samples.push_back(int(std::lround(8000 * std::sin(2 * 3.14159265358979 * k / 64))));
            block.channels.push_back(ch);
        }
        block.seconds = 86400 * 365;
        std::vector<unsigned char> list;
        EXPECT_TRUE(BuildWaveformList(5244, {block.Build(), block.Build()}, list));
        MemoryImage m(256);
        m.AddHeader(MakeHeader(MakeSetup(5244, 0x00012345, 2, 10)));
        DataRecordBlock r;
        r.widths.assign(2, 2);
        for (int k = 0; k < 20; ++k)
            r.sets.push_back({{100 + k, 0, 0}, {200 + k, 0, 0}});
        m.AddRecord(r);
        SessionFileRecords records;
        records.pageSize = 256;
        records.configData.assign(m.Bytes().begin(), m.Bytes().end());
        records.waveform = list;
        records.sessionName = name;
        records.instrumentName = name;
        const QString path = dataDir.filePath(name + QStringLiteral(".snx"));
        EXPECT_TRUE(SaveSessionFile(path, SessionFileWriter::Export, records));
        return path;
    }
    // File > Open with the file chosen.
    CRecSession *OpenThroughMenu(const QString &path)
    {
        app->SetFileChooser([path](QWidget *, const QString &, const QStringList &) { return path; });
        Trigger(C::FileOpen);
        app->SetFileChooser({});
        CRecSession *newest = nullptr;
        for (const auto &[id, s] : doc->Sessions())
            newest = s.get();
        return newest;
    }
    void Select(QTreeWidgetItem *item)
    {
        ASSERT_NE(item, nullptr);
        tree->setCurrentItem(item);
        QCoreApplication::processEvents();
    }

    // A logger of the simulator on a pseudo-terminal, entered in the document and connected.
    CInstConnected *AddSimLogger()
    {
        namespace RM = RegisterMap;
        sim.SetDirectoryWord(RM::Dir::ModelId, 5207);
        sim.SetLiveChannels({16, 16}, 1000);
        const std::vector<uint16_t> setup = instcomm_test::Words(fixture::MakeSetup(5207, 0x00012345, 2, 1).Build());
        sim.SetRegisters(LoggerSim::kSetup, setup);
        sim.SetDirectoryWord(RM::Dir::SetupLength, uint16_t(setup.size()));
        server = std::make_unique<LoggerSim::CLoggerSimServer>(sim);
        EXPECT_TRUE(server->StartPty());
        MapComPort(kSimCom, server->SlavePath());
        auto made = doc->NewInstrumentEntry();
        auto comm = std::make_unique<CInstCommTsr>(doc->Services());
        comm->m_Connection.Type = 0;
        comm->m_Connection.PortNum = kSimCom - 1;
        comm->m_Connection.DevName = QStringLiteral("Sala");
        made->SetInstComm(std::move(comm));
        CInstConnected *entry = doc->InsertInstrument(std::move(made));
        EXPECT_TRUE(entry->ConnectInstrument());
        doc->NotifyViews(nullptr, ViewHint::InstrumentsChanged, {});
        return entry;
    }
    // Heartbeat ticks until done.
    bool Tick(const std::function<bool()> &done, int ms = 20000)
    {
        return WaitUntil(
            [&] {
                frame->PollTimer().OnTimer();
                QCoreApplication::processEvents();
                return done();
            },
            ms);
    }

    static bool Usable(const CInstConnected *entry)
    {
        return entry->GetConnectionState() == csIdle || entry->GetConnectionState() == csCommunicating;
    }
    // The command ids of every menu item, in menu order.
    std::vector<int> MenuCommands() const
    {
        std::vector<int> ids;
        for (QAction *top : frame->menuBar()->actions())
            if (QMenu *menu = top->menu())
                for (QAction *a : menu->actions())
                    if (!a->isSeparator() && a->data().isValid())
                        ids.push_back(a->data().toInt());
        return ids;
    }
    // Every menu item enabled exactly when listed.
    void ExpectEnabledMenu(const std::set<int> &expected)
    {
        frame->UpdateCommandStates();
        for (int id : MenuCommands()) {
            if (id >= C::FirstRecentFile && id <= C::LastRecentFile)
                continue;
            EXPECT_EQ(Action(id)->isEnabled(), expected.count(id) != 0) << "command " << id;
        }
    }

    CTsxApp *app = nullptr;
    QTemporaryDir programDir;
    QTemporaryDir dataDir;
    QList<QUrl> opened;
    LoggerSim::CLoggerSim sim;
    std::unique_ptr<LoggerSim::CLoggerSimServer> server;
    std::unique_ptr<CProgramStartUp> startUp;
    CMainFrame *frame = nullptr;
    CTsxDoc *doc = nullptr;
    CDataTreeView *tree = nullptr;
};

// What a user may do in every state: File, the address book, Copy, the toolbar, adding an
// instrument, the tools and the help.
const std::set<int> kAlways = {C::FileOpen, C::Print,      C::PrintPreview, C::PrintSetup,     C::Exit,
                               C::AddressBook, C::Copy,    C::Customize,    C::AddInstrument,  C::Colors,
                               C::SelectTemplate, C::Options, C::HelpIndex, C::Manual,        C::CheckUpdates,
                               C::About};

std::set<int> With(std::set<int> base, std::initializer_list<int> more)
{
    base.insert(more);
    return base;
}

TEST_F(ProgramTest, StartUpGivesEverySlotTheProgramsView)
{
    Start();
    const auto is = [&](ViewSlot slot, const std::type_info &type) {
        CDisplayDataView *v = frame->View(slot);
        return v && typeid(*v) == type;
    };
    EXPECT_TRUE(is(ViewSlot::Directory, typeid(CTsxDirView)));
    EXPECT_TRUE(is(ViewSlot::RealtimeLive, typeid(CTsxRealtimeView)));
    EXPECT_TRUE(is(ViewSlot::RealtimeStatus, typeid(CTsxRealtimeView)));
    EXPECT_TRUE(static_cast<CTsxRealtimeView *>(frame->View(ViewSlot::RealtimeStatus))->IsStatusInstance());
    EXPECT_FALSE(static_cast<CTsxRealtimeView *>(frame->View(ViewSlot::RealtimeLive))->IsStatusInstance());
    EXPECT_TRUE(is(ViewSlot::InstrumentPanel, typeid(CTsxNetworkView)));
    EXPECT_TRUE(is(ViewSlot::OpenSessions, typeid(CTsxOpenSessionsView)));
    EXPECT_TRUE(is(ViewSlot::Session, typeid(CTsxSessionView)));
    EXPECT_TRUE(is(ViewSlot::RecordedSessions, typeid(CTsxRecDataView)));
    EXPECT_TRUE(is(ViewSlot::Trend, typeid(CTsxTrendView)));
    EXPECT_TRUE(is(ViewSlot::Waveform, typeid(CTsxWaveformView)));
    EXPECT_TRUE(is(ViewSlot::Harmonics, typeid(CTsxHarmonicsView)));
    // Not one slot keeps the empty view of its form.
    for (int i = 0; i < kViewSlotCount; ++i)
        EXPECT_NE(typeid(*frame->View(ViewSlot(i))), typeid(CDisplayDataView)) << "slot " << i;
    EXPECT_EQ(frame->ActiveView(), frame->View(ViewSlot::Directory));
    EXPECT_EQ(frame->windowTitle(), doc->FrameTitle());
    // The first run's toolbar: its buttons are the frame's own actions.
    QList<int> buttons;
    for (QAction *a : frame->ToolBar()->actions())
        if (!a->isSeparator()) {
            buttons << a->data().toInt();
            EXPECT_EQ(a, Action(a->data().toInt()));
        }
    EXPECT_EQ(buttons, (QList<int>{C::FileOpen, C::FileSave, C::SuiteReport, C::WordReport, C::Print, C::PrintPreview,
                                   C::AddInstrument, C::RemoveInstrument, C::Configure, C::Recording, C::ZoomTool,
                                   C::ZoomPrevious, C::ZoomIn, C::ZoomOut, C::ZoomAll, C::ZoomTo, C::Back, C::Forward,
                                   C::Options, C::Copy}));
    EXPECT_EQ(messages.Count(), 0) << messages.Texts().join('|').toStdString();
}

TEST_F(ProgramTest, CaptionAndRecentFilesFollowTheOpenedFiles)
{
    Start();
    const QString a = WriteSessionFile(QStringLiteral("Norte"));
    const QString b = WriteSessionFile(QStringLiteral("Sur"));
    ASSERT_NE(OpenThroughMenu(a), nullptr);
    EXPECT_TRUE(frame->windowTitle().contains(QStringLiteral("Norte.snx"))) << frame->windowTitle().toStdString();
    ASSERT_NE(OpenThroughMenu(b), nullptr);
    EXPECT_TRUE(frame->windowTitle().contains(QStringLiteral("Sur.snx"))) << frame->windowTitle().toStdString();
    EXPECT_EQ(frame->windowTitle(), doc->FrameTitle());
    // The File menu lists the newest first.
    QMenu *file = frame->menuBar()->actions().value(0)->menu();
    ASSERT_NE(file, nullptr);
    emit file->aboutToShow();
    QAction *first = Action(C::FirstRecentFile);
    QAction *second = Action(C::FirstRecentFile + 1);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(first->text().endsWith(QStringLiteral("Sur.snx"))) << first->text().toStdString();
    EXPECT_TRUE(second->text().endsWith(QStringLiteral("Norte.snx"))) << second->text().toStdString();
    EXPECT_FALSE(Action(C::LastRecentFile)->isVisible());
    // A recent entry opens its file again.
    while (!doc->Sessions().empty())
        doc->CloseSession(doc->Sessions().begin()->second.get());
    Trigger(C::FirstRecentFile + 1);
    ASSERT_EQ(doc->Sessions().size(), 1u);
    EXPECT_EQ(doc->Sessions().begin()->second->GetDisplayName(), QStringLiteral("Norte"));
}

TEST_F(ProgramTest, SessionFileShowsThroughTheTreeAndCloses)
{
    Start();
    CRecSession *session = OpenThroughMenu(WriteSessionFile(QStringLiteral("Ondas")));
    ASSERT_NE(session, nullptr);
    const int id = session->GetSessionId();
    QTreeWidgetItem *item = tree->FindSessionItem(id);
    ASSERT_NE(item, nullptr);
    QTreeWidgetItem *trend = CDataTreeView::FindChild(item, CDataTreeView::kTrend);
    QTreeWidgetItem *wave = CDataTreeView::FindChild(item, CDataTreeView::kWaveform);
    ASSERT_TRUE(trend && wave);

    Select(trend);
    EXPECT_EQ(frame->ActiveView(), frame->View(ViewSlot::Trend));
    EXPECT_EQ(frame->View(ViewSlot::Trend)->CurrentSession(), session);
    // Ctrl+F8 names the program version that recorded the shown session.
    frame->VersionShortcutAction()->trigger();
    ASSERT_EQ(messages.Count(), 1);
    EXPECT_EQ(messages.Texts().value(0),
              FormatResString(Str::k371_UltimoRegistroVersion, {frame->ActiveView()->GetSessionVersion()}));
    messages.Clear();
    Select(wave);
    EXPECT_EQ(frame->ActiveView(), frame->View(ViewSlot::Waveform));
    EXPECT_EQ(frame->View(ViewSlot::Waveform)->CurrentSession(), session);
    Select(item);
    EXPECT_EQ(frame->ActiveView(), frame->View(ViewSlot::Session));
    EXPECT_EQ(frame->View(ViewSlot::Session)->CurrentSession(), session);

    // Back and forward through the history.
    ASSERT_TRUE(Enabled(C::Back));
    EXPECT_FALSE(Enabled(C::Forward));
    Trigger(C::Back);
    EXPECT_EQ(frame->ActiveView(), frame->View(ViewSlot::Waveform));
    ASSERT_TRUE(Enabled(C::Forward));
    Trigger(C::Forward);
    EXPECT_EQ(frame->ActiveView(), frame->View(ViewSlot::Session));

    // Unchanged: it closes without a question.
    ASSERT_TRUE(Enabled(C::CloseSession));
    Trigger(C::CloseSession);
    EXPECT_EQ(doc->FindSession(id), nullptr);
    EXPECT_EQ(tree->FindSessionItem(id), nullptr);
    EXPECT_EQ(messages.Count(), 0) << messages.Texts().join('|').toStdString();
    // No view keeps the closed session, and the frame still paints.
    for (ViewSlot slot : {ViewSlot::Session, ViewSlot::Trend, ViewSlot::Waveform, ViewSlot::Harmonics})
        EXPECT_EQ(frame->View(slot)->CurrentSession(), nullptr) << int(slot);
    frame->grab();
    EXPECT_FALSE(Enabled(C::CloseSession));

    // Changed: Cancel keeps it, No closes it.
    session = OpenThroughMenu(WriteSessionFile(QStringLiteral("Cambiada")));
    ASSERT_NE(session, nullptr);
    const int changed = session->GetSessionId();
    session->m_modified = true;
    Select(tree->FindSessionItem(changed));
    Trigger(C::CloseSession);
    EXPECT_EQ(messages.Count(), 1);
    EXPECT_NE(doc->FindSession(changed), nullptr);
    messages.onShow = [](const MessageBoxRequest &) { return int(IDNO); };
    Trigger(C::CloseSession);
    EXPECT_EQ(messages.Count(), 2);
    EXPECT_EQ(doc->FindSession(changed), nullptr);
    EXPECT_EQ(tree->FindSessionItem(changed), nullptr);
}

TEST_F(ProgramTest, SimulatedLoggerIsPolledAndCommandedFromTheMenu)
{
    Start();
    CInstConnected *entry = AddSimLogger();
    ASSERT_TRUE(entry->IsPortOpen());
    const int id = entry->m_nInstrumentId;
    QTreeWidgetItem *item = tree->FindInstrumentItem(id);
    ASSERT_NE(item, nullptr);
    Select(CDataTreeView::FindChild(item, CDataTreeView::kRealtime));
    auto *live = dynamic_cast<CTsxRealtimeView *>(frame->View(ViewSlot::RealtimeLive));
    ASSERT_NE(live, nullptr);
    ASSERT_EQ(frame->ActiveView(), live);
    EXPECT_EQ(live->Instrument(), entry);
    sim.ClearRequests();
    ASSERT_TRUE(Tick([&] {
        return live->ChannelList()->GetItemCount() == 2 && !live->ChannelList()->GetItemText(0, 2).isEmpty();
    })) << live->ChannelList()->GetItemCount();
    EXPECT_GT(sim.RequestCount(), 0);
    EXPECT_EQ(frame->StatusPane()->text(), entry->GetStateText());
    // Its saved sessions show in the recorded-sessions view, with the state in the status pane.
    Select(CDataTreeView::FindChild(item, CDataTreeView::kSavedSessions));
    EXPECT_EQ(frame->ActiveView(), frame->View(ViewSlot::RecordedSessions));
    EXPECT_EQ(frame->View(ViewSlot::RecordedSessions)->AttachedInstrument(), id);
    frame->UpdateCommandStates();
    EXPECT_EQ(frame->StatusPane()->text(), entry->GetStateText());

    // Instrumento > Estado shows the status instance.
    ASSERT_TRUE(Enabled(C::Status));
    Trigger(C::Status);
    EXPECT_EQ(frame->ActiveView(), frame->View(ViewSlot::RealtimeStatus));
    EXPECT_EQ(frame->View(ViewSlot::RealtimeStatus)->AttachedInstrument(), id);
    // The commands wait for the status view's first exchange.
    ASSERT_TRUE(Tick([&] { return Usable(entry); })) << entry->GetConnectionState();

    // Programar la fecha y la hora, accepted with the PC's time; the operation dialog runs.
    ModalAnswerer answers;
    answers.accept = [&](QWidget *w) {
        if (auto *dialog = qobject_cast<CDateTimeDlg *>(w)) {
            dialog->m_bSyncWithComputer = 1;
            dialog->accept();
            return true;
        }
        return w->inherits("CInstOpsDlg");
    };
    ASSERT_TRUE(Enabled(C::SetClock));
    Trigger(C::SetClock);
    EXPECT_TRUE(answers.seen.contains(QStringLiteral("CDateTimeDlg"))) << answers.seen.join(',').toStdString();
    EXPECT_EQ(sim.CommandWrites(LoggerSim::CommandWord::kClock), 1)
        << answers.seen.join(',').toStdString() << messages.Texts().join('|').toStdString();

    // Iniciar un registro opens the configuration sheet; cancelled, nothing starts.
    ASSERT_TRUE(Tick([&] { return Usable(entry); })) << entry->GetConnectionState();
    ASSERT_TRUE(Enabled(C::Recording));
    EXPECT_EQ(Action(C::Recording)->text(), LoadResString(Str::k2390_IniciarRegistro));
    answers.seen.clear();
    Trigger(C::Recording);
    EXPECT_TRUE(answers.seen.contains(QStringLiteral("CConfigInstSheet"))) << answers.seen.join(',').toStdString();
    EXPECT_FALSE(sim.IsRecording());

    // Disconnect from the menu closes the link; reconnect opens it again.
    ASSERT_TRUE(Enabled(C::Disconnect));
    EXPECT_FALSE(Enabled(C::Reconnect));
    Trigger(C::Disconnect);
    EXPECT_FALSE(entry->IsPortOpen());
    ASSERT_TRUE(Enabled(C::Reconnect));
    Trigger(C::Reconnect);
    EXPECT_TRUE(entry->IsPortOpen());
}

#ifdef TSR_LOGGERSIM
// The demo as a newcomer meets it: the simulator program started as scripts/demo starts it, its
// terminal as COM7, a logger added there without a name. It is labelled by model and serial
// number, live values come, and its stored sessions are listed and one downloads.
TEST_F(ProgramTest, DemoLoggerShowsLiveValuesAndItsSessionsDownload)
{
    QProcess logger;
    const auto stopLogger = qScopeGuard([&] {
        logger.terminate();
        logger.waitForFinished(10000);
    });
    logger.start(QStringLiteral(TSR_LOGGERSIM), {});
    ASSERT_TRUE(logger.waitForStarted(10000));
    QString pty;
    for (int i = 0; i < 100 && pty.isEmpty(); ++i) {
        logger.waitForReadyRead(100);
        if (logger.canReadLine())
            pty = QString::fromLocal8Bit(logger.readLine()).trimmed();
    }
    ASSERT_FALSE(pty.isEmpty()) << logger.readAllStandardError().toStdString();
    constexpr int kDemoCom = 7;
    MapComPort(kDemoCom, pty);
    Start();
    auto made = doc->NewInstrumentEntry();
    auto comm = std::make_unique<CInstCommTsr>(doc->Services());
    comm->m_Connection.Type = 1;
    comm->m_Connection.PortNum = kDemoCom - 1;
    made->SetInstComm(std::move(comm));
    CInstConnected *entry = doc->InsertInstrument(std::move(made));
    ASSERT_TRUE(entry->ConnectInstrument());
    doc->NotifyViews(nullptr, ViewHint::InstrumentsChanged, {});
    QTreeWidgetItem *item = tree->FindInstrumentItem(entry->m_nInstrumentId);
    ASSERT_NE(item, nullptr);
    // Added without a name, it shows its model and serial number.
    EXPECT_EQ(item->text(0), QStringLiteral("Q208 ") + entry->GetInstComm()->m_Config.GetSerialNumberText());

    // Live values of both recorded channels.
    Select(CDataTreeView::FindChild(item, CDataTreeView::kRealtime));
    auto *live = dynamic_cast<CTsxRealtimeView *>(frame->View(ViewSlot::RealtimeLive));
    ASSERT_NE(live, nullptr);
    ASSERT_TRUE(Tick([&] {
        return live->ChannelList()->GetItemCount() == 2 && !live->ChannelList()->GetItemText(0, 2).isEmpty() &&
               !live->ChannelList()->GetItemText(1, 2).isEmpty();
    })) << live->ChannelList()->GetItemCount();
    const CInstCommTsr &linked = *entry->GetInstComm();
    ASSERT_EQ(linked.m_Channels.size(), 2u);
    EXPECT_GT(linked.m_Channels[0].GetNumDatapoints(), 0);

    // Its memory: every stored session listed; the second one, clicked, downloads into the document.
    ModalAnswerer answers;
    answers.accept = [](QWidget *w) { return w->inherits("CInstOpsDlg"); };
    Select(CDataTreeView::FindChild(item, CDataTreeView::kSavedSessions));
    auto *stored = dynamic_cast<CTsxRecDataView *>(frame->View(ViewSlot::RecordedSessions));
    ASSERT_NE(stored, nullptr);
    ASSERT_TRUE(Tick([&] { return stored->List()->GetItemCount() == 3 && stored->GetMode() == CTsxRecDataView::kModePoll; }))
        << stored->List()->GetItemCount() << " " << answers.seen.join(',').toStdString();
    frame->show();
    QTreeWidget *rows = stored->List();
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualItemRect(rows->topLevelItem(1)).center());
    ASSERT_TRUE(stored->HasSelectedRow());
    ASSERT_TRUE(stored->OpenButton()->isEnabled());
    QTest::mouseClick(stored->OpenButton(), Qt::LeftButton);
    ASSERT_EQ(doc->Sessions().size(), 1u);
    const ConfigStat *data = doc->Sessions().begin()->second->GetSessionData();
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(data->Channels.size(), 2u);
    EXPECT_EQ(data->Channels[0].Series.GetNumDatapoints(), 576);
}
#endif

#ifdef TSR_PORTSCOUT
// Instrumento > Agregar un instrumento with a USB logger plugged in: the identification tool finds
// it in the (fake) sysfs tree, the USB page lists it by its serial number, and Next and Finish
// add it to the tree under that name, connected.
TEST_F(ProgramTest, AUsbLoggerFoundByTheToolIsAddedThroughTheWizard)
{
    server = std::make_unique<LoggerSim::CLoggerSimServer>(sim);
    ASSERT_TRUE(server->StartPty());
    Start();
    CFakeSysfs usb;
    usb.Add({QStringLiteral("ttyACM0"), QStringLiteral("1d50"), QStringLiteral("6018"), QStringLiteral("A0012345"),
             QStringLiteral("Q207 Registrador"), QStringLiteral("cdc_acm"), server->SlavePath(), 1});
    usb.Export(QStringLiteral(TSR_PORTSCOUT));

    QStringList listed;
    ModalAnswerer answers;
    answers.accept = [&](QWidget *w) {
        auto *wizard = qobject_cast<QWizard *>(w);
        if (!wizard)
            return w->inherits("CInstOpsDlg");
        QAbstractButton *next = wizard->button(QWizard::NextButton);
        QAbstractButton *finish = wizard->button(QWizard::FinishButton);
        if (wizard->currentId() == CAddInstSheet::PageType && next->isEnabled()) {
            QTest::mouseClick(next, Qt::LeftButton);
        } else if (wizard->currentId() == CAddInstSheet::PageUsb && listed.isEmpty()) {
            auto *sheet = static_cast<CAddInstSheet *>(wizard);
            for (int i = 0; i < sheet->UsbPage()->Devices()->count(); ++i)
                listed << sheet->UsbPage()->Devices()->itemText(i);
            if (next->isEnabled())
                QTest::mouseClick(next, Qt::LeftButton);
        } else if (wizard->currentId() == CAddInstSheet::PageFinish && finish->isVisible() && finish->isEnabled()) {
            QTest::mouseClick(finish, Qt::LeftButton);
        } else if (wizard->currentId() == CAddInstSheet::PageUsb && next->isEnabled()) {
            QTest::mouseClick(next, Qt::LeftButton);
        }
        return true;
    };
    ASSERT_TRUE(Enabled(C::AddInstrument));
    Trigger(C::AddInstrument);
    EXPECT_EQ(listed, QStringList {QStringLiteral("Q207 Registrador A0012345")});
    ASSERT_EQ(doc->Instruments().size(), 1u);
    CInstConnected *entry = doc->Instruments().begin()->second.get();
    EXPECT_TRUE(entry->IsPortOpen());
    QTreeWidgetItem *item = tree->FindInstrumentItem(entry->m_nInstrumentId);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(0), QStringLiteral("Q207 Registrador A0012345"));
    EXPECT_FALSE(messages.Texts().join('|').contains(QStringLiteral("PortScout")));
}
#endif

TEST_F(ProgramTest, ReportCommandsOpenTheirDialogsWhenASessionIsThere)
{
    // The suite's report program is installed.
    WriteFile(programDir.filePath(QStringLiteral("Quadrel.exe")), "#!/bin/sh\nexit 0\n", true);
    Start();
    ASSERT_TRUE(doc->IsSuiteProgramPresent());
    for (int id : {int(C::WordReport), int(C::Spreadsheet), int(C::SessionProperties), int(C::SuiteReport)})
        EXPECT_FALSE(Enabled(id)) << id;
    EXPECT_TRUE(Enabled(C::SelectTemplate));

    CRecSession *session = OpenThroughMenu(WriteSessionFile(QStringLiteral("Informe")));
    ASSERT_NE(session, nullptr);
    Select(tree->FindSessionItem(session->GetSessionId()));
    ModalAnswerer answers;
    for (int id : {int(C::WordReport), int(C::Spreadsheet), int(C::SessionProperties), int(C::SuiteReport),
                   int(C::SelectTemplate)}) {
        SCOPED_TRACE(id);
        answers.seen.clear();
        ASSERT_TRUE(Enabled(id));
        Trigger(id);
        EXPECT_FALSE(answers.seen.isEmpty()) << messages.Texts().join('|').toStdString();
    }
    // Nothing was written for the cancelled reports.
    EXPECT_TRUE(QDir(dataDir.path()).entryList({QStringLiteral("*.docx"), QStringLiteral("*.xlsx")}, QDir::Files).isEmpty());
    EXPECT_NE(doc->FindSession(session->GetSessionId()), nullptr);

    // Accepted, the spreadsheet is written where the user said.
    const QString xlsx = dataDir.filePath(QStringLiteral("informe.xlsx"));
    answers.accept = [&](QWidget *w) {
        if (w->inherits("CSelectDataToSave")) {
            static_cast<QDialog *>(w)->accept();
            return true;
        }
        if (auto *files = qobject_cast<QFileDialog *>(w)) {
            files->selectFile(xlsx);
            QMetaObject::invokeMethod(files, "accept");
            return true;
        }
        // The progress of the export runs to its end.
        return !qobject_cast<QMessageBox *>(w) && !w->inherits("QFileDialog") && w->inherits("CExportProgressDlg");
    };
    answers.seen.clear();
    Trigger(C::Spreadsheet);
    EXPECT_TRUE(WaitUntil([&] { return QFileInfo::exists(xlsx); }, 10000)) << answers.seen.join(',').toStdString()
                                                                            << messages.Texts().join('|').toStdString();
    answers.accept = {};

    // In the open-sessions view the checked sessions are exported.
    Select(tree->OpenSessionsRoot());
    ASSERT_EQ(frame->ActiveView(), frame->View(ViewSlot::OpenSessions));
    auto *open = static_cast<CTsxOpenSessionsView *>(frame->View(ViewSlot::OpenSessions));
    ASSERT_EQ(open->List()->topLevelItemCount(), 1);
    open->List()->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    EXPECT_FALSE(session->m_checked);
    EXPECT_FALSE(Enabled(C::WordReport));
    open->List()->topLevelItem(0)->setCheckState(0, Qt::Checked);
    EXPECT_TRUE(session->m_checked);
    EXPECT_TRUE(Enabled(C::WordReport));
    EXPECT_TRUE(Enabled(C::Spreadsheet));
    EXPECT_TRUE(Enabled(C::SuiteReport));
    EXPECT_FALSE(Enabled(C::SessionProperties));
}

TEST_F(ProgramTest, PrintSetUpAndPrintingShareOnePrinter)
{
    Start();
    CRecSession *session = OpenThroughMenu(WriteSessionFile(QStringLiteral("Impresión")));
    ASSERT_NE(session, nullptr);
    Select(tree->FindSessionItem(session->GetSessionId()));
    ModalAnswerer answers;
    QPrinter *setUp = nullptr;
    QPrinter *printing = nullptr;
    QPageLayout::Orientation orientation = QPageLayout::Portrait;
    answers.accept = [&](QWidget *w) {
        if (auto *page = qobject_cast<QPageSetupDialog *>(w)) {
            setUp = page->printer();
            // What the user chose in the set-up stays on the printer.
            setUp->setPageOrientation(QPageLayout::Landscape);
        }
        else if (auto *print = qobject_cast<QPrintDialog *>(w)) {
            printing = print->printer();
            orientation = printing->pageLayout().orientation();
        }
        return false;
    };
    ASSERT_TRUE(Enabled(C::PrintSetup));
    Trigger(C::PrintSetup);
    ASSERT_NE(setUp, nullptr);
    ASSERT_TRUE(Enabled(C::Print));
    Trigger(C::Print);
    ASSERT_NE(printing, nullptr) << answers.seen.join('|').toStdString();
    EXPECT_EQ(printing, setUp);
    EXPECT_EQ(orientation, QPageLayout::Landscape);
    setUp->setPageOrientation(QPageLayout::Portrait);
}

TEST_F(ProgramTest, MenuStatesFollowTheRules)
{
    Start();
    // Nothing selected.
    ExpectEnabledMenu(kAlways);

    // A session's trend.
    CRecSession *session = OpenThroughMenu(WriteSessionFile(QStringLiteral("Estados")));
    ASSERT_NE(session, nullptr);
    Select(CDataTreeView::FindChild(tree->FindSessionItem(session->GetSessionId()), CDataTreeView::kTrend));
    ASSERT_EQ(frame->ActiveView(), frame->View(ViewSlot::Trend));
    std::set<int> sessionState = With(kAlways, {C::CloseSession, C::FileSaveAs, C::WordReport, C::Spreadsheet,
                                                C::SessionProperties, C::Back});
    for (int type = 0; type < 6; ++type)
        if (frame->View(ViewSlot::Trend)->CanZoomCommand(type))
            sessionState.insert(C::ZoomTool + type);
    EXPECT_TRUE(sessionState.count(C::ZoomAll) || sessionState.count(C::ZoomIn)) << "the trend view offers no zoom";
    ExpectEnabledMenu(sessionState);
    // Changed and written by this program: Save too.
    session->m_modified = true;
    ExpectEnabledMenu(session->m_writtenByThisProgram ? With(sessionState, {C::FileSave}) : sessionState);
    session->m_modified = false;

    // A connected logger's real-time item.
    CInstConnected *entry = AddSimLogger();
    Select(CDataTreeView::FindChild(tree->FindInstrumentItem(entry->m_nInstrumentId), CDataTreeView::kRealtime));
    ASSERT_EQ(frame->ActiveView(), frame->View(ViewSlot::RealtimeLive));
    // While the view connects the commands that talk to the logger wait.
    EXPECT_FALSE(Usable(entry));
    EXPECT_FALSE(Enabled(C::SetClock));
    ASSERT_TRUE(Tick([&] { return Usable(entry); })) << entry->GetConnectionState();
    std::set<int> live = With(kAlways, {C::RemoveInstrument, C::Disconnect, C::Configure, C::SetClock, C::Recording,
                                        C::Status, C::Back});
    if (entry->GetInstComm()->m_Config.GetMemoryUsed() != 0)
        live.insert(C::EraseMemory);
    for (int type = 0; type < 6; ++type)
        if (frame->View(ViewSlot::RealtimeLive)->CanZoomCommand(type))
            live.insert(C::ZoomTool + type);
    ExpectEnabledMenu(live);

    // Closed: only reconnect, remove and status of the instrument commands.
    entry->CloseInstrument();
    std::set<int> closed = With(kAlways, {C::RemoveInstrument, C::Reconnect, C::Status, C::Back});
    for (int type = 0; type < 6; ++type)
        if (frame->View(ViewSlot::RealtimeLive)->CanZoomCommand(type))
            closed.insert(C::ZoomTool + type);
    ExpectEnabledMenu(closed);
}

// A user who tries every enabled item and says No or Cancel to everything.
TEST_F(ProgramTest, EveryEnabledMenuItemRunsAndIsCancelled)
{
    Start();
    CRecSession *session = OpenThroughMenu(WriteSessionFile(QStringLiteral("Todo")));
    ASSERT_NE(session, nullptr);
    Select(CDataTreeView::FindChild(tree->FindSessionItem(session->GetSessionId()), CDataTreeView::kTrend));
    app->SetFileChooser([](QWidget *, const QString &, const QStringList &) { return QString(); });
    ModalAnswerer answers;
    QStringList ran;
    for (int id : MenuCommands()) {
        // Each item runs on the session's trend; an item that opened the file again made a
        // new session of it.
        const CRecSession *newest = doc->Sessions().empty() ? nullptr : doc->Sessions().rbegin()->second.get();
        ASSERT_NE(newest, nullptr);
        Select(CDataTreeView::FindChild(tree->FindSessionItem(newest->GetSessionId()), CDataTreeView::kTrend));
        // Closing is tried on its own; it would end the state the others run in.
        if (id == C::Exit || id == C::CloseSession || !Enabled(id) || !Action(id)->isVisible())
            continue;
        ran << QString::number(id);
        answers.seen.clear();
        Trigger(id);
        // Modeless windows it left open are closed again.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w != frame && w->isVisible() && w->isWindow() && !qobject_cast<QMenu *>(w))
                w->close();
        QCoreApplication::processEvents();
    }
    EXPECT_GE(ran.size(), int(kAlways.size()) - 1) << ran.join(',').toStdString();
    for (int id : {int(C::WordReport), int(C::Spreadsheet), int(C::SessionProperties), int(C::ZoomIn), int(C::ZoomAll),
                   int(C::FileSaveAs), int(C::Back)})
        EXPECT_TRUE(ran.contains(QString::number(id))) << id << ": " << ran.join(',').toStdString();
    // The help index and the manual went to the help viewer and the browser.
    EXPECT_GE(opened.size(), 2);
    // Nothing is changed: Salir closes the frame without a question.
    messages.Clear();
    Trigger(C::Exit);
    EXPECT_FALSE(frame->isVisible());
    EXPECT_EQ(messages.Count(), 0) << messages.Texts().join('|').toStdString();
}

// The same user on a connected logger's real-time item.
TEST_F(ProgramTest, EveryEnabledInstrumentItemRunsAndIsCancelled)
{
    Start();
    CInstConnected *entry = AddSimLogger();
    const int id = entry->m_nInstrumentId;
    ModalAnswerer answers;
    QStringList ran;
    const std::vector<int> ids = {C::ZoomTool, C::ZoomPrevious, C::ZoomIn,    C::ZoomOut,   C::ZoomAll,
                                  C::ZoomTo,   C::Disconnect,   C::Reconnect, C::Configure, C::SetClock,
                                  C::Recording, C::EraseMemory, C::Status,    C::RemoveInstrument};
    for (int command : ids) {
        ASSERT_NE(doc->FindInstrument(id), nullptr);
        Select(CDataTreeView::FindChild(tree->FindInstrumentItem(id), CDataTreeView::kRealtime));
        if (entry->IsPortOpen())
            Tick([&] { return Usable(entry); }, 10000);
        if (!Enabled(command))
            continue;
        ran << QString::number(command);
        Trigger(command);
    }
    // The waits for a running exchange are cancelled too, so the link may stay open throughout.
    for (int command : {int(C::Disconnect), int(C::Configure), int(C::SetClock), int(C::Recording), int(C::Status),
                        int(C::RemoveInstrument)})
        EXPECT_TRUE(ran.contains(QString::number(command))) << command << ": " << ran.join(',').toStdString();
    // Removing was answered No; nothing was started on the logger.
    EXPECT_NE(doc->FindInstrument(id), nullptr);
    EXPECT_FALSE(sim.IsRecording());
    EXPECT_EQ(sim.CommandWrites(LoggerSim::CommandWord::kClock), 0);
}

} // namespace
