// One operation of the operation dialog, the configuration send; the shared step machine that
// ticks it is in InstOpsSteps.cpp.

#include "comm/InstOpsSteps.h"

#include "data/RegisterMap.h"
#include "util/MessageBox.h"
#include "util/ResString.h"

#include <algorithm>

namespace RM = RegisterMap;

// ---------------------------------------------------------------------------------------------
// Configure.

void CInstOpsSteps::WriteChunk()
{
    // The count must stay unchanged until the acknowledgement, which is checked against it and
    // then advances offset and address by it.
    m_RegisterCount = std::min(kChunkRegisters, m_WordsRemaining);
    SendWrite();
}

// Moves on to the next chunk once the current one is acknowledged; true when the block is done.
bool CInstOpsSteps::ChunkAcknowledged()
{
    const uint32_t r = M().CheckReply(m_DeviceAddress, CModBusMaster::kFnWriteRegisters, uint16_t(m_RegisterAddress),
                                      uint16_t(m_RegisterCount));
    if (r != 0) {
        // A result of up to 500 means the answer may still come; above that the same chunk is sent
        // again.
        if (r > 500)
            SendWrite();
        return false;
    }
    ClearFlags();
    // The finished chunk is booked before WriteChunk overwrites its count. If a chunk held 100
    // registers, 250 words from address 1000 would go out as 100 at 1000, 100 at 1100 and 50 at
    // 1200.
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
    // Needs the directory to be stored already. The clamp keeps a reported length of 0, or one
    // beyond a single read, from becoming an invalid request.
    const int length = std::clamp<int>(DirWord(RM::Dir::StatusLength), 1, RM::kMaxReadRegisters);
    SendRead(DirWord(RM::Dir::StatusAddress), length);
}

bool CInstOpsSteps::ResetLineForRetry()
{
    // The call that brings the count to 10 closes the port and ends the operation, so a caller
    // that gets false must return without touching the step.
    if (++m_Tries >= 10) {
        m_Protocol->ClosePort();
        Finish(IDCANCEL);
        return false;
    }
    SetStep(kStepLineReset);
    M().SetRTS();
    M().ClrDTR();
    return true;
}

void CInstOpsSteps::StartChunkedWrite(int count, int addressWord)
{
    // An empty or negative count sends nothing and leaves 0 words remaining, which the chunk steps
    // take as a finished block. addressWord selects the directory word holding the address, not
    // the address itself.
    const int t = std::clamp(count, 0, kWordBufferSize);
    m_WordsRemaining = t;
    m_WordOffset = 0;
    m_RegisterAddress = DirWord(addressWord);
    if (t > 0)
        WriteChunk();
}

void CInstOpsSteps::StartConfigWrite()
{
    SetStatusText(m_StatusText);
    StartChunkedWrite(C().EncodeConfigBlock(m_WordBuffer), RM::Dir::ConfigAddress);
    SetStep(kStepConfigChunks);
    SetStatusTextId(Str::k194_EnviandoConfiguracionMedida);
}

void CInstOpsSteps::ConfigureStep()
{
    // The blocks go out only after the directory and status have been read, and the logger is told
    // to apply them only after both are fully acknowledged.
    switch (m_Step) {
    case kStepDirectory: {
        const uint32_t r = M().CheckReply(m_DeviceAddress, CModBusMaster::kFnReadRegisters, RM::kDirectoryAddress,
                                          RM::kDirectoryLength);
        if (r == 0) {
            // Stored first, because the compatibility check and the block addresses used from here
            // on depend on it.
            StoreDirectoryAsRead(M().m_LastReply);
            if (C().CheckFirmwareCompatibility() == -1) {
                Finish(IDCANCEL);
                return;
            }
            ClearFlags();
            ReadStatusBlock();
            SetStep(kStepStatus);
        } else if (r > 500) {
            if (!ResetLineForRetry())
                return;
        }
        break;
    }
    case kStepStatus: {
        // The first data byte is the reply's byte count, two per register: a read of 40 registers
        // must report 80. Anything else is waited out, and the same read is repeated after 500 ms.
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
            // Only the position of the window changes: a recording from 5000 to 8600 becomes one
            // from the epoch to the epoch plus 3600.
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
        // The remaining count is tested first, so an empty block does not wait for an
        // acknowledgement of a write that was never sent.
        if (m_WordsRemaining <= 0 || ChunkAcknowledged()) {
            SetStep(kStepSetupBlock);
            SetStatusTextId(Str::k194_EnviandoConfiguracionMedida);
        }
        break;
    case kStepSetupBlock:
        // Reuses the word buffer of the configuration block, so it must not run before that
        // block's last chunk is acknowledged.
        StartChunkedWrite(C().EncodeSetupBlock(m_WordBuffer), RM::Dir::SetupAddress);
        SetStep(kStepSetupChunks);
        break;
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
            // The logger takes the new blocks into use before it is read back.
            PauseThen(500, [this] {
                SetStatusText(m_StatusText);
                StartConnect();
                SetStatusTextId(Str::k196_LeyendoConfiguracionInstrumento);
            });
        } else if (r > 500) {
            SendWrite();
        }
        break;
    }
    default:
        break;
    }
}

