// The logger simulator on its own: its register table against the driver's (the one place
// the two meet), its answers frame by frame, the effect of command writes, the live table,
// and every fault switch; then over a pseudo-terminal and as a program.

#include "TestSupport.h"
#include "SimProgram.h"

#include "data/ChannelInfo.h"
#include "data/DataDecode.h"
#include "data/InstConfig.h"
#include "data/RegisterMap.h"
#include "data/WaveformData.h"
#include "tools/fixtures/MemoryImageBuilder.h"
#include "tools/loggersim/LoggerSimServer.h"
#include "tools/loggersim/StandardLogger.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>
#include <map>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

using LoggerSim::CLoggerSim;
namespace RM = RegisterMap;

namespace {

// Each value is cut to its low byte by the cast, so callers split wider numbers themselves. Plain
// ints let a list hold 0x83 or 0xFF without a narrowing error.
QByteArray Bytes(std::initializer_list<int> list)
{
    QByteArray b;
    for (int v : list)
        b.append(char(v));
    return b;
}

// Builds a Modbus ASCII line from bare message bytes. The LRC is the two's complement of the byte
// sum: 01 03 00 00 00 01 adds up to 05, so the LRC is FB and the line is ":010300000001FB" with CR
// LF.
QByteArray Frame(const QByteArray &bytes)
{
    unsigned sum = 0;
    for (char c : bytes)
        sum += uint8_t(c);
    QByteArray lrc;
    // The outer mask matters when the sum is a multiple of 256: 256 - 0 has to become 00, not
    // 0x100.
    lrc.append(char((256 - (sum & 0xFF)) & 0xFF));
    return ":" + (bytes + lrc).toHex().toUpper() + "\r\n";
}

// Function 3 request to address 1, with start and count sent high byte first. For start 0 and
// count 43 the sum is 0x2F, which gives ":01030000002BD1", the literal the pseudo-terminal test
// sends.
QByteArray ReadRequest(int start, int count)
{
    return Frame(Bytes({1, 3, start >> 8, start & 0xFF, count >> 8, count & 0xFF}));
}

// Function 0x10 request: address, function, start, register count, byte count, then the words high
// byte first. The count's high byte is fixed at 0 and the byte count must fit one byte, so a list
// may hold at most 127 values. Three values give a count of 3 and a byte count of 6.
QByteArray WriteRequest(int start, std::initializer_list<int> values)
{
    QByteArray b = Bytes({1, 0x10, start >> 8, start & 0xFF, 0, int(values.size()), int(2 * values.size())});
    for (int v : values) {
        b.append(char(v >> 8));
        b.append(char(v & 0xFF));
    }
    return Frame(b);
}

// Reads from a raw node until a line ends or the time runs out; counts the reads that gave bytes.
QByteArray ReadLine(int fd, int timeoutMs, int *reads = nullptr)
{
    QByteArray got;
    QElapsedTimer t;
    t.start();
    // The short poll keeps the loop coming back to the time check, so a silent node costs the
    // timeout and no more. The descriptor has to be non-blocking, or the read after an empty poll
    // would hang. On a timeout whatever came so far is returned, possibly nothing.
    while (!got.contains('\n') && t.elapsed() < timeoutMs) {
        pollfd p {fd, POLLIN, 0};
        ::poll(&p, 1, 10);
        char buf[512];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            got.append(buf, int(n));
            if (reads)
                ++*reads;
        }
    }
    return got;
}

// One chunk as TakeDue gave it, with the clock tick at that moment, so that a test can check the
// pauses between chunks as well as their bytes.
struct Piece
{
    uint32_t tick = 0;
    QByteArray bytes;
};

// Every test gets a fresh simulator on a hand-moved clock. Time stands still unless a test calls
// Advance, so delays, live records and captures come out exact to the millisecond and nothing here
// waits in real time.
class SimEngineTest : public ::testing::Test
{
protected:
    void SetUp() override { sim.SetClock(&clock); }

    // Hands the frame over without collecting the answer, for tests that want to watch the chunks
    // leave one by one.
    void Send(const QByteArray &frame)
    {
        sim.Receive(reinterpret_cast<const uint8_t *>(frame.constData()), int(frame.size()));
    }
    // Returns just what is due at the present tick, joined into one array. An empty result
    // therefore means either no reply at all or a reply still held back; moving the clock and
    // calling TakeDue tells the two apart.
    QByteArray Ask(const QByteArray &frame)
    {
        Send(frame);
        return sim.TakeDue().join();
    }
    // Steps the clock a millisecond at a time and keeps every chunk with the tick it left at,
    // until 'bytes' have come (and a little beyond, to see that nothing follows).
    QList<Piece> Collect(qsizetype bytes, uint32_t limitMs = 5000)
    {
        QList<Piece> pieces;
        qsizetype got = 0;
        // Equal to limitMs it means that the wanted bytes have not all come yet; after that it is
        // the pass at which to stop.
        uint32_t quietAfter = limitMs;
        // The clock moves after each pass, so the first look is at the tick of the request itself.
        // When the last byte comes in pass m, the loop ends after pass m + 49 and leaves the clock
        // 50 ms past that byte.
        for (uint32_t ms = 0; ms < limitMs && ms < quietAfter; ++ms, clock.Advance(1)) {
            for (const QByteArray &chunk : sim.TakeDue()) {
                pieces.append({clock.GetTickCount(), chunk});
                got += chunk.size();
            }
            // The second condition sets the stop once. Without it the stop would move on with
            // every pass and the loop would run to the limit.
            if (got >= bytes && quietAfter == limitMs)
                quietAfter = ms + 50;
        }
        return pieces;
    }
    // Turns a register reply back into words. The cut drops the colon in front and four characters
    // at the end, the two LRC digits and CR LF. ":0103020001F9" leaves 01 03 02 00 01; the data
    // begin at byte 3, after address, function and byte count, and give the one word 0x0001.
    std::vector<uint16_t> Regs(const QByteArray &reply)
    {
        std::vector<uint16_t> out;
        const QByteArray b = QByteArray::fromHex(reply.mid(1, reply.size() - 5));
        for (int i = 3; i + 1 < b.size() - 0; i += 2)
            out.push_back(uint16_t(uint8_t(b[i]) << 8 | uint8_t(b[i + 1])));
        return out;
    }

    // Declared before the simulator that is given its address, so it is destroyed after it.
    CManualTickClock clock {50000};
    CLoggerSim sim;
};

} // namespace

