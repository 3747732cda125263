// What a change of one input's range does to the configuration being edited: the alarm edits
// it leaves, when the scales question arises, and what applying it changes.

#include "TestSupport.h"

#include "data/InputRangeChange.h"
#include "data/InstConfig.h"
#include "data/InstModelTable.h"

namespace {

using namespace InputRangeChange;

// Four rows with alarms of types 1-4 and inclusive flags 1, 0, 1, 0.
CInstConfig WithAlarms()
{
    CInstConfig c;
    for (int i = 0; i < 4; ++i)
        c.FunctionTable.AddFunction(1, i, 0, 0, i + 1, (i + 1) % 2, 100, -100, 1, 0, 50.0, -50.0);
    return c;
}

TEST(InputRangeChangeTest, AlarmsGoOffButTheShownChannelKeepsItsType)
{
    const CInstConfig c = WithAlarms();
    struct Case
    {
        int rows, shown, shownType;
        std::vector<int> inclusive;
    };
    const Case cases[] = {
        {4, 2, 3, {1, 0, 1, 0}},
        {4, 0, 1, {1, 0, 1, 0}},
        {4, -1, 0, {1, 0, 1, 0}},  // nothing on show
        {2, 3, 4, {1, 0}},         // fewer edited rows than the configuration has
        {6, 9, 0, {1, 0, 1, 0, 0, 0}},
        {0, 0, 1, {}},
    };
    for (const Case &k : cases) {
        const AlarmEdits e = Alarms(c, k.rows, k.shown);
        EXPECT_EQ(e.types, std::vector<int>(std::size_t(k.rows), 0)) << k.rows << " " << k.shown;
        EXPECT_EQ(e.inclusive, k.inclusive) << k.rows << " " << k.shown;
        EXPECT_EQ(e.shownType, k.shownType) << k.rows << " " << k.shown;
    }
    // The configuration itself keeps its alarms: the edits are committed later, or dropped.
    EXPECT_EQ(c.FunctionTable.Channels[1].AlarmType, 2);
}

TEST(InputRangeChangeTest, OnlyLinearisingModelsHaveScalesToReset)
{
    for (const auto &[model, expected] : {std::pair{5271, true}, {5357, true}, {5208, false}, {0, false}}) {
        CInstConfig c;
        FindInstModel(model, c.ModelRow);
        EXPECT_EQ(HasScales(c), expected) << model;
    }
}

TEST(InputRangeChangeTest, ScalesDifferWhenAnyInputDisplaysOtherValuesThanItReads)
{
    const Scale identity{0.0, 0.0, 100.0, 100.0};
    struct Case
    {
        const char *what;
        std::vector<Scale> scales;
        bool differ;
    };
    const Case cases[] = {
        {"no inputs", {}, false},
        {"identity", {identity, {5, 5, 7, 7}}, false},
        {"low point", {identity, {0, 0.5, 100, 100}}, true},
        {"high point", {{0, 0, 1000, 50}, identity}, true},
        {"negative zero is zero", {{0.0, -0.0, 1, 1}}, false},
    };
    for (const Case &k : cases)
        EXPECT_EQ(ScalesDiffer(k.scales), k.differ) << k.what;
}

TEST(InputRangeChangeTest, ApplySetsTheRangeAndResetsTheScalesOfTheInputsThereAre)
{
    for (const bool reset : {false, true}) {
        CInstConfig c;
        c.NumInputs = 2;
        for (std::size_t i = 0; i < CInstConfig::kInputs; ++i) {
            c.LinearityLow[i] = 10;
            c.LinearityHigh[i] = 1000;
            c.LinearityDisplayLow[i] = 1.5;
            c.LinearityDisplayHigh[i] = 50.0;
        }
        Apply(c, 1, 3, reset);
        EXPECT_EQ(c.InputGainChannel, (std::array<int, 4>{0, 3, 0, 0}));
        for (std::size_t i = 0; i < CInstConfig::kInputs; ++i) {
            const bool cleared = reset && i < 2;
            EXPECT_EQ(c.LinearityLow[i], cleared ? 0 : 10) << reset << i;
            EXPECT_EQ(c.LinearityHigh[i], cleared ? 100 : 1000) << reset << i;
            EXPECT_EQ(c.LinearityDisplayLow[i], cleared ? 0.0 : 1.5) << reset << i;
            EXPECT_EQ(c.LinearityDisplayHigh[i], cleared ? 100.0 : 50.0) << reset << i;
        }
    }
    CInstConfig c;
    c.NumInputs = 9; // a damaged count reaches no further than the inputs there are
    Apply(c, 4, 2, true);
    Apply(c, -1, 2, true);
    EXPECT_EQ(c.InputGainChannel, (std::array<int, 4>{0, 0, 0, 0}));
    EXPECT_EQ(c.LinearityHigh, (std::array<int, 4>{100, 100, 100, 100}));
}

} // namespace
