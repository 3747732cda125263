/*
 * Checks how a SessionParamsSource becomes the label and value rows of a session's parameters, and
 * how a channel's alarm configuration becomes a text such as "2.5V ≤ Canal1 ≤ 10V". Most tests
 * fill a source, often starting from TwoChannels(), and pass it to BuildChannelDescription(),
 * BuildChannelAlarmTexts() or AppendSessionParamsRows(). The alarm texts are tested alone and then
 * again as the closing rows of the table. Many expected values are Spanish literals, so they hold
 * only while the string resources give Spanish texts.
 */
#include "TestSupport.h"

#include "data/SessionParams.h"

#include "util/NumberLocale.h"
#include "util/ResString.h"

namespace {

// Sample session with channels 0 and 2 in use and channel 1 disabled. The gap is deliberate input:
// code that mixes up a channel's number with its position in the list gives wrong texts here,
// which two adjacent channels would hide.
SessionParamsSource TwoChannels()
{
    SessionParamsSource s;
    s.hasData = true;
    s.displayName = QStringLiteral("Prueba");
    s.startDate = QStringLiteral("11/10/2019");
    s.startTime = QStringLiteral("10:00:00.000");
    s.endDate = QStringLiteral("12/10/2019");
    s.endTime = QStringLiteral("10:00:00.500");
    s.durationText = QStringLiteral("1 d");
    s.storageInterval = QStringLiteral("1 s");
    s.recordingMode = 1;
    s.serialText = QStringLiteral("12345678");
    s.firmware = QStringLiteral("1.02");
    s.modelCode = QStringLiteral("Tsr 100");
    s.modelId = 5100;
    s.instrumentName = QStringLiteral("Caldera");
    s.location = QStringLiteral("Sótano");
    // Matched to the channels by position, not by number: "Corriente" belongs to the second list
    // entry, which is channel 2.
    s.channelDescriptions = {QStringLiteral("Tensión"), QStringLiteral("Corriente")};
    s.channels = {{0, QStringLiteral("V")}, {2, QStringLiteral("A")}};
    // The fields are type, inclusive flag, upper limit, lower limit, decimals and enabled flag, so
    // this row reads "2.5V ≤ Canal1 ≤ 10V". The rows are indexed by channel number.
    SessionParamsSource::ConfigRow r0{3, 1, 10.0, 2.5, 1, true};
    SessionParamsSource::ConfigRow r1{1, 0, 5.0, 0.0, 0, false};
    // The limit 2.45 with one decimal shows as 2.5, so rounding is also seen through the finished
    // rows.
    SessionParamsSource::ConfigRow r2{1, 1, 2.45, 0.0, 1, true};
    s.configRows = {r0, r1, r2};
    // These four lists are indexed by channel number as well: channel 2 takes 2, 102, 1.25 and
    // 30.5, and the entries of the disabled channel 1 are skipped.
    s.linearityLow = {0, 1, 2};
    s.linearityHigh = {100, 101, 102};
    s.linearityDisplayLow = {0.0, 0.5, 1.25};
    s.linearityDisplayHigh = {10.0, 20.0, 30.5};
    return s;
}

} // namespace

TEST(SessionParamsRow, GetText)
{
    SessionParamsRow none;
    EXPECT_TRUE(none.GetText().isEmpty());
    SessionParamsRow plain;
    plain.LabelId = 933;
    EXPECT_EQ(plain.GetText(), LoadResString(Str::k933_NombreSesion));
    SessionParamsRow numbered;
    numbered.LabelId = 243;
    numbered.HasNumber = true;
    numbered.Number = 7;
    EXPECT_EQ(numbered.GetText(), LoadResString(Str::k243_Canal) + QStringLiteral(" 7"));
    // The overload with an output argument must replace the old text even when the row has no
    // label.
    QString out = QStringLiteral("old");
    none.GetText(out);
    EXPECT_TRUE(out.isEmpty());
}

