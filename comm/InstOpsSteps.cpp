// The operation dialog's shared step machine: starting and ending a run, the clock and the
// timer tick that hands each operation its step. The operations' own steps are in units of
// their own: InstOpsWrite, InstOpsConfigure, InstOpsConnect, InstOpsErase, InstOpsReadMemory
// (and the Bluetooth set-up in InstOpsBonding).

#include "comm/InstOpsSteps.h"

#include "comm/CommPort.h"
#include "data/InstModelTable.h"
#include "data/RegisterMap.h"
#include "util/MessageBox.h"
#include "util/ResString.h"

#include <algorithm>

namespace RM = RegisterMap;

CInstOpsSteps::CInstOpsSteps() = default;

void CInstOpsSteps::PauseThen(uint32_t ms, std::function<void()> then)
{
    m_AfterPause = std::move(then);
    m_PauseTick = Now();
    m_PauseMs = ms;
    if (m_Window)
        m_Window->ResumeAfter(int(ms));
}

void CInstOpsSteps::ClearPause()
{
    m_AfterPause = nullptr;
    m_PauseMs = 0;
}

int CInstOpsSteps::PauseLeftMs() const
{
    if (!m_AfterPause)
        return -1;
    const uint32_t passed = TickSince(m_PauseTick, Now());
    return passed >= m_PauseMs ? 0 : int(m_PauseMs - passed);
}

uint32_t CInstOpsSteps::Now() const
{
    // The protocol object's clock unless the steps were given one: the request's step time
    // comes from there.
    if (m_Clock)
        return m_Clock->GetTickCount();
    return m_Protocol ? m_Protocol->Master().Now() : m_RealClock.GetTickCount();
}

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
    ClearPause();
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
    ClearPause();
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
    ClearPause();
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
    m_FirstSegmentMs = 0;
}

void CInstOpsSteps::PrepareEraseProgress(uint16_t eraseUnits, bool sendFirst)
{
    ClearPause();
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
    ClearPause();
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
    ClearPause();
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
    EndCancelled();
    return true;
}

void CInstOpsSteps::EndCancelled()
{
    if (m_Window)
        m_Window->StopTimer();
    if (m_Protocol)
        m_Protocol->ResetPollState();
    ClearPause();
    m_Operation = opNone;
    m_Step = 0;
    m_LastResult = IDCANCEL;
    if (m_Window)
        m_Window->EndRun(IDCANCEL);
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

    // A held action runs alone in its tick, as it did right after the pause inside the step.
    if (m_AfterPause) {
        const int left = PauseLeftMs();
        if (left > 0) {
            if (m_Window)
                m_Window->ResumeAfter(left);
            return;
        }
        const std::function<void()> then = std::move(m_AfterPause);
        ClearPause();
        then();
        return;
    }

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
        const bool dongle = M().GetPortIndex() == M().Shared().SharedDonglePort;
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

void CInstOpsSteps::OnDataReady()
{
    // Segment replies are taken up the moment they arrive, and the next run goes out with the
    // last of them; time-outs stay with the timer.
    if (!m_Protocol || m_TickGuard || m_AfterPause || m_Operation != opReadMemory || m_Step != kStepSegments ||
        m_ReconnectPending || !M().IsOpen())
        return;
    m_TickGuard = 1;
    struct Release
    {
        int &guard;
        ~Release() { guard = 0; }
    } release {m_TickGuard};
    M().Poll();
    if (M().m_FrameParsed)
        DownloadStep();
}

void CInstOpsSteps::BondingStep()
{
    if (m_BondingStep)
        m_BondingStep();
}

