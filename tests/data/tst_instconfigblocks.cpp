/*
 * Checks that CInstConfig decodes a logger's setup and configuration blocks and encodes them again
 * without loss. DcSetup and DcConfig fill a fixture with known contents, a test alters a field or
 * two, Build turns it into big-endian bytes, and the decoder's fields or the re-encoded words are
 * compared with it. An identity is normally given before decoding, because range conversions and
 * the device name prefix depend on the model. Refusal tests shorten or spoil a block and check
 * that the config keeps its earlier state. Both test classes pin the clock CInstConfig uses, which
 * is static and so shared between tests.
 */
#include "InstConfigFixtures.h"
#include "TestSupport.h"

#include "data/ChannelDefTable.h"
#include "data/InstConfig.h"
#include "util/ResString.h"

#include <QDateTime>

#include <cmath>

#include <memory>

namespace {

// The first term is 2000-01-01 UTC in Unix seconds. Twenty years of 365 days leave out the five
// leap days from 2000 to 2016, so the sum falls on 27 December 2019 instead of 1 January 2020.
constexpr std::int64_t kPinnedNow = 946684800 + 20 * 365 * 86400LL;  // some day in 2019

std::int64_t PinnedNow()
{
    return kPinnedNow;
}

// Block times count from midnight on 1 January 2000 in local time, not UTC. Taking the epoch
// through Qt::LocalTime lets the expected values follow the time zone of the machine running the
// tests.
std::int64_t Epoch2000()
{
    return QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::LocalTime).toSecsSinceEpoch();
}

// A heap copy of exactly the block's bytes, so that a read past its end is caught.
std::unique_ptr<std::uint8_t[]> ExactCopy(const std::vector<std::uint8_t> &bytes, int length)
{
    // The array has at least one element, so length 0 still gives a pointer that is not null. The
    // caller must keep length within bytes.size(), since the copy below does not check it.
    auto p = std::make_unique<std::uint8_t[]>(std::size_t(std::max(length, 1)));
    std::copy(bytes.begin(), bytes.begin() + length, p.get());
    return p;
}

// Runs one of the two encoders and returns just the words it reports. The buffer starts as 0xEEEE,
// so a word that is counted but not written shows up as a mismatch when the result is compared
// with the fixture.
std::vector<std::uint16_t> Encode(CInstConfig &config, bool setup)
{
    std::vector<std::uint16_t> out(CInstConfig::kMaxBlockWords, 0xEEEE);
    const int n = setup ? config.EncodeSetupBlock(out.data()) : config.EncodeConfigBlock(out.data());
    out.resize(std::size_t(n));
    return out;
}

// Identity words 1-4 as the logger's register directory would hold them.
void GiveIdentity(CInstConfig &config, unsigned model, std::uint32_t serial, unsigned version = 0x0100)
{
    // Word 0 stays 0. The serial number goes high half first: 0x00012345 gives words[3] = 0x0001
    // and words[4] = 0x2345. The default version 0x0100 matches versionHigh 1 and versionLow 0 in
    // DcSetup, which the round-trip comparisons rely on.
    std::vector<std::uint16_t> words(CInstConfig::kIdentityWords, 0);
    words[1] = std::uint16_t(version);
    words[2] = std::uint16_t(model);
    words[3] = std::uint16_t(serial >> 16);
    words[4] = std::uint16_t(serial);
    config.SetIdentityWords(words);
}

// The now function is a static of CInstConfig, so TearDown has to withdraw it or tests outside
// this class would inherit the pinned clock.
class SetupBlockTest : public AppTest
{
protected:
    void SetUp() override { CInstConfig::SetNowFunction(&PinnedNow); }
    void TearDown() override { CInstConfig::SetNowFunction(nullptr); }
};

// A DC-voltage logger (5271): rows 0 and 1 on the 100 mV range, row 2 on the 10 V range.
fixture::SetupBlock DcSetup(unsigned version)
{
    // The expected values in the tests below are tied to these numbers. In the first byte of an
    // entry, bit 0x80 means recorded, 0x40 is Flag6 and the low six bits are the function code, so
    // 0xC1 is code 1 with both flags set. Index, alarm type, inclusive flag, raw high and raw low
    // follow.
    fixture::SetupBlock b;
    b.version = version;
    b.versionHigh = 1;
    b.versionLow = 0;
    b.model = 5271;
    b.serial = 0x00012345;
    b.capacity = 2;
    b.startSeconds = 600000000;
    b.durationSeconds = 86400;
    b.inputs = {{0x4000, 0, -250, 3}, {0x5000, 0x0101, 120, 1}};
    b.startMode = 1;
    b.networkType = 2;
    b.recordingMode = 1;
    // 70000 is 0x00011170, so it fills both words of the field as 0x0001 and 0x1170. A decoder
    // that read one word would get 4464 or 1.
    b.storageWhole = 70000;  // above 16 bits on purpose
    b.storageFraction = 0x8000;
    b.entries = {
        {0xC1, 0, 3, 1, 1200, -1000},  // code 1 index 0, inside the limits
        {0x00 | 1, 1, 0, 0, 0, 0},     // code 1 index 1, not recorded, alarm off
        {0xC3, 0, 1, 0, -1, -32768},   // code 3 index 0, above
    };
    b.sampleMs = 2500;
    return b;
}

} // namespace

