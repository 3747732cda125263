// The fused pass of the record decoder: 16-bit values that their conversion only moves by a
// number of counts, written straight into the series with their limits held.

#include "data/DataDecodeInternal.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace datadecode {

namespace {

int ReadBe16(const std::uint8_t *p)
{
    return std::int16_t(std::uint16_t(p[0] << 8 | p[1]));
}

// Values k0 up to count of one channel, the extremes so far given in mn and mx.
void ShiftTail(const std::uint8_t *set, int S, int k0, int count, InPlaceRun &r, int mn, int mx)
{
    const std::uint8_t *p = set + r.at + (long long)k0 * S;
    for (int k = k0; k < count; ++k, p += S) {
        const int v = r.sign * (ReadBe16(p) + r.offset);
        mn = v < mn ? v : mn;
        mx = v > mx ? v : mx;
        r.to[k] = v < r.lo ? r.lo : (v > r.hi ? r.hi : v);
    }
    r.min = mn;
    r.max = mx;
}

#if defined(__SSE2__)
// Four 32-bit lanes: the compiler picks the machine's own minimum and maximum where it has them.
using Lanes = std::int32_t __attribute__((vector_size(16)));

int Lowest(Lanes x)
{
    const int a = x[0] < x[1] ? x[0] : x[1];
    const int b = x[2] < x[3] ? x[2] : x[3];
    return a < b ? a : b;
}

int Highest(Lanes x)
{
    const int a = x[0] > x[1] ? x[0] : x[1];
    const int b = x[2] > x[3] ? x[2] : x[3];
    return a > b ? a : b;
}

// Big-endian 16-bit words to the machine's order.
__m128i Swap16(__m128i x)
{
    return _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
}

// Words 0-3 (low) or 4-7 (high) of x, sign-extended to 32 bits.
__m128i WidenLow(__m128i x)
{
    return _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
}

__m128i WidenHigh(__m128i x)
{
    return _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16);
}

// Four channels of one value each, in order, four sets at a time from set k on, the extremes so
// far in mn and mx: two loads, a transpose of the 4 x 4 words, and for each channel the shift,
// the sign, the extremes and the held value.
[[gnu::always_inline]] inline void ShiftFourChannelsFrom(const std::uint8_t *set, int k, int count, InPlaceRun *runs,
                                                         Lanes *mn, Lanes *mx)
{
    Lanes offset[4], negate[4], lo[4], hi[4];
    for (int i = 0; i < 4; ++i) {
        offset[i] = Lanes{} + runs[i].offset;
        negate[i] = Lanes{} + (runs[i].sign < 0 ? -1 : 0);
        lo[i] = Lanes{} + runs[i].lo;
        hi[i] = Lanes{} + runs[i].hi;
    }
    if (count - k < 4) {
        for (int i = 0; i < 4; ++i)
            ShiftTail(set, 8, k, count, runs[i], Lowest(mn[i]), Highest(mx[i]));
        return;
    }
    // The last four sets end at the last set: a step that goes over sets done before writes
    // the same values again and leaves the extremes as they were.
    for (;;) {
        const std::uint8_t *p = set + 8LL * k;
        const __m128i a = Swap16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
        const __m128i b = Swap16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16)));
        const __m128i t0 = _mm_unpacklo_epi16(a, b);
        const __m128i t1 = _mm_unpackhi_epi16(a, b);
        const __m128i u0 = _mm_unpacklo_epi16(t0, t1);   // channel 0, then channel 1
        const __m128i u1 = _mm_unpackhi_epi16(t0, t1);   // channel 2, then channel 3
        const __m128i c[4] = {WidenLow(u0), WidenHigh(u0), WidenLow(u1), WidenHigh(u1)};
        for (int i = 0; i < 4; ++i) {
            Lanes v = reinterpret_cast<Lanes>(c[i]) + offset[i];
            v = (v ^ negate[i]) - negate[i];
            mn[i] = v < mn[i] ? v : mn[i];
            mx[i] = v > mx[i] ? v : mx[i];
            Lanes held = v < hi[i] ? v : hi[i];
            held = held > lo[i] ? held : lo[i];
            _mm_storeu_si128(reinterpret_cast<__m128i *>(runs[i].to + k), reinterpret_cast<__m128i>(held));
        }
        if (k + 4 == count)
            break;
        k = k + 8 <= count ? k + 4 : count - 4;
    }
    for (int i = 0; i < 4; ++i) {
        runs[i].min = Lowest(mn[i]);
        runs[i].max = Highest(mx[i]);
    }
}

