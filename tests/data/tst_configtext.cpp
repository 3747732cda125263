/*
 * Checks the text form of an instrument configuration: the number conversions, the comma-separated
 * channel line, the lines a save writes, and what a load accepts, keeps or turns down. Most of the
 * file tests save Sample() into memory, sometimes edit the bytes, load them into a configuration
 * already filled by Other(), and compare with ExpectSameConfig(). Starting from different values
 * is what makes a field the loader forgot show up. Message boxes are read back through messages,
 * so a refused load is judged by its text as well as its return value. Several tests run under a
 * decimal-comma locale, because the file must hold decimal points whatever the locale is.
 */
#include "CommaDecimalCLocale.h"
#include "TestSupport.h"

#include "data/ChannelDefTable.h"
#include "data/ConfigText.h"
#include "data/InstConfig.h"
#include "data/InstModelTable.h"
#include "util/NumberLocale.h"
#include "util/ResString.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

#include <climits>
#include <cmath>
#include <ctime>
#include <algorithm>
#include <limits>
#include <string>

namespace {

constexpr int kTwoInputModel = 5208;   // 2 channels, 2 inputs
constexpr int kFourInputModel = 5244;  // 4 channels, 4 inputs

// Goes through mktime, so the expected values follow the time zone of the machine running the
// tests. A date the runtime cannot represent gives -1.
qint64 Local(int y, int mo, int d, int h, int mi, int s)
{
    std::tm t{};
    // struct tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2.
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    // A negative value lets the runtime work out whether daylight saving applies. With 0, a July
    // date would be an hour off in zones that have summer time.
    t.tm_isdst = -1;
    return qint64(std::mktime(&t));
}

// Takes its arguments in the order of the fields on a Channel line. Conversion, RawHigh and RawLow
// are not on that line and keep the defaults of FunctionType, while DefIndex is set to the -1 that
// a parsed row also carries.
FunctionType Row(int code, int index, int flags, int alarm, int inclusive, double high, double low, int enabled,
                 int flag6)
{
    FunctionType r;
    r.DefIndex = -1;
    r.FunctionCode = code;
    r.FunctionIndex = index;
    r.DefFlags = flags;
    r.AlarmType = alarm;
    r.AlarmInclusive = inclusive;
    r.HighLimit = high;
    r.LowLimit = low;
    r.Enabled = enabled;
    r.Flag6 = flag6;
    return r;
}

// Sets by hand the values a load derives from the model, so that a built configuration can be
// compared with a loaded one. The row must be found before its words are read. The lookup's result
// is not checked, so the model has to be one the table knows.
void UseModel(CInstConfig &c, int model)
{
    c.InstrumentModel = std::uint16_t(model);
    FindInstModel(model, c.ModelRow);
    c.ChannelCapacity = c.ModelRow.words[kWordChannelCount];
    c.NumInputs = c.ModelRow.words[kWordInputCount];
}

// A configuration with a distinct value in every field the file holds. The limits are
// values single precision holds exactly, as the reader passes them through it.
CInstConfig Sample()
{
    CInstConfig c;
    UseModel(c, kTwoInputModel);
    c.RecordingStartTime = Local(2024, 3, 5, 10, 20, 30);
    c.RecordingEndTime = Local(2024, 7, 1, 8, 0, 59);
    c.NetworkType = 3;
    c.RecordingMode = 1;
    c.SurgeThreshold = 11;
    c.SagThreshold = 12;
    c.ThdFormat = 1;
    c.RecordingStartMode = 1;
    c.DateFormat = 2;
    c.TimeFormat = 1;
    c.Language = 4;
    // This and AutoPowerOff lie above 32767, so a reader that squeezed them through a signed
    // 16-bit type would bring back negative numbers and fail the round trip.
    c.RemoteMode = 0xFFFF;
    c.TcType = 5;
    c.TempUnits = 2;
    c.Filter = 8;
    c.DefaultBaseFreq = 60;
    c.EnableCJC = 1;
    c.CPVersion = 7;
    c.InvertPolarity = 1;
    c.AutoPowerOff = 40000;
    // The two rows have opposite values for inclusive, enabled and the last flag, so swapped
    // fields are noticed. Each limit also needs no more than six decimals: 0.15625 is written as
    // 0.156250 and loses nothing.
    c.FunctionTable.Channels = {Row(5, 1, 2, 1, 1, 12.5, -3.0, 1, 0),
                                Row(-2, 2, 0, 3, 0, 0.15625, -1024.75, 0, 1)};
    c.FunctionTable.StorageRateWholePart = 900;
    c.FunctionTable.StorageRateFractPart = 32768;
    c.FunctionTable.SampleRateWholePart = 2;
    c.FunctionTable.SampleRateFractPart = 500;
    // Values with no short exact decimal form. They come back equal only if enough significant
    // digits are written, and 1e-300 also needs an exponent, since a fixed number of decimals
    // would turn it into zero.
    const double lows[2] = {0.1, -1.0 / 3.0};
    const double highs[2] = {1234.5678, 1e-300};
    for (int i = 0; i < 2; ++i) {
        const std::size_t k = std::size_t(i);
        c.InputGainChannel[k] = 10 + i;
        c.UserGain[k] = 16384 + i;
        c.UserPrecision[k] = 2 + i;
        c.UserOffset[k] = -150 - i;
        c.UserOffsetPrec[k] = 1 + i;
        c.LinearityLow[k] = 4 + i;
        c.LinearityHigh[k] = 20 + i;
        c.LinearityDisplayLow[k] = lows[k];
        c.LinearityDisplayHigh[k] = highs[k];
        c.LinearityOffset[k] = -25.0 - i;
        // Gives 62500000 and 125000000. MalformedLinesAreReadLeniently searches the saved bytes
        // for the first of these, so a change here must be made there too.
        c.LinearityScaler[k] = 6.25e7 * (i + 1);
    }
    // A unit has six slots and ends with a zero, which leaves room for five characters. The second
    // unit uses all five and begins with a degree sign, which lies outside ASCII.
    c.UserUnits[0] = {u'm', u'V', 0, 0, 0, 0};
    c.UserUnits[1] = {0x00B0, u'C', u'/', u'h', u'r', 0};
    return c;
}

// Opens the buffer without the Text flag, so the line ends in the result are the ones the writer
// itself put there. The check is an EXPECT because ASSERT macros return without a value and cannot
// be used in a function that returns one.
QByteArray Save(const CInstConfig &c)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(c.SaveConfigText(&buffer));
    return data;
}

