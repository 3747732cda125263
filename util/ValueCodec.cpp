#include "util/ValueCodec.h"

#include "util/NumberLocale.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace {

using u128 = unsigned __int128;

u128 Pow10U128(int k)
{
    u128 r = 1;
    for (int i = 0; i < k; ++i)
        r *= 10;
    return r;
}

// Sign of digits x 10^power - limit, exact; digits < 10^17, limit < 10^5.
int CompareScaled(std::uint64_t digits, int power, std::uint64_t limit)
{
    if (power >= 0) {
        if (power > 20)
            return 1;
        const u128 v = u128(digits) * Pow10U128(power);
        return v > limit ? 1 : (v < limit ? -1 : 0);
    }
    if (-power > 20)
        return -1;
    const u128 l = u128(limit) * Pow10U128(-power);
    return digits > l ? 1 : (digits < l ? -1 : 0);
}

void StoreScaled(std::uint8_t *out, int mantissa, int exponent)
{
    const auto m = static_cast<std::uint16_t>(static_cast<std::int16_t>(mantissa));
    out[0] = static_cast<std::uint8_t>(m >> 8);
    out[1] = static_cast<std::uint8_t>(m & 0xFF);
    out[2] = static_cast<std::uint8_t>(static_cast<std::int8_t>(exponent));
}

// A double exactly as its decimal text reads, correctly rounded.
double DecimalToDouble(const std::string &text)
{
    double v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

bool IsBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

bool IsDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

int SuffixPower(QChar c)
{
    switch (c.unicode()) {
    case 'p': return -12;
    case 'n': return -9;
    case 'u': return -6;
    case 'm': return -3;
    case 'k': return 3;
    case 'M': return 6;
    case 'G': return 9;
    case 'T': return 12;
    default: return 0;
    }
}

qsizetype NextComma(QStringView text, qsizetype pos)
{
    const qsizetype c = text.indexOf(QLatin1Char(','), pos);
    return c < 0 ? text.size() : c;
}

} // namespace

double DecodeScaledValue(const std::uint8_t *p)
{
    const int mantissa = static_cast<std::int16_t>(static_cast<std::uint16_t>((p[0] << 8) | p[1]));
    const int exponent = static_cast<std::int8_t>(p[2]);
    if (exponent == 0)
        return mantissa;
    // Through the decimal text: 03 E8 FA reads as exactly the double nearest to 0.001.
    return DecimalToDouble(std::to_string(mantissa) + 'e' + std::to_string(exponent));
}

void EncodeScaledValue(std::uint8_t *buffer, int position, double value)
{
    std::uint8_t *out = buffer + position;
    if (std::isnan(value) || value == 0) {
        StoreScaled(out, 0, 0);
        return;
    }
    const bool negative = std::signbit(value);
    const int sign = negative ? -1 : 1;
    if (std::isinf(value)) {
        StoreScaled(out, sign * 9999, 127);
        return;
    }

    // The shortest text that reads back as the value is the decimal the user meant;
    // scaling a binary double by 10 again and again lands just below it too often.
    char text[64];
    const auto res = std::to_chars(text, text + sizeof text, std::fabs(value), std::chars_format::scientific);
    const char *end = res.ptr;
    std::uint64_t digits = 0;
    int count = 0;
    const char *c = text;
    for (; c < end && *c != 'e'; ++c) {
        if (*c >= '0' && *c <= '9') {
            digits = digits * 10 + std::uint64_t(*c - '0');
            ++count;
        }
    }
    int exp10 = 0;
    if (c < end) {
        const char *x = c + 1;
        if (x < end && *x == '+')
            ++x;
        std::from_chars(x, end, exp10);
    }
    // |value| = digits x 10^power.
    int power = exp10 - (count - 1);

    int e = 0;
    while (CompareScaled(digits, power, 9999) > 0) {
        ++e;
        --power;
    }
    while (CompareScaled(digits, power, 999) < 0) {
        --e;
        ++power;
    }
    if (e > 127) {
        StoreScaled(out, sign * 9999, 127);
        return;
    }
    if (e < -128) {
        StoreScaled(out, 0, 0);
        return;
    }
    std::uint64_t mantissa;
    if (power >= 0)
        mantissa = std::uint64_t(u128(digits) * Pow10U128(power));
    else
        mantissa = std::uint64_t(u128(digits) / Pow10U128(-power));
    StoreScaled(out, sign * int(mantissa), e);
}

std::int32_t ReadBigEndian32(const std::uint8_t *p)
{
    const std::uint32_t v = (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16)
                            | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
    return static_cast<std::int32_t>(v);
}

qsizetype ParseCommaInt(int &out, QStringView text, qsizetype from, int defaultValue)
{
    if (from < 0)
        from = 0;
    if (from >= text.size()) {
        out = defaultValue;
        return text.size();
    }
    const qsizetype comma = text.indexOf(QLatin1Char(','), from);
    const qsizetype fieldEnd = comma < 0 ? text.size() : comma;
    const QStringView field = text.mid(from, std::min<qsizetype>(18, fieldEnd - from));
    if (field.isEmpty()) {
        out = defaultValue;
    } else {
        qsizetype i = 0;
        while (i < field.size() && field[i].isSpace())
            ++i;
        bool negative = false;
        if (i < field.size() && (field[i] == QLatin1Char('-') || field[i] == QLatin1Char('+'))) {
            negative = field[i] == QLatin1Char('-');
            ++i;
        }
        // 18 digits fit a 64-bit integer; the int result saturates like the C conversion.
        std::int64_t v = 0;
        for (; i < field.size() && IsDigit(field[i]); ++i)
            v = v * 10 + (field[i].unicode() - '0');
        if (negative)
            v = -v;
        if (v > std::numeric_limits<int>::max())
            v = std::numeric_limits<int>::max();
        if (v < std::numeric_limits<int>::min())
            v = std::numeric_limits<int>::min();
        out = int(v);
    }
    return comma < 0 ? text.size() : comma + 1;
}