[[gnu::always_inline]] inline void ShiftFourChannels(const std::uint8_t *set, int count, InPlaceRun *runs)
{
    Lanes mn[4], mx[4];
    for (int i = 0; i < 4; ++i) {
        mn[i] = Lanes{} + INT_MAX;
        mx[i] = Lanes{} + INT_MIN;
    }
    ShiftFourChannelsFrom(set, 0, count, runs, mn, mx);
}

// The same built for what every x86-64 has, and for SSE4.1, whose 32-bit minimum and maximum
// take one instruction each.
void ShiftFourChannelsBaseline(const std::uint8_t *set, int count, InPlaceRun *runs)
{
    ShiftFourChannels(set, count, runs);
}

__attribute__((target("sse4.1"))) void ShiftFourChannelsSse41(const std::uint8_t *set, int count, InPlaceRun *runs)
{
    ShiftFourChannels(set, count, runs);
}

using Lanes8 = std::int32_t __attribute__((vector_size(32)));

// With AVX2, eight sets at a time: in each 128-bit half one shuffle puts each channel's two
// values side by side in the machine's order, a permute brings each channel's four pairs
// together, and the halves of two loads give two channels' eight values each. A record of
// fewer than eight sets goes four at a time.
__attribute__((target("avx2"))) void ShiftFourChannelsAvx2(const std::uint8_t *set, int count, InPlaceRun *runs)
{
    Lanes8 offset[4], negate[4], lo[4], hi[4], mn[4], mx[4];
    for (int i = 0; i < 4; ++i) {
        offset[i] = Lanes8{} + runs[i].offset;
        negate[i] = Lanes8{} + (runs[i].sign < 0 ? -1 : 0);
        lo[i] = Lanes8{} + runs[i].lo;
        hi[i] = Lanes8{} + runs[i].hi;
        mn[i] = Lanes8{} + INT_MAX;
        mx[i] = Lanes8{} + INT_MIN;
    }
    // Words c0s0 c1s0 c2s0 c3s0 c0s1 c1s1 c2s1 c3s1 (big-endian) to c0s0 c0s1 c1s0 c1s1 ...
    const __m256i pairs = _mm256_setr_epi8(1, 0, 9, 8, 3, 2, 11, 10, 5, 4, 13, 12, 7, 6, 15, 14, 1, 0, 9, 8, 3, 2,
                                           11, 10, 5, 4, 13, 12, 7, 6, 15, 14);
    const __m256i together = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    if (count < 8) {
        Lanes mn4[4], mx4[4];
        for (int i = 0; i < 4; ++i) {
            mn4[i] = Lanes{} + INT_MAX;
            mx4[i] = Lanes{} + INT_MIN;
        }
        ShiftFourChannelsFrom(set, 0, count, runs, mn4, mx4);
        return;
    }
    // As four at a time: the last eight sets end at the last set.
    for (int k = 0;;) {
        const std::uint8_t *p = set + 8LL * k;
        // Each: channel 0 then 1 (four values each) in the low half, 2 then 3 in the high half.
        const __m256i a = _mm256_permutevar8x32_epi32(
            _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)), pairs), together);
        const __m256i b = _mm256_permutevar8x32_epi32(
            _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32)), pairs), together);
        const __m256i even = _mm256_unpacklo_epi64(a, b);   // channel 0 (low half), channel 2 (high half)
        const __m256i odd = _mm256_unpackhi_epi64(a, b);    // channel 1, channel 3
        const __m256i c[4] = {
            _mm256_cvtepi16_epi32(_mm256_castsi256_si128(even)), _mm256_cvtepi16_epi32(_mm256_castsi256_si128(odd)),
            _mm256_cvtepi16_epi32(_mm256_extracti128_si256(even, 1)),
            _mm256_cvtepi16_epi32(_mm256_extracti128_si256(odd, 1))};
        for (int i = 0; i < 4; ++i) {
            Lanes8 v = reinterpret_cast<Lanes8>(c[i]) + offset[i];
            v = (v ^ negate[i]) - negate[i];
            mn[i] = v < mn[i] ? v : mn[i];
            mx[i] = v > mx[i] ? v : mx[i];
            Lanes8 held = v < hi[i] ? v : hi[i];
            held = held > lo[i] ? held : lo[i];
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(runs[i].to + k), reinterpret_cast<__m256i>(held));
        }
        if (k + 8 == count)
            break;
        k = k + 16 <= count ? k + 8 : count - 8;
    }
    for (int i = 0; i < 4; ++i) {
        const Lanes mnLow = reinterpret_cast<Lanes>(_mm256_castsi256_si128(reinterpret_cast<__m256i>(mn[i])));
        const Lanes mnHigh = reinterpret_cast<Lanes>(_mm256_extracti128_si256(reinterpret_cast<__m256i>(mn[i]), 1));
        const Lanes mxLow = reinterpret_cast<Lanes>(_mm256_castsi256_si128(reinterpret_cast<__m256i>(mx[i])));
        const Lanes mxHigh = reinterpret_cast<Lanes>(_mm256_extracti128_si256(reinterpret_cast<__m256i>(mx[i]), 1));
        runs[i].min = Lowest(mnLow < mnHigh ? mnLow : mnHigh);
        runs[i].max = Highest(mxLow > mxHigh ? mxLow : mxHigh);
    }
}

