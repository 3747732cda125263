#pragma once
// The memory image a recording of live values on the PC is stored as: a session header page
// and pages of records in the logger's own recorded format, so that the memory decoder reads
// it back like a downloaded session. The layout is fixed at the start of the recording; the
// sample sets then come in one by one (as raw samples, or as active flags in event mode) and
// the image is put together at the stop, or from a journal after a crash.

#include "data/ChannelInfo.h"
#include "data/InstConfig.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

// Time on the logger's clock in 1/65536 s since 2000-01-01 00:00:00 local time.
using PcTimeUnits = std::int64_t;
inline constexpr std::int64_t kPcUnitsPerSecond = 65536;
// The logger's clock counts its seconds in 32 bits: no time lies further out than this, and no
// storage interval is longer.
inline constexpr PcTimeUnits kPcTimeLimit = PcTimeUnits(1) << 48;
inline constexpr PcTimeUnits kPcMaxStep = PcTimeUnits(1) << 48;

PcTimeUnits PcTimeFromSeries(CTime start, double fraction);
void PcTimeToSeries(PcTimeUnits t, CTime &start, double &fraction);

// One event of an event-mode recording, as the event records hold it.
struct EventType
{
    int Kind = 1;
    int Channel = 0;
    double Start = 0.0;      // whole seconds since 2000-01-01 00:00:00 local
    double Fraction = 0.0;   // below 1
    double Duration = 0.0;   // seconds
    std::uint16_t RunLength = 0;   // storage periods
};

// What a recording's image is made of, fixed from the live configuration at the start.
struct PcImageLayout
{
    int pageSize = 0;
    int rows = 0;                        // channel rows written (N)
    std::vector<int> widths;             // bytes of each row's sample
    int slotBytes = 0;                   // sum of the widths
    int slotsPerRecord = 0;              // sample sets one record holds
    int eventsPerRecord = 0;
    bool eventMode = false;
    int activeLevel = 0;                 // live value of an active event input
    PcTimeUnits step = 0;                // storage interval
    std::vector<std::uint16_t> setupWords;   // start and duration (words 9-12) filled at the end
    std::vector<std::uint16_t> configWords;
    std::vector<std::uint16_t> rangeWords;   // three per row
    int modelId = 0;

    // The sample written where a row has no value: the top of its width, which reads back
    // over range (an open thermocouple, or a value at the channel's limit).
    std::int32_t OverRangeSample(int row) const;
};

// One sample set: its time, whether it starts a new run, and per row the raw sample (the
// active flag, 0 or 1, in event mode).
struct PcSlotStore
{
    int rows = 0;
    std::vector<PcTimeUnits> times;
    std::vector<std::uint8_t> breaks;
    std::vector<std::int32_t> samples;   // rows per set

    int Count() const { return int(times.size()); }
    void Clear();
    void Add(PcTimeUnits t, bool newRun, const std::int32_t *raw);
};

enum class PcImageStatus {
    Ok,
    NoChannelRows,     // the configuration has no channel row
    NoStorageStep,     // the live series have no sample step
    NoPageSize,        // no page size up to 32768 bytes holds the header and two sets
    NoData,            // nothing was recorded
};

class CPcMemoryImage
{
public:
    static constexpr int kMaxRows = 4;
    static constexpr int kMaxPageSize = 32768;
    static constexpr int kMinSetsPerRecord = 4;

    CPcMemoryImage();
    ~CPcMemoryImage();
    CPcMemoryImage(const CPcMemoryImage &) = delete;
    CPcMemoryImage &operator=(const CPcMemoryImage &) = delete;

    // Whole image of the live series at once: Begin, then one set per value of channel 0's
    // records with the other rows' values at the same places (missing where a row has none),
    // then Finish.
    PcImageStatus BuildMemoryImage(const CInstConfig &config, const std::vector<CChannelInfo> &series,
                                   const QString &sessionPath);

    // Fixes the layout from the live configuration; step = the live sample step in seconds.
    PcImageStatus Begin(const CInstConfig &config, double step, const QString &sessionPath);
    // The same from a layout kept in a journal; no value can be converted afterwards.
    void Restore(const PcImageLayout &layout);
    const PcImageLayout &Layout() const { return m_layout; }

    // One live sample set: values of rows 0..N-1 (missing rows and kNoValue are written over
    // range). Returns the raw set that was stored (rows entries).
    const std::int32_t *AddSampleSet(PcTimeUnits t, bool newRun, const std::vector<int> &values);
    void AddRawSet(PcTimeUnits t, bool newRun, const std::int32_t *raw) { m_slots.Add(t, newRun, raw); }
    const PcSlotStore &Slots() const { return m_slots; }
    void ClearSlots() { m_slots.Clear(); }
    // Values no raw sample of the row reads back as exactly (converted to the nearest).
    int InexactValues() const { return m_inexact; }

    // The image of the sets added so far; NoData without any.
    PcImageStatus Finish();
    const std::vector<std::uint8_t> &Image() const { return m_image; }
    int PageSize() const { return m_layout.pageSize; }

    // The recording-setup block with the current start and duration; returns its words.
    int BuildSetupBlock(std::uint16_t *words) const;
    void AppendSampleRecords();
    void AppendEventRecords();
    const std::vector<EventType> &Events() const { return m_events; }

private:
    std::int32_t EncodeValue(int row, int value);
    void AppendHeaderPage();
    void AppendRecord(std::uint8_t lead, int count, PcTimeUnits t, const std::uint8_t *body, std::size_t bytes);

    PcImageLayout m_layout;
    PcSlotStore m_slots;
    // The configuration as the decoder reads it back from the header: the conversions that
    // the values must survive.
    std::unique_ptr<CInstConfig> m_readBack;
    std::vector<double> m_scales;
    std::vector<CSampleConversion> m_conversions;
    std::vector<bool> m_convertible;
    std::vector<std::int32_t> m_scratch;
    std::vector<EventType> m_events;
    std::vector<std::uint8_t> m_image;
    int m_inexact = 0;
};
