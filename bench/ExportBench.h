#pragma once
// What the export benchmarks share: large decoded sessions, and a meter of how long the UI
// thread's event loop goes without serving its events while an export runs.

#include "data/DataDecode.h"
#include "data/RecSession.h"
#include "tools/fixtures/MemoryImageBuilder.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace bench {

// A session of `channels` channels with at least `rows` points each, one per `step` seconds,
// its report period the first `rows` points.
inline std::unique_ptr<CRecSession> MakeExportSession(int channels, int rows, double step)
{
    constexpr int kPageSize = 256;
    const int setsPerPage = (kPageSize - 10) / (2 * channels);
    const int pages = std::min(65535, rows / setsPerPage + 3);
    std::vector<std::uint8_t> image = fixture::LargeMemoryImage(pages * kPageSize, kPageSize, 5244, channels);
    auto session = std::make_unique<CRecSession>();
    if (session->LoadSessionData(image, {}, kPageSize) != 1 || !session->GetSessionData())
        return nullptr;
    for (ChannelDataType &c : session->GetSessionData()->Channels)
        c.Series.SetSampleStep(step);
    const int points = session->GetSessionData()->Channels.front().Series.GetNumDatapoints();
    if (points < rows)
        return nullptr;
    session->m_reportFirstPoint = 0;
    session->m_reportLastPoint = rows - 1;
    return session;
}

// A 1 ms timer on the UI thread: the longest gap between two of its ticks, less the period,
// is the longest time the event loop left its events waiting (painting, input, Cancel).
class StallMeter : public QObject
{
public:
    StallMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const std::int64_t now = m_clock.nsecsElapsed();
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
    double LongestMs() const { return std::max<std::int64_t>(0, m_longest - 1000000) / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    std::int64_t m_last = -1;
    std::int64_t m_longest = 0;
};

} // namespace bench
