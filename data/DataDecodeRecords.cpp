// Sampled data records of a session: one burst of equally spaced sample sets per block.

#include "data/DataDecode.h"

#include "data/ChannelDefTable.h"
#include "data/DataDecodeInternal.h"
#include "data/QuantityColorTable.h"
#include "data/RangeOptionTable.h"
#include "data/RecordContinuation.h"

#include <algorithm>
#include <climits>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

using namespace datadecode;

namespace {

// One value of `width` bytes, big-endian two's complement, sign-extended below 4 bytes.
int ReadSample(const DecodeBytes &image, long long at, int width)
{
    if (width <= 0)
        return 0;
    std::uint32_t v = 0;
    for (int k = 0; k < width && k < 4; ++k)
        v = v << 8 | Byte(image, at + k);
    if (width < 4 && (v & (1u << (8 * width - 1))) != 0)
        v |= ~std::uint32_t(0) << (8 * width);
    return std::int32_t(v);
}

// A value of W bytes (1 to 4) in place, as ReadSample reads it.
template <int W>
int ReadAt(const std::uint8_t *p)
{
    if constexpr (W == 1) {
        return std::int8_t(p[0]);
    } else if constexpr (W == 2) {
        return std::int16_t(std::uint16_t(p[0] << 8 | p[1]));
    } else if constexpr (W == 3) {
        std::uint32_t v = std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
        if ((v & 0x800000u) != 0)
            v |= 0xFF000000u;
        return std::int32_t(v);
    } else {
        return std::int32_t(std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3]);
    }
}

// Whether `count` values of `width` bytes, `stride` bytes apart from `first`, all lie in the image.
bool RunInImage(const DecodeBytes &image, long long first, long long stride, int count, int width)
{
    const int bytes = width < 4 ? width : 4;
    long long reach = 0;
    long long last = 0;
    return width > 0 && count > 0 && first >= 0 && CheckedMul(count - 1, stride, reach)
           && CheckedAdd(first, reach, last) && last <= image.held - bytes;
}

template <int W>
void ReadRunAt(const std::uint8_t *p, long long stride, int count, int *out)
{
    for (int k = 0; k < count; ++k, p += stride)
        out[k] = ReadAt<W>(p);
}

// One channel's values in a record: `count` values of `width` bytes, `stride` bytes apart
// from `first`, each as ReadSample gives it.
void ReadSampleRun(const DecodeBytes &image, long long first, long long stride, int count,
                   int width, int *out)
{
    if (!RunInImage(image, first, stride, count, width)) {
        // Reads that reach past the image take zeros there, one byte at a time.
        for (int k = 0; k < count; ++k)
            out[k] = ReadSample(image, first + (long long)k * stride, width);
        return;
    }
    const std::uint8_t *p = image.data + first;
    switch (width) {
    case 1: ReadRunAt<1>(p, stride, count, out); break;
    case 2: ReadRunAt<2>(p, stride, count, out); break;
    case 3: ReadRunAt<3>(p, stride, count, out); break;
    default: ReadRunAt<4>(p, stride, count, out); break;
    }
}

int NegateValue(int v)
{
    // The over-range marker keeps its meaning.
    if (v == std::numeric_limits<int>::max())
        return v;
    if (v == std::numeric_limits<int>::min())
        return std::numeric_limits<int>::max() - 1;
    return -v;
}

// One channel's values in a record without minima and maxima, read, converted and with the
// scale's sign folded in, as the series stores them.
template <int W>
void ConvertRunAt(const std::uint8_t *p, long long stride, int count, const CSampleConversion &conv, bool negate,
                  std::int32_t *out)
{
    for (int k = 0; k < count; ++k, p += stride) {
        int v = conv.Convert(ReadAt<W>(p));
        if (negate)
            v = NegateValue(v);
        out[k] = v;
    }
}

// A run of values of at most 16 bits that the conversion only moves by `offset` counts: far
// from the ends of the int range, so that neither the sum nor the negation saturates.
template <int W>
void ShiftRunAt(const std::uint8_t *p, long long stride, int count, int offset, int sign, std::int32_t *out)
{
    for (int k = 0; k < count; ++k, p += stride)
        out[k] = sign * (ReadAt<W>(p) + offset);
}

// Whether a channel's values go through the fused pass: 16-bit values the conversion only moves
// by counts far from the ends of the int range.
bool Shifts(const CSampleConversion &conv, int width, int &offset)
{
    return width == 2 && conv.AddsCountsOnly(offset) && offset > -(1 << 30) && offset < (1 << 30);
}

