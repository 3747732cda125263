// Modbus ASCII master: request frames byte for byte, the reply scanner and checks, matching,
// elapsed and idle times on the injected clock, and whole exchanges with the logger simulator.

#include "PtyLink.h"
#include "TestSupport.h"

#include "comm/ModbusMaster.h"
#include "comm/PortWatcher.h"
#include "data/RegisterMap.h"
#include "tools/loggersim/LoggerSimServer.h"

#include <QThread>

#include <cstring>

namespace {

constexpr int kCom = 201;

// A frame written from the layout: ':' + hex pairs + two's complement LRC + CR LF.
QByteArray Frame(const QByteArray &bytes, const char *end = "\r\n")
{
    unsigned sum = 0;
    for (char c : bytes)
        sum += uint8_t(c);
    QByteArray lrc;
    lrc.append(char((256 - (sum & 0xFF)) & 0xFF));
    return ":" + (bytes + lrc).toHex().toUpper() + end;
}

QByteArray Bytes(std::initializer_list<int> list)
{
    QByteArray b;
    for (int v : list)
        b.append(char(v));
    return b;
}

// Group encoding from the layout, with bit 7 set on every character as the loggers send it.
QByteArray Groups(const QByteArray &data)
{
    QByteArray out;
    for (int i = 0; i + 7 <= data.size(); i += 7) {
        int high = 0;
        for (int k = 0; k < 7; ++k) {
            out.append(char((uint8_t(data[i + k]) & 0x7F) | 0x80));
            high |= ((uint8_t(data[i + k]) >> 7) & 1) << k;
        }
        out.append(char(high | 0x80));
    }
    return out;
}

QByteArray BlockFrame(uint8_t address, uint8_t status, uint32_t at, uint16_t count, const QByteArray &data)
{
    const QByteArray head = Bytes({address, 0x55, 0x08, status, int(at >> 24), int((at >> 16) & 0xFF),
                                   int((at >> 8) & 0xFF), int(at & 0xFF), count >> 8, count & 0xFF});
    unsigned sum = 0;
    for (char c : head + data)
        sum += uint8_t(c);
    QByteArray lrc;
    lrc.append(char((256 - (sum & 0xFF)) & 0xFF));
    return ":" + head.toHex().toUpper() + Groups(data) + lrc.toHex().toUpper() + "\r\n";
}

class FrameTest : public AppTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(far.IsOpen());
        MapComPort(kCom, far.SlavePath());
        master.SetClock(&clock);
        ASSERT_TRUE(master.Open(kCom - 1));
        master.ResetLinkLost();
    }

    // What the master wrote, once 'frames' line ends have come.
    QByteArray Sent(int frames = 1)
    {
        return far.ReceiveUntil([frames](const QByteArray &b) { return b.count('\n') >= frames; });
    }
    // Puts bytes into the master's ring through the link, then runs one frame scan.
    void Deliver(const QByteArray &bytes)
    {
        ASSERT_TRUE(far.Send(bytes));
        int total = 0;
        ASSERT_TRUE(WaitUntil([&] {
            total += master.PollPort();
            return total >= bytes.size();
        }));
        master.PollReply();
    }

    PtyLink far;
    CManualTickClock clock {5000};
    CModBusMaster master;
};

} // namespace

TEST_F(FrameTest, RequestsAreEncodedByteForByte)
{
    struct Case
    {
        const char *name;
        std::function<void(CModBusMaster &)> send;
        QByteArray frame;
    };
    const uint16_t clockWords[] = {0x0002, 0x0003, 0x0000};
    const uint16_t one[] = {0xABCD};
    const std::vector<Case> cases = {
        {"directory read", [](CModBusMaster &m) { m.SendReadRegisters(1, 0, 43); }, ":01030000002BD1\r\n"},
        {"status read", [](CModBusMaster &m) { m.SendReadRegisters(1, 100, 21); }, Frame(Bytes({1, 3, 0, 100, 0, 21}))},
        {"clock write", [&](CModBusMaster &m) { m.SendWriteRegisters(1, 0x66, 3, clockWords); },
         ":011000660003060002000300007B\r\n"},
        {"one register", [&](CModBusMaster &m) { m.SendWriteRegisters(1, 0x0100, 1, one); },
         Frame(Bytes({1, 0x10, 1, 0, 0, 1, 2, 0xAB, 0xCD}))},
        {"block read", [](CModBusMaster &m) { m.SendMemoryReadRequest(1, 0x100, 1); },
         ":0155080100000100000101009E\r\n"},
        {"block read high address", [](CModBusMaster &m) { m.SendMemoryReadRequest(1, 0x12345678, 0x0203); },
         Frame(Bytes({1, 0x55, 8, 1, 0x12, 0x34, 0x56, 0x78, 2, 3, 1, 0}))},
        {"segmented read", [](CModBusMaster &m) { m.SendMemoryBlockRequest(1, 0, 0x20, 3200, 32); },
         ":0155070810000000200C8020BF\r\n"},
    };
    for (const Case &c : cases) {
        c.send(master);
        const QByteArray got = Sent();
        EXPECT_EQ(got, c.frame) << c.name;
        EXPECT_EQ(master.LastFrame(), c.frame) << c.name;
        EXPECT_EQ(got.size(), 2 * master.m_RequestLength + 5) << c.name;
    }
    EXPECT_EQ(master.m_LastRequestHeader[0], 1);
    EXPECT_EQ(master.m_LastRequestHeader[1], 0x55);
    EXPECT_EQ(master.m_LastRequestHeader[2], 0x07);
}

