// Framing of the dongle's BGAPI stream: whole, split, back-to-back, wrapped,
// truncated and garbled packets, the shared packet list and the debug lines.

#include "TestSupport.h"

#include "comm/CP210xBT121.h"

#include <QRandomGenerator>

#include <cstring>

namespace {

using Bytes = std::vector<uint8_t>;

// A packet as the layout gives it: type, payload length, class, id, payload.
Bytes Packet(uint8_t type, uint8_t cls, uint8_t id, const Bytes &payload)
{
    // The length byte keeps the low 8 bits of the size, so a payload over 255 bytes would get a
    // header that does not match it.
    Bytes b{type, uint8_t(payload.size()), cls, id};
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

Bytes Boot()
{
    // Twelve payload bytes in all; a boot packet cut to four is expected to be dropped in
    // ShortOrOverclaimingPayloadsAreDropped.
    return Packet(0xA0, 0x01, 0x00, {1, 0, 2, 0, 3, 0, 4, 0, 0, 0, 5, 0});
}

Bytes EndpointData(uint8_t ep, const Bytes &data)
{
    // The data carries a count of its own inside the payload, so the packet's length byte is two
    // more than the data size: endpoint 7 with "abc" gives A0 05 0B 01 07 03 61 62 63.
    Bytes payload{ep, uint8_t(data.size())};
    payload.insert(payload.end(), data.begin(), data.end());
    return Packet(0xA0, 0x0B, 0x01, payload);
}

class BgapiCodecTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        codec.Shared().logSink = [this](const QString &line) { lines << line; };
        lines.clear();
    }
    // Returns the keys of the packets completed by this call, each built as type, class and id
    // from the high byte down. The append must take every byte, so a test that overfills the ring
    // has to call AppendReceived itself.
    std::vector<unsigned> Feed(const Bytes &b)
    {
        EXPECT_EQ(codec.AppendReceived(b.data(), int(b.size())), int(b.size()));
        return codec.ParseReceived();
    }
    size_t ListSize() const { return codec.ReceivedPackets().size(); }

    CCP210xBT121 codec;
    QStringList lines;
};

TEST_F(BgapiCodecTest, WholePacketIsParsedHandledAndListed)
{
    const auto keys = Feed(Boot());
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0], 0xA00100u);
    EXPECT_EQ(codec.GetReceivedCount(), 0);
    EXPECT_EQ(codec.IsDongleBooted(), 1);
    ASSERT_EQ(ListSize(), 1u);
    BgapiPacketType p;
    ASSERT_EQ(codec.CopyPacket(0xA00100, p), 1);
    EXPECT_EQ(p.length, 12);
    EXPECT_EQ(p.payload[10], 5);
    EXPECT_EQ(p.payload[12], 0) << "bytes past the payload are cleared";
}

TEST_F(BgapiCodecTest, SplitPacketIsParsedOnceWhenItsLastByteArrives)
{
    const Bytes data{'a', 'b', 'c'};
    const Bytes whole = EndpointData(7, data);
    // The nine-byte packet is cut at 1 to 8, so the break falls inside the header, right behind it
    // and inside the payload. ResetAll empties the shared list and the endpoint as well, or the
    // counts would add up from one cut to the next.
    for (size_t cut = 1; cut < whole.size(); ++cut) {
        codec.ResetAll();
        Feed(Bytes(whole.begin(), whole.begin() + long(cut)));
        EXPECT_EQ(ListSize(), 0u) << "cut " << cut;
        EXPECT_EQ(codec.GetEndpointUnread(7), 0) << "cut " << cut;
        EXPECT_EQ(codec.GetReceivedCount(), int(cut));
        Feed(Bytes(whole.begin() + long(cut), whole.end()));
        EXPECT_EQ(ListSize(), 1u) << "cut " << cut;
        // A handler that also ran on the first part, or ran twice, would leave more than the three
        // bytes of "abc" here.
        EXPECT_EQ(codec.GetEndpointUnread(7), 3) << "handler ran once, cut " << cut;
        EXPECT_EQ(codec.GetReceivedCount(), 0);
    }
}

