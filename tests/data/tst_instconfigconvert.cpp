#include "TestSupport.h"

#include "data/ChannelDefTable.h"
#include "data/InstConfig.h"
#include "data/Thermocouple.h"

#include <cfloat>
#include <climits>
#include <cmath>

namespace {

// A configuration of one model with one row per (code, index), each on its own input.
CInstConfig MakeConfig(int model, std::initializer_list<std::pair<int, int>> rows)
{
    CInstConfig c;
    std::vector<std::uint16_t> words(CInstConfig::kIdentityWords, 0);
    words[2] = std::uint16_t(model);
    c.SetIdentityWords(words);
    FindInstModel(model, c.ModelRow);
    for (const auto &[code, index] : rows) {
        const int d = FindChannelDef(code, index, model);
        EXPECT_GE(d, 0) << model << " " << code << " " << index;
        c.FunctionTable.AddFunction(code, index, 0, d >= 0 ? GetChannelDefConversion(d) : 0, 0, 0, 0, 0, 1, 0,
                                    0.0, 0.0);
    }
    return c;
}

std::int16_t Raw(CInstConfig &c, int row, int bits, double value)
{
    return std::int16_t(c.ValueToRaw(row, bits, value));
}

} // namespace

TEST(InstConfigConvert, SensorAndHumidityFormulas)
{
    CInstConfig c = MakeConfig(5541, {{1, 0}, {1, 1}, {1, 2}, {1, 3}});
    EXPECT_NEAR(c.RawToValue(6000, kConvSensorDegC, 0, 16), 20.364, 1e-9);
    EXPECT_NEAR(c.RawToValue(6000, kConvSensorDegF, 1, 16), 68.654, 1e-9);
    EXPECT_NEAR(c.RawToValue(6000, kConvSensorKelvin, 2, 16), 293.514, 1e-9);
    EXPECT_NEAR(c.RawToValue(1000, kConvHumidity, 3, 16), 33.7, 1e-9);
}

TEST(InstConfigConvert, HumidityLimitComesBackAsTheSameCount)
{
    CInstConfig c = MakeConfig(5541, {{1, 0}, {1, 1}, {1, 2}, {1, 3}});
    // Used to give 1001: the value was raised by 1e-11 and the next count taken.
    EXPECT_EQ(Raw(c, 3, 16, 33.7), 1000);
    EXPECT_EQ(Raw(c, 3, 16, -4.0), 0);
    // Past the humidity of count 4095 the top count is the nearest one.
    EXPECT_EQ(Raw(c, 3, 16, 114.9), 4095);
    EXPECT_EQ(Raw(c, 3, 16, 1e9), 4095);
    for (int n = 0; n <= 4095; ++n) {
        const double v = c.RawToValue(std::int16_t(n), kConvHumidity, 3, 16);
        ASSERT_EQ(Raw(c, 3, 16, v), n) << n;
    }
}

TEST(InstConfigConvert, UserGainMantissaAndExponents)
{
    CInstConfig c;
    c.SetUserGain(5.0, 0);
    EXPECT_EQ(c.UserGain[0], 40960);
    EXPECT_EQ(c.UserPrecision[0] & 0xFF, 0);
    EXPECT_EQ((c.UserPrecision[0] >> 8) & 0xFF, 0xFF);
    EXPECT_DOUBLE_EQ(c.GetUserGain(0), 5.0);

    const double gains[] = {1.0, 0.5, 2.0, 3.999, 10.0, 250.0, 0.001234, 1234.5, 65000.0};
    for (double g : gains) {
        c.SetUserGain(g, 2);
        EXPECT_GE(c.UserGain[2], 32768) << g;
        EXPECT_NEAR(c.GetUserGain(2), g, g * 1e-4) << g;
    }
    // Zero, negative and non-finite gains are stored as 1.0 (mantissa 32768, b = 1).
    for (double g : {0.0, -3.0, std::nan(""), HUGE_VAL}) {
        c.SetUserGain(g, 1);
        EXPECT_EQ(c.UserGain[1], 32768) << g;
        EXPECT_EQ(c.UserPrecision[1], 0x0100) << g;
        EXPECT_DOUBLE_EQ(c.GetUserGain(1), 1.0) << g;
    }
    EXPECT_THROW(c.SetUserGain(1.0, 4), std::out_of_range);
    EXPECT_THROW(c.GetUserGain(-1), std::out_of_range);
}