// The best of the passes above the machine can run, up to `level`.
void ShiftFourChannelsUpTo(int level, const std::uint8_t *set, int count, InPlaceRun *runs)
{
    // Asked once; the machine's features are read first, as this may run before the
    // program's own start (from another static's constructor).
    static const int machine = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") ? 2 : __builtin_cpu_supports("sse4.1") ? 1 : 0;
    }();
    const int use = level < machine ? level : machine;
    if (use >= 2)
        ShiftFourChannelsAvx2(set, count, runs);
    else if (use == 1)
        ShiftFourChannelsSse41(set, count, runs);
    else
        ShiftFourChannelsBaseline(set, count, runs);
}

bool FourChannelsPacked(int S, const InPlaceRun *runs, int n)
{
    return n == 4 && S == 8 && runs[0].at == 0 && runs[1].at == 2 && runs[2].at == 4 && runs[3].at == 6;
}
#endif

} // namespace

void ShiftSetsByValue(const std::uint8_t *set, int S, int count, InPlaceRun *runs, int n)
{
    for (int i = 0; i < n; ++i)
        ShiftTail(set, S, 0, count, runs[i], INT_MAX, INT_MIN);
}

void ShiftSets(const std::uint8_t *set, int S, int count, InPlaceRun *runs, int n)
{
    ShiftSetsUpTo(2, set, S, count, runs, n);
}

void ShiftSetsUpTo(int level, const std::uint8_t *set, int S, int count, InPlaceRun *runs, int n)
{
#if defined(__SSE2__)
    if (FourChannelsPacked(S, runs, n)) {
        ShiftFourChannelsUpTo(level, set, count, runs);
        return;
    }
#endif
    ShiftSetsByValue(set, S, count, runs, n);
}

} // namespace datadecode
