#pragma once
// Changing the range of one input while a configuration is edited: the alarms and the
// linearisation scales were set in the old range's units and do not carry over.

#include <vector>

class CInstConfig;

namespace InputRangeChange {

// The alarm choices being edited for every channel row.
struct AlarmEdits
{
    std::vector<int> types;     // per row; 0 = off
    std::vector<int> inclusive; // per row
    int shownType = 0;          // the type chosen for the channel on show
};

// After a range change every row's alarm is off and its inclusive flag is the configured one;
// the channel on show keeps its configured type, so that committing the edits leaves its alarm.
AlarmEdits Alarms(const CInstConfig &config, int rows, int shownChannel);

// One input's linearisation: two raw readings and the values displayed for them.
struct Scale
{
    double lowIn = 0.0;
    double lowDisplay = 0.0;
    double highIn = 0.0;
    double highDisplay = 0.0;
};

// The model linearises its inputs, so a range change may leave scales to reset.
bool HasScales(const CInstConfig &config);
// Some input displays other values than it reads: the user decides whether they are reset.
bool ScalesDiffer(const std::vector<Scale> &scales);

// The input takes the range; with resetScales every input's scales become the identity 0..100
// (raw 0 and 100 displayed as 0.0 and 100.0).
void Apply(CInstConfig &config, int input, int range, bool resetScales);

} // namespace InputRangeChange
