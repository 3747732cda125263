/*
 * Builds logger memory images block by block, runs them through CDataDecode and checks the
 * sessions that come out. Most tests go through DecodeImage and look at its result code and
 * session list; a few drive CDataDecode directly because they need the padded image, the identity
 * members or the progress callback. Expected samples come from RampValues, which mirrors what
 * RampRecord stored: set k of channel c holds base + 10 * c + k. Result 1 means the image was
 * walked, not that a session was found, so tests check the session count before they dereference a
 * session.
 */
#include "DecodeTestSupport.h"
#include "TestSupport.h"
#include "util/ResString.h"

#include <QCoreApplication>
#include <QDate>
#include <QThread>

#include <cmath>

using namespace fixture;

namespace {

class DataDecodeTest : public AppTest
{
};

// The plain case: 20 sets from base 5 give 5 to 24 on channel 0 and 15 to 34 on channel 1. The
// record's start of 1000 and the setup's 10 second period must come back unchanged.
TEST_F(DataDecodeTest, OneSessionTwoChannelsRoundTrip)
{
    MemoryImage m(256);
    m.AddHeader(MakeHeader(MakeSetup(5244, 0x00012345, 2, 10)));
    m.AddRecord(RampRecord(2, 20, 1000, 5));
    const DecodeOutcome d = DecodeImage(m.Bytes(), 256);
    ASSERT_EQ(d.result, 1);
    // Fatal checks come before each index or dereference below, so a failed decode ends the test
    // instead of reading past an empty list.
    ASSERT_EQ(d.sessions.size(), 1u);
    const ConfigStat &s = *d.sessions[0];
    ASSERT_TRUE(s.Config);
    ASSERT_EQ(s.Channels.size(), 2u);
    for (int c = 0; c < 2; ++c) {
        const CChannelInfo &series = s.Channels[std::size_t(c)].Series;
        EXPECT_EQ(series.GetChannelNumber(), c);
        ASSERT_EQ(series.GetNumRecords(), 1);
        EXPECT_EQ(RecordValues(series, 0), RampValues(c, 20, 5));
        EXPECT_DOUBLE_EQ(RecordStart(series, 0), 1000.0);
        EXPECT_DOUBLE_EQ(series.GetSampleStep(), 10.0);
    }
}


// A block size that cannot divide the image is refused with result 0 before anything is touched.
// The image keeps its 1000 bytes, so not even the padding to whole blocks has taken place.
TEST_F(DataDecodeTest, BlockSizeZeroOrNegativeDoesNothing)
{
    for (int b : {0, -256}) {
        std::vector<std::uint8_t> image(1000, 0x11);
        CDataDecode decoder;
        EXPECT_EQ(decoder.Decode(image, b), 0);
        EXPECT_EQ(image.size(), 1000u);
        EXPECT_TRUE(decoder.Sessions().empty());
    }
}

// Decode changes the caller's vector: 1000 bytes at 256 per block round up to 4 blocks, so 24 zero
// bytes are appended. Callers that need the original length must keep it themselves.
TEST_F(DataDecodeTest, ImageIsPaddedToWholeBlocks)
{
    std::vector<std::uint8_t> image(1000, 0xFF);
    CDataDecode decoder;
    EXPECT_EQ(decoder.Decode(image, 256), 1);
    ASSERT_EQ(image.size(), 1024u);
    for (std::size_t k = 1000; k < 1024; ++k)
        EXPECT_EQ(image[k], 0);
}

// Memory holding nothing but erased blocks is a valid, empty logger: the decode succeeds, lists no
// session and shows no message.
TEST_F(DataDecodeTest, ErasedImageGivesNoSession)
{
    MemoryImage m(256);
    m.AddErased(8);
    const DecodeOutcome d = DecodeImage(m.Bytes(), 256);
    EXPECT_EQ(d.result, 1);
    EXPECT_TRUE(d.sessions.empty());
    EXPECT_EQ(messages.Count(), 0);
}

// No bytes at all still gives result 1, unlike the 0 for a bad block size. A caller has to look at
// the session list to learn whether there was data.
TEST_F(DataDecodeTest, EmptyImageIsDecodedWithoutSessions)
{
    const DecodeOutcome d = DecodeImage({}, 256);
    EXPECT_EQ(d.result, 1);
    EXPECT_TRUE(d.sessions.empty());
}

// The model, serial number and identity word are kept on the decoder as well as in the session's
// configuration, and both places must agree. They stay readable on the decoder after Decode
// returns.
TEST_F(DataDecodeTest, IdentityComesFromTheFirstHeader)
{
    MemoryImage m(256);
    m.AddHeader(MakeHeader(MakeSetup(5244, 0x00ABCDEF, 1, 10)));
    m.AddRecord(RampRecord(1, 4, 10, 0));
    CDataDecode decoder;
    std::vector<std::uint8_t> image = m.Bytes();
    ASSERT_EQ(decoder.Decode(image, 256), 1);
    EXPECT_EQ(decoder.m_nModelId, 5244);
    EXPECT_EQ(decoder.m_nSerialNumber, 0x00ABCDEFu);
    // Header bytes 13-14 are the setup block's input count word.
    EXPECT_EQ(decoder.m_nIdentityWord, 1);
    const auto sessions = decoder.TakeSessions();
    ASSERT_EQ(sessions.size(), 1u);
    const CInstConfig &c = *sessions[0]->Config;
    EXPECT_EQ(c.InstrumentModel, 5244);
    EXPECT_EQ(c.SerialNumber, 0x00ABCDEFu);
    // The size check guards the index below it. Register 25 is expected to hold 256, the block
    // size this image was built and decoded with.
    ASSERT_GT(c.IdentityRegs.size(), 25u);
    EXPECT_EQ(c.IdentityRegs[25], 256);
}

// Sessions of every header lead byte follow each other, with and without erased blocks between.
class HeaderLeadTest : public AppTest, public ::testing::WithParamInterface<std::tuple<unsigned, int>>
{
};

// The two sessions differ in channel count, period and sample base, so blocks credited to the
// wrong session show up as wrong channels, steps or values. The first header keeps lead byte 0x11
// while the second takes the byte under test.
TEST_P(HeaderLeadTest, NextSessionIsNotMergedIntoThePrevious)
{
    const unsigned lead = std::get<0>(GetParam());
    const int erased = std::get<1>(GetParam());
    MemoryImage m(256);
    m.AddHeader(MakeHeader(MakeSetup(5244, 5, 2, 10), 0x11));
    m.AddRecord(RampRecord(2, 12, 1000, 1));
    // With 0 the second header follows the first session's record directly; with 2 the walk has to
    // cross two erased blocks before it meets the header.
    m.AddErased(erased);
    m.AddHeader(MakeHeader(MakeSetup(5244, 5, 3, 20), lead));
    m.AddRecord(RampRecord(3, 8, 5000, 300));
    m.AddRecord(RampRecord(3, 8, 5160, 400));
    const DecodeOutcome d = DecodeImage(m.Bytes(), 256);
    ASSERT_EQ(d.result, 1);
    ASSERT_EQ(d.sessions.size(), 2u);
    const ConfigStat &a = *d.sessions[0];
    const ConfigStat &b = *d.sessions[1];
    ASSERT_EQ(a.Channels.size(), 2u);
    ASSERT_EQ(b.Channels.size(), 3u);
    for (int c = 0; c < 2; ++c) {
        const CChannelInfo &s = a.Channels[std::size_t(c)].Series;
        ASSERT_EQ(s.GetNumRecords(), 1);
        EXPECT_EQ(RecordValues(s, 0), RampValues(c, 12, 1));
    }
    for (int c = 0; c < 3; ++c) {
        const CChannelInfo &s = b.Channels[std::size_t(c)].Series;
        EXPECT_DOUBLE_EQ(s.GetSampleStep(), 20.0);
        ASSERT_EQ(s.GetNumRecords(), 1);  // 5160 = 5000 + 8 x 20: the second record continues
        std::vector<int> expected = RampValues(c, 8, 300);
        const std::vector<int> second = RampValues(c, 8, 400);
        expected.insert(expected.end(), second.begin(), second.end());
        EXPECT_EQ(RecordValues(s, 0), expected);
        EXPECT_DOUBLE_EQ(RecordStart(s, 0), 5000.0);
    }
    // Each session keeps the whole of its own blocks.
    EXPECT_EQ(a.Image.size(), std::size_t(256 * (2 + erased)));
    // One header block and two record blocks. The erased blocks before this header were counted
    // with the first session, which with two of them holds 256 * 4 = 1024 bytes.
    EXPECT_EQ(b.Image.size(), std::size_t(256 * 3));
    // The stored image starts at the session's own header, so its first byte is the lead byte and
    // not the tail of the previous session.
    EXPECT_EQ(b.Image.Held()[0], lead);
}

// Four lead bytes times two gap lengths give eight runs.
INSTANTIATE_TEST_SUITE_P(AllLeads, HeaderLeadTest,
                         ::testing::Combine(::testing::Values(0x01u, 0x03u, 0x11u, 0x13u), ::testing::Values(0, 2)));

TEST_F(DataDecodeTest, HeaderOverSeveralBlocksStartsTheDataAfterIt)
{
    // 4 inputs, 12 entries (4 recorded) and a version 4 configuration: 271 bytes.
    SetupBlock setup = MakeSetup(5244, 8, 4, 10);
    // These eight extra entries lengthen the setup without adding channels: the decode below still
    // has to yield four.
    for (int r = 4; r < 12; ++r) {
        ChannelEntry e;
        e.first = 1;
        e.index = unsigned(r);
        setup.entries.push_back(e);
    }
    const SessionHeaderBlock h = MakeHeader(setup, 0x11);
    // Checks the premise: if the header fitted into one block, the test would pass without
    // covering anything new.
    ASSERT_GT(h.End(), 256);
    MemoryImage m(256);
    m.AddHeader(h);
    // The 271 bytes take two blocks, so the record lands at offset 512. A decoder that looked for
    // data at 256 would read the end of the header as a record.
    ASSERT_EQ(m.Size(), 512);
    m.AddRecord(RampRecord(4, 20, 700, 40));
    const DecodeOutcome d = DecodeImage(m.Bytes(), 256);
    ASSERT_EQ(d.result, 1);
    ASSERT_EQ(d.sessions.size(), 1u);
    ASSERT_EQ(d.sessions[0]->Channels.size(), 4u);
    for (int c = 0; c < 4; ++c) {
        const CChannelInfo &s = d.sessions[0]->Channels[std::size_t(c)].Series;
        EXPECT_EQ(RecordValues(s, 0), RampValues(c, 20, 40));
        EXPECT_DOUBLE_EQ(RecordStart(s, 0), 700.0);
    }
}

// Pins the boundary rule for where data starts: a header whose End() is exactly 256 puts the data
// at 512, not at 256. Both offsets hold a well-formed record, and the sample values tell which one
// was read: 900 upwards from the first, 7 to 11 from the second.
TEST_F(DataDecodeTest, HeaderEndingOnABlockBoundarySkipsOneBlock)
{
    SetupBlock setup = MakeSetup(5244, 8, 1, 10);
    SessionHeaderBlock h = MakeHeader(setup, 0x11);
    // Grow the setup's trailer until the last descriptor ends exactly at byte 256.
    const int missing = 256 - h.End();
    ASSERT_GT(missing, 0);
    // The header has to be built again after the setup grows, because the earlier block was made
    // from the shorter trailer. The check of End() below confirms that each added byte moved the
    // end by one.
    setup.trailer.insert(setup.trailer.begin(), std::size_t(missing), 0);
    h = MakeHeader(setup, 0x11);
    ASSERT_EQ(h.End(), 256);
    MemoryImage m(256);
    m.AddHeader(h);
    m.AddRecord(RampRecord(1, 3, 1, 900));  // at 256: not where the data starts
    m.AddRecord(RampRecord(1, 5, 100, 7));  // at 512
    const DecodeOutcome d = DecodeImage(m.Bytes(), 256);
    ASSERT_EQ(d.sessions.size(), 1u);
    const CChannelInfo &s = d.sessions[0]->Channels[0].Series;
    ASSERT_EQ(s.GetNumRecords(), 1);
    EXPECT_EQ(RecordValues(s, 0), RampValues(0, 5, 7));
}

// When the logger samples faster than it stores, here every 100 ms for a 1 s period, each stored
// sample carries an average, a minimum and a maximum. All three must reach the series separately.
TEST_F(DataDecodeTest, MinMaxRecordsKeepAverageMinimumAndMaximum)
{
    SetupBlock setup = MakeSetup(5244, 3, 2, 1);
    setup.version = 3;
    setup.sampleMs = 100;  // sampled faster than stored
    MemoryImage m(256);
    m.AddHeader(MakeHeader(setup, 0x11));
    DataRecordBlock r = RampRecord(2, 12, 50, 100);
    r.minMax = true;
    for (auto &set : r.sets)
        for (std::size_t c = 0; c < set.size(); ++c) {
            // The offsets differ between minimum and maximum and grow with the channel, so a swap
            // of either kind is caught. Channel 1, set 0 has value 110, minimum 110 - 4 = 106 and
            // maximum 110 + 6 = 116.
            set[c].minimum = set[c].value - 3 - int(c);
            set[c].maximum = set[c].value + 5 + int(c);
        }
    m.AddRecord(r);
    const DecodeOutcome d = DecodeImage(m.Bytes(), 256);
    ASSERT_EQ(d.sessions.size(), 1u);
    // The flag is derived from the two rates in the setup. It is asserted first because the test
    // makes sense only for a session recognised as sampled faster than stored.
    ASSERT_TRUE(d.sessions[0]->Config->SampleRateDiffers);
    ASSERT_EQ(d.sessions[0]->Channels.size(), 2u);
    for (int c = 0; c < 2; ++c) {
        const CChannelRecordInfo *rec = d.sessions[0]->Channels[std::size_t(c)].Series.GetRecord(0);
        ASSERT_NE(rec, nullptr);
        ASSERT_EQ(rec->m_values.size(), 12u);
        for (int k = 0; k < 12; ++k) {
            const int v = 100 + 10 * c + k;
            EXPECT_EQ(rec->m_values[std::size_t(k)].Value(), v);
            EXPECT_EQ(rec->m_values[std::size_t(k)].Min(), v - 3 - c);
            EXPECT_EQ(rec->m_values[std::size_t(k)].Max(), v + 5 + c);
        }
    }
}

TEST_F(DataDecodeTest, NegativeSixteenBitAndEightBitSamplesAreSignExtended)
{
    MemoryImage m(256);
    m.AddHeader(MakeHeader(MakeSetup(5244, 3, 1, 1)));
    DataRecordBlock r = RampRecord(1, 3, 50, 0);
    // The same 16 bits read as signed: 0xFFFE is -2, and 0x8000 is -32768, which lies below the
    // lower limit of -11000 and is raised to it. -300 is in range and passes unchanged.
    r.sets[0][0].value = 0xFFFE;
    r.sets[1][0].value = -300;
    r.sets[2][0].value = 0x8000;
    m.AddRecord(r);
    const DecodeOutcome d = DecodeImage(m.Bytes(), 256);
    ASSERT_EQ(d.sessions.size(), 1u);
    // The last one is clamped into the model's input range.
    EXPECT_EQ(RecordValues(d.sessions[0]->Channels[0].Series, 0), (std::vector<int>{-2, -300, -11000}));
}

TEST_F(DataDecodeTest, NamesBlockFillsNameLocationAndSessionName)
{
    MemoryImage m(256);
    m.AddHeader(MakeHeader(MakeSetup(5244, 3, 1, 1)));
    // The names block sits between the header and the first record, so the decoder must both read
    // it and step over it. The byte 0xE1 is a Latin-1 letter and has to arrive as U+00E1.
    m.AddNames({"Registrador 7", "Nave \xe1", "Ensayo de carga"});
    m.AddRecord(RampRecord(1, 6, 50, 2));
    const DecodeOutcome d = DecodeImage(m.Bytes(), 256);
    ASSERT_EQ(d.sessions.size(), 1u);
    const CInstConfig &c = *d.sessions[0]->Config;
    EXPECT_EQ(c.InstrumentName, QStringLiteral("Registrador 7"));
    EXPECT_EQ(c.InstrumentLocation, QStringLiteral("Nave \u00e1"));
    EXPECT_EQ(c.SessionName, QStringLiteral("Ensayo de carga"));
    // Shows that the names block was not taken for samples and did not shift the record after it.
    EXPECT_EQ(RecordValues(d.sessions[0]->Channels[0].Series, 0), RampValues(0, 6, 2));
}

// The stored exponent doubles the period that many times, and the fraction word counts 1/65536 s,
// so 1 and 0x8000 make 1.5 s. Scaling the whole part alone would give 4 s instead of 6.
TEST_F(DataDecodeTest, XrmRescalesTheWholeStoragePeriod)
{
    // 1.5 s doubled twice is 6 s, fraction and all.
    MemoryImage m(256);
    m.AddHeader(MakeHeader(MakeSetup(5244, 3, 1, 1, 0x8000, 2)));
    DataRecordBlock r1 = RampRecord(1, 10, 100, 0);
    r1.exponent = 2;
    // Starts at 100 + 10 * 6 = 160, one rescaled period after the last sample of the first record.
    // The two therefore join into one record of 20 points only if the 6 s step is used when
    // continuity is judged.
    DataRecordBlock r2 = RampRecord(1, 10, 160, 50);
    r2.exponent = 2;
    m.AddRecord(r1);
    m.AddRecord(r2);
    const DecodeOutcome d = DecodeImage(m.Bytes(), 256);
    ASSERT_EQ(d.sessions.size(), 1u);
    const CInstConfig &c = *d.sessions[0]->Config;
    EXPECT_EQ(c.FunctionTable.StorageRateWholePart, 6);
    EXPECT_EQ(c.FunctionTable.StorageRateFractPart, 0);
    const CChannelInfo &s = d.sessions[0]->Channels[0].Series;
    EXPECT_DOUBLE_EQ(s.GetSampleStep(), 6.0);
    ASSERT_EQ(s.GetNumRecords(), 1);
    EXPECT_EQ(s.GetNumDatapoints(), 20);
}

// The fraction must carry over into whole seconds: 0x4000 is 0.25 s, and three doublings give 2 s
// with nothing left in the fraction. Scaling a whole part of 0 would stay at 0.
TEST_F(DataDecodeTest, XrmBelowOneSecondScalesTheFraction)
{
    MemoryImage m(256);
    m.AddHeader(MakeHeader(MakeSetup(5244, 3, 1, 0, 0x4000, 2)));  // 0.25 s
    DataRecordBlock r = RampRecord(1, 4, 100, 0);
    r.exponent = 3;  // 2 s
    m.AddRecord(r);
    const DecodeOutcome d = DecodeImage(m.Bytes(), 256);
    ASSERT_EQ(d.sessions.size(), 1u);
    EXPECT_EQ(d.sessions[0]->Config->FunctionTable.StorageRateWholePart, 2);
    EXPECT_EQ(d.sessions[0]->Config->FunctionTable.StorageRateFractPart, 0);
}

// One row of the continuation table: the recording mode and start of the second record, then the
// record and point counts expected afterwards. The points tell a dropped record (5) from a joined
// or separate one (10).
struct ContinuationCase
{
    const char *name;
    unsigned mode;
    std::int32_t secondStart;
    int records;
    int points;
};

class ContinuationTest : public AppTest, public ::testing::WithParamInterface<ContinuationCase>
{
};

// The first record's last sample is at 1040, so 1050 is the next regular time. Whether the second
// record is appended, opened as a new one or thrown away depends on its start against that end,
// and for earlier starts on the recording mode.
TEST_P(ContinuationTest, SecondRecordJoinsStartsNewOrIsDropped)
{
    const ContinuationCase &k = GetParam();
    MemoryImage m(256);
    m.AddHeader(MakeHeader(MakeSetup(5244, 3, 1, 10, 0, k.mode)));
    m.AddRecord(RampRecord(1, 5, 1000, 0));  // values at 1000 .. 1040
    m.AddRecord(RampRecord(1, 5, k.secondStart, 100));
    const DecodeOutcome d = DecodeImage(m.Bytes(), 256);
    ASSERT_EQ(d.sessions.size(), 1u);
    const CChannelInfo &s = d.sessions[0]->Channels[0].Series;
    EXPECT_EQ(s.GetNumRecords(), k.records);
    EXPECT_EQ(s.GetNumDatapoints(), k.points);
    // Only a new record has a start and values of its own to check. When the second one joins or
    // is dropped, the two counts above decide the case.
    if (k.records == 2) {
        EXPECT_DOUBLE_EQ(RecordStart(s, 1), double(k.secondStart));
        EXPECT_EQ(RecordValues(s, 1), RampValues(0, 5, 100));
    }
}

// 1065 is 2.5 periods after 1040 and opens a new record, while 1040 itself overlaps the last
// sample and is dropped. A start of 900 is dropped in mode 2 but kept in mode 3. The lambda turns
// the name into the test's suffix, so names must be unique and use only characters allowed in an
// identifier.
INSTANTIATE_TEST_SUITE_P(
    Records, ContinuationTest,
    ::testing::Values(ContinuationCase{"OneStepJoins", 0, 1050, 1, 10},
                      ContinuationCase{"TwoAndAHalfStepsStartsNew", 0, 1065, 2, 10},
                      ContinuationCase{"EqualToEndDroppedInStartStop", 0, 1040, 1, 5},
                      ContinuationCase{"EarlierDroppedInXrm", 2, 900, 1, 5},
                      ContinuationCase{"EarlierKeptInAlarmMode", 3, 900, 2, 10}),
    [](const auto &info) { return std::string(info.param.name); });

// In mode 1 the memory wraps, so the order of blocks is not the order of time. The decoder has to
// put the records in time order before it tests continuity: 1000 + 5 * 10 = 1050, so the older
// record runs straight into the newer one.
TEST_F(DataDecodeTest, FifoJoinsRecordsThatContinueEachOther)
{
    MemoryImage m(256);
    m.AddHeader(MakeHeader(MakeSetup(5244, 3, 1, 10, 0, 1)));
    m.AddRecord(RampRecord(1, 5, 1050, 100));  // the newer half, stored first after the wrap
    m.AddRecord(RampRecord(1, 5, 1000, 0));
    const DecodeOutcome d = DecodeImage(m.Bytes(), 256);
    ASSERT_EQ(d.sessions.size(), 1u);
    const CChannelInfo &s = d.sessions[0]->Channels[0].Series;
    ASSERT_EQ(s.GetNumRecords(), 1);
    std::vector<int> expected = RampValues(0, 5, 0);
    const std::vector<int> newer = RampValues(0, 5, 100);
    expected.insert(expected.end(), newer.begin(), newer.end());
    EXPECT_EQ(RecordValues(s, 0), expected);
    EXPECT_DOUBLE_EQ(RecordStart(s, 0), 1000.0);
    // The session's start time follows the oldest sample, although that record is the second one
    // in memory.
    EXPECT_EQ(d.sessions[0]->Config->RecordingStartTime, CInstConfig::LoggerEpoch() + 1000);
}

// A record needs at least two sets to count. With one set and no set, no channel gets data, and a
// header without data gives no session, while the decode as a whole still succeeds.
TEST_F(DataDecodeTest, RecordsOfOneOrNoSetAddNothing)
{
    MemoryImage m(256);
    m.AddHeader(MakeHeader(MakeSetup(5244, 3, 1, 10)));
    m.AddRecord(RampRecord(1, 1, 1000, 0));
    m.AddRecord(RampRecord(1, 0, 2000, 0));
    const DecodeOutcome d = DecodeImage(m.Bytes(), 256);
    EXPECT_EQ(d.result, 1);
    EXPECT_TRUE(d.sessions.empty());
}

// The series and the property text treat the alarm type differently: the series is given the
// combined upper and lower type, while the text keeps the stored number 4 and lists both limits.
TEST_F(DataDecodeTest, AlarmOutsideLimitsBecomesBothLimits)
{
    SetupBlock setup = MakeSetup(5244, 3, 1, 10);
    setup.entries[0].alarmType = 4;
    setup.entries[0].rawHigh = 5000;
    setup.entries[0].rawLow = -5000;
    MemoryImage m(256);
    m.AddHeader(MakeHeader(setup));
    m.AddRecord(RampRecord(1, 4, 10, 0));
    const DecodeOutcome d = DecodeImage(m.Bytes(), 256);
    ASSERT_EQ(d.sessions.size(), 1u);
    const ChannelDataType &c = d.sessions[0]->Channels[0];
    EXPECT_EQ(c.Series.GetAlarmType(), eAlarmUpperLower);
    EXPECT_TRUE(c.PropertyText.startsWith(QStringLiteral("ExceptionType=4;UpperLimit=")));
    EXPECT_TRUE(c.PropertyText.contains(QStringLiteral("LowerLimit=")));
    EXPECT_TRUE(c.PropertyText.endsWith(QStringLiteral("SuffixAllowed=0;")));
}

// Everything about a channel other than its samples is derived from its definition row and the
// configuration: names count from 1, while function indexes count from 0.
TEST_F(DataDecodeTest, ChannelFieldsComeFromTheDefinitionRow)
{
    MemoryImage m(256);
    m.AddHeader(MakeHeader(MakeSetup(5244, 3, 2, 10)));
    m.AddRecord(RampRecord(2, 4, 10, 0));
    const DecodeOutcome d = DecodeImage(m.Bytes(), 256);
    ASSERT_EQ(d.sessions.size(), 1u);
    CInstConfig &config = *d.sessions[0]->Config;
    for (int c = 0; c < 2; ++c) {
        const ChannelDataType &ch = d.sessions[0]->Channels[std::size_t(c)];
        EXPECT_EQ(ch.Name, QStringLiteral("I%1").arg(c + 1));
        EXPECT_EQ(ch.FunctionCode, 1);
        EXPECT_EQ(ch.FunctionIndex, c);
        EXPECT_EQ(ch.DataKind, 1);
        EXPECT_EQ(ch.ValueWidth, 2);
        EXPECT_EQ(ch.Series.GetUnit(), config.GetChannelUnit(c, false));
        // The series multiplier is the magnitude of the configuration's scale factor, which can be
        // negative. The sign is carried by the sample values instead, as the linearisation test at
        // the end checks.
        EXPECT_DOUBLE_EQ(ch.Series.GetSampleMultiplier(), std::fabs(config.GetChannelScaleFactor(c, -1)));
        EXPECT_EQ(ch.Series.GetUpperLimit(), 11000);
        EXPECT_EQ(ch.Series.GetLowerLimit(), -11000);
        // Channels sharing a unit share one display side; a second unit moves to side 1, as the
        // volt and ampere test shows.
        EXPECT_EQ(ch.Series.GetDisplaySide(), 0);  // all of one unit
        EXPECT_TRUE(ch.PropertyText.startsWith(QStringLiteral("ExceptionType=0;Precision=")));
        EXPECT_TRUE(ch.Events.empty());
    }
}

// For this model the decoder adds a third series computed from the two recorded ones, so two
// inputs give three channels. The added one has no property text and uses function code 1100.
TEST_F(DataDecodeTest, VoltAmpModelGainsTheProductSeries)
{
    MemoryImage m(256);
    m.AddHeader(MakeHeader(MakeSetup(5450, 3, 2, 10)));
    DataRecordBlock r = RampRecord(2, 6, 10, 20);
    m.AddRecord(r);
    const DecodeOutcome d = DecodeImage(m.Bytes(), 256);
    ASSERT_EQ(d.sessions.size(), 1u);
    const auto &channels = d.sessions[0]->Channels;
    ASSERT_EQ(channels.size(), 3u);
    const ChannelDataType &va = channels[2];
    EXPECT_EQ(va.Series.GetChannelNumber(), 2);
    EXPECT_EQ(va.Name, QStringLiteral("VA"));
    EXPECT_EQ(va.Series.GetUnit(), QStringLiteral("VA"));
    EXPECT_EQ(va.FunctionCode, 1100);
    EXPECT_EQ(va.FunctionIndex, 0);
    // Four bytes rather than two, because the product of two 16-bit samples may not fit into 16
    // bits.
    EXPECT_EQ(va.ValueWidth, 4);
    EXPECT_TRUE(va.PropertyText.isEmpty());
    std::vector<int> product;
    // Multiplies raw samples set by set: 20 * 30 = 600 for the first and 25 * 35 = 875 for the
    // last.
    for (int k = 0; k < 6; ++k)
        product.push_back((20 + k) * (30 + k));
    EXPECT_EQ(RecordValues(va.Series, 0), product);
    const double m0 = channels[0].Series.GetSampleMultiplier();
    const double m1 = channels[1].Series.GetSampleMultiplier();
    // Since (a * m0) * (b * m1) equals (a * b) * (m0 * m1), the raw product needs the product of
    // both multipliers to read as an engineering value.
    EXPECT_DOUBLE_EQ(va.Series.GetSampleMultiplier(), m0 * m1);
    // Amperes first, then volts on the other side; the product goes back to side 0.
    EXPECT_EQ(channels[0].Series.GetDisplaySide(), 0);
    EXPECT_EQ(channels[1].Series.GetDisplaySide(), 1);
    EXPECT_EQ(channels[2].Series.GetDisplaySide(), 0);
}

// The setup marks six rows as recorded, but each set in the record holds only four samples.
// Counting bytes for rows 4 and 5 would make the sets too wide and shift every later sample.
TEST_F(DataDecodeTest, MoreThanFourRecordedRowsStayInBounds)
{
    MemoryImage m(256);
    m.AddHeader(MakeHeader(MakeSetup(5244, 3, 6, 10)));
    m.AddRecord(RampRecord(4, 20, 10, 0));  // rows 4 and 5 have no definition: no bytes
    const DecodeOutcome d = DecodeImage(m.Bytes(), 256);
    ASSERT_EQ(d.sessions.size(), 1u);
    const auto &channels = d.sessions[0]->Channels;
    // A lower bound on purpose: the test fixes the four defined channels and leaves open whether
    // the other rows appear as channels.
    ASSERT_GE(channels.size(), 4u);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(RecordValues(channels[std::size_t(c)].Series, 0), RampValues(c, 20, 0));
}

TEST_F(DataDecodeTest, MoreDescriptorsThanRecordedRowsAreIgnored)
{
    SetupBlock setup = MakeSetup(5244, 3, 2, 10);
    SessionHeaderBlock h = MakeHeader(setup);
    // Four descriptors for two recorded rows. The numbers are all different, so a value found in a
    // table shows which descriptor and which of its three fields it came from.
    h.inputs = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
    MemoryImage m(256);
    m.AddHeader(h);
    m.AddRecord(RampRecord(2, 4, 10, 0));
    const DecodeOutcome d = DecodeImage(m.Bytes(), 256);
    ASSERT_EQ(d.sessions.size(), 1u);
    const CInstConfig &c = *d.sessions[0]->Config;
    // A descriptor's first field goes to table A, the second to table B, and the third to both
    // table C and the scale code. Row 2 must stay 0; a 7 there would mean the surplus descriptor
    // had been stored.
    EXPECT_EQ(c.RangeTableA[0][5], 1);
    EXPECT_EQ(c.RangeTableB[1][0], 5);
    EXPECT_EQ(c.RangeTableC[1][3], 6);
    EXPECT_EQ(c.RangeScaleCode[1][3], 6);
    EXPECT_EQ(c.RangeTableA[2][0], 0);
}

// Guards against losing the end of a session's image. 123 sets of 2 bytes are 246 bytes, which
// with the 10 other bytes of the record fill the block, so the last sample ends on the last byte
// and no padding hides a missing one.
TEST_F(DataDecodeTest, StoredSessionImageDecodesBackWithItsLastByte)
{
    // One 16-bit channel fills a 256-byte record block exactly with 123 sets.
    MemoryImage m(256);
    m.AddHeader(MakeHeader(MakeSetup(5244, 3, 1, 10)));
    DataRecordBlock r = RampRecord(1, 123, 10, 0);
    // Both bytes of 0x1234 are non-zero, so either of them lost and padded with zero changes the
    // value. At 4660 it also stays inside the limits and is not clamped.
    r.sets.back()[0].value = 0x1234;
    m.AddRecord(r);
    ASSERT_EQ(r.Build().size(), 256u);
    const DecodeOutcome first = DecodeImage(m.Bytes(), 256);
    ASSERT_EQ(first.sessions.size(), 1u);
    const ConfigStat &s = *first.sessions[0];
    ASSERT_EQ(s.Image.size(), 512u);
    EXPECT_EQ(s.Image, m.Bytes());
    // Decodes from the session's stored bytes alone, which shows that they are sufficient to
    // rebuild it without the full memory image.
    const DecodeOutcome again = DecodeImage(s.Image.Held(), 256);
    ASSERT_EQ(again.sessions.size(), 1u);
    EXPECT_EQ(RecordValues(again.sessions[0]->Channels[0].Series, 0),
              RecordValues(s.Channels[0].Series, 0));
    EXPECT_EQ(RecordValues(again.sessions[0]->Channels[0].Series, 0).back(), 0x1234);
}

// Two places can report the unknown version: the walk over the image and the reading of a setup.
// Three headers with version 7 are decoded without and with a preset model, and the difference of
// exactly one shows that the walk reports once per image and not once per header.
TEST_F(DataDecodeTest, UnknownVersionIsReportedOncePerImage)
{
    SetupBlock setup = MakeSetup(5244, 3, 1, 10);
    setup.version = 7;
    MemoryImage m(256);
    for (int k = 0; k < 3; ++k) {
        m.AddHeader(MakeHeader(setup));
        m.AddRecord(RampRecord(1, 4, 10 + 100 * k, 0));
    }
    const DecodeOutcome d = DecodeImage(m.Bytes(), 256);
    EXPECT_EQ(d.result, 1);
    const int withCheck = int(messages.Texts().count(LoadResString(Str::k147_FormatoConfiguracionDesconocido)));
    EXPECT_GE(withCheck, 1);
    // The recorder adds up across decodes, so it must be emptied before the second run or the
    // first run's messages would be counted again.
    messages.Clear();
    const DecodeOutcome preset = DecodeImage(m.Bytes(), 256, 5244);
    const int setupOnly = int(messages.Texts().count(LoadResString(Str::k147_FormatoConfiguracionDesconocido)));
    // The walk's own box is the only one a preset model leaves out.
    EXPECT_EQ(setupOnly, withCheck - 1);
}

// The decode of a download runs on a worker thread: its message about an unknown format is
// shown by the UI thread, after the worker has gone on, and never by the worker itself.
TEST_F(DataDecodeTest, AnUnknownVersionFoundOnAWorkerIsShownByTheUiThread)
{
    SetupBlock setup = MakeSetup(5244, 3, 1, 10);
    setup.version = 7;
    MemoryImage m(256);
    m.AddHeader(MakeHeader(setup));
    m.AddRecord(RampRecord(1, 4, 10, 0));
    QList<QThread *> threads;
    // Records which thread shows the box. The handler runs wherever the message is shown, so an
    // entry made before the worker has ended would have come from the worker.
    messages.onShow = [&threads](const MessageBoxRequest &) {
        threads << QThread::currentThread();
        return 0;
    };
    int result = -1;
    QThread *worker = QThread::create([&] { result = DecodeImage(m.Bytes(), 256).result; });
    worker->start();
    // This wait does not run the event loop. A worker that blocked until the UI thread had shown
    // its message would never finish, and the time limit would turn that deadlock into a failure.
    // The wait must also come before the delete and before result is read.
    ASSERT_TRUE(worker->wait(10000));
    delete worker;
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(threads.isEmpty()) << "the worker showed nothing itself";
    // The message is still queued for this thread at this point; handling pending events is what
    // shows it.
    QCoreApplication::processEvents();
    ASSERT_FALSE(threads.isEmpty());
    for (QThread *t : threads)
        EXPECT_EQ(t, QCoreApplication::instance()->thread());
    EXPECT_TRUE(messages.Texts().contains(LoadResString(Str::k147_FormatoConfiguracionDesconocido)));
    // The type also carries button flags, so only the icon bits are compared.
    EXPECT_EQ(messages.Shown()[0].type & MB_ICONMASK, MB_ICONSTOP);
    // The handler refers to the local thread list and must not outlive it.
    messages.onShow = nullptr;
}

// With only seven blocks each one is a large step, so the test asks for order and range, not exact
// values: progress starts at 0, never goes back and ends above 50 without passing 100.
TEST_F(DataDecodeTest, ProgressRunsFromZeroToOneHundred)
{
    MemoryImage m(256);
    m.AddHeader(MakeHeader(MakeSetup(5244, 3, 1, 10)));
    for (int k = 0; k < 6; ++k)
        m.AddRecord(RampRecord(1, 4, 10 + 40 * k, 0));
    std::vector<int> seen;
    CDataDecode decoder;
    decoder.m_progress = [&](int p) { seen.push_back(p); };
    std::vector<std::uint8_t> image = m.Bytes();
    ASSERT_EQ(decoder.Decode(image, 256), 1);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), 0);
    for (std::size_t k = 1; k < seen.size(); ++k)
        EXPECT_GE(seen[k], seen[k - 1]);
    EXPECT_LE(seen.back(), 100);
    EXPECT_GT(seen.back(), 50);
}

