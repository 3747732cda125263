// One operation of the operation dialog, the segmented memory read; the shared step machine that
// ticks it is in InstOpsSteps.cpp.

#include "comm/InstOpsSteps.h"

#include "data/RegisterMap.h"
#include "util/MessageBox.h"
#include "util/ResString.h"

#include <algorithm>
#include <cmath>

namespace RM = RegisterMap;

namespace {

uint32_t Be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
int Be16(const uint8_t *p) { return p[0] << 8 | p[1]; }

} // namespace

// ---------------------------------------------------------------------------------------------
// Segmented memory read.

void CInstOpsSteps::SegmentSizes(int pageSizeBytes, int &segmentLength, int &wordsPerRequest)
{
    // A page size below 2 bytes would give no segment at all: read word by word then.
    segmentLength = std::max(1, pageSizeBytes / 2);
    int multiplier = 25;
    while (segmentLength > kMaxSegmentWords) {
        multiplier *= 2;
        segmentLength /= 2;
    }
    // The request's word count is a 16-bit field: whole segments up to what it holds.
    wordsPerRequest = std::min(segmentLength * multiplier, 0xFFFF / segmentLength * segmentLength);
}

int CInstOpsSteps::SegmentTimeoutMs() const
{
    const int baud = std::max(1, m_Protocol ? m_Protocol->Master().m_BaudRate : CCommPort::kBaudRate);
    return std::max(1000, kTimerPeriod + 2 * ((m_SegmentLength + 32) * 20000 / baud));
}

int CInstOpsSteps::SegmentWireMs() const
{
    // ':' + address, function, sub-function, length, 7 header bytes, the words and the LRC as
    // hex pairs + CR LF.
    return std::max(1, int(m_Protocol ? m_Protocol->Master().WireTimeMs(27 + 4 * m_SegmentLength) : 1));
}

int CInstOpsSteps::RunGapMs() const
{
    // The logger sends a run's segments back to back: a pause of a few of them (a lost one in
    // between included) and a tick means it has sent all it will.
    return kTimerPeriod + 3 * SegmentWireMs() + 20;
}

int CInstOpsSteps::FirstSegmentWaitMs() const
{
    // Once the logger has shown how soon it starts a run, a request whose answer has not begun
    // in twice that and a tick was lost on the way; until then the full time-out.
    if (m_FirstSegmentMs <= 0)
        return SegmentTimeoutMs();
    return std::min(SegmentTimeoutMs(), std::max(RunGapMs(), 2 * m_FirstSegmentMs + kTimerPeriod));
}

void CInstOpsSteps::StartSegmentReads()
{
    const int words = (m_MemoryBytes + 1) / 2;
    if (words <= 0) {
        EndCancelled();
        return;
    }
    SegmentSizes(DirWord(RM::Dir::PageSize), m_SegmentLength, m_WordsPerRequest);
    m_Segments.clear();
    m_Segments.reserve(size_t(words / m_SegmentLength + 1));
    for (int start = 0; start < words; start += m_SegmentLength)
        m_Segments.push_back({start, std::min(m_SegmentLength, words - start), 16, 0});
    const int count = std::min(m_WordsPerRequest, words);
    M().SendMemoryBlockRequest(m_DeviceAddress, 0, 0, uint16_t(count), uint8_t(m_SegmentLength));
    ++m_SegmentRequests;
    m_RunFirstSegment = 0;
    m_RunLastSegment = size_t((count - 1) / m_SegmentLength);
    m_RunSegments = int(m_RunLastSegment) + 1;
    m_RunFrames = 0;
    m_WordsRequested = count;
    m_WordsReceived = 0;
    SetStep(kStepSegments);
}

