/*
 * Alarms, HasScales and ScalesDiffer only read what they are given, while Apply is the one
 * function that writes to the configuration. Nothing is kept between calls, so the caller carries
 * the results from one step to the next.
 */
#include "data/InputRangeChange.h"

#include "data/InstConfig.h"
#include "data/InstModelTable.h"

#include <algorithm>

InputRangeChange::AlarmEdits InputRangeChange::Alarms(const CInstConfig &config, int rows, int shownChannel)
{
    AlarmEdits edits;
    // A negative row count gives empty lists; the shown channel's type is still read below.
    const std::size_t n = std::size_t(std::max(0, rows));
    edits.types.assign(n, 0);
    edits.inclusive.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        ChannelAlarmType alarm;
        config.FunctionTable.GetChannelAlarm(int(i), alarm);
        edits.inclusive[i] = alarm.AlarmInclusive;
    }
    ChannelAlarmType shown;
    config.FunctionTable.GetChannelAlarm(shownChannel, shown);
    edits.shownType = shown.AlarmType;
    return edits;
}

bool InputRangeChange::HasScales(const CInstConfig &config)
{
    return config.ModelRow.words[kWordLinearisation] == 1;
}

bool InputRangeChange::ScalesDiffer(const std::vector<Scale> &scales)
{
    // The comparison is exact, and one differing end is enough: 0 shown as 0 but 10 shown as 50
    // gives true. An empty list gives false.
    return std::any_of(scales.begin(), scales.end(), [](const Scale &s) {
        return s.lowIn != s.lowDisplay || s.highIn != s.highDisplay;
    });
}

void InputRangeChange::Apply(CInstConfig &config, int input, int range, bool resetScales)
{
    if (resetScales) {
        const int inputs = std::clamp(config.NumInputs, 0, CInstConfig::kInputs);
        for (std::size_t i = 0; i < std::size_t(inputs); ++i) {
            config.LinearityLow[i] = 0;
            config.LinearityHigh[i] = 100;
            config.LinearityDisplayLow[i] = 0.0;
            config.LinearityDisplayHigh[i] = 100.0;
        }
    }
    // An input out of range changes no gain, but a requested scale reset has already been done by
    // then.
    if (input >= 0 && input < CInstConfig::kInputs)
        config.InputGainChannel[std::size_t(input)] = range;
}
