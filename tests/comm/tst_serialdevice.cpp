// Serial node layer, COM number map, FTDI listing, the port object's ring and lines, and the
// removal watcher, against pseudo-terminals and a fake sysfs tree.

#include "PtyLink.h"
#include "TestSupport.h"

#include "comm/CommPort.h"
#include "comm/FtdiDevices.h"
#include "comm/PortMap.h"
#include "comm/PortWatcher.h"
#include "comm/SerialDevice.h"
#include "util/AppProfile.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

class SerialTest : public AppTest
{
protected:
    void TearDown() override
    {
        CPortMap::SetRoots({}, {});
    }
};

// A sysfs and /dev tree with two UARTs (one not fitted), an FTDI logger and an ACM device.
class FakeSystem
{
public:
    explicit FakeSystem(const QString &ftdiTarget)
    {
        const QString root = m_dir.path();
        sys = root + "/sys";
        dev = root + "/dev";
        QDir().mkpath(dev + "/serial/by-id");
        MakeTty("ttyS0", sys + "/devices/platform/serial8250/tty/ttyS0", "serial8250", "4");
        MakeTty("ttyS1", sys + "/devices/platform/serial8250/tty/ttyS1", "serial8250", "0");
        const QString ftdiUsb = sys + "/devices/pci0/usb1/1-1";
        MakeUsb(ftdiUsb, "0403", "6001", "FT123", "Tessaro logger");
        MakeTty("ttyUSB0", ftdiUsb + "/1-1:1.0/ttyUSB0", "ftdi_sio", {});
        const QString acmUsb = sys + "/devices/pci0/usb1/1-2";
        MakeUsb(acmUsb, "2341", "0043", "A1", "Other");
        MakeTty("ttyACM0", acmUsb + "/1-2:1.0/tty/ttyACM0", "cdc_acm", {});
        // A console without a device behind it.
        QDir().mkpath(sys + "/class/tty/tty1");
        QFile::link(ftdiTarget, dev + "/ttyUSB0");
        QFile::link(dev + "/ttyUSB0", dev + "/serial/by-id/usb-Tessaro_logger_FT123-if00-port0");
        CPortMap::SetRoots(sys, dev);
    }

    QString sys;
    QString dev;

private:
    void MakeUsb(const QString &path, const char *vid, const char *pid, const char *serial, const char *product)
    {
        QDir().mkpath(path);
        Write(path + "/idVendor", vid);
        Write(path + "/idProduct", pid);
        Write(path + "/serial", serial);
        Write(path + "/product", product);
    }
    void MakeTty(const QString &name, const QString &deviceDir, const QString &driver, const QString &type)
    {
        QDir().mkpath(deviceDir);
        QDir().mkpath(sys + "/bus/drivers/" + driver);
        QFile::link(sys + "/bus/drivers/" + driver, deviceDir + "/driver");
        const QString cls = sys + "/class/tty/" + name;
        QDir().mkpath(cls);
        QFile::link(deviceDir, cls + "/device");
        if (!type.isEmpty())
            Write(cls + "/type", type.toLatin1());
    }
    static void Write(const QString &path, const QByteArray &text)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text + "\n");
    }

    QTemporaryDir m_dir;
};

// Fills the port's ring from the far end and waits until every byte is in.
int PollAll(CCommPort &port, int expected)
{
    int total = 0;
    WaitUntil([&] {
        total += port.PollPort();
        return total >= expected;
    });
    return total;
}

} // namespace

