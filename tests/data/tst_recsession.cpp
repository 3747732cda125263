#include "TestSupport.h"
#include "SessionFixtures.h"

#include "data/DataDecode.h"
#include "data/InstModelTable.h"
#include "data/RecSession.h"
#include "data/WaveformData.h"
#include "util/DateTimeText.h"
#include "util/NumberLocale.h"
#include "util/ResString.h"

using namespace sessionfx;

namespace {

class FakeOwner : public ISessionOwner
{
public:
    int result = 1;
    int calls = 0;
    bool first = false, second = false;
    int ShowSessionPropertiesDialog(SessionPropertiesType &p, bool f, bool s) override
    {
        ++calls;
        first = f;
        second = s;
        for (int i = 0; i < SessionPropertiesType::FieldCount; ++i)
            p.Field(i) = QStringLiteral("campo%1").arg(i);
        return result;
    }
};

ExceptionLimitType Limit(int type, int inclusive, double upper, double lower, int enabled)
{
    ExceptionLimitType e;
    e.Label = QStringLiteral("V");
    e.SettingName = QStringLiteral("Limit");
    e.ExceptionType = type;
    e.Inclusive = inclusive;
    e.UpperLimit = upper;
    e.LowerLimit = lower;
    e.Enabled = enabled;
    return e;
}

class RecSessionTest : public AppTest
{
protected:
    ScopedNumberLocale locale{QLocale::c()};
};

} // namespace

TEST_F(RecSessionTest, EmptySessionGivesDefaults)
{
    CRecSession s(nullptr);
    EXPECT_FALSE(s.HasSessionData());
    EXPECT_TRUE(s.GetDisplayName().isEmpty());
    EXPECT_EQ(s.GetStartTime().GetTime(), 0);
    EXPECT_EQ(s.GetEndTime(), 0);
    EXPECT_EQ(s.GetPointTime(3), 0);
    EXPECT_EQ(s.GetDurationText(), FormatDurationSeconds(0.0));
    CTime t(77);
    EXPECT_FALSE(s.FindDatapointTime(t, 0));
    EXPECT_EQ(t.GetTime(), 77);
    QString date = QStringLiteral("x"), time = QStringLiteral("y");
    s.GetStartDateTimeText(date, time);
    EXPECT_TRUE(date.isEmpty());
    EXPECT_TRUE(time.isEmpty());
    EXPECT_TRUE(s.GetModelName().isEmpty());
    QString out = QStringLiteral("z");
    s.FormatPointValue(out, 0, 0, 0);
    EXPECT_TRUE(out.isEmpty());
    EXPECT_FALSE(s.m_present);
    EXPECT_FALSE(s.m_checked);
    EXPECT_TRUE(s.GetReportGraphPath().isEmpty());
    EXPECT_TRUE(s.GetRecordFilePath().isEmpty());
}

TEST_F(RecSessionTest, DisplayNameTable)
{
    struct Case { const char *session; const char *instrument; QString expected; };
    const QString fallback = GetInstModelCode(kModel) + QStringLiteral(" - ");
    const Case cases[] = {
        {"Prueba%d", "", QStringLiteral("Prueba")},
        {"%d", "", QStringLiteral("%d")},
        {"", "Caldera%d", QStringLiteral("Caldera")},
        {"Sala", "Caldera", QStringLiteral("Sala")},
        {"", "", QString()},
    };
    for (const Case &c : cases) {
        ConfigStat stat = MakeConfigStat(kModel, {1, 1});
        stat.Config->SessionName = QString::fromLatin1(c.session);
        stat.Config->InstrumentName = QString::fromLatin1(c.instrument);
        CRecSession s(nullptr);
        s.SetSessionData(stat);
        const QString name = s.GetDisplayName();
        if (c.expected.isNull()) {
            EXPECT_EQ(name, fallback + s.GetConfig()->GetSerialNumberText());
            EXPECT_TRUE(s.GetSessionData()->Name.isEmpty());
        } else {
            EXPECT_EQ(name, c.expected) << c.session;
            EXPECT_EQ(s.GetSessionData()->Name, c.expected);
        }
    }
}