TEST_F(BgapiCodecTest, BackToBackPacketsInOneReadAreAllParsed)
{
    Bytes stream = Boot();
    const Bytes second = EndpointData(3, {'x'});
    const Bytes third = Packet(0x20, 0x0B, 0x00, {0, 0, 3});
    stream.insert(stream.end(), second.begin(), second.end());
    stream.insert(stream.end(), third.begin(), third.end());
    const auto keys = Feed(stream);
    EXPECT_EQ(keys, (std::vector<unsigned>{0xA00100, 0xA00B01, 0x200B00}));
    EXPECT_EQ(ListSize(), 3u);
    // FindPacket gives a position in the list, counted from 0, so the third packet is at 2.
    EXPECT_EQ(codec.FindPacket(0x200B00), 2);
}

TEST_F(BgapiCodecTest, PacketWithoutPayloadIsParsed)
{
    // With a length of 0 the four header bytes are the whole packet, and parsing must not wait for
    // more.
    const auto keys = Feed(Packet(0xA0, 0x02, 0x01, {}));
    EXPECT_EQ(keys, (std::vector<unsigned>{0xA00201}));
    EXPECT_EQ(codec.FindPacket(0xA00201), 0);
}

TEST_F(BgapiCodecTest, HeaderWrappingTheRingIsParsedLikeAnyOther)
{
    // Move the read index to two bytes before the end of the ring, so the next header wraps.
    const Bytes filler = Packet(0xA0, 0x0E, 0x00, Bytes(250, 0x11)); // TestDtmCompleted, default handler
    // Each filler takes 254 bytes and is parsed at once, so the ring never fills up while its read
    // index moves on. The loop stops before a filler would carry the index past the target.
    int used = 0;
    while (used + int(filler.size()) <= CCP210xBT121::RxRingSize - 2) {
        Feed(filler);
        used += int(filler.size());
    }
    // Takes up what is left to the target, less the pad's own header. The ring size must leave at
    // least those four bytes, or the subtraction goes below zero and the cast makes a huge size of
    // it.
    const Bytes pad = Packet(0xA0, 0x0E, 0x00, Bytes(size_t(CCP210xBT121::RxRingSize - 2 - used - 4), 0x22));
    Feed(pad);
    ASSERT_EQ(codec.m_RxRead, CCP210xBT121::RxRingSize - 2);
    // Type and length now lie in the last two cells of the ring, class and id in the first two,
    // with the payload behind them.
    Feed(EndpointData(9, {1, 2, 3, 4}));
    EXPECT_EQ(codec.GetEndpointUnread(9), 4);
    EXPECT_EQ(codec.GetReceivedCount(), 0);
    uint8_t out[4];
    ASSERT_EQ(codec.ReadEndpoint(9, out, 4), 4);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{1, 2, 3, 4}));
}

TEST_F(BgapiCodecTest, StrayByteAtBoundaryClearsRingAndListThenResumes)
{
    Feed(Boot());
    ASSERT_EQ(ListSize(), 1u);
    lines.clear();
    // 0x55 is neither of the two packet types used here, 0x20 and 0xA0. The parser does not search
    // for the next header: it throws away the ring and the list, so the good packet in the same
    // read is lost too.
    Bytes stream{0x55};
    const Bytes after = EndpointData(2, {'z'});
    stream.insert(stream.end(), after.begin(), after.end());
    Feed(stream);
    EXPECT_TRUE(lines.contains(QStringLiteral("Clearing RX buffers and Received BT packets\n")));
    EXPECT_EQ(ListSize(), 0u);
    EXPECT_EQ(codec.GetReceivedCount(), 0) << "the bytes behind the stray one went with it";
    Feed(after);
    EXPECT_EQ(ListSize(), 1u);
    EXPECT_EQ(codec.GetEndpointUnread(2), 1);
}

