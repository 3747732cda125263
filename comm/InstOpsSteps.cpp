#include "comm/InstOpsSteps.h"

#include "comm/CommPort.h"
#include "data/InstModelTable.h"
#include "data/RegisterMap.h"
#include "util/MessageBox.h"
#include "util/ResString.h"

#include <QLoggingCategory>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace RM = RegisterMap;

namespace {

uint32_t Be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
int Be16(const uint8_t *p) { return p[0] << 8 | p[1]; }

} // namespace

CInstOpsSteps::CInstOpsSteps()
{
    m_Sleep = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
}

void CInstOpsSteps::Sleep(int ms)
{
    if (m_Sleep)
        m_Sleep(ms);
}

uint32_t CInstOpsSteps::Now() const { return (m_Clock ? *m_Clock : TsrTickClock()).GetTickCount(); }

uint32_t CInstOpsSteps::GetElapsedMs()
{
    const uint32_t now = Now();
    m_StepElapsed += TickDelta(m_StepTick, now);
    m_StepTick = now;
    return m_StepElapsed;
}

void CInstOpsSteps::RestartClock()
{
    m_StepTick = Now();
    m_StepElapsed = 0;
}

void CInstOpsSteps::SetStep(int step)
{
    m_Step = step;
    RestartClock();
}

void CInstOpsSteps::SetStatusText(const QString &text)
{
    m_StatusText = text;
    if (m_Window)
        m_Window->ShowStatusText(m_StatusText);
}

void CInstOpsSteps::SetStatusTextId(int id) { SetStatusText(LoadResString(unsigned(id))); }

void CInstOpsSteps::ClearFlags()
{
    M().m_FrameParsed = false;
    M().m_ReplyValid = false;
}

// A frame that passed its checks and answers the request now outstanding (a late answer to an
// earlier request is not taken for this one).
bool CInstOpsSteps::ReplyReady() { return M().m_FrameParsed && M().m_ReplyValid && M().m_ReplyIsCurrent; }

uint16_t CInstOpsSteps::DirWord(int n) const { return RM::Word(m_Protocol->Config().IdentityRegs, n); }

// The configure and memory-read operations keep the directory as read, without deriving the
// identity from it.
void CInstOpsSteps::StoreDirectoryAsRead(const ModbusReplyType &reply)
{
    C().IdentityRegs.assign(size_t(RM::kDirectoryLength), 0);
    for (int i = 0; i < RM::kDirectoryLength; ++i)
        C().IdentityRegs[size_t(i)] = reply.Register(i);
}

void CInstOpsSteps::SendRead(int start, int count)
{
    m_RegisterAddress = start;
    m_RegisterCount = count;
    M().SendReadRegisters(m_DeviceAddress, uint16_t(start), uint16_t(count));
}

void CInstOpsSteps::SendWrite()
{
    M().SendWriteRegisters(m_DeviceAddress, uint16_t(m_RegisterAddress), uint16_t(m_RegisterCount),
                           m_WordBuffer + m_WordOffset);
}

void CInstOpsSteps::WriteOneRegister(int address, uint16_t value)
{
    m_WordBuffer[0] = value;
    m_WordOffset = 0;
    m_WordsRemaining = 1;
    m_RegisterAddress = address;
    m_RegisterCount = 1;
    SendWrite();
}

// ---------------------------------------------------------------------------------------------
// Starting a run.

void CInstOpsSteps::StartWriteRegisters(const uint16_t *values, int count, int start)
{
    count = std::clamp(count, 1, kWordBufferSize);
    std::copy(values, values + count, m_WordBuffer);
    m_Operation = opWriteRegisters;
    m_WordOffset = 0;
    m_WordsRemaining = count;
    m_RegisterAddress = start;
    m_RegisterCount = count;
    m_Step = kStepWrite;
    SendWrite();
    SetStatusTextId(Str::k2359_EstaEstableciendoConexion);
    m_Tries = m_Retries = 0;
    ClearFlags();
    RestartClock();
}

void CInstOpsSteps::RequestHeader()
{
    m_Step = kStepDirectory;
    SendRead(RM::kDirectoryAddress, RM::kDirectoryLength);
    RestartClock();
}

