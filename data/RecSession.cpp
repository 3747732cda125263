/*
 * Holds one recorded session and answers for it: names, point times, formatted values, alarm
 * limits and the data behind the parameter list. Nearly everything is read from m_data, whose
 * Config may be null, so the methods start from GetConfig or FirstSeries and give an empty or
 * neutral result when these return null. New decoded data enters through TakeSessionData, which
 * resets the report range with it; the SetSessionData overloads go through it too. Session times
 * are those of the first channel record alone. BuildExceptionSpec writes limits to m_limits, the
 * configuration and the channel records, and these have to agree.
 */
#include "data/RecSession.h"

#include "data/ChannelDefTable.h"
#include "data/ChannelInfo.h"
#include "data/DataDecode.h"
#include "data/InstConfig.h"
#include "data/InstModelTable.h"
#include "data/WaveformData.h"
#include "util/DateTimeText.h"
#include "util/NumberText.h"
#include "util/ResString.h"
#include "util/ValueCodec.h"

#include <algorithm>
#include <climits>

namespace {

// Cap in characters on the alarm text that BuildExceptionSpec stores in PropertyText.
constexpr int kMaxExceptionText = 253;
// RecordingMode value for which FormatPointValue asks the series' IsOLValue instead of comparing
// with its limits.
constexpr int kRecordingModeOlTest = 64;

// Global point `point` of a series lies in this record; -1 when past the last value.
int RecordOfPoint(const CChannelInfo &series, int point)
{
    if (point < 0)
        return -1;
    // first is the global index of the current record's first point. With records of 10 and 5
    // points, point 12 fails 12 < 10, first becomes 10, and 12 < 15 gives record 1; point 15 gives
    // -1.
    int first = 0;
    for (int r = 0; r < series.GetNumRecords(); ++r) {
        const int n = series.GetNumPointsInRecord(r);
        if (point < first + n)
            return r;
        first += n;
    }
    return -1;
}

// Joins whole seconds and fraction in one double, so that two points can be subtracted with their
// fractions.
double PointSeconds(const CChannelInfo &series, int point)
{
    CTime t;
    double f = 0.0;
    series.GetDatapointTime(t, f, point);
    return double(t.GetTime()) + f;
}

} // namespace

// Defined here because the unique pointers among the members need ConfigStat and CWaveformData
// complete, and the header only declares them. The owner is a plain pointer that the session never
// deletes.
CRecSession::CRecSession(ISessionOwner *owner) : m_owner(owner) {}

// The configuration goes with the ConfigStat that owns it.
CRecSession::~CRecSession() = default;

CInstConfig *CRecSession::GetConfig()
{
    return m_data ? m_data->Config.get() : nullptr;
}

const CInstConfig *CRecSession::GetConfig() const
{
    return m_data ? m_data->Config.get() : nullptr;
}

// The result points into m_data, so it dangles once the session data is replaced or cleared.
const CChannelInfo *CRecSession::FirstSeries() const
{
    if (!m_data || m_data->Channels.empty())
        return nullptr;
    return &m_data->Channels.front().Series;
}

void CRecSession::SetSessionData(const ConfigStat &source)
{
    // Data the session already holds is left alone: nothing is copied and the report range stays
    // as it is.
    if (m_data.get() == &source)
        return;
    // The copy is finished before m_data is touched, so an exception while copying leaves the old
    // data in place. Config sits in a unique pointer and has to be cloned explicitly; a source
    // without one gives a copy without one.
    auto copy = std::make_unique<ConfigStat>();
    copy->Image = source.Image;
    if (source.Config) {
        copy->Config = std::make_unique<CInstConfig>();
        copy->Config->CopyFrom(*source.Config);
    }
    copy->Name = source.Name;
    copy->Channels = source.Channels;
    TakeSessionData(std::move(copy));
}

void CRecSession::SetSessionData(const ConfigStat *source)
{
    if (source)
        SetSessionData(*source);
    else
        TakeSessionData(nullptr);
}

void CRecSession::TakeSessionData(std::unique_ptr<ConfigStat> data)
{
    // The data goes in first because FirstSeries reads m_data. A first series of 100 points gives
    // the range 0 to 99; without a series it is 0 to -1, which is empty.
    m_data = std::move(data);
    m_reportFirstPoint = 0;
    const CChannelInfo *first = FirstSeries();
    m_reportLastPoint = first ? first->GetNumDatapoints() - 1 : -1;
}

void CRecSession::ClearSessionData()
{
    // Only the data goes; the report range keeps its numbers, unlike after
    // TakeSessionData(nullptr).
    m_data.reset();
}

