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
    m_SendTick = Now();
    m_ElapsedSinceSend = 0;
    m_BytesSinceSend = false;
    if (m_RequestLength >= 2 && m_Request[1] == kFnMemory) {
        // Memory reads are answered by runs of frames that their users sort out by address;
        // nothing sent before one is waited for any more.
        m_Outstanding.clear();
        m_Held = false;
        WriteFrame();
        return;
    }
    // A request whose answer would look like the one still owed to an earlier request waits
    // until that answer has come or can no longer come; it replaces any request waiting so.
    m_Held = MustHold();
    if (!m_Held)
        WriteFrame();
}

void CModBusMaster::WriteFrame()
{
    const auto *bytes = reinterpret_cast<const uint8_t *>(m_LastFrame.constData());
    if (m_BluetoothMode)
        SendDongleFrame(bytes, int(m_LastFrame.size()));
    else
        WritePort(bytes, int(m_LastFrame.size()));
    m_SendTick = Now();
    m_ElapsedSinceSend = 0;
    m_BytesSinceSend = false;
    if (m_RequestLength >= 2 && m_Request[1] == kFnMemory)
        return;
    m_Outstanding.push_back({QByteArray(reinterpret_cast<const char *>(m_Request), m_RequestLength), m_SendTick});
    while (m_Outstanding.size() > 16)
        m_Outstanding.pop_front();
}

void CModBusMaster::ReleaseHeld()
{
    if (m_Held && m_PortIndex >= 0 && !MustHold()) {
        m_Held = false;
        WriteFrame();
    }
}

bool CModBusMaster::SameAnswerShape(const QByteArray &a, const QByteArray &b)
{
    if (a.size() < 6 || b.size() < 6 || a[1] != b[1])
        return false;
    if (uint8_t(a[1]) == kFnReadRegisters)
        return a.mid(4, 2) == b.mid(4, 2); // the answer carries only the byte count
    if (uint8_t(a[1]) == kFnWriteRegisters)
        return a.mid(2, 4) == b.mid(2, 4); // the echo carries start and count
    return true;
}

bool CModBusMaster::MustHold() const
{
    const QByteArray newest(reinterpret_cast<const char *>(m_Request), m_RequestLength);
    const uint32_t now = Now();
    return std::any_of(m_Outstanding.begin(), m_Outstanding.end(), [&](const Outstanding &o) {
        // A resend of the same request is not held: either answer serves it.
        return o.request != newest && SameAnswerShape(o.request, newest) && StillOwed(o, now);
    });
}

uint32_t CModBusMaster::ExpectedReplyMs(const QByteArray &request) const
{
    // ':' + address, function, byte count, the registers and the LRC as hex pairs + CR LF; an
    // echo of a write is 17 characters.
    int chars = 17;
    if (request.size() >= 6 && uint8_t(request[1]) == kFnReadRegisters)
        chars = 11 + 4 * (uint8_t(request[4]) << 8 | uint8_t(request[5]));
    return m_ReplyTime + WireTimeMs(chars);
}

uint32_t CModBusMaster::SlackMs() const
{
    return std::max({kReplySlackMs, m_ReplyTime / 2, 4 * m_ReplyDeviation});
}

bool CModBusMaster::StillOwed(const Outstanding &o, uint32_t now) const
{
    uint32_t limit = kReplyOwedLimit;
    if (m_ReplyTimeKnown)
        limit = std::min(limit, ExpectedReplyMs(o.request) + SlackMs());
    return TickDelta(o.tick, now) <= limit;
}

void CModBusMaster::LearnReplyTime(uint32_t latency, int frameChars)
{
    const uint32_t wire = WireTimeMs(frameChars);
    const uint32_t sample = latency > wire ? latency - wire : 0;
    if (!m_ReplyTimeKnown) {
        m_ReplyTime = sample;
        m_ReplyDeviation = 0;
        m_ReplyTimeKnown = true;
        return;
    }
    // A logger much slower than before counts at once, so no late reply outlives the time it
    // is owed; within the slack the estimate and its spread follow step by step.
    if (sample > m_ReplyTime + SlackMs()) {
        m_ReplyTime = sample;
        return;
    }
    const int64_t error = int64_t(sample) - int64_t(m_ReplyTime);
    m_ReplyTime = uint32_t(int64_t(m_ReplyTime) + error / 4);
    const int64_t spread = error < 0 ? -error : error;
    m_ReplyDeviation = uint32_t(int64_t(m_ReplyDeviation) + (spread - int64_t(m_ReplyDeviation)) / 4);
}

