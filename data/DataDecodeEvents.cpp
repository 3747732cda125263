// Event blocks of an event logger's session: one 0/1 series per input at the storage period.

#include "data/DataDecode.h"

#include "data/ChannelDefTable.h"
#include "data/DataDecodeInternal.h"
#include "data/QuantityColorTable.h"
#include "util/AppProfile.h"
#include "util/ResString.h"

#include <algorithm>
#include <cmath>

using namespace datadecode;

namespace {

struct EventChannelSettings
{
    QString label;
    QString unit;
    int code = -1;
    int index = -1;
    std::uint32_t color = 0;
};

EventChannelSettings SettingsOf(CInstConfig &config, int channel)
{
    EventChannelSettings s;
    const int def = config.GetChannelDefIndex(channel);
    s.label = GetChannelDefLabel(def >= 0 ? def : kChannelDefCount);
    s.unit = config.GetChannelUnit(channel, false);
    s.color = GetQuantityColorByDef(def);
    if (!(config.InstrumentModel == CInstConfig::kModelVoltAmp && channel == 2)) {
        s.code = config.GetChannelFunctionCode(channel);
        s.index = config.GetChannelFunctionIndex(channel);
    }
    return s;
}

bool IsRow(const CInstConfig &config, int c)
{
    return c >= 0 && c < int(config.FunctionTable.Channels.size());
}

double Seconds(CTime t, double f)
{
    return double(t.GetTime()) + f;
}

// Adds 0 values until t passes ts, then ceil(q) values of 1; stops at the point cap.
void FillEvent(CChannelInfo &series, double t, double ts, double step, double q, int cap)
{
    // The times still step one by one: their sum decides how many zeros there are.
    int zeros = 0;
    while (ts > t && series.GetNumDatapoints() + zeros < cap) {
        ++zeros;
        t += step;
    }
    series.AddRepeatedValue(0, zeros);
    if (q > 0.0) {
        int ones = 0;
        while (ones < q && series.GetNumDatapoints() + ones < cap)
            ++ones;
        series.AddRepeatedValue(1, ones);
    }
}

} // namespace

QString CDataDecode::WriteEventTemplateProfile()
{
    const QString folder = LoadResString(Str::k138_TessaroII);
    const QString path = folder + QStringLiteral("\\")
                         + TsrProfile().GetProfileString(QStringLiteral("Inst7300"), QStringLiteral("EventTemplate"),
                                                         LoadResString(Str::k283_InformeResumenEventos));
    TsrProfile().WriteProfileString(QStringLiteral("Settings"), QStringLiteral("TemplateGroup"), folder);
    TsrProfile().WriteProfileString(QStringLiteral("Settings"), QStringLiteral("TemplateFile"), path);
    return path;
}

