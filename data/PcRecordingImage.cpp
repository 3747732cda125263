/*
 * Turns live values into the paged byte image of a recording, laid out so that CDataDecode reads
 * it back as a session. Begin freezes the configuration into m_layout and, outside event mode,
 * decodes a small probe image to learn how raw samples will read back. AddSampleSet then encodes
 * each set into m_slots, and Finish writes the header followed by one page per record. Restore
 * takes the place of Begin when the layout already exists and the sets arrive raw. One of the two
 * must come before the first set, since they fix the rows per set.
 */
#include "data/PcRecordingImage.h"

#include "data/ChannelDefTable.h"
#include "data/DataDecode.h"
#include "data/RegisterMap.h"
#include "util/CheckedMath.h"

#include <QFileInfo>

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>

namespace {

constexpr std::uint8_t kHeaderLead = 0x11;
constexpr std::uint8_t kSampleLead = 0x02;
constexpr std::uint8_t kEventLead = 0x04;
constexpr int kSetupVersion = 2;
constexpr int kEventBytes = 10;
constexpr int kRecordHeaderBytes = 10;
constexpr int kStartWord = 9;   // words 9-10 start, 11-12 duration

// next is one storage interval after prev (a sum that would wrap follows nothing).
bool Follows(PcTimeUnits prev, PcTimeUnits next, PcTimeUnits step)
{
    PcTimeUnits expected = 0;
    return CheckedAdd(prev, step, expected) && next == expected;
}

void Put8(std::vector<std::uint8_t> &out, unsigned v)
{
    out.push_back(std::uint8_t(v & 0xFF));
}

void Put16(std::vector<std::uint8_t> &out, unsigned v)
{
    Put8(out, v >> 8);
    Put8(out, v);
}

void Put32(std::vector<std::uint8_t> &out, std::uint32_t v)
{
    Put16(out, v >> 16);
    Put16(out, v & 0xFFFF);
}

void PutSample(std::vector<std::uint8_t> &out, std::int32_t raw, int width)
{
    // Going through unsigned keeps the two's complement bits: -2 in a two-byte row is written as
    // FF FE. A row of width 0 writes nothing.
    const auto v = std::uint32_t(raw);
    for (int b = width - 1; b >= 0; --b)
        Put8(out, (v >> (8 * b)) & 0xFF);
}

int NegateValue(int v)
{
    // As the decoder folds a negative scale in: the over-range marker keeps its meaning.
    if (v == INT_MAX)
        return v;
    // INT_MIN has no positive counterpart; its result stops one short of INT_MAX so that it is not
    // taken for the over-range marker.
    if (v == INT_MIN)
        return INT_MAX - 1;
    return -v;
}

// Width in bytes of a row's sample as the decoder finds it: the definition row of the code and
// index as the setup block stores them.
int RowWidth(const CInstConfig &config, int row)
{
    const FunctionType &f = config.FunctionTable.Channels[std::size_t(row)];
    // The masks match the bits that Begin puts into the setup block, six for the code and eight
    // for the index. Without a definition the row gets width 0 and takes no bytes in a set.
    const int d = FindChannelDef(f.FunctionCode & 0x3F, f.FunctionIndex & 0xFF, config.InstrumentModel);
    return d >= 0 ? GetChannelDefSampleBits(d) / 8 : 0;
}

int AlarmBits(const CInstConfig &config, int row)
{
    const FunctionType &f = config.FunctionTable.Channels[std::size_t(row)];
    const int d = FindChannelDef(f.FunctionCode, f.FunctionIndex, config.InstrumentModel);
    return d >= 0 ? GetChannelDefSampleBits(d) : 16;
}

bool PageFits(const PcImageLayout &l, int page)
{
    // Each block is checked against the page on its own, words counted as two bytes, so both
    // together may still run past one page; AppendHeaderPage allows for that.
    if (int(l.setupWords.size()) * 2 > page || int(l.configWords.size()) * 2 > page)
        return false;
    if (l.eventMode)
        return (page - kRecordHeaderBytes) / kEventBytes >= 1;
    return l.slotBytes == 0 || (page - kRecordHeaderBytes) / l.slotBytes >= CPcMemoryImage::kMinSetsPerRecord;
}

// The page the image is made of: the logger's own when everything fits in it, else the
// smallest power of two from 256 up that holds the header blocks and a few sets per record.
int ChoosePageSize(const PcImageLayout &l, int loggerPage)
{
    if (loggerPage > 0 && loggerPage <= CPcMemoryImage::kMaxPageSize && PageFits(l, loggerPage))
        return loggerPage;
    // First choice is a size not below the logger's own: with a 128-byte logger page that is too
    // small, the search starts at 256.
    for (int p = 256; p <= CPcMemoryImage::kMaxPageSize; p *= 2) {
        if (p >= loggerPage && PageFits(l, p))
            return p;
    }
    // Finds a size only when the logger's page is above kMaxPageSize, since a larger page fits
    // whatever a smaller one does.
    for (int p = 256; p <= CPcMemoryImage::kMaxPageSize; p *= 2) {
        if (PageFits(l, p))
            return p;
    }
    return 0;
}

} // namespace

