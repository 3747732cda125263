// Opens every dialog and page of the program as a Spanish user sees it, with realistic
// content, and writes one PNG each: a two-channel logger of the logger simulator, added through
// the wizard and configured through the sheet, the models of the test builders, and download,
// date and firmware dialogs with entries a user would have. Prints every PNG written, then
// every text that does not fit; exits 1 when anything did not fit or could not be written.
//
//   screenshots [FOLDER]     (default: "screenshots" beside the program's build folder)

#include "app/AboutDlg.h"
#include "app/DataTreeView.h"
#include "app/ExtendedListCtrl.h"
#include "app/ExtendedMFCListCtrl.h"
#include "app/FileExists.h"
#include "app/MainFrame.h"
#include "app/ModMFCToolBar.h"
#include "app/SessionPropertiesDlg.h"
#include "app/ToolsOptions.h"
#include "app/TsxApp.h"
#include "app/TsxDoc.h"
#include "app/TsxTraceColorsDlg.h"
#include "comm/InstCommTsr.h"
#include "comm/InstConnected.h"
#include "comm/ui/AddInstSheet.h"
#include "comm/ui/ConfigInstSheet.h"
#include "comm/ui/ConfigPage.h"
#include "comm/ui/ConnectionBtPage.h"
#include "comm/ui/ConnectionFinishPage.h"
#include "comm/ui/ConnectionUsbPage.h"
#include "comm/ui/DateTimeDlg.h"
#include "comm/ui/DownloadDlg.h"
#include "comm/ui/DownloadProgressDlg.h"
#include "comm/ui/FirmwareUpdateListDlg.h"
#include "comm/ui/InstConfigSheetRunner.h"
#include "comm/ui/InstOpsDlg.h"
#include "data/DataDecode.h"
#include "data/InstConfig.h"
#include "data/InstModelTable.h"
#include "data/RecSession.h"
#include "tools/fixtures/MemoryImageBuilder.h"
#include "tools/loggersim/LoggerSimServer.h"
#include "report/ui/OptionsAndParamsPropSheet.h"
#include "report/ui/ExportProgressDlg.h"
#include "report/ui/ReportPrefPropSheet.h"
#include "report/ui/SelectDataToSave.h"
#include "report/ui/SessionReportCommands.h"
#include "tools/screenshots/Shooter.h"
#include "util/AppProfile.h"
#include "util/Drawing.h"
#include "util/MessageBox.h"
#include "util/NumberLocale.h"
#include "util/ResString.h"
#include "util/SiblingPrograms.h"
#include "util/ui/FileDialogs.h"
#include "util/ui/HelpLayer.h"
#include "util/ui/QtTranslation.h"
#include "util/ui/SiblingProgramsUi.h"
#include "views/Chart.h"
#include "views/ChartPanel.h"
#include "views/InstrumentPanelView.h"
#include "views/RealTimeView.h"
#include "views/OpenSessionsView.h"
#include "views/RecordedSessionsView.h"
#include "views/SessionView.h"
#include "views/TrendView.h"
#include "views/TrendViewZoomTo.h"
#include "views/HarmonicsView.h"
#include "views/WaveformView.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QPainter>
#include <QPrinter>
#include <QProgressBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTextStream>
#include <QTreeWidget>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

namespace {

// main() stores the simulator's node under this port name in the profile's Ports section before
// anything connects. Connection parameters hold the number less one, so COM17 is PortNum 16
// further down.
constexpr int kCom = 17;          // the simulator's port as the user's COM17
constexpr int kPairedCom = 21;    // a paired Bluetooth port
constexpr std::uint32_t kSerial = 0x00012345;
constexpr int kModel = 5208;      // "Q208", two channels

// Boxes nobody asked for are answered at once and named in the report.
class CAnsweringPresenter : public IMessagePresenter
{
public:
    // Answers yes where the box offers yes and no, and OK otherwise, so that no box waits for a
    // user during the run. The texts are kept and main() reports them as faults at the end.
    int Show(const MessageBoxRequest &request) override
    {
        texts << request.text;
        // The type also carries bits for the icon and the default button; the mask leaves the
        // button set to compare.
        const unsigned buttons = request.type & MB_TYPEMASK;
        return buttons == MB_YESNO || buttons == MB_YESNOCANCEL ? IDYES : IDOK;
    }
    QStringList texts;
};

// The document behind the entry that the wizard and the configuration sheet use. There are no
// views, no polling and no address book here, so its calls do nothing, and SuspendPolling reports
// success because nothing has to be stopped first.
class CDocument : public IInstrumentDocument
{
public:
    bool SuspendPolling() override { return true; }
    void ResumePolling() override {}
    void NotifyViews(const void *, ViewHint, const ViewHintPayload &) override {}
    void SaveAddressBook() override {}
    void SetInstrumentStateImage(int, int) override {}
    void StopSaveToPc(CInstConnected &) override {}
};

// Hands the wizard one instrument built on the caller's entry. NewInstrument returns that same
// member each time, so there is nothing to free when the wizard discards it, and the pointer is
// valid as long as this object lives. The accepted flag is how ShootWizard learns that the wizard
// really added the logger.
class CWizardDocument : public IAddInstDocument
{
public:
    explicit CWizardDocument(CInstConnected &entry) : m_instrument(entry) {}
    IAddInstConnection *NewInstrument() override { return &m_instrument; }
    void DiscardInstrument(IAddInstConnection *) override {}
    void AcceptInstrument(IAddInstConnection *, const ConnectionParamsType &) override { accepted = true; }
    bool accepted = false;

private:
    CWizardInstrument m_instrument;
};

// A sheet's link to a logger of the test builders: it holds a configuration and nothing answers.
class CStillLink : public IConfigSheetLink
{
public:
    // The configuration is copied in, so the sheet edits this link's own and the caller's may be a
    // temporary, as it is in main().
    explicit CStillLink(const CInstConfig &c) { config.CopyFrom(c); }
    CInstConfig &InstrumentConfig() override { return config; }
    bool IsRecording() override { return false; }
    int GetRecordingState() override { return 0; }
    std::int64_t GetRecordingStartTime() override { return 0; }
    QString DeviceName() override { return QStringLiteral("%1 Registrador").arg(GetInstModelCode(config.InstrumentModel)); }
    // The link claims an open, connected port so that the sheet meets a reachable logger, while
    // the calls below that would send, write or erase report failure.
    bool IsPortOpen() override { return true; }
    bool ConnectInstrument() override { return true; }
    bool SuspendPolling() override { return true; }
    void ResumePolling() override {}
    void SetConfigBusy(bool) override {}
    void SendKeepAlive() override {}
    bool SendConfiguration() override { return false; }
    bool WriteCommandRegister(int, std::uint16_t) override { return false; }
    bool RunConnectOperation() override { return false; }
    bool SetInstrumentDateTime(ClockLanded) override { return false; }
    bool EraseInstrumentMemory() override { return false; }
    CInstConfig config;
};

// Packs bytes into 16-bit registers, high byte first: 12 34 56 (hex) becomes 0x1234, 0x5600. An
// odd last byte fills the high half of its word and the low half stays zero.
std::vector<std::uint16_t> Words(const std::vector<std::uint8_t> &bytes)
{
    std::vector<std::uint16_t> w((bytes.size() + 1) / 2, 0);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        w[i / 2] = std::uint16_t(w[i / 2] | (bytes[i] << ((i % 2) ? 0 : 8)));
    return w;
}

// The logger's clock: a Saturday morning in December, as the user sees it.
std::int64_t LoggerNow() { return QDateTime(QDate(2026, 12, 19), QTime(10, 23, 45)).toSecsSinceEpoch(); }

// The result is unsigned, so t must not lie before the logger's epoch. BuilderConfig splits it
// over two status registers.
std::uint32_t SecondsSince2000(std::int64_t t) { return std::uint32_t(t - CInstConfig::LoggerEpoch()); }

// The simulator as a two-channel Q208 with a 512 kB memory.
void DressSimulator(LoggerSim::CLoggerSim &sim)
{
    namespace D = LoggerSim::DirWord;
    // The same model number goes into the directory, the information block, the set-up block and
    // the memory image, so that whichever of them is read names one logger.
    sim.SetDirectoryWord(D::kModel, kModel);
    sim.SetDirectoryWord(D::kFirmware, 0x010B);
    // 2048 pages of 256 bytes make 524288 bytes, the 512 kB of the memory.
    sim.SetDirectoryWord(D::kPages, 2048);
    sim.SetDirectoryWord(D::kPageBytes, 256);
    sim.SetRegister(LoggerSim::kInfo + 3, kModel);
    const std::vector<std::uint16_t> setup = Words(fixture::MakeSetup(kModel, kSerial, 2, 10).Build());
    sim.SetRegisters(LoggerSim::kSetup, setup);
    // The length is published in words, not bytes, and is taken from the block just stored; a
    // changed block therefore keeps its directory entry in step.
    sim.SetDirectoryWord(D::kSetupWords, std::uint16_t(setup.size()));
    const std::vector<std::uint16_t> config = Words(fixture::MakeConfig().Build());
    sim.SetRegisters(LoggerSim::kConfig, config);
    sim.SetDirectoryWord(D::kConfigWords, std::uint16_t(config.size()));
    // Sessions recorded earlier take a third of the memory.
    const std::vector<std::uint8_t> image = fixture::LargeMemoryImage(700 * 256, 256, kModel, 2);
    // The image is 700 pages, 179200 of the 524288 bytes or about 34 %. QByteArray copies the
    // bytes here, so the local vector may go when the function ends.
    sim.SetMemoryImage(QByteArray(reinterpret_cast<const char *>(image.data()), int(image.size())));
}

// A configuration of a model of the test builders, as a connected logger of it would give.
CInstConfig BuilderConfig(unsigned model, int rows)
{
    // Builds the configuration without a link by feeding the decoders what a logger would send:
    // set-up block, configuration block, identity words and status words. The linearity update
    // comes last because it works on the rows that the set-up block brought in.
    CInstConfig c;
    const std::vector<std::uint8_t> setup = fixture::MakeSetup(model, 0x00020301, rows, 60).Build();
    c.DecodeSetupBlock(setup.data(), int(setup.size()), true);
    const std::vector<std::uint8_t> config = fixture::MakeConfig().Build();
    c.DecodeConfigBlock(config.data(), int(config.size()));
    std::vector<std::uint16_t> id(43, 0);
    id[1] = 0x0102;
    id[2] = std::uint16_t(model);
    // The serial number 0x00020301 in two words, high one first, equal to the one given to the
    // set-up block above.
    id[3] = 0x0002;
    id[4] = 0x0301;
    id[7] = 0x010B;
    id[12] = 0x0100;
    id[24] = 1024;
    id[25] = 4096;
    id[31] = 2;
    c.SetIdentityWords(id);
    std::vector<std::uint16_t> status(21, 0);
    // The clock is LoggerNow(), split the same way, high word before low word. Being a fixed time,
    // it puts the same date in the pictures on every run.
    const std::uint32_t clock = SecondsSince2000(LoggerNow());
    status[2] = std::uint16_t(clock >> 16);
    status[3] = std::uint16_t(clock & 0xFFFF);
    status[7] = 150;
    c.SetStatusWords(status);
    // The builders' rows carry generic functions; the model's own come with the linearity.
    c.UpdateLinearity();
    return c;
}

// Gives the page its part of the picture's file name. An id outside the list falls back to its
// number, so the page still gets a name of its own.
QString PageName(CConfigPage *page)
{
    switch (page->DialogId()) {
    case 136: return QStringLiteral("general");
    case 137: return QStringLiteral("registro");
    case 138: return QStringLiteral("escalas");
    case 139: return QStringLiteral("alarmas");
    case 365: return QStringLiteral("escalas-eventos");
    default: return QString::number(page->DialogId());
    }
}

// Every page of a sheet, or only those of the given dialog ids.
void ShootSheet(CShooter &shooter, IConfigSheetLink &link, int recordingOnly, const QString &prefix,
                const QList<int> &only = {})
{
    // An empty list of ids means all pages. When the sheet cannot be set up, the function returns
    // before anything is shown or shot.
    CConfigInstSheet sheet(&link, recordingOnly);
    if (!sheet.InitSheet())
        return;
    sheet.show();
    for (int i = 0; i < sheet.PageCount(); ++i) {
        CConfigPage *page = sheet.PageAt(i);
        if (!only.isEmpty() && !only.contains(page->DialogId()))
            continue;
        // The page has to be the current one before the shot, since the grab and the text check
        // see only what is visible. The sheet is the window but the help context is the page's
        // own.
        sheet.ActivatePage(page);
        shooter.Shoot(&sheet, prefix + PageName(page), page->HelpContextId());
    }
    // Leaves as the Cancel button would, so nothing of the sheet is applied to the link.
    sheet.reject();
}

// Tests first and waits afterwards, so a condition that already holds costs no time. Events run
// between the tests, which lets work driven by the event loop finish; the limit can be overrun by
// one Settle and whatever it handles.
bool WaitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        Settle(10);
    }
    return true;
}