TEST_F(BgapiCodecTest, FindPacketGivesTheFirstMatchSinceTheLastClear)
{
    // Same key, different results: 81 01 is read low byte first as 0x0181, and the second reports
    // 0. The value tells which of the two was found.
    Feed(Packet(0x20, 0x02, 0x03, {0x81, 0x01}));
    Feed(Packet(0x20, 0x02, 0x03, {0x00, 0x00}));
    BgapiPacketType p;
    ASSERT_EQ(codec.CopyPacket(0x200203, p), 1);
    EXPECT_EQ(p.Result(), 0x0181);
    EXPECT_EQ(codec.FindPacket(0x200203), 0);
    // No match is -1 from FindPacket, as 0 is a valid position, while CopyPacket reports it as 0.
    EXPECT_EQ(codec.FindPacket(0xA00203), -1) << "type is part of the key";
    codec.ClearReceived();
    EXPECT_EQ(codec.CopyPacket(0x200203, p), 0);
}

TEST_F(BgapiCodecTest, UnknownKeyIsListedWithoutHandlerOrLine)
{
    Feed(Packet(0xA0, 0x55, 0x42, {1, 2}));
    EXPECT_EQ(codec.FindPacket(0xA05542), 0);
    EXPECT_TRUE(lines.isEmpty());
}

// Handled packets too short for the fields their handler reads are dropped whole.
TEST_F(BgapiCodecTest, ShortOrOverclaimingPayloadsAreDropped)
{
    struct Case
    {
        const char *what;
        Bytes packet;
    };
    // The name cases turn on the count before the name. In a discovery result it is payload byte
    // 13, so a count of 3 needs 17 bytes and the packet has 16. In a remote name it is byte 8, so
    // a count of 2 needs 11 bytes and the packet has 10.
    const Case cases[] = {
        {"endpoint data claims 9 bytes, carries 2", Packet(0xA0, 0x0B, 0x01, {4, 9, 'a', 'b'})},
        {"endpoint data without length byte", Packet(0xA0, 0x0B, 0x01, {4})},
        {"endpoint data one byte short of its count", Packet(0xA0, 0x0B, 0x01, {4, 3, 'a', 'b'})},
        {"discovery result name one byte short",
         Packet(0xA0, 0x02, 0x00, {1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0, 0, 3, 'N', 'M'})},
        {"remote name one byte short", Packet(0xA0, 0x02, 0x02, {0, 0, 1, 2, 3, 4, 5, 6, 2, 'N'})},
        {"discovery result name longer than payload",
         Packet(0xA0, 0x02, 0x00, {1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0, 0, 20, 'N'})},
        {"remote name longer than payload", Packet(0xA0, 0x02, 0x02, {0, 0, 1, 2, 3, 4, 5, 6, 5, 'N'})},
        {"boot with 4 bytes", Packet(0xA0, 0x01, 0x00, {1, 0, 2, 0})},
        {"rfcomm opened with 3 bytes", Packet(0xA0, 0x04, 0x00, {5, 1, 2})},
        {"connection opened with 8 bytes", Packet(0xA0, 0x07, 0x00, {1, 2, 3, 4, 5, 6, 0, 1})},
        {"connection parameters with 20 bytes", Packet(0xA0, 0x07, 0x02, Bytes(20, 0))},
        {"endpoint status with 6 bytes", Packet(0xA0, 0x0B, 0x02, {4, 32, 0, 0, 0, 0})},
        {"endpoint_send response with 2 bytes", Packet(0x20, 0x0B, 0x00, {0, 0})},
    };
    for (const Case &c : cases) {
        codec.ResetAll();
        // A marker, set after ResetAll because that puts NoEndpoint here. If the short rfcomm
        // packet were handled, its endpoint 5 would replace the 77.
        codec.m_RfcommEndpoint = 77;
        Feed(c.packet);
        EXPECT_EQ(ListSize(), 0u) << c.what;
        EXPECT_EQ(codec.GetReceivedCount(), 0) << c.what << ": parsing goes on after it";
        // Endpoint 4 is the one that the endpoint data cases name.
        EXPECT_EQ(codec.GetEndpointUnread(4), 0) << c.what;
        EXPECT_TRUE(codec.m_Discovery.empty()) << c.what;
        EXPECT_EQ(codec.IsDongleBooted(), 0) << c.what;
        EXPECT_EQ(codec.m_RfcommEndpoint, 77) << c.what;
    }
}

