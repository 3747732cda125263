#include "TestSupport.h"

#include "util/CTime.h"
#include "util/DateTimeText.h"
#include "util/LocalZone.h"
#include "util/NumberLocale.h"

#include <QLocale>

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace {

QString U(const char *s)
{
    return QString::fromUtf8(s);
}

// Seconds since 1970 of a wall-clock time in the tests' zone (CET/CEST).
std::int64_t Local(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime).toSecsSinceEpoch();
}

TEST(TestZone, IsCentralEuropean)
{
    // 2024-07-01 12:00 UTC is 14:00 summer time, 2024-01-15 12:00 UTC 13:00 winter time.
    EXPECT_EQ(Local(2024, 7, 1, 14, 0, 0), 1719835200);
    EXPECT_EQ(Local(2024, 1, 15, 13, 0, 0), 1705320000);
}

TEST(FormatElapsedSeconds, ZeroPartsLeftOut)
{
    struct Case { unsigned s; const char *text; };
    const Case cases[] = {
        {86400 + 3661, "1:01:01:01 (días:h:min:s)"},
        {86401, "1:01 (días:s)"},
        {3600, "01 (h)"},
        {3661, "01:01:01 (h:min:s)"},
        {61, "01:01 (min:s)"},
        {0, "0 (s)"},
        {59, "59 (s)"},
        {7 * 86400 + 120, "7:02 (días:min)"},
        {3605, "01:05 (h:s)"},
        {4294967295u, "49710:06:28:15 (días:h:min:s)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FormatElapsedSeconds(c.s), U(c.text)) << c.s;
}

TEST(FormatDurationSeconds, LayoutsAndUnits)
{
    ScopedNumberLocale l(QLocale::c());
    struct Case { double x; const char *text; };
    const Case cases[] = {
        {86400 + 3661.5, "1:01:01:01.500 (d:h:min:s)"},
        {59, "59 (s)"},
        {0.25, "250.000 (ms)"},
        {2.5e-6, "2.500 (μs)"},
        {0, ""},
        {-1, "- - -"},
        {3.5e-9, "3.500 (ns)"},
        {1e-10, ""},
        {2.3, "02.300 (s)"},       // rounded: 2.3 is 2.29999999999999982 in binary
        {4.35, "04.350 (s)"},
        {59.9996, "1:00.000 (min:s)"}, // the rounded milliseconds carry into the seconds
        {3725.25, "1:02:05.250 (h:min:s)"},
        {125, "2:05 (min:s)"},
        {7200, "2:00:00 (h:min:s)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FormatDurationSeconds(c.x), U(c.text)) << c.x;

    ScopedNumberLocale es(QLocale(QLocale::Spanish, QLocale::Spain));
    EXPECT_EQ(FormatDurationSeconds(0.25), QStringLiteral("250,000 (ms)"));
    EXPECT_EQ(FormatDurationSeconds(2.5), QStringLiteral("02,500 (s)"));
    EXPECT_EQ(FormatDurationSeconds(3725.25), QStringLiteral("1:02:05,250 (h:min:s)"));
}

TEST(FormatTimeSpanHms, AppendsTheNonZeroParts)
{
    struct Case { std::int64_t s; const char *text; };
    const Case cases[] = {
        {3725, "x1 h 2 min 5 s"},
        {60, "x1 min"},
        {0, "x"},
        {3605, "x1 h 5 s"},
        {7200, "x2 h"},
        {59, "x59 s"},
    };
    for (const Case &c : cases) {
        QString out = QStringLiteral("x");
        FormatTimeSpanHms(out, &c.s);
        EXPECT_EQ(out, U(c.text)) << c.s;
    }
    QString out = QStringLiteral("x");
    FormatTimeSpanHms(out, nullptr);
    EXPECT_EQ(out, QStringLiteral("x"));
}

TEST(FormatDateText, ShortDateOfTheLocalDay)
{
    ScopedNumberLocale es(QLocale(QLocale::Spanish, QLocale::Spain));
    // 23:30 UTC on 31 March is already 1 April in summer time.
    const std::int64_t t = QDateTime(QDate(2024, 3, 31), QTime(23, 30), Qt::UTC).toSecsSinceEpoch();
    EXPECT_EQ(FormatDateText(t), QStringLiteral("1/4/2024"));
    EXPECT_EQ(FormatDateText(0), U("- - -"));
    EXPECT_EQ(FormatDateText(Local(1979, 6, 1, 12, 0, 0)), U("- - -"));
    EXPECT_EQ(FormatDateText(Local(1980, 1, 1, 0, 0, 0)), QStringLiteral("1/1/1980"));
}

TEST(FormatTimeText, FractionAfterTheSecondsAndBeforeTheMarker)
{
    ScopedNumberLocale us(QLocale(QLocale::English, QLocale::UnitedStates));
    const std::int64_t t = Local(2024, 5, 6, 10, 23, 45);
    struct Case { double fraction; int digits; const char *text; };
    const Case cases[] = {
        {0.25, 2, "10:23:45.25 AM"},
        {0.004, 2, "10:23:45 AM"},     // rounds to nothing: no fraction
        {0.5, 0, "10:23:45 AM"},
        {0, 2, "10:23:45 AM"},
        {0.996, 2, "10:23:46 AM"},     // carried, not "10:23:451"
        {1.0, 2, "10:23:46 AM"},
        {1.25, 2, "10:23:45.25 AM"},   // only the part below one second counts
        {0.995, 3, "10:23:45.995 AM"},
        {0.5, 3, "10:23:45.5 AM"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FormatTimeText(t, c.fraction, c.digits), U(c.text)) << c.fraction << " " << c.digits;
    EXPECT_EQ(FormatTimeText(0, 0.5, 2), U("- - -"));
    // The carry may change the marker too.
    EXPECT_EQ(FormatTimeText(Local(2024, 5, 6, 11, 59, 59), 0.9999, 3), U("12:00:00 PM"));
}

TEST(FormatTimeText, CarryRollsOverTheMinuteAndUsesTheLocalePoint)
{
    ScopedNumberLocale es(QLocale(QLocale::Spanish, QLocale::Spain));
    EXPECT_EQ(FormatTimeText(Local(2024, 5, 6, 9, 59, 59), 0.999, 2), QStringLiteral("10:00:00"));
    EXPECT_EQ(FormatTimeText(Local(2024, 5, 6, 9, 5, 7), 0.25, 2), QStringLiteral("9:05:07,25"));
    // Summer and winter local times of the same UTC clock time.
    EXPECT_EQ(FormatTimeText(QDateTime(QDate(2024, 7, 1), QTime(12, 0), Qt::UTC).toSecsSinceEpoch(), 0, 0),
              QStringLiteral("14:00:00"));
    EXPECT_EQ(FormatTimeText(QDateTime(QDate(2024, 1, 1), QTime(12, 0), Qt::UTC).toSecsSinceEpoch(), 0, 0),
              QStringLiteral("13:00:00"));
}

TEST(FormatTimeOfDay, MarkerBeforeOrAfterAndOldYears)
{
    const QDateTime st(QDate(2024, 5, 6), QTime(22, 23, 45), Qt::LocalTime);
    {
        ScopedNumberLocale us(QLocale(QLocale::English, QLocale::UnitedStates));
        EXPECT_EQ(FormatTimeOfDay(st, 1, 0.5), QStringLiteral("10:23:45.5 PM"));
        EXPECT_EQ(FormatTimeOfDay(QDateTime(QDate(1979, 12, 31), QTime(1, 0), Qt::LocalTime), 1, 0.5), U("- - -"));
    }
    {
        // The marker in front: the fraction still goes after the seconds.
        // The marker in front and a unit word after the seconds: the fraction goes between.
        ScopedNumberLocale ko(QLocale(QLocale::Korean, QLocale::SouthKorea));
        EXPECT_EQ(FormatTimeOfDay(st, 1, 0.5), U("오후 10시 23분 45.5초"));
    }
}

TEST(TimeFormats, ComeFromTheLocaleWithoutZoneAndWithFullYears)
{
    EXPECT_EQ(TimeOfDayFormat(QLocale(QLocale::Spanish, QLocale::Spain)), QStringLiteral("H:mm:ss"));
    EXPECT_EQ(TimeOfDayFormat(QLocale(QLocale::English, QLocale::UnitedStates)), QStringLiteral("h:mm:ss AP"));
    EXPECT_EQ(ShortDateFormat(QLocale(QLocale::Spanish, QLocale::Spain)), QStringLiteral("d/M/yyyy"));
    EXPECT_EQ(ShortDateFormat(QLocale(QLocale::German, QLocale::Germany)), QStringLiteral("dd.MM.yyyy"));
}

TEST(CTimeToOleDateTime, LocalDateAndTime)
{
    const std::int64_t t = Local(2024, 10, 27, 2, 30, 15);
    QDateTime out;
    EXPECT_EQ(&CTimeToOleDateTime(out, &t), &out);
    EXPECT_EQ(out.date(), QDate(2024, 10, 27));
    EXPECT_EQ(out.time(), QTime(2, 30, 15));
    CTimeToOleDateTime(out, nullptr);
    EXPECT_FALSE(out.isValid());
}

TEST(CombineDateAndTime, DateOfOneWithTimeOfTheOther)
{
    const std::int64_t date = Local(2024, 3, 31, 23, 0, 0);   // summer time
    const std::int64_t time = Local(2024, 1, 10, 8, 15, 30);  // winter time
    const auto both = CombineDateAndTime(date, time);
    ASSERT_TRUE(both.has_value());
    EXPECT_EQ(*both, Local(2024, 3, 31, 8, 15, 30));
    EXPECT_EQ(*both, QDateTime(QDate(2024, 3, 31), QTime(6, 15, 30), Qt::UTC).toSecsSinceEpoch());

    // 02:30 does not exist on the spring-forward day: it becomes 03:30 summer time.
    const auto gap = CombineDateAndTime(date, Local(2024, 1, 10, 2, 30, 0));
    ASSERT_TRUE(gap.has_value());
    EXPECT_EQ(*gap, QDateTime(QDate(2024, 3, 31), QTime(1, 30), Qt::UTC).toSecsSinceEpoch());

    // Before 1970 the combination fails.
    EXPECT_FALSE(CombineDateAndTime(Local(1969, 12, 31, 10, 0, 0), time).has_value());
}

TEST(OleDate, DaysSince1899)
{
    const QDateTime noon(QDate(2000, 1, 1), QTime(12, 0), Qt::LocalTime);
    EXPECT_DOUBLE_EQ(ToOleDate(noon), 36526.5);
    EXPECT_EQ(FromOleDate(36526.5), noon);
    EXPECT_DOUBLE_EQ(ToOleDate(QDateTime(QDate(1899, 12, 30), QTime(0, 0), Qt::LocalTime)), 0.0);
    EXPECT_DOUBLE_EQ(ToOleDate(QDateTime(QDate(1899, 12, 29), QTime(6, 0), Qt::LocalTime)), -1.25);
    EXPECT_EQ(FromOleDate(-1.25), QDateTime(QDate(1899, 12, 29), QTime(6, 0), Qt::LocalTime));
    EXPECT_FALSE(FromOleDate(1e300).isValid());
}

TEST(FormatTimeWithMilliseconds, RoundedToTheNearestMillisecondWithTheUserPoint)
{
    const std::int64_t t = Local(2024, 7, 1, 14, 23, 15);
    struct Case
    {
        double fraction;
        const char *spanish;
        const char *c;
    };
    const Case cases[] = {
        {0.0, "14:23:15", "14:23:15"},
        {0.25, "14:23:15,250", "14:23:15.250"},
        // 0.9525 s is .953, never cut to .952.
        {0.9525, "14:23:15,953", "14:23:15.953"},
        {0.8361, "14:23:15,836", "14:23:15.836"},
        {0.0004, "14:23:15", "14:23:15"},
        {0.0005, "14:23:15,001", "14:23:15.001"},
        // Rounded up to a whole second: the next second, without milliseconds.
        {0.9996, "14:23:16", "14:23:16"},
        {1.0, "14:23:16", "14:23:16"},
    };
    for (const Case &k : cases) {
        {
            ScopedNumberLocale es(QLocale(QLocale::Spanish, QLocale::Spain));
            EXPECT_EQ(FormatTimeWithMilliseconds(t, k.fraction), U(k.spanish)) << k.fraction;
        }
        ScopedNumberLocale c(QLocale::c());
        EXPECT_EQ(FormatTimeWithMilliseconds(t, k.fraction), U(k.c)) << k.fraction;
    }
    EXPECT_EQ(FormatTimeWithMilliseconds(0, 0.5), FormatTimeText(0, 0.0, 0));
}

} // namespace

namespace {

std::atomic<std::int64_t> g_zoneClockMs{5000};
std::int64_t ZoneClock() { return g_zoneClockMs.load(); }

// Runs with the zone of a TZ text and gives the tests' own back afterwards.
class ZoneChange : public ::testing::Test
{
protected:
    void SetUp() override { LocalZone::SetClock(&ZoneClock); }
    void TearDown() override
    {
        setenv("TZ", kTestTimeZone, 1);
        LocalZone::SetClock(nullptr);
        tzset();
    }
    static void Advance(std::int64_t ms) { g_zoneClockMs += ms; }
};

} // namespace

TEST_F(ZoneChange, TextsKeepTheZoneForASecondAndThenFollowTheSystem)
{
    ScopedNumberLocale es(QLocale(QLocale::Spanish, QLocale::Spain));
    // 22:30 UTC on 1 July 2024: 00:30 on 2 July in Madrid, 18:30 on 1 July in New York.
    const std::int64_t t = QDateTime(QDate(2024, 7, 1), QTime(22, 30), Qt::UTC).toSecsSinceEpoch();
    struct Step { const char *tz; std::int64_t advanceMs; const char *date; const char *time; int hour; };
    const Step steps[] = {
        {kTestTimeZone, 0, "2/7/2024", "0:30:00", 0},
        {"EST5EDT,M3.2.0,M11.1.0", 999, "2/7/2024", "0:30:00", 0},  // within the second: kept
        {"EST5EDT,M3.2.0,M11.1.0", 1, "1/7/2024", "18:30:00", 18},   // looked again
        {"UTC0", 5000, "1/7/2024", "22:30:00", 22},
    };
    for (const Step &s : steps) {
        setenv("TZ", s.tz, 1);
        Advance(s.advanceMs);
        EXPECT_EQ(FormatDateText(t), QString::fromLatin1(s.date)) << s.tz;
        EXPECT_EQ(FormatTimeText(t, 0.0, 0), QString::fromLatin1(s.time)) << s.tz;
        EXPECT_EQ(CTime(t).GetHour(), s.hour) << s.tz;
        QDateTime local;
        EXPECT_EQ(CTimeToOleDateTime(local, &t).toSecsSinceEpoch(), t) << "the same instant";
    }
}

// Texts of consecutive seconds, as rows of a trend export ask for them, are the locale's own
// text of each time, whatever digits and markers the locale's format holds.
TEST(FormatTimeText, ConsecutiveSecondsReadAsTheLocaleWritesThem)
{
    const QLocale locales[] = {QLocale::c(), QLocale(QLocale::Spanish, QLocale::Spain),
                               QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::German, QLocale::Germany),
                               QLocale(QLocale::Arabic, QLocale::Egypt), QLocale(QLocale::Persian, QLocale::Iran)};
    const std::int64_t start = Local(2024, 5, 6, 11, 58, 50);
    for (const QLocale &locale : locales) {
        ScopedNumberLocale scoped(locale);
        const QString format = TimeOfDayFormat(locale);
        for (std::int64_t t = start; t < start + 150; t += (t - start) % 7 == 3 ? 2 : 1) {
            const QDateTime local = QDateTime::fromSecsSinceEpoch(t);
            ASSERT_EQ(FormatTimeText(t, 0.0, 0), locale.toString(local.time(), format))
                << locale.name().toStdString() << " " << t - start;
        }
    }
}