// The simulator keeps its own copy of the register table; this is where it must agree with
// the driver's, word by word.
TEST(SimRegisterTable, AgreesWithTheDriversRegisterMap)
{
    // Both sides are widened to long long, so constants of different integer types compare without
    // sign trouble.
    struct Field
    {
        const char *name;
        long long sim;
        long long driver;
    };
// The simulator's constant is turned into text as well, so a failing comparison names the word
// that disagrees instead of showing two bare numbers.
#define FIELD(simValue, driverValue) Field {#simValue, (long long)(simValue), (long long)(driverValue)}
    const Field fields[] = {
        FIELD(LoggerSim::kUnitAddress, RM::kDeviceAddress),
        FIELD(LoggerSim::kDirectoryWords, RM::kDirectoryLength),
        FIELD(LoggerSim::kEraseGuard, RM::kEraseGuardWord),
        FIELD(LoggerSim::kTimeUnset, RM::kTimeNotSet),
        FIELD(LoggerSim::DirWord::kFormat, RM::Dir::TableFormat),
        FIELD(LoggerSim::DirWord::kVersion, RM::Dir::Version),
        FIELD(LoggerSim::DirWord::kModel, RM::Dir::ModelId),
        FIELD(LoggerSim::DirWord::kSerialHigh, RM::Dir::SerialHigh),
        FIELD(LoggerSim::DirWord::kSerialLow, RM::Dir::SerialLow),
        FIELD(LoggerSim::DirWord::kCompatible, RM::Dir::Compatible),
        FIELD(LoggerSim::DirWord::kFullyCompatible, RM::Dir::FullyCompatible),
        FIELD(LoggerSim::DirWord::kFirmware, RM::Dir::Firmware),
        FIELD(LoggerSim::DirWord::kStatusAt, RM::Dir::StatusAddress),
        FIELD(LoggerSim::DirWord::kStatusWords, RM::Dir::StatusLength),
        FIELD(LoggerSim::DirWord::kCommandAt, RM::Dir::CommandAddress),
        FIELD(LoggerSim::DirWord::kCommandWords, RM::Dir::CommandLength),
        FIELD(LoggerSim::DirWord::kConfigAt, RM::Dir::ConfigAddress),
        FIELD(LoggerSim::DirWord::kConfigWords, RM::Dir::ConfigLength),
        FIELD(LoggerSim::DirWord::kSetupAt, RM::Dir::SetupAddress),
        FIELD(LoggerSim::DirWord::kSetupWords, RM::Dir::SetupLength),
        FIELD(LoggerSim::DirWord::kWaveformAt, RM::Dir::WaveformAddress),
        FIELD(LoggerSim::DirWord::kWaveformWords, RM::Dir::WaveformLength),
        FIELD(LoggerSim::DirWord::kLive1At, RM::Dir::LiveTable1),
        FIELD(LoggerSim::DirWord::kLive2At, RM::Dir::LiveTable2),
        FIELD(LoggerSim::DirWord::kPages, RM::Dir::MemoryPages),
        FIELD(LoggerSim::DirWord::kPageBytes, RM::Dir::PageSize),
        FIELD(LoggerSim::DirWord::kEstimateA, RM::Dir::EstimateA),
        FIELD(LoggerSim::DirWord::kEstimateB, RM::Dir::EstimateB),
        FIELD(LoggerSim::DirWord::kInfoAt, RM::Dir::InfoAddress),
        FIELD(LoggerSim::DirWord::kInfoWords, RM::Dir::InfoLength),
        FIELD(LoggerSim::StatusWord::kClockHigh, RM::Status::ClockHigh),
        FIELD(LoggerSim::StatusWord::kClockLow, RM::Status::ClockLow),
        FIELD(LoggerSim::StatusWord::kLiveMode, RM::Status::LiveMode),
        FIELD(LoggerSim::StatusWord::kRecording, RM::Status::Recording),
        FIELD(LoggerSim::StatusWord::kPagesUsed, RM::Status::PagesUsed),
        FIELD(LoggerSim::StatusWord::kPageBytesUsed, RM::Status::BytesInPage),
        FIELD(LoggerSim::StatusWord::kCapture, RM::Status::Capture),
        FIELD(LoggerSim::StatusWord::kErase, RM::Status::EraseProgress),
        FIELD(LoggerSim::StatusWord::kBattery, RM::Status::Battery),
        FIELD(LoggerSim::StatusWord::kStartHigh, RM::Status::StartHigh),
        FIELD(LoggerSim::StatusWord::kStartLow, RM::Status::StartLow),
        FIELD(LoggerSim::StatusWord::kDurationHigh, RM::Status::DurationHigh),
        FIELD(LoggerSim::StatusWord::kDurationLow, RM::Status::DurationLow),
        FIELD(LoggerSim::StatusWord::kAlarm, RM::Status::Alarm),
        FIELD(LoggerSim::CommandWord::kRemoteMode, RM::Command::RemoteMode),
        FIELD(LoggerSim::CommandWord::kClock, RM::Command::Clock),
        FIELD(LoggerSim::CommandWord::kCapture, RM::Command::StartCapture),
        FIELD(LoggerSim::CommandWord::kRecord, RM::Command::Recording),
        FIELD(LoggerSim::CommandWord::kGuard, RM::Command::EraseGuard),
        FIELD(LoggerSim::CommandWord::kApply, RM::Command::ApplyConfig),
        FIELD(LoggerSim::CommandWord::kRestartLive, RM::Command::RestartLive),
        FIELD(LoggerSim::CommandWord::kRecordNow, RM::Command::RecordingStart),
        FIELD(LoggerSim::CommandWord::kRecordStop, RM::Command::RecordingStop),
        FIELD(LoggerSim::LiveWord::kChannels, RM::Live::ChannelCount),
        FIELD(LoggerSim::LiveWord::kRecords, RM::Live::RecordCount),
        FIELD(LoggerSim::LiveWord::kPeriodHigh, RM::Live::PeriodHigh),
        FIELD(LoggerSim::LiveWord::kPeriodLow, RM::Live::PeriodLow),
        FIELD(LoggerSim::LiveWord::kPeriodFraction, RM::Live::PeriodFraction),
        FIELD(LoggerSim::LiveWord::kFirstFraction, RM::Live::FirstFraction),
        FIELD(LoggerSim::LiveWord::kFirstHigh, RM::Live::FirstTimeHigh),
        FIELD(LoggerSim::LiveWord::kFirstLow, RM::Live::FirstTimeLow),
        FIELD(LoggerSim::LiveWord::kHeaderWords, RM::Live::HeaderLength),
    };
#undef FIELD
    for (const Field &f : fields)
        EXPECT_EQ(f.sim, f.driver) << f.name;
    // A minimum, not an equality: the simulator may serve a longer status block, since the
    // directory announces the length.
    EXPECT_GE(LoggerSim::kStatusLength, RM::kStatusMinLength);

    // Live records: the same length and the same place for every sample width.
    for (const QList<int> &bits : {QList<int> {16}, QList<int> {8}, QList<int> {24, 8}, QList<int> {24, 24, 16},
                                   QList<int> {8, 8, 8}}) {
        // The widths {8} and {8, 8, 8} make an odd number of bytes, so both sides must also agree
        // on how a record is rounded to whole words.
        const int p = LoggerSim::LiveRecordWords(bits);
        EXPECT_EQ(p, RM::LiveRecordRegisters(bits)) << bits.size();
        // Record 0 shows the place after the header, record 1 adds one record length, and record
        // 37 would show an error that grows with the index.
        for (int r : {0, 1, 37})
            EXPECT_EQ(LoggerSim::LiveRecordAt(LoggerSim::kLive2, int(bits.size()), p, r),
                      RM::LiveRecordRegister(LoggerSim::kLive2, int(bits.size()), p, r))
                << bits.size() << " record " << r;
    }
}

// The default blocks leave room for what the tests put in them: longer information and set-up
// blocks, a waveform as long as the driver's buffer, full live tables of 8 channels of 24 bits.
TEST(SimRegisterTable, DefaultBlocksLieApart)
{
    // The list must stay in address order, because the loop below compares neighbours only. For
    // the live tables the length is the address of the record after the last one, with the table
    // placed at 0. Eight channels of 24 bits are 24 bytes, hence 12 words a record.
    const std::vector<std::pair<int, int>> blocks = {
        {0, LoggerSim::kDirectoryWords},      {LoggerSim::kStatus, LoggerSim::kStatusLength},
        {LoggerSim::kCommand, LoggerSim::kCommandLength}, {LoggerSim::kConfig, 256},
        {LoggerSim::kSetup, 256},             {LoggerSim::kInfo, 100},
        {LoggerSim::kWaveform, 600},
        {LoggerSim::kLive1, LoggerSim::LiveRecordAt(0, 8, 12, LoggerSim::kLiveCapacity)},
        {LoggerSim::kLive2, LoggerSim::LiveRecordAt(0, 8, 12, LoggerSim::kLiveCapacity)}};
    // A block may begin exactly where the one before it ends, so touching is allowed and
    // overlapping is not.
    for (size_t i = 1; i < blocks.size(); ++i)
        EXPECT_LE(blocks[i - 1].first + blocks[i - 1].second, blocks[i].first) << "block " << i;
    // Register addresses have 16 bits, so the last block may reach up to and including 0xFFFF.
    EXPECT_LE(blocks.back().first + blocks.back().second, 0x10000);
}

// Reads the same words in two ways, straight from the simulator with Registers and as frames
// through Receive, and holds them against each other and against the driver's word names.
TEST_F(SimEngineTest, AnswersRegisterReadsWithTheDirectoryLayout)
{
    // The reply in full: address 1, function 3, two data bytes, the word 0001. These add up to 07,
    // so the LRC is F9. Several tests below use this line as the known good answer.
    EXPECT_EQ(Ask(ReadRequest(0, 1)), QByteArray(":0103020001F9\r\n"));
    const std::vector<uint16_t> dir = sim.Registers(0, 43);
    EXPECT_TRUE(RM::IsSupportedTableFormat(dir[RM::Dir::TableFormat]));
    EXPECT_EQ(dir[RM::Dir::ModelId], 5207);
    // Only the lowest bit is tested; the other bits of the word are left open.
    EXPECT_EQ(dir[RM::Dir::Compatible] & 1, 1);
    EXPECT_EQ(dir[RM::Dir::StatusAddress], LoggerSim::kStatus);
    EXPECT_GE(dir[RM::Dir::StatusLength], RM::kStatusMinLength);
    EXPECT_EQ(dir[RM::Dir::CommandAddress], LoggerSim::kCommand);
    EXPECT_GE(dir[RM::Dir::CommandLength], 12);
    EXPECT_EQ(dir[RM::Dir::PageSize], 256);
    EXPECT_EQ(dir[RM::Dir::EstimateB], 2);
    EXPECT_EQ(dir[RM::Dir::LiveTable1], LoggerSim::kLive1);
    EXPECT_EQ(dir[RM::Dir::InfoAddress], LoggerSim::kInfo);
    const std::vector<uint16_t> info = sim.Registers(LoggerSim::kInfo, 11);
    EXPECT_EQ(info[0], 4);      // format version
    EXPECT_EQ(info[3], 5207);   // model id
    // Text is packed two characters to a word, the first in the high byte, so these two words read
    // "1.05".
    EXPECT_EQ(info[6], '1' << 8 | '.'); // firmware text from word 6
    EXPECT_EQ(info[7], '0' << 8 | '5');

    const QByteArray reply = Ask(ReadRequest(0, 43));
    // Three header bytes, 86 data bytes for 43 words and one LRC byte make 90 bytes, written as
    // 180 hex digits. With the colon and CR LF the line has 183 characters.
    EXPECT_EQ(reply.size(), 1 + 2 * (3 + 86 + 1) + 2);
    EXPECT_EQ(Regs(reply), dir);
    // Only framed requests are counted. The direct calls to Registers in between leave the list
    // alone, so the directory read is the second entry.
    ASSERT_EQ(sim.RequestCount(), 2);
    EXPECT_EQ(sim.Requests()[1].frame, ReadRequest(0, 43));
    EXPECT_EQ(sim.Requests()[1].function, 3);
}

