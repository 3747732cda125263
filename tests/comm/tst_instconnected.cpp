// The instrument entry: its record lines written and read back for every link kind, records in
// the older forms, names kept in step, state texts and images, the views told of changes, and
// connecting to the simulator.

#include "InstCommandsHost.h"

#include "comm/InstConnected.h"
#include "data/InstModelTable.h"
#include "data/RegisterMap.h"
#include "util/ResString.h"

#include <QBuffer>

#include <functional>

namespace RM = RegisterMap;

namespace {

// What a reader of the CR LF file sees: UTF-16LE text cut at each LF, a CR before it dropped.
QStringList ReadLines(const QByteArray &bytes)
{
    QString text;
    // Low byte first: E9 00 becomes U+00E9. The casts to uint8_t keep a byte of 0x80 or more from
    // being sign-extended into the high half. An odd last byte is left out, since i + 1 must still
    // lie inside the array.
    for (int i = 0; i + 1 < bytes.size(); i += 2)
        text.append(QChar(char16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8)));
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &l : lines)
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
    // The split leaves an empty piece after the final LF. Taking off that one piece makes the list
    // as long as the number of line ends, while real blank lines before it stay.
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

// The document's side: every line between Start and End goes to the parser.
ConnectionParamsType ParseRecord(const QStringList &lines)
{
    // Fields start at their defaults, so a key missing from the lines shows up as a default value
    // in the comparisons.
    ConnectionParamsType r;
    bool inside = false;
    for (const QString &line : lines) {
        // The markers are matched as whole lines and do not reach the parser. A second Start would
        // go on filling the same record, so a list should hold one entry.
        if (line == QLatin1String("Start"))
            inside = true;
        else if (line == QLatin1String("End"))
            inside = false;
        else if (inside)
            CInstConnected::ParseAddressBookLine(line, r);
    }
    return r;
}

// Writes through a fresh entry that has no document and whose port is not opened, so the firmware
// text goes out just as the record holds it. The bytes are returned by value and outlive the
// buffer.
QByteArray WriteEntry(const ConnectionParamsType &record)
{
    CInstConnected entry;
    entry.SetInstComm(std::make_unique<CInstCommTsr>());
    // The record lives inside the protocol object, so that object has to be handed to the entry
    // first.
    entry.GetInstComm()->m_Connection = record;
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    entry.WriteAddressBookEntry(buffer);
    return buffer.data();
}

// The tests vary the type and the address; the other fields are fixed so that expected lines can
// be spelled out. The é checks a character outside ASCII. Without a second argument the address is
// six zeros, which the writer treats as no address.
ConnectionParamsType Record(int type, std::array<std::uint8_t, 6> address = {})
{
    ConnectionParamsType r;
    r.DevName = QStringLiteral("TSR-Almacén Norte");
    r.Serial = QStringLiteral("01-2345");
    r.Firmware = QStringLiteral("1.11;2.3");
    r.Type = type;
    r.PortNum = 6;
    r.Bps = 115200;
    r.InstLocation = QStringLiteral("Nave 2");
    r.BTAddr = address;
    return r;
}

class AddressBookLineTest : public AppTest
{
};

TEST_F(AddressBookLineTest, LinesOfACableRecord)
{
    const QByteArray bytes = WriteEntry(Record(1));
    // The comparison covers the order of the lines as well as their text. A cable record has no
    // line starting with BTAddr.
    const QStringList expected = {"Start", "DevName=TSR-Almacén Norte", "InstLocation=Nave 2", "Type=1",
                                  "PortNum=6", "Bps=115200", "Serial=01-2345", "Firmware=1.11;2.3", "End"};
    EXPECT_EQ(ReadLines(bytes), expected);
    // UTF-16LE, CR LF after every line, no terminator.
    EXPECT_EQ(bytes.left(12), QByteArray("S\0t\0a\0r\0t\0\r\0", 12));
    // Three letters, CR and LF at two bytes each make 10, so nothing follows the last line end.
    EXPECT_TRUE(bytes.endsWith(QByteArray("E\0n\0d\0\r\0\n\0", 10)));
}

// The name becomes the suffix of the test's name, so it must be unique and made of letters, digits
// or underscores.
struct RoundTripCase
{
    const char *name;
    int type;
    std::array<std::uint8_t, 6> address;
};

class AddressBookRoundTripTest : public AppTest, public ::testing::WithParamInterface<RoundTripCase>
{
};