// Checks the fixture alone, without CInstConfig. The round-trip tests compare against fixture
// bytes, so a layout error there would mislead them.
TEST_F(SetupBlockTest, FixtureFollowsTheLayoutOffsets)
{
    // Known offsets: two inputs put the mode bytes at 34/42, the storage period
    // at 40/48 and the first entry at 48/56 in versions 1 and 2.
    for (unsigned version : {1u, 2u}) {
        fixture::SetupBlock b = DcSetup(version);
        // These marker bytes differ from their neighbours, so a field that is shifted by one byte
        // fails. The period is stored high byte first, which is why its first byte is 0x0B.
        b.startMode = 0xA1;
        b.storageWhole = 0x0B0C0D0E;
        const auto bytes = b.Build();
        const int shift = version == 1 ? 0 : 8;
        EXPECT_EQ(bytes[std::size_t(34 + shift)], 0xA1) << version;
        EXPECT_EQ(bytes[std::size_t(40 + shift)], 0x0B) << version;
        EXPECT_EQ(bytes[std::size_t(48 + shift)], 0xC1) << version;
    }
}

TEST_F(SetupBlockTest, DecodesEveryFieldOfVersionTwo)
{
    CInstConfig c;
    GiveIdentity(c, 5271, 0x00012345);
    const auto bytes = DcSetup(2).Build();
    ASSERT_TRUE(c.DecodeSetupBlock(bytes.data(), int(bytes.size()), false));
    EXPECT_EQ(messages.Count(), 0);
    EXPECT_EQ(c.SetupVersion, 2);
    EXPECT_EQ(c.NumInputs, 2);
    EXPECT_EQ(c.ChannelCapacity, 2);
    // DcSetup does not set these two words, so the values come from the fixture itself.
    EXPECT_EQ(c.SetupWord6, 4);
    EXPECT_EQ(c.SetupWord8, 0);
    EXPECT_EQ(c.RecordingStartTime, Epoch2000() + 600000000);
    // The block holds a duration, not an end time; the decoder adds it to the start.
    EXPECT_EQ(c.RecordingEndTime - c.RecordingStartTime, 86400);
    EXPECT_EQ(c.UserGain[1], 0x5000);
    EXPECT_EQ(c.UserPrecision[1], 0x0101);
    EXPECT_EQ(c.UserOffset[0], -250);
    EXPECT_EQ(c.UserOffsetPrec[0], 3);
    EXPECT_EQ(c.RecordingStartMode, 1);
    EXPECT_EQ(c.NetworkType, 2);
    EXPECT_EQ(c.RecordingMode, 1);
    EXPECT_EQ(c.FunctionTable.StorageRateWholePart, 70000);
    EXPECT_EQ(c.FunctionTable.StorageRateFractPart, 0x8000);
    ASSERT_EQ(c.FunctionTable.Channels.size(), 3u);
    const FunctionType &r0 = c.FunctionTable.Channels[0];
    EXPECT_EQ(r0.FunctionCode, 1);
    EXPECT_EQ(r0.FunctionIndex, 0);
    EXPECT_EQ(r0.Enabled, 1);
    EXPECT_EQ(r0.Flag6, 1);
    EXPECT_EQ(r0.AlarmType, 3);
    EXPECT_EQ(r0.AlarmInclusive, 1);
    EXPECT_EQ(r0.RawHigh, 1200);
    EXPECT_EQ(r0.RawLow, -1000);
    EXPECT_EQ(r0.Conversion, kConvDc100mV);
    // The expected limit comes from the config's own conversion, so this checks that the decoder
    // applies the right conversion to the raw count, not the numeric result of that conversion.
    EXPECT_DOUBLE_EQ(r0.HighLimit, c.RawToValue(1200, kConvDc100mV, 0, 16));
    const FunctionType &r1 = c.FunctionTable.Channels[1];
    EXPECT_EQ(r1.Enabled, 0);
    EXPECT_EQ(r1.RawHigh, 0);
    EXPECT_DOUBLE_EQ(r1.HighLimit, 0.0);
    EXPECT_EQ(c.FunctionTable.Channels[2].Conversion, kConvDc10V);
    EXPECT_EQ(c.UsesSamplePeriod, 0);
}

// The comparison covers the whole block including the identity words, so GiveIdentity must use the
// same model and serial number as DcSetup.
TEST_F(SetupBlockTest, EveryVersionRoundTripsWordForWord)
{
    for (unsigned version : {1u, 2u, 3u}) {
        SCOPED_TRACE(version);
        CInstConfig c;
        GiveIdentity(c, 5271, 0x00012345);
        const auto bytes = DcSetup(version).Build();
        ASSERT_TRUE(c.DecodeSetupBlock(bytes.data(), int(bytes.size()), false));
        EXPECT_EQ(Encode(c, true), fixture::ToWords(bytes));
        // And a second time: encoding must not change what it encodes.
        EXPECT_EQ(Encode(c, true), fixture::ToWords(bytes));
    }
}