TEST_F(BgapiCodecTest, TruncatedPacketWaitsAndGarbageNeverReadsPastTheData)
{
    const Bytes boot = Boot();
    Feed(Bytes(boot.begin(), boot.begin() + 3));
    EXPECT_EQ(codec.GetReceivedCount(), 3);
    EXPECT_EQ(ListSize(), 0u);

    // Random streams: whatever arrives, parsing stays inside the ring and the list stays bounded.
    QRandomGenerator rng(12345);
    // The seed is fixed, so a failing round comes back on the next run. About a quarter of the
    // bytes are made 0x20 or 0xA0, which lets many streams get past the type check and reach the
    // length and payload handling.
    for (int round = 0; round < 300; ++round) {
        Bytes junk(size_t(rng.bounded(1, 1025)));
        for (auto &b : junk) {
            const int r = rng.bounded(8);
            b = r == 0 ? 0x20 : r == 1 ? 0xA0 : uint8_t(rng.bounded(256));
        }
        // The count taken is not checked: an unfinished packet from an earlier round may leave too
        // little room for up to 1024 new bytes.
        codec.AppendReceived(junk.data(), int(junk.size()));
        codec.ParseReceived();
        ASSERT_LE(codec.GetReceivedCount(), CCP210xBT121::RxRingSize - 1);
        // The list may pass MaxReceivedPackets, since a key not seen before is still taken in when
        // it is full; 512 entries are allowed for that here.
        ASSERT_LE(ListSize(), CCP210xBT121::MaxReceivedPackets + 256 * 2);
    }
}

TEST_F(BgapiCodecTest, AppendNeverOverwritesUnparsedBytes)
{
    const Bytes boot = Boot();
    codec.AppendReceived(boot.data(), 2); // half a header stays unparsed
    Bytes flood(5000, 0x20);
    // One cell of the ring stays empty and two bytes are waiting, so the append takes RxRingSize -
    // 3 and reports that count. The flood has to be larger than the ring for this to test
    // anything.
    EXPECT_EQ(codec.AppendReceived(flood.data(), int(flood.size())), CCP210xBT121::RxRingSize - 1 - 2);
    EXPECT_EQ(codec.GetReceivedCount(), CCP210xBT121::RxRingSize - 1);
}

TEST_F(BgapiCodecTest, ReceivedListIsBoundedButKeepsFirstMatches)
{
    Feed(Packet(0x20, 0x0B, 0x00, {0x80, 0x01, 1})); // first endpoint_send response: refused
    for (int i = 0; i < 3000; ++i)
        Feed(EndpointData(1, {uint8_t(i)}));
    // The list is full by now and holds this key already, so this packet is not added. The one
    // after it has a new key and is, which is why the bound below is one higher.
    Feed(Packet(0x20, 0x0B, 0x00, {0, 0, 1}));
    Feed(Packet(0xA0, 0x07, 0x01, {0x16, 0x02, 3})); // a key not seen before the bound
    EXPECT_LE(ListSize(), CCP210xBT121::MaxReceivedPackets + 1);
    BgapiPacketType p;
    ASSERT_EQ(codec.CopyPacket(0x200B00, p), 1);
    EXPECT_EQ(p.Result(), 0x0180) << "still the first one";
    ASSERT_EQ(codec.CopyPacket(0xA00B01, p), 1);
    // Byte 2 is the first data byte, behind endpoint and count; the first packet of the loop
    // carried 0.
    EXPECT_EQ(p.payload[2], 0) << "first endpoint data packet";
    EXPECT_GE(codec.FindPacket(0xA00701), 0);
    EXPECT_EQ(codec.GetEndpointUnread(1), 3000) << "the ring got every byte all the same";
}