// The same run as single samples: the series keeps element 0 only for them.
void ConvertSampleRun(const DecodeBytes &image, long long first, long long stride, int count,
                      int width, const CSampleConversion &conv, bool negate, std::int32_t *out, int *scratch)
{
    if (!RunInImage(image, first, stride, count, width)) {
        ReadSampleRun(image, first, stride, count, width, scratch);
        for (int k = 0; k < count; ++k) {
            int v = conv.Convert(scratch[k]);
            if (negate)
                v = NegateValue(v);
            out[k] = v;
        }
        return;
    }
    const std::uint8_t *p = image.data + first;
    int offset = 0;
    if (width <= 2 && conv.AddsCountsOnly(offset) && offset > -(1 << 30) && offset < (1 << 30)) {
        if (width == 1)
            ShiftRunAt<1>(p, stride, count, offset, negate ? -1 : 1, out);
        else
            ShiftRunAt<2>(p, stride, count, offset, negate ? -1 : 1, out);
        return;
    }
    switch (width) {
    case 1: ConvertRunAt<1>(p, stride, count, conv, negate, out); break;
    case 2: ConvertRunAt<2>(p, stride, count, conv, negate, out); break;
    case 3: ConvertRunAt<3>(p, stride, count, conv, negate, out); break;
    default: ConvertRunAt<4>(p, stride, count, conv, negate, out); break;
    }
}

double StoragePeriod(const CInstConfig &config)
{
    return config.FunctionTable.StorageRateWholePart + config.FunctionTable.StorageRateFractPart / 65536.0;
}

struct ChannelPlan
{
    int row = -1;
    int width = 0;
    double scale = 0.0;
    int code = -1;
    int index = -1;
    std::uint32_t color = 0;
    QString propertyText;
    QString label;
    QString unit;
    // Null when the row has no conversion: its samples read as zeros.
    std::optional<CSampleConversion> conversion;
};

bool IsRecordLead(int lead)
{
    return (lead & 0x0F) == 2;
}

// A block that ends the session's records: any session header, or a lead with low nibble 1.
bool EndsRecords(int lead)
{
    return IsHeaderType(lead) || (lead & 0x0F) == 1;
}

// What the record loop will do with the records from the block at rp on, walked as it walks
// them: for each record it keeps, the values of the series record that record starts (0 when it
// continues the one before), so that each series record gets its room once. The same reads and
// the same arithmetic as the loop and the append; a hint only, the loop decides for itself.
struct RecordPlanInputs
{
    int B = 0;
    int S = 0;
    int mode = 0;
    double baseStep = 0.0;     // the period the blocks' exponents double
    double seriesStep = 0.0;   // the series' sample step
    std::int64_t epoch = 0;
    double lastEnd = -1.0;
};

std::vector<long long> PlanRecords(const DecodeBytes &image, long long rp, const RecordPlanInputs &in)
{
    std::vector<long long> plan;
    const long long L = image.size;
    double lastEnd = in.lastEnd;
    long long current = -1;   // index in plan of the series record being filled
    std::int64_t recordStart = 0;
    double recordFraction = 0.0;
    double spans = 0.0;
    // The period of the blocks' exponent, worked out again only when the exponent changes.
    int stepExponent = -1;
    double step = 0.0;
    while (rp < L) {
        const int lead = int(image[rp]);
        if (IsHeaderType(lead))
            break;
        const int count = int(Be16(image, rp + 1));
        const long long length = 10LL + (long long)count * in.S;
        if (count > CDataDecode::kMaxRecordSets || length > in.B || rp + length > L)
            break;
        const std::int32_t seconds = std::int32_t(Be32(image, rp + 3));
        const double f = Be16(image, rp + 7) / 65536.0;
        const int e = int(Byte(image, rp + 9));
        const double t = double(seconds) + f;
        if (e != stepExponent) {
            stepExponent = e;
            step = std::ldexp(in.baseStep, e);
        }
        const double d = step;
        const bool keep = (in.mode != 0 && in.mode != 2) || t > lastEnd;
        if (count > 1 && keep) {
            const std::int64_t start = in.epoch + std::int64_t(std::floor(t));
            const double span = (count - 1) * d;
            bool joins = false;
            if (current >= 0) {
                const double expected = double(recordStart) + spans + recordFraction + in.seriesStep;
                const double actual = double(start) + f;
                joins = recordjoin::ContinuesRecord(expected, actual, in.seriesStep, plan[std::size_t(current)]);
            }
            if (joins) {
                spans += span + in.seriesStep;
                plan[std::size_t(current)] += count;
                plan.push_back(0);
            } else {
                current = (long long)plan.size();
                plan.push_back(count);
                recordStart = start;
                recordFraction = f;
                spans = span;
            }
            lastEnd = t + (count - 1) * d;
        }
        rp += in.B;
        while (rp < L && !IsRecordLead(int(image[rp]))) {
            if (EndsRecords(int(image[rp])))
                return plan;
            rp += in.B;
        }
    }
    return plan;
}

} // namespace

