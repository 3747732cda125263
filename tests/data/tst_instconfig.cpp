/*
 * Checks an instrument configuration through its public fields and methods, with no logger
 * attached. The tests fill it from 16-bit register words, from raw blocks or field by field, then
 * compare sizes, texts, units, alarms and decoded values with figures worked out by hand. Where
 * channel definitions matter, a configuration starts with a model number and its model row, gets
 * function rows, and is then queried or refreshed with UpdateLinearity. The clock is replaced by a
 * fixed one for each test, so default times and clock offsets come out the same on every run.
 */
#include "InstConfigFixtures.h"
#include "TestSupport.h"

#include "data/ChannelDefTable.h"
#include "data/InstConfig.h"
#include "data/RangeOptionTable.h"
#include "util/NumberText.h"
#include "util/ResString.h"

#include <QDateTime>

#include <climits>
#include <memory>

namespace {

// Defaults and clock offsets are expected relative to this value, so another moment could be
// chosen without touching the expectations, as long as it lies after 2000.
constexpr std::int64_t kPinnedNow = 1560000000;  // June 2019

std::int64_t PinnedNow()
{
    return kPinnedNow;
}

// Midnight is taken in local time, not UTC, because the status registers' seconds are expected to
// count from there: two zero clock words must give exactly this value, whatever the time zone of
// the machine.
std::int64_t Epoch2000()
{
    return QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::LocalTime).toSecsSinceEpoch();
}

// The clock function is set through a static call and so outlives any one configuration. It is
// therefore installed before each test and taken out afterwards, or the pinned time would leak
// into tests that run later in the same process.
class InstConfigTest : public AppTest
{
protected:
    void SetUp() override { CInstConfig::SetNowFunction(&PinnedNow); }
    void TearDown() override { CInstConfig::SetNowFunction(nullptr); }
};

// Builds a register block of the given length, all zero but for the listed pairs of index and
// value. The index is not checked and must be below the count; a value keeps its low 16 bits.
// Words(5, {{3, 1}}) gives 0, 0, 0, 1, 0. The length matters as much as the contents, since many
// tests shorten a block to see what a missing word does.
std::vector<std::uint16_t> Words(int count, std::initializer_list<std::pair<int, int>> set)
{
    std::vector<std::uint16_t> w(std::size_t(count), 0);
    for (const auto &[at, value] : set)
        w[std::size_t(at)] = std::uint16_t(value);
    return w;
}

std::vector<std::uint8_t> BigEndian(const std::vector<std::uint16_t> &words)
{
    fixture::ByteWriter w;
    for (std::uint16_t v : words)
        w.U16(v);
    return w.Bytes();
}

// Word 2 of the identity block is the model number. The model row is looked up separately, because
// unit, range and ratio behaviour depends on the row and a test may alter its words afterwards.
CInstConfig WithModel(int model)
{
    CInstConfig c;
    c.SetIdentityWords(Words(CInstConfig::kIdentityWords, {{2, model}}));
    FindInstModel(model, c.ModelRow);
    return c;
}

// The zeros leave the row without an alarm. Its definition index starts at -1 and is filled in by
// a later lookup, so adding a row needs no model to be set first.
void AddRow(CInstConfig &c, int code, int index, int enabled = 1)
{
    c.FunctionTable.AddFunction(code, index, 0, 0, 0, 0, 0, 0, enabled, 0, 0.0, 0.0);
}

} // namespace

// ---- the model ---------------------------------------------------------------------

TEST_F(InstConfigTest, FreshConfigurationHoldsTheDefaults)
{
    CInstConfig c;
    EXPECT_EQ(c.InstrumentModel, 0);
    EXPECT_TRUE(c.FunctionTable.Channels.empty());
    EXPECT_TRUE(c.FunctionTable.MathFunctions.empty());
    EXPECT_EQ(c.FunctionTable.StorageRateWholePart, 10);
    EXPECT_EQ(c.FunctionTable.StorageRateFractPart, 0);
    EXPECT_EQ(c.FunctionTable.SampleRateWholePart, 1);
    EXPECT_EQ(c.FunctionTable.SampleRateFractPart, 0);
    for (int i = 0; i < 4; ++i) {
        // A gain is held as a count and a precision: 16384, which is 2 to the 14th, with precision
        // 0 reads back as exactly 1.0.
        EXPECT_EQ(c.UserGain[i], 16384);
        EXPECT_EQ(c.UserPrecision[i], 0);
        EXPECT_DOUBLE_EQ(c.GetUserGain(i), 1.0);
        EXPECT_EQ(c.LinearityLow[i], 0);
        EXPECT_EQ(c.LinearityHigh[i], 10);
        EXPECT_DOUBLE_EQ(c.LinearityDisplayLow[i], 0.0);
        EXPECT_DOUBLE_EQ(c.LinearityDisplayHigh[i], 10.0);
        EXPECT_DOUBLE_EQ(c.LinearityScaler[i], 1.0);
        EXPECT_DOUBLE_EQ(c.LinearityOffset[i], 0.0);
        EXPECT_EQ(c.GetUserUnits(i), QString());
    }
    EXPECT_EQ(c.RecordingStartTime, kPinnedNow);
    // The default window is three days: 3 x 86400 = 259200 seconds after the start.
    EXPECT_EQ(c.RecordingEndTime, kPinnedNow + 259200);
    EXPECT_EQ(c.InstrumentClock, kPinnedNow);
    EXPECT_EQ(c.SetupVersion, -1);
    EXPECT_EQ(c.ChannelCapacity, 12);
    EXPECT_EQ(c.SetupWord6, 4);
    EXPECT_EQ(c.SetupWord8, 1);
    EXPECT_EQ(c.RemoteMode, 0xFFFF);
    EXPECT_EQ(c.ConfigWordA, 1);
    ASSERT_EQ(c.IdentityRegs.size(), 43u);
    // Word 31 is the bytes per value that the memory estimate divides by, so a fresh configuration
    // already assumes two-byte values.
    EXPECT_EQ(c.IdentityRegs[31], 2);
    EXPECT_EQ(c.IdentityRegs[7], 0);
}

TEST_F(InstConfigTest, DefaultsKeepRowsTextsAndTheRestOfTheDirectory)
{
    CInstConfig c;
    // Longer than the default 43 words, with values in both a word that the defaults rewrite (7
    // and 31) and one beyond them (45). Resetting must neither shorten the block nor touch word
    // 45.
    c.IdentityRegs = Words(50, {{7, 9}, {31, 4}, {45, 77}});
    AddRow(c, 1, 0);
    c.InstrumentName = QStringLiteral("Caldera");
    // The sampling rate is deliberately not the initial 1: SetDefaults leaves it alone, although a
    // new configuration starts with 1.
    c.FunctionTable.SampleRateWholePart = 5;
    c.RangeScaleCode[1][2] = 3;
    c.SetDefaults();
    EXPECT_EQ(c.IdentityRegs.size(), 50u);
    EXPECT_EQ(c.IdentityRegs[45], 77);
    EXPECT_EQ(c.IdentityRegs[31], 2);
    EXPECT_EQ(c.IdentityRegs[7], 0);
    EXPECT_EQ(c.FunctionTable.Channels.size(), 1u);
    EXPECT_EQ(c.InstrumentName, QStringLiteral("Caldera"));
    EXPECT_EQ(c.FunctionTable.SampleRateWholePart, 5);
    EXPECT_EQ(c.RangeScaleCode[1][2], 3);
}

