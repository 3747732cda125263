#include "comm/InstCommBase.h"

#include "data/RegisterMap.h"
#include "util/MessageBox.h"
#include "util/ResString.h"

namespace RM = RegisterMap;

int CInstCommBase::RunOperation(const OperationRequest &request)
{
    IOperationHost *host = OperationHost();
    if (!host) {
        CCommServices::ReportMissing(QStringLiteral("diálogo de operaciones"));
        return IDABORT;
    }
    return host->RunOperation(*this, request);
}

uint16_t CInstCommBase::DirWord(int n) const { return RM::Word(m_Config.IdentityRegs, n); }

uint16_t CInstCommBase::StatusWord(int n) const { return RM::Word(m_Config.StatusRegs, n); }

std::vector<uint16_t> CInstCommBase::ReplyWords(int count) const
{
    std::vector<uint16_t> words;
    const int available = m_LastReply.Data[0] / 2;
    for (int i = 0; i < count && i < available; ++i)
        words.push_back(m_LastReply.Register(i));
    return words;
}

CChannelInfo *CInstCommBase::FindLiveChannel(int number)
{
    for (CChannelInfo &c : m_Channels)
        if (c.GetChannelNumber() == number)
            return &c;
    return nullptr;
}

int CInstCommBase::OpenConnection(ConnectionParamsType record)
{
    m_Connection = record;
    m_IdentityChanged = 0;
    // A link made anew supersedes what was under way on the old one.
    StopLinkEvents();
    if (IsOpen()) {
        ClosePort();
        if (IsOpen())
            Close();
    }
    if (!Open(record.PortNum))
        return -1;
    ResetLinkLost();
    // Requests written on the old handle are owed nothing: their replies may never come.
    ForgetOutstanding();
    if (!record.FoundName.isEmpty())
        m_Config.DeviceName = record.FoundName;

    if (GetPortIndex() == Shared().SharedDonglePort || record.HasBluetoothAddress()) {
        OperationRequest request;
        request.Operation = InstOperation::BluetoothSetup;
        request.BtAddress = record.BTAddr;
        request.StatusText = LoadResString(Str::k2359_EstaEstableciendoConexion);
        if (IsDongleBooted()) {
            SetRTS();
            request.FirstStep = BluetoothSetupStep::OpenLink;
        } else {
            request.FirstStep = BluetoothSetupStep::ResetDongle;
        }
        request.StepTick = Now();
        if (RunOperation(request) != IDOK) {
            Close();
            return -1;
        }
        return record.PortNum;
    }

    ClrRTS();
    SetDTR();
    IdentifyInstrument([this, expected = record.Serial](const QString &serial) {
        // A logger that never answered is no logger on this port: leave the port closed so that
        // the entry does not show it as connected.
        if (serial.isEmpty() || (!expected.isEmpty() && expected != serial))
            Close();
        if (m_ConnectionEnd)
            m_ConnectionEnd();
    });
    return record.PortNum;
}

int CInstCommBase::OpenPort(int n)
{
    if (IsOpen()) {
        ClosePort();
        if (IsOpen())
            Close();
    }
    if (!Open(n))
        return -1;
    ResetLinkLost();
    ForgetOutstanding();
    return n;
}

void CInstCommBase::ResetPollState()
{
    m_CycleRunning = 0;
    m_PollState = PollState::Idle;
    m_RetryCount = 0;
}

int CInstCommBase::Reconnect()
{
    OperationRequest request;
    request.Operation = InstOperation::Connect;
    request.StepTick = Now();
    const int result = RunOperation(request);
    if (result == IDOK)
        m_IdentityChanged = 0;
    // Series made under another configuration keep their own scaling until they are built anew.
    const int rows = m_LiveRebuildPending ? 0 : ChannelRows();
    for (int c = 0; c < rows && c < int(m_Channels.size()); ++c)
        m_Channels[size_t(c)].SetSampleMultiplier(m_Config.GetChannelScaleFactor(c, -1));
    return result;
}

int CInstCommBase::WriteRegisterAndReconnect(int reg, int value)
{
    OperationRequest write;
    write.Operation = InstOperation::WriteRegisters;
    write.Address = reg;
    write.Values = {uint16_t(value)};
    write.StepTick = Now();
    RunOperation(write);
    OperationRequest connect;
    connect.Operation = InstOperation::Connect;
    connect.StepTick = Now();
    return RunOperation(connect);
}

int CInstCommBase::ClearChannelData()
{
    for (CChannelInfo &c : m_Channels)
        c.RemoveAllDataPoints();
    return int(m_Channels.size());
}

void CInstCommBase::SendCurrentRead()
{
    m_RequestFunction = kFnReadRegisters;
    SendReadRegisters(RM::kDeviceAddress, uint16_t(m_RequestStart), uint16_t(m_RequestCount));
}

void CInstCommBase::SendCurrentWrite()
{
    m_RequestFunction = kFnWriteRegisters;
    SendWriteRegisters(RM::kDeviceAddress, uint16_t(m_RequestStart), uint16_t(m_RequestCount), m_WriteValues.data());
}

void CInstCommBase::ResendCurrent()
{
    if (m_RequestFunction == kFnWriteRegisters)
        SendCurrentWrite();
    else
        SendCurrentRead();
}

ChannelDefType CInstCommBase::ChannelDefinition(int i) const
{
    ChannelDefType row = ChannelDefTable[0];
    int code = -1, index = -1;
    if (i >= 0 && i < ChannelRows()) {
        code = m_Config.FunctionTable.Channels[size_t(i)].FunctionCode;
        index = m_Config.FunctionTable.Channels[size_t(i)].FunctionIndex;
    }
    if (CopyChannelDef(row, m_Config.InstrumentModel, code, index) < 0)
        row = ChannelDefTable[0];
    return row;
}
