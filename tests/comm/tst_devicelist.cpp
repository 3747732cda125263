// The identification tool's device list: what is handed to the tool, how its results are read.

#include "DeviceScan.h"
#include "TestSupport.h"

#include "comm/CommPort.h"
#include "comm/DeviceList.h"
#include "util/AppProfile.h"
#include "util/IniFile.h"
#include "util/ResString.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {

class DeviceListTest : public AppTest
{
protected:
    void SetUp() override
    {
        QDir().mkpath(QFileInfo(DeviceList::ProfilePath()).absolutePath());
        // The tool has run once before, so its key exists.
        QSettings s(DeviceList::ProfilePath(), QSettings::IniFormat);
        s.setValue("Devices/NumFound", "0");
        s.sync();
    }
    // A stand-in for the tool: records what it was handed and leaves 'results' behind.
    void InstallTool(const std::function<void(QSettings &)> &results)
    {
        services.toolRunner = ([this, results](const QString &program, DeviceList::ToolDone done) {
            ++runs;
            ranProgram = program;
            QSettings s(DeviceList::ProfilePath(), QSettings::IniFormat);
            seenNumFound = s.value("Devices/NumFound").toString();
            seenMask = s.value("Devices/SearchMask").toString();
            seenClass = s.value("Devices/CallingClassName");
            seenWindow = s.value("Devices/CallingWindowName");
            activatedBefore = activated;
            if (results)
                results(s);
            s.sync();
            done(true);
        });
    }

    // The default runner to its end: whether the tool ran.
    static std::optional<bool> RunTool()
    {
        auto ran = std::make_shared<std::optional<bool>>();
        DeviceList::DefaultToolRunner(QStringLiteral("PortScout"), [ran](bool r) { *ran = r; });
        QDeadlineTimer deadline(20000);
        while (!*ran && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return *ran;
    }

    CCommServices services;
    int runs = 0;
    QString ranProgram;
    QString seenNumFound;
    QString seenMask;
    QVariant seenClass;
    QVariant seenWindow;
    int activated = 0;
    int activatedBefore = -1;
};

} // namespace

TEST_F(DeviceListTest, HandsMaskToTheToolAndResetsTheCount)
{
    {
        QSettings s(DeviceList::ProfilePath(), QSettings::IniFormat);
        s.setValue("Devices/NumFound", "3");
    }
    InstallTool({});
    QList<DevType> devices;
    devices = ScanDevices(services, 5);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(ranProgram, "PortScout");
    EXPECT_EQ(seenNumFound, "0");
    EXPECT_EQ(seenMask, "5");
    EXPECT_TRUE(devices.isEmpty());
}

