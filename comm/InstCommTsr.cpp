#include "comm/InstCommTsr.h"

#include "data/RegisterMap.h"

namespace RM = RegisterMap;

CInstCommTsr::CInstCommTsr() = default;

CInstCommTsr::CInstCommTsr(CCommServices &services) : CInstCommBase(services) {}

CInstCommTsr::~CInstCommTsr()
{
    // Each decoded session owns its configuration; both go with the list.
    m_Sessions.clear();
}

void CInstCommTsr::ClosePort()
{
    // close() gives the descriptor up even when it reports an error (a node whose far end hung
    // up does): the port is closed then, whatever the result says.
    if (IsOpen() && !Close() && !m_ComDevice.IsOpen() && !m_FtDevice.IsOpen())
        m_PortIndex = -1;
    ResetPollState();
}

void CInstCommTsr::WaitBeforeClose() { SetCloseDelay(kCloseWaitMs); }

void CInstCommTsr::Poll()
{
    // While the logger is identified its answer is the identification's.
    if (IsIdentifying()) {
        IdentifyStep();
        return;
    }
    ServiceRtsPulse();
    if (IsOpen())
        CModBusMaster::Poll();
    if (m_PollState != PollState::Idle && m_CycleRunning)
        PollStep();
}

void CInstCommTsr::StartPollCycle()
{
    m_FrameParsed = m_ReplyValid = false;
    m_PollState = PollState::Directory;
    m_RetryCount = 0;
    m_CycleRunning = 1;
    m_RequestStart = RM::kDirectoryAddress;
    m_RequestCount = RM::kDirectoryLength;
    SendCurrentRead();
    m_RegistersRemaining = 0;
}

void CInstCommTsr::TriggerWaveformCapture()
{
    m_WriteValues = {1};
    m_RequestStart = DirWord(RM::Dir::CommandAddress) + RM::Command::StartCapture;
    m_RequestCount = 1;
    SendCurrentWrite();
}

void CInstCommTsr::StartMeasurementRead()
{
    m_PollState = PollState::TableHeader;
    m_RetryCount = 0;
    m_CycleRunning = 1;
    const int mode = StatusWord(RM::Status::LiveMode) & 3;
    if (mode == 0) {
        ResetPollState();
        return;
    }
    int table = 0;
    const bool continuing = !m_Channels.empty() && m_Channels.front().GetNumRecords() > 0 &&
                            m_Channels.front().GetNumPointsInRecord(m_Channels.front().GetNumRecords() - 1) > 0;
    if (continuing) {
        // A change of mode takes effect one cycle later.
        table = DirWord(m_LiveMode == 1 ? RM::Dir::LiveTable1 : RM::Dir::LiveTable2);
        if (m_LiveMode != m_PreviousLiveMode)
            m_RecordsRead = 0;
        m_PreviousLiveMode = m_LiveMode;
        m_LiveMode = mode;
    } else {
        m_PreviousLiveMode = m_LiveMode = mode;
        table = DirWord(mode == 1 ? RM::Dir::LiveTable1 : RM::Dir::LiveTable2);
        m_RecordsRead = 0;
    }
    m_RequestStart = table;
    m_RequestCount = RM::Live::HeaderLength;
    SendCurrentRead();
    m_RegistersRemaining = 0;
}

int CInstCommTsr::ChooseDisplaySide(const QString &unit) const
{
    if (m_Channels.size() == 1)
        return 0;
    const size_t before = m_Channels.empty() ? 0 : m_Channels.size() - 1;
    int left = 0, right = 0;
    for (size_t i = 0; i < before; ++i) {
        const CChannelInfo &c = m_Channels[i];
        if (c.GetUnit() == unit)
            return c.GetDisplaySide();
        (c.GetDisplaySide() == 0 ? left : right) += 1;
    }
    return left > right ? 1 : 0;
}