// QBuffer needs an array it can modify, so the bytes are copied first. Each call builds a new
// buffer and therefore reads from the start.
bool Load(CInstConfig &c, const QByteArray &bytes)
{
    QByteArray data = bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    return c.LoadConfigText(&buffer);
}

// The text ends with a line feed, so split() yields one empty piece after the last line, and
// removeLast() drops it. Each remaining piece must still carry the carriage return of its CRLF
// pair, which is then cut off.
QList<QByteArray> Lines(const QByteArray &file)
{
    EXPECT_TRUE(file.endsWith("\r\n"));
    QList<QByteArray> lines = file.split('\n');
    lines.removeLast();
    for (QByteArray &l : lines) {
        EXPECT_TRUE(l.endsWith('\r')) << l.constData();
        l.chop(1);
    }
    return lines;
}

// A line without an equals sign, such as the section header, is returned whole, so it can stand in
// the list of expected keys.
QByteArray Key(const QByteArray &line)
{
    const qsizetype at = line.indexOf('=');
    return at < 0 ? line : line.left(at);
}

// The text passed in must use bare line feeds. One that already held CRLF would end up with two
// carriage returns per line.
QByteArray ToCrLf(const char *text)
{
    return QByteArray(text).replace("\n", "\r\n");
}

void ExpectSameRows(const FunctionTableType &a, const FunctionTableType &b)
{
    // Stops this helper before b.Channels is indexed past its end. It leaves only the helper, so
    // the caller goes on, but the rates below are not compared.
    ASSERT_EQ(a.Channels.size(), b.Channels.size());
    for (std::size_t r = 0; r < a.Channels.size(); ++r) {
        SCOPED_TRACE(testing::Message() << "row " << r);
        const FunctionType &x = a.Channels[r];
        const FunctionType &y = b.Channels[r];
        EXPECT_EQ(x.DefIndex, y.DefIndex);
        EXPECT_EQ(x.FunctionCode, y.FunctionCode);
        EXPECT_EQ(x.FunctionIndex, y.FunctionIndex);
        EXPECT_EQ(x.DefFlags, y.DefFlags);
        EXPECT_EQ(x.Conversion, y.Conversion);
        EXPECT_EQ(x.AlarmType, y.AlarmType);
        EXPECT_EQ(x.AlarmInclusive, y.AlarmInclusive);
        EXPECT_EQ(x.RawHigh, y.RawHigh);
        EXPECT_EQ(x.RawLow, y.RawLow);
        EXPECT_EQ(x.HighLimit, y.HighLimit);
        EXPECT_EQ(x.LowLimit, y.LowLimit);
        EXPECT_EQ(x.Enabled, y.Enabled);
        EXPECT_EQ(x.Flag6, y.Flag6);
    }
    EXPECT_EQ(a.StorageRateWholePart, b.StorageRateWholePart);
    EXPECT_EQ(a.StorageRateFractPart, b.StorageRateFractPart);
    EXPECT_EQ(a.SampleRateWholePart, b.SampleRateWholePart);
    EXPECT_EQ(a.SampleRateFractPart, b.SampleRateFractPart);
}

// Every field the file holds, plus what loading derives from the model.
void ExpectSameConfig(const CInstConfig &a, const CInstConfig &b)
{
    EXPECT_EQ(a.RecordingStartTime, b.RecordingStartTime);
    EXPECT_EQ(a.RecordingEndTime, b.RecordingEndTime);
    EXPECT_EQ(a.NetworkType, b.NetworkType);
    EXPECT_EQ(a.RecordingMode, b.RecordingMode);
    EXPECT_EQ(a.SurgeThreshold, b.SurgeThreshold);
    EXPECT_EQ(a.SagThreshold, b.SagThreshold);
    EXPECT_EQ(a.ThdFormat, b.ThdFormat);
    EXPECT_EQ(a.RecordingStartMode, b.RecordingStartMode);
    EXPECT_EQ(a.InstrumentModel, b.InstrumentModel);
    EXPECT_EQ(a.DateFormat, b.DateFormat);
    EXPECT_EQ(a.TimeFormat, b.TimeFormat);
    EXPECT_EQ(a.Language, b.Language);
    EXPECT_EQ(a.RemoteMode, b.RemoteMode);
    EXPECT_EQ(a.TcType, b.TcType);
    EXPECT_EQ(a.TempUnits, b.TempUnits);
    EXPECT_EQ(a.Filter, b.Filter);
    EXPECT_EQ(a.DefaultBaseFreq, b.DefaultBaseFreq);
    EXPECT_EQ(a.EnableCJC, b.EnableCJC);
    EXPECT_EQ(a.CPVersion, b.CPVersion);
    EXPECT_EQ(a.InvertPolarity, b.InvertPolarity);
    EXPECT_EQ(a.AutoPowerOff, b.AutoPowerOff);
    ExpectSameRows(a.FunctionTable, b.FunctionTable);
    EXPECT_EQ(a.NumInputs, b.NumInputs);
    EXPECT_EQ(a.ChannelCapacity, b.ChannelCapacity);
    EXPECT_EQ(a.ModelRow.modelId, b.ModelRow.modelId);
    // The file has no line for this one. Other() sets it to 1 and Sample() leaves it at its
    // default, so equality after a load shows that loading resets it.
    EXPECT_EQ(a.UsesSamplePeriod, b.UsesSamplePeriod);
    // Only the inputs the file has a group of lines for.
    for (int n = 0; n < std::min(a.NumInputs, CInstConfig::kInputs); ++n) {
        SCOPED_TRACE(testing::Message() << "input " << n);
        const std::size_t k = std::size_t(n);
        EXPECT_EQ(a.InputGainChannel[k], b.InputGainChannel[k]);
        EXPECT_EQ(a.UserGain[k], b.UserGain[k]);
        EXPECT_EQ(a.UserPrecision[k], b.UserPrecision[k]);
        EXPECT_EQ(a.UserOffset[k], b.UserOffset[k]);
        EXPECT_EQ(a.UserOffsetPrec[k], b.UserOffsetPrec[k]);
        EXPECT_EQ(a.UserUnits[k], b.UserUnits[k]);
        EXPECT_EQ(a.LinearityLow[k], b.LinearityLow[k]);
        EXPECT_EQ(a.LinearityHigh[k], b.LinearityHigh[k]);
        EXPECT_EQ(a.LinearityDisplayLow[k], b.LinearityDisplayLow[k]);
        EXPECT_EQ(a.LinearityDisplayHigh[k], b.LinearityDisplayHigh[k]);
        EXPECT_EQ(a.LinearityOffset[k], b.LinearityOffset[k]);
        EXPECT_EQ(a.LinearityScaler[k], b.LinearityScaler[k]);
    }
}

