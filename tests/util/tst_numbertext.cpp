#include "TestSupport.h"
#include "CommaDecimalCLocale.h"

#include "util/NumberLocale.h"
#include "util/NumberText.h"

#include <QLocale>

#include <cstdint>
#include <functional>
#include <limits>
#include <utility>

namespace {

const QLocale kSpanish(QLocale::Spanish, QLocale::Spain);

QString U(const char *s)
{
    return QString::fromUtf8(s);
}

TEST(NumberLocale, FollowsTheLocalePutInPlace)
{
    {
        ScopedNumberLocale es(kSpanish);
        EXPECT_EQ(NumberLocale::DecimalPoint(), QLatin1Char(','));
        EXPECT_EQ(GetDecimalSeparator(), QLatin1Char(','));
        EXPECT_EQ(NumberLocale::NegativeSign(), QLatin1Char('-'));
        {
            ScopedNumberLocale c(QLocale::c());
            EXPECT_EQ(GetDecimalSeparator(), QLatin1Char('.'));
        }
        EXPECT_EQ(GetDecimalSeparator(), QLatin1Char(','));
    }
    // The tests run under C.UTF-8.
    NumberLocale::InitFromEnvironment();
    EXPECT_EQ(GetDecimalSeparator(), QLatin1Char('.'));
}

TEST(FormatSiNumber, FourSignificantDigitsAndThePrefix)
{
    ScopedNumberLocale c(QLocale::c());
    struct Case { double v; const char *text; };
    const Case cases[] = {
        {1500, "1.500k"},
        {-1500, "-1.500k"},
        {0.5, "500.0m"},
        {0, "0.00 "},
        {1000, "1000.0"},      // exactly 1000 is not scaled
        {5e16, "50000.0T"},
        {1e-14, "0.010p"},
        {1e-16, "0.000"},
        {9e-16, "0.000"},      // not "0.001", which would read as a thousandth
        {12500, "12.50k"},
        {5e13, "50.00T"},
        {2.2e-6, "2.200u"},
        {-4.7e-9, "-4.700n"},
        {3.3e9, "3.300G"},
        {1, "1.000"},
        {999.9, "999.9"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FormatSiValue(c.v), U(c.text)) << c.v;
}

TEST(FormatSiNumber, UsesTheUsersDecimalPoint)
{
    ScopedNumberLocale es(kSpanish);
    QString buffer = QStringLiteral("old");
    FormatSiNumber(buffer, 1500);
    EXPECT_EQ(buffer, QStringLiteral("1,500k"));
    EXPECT_EQ(FormatSiValue(0), QStringLiteral("0,00 "));
}

TEST(ScaleToSiPrefix, AdjustsValueDigitsAndSign)
{
    double v = -0.5;
    int digits = 4, minimum = -3, negative = 0;
    EXPECT_EQ(ScaleToSiPrefix(v, digits, minimum, negative), 3);
    EXPECT_EQ(v, 500.0);
    EXPECT_EQ(digits, 1);
    EXPECT_EQ(minimum, 0);
    EXPECT_EQ(negative, 1);

    // The minimum prefix stops the scaling down.
    v = 2e-6;
    digits = 4, minimum = 3, negative = 0;
    EXPECT_EQ(ScaleToSiPrefix(v, digits, minimum, negative), 3);
    EXPECT_DOUBLE_EQ(v, 2e-3);

    v = 0;
    digits = 1;
    EXPECT_EQ(ScaleToSiPrefix(v, digits, minimum, negative), kSiPrefixNone);
    EXPECT_EQ(digits, 1);
}

TEST(FormatSignificantDecimals, OneMoreDecimalPerLeadingZero)
{
    ScopedNumberLocale c(QLocale::c());
    struct Case { double v; int decimals; const char *text; };
    const Case cases[] = {
        {0.05, 1, "0.050"},
        {-0.05, 1, "-0.050"},
        {0, 1, "0.0"},
        {2.5, 2, "2.50"},
        {0.5, 0, "0.5"},
        {1e-40, 1, "0.00000000000000000000000000000000"}, // at most 32 decimals
    };
    for (const Case &c : cases) {
        QString out;
        FormatSignificantDecimals(out, c.v, c.decimals);
        EXPECT_EQ(out, U(c.text)) << c.v;
    }
    ScopedNumberLocale es(kSpanish);
    QString out;
    FormatSignificantDecimals(out, 0.05, 1);
    EXPECT_EQ(out, QStringLiteral("0,050"));
}

TEST(FormatTrimmedFixed, LeadingAndTrailingZerosGo)
{
    struct Case { int decimals; double v; const char *c; const char *es; };
    const Case cases[] = {
        {2, 0.25, ".25", ",25"},
        {2, 12.30, "12.3", "12,3"},
        {2, 5.0, "5", "5"},
        {2, 0.0, ".0", ",0"},
        {0, 0.4, "", ""},
        {3, 0.5, ".5", ",5"},
        {2, 100.0, "100", "100"},
        {1, 10.04, "10", "10"},
    };
    for (const Case &c : cases) {
        QString out = QStringLiteral("x");
        {
            ScopedNumberLocale l(QLocale::c());
            FormatTrimmedFixed(out, c.decimals, c.v);
            EXPECT_EQ(out, U(c.c)) << c.v;
        }
        ScopedNumberLocale l(kSpanish);
        FormatTrimmedFixed(out, c.decimals, c.v);
        EXPECT_EQ(out, U(c.es)) << c.v;
    }
}

TEST(FormatFixedLocale, CommaLocale)
{
    ScopedNumberLocale es(kSpanish);
    struct Case { double v; int decimals; const char *text; };
    const Case cases[] = {
        {12.5, 2, "12,5"},
        {3.0, 2, "3"},
        {0.05, 2, "0,05"},
        {-0.004, 2, "0"},     // the rounded value is 0: no sign
        {-2.5, 0, "-3"},
        {-12.345, 2, "-12,35"},
        {100.0, 2, "100"},
        {0.5, 1, "0,5"},
        {-1e300, 2, "-92233720368547758,08"}, // saturated, and no overflow taking its magnitude
        {1e300, 2, "92233720368547758,07"},
    };
    for (const Case &c : cases) {
        QString out;
        FormatFixedLocale(out, c.v, c.decimals);
        EXPECT_EQ(out, U(c.text)) << c.v;
    }
}

TEST(FormatFixedLocale, PointLocale)
{
    ScopedNumberLocale c(QLocale::c());
    QString out;
    FormatFixedLocale(out, 12.5, 2);
    EXPECT_EQ(out, QStringLiteral("12.5"));
    FormatFixedLocale(out, -0.25, 3);
    EXPECT_EQ(out, QStringLiteral("-0.25"));
}

TEST(TrimTrailingZeros, OnlyAfterAPoint)
{
    struct Case { const char *in; const char *out; };
    const Case cases[] = {
        {"10.500", "10.5"},
        {"10.000", "10"},
        {"100", "100"},
        {"10,500", "10,500"},  // the locale's comma is never recognised
        {"0.0", "0"},
        {".0", ""},
    };
    for (const Case &c : cases) {
        QString t = U(c.in);
        TrimTrailingZeros(t);
        EXPECT_EQ(t, U(c.out)) << c.in;
    }
    QString null;
    TrimTrailingZeros(null);
    EXPECT_TRUE(null.isNull());
}

TEST(FormatByteSize, BinaryStepsWithTwoDecimals)
{
    ScopedNumberLocale c(QLocale::c());
    struct Case { std::uint64_t bytes; const char *text; };
    const Case cases[] = {
        {0, "0.00 Bytes"},
        {1024, "1024.00 Bytes"},          // exactly 1024 is not divided
        {1536, "1.50 kBytes"},
        {3ull << 30, "3.00 GBytes"},
        {1ull << 40, "1024.00 GBytes"},
        {1ull << 42, "4398046511104.00 Bytes"}, // a fourth division: the byte count itself
        {5ull << 20, "5.00 MBytes"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FormatByteSize(c.bytes), U(c.text)) << c.bytes;

    ScopedNumberLocale es(kSpanish);
    EXPECT_EQ(FormatByteSize(1536), QStringLiteral("1,50 kBytes"));
}

TEST(ApplyFixedPattern, ReplacesTheFirstFixedConversion)
{
    ScopedNumberLocale es(kSpanish);
    EXPECT_EQ(ApplyFixedPattern(QStringLiteral("Total: %.3f V."), 1.5), QStringLiteral("Total: 1,500 V."));
    EXPECT_EQ(ApplyFixedPattern(QStringLiteral("100%"), 1.5), QStringLiteral("100%"));
}

TEST(FormatLocaleText, TheUserPointInFloatingConversionsOnly)
{
    // Each text under a decimal-comma locale and under the C locale.
    auto both = [](const std::function<QString()> &make) {
        QString es;
        {
            ScopedNumberLocale l(kSpanish);
            es = make();
        }
        ScopedNumberLocale l(QLocale::c());
        return std::pair<QString, QString>(es, make());
    };
    const std::pair<std::pair<QString, QString>, std::pair<const char *, const char *>> cases[] = {
        {both([] { return FormatLocaleText("%.*f %s", 4, 138.0, "Arms"); }), {"138,0000 Arms", "138.0000 Arms"}},
        {both([] { return FormatLocaleText("%.*f ", 4, -537.5); }), {"-537,5000 ", "-537.5000 "}},
        {both([] { return FormatLocaleText("%4.1f %%", 5.5); }), {" 5,5 %", " 5.5 %"}},
        {both([] { return FormatLocaleText("%s%d: %4.1f %spk", "Canal", 2, -0.5, "V.A"); }),
         {"Canal2: -0,5 V.Apk", "Canal2: -0.5 V.Apk"}},
        {both([] { return FormatLocaleText("%0.01f%% %s", 12.34, "THD"); }), {"12,3% THD", "12.3% THD"}},
        {both([] { return FormatLocaleText("%5.1f|%-6.2f|", 1.26, 2.5); }), {"  1,3|2,50  |", "  1.3|2.50  |"}},
        {both([] { return FormatLocaleText("%*.*f", 7, 2, 3.14159); }), {"   3,14", "   3.14"}},
        {both([] { return FormatLocaleText("%.17g", 0.1); }), {"0,10000000000000001", "0.10000000000000001"}},
        {both([] { return FormatLocaleText("%e", 1500.0); }), {"1,500000e+03", "1.500000e+03"}},
        // Integers, characters and texts as printf writes them, a '.' inside a text kept.
        {both([] { return FormatLocaleText("%02i %lld %u %c %s", 7, 123456789012LL, 5u, 'x', "12.5"); }),
         {"07 123456789012 5 x 12.5", "07 123456789012 5 x 12.5"}},
        {both([] { return FormatLocaleText("Visualizaci\xc3\xb3n: %0.03f, %d%%", 1.25, 40); }),
         {"Visualizaci\xc3\xb3n: 1,250, 40%", "Visualizaci\xc3\xb3n: 1.250, 40%"}},
        {both([] { return FormatLocaleText("100%%"); }), {"100%", "100%"}},
    };
    for (const auto &[got, want] : cases) {
        EXPECT_EQ(got.first, U(want.first));
        EXPECT_EQ(got.second, U(want.second));
    }
    // The C runtime's own decimal comma does not leak into a C-locale text.
    CommaDecimalCLocale comma;
    ScopedNumberLocale c(QLocale::c());
    EXPECT_EQ(FormatLocaleText("%.2f V", 3.5), QStringLiteral("3.50 V"));
}

} // namespace
