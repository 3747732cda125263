// The fused pass of the record decoder: 16-bit values that their conversion only moves by a
// number of counts, written straight into the series with their limits held.

#include "data/DataDecodeInternal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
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
// SSE2 has no 32-bit minimum or maximum of its own.
__m128i Min32(__m128i a, __m128i b)
{
    const __m128i gt = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(gt, b), _mm_andnot_si128(gt, a));
}

__m128i Max32(__m128i a, __m128i b)
{
    const __m128i gt = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(gt, a), _mm_andnot_si128(gt, b));
}

int Lowest(__m128i v)
{
    alignas(16) std::int32_t x[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(x), v);
    const int a = x[0] < x[1] ? x[0] : x[1];
    const int b = x[2] < x[3] ? x[2] : x[3];
    return a < b ? a : b;
}

int Highest(__m128i v)
{
    alignas(16) std::int32_t x[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(x), v);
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

// Four channels of one value each, in order, four sets at a time: two loads, a transpose of the
// 4 x 4 words, and for each channel the shift, the sign, the extremes and the held value.
void ShiftFourChannels(const std::uint8_t *set, int count, InPlaceRun *runs)
{
    __m128i offset[4], negate[4], lo[4], hi[4], mn[4], mx[4];
    for (int i = 0; i < 4; ++i) {
        offset[i] = _mm_set1_epi32(runs[i].offset);
        negate[i] = _mm_set1_epi32(runs[i].sign < 0 ? -1 : 0);
        lo[i] = _mm_set1_epi32(runs[i].lo);
        hi[i] = _mm_set1_epi32(runs[i].hi);
        mn[i] = _mm_set1_epi32(INT_MAX);
        mx[i] = _mm_set1_epi32(INT_MIN);
    }
    int k = 0;
    for (; k + 4 <= count; k += 4) {
        const std::uint8_t *p = set + 8LL * k;
        const __m128i a = Swap16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
        const __m128i b = Swap16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16)));
        const __m128i t0 = _mm_unpacklo_epi16(a, b);
        const __m128i t1 = _mm_unpackhi_epi16(a, b);
        const __m128i u0 = _mm_unpacklo_epi16(t0, t1);   // channel 0, then channel 1
        const __m128i u1 = _mm_unpackhi_epi16(t0, t1);   // channel 2, then channel 3
        const __m128i c[4] = {WidenLow(u0), WidenHigh(u0), WidenLow(u1), WidenHigh(u1)};
        for (int i = 0; i < 4; ++i) {
            __m128i v = _mm_add_epi32(c[i], offset[i]);
            v = _mm_sub_epi32(_mm_xor_si128(v, negate[i]), negate[i]);
            mn[i] = Min32(mn[i], v);
            mx[i] = Max32(mx[i], v);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(runs[i].to + k), Max32(lo[i], Min32(hi[i], v)));
        }
    }
    for (int i = 0; i < 4; ++i)
        ShiftTail(set, 8, k, count, runs[i], Lowest(mn[i]), Highest(mx[i]));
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
#if defined(__SSE2__)
    if (n == 4 && S == 8 && runs[0].at == 0 && runs[1].at == 2 && runs[2].at == 4 && runs[3].at == 6) {
        ShiftFourChannels(set, count, runs);
        return;
    }
#endif
    ShiftSetsByValue(set, S, count, runs, n);
}

} // namespace datadecode
