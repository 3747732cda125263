// One operation of the operation dialog, the connect: directory, status, set-up, info and
// configuration blocks. The shared step machine that ticks it is in InstOpsSteps.cpp.

#include "comm/InstOpsSteps.h"

#include "data/InstModelTable.h"
#include "data/RegisterMap.h"
#include "util/MessageBox.h"
#include "util/ResString.h"

#include <algorithm>

namespace RM = RegisterMap;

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
                    if (!ResetLineForRetry())
                        return;
                    // The read goes again once the line has settled from the reset.
                    PauseThen(10, [this] { SendRead(m_RegisterAddress, m_RegisterCount); });
                    return;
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

    // The next block's read; false with the operation refused when it cannot be read.
    const auto readBlock = [this](int addressWord, int lengthWord, int step) {
        if (!StartBlockRead(addressWord, lengthWord)) {
            Finish(IDCANCEL, Str::k205_NoPuedeComunicar, MB_ICONHAND);
            return false;
        }
        SetStep(step);
        return true;
    };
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
        if (!readBlock(RM::Dir::InfoAddress, RM::Dir::InfoLength, kStepInfoRead))
            return;
        break;
    case kStepInfoRead:
        if (emptyBlock || AppendBlockChunk()) {
            C().DecodeInstrumentInfo(m_ByteBuffer, m_FillCount);
            if (!readBlock(RM::Dir::ConfigAddress, RM::Dir::ConfigLength, kStepConfigRead))
                return;
        }
        break;
    case kStepConfigRead:
        if (emptyBlock || AppendBlockChunk()) {
            C().DecodeConfigBlock(m_ByteBuffer, m_FillCount);
            if (!readBlock(RM::Dir::SetupAddress, RM::Dir::SetupLength, kStepSetupRead))
                return;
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