TEST(InstConfigConvert, ScaleFactorByConversion)
{
    CInstConfig c = MakeConfig(5271, {{1, 0}, {2, 1}, {3, 0}});
    c.RangeScaleCode[0][0] = 0x0003;  // 1e-3
    c.RangeScaleCode[1][1] = 0x0102;  // 1e-2 / 2
    c.InputGainChannel[1] = 1;
    c.LinearityScaler[1] = 4.0;
    c.SetUserGain(2.0, 0);
    EXPECT_DOUBLE_EQ(c.GetChannelScaleFactor(0, 0), 2e-3);
    EXPECT_DOUBLE_EQ(c.GetChannelScaleFactor(0, kConvDc100mV), 2.0);
    EXPECT_DOUBLE_EQ(c.GetChannelScaleFactor(1, -1), 0.005 * 4.0 * 1000.0);  // row 1 is 102
    EXPECT_DOUBLE_EQ(c.GetChannelScaleFactor(0, kConvDc10V), 2e-3);
    EXPECT_DOUBLE_EQ(c.GetChannelScaleFactor(0, 5), 2.0);      // J in degC
    EXPECT_DOUBLE_EQ(c.GetChannelScaleFactor(0, 8), 2e-3);     // J in mV
    EXPECT_DOUBLE_EQ(c.GetChannelScaleFactor(0, kConvEvent), 1.0);
    // Rows past the inputs start from 0.1.
    EXPECT_DOUBLE_EQ(c.GetChannelScaleFactor(4, 0), 0.1);
    EXPECT_DOUBLE_EQ(c.GetChannelScaleFactor(7, kConvDc10V), 0.1);
    EXPECT_THROW(c.GetChannelScaleFactor(5, -1), std::out_of_range);
}

TEST(InstConfigConvert, LinearDcChannelWithOffset)
{
    CInstConfig c = MakeConfig(5271, {{3, 0}});
    c.RangeScaleCode[0][0] = 0x0003;
    c.LinearityOffset[0] = 0.5;
    EXPECT_DOUBLE_EQ(c.GetChannelScaleFactor(0, kConvDc10V), 0.001);
    EXPECT_DOUBLE_EQ(c.RawToValue(1000, kConvDc10V, 0, 16), 1.5);
    EXPECT_EQ(Raw(c, 0, 16, 1.5), 1000);
    EXPECT_EQ(Raw(c, 0, 16, 1e6), 32767);
    EXPECT_EQ(Raw(c, 0, 16, -1e6), -32768);
    // Negative limits used to come back one count toward zero.
    EXPECT_EQ(Raw(c, 0, 16, -1.0), -1500);
    EXPECT_EQ(Raw(c, 0, 16, c.RawToValue(-1000, kConvDc10V, 0, 16)), -1000);
}

