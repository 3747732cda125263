#pragma once
// Modbus ASCII master on top of the port: builds requests, writes frames, cuts replies out
// of the receive ring and keeps the last good one. Nothing blocks: send, then on every
// tick Poll() and CheckReply().

#include "comm/CommPort.h"

#include <QByteArray>
#include <QLoggingCategory>

#include <cstdint>
#include <deque>

Q_DECLARE_LOGGING_CATEGORY(lcModbus)

// One parsed frame.
struct ModbusReplyType
{
    uint8_t StartChar = ':';
    uint8_t Address = 0;
    uint8_t Function = 0;
    uint8_t SubFunction = 0;
    uint8_t DataLength = 0;
    uint8_t Data[1029] = {};
    uint16_t BlockDataLength = 0;
    uint8_t BlockStatus = 0;
    uint32_t BlockAddress = 0;
    uint16_t BlockCount = 0;
    uint8_t ReceivedLrc = 0;
    uint8_t ComputedLrc = 0;

    // Big-endian register n of a function 3 reply (data byte 0 is the byte count).
    uint16_t Register(int n) const
    {
        const int i = 1 + 2 * n;
        return (i + 1 < int(sizeof Data)) ? uint16_t(Data[i] << 8 | Data[i + 1]) : 0;
    }
};

class CModBusMaster : public CCommPort
{
public:
    static constexpr int kRequestBufferSize = 4096;
    static constexpr int kLinkLostLimit = 6000;
    static constexpr int kMaxReplyPairs = 512;
    static constexpr int kMaxBlockBytes = 1017;
    // Requests kept as owed an answer; beyond this many (minutes of a silent link), the oldest
    // are given up.
    static constexpr size_t kOwedKept = 4096;
    // While bytes of a reply keep coming, the wait counts from the latest one, up to this long
    // after the request (slow links deliver a reply in small pieces).
    static constexpr uint32_t kSlowReplyLimit = 2000;
    static constexpr uint8_t kFnReadRegisters = 0x03;
    static constexpr uint8_t kFnWriteRegister = 0x06;
    static constexpr uint8_t kFnWriteRegisters = 0x10;
    static constexpr uint8_t kFnMemory = 0x55;
    static constexpr uint8_t kSubSegmentRead = 0x07;
    static constexpr uint8_t kSubBlockRead = 0x08;

    CModBusMaster();
    explicit CModBusMaster(CCommServices &services);

    void SendReadRegisters(uint8_t device, uint16_t start, uint16_t count);
    void SendWriteRegisters(uint8_t device, uint16_t start, uint16_t count, const uint16_t *values);
    void SendMemoryBlockRequest(uint8_t device, uint16_t offsetHigh, uint16_t offsetLow, uint16_t wordCount,
                                uint8_t segmentLength);
    void SendMemoryReadRequest(uint8_t device, uint32_t address, uint16_t count);
    void SendFrame();

    void Poll();
    void PollReply();
    void ParseReply();
    void ParseBlockReply();
    int ReadRing(uint8_t *buffer, int maxCount);
    uint8_t ReadHexByte();

    // 0 when the last parsed reply answers the last request, else the wait (>= 1).
    uint32_t CheckReply(uint8_t device, uint8_t function, uint16_t start, uint16_t count);
    // The wait for the reply: ms since the send, or since the latest byte while a reply is
    // still coming in (at most kSlowReplyLimit after the send). At least 1.
    uint32_t GetElapsedSinceSend();
    // Bytes came in since the newest send and the frame they began has not ended yet.
    bool IsReplyArriving() const { return m_BytesSinceSend && m_StartFound && !m_EndFound; }
    // Shortest time in which a frame of this many characters comes in on the wire (8N1 at
    // the port's rate), in whole ms.
    uint32_t WireTimeMs(int frameChars) const;

    // Restarts the link-lost accounting (the protocol layer does this when it opens a link).
    void ResetLinkLost();
    // Forgets which requests still wait for a reply (a new handle on the link).
    void ForgetOutstanding();
    // A read of these registers would have the answer shape of another request still owed an
    // answer: its answer could not be told from that one's, so it would cost a resend.
    bool ReadShapeOwed(uint16_t start, uint16_t count) const;
    // Requests sent and not known to be answered or lost.
    int OwedCount() const { return int(m_Outstanding.size()); }
    // Characters written and read on this master's links so far.
    uint64_t CharsSent() const { return m_CharsSent; }
    uint64_t CharsReceived() const { return m_CharsReceived; }

    // The frame of a request: ':' + hex pairs + LRC + CR LF, uppercase digits.
    static QByteArray EncodeFrame(const uint8_t *bytes, int length);
    // Two's complement of the 8-bit sum.
    static uint8_t Lrc(const uint8_t *bytes, int length);
    // The frame last written, for tests and debug output.
    const QByteArray &LastFrame() const { return m_LastFrame; }

    // Fields, in order.
    uint8_t m_Request[kRequestBufferSize] = {};
    int m_RequestLength = 0;
    uint16_t m_RunningSum = 0;
    uint8_t m_StartChar = ':';
    uint8_t m_LastRequestHeader[3] = {};
    uint16_t m_LastRequestCount = 0;
    uint16_t m_LastRequestStart = 0;
    ModbusReplyType m_LastReply;
    uint32_t m_SendTick = 0;
    uint32_t m_ElapsedSinceSend = 0;
    uint32_t m_LastReceiveTick = 0;
    uint32_t m_IdleTime = 0;
    bool m_StartFound = false;
    bool m_EndFound = false;
    bool m_FrameStartTaken = false;
    bool m_LineComplete = false;
    bool m_FrameParsed = false;
    bool m_ReplyValid = false;
    int m_LinkLost = 0;
    int m_LinkLostLimit = kLinkLostLimit;
    int m_BusyFlags = 0;
    uint8_t m_ExpectedAddress = 1;
    // Whether the last parsed frame is the answer to the newest request (or to an identical one).
    bool m_ReplyIsCurrent = false;

private:
    void BeginRequest();
    void Put(uint8_t b);
    void Put16(uint16_t v);
    void FinishFrame(bool passed, const ModbusReplyType &frame);
    void AttributeFrame(const ModbusReplyType &frame);
    static bool FitsRequest(const ModbusReplyType &frame, const QByteArray &request);
    // Whether the answers to two requests can be told apart by their shape.
    static bool SameAnswerShape(const QByteArray &a, const QByteArray &b);
    void WriteFrame();

    // Requests sent and not known to be answered or lost, oldest first. A request sent again
    // right after itself (a resend) keeps its number: only such copies answer for each other.
    struct Owed
    {
        QByteArray request;
        uint64_t number = 0;
    };
    std::deque<Owed> m_Outstanding;
    QByteArray m_LastSent;
    uint64_t m_RequestNumber = 0;
    QByteArray m_LastFrame;
    // Characters of the frame being parsed, ':' to LF.
    int m_FrameChars = 0;
    // Bytes came in since the newest send; the tick of the latest.
    bool m_BytesSinceSend = false;
    uint32_t m_LastByteTick = 0;
    uint64_t m_CharsSent = 0;
    uint64_t m_CharsReceived = 0;
    ModbusReplyType m_Work;
};