TEST_F(FrameTest, NothingIsSentOnAClosedPort)
{
    master.Close();
    master.SendReadRegisters(1, 0, 1);
    EXPECT_TRUE(far.ReceiveUntil([](const QByteArray &b) { return !b.isEmpty(); }, 200).isEmpty());
}

TEST_F(FrameTest, StandardRepliesAreCheckedAndMatched)
{
    struct Case
    {
        const char *name;
        QByteArray reply;
        bool valid;   // passes the parser's checks
        bool matched; // CheckReply gives 0
    };
    const QByteArray good = Frame(Bytes({1, 3, 2, 0x01, 0x00}));
    QByteArray badDigit = good;
    badDigit[8] = 'G';
    const std::vector<Case> cases = {
        {"good", ":0103020100F9\r\n", true, true},
        {"lower case", Frame(Bytes({1, 3, 2, 0xAB, 0xCD})).toLower().replace("\r\n", "\r\n"), true, true},
        {"lf only", Frame(Bytes({1, 3, 2, 0x01, 0x00}), "\n"), true, true},
        {"noise before", QByteArray("\x55\x00zz\n", 5) + good, true, true},
        {"bad lrc", ":0103020100F8\r\n", false, false},
        {"non-hex digit", badDigit, false, false},
        {"address 2", Frame(Bytes({2, 3, 2, 0x01, 0x00})), false, false},
        {"byte count off", Frame(Bytes({1, 3, 3, 0x01, 0x00})), false, false},
        {"byte count short of the data", Frame(Bytes({1, 3, 1, 0x01, 0x00})), false, false},
        {"two registers", Frame(Bytes({1, 3, 4, 0, 1, 0, 2})), true, false},
        {"exception", Frame(Bytes({1, 0x83, 2})), true, false},
    };
    for (const Case &c : cases) {
        master.SendReadRegisters(1, 0x10, 1);
        Sent();
        Deliver(c.reply);
        EXPECT_TRUE(master.m_FrameParsed) << c.name;
        EXPECT_EQ(master.m_ReplyValid, c.valid) << c.name;
        EXPECT_EQ(master.CheckReply(1, 3, 0x10, 1) == 0, c.matched) << c.name;
        master.ClearRxBuffer();
    }
    // Device 0 accepts any address that passed; the value is read big-endian.
    master.SendReadRegisters(1, 0x10, 1);
    Sent();
    Deliver(Frame(Bytes({1, 3, 2, 0xAB, 0xCD})));
    EXPECT_EQ(master.CheckReply(0, 3, 0x10, 1), 0u);
    EXPECT_EQ(master.m_LastReply.Register(0), 0xABCD);
}

TEST_F(FrameTest, FailedFrameKeepsThePreviousGoodReply)
{
    master.SendReadRegisters(1, 0x10, 1);
    Sent();
    Deliver(":0103020100F9\r\n");
    ASSERT_TRUE(master.m_ReplyValid);
    Deliver(":0103027777F8\r\n");
    EXPECT_FALSE(master.m_ReplyValid);
    EXPECT_EQ(master.m_LastReply.Register(0), 0x0100);
}

TEST_F(FrameTest, WriteEchoMustRepeatStartAndCount)
{
    const uint16_t v[] = {1};
    master.SendWriteRegisters(1, 0x00CE, 1, v);
    Sent();
    Deliver(Frame(Bytes({1, 0x10, 0x00, 0xCE, 0, 1})));
    EXPECT_EQ(master.CheckReply(1, 0x10, 0x00CE, 1), 0u);
    master.SendWriteRegisters(1, 0x00CE, 1, v);
    Sent();
    Deliver(Frame(Bytes({1, 0x10, 0x00, 0xCF, 0, 1})));
    EXPECT_TRUE(master.m_ReplyValid);
    EXPECT_NE(master.CheckReply(1, 0x10, 0x00CE, 1), 0u);
    // Five data bytes is not a write echo.
    master.SendWriteRegisters(1, 0x00CE, 1, v);
    Sent();
    Deliver(Frame(Bytes({1, 0x10, 0x00, 0xCE, 0, 1, 0})));
    EXPECT_FALSE(master.m_ReplyValid);
}

