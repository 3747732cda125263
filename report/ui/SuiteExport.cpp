/*
 * Turns a session into rows handed to m_writer, in steps short enough for progress to be shown
 * between them. RunStep goes through the parameter text, the channels and the waveform captures,
 * and the place reached between two calls is kept in job.cursor, whose type belongs to the phase
 * that made it. Recorded channels are cut into rows of encoded samples; in event mode a channel
 * gives one row per event walked and then one level series. A step function returning false asks
 * to be called again and doesn't mean failure: rows the writer turns down are counted in m_refused
 * and the export goes on.
 */
#include "report/ui/SuiteExport.h"

#include "data/ChannelDefTable.h"
#include "data/ChannelInfo.h"
#include "data/DataDecode.h"
#include "data/InstConfig.h"
#include "data/QuantityColorTable.h"
#include "data/RecSession.h"
#include "data/WaveformData.h"
#include "report/QuadrelSession.h"

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {

// Where the channel phase stands between two steps.
class CChannelCursor : public CExportPhaseCursor
{
public:
    int channel = 0;
    // Tells whether rs, re and step below belong to the current channel; cleared on moving to the
    // next.
    bool started = false;
    int record = 0;
    // Next sample to look at in the record. It also passes samples outside the period, so it can
    // run ahead of count.
    int sample = 0;
    // First and last second of the exported period, both included, and the spacing of the samples.
    double rs = 0.0, re = 0.0, step = 0.0;
    // The row being collected from the current record.
    QByteArray bytes;
    int count = 0;
    // Start of the row being collected, split into whole seconds and the rest.
    std::int64_t rowSeconds = 0;
    double rowOffset = 0.0;
    std::int64_t walked = 0;   // samples looked at, for the progress bar

    // An event channel's walk.
    struct EventWalk
    {
        int evLow = 0, evHigh = 0, functionCode = 0, eventColour = 0, seriesColour = 0;
        QString units, info, eventName;
        // The time at which the next level sample falls; each sample moves it on by one step.
        double step = 0.0, t = 0.0;
        CTime firstStart;
        double firstFraction = 0.0;
        size_t count = 0;    // events walked: at most the transitions counted
        size_t k = 0;        // next event
        int stage = 0;       // 0 idle time before it, 1 its low steps, 2 its closing high step
        int s = 0;           // low steps done
        // The level series, one entry per step, with the tallies below giving its share of high
        // and low samples.
        std::vector<int> levels;
        std::int64_t high = 0, low = 0;
    };
    // Null between two event channels; its presence means a channel is half done.
    std::unique_ptr<EventWalk> walk;
};

// A type of its own, so that a cursor left over from the channel phase is recognised by
// dynamic_cast and replaced.
class CWaveformCursor : public CExportPhaseCursor
{
public:
    size_t capture = 0;
};

double Seconds(CTime t, double fraction) { return double(t.GetTime()) + fraction; }

// The event-mode flag: the interval is a sampling period and the channels hold events.
bool IsEventMode(const CInstConfig *config) { return config && config->UsesSamplePeriod != 0; }

// Grows the row by one encoded sample and writes it in place. The pointer is taken after the
// resize, which may move the buffer.
void AppendSample(QByteArray &bytes, int value)
{
    const qsizetype at = bytes.size();
    bytes.resize(at + kQuadrelSampleSize);
    EncodeSamplePoints(std::span<const int>(&value, 1), bytes.data() + at);
}

} // namespace

// The backslash must go first, or the ones added for the other characters would be escaped again.
// The text a\b,c becomes a\0b\1c, which leaves comma and semicolon free as separators.
QString CSuiteExport::EscapeParameter(const QString &text)
{
    QString out = text;
    out.replace(u'\\', QStringLiteral("\\0"));
    out.replace(u',', QStringLiteral("\\1"));
    out.replace(u';', QStringLiteral("\\2"));
    out.replace(u'\r', QStringLiteral("\\3"));
    out.replace(u'\n', QStringLiteral("\\4"));
    return out;
}

// The result takes whatever length the text needs. QString::vasprintf ignores the user's locale,
// so decimals have a point everywhere.
QString CSuiteExport::FormatText256(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const QString text = QString::vasprintf(format, args);
    va_end(args);
    return text;
}

