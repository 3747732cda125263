#pragma once
// The PC's time zone, looked up once and reused by every date and time text. The C library
// keeps the zone it read; it is asked to look again (TZ and /etc/localtime, which it reads
// anew only when they changed) at most once a second, so a change of the system's zone
// still shows within a second.

#include <QDateTime>

#include <cstdint>
#include <ctime>

namespace LocalZone {

// Local calendar parts of t; false when t cannot be converted.
bool ToTm(std::int64_t t, std::tm &out);
// Local date and time of t, holding its offset from UTC; invalid when t cannot be converted.
QDateTime ToDateTime(std::int64_t t);

// Milliseconds of a steady clock that pace the look for a zone change; null restores the
// machine's. The next use looks again.
void SetClock(std::int64_t (*nowMs)());

} // namespace LocalZone