int CDataDecode::DecodeEventRecords(int position, CInstConfig *config, const DecodeBytes &image)
{
    const int B = m_nBlockSize;
    const long long L = image.size;
    if (!config || B <= 0 || position < -1)
        return int(L);

    if (m_bDeferProfile)
        m_bEventTemplateWanted = true;
    else
        m_templatePath = WriteEventTemplateProfile();

    const double step = config->FunctionTable.StorageRateWholePart + config->FunctionTable.StorageRateFractPart / 65536.0;
    m_bFirstEventBlock = 1;
    long long pos = ((long long)position / B + 1) * B;
    // Without a storage period the events have no time axis: the session keeps no series.
    const bool usable = step > 0.0 && std::isfinite(step);
    const CTime epoch(CInstConfig::LoggerEpoch());

    while (pos < L && pos + 10 <= L) {
        int count = int(Be16(image, pos + 1));
        const std::int32_t blockSeconds = std::int32_t(Be32(image, pos + 3));
        const double blockFraction = Be16(image, pos + 7) / 65536.0;
        if (m_bFirstEventBlock) {
            m_dEventBaseTime = blockSeconds + blockFraction;
            m_dEventBaseFraction = blockFraction;
            m_bFirstEventBlock = 0;
        }
        // No more events than the block (and the image) holds.
        const long long room = ((pos + B < L ? pos + B : L) - pos - 10) / 10;
        if (count > room)
            count = int(room < 0 ? 0 : room);
        for (int k = 0; usable && k < count; ++k) {
            const long long at = pos + 10 + 10LL * k;
            EventEntryType ev;
            ev.Kind = int(Byte(image, at));
            ev.Channel = int(Byte(image, at + 1));
            const std::uint32_t startSeconds = Be32(image, at + 2);
            ev.Fraction = Be16(image, at + 6) / 65536.0;
            ev.PeriodCount = std::uint16_t(Be16(image, at + 8));
            const double te = double(startSeconds) + ev.Fraction;
            ev.Time = te;
            ev.Duration = ev.PeriodCount * step;
            const int ch = ev.Channel;
            const bool derived = config->InstrumentModel == CInstConfig::kModelVoltAmp && ch == 2;
            // Events of inputs that are not rows of the configuration have no series to go to.
            if (ch >= CInstConfig::kInputs || (!IsRow(*config, ch) && !derived))
                continue;
            if (IsRow(*config, ch) && config->FunctionTable.Channels[std::size_t(ch)].Enabled == 0)
                continue;
            const CTime eventStart = epoch + std::int64_t(std::floor(te));
            const CTime base = epoch + std::int64_t(std::floor(m_dEventBaseTime));
            if (Seconds(eventStart, ev.Fraction) + 1e-11 < Seconds(base, m_dEventBaseFraction))
                continue;
            const EventChannelSettings s = SettingsOf(*config, ch);
            AddEventRecord(ch, s.label, s.unit, s.code, s.index, kDataKindEvent, 16, QString(), s.color, eventStart,
                           ev.Fraction, ev.Duration, 1.0, step, base, m_dEventBaseFraction);
            if (m_bTooLarge)
                return int(L);
            ConfigStat *session = Current();
            for (ChannelDataType &channel : session->Channels) {
                if (channel.Series.GetChannelNumber() == ch) {
                    channel.Events.push_back(ev);
                    break;
                }
            }
        }
        pos += B;
        if (pos >= L || (image[pos] & 0x0F) != 4)
            break;
    }
    if (usable)
        FinishEventSession(*config, step);
    return int(pos > L ? L : pos);
}

int CDataDecode::AddEventRecord(int channel, const QString &label, const QString &unit, int functionCode,
                                int functionIndex, int dataKind, int valueWidth, const QString &propertyText,
                                std::uint32_t color, CTime start, double fraction, double duration, double multiplier,
                                double step, CTime base, double baseFraction)
{
    ConfigStat *session = Current();
    if (!session || channel < 0 || channel >= CInstConfig::kInputs || !(step > 0.0))
        return 1;
    auto &channels = session->Channels;
    const double ts = Seconds(start, fraction);
    const double q = duration / step;
    // The points a fill from t would leave in a series that holds `held`, as FillEvent counts them.
    auto filled = [&](double t, int held) {
        const double zeros = ts > t ? std::ceil((ts - t) / step) : 0.0;
        const double ones = q > 0.0 ? std::ceil(q) : 0.0;
        return (long long)std::min({double(held) + zeros + ones, double(m_nMaxEventPoints), 1e15});
    };
    for (ChannelDataType &c : channels) {
        if (c.Series.GetChannelNumber() != channel)
            continue;
        CTime et;
        double ef = 0.0;
        c.Series.GetEndTime(et, ef, -1);
        if (!EventSeriesFit(filled(Seconds(et, ef), c.Series.GetNumDatapoints()), false))
            return 1;
        FillEvent(c.Series, Seconds(et, ef), ts, step, q, m_nMaxEventPoints);
        return 1;
    }
    if (!EventSeriesFit(filled(Seconds(base, baseFraction), 0), true))
        return 1;
    if (channels.empty()) {
        channels.resize(std::size_t(CInstConfig::kInputs));
        for (ChannelDataType &c : channels)
            c.Series.SetChannelNumber(-1);
    }
    if (std::size_t(channel) >= channels.size())
        return 1;
    ChannelDataType &c = channels[std::size_t(channel)];
    c.Name = label;
    c.FunctionCode = functionCode;
    c.FunctionIndex = functionIndex;
    c.DataKind = dataKind;
    c.PropertyText = propertyText;
    c.ValueWidth = valueWidth;
    c.Series = CChannelInfo(channel, color, step, multiplier, unit, 100, -100);
    c.Series.AddNewRecord(base, baseFraction);
    FillEvent(c.Series, Seconds(base, baseFraction), ts, step, q, m_nMaxEventPoints);
    return 1;
}