// Each bad frame breaks a different rule, and the request list has to stay empty as well as the
// line silent.
TEST_F(SimEngineTest, StaysSilentOnDamagedFramesAndOtherAddresses)
{
    QByteArray bad = ReadRequest(0, 1);
    // The third character from the end is the last LRC digit, since CR LF follow it. For this
    // request FB becomes F0 while everything else stays valid.
    bad[bad.size() - 3] = bad[bad.size() - 3] == '0' ? '1' : '0';
    EXPECT_TRUE(Ask(bad).isEmpty());
    // The LRC is right here, so the silence can only come from the address.
    EXPECT_TRUE(Ask(Frame(Bytes({2, 3, 0, 0, 0, 1}))).isEmpty());
    // An odd number of hex digits cannot be turned into whole bytes.
    EXPECT_TRUE(Ask(":01030\r\n").isEmpty());
    EXPECT_EQ(sim.RequestCount(), 0);
    // Noise and a frame split over two receives still make one request.
    const QByteArray frame = ReadRequest(0, 1);
    // The first part ends after ":0103", so nothing can be answered yet. The simulator has to skip
    // the two bytes before the colon and keep the rest until the next Receive.
    EXPECT_TRUE(Ask("\x55\x13" + frame.left(5)).isEmpty());
    EXPECT_EQ(Ask(frame.mid(5)), QByteArray(":0103020001F9\r\n"));
}

// Goes through the command words in turn, looking at the status block after each. The steps build
// on each other: the clock set first runs on, and the write counts at the end cover the whole
// test.
TEST_F(SimEngineTest, CommandWritesTakeEffect)
{
    const int b = LoggerSim::kCommand;
    // The answer to a write repeats start and count without the data. The start is spelled as 0, b
    // + 2, so the line relies on the command block lying below register 254 and on the clock being
    // its word 2.
    EXPECT_EQ(Ask(WriteRequest(b + RM::Command::Clock, {0x2B00, 0x0010, 0})),
              Frame(Bytes({1, 0x10, 0, b + 2, 0, 3})));
    EXPECT_EQ(sim.ClockSeconds(), 0x2B000010u);
    // Two and a half seconds move the clock by two: whole seconds are reported and the half is not
    // rounded up, so 0x10 becomes 0x12.
    clock.Advance(2500);
    EXPECT_EQ(sim.ClockSeconds(), 0x2B000012u);
    const std::vector<uint16_t> status = sim.Registers(LoggerSim::kStatus, 21);
    EXPECT_EQ(RM::Join32(status[RM::Status::ClockHigh], status[RM::Status::ClockLow]), 0x2B000012u);
    // With no start time programmed, the pair holds the driver's value for an unset time.
    EXPECT_EQ(RM::Join32(status[RM::Status::StartHigh], status[RM::Status::StartLow]), RM::kTimeNotSet);

    Ask(WriteRequest(b + RM::Command::Recording, {1}));
    EXPECT_TRUE(sim.IsRecording());
    // The status word is two bytes in one: the high byte is non-zero while recording, the low byte
    // counts stored sessions.
    EXPECT_NE(sim.Register(LoggerSim::kStatus + RM::Status::Recording) >> 8, 0);
    Ask(WriteRequest(b + RM::Command::Recording, {2}));
    EXPECT_FALSE(sim.IsRecording());

    // Two pages filled with something other than 0xFF, so that the erase shows.
    sim.SetMemoryImage(QByteArray(512, '\x11'));
    Ask(WriteRequest(b + RM::Command::EraseGuard, {0x1234})); // wrong guard word
    EXPECT_EQ(sim.EraseCount(), 0);
    Ask(WriteRequest(b + RM::Command::EraseGuard, {RM::kEraseGuardWord}));
    EXPECT_EQ(sim.EraseCount(), 1);
    // An erase fills the image with 0xFF and keeps its length; that the memory is free shows in
    // the status words, not in the image size.
    EXPECT_EQ(sim.MemoryImage(), QByteArray(512, '\xFF'));
    EXPECT_EQ(sim.Register(LoggerSim::kStatus + RM::Status::PagesUsed), 0); // erased memory is free
    EXPECT_EQ(sim.Register(LoggerSim::kStatus + RM::Status::Recording) & 0xFF, 0);

    Ask(WriteRequest(b + RM::Command::StartCapture, {1}));
    // The high byte of the capture word is still 0 right after the command and non-zero 100 ms
    // later, so a reader has to poll for the finished capture.
    EXPECT_EQ(sim.Register(LoggerSim::kStatus + RM::Status::Capture) >> 8, 0);
    clock.Advance(100);
    EXPECT_NE(sim.Register(LoggerSim::kStatus + RM::Status::Capture) >> 8, 0);
    EXPECT_EQ(sim.CommandWrites(RM::Command::StartCapture), 1);
    // Writes are counted for each command word, whatever the value: the start (1) and the stop (2)
    // make two.
    EXPECT_EQ(sim.CommandWrites(RM::Command::Recording), 2);
}

// With a capture maker every capture the program starts is made anew at the logger's clock;
// a waveform set by hand stays whatever is captured.
TEST_F(SimEngineTest, EachStartedCaptureIsANewOneAtTheClock)
{
    const int b = LoggerSim::kCommand;
    QList<std::pair<uint32_t, unsigned>> made;
    // The maker is given the logger's time as seconds and a fraction in 65536ths, and returns the
    // register words of the buffer. Putting the time into the words lets the test tell one capture
    // from the next.
    sim.SetCaptureMaker([&made](uint32_t seconds, unsigned fraction) {
        made.append({seconds, fraction});
        return std::vector<uint16_t>{1, 0, uint16_t(seconds & 0xFFFF), uint16_t(fraction)};
    });
    Ask(WriteRequest(b + RM::Command::Clock, {0x2B00, 0x0010, 0}));
    // Address and length are looked up in the directory on every call, as a reader must do,
    // because a new waveform may change the length.
    const auto buffer = [this] {
        return sim.Registers(sim.Register(RM::Dir::WaveformAddress), sim.Register(RM::Dir::WaveformLength));
    };
    clock.Advance(1250);
    Ask(WriteRequest(b + RM::Command::StartCapture, {1}));
    ASSERT_EQ(made.size(), 1);
    EXPECT_EQ(made[0].first, 0x2B000011u);
    // After 1250 ms the clock stands a quarter second past 0x2B000011, and 250 * 65536 / 1000 is
    // 16384, a quarter of 65536.
    EXPECT_EQ(made[0].second, 250u * 65536 / 1000);
    EXPECT_EQ(buffer(), (std::vector<uint16_t>{1, 0, 0x0011, uint16_t(250u * 65536 / 1000)}));
    clock.Advance(2000);
    Ask(WriteRequest(b + RM::Command::StartCapture, {1}));
    ASSERT_EQ(made.size(), 2);
    // In all 3250 ms have passed since the clock was set to 0x10, so the second capture carries
    // 0x13.
    EXPECT_EQ(buffer()[2], 0x0013);
    sim.SetWaveform({1, 0, 7, 7});
    Ask(WriteRequest(b + RM::Command::StartCapture, {1}));
    // The capture command was accepted, but the maker was not called a third time: the hand-set
    // waveform has taken its place.
    EXPECT_EQ(made.size(), 2);
    EXPECT_EQ(buffer(), (std::vector<uint16_t>{1, 0, 7, 7}));
}

// Records are not pushed in by the test; the table's content follows from the clock, and each read
// shows the state at the present tick.
TEST_F(SimEngineTest, LiveTableGrowsWithTheClockAndRestarts)
{
    sim.SetLiveChannels({24, 8}, 1000);
    // Three full periods and a half: the record under way does not count until its period is over,
    // so the table holds 3.
    clock.Advance(3500);
    const int table = LoggerSim::kLive1;
    std::vector<uint16_t> head = sim.Registers(uint16_t(table), 9);
    EXPECT_EQ(head[RM::Live::ChannelCount], 2);
    EXPECT_EQ(head[RM::Live::RecordCount], 3);
    EXPECT_EQ(RM::Join32(head[RM::Live::PeriodHigh], head[RM::Live::PeriodLow]), 1u);
    // 24 and 8 bits fill exactly two words. The samples are packed without a gap, so the first one
    // runs over into the second word.
    const int p = RM::LiveRecordRegisters({24, 8});
    ASSERT_EQ(p, 2);
    // Record 1: a 24-bit sample then an 8-bit one, big-endian, in two words.
    const std::vector<uint16_t> rec = sim.Registers(uint16_t(RM::LiveRecordRegister(table, 2, p, 1)), p);
    // For samples 0x012345 and 0x67 the words are 0x0123 and 0x4567. The first sample is all of
    // word 0 and the high byte of word 1; the low byte belongs to the 8-bit channel, which is
    // signed.
    const int32_t s0 = rec[0] << 8 | rec[1] >> 8;
    const int8_t s1 = int8_t(rec[1] & 0xFF);
    EXPECT_EQ(s0, sim.LiveSample(1, 0));
    EXPECT_EQ(s1, int8_t(sim.LiveSample(1, 1)));
    // Both live tables have to start with the same header, so a reader may use either address.
    EXPECT_EQ(sim.Registers(LoggerSim::kLive2, 3), std::vector<uint16_t>(head.begin(), head.begin() + 3));

    Ask(WriteRequest(LoggerSim::kCommand + RM::Command::RestartLive, {1}));
    EXPECT_EQ(sim.Register(uint16_t(table + RM::Live::RecordCount)), 0);
    // The periods are counted from the restart, not from the old table: 2000 ms later there are
    // two records again.
    clock.Advance(2000);
    EXPECT_EQ(sim.Register(uint16_t(table + RM::Live::RecordCount)), 2);
    sim.RestartLiveTable(); // by the logger itself
    EXPECT_EQ(sim.Register(uint16_t(table + RM::Live::RecordCount)), 0);
}