// Sends a record through the writer, the line cutter and the parser, and compares the whole result
// with the start. A field lost or changed on either side fails here, though an error that writer
// and parser share would not; the literal lines in the other tests cover that.
TEST_P(AddressBookRoundTripTest, WrittenRecordParsesBack)
{
    const ConnectionParamsType written = Record(GetParam().type, GetParam().address);
    const ConnectionParamsType back = ParseRecord(ReadLines(WriteEntry(written)));
    EXPECT_EQ(back, written);
}

// Type -1 checks that a negative number survives. The addresses hold the bytes most likely to
// suffer in a text line: 0A and 0D, which would cut it, 00, which could end a string, and values
// from 0x80 up, which could be sign-extended.
INSTANTIATE_TEST_SUITE_P(
    AddressBookLinkKinds, AddressBookRoundTripTest,
    ::testing::Values(RoundTripCase {"NotChosen", -1, {}}, RoundTripCase {"Com", 0, {}},
                      RoundTripCase {"UsbCom", 1, {}}, RoundTripCase {"Ftdi", 2, {}},
                      RoundTripCase {"Bluetooth", 3, {0x00, 0x07, 0x80, 0x12, 0xAB, 0xFF}},
                      RoundTripCase {"BluetoothLineBreaks", 3, {0x0A, 0x0D, 0x0D, 0x0A, 0x20, 0x3D}},
                      RoundTripCase {"BluetoothFirstByteZero", 3, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
                      RoundTripCase {"AllOnes", 3, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(AddressBookLineTest, LineBreakBytesNeverReachTheFile)
{
    const QByteArray bytes = WriteEntry(Record(3, {0x0A, 0x0D, 0x0D, 0x0A, 0x20, 0x3D}));
    const QStringList lines = ReadLines(bytes);
    // Only the lines themselves end in CR LF: nine plain lines and the hex address.
    EXPECT_EQ(lines.size(), 10);
    // The address holds two 0D bytes. Written raw they would add CR characters of their own and
    // push the count above the ten line ends.
    EXPECT_EQ(bytes.count(QByteArray("\r\0", 2)), 10);
    // Two upper-case digits for each byte, in array order.
    EXPECT_TRUE(lines.contains(QStringLiteral("BTAddrHex=0A0D0D0A203D")));
    // The raw form must be missing altogether, since its 0A characters would split it into several
    // lines for a reader.
    for (const QString &l : lines)
        EXPECT_FALSE(l.startsWith(QLatin1String("BTAddr=")));
}

TEST_F(AddressBookLineTest, AddressWithFirstByteZeroKeepsTheRawLine)
{
    const QStringList lines = ReadLines(WriteEntry(Record(3, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55})));
    // The zero is a real character in the middle of the line, so a writer that stops at the first
    // zero would lose the five bytes after it. With no line break among the bytes, both the raw
    // and the hex line are written.
    const QString raw = QStringLiteral("BTAddr=") + QChar(char16_t(0)) + QStringLiteral("\x11\x22\x33\x44\x55");
    EXPECT_TRUE(lines.contains(raw));
    EXPECT_TRUE(lines.contains(QStringLiteral("BTAddrHex=001122334455")));
}

TEST_F(AddressBookLineTest, NoAddressNoAddressLine)
{
    // Six zeros count as no address, even for type 3. The prefix is compared without the equals
    // sign, so it catches both BTAddr and BTAddrHex.
    for (const QString &l : ReadLines(WriteEntry(Record(3))))
        EXPECT_FALSE(l.startsWith(QLatin1String("BTAddr")));
}

// The identity words are filled in, but the port is not opened, so the firmware text of the record
// must be written unchanged. FirmwareRefreshedFromAnOpenLink checks the opposite case.
TEST_F(AddressBookLineTest, FirmwareIsRefreshedOnlyFromAnOpenLink)
{
    CInstConnected entry;
    entry.SetInstComm(std::make_unique<CInstCommTsr>());
    entry.GetInstComm()->m_Connection = Record(0);
    entry.GetInstComm()->m_Config.IdentityRegs.assign(43, 0);
    entry.GetInstComm()->m_Config.IdentityRegs[7] = 0x0203;
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    entry.WriteAddressBookEntry(buffer);
    EXPECT_TRUE(ReadLines(buffer.data()).contains(QStringLiteral("Firmware=1.11;2.3")));
}

// ---------------------------------------------------------------------------------------------
// Parsing the lines as older files hold them.

TEST_F(AddressBookLineTest, OriginalFormParses)
{
    // The characters go one by one because the line holds a zero. The fifth, U+01FF, does not fit
    // in a byte and shows the cut: 0x1FF keeps 0xFF.
    const QString raw = QStringLiteral("BTAddr=") + QChar(char16_t(0x00)) + QChar(char16_t(0x07)) +
                        QChar(char16_t(0x80)) + QChar(char16_t(0xE9)) + QChar(char16_t(0x1FF)) +
                        QChar(char16_t(0x33));
    // DevName is indented here: blanks before a key are skipped.
    const QStringList lines = {"Start", "  DevName=TSR-Sur", "InstLocation=Muelle", "Type=3", "PortNum=12",
                               "Bps=9600", "Serial=00-0042", "Firmware=1.05", raw, "End"};
    const ConnectionParamsType r = ParseRecord(lines);
    EXPECT_EQ(r.DevName, QStringLiteral("TSR-Sur"));
    EXPECT_EQ(r.InstLocation, QStringLiteral("Muelle"));
    EXPECT_EQ(r.Type, 3);
    EXPECT_EQ(r.PortNum, 12);
    EXPECT_EQ(r.Bps, 9600);
    EXPECT_EQ(r.Serial, QStringLiteral("00-0042"));
    EXPECT_EQ(r.Firmware, QStringLiteral("1.05"));
    // The low byte of each character.
    EXPECT_EQ(r.BTAddr, (std::array<std::uint8_t, 6> {0x00, 0x07, 0x80, 0xE9, 0xFF, 0x33}));
    EXPECT_TRUE(r.FoundName.isEmpty());
}

TEST_F(AddressBookLineTest, ShortRawAddressFillsWithZeros)
{
    ConnectionParamsType r;
    // Nines make leftovers visible. Two characters fill the first two bytes, and the other four
    // must become zero instead of keeping their 9.
    r.BTAddr = {9, 9, 9, 9, 9, 9};
    CInstConnected::ParseAddressBookLine(QStringLiteral("BTAddr=AB"), r);
    EXPECT_EQ(r.BTAddr, (std::array<std::uint8_t, 6> {'A', 'B', 0, 0, 0, 0}));
}

TEST_F(AddressBookLineTest, MalformedHexAddressLeavesTheRawOne)
{
    ConnectionParamsType r;
    CInstConnected::ParseAddressBookLine(QStringLiteral("BTAddr=ABCDEF"), r);
    // The first value is too short. The second has the right 12 digits but ends in a pair that is
    // not hex, so its five good bytes must not be stored either: a hex address is taken whole or
    // not at all.
    CInstConnected::ParseAddressBookLine(QStringLiteral("BTAddrHex=12zz"), r);
    CInstConnected::ParseAddressBookLine(QStringLiteral("BTAddrHex=0102030405GG"), r);
    EXPECT_EQ(r.BTAddr, (std::array<std::uint8_t, 6> {'A', 'B', 'C', 'D', 'E', 'F'}));
}

// DevName wins in whichever order the two keys come: InstName is ignored once a name is there,
// while DevName replaces what InstName put in.
TEST_F(AddressBookLineTest, InstNameOnlyFillsAnEmptyName)
{
    ConnectionParamsType a;
    CInstConnected::ParseAddressBookLine(QStringLiteral("DevName=Nuevo"), a);
    CInstConnected::ParseAddressBookLine(QStringLiteral("InstName=Viejo"), a);
    EXPECT_EQ(a.DevName, QStringLiteral("Nuevo"));
    ConnectionParamsType b;
    CInstConnected::ParseAddressBookLine(QStringLiteral("InstName=Viejo"), b);
    EXPECT_EQ(b.DevName, QStringLiteral("Viejo"));
    CInstConnected::ParseAddressBookLine(QStringLiteral("DevName=Nuevo"), b);
    EXPECT_EQ(b.DevName, QStringLiteral("Nuevo"));
}

TEST_F(AddressBookLineTest, KeysAreCutExactAndCaseSensitive)
{
    ConnectionParamsType r;
    const ConnectionParamsType untouched = r;
    // 30 characters kept of a 31-character key: it matches nothing.
    CInstConnected::ParseAddressBookLine(QStringLiteral("DevNameDevNameDevNameDevNameDev=x"), r);
    // Lower case, a missing equals sign, a tab in front and an unknown key each leave the record
    // as it was. Blanks in front are skipped, but a tab is taken as part of the key.
    CInstConnected::ParseAddressBookLine(QStringLiteral("devname=x"), r);
    CInstConnected::ParseAddressBookLine(QStringLiteral("DevName x"), r);
    CInstConnected::ParseAddressBookLine(QStringLiteral("\tDevName=x"), r);
    CInstConnected::ParseAddressBookLine(QStringLiteral("Colour=3"), r);
    EXPECT_EQ(r, untouched);
    // The key ends at the first equals sign; any further one belongs to the value.
    CInstConnected::ParseAddressBookLine(QStringLiteral("   Serial=a=b"), r);
    EXPECT_EQ(r.Serial, QStringLiteral("a=b"));
}

TEST_F(AddressBookLineTest, NumbersReadLikeTheRuntime)
{
    struct Case
    {
        const char *value;
        int expected;
    };
    // Blanks and a sign may come first, reading stops at the first character that is not a digit,
    // and no digits give 0. Values out of range stop at the limits of int. The lowest one is
    // written as a subtraction because 2147483648 does not fit in an int.
    for (const Case &c : {Case {"12", 12}, Case {"  -3", -3}, Case {"+7x", 7}, Case {"abc", 0}, Case {"", 0},
                          Case {"4 5", 4}, Case {"99999999999", 2147483647}, Case {"-99999999999", -2147483647 - 1}}) {
        SCOPED_TRACE(c.value);
        ConnectionParamsType r;
        CInstConnected::ParseAddressBookLine(QStringLiteral("PortNum=") + QLatin1String(c.value), r);
        EXPECT_EQ(r.PortNum, c.expected);
    }
}

TEST_F(AddressBookLineTest, FirmwareVersions)
{
    struct Case
    {
        const char *text;
        std::uint16_t main, second;
    };
    // Each version is major * 256 + minor, with the minor part read as a whole number: 1.11 gives
    // 256 + 11 = 267 and 2.3 gives 512 + 3 = 515. A part that is absent or not a number counts as
    // 0, so 2.x gives 512.
    for (const Case &c : {Case {"1.11;2.3", 267, 515}, Case {"1.11", 267, 0}, Case {"", 0, 0}, Case {"3", 768, 0},
                          Case {";1.2", 0, 258}, Case {"2.x;4", 512, 1024}}) {
        SCOPED_TRACE(c.text);
        // Starting at 99 proves that both results are written, even when the text is empty.
        std::uint16_t a = 99, b = 99;
        CInstConnected::ParseFirmwareVersions(QString::fromLatin1(c.text), a, b);
        EXPECT_EQ(a, c.main);
        EXPECT_EQ(b, c.second);
    }
}

// ---------------------------------------------------------------------------------------------
// Texts, images, names.

class InstEntryTest : public AppTest
{
protected:
    // The entry has no document and its port stays closed, so these tests see texts and names
    // without any traffic. The model is set by hand because no logger has been read.
    void SetUp() override
    {
        entry.SetInstComm(std::make_unique<CInstCommTsr>());
        Comm().m_Config.InstrumentModel = 5207;
    }
    // Valid once SetInstComm has run; the entry keeps ownership.
    CInstCommTsr &Comm() { return *entry.GetInstComm(); }
    CInstConnected entry;
};

TEST_F(InstEntryTest, WithoutProtocolObject)
{
    CInstConnected bare;
    // A new entry holds the state csConnecting, yet image and text say closed, because both look
    // at the port before the state. The accessors must cope with having no protocol object.
    EXPECT_EQ(bare.GetConnectionState(), csConnecting);
    EXPECT_EQ(bare.GetStateImage(), 2);
    EXPECT_EQ(bare.GetStateText(), LoadResString(Str::k2381_Cerrado));
    EXPECT_TRUE(bare.GetInstrumentName().isEmpty());
    EXPECT_TRUE(bare.GetLinkTypeText().isEmpty());
    EXPECT_TRUE(bare.GetRecordingStatusText().isEmpty());
    EXPECT_TRUE(bare.GetShortName().isEmpty());
    EXPECT_EQ(bare.m_ModbusAddress, 1);
    EXPECT_EQ(bare.m_RecordingToPc, 0);
    EXPECT_EQ(bare.m_pRecSession, nullptr);
    EXPECT_EQ(bare.m_Paused, 0);
    // The failed attempt is what moves the state from csConnecting to csClosed.
    EXPECT_FALSE(bare.ConfigureInstrument(0)); // nothing to connect to
    EXPECT_EQ(bare.GetConnectionState(), csClosed);
}

TEST_F(InstEntryTest, LinkTypeTexts)
{
    // Types 1 and 2 share a text. Type 0 shares its text with -1 and with values that are no known
    // link, such as 4 and 77.
    for (auto [type, id] : std::vector<std::pair<int, unsigned>> {
             {-1, 299}, {0, 299}, {1, 871}, {2, 871}, {3, 872}, {4, 299}, {77, 299}}) {
        Comm().m_Connection.Type = type;
        EXPECT_EQ(entry.GetLinkTypeText(), LoadResString(id)) << type;
    }
}

// The short name is what stands before the first hyphen, so the second hyphen plays no part. A
// name without a hyphen gives the model code instead of the name.
TEST_F(InstEntryTest, ShortName)
{
    Comm().m_Connection.DevName = QStringLiteral("TSR5-Planta-2");
    EXPECT_EQ(entry.GetShortName(), QStringLiteral("TSR5"));
    Comm().m_Connection.DevName = QStringLiteral("Sin guion");
    EXPECT_EQ(entry.GetShortName(), GetInstModelCode(5207));
}

// A logger is never shown without a name: without one of its own, its model and serial number.
TEST_F(InstEntryTest, NameFallsBackToModelAndSerial)
{
    std::vector<uint16_t> identity(43, 0);
    identity[RM::Dir::SerialHigh] = 0x0001;
    identity[RM::Dir::SerialLow] = 0x2345;
    // A separate configuration works out the expected serial text, so the test does not depend on
    // how it is formatted.
    CInstConfig serialOf;
    serialOf.SetIdentityWords(identity);
    const QString serial = serialOf.GetSerialNumberText();
    struct Case
    {
        const char *devName;
        bool answered; // the logger's identity has been read
        QString expected;
    };
    // An own name wins whether or not the logger has answered. A name of blanks counts as none.
    // Without identity words the serial kept in the connection record is used in place of the one
    // read.
    for (const Case &c : {Case {"Sala", false, "Sala"}, Case {"Sala", true, "Sala"}, Case {"", true, "Q207 " + serial},
                          Case {"  ", true, "Q207 " + serial}, Case {"", false, "Q207 S-REMEMBERED"}}) {
        SCOPED_TRACE(c.devName);
        Comm().m_Connection.DevName = QString::fromLatin1(c.devName);
        Comm().m_Connection.Serial = QStringLiteral("S-REMEMBERED");
        // Removes the identity left by the case before, or an unanswered case would look answered.
        Comm().m_Config.IdentityRegs.clear();
        if (c.answered)
            Comm().m_Config.SetIdentityWords(identity);
        // Set after the identity words, whose model word is 0, so that the model is 5207 in each
        // case.
        Comm().m_Config.InstrumentModel = 5207;
        EXPECT_EQ(entry.GetInstrumentName(), c.expected);
    }
}

TEST_F(InstEntryTest, RecordingStatusTexts)
{
    // The two start words make 0 * 65536 + 500, a start 500 s after the epoch. With the clock at
    // 100 s the start lies ahead and the text is pending; at 600 s it has passed without
    // recording, so inactive. The Recording word then makes it active, with 600 s between start
    // and end.
    std::vector<uint16_t> status(21, 0);
    status[RM::Status::StartHigh] = 0;
    status[RM::Status::StartLow] = 500;
    Comm().m_Config.StatusRegs = status;
    Comm().m_Config.InstrumentClock = CInstConfig::LoggerEpoch() + 100;
    EXPECT_EQ(entry.GetRecordingStatusText(), LoadResString(Str::k2338_Pendiente));
    Comm().m_Config.InstrumentClock = CInstConfig::LoggerEpoch() + 600;
    EXPECT_EQ(entry.GetRecordingStatusText(), LoadResString(Str::k2335_Inactivo));
    Comm().m_Config.StatusRegs[RM::Status::Recording] = 0x0100;
    Comm().m_Config.RecordingStartTime = CInstConfig::LoggerEpoch() + 500;
    Comm().m_Config.RecordingEndTime = CInstConfig::LoggerEpoch() + 5000;
    EXPECT_EQ(entry.GetRecordingStatusText(), LoadResString(Str::k2336_Activo));
}

// Runs through seven state values with the port closed; image and text must not follow any of
// them.
TEST_F(InstEntryTest, ClosedPortShowsClosedWhateverTheState)
{
    for (int s = 0; s <= 6; ++s) {
        entry.SetConnectionState(s);
        EXPECT_EQ(entry.GetStateImage(), 2);
        EXPECT_EQ(entry.GetStateText(), LoadResString(Str::k2381_Cerrado));
    }
}

TEST_F(InstEntryTest, NamesChangeOnlyForTheLoggerConnected)
{
    // This serial differs from the one the configuration gives, so both setters must leave record
    // and configuration alone.
    Comm().m_Connection.Serial = QStringLiteral("otro");
    entry.SetInstrumentName(QStringLiteral("Nuevo"));
    entry.SetInstrumentLocation(QStringLiteral("Aquí"));
    EXPECT_TRUE(Comm().m_Connection.DevName.isEmpty());
    EXPECT_TRUE(Comm().m_Config.InstrumentLocation.isEmpty());

    // With equal serials each setter writes two places, the connection record and the
    // configuration, which keeps them in step.
    Comm().m_Connection.Serial = Comm().m_Config.GetSerialNumberText();
    entry.SetInstrumentName(QStringLiteral("Nuevo"));
    entry.SetInstrumentLocation(QStringLiteral("Aquí"));
    EXPECT_EQ(Comm().m_Connection.DevName, QStringLiteral("Nuevo"));
    EXPECT_EQ(Comm().m_Config.InstrumentName, QStringLiteral("Nuevo"));
    EXPECT_EQ(Comm().m_Connection.InstLocation, QStringLiteral("Aquí"));
    EXPECT_EQ(Comm().m_Config.InstrumentLocation, QStringLiteral("Aquí"));
}

// A name or location held by the configuration goes into the record. An empty configuration name
// is the exception: it is filled from the record, so the known name is not wiped. The serial is
// copied from the configuration.
TEST_F(InstEntryTest, SyncNamesFromConfig)
{
    Comm().m_Connection.DevName = QStringLiteral("Registro");
    Comm().m_Config.InstrumentName.clear();
    Comm().m_Config.InstrumentLocation = QStringLiteral("Sótano");
    entry.SyncNamesFromConfig();
    EXPECT_EQ(Comm().m_Config.InstrumentName, QStringLiteral("Registro"));
    EXPECT_EQ(Comm().m_Connection.InstLocation, QStringLiteral("Sótano"));
    EXPECT_EQ(Comm().m_Connection.Serial, Comm().m_Config.GetSerialNumberText());
    Comm().m_Config.InstrumentName = QStringLiteral("Del equipo");
    entry.SyncNamesFromConfig();
    EXPECT_EQ(Comm().m_Connection.DevName, QStringLiteral("Del equipo"));
}

TEST_F(InstEntryTest, SerialTextFilledFromTheConfigurationWhenEmpty)
{
    std::vector<uint16_t> dir(43, 0);
    dir[RM::Dir::ModelId] = 5207;
    dir[RM::Dir::SerialHigh] = 0x0001;
    dir[RM::Dir::SerialLow] = 0x2345;
    Comm().m_Config.SetIdentityWords(dir);
    const QString expected = Comm().m_Config.GetSerialNumberText();
    // Reading has a side effect: an empty serial in the record is filled in on the way. Once there
    // it is kept, as the last check shows with a text that differs from the configuration.
    EXPECT_EQ(entry.GetSerialNumberText(), expected);
    EXPECT_EQ(Comm().m_Connection.Serial, expected);
    Comm().m_Connection.Serial = QStringLiteral("fijo");
    EXPECT_EQ(entry.GetSerialNumberText(), QStringLiteral("fijo"));
}

// ---------------------------------------------------------------------------------------------
// Connecting to the simulator.

class CountingDocument : public IInstrumentDocument
{
public:
    bool SuspendPolling() override { return true; }
    void ResumePolling() override {}
    // Both lists grow together, so the hint and the notice at one index belong to the same call.
    void NotifyViews(const void *sender, ViewHint hint, const ViewHintPayload &payload) override
    {
        hints.push_back(hint);
        notices.push_back({sender, payload});
    }
    void SaveAddressBook() override {}
    // Keeps each id and image in the order sent, so the last pair is what a view would now show.
    void SetInstrumentStateImage(int id, int image) override { images.push_back({id, image}); }
    void StopSaveToPc(CInstConnected &) override {}
    std::vector<ViewHint> hints;
    std::vector<std::pair<const void *, ViewHintPayload>> notices;
    std::vector<std::pair<int, int>> images;
};

class InstEntryHintTest : public AppTest
{
protected:
    // Declared before the entry, which gets its address: members are destroyed in reverse order,
    // so the document outlives the entry.
    CountingDocument doc;
    CInstConnected entry {&doc};
};

TEST_F(InstEntryHintTest, ChangesTellTheViewsAboutThisEntry)
{
    entry.SetInstComm(std::make_unique<CInstCommTsr>());
    CInstCommTsr &comm = *entry.GetInstComm();
    // The serials must match, or the name and location setters would do nothing and send no
    // notice.
    comm.m_Connection.Serial = comm.m_Config.GetSerialNumberText();
    // Each change must send exactly one notice. The state chosen differs from the initial
    // csConnecting, since setting the same state again is silent.
    const std::vector<std::pair<const char *, std::function<void()>>> changes {
        {"state", [&] { entry.SetConnectionState(csWaitingReply); }},
        {"name", [&] { entry.SetInstrumentName(QStringLiteral("Nuevo")); }},
        {"location", [&] { entry.SetInstrumentLocation(QStringLiteral("Aquí")); }},
    };
    for (const auto &[what, change] : changes) {
        doc.hints.clear();
        doc.notices.clear();
        change();
        // An assertion that stops the test, because the lines below read the first element.
        ASSERT_EQ(doc.hints.size(), 1u) << what;
        EXPECT_EQ(doc.hints[0], ViewHint::InstrumentsChanged) << what;
        EXPECT_EQ(doc.notices[0].first, nullptr) << what;
        EXPECT_EQ(doc.notices[0].second.instrument, &entry) << what;
        EXPECT_EQ(doc.notices[0].second.session, nullptr) << what;
    }
}

class InstEntryConnectTest : public SimCommTest
{
protected:
    void SetUp() override
    {
        // Must come before the base SetUp, so that the shared link is not opened and the entry can
        // use the port itself.
        m_OpenSharedComm = false;
        SimCommTest::SetUp();
        entry.m_nInstrumentId = 1001;
        auto own = std::make_unique<CInstCommTsr>();
        Attach(*own);
        // The port number in the record is one less than kCom. The object is fully set up before
        // the move, after which own is null.
        own->m_Connection.PortNum = kCom - 1;
        own->m_Connection.Type = 0;
        entry.SetInstComm(std::move(own));
    }
    void TearDown() override
    {
        // The entry is destroyed only after TearDown, so its port is closed here, before the base
        // takes down its side.
        entry.GetInstComm()->ClosePort();
        SimCommTest::TearDown();
    }
    CountingDocument doc;
    CInstConnected entry {&doc};
};

TEST_F(InstEntryConnectTest, ConnectsThenShowsConnectingWhenAlreadyOpen)
{
    EXPECT_TRUE(entry.ConnectInstrument());
    EXPECT_TRUE(entry.IsPortOpen());
    EXPECT_EQ(entry.GetConnectionState(), csConnecting);
    // Carries the identification to its end; until then the entry stays in csConnecting even
    // though the port is open.
    Identify(*entry.GetInstComm());
    EXPECT_EQ(entry.GetConnectionState(), csIdle);
    EXPECT_EQ(entry.GetStateImage(), 1);
    EXPECT_EQ(entry.GetStateText(), LoadResString(Str::k2373_Espera));
    ASSERT_FALSE(doc.images.empty());
    EXPECT_EQ(doc.images.back(), (std::pair<int, int> {1001, 1}));
    EXPECT_EQ(doc.hints.back(), ViewHint::InstrumentsChanged);

    // Connecting again with the port open keeps the same port but sets the state back to
    // csConnecting. Together the checks show the images: 0 connecting, 1 idle, 2 closed.
    const int port = entry.GetInstComm()->GetPortIndex();
    EXPECT_TRUE(entry.ConnectInstrument());
    EXPECT_EQ(entry.GetInstComm()->GetPortIndex(), port);
    EXPECT_EQ(entry.GetConnectionState(), csConnecting);
    EXPECT_EQ(entry.GetStateImage(), 0);

    entry.CloseInstrument();
    EXPECT_FALSE(entry.IsPortOpen());
    EXPECT_EQ(entry.GetConnectionState(), csClosed);
    EXPECT_EQ(entry.GetStateImage(), 2);
}

// ConnectInstrument returns at once with the cable link open and the entry "Conectando"; the
// identification's end decides: the same (or any) logger keeps the link ("Espera"), silence or
// another logger closes it. Waiters run once, at that end, or at once when nothing is under way.
TEST_F(InstEntryConnectTest, TheIdentificationsEndDecidesTheStateAndRunsTheWaiters)
{
    // Takes the simulator's serial text from its registers directly, without a connection that
    // could disturb the one under test.
    CInstCommTsr probe;
    probe.m_Config.SetIdentityWords(sim.Registers(0, 43));
    const QString same = probe.m_Config.GetSerialNumberText();
    struct Case
    {
        const char *name;
        QString serial;
        bool silent;
        bool open;
    } cases[] = {{"any logger", QString(), false, true},
                 {"the same logger", same, false, true},
                 {"another logger", QStringLiteral("99999"), false, false},
                 {"nobody", QString(), true, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CInstCommTsr &comm = *entry.GetInstComm();
        // Each case starts from a closed port, whatever the one before left behind. The fault set
        // below is likewise replaced in each pass.
        comm.ClosePort();
        comm.m_Connection.Serial = c.serial;
        sim.SetFault(c.silent ? QStringLiteral("no-reply") : QString(), -1);
        std::vector<bool> outcomes;
        const uint32_t before = clock.GetTickCount();
        ASSERT_TRUE(entry.ConnectInstrument());
        EXPECT_EQ(clock.GetTickCount(), before); // returned at once
        EXPECT_TRUE(entry.IsConnecting());
        EXPECT_EQ(entry.GetConnectionState(), csConnecting);
        EXPECT_EQ(entry.GetStateText(), LoadResString(Str::k2386_Conectando));
        // Registered while the identification is under way, so it must wait; the empty list right
        // after proves that it was not called early.
        entry.WhenConnected([&](bool open) { outcomes.push_back(open); });
        EXPECT_TRUE(outcomes.empty());
        FinishIdentification(comm, clock, c.silent ? 1 : 8); // silence needs no real time
        EXPECT_FALSE(entry.IsConnecting());
        EXPECT_EQ(entry.IsPortOpen(), c.open);
        EXPECT_EQ(entry.GetConnectionState(), c.open ? csIdle : csClosed);
        // Comparing the whole list checks both the result and that the waiter ran once.
        EXPECT_EQ(outcomes, std::vector<bool> {c.open});
        // Nothing is under way now, so this waiter runs inside the call and gets the present state
        // of the port.
        entry.WhenConnected([&](bool open) { outcomes.push_back(open); });
        EXPECT_EQ(outcomes, (std::vector<bool> {c.open, c.open}));
    }
    sim.SetFault(QString());
}

TEST_F(InstEntryConnectTest, PortThatCannotOpenIsClosed)
{
    entry.GetInstComm()->m_Connection.PortNum = kCom + 5; // not mapped
    EXPECT_FALSE(entry.ConnectInstrument());
    // A failed opening must end in csClosed; the initial csConnecting would leave the entry
    // looking busy.
    EXPECT_EQ(entry.GetConnectionState(), csClosed);
}

TEST_F(InstEntryConnectTest, SameStateChangesNothing)
{
    // A new entry is already in csConnecting, so this sets the same state and must send nothing.
    // The next call is a real change and sends one notice.
    entry.SetConnectionState(csConnecting);
    EXPECT_TRUE(doc.hints.empty());
    entry.SetConnectionState(csWaitingReply);
    EXPECT_EQ(doc.hints.size(), 1u);
}

// With the link open and the logger identified, the writer takes the version from the logger, so
// the line appears although the test put no firmware text in the record.
TEST_F(InstEntryConnectTest, FirmwareRefreshedFromAnOpenLink)
{
    ASSERT_TRUE(entry.ConnectInstrument());
    Identify(*entry.GetInstComm());
    ASSERT_TRUE(Connect(*entry.GetInstComm()));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    entry.WriteAddressBookEntry(buffer);
    EXPECT_TRUE(ReadLines(buffer.data()).contains(QStringLiteral("Firmware=1.05")));
}

} // namespace
