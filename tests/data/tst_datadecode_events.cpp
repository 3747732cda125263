/*
 * Checks how event blocks in a memory image become one series of zeros and ones per enabled input.
 * The helpers build an image from a header and a list of event blocks; the tests decode it and
 * compare values, start times and kept events. Time runs from the first block's seconds, one point
 * per storage period, and the series are closed by a 0 and have equal length. Further tests cover
 * dropped events, the sessions around them, the report template kept in the profile and the limit
 * on points.
 */
#include "DecodeTestSupport.h"
#include "TestSupport.h"
#include "util/AppProfile.h"
#include "util/ResString.h"

using namespace fixture;

namespace {

class EventDecodeTest : public AppTest
{
protected:
    // An event session of the four-input event logger at a 1 s period (or the given one).
    static MemoryImage Session(const std::vector<EventBlock> &blocks, std::uint32_t period = 1,
                               int disabledRow = -1, int blockSize = 256)
    {
        SetupBlock setup = MakeSetup(5256, 77, 4, period);
        // The default of -1 leaves all four inputs on. The entry has to be changed before
        // MakeHeader turns the setup into bytes.
        if (disabledRow >= 0)
            setup.entries[std::size_t(disabledRow)].first = 1;
        MemoryImage m(blockSize);
        m.AddHeader(MakeHeader(setup, 0x11));
        for (const EventBlock &b : blocks)
            m.AddEvents(b);
        return m;
    }
    static EventBlock Block(std::int32_t seconds, std::vector<EventEntry> events)
    {
        EventBlock b;
        b.seconds = seconds;
        b.events = std::move(events);
        return b;
    }
    // Looks up by channel number, not by position: with input 2 disabled, channel 3 sits at index
    // 2. Returns null when the input has no series; the pointer is valid only as long as the
    // session.
    static const ChannelDataType *Channel(const ConfigStat &s, int number)
    {
        for (const ChannelDataType &c : s.Channels)
            if (c.Series.GetChannelNumber() == number)
                return &c;
        return nullptr;
    }
};

TEST_F(EventDecodeTest, OneEventGivesOnesAndEveryInputTheSameLength)
{
    const DecodeOutcome d = DecodeImage(Session({Block(500, {{1, 1, 500, 0, 3}})}).Bytes(), 256);
    ASSERT_EQ(d.result, 1);
    ASSERT_EQ(d.sessions.size(), 1u);
    const ConfigStat &s = *d.sessions[0];
    ASSERT_EQ(s.Channels.size(), 4u);
    for (int c = 0; c < 4; ++c) {
        const ChannelDataType &ch = s.Channels[std::size_t(c)];
        EXPECT_EQ(ch.Series.GetChannelNumber(), c);
        EXPECT_EQ(ch.DataKind, 22);
        EXPECT_EQ(ch.ValueWidth, 16);
        EXPECT_TRUE(ch.PropertyText.isEmpty());
        // Names count from 1 while channel numbers count from 0, so channel 0 is EV1.
        EXPECT_EQ(ch.Name, QStringLiteral("EV%1").arg(c + 1));
        EXPECT_EQ(ch.FunctionCode, 1);
        EXPECT_EQ(ch.FunctionIndex, c);
        EXPECT_DOUBLE_EQ(ch.Series.GetSampleMultiplier(), 1.0);
        EXPECT_DOUBLE_EQ(ch.Series.GetSampleStep(), 1.0);
        EXPECT_EQ(ch.Series.GetUpperLimit(), 100);
        EXPECT_EQ(ch.Series.GetLowerLimit(), -100);
        ASSERT_EQ(ch.Series.GetNumRecords(), 1);
        EXPECT_DOUBLE_EQ(RecordStart(ch.Series, 0), 500.0);
        // Three periods from 500 s give three ones and the closing 0. Inputs without events get
        // four zeros to match.
        if (c == 1)
            EXPECT_EQ(RecordValues(ch.Series, 0), (std::vector<int>{1, 1, 1, 0}));
        else
            EXPECT_EQ(RecordValues(ch.Series, 0), (std::vector<int>{0, 0, 0, 0}));
    }
    // The event is listed only under its own input, with its length of 3 given both as seconds and
    // as periods, equal here at a 1 s period.
    ASSERT_EQ(s.Channels[1].Events.size(), 1u);
    const EventEntryType &e = s.Channels[1].Events[0];
    EXPECT_EQ(e.Kind, 1);
    EXPECT_EQ(e.Channel, 1);
    EXPECT_DOUBLE_EQ(e.Time, 500.0);
    EXPECT_DOUBLE_EQ(e.Duration, 3.0);
    EXPECT_EQ(e.PeriodCount, 3);
    EXPECT_TRUE(s.Channels[0].Events.empty());
}

// The events are placed against a block base of 100 s, and input0 is the whole series expected for
// input 0, closing 0 included.
struct SeriesCase
{
    const char *name;
    std::vector<EventEntry> events;
    std::vector<int> input0;
};

class EventSeriesTest : public EventDecodeTest, public ::testing::WithParamInterface<SeriesCase>
{
};

TEST_P(EventSeriesTest, ZerosFillTheGapsAndOnesTheEvents)
{
    const SeriesCase &k = GetParam();
    const DecodeOutcome d = DecodeImage(Session({Block(100, k.events)}).Bytes(), 256);
    ASSERT_EQ(d.sessions.size(), 1u);
    const ChannelDataType *c = Channel(*d.sessions[0], 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(RecordValues(c->Series, 0), k.input0);
    // No case has a valid event on another input, yet those series must be as long as that of
    // input 0.
    for (const ChannelDataType &other : d.sessions[0]->Channels)
        EXPECT_EQ(other.Series.GetNumDatapoints(), int(k.input0.size()));
}

// In the first case ones stand at 100 and 101, zeros at 102 and 103, a one at 104 and the closing
// 0 at 105. An event of length 0 at 103 still moves the end: three zeros lead up to it and one
// closes. An event starting at 99 is dropped as a whole, although its second period would fall on
// 100.
INSTANTIATE_TEST_SUITE_P(
    Events, EventSeriesTest,
    ::testing::Values(SeriesCase{"GapOfTwoPeriods", {{1, 0, 100, 0, 2}, {1, 0, 104, 0, 1}}, {1, 1, 0, 0, 1, 0}},
                      SeriesCase{"LengthZeroAddsNoOne", {{1, 0, 103, 0, 0}}, {0, 0, 0, 0}},
                      SeriesCase{"LaterStartIsPrecededByZeros", {{1, 0, 102, 0, 2}}, {0, 0, 1, 1, 0}},
                      SeriesCase{"BeforeTheBaseIsDropped", {{1, 0, 99, 0, 2}, {1, 0, 100, 0, 1}}, {1, 0}},
                      SeriesCase{"UnknownInputIsDropped", {{1, 9, 100, 0, 2}, {1, 0, 100, 0, 1}}, {1, 0}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(EventDecodeTest, DisabledInputGetsNoSeries)
{
    // The event on the disabled input 2 lasts two periods. It must not lengthen the others, so
    // input 0 gets 1, 0 and not a third point.
    const DecodeOutcome d = DecodeImage(Session({Block(10, {{1, 0, 10, 0, 1}, {1, 2, 10, 0, 2}})}, 1, 2).Bytes(), 256);
    ASSERT_EQ(d.sessions.size(), 1u);
    const ConfigStat &s = *d.sessions[0];
    EXPECT_EQ(s.Channels.size(), 3u);
    EXPECT_EQ(Channel(s, 2), nullptr);
    ASSERT_NE(Channel(s, 3), nullptr);
    EXPECT_EQ(RecordValues(Channel(s, 0)->Series, 0), (std::vector<int>{1, 0}));
}

TEST_F(EventDecodeTest, SessionWithoutKeptEventsIsDiscarded)
{
    // Event blocks alone do not make a session: with no events, or only one before the base, the
    // decode ends normally and delivers nothing.
    const DecodeOutcome none = DecodeImage(Session({Block(10, {}), Block(20, {})}).Bytes(), 256);
    EXPECT_EQ(none.result, 1);
    EXPECT_TRUE(none.sessions.empty());
    const DecodeOutcome early = DecodeImage(Session({Block(10, {{1, 0, 5, 0, 1}})}).Bytes(), 256);
    EXPECT_TRUE(early.sessions.empty());
}

TEST_F(EventDecodeTest, LaterBlocksContinueFromTheFirstBlocksBase)
{
    // The second block's own 200 s must not become the base, or its event at 103 would lie before
    // it and be dropped. Counted from 100, that event fills points 3 and 4.
    const DecodeOutcome d =
        DecodeImage(Session({Block(100, {{1, 0, 100, 0, 1}}), Block(200, {{1, 0, 103, 0, 2}})}).Bytes(), 256);
    ASSERT_EQ(d.sessions.size(), 1u);
    const ChannelDataType *c = Channel(*d.sessions[0], 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(RecordValues(c->Series, 0), (std::vector<int>{1, 0, 0, 1, 1, 0}));
    EXPECT_EQ(c->Events.size(), 2u);
    EXPECT_DOUBLE_EQ(RecordStart(c->Series, 0), 100.0);
}

TEST_F(EventDecodeTest, EventSessionIsFollowedByTheNextSession)
{
    // The header added after the event block has to end the event session and start an ordinary
    // one with its own record.
    MemoryImage m = Session({Block(100, {{1, 0, 100, 0, 1}})});
    m.AddHeader(MakeHeader(MakeSetup(5244, 1, 1, 10)));
    m.AddRecord(RampRecord(1, 4, 10, 3));
    const DecodeOutcome d = DecodeImage(m.Bytes(), 256);
    ASSERT_EQ(d.result, 1);
    ASSERT_EQ(d.sessions.size(), 2u);
    EXPECT_EQ(d.sessions[0]->Channels.size(), 4u);
    ASSERT_EQ(d.sessions[1]->Channels.size(), 1u);
    EXPECT_EQ(RecordValues(d.sessions[1]->Channels[0].Series, 0), RampValues(0, 4, 3));
}

TEST_F(EventDecodeTest, EventsAfterANamesBlock)
{
    SetupBlock setup = MakeSetup(5256, 77, 4, 1);
    MemoryImage m(256);
    m.AddHeader(MakeHeader(setup, 0x11));
    m.AddNames({"EL", "Planta", "Puertas"});
    // The event starts one period after the base of 10, hence the leading 0.
    m.AddEvents(Block(10, {{1, 3, 11, 0, 2}}));
    const DecodeOutcome d = DecodeImage(m.Bytes(), 256);
    ASSERT_EQ(d.sessions.size(), 1u);
    EXPECT_EQ(d.sessions[0]->Config->SessionName, QStringLiteral("Puertas"));
    EXPECT_EQ(RecordValues(Channel(*d.sessions[0], 3)->Series, 0), (std::vector<int>{0, 1, 1, 0}));
}

TEST_F(EventDecodeTest, TemplateChoiceGoesToTheProfile)
{
    CDataDecode decoder;
    std::vector<std::uint8_t> image = Session({Block(1, {{1, 0, 1, 0, 1}})}).Bytes();
    ASSERT_EQ(decoder.Decode(image, 256), 1);
    const QString folder = LoadResString(Str::k138_TessaroII);
    EXPECT_EQ(folder, QStringLiteral("Tessaro II"));
    const QString expected = folder + QStringLiteral("\\") + LoadResString(Str::k283_InformeResumenEventos);
    EXPECT_EQ(decoder.m_templatePath, expected);
    EXPECT_EQ(TsrProfile().GetProfileString(QStringLiteral("Settings"), QStringLiteral("TemplateGroup")), folder);
    EXPECT_EQ(TsrProfile().GetProfileString(QStringLiteral("Settings"), QStringLiteral("TemplateFile")), expected);

    // A template name stored in the profile replaces the default file name, but the folder is
    // still put in front of it. The entry must be written before the second decode.
    TsrProfile().WriteProfileString(QStringLiteral("Inst7300"), QStringLiteral("EventTemplate"),
                                    QStringLiteral("Mio.qdt"));
    CDataDecode second;
    image = Session({Block(1, {{1, 0, 1, 0, 1}})}).Bytes();
    ASSERT_EQ(second.Decode(image, 256), 1);
    EXPECT_EQ(second.m_templatePath, folder + QStringLiteral("\\Mio.qdt"));
    EXPECT_EQ(TsrProfile().GetProfileString(QStringLiteral("Settings"), QStringLiteral("TemplateFile")),
              folder + QStringLiteral("\\Mio.qdt"));
}

TEST_F(EventDecodeTest, ZeroStoragePeriodEndsWithoutSeries)
{
    // With a period of 0, the 49 s between base and event cannot be turned into a number of
    // points, so no session is kept.
    const DecodeOutcome d = DecodeImage(Session({Block(1, {{1, 0, 50, 0, 3}})}, 0).Bytes(), 256);
    EXPECT_EQ(d.result, 1);
    EXPECT_TRUE(d.sessions.empty());
}

TEST_F(EventDecodeTest, FarOffEventIsBoundedAndTheCountClamped)
{
    // 0xF0000000 is 4026531840 s, which would need that many points at a 1 s period. Taken as a
    // signed number it would be negative and fall before the base, leaving only two points.
    EventBlock b = Block(0, {{1, 0, 0, 0, 1}, {1, 0, 0xF0000000u, 0, 60000}});
    b.countField = 65535;  // far more than the block holds: the rest reads as erased events
    std::vector<std::uint8_t> image = Session({b}).Bytes();
    CDataDecode decoder;
    // Has to be set before Decode for the limit to apply to this image.
    decoder.m_nMaxEventPoints = 5000;
    ASSERT_EQ(decoder.Decode(image, 256), 1);
    const auto sessions = decoder.TakeSessions();
    ASSERT_EQ(sessions.size(), 1u);
    const ChannelDataType *c = Channel(*sessions[0], 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Series.GetNumDatapoints(), 5001);  // the cap and the closing 0
    for (const ChannelDataType &other : sessions[0]->Channels)
        EXPECT_EQ(other.Series.GetNumDatapoints(), 5001);
    // The first event lies inside the limit and must survive the cut.
    EXPECT_EQ(RecordValues(c->Series, 0).front(), 1);
}

} // namespace
