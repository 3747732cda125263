#include "comm/ModbusMaster.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

Q_LOGGING_CATEGORY(lcModbus, "tsr.comm.modbus", QtWarningMsg)

namespace {
constexpr char kHex[] = "0123456789ABCDEF";

int HexValue(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return 0;
}
} // namespace

CModBusMaster::CModBusMaster() = default;

CModBusMaster::CModBusMaster(CCommServices &services) : CCommPort(services) {}

uint8_t CModBusMaster::Lrc(const uint8_t *bytes, int length)
{
    unsigned sum = 0;
    for (int i = 0; i < length; ++i)
        sum += bytes[i];
    return uint8_t((256 - (sum & 0xFF)) & 0xFF);
}

QByteArray CModBusMaster::EncodeFrame(const uint8_t *bytes, int length)
{
    QByteArray out;
    out.reserve(2 * length + 5);
    out.append(':');
    auto pair = [&out](uint8_t b) {
        out.append(kHex[b >> 4]);
        out.append(kHex[b & 0x0F]);
    };
    for (int i = 0; i < length; ++i)
        pair(bytes[i]);
    pair(Lrc(bytes, length));
    out.append("\r\n");
    return out;
}

void CModBusMaster::BeginRequest()
{
    m_RequestLength = 0;
    m_RunningSum = 0;
}

void CModBusMaster::Put(uint8_t b)
{
    if (m_RequestLength >= kRequestBufferSize)
        return; // bounded: bytes beyond the buffer are dropped
    m_Request[m_RequestLength++] = b;
    m_RunningSum = uint16_t(m_RunningSum + b);
}

void CModBusMaster::Put16(uint16_t v)
{
    Put(uint8_t(v >> 8));
    Put(uint8_t(v & 0xFF));
}

void CModBusMaster::SendReadRegisters(uint8_t device, uint16_t start, uint16_t count)
{
    BeginRequest();
    Put(device);
    Put(kFnReadRegisters);
    Put16(start);
    Put16(count);
    m_LastRequestStart = start;
    m_LastRequestCount = count;
    SendFrame();
}

void CModBusMaster::SendWriteRegisters(uint8_t device, uint16_t start, uint16_t count, const uint16_t *values)
{
    BeginRequest();
    Put(device);
    Put(kFnWriteRegisters);
    Put16(start);
    Put16(count);
    Put(uint8_t((2 * count) & 0xFF));
    for (int i = 0; i < count && values; ++i)
        Put16(values[i]);
    m_LastRequestStart = start;
    m_LastRequestCount = count;
    SendFrame();
}

void CModBusMaster::SendMemoryBlockRequest(uint8_t device, uint16_t offsetHigh, uint16_t offsetLow,
                                           uint16_t wordCount, uint8_t segmentLength)
{
    BeginRequest();
    Put(device);
    Put(kFnMemory);
    Put(kSubSegmentRead);
    Put(0x08);
    Put(0x10);
    Put16(offsetHigh);
    Put16(offsetLow);
    Put16(wordCount);
    Put(segmentLength);
    qCDebug(lcModbus, "%s", qPrintable(QString::asprintf("%02d, %02d, %04d, %04d, %04d, %02d\n", device, 16,
                                                         offsetHigh, offsetLow, wordCount, segmentLength)));
    SendFrame();
}

void CModBusMaster::SendMemoryReadRequest(uint8_t device, uint32_t address, uint16_t count)
{
    BeginRequest();
    Put(device);
    Put(kFnMemory);
    Put(kSubBlockRead);
    Put(0x01);
    Put16(uint16_t(address >> 16));
    Put16(uint16_t(address & 0xFFFF));
    Put16(count);
    Put(0x01);
    Put(0x00);
    SendFrame();
}

void CModBusMaster::SendFrame()
{
    if (m_PortIndex < 0)
        return;
    for (int i = 0; i < 3; ++i)
        m_LastRequestHeader[i] = i < m_RequestLength ? m_Request[i] : 0;
    m_LastFrame = EncodeFrame(m_Request, m_RequestLength);
    WriteFrame();
}

void CModBusMaster::WriteFrame()
{
    const auto *bytes = reinterpret_cast<const uint8_t *>(m_LastFrame.constData());
    if (m_BluetoothMode)
        SendDongleFrame(bytes, int(m_LastFrame.size()));
    else
        WritePort(bytes, int(m_LastFrame.size()));
    m_CharsSent += uint64_t(m_LastFrame.size());
    m_SendTick = Now();
    m_ElapsedSinceSend = 0;
    m_BytesSinceSend = false;
    const QByteArray sent(reinterpret_cast<const char *>(m_Request), m_RequestLength);
    if (sent != m_LastSent)
        ++m_RequestNumber;
    m_LastSent = sent;
    m_Outstanding.push_back({sent, m_RequestNumber});
    while (m_Outstanding.size() > kOwedKept)
        m_Outstanding.pop_front();
}