namespace datadecode {

QString BuildPropertyText(CInstConfig &config, int channel, double scale)
{
    QString text;
    ChannelAlarmType alarm;
    config.FunctionTable.GetChannelAlarm(channel, alarm);
    const int type = alarm.AlarmType;
    if (type == 0) {
        text += QStringLiteral("ExceptionType=0;");
    } else {
        text += QStringLiteral("ExceptionType=") + QString::asprintf("%d;", type);
        if (type == 1 || type == 3 || type == 4)
            text += QStringLiteral("UpperLimit=") + QString::asprintf("%0.2f;", alarm.HighLimit);
        if (type == 2 || type == 3 || type == 4)
            text += QStringLiteral("LowerLimit=") + QString::asprintf("%0.2f;", alarm.LowLimit);
        if ((alarm.AlarmInclusive & 1) != 0)
            text += QStringLiteral("InclusiveLimits=1;");
    }
    int prec = 0;
    try {
        prec = config.GetChannelPrecision(channel);
    } catch (const std::out_of_range &) {
        prec = 0;
    }
    text += QString::asprintf("Precision=%d;", prec);
    int lower = 0;
    int upper = 0;
    GetChannelInputRange(config.InstrumentModel, channel, lower, upper);
    const int decimals = prec < 0 ? 0 : (prec > 15 ? 15 : prec);
    // The magnitude of the scale: a descending linearisation is stored with its sign folded in.
    const double s = std::fabs(scale);
    text += QString::asprintf("MAXRANGE=%.*f;", decimals, upper * s);
    text += QString::asprintf("MINRANGE=%.*f;", decimals, lower * s);
    text += QStringLiteral("SuffixAllowed=0;");
    if (text.size() > 253)
        text.truncate(253);
    return text;
}

} // namespace datadecode