// The wizard on the simulator's port: type, Bluetooth (paired ports), USB, then the finish
// page with the logger identified. The entry keeps the open link.
void ShootWizard(CShooter &shooter, CInstConnected &entry, QStringList &faults)
{
    // Walks type, Bluetooth, back to type, USB and finish, with a picture of each page. An early
    // exit leaves doc.accepted false, so a failed step is followed by the general fault that the
    // logger was not added.
    CWizardDocument doc(entry);
    QSize firstSize;
    // The first page noted sets the size, and later pages are compared with it. A wizard at
    // 600x450 whose USB page makes it 640x450 gives one fault with both sizes.
    auto noteSize = [&](CAddInstSheet &s, const QString &page) {
        if (!firstSize.isValid())
            firstSize = s.size();
        else if (s.size() != firstSize)
            faults << QStringLiteral("wizard: %1 page resizes the window from %2x%3 to %4x%5")
                          .arg(page).arg(firstSize.width()).arg(firstSize.height())
                          .arg(s.size().width()).arg(s.size().height());
    };
    // The callback takes the place of running the wizard modally: it drives the pages itself and
    // returns the dialog's result as a modal run would.
    RunAddInstrumentWizard(entry.Services(), doc, nullptr, [&](CAddInstSheet &s) {
        // Replaces the search for USB devices with a single fixed entry on COM17, the name that
        // leads to the simulator. The pictures then do not depend on what is plugged into the
        // computer.
        s.UsbPage()->SetDeviceSource([](QList<DevType> &out, int) {
            DevType d;
            d.ProdString = QStringLiteral("Q208 Registrador");
            d.ComPort = QStringLiteral("COM%1").arg(kCom);
            d.DevType = d.DevKind = 1;
            out = {d};
        });
        s.BtPage()->SetDeviceSource([](QList<DevType> &out, int mask) {
            out.clear();
            // The source is asked with a mask that tells which devices are wanted. The paired port
            // is offered for one mask value; other queries get the emptied list, so the entry does
            // not turn up in them.
            if (mask != 4)
                return;
            DevType d;
            d.ProdString = QStringLiteral("Q208 Sala de bombas");
            d.ComPort = QStringLiteral("COM%1").arg(kPairedCom);
            out = {d};
        });
        s.show();
        s.restart();
        shooter.Shoot(&s, QStringLiteral("asistente-1-tipo"));
        noteSize(s, QStringLiteral("type"));
        // Choice 0 leads to the Bluetooth page and choice 1, set after going back, to the USB
        // page.
        s.TypePage()->SetRadio(0);
        s.next();
        shooter.Shoot(&s, QStringLiteral("asistente-2-bluetooth"));
        noteSize(s, QStringLiteral("Bluetooth"));
        s.back();
        s.TypePage()->SetRadio(1);
        s.next();
        shooter.Shoot(&s, QStringLiteral("asistente-3-usb"));
        noteSize(s, QStringLiteral("USB"));
        // Leaving the USB page opens the port. If that fails the wizard does not reach the finish
        // page, and the rest of the walk would act on the wrong page.
        s.next();
        if (s.currentId() != CAddInstSheet::PageFinish) {
            faults << QStringLiteral("wizard: the simulator's port did not open");
            return int(QDialog::Rejected);
        }
        // Identification runs on the event loop, so it is waited for with events running, for up
        // to 25 seconds. A timeout is noted and the picture is still taken; isComplete() below
        // decides whether the wizard may be accepted.
        if (!WaitFor([&] { return s.FinishPage()->RunState() == 0; }, 25000))
            faults << QStringLiteral("wizard: the simulator's logger was not identified");
        shooter.Shoot(&s, QStringLiteral("asistente-4-terminar"), 0x20000 + 352);
        noteSize(s, QStringLiteral("finish"));
        if (!s.FinishPage()->isComplete()) {
            faults << QStringLiteral("wizard: identification ended with \"%1\"").arg(s.FinishPage()->StatusText());
            return int(QDialog::Rejected);
        }
        // Accept comes before result(), which otherwise would not yet hold the accepted code.
        s.accept();
        return s.result();
    });
    if (!doc.accepted)
        faults << QStringLiteral("wizard: the logger was not added");
}

// Fills the download list by hand, so no transfer runs, and then shows the progress dialog on its
// own at 50.
void ShootDownloads(CShooter &shooter)
{
    CDownloadDlg dlg;
    dlg.Create(false);
    struct Row { const char *inst, *session; const char *folder; std::uint64_t total, done; int paused; };
    // Three states of a transfer: 615000 of 1572864 bytes, about 39 %, still running; 262144 of
    // 262144, finished; and 12032 of 48128, 25 %, paused.
    const Row rows[] = {
        {"Q208 Registrador", "Subestación norte", "S003", 1572864, 615000, 0},
        {"Q208 Registrador", "Ensayo de carga", "S004", 262144, 262144, 0},
        {"Q541 Almacén", "Temperatura cámara 2", "S001", 48128, 12032, 1},
    };
    for (const Row &r : rows) {
        DownloadSessionType e;
        e.InstName = QString::fromUtf8(r.inst);
        e.SesName = QString::fromUtf8(r.session);
        e.SesFolder = QString::fromUtf8(r.folder);
        e.InstFolder = QStringLiteral("0001-2345");
        e.TotalBytes = r.total;
        e.DownloadedBytes = r.done;
        e.Paused = r.paused;
        dlg.List().Entries.push_back(e);
    }
    // The entries were pushed straight into the list's data, so the rows of the control have to be
    // brought up to date before one can be made current.
    dlg.UpdateListRows();
    dlg.ListControl()->setCurrentItem(dlg.ListControl()->topLevelItem(0));
    shooter.Shoot(&dlg, QStringLiteral("descarga"));
    dlg.hide();

    CDownloadProgressDlg progress;
    progress.SetProgress(50);
    shooter.Shoot(&progress, QStringLiteral("descarga-progreso"));
    progress.hide();
}