void CRecSession::SetSessionName(const QString &name)
{
    if (!name.isEmpty()) {
        m_sessionName = name;
        return;
    }
    // An empty name asks for the default one, which is made from the model, the session id and the
    // configuration. SetSessionId therefore has to come first if its id is to be used.
    const CInstConfig *config = GetConfig();
    m_sessionName = MakeDefaultSessionName(config ? config->InstrumentModel : 0, m_sessionId, config);
}

QString CRecSession::GetModelName() const
{
    const CInstConfig *config = GetConfig();
    return config ? GetInstModelCode(config->InstrumentModel) : QString();
}

void CRecSession::SetInstrumentName(const QString &name)
{
    // Kept in both places because MakeParamsSource takes the configuration's name when there is a
    // configuration and m_instrumentName when there is none.
    m_instrumentName = name;
    if (CInstConfig *config = GetConfig())
        config->InstrumentName = name;
}

QString CRecSession::GetFileBaseName() const
{
    const CInstConfig *config = GetConfig();
    if (!config)
        return QString();
    return GetModelName() + QLatin1Char('_') + config->GetSerialNumberText();
}

QString CRecSession::GetShownSessionName() const
{
    const CInstConfig *config = GetConfig();
    if (!config)
        return QString();
    // The size test below spares a name that is nothing but the mark: "Pump%d" becomes "Pump",
    // while "%d" alone stays.
    QString name = !config->SessionName.isEmpty() ? config->SessionName : config->InstrumentName;
    // The logger's numbered session names carry this mark.
    if (name.size() > 2 && name.endsWith(QLatin1String("%d")))
        name.chop(2);
    return name;
}

QString CRecSession::GetDisplayName()
{
    const CInstConfig *config = GetConfig();
    if (!config)
        return QString();
    const QString name = GetShownSessionName();
    // Writing the name back into the session data is what keeps this method from being const. It
    // happens before the fallback, so Name stays empty when the model and serial text is returned.
    m_data->Name = name;
    if (!name.isEmpty())
        return name;
    return GetInstModelCode(config->InstrumentModel) + QLatin1String(" - ") + config->GetSerialNumberText();
}

CTime CRecSession::GetStartTime() const
{
    CTime t;
    GetDatapointTime(t, 0);
    return t;
}

std::int64_t CRecSession::GetEndTime() const
{
    const CChannelInfo *first = FirstSeries();
    if (!first)
        return 0;
    return GetPointTime(first->GetNumDatapoints() - 1);
}

std::int64_t CRecSession::GetPointTime(int point) const
{
    CTime t;
    GetDatapointTime(t, point);
    return t.GetTime();
}

void CRecSession::GetDatapointTime(CTime &out, int point) const
{
    // On failure out is overwritten with a default time, whereas FindDatapointTime leaves it as
    // the caller had it.
    if (!FindDatapointTime(out, point))
        out = CTime();
}

bool CRecSession::FindDatapointTime(CTime &out, int point) const
{
    double fraction = 0.0;
    return FindDatapointTimeAndFraction(out, fraction, point);
}

bool CRecSession::FindDatapointTimeAndFraction(CTime &out, double &fraction, int point) const
{
    // The result tells only whether there is a first series; point is handed on unchecked.
    const CChannelInfo *first = FirstSeries();
    if (!first)
        return false;
    first->GetDatapointTime(out, fraction, point);
    return true;
}

QString CRecSession::GetDurationText() const
{
    const CChannelInfo *first = FirstSeries();
    if (!first)
        return FormatDurationSeconds(0.0);
    // The duration runs from the first point to the last, so a series of one point lasts 0
    // seconds.
    const int last = first->GetNumDatapoints() - 1;
    return FormatDurationSeconds(PointSeconds(*first, last) - PointSeconds(*first, 0));
}

void CRecSession::GetStartDateTimeText(QString &date, QString &time) const
{
    date.clear();
    time.clear();
    if (!FirstSeries())
        return;
    const std::int64_t t = GetStartTime().GetTime();
    date = FormatDateText(t);
    time = FormatTimeText(t, 0.0, 0);
}

void CRecSession::GetEndDateTimeText(QString &date, QString &time) const
{
    date.clear();
    time.clear();
    if (!FirstSeries())
        return;
    const std::int64_t t = GetEndTime();
    date = FormatDateText(t);
    time = FormatTimeText(t, 0.0, 0);
}