bool CModBusMaster::SameAnswerShape(const QByteArray &a, const QByteArray &b)
{
    if (a.size() < 3 || b.size() < 3 || a[1] != b[1])
        return false;
    if (uint8_t(a[1]) == kFnMemory)
        return a[2] == b[2];
    if (a.size() < 6 || b.size() < 6)
        return false;
    if (uint8_t(a[1]) == kFnReadRegisters)
        return a.mid(4, 2) == b.mid(4, 2); // the answer carries only the byte count
    if (uint8_t(a[1]) == kFnWriteRegisters)
        return a.mid(2, 4) == b.mid(2, 4); // the echo carries start and count
    return true;
}

bool CModBusMaster::ReadShapeOwed(uint16_t start, uint16_t count) const
{
    const uint8_t q[6] = {m_ExpectedAddress, kFnReadRegisters, uint8_t(start >> 8), uint8_t(start & 0xFF),
                          uint8_t(count >> 8), uint8_t(count & 0xFF)};
    const QByteArray read(reinterpret_cast<const char *>(q), 6);
    return std::any_of(m_Outstanding.begin(), m_Outstanding.end(), [&](const Owed &o) {
        return o.request.mid(1) != read.mid(1) && SameAnswerShape(o.request, read);
    });
}

void CModBusMaster::ForgetOutstanding()
{
    m_Outstanding.clear();
    m_LastSent.clear();
}

uint32_t CModBusMaster::WireTimeMs(int frameChars) const
{
    // Ten bits a character; the request's own way out is left out, so the bound stays low.
    const int baud = m_BaudRate > 0 ? m_BaudRate : kBaudRate;
    return uint32_t(int64_t(frameChars) * 10 * 1000 / baud);
}

uint32_t CModBusMaster::GetElapsedSinceSend()
{
    const uint32_t now = Now();
    m_ElapsedSinceSend += TickDelta(m_SendTick, now);
    m_SendTick = now;
    uint32_t wait = m_ElapsedSinceSend;
    // A frame that has begun but not ended is still coming in: its pieces restart the wait.
    if (IsReplyArriving() && wait <= kSlowReplyLimit)
        wait = std::min(wait, TickDelta(m_LastByteTick, now));
    return wait ? wait : 1;
}

void CModBusMaster::ResetLinkLost()
{
    m_LinkLost = 0;
    m_IdleTime = 0;
    m_LastReceiveTick = Now();
}

void CModBusMaster::Poll()
{
    if (m_PortIndex < 0)
        return;
    if (const int moved = PollPort(); moved > 0) {
        m_CharsReceived += uint64_t(moved);
        m_BytesSinceSend = true;
        m_LastByteTick = Now();
    }
    PollReply();
}

int CModBusMaster::ReadRing(uint8_t *buffer, int maxCount)
{
    if (m_LineComplete)
        return 0;
    int n = 0;
    while (n < maxCount && m_RingRead != m_RingWrite) {
        const uint8_t c = m_Ring[m_RingRead];
        m_Ring[m_RingRead] = 0;
        m_RingRead = (m_RingRead + 1) % m_RingSize;
        buffer[n++] = c;
        if (c == '\n') {
            m_LineComplete = true;
            break;
        }
    }
    return n;
}

uint8_t CModBusMaster::ReadHexByte()
{
    uint8_t c[2] = {0, 0};
    if (ReadRing(c, 2) < 2)
        return 0;
    return uint8_t(HexValue(c[0]) << 4 | HexValue(c[1]));
}

void CModBusMaster::PollReply()
{
    const uint32_t now = Now();
    // A master that never saw traffic starts counting at its first scan, not at tick 0.
    if (m_LastReceiveTick != 0)
        m_IdleTime += TickDelta(m_LastReceiveTick, now);
    m_LastReceiveTick = now;
    m_LinkLost = ((now == 0 ? 1u : m_IdleTime) > uint32_t(m_LinkLostLimit)) ? 1 : 0;

    m_FrameStartTaken = m_LineComplete = m_FrameParsed = m_ReplyValid = false;
    m_StartFound = m_EndFound = false;
    if (GetRxCount() == 0)
        return;

    int colon = -1;
    m_FrameChars = 0;
    for (int i = m_RingRead; i != m_RingWrite; i = (i + 1) % m_RingSize) {
        if (colon >= 0)
            ++m_FrameChars;
        if (colon < 0 && m_Ring[i] == ':') {
            colon = i;
            m_FrameChars = 1;
        } else if (colon >= 0 && m_Ring[i] == '\n') {
            m_EndFound = true;
            break;
        }
    }
    if (colon < 0) {
        // Nothing but noise and the zeroed rest of earlier frames: none of it can start a frame.
        m_RingRead = m_RingWrite;
        return;
    }
    m_StartFound = true;
    m_RingRead = colon; // everything before the ':' goes
    if (!m_EndFound)
        return;
    m_Ring[colon] = 0;
    m_RingRead = (colon + 1) % m_RingSize;
    m_FrameStartTaken = true;

    m_Work = ModbusReplyType();
    m_Work.Address = ReadHexByte();
    m_Work.Function = ReadHexByte();
    if (m_Work.Function == kFnMemory) {
        m_Work.SubFunction = ReadHexByte();
        if (m_Work.SubFunction == kSubBlockRead) {
            ParseBlockReply();
            return;
        }
    }
    ParseReply();
}