void ShootSmallDialogs(CShooter &shooter)
{
    // The dialogs here are not run modally: Shoot shows them and returns, and they are hidden
    // afterwards so that one does not stay up behind the next.
    CInstOpsDlg ops;
    ops.ShowStatusText(LoadResString(Str::k196_LeyendoConfiguracionInstrumento));
    shooter.Shoot(&ops, QStringLiteral("operacion"));
    ops.hide();

    CDateTimeDlg clock;
    // Date and time fields share one instant, the fixed LoggerNow(), so the picture does not
    // change with the day it is taken.
    clock.m_date = clock.m_time = LoggerNow();
    shooter.Shoot(&clock, QStringLiteral("fecha-hora"), CDateTimeDlg::kHelpContext);
    clock.hide();

    CFirmwareUpdateListDlg firmware;
    firmware.m_names = {QStringLiteral("Q208 Registrador (SN 0001-2345)"), QStringLiteral("Q541 Almacén (SN 0002-0301)")};
    shooter.Shoot(&firmware, QStringLiteral("firmware"), CFirmwareUpdateListDlg::kHelpContext);
    firmware.hide();
}

// The shell's own small dialogs: the overwrite question, the colours and the options.
void ShootShellDialogs(CShooter &shooter)
{
    CFileExists exists;
    exists.m_strFileName = QStringLiteral("/home/ana/Tessaro II/Subestación norte.snx");
    shooter.Shoot(&exists, QStringLiteral("archivo-existe"));
    exists.hide();

    quint32 colors[5] = {MakeColorRef(255, 255, 255), MakeColorRef(255, 0, 0), MakeColorRef(200, 0, 0),
                         MakeColorRef(0, 0, 160), MakeColorRef(0, 128, 0)};
    // Each entry holds the address of a colour in the array above, and the dialog gets the address
    // of the vector. Both must outlive the dialog, which the order of declaration sees to.
    std::vector<ColorChangeInfo> entries = {
        {&colors[0], MakeColorRef(255, 255, 255), QStringLiteral("Fondo del gráfico")},
        {&colors[1], MakeColorRef(255, 0, 0), QStringLiteral("Cursor")},
        {&colors[2], MakeColorRef(200, 0, 0), QStringLiteral("Canal 1: Tensión")},
        {&colors[3], MakeColorRef(0, 0, 160), QStringLiteral("Canal 2: Corriente")},
        {&colors[4], MakeColorRef(0, 128, 0), QStringLiteral("Canal 3: Temperatura")},
    };
    CTsxTraceColorsDlg traceColors(&entries);
    shooter.Shoot(&traceColors, QStringLiteral("colores"), CTsxTraceColorsDlg::kHelpContext);
    traceColors.hide();

    // Both options are set before the dialog is first shown, so the picture has them ticked from
    // the start.
    CToolsOptions options;
    options.m_bCheckNewFirmware = true;
    options.m_bCheckNewSoftware = true;
    shooter.Shoot(&options, QStringLiteral("opciones"), CToolsOptions::kHelpContext);
    options.hide();

    SessionPropertiesType book;
    book.OperatorCompany = QStringLiteral("Laboratorio Eléctrico del Norte S.L.");
    book.OperatorName = QStringLiteral("María José Fernández");
    book.OperatorAddress1 = QStringLiteral("Calle de la Industria, 14");
    book.OperatorCity = QStringLiteral("Valladolid");
    book.OperatorEmail = QStringLiteral("mj.fernandez@laboratorio-norte.es");
    book.OperatorPhone = QStringLiteral("+34 983 000 000");
    CSessionPropertiesDlg addressBook(book, false);
    shooter.Shoot(&addressBook, QStringLiteral("libreta-direcciones"));
    addressBook.hide();

    CAboutDlg about(1);
    shooter.Shoot(&about, QStringLiteral("acerca-de"), CAboutDlg::kHelpContext);
    about.hide();
}

// A power logger's session with three waveform captures: a phase current with its odd
// harmonics and the phase voltage, shown as harmonic bars with the mouse on one of them, and
// the same session in the harmonics view.
void ShootWaveformViews(CShooter &shooter)
{
    // The document is declared before both views and so is destroyed after them; the two views
    // show the same session, one as a waveform picture and one as harmonics.
    CTsxDoc doc;
    CRecSession *session = doc.CreateSession();
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < 3; ++i) {
        fixture::WaveformBlock block;
        // Day 24 x 365 + 70 = 8830 after the start of 2000 is 5 March 2024, since six leap days
        // fall before that year. The captures are at 09:00:00, 09:00:20 and 09:00:40.
        block.seconds = 24 * 3600 * (365 * 24 + 70) + 9 * 3600 + 20 * i;
        block.fraction = 16384;
        fixture::WaveChannel amps;
        amps.decimalExponent = 3;
        fixture::WaveChannel volts;
        volts.decimalExponent = 2;
        for (int k = 0; k < 128; ++k) {
            const double x = 2 * pi * k / 128;
            // The third harmonic falls from 900 to 800 to 700 counts over the captures, so they
            // differ from one another, while the fundamental stays at 3500.
            amps.samples.push_back(int(std::lround(3500 * std::sin(x) + (900 - 100 * i) * std::sin(3 * x) +
                                                   420 * std::sin(5 * x) + 160 * std::sin(7 * x))));
            volts.samples.push_back(int(std::lround(8100 * std::sin(x - 0.3) + 160 * std::sin(5 * x))));
        }
        block.channels = {amps, volts};
        const std::vector<std::uint8_t> bytes = block.Build();
        CWaveformData capture;
        // A block that does not decode is left out of the session instead of being added half
        // filled.
        if (capture.Decode(bytes.data(), int(bytes.size()), 5450) == 1)
            session->AddWaveform(capture);
    }
    CTsxWaveformView view;
    // The document comes first, then the size, the initial update and the session; the display
    // mode is set on a view that already has something to show.
    view.SetViewDocument(&doc);
    view.resize(980, 640);
    view.OnInitialUpdate();
    view.SelectSession(session->GetSessionId(), int(ViewHint::ShowSession));
    view.SetMode(eWaveformViewBars);
    view.SetValueMode(0);
    // Rendered before the plot rectangle is read, because the mouse position below is worked out
    // from that rectangle.
    view.RenderClient();
    const GraphRect plot = view.PlotArea();
    // Two 31sts of the plot's width and 6 px to the right, 20 px above the lower edge. On a plot
    // 930 px wide that is 60 + 6 = 66 px from its left side.
    view.SetMousePosition(QPoint(plot.left + plot.Width() * 2 / 31 + 6, plot.bottom - 20));
    shooter.Shoot(&view, QStringLiteral("forma-de-onda"), CMainFrame::SlotHelpContext(ViewSlot::Waveform));
    // Narrowed by the splitter: the caption still tells its whole text.
    view.resize(150, 640);
    shooter.Shoot(&view, QStringLiteral("forma-de-onda-estrecha"), CMainFrame::SlotHelpContext(ViewSlot::Waveform));
    view.hide();

    CTsxHarmonicsView harmonics;
    harmonics.SetViewDocument(&doc);
    harmonics.resize(980, 640);
    harmonics.OnInitialUpdate();
    harmonics.SelectSession(session->GetSessionId(), int(ViewHint::ShowSession));
    shooter.Shoot(&harmonics, QStringLiteral("armonicos"), CMainFrame::SlotHelpContext(ViewSlot::Waveform));
    harmonics.hide();
}

// A trend view of the program's size showing the session, drawn once.
void ShowSessionInTrend(CTsxTrendView &view, CTsxDoc &doc, CRecSession &session)
{
    // Shoot draws this title in the bar above the picture and checks that it fits.
    view.setWindowTitle(LoadResString(Str::k626_Tendencia));
    view.SetViewDocument(&doc);
    view.resize(1100, 640);
    view.OnInitialUpdate();
    view.SelectSession(0, session.GetSessionId(), nullptr);
    // Callers read and change the chart right after this, so it is rendered once here with the
    // session in it.
    view.RenderClient();
}

