/*
 * Checks the conversion of thermocouple voltages in mV to degC from its parts up: stored
 * coefficients, switch voltages and limits, converted values, then the rounding helpers.
 * ReadFixture supplies the expected coefficients and the reference points. SubrangeAt and Evaluate
 * repeat the choice of polynomial and its sum outside the conversion, which gives the tests a
 * second path to compare with. A type number is a position in kTypeLetters, and a subrange number
 * also indexes kStatedError, so these orders have to stay in step with the tables under test.
 */
#include "TestSupport.h"

#include "data/Thermocouple.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cmath>
#include <map>
#include <vector>

namespace {

// The position is the type number the conversion takes: J is 0, K is 1, and so on to B at 7.
const char kTypeLetters[] = "JKTNERSB";

// The rows of a tab-separated fixture beside this test, without comments.
std::vector<QStringList> ReadFixture(const char *name)
{
    const QString path = QStringLiteral(TSR_TEST_SOURCE_DIR "/data/") + QString::fromUtf8(name);
    QFile file(path);
    // A failed open does not stop here: the loop sees the end at once and the result is empty,
    // which the callers' checks on the row count then catch.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text)) << path.toStdString();
    std::vector<QStringList> rows;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        rows.push_back(line.split('\t'));
    }
    return rows;
}

int TypeIndex(const QString &letter)
{
    // The text must not be empty, since only its first character is read.
    const char *p = std::strchr(kTypeLetters, letter.at(0).toLatin1());
    return p ? int(p - kTypeLetters) : -1;
}

// Largest error of each inverse polynomial against the reference function, in degC, as
// the standard states it; in the order of GetThermocoupleSubranges.
const std::map<char, std::vector<double>> kStatedError = {
    {'J', {0.05, 0.04, 0.04}},
    {'K', {0.04, 0.05, 0.06}},
    {'T', {0.04, 0.03}},
    {'N', {0.03, 0.03, 0.04}},
    {'E', {0.03, 0.02}},
    {'R', {0.02, 0.005, 0.001, 0.002}},
    {'S', {0.02, 0.01, 0.0002, 0.002}},
    {'B', {0.03, 0.02}},
};

// The polynomial the conversion uses at e.
int SubrangeAt(int type, double e)
{
    const auto subs = GetThermocoupleSubranges(type);
    // Relies on fromMv rising from one subrange to the next: the last one starting at or below e
    // wins. For type K, 20.644 gives 2 and 20.643 gives 1.
    int used = 0;
    for (std::size_t i = 0; i < subs.size(); ++i)
        if (e >= subs[i].fromMv)
            used = int(i);
    return used;
}

double Evaluate(const std::vector<double> &d, double e)
{
    // Coefficients run from the constant term upward. At e = 0 the first power is pow(0, 0) = 1,
    // so the sum is just d[0].
    double sum = 0.0;
    for (std::size_t i = 0; i < d.size(); ++i)
        sum += d[i] * std::pow(e, double(i));
    return sum;
}

} // namespace

TEST(Thermocouple, CoefficientsAreTheStandardsDigits)
{
    const std::vector<QStringList> rows = ReadFixture("its90-inverse.tsv");
    ASSERT_EQ(rows.size(), 23u);
    // Counts the rows met so far for each type. The nth row of a type is compared with its nth
    // subrange, so the fixture must list them in that order, though types may be mixed.
    std::map<int, int> seen;
    for (const QStringList &row : rows) {
        const int type = TypeIndex(row[0]);
        ASSERT_GE(type, 0);
        const int at = seen[type]++;
        const auto subs = GetThermocoupleSubranges(type);
        ASSERT_LT(at, int(subs.size()));
        const ThermocoupleSubrange &s = subs[std::size_t(at)];
        SCOPED_TRACE(testing::Message() << row[0].toStdString() << at);
        EXPECT_EQ(s.tMinC, row[1].toDouble());
        EXPECT_EQ(s.tMaxC, row[2].toDouble());
        // Column 5 holds the degree and the coefficients start at column 6, so a polynomial of
        // degree 8 needs 9 coefficients and 15 columns. Both sizes are asserted before the loop
        // indexes by them.
        const int degree = row[5].toInt();
        ASSERT_EQ(int(s.d.size()), degree + 1);
        ASSERT_EQ(row.size(), 6 + degree + 1);
        for (int i = 0; i <= degree; ++i)
            EXPECT_EQ(s.d[std::size_t(i)], std::strtod(row[6 + i].toLatin1().constData(), nullptr)) << i;
    }
    // The loop above cannot notice a subrange that has no row in the fixture; comparing the totals
    // does.
    for (int type = 0; type < kThermocoupleTypeCount; ++type)
        EXPECT_EQ(seen[type], int(GetThermocoupleSubranges(type).size())) << type;
}

