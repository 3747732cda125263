/*
 * Keeps the channel rows of a logger set-up and derives their alarm limits, units, precision and
 * display texts. A row's function code and function index, with the instrument model, select an
 * entry in the channel definition table, and GetChannelDefIndex caches the result in the row.
 * UpdateLinearity recomputes scale and offset per input and then lets ApplyInputType re-derive the
 * rows, so it must run after display limits, ranges or thermocouple settings change. On the
 * volt-amp model a derived channel 2 follows the two stored rows, and several methods answer for
 * it before they touch the table.
 */
#include "data/ChannelDefTable.h"
#include "data/InstConfig.h"
#include "data/RangeOptionTable.h"
#include "util/NumberText.h"
#include "util/ResString.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

void FunctionTableType::AddFunction(int code, int index, int flags, int conversion, int alarmType,
                                    int inclusive, std::int16_t rawHigh, std::int16_t rawLow, int enabled,
                                    int flag6, double high, double low)
{
    FunctionType row;
    // Minus one means not looked up yet, so the first GetChannelDefIndex call searches the table.
    row.DefIndex = -1;
    row.FunctionCode = code;
    row.FunctionIndex = index;
    row.DefFlags = flags;
    row.Conversion = conversion;
    row.AlarmType = alarmType;
    row.AlarmInclusive = inclusive;
    row.RawHigh = rawHigh;
    row.RawLow = rawLow;
    row.HighLimit = high;
    row.LowLimit = low;
    row.Enabled = enabled;
    row.Flag6 = flag6;
    Channels.push_back(row);
}

// The output is reset first, so an index outside the table yields default alarm values and not the
// caller's old ones.
void FunctionTableType::GetChannelAlarm(int c, ChannelAlarmType &out) const
{
    out = ChannelAlarmType{};
    if (c < 0 || c >= int(Channels.size()))
        return;
    const FunctionType &row = Channels[std::size_t(c)];
    out.AlarmType = row.AlarmType;
    out.AlarmInclusive = row.AlarmInclusive;
    out.RawHigh = row.RawHigh;
    out.RawLow = row.RawLow;
    out.HighLimit = row.HighLimit;
    out.LowLimit = row.LowLimit;
}

// Mode 1 builds the function code from the thermocouple settings, mode 2 searches for the
// definition that matches input and range, and other modes leave the rows alone. Without a
// matching definition a row keeps its conversion.
void FunctionTableType::ApplyInputType(int model, int mode, int tcType, int tempUnits, int range,
                                       const std::array<int, 4> *rangePerInput)
{
    for (int r = 0; r < int(Channels.size()); ++r) {
        FunctionType &row = Channels[std::size_t(r)];
        if (mode == 1) {
            // The top two bits survive and the rest is rebuilt: code 0xC5 with tcType 3 and
            // tempUnits 1 becomes 0xC0 | 12 | 1 = 0xCD.
            row.FunctionCode = (row.FunctionCode & 0xC0) | (tcType * 4) | tempUnits;
            row.FunctionIndex = r + 1;
            const int d = FindChannelDef(row.FunctionCode, row.FunctionIndex, model);
            if (d >= 0) {
                row.Conversion = GetChannelDefConversion(d);
                row.DefIndex = d;
            }
        } else if (mode == 2) {
            // The per-input array has four entries, so later rows fall back to the common range.
            const int wanted = (rangePerInput && r < 4) ? (*rangePerInput)[std::size_t(r)] : range;
            for (int d = 0; d < kChannelDefCount; ++d) {
                const ChannelDefType &def = ChannelDefTable[std::size_t(d)];
                if (def.modelId == model && def.input == r && def.range == wanted) {
                    row.Conversion = def.conversion;
                    row.FunctionCode = def.functionCode;
                    row.FunctionIndex = def.functionIndex;
                    row.DefIndex = d;
                    break;
                }
            }
        }
    }
}

void CInstConfig::SetChannelAlarm(int c, const ChannelAlarmType &alarm)
{
    if (!IsRow(c))
        return;
    FunctionType &row = FunctionTable.Channels[std::size_t(c)];
    row.AlarmType = alarm.AlarmType;
    row.AlarmInclusive = alarm.AlarmInclusive;
    row.RawHigh = alarm.RawHigh;
    row.RawLow = alarm.RawLow;
    row.HighLimit = alarm.HighLimit;
    row.LowLimit = alarm.LowLimit;
}

