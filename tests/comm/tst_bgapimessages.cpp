// The BGAPI vocabulary: table rows and names, every payload builder's bytes,
// and what each handler stores and logs.

#include "TestSupport.h"

#include "comm/CP210xBT121.h"

#include <set>

namespace {

using Bytes = std::vector<uint8_t>;

// A key packs type, class and message from high byte to low: 0xA00B01 splits into 0xA0, 0x0B and
// 0x01. The payload has to fit both p.payload and the one-byte length, because the copy takes its
// size from the vector and not from p.length.
BgapiPacketType Pkt(uint32_t key, const Bytes &payload)
{
    BgapiPacketType p;
    p.type = uint8_t(key >> 16);
    p.classId = uint8_t(key >> 8);
    p.messageId = uint8_t(key);
    p.length = uint8_t(payload.size());
    std::copy(payload.begin(), payload.end(), p.payload);
    return p;
}

// On the wire the length comes second, between type and class, so the order is not that of the
// key. Key 0x200F00 with {0x81, 0x01} becomes 20 02 0F 00 81 01.
Bytes Wire(uint32_t key, const BgapiPacketType &p)
{
    Bytes b{p.type, p.length, p.classId, p.messageId};
    b.insert(b.end(), p.payload, p.payload + p.length);
    return b;
}

class BgapiMessagesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        codec.Shared().logSink = [this](const QString &line) { lines << line; };
    }
    // Through the whole receive path, so the handler runs as it does on the wire.
    void Receive(uint32_t key, const Bytes &payload)
    {
        // Each call delivers one whole packet and parses it before returning, so a test can check
        // the stored values and the log straight afterwards.
        const Bytes b = Wire(key, Pkt(key, payload));
        codec.AppendReceived(b.data(), int(b.size()));
        codec.ParseReceived();
    }
    // Cuts the fixed 40-character prefix and one trailing character from the newest log line,
    // leaving the handler's own text. If a handler logs nothing, this still returns the line of an
    // earlier packet.
    QString LastText() const
    {
        if (lines.isEmpty())
            return {};
        QString l = lines.last();
        l.chop(1);
        return l.mid(40);
    }

    CCP210xBT121 codec;
    QStringList lines;
};

TEST_F(BgapiMessagesTest, TablesHoldEveryRowSortedWithTheSystemsNames)
{
    const auto &commands = BgapiCommandTable();
    const auto &handlers = BgapiHandlerTable();
    // The two totals are tied together: 139 responses, one for each command, plus the 61 events
    // counted below make 200 handlers. A new command therefore changes both numbers, a new event
    // only the second.
    ASSERT_EQ(commands.size(), 139u);
    ASSERT_EQ(handlers.size(), 200u);
    EXPECT_TRUE(std::is_sorted(commands.begin(), commands.end(),
                               [](const auto &a, const auto &b) { return a.key < b.key; }));
    EXPECT_TRUE(std::is_sorted(handlers.begin(), handlers.end(),
                               [](const auto &a, const auto &b) { return a.key < b.key; }));

    int ownBuilders = 0;
    for (const auto &c : commands) {
        // A command and its response carry the same key, so the command's key looks up its
        // response in the handler table.
        const BgapiHandlerEntry *r = FindBgapiHandler(uint32_t(c.key));
        ASSERT_NE(r, nullptr) << c.name.toStdString();
        ASSERT_TRUE(c.name.startsWith(QStringLiteral("mtCommand")));
        // "mtResponse" has 10 letters and "mtCommand" has 9, so both sides reduce to the bare
        // name, such as SmEnterPinCode.
        EXPECT_EQ(r->name.mid(10), c.name.mid(9)) << "response shares the command's name";
        EXPECT_TRUE(r->name.startsWith(QStringLiteral("mtResponse")));
        if (c.builder != &CCP210xBT121::BuildDefault)
            ++ownBuilders;
    }
    EXPECT_EQ(ownBuilders, 18);
    int events = 0, ownHandlers = 0;
    for (const auto &h : handlers) {
        if ((h.key >> 16) == 0xA0) {
            ++events;
            EXPECT_TRUE(h.name.startsWith(QStringLiteral("mtEvent")));
        }
        if (h.handler != &CCP210xBT121::OnDefaultPacket)
            ++ownHandlers;
    }
    EXPECT_EQ(events, 61);
    EXPECT_EQ(ownHandlers, 18);

    // Names are compared letter for letter, so their spelling is part of what is pinned here, and
    // changing a spelling in the table fails the test.
    const std::pair<uint32_t, const char *> named[] = {
        {0x200203, "mtCommandGapSetMode"},
        {0x200E06, "mtCommandTestSspDeug"},
        {0x20090A, "mtCommandGattWriteCharacteristicValueWithoutResponse"},
        {0x201401, "mtCommandLeSerialListen"},
        {0x200000, "mtCommandDfuReset"},
    };
    for (const auto &[key, name] : named)
        EXPECT_EQ(FindBgapiCommand(key)->name, QLatin1String(name));
    // Responses and events live in one handler table, which is why 0x200F0D can stand among the
    // 0xA0 keys.
    const std::pair<uint32_t, const char *> events2[] = {
        {0xA00101, "mtEventSystemInitalize"},
        {0xA00203, "mtEventGapHostChanClassComplete"},
        {0xA00B01, "mtEventEndpointData"},
        {0xA00F08, "mtEventSmPinCodeRequest"},
        {0x200F0D, "mtResponseSmEnterPinCode"},
        {0xA01400, "mtEventLeSerialOpened"},
    };
    for (const auto &[key, name] : events2)
        EXPECT_EQ(FindBgapiHandler(key)->name, QLatin1String(name));
    EXPECT_EQ(FindBgapiCommand(0x200104), nullptr) << "there is no message 4 in class 1";
    EXPECT_EQ(FindBgapiHandler(0xA00900), nullptr);
}

