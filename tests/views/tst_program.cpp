// The assembled program, end to end and offscreen: its start-up with every view, a session
// file through the tree and the menus, a simulated logger polled and commanded from the menus,
// the report commands, and every menu action's enabled state and a trigger of each enabled one.

#include "FakeSysfs.h"
#include "TestSupport.h"

#include "../comm/InstCommRig.h"
#include "../data/PcRecordingSupport.h"

#include "app/DataTreeView.h"
#include "app/DisplayDataView.h"
#include "app/ExtendedListCtrl.h"
#include "app/ExtendedMFCListCtrl.h"
#include "app/FrameCommandRules.h"
#include "app/MainFrame.h"
#include "app/ModMFCToolBar.h"
#include "app/PollTimer.h"
#include "app/SessionPropertiesDlg.h"
#include "app/TsxApp.h"
#include "app/TsxDirView.h"
#include "app/TsxDoc.h"
#include "app/UpdateCheck.h"
#include "comm/InstCommTsr.h"
#include "comm/InstConnected.h"
#include "comm/ui/AddInstSheet.h"
#include "comm/ui/ConnectionBtPage.h"
#include "comm/ui/ConnectionUsbPage.h"
#include "comm/ui/DateTimeDlg.h"
#include "data/InstConfig.h"
#include "data/RecSession.h"
#include "data/SessionExport.h"
#include "app/SingleInstance.h"
#include "data/SnxFile.h"
#include "report/ui/OptionsAndParamsPropSheet.h"
#ifdef TSR_DONGLESIM_LOGGER
#include "tools/donglesim/DongleSim.h"
#include "tools/donglesim/LoggerRelay.h"
#endif
#include "tools/fixtures/MemoryImageBuilder.h"
#include "tools/loggersim/LoggerSim.h"
#include "tools/loggersim/LoggerSimServer.h"
#include "tools/loggersim/StandardLogger.h"
#include "util/AppProfile.h"
#include "util/NumberLocale.h"
#include "util/SharedDirectories.h"
#include "util/TickClock.h"
#include "util/ResString.h"
#include "util/WebOpener.h"
#include "util/ui/FileDialogs.h"
#include "util/ui/HelpLayer.h"
#include "views/HarmonicsView.h"
#include "views/InstrumentPanelView.h"
#include "views/OpenSessionsView.h"
#include "views/ProgramViews.h"
#include "views/ProgramStartUp.h"
#include "views/RealTimeView.h"
#include "views/RealTimeViewValues.h"
#include "views/RecordedSessionsView.h"
#include "views/SessionView.h"
#include "views/Chart.h"
#include "views/TrendView.h"
#include "views/TrendViewZoomTo.h"
#include "views/WaveformView.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QCursor>
#include <QDateEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPointer>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTimeEdit>
#include <QTextBrowser>
#include <QToolButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>
#include <QUuid>
#include <QWheelEvent>
#include <QProcess>
#include <QScopeGuard>
#include <QAbstractButton>
#include <QComboBox>
#include <QWizard>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <typeinfo>

namespace {

namespace C = FrameCommand;
constexpr int kSimCom = 233;

// Chooses a file in a shown file dialog as a user does, by typing its name: once the name field
// has the focus, the dialog no longer takes selectFile.
void ChooseFile(QFileDialog *files, const QString &path)
{
    files->setDirectory(QFileInfo(path).absolutePath());
    if (auto *name = files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
        name->setText(QFileInfo(path).fileName());
    else
        files->selectFile(path);
    QMetaObject::invokeMethod(files, "accept");
}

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


// A click into a field of a dialog, then keys to the widget that has the focus: everything
// selected and the new text typed over it.
void TypeInto(QWidget *field, const QString &text)
{
    auto *area = qobject_cast<QAbstractScrollArea *>(field);
    QWidget *target = area ? area->viewport() : field;
    QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(4, target->height() / 2));
    QWidget *focused = QApplication::focusWidget();
    ASSERT_EQ(focused, field) << (focused ? focused->metaObject()->className() : "none") << " visible "
                              << field->isVisible() << " active " << field->isActiveWindow();
    QTest::keyClick(focused, Qt::Key_A, Qt::ControlModifier);
    for (const QChar c : text) {
        // Letters beyond ASCII come as the text of a key, as a keyboard layout gives them.
        if (c.unicode() < 0x80) {
            QTest::keyClick(focused, char(c.unicode()));
            continue;
        }
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(focused, &press);
        QApplication::sendEvent(focused, &release);
    }
}

// A dialog takes keys once it is the active window; until then it is asked to become it.
bool Activated(QWidget *dialog)
{
    if (dialog->isActiveWindow())
        return true;
    dialog->activateWindow();
    return false;
}

void ClickTab(QTabWidget *tabs, QWidget *page)
{
    QTabBar *bar = tabs->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(tabs->indexOf(page)).center());
    ASSERT_EQ(tabs->currentWidget(), page);
}

void ClickOk(QWidget *dialog)
{
    for (QDialogButtonBox *box : dialog->findChildren<QDialogButtonBox *>()) {
        for (QAbstractButton *button : box->buttons()) {
            if (box->buttonRole(button) == QDialogButtonBox::AcceptRole) {
                QTest::mouseClick(button, Qt::LeftButton);
                return;
            }
        }
    }
    FAIL() << "no OK button";
}

#ifdef TSR_PORTSCOUT
// Answers the add-instrument wizard through step, which sees the sheet with its Next and
// Finish buttons and gives the answer; the operations dialog an add opens is let be.
std::function<bool(QWidget *)> AnswerAddWizard(
    std::function<bool(CAddInstSheet &, QAbstractButton *next, QAbstractButton *finish)> step)
{
    return [step = std::move(step)](QWidget *w) {
        auto *wizard = qobject_cast<QWizard *>(w);
        if (!wizard)
            return w->inherits("CInstOpsDlg");
        return step(*static_cast<CAddInstSheet *>(wizard), wizard->button(QWizard::NextButton),
                    wizard->button(QWizard::FinishButton));
    };
}
#endif

// Has `answers` take the first shown dialog of type Dialog, once it is active: `use` works it,
// then OK. `shown` tells whether it came.
template <class Dialog>
void OkTheFirst(ModalAnswerer &answers, bool &shown, std::function<void(Dialog *)> use = {})
{
    shown = false;
    answers.accept = [&shown, use](QWidget *w) {
        auto *dialog = qobject_cast<Dialog *>(w);
        if (!dialog || shown)
            return false;
        if (!Activated(w))
            return true;
        shown = true;
        if (use)
            use(dialog);
        ClickOk(w);
        return true;
    };
}

// Every part of a session that the user can edit and see, as text.
QStringList EditableParts(CRecSession *s)
{
    QStringList out;
    const CInstConfig *c = s->GetConfig();
    out << QStringLiteral("nombre=") + s->GetDisplayName() << QStringLiteral("instrumento=") + c->InstrumentName
        << QStringLiteral("ubicación=") + c->InstrumentLocation;
    SessionPropertiesType p;
    CopyHeaderToSessionProperties(s->Header(), p);
    for (int i = 0; i < SessionPropertiesType::FieldCount; ++i)
        out << QStringLiteral("cabecera %1=%2").arg(i).arg(p.Field(i));
    for (const ExceptionLimitType &e : s->GetExceptionLimits())
        out << QStringLiteral("límite=%1;%2;%3;%4;%5;%6")
                   .arg(e.Label)
                   .arg(e.ExceptionType)
                   .arg(e.Inclusive)
                   .arg(e.UpperLimit, 0, 'g', 17)
                   .arg(e.LowerLimit, 0, 'g', 17)
                   .arg(e.Enabled);
    QStringList alarms;
    s->BuildChannelDescription(alarms);
    out << QStringLiteral("alarmas=") + alarms.join(QLatin1Char('|'));
    out << QStringLiteral("informe=%1..%2 sesión %3 tabla %4 imagen %5")
               .arg(s->m_reportFirstPoint)
               .arg(s->m_reportLastPoint)
               .arg(s->m_checked)
               .arg(s->m_includeMeasurementTable)
               .arg(s->m_includePicture);
    QFile picture(s->GetPicturePath());
    if (picture.open(QIODevice::ReadOnly))
        out << QStringLiteral("imagen=") + QString::fromLatin1(QCryptographicHash::hash(picture.readAll(), QCryptographicHash::Md5).toHex());
    return out;
}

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
    // The session-file opens a step asked for have ended.
    bool OpensEnded() { return WaitUntil([&] { return !doc->IsOpeningSessionFiles(); }, 60000); }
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
        // A command that opens a session file (open, a recent file, a save that opens the
        // written file again) has ended with the open's completion.
        EXPECT_TRUE(WaitUntil([&] { return !doc || !doc->IsOpeningSessionFiles(); }, 60000));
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
    // The frame on screen and active, as a user has it: clicks give focus, keys reach it.
    void ShowFrame()
    {
        frame->show();
        Activate(frame);
        // The offscreen screen is small: the tree is narrowed to give the graphs their room.
        frame->Splitter()->setSizes({120, frame->width() - 120});
        QCoreApplication::processEvents();
    }
    // What the window manager does when a dialog closes or the user clicks in a window.
    static void Activate(QWidget *window)
    {
        if (window->isActiveWindow())
            return;
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        QCoreApplication::processEvents();
    }
    // A left click with the pointer there, as the mouse makes it.
    static void ClickAt(QWidget *w, const QPoint &p)
    {
        Activate(w->window());
        QCursor::setPos(w->mapToGlobal(p));
        QTest::mouseClick(w, Qt::LeftButton, {}, p);
        QCoreApplication::processEvents();
    }
    void ClickItem(QTreeWidgetItem *item)
    {
        ASSERT_NE(item, nullptr);
        tree->scrollToItem(item);
        ClickAt(tree->viewport(), tree->visualItemRect(item).center());
    }
    // A key pressed where the focus is.
    static void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = {})
    {
        QWidget *focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, key, modifiers);
        QCoreApplication::processEvents();
    }
    // The centre of a chart's plot, once its owner has painted it.
    static QPoint PlotCentre(CChart *chart)
    {
        chart->m_pOwner->repaint();
        const ChartRect &plot = chart->m_rcPlot;
        return QPoint((plot.left + plot.right) / 2, (plot.top + plot.bottom) / 2);
    }
    // What File > Print preview shows: the window's size and its pages as on screen.
    struct Preview
    {
        QSize size;
        QImage pages;
        double zoom = 0.0;
    };
    Preview RunPreview()
    {
        ModalAnswerer answers;
        Preview seen;
        answers.accept = [&](QWidget *w) {
            auto *dialog = qobject_cast<QPrintPreviewDialog *>(w);
            if (!dialog)
                return false;
            auto *pages = dialog->findChild<QPrintPreviewWidget *>();
            seen.size = dialog->size();
            if (pages) {
                seen.pages = pages->grab().toImage();
                seen.zoom = pages->zoomFactor();
            }
            return false;
        };
        Trigger(C::PrintPreview);
        EXPECT_TRUE(answers.seen.contains(QStringLiteral("QPrintPreviewDialog"))) << answers.seen.join(',').toStdString();
        Activate(frame);
        return seen;
    }
    // File > Print into a PDF file; the pages written.
    QByteArray PrintToPdf(const QString &name)
    {
        const QString path = dataDir.filePath(name + QStringLiteral(".pdf"));
        ModalAnswerer answers;
        answers.accept = [&](QWidget *w) {
            auto *dialog = qobject_cast<QPrintDialog *>(w);
            if (!dialog)
                return false;
            dialog->printer()->setOutputFormat(QPrinter::PdfFormat);
            dialog->printer()->setOutputFileName(path);
            // Accepted as it is: the dialog's own choices would overwrite the file set here.
            dialog->done(QDialog::Accepted);
            return true;
        };
        Trigger(C::Print);
        Activate(frame);
        QFile f(path);
        const QByteArray bytes = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        app->Printer().setOutputFileName(QString());
        app->Printer().setOutputFormat(QPrinter::NativeFormat);
        return bytes;
    }
    // Pixels of a clear colour (traces, alarm lines) in a picture of black text on white.
    static int ColouredPixels(const QImage &image)
    {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.hsvSaturation() > 50 && c.value() > 60)
                    ++n;
            }
        return n;
    }

    void Select(QTreeWidgetItem *item)
    {
        ASSERT_NE(item, nullptr);
        tree->setCurrentItem(item);
        QCoreApplication::processEvents();
    }

    // A logger of the simulator on a pseudo-terminal, entered in the document and connected.
    CInstConnected *AddSimLogger(int channels = 2)
    {
        namespace RM = RegisterMap;
        sim.SetDirectoryWord(RM::Dir::ModelId, 5207);
        sim.SetLiveChannels(QList<int>(channels, 16), 1000);
        const std::vector<uint16_t> setup =
            instcomm_test::Words(fixture::MakeSetup(5207, 0x00012345, channels, 1).Build());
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
        // The logger is identified on the event loop's own events.
        EXPECT_TRUE(WaitUntil([&] { return !entry->IsConnecting(); }));
        EXPECT_TRUE(entry->IsPortOpen());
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

    // The entry's real-time item clicked in the tree: the live view it shows.
    CTsxRealtimeView *ShowLiveView(CInstConnected *entry)
    {
        ClickItem(CDataTreeView::FindChild(tree->FindInstrumentItem(entry->m_nInstrumentId), CDataTreeView::kRealtime));
        auto *live = dynamic_cast<CTsxRealtimeView *>(frame->View(ViewSlot::RealtimeLive));
        return live && frame->ActiveView() == live ? live : nullptr;
    }
    // Points of the entry's first live series.
    static int LivePoints(CInstConnected *entry)
    {
        CInstCommTsr *c = entry->GetInstComm();
        return c && !c->m_Channels.empty() ? c->m_Channels.front().GetNumDatapoints() : 0;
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
    // The simulator's clock, for the tests that move it by hand.
    CManualTickClock simClock {500000};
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

// A Word report of a program that was killed left its folder in the temporary folder: the next
// start takes it away, off the UI thread, and leaves the folder of a report still being filled.
TEST_F(ProgramTest, StartUpRemovesWhatKilledReportsLeft)
{
    QTemporaryDir scratch;
    struct TemporaryFolder
    {
        QByteArray previous = qgetenv("TMPDIR");
        ~TemporaryFolder() { qputenv("TMPDIR", previous); }
    } restore;
    qputenv("TMPDIR", QFile::encodeName(scratch.path()));
    QProcess gone;
    gone.start(QStringLiteral("true"), {});
    ASSERT_TRUE(gone.waitForStarted(10000));
    const qint64 dead = gone.processId();
    ASSERT_TRUE(gone.waitForFinished(10000));
    const QString killed = scratch.filePath(QStringLiteral("tsr-informe-%1-Qw3rT5").arg(dead));
    const QString running = scratch.filePath(QStringLiteral("tsr-informe-%1-As4dF6").arg(QCoreApplication::applicationPid()));
    ASSERT_TRUE(QDir().mkpath(killed + QStringLiteral("/word/media")));
    ASSERT_TRUE(QDir().mkpath(running + QStringLiteral("/word")));
    WriteFile(killed + QStringLiteral("/word/document.xml"), "<w:document/>");

    Start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(killed); }, 10000));
    EXPECT_TRUE(QFileInfo(running + QStringLiteral("/word")).isDir());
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

