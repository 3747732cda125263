/*
 * Converts between raw logger counts, stored series samples and physical values, using the
 * conversion number of a channel row. GetChannelScaleFactor supplies the size of one count from
 * user gain, range and linearity, and nearly every other conversion builds on it. RawToValue and
 * ValueToRaw serve 16-bit limits such as alarms, while GetSampleConversion gathers the settings
 * for a series once and ConvertScaled applies them sample by sample. Series results stay integers
 * in steps of the factor x, so a sample times x is the physical value. Thermocouples go through a
 * temperature curve, which is inverted by bisection.
 */
#include "data/ChannelDefTable.h"
#include "data/InstConfig.h"
#include "data/Thermocouple.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <stdexcept>

namespace {

// Largest positive 24-bit number. Thermocouple samples at or above it are reported as INT_MAX and
// not converted.
constexpr int kOverRange = 0x7FFFFF;

bool IsThermocouple(int conversion)
{
    return conversion >= kConvThermocoupleFirst && conversion <= kConvThermocoupleLast;
}

// Thermocouple conversions come in groups of four per type, ordered °C, °F, Kelvin, millivolts.
// The first number plus 9 is therefore type 2 in °F.
int TcTypeOf(int conversion) { return (conversion - kConvThermocoupleFirst) / 4; }
int TcUnitOf(int conversion) { return (conversion - kConvThermocoupleFirst) % 4; }

bool IsThermocoupleTemperature(int conversion)
{
    return IsThermocouple(conversion) && TcUnitOf(conversion) != 3;
}

bool IsThermocoupleMv(int conversion)
{
    return IsThermocouple(conversion) && TcUnitOf(conversion) == 3;
}

bool IsLinearised(int conversion)
{
    return conversion == kConvDc100mV || conversion == kConvDc1V || conversion == kConvDc10V
           || conversion == kConvDcCurrent;
}

// Half away from zero, saturating; NaN gives 0.
int RoundToInt(double x)
{
    if (std::isnan(x))
        return 0;
    // The limits are tested before the cast because converting a double outside the int range is
    // undefined.
    const double r = std::round(x);
    if (r >= double(INT_MAX))
        return INT_MAX;
    if (r <= double(INT_MIN))
        return INT_MIN;
    return int(r);
}

int ClampToInt16(double x)
{
    if (std::isnan(x))
        return 0;
    return int(std::clamp(std::round(x), -32768.0, 32767.0));
}

double SignedByteExponent(int code, int shift)
{
    // The byte goes through int8_t to regain its sign: 0xFF is -1, not 255.
    return double(std::int8_t(std::uint8_t((code >> shift) & 0xFF)));
}

// Gain or range code: low byte decimal exponent, high byte binary exponent, both signed.
double ExponentFactor(int code)
{
    // Both exponents are negated: code 0x0102 has decimal 2 and binary 1, which gives 0.01 * 0.5 =
    // 0.005.
    return std::pow(10.0, -SignedByteExponent(code, 0)) * std::pow(2.0, -SignedByteExponent(code, 8));
}

// The parabola peaks near count 7232, so it still rises over counts 0 to 4095 and can be inverted
// there. Count 1000 gives 40.5 - 4.0 - 2.8 = 33.7.
double HumidityOfCount(double n)
{
    return 0.0405 * n - 4.0 - 2.8e-6 * n * n;
}

struct MvBounds
{
    double lo, hi;
};
// Search interval in millivolts for each thermocouple type; the index is the result of TcTypeOf.
constexpr MvBounds kSearchBounds[8] = {
    {-8.095, 69.553}, {-5.891, 76.373}, {-5.603, 20.872}, {-3.99, 47.513},
    {-8.825, 76.373}, {-0.226, 21.103}, {-0.235, 18.693}, {0.291, 13.82},
};

// Millivolts whose temperature is t, to 1e-4 mV.
double SearchMillivolts(int type, double t)
{
    if (type < 0 || type > 7)
        return 0.0;
    double lo = kSearchBounds[type].lo;
    double hi = kSearchBounds[type].hi;
    double m = 0.0;
    // Halves the interval until both ends agree in the fourth decimal. The step limit is needed
    // because the ends can settle on either side of such a decimal boundary and never agree. A
    // temperature beyond the curve ends up next to one of the bounds.
    for (int step = 0; step < 1000 && std::floor(lo * 10000) != std::floor(hi * 10000); ++step) {
        m = (hi - lo) * 0.5 + lo;
        if (ThermocoupleMvToDegC(type, nullptr, m) > t)
            hi = m;
        else
            lo = m;
    }
    return m;
}

// Units follow TcUnitOf: 1 is °F, 2 is Kelvin and other values pass unchanged. 212 °F becomes 100
// °C.
double DegCFromUnit(int unit, double v)
{
    if (unit == 1)
        return (v - 32.0) / 1.8;
    if (unit == 2)
        return v - 273.15;
    return v;
}

double UnitFromDegC(int unit, double t)
{
    if (unit == 1)
        return t * 1.8 + 32.0;
    if (unit == 2)
        return t + 273.15;
    return t;
}

// The fields ending in Mv are in volts, the size of a count times GetChannelScaleFactor, whereas
// RawToValue multiplies the same quantity by 1000.
struct TcLimits
{
    double minC, maxC, minF, maxF, minMv, maxMv;
};
constexpr TcLimits kTcLimits[8] = {
    {-210, 1200, -346, 2192, -0.009367, 0.068265},
    {-200, 1372, -328, 2501, -0.006899, 0.053855},
    {-200, 400, -328, 752, -0.006609, 0.0198683},
    {-200, 1300, -328, 2372, -0.004659, 0.046832},
    {-150, 950, -238, 1742, -0.008799, 0.071072},
    {0, 1767, 32, 3212, -0.000144, 0.021948},
    {0, 1767, 32, 3212, -0.000146, 0.018538},
    {0, 1820, 32, 3308, 0, 0.01382},
};

// Other conversions get the widest double limits, so a comparison with finite values never fails.
// Kelvin limits are derived from the Celsius ones: -210 gives 63.15.
double TcLimit(int conversion, bool upper)
{
    if (!IsThermocouple(conversion))
        return upper ? DBL_MAX : -DBL_MAX;
    const TcLimits &l = kTcLimits[TcTypeOf(conversion)];
    switch (TcUnitOf(conversion)) {
    case 0: return upper ? l.maxC : l.minC;
    case 1: return upper ? l.maxF : l.minF;
    case 2: return (upper ? l.maxC : l.minC) + 273.15;
    default: return upper ? l.maxMv : l.minMv;
    }
}

} // namespace

