#pragma once
// A 1 ms precise timer that counts its firings from its start: a count that grew while some work
// ran shows the event loop kept turning meanwhile.

#include <QTimer>

class TimerTicks
{
public:
    TimerTicks()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { ++m_count; });
        m_timer.start();
    }
    int Count() const { return m_count; }

private:
    QTimer m_timer;
    int m_count = 0;
};