// Other copies hand ten files over in a row, the first of them large, while a changed session
// is open: the program stays, opens every file in the order handed, several of them handed while
// a file was still being read, and the change is still there and asked about at Salir.
TEST_F(ProgramTest, TenHandOversInARowKeepTheUnsavedChangeAndOpenInOrder)
{
    Start();
    ShowFrame();
    ASSERT_TRUE(app->SingleInstance().IsListening());
    CRecSession *changed = OpenThroughMenu(WriteSessionFile(QStringLiteral("Cambiada")));
    ASSERT_NE(changed, nullptr);
    // What the session sheet's Aceptar does with a new name.
    changed->GetSessionData()->Name = QStringLiteral("Renombrada");
    changed->GetSessionData()->Config->SessionName = QStringLiteral("Renombrada");
    changed->m_modified = true;
    const int changedId = changed->GetSessionId();

    const QString large = WriteSessionFile(QStringLiteral("Grande"));
    {
        QFile f(large);
        ASSERT_TRUE(f.open(QIODevice::Append));
        ASSERT_GT(f.write("Relleno=" + QByteArray(96 << 20, 'x') + ";\r\n"), 0);
    }
    QStringList paths;
    for (int i = 0; i < 10; ++i) {
        if (i == 0 || i == 5) {
            // The same large file under a second name.
            const QString name = dataDir.filePath(QStringLiteral("grande%1.snx").arg(i));
            ASSERT_TRUE(QFile::link(large, name));
            paths << name;
        } else {
            paths << WriteSessionFile(QStringLiteral("Entregada%1").arg(i));
        }
    }
    int handedWhileOpening = 0;
    QStringList received;
    QObject::connect(&app->SingleInstance(), &CSingleInstance::openRequested, doc, [&](const QString &p) {
        received << p;
        handedWhileOpening += doc->IsOpeningSessionFiles() ? 1 : 0;
    });
    const QString server = app->SingleInstance().ServerName();
    std::atomic<int> handed {0};
    std::thread others([&] {
        for (const QString &p : paths) {
            CSingleInstance copy(server);
            if (copy.HandOverTo(p, 10000) == CSingleInstance::HandOver::Handed)
                ++handed;
        }
    });
    const bool ended = WaitUntil([&] { return handed == 10 && received.size() == 10 && !doc->IsOpeningSessionFiles(); },
                                 180000);
    others.join();
    ASSERT_TRUE(ended) << handed << " handed, " << received.size() << " received";
    EXPECT_TRUE(frame->isVisible());
    EXPECT_EQ(received, paths);
    EXPECT_GE(handedWhileOpening, 1);
    QStringList opened;
    for (const auto &[id, s] : doc->Sessions())
        if (id != changedId)
            opened << s->GetSessionName();
    EXPECT_EQ(opened, paths);
    EXPECT_EQ(messages.Count(), 0) << messages.Texts().join('|').toStdString();
    // The change is there, and Salir asks about it: Cancelar keeps the program, No closes it.
    changed = doc->FindSession(changedId);
    ASSERT_NE(changed, nullptr);
    EXPECT_TRUE(changed->m_modified);
    EXPECT_EQ(changed->GetDisplayName(), QStringLiteral("Renombrada"));
    Trigger(C::Exit);
    EXPECT_TRUE(frame->isVisible());
    EXPECT_EQ(messages.Texts(), QStringList {FormatResString(Str::k844_HaModificadoSesion, {QStringLiteral("Renombrada")})});
    messages.Clear();
    messages.onShow = [](const MessageBoxRequest &) { return int(IDNO); };
    Trigger(C::Exit);
    EXPECT_FALSE(frame->isVisible());
    EXPECT_EQ(messages.Count(), 1);
}

TEST_F(ProgramTest, AltAndAMenusLetterOpenItAndAnItemsLetterRunsIt)
{
    Start();
    frame->show();
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    QMenu *file = frame->findChild<QMenu *>(QStringLiteral("menu-Archivo"));
    ASSERT_NE(file, nullptr);
    QWidget *focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, Qt::Key_A, Qt::AltModifier);
    EXPECT_TRUE(WaitUntil([&] { return QApplication::activePopupWidget() == file; }, 3000));
    QTest::keyClick(QApplication::activePopupWidget() ? QApplication::activePopupWidget() : focus, Qt::Key_Escape);
    EXPECT_TRUE(WaitUntil([&] { return !file->isVisible(); }, 3000));

    // Alt+Y opens Ayuda; its letter d runs Acerca de.
    ModalAnswerer answers;
    focus = QApplication::focusWidget() ? QApplication::focusWidget() : frame;
    QTest::keyClick(focus, Qt::Key_Y, Qt::AltModifier);
    QMenu *help = frame->findChild<QMenu *>(QStringLiteral("menu-Ayuda"));
    ASSERT_NE(help, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activePopupWidget() == help; }, 3000));
    QTest::keyClick(help, Qt::Key_D);
    EXPECT_TRUE(WaitUntil([&] { return answers.seen.contains(QStringLiteral("CAboutDlg")); }, 3000))
        << answers.seen.join(',').toStdString();
}

// Instrumento > Descargar, reached with the keys a user presses, brings the download manager
// forward while no logger is selected; on a logger's live values it has nothing to take.
TEST_F(ProgramTest, TheInstrumentMenusDownloadItemOpensTheDownloadManager)
{
    Start();
    frame->show();
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    QMenu *instrument = frame->findChild<QMenu *>(QStringLiteral("menu-Instrumento"));
    ASSERT_NE(instrument, nullptr);
    ASSERT_TRUE(instrument->actions().contains(Action(C::Download)));
    QWidget *focus = QApplication::focusWidget() ? QApplication::focusWidget() : frame;
    QTest::keyClick(focus, Qt::Key_I, Qt::AltModifier);
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activePopupWidget() == instrument; }, 3000));
    EXPECT_TRUE(Action(C::Download)->isEnabled());
    QTest::keyClick(instrument, Qt::Key_G);
    ASSERT_TRUE(WaitUntil([&] { return doc->GetDownloadManager() && doc->GetDownloadManager()->isVisible(); }, 3000));
    doc->GetDownloadManager()->close();
    QCoreApplication::processEvents();

    // A logger's real-time item: the stored sessions are not shown, so the item waits.
    CInstConnected *entry = AddSimLogger();
    Select(CDataTreeView::FindChild(tree->FindInstrumentItem(entry->m_nInstrumentId), CDataTreeView::kRealtime));
    EXPECT_FALSE(Enabled(C::Download));
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    focus = QApplication::focusWidget() ? QApplication::focusWidget() : frame;
    QTest::keyClick(focus, Qt::Key_I, Qt::AltModifier);
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activePopupWidget() == instrument; }, 3000));
    QTest::keyClick(instrument, Qt::Key_G);
    QTest::keyClick(instrument, Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_FALSE(doc->GetDownloadManager()->isVisible());
}

// An idle program is hardly woken: without an open link the heartbeat ticks at most ten times
// a second; a connected logger gets the quick ticks, and they end with its link.
TEST_F(ProgramTest, TheHeartbeatIsQuickOnlyWhileALoggerIsPolled)
{
    Start();
    frame->PollTimer().OnTimer();
    EXPECT_LE(1000 / frame->PollTimer().Period(), 10);
    CInstConnected *entry = AddSimLogger();
    Select(CDataTreeView::FindChild(tree->FindInstrumentItem(entry->m_nInstrumentId), CDataTreeView::kRealtime));
    frame->PollTimer().OnTimer();
    EXPECT_EQ(frame->PollTimer().Period(), CPollTimer::kPeriodMs);
    ASSERT_TRUE(Tick([&] { return Usable(entry); }));
    EXPECT_EQ(frame->PollTimer().Period(), CPollTimer::kPeriodMs);
    entry->CloseInstrument();
    frame->PollTimer().OnTimer();
    EXPECT_LE(1000 / frame->PollTimer().Period(), 10);
}

TEST_F(ProgramTest, F1OpensTheHelpWindowAtTheShownViewAndAtEveryPageOfTheSheets)
{
    Start();
    SetHelpOpener({});
    CManualTickClock clock(50000);
    app->SetHelpClock(&clock);
    frame->show();
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    // F1 as the user presses it, on whatever has the focus in the frame.
    const auto pressF1 = [&](QWidget *window) {
        window->activateWindow();
        EXPECT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == window; }, 3000));
        clock.Advance(1000);
        QWidget *focus = QApplication::focusWidget();
        QTest::keyClick(focus && window->isAncestorOf(focus) ? focus : window, Qt::Key_F1);
        QCoreApplication::processEvents();
        return HelpBrowser() ? HelpBrowser()->source() : QUrl();
    };
    EXPECT_EQ(pressF1(frame), HelpContextUrl(0x40004));
    EXPECT_TRUE(HelpWindow()->isVisible());
    Select(tree->InstrumentsRoot());
    EXPECT_EQ(pressF1(frame), HelpContextUrl(0x4000c));
    // Ayuda > Índice shows the contents in the same window.
    Trigger(C::HelpIndex);
    EXPECT_EQ(HelpBrowser()->source(), HelpContextUrl(0));
    // Manual opens the maker's pages in a browser; without one, the contents.
    HelpBrowser()->setSource(HelpContextUrl(0x40004));
    opened.clear();
    Trigger(C::Manual);
    EXPECT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened.value(0).scheme().startsWith(QStringLiteral("http"))) << opened.value(0).toString().toStdString();
    EXPECT_EQ(HelpBrowser()->source(), HelpContextUrl(0x40004));
    SetDesktopOpener([](const QUrl &) { return false; });
    Trigger(C::Manual);
    EXPECT_EQ(HelpBrowser()->source(), HelpContextUrl(0));

    CRecSession *session = OpenThroughMenu(WriteSessionFile(QStringLiteral("Ayuda")));
    ASSERT_NE(session, nullptr);
    Select(tree->FindSessionItem(session->GetSessionId()));
    EXPECT_EQ(pressF1(frame), HelpContextUrl(0x40006));

    // Each page of a sheet answers with its own context.
    ModalAnswerer answers;
    std::map<QString, QList<QUrl>> pages;
    answers.accept = [&](QWidget *w) {
        auto *tabs = w->findChild<QTabWidget *>();
        if (!tabs || pages.count(QString::fromLatin1(w->metaObject()->className())))
            return false;
        QList<QUrl> &seen = pages[QString::fromLatin1(w->metaObject()->className())];
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            // The focus on the page's first field, as a click there would put it.
            for (QWidget *field : tabs->currentWidget()->findChildren<QWidget *>())
                if ((field->focusPolicy() & Qt::TabFocus) && field->isVisibleTo(w) && field->isEnabled()) {
                    field->setFocus();
                    break;
                }
            seen << pressF1(w);
            // The help window answers the sheet, which stays usable.
            EXPECT_EQ(HelpWindow()->parentWidget(), w);
        }
        return false;
    };
    Trigger(C::SessionProperties);
    Trigger(C::SelectTemplate);
    answers.accept = {};
    const QList<QUrl> sheet = pages[QStringLiteral("COptionsAndParamsPropSheet")];
    for (int context : {131390, 131419, 131442})
        EXPECT_TRUE(sheet.contains(HelpContextUrl(context))) << context;
    const QList<QUrl> templates = pages[QStringLiteral("CReportPrefPropSheet")];
    ASSERT_EQ(templates.size(), 2);
    EXPECT_EQ(templates[0], HelpContextUrl(131213));
    EXPECT_EQ(templates[1], HelpContextUrl(131213));

    // Archivo > Guardar como and Archivo > Abrir: each file dialog answers F1 with its own page,
    // beside it.
    std::map<int, QUrl> filesHelp;
    answers.accept = [&](QWidget *w) {
        auto *files = qobject_cast<QFileDialog *>(w);
        if (!files || filesHelp.count(files->acceptMode()))
            return false;
        filesHelp[files->acceptMode()] = pressF1(w);
        EXPECT_EQ(HelpWindow()->parentWidget(), w);
        return false;
    };
    Select(tree->FindSessionItem(session->GetSessionId()));
    Trigger(C::FileSaveAs);
    Trigger(C::FileOpen);
    answers.accept = {};
    EXPECT_EQ(filesHelp[QFileDialog::AcceptSave], HelpContextUrl(kHelpSaveSessionFile));
    EXPECT_EQ(filesHelp[QFileDialog::AcceptOpen], HelpContextUrl(kHelpOpenSessionFile));
    app->SetHelpClock(nullptr);
    if (HelpWindow())
        HelpWindow()->close();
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

// A session file of two 10-second channels in three records with gaps of 80 and 30 minutes:
// channel 1 runs far below zero, channel 2 a little above it, the extremes after the gaps.
// `fraction` (1/65536 s) is the sub-second start of every record.
QString WriteGappedSessionFile(const QString &folder, const QString &name, unsigned fraction = 0)
{
    using namespace fixture;
    MemoryImage m(256);
    m.AddHeader(MakeHeader(MakeSetup(5244, 0x00012345, 2, 10)));
    const int starts[] = {36000, 36000 + 300 + 4800, 36000 + 300 + 4800 + 200 + 1800};
    const int counts[] = {30, 20, 25};
    for (int r = 0; r < 3; ++r) {
        DataRecordBlock block;
        block.seconds = starts[r];
        block.fraction = fraction;
        block.widths.assign(2, 2);
        for (int k = 0; k < counts[r]; ++k) {
            const int a = r == 1 && k == 7 ? -5375 : -1000 - 37 * k;
            const int b = r == 2 && k == 11 ? 446 : 100 + 5 * k;
            block.sets.push_back({{a, a, a}, {b, b, b}});
        }
        m.AddRecord(block);
    }
    SessionFileRecords records;
    records.pageSize = 256;
    records.configData.assign(m.Bytes().begin(), m.Bytes().end());
    records.sessionName = name;
    records.instrumentName = name;
    const QString path = QDir(folder).filePath(name + QStringLiteral(".snx"));
    EXPECT_TRUE(SaveSessionFile(path, SessionFileWriter::Export, records));
    return path;
}