// A decode on a worker posts each percent to the window: one call a percent, not one a block.
TEST_F(DataDecodeTest, ProgressIsToldOncePerPercentOfALargeImage)
{
    // 4000 blocks make 40 blocks per percent, so a call for each block would give thousands of
    // entries instead of at most 101, one for each value from 0 to 100.
    const std::vector<std::uint8_t> whole = LargeMemoryImage(4000 * 256, 256, 5244, 2);
    std::vector<int> seen;
    CDataDecode decoder;
    decoder.m_progress = [&](int p) { seen.push_back(p); };
    std::vector<std::uint8_t> image = whole;
    ASSERT_EQ(decoder.Decode(image, 256), 1);
    ASSERT_GE(seen.size(), 90u);
    EXPECT_LE(seen.size(), 101u);
    // Strictly rising, where the small image allows equal neighbours: a repeated percent is just
    // what must not be sent here.
    for (std::size_t k = 1; k < seen.size(); ++k)
        EXPECT_GT(seen[k], seen[k - 1]) << k;
    EXPECT_EQ(seen.front(), 0);
    EXPECT_EQ(seen.back(), 100);
}

TEST_F(DataDecodeTest, DefaultSessionNameCarriesModelSerialDateAndIndex)
{
    // The name takes today's date; a run across midnight may see either day.
    const QDate before = QDate::currentDate();
    // The index is shown counting from 1, so 0 ends in "-1" and 4 further down ends in "-5". Model
    // 5207 becomes the prefix "Q207".
    const QString plain = MakeDefaultSessionName(5207, 0);
    EXPECT_TRUE(plain.startsWith(QStringLiteral("Q207-")));
    EXPECT_TRUE(plain.endsWith(QStringLiteral("-1")));
    const auto hasDay = [&](const QString &name) {
        return name.contains(before.toString(QStringLiteral("yyyyMMdd")))
               || name.contains(QDate::currentDate().toString(QStringLiteral("yyyyMMdd")));
    };
    EXPECT_TRUE(hasDay(plain)) << plain.toStdString();

    CInstConfig config;
    std::vector<std::uint16_t> words(43, 0);
    words[2] = 5207;
    words[3] = 0x0001;
    words[4] = 0x2345;
    config.SetIdentityWords(words);
    // Read before the name is made and again afterwards, so either side of midnight is accepted.
    const QDate day = QDate::currentDate();
    const QString named = MakeDefaultSessionName(5207, 4, &config);
    const QString expectedBefore = QStringLiteral("Q207-") + config.GetSerialNumberText() + QStringLiteral("-")
                                   + day.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral("-5");
    const QString expectedAfter = QStringLiteral("Q207-") + config.GetSerialNumberText() + QStringLiteral("-")
                                  + QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))
                                  + QStringLiteral("-5");
    EXPECT_TRUE(named == expectedBefore || named == expectedAfter) << named.toStdString();
    // Makes sure the comparison above means something: the filled identity words must give a
    // serial text different from that of an untouched configuration.
    EXPECT_NE(config.GetSerialNumberText(), CInstConfig().GetSerialNumberText());
    // A model number without a known prefix leaves that part empty but keeps the dash.
    EXPECT_TRUE(MakeDefaultSessionName(1, 0).startsWith(QStringLiteral("-")));
}