TEST_F(FrameTest, SplitReplyIsParsedOnTheTickItsLineEndArrives)
{
    master.SendReadRegisters(1, 0x10, 1);
    Sent();
    const QByteArray reply = ":0103020100F9\r\n";
    Deliver(reply.left(1)); // a lone ':' stays
    EXPECT_FALSE(master.m_FrameParsed);
    Deliver(reply.mid(1, 8));
    EXPECT_FALSE(master.m_FrameParsed);
    EXPECT_NE(master.CheckReply(1, 3, 0x10, 1), 0u);
    Deliver(reply.mid(9));
    EXPECT_TRUE(master.m_ReplyValid);
    EXPECT_EQ(master.CheckReply(1, 3, 0x10, 1), 0u);
    // Visible only until the next scan.
    master.PollReply();
    EXPECT_FALSE(master.m_ReplyValid);
    EXPECT_NE(master.CheckReply(1, 3, 0x10, 1), 0u);
}

TEST_F(FrameTest, TwoRepliesInOneReadAreParsedOnePerPoll)
{
    master.SendReadRegisters(1, 0x10, 1);
    master.SendReadRegisters(1, 0x10, 1);
    Sent(2);
    Deliver(Frame(Bytes({1, 3, 2, 0, 1})) + Frame(Bytes({1, 3, 2, 0, 2})));
    ASSERT_TRUE(master.m_ReplyValid);
    EXPECT_EQ(master.m_LastReply.Register(0), 1);
    master.PollReply();
    ASSERT_TRUE(master.m_ReplyValid);
    EXPECT_EQ(master.m_LastReply.Register(0), 2);
    master.PollReply();
    EXPECT_FALSE(master.m_FrameParsed);
}

TEST_F(FrameTest, OverlongFrameIsDroppedWithoutTouchingTheRest)
{
    master.SendReadRegisters(1, 0x10, 1);
    Sent();
    Deliver(":0103020100F9\r\n");
    const uint32_t before = master.m_IdleTime;
    Deliver(":" + QByteArray(2 * 600, '1') + "\r\n");
    EXPECT_FALSE(master.m_FrameParsed);
    EXPECT_EQ(master.m_IdleTime, before);
    EXPECT_EQ(master.m_LastReply.Register(0), 0x0100);
    // The next good frame still comes through.
    Deliver(Frame(Bytes({1, 3, 2, 0, 7})));
    EXPECT_TRUE(master.m_ReplyValid);
    EXPECT_EQ(master.m_LastReply.Register(0), 7);
}

TEST_F(FrameTest, MoreThan127RegistersCanNeverBeMatched)
{
    master.SendReadRegisters(1, 0, 128);
    Sent();
    QByteArray r = Bytes({1, 3, 0});
    r.append(QByteArray(256, '\x11'));
    Deliver(Frame(r));
    EXPECT_NE(master.CheckReply(1, 3, 0, 128), 0u);
}

TEST_F(FrameTest, SegmentReplyLrcUsesTheParsedLength)
{
    master.SendMemoryBlockRequest(1, 0, 0, 2, 32);
    Sent();
    const QByteArray data = Bytes({16, 0, 0, 0, 0, 0, 2, 0xA1, 0xA2, 0xA3, 0xA4});
    QByteArray good = Bytes({1, 0x55, 7, int(data.size())}) + data;
    Deliver(Frame(good));
    ASSERT_TRUE(master.m_ReplyValid);
    EXPECT_EQ(master.m_LastReply.SubFunction, 7);
    EXPECT_EQ(master.m_LastReply.DataLength, data.size());
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(master.m_LastReply.Data), int(data.size())), data);
    // A wrong length byte fails, even with an LRC that fits the bytes as sent.
    QByteArray wrong = Bytes({1, 0x55, 7, int(data.size()) + 1}) + data;
    Deliver(Frame(wrong));
    EXPECT_FALSE(master.m_ReplyValid);
}

