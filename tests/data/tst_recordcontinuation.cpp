// How far from a record's next slot a run may start and still go on in it.

#include "data/RecordContinuation.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

struct SlackCase
{
    double step;
    long long points;
    double offUnits;   // the run's start against the next slot, in 1/65536 s
    bool continues;
};

} // namespace

TEST(RecordContinuation, OnlyTheHeadersRoundingAPointAndNeverMoreThanASixtyFourthOfTheStep)
{
    const SlackCase cases[] = {
        {10.0, 5, 0.0, true},
        {10.0, 5, 7.0, true},      // five points: seven units of rounding
        {10.0, 5, -7.0, true},
        {10.0, 5, 8.0, false},
        {10.0, 5, -8.0, false},
        {10.0, 5, 32768.0, false}, // half a second
        {10.0, 1000, 1002.0, true},
        {10.0, 1000, 1003.0, false},
        {0.01, 1000, 10.0, true},  // a 10 ms step: at most 10.24 units whatever the length
        {0.01, 1000, 11.0, false},
        {1.0, 0, 2.0, true},
        {1.0, 0, 3.0, false},
    };
    for (const SlackCase &k : cases) {
        const double expected = 1000000.0 + k.step;
        const double actual = expected + k.offUnits / 65536.0;
        EXPECT_EQ(recordjoin::ContinuesRecord(expected, actual, k.step, k.points), k.continues)
            << "step " << k.step << " points " << k.points << " off " << k.offUnits;
    }
    // A step that is no number joins nothing.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(recordjoin::ContinuesRecord(10.0, 10.0, nan, 5));
}
