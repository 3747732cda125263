// The USB identification tool on a fake sysfs tree: which devices each search mask finds, what
// is written for each of them, and the program itself run as the device list runs it.

#include "FakeSysfs.h"
#include "DeviceScan.h"
#include "TestSupport.h"

#include "comm/CommPort.h"
#include "comm/CommServices.h"
#include "comm/DeviceList.h"
#include "comm/PortMap.h"
#include "portscout/UsbScan.h"
#include "util/AppProfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>

#include <algorithm>

namespace {

class PortScoutTest : public AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        tree.Add({QStringLiteral("ttyUSB0"), QStringLiteral("0403"), QStringLiteral("6001"), QStringLiteral("FT4ABC"),
                  QStringLiteral("Q208 Registrador"), QStringLiteral("ftdi_sio"), {}, 1});
        tree.Add({QStringLiteral("ttyACM0"), QStringLiteral("1d50"), QStringLiteral("6018"), QStringLiteral("A0042"),
                  QStringLiteral("QX470"), QStringLiteral("cdc_acm"), {}, 2});
        tree.Add({QStringLiteral("ttyUSB1"), QStringLiteral("10c4"), QStringLiteral("ea60"), QStringLiteral("0001"),
                  QStringLiteral("MV USB to Bluetooth"), QStringLiteral("cp210x"), {}, 3});
        // Someone else's adapter, and an FTDI cable without a product string.
        tree.Add({QStringLiteral("ttyUSB2"), QStringLiteral("067b"), QStringLiteral("2303"), QString(),
                  QStringLiteral("USB-Serial Controller"), QStringLiteral("pl2303"), {}, 4});
        tree.Add({QStringLiteral("ttyUSB3"), QStringLiteral("0403"), QStringLiteral("6015"), QStringLiteral("DN01"),
                  QString(), QStringLiteral("ftdi_sio"), {}, 5});
        CPortMap::SetRoots(tree.SysRoot(), tree.DevRoot());
    }
    void TearDown() override
    {
        CPortMap::SetRoots({}, {});
        AppTest::TearDown();
    }
    static QStringList Products(const QList<DevType> &devices)
    {
        QStringList out;
        for (const DevType &d : devices)
            out << d.ProdString;
        return out;
    }

    CFakeSysfs tree;
};

} // namespace

TEST_F(PortScoutTest, EachMaskFindsItsDevices)
{
    struct Case
    {
        int mask;
        QStringList products;
    };
    const QString dongle = QStringLiteral("MV USB to Bluetooth");
    for (const Case &c : {Case {1, {"QX470 A0042", "Q208 Registrador FT4ABC", "FTDI DN01"}}, Case {2, {dongle}},
                          Case {4, {}}, Case {5, {"QX470 A0042", "Q208 Registrador FT4ABC", "FTDI DN01"}},
                          Case {7, {"QX470 A0042", "Q208 Registrador FT4ABC", dongle, "FTDI DN01"}}}) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(Products(PortScout::Scan(c.mask)), c.products);
    }
}

// Every device opens where its COM number says, with the kind the program opens it by.
TEST_F(PortScoutTest, DevicesCarryTheirIdsAndTheProgramsComNumbers)
{
    const QList<DevType> devices = PortScout::Scan(7);
    ASSERT_EQ(devices.size(), 4);
    struct Want
    {
        const char *tty;
        const char *vid;
        const char *pid;
        const char *serial;
        int kind;
        int model;
    };
    const Want want[] = {{"ttyACM0", "1d50", "6018", "A0042", 1, 5470},
                         {"ttyUSB0", "0403", "6001", "FT4ABC", 2, 5208},
                         {"ttyUSB1", "10c4", "ea60", "0001", 1, 0},
                         {"ttyUSB3", "0403", "6015", "DN01", 2, 0}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(want[i].tty);
        const DevType &d = devices[i];
        EXPECT_EQ(d.VID, want[i].vid);
        EXPECT_EQ(d.PID, want[i].pid);
        EXPECT_EQ(d.SerNum, want[i].serial);
        EXPECT_EQ(d.DevType, want[i].kind);
        EXPECT_EQ(d.DevKind, want[i].kind);
        EXPECT_EQ(d.Model, want[i].model);
        EXPECT_EQ(d.VersionMajor, "6");
        EXPECT_EQ(d.BpsRate, 115200);
        ASSERT_TRUE(d.ComPort.startsWith("COM"));
        EXPECT_EQ(CPortMap::DevicePath(d.PortIndex + 1), tree.DevRoot() + '/' + want[i].tty);
        EXPECT_EQ(d.ComPort, QStringLiteral("COM%1").arg(d.PortIndex + 1));
    }
}