TEST_F(FrameTest, BlockRepliesDecodeGroupsAndCheckTheirLength)
{
    // The layout's own example: bytes 81 02 FF 00 7F 80 0A travel as 01 02 7F 00 7F 00 0A 25 (+ bit 7).
    EXPECT_EQ(Groups(Bytes({0x81, 0x02, 0xFF, 0x00, 0x7F, 0x80, 0x0A})),
              Bytes({0x81, 0x82, 0xFF, 0x80, 0xFF, 0x80, 0x8A, 0xA5}));

    QByteArray block(259, '\0');
    for (int i = 0; i < 256; ++i)
        block[i] = char(i * 7 + 3); // every value, ':' and LF among them
    block[5] = '\n';
    block[6] = ':';

    struct Case
    {
        const char *name;
        QByteArray frame;
        bool valid;
    };
    QByteArray badLrc = BlockFrame(1, 1, 0x100, 256, block);
    badLrc[badLrc.size() - 3] = badLrc[badLrc.size() - 3] == '0' ? '1' : '0';
    const std::vector<Case> cases = {
        {"one block", BlockFrame(1, 1, 0x100, 256, block), true},
        {"count 128", BlockFrame(1, 1, 0x100, 128, block), false},
        {"bad lrc", badLrc, false},
        {"address 2", BlockFrame(2, 1, 0x100, 256, block), false},
        {"status 0 still parses", BlockFrame(1, 0, 0x100, 256, block), true},
    };
    for (const Case &c : cases) {
        master.SendMemoryReadRequest(1, 0x100, 1);
        Sent();
        Deliver(c.frame);
        EXPECT_TRUE(master.m_FrameParsed) << c.name;
        EXPECT_EQ(master.m_ReplyValid, c.valid) << c.name;
        if (c.valid) {
            const ModbusReplyType &r = master.m_LastReply;
            EXPECT_EQ(r.BlockDataLength, 259) << c.name;
            EXPECT_EQ(r.BlockAddress, 0x100u) << c.name;
            EXPECT_EQ(r.BlockCount, 256) << c.name;
            EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(r.Data), 259), block) << c.name;
        }
        // Block replies are read directly; CheckReply never matches them.
        EXPECT_NE(master.CheckReply(1, 0x55, 0, 0), 0u) << c.name;
    }
    // A block reply without its line end is dropped.
    const QByteArray cut = BlockFrame(1, 1, 0x100, 256, block);
    master.ClearRxBuffer();
    Deliver(cut.left(cut.size() - 40) + "\n");
    EXPECT_FALSE(master.m_ReplyValid);
}

TEST_F(FrameTest, ElapsedTimeNeverGrowsOnAWrappedCounter)
{
    clock.Set(0xFFFFFF00u);
    master.SendReadRegisters(1, 0, 1);
    Sent();
    EXPECT_EQ(master.GetElapsedSinceSend(), 1u); // at least 1
    clock.Advance(0x80);
    EXPECT_EQ(master.GetElapsedSinceSend(), 0x80u);
    clock.Set(0x10); // wrapped: adds nothing
    EXPECT_EQ(master.GetElapsedSinceSend(), 0x80u);
    clock.Advance(100);
    EXPECT_EQ(master.GetElapsedSinceSend(), 0x80u + 100u);
    EXPECT_EQ(master.CheckReply(1, 3, 0, 1), 0x80u + 100u);
}

TEST_F(FrameTest, LinkLostAfterSixSecondsWithoutAFrame)
{
    master.PollReply();
    clock.Advance(6000);
    master.Poll();
    EXPECT_EQ(master.m_LinkLost, 0);
    clock.Advance(1);
    master.Poll();
    EXPECT_EQ(master.m_LinkLost, 1);
    // Any complete frame, good or bad, counts as traffic.
    Deliver(":0103020100F8\r\n");
    EXPECT_FALSE(master.m_ReplyValid);
    master.PollReply();
    EXPECT_EQ(master.m_LinkLost, 0);
    EXPECT_EQ(master.m_IdleTime, 0u);
}

TEST_F(FrameTest, LateReplyIsNeverTakenForANewerRequestOfTheSameSize)
{
    // Request A goes unanswered for 300 ms and is sent again.
    master.SendReadRegisters(1, 0x20, 1);
    clock.Advance(300);
    master.SendReadRegisters(1, 0x20, 1);
    Sent(2);
    // The late answer to the first A serves the repeated A: same request, same data.
    Deliver(Frame(Bytes({1, 3, 2, 0, 0xAA})));
    EXPECT_EQ(master.CheckReply(1, 3, 0x20, 1), 0u);
    // Next chunk B, same size; the answer to the repeated A arrives first and must not count.
    master.SendReadRegisters(1, 0x21, 1);
    Sent();
    Deliver(Frame(Bytes({1, 3, 2, 0, 0xAA})));
    EXPECT_TRUE(master.m_ReplyValid);
    EXPECT_NE(master.CheckReply(1, 3, 0x21, 1), 0u);
    Deliver(Frame(Bytes({1, 3, 2, 0, 0xBB})));
    EXPECT_EQ(master.CheckReply(1, 3, 0x21, 1), 0u);
    EXPECT_EQ(master.m_LastReply.Register(0), 0xBB);
}