// UserGain is a mantissa in steps of 1/16384 and UserPrecision holds its two exponents. An index
// outside the inputs throws.
double CInstConfig::GetUserGain(int i) const
{
    return double(UserGain.at(std::size_t(i))) / 16384.0 * ExponentFactor(UserPrecision.at(std::size_t(i)));
}

// Splits the gain into a mantissa and decimal and binary exponents that GetUserGain can multiply
// back. For 50 the decimal loops end at 5.0 with d = -1 and the binary loops at 2.5 with b = -1;
// 40960 and 0xFFFF are stored, and 2.5 * 10 * 2 is 50 again.
void CInstConfig::SetUserGain(double g, int i)
{
    (void)UserGain.at(std::size_t(i));
    int d = 0;
    int b = 0;
    if (!(g > 0.0) || !std::isfinite(g)) {
        // Zero, negative or not a number: store gain 1.0 instead of looping for ever.
        UserGain[std::size_t(i)] = 32768;
        // Binary exponent 1 halves the mantissa 2.0 stored above, which makes the gain 1.0.
        UserPrecision[std::size_t(i)] = (1 & 0xFF) << 8;
        return;
    }
    // The decimal loops bring g to at least 1 and below 10. They must come first, since the binary
    // loops then need just a few steps.
    while (g > 1.0) {
        g /= 10.0;
        --d;
    }
    while (g < 1.0) {
        g *= 10.0;
        ++d;
    }
    while (g > 2.0) {
        g *= 0.5;
        --b;
    }
    while (g < 2.0) {
        g *= 2.0;
        ++b;
    }
    // The mantissa now lies from 2.0 up to, but not including, 4.0, so its top bit is always set
    // and no precision is wasted.
    UserGain[std::size_t(i)] = std::min(65535, int(g * 16384.0));
    UserPrecision[std::size_t(i)] = ((b & 0xFF) << 8) | (d & 0xFF);
}

