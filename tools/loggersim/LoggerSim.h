#pragma once
// A stand-in for a logger: answers Modbus ASCII at address 1 with the register map the
// program reads (directory at register 0, status, command block, live table, waveform
// buffer) and serves a memory image through function 0x55. Named fault switches make it
// misbehave the ways real links do. Thread-safe: the pty server feeds it from its own thread.

#include "util/TickClock.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace LoggerSim {

// The logger's own register table, written out here: this peer shares no code with the
// driver, so a word wrong on either side shows in the tests.
inline constexpr uint8_t kUnitAddress = 1;     // every logger answers here
inline constexpr int kDirectoryWords = 43;     // the directory sits at register 0
inline constexpr uint16_t kEraseGuard = 0xE5A3; // unlocks the next erase
inline constexpr uint32_t kTimeUnset = 0xFFFFFFFFu;

// Block addresses of the default layout. Deliberately odd and far apart: a driver that
// assumes an address instead of reading the directory misses them.
inline constexpr uint16_t kStatus = 137;
inline constexpr uint16_t kStatusLength = 21;
inline constexpr uint16_t kCommand = 229;
inline constexpr uint16_t kCommandLength = 12;
inline constexpr uint16_t kConfig = 347;
inline constexpr uint16_t kConfigLength = 35;
inline constexpr uint16_t kSetup = 743;
inline constexpr uint16_t kSetupLength = 171;
inline constexpr uint16_t kInfo = 1061;
inline constexpr uint16_t kInfoLength = 32;
inline constexpr uint16_t kWaveform = 1283;
inline constexpr uint16_t kLive1 = 2389;
inline constexpr uint16_t kLive2 = 5171;
inline constexpr uint16_t kLiveCapacity = 200; // records of a live table before it starts again

// Directory words.
namespace DirWord {
inline constexpr int kFormat = 0;          // 1 or 2
inline constexpr int kVersion = 1;         // high byte, low byte
inline constexpr int kModel = 2;
inline constexpr int kSerialHigh = 3;
inline constexpr int kSerialLow = 4;
inline constexpr int kCompatible = 5;      // bit 0
inline constexpr int kFullyCompatible = 6; // bit 0
inline constexpr int kFirmware = 7;        // major, minor
inline constexpr int kStatusAt = 10;
inline constexpr int kStatusWords = 11;
inline constexpr int kCommandAt = 12;
inline constexpr int kCommandWords = 13;
inline constexpr int kConfigAt = 14;
inline constexpr int kConfigWords = 15;
inline constexpr int kSetupAt = 16;
inline constexpr int kSetupWords = 17;
inline constexpr int kWaveformAt = 18;
inline constexpr int kWaveformWords = 19;  // 0: no captures
inline constexpr int kLive1At = 22;        // live mode 1
inline constexpr int kLive2At = 23;        // live mode 2
inline constexpr int kPages = 24;
inline constexpr int kPageBytes = 25;
inline constexpr int kEstimateA = 28;
inline constexpr int kEstimateB = 31;
inline constexpr int kInfoAt = 33;
inline constexpr int kInfoWords = 34;
} // namespace DirWord

// Status block words.
namespace StatusWord {
inline constexpr int kClockHigh = 2;
inline constexpr int kClockLow = 3;
inline constexpr int kLiveMode = 5;        // bits 0-1
inline constexpr int kRecording = 6;       // high byte recording, low byte sessions
inline constexpr int kPagesUsed = 7;
inline constexpr int kPageBytesUsed = 8;
inline constexpr int kCapture = 9;         // high byte capture ready, low byte doublings
inline constexpr int kErase = 10;          // high byte progress in units of 256 pages
inline constexpr int kBattery = 11;        // 1/100 V
inline constexpr int kStartHigh = 12;
inline constexpr int kStartLow = 13;
inline constexpr int kDurationHigh = 14;
inline constexpr int kDurationLow = 15;
inline constexpr int kAlarm = 17;          // low byte
} // namespace StatusWord