TEST_F(FrameTest, RepliesAreTakenForTheRequestTheyAnswer)
{
    // A script per case: 'S' sends a read (start, count), 'W' a write (start, count), 'T'
    // moves the clock, 'R' delivers a read reply (value, count) and 'A' a write echo (start,
    // count); after each delivery the newest request must be answered (1) or not (0). Every
    // case starts on a link whose logger has answered one read. No time ever lets a frame be
    // taken for a request it does not answer.
    struct Step
    {
        char op;
        int a = 0;
        int b = 0;
        int answered = -1;
    };
    struct Case
    {
        const char *name;
        std::vector<Step> steps;
        int resendsWanted;
    };
    const std::vector<Case> cases = {
        {"lost reply: one resend; the copy left unanswered takes the next frame of its shape, which is asked again",
         {{'S', 0x20, 1}, {'T', 300}, {'S', 0x20, 1}, {'T', 5}, {'R', 0xA1, 1, 1}, {'S', 0x21, 1}, {'T', 5},
          {'R', 0xB1, 1, 0}, {'T', 300}, {'S', 0x21, 1}, {'T', 5}, {'R', 0xB1, 1, 1}},
         2},
        {"late reply of the same size is never taken for the next chunk",
         {{'S', 0x20, 80}, {'T', 300}, {'S', 0x20, 80}, {'T', 5}, {'R', 0xA1, 80, 1}, {'S', 0x70, 80},
          {'R', 0xA1, 80, 0}, {'T', 40}, {'R', 0xB1, 80, 1}},
         1},
        {"late replies, however late",
         {{'S', 0x20, 1}, {'T', 250}, {'S', 0x20, 1}, {'T', 250}, {'S', 0x20, 1}, {'T', 2000}, {'R', 0xA1, 1, 1},
          {'S', 0x21, 1}, {'T', 3000}, {'R', 0xA1, 1, 0}, {'T', 9000}, {'R', 0xA1, 1, 0}, {'T', 5}, {'R', 0xB1, 1, 1}},
         2},
        {"a request never answered, however long ago, costs the next of its shape a resend, never its data",
         {{'S', 0x20, 1}, {'T', 20000}, {'S', 0x21, 1}, {'T', 5}, {'R', 0xB1, 1, 0}, {'T', 300}, {'S', 0x21, 1},
          {'T', 5}, {'R', 0xB1, 1, 1}},
         1},
        {"late reply of a different size",
         {{'S', 0x20, 1}, {'T', 300}, {'S', 0x21, 2}, {'T', 100}, {'R', 0xA1, 1, 0}, {'T', 5}, {'R', 0xB1, 2, 1}},
         0},
        {"resend of the same request answered twice",
         {{'S', 0x20, 1}, {'T', 300}, {'S', 0x20, 1}, {'T', 5}, {'R', 0xA1, 1, 1}, {'T', 5}, {'R', 0xA1, 1, 1},
          {'S', 0x21, 1}, {'T', 5}, {'R', 0xB1, 1, 1}},
         1},
        {"an answer repeated while nothing else was asked is the same answer again; one of another size is none",
         {{'S', 0x20, 1}, {'T', 5}, {'R', 0xA1, 1, 1}, {'T', 5}, {'R', 0xA1, 1, 1}, {'T', 5}, {'R', 0xA1, 2, 0}},
         0},
        {"write acknowledged after a lost read",
         {{'S', 0x20, 1}, {'T', 300}, {'W', 0x66, 3}, {'T', 5}, {'A', 0x66, 3, 1}},
         0},
        {"late echo of another write",
         {{'W', 0x66, 3}, {'T', 300}, {'W', 0x70, 1}, {'T', 5}, {'A', 0x66, 3, 0}, {'T', 5}, {'A', 0x70, 1, 1}},
         0},
        {"late echo of a write of other values to the same registers",
         {{'W', 0x66, 3}, {'T', 250}, {'W', 0x66, 3}, {'T', 50}, {'A', 0x66, 3, 1}, {'W', 0x66, 3, 0},
          {'T', 250}, {'A', 0x66, 3, 0}, {'T', 5}, {'A', 0x66, 3, 1}},
         2},
    };
    const uint16_t values[3] = {1, 2, 3};
    const uint16_t others[3] = {4, 5, 6};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        master.ForgetOutstanding();
        master.SendReadRegisters(1, 0x10, 1);
        clock.Advance(5);
        Deliver(Frame(Bytes({1, 3, 2, 0, 1})));
        ASSERT_EQ(master.CheckReply(1, 3, 0x10, 1), 0u);
        int resends = 0;
        uint16_t start = 0x10;
        uint16_t count = 1;
        uint8_t fn = 3;
        for (const Step &st : c.steps) {
            switch (st.op) {
            case 'S':
            case 'W': {
                const uint8_t f = st.op == 'S' ? 3 : 16;
                if (f == fn && start == st.a && count == st.b)
                    ++resends;
                fn = f;
                start = uint16_t(st.a);
                count = uint16_t(st.b);
                // A write with an answer given ('W' ... 0) writes other values to the same place.
                if (f == 3)
                    master.SendReadRegisters(1, start, count);
                else
                    master.SendWriteRegisters(1, start, count, st.answered == 0 ? others : values);
                continue;
            }
            case 'T':
                clock.Advance(uint32_t(st.a));
                master.Poll();
                break;
            case 'R': {
                QByteArray data = Bytes({1, 3, 2 * st.b});
                for (int i = 0; i < st.b; ++i)
                    data += Bytes({0, st.a});
                Deliver(Frame(data));
                break;
            }
            case 'A':
                Deliver(Frame(Bytes({1, 16, st.a >> 8, st.a & 0xFF, 0, st.b})));
                break;
            }
            if (st.answered < 0)
                continue;
            ASSERT_TRUE(master.m_ReplyValid);
            if (st.answered) {
                EXPECT_EQ(master.CheckReply(1, fn, start, count), 0u) << st.op << " " << st.a;
                if (st.op == 'R') {
                    EXPECT_EQ(master.m_LastReply.Register(0), st.a);
                }
            } else {
                EXPECT_NE(master.CheckReply(1, fn, start, count), 0u) << st.op << " " << st.a;
            }
        }
        EXPECT_EQ(resends, c.resendsWanted);
    }
    // Every request went out at once: the pty holds every frame written.
    const QByteArray written = far.ReceiveUntil([](const QByteArray &) { return false; }, 200);
    EXPECT_FALSE(written.isEmpty());
}