// A downloaded session of the test builders in the trend view, zoomed in, and the zoom-to
// dialog over its displayed window.
void ShootTrendView(CShooter &shooter, QStringList &faults)
{
    // One view serves all the pictures, so their order matters: the zoom, the cursor and the
    // displayed window carry over from one step to the next, and the zoom dialog at the end starts
    // from what they left.
    CTsxDoc doc;
    CRecSession *session = doc.CreateSession();
    std::vector<unsigned char> image;
    for (std::uint8_t b : fixture::LargeMemoryImage(60 * 256, 256, kModel, 2))
        image.push_back(b);
    // The image is 60 pages of 256 bytes, and the last argument gives that same page size. A
    // result other than 1 ends the function, as there would be nothing to draw.
    if (session->LoadSessionData(image, {}, 256) != 1) {
        faults << QStringLiteral("trend: the builder's session did not decode");
        return;
    }
    CTsxTrendView view;
    ShowSessionInTrend(view, doc, *session);
    view.Zoom(CTsxTrendView::kZoomIn);
    view.RenderClient();
    shooter.Shoot(&view, QStringLiteral("tendencia"), CMainFrame::SlotHelpContext(ViewSlot::Trend));
    // The cursor moved by the keys, five points at a time, once the chart has the focus.
    for (int i = 0; i < 3; ++i) {
        QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::ShiftModifier);
        // Sent straight to the widget that handles the keys, so it works whether or not the window
        // is active at this moment.
        QCoreApplication::sendEvent(view.Form(), &right);
    }
    // Three presses of five points from point 0 must end on 15. Another value means the keys were
    // not taken or moved by a different step.
    if (view.Chart()->m_nCursor != 15)
        faults << QStringLiteral("trend: the keys left the cursor on %1").arg(view.Chart()->m_nCursor);
    view.RenderClient();
    shooter.Shoot(&view, QStringLiteral("tendencia-teclado"), CMainFrame::SlotHelpContext(ViewSlot::Trend));
    // Its print preview, and one with nothing to print.
    {
        QPrinter printer(QPrinter::HighResolution);
        // The preview calls this function whenever it needs the pages, so the view it refers to
        // must live as long as the preview does.
        auto preview = MakePrintPreview(printer, &view, [&view](QPrinter *p) { view.PrintTo(*p); });
        shooter.Shoot(preview.get(), QStringLiteral("vista-previa"));
        preview->hide();
        QPrinter blank(QPrinter::HighResolution);
        // Beginning and at once ending a painter on the printer gives a print job with nothing
        // drawn in it, which is the case the preview has to cope with.
        auto empty = MakePrintPreview(blank, &view, [](QPrinter *p) { QPainter(p).end(); });
        shooter.Shoot(empty.get(), QStringLiteral("vista-previa-vacia"));
        empty->hide();
    }

    CZoomTo zoom(&view);
    CTime first;
    CTime last;
    int ok = 0;
    view.GetSessionTimeRange(first, last, ok);
    // The outer limits are those of the whole session, while start and end come from the first and
    // last points the zoomed chart displays, so the dialog shows a part within a whole.
    zoom.m_tFirst = first;
    zoom.m_tLast = last;
    zoom.m_tStart = view.GetPointTime(view.Chart()->m_nFirstPoint);
    zoom.m_tEnd = view.GetPointTime(view.Chart()->m_nEndPoint);
    shooter.Shoot(&zoom, QStringLiteral("zoom-fechas"));
    zoom.hide();
    view.hide();
}

// A session with gaps of 80 and 30 minutes in the trend view: a current down to -537.5 A beside
// one up to 44.57 A with its alarm at 10.5 A on the same axis, every point 0.9527 s past its
// second, the cursor on a point; and the zoom-to dialog over the whole session.
void ShootGappedTrendView(CShooter &shooter)
{
    // Assembles the session by hand instead of decoding an image, because the gaps, the shared
    // axis and the fraction of a second have to be exact.
    CTsxDoc doc;
    auto stat = std::make_unique<ConfigStat>();
    stat->Config = std::make_unique<CInstConfig>();
    stat->Config->InstrumentModel = std::uint16_t(kModel);
    const CTime start(2024, 3, 12, 3, 0, 0);
    // With a point every 15 s, 166 points span 165 x 15 = 2475 s; 4800 s more is the 80-minute
    // gap, so the second record starts at 7275 s. Its 41 points span 600 s, and 1800 s later, at
    // 9675 s, the third begins. Changing a count below means changing these sums.
    const int offsets[] = {0, 2475 + 4800, 2475 + 4800 + 600 + 1800};
    const int counts[] = {166, 41, 81};
    for (int c = 0; c < 2; ++c) {
        stat->Config->FunctionTable.AddFunction(1, c, 0, 0, 0, 0, 1000, -1000, 1, 0, 0.0, 0.0);
        ChannelDataType ch;
        ch.Series = CChannelInfo(c, c == 0 ? MakeColorRef(200, 0, 0) : MakeColorRef(0, 0, 160), 15.0, 0.01,
                                 QStringLiteral("Arms"), 100000, -100000);
        ch.Series.SetPrecisionExp(2);
        // Only the second channel has a limit, 10.5 A, which lies below its whole curve.
        if (c == 1)
            ch.Series.SetAlarmValues(eAlarmUpper, 0.0, 10.5);
        // Counts on through the three records, so the curve continues after a gap where it stopped
        // instead of starting again.
        int k = 0;
        for (int r = 0; r < 3; ++r) {
            ch.Series.AddNewRecord(start + offsets[r], 0.9527);
            for (int i = 0; i < counts[r]; ++i, ++k) {
                const double wave = std::sin(k / 17.0);
                // In hundredths of an ampere: the first channel runs between -53750 and -6250,
                // that is -537.50 to -62.50 A, and the second between 1500 and 4457, 15.00 to
                // 44.57 A.
                ch.Series.AddValue(c == 0 ? int(-30000 + 23750 * wave) : int(1500 + 2957 * wave * wave));
            }
        }
        ch.Name = QStringLiteral("I%1").arg(c + 1);
        stat->Channels.push_back(std::move(ch));
    }
    CRecSession *session = doc.CreateSession();
    // The session takes over the data; stat is empty from here on.
    session->TakeSessionData(std::move(stat));
    CTsxTrendView view;
    ShowSessionInTrend(view, doc, *session);
    // A fifth of the way along what is shown: with all 288 points displayed that is point 57,
    // inside the first record. The render that follows draws the cursor there.
    view.Chart()->m_nCursor = view.Chart()->DisplayedPointCount() / 5;
    view.RenderClient();
    shooter.Shoot(&view, QStringLiteral("tendencia-huecos"), CMainFrame::SlotHelpContext(ViewSlot::Trend));

    CZoomTo zoom(&view);
    CTime first;
    CTime last;
    int ok = 0;
    view.GetSessionTimeRange(first, last, ok);
    // Start and end equal the outer limits here, unlike the zoomed case in ShootTrendView.
    zoom.m_tFirst = zoom.m_tStart = first;
    zoom.m_tLast = zoom.m_tEnd = last;
    shooter.Shoot(&zoom, QStringLiteral("zoom-fechas-huecos"));
    zoom.hide();
    view.hide();
}

// The chart of a short recording: a voltage with its envelopes and alarm limits on the left,
// a temperature on the right, one sample a minute over a day.
void ShootChart(CShooter &shooter)
{
    // The two series are handed to the chart by address. They are declared before the panel and
    // are therefore destroyed after it.
    CChannelInfo volts(1, MakeColorRef(200, 0, 0), 60.0, 0.01, QStringLiteral("V"), 100000, -100000);
    CChannelInfo degrees(2, MakeColorRef(0, 0, 160), 60.0, 0.1, QStringLiteral("°C"), 10000, -2000);
    volts.SetPrecisionExp(2);
    degrees.SetPrecisionExp(1);
    degrees.SetSide(1);
    volts.SetAlarmValues(eAlarmUpperLower, 218.0, 242.0);
    const CTime start(2024, 3, 12, 8, 0, 0);
    volts.AddNewRecord(start, 0.0);
    degrees.AddNewRecord(start, 0.0);
    for (int i = 0; i < 1440; ++i) {
        const double hour = i / 60.0;
        // In hundredths of a volt, 230 V with swings of 7 and 1.5 V: 221.5 to 238.5 V. The
        // envelopes add at most 1.8 V below and 1.68 V above, so the curve stays between the alarm
        // limits of 218 and 242 V.
        const int v = int(23000 + 700 * std::sin(hour / 3.8) + 150 * std::sin(i * 0.7));
        volts.AddValue(v, v - 120 - (i % 7) * 10, v + 120 + (i % 5) * 12);
        // In tenths of a degree: 18 °C with a swing of 6, so 12 to 24 °C, with the peak at hour 12
        // of the recording.
        degrees.AddValue(int(180 + 60 * std::sin((hour - 6) / 24.0 * 6.283)));
    }
    CChartPanel panel;
    panel.resize(960, 440);
    CChart &chart = panel.Chart();
    chart.m_bShowMinMax = true;
    chart.m_strCountWord = LoadResString(Str::k426_PuntoSDatos);
    chart.AddChannel(&volts);
    chart.AddChannel(&degrees);
    // Point 400 at one sample a minute is 6 h 40 min after the start at 08:00, so the cursor reads
    // 14:40.
    chart.m_nCursor = 400;
    shooter.Shoot(&panel, QStringLiteral("grafico"), CMainFrame::SlotHelpContext(ViewSlot::Trend));
    panel.hide();
}

