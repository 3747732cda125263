#pragma once
#include <QDateTime>
#include <QLocale>
#include <QString>

#include <cstdint>
#include <optional>

// Texts of dates, times of day and durations for lists, property rows, reports and axes.
// Times are seconds since 1970 UTC shown in local time; 0 means "no time" and shows as
// message 612, as does any date before 1980. Dates and times follow NumberLocale.

// The locale's short date format, two-digit years widened to four.
QString ShortDateFormat(const QLocale &locale);
// The locale's time-of-day format with seconds and without the time-zone name.
QString TimeOfDayFormat(const QLocale &locale);

QString FormatDateText(std::int64_t t);
// The time of day of t, with the fraction of a second (digits > 0) after the seconds.
QString FormatTimeText(std::int64_t t, double fraction, int digits);
// The same for a local date and time. A fraction that rounds up to a whole second at
// these digits is carried into the seconds (10:23:45 + 0.996 shows 10:23:46).
QString FormatTimeOfDay(const QDateTime &local, int digits, double fraction);

// The time of day of t with the milliseconds of the fraction, rounded, in three digits after
// the seconds and the user's decimal point (none for a whole second; a fraction that rounds
// to 1000 ms is the next second). Every view shows a point's time this way.
QString FormatTimeWithMilliseconds(std::int64_t t, double fraction);

// Colon text with a unit legend, zero parts left out: 1:01:01:01 (días:h:min:s).
QString FormatElapsedSeconds(unsigned seconds);
// Colon text down to milliseconds (rounded), or a value in ms, μs or ns below one second.
QString FormatDurationSeconds(double seconds);
// Appends "H h M min S s", each part only when above 0; nothing for a null span.
void FormatTimeSpanHms(QString &out, const std::int64_t *spanSeconds);

// The local date and time of *t; invalid for a null t.
QDateTime &CTimeToOleDateTime(QDateTime &out, const std::int64_t *t);
// The local date of date with the local time of day of time; nothing when a part cannot be
// converted or the date is before 1970. A time in the spring-forward gap moves on by the
// gap, as the C library's mktime does.
std::optional<std::int64_t> CombineDateAndTime(std::int64_t date, std::int64_t time);

// Days since 1899-12-30 with the time of day as fraction, the database's date values.
double ToOleDate(const QDateTime &local);
QDateTime FromOleDate(double oleDate);