TEST_F(FrameTest, ReplyStillArrivingKeepsTheWaitShort)
{
    // Bytes moved in through Poll, as every caller does.
    const auto trickle = [&](const QByteArray &piece) {
        ASSERT_TRUE(far.Send(piece));
        int total = 0;
        ASSERT_TRUE(WaitUntil([&] {
            master.Poll();
            total += master.GetLastPollCount();
            return total >= piece.size();
        }));
    };
    QByteArray data = Bytes({1, 3, 160});
    for (int i = 0; i < 80; ++i)
        data += Bytes({0, i});
    const QByteArray reply = Frame(data);

    master.SendReadRegisters(1, 0x100, 80);
    Sent();
    // Pieces every 10 ms: the wait counts from the latest, so no caller gives up at 250 ms.
    int at = 0;
    uint32_t longest = 0;
    while (at < reply.size() - 12) {
        clock.Advance(10);
        longest = std::max(longest, master.CheckReply(1, 3, 0x100, 80));
        trickle(reply.mid(at, 6));
        at += 6;
    }
    EXPECT_LE(longest, 10u);
    EXPECT_GT(10 * (at / 6), 250); // longer than a silent line may take
    trickle(reply.mid(at));
    EXPECT_EQ(master.CheckReply(1, 3, 0x100, 80), 0u);
    EXPECT_EQ(master.m_LastReply.Register(79), 79);

    // A silent line still times out from the send.
    master.SendReadRegisters(1, 0x100, 80);
    Sent();
    clock.Advance(251);
    master.Poll();
    EXPECT_EQ(master.CheckReply(1, 3, 0x100, 80), 251u);

    // A piece now and then no longer helps once the slow-reply limit has passed.
    master.SendReadRegisters(1, 0x100, 80);
    Sent();
    for (uint32_t t = 0; t <= CModBusMaster::kSlowReplyLimit; t += 100) {
        clock.Advance(100);
        trickle(reply.mid(0, 1));
    }
    EXPECT_GT(master.CheckReply(1, 3, 0x100, 80), CModBusMaster::kSlowReplyLimit);
}

// ---------------------------------------------------------------------------------------------
// Whole exchanges with the simulator.

namespace {

class SimTest : public AppTest
{
protected:
    void SetUp() override
    {
        sim.SetClock(&clock);
        ASSERT_TRUE(server.StartPty());
        MapComPort(kCom, server.SlavePath());
        master.SetClock(&clock);
        ASSERT_TRUE(master.Open(kCom - 1));
        master.ResetLinkLost();
    }
    void TearDown() override
    {
        master.Close();
        server.Stop();
    }

    // Polls until CheckReply gives 0; the clock stays where it is, so no time-out can interfere.
    bool WaitReply(uint8_t fn, uint16_t start, uint16_t count)
    {
        return WaitUntil([&] {
            master.Poll();
            return master.CheckReply(1, fn, start, count) == 0;
        });
    }
    bool ReadRegs(uint16_t start, uint16_t count, std::vector<uint16_t> &out)
    {
        master.SendReadRegisters(1, start, count);
        if (!WaitReply(3, start, count))
            return false;
        out.clear();
        for (int i = 0; i < count; ++i)
            out.push_back(master.m_LastReply.Register(i));
        return true;
    }
    // Polls until a valid frame of function 0x55 arrives; copies it out.
    bool NextMemoryReply(ModbusReplyType &r)
    {
        return WaitUntil([&] {
            master.Poll();
            if (master.m_ReplyValid && master.m_LastReply.Function == 0x55) {
                r = master.m_LastReply;
                return true;
            }
            return false;
        });
    }

    CManualTickClock clock {10000};
    LoggerSim::CLoggerSim sim;
    LoggerSim::CLoggerSimServer server {sim};
    CModBusMaster master;
};

QByteArray Image(int size)
{
    QByteArray image(size, '\0');
    for (int i = 0; i < size; ++i)
        image[i] = char((i * 37 + i / 256) & 0xFF);
    return image;
}

} // namespace