PcTimeUnits PcTimeFromSeries(CTime start, double fraction)
{
    const std::int64_t seconds = start.GetTime() - CInstConfig::LoggerEpoch();
    // The rounded fraction is added, not masked in, so one that rounds up to a whole second
    // carries: 0.999999 gives 65536 units, the next second.
    return seconds * kPcUnitsPerSecond + std::llround(fraction * double(kPcUnitsPerSecond));
}

void PcTimeToSeries(PcTimeUnits t, CTime &start, double &fraction)
{
    // The shift rounds down and the mask stays positive, so times before the epoch split the same
    // way: -1 unit is second -1 with fraction 65535/65536.
    const std::int64_t seconds = t >> 16;
    start = CTime(CInstConfig::LoggerEpoch() + seconds);
    fraction = double(t & 0xFFFF) / double(kPcUnitsPerSecond);
}

std::int32_t PcImageLayout::OverRangeSample(int row) const
{
    const int w = row >= 0 && row < int(widths.size()) ? widths[std::size_t(row)] : 0;
    if (w <= 0)
        return 0;
    if (w >= 4)
        return INT_MAX;
    // 127 for one byte, 32767 for two, 8388607 for three.
    return std::int32_t((1u << (8 * w - 1)) - 1);
}

void PcSlotStore::Clear()
{
    times.clear();
    breaks.clear();
    samples.clear();
}

void PcSlotStore::Add(PcTimeUnits t, bool newRun, const std::int32_t *raw)
{
    times.push_back(t);
    breaks.push_back(newRun ? 1 : 0);
    // raw must point to at least rows values. The value of row j in set i is found at i * rows +
    // j, which holds only while rows does not change between sets.
    samples.insert(samples.end(), raw, raw + rows);
}

CPcMemoryImage::CPcMemoryImage() = default;
CPcMemoryImage::~CPcMemoryImage() = default;

