#pragma once
// Checks on the logger simulator's request log shared by the end-to-end tests.

#include "tools/loggersim/LoggerSim.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

// After lost replies: each register request left unanswered went out once more right after,
// and none that was answered went out again at once. 'skip' passes over requests that may
// repeat by design (a progress poll).
inline void ExpectOneResendPerLoss(const QList<LoggerSim::Request> &log, const std::function<bool(int)> &skip = {})
{
    int lost = 0;
    for (int i = 0; i + 1 < log.size(); ++i) {
        const LoggerSim::Request &q = log[i];
        if (q.function != 3 && q.function != 16)
            continue;
        if (skip && skip(i))
            continue;
        if (q.ignored) {
            ++lost;
            EXPECT_EQ(log[i + 1].bytes, q.bytes) << "request " << i << " was not sent again";
        } else {
            EXPECT_NE(log[i + 1].bytes, q.bytes) << "request " << i << " was answered, yet sent again";
        }
    }
    EXPECT_GT(lost, 0);
    if (::testing::Test::HasFailure()) {
        for (int i = 0; i < log.size(); ++i)
            std::printf("%d %u %s%s\n", i, log[i].tick, log[i].bytes.left(8).toHex().constData(),
                        log[i].ignored ? " lost" : "");
    }
}
