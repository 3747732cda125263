#pragma once
// The state machine behind the operation dialog: one long exchange with a logger (register
// write, configure, connect, memory read, erase progress, waiting for the poll cycle) driven
// one timer tick at a time. No widgets here: the dialog supplies the window side through
// IOpsWindow, the protocol object its side through IOpsProtocol, and tests drive Step()
// with a manual clock.

#include "comm/ModbusMaster.h"
#include "data/InstConfig.h"
#include "util/TickClock.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

enum eInstOperation : int {
    opNone = 0,
    opWriteRegisters = 1,
    opConfigure = 3,
    opConnect = 4,
    opReadMemory = 6,
    opEraseProgress = 8,
    opBluetoothLink = 9,
    opWaitIdle = 10,
};

// One segment of the memory image asked for with the segmented read.
struct SegmentRequestType
{
    int Start = 0;      // word offset in logger memory
    int WordCount = 0;
    int ReplyCode = 16; // first data byte of its reply
    int Done = 0;
};

// What the steps use of the logger's protocol object beyond its Modbus master.
class IOpsProtocol
{
public:
    virtual ~IOpsProtocol() = default;
    virtual CModBusMaster &Master() = 0;
    virtual CInstConfig &Config() = 0;
    // Ends any poll cycle.
    virtual void ResetPollState() = 0;
    // Reopens the port; the index or -1.
    virtual int OpenPort(int portIndex) = 0;
    virtual void ClosePort() = 0;
    virtual void WaitBeforeClose() = 0;
    virtual int GetPollState() const = 0;
    // Poll state and its retry count to 0, without touching the cycle flag.
    virtual void ClearPollState() = 0;
};

// What the steps use of their window.
class IOpsWindow
{
public:
    virtual ~IOpsWindow() = default;
    virtual void ShowStatusText(const QString &text) = 0;
    virtual void StopTimer() = 0;
    // Ends the modal run with this result.
    virtual void EndRun(int result) = 0;
    // A step waits this long before its next action: the window may tick again then rather
    // than on its next period.
    virtual void ResumeAfter(int ms) {}
};

class CInstOpsSteps
{
public:
    static constexpr int kTimerPeriod = 55;
    static constexpr int kWordBufferSize = 256;
    static constexpr int kByteBufferSize = 1024;
    static constexpr int kChunkRegisters = 3;   // configuration writes
    static constexpr int kReadChunk = 78;       // block reads of the connect operation
    static constexpr int kMaxSegmentWords = 60;
    static constexpr int kReconnectWaitMs = 2500;
    static constexpr uint32_t kGiveUpMs = 10000;
    static constexpr uint32_t kWaitIdleLimitMs = 3000;
    // An erase whose progress word has not moved for this long is given up, however often the
    // logger answers (it may not have taken the guard word and never start).
    static constexpr uint32_t kEraseStallMs = 10000;
    // Largest memory a logger can hold (65535 pages of 1 KiB).
    static constexpr int kMaxMemoryBytes = 65535 * 1024;

    // Steps.
    static constexpr int kStepRecordingStopped = 3;
    static constexpr int kStepSetupBlock = 8;
    static constexpr int kStepSetupChunks = 9;
    static constexpr int kStepDirectory = 13;
    static constexpr int kStepStatus = 15;
    static constexpr int kStepSetupRead = 16;
    static constexpr int kStepInfoRead = 17;
    static constexpr int kStepConfigRead = 18;
    static constexpr int kStepSegments = 26;
    static constexpr int kStepSegmentTimeout = 27;
    static constexpr int kStepWaitIdle = 29;
    static constexpr int kStepWrite = 35;
    static constexpr int kStepLineReset = 37;
    static constexpr int kStepApply = 39;
    static constexpr int kStepConfigChunks = 40;

    CInstOpsSteps();

    void SetProtocol(IOpsProtocol *protocol) { m_Protocol = protocol; }
    IOpsProtocol *Protocol() const { return m_Protocol; }
    void SetWindow(IOpsWindow *window) { m_Window = window; }
    void SetClock(ITickClock *clock) { m_Clock = clock; }
    // The Bluetooth set-up's step, supplied by whoever builds it.
    void SetBondingStep(std::function<void()> step) { m_BondingStep = std::move(step); }

    // Operations the dialog starts itself.
    void StartWriteRegisters(const uint16_t *values, int count, int start);
    void StartConnect();
    void RequestHeader();
    // Operations prepared on behalf of the protocol object's callers. Their first read
    // (directory, or the erase progress word) is usually sent by the caller already; with
    // sendFirst the steps send it themselves.
    void PrepareConfigure(bool sendFirst);
    void PrepareReadMemory(bool sendFirst);
    void PrepareEraseProgress(uint16_t eraseUnits, bool sendFirst);
    void PrepareWaitIdle();

    void Finish(int result, int messageId = -1, unsigned type = 0);
    // Escape or the close box; false when ignored (an erase seen advancing cannot be cancelled).
    bool Cancel();
    // The erase progress word has moved within the last kEraseStallMs.
    bool EraseAdvancing();
    void SetStatusText(const QString &text);
    void SetStatusTextId(int id);
    uint32_t GetElapsedMs();
    void RestartClock();
    // Milliseconds until a step's held action is due (0: due now), or -1 when none waits.
    int PauseLeftMs() const;