bool CRecSession::BuildExceptionSpec(const std::vector<ExceptionLimitType> &limits)
{
    CInstConfig *config = GetConfig();
    // Without a configuration no channel counts as enabled, so a list of any length passes the
    // test and is merely remembered in m_limits.
    const int enabled = config ? config->CountEnabledChannels() : 0;
    // A list made for another channel set must not half-apply: check it whole first.
    if (int(limits.size()) < enabled)
        return false;
    m_limits = limits;
    if (!config)
        return true;

    for (int k = 0; k < enabled; ++k) {
        // limits[k] belongs to the k-th enabled channel, which need not be channel number k.
        const ExceptionLimitType &e = limits[size_t(k)];
        const int ch = config->GetEnabledChannel(k);
        // Alarm types are the exception types moved up by one, so that 0 can mean no alarm: 0
        // above, 1 below, 2 between and 3 outside become 1, 2, 3 and 4.
        const int t = e.Enabled ? e.ExceptionType + 1 : 0;

        ChannelAlarmType alarm;
        // The present row is read first, so that only the fields assigned below change when it is
        // written back.
        config->FunctionTable.GetChannelAlarm(ch, alarm);
        alarm.AlarmType = t;
        alarm.AlarmInclusive = e.Inclusive;
        alarm.HighLimit = e.UpperLimit;
        alarm.LowLimit = e.LowerLimit;
        config->SetChannelAlarm(ch, alarm);

        // Machine text: always with a decimal point, whatever the user's locale.
        QString text;
        if (t == 0) {
            text = QStringLiteral("ExceptionType=-1;");
        } else {
            // With type 2 (between), limits 10 and 20, bit 0 of Inclusive set and precision 1, t
            // is 3 and the text becomes
            // "ExceptionType=3;UpperLimit=20.00;LowerLimit=10.00;InclusiveLimits=1;Precision=1;".
            text = QStringLiteral("ExceptionType=") + QString::asprintf("%d;", t);
            if (t == 1 || t == 3 || t == 4)
                text += QStringLiteral("UpperLimit=") + QString::asprintf("%0.2f;", e.UpperLimit);
            if (t == 2 || t == 3 || t == 4)
                text += QStringLiteral("LowerLimit=") + QString::asprintf("%0.2f;", e.LowerLimit);
        }
        if (e.Inclusive & 1)
            text += QStringLiteral("InclusiveLimits=1;");
        text += QString::asprintf("Precision=%d;", config->GetChannelPrecision(ch));
        text.truncate(kMaxExceptionText);

        // Between and outside both reach the series as 3; the configuration and the text still
        // tell them apart.
        const eAlarmType seriesType = eAlarmType(t == 4 ? 3 : t);
        // The loop goes on after a match because several records may carry the same channel
        // number, and each of them needs the text and the limits.
        for (ChannelDataType &channel : m_data->Channels) {
            if (channel.Series.GetChannelNumber() != ch)
                continue;
            channel.PropertyText = text;
            channel.Series.SetAlarmValues(seriesType, e.LowerLimit, e.UpperLimit);
        }
    }
    return true;
}

// Asks the owner passed in, not m_owner. Any dialog result other than 2 counts as accepted.
bool CRecSession::ApplySessionProperties(ISessionOwner *owner)
{
    if (!owner)
        return false;
    SessionPropertiesType properties;
    // A cancelled dialog leaves the header as it was.
    if (owner->ShowSessionPropertiesDialog(properties, true, true) == 2)
        return false;
    CopySessionPropertiesToHeader(properties, m_header);
    return true;
}

void CRecSession::FormatPointValue(QString &out, unsigned kind, int point, int channel) const
{
    out.clear();
    if (!m_data || channel < 0 || size_t(channel) >= m_data->Channels.size())
        return;
    const CChannelInfo &series = m_data->Channels[size_t(channel)].Series;

    // Stays INT_MAX for an unknown kind. That is at or above any upper limit, so such a request
    // ends in the out-of-range text.
    int v = INT_MAX;
    if (kind == 0 || kind == 1 || kind == 3) {
        const sMINMAXAVG value = series.GetValue(point);
        v = kind == 0 ? value[0] : kind == 1 ? value[2] : value[1];
    }

    bool outOfRange;
    const CInstConfig *config = GetConfig();
    if (config && config->RecordingMode == kRecordingModeOlTest && (kind == 0 || kind == 1 || kind == 3)) {
        // The test wants the record that holds the point, not the point's own index.
        outOfRange = series.IsOLValue(v, RecordOfPoint(series, point));
    } else {
        // The limits may come in either order, hence min and max. Both ends are excluded: with
        // limits 0 and 1000 the value 999 is shown and 1000 is not.
        const int lo = std::min(series.GetLowerLimit(), series.GetUpperLimit());
        const int hi = std::max(series.GetLowerLimit(), series.GetUpperLimit());
        outOfRange = v <= lo || v >= hi;
    }
    if (outOfRange) {
        out = LoadResString(Str::k611_FueraRango);
        return;
    }
    // A negative precision exponent counts as no decimals. A stored 235 with multiplier 0.1 and
    // exponent 1 is shown as 23.5 with one decimal.
    const int decimals = std::max(0, series.GetPrecisionExp());
    double x = double(v) * series.GetSampleMultiplier();
    ZeroBelowResolution(x, decimals);
    out = FormatFixedDecimals(x, decimals);
}

