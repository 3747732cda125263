// The program's wiring of the communication services, built as start-up builds it: every service
// it hands on is reached by the objects made from them, and a missing one is reported.

#include "TestSupport.h"
#include "tests/comm/PtyLink.h"

#include "comm/InstCommTsr.h"
#include "comm/InstConnected.h"
#include "comm/ui/CommUiServices.h"
#include "comm/ui/ConfigInstSheet.h"
#include "comm/ui/InstOpsDlg.h"
#include "tools/loggersim/LoggerSimServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <memory>

namespace {

class WiringDocument : public IInstrumentDocument
{
public:
    bool SuspendPolling() override { return true; }
    void ResumePolling() override {}
    void NotifyViews(const void *, ViewHint, const ViewHintPayload &) override {}
    void SaveAddressBook() override {}
    void SetInstrumentStateImage(int, int) override {}
    void StopSaveToPc(CInstConnected &) override {}
};

class CommWiringTest : public AppTest
{
protected:
    static constexpr int kCom = 223;

    void SetUp() override
    {
        AppTest::SetUp();
        ASSERT_TRUE(server.StartPty());
        MapComPort(kCom, server.SlavePath());
    }
    void TearDown() override
    {
        server.Stop();
        AppTest::TearDown();
    }

    // A protocol object of these services with its port open on the simulator.
    static std::unique_ptr<CInstCommTsr> OpenComm(CCommServices &services)
    {
        auto comm = std::make_unique<CInstCommTsr>(services);
        comm->m_Connection.PortNum = kCom - 1;
        EXPECT_EQ(comm->OpenPort(kCom - 1), kCom - 1);
        return comm;
    }

    // Runs the connect operation; the operation dialog it brings up, if any, is noted (and given
    // up after a generous time so that a stuck run cannot hang the suite).
    int RunConnect(CInstCommTsr &comm, QString &dialogText)
    {
        QTimer watch;
        QElapsedTimer running;
        running.start();
        QObject::connect(&watch, &QTimer::timeout, [&] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                auto *dlg = qobject_cast<CInstOpsDlg *>(w);
                if (!dlg || !dlg->isVisible() || dlg->Ended())
                    continue;
                dialogText = dlg->StatusText();
                if (running.elapsed() > 20000)
                    dlg->Finish(IDCANCEL);
            }
        });
        watch.start(20);
        OperationRequest connect;
        connect.Operation = InstOperation::Connect;
        return comm.RunOperation(connect);
    }

    LoggerSim::CLoggerSim sim;
    LoggerSim::CLoggerSimServer server {sim};
    WiringDocument doc;
};

TEST_F(CommWiringTest, StartUpServicesReachTheOperationDialogAndTheConfigurationSheet)
{
    QWidget frame;
    CCommUiServices program(&frame);
    CCommServices &services = program.Services();
    EXPECT_EQ(services.operationHost, &program.Operations());
    EXPECT_EQ(services.configSheetRunner, &program.ConfigSheets());
    EXPECT_TRUE(services.busyIndicator);
    EXPECT_TRUE(services.mainWindowLookup);

    // The operation host runs the connect operation under its dialog: the logger answers.
    std::unique_ptr<CInstCommTsr> comm = OpenComm(services);
    QString dialogText;
    ASSERT_EQ(RunConnect(*comm, dialogText), IDOK);
    EXPECT_FALSE(dialogText.isNull()) << "no operation dialog came up";
    EXPECT_GT(sim.RequestCount(), 0);
    EXPECT_FALSE(comm->m_Config.IdentityRegs.empty());

    // The configure command of an entry of these services opens the configuration sheet.
    CInstConnected entry(services, &doc);
    entry.SetInstComm(std::move(comm));
    int sheetsOpened = 0;
    // The driver closes nothing: the sheet then ends as if cancelled.
    program.ConfigSheets().modalDriver = [&](CConfigInstSheet &) { ++sheetsOpened; };
    EXPECT_FALSE(entry.ConfigureInstrument(0));
    EXPECT_EQ(sheetsOpened, 1);
    // Connecting to a logger and opening its sheet brings up no message at all.
    EXPECT_EQ(messages.Count(), 0) << messages.Texts().join(QLatin1Char('|')).toStdString();
    entry.GetInstComm()->ClosePort();
}

// The program's operation dialogs carry the Bluetooth set-up step of their own: the set-up from a
// reset puts system_reset on the link.
TEST_F(CommWiringTest, OperationDialogsOfTheProgramRunTheBluetoothSetUp)
{
    CCommUiServices program(nullptr);
    PtyLink far;
    MapComPort(kCom + 1, far.SlavePath());
    CInstCommTsr comm(program.Services());
    ASSERT_EQ(comm.OpenPort(kCom), kCom);
    const QByteArray systemReset("\x20\x01\x01\x01\x00", 5);
    QByteArray wire;
    QTimer watch;
    QElapsedTimer running;
    running.start();
    QObject::connect(&watch, &QTimer::timeout, [&] {
        wire += far.ReceiveUntil([](const QByteArray &) { return false; }, 1);
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *dlg = qobject_cast<CInstOpsDlg *>(w);
            if (dlg && dlg->isVisible() && !dlg->Ended() && (wire.contains(systemReset) || running.elapsed() > 10000))
                dlg->Finish(IDCANCEL);
        }
    });
    watch.start(10);
    OperationRequest setup;
    setup.Operation = InstOperation::BluetoothSetup;
    setup.FirstStep = BluetoothSetupStep::ResetDongle;
    setup.StepTick = comm.Now();
    setup.BtAddress = {0x56, 0x34, 0x12, 0, 7, 0};
    EXPECT_EQ(comm.RunOperation(setup), IDCANCEL);
    EXPECT_TRUE(wire.contains(systemReset)) << wire.toHex().toStdString();
    comm.ClosePort();
}

TEST_F(CommWiringTest, MissingServiceIsReportedNeverASilentFailure)
{
    CCommServices bare;
    CInstConnected entry(bare, &doc);
    entry.SetInstComm(OpenComm(bare));
    EXPECT_FALSE(entry.ConfigureInstrument(0));
    ASSERT_EQ(messages.Count(), 1);
    EXPECT_EQ(messages.Texts()[0], QStringLiteral("Error interno: falta el servicio «hoja de configuración»."));
    EXPECT_EQ(entry.GetInstComm()->m_BusyFlags & BusyFlags::Configuring, 0) << "the link is not held";

    OperationRequest connect;
    connect.Operation = InstOperation::Connect;
    EXPECT_EQ(entry.GetInstComm()->RunOperation(connect), IDABORT);
    ASSERT_EQ(messages.Count(), 2);
    EXPECT_EQ(messages.Texts()[1], QStringLiteral("Error interno: falta el servicio «diálogo de operaciones»."));
    EXPECT_EQ(sim.RequestCount(), 0) << "nothing went to the logger";
    entry.GetInstComm()->ClosePort();
}

} // namespace