void CModBusMaster::ForgetOutstanding()
{
    m_Outstanding.clear();
    m_ReplyTimeKnown = false;
    m_ReplyTime = m_ReplyDeviation = 0;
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
    if (m_Held) {
        // Not on the line yet: no time-out runs.
        m_SendTick = now;
        return 1;
    }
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
    ReleaseHeld();
    if (PollPort() > 0) {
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
    return true;
}

// Which request a good frame answers. The logger answers in order, at most once per request,
// and a reply can be lost, so the master keeps the register requests sent and not yet answered
// (oldest first; the last one written is the back) and takes a frame for the oldest of them
// that it fits (function, byte count, echoed start and count) and whose answer can still come:
//  - An answer can come until the link's own reply time (learnt from the exchanges, with some
//    slack; kReplyOwedLimit while unknown) has passed since its request. A request whose
//    answer would look the same as one still owed is held back meanwhile (MustHold), so a
//    late answer never meets a newer request of its shape.
//  - A frame for an earlier, different request settles it and every one before it; it is no
//    answer to the newest.
//  - Among repeated copies of the newest request, the frame answers the copy whose wait fits
//    the link's reply time (none fits: the oldest, and the link is slower than it was). Copies
//    before it were lost; copies after it are still owed an answer, which holds back the next
//    request of the same shape until it has come or can no longer come.
// Requests older than kReplyOwedLimit are owed nothing.
void CModBusMaster::AttributeFrame(const ModbusReplyType &frame)
{
    const uint32_t now = Now();
    while (m_Outstanding.size() > 1 && TickDelta(m_Outstanding.front().tick, now) > kReplyOwedLimit)
        m_Outstanding.pop_front();
    if (m_RequestLength >= 3 && m_Request[1] == kFnMemory) {
        m_ReplyIsCurrent = frame.Function == kFnMemory && frame.SubFunction == m_Request[2];
        return;
    }
    const QByteArray newest(reinterpret_cast<const char *>(m_Request), m_RequestLength);
    const size_t n = m_Outstanding.size();
    size_t i = 0;
    bool lateFit = false; // an earlier request past its owed time has this shape too
    for (; i < n; ++i) {
        const Outstanding &o = m_Outstanding[i];
        if (!FitsRequest(frame, o.request))
            continue;
        if (i + 1 == n || o.request == newest || StillOwed(o, now))
            break;
        lateFit = true;
    }
    if (i == n) {
        // Nothing sent is waiting for it: the newest's answer only when nothing is kept at all.
        m_ReplyIsCurrent = !m_Held && n == 0 && FitsRequest(frame, newest);
        return;
    }
    const auto settleThrough = [&](size_t k) {
        m_Outstanding.erase(m_Outstanding.begin(), m_Outstanding.begin() + std::ptrdiff_t(k + 1));
    };
    const uint32_t wire = WireTimeMs(m_FrameChars);
    if (m_Outstanding[i].request != newest || m_Held) {
        LearnReplyTime(TickDelta(m_Outstanding[i].tick, now), m_FrameChars);
        settleThrough(i);
        m_ReplyIsCurrent = false;
        return;
    }
    if (lateFit && TickDelta(m_Outstanding[i].tick, now) < wire) {
        // Sooner than the frame takes on the line: the late answer of the earlier request.
        m_ReplyIsCurrent = false;
        return;
    }
    size_t pick = i;
    if (m_ReplyTimeKnown) {
        const uint32_t expected = ExpectedReplyMs(newest);
        uint32_t best = UINT32_MAX;
        for (size_t k = i; k < n; ++k) {
            if (m_Outstanding[k].request != newest)
                continue;
            const uint32_t waited = TickDelta(m_Outstanding[k].tick, now);
            const uint32_t off = waited > expected ? waited - expected : expected - waited;
            if (off < best) {
                best = off;
                pick = k;
            }
        }
        // In doubt the oldest: waiting for an answer that does not come costs time, taking
        // a late one for the next request's would cost the data.
        if (best > std::clamp(2 * m_ReplyDeviation, kReplySpreadMs, kReplySpreadLimitMs))
            pick = i;
    }
    LearnReplyTime(TickDelta(m_Outstanding[pick].tick, now), m_FrameChars);
    settleThrough(pick);
    m_ReplyIsCurrent = true;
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
    // The answer that held the newest request back may just have come.
    ReleaseHeld();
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
