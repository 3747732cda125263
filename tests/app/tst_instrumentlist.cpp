// The instrument list file: records read from bytes, every entry reconnected against the logger
// simulator (a USB logger found again on its new port through the identification tool's list),
// Bluetooth addresses that hold CR or LF, hostile files left alone, and the save that keeps them.

#include "../comm/InstCommandsHost.h"
#include "FakeSysfs.h"

#include "app/TsxDoc.h"
#include "comm/AddressBookRecord.h"
#include "comm/CommServices.h"
#include "comm/InstCommTsr.h"
#include "comm/PortMap.h"
#include "TimerTicks.h"
#include "util/ResString.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QThread>

#include <utility>

namespace {

constexpr int kSimCom = 217;
constexpr int kAwayCom = 240; // never mapped

QByteArray Utf16(const QString &text)
{
    QByteArray bytes;
    for (QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

// Lines as the file holds them; a line may carry any unit, CR and LF included.
QByteArray ListBytes(const QStringList &lines, bool bom = true)
{
    QByteArray bytes = bom ? QByteArray("\xFF\xFE", 2) : QByteArray();
    for (const QString &line : lines)
        bytes += Utf16(line + QStringLiteral("\r\n"));
    return bytes;
}

QString RawAddress(std::array<std::uint8_t, 6> bytes)
{
    QString text = QStringLiteral("BTAddr=");
    for (std::uint8_t b : bytes)
        text += QChar(char16_t(b));
    return text;
}

QStringList Record(const QString &name, int com, const QString &serial, const QStringList &extra = {})
{
    return QStringList {QStringLiteral("Start"), QStringLiteral("DevName=") + name, QStringLiteral("InstLocation=Sala ") + name,
                        QStringLiteral("Type=0"), QStringLiteral("PortNum=%1").arg(com - 1), QStringLiteral("Bps=9600"),
                        QStringLiteral("Serial=") + serial, QStringLiteral("Firmware=1.05;2.03")}
           + extra + QStringList {QStringLiteral("End")};
}

class InstrumentListTest : public AppTest
{
protected:
    void SetUp() override
    {
        // The data folder lives as long as the test program: each test starts without a list.
        const QString folder = QFileInfo(CTsxDoc::AddressBookPath()).absolutePath();
        QFile::remove(folder);
        QDir(folder).removeRecursively();
        sim.SetClock(&clock);
        ASSERT_TRUE(server.StartPty());
        MapComPort(kSimCom, server.SlavePath());
        services.operationHost = &host;
        services.toolRunner = [this](const QString &, DeviceList::ToolDone done) {
            ++toolRuns;
            QSettings s(DeviceList::ProfilePath(), QSettings::IniFormat);
            s.setValue("Devices/NumFound", QString::number(devices.size()));
            for (int i = 0; i < int(devices.size()); ++i) {
                s.setValue(QStringLiteral("Device%1/ProdString").arg(i), devices[size_t(i)].first);
                s.setValue(QStringLiteral("Device%1/ComPort").arg(i), devices[size_t(i)].second);
            }
            s.sync();
            done(true);
        };
    }
    void TearDown() override
    {
        doc.reset(); // closes the links before the simulator goes
        server.Stop();
    }

    void WriteList(const QByteArray &bytes)
    {
        const QString path = CTsxDoc::AddressBookPath();
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    static QByteArray ReadList()
    {
        QFile file(CTsxDoc::AddressBookPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The serial text the simulated logger reports, learnt by connecting once.
    QString SimSerial()
    {
        CInstCommTsr probe(services);
        ConnectionParamsType r;
        r.Type = 0;
        r.PortNum = kSimCom - 1;
        probe.SetLinkType(0);
        probe.OpenConnection(r);
        // The link is identified on its own events: the serial is known once that has ended.
        QDeadlineTimer deadline(20000);
        while (probe.IsIdentifying() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        const QString serial = probe.m_Config.GetSerialNumberText();
        probe.ClosePort();
        return serial;
    }
    CTsxDoc &Doc()
    {
        if (!doc)
            doc = std::make_unique<CTsxDoc>(nullptr, &services);
        return *doc;
    }
    // Loads the list, then lets the search for moved USB loggers end. The links' own traffic
    // waits: what is looked at is the state the load and its search leave.
    void Load()
    {
        Doc().LoadAddressBook();
        QDeadlineTimer deadline(20000);
        while (services.DeviceScans()->running && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_FALSE(services.DeviceScans()->running);
    }
    std::vector<CInstConnected *> Entries()
    {
        std::vector<CInstConnected *> out;
        for (const auto &[id, entry] : Doc().Instruments())
            out.push_back(entry.get());
        return out;
    }

    int toolRuns = 0;
    std::vector<std::pair<QString, QString>> devices;
    CManualTickClock clock {10000};
    LoggerSim::CLoggerSim sim;
    LoggerSim::CLoggerSimServer server {sim};
    StepsOperationHost host {&clock};
    CCommServices services {clock};
    std::unique_ptr<CTsxDoc> doc;
};

TEST_F(InstrumentListTest, EveryRecordLoadsAndAMovedUsbLoggerIsFoundBySerial)
{
    // The first record's raw address ends in CR, which the line framing once read as the end of
    // the list; the third carries only the hex form.
    const std::array<std::uint8_t, 6> awkward {0x00, 0x0A, 0x41, 0x0D, 0x42, 0x0D};
    QStringList lines = Record(QStringLiteral("Lejos"), kAwayCom, QStringLiteral("S-100"), {RawAddress(awkward)});
    const QString serial = SimSerial();
    ASSERT_FALSE(serial.isEmpty());
    lines += Record(QStringLiteral("Movido"), kAwayCom + 1, serial);
    lines += Record(QStringLiteral("Tercero"), kAwayCom + 2, QStringLiteral("S-300"), {QStringLiteral("BTAddrHex=0D0A0D0A0001")});
    WriteList(ListBytes(lines));
    // A longer serial holding this one is not taken for it; the right device comes after it.
    devices = {{QStringLiteral("Logger ") + serial + u'7', QStringLiteral("COM%1").arg(kAwayCom + 3)},
               {QStringLiteral("Logger ") + serial, QStringLiteral("COM%1").arg(kSimCom)}};

    Load();

    const auto entries = Entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0]->GetInstrumentName(), QStringLiteral("Lejos"));
    EXPECT_EQ(entries[0]->GetInstComm()->m_Connection.BTAddr, awkward);
    EXPECT_FALSE(entries[0]->IsPortOpen());
    EXPECT_EQ(entries[0]->GetConnectionState(), csClosed);

    EXPECT_TRUE(entries[1]->IsPortOpen());
    EXPECT_EQ(entries[1]->GetInstComm()->m_Connection.PortNum, kSimCom - 1);

    EXPECT_EQ(entries[2]->GetInstrumentName(), QStringLiteral("Tercero"));
    EXPECT_EQ(entries[2]->GetInstComm()->m_Connection.BTAddr, (std::array<std::uint8_t, 6> {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x01}));
    EXPECT_EQ(toolRuns, 1); // fetched once per load

    // The file written at exit holds the new port and every address, readable again.
    Doc().SaveAddressBook();
    const QByteArray saved = ReadList();
    EXPECT_TRUE(saved.startsWith(QByteArray("\xFF\xFE", 2)));
    EXPECT_TRUE(saved.contains(Utf16(QStringLiteral("PortNum=%1\r\n").arg(kSimCom - 1))));
    doc.reset();
    devices.clear();
    Load();
    const auto again = Entries();
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[0]->GetInstComm()->m_Connection.BTAddr, awkward);
    EXPECT_EQ(again[2]->GetInstComm()->m_Connection.Serial, QStringLiteral("S-300"));
    EXPECT_TRUE(again[1]->IsPortOpen());
}

// The list loads without waiting for the tool: the moved logger is still away when the load
// returns, the window's loop goes on while the tool runs, and the logger is reconnected on its
// new port once the tool has ended.
TEST_F(InstrumentListTest, TheLoadGoesOnWhileTheToolSearchesForAMovedLogger)
{
    const QString serial = SimSerial();
    ASSERT_FALSE(serial.isEmpty());
    WriteList(ListBytes(Record(QStringLiteral("Movido"), kAwayCom, serial)));
    devices = {{QStringLiteral("Logger ") + serial, QStringLiteral("COM%1").arg(kSimCom)}};
    const DeviceList::ToolRunner stand = services.toolRunner;
    DeviceList::ToolDone held;
    services.toolRunner = [&](const QString &program, DeviceList::ToolDone done) {
        held = [stand, program, done](bool) { stand(program, done); };
    };

    Doc().LoadAddressBook();
    ASSERT_TRUE(held);
    const auto entries = Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_FALSE(entries[0]->IsPortOpen());
    TimerTicks ticks;
    QDeadlineTimer turns(20000);
    while (ticks.Count() < 5 && !turns.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_GE(ticks.Count(), 5);
    EXPECT_FALSE(entries[0]->IsPortOpen());
    EXPECT_EQ(toolRuns, 0);

    std::exchange(held, {})(true);
    QDeadlineTimer deadline(20000);
    while (services.DeviceScans()->running && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(toolRuns, 1);
    EXPECT_TRUE(entries[0]->IsPortOpen());
    EXPECT_EQ(entries[0]->GetInstComm()->m_Connection.PortNum, kSimCom - 1);
}

// The list closed while the tool searches for its moved logger: the search's end reaches
// nothing of it.
TEST_F(InstrumentListTest, AListClosedWhileTheToolSearchesGetsNothing)
{
    WriteList(ListBytes(Record(QStringLiteral("Movido"), kAwayCom, QStringLiteral("S-1"))));
    devices = {{QStringLiteral("Logger S-1"), QStringLiteral("COM%1").arg(kSimCom)}};
    const DeviceList::ToolRunner stand = services.toolRunner;
    DeviceList::ToolDone held;
    services.toolRunner = [&](const QString &program, DeviceList::ToolDone done) {
        held = [stand, program, done](bool) { stand(program, done); };
    };
    Doc().LoadAddressBook();
    ASSERT_TRUE(held);
    doc.reset();
    std::exchange(held, {})(true);
    QDeadlineTimer deadline(20000);
    while (services.DeviceScans()->running && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_FALSE(services.DeviceScans()->running);
    EXPECT_EQ(toolRuns, 1);
}

// A device the tool reports without a serial number (PortScout leaves SerNum empty then) names no
// entry: neither an unnamed entry nor one whose name has words apart moves onto its port.
TEST_F(InstrumentListTest, SerialLessDeviceNeverTakesANamedEntry)
{
    struct Case
    {
        QString name;
        QString serial;
        QString product;
    };
    for (const Case &c : {Case {QString(), QString(), QStringLiteral("Q208 - registrador")},
                          Case {QStringLiteral("Nave 3 - sonda"), QStringLiteral("S-100"), QStringLiteral("FTDI")},
                          Case {QStringLiteral("Nave 3 - sonda"), QString(), QString()},
                          Case {QStringLiteral("Sala 2"), QStringLiteral("S-200"), QString()}}) {
        SCOPED_TRACE((c.name + u'|' + c.serial + u'|' + c.product).toStdString());
        doc.reset();
        WriteList(ListBytes(Record(c.name, kAwayCom, c.serial)));
        devices = {{c.product, QStringLiteral("COM%1").arg(kSimCom)}};

        Load();

        const auto entries = Entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0]->GetInstComm()->m_Connection.PortNum, kAwayCom - 1);
        EXPECT_FALSE(entries[0]->IsPortOpen());
    }
}

#ifdef TSR_PORTSCOUT
// A USB logger plugged in again comes back on another node: the identification tool finds it
// there by the logger's serial number (a logger with its own USB port gives it as its USB serial
// number) or by the USB serial number of its FTDI link, which the name the wizard gave it holds.
// The loader reconnects it on that node's COM number.
TEST_F(InstrumentListTest, AUsbLoggerOnAnotherNodeIsFoundByTheTool)
{
    const QString serial = SimSerial();
    ASSERT_FALSE(serial.isEmpty());
    struct Case
    {
        QString name;
        QString vid;
        QString usbSerial;
        QString product;
    };
    for (const Case &c : {Case {QStringLiteral("Movido"), QStringLiteral("1d50"), serial, QStringLiteral("Q207")},
                          Case {QStringLiteral("Q207 Registrador FT4ABC"), QStringLiteral("0403"), QStringLiteral("FT4ABC"),
                                QStringLiteral("Q207 Registrador")}}) {
        SCOPED_TRACE(c.name.toStdString());
        doc.reset();
        CFakeSysfs tree;
        tree.Add({QStringLiteral("ttyUSB1"), c.vid, QStringLiteral("6018"), c.usbSerial, c.product,
                  QStringLiteral("usbserial"), server.SlavePath(), 2});
        tree.Export(QStringLiteral(TSR_PORTSCOUT));
        services.toolRunner = {};
        WriteList(ListBytes(Record(c.name, kAwayCom, serial)));

        Load();

        const auto entries = Entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_TRUE(entries[0]->IsPortOpen());
        const int port = entries[0]->GetInstComm()->m_Connection.PortNum;
        EXPECT_NE(port, kAwayCom - 1);
        EXPECT_EQ(CPortMap::DevicePath(port + 1), tree.DevRoot() + QStringLiteral("/ttyUSB1"));
        EXPECT_EQ(messages.Count(), 0) << messages.Texts().join('|').toStdString();
    }
}
#endif

TEST_F(InstrumentListTest, FramingCases)
{
    struct Case
    {
        const char *name;
        QStringList lines;
        QStringList names;
    };
    const QStringList a = Record(QStringLiteral("A"), kAwayCom, QStringLiteral("1"));
    const QStringList b = Record(QStringLiteral("B"), kAwayCom, QStringLiteral("2"));
    const std::vector<Case> cases = {
        {"last record without End", a + b.mid(0, 4), {QStringLiteral("A")}},
        {"Start right after Start", a.mid(0, 3) + b, {QStringLiteral("B")}},
        {"blank line ends the list", a + QStringList {QString()} + b, {QStringLiteral("A")}},
        {"lines outside a record", QStringList {QStringLiteral("DevName=X"), QStringLiteral("End")} + a, {QStringLiteral("A")}},
        {"InstName only without DevName", {QStringLiteral("Start"), QStringLiteral("InstName=Viejo"), QStringLiteral("PortNum=239"), QStringLiteral("End")}, {QStringLiteral("Viejo")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteList(ListBytes(c.lines));
        doc.reset();
        Load();
        QStringList names;
        for (CInstConnected *e : Entries())
            names << e->GetInstrumentName();
        EXPECT_EQ(names, c.names);
    }
}

TEST_F(InstrumentListTest, HostileOrUnreadableListsAreKeptAsTheyAre)
{
    QByteArray huge = ListBytes(Record(QStringLiteral("A"), kAwayCom, QStringLiteral("1")));
    huge += QByteArray(5 * 1024 * 1024, 'x');
    QByteArray noEnds = QByteArray("\xFF\xFE", 2) + Utf16(QStringLiteral("Start\r"));
    for (int i = 0; i < 1000; ++i)
        noEnds += Utf16(QString(1100, u'S') + QStringLiteral("\r\n"));
    const std::vector<std::pair<const char *, QByteArray>> cases = {
        {"no byte-order mark", ListBytes(Record(QStringLiteral("A"), kAwayCom, QStringLiteral("1")), false)},
        {"wrong byte-order mark", QByteArray("\xFE\xFF", 2) + ListBytes(Record(QStringLiteral("A"), kAwayCom, QStringLiteral("1")), false)},
        {"too large", huge},
    };
    for (const auto &[name, bytes] : cases) {
        SCOPED_TRACE(name);
        WriteList(bytes);
        doc.reset();
        Load();
        EXPECT_TRUE(Entries().empty());
        EXPECT_FALSE(Doc().IsAddressBookLoaded());
        // The exit save does not put an empty list in its place.
        Doc().SaveAddressBook();
        EXPECT_EQ(ReadList(), bytes);
    }

    // Garbage after the mark loads nothing and harms nothing: the list was ours, now empty.
    WriteList(noEnds);
    doc.reset();
    Load();
    EXPECT_TRUE(Entries().empty());
    EXPECT_EQ(messages.Count(), 0);
}

TEST_F(InstrumentListTest, SaveWritesEveryEntryAndRoundTrips)
{
    // No file yet: nothing to lose, the first save creates it.
    Load();
    EXPECT_TRUE(Doc().IsAddressBookLoaded());
    for (int i = 0; i < 2; ++i) {
        auto entry = Doc().NewInstrumentEntry();
        auto comm = std::make_unique<CInstCommTsr>(services);
        comm->m_Connection.DevName = QStringLiteral("Equipo %1").arg(i);
        comm->m_Connection.PortNum = kAwayCom - 1 + i;
        comm->m_Connection.Serial = QStringLiteral("SN%1").arg(i);
        comm->m_Connection.BTAddr = {std::uint8_t(0x0D), 0x0A, 0x00, 0xFF, 0x10, std::uint8_t(i)};
        if (i == 0)
            comm->m_Connection.BTAddr = {};
        entry->SetInstComm(std::move(comm));
        Doc().InsertInstrument(std::move(entry));
    }
    Doc().SaveAddressBook();
    QByteArray expected("\xFF\xFE", 2);
    for (CInstConnected *e : Entries())
        expected += AddressBook::Encode(e->GetInstComm()->m_Connection);
    EXPECT_EQ(ReadList(), expected);

    std::vector<ConnectionParamsType> before;
    for (CInstConnected *e : Entries())
        before.push_back(e->GetInstComm()->m_Connection);
    doc.reset();
    Load();
    const auto entries = Entries();
    ASSERT_EQ(entries.size(), before.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const ConnectionParamsType &r = entries[i]->GetInstComm()->m_Connection;
        EXPECT_EQ(r.DevName, before[i].DevName);
        EXPECT_EQ(r.PortNum, before[i].PortNum);
        EXPECT_EQ(r.Serial, before[i].Serial);
        EXPECT_EQ(r.BTAddr, before[i].BTAddr);
    }
}

TEST_F(InstrumentListTest, UnwritableListShowsItsMessage)
{
    // A file where the list's folder should be: nothing can be written there.
    const QString folder = QFileInfo(CTsxDoc::AddressBookPath()).absolutePath();
    QDir(folder).removeRecursively();
    QDir().mkpath(QFileInfo(folder).absolutePath());
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Load();
    Doc().SaveAddressBook();
    ASSERT_EQ(messages.Count(), 1);
    EXPECT_EQ(messages.Shown().front().text, LoadResString(Str::k2354_NoPuedeCrear));
}

class CountHints : public IDocumentView
{
public:
    void OnUpdate(const void *, ViewHint hint, const ViewHintPayload &) override { count += hint == ViewHint::InstrumentsChanged; }
    int count = 0;
};

TEST_F(InstrumentListTest, LinkWhosePortVanishedIsClosed)
{
    WriteList(ListBytes(Record(QStringLiteral("Sim"), kSimCom, QString())));
    Load();
    ASSERT_EQ(Entries().size(), 1u);
    CInstConnected *entry = Entries().front();
    ASSERT_TRUE(entry->IsPortOpen());
    CountHints hints;
    Doc().AddView(&hints);

    // Still present: nothing happens.
    Doc().DisconnectRemovedPorts();
    EXPECT_TRUE(entry->IsPortOpen());
    EXPECT_EQ(hints.count, 0);

    MapComPort(kSimCom, QDir::temp().filePath(QStringLiteral("no-such-node-h23")));
    Doc().DisconnectRemovedPorts();
    EXPECT_FALSE(entry->IsPortOpen());
    EXPECT_EQ(entry->GetConnectionState(), csClosed);
    EXPECT_GE(hints.count, 1);
    Doc().RemoveView(&hints);
}

} // namespace