// A full live table starts again at the next record: it never stops growing, its first
// record's time says where the new table begins, and a reader that looks once a period sees
// every record's time once, with its value, across the tables.
TEST_F(SimEngineTest, FullLiveTableStartsAgainAtTheNextRecordAndLosesNone)
{
    sim.SetLiveChannels({16}, 1000);
    const int table = LoggerSim::kLive1;
    auto head = [&] { return sim.Registers(uint16_t(table), 9); };
    const uint32_t start = RM::Join32(head()[RM::Live::FirstTimeHigh], head()[RM::Live::FirstTimeLow]);
    // One millisecond short of the full table, to show that the last record appears exactly when
    // its period ends and not before.
    clock.Advance(LoggerSim::kLiveCapacity * 1000 - 1);
    EXPECT_EQ(head()[RM::Live::RecordCount], LoggerSim::kLiveCapacity - 1);
    clock.Advance(1);
    EXPECT_EQ(head()[RM::Live::RecordCount], LoggerSim::kLiveCapacity);
    clock.Advance(1000);
    EXPECT_EQ(head()[RM::Live::RecordCount], 1);
    // The new table begins where the old one stopped. With a capacity of 200 the old table holds
    // the times start to start + 199, so the next record has the time start + 200.
    EXPECT_EQ(RM::Join32(head()[RM::Live::FirstTimeHigh], head()[RM::Live::FirstTimeLow]),
              start + LoggerSim::kLiveCapacity);

    // A second simulator with a clock of its own, so that the steps above do not shift the times
    // counted here.
    CLoggerSim reader;
    CManualTickClock readerClock {0};
    reader.SetClock(&readerClock);
    reader.SetLiveChannels({16}, 1000);
    const uint32_t first = RM::Join32(reader.Registers(uint16_t(table), 9)[RM::Live::FirstTimeHigh],
                                      reader.Registers(uint16_t(table), 9)[RM::Live::FirstTimeLow]);
    std::map<uint32_t, int16_t> seen;
    // Enough periods to fill the table twice and get seven records into a third, so the reader
    // crosses two restarts.
    const int periods = 2 * LoggerSim::kLiveCapacity + 7;
    for (int k = 0; k < periods; ++k) {
        readerClock.Advance(1000);
        const std::vector<uint16_t> h = reader.Registers(uint16_t(table), 9);
        const uint32_t t0 = RM::Join32(h[RM::Live::FirstTimeHigh], h[RM::Live::FirstTimeLow]);
        const int count = h[RM::Live::RecordCount];
        // With one channel of 16 bits a record is one word, so the whole table can be read in one
        // go from record 0. An empty table is not read at all.
        const std::vector<uint16_t> records =
            count > 0 ? reader.Registers(uint16_t(RM::LiveRecordRegister(table, 1, 1, 0)), count) : std::vector<uint16_t>();
        for (int r = 0; r < count; ++r) {
            const int16_t v = int16_t(records[size_t(r)]);
            EXPECT_EQ(v, reader.LiveSample(r, 0)) << r;
            // The same record is seen again on every look until the table restarts. emplace keeps
            // the first value, and a later look has to find the same one for that time.
            const auto [it, fresh] = seen.emplace(t0 + uint32_t(r), v);
            EXPECT_TRUE(fresh || it->second == v) << r;
        }
    }
    // The three checks together rule out gaps: as many different times as periods, from first to
    // first + periods - 1, leave no second out.
    ASSERT_EQ(seen.size(), size_t(periods));
    EXPECT_EQ(seen.begin()->first, first);
    EXPECT_EQ(seen.rbegin()->first, first + uint32_t(periods) - 1);
}

// With its switches a live table keeps a period of its own (over the set-up's), holds a set
// number of records, starts again late when full, keeping nothing of the pause, and gives its
// first record's time to the fraction of a second.
TEST_F(SimEngineTest, LiveTableSwitchesGiveALongPeriodALateRestartAndTimeFractions)
{
    // All four switches are set before the channels, and they have to survive SetLiveChannels.
    // Times are in milliseconds.
    ASSERT_TRUE(sim.SetFault(QStringLiteral("live-period"), 10000));
    ASSERT_TRUE(sim.SetFault(QStringLiteral("live-capacity"), 3));
    ASSERT_TRUE(sim.SetFault(QStringLiteral("live-late"), 4500));
    ASSERT_TRUE(sim.SetFault(QStringLiteral("live-fractions"), 1));
    sim.SetLiveChannels({16}, 1000); // the set-up's period gives way to the switch's
    const int table = LoggerSim::kLive1;
    auto head = [&] { return sim.Registers(uint16_t(table), 9); };
    // The first record's time as one number, with the fraction word counting 65536ths of a second.
    auto first = [&] {
        const std::vector<uint16_t> h = head();
        return double(RM::Join32(h[RM::Live::FirstTimeHigh], h[RM::Live::FirstTimeLow])) +
               h[RM::Live::FirstFraction] / 65536.0;
    };
    // Moves the clock off the whole second before the restart, so that the fraction has something
    // to show: 250 ms give 16384.
    clock.Advance(250);
    sim.RestartLiveTable();
    const double start = first();
    EXPECT_EQ(head()[RM::Live::PeriodLow], 10);
    EXPECT_EQ(head()[RM::Live::FirstFraction], 250 * 65536 / 1000);
    clock.Advance(30000);
    EXPECT_EQ(head()[RM::Live::RecordCount], 3);
    // Full: it waits out the pause and one period more before its next table shows a record.
    clock.Advance(4500 + 9999);
    EXPECT_EQ(head()[RM::Live::RecordCount], 3);
    EXPECT_EQ(first(), start);
    clock.Advance(1);
    EXPECT_EQ(head()[RM::Live::RecordCount], 1);
    // Three records of 10 s and the pause of 4.5 s lie between the two starts. A record carries
    // the time its period began, so the new table starts at 34.5 s although its record shows up at
    // 44.5 s.
    EXPECT_NEAR(first() - start, 34.5, 1.0 / 65536);
    // A quarter second from the first start plus half a second from the pause: 750 ms, or 49152.
    EXPECT_EQ(head()[RM::Live::FirstFraction], 750 * 65536 / 1000);
    ASSERT_TRUE(sim.SetFault(QStringLiteral("live-late"), 0));
    ASSERT_TRUE(sim.SetFault(QStringLiteral("live-fractions"), 0));
    sim.RestartLiveTable();
    // The clock is still three quarters into a second at this restart, so the 0 comes from the
    // switch being off and not from the time.
    EXPECT_EQ(head()[RM::Live::FirstFraction], 0);
}

// A length of 0 in the directory is how a logger without captures says so; setting a waveform
// changes that word and fills the buffer at the same time.
TEST_F(SimEngineTest, WaveformBufferIsAnnouncedInTheDirectory)
{
    EXPECT_EQ(sim.Register(RM::Dir::WaveformLength), 0); // no captures by default
    sim.SetWaveform({0x0102, 0x0304, 0x0506});
    EXPECT_EQ(sim.Register(RM::Dir::WaveformLength), 3);
    const QByteArray reply = Ask(ReadRequest(LoggerSim::kWaveform, 3));
    EXPECT_EQ(reply, Frame(Bytes({1, 3, 6, 1, 2, 3, 4, 5, 6})));
}