TEST_F(SetupBlockTest, SensorLimitsRoundTripWithoutDrift)
{
    // Temperature/humidity logger: limits in sensor counts, humidity among them.
    fixture::SetupBlock b;
    b.model = 5541;
    b.capacity = 2;
    b.inputs = {{}, {}};
    b.serial = 7;
    // The limits are held both as raw counts and as converted values. Exact word equality means
    // that even one count of rounding on the way back, for instance 17 becoming 16, fails the
    // test.
    b.entries = {{0xC1, 0, 4, 0, 9000, 1234}, {0xC1, 3, 3, 1, 2500, 17}};
    for (int cycle = 0; cycle < 3; ++cycle) {
        CInstConfig c;
        GiveIdentity(c, 5541, 7);
        const auto bytes = b.Build();
        ASSERT_TRUE(c.DecodeSetupBlock(bytes.data(), int(bytes.size()), false));
        EXPECT_EQ(Encode(c, true), fixture::ToWords(bytes)) << cycle;
    }
}

// The entry's recorded bit is clear (0x01), yet the row comes out enabled because it is the sole
// one. The same first byte in row 1 of DcSetup, among three rows, stays disabled.
TEST_F(SetupBlockTest, SingleEntryIsAlwaysRecorded)
{
    fixture::SetupBlock b = DcSetup(2);
    b.entries = {{0x01, 0, 0, 0, 0, 0}};
    CInstConfig c;
    GiveIdentity(c, 5271, 1);
    const auto bytes = b.Build();
    ASSERT_TRUE(c.DecodeSetupBlock(bytes.data(), int(bytes.size()), false));
    ASSERT_EQ(c.FunctionTable.Channels.size(), 1u);
    EXPECT_EQ(c.FunctionTable.Channels[0].Enabled, 1);
}

TEST_F(SetupBlockTest, StartAtTheEpochEncodesAsZero)
{
    fixture::SetupBlock b = DcSetup(2);
    b.startSeconds = 0;
    CInstConfig c;
    GiveIdentity(c, 5271, 1);
    const auto bytes = b.Build();
    ASSERT_TRUE(c.DecodeSetupBlock(bytes.data(), int(bytes.size()), false));
    EXPECT_EQ(c.RecordingStartTime, Epoch2000());
    const auto words = Encode(c, true);
    // Words 9 and 10 are the high and low halves of the start time in seconds since the epoch of
    // 2000.
    EXPECT_EQ(words[9], 0);
    EXPECT_EQ(words[10], 0);
}

// The start would be -2592000 seconds from the epoch, so the encoder moves it to 0 and shifts the
// end by the same amount. It corrects the config's own times as well as the block, and the 7200
// seconds between them survive in words 11 and 12.
TEST_F(SetupBlockTest, StartBefore2000MovesToTheEpochAndKeepsTheDuration)
{
    CInstConfig c;
    c.SetupVersion = 2;
    c.RecordingStartTime = Epoch2000() - 86400 * 30;  // December 1999
    c.RecordingEndTime = c.RecordingStartTime + 7200;
    const auto words = Encode(c, true);
    EXPECT_EQ(c.RecordingStartTime, Epoch2000());
    EXPECT_EQ(c.RecordingEndTime, Epoch2000() + 7200);
    EXPECT_EQ(words[9], 0);
    EXPECT_EQ(words[10], 0);
    EXPECT_EQ(words[11], 0);
    EXPECT_EQ(words[12], 7200);
}

// A config that has never decoded a setup block has SetupVersion -1. Encoding settles on 2 and
// stores that in the config too, so encoding is not free of side effects here.
TEST_F(SetupBlockTest, UnknownVersionEncodesAsTwo)
{
    CInstConfig c;  // SetupVersion -1
    const auto words = Encode(c, true);
    EXPECT_EQ(c.SetupVersion, 2);
    EXPECT_EQ(words[0], 2);
    EXPECT_EQ(words[8], 0);  // setup word 8 is always written as 0
}

// Codes missing from the channel table get DefIndex -1 and limits of 0.0, so the raw counts cannot
// be recovered from the limits. The encoder has to write back the raw counts, flags, code and
// index kept in the row.
TEST_F(SetupBlockTest, UnknownChannelEntryIsWrittenBackAsRead)
{
    struct Case
    {
        fixture::ChannelEntry entry;
        int enabled;
    };
    const Case cases[] = {
        {{0x80 | 0x2A, 9, 1, 1, -5, 7}, 1},
        {{0x40 | 0x3F, 200, 0, 0, 0, 0}, 0},
        {{0x11, 4, 4, 0, 32767, -32768}, 0},
    };
    for (const Case &k : cases) {
        fixture::SetupBlock b = DcSetup(2);
        // The known first entry keeps the table at two rows. With the unknown entry alone, the row
        // would be forced to enabled and the two cases that expect 0 would fail.
        b.entries = {b.entries[0], k.entry};
        CInstConfig c;
        GiveIdentity(c, 5271, b.serial);
        const auto bytes = b.Build();
        ASSERT_TRUE(c.DecodeSetupBlock(bytes.data(), int(bytes.size()), false));
        ASSERT_EQ(c.FunctionTable.Channels.size(), 2u);
        const FunctionType &row = c.FunctionTable.Channels[1];
        EXPECT_EQ(row.DefIndex, -1);
        EXPECT_EQ(row.Conversion, 0);
        EXPECT_DOUBLE_EQ(row.HighLimit, 0.0);
        EXPECT_DOUBLE_EQ(row.LowLimit, 0.0);
        EXPECT_EQ(row.Enabled, k.enabled);
        EXPECT_EQ(Encode(c, true), fixture::ToWords(bytes));
    }
}