TEST_F(BgapiCodecTest, AnotherCodecComingAndGoingLeavesTheSharedStateAlone)
{
    Feed(EndpointData(5, {'h', 'i'}));
    ASSERT_EQ(ListSize(), 1u);
    {
        // Built on the first codec's shared state, it sees the same list and endpoints but has a
        // receive ring and an RFCOMM endpoint of its own. Its destructor runs at the end of this
        // block and must not clear what is shared.
        CCP210xBT121 wizardPort(codec.Shared());
        EXPECT_EQ(wizardPort.m_RfcommEndpoint, CCP210xBT121::NoEndpoint);
        EXPECT_EQ(wizardPort.GetReceivedCount(), 0);
    }
    EXPECT_EQ(ListSize(), 1u);
    EXPECT_EQ(codec.GetEndpointUnread(5), 2);
}

TEST_F(BgapiCodecTest, ResetAllDropsEverything)
{
    // Each part of the state gets something to lose first: the list, the endpoint's data, its type
    // and capacity, the RFCOMM endpoint and an unfinished header in the ring. On a fresh codec the
    // checks would prove nothing.
    Feed(EndpointData(5, {'h'}));
    Feed(Packet(0xA0, 0x0B, 0x02, {5, 32, 0, 0, 0, 0, 6}));
    codec.m_RfcommEndpoint = 5;
    Bytes partial{0xA0, 0x05};
    codec.AppendReceived(partial.data(), 2);
    codec.ResetAll();
    EXPECT_EQ(ListSize(), 0u);
    EXPECT_EQ(codec.GetReceivedCount(), 0);
    EXPECT_EQ(codec.GetEndpointUnread(5), 0);
    EXPECT_EQ(codec.Endpoint(5).type, 0u);
    EXPECT_EQ(codec.Endpoint(5).capacity, 0);
    EXPECT_EQ(codec.m_RfcommEndpoint, CCP210xBT121::NoEndpoint);
}

TEST_F(BgapiCodecTest, BuildCommandHeaderUnknownKeysAndCapacity)
{
    uint8_t out[64];
    // A command without parameters is just its header, and the parameter pointer may then be null.
    ASSERT_EQ(codec.BuildCommand(0x200201, out, sizeof out, nullptr), 4);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0x20, 0x00, 0x02, 0x01}));
    const uint8_t data[1] = {':'};
    BgapiEndpointSendParams send{1, data, 1};
    // One data byte needs 7 bytes: four of header, the endpoint, the count and the byte itself.
    // Too small a buffer gives 0 and not a cut-off command.
    EXPECT_EQ(codec.BuildCommand(0x200B00, out, 4, &send), 0);
    EXPECT_EQ(codec.BuildCommand(0x200B00, out, 6, &send), 0);
    EXPECT_EQ(codec.BuildCommand(0x200B00, out, 7, &send), 7);
    EXPECT_EQ(codec.BuildCommand(0x201234, out, sizeof out, nullptr), 0) << "not in the table";
    EXPECT_EQ(codec.BuildCommand(0xA00100, out, sizeof out, nullptr), 0) << "events are not commands";
    EXPECT_EQ(codec.BuildCommand(0x200201, out, 3, nullptr), 0);
}

TEST_F(BgapiCodecTest, LongStreamsGoOutAsSeveralEndpointSends)
{
    // Neither 253 nor 506 is a multiple of 10, so the three parts start with '0', '3' and '6', and
    // parts that were swapped or repeated would show in the joined bytes.
    Bytes frame(600);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = uint8_t('0' + i % 10);
    const Bytes stream = codec.BuildEndpointSendStream(4, frame.data(), int(frame.size()));
    // 253 + 253 + 94 data bytes, each behind 20 len 0B 00 ep n.
    ASSERT_EQ(stream.size(), size_t(600 + 3 * 6));
    Bytes joined;
    size_t at = 0;
    // A part ends at 253 because the length byte stops at 255 and also counts the endpoint and the
    // count byte.
    for (int chunk : {253, 253, 94}) {
        EXPECT_EQ(stream[at], 0x20);
        EXPECT_EQ(stream[at + 1], chunk + 2);
        EXPECT_EQ(stream[at + 2], 0x0B);
        EXPECT_EQ(stream[at + 3], 0x00);
        EXPECT_EQ(stream[at + 4], 4);
        EXPECT_EQ(stream[at + 5], chunk);
        joined.insert(joined.end(), stream.begin() + long(at + 6), stream.begin() + long(at + 6 + size_t(chunk)));
        at += 6 + size_t(chunk);
    }
    EXPECT_EQ(joined, frame);
}