TEST_F(ProgramTest, TrendOfASessionWithGapsShowsAllItsValuesAndZoomsToItsWholeSpan)
{
    Start();
    frame->show();
    CRecSession *session = OpenThroughMenu(WriteGappedSessionFile(dataDir.path(), QStringLiteral("Huecos")));
    ASSERT_NE(session, nullptr);
    Select(CDataTreeView::FindChild(tree->FindSessionItem(session->GetSessionId()), CDataTreeView::kTrend));
    auto *trend = dynamic_cast<CTsxTrendView *>(frame->ActiveView());
    ASSERT_NE(trend, nullptr);
    frame->grab();
    CChart &chart = *trend->Chart();

    // Each side's scale holds every value of its channels.
    const ConfigStat &data = *session->GetSessionData();
    ASSERT_EQ(data.Channels.size(), 2u);
    for (const ChannelDataType &ch : data.Channels) {
        const CChannelInfo &series = ch.Series;
        ASSERT_EQ(series.GetNumDatapoints(), 75);
        double lo = 0.0;
        double hi = 0.0;
        for (int p = 0; p < series.GetNumDatapoints(); ++p) {
            lo = std::min(lo, series.GetValue(p)[0] * series.GetSampleMultiplier());
            hi = std::max(hi, series.GetValue(p)[0] * series.GetSampleMultiplier());
        }
        const int side = series.GetDisplaySide() == 0 ? 0 : 1;
        double top = 0.0;
        double bottom = 0.0;
        chart.m_valueAxis.VisibleRange(side, top, bottom);
        EXPECT_LE(bottom, lo) << ch.Name.toStdString() << ": " << bottom << ".." << top;
        EXPECT_GE(top, hi) << ch.Name.toStdString() << ": " << bottom << ".." << top;
    }

    // View > zoom to, confirmed as it opens: the whole span, to the last point after the gaps.
    CTime first;
    CTime last;
    double fraction = 0.0;
    data.Channels.front().Series.GetDatapointTime(first, fraction, 0);
    data.Channels.front().Series.GetDatapointTime(last, fraction, 74);
    ASSERT_EQ(last.GetTime() - first.GetTime(), 300 + 4800 + 200 + 1800 + 240);
    ModalAnswerer answers;
    std::int64_t offeredEnd = 0;
    answers.accept = [&](QWidget *w) {
        auto *dialog = qobject_cast<CZoomTo *>(w);
        if (!dialog)
            return false;
        offeredEnd = dialog->m_tLast.GetTime();
        dialog->accept();
        return true;
    };
    ASSERT_TRUE(Enabled(C::ZoomTo));
    Trigger(C::ZoomTo);
    EXPECT_EQ(answers.seen, QStringList {QStringLiteral("CZoomTo")});
    EXPECT_EQ(offeredEnd, last.GetTime());
    frame->grab();
    EXPECT_EQ(chart.m_timeAxis.m_tStart, first.GetTime());
    EXPECT_EQ(chart.m_timeAxis.m_tEnd, last.GetTime());
    EXPECT_EQ(chart.m_nEndPoint, chart.SlotCount());

    // View > zoom tool, a band dragged over the middle of the plot, then the wheel: it reaches
    // the scale's top and bottom, and with them every value.
    Trigger(C::ZoomAll);
    frame->grab();
    const double fullTop = chart.m_valueAxis.m_dAxisMax[0];
    const double fullBottom = chart.m_valueAxis.m_dAxisMin[0];
    ASSERT_TRUE(Enabled(C::ZoomTool));
    Trigger(C::ZoomTool);
    ASSERT_TRUE(chart.m_bZoomTool);
    const ChartRect plot = chart.m_rcPlot;
    const QPoint from(plot.left + 30, plot.top + plot.Height() / 3);
    const QPoint to(plot.left + plot.Width() / 2, plot.top + 2 * plot.Height() / 3);
    QTest::mousePress(trend->Form(), Qt::LeftButton, Qt::NoModifier, from);
    QMouseEvent drag(QEvent::MouseMove, QPointF(to), trend->Form()->mapToGlobal(QPointF(to)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(trend->Form(), &drag);
    QTest::mouseRelease(trend->Form(), Qt::LeftButton, Qt::NoModifier, to);
    frame->grab();
    double top = 0.0;
    double bottom = 0.0;
    chart.m_valueAxis.VisibleRange(0, top, bottom);
    ASSERT_LT(top - bottom, fullTop - fullBottom);
    auto wheel = [&](int delta) {
        for (int i = 0; i < 100; ++i) {
            QWheelEvent e(QPointF(to), trend->Form()->mapToGlobal(QPointF(to)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(trend->Form(), &e);
        }
        chart.m_valueAxis.VisibleRange(0, top, bottom);
    };
    wheel(120);
    EXPECT_GE(top, fullTop - 1e-9);
    EXPECT_GE(top, 446.0);
    wheel(-120);
    EXPECT_LE(bottom, fullBottom + 1e-9);
    EXPECT_LE(bottom, -5375.0);
}

TEST_F(ProgramTest, SpanishCursorLabelAndTableShowAPointsTimeAlike)
{
    Start();
    // After the start-up, which takes the environment's locale.
    ScopedNumberLocale es(QLocale(QLocale::Spanish, QLocale::Spain));
    frame->show();
    // Every point 0.95271 s after its whole second.
    CRecSession *session = OpenThroughMenu(WriteGappedSessionFile(dataDir.path(), QStringLiteral("Fracciones"), 62437));
    ASSERT_NE(session, nullptr);
    Select(CDataTreeView::FindChild(tree->FindSessionItem(session->GetSessionId()), CDataTreeView::kTrend));
    auto *trend = dynamic_cast<CTsxTrendView *>(frame->ActiveView());
    ASSERT_NE(trend, nullptr);
    frame->grab();
    CChart &chart = *trend->Chart();
    // A click at the plot's left edge: the first record's second or third point.
    const QPoint at(chart.m_rcPlot.left + 3, (chart.m_rcPlot.top + chart.m_rcPlot.bottom) / 2);
    QTest::mousePress(trend->Form(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(trend->Form(), Qt::LeftButton, Qt::NoModifier, at);
    // The table's row of the cursor's point, found by its time.
    CTime t;
    double fraction = 0.0;
    chart.GetDisplayedPointTime(chart.m_nCursor, t, fraction);
    int row = 0;
    while (row < trend->GetNumPoints() && trend->GetPointTime64(row) < t.GetTime())
        ++row;
    ASSERT_LT(row, 30);
    ASSERT_EQ(trend->GetPointTime64(row), t.GetTime());
    const QString time = trend->GetValueCellText(row, 1);
    EXPECT_TRUE(time.endsWith(QStringLiteral(",953"))) << time.toStdString();
    EXPECT_TRUE(chart.CursorLabel().contains(time + QLatin1Char(' '))) << chart.CursorLabel().toStdString();
    // The time axis labels the window's first point the same way.
    EXPECT_EQ(chart.m_timeAxis.m_strStartTime, trend->GetValueCellText(0, 1));
    // The grid labels of the value axis too: a step of 0.5 or below needs decimals.
    EXPECT_EQ(chart.m_valueAxis.FormatAxisValue(-2.5, 0.5, 0), QStringLiteral("-2,5"));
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
    // The write goes out when the PC clock's next second begins; the window runs meanwhile.
    EXPECT_EQ(sim.CommandWrites(LoggerSim::CommandWord::kClock), 0);
    EXPECT_TRUE(Tick([&] { return sim.CommandWrites(LoggerSim::CommandWord::kClock) >= 1; }, 3000));
    EXPECT_EQ(sim.CommandWrites(LoggerSim::CommandWord::kClock), 1)
        << answers.seen.join(',').toStdString() << messages.Texts().join('|').toStdString();

    // Iniciar un registro opens the configuration sheet; cancelled, nothing starts.
    ASSERT_TRUE(Tick([&] { return Usable(entry); })) << entry->GetConnectionState();
    ASSERT_TRUE(Enabled(C::Recording));
    EXPECT_EQ(Action(C::Recording)->text(), QStringLiteral("Iniciar un &registro"));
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

// The live series of a logger as its chart draws them, against the logger's own clock: each
// series starts no earlier than `from` (seconds since 1970), shows every time once and in
// order, and its last point is never ahead of the logger's clock by more than one period.
void ExpectLiveSeriesTrueToTheClock(const CInstCommTsr &comm, LoggerSim::CLoggerSim &sim, std::int64_t from,
                                    double period)
{
    const double clock = double(CInstConfig::LoggerEpoch() + std::int64_t(sim.ClockSeconds()));
    ASSERT_FALSE(comm.m_Channels.empty());
    for (const CChannelInfo &series : comm.m_Channels) {
        SCOPED_TRACE(series.GetChannelNumber());
        ASSERT_GT(series.GetNumDatapoints(), 0);
        double previous = -1.0;
        for (int i = 0; i < series.GetNumDatapoints(); ++i) {
            CTime t;
            double f = 0.0;
            series.GetDatapointTime(t, f, i);
            const double at = double(t.GetTime()) + f;
            if (i == 0) {
                EXPECT_GE(at, double(from) - period) << "the series holds times from before the restart";
            }
            EXPECT_GT(at, previous) << "point " << i << " repeats or goes back in time";
            previous = at;
        }
        EXPECT_LE(previous, clock + period) << "the last point is " << previous - clock << " s ahead of the logger";
    }
}

// With the live chart shown, the clock set from the menu, ahead by three hours and back with
// the PC's time, and a new configuration: each time the live series start again at the
// logger's clock, and the chart never shows a time twice or one the logger has not reached.
TEST_F(ProgramTest, TheLiveChartFollowsTheLoggersClockAcrossClockAndConfigurationCommands)
{
    Start();
    CInstConnected *entry = AddSimLogger();
    ASSERT_TRUE(entry->IsPortOpen());
    QTreeWidgetItem *item = tree->FindInstrumentItem(entry->m_nInstrumentId);
    ASSERT_NE(item, nullptr);
    Select(CDataTreeView::FindChild(item, CDataTreeView::kRealtime));
    auto *live = dynamic_cast<CTsxRealtimeView *>(frame->View(ViewSlot::RealtimeLive));
    ASSERT_NE(live, nullptr);
    ASSERT_EQ(frame->ActiveView(), live);
    const CInstCommTsr &comm = *entry->GetInstComm();
    const auto pointsEach = [&](int n) {
        if (comm.m_Channels.empty())
            return false;
        for (const CChannelInfo &series : comm.m_Channels)
            if (series.GetNumDatapoints() < n)
                return false;
        return true;
    };
    // A few seconds of live values first: a table the logger does not restart would then
    // claim them after the new clock.
    ASSERT_TRUE(Tick([&] { return pointsEach(5) && Usable(entry); }));
    constexpr double kPeriod = 1.0;
    const auto loggerClock = [&] { return CInstConfig::LoggerEpoch() + std::int64_t(sim.ClockSeconds()); };

    ModalAnswerer answers;
    // Programar la fecha y la hora: the pickers set by hand (ahead) or "Sincronizar con el equipo".
    const auto setClock = [&](bool withComputer) {
        answers.accept = [&, withComputer](QWidget *w) {
            auto *dialog = qobject_cast<CDateTimeDlg *>(w);
            if (!dialog)
                return w->inherits("CInstOpsDlg");
            if (!Activated(w))
                return true;
            if (withComputer) {
                for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
                    if (button->text().remove(u'&') == QStringLiteral("Sincronizar con el equipo"))
                        QTest::mouseClick(button, Qt::LeftButton);
                }
            } else {
                const QDateTime ahead = QDateTime::currentDateTime().addSecs(3 * 3600);
                dialog->findChild<QDateEdit *>()->setDate(ahead.date());
                dialog->findChild<QTimeEdit *>()->setTime(ahead.time());
                ClickOk(w);
            }
            return true;
        };
        const int writes = sim.CommandWrites(LoggerSim::CommandWord::kClock);
        ASSERT_TRUE(Enabled(C::SetClock));
        Trigger(C::SetClock);
        ASSERT_TRUE(answers.seen.contains(QStringLiteral("CDateTimeDlg"))) << answers.seen.join(',').toStdString();
        ASSERT_TRUE(Tick([&] { return sim.CommandWrites(LoggerSim::CommandWord::kClock) > writes; }, 5000));
        answers.accept = [](QWidget *w) { return w->inherits("CInstOpsDlg"); };
        answers.seen.clear();
    };

    setClock(false);
    std::int64_t from = loggerClock();
    EXPECT_GT(from, QDateTime::currentSecsSinceEpoch() + 3 * 3600 - 60);
    ASSERT_TRUE(Tick([&] { return pointsEach(3); }, 10000));
    ExpectLiveSeriesTrueToTheClock(comm, sim, from, kPeriod);

    setClock(true);
    from = loggerClock();
    EXPECT_LE(std::abs(from - QDateTime::currentSecsSinceEpoch()), 2);
    ASSERT_TRUE(Tick([&] { return pointsEach(3); }, 10000));
    ExpectLiveSeriesTrueToTheClock(comm, sim, from, kPeriod);

    // Configurar, accepted as it stands: the live series start again, and every channel the
    // new configuration records is shown again, also one the user had hidden.
    live->ChannelList()->SetRowSelected(1, false);
    ASSERT_EQ(live->ChannelMask() & 2, 0);
    ASSERT_TRUE(Tick([&] { return Usable(entry); }));
    bool sheetShown = false;
    answers.accept = [&](QWidget *w) {
        if (w->inherits("CInstOpsDlg"))
            return true;
        if (!w->inherits("CConfigInstSheet") || sheetShown)
            return false;
        if (!Activated(w))
            return true;
        sheetShown = true;
        ClickOk(w);
        return true;
    };
    ASSERT_TRUE(Enabled(C::Configure));
    from = loggerClock();
    const int builds = comm.m_LiveBuilds;
    Trigger(C::Configure);
    EXPECT_TRUE(sheetShown) << answers.seen.join(',').toStdString() << messages.Texts().join('|').toStdString();
    // The old channels stay on show until those of the new set-up are read.
    ASSERT_TRUE(Tick([&] { return comm.m_LiveBuilds > builds && pointsEach(3); }, 10000));
    EXPECT_EQ(live->ChannelMask() & 3, 3);
    ExpectLiveSeriesTrueToTheClock(comm, sim, from, kPeriod);
    EXPECT_TRUE(live->ChannelList()->IsRowSelected(1));

    // The clock set three hours ahead from the sheet's own button, the sheet then cancelled:
    // the live chart starts again at that clock all the same.
    ASSERT_TRUE(Tick([&] { return Usable(entry); }));
    const int writes = sim.CommandWrites(LoggerSim::CommandWord::kClock);
    int step = 0;
    answers.seen.clear();
    answers.accept = [&](QWidget *w) {
        if (w->inherits("CInstOpsDlg"))
            return true;
        if (auto *dialog = qobject_cast<CDateTimeDlg *>(w)) {
            if (!Activated(w))
                return true;
            const QDateTime ahead = QDateTime::currentDateTime().addSecs(3 * 3600);
            dialog->findChild<QDateEdit *>()->setDate(ahead.date());
            dialog->findChild<QTimeEdit *>()->setTime(ahead.time());
            ClickOk(w);
            return true;
        }
        if (!w->inherits("CConfigInstSheet") || !Activated(w))
            return !w->inherits("CConfigInstSheet") ? false : true;
        if (step == 0) {
            for (QPushButton *button : w->findChildren<QPushButton *>()) {
                if (button->text().remove(u'&') == QStringLiteral("Programar la fecha y la hora")) {
                    // Clicked from the sheet's own loop: the date dialog it opens is answered here.
                    QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
                    step = 1;
                }
            }
            return true;
        }
        // Cancelled once the clock went out.
        return sim.CommandWrites(LoggerSim::CommandWord::kClock) == writes;
    };
    Trigger(C::Configure);
    ASSERT_EQ(step, 1) << answers.seen.join(',').toStdString();
    ASSERT_GT(sim.CommandWrites(LoggerSim::CommandWord::kClock), writes) << answers.seen.join(',').toStdString();
    from = loggerClock();
    EXPECT_GT(from, QDateTime::currentSecsSinceEpoch() + 3 * 3600 - 60);
    ASSERT_TRUE(Tick([&] { return pointsEach(3); }, 10000));
    ExpectLiveSeriesTrueToTheClock(comm, sim, from, kPeriod);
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
    ASSERT_TRUE(WaitUntil([&] { return !entry->IsConnecting(); }));
    ASSERT_TRUE(entry->IsPortOpen());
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

// A recording made on the demo's logger through the program: Iniciar un registro, the sheet
// accepted as it stands, starts it; the live values come; Parar (answered Sí) stops it.
// Sesiones guardadas then lists one session more, and that one downloads into the document with
// the values the live chart showed at its times, one each storage period.
TEST_F(ProgramTest, ARecordingMadeOnTheDemoLoggerIsListedAndDownloadsWithItsLiveValues)
{
    sim.SetClock(&simClock);
    LoggerSim::DressAsStandardLogger(sim, LoggerSim::StandardModel::Current);
    // Its set-up stores every 5 s, so that a few periods pass soon.
    constexpr int kPeriod = 5;
    const std::vector<uint16_t> setup = instcomm_test::Words(
        fixture::MakeSetup(LoggerSim::StandardModelId(LoggerSim::StandardModel::Current), LoggerSim::kStandardSerial, 2, kPeriod)
            .Build());
    sim.SetRegisters(LoggerSim::kSetup, setup);
    sim.SetDirectoryWord(RegisterMap::Dir::SetupLength, uint16_t(setup.size()));
    server = std::make_unique<LoggerSim::CLoggerSimServer>(sim);
    ASSERT_TRUE(server->StartPty());
    MapComPort(kSimCom, server->SlavePath());
    Start();
    auto made = doc->NewInstrumentEntry();
    auto link = std::make_unique<CInstCommTsr>(doc->Services());
    link->m_Connection.Type = 1;
    link->m_Connection.PortNum = kSimCom - 1;
    made->SetInstComm(std::move(link));
    CInstConnected *entry = doc->InsertInstrument(std::move(made));
    ASSERT_TRUE(entry->ConnectInstrument());
    ASSERT_TRUE(WaitUntil([&] { return !entry->IsConnecting(); }));
    ASSERT_TRUE(entry->IsPortOpen());
    doc->NotifyViews(nullptr, ViewHint::InstrumentsChanged, {});
    CTsxRealtimeView *live = ShowLiveView(entry);
    ASSERT_NE(live, nullptr);
    CInstCommTsr &comm = *entry->GetInstComm();
    // The logger's clock moves a second at a time, once the chart has shown the last one.
    const auto newest = [&] {
        const int n = LivePoints(entry);
        CTime t;
        double f = 0.0;
        if (n > 0)
            comm.m_Channels.front().GetDatapointTime(t, f, n - 1);
        return n > 0 ? t.GetTime() : std::int64_t(-1);
    };
    const auto second = [&] {
        const std::int64_t before = newest();
        simClock.Advance(1000);
        return Tick([&] { return newest() > before; });
    };
    ASSERT_TRUE(second());
    ASSERT_TRUE(Tick([&] { return Usable(entry); }));

    ModalAnswerer answers;
    bool sheetShown = false;
    answers.accept = [&](QWidget *w) {
        if (w->inherits("CInstOpsDlg"))
            return true;
        if (!w->inherits("CConfigInstSheet") || sheetShown)
            return false;
        if (!Activated(w))
            return true;
        sheetShown = true;
        ClickOk(w);
        return true;
    };
    ASSERT_TRUE(Enabled(C::Recording));
    Trigger(C::Recording);
    ASSERT_TRUE(sheetShown) << answers.seen.join(',').toStdString() << messages.Texts().join('|').toStdString();
    ASSERT_TRUE(Tick([&] { return sim.IsRecording(); }, 10000)) << messages.Texts().join('|').toStdString();
    // Six storage periods of the logger's clock, the live chart polled all the while.
    for (int s = 0; s < 6 * kPeriod; ++s)
        ASSERT_TRUE(second()) << s;
    const auto said = messages.onShow;
    messages.onShow = [&](const MessageBoxRequest &r) {
        return r.text == LoadResString(Str::k2435_EstaSeguroDesea) ? int(IDYES) : said(r);
    };
    ASSERT_TRUE(Tick([&] { return Usable(entry); }));
    ASSERT_TRUE(Enabled(C::Recording));
    Trigger(C::Recording);
    ASSERT_TRUE(Tick([&] { return !sim.IsRecording(); }, 10000)) << messages.Texts().join('|').toStdString();
    messages.onShow = said;
    ASSERT_EQ(sim.SessionCount(), LoggerSim::kStandardSessions + 1);
    // What the chart showed, by time.
    std::map<std::int64_t, std::vector<int>> shown;
    for (size_t c = 0; c < comm.m_Channels.size(); ++c) {
        const CChannelInfo &series = comm.m_Channels[c];
        for (int k = 0; k < series.GetNumDatapoints(); ++k) {
            CTime t;
            double f = 0.0;
            series.GetDatapointTime(t, f, k);
            shown[t.GetTime()].push_back(series.GetValue(k).Value());
        }
    }

    answers.accept = [](QWidget *w) { return w->inherits("CInstOpsDlg"); };
    QTreeWidgetItem *item = tree->FindInstrumentItem(entry->m_nInstrumentId);
    ASSERT_NE(item, nullptr);
    Select(CDataTreeView::FindChild(item, CDataTreeView::kSavedSessions));
    auto *stored = dynamic_cast<CTsxRecDataView *>(frame->View(ViewSlot::RecordedSessions));
    ASSERT_NE(stored, nullptr);
    constexpr int kListed = LoggerSim::kStandardSessions + 1;
    ASSERT_TRUE(Tick([&] { return stored->List()->GetItemCount() == kListed && stored->GetMode() == CTsxRecDataView::kModePoll; }))
        << stored->List()->GetItemCount() << " " << answers.seen.join(',').toStdString();
    frame->show();
    QTreeWidget *rows = stored->List();
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualItemRect(rows->topLevelItem(kListed - 1)).center());
    ASSERT_TRUE(stored->OpenButton()->isEnabled());
    QTest::mouseClick(stored->OpenButton(), Qt::LeftButton);
    ASSERT_EQ(doc->Sessions().size(), 1u);
    const ConfigStat *data = doc->Sessions().begin()->second->GetSessionData();
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(data->Channels.size(), 2u);
    const int points = data->Channels[0].Series.GetNumDatapoints();
    EXPECT_GE(points, 5);
    EXPECT_LE(points, 7);
    for (size_t c = 0; c < 2; ++c) {
        const CChannelInfo &series = data->Channels[c].Series;
        ASSERT_EQ(series.GetNumDatapoints(), points);
        for (int k = 0; k < points; ++k) {
            CTime t;
            double f = 0.0;
            series.GetDatapointTime(t, f, k);
            const auto it = shown.find(t.GetTime());
            ASSERT_NE(it, shown.end()) << c << " " << k;
            ASSERT_EQ(it->second.size(), 2u);
            EXPECT_EQ(series.GetValue(k).Value(), it->second[c]) << c << " " << k;
            if (k > 0) {
                CTime previous;
                series.GetDatapointTime(previous, f, k - 1);
                EXPECT_EQ(t.GetTime() - previous.GetTime(), kPeriod) << k;
            }
        }
    }
}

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
    answers.accept = AnswerAddWizard([&](CAddInstSheet &sheet, QAbstractButton *next, QAbstractButton *finish) {
        if (sheet.currentId() == CAddInstSheet::PageType && next->isEnabled()) {
            QTest::mouseClick(next, Qt::LeftButton);
        } else if (sheet.currentId() == CAddInstSheet::PageUsb && listed.isEmpty()) {
            for (int i = 0; i < sheet.UsbPage()->Devices()->count(); ++i)
                listed << sheet.UsbPage()->Devices()->itemText(i);
            if (next->isEnabled())
                QTest::mouseClick(next, Qt::LeftButton);
        } else if (sheet.currentId() == CAddInstSheet::PageFinish && finish->isVisible() && finish->isEnabled()) {
            QTest::mouseClick(finish, Qt::LeftButton);
        } else if (sheet.currentId() == CAddInstSheet::PageUsb && next->isEnabled()) {
            QTest::mouseClick(next, Qt::LeftButton);
        }
        return true;
    });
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

#if defined(TSR_PORTSCOUT) && defined(TSR_DONGLESIM_LOGGER)
// Instrumento > Agregar un instrumento, Bluetooth, with the dongle plugged in, as the demo has it:
// the tool finds the dongle, the inquiry lists the logger, Next bonds with it over the dongle's
// pseudo-terminal and Finish adds it. Its status and then every live value it measured show,
// exactly. The logger's set-up block is longer than one reply frame carries.
TEST_F(ProgramTest, ABluetoothLoggerAddedThroughTheWizardShowsItsStatusAndExactLiveValues)
{
    namespace RM = RegisterMap;
    constexpr int kSetupWords = 171; // what one read may ask for is 127 registers at most
    sim.SetClock(&simClock);
    sim.SetDirectoryWord(RM::Dir::ModelId, 5207);
    sim.SetLiveChannels({16, 16}, 1000);
    std::vector<uint16_t> setup = instcomm_test::Words(fixture::MakeSetup(5207, 0x00012345, 2, 1).Build());
    ASSERT_LT(setup.size(), size_t(kSetupWords));
    setup.resize(kSetupWords, 0);
    sim.SetRegisters(LoggerSim::kSetup, setup);
    sim.SetDirectoryWord(RM::Dir::SetupLength, kSetupWords);

    const QString name = QStringLiteral("Q207 Sala 3");
    donglesim::SimDevice logger;
    const uint8_t address[6] = {0x61, 0x10, 0x32, 0x54, 0x07, 0x00};
    std::copy(address, address + 6, logger.address);
    logger.name = name.toStdString();
    donglesim::CDongleSim dongle;
    dongle.SetDevices({logger});
    dongle.SetRemote(donglesim::LoggerRemote(sim));
    ASSERT_TRUE(dongle.Start());
    // The link goes before the dongle does.
    const auto closeFirst = qScopeGuard([&] {
        for (const auto &[id, entry] : doc->Instruments())
            entry->CloseInstrument();
    });
    Start();
    CFakeSysfs usb;
    usb.Add({QStringLiteral("ttyUSB0"), QStringLiteral("10c4"), QStringLiteral("ea60"), QStringLiteral("0001"),
             QStringLiteral("MV USB to Bluetooth"), QStringLiteral("cp210x"), QString::fromStdString(dongle.SlavePath()), 2});
    usb.Export(QStringLiteral(TSR_PORTSCOUT));
    // A pseudo-terminal carries no reset line: until the host's first command the module boots
    // now and then, as the demo's dongle does.
    QTimer boot;
    boot.setInterval(300);
    QObject::connect(&boot, &QTimer::timeout, [&] {
        if (dongle.Commands().empty())
            dongle.Boot();
    });
    boot.start();

    bool pickedBt = false;
    bool leftBtPage = false;
    QStringList listed;
    ModalAnswerer answers;
    answers.accept = AnswerAddWizard([&](CAddInstSheet &sheet, QAbstractButton *next, QAbstractButton *finish) {
        if (sheet.currentId() == CAddInstSheet::PageType) {
            if (!pickedBt) {
                auto *bt = sheet.findChild<QRadioButton *>(QStringLiteral("1023"));
                if (!bt)
                    return false;
                QTest::mouseClick(bt, Qt::LeftButton, {}, QPoint(4, bt->height() / 2));
                pickedBt = bt->isChecked();
            } else if (next->isEnabled()) {
                QTest::mouseClick(next, Qt::LeftButton);
            }
        } else if (sheet.currentId() == CAddInstSheet::PageBt && !leftBtPage) {
            QListWidget *devices = sheet.BtPage()->List();
            listed.clear();
            for (int i = 0; i < devices->count(); ++i)
                listed << devices->item(i)->text();
            if (listed.contains(name) && next->isEnabled()) {
                leftBtPage = true;
                QTest::mouseClick(next, Qt::LeftButton);
            }
        } else if (sheet.currentId() == CAddInstSheet::PageFinish && finish->isVisible() && finish->isEnabled()) {
            QTest::mouseClick(finish, Qt::LeftButton);
        }
        return true;
    });
    ASSERT_TRUE(Enabled(C::AddInstrument));
    Trigger(C::AddInstrument);
    boot.stop();
    EXPECT_EQ(listed, QStringList {name});
    ASSERT_EQ(doc->Instruments().size(), 1u) << answers.seen.join(',').toStdString() << " "
                                             << messages.Texts().join('|').toStdString();
    CInstConnected *entry = doc->Instruments().begin()->second.get();
    CInstCommTsr *comm = entry->GetInstComm();
    ASSERT_NE(comm, nullptr);
    ASSERT_TRUE(comm->IsOpen());
    EXPECT_EQ(comm->GetBluetoothMode(), 1);
    EXPECT_EQ(comm->GetPortIndex(), comm->Shared().SharedDonglePort);
    EXPECT_TRUE(dongle.LinkOpen());
    QTreeWidgetItem *item = tree->FindInstrumentItem(entry->m_nInstrumentId);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(0), name);

    // The status view the add shows fills from the link.
    auto *status = dynamic_cast<CTsxRealtimeView *>(frame->View(ViewSlot::RealtimeStatus));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(frame->ActiveView(), status);
    const QString serial = comm->m_Config.GetSerialNumberText();
    const auto statusShows = [&] {
        for (int row = 0; row < status->StatusList()->GetItemCount(); ++row)
            for (int column = 0; column < 4; ++column)
                if (status->StatusList()->GetItemText(row, column) == serial)
                    return true;
        return false;
    };
    ASSERT_TRUE(Tick(statusShows)) << status->StatusList()->GetItemCount() << " state " << comm->m_PollState;

    // Three records on the logger, then its real-time view: every value of both channels, and
    // the newest in the list.
    simClock.Advance(3000);
    Select(CDataTreeView::FindChild(item, CDataTreeView::kRealtime));
    auto *live = dynamic_cast<CTsxRealtimeView *>(frame->View(ViewSlot::RealtimeLive));
    ASSERT_NE(live, nullptr);
    const std::vector<CChannelInfo> &series = comm->m_Channels;
    const auto newest = [&](int ch) {
        const CChannelInfo &c = series[size_t(ch)];
        return RealtimeValues::FormatScaledValue(sim.LiveSample(c.GetNumDatapoints() - 1, ch) * c.GetSampleMultiplier(),
                                 c.GetPrecisionExp(), 1.0, c.GetUnit());
    };
    ASSERT_TRUE(Tick([&] {
        return series.size() == 2 && series[0].GetNumDatapoints() >= 3 && series[1].GetNumDatapoints() >= 3 &&
               live->ChannelList()->GetItemCount() == 2 && live->ChannelList()->GetItemText(0, 2) == newest(0) &&
               live->ChannelList()->GetItemText(1, 2) == newest(1);
    })) << "channels " << series.size() << " state " << comm->m_PollState << " listed "
        << live->ChannelList()->GetItemCount() << " requests " << sim.RequestCount();
    for (int ch = 0; ch < 2; ++ch) {
        SCOPED_TRACE(ch);
        const std::vector<pcrec::Point> points = pcrec::Flatten(series[size_t(ch)]);
        ASSERT_GE(points.size(), 3u);
        for (size_t k = 0; k < points.size(); ++k)
            EXPECT_EQ(points[k].value, sim.LiveSample(int(k), ch)) << k;
    }
    EXPECT_TRUE(messages.Shown().empty()) << messages.Texts().join('|').toStdString();
}

// The demo's two loggers, one on a USB cable and one behind the dongle, added one after the other
// through the wizard: each entry keeps its own logger, shows its own serial number and exactly its
// own live values, and no logger is taken for another.
TEST_F(ProgramTest, AUsbLoggerThenABluetoothLoggerAddedThroughTheWizardEachShowTheirOwnStatusAndValues)
{
    namespace RM = RegisterMap;
    constexpr int kSetupWords = 171;
    // As in the demo: the logger behind the dongle has a serial number of its own in its
    // directory and set-up, while its information block names the simulator's usual one.
    constexpr uint32_t kUsbSerial = 0x00012345;
    constexpr uint32_t kBtSerial = 0x00012346;
    LoggerSim::CLoggerSim usbSim;
    // Each logger its own identity, set-up and live table.
    const auto dress = [&](LoggerSim::CLoggerSim &logger, uint32_t serial) {
        logger.SetClock(&simClock);
        logger.SetDirectoryWord(RM::Dir::ModelId, 5207);
        logger.SetDirectoryWord(RM::Dir::SerialHigh, uint16_t(serial >> 16));
        logger.SetDirectoryWord(RM::Dir::SerialLow, uint16_t(serial & 0xFFFF));
        logger.SetLiveChannels({16, 16}, 1000);
        std::vector<uint16_t> setup = instcomm_test::Words(fixture::MakeSetup(5207, serial, 2, 1).Build());
        ASSERT_LT(setup.size(), size_t(kSetupWords));
        setup.resize(kSetupWords, 0);
        logger.SetRegisters(LoggerSim::kSetup, setup);
        logger.SetDirectoryWord(RM::Dir::SetupLength, kSetupWords);
    };
    dress(usbSim, kUsbSerial);
    const auto SerialText = [](uint32_t serial) {
        CInstConfig c;
        c.IdentityRegs.assign(size_t(RM::Dir::SerialLow) + 1, 0);
        c.IdentityRegs[size_t(RM::Dir::SerialHigh)] = uint16_t(serial >> 16);
        c.IdentityRegs[size_t(RM::Dir::SerialLow)] = uint16_t(serial & 0xFFFF);
        return c.GetSerialNumberText();
    };
    dress(sim, kBtSerial);
    LoggerSim::CLoggerSimServer usbServer(usbSim);
    ASSERT_TRUE(usbServer.StartPty());

    const QString name = QStringLiteral("Q207 Sala 3");
    donglesim::SimDevice logger;
    const uint8_t address[6] = {0x61, 0x10, 0x32, 0x54, 0x07, 0x00};
    std::copy(address, address + 6, logger.address);
    logger.name = name.toStdString();
    donglesim::CDongleSim dongle;
    dongle.SetDevices({logger});
    dongle.SetRemote(donglesim::LoggerRemote(sim));
    ASSERT_TRUE(dongle.Start());
    const auto closeFirst = qScopeGuard([&] {
        for (const auto &[id, entry] : doc->Instruments())
            entry->CloseInstrument();
    });
    Start();
    CFakeSysfs usb;
    usb.Add({QStringLiteral("ttyACM0"), QStringLiteral("1d50"), QStringLiteral("6018"), QStringLiteral("00012345"),
             QStringLiteral("Q207 Registrador"), QStringLiteral("cdc_acm"), usbServer.SlavePath(), 7});
    usb.Add({QStringLiteral("ttyUSB0"), QStringLiteral("10c4"), QStringLiteral("ea60"), QStringLiteral("0001"),
             QStringLiteral("MV USB to Bluetooth"), QStringLiteral("cp210x"), QString::fromStdString(dongle.SlavePath()), 2});
    usb.Export(QStringLiteral(TSR_PORTSCOUT));
    QTimer boot;
    boot.setInterval(300);
    QObject::connect(&boot, &QTimer::timeout, [&] {
        if (dongle.Commands().empty())
            dongle.Boot();
    });

    bool wantBt = false;
    bool pickedBt = false;
    bool leftBtPage = false;
    ModalAnswerer answers;
    answers.accept = [&](QWidget *w) {
        auto *wizard = qobject_cast<QWizard *>(w);
        if (!wizard)
            return w->inherits("CInstOpsDlg");
        auto *sheet = static_cast<CAddInstSheet *>(wizard);
        QAbstractButton *next = wizard->button(QWizard::NextButton);
        QAbstractButton *finish = wizard->button(QWizard::FinishButton);
        if (wizard->currentId() == CAddInstSheet::PageType) {
            if (wantBt && !pickedBt) {
                auto *bt = wizard->findChild<QRadioButton *>(QStringLiteral("1023"));
                if (!bt)
                    return false;
                QTest::mouseClick(bt, Qt::LeftButton, {}, QPoint(4, bt->height() / 2));
                pickedBt = bt->isChecked();
            } else if (next->isEnabled()) {
                QTest::mouseClick(next, Qt::LeftButton);
            }
        } else if (wizard->currentId() == CAddInstSheet::PageUsb && next->isEnabled()) {
            QTest::mouseClick(next, Qt::LeftButton);
        } else if (wizard->currentId() == CAddInstSheet::PageBt && !leftBtPage) {
            QListWidget *devices = sheet->BtPage()->List();
            for (int i = 0; i < devices->count(); ++i)
                if (devices->item(i)->text() == name && next->isEnabled()) {
                    devices->setCurrentRow(i);
                    leftBtPage = true;
                    QTest::mouseClick(next, Qt::LeftButton);
                    break;
                }
        } else if (wizard->currentId() == CAddInstSheet::PageFinish && finish->isVisible() && finish->isEnabled()) {
            QTest::mouseClick(finish, Qt::LeftButton);
        }
        return true;
    };

    // Each entry's status and newest values are its own logger's.
    struct Shown
    {
        LoggerSim::CLoggerSim *logger;
        uint32_t serial;
        CInstConnected *entry = nullptr;
    };
    std::vector<Shown> shown = {{&usbSim, kUsbSerial}, {&sim, kBtSerial}};
    const auto statusShows = [&](CInstConnected *entry, const QString &serial) {
        Select(tree->FindInstrumentItem(entry->m_nInstrumentId));
        auto *status = dynamic_cast<CTsxRealtimeView *>(frame->View(ViewSlot::RealtimeStatus));
        if (!status)
            return false;
        for (int row = 0; row < status->StatusList()->GetItemCount(); ++row)
            for (int column = 0; column < 4; ++column)
                if (status->StatusList()->GetItemText(row, column) == serial)
                    return true;
        return false;
    };

    const auto Listed = [&] {
        std::string out;
        if (auto *status = dynamic_cast<CTsxRealtimeView *>(frame->View(ViewSlot::RealtimeStatus)))
            for (int row = 0; row < status->StatusList()->GetItemCount(); ++row)
                for (int column = 0; column < 4; ++column)
                    out += status->StatusList()->GetItemText(row, column).toStdString() + ";";
        return out;
    };
    ASSERT_TRUE(Enabled(C::AddInstrument));
    Trigger(C::AddInstrument);
    ASSERT_EQ(doc->Instruments().size(), 1u) << messages.Texts().join('|').toStdString();
    shown[0].entry = doc->Instruments().begin()->second.get();
    ASSERT_TRUE(shown[0].entry->IsPortOpen());
    ASSERT_TRUE(Tick([&] { return statusShows(shown[0].entry, SerialText(kUsbSerial)); }))
        << Listed() << " state " << shown[0].entry->GetInstComm()->m_PollState << " "
        << shown[0].entry->GetInstComm()->m_Config.GetSerialNumberText().toStdString() << " want "
        << SerialText(kUsbSerial).toStdString() << " " << messages.Texts().join('|').toStdString();

    wantBt = true;
    boot.start();
    Trigger(C::AddInstrument);
    boot.stop();
    ASSERT_EQ(doc->Instruments().size(), 2u) << answers.seen.join(',').toStdString() << " "
                                             << messages.Texts().join('|').toStdString();
    for (const auto &[id, entry] : doc->Instruments())
        if (entry.get() != shown[0].entry)
            shown[1].entry = entry.get();
    ASSERT_NE(shown[1].entry, nullptr);
    ASSERT_EQ(shown[1].entry->GetInstComm()->GetBluetoothMode(), 1);
    EXPECT_EQ(shown[0].entry->GetInstComm()->GetBluetoothMode(), 0);
    EXPECT_NE(shown[0].entry->GetInstComm(), shown[1].entry->GetInstComm());

    for (Shown &s : shown) {
        SCOPED_TRACE(s.serial);
        CInstCommTsr *comm = s.entry->GetInstComm();
        const QString serial = SerialText(s.serial);
        ASSERT_TRUE(Tick([&] { return statusShows(s.entry, serial); }))
            << Listed() << "state " << comm->m_PollState << " serial " << comm->m_Config.GetSerialNumberText().toStdString() << " "
            << messages.Texts().join('|').toStdString();
        EXPECT_EQ(comm->m_Config.GetSerialNumberText(), serial);
    }

    simClock.Advance(3000);
    for (Shown &s : shown) {
        SCOPED_TRACE(s.serial);
        CInstCommTsr *comm = s.entry->GetInstComm();
        Select(CDataTreeView::FindChild(tree->FindInstrumentItem(s.entry->m_nInstrumentId), CDataTreeView::kRealtime));
        auto *live = dynamic_cast<CTsxRealtimeView *>(frame->View(ViewSlot::RealtimeLive));
        ASSERT_NE(live, nullptr);
        const std::vector<CChannelInfo> &series = comm->m_Channels;
        const auto newest = [&](int ch) {
            const CChannelInfo &c = series[size_t(ch)];
            return RealtimeValues::FormatScaledValue(s.logger->LiveSample(c.GetNumDatapoints() - 1, ch) *
                                                         c.GetSampleMultiplier(),
                                                     c.GetPrecisionExp(), 1.0, c.GetUnit());
        };
        ASSERT_TRUE(Tick([&] {
            return series.size() == 2 && series[0].GetNumDatapoints() >= 3 && series[1].GetNumDatapoints() >= 3 &&
                   live->ChannelList()->GetItemCount() == 2 && live->ChannelList()->GetItemText(0, 2) == newest(0) &&
                   live->ChannelList()->GetItemText(1, 2) == newest(1);
        })) << "channels " << series.size() << " state " << comm->m_PollState;
        for (int ch = 0; ch < 2; ++ch) {
            const std::vector<pcrec::Point> points = pcrec::Flatten(series[size_t(ch)]);
            ASSERT_GE(points.size(), 3u);
            for (size_t k = 0; k < points.size(); ++k)
                EXPECT_EQ(points[k].value, s.logger->LiveSample(int(k), ch)) << ch << " " << k;
        }
    }
    EXPECT_TRUE(messages.Shown().empty()) << messages.Texts().join('|').toStdString();
}
#endif

TEST_F(ProgramTest, ReportCommandsOpenTheirDialogsWhenASessionIsThere)
{
    // The suite's report program is installed where the shared setting says; no Windows file
    // name in the program folder is needed.
    const QString suiteProgram = programDir.filePath(QStringLiteral("quadrel-report"));
    WriteFile(suiteProgram, "#!/bin/sh\nexit 0\n", true);
    {
        SharedProfileScope shared;
        TsrProfile().WriteProfileString(QStringLiteral("Settings"), QString::fromLatin1(kQuadrelProgramSetting), suiteProgram);
        TsrProfile().WriteProfileString(QStringLiteral("Settings"), QStringLiteral("TemplateDirectory"), dataDir.filePath("plantillas"));
    }
    ASSERT_TRUE(QDir().mkpath(dataDir.filePath(QStringLiteral("plantillas/Tessaro II"))));
    WriteFile(dataDir.filePath(QStringLiteral("plantillas/Tessaro II/Informe.qdt")), "");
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
            ChooseFile(files, xlsx);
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

// The caption names the session selected in the tree, and none on the open-sessions root.
TEST_F(ProgramTest, CaptionFollowsTheSessionSelectedInTheTree)
{
    Start();
    ShowFrame();
    CRecSession *north = OpenThroughMenu(WriteSessionFile(QStringLiteral("Norte")));
    CRecSession *south = OpenThroughMenu(WriteSessionFile(QStringLiteral("Sur")));
    ASSERT_TRUE(north && south);
    const struct
    {
        QTreeWidgetItem *item;
        const char *caption;
    } steps[] = {
        {tree->FindSessionItem(north->GetSessionId()), "Norte.snx"},
        {CDataTreeView::FindChild(tree->FindSessionItem(south->GetSessionId()), CDataTreeView::kTrend), "Sur.snx"},
        {tree->OpenSessionsRoot(), nullptr},
        {CDataTreeView::FindChild(tree->FindSessionItem(north->GetSessionId()), CDataTreeView::kWaveform), "Norte.snx"},
    };
    for (const auto &step : steps) {
        ClickItem(step.item);
        ASSERT_EQ(tree->currentItem(), step.item);
        const QString title = frame->windowTitle();
        if (step.caption) {
            EXPECT_TRUE(title.startsWith(QString::fromUtf8(step.caption) + QStringLiteral(" - "))) << title.toStdString();
        } else {
            EXPECT_EQ(title, GetAppCaption());
        }
    }
}

// A click in the chart gives it the keys: the arrows move the cursor, the page keys the time
// window, Home shows everything again; the tree keeps its keys only while it has the focus.
TEST_F(ProgramTest, KeysMoveTheTrendCursorAfterAClickInTheChart)
{
    Start();
    ShowFrame();
    CRecSession *session = OpenThroughMenu(WriteSessionFile(QStringLiteral("Teclas")));
    ASSERT_NE(session, nullptr);
    QTreeWidgetItem *trendItem = CDataTreeView::FindChild(tree->FindSessionItem(session->GetSessionId()), CDataTreeView::kTrend);
    ClickItem(trendItem);
    auto *trend = static_cast<CTsxTrendView *>(frame->View(ViewSlot::Trend));
    ASSERT_EQ(frame->ActiveView(), trend);
    CChart *chart = trend->Chart();
    ASSERT_NE(chart, nullptr);
    const QPoint centre = PlotCentre(chart);
    ClickAt(chart->m_pOwner, centre);
    ASSERT_EQ(QApplication::focusWidget(), chart->m_pOwner);
    const int points = chart->DisplayedPointCount();
    ASSERT_GT(points, 12);
    const int clicked = chart->m_nCursor;
    EXPECT_EQ(clicked, chart->PointIndexAtX(centre.x()));

    const struct
    {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int cursor;
    } moves[] = {
        {Qt::Key_Right, {}, clicked + 1}, {Qt::Key_Right, Qt::ShiftModifier, clicked + 6},
        {Qt::Key_Left, {}, clicked + 5},  {Qt::Key_Left, Qt::ShiftModifier, clicked},
        {Qt::Key_Up, {}, clicked},        {Qt::Key_End, {}, points - 1},
        {Qt::Key_Right, {}, points - 1},  {Qt::Key_Left, Qt::ShiftModifier, points - 6},
    };
    for (const auto &m : moves) {
        SCOPED_TRACE(QTest::keyToAscii(m.key));
        Key(m.key, m.modifiers);
        EXPECT_EQ(chart->m_nCursor, m.cursor);
        // The keys stay in the chart: the tree's selection and the view shown do not move.
        EXPECT_EQ(tree->currentItem(), trendItem);
        EXPECT_EQ(frame->ActiveView(), trend);
        EXPECT_EQ(QApplication::focusWidget(), chart->m_pOwner);
    }

    // Zoomed in, the page keys move the time window a page; Home shows all of it again.
    Trigger(C::ZoomIn);
    ASSERT_FALSE(chart->m_bLive);
    chart->m_pOwner->repaint();
    QScrollBar *bar = chart->HScrollBar();
    const int first = bar->value();
    ASSERT_GT(bar->pageStep(), 0);
    ASSERT_LT(bar->pageStep(), points);
    Key(Qt::Key_PageDown);
    EXPECT_EQ(bar->value(), std::min(first + bar->pageStep(), bar->maximum()));
    EXPECT_GT(bar->value(), first);
    const int paged = bar->value();
    Key(Qt::Key_PageUp);
    EXPECT_EQ(bar->value(), std::max(0, paged - bar->pageStep()));
    Key(Qt::Key_Home);
    EXPECT_TRUE(chart->m_bLive);

    // Back in the tree, the arrows are the tree's again.
    ClickItem(trendItem);
    ASSERT_EQ(QApplication::focusWidget(), tree);
    const int cursor = chart->m_nCursor;
    Key(Qt::Key_Down);
    EXPECT_EQ(tree->currentItem(), CDataTreeView::FindChild(tree->FindSessionItem(session->GetSessionId()), CDataTreeView::kWaveform));
    EXPECT_EQ(frame->ActiveView(), frame->View(ViewSlot::Waveform));
    EXPECT_EQ(chart->m_nCursor, cursor);
}

// File > Print and Print preview take the view shown on the right, whichever pane had the
// focus before; the tree prints only when the user turned to it without showing a view. The
// preview opens at a size a user reads, also with nothing to print.
TEST_F(ProgramTest, PrintingTakesTheViewShownOnTheRight)
{
    Start();
    ShowFrame();
    // Nothing open: the directory view.
    {
        const Preview empty = RunPreview();
        EXPECT_GE(empty.size.width(), 640);
        EXPECT_GE(empty.size.height(), 480);
    }
    CRecSession *session = OpenThroughMenu(WriteSessionFile(QStringLiteral("Papel")));
    ASSERT_NE(session, nullptr);
    QTreeWidgetItem *item = tree->FindSessionItem(session->GetSessionId());
    const struct
    {
        QTreeWidgetItem *item;
        ViewSlot slot;
        bool chart;
    } cases[] = {
        {CDataTreeView::FindChild(item, CDataTreeView::kTrend), ViewSlot::Trend, true},
        {CDataTreeView::FindChild(item, CDataTreeView::kWaveform), ViewSlot::Waveform, true},
        {item, ViewSlot::Session, false},
        {tree->OpenSessionsRoot(), ViewSlot::OpenSessions, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.slot));
        // Chosen in the tree, which keeps the focus: the view prints.
        ClickItem(c.item);
        ASSERT_EQ(frame->ActiveView(), frame->View(c.slot));
        ASSERT_EQ(QApplication::focusWidget(), tree);
        EXPECT_EQ(frame->PrintTarget(), frame->View(c.slot));
        const Preview shown = RunPreview();
        EXPECT_GE(shown.size.width(), 640);
        EXPECT_GE(shown.size.height(), 480);
        EXPECT_GT(shown.zoom, 0.25);
        if (c.chart) {
            EXPECT_GT(ColouredPixels(shown.pages), 30);
        }
        const QByteArray pdf = PrintToPdf(QStringLiteral("vista%1").arg(int(c.slot)));
        EXPECT_TRUE(pdf.startsWith("%PDF")) << pdf.size();
        EXPECT_TRUE(pdf.contains("/Type /Page")) << pdf.size();
    }

    // After working in the trend chart the trend prints; a click in the tree that shows no
    // other view turns printing to the tree, a click back in the chart to the view.
    QTreeWidgetItem *trendItem = CDataTreeView::FindChild(item, CDataTreeView::kTrend);
    ClickItem(trendItem);
    auto *trend = static_cast<CTsxTrendView *>(frame->View(ViewSlot::Trend));
    ClickAt(trend->Chart()->m_pOwner, PlotCentre(trend->Chart()));
    EXPECT_EQ(frame->PrintTarget(), trend);
    ClickItem(trendItem);
    EXPECT_EQ(frame->PrintTarget(), tree);
    RunPreview();
    EXPECT_EQ(frame->PrintTarget(), tree);
    ClickAt(trend->Chart()->m_pOwner, PlotCentre(trend->Chart()));
    EXPECT_EQ(frame->PrintTarget(), trend);
    // A menu or a dialog handing the focus back to the tree does not turn printing to it.
    ClickItem(CDataTreeView::FindChild(item, CDataTreeView::kWaveform));
    RunPreview();
    EXPECT_EQ(frame->PrintTarget(), frame->View(ViewSlot::Waveform));

    // The Word report's picture takes the size of the right pane, whichever view is shown
    // there; the hidden views keep the size they had when last shown.
    frame->Splitter()->setSizes({220, frame->width() - 220});
    QCoreApplication::processEvents();
    ASSERT_TRUE(startUp->InstrumentViews()->RenderReportCharts(session));
    const QString picture = session->GetReportGraphPath();
    EXPECT_EQ(QImage(picture).size(), frame->ActiveView()->size());
    QFile::remove(picture);
}

// The live view's View menu: the trend chart zooms in, back, by the tool's rubber band with
// its pointer over the plot, and all again; the harmonic bars zoom in, out and back to their
// own scale. The pause button acts only for a press released over it.
TEST_F(ProgramTest, LiveViewZoomsFromTheViewMenu)
{
    sim.SetClock(&simClock);
    {
        fixture::WaveformBlock block;
        for (double a : {12000.0, 6000.0}) {
            fixture::WaveChannel ch;
            for (int k = 0; k < 64; ++k)
                ch.samples.push_back(int(std::lround(a * std::sin(2 * 3.14159265358979 * k / 64))));
            block.channels.push_back(ch);
        }
        sim.SetWaveform(instcomm_test::Words(block.Build()));
    }
    Start();
    ShowFrame();
    CInstConnected *entry = AddSimLogger();
    CTsxRealtimeView *live = ShowLiveView(entry);
    ASSERT_NE(live, nullptr);
    simClock.Advance(40000);
    auto points = [&] { return LivePoints(entry); };
    ASSERT_TRUE(Tick([&] { return points() >= 30 && live->ChannelList()->GetItemCount() == 2; })) << points();
    ASSERT_EQ(live->DisplayMode(), CTsxRealtimeView::kModeTrend);
    CChart *chart = live->Chart();
    ASSERT_NE(chart, nullptr);
    const QPoint centre = PlotCentre(chart);
    ASSERT_TRUE(chart->m_bLive);
    const int all = chart->m_timeAxis.m_nEnd - chart->m_timeAxis.m_nFirst;
    ASSERT_GT(all, 3);
    auto enabled = [&] {
        std::set<int> on;
        for (int id = C::ZoomTool; id <= C::ZoomTo; ++id)
            if (Enabled(id))
                on.insert(id);
        return on;
    };
    EXPECT_EQ(enabled(), (std::set<int> {C::ZoomTool, C::ZoomIn}));

    Trigger(C::ZoomIn);
    EXPECT_FALSE(chart->m_bLive);
    chart->m_pOwner->repaint();
    EXPECT_LT(chart->m_timeAxis.m_nEnd - chart->m_timeAxis.m_nFirst, all);
    EXPECT_EQ(enabled(), (std::set<int> {C::ZoomTool, C::ZoomPrevious, C::ZoomIn, C::ZoomOut, C::ZoomAll}));
    // Nothing left to undo: live again, the pause button up.
    Trigger(C::ZoomPrevious);
    EXPECT_TRUE(chart->m_bLive);
    EXPECT_FALSE(live->IsPaused());
    EXPECT_FALSE(Enabled(C::ZoomPrevious));

    // The zoom tool: its mark, its pointer over the plot only, and a rubber band.
    Trigger(C::ZoomTool);
    EXPECT_TRUE(Action(C::ZoomTool)->isChecked());
    EXPECT_FALSE(chart->m_bLive);
    QWidget *area = chart->m_pOwner;
    QTest::mouseMove(area, centre);
    QCoreApplication::processEvents();
    EXPECT_TRUE(area->testAttribute(Qt::WA_SetCursor));
    EXPECT_EQ(area->cursor().shape(), Qt::BitmapCursor);
    QTest::mouseMove(area, QPoint(1, 1));
    QCoreApplication::processEvents();
    EXPECT_FALSE(area->testAttribute(Qt::WA_SetCursor));
    QTest::mousePress(area, Qt::LeftButton, {}, centre - QPoint(60, 20));
    QTest::mouseMove(area, centre + QPoint(60, 20));
    QTest::mouseRelease(area, Qt::LeftButton, {}, centre + QPoint(60, 20));
    QCoreApplication::processEvents();
    chart->m_pOwner->repaint();
    EXPECT_LT(chart->m_timeAxis.m_nEnd - chart->m_timeAxis.m_nFirst, all);
    EXPECT_TRUE(Enabled(C::ZoomPrevious));
    Trigger(C::ZoomAll);
    EXPECT_TRUE(chart->m_bLive);
    EXPECT_FALSE(Enabled(C::ZoomAll));

    // The pause button: Space with the pointer elsewhere does nothing, a click pauses.
    QToolButton *pause = live->Button(CTsxRealtimeView::IDC_PAUSE);
    ASSERT_TRUE(pause->isEnabled());
    QCursor::setPos(frame->mapToGlobal(QPoint(2, 2)));
    Activate(frame);
    pause->setFocus(Qt::TabFocusReason);
    Key(Qt::Key_Space);
    EXPECT_FALSE(live->IsPaused());
    ClickAt(pause, pause->rect().center());
    EXPECT_TRUE(live->IsPaused());
    EXPECT_FALSE(chart->m_bLive);
    ClickAt(pause, pause->rect().center());
    EXPECT_FALSE(live->IsPaused());

    // Printed, the page shows the live chart.
    EXPECT_GT(ColouredPixels(RunPreview().pages), 30);

    // The waveforms offer no zoom; the harmonic bars zoom by their scale.
    QToolButton *waveform = live->Button(CTsxRealtimeView::IDC_WAVEFORM);
    ClickAt(waveform, waveform->rect().center());
    ASSERT_EQ(live->DisplayMode(), CTsxRealtimeView::kModeWaveform);
    EXPECT_TRUE(enabled().empty());
    QToolButton *bars = live->Button(CTsxRealtimeView::IDC_HARMONICS);
    ClickAt(bars, bars->rect().center());
    ASSERT_EQ(live->DisplayMode(), CTsxRealtimeView::kModeHarmonicBars);
    // The logger's capture is ready once its clock moves on.
    ASSERT_TRUE(Tick([&] {
        simClock.Advance(50);
        return live->Capture().GetStamp() != 0;
    }));
    // Zoom anterior still steps back the trend chart's rubber band, whatever the display.
    ASSERT_TRUE(chart->CanZoomPrevious());
    EXPECT_EQ(enabled(), (std::set<int> {C::ZoomPrevious, C::ZoomIn}));
    area->repaint();
    const int before = ColouredPixels(area->grab().toImage());
    Trigger(C::ZoomIn);
    EXPECT_EQ(live->Graph().m_dScale, 2.0);
    EXPECT_GT(ColouredPixels(area->grab().toImage()), before);
    EXPECT_EQ(enabled(), (std::set<int> {C::ZoomPrevious, C::ZoomIn, C::ZoomOut, C::ZoomAll}));
    Trigger(C::ZoomOut);
    EXPECT_EQ(live->Graph().m_dScale, 1.0);
    Trigger(C::ZoomIn);
    Trigger(C::ZoomIn);
    EXPECT_EQ(live->Graph().m_dScale, 4.0);
    Trigger(C::ZoomAll);
    EXPECT_EQ(live->Graph().m_dScale, 1.0);
    EXPECT_EQ(enabled(), (std::set<int> {C::ZoomPrevious, C::ZoomIn}));
}

// What the README tells a newcomer about the live chart's keys, word for word.
const char kReadmeLiveKeys[] =
    "The live chart of the real-time view has no cursor: there ←/→ and End do nothing, and while\n"
    "the chart runs live no key changes it. Paused or zoomed, RePág/AvPág page a zoomed time window, ↑/↓\n"
    "move a zoomed value scale, and Inicio shows the whole chart running live again (the Pausa\n"
    "button comes up).";

// The keys of the live chart, once a click gave it the keyboard, do what the README says.
TEST_F(ProgramTest, TheLiveChartsKeysDoWhatTheReadmeSays)
{
    QFile readme(QStringLiteral(TSR_TEST_SOURCE_DIR "/../../README.md"));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(readme.readAll()).simplified().contains(QString::fromUtf8(kReadmeLiveKeys).simplified()));

    sim.SetClock(&simClock);
    Start();
    ShowFrame();
    CInstConnected *entry = AddSimLogger();
    CTsxRealtimeView *live = ShowLiveView(entry);
    ASSERT_NE(live, nullptr);
    simClock.Advance(60000);
    auto points = [&] { return LivePoints(entry); };
    ASSERT_TRUE(Tick([&] { return points() >= 50 && live->ChannelList()->GetItemCount() == 2; })) << points();
    CChart *chart = live->Chart();
    ASSERT_NE(chart, nullptr);
    QWidget *area = chart->m_pOwner;
    const QPoint centre = PlotCentre(chart);
    ClickAt(area, centre);
    ASSERT_EQ(QApplication::focusWidget(), area);
    // What the chart shows: its picture, its time window and value scale, live or not.
    struct Seen
    {
        QImage picture;
        int first, end, vpos;
        bool live;
    };
    const auto seen = [&] {
        area->repaint();
        return Seen {area->grab().toImage(), chart->m_timeAxis.m_nFirst, chart->m_timeAxis.m_nEnd, chart->VScroll().nPos,
                     chart->m_bLive};
    };
    const auto unchangedBy = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        const Seen before = seen();
        Key(key, modifiers);
        const Seen after = seen();
        return after.picture == before.picture && after.first == before.first && after.end == before.end &&
               after.vpos == before.vpos && after.live == before.live;
    };

    // Live: no key changes anything.
    ASSERT_TRUE(chart->m_bLive);
    for (Qt::Key key : {Qt::Key_Left, Qt::Key_Right, Qt::Key_End, Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Up,
                        Qt::Key_Down, Qt::Key_Home}) {
        EXPECT_TRUE(unchangedBy(key)) << QTest::keyToAscii(key);
        EXPECT_TRUE(unchangedBy(key, Qt::ShiftModifier)) << QTest::keyToAscii(key);
    }

    // Zoomed in time: the page keys page the window; the arrows and End do nothing.
    Trigger(C::ZoomIn);
    ASSERT_FALSE(chart->m_bLive);
    ClickAt(area, centre);
    for (Qt::Key key : {Qt::Key_Left, Qt::Key_Right, Qt::Key_End})
        EXPECT_TRUE(unchangedBy(key)) << QTest::keyToAscii(key);
    QScrollBar *bar = chart->HScrollBar();
    const int first = bar->value();
    ASSERT_LT(bar->pageStep(), points());
    Key(first < bar->maximum() ? Qt::Key_PageDown : Qt::Key_PageUp);
    const int paged = bar->value();
    EXPECT_EQ(std::abs(paged - first), std::min(bar->pageStep(), first < bar->maximum() ? bar->maximum() - first : first));
    EXPECT_EQ(seen().first, paged);
    Key(paged > first ? Qt::Key_PageUp : Qt::Key_PageDown);
    EXPECT_EQ(bar->value(), paged > first ? std::max(0, paged - bar->pageStep()) : std::min(bar->maximum(), paged + bar->pageStep()));

    // A rubber band zooms the values too: the arrows move that scale.
    Trigger(C::ZoomTool);
    QTest::mousePress(area, Qt::LeftButton, {}, centre - QPoint(60, 30));
    QTest::mouseMove(area, centre + QPoint(60, 30));
    QTest::mouseRelease(area, Qt::LeftButton, {}, centre + QPoint(60, 30));
    QCoreApplication::processEvents();
    if (chart->m_bZoomTool)
        Trigger(C::ZoomTool);
    ClickAt(area, centre);
    const Seen banded = seen();
    ASSERT_LT(chart->VScroll().nPage, chart->VScroll().nMax + 1);
    Key(banded.vpos > 0 ? Qt::Key_Up : Qt::Key_Down);
    EXPECT_NE(seen().vpos, banded.vpos);

    // Paused, Inicio shows the whole chart running live again, and Pausa comes up.
    QToolButton *pause = live->Button(CTsxRealtimeView::IDC_PAUSE);
    Trigger(C::ZoomAll);
    ClickAt(pause, pause->rect().center());
    ASSERT_TRUE(live->IsPaused());
    ASSERT_FALSE(chart->m_bLive);
    ClickAt(area, centre);
    Key(Qt::Key_Home);
    area->repaint();
    EXPECT_TRUE(chart->m_bLive);
    EXPECT_FALSE(live->IsPaused());
    EXPECT_FALSE(pause->isChecked() || pause->isDown());
    const int before = points();
    ASSERT_TRUE(Tick([&] {
        simClock.Advance(1000);
        return points() > before + 2;
    }));
    area->repaint();
    EXPECT_TRUE(chart->m_bLive);
    EXPECT_EQ(chart->m_timeAxis.m_nFirst, 0);
}

TEST_F(ProgramTest, MenuStatesFollowTheRules)
{
    Start();
    // Nothing selected: the download manager may be opened.
    ExpectEnabledMenu(With(kAlways, {C::Download}));

    // A session's trend.
    CRecSession *session = OpenThroughMenu(WriteSessionFile(QStringLiteral("Estados")));
    ASSERT_NE(session, nullptr);
    Select(CDataTreeView::FindChild(tree->FindSessionItem(session->GetSessionId()), CDataTreeView::kTrend));
    ASSERT_EQ(frame->ActiveView(), frame->View(ViewSlot::Trend));
    // The suite report too, though no suite program is set: it says then what to set.
    std::set<int> sessionState = With(kAlways, {C::CloseSession, C::FileSaveAs, C::WordReport, C::Spreadsheet,
                                                C::SessionProperties, C::Back, C::SuiteReport, C::Download});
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

// A user edits every page of the session parameters sheet and the address book, closes the
// session and saves it when asked, and opens the file again: everything is as it was left.
TEST_F(ProgramTest, EveryEditOfASessionSurvivesSaveCloseAndReopen)
{
    Start();
    CRecSession *session = OpenThroughMenu(WriteSessionFile(QStringLiteral("Editable")));
    ASSERT_NE(session, nullptr);
    const QStringList original = EditableParts(session);
    Select(tree->FindSessionItem(session->GetSessionId()));
    const QString picture = dataDir.filePath(QStringLiteral("obra.png"));
    WriteFile(picture, QByteArray("\x89PNG\r\n\x1A\nfoto;\r\n"));

    ModalAnswerer answers;
    bool sheetShown = false, exceptionPage = false;
    // Answers the session sheet once, when it is active, with `edit` on it.
    auto onSheet = [&](std::function<void(COptionsAndParamsPropSheet *, QWidget *)> edit) {
        return [&, edit](QWidget *w) {
            auto *sheet = qobject_cast<COptionsAndParamsPropSheet *>(w);
            if (!sheet || sheetShown)
                return false;
            if (!Activated(w))
                return true;
            sheetShown = true;
            edit(sheet, w);
            return true;
        };
    };
    answers.accept = onSheet([&](COptionsAndParamsPropSheet *sheet, QWidget *w) {
        ClickTab(sheet->Tabs(), &sheet->m_sessionPage);
        TypeInto(sheet->m_sessionPage.SessionEdit(), QStringLiteral("Caldera renombrada"));
        TypeInto(sheet->m_sessionPage.InstrumentEdit(), QStringLiteral("Registrador 2"));
        TypeInto(sheet->m_sessionPage.LocationEdit(), QStringLiteral("Sótano"));
        CPropPageExceptionLevels &levels = sheet->m_exceptionPage;
        exceptionPage = sheet->Tabs()->indexOf(&levels) >= 0;
        if (exceptionPage) {
            // Channel 2 above 10,5.
            ClickTab(sheet->Tabs(), &levels);
            QTreeWidget *list = levels.List();
            const QRect row = list->visualItemRect(list->topLevelItem(1));
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(row.left() + 8, row.center().y()));
            QTest::mouseClick(levels.Radio(0), Qt::LeftButton);
            TypeInto(levels.UpperEdit(), QStringLiteral("10,5"));
        }
        CPropPageReport &report = sheet->m_reportPage;
        ClickTab(sheet->Tabs(), &report);
        // The period: 30 s later from its start, 10 s earlier from its end, in the seconds.
        for (QTimeEdit *edit : {report.StartTimeEdit(), report.EndTimeEdit()}) {
            QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(4, edit->height() / 2));
            QWidget *focused = QApplication::focusWidget();
            EXPECT_EQ(focused, edit);
            if (!focused)
                break;
            QTest::keyClick(focused, Qt::Key_End);
            for (int k = 0; k < (edit == report.StartTimeEdit() ? 30 : 10); ++k)
                QTest::keyClick(focused, edit == report.StartTimeEdit() ? Qt::Key_Up : Qt::Key_Down);
        }
        for (QCheckBox *check : {report.IncludeSessionCheck(), report.IncludeTableCheck(), report.IncludePictureCheck()})
            QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(8, check->height() / 2));
        TypeInto(report.PictureEdit(), picture);
        ClickOk(w);
    });
    ASSERT_TRUE(Enabled(C::SessionProperties));
    Trigger(C::SessionProperties);
    ASSERT_TRUE(sheetShown) << answers.seen.join(',').toStdString();
    ASSERT_TRUE(exceptionPage);
    EXPECT_TRUE(session->m_modified);

    // The operator and site texts through the address book.
    bool bookShown = false;
    OkTheFirst<CSessionPropertiesDlg>(answers, bookShown, [](CSessionPropertiesDlg *book) {
        for (int i = 0; i < SessionPropertiesType::FieldCount; ++i)
            TypeInto(book->FieldEditor(i), QStringLiteral("campo %1 ñ").arg(i));
    });
    Trigger(C::AddressBook);
    ASSERT_TRUE(bookShown) << answers.seen.join(',').toStdString();

    const QStringList edited = EditableParts(session);
    EXPECT_NE(edited, original);
    EXPECT_EQ(session->GetDisplayName(), QStringLiteral("Caldera renombrada"));
    EXPECT_EQ(session->Header().OperatorName, QStringLiteral("campo 6 ñ"));
    EXPECT_GT(session->m_reportFirstPoint, 0);
    EXPECT_LT(session->m_reportLastPoint, session->GetSessionData()->Channels[0].Series.GetNumDatapoints() - 1);
    EXPECT_TRUE(session->m_includePicture && session->m_includeMeasurementTable);
    ASSERT_EQ(session->GetExceptionLimits().size(), 2u);
    EXPECT_EQ(session->GetExceptionLimits()[1].Enabled, 1);
    EXPECT_DOUBLE_EQ(session->GetExceptionLimits()[1].UpperLimit, 10.5);

    // Closing asks; Yes saves it where the user says.
    const QString saved = dataDir.filePath(QStringLiteral("editada.snx"));
    answers.accept = [&](QWidget *w) {
        if (auto *files = qobject_cast<QFileDialog *>(w)) {
            ChooseFile(files, saved);
            return true;
        }
        return false;
    };
    messages.onShow = [](const MessageBoxRequest &r) { return (r.type & 0xF) == MB_YESNOCANCEL ? int(IDYES) : int(IDOK); };
    const int id = session->GetSessionId();
    Select(tree->FindSessionItem(id));
    Trigger(C::CloseSession);
    ASSERT_EQ(messages.Count(), 1);
    EXPECT_EQ(messages.Texts().value(0).toStdString(),
              FormatResString(Str::k844_HaModificadoSesion, {QStringLiteral("Caldera renombrada")}).toStdString());
    EXPECT_EQ(doc->FindSession(id), nullptr);
    ASSERT_TRUE(QFileInfo::exists(saved));

    CRecSession *reopened = OpenThroughMenu(saved);
    ASSERT_NE(reopened, nullptr);
    EXPECT_FALSE(reopened->m_modified);
    const QStringList back = EditableParts(reopened);
    EXPECT_EQ(back.join(QLatin1Char('\n')).toStdString(), edited.join(QLatin1Char('\n')).toStdString());
    EXPECT_EQ(messages.Count(), 1) << messages.Texts().join('|').toStdString();
    // The tree names it as edited.
    QTreeWidgetItem *item = tree->FindSessionItem(reopened->GetSessionId());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(0).toStdString(), "Caldera renombrada");

    // Renamed again and saved under its own name: the document opens the file anew.
    sheetShown = false;
    answers.accept = onSheet([&](COptionsAndParamsPropSheet *sheet, QWidget *w) {
        ClickTab(sheet->Tabs(), &sheet->m_sessionPage);
        TypeInto(sheet->m_sessionPage.SessionEdit(), QStringLiteral("Segunda"));
        ClickOk(w);
    });
    Select(tree->FindSessionItem(reopened->GetSessionId()));
    Trigger(C::SessionProperties);
    ASSERT_TRUE(sheetShown);
    const QStringList renamed = EditableParts(reopened);
    // The pictures the opened files gave go again with the test.
    QStringList pictures = {reopened->GetPicturePath()};
    // The new session may take the old one's memory: it is told apart by its id.
    const int reopenedId = reopened->GetSessionId();
    ASSERT_TRUE(Enabled(C::FileSave));
    Trigger(C::FileSave);
    ASSERT_FALSE(doc->Sessions().empty());
    CRecSession *again = doc->Sessions().rbegin()->second.get();
    EXPECT_NE(again->GetSessionId(), reopenedId);
    EXPECT_FALSE(again->m_modified);
    EXPECT_EQ(again->GetDisplayName(), QStringLiteral("Segunda"));
    ASSERT_NE(tree->FindSessionItem(again->GetSessionId()), nullptr);
    EXPECT_EQ(tree->FindSessionItem(again->GetSessionId())->text(0).toStdString(), "Segunda");
    EXPECT_EQ(EditableParts(again).join(QLatin1Char('\n')).toStdString(), renamed.join(QLatin1Char('\n')).toStdString());
    pictures << again->GetPicturePath();
    for (const QString &copy : pictures)
        if (!copy.isEmpty() && copy != picture)
            QFile::remove(copy);
}