SessionParamsSource CRecSession::MakeParamsSource()
{
    SessionParamsSource s;
    CInstConfig *config = GetConfig();
    s.firmware = m_firmware;
    s.instrumentName = m_instrumentName;
    if (!config)
        return s;
    s.hasData = true;
    s.displayName = GetDisplayName();

    // Without a series the times stay default-constructed and the texts below are formatted from
    // those.
    const CChannelInfo *first = FirstSeries();
    CTime t0, t1;
    double f0 = 0.0, f1 = 0.0;
    if (first) {
        first->GetDatapointTime(t0, f0, 0);
        first->GetDatapointTime(t1, f1, first->GetNumDatapoints() - 1);
    }
    s.startDate = FormatDateText(t0.GetTime());
    s.startTime = FormatTimeText(t0.GetTime(), f0, 3);
    s.endDate = FormatDateText(t1.GetTime());
    s.endTime = FormatTimeText(t1.GetTime(), f1, 3);
    s.durationText = GetDurationText();
    config->FormatStorageInterval(s.storageInterval);
    s.recordingMode = config->RecordingMode;
    s.serialText = config->GetSerialNumberText();
    s.modelId = config->InstrumentModel;
    s.modelCode = GetInstModelCode(config->InstrumentModel);
    s.instrumentName = config->InstrumentName;
    s.location = config->InstrumentLocation;
    config->GetChannelDescriptions(s.channelDescriptions);

    InstModelType model{};
    if (FindInstModel(config->InstrumentModel, model) >= 0)
        s.modelHasScaling = model.words[kWordLinearisation] != 0;
    s.linearityLow.assign(config->LinearityLow.begin(), config->LinearityLow.end());
    s.linearityHigh.assign(config->LinearityHigh.begin(), config->LinearityHigh.end());
    s.linearityDisplayLow.assign(config->LinearityDisplayLow.begin(), config->LinearityDisplayLow.end());
    s.linearityDisplayHigh.assign(config->LinearityDisplayHigh.begin(), config->LinearityDisplayHigh.end());

    for (const ChannelDataType &channel : m_data->Channels)
        s.channels.push_back({channel.Series.GetChannelNumber(), channel.Series.GetUnit()});

    // One row for each function table entry, disabled ones included, so that a row's index equals
    // its index in the table. A function with no channel definition gets precision 0.
    const int rows = int(config->FunctionTable.Channels.size());
    for (int i = 0; i < rows; ++i) {
        const FunctionType &f = config->FunctionTable.Channels[size_t(i)];
        SessionParamsSource::ConfigRow row;
        ChannelAlarmType alarm;
        config->FunctionTable.GetChannelAlarm(i, alarm);
        row.alarmType = alarm.AlarmType;
        row.alarmInclusive = alarm.AlarmInclusive;
        row.highLimit = alarm.HighLimit;
        row.lowLimit = alarm.LowLimit;
        const int def = FindChannelDef(f.FunctionCode, f.FunctionIndex, config->InstrumentModel);
        row.precision = def >= 0 ? GetChannelDefPrecision(def) : 0;
        row.enabled = f.Enabled != 0;
        s.configRows.push_back(row);
    }
    for (const ExceptionLimitType &e : m_limits)
        s.exceptionLimitEnabled.push_back(e.Enabled != 0);
    return s;
}

void CRecSession::GetSessionParamsRows(std::vector<SessionParamsRow> &rows)
{
    // rows is not cleared here; without a configuration the caller's vector stays untouched.
    if (!GetConfig())
        return;
    AppendSessionParamsRows(MakeParamsSource(), rows);
}

void CRecSession::BuildChannelDescription(QStringList &out)
{
    out.clear();
    if (!GetConfig())
        return;
    // The leading :: is needed: inside the class the plain name finds this member, which hides the
    // free function.
    out = ::BuildChannelDescription(MakeParamsSource());
}

void CRecSession::AddWaveform(const CWaveformData &capture)
{
    // The session keeps its own copy. Each capture is allocated separately, so a growing vector
    // does not move captures that others point to.
    m_waveforms.push_back(std::make_unique<CWaveformData>(capture));
}

void CRecSession::ClearWaveforms()
{
    m_waveforms.clear();
}
