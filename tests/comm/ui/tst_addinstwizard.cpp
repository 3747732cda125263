// The add-instrument wizard's pages, driven without running the wizard.

#include "FakeSysfs.h"
#include "TestSupport.h"
#include "TimerTicks.h"

#include "../ScriptedBtDongle.h"
#include "comm/CommPort.h"
#include "comm/CommServices.h"
#include "comm/PortMap.h"
#include "comm/ui/AddInstSheet.h"
#include "comm/ui/ConnectionBtPage.h"
#include "comm/ui/ConnectionUsbPage.h"
#include "util/AppProfile.h"
#include "util/TickClock.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

namespace {

DevType Device(const QString &product, const QString &com, int kind)
{
    DevType d;
    d.ProdString = product;
    d.ComPort = com;
    d.DevType = kind;
    d.DevKind = kind;
    return d;
}

class UsbPageTest : public AppTest
{
protected:
    void Use(QList<DevType> list)
    {
        devices = std::move(list);
        page.SetDeviceSource([this](QList<DevType> &out, int mask) {
            masks.push_back(mask);
            out = devices;
        });
    }
    void ShowAll(bool on)
    {
        page.ShowAll()->setChecked(on);
        page.OnShowAllPorts();
    }

    CConnectionUsbPage page;
    QList<DevType> devices;
    std::vector<int> masks;
};

TEST_F(UsbPageTest, OneD2xxLogger)
{
    Use({Device(QStringLiteral("Q305 Registrador"), QStringLiteral("COM7"), 2)});
    page.OnSetActive();
    EXPECT_EQ(masks, std::vector<int>{1});
    ASSERT_EQ(page.Devices()->count(), 1);
    EXPECT_EQ(page.m_PortIndex, 6);
    EXPECT_EQ(page.m_DeviceKind, 2);
    EXPECT_EQ(page.m_DeviceText, QStringLiteral("Q305 Registrador"));
    EXPECT_EQ(page.WizardButtons(), CConnectionUsbPage::kButtonsBackNext);
    EXPECT_TRUE(page.isComplete());
}

TEST_F(UsbPageTest, SeveralLoggersOthersSkipped)
{
    Use({Device(QStringLiteral("Mouse"), QStringLiteral("COM2"), 0),
         Device(QStringLiteral("QX470"), QStringLiteral("COM12"), 1),
         Device(QStringLiteral("Q541"), QStringLiteral("ttyUSB"), 1),
         Device(QStringLiteral("Q207"), QStringLiteral("COM3"), 2)});
    page.OnSetActive();
    ASSERT_EQ(page.Devices()->count(), 2);
    EXPECT_EQ(page.m_PortIndex, 11);
    EXPECT_EQ(page.m_DeviceKind, 1);
    page.Devices()->setCurrentIndex(1);
    page.OnCbnSelchangeDevices();
    EXPECT_EQ(page.m_PortIndex, 2);
    EXPECT_EQ(page.m_DeviceKind, 2);
    EXPECT_EQ(page.m_DeviceText, QStringLiteral("Q207"));
}

TEST_F(UsbPageTest, NoLoggerLeavesOnlyBack)
{
    Use({});
    page.OnSetActive();
    EXPECT_EQ(page.Devices()->count(), 0);
    EXPECT_EQ(page.m_PortIndex, -1);
    EXPECT_EQ(page.WizardButtons(), CConnectionUsbPage::kButtonsBack);
    EXPECT_FALSE(page.isComplete());
}

TEST_F(UsbPageTest, ShowAllListsEveryComPort)
{
    Use({});
    page.OnSetActive();
    ShowAll(true);
    ASSERT_EQ(page.Devices()->count(), 255);
    EXPECT_EQ(page.Devices()->itemText(254), QStringLiteral("COM255"));
    EXPECT_EQ(page.WizardButtons(), CConnectionUsbPage::kButtonsBackNext);
    // The entry shown is the one taken.
    EXPECT_EQ(page.m_PortIndex, 0);
    page.Devices()->setCurrentIndex(2);
    page.OnCbnSelchangeDevices();
    EXPECT_EQ(page.m_PortIndex, 2);
    EXPECT_EQ(page.m_DeviceKind, 0);
    EXPECT_TRUE(page.m_DeviceText.isEmpty());
    ShowAll(false);
    EXPECT_EQ(page.Devices()->count(), 0);
    EXPECT_EQ(page.WizardButtons(), CConnectionUsbPage::kButtonsBack);
}

TEST_F(UsbPageTest, ShowAllKeepsTheLoggersAndReactivationClearsIt)
{
    Use({Device(QStringLiteral("Q305"), QStringLiteral("COM4"), 1)});
    page.OnSetActive();
    ShowAll(true);
    EXPECT_EQ(page.Devices()->count(), 256);
    EXPECT_EQ(page.m_PortIndex, 3);
    ShowAll(false);
    EXPECT_EQ(page.Devices()->count(), 1);
    // A bare port chosen, then the ports taken away: the logger now shown is the one taken.
    ShowAll(true);
    page.Devices()->setCurrentIndex(3);
    page.OnCbnSelchangeDevices();
    EXPECT_EQ(page.m_PortIndex, 2);
    ShowAll(false);
    EXPECT_EQ(page.Devices()->currentText(), QStringLiteral("Q305"));
    EXPECT_EQ(page.m_PortIndex, 3);
    EXPECT_EQ(page.m_DeviceText, QStringLiteral("Q305"));
    ShowAll(true);
    page.OnSetActive();
    EXPECT_FALSE(page.ShowAll()->isChecked());
    EXPECT_EQ(page.Devices()->count(), 1);
}

#ifdef TSR_PORTSCOUT
// With the identification tool on a fake sysfs tree the page lists the plugged-in logger by its
// serial number, on the COM number its node has; the dongle beside it is not offered.
TEST_F(UsbPageTest, TheToolListsTheLoggerOfTheTreeBySerial)
{
    CFakeSysfs tree;
    tree.Add({QStringLiteral("ttyUSB0"), QStringLiteral("0403"), QStringLiteral("6001"), QStringLiteral("FT4ABC"),
              QStringLiteral("Q208 Registrador"), QStringLiteral("ftdi_sio"), {}, 1});
    tree.Add({QStringLiteral("ttyUSB1"), QStringLiteral("10c4"), QStringLiteral("ea60"), QStringLiteral("0001"),
              QStringLiteral("MV USB to Bluetooth"), QStringLiteral("cp210x"), {}, 2});
    tree.Export(QStringLiteral(TSR_PORTSCOUT));
    CCommServices services;
    CConnectionUsbPage real(services);
    real.OnSetActive();
    QDeadlineTimer deadline(20000);
    while (real.Searching() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(messages.Count(), 0);
    ASSERT_EQ(real.Devices()->count(), 1);
    EXPECT_EQ(real.Devices()->itemText(0), QStringLiteral("Q208 Registrador FT4ABC"));
    EXPECT_EQ(real.m_DeviceText, QStringLiteral("Q208 Registrador FT4ABC"));
    EXPECT_EQ(real.m_DeviceKind, DeviceList::kDeviceKindD2xx);
    EXPECT_EQ(CPortMap::DevicePath(real.m_PortIndex + 1), tree.DevRoot() + QStringLiteral("/ttyUSB0"));
    EXPECT_EQ(real.WizardButtons(), CConnectionUsbPage::kButtonsBackNext);
}
#endif

// The identification tool, slow here, runs while the window stays live: each page says it is making
// the list and offers only Back until the list comes, keys reach the page meanwhile and its timers
// fire; the tool ends only once the test has seen that, and its list then fills the page. A search
// the user left by going Back fills nothing.
class SlowToolTest : public AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        {
            SharedProfileScope shared;
            TsrProfile().WriteProfileString(QStringLiteral("Settings"), QStringLiteral("AppDirectory"), dir.path());
        }
        QDir().mkpath(QFileInfo(DeviceList::ProfilePath()).absolutePath());
        QSettings s(DeviceList::ProfilePath(), QSettings::IniFormat);
        s.setValue("Devices/NumFound", "0");
        s.sync();
        // The tool lists one logger once the test lets it end (at most 10 s).
        QFile tool(dir.filePath(QStringLiteral("PortScout")));
        ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
        tool.write("#!/bin/sh\n"
                   "i=0; while [ ! -e '" + Release().toUtf8() + "' ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done\n"
                   "printf '[Devices]\\nNumFound=1\\n\\n[Device0]\\nProdString=" + kProduct + "\\nComPort=COM7\\n"
                   "BtAddr=00:11:22:33:44:55\\nDevType=1\\n' > '" + DeviceList::ProfilePath().toUtf8() + "'\n"
                   "touch '" + Ended().toUtf8() + "'\n");
        tool.close();
        tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString Release() const { return dir.filePath(QStringLiteral("release")); }
    QString Ended() const { return dir.filePath(QStringLiteral("ended")); }
    // Whether, with the tool still running, a key typed reached the page and the timer fired;
    // then the tool is let end.
    bool LiveWhileTheToolRuns(QWidget &page, const std::function<bool()> &searching)
    {
        struct Keys : QObject
        {
            int count = 0;
            bool eventFilter(QObject *, QEvent *e) override
            {
                if (e->type() == QEvent::KeyPress)
                    ++count;
                return false;
            }
        } keys;
        page.installEventFilter(&keys);
        TimerTicks ticks;
        QCoreApplication::postEvent(&page, new QKeyEvent(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier));
        QDeadlineTimer deadline(10000);
        while ((keys.count == 0 || ticks.Count() < 5) && searching() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        const bool live = keys.count == 1 && ticks.Count() >= 5 && searching() && !QFileInfo::exists(Ended());
        page.removeEventFilter(&keys);
        QFile release(Release());
        EXPECT_TRUE(release.open(QIODevice::WriteOnly));
        return live;
    }
    static void WaitWhile(const std::function<bool()> &searching)
    {
        QDeadlineTimer deadline(20000);
        while (searching() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    static constexpr const char *kProduct = "Q208 Registrador FT4ABC";
    QTemporaryDir dir;
    CCommServices services;
};

TEST_F(SlowToolTest, TheUsbPageListsTheLoggerWhenTheToolHasEnded)
{
    CConnectionUsbPage page(services);
    page.OnSetActive();
    EXPECT_TRUE(page.Searching());
    EXPECT_EQ(page.StatusText(), QStringLiteral("Creando lista de instrumentos..."));
    EXPECT_EQ(page.WizardButtons(), CConnectionUsbPage::kButtonsBack);
    EXPECT_FALSE(page.Refresh()->isEnabled());
    EXPECT_TRUE(LiveWhileTheToolRuns(page, [&] { return page.Searching(); }));
    WaitWhile([&] { return page.Searching(); });
    EXPECT_EQ(messages.Count(), 0);
    EXPECT_TRUE(page.StatusText().isEmpty());
    ASSERT_EQ(page.Devices()->count(), 1);
    EXPECT_EQ(page.Devices()->itemText(0), QString::fromLatin1(kProduct));
    EXPECT_EQ(page.m_PortIndex, 6);
    EXPECT_EQ(page.WizardButtons(), CConnectionUsbPage::kButtonsBackNext);
    EXPECT_TRUE(page.Refresh()->isEnabled());

    // Back while the tool runs: what it finds is not put on the page left.
    QFile::remove(Release());
    QFile::remove(Ended());
    page.FillDeviceList();
    ASSERT_TRUE(page.Searching());
    page.cleanupPage();
    EXPECT_TRUE(page.StatusText().isEmpty());
    QFile release(Release());
    ASSERT_TRUE(release.open(QIODevice::WriteOnly));
    WaitWhile([&] { return services.DeviceScans()->running; });
    EXPECT_EQ(page.Devices()->count(), 0);
    EXPECT_EQ(page.WizardButtons(), CConnectionUsbPage::kButtonsBack);
}

// Without the dongle the Bluetooth page lists the paired ports: two searches, the window live
// through both, the sheet's status line saying the list is being made.
TEST_F(SlowToolTest, TheBluetoothPageListsThePairedPortsWhenTheToolHasEnded)
{
    CAddInstSheet sheet(services);
    sheet.AddWizardPages();
    CConnectionBtPage &page = *sheet.BtPage();
    page.SetUseTimer(false);
    page.OnSetActive();
    QLabel *status = page.findChild<QLabel *>(QString::number(CConnectionBtPage::kStatusId));
    ASSERT_TRUE(status);
    EXPECT_TRUE(page.Searching());
    EXPECT_EQ(status->text(), QStringLiteral("Creando lista de instrumentos..."));
    EXPECT_EQ(page.WizardButtons(), CConnectionBtPage::kButtonsBack);
    EXPECT_TRUE(LiveWhileTheToolRuns(page, [&] { return page.Searching(); }));
    WaitWhile([&] { return page.Searching(); });
    EXPECT_EQ(messages.Count(), 0);
    EXPECT_EQ(page.m_DonglePort, -1);
    ASSERT_EQ(page.List()->count(), 1);
    EXPECT_EQ(page.List()->item(0)->text(), QString::fromLatin1(kProduct));
    EXPECT_EQ(page.m_ChosenPort, 6);
    EXPECT_EQ(page.WizardButtons(), CConnectionBtPage::kButtonsBackNext);
    EXPECT_NE(status->text(), QStringLiteral("Creando lista de instrumentos..."));
}

// A page closed while the tool runs is never called back when the tool ends: the USB page on
// its own, and the Bluetooth page with its sheet.
TEST_F(SlowToolTest, APageClosedWhileTheToolRunsGetsNothing)
{
    const std::function<std::unique_ptr<QObject>()> opens[] = {
        [this]() -> std::unique_ptr<QObject> {
            auto page = std::make_unique<CConnectionUsbPage>(services);
            page->OnSetActive();
            EXPECT_TRUE(page->Searching());
            return page;
        },
        [this]() -> std::unique_ptr<QObject> {
            auto sheet = std::make_unique<CAddInstSheet>(services);
            sheet->AddWizardPages();
            sheet->BtPage()->SetUseTimer(false);
            sheet->BtPage()->OnSetActive();
            EXPECT_TRUE(sheet->BtPage()->Searching());
            return sheet;
        },
    };
    for (const auto &open : opens) {
        QFile::remove(Release());
        QFile::remove(Ended());
        std::unique_ptr<QObject> caller = open();
        ASSERT_TRUE(services.DeviceScans()->running);
        caller.reset();
        QFile release(Release());
        ASSERT_TRUE(release.open(QIODevice::WriteOnly));
        WaitWhile([&] { return services.DeviceScans()->running; });
        EXPECT_FALSE(services.DeviceScans()->running);
        EXPECT_TRUE(QFileInfo::exists(Ended())) << "the tool ran to its end";
    }
    EXPECT_EQ(messages.Count(), 0);
}

TEST(UsbPageText, ComNumber)
{
    struct Case { const char *text; int n; };
    for (const Case c : {Case {"COM7", 7}, Case {"COM12", 12}, Case {"", 0}, Case {"COM", 0}, Case {"(COM3)", 3}})
        EXPECT_EQ(CConnectionUsbPage::ComNumber(QString::fromLatin1(c.text)), c.n) << c.text;
}


using namespace btscript;
using EState = CBtDiscovery::EState;

class BtPageTest : public AppTest
{
protected:
    void SetUp() override
    {
        auto port = std::make_unique<CScriptedBtDongle>();
        fake = port.get();
        fake->codec.SetDongleBooted(1);
        page.SetDiscovery(std::make_unique<CBtDiscovery>(std::move(port), clock));
        page.SetUseTimer(false);
        page.SetAddressTarget(address);
        page.SetDeviceSource([](QList<DevType> &out, int mask) {
            if (mask == 7)
                out = {Device(QStringLiteral("MV USB to Bluetooth"), QStringLiteral("COM9"), 0)};
        });
    }
    // One tick of the page's timer.
    void Ticks(int n)
    {
        for (int i = 0; i < n; ++i) {
            clock.Advance(CConnectionBtPage::kTimerPeriodMs);
            page.OnTimer();
        }
    }
    void TickUntil(EState state)
    {
        for (int i = 0; i < 2000 && page.Discovery().State() != state; ++i)
            Ticks(1);
        ASSERT_EQ(page.Discovery().State(), state);
    }
    // Up to the inquiry, the module answering.
    void StartInquiry()
    {
        page.OnSetActive();
        TickUntil(EState::WaitDiscoverAnswer);
        fake->Arrive(Packet(Bgapi::CmdGapDiscover, {0, 0}));
        TickUntil(EState::Inquiry);
    }

    CManualTickClock clock;
    CConnectionBtPage page;
    CScriptedBtDongle *fake = nullptr;
    uint8_t address[6] = {};
};

TEST_F(BtPageTest, DiscoveryListsLoggersByName)
{
    page.OnSetActive();
    EXPECT_EQ(fake->opened, 8);
    // The module had booted: no reset, straight to the inquiry mode.
    EXPECT_EQ(page.Discovery().State(), EState::WaitConnectable);
    TickUntil(EState::WaitDiscoverAnswer);
    EXPECT_EQ(fake->written.front(), (Bytes {0x20, 0x01, 0x02, 0x0A, 2}));
    fake->Arrive(Packet(Bgapi::CmdGapDiscover, {0, 0}));
    TickUntil(EState::Inquiry);
    const Bytes a1 {1, 2, 3, 4, 5, 6}, a2 {7, 8, 9, 10, 11, 12}, a3 {0x21, 0x22, 0x23, 0x24, 0x25, 0x26};
    fake->Arrive(Discovery(a1, "Q305 Sala \xC3\xA9"));
    Ticks(1);
    fake->Arrive(Discovery(a2, "Auriculares"));
    Ticks(1);
    fake->Arrive(Discovery(a3, ""));
    Ticks(1);
    ASSERT_EQ(page.Discovery().Found().size(), 3u);
    ASSERT_EQ(page.List()->count(), 1);
    EXPECT_EQ(page.List()->item(0)->text(), QStringLiteral("Q305 Sala é"));
    EXPECT_EQ(page.List()->item(0)->data(Qt::UserRole).toInt(), 256);
    EXPECT_TRUE(std::equal(a1.begin(), a1.end(), address));
    EXPECT_EQ(page.m_ChosenPort, 8);
    EXPECT_EQ(page.WizardButtons(), CConnectionBtPage::kButtonsBackNext);

    // The nameless device, once named, joins the list under its index.
    fake->Arrive(Packet(Bgapi::EvtGapDiscoveryComplete, {0, 0}));
    TickUntil(EState::WaitNameAnswer);
    fake->Arrive(Packet(Bgapi::CmdGapGetRemoteName, {0, 0}));
    TickUntil(EState::WaitName);
    fake->Arrive(RemoteName(a3, "QX470 L\xE1"));
    Ticks(1);
    ASSERT_EQ(page.List()->count(), 2);
    // Not valid UTF-8: the bytes are Latin-1, never negative.
    EXPECT_EQ(page.List()->item(1)->text(), QStringLiteral("QX470 Lá"));
    EXPECT_EQ(page.List()->item(1)->data(Qt::UserRole).toInt(), 258);
    page.List()->setCurrentRow(1);
    EXPECT_TRUE(std::equal(a3.begin(), a3.end(), address));
    EXPECT_EQ(page.m_ChosenName, QStringLiteral("QX470 Lá"));

    // What an earlier visit found is offered again on the next.
    page.OnSetActive();
    EXPECT_EQ(page.List()->count(), 2);
    EXPECT_EQ(page.WizardButtons(), CConnectionBtPage::kButtonsBackNext);
}

TEST_F(BtPageTest, StopDiscoveryCancelsTheInquiryAndClosesThePort)
{
    StartInquiry();
    fake->Arrive(Discovery({1, 2, 3, 4, 5, 6}, "Q305 Sala"));
    Ticks(1);
    ASSERT_EQ(page.List()->currentRow(), 0);
    // The module ends the inquiry only after a while: the call returns at once, the page's
    // ticks run the wait, and the sheet hears of the stop once the port is closed.
    struct Case { const char *what; uint32_t endAfter; uint32_t stoppedAfter; };
    for (const Case c : {Case {"the module reports the end", 400, 400},
                         Case {"no answer at all: a second, then closed anyway", 0, 1000}}) {
        SCOPED_TRACE(c.what);
        if (fake->closed > 0) {
            page.OnSetActive();
            ASSERT_EQ(page.List()->currentRow(), 0);
            fake->codec.ClearReceived(); // the earlier end is long gone from the list
        }
        const int closedBefore = fake->closed;
        int stops = 0;
        const uint32_t before = clock.GetTickCount();
        EXPECT_FALSE(page.StopDiscovery([&] { ++stops; }));
        EXPECT_EQ(fake->written.back(), (Bytes {0x20, 0x00, 0x02, 0x01}));
        EXPECT_TRUE(page.Stopping());
        while (stops == 0 && clock.GetTickCount() - before < 5000) {
            clock.Advance(CConnectionBtPage::kTimerPeriodMs);
            if (c.endAfter && clock.GetTickCount() - before == c.endAfter)
                fake->Arrive(Packet(Bgapi::EvtGapDiscoveryComplete, {0, 0}));
            EXPECT_EQ(fake->closed, closedBefore) << "the port stays the inquiry's until the stop";
            page.OnTimer();
        }
        EXPECT_EQ(stops, 1);
        EXPECT_EQ(clock.GetTickCount() - before, c.stoppedAfter);
        EXPECT_EQ(fake->closed, closedBefore + 1);
        EXPECT_EQ(page.Discovery().State(), EState::Stopped);
        EXPECT_FALSE(page.Stopping());
    }
}

// Nothing chosen: the timer stops, but nothing is sent and the port stays open.
TEST_F(BtPageTest, StopDiscoveryWithoutAChoiceLeavesThePortOpen)
{
    StartInquiry();
    ASSERT_EQ(page.List()->currentRow(), -1);
    const size_t sent = fake->written.size();
    EXPECT_TRUE(page.StopDiscovery());
    EXPECT_EQ(fake->written.size(), sent);
    EXPECT_EQ(fake->closed, 0);
}

TEST_F(BtPageTest, ShowAllEntryInDongleModeIsAPortNotAFoundIndex)
{
    page.OnSetActive();
    page.ShowAll()->setChecked(true);
    page.OnShowAllPorts();
    ASSERT_EQ(page.List()->count(), 255);
    page.List()->setCurrentRow(4);
    EXPECT_EQ(page.m_ChosenPort, 4);
    EXPECT_EQ(page.m_ChosenName, QStringLiteral("COM5"));
    page.ShowAll()->setChecked(false);
    page.OnShowAllPorts();
    EXPECT_EQ(page.List()->count(), 0);
    EXPECT_EQ(page.WizardButtons(), CConnectionBtPage::kButtonsBack);
}

TEST_F(BtPageTest, WithoutDongleListsPairedLoggerPorts)
{
    page.SetDeviceSource([](QList<DevType> &out, int mask) {
        if (mask == 4)
            out = {Device(QStringLiteral("Headset"), QStringLiteral("COM3"), 0),
                   Device(QStringLiteral("Q541 Nave"), QStringLiteral("COM6"), 0)};
    });
    page.OnSetActive();
    ASSERT_EQ(page.List()->count(), 1);
    EXPECT_EQ(page.m_ChosenPort, 5);
    EXPECT_EQ(page.m_ChosenName, QStringLiteral("Q541 Nave"));
    EXPECT_EQ(page.WizardButtons(), CConnectionBtPage::kButtonsBackNext);
    EXPECT_EQ(fake->opened, -1); // no port of its own without the dongle

    // No paired logger at all: only Back.
    page.SetDeviceSource([](QList<DevType> &out, int mask) {
        if (mask == 4)
            out = {Device(QStringLiteral("Headset"), QStringLiteral("COM3"), 0)};
    });
    page.OnSetActive();
    EXPECT_EQ(page.List()->count(), 0);
    EXPECT_EQ(page.WizardButtons(), CConnectionBtPage::kButtonsBack);
}

// A bound port the tool reports without a name is listed by its port and remote address.
TEST_F(BtPageTest, NamelessBoundPortIsListedByPortAndAddress)
{
    page.SetDeviceSource([](QList<DevType> &out, int mask) {
        if (mask != 4)
            return;
        DevType d = Device(QString(), QStringLiteral("COM40"), 0);
        d.BtAddr = QStringLiteral("00:07:00:65:43:21");
        out = {d, Device(QString(), QStringLiteral("COM41"), 0)};
    });
    page.OnSetActive();
    ASSERT_EQ(page.List()->count(), 2);
    EXPECT_EQ(page.List()->item(0)->text(), QStringLiteral("COM40 (00:07:00:65:43:21)"));
    EXPECT_EQ(page.List()->item(1)->text(), QStringLiteral("COM41"));
    EXPECT_EQ(page.m_ChosenPort, 39);
    EXPECT_EQ(page.m_ChosenName, QStringLiteral("COM40 (00:07:00:65:43:21)"));
}

TEST(BtPageNames, ModelCodePrefix)
{
    EXPECT_TRUE(CConnectionBtPage::BeginsWithModelCode(QStringLiteral("Q305")));
    EXPECT_TRUE(CConnectionBtPage::BeginsWithModelCode(QStringLiteral("QX470-12")));
    EXPECT_FALSE(CConnectionBtPage::BeginsWithModelCode(QStringLiteral("Q30")));
    EXPECT_FALSE(CConnectionBtPage::BeginsWithModelCode(QStringLiteral("Auriculares")));
}

} // namespace

namespace {

class FakeInstrument : public IAddInstConnection
{
public:
    int StartConnection(ConnectionParamsType &record) override
    {
        starts.push_back(record);
        return startResult;
    }
    void CloseConnection() override { ++closes; }
    std::vector<ConnectionParamsType> starts;
    int startResult = 1;
    int closes = 0;
};

class FakeDocument : public IAddInstDocument
{
public:
    IAddInstConnection *NewInstrument() override { return &instrument; }
    void DiscardInstrument(IAddInstConnection *i) override { discarded.push_back(i); }
    void AcceptInstrument(IAddInstConnection *i, const ConnectionParamsType &r) override
    {
        accepted.push_back(i);
        record = r;
    }
    FakeInstrument instrument;
    std::vector<IAddInstConnection *> discarded, accepted;
    ConnectionParamsType record;
};

class WizardTest : public AppTest
{
protected:
    static void UseDevices(CAddInstSheet &sheet, QList<DevType> list)
    {
        sheet.UsbPage()->SetDeviceSource([list](QList<DevType> &out, int) { out = list; });
        sheet.BtPage()->SetDeviceSource([](QList<DevType> &, int) {});
        sheet.BtPage()->SetUseTimer(false);
    }
    FakeDocument doc;
};

TEST_F(WizardTest, UsbLoggerThroughToFinishThenBackClosesTheLink)
{
    const int r = RunAddInstrumentWizard(doc, nullptr, [](CAddInstSheet &sheet) {
        UseDevices(sheet, {Device(QStringLiteral("Q305"), QStringLiteral("COM7"), 2)});
        sheet.restart();
        EXPECT_EQ(sheet.currentId(), CAddInstSheet::PageType);
        sheet.next();
        EXPECT_EQ(sheet.currentId(), CAddInstSheet::PageUsb);
        sheet.next();
        EXPECT_EQ(sheet.currentId(), CAddInstSheet::PageFinish);
        EXPECT_EQ(sheet.m_Record.Type, 2);
        EXPECT_EQ(sheet.m_Record.PortNum, 6);
        EXPECT_EQ(sheet.m_Record.DevName, QStringLiteral("Q305"));
        EXPECT_TRUE(sheet.LinkOpen());
        // Back makes the USB page active again: its list is filled anew, as it may have changed.
        int fills = 0;
        sheet.UsbPage()->SetDeviceSource([&fills](QList<DevType> &out, int) {
            ++fills;
            out = {Device(QStringLiteral("Q305"), QStringLiteral("COM7"), 2),
                   Device(QStringLiteral("Q541"), QStringLiteral("COM9"), 1)};
        });
        sheet.back();
        EXPECT_EQ(sheet.currentId(), CAddInstSheet::PageUsb);
        EXPECT_FALSE(sheet.LinkOpen());
        EXPECT_EQ(fills, 1);
        EXPECT_EQ(sheet.UsbPage()->Devices()->count(), 2);
        EXPECT_TRUE(sheet.UsbPage()->isComplete());
        sheet.next();
        return int(QDialog::Accepted);
    });
    EXPECT_EQ(r, QDialog::Accepted);
    EXPECT_EQ(doc.instrument.closes, 1);
    EXPECT_EQ(doc.accepted.size(), 1u);
    EXPECT_TRUE(doc.discarded.empty());
    EXPECT_EQ(doc.record.PortNum, 6);
}

TEST_F(WizardTest, PortThatDoesNotOpenKeepsThePage)
{
    doc.instrument.startResult = 0;
    RunAddInstrumentWizard(doc, nullptr, [](CAddInstSheet &sheet) {
        UseDevices(sheet, {Device(QStringLiteral("Q305"), QStringLiteral("COM2"), 1)});
        sheet.restart();
        sheet.next();
        sheet.next();
        EXPECT_EQ(sheet.currentId(), CAddInstSheet::PageUsb);
        return int(QDialog::Rejected);
    });
    EXPECT_EQ(doc.instrument.closes, 0);
}

// Cancel on every page: the entry goes back to the document exactly once, an open link is closed.
TEST_F(WizardTest, CancelAtEveryPage)
{
    for (int pages = 0; pages < 3; ++pages) {
        SCOPED_TRACE(pages);
        FakeDocument d;
        RunAddInstrumentWizard(d, nullptr, [pages](CAddInstSheet &sheet) {
            UseDevices(sheet, {Device(QStringLiteral("Q305"), QStringLiteral("COM7"), 1)});
            sheet.restart();
            for (int i = 0; i < pages; ++i)
                sheet.next();
            return int(QDialog::Rejected);
        });
        EXPECT_EQ(d.discarded.size(), 1u);
        EXPECT_TRUE(d.accepted.empty());
        EXPECT_EQ(d.instrument.closes, pages == 2 ? 1 : 0);
    }
}

TEST_F(WizardTest, BluetoothRadioGoesToTheBluetoothPage)
{
    RunAddInstrumentWizard(doc, nullptr, [](CAddInstSheet &sheet) {
        UseDevices(sheet, {});
        sheet.restart();
        sheet.TypePage()->SetRadio(0);
        sheet.next();
        EXPECT_EQ(sheet.currentId(), CAddInstSheet::PageBt);
        sheet.back();
        EXPECT_EQ(sheet.currentId(), CAddInstSheet::PageType);
        return int(QDialog::Rejected);
    });
    EXPECT_EQ(doc.discarded.size(), 1u);
}

// What Next on the USB page puts in the record, from the entry chosen.
TEST_F(WizardTest, UsbChoiceFillsTheRecord)
{
    struct Case { int kind; int showAllRow; int type; int port; const char *name; };
    for (const Case c : {Case {2, -1, 2, 6, "Q305"}, Case {1, -1, 1, 6, "Q305"}, Case {1, 3, 1, 2, ""}}) {
        SCOPED_TRACE(c.showAllRow);
        FakeDocument d;
        RunAddInstrumentWizard(d, nullptr, [c](CAddInstSheet &sheet) {
            UseDevices(sheet, {Device(QStringLiteral("Q305"), QStringLiteral("COM7"), c.kind)});
            sheet.restart();
            sheet.next();
            if (c.showAllRow >= 0) {
                sheet.UsbPage()->ShowAll()->setChecked(true);
                sheet.UsbPage()->OnShowAllPorts();
                sheet.UsbPage()->Devices()->setCurrentIndex(c.showAllRow);
                sheet.UsbPage()->OnCbnSelchangeDevices();
            }
            sheet.next();
            return int(QDialog::Rejected);
        });
        ASSERT_EQ(d.instrument.starts.size(), 1u);
        EXPECT_EQ(d.instrument.starts[0].Type, c.type);
        EXPECT_EQ(d.instrument.starts[0].PortNum, c.port);
        EXPECT_EQ(d.instrument.starts[0].DevName, QString::fromLatin1(c.name));
    }
}

// Run without an entry from a document, the sheet makes its own and answers for it.
TEST_F(WizardTest, SheetWithoutAnEntryMakesItsOwn)
{
    CAddInstSheet sheet;
    sheet.AddWizardPages();
    sheet.OnInitDialog();
    EXPECT_TRUE(sheet.OwnsInstrument());
    ASSERT_NE(sheet.Instrument(), nullptr);
    EXPECT_EQ(sheet.Instrument()->Comm(), nullptr);

    CAddInstSheet handed;
    handed.AddWizardPages();
    handed.SetInstrument(&doc.instrument);
    handed.OnInitDialog();
    EXPECT_FALSE(handed.OwnsInstrument());
    EXPECT_EQ(handed.Instrument(), &doc.instrument);
}

TEST_F(WizardTest, PresetLinkKindPicksTheRadio)
{
    struct Case { int type; int before; int after; };
    for (const Case c : {Case {-1, 0, 0}, Case {1, 0, 1}, Case {2, 0, 1}, Case {3, 1, 0}}) {
        CAddInstSheet sheet;
        sheet.AddWizardPages();
        sheet.TypePage()->SetRadio(c.before);
        sheet.m_Record.Type = c.type;
        sheet.OnInitDialog();
        EXPECT_EQ(sheet.TypePage()->Radio(), c.after) << c.type;
    }
}

// Next on the Bluetooth page goes to the finish page, never on to the USB page that follows it.
TEST_F(WizardTest, BluetoothPageLeadsToTheFinishPage)
{
    RunAddInstrumentWizard(doc, nullptr, [](CAddInstSheet &sheet) {
        UseDevices(sheet, {});
            sheet.BtPage()->SetDeviceSource([](QList<DevType> &out, int mask) {
            if (mask == 4)
                out = {Device(QStringLiteral("Q541 Nave"), QStringLiteral("COM6"), 0)};
        });
        sheet.restart();
        sheet.TypePage()->SetRadio(0);
        sheet.next();
        sheet.next();
        EXPECT_EQ(sheet.currentId(), CAddInstSheet::PageFinish);
        EXPECT_EQ(sheet.m_Record.Type, 3);
        EXPECT_EQ(sheet.m_Record.PortNum, 5);
        EXPECT_EQ(sheet.m_Record.FoundName, QStringLiteral("Q541 Nave"));
        sheet.back();
        EXPECT_EQ(sheet.currentId(), CAddInstSheet::PageBt);
        return int(QDialog::Rejected);
    });
    ASSERT_EQ(doc.instrument.starts.size(), 1u);
    EXPECT_EQ(doc.instrument.closes, 1);
}

} // namespace