int CInstConfig::GetChannelDefIndex(int c)
{
    if (!IsRow(c))
        return -1;
    FunctionType &row = FunctionTable.Channels[std::size_t(c)];
    // A found index stays in the row and saves the next search; a failed search leaves it
    // negative, so the next call tries again.
    if (row.DefIndex < 0)
        row.DefIndex = FindChannelDef(row.FunctionCode, row.FunctionIndex, InstrumentModel);
    return row.DefIndex;
}

int CInstConfig::GetChannelFunctionCode(int c) const
{
    // The derived channel has no function code of its own, so this test must come before the row
    // is read.
    if (InstrumentModel == kModelVoltAmp && c == 2)
        return -1;
    return Row(c).FunctionCode;
}

int CInstConfig::GetChannelFunctionIndex(int c) const
{
    if (InstrumentModel == kModelVoltAmp && c == 2)
        return -1;
    return Row(c).FunctionIndex;
}

// Returns 0.0 when the row or its definition is missing. UpdateInputOffset divides by this value
// and relies on its own finite check for that case.
double CInstConfig::GetChannelScale(int c) const
{
    if (!IsRow(c))
        return 0.0;
    const FunctionType &row = Row(c);
    const int d = FindChannelDef(row.FunctionCode, row.FunctionIndex, InstrumentModel);
    return d >= 0 ? GetChannelDefScale(d) : 0.0;
}

int CInstConfig::CountEnabledChannels() const
{
    int n = 0;
    for (const FunctionType &row : FunctionTable.Channels)
        n += row.Enabled != 0 ? 1 : 0;
    return n;
}

// Turns a zero-based rank among the enabled rows into a row index. With row 0 disabled and row 1
// enabled, rank 0 gives 1.
int CInstConfig::GetEnabledChannel(int n) const
{
    if (n < 0)
        return -1;
    int seen = 0;
    for (int c = 0; c < int(FunctionTable.Channels.size()); ++c) {
        if (FunctionTable.Channels[std::size_t(c)].Enabled != 0) {
            if (seen == n)
                return c;
            ++seen;
        }
    }
    // The derived VA channel follows the two real ones.
    if (InstrumentModel == kModelVoltAmp && FunctionTable.Channels.size() == 2 && n == seen)
        return 2;
    return -1;
}

// A definition unit is used on request or when the model has no user units. Otherwise the user's
// text wins, and an empty one falls back to the definition.
QString CInstConfig::GetChannelUnit(int c, bool definitionUnit)
{
    auto definition = [this, c]() {
        const int d = GetChannelDefIndex(c);
        return d >= 0 ? GetChannelDefUnit(d) : QString();
    };
    if (definitionUnit || ModelRow.words[kWordUserUnit] == 0)
        return definition();
    if (InstrumentModel == kModelVoltAmp && c == 2)
        return LoadResString(Str::k293_VA);
    if (!IsRow(c))
        return QString();
    // User units exist for the first four rows only; without this test GetUserUnits would index
    // past them.
    if (c <= 3) {
        const QString user = GetUserUnits(c);
        if (!user.isEmpty())
            return user;
    }
    return definition();
}

// The text ends at the first zero or at the end of the array, so a completely filled entry needs
// no terminator.
QString CInstConfig::GetUserUnits(int i) const
{
    const auto &u = UserUnits.at(std::size_t(i));
    int n = 0;
    while (n < int(u.size()) && u[std::size_t(n)] != 0)
        ++n;
    return QString(reinterpret_cast<const QChar *>(u.data()), n);
}

void CInstConfig::SetUserUnits(int i, const QString &text)
{
    auto &u = UserUnits.at(std::size_t(i));
    u.fill(0);
    // Four blanks count as no unit: the entry stays zeroed and GetChannelUnit falls back to the
    // definition.
    if (text == QStringLiteral("    "))
        return;
    for (int k = 0; k < 4 && k < text.size(); ++k)
        u[std::size_t(k)] = text.at(k).unicode();
}

// Shifts the decimals n by the size of gain times linearity scaler, so that a small factor shows
// more digits and a large one fewer, never below zero.
int CInstConfig::AdjustPrecisionForGain(int i, int n) const
{
    if (i < 0)
        throw std::out_of_range("input");
    if (i >= kInputs)
        return n < 0 ? 0 : n;  // no gain or linearisation beyond the inputs
    double x = std::fabs(GetUserGain(i) * LinearityScaler[std::size_t(i)]);
    // Zero would keep the first loop running for ever and infinity the second, so both leave n
    // unchanged.
    if (x == 0.0 || !std::isfinite(x))
        return n;
    // With n = 1, a factor of 0.05 takes two steps to reach 5.0 and gives 3 decimals; 250 takes
    // two steps down and is cut off at 0.
    while (x < 1.0) {
        ++n;
        x *= 10.0;
    }
    while (x >= 10.0) {
        --n;
        x /= 10.0;
    }
    return n < 0 ? 0 : n;
}