TEST_F(SetupBlockTest, VersionThreeCarriesTheSamplePeriod)
{
    struct Case
    {
        unsigned ms;
        std::uint32_t storageWhole;
        unsigned storageFraction;
        int differs;
    };
    // The sample period is in milliseconds and is split into seconds and a remainder before it is
    // compared with the storage period. 2500 gives 2 and 500, which differs from 70000 and 0; 1005
    // gives 1 and 5, which equals a storage period of 1 and 5, so the fraction is compared as
    // plain thousandths.
    const Case cases[] = {{2500, 70000, 0, 1}, {10000, 10, 0, 0}, {1005, 1, 5, 0}, {999, 0, 999, 0}};
    for (const Case &k : cases) {
        fixture::SetupBlock b = DcSetup(3);
        b.sampleMs = k.ms;
        b.storageWhole = k.storageWhole;
        b.storageFraction = k.storageFraction;
        CInstConfig c;
        GiveIdentity(c, 5271, 1);
        const auto bytes = b.Build();
        ASSERT_TRUE(c.DecodeSetupBlock(bytes.data(), int(bytes.size()), false));
        EXPECT_EQ(c.FunctionTable.SampleRateWholePart, int(k.ms / 1000));
        EXPECT_EQ(c.FunctionTable.SampleRateFractPart, int(k.ms % 1000));
        EXPECT_EQ(c.SampleRateDiffers, k.differs) << k.ms;
    }
}

// Passing true as the last argument marks a copy read from memory. No identity is given
// beforehand, so the model, version and serial number have to come from the block, and the decoder
// must also rebuild the identity registers and the serial number text.
TEST_F(SetupBlockTest, MemoryCopyTakesTheIdentityAndTheFilter)
{
    fixture::SetupBlock b = DcSetup(2);
    b.versionHigh = 3;
    b.versionLow = 7;
    b.serial = 0xABCD1234;
    b.trailer = {8, 0};  // the filter pair that follows the copy in memory
    CInstConfig c;
    const auto bytes = b.Build();
    ASSERT_TRUE(c.DecodeSetupBlock(bytes.data(), int(bytes.size()), true));
    EXPECT_EQ(c.Filter, 8);
    EXPECT_EQ(c.InstrumentModel, 5271);
    EXPECT_EQ(c.VersionHigh, 3);
    EXPECT_EQ(c.VersionLow, 7);
    EXPECT_EQ(c.SerialNumber, 0xABCD1234u);
    // Version 3.7 is packed as high byte and low byte, giving 0x0307. The serial number has its
    // top bit set, so it must be handled as unsigned.
    EXPECT_EQ(c.IdentityRegs[1], 0x0307);
    EXPECT_EQ(c.IdentityRegs[2], 5271);
    EXPECT_EQ(c.IdentityRegs[3], 0xABCD);
    EXPECT_EQ(c.IdentityRegs[4], 0x1234);
    EXPECT_EQ(c.SerialNumberText, c.GetSerialNumberText());
    ASSERT_EQ(c.FunctionTable.Channels.size(), 3u);
}

TEST_F(SetupBlockTest, EventModelUsesASamplePeriod)
{
    fixture::SetupBlock b;
    b.model = 5256;
    b.capacity = 4;
    b.inputs = {{}, {}, {}, {}};
    b.entries = {{0xC1, 0, 0, 0, 0, 0}};
    CInstConfig c;
    GiveIdentity(c, 5256, 1);
    const auto bytes = b.Build();
    ASSERT_TRUE(c.DecodeSetupBlock(bytes.data(), int(bytes.size()), false));
    EXPECT_EQ(c.UsesSamplePeriod, 1);
}

// A block with a sound structure but an implausible value is still accepted. One bad field resets
// the others too: a gain of 0 also takes the recording mode from 1 to 0 and the storage period
// from 70000 to 10, while the decoded rows are kept.
TEST_F(SetupBlockTest, ImplausibleContentsFallBackToTheDefaults)
{
    struct Case
    {
        const char *what;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*spoil)(fixture::SetupBlock &);
    };
    const Case cases[] = {
        {"capacity 13", [](fixture::SetupBlock &b) { b.capacity = 13; }},
        {"recording mode 4", [](fixture::SetupBlock &b) { b.recordingMode = 4; }},
        {"gain 0", [](fixture::SetupBlock &b) { b.inputs[1].gain = 0; }},
    };
    for (const Case &k : cases) {
        fixture::SetupBlock b = DcSetup(2);
        k.spoil(b);
        CInstConfig c;
        GiveIdentity(c, 5271, 1);
        const auto bytes = b.Build();
        ASSERT_TRUE(c.DecodeSetupBlock(bytes.data(), int(bytes.size()), false)) << k.what;
        EXPECT_EQ(c.ChannelCapacity, 12) << k.what;
        EXPECT_EQ(c.RecordingMode, 0) << k.what;
        EXPECT_EQ(c.NumInputs, 0) << k.what;
        EXPECT_EQ(c.UserGain[1], 0x4000) << k.what;
        EXPECT_EQ(c.FunctionTable.StorageRateWholePart, 10) << k.what;
        EXPECT_EQ(c.FunctionTable.Channels.size(), 3u) << k.what;  // the rows stay
    }
}

