#pragma once
// The dongle's BT121 module as the Bluetooth steps drive it through a port: sending one
// command, taking in what arrived, and the module reset that both the inquiry of the wizard
// and the bonding step begin with.

#include "comm/CP210xBT121.h"

#include <cstdint>

// The port a Bluetooth step talks to the module through.
class IBtModulePort
{
public:
    virtual ~IBtModulePort() = default;
    // The BGAPI codec of the port (the received-packet list is process-wide).
    virtual CCP210xBT121 &Codec() = 0;
    virtual int PollPort() = 0;
    virtual int Read(uint8_t *buffer, int count) = 0;
    virtual void Write(const uint8_t *data, int count) = 0;
    virtual void SetRTS() = 0;
    // The bridge's DTR is the module's reset line.
    virtual void SetDTR() = 0;
    virtual void ClrDTR() = 0;
};

namespace BtModule {
inline constexpr int kCommandBufferSize = 128;
inline constexpr int kReadChunk = 1024;

// Builds the command and writes it as built; the write's result is not looked at.
void Send(IBtModulePort &port, uint32_t key, const void *params);
// Polls the port and hands up to 1024 bytes of its ring to the codec (not parsed yet).
void TakeReceived(IBtModulePort &port);
} // namespace BtModule

// Restarting the module and waiting for its report that it is up. The caller keeps the phase
// and the time (the bonding step reads the operation's step clock, the inquiry its own):
// Begin; once HoldOver, Release; then wait until Booted, or start again once BootTimedOut.
class CBtModuleReset
{
public:
    // The reset line held for the hold time (the inquiry's own port), or system_reset (the
    // bonding step, on the link's port).
    enum class EMethod { ResetLine, ResetCommand };

    static constexpr uint32_t kHoldMs = 110;
    static constexpr uint32_t kBootTimeoutMs = 2000;

    explicit CBtModuleReset(EMethod method) : m_Method(method) {}

    void Begin(IBtModulePort &port);
    static bool HoldOver(uint32_t elapsedMs) { return elapsedMs >= kHoldMs; }
    // Empties the received list of what came before the module restarted.
    void Release(IBtModulePort &port);
    bool Booted(IBtModulePort &port) const;
    static bool BootTimedOut(uint32_t elapsedMs) { return elapsedMs > kBootTimeoutMs; }

private:
    EMethod m_Method;
    // SystemInitalize came during the hold of a commanded reset, before the list was emptied.
    bool m_BootSeen = false;
};