// raw -> value -> raw gives the same count at both ends and in the middle of the range,
// for every conversion that maps counts one to one.
TEST(InstConfigConvert, CountsSurviveTheRoundTrip)
{
    struct Case
    {
        int model, code, index, scaleCode;
        double offset, scaler;
        std::vector<int> counts;
    };
    const std::vector<int> full = {-32768, -32767, -12345, -1000, -1, 0, 1, 999, 16384, 32766, 32767};
    const Case cases[] = {
        {5306, 1, 0, 0x0002, 0.0, 1.0, full},    // linear, 0.01 per count
        {5620, 1, 0, 0x0103, 0.0, 1.0, full},    // flexible probe
        {5271, 1, 0, 0x0005, 0.25, 0.8, full},   // 100 mV
        {5271, 2, 0, 0x0004, -0.3, 1.7, full},   // 1 V
        {5271, 3, 0, 0x0003, 0.5, 1.0, full},    // 10 V
        {5357, 1, 0, 0x0104, 4.0, 6.25, full},   // mA
        {5256, 2, 0, 0x0000, 0.0, 1.0, full},    // counter
        {5541, 1, 0, 0x0000, 0.0, 1.0, full},    // sensor degC
        {5541, 1, 1, 0x0000, 0.0, 1.0, full},    // sensor degF
        {5541, 1, 2, 0x0000, 0.0, 1.0, full},    // sensor K
        {5538, 3, 1, 0x0006, 0.0, 1.0, full},    // J in mV, 24-bit samples
        {5538, 7, 1, 0x0008, 0.0, 1.0, full},    // K in mV
    };
    for (const Case &k : cases) {
        CInstConfig c = MakeConfig(k.model, {{k.code, k.index}});
        c.RangeScaleCode[0][0] = k.scaleCode;
        c.LinearityOffset[0] = k.offset;
        c.LinearityScaler[0] = k.scaler;
        const int d = FindChannelDef(k.code, k.index, k.model);
        const int conversion = GetChannelDefConversion(d);
        const int bits = GetChannelDefSampleBits(d);
        for (int n : k.counts) {
            const double v = c.RawToValue(std::int16_t(n), conversion, 0, bits);
            EXPECT_EQ(Raw(c, 0, bits, v), n) << "model " << k.model << " conversion " << conversion << " count " << n;
        }
    }
}

// Temperatures come back in whole degrees, so the count is not kept; what the user set
// must stay what it is over any number of configure cycles.
TEST(InstConfigConvert, ThermocoupleLimitsAreStable)
{
    struct Case
    {
        int code;  // 4 * type + unit
        std::vector<double> values;
    };
    const Case cases[] = {
        {0, {-200.0, -1.0, 0.0, 25.0, 450.0, 1199.0}},  // J degC
        {4, {-199.0, 0.0, 99.0, 1000.0, 1371.0}},       // K degC
        {5, {-300.0, 32.0, 212.0, 2000.0}},             // K degF
        {6, {74.0, 273.0, 373.0, 1600.0}},              // K in K
        {8, {-190.0, 0.0, 390.0}},                      // T degC
        {12, {-150.0, 0.0, 1290.0}},                    // N degC
        {16, {-190.0, 0.0, 990.0}},                     // E degC
        {20, {0.0, 600.0, 1750.0}},                     // R degC
        {24, {0.0, 600.0, 1750.0}},                     // S degC
        {28, {300.0, 1000.0, 1800.0}},                  // B degC
        {30, {573.0, 1273.0, 2073.0}},                  // B in K
    };
    for (const Case &k : cases) {
        CInstConfig c = MakeConfig(5538, {{k.code, 1}});
        c.RangeScaleCode[0][0] = 0x0008;  // 1e-8 V per count before the 24-bit shift
        const int conversion = kConvThermocoupleFirst + k.code;
        for (double value : k.values) {
            const std::int16_t raw = Raw(c, 0, 24, value);
            const double once = c.RawToValue(raw, conversion, 0, 24);
            EXPECT_NEAR(once, value, 1.0) << k.code << " " << value;
            const std::int16_t again = Raw(c, 0, 24, once);
            EXPECT_EQ(c.RawToValue(again, conversion, 0, 24), once) << k.code << " " << value;
        }
    }
}