TEST(SessionParamsAlarm, LimitRounding)
{
    struct Case
    {
        double value;
        int decimals;
        const char *text;
    };
    // Halves round away from zero (-0.5 gives -1) on the decimal value: 1.005 gives 1.01 although
    // its double lies just below 1.005. Rounding happens once, so 2.446 gives 2.4 and not 2.5 by
    // way of 2.45. Trailing zeros go, and -0.001 loses its sign along with its digits.
    const Case cases[] = {
        {2.45, 1, "2.5"}, {10.0, 2, "10"},  {-0.5, 0, "-1"},  {2.46, 0, "2"},   {2.446, 1, "2.4"},
        {2.5, 1, "2.5"},  {0.0, 2, "0"},    {-0.001, 2, "0"}, {1.005, 2, "1.01"}, {100.0, 0, "100"},
        {-2.45, 1, "-2.5"}, {12.345, 3, "12.345"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FormatAlarmLimit(c.value, c.decimals), QString::fromLatin1(c.text)) << c.value << " " << c.decimals;
}

TEST(SessionParamsAlarm, LimitUsesTheUserDecimalPoint)
{
    ScopedNumberLocale spanish(QLocale(QLocale::Spanish, QLocale::Spain));
    EXPECT_EQ(FormatAlarmLimit(2.45, 1), QStringLiteral("2,5"));
    EXPECT_EQ(FormatAlarmLimit(10.0, 2), QStringLiteral("10"));
}

TEST(SessionParamsAlarm, TextsPerType)
{
    SessionParamsSource s;
    s.modelId = 5100;
    s.channels = {{0, QStringLiteral("V")}};
    struct Case
    {
        int type;
        int inclusive;
        const char *text;
    };
    // Type 1 uses the upper limit, type 2 the lower, type 3 the range between them and type 4
    // everything outside it. The second number picks ≤ and ≥ (1) or < and > (0). Types 0 and 5
    // show that values outside 1 to 4 count as no alarm.
    const Case cases[] = {
        {1, 1, "Canal1 ≥ 10V"},
        {1, 0, "Canal1 > 10V"},
        {2, 1, "Canal1 ≤ 2.5V"},
        {2, 0, "Canal1 < 2.5V"},
        {3, 1, "2.5V ≤ Canal1 ≤ 10V"},
        {3, 0, "2.5V < Canal1 < 10V"},
        {4, 1, "(Canal1 ≤ 2.5V) o (Canal1 ≥ 10V)"},
        {4, 0, "(Canal1 < 2.5V) o (Canal1 > 10V)"},
        {0, 1, "desactivado"},
        {5, 0, "desactivado"},
    };
    for (const Case &c : cases) {
        s.configRows = {{c.type, c.inclusive, 10.0, 2.5, 1, true}};
        const QStringList texts = BuildChannelDescription(s);
        ASSERT_EQ(texts.size(), 1);
        EXPECT_EQ(texts[0], QString::fromUtf8(c.text)) << c.type << c.inclusive;
    }
}

TEST(SessionParamsAlarm, ExceptionListFollowsEnabledRows)
{
    SessionParamsSource s = TwoChannels();
    // Enabled rows 0 and 2: list row 1 belongs to configuration row 2.
    s.exceptionLimitEnabled = {true, false};
    std::vector<ChannelAlarmText> texts = BuildChannelAlarmTexts(s);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].channelNumber, 0);
    EXPECT_EQ(texts[0].text, QString::fromUtf8("2.5V ≤ Canal1 ≤ 10V"));
    // channelNumber counts from zero while the text counts from one, so channel 2 is written as
    // Canal3.
    EXPECT_EQ(texts[1].channelNumber, 2);
    EXPECT_EQ(texts[1].text, QStringLiteral("desactivado"));

    s.exceptionLimitEnabled = {false, true};
    texts = BuildChannelAlarmTexts(s);
    // The flags are swapped to show that each one switches only its own row.
    EXPECT_EQ(texts[0].text, QStringLiteral("desactivado"));
    EXPECT_EQ(texts[1].text, QString::fromUtf8("Canal3 ≥ 2.5A"));

    // A list shorter than the enabled rows leaves the configuration's alarm in force.
    s.exceptionLimitEnabled = {false};
    texts = BuildChannelAlarmTexts(s);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1].text, QString::fromUtf8("Canal3 ≥ 2.5A"));
}