bool CModBusMaster::FitsRequest(const ModbusReplyType &frame, const QByteArray &request)
{
    if (request.size() < 2)
        return false;
    const auto at = [&request](int i) { return i < request.size() ? uint8_t(request[i]) : uint8_t(0); };
    const uint8_t fn = at(1);
    if (frame.Function == (fn | 0x80))
        return true; // an exception answer settles the request it answers
    if (frame.Function != fn)
        return false;
    if (fn == kFnReadRegisters)
        return frame.Data[0] == uint8_t(2 * (at(4) << 8 | at(5)));
    if (fn == kFnWriteRegisters)
        return frame.DataLength == 4 && frame.Data[0] == at(2) && frame.Data[1] == at(3) && frame.Data[2] == at(4) &&
               frame.Data[3] == at(5);
    if (fn == kFnMemory)
        return frame.SubFunction == at(2);
    return true;
}

// Which request a good frame answers, whatever the timing. The logger answers in the order it
// was asked and at most once per request; any reply can be lost or damaged, and after a resend
// a late one can still come at any time. The master keeps every request sent and not known to
// be answered or lost, oldest first, the newest last. A frame F goes to the OLDEST kept request
// whose answer it fits (function, byte count, echoed start and count, sub-function), and every
// request before that one goes too: by the order, none of them is answered any more. It goes
// itself as well, unless it is a memory read, which is answered by a run of frames.
// Invariant: every request whose answer can still come is kept (only a frame or kOwedKept ever
// drops one, never time). F is taken as the answer to the newest request N only when EVERY
// kept request that F fits is a copy of N: the same bytes, sent again right after N itself (a
// resend; the same bytes sent again later, after other requests, count as another request, as
// the registers may have changed in between).
// Proof that F then is N's answer: F answers some request Q whose answer could still come, so
// Q is kept, and F fits Q; hence Q is a copy of N, asked for the same registers, after N.
// The cost: a copy that was in truth lost stays owed, and the next frame of its shape goes to
// it rather than to a newer request of that shape, which is then asked again. Callers keep
// that rare by not asking for the same shape twice in a row after a resend (ReadShapeOwed).
void CModBusMaster::AttributeFrame(const ModbusReplyType &frame)
{
    const QByteArray newest(reinterpret_cast<const char *>(m_Request), m_RequestLength);
    m_ReplyIsCurrent = false;
    const auto it = std::find_if(m_Outstanding.begin(), m_Outstanding.end(),
                                 [&](const Owed &o) { return FitsRequest(frame, o.request); });
    if (frame.Function == kFnMemory) {
        // Memory replies name their own address; their users sort them out. Only the newest
        // memory read is kept of those before it: they are answered or passed.
        m_ReplyIsCurrent = m_RequestLength >= 3 && m_Request[1] == kFnMemory && frame.SubFunction == m_Request[2];
        if (it != m_Outstanding.end())
            m_Outstanding.erase(m_Outstanding.begin(), it);
        return;
    }
    if (it == m_Outstanding.end()) {
        // Nothing sent waits for it: a repeat of the answer just taken, when nothing was asked
        // since (a request goes in the list as it is sent, so no other answer can be meant).
        m_ReplyIsCurrent = m_Outstanding.empty() && !m_LastSent.isEmpty() && m_LastSent == newest &&
                           FitsRequest(frame, newest);
        return;
    }
    const Owed &last = m_Outstanding.back();
    m_ReplyIsCurrent = last.request == newest && std::all_of(it, m_Outstanding.end(), [&](const Owed &o) {
        return o.number == last.number || !FitsRequest(frame, o.request);
    });
    m_Outstanding.erase(m_Outstanding.begin(), it + 1);
}

void CModBusMaster::FinishFrame(bool passed, const ModbusReplyType &frame)
{
    m_FrameParsed = true;
    m_ReplyValid = passed;
    if (passed) {
        m_LastReply = frame;
        AttributeFrame(frame);
    } else {
        m_ReplyIsCurrent = false;
    }
    m_LastReceiveTick = Now();
    m_IdleTime = 0;
}