qsizetype ParseSiValue(double &out, QStringView text, double defaultValue, qsizetype from, bool *ok)
{
    out = defaultValue;
    if (ok)
        *ok = true;
    if (text.isNull())
        return -1;
    if (from < 0)
        from = 0;
    if (from >= text.size())
        return text.size();

    qsizetype pos = from;
    while (pos < text.size() && IsBlank(text[pos]))
        ++pos;

    const QChar localPoint = NumberLocale::DecimalPoint();
    auto isSeparator = [&](QChar c) {
        return c == QLatin1Char('.') || c == QLatin1Char(',') || c == localPoint;
    };

    qsizetype i = pos;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    // The run of digits and separators; the suffix is looked for right after it, so a sign
    // in front no longer hides it ("-2.5k" is -2500).
    std::string intDigits, fracDigits;
    int separators = 0;
    qsizetype runEnd = i;
    for (; runEnd < text.size(); ++runEnd) {
        const QChar c = text[runEnd];
        if (IsDigit(c))
            (separators ? fracDigits : intDigits).push_back(char(c.unicode()));
        else if (isSeparator(c))
            ++separators;
        else
            break;
    }
    const bool hasNumber = !intDigits.empty() || !fracDigits.empty();

    const bool suffixFollows = runEnd < text.size() && SuffixPower(text[runEnd]) != 0;
    if (hasNumber && separators > 1) {
        // Several separators ("1.000,5"): the number is read as the C conversion reads it,
        // up to the first character that is not the locale's point; but a suffix on such a
        // cut-off number would store a wrong value, so that case is rejected.
        if (suffixFollows) {
            if (ok)
                *ok = false;
            return NextComma(text, runEnd);
        }
        intDigits.clear();
        fracDigits.clear();
        qsizetype k = i;
        while (k < runEnd && IsDigit(text[k]))
            intDigits.push_back(char(text[k++].unicode()));
        if (k < runEnd && text[k] == localPoint) {
            ++k;
            while (k < runEnd && IsDigit(text[k]))
                fracDigits.push_back(char(text[k++].unicode()));
        }
        if (intDigits.empty() && fracDigits.empty()) {
            out = 0;
            return NextComma(text, runEnd);
        }
        std::string number = negative ? "-" : "";
        number += (intDigits.empty() ? "0" : intDigits) + "." + (fracDigits.empty() ? "0" : fracDigits);
        out = DecimalToDouble(number);
        return NextComma(text, runEnd);
    }
    if (!hasNumber) {
        out = 0;
        return NextComma(text, runEnd);
    }

    // An exponent belongs to the number; it also means no suffix (the run stops at 'e').
    std::string exponent;
    qsizetype j = runEnd;
    if (j < text.size() && (text[j] == QLatin1Char('e') || text[j] == QLatin1Char('E'))) {
        qsizetype k = j + 1;
        std::string e;
        if (k < text.size() && (text[k] == QLatin1Char('-') || text[k] == QLatin1Char('+'))) {
            e.push_back(char(text[k].unicode()));
            ++k;
        }
        const qsizetype firstDigit = k;
        while (k < text.size() && IsDigit(text[k]) && e.size() < 12)
            e.push_back(char(text[k++].unicode()));
        if (k > firstDigit)
            exponent = e;
    }

    long long power = 0;
    if (!exponent.empty())
        power = std::strtoll(exponent.c_str(), nullptr, 10);
    else if (runEnd < text.size())
        power = SuffixPower(text[runEnd]);

    std::string number = negative ? "-" : "";
    number += intDigits.empty() ? "0" : intDigits;
    if (!fracDigits.empty())
        number += "." + fracDigits;
    if (power != 0) {
        number += 'e';
        number += std::to_string(power);
    }

    double v = 0;
    const auto res = std::from_chars(number.data(), number.data() + number.size(), v);
    if (res.ec == std::errc::result_out_of_range) {
        // Beyond the double range: overflow gives infinity, underflow 0, as the C conversion does.
        const std::string all = intDigits + fracDigits;
        const auto nz = all.find_first_not_of('0');
        long long magnitude = 0;
        if (nz != std::string::npos)
            magnitude = static_cast<long long>(intDigits.size()) - 1 - static_cast<long long>(nz) + power;
        v = (nz != std::string::npos && magnitude > 0) ? std::numeric_limits<double>::infinity() : 0.0;
        if (negative)
            v = -v;
    }
    out = v;
    return NextComma(text, runEnd);
}

std::int64_t RoundToInt64(double x)
{
    if (std::isnan(x) || x == 0)
        return 0;
    // std::round is exact half-away-from-zero; adding 0.5 first turns 0.49999999999999994 into 1.
    const double r = std::round(x);
    constexpr double limit = 9223372036854775808.0; // 2^63
    if (r >= limit)
        return std::numeric_limits<std::int64_t>::max();
    if (r < -limit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

void ZeroBelowResolution(double &value, int decimals)
{
    const double unit = DecimalToDouble("1e" + std::to_string(-decimals));
    if (value > -unit && value < unit)
        value = 0;
}