// A configuration of the same model that differs from Sample() everywhere.
CInstConfig Other()
{
    CInstConfig c;
    UseModel(c, kTwoInputModel);
    c.RecordingStartTime = Local(2021, 1, 2, 3, 4, 5);
    // Fixed too: the constructor's default end follows the clock, so two calls could differ.
    c.RecordingEndTime = Local(2021, 1, 3, 3, 4, 5);
    c.NetworkType = 1;
    c.AutoPowerOff = 5;
    // One row against the two in Sample(), so rows that were appended to the old ones, or left
    // over from them, would change the count.
    c.FunctionTable.Channels = {Row(1, 0, 0, 0, 0, 1.0, 0.0, 1, 1)};
    c.UserGain = {1, 2, 3, 4};
    c.LinearityScaler = {9, 9, 9, 9};
    c.UsesSamplePeriod = 1;
    return c;
}

// Puts a comma-decimal locale in place both for the program's number texts and for the C
// runtime.
class CommaLocale
{
public:
    // The es_ES locale writes 6.25 as 6,25. A test keeps one of these as a local variable, so the
    // formatting and parsing after that line run with both settings in place.
    CommaLocale() : m_numbers(QLocale(QStringLiteral("es_ES"))) {}

private:
    ScopedNumberLocale m_numbers;
    CommaDecimalCLocale m_runtime;
};

// The tests that look at messages use this fixture. Those for numbers and channel lines need no
// such state and are plain TESTs.
class ConfigTextTest : public AppTest
{
};

} // namespace

// --- number texts ---------------------------------------------------------------------

TEST(ConfigTextNumbers, IntegersReadAsTheCConversionDoes)
{
    // Follows strtol: blanks are skipped, a sign may come next, and reading stops at the first
    // character that is not a digit. No digits gives 0, which is why a blank between sign and
    // digit makes "- 5" zero. A number too large stops at the end of the int range instead of
    // wrapping.
    const struct
    {
        const char *text;
        int value;
    } cases[] = {
        {"12 abc", 12}, {"  -7x", -7},         {"+3", 3},         {"abc", 0},   {"", 0},
        {"\t42", 42},   {"99999999999", INT_MAX}, {"-99999999999", INT_MIN}, {"- 5", 0}, {"65535", 65535},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ConfigText::ParseInt(QString::fromLatin1(c.text)), c.value) << c.text;
}