TEST_F(SerialTest, SerialDeviceOpensPtyRawAndMovesBytesBothWays)
{
    PtyLink far;
    ASSERT_TRUE(far.IsOpen());
    CSerialDevice dev;
    ASSERT_TRUE(dev.Open(far.SlavePath()));
    termios tio {};
    ASSERT_EQ(::tcgetattr(dev.Handle(), &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), speed_t(B115200));
    EXPECT_EQ(tio.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), tcflag_t(0));
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), tcflag_t(0));

    uint8_t buf[16];
    EXPECT_EQ(dev.Read(buf, sizeof buf), 0); // nothing there: returns at once
    ASSERT_TRUE(far.Send(QByteArray("\x00\x0A\x3A\xFFok", 6)));
    ASSERT_TRUE(WaitUntil([&] { return dev.BytesWaiting() == 6; }));
    ASSERT_EQ(dev.Read(buf, sizeof buf), 6);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(buf), 6), QByteArray("\x00\x0A\x3A\xFFok", 6));

    const uint8_t out[] = {':', '0', '1', '\r', '\n'};
    EXPECT_EQ(dev.Write(out, 5), 5);
    EXPECT_EQ(far.ReceiveUntil([](const QByteArray &b) { return b.size() >= 5; }), QByteArray(":01\r\n"));
    EXPECT_TRUE(dev.Close());
    EXPECT_FALSE(dev.IsOpen());
}

TEST_F(SerialTest, OpenOfMissingNodeFails)
{
    CSerialDevice dev;
    EXPECT_FALSE(dev.Open(profile.Dir() + "/no-such-node"));
    EXPECT_FALSE(dev.IsOpen());
    EXPECT_FALSE(dev.LastError().isEmpty());
}

TEST_F(SerialTest, PortOpensThroughExplicitEntryAndCloses)
{
    PtyLink far;
    MapComPort(201, far.SlavePath());
    CCommPort port;
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.GetPortIndex(), -1);
    ASSERT_TRUE(port.Open(200));
    EXPECT_EQ(port.GetPortIndex(), 200);
    EXPECT_TRUE(port.Close());
    EXPECT_EQ(port.GetPortIndex(), -1);
    EXPECT_TRUE(port.Close()); // closed already
    EXPECT_FALSE(port.Open(201)); // COM202 is not mapped
    EXPECT_FALSE(port.IsOpen());
}

// The busy indication the user interface installs is on for the whole of an open, and off again
// whichever way the open ends.
TEST_F(SerialTest, OpenShowsTheBusyIndicationUntilItEnds)
{
    PtyLink far;
    MapComPort(201, far.SlavePath());
    std::vector<bool> shown;
    bool openDuring = false;
    CCommServices services;
    CCommPort port(services);
    services.busyIndicator = [&](bool busy) {
        shown.push_back(busy);
        if (!busy)
            openDuring = port.IsOpen();
    };
    ASSERT_TRUE(port.Open(200));
    EXPECT_EQ(shown, (std::vector<bool> {true, false}));
    EXPECT_TRUE(openDuring);
    EXPECT_FALSE(port.Open(201));
    EXPECT_FALSE(port.Open(-1));
    EXPECT_EQ(shown, (std::vector<bool> {true, false, true, false, true, false}));
    services.busyIndicator = {};
    ASSERT_TRUE(port.Open(200));
    EXPECT_EQ(shown.size(), 6u);
}

TEST_F(SerialTest, LineOperationsWriteTheirMarkersEvenWithoutLines)
{
    PtyLink far;
    MapComPort(201, far.SlavePath());
    CCommPort port;
    ASSERT_TRUE(port.Open(200));
    port.SetRTS();
    port.ClrRTS();
    port.SetDTR();
    port.ClrDTR();
    const QStringList expected = {"<<<<<<<<<<<<SETRTS>>>>>>>>>>>>>\n", "<<<<<<<<<<<<CLRRTS>>>>>>>>>>>>>\n",
                                  "<<<<<<<<<<<<SETDTR>>>>>>>>>>>>>\n", "<<<<<<<<<<<<CLRDTR>>>>>>>>>>>>>\n"};
    EXPECT_EQ(port.LineLog(), expected);
    EXPECT_TRUE(port.IsOpen()); // a failing line ioctl is harmless
}