void CModBusMaster::ParseReply()
{
    ModbusReplyType &f = m_Work;
    uint8_t lengthByte = 0;
    if (f.Function == kFnMemory)
        lengthByte = ReadHexByte();
    (void)lengthByte;

    uint8_t pairs[kMaxReplyPairs];
    int count = 0;
    while (!m_LineComplete && count < kMaxReplyPairs)
        pairs[count++] = ReadHexByte();
    if (!m_LineComplete) {
        // Overlong: the rest of the frame is passed over by later scans.
        m_LineComplete = false;
        return;
    }
    if (count < 2) {
        FinishFrame(false, f);
        return;
    }
    const int dataLength = count - 2;
    f.ReceivedLrc = pairs[count - 2];
    f.DataLength = uint8_t(dataLength & 0xFF);
    std::memcpy(f.Data, pairs, size_t(dataLength));

    bool ok = m_FrameStartTaken && m_LineComplete && f.Address == m_ExpectedAddress;
    if (ok && f.Function == kFnReadRegisters)
        ok = dataLength >= 1 && f.Data[0] == dataLength - 1;
    if (ok && (f.Function == kFnWriteRegisters || f.Function == kFnWriteRegister))
        ok = dataLength == 4;

    unsigned sum = f.Address + f.Function;
    if (f.Function == kFnMemory)
        sum += f.SubFunction + unsigned(dataLength);
    for (int i = 0; i < dataLength; ++i)
        sum += f.Data[i];
    f.ComputedLrc = uint8_t((256 - (sum & 0xFF)) & 0xFF);
    ok = ok && f.ComputedLrc == f.ReceivedLrc;
    FinishFrame(ok, f);
}

void CModBusMaster::ParseBlockReply()
{
    ModbusReplyType &f = m_Work;
    f.BlockStatus = ReadHexByte();
    uint8_t head[6];
    for (uint8_t &b : head)
        b = ReadHexByte();
    f.BlockAddress = uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3];
    f.BlockCount = uint16_t(head[4] << 8 | head[5]);

    int decoded = 0;
    uint8_t lrcDigits[2] = {0, 0};
    while (!m_LineComplete && decoded < kMaxBlockBytes) {
        uint8_t g[8];
        const int n = ReadRing(g, 8);
        if (n < 8) {
            lrcDigits[0] = n > 0 ? g[0] : 0;
            lrcDigits[1] = n > 1 ? g[1] : 0;
            break;
        }
        // The logger sets bit 7 of every character so that none reads as ':' or LF; it carries nothing.
        for (int k = 0; k < 7; ++k) {
            const uint8_t high = (g[7] >> k) & 1;
            f.Data[decoded + k] = uint8_t((g[k] & 0x7F) | (high << 7));
        }
        decoded += 7;
    }
    if (!m_LineComplete || decoded == 0)
        return; // dropped

    f.BlockDataLength = uint16_t(decoded);
    f.ReceivedLrc = uint8_t(HexValue(lrcDigits[0]) << 4 | HexValue(lrcDigits[1]));
    unsigned sum = f.Address + f.Function + f.SubFunction + f.BlockStatus;
    for (uint8_t b : head)
        sum += b;
    for (int i = 0; i < decoded; ++i)
        sum += f.Data[i];
    f.ComputedLrc = uint8_t((256 - (sum & 0xFF)) & 0xFF);
    const bool ok = m_FrameStartTaken && m_LineComplete && f.Address == m_ExpectedAddress &&
                    f.BlockCount + (decoded % 256) == decoded && f.ComputedLrc == f.ReceivedLrc;
    FinishFrame(ok, f);
}

uint32_t CModBusMaster::CheckReply(uint8_t device, uint8_t function, uint16_t start, uint16_t count)
{
    if (!m_ReplyValid || !m_ReplyIsCurrent)
        return GetElapsedSinceSend();
    if (device != 0 && m_LastReply.Address != device)
        return GetElapsedSinceSend();
    if (m_LastReply.Function != function)
        return GetElapsedSinceSend();
    const uint8_t asked = m_LastRequestHeader[1];
    if (asked == kFnReadRegisters) {
        if (m_LastReply.Data[0] != uint32_t(2 * count))
            return GetElapsedSinceSend();
        return 0;
    }
    if (asked == kFnWriteRegisters) {
        const uint16_t s = uint16_t(m_LastReply.Data[0] << 8 | m_LastReply.Data[1]);
        const uint16_t c = uint16_t(m_LastReply.Data[2] << 8 | m_LastReply.Data[3]);
        if (s != start || c != count)
            return GetElapsedSinceSend();
        return 0;
    }
    return GetElapsedSinceSend();
}