TEST(ConfigTextNumbers, DoublesReadWithAPointWhateverTheLocale)
{
    CommaLocale comma;
    // With commaPoint false the comma ends the number, so "6,25" reads as 6. With it true a comma
    // works as the decimal point, but a real point still does too: "1.5,7" takes the point and
    // stops at the comma. An exponent without digits is left unread, so "  1e" is 1.
    const struct
    {
        const char *text;
        bool commaPoint;
        double value;
    } cases[] = {
        {"6.25", false, 6.25},
        {"0.10000000000000000555", false, 0.1},
        {"-1e-3", false, -0.001},
        {"  1e", false, 1.0},
        {"2.5E+2x", false, 250.0},
        {"abc", false, 0.0},
        {".", false, 0.0},
        {"6,25", false, 6.0},
        {"6,25", true, 6.25},
        {"1.5,7", true, 1.5},
        {"-inf", false, -std::numeric_limits<double>::infinity()},
        {"1e999", false, std::numeric_limits<double>::infinity()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ConfigText::ParseDouble(QString::fromLatin1(c.text), c.commaPoint), c.value) << c.text;
    // Kept out of the table because NaN is not equal to itself, so EXPECT_EQ could never pass for
    // it.
    EXPECT_TRUE(std::isnan(ConfigText::ParseDouble(QStringLiteral("nan"))));
}

TEST(ConfigTextNumbers, LimitsHaveSixDecimalsAndAPoint)
{
    CommaLocale comma;
    EXPECT_EQ(ConfigText::FormatLimit(12.5), QStringLiteral("12.500000"));
    EXPECT_EQ(ConfigText::FormatLimit(-3.0), QStringLiteral("-3.000000"));
    EXPECT_EQ(ConfigText::FormatLimit(0.0000004), QStringLiteral("0.000000"));
    // 1e39 fits a double but is beyond the single precision maximum of about 3.4e38. It becomes
    // infinite because the limit is narrowed to single precision before it is printed.
    EXPECT_EQ(ConfigText::FormatLimit(1e39), QStringLiteral("inf"));
    EXPECT_EQ(ConfigText::FormatLimit(-1e39), QStringLiteral("-inf"));
    // The largest limit single precision holds still fits the line.
    const FunctionType wide = Row(-63, 255, 255, 4, 1, -std::numeric_limits<float>::max(),
                                  -std::numeric_limits<float>::max(), 1, 1);
    // The largest single precision value has 39 digits before the point. With sign, point and six
    // decimals each limit takes 47 characters, and the whole line comes to 115.
    EXPECT_LE(ConfigText::FormatChannelLine(wide).size(), ConfigText::kMaxChannelChars);
}

TEST(ConfigTextChannelLine, EnabledRowWithLimits)
{
    CommaLocale comma;
    const FunctionType row = Row(5, 1, 2, 1, 1, 12.5, -3.0, 1, 0);
    const QString line = ConfigText::FormatChannelLine(row);
    EXPECT_EQ(line, QStringLiteral("5,1,2,1,1,12.500000,-3.000000,1,0"));
    const QStringList fields = line.split(QLatin1Char(','));
    // The comma also separates the fields. A limit printed with the locale's decimal comma would
    // add a field, and two of them would make eleven instead of nine.
    ASSERT_EQ(fields.size(), 9);
    EXPECT_EQ(fields[5], QStringLiteral("12.500000"));
    EXPECT_EQ(fields[6], QStringLiteral("-3.000000"));
    EXPECT_EQ(fields[7], QStringLiteral("1"));
}

TEST(ConfigTextChannelLine, ParsesFieldsFlagsAndSinglePrecision)
{
    const FunctionType r = ConfigText::ParseChannelLine(u"7,3,4,2,1,0.1,-2.5,9,-1");
    EXPECT_EQ(r.FunctionCode, 7);
    EXPECT_EQ(r.FunctionIndex, 3);
    EXPECT_EQ(r.DefFlags, 4);
    EXPECT_EQ(r.AlarmType, 2);
    EXPECT_EQ(r.AlarmInclusive, 1);
    // Limits pass through single precision, so the text 0.1 comes back as about 0.1000000015.
    // Comparing with the double 0.1 would fail.
    EXPECT_EQ(r.HighLimit, double(0.1f));
    EXPECT_EQ(r.LowLimit, -2.5);
    // The line holds 9 and -1 in the last two fields. Any nonzero number there becomes 1.
    EXPECT_EQ(r.Enabled, 1);
    EXPECT_EQ(r.Flag6, 1);
    // These four have no place on the line, so the parser must leave them at fixed values: -1 for
    // DefIndex and 0 for the others.
    EXPECT_EQ(r.DefIndex, -1);
    EXPECT_EQ(r.Conversion, 0);
    EXPECT_EQ(r.RawHigh, 0);
    EXPECT_EQ(r.RawLow, 0);

    // Fields the line does not reach read as zero, and a short or empty line is not an error. A
    // load relies on this when a file holds fewer Channel lines than it announces.
    const FunctionType shortLine = ConfigText::ParseChannelLine(u"5,1");
    EXPECT_EQ(shortLine.FunctionCode, 5);
    EXPECT_EQ(shortLine.FunctionIndex, 1);
    EXPECT_EQ(shortLine.DefFlags, 0);
    EXPECT_EQ(shortLine.HighLimit, 0.0);
    EXPECT_EQ(shortLine.Enabled, 0);

    const FunctionType none = ConfigText::ParseChannelLine(u"");
    EXPECT_EQ(none.FunctionCode, 0);
    EXPECT_EQ(none.LowLimit, 0.0);
}

TEST(ConfigTextChannelLine, LineWrittenWithDecimalCommasStillReads)
{
    // What a writer using a comma locale's "%f" left behind: eleven fields.
    const FunctionType r = ConfigText::ParseChannelLine(u"5,1,2,1,1,12,500000,-3,000000,1,0");
    EXPECT_EQ(r.FunctionCode, 5);
    EXPECT_EQ(r.AlarmInclusive, 1);
    // Eleven fields tell the parser that each limit was split in two: 12 and 500000 are joined to
    // 12.5, -3 and 000000 to -3. Read by plain position, the low limit would be 500000, yet the
    // two flags would still come out as 1 and 0, so it is the limits that prove the joining works.
    EXPECT_EQ(r.HighLimit, 12.5);
    EXPECT_EQ(r.LowLimit, -3.0);
    EXPECT_EQ(r.Enabled, 1);
    EXPECT_EQ(r.Flag6, 0);
}

// --- the file written -----------------------------------------------------------------

TEST_F(ConfigTextTest, TwoRowsTwoInputsGiveTheLinesInOrder)
{
    const QList<QByteArray> lines = Lines(Save(Sample()));
    const QList<QByteArray> keys = {
        "[Configuration]",  "InstrumentSeries",     "RecordingStartTime",   "RecordingEndTime",
        "NetworkType",      "RecordingMode",        "SurgeThreshold",       "SagThreshold",
        "ThdFormat",        "RecordingStartMode",   "InstrumentModel",      "DateFormat",
        "TimeFormat",       "Language",             "RemoteMode",           "TcType",
        "TempUnits",        "Filter",               "DefaultBaseFreq",      "EnableCJC",
        "CPVersion",        "InvertPolarity",       "AutoPowerOff",         "NumChannels",
        "Channel",          "Channel",              "StorageRateWholePart", "StorageRateFractPart",
        "SampleRateWholePart", "SampleRateFractPart", "NumInputs"};
    QList<QByteArray> expected = keys;
    // The keys of an input end in its number counted from 1, while the arrays count from 0:
    // UserGain1 belongs to UserGain[0].
    for (const char *n : {"1", "2"}) {
        for (const char *k : {"InputGainChannel", "UserGain", "UserPrecision", "UserOffset", "UserOffsetPrec",
                              "UserUnits", "LinearityLow", "LinearityHigh", "LinearityDisplayLow",
                              "LinearityDisplayHigh", "LinearityOffset", "LinearityScaler"})
            expected.append(QByteArray(k) + n);
    }
    // Header, series, two times, 19 settings, row count, two rows, four rates, input count and
    // twelve lines for each of two inputs: 55 lines.
    ASSERT_EQ(lines.size(), 1 + 1 + 2 + 19 + 1 + 2 + 4 + 1 + 2 * 12);
    QList<QByteArray> got;
    for (const QByteArray &l : lines)
        got.append(Key(l));
    EXPECT_EQ(got, expected);
}

TEST_F(ConfigTextTest, ValuesHaveTheirFormats)
{
    CommaLocale comma;
    const QList<QByteArray> lines = Lines(Save(Sample()));
    // Returns the first line with the key. Channel occurs once per row, so those lines are fetched
    // by index below.
    auto value = [&lines](const QByteArray &key) {
        for (const QByteArray &l : lines) {
            if (Key(l) == key)
                return l.mid(key.size() + 1);
        }
        return QByteArray("<missing>");
    };
    EXPECT_EQ(value("InstrumentSeries"), "Tsq 1xx");
    EXPECT_EQ(value("RecordingStartTime"), "2024,3,5,10,20,30");
    EXPECT_EQ(value("RecordingEndTime"), "2024,7,1,8,0,59");
    EXPECT_EQ(value("RemoteMode"), "65535");
    EXPECT_EQ(value("AutoPowerOff"), "40000");
    EXPECT_EQ(value("InvertPolarity"), "1");
    EXPECT_EQ(value("NumChannels"), "2");
    EXPECT_EQ(lines[24], "Channel=5,1,2,1,1,12.500000,-3.000000,1,0");
    EXPECT_EQ(lines[25], "Channel=-2,2,0,3,0,0.156250,-1024.750000,0,1");
    EXPECT_EQ(value("StorageRateFractPart"), "32768");
    EXPECT_EQ(value("UserOffset2"), "-151");
    EXPECT_EQ(value("UserUnits1"), "mV");
    // The degree sign is one byte in the file. The literal is split because C is a hexadecimal
    // digit and would otherwise be taken into the escape.
    EXPECT_EQ(value("UserUnits2"), "\xB0" "C/hr");
    // Twenty significant digits are written. Seventeen are enough to restore a double exactly, so
    // the value read back has the same bits.
    EXPECT_EQ(value("LinearityDisplayLow1"), "0.10000000000000000555");
    EXPECT_EQ(value("LinearityOffset1"), "-25");
    EXPECT_EQ(value("LinearityScaler2"), "125000000");
    EXPECT_EQ(value("LinearityDisplayHigh2"), "1.0000000000000000251e-300");
}

// --- round trips ----------------------------------------------------------------------

class ConfigTextRoundTrip : public ConfigTextTest, public testing::WithParamInterface<bool>
{
};

TEST_P(ConfigTextRoundTrip, LoadsBackEqual)
{
    // A pointer lets the comma locale exist for one parameter only and still last to the end of
    // the test, covering the save, the load and the second save.
    std::unique_ptr<CommaLocale> comma;
    if (GetParam())
        comma = std::make_unique<CommaLocale>();
    const CInstConfig saved = Sample();
    const QByteArray file = Save(saved);
    EXPECT_FALSE(file.contains("12,5"));

    CInstConfig loaded = Other();
    ASSERT_TRUE(Load(loaded, file));
    EXPECT_EQ(messages.Count(), 0);
    ExpectSameConfig(loaded, saved);
    // What the file does not hold stays.
    EXPECT_EQ(loaded.FunctionTable.MathFunctions.size(), Other().FunctionTable.MathFunctions.size());

    // And once more: the second file is byte for byte the first.
    EXPECT_EQ(Save(loaded), file);
}

INSTANTIATE_TEST_SUITE_P(Locales, ConfigTextRoundTrip, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &info) {
                             // Names the two runs after their locale. Without this function they
                             // would be told apart by index alone.
                             return info.param ? std::string("CommaDecimal") : std::string("C");
                         });