// Unlike an implausible value, an unusable version or count makes the decoder return false with a
// single message. The checks must come before the first assignment, or part of the old state would
// be lost.
TEST_F(SetupBlockTest, UnusableBlocksChangeNothingAndSayWhy)
{
    struct Case
    {
        const char *what;
        void (*spoil)(fixture::SetupBlock &);
    };
    const Case cases[] = {
        {"version 0", [](fixture::SetupBlock &b) { b.version = 0; }},
        {"version 4", [](fixture::SetupBlock &b) { b.version = 4; }},
        {"five inputs", [](fixture::SetupBlock &b) { b.inputCount = 5; }},
        {"more entries than bytes", [](fixture::SetupBlock &b) { b.entryCount = 60000; }},
    };
    for (const Case &k : cases) {
        fixture::SetupBlock b = DcSetup(2);
        k.spoil(b);
        CInstConfig c;
        GiveIdentity(c, 5271, 1);
        // One input and one row are put in first, so that a decoder that clears or overwrites them
        // before refusing the block is noticed.
        c.NumInputs = 1;
        c.FunctionTable.AddFunction(1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0.0, 0.0);
        messages.Clear();
        const auto bytes = b.Build();
        const auto copy = ExactCopy(bytes, int(bytes.size()));
        EXPECT_FALSE(c.DecodeSetupBlock(copy.get(), int(bytes.size()), false)) << k.what;
        EXPECT_EQ(c.NumInputs, 1) << k.what;
        EXPECT_EQ(c.SetupVersion, -1) << k.what;
        EXPECT_EQ(c.FunctionTable.Channels.size(), 1u) << k.what;
        ASSERT_EQ(messages.Count(), 1) << k.what;
        EXPECT_EQ(messages.Texts().value(0), LoadResString(Str::k147_FormatoConfiguracionDesconocido));
    }
}

TEST_F(SetupBlockTest, EveryShortenedBlockIsRefusedWithoutReadingPastIt)
{
    for (unsigned version : {1u, 2u, 3u}) {
        const auto bytes = DcSetup(version).Build();
        // Starts at 0 and stops one byte short of the full block, so odd lengths that split a word
        // are covered too.
        for (int length = 0; length < int(bytes.size()); ++length) {
            CInstConfig c;
            const auto copy = ExactCopy(bytes, length);
            EXPECT_FALSE(c.DecodeSetupBlock(copy.get(), length, true)) << version << " " << length;
            EXPECT_TRUE(c.FunctionTable.Channels.empty());
        }
    }
    // A null pointer is refused even when the length given with it is not zero.
    EXPECT_FALSE(CInstConfig().DecodeSetupBlock(nullptr, 40, false));
}

TEST_F(SetupBlockTest, EncoderStopsAtTheBlockSize)
{
    CInstConfig c;
    GiveIdentity(c, 5271, 1);
    c.NumInputs = 4;
    // With four inputs and version 3, writing out 100 rows would take 35 + 1 + 400 + 2 = 438
    // words. The eight extra words in the buffer below give an overrun somewhere to land where it
    // can be seen.
    for (int k = 0; k < 100; ++k)
        c.FunctionTable.AddFunction(1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0.0, 0.0);
    c.SetupVersion = 3;
    std::vector<std::uint16_t> out(CInstConfig::kMaxBlockWords + 8, 0xEEEE);
    const int n = c.EncodeSetupBlock(out.data());
    EXPECT_LE(n, CInstConfig::kMaxBlockWords);
    EXPECT_EQ(out[CInstConfig::kMaxBlockWords], 0xEEEE);
    // The row count follows 13 header words, four words for each of the four inputs and six more,
    // at word 35. With two inputs the same sum gives word 27, just before the first entry at byte
    // 56.
    const int rowsWord = 13 + 4 * 4 + 6;
    // The count in the block must be the number of rows really written, at four words each, and
    // the two sample period words must still fit after them. Cutting the output off at the limit
    // without adjusting the count would break this.
    EXPECT_EQ(n, rowsWord + 1 + 4 * out[std::size_t(rowsWord)] + 2);
}

// ---------------------------------------------------------------------------------------