// A caller that goes while the tool runs gets nothing when it ends, and a search it still had
// waiting behind that one never runs; the caller that stayed gets its list.
TEST_F(DeviceListTest, ACallerThatWentGetsNothingAndItsWaitingSearchNeverRuns)
{
    std::vector<DeviceList::ToolDone> held;
    QStringList masks;
    services.toolRunner = [&](const QString &, DeviceList::ToolDone done) {
        QSettings s(DeviceList::ProfilePath(), QSettings::IniFormat);
        masks << s.value("Devices/SearchMask").toString();
        s.setValue("Devices/NumFound", "1");
        s.setValue("Device0/ProdString", "Q208 Registrador");
        s.setValue("Device0/ComPort", "COM7");
        s.sync();
        held.push_back(std::move(done));
    };
    auto running = std::make_unique<QObject>();
    auto waiting = std::make_unique<QObject>();
    QObject stays;
    int gotRunning = 0;
    int gotWaiting = 0;
    QList<DevType> found;
    CCommPort::FindDevices(services, 1, running.get(), [&](const QList<DevType> &) { ++gotRunning; });
    CCommPort::FindDevices(services, 2, waiting.get(), [&](const QList<DevType> &) { ++gotWaiting; });
    CCommPort::FindDevices(services, 4, &stays, [&](const QList<DevType> &d) { found = d; });
    ASSERT_EQ(held.size(), 1u);
    running.reset();
    waiting.reset();
    std::exchange(held.front(), {})(true);
    QDeadlineTimer deadline(20000);
    while (held.size() < 2 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(held.size(), 2u);
    std::exchange(held.back(), {})(true);
    while (services.DeviceScans()->running && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_FALSE(services.DeviceScans()->running);
    EXPECT_EQ(masks.join(u' ').toStdString(), "1 4");
    EXPECT_EQ(gotRunning, 0);
    EXPECT_EQ(gotWaiting, 0);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found.front().ProdString, "Q208 Registrador");
}

TEST_F(DeviceListTest, MissingDeviceKeyLeavesItsElementEmpty)
{
    InstallTool([](QSettings &s) {
        s.setValue("Devices/NumFound", "2");
        s.beginGroup("Device1");
        s.setValue("FullPath", "/sys/bus/usb/devices/1-4");
        s.setValue("PID", "6001");
        s.setValue("Power", "100mA");
        s.setValue("SerNum", "FT4711");
        s.setValue("VID", "0403");
        s.setValue("ProdString", "MV USB to Bluetooth");
        s.setValue("VersionMajor", "2");
        s.setValue("VersionMinor", "10");
        s.setValue("ComPort", "COM12");
        s.setValue("BtAddr", "00:11:22:33:44:55");
        s.setValue("Format", "3");
        s.setValue("Subsidiary", " 4x");
        s.setValue("Facility", "-5");
        s.setValue("Model", "5207");
        s.setValue("InstSerNum", "12345");
        s.setValue("BpsRate", "9600");
        s.setValue("DevType", "2");
        s.endGroup();
    });
    QList<DevType> devices;
    devices = ScanDevices(services, 1);
    ASSERT_EQ(devices.size(), 2);
    EXPECT_TRUE(devices[0].FullPath.isEmpty());
    EXPECT_EQ(devices[0].BpsRate, 0);
    const DevType &d = devices[1];
    EXPECT_EQ(d.FullPath, "/sys/bus/usb/devices/1-4");
    EXPECT_EQ(d.PID, "6001");
    EXPECT_EQ(d.Power, "100mA");
    EXPECT_EQ(d.SerNum, "FT4711");
    EXPECT_EQ(d.VID, "0403");
    EXPECT_EQ(d.ProdString, "MV USB to Bluetooth");
    EXPECT_EQ(d.VersionMajor, "2");
    EXPECT_EQ(d.VersionMinor, "10");
    EXPECT_EQ(d.ComPort, "COM12");
    EXPECT_EQ(d.PortIndex, 11);
    EXPECT_EQ(d.BtAddr, "00:11:22:33:44:55");
    EXPECT_EQ(d.Format, 3);
    EXPECT_EQ(d.Subsidiary, 4);
    EXPECT_EQ(d.Facility, -5);
    EXPECT_EQ(d.Model, 5207);
    EXPECT_EQ(d.InstSerNum, "12345");
    EXPECT_EQ(d.BpsRate, 9600);
    EXPECT_EQ(d.DevType, 2);
    EXPECT_EQ(d.DevKind, 2);
}

TEST_F(DeviceListTest, PortIndexBaudDefaultAndMissingValues)
{
    InstallTool([](QSettings &s) {
        s.setValue("Devices/NumFound", "3");
        s.setValue("Device0/ComPort", "COM3");
        s.setValue("Device0/BpsRate", "0");
        s.setValue("Device0/SerNum", "first");
        s.setValue("Device1/ComPort", "USB");
        // Device1 has no SerNum and no BpsRate.
        s.setValue("Device2/ComPort", "COMx5");
    });
    QList<DevType> devices;
    devices = ScanDevices(services, 7);
    ASSERT_EQ(devices.size(), 3);
    EXPECT_EQ(devices[0].PortIndex, 2);
    EXPECT_EQ(devices[0].BpsRate, 115200);
    EXPECT_EQ(devices[1].PortIndex, -1);
    EXPECT_EQ(devices[1].BpsRate, 115200);
    EXPECT_TRUE(devices[1].SerNum.isEmpty()); // never the text of the value read before it
    EXPECT_EQ(devices[2].PortIndex, 4);
}

TEST_F(DeviceListTest, GarbledCountIsBounded)
{
    InstallTool([](QSettings &s) { s.setValue("Devices/NumFound", "999999"); });
    QList<DevType> devices;
    devices = ScanDevices(services, 1);
    EXPECT_EQ(devices.size(), DeviceList::kMaxDevices);
    InstallTool([](QSettings &s) { s.setValue("Devices/NumFound", "many"); });
    devices = ScanDevices(services, 1);
    EXPECT_TRUE(devices.isEmpty());
}

TEST_F(DeviceListTest, WithoutTheToolsKeyNothingIsWrittenAndNothingIsFound)
{
    QFile::remove(DeviceList::ProfilePath());
    InstallTool({});
    const QList<DevType> devices = ScanDevices(services, 1);
    EXPECT_EQ(runs, 1); // the tool still runs
    EXPECT_TRUE(seenMask.isEmpty());
    EXPECT_TRUE(devices.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(DeviceList::ProfilePath()));
}

// The main window the user interface reports is named to the tool and brought back after it;
// without one (no lookup, or no window shown) the request names none.
TEST_F(DeviceListTest, CallingWindowIsNamedAndBroughtBack)
{
    struct Case { bool lookup; bool shown; QVariant className; QVariant windowName; int activations; };
    for (const Case &c : {Case {true, true, QStringLiteral("Tessaro II CP"), QStringLiteral("Tessaro - obra 12"), 1},
                          Case {true, false, QVariant(), QVariant(), 0},
                          Case {false, false, QVariant(), QVariant(), 0}}) {
        SCOPED_TRACE(c.lookup * 2 + c.shown);
        QFile::remove(DeviceList::ProfilePath());
        {
            QSettings s(DeviceList::ProfilePath(), QSettings::IniFormat);
            s.setValue("Devices/NumFound", "0");
        }
        activated = 0;
        InstallTool({});
        if (c.lookup) {
            services.mainWindowLookup = ([this, &c]() -> std::optional<DeviceList::CallingWindow> {
                if (!c.shown)
                    return std::nullopt;
                return DeviceList::CallingWindow {QStringLiteral("Tessaro - obra 12"), [this] { ++activated; }};
            });
        } else {
            services.mainWindowLookup = {};
        }
        QList<DevType> devices;
        devices = ScanDevices(services, 7);
        EXPECT_EQ(seenClass, c.className);
        EXPECT_EQ(seenWindow, c.windowName);
        EXPECT_EQ(activatedBefore, 0);
        EXPECT_EQ(activated, c.activations);
    }
}

// A tool that cannot start has found nothing: the devices of an earlier run are not listed
// again, and the user is told that the process could not be started (message 600, its path).
TEST_F(DeviceListTest, MissingToolFindsNothingAndSaysSo)
{
    const QString appDir = profile.Dir() + "/programs";
    QDir().mkpath(appDir);
    {
        SharedProfileScope shared;
        TsrProfile().WriteProfileString("Settings", "AppDirectory", appDir);
    }
    {
        QSettings s(DeviceList::ProfilePath(), QSettings::IniFormat);
        s.setValue("Devices/NumFound", "1");
        s.setValue("Device0/ProdString", "Q208 earlier");
        s.setValue("Device0/ComPort", "COM40");
    }
    QList<DevType> devices;
    devices = ScanDevices(services, 1);
    ASSERT_EQ(messages.Count(), 1) << messages.Texts().join('|').toStdString();
    EXPECT_EQ(messages.Texts().front(),
              LoadResString(Str::k600_InicioProcesoHa).replace(QStringLiteral("%s"), appDir + "/PortScout"));
    EXPECT_TRUE(devices.isEmpty());
    // Present but not startable: the same message.
    {
        QFile f(appDir + "/PortScout");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a program");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    messages.Clear();
    EXPECT_EQ(RunTool(), false);
    EXPECT_EQ(messages.Count(), 1);
    QFile::remove(appDir + "/PortScout");

    // Present: started by its full path, its end told, no message.
    const QString tool = appDir + "/PortScout";
    QFile f(tool);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\nexit 0\n");
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    messages.Clear();
    EXPECT_EQ(RunTool(), true);
    EXPECT_EQ(messages.Count(), 0);
}

namespace {
QStringList g_warnings;
void CollectWarning(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtWarningMsg)
        g_warnings << text;
}
} // namespace

// The tool's file is outside input: a value in variant form (here a list claiming 0x20000000
// elements, which a variant decoder would reserve room for) is passed over with a warning and
// never decoded; the plain values around it are read, and the request written back keeps it.
TEST_F(DeviceListTest, VariantValuesInTheToolsFileAreIgnoredWithAWarning)
{
    const QByteArray hostile = "@Variant(\\0\\0\\0\\t\\0\\x20\\0\\0\\0)";
    const QByteArray text = "[Devices]\nNumFound=2\nSearchMask=@Variant(\\0\\0\\0\\t\\0\\x20\\0\\0\\0)\n\n"
                            "[Device0]\nProdString=" + hostile + "\nComPort=COM5\nSerNum=\"@@A1, B2\"\n"
                            "BpsRate=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\0\\x10)\n\n"
                            "[Device1]\nProdString=Q208 Registrador A0012345\nComPort=COM7\n";
    // The stand-in writes the file as bytes: a QSettings of its own would decode it.
    services.toolRunner = [&text](const QString &, DeviceList::ToolDone done) {
        QFile f(DeviceList::ProfilePath());
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(text);
        done(true);
    };
    g_warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(CollectWarning);
    QList<DevType> devices;
    devices = ScanDevices(services, 1);
    // A second run writes its request into the hostile file and reads it again.
    QList<DevType> again;
    again = ScanDevices(services, 5);
    qInstallMessageHandler(previous);

    ASSERT_EQ(devices.size(), 2);
    EXPECT_TRUE(devices[0].ProdString.isEmpty());
    EXPECT_EQ(devices[0].ComPort, "COM5");
    EXPECT_EQ(devices[0].SerNum, "@A1, B2");
    EXPECT_EQ(devices[0].BpsRate, 115200);
    EXPECT_EQ(devices[1].ProdString, "Q208 Registrador A0012345");
    EXPECT_EQ(devices[1].PortIndex, 6);
    EXPECT_EQ(again.size(), 2);
    EXPECT_GE(g_warnings.size(), 3) << g_warnings.join('|').toStdString();
    EXPECT_TRUE(g_warnings.join('|').contains("ProdString"));
}

// What the request writes reads back as the same text, whatever characters it holds.
TEST(DeviceListFile, ValuesRoundTripAsPlainText)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("PortScout.ini");
    const QStringList values {"plain", " blank ends ", "a;b", "a,b", "x=y", "\"quoted\"", "back\\slash",
                              "@Variant(0)", "@@", "ñandú Ω", "", "line\nbreak"};
    CIniFile out;
    for (int i = 0; i < values.size(); ++i)
        out.SetValue("Devices", QStringLiteral("K%1").arg(i), values[i]);
    ASSERT_TRUE(out.Save(path));
    CIniFile in;
    ASSERT_TRUE(in.Load(path));
    for (int i = 0; i < values.size(); ++i)
        EXPECT_EQ(in.Value("Devices", QStringLiteral("K%1").arg(i)), values[i]) << values[i].toStdString();
    EXPECT_TRUE(in.Value("Devices", "missing").isNull());
    EXPECT_FALSE(in.Value("Devices", "K10").isNull());
}

TEST(DeviceListText, NumbersFollowTheCRules)
{
    struct Case
    {
        const char *text;
        int value;
    };
    const Case cases[] = {{"12", 12}, {" 12x", 12}, {"-3", -3}, {"+7", 7}, {"x1", 0}, {"", 0}, {"\t42", 42}};
    for (const Case &c : cases)
        EXPECT_EQ(DeviceList::ParseIntLikeC(c.text), c.value) << c.text;
    EXPECT_EQ(DeviceList::PortIndexFromComText("COM1"), 0);
    EXPECT_EQ(DeviceList::PortIndexFromComText("COM255"), 254);
    EXPECT_EQ(DeviceList::PortIndexFromComText("COM"), -1);
    EXPECT_EQ(DeviceList::PortIndexFromComText(""), -1);
}
