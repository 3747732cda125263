/*
 * Both conversions go through ToTm, which calls tzset when a look is due and then lets localtime_r
 * fill the parts. The pacing state is one process-wide ZoneWatch, whose mutex a conversion takes
 * only when a look seems due.
 */
#include "util/LocalZone.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <mutex>
#include <time.h>

namespace {

constexpr std::int64_t kLookEveryMs = 1000;

struct ZoneWatch
{
    std::mutex mutex;
    std::atomic<std::int64_t (*)()> clock{nullptr};
    std::atomic<std::int64_t> nextLook{INT64_MIN};
};

ZoneWatch &Watch()
{
    static ZoneWatch watch;
    return watch;
}

std::int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// tzset once a second at most: the C library's localtime_r keeps the zone it has, while
// each tzset costs a look at the zone file.
void LookForZoneChange()
{
    ZoneWatch &w = Watch();
    std::int64_t (*clock)() = w.clock.load(std::memory_order_relaxed);
    const std::int64_t now = clock ? clock() : SteadyMs();
    if (now < w.nextLook.load(std::memory_order_relaxed))
        return;
    std::lock_guard<std::mutex> lock(w.mutex);
    // A thread that waited here while another looked leaves now: with both at 5000, the first
    // stores 6000 and the second returns.
    if (now < w.nextLook.load(std::memory_order_relaxed))
        return;
    tzset();
    w.nextLook.store(now + kLookEveryMs, std::memory_order_relaxed);
}

} // namespace

namespace LocalZone {

bool ToTm(std::int64_t t, std::tm &out)
{
    LookForZoneChange();
    const std::time_t tt = std::time_t(t);
    return localtime_r(&tt, &out) != nullptr;
}

QDateTime ToDateTime(std::int64_t t)
{
    std::tm tm{};
    if (!ToTm(t, tm))
        return QDateTime();
    // tm_gmtoff is in seconds east of UTC at t itself, so summer and winter times each get their
    // own offset.
    return QDateTime::fromSecsSinceEpoch(t, Qt::OffsetFromUTC, int(tm.tm_gmtoff));
}

void SetClock(std::int64_t (*nowMs)())
{
    ZoneWatch &w = Watch();
    std::lock_guard<std::mutex> lock(w.mutex);
    w.clock.store(nowMs, std::memory_order_relaxed);
    // The new clock may count from a lower start; an old nextLook of 900000 would hold off looks
    // until it got there.
    w.nextLook.store(INT64_MIN, std::memory_order_relaxed);
}

} // namespace LocalZone