void CInstOpsSteps::RequestNextSegments()
{
    const auto first = std::find_if(m_Segments.begin(), m_Segments.end(), [](const SegmentRequestType &s) { return !s.Done; });
    if (first == m_Segments.end())
        return;
    // One request takes the missing segments that follow, over a few that are already in where
    // their line time is less than a request of its own costs (one tick).
    const int mergeGap = kTimerPeriod / SegmentWireMs();
    const size_t from = size_t(first - m_Segments.begin());
    const int start = first->Start;
    size_t last = from;
    int words = first->WordCount;
    int gap = 0;
    for (size_t k = from + 1; k < m_Segments.size(); ++k) {
        const SegmentRequestType &seg = m_Segments[k];
        if (seg.Start + seg.WordCount - start > m_WordsPerRequest)
            break;
        if (seg.Done) {
            if (++gap > mergeGap)
                break;
            continue;
        }
        gap = 0;
        last = k;
        words += seg.WordCount;
    }
    const int sum = m_Segments[last].Start + m_Segments[last].WordCount - start;
    M().SendMemoryBlockRequest(m_DeviceAddress, uint16_t(uint32_t(start) >> 16), uint16_t(start & 0xFFFF),
                               uint16_t(sum), uint8_t(m_SegmentLength));
    ++m_SegmentRequests;
    m_RunFirstSegment = from;
    m_RunLastSegment = last;
    m_RunSegments = int(last - from) + 1;
    m_RunFrames = 0;
    m_WordsRequested = words; // the segments already in are passed over when they come again
    m_WordsReceived = 0;
    SetStep(kStepSegments);
}

bool CInstOpsSteps::InRun(const ModbusReplyType &reply) const
{
    if (reply.Function != CModBusMaster::kFnMemory || reply.SubFunction != CModBusMaster::kSubSegmentRead ||
        reply.DataLength < 7 || m_SegmentLength <= 0)
        return false;
    const size_t s = Be32(reply.Data + 1) / uint32_t(m_SegmentLength);
    return s >= m_RunFirstSegment && s <= m_RunLastSegment;
}

bool CInstOpsSteps::AcceptSegment(const ModbusReplyType &reply)
{
    if (reply.Function != CModBusMaster::kFnMemory || reply.SubFunction != CModBusMaster::kSubSegmentRead)
        return false;
    const int l = reply.DataLength;
    if (l < 7 || m_SegmentLength <= 0)
        return false;
    const uint32_t offset = Be32(reply.Data + 1);
    const int c = Be16(reply.Data + 5);
    const uint32_t s = offset / uint32_t(m_SegmentLength);
    if (s >= m_Segments.size())
        return false;
    SegmentRequestType &seg = m_Segments[s];
    if (2 * c != l - 7 || seg.Done || seg.WordCount != c || seg.ReplyCode != reply.Data[0] ||
        uint32_t(seg.Start) != offset)
        return false;
    const int64_t at = 2 * int64_t(offset);
    const int n = int(std::min<int64_t>(l - 7, int64_t(m_MemoryBytes) - at));
    auto &image = C().MemoryImage;
    if (n > 0 && at + n <= int64_t(image.size()))
        std::copy(reply.Data + 7, reply.Data + 7 + n, image.begin() + at);
    seg.Done = 1;
    ++m_SegmentsReceived;
    m_BytesReceived += std::max(0, n);
    m_WordsReceived += c;
    return true;
}