PcImageStatus CPcMemoryImage::Begin(const CInstConfig &live, double step, const QString &sessionPath)
{
    m_layout = PcImageLayout();
    m_slots = PcSlotStore();
    m_readBack.reset();
    m_image.clear();
    m_events.clear();
    m_inexact = 0;

    CInstConfig config = live;
    const int rowCount = int(config.FunctionTable.Channels.size());
    if (rowCount <= 0)
        return PcImageStatus::NoChannelRows;
    // The negated comparison also turns away NaN. The upper limit is 2^32 seconds, so the product
    // below stays within 2^48 units.
    if (!(step > 0.0) || !std::isfinite(step) || step >= 4294967296.0)
        return PcImageStatus::NoStorageStep;
    const PcTimeUnits stepUnits = std::llround(step * double(kPcUnitsPerSecond));
    // A positive step can still round to nothing: 0.000005 s is 0.33 units and becomes 0.
    if (stepUnits <= 0)
        return PcImageStatus::NoStorageStep;

    PcImageLayout &l = m_layout;
    l.rows = std::min(rowCount, kMaxRows);
    // The volt-ampere model's third channel is derived by the decoder from the first two.
    if (config.InstrumentModel == CInstConfig::kModelVoltAmp)
        l.rows = std::min(l.rows, 2);
    l.step = stepUnits;
    l.modelId = config.InstrumentModel;
    l.eventMode = config.UsesSamplePeriod != 0;
    l.activeLevel = config.InvertPolarity ? 1 : 0;
    for (int j = 0; j < l.rows; ++j) {
        l.widths.push_back(RowWidth(config, j));
        l.slotBytes += l.widths.back();
    }

    // Recording-setup block, version 2, as DecodeSetupBlock reads it back.
    std::vector<std::uint16_t> &w = l.setupWords;
    const int inputs = std::clamp(config.NumInputs, 0, CInstConfig::kInputs);
    // The pushes from here to the four zeros are positional: nine words must come before them, or
    // kStartWord no longer points at the start time.
    w.push_back(kSetupVersion);
    w.push_back(std::uint16_t((config.VersionHigh << 8) | (config.VersionLow & 0xFF)));
    w.push_back(config.InstrumentModel);
    const bool hasSerial = config.IdentityRegs.size() >= 5;
    w.push_back(hasSerial ? config.IdentityRegs[RegisterMap::Dir::SerialHigh] : 0);
    w.push_back(hasSerial ? config.IdentityRegs[RegisterMap::Dir::SerialLow] : 0);
    w.push_back(std::uint16_t(inputs));
    w.push_back(std::uint16_t(config.SetupWord6));
    w.push_back(std::uint16_t(config.ChannelCapacity));
    w.push_back(0);
    for (int k = 0; k < 4; ++k)
        w.push_back(0);   // start and duration, known at the end
    for (int i = 0; i < inputs; ++i) {
        w.push_back(std::uint16_t(config.UserGain[std::size_t(i)] & 0xFFFF));
        w.push_back(std::uint16_t(config.UserPrecision[std::size_t(i)] & 0xFFFF));
        w.push_back(std::uint16_t(config.UserOffset[std::size_t(i)] & 0xFFFF));
        w.push_back(std::uint16_t(config.UserOffsetPrec[std::size_t(i)] & 0xFFFF));
    }
    w.push_back(std::uint16_t((config.RecordingStartMode & 0xFF) << 8));
    // Low byte: recording mode 0, in which every record starts after the one before.
    w.push_back(std::uint16_t((config.NetworkType & 0xFF) << 8));
    w.push_back(1);
    // The interval takes three words, whole seconds in 32 bits and then the rest in units: 1.5 s
    // is 98304 units and gives 0, 1, 32768.
    const auto whole = std::uint32_t(stepUnits / kPcUnitsPerSecond);
    w.push_back(std::uint16_t(whole >> 16));
    w.push_back(std::uint16_t(whole & 0xFFFF));
    w.push_back(std::uint16_t(stepUnits % kPcUnitsPerSecond));
    w.push_back(std::uint16_t(l.rows));
    for (int j = 0; j < l.rows; ++j) {
        const FunctionType &f = config.FunctionTable.Channels[std::size_t(j)];
        ChannelAlarmType alarm;
        config.FunctionTable.GetChannelAlarm(j, alarm);
        const int bits = AlarmBits(config, j);
        // Every row is recorded, so every row is marked enabled.
        w.push_back(std::uint16_t(((unsigned(f.FunctionCode & 0x3F) | 0x80) << 8) | unsigned(f.FunctionIndex & 0xFF)));
        w.push_back(std::uint16_t(((alarm.AlarmType & 0xFF) << 8) | (alarm.AlarmInclusive & 0xFF)));
        w.push_back(config.ValueToRaw(j, bits, alarm.HighLimit));
        w.push_back(config.ValueToRaw(j, bits, alarm.LowLimit));
    }
    // The reader takes the filter from the block's second last byte, as in a logger's copy.
    w.push_back(std::uint16_t((config.Filter & 0xFF) << 8));

    // Configuration block under the session file's name, without the numbering marker.
    config.SessionName = QFileInfo(sessionPath).completeBaseName();
    config.SessionNameNumbered = 0;
    std::uint16_t words[CInstConfig::kMaxBlockWords] = {};
    const int c = config.EncodeConfigBlock(words);
    l.configWords.assign(words, words + c);

    for (int j = 0; j < l.rows; ++j) {
        const int r = std::clamp(config.InputGainChannel[std::size_t(j)], 0, CInstConfig::kRanges - 1);
        l.rangeWords.push_back(std::uint16_t(config.RangeTableA[std::size_t(j)][std::size_t(r)]));
        l.rangeWords.push_back(std::uint16_t(config.RangeTableB[std::size_t(j)][std::size_t(r)]));
        l.rangeWords.push_back(std::uint16_t(config.RangeScaleCode[std::size_t(j)][std::size_t(r)]));
    }

    const int loggerPage = RegisterMap::Word(config.IdentityRegs, RegisterMap::Dir::PageSize);
    l.pageSize = ChoosePageSize(l, loggerPage);
    if (l.pageSize <= 0)
        return PcImageStatus::NoPageSize;
    // Bytes per page and the decoder's own maximum both limit a record. Four-byte sets in a
    // 512-byte page give 502 / 4 = 125, if that maximum allows it.
    l.slotsPerRecord = l.slotBytes > 0
                           ? std::min(CDataDecode::kMaxRecordSets, (l.pageSize - kRecordHeaderBytes) / l.slotBytes)
                           : CDataDecode::kMaxRecordSets;
    l.eventsPerRecord = std::min(0xFFFF, (l.pageSize - kRecordHeaderBytes) / kEventBytes);
    m_slots.rows = l.rows;
    m_scratch.assign(std::size_t(l.rows), 0);

    // Event mode needs no conversions, since AddSampleSet reduces its values to flags and does not
    // call EncodeValue.
    if (!l.eventMode) {
        // The decoder's own reading of the header: the values are converted to the raw
        // samples that it turns back into the same values.
        std::int32_t zeros[kMaxRows] = {};
        // Two sets one interval apart, because the decoder drops a record with a single set. Their
        // content does not matter, only the header that comes with them.
        m_slots.Add(0, true, zeros);
        m_slots.Add(l.step, false, zeros);
        Finish();
        CDataDecode decoder;
        std::vector<std::uint8_t> probe = m_image;
        decoder.Decode(probe, l.pageSize);
        auto sessions = decoder.TakeSessions();
        if (!sessions.empty() && sessions.front() && sessions.front()->Config)
            m_readBack = std::move(sessions.front()->Config);
        // The probe sets must go before the first live set arrives, or they would be written as
        // the recording's beginning.
        m_slots.Clear();
        m_image.clear();
        m_scales.assign(std::size_t(l.rows), 0.0);
        m_conversions.assign(std::size_t(l.rows), CSampleConversion());
        m_convertible.assign(std::size_t(l.rows), false);
        // Without a decoded configuration the loop does not run and no row is convertible; a row
        // that throws out_of_range stays so by itself. EncodeValue then stores clamped values and
        // counts them as inexact.
        for (int j = 0; m_readBack && j < l.rows; ++j) {
            try {
                m_scales[std::size_t(j)] = m_readBack->GetChannelScaleFactor(j, -1);
                m_conversions[std::size_t(j)] = m_readBack->GetSampleConversion(m_scales[std::size_t(j)], j);
                m_convertible[std::size_t(j)] = true;
            } catch (const std::out_of_range &) {
            }
        }
    }
    return PcImageStatus::Ok;
}