TEST_F(InstConfigTest, CopyTakesTheRowsAndKeepsItsOwnDerivedState)
{
    CInstConfig from;
    for (int k = 0; k < 3; ++k)
        AddRow(from, 1, k);
    MathFuncType math;
    math.Values[2] = 7;
    math.Texts[1] = QStringLiteral("suma");
    from.FunctionTable.MathFunctions.push_back(math);
    from.SetUserUnits(2, QStringLiteral("bar"));
    from.CPVersion = 9;
    from.RangesPerInput = 6;
    from.SetupByte1 = 3;
    from.InputOffsetCounts = {1, 2, 3, 4};
    from.SampleRateDiffers = 1;
    from.SessionName = QStringLiteral("Lote");
    from.MemoryImage = {1, 2, 3};

    // The target starts with more rows than the source, and of another code, so that rows merely
    // appended or overwritten in place would show: the copy must end with exactly the source's
    // three.
    CInstConfig to;
    for (int k = 0; k < 5; ++k)
        AddRow(to, 2, k);
    // These four fields differ on the two sides, which tells a field that was kept from one that
    // was copied.
    to.CPVersion = 1;
    to.RangesPerInput = 2;
    to.SetupByte1 = 0;
    to.InputOffsetCounts = {9, 9, 9, 9};
    to.CopyFrom(from);
    EXPECT_EQ(to.FunctionTable.Channels.size(), 3u);
    EXPECT_EQ(to.FunctionTable.Channels[2].FunctionIndex, 2);
    ASSERT_EQ(to.FunctionTable.MathFunctions.size(), 1u);
    EXPECT_EQ(to.FunctionTable.MathFunctions[0].Texts[1], QStringLiteral("suma"));
    EXPECT_EQ(to.GetUserUnits(2), QStringLiteral("bar"));
    EXPECT_EQ(to.SessionName, QStringLiteral("Lote"));
    EXPECT_EQ(to.MemoryImage, from.MemoryImage);
    EXPECT_EQ(to.CPVersion, 1);
    EXPECT_EQ(to.RangesPerInput, 2);
    EXPECT_EQ(to.SetupByte1, 0);
    EXPECT_EQ(to.InputOffsetCounts[0], 9);
    // The source has 1 here. The target's own 0 has to survive the copy, like the version, range
    // count, setup byte and offsets above.
    EXPECT_EQ(to.SampleRateDiffers, 0);
}

TEST_F(InstConfigTest, RecordingIsActiveInsideTheWindowWhileTheLoggerSaysSo)
{
    struct Case
    {
        int statusWords;
        int word6;
        std::int64_t clock;
        bool active;
    };
    // Both ends of the window count as inside: 1000 and 2000 are active, 999 and 2001 are not. The
    // flag sits in the high byte of status word 6, so 0x00FF, with only the low byte set, means
    // not recording. Seven words are enough to hold word 6; with six it is missing and the answer
    // is no.
    const Case cases[] = {
        {21, 0x0100, 1000, true},  {21, 0x0100, 2000, true}, {21, 0x0100, 1500, true},
        {21, 0x0100, 999, false},  {21, 0x0100, 2001, false}, {21, 0x00FF, 1500, false},
        {7, 0x0100, 1500, true},   {6, 0x0100, 1500, false},  {0, 0, 1500, false},
    };
    for (const Case &k : cases) {
        CInstConfig c;
        c.StatusRegs = Words(k.statusWords, {});
        if (k.statusWords > 6)
            c.StatusRegs[6] = std::uint16_t(k.word6);
        c.RecordingStartTime = 1000;
        c.RecordingEndTime = 2000;
        c.InstrumentClock = k.clock;
        EXPECT_EQ(c.IsRecordingActive(), k.active) << k.statusWords << " " << k.word6 << " " << k.clock;
    }
}

TEST_F(InstConfigTest, StatusSecondsNeedTwentyOneWords)
{
    CInstConfig c;
    // Words 14 and 15 are both present here, yet the result must be 0: the length of the whole
    // block decides, not whether the two words can be reached.
    c.StatusRegs = Words(20, {{14, 3}, {15, 4}});
    EXPECT_EQ(c.GetStatusSeconds(), 0u);
    c.StatusRegs = Words(21, {{14, 3}, {15, 4}});
    EXPECT_EQ(c.GetStatusSeconds(), 3u * 65536u + 4u);
    // The largest value guards the unsigned arithmetic: a signed high half would not give
    // 4294967295.
    c.StatusRegs = Words(21, {{14, 0xFFFF}, {15, 0xFFFF}});
    EXPECT_EQ(c.GetStatusSeconds(), 0xFFFFFFFFu);
}

TEST_F(InstConfigTest, SetStorageRate)
{
    CInstConfig c;
    // The fraction counts 1/65536 of a second, so 0x4000 is a quarter of a second and the period
    // is 3.25 s.
    c.SetStorageRate(3, 0x4000);
    EXPECT_EQ(c.FunctionTable.StorageRateWholePart, 3);
    EXPECT_EQ(c.FunctionTable.StorageRateFractPart, 0x4000);
}

// ---- memory, period and serial texts -----------------------------------------------

TEST_F(InstConfigTest, MemorySizeAndUse)
{
    CInstConfig c;
    // Word 24 is the number of pages and word 25 the bytes in each: 512 x 256 = 131072. Status
    // word 7 counts full pages and word 8 the bytes beyond them: 10 x 256 + 100 = 2660.
    c.IdentityRegs = Words(43, {{24, 512}, {25, 256}});
    c.StatusRegs = Words(21, {{7, 10}, {8, 100}});
    EXPECT_EQ(c.GetMemorySize(), 131072u);
    EXPECT_EQ(c.GetMemoryUsed(), 2660u);
    // With 25 words the page size, word 25, is missing and counts as 0. The size becomes 0, and of
    // the used memory only the 100 odd bytes remain.
    c.IdentityRegs = Words(25, {{24, 512}});
    EXPECT_EQ(c.GetMemorySize(), 0u);
    EXPECT_EQ(c.GetMemoryUsed(), 10u * 0u + 100u);
    c.IdentityRegs = Words(43, {{24, 512}, {25, 256}});
    // Now status word 8 is the missing one, so only the full pages count: 10 x 256 = 2560.
    c.StatusRegs = Words(8, {{7, 10}});
    EXPECT_EQ(c.GetMemoryUsed(), 2560u);
    c.StatusRegs.clear();
    EXPECT_EQ(c.GetMemoryUsed(), 0u);
}