// Stores one row from plain values and counts it when the writer refuses it. The callers here go
// on regardless, so m_refused is where a lost row shows.
bool CSuiteExport::AddChannelToQuadrel(int channelNumber, const QString &name, const QString &units, int code,
                                       int modifier, int type, std::span<const int> values, const QString &channelInfo,
                                       int colour, CTime start, double offset, double recordDuration, double multiplier)
{
    const bool stored = m_writer.AddChannel(channelNumber, name, units, code, modifier, type, values, channelInfo,
                                            colour, start, offset, recordDuration, multiplier);
    if (!stored)
        ++m_refused;
    return stored;
}

// Adds the parameters to the header twice, once coded and once readable, behind the configuration
// text already there. Returns the points that RunStep adds to the progress for this phase.
std::int64_t CSuiteExport::ExportSessionParameters(ExportJobType *job)
{
    if (!job || !job->session)
        return 0;
    std::vector<SessionParamsRow> rows;
    job->session->GetSessionParamsRows(rows);
    QString coded, readable;
    for (const SessionParamsRow &row : rows) {
        // Headings and rows without a label carry no parameter.
        if (row.LabelId == 0 || row.Bold)
            continue;
        const QString label = row.GetText();
        // Row 3 with label Start and value a,b gives iParm=3,Start,a\1b; here, while the readable
        // copy keeps the comma.
        coded += QStringLiteral("iParm=%1,").arg(row.RowId) + EscapeParameter(label) + u',' + EscapeParameter(row.Value) + u';';
        readable += label + u'\t' + row.Value + QStringLiteral("\r\n");
    }
    m_writer.Header().InstrumentConfig += u'\n' + coded + readable;
    return job->pointTotalA;
}

// Looks at no more than budget samples of a recorded channel and stores at most one row of it,
// then returns false until the last channel is through. With no job, session or data it returns
// true at once, so that callers which loop on it end.
bool CSuiteExport::ExportChannelsStep(ExportJobType *job, int budget)
{
    if (!job || !job->session || !job->session->GetSessionData())
        return true;
    ConfigStat &data = *job->session->GetSessionData();
    if (!job->cursor)
        job->cursor = std::make_unique<CChannelCursor>();
    auto *cur = dynamic_cast<CChannelCursor *>(job->cursor.get());
    if (!cur) {
        job->cursor = std::make_unique<CChannelCursor>();
        cur = static_cast<CChannelCursor *>(job->cursor.get());
    }
    const int model = data.Config ? data.Config->InstrumentModel : 0;
    const bool eventMode = IsEventMode(data.Config.get());

    while (cur->channel < int(data.Channels.size())) {
        if (eventMode) {
            // The budget goes in by reference and the walk stays in the cursor, so false means the
            // same channel is taken up again next time.
            if (!ExportEventChannelStep(job, cur->channel, budget))
                return false;
            ++cur->channel;
            // The series row just stored was this step's work.
            return cur->channel >= int(data.Channels.size());
        }
        ChannelDataType &ch = data.Channels[size_t(cur->channel)];
        const CChannelInfo &series = ch.Series;
        // Done once per channel. The point numbers are turned into times through this channel's
        // own records.
        if (!cur->started) {
            CTime t;
            double f = 0.0;
            series.GetDatapointTime(t, f, job->firstPoint);
            cur->rs = Seconds(t, f);
            series.GetDatapointTime(t, f, job->lastPoint);
            cur->re = Seconds(t, f);
            cur->step = series.GetSampleStep();
            cur->record = 0;
            cur->sample = 0;
            cur->started = true;
        }
        const std::vector<CChannelRecordInfo> &records = series.GetRecords();
        if (cur->record >= int(records.size())) {
            ++cur->channel;
            cur->started = false;
            continue;
        }
        const CChannelRecordInfo &rec = records[size_t(cur->record)];
        const double t0 = Seconds(rec.m_tStart, rec.m_dFraction);
        const int n = int(rec.m_values.size());
        if (cur->sample == 0) {
            cur->bytes.clear();
            cur->count = 0;
            // A record that ends before the period is passed over without spending budget:
            // starting at 100 with 50 samples 2 s apart it ends at 200, too early for a period
            // from 250.
            if (t0 + double(n) * cur->step < cur->rs) {
                ++cur->record;
                continue;
            }
        }
        // The collected samples as one row.
        const auto StoreRow = [&] {
            // A channel found in no definition is still stored, with code and modifier 0 and type
            // 1. The duration spans the gaps between samples, so a row of one sample lasts 0.
            int code = 0, modifier = 0;
            const int def = FindChannelDef(ch.FunctionCode, ch.FunctionIndex, model);
            GetChannelDefCodeModifier(def, code, modifier);
            if (def < 0)
                code = modifier = 0;
            const int type = def < 0 ? 1 : GetChannelDefQuantityType(def);
            const bool stored = m_writer.AddEncodedChannel(
                series.GetChannelNumber(), ch.Name, series.GetUnit(), code, modifier, type, cur->bytes, cur->count,
                ch.PropertyText, int(series.GetColor()), CTime(cur->rowSeconds), cur->rowOffset,
                double(cur->count - 1) * cur->step, series.GetSampleMultiplier());
            if (!stored)
                ++m_refused;
            cur->bytes = QByteArray();
            cur->count = 0;
        };
        bool ended = false;
        while (cur->sample < n && budget > 0) {
            // Computed from the index instead of adding the step each time, so rounding errors
            // don't build up along a long record.
            const double t = t0 + double(cur->sample) * cur->step;
            if (t > cur->re) {
                ended = true;
                break;
            }
            if (t >= cur->rs) {
                if (cur->count == 0) {
                    // A first sample at 1000.75 gives 1000 and 0.75. Only samples inside the
                    // period open a row, so the row starts with its first kept sample and not with
                    // the record.
                    cur->rowSeconds = std::int64_t(std::trunc(t));
                    cur->rowOffset = t - double(cur->rowSeconds);
                    cur->bytes.reserve(qsizetype(std::min(n - cur->sample, kMaxRowSamples)) * kQuadrelSampleSize);
                }
                AppendSample(cur->bytes, rec.m_values[size_t(cur->sample)].Value());
                ++cur->count;
            }
            ++cur->sample;
            --budget;
            ++cur->walked;
            // A full row in mid-record is stored and ends the step; the samples after it open a
            // new row with its own start time. When the row fills on the record's last sample, the
            // store below takes it, so no empty row follows.
            if (cur->count == kMaxRowSamples && cur->sample < n) {
                StoreRow();
                return false;
            }
        }
        if (!ended && cur->sample < n)
            return false;   // the budget is spent; the record goes on next step
        // Noted before StoreRow, which sets count back to 0.
        const bool writes = cur->count > 0;
        if (writes)
            StoreRow();
        cur->bytes = QByteArray();
        cur->count = 0;
        cur->sample = 0;
        ++cur->record;
        // Storing a row is a step's work of its own.
        if (writes || budget <= 0)
            return false;
    }
    return true;
}