namespace {

class ConfigBlockTest : public AppTest
{
protected:
    void SetUp() override { CInstConfig::SetNowFunction(&PinnedNow); }
    void TearDown() override { CInstConfig::SetNowFunction(nullptr); }
};

// The contents cover the awkward cases: a unit text that fills its four characters, an empty one,
// and lines with negative, tiny and descending display values. Display values are a mantissa with
// a power of ten, so -1500 and -3 stand for -1.5.
fixture::ConfigBlock DcConfig(unsigned version)
{
    fixture::ConfigBlock b;
    b.version = version;
    b.dateFormat = 1;
    b.timeFormat = 2;
    b.tcType = 3;
    b.tempUnits = 1;
    b.filter = 8;
    b.baseFreq = 2;
    b.flags = version >= 2 ? 0x05 : 0;
    b.cpVersion = 1;
    b.ranges[0] = 2;
    b.ranges[1] = 1;
    b.ranges[2] = 5;
    b.ranges[3] = 0;
    b.units[0] = "mA";
    b.units[1] = "bar";
    b.units[2] = "";
    b.units[3] = "kPa1";
    b.linear[0] = {4, 20, 0, 0, 1000, -1};          // 0.0 .. 100.0
    b.linear[1] = {-100, 300, -1500, -3, 2000, -2};  // -1.5 .. 20.0
    b.linear[2] = {0, 10, 1000, -6, 9999, 0};        // 0.001 .. 9999
    b.linear[3] = {1, 2, 1000, 1, 1234, -3};         // 10000 .. 1.234
    b.language = 3;
    b.wordA = 1;
    b.wordB = 1;
    // The decoder strips the model's prefix "Q271-" and the "%d" marker, keeping the marker as
    // SessionNameNumbered. The encoder puts both back.
    b.deviceName = "Q271-Caldera";
    b.sessionName = "Lote%d";
    // Name and location are stored twice, as UTF-16 and as 8-bit text, so both copies must agree
    // for a block to round-trip.
    b.nameWide = "Planta norte";
    b.name = "Planta norte";
    b.locationWide = "Sala 4";
    b.location = "Sala 4";
    return b;
}

} // namespace

TEST_F(ConfigBlockTest, DecodesVersionFive)
{
    CInstConfig c;
    GiveIdentity(c, 5271, 1);
    const auto bytes = DcConfig(5).Build();
    ASSERT_EQ(bytes.size(), 342u);
    ASSERT_TRUE(c.DecodeConfigBlock(bytes.data(), int(bytes.size())));
    EXPECT_EQ(c.ConfigVersion, 5);
    EXPECT_EQ(c.DateFormat, 1);
    EXPECT_EQ(c.TimeFormat, 2);
    EXPECT_EQ(c.TcType, 3);
    EXPECT_EQ(c.TempUnits, 1);
    EXPECT_EQ(c.Filter, 8);
    EXPECT_EQ(c.DefaultBaseFreq, 2);
    EXPECT_EQ(c.EnableCJC, 1);
    EXPECT_EQ(c.InvertPolarity, 1);
    EXPECT_EQ(c.CPVersion, 1);
    EXPECT_EQ(c.InputGainChannel[0], 2);
    EXPECT_EQ(c.InputGainChannel[2], 5);
    EXPECT_EQ(c.GetUserUnits(0), QStringLiteral("mA"));
    // A unit text shorter than its field is filled up with zeros.
    EXPECT_EQ(c.UserUnits[0][2], 0);
    EXPECT_EQ(c.GetUserUnits(2), QString());
    EXPECT_EQ(c.GetUserUnits(3), QStringLiteral("kPa1"));
    EXPECT_EQ(c.LinearityLow[1], -100);
    EXPECT_EQ(c.LinearityHigh[1], 300);
    EXPECT_DOUBLE_EQ(c.LinearityDisplayLow[1], -1.5);
    EXPECT_DOUBLE_EQ(c.LinearityDisplayHigh[1], 20.0);
    // The line runs from 4 to 20 and shows 0 to 100, so its slope is 100 / 16 = 6.25 and its
    // offset is 0 - 4 * 6.25 = -25.
    EXPECT_DOUBLE_EQ(c.LinearityScaler[0], 100.0 / 16.0);
    EXPECT_DOUBLE_EQ(c.LinearityOffset[0], -25.0);
    EXPECT_EQ(c.Language, 3);
    EXPECT_EQ(c.ConfigWordA, 1);
    EXPECT_EQ(c.ConfigWordB, 1);
    EXPECT_EQ(c.DeviceName, QStringLiteral("Caldera"));
    EXPECT_EQ(c.SessionName, QStringLiteral("Lote"));
    EXPECT_EQ(c.SessionNameNumbered, 1);
    EXPECT_EQ(c.InstrumentName, QStringLiteral("Planta norte"));
    EXPECT_EQ(c.InstrumentLocation, QStringLiteral("Sala 4"));
}

TEST_F(ConfigBlockTest, EveryVersionRoundTripsWordForWord)
{
    // Indexed by version, with a filler at 0. Versions 2 and 3 have the same length; version 5
    // ends at 171 words, or 342 bytes.
    const int expectedWords[] = {0, 6, 7, 7, 35, 171};
    for (unsigned version : {1u, 2u, 3u, 4u, 5u}) {
        SCOPED_TRACE(version);
        CInstConfig c;
        GiveIdentity(c, 5271, 1);
        const auto bytes = DcConfig(version).Build();
        ASSERT_TRUE(c.DecodeConfigBlock(bytes.data(), int(bytes.size())));
        const auto words = Encode(c, false);
        EXPECT_EQ(int(words.size()), expectedWords[version]);
        EXPECT_EQ(words, fixture::ToWords(bytes));
        // Encoding again gives the same block and leaves the texts alone.
        EXPECT_EQ(Encode(c, false), fixture::ToWords(bytes));
        // The prefix and the marker belong in the encoded block alone. If they were added to the
        // config's own texts, they would pile up with each encoding.
        if (version == 5) {
            EXPECT_EQ(c.SessionName, QStringLiteral("Lote"));
            EXPECT_EQ(c.DeviceName, QStringLiteral("Caldera"));
        }
    }
}