int CDataDecode::DecodeDataRecords(int position, CInstConfig *config, const DecodeBytes &image)
{
    const int B = m_nBlockSize;
    const long long L = image.size;
    if (!config || B <= 0 || position < -1)
        return -1;
    long long blk = position / B + 1;
    long long rp = blk * B;
    ReportProgress(0, int(L));
    if (rp >= L)
        return -1;

    const int n = config->CountEnabledChannels();
    const double baseStep = StoragePeriod(*config);
    std::vector<int> rows(std::size_t(n), -1);
    std::vector<int> widths(std::size_t(n), 0);
    std::vector<int> offsets(std::size_t(n), 0);
    int S = 0;
    for (int i = 0; i < n; ++i) {
        const int ch = config->GetEnabledChannel(i);
        rows[std::size_t(i)] = ch;
        const int def = config->GetChannelDefIndex(ch);
        const int x = def >= 0 ? GetChannelDefSampleBits(def) / 8 : 0;
        widths[std::size_t(i)] = config->SampleRateDiffers ? 10 : x;
        // The sum of the earlier widths: i x S / n when the widths are equal, right when they are not.
        offsets[std::size_t(i)] = S;
        S += widths[std::size_t(i)];
    }
    // What the configuration says of each channel stays the same for the whole call.
    std::vector<ChannelPlan> plans(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        ChannelPlan &p = plans[std::size_t(i)];
        p.row = rows[std::size_t(i)];
        const int def = config->GetChannelDefIndex(p.row);
        p.width = def >= 0 ? GetChannelDefSampleBits(def) / 8 : 0;
        try {
            p.scale = config->GetChannelScaleFactor(p.row, -1);
        } catch (const std::out_of_range &) {
            p.scale = 0.0;
        }
        p.code = config->GetChannelFunctionCode(p.row);
        p.index = config->GetChannelFunctionIndex(p.row);
        p.color = GetQuantityColorByDef(def);
        p.propertyText = BuildPropertyText(*config, p.row, p.scale);
        p.label = GetChannelDefLabel(def >= 0 ? def : kChannelDefCount);
        p.unit = config->GetChannelUnit(p.row, false);
        try {
            p.conversion = config->GetSampleConversion(p.scale, p.row);
        } catch (const std::out_of_range &) {
            p.conversion.reset();
        }
    }
    DerivedQuantityType derived{};
    const int derivedRow = FindDerivedQuantity(0, config->InstrumentModel, derived);
    const bool hasDerived = derivedRow < kDerivedQuantityCount;

    std::vector<std::array<int, kMaxRecordSets>> values(std::size_t(n > 2 ? n : 2));
    std::vector<double> scales(std::size_t(n > 2 ? n : 2), 0.0);
    bool first = true;
    double lastEnd = -1.0;
    // The local calendar is asked once: it looks at the time-zone files each time.
    const std::int64_t epoch = CInstConfig::LoggerEpoch();
    // One record object per channel for the whole call: what the configuration says of the
    // channel is written once; the samples go to the series beside it.
    std::vector<DecodedRecordType> records(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const ChannelPlan &plan = plans[std::size_t(i)];
        DecodedRecordType &rec = records[std::size_t(i)];
        rec.Scale = plan.scale;
        rec.Channel = plan.row;
        rec.FunctionCode = plan.code;
        rec.FunctionIndex = plan.index;
        rec.DataKind = kDataKindSampled;
        rec.ValueWidth = plan.width;
        rec.Color = plan.color;
        rec.PropertyText = plan.propertyText;
        rec.Label = plan.label;
        rec.Unit = plan.unit;
    }
    // One channel's part of a record: raw averages, minima and maxima, then the values as the
    // series stores them.
    std::vector<int> raw(std::size_t(kMaxRecordSets) * 3, 0);
    int *const rawValue = raw.data();
    int *const rawMin = rawValue + kMaxRecordSets;
    int *const rawMax = rawMin + kMaxRecordSets;
    std::vector<sMINMAXAVG> converted(static_cast<std::size_t>(kMaxRecordSets));
    std::vector<std::int32_t> singles(static_cast<std::size_t>(kMaxRecordSets));
    // Each series record gets room for all of its values when it starts, once the walk has
    // counted them; the plan is made at the first record kept, when the step is settled.
    std::vector<long long> recordPlan;
    std::size_t kept = 0;
    bool planned = false;
    // Values straight into the series' own storage, without a copy on the way.
    const bool inPlace = !config->SampleRateDiffers && !hasDerived;
    // Whether the records' values go through the fused pass, and with what: the same for every
    // record of the call.
    bool fusable = inPlace && n <= kMaxChannels;
    InPlaceRun shape[kMaxChannels];
    for (int i = 0; fusable && i < n; ++i) {
        const ChannelPlan &plan = plans[std::size_t(i)];
        fusable = plan.conversion && Shifts(*plan.conversion, plan.width, shape[i].offset);
        shape[i].at = offsets[std::size_t(i)];
        shape[i].sign = plan.scale < 0.0 ? -1 : 1;
    }
    // Where each record's values go is set as the record is read.
    InPlaceRun runs[kMaxChannels];
    std::copy(shape, shape + kMaxChannels, runs);
    // Where each channel's values went in the session's list, once a fused record has put them
    // all somewhere.
    std::size_t seriesAt[kMaxChannels] = {};
    bool joinSeries = false;
    int stepExponent = -1;
    double step = 0.0;
    long long arenaFrom = 0;   // where the records the arena holds begin
    m_reserveHint = 0;
    m_arena.reset();
    struct HintReset
    {
        long long &hint;
        std::shared_ptr<CValueArena> &arena;
        ~HintReset()
        {
            hint = 0;
            if (arena)
                arena->StopReadying();
            arena.reset();
        }
    } hintReset{m_reserveHint, m_arena};
    while (true) {
        if (m_progress)
            ReportProgress(int(blk), int(L));
        const int lead = int(Byte(image, rp));
        if (IsHeaderType(lead))
            return int(rp);
        bool appended = false;
        double newEnd = lastEnd;
        const int count = int(Be16(image, rp + 1));
        const std::int32_t seconds = std::int32_t(Be32(image, rp + 3));
        const double f = Be16(image, rp + 7) / 65536.0;
        const int e = int(Byte(image, rp + 9));
        const double t = double(seconds) + f;
        if (e != stepExponent) {
            stepExponent = e;
            step = std::ldexp(baseStep, e);
        }
        const double d = step;

        if (config->RecordingMode == 2 && first) {
            first = false;
            // The logger doubled its period e times: the whole period is scaled, fraction included.
            const long long units = (long long)config->FunctionTable.StorageRateWholePart * 65536LL
                                    + config->FunctionTable.StorageRateFractPart;
            const int shift = e > 30 ? 30 : e;
            long long scaled = units << shift;
            const long long cap = (long long)std::numeric_limits<int>::max() * 65536LL;
            if (scaled > cap || scaled < 0)
                scaled = cap;
            config->SetStorageRate(int(scaled >> 16), int(scaled & 0xFFFF));
        }
        // A record longer than its block or than what is left of the image is corrupt.
        const long long length = 10LL + (long long)count * S;
        if (count > kMaxRecordSets || length > B || rp + length > L)
            return int((rp + 10 + B - 1) / B * B);

        const CTime start = CTime(epoch + std::int64_t(std::floor(t)));
        const double span = (count - 1) * d;
        const bool keep = (config->RecordingMode != 0 && config->RecordingMode != 2) || t > lastEnd;
        if (count > 1 && keep) {
            if (!planned) {
                planned = true;
                RecordPlanInputs in;
                in.B = B;
                in.S = S;
                in.mode = config->RecordingMode;
                in.baseStep = baseStep;
                in.seriesStep = StoragePeriod(*config);
                in.epoch = epoch;
                in.lastEnd = lastEnd;
                recordPlan = PlanRecords(image, rp, in);
                if (!RecordSeriesFit(recordPlan, n))
                    return int(L);
                if (inPlace) {
                    MakeArena(recordPlan, n);
                    arenaFrom = rp;
                }
            }
            m_reserveHint = kept < recordPlan.size() ? recordPlan[kept] : 0;
            ++kept;
        }
        // Every channel's values straight into its series: the room of each first, then one
        // pass over the record's sets.
        bool fused = fusable && count > 1 && keep && InImage(image, rp, length) && rp + length <= image.held;
        for (int i = 0; fused && i < n; ++i) {
            runs[i].series = nullptr;
            runs[i].to = nullptr;
        }
        if (ConfigStat *session = Current(); fused && session->Channels.capacity() < std::size_t(n))
            fused = false;
        if (fused) {
            // A record that continues every channel's last one, as most do, goes on where the
            // record before went: the same test as the append's, without its search.
            ConfigStat &session = *Current();
            bool joins = joinSeries;
            const double actual = double(start.GetTime()) + f;
            for (int i = 0; joins && i < n; ++i) {
                const std::size_t c = seriesAt[i];
                const CChannelInfo &series = session.Channels[c].Series;
                const int last = series.GetNumRecords() - 1;
                if (last < 0 || series.GetChannelNumber() != records[std::size_t(i)].Channel) {
                    joins = false;
                    break;
                }
                CTime ls;
                double lf = 0.0;
                series.GetStartTimeOfRecord(ls, lf, last);
                const double step = series.GetSampleStep();
                const double expected = double(ls.GetTime()) + m_spans[c] + lf + step;
                joins = recordjoin::ContinuesRecord(expected, actual, step, series.GetNumPointsInRecord(last));
            }
            for (int i = 0; i < n; ++i) {
                InPlaceRun &r = runs[i];
                if (joins) {
                    const std::size_t c = seriesAt[i];
                    CChannelInfo &series = session.Channels[c].Series;
                    r.series = &series;
                    r.to = series.BeginInPlace(count, r.lo, r.hi);
                    m_spans[c] += span + series.GetSampleStep();
                } else {
                    DecodedRecordType &rec = records[std::size_t(i)];
                    rec.Fraction = f;
                    rec.Span = span;
                    rec.Start = start;
                    AppendRecordWith(rec, [&r, count](CChannelInfo &series) {
                        r.series = &series;
                        r.to = series.BeginInPlace(count, r.lo, r.hi);
                    }, &seriesAt[i]);
                }
                if (!r.to)
                    r.to = rawValue;   // no series took the record: nowhere to keep it
            }
            // Only while every channel has a series of its own.
            joinSeries = true;
            for (int i = 0; i < n; ++i) {
                joinSeries = joinSeries && runs[i].series;
                for (int j = 0; j < i; ++j)
                    joinSeries = joinSeries && seriesAt[j] != seriesAt[i];
            }
            ShiftSets(image.data + rp + 10, S, count, runs, n);
            for (int i = 0; i < n; ++i) {
                if (runs[i].series && runs[i].to != rawValue)
                    runs[i].series->EndInPlaceHeld(count, runs[i].min, runs[i].max);
            }
            newEnd = t + (count - 1) * d;
            appended = true;
        }
        // A record that is not kept gives nothing to the derived series either.
        for (int i = 0; !fused && count > 1 && keep && i < n; ++i) {
            const ChannelPlan &plan = plans[std::size_t(i)];
            const int x = plan.width;
            const double scale = plan.scale;
            scales[std::size_t(i)] = scale;
            DecodedRecordType &rec = records[std::size_t(i)];
            // {value, maximum, minimum} of each set, as the series stores them; single samples
            // as element 0 alone.
            sMINMAXAVG *out = converted.data();
            std::int32_t *single = singles.data();
            const long long at = rp + 10 + offsets[std::size_t(i)];
            const bool negate = scale < 0.0;
            const bool withMinMax = plan.conversion && config->SampleRateDiffers;
            if (inPlace && plan.conversion) {
                rec.Fraction = f;
                rec.Span = span;
                rec.Start = start;
                const CSampleConversion &conv = *plan.conversion;
                AppendRecordWith(rec, [&](CChannelInfo &series) {
                    std::int32_t *to = series.BeginInPlace(count);
                    if (!to)
                        return;
                    ConvertSampleRun(image, at, S, count, x, conv, negate, to, rawValue);
                    int mn = INT_MAX;
                    int mx = INT_MIN;
                    for (int k = 0; k < count; ++k) {
                        mn = std::min(mn, to[k]);
                        mx = std::max(mx, to[k]);
                    }
                    series.EndInPlace(count, mn, mx);
                });
                newEnd = t + (count - 1) * d;
                appended = true;
                continue;
            }
            if (!plan.conversion) {
                std::fill(single, single + count, 0);
            } else if (!config->SampleRateDiffers) {
                // The channel's constants once, then the whole record. The series multiplier is
                // the magnitude of the scale; the sign goes into the values.
                ConvertSampleRun(image, at, S, count, x, *plan.conversion, negate, single, rawValue);
            } else {
                const CSampleConversion conv = *plan.conversion;
                ReadSampleRun(image, at, S, count, x, rawValue);
                ReadSampleRun(image, at + x, S, count, x, rawMin);
                ReadSampleRun(image, at + 3LL * x, S, count, x, rawMax);
                for (int k = 0; k < count; ++k) {
                    int v = conv.Convert(rawValue[k]);
                    int mn = conv.Convert(rawMin[k]);
                    int mx = conv.Convert(rawMax[k]);
                    if (negate) {
                        // Negation turns the minimum into the maximum.
                        const int m = mx;
                        v = NegateValue(v);
                        mx = NegateValue(mn);
                        mn = NegateValue(m);
                    }
                    out[k] = sMINMAXAVG{{v, mx, mn}};
                }
            }
            if (hasDerived) {
                std::array<int, kMaxRecordSets> &kept = values[std::size_t(i)];
                for (int k = 0; k < count; ++k)
                    kept[std::size_t(k)] = withMinMax ? out[k].v[0] : single[k];
            }
            rec.Fraction = f;
            rec.Span = span;
            rec.Start = start;
            if (withMinMax)
                AppendRecordValues(rec, std::span<const sMINMAXAVG>(out, std::size_t(count)));
            else
                AppendRecordValues(rec, std::span<const std::int32_t>(single, std::size_t(count)));
            newEnd = t + (count - 1) * d;
            appended = true;
        }
        if (appended && hasDerived)
            AppendDerivedSeries(n, count, scales.data(), reinterpret_cast<const int(*)[kMaxRecordSets]>(values.data()),
                                start, span, f);
        lastEnd = newEnd;
        ++blk;
        rp = blk * B;
        // The arena's pages are made ready about as far as the walk has got through the image.
        if (m_arena && L > arenaFrom && blk % 16 == 0)
            m_arena->Reached(std::size_t(double(rp - arenaFrom) / double(L - arenaFrom) * double(m_arena->Size())));
        // The blocks behind are done with; a session kept in its file needs none of them again.
        if (m_passed && m_imageFile && blk % 256 == 0)
            m_passed(rp);

        // Next record: the next block that holds one, unless a block ends the session first.
        bool found = false;
        while (rp < L) {
            const int next = int(image[rp]);
            if (EndsRecords(next))
                return int(rp);
            if (IsRecordLead(next)) {
                found = true;
                break;
            }
            ++blk;
            rp += B;
        }
        if (!found)
            break;
    }
    ReportProgress(int(L / B), int(L));
    return int(rp > L ? L : rp);
}