double CInstConfig::RangeFactor(int input) const
{
    // The range comes from the set-up, so it is clamped before it indexes the scale codes.
    const int range = std::clamp(InputGainChannel.at(std::size_t(input)), 0, kRanges - 1);
    return ExponentFactor(RangeScaleCode[std::size_t(input)][std::size_t(range)]);
}

// Rows past the four inputs have no linearisation of their own.
double CInstConfig::InputLinearityOffset(int c) const
{
    if (c < 0)
        throw std::out_of_range("input");
    return c < kInputs ? LinearityOffset[std::size_t(c)] : 0.0;
}

double CInstConfig::InputLinearityScaler(int c) const
{
    if (c < 0)
        throw std::out_of_range("input");
    return c < kInputs ? LinearityScaler[std::size_t(c)] : 1.0;
}

// Gives the physical size of one count. Conversion -1 means the row's own conversion; rows beyond
// the first four have no gain or range and use 0.1.
double CInstConfig::GetChannelScaleFactor(int c, int conversion) const
{
    if (c < 0)
        throw std::out_of_range("channel row");
    if (conversion == -1)
        conversion = Row(c).Conversion;
    const double base = c <= 3 ? GetUserGain(c) * RangeFactor(c) : 0.1;
    // The factor 1000 turns volts into the millivolts that the thermocouple curve expects.
    if (IsThermocoupleTemperature(conversion))
        return base * 1000.0;
    if (conversion == kConvDc100mV || conversion == kConvDc1V || conversion == kConvDcCurrent)
        return base * InputLinearityScaler(c) * 1000.0;
    if (conversion == kConvDc10V)
        return base * InputLinearityScaler(c);
    // Events are states and not measured quantities, so gain and range must not change them.
    if (conversion == kConvEvent)
        return 1.0;
    return base;
}

// Stores the user offset, kept in thousandths, as counts. An offset of 500 with scale 1 and factor
// 0.01 gives 0.5 / 0.01 = 50. Gain, range and linearity enter the result, so it has to be
// recomputed when they change.
void CInstConfig::UpdateInputOffset(int i)
{
    if (i < 0 || i >= kInputs)
        return;
    const double offset = UserOffset[std::size_t(i)] / 1000.0;
    const double q = offset / GetChannelScale(i) / GetChannelScaleFactor(i, -1);
    // A missing definition gives scale 0 and so an infinite or undefined quotient, which becomes
    // offset 0.
    InputOffsetCounts[std::size_t(i)] = std::isfinite(q) ? RoundToInt(q) : 0;
}

double CInstConfig::RawToValue(std::int16_t count, int conversion, int c, int sampleBits) const
{
    const double f = GetChannelScaleFactor(c, conversion);
    double mv = count * f;
    // For wider samples a 16-bit count represents steps of 256 fine counts. Just the thermocouple
    // branches use mv; the others work from the count itself.
    if (sampleBits > 16)
        mv *= 256.0;
    switch (conversion) {
    case kConvSensorDegC: return count * 0.01 - 39.636;
    case kConvSensorDegF: return count * 0.018 - 39.346;
    case kConvSensorKelvin: return count * 0.01 - 39.636 + 273.15;
    case kConvHumidity: return HumidityOfCount(count);
    default: break;
    }
    if (IsThermocoupleTemperature(conversion)) {
        const double t = ThermocoupleMvToDegC(TcTypeOf(conversion), nullptr, mv);
        // Temperatures are rounded to whole degrees here, while series samples in
        // ThermocoupleSample go through RoundTo1Decimal.
        return std::floor(UnitFromDegC(TcUnitOf(conversion), t) + 0.5);
    }
    if (IsThermocoupleMv(conversion))
        return mv * 1000.0;
    if (IsLinearised(conversion))
        return count * f + InputLinearityOffset(c);
    return count * f;
}