TEST(SessionParamsAlarm, DerivedThirdChannelHasNoText)
{
    SessionParamsSource s;
    // With this model the third channel gets no alarm text although its row is enabled; the same
    // source under 5100 gives all three.
    s.modelId = 5450;
    s.channels = {{0, QStringLiteral("V")}, {1, QStringLiteral("A")}, {2, QStringLiteral("W")}};
    s.configRows = {{1, 1, 1.0, 0.0, 0, true}, {1, 1, 2.0, 0.0, 0, true}, {1, 1, 3.0, 0.0, 0, true}};
    EXPECT_EQ(BuildChannelDescription(s).size(), 2);
    s.modelId = 5100;
    EXPECT_EQ(BuildChannelDescription(s).size(), 3);
}

TEST(SessionParamsRows, OrderIdsAndValues)
{
    const SessionParamsSource s = TwoChannels();
    std::vector<SessionParamsRow> rows(1);   // rows already there stay
    AppendSessionParamsRows(s, rows);
    // Stops the test before the accesses by index below.
    ASSERT_GE(rows.size(), 19u);
    EXPECT_EQ(rows[0], SessionParamsRow());

    struct Expect
    {
        int label;
        short id;
        bool bold;
        QString value;
    };
    // Headings are bold and, like the blank rows, have id 0 and use up no number. The value rows
    // count on from 100 without gaps, so a row inserted in the middle shifts every id after it.
    const std::vector<Expect> expected = {
        {2281, 0, true, {}},
        {933, 100, false, QStringLiteral("Prueba")},
        {906, 101, false, QStringLiteral("11/10/2019")},
        {907, 102, false, QStringLiteral("10:00:00.000")},
        {909, 103, false, QStringLiteral("12/10/2019")},
        {910, 104, false, QStringLiteral("10:00:00.500")},
        {908, 105, false, QStringLiteral("1 d")},
        {275, 106, false, QStringLiteral("1 s")},
        {272, 107, false, QStringLiteral("FIFO")},
        {0, 0, false, {}},
        {941, 0, true, {}},
        {900, 108, false, QStringLiteral("12345678")},
        {387, 109, false, QStringLiteral("1.02")},
        {208, 110, false, QStringLiteral("Tsr 100")},
        {294, 111, false, QStringLiteral("Caldera")},
        {902, 112, false, QStringLiteral("Sótano")},
        {0, 0, false, {}},
        {276, 0, true, {}},
        {343, 113, false, QStringLiteral("Tensión")},
        {349, 114, false, QStringLiteral("V")},
        {345, 115, false, QStringLiteral("Corriente")},
        {349, 116, false, QStringLiteral("A")},
        {0, 0, false, {}},
        {277, 0, true, {}},
        {343, 117, false, QString::fromUtf8("2.5V ≤ Canal1 ≤ 10V")},
        {345, 118, false, QString::fromUtf8("Canal3 ≥ 2.5A")},
    };
    // The extra one is the row that was there before the call; the loop skips it with i + 1.
    ASSERT_EQ(rows.size(), expected.size() + 1);
    for (size_t i = 0; i < expected.size(); ++i) {
        const SessionParamsRow &r = rows[i + 1];
        EXPECT_EQ(r.LabelId, expected[i].label) << i;
        EXPECT_EQ(r.RowId, expected[i].id) << i;
        EXPECT_EQ(r.Bold, expected[i].bold) << i;
        EXPECT_EQ(r.Value, expected[i].value) << i;
        EXPECT_FALSE(r.HasNumber);
    }
}

