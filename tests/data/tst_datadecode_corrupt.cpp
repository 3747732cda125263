/*
 * Feeds damaged memory images to the decoder and checks that it ends with a defined result and
 * leaves only complete sessions. Most tests start from one valid two-session image, cut, overwrite
 * or resize a copy of its bytes, decode the copy and pass the outcome to a shared check of the
 * sessions. The offsets noted while the image is built tell each test where to strike, so they
 * hold only for the undamaged layout. The last two tests cover words split by the end of the image
 * and block sizes too large for int offsets.
 */
#include "DecodeTestSupport.h"
#include "TestSupport.h"

#include "data/DataDecodeInternal.h"

#include <functional>

using namespace fixture;

namespace {

constexpr int kB = 256;

// Two data sessions: A (0x11, 2 rows, two records) at 0, B (0x13, names, one record) at 3 x B.
struct TwoSessions
{
    // The order of the Add calls in the constructor fixes the layout. Session A takes a header and
    // two records, so with 256-byte blocks session B starts at 768. The cut ranges and the
    // corrupting cases rely on that order.
    MemoryImage image{kB};
    int headerA = 0, recordA1 = 0, recordA2 = 0, headerB = 0, namesB = 0, recordB = 0;

    TwoSessions()
    {
        headerA = image.AddHeader(MakeHeader(MakeSetup(5244, 9, 2, 10)));
        recordA1 = image.AddRecord(RampRecord(2, 20, 1000, 1));
        recordA2 = image.AddRecord(RampRecord(2, 20, 1200, 60));
        headerB = image.AddHeader(MakeHeader(MakeSetup(5244, 9, 1, 5), 0x13));
        namesB = image.AddNames({"N", "L", "S"});
        recordB = image.AddRecord(RampRecord(1, 30, 9000, 7));
    }
};

// What every decode must leave: sessions that own a configuration, channels and their image.
void ExpectSoundSessions(const DecodeOutcome &d)
{
    for (const auto &s : d.sessions) {
        // A fatal assertion here returns from this helper only; the calling test goes on to its
        // own checks. An empty session list passes.
        ASSERT_TRUE(s);
        EXPECT_TRUE(s->Config);
        EXPECT_FALSE(s->Channels.empty());
        EXPECT_FALSE(s->Image.empty());
        EXPECT_LE(s->Image.size(), d.image.size());
    }
}

class CorruptImageTest : public AppTest
{
};

TEST_F(CorruptImageTest, CutAtEveryOffsetNeverCrashesNorLeavesEmptySessions)
{
    const TwoSessions t;
    const std::vector<std::uint8_t> &full = t.image.Bytes();
    // The bound is inclusive: the first pass decodes an empty image and the last one the whole
    // image.
    for (std::size_t cut = 0; cut <= full.size(); ++cut) {
        SCOPED_TRACE(cut);
        const DecodeOutcome d = DecodeImage(std::vector<std::uint8_t>(full.begin(), full.begin() + long(cut)), kB);
        ExpectSoundSessions(d);
        ASSERT_TRUE(d.result == 1 || d.result == 2);
        const int c = int(cut);
        // An empty image is a normal end without sessions, while a cut of 1 to 256 bytes counts as
        // truncated.
        if (c == 0) {
            EXPECT_EQ(d.result, 1);
            EXPECT_TRUE(d.sessions.empty());
        } else if (c <= kB) {
            // Padded, the first header has no block after it.
            EXPECT_EQ(d.result, 2);
            EXPECT_TRUE(d.sessions.empty());
        }
        // Cuts from 513 to 768 bytes end inside or right after A's second record block. Even one
        // byte of that block is enough for a normal end with session A kept. Cuts from 257 to 512
        // get no exact expectation.
        if (c > t.headerA + 2 * kB && c <= t.headerB) {
            EXPECT_EQ(d.result, 1);
            EXPECT_EQ(d.sessions.size(), 1u);
        }
        // Cuts from 769 to 1024: the truncation is reported, yet session A, already complete, must
        // still be delivered.
        if (c > t.headerB && c <= t.headerB + kB) {
            // Session B's header sits in the last block: cut short.
            EXPECT_EQ(d.result, 2);
            EXPECT_EQ(d.sessions.size(), 1u);
        }
        // Three bytes hold the record's type and its 16-bit count. From there on session B counts
        // as present, even when its values are cut off.
        if (c >= t.recordB + 3) {
            EXPECT_EQ(d.result, 1);
            EXPECT_EQ(d.sessions.size(), 2u);
        }
    }
}

struct CorruptCase
{
    const char *name;
    // Gets the fixture for its offsets and a copy of the image bytes, which it may edit, resize or
    // replace as a whole.
    std::function<void(TwoSessions &, std::vector<std::uint8_t> &)> corrupt;
    int result;        // -1: 1 or 2
    int sessions;      // -1: any
    // Stays the last member so that cases using the normal block size can leave it out of their
    // braces.
    int blockSize = kB;
};

// Writes the high byte first: 1025 becomes 0x04, 0x01. Bits above the sixteenth are dropped, and
// both bytes must already exist in the vector.
void Put16(std::vector<std::uint8_t> &v, int at, unsigned value)
{
    v[std::size_t(at)] = std::uint8_t(value >> 8);
    v[std::size_t(at + 1)] = std::uint8_t(value);
}

int SetupLength(const std::vector<std::uint8_t> &v, int header)
{
    return v[std::size_t(header + 1)] << 8 | v[std::size_t(header + 2)];
}

// The config length follows the type byte, the two length bytes and the setup: with a setup of 40
// bytes it lies at header + 43. The setup length must still be intact when this is called.
int ConfigLength(const std::vector<std::uint8_t> &v, int header)
{
    const int p = header + 3 + SetupLength(v, header);
    return v[std::size_t(p)] << 8 | v[std::size_t(p + 1)];
}

// Skips both lengths and what they cover: a setup of 40 and a config of 10 bytes put the count at
// header + 55. It holds only for headers that carry a config.
int InputCountAt(const std::vector<std::uint8_t> &v, int header)
{
    return header + 3 + SetupLength(v, header) + 2 + ConfigLength(v, header);
}

class CorruptTableTest : public AppTest, public ::testing::WithParamInterface<CorruptCase>
{
};

TEST_P(CorruptTableTest, GivesTheFailureResultWithoutCrashing)
{
    const CorruptCase &k = GetParam();
    TwoSessions t;
    std::vector<std::uint8_t> bytes = t.image.Bytes();
    // The offsets in t keep describing the undamaged image, so a case that moves blocks must not
    // use them afterwards.
    k.corrupt(t, bytes);
    const DecodeOutcome d = DecodeImage(bytes, k.blockSize);
    ExpectSoundSessions(d);
    if (k.result >= 0) {
        EXPECT_EQ(d.result, k.result);
    } else {
        EXPECT_TRUE(d.result == 1 || d.result == 2);
    }
    if (k.sessions >= 0) {
        EXPECT_EQ(int(d.sessions.size()), k.sessions);
    }
}

// Several cases sit on both sides of a limit: a setup length of 256 leaves the outcome open, 257
// must cost session A. A record count of 1025 ends the session, while 1024 in the last record is
// accepted although the image ends sooner. Where one session is expected after damage to A,
// decoding has to go on and find B.
INSTANTIATE_TEST_SUITE_P(
    Cases, CorruptTableTest,
    ::testing::Values(
        CorruptCase{"SetupLengthZero", [](TwoSessions &t, auto &v) { Put16(v, t.headerA + 1, 0); }, -1, -1},
        CorruptCase{"SetupLengthOne", [](TwoSessions &t, auto &v) { Put16(v, t.headerA + 1, 1); }, -1, -1},
        CorruptCase{"SetupLengthBlock", [](TwoSessions &t, auto &v) { Put16(v, t.headerA + 1, kB); }, -1, -1},
        CorruptCase{"SetupLengthOverBlockSkipsTheHeader",
                    [](TwoSessions &t, auto &v) { Put16(v, t.headerA + 1, kB + 1); }, 1, 1},
        CorruptCase{"ConfigLengthOverBlockSkipsTheHeader",
                    [](TwoSessions &t, auto &v) { Put16(v, t.headerA + 3 + SetupLength(v, t.headerA), 0xFFFF); }, 1, 1},
        CorruptCase{"ConfigLengthShort",
                    [](TwoSessions &t, auto &v) { Put16(v, t.headerA + 3 + SetupLength(v, t.headerA), 3); }, -1, -1},
        CorruptCase{"InputCountZeroSkipsTheHeader",
                    [](TwoSessions &t, auto &v) { Put16(v, InputCountAt(v, t.headerA), 0); }, 1, 1},
        CorruptCase{"InputCountFiveSkipsTheHeader",
                    [](TwoSessions &t, auto &v) { Put16(v, InputCountAt(v, t.headerA), 5); }, 1, 1},
        CorruptCase{"EntryCountHuge",
                    [](TwoSessions &t, auto &v) {
                        // C sits 12 bytes after the start mode: 26 + 8 x 2 inputs + 12 into the setup.
                        Put16(v, t.headerA + 3 + 26 + 16 + 12, 0xFFFF);
                    },
                    -1, -1},
        CorruptCase{"SetupVersionZero", [](TwoSessions &t, auto &v) { Put16(v, t.headerA + 3, 0); }, -1, -1},
        CorruptCase{"RecordCountOverLimitEndsTheSession",
                    [](TwoSessions &t, auto &v) { Put16(v, t.recordA1 + 1, 1025); }, 1, 1},
        CorruptCase{"RecordCountPastItsBlock",
                    [](TwoSessions &t, auto &v) { Put16(v, t.recordA1 + 1, 100); }, 1, 1},
        CorruptCase{"LastRecordCountPastTheImage",
                    [](TwoSessions &t, auto &v) { Put16(v, t.recordB + 1, 1024); }, 1, 1},
        CorruptCase{"HugeExponent", [](TwoSessions &t, auto &v) { v[std::size_t(t.recordA2 + 9)] = 0xFF; }, 1, 2},
        CorruptCase{"ZeroStoragePeriod",
                    [](TwoSessions &t, auto &v) {
                        // With two inputs this is byte 51 of the header. The three words cover
                        // bytes 51 to 56, right before the entry count at 57, so the whole period
                        // becomes zero.
                        const int storage = t.headerA + 3 + 26 + 16 + 6;
                        Put16(v, storage, 0);
                        Put16(v, storage + 2, 0);
                        Put16(v, storage + 4, 0);
                    },
                    1, -1},
        CorruptCase{"NamesBlockInTheLastBlock", [](TwoSessions &t, auto &v) { v.resize(std::size_t(t.namesB + kB)); },
                    2, 1},
        CorruptCase{"HeaderInTheLastBlock",
                    [](TwoSessions &t, auto &v) {
                        v.resize(std::size_t(t.headerB + kB));
                    },
                    2, 1},
        CorruptCase{"DataStartPastTheEnd",
                    [](TwoSessions &t, auto &v) {
                        // Session B's header runs into a second block and the image ends there.
                        Put16(v, t.headerB + 1, kB);
                        v.resize(std::size_t(t.headerB + 2 * kB));
                        // A setup of 256 bytes starting at headerB + 3 puts the config length at
                        // headerB + 259. Zero there moves the input count to headerB + 261, so one
                        // input is declared in the second block.
                        Put16(v, t.headerB + 3 + kB, 0);
                        Put16(v, t.headerB + 5 + kB, 1);
                    },
                    2, 1},
        CorruptCase{"StrayNamesAndEventBlocks",
                    [](TwoSessions &t, auto &v) {
                        // The second insert goes in front of the first, so the image opens with
                        // the 0x04 block, then the 0x21 block, and session A moves to 512.
                        v.insert(v.begin(), std::size_t(kB), 0x21);
                        v.insert(v.begin(), std::size_t(kB), 0x04);
                    },
                    1, 2},
        CorruptCase{"SmallBlocksCutTheNamesBlock",
                    [](TwoSessions &, auto &v) {
                        // The replacement image is laid out in 128-byte blocks, so the case has to
                        // pass 128 as its block size too.
                        MemoryImage m(128);
                        m.AddHeader(MakeHeader(MakeSetup(5244, 9, 1, 5), 0x11));
                        m.AddNames({"Registrador", "Sala", "Sesion larga"});
                        m.AddRecord(RampRecord(1, 20, 9000, 7));
                        v = m.Bytes();
                    },
                    1, 1, 128},
        CorruptCase{"TinyBlocks", [](TwoSessions &, auto &) {}, -1, -1, 3},
        CorruptCase{"OneByteBlocks", [](TwoSessions &, auto &) {}, -1, -1, 1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(CorruptImageTest, EveryHeaderByteOverwrittenStaysSound)
{
    const TwoSessions t;
    // Covers the header block and the first record block of A. Each pass damages one byte of a new
    // copy, so faults never add up.
    for (int at = 0; at < 2 * kB; ++at) {
        for (std::uint8_t value : {std::uint8_t(0x00), std::uint8_t(0xFF), std::uint8_t(0x07)}) {
            SCOPED_TRACE(at);
            std::vector<std::uint8_t> bytes = t.image.Bytes();
            bytes[std::size_t(at)] = value;
            const DecodeOutcome d = DecodeImage(bytes, kB);
            ExpectSoundSessions(d);
            EXPECT_TRUE(d.result == 1 || d.result == 2);
        }
    }
}

TEST_F(CorruptImageTest, EventBlocksAtTheEndOfTheImage)
{
    MemoryImage m(kB);
    m.AddHeader(MakeHeader(MakeSetup(5256, 1, 4, 1), 0x11));
    EventBlock e;
    // The count claims far more events than the three stored. Of those, the second names input
    // 200, which a four-input setup lacks, and the third has the greatest 16-bit length.
    e.countField = 65535;
    e.events = {{1, 0, 0, 0, 2}, {1, 200, 0, 0, 2}, {1, 3, 0, 0, 65535}};
    m.AddEvents(e);
    std::vector<std::uint8_t> bytes = m.Bytes();
    for (int cut : {int(bytes.size()), kB + 12, kB + 25, kB + 9})
    {
        SCOPED_TRACE(cut);
        const DecodeOutcome d = DecodeImage(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + cut), kB);
        ExpectSoundSessions(d);
        EXPECT_TRUE(d.result == 1 || d.result == 2);
    }
}

} // namespace

// A header whose last field is a 16-bit word that the image holds only the first byte of.
TEST(HeaderLayout, AWordCutByTheImageEndIsTruncation)
{
    struct Case
    {
        const char *what;
        std::vector<std::uint8_t> image;
    };
    // Two setup bytes, then the config length (type 0x11) or the input count (type 0x01).
    const Case cases[] = {
        {"config length", {0x11, 0x00, 0x02, 0xAA, 0xBB, 0x02}},
        {"input count", {0x01, 0x00, 0x02, 0xAA, 0xBB, 0x00}},
        {"input count after the config", {0x11, 0x00, 0x02, 0xAA, 0xBB, 0x00, 0x01, 0xCC, 0x00}},
    };
    // The block size is far larger than these images, so it is the end of the image that cuts the
    // word. In the first one the setup fills bytes 3 and 4 and the config length needs bytes 5 and
    // 6, but the image ends after byte 5.
    for (const Case &c : cases) {
        datadecode::HeaderLayout h;
        EXPECT_EQ(datadecode::ReadHeaderLayout(c.image, 0, kB, h), datadecode::kHeaderTruncated) << c.what;
    }

    // Through the decoder: the config fills the second block up to its last byte, which
    // begins the input count.
    std::vector<std::uint8_t> image(2 * kB, 0);
    image[0] = 0x11;
    image[1] = kB >> 8;
    image[2] = kB & 0xFF;
    const int configLength = kB - 6;
    image[3 + kB] = std::uint8_t(configLength >> 8);
    image[4 + kB] = std::uint8_t(configLength & 0xFF);
    // The config starts at 261 and its 250 bytes end at 510, which leaves byte 511 alone for the
    // input count.
    ASSERT_EQ(5 + kB + configLength, 2 * kB - 1);
    EXPECT_EQ(DecodeImage(image, kB).result, CDataDecode::kTruncated);
}

// Block sizes so large that the walk's offsets (a position plus a block or four) would leave the
// int range: refused as a cut image on every build, before any offset is formed.
TEST_F(CorruptImageTest, BlockSizesThatWouldWrapTheOffsetsAreRefused)
{
    MemoryImage m(kB);
    m.AddHeader(MakeHeader(MakeSetup(5244, 1, 1, 1)));
    m.AddRecord(RampRecord(1, 5, 100, 7));
    // The last three are one above 2^30, 2^29 and 2^28, so two, four and eight blocks respectively
    // no longer fit an int.
    for (const int blockSize : {2147483647, 1073741825, 536870913, 268435457}) {
        std::vector<std::uint8_t> copy = m.Bytes();
        CDataDecode a;
        EXPECT_EQ(a.Decode(copy, blockSize), CDataDecode::kTruncated) << blockSize;
        EXPECT_TRUE(a.Sessions().empty());
        CDataDecode b;
        // The cast picks the overload that reads constant bytes; it must refuse the same sizes as
        // the vector overload.
        EXPECT_EQ(b.Decode(std::span<const std::uint8_t>(m.Bytes()), blockSize), CDataDecode::kTruncated) << blockSize;
        EXPECT_EQ(copy.size(), m.Bytes().size()) << "the image is left as it was";
    }
    // The largest block a directory can name still decodes.
    std::vector<std::uint8_t> copy = m.Bytes();
    CDataDecode c;
    EXPECT_NE(c.Decode(copy, 65535), CDataDecode::kNothingDone);
}