void CPcMemoryImage::Restore(const PcImageLayout &layout)
{
    m_layout = layout;
    m_slots = PcSlotStore();
    m_slots.rows = layout.rows;
    m_readBack.reset();
    // All rows are marked not convertible, so EncodeValue does not reach m_readBack, which is null
    // here, nor the scales left from an earlier Begin.
    m_convertible.assign(std::size_t(layout.rows), false);
    m_scratch.assign(std::size_t(layout.rows), 0);
    m_image.clear();
    m_events.clear();
    m_inexact = 0;
}

// Inverts the decoder's conversion by trial: ValueToSample supplies a first guess, and the forward
// conversion then checks it and its neighbours until one reads back as the exact value.
std::int32_t CPcMemoryImage::EncodeValue(int row, int value)
{
    const int w = m_layout.widths[std::size_t(row)];
    if (w <= 0) {
        m_inexact += value != kNoValue ? 1 : 0;
        return 0;
    }
    if (value == kNoValue)
        return m_layout.OverRangeSample(row);
    // Limits of a signed sample of w bytes, -32768 to 32767 for two. Four bytes take the int
    // limits directly.
    const long long lo = w >= 4 ? (long long)INT_MIN : -(1LL << (8 * w - 1));
    const long long hi = w >= 4 ? (long long)INT_MAX : (1LL << (8 * w - 1)) - 1;
    if (!m_convertible[std::size_t(row)]) {
        ++m_inexact;
        return std::int32_t(std::clamp<long long>(value, lo, hi));
    }
    const CSampleConversion &conv = m_conversions[std::size_t(row)];
    const double scale = m_scales[std::size_t(row)];
    const bool negate = scale < 0.0;
    // Same order as on reading back: convert the count, then apply the sign of a negative scale.
    // The guess below therefore negates the value before it looks for a sample.
    auto reads = [&](long long s) {
        const int v = conv.Convert(int(s));
        return negate ? NegateValue(v) : v;
    };
    long long s0 = value;
    try {
        s0 = m_readBack->ValueToSample(scale, row, negate ? NegateValue(value) : value);
    } catch (const std::out_of_range &) {
    }
    // The guess is brought into the row's width first, so that neither it nor a neighbour loses
    // bits in PutSample.
    s0 = std::clamp(s0, lo, hi);
    if (reads(s0) == value)
        return std::int32_t(s0);
    // Rounding in the conversion: a neighbouring count may be the one that reads back.
    for (long long d = 1; d <= 64; ++d) {
        // The nearest count wins, the upper one on a tie. With a guess of 100, 101 is tried first,
        // then 99, 102, 98.
        if (s0 + d <= hi && reads(s0 + d) == value)
            return std::int32_t(s0 + d);
        if (s0 - d >= lo && reads(s0 - d) == value)
            return std::int32_t(s0 - d);
    }
    // No count within 64 of the guess matches, so the guess itself is stored and counted.
    ++m_inexact;
    return std::int32_t(s0);
}

