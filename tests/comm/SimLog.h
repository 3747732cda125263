#pragma once
// Checks on the logger simulator's request log shared by the end-to-end tests.

#include "tools/loggersim/LoggerSim.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

// After lost replies: each register request left unanswered went out once more right after,
// and none that was answered went out again at once, but one: the master cannot tell which
// copy of a resent request was answered, so the copy it still counts as owed takes the answer
// to the next request whose answer looks the same, and that one is asked again. 'skip' passes
// over requests that may repeat by design (a progress poll).
inline void ExpectOneResendPerLoss(const QList<LoggerSim::Request> &log, const std::function<bool(int)> &skip = {})
{
    int lost = 0;
    for (int i = 0; i + 1 < log.size(); ++i) {
        const LoggerSim::Request &q = log[i];
        if (q.function != 3 && q.function != 16)
            continue;
        if (skip && skip(i))
            continue;
        const auto answerShape = [](const QByteArray &b) { return b.mid(1, 1) + (b.at(1) == 16 ? b.mid(2, 4) : b.mid(4, 2)); };
        const bool afterResend = i >= 2 && log[i - 1].bytes == log[i - 2].bytes && log[i - 2].ignored &&
                                 log[i - 1].bytes != q.bytes && answerShape(log[i - 1].bytes) == answerShape(q.bytes);
        if (q.ignored) {
            ++lost;
            EXPECT_EQ(log[i + 1].bytes, q.bytes) << "request " << i << " was not sent again";
        } else if (afterResend) {
            continue;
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