// Version 1 is one word shorter than version 2, so the ranges sit in words 4 and 5 instead of 5
// and 6. Both flags are switched on to show that they do not leak into those words. Each range
// takes a byte: 2, 1, 5, 0 become 0x0201 and 0x0500.
TEST_F(ConfigBlockTest, FirstFormatKeepsTheRangesWhereItReadsThem)
{
    CInstConfig c;
    GiveIdentity(c, 5271, 1);
    c.ConfigVersion = 1;
    c.InputGainChannel = {2, 1, 5, 0};
    c.EnableCJC = 1;
    c.InvertPolarity = 1;
    const auto words = Encode(c, false);
    ASSERT_EQ(words.size(), 6u);
    EXPECT_EQ(words[4], 0x0201);
    EXPECT_EQ(words[5], 0x0500);
    CInstConfig back;
    GiveIdentity(back, 5271, 1);
    std::vector<std::uint8_t> bytes;
    for (std::uint16_t w : words) {
        bytes.push_back(std::uint8_t(w >> 8));
        bytes.push_back(std::uint8_t(w));
    }
    ASSERT_TRUE(back.DecodeConfigBlock(bytes.data(), int(bytes.size())));
    EXPECT_EQ(back.InputGainChannel, c.InputGainChannel);
}

TEST_F(ConfigBlockTest, RepeatedNumberingMarkerIsReadOnceAndWrittenOnce)
{
    fixture::ConfigBlock b = DcConfig(5);
    b.sessionName = "Ronda%d%d";
    CInstConfig c;
    GiveIdentity(c, 5271, 1);
    auto bytes = b.Build();
    ASSERT_TRUE(c.DecodeConfigBlock(bytes.data(), int(bytes.size())));
    EXPECT_EQ(c.SessionName, QStringLiteral("Ronda"));
    EXPECT_EQ(c.SessionNameNumbered, 1);
    // The expected block is built from a single marker, since the repeated one is deliberately not
    // preserved.
    b.sessionName = "Ronda%d";
    const auto expected = fixture::ToWords(b.Build());
    EXPECT_EQ(Encode(c, false), expected);
    EXPECT_EQ(Encode(c, false), expected);
}

// A marker sets SessionNameNumbered, but its absence does not clear it. Decoding into a config
// that is already in use therefore keeps the earlier setting.
TEST_F(ConfigBlockTest, NameWithoutMarkerLeavesTheNumberingAlone)
{
    fixture::ConfigBlock b = DcConfig(5);
    b.sessionName = "Ronda";
    CInstConfig c;
    GiveIdentity(c, 5271, 1);
    const auto bytes = b.Build();
    ASSERT_TRUE(c.DecodeConfigBlock(bytes.data(), int(bytes.size())));
    EXPECT_EQ(c.SessionNameNumbered, 0);
    c.SessionNameNumbered = 1;
    ASSERT_TRUE(c.DecodeConfigBlock(bytes.data(), int(bytes.size())));
    EXPECT_EQ(c.SessionNameNumbered, 1);
}

// When both input points are 0 the channel counts as not set up: the stored display values 1234
// and 5678 are dropped and the line becomes 0 to 20 shown as 0 to 20, with slope 1 and offset 0. A
// single zero point, as in 0 to 10, is left alone.
TEST_F(ConfigBlockTest, LinearisationPointsAtZeroBecomeZeroToTwenty)
{
    fixture::ConfigBlock b = DcConfig(4);
    b.linear[2] = {0, 0, 1234, 0, 5678, 0};
    CInstConfig c;
    GiveIdentity(c, 5271, 1);
    const auto bytes = b.Build();
    ASSERT_TRUE(c.DecodeConfigBlock(bytes.data(), int(bytes.size())));
    EXPECT_EQ(c.LinearityLow[2], 0);
    EXPECT_EQ(c.LinearityHigh[2], 20);
    EXPECT_DOUBLE_EQ(c.LinearityDisplayLow[2], 0.0);
    EXPECT_DOUBLE_EQ(c.LinearityDisplayHigh[2], 20.0);
    EXPECT_DOUBLE_EQ(c.LinearityScaler[2], 1.0);
    EXPECT_DOUBLE_EQ(c.LinearityOffset[2], 0.0);
}