const std::int32_t *CPcMemoryImage::AddSampleSet(PcTimeUnits t, bool newRun, const std::vector<int> &values)
{
    for (int j = 0; j < m_layout.rows; ++j) {
        const int v = j < int(values.size()) ? values[std::size_t(j)] : kNoValue;
        // With activeLevel 0 a live 0 is stored as 1 and a live 1 as 0; with activeLevel 1 they
        // keep their values.
        if (m_layout.eventMode)
            m_scratch[std::size_t(j)] = v == m_layout.activeLevel ? 1 : 0;
        else
            m_scratch[std::size_t(j)] = EncodeValue(j, v);
    }
    m_slots.Add(t, newRun, m_scratch.data());
    // Points into m_scratch, so the contents last only until the next set is added.
    return m_scratch.data();
}

// words needs room for kMaxBlockWords entries. Only this copy gets the start and duration;
// m_layout.setupWords keeps its zeros, so the block can be built again as sets come in.
int CPcMemoryImage::BuildSetupBlock(std::uint16_t *words) const
{
    const int n = std::min(int(m_layout.setupWords.size()), CInstConfig::kMaxBlockWords);
    std::copy(m_layout.setupWords.begin(), m_layout.setupWords.begin() + n, words);
    if (n > kStartWord + 3 && m_slots.Count() > 0) {
        const PcTimeUnits first = m_slots.times.front();
        // Times and the interval come from a journal too: no sum may wrap, and a duration
        // beyond the 32-bit count is held at its top.
        const auto start = std::uint32_t(std::int32_t(first >> 16));
        PcTimeUnits sets = 0;
        PcTimeUnits span = 0;
        // The duration includes the interval after the last set: three sets at 0, 1 and 2 s last 3
        // s. A negative or too long span fails the test and gives the top value.
        const bool fits = CheckedSub(m_slots.times.back(), first, sets) && CheckedAdd(sets, m_layout.step, span)
                          && span >= 0 && span / kPcUnitsPerSecond <= 0xFFFFFFFFLL;
        const auto duration = fits ? std::uint32_t(span / kPcUnitsPerSecond) : 0xFFFFFFFFu;
        words[kStartWord] = std::uint16_t(start >> 16);
        words[kStartWord + 1] = std::uint16_t(start & 0xFFFF);
        words[kStartWord + 2] = std::uint16_t(duration >> 16);
        words[kStartWord + 3] = std::uint16_t(duration & 0xFFFF);
    }
    return n;
}