// The open-sessions and session views over two downloaded sessions, one marked for the reports.
void ShootSessionViews(CShooter &shooter)
{
    // Both views read the same document, and it is filled completely before either of them is
    // created.
    CTsxDoc doc;
    const struct { const char *instrument; const char *name; int hour; bool checked; } made[] = {
        {"Q208 Registrador", "Subestación norte", 8, true},
        {"Q208 Almacén", "Cámara fría", 14, false},
    };
    for (const auto &m : made) {
        CRecSession *session = doc.CreateSession();
        auto data = std::make_unique<ConfigStat>();
        data->Config = std::make_unique<CInstConfig>(BuilderConfig(kModel, 2));
        data->Config->InstrumentName = QString::fromUtf8(m.instrument);
        data->Config->SessionName = QString::fromUtf8(m.name);
        for (int c = 0; c < 2; ++c) {
            ChannelDataType channel;
            channel.Series = CChannelInfo(c + 1, MakeColorRef(200, 0, 0), 60.0, 0.01, QStringLiteral("V"), 100000, -100000);
            channel.Series.AddNewRecord(CTime(2026, 12, 18, m.hour, 0, 0), 0.0);
            // 240 values from 23000 to 23239 are a slow rise from 230.00 to 232.39 V over four
            // hours at one a minute.
            for (int i = 0; i < 240; ++i)
                channel.Series.AddValue(23000 + i);
            data->Channels.push_back(std::move(channel));
        }
        session->TakeSessionData(std::move(data));
        session->SetFileVersion(QStringLiteral("1.05.0009"));
        // The list shows one ticked and one unticked session, the two states a row can have.
        session->m_checked = m.checked;
    }
    CTsxOpenSessionsView open;
    open.resize(960, 360);
    open.SetViewDocument(&doc);
    open.OnInitialUpdate();
    open.Refresh(0);
    shooter.Shoot(&open, QStringLiteral("sesiones-abiertas"), CMainFrame::SlotHelpContext(ViewSlot::OpenSessions));
    open.hide();

    CTsxSessionView shown;
    shown.resize(760, 600);
    shown.SetViewDocument(&doc);
    shown.OnInitialUpdate();
    // The key of the document's first session is its id, so the view shows whichever session the
    // container puts first.
    shown.SelectSession(doc.Sessions().begin()->first, 0);
    shooter.Shoot(&shown, QStringLiteral("sesion"), CMainFrame::SlotHelpContext(ViewSlot::Session));
    shown.hide();
}

// The sessions stored in a logger, as listed after its memory was read: one still recording.
void ShootRecordedSessions(CShooter &shooter)
{
    // No port is opened: the connection object exists just to hold the summaries that a read of
    // the logger's memory would have left in it.
    CTsxDoc doc;
    CInstConnected *entry = doc.InsertInstrument(doc.NewInstrumentEntry());
    entry->SetInstComm(std::make_unique<CInstCommTsr>(doc.Services()));
    // The entry owns the connection now; this pointer is borrowed and valid while the entry keeps
    // it.
    CInstCommTsr *comm = entry->GetInstComm();
    // A long session, one of zero size, a large one, and one still in progress. The end gets 30
    // min 15 s added to its hour below, so the second row runs from 9:00:00 to 9:30:15 on the same
    // day.
    const struct { int day, hour, lastDay, lastHour, size, inProgress; } rows[] = {
        {2, 8, 9, 17, 181248, 0}, {10, 9, 10, 9, 0, 0}, {11, 7, 14, 12, 1536000, 0}, {15, 6, 15, 6, 4096, 1},
    };
    int n = 0;
    for (const auto &r : rows) {
        SessionSummaryType summary;
        // Numbered from 0000 to 0003 in the order of the table.
        summary.Number = QString::asprintf("%04d", n++);
        summary.Start = CTime(2026, 12, r.day, r.hour, 0, 0);
        summary.End = CTime(2026, 12, r.lastDay, r.lastHour, 30, 15);
        summary.Size = r.size;
        summary.InProgress = r.inProgress;
        comm->m_SessionSummaries.push_back(summary);
    }
    CTsxRecDataView view;
    view.resize(760, 500);
    view.SetViewDocument(&doc);
    view.OnInitialUpdate();
    // The instrument has to be set before the list is filled, since the rows come from that
    // instrument's summaries.
    view.SetInstrument(entry);
    view.FillSessionList();
    view.List()->setCurrentItem(view.List()->topLevelItem(0));
    shooter.Shoot(&view, QStringLiteral("sesiones-guardadas"), CMainFrame::SlotHelpContext(ViewSlot::RecordedSessions));
    view.hide();
}

// The session parameters sheet of a downloaded session, one PNG per page.
void ShootSessionSheet(CShooter &shooter)
{
    // The session is completed before the sheet is built, because the report page loads its
    // choices from it.
    CTsxDoc doc;
    CRecSession *session = doc.CreateSession();
    auto data = std::make_unique<ConfigStat>();
    data->Config = std::make_unique<CInstConfig>(BuilderConfig(kModel, 2));
    data->Config->InstrumentName = QStringLiteral("Q208 Registrador");
    data->Config->InstrumentLocation = QStringLiteral("Sala de calderas");
    data->Config->SessionName = QStringLiteral("Subestación norte");
    for (int c = 0; c < 2; ++c) {
        ChannelDataType channel;
        channel.Series = CChannelInfo(c, MakeColorRef(200, 0, 0), 60.0, 0.01, QStringLiteral("V"), 100000, -100000);
        channel.Series.AddNewRecord(CTime(2026, 12, 18, 8, 0, 0), 0.0);
        for (int i = 0; i < 240; ++i)
            channel.Series.AddValue(23000 + i);
        data->Channels.push_back(std::move(channel));
    }
    session->TakeSessionData(std::move(data));
    session->m_checked = true;
    // Both marks must be set before LoadFromSession below, or the report page would not show them.
    session->m_includeMeasurementTable = true;

    COptionsAndParamsPropSheet sheet;
    sheet.AddSessionPage();
    sheet.m_sessionPage.m_strInstrumentName = QStringLiteral("Q208 Registrador");
    sheet.m_sessionPage.m_strLocation = QStringLiteral("Sala de calderas");
    sheet.m_sessionPage.m_strSessionName = QStringLiteral("Subestación norte");
    sheet.AddExceptionLevelsPage({QStringLiteral("V"), QStringLiteral("V")});
    // One limit is filled in full and the second is a copy with another label, type and the
    // inclusive mark, so both share the levels 240.5 and 210.0.
    ExceptionLimitType above;
    above.Label = QStringLiteral("V1");
    above.ExceptionType = 0;
    above.UpperLimit = 240.5;
    above.LowerLimit = 210.0;
    above.Enabled = 1;
    ExceptionLimitType outside = above;
    outside.Label = QStringLiteral("V2");
    outside.ExceptionType = 3;
    outside.Inclusive = 1;
    sheet.m_exceptionPage.m_limits = {above, outside};
    sheet.AddAddressAndReportPages(&doc);
    sheet.m_reportPage.LoadFromSession(session);
    sheet.m_header.CompanyName = QStringLiteral("Servicios Eléctricos del Norte");
    sheet.m_header.OperatorName = QStringLiteral("Ana Martínez");
    sheet.m_header.OperatorCity = QStringLiteral("Bilbao");
    sheet.m_header.SiteName = QStringLiteral("Subestación norte");
    sheet.m_header.ContactName = QStringLiteral("Luis García");
    sheet.m_header.Comments = QStringLiteral("Registro de tensión tras el cambio de transformador.");
    sheet.show();
    // The names follow the order in which the pages were added above; adding a page in between
    // would shift every picture after it to the wrong name.
    const char *const names[] = {"propiedades-sesion", "propiedades-excepcion", "propiedades-operador",
                                 "propiedades-sitio", "propiedades-informe"};
    // Bounded by the tabs there are and by the five names, whichever is less.
    for (int i = 0; i < sheet.Tabs()->count() && i < 5; ++i) {
        sheet.Tabs()->setCurrentIndex(i);
        // On the exception page the second row is clicked, so the picture shows the page with a
        // row chosen by the user.
        if (i == 1)
            sheet.m_exceptionPage.OnRowClicked(1, false);
        shooter.Shoot(&sheet, QString::fromLatin1(names[i]));
    }
    sheet.reject();
}