TEST_F(ConfigTextTest, FourInputsRoundTrip)
{
    CInstConfig saved = Sample();
    // Changes the model after Sample() has filled inputs 1 and 2. The loop gives inputs 3 and 4
    // values of their own, so a group of lines stored in the wrong slot is noticed.
    UseModel(saved, kFourInputModel);
    for (std::size_t k = 2; k < 4; ++k) {
        saved.UserGain[k] = int(100 + k);
        saved.LinearityScaler[k] = 0.5 * double(k);
        saved.UserUnits[k] = {u'A', char16_t(u'0' + k), 0, 0, 0, 0};
    }
    CInstConfig loaded;
    // The loading side needs the same model first, because a file for another model is refused
    // once a model is set.
    UseModel(loaded, kFourInputModel);
    ASSERT_TRUE(Load(loaded, Save(saved)));
    ExpectSameConfig(loaded, saved);
}

TEST_F(ConfigTextTest, TimeWithoutAReadableLocalFormKeepsTheLoadersTime)
{
    // None of these has a local form the file can hold. 1e17 seconds is more than three billion
    // years, too many even for the int that holds the year in struct tm. The last two lie before
    // 1970 and in the year 3100; if mktime cannot represent one, its -1 is again a time before
    // 1970.
    const qint64 times[] = {std::numeric_limits<qint64>::max(), qint64(1e17), Local(1969, 6, 1, 12, 0, 0),
                            Local(3100, 1, 1, 0, 0, 0)};
    for (qint64 t : times) {
        SCOPED_TRACE(t);
        CInstConfig saved = Sample();
        saved.RecordingStartTime = t;
        const QByteArray file = Save(saved);
        // A fixed placeholder is written instead of a date. On loading it means "no time", not bad
        // data, so the loader's own start time stays and the rest of the file is still taken.
        EXPECT_TRUE(file.contains("RecordingStartTime=0,0,0,-1,-1,-1\r\n"));

        CInstConfig loaded = Other();
        const qint64 kept = loaded.RecordingStartTime;
        ASSERT_TRUE(Load(loaded, file));
        EXPECT_EQ(loaded.RecordingStartTime, kept);
        EXPECT_EQ(loaded.RecordingEndTime, saved.RecordingEndTime);
        EXPECT_EQ(loaded.NetworkType, saved.NetworkType);
    }
    EXPECT_EQ(messages.Count(), 0);
}

// --- a file written from the layout ---------------------------------------------------