// The chart shows live values; the user presses the save button, lets a few more come, and
// presses it again: the session opened from the recording is that chart, point for point.
TEST_F(ProgramTest, ARecordingStartedOnAShownChartHoldsThatChart)
{
    Start();
    // The one channel this model defines.
    CInstConnected *entry = AddSimLogger(1);
    ASSERT_TRUE(entry->IsPortOpen());
    Select(CDataTreeView::FindChild(tree->FindInstrumentItem(entry->m_nInstrumentId), CDataTreeView::kRealtime));
    auto *live = dynamic_cast<CTsxRealtimeView *>(frame->View(ViewSlot::RealtimeLive));
    ASSERT_NE(live, nullptr);
    ASSERT_EQ(frame->ActiveView(), live);
    const std::vector<CChannelInfo> &shown = entry->GetInstComm()->m_Channels;
    auto points = [&] { return shown.empty() ? 0 : shown.front().GetNumDatapoints(); };
    ASSERT_TRUE(Tick([&] { return points() >= 3; })) << entry->GetConnectionState() << " " << shown.size() << " "
                                                    << messages.Texts().join('|').toStdString();

    const QString path = dataDir.filePath(QStringLiteral("en-vivo.snx"));
    ModalAnswerer answers;
    answers.accept = [&](QWidget *w) {
        if (auto *files = qobject_cast<QFileDialog *>(w)) {
            ChooseFile(files, path);
            return true;
        }
        return false;
    };
    QToolButton *save = live->Button(CTsxRealtimeView::IDC_SAVE_TO_PC);
    ASSERT_TRUE(save->isVisible() && save->isEnabled());
    EXPECT_EQ(save->toolTip(), LoadResString(315));
    QTest::mouseClick(save, Qt::LeftButton);
    ASSERT_TRUE(live->IsRecordingToPc()) << answers.seen.join(',').toStdString() << messages.Texts().join('|').toStdString();
    EXPECT_EQ(save->toolTip(), LoadResString(353));
    const int before = points();
    ASSERT_TRUE(Tick([&] { return points() >= before + 2; }));

    const std::size_t sessions = doc->Sessions().size();
    QTest::mouseClick(save, Qt::LeftButton);
    ASSERT_TRUE(OpensEnded());
    EXPECT_FALSE(live->IsRecordingToPc());
    EXPECT_EQ(save->toolTip(), LoadResString(315));
    ASSERT_EQ(doc->Sessions().size(), sessions + 1) << messages.Texts().join('|').toStdString();
    CRecSession *recorded = doc->Sessions().rbegin()->second.get();
    ASSERT_EQ(recorded->GetRecordFilePath(), QFileInfo(path).absoluteFilePath());
    ASSERT_EQ(shown.size(), 1u);
    for (std::size_t j = 0; j < shown.size(); ++j) {
        SCOPED_TRACE(j);
        const ChannelDataType *channel = pcrec::FindChannel(*recorded, int(j));
        ASSERT_NE(channel, nullptr);
        const std::vector<pcrec::Point> chart = pcrec::Flatten(shown[j]);
        EXPECT_GE(chart.size(), std::size_t(before + 2));
        EXPECT_EQ(pcrec::Flatten(channel->Series), chart);
    }
}

