#pragma once
// Whole-second time stamps in the manner of the Windows CTime: 64-bit seconds since
// 1970-01-01 00:00:00 UTC, with the calendar parts taken in the PC's local time.
// Sub-second parts travel beside it as a separate double wherever they matter.

#include "util/LocalZone.h"

#include <compare>
#include <cstdint>
#include <ctime>

class CTimeSpan
{
public:
    constexpr CTimeSpan() = default;
    constexpr CTimeSpan(std::int64_t seconds) : m_span(seconds) {}
    constexpr CTimeSpan(std::int64_t days, int hours, int minutes, int seconds)
        : m_span(((days * 24 + hours) * 60 + minutes) * 60 + seconds) {}

    constexpr std::int64_t GetTimeSpan() const { return m_span; }
    constexpr std::int64_t GetTotalSeconds() const { return m_span; }
    constexpr std::int64_t GetTotalMinutes() const { return m_span / 60; }
    constexpr std::int64_t GetTotalHours() const { return m_span / 3600; }
    constexpr std::int64_t GetDays() const { return m_span / 86400; }
    constexpr int GetHours() const { return int(m_span / 3600 % 24); }
    constexpr int GetMinutes() const { return int(m_span / 60 % 60); }
    constexpr int GetSeconds() const { return int(m_span % 60); }

    constexpr CTimeSpan operator+(CTimeSpan o) const { return m_span + o.m_span; }
    constexpr CTimeSpan operator-(CTimeSpan o) const { return m_span - o.m_span; }
    constexpr CTimeSpan operator-() const { return -m_span; }
    constexpr auto operator<=>(const CTimeSpan &) const = default;

private:
    std::int64_t m_span = 0;
};

class CTime
{
public:
    constexpr CTime() = default;
    constexpr CTime(std::int64_t seconds) : m_time(seconds) {}
    // Local calendar time; a time that the local clock skips or repeats is resolved by mktime.
    CTime(int year, int month, int day, int hour, int minute, int second)
    {
        std::tm tm{};
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        tm.tm_hour = hour;
        tm.tm_min = minute;
        tm.tm_sec = second;
        tm.tm_isdst = -1;
        m_time = std::int64_t(std::mktime(&tm));
    }

    static CTime GetCurrentTime() { return CTime(std::int64_t(std::time(nullptr))); }

    constexpr std::int64_t GetTime() const { return m_time; }

    // Local calendar parts; false when the value cannot be converted.
    bool GetLocalTm(std::tm &out) const { return LocalZone::ToTm(m_time, out); }
    int GetYear() const { return part(&std::tm::tm_year) + 1900; }
    int GetMonth() const { return part(&std::tm::tm_mon) + 1; }
    int GetDay() const { return part(&std::tm::tm_mday); }
    int GetHour() const { return part(&std::tm::tm_hour); }
    int GetMinute() const { return part(&std::tm::tm_min); }
    int GetSecond() const { return part(&std::tm::tm_sec); }
    int GetDayOfWeek() const { return part(&std::tm::tm_wday) + 1; }  // 1 = Sunday

    constexpr CTime operator+(CTimeSpan s) const { return m_time + s.GetTimeSpan(); }
    constexpr CTime operator-(CTimeSpan s) const { return m_time - s.GetTimeSpan(); }
    constexpr CTimeSpan operator-(CTime o) const { return m_time - o.m_time; }
    // Plain second counts, so that t + 5 and t - 5 are not ambiguous.
    constexpr CTime operator+(std::int64_t s) const { return m_time + s; }
    constexpr CTime operator-(std::int64_t s) const { return m_time - s; }
    CTime &operator+=(CTimeSpan s) { m_time += s.GetTimeSpan(); return *this; }
    CTime &operator-=(CTimeSpan s) { m_time -= s.GetTimeSpan(); return *this; }
    constexpr auto operator<=>(const CTime &) const = default;

private:
    int part(int std::tm::*field) const
    {
        std::tm tm{};
        return GetLocalTm(tm) ? tm.*field : 0;
    }

    std::int64_t m_time = 0;
};