void CInstOpsSteps::StartConnect()
{
    m_Operation = opConnect;
    m_DeviceAddress = RM::kDeviceAddress;
    M().m_ExpectedAddress = RM::kDeviceAddress;
    m_Step = kStepDirectory;
    SendRead(RM::kDirectoryAddress, RM::kDirectoryLength);
    SetStatusTextId(Str::k2359_EstaEstableciendoConexion);
    m_Tries = m_Retries = 0;
    ClearFlags();
    RestartClock();
}

void CInstOpsSteps::PrepareConfigure(bool sendFirst)
{
    m_Operation = opConfigure;
    m_Step = kStepDirectory;
    m_RegisterAddress = RM::kDirectoryAddress;
    m_RegisterCount = RM::kDirectoryLength;
    if (sendFirst)
        SendRead(RM::kDirectoryAddress, RM::kDirectoryLength);
    SetStatusTextId(Str::k2359_EstaEstableciendoConexion);
    m_Tries = 0;
    ClearFlags();
    RestartClock();
}

void CInstOpsSteps::PrepareReadMemory(bool sendFirst)
{
    PrepareConfigure(sendFirst);
    m_Operation = opReadMemory;
    m_Retries = 0;
    m_ReconnectPending = 0;
    m_ReconnectWait = 0;
    m_SegmentRequests = 0;
}

void CInstOpsSteps::PrepareEraseProgress(uint16_t eraseUnits, bool sendFirst)
{
    m_Operation = opEraseProgress;
    m_TitleId = Str::k220_BorrandoMemoriaInstrumento;
    m_Step = kStepWrite;
    m_EraseUnits = eraseUnits;
    m_EraseHighest = 0;
    m_EraseMoveTick = Now();
    m_ProgressFormatId = Str::k219_Completado;
    SetStatusText(QString::asprintf(qPrintable(LoadResString(unsigned(m_ProgressFormatId))), 0));
    m_RegisterAddress = DirWord(RM::Dir::StatusAddress) + RM::Status::EraseProgress;
    m_RegisterCount = 1;
    if (sendFirst)
        SendRead(m_RegisterAddress, 1);
    ClearFlags();
    RestartClock();
}

void CInstOpsSteps::PrepareWaitIdle()
{
    m_Operation = opWaitIdle;
    m_Step = kStepWaitIdle;
    SetStatusTextId(Str::k206_EsperandoTermineTransferencia);
    RestartClock();
}

// ---------------------------------------------------------------------------------------------
// Ending a run.

void CInstOpsSteps::Finish(int result, int messageId, unsigned type)
{
    if (m_Window)
        m_Window->StopTimer();
    if (messageId >= 0)
        ShowMessageBoxId(unsigned(messageId), type);
    if (m_Protocol)
        m_Protocol->ResetPollState();
    m_Operation = opNone;
    m_Step = 0;
    RestartClock();
    m_LastResult = result;
    if (m_Window)
        m_Window->EndRun(result);
}

bool CInstOpsSteps::EraseAdvancing()
{
    return m_Operation == opEraseProgress && m_EraseHighest > 0 && TickDelta(m_EraseMoveTick, Now()) <= kEraseStallMs;
}

bool CInstOpsSteps::Cancel()
{
    // An erase under way is not stopped half way; one that has not moved is the user's to end.
    if (m_TitleId == 220 && EraseAdvancing())
        return false;
    if (m_Window)
        m_Window->StopTimer();
    if (m_Protocol)
        m_Protocol->ResetPollState();
    m_Operation = opNone;
    m_Step = 0;
    m_LastResult = IDCANCEL;
    if (m_Window)
        m_Window->EndRun(IDCANCEL);
    return true;
}

// ---------------------------------------------------------------------------------------------
// The timer step.

