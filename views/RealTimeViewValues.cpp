/*
 * Turns live captures, alarm settings, battery readings and event series into the numbers and
 * texts of a real-time display. ComputeHarmonicTable fills a table that HarmonicValue then reads
 * cell by cell, and FormatHarmonicCell writes the result using the same unit code. The layout,
 * alarm and value helpers work from their arguments and the string resources, while CEventCounter
 * keeps its progress through a series between calls.
 */
#include "views/RealTimeViewValues.h"

#include "data/ChannelInfo.h"
#include "data/InstConfig.h"
#include "data/SpectrumMath.h"
#include "data/WaveformData.h"
#include "util/NumberText.h"
#include "util/ResString.h"

#include <algorithm>
#include <cmath>

namespace RealtimeValues {

void ComputeHarmonicTable(const CWaveformData &capture, HarmonicTable &table)
{
    // Both arrays get the same length and start as zeros and "too low"; a flag is cleared only
    // after that channel's transform succeeded, so an early exit leaves consistent rows.
    const int channels = std::max(capture.GetChannelCount(), 0);
    const int n = capture.GetSamplesPerChannel();
    table.rows.assign(std::size_t(channels), HarmonicRow{});
    table.tooLow.assign(std::size_t(channels), true);
    if (!IsFftSize(n) || capture.m_samples.size() < std::size_t(channels) * std::size_t(n))
        return;
    double re[kFftMaxPoints];
    double im[kFftMaxPoints];
    double amplitude[kFftMaxPoints / 2];
    for (int c = 0; c < channels; ++c) {
        const std::size_t i = std::size_t(c);
        const double rms = i < capture.m_rmsValues.size() ? capture.m_rmsValues[i] : 0.0;
        // The negated comparison also skips a NaN RMS.
        if (!(rms > capture.GetMinimumRms(c)) || i >= capture.m_scales.size())
            continue;
        const double coefficient = capture.m_scales[i];
        for (int k = 0; k < n; ++k) {
            // Samples lie channel after channel, n values each, which is why the size check above
            // asks for channels * n.
            re[k] = coefficient * capture.m_samples[i * std::size_t(n) + std::size_t(k)];
            im[k] = 0.0;
        }
        if (!ComputeFft(n, re, im))
            continue;
        ComputeHarmonicAmplitudes(n, re, im, amplitude);
        HarmonicRow &row = table.rows[i];
        // With n = 32 there are 16 amplitudes, so slots 16 to 31 would stay zero.
        const int kept = std::min(n / 2, kHarmonicSlots);
        for (int h = 1; h < kept; ++h)
            row[std::size_t(h)] = amplitude[h];
        table.tooLow[i] = false;
    }
}

// Pass only 0, 1 or 2 as unit: another code is read as percent here but written as RMS by
// FormatHarmonicCell. A peak of 5 over a fundamental of 50 gives 3.54 RMS or 10 percent.
double HarmonicValue(const HarmonicTable &table, int channel, int h, int unit)
{
    if (channel < 0 || std::size_t(channel) >= table.rows.size() || table.tooLow[std::size_t(channel)] || h < 1 ||
        h >= kHarmonicSlots)
        return 0.0;
    const HarmonicRow &row = table.rows[std::size_t(channel)];
    const double amplitude = row[std::size_t(h)];
    switch (unit) {
    case 0:
        return amplitude / std::sqrt(2.0);
    case 1:
        return amplitude;
    default:
        // Without a fundamental the percentage has no meaning: the table shows its limit.
        return row[1] == 0.0 ? 199.9 : amplitude * 100.0 / row[1];
    }
}

QString FormatHarmonicCell(double value, int unit, const QString &rmsUnit, const QString &peakUnit)
{
    if (unit == 2)
        return FormatLocaleText("%4.1f %%", value);
    if (unit == 1)
        return FormatLocaleText("%4.1f %spk", value, qUtf8Printable(peakUnit));
    return FormatLocaleText("%4.1f %s", value, qUtf8Printable(rmsUnit));
}

QString FormatScaledValue(double value, int precision, double scale, const QString &unit)
{
    // The value must already be scaled, since scale only picks the prefix: 12.5 with scale 1000
    // and unit V reads as 12.5 mV.
    const int p = std::clamp(precision, 0, 9);
    const char *format = "%.*f %s";
    if (scale >= 1e6)
        format = "%.*f u%s";
    else if (scale >= 1000.0)
        format = "%.*f m%s";
    return FormatLocaleText(format, p, value, qUtf8Printable(unit));
}

bool IsInRawRange(int value, int limitA, int limitB)
{
    if (limitA == limitB)
        return false;
    const int low = std::min(limitA, limitB);
    const int high = std::max(limitA, limitB);
    return low < value && value < high;
}

namespace {

// Moves the limit away from zero by a twentieth of the last shown digit, so that a tie stored
// slightly low in binary does not round inwards. With two decimals 1.005 becomes 1.0055.
QString LimitText(double limit, int decimals)
{
    const int d = std::clamp(decimals, 0, 9);
    const double nudge = 0.05 * std::pow(10.0, -d);
    const double moved = limit < 0 ? limit - nudge : limit + nudge;
    QString text;
    FormatFixedLocale(text, moved, d);
    return text;
}

QString Fill(unsigned id, const QStringList &args)
{
    // The templates mix %s and %d; every argument arrives as text.
    QString format = LoadResString(id);
    format.replace(QStringLiteral("%d"), QStringLiteral("%s"));
    QString out;
    int next = 0;
    // One pass over the template, so a marker inside an inserted argument stays plain text.
    // Markers beyond the last argument become empty.
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format[i] == QLatin1Char('%') && i + 1 < format.size() && format[i + 1] == QLatin1Char('s')) {
            out += next < args.size() ? args[next] : QString();
            ++next;
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

} // namespace

QString BuildAlarmText(int channel, const ChannelAlarmType &alarm, int decimals, const QString &unit)
{
    const QString name = LoadResString(243);
    const QString number = QString::number(channel + 1);
    const QString high = LimitText(alarm.HighLimit, decimals);
    const QString low = LimitText(alarm.LowLimit, decimals);
    const bool inclusive = alarm.AlarmInclusive != 0;
    // The argument order must follow each template: type 3 puts the low limit before the channel,
    // and type 4 names the channel twice.
    switch (alarm.AlarmType) {
    case 1:
        return Fill(inclusive ? 235 : 236, {name, number, high, unit});
    case 2:
        return Fill(inclusive ? 237 : 238, {name, number, low, unit});
    case 3:
        return Fill(inclusive ? 239 : 240, {low, unit, name, number, high, unit});
    case 4:
        return Fill(inclusive ? 241 : 242, {name, number, low, unit, name, number, high, unit});
    default:
        return LoadResString(234);
    }
}

// Each block starts from the one before it. Three series without Bluetooth or user scaling give
// communication 18, linkType 19, memory 23 and rows 34.
StatusLayout ComputeStatusLayout(int liveSeries, bool bluetooth, bool userScaling)
{
    StatusLayout l;
    const int n = std::max(liveSeries, 0);
    const int k = bluetooth ? 7 : 2;
    const int u = userScaling ? 2 * n : n;
    // General 0-9, Estado 10-15, a blank row 16, then blank rows for the channel block.
    l.communication = 17 + std::max(0, 2 * n - 5);
    l.linkType = l.communication + (bluetooth ? 6 : 1);
    l.memory = l.linkType + 2 + std::max(0, u - k) + 1;
    l.rows = l.memory + 11;
    return l;
}

QString FormatBattery(int centivolts)
{
    const double volts = centivolts / 100.0;
    QString text = FormatLocaleText(qUtf8Printable(LoadResString(211)), volts);
    // Both thresholds are inclusive, so 231 to 269 centivolts get no suffix.
    if (centivolts >= 270)
        text += LoadResString(363);
    else if (centivolts <= 230)
        text += LoadResString(365);
    return text;
}

int CEventCounter::Count(const CChannelInfo &series, bool falling)
{
    const int total = series.GetNumDatapoints();
    // The record count catches a series that was emptied and has already refilled to as many
    // values as before.
    if (total < m_counted || series.GetNumRecords() < m_records) {
        m_counted = 0;
        m_events = 0;
    }
    m_lastScanned = total - m_counted;
    // Growing from 100 to 130 values scans indices 100 to 129. Earlier events are not recounted,
    // so call Reset before changing the falling argument.
    if (total > m_counted) {
        // The change into the first new value belongs to this call; GetNumberOfEvents never
        // counts across the start of a record.
        m_events += series.GetNumberOfEvents(falling, m_counted, total - 1);
        m_counted = total;
    }
    m_records = series.GetNumRecords();
    return m_events;
}

} // namespace RealtimeValues