// The real-time view of the simulator's logger in each display mode, its status instance and
// the instrument panel, after a few seconds of live values and one waveform capture.
void ShootRealtimeViews(CShooter &shooter, LoggerSim::CLoggerSim &sim, QStringList &faults)
{
    // Needs the simulator's server running. The connection is opened at the start, shared by the
    // live view, the status view and the panel, and closed at the end so that the port is free
    // again.
    fixture::WaveformBlock block;
    for (int c = 0; c < 2; ++c) {
        fixture::WaveChannel ch;
        for (int s = 0; s < 64; ++s) {
            const double x = 6.283185307179586 * s / 64;
            // The first channel has a fundamental of 14000 counts, the second one of 9000 shifted
            // by one radian, so the two curves can be told apart.
            ch.samples.push_back(int(std::lround((c ? 9000 : 14000) * std::sin(x + c) + 900 * std::sin(3 * x) +
                                                 400 * std::sin(5 * x))));
        }
        block.channels.push_back(ch);
    }
    // Given to the simulator before the connection is made, so that a capture is ready when the
    // view first asks for one.
    sim.SetWaveform(Words(block.Build()));
    CTsxDoc doc;
    CInstConnected *entry = doc.InsertInstrument(doc.NewInstrumentEntry());
    auto comm = std::make_unique<CInstCommTsr>(doc.Services());
    comm->m_Connection.Type = 1;
    comm->m_Connection.PortNum = kCom - 1;
    comm->m_Connection.DevName = QStringLiteral("Q208 Registrador");
    // The entry owns the connection from here on and the local pointer is empty; later lines reach
    // it through GetInstComm().
    entry->SetInstComm(std::move(comm));
    if (!entry->ConnectInstrument()) {
        faults << QStringLiteral("real-time view: the simulator's logger did not connect");
        return;
    }
    // Connecting proceeds on the event loop. 500 rounds of at least 10 ms give it five seconds or
    // more, and the loop ends early once the entry has finished.
    for (int i = 0; i < 500 && entry->IsConnecting(); ++i)
        Settle(10);
    // 1366 - 260 by 690 - 80 gives 1106x610, roughly the share of the main window a view gets
    // beside the tree and below the bars.
    const QSize size(CShooter::kScreenWidth - 260, CShooter::kScreenHeight - 80);
    CTsxRealtimeView live;
    live.SetViewDocument(&doc);
    live.OnInitialUpdate();
    live.resize(size);
    live.AttachInstrument(entry->m_nInstrumentId);
    QElapsedTimer waited;
    waited.start();
    // Waits for both kinds of data, a capture with a stamp and four points in the first channel,
    // for at most 15 seconds. The channel list is tested for being empty before its first element
    // is read.
    while (waited.elapsed() < 15000 &&
           (live.Capture().GetStamp() == 0 || entry->GetInstComm()->m_Channels.empty() ||
            entry->GetInstComm()->m_Channels.front().GetNumDatapoints() < 4)) {
        // The poll is driven by hand and Settle then lets the answers come in; without the events
        // in between no value would arrive.
        live.OnPollTimer();
        Settle(10);
    }
    if (live.Capture().GetStamp() == 0)
        faults << QStringLiteral("real-time view: no waveform capture came");
    struct Mode { int button; const char *name; } modes[] = {
        {CTsxRealtimeView::IDC_TREND, "tiempo-real-tendencia"},
        {CTsxRealtimeView::IDC_WAVEFORM, "tiempo-real-forma-de-onda"},
        {CTsxRealtimeView::IDC_HARMONICS, "tiempo-real-armonicos"},
        {CTsxRealtimeView::IDC_HARMONICS_TABLE, "tiempo-real-tabla-armonicos"},
    };
    for (const Mode &m : modes) {
        live.Button(m.button)->click();
        // The window statistics come from the chart's last paint.
        live.show();
        // The grab is made for its side effect, the paint; RefreshDisplay then has fresh
        // statistics to put in the texts, and Shoot takes the real picture.
        live.grab();
        live.RefreshDisplay();
        shooter.Shoot(&live, QString::fromLatin1(m.name), CMainFrame::SlotHelpContext(ViewSlot::RealtimeLive));
    }
    // The View menu's zoom: the trend zoomed in with the zoom tool on, the bars zoomed twice.
    live.Button(CTsxRealtimeView::IDC_TREND)->click();
    live.grab();
    live.OnZoomCommand(2);
    live.OnZoomCommand(0);
    // After zooming, the trend must have left live mode and the zoom tool must be on; a chart that
    // is absent counts as the same fault.
    if (!live.Chart() || live.Chart()->m_bLive || !live.IsZoomToolOn())
        faults << QStringLiteral("real-time view: the trend did not zoom");
    live.grab();
    live.RefreshDisplay();
    shooter.Shoot(&live, QStringLiteral("tiempo-real-tendencia-zoom"), CMainFrame::SlotHelpContext(ViewSlot::RealtimeLive));
    live.OnZoomCommand(4);
    live.Button(CTsxRealtimeView::IDC_HARMONICS)->click();
    live.OnZoomCommand(2);
    live.OnZoomCommand(2);
    // Each of the two zoom commands doubles the scale, 1 to 2 to 4. These are exact in binary, so
    // comparing doubles with != is sound here.
    if (live.Graph().m_dScale != 4.0)
        faults << QStringLiteral("real-time view: the harmonic bars did not zoom");
    shooter.Shoot(&live, QStringLiteral("tiempo-real-armonicos-zoom"), CMainFrame::SlotHelpContext(ViewSlot::RealtimeLive));
    live.OnZoomCommand(4);
    live.hide();

    CTsxRealtimeView status;
    // Set before the document and the initial update, so that the view builds itself as the status
    // kind from the start.
    status.SetStatusInstance(true);
    status.SetViewDocument(&doc);
    status.OnInitialUpdate();
    status.resize(size);
    status.AttachInstrument(entry->m_nInstrumentId);
    waited.start();
    // Up to five seconds for the status list to reach 20 rows; a shorter list is not a fault of
    // its own here.
    while (waited.elapsed() < 5000 && status.StatusList()->GetItemCount() < 20) {
        status.OnPollTimer();
        Settle(10);
    }
    status.OnPollTimer();
    // Both channels with alarms outside a band: the longest alarm rows there are.
    for (FunctionType &row : entry->GetInstComm()->m_Config.FunctionTable.Channels) {
        // The rows are changed in the PC's copy of the configuration and nothing is sent to the
        // logger. The long limits, such as -1234.567, are there to make the texts as wide as they
        // get.
        row.AlarmType = 4;
        row.AlarmInclusive = 1;
        row.LowLimit = -1234.567;
        row.HighLimit = 12345.678;
    }
    status.RefreshDisplay();
    // Guards the picture's purpose: with fewer than 40 characters in all, the long rows were not
    // made and a fitting layout would prove nothing.
    if (status.AlarmTexts().join(QString()).size() < 40)
        faults << QStringLiteral("real-time status: the alarm rows were not made");
    shooter.Shoot(&status, QStringLiteral("tiempo-real-estado"), CMainFrame::SlotHelpContext(ViewSlot::RealtimeStatus));
    // Beside a wide tree: the alarm rows scroll in their list rather than being cut.
    status.resize(620, size.height());
    status.RefreshDisplay();
    shooter.Shoot(&status, QStringLiteral("tiempo-real-estado-estrecha"), CMainFrame::SlotHelpContext(ViewSlot::RealtimeStatus));
    status.hide();

    CTsxNetworkView panel;
    panel.SetViewDocument(&doc);
    panel.OnInitialUpdate();
    panel.resize(size);
    panel.ShowInstrumentList();
    // A fixed number of rounds, at least 200 ms in all, lets the panel collect live values before
    // its texts are refreshed.
    for (int i = 0; i < 20; ++i) {
        panel.OnPollTimer();
        Settle(10);
    }
    panel.RefreshInstrumentTexts();
    shooter.Shoot(&panel, QStringLiteral("panel-instrumentos"), CMainFrame::SlotHelpContext(ViewSlot::InstrumentPanel));
    panel.hide();
    entry->CloseInstrument();
}