TEST_F(InstConfigTest, EstimateOfTheMemoryARecordingNeeds)
{
    struct Case
    {
        const char *what;
        int model;
        int enabledRows;
        std::int64_t window;
        int headerBytes;
        int bytesPerValue;
        int needed;
    };
    // The default period is 10 s, so three days give 25920 records and one more for the start. At
    // (256 - 16) / 2 = 120 rows a page, 25921 records take 217 pages, and one further page is
    // added. Where no rows can be counted, the answer is a flat two pages, 512 bytes. A window
    // over a year is cut to 31536000 s, and a negative one becomes 4838400 s, which is 4033 pages
    // of data.
    const Case cases[] = {
        // 120 two-byte rows fit a 256-byte page after a 16-byte header.
        {"three days", 5306, 1, 259200, 16, 2, 256 * (1 + 217)},
        {"two years count as one", 5306, 1, 2 * 31536000LL, 16, 2, 256 * (1 + 26281)},
        {"end before start counts as 56 days", 5306, 1, -5, 16, 2, 256 * (1 + 4033)},
        {"no enabled channel", 5306, 0, 259200, 16, 2, 512},
        {"event model", 5256, 1, 259200, 16, 2, 512},
        {"header larger than the page", 5306, 1, 259200, 300, 2, 512},
        {"header fills the page", 5306, 1, 259200, 256, 2, 512},
        {"bytes per value unknown", 5306, 1, 259200, 16, 0, 256 * (2 + 217)},
    };
    for (const Case &k : cases) {
        CInstConfig c = WithModel(k.model);
        // Words 28 and 31 are the header bytes and the bytes per value; together with the page
        // size in word 25 they fix how many rows fit a page.
        c.IdentityRegs = Words(43, {{24, 512}, {25, 256}, {28, k.headerBytes}, {31, k.bytesPerValue}});
        c.StatusRegs = Words(21, {{7, 10}, {8, 100}});
        AddRow(c, 1, 0, k.enabledRows > 0 ? 1 : 0);
        // A second row that is always disabled. If it were counted, a page would hold 60 rows
        // instead of 120 and the needed size would nearly double.
        AddRow(c, 1, 1, 0);
        c.RecordingStartTime = 1000000;
        c.RecordingEndTime = 1000000 + k.window;
        // All outputs start at -1, a value none of the cases expects, so an output that was never
        // written fails the comparison.
        int freeBytes = -1, needed = -1, total = -1, page = -1;
        c.EstimateMemoryUse(freeBytes, needed, total, page);
        EXPECT_EQ(needed, k.needed) << k.what;
        EXPECT_EQ(total, 131072) << k.what;
        EXPECT_EQ(page, 256) << k.what;
        EXPECT_EQ(freeBytes, 131072 - 2660) << k.what;
    }
}