// Copying a session must clone the configuration behind its pointer, not share it: the addresses
// differ while the contents match. The copy must also survive the destruction of the session it
// was made from.
TEST_F(DataDecodeTest, CopiedSessionOwnsItsOwnConfiguration)
{
    MemoryImage m(256);
    m.AddHeader(MakeHeader(MakeSetup(5244, 3, 1, 10)));
    m.AddRecord(RampRecord(1, 4, 10, 0));
    DecodeOutcome d = DecodeImage(m.Bytes(), 256);
    ASSERT_EQ(d.sessions.size(), 1u);
    const ConfigStat copy = *d.sessions[0];
    ASSERT_TRUE(copy.Config);
    EXPECT_NE(copy.Config.get(), d.sessions[0]->Config.get());
    EXPECT_EQ(copy.Config->InstrumentModel, 5244);
    d.sessions.clear();
    EXPECT_EQ(copy.Channels.size(), 1u);
}

TEST_F(DataDecodeTest, MovedChannelHandsOverItsEvents)
{
    ChannelDataType a;
    a.Name = QStringLiteral("EV1");
    a.Events.push_back(EventEntryType{1, 0, 5.5, 0.5, 10.0, 3});
    // The copy is taken before the move, since the move empties the source's event list. Copying
    // must leave the source's events in place; moving must hand them over.
    const ChannelDataType copy(a);
    EXPECT_EQ(copy.Events, a.Events);
    ChannelDataType b(std::move(a));
    EXPECT_EQ(b.Events.size(), 1u);
    EXPECT_TRUE(a.Events.empty());
    EXPECT_EQ(b.Name, QStringLiteral("EV1"));
}

} // namespace