TEST_F(SimTest, ReadsTheDirectoryAndStatus)
{
    std::vector<uint16_t> dir;
    ASSERT_TRUE(ReadRegs(0, 43, dir));
    EXPECT_EQ(dir, sim.Registers(0, 43));
    EXPECT_TRUE(RegisterMap::IsSupportedTableFormat(dir[RegisterMap::Dir::TableFormat]));
    std::vector<uint16_t> status;
    const uint16_t s = dir[RegisterMap::Dir::StatusAddress];
    ASSERT_TRUE(ReadRegs(s, dir[RegisterMap::Dir::StatusLength], status));
    EXPECT_EQ(status[RegisterMap::Status::Battery], 370);
    ASSERT_EQ(sim.RequestCount(), 2);
    EXPECT_EQ(sim.Requests()[0].frame, QByteArray(":01030000002BD1\r\n"));
}

TEST_F(SimTest, WritesRegistersAndReadsThemBack)
{
    const uint16_t b = LoggerSim::kCommand;
    const uint16_t clockWords[] = {0x2B00, 0x1234, 0};
    master.SendWriteRegisters(1, b + RegisterMap::Command::Clock, 3, clockWords);
    ASSERT_TRUE(WaitReply(0x10, b + RegisterMap::Command::Clock, 3));
    EXPECT_EQ(sim.ClockSeconds(), 0x2B001234u);
    const uint16_t start[] = {RegisterMap::Command::RecordingStart};
    master.SendWriteRegisters(1, b + RegisterMap::Command::Recording, 1, start);
    ASSERT_TRUE(WaitReply(0x10, b + RegisterMap::Command::Recording, 1));
    EXPECT_TRUE(sim.IsRecording());
    std::vector<uint16_t> back;
    ASSERT_TRUE(ReadRegs(b + 2, 3, back));
    EXPECT_EQ(back, (std::vector<uint16_t>{0x2B00, 0x1234, 0}));
    std::vector<uint16_t> status;
    ASSERT_TRUE(ReadRegs(LoggerSim::kStatus, 21, status));
    EXPECT_NE(status[RegisterMap::Status::Recording] >> 8, 0);
}

TEST_F(SimTest, SegmentedReadReturnsTheImageSegmentBySegment)
{
    const QByteArray image = Image(200);
    sim.SetMemoryImage(image);
    master.SendMemoryBlockRequest(1, 0, 0, 100, 32);
    QByteArray got(200, '\0');
    for (int seg = 0; seg < 4; ++seg) {
        ModbusReplyType r;
        ASSERT_TRUE(NextMemoryReply(r)) << seg;
        ASSERT_EQ(r.SubFunction, 7);
        ASSERT_EQ(r.Data[0], 16);
        const uint32_t offset = uint32_t(r.Data[1]) << 24 | r.Data[2] << 16 | r.Data[3] << 8 | r.Data[4];
        const int words = r.Data[5] << 8 | r.Data[6];
        EXPECT_EQ(offset, uint32_t(32 * seg));
        EXPECT_EQ(words, seg < 3 ? 32 : 4);
        EXPECT_EQ(r.DataLength, 7 + 2 * words);
        std::memcpy(got.data() + 2 * offset, r.Data + 7, size_t(2 * words));
    }
    EXPECT_EQ(got, image);
}

TEST_F(SimTest, BlockReadMatchesTheImageByteForByte)
{
    const QByteArray image = Image(3 * 256);
    sim.SetMemoryImage(image);
    master.SendMemoryReadRequest(1, 256, 2);
    QByteArray got;
    for (int i = 0; i < 2; ++i) {
        ModbusReplyType r;
        ASSERT_TRUE(NextMemoryReply(r));
        EXPECT_EQ(r.BlockStatus, 1);
        EXPECT_EQ(r.BlockAddress, uint32_t(256 * (i + 1)));
        ASSERT_EQ(r.BlockDataLength, 259);
        got.append(reinterpret_cast<const char *>(r.Data), 256);
    }
    EXPECT_EQ(got, image.mid(256, 512));
}

TEST_F(SimTest, FaultSwitchesGiveTheMastersOutcome)
{
    struct Case
    {
        const char *fault;
        int value;
        bool answered; // CheckReply reaches 0
    };
    const std::vector<Case> cases = {
        {"lowercase", 1, true},     {"lf-only", 1, true},   {"noise", 7, true},
        {"split", 3, true},         {"bad-lrc", 1, false},  {"wrong-address", 2, false},
        {"exception", 2, false},    {"no-reply", -1, false},   {"pace", 1, true},
        {"double", 1, true}, // last: its twin may still be on the way when the case ends
    };
    for (const Case &c : cases) {
        sim.SetFault({});
        ASSERT_TRUE(sim.SetFault(c.fault, c.value)) << c.fault;
        master.ClearRxBuffer();
        sim.ClearRequests();
        master.SendReadRegisters(1, 0, 3);
        if (c.answered) {
            EXPECT_TRUE(WaitReply(3, 0, 3)) << c.fault;
            EXPECT_EQ(master.m_LastReply.Register(0), 1) << c.fault;
        } else {
            // The simulator took the request; the master hears nothing it can use.
            ASSERT_TRUE(WaitUntil([&] { return sim.RequestCount() == 1; })) << c.fault;
            const bool frameSeen = WaitUntil([&] {
                master.Poll();
                return master.m_FrameParsed;
            }, c.value == -1 ? 300 : 10000);
            EXPECT_EQ(frameSeen, std::string(c.fault) != "no-reply") << c.fault;
            EXPECT_NE(master.CheckReply(1, 3, 0, 3), 0u) << c.fault;
            clock.Advance(251);
            EXPECT_GT(master.CheckReply(1, 3, 0, 3), 250u) << c.fault;
        }
    }
}