bool CDataDecode::EventSeriesFit(long long points, bool opens)
{
    ConfigStat *session = Current();
    if (m_maxSeriesBytes == 0 || !session)
        return true;
    // Every series ends as long as the longest, and each enabled input without events gets one.
    long long longest = points;
    int series = opens ? 1 : 0;
    for (const ChannelDataType &c : session->Channels) {
        if (c.Series.GetChannelNumber() == -1)
            continue;
        ++series;
        longest = std::max<long long>(longest, c.Series.GetNumDatapoints());
    }
    int rows = 0;
    if (const CInstConfig *config = session->Config.get()) {
        for (std::size_t r = 0; r < config->FunctionTable.Channels.size() && r < std::size_t(CInstConfig::kInputs); ++r)
            rows += config->FunctionTable.Channels[r].Enabled != 0 ? 1 : 0;
    }
    const int count = std::clamp(std::max(series, rows), 1, int(CInstConfig::kInputs));
    // Values of 4 bytes, and the closing value of each series.
    const double bytes = double(longest + 1) * count * double(sizeof(std::int32_t));
    if (bytes <= double(m_maxSeriesBytes))
        return true;
    m_bTooLarge = true;
    return false;
}

void CDataDecode::FinishEventSession(CInstConfig &config, double step)
{
    ConfigStat *session = Current();
    if (!session)
        return;
    auto &channels = session->Channels;
    if (channels.empty())
        return;
    for (ChannelDataType &c : channels) {
        if (c.Series.GetNumRecords() > 0)
            c.Series.AddValue(0);
    }
    int m = 0;
    for (const ChannelDataType &c : channels)
        m = std::max(m, c.Series.GetNumDatapoints());
    for (ChannelDataType &c : channels) {
        if (c.Series.GetNumRecords() == 0)
            continue;
        c.Series.AddRepeatedValue(0, m - c.Series.GetNumDatapoints());
    }
    std::size_t ref = 0;
    for (std::size_t r = 0; r < channels.size(); ++r) {
        if (channels[r].Series.GetChannelNumber() != -1) {
            ref = r;
            break;
        }
    }
    const CChannelInfo reference = channels[ref].Series;
    for (std::size_t r = 0; r < channels.size(); ++r) {
        const int row = int(r);
        if (!IsRow(config, row))
            continue;
        if (config.FunctionTable.Channels[r].Enabled == 0)
            continue;
        ChannelDataType &c = channels[r];
        if (c.Series.GetChannelNumber() != -1)
            continue;
        const EventChannelSettings s = SettingsOf(config, row);
        c.Name = s.label;
        c.FunctionCode = s.code;
        c.FunctionIndex = s.index;
        c.DataKind = kDataKindEvent;
        c.PropertyText.clear();
        c.ValueWidth = 16;
        c.Series = CChannelInfo(row, s.color, step, 1.0, s.unit, 100, -100);
        for (int k = 0; k < reference.GetNumRecords(); ++k) {
            CTime t;
            double f = 0.0;
            reference.GetStartTimeOfRecord(t, f, k);
            c.Series.AddNewRecord(t, f);
            c.Series.AddRepeatedValue(0, reference.GetNumPointsInRecord(k));
        }
    }
    for (std::size_t r = channels.size(); r-- > 0;) {
        if (channels[r].Series.GetChannelNumber() == -1)
            channels.erase(channels.begin() + std::ptrdiff_t(r));
    }
}