// Runs the steps to their end in one go. The cursor is dropped afterwards, so a second run starts
// at the first channel again.
bool CSuiteExport::ExportChannelsToQuadrel(ExportJobType *job)
{
    while (!ExportChannelsStep(job))
        ;
    if (job)
        job->cursor.reset();
    return true;
}

// Works in three parts: set up the walk, go through the events while building the level series,
// then store the series. The walk remembers event, stage and low steps, so a spent budget can
// interrupt it between two samples.
bool CSuiteExport::ExportEventChannelStep(ExportJobType *job, int i, int &budget)
{
    ConfigStat &data = *job->session->GetSessionData();
    CInstConfig &config = *data.Config;
    ChannelDataType &ch = data.Channels[size_t(i)];
    const CChannelInfo &series = ch.Series;
    auto *cur = static_cast<CChannelCursor *>(job->cursor.get());
    const int model = config.InstrumentModel;
    const std::int64_t epoch = CInstConfig::LoggerEpoch();

    if (!cur->walk) {
        cur->walk = std::make_unique<CChannelCursor::EventWalk>();
        CChannelCursor::EventWalk &w = *cur->walk;
        const int N = int(data.Channels.size());
        w.functionCode = (model == 5450 && i == 2) ? -1 : config.GetChannelFunctionCode(i);
        w.units = config.GetChannelUnit(i, false);
        const int def = config.GetChannelDefIndex(i);
        // Each channel gets a band of five levels, the first channel on top: with 3 channels,
        // channel 0 uses 15 and 19, channel 2 uses 5 and 9. Inverted polarity swaps the two levels
        // within the band.
        const int base = (N - i) * 5;
        const bool invert = config.InvertPolarity != 0;
        w.evLow = invert ? base + 4 : base;
        w.evHigh = invert ? base : base + 4;
        const int totEv = series.GetNumberOfEvents(!invert);
        const double gain = config.GetUserGain(i);
        w.step = series.GetSampleStep();
        w.info = FormatText256("TotEv=%d;", totEv) + FormatText256("EvMult=%0.5f;", gain) +
                 FormatText256("EvVal=%0.5f;", double(totEv) * gain) +
                 FormatText256("TmHigh=%0.5f;", double(totEv) * w.step) +
                 FormatText256("TmLow=%0.5f;", double(totEv) * w.step) + FormatText256("EvLow=%d;", w.evLow) +
                 FormatText256("EvHigh=%d;", w.evHigh);
        w.eventName = def >= 0 && def < kChannelDefTableSize ? GetChannelDefLabel(def) : QString();
        w.eventColour = int(GetQuantityColorByDef(def));
        w.seriesColour = w.eventColour;
        if (series.GetNumRecords() > 0) {
            series.GetStartTimeOfRecord(w.firstStart, w.firstFraction, 0);
            w.t = Seconds(w.firstStart, w.firstFraction);
        }
        // The list and the counted transitions come from different sources: never read past the list.
        w.count = std::min(ch.Events.size(), size_t(std::max(totEv, 0)));
        // Without events the series is a flat line at evLow, one level per data point. It is
        // charged to the budget only up to what is left, so the budget doesn't turn negative here.
        if (ch.Events.empty()) {
            w.levels.assign(size_t(std::max(series.GetNumDatapoints(), 0)), w.evLow);
            w.low = std::int64_t(w.levels.size());
            budget -= int(std::min<size_t>(w.levels.size(), size_t(budget)));
        }
    }
    CChannelCursor::EventWalk &w = *cur->walk;
    // Upper bound of the series built from events. Once it is reached the loop below ends, and
    // events not yet begun get no row.
    const auto full = [&] { return std::int64_t(w.levels.size()) >= kMaxLevelSeries; };
    // The one way to add a level in the walk: series, tally, time, budget and progress must move
    // together.
    const auto push = [&](int level, std::int64_t &counter) {
        w.levels.push_back(level);
        ++counter;
        w.t += w.step;
        --budget;
        ++cur->walked;
    };
    while (w.k < w.count && !full()) {
        const EventEntryType &ev = ch.Events[w.k];
        if (w.stage == 0) {
            // Idle time before the event; a zero step has no idle samples to give.
            const double eventTime = double(epoch) + ev.Time;
            // With t at 100, a step of 0.5 and an event at 102, four high samples are added and t
            // arrives at 102.
            while (w.step > 0.0 && eventTime > w.t && !full() && budget > 0)
                push(w.evHigh, w.high);
            // Leaves only when idle time is really left. The stage stays 0, so the next call goes
            // on filling.
            if (budget <= 0 && w.step > 0.0 && eventTime > w.t && !full())
                return false;
            w.stage = 1;
            w.s = 0;
        }
        if (w.stage == 1) {
            while (w.s < ev.PeriodCount && !full() && budget > 0) {
                push(w.evLow, w.low);
                ++w.s;
            }
            // The stage and the number of low steps done survive in the walk, so the event
            // continues where it stopped.
            if (w.s < ev.PeriodCount && !full())
                return false;
            w.stage = 2;
        }
        // Added even when the last low step used up the budget, which can then be -1; that is why
        // the budget is tested with <= 0.
        if (!full())
            push(w.evHigh, w.high);
        // An event's own row is two equal high samples spread over its duration. Its start is
        // passed as whole seconds counted from the logger epoch, with the fraction beside it.
        const int two[] = {w.evHigh, w.evHigh};
        const std::int64_t whole = epoch + std::int64_t(std::floor(ev.Time));
        AddChannelToQuadrel(i, w.eventName, w.units, 2, w.functionCode, 22, two, w.info, w.eventColour, CTime(whole),
                            ev.Fraction, ev.Duration, 1.0);
        // Moved on before the return, or the next call would store the same event twice.
        ++w.k;
        w.stage = 0;
        if (budget <= 0)
            return false;
    }

    const double length = double(w.levels.size());
    QString info = w.info;
    // The shares are known only now that the walk is over: 4 high samples of 10 give 40.00. An
    // empty series gives 0 instead of dividing by zero.
    info += FormatText256("PerHigh=%0.2f;", length > 0 ? double(w.high) / length * 100.0 : 0.0);
    info += FormatText256("PerLow=%0.2f;", length > 0 ? double(w.low) / length * 100.0 : 0.0);
    ChannelDefType copied{};
    const int copiedRow = CopyChannelDef(copied, model, 2, w.functionCode);
    const QString seriesName = copiedRow >= 0 && copied.label ? QString::fromUtf16(copied.label) : QString();
    AddChannelToQuadrel(i, seriesName, w.units, 2, w.functionCode, 51, w.levels, info, w.seriesColour, w.firstStart,
                        w.firstFraction, length * w.step, 1.0);
    // The next channel must find no walk, or it would carry on with this one's levels and
    // counters.
    cur->walk.reset();
    return true;
}

