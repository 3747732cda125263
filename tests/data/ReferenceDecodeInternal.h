#pragma once
// Bounds-checked readers and layout helpers shared by the memory decoder's source files.

#include "data/ChannelInfo.h"
#include "data/InstConfig.h"

#include <cstdint>
#include <vector>

namespace refdecode {


namespace refdatadecode {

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
HeaderShape ReadHeaderLayout(const std::vector<std::uint8_t> &image, int pos, int blockSize, HeaderLayout &h);
// Instrument name, location and session name of the names block at offset at.
void ReadNamesBlock(const std::vector<std::uint8_t> &image, int at, int blockSize, CInstConfig &config);
// In circular memory the records that continue each other are joined.
void JoinContinuingRecords(CChannelInfo &series);
// The "ExceptionType=..;Precision=..;MAXRANGE=..;MINRANGE=..;SuffixAllowed=0;" text.
QString BuildPropertyText(CInstConfig &config, int channel, double scale);

} // namespace refdatadecode

} // namespace refdecode
