#include "comm/InstrumentPoller.h"

#include "comm/InstCommTsr.h"
#include "comm/InstConnected.h"


void CInstrumentPoller::Restart()
{
    m_Started = true;
    m_LastStart = Now();
}

void CInstrumentPoller::Reconnect(IPolledInstrument &instrument)
{
    instrument.ResetPollState();
    instrument.CloseInstrument();
    m_FailedTicks = 0;
    m_Reconnect = ReconnectPause;
    m_ClosedAt = Now();
}

bool CInstrumentPoller::StepReconnect(IPolledInstrument &instrument)
{
    if (m_Reconnect == ReconnectPause) {
        // The line settles before the connect.
        if (TickSince(m_ClosedAt, Now()) < uint32_t(kReconnectPauseMs))
            return true;
        m_FailedTicks = 0;
        if (!instrument.ConnectInstrument()) {
            EndReconnect(instrument);
            return true;
        }
        m_Reconnect = ReconnectIdentify;
    }
    if (m_Reconnect == ReconnectIdentify) {
        if (instrument.IsConnecting())
            return true;
        EndReconnect(instrument);
        return true;
    }
    return false;
}

void CInstrumentPoller::EndReconnect(IPolledInstrument &instrument)
{
    // One attempt: a failure shows as state 6, in which lost ticks no longer count, so nothing
    // is tried again until the instrument is connected by other means.
    m_Reconnect = ReconnectNone;
    m_FailedTicks = 0;
    if (instrument.IsLinkOpen())
        instrument.ResetLine();
    else
        instrument.SetConnectionState(kStateReconnectFailed);
}

void CInstrumentPoller::Tick(IPolledInstrument &instrument)
{
    if (m_Reconnect != ReconnectNone && StepReconnect(instrument))
        return;
    if (!instrument.IsLinkOpen()) {
        m_FailedTicks = 0;
        return;
    }
    // The configuration sheet or the download manager holds the link: nothing new is started
    // on it, but a cycle already running is finished, so its requests are not left half done.
    const bool busy = instrument.IsBusy();
    if (busy && !instrument.IsCycleRunning())
        return;

    // A link the dongle reported closed will never answer again: no 20 ticks of silence first.
    if (!busy && instrument.IsLinkClosed()) {
        Reconnect(instrument);
        return;
    }
    if (!busy && instrument.IsLinkLost()) {
        if (instrument.GetConnectionState() != kStateReconnectFailed)
            ++m_FailedTicks;
        if (m_FailedTicks >= kReconnectAfterTicks) {
            Reconnect(instrument);
            return;
        }
    }

    if (!busy && !instrument.IsCycleRunning()) {
        const uint32_t period = instrument.IsBluetoothLink() ? kBluetoothPeriodMs : kPeriodMs;
        const uint32_t now = Now();
        if (m_BackToBack) {
            instrument.StartPollCycle();
        } else if (!m_Started || TickSince(m_LastStart, now) > period) {
            instrument.StartPollCycle();
            // A late tick starts one cycle, not a burst of catch-up cycles.
            m_LastStart = m_Started ? m_LastStart + period : now;
            if (TickSince(m_LastStart, now) > 1000)
                m_LastStart = now;
            m_Started = true;
        }
    }
    if (instrument.IsCycleRunning() && instrument.GetConnectionState() != kStatePolling)
        instrument.SetConnectionState(kStatePolling);
    instrument.Poll();
}

void CInstrumentPoller::TickUnlessDownloading(IPolledInstrument &instrument, bool downloadPending)
{
    if (downloadPending) {
        if (instrument.IsCycleRunning())
            instrument.ResetPollState();
        return;
    }
    Tick(instrument);
}

// ---------------------------------------------------------------------------------------------

bool CPolledInstConnected::IsLinkOpen() const
{
    const CInstCommTsr *c = m_Inst.GetInstComm();
    return c && c->IsOpen();
}

bool CPolledInstConnected::IsLinkLost() const
{
    const CInstCommTsr *c = m_Inst.GetInstComm();
    return c && c->m_LinkLost != 0;
}

bool CPolledInstConnected::IsLinkClosed() const
{
    const CInstCommTsr *c = m_Inst.GetInstComm();
    return c && c->IsDongleLinkClosed();
}

bool CPolledInstConnected::IsBluetoothLink() const
{
    const CInstCommTsr *c = m_Inst.GetInstComm();
    return c && (c->GetLinkType() == ltBluetooth || c->GetBluetoothMode() != 0);
}

bool CPolledInstConnected::IsCycleRunning() const
{
    // The RTS pulse that ended a cycle holds the line until it is over: no new cycle meanwhile,
    // and the ticks go on serving it.
    const CInstCommTsr *c = m_Inst.GetInstComm();
    return c && ((c->m_CycleRunning != 0 && c->m_PollState > 0) || c->IsRtsPulsing());
}

bool CPolledInstConnected::IsBusy() const
{
    // A logger still being identified is the identification's alone.
    const CInstCommTsr *c = m_Inst.GetInstComm();
    return c && (c->m_BusyFlags != 0 || c->IsIdentifying());
}

void CPolledInstConnected::ResetPollState()
{
    if (CInstCommTsr *c = m_Inst.GetInstComm())
        c->ResetPollState();
}

void CPolledInstConnected::StartPollCycle()
{
    if (CInstCommTsr *c = m_Inst.GetInstComm())
        c->StartPollCycle();
}

void CPolledInstConnected::Poll()
{
    if (CInstCommTsr *c = m_Inst.GetInstComm())
        c->Poll();
}

void CPolledInstConnected::CloseInstrument() { m_Inst.CloseInstrument(); }

bool CPolledInstConnected::ConnectInstrument() { return m_Inst.ConnectInstrument(); }

bool CPolledInstConnected::IsConnecting() const
{
    const CInstCommTsr *c = m_Inst.GetInstComm();
    return c && c->IsIdentifying();
}

void CPolledInstConnected::SetConnectionState(int state) { m_Inst.SetConnectionState(state); }

int CPolledInstConnected::GetConnectionState() const { return m_Inst.GetConnectionState(); }

void CPolledInstConnected::ResetLine()
{
    CInstCommTsr *c = m_Inst.GetInstComm();
    if (!c || c->GetPortIndex() == c->Shared().SharedDonglePort)
        return;
    c->ClrRTS();
    c->SetDTR();
}
