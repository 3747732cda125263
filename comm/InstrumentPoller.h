#pragma once
// The views' poll step for one instrument, run on every main-frame tick: it starts a poll
// cycle when the view's period has passed (or, on the instrument panel, as soon as the last one
// ended), steps the protocol object, and makes one attempt to bring a lost link back by closing
// and reconnecting the instrument after 20 failed ticks, or at once when the link was reported
// closed. The reconnection is made of ticks too: the close, then, on the first tick 100 ms on,
// the connect, whose outcome a later tick takes once the logger was identified. While another
// user holds the link it starts nothing; a cycle already running is finished first.

#include "util/TickClock.h"

#include <cstdint>

// What the poll step uses of an instrument entry and its protocol object.
class IPolledInstrument
{
public:
    virtual ~IPolledInstrument() = default;
    virtual bool IsLinkOpen() const = 0;
    virtual bool IsLinkLost() const = 0;
    // The link's far end reported it closed (the dongle's endpoint closing or connection closed):
    // it is lost now, with no silence to wait out.
    virtual bool IsLinkClosed() const { return false; }
    virtual bool IsBluetoothLink() const = 0;
    virtual bool IsCycleRunning() const = 0;
    // The configuration sheet or the download manager holds the link (a busy bit is set).
    virtual bool IsBusy() const = 0;
    virtual void ResetPollState() = 0;
    virtual void StartPollCycle() = 0;
    virtual void Poll() = 0;
    virtual void CloseInstrument() = 0;
    // Starts connecting: false when the link did not open. An open link may still be
    // identified (IsConnecting); its outcome is the link open or closed after that.
    virtual bool ConnectInstrument() = 0;
    virtual bool IsConnecting() const { return false; }
    virtual void SetConnectionState(int state) = 0;
    virtual int GetConnectionState() const = 0;
    // After a reconnection: RTS low and DTR high again (not on the shared dongle's port).
    virtual void ResetLine() {}
};

class CInstrumentPoller
{
public:
    static constexpr int kReconnectAfterTicks = 20;
    static constexpr uint32_t kPeriodMs = 1000;
    static constexpr uint32_t kBluetoothPeriodMs = 5000;
    static constexpr int kReconnectPauseMs = 100;
    static constexpr int kStatePolling = 1;
    static constexpr int kStateReconnectFailed = 6;

    explicit CInstrumentPoller(ITickClock *clock = nullptr) : m_Clock(clock) {}

    void SetClock(ITickClock *clock) { m_Clock = clock; }
    // No period: each cycle starts on the first tick after the last one ended.
    void SetBackToBack(bool on) { m_BackToBack = on; }

    // The real-time view's and the instrument panel's step.
    void Tick(IPolledInstrument &instrument);
    // The recorded-sessions view's step: while the download manager still has work for this
    // instrument its poll cycle is ended and it is left alone.
    void TickUnlessDownloading(IPolledInstrument &instrument, bool downloadPending);

    int FailedTicks() const { return m_FailedTicks; }
    // Between the close and the outcome of the connect that follows it.
    bool IsReconnecting() const { return m_Reconnect != ReconnectNone; }
    // Starts the period again, so the next cycle waits a whole period.
    void Restart();

private:
    uint32_t Now() const { return m_Clock ? m_Clock->GetTickCount() : m_RealClock.GetTickCount(); }
    enum Reconnecting { ReconnectNone, ReconnectPause, ReconnectIdentify };
    // Closes the link; the connect follows once the line has settled.
    void Reconnect(IPolledInstrument &instrument);
    // The reconnection's tick: true while it holds the instrument.
    bool StepReconnect(IPolledInstrument &instrument);
    void EndReconnect(IPolledInstrument &instrument);

    ITickClock *m_Clock = nullptr;
    CRealTickClock m_RealClock; // when given none
    Reconnecting m_Reconnect = ReconnectNone;
    uint32_t m_ClosedAt = 0;
    int m_FailedTicks = 0;
    bool m_Started = false;
    bool m_BackToBack = false;
    uint32_t m_LastStart = 0;
};

class CInstConnected;

// The poll step's view of a known instrument and its protocol object.
class CPolledInstConnected : public IPolledInstrument
{
public:
    explicit CPolledInstConnected(CInstConnected &instrument) : m_Inst(instrument) {}

    bool IsLinkOpen() const override;
    bool IsLinkLost() const override;
    bool IsLinkClosed() const override;
    bool IsBluetoothLink() const override;
    bool IsCycleRunning() const override;
    bool IsBusy() const override;
    void ResetPollState() override;
    void StartPollCycle() override;
    void Poll() override;
    void CloseInstrument() override;
    bool ConnectInstrument() override;
    bool IsConnecting() const override;
    void SetConnectionState(int state) override;
    int GetConnectionState() const override;
    void ResetLine() override;

private:
    CInstConnected &m_Inst;
};