// The program runs the tool by its name from its folder; a device unplugged since the last run
// is gone from the list, and a logger on another node keeps its serial number.
TEST_F(PortScoutTest, TheToolRunAsTheProgramRunsItLeavesTheDeviceList)
{
#ifndef TSR_PORTSCOUT
    GTEST_SKIP() << "PortScout not built";
#else
    CPortMap::SetRoots({}, {}); // the tool reads the tree, not this process
    tree.Export(QStringLiteral(TSR_PORTSCOUT));
    QSettings(DeviceList::ProfilePath(), QSettings::IniFormat).setValue("Devices/NumFound", "0"); // it ran before
    CCommServices services;
    QList<DevType> devices;
    devices = ScanDevices(services, 1);
    EXPECT_EQ(messages.Count(), 0);
    EXPECT_EQ(Products(devices), (QStringList {"QX470 A0042", "Q208 Registrador FT4ABC", "FTDI DN01"}));
    EXPECT_EQ(QSettings(DeviceList::ProfilePath(), QSettings::IniFormat).value("Devices/SearchMask").toString(), "1");

    tree.Remove(QStringLiteral("ttyUSB0"));
    tree.Remove(QStringLiteral("ttyACM0"));
    tree.Add({QStringLiteral("ttyUSB4"), QStringLiteral("0403"), QStringLiteral("6001"), QStringLiteral("FT4ABC"),
              QStringLiteral("Q208 Registrador"), QStringLiteral("ftdi_sio"), {}, 6});
    devices = ScanDevices(services, 1);
    ASSERT_EQ(Products(devices), (QStringList {"FTDI DN01", "Q208 Registrador FT4ABC"}));
    CPortMap::SetRoots(tree.SysRoot(), tree.DevRoot());
    EXPECT_EQ(CPortMap::DevicePath(devices[1].PortIndex + 1), tree.DevRoot() + "/ttyUSB4");
#endif
}

// A COM number beyond the built-in ports belongs to its device while the device is there; once a
// scan no longer finds it the number is free again, so devices plugged in one after another
// (each on a node of its own) never run out of numbers.
TEST_F(PortScoutTest, ComNumbersOfUnpluggedDevicesAreFreed)
{
    const QList<DevType> before = PortScout::Scan(1);
    ASSERT_EQ(before.size(), 3);
    for (int i = 0; i < 240; ++i) {
        const QString tty = QStringLiteral("ttyUSB%1").arg(10 + i);
        const QString serial = QStringLiteral("SN%1").arg(i);
        tree.Add({tty, QStringLiteral("0403"), QStringLiteral("6001"), serial, QStringLiteral("Q208 Registrador"),
                  QStringLiteral("ftdi_sio"), {}, 9});
        const QList<DevType> found = PortScout::Scan(1);
        const auto it = std::find_if(found.begin(), found.end(), [&](const DevType &d) { return d.SerNum == serial; });
        ASSERT_NE(it, found.end()) << "device " << i << " got no COM number";
        EXPECT_GE(it->PortIndex + 1, 33);
        EXPECT_LE(it->PortIndex + 1, CPortMap::MaxComNumber);
        EXPECT_EQ(CPortMap::DevicePath(it->PortIndex + 1), tree.DevRoot() + u'/' + tty);
        tree.Remove(tty);
    }
    // The devices that stayed keep their numbers; the last one's number is free after a scan.
    const QList<DevType> after = PortScout::Scan(1);
    ASSERT_EQ(after.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(after[i].ComPort, before[i].ComPort);
    EXPECT_EQ(TsrProfile().GetSectionEntries(QString::fromLatin1(CPortMap::kAssignedSection)).size(), 5);
}

// Bound Bluetooth serial ports are found with mask 4 only, by their node and remote address.
TEST_F(PortScoutTest, BoundBluetoothPortsAreListedWithMaskFour)
{
    tree.AddRfcomm(QStringLiteral("rfcomm0"), QStringLiteral("00:07:00:65:43:21"));
    tree.AddRfcomm(QStringLiteral("rfcomm3"), QStringLiteral("00:07:00:65:43:22"), 3);
    const QList<DevType> ports = PortScout::Scan(4);
    ASSERT_EQ(ports.size(), 2);
    EXPECT_EQ(ports[0].BtAddr, "00:07:00:65:43:21");
    EXPECT_EQ(ports[1].BtAddr, "00:07:00:65:43:22");
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(ports[i].ProdString.isEmpty());
        EXPECT_EQ(ports[i].DevType, PortScout::kDeviceKindSerial);
        EXPECT_EQ(ports[i].ComPort, QStringLiteral("COM%1").arg(ports[i].PortIndex + 1));
        EXPECT_EQ(CPortMap::DevicePath(ports[i].PortIndex + 1),
                  tree.DevRoot() + (i == 0 ? "/rfcomm0" : "/rfcomm3"));
    }
    EXPECT_EQ(PortScout::Scan(1).size(), 3);
    EXPECT_EQ(PortScout::Scan(7).size(), 6);
    tree.Remove(QStringLiteral("rfcomm0"));
    EXPECT_EQ(PortScout::Scan(4).size(), 1);
}