struct BuilderCase
{
    const char *what;
    uint32_t key;
    // Untyped, so the compiler cannot check that a row's record is the one its key's builder
    // reads. The pairing has to be kept right by hand.
    const void *params;
    // Can be larger than the packet: sm_enter_passkey gives 9 bytes but asks for room for 26.
    int capacity; // smallest capacity that builds
    Bytes packet; // from the layouts
};

const uint8_t kAddr[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
const uint8_t kOne[1] = {0x07};
const uint8_t kThree[3] = {1, 1, 0};
const uint8_t kSix[6] = {9, 8, 7, 6, 5, 4};
const uint8_t kTwo[2] = {0x00, 0x04};
// The 32-bit field goes out low byte first, so 0x12345678 is expected as 78 56 34 12.
const BgapiGapDiscoverParams kDiscover{5, 0x12345678};
// The record has no count for its last two bytes; the 2 expected before them in the packet is
// added by the builder.
const BgapiRfcommOpenParams kRfcomm{kAddr, 0, {0x11, 0x01}};
const uint8_t kTen[10] = {':', '0', '1', '0', '3', '0', '0', '0', '\r', '\n'};
// The payload is the endpoint, a count and the data, so 10 data bytes give a packet length of 2 +
// 10 = 0x0C.
const BgapiEndpointSendParams kSend{3, kTen, 10};
// 0x0001E240 is 123456, sent low byte first as 40 E2 01 00.
const BgapiPasskeyParams kPasskey{2, 0x0001E240};
// The confirm packet has a single byte for this value, so 0x0101 is expected as 0x01.
const BgapiPasskeyParams kConfirm{4, 0x0101};
const uint8_t kPin[4] = {'9', '5', '1', '7'};
const BgapiPinCodeParams kPinCode{kAddr, kPin, 4};

// Null params mark a command that builds without a record. system_reset_factory_settings has an
// empty payload yet is given kOne, because its builder still refuses a null pointer.
const BuilderCase kBuilders[] = {
    {"system_hello", 0x200100, nullptr, 4, {0x20, 0, 0x01, 0x00}},
    {"system_reset", 0x200101, kOne, 5, {0x20, 1, 0x01, 0x01, 0x07}},
    {"system_reset_factory_settings", 0x200107, kOne, 4, {0x20, 0, 0x01, 0x07}},
    {"gap_discover", 0x200200, &kDiscover, 9, {0x20, 5, 0x02, 0x00, 5, 0x78, 0x56, 0x34, 0x12}},
    {"gap_cancel_discovery", 0x200201, nullptr, 4, {0x20, 0, 0x02, 0x01}},
    {"gap_get_remote_name", 0x200202, kAddr, 10, {0x20, 6, 0x02, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}},
    {"gap_set_mode", 0x200203, kThree, 7, {0x20, 3, 0x02, 0x03, 1, 1, 0}},
    {"gap_set_parameters", 0x200206, kSix, 10, {0x20, 6, 0x02, 0x06, 9, 8, 7, 6, 5, 4}},
    {"gap_set_discovery_mode", 0x20020A, kOne, 5, {0x20, 1, 0x02, 0x0A, 7}},
    {"rfcomm_open", 0x200400, &kRfcomm, 14,
     {0x20, 10, 0x04, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0, 2, 0x11, 0x01}},
    {"endpoint_send", 0x200B00, &kSend, 16,
     {0x20, 0x0C, 0x0B, 0x00, 3, 0x0A, ':', '0', '1', '0', '3', '0', '0', '0', '\r', '\n'}},
    {"endpoint_close", 0x200B02, kOne, 5, {0x20, 1, 0x0B, 0x02, 7}},
    {"sm_set_bondable_mode", 0x200F00, kOne, 5, {0x20, 1, 0x0F, 0x00, 7}},
    {"sm_configure", 0x200F01, kTwo, 6, {0x20, 2, 0x0F, 0x01, 0x00, 0x04}},
    {"sm_delete_bonding", 0x200F06, kOne, 5, {0x20, 1, 0x0F, 0x06, 7}},
    {"sm_delete_bondings", 0x200F07, nullptr, 4, {0x20, 0, 0x0F, 0x07}},
    {"sm_enter_passkey", 0x200F08, &kPasskey, 26, {0x20, 5, 0x0F, 0x08, 2, 0x40, 0xE2, 0x01, 0x00}},
    {"sm_passkey_confirm", 0x200F09, &kConfirm, 6, {0x20, 2, 0x0F, 0x09, 4, 0x01}},
    {"sm_enter_pin_code", 0x200F0D, &kPinCode, 26,
     {0x20, 11, 0x0F, 0x0D, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 4, '9', '5', '1', '7'}},
    {"connection_list (default builder)", 0x200700, nullptr, 4, {0x20, 0, 0x07, 0x00}},
};

TEST_F(BgapiMessagesTest, EveryBuilderGivesTheLayoutsBytesAndRefusesASmallerBuffer)
{
    for (const BuilderCase &c : kBuilders) {
        uint8_t out[64] = {};
        // The capacity passed is the row's own and not the size of out, so success here and the 0
        // at one byte less together fix the exact limit.
        const int n = codec.BuildCommand(c.key, out, c.capacity, c.params);
        ASSERT_EQ(n, int(c.packet.size())) << c.what;
        EXPECT_EQ(Bytes(out, out + n), c.packet) << c.what;
        EXPECT_EQ(codec.BuildCommand(c.key, out, c.capacity - 1, c.params), 0) << c.what;
    }
}

TEST_F(BgapiMessagesTest, BuildersThatReadParametersRefuseAMissingRecord)
{
    for (const BuilderCase &c : kBuilders) {
        if (!c.params)
            continue;
        uint8_t out[64];
        EXPECT_EQ(codec.BuildCommand(c.key, out, sizeof out, nullptr), 0) << c.what;
    }
    uint8_t out[300];
    // A record that is present can still be refused for a null pointer inside it, here the address
    // and below the data with a count of 5.
    const BgapiRfcommOpenParams noAddress{nullptr, 0, {1, 1}};
    EXPECT_EQ(codec.BuildCommand(0x200400, out, sizeof out, &noAddress), 0);
    const BgapiEndpointSendParams noData{1, nullptr, 5};
    EXPECT_EQ(codec.BuildCommand(0x200B00, out, sizeof out, &noData), 0);
    // The length byte also covers the endpoint and the count, so 254 data bytes would need 256.
    // With 253 it is exactly 255, and the 4 header bytes make the total 259.
    uint8_t big[254] = {};
    const BgapiEndpointSendParams tooLong{1, big, 254};
    EXPECT_EQ(codec.BuildCommand(0x200B00, out, sizeof out, &tooLong), 0) << "the length byte cannot hold it";
    const BgapiEndpointSendParams longest{1, big, 253};
    EXPECT_EQ(codec.BuildCommand(0x200B00, out, sizeof out, &longest), 259);
    // A 16-digit PIN needs 4 + 6 + 1 + 16 = 27 bytes. A capacity of 26 is enough for the 4-digit
    // PIN in the table, so the builder has to check the real length as well.
    const uint8_t pin16[16] = {};
    const BgapiPinCodeParams longPin{kAddr, pin16, 16};
    EXPECT_EQ(codec.BuildCommand(0x200F0D, out, 26, &longPin), 0) << "never longer than the capacity";
    EXPECT_EQ(codec.BuildCommand(0x200F0D, out, 27, &longPin), 27);
}

TEST_F(BgapiMessagesTest, GapDiscoverEmptiesThisCodecsListBeforeAnyResult)
{
    Receive(0xA00200, {1, 2, 3, 4, 5, 6, 1, 0x04, 0x01, 0x20, 0x00, 0xC4, 0, 2, 'A', 'B'});
    ASSERT_EQ(codec.m_Discovery.size(), 1u);
    // The two codecs use the same shared state, but each keeps its own discovery list.
    CCP210xBT121 other(codec.Shared());
    uint8_t out[16];
    other.BuildCommand(0x200200, out, sizeof out, &kDiscover);
    EXPECT_EQ(codec.m_Discovery.size(), 1u) << "another codec's list stays";
    // Building the command is what empties the list; nothing is sent or received in between. Code
    // that still needs the old results must take them before this call.
    codec.BuildCommand(0x200200, out, sizeof out, &kDiscover);
    EXPECT_TRUE(codec.m_Discovery.empty());
}

TEST_F(BgapiMessagesTest, DiscoveryResultsMergeByAddress)
{
    // The layout is address, page scan mode, class of device in four bytes low first, signed RSSI,
    // one more byte, name length and name. RSSI 0xC4 is 196 - 256 = -60.
    const Bytes first{1, 2, 3, 4, 5, 6, 1, 0x04, 0x01, 0x20, 0x00, 0xC4, 0, 3, 'T', 'S', 'R'};
    Receive(0xA00200, first);
    ASSERT_EQ(codec.m_Discovery.size(), 1u);
    // This reference points into the vector and is used only before the next packet, since an
    // added entry may move the elements. Later checks index the list afresh.
    const DiscoveryResultType &d = codec.m_Discovery[0];
    EXPECT_EQ(Bytes(d.address, d.address + 6), (Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(d.pageScanMode, 1);
    EXPECT_EQ(d.classOfDevice, 0x00200104u);
    EXPECT_EQ(d.rssi, -60);
    EXPECT_EQ(d.nameLength, 3);
    EXPECT_STREQ(d.name, "TSR");
    EXPECT_EQ(LastText(), QStringLiteral("BTAddr: 010203040506, RSSI: -60, TSR"));

    // Same address, empty name: nothing changes.
    Receive(0xA00200, {1, 2, 3, 4, 5, 6, 2, 0, 0, 0, 0, 0xB0, 1, 0});
    // The packet also carried page scan mode 2 and RSSI 0xB0, which is -80; both are ignored along
    // with the empty name.
    ASSERT_EQ(codec.m_Discovery.size(), 1u);
    EXPECT_STREQ(codec.m_Discovery[0].name, "TSR");
    EXPECT_EQ(codec.m_Discovery[0].rssi, -60);

    // Same address with a name: only the name changes.
    Receive(0xA00200, {1, 2, 3, 4, 5, 6, 2, 0, 0, 0, 0, 0xB0, 1, 5, 'L', 'o', 'g', 'g', 'r'});
    ASSERT_EQ(codec.m_Discovery.size(), 1u);
    EXPECT_STREQ(codec.m_Discovery[0].name, "Loggr");
    // nameLength stays at the first report's 3 although the name now has five letters, so the
    // length of the current text has to be taken from the string itself.
    EXPECT_EQ(codec.m_Discovery[0].nameLength, 3);
    EXPECT_EQ(codec.m_Discovery[0].rssi, -60);
    EXPECT_EQ(codec.m_Discovery[0].pageScanMode, 1);

    Receive(0xA00200, {9, 2, 3, 4, 5, 6, 1, 0, 0, 0, 0, 0xC4, 0, 0});
    EXPECT_EQ(codec.m_Discovery.size(), 2u);
    const uint8_t second[6] = {9, 2, 3, 4, 5, 6};
    // The address differs in its first byte only, which is enough for a new entry. The result is
    // an index, and new entries go to the end.
    EXPECT_EQ(codec.FindDiscovery(second), 1);
}

TEST_F(BgapiMessagesTest, RemoteNameFillsOrEmptiesAKnownEntryOnly)
{
    Receive(0xA00200, {1, 2, 3, 4, 5, 6, 1, 0, 0, 0, 0, 0xC4, 0, 3, 'a', 'b', 'c'});
    // Two bytes come before the address here, then the name length and the name.
    Receive(0xA00202, {0, 0, 1, 2, 3, 4, 5, 6, 4, 'T', 'S', 'R', '2'});
    EXPECT_STREQ(codec.m_Discovery[0].name, "TSR2");
    EXPECT_EQ(codec.m_Discovery[0].nameLength, 3);
    EXPECT_EQ(LastText(), QStringLiteral("BTAddr:010203040506 Name:TSR2"));
    // Unlike an inquiry result, where an empty name leaves the entry alone, an empty name in this
    // event clears the stored one.
    Receive(0xA00202, {0, 0, 1, 2, 3, 4, 5, 6, 0});
    EXPECT_STREQ(codec.m_Discovery[0].name, "");
    Receive(0xA00202, {0, 0, 7, 7, 7, 7, 7, 7, 2, 'x', 'y'});
    EXPECT_EQ(codec.m_Discovery.size(), 1u) << "unknown address is dropped";
}

TEST_F(BgapiMessagesTest, ConnectionAndRfcommEventsFillTheConnectionRecord)
{
    // The address arrives last byte first and is logged reversed, as 11:22:33:44:55:66. Inquiry
    // results are logged in the order they arrive.
    Receive(0xA00700, {0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 1, 2, 3});
    EXPECT_EQ(codec.m_Master, 1);
    EXPECT_EQ(codec.m_ConnHandle, 2);
    EXPECT_EQ(codec.m_BondingHandle, 3);
    EXPECT_EQ(LastText(), QStringLiteral("Address: 11:22:33:44:55:66, Master: 0x01, ConnHnd: 0x02, Bonding: 0x03"));

    Receive(0xA00400, {0x04, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11});
    EXPECT_EQ(codec.m_RfcommEndpoint, 4);
    EXPECT_EQ(LastText(), QStringLiteral("Endpoint: 0x04, Address: 11:22:33:44:55:66"));

    // Result codes are 16 bits, low byte first: 13 02 is 0x0213. The connection handle follows.
    Receive(0xA00701, {0x13, 0x02, 2});
    EXPECT_EQ(LastText(), QStringLiteral("ConnHnd:2 Result: 0x0213 'remote_user_terminated'"));
}

TEST_F(BgapiMessagesTest, RfcommOpenedStartsItsEndpointRingEmpty)
{
    // Endpoint 4, a count of 3, then the data. These bytes stand for leftovers of an earlier
    // connection that a new one on the same endpoint must not read.
    Receive(0xA00B01, {4, 3, 'o', 'l', 'd'});
    ASSERT_EQ(codec.GetEndpointUnread(4), 3);
    Receive(0xA00400, {0x04, 1, 2, 3, 4, 5, 6});
    EXPECT_EQ(codec.GetEndpointUnread(4), 0);
}

TEST_F(BgapiMessagesTest, SystemEventsAndResultResponses)
{
    // Three 16-bit numbers, a 32-bit build and a 16-bit hardware number, all low byte first: 10 27
    // 00 00 is 0x2710, or 10000. The same event marks the dongle as booted.
    Receive(0xA00100, {1, 0, 2, 0, 3, 0, 0x10, 0x27, 0, 0, 7, 0});
    EXPECT_EQ(LastText(), QStringLiteral("Version 1.2, Patch 3, Build #10000, hardware 7"));
    EXPECT_EQ(codec.IsDongleBooted(), 1);
    Receive(0xA00101, {0x06, 0x05, 0x04, 0x03, 0x02, 0x01});
    EXPECT_EQ(LastText(), QStringLiteral("BTAddr: 01:02:03:04:05:06"));
    Receive(0x200F00, {0x81, 0x01});
    EXPECT_EQ(LastText(), QStringLiteral("Result: 0x0181 'wrong_state'"));
    Receive(0x200F07, {0x00, 0x00});
    EXPECT_EQ(LastText(), QStringLiteral("Result: 0x0000 'no_error'"));
    Receive(0x200B00, {0x00, 0x00, 5});
    EXPECT_EQ(LastText(), QStringLiteral("EP:005 Result: 0x0000 'no_error'"));
    // This response is logged as its two bytes one after the other, 05 02 giving "52", with no
    // result name.
    Receive(0x200F0D, {0x05, 0x02});
    EXPECT_EQ(LastText(), QStringLiteral("52"));
    Receive(0xA00B00, {0x80, 0x01, 3});
    EXPECT_EQ(LastText(), QStringLiteral("EP=3  0x0180 'invalid_param'"));
    Receive(0xA00B03, {0x08, 0x02, 4});
    EXPECT_EQ(LastText(), QStringLiteral("EP:004 Reason:connection_timeout"));
}

TEST_F(BgapiMessagesTest, ConnectionParametersLine)
{
    // Block size and input buffer are 32 bits, low byte first, so 00 01 00 00 is 256 and 00 10 00
    // 00 is 0x1000. The six address bytes are again reversed for the log.
    Receive(0xA00702, {0x04, 0x00, 0x01, 0x00, 0x00, 0x8D, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x01, 0x02, 0x00, 0x01,
                       0x00, 0x10, 0x00, 0x00, 0x03});
    EXPECT_EQ(LastText(), QStringLiteral("Endpoint: 0x04, BlockSize: 256 (0x00000100), MSC: 0x8D, Address: "
                                         "11:22:33:44:55:66, Direction: 0x01, Powermode: 0x02, Role: 0x00, "
                                         "Encryption: 0x01, InputBuffer: 0x00001000, Port: 0x03"));
}

TEST_F(BgapiMessagesTest, EndpointStatusStoresAndNamesTypeAndFlags)
{
    // The type takes four bytes, then come destination and flags. Flags 0x06 has bits 1 and 2 set,
    // which are named Active and Streaming.
    Receive(0xA00B02, {4, 0x20, 0, 0, 0, 0x07, 0x06});
    const BgapiEndpointEntry &e = codec.Endpoint(4);
    EXPECT_EQ(e.type, 0x20u);
    EXPECT_EQ(e.destination, 7);
    EXPECT_EQ(e.flags, 6);
    EXPECT_EQ(LastText(), QStringLiteral("004: Type=RFCOMM       Flag=Active|Streaming|"));
    // A type is matched as a whole value and not bit by bit: 3 is Unknown, although 1 and 2 both
    // have names.
    const std::pair<uint32_t, const char *> types[] = {{0, "Free"}, {1, "UART"}, {2, "Scripting"}, {4, "Reserved"},
        {16, "Drop data"}, {32, "RFCOMM"}, {64, "SPI"}, {128, "Connection"}, {512, "iAP"}, {1024, "L2CAP"},
        {2048, "HID"}, {4096, "BT LE"}, {3, "Unknown"}, {0x10000, "Unknown"}};
    for (const auto &[type, text] : types)
        EXPECT_EQ(CCP210xBT121::EndpointTypeText(type), QLatin1String(text));
    EXPECT_EQ(CCP210xBT121::EndpointFlagText(0x7F),
              QStringLiteral("Updated|Active|Streaming|BGAPI|Wait close|Closing|Full|"));
    // Bit 7 has no name, so it adds nothing to the text.
    EXPECT_EQ(CCP210xBT121::EndpointFlagText(0x80), QString());
}

TEST_F(BgapiMessagesTest, EndpointDataFillsTheRingAndOverrunKeepsTheNewest)
{
    // 5000 bytes before any read: write index 904, and the newest bytes are the ones readable.
    int sent = 0;
    // Twenty packets of 250 bytes. The pattern repeats every 251 bytes, out of step with both the
    // packet size and the 4096-byte ring, so misplaced data shows up.
    while (sent < 5000) {
        const int n = std::min(250, 5000 - sent);
        Bytes payload{6, uint8_t(n)};
        for (int i = 0; i < n; ++i)
            payload.push_back(uint8_t((sent + i) % 251));
        Receive(0xA00B01, payload);
        sent += n;
    }
    const BgapiEndpointEntry &e = codec.Endpoint(6);
    EXPECT_EQ(e.capacity, 4096);
    EXPECT_EQ(e.write, 904);
    // The ring offers at most its capacity less one. Of 5000 bytes the last 4095 stay readable,
    // and the write index has wrapped to 5000 - 4096 = 904.
    ASSERT_EQ(codec.GetEndpointUnread(6), 4095);
    std::vector<uint8_t> out(4095);
    // The 5000 asked for is more than out can hold; the call relies on ReadEndpoint copying no
    // more than the 4095 unread bytes. The first one read is number 905 counted from zero, with
    // the value 905 % 251 = 152.
    ASSERT_EQ(codec.ReadEndpoint(6, out.data(), 5000), 4095);
    for (int i = 0; i < 4095; ++i)
        ASSERT_EQ(out[size_t(i)], uint8_t((5000 - 4095 + i) % 251)) << i;
    EXPECT_EQ(codec.GetEndpointUnread(6), 0);
    EXPECT_EQ(codec.ReadEndpoint(6, out.data(), 1), 0);
    EXPECT_EQ(codec.GetEndpointUnread(8), 0) << "no ring yet";
}

} // namespace