TEST(InstConfigConvert, SeriesValuesSurviveTheRoundTrip)
{
    struct Case
    {
        int model, code, index, scaleCode;
        double offset;
        std::vector<int> samples;
    };
    const Case cases[] = {
        {5306, 1, 0, 0x0002, 0.0, {-30000, -1, 0, 1, 12345, 30000}},
        {5620, 1, 0, 0x0001, 0.0, {-3000, -7, 0, 5, 9999}},
        {5271, 1, 0, 0x0005, 0.25, {-20000, -3, 0, 4, 20000}},
        {5271, 2, 0, 0x0006, -0.3, {-20000, -3, 0, 4, 20000}},
        {5271, 3, 0, 0x0007, 0.5, {-20000, -3, 0, 4, 20000}},
        {5357, 1, 0, 0x0004, 4.0, {-100, 0, 7, 20000}},
        {5256, 2, 0, 0x0000, 0.0, {0, 1, 65535}},
    };
    for (const Case &k : cases) {
        CInstConfig c = MakeConfig(k.model, {{k.code, k.index}});
        c.RangeScaleCode[0][0] = k.scaleCode;
        c.LinearityOffset[0] = k.offset;
        for (int s : k.samples) {
            const int v = c.SampleToValue(0.0, 0, s);
            const int back = c.ValueToSample(0.0, 0, v);
            EXPECT_EQ(c.SampleToValue(0.0, 0, back), v) << k.model << " " << k.code << " " << s;
        }
    }
}

TEST(InstConfigConvert, SensorSamplesRoundHalfAwayFromZero)
{
    CInstConfig c = MakeConfig(5541, {{1, 0}, {1, 3}});
    c.RangeScaleCode[0][0] = 0x0001;  // one decimal in the series
    // Count 50 is -39.136 degC: -391.36 tenths, rounded to -391 (not toward +infinity).
    EXPECT_EQ(c.ScaleSensorSample(0, 50, kConvSensorDegC), -391);
    EXPECT_EQ(c.ScaleSensorSample(0, 6000, kConvSensorDegC), 204);
    EXPECT_EQ(c.ScaleSensorSample(0, 6000, 0), 6000);
    for (int s : {0, 50, 3964, 6000, 16000}) {
        const int v = c.SampleToValue(0.0, 0, s);
        EXPECT_EQ(c.SampleToValue(0.0, 0, c.ValueToSample(0.0, 0, v)), v) << s;
    }
    for (int s : {0, 100, 1000, 3000, 4095}) {
        const int v = c.SampleToValue(0.0, 1, s);
        EXPECT_EQ(c.SampleToValue(0.0, 1, c.ValueToSample(0.0, 1, v)), v) << s;
    }
}

TEST(InstConfigConvert, ThermocoupleSeriesValuesAreStable)
{
    for (int code : {0, 4, 6, 21}) {
        CInstConfig c = MakeConfig(5538, {{code, 1}});
        c.RangeScaleCode[0][0] = 0x0006;
        for (int s : {-4000, -1, 0, 1, 2500, 20000}) {
            if (code == 21 && s < 0)
                continue;  // below the R range
            const int v = c.SampleToValue(0.0, 0, s);
            const int back = c.ValueToSample(0.0, 0, v);
            EXPECT_EQ(c.SampleToValue(0.0, 0, back), v) << code << " " << s;
        }
    }
}

TEST(InstConfigConvert, OverRangeSamplesPassAsTheMarker)
{
    for (int code : {1, 3}) {  // K degC and J mV
        CInstConfig c = MakeConfig(5538, {{code, 1}});
        c.RangeScaleCode[0][0] = 0x0006;
        EXPECT_EQ(c.SampleToValue(0.0, 0, 0x7FFFFF), INT_MAX) << code;
        EXPECT_EQ(c.SampleToValue(0.0, 0, 0x800000), INT_MAX) << code;
        EXPECT_EQ(c.ValueToSample(0.0, 0, 0x7FFFFF), INT_MAX) << code;
    }
}

TEST(InstConfigConvert, EventPolarity)
{
    CInstConfig c = MakeConfig(5256, {{1, 0}});
    EXPECT_EQ(c.SampleToValue(0.0, 0, 0), 0);
    EXPECT_EQ(c.SampleToValue(0.0, 0, 5), 5);
    c.InvertPolarity = 1;
    EXPECT_EQ(c.SampleToValue(0.0, 0, 0), 1);
    EXPECT_EQ(c.SampleToValue(0.0, 0, 5), 0);
    EXPECT_EQ(c.ValueToSample(0.0, 0, 1), 0);
    EXPECT_EQ(c.ValueToSample(0.0, 0, 0), 1);
}