    // One timer tick.
    void OnTimer();
    // Bytes arrived on the link: a memory read takes up the segment replies in hand at once.
    void OnDataReady();
    // Arrivals matter to the operation now (a memory read waiting for segments).
    bool WantsArrivals() const { return m_Operation == opReadMemory && m_Step == kStepSegments && !m_ReconnectPending; }

    // The operations' steps.
    void WriteStep();
    void ConfigureStep();
    void ConnectStep();
    void DownloadStep();
    void EraseProgressStep();
    // The Bluetooth set-up's tick, as installed (it lives with the dongle code).
    void BondingStep();
    void StartConfigWrite();
    void StartSegmentReads();
    void RequestNextSegments();

    // Limit of silence before missing segments are asked for again: from the request, and
    // from the last segment of a run that has begun to come.
    int SegmentTimeoutMs() const;
    int RunGapMs() const;
    int FirstSegmentWaitMs() const;
    // A segment reply to the newest request (and not a late one of an earlier run).
    bool InRun(const ModbusReplyType &reply) const;
    // Line time of one segment reply.
    int SegmentWireMs() const;
    // Segment length in words and words per request for a page size in bytes.
    static void SegmentSizes(int pageSizeBytes, int &segmentLength, int &wordsPerRequest);

    // Fields, in the dialog's order.
    int m_TitleId = -1;
    int m_Operation = opNone;
    int m_Step = 0;
    int m_Tries = 0;
    uint32_t m_StepTick = 0;
    uint32_t m_StepElapsed = 0;
    uint8_t m_DeviceAddress = 1;
    int m_RegisterAddress = 0;
    int m_RegisterCount = 0;
    int m_WordsRemaining = 0;
    int m_WordOffset = 0;
    uint16_t m_WordBuffer[kWordBufferSize] = {};
    uint8_t m_ByteBuffer[kByteBufferSize] = {};
    int m_FillCount = 0;
    uint8_t m_BtAddress[6] = {};
    std::vector<SegmentRequestType> m_Segments;
    int m_SegmentLength = 0;
    int m_WordsPerRequest = 0;
    int m_WordsRequested = 0;
    int m_WordsReceived = 0;
    size_t m_RunFirstSegment = 0; // the segments the newest request covers
    size_t m_RunLastSegment = 0;
    int m_RunSegments = 0;       // segments it covers, and their replies seen, good or damaged
    int m_RunFrames = 0;
    int m_FirstSegmentMs = 0;    // longest wait seen from a request to its first segment (0: none yet)
    int m_TickGuard = 0;
    int m_MemoryBytes = 0;
    int m_BytesReceived = 0;
    int m_SegmentsReceived = 0;
    int m_SavedPortIndex = -1;
    int m_ReconnectPending = 0;
    int m_ReconnectWait = 0;
    uint16_t m_EraseUnits = 0;
    int m_EraseHighest = 0;       // highest progress unit reported so far
    uint32_t m_EraseMoveTick = 0; // when that last rose, or when the erase began
    int m_ProgressFormatId = 219;
    int m_SecondCode = 0;
    // Counts the Bluetooth set-ups run under this dialog.
    unsigned m_LinkRun = 0;
    int m_Retries = 0;
    QString m_StatusText;
    // Result of the last run that ended (0 while none).
    int m_LastResult = 0;
    // Requests of the segmented read sent so far (for tests and the benchmark).
    int m_SegmentRequests = 0;

private:
    uint32_t Now() const;
    CModBusMaster &M() { return m_Protocol->Master(); }
    CInstConfig &C() { return m_Protocol->Config(); }
    // Holds the step's next action for the pause the logger needs; the first tick at or after
    // its time runs it, and that tick does nothing else. Nothing goes on the line meanwhile.
    void PauseThen(uint32_t ms, std::function<void()> then);
    void ClearPause();
    void SetStep(int step);
    void ClearFlags();
    bool ReplyReady();
    uint16_t DirWord(int n) const;
    void StoreDirectoryAsRead(const ModbusReplyType &reply);
    void SendRead(int start, int count);
    void SendWrite();
    void WriteChunk();
    bool ChunkAcknowledged();
    void WriteOneRegister(int address, uint16_t value);
    void ReadStatusBlock();
    // A directory read gone unanswered: the line is reset for another try, or after ten the
    // operation gives up (false).
    bool ResetLineForRetry();
    // Ends the operation as cancelled, with no message.
    void EndCancelled();
    // Sends the first chunk of the count words in m_WordBuffer to the register at the directory's addressWord.
    void StartChunkedWrite(int count, int addressWord);
    bool StartBlockRead(int addressWord, int lengthWord);
    bool AppendBlockChunk();
    bool AcceptSegment(const ModbusReplyType &reply);

    IOpsProtocol *m_Protocol = nullptr;
    IOpsWindow *m_Window = nullptr;
    ITickClock *m_Clock = nullptr;
    CRealTickClock m_RealClock; // before there is a protocol object
    std::function<void()> m_AfterPause;
    uint32_t m_PauseTick = 0;
    uint32_t m_PauseMs = 0;
    std::function<void()> m_BondingStep;
    int m_BlockRemaining = 0;
};