bool CDataDecode::RecordSeriesFit(const std::vector<long long> &plan, int channels)
{
    if (m_maxSeriesBytes == 0)
        return true;
    double values = 0;
    for (const long long v : plan)
        values += double(std::max(0LL, v));
    // At most a value, a maximum and a minimum per set, in every channel and the derived one.
    if (values * (channels + 1) * 3.0 * double(sizeof(std::int32_t)) <= double(m_maxSeriesBytes))
        return true;
    m_bTooLarge = true;
    return false;
}

void CDataDecode::MakeArena(const std::vector<long long> &plan, int channels)
{
    // Each series record takes its room once, 16-byte aligned.
    long long bytes = 0;
    for (const long long values : plan) {
        if (values > 0 && !CheckedAdd(bytes, (values * 4 + 15) / 16 * 16 * channels, bytes))
            return;
    }
    if (bytes <= 0 || std::size_t(bytes) < m_arenaFromBytes)
        return;
    m_arena = CValueArena::Make(std::size_t(bytes));
    if (m_arena && std::size_t(bytes) >= m_readyPagesFromBytes)
        m_arena->StartReadying();
}

int CDataDecode::AppendRecordFields(int channel, const QString &label, const QString &unit, int functionCode,
                                    int functionIndex, int dataKind, std::vector<DecodedSampleType> samples,
                                    int valueWidth, const QString &propertyText, std::uint32_t color, CTime start,
                                    double fraction, double span, double scale)
{
    DecodedRecordType rec;
    rec.Channel = channel;
    rec.Label = label;
    rec.Unit = unit;
    rec.FunctionCode = functionCode;
    rec.FunctionIndex = functionIndex;
    rec.DataKind = dataKind;
    rec.Samples = std::move(samples);
    rec.ValueWidth = valueWidth;
    rec.PropertyText = propertyText.left(127);
    rec.Color = color;
    rec.Start = start;
    rec.Fraction = fraction;
    rec.Span = span;
    rec.Scale = scale;
    return AppendRecord(&rec);
}

