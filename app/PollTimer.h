#pragma once
// The program's heartbeat, timer 319: every tick polls the instruments through the shown view
// unless the document's poll gate is closed, then refreshes the command states. A tick that
// arrives while one is being handled (a modal loop inside a poll step) is dropped. While no
// logger is being polled it ticks slowly, so an idle program is hardly woken.

#include <QObject>
#include <QTimer>

#include <functional>

class CTsxDoc;

class CPollTimer : public QObject
{
    Q_OBJECT
public:
    static constexpr int kTimerId = 319;
    // The old timer asked for 1 ms and got the system's timer resolution (about 16 ms). 10 ms
    // keeps every poll exchange at least that quick without waking an idle program a thousand
    // times a second.
    static constexpr int kPeriodMs = 10;
    // With nothing to poll only the command states and removed ports are looked after: four
    // ticks a second keep them current without waking the program a hundred times a second.
    static constexpr int kIdlePeriodMs = 250;

    explicit CPollTimer(QObject *parent = nullptr);

    void SetDocument(CTsxDoc *doc) { m_doc = doc; }
    // What a tick polls (the frame's PollViews) and what it refreshes afterwards.
    void SetPollViews(std::function<void()> poll) { m_poll = std::move(poll); }
    void SetAfterTick(std::function<void()> after) { m_after = std::move(after); }
    // Whether a logger is being polled (or something else needs the quick ticks); without it
    // the timer always ticks quickly.
    void SetHasWork(std::function<bool()> work) { m_hasWork = std::move(work); }

    // False (and message 2363) when the timer cannot run; the program then runs without polling.
    bool Start();
    void Stop();
    bool IsRunning() const { return m_timer.isActive(); }
    int Period() const { return m_timer.interval(); }

    // One tick, as the timer runs it; it picks the period of the ticks that follow.
    void OnTimer();
    // Quick ticks now, for work that has just begun (a link opened).
    void Wake();
    int PolledTicks() const { return m_polled; }

private:
    void SetPeriod(int ms);

    QTimer m_timer;
    CTsxDoc *m_doc = nullptr;
    std::function<void()> m_poll;
    std::function<void()> m_after;
    std::function<bool()> m_hasWork;
    bool m_inTick = false;
    int m_polled = 0;
};