void CInstOpsSteps::DownloadStep()
{
    if (m_ReconnectPending) {
        m_ReconnectWait += kTimerPeriod;
        if (m_ReconnectWait < kReconnectWaitMs)
            return;
        m_Protocol->OpenPort(m_SavedPortIndex);
        if (!M().IsOpen()) {
            AppMessageBoxId(Str::k199_ConexionPerdida, MB_OK);
            Finish(IDCANCEL);
            return;
        }
        m_ReconnectPending = 0;
    }

    switch (m_Step) {
    case kStepDirectory: {
        if (!ReplyReady()) {
            if (M().GetElapsedSinceSend() > 500)
                SendRead(RM::kDirectoryAddress, RM::kDirectoryLength);
            return;
        }
        const ModbusReplyType &reply = M().m_LastReply;
        if (reply.Function != CModBusMaster::kFnReadRegisters) {
            ClearFlags();
            return;
        }
        if (reply.Data[0] != 2 * RM::kDirectoryLength) {
            SendRead(RM::kDirectoryAddress, RM::kDirectoryLength);
            return;
        }
        StoreDirectoryAsRead(reply);
        if (C().CheckFirmwareCompatibility() == -1) {
            Finish(IDCANCEL);
            return;
        }
        const unsigned bytes = std::min(C().GetMemoryUsed(), C().GetMemorySize());
        if (bytes > unsigned(kMaxMemoryBytes)) {
            // Sizes from the logger that no memory has: nothing is allocated for them.
            Finish(IDCANCEL, Str::k205_NoPuedeComunicar, MB_ICONHAND);
            return;
        }
        m_MemoryBytes = int(bytes);
        m_BytesReceived = 0;
        m_SegmentsReceived = 0;
        C().MemoryImage.assign(size_t(m_MemoryBytes), 0);
        // Stale frames still in the ring are passed over (one a poll, without waiting).
        while (M().m_FrameParsed && M().m_ReplyValid)
            M().Poll();
        StartSegmentReads();
        return;
    }
    case kStepSegments: {
        // A damaged segment reply counts as come; what follows it is taken in this tick too.
        while (M().m_FrameParsed && !M().m_ReplyValid) {
            ++m_RunFrames;
            M().Poll();
        }
        if (!(M().m_FrameParsed && M().m_ReplyValid)) {
            // A segment of the run still coming in (a slow link) is no pause.
            if (m_WordsReceived > 0 && M().m_StartFound && !M().m_EndFound)
                RestartClock();
            // Every reply of the run has come, or its last segment is in and a tick passed
            // without another: the logger has sent all of the run it will, the segments lost on
            // the way are asked for now.
            const bool lastIn = m_RunLastSegment < m_Segments.size() && m_Segments[m_RunLastSegment].Done;
            if (m_RunFrames >= m_RunSegments || (lastIn && GetElapsedMs() > 0)) {
                RequestNextSegments();
                return;
            }
            const int limit = m_WordsReceived > 0 ? RunGapMs() : FirstSegmentWaitMs();
            if (GetElapsedMs() > uint32_t(limit)) {
                ++m_Retries;
                if (!M().m_LinkLost && m_Retries < 10) {
                    if (m_Retries >= 5) {
                        M().ClrRTS();
                        M().SetRTS();
                    }
                } else if (M().IsOpen()) {
                    qDebug("\n\n\nNo response (reconnecting)\n\n\n");
                    m_SavedPortIndex = M().GetPortIndex();
                    m_ReconnectPending = 1;
                    m_ReconnectWait = 0;
                    m_Protocol->WaitBeforeClose();
                    m_Protocol->ClosePort();
                    m_Retries = 0; // the reconnect wait follows, on the timer
                }
                SetStep(kStepSegmentTimeout);
            }
            return;
        }
        m_Retries = 0;
        if (m_WordsReceived == 0)
            m_FirstSegmentMs = std::max(m_FirstSegmentMs, int(GetElapsedMs()));
        RestartClock();
        // Every whole frame in hand is taken now, past a damaged one too, so the end of a run
        // is seen in the tick it came.
        while (M().m_FrameParsed) {
            if (!M().m_ReplyValid) {
                ++m_RunFrames;
            } else {
                if (InRun(M().m_LastReply))
                    ++m_RunFrames;
                AcceptSegment(M().m_LastReply);
                if (m_BytesReceived >= m_MemoryBytes) {
                    SetStatusTextId(Str::k200_DescargaDatosRegistrados);
                    Finish(IDOK);
                    return;
                }
            }
            M().Poll();
        }
        SetStatusText(QString::asprintf(qPrintable(LoadResString(Str::k201_TransfiriendoDatos)),
                                        100.0 * double(m_BytesReceived) / double(m_MemoryBytes)));
        // The whole run is in, or every reply of it has come: the logger is quiet, ask for the
        // next one now.
        if (m_WordsReceived >= m_WordsRequested || m_RunFrames >= m_RunSegments)
            RequestNextSegments();
        return;
    }
    case kStepSegmentTimeout:
        if (GetElapsedMs() <= 100 || M().GetLastPollCount() == 0)
            RequestNextSegments();
        else
            RestartClock();
        return;
    default:
        return;
    }
}