// A device list too large to read is left as it is by every path that writes it: the tool's
// results and the program's request; it reads as empty.
TEST_F(PortScoutTest, AnOversizedDeviceListIsNeverWrittenOver)
{
    QByteArray text = "[Devices]\nNumFound=1\n\n[Device0]\nProdString=Q208 Registrador FT4ABC\n;";
    text += QByteArray(5 * 1024 * 1024, 'x');
    text += '\n';
    ASSERT_TRUE(PutFileBytes(DeviceList::ProfilePath(), text));
    EXPECT_FALSE(PortScout::WriteResults(PortScout::Scan(1)));
    DeviceList::WriteRequest(1, QStringLiteral("Tessaro II CP"), QStringLiteral("w"));
    CCommServices services;
    services.toolRunner = [](const QString &, DeviceList::ToolDone done) { done(true); };
    EXPECT_TRUE(ScanDevices(services, 1).isEmpty());
#ifdef TSR_PORTSCOUT
    CPortMap::SetRoots({}, {});
    tree.Export(QStringLiteral(TSR_PORTSCOUT));
    QProcess tool;
    tool.start(QStringLiteral(TSR_PORTSCOUT), {});
    ASSERT_TRUE(tool.waitForFinished(30000));
    EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(tool.exitCode(), 0);
    CPortMap::SetRoots(tree.SysRoot(), tree.DevRoot());
#endif
    EXPECT_TRUE(FileBytes(DeviceList::ProfilePath()) == text);
}

// A value nested without end in any of the files the tool reads (both profiles and its own
// list) is passed over: the tool runs, writes its results and keeps those lines.
TEST_F(PortScoutTest, NestedVariantValuesInItsFilesDoNotStopTheTool)
{
#ifndef TSR_PORTSCOUT
    GTEST_SKIP() << "PortScout not built";
#else
    CPortMap::SetRoots({}, {});
    tree.Export(QStringLiteral(TSR_PORTSCOUT));
    const QByteArray deep = "Deep=" + NestedVariantValue(200000) + "\n";
    const QStringList files {TsrProfile().FilePath(CAppProfile::Which::Own),
                             TsrProfile().FilePath(CAppProfile::Which::Shared), DeviceList::ProfilePath()};
    for (const QString &path : files) {
        const QByteArray before = FileBytes(path);
        ASSERT_TRUE(PutFileBytes(path, before + "[Settings]\nDistType=1\n\n[Devices]\nSearchMask=1\n" + deep));
    }
    QProcess tool;
    tool.start(QStringLiteral(TSR_PORTSCOUT), {});
    ASSERT_TRUE(tool.waitForFinished(60000));
    EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tool.exitCode(), 0);
    for (const QString &path : files)
        EXPECT_TRUE(FileBytes(path).contains("\n" + deep)) << path.toStdString();
    CPortMap::SetRoots(tree.SysRoot(), tree.DevRoot());
    QList<DevType> devices;
    ASSERT_TRUE(DeviceList::ReadDevices(devices));
    EXPECT_EQ(Products(devices), (QStringList {"QX470 A0042", "Q208 Registrador FT4ABC", "FTDI DN01"}));
#endif
}