TEST_F(SimTest, LateReplyIsNeverTakenForTheNextRequest)
{
    // The logger holds every reply past the caller's 250 ms; the master asks again at 260 ms
    // and the first answer serves the repeat. The next request goes out at once; the repeat's
    // own answer, still to come, is never taken for it, whether its size is the same or not.
    struct Case
    {
        uint32_t delay;
        uint16_t nextCount;
    };
    const std::vector<Case> cases = {{300, 1}, {400, 1}, {900, 1}, {300, 2}, {900, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.delay << " ms, next count " << c.nextCount);
        sim.SetFault("delay", int(c.delay));
        sim.ClearRequests();
        master.ForgetOutstanding();
        master.m_FrameParsed = master.m_ReplyValid = false;
        master.SendReadRegisters(1, 0, 1);
        ASSERT_TRUE(WaitUntil([&] { return sim.RequestCount() == 1; }));
        clock.Advance(260); // past the caller's limit: it sends again
        EXPECT_GT(master.CheckReply(1, 3, 0, 1), 250u);
        master.SendReadRegisters(1, 0, 1);
        ASSERT_TRUE(WaitUntil([&] { return sim.RequestCount() == 2; }));
        clock.Advance(c.delay - 260); // the first answer is due
        ASSERT_TRUE(WaitReply(3, 0, 1));
        EXPECT_EQ(master.m_LastReply.Register(0), 1);

        master.SendReadRegisters(1, 2, c.nextCount);
        ASSERT_TRUE(WaitUntil([&] { return sim.RequestCount() == 3; }));
        clock.Advance(260); // the repeat's answer is due
        ASSERT_TRUE(WaitUntil([&] {
            master.Poll();
            return master.m_FrameParsed;
        }));
        EXPECT_EQ(master.m_LastReply.Data[0], 2); // the repeat's answer
        EXPECT_NE(master.CheckReply(1, 3, 2, c.nextCount), 0u);
        clock.Advance(c.delay);
        ASSERT_TRUE(WaitReply(3, 2, c.nextCount));
        EXPECT_EQ(master.m_LastReply.Register(0), 5207); // the model id, not the version word
    }
}

TEST_F(SimTest, DroppedLinkSetsLinkLostAfterItsLimit)
{
    CPortWatcher watcher(master.Services());
    watcher.Watch(kCom);
    sim.SetFault("drop-link");
    master.SendReadRegisters(1, 0, 1);
    ASSERT_TRUE(WaitUntil([&] { return server.LinkDropped(); }));
    // The node goes although the port still holds it open, as an unplugged adapter's would.
    EXPECT_TRUE(WaitUntil([&] { return !watcher.CheckNow().isEmpty(); }));
    for (int i = 0; i < 6; ++i) {
        clock.Advance(1000);
        master.Poll();
        EXPECT_EQ(master.m_LinkLost, 0) << i;
    }
    clock.Advance(1);
    master.Poll();
    EXPECT_EQ(master.m_LinkLost, 1);
    EXPECT_TRUE(master.Close());
}

TEST_F(FrameTest, SlowReplyKeepsTheWaitOpenForTwoSecondsAfterTheSend)
{
    QByteArray data = Bytes({1, 3, 160});
    for (int i = 0; i < 80; ++i)
        data += Bytes({0, i});
    const QByteArray reply = Frame(data);
    master.SendReadRegisters(1, 0x100, 80);
    Sent();
    // One character every 100 ms: up to 2 s after the send the wait counts from the latest.
    for (int at = 0; at < 20; ++at) {
        clock.Advance(100);
        EXPECT_EQ(master.CheckReply(1, 3, 0x100, 80), 100u) << (at + 1) * 100 << " ms";
        ASSERT_TRUE(far.Send(reply.mid(at, 1)));
        ASSERT_TRUE(WaitUntil([&] {
            master.Poll();
            return master.GetLastPollCount() > 0;
        }));
    }
    // Past 2 s the wait is the whole time since the send, however recent the last character.
    clock.Advance(100);
    EXPECT_EQ(master.CheckReply(1, 3, 0x100, 80), 2100u);
}