namespace {
// Covers what a hand-edited file may contain: text before the section, a key the loader does not
// know, a key in lower case, an empty value, words after a number, a date without a time, absent
// lines for input 2 and a decimal comma. The second section repeats NetworkType with 9, to show
// that reading stops at the end of [Configuration].
const char *const kExampleFile = "Saved by hand\n"
                                 "[Configuration]\n"
                                 "InstrumentSeries=Tsq 1xx\n"
                                 "RecordingStartTime=2023,11,20,14,5,9\n"
                                 "RecordingEndTime=2019,10,11\n"
                                 "NetworkType=2\n"
                                 "RecordingMode=3\n"
                                 "SurgeThreshold=7 volts\n"
                                 "SagThreshold=  -4\n"
                                 "ThdFormat=\n"
                                 "RecordingStartMode=1\n"
                                 "InstrumentModel=5208\n"
                                 "DateFormat=1\n"
                                 "TimeFormat=1\n"
                                 "Language=2\n"
                                 "RemoteMode=65535\n"
                                 "TcType=1\n"
                                 "TempUnits=1\n"
                                 "Filter=4\n"
                                 "DefaultBaseFreq=50\n"
                                 "EnableCJC=1\n"
                                 "CPVersion=3\n"
                                 "InvertPolarity=5\n"
                                 "AutoPowerOff=30\n"
                                 "NumReports=4\n"
                                 "NumChannels=2\n"
                                 "Channel=5,1,2,1,1,12.500000,-3.000000,1,0\n"
                                 "channel=6,2,0,0,0,0.000000,0.000000,0,1\n"
                                 "StorageRateWholePart=60\n"
                                 "StorageRateFractPart=0\n"
                                 "SampleRateWholePart=1\n"
                                 "SampleRateFractPart=250\n"
                                 "NumInputs=2\n"
                                 "InputGainChannel1=1\n"
                                 "UserGain1=16384\n"
                                 "UserPrecision1=2\n"
                                 "UserOffset1=-20\n"
                                 "UserOffsetPrec1=1\n"
                                 "UserUnits1=psi\n"
                                 "LinearityLow1=4\n"
                                 "LinearityHigh1=20\n"
                                 "LinearityDisplayLow1=0\n"
                                 "LinearityDisplayHigh1=100\n"
                                 "LinearityOffset1=-25\n"
                                 "LinearityScaler1=6.25\n"
                                 "InputGainChannel2=2\n"
                                 "UserGain2=8192\n"
                                 "UserUnits2=gallons\n"
                                 "LinearityScaler2=0,5\n"
                                 "[Other]\n"
                                 "NetworkType=9\n";
} // namespace

TEST_F(ConfigTextTest, ExampleFileLoadsIntoAnUnsetModel)
{
    CInstConfig c;   // model 0: takes the file's
    // A row that must be gone after the load. The values in the next three lines test the opposite
    // cases: two have to survive and the third has to be reset.
    c.FunctionTable.Channels = {Row(9, 9, 9, 9, 9, 9, 9, 1, 1)};
    c.ThdFormat = 3;
    c.UserPrecision[1] = 6;
    c.UsesSamplePeriod = 1;
    ASSERT_TRUE(Load(c, ToCrLf(kExampleFile)));
    EXPECT_EQ(messages.Count(), 0);

    EXPECT_EQ(c.InstrumentModel, kTwoInputModel);
    EXPECT_EQ(c.ModelRow.modelId, kTwoInputModel);
    EXPECT_EQ(c.ChannelCapacity, 2);
    EXPECT_EQ(c.NumInputs, 2);
    EXPECT_EQ(c.RecordingStartTime, Local(2023, 11, 20, 14, 5, 9));
    // The file gives just the date. Hour, minute and second that are absent each read as 1, not 0.
    EXPECT_EQ(c.RecordingEndTime, Local(2019, 10, 11, 1, 1, 1));
    // Taken from [Configuration]. A 9 here would mean that the line under [Other] had been read as
    // well.
    EXPECT_EQ(c.NetworkType, 2);
    EXPECT_EQ(c.RecordingMode, 3);
    EXPECT_EQ(c.SurgeThreshold, 7);
    EXPECT_EQ(c.SagThreshold, -4);
    EXPECT_EQ(c.ThdFormat, 3);   // empty value: kept
    EXPECT_EQ(c.RecordingStartMode, 1);
    EXPECT_EQ(c.DateFormat, 1);
    EXPECT_EQ(c.TimeFormat, 1);
    EXPECT_EQ(c.Language, 2);
    EXPECT_EQ(c.RemoteMode, 0xFFFF);
    EXPECT_EQ(c.TcType, 1);
    EXPECT_EQ(c.TempUnits, 1);
    EXPECT_EQ(c.Filter, 4);
    EXPECT_EQ(c.DefaultBaseFreq, 50);
    EXPECT_EQ(c.EnableCJC, 1);
    EXPECT_EQ(c.CPVersion, 3);
    // The file says 5. This setting is a flag, so any nonzero number is stored as 1.
    EXPECT_EQ(c.InvertPolarity, 1);
    EXPECT_EQ(c.AutoPowerOff, 30);

    FunctionTableType expected;
    expected.Channels = {Row(5, 1, 2, 1, 1, 12.5, -3.0, 1, 0), Row(6, 2, 0, 0, 0, 0.0, 0.0, 0, 1)};
    expected.StorageRateWholePart = 60;
    expected.StorageRateFractPart = 0;
    expected.SampleRateWholePart = 1;
    expected.SampleRateFractPart = 250;
    ExpectSameRows(c.FunctionTable, expected);

    EXPECT_EQ(c.InputGainChannel[0], 1);
    EXPECT_EQ(c.UserGain[0], 16384);
    EXPECT_EQ(c.UserPrecision[0], 2);
    EXPECT_EQ(c.UserOffset[0], -20);
    EXPECT_EQ(c.UserOffsetPrec[0], 1);
    EXPECT_EQ(c.GetUserUnits(0), QStringLiteral("psi"));
    EXPECT_EQ(c.LinearityLow[0], 4);
    EXPECT_EQ(c.LinearityHigh[0], 20);
    EXPECT_EQ(c.LinearityDisplayLow[0], 0.0);
    EXPECT_EQ(c.LinearityDisplayHigh[0], 100.0);
    EXPECT_EQ(c.LinearityOffset[0], -25.0);
    EXPECT_EQ(c.LinearityScaler[0], 6.25);
    EXPECT_EQ(c.InputGainChannel[1], 2);
    EXPECT_EQ(c.UserGain[1], 8192);
    EXPECT_EQ(c.UserPrecision[1], 6);   // not in the file: kept
    EXPECT_EQ(c.GetUserUnits(1), QStringLiteral("gallo"));   // at most five characters
    EXPECT_EQ(c.LinearityScaler[1], 0.5);   // written under a comma locale
    EXPECT_EQ(c.UsesSamplePeriod, 0);
}