// Prefers the definition, then the row's own conversion, and gives 0 when there is no row.
int CInstConfig::DefinitionConversion(int c)
{
    const int d = GetChannelDefIndex(c);
    return d >= 0 ? GetChannelDefConversion(d) : (IsRow(c) ? Row(c).Conversion : 0);
}

int CInstConfig::DefinitionSampleBits(int c)
{
    const int d = GetChannelDefIndex(c);
    return d >= 0 ? GetChannelDefSampleBits(d) : 16;
}

// The inverse of RawToValue. Counts are rounded to the nearest one (not cut toward zero
// after a nudge), so a limit read from the logger is written back as the same count.
std::uint16_t CInstConfig::ValueToRaw(int c, int sampleBits, double value)
{
    const int conversion = DefinitionConversion(c);
    const double f = GetChannelScaleFactor(c, conversion);
    const double v = value;
    int n = 0;
    switch (conversion) {
    case kConvSensorDegC: n = ClampToInt16((v + 39.636) / 0.01); break;
    case kConvSensorDegF: n = ClampToInt16((v + 39.346) / 0.018); break;
    case kConvSensorKelvin: n = ClampToInt16((v + 39.636 - 273.15) / 0.01); break;
    case kConvHumidity: {
        // The curve rises over the whole count range: take the count nearest the value.
        if (std::isnan(v)) {
            n = 0;
            break;
        }
        // Solves the humidity parabola for the smaller root, which lies on its rising side. Above
        // about 142.45 there is no real root, and the highest count 4095 is used.
        const double disc = 0.0405 * 0.0405 - 4.0 * 2.8e-6 * (4.0 + v);
        double guess = disc >= 0.0 ? (0.0405 - std::sqrt(disc)) / (2.0 * 2.8e-6) : 4095.0;
        guess = std::clamp(guess, 0.0, 4095.0);
        int best = int(guess);
        // The root is cut to an integer, so the neighbours within two counts are compared and the
        // closest one wins.
        for (int k = std::max(0, int(guess) - 2); k <= std::min(4095, int(guess) + 2); ++k) {
            if (std::fabs(HumidityOfCount(k) - v) < std::fabs(HumidityOfCount(best) - v))
                best = k;
        }
        n = best;
        break;
    }
    default:
        if (IsThermocoupleTemperature(conversion)) {
            const double t = DegCFromUnit(TcUnitOf(conversion), v);
            // SearchMillivolts and f are both in millivolts here, so the quotient is a count; the
            // division by 256 below undoes the factor in RawToValue.
            double count = SearchMillivolts(TcTypeOf(conversion), t) / f;
            if (sampleBits > 16)
                count /= 256.0;
            n = ClampToInt16(count);
        } else if (IsThermocoupleMv(conversion)) {
            double count = v / (f * 1000.0);
            if (sampleBits > 16)
                count /= 256.0;
            n = ClampToInt16(count);
        } else if (IsLinearised(conversion)) {
            // The offset is removed before dividing because RawToValue adds it after multiplying.
            n = ClampToInt16((v - InputLinearityOffset(c)) / f);
        } else {
            n = ClampToInt16(v / f);
        }
        break;
    }
    // Negative counts keep their two's complement bits: -1 becomes 65535.
    return std::uint16_t(std::int16_t(n));
}