void CPcMemoryImage::AppendHeaderPage()
{
    std::uint16_t setup[CInstConfig::kMaxBlockWords] = {};
    const int n = BuildSetupBlock(setup);
    Put8(m_image, kHeaderLead);
    Put16(m_image, unsigned(2 * n));
    for (int k = 0; k < n; ++k)
        Put16(m_image, setup[k]);
    Put16(m_image, unsigned(2 * m_layout.configWords.size()));
    for (std::uint16_t v : m_layout.configWords)
        Put16(m_image, v);
    Put16(m_image, unsigned(m_layout.rows));
    for (std::uint16_t v : m_layout.rangeWords)
        Put16(m_image, v);
    // The data start at the page after the one that holds the header's last byte.
    const std::size_t P = std::size_t(m_layout.pageSize);
    // An exactly filled page still gets another after it, because of the + 1: with 256-byte pages
    // a header of 200 bytes ends at 256, one of 256 at 512. This counts from the image's start, so
    // the header must come first.
    m_image.resize((m_image.size() / P + 1) * P, 0xFF);
}

void CPcMemoryImage::AppendRecord(std::uint8_t lead, int count, PcTimeUnits t, const std::uint8_t *body,
                                  std::size_t bytes)
{
    // Each record takes exactly one page, padded with FF. The final resize would cut a longer
    // body, so callers keep to the per-record limits of the layout.
    const std::size_t start = m_image.size();
    Put8(m_image, lead);
    Put16(m_image, unsigned(count));
    Put32(m_image, std::uint32_t(std::int32_t(t >> 16)));
    Put16(m_image, unsigned(t & 0xFFFF));
    Put8(m_image, 0);
    m_image.insert(m_image.end(), body, body + bytes);
    m_image.resize(start + std::size_t(m_layout.pageSize), 0xFF);
}