// Command block words and the values they take.
namespace CommandWord {
inline constexpr int kRemoteMode = 1;
inline constexpr int kClock = 2;           // high, low, 0 in one write
inline constexpr int kCapture = 5;         // 1 starts a capture
inline constexpr int kRecord = 6;
inline constexpr int kGuard = 7;           // kEraseGuard erases the memory
inline constexpr int kApply = 8;           // 1 applies the blocks just written
inline constexpr int kRestartLive = 11;    // 1 restarts the live table
inline constexpr uint16_t kRecordNow = 1;
inline constexpr uint16_t kRecordStop = 2; // also cancels a programmed recording
} // namespace CommandWord

// Live table header words; the channel words follow, then the records.
namespace LiveWord {
inline constexpr int kChannels = 1;
inline constexpr int kRecords = 2;
inline constexpr int kPeriodHigh = 3;      // whole seconds
inline constexpr int kPeriodLow = 4;
inline constexpr int kPeriodFraction = 5;  // 1/65536 s
inline constexpr int kFirstFraction = 6;
inline constexpr int kFirstHigh = 7;
inline constexpr int kFirstLow = 8;
inline constexpr int kHeaderWords = 9;
} // namespace LiveWord

// Words of one live record: each channel's sample of bits/8 bytes, padded to whole words.
inline int LiveRecordWords(const QList<int> &sampleBits)
{
    int bytes = 0;
    for (int bits : sampleBits)
        bytes += bits / 8;
    return (bytes + 1) / 2;
}
// Register of record r in a live table.
inline int LiveRecordAt(int table, int channels, int recordWords, int r)
{
    return table + LiveWord::kHeaderWords + channels + r * recordWords;
}

// One request the simulator received (a frame that passed its LRC check).
struct Request
{
    uint8_t address = 0;
    uint8_t function = 0;
    QByteArray bytes;  // address .. last data byte
    QByteArray frame;  // the characters as received, ':' .. LF
    uint32_t tick = 0;
    bool ignored = false; // a fault switch kept it from being answered
};

// Fault switches. Set them with SetFault(name, value); "" clears them all.
//   "no-reply"          ignore requests (value = how many; -1 all)
//   "late-reply"        hold every reply for value ms of the simulator's clock ("delay" too)
//   "bad-lrc"           corrupt the LRC of every value-th reply frame (1: all of them)
//   "lose-reply"        leave every value-th reply frame unsent, its request taken (0 off);
//                       a run of segment or block replies loses single frames
//   "noise"             send value bytes of noise before each reply's ':'
//   "split"             write replies in chunks of value characters
//   "exception"         answer with an exception reply (function | 0x80, code value)
//   "wrong-address"     answer from address value (default 2)
//   "drop-link"         close the link at the next request
//   "lowercase"         hex digits in lower case
//   "lf-only"           end replies with LF alone
//   "double"            send every reply twice in one write
//   "block-count"       count field of block replies (default 256)
//   "block-status"      status byte of block replies (default 1)
//   "pace"              write at the real line rate (115200 8N1)
//   "drop-every"        ignore every value-th request: counted 1-based from when the switch is
//                       set, over all requests that passed the LRC check (0 off)
//   "trickle"           deliver replies in pieces of 1-11 bytes with pauses of 2-12 ms of the
//                       simulator's clock between them, well under 1 kB/s as Bluetooth links
//                       do; value seeds the pseudo-random sizes and pauses (0 off)
//   "jitter"            hold each answer a further 0..value ms of the simulator's clock, drawn
//                       afresh per request; answers still leave in order, as a logger's do
//   "jitter-seed"       seed of the jitter's pseudo-random delays (default 1)
// Live table switches (SetFault too, so a demo can ask for them):
//   "live-period"       storage period of the live table in ms, kept over the set-up's own
//   "live-capacity"     records a live table holds before it starts again
//   "live-late"         a full table starts again value ms after its next record's time, the
//                       records of that pause unkept, as a logger busy elsewhere does (0 off)
//   "live-fractions"    table times carry their fraction of a second (SetLiveTimeFractions)
struct Faults
{
    int noReply = 0;
    uint32_t lateMs = 0;
    int badLrc = 0;
    int loseReply = 0;
    int noise = 0;
    int split = 0;
    int exception = 0;
    int wrongAddress = 0;
    bool dropLink = false;
    bool lowercase = false;
    bool lfOnly = false;
    bool doubled = false;
    int blockCount = 256;
    int blockStatus = 1;
    bool pace = false;
    int dropEvery = 0;
    uint32_t trickle = 0; // seed
    uint32_t jitter = 0;  // ms
    uint32_t jitterSeed = 1;
};