TEST(Thermocouple, SwitchVoltagesAndLimits)
{
    struct Case
    {
        int type;
        // Voltages where the next polynomial takes over, one fewer than the subranges, because the
        // first starts at minus infinity.
        std::vector<double> switches;
        double below, above;
    };
    const Case cases[] = {
        {0, {0.0, 42.919}, -8.095, 69.553},
        {1, {0.0, 20.644}, -5.891, 54.886},
        {2, {0.0}, -5.603, 20.872},
        {3, {0.0, 20.613}, -3.99, 47.513},
        {4, {0.0}, -8.825, 76.373},
        {5, {1.923, 13.228, 19.739}, -0.226, 21.103},
        {6, {1.874, 11.95, 17.536}, -0.235, 18.693},
        {7, {2.431}, 0.291, 13.82},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        const auto subs = GetThermocoupleSubranges(c.type);
        ASSERT_EQ(subs.size(), c.switches.size() + 1);
        EXPECT_TRUE(std::isinf(subs[0].fromMv) && subs[0].fromMv < 0);
        for (std::size_t i = 0; i < c.switches.size(); ++i)
            EXPECT_EQ(subs[i + 1].fromMv, c.switches[i]);
        double below = 0, above = 0;
        ASSERT_TRUE(GetThermocoupleLimits(c.type, below, above));
        EXPECT_EQ(below, c.below);
        EXPECT_EQ(above, c.above);

        // The flag: 3 below, 4 above, untouched on and inside the limits.
        int flag = 99;
        ThermocoupleMvToDegC(c.type, &flag, c.below);
        ThermocoupleMvToDegC(c.type, &flag, c.above);
        ThermocoupleMvToDegC(c.type, &flag, (c.below + c.above) / 2);
        EXPECT_EQ(flag, 99);
        ThermocoupleMvToDegC(c.type, &flag, c.below - 0.001);
        EXPECT_EQ(flag, 3);
        ThermocoupleMvToDegC(c.type, &flag, c.above + 0.001);
        EXPECT_EQ(flag, 4);
    }
    double below = 1, above = 2;
    EXPECT_FALSE(GetThermocoupleLimits(8, below, above));
    EXPECT_TRUE(GetThermocoupleSubranges(-1).empty());
}

TEST(Thermocouple, KnownValues)
{
    int flag = 0;
    EXPECT_EQ(ThermocoupleMvToDegC(1, &flag, 0.0), 0.0);
    EXPECT_EQ(flag, 0);
    EXPECT_NEAR(ThermocoupleMvToDegC(1, &flag, 4.096), 99.963, 0.0005);
    // Also shows that a null flag pointer is accepted.
    EXPECT_EQ(RoundTo3Decimals(ThermocoupleMvToDegC(1, nullptr, 4.096)), 99.963);
    EXPECT_EQ(flag, 0);

    // Outside the range the outermost polynomial still gives the value.
    const auto j = GetThermocoupleSubranges(0);
    const std::vector<double> j0(j[0].d.begin(), j[0].d.end());
    EXPECT_NEAR(ThermocoupleMvToDegC(0, &flag, -9.0), Evaluate(j0, -9.0), 1e-9);
    EXPECT_EQ(flag, 3);
    // An in-range conversion does not clear the flag, so it is reset by hand to keep the 3 from
    // the previous call out of the next check.
    flag = 0;
    ThermocoupleMvToDegC(7, &flag, 13.9);
    EXPECT_EQ(flag, 4);

    for (int type : {8, -1, 100}) {
        // An unknown type returns 0.0 without touching the flag, so the flag alone does not tell
        // it from a valid result.
        flag = 5;
        EXPECT_EQ(ThermocoupleMvToDegC(type, &flag, 1.0), 0.0);
        EXPECT_EQ(flag, 5);
    }
    // 100 mV is above type J's limit of 69.553, so this takes the null pointer through the case
    // where a flag would be set.
    EXPECT_EQ(ThermocoupleMvToDegC(0, nullptr, 100.0), ThermocoupleMvToDegC(0, &flag, 100.0));
}

