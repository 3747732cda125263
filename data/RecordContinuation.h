#pragma once
// Whether a run of points that starts at a given time goes on in a record, or starts one of its
// own. A record's later points take their times from its start and the sample step, so a run is
// laid on the record's grid only when its first point falls on the record's next slot.

#include <algorithm>
#include <cmath>

namespace recordjoin {

// How far a run's start may lie from the record's next slot and still be that slot: the
// logger gives its times and its period in 1/65536 s, so the grid and the logger's own clock
// may part by that much a point. Never more than a small part of the step.
inline double ContinuationSlack(double step, long long points)
{
    return std::min(step / 64.0, double(std::max(0LL, points) + 2) / 65536.0);
}

// True when a run that starts at `actual` continues a record of `points` points whose next
// slot is at `expected` (both in seconds, fraction included).
inline bool ContinuesRecord(double expected, double actual, double step, long long points)
{
    return std::fabs(expected - actual) <= ContinuationSlack(step, points);
}

} // namespace recordjoin