// Checks both ways of reading memory against one image: function 0x55 with code 7 sends segments
// as hex digits, with code 8 it sends blocks in a denser form of eight characters for seven bytes.
TEST_F(SimEngineTest, MemoryFunctionsServeTheImage)
{
    QByteArray image(600, '\0');
    // The pattern repeats every 251 bytes, not every 256, so each page starts with another value
    // and a block taken from the wrong page would show: offset 256 holds 5, offset 512 holds 10.
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(i % 251);
    // The two characters that frame a line are put into the data, where they must not be taken for
    // the start or end of a reply.
    image[3] = '\n';
    image[4] = ':';
    sim.SetMemoryImage(image);

    // Segmented read of 70 words in segments of 32: three replies.
    const QByteArray seg = Ask(Frame(Bytes({1, 0x55, 7, 8, 0x10, 0, 0, 0, 0, 0, 70, 32})));
    const QList<QByteArray> lines = seg.split('\n');
    // The newline ending the last reply leaves an empty fourth piece.
    ASSERT_EQ(lines.size(), 4);
    const QByteArray first = QByteArray::fromHex(lines[0].mid(1, lines[0].size() - 2));
    // Seven bytes of segment header, the code 16, the offset and the count, stand before the 64
    // data bytes.
    EXPECT_EQ(uint8_t(first[3]), 7 + 64); // length byte
    EXPECT_EQ(first.mid(4, 7), Bytes({16, 0, 0, 0, 0, 0, 32}));
    EXPECT_EQ(first.mid(11, 64), image.left(64));
    const QByteArray last = QByteArray::fromHex(lines[2].mid(1, lines[2].size() - 2));
    // Offset and count are in words: the third segment starts at word 64, which is byte 128, and
    // has 6 left.
    EXPECT_EQ(last.mid(4, 7), Bytes({16, 0, 0, 0, 64, 0, 6}));

    // Block read of two blocks from 256: every data character has bit 7 set.
    const QByteArray blocks = Ask(Frame(Bytes({1, 0x55, 8, 1, 0, 0, 1, 0, 0, 2, 1, 0})));
    const QList<QByteArray> replies = blocks.split('\n');
    ASSERT_EQ(replies.size(), 3);
    for (int i = 0; i < 2; ++i) {
        const QByteArray &r = replies[i];
        // The colon, ten header bytes as 20 hex digits, 296 data characters, two LRC digits and
        // the CR left by the split. The 256 bytes make 36 groups of seven and a rest of four; the
        // rest also takes a full group of eight, so there are 37 * 8 = 296 characters.
        ASSERT_EQ(r.size(), 1 + 20 + 296 + 2 + 1) << i;
        EXPECT_EQ(r.mid(1, 20), QByteArray("01550801") + QByteArray::number(0x100 * (i + 1), 16).rightJustified(8, '0').toUpper() + "0100") << i;
        const QByteArray data = r.mid(21, 296);
        // With bit 7 set no data character can equal a colon or a newline, which is why splitting
        // the stream at newlines is sound here.
        for (char c : data)
            EXPECT_TRUE(uint8_t(c) & 0x80);
        // Decode the first group by hand.
        QByteArray decoded;
        // The eighth character of a group collects the top bits: its bit k is bit 7 of byte k. The
        // group at offset 256 holds 5 to 11, none with a top bit, so it travels as 0x85 to 0x8B
        // followed by 0x80.
        for (int k = 0; k < 7; ++k)
            decoded.append(char((data[k] & 0x7F) | (((data[7] >> k) & 1) << 7)));
        EXPECT_EQ(decoded, image.mid(256 * (i + 1), 7)) << i;
    }
}

// One request with a known answer is sent under each switch in turn, and a small function says
// what the line must look like then. Switches that work on chunks or on block replies need their
// own steps after the table.
TEST_F(SimEngineTest, FaultSwitchesChangeTheReplies)
{
    const QByteArray plain = ":0103020001F9\r\n";
    struct Case
    {
        const char *fault;
        int value;
        // A function object, because some of the checks capture the plain reply and others capture
        // nothing.
        std::function<bool(const QByteArray &)> check;
    };
    const std::vector<Case> cases = {
        {"lowercase", 1, [](const QByteArray &r) { return r == Frame(Bytes({1, 3, 2, 0, 1})).toLower(); }},
        {"lf-only", 1, [&](const QByteArray &r) { return r == plain.left(plain.size() - 2) + "\n"; }},
        {"noise", 4, [&](const QByteArray &r) { return r == QByteArray(4, '\x55') + plain; }},
        {"double", 1, [&](const QByteArray &r) { return r == plain + plain; }},
        {"bad-lrc", 1, [&](const QByteArray &r) { return r.size() == plain.size() && r != plain && r.left(11) == plain.left(11); }},
        {"wrong-address", 2, [](const QByteArray &r) { return r == Frame(Bytes({2, 3, 2, 0, 1})); }},
        {"exception", 2, [](const QByteArray &r) { return r == Frame(Bytes({1, 0x83, 2})); }},
        {"no-reply", 1, [](const QByteArray &r) { return r.isEmpty(); }},
    };
    for (const Case &c : cases) {
        // Switches stay on until cleared. An empty name clears them all, so each case sees its own
        // fault alone.
        sim.SetFault({});
        ASSERT_TRUE(sim.SetFault(c.fault, c.value)) << c.fault;
        EXPECT_TRUE(c.check(Ask(ReadRequest(0, 1)))) << c.fault;
    }
    // no-reply with a count answers again once it has run out.
    EXPECT_EQ(Ask(ReadRequest(0, 1)), plain);
    EXPECT_FALSE(sim.SetFault("no-such-fault"));

    sim.SetFault({});
    sim.SetFault("split", 4);
    const QByteArray frame = ReadRequest(0, 1);
    // Goes past Ask, which would join the chunks and hide the split.
    sim.Receive(reinterpret_cast<const uint8_t *>(frame.constData()), int(frame.size()));
    const QList<QByteArray> chunks = sim.TakeDue();
    ASSERT_EQ(chunks.size(), 4);
    // The 15 characters leave in four chunks, the first of them four characters long.
    EXPECT_EQ(chunks[0], ":010");
    EXPECT_EQ(chunks.join(), plain);

    sim.SetFault({});
    sim.SetFault("block-count", 128);
    sim.SetFault("block-status", 3);
    const QByteArray block = Ask(Frame(Bytes({1, 0x55, 8, 1, 0, 0, 0, 0, 0, 1, 1, 0})));
    // Two switches at once: the status byte after 0x08 becomes 03 instead of 01, and the block
    // size is given as 0x0080, although the request asked for 0x0100.
    EXPECT_EQ(block.mid(1, 20), QByteArray("0155080300000000") + "0080");
}

// Two requests are sent 200 ms apart, each held for 300 ms. The first is due at 300 and the second
// at 500, so each reply has its own waiting time and neither carries the other along.
TEST_F(SimEngineTest, LateReplyIsHeldUntilItsTimeAndKeepsOrder)
{
    sim.SetFault("late-reply", 300);
    EXPECT_TRUE(Ask(ReadRequest(0, 1)).isEmpty());
    clock.Advance(200);
    EXPECT_TRUE(Ask(ReadRequest(2, 1)).isEmpty());
    clock.Advance(100);
    EXPECT_EQ(sim.TakeDue().join(), QByteArray(":0103020001F9\r\n"));
    clock.Advance(200);
    // Register 2 is the model id: 5207 is 0x1457, sent as the bytes 14 and 57.
    EXPECT_EQ(sim.TakeDue().join(), Frame(Bytes({1, 3, 2, 5207 >> 8, 5207 & 0xFF})));
}

// Covers dropping every request (1), intervals that divide 30 evenly and one that does not (7).
// The pattern must show in the answers and also in the recorded list.
TEST_F(SimEngineTest, DropEveryLeavesEveryNthRequestUnanswered)
{
    const QByteArray request = ReadRequest(0, 1);
    for (int n : {1, 2, 3, 5, 7, 10, 25}) {
        sim.SetFault({});
        // The request list outlives a change of switches, so it is emptied to make index k - 1
        // belong to request k of this round.
        sim.ClearRequests();
        ASSERT_TRUE(sim.SetFault("drop-every", n));
        for (int k = 1; k <= 30; ++k)
            EXPECT_EQ(Ask(request).isEmpty(), k % n == 0) << "every " << n << ", request " << k;
        const QList<LoggerSim::Request> requests = sim.Requests();
        ASSERT_EQ(requests.size(), 30);
        for (int k = 1; k <= 30; ++k)
            EXPECT_EQ(requests[k - 1].ignored, k % n == 0) << "every " << n << ", request " << k;
    }

    // Damaged frames are no requests; requests another switch swallows still count; setting
    // the switch again starts the count afresh; 0 turns it off.
    QByteArray damaged = request;
    damaged[damaged.size() - 3] = damaged[damaged.size() - 3] == '0' ? '1' : '0';
    sim.SetFault({});
    sim.SetFault("drop-every", 3);
    sim.SetFault("no-reply", 1);
    EXPECT_TRUE(Ask(request).isEmpty()); // 1: no-reply
    EXPECT_TRUE(Ask(damaged).isEmpty());
    EXPECT_FALSE(Ask(request).isEmpty()); // 2
    EXPECT_TRUE(Ask(request).isEmpty());  // 3
    EXPECT_FALSE(Ask(request).isEmpty()); // 4
    sim.SetFault("drop-every", 2);
    EXPECT_FALSE(Ask(request).isEmpty());
    EXPECT_TRUE(Ask(request).isEmpty());
    sim.SetFault("drop-every", 0);
    for (int k = 0; k < 4; ++k)
        EXPECT_FALSE(Ask(request).isEmpty()) << k;
}

