#pragma once
// Millisecond tick counter in the manner of GetTickCount: 32 bits, wraps after ~49.7 days.
// Every timed state machine takes its time from an ITickClock so tests can step time by hand.

#include <QElapsedTimer>

#include <atomic>
#include <cstdint>

class ITickClock
{
public:
    virtual ~ITickClock() = default;
    virtual uint32_t GetTickCount() const = 0;
};

// Monotonic clock of the machine.
class CRealTickClock : public ITickClock
{
public:
    CRealTickClock() { m_timer.start(); }
    uint32_t GetTickCount() const override { return uint32_t(m_offset + uint64_t(m_timer.elapsed())); }
    // Lets a test start the counter just before its wrap.
    void SetOffset(uint32_t offset) { m_offset = offset; }

private:
    QElapsedTimer m_timer;
    uint32_t m_offset = 1; // never 0 at start: a tick of 0 has a meaning of its own in the link code
};

// Clock that only moves when told to; safe to read from another thread.
class CManualTickClock : public ITickClock
{
public:
    explicit CManualTickClock(uint32_t start = 1000) : m_now(start) {}
    uint32_t GetTickCount() const override { return m_now.load(); }
    void Set(uint32_t now) { m_now.store(now); }
    void Advance(uint32_t ms) { m_now.fetch_add(ms); }

private:
    std::atomic<uint32_t> m_now;
};

// Milliseconds from 'from' to 'now'; 0 when the counter went backwards or wrapped,
// so a wrapped counter never adds to an elapsed time.
inline uint32_t TickDelta(uint32_t from, uint32_t now) { return now > from ? now - from : 0; }

// Milliseconds from 'from' to 'now' across a wrap of the counter: the measure for periods and
// waits (all far shorter than the counter's ~49.7 days). A counter that went backwards reads as
// a long time, so a period check passes at once instead of stalling.
inline uint32_t TickSince(uint32_t from, uint32_t now) { return now - from; }