int CInstConfig::GetChannelPrecision(int c)
{
    auto decimalsOf = [this](int r) {
        const FunctionType &row = Row(r);
        const int d = FindChannelDef(row.FunctionCode, row.FunctionIndex, InstrumentModel);
        return AdjustPrecisionForGain(r, GetChannelDefPrecision(d >= 0 ? d : kChannelDefCount));
    };
    if (InstrumentModel == kModelVoltAmp && c == 2) {
        if (FunctionTable.Channels.size() < 2)
            return 0;
        // The derived channel takes the mean of both rows, rounded up: 1 and 2 decimals give 2.
        return int(std::ceil((decimalsOf(0) + decimalsOf(1)) * 0.5));
    }
    if (!IsRow(c))
        return 0;
    return decimalsOf(c);
}

void CInstConfig::UpdateLinearity()
{
    for (int i = 0; i < kInputs; ++i) {
        // Equal limits would divide by zero below, so they are replaced with 4 to 20.
        if (LinearityLow[i] == LinearityHigh[i]) {
            LinearityLow[i] = 4;
            LinearityHigh[i] = 20;
        }
        // Straight line through both limit pairs: input 4 to 20 shown as 0 to 100 gives scaler
        // 6.25 and offset 100 - 20 * 6.25 = -25, so input 4 shows 0.
        LinearityScaler[i] = (LinearityDisplayHigh[i] - LinearityDisplayLow[i]) / (LinearityHigh[i] - LinearityLow[i]);
        LinearityOffset[i] = LinearityDisplayHigh[i] - LinearityHigh[i] * LinearityScaler[i];
    }
    InstModelType model;
    if (FindInstModel(InstrumentModel, model) >= 0 && model.words[kWordInputTypeMode] != 0) {
        // Each row follows the range chosen for its own input.
        FunctionTable.ApplyInputType(InstrumentModel, model.words[kWordInputTypeMode], TcType, TempUnits,
                                     InputGainChannel[0], &InputGainChannel);
    }
}

// Returns 3 for different row counts, 1 for different storage rates and 0 otherwise. Rows with a
// negative function code are erased from both objects first, so the call changes its argument too.
int CInstConfig::CompareChannelSetup(CInstConfig &other)
{
    auto dropMarked = [](std::vector<FunctionType> &rows) {
        std::erase_if(rows, [](const FunctionType &r) { return r.FunctionCode < 0; });
    };
    dropMarked(FunctionTable.Channels);
    dropMarked(other.FunctionTable.Channels);
    if (FunctionTable.Channels.size() != other.FunctionTable.Channels.size())
        return 3;
    if (FunctionTable.Channels.empty())
        return 0;
    if (FunctionTable.StorageRateWholePart == other.FunctionTable.StorageRateWholePart
        && FunctionTable.StorageRateFractPart == other.FunctionTable.StorageRateFractPart)
        return 0;
    return 1;
}

// Reads the row without a bounds check when markDisabled is set, so c must then be an existing
// row.
QString CInstConfig::ChannelText(int c, bool markDisabled)
{
    const int d = GetChannelDefIndex(c);
    QString text = QStringLiteral(" ") + GetChannelDefLabel(d >= 0 ? d : kChannelDefCount);
    if (c < kInputs) {
        const QString range = GetRangeLabel(c, InstrumentModel, InputGainChannel[std::size_t(c)]);
        if (!range.isEmpty())
            text += QStringLiteral(" ") + range;
        if (ModelRow.words[kWordSensorRatio] == 1) {
            QString gain;
            FormatSignificantDecimals(gain, GetUserGain(c), 2);
            text += QStringLiteral(" X ") + gain;
        }
    }
    if (markDisabled && FunctionTable.Channels[std::size_t(c)].Enabled == 0)
        text += QStringLiteral(" (%1)").arg(LoadResString(Str::k2343_Desactivado));
    return text;
}

void CInstConfig::GetChannelDescriptions(QStringList &out)
{
    out.clear();
    for (int c = 0; c < int(FunctionTable.Channels.size()); ++c) {
        if (FunctionTable.Channels[std::size_t(c)].Enabled != 0)
            out.append(ChannelText(c, false));
    }
}

// Disabled rows stay in the list, so a list position equals the row index; in
// GetChannelDescriptions it is the rank that GetEnabledChannel takes.
void CInstConfig::GetChannelListTexts(QStringList &out)
{
    out.clear();
    for (int c = 0; c < int(FunctionTable.Channels.size()); ++c)
        out.append(ChannelText(c, true));
}