TEST_F(ConfigTextTest, MissingUnitLineGivesAnEmptyUnit)
{
    QByteArray file = Save(Sample());
    file.replace("UserUnits1=mV\r\n", "");
    CInstConfig c = Other();
    c.UserUnits[0] = {u'k', u'W', 0, 0, 0, 0};
    ASSERT_TRUE(Load(c, file));
    // Units differ from the numeric settings: without its line the unit is cleared, whereas
    // UserPrecision in the example file keeps the loader's value. The kW set above must therefore
    // disappear.
    EXPECT_EQ(c.GetUserUnits(0), QString());
    EXPECT_EQ(c.GetUserUnits(1), QStringLiteral("\u00B0C/hr"));
}

TEST_F(ConfigTextTest, MissingChannelLinesGiveZeroRows)
{
    QByteArray file = Save(Sample());
    // Announces three rows while two Channel lines follow. The announced count decides the size,
    // and the third row is parsed from nothing.
    file.replace("NumChannels=2", "NumChannels=3");
    CInstConfig c = Other();
    ASSERT_TRUE(Load(c, file));
    ASSERT_EQ(c.FunctionTable.Channels.size(), 3u);
    const FunctionType &last = c.FunctionTable.Channels[2];
    EXPECT_EQ(last.FunctionCode, 0);
    EXPECT_EQ(last.HighLimit, 0.0);
    EXPECT_EQ(last.Enabled, 0);
    EXPECT_EQ(last.DefIndex, -1);
}

// --- files turned down: the message, and nothing changed ------------------------------

namespace {
// One edit that turns a good file into one the loader must refuse. The name becomes part of the
// test's name, so it may hold only letters, digits and underscores.
struct Refusal
{
    const char *name;
    const char *from;   // replaced in a saved Sample() file ...
    const char *to;     // ... by this
    unsigned message;   // expected text id
};
} // namespace

class ConfigTextRefusal : public ConfigTextTest, public testing::WithParamInterface<Refusal>
{
};

TEST_P(ConfigTextRefusal, ShowsItsMessageAndChangesNothing)
{
    const Refusal &r = GetParam();
    QByteArray file = Save(Sample());
    // If the text to replace no longer occurs, replace() would quietly do nothing and the test
    // would load an unedited file. This makes a change in the saved format show up as the cause.
    ASSERT_TRUE(file.contains(r.from)) << r.from;
    file.replace(r.from, r.to);

    CInstConfig c = Other();
    EXPECT_FALSE(Load(c, file));
    // A refused load must leave the configuration as it was, so the loader has to finish its
    // checks before it stores anything. Some of the edits sit far down the file, where a loader
    // that stored as it read would already have changed earlier fields.
    ExpectSameConfig(c, Other());
    ASSERT_EQ(messages.Count(), 1);
    const MessageBoxRequest &box = messages.Shown().front();
    EXPECT_EQ(box.type & MB_ICONMASK, MB_ICONEXCLAMATION);
    EXPECT_TRUE(box.caption.isEmpty() || box.caption == GetAppCaption());
    QString text = LoadResString(r.message);
    // Builds the expected text for any of the messages. The series is the one the OtherSeries case
    // writes, and the file name is empty because a QBuffer has none. A text without the
    // placeholder is left unchanged by replace().
    text.replace(QLatin1String("%1"), QStringLiteral("Tsq 2xx"));
    text.replace(QLatin1String("%s"), QString());
    EXPECT_EQ(box.text, text);
}

// Message 184 answers a model or input count that does not fit, 185 another series, and 623 data
// that cannot be used. Month 13 and hour 24 are each one past the last valid value. The row count
// of 100 million has to be refused as a number, before rows are created for it.
INSTANTIATE_TEST_SUITE_P(
    Files, ConfigTextRefusal,
    testing::Values(Refusal{"OtherModel", "InstrumentModel=5208", "InstrumentModel=5244", 184},
                    Refusal{"NoModel", "InstrumentModel=5208\r\n", "", 184},
                    Refusal{"MoreInputs", "NumInputs=2", "NumInputs=3", 184},
                    Refusal{"NoInputCount", "NumInputs=2\r\n", "", 184},
                    Refusal{"OtherSeries", "InstrumentSeries=Tsq 1xx", "InstrumentSeries=Tsq 2xx", 185},
                    Refusal{"BadMonth", "RecordingStartTime=2024,3,", "RecordingStartTime=2024,13,", 623},
                    Refusal{"BadHour", "RecordingEndTime=2024,7,1,8", "RecordingEndTime=2024,7,1,24", 623},
                    Refusal{"HugeRowCount", "NumChannels=2", "NumChannels=100000000", 623}),
    [](const testing::TestParamInfo<Refusal> &info) { return std::string(info.param.name); });

TEST_F(ConfigTextTest, OtherSeriesNamesTheFilesSeries)
{
    QByteArray file = Save(Sample());
    // A series name that occurs nowhere else in these tests, so the message can have it only from
    // the file.
    file.replace("Tsq 1xx", "Tsq 9zz");
    CInstConfig c = Other();
    EXPECT_FALSE(Load(c, file));
    ASSERT_EQ(messages.Count(), 1);
    EXPECT_EQ(messages.Texts().front(),
              QStringLiteral("Este archivo de configuración es para los instrumentos de la serie Tsq 9zz y no "
                             "puede ser cargado."));
}

TEST_F(ConfigTextTest, FileWithoutASectionIsTurnedDown)
{
    // The second file has the right series and model but no section header, so its lines do not
    // count. The third begins with a zero byte and needs its length of 10 given, since a plain
    // string would end there.
    const QByteArray files[] = {QByteArray(), ToCrLf("InstrumentSeries=Tsq 1xx\nInstrumentModel=5208\n"),
                                QByteArray("\x00\xFF\x01garbage", 10)};
    for (const QByteArray &file : files) {
        // The loop runs inside one test, so the messages of the previous file would otherwise
        // still be counted.
        messages.Clear();
        CInstConfig c = Other();
        EXPECT_FALSE(Load(c, file));
        ExpectSameConfig(c, Other());
        ASSERT_EQ(messages.Count(), 1);
        // The two blanks after "serie" are intended: no series was read, so an empty name is put
        // between them.
        EXPECT_EQ(messages.Texts().front(),
                  QStringLiteral("Este archivo de configuración es para los instrumentos de la serie  y no puede "
                                 "ser cargado."));
    }
}