void CPcMemoryImage::AppendSampleRecords()
{
    const PcImageLayout &l = m_layout;
    const int n = m_slots.Count();
    const PcTimeUnits step = l.step;
    std::vector<std::uint8_t> body;
    auto putSet = [&](const std::int32_t *raw) {
        for (int j = 0; j < l.rows; ++j)
            PutSample(body, raw[j], l.widths[std::size_t(j)]);
    };
    auto setAt = [&](int i) { return m_slots.samples.data() + std::size_t(i) * std::size_t(l.rows); };
    std::vector<std::int32_t> overRange(std::size_t(l.rows));
    for (int j = 0; j < l.rows; ++j)
        overRange[std::size_t(j)] = l.OverRangeSample(j);

    int a = 0;
    while (a < n) {
        // A run: sets one storage interval apart. The decoder joins runs that continue each
        // other, so only the times decide where one ends.
        int b = a + 1;
        while (b < n && Follows(m_slots.times[std::size_t(b - 1)], m_slots.times[std::size_t(b)], step))
            ++b;
        const int length = b - a;
        if (length == 1) {
            // The decoder keeps no record of a single set: the set goes with an over-range
            // set after it, unless that would overlap the next run.
            const bool room =
                b >= n || m_slots.times[std::size_t(b)] > SaturatingAdd(m_slots.times[std::size_t(a)], step);
            if (room) {
                body.clear();
                putSet(setAt(a));
                putSet(overRange.data());
                AppendRecord(kSampleLead, 2, m_slots.times[std::size_t(a)], body.data(), body.size());
            }
        } else {
            int s = 0;
            while (s < length) {
                const int rest = length - s;
                // With 30 sets a record, a run of 61 is cut into 30, 29 and 2: at the second
                // record 31 are left, and taking 30 would strand the last one.
                int k = std::min(l.slotsPerRecord, rest);
                // Never leave a single set for a record of its own.
                if (rest - k == 1 && k > 2)
                    --k;
                body.clear();
                for (int i = 0; i < k; ++i)
                    putSet(setAt(a + s + i));
                // Only the first set's time is stored; the others follow from their position and
                // the interval, which is why a run may hold no gap.
                AppendRecord(kSampleLead, k, m_slots.times[std::size_t(a + s)], body.data(), body.size());
                s += k;
            }
        }
        a = b;
    }
}

void CPcMemoryImage::AppendEventRecords()
{
    const PcImageLayout &l = m_layout;
    const int n = m_slots.Count();
    if (n == 0)
        return;
    const PcTimeUnits step = l.step;
    // Runs parallel to m_events and keeps the exact integer times, since EventType holds them
    // split into doubles.
    std::vector<PcTimeUnits> starts;
    auto addEvent = [&](int channel, PcTimeUnits t, int run) {
        EventType e;
        e.Kind = 1;
        e.Channel = channel;
        e.Start = double(t >> 16);
        e.Fraction = double(t & 0xFFFF) / double(kPcUnitsPerSecond);
        e.RunLength = std::uint16_t(run);
        e.Duration = double(run) * double(step) / double(kPcUnitsPerSecond);
        m_events.push_back(e);
        starts.push_back(t);
    };
    // Time of the value after each channel's last event: where its decoded series ends.
    PcTimeUnits seriesEnd = LLONG_MIN;
    for (int c = 0; c < l.rows; ++c) {
        int i = 0;
        while (i < n) {
            if (m_slots.samples[std::size_t(i) * std::size_t(l.rows) + std::size_t(c)] != 1) {
                ++i;
                continue;
            }
            int j = i + 1;
            // A run ends when the flag drops or when the next set is not exactly one interval on,
            // since a run length alone cannot express a gap.
            while (j < n && m_slots.samples[std::size_t(j) * std::size_t(l.rows) + std::size_t(c)] == 1
                   && Follows(m_slots.times[std::size_t(j - 1)], m_slots.times[std::size_t(j)], step))
                ++j;
            // The run, in pieces the 16-bit length holds, each one storage interval per set.
            for (int k = i; k < j; k += 0xFFFF) {
                // 70000 active sets become pieces of 65535 and 4465.
                const int run = std::min(0xFFFF, j - k);
                addEvent(c, m_slots.times[std::size_t(k)], run);
                seriesEnd = std::max(seriesEnd,
                                     SaturatingAdd(m_slots.times[std::size_t(k)], SaturatingMul(PcTimeUnits(run), step)));
            }
            i = j;
        }
    }
    // Each decoded series closes with one inactive value after its last event and all are made
    // as long as the longest; an event of no length at the last set brings them to its time.
    const PcTimeUnits last = m_slots.times.back();
    // Sets at 0 to 4 s with activity at 1 and 2 s: seriesEnd is 3 s, so an event of length 0 is
    // added at 4 s. Without any activity seriesEnd is still LLONG_MIN, and this event is the only
    // one.
    if (seriesEnd < last)
        addEvent(0, last, 0);

    const int per = std::max(1, l.eventsPerRecord);
    std::vector<std::uint8_t> body;
    for (std::size_t first = 0; first < m_events.size(); first += std::size_t(per)) {
        const std::size_t end = std::min(m_events.size(), first + std::size_t(per));
        // The first record's time is where the decoded series begin: the first set.
        PcTimeUnits t = first == 0 ? m_slots.times.front() : starts[first];
        // Looks at all events still to come, not just this record's: with channels in sequence a
        // later record can hold an earlier event. Record times therefore never go backwards.
        for (std::size_t k = first; k < starts.size(); ++k)
            t = std::min(t, starts[k]);
        body.clear();
        for (std::size_t k = first; k < end; ++k) {
            // Ten bytes an event, as kEventBytes says: kind, channel, four bytes of seconds, two
            // of fraction, two of run length. The duration is not written, as run length and
            // interval give it.
            const EventType &e = m_events[k];
            Put8(body, unsigned(e.Kind));
            Put8(body, unsigned(e.Channel));
            Put32(body, std::uint32_t(std::int32_t(starts[k] >> 16)));
            Put16(body, unsigned(starts[k] & 0xFFFF));
            Put16(body, e.RunLength);
        }
        AppendRecord(kEventLead, int(end - first), t, body.data(), body.size());
    }
}

