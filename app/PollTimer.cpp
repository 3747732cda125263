#include "app/PollTimer.h"

#include "app/TsxDoc.h"
#include "util/MessageBox.h"

CPollTimer::CPollTimer(QObject *parent) : QObject(parent)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(kPeriodMs);
    connect(&m_timer, &QTimer::timeout, this, &CPollTimer::OnTimer);
}

bool CPollTimer::Start()
{
    m_timer.start();
    if (!m_timer.isActive()) {
        AppMessageBoxId(Str::k2363_NoPuedeCrear, MB_ICONERROR);
        return false;
    }
    return true;
}

void CPollTimer::Stop() { m_timer.stop(); }

void CPollTimer::OnTimer()
{
    if (m_inTick)
        return;
    m_inTick = true;
    if ((!m_doc || m_doc->PollSuspendCount() <= 0) && m_poll) {
        ++m_polled;
        m_poll();
    }
    m_inTick = false;
    if (m_after)
        m_after();
    SetPeriod(!m_hasWork || m_hasWork() ? kPeriodMs : kIdlePeriodMs);
}

void CPollTimer::Wake() { SetPeriod(kPeriodMs); }

void CPollTimer::SetPeriod(int ms)
{
    // Setting the interval restarts a running timer: only a change does.
    if (m_timer.interval() != ms)
        m_timer.setInterval(ms);
}