TEST_F(ConfigTextTest, ModelZeroWithoutAModelInTheFileIsTurnedDown)
{
    QByteArray file = Save(Sample());
    file.replace("InstrumentModel=5208\r\n", "");
    // Model 0 normally takes the model from the file. With no model on either side there is
    // nothing to look up, so the load fails and the input count stays at its default.
    CInstConfig c;
    EXPECT_FALSE(Load(c, file));
    EXPECT_EQ(c.InstrumentModel, 0);
    EXPECT_EQ(c.NumInputs, CInstConfig().NumInputs);
    EXPECT_EQ(messages.Texts(), QStringList{LoadResString(Str::k184_EsteArchivoConfiguracion)});
}

TEST_F(ConfigTextTest, MalformedLinesAreReadLeniently)
{
    QByteArray file = Save(Sample());
    file.replace("NetworkType=3\r\n", "NetworkType\r\n\r\nno value here\r\n");   // key only: not a value
    // A value that is not a number reads as 0 and replaces the old one. That differs from an empty
    // value, which keeps it.
    file.replace("SurgeThreshold=11", "SurgeThreshold=eleven");
    file.replace("LinearityScaler1=62500000", "LinearityScaler1=x");
    CInstConfig c = Other();
    ASSERT_TRUE(Load(c, file));
    EXPECT_EQ(messages.Count(), 0);
    EXPECT_EQ(c.NetworkType, Other().NetworkType);
    EXPECT_EQ(c.SurgeThreshold, 0);
    EXPECT_EQ(c.LinearityScaler[0], 0.0);
    EXPECT_EQ(c.SagThreshold, Sample().SagThreshold);
}

TEST_F(ConfigTextTest, UnusableDataNamesTheFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("setup.qdc"));
    QByteArray bytes = Save(Sample());
    // A well-formed date, but before 1970. Here it makes the whole file unusable, unlike the
    // written placeholder for a time without a local form, which is accepted.
    bytes.replace("RecordingStartTime=2024,3,5", "RecordingStartTime=1960,3,5");
    {
        // The inner block ends the life of the writing QFile, which flushes and closes it. Opening
        // the path again before that could read an incomplete file.
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    }
    QFile in(path);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    CInstConfig c = Other();
    // Calls the loader directly instead of through Load(), because the message takes the path from
    // the device and a memory buffer has none.
    EXPECT_FALSE(c.LoadConfigText(&in));
    ASSERT_EQ(messages.Count(), 1);
    EXPECT_EQ(messages.Texts().front(),
              QStringLiteral("El archivo '%1' contiene datos que no se pueden utilizar.").arg(path));
}

TEST_F(ConfigTextTest, SaveToAFileAndLoadFromIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("copy.qdc"));
    {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        EXPECT_TRUE(Sample().SaveConfigText(&out));
    }
    QFile in(path);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    CInstConfig c = Other();
    ASSERT_TRUE(c.LoadConfigText(&in));
    ExpectSameConfig(c, Sample());
    // Without a device both calls report failure instead of using the pointer.
    EXPECT_FALSE(Sample().SaveConfigText(nullptr));
    EXPECT_FALSE(c.LoadConfigText(nullptr));
}

TEST_F(ConfigTextTest, RowsTakeTheirConversionFromTheModel)
{
    constexpr int kThermocoupleModel = 5538;
    CInstConfig saved;
    UseModel(saved, kThermocoupleModel);
    // Type K in degrees C on input 1; a code the model does not know on input 2.
    saved.FunctionTable.Channels = {Row(4, 1, 0x101, 1, 0, 500.0, -50.0, 1, 0), Row(40, 2, 0, 0, 0, 0, 0, 1, 0)};
    CInstConfig loaded;
    UseModel(loaded, kThermocoupleModel);
    ASSERT_TRUE(Load(loaded, Save(saved)));
    ASSERT_EQ(loaded.FunctionTable.Channels.size(), 2u);
    // The conversion is not in the file and is looked up from the model while loading. This check
    // alone would also pass if the lookup failed in the same way on both sides, so the next one
    // pins the value.
    EXPECT_EQ(loaded.FunctionTable.Channels[0].Conversion,
              GetChannelDefConversion(FindChannelDef(4, 1, kThermocoupleModel)));
    EXPECT_EQ(loaded.FunctionTable.Channels[0].Conversion, kConvThermocoupleFirst + 4);
    EXPECT_EQ(loaded.FunctionTable.Channels[0].DefIndex, -1);
    // A code without a definition for this model is not refused. The row is kept and falls back to
    // the linear conversion.
    EXPECT_EQ(loaded.FunctionTable.Channels[1].Conversion, kConvLinear);
}

TEST_F(ConfigTextTest, InputCountBeyondTheArraysSavesAndLoadsTheFourThereAre)
{
    CInstConfig saved = Sample();
    // More inputs than the arrays have elements. The count is written as it stands, but only four
    // groups of lines follow it.
    saved.NumInputs = 6;
    const QByteArray file = Save(saved);
    EXPECT_TRUE(file.contains("NumInputs=6\r\n"));
    EXPECT_TRUE(file.contains("LinearityScaler4="));
    EXPECT_FALSE(file.contains("UserGain5="));
    CInstConfig loaded = Other();
    // Has to match the file's count, since a file that announces more inputs than the
    // configuration has is refused. The count checked is this field, not the model's own two.
    // Other() has its own gains and scalers in inputs 3 and 4, so the comparison shows that these
    // are loaded too.
    loaded.NumInputs = 6;
    ASSERT_TRUE(Load(loaded, file));
    ExpectSameConfig(loaded, saved);
}