TEST_F(InstConfigTest, EstimateForTheLargestMemoryAndAYearAtTheShortestPeriod)
{
    // 65535 pages and a year at 125 ms (252288001 records): the products pass 32 bits; a
    // result beyond an int comes back as INT_MAX.
    struct Case
    {
        const char *what;
        int pageSize;
        int usedPages;
        int enabledRows;
        int bytesPerValue;
        int freeBytes;
        int needed;
        int total;
        bool tooLarge; // the sheet asks before such a recording
    };
    // In the first case the free space is 35535 x 65535 - 5 = 2328786220 bytes, above INT_MAX, and
    // so is the total, while the needed size still fits. In the second only the needed size is
    // held at INT_MAX.
    const Case cases[] = {
        // 32759 rows a page: 7702 pages and the first; memory 65535 x 65535, 30000 pages used.
        {"pages of 65535 bytes", 65535, 30000, 1, 2, INT_MAX, 7703 * 65535, INT_MAX, false},
        // 15 rows a page: 16819201 pages and the first, 4305715712 bytes (past 32 bits even
        // unsigned).
        {"pages of 256 bytes", 256, 100, 4, 4, 65435 * 256 - 5, INT_MAX, 65535 * 256, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        CInstConfig c = WithModel(5306);
        c.IdentityRegs = Words(43, {{24, 65535}, {25, k.pageSize}, {28, 16}, {31, k.bytesPerValue}});
        c.StatusRegs = Words(21, {{7, k.usedPages}, {8, 5}});
        for (int i = 0; i < 4; ++i)
            AddRow(c, 1, i, i < k.enabledRows ? 1 : 0);
        // 8192 / 65536 is 0.125 s, eight records a second: 8 x 31536000 plus one gives the
        // 252288001 records.
        c.SetStorageRate(0, 8192);
        c.RecordingStartTime = 1000000;
        c.RecordingEndTime = 1000000 + 31536000;
        int freeBytes = -1, needed = -1, total = -1, page = -1;
        c.EstimateMemoryUse(freeBytes, needed, total, page);
        EXPECT_EQ(page, k.pageSize);
        EXPECT_EQ(total, k.total);
        EXPECT_EQ(freeBytes, k.freeBytes);
        EXPECT_EQ(needed, k.needed);
        // Holding results at INT_MAX must keep this comparison meaningful: 504816105 stays below
        // the held total, and a held need still exceeds the real total of 16776960.
        EXPECT_EQ(needed > total, k.tooLarge);
    }
}

TEST_F(InstConfigTest, EstimateNeedsTheWholeDirectory)
{
    CInstConfig c;
    // Thirty-one words end at word 30, just short of the bytes per value in word 31. The estimate
    // throws here, unlike the size and use getters, which take a missing word as 0.
    c.IdentityRegs = Words(31, {});
    int a = 0, b = 0, d = 0, e = 0;
    EXPECT_THROW(c.EstimateMemoryUse(a, b, d, e), std::out_of_range);
    // More used than there is: no negative free space.
    c.IdentityRegs = Words(43, {{24, 2}, {25, 256}, {31, 2}});
    // Five used pages of 256 bytes against two that exist would leave -768 bytes free; the result
    // is held at 0.
    c.StatusRegs = Words(21, {{7, 5}});
    c.EstimateMemoryUse(a, b, d, e);
    EXPECT_EQ(a, 0);
}

TEST_F(InstConfigTest, StorageIntervalTexts)
{
    struct Case
    {
        int whole, fraction;
        QString text;
    };
    const QString days = LoadResString(Str::k616_Dias).replace(QStringLiteral("%D"), QStringLiteral("1"));
    // Days are split off first, and the rest chooses the form. 90000 s is one day and 3600 s, so
    // the hour form follows the day text; 172861 s is two days and 61 s, which reads 01:01. A
    // whole day has no rest and shows the day text alone. Below one second the fraction is shown
    // in milliseconds: 8192 x 1000 / 65536 = 125.
    const Case cases[] = {
        {0, 8192, QStringLiteral("125 ms")},
        {0, 0, QStringLiteral("0 ms")},
        {5, 0, QStringLiteral("05 s")},
        {90, 0, QStringLiteral("01:30 (min:s)")},
        {3600, 0, QStringLiteral("01:00:00 (h:min:s)")},
        {86400, 0, days},
        {90000, 0, days + QStringLiteral("01:00:00 (h:min:s)")},
        {2 * 86400 + 61, 0, QStringLiteral("2 días, 01:01 (min:s)")},
    };
    for (const Case &k : cases) {
        CInstConfig c;
        c.SetStorageRate(k.whole, k.fraction);
        // Leftover text shows that the method replaces the string and does not append to it.
        QString out = QStringLiteral("old");
        c.FormatStorageInterval(out);
        EXPECT_EQ(out, k.text) << k.whole;
    }
    // The day cases above are built from the same resource and would follow any change to it. This
    // literal pins the wording, with its trailing comma and space, which the time part relies on
    // as a separator.
    EXPECT_EQ(days, QStringLiteral("1 días, "));
}

TEST_F(InstConfigTest, StorageIntervalDoublesWhileRecording)
{
    CInstConfig c;
    c.SetStorageRate(10, 0);
    // Word 6 together with the window and clock below makes the recording active, without which
    // word 9 has no effect. The low byte of word 9 is the number of doublings, here 2; the 3 in
    // the high byte must not count.
    c.StatusRegs = Words(21, {{6, 0x0100}, {9, 0x0302}});
    c.RecordingStartTime = 0;
    c.RecordingEndTime = 100;
    c.InstrumentClock = 50;
    QString out;
    c.FormatStorageInterval(out);
    // 10 s doubled twice is 40 s. Three doublings, from the wrong byte, would give 80 s and so
    // show up as 01:20.
    EXPECT_EQ(out, QStringLiteral("40 s"));
    // The fraction's top bit carries into the seconds.
    c.SetStorageRate(0, 0x8000);
    // One doubling of 0x8000, half a second, is 0x10000, which no longer fits the fraction and has
    // to become one whole second.
    c.StatusRegs[9] = 1;
    c.FormatStorageInterval(out);
    EXPECT_EQ(out, QStringLiteral("01 s"));
    // Not recording: no doubling.
    c.InstrumentClock = 500;
    c.FormatStorageInterval(out);
    EXPECT_EQ(out, QStringLiteral("500 ms"));
    // An absurd count does not overflow into nonsense.
    c.InstrumentClock = 50;
    c.SetStorageRate(1, 0);
    c.StatusRegs[9] = 0xFF;
    c.FormatStorageInterval(out);
    // After 255 doublings no particular text is expected, only that some text is produced.
    EXPECT_FALSE(out.isEmpty());
}

TEST_F(InstConfigTest, SerialNumberTexts)
{
    struct Case
    {
        std::vector<std::uint16_t> words;
        const char *text;
    };
    // The serial number spans two registers, the high half in word 3 and the low half in word 4.
    auto serial = [](std::uint32_t s) { return Words(5, {{3, int(s >> 16)}, {4, int(s & 0xFFFF)}}); };
    // The top five bits are the year index, the next four the month, the next four the plant and
    // the low 19 the running number. Index 5 gives F, month 3 gives D and plant 2 gives GW, after
    // the number 12345.
    const std::uint32_t composed = (5u << 27) | (3u << 23) | (2u << 19) | 12345u;
    // An index beyond its table falls back to the first entry: year 31, month 12 and plant 7 give
    // the same AADv as zero. The case with 0x7FFFF has the largest running number the 19 bits
    // hold, 524287. In the last one 0x2800 is the high half alone, whose top five bits are 5,
    // hence F.
    const Case cases[] = {
        {serial(0), "0AADv"},
        {serial(composed), "12345FDGW"},
        {serial(0xF8000000u), "0AADv"},                       // year index 31
        {serial((22u << 27) | (11u << 23) | (6u << 19) | 0x7FFFF), "524287ZMCY"},
        {serial((12u << 23) | (7u << 19)), "0AADv"},           // month 12, plant 7
        {Words(3, {}), "0AADv"},
        {Words(4, {{3, 0x2800}}), "0FADv"},                    // word 4 missing counts as 0
    };
    for (const Case &k : cases) {
        CInstConfig c;
        c.IdentityRegs = k.words;
        EXPECT_EQ(c.GetSerialNumberText(), QString::fromLatin1(k.text)) << k.text;
        QString out;
        c.GetSerialNumberText(out);
        EXPECT_EQ(out, QString::fromLatin1(k.text));
    }
}

// ---- channel rows ------------------------------------------------------------------

TEST_F(InstConfigTest, DerivedApparentPowerChannel)
{
    CInstConfig c = WithModel(5450);
    AddRow(c, 1, 0);
    AddRow(c, 1, 1);
    EXPECT_EQ(c.CountEnabledChannels(), 2);
    EXPECT_EQ(c.GetEnabledChannel(0), 0);
    EXPECT_EQ(c.GetEnabledChannel(1), 1);
    // Position 2 is the derived channel: this model adds it after its two enabled rows. It is not
    // included in the count of enabled channels and has no row behind it, so its function code and
    // index are -1.
    EXPECT_EQ(c.GetEnabledChannel(2), 2);
    EXPECT_EQ(c.GetEnabledChannel(3), -1);
    EXPECT_EQ(c.GetChannelFunctionCode(2), -1);
    EXPECT_EQ(c.GetChannelFunctionIndex(2), -1);
    EXPECT_EQ(c.GetChannelFunctionIndex(1), 1);
    c.ModelRow.words[kWordUserUnit] = 1;
    EXPECT_EQ(c.GetChannelUnit(2, false), QStringLiteral("VA"));
    EXPECT_EQ(c.GetChannelUnit(0, true), GetChannelDefUnit(FindChannelDef(1, 0, 5450)));
    // Its decimals are the mean of the two real channels', rounded up.
    const int p0 = GetChannelDefPrecision(FindChannelDef(1, 0, 5450));
    const int p1 = GetChannelDefPrecision(FindChannelDef(1, 1, 5450));
    // With decimals of 1 and 2, for example, (1 + 2 + 1) / 2 gives 2; without the added 1 the
    // integer division would round down to 1.
    EXPECT_EQ(c.GetChannelPrecision(2), (p0 + p1 + 1) / 2);

    // The contrast: on this model no channel is derived, and the disabled second row is skipped,
    // so position 1 already gives -1.
    CInstConfig other = WithModel(5306);
    AddRow(other, 1, 0);
    AddRow(other, 1, 1, 0);
    EXPECT_EQ(other.GetEnabledChannel(0), 0);
    EXPECT_EQ(other.GetEnabledChannel(1), -1);
    EXPECT_EQ(other.GetEnabledChannel(-1), -1);
}

TEST_F(InstConfigTest, UserUnits)
{
    CInstConfig c;
    // A unit of four blanks counts as no unit at all and reads back empty.
    c.SetUserUnits(0, QStringLiteral("    "));
    EXPECT_EQ(c.GetUserUnits(0), QString());
    c.SetUserUnits(1, QStringLiteral("mA"));
    EXPECT_EQ(c.GetUserUnits(1), QStringLiteral("mA"));
    // A unit fills four places. Shorter text is padded with zeros, and the fifth character of a
    // longer one is dropped, so kPa/s becomes kPa/.
    EXPECT_EQ(c.UserUnits[1][2], 0);
    EXPECT_EQ(c.UserUnits[1][3], 0);
    c.SetUserUnits(2, QStringLiteral("kPa/s"));
    EXPECT_EQ(c.GetUserUnits(2), QStringLiteral("kPa/"));
    // Written over the longer kPa/, one character must clear the three places after it. It also
    // lies outside ASCII, so it checks that units are not narrowed to plain bytes.
    c.SetUserUnits(2, QStringLiteral("Ω"));
    EXPECT_EQ(c.GetUserUnits(2), QStringLiteral("Ω"));
    EXPECT_THROW(c.SetUserUnits(4, QStringLiteral("x")), std::out_of_range);
}

TEST_F(InstConfigTest, UserUnitReplacesTheDefinitionUnitWhereTheModelAllowsIt)
{
    CInstConfig c = WithModel(5271);  // user units allowed
    AddRow(c, 3, 0);
    const QString definition = GetChannelDefUnit(FindChannelDef(3, 0, 5271));
    EXPECT_EQ(c.GetChannelUnit(0, false), definition);
    c.SetUserUnits(0, QStringLiteral("bar"));
    EXPECT_EQ(c.GetChannelUnit(0, false), QStringLiteral("bar"));
    EXPECT_EQ(c.GetChannelUnit(0, true), definition);
    QString out;
    // This overload takes the row before the flag. As in the other one, 0 gives the user's unit
    // and 1 the definition's.
    c.GetChannelUnit(out, 0, 0);
    EXPECT_EQ(out, QStringLiteral("bar"));
    c.GetChannelUnit(out, 0, 1);
    EXPECT_EQ(out, definition);
    EXPECT_EQ(c.GetChannelUnit(3, false), QString());
    // The text bar is still stored. Clearing the model's flag alone must bring back the
    // definition's unit.
    c.ModelRow.words[kWordUserUnit] = 0;
    EXPECT_EQ(c.GetChannelUnit(0, false), definition);
}

TEST_F(InstConfigTest, DecimalsFollowTheGain)
{
    struct Case
    {
        double gain, scaler;
        int decimals, expected;
    };
    // Each power of ten in the size of gain x scaler removes one decimal, and each one below 1
    // adds one, never going under 0. A gain of 250 takes two from 3 and leaves 1; 0.002 adds three
    // to 0. 9.99 removes none but 10.0 removes one. The sign is ignored: 2.0 x -6.25 has size 12.5
    // and takes one decimal. A product of 0 has no power of ten, so the decimals stay.
    const Case cases[] = {
        {0.5, 1.0, 2, 3}, {250.0, 1.0, 3, 1}, {250.0, 1.0, 1, 0}, {1.0, 1.0, 2, 2},
        {0.002, 1.0, 0, 3}, {9.99, 1.0, 2, 2}, {10.0, 1.0, 2, 1}, {1.0, 0.0, 2, 2}, {2.0, -6.25, 1, 0},
    };
    for (const Case &k : cases) {
        CInstConfig c;
        c.SetUserGain(k.gain, 1);
        c.LinearityScaler[1] = k.scaler;
        EXPECT_EQ(c.AdjustPrecisionForGain(1, k.decimals), k.expected) << k.gain << " " << k.scaler;
    }
    CInstConfig c;
    // An infinite or undefined scaler has no usable power of ten either, and the decimals come
    // back unchanged.
    c.LinearityScaler[0] = HUGE_VAL;
    EXPECT_EQ(c.AdjustPrecisionForGain(0, 2), 2);
    c.LinearityScaler[0] = std::nan("");
    EXPECT_EQ(c.AdjustPrecisionForGain(0, 2), 2);
    EXPECT_THROW(c.AdjustPrecisionForGain(-1, 2), std::out_of_range);
}

TEST_F(InstConfigTest, LinearityFromItsPoints)
{
    CInstConfig c;
    // Two equal input points would make the slope divide by zero. UpdateLinearity replaces such a
    // pair with 4 and 20 and keeps the display points.
    c.LinearityLow[0] = 7;
    c.LinearityHigh[0] = 7;
    c.LinearityDisplayLow[0] = 0.0;
    c.LinearityDisplayHigh[0] = 100.0;
    c.LinearityLow[1] = 0;
    c.LinearityHigh[1] = 1000;
    c.LinearityDisplayLow[1] = -50.0;
    c.LinearityDisplayHigh[1] = 50.0;
    c.UpdateLinearity();
    EXPECT_EQ(c.LinearityLow[0], 4);
    EXPECT_EQ(c.LinearityHigh[0], 20);
    // The slope is (100 - 0) / (20 - 4) = 6.25, and the offset is 0 - 4 x 6.25 = -25, so input 4
    // displays 0 and input 20 displays 100.
    EXPECT_DOUBLE_EQ(c.LinearityScaler[0], 6.25);
    EXPECT_DOUBLE_EQ(c.LinearityOffset[0], -25.0);
    EXPECT_DOUBLE_EQ(c.LinearityScaler[1], 0.1);
    EXPECT_DOUBLE_EQ(c.LinearityOffset[1], -50.0);
}

TEST_F(InstConfigTest, RangeModelRowsFollowEachInputsRange)
{
    CInstConfig c = WithModel(5271);
    AddRow(c, 1, 0);
    AddRow(c, 1, 1);
    // Each entry is the range of one input. On this model range 2 turns its row into function code
    // 3 and range 1 into code 2, while the function index stays.
    c.InputGainChannel = {2, 1, 0, 0};
    c.UpdateLinearity();
    // A reference, not a copy, so the checks after the second UpdateLinearity see the rows as
    // changed by it.
    const auto &rows = c.FunctionTable.Channels;
    EXPECT_EQ(rows[0].FunctionCode, 3);
    EXPECT_EQ(rows[0].FunctionIndex, 0);
    EXPECT_EQ(rows[0].Conversion, kConvDc10V);
    EXPECT_EQ(rows[0].DefIndex, FindChannelDef(3, 0, 5271));
    EXPECT_EQ(rows[1].FunctionCode, 2);
    EXPECT_EQ(rows[1].FunctionIndex, 1);
    EXPECT_EQ(rows[1].Conversion, kConvDc1V);
    // A range the model does not have leaves the row as it is.
    c.InputGainChannel = {5, 0, 0, 0};
    c.UpdateLinearity();
    EXPECT_EQ(rows[0].FunctionCode, 3);
    // Range 0 is a valid range and maps to code 1, so this row changes even though its neighbour,
    // with range 5, is left alone.
    EXPECT_EQ(rows[1].FunctionCode, 1);
}

TEST_F(InstConfigTest, ThermocoupleModelRowsTakeTypeAndUnit)
{
    CInstConfig c = WithModel(5538);
    // One row carries the two top bits 0xC0 and the other does not. Only the lower part of the
    // code may be rewritten, so the first must become 0xC6 and the second plain 6.
    AddRow(c, 0xC0 | 0, 1);
    AddRow(c, 0, 2);
    c.TcType = 1;     // K
    c.TempUnits = 2;  // kelvin
    c.UpdateLinearity();
    const auto &rows = c.FunctionTable.Channels;
    EXPECT_EQ(rows[0].FunctionCode, 0xC0 | 6);
    EXPECT_EQ(rows[0].FunctionIndex, 1);
    EXPECT_EQ(rows[1].FunctionCode, 6);
    EXPECT_EQ(rows[1].FunctionIndex, 2);
    EXPECT_EQ(rows[1].Conversion, kConvThermocoupleFirst + 6);
    EXPECT_EQ(rows[1].DefIndex, FindChannelDef(6, 2, 5538));
}

TEST_F(InstConfigTest, ComparingChannelSetups)
{
    struct Case
    {
        int rowsA, rowsB, periodA, periodB, droppedInB, expected;
    };
    // 3 means the row counts differ, 1 that only the storage period does, and 0 that nothing
    // relevant does. With no rows on either side the period does not matter. Rows marked as
    // dropped are removed before counting: in the third case the extra row in b goes and only the
    // period is left.
    const Case cases[] = {
        {2, 2, 10, 60, 0, 1}, {2, 2, 10, 10, 0, 0}, {2, 2, 10, 60, 1, 1},
        {2, 3, 10, 10, 0, 3}, {0, 0, 10, 60, 0, 0}, {1, 0, 10, 10, 1, 3},
    };
    for (const Case &k : cases) {
        CInstConfig a, b;
        for (int r = 0; r < k.rowsA; ++r)
            AddRow(a, 1, r);
        for (int r = 0; r < k.rowsB; ++r)
            AddRow(b, 1, r);
        for (int r = 0; r < k.droppedInB; ++r)
            AddRow(b, -1, 9);
        a.SetStorageRate(k.periodA, 0);
        b.SetStorageRate(k.periodB, 0);
        EXPECT_EQ(a.CompareChannelSetup(b), k.expected) << k.rowsA << " " << k.rowsB << " " << k.droppedInB;
        // The comparison changes its argument too: the marked rows are gone from b afterwards, not
        // just skipped.
        EXPECT_EQ(int(b.FunctionTable.Channels.size()), k.rowsB);
    }
    // Marked rows go wherever they are; the others keep their order.
    CInstConfig a, b;
    // Both -1 and -2 mark a row for removal. One is placed first and one between two real rows,
    // where removing while stepping through could miss the row that follows.
    AddRow(a, -2, 0);
    AddRow(a, 1, 5);
    AddRow(a, -1, 0);
    AddRow(a, 1, 6);
    a.CompareChannelSetup(b);
    ASSERT_EQ(a.FunctionTable.Channels.size(), 2u);
    EXPECT_EQ(a.FunctionTable.Channels[0].FunctionIndex, 5);
    EXPECT_EQ(a.FunctionTable.Channels[1].FunctionIndex, 6);
}

TEST_F(InstConfigTest, AlarmsOfRowsAndOfMissingRows)
{
    CInstConfig c;
    AddRow(c, 1, 0);
    const ChannelAlarmType alarm{4, 1, -3, -9, 2.5, -7.25};
    c.SetChannelAlarm(0, alarm);
    c.SetChannelAlarm(1, alarm);  // no such row: nothing happens
    // Filled with nines so that asking for a missing row must overwrite the output with zeros, not
    // leave it as it was.
    ChannelAlarmType out{9, 9, 9, 9, 9.0, 9.0};
    c.FunctionTable.GetChannelAlarm(0, out);
    EXPECT_EQ(out.AlarmType, 4);
    EXPECT_EQ(out.AlarmInclusive, 1);
    EXPECT_EQ(out.RawHigh, -3);
    EXPECT_EQ(out.RawLow, -9);
    EXPECT_DOUBLE_EQ(out.HighLimit, 2.5);
    EXPECT_DOUBLE_EQ(out.LowLimit, -7.25);
    c.FunctionTable.GetChannelAlarm(1, out);
    EXPECT_EQ(out.AlarmType, 0);
    EXPECT_DOUBLE_EQ(out.LowLimit, 0.0);
    c.FunctionTable.GetChannelAlarm(-1, out);
    EXPECT_EQ(out.RawHigh, 0);
}

TEST_F(InstConfigTest, DefinitionLookupIsCached)
{
    CInstConfig c = WithModel(5306);
    AddRow(c, 1, 2);
    EXPECT_EQ(c.FunctionTable.Channels[0].DefIndex, -1);
    // The first query looks the definition up and stores the result in the row, so later queries
    // can take it from there. Code that changes a row's function must therefore refresh this index
    // as well.
    const int d = c.GetChannelDefIndex(0);
    EXPECT_EQ(d, FindChannelDef(1, 2, 5306));
    EXPECT_EQ(c.FunctionTable.Channels[0].DefIndex, d);
    EXPECT_EQ(c.GetChannelDefIndex(1), -1);
    EXPECT_EQ(c.GetChannelDefIndex(-1), -1);
    EXPECT_DOUBLE_EQ(c.GetChannelScale(0), GetChannelDefScale(d));
    EXPECT_DOUBLE_EQ(c.GetChannelScale(3), 0.0);
    EXPECT_EQ(c.GetChannelPrecision(3), 0);
}

TEST_F(InstConfigTest, ChannelTextsForLists)
{
    CInstConfig c = WithModel(5306);  // shows the input ratio
    AddRow(c, 1, 0);
    AddRow(c, 1, 1, 0);
    c.SetUserGain(0.05, 0);
    QString gain0, gain1;
    FormatSignificantDecimals(gain0, c.GetUserGain(0), 2);
    FormatSignificantDecimals(gain1, 1.0, 2);
    // Expects a leading blank, the label, the range if there is one, and the ratio after X. An
    // empty range must not leave a double blank.
    auto text = [&](int row, const QString &gain) {
        QString t = QStringLiteral(" ") + GetChannelDefLabel(FindChannelDef(1, row, 5306));
        const QString range = GetRangeLabel(row, 5306, 0);
        if (!range.isEmpty())
            t += QStringLiteral(" ") + range;
        return t + QStringLiteral(" X ") + gain;
    };
    QStringList out{QStringLiteral("old")};
    c.GetChannelDescriptions(out);
    EXPECT_EQ(out, QStringList{text(0, gain0)});
    c.GetChannelListTexts(out);
    // The descriptions list the enabled rows only, while this list has every row and marks the
    // disabled ones. The old entry is gone in both: the list is replaced, not extended.
    EXPECT_EQ(out, (QStringList{text(0, gain0), text(1, gain1) + QStringLiteral(" (Desactivado)")}));

    CInstConfig plain = WithModel(5541);  // no ratio
    AddRow(plain, 1, 3);
    plain.GetChannelDescriptions(out);
    // The definition is found by the row's function index, 3, but the range label is asked for
    // with 0. The lambda above cannot tell the two apart, since there position and index are
    // equal. No ratio follows on this model.
    EXPECT_EQ(out, QStringList{QStringLiteral(" ") + GetChannelDefLabel(FindChannelDef(1, 3, 5541))
                               + [&] {
                                     const QString r = GetRangeLabel(0, 5541, 0);
                                     return r.isEmpty() ? QString() : QStringLiteral(" ") + r;
                                 }()});
}

TEST_F(InstConfigTest, ChannelTextsPastTheInputs)
{
    CInstConfig c = WithModel(5306);
    for (int r = 0; r < 6; ++r)
        AddRow(c, 1, r);  // rows 4 and 5 have no definition
    QStringList out;
    c.GetChannelListTexts(out);
    // The size is asserted, which ends the test on failure, because the next line reads the last
    // entry.
    ASSERT_EQ(out.size(), 6);
    // Without a definition only the leading blank remains, with no range or ratio, and a row past
    // the four inputs must not be used as an index into their gains.
    EXPECT_EQ(out[5], QStringLiteral(" "));
}

// ---- identity, status and instrument information -----------------------------------

TEST_F(InstConfigTest, IdentityRegistersRefreshTheIdentity)
{
    CInstConfig c;
    // Word 1 packs the two version bytes, words 3 and 4 the serial number: 1 x 65536 + 2 = 65538.
    // All its index bits are zero, so its text ends in AADv.
    const auto bytes = BigEndian(Words(43, {{1, 0x0102}, {2, 5306}, {3, 1}, {4, 2}, {7, 0x0305}}));
    c.SetIdentityRegisters(bytes.data(), 43);
    EXPECT_EQ(c.IdentityRegs.size(), 43u);
    EXPECT_EQ(c.VersionHigh, 1);
    EXPECT_EQ(c.VersionLow, 2);
    EXPECT_EQ(c.InstrumentModel, 5306);
    EXPECT_EQ(c.SerialNumber, 65538u);
    EXPECT_EQ(c.FirmwareVersion, 0x0305);
    EXPECT_EQ(c.SerialNumberText, QStringLiteral("65538AADv"));
    EXPECT_EQ(c.SerialNumberText, c.GetSerialNumberText());

    struct Case
    {
        int words;
        int model, versionLow;
        unsigned serial;
        int firmware;
    };
    // The same object is reused, so a field whose word is missing must return to 0 and not keep
    // the value of the block before. With four words the high half of the serial number is there,
    // but without the low half it stays 0, not 65536.
    const Case cases[] = {{1, 0, 0, 0, 0}, {2, 0, 2, 0, 0}, {3, 5306, 2, 0, 0},
                          {4, 5306, 2, 0, 0}, {5, 5306, 2, 65538, 0}, {8, 5306, 2, 65538, 0x0305}};
    for (const Case &k : cases) {
        c.SetIdentityRegisters(bytes.data(), k.words);
        EXPECT_EQ(c.InstrumentModel, k.model) << k.words;
        EXPECT_EQ(c.VersionLow, k.versionLow) << k.words;
        EXPECT_EQ(c.SerialNumber, k.serial) << k.words;
        EXPECT_EQ(c.FirmwareVersion, k.firmware) << k.words;
    }
    // A null pointer empties the registers, whatever count comes with it.
    c.SetIdentityRegisters(nullptr, 10);
    EXPECT_TRUE(c.IdentityRegs.empty());
}

TEST_F(InstConfigTest, StatusRegistersArePaddedAndSetTheClock)
{
    CInstConfig c;
    // Word 6 carries the session count in its low byte, here 7, beside the recording flag in the
    // high byte. Word 11 is the battery voltage in hundredths, and words 2 and 3 the clock.
    const auto bytes = BigEndian(Words(12, {{2, 0}, {3, 0}, {6, 0x0107}, {11, 412}}));
    c.SetStatusRegisters(bytes.data(), 12);
    ASSERT_EQ(c.StatusRegs.size(), 21u);
    for (int k = 12; k < 21; ++k)
        EXPECT_EQ(c.StatusRegs[std::size_t(k)], 0);
    EXPECT_EQ(c.BatteryCentivolts, 412);
    EXPECT_EQ(c.SessionCount, 7);
    EXPECT_EQ(c.InstrumentClock, Epoch2000());
    EXPECT_EQ(c.ClockOffset, Epoch2000() - kPinnedNow);

    // A logger clock a little ahead of the PC.
    const std::uint32_t ahead = std::uint32_t(kPinnedNow - Epoch2000() + 90);
    // The seconds are split into a high and a low word, as the clock registers hold them. The
    // block of 30 words must keep its length: 21 is a minimum, not a limit.
    const auto later = BigEndian(Words(30, {{2, int(ahead >> 16)}, {3, int(ahead & 0xFFFF)}}));
    c.SetStatusRegisters(later.data(), 30);
    EXPECT_EQ(c.StatusRegs.size(), 30u);
    EXPECT_EQ(c.ClockOffset, 90);
    EXPECT_EQ(c.InstrumentClock, kPinnedNow + 90);
}

TEST_F(InstConfigTest, FirmwareCompatibility)
{
    struct Case
    {
        std::vector<std::uint16_t> words;
        int result;
        int message;
        unsigned type;
    };
    // The checks run in order of severity. An unusable word 0 or a missing word 5 or 6 refuses the
    // logger with -1; a zero in word 6 gives 1; a zero or missing word 7 gives 2. The block of six
    // words lacks word 6 and is refused, while one of seven lacks only word 7 and gets the milder
    // result.
    const Case cases[] = {
        {Words(43, {{0, 3}, {5, 1}, {6, 1}, {7, 1}}), -1, 192, MB_ICONHAND},
        {Words(6, {{0, 1}, {5, 1}}), -1, 192, MB_ICONHAND},
        {Words(43, {{0, 1}, {5, 0}, {6, 1}, {7, 1}}), -1, 192, MB_ICONHAND},
        {Words(43, {{0, 2}, {5, 1}, {6, 0}, {7, 1}}), 1, 191, MB_OK},
        {Words(43, {{0, 1}, {5, 1}, {6, 1}, {7, 0}}), 2, 190, MB_OK},
        {Words(7, {{0, 1}, {5, 1}, {6, 1}}), 2, 190, MB_OK},
        {Words(43, {{0, 1}, {5, 3}, {6, 1}, {7, 0x0102}}), 0, 0, 0},
    };
    for (const Case &k : cases) {
        CInstConfig c;
        c.IdentityRegs = k.words;
        messages.Clear();
        EXPECT_EQ(c.CheckFirmwareCompatibility(), k.result);
        if (k.message == 0) {
            EXPECT_EQ(messages.Count(), 0);
            continue;
        }
        ASSERT_EQ(messages.Count(), 1) << k.message;
        EXPECT_EQ(messages.Shown()[0].text, LoadResString(unsigned(k.message)));
        // The low byte holds the button and icon bits; masking leaves any further flags out of the
        // comparison.
        EXPECT_EQ(messages.Shown()[0].type & 0xFF, k.type);
        if (k.result == -1) {
            EXPECT_EQ(messages.Shown()[0].caption, QString());
        }
    }
}

TEST_F(InstConfigTest, InstrumentInformationVersionTwo)
{
    fixture::InstrumentInfoBlock b;
    b.version = 2;
    b.versionHigh = 4;
    b.versionLow = 9;
    b.model = 5271;
    b.serial = 0x00030004;
    // Each entry is A, B, C and the scale code. This version has no place for C, so the 99s serve
    // to reveal a C that is read anyway.
    b.ranges = {{{1, 2, 99, 0x0003}, {3, 4, 99, 0x0004}, {5, 6, 99, 0x0105}},
                {{7, 8, 99, 0x0006}, {9, 10, 99, 0x0007}, {11, 12, 99, 0xFF01}}};
    const auto bytes = b.Build();
    // The 32-byte header is followed by 2 x 3 entries of three 16-bit words, 6 x 6 = 36 bytes.
    ASSERT_EQ(bytes.size(), 32u + 36u);
    CInstConfig c;
    // Marks in a table this version does not carry and in an input the block does not describe;
    // decoding must leave both as they are.
    c.RangeTableC[1][2] = 55;
    c.RangeTableA[2][0] = 66;
    ASSERT_TRUE(c.DecodeInstrumentInfo(bytes.data(), int(bytes.size())));
    EXPECT_EQ(c.VersionHigh, 4);
    EXPECT_EQ(c.VersionLow, 9);
    EXPECT_EQ(c.InstrumentModel, 5271);
    EXPECT_EQ(c.SerialNumber, 0x00030004u);
    EXPECT_EQ(c.NumInputs, 2);
    EXPECT_EQ(c.RangesPerInput, 3);
    EXPECT_EQ(c.RangeTableA[0][2], 5);
    EXPECT_EQ(c.RangeTableB[1][0], 8);
    EXPECT_EQ(c.RangeScaleCode[0][2], 0x0105);
    EXPECT_EQ(c.RangeScaleCode[1][2], 0xFF01);
    EXPECT_EQ(c.RangeTableC[1][2], 55);  // no C in this version
    EXPECT_EQ(c.RangeTableA[2][0], 66);  // outside the block's inputs
    EXPECT_TRUE(c.FirmwareText.isEmpty());
}

TEST_F(InstConfigTest, InstrumentInformationLaterVersions)
{
    for (unsigned version : {3u, 4u}) {
        fixture::InstrumentInfoBlock b;
        b.version = version;
        b.model = 5538;
        b.serial = 77;
        b.firmware = "V2.17b";
        b.ranges = {{{1, 2, 3, 4}}};
        const auto bytes = b.Build();
        // One entry now has four words, 8 bytes, because C is included; the headers are 42 and 44
        // bytes long.
        ASSERT_EQ(int(bytes.size()), (version == 3 ? 42 : 44) + 8);
        CInstConfig c;
        ASSERT_TRUE(c.DecodeInstrumentInfo(bytes.data(), int(bytes.size())));
        EXPECT_EQ(c.InstrumentModel, 5538) << version;
        EXPECT_EQ(c.SerialNumber, 77u) << version;
        EXPECT_EQ(c.FirmwareText, QByteArray("V2.17b")) << version;
        EXPECT_EQ(c.RangeTableC[0][0], 3) << version;
        EXPECT_EQ(c.RangeScaleCode[0][0], 4) << version;
    }
    fixture::InstrumentInfoBlock b;
    b.version = 3;
    b.firmware = "0123456789";  // fills the field: no terminator
    b.ranges = {};
    const auto bytes = b.Build();
    CInstConfig c;
    ASSERT_TRUE(c.DecodeInstrumentInfo(bytes.data(), int(bytes.size())));
    EXPECT_EQ(c.FirmwareText, QByteArray("0123456789"));
}

TEST_F(InstConfigTest, InstrumentInformationThatCannotBeUsed)
{
    struct Case
    {
        const char *what;
        void (*spoil)(fixture::InstrumentInfoBlock &);
    };
    const Case cases[] = {
        {"version 5", [](fixture::InstrumentInfoBlock &b) { b.version = 5; }},
        {"five inputs", [](fixture::InstrumentInfoBlock &b) { b.inputCount = 5; }},
        {"seven ranges", [](fixture::InstrumentInfoBlock &b) { b.rangeCount = 7; }},
        {"more entries than bytes", [](fixture::InstrumentInfoBlock &b) { b.inputCount = 4; }},
    };
    for (const Case &k : cases) {
        fixture::InstrumentInfoBlock b;
        b.model = 5271;
        b.ranges = {{{1, 2, 3, 4}, {5, 6, 7, 8}}};
        k.spoil(b);
        const auto bytes = b.Build();
        CInstConfig c;
        // A mark that a refused block must leave standing. The checks have to be finished before
        // the first field is written, or a bad block would leave a half-changed configuration.
        c.NumInputs = 1;
        messages.Clear();
        EXPECT_FALSE(c.DecodeInstrumentInfo(bytes.data(), int(bytes.size()))) << k.what;
        EXPECT_EQ(c.NumInputs, 1) << k.what;
        EXPECT_EQ(c.InstrumentModel, 0) << k.what;
        EXPECT_EQ(c.RangeTableA[0][0], 0) << k.what;
        ASSERT_EQ(messages.Count(), 1) << k.what;
        EXPECT_EQ(messages.Texts().value(0), LoadResString(Str::k147_FormatoConfiguracionDesconocido));
    }
    for (unsigned version : {1u, 2u, 3u, 4u}) {
        fixture::InstrumentInfoBlock b;
        b.version = version;
        b.ranges = {{{1, 2, 3, 4}, {5, 6, 7, 8}}, {{1, 2, 3, 4}, {5, 6, 7, 8}}};
        const auto bytes = b.Build();
        // Every length short of the full block must be refused for each version, from nothing at
        // all to a single missing byte.
        for (int length = 0; length < int(bytes.size()); ++length) {
            // The copy is allocated at the exact length, so that a read past the end leaves the
            // allocation and a memory checker can report it. Length 0 still allocates one byte,
            // which keeps the pointer valid.
            auto copy = std::make_unique<std::uint8_t[]>(std::size_t(std::max(length, 1)));
            std::copy(bytes.begin(), bytes.begin() + length, copy.get());
            CInstConfig c;
            EXPECT_FALSE(c.DecodeInstrumentInfo(copy.get(), length)) << version << " " << length;
            EXPECT_EQ(c.NumInputs, 0);
        }
    }
}