void CInstOpsSteps::OnTimer()
{
    if (!m_Protocol || m_TickGuard)
        return;
    m_TickGuard = 1;
    struct Release
    {
        int &guard;
        ~Release() { guard = 0; }
    } release {m_TickGuard};

    if (m_Operation == opWaitIdle) {
        if (GetElapsedMs() >= kWaitIdleLimitMs)
            m_Protocol->ClearPollState();
        if (m_Protocol->GetPollState() == 0)
            Finish(IDOK);
        return;
    }
    if (m_Operation == opNone)
        return;

    // While the Bluetooth link comes up the ring holds BGAPI packets, not Modbus frames.
    if (m_Operation != opBluetoothLink)
        M().Poll();

    if (GetElapsedMs() > kGiveUpMs) {
        Finish(IDCANCEL, Str::k205_NoPuedeComunicar, MB_ICONHAND);
        return;
    }

    if (m_Step == kStepLineReset) {
        const bool dongle = M().GetPortIndex() == g_SharedDonglePort;
        const uint32_t elapsed = GetElapsedMs();
        if (elapsed > 500 && !dongle) {
            M().ClrRTS();
            M().SetDTR();
        }
        if (elapsed > 1000)
            RequestHeader();
        return;
    }

    switch (m_Operation) {
    case opWriteRegisters:
        WriteStep();
        break;
    case opConfigure:
        ConfigureStep();
        break;
    case opConnect:
        ConnectStep();
        break;
    case opReadMemory:
        DownloadStep();
        break;
    case opEraseProgress:
        EraseProgressStep();
        break;
    case opBluetoothLink:
        BondingStep();
        break;
    default:
        break;
    }
}

void CInstOpsSteps::BondingStep()
{
    if (m_BondingStep)
        m_BondingStep();
}

// ---------------------------------------------------------------------------------------------
// Write registers.

void CInstOpsSteps::WriteStep()
{
    const uint32_t r = M().CheckReply(m_DeviceAddress, CModBusMaster::kFnWriteRegisters, uint16_t(m_RegisterAddress),
                                      uint16_t(m_RegisterCount));
    if (r == 0) {
        SetStatusTextId(Str::k193_TransmisionConfiguracionCompletada);
        Finish(IDOK);
    } else if (r > 500) {
        Sleep(25);
        SendWrite();
    }
}

// ---------------------------------------------------------------------------------------------
// Configure.

void CInstOpsSteps::WriteChunk()
{
    m_RegisterCount = std::min(kChunkRegisters, m_WordsRemaining);
    SendWrite();
}

// Moves on to the next chunk once the current one is acknowledged; true when the block is done.
bool CInstOpsSteps::ChunkAcknowledged()
{
    const uint32_t r = M().CheckReply(m_DeviceAddress, CModBusMaster::kFnWriteRegisters, uint16_t(m_RegisterAddress),
                                      uint16_t(m_RegisterCount));
    if (r != 0) {
        if (r > 500)
            SendWrite();
        return false;
    }
    ClearFlags();
    m_WordOffset += m_RegisterCount;
    m_WordsRemaining -= m_RegisterCount;
    if (m_WordsRemaining <= 0)
        return true;
    m_RegisterAddress += m_RegisterCount;
    WriteChunk();
    RestartClock();
    return false;
}

void CInstOpsSteps::ReadStatusBlock()
{
    const int length = std::clamp<int>(DirWord(RM::Dir::StatusLength), 1, RM::kMaxReadRegisters);
    SendRead(DirWord(RM::Dir::StatusAddress), length);
}

void CInstOpsSteps::StartConfigWrite()
{
    SetStatusText(m_StatusText);
    const int t = std::clamp(C().EncodeConfigBlock(m_WordBuffer), 0, kWordBufferSize);
    m_WordsRemaining = t;
    m_WordOffset = 0;
    m_RegisterAddress = DirWord(RM::Dir::ConfigAddress);
    if (t > 0)
        WriteChunk();
    SetStep(kStepConfigChunks);
    SetStatusTextId(Str::k194_EnviandoConfiguracionMedida);
}