// The main window as the program opens it: the simulator's logger under the instruments and a
// downloaded session under the open sessions.
void ShootMainFrame(CShooter &shooter, QStringList &faults)
{
    // Combines a live logger, a session and a capture in one document and then lets the frame show
    // them. A failed connection is noted but does not stop the pictures, because the rest of the
    // window can still be checked.
    CTsxDoc doc;
    CMainFrame frame(doc);
    frame.resize(CShooter::kScreenWidth, CShooter::kScreenHeight);
    CInstConnected *entry = doc.InsertInstrument(doc.NewInstrumentEntry());
    auto comm = std::make_unique<CInstCommTsr>(doc.Services());
    comm->m_Connection.Type = 1;
    comm->m_Connection.PortNum = kCom - 1;
    comm->m_Connection.DevName = QStringLiteral("Q208 Registrador");
    entry->SetInstComm(std::move(comm));
    if (!entry->ConnectInstrument())
        faults << QStringLiteral("main window: the simulator's logger did not connect");
    // The logger is identified on the event loop's own events.
    for (int i = 0; i < 500 && entry->IsConnecting(); ++i)
        Settle(10);
    CRecSession *session = doc.CreateSession();
    auto data = std::make_unique<ConfigStat>();
    data->Config = std::make_unique<CInstConfig>(BuilderConfig(kModel, 2));
    data->Config->SessionName = QStringLiteral("Subestación norte");
    session->TakeSessionData(std::move(data));
    // A capture gives the session its waveform item, the deepest and longest text of the tree.
    {
        fixture::WaveformBlock block;
        fixture::WaveChannel ch;
        // One cycle of a plain sine with a peak of 3000 counts; the tree needs a capture to list,
        // not a particular shape.
        for (int k = 0; k < 64; ++k)
            ch.samples.push_back(int(std::lround(3000 * std::sin(6.283185307179586 * k / 64))));
        block.channels = {ch};
        const std::vector<std::uint8_t> bytes = block.Build();
        CWaveformData capture;
        if (capture.Decode(bytes.data(), int(bytes.size()), 5450) == 1)
            session->AddWaveform(capture);
        else
            faults << QStringLiteral("main window: the waveform capture did not decode");
    }
    // The instrument and the session were put into the document directly, so the views are told of
    // both lists before anything is selected in the tree.
    doc.NotifyViews(nullptr, ViewHint::InstrumentsChanged, {});
    doc.NotifyViews(nullptr, ViewHint::SessionListChanged, {});
    frame.TreeView()->SelectInstrument(entry->m_nInstrumentId);
    // Context 0 switches off the help page checks for the frame; the negative default would ask
    // the window instead.
    shooter.Shoot(&frame, QStringLiteral("ventana-principal"), 0);
    // The session chosen in the tree names its file in the caption.
    session->SetSessionName(QStringLiteral("/home/usuario/Sesiones/Subestación norte.snx"));
    frame.TreeView()->setCurrentItem(frame.TreeView()->FindSessionItem(session->GetSessionId()));
    // Lets the selection travel through the event loop to the caption, which is compared on the
    // next line.
    Settle();
    if (!frame.windowTitle().startsWith(QStringLiteral("Subestación norte.snx")))
        faults << QStringLiteral("main window: the caption \"%1\" does not name the session").arg(frame.windowTitle());
    // The frame's F1 opens the shown view's page, which that view's own picture checks.
    shooter.Shoot(&frame, QStringLiteral("ventana-principal-sesion"), 0);
    frame.OnToolbarCustomize();
    // The pointer is null when no customising dialog is open, and then that picture is left out.
    if (CToolbarCustomizeDlg *customize = frame.CustomizeDialog()) {
        shooter.Shoot(customize, QStringLiteral("barra-herramientas"));
        customize->close();
    }
    frame.hide();
    // Frees the port for ShootRealtimeViews, which main() runs next on the same COM17.
    entry->CloseInstrument();
}

// The program's file dialogs, each shot as the program sets it up in place of being run (and
// then cancelled), in a folder a user would have.
class CFileDialogShots
{
public:
    // While this object lives, file dialogs opened by the program go to the runner set here, which
    // takes the picture and returns false, so the caller sees a cancelled dialog and no file is
    // read or written.
    CFileDialogShots(CShooter &shooter, QStringList &faults) : m_shooter(shooter), m_faults(faults)
    {
        SetFileDialogRunner([this](QFileDialog &dialog) {
            ++m_shown;
            m_shooter.Shoot(&dialog, m_name);
            dialog.hide();
            return false;
        });
    }
    // The runner holds a pointer to this object and must be gone before it is. Copying is
    // forbidden for the same reason: a copy's end would remove the runner of the other.
    ~CFileDialogShots() { SetFileDialogRunner({}); }
    CFileDialogShots(const CFileDialogShots &) = delete;
    CFileDialogShots &operator=(const CFileDialogShots &) = delete;

    void Shoot(const QString &name, const std::function<void()> &open)
    {
        // The name is set before open() runs, since the runner reads it from inside that call.
        // Afterwards the count tells whether a dialog came at all: an unchanged count means open()
        // returned without one.
        m_name = name;
        const int before = m_shown;
        open();
        if (m_shown == before)
            m_faults << QStringLiteral("%1: no file dialog came").arg(name);
    }

private:
    CShooter &m_shooter;
    QStringList &m_faults;
    QString m_name;
    int m_shown = 0;
};

// Archivo > Abrir and Guardar como over a sessions folder with a few files, the Word report's
// file, and a logger configuration's file.
void ShootFileDialogs(CShooter &shooter, QStringList &faults)
{
    // The temporary folder is removed when this object goes, so it is declared first and outlives
    // the dialogs that list it.
    QTemporaryDir database;
    const QString sessions = database.path() + QStringLiteral("/Tessaro II");
    QDir().mkpath(sessions);
    // Empty files are enough, as the dialogs show their names and are cancelled before one is
    // opened.
    for (const char *name : {"Subestación norte.snx", "Cámara fría.snx", "Arranque motor.snx"}) {
        QFile f(sessions + u'/' + QString::fromUtf8(name));
        f.open(QIODevice::WriteOnly);
    }
    // The folder belongs to the shared settings, so the profile is switched over for the write and
    // switched back at once; otherwise later reads and writes would go to the shared part.
    TsrProfile().UseShared();
    TsrProfile().WriteProfileString(QStringLiteral("Settings"), QStringLiteral("DatabaseDirectory"), database.path());
    TsrProfile().UseOwn();

    CTsxDoc doc;
    CRecSession *session = doc.CreateSession();
    auto data = std::make_unique<ConfigStat>();
    data->Config = std::make_unique<CInstConfig>(BuilderConfig(kModel, 2));
    data->Config->InstrumentName = QStringLiteral("Q208 Registrador");
    session->TakeSessionData(std::move(data));
    // The name is there before the save dialog opens, so that the dialog can propose a file for
    // the session.
    session->SetSessionName(QStringLiteral("Ensayo de carga"));

    CFileDialogShots shots(shooter, faults);
    shots.Shoot(QStringLiteral("archivo-abrir"), [] {
        CTsxApp::RunOpenFileDialog(nullptr, CTsxApp::FileOpenFolder(),
                                   DialogNameFilters(LoadResString(Str::k621_ArchivosQuadrelSnx)));
    });
    shots.Shoot(QStringLiteral("archivo-guardar-como"), [&] {
        QString path;
        // The path is an output that nobody reads, because the runner cancels the dialog.
        doc.PromptSessionFileName(path, session);
    });
    shots.Shoot(QStringLiteral("archivo-informe"), [&] { CSessionReportCommands().PromptDocxFileName(doc, session); });
    shots.Shoot(QStringLiteral("archivo-configuracion"), [] {
        QString path;
        BrowseConfigFile(path, false);
    });
}

} // namespace

// The suite report's dialogs: the period and template choice (suite and Word), the progress
// dialog half way, and both template pages with a comment, over a template folder a user
// would have.
void ShootSuiteReport(CShooter &shooter, QStringList &faults)
{
    // Prepares the templates and settings first, then the session, then shows the dialogs. Both
    // temporary folders have to last until the final picture, as the dialogs read from them.
    QTemporaryDir templates;
    const QString folder = templates.path() + QStringLiteral("/Tessaro II");
    QDir().mkpath(folder);
    for (const char *name : {"Informe de las tendencias.qdt", "Resumen mensual.qdt", "Informe de calidad de red.qdt",
                             "Report Template.docx", "Informe para el cliente.docx"}) {
        QFile f(folder + u'/' + QString::fromUtf8(name));
        f.open(QIODevice::WriteOnly);
    }
    {
        const QString comment = QStringLiteral("Tendencias de tensión y corriente,\r\ncon los valores mínimos y máximos.");
        // The comment file has the template's base name with another extension, which ties it to
        // that one template. It is written as bare UTF-16 units in the machine's byte order, two
        // bytes each, hence the size doubled.
        QFile f(folder + QStringLiteral("/Informe de las tendencias.qtc"));
        if (f.open(QIODevice::WriteOnly))
            f.write(reinterpret_cast<const char *>(comment.utf16()), comment.size() * 2);
    }
    TsrProfile().UseShared();
    TsrProfile().WriteProfileString(QStringLiteral("Settings"), QStringLiteral("TemplateDirectory"), templates.path());
    TsrProfile().WriteProfileString(QStringLiteral("InstTsr"), QStringLiteral("DefaultTemplate"),
                                    QStringLiteral("Informe de las tendencias.qdt"));
    TsrProfile().WriteProfileString(QStringLiteral("InstTsr"), QStringLiteral("DefaultDocxTemplate"),
                                    QStringLiteral("Report Template.docx"));
    TsrProfile().UseOwn();
    // The report's picture among the user's pictures.
    QTemporaryDir pictures;
    for (const char *name : {"Subestación norte.png", "Cuadro general.jpg", "Transformador 2.png"}) {
        QFile f(pictures.path() + u'/' + QString::fromUtf8(name));
        f.open(QIODevice::WriteOnly);
    }

    CTsxDoc doc;
    CRecSession *session = doc.CreateSession();
    std::vector<unsigned char> image;
    for (std::uint8_t b : fixture::LargeMemoryImage(60 * 256, 256, kModel, 2))
        image.push_back(b);
    // Loading can succeed and still yield no data or no channel, so both are tested before front()
    // is used below.
    if (session->LoadSessionData(image, {}, 256) != 1 || !session->GetSessionData() ||
        session->GetSessionData()->Channels.empty()) {
        faults << QStringLiteral("suite report: the builder's session did not decode");
        return;
    }
    // A reference into the session's data, good as long as the session keeps that data.
    const CChannelInfo &series = session->GetSessionData()->Channels.front().Series;
    CTime first, last;
    double fraction = 0.0;
    series.GetDatapointTime(first, fraction, 0);
    // The index of the last point is the count less one, so the series needs at least one point.
    // The fraction is required by the call and not used afterwards.
    series.GetDatapointTime(last, fraction, series.GetNumDatapoints() - 1);
    for (int mode : {int(CSelectDataToSave::kModeSuite), int(CSelectDataToSave::kModeWord),
                     int(CSelectDataToSave::kModeSpreadsheet)}) {
        ExportJobType job;
        job.session = session;
        job.document = &doc;
        // High volume is asked for in the suite mode alone; Word and spreadsheet get 0.
        job.highVolume = mode == CSelectDataToSave::kModeSuite ? 1 : 0;
        job.InitFromSession();
        session->SetPicturePath(pictures.path() + QStringLiteral("/Subestación norte.png"));
        session->m_includeMeasurementTable = true;
        CSelectDataToSave select(mode, first, last, &job, nullptr, &doc);
        const QString name = mode == CSelectDataToSave::kModeSuite  ? QStringLiteral("exportar-seleccion-quadrel")
                             : mode == CSelectDataToSave::kModeWord ? QStringLiteral("exportar-seleccion-word")
                                                                    : QStringLiteral("exportar-seleccion-hoja");
        shooter.Shoot(&select, name, CSelectDataToSave::HelpContext(mode));
        // The picture dialog belongs to the Word choice. The inner block removes the file dialog
        // runner again before the next mode starts.
        if (mode == CSelectDataToSave::kModeWord) {
            CFileDialogShots shots(shooter, faults);
            shots.Shoot(QStringLiteral("archivo-imagen"), [&] { select.RunPictureDialog(LoadResString(Str::k378_ArchivosImagenPng)); });
        }
        select.hide();
    }

    ExportJobType job;
    job.session = session;
    job.total = 2000;
    CSaveQuadrel progress(&job, nullptr);
    progress.show();
    Settle();
    // Set once the dialog has been shown and has settled, so its own start-up does not overwrite
    // the value: 1240 of the job's 2000 is 62 %.
    progress.Progress()->setValue(1240);
    shooter.Shoot(&progress, QStringLiteral("exportar-progreso"));
    progress.hide();

    CReportPrefPropSheet sheet(nullptr, QStringLiteral("Informe de las tendencias.qdt"));
    // The Word page is added first and is tab 0, the page shown for the first picture; index 1
    // below is the suite page.
    sheet.AddPage(&sheet.WordPage());
    sheet.AddPage(&sheet.SuitePage());
    shooter.Shoot(&sheet, QStringLiteral("plantillas-word"));
    sheet.Tabs()->setCurrentIndex(1);
    shooter.Shoot(&sheet, QStringLiteral("plantillas-quadrel"));
    sheet.hide();
}