TEST_F(SerialTest, RingReadsWhatIsWaitingAndWrapsInTwoChunks)
{
    PtyLink far;
    MapComPort(201, far.SlavePath());
    CCommPort port;
    ASSERT_TRUE(port.Open(200));

    ASSERT_TRUE(far.Send("abc"));
    EXPECT_EQ(PollAll(port, 3), 3);
    EXPECT_EQ(port.GetRxCount(), 3);
    EXPECT_EQ(port.PollPort(), 0);
    EXPECT_EQ(port.GetLastPollCount(), 0); // the last poll moved nothing
    uint8_t buf[64] = {};
    EXPECT_EQ(port.Read(buf, 64), 3); // asked for more than waits
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(buf), 3), QByteArray("abc"));
    EXPECT_EQ(port.GetRxCount(), 0);

    // Put the positions just before the end so the next bytes wrap.
    port.RingRead() = port.RingWrite() = CCommPort::kRingSize - 3;
    ASSERT_TRUE(far.Send("0123456789"));
    EXPECT_EQ(PollAll(port, 10), 10);
    EXPECT_EQ(port.RingWrite(), 7);
    EXPECT_EQ(port.GetRxCount(), 10);
    EXPECT_EQ(port.Read(buf, 4), 4);
    EXPECT_EQ(port.Read(buf + 4, 64), 6);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(buf), 10), QByteArray("0123456789"));

    port.ClearRxBuffer();
    EXPECT_EQ(port.GetRxCount(), 0);
    EXPECT_EQ(port.RingRead(), 0);
}

TEST_F(SerialTest, FullRingIsEmptiedAndNeverLooksEmptyWhenFull)
{
    PtyLink far;
    MapComPort(201, far.SlavePath());
    CCommPort port;
    ASSERT_TRUE(port.Open(200));
    // One byte short of the whole ring is as full as it gets.
    port.RingRead() = 0;
    port.RingWrite() = CCommPort::kRingSize - 1;
    EXPECT_EQ(port.GetRxCount(), CCommPort::kRingSize - 1);
    ASSERT_TRUE(far.Send("xyz"));
    EXPECT_EQ(PollAll(port, 3), 3);
    // The stale contents went, the new bytes are kept.
    EXPECT_EQ(port.GetRxCount(), 3);
    uint8_t buf[3];
    EXPECT_EQ(port.Read(buf, 3), 3);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(buf), 3), QByteArray("xyz"));

    // Two bytes of room: the poll takes only one, and the ring does not wrap onto its read position.
    port.RingRead() = 10;
    port.RingWrite() = 8;
    ASSERT_TRUE(far.Send("12"));
    ASSERT_TRUE(WaitUntil([&] { return port.m_ComDevice.BytesWaiting() == 2; }));
    EXPECT_EQ(port.PollPort(), 1);
    EXPECT_EQ(port.RingWrite(), 9);
    EXPECT_EQ(port.GetRxCount(), CCommPort::kRingSize - 1);
}