class CLoggerSim
{
public:
    CLoggerSim();

    void SetClock(ITickClock *clock);
    uint32_t Now() const;

    // Registers (the sparse holding-register space).
    void SetRegister(uint16_t address, uint16_t value);
    void SetRegisters(uint16_t address, const std::vector<uint16_t> &values);
    uint16_t Register(uint16_t address);
    std::vector<uint16_t> Registers(uint16_t address, int count);
    void SetDirectoryWord(int word, uint16_t value) { SetRegister(uint16_t(word), value); }

    // The logger memory served by function 0x55.
    void SetMemoryImage(const QByteArray &image);
    QByteArray MemoryImage() const;
    // The session counter of status word 6 (an erase sets it to 0).
    void SetSessionCount(int sessions);
    // The instrument name and location of the names block a recording made through the
    // command block is stored with (none when both are empty).
    void SetRecordingNames(const QString &instrument, const QString &location);

    // Live table: sample bits per channel; records appear once per period of the clock.
    void SetLiveChannels(const QList<int> &sampleBits, uint32_t periodMs = 1000);
    // Record r's sample of a channel: a ramp from 100 (channel + 1) up, unless a swing was set.
    int16_t LiveSample(int record, int channel) const;
    // Live values that swing around a level per channel, a full swing every `periodRecords`
    // records; a divisor of the capacity lets a table that starts again carry on smoothly.
    // Set before the link is served.
    void SetLiveSwing(const QList<int> &levels, int swing, int periodRecords);
    // The logger restarts its live table by itself (as after a configuration).
    void RestartLiveTable();
    // Records a live table holds before it starts again (kLiveCapacity unless set).
    void SetLiveCapacity(int records);
    // A table's first-record time carries the clock's milliseconds as its fraction (in
    // 1/65536 s), as a logger's does; off, it holds whole seconds and the fraction word is 0.
    void SetLiveTimeFractions(bool on);
    // Fills the waveform buffer and announces its length in directory word 19; the buffer then
    // holds that block whatever the program captures.
    void SetWaveform(const std::vector<uint16_t> &words);
    // Each capture the program starts is a new one, made at the logger's clock (seconds since
    // 2000 and 1/65536 s), as a logger's own captures are.
    using CaptureMaker = std::function<std::vector<uint16_t>(uint32_t seconds, unsigned fraction)>;
    void SetCaptureMaker(CaptureMaker make);

    // Faults.
    bool SetFault(const QString &name, int value = 1);
    Faults CurrentFaults() const;
    // Reply frames lose-reply kept back and frames bad-lrc damaged since those were set.
    int RepliesLost() const;
    int RepliesDamaged() const;

    // Bytes from the master; complete frames are answered (replies queue until due).
    void Receive(const uint8_t *bytes, int count);
    // Chunks to write now; each is one write.
    QList<QByteArray> TakeDue();
    // A reply (or a piece of one) is due by the simulator's clock and not taken yet.
    bool HasDue() const;
    bool LinkDropRequested();
    bool Paced() const;

    QList<Request> Requests() const;
    void ClearRequests();
    int RequestCount() const;
    // Times function 16 wrote to the command block word 'offset'.
    int CommandWrites(int offset) const;
    uint32_t ClockSeconds();
    // Sets the logger's clock (seconds since 2000-01-01 00:00), as the program's clock command does.
    void SetClockSeconds(uint32_t seconds);
    bool IsRecording() const;
    int EraseCount() const;
    // A recording started through the command block keeps the live records of its time, one
    // each storage period of the set-up in force when it started; stopped, they are one more
    // session of the memory, laid out as the stored ones (header, names, data records).
    int SessionCount() const;

    // The characters of a frame carrying these bytes (used for replies).
    static QByteArray EncodeFrame(const QByteArray &bytes, bool lowercase, bool lfOnly, bool badLrc);
    // The 7-bit group encoding of a block, with bit 7 set on every character.
    static QByteArray EncodeGroups(const QByteArray &bytes);

private:
    void PutWaveform(const std::vector<uint16_t> &words);   // m_Mutex held

