#pragma once
// The Bluetooth inquiry of the add-instrument wizard. On a port of its own on the dongle it
// restarts the BT121 module (unless the module has booted already), makes it discoverable,
// runs gap_discover inquiries and asks for the names an inquiry did not bring. One Step per
// tick of the page's timer; every wait is read on the clock it was given, and the wait after a
// cancel is a state like the others.

#include "comm/BtModule.h"
#include "util/TickClock.h"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The inquiry's port: the module's operations, opened on the dongle's port index.
class CCommServices;

class IBtDiscoveryPort : public IBtModulePort
{
public:
    virtual bool Open(int index) = 0;
    virtual void Close() = 0;
};

// A port object of its own on the services' dongle. It is never in Bluetooth mode, so every
// command goes to the module as built.
std::unique_ptr<IBtDiscoveryPort> MakeDongleDiscoveryPort(CCommServices &services);

class CBtDiscovery
{
public:
    enum class EState {
        ResetStart,         // reset line on
        ResetHold,          // held for the reset's hold time
        WaitBoot,           // SystemInitalize, else the reset again
        WaitConnectable,    // the gap_set_mode answer, counted from the start of WaitBoot
        Discover,           // a new inquiry goes out
        WaitDiscoverAnswer, // the gap_discover answer, else the inquiry again
        Inquiry,            // results until the inquiry ends
        AskName,            // gap_get_remote_name for the asked device
        WaitNameAnswer,     // its answer, else asked again
        WaitName,           // the name itself, else asked again
        Cancelling,         // after gap_cancel_discovery, until the inquiry reports its end
        Stopped,            // port closed
    };

    static constexpr uint32_t kConnectableWaitMs = 1000;
    static constexpr uint32_t kAnswerTimeoutMs = 500;
    static constexpr uint32_t kNameTimeoutMs = 5000;
    static constexpr uint32_t kCancelWaitMs = 1000;
    // The unit of gap_discover's timeout.
    static constexpr uint32_t kInquiryUnitMs = 1280;
    static constexpr int kFirstDiscoveryLength = 5;
    // Once every device found has its name.
    static constexpr int kLaterDiscoveryLength = 8;
    static constexpr int kMaxName = 63;

    // One device seen by the inquiry.
    struct sBtFoundType
    {
        QString name;
        std::array<uint8_t, 6> address {};
    };

    // A device joined the found list, or its name arrived (its index in the list).
    using FoundHandler = std::function<void(int index)>;
    // A cancelled inquiry has ended and the port is closed: the dongle is free for the link.
    using StoppedHandler = std::function<void()>;

    CBtDiscovery(std::unique_ptr<IBtDiscoveryPort> port, ITickClock &clock);
    ~CBtDiscovery();
    CBtDiscovery(const CBtDiscovery &) = delete;
    CBtDiscovery &operator=(const CBtDiscovery &) = delete;

    void SetFoundHandler(FoundHandler handler) { m_OnFound = std::move(handler); }
    void SetStoppedHandler(StoppedHandler handler) { m_OnStopped = std::move(handler); }

    // Opens the port on the dongle (the result is not looked at: a port that does not open
    // keeps the machine cycling through the reset). A paused machine resumes where it stood;
    // a module that has booted skips the reset, with the state's time kept.
    void Start(int dongleIndex);
    // One tick: takes what arrived, then runs the state.
    void Step();
    // The page's timer stopped: the state's time stands still until the next Start.
    void Pause();
    // gap_cancel_discovery; Cancelling until gap_discovery_complete is received or
    // kCancelWaitMs have passed, then the port is closed (Stopped) and the stopped handler told.
    // The wait runs on the ticks of Step, never inside this call.
    void Cancel();

    EState State() const { return m_State; }
    uint32_t Elapsed() const { return TickSince(m_StateTick, m_Clock.GetTickCount()); }
    const std::vector<sBtFoundType> &Found() const { return m_Found; }
    int DiscoveryLength() const { return m_DiscoveryLength; }
    // The found entry whose name is asked for, -1 when none.
    int AskIndex() const { return m_AskIndex; }

    // A name from the module as text: its bytes are UTF-8 when they form valid UTF-8, Latin-1
    // otherwise; cut to kMaxName characters.
    static QString DecodeName(const char *bytes, int length);

private:
    struct Resume
    {
        EState state;
        uint32_t elapsed;
    };

    void GoTo(EState state, uint32_t now);
    void Send(uint32_t key, const void *params);
    void SendDiscoveryMode();
    void TakeDiscoveries();
    void TakeRemoteName(const BgapiPacketType &packet, uint32_t now);
    // After an inquiry or a name: the next nameless device is asked for, else a new inquiry.
    void AskOrDiscover(uint32_t now, bool sendMode);
    int FirstUnnamed() const;
    void Report(int index);

    std::unique_ptr<IBtDiscoveryPort> m_Port;
    ITickClock &m_Clock;
    CBtModuleReset m_Reset {CBtModuleReset::EMethod::ResetLine};
    FoundHandler m_OnFound;
    StoppedHandler m_OnStopped;
    EState m_State = EState::ResetStart;
    uint32_t m_StateTick = 0;
    // Where a paused machine goes on; a new machine stands at the reset, no time spent.
    std::optional<Resume> m_Resume = Resume {EState::ResetStart, 0};
    std::vector<sBtFoundType> m_Found;
    int m_DiscoveryLength = kFirstDiscoveryLength;
    int m_AskIndex = -1;
    // A step that runs while another is under way (a handler showing a box) returns at once.
    bool m_Busy = false;
};