namespace {

// 10^d, d the signed decimal exponent of input i's first range; 1 past the inputs.
double SensorDecimals(const CInstConfig &config, int i)
{
    const double d = (i >= 0 && i < CInstConfig::kInputs)
                         ? SignedByteExponent(config.RangeScaleCode[std::size_t(i)][0], 0)
                         : 0.0;
    return std::pow(10.0, d);
}

// Conversions 1..4 only.
int SensorSample(int count, int conversion, double decimals)
{
    double value = 0.0;
    switch (conversion) {
    case kConvSensorDegC: value = count * 0.01 - 39.636; break;
    case kConvSensorDegF: value = count * 0.018 - 39.346; break;
    case kConvSensorKelvin: value = count * 0.01 - 39.636 + 273.15; break;
    default: value = HumidityOfCount(count); break;
    }
    // With decimals 100, count 6400 in °C gives 24.364 and is returned as 2436.
    return RoundToInt(value * decimals);
}

// Takes a count to its temperature and back into steps of x, so the result times x reads as
// degrees. With x = 0.01, 25.0 degrees is returned as 2500.
int ThermocoupleSample(int count, int conversion, double x)
{
    const double mv = count * x;
    double y = mv;
    if (IsThermocoupleTemperature(conversion)) {
        const double t = ThermocoupleMvToDegC(TcTypeOf(conversion), nullptr, mv);
        y = RoundTo1Decimal(UnitFromDegC(TcUnitOf(conversion), t));
    } else if (IsThermocoupleMv(conversion)) {
        y = RoundTo6Decimals(mv);
    }
    return RoundToInt(y / x);
}

} // namespace

int CInstConfig::ScaleSensorSample(int i, int count, int conversion) const
{
    if (conversion < kConvSensorDegC || conversion > kConvHumidity)
        return count;
    return SensorSample(count, conversion, SensorDecimals(*this, i));
}

// An x of 0 asks for the factor of the row itself, which is not necessarily the one for the
// conversion passed in.
int CInstConfig::ScaleThermocoupleSample(int c, int count, int conversion, double x) const
{
    if (x == 0.0)
        x = GetChannelScaleFactor(c, -1);
    return ThermocoupleSample(count, conversion, x);
}

// Reverses the temperature branch of ThermocoupleSample: the series value times x is a
// temperature, and the bisection finds its millivolts, which are again expressed in steps of x.
int CInstConfig::TemperatureToMillivolts(int c, int seriesValue, int conversion, double x) const
{
    if (x == 0.0)
        x = GetChannelScaleFactor(c, -1);
    const double d = seriesValue * x;
    if (!IsThermocoupleTemperature(conversion))
        return RoundToInt(d / 1000.0 / x);
    const double t = DegCFromUnit(TcUnitOf(conversion), d);
    return RoundToInt(SearchMillivolts(TcTypeOf(conversion), t) / x);
}

// Looks up everything that depends on the channel, so ConvertScaled needs no access to the
// configuration. The result is a snapshot and must be fetched again after the set-up changes.
CSampleConversion CInstConfig::GetSampleConversion(double x, int c) const
{
    CSampleConversion k;
    const int conversion = Row(c).Conversion;
    if (x == 0.0)
        x = GetChannelScaleFactor(c, -1);
    k.m_conversion = conversion;
    k.m_x = x;
    if (conversion >= kConvSensorDegC && conversion <= kConvHumidity) {
        k.m_kind = CSampleConversion::kSensor;
        k.m_decimals = SensorDecimals(*this, c);
    } else if (IsThermocoupleTemperature(conversion)) {
        k.m_kind = CSampleConversion::kThermocouple;
    } else if (IsThermocoupleMv(conversion)) {
        k.m_kind = CSampleConversion::kThermocoupleMv;
    } else {
        switch (conversion) {
        case kConvFlexProbe: k.m_kind = CSampleConversion::kFlexProbe; break;
        case kConvDc100mV: k.m_kind = CSampleConversion::kDc100mV; break;
        case kConvDc1V: k.m_kind = CSampleConversion::kDc1V; break;
        case kConvDc10V: k.m_kind = CSampleConversion::kDc10V; break;
        case kConvDcCurrent: k.m_kind = CSampleConversion::kDcCurrent; break;
        case kConvEvent:
            if (InvertPolarity)
                k.m_kind = CSampleConversion::kEventInverted;
            break;
        default: break;
        }
        if (IsLinearised(conversion))
            k.m_offset = InputLinearityOffset(c);
    }
    // Offset counts apply only to models that declare a raw offset, and only to real inputs.
    if (ModelRow.words[kWordRawOffset] == 1 && c < kInputs)
        k.m_offsetCounts = InputOffsetCounts[std::size_t(c)];
    return k;
}