// Takes one fixed run of requests as the reference and repeats it under each setting. Since the
// run gives the same frames every time, any difference is the switch's doing.
TEST_F(SimEngineTest, LoseReplyAndBadLrcHitSingleReplyFrames)
{
    QByteArray image(1024, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(i % 253);
    sim.SetMemoryImage(image);
    // A segmented read of 8 segments, then a block read of 3 blocks, then 4 register reads:
    // the switches count reply frames across all of them, not requests.
    const auto run = [&] {
        // 64 words in segments of 8 give eight frames, the block read gives three and the register
        // reads four: 15 frames from six requests.
        QList<QByteArray> frames = Ask(Frame(Bytes({1, 0x55, 7, 8, 0x10, 0, 0, 0, 0, 0, 64, 8}))).split('\n');
        frames += Ask(Frame(Bytes({1, 0x55, 8, 1, 0, 0, 0, 0, 0, 3, 1, 0}))).split('\n');
        for (int k = 0; k < 4; ++k)
            frames += Ask(ReadRequest(0, 1)).split('\n');
        // Each answer ends with a newline, so each split leaves an empty piece, which would upset
        // the counting. When a reply is lost the empty answer disappears here too.
        frames.removeAll(QByteArray());
        return frames;
    };
    const QList<QByteArray> plain = run();
    ASSERT_EQ(plain.size(), 15);
    for (int n : {1, 3, 7, 10}) {
        sim.SetFault({});
        ASSERT_TRUE(sim.SetFault("lose-reply", n));
        const int requests = sim.RequestCount();
        const QList<QByteArray> lost = run();
        EXPECT_EQ(sim.RequestCount(), requests + 6) << n; // every request was taken
        QList<QByteArray> kept;
        // Builds the expected list from the reference by leaving out every n-th frame. For n = 7
        // frames 7 and 14 are missing; for n = 1 nothing is left.
        for (int k = 1; k <= plain.size(); ++k)
            if (k % n != 0)
                kept.append(plain[k - 1]);
        EXPECT_EQ(lost, kept) << "lose every " << n;
        // Whole-number division gives the count: 15 frames lose five for n = 3, two for 7 and one
        // for 10. The counter has to start from zero for each setting.
        EXPECT_EQ(sim.RepliesLost(), plain.size() / n) << n;

        sim.SetFault({});
        ASSERT_TRUE(sim.SetFault("bad-lrc", n));
        const QList<QByteArray> damaged = run();
        ASSERT_EQ(damaged.size(), plain.size()) << n;
        for (int k = 1; k <= plain.size(); ++k) {
            const QByteArray &a = plain[k - 1];
            const QByteArray &b = damaged[k - 1];
            // Only the two LRC digits differ, and only in every n-th frame.
            EXPECT_EQ(a.size(), b.size());
            // These frames have lost their newline in the split, so the last three characters are
            // the two LRC digits and CR.
            EXPECT_EQ(a.left(a.size() - 3), b.left(b.size() - 3)) << n << " " << k;
            EXPECT_EQ(a != b, k % n == 0) << "bad LRC every " << n << ", frame " << k;
        }
        EXPECT_EQ(sim.RepliesDamaged(), plain.size() / n) << n;
    }
    // "delay" holds replies as "late-reply" does; 0 turns lose-reply off.
    sim.SetFault({});
    ASSERT_TRUE(sim.SetFault("delay", 300));
    EXPECT_EQ(sim.CurrentFaults().lateMs, 300u);
    sim.SetFault({});
    sim.SetFault("lose-reply", 0);
    EXPECT_EQ(run(), plain);
}

// The reply is first taken whole with no switch on, then again in trickled form, and the pieces
// have to join up to the same bytes. Pauses are measured on the manual clock, so the bounds are
// exact.
TEST_F(SimEngineTest, TrickleDeliversTheSameBytesInSlowPieces)
{
    QByteArray image(512, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(i * 7 % 256);
    sim.SetMemoryImage(image);
    struct Case
    {
        const char *what;
        QByteArray request;
    };
    const Case cases[] = {
        {"one register", ReadRequest(0, 1)},
        {"the directory", ReadRequest(0, 43)},
        {"two blocks queued at once", Frame(Bytes({1, 0x55, 8, 1, 0, 0, 0, 0, 0, 2, 1, 0}))},
    };
    for (const Case &c : cases) {
        for (int seed : {1, 7, 40000}) {
            SCOPED_TRACE(testing::Message() << c.what << ", seed " << seed);
            sim.SetFault({});
            const QByteArray whole = Ask(c.request);
            ASSERT_FALSE(whole.isEmpty());
            ASSERT_TRUE(sim.SetFault("trickle", seed));
            const uint32_t asked = clock.GetTickCount();
            Send(c.request);
            const QList<Piece> pieces = Collect(whole.size());
            ASSERT_FALSE(pieces.isEmpty());
            // The first piece leaves at the tick of the request; pauses come only between pieces.
            EXPECT_EQ(pieces.front().tick, asked);
            QByteArray joined;
            for (qsizetype i = 0; i < pieces.size(); ++i) {
                joined += pieces[i].bytes;
                EXPECT_GE(pieces[i].bytes.size(), 1) << "piece " << i;
                EXPECT_LE(pieces[i].bytes.size(), 11) << "piece " << i;
                if (i > 0) {
                    EXPECT_GE(pieces[i].tick - pieces[i - 1].tick, 2u) << "pause before piece " << i;
                    EXPECT_LE(pieces[i].tick - pieces[i - 1].tick, 12u) << "pause before piece " << i;
                }
            }
            EXPECT_EQ(joined, whole);
            // Short replies leave in too few pieces for a steady rate. Characters per millisecond
            // are the same number as kB/s, so the 183 characters of the directory must take
            // between about 153 and 366 ms.
            if (whole.size() > 100) {
                // About 0.7 kB/s, as a Bluetooth link delivers.
                const double rate = double(whole.size()) / double(pieces.back().tick - asked);
                EXPECT_GT(rate, 0.5);
                EXPECT_LT(rate, 1.2);
            }
        }
    }

    // The seed decides the pieces: the same seed gives the same ones, another seed others.
    auto sizes = [&](int seed) {
        sim.SetFault({});
        sim.SetFault("trickle", seed);
        Send(ReadRequest(0, 43));
        QList<qsizetype> out;
        // 183 is the full length of the directory reply, as worked out in the directory test.
        for (const Piece &p : Collect(183))
            out.append(p.bytes.size());
        return out;
    };
    // The clock has moved on between the two calls, so equal sizes also show that the pieces
    // depend on the seed and not on the time.
    EXPECT_EQ(sizes(7), sizes(7));
    EXPECT_NE(sizes(7), sizes(8));

    // A held reply trickles once it is due.
    sim.SetFault({});
    sim.SetFault("trickle", 3);
    sim.SetFault("late-reply", 300);
    const uint32_t asked = clock.GetTickCount();
    Send(ReadRequest(0, 1));
    // 15 is the length of the reply to a one-word read, line end included.
    const QList<Piece> late = Collect(15);
    ASSERT_FALSE(late.isEmpty());
    EXPECT_EQ(late.front().tick, asked + 300);
}

// The simulator itself has no link to cut. It swallows the request and raises a flag, which
// whoever owns the link has to look at.
TEST_F(SimEngineTest, DropLinkIsRequestedByTheNextRequest)
{
    sim.SetFault("drop-link");
    EXPECT_FALSE(sim.LinkDropRequested());
    EXPECT_TRUE(Ask(ReadRequest(0, 1)).isEmpty());
    EXPECT_TRUE(sim.LinkDropRequested());
}

// The program's loggers agree with themselves: the set-up's rows are the live table's channels,
// the directory and the information block name one model, the memory holds the sessions the
// status counts, and only the power logger announces a waveform capture.
TEST(StandardLogger, BlocksMemoryAndLiveTableAgree)
{
    for (LoggerSim::StandardModel model : {LoggerSim::StandardModel::Current, LoggerSim::StandardModel::Power}) {
        const unsigned id = LoggerSim::StandardModelId(model);
        SCOPED_TRACE(id);
        CManualTickClock clock {1000};
        CLoggerSim sim;
        sim.SetClock(&clock);
        LoggerSim::DressAsStandardLogger(sim, model);
        clock.Advance(3000);
        EXPECT_EQ(sim.Register(RM::Dir::ModelId), id);
        EXPECT_EQ(sim.Register(LoggerSim::kInfo + 3), id);
        const std::vector<uint16_t> setup = sim.Registers(LoggerSim::kSetup, 32);
        const std::vector<uint16_t> live = sim.Registers(LoggerSim::kLive1, 9);
        // Version 2 set-up: model at byte 4; the row count follows the inputs.
        EXPECT_EQ(setup[2], id);
        EXPECT_EQ(live[RM::Live::ChannelCount], 2);
        EXPECT_EQ(live[RM::Live::RecordCount], 3);
        const uint16_t status = LoggerSim::kStatus;
        EXPECT_EQ(sim.Register(uint16_t(status + RM::Status::Recording)) & 0xFF, LoggerSim::kStandardSessions);
        // Memory use is given as full pages and the bytes in the page begun: 1000 bytes would read
        // 3 and 232, since 3 * 256 + 232 = 1000. The sum must be the exact image size.
        const uint32_t used = uint32_t(sim.Register(uint16_t(status + RM::Status::PagesUsed))) * 256 +
                              sim.Register(uint16_t(status + RM::Status::BytesInPage));
        EXPECT_EQ(used, uint32_t(sim.MemoryImage().size()));
        EXPECT_GT(used, 0u);
        // Compares two truths, so it fails both when the power logger has no waveform and when the
        // other one announces one.
        EXPECT_EQ(sim.Register(RM::Dir::WaveformLength) != 0, model == LoggerSim::StandardModel::Power);
    }
}

// The power logger's capture and its live values describe one load: each channel's RMS,
// worked out here from the raw words and the block's own scale data, is the level its live
// values swing around (their mean over a whole swing), and the program's decoder agrees.
TEST(StandardLogger, WaveformRmsIsTheLevelOfItsLiveValues)
{
    CManualTickClock clock {1000};
    CLoggerSim sim;
    sim.SetClock(&clock);
    LoggerSim::DressAsStandardLogger(sim, LoggerSim::StandardModel::Power);
    const int words = sim.Register(RM::Dir::WaveformLength);
    ASSERT_GT(words, 0);
    const std::vector<uint16_t> w = sim.Registers(sim.Register(RM::Dir::WaveformAddress), words);
    std::vector<uint8_t> block;
    for (uint16_t v : w) {
        block.push_back(uint8_t(v >> 8));
        block.push_back(uint8_t(v & 0xFF));
    }
    // Reads a big-endian word at a byte offset. at() throws when the offset lies outside the
    // block, so a wrong length ends the test instead of reading past the end.
    const auto u16 = [&](size_t at) { return unsigned(block.at(at)) << 8 | block.at(at + 1); };
    // Layout used here: the channel count at byte 2, eight bytes of scale data for each channel
    // from byte 4, then the sample count, and the samples from byte 14 + 8n. With two channels the
    // sample count is at byte 20 and the samples start at 30.
    const int n = int(u16(2));
    ASSERT_EQ(n, 2);
    const int samples = int(u16(4 + 8 * size_t(n)));
    ASSERT_GT(samples, 0);
    const size_t first = 14 + 8 * size_t(n);
    ASSERT_GE(block.size(), first + 2 * size_t(n) * size_t(samples));
    CWaveformData decoded;
    ASSERT_EQ(decoded.Decode(block.data(), int(block.size()), short(LoggerSim::StandardModelId(LoggerSim::StandardModel::Power))), 1);
    // The live values swing once in half a table. A mean over exactly one swing cancels the swing
    // and leaves the level; any other stretch would shift it.
    constexpr int kSwing = LoggerSim::kLiveCapacity / 2;
    for (int c = 0; c < n; ++c) {
        SCOPED_TRACE(c);
        const size_t d = 4 + 8 * size_t(c);
        const double a = u16(d + 2);
        const double b = u16(d + 4);
        // The two exponents are signed bytes, so the cast is needed to let them be negative.
        const int p = int8_t(block[d + 6]);
        const int dec = int8_t(block[d + 7]);
        // The factor 8 is two to the third, so an exponent p of 3 cancels it: a = 32768, b =
        // 16384, p = 3 and dec = 0 give a scale of exactly 1.
        const double scale = a / 32768.0 * (b / 16384.0) * 8.0 * std::pow(10.0, -dec) * std::pow(2.0, -p);
        double squares = 0.0;
        for (int k = 0; k < samples; ++k) {
            // Samples lie channel after channel, not interleaved: sample k of channel 1 comes
            // after all samples of channel 0. The cast to int16_t restores the sign.
            const double v = scale * int16_t(u16(first + 2 * (size_t(c) * size_t(samples) + size_t(k))));
            squares += v * v;
        }
        const double rms = std::sqrt(squares / samples);
        double live = 0.0;
        for (int r = 0; r < kSwing; ++r)
            live += sim.LiveSample(r, c);
        live /= kSwing;
        // The capture may differ from the live level by 0.2 percent, while the decoder has to
        // match this calculation almost to the last digit.
        EXPECT_NEAR(rms, live, live * 0.002);
        EXPECT_NEAR(decoded.m_rmsValues.at(size_t(c)), rms, rms * 1e-9);
        EXPECT_GT(rms, decoded.GetMinimumRms(c));
    }
}

// A recording the program starts and stops through the command block is one more stored
// session, after the others and laid out as they are: the program's decoder reads it with them,
// one set every storage period of the set-up in force, each set the live record the table
// showed at that second (read here as the program reads it, across the table starting again),
// under the names of the stored sessions. The memory that was there stays as it was.
TEST(StandardLogger, ARecordingMadeOnItIsStoredAsOneMoreSessionOfTheLiveValues)
{
    CManualTickClock clock {1000};
    CLoggerSim sim;
    sim.SetClock(&clock);
    LoggerSim::DressAsStandardLogger(sim, LoggerSim::StandardModel::Current);
    const unsigned id = LoggerSim::StandardModelId(LoggerSim::StandardModel::Current);
    // The set-up the program wrote before the start: both channels every 5 s.
    constexpr int kPeriod = 5;
    const std::vector<uint8_t> setup = fixture::MakeSetup(id, LoggerSim::kStandardSerial, 2, kPeriod).Build();
    // Rounded up, so a set-up with an odd number of bytes keeps its last byte, in the high half of
    // a word whose low half stays 0.
    std::vector<uint16_t> words((setup.size() + 1) / 2, 0);
    for (size_t i = 0; i < setup.size(); ++i)
        words[i / 2] = uint16_t(words[i / 2] | setup[i] << (i % 2 ? 0 : 8));
    sim.SetRegisters(LoggerSim::kSetup, words);
    // The directory has to give the length of the new set-up, which may differ from that of the
    // block it replaces.
    sim.SetDirectoryWord(RM::Dir::SetupLength, uint16_t(words.size()));
    const QByteArray before = sim.MemoryImage();
    // The recording starts 300 ms off the second-by-second step, and the stored times must still
    // come out as whole seconds below.
    clock.Advance(2300);

    // Sends the command as a frame, as a program would, and takes the reply off the queue unread.
    const auto command = [&](int value) {
        const QByteArray frame = WriteRequest(LoggerSim::kCommand + RM::Command::Recording, {value});
        sim.Receive(reinterpret_cast<const uint8_t *>(frame.constData()), int(frame.size()));
        sim.TakeDue();
    };
    command(1);
    ASSERT_TRUE(sim.IsRecording());
    // The live records served meanwhile, by their second since 2000.
    std::map<uint32_t, std::pair<int16_t, int16_t>> served;
    const int recordWords = 2;
    constexpr int kSeconds = 260;   // past the table's 200 records
    for (int s = 0; s < kSeconds; ++s) {
        clock.Advance(1000);
        const std::vector<uint16_t> head = sim.Registers(LoggerSim::kLive1, RM::Live::HeaderLength);
        const int records = head[RM::Live::RecordCount];
        ASSERT_GT(records, 0);
        const uint32_t first = RM::Join32(head[RM::Live::FirstTimeHigh], head[RM::Live::FirstTimeLow]);
        const std::vector<uint16_t> r =
            sim.Registers(uint16_t(RM::LiveRecordRegister(LoggerSim::kLive1, 2, recordWords, records - 1)), recordWords);
        // Each pass notes the newest record alone. The key is its time, first + records - 1, so
        // the entries stay right when the table starts again and its indexes begin at 0.
        served[first + uint32_t(records - 1)] = {int16_t(r[0]), int16_t(r[1])};
    }
    command(2);
    EXPECT_FALSE(sim.IsRecording());
    EXPECT_EQ(sim.SessionCount(), LoggerSim::kStandardSessions + 1);
    // The whole word is compared: equality with the session count also says that the high byte,
    // the recording flag, is back to 0.
    EXPECT_EQ(sim.Register(LoggerSim::kStatus + RM::Status::Recording), LoggerSim::kStandardSessions + 1);

    const QByteArray image = sim.MemoryImage();
    const uint32_t used = uint32_t(sim.Register(LoggerSim::kStatus + RM::Status::PagesUsed)) * 256 +
                          sim.Register(LoggerSim::kStatus + RM::Status::BytesInPage);
    EXPECT_EQ(used, uint32_t(image.size()));
    // The old image must be an unchanged prefix, so the new session was added behind it.
    EXPECT_TRUE(image.startsWith(before));
    CDataDecode decoder;
    std::vector<uint8_t> bytes(image.begin(), image.end());
    ASSERT_EQ(decoder.Decode(bytes, 256), 1);
    ASSERT_EQ(decoder.Sessions().size(), size_t(LoggerSim::kStandardSessions + 1));
    const ConfigStat &made = *decoder.Sessions().back();
    EXPECT_EQ(made.Config->InstrumentName, QStringLiteral("Registrador"));
    ASSERT_EQ(made.Channels.size(), 2u);
    // The logger counts seconds from the start of 2000; this brings the decoder's times to the
    // same base as the keys of the map.
    const CTime epoch(2000, 1, 1, 0, 0, 0);
    const int points = made.Channels[0].Series.GetNumDatapoints();
    // 260 s at one set every 5 s are 52 sets. One more or fewer is allowed, depending on where
    // start and stop fall within a period.
    EXPECT_GE(points, kSeconds / kPeriod - 1);
    EXPECT_LE(points, kSeconds / kPeriod + 1);
    for (int c = 0; c < 2; ++c) {
        const CChannelInfo &series = made.Channels[size_t(c)].Series;
        ASSERT_EQ(series.GetNumDatapoints(), points) << c;
        uint32_t last = 0;
        for (int k = 0; k < points; ++k) {
            CTime t;
            double fraction = 0.0;
            series.GetDatapointTime(t, fraction, k);
            const uint32_t second = uint32_t(t.GetTime() - epoch.GetTime());
            EXPECT_EQ(fraction, 0.0);
            if (k > 0) {
                EXPECT_EQ(second, last + kPeriod) << c << " " << k;
            }
            last = second;
            const auto it = served.find(second);
            // An assertion, because the entry is used on the next line and must exist.
            ASSERT_NE(it, served.end()) << c << " " << k << " " << second;
            EXPECT_EQ(series.GetValue(k).Value(), c == 0 ? it->second.first : it->second.second) << c << " " << k;
        }
    }

    // Started and stopped again at once, nothing is stored; an erase forgets a recording under way.
    command(1);
    command(2);
    EXPECT_EQ(sim.SessionCount(), LoggerSim::kStandardSessions + 1);
    command(1);
    // Four storage periods, so the recording has had time for several sets before the erase; the
    // stop that follows must not store them.
    clock.Advance(20000);
    const QByteArray erase = WriteRequest(LoggerSim::kCommand + RM::Command::EraseGuard, {RM::kEraseGuardWord});
    sim.Receive(reinterpret_cast<const uint8_t *>(erase.constData()), int(erase.size()));
    command(2);
    EXPECT_EQ(sim.SessionCount(), 0);
    EXPECT_EQ(sim.Register(LoggerSim::kStatus + RM::Status::PagesUsed), 0);
}

// The name under which the USB list shows the logger is the serial text the program reads
// from the logger itself, so the two name one logger alike.
TEST(StandardLogger, UsbSerialIsTheSerialTextItIdentifiesWith)
{
    CLoggerSim sim;
    LoggerSim::DressAsStandardLogger(sim, LoggerSim::StandardModel::Current);
    CInstConfig config;
    // Reads the identity words through the register interface and lets the driver's own class form
    // the text, so the simulator's constant is checked against the program's reading of it.
    std::vector<uint16_t> identity = sim.Registers(0, CInstConfig::kIdentityWords);
    config.SetIdentityWords(identity);
    EXPECT_EQ(config.GetSerialNumberText(), QString::fromLatin1(LoggerSim::kStandardUsbSerial));

    const QString program = SimProgramPath(QStringLiteral("tools/loggersim/loggersim"));
    if (program.isEmpty())
        GTEST_SKIP() << "loggersim not built beside the tests";
    QProcess process;
    // With this option the program prints the serial text and ends by itself, so no node has to be
    // opened.
    process.start(program, {QStringLiteral("--usb-serial")});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(QString::fromLatin1(process.readAllStandardOutput()).trimmed(), config.GetSerialNumberText());
}

// The first test with a real device node and real time. Nothing here drives the simulator between
// reads, so the server has to serve the terminal by itself once started.
TEST(SimServer, ServesAPseudoTerminal)
{
    CLoggerSim sim;
    LoggerSim::CLoggerSimServer server(sim);
    ASSERT_TRUE(server.StartPty());
    ASSERT_FALSE(server.SlavePath().isEmpty());
    // Non-blocking, so that the loop below can give up after its time; O_NOCTTY keeps the terminal
    // from becoming the controlling one of the test process.
    const int fd = ::open(server.SlavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    // Raw mode is needed because a terminal by default echoes input and translates line ends,
    // which would alter the frames and their CR LF.
    termios tio {};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
    const QByteArray request = ":01030000002BD1\r\n";
    ASSERT_EQ(::write(fd, request.constData(), size_t(request.size())), request.size());
    QByteArray got;
    QElapsedTimer t;
    t.start();
    while (!got.contains('\n') && t.elapsed() < 10000) {
        pollfd p {fd, POLLIN, 0};
        ::poll(&p, 1, 10);
        char buf[512];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0)
            got.append(buf, int(n));
    }
    // Address, function and 0x56 = 86 data bytes, then the first directory words 0001, 0102 and
    // 1457, the last being model 5207.
    EXPECT_TRUE(got.startsWith(":010356000101021457"));
    EXPECT_EQ(got.size(), 1 + 2 * 90 + 2);
    ::close(fd);
    server.Stop();
    EXPECT_FALSE(server.IsRunning());
}

// Runs the built program as a user would: it names its node, keeps a link to it, applies the fault
// given as an option, and tidies up when told to end.
TEST(SimProgram, PrintsItsNodeAndAnswersWithTheFaultsGiven)
{
    const QString program = SimProgramPath(QStringLiteral("tools/loggersim/loggersim"));
    if (program.isEmpty())
        GTEST_SKIP() << "loggersim not built beside the tests";
    QTemporaryDir dir;
    const QString link = dir.path() + "/logger0";
    QProcess process;
    const QString node = StartSimProgram(process, program, {"--link", link, "--fault", "lowercase"});
    ASSERT_FALSE(node.isEmpty());
    // The link has to lead to the node the program printed. The test then opens the link, so both
    // ways to the logger are covered.
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), node);

    const int fd = OpenRawNode(link);
    ASSERT_GE(fd, 0);
    QElapsedTimer t;
    const QByteArray request = ":010300000001FB\r\n";
    ASSERT_EQ(::write(fd, request.constData(), size_t(request.size())), request.size());
    QByteArray got;
    t.restart();
    while (!got.contains('\n') && t.elapsed() < 10000) {
        pollfd p {fd, POLLIN, 0};
        ::poll(&p, 1, 10);
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0)
            got.append(buf, int(n));
    }
    // The only difference from the plain answer is the f in the LRC, since the other digits are
    // all numerals.
    EXPECT_EQ(got, QByteArray(":0103020001f9\r\n"));
    ::close(fd);
    process.terminate();
    EXPECT_TRUE(process.waitForFinished(10000));
    // The link must go when the program is terminated, or the next start would find a stale one.
    EXPECT_FALSE(QFileInfo::exists(link));
}

