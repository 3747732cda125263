#pragma once
// Bounds-checked readers and layout helpers shared by the memory decoder's source files.

#include "data/ChannelInfo.h"
#include "data/DataDecodeImage.h"
#include "data/InstConfig.h"

#include <climits>
#include <cstdint>
#include <vector>

namespace datadecode {

inline constexpr int kNamesBlock = 0x21;

// Big-endian fields; bytes past the end of the image read as 0.
inline unsigned Byte(const std::vector<std::uint8_t> &v, long long at)
{
    return at >= 0 && at < (long long)v.size() ? v[std::size_t(at)] : 0u;
}
inline unsigned Be16(const std::vector<std::uint8_t> &v, long long at)
{
    return Byte(v, at) << 8 | Byte(v, at + 1);
}
inline std::uint32_t Be32(const std::vector<std::uint8_t> &v, long long at)
{
    return std::uint32_t(Be16(v, at)) << 16 | Be16(v, at + 2);
}
inline unsigned Byte(const DecodeBytes &v, long long at)
{
    return v[at];
}
inline unsigned Be16(const DecodeBytes &v, long long at)
{
    return v[at] << 8 | v[at + 1];
}
inline std::uint32_t Be32(const DecodeBytes &v, long long at)
{
    return std::uint32_t(Be16(v, at)) << 16 | Be16(v, at + 2);
}

// a + b and a * b of sizes and offsets read from an image, false when they leave the range of
// long long; every build checks them.
inline bool CheckedAdd(long long a, long long b, long long &out)
{
    return !__builtin_add_overflow(a, b, &out);
}
inline bool CheckedMul(long long a, long long b, long long &out)
{
    return !__builtin_mul_overflow(a, b, &out);
}
// Bytes [at, at + n) lie in the image's whole blocks.
inline bool InImage(const DecodeBytes &v, long long at, long long n)
{
    long long end = 0;
    return at >= 0 && n >= 0 && CheckedAdd(at, n, end) && end <= v.size;
}
// Bytes [at, at + n) of the image, those past its held bytes as zeros.
std::vector<std::uint8_t> Slice(const DecodeBytes &v, long long at, long long n);

inline bool IsHeaderType(int t)
{
    return t == 1 || t == 3 || t == 0x11 || t == 0x13;
}

enum HeaderShape { kHeaderValid, kHeaderNot, kHeaderBadInputs, kHeaderTruncated };

struct HeaderLayout
{
    int setupOffset = 0;
    int setupLength = 0;
    bool hasConfig = false;
    int configOffset = 0;
    int configLength = 0;
    int inputsOffset = 0;   // the input count field
    int inputs = 0;
    int end = 0;            // just past the last input descriptor
};

// Reads the lengths of the header at pos and checks them against the block size and the image.
HeaderShape ReadHeaderLayout(const DecodeBytes &image, int pos, int blockSize, HeaderLayout &h);
HeaderShape ReadHeaderLayout(const std::vector<std::uint8_t> &image, int pos, int blockSize, HeaderLayout &h);
// Instrument name, location and session name of the names block at offset at.
void ReadNamesBlock(const DecodeBytes &image, int at, int blockSize, CInstConfig &config);
void ReadNamesBlock(const std::vector<std::uint8_t> &image, int at, int blockSize, CInstConfig &config);
// What the fused pass needs of one channel of a record of 16-bit values: where its values go,
// where they lie in a set, the counts its conversion adds with the sign of its scale, and the
// limits its record holds values in. The pass leaves the smallest and largest value before
// that hold.
struct InPlaceRun
{
    std::int32_t *to = nullptr;
    CChannelInfo *series = nullptr;
    int at = 0;        // offset in the set
    int offset = 0;    // far from the ends of the int range
    int sign = 1;
    int lo = INT_MIN;
    int hi = INT_MAX;
    int min = INT_MAX;
    int max = INT_MIN;
};

// One pass over `count` sets of `S` bytes from `set`, each value read once and written where its
// channel's go, held in its limits: to[k] = clamp(sign x (value + offset), lo, hi).
void ShiftSets(const std::uint8_t *set, int S, int count, InPlaceRun *runs, int n);
// The same with the vector unit held to at most `level` (0: what every x86-64 has, 1: SSE4.1,
// 2: AVX2) and to what the machine has; ShiftSets takes the most.
void ShiftSetsUpTo(int level, const std::uint8_t *set, int S, int count, InPlaceRun *runs, int n);
// The same one channel at a time, value by value: what ShiftSets must equal.
void ShiftSetsByValue(const std::uint8_t *set, int S, int count, InPlaceRun *runs, int n);

// In circular memory the records that continue each other are joined.
void JoinContinuingRecords(CChannelInfo &series);
// The "ExceptionType=..;Precision=..;MAXRANGE=..;MINRANGE=..;SuffixAllowed=0;" text.
QString BuildPropertyText(CInstConfig &config, int channel, double scale);

} // namespace datadecode