// Each branch works on the physical value s * x and divides by x again to return to sample steps.
// For kDc100mV with x = 0.01 and m_offset = -2, sample 1234 becomes 12.34, then 10.34, and is
// returned as 1034.
int CSampleConversion::ConvertScaled(int s) const
{
    const double x = m_x;
    int result = s;
    switch (m_kind) {
    case kAsIs: break;
    case kEventInverted: result = s == 0 ? 1 : 0; break;
    case kSensor: result = SensorSample(s, m_conversion, m_decimals); break;
    case kThermocouple:
        // The over-range marker passes through without the user offset.
        if (s >= kOverRange)
            return INT_MAX;
        result = ThermocoupleSample(s, m_conversion, x);
        break;
    case kThermocoupleMv:
        if (s >= kOverRange)
            return INT_MAX;
        result = RoundToInt(RoundTo6Decimals(s * x) / x);
        break;
    case kFlexProbe: result = RoundToInt(RoundTo1Decimal(s * x) / x); break;
    case kDc100mV: result = RoundToInt((RoundTo2Decimals(s * x) + m_offset) / x); break;
    case kDc1V: result = RoundToInt((RoundTo3Decimals(s * x) + m_offset) / x); break;
    case kDc10V: result = RoundToInt((RoundTo4Decimals(s * x) + m_offset) / x); break;
    case kDcCurrent: result = RoundToInt((s * x + m_offset) / x); break;
    }
    // The user offset is already in counts and is therefore added after the conversion.
    return AddCounts(result, m_offsetCounts);
}

int CInstConfig::SampleToValue(double x, int c, int s)
{
    return GetSampleConversion(x, c).Convert(s);
}

int CInstConfig::ValueToSample(double x, int c, int v)
{
    const int conversion = Row(c).Conversion;
    if (x == 0.0)
        x = GetChannelScaleFactor(c, -1);
    int result = v;
    if (conversion >= kConvSensorDegC && conversion <= kConvHumidity) {
        const double d = c < kInputs ? SignedByteExponent(RangeScaleCode[std::size_t(c)][0], 0) : 0.0;
        // Series values carry the decimal exponent of the first range, so it is removed before the
        // sensor formula is inverted.
        const double w = v / std::pow(10.0, d);
        switch (conversion) {
        case kConvSensorDegC: result = RoundToInt((w + 39.636) / 0.01); break;
        case kConvSensorDegF: result = RoundToInt((w + 39.346) / 0.018); break;
        case kConvSensorKelvin: result = RoundToInt((w + 39.636 - 273.15) / 0.01); break;
        default:
            // Same root as in ValueToRaw, but a humidity above the peak makes the square root NaN,
            // and RoundToInt turns that into 0.
            result = RoundToInt((std::sqrt(0.00164025 - 4.0 * (-2.8e-6) * (-4.0 - w)) - 0.0405) / (-5.6e-6));
            break;
        }
    } else if (IsThermocoupleTemperature(conversion)) {
        if (v >= kOverRange)
            return INT_MAX;
        result = TemperatureToMillivolts(c, v, conversion, x);
    } else if (IsThermocoupleMv(conversion)) {
        if (v >= kOverRange)
            return INT_MAX;
        result = RoundToInt(RoundTo6Decimals(v * x) / x);
    } else {
        switch (conversion) {
        case kConvFlexProbe: result = RoundToInt(RoundTo1Decimal(v * x) / x); break;
        case kConvDc100mV: result = RoundToInt((RoundTo2Decimals(v * x) - InputLinearityOffset(c)) / x); break;
        case kConvDc1V: result = RoundToInt((RoundTo3Decimals(v * x) - InputLinearityOffset(c)) / x); break;
        case kConvDc10V: result = RoundToInt((RoundTo4Decimals(v * x) - InputLinearityOffset(c)) / x); break;
        case kConvDcCurrent: result = RoundToInt((v * x - InputLinearityOffset(c)) / x); break;
        case kConvEvent:
            if (InvertPolarity)
                result = v == 0 ? 1 : 0;
            break;
        default: break;
        }
    }
    // The offset is limited to -INT_MAX before it is negated, because the negative of INT_MIN does
    // not fit an int.
    if (ModelRow.words[kWordRawOffset] == 1 && c < kInputs)
        result = CSampleConversion::AddCounts(result, -std::max(InputOffsetCounts[std::size_t(c)], -INT_MAX));
    return result;
}