TEST_F(BgapiCodecTest, ErrorNames)
{
    EXPECT_EQ(GetBgapiErrorName(0x0208), QStringLiteral("connection_timeout"));
    // A code that is not in the table comes back as its own number, with four upper-case hex
    // digits.
    EXPECT_EQ(GetBgapiErrorName(0x1234), QStringLiteral("0x1234"));
    EXPECT_EQ(GetBgapiErrorName(0x00AB), QStringLiteral("0x00AB"));
    EXPECT_EQ(GetBgapiErrorName(0x0185), QStringLiteral("Timeout"));
    ASSERT_EQ(BgapiErrorTable().size(), 13u);
    // The blank at the end belongs to the table's text, so trimming the entry would fail here.
    EXPECT_EQ(BgapiErrorTable()[3].description, QStringLiteral("Command was not recognized "));
    EXPECT_TRUE(BgapiErrorTable()[12].description.endsWith(QStringLiteral("allows pairing ")));
    EXPECT_EQ(DongleProductString(), QStringLiteral("MV USB to Bluetooth"));
}

TEST_F(BgapiCodecTest, DebugLinesKeepTheNameColumn)
{
    // The result is sent low byte first, so 08 02 shows as 0x0208.
    Feed(Packet(0x20, 0x07, 0x00, {0x08, 0x02}));          // own handler: column 40
    Feed(Packet(0xA0, 0x02, 0x01, {13, 10, 7}));          // default handler: column 39
    Feed(Packet(0xA0, 0x0B, 0x01, {6, 3, 'A', 13, 10}));  // own handler, empty text
    ASSERT_EQ(lines.size(), 3);
    const QString name1 = QStringLiteral("mtResponseConnectionList:");
    // The name is filled up with blanks to the column: its 25 characters, colon included, get 15
    // here, and the 28 of the next name get 11 for column 39.
    EXPECT_EQ(lines[0], name1 + QString(40 - name1.size(), QLatin1Char(' '))
                            + QStringLiteral("Result: 0x0208 'connection_timeout'\n"));
    const QString name2 = QStringLiteral("mtEventGapDiscoveryComplete:");
    EXPECT_EQ(lines[1], name2 + QString(39 - name2.size(), QLatin1Char(' ')) + QStringLiteral("(CR)(LF)7\n"));
    const QString name3 = QStringLiteral("mtEventEndpointData:");
    // Received payload bytes are written in decimal with nothing between them, so 6, 3 and 65
    // ('A') run together as 6365, while 13 and 10 appear by name.
    EXPECT_EQ(lines[2], name3 + QString(40 - name3.size(), QLatin1Char(' ')) + QStringLiteral("6365(CR)(LF)\n"));

    lines.clear();
    const uint8_t mode[3] = {1, 1, 0};
    uint8_t out[16];
    // BuildCommand logs the command as well as building it. Its parameters are written with two
    // digits each, unlike received bytes, and the header is left out.
    ASSERT_EQ(codec.BuildCommand(0x200203, out, sizeof out, mode), 7);
    const QString name4 = QStringLiteral("mtCommandGapSetMode:");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], name4 + QString(40 - name4.size(), QLatin1Char(' ')) + QStringLiteral("010100\n"));

    // A name of 40 characters or more gets no blanks.
    const QString longName(45, QLatin1Char('n'));
    // LogPacket adds the colon itself, so the name is passed without one.
    EXPECT_EQ(codec.LogPacket(longName, 40, QStringLiteral("t"), nullptr, 0, false), longName + QStringLiteral(":t\n"));
}

} // namespace