TEST(InstConfigConvert, RowsPastTheInputsConvertWithoutInputState)
{
    // Six current channels: rows 4 and 5 have no per-input arrays behind them.
    CInstConfig c = MakeConfig(5306, {{1, 0}, {1, 1}, {1, 2}, {1, 3}});
    c.FunctionTable.AddFunction(1, 0, 0, kConvDcCurrent, 0, 0, 0, 0, 1, 0, 0.0, 0.0);
    c.FunctionTable.AddFunction(1, 1, 0, kConvDc10V, 0, 0, 0, 0, 1, 0, 0.0, 0.0);
    c.ModelRow.words[kWordRawOffset] = 1;
    EXPECT_NO_THROW({
        EXPECT_EQ(c.SampleToValue(0.0, 4, 123), 123);
        EXPECT_EQ(c.ValueToSample(0.0, 5, 456), 456);
        EXPECT_DOUBLE_EQ(c.RawToValue(10, kConvDcCurrent, 4, 16), 10 * 0.1 * 1000.0);
        EXPECT_EQ(c.GetChannelPrecision(5), GetChannelDefPrecision(FindChannelDef(1, 1, 5306)));
        EXPECT_EQ(c.AdjustPrecisionForGain(5, 3), 3);
    });
    EXPECT_THROW(c.SampleToValue(0.0, 6, 1), std::out_of_range);
}

TEST(InstConfigConvert, InputOffsetInCounts)
{
    CInstConfig c = MakeConfig(5306, {{1, 0}});
    c.RangeScaleCode[0][0] = 0x0002;  // 0.01 per count; definition scale 1.0
    c.UserOffset[0] = -1235;           // -1.235 units
    c.UpdateInputOffset(0);
    EXPECT_EQ(c.InputOffsetCounts[0], -124);  // -123.5 away from zero
    c.ModelRow.words[kWordRawOffset] = 1;
    EXPECT_EQ(c.SampleToValue(0.0, 0, 1000), 1000 - 124);
    EXPECT_EQ(c.ValueToSample(0.0, 0, 1000 - 124), 1000);
    // A sample at the edge of the range stays there; the offset never wraps it (a corrupt
    // block can hold any count).
    c.InputOffsetCounts[0] = INT_MAX;
    EXPECT_EQ(c.SampleToValue(0.0, 0, INT_MAX), INT_MAX);
    EXPECT_EQ(c.GetSampleConversion(0.0, 0).Convert(INT_MAX), INT_MAX);
    c.InputOffsetCounts[0] = INT_MIN;
    EXPECT_EQ(c.SampleToValue(0.0, 0, INT_MIN), INT_MIN);
    EXPECT_EQ(c.ValueToSample(0.0, 0, INT_MAX), INT_MAX);
    // Without a definition the scale is 0: the offset becomes 0 instead of infinity.
    CInstConfig none = MakeConfig(5306, {});
    none.FunctionTable.AddFunction(60, 60, 0, 0, 0, 0, 0, 0, 1, 0, 0.0, 0.0);
    none.UserOffset[0] = 500;
    none.UpdateInputOffset(0);
    EXPECT_EQ(none.InputOffsetCounts[0], 0);
    none.UpdateInputOffset(7);  // no input: nothing happens
}

TEST(InstConfigConvert, ThermocoupleLimitsByConversion)
{
    CInstConfig c = MakeConfig(5538, {{6, 1}, {0, 1}, {1, 1}, {3, 1}, {31, 1}});
    EXPECT_TRUE(c.IsThermocoupleOutOfRange(73.0, 0));   // K in K
    EXPECT_FALSE(c.IsThermocoupleOutOfRange(73.15, 0));
    EXPECT_DOUBLE_EQ(c.GetThermocoupleMax(0), 1645.15);
    EXPECT_DOUBLE_EQ(c.GetThermocoupleMin(1), -210.0);  // J degC
    EXPECT_DOUBLE_EQ(c.GetThermocoupleMax(2), 2192.0);  // J degF
    EXPECT_DOUBLE_EQ(c.GetThermocoupleMax(3), 0.068265);  // J mV limits are volts
    EXPECT_DOUBLE_EQ(c.GetThermocoupleMin(4), 0.0);     // B mV
    EXPECT_FALSE(c.IsThermocoupleOutOfRange(1e9, 9));   // not a row
    CInstConfig dc = MakeConfig(5271, {{1, 0}});
    EXPECT_DOUBLE_EQ(dc.GetThermocoupleMax(0), DBL_MAX);
    EXPECT_DOUBLE_EQ(dc.GetThermocoupleMin(0), -DBL_MAX);
    EXPECT_FALSE(dc.IsThermocoupleOutOfRange(1e300, 0));
}

