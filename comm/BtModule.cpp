#include "comm/BtModule.h"

void BtModule::Send(IBtModulePort &port, uint32_t key, const void *params)
{
    uint8_t buffer[kCommandBufferSize] = {};
    const int n = port.Codec().BuildCommand(key, buffer, int(sizeof buffer), params);
    if (n > 0)
        port.Write(buffer, n);
}

void BtModule::TakeReceived(IBtModulePort &port)
{
    port.PollPort();
    uint8_t bytes[kReadChunk];
    const int n = port.Read(bytes, int(sizeof bytes));
    if (n > 0)
        port.Codec().AppendReceived(bytes, n);
}

void CBtModuleReset::Begin(IBtModulePort &port)
{
    m_BootSeen = false;
    port.SetRTS();
    if (m_Method == EMethod::ResetLine) {
        port.SetDTR();
        return;
    }
    // Whatever the module said before this reset (another port's run, an earlier boot) is
    // stale; from here on the list holds only what follows the reset.
    port.Codec().ResetAll();
    const uint8_t mode = 0;
    BtModule::Send(port, Bgapi::CmdSystemReset, &mode);
}

void CBtModuleReset::Release(IBtModulePort &port)
{
    if (m_Method == EMethod::ResetLine) {
        // Held in reset until now, the module cannot have reported anything of this restart.
        port.Codec().ResetAll();
        port.ClrDTR();
        return;
    }
    // A module that boots within the hold must not lose its report to the clear.
    m_BootSeen = port.Codec().FindPacket(Bgapi::EvtSystemInitalize) >= 0;
    port.Codec().ResetAll();
}

bool CBtModuleReset::Booted(IBtModulePort &port) const
{
    return m_BootSeen || port.Codec().FindPacket(Bgapi::EvtSystemInitalize) >= 0;
}
