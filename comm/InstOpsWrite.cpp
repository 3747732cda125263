// One operation of the operation dialog, the register write; the shared step machine that
// ticks it is in InstOpsSteps.cpp.

#include "comm/InstOpsSteps.h"

#include "data/RegisterMap.h"
#include "util/MessageBox.h"
#include "util/ResString.h"

#include <algorithm>

namespace RM = RegisterMap;

// ---------------------------------------------------------------------------------------------
// Write registers.

void CInstOpsSteps::WriteStep()
{
    const uint32_t r = M().CheckReply(m_DeviceAddress, CModBusMaster::kFnWriteRegisters, uint16_t(m_RegisterAddress),
                                      uint16_t(m_RegisterCount));
    if (r == 0) {
        SetStatusTextId(Str::k193_TransmisionConfiguracionCompletada);
        Finish(IDOK);
    } else if (r > 500) {
        // The same write again after a short pause.
        PauseThen(25, [this] { SendWrite(); });
    }
}