    // The recording under way (m_Mutex held for all of these).
    struct RecordedSet
    {
        int64_t ms = 0;   // the live record's time, ms since 2000
        std::vector<int> values;
    };
    struct Recording
    {
        QByteArray setup;
        QByteArray config;
        uint32_t next = 0;        // the next live record (counted from the table's start) it takes
        uint32_t step = 1;        // live records per storage period
        uint32_t periodMs = 1000; // the storage period
        std::vector<int> widths;  // bytes per value, per recorded channel
        qsizetype at = 0;         // where the session goes in the memory
        qsizetype mostSets = 0;   // what the free memory holds
        std::vector<RecordedSet> sets;
    };
    void BeginRecording();
    void TakeRecordedSets();
    void LiveTableRestarts();
    void StoreRecording();
    QByteArray RegisterBytes(int atWord, int wordsWord) const;
    uint32_t LiveRecordsShown(uint32_t now) const;
    int64_t LiveRecordMs(uint32_t record) const;

    struct Pending
    {
        QByteArray text;
        uint32_t due = 0;
    };

    void HandleFrame(const QByteArray &frame);
    void Answer(const QByteArray &request);
    void QueueReply(const QByteArray &bytes);
    void QueueText(const QByteArray &text);
    void RefreshDynamic();
    void ApplyCommand(int offset, uint16_t value);
    uint16_t Reg(uint16_t a) const { return m_Regs.value(a, 0); }
    QByteArray BlockReply(uint32_t address);
    uint32_t TrickleNext(uint32_t range);
    bool SetJitterFault(const QString &name, int value);
    bool SetLiveTableSwitch(const QString &name, int value);
    // The live table shown now: when it started (tick) and the records it holds.
    void LiveTableAt(uint32_t now, uint32_t &tableStart, int &records) const;
    uint32_t JitterNext();
    bool NextLrcBad();

    mutable std::recursive_mutex m_Mutex;
    ITickClock *m_Clock = nullptr;
    CRealTickClock m_RealClock; // when given none
    QHash<uint16_t, uint16_t> m_Regs;
    QByteArray m_Image;
    QByteArray m_Input;
    QList<Pending> m_Pending;
    QList<Request> m_Requests;
    QHash<int, int> m_CommandWrites;
    Faults m_Faults;
    bool m_DropNow = false;
    int m_DropCount = 0;          // requests since drop-every was set
    uint32_t m_TrickleState = 0;
    int m_ReplyFrames = 0;   // reply frames since lose-reply was set
    int m_LrcFrames = 0;     // reply frames since bad-lrc was set
    int m_RepliesLost = 0;
    int m_RepliesDamaged = 0;
    uint32_t m_TrickleFree = 0;   // when the next piece may follow the last one queued
    uint32_t m_JitterState = 1;
    uint32_t m_AnswerExtra = 0;   // the jitter of the answer being made

    uint32_t m_ClockSeconds = 0x2A000000; // seconds since 2000
    uint32_t m_ClockTick = 0;
    bool m_Recording = false;
    int m_Sessions = 1;
    std::unique_ptr<Recording> m_Recorded;
    QString m_RecordInstrument;
    QString m_RecordLocation;
    uint32_t m_CaptureTick = 0;
    bool m_CaptureRequested = false;
    CaptureMaker m_CaptureMaker;
    int m_Erases = 0;
    qsizetype m_UsedBytes = 0;    // memory in use: the image until an erase
    QList<int> m_LiveBits {16, 16};
    uint32_t m_LivePeriod = 1000;
    uint32_t m_LiveCapacity = kLiveCapacity;
    uint32_t m_LiveStart = 0;
    bool m_LiveFractions = false;
    uint32_t m_LivePeriodKept = 0; // ms; 0: the set-up's
    uint32_t m_LiveLate = 0;       // ms between a full table's next record time and the next table
    QList<int> m_LiveLevels;
    int m_LiveSwing = 0;
    int m_LiveSwingPeriod = 1;
};

} // namespace LoggerSim
