#pragma once
// Runs a logger's identification under way to its end as its events would, on a hand-moved
// clock: the port is looked at once a real millisecond and the clock moves one step in
// 'realMsPerStep', so a logger has at least that many times a try's 250 ms of real time to
// answer, however loaded the machine is. The RTS pulse runs out on the clock at once.

#include "comm/InstCommBase.h"
#include "util/TickClock.h"

#include <QThread>

inline void FinishIdentification(CInstCommBase &c, CManualTickClock &clock, unsigned realMsPerStep = 8)
{
    for (unsigned n = 1; c.IsIdentifying(); ++n) {
        c.IdentifyStep();
        if (!c.IsIdentifying())
            break;
        if (c.GetIdentifyPhase() == CInstCommBase::IdentifyPhase::RtsPulse) {
            clock.Advance(c.NextTimeoutIn());
            continue;
        }
        QThread::usleep(1000);
        if (n % realMsPerStep == 0)
            clock.Advance(1);
    }
}