TEST(Thermocouple, ReferencePointsWithinTheStatedError)
{
    const std::vector<QStringList> rows = ReadFixture("its90-reference-points.tsv");
    ASSERT_GE(rows.size(), 30u);
    // Points checked per type and subrange. The final loop reads it with operator[], which creates
    // a zero for a pair never met, and that fails the check.
    std::map<std::pair<int, int>, int> covered;
    for (const QStringList &row : rows) {
        const int type = TypeIndex(row[0]);
        ASSERT_GE(type, 0);
        const double mv = row[1].toDouble();
        const double degC = row[2].toDouble();
        const int sub = SubrangeAt(type, mv);
        ++covered[{type, sub}];
        // The tables give the voltage to 0.001 mV: half of that, through the slope, adds to
        // the polynomial's own error.
        const double h = 1e-4;
        const double slope = std::fabs(ThermocoupleMvToDegC(type, nullptr, mv + h)
                                       - ThermocoupleMvToDegC(type, nullptr, mv - h)) / (2 * h);
        // Stated error of the polynomial, plus the voltage rounding turned into degrees, plus a
        // little for arithmetic. A slope of 25 degC per mV adds 0.0005 * 25 = 0.0125 degC.
        const double tolerance = kStatedError.at(kTypeLetters[type])[std::size_t(sub)] + 0.0005 * slope + 1e-6;
        SCOPED_TRACE(testing::Message() << row[0].toStdString() << " " << mv << " mV");
        EXPECT_NEAR(ThermocoupleMvToDegC(type, nullptr, mv), degC, tolerance);
    }
    // Every polynomial is checked at least once.
    for (int type = 0; type < kThermocoupleTypeCount; ++type)
        for (std::size_t s = 0; s < GetThermocoupleSubranges(type).size(); ++s)
            EXPECT_GT((covered[{type, int(s)}]), 0) << kTypeLetters[type] << s;
}

TEST(Thermocouple, SwitchVoltagesBelongUpwardAndJoinClosely)
{
    for (int type = 0; type < kThermocoupleTypeCount; ++type) {
        const auto subs = GetThermocoupleSubranges(type);
        const std::vector<double> &err = kStatedError.at(kTypeLetters[type]);
        // Starts at 1 because subrange 0 has no lower neighbour to join.
        for (std::size_t i = 1; i < subs.size(); ++i) {
            const double e = subs[i].fromMv;
            SCOPED_TRACE(testing::Message() << kTypeLetters[type] << " " << e << " mV");
            const std::vector<double> upper(subs[i].d.begin(), subs[i].d.end());
            const std::vector<double> lower(subs[i - 1].d.begin(), subs[i - 1].d.end());
            EXPECT_NEAR(ThermocoupleMvToDegC(type, nullptr, e), Evaluate(upper, e), 1e-9);
            // The nearest double below e must already use the lower polynomial, while e itself
            // belongs to the upper one.
            EXPECT_NEAR(ThermocoupleMvToDegC(type, nullptr, std::nextafter(e, -1e9)), Evaluate(lower, e), 1e-6);
            // Both polynomials stay within their errors of the same curve.
            const double jump = ThermocoupleMvToDegC(type, nullptr, e) - ThermocoupleMvToDegC(type, nullptr, e - 1e-9);
            // Each side may be off by its own stated error in opposite directions, so the errors
            // add: at 20.644 mV, type K may jump by 0.05 + 0.06 = 0.11 degC.
            EXPECT_LE(std::fabs(jump), err[i - 1] + err[i] + 1e-6);
        }
    }
}

TEST(Thermocouple, Rounding)
{
    struct Case
    {
        double (*fn)(double);
        double x, expected;
    };
    // Halves go toward positive infinity, not away from zero: 0.25 becomes 0.3 but -2.25 becomes
    // -2.2. Code that rounds with std::round would fail the negative halves.
    const Case cases[] = {
        {RoundTo1Decimal, 0.25, 0.3},
        {RoundTo1Decimal, -2.25, -2.2},
        {RoundTo1Decimal, -2.26, -2.3},
        {RoundTo1Decimal, 12.04, 12.0},
        {RoundTo2Decimals, 1.005, 1.0},  // 1.005 is 1.00499999... in binary
        {RoundTo2Decimals, 1.0051, 1.01},
        {RoundTo2Decimals, -0.125, -0.12},
        {RoundTo3Decimals, 99.9625, 99.963},
        {RoundTo3Decimals, -0.0004, -0.0},
        {RoundTo4Decimals, 3.14159, 3.1416},
        {RoundTo4Decimals, -3.14155, -3.1415},
        {RoundTo6Decimals, 0.0000015, 0.000002},
        {RoundTo6Decimals, 2.7182818, 2.718282},
    };
    // EXPECT_DOUBLE_EQ treats 0.0 and -0.0 as equal, so the sign of a zero result is not checked.
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(c.fn(c.x), c.expected) << c.x;
}