// Stores one capture per step, a row for each of its channels. It returns true together with the
// last capture, so no idle step follows.
bool CSuiteExport::ExportWaveformsStep(ExportJobType *job)
{
    if (!job || !job->session)
        return true;
    const auto &captures = job->session->GetWaveforms();
    if (!dynamic_cast<CWaveformCursor *>(job->cursor.get()))
        job->cursor = std::make_unique<CWaveformCursor>();
    auto *cur = static_cast<CWaveformCursor *>(job->cursor.get());
    if (cur->capture >= captures.size())
        return true;
    const CWaveformData &w = *captures[cur->capture++];
    const int perChannel = std::max(w.GetSamplesPerChannel(), 0);
    for (int c = 0; c < w.GetChannelCount(); ++c) {
        // Samples lie channel after channel. If the block of a channel would reach past the end,
        // its row is stored with no values and nothing is read beyond the vector.
        const size_t from = size_t(c) * size_t(perChannel);
        std::span<const int> values;
        if (from + size_t(perChannel) <= w.m_samples.size())
            values = std::span<const int>(w.m_samples.data() + from, size_t(perChannel));
        const QString name = w.GetChannelName(c);
        const QString units = w.GetChannelUnit(c);
        const int type = units == QLatin1String("V") ? 2 : 4;
        const int colour = size_t(c) < w.m_colors.size() ? int(w.m_colors[size_t(c)]) : 0;
        const double scale = size_t(c) < w.m_scales.size() ? w.m_scales[size_t(c)] : 0.0;
        AddChannelToQuadrel(c, name, units, c, 0, type, values, QStringLiteral("WaveType=1;"), colour, w.m_tCapture,
                            w.m_dCaptureFraction, w.GetDuration(), scale);
    }
    return cur->capture >= captures.size();
}