TEST(InstConfigConvert, ConversionUnits)
{
    CInstConfig c = MakeConfig(5541, {{1, 0}, {1, 1}, {1, 2}, {1, 3}});
    QString unit;
    int kind = -1;
    const char16_t *expected[] = {u"°C", u"°F", u"°K", u"%"};
    for (int r = 0; r < 4; ++r) {
        c.GetConversionUnit(r, unit, kind);
        EXPECT_EQ(unit, QString::fromUtf16(expected[r]));
        EXPECT_EQ(kind, 1);
    }
    CInstConfig tc = MakeConfig(5538, {{3, 1}, {5, 1}});
    tc.GetConversionUnit(0, unit, kind);
    EXPECT_EQ(unit, QStringLiteral("mV"));
    EXPECT_EQ(kind, 0);
    tc.GetConversionUnit(1, unit, kind);
    EXPECT_EQ(unit, QStringLiteral("°F"));
    CInstConfig dc = MakeConfig(5271, {{1, 0}, {2, 0}, {3, 0}});
    const int kinds[] = {2, 3, 4};
    for (int r = 0; r < 3; ++r) {
        dc.GetConversionUnit(r, unit, kind);
        EXPECT_EQ(kind, kinds[r]);
        EXPECT_EQ(unit, dc.GetChannelUnit(r, false));
    }
}

TEST(InstConfigConvert, AlarmLimitsFromRawCounts)
{
    CInstConfig c = MakeConfig(5271, {{3, 0}, {3, 1}});
    c.RangeScaleCode[0][0] = 0x0003;
    ChannelAlarmType alarm{3, 1, 2000, -500, 0.0, 0.0};
    c.SetChannelAlarm(0, alarm);
    c.SetChannelAlarm(1, alarm);
    c.FunctionTable.Channels[1].Enabled = 0;
    c.ConvertAlarmLimits();
    ChannelAlarmType out;
    c.FunctionTable.GetChannelAlarm(0, out);
    EXPECT_DOUBLE_EQ(out.HighLimit, 2.0);
    EXPECT_DOUBLE_EQ(out.LowLimit, -0.5);
    EXPECT_EQ(out.AlarmType, 3);
    c.FunctionTable.GetChannelAlarm(1, out);
    EXPECT_EQ(out.AlarmType, 0);
    EXPECT_EQ(out.RawHigh, 0);
    EXPECT_DOUBLE_EQ(out.HighLimit, 0.0);
}

TEST(InstConfigConvert, MillivoltsOfATemperature)
{
    CInstConfig c = MakeConfig(5538, {{4, 1}});  // K degC
    c.RangeScaleCode[0][0] = 0x0006;
    const double x = c.GetChannelScaleFactor(0, -1);
    // About 4.1 mV for 100.0 degC, in counts of 1 uV, found by the same tables.
    const int counts = c.TemperatureToMillivolts(0, int(std::lround(100.0 / x)), kConvThermocoupleFirst + 4, x);
    EXPECT_NEAR(counts, 4097, 3);
    EXPECT_NEAR(ThermocoupleMvToDegC(kTcK, nullptr, counts * x), 100.0, 0.03);
    // Not a temperature: the value in thousandths per count, rounded.
    EXPECT_EQ(c.TemperatureToMillivolts(0, 1500, kConvLinear, 0.002), 2);
}