// Prepares the environment, then shoots in an order set by the simulator's port: the wizard and
// sheet, the main window and the real-time views use it in turn. Exits 0 without faults, 1 with at
// least one, and 2 when the simulator cannot start.
int main(int argc, char **argv)
{
    // The last argument 0 keeps a platform or time zone the caller has set; the settings folder
    // below uses 1 and always replaces it. They are set before QApplication, which picks its
    // platform as it is built.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("TZ", "Europe/Madrid", 0);
    // Nothing the tool does may reach the user's own settings.
    QTemporaryDir settings;
    setenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit().constData(), 1);
    QApplication app(argc, argv);
    // On Unix QApplication takes the C locale from the environment, so this has to come after it.
    // It keeps the decimal point in the C library's number functions while Qt shows Spanish
    // numbers.
    std::setlocale(LC_NUMERIC, "C");
    TsrProfile().SetRoot(settings.path());

    // A Spanish user: Qt's texts, numbers and dates in Spanish.
    const QLocale spanish(QLocale::Spanish, QLocale::Spain);
    QLocale::setDefault(spanish);
    NumberLocale::Set(spanish);
    QStringList faults;
    if (!InstallQtTranslation())
        faults << QStringLiteral("Qt's Spanish texts are missing from %1").arg(QtTranslationFolder());

    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                    : QCoreApplication::applicationDirPath() + QStringLiteral("/../../screenshots");
    CShooter shooter(folder);
    // F1 in the file dialogs, as the program has it.
    InstallStockDialogHelp();
    CAnsweringPresenter presenter;
    // The presenter is a local object registered by address, so it is taken out again before
    // main() ends.
    SetMessagePresenter(&presenter);

    LoggerSim::CLoggerSim sim;
    // The simulator is dressed before the server starts, so that its first answer already
    // describes the finished logger.
    DressSimulator(sim);
    LoggerSim::CLoggerSimServer server(sim);
    if (!server.StartPty()) {
        std::fprintf(stderr, "screenshots: cannot start the logger simulator\n");
        return 2;
    }
    // Ties COM17 to the pseudo-terminal. The node's name is known only once the server has
    // started, and everything that connects comes after this line.
    TsrProfile().WriteProfileString(QStringLiteral("Ports"), QStringLiteral("COM%1").arg(kCom), server.SlavePath());

    CDocument document;
    CCommServices services;
    CInstOpsDlgHost operations;
    // The services keep a pointer to this host, which therefore is declared before the entry that
    // uses them and outlives it.
    services.operationHost = &operations;
    {
        // The block ends the entry, and with it the use of the port, before the main window opens
        // the same one.
        CInstConnected entry(services, &document);
        ShootWizard(shooter, entry, faults);
        // The port is still open from the wizard when it ended well; otherwise the sheets are
        // skipped, and the wizard has already noted why.
        if (CInstCommTsr *comm = entry.GetInstComm(); comm && comm->IsOpen()) {
            OperationRequest connect;
            connect.Operation = InstOperation::Connect;
            // Reads the logger's configuration into the connection, which the sheet then edits.
            // Without it the pages would show an empty configuration, so a failure is noted and no
            // sheet is shot.
            if (operations.RunOperation(*comm, connect) == IDOK) {
                comm->m_Config.InstrumentName = comm->m_Connection.DevName;
                CInstConnectedSheetLink link(entry);
                ShootSheet(shooter, link, 0, QStringLiteral("config-"));
                // The same sheet in its recording-only form, under another prefix so that the two
                // sets of pictures do not overwrite each other.
                ShootSheet(shooter, link, 1, QStringLiteral("config-solo-"));
            } else {
                faults << QStringLiteral("config: the simulator's logger did not give its configuration");
            }
            comm->ClosePort();
        }
    }

    // The models of the test builders that show what the simulator's logger does not.
    struct Builder { unsigned model; int rows; const char *prefix; QList<int> pages; };
    // The ids pick pages as PageName knows them: 138 is the scales page, 137 recording, 139 alarms
    // and 365 the event scales.
    const Builder builders[] = {
        {5538, 2, "config-q538-", {138}},          // thermocouples: offset, types, filter
        {5271, 2, "config-q271-", {138}},          // direct voltage: linearisation, units
        {5256, 4, "config-q256-", {137, 139, 365}}, // event logger
    };
    for (const Builder &b : builders) {
        CStillLink link(BuilderConfig(b.model, b.rows));
        ShootSheet(shooter, link, 0, QString::fromLatin1(b.prefix), b.pages);
    }

    ShootDownloads(shooter);
    ShootSmallDialogs(shooter);
    ShootShellDialogs(shooter);
    ShootMainFrame(shooter, faults);
    ShootRealtimeViews(shooter, sim, faults);
    ShootSessionViews(shooter);
    ShootRecordedSessions(shooter);
    ShootSessionSheet(shooter);
    ShootChart(shooter);
    ShootWaveformViews(shooter);
    ShootTrendView(shooter, faults);
    ShootGappedTrendView(shooter);
    ShootSuiteReport(shooter, faults);
    ShootFileDialogs(shooter, faults);
    SetMessagePresenter(nullptr);
    // Stopped after the last function that talks to the logger; the views have closed their links
    // by then.
    server.Stop();

    QTextStream out(stdout);
    for (const QString &file : shooter.Written())
        out << "wrote " << file << '\n';
    // The shooter's faults join those of the steps, and the texts of unexpected boxes come last,
    // so the exit code below covers all three sources.
    faults += shooter.Faults();
    for (const QString &text : presenter.texts)
        faults << QStringLiteral("message box: %1").arg(text);
    for (const QString &fault : faults)
        out << "fault " << fault << '\n';
    QStringList pages = shooter.HelpPages();
    // Several windows can lead to the same page, and the report names it once.
    pages.removeDuplicates();
    pages.sort();
    out << "help pages checked: " << pages.join(u' ') << '\n';
    for (const QString &line : shooter.HelpTitles())
        out << "help " << line << '\n';
    out << "windows without a page of their own: " << shooter.WithoutHelp().join(u' ') << '\n';
    out << shooter.Written().size() << " written, " << shooter.Checked() << " texts checked, " << faults.size()
        << " faults\n";
    // A fault of any kind fails the run, even when all the pictures were written.
    return faults.isEmpty() ? 0 : 1;
}