PcImageStatus CPcMemoryImage::Finish()
{
    m_image.clear();
    m_events.clear();
    // The old image has been cleared by now, so after NoData Image() is empty and not the previous
    // result.
    if (m_slots.Count() == 0 || m_layout.pageSize <= 0)
        return PcImageStatus::NoData;
    AppendHeaderPage();
    if (m_layout.eventMode)
        AppendEventRecords();
    else
        AppendSampleRecords();
    return PcImageStatus::Ok;
}

PcImageStatus CPcMemoryImage::BuildMemoryImage(const CInstConfig &config, const std::vector<CChannelInfo> &series,
                                               const QString &sessionPath)
{
    // An empty series gives step 0, which Begin turns down, so front() below is reached only with
    // at least one series.
    const double step = series.empty() ? 0.0 : series.front().GetSampleStep();
    const PcImageStatus status = Begin(config, step, sessionPath);
    if (status != PcImageStatus::Ok)
        return status;
    const CChannelInfo &reference = series.front();
    std::vector<int> values(std::size_t(m_layout.rows), kNoValue);
    for (int r = 0; r < reference.GetNumRecords(); ++r) {
        CTime start;
        double fraction = 0.0;
        reference.GetStartTimeOfRecord(start, fraction, r);
        const PcTimeUnits t0 = PcTimeFromSeries(start, fraction);
        const int points = reference.GetNumPointsInRecord(r);
        for (int p = 0; p < points; ++p) {
            for (int j = 0; j < m_layout.rows; ++j)
                values[std::size_t(j)] = j < int(series.size()) ? series[std::size_t(j)].GetValueInRecord(p, r) : kNoValue;
            // A record starting at 10 s with a 2 s interval puts point 3 at 16 s. The layout's
            // rounded step is used, because Follows accepts only sets exactly that far apart.
            AddSampleSet(SaturatingAdd(t0, SaturatingMul(PcTimeUnits(p), m_layout.step)), p == 0, values);
        }
    }
    return Finish();
}
