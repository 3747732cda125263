/*
 * Pins down number conversions: scaled values in three bytes, big-endian integers, fields of
 * comma-separated text, and two rounding helpers. A scaled value is a signed 16-bit mantissa, high
 * byte first, followed by a signed power of ten. Tables of inputs and expected results are
 * compared exactly, doubles included, so a change in the order of the arithmetic can show up. The
 * list parsers return a position from which the caller goes on to the next field, and the decimal
 * separator follows the number locale that a scope object sets.
 */
#include "TestSupport.h"

#include "util/NumberLocale.h"
#include "util/ValueCodec.h"

#include <QLocale>

#include <array>
#include <charconv>
#include <string>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

using Bytes = std::array<std::uint8_t, 3>;

// Encodes at offset 1 of five bytes, which leaves one filler byte on either side to reveal a write
// outside the three.
Bytes Encode(double v)
{
    std::uint8_t buf[5] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    EncodeScaledValue(buf, 1, v);
    EXPECT_EQ(buf[0], 0xAA) << "wrote before its position";
    EXPECT_EQ(buf[4], 0xAA) << "wrote past its 3 bytes";
    return {buf[1], buf[2], buf[3]};
}

TEST(ScaledValue, DecodesMantissaTimesPowerOfTen)
{
    struct Case { Bytes in; double value; };
    // For example 05 DC is 1500 and FD is -3, giving 1.5; F6 3C is -2500 and FC is -4, giving
    // -0.25. Exponents run from -128 (80) to 127 (7F).
    const Case cases[] = {
        {{0x80, 0x00, 0x00}, -32768.0},
        {{0x00, 0x01, 0x7F}, 1e127},
        {{0x03, 0xE8, 0xFA}, 0.001},
        {{0x05, 0xDC, 0xFD}, 1.5},
        {{0x03, 0xE8, 0xFF}, 100.0},
        {{0xF6, 0x3C, 0xFC}, -0.25},
        {{0x00, 0x0C, 0x02}, 1200.0},
        {{0x7F, 0xFF, 0x80}, 32767e-128},
        {{0x00, 0x00, 0x00}, 0.0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DecodeScaledValue(c.in.data()), c.value) << c.value;
}

TEST(ScaledValue, EncodesTheWorkedValues)
{
    struct Case { double value; Bytes out; };
    // Small values are multiplied by ten until they reach 999, large ones divided until they are
    // at most 9999. So 1.5 becomes 1500 with exponent -3, 998.5 becomes 9985 with -1, and 999
    // stays as it is. Remaining decimals are cut towards zero: -3276.8 is stored as -3276.
    const Case cases[] = {
        {1.5, {0x05, 0xDC, 0xFD}},
        {100, {0x03, 0xE8, 0xFF}},
        {999, {0x03, 0xE7, 0x00}},
        {56789, {0x16, 0x2E, 0x01}},  // cut to 5678, not rounded
        {-0.25, {0xF6, 0x3C, 0xFC}},
        {0, {0x00, 0x00, 0x00}},
        {-0.0, {0x00, 0x00, 0x00}},
        {9999, {0x27, 0x0F, 0x00}},
        {10000, {0x03, 0xE8, 0x01}},
        {0.001, {0x03, 0xE8, 0xFA}},
        {9999.9, {0x03, 0xE7, 0x01}},  // division loop first: 999 x 10^1
        {998.5, {0x27, 0x01, 0xFF}},
        {-32768, {0xF3, 0x34, 0x01}}, // -3276 x 10^1
    };
    for (const Case &c : cases)
        EXPECT_EQ(Encode(c.value), c.out) << c.value;
}

TEST(ScaledValue, KeepsTheFourthDigit)
{
    struct Case { double value; Bytes out; };
    // Repeated multiplication by ten in binary can end just below a whole number, and a bare cut
    // would then lose one: 1.001 must give 1001 (03 E9), not 1000.
    const Case cases[] = {
        {1.001, {0x03, 0xE9, 0xFD}},
        {1.002, {0x03, 0xEA, 0xFD}},
        {10.02, {0x03, 0xEA, 0xFE}},
        {-1.001, {0xFC, 0x17, 0xFD}},
        {0.1 + 0.2, {0x0B, 0xB8, 0xFC}}, // 0.30000000000000004 is cut to 3000 x 10^-4
    };
    for (const Case &c : cases)
        EXPECT_EQ(Encode(c.value), c.out) << c.value;
}

TEST(ScaledValue, FourDigitDecimalsRoundTrip)
{
    // Every k x 10^e with four significant digits keeps its digits. Coming from below, the
    // scaling stops as soon as the mantissa reaches 999, so 9995e-8 ends as 999e-7.
    int failures = 0;
    for (int e = -8; e <= 4; ++e) {
        for (int k = 1000; k <= 9999; k += 1) {
            const std::string t = std::to_string(k) + "e" + std::to_string(e);
            double v = 0;
            // Parsing the text gives the double nearest to the decimal number. Computing k times a
            // power of ten could round on the way and test a slightly different value.
            std::from_chars(t.data(), t.data() + t.size(), v);
            const Bytes b = Encode(v);
            const int m = std::int16_t(std::uint16_t(b[0] << 8 | b[1]));
            // 9995e-8 passes 999.5 on its way up and stops there, leaving 999 with exponent -7,
            // that is k / 10 and e + 1. 9989 only reaches 998.9 and goes on to four digits. With e
            // of 0 or more nothing is scaled up, so no digit is lost.
            const bool cut = e < 0 && k >= 9990;
            if (cut) {
                if (m != k / 10 || std::int8_t(b[2]) != e + 1)
                    ++failures;
                // The fourth digit is gone here, so reading back cannot give v again.
                continue;
            }
            if (m != k || std::int8_t(b[2]) != e) {
                // The loops make 13 x 9000 = 117000 values, so just the first four mismatches are
                // described. The counter goes on and is checked at the end.
                if (++failures < 5)
                    ADD_FAILURE() << k << "e" << e << " stored as " << m << "e" << int(std::int8_t(b[2]));
            }
            if (DecodeScaledValue(b.data()) != v && failures < 5)
                ADD_FAILURE() << k << "e" << e << " reads back differently";
        }
    }
    EXPECT_EQ(failures, 0);
}

TEST(ScaledValue, NonFiniteAndOutOfRangeValuesAreDefined)
{
    struct Case { double value; Bytes out; };
    const double inf = std::numeric_limits<double>::infinity();
    // Too large a value is held at 9999 x 10^127 (27 0F 7F) with its sign kept; too small a value
    // and NaN become three zero bytes.
    const Case cases[] = {
        {inf, {0x27, 0x0F, 0x7F}},
        {-inf, {0xD8, 0xF1, 0x7F}},
        {std::numeric_limits<double>::quiet_NaN(), {0x00, 0x00, 0x00}},
        {1e300, {0x27, 0x0F, 0x7F}},
        {-1e200, {0xD8, 0xF1, 0x7F}},
        {1e-300, {0x00, 0x00, 0x00}},
        {std::numeric_limits<double>::denorm_min(), {0x00, 0x00, 0x00}},
        {1e130, {0x03, 0xE8, 0x7F}},   // 1000 x 10^127 still fits
        {1e-125, {0x03, 0xE8, 0x80}},  // 1000 x 10^-128 still fits
    };
    for (const Case &c : cases)
        EXPECT_EQ(Encode(c.value), c.out) << c.value;
}

TEST(ReadBigEndian32, MostSignificantByteFirst)
{
    // The result is signed, so the top bit of the first byte decides the sign. Read in the
    // opposite order, the first array would give 0x78563412.
    const std::uint8_t a[] = {0x12, 0x34, 0x56, 0x78};
    const std::uint8_t b[] = {0xFF, 0xFF, 0xFF, 0xFE};
    const std::uint8_t c[] = {0x80, 0x00, 0x00, 0x00};
    EXPECT_EQ(ReadBigEndian32(a), 0x12345678);
    EXPECT_EQ(ReadBigEndian32(b), -2);
    EXPECT_EQ(ReadBigEndian32(c), std::numeric_limits<std::int32_t>::min());
}

TEST(ParseCommaInt, FieldsOfAList)
{
    const QString text = QStringLiteral("2019,10,11");
    int v = 0;
    // The returned position is past the comma: "2019," takes indexes 0 to 4, so the next field
    // starts at 5. After the last field it is the length of the text.
    qsizetype pos = ParseCommaInt(v, text, 0, -1);
    EXPECT_EQ(v, 2019);
    EXPECT_EQ(pos, 5);
    EXPECT_EQ(text[pos], QLatin1Char('1'));
    pos = ParseCommaInt(v, text, pos, -1);
    EXPECT_EQ(v, 10);
    EXPECT_EQ(pos, 8);
    pos = ParseCommaInt(v, text, pos, -1);
    EXPECT_EQ(v, 11);
    EXPECT_EQ(pos, text.size());
}

TEST(ParseCommaInt, Cases)
{
    struct Case { const char *text; int def; int value; qsizetype pos; };
    // The default stands in for an empty field only. Characters after the digits are skipped up to
    // the comma, so 12x4 gives 12 at position 4, and numbers too large for int are held at its
    // limits.
    const Case cases[] = {
        {",5", 7, 7, 1},
        {"", 7, 7, 0},
        {"0000000000000000123456789,3", 7, 12, 26}, // only the first 18 characters count
        {"  -42,1", 0, -42, 6},
        {"+8", 0, 8, 2},
        {"abc,1", 7, 0, 4},                        // a field without digits is 0, not the default
        {"12x4", 0, 12, 4},
        {"999999999999999999", 0, std::numeric_limits<int>::max(), 18},
        {"-999999999999999999", 0, std::numeric_limits<int>::min(), 19},
    };
    for (const Case &c : cases) {
        // No row expects this value, so a call that leaves v unset fails.
        int v = -12345;
        const QString t = QString::fromLatin1(c.text);
        EXPECT_EQ(ParseCommaInt(v, t, 0, c.def), c.pos) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
}

// One row for both locale tests. The position is where parsing stopped, which for a list is the
// comma itself, not the character after it as with ParseCommaInt: "4.7u,1" gives 4.
struct SiCase
{
    const char *text;
    double def;
    double value;
    qsizetype pos;
    bool ok = true;
};

void CheckSi(const SiCase &c, const char *locale)
{
    double v = -777;
    // Starts as the opposite of what is expected, so the parser has to write it in either case.
    bool ok = !c.ok;
    const QString t = QString::fromUtf8(c.text);
    EXPECT_EQ(ParseSiValue(v, t, c.def, 0, &ok), c.pos) << c.text << " in " << locale;
    EXPECT_EQ(v, c.value) << c.text << " in " << locale;
    EXPECT_EQ(ok, c.ok) << c.text << " in " << locale;
}

TEST(ParseSiValue, CasesUnderAPointLocale)
{
    // Has to stay alive through the loop, as the parser takes its decimal separator from the
    // locale set here.
    ScopedNumberLocale c(QLocale::c());
    // A suffix after an exponent is passed over: 2.5e-3k stays 0.0025. Overflow to infinity and
    // underflow to 0 still count as ok; of these rows, only the one mixing both separators with a
    // suffix is refused.
    const SiCase cases[] = {
        {"  2.5k", 1, 2500, 6},
        {"10m", 1, 0.01, 3},
        {"1e3", 1, 1000, 3},          // an exponent, no suffix
        {"3K", 1, 3, 2},              // upper-case K is no suffix
        {"4.7u,1", 1, 4.7e-6, 4},
        {"-2.5k", 1, -2500, 5},
        {"", 1.0, 1.0, 0},
        {"abc", 1, 0, 3},             // no number: 0, not the default
        {"   ", 1, 0, 3},
        {"1.5G", 0, 1.5e9, 4},
        {"22p", 0, 22e-12, 3},
        {"3n", 0, 3e-9, 2},
        {"2M", 0, 2e6, 2},
        {"7T", 0, 7e12, 2},
        {".5m", 0, 0.5e-3, 3},
        {"+3k", 0, 3000, 3},
        {"1,5k", 1, 1500, 4},         // the other separator typed: its fraction is kept
        {"1.000,5k", 1, 1, 8, false}, // ambiguous and cut off: rejected
        {"1.5.3", 1, 1.5, 5},         // as the C conversion reads it
        {"2.5e-3k", 1, 2.5e-3, 7},
        {"1e999", 0, std::numeric_limits<double>::infinity(), 5},
        {"-1e999", 0, -std::numeric_limits<double>::infinity(), 6},
        {"1e-999", 5, 0, 6},
    };
    for (const SiCase &c : cases)
        CheckSi(c, "C");
}

TEST(ParseSiValue, CasesUnderACommaLocale)
{
    ScopedNumberLocale es(QLocale(QLocale::Spanish, QLocale::Spain));
    // Stops here if the comma is not in force, since the rows below would then be checked under
    // the wrong separator.
    ASSERT_EQ(NumberLocale::DecimalPoint(), QLatin1Char(','));
    const SiCase cases[] = {
        {"2,5k", 1, 2500, 4},
        {"2.5k", 1, 2500, 4},          // no longer 2000
        {"  -2,5k", 1, -2500, 7},
        {"4,7u", 1, 4.7e-6, 4},
        {"1.000,5", 1, 1, 7},          // read up to the '.' as before, no suffix to mislead
        {"1.000,5k", 1, 1, 8, false},
        {"1,000.5k", 1, 1, 8, false},
        {"0,25", 1, 0.25, 4},
    };
    for (const SiCase &c : cases)
        CheckSi(c, "es_ES");
}

TEST(ParseSiValue, NullTextAndStartPosition)
{
    double v = 0;
    // A null view is told apart from an empty text: both give the default, but the position is -1
    // here and 0 for "".
    EXPECT_EQ(ParseSiValue(v, QStringView(), 3.0), -1);
    EXPECT_EQ(v, 3.0);
    const QString list = QStringLiteral("4.7u,10m");
    qsizetype pos = ParseSiValue(v, list, 0);
    EXPECT_EQ(pos, 4);
    // The position rests on the comma, so the caller adds 1 to reach 10m.
    pos = ParseSiValue(v, list, 0, pos + 1);
    EXPECT_EQ(v, 0.01);
    EXPECT_EQ(pos, list.size());
}

TEST(RoundToInt64, HalfAwayFromZeroAndSaturating)
{
    struct Case { double x; std::int64_t r; };
    // 2^63 is one more than the largest int64, so converting it directly would be undefined; it is
    // held at the maximum. 0.49999999999999994 is the double just below one half: adding 0.5 to it
    // rounds up to 1, so that way of rounding would give 1 instead of 0.
    const Case cases[] = {
        {2.5, 3},
        {-2.5, -3},
        {1e300, std::numeric_limits<std::int64_t>::max()},
        {-1e300, std::numeric_limits<std::int64_t>::min()},
        {9223372036854775808.0, std::numeric_limits<std::int64_t>::max()},
        {-9223372036854775808.0, std::numeric_limits<std::int64_t>::min()},
        {0.0, 0},
        {0.49999999999999994, 0},
        {-0.4, 0},
        {1.4999, 1},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<std::int64_t>::max()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RoundToInt64(c.x), c.r) << c.x;
}

TEST(ZeroBelowResolution, StrictlyBelowOneUnitOfTheLastDecimal)
{
    struct Case { double v; int decimals; double out; };
    // One unit is 0.01 for 2 decimals and 1 for 0 decimals. A value of exactly one unit stays, and
    // 0.006 goes to zero although rounding would make it 0.01.
    const Case cases[] = {
        {-0.004, 2, 0.0},
        {-0.01, 2, -0.01},
        {0.01, 2, 0.01},
        {0.006, 2, 0.0},   // below 0.01: zero, as the rule says
        {0.0099, 2, 0.0},
        {0.4, 0, 0.0},
        {-1.0, 0, -1.0},
        {0.0004, 3, 0.0},
        {0.001, 3, 0.001},
    };
    for (const Case &c : cases) {
        double v = c.v;
        ZeroBelowResolution(v, c.decimals);
        EXPECT_EQ(v, c.out) << c.v << " at " << c.decimals;
        // -0.0 compares equal to 0.0, so the check above cannot see a leftover sign, which would
        // show up as "-0" when printed.
        if (c.out == 0.0) {
            EXPECT_FALSE(std::signbit(v)) << "exactly 0, not -0";
        }
    }
}

} // namespace
