#pragma once
// The longest time the event loop went without turning while some work ran in it: a 1 ms
// precise timer notes the gap between its firings. The idle figure is the same loop with no
// work (the machine's own scheduling noise).

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace bench {

// Runs f and keeps the longest time any such run took, in ms.
template <class F> void TimedMs(double &longest, F f)
{
    QElapsedTimer t;
    t.start();
    f();
    longest = std::max(longest, double(t.nsecsElapsed()) / 1e6);
}

class EventLoopProbe
{
public:
    EventLoopProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_last >= 0)
                m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
    }
    void Start()
    {
        m_clock.start();
        m_last = -1;
        m_longest = 0;
        m_timer.start();
    }
    void Stop() { m_timer.stop(); }
    // Longest gap between two firings, less the timer's own interval, in ms.
    double LongestStallMs() const { return std::max(0.0, double(m_longest) / 1e6 - 1.0); }

    // The stall of an idle loop over this many ms.
    static double IdleStallMs(int ms)
    {
        EventLoopProbe probe;
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        probe.Start();
        loop.exec();
        probe.Stop();
        return probe.LongestStallMs();
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    qint64 m_longest = 0;
};

} // namespace bench