bool CSuiteExport::ExportWaveformsToQuadrel(ExportJobType *job)
{
    while (!ExportWaveformsStep(job))
        ;
    if (job)
        job->cursor.reset();
    return true;
}

void CSuiteExport::RunStep(ExportJobType &job)
{
    switch (job.phase) {
    case 0:
        job.done += ExportSessionParameters(&job);
        NextExportPhase(&job);
        break;
    case 1:
        NextExportPhase(&job);
        break;
    case 2: {
        const std::int64_t base = job.done;
        auto *before = dynamic_cast<CChannelCursor *>(job.cursor.get());
        // The cursor's count runs on over the whole phase, so only the difference is this step's
        // work. On the first step there is no cursor yet and the count starts at 0.
        const std::int64_t walkedBefore = before ? before->walked : 0;
        const bool through = ExportChannelsStep(&job);
        // Looked up again, because the step may have created or replaced the cursor.
        auto *cur = dynamic_cast<CChannelCursor *>(job.cursor.get());
        const std::int64_t channels =
            job.session && job.session->GetSessionData() ? std::max<std::int64_t>(1, std::int64_t(job.session->GetSessionData()->Channels.size())) : 1;
        if (through) {
            // The bar's share of this phase is the point count, whatever was walked.
            job.done = job.pointTotalA + job.pointCount;
            NextExportPhase(&job);
        } else if (cur) {
            // Channels cover the same period, so the samples walked are divided by their number:
            // 3000 samples over 3 channels move the bar by 1000 points. The cap keeps the bar from
            // running past this phase's share.
            job.done = std::min(base + (cur->walked - walkedBefore) / channels, job.pointTotalA + job.pointCount);
        }
        break;
    }
    case 3:
        if (ExportWaveformsStep(&job))
            NextExportPhase(&job);
        break;
    default:
        break;
    }
}
