// One operation of the operation dialog, the erase progress; the shared step machine that
// ticks it is in InstOpsSteps.cpp.

#include "comm/InstOpsSteps.h"

#include "data/RegisterMap.h"
#include "util/MessageBox.h"
#include "util/ResString.h"

#include <algorithm>

namespace RM = RegisterMap;

// ---------------------------------------------------------------------------------------------
// Erase progress.

void CInstOpsSteps::EraseProgressStep()
{
    if (!ReplyReady()) {
        if (M().GetElapsedSinceSend() > 1000)
            SendRead(m_RegisterAddress, 1);
    } else if (M().m_LastReply.Function != CModBusMaster::kFnReadRegisters) {
        ClearFlags();
    } else if (M().m_LastReply.Data[0] != 2) {
        SendRead(m_RegisterAddress, 1);
        ClearFlags();
    } else {
        const int h = M().m_LastReply.Data[1];
        const int l = M().m_LastReply.Data[2];
        // No units (a small memory) means the first reply already reports the end.
        const int percent = m_EraseUnits == 0 ? 100 : std::min(100, int(double(h) / m_EraseUnits * 100.0));
        SetStatusText(QString::asprintf(qPrintable(LoadResString(unsigned(m_ProgressFormatId))), percent));
        // Each reply shows the logger is there; only a rising word shows the erase is.
        RestartClock();
        if (h > m_EraseHighest) {
            m_EraseHighest = h;
            m_EraseMoveTick = Now();
        }
        if (l != 0) {
            // A page the logger could not erase: the message tells which; the run itself ended
            // normally, so the directory is read again as after any erase.
            AppMessageBox(QString::asprintf(qPrintable(LoadResString(Str::k202_ErrorPagina)), (l & 0x7F) * 256 + h), MB_OK);
            Finish(IDOK);
            return;
        }
        if (h >= m_EraseUnits) {
            SetStatusTextId(Str::k204_TransferenciaCompletada);
            Finish(IDOK);
            return;
        }
        ClearFlags();
    }
    if (TickDelta(m_EraseMoveTick, Now()) > kEraseStallMs)
        Finish(IDCANCEL, Str::k205_NoPuedeComunicar, MB_ICONHAND);
}