TEST(SessionParamsRows, ScalingBlockWithCapability)
{
    SessionParamsSource s = TwoChannels();
    s.modelHasScaling = true;
    std::vector<SessionParamsRow> rows;
    AppendSessionParamsRows(s, rows);
    // After the two channel rows pairs (ids 113-116): blank, heading 347, then 2 rows per channel.
    auto it = std::find_if(rows.begin(), rows.end(), [](const SessionParamsRow &r) { return r.LabelId == 347; });
    ASSERT_NE(it, rows.end());
    EXPECT_TRUE(it->Bold);
    EXPECT_EQ((it - 1)->LabelId, 0);
    // Makes sure that it + 1 to it + 4 exist before they are read.
    ASSERT_GE(rows.end() - it, 5);
    EXPECT_EQ((it + 1)->LabelId, 343);
    EXPECT_EQ((it + 1)->RowId, 117);
    EXPECT_EQ((it + 1)->Value, QStringLiteral("Parte inferior: 0, parte superior: 100"));
    EXPECT_EQ((it + 2)->LabelId, 348);
    EXPECT_EQ((it + 2)->Value, QString::fromUtf8("Visualización parte inferior: 0.000, visualización parte superior: 10.000"));
    EXPECT_EQ((it + 3)->LabelId, 345);
    // Channel 2 takes index 2 of the lists; its list position 1 would give 0.500 and 20.000.
    EXPECT_EQ((it + 4)->Value, QString::fromUtf8("Visualización parte inferior: 1.250, visualización parte superior: 30.500"));
    // Alarm rows continue the numbering.
    EXPECT_EQ(rows.back().RowId, 122);

    // Without an enabled channel only the heading shows.
    for (auto &r : s.configRows)
        r.enabled = false;
    rows.clear();
    AppendSessionParamsRows(s, rows);
    it = std::find_if(rows.begin(), rows.end(), [](const SessionParamsRow &r) { return r.LabelId == 347; });
    ASSERT_NE(it, rows.end());
    // Label 0 is the blank row that separates the next block.
    EXPECT_EQ((it + 1)->LabelId, 0);
}

TEST(SessionParamsRows, ModeTextsAndUnknownMode)
{
    const std::pair<int, QString> cases[] = {{0, LoadResString(Str::k177_ComenzarParar)}, {1, QStringLiteral("FIFO")},
                                             {2, QStringLiteral("XRM")},  {3, QStringLiteral("Alarma")},
                                             {9, LoadResString(Str::k612)}};
    for (const auto &[mode, text] : cases) {
        SessionParamsSource s;
        s.recordingMode = mode;
        s.storageInterval = QStringLiteral("stale");
        std::vector<SessionParamsRow> rows;
        AppendSessionParamsRows(s, rows);
        // Row 8 follows the first heading and seven value rows. The index is the same for each
        // mode, so the mode does not shift the rows before it.
        EXPECT_EQ(rows[8].LabelId, 272);
        EXPECT_EQ(rows[8].Value, text) << mode;
    }
}

TEST(SessionParamsRows, ChannelNumbersBeyondFourAreNumbered)
{
    SessionParamsSource s;
    s.channelDescriptions = {QStringLiteral("d")};
    s.channels = {{5, QStringLiteral("V")}};
    // Channel 5 needs a row at index 5; rows 0 to 4 stay at their defaults.
    s.configRows.resize(6);
    s.configRows[5] = {1, 1, 1.0, 0.0, 0, true};
    std::vector<SessionParamsRow> rows;
    AppendSessionParamsRows(s, rows);
    // Two headings, two blank rows, a third heading and 13 value rows come first, which makes 18
    // the first channel row. Channel 5 uses the general label 243 with the number 6, where lower
    // channels have labels of their own such as 343 and 345.
    EXPECT_EQ(rows[18].LabelId, 243);
    EXPECT_TRUE(rows[18].HasNumber);
    EXPECT_EQ(rows[18].GetText(), LoadResString(Str::k243_Canal) + QStringLiteral(" 6"));
    EXPECT_EQ(rows.back().GetText(), LoadResString(Str::k243_Canal) + QStringLiteral(" 6"));
    EXPECT_EQ(rows.back().Value, QString::fromUtf8("Canal6 ≥ 1V"));
}