int CDataDecode::AppendRecord(DecodedRecordType *record)
{
    if (!record)
        return 1;
    // The record's samples as the series stores them, {value, maximum, minimum}.
    m_values.resize(record->Samples.size());
    for (std::size_t k = 0; k < record->Samples.size(); ++k) {
        const DecodedSampleType &s = record->Samples[k];
        m_values[k] = sMINMAXAVG{{s.Value, s.Maximum, s.Minimum}};
    }
    return AppendRecordValues(*record, m_values);
}

int CDataDecode::AppendRecordValues(const DecodedRecordType &record, std::span<const sMINMAXAVG> values)
{
    return AppendRecordWith(record, [&](CChannelInfo &series) { series.AddValues(values); });
}

int CDataDecode::AppendRecordValues(const DecodedRecordType &record, std::span<const std::int32_t> values)
{
    return AppendRecordWith(record, [&](CChannelInfo &series) { series.AddValues(values); });
}

template <typename Add>
int CDataDecode::AppendRecordWith(const DecodedRecordType &record, Add &&add, std::size_t *slot)
{
    ConfigStat *session = Current();
    if (!session || !session->Config)
        return 1;
    CInstConfig &config = *session->Config;
    auto &channels = session->Channels;
    if (channels.empty())
        m_spans.clear();
    if (m_spans.size() < channels.size())
        m_spans.resize(channels.size(), 0.0);

    auto addSamples = [&](CChannelInfo &series, bool fresh) {
        if (fresh && m_reserveHint > 0)
            series.ReserveValues(int(std::min<long long>(m_reserveHint, std::numeric_limits<int>::max())), m_arena);
        add(series);
    };

    for (std::size_t c = 0; c < channels.size(); ++c) {
        CChannelInfo &series = channels[c].Series;
        if (series.GetChannelNumber() != record.Channel)
            continue;
        const int last = series.GetNumRecords() - 1;
        if (last >= 0) {
            CTime ls;
            double lf = 0.0;
            series.GetStartTimeOfRecord(ls, lf, last);
            const double step = series.GetSampleStep();
            const double expected = double(ls.GetTime()) + m_spans[c] + lf + step;
            const double actual = double(record.Start.GetTime()) + record.Fraction;
            // Only a record that starts on the last one's next slot goes on in it: its points
            // take their times from that record's grid.
            if (recordjoin::ContinuesRecord(expected, actual, step, series.GetNumPointsInRecord(last))) {
                addSamples(series, false);
                m_spans[c] += record.Span + step;
                if (slot)
                    *slot = c;
                return 1;
            }
        }
        m_spans[c] = record.Span;
        series.AddNewRecord(record.Start, record.Fraction);
        addSamples(series, true);
        if (slot)
            *slot = c;
        return 1;
    }

    int lower = 0;
    int upper = 0;
    GetChannelInputRange(config.InstrumentModel, record.Channel, lower, upper);
    const bool derivedChannel = config.InstrumentModel == CInstConfig::kModelVoltAmp && record.Channel == 2;
    if (!derivedChannel) {
        try {
            lower = config.SampleToValue(0.0, record.Channel, lower);
            upper = config.SampleToValue(0.0, record.Channel, upper);
        } catch (const std::out_of_range &) {
        }
        if (record.Scale < 0.0) {
            const int u = upper;
            upper = NegateValue(lower);
            lower = NegateValue(u);
        }
    }

    int side = -1;
    int zeros = 0;
    int others = 0;
    for (const ChannelDataType &earlier : channels) {
        if (earlier.Series.GetUnit() == record.Unit)
            side = earlier.Series.GetDisplaySide();
        if (earlier.Series.GetDisplaySide() == 0)
            ++zeros;
        else
            ++others;
    }
    if (side < 0)
        side = zeros > others ? 1 : 0;

    ChannelDataType channel;
    channel.Series = CChannelInfo(record.Channel, record.Color, StoragePeriod(config), std::fabs(record.Scale),
                                  record.Unit, upper, lower);
    channel.Series.SetSide(side);
    channel.Name = record.Label;
    channel.FunctionCode = record.FunctionCode;
    channel.FunctionIndex = record.FunctionIndex;
    channel.DataKind = record.DataKind;
    channel.PropertyText = record.PropertyText;
    channel.ValueWidth = record.ValueWidth;
    channel.Series.AddNewRecord(record.Start, record.Fraction);
    // The values go to the series in its place in the list: a writer may keep where they went.
    channels.push_back(std::move(channel));
    addSamples(channels.back().Series, true);
    m_spans.push_back(record.Span);
    if (slot)
        *slot = channels.size() - 1;
    return 1;
}