// A recording to the PC over the moment the logger's live table is full and starts again,
// with the address book opened meanwhile: every second's value is in the written session,
// one after the other, as the logger served it.
TEST_F(ProgramTest, APcRecordingKeepsEveryLiveSampleOverATableRestartAndADialog)
{
    sim.SetClock(&simClock);
    Start();
    CInstConnected *entry = AddSimLogger(1);
    Select(CDataTreeView::FindChild(tree->FindInstrumentItem(entry->m_nInstrumentId), CDataTreeView::kRealtime));
    auto *live = dynamic_cast<CTsxRealtimeView *>(frame->View(ViewSlot::RealtimeLive));
    ASSERT_NE(live, nullptr);
    const std::vector<CChannelInfo> &shown = entry->GetInstComm()->m_Channels;
    auto points = [&] { return shown.empty() ? 0 : shown.front().GetNumDatapoints(); };
    // One period of the logger's clock, then the poll that reads it.
    auto step = [&](int ms) {
        const int before = points();
        simClock.Advance(std::uint32_t(ms));
        return Tick([&] { return points() > before; }, 10000);
    };
    ASSERT_TRUE(step(3000)) << entry->GetConnectionState();

    const QString path = dataDir.filePath(QStringLiteral("vuelta.snx"));
    ModalAnswerer answers;
    bool dialogSeen = false;
    answers.accept = [&](QWidget *w) {
        if (auto *files = qobject_cast<QFileDialog *>(w)) {
            ChooseFile(files, path);
            return true;
        }
        // The address book asked for while recording stays open over three readings.
        if (live->IsRecordingToPc() && !dialogSeen && qobject_cast<QDialog *>(w)) {
            dialogSeen = true;
            for (int k = 0; k < 3; ++k)
                EXPECT_TRUE(step(1000));
        }
        return false;
    };
    QToolButton *save = live->Button(CTsxRealtimeView::IDC_SAVE_TO_PC);
    QTest::mouseClick(save, Qt::LeftButton);
    ASSERT_TRUE(live->IsRecordingToPc()) << answers.seen.join(',').toStdString();
    // Up to a few seconds before the table is full, then second by second over its restart.
    while (points() < LoggerSim::kLiveCapacity - 10)
        ASSERT_TRUE(step(std::min(20000, 1000 * (LoggerSim::kLiveCapacity - 10 - points()))));
    for (int k = 0; k < 6; ++k)
        ASSERT_TRUE(step(1000));
    Trigger(C::AddressBook);
    EXPECT_TRUE(dialogSeen);
    for (int k = 0; k < 8; ++k)
        ASSERT_TRUE(step(1000));
    ASSERT_GT(points(), LoggerSim::kLiveCapacity + 5);
    QTest::mouseClick(save, Qt::LeftButton);
    ASSERT_TRUE(OpensEnded());
    ASSERT_FALSE(live->IsRecordingToPc());
    CRecSession *recorded = doc->Sessions().rbegin()->second.get();
    ASSERT_EQ(recorded->GetRecordFilePath(), QFileInfo(path).absoluteFilePath());
    const ChannelDataType *channel = pcrec::FindChannel(*recorded, 0);
    ASSERT_NE(channel, nullptr);
    const std::vector<pcrec::Point> written = pcrec::Flatten(channel->Series);
    ASSERT_EQ(int(written.size()), points());
    for (std::size_t k = 0; k < written.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(written[k].value, sim.LiveSample(int(k % LoggerSim::kLiveCapacity), 0));
        if (k > 0) {
            EXPECT_EQ(written[k].time - written[k - 1].time, 65536);
        }
    }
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

namespace {

// The bytes a session file holds under a key; empty when the key is missing.
QByteArray StoredKey(const QString &path, const char *key)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    CSnxFile snx;
    snx.Attach(&f);
    snx.ParseFile();
    for (const CSnxFile::sInfo &e : snx.GetEntries())
        if (e.key == QLatin1String(key))
            return QByteArray("=") + QByteArray(reinterpret_cast<const char *>(e.value.data()), qsizetype(e.value.size()));
    return {};
}

} // namespace