// Both points are 7, so the slope would divide by 7 - 7 = 0. The decoder must give finite numbers,
// because an infinite or undefined slope would spread into later calculations. Unlike points at
// zero, these are not replaced.
TEST_F(ConfigBlockTest, EqualLinearisationPointsGiveAFiniteLine)
{
    fixture::ConfigBlock b = DcConfig(4);
    b.linear[1] = {7, 7, 1000, -3, 2000, -3};
    CInstConfig c;
    GiveIdentity(c, 5271, 1);
    const auto bytes = b.Build();
    ASSERT_TRUE(c.DecodeConfigBlock(bytes.data(), int(bytes.size())));
    EXPECT_TRUE(std::isfinite(c.LinearityScaler[1]));
    EXPECT_TRUE(std::isfinite(c.LinearityOffset[1]));
    // The decimals of the channel come back (this used to spin for ever).
    EXPECT_EQ(c.AdjustPrecisionForGain(1, 2), 2);
    // The points themselves are written back unchanged.
    EXPECT_EQ(Encode(c, false), fixture::ToWords(bytes));
}

// Range 5 is the highest index accepted. 6 and 7 read as 0 without the block being refused or the
// other channels being affected.
TEST_F(ConfigBlockTest, RangeIndexAboveFiveReadsAsZero)
{
    fixture::ConfigBlock b = DcConfig(3);
    b.ranges[1] = 7;
    b.ranges[3] = 6;
    CInstConfig c;
    const auto bytes = b.Build();
    ASSERT_TRUE(c.DecodeConfigBlock(bytes.data(), int(bytes.size())));
    EXPECT_EQ(c.InputGainChannel[1], 0);
    EXPECT_EQ(c.InputGainChannel[3], 0);
    EXPECT_EQ(c.InputGainChannel[2], 5);
}

// For a model the encoder does not know, the range words are written as 0 whatever the config
// holds, and the device name goes out bare. It starts at word 38, two characters to a word with
// the first in the high byte.
TEST_F(ConfigBlockTest, UnknownModelWritesNoRangesAndNoPrefix)
{
    CInstConfig c;
    GiveIdentity(c, 4999, 1);
    c.ConfigVersion = 5;
    c.InputGainChannel = {1, 2, 3, 4};
    c.DeviceName = QStringLiteral("Caja");
    const auto words = Encode(c, false);
    ASSERT_EQ(words.size(), 171u);
    EXPECT_EQ(words[5], 0);
    EXPECT_EQ(words[6], 0);
    EXPECT_EQ(words[38], ('C' << 8) | 'a');
}

// Texts that fill their field leave no room for a closing zero, so the decoder must stop at the
// field width. Otherwise it would run on into the next text.
TEST_F(ConfigBlockTest, FullWidthTextsHaveNoTerminator)
{
    fixture::ConfigBlock b = DcConfig(5);
    b.name = std::string(32, 'N');
    b.nameWide = b.name;
    b.location = std::string(32, 'L');
    b.locationWide = b.location;
    b.sessionName = std::string(42, 'S');
    CInstConfig c;
    GiveIdentity(c, 5271, 1);
    const auto bytes = b.Build();
    ASSERT_TRUE(c.DecodeConfigBlock(bytes.data(), int(bytes.size())));
    EXPECT_EQ(c.InstrumentName, QString(32, u'N'));
    EXPECT_EQ(c.InstrumentLocation, QString(32, u'L'));
    EXPECT_EQ(c.SessionName, QString(42, u'S'));
    EXPECT_EQ(c.SessionNameNumbered, 0);
    EXPECT_EQ(Encode(c, false), fixture::ToWords(bytes));
    // Longer texts are cut at the field.
    c.InstrumentName = QString(40, u'M');
    const auto words = Encode(c, false);
    EXPECT_EQ(words[106], 'M');               // last character of the UTF-16 name
    EXPECT_EQ(words[122], ('M' << 8) | 'M');  // last pair of the 8-bit name
    EXPECT_EQ(words[123], 'L');               // first character of the location's UTF-16 copy
}

TEST_F(ConfigBlockTest, EveryShortenedBlockIsRefusedWithoutReadingPastIt)
{
    for (unsigned version : {1u, 2u, 4u, 5u, 9u}) {
        const auto bytes = DcConfig(version).Build();
        for (int length = 0; length < int(bytes.size()); ++length) {
            CInstConfig c;
            // The value 77 is not a version used here, so finding it afterwards shows that a
            // refused block did not even set the version. Version 9 is in the list because later
            // versions must pass the length check too.
            c.ConfigVersion = 77;
            const auto copy = ExactCopy(bytes, length);
            EXPECT_FALSE(c.DecodeConfigBlock(copy.get(), length)) << version << " " << length;
            EXPECT_EQ(c.ConfigVersion, 77);
        }
    }
}

// Configuration blocks with a higher version are read by the version 5 layout and keep their own
// number, 9 here. Setup blocks are stricter and refuse version 4.
TEST_F(ConfigBlockTest, LaterVersionsDecodeWhatTheyCarry)
{
    fixture::ConfigBlock b = DcConfig(5);
    b.version = 9;
    CInstConfig c;
    GiveIdentity(c, 5271, 1);
    const auto bytes = b.Build();
    ASSERT_TRUE(c.DecodeConfigBlock(bytes.data(), int(bytes.size())));
    EXPECT_EQ(c.ConfigVersion, 9);
    EXPECT_EQ(c.InstrumentName, QStringLiteral("Planta norte"));
}