void CDataDecode::AppendDerivedSeries(int n, int count, const double *scales, const int values[][kMaxRecordSets],
                                      CTime start, double span, double fraction)
{
    ConfigStat *session = Current();
    if (!session || !session->Config || n < 2 || count <= 0)
        return;
    const int model = session->Config->InstrumentModel;
    const int sets = count > kMaxRecordSets ? kMaxRecordSets : count;
    DerivedQuantityType row{};
    for (int r = FindDerivedQuantity(0, model, row); r < kDerivedQuantityCount;
         r = FindDerivedQuantity(r + 1, model, row)) {
        if (row.typeCode != kDerivedProduct)
            continue;
        // What the row says of its series is made once; each record only brings its values.
        auto made = std::find_if(m_derivedRecords.begin(), m_derivedRecords.end(),
                                 [&](const DerivedRecord &d) { return d.model == model && d.row == r; });
        if (made == m_derivedRecords.end()) {
            DerivedRecord d;
            d.model = model;
            d.row = r;
            d.record.Channel = row.channel;
            d.record.Label = QString::fromUtf16(row.label);
            d.record.Unit = QString::fromUtf16(row.unit);
            d.record.FunctionCode = kDerivedProduct;
            d.record.FunctionIndex = 0;
            d.record.DataKind = kDataKindSampled;
            d.record.ValueWidth = 4;
            d.record.Color = GetQuantityColorByLabel(QStringLiteral("VA"));
            m_derivedRecords.push_back(std::move(d));
            made = m_derivedRecords.end() - 1;
        }
        DecodedRecordType &rec = made->record;
        rec.Start = start;
        rec.Fraction = fraction;
        rec.Span = span;
        rec.Scale = scales[0] * scales[1];
        m_values.resize(std::size_t(sets));
        for (int k = 0; k < sets; ++k) {
            // The logger's product wraps at 32 bits.
            const std::int64_t p = std::int64_t(values[1][k]) * std::int64_t(values[0][k]);
            const int v = std::int32_t(std::uint32_t(std::uint64_t(p)));
            m_values[std::size_t(k)] = sMINMAXAVG{{v, v, v}};
        }
        AppendRecordValues(rec, m_values);
    }
}