// A saved session whose points fall between whole seconds, with a row switched off on the
// exception page and comments of several lines: the sheet's OK after OK, the address book's OK
// and five saves through the frame leave what the user set exactly as the file had it.
TEST_F(ProgramTest, SheetAndAddressBookOksAndFiveSavesKeepTheSessionsSettings)
{
    Start();
    ShowFrame();
    using namespace fixture;
    MemoryImage m(256);
    m.AddHeader(MakeHeader(MakeSetup(5244, 0x00012345, 2, 10)));
    DataRecordBlock r;
    r.widths.assign(2, 2);
    r.seconds = 86400 * 365;
    r.fraction = 0x8000;   // every point half a second after a whole one
    for (int k = 0; k < 40; ++k)
        r.sets.push_back({{100 + k, 0, 0}, {200 + k, 0, 0}});
    m.AddRecord(r);
    SessionFileRecords records;
    records.pageSize = 256;
    records.configData.assign(m.Bytes().begin(), m.Bytes().end());
    records.sessionName = QStringLiteral("Ronda");
    records.instrumentName = QStringLiteral("Ronda");
    ExceptionLimitType off, on;
    off.ExceptionType = -1;
    off.UpperLimit = 10.5;
    off.LowerLimit = -2;
    on.ExceptionType = 3;
    on.Inclusive = 1;
    on.UpperLimit = 250.125;
    on.LowerLimit = 0.1;
    on.Enabled = 1;
    records.exceptionLimits = {off, on};
    records.reportFirstPoint = 19;
    records.reportLastPoint = 33;
    records.properties.SiteComments = QStringLiteral("Primera línea\r\nsegunda\r\n");
    records.properties.CustomFields = QStringLiteral("a=1\r\nb=2");
    const QString path = dataDir.filePath(QStringLiteral("ronda.snx"));
    ASSERT_TRUE(SaveSessionFile(path, SessionFileWriter::Export, records));
    const char *const keys[] = {"ExceptionLimits", "ReportFirstPoint", "ReportLastPoint", "SiteComments", "SiteCustom"};
    std::map<std::string, QByteArray> original;
    for (const char *key : keys) {
        original[key] = StoredKey(path, key);
        ASSERT_FALSE(original[key].isEmpty()) << key;
    }

    CRecSession *session = OpenThroughMenu(path);
    ASSERT_NE(session, nullptr) << messages.Texts().join('|').toStdString();
    ModalAnswerer answers;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        ClickItem(tree->FindSessionItem(session->GetSessionId()));
        // OK, OK, OK: the second time after a look at the exception and report pages.
        for (int ok = 0; ok < 3; ++ok) {
            bool shown = false;
            OkTheFirst<COptionsAndParamsPropSheet>(answers, shown, [ok](COptionsAndParamsPropSheet *sheet) {
                if (ok == 1) {
                    ClickTab(sheet->Tabs(), &sheet->m_exceptionPage);
                    ClickTab(sheet->Tabs(), &sheet->m_reportPage);
                }
            });
            Trigger(C::SessionProperties);
            ASSERT_TRUE(shown) << answers.seen.join(',').toStdString();
            EXPECT_EQ(session->m_reportFirstPoint, 19) << "OK " << ok + 1;
            EXPECT_EQ(session->m_reportLastPoint, 33) << "OK " << ok + 1;
        }
        // The address book, OK without a change.
        bool bookShown = false;
        OkTheFirst<CSessionPropertiesDlg>(answers, bookShown);
        Trigger(C::AddressBook);
        ASSERT_TRUE(bookShown);
        EXPECT_EQ(session->Header().Comments, records.properties.SiteComments);
        answers.accept = {};

        ClickItem(tree->FindSessionItem(session->GetSessionId()));
        ASSERT_TRUE(Enabled(C::FileSave));
        Key(Qt::Key_S, Qt::ControlModifier);
        ASSERT_TRUE(OpensEnded());
        ASSERT_EQ(doc->Sessions().size(), 1u);
        session = doc->Sessions().begin()->second.get();
        EXPECT_FALSE(session->m_modified);
        for (const char *key : keys)
            EXPECT_EQ(StoredKey(path, key), original[key]) << key;
    }
    EXPECT_EQ(messages.Count(), 0) << messages.Texts().join('|').toStdString();
}

