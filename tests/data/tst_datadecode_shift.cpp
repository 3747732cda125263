// The fused pass of the record decoder, four channels at a time (with each level of the machine's
// vector unit) or one value at a time, against
// the arithmetic written out here: every value, every held value and both extremes.
#include "TestSupport.h"

#include "data/DataDecodeInternal.h"

#include <climits>
#include <random>
#include <string>
#include <vector>

using namespace datadecode;

namespace {

struct Expected
{
    std::vector<std::vector<std::int32_t>> values;
    std::vector<int> min;
    std::vector<int> max;
};

Expected Written(const std::vector<std::uint8_t> &sets, int S, int count, const std::vector<InPlaceRun> &runs)
{
    Expected e;
    for (const InPlaceRun &r : runs) {
        std::vector<std::int32_t> out;
        int mn = INT_MAX;
        int mx = INT_MIN;
        for (int k = 0; k < count; ++k) {
            const std::size_t at = std::size_t(k) * std::size_t(S) + std::size_t(r.at);
            const int raw = std::int16_t(std::uint16_t(sets[at] << 8 | sets[at + 1]));
            const long long v = (long long)r.sign * ((long long)raw + r.offset);
            mn = int(std::min<long long>(mn, v));
            mx = int(std::max<long long>(mx, v));
            out.push_back(std::int32_t(std::clamp<long long>(v, r.lo, r.hi)));
        }
        e.values.push_back(out);
        e.min.push_back(mn);
        e.max.push_back(mx);
    }
    return e;
}

TEST(DecodeShift, FusedPassWritesEveryValueHeldInItsLimitsWithTheExtremesBeforeTheHold)
{
    std::mt19937 random(3661);
    auto pick = [&random](long long lo, long long hi) {
        return lo + (long long)(random() % std::uint64_t(hi - lo + 1));
    };
    // The vector unit's levels (AVX2, SSE4.1, what every x86-64 has), then value by value.
    const int levels[] = {2, 1, 0, -1};
    int checked = 0;
    for (int cycle = 0; cycle < 3000; ++cycle) {
        const int n = int(pick(1, 4));
        // Mostly the sets as the logger packs them; now and then a wider set with the channels
        // anywhere in it, which the fast path must leave to the slow one.
        const bool packed = random() % 4 != 0;
        const int S = packed ? 2 * n : 2 * n + 2 * int(pick(1, 3));
        const int count = random() % 5 == 0 ? int(pick(0, 8)) : int(pick(0, 1024));
        std::vector<std::uint8_t> sets(std::size_t(S) * std::size_t(count) + 1);
        for (std::uint8_t &b : sets)
            b = random() % 16 == 0 ? std::uint8_t(random() % 2 ? 0x7F : 0x80) : std::uint8_t(random());
        std::vector<InPlaceRun> runs(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            InPlaceRun &r = runs[std::size_t(i)];
            r.at = packed ? 2 * i : int(pick(0, S / 2 - 1)) * 2;
            r.offset = random() % 3 == 0 ? 0 : int(pick(-(1 << 30) + 1, (1 << 30) - 1) >> pick(0, 20));
            r.sign = random() % 2 ? -1 : 1;
            switch (random() % 4) {
            case 0: r.lo = INT_MIN; r.hi = INT_MAX; break;
            case 1: r.lo = r.hi = int(pick(-40000, 40000)); break;
            default: {
                const int a = int(pick(-40000, 40000)) - r.sign * r.offset;
                const int b = int(pick(-40000, 40000)) - r.sign * r.offset;
                r.lo = std::min(a, b);
                r.hi = std::max(a, b);
            }
            }
        }
        const Expected want = Written(sets, S, count, runs);
        for (const int level : levels) {
            std::vector<std::vector<std::int32_t>> out(std::size_t(n), std::vector<std::int32_t>(std::size_t(count) + 1, 77));
            std::vector<InPlaceRun> got = runs;
            for (int i = 0; i < n; ++i)
                got[std::size_t(i)].to = out[std::size_t(i)].data();
            if (level < 0)
                ShiftSetsByValue(sets.data(), S, count, got.data(), n);
            else
                ShiftSetsUpTo(level, sets.data(), S, count, got.data(), n);
            const std::string where = "cycle " + std::to_string(cycle) + " level " + std::to_string(level);
            for (int i = 0; i < n; ++i) {
                out[std::size_t(i)].resize(std::size_t(count + 1));
                ASSERT_EQ(out[std::size_t(i)].back(), 77) << where << ": written past the record";
                out[std::size_t(i)].pop_back();
                ASSERT_EQ(out[std::size_t(i)], want.values[std::size_t(i)]) << where << " channel " << i;
                if (count > 0) {
                    ASSERT_EQ(got[std::size_t(i)].min, want.min[std::size_t(i)]) << where << " channel " << i;
                    ASSERT_EQ(got[std::size_t(i)].max, want.max[std::size_t(i)]) << where << " channel " << i;
                }
                checked += count;
            }
        }
    }
    EXPECT_GT(checked, 2000000);
}

} // namespace