void CInstOpsSteps::ConfigureStep()
{
    switch (m_Step) {
    case kStepDirectory: {
        const uint32_t r = M().CheckReply(m_DeviceAddress, CModBusMaster::kFnReadRegisters, RM::kDirectoryAddress,
                                          RM::kDirectoryLength);
        if (r == 0) {
            StoreDirectoryAsRead(M().m_LastReply);
            if (C().CheckFirmwareCompatibility() == -1) {
                Finish(IDCANCEL);
                return;
            }
            ClearFlags();
            ReadStatusBlock();
            SetStep(kStepStatus);
        } else if (r > 500) {
            if (++m_Tries >= 10) {
                m_Protocol->ClosePort();
                Finish(IDCANCEL);
                return;
            }
            SetStep(kStepLineReset);
            M().SetRTS();
            M().ClrDTR();
        }
        break;
    }
    case kStepStatus: {
        if (!ReplyReady() || M().m_LastReply.Function != CModBusMaster::kFnReadRegisters ||
            M().m_LastReply.Data[0] != 2 * m_RegisterCount) {
            if (M().GetElapsedSinceSend() > 500)
                SendRead(m_RegisterAddress, m_RegisterCount);
            break;
        }
        C().SetStatusRegisters(M().m_LastReply.Data + 1, m_RegisterCount);
        ClearFlags();
        if (C().IsRecordingActive()) {
            // Stop the recording first; the window keeps its length from the logger's epoch.
            const int64_t length = C().RecordingEndTime - C().RecordingStartTime;
            C().RecordingStartTime = CInstConfig::LoggerEpoch();
            C().RecordingEndTime = C().RecordingStartTime + length;
            WriteOneRegister(DirWord(RM::Dir::CommandAddress) + RM::Command::Recording, RM::Command::RecordingStop);
            SetStep(kStepRecordingStopped);
        } else {
            StartConfigWrite();
        }
        break;
    }
    case kStepRecordingStopped:
        RequestHeader();
        break;
    case kStepConfigChunks:
        if (m_WordsRemaining <= 0 || ChunkAcknowledged()) {
            SetStep(kStepSetupBlock);
            SetStatusTextId(Str::k194_EnviandoConfiguracionMedida);
        }
        break;
    case kStepSetupBlock: {
        const int t = std::clamp(C().EncodeSetupBlock(m_WordBuffer), 0, kWordBufferSize);
        m_WordsRemaining = t;
        m_WordOffset = 0;
        m_RegisterAddress = DirWord(RM::Dir::SetupAddress);
        if (t > 0)
            WriteChunk();
        SetStep(kStepSetupChunks);
        break;
    }
    case kStepSetupChunks:
        if (m_WordsRemaining <= 0 || ChunkAcknowledged()) {
            WriteOneRegister(DirWord(RM::Dir::CommandAddress) + RM::Command::ApplyConfig, 1);
            SetStep(kStepApply);
        }
        break;
    case kStepApply: {
        const uint32_t r = M().CheckReply(m_DeviceAddress, CModBusMaster::kFnWriteRegisters,
                                          uint16_t(m_RegisterAddress), 1);
        if (r == 0) {
            Sleep(500);
            SetStatusText(m_StatusText);
            StartConnect();
            SetStatusTextId(Str::k196_LeyendoConfiguracionInstrumento);
        } else if (r > 500) {
            SendWrite();
        }
        break;
    }
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// Connect.

// Starts reading a block whose address and length sit in two directory words; false when the
// logger announces more than the buffer holds.
bool CInstOpsSteps::StartBlockRead(int addressWord, int lengthWord)
{
    m_FillCount = 0;
    const int length = DirWord(lengthWord);
    if (2 * length > kByteBufferSize)
        return false;
    m_BlockRemaining = length;
    m_RegisterAddress = DirWord(addressWord);
    m_RegisterCount = 0;
    if (length > 0) {
        const int n = std::min(kReadChunk, m_BlockRemaining);
        m_BlockRemaining -= n;
        SendRead(m_RegisterAddress, n);
    }
    return true;
}

// Appends the reply; sends the next chunk when registers remain. True when the block is whole.
bool CInstOpsSteps::AppendBlockChunk()
{
    const int bytes = M().m_LastReply.Data[0];
    if (m_FillCount + bytes > kByteBufferSize)
        return false; // cannot happen with the length checked at the start; kept as a bound
    std::copy(M().m_LastReply.Data + 1, M().m_LastReply.Data + 1 + bytes, m_ByteBuffer + m_FillCount);
    m_FillCount += bytes;
    if (m_BlockRemaining <= 0)
        return true;
    const int n = std::min(kReadChunk, m_BlockRemaining);
    m_BlockRemaining -= n;
    SendRead(m_RegisterAddress + m_RegisterCount, n);
    return false;
}

void CInstOpsSteps::ConnectStep()
{
    const bool emptyBlock = (m_Step == kStepInfoRead || m_Step == kStepConfigRead || m_Step == kStepSetupRead) &&
                            m_RegisterCount == 0;
    if (!emptyBlock) {
        if (!ReplyReady()) {
            if (M().GetElapsedSinceSend() > 500) {
                if (m_Step == kStepDirectory) {
                    if (++m_Tries >= 10) {
                        m_Protocol->ClosePort();
                        Finish(IDCANCEL);
                        return;
                    }
                    SetStep(kStepLineReset);
                    M().SetRTS();
                    M().ClrDTR();
                    Sleep(10);
                }
                SendRead(m_RegisterAddress, m_RegisterCount);
            }
            return;
        }
        const ModbusReplyType &reply = M().m_LastReply;
        if (reply.Function != CModBusMaster::kFnReadRegisters) {
            ClearFlags();
            return;
        }
        if (reply.Data[0] != 2 * m_RegisterCount) {
            SendRead(m_RegisterAddress, m_RegisterCount);
            return;
        }
    } else {
        m_FillCount = 0;
    }

    const auto refuseBlock = [this] { Finish(IDCANCEL, Str::k205_NoPuedeComunicar, MB_ICONHAND); };
    switch (m_Step) {
    case kStepDirectory: {
        C().SetIdentityRegisters(M().m_LastReply.Data + 1, RM::kDirectoryLength);
        InstModelType row;
        if (FindInstModel(DirWord(RM::Dir::ModelId), row) < 0) {
            AppMessageBoxId(Str::k197_InstrumentoNoReconocido, MB_OK);
            Finish(IDCANCEL);
            return;
        }
        if (C().CheckFirmwareCompatibility() == -1) {
            Finish(IDCANCEL);
            return;
        }
        C().PollFlag = 0;
        SetStep(kStepStatus);
        SetStatusTextId(Str::k196_LeyendoConfiguracionInstrumento);
        ReadStatusBlock();
        break;
    }
    case kStepStatus:
        C().SetStatusRegisters(M().m_LastReply.Data + 1, m_RegisterCount);
        FindInstModel(C().InstrumentModel, C().ModelRow);
        if (!StartBlockRead(RM::Dir::InfoAddress, RM::Dir::InfoLength)) {
            refuseBlock();
            return;
        }
        SetStep(kStepInfoRead);
        break;
    case kStepInfoRead:
        if (emptyBlock || AppendBlockChunk()) {
            C().DecodeInstrumentInfo(m_ByteBuffer, m_FillCount);
            if (!StartBlockRead(RM::Dir::ConfigAddress, RM::Dir::ConfigLength)) {
                refuseBlock();
                return;
            }
            SetStep(kStepConfigRead);
        }
        break;
    case kStepConfigRead:
        if (emptyBlock || AppendBlockChunk()) {
            C().DecodeConfigBlock(m_ByteBuffer, m_FillCount);
            if (!StartBlockRead(RM::Dir::SetupAddress, RM::Dir::SetupLength)) {
                refuseBlock();
                return;
            }
            SetStep(kStepSetupRead);
        }
        break;
    case kStepSetupRead:
        if (emptyBlock || AppendBlockChunk()) {
            std::fill(m_ByteBuffer + m_FillCount, m_ByteBuffer + kByteBufferSize, uint8_t(0));
            C().DecodeSetupBlock(m_ByteBuffer, kByteBufferSize, false);
            m_DeviceAddress = RM::kDeviceAddress;
            M().m_ExpectedAddress = RM::kDeviceAddress;
            SetStatusTextId(Str::k193_TransmisionConfiguracionCompletada);
            Finish(IDOK);
            return;
        }
        break;
    default:
        break;
    }
    if (m_Operation == opConnect) {
        ClearFlags();
        RestartClock();
    }
}

// ---------------------------------------------------------------------------------------------
// Erase progress.

void CInstOpsSteps::EraseProgressStep()
{
    if (!ReplyReady()) {
        if (M().GetElapsedSinceSend() > 1000)
            SendRead(m_RegisterAddress, 1);
    } else if (M().m_LastReply.Function != CModBusMaster::kFnReadRegisters) {
        ClearFlags();
    } else if (M().m_LastReply.Data[0] != 2) {
        SendRead(m_RegisterAddress, 1);
        ClearFlags();
    } else {
        const int h = M().m_LastReply.Data[1];
        const int l = M().m_LastReply.Data[2];
        // No units (a small memory) means the first reply already reports the end.
        const int percent = m_EraseUnits == 0 ? 100 : std::min(100, int(double(h) / m_EraseUnits * 100.0));
        SetStatusText(QString::asprintf(qPrintable(LoadResString(unsigned(m_ProgressFormatId))), percent));
        // Each reply shows the logger is there; only a rising word shows the erase is.
        RestartClock();
        if (h > m_EraseHighest) {
            m_EraseHighest = h;
            m_EraseMoveTick = Now();
        }
        if (l != 0) {
            // A page the logger could not erase: the erase failed.
            AppMessageBox(QString::asprintf(qPrintable(LoadResString(Str::k202_ErrorPagina)), (l & 0x7F) * 256 + h), MB_OK);
            Finish(IDCANCEL);
            return;
        }
        if (h >= m_EraseUnits) {
            SetStatusTextId(Str::k204_TransferenciaCompletada);
            Finish(IDOK);
            return;
        }
        ClearFlags();
    }
    if (TickDelta(m_EraseMoveTick, Now()) > kEraseStallMs)
        Finish(IDCANCEL, Str::k205_NoPuedeComunicar, MB_ICONHAND);
}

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

void CInstOpsSteps::StartSegmentReads()
{
    const int words = (m_MemoryBytes + 1) / 2;
    if (words <= 0) {
        if (m_Window)
            m_Window->StopTimer();
        m_Protocol->ResetPollState();
        m_Operation = opNone;
        m_Step = 0;
        m_LastResult = IDCANCEL;
        if (m_Window)
            m_Window->EndRun(IDCANCEL);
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
    m_WordsRequested = count;
    m_WordsReceived = 0;
    SetStep(kStepSegments);
}

void CInstOpsSteps::RequestNextSegments()
{
    auto it = std::find_if(m_Segments.begin(), m_Segments.end(), [](const SegmentRequestType &s) { return !s.Done; });
    if (it == m_Segments.end())
        return;
    const int start = it->Start;
    int sum = it->WordCount;
    for (++it; it != m_Segments.end() && !it->Done && sum + it->WordCount <= m_WordsPerRequest; ++it)
        sum += it->WordCount;
    M().SendMemoryBlockRequest(m_DeviceAddress, uint16_t(uint32_t(start) >> 16), uint16_t(start & 0xFFFF),
                               uint16_t(sum), uint8_t(m_SegmentLength));
    ++m_SegmentRequests;
    m_WordsRequested = sum;
    m_WordsReceived = 0;
    SetStep(kStepSegments);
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
        // Stale frames still in the ring are passed over.
        while (M().m_FrameParsed && M().m_ReplyValid) {
            M().Poll();
            Sleep(10);
        }
        StartSegmentReads();
        return;
    }
    case kStepSegments: {
        if (!(M().m_FrameParsed && M().m_ReplyValid)) {
            if (GetElapsedMs() > uint32_t(SegmentTimeoutMs())) {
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
                    Sleep(100);
                    m_Retries = 0;
                }
                SetStep(kStepSegmentTimeout);
            }
            return;
        }
        m_Retries = 0;
        RestartClock();
        while (M().m_FrameParsed && M().m_ReplyValid) {
            AcceptSegment(M().m_LastReply);
            if (m_BytesReceived >= m_MemoryBytes) {
                SetStatusTextId(Str::k200_DescargaDatosRegistrados);
                Finish(IDOK);
                return;
            }
            M().Poll();
        }
        SetStatusText(QString::asprintf(qPrintable(LoadResString(Str::k201_TransfiriendoDatos)),
                                        100.0 * double(m_BytesReceived) / double(m_MemoryBytes)));
        // The whole run is in: the logger is quiet, ask for the next one now.
        if (m_WordsReceived >= m_WordsRequested)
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