namespace {

// Series value x multiplier is the engineering value, for rising and falling linearisations.
class LinearisationSignTest : public AppTest, public ::testing::WithParamInterface<bool>
{
};

// Compares two routes to the same number: the decoded sample times the series multiplier, and the
// configuration's own conversion of the raw word.
TEST_P(LinearisationSignTest, ValuesKeepTheirSign)
{
    const bool falling = GetParam();
    ConfigBlock config = MakeConfig();
    for (Linearisation &l : config.linear) {
        l.rawLow = 4;
        l.rawHigh = 20;
        // Falling swaps the two display ends, so the same rising raw values must give decreasing
        // readings.
        l.displayLowMantissa = falling ? 1000 : 0;
        l.displayLowExponent = -1;
        l.displayHighMantissa = falling ? 0 : 1000;
        l.displayHighExponent = -1;
    }
    MemoryImage m(256);
    m.AddHeader(MakeHeader(MakeSetup(5357, 3, 1, 10), 0x11, &config));
    DataRecordBlock r = RampRecord(1, 4, 10, 0);
    const int raws[4] = {1000, 2000, 3000, 4000};
    for (int k = 0; k < 4; ++k)
        r.sets[std::size_t(k)][0].value = raws[k];
    m.AddRecord(r);
    const DecodeOutcome d = DecodeImage(m.Bytes(), 256);
    ASSERT_EQ(d.sessions.size(), 1u);
    CInstConfig &c = *d.sessions[0]->Config;
    const CChannelInfo &s = d.sessions[0]->Channels[0].Series;
    const std::vector<int> values = RecordValues(s, 0);
    ASSERT_EQ(values.size(), 4u);
    const int conversion = c.FunctionTable.Channels[0].Conversion;
    EXPECT_GT(s.GetSampleMultiplier(), 0.0);
    // The configuration's scale factor is negative only for the falling line, yet the multiplier
    // above is positive in both cases. The decoder must therefore have put the sign into the
    // stored values.
    EXPECT_EQ(c.GetChannelScaleFactor(0, -1) < 0.0, falling);
    for (int k = 0; k < 4; ++k) {
        const double expected = c.RawToValue(std::int16_t(raws[k]), conversion, 0, 16);
        // Samples are stored as whole counts, so one multiplier of rounding error is allowed on
        // top of 0.1 percent of the expected value.
        EXPECT_NEAR(values[std::size_t(k)] * s.GetSampleMultiplier(), expected,
                    std::fabs(expected) * 1e-3 + s.GetSampleMultiplier()) << k;
    }
    // A falling line gives falling values.
    if (falling)
        EXPECT_GT(values[0] * s.GetSampleMultiplier(), values[3] * s.GetSampleMultiplier());
    else
        EXPECT_LT(values[0] * s.GetSampleMultiplier(), values[3] * s.GetSampleMultiplier());
}

INSTANTIATE_TEST_SUITE_P(Lines, LinearisationSignTest, ::testing::Values(false, true),
                         [](const auto &info) { return std::string(info.param ? "Falling" : "Rising"); });

} // namespace