TEST(SimProgram, DropEveryAndTrickleAreOptions)
{
    const QString program = SimProgramPath(QStringLiteral("tools/loggersim/loggersim"));
    if (program.isEmpty())
        GTEST_SKIP() << "loggersim not built beside the tests";
    {
        // A switch value that is no number has to end the program with exit code 2 and a message,
        // not start a logger without the fault.
        QProcess bad;
        bad.start(program, {"--fault", "drop-every=x"});
        ASSERT_TRUE(bad.waitForFinished(10000));
        EXPECT_EQ(bad.exitCode(), 2);
        EXPECT_TRUE(bad.readAllStandardError().contains("not a number"));
    }
    QProcess process;
    const QString node = StartSimProgram(process, program, {"--fault", "drop-every=2", "--fault", "trickle=5"});
    ASSERT_FALSE(node.isEmpty());
    const int fd = OpenRawNode(node);
    ASSERT_GE(fd, 0);
    // A simulator inside the test, dressed as the program's logger and free of faults, supplies
    // the expected reply, so no long literal has to be kept in step with the directory.
    CLoggerSim plain;
    LoggerSim::DressAsStandardLogger(plain, LoggerSim::StandardModel::Current);
    const QByteArray request = ReadRequest(0, 43);
    plain.Receive(reinterpret_cast<const uint8_t *>(request.constData()), int(request.size()));
    const QByteArray expected = plain.TakeDue().join();
    for (int k = 1; k <= 3; ++k) {
        ASSERT_EQ(::write(fd, request.constData(), size_t(request.size())), request.size());
        int reads = 0;
        // Request 2 is the one dropped, and silence can only be seen by waiting, so it gets a
        // short time of 400 ms. The others return as soon as their line ends and have a generous
        // limit for slow machines.
        const QByteArray got = ReadLine(fd, k == 2 ? 400 : 10000, &reads);
        if (k == 2) {
            EXPECT_TRUE(got.isEmpty()) << "request 2";
            continue;
        }
        EXPECT_EQ(got, expected) << "request " << k;
        // The reply leaves in pieces with pauses between them, so it takes several reads to
        // collect; one or two would mean that trickle was not applied.
        EXPECT_GT(reads, 2) << "request " << k; // in pieces, not at once
    }
    ::close(fd);
    process.terminate();
    EXPECT_TRUE(process.waitForFinished(10000));
}