double CInstConfig::GetThermocoupleMax(int c) const
{
    return TcLimit(IsRow(c) ? Row(c).Conversion : 0, true);
}

double CInstConfig::GetThermocoupleMin(int c) const
{
    return TcLimit(IsRow(c) ? Row(c).Conversion : 0, false);
}

// Both limits count as inside, and a missing row or another conversion is never out of range.
bool CInstConfig::IsThermocoupleOutOfRange(double v, int c) const
{
    if (!IsRow(c) || !IsThermocouple(Row(c).Conversion))
        return false;
    return v > GetThermocoupleMax(c) || v < GetThermocoupleMin(c);
}

// Sensor and thermocouple units are fixed by the conversion; the rest go through GetChannelUnit,
// where a user unit may apply. The kind is 0 for thermocouples, 2 to 4 for the three DC voltage
// ranges and 1 otherwise.
void CInstConfig::GetConversionUnit(int c, QString &unit, int &kind)
{
    unit = QStringLiteral(" ");
    kind = 1;
    const int conversion = IsRow(c) ? Row(c).Conversion : 0;
    switch (conversion) {
    case kConvSensorDegC: unit = QStringLiteral("°C"); return;
    case kConvSensorDegF: unit = QStringLiteral("°F"); return;
    case kConvSensorKelvin: unit = QStringLiteral("°K"); return;
    case kConvHumidity: unit = QStringLiteral("%"); return;
    default: break;
    }
    if (IsThermocouple(conversion)) {
        static const char16_t *const units[4] = {u"°C", u"°F", u"°K", u"mV"};
        unit = QString::fromUtf16(units[TcUnitOf(conversion)]);
        kind = 0;
        return;
    }
    unit = GetChannelUnit(c, false);
    if (conversion == kConvDc100mV)
        kind = 2;
    else if (conversion == kConvDc1V)
        kind = 3;
    else if (conversion == kConvDc10V)
        kind = 4;
}

// Recomputes the physical limits from the raw ones, so gain, range and linearity must be up to
// date first. Disabled rows lose their alarm settings, raw limits included.
void CInstConfig::ConvertAlarmLimits()
{
    for (int c = 0; c < int(FunctionTable.Channels.size()); ++c) {
        ChannelAlarmType alarm;
        FunctionTable.GetChannelAlarm(c, alarm);
        const FunctionType &row = FunctionTable.Channels[std::size_t(c)];
        if (row.Enabled) {
            const int bits = DefinitionSampleBits(c);
            alarm.HighLimit = RawToValue(alarm.RawHigh, row.Conversion, c, bits);
            alarm.LowLimit = RawToValue(alarm.RawLow, row.Conversion, c, bits);
        } else {
            alarm = ChannelAlarmType{};
        }
        SetChannelAlarm(c, alarm);
    }
}