TEST_F(RecSessionTest, SetSessionDataCopiesDeeplyAndSetsReportRange)
{
    ConfigStat stat = MakeConfigStat(kModel, {1, 1});
    stat.Image = {1, 2, 3};
    CRecSession s(nullptr);
    s.SetSessionData(stat);
    stat.Config->InstrumentName = QStringLiteral("cambiado");
    stat.Channels[0].Series.AddValue(99);
    stat.Image = std::vector<std::uint8_t>{1, 2, 3, 4};
    ASSERT_TRUE(s.HasSessionData());
    EXPECT_TRUE(s.GetConfig()->InstrumentName.isEmpty());
    EXPECT_NE(s.GetConfig(), stat.Config.get());
    EXPECT_EQ(s.GetSessionData()->Channels[0].Series.GetNumDatapoints(), 3);
    EXPECT_EQ(s.GetSessionData()->Image, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(s.GetSessionData()->Name, QStringLiteral("Ensayo"));
    EXPECT_EQ(s.m_reportFirstPoint, 0);
    EXPECT_EQ(s.m_reportLastPoint, 2);

    ConfigStat none = MakeConfigStat(kModel, {0, 0});
    s.SetSessionData(none);
    EXPECT_EQ(s.m_reportLastPoint, -1);
    s.SetSessionData(static_cast<const ConfigStat *>(nullptr));
    EXPECT_FALSE(s.HasSessionData());
}

TEST_F(RecSessionTest, NamesAndTimes)
{
    CRecSession s(nullptr);
    s.SetSessionId(10003);
    s.SetSessionData(MakeConfigStat(kModel, {1, 1}));
    EXPECT_EQ(s.GetModelName(), QStringLiteral("Q208"));
    EXPECT_EQ(s.GetFileBaseName(), QStringLiteral("Q208_") + s.GetConfig()->GetSerialNumberText());

    s.SetSessionName(QStringLiteral("Mi sesión"));
    EXPECT_EQ(s.GetSessionName(), QStringLiteral("Mi sesión"));
    // The default name carries today's date: a run across midnight may see either day.
    const QString nameBefore = MakeDefaultSessionName(kModel, 10003, s.GetConfig());
    s.SetSessionName(QString());
    const QString nameAfter = MakeDefaultSessionName(kModel, 10003, s.GetConfig());
    // The default name carries this session's serial number, not a fresh configuration's.
    EXPECT_TRUE(s.GetSessionName() == nameBefore || s.GetSessionName() == nameAfter)
        << s.GetSessionName().toStdString();
    EXPECT_TRUE(s.GetSessionName().contains(QStringLiteral("-") + s.GetConfig()->GetSerialNumberText() + QStringLiteral("-")));

    s.SetInstrumentName(QStringLiteral("Caldera"));
    EXPECT_EQ(s.GetInstrumentName(), QStringLiteral("Caldera"));
    EXPECT_EQ(s.GetConfig()->InstrumentName, QStringLiteral("Caldera"));

    // Three values one second apart from 1600000000.25.
    EXPECT_EQ(s.GetStartTime().GetTime(), 1600000000);
    EXPECT_EQ(s.GetEndTime(), 1600000002);
    EXPECT_EQ(s.GetPointTime(1), 1600000001);
    CTime t;
    double f = 0.0;
    EXPECT_TRUE(s.FindDatapointTimeAndFraction(t, f, 2));
    EXPECT_EQ(t.GetTime(), 1600000002);
    EXPECT_DOUBLE_EQ(f, 0.25);
    EXPECT_EQ(s.GetDurationText(), FormatDurationSeconds(2.0));
    QString date, time;
    s.GetEndDateTimeText(date, time);
    EXPECT_EQ(date, FormatDateText(1600000002));
    EXPECT_EQ(time, FormatTimeText(1600000002, 0.0, 0));
}

TEST_F(RecSessionTest, ExceptionSpecTexts)
{
    struct Case {
        ExceptionLimitType limit;
        QString prefix;
        eAlarmType seriesAlarm;
        int configAlarm;
    };
    const Case cases[] = {
        {Limit(2, 1, 10.0, 2.5, 1), QStringLiteral("ExceptionType=3;UpperLimit=10.00;LowerLimit=2.50;InclusiveLimits=1;Precision="),
         eAlarmUpperLower, 3},
        {Limit(3, 0, 10.0, 2.5, 1), QStringLiteral("ExceptionType=4;UpperLimit=10.00;LowerLimit=2.50;Precision="),
         eAlarmUpperLower, 4},
        {Limit(0, 0, 7.125, 1.0, 1), QStringLiteral("ExceptionType=1;UpperLimit=7.13;Precision="), eAlarmUpper, 1},
        {Limit(1, 0, 7.0, -1.5, 1), QStringLiteral("ExceptionType=2;LowerLimit=-1.50;Precision="), eAlarmLower, 2},
        {Limit(2, 1, 10.0, 2.5, 0), QStringLiteral("ExceptionType=-1;InclusiveLimits=1;Precision="), eAlarmNone, 0},
    };
    for (const Case &c : cases) {
        CRecSession s(nullptr);
        s.SetSessionData(MakeConfigStat(kModel, {1}));
        ASSERT_TRUE(s.BuildExceptionSpec({c.limit}));
        const int precision = s.GetConfig()->GetChannelPrecision(0);
        const ChannelDataType &ch = s.GetSessionData()->Channels[0];
        EXPECT_EQ(ch.PropertyText, c.prefix + QString::number(precision) + QLatin1Char(';'));
        EXPECT_EQ(ch.Series.GetAlarmType(), c.seriesAlarm);
        // The alarm values come from the row even when it is not enabled.
        EXPECT_DOUBLE_EQ(ch.Series.GetUpperAlarmValue(), c.limit.UpperLimit);
        EXPECT_DOUBLE_EQ(ch.Series.GetLowerAlarmValue(), c.limit.LowerLimit);
        ChannelAlarmType alarm;
        s.GetConfig()->FunctionTable.GetChannelAlarm(0, alarm);
        EXPECT_EQ(alarm.AlarmType, c.configAlarm);
        EXPECT_EQ(alarm.AlarmInclusive, c.limit.Inclusive);
        EXPECT_DOUBLE_EQ(alarm.HighLimit, c.limit.UpperLimit);
        EXPECT_DOUBLE_EQ(alarm.LowLimit, c.limit.LowerLimit);
        EXPECT_EQ(alarm.RawHigh, 1000);
        EXPECT_EQ(alarm.RawLow, -1000);
    }
}

TEST_F(RecSessionTest, ExceptionTextsUseAPointInEveryLocale)
{
    ScopedNumberLocale spanish(QLocale(QLocale::Spanish, QLocale::Spain));
    CRecSession s(nullptr);
    s.SetSessionData(MakeConfigStat(kModel, {1}));
    ASSERT_TRUE(s.BuildExceptionSpec({Limit(0, 0, 10.5, 0.0, 1)}));
    EXPECT_TRUE(s.GetSessionData()->Channels[0].PropertyText.startsWith(QStringLiteral("ExceptionType=1;UpperLimit=10.50;")));
}

TEST_F(RecSessionTest, ExceptionRowsFollowEnabledChannels)
{
    CRecSession s(nullptr);
    s.SetSessionData(MakeConfigStat(kModel, {1, 0, 1}));
    const std::vector<ExceptionLimitType> limits = {Limit(0, 0, 5.0, 0.0, 1), Limit(1, 0, 0.0, -3.0, 1)};
    ASSERT_TRUE(s.BuildExceptionSpec(limits));
    EXPECT_EQ(s.GetExceptionLimits(), limits);
    ChannelAlarmType a0, a1, a2;
    s.GetConfig()->FunctionTable.GetChannelAlarm(0, a0);
    s.GetConfig()->FunctionTable.GetChannelAlarm(1, a1);
    s.GetConfig()->FunctionTable.GetChannelAlarm(2, a2);
    EXPECT_EQ(a0.AlarmType, 1);
    EXPECT_EQ(a1.AlarmType, 0);
    EXPECT_EQ(a2.AlarmType, 2);
    EXPECT_DOUBLE_EQ(a2.LowLimit, -3.0);
    const auto &channels = s.GetSessionData()->Channels;
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(channels[1].Series.GetChannelNumber(), 2);
    EXPECT_EQ(channels[1].Series.GetAlarmType(), eAlarmLower);
    EXPECT_TRUE(channels[1].PropertyText.startsWith(QStringLiteral("ExceptionType=2;LowerLimit=-3.00;")));

    std::vector<ExceptionLimitType> copy = {Limit(3, 0, 1, 1, 1)};
    s.GetExceptionLimits(copy);
    EXPECT_EQ(copy, limits);
}

TEST_F(RecSessionTest, ShortExceptionListIsRefusedWhole)
{
    CRecSession s(nullptr);
    s.SetSessionData(MakeConfigStat(kModel, {1, 1}));
    const std::vector<ExceptionLimitType> before = {Limit(0, 0, 1.0, 0.0, 1), Limit(0, 0, 2.0, 0.0, 1)};
    ASSERT_TRUE(s.BuildExceptionSpec(before));
    const QString text0 = s.GetSessionData()->Channels[0].PropertyText;

    EXPECT_FALSE(s.BuildExceptionSpec({Limit(2, 1, 50.0, 40.0, 1)}));
    EXPECT_EQ(s.GetExceptionLimits(), before);
    EXPECT_EQ(s.GetSessionData()->Channels[0].PropertyText, text0);
    ChannelAlarmType a0;
    s.GetConfig()->FunctionTable.GetChannelAlarm(0, a0);
    EXPECT_EQ(a0.AlarmType, 1);
    EXPECT_DOUBLE_EQ(a0.HighLimit, 1.0);
}

TEST_F(RecSessionTest, FormatPointValueKindsAndLimits)
{
    ConfigStat stat = MakeConfigStat(kModel, {1});
    CChannelInfo &series = stat.Channels[0].Series;
    series.AddValue(1000);   // at the upper limit
    series.AddValue(4);      // 0.004
    series.AddValue(-1000);  // at the lower limit
    CRecSession s(nullptr);
    s.SetSessionData(stat);

    struct Case { unsigned kind; int point; QString expected; };
    const QString out611 = LoadResString(Str::k611_FueraRango);
    const Case cases[] = {
        {0, 1, QStringLiteral("0.02")},
        {1, 1, QStringLiteral("0.02")},   // minimum 19 -> 0.019
        {3, 1, QStringLiteral("0.02")},   // maximum 21 -> 0.021
        {1, 2, QStringLiteral("0.03")},   // minimum 29
        {3, 0, QStringLiteral("0.01")},   // maximum 11
        {0, 3, out611},
        {0, 4, QStringLiteral("0.00")},
        {0, 5, out611},
        {2, 1, out611},
        {7, 1, out611},
    };
    for (const Case &c : cases) {
        QString out;
        s.FormatPointValue(out, c.kind, c.point, 0);
        EXPECT_EQ(out, c.expected) << c.kind << " " << c.point;
    }
    QString out = QStringLiteral("x");
    s.FormatPointValue(out, 0, 0, 5);
    EXPECT_TRUE(out.isEmpty());
}

TEST_F(RecSessionTest, FormatPointValueMinMaxAreDistinct)
{
    ConfigStat stat = MakeConfigStat(kModel, {1});
    stat.Channels[0].Series.SetPrecisionExp(3);
    CRecSession s(nullptr);
    s.SetSessionData(stat);
    QString minText, maxText, valueText;
    s.FormatPointValue(valueText, 0, 1, 0);
    s.FormatPointValue(minText, 1, 1, 0);
    s.FormatPointValue(maxText, 3, 1, 0);
    EXPECT_EQ(valueText, QStringLiteral("0.020"));
    EXPECT_EQ(minText, QStringLiteral("0.019"));
    EXPECT_EQ(maxText, QStringLiteral("0.021"));
}

TEST_F(RecSessionTest, RecordingMode64UsesTheRecordOfThePoint)
{
    // Record 0: points 0-2 (10, 30, 30) within +-1000; record 1: points 3-5 (10, 20, 30)
    // whose limits are narrowed to +-25 afterwards.
    ConfigStat stat = MakeConfigStat(kModel, {1});
    stat.Config->RecordingMode = 64;
    CChannelInfo series(0, 0, 1.0, 0.001, QStringLiteral("V"), 1000, -1000);
    series.SetPrecisionExp(2);
    series.AddNewRecord(CTime(1600000000), 0.0);
    for (int v : {10, 30, 30})
        series.AddValue(v);
    series.AddNewRecord(CTime(1600000010), 0.0);
    for (int v : {10, 20, 30})
        series.AddValue(v);
    series.SetLimits(25, -25, 1);
    stat.Channels[0].Series = series;
    CRecSession s(nullptr);
    s.SetSessionData(stat);

    const QString out611 = LoadResString(Str::k611_FueraRango);
    struct Case { int point; QString expected; };
    const Case cases[] = {
        {1, QStringLiteral("0.03")},   // record 0 is wide: a test of record 1 would say out of range
        {2, QStringLiteral("0.03")},
        {4, QStringLiteral("0.02")},
        {5, out611},                   // above record 1's limit
    };
    for (const Case &c : cases) {
        QString out;
        s.FormatPointValue(out, 0, c.point, 0);
        EXPECT_EQ(out, c.expected) << c.point;
    }
}

TEST_F(RecSessionTest, ApplySessionPropertiesCopiesTextsAndKeepsHeaderOnCancel)
{
    CRecSession s(nullptr);
    EXPECT_FALSE(s.ApplySessionProperties(nullptr));

    FakeOwner owner;
    CRecSession t(&owner);
    EXPECT_EQ(t.GetOwner(), &owner);
    t.Header().SessionInfo = QStringLiteral("info");
    ASSERT_TRUE(t.ApplySessionProperties(&owner));
    EXPECT_EQ(owner.calls, 1);
    EXPECT_TRUE(owner.first);
    EXPECT_TRUE(owner.second);
    EXPECT_EQ(t.Header().CompanyName, QStringLiteral("campo0"));
    EXPECT_EQ(t.Header().ContactName, QStringLiteral("campo11"));
    EXPECT_EQ(t.Header().Custom, QStringLiteral("campo21"));
    EXPECT_EQ(t.Header().SessionInfo, QStringLiteral("info"));

    owner.result = 2;
    t.Header().CompanyName = QStringLiteral("Empresa");
    EXPECT_FALSE(t.ApplySessionProperties(&owner));
    EXPECT_EQ(t.Header().CompanyName, QStringLiteral("Empresa"));
}

TEST_F(RecSessionTest, AddWaveformKeepsItsOwnCopy)
{
    const std::vector<unsigned char> block = WaveformBlock(2, 64, 1);
    CWaveformData capture;
    ASSERT_EQ(capture.Decode(block.data(), int(block.size()), kModel), 1);
    CRecSession s(nullptr);
    s.AddWaveform(capture);
    s.AddWaveform(capture);
    capture.m_rawBlock.clear();
    ASSERT_EQ(s.GetWaveforms().size(), 2u);
    EXPECT_EQ(s.GetWaveforms()[0]->m_rawBlock, std::vector<std::uint8_t>(block.begin(), block.end()));
    EXPECT_NE(s.GetWaveforms()[0].get(), s.GetWaveforms()[1].get());
}

TEST_F(RecSessionTest, AlarmTextsFollowTheEnabledRowsOfTheLimitList)
{
    // Rows 0 and 2 enabled; limit row 1 (configuration row 2) is switched off.
    CRecSession s(nullptr);
    s.SetSessionData(MakeConfigStat(kModel, {1, 0, 1}));
    ASSERT_TRUE(s.BuildExceptionSpec({Limit(0, 1, 5.0, 0.0, 1), Limit(1, 0, 0.0, -3.0, 0)}));
    QStringList texts;
    s.BuildChannelDescription(texts);
    ASSERT_EQ(texts.size(), 2);
    EXPECT_NE(texts[0], LoadResString(Str::k234_Desactivado));
    EXPECT_TRUE(texts[0].contains(LoadResString(Str::k243_Canal)));
    EXPECT_EQ(texts[1], LoadResString(Str::k234_Desactivado));

    std::vector<SessionParamsRow> rows(1);
    s.GetSessionParamsRows(rows);
    ASSERT_GT(rows.size(), 10u);
    EXPECT_EQ(rows[1].LabelId, 2281);
    EXPECT_TRUE(rows[1].Bold);
    EXPECT_EQ(rows[2].RowId, 100);
    EXPECT_EQ(rows[2].Value, s.GetDisplayName());
    EXPECT_EQ(rows.back().Value, LoadResString(Str::k234_Desactivado));
}

TEST_F(RecSessionTest, AlarmLimitTextsRoundHalfAwayFromZero)
{
    EXPECT_EQ(FormatAlarmLimit(2.46, 0), QStringLiteral("2"));
    EXPECT_EQ(FormatAlarmLimit(2.45, 1), QStringLiteral("2.5"));
    EXPECT_EQ(FormatAlarmLimit(10.0, 2), QStringLiteral("10"));
    EXPECT_EQ(FormatAlarmLimit(-0.5, 0), QStringLiteral("-1"));
}

TEST_F(RecSessionTest, ParamsSourceFromSession)
{
    CRecSession s(nullptr);
    s.SetFirmwareText(QStringLiteral("1.07"));
    s.SetSessionData(MakeConfigStat(kScalingModel, {1, 1}));
    s.GetConfig()->RecordingMode = 1;
    s.GetConfig()->InstrumentLocation = QStringLiteral("Sótano");
    const SessionParamsSource src = s.MakeParamsSource();
    EXPECT_TRUE(src.hasData);
    EXPECT_EQ(src.firmware, QStringLiteral("1.07"));
    EXPECT_EQ(src.modelCode, QStringLiteral("Q271"));
    EXPECT_TRUE(src.modelHasScaling);
    EXPECT_EQ(src.recordingMode, 1);
    EXPECT_EQ(src.location, QStringLiteral("Sótano"));
    EXPECT_EQ(src.startDate, FormatDateText(1600000000));
    EXPECT_EQ(src.startTime, FormatTimeText(1600000000, 0.25, 3));
    EXPECT_EQ(src.endTime, FormatTimeText(1600000002, 0.25, 3));
    ASSERT_EQ(src.channels.size(), 2u);
    EXPECT_EQ(src.channels[1].channelNumber, 1);
    EXPECT_EQ(src.channels[1].unit, QStringLiteral("V"));
    ASSERT_EQ(src.configRows.size(), 2u);
    EXPECT_TRUE(src.configRows[1].enabled);
    EXPECT_TRUE(src.exceptionLimitEnabled.empty());
}