TEST_F(SerialTest, PortMapNumbersNodesStablyAndSkipsUnfittedUarts)
{
    PtyLink far;
    FakeSystem system(far.SlavePath());
    const QList<CPortMap::Node> nodes = CPortMap::ScanSystem();
    QMap<QString, int> numbers;
    for (const auto &n : nodes)
        numbers.insert(n.name, n.comNumber);
    EXPECT_EQ(numbers.value("ttyS0"), 1);
    EXPECT_FALSE(numbers.contains("ttyS1")); // type 0: not fitted
    EXPECT_FALSE(numbers.contains("tty1"));  // no device behind it
    ASSERT_TRUE(numbers.contains("ttyUSB0"));
    ASSERT_TRUE(numbers.contains("ttyACM0"));
    EXPECT_GE(numbers.value("ttyUSB0"), 33);
    EXPECT_NE(numbers.value("ttyUSB0"), numbers.value("ttyACM0"));

    for (const auto &n : nodes)
        if (n.name == "ttyUSB0") {
            EXPECT_EQ(n.driver, "ftdi_sio");
            EXPECT_TRUE(n.stableKey.endsWith("usb-Tessaro_logger_FT123-if00-port0"));
        }
    // Numbers survive a new scan and are kept in the profile under the stable name.
    const QList<CPortMap::Node> again = CPortMap::ScanSystem();
    for (const auto &n : again)
        EXPECT_EQ(n.comNumber, numbers.value(n.name)) << n.name.toStdString();
    const int usb = numbers.value("ttyUSB0");
    EXPECT_TRUE(CPortMap::DevicePath(usb).endsWith("usb-Tessaro_logger_FT123-if00-port0"));
    EXPECT_EQ(CPortMap::DevicePath(1), system.dev + "/ttyS0");
    EXPECT_TRUE(CPortMap::DevicePath(0).isEmpty());
    EXPECT_TRUE(CPortMap::DevicePath(256).isEmpty());

    // An explicit entry wins over the automatic numbers.
    MapComPort(usb, "/tmp/elsewhere");
    EXPECT_EQ(CPortMap::DevicePath(usb), "/tmp/elsewhere");
}

TEST_F(SerialTest, EnumerationListsNodesAndExplicitEntriesElseProbes)
{
    PtyLink far;
    {
        FakeSystem system(far.SlavePath());
        MapComPort(201, far.SlavePath());
        MapComPort(202, profile.Dir() + "/missing");
        QList<PortClassType> ports;
        CCommPort::EnumeratePorts(ports);
        QStringList names;
        for (const auto &p : ports) {
            names << p.PortName;
            EXPECT_EQ(p.Value, -1);
            EXPECT_TRUE(p.Text2.isEmpty());
        }
        EXPECT_TRUE(names.contains("COM1"));
        EXPECT_TRUE(names.contains("COM201"));
        EXPECT_FALSE(names.contains("COM202")); // its node does not exist
        EXPECT_EQ(names.size(), 4);
    }
    // No node with a driver and no explicit entry in reach: the probe of COM1..255 answers.
    QTemporaryDir empty;
    CPortMap::SetRoots(empty.path() + "/sys", empty.path() + "/dev");
    TsrProfile().DeleteEntry("Ports", "COM201");
    TsrProfile().DeleteEntry("Ports", "COM202");
    QDir().mkpath(empty.path() + "/dev");
    QFile::link(far.SlavePath(), empty.path() + "/dev/ttyS4");
    QList<PortClassType> ports;
    CCommPort::EnumeratePorts(ports);
    ASSERT_EQ(ports.size(), 1);
    EXPECT_EQ(ports[0].PortName, "COM5");
    EXPECT_TRUE(ports[0].InstanceId.isEmpty());
}

TEST_F(SerialTest, FtdiDevicesAreFoundByVendorAndOpenedByComNumber)
{
    PtyLink far;
    FakeSystem system(far.SlavePath());
    const QList<FtdiDeviceInfo> list = FtdiDevices::List();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].name, "ttyUSB0");
    EXPECT_EQ(list[0].serial, "FT123");
    EXPECT_EQ(list[0].description, "Tessaro logger");
    EXPECT_EQ(FtdiDevices::Count(), 1);
    const int com = FtdiDevices::GetComPortNumber(0);
    EXPECT_GE(com, 33);
    EXPECT_EQ(FtdiDevices::GetComPortNumber(1), 0);

    CCommPort port;
    port.SetLinkType(ltUsbD2xx);
    EXPECT_FALSE(port.Open(com)); // no device has COM number com + 1
    EXPECT_FALSE(port.IsOpen());
    ASSERT_TRUE(port.Open(com - 1));
    EXPECT_EQ(port.GetPortIndex(), com - 1);
    ASSERT_TRUE(far.Send("ft"));
    EXPECT_EQ(PollAll(port, 2), 2);
    const uint8_t hello[] = {'h', 'i'};
    EXPECT_EQ(port.WritePort(hello, 2), 2);
    EXPECT_EQ(far.ReceiveUntil([](const QByteArray &b) { return b.size() >= 2; }), QByteArray("hi"));
    port.SetRTS(); // no effect on this link, but the marker is written
    EXPECT_EQ(port.LineLog().size(), 1);
    EXPECT_TRUE(port.Close());
}