// Saving a session among many keeps it where it was in the tree, with the same item selected
// and in view, and its view shown.
TEST_F(ProgramTest, ASaveKeepsTheSavedSessionSelectedAndInView)
{
    Start();
    ShowFrame();
    std::vector<int> ids;
    for (int k = 0; k < 14; ++k) {
        CRecSession *s = OpenThroughMenu(WriteSessionFile(QStringLiteral("Sesión %1").arg(k, 2, 10, QLatin1Char('0'))));
        ASSERT_NE(s, nullptr);
        ids.push_back(s->GetSessionId());
    }
    QTreeWidgetItem *sessions = tree->FindSessionItem(ids[1])->parent();
    ASSERT_EQ(sessions->childCount(), 14);
    QTreeWidgetItem *trend = tree->FindChild(tree->FindSessionItem(ids[1]), CDataTreeView::kTrend);
    tree->scrollToTop();
    ClickItem(trend);
    ASSERT_EQ(tree->currentItem(), trend);
    // The last session is out of sight: the tree is longer than its window.
    ASSERT_FALSE(tree->viewport()->rect().intersects(tree->visualItemRect(sessions->child(13))));
    const int scrolled = tree->verticalScrollBar()->value();

    // The sheet's OK makes it a session to save.
    {
        ModalAnswerer answers;
        bool shown = false;
        OkTheFirst<COptionsAndParamsPropSheet>(answers, shown);
        Trigger(C::SessionProperties);
        ASSERT_TRUE(shown);
    }
    Activate(frame);
    ASSERT_EQ(tree->currentItem(), trend);
    ASSERT_TRUE(Enabled(C::FileSave));
    tree->setFocus();
    Key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(OpensEnded());
    EXPECT_EQ(doc->FindSession(ids[1]), nullptr) << "the saved file is opened again";
    QTreeWidgetItem *current = tree->currentItem();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(CDataTreeView::ItemData(current), int(CDataTreeView::kTrend));
    ASSERT_NE(current->parent(), nullptr);
    EXPECT_EQ(sessions->indexOfChild(current->parent()), 1);
    EXPECT_EQ(current->parent()->text(0).toStdString(), "Sesión 01");
    EXPECT_TRUE(tree->viewport()->rect().contains(tree->visualItemRect(current)));
    EXPECT_EQ(tree->verticalScrollBar()->value(), scrolled);
    CRecSession *saved = doc->FindSession(CDataTreeView::ItemData(current->parent()));
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(tree->GetSelectedSession(), saved);
    EXPECT_EQ(frame->ActiveView(), frame->View(ViewSlot::Trend));
    EXPECT_EQ(messages.Count(), 0) << messages.Texts().join('|').toStdString();
}
