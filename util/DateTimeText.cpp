/*
 * Turns time stamps, fractions of a second and durations into display text for the user's locale,
 * and converts between local date-times and OLE day numbers. Stamps are broken into local calendar
 * parts by LocalZone; a zero, unconvertible or too early one becomes the shared NoValue text. The
 * clock formatters pass whole seconds to TimeOfDayText, which takes the base text from
 * WholeSecondText and then adds the fraction or moves on to the next second. The date text and the
 * whole-second text are cached per thread and rebuilt when the locale changes, so those caches
 * need no lock.
 */
#include "util/DateTimeText.h"

#include "util/LocalZone.h"
#include "util/NumberLocale.h"
#include "util/NumberText.h"
#include "util/ResString.h"
#include "util/ValueCodec.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

namespace {

// Stamps whose local year is earlier than this show as NoValue in the date and clock formatters,
// just as zero does.
constexpr int kFirstShownYear = 1980;

QString NoValue()
{
    return LoadResString(Str::k612);
}

QDateTime LocalTime(std::int64_t t)
{
    return LocalZone::ToDateTime(t);
}

QString Num2(std::int64_t v)
{
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

// The leading zeros keep the place value after a decimal point: 7 ms must give "007", since "7"
// would read as 700 ms.
QString Num3(std::int64_t v)
{
    return QStringLiteral("%1").arg(v, 3, 10, QLatin1Char('0'));
}

// Removes the format letters of one kind outside quoted text, with the brackets and blanks
// they leave behind.
QString DropFormatLetter(const QString &format, QChar letter)
{
    // For example, "HH:mm:ss (t)" without its t leaves "HH:mm:ss ()"; the empty brackets go next,
    // and simplified() trims the blank left at the end. A doubled quote flips the flag twice, so
    // it leaves the quoting state as it was.
    QString out;
    bool quoted = false;
    for (QChar c : format) {
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (!quoted && c == letter)
            continue;
        out += c;
    }
    out.replace(QLatin1String("()"), QString());
    out.replace(QLatin1String("[]"), QString());
    return out.simplified();
}

} // namespace

namespace {

// The time of day in whole seconds. Rows of a tenth of a second share it ten times in a row,
// and rows of a second share all but its seconds with the rest of their minute: the format,
// the text of the minute and where its two second digits stand are kept.
QString WholeSecondText(const QLocale &locale, const QTime &seconds)
{
    thread_local struct
    {
        QLocale locale;
        bool known = false;
        QString format;
        int minute = -1;      // hour * 60 + minute of minuteText
        QString minuteText;   // the minute's second 0
        qsizetype secondsAt = -1;
        QTime time;
        QString text;
    } last;
    // A new locale invalidates everything derived from the old one: minute -1 forces the minute
    // text and the digit position to be rebuilt, and the invalid time stops the old text from
    // being returned.
    if (!last.known || !(last.locale == locale)) {
        last.locale = locale;
        last.format = TimeOfDayFormat(locale);
        last.known = true;
        last.minute = -1;
        last.time = QTime();
    }
    if (last.time.isValid() && last.time == seconds)
        return last.text;
    const int minute = seconds.hour() * 60 + seconds.minute();
    if (minute != last.minute) {
        last.minute = minute;
        last.minuteText = locale.toString(QTime(seconds.hour(), seconds.minute(), 0), last.format);
        // Second 59 against second 0: a two-digit seconds field shows as the only difference.
        const QString probe = locale.toString(QTime(seconds.hour(), seconds.minute(), 59), last.format);
        // Stays -1 unless the probe proves that the digits can be patched. Texts of different
        // length, as "0" against "59" in a one-digit seconds field, a format without seconds, or
        // digits other than 0-9 all fall back to full formatting for each new second.
        last.secondsAt = -1;
        if (probe.size() == last.minuteText.size()) {
            qsizetype first = -1, count = 0;
            for (qsizetype i = 0; i < probe.size(); ++i) {
                if (probe[i] != last.minuteText[i]) {
                    first = first < 0 ? i : first;
                    ++count;
                }
            }
            if (count == 2 && probe.mid(first, 2) == QLatin1String("59")
                && last.minuteText.mid(first, 2) == QLatin1String("00"))
                last.secondsAt = first;
        }
    }
    // Only the two second digits are overwritten in a copy of the minute's text: second 42 puts
    // '4' and '2' over "00", while any marker after them stays in place.
    if (last.secondsAt >= 0) {
        last.text = last.minuteText;
        last.text[last.secondsAt] = QLatin1Char(char('0' + seconds.second() / 10));
        last.text[last.secondsAt + 1] = QLatin1Char(char('0' + seconds.second() % 10));
    } else {
        last.text = locale.toString(seconds, last.format);
    }
    last.time = seconds;
    return last.text;
}

QString TimeOfDayText(const QTime &seconds, int digits, double fraction);

} // namespace

QString ShortDateFormat(const QLocale &locale)
{
    // The test for "yyyy" has to come first, because replacing "yy" within it would double the
    // year field. "d/M/yy" becomes "d/M/yyyy".
    QString format = locale.dateFormat(QLocale::ShortFormat);
    // Windows' short dates carry the whole year; Qt's often only two digits.
    if (!format.contains(QLatin1String("yyyy")) && format.contains(QLatin1String("yy")))
        format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    return format;
}

QString TimeOfDayFormat(const QLocale &locale)
{
    return DropFormatLetter(locale.timeFormat(QLocale::LongFormat), QLatin1Char('t'));
}

QString FormatDateText(std::int64_t t)
{
    if (t == 0)
        return NoValue();
    std::tm tm{};
    if (!LocalZone::ToTm(t, tm) || tm.tm_year + 1900 < kFirstShownYear)
        return NoValue();
    const QLocale &locale = NumberLocale::Current();
    // Lists and exports ask for the same day row after row: its text is kept.
    thread_local struct
    {
        QLocale locale;
        int year = -1;
        int yearDay = -1;
        QString text;
    } last;
    // Year and day of the year together identify the local day. The initial -1 values cannot
    // match, as years before kFirstShownYear have already returned.
    if (last.year != tm.tm_year || last.yearDay != tm.tm_yday || !(last.locale == locale)) {
        const QDate date(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
        last.text = locale.toString(date, ShortDateFormat(locale));
        last.locale = locale;
        last.year = tm.tm_year;
        last.yearDay = tm.tm_yday;
    }
    return last.text;
}

QString FormatTimeText(std::int64_t t, double fraction, int digits)
{
    if (t == 0)
        return NoValue();
    std::tm tm{};
    if (!LocalZone::ToTm(t, tm) || tm.tm_year + 1900 < kFirstShownYear)
        return NoValue();
    // A leap second may arrive as 60, which QTime would reject as invalid, so it is shown as 59.
    return TimeOfDayText(QTime(tm.tm_hour, tm.tm_min, std::min(tm.tm_sec, 59)), digits, fraction);
}

QString FormatTimeOfDay(const QDateTime &local, int digits, double fraction)
{
    if (!local.isValid() || local.date().year() < kFirstShownYear)
        return NoValue();
    const QTime time = local.time();
    // The milliseconds of local are dropped here; the digits after the second come from fraction
    // alone.
    return TimeOfDayText(QTime(time.hour(), time.minute(), time.second()), digits, fraction);
}

namespace {

QString TimeOfDayText(const QTime &seconds, int digits, double fraction)
{
    const QLocale &locale = NumberLocale::Current();
    QString text = WholeSecondText(locale, seconds);
    if (digits <= 0 || fraction == 0)
        return text;

    // Only values above 1 are reduced, so 2.25 becomes 0.25 while exactly 1.0 is kept and carries
    // into the next second below.
    double f = fraction;
    if (f > 1)
        f = std::fmod(f, 1.0);
    // A fraction that rounds to nothing at this precision adds no digits: 0.004 at two digits is
    // 0.4 of a unit. Negative fractions leave here too.
    if (RoundToInt64(f * std::pow(10.0, digits)) <= 0)
        return text;
    // 0.996 at two digits prints as 1.00: that is the next second (marker included), not ":451".
    if (FormatFixedDecimals(f, digits).startsWith(QLatin1Char('1')))
        return WholeSecondText(locale, seconds.addSecs(1));

    // Steps back over a trailing marker so that the fraction follows the last digit: "3:04:05 PM"
    // splits at 7, before " PM".
    qsizetype split = text.size();
    while (split > 0 && !text[split - 1].isDigit())
        --split;
    QString part;
    FormatTrimmedFixed(part, digits, f);
    return text.left(split) + part + text.mid(split, 256);
}

} // namespace

QString FormatTimeWithMilliseconds(std::int64_t t, double fraction)
{
    const double f = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    int ms = int(std::lround(f * 1000.0));
    // The carry is made on the stamp before it is formatted, so minutes and hours follow. A
    // fraction of 0.9996 rounds to 1000 ms and shows the next second without a millisecond part.
    if (ms >= 1000) {
        ++t;
        ms = 0;
    }
    QString time = FormatTimeText(t, 0.0, 0);
    // The milliseconds go behind the two digits after the last colon: in "10:15:42 PM" that colon
    // is at 5 and the insertion at 8.
    const qsizetype colon = time.lastIndexOf(QLatin1Char(':'));
    if (ms > 0 && colon >= 0)
        time.insert(std::min(colon + 3, time.size()),
                    NumberLocale::DecimalPoint() + QStringLiteral("%1").arg(ms, 3, 10, QLatin1Char('0')));
    return time;
}

QString FormatElapsedSeconds(unsigned s)
{
    const unsigned d = s / 86400;
    const unsigned h = (s % 86400) / 3600;
    const unsigned m = (s % 3600) / 60;
    const unsigned c = s % 60;
    QString value;
    QString legend = QStringLiteral(" (");
    // Adds a smaller unit to value and legend together and leaves a zero unit out of both. So 3605
    // s gives "01:05" with only the hour and second units in the legend, which is needed to read
    // the figure.
    auto part = [&](unsigned v, unsigned id) {
        if (v > 0) {
            value += QLatin1Char(':') + Num2(v);
            legend += QLatin1Char(':') + LoadResString(id);
        }
    };
    if (d > 0) {
        value = QString::number(d);
        legend += LoadResString(Str::k2412_Dias);
        part(h, 1411);
        part(m, 614);
        part(c, 615);
    } else if (h > 0) {
        value = Num2(h);
        legend += LoadResString(Str::k1411_H);
        part(m, 614);
        part(c, 615);
    } else if (m > 0) {
        value = Num2(m);
        legend += LoadResString(Str::k614_Min);
        part(c, 615);
    } else {
        value = QString::number(c);
        legend += LoadResString(Str::k615_S);
    }
    return value + legend + QLatin1Char(')');
}

QString FormatDurationSeconds(double x)
{
    if (x < 0 || std::isnan(x))
        return NoValue();
    const double whole = std::floor(x);
    std::uint64_t w = whole >= 4294967295.0 ? 4294967295u : std::uint64_t(whole);
    const double f = x - whole;

    // Durations under a second use the largest of ms, μs and ns that gives at least 1: 0.0025 s is
    // written as 2.5 ms. Zero and anything below a nanosecond give an empty string.
    if (w == 0) {
        if (f >= 0.001)
            return FormatFixedDecimals(x * 1000, 3) + QStringLiteral(" (ms)");
        if (f >= 1e-6)
            return FormatFixedDecimals(x * 1e6, 3) + QString::fromUtf8(" (\u03bcs)");
        if (f >= 1e-9)
            return FormatFixedDecimals(x * 1e9, 3) + QStringLiteral(" (ns)");
        return QString();
    }

    const bool withMs = f >= 1e-11;
    // Rounded: 2.3 s is 2.29999999999999982 in binary and must still show .300.
    std::int64_t ms = RoundToInt64(f * 1000);
    // The carry must come before the split into units: 59.9996 s rounds to 1000 ms, so w becomes
    // 60 and the text is "1:00" with 000 behind the decimal point, not a second count of 60.
    if (ms >= 1000) {
        ms -= 1000;
        ++w;
    }
    const std::uint64_t d = w / 86400;
    const std::uint64_t h = (w % 86400) / 3600;
    const std::uint64_t m = (w % 3600) / 60;
    const std::uint64_t c = w % 60;
    QString text;
    QString legend;
    if (d >= 1) {
        text = QString::number(d) + QLatin1Char(':') + Num2(h) + QLatin1Char(':') + Num2(m) + QLatin1Char(':') + Num2(c);
        legend = QStringLiteral(" (d:h:min:s)");
    } else if (h >= 1) {
        text = QString::number(h) + QLatin1Char(':') + Num2(m) + QLatin1Char(':') + Num2(c);
        legend = QStringLiteral(" (h:min:s)");
    } else if (m >= 1) {
        text = QString::number(m) + QLatin1Char(':') + Num2(c);
        legend = QStringLiteral(" (min:s)");
    } else {
        text = Num2(c);
        legend = QStringLiteral(" (s)");
    }
    // The user's decimal point, as the millisecond, microsecond and nanosecond forms write it.
    if (withMs)
        text += NumberLocale::DecimalPoint() + Num3(ms);
    return text + legend;
}

// Appends to out and keeps what it already holds; a null pointer or a zero span adds nothing.
// Hours are not split into days, so 90000 s gives 25 hours, and zero units are skipped.
void FormatTimeSpanHms(QString &out, const std::int64_t *spanSeconds)
{
    if (!spanSeconds)
        return;
    const std::int64_t t = *spanSeconds;
    const std::int64_t h = t / 3600;
    const std::int64_t m = (t % 3600) / 60;
    const std::int64_t s = t % 60;
    if (h > 0)
        out += QString::number(h) + QLatin1Char(' ') + LoadResString(Str::k613_H);
    if (m > 0) {
        if (h > 0)
            out += QLatin1Char(' ');
        out += QString::number(m) + QLatin1Char(' ') + LoadResString(Str::k614_Min);
    }
    if (s > 0) {
        if (h > 0 || m > 0)
            out += QLatin1Char(' ');
        out += QString::number(s) + QLatin1Char(' ') + LoadResString(Str::k615_S);
    }
}

QDateTime &CTimeToOleDateTime(QDateTime &out, const std::int64_t *t)
{
    out = t ? LocalTime(*t) : QDateTime();
    return out;
}

// Takes the local calendar day of one stamp and the local clock time of the other. For 02:30 in a
// gap from 02:00 to 03:00, 01:30 is built instead and 3600 elapsed seconds lead to 03:30.
std::optional<std::int64_t> CombineDateAndTime(std::int64_t date, std::int64_t time)
{
    const QDateTime d = LocalTime(date);
    const QDateTime t = LocalTime(time);
    if (!d.isValid() || !t.isValid() || d.date().year() < 1970)
        return std::nullopt;
    const QTime clock(t.time().hour(), t.time().minute(), t.time().second());
    QDateTime combined(d.date(), clock, Qt::LocalTime);
    if (!combined.isValid()) {
        // In the spring-forward gap: an hour earlier exists, and an hour later is the time meant.
        combined = QDateTime(d.date(), clock.addSecs(-3600), Qt::LocalTime);
        if (!combined.isValid())
            return std::nullopt;
        combined = combined.addSecs(3600);
    }
    return combined.toSecsSinceEpoch();
}

double ToOleDate(const QDateTime &local)
{
    if (!local.isValid())
        return std::numeric_limits<double>::quiet_NaN();
    static const QDate epoch(1899, 12, 30);
    const qint64 days = epoch.daysTo(local.date());
    // 06:00 on 31 December 1899 gives 1.25, and 06:00 on 29 December 1899 gives -1.25: the sign
    // belongs to the day, and the fraction's size is the time of day.
    const double dayFraction = local.time().msecsSinceStartOfDay() / 86400000.0;
    // Before the epoch the fraction counts away from zero, as the database's dates do.
    return days >= 0 ? days + dayFraction : days - dayFraction;
}

QDateTime FromOleDate(double oleDate)
{
    // NaN, which ToOleDate returns for an invalid date-time, comes back as an invalid one. The
    // range limit also keeps the conversion to whole days within qint64.
    if (!std::isfinite(oleDate) || std::fabs(oleDate) > 3e6)
        return QDateTime();
    static const QDate epoch(1899, 12, 30);
    const double days = std::trunc(oleDate);
    // The absolute value undoes the counting away from zero, so -1.25 is day -1 at 06:00.
    const double fraction = std::fabs(oleDate - days);
    const qint64 ms = std::llround(fraction * 86400000.0);
    QDate date = epoch.addDays(qint64(days));
    QTime clock = QTime::fromMSecsSinceStartOfDay(int(ms % 86400000));
    // Rounding can reach a full day: 1.9999999999 gives 86400000 ms, which the remainder turns
    // into 00:00, so the date has to move on to day 2.
    if (ms >= 86400000)
        date = date.addDays(1);
    return QDateTime(date, clock, Qt::LocalTime);
}