TEST_F(SerialTest, WatcherReportsVanishedNodeOnceAndFreesTheDonglePort)
{
    auto far = std::make_unique<PtyLink>();
    MapComPort(201, far->SlavePath());
    CCommServices services;
    CPortWatcher watcher(services);
    QSignalSpy spy(&watcher, &CPortWatcher::portRemoved);
    watcher.Watch(201);
    EXPECT_TRUE(watcher.IsWatching(201));
    EXPECT_TRUE(watcher.CheckNow().isEmpty());

    // Pretend the dongle sits on that port.
    CDongleShared &dongle = services.Dongle();
    dongle.SharedDonglePort = 200;
    dongle.SharedDongleHandle = ::open("/dev/null", O_RDWR);
    dongle.booted = 1;

    far->CloseMaster();
    QList<int> gone;
    ASSERT_TRUE(WaitUntil([&] {
        gone = watcher.CheckNow();
        return !gone.isEmpty();
    }));
    EXPECT_EQ(gone, QList<int>{201});
    EXPECT_EQ(spy.count(), 1);
    EXPECT_TRUE(watcher.DeviceRemoved());
    EXPECT_FALSE(watcher.IsWatching(201));
    EXPECT_TRUE(watcher.CheckNow().isEmpty());
    EXPECT_EQ(dongle.SharedDonglePort, -1);
    EXPECT_EQ(dongle.SharedDongleHandle, -1);
    EXPECT_EQ(dongle.booted, 0);
}

TEST(DongleSharedTest, PortsOfOneServicesShareTheDongleUntilItIsReset)
{
    CCommServices services;
    CCommPort first(services);
    CCommPort second(services);
    CCommPort alone;
    first.SetDongleBooted(1);
    CDongleShared &dongle = services.Dongle();
    dongle.SharedDongleHandle = ::open("/dev/null", O_RDWR);
    dongle.SharedDonglePort = 4;
    dongle.DongleUsers = 1;
    dongle.received.push_back(BgapiPacketType {});
    dongle.endpoints[5].buffer = std::make_unique<uint8_t[]>(16);
    dongle.endpoints[5].capacity = 16;
    dongle.endpoints[5].write = 3;
    EXPECT_EQ(second.IsDongleBooted(), 1);
    EXPECT_EQ(second.ReceivedPackets().size(), 1u);
    EXPECT_EQ(second.GetEndpointUnread(5), 3);
    EXPECT_EQ(alone.IsDongleBooted(), 0) << "a stand-alone port has a dongle of its own";
    EXPECT_TRUE(alone.ReceivedPackets().empty());

    dongle.Reset();
    EXPECT_EQ(dongle.SharedDongleHandle, -1);
    EXPECT_EQ(dongle.SharedDonglePort, -1);
    EXPECT_EQ(dongle.DongleUsers, 0);
    EXPECT_EQ(second.IsDongleBooted(), 0);
    EXPECT_TRUE(second.ReceivedPackets().empty());
    EXPECT_EQ(second.GetEndpointUnread(5), 0);
    EXPECT_EQ(second.Endpoint(5).capacity, 0);
}

TEST_F(SerialTest, RemovalOfAnotherPortLeavesTheDongleAlone)
{
    CCommServices services;
    services.Dongle().SharedDonglePort = 4;
    services.Dongle().booted = 1;
    HandleComPortRemoved(services, 7);
    EXPECT_EQ(services.Dongle().SharedDonglePort, 4);
    EXPECT_EQ(services.Dongle().booted, 1);
}
