#include "util/NumberText.h"

#include "util/NumberLocale.h"
#include "util/ResString.h"
#include "util/ValueCodec.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

namespace {

constexpr int kMaxDecimals = 340;

double Pow10(int k)
{
    static const double table[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (k >= 0 && k <= 22)
        return table[k];
    return std::pow(10.0, k);
}

} // namespace

QString FormatFixedDecimals(double value, int decimals)
{
    decimals = std::clamp(decimals, 0, kMaxDecimals);
    // Exact like printf, and independent of whatever C locale the process runs under.
    char buf[720];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (res.ec != std::errc())
        return QString();
    QString text = QString::fromLatin1(buf, res.ptr - buf);
    const QChar point = NumberLocale::DecimalPoint();
    if (point != QLatin1Char('.')) {
        const qsizetype dot = text.indexOf(QLatin1Char('.'));
        if (dot >= 0)
            text[dot] = point;
    }
    return text;
}

QString ApplyFixedPattern(const QString &pattern, double value)
{
    for (qsizetype i = pattern.indexOf(QLatin1Char('%')); i >= 0; i = pattern.indexOf(QLatin1Char('%'), i + 1)) {
        qsizetype j = i + 1;
        if (j < pattern.size() && pattern[j] == QLatin1Char('.')) {
            ++j;
            int decimals = 0;
            const qsizetype firstDigit = j;
            while (j < pattern.size() && pattern[j].isDigit() && j - firstDigit < 3)
                decimals = decimals * 10 + pattern[j++].digitValue();
            if (j > firstDigit && j < pattern.size() && pattern[j] == QLatin1Char('f'))
                return pattern.left(i) + FormatFixedDecimals(value, decimals) + pattern.mid(j + 1);
        }
    }
    return pattern;
}

QChar SiPrefixChar(int index)
{
    static const char prefixes[] = "pnum kMGT";
    if (index < 0 || index > 8 || index == kSiPrefixNone)
        return QChar();
    return QLatin1Char(prefixes[index]);
}

int ScaleToSiPrefix(double &value, int &digits, int &minimumPrefix, int &negative)
{
    if (digits > 1)
        --digits;
    if (minimumPrefix < 0)
        minimumPrefix = 0;
    if (value == 0)
        return kSiPrefixNone;
    if (value < 0) {
        value = -value;
        negative = 1;
    }
    const double unscaled = value;
    int i = kSiPrefixNone;
    while (value < 1 && i > minimumPrefix) {
        value *= 1000;
        --i;
    }
    while (value > 1000 && i <= 7) {
        value /= 1000;
        ++i;
    }
    if (value + 0.001 >= 10)
        --digits;
    if (value + 0.001 >= 100)
        --digits;
    if (digits <= 0)
        digits = 1;
    if (value < 0.001) {
        // Printed without a prefix, the number must be the real one: 9e-16 scaled to 'p'
        // would otherwise read "0.001", a million million times too large.
        value = unscaled;
        return kSiPrefixNone;
    }
    return i;
}

void FormatSiNumber(QString &buffer, double value)
{
    int digits = 4;
    int minimumPrefix = 0;
    int negative = 0;
    const int prefix = ScaleToSiPrefix(value, digits, minimumPrefix, negative);
    const QChar p = SiPrefixChar(prefix);
    if (value == 0) {
        buffer = FormatFixedDecimals(value, digits - 1) + QLatin1Char(' ');
    } else if (digits >= 31) {
        buffer = QStringLiteral("NA");
        return;
    } else {
        buffer = FormatFixedDecimals(value, digits);
        if (negative)
            buffer.prepend(QLatin1Char('-'));
    }
    if (!p.isNull())
        buffer += p;
}

QString FormatSiValue(double value)
{
    QString text;
    FormatSiNumber(text, value);
    return text;
}

void FormatSignificantDecimals(QString &out, double value, int decimals)
{
    double v = std::fabs(value);
    while (v < 1 && v != 0) {
        v *= 10;
        ++decimals;
        if (decimals > 32)
            break;
    }
    out = FormatFixedDecimals(value, std::min(decimals, 32));
}

void FormatTrimmedFixed(QString &out, int decimals, double value)
{
    QString text = FormatFixedDecimals(value, decimals);
    qsizetype lead = 0;
    while (lead < text.size() && text[lead] == QLatin1Char('0'))
        ++lead;
    text.remove(0, lead);
    const QChar point = NumberLocale::DecimalPoint();
    if (!text.isEmpty() && text.contains(point)) {
        while (text.size() > 2 && text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(point))
            text.chop(1);
    }
    out = text;
}

void FormatFixedLocale(QString &out, double value, int decimals)
{
    if (decimals <= 0) {
        out = QString::number(RoundToInt64(value));
        return;
    }
    const std::int64_t r = RoundToInt64(value * Pow10(decimals));
    const bool negative = r < 0;
    // The magnitude as unsigned: the most negative value has no positive twin.
    const std::uint64_t magnitude = negative ? std::uint64_t(0) - std::uint64_t(r) : std::uint64_t(r);
    QString text = QString::number(magnitude);
    if (text.size() <= decimals)
        text.prepend(QString(decimals - text.size() + 1, QLatin1Char('0')));
    const qsizetype integerLength = text.size() - decimals;
    int removed = 0;
    while (removed < decimals && text.size() > 1 && text.endsWith(QLatin1Char('0'))) {
        text.chop(1);
        ++removed;
    }
    if (text.size() > integerLength)
        text.insert(integerLength, NumberLocale::DecimalPoint());
    if (negative)
        text.prepend(NumberLocale::NegativeSign());
    out = text;
}

void TrimTrailingZeros(QString &text)
{
    if (text.isNull() || !text.contains(QLatin1Char('.')))
        return;
    qsizetype end = text.size();
    while (end > 0 && text[end - 1] == QLatin1Char('0'))
        --end;
    if (end > 0 && text[end - 1] == QLatin1Char('.'))
        --end;
    text.truncate(end);
}

QChar GetDecimalSeparator()
{
    return NumberLocale::DecimalPoint();
}

QString FormatByteSize(std::uint64_t bytes)
{
    double d = double(bytes);
    int step = 0;
    while (d / 1024 > 1) {
        d /= 1024;
        ++step;
    }
    static const unsigned ids[] = {214, 321, 322, 323};
    if (step > 3)
        return ApplyFixedPattern(LoadResString(Str::k214_Bytes), double(bytes));
    return ApplyFixedPattern(LoadResString(ids[step]), d);
}

QString FormatLocaleText(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    QString text = FormatLocaleTextV(format, args);
    va_end(args);
    return text;
}

namespace {

// One conversion printed by Qt's printf, which writes '.' whatever the C locale says.
template <typename T>
QString Conversion(const std::string &directive, const int *stars, int starCount, T value)
{
    if (starCount == 2)
        return QString::asprintf(directive.c_str(), stars[0], stars[1], value);
    if (starCount == 1)
        return QString::asprintf(directive.c_str(), stars[0], value);
    return QString::asprintf(directive.c_str(), value);
}

} // namespace

QString FormatLocaleTextV(const char *format, va_list args)
{
    QString out;
    if (!format)
        return out;
    const QChar point = NumberLocale::DecimalPoint();
    const char *p = format;
    while (*p) {
        if (*p != '%') {
            const char *next = std::strchr(p, '%');
            const std::size_t n = next ? std::size_t(next - p) : std::strlen(p);
            out += QString::fromUtf8(p, qsizetype(n));
            p += n;
            continue;
        }
        const char *start = p++;
        if (*p == '%') {
            out += QLatin1Char('%');
            ++p;
            continue;
        }
        int stars[2] = {0, 0};
        int starCount = 0;
        while (*p && std::strchr("-+ #0", *p))
            ++p;
        auto widthOrPrecision = [&] {
            if (*p == '*') {
                if (starCount < 2)
                    stars[starCount++] = va_arg(args, int);
                ++p;
            } else {
                while (*p >= '0' && *p <= '9')
                    ++p;
            }
        };
        widthOrPrecision();
        if (*p == '.') {
            ++p;
            widthOrPrecision();
        }
        // 'h' and 'hh' arguments arrive promoted to int; 'L' is not written by this program.
        int longs = 0;
        bool size = false;
        while (*p && std::strchr("hlLzjt", *p)) {
            if (*p == 'l')
                ++longs;
            else if (*p == 'z' || *p == 'j' || *p == 't')
                size = true;
            ++p;
        }
        if (!*p) {
            out += QString::fromUtf8(start);
            break;
        }
        const char conversion = *p++;
        const std::string directive(start, std::size_t(p - start));
        switch (conversion) {
        case 'd':
        case 'i':
            if (longs >= 2)
                out += Conversion(directive, stars, starCount, va_arg(args, long long));
            else if (longs == 1 || size)
                out += Conversion(directive, stars, starCount, va_arg(args, long));
            else
                out += Conversion(directive, stars, starCount, va_arg(args, int));
            break;
        case 'u':
        case 'x':
        case 'X':
        case 'o':
            if (longs >= 2)
                out += Conversion(directive, stars, starCount, va_arg(args, unsigned long long));
            else if (longs == 1 || size)
                out += Conversion(directive, stars, starCount, va_arg(args, unsigned long));
            else
                out += Conversion(directive, stars, starCount, va_arg(args, unsigned));
            break;
        case 'c':
            out += Conversion(directive, stars, starCount, va_arg(args, int));
            break;
        case 's':
            out += Conversion(directive, stars, starCount, va_arg(args, const char *));
            break;
        case 'p':
            out += Conversion(directive, stars, starCount, va_arg(args, void *));
            break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G': {
            QString number = Conversion(directive, stars, starCount, va_arg(args, double));
            if (point != QLatin1Char('.'))
                number.replace(QLatin1Char('.'), point);
            out += number;
            break;
        }
        default:
            // Not a conversion this program writes: the text as it stands.
            out += QString::fromUtf8(directive.c_str());
            break;
        }
    }
    return out;
}
