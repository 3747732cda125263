#pragma once
// The series of one channel: a list of records, each a run of equally spaced raw
// values that starts at a known time. Decoders, live polling, views and exports
// all read and write measurements through CChannelInfo.

#include "data/ValueArena.h"
#include "util/CTime.h"

#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <utility>
#include <span>
#include <vector>

// One stored value: element 0 is the sample (or the period average) that every
// statistic uses; 1 and 2 are the maximum and minimum of the storage period.
struct sMINMAXAVG
{
    std::int32_t v[3];

    std::int32_t &operator[](int i) { return v[i]; }
    std::int32_t operator[](int i) const { return v[i]; }
    std::int32_t Value() const { return v[0]; }
    std::int32_t Max() const { return v[1]; }
    std::int32_t Min() const { return v[2]; }
    friend bool operator==(const sMINMAXAVG &a, const sMINMAXAVG &b)
    {
        return a.v[0] == b.v[0] && a.v[1] == b.v[1] && a.v[2] == b.v[2];
    }
};

enum eAlarmType : int {
    eAlarmNone = 0,
    eAlarmUpper = 1,
    eAlarmLower = 2,
    eAlarmUpperLower = 3,
};

// Value reported where a point or record does not exist.
inline constexpr std::int32_t kNoValue = 2147483647;

// The values of one record. Most recordings store single samples, {v, v, v}: those keep
// element 0 only, 4 bytes a value; the maximum and minimum get their own room from the
// first value that has them. Elements read back as sMINMAXAVG either way.
class CRecordValues
{
public:
    using value_type = sMINMAXAVG;
    using size_type = std::size_t;

    class const_iterator
    {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = sMINMAXAVG;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = sMINMAXAVG;

        const_iterator() = default;
        const_iterator(const CRecordValues *values, std::size_t k) : m_values(values), m_k(k) {}
        sMINMAXAVG operator*() const { return (*m_values)[m_k]; }
        const_iterator &operator++() { ++m_k; return *this; }
        const_iterator operator++(int) { const_iterator was = *this; ++m_k; return was; }
        const_iterator operator+(difference_type n) const { return {m_values, m_k + std::size_t(n)}; }
        difference_type operator-(const const_iterator &o) const { return difference_type(m_k) - difference_type(o.m_k); }
        bool operator==(const const_iterator &o) const { return m_k == o.m_k; }

    private:
        const CRecordValues *m_values = nullptr;
        std::size_t m_k = 0;
    };
    using iterator = const_iterator;

    std::size_t size() const { return m_value.size(); }
    bool empty() const { return m_value.empty(); }
    sMINMAXAVG operator[](std::size_t k) const
    {
        const std::int32_t v = m_value[k];
        if (!m_full)
            return sMINMAXAVG{{v, v, v}};
        return sMINMAXAVG{{v, m_maxMin[2 * k], m_maxMin[2 * k + 1]}};
    }
    // Throws std::out_of_range past the end.
    sMINMAXAVG at(std::size_t k) const;
    sMINMAXAVG front() const { return (*this)[0]; }
    sMINMAXAVG back() const { return (*this)[size() - 1]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    // Element 0 of every value, in place.
    const std::int32_t *Values() const { return m_value.data(); }
    // Whether any value so far had a maximum or minimum of its own.
    bool HasMinMax() const { return m_full; }
    // Asks the memory for value k ahead of its use.
    void Prefetch(std::size_t k) const
    {
        __builtin_prefetch(m_value.data() + k);
        if (m_full)
            __builtin_prefetch(m_maxMin.data() + 2 * k);
    }

    void push_back(const sMINMAXAVG &v);
    void append(std::span<const sMINMAXAVG> values);
    // Single samples, each stored as {v, v, v}.
    void append(std::span<const std::int32_t> values);
    void append(std::size_t count, const sMINMAXAVG &v);
    // Room for `count` single samples at the end, for a writer that fills them in place; then
    // CompleteSingles(count) once they are written.
    std::int32_t *GrowSingles(std::size_t count);
    void CompleteSingles(std::size_t count);
    // Element 0 of the last `count` values, to change in place before CompleteSingles.
    std::int32_t *Tail(std::size_t count) { return m_value.data() + (m_value.size() - count); }
    void reserve(std::size_t n);
    // The same, the room taken from `arena` when these values have none yet.
    void reserve(std::size_t n, const std::shared_ptr<CValueArena> &arena);
    std::size_t capacity() const { return m_value.capacity(); }
    void shrink_to_fit();
    void clear();

    friend bool operator==(const CRecordValues &a, const CRecordValues &b);
    friend bool operator==(const CRecordValues &a, const std::vector<sMINMAXAVG> &b);

private:
    // From element 0 only to all three, for the value about to come.
    void Widen();

    std::vector<std::int32_t, ValueAllocator<std::int32_t>> m_value;   // element 0
    std::vector<std::int32_t> m_maxMin;  // elements 1 and 2 of each value, only when m_full
    bool m_full = false;
};

class CChannelRecordInfo
{
public:
    CChannelRecordInfo() = default;
    ~CChannelRecordInfo();
    CChannelRecordInfo(const CChannelRecordInfo &) = default;
    CChannelRecordInfo &operator=(const CChannelRecordInfo &) = default;
    // Moved, not copied, when the series' list of records grows.
    CChannelRecordInfo(CChannelRecordInfo &&) noexcept = default;
    CChannelRecordInfo &operator=(CChannelRecordInfo &&) noexcept = default;

    // Clamps each element into the record's limits (either may be the larger).
    void AddValue(sMINMAXAVG v);
    // Copy of value k; throws std::out_of_range past the end.
    sMINMAXAVG GetValue(int k) const;

    int m_nIndex = 0;            // position in the series when last numbered
    CTime m_tStart;              // first value, whole seconds
    double m_dFraction = 0.0;    // plus this fraction of a second
    CRecordValues m_values;
    QString m_unit;
    int m_nUpperLimit = 0;
    int m_nLowerLimit = 0;
};

class CChannelInfo
{
public:
    CChannelInfo();
    CChannelInfo(int channelNumber, std::uint32_t color, double sampleStep, double sampleMultiplier,
                 const QString &unit, int upperLimit, int lowerLimit);
    CChannelInfo(const CChannelInfo &) = default;
    CChannelInfo &operator=(const CChannelInfo &) = default;
    CChannelInfo(CChannelInfo &&) noexcept = default;
    CChannelInfo &operator=(CChannelInfo &&) noexcept = default;
    virtual ~CChannelInfo();

    // Plain fields.
    int GetChannelNumber() const { return m_nChannel; }
    void SetChannelNumber(int n) { m_nChannel = n; }
    std::uint32_t GetColor() const { return m_color; }
    void SetColor(std::uint32_t c) { m_color = c; }
    int GetDisplaySide() const { return m_nSide; }
    void SetSide(int side) { m_nSide = side; }
    bool IsVisible() const { return m_bVisible; }
    void SetVisibility(bool visible) { m_bVisible = visible; }
    double GetSampleStep() const { return m_dStep; }
    void SetSampleStep(double step);
    double GetSampleMultiplier() const { return m_dMultiplier; }
    void SetSampleMultiplier(double m) { m_dMultiplier = m; }
    int GetPrecisionExp() const { return m_nPrecision; }
    void SetPrecisionExp(int p) { m_nPrecision = p; }
    // The series' limits only: records already made keep theirs.
    void SetUpperLimit(int upper) { m_nUpperLimit = upper; }
    void SetLowerLimit(int lower) { m_nLowerLimit = lower; }
    int GetUpperLimit() const { return m_nUpperLimit; }
    int GetLowerLimit() const { return m_nLowerLimit; }
    const QString &GetUnit() const { return m_unit; }
    const QString &GetReservedText() const { return m_reserved; }
    void SetReservedText(const QString &text) { m_reserved = text; }
    eAlarmType GetAlarmType() const { return m_alarmType; }
    double GetUpperAlarmValue() const { return m_dUpperAlarm; }
    double GetLowerAlarmValue() const { return m_dLowerAlarm; }
    // Start of record 0 as last set by AddNewRecord or SwapRecords.
    CTime GetStartTime() const { return m_tStart; }
    double GetStartFraction() const { return m_dStartFraction; }
    int GetNumDatapoints() const { return m_nPoints; }
    int GetNumRecords() const { return int(m_records.size()); }
    void GetMinMaxValues(int &min, int &max) const;

    // Records.
    bool AddNewRecord(CTime start, double fraction);
    bool AddValue(int value);
    bool AddValue(int value, int min, int max);
    // AddValue(v[0], v[2], v[1]) of each element in turn, in one go; true when the running
    // extremes moved. The elements must not lie in this series.
    bool AddValues(std::span<const sMINMAXAVG> values);
    // AddValue(v) of each element in turn, in one go.
    bool AddValues(std::span<const std::int32_t> values);
    // AddValue(v) of `count` single samples written straight into the last record: BeginInPlace
    // gives room for them (null without a record), EndInPlace(count, min, max) takes them in,
    // min and max being the smallest and largest of them. Nothing else may change the series
    // in between.
    std::int32_t *BeginInPlace(int count);
    bool EndInPlace(int count, int min, int max);
    // The same for a writer that holds the values in the record's limits itself: lo and hi
    // get them (lo <= hi); min and max are still those of the values before that hold.
    std::int32_t *BeginInPlace(int count, int &lo, int &hi);
    bool EndInPlaceHeld(int count, int min, int max);
    // AddValue(value) count times.
    bool AddRepeatedValue(int value, int count);
    // Room for count more values in the last record, for a decoder that knows how many may
    // come; a hint only, dropped when the memory is not there.
    void ReserveValues(int count, const std::shared_ptr<CValueArena> &arena = nullptr);
    // Gives back reserved room that is larger than the values a record holds.
    void ReleaseSpareValues();
    void SwapRecords(int a, int b);
    void MergeRecords(int target, int source);
    void RemoveAllDataPoints();
    int GetNumPointsInRecord(int r) const;
    void GetStartTimeOfRecord(CTime &t, double &f, int r) const;
    // Record r's values in place and its distance from the series start in sample
    // steps; null when r is not a record.
    const CRecordValues *GetValueVector(int r, double &offset) const;
    int GetValueInRecord(int k, int r) const;
    void SetLimits(int upper, int lower, int r);
    void GetLimits(int &upper, int &lower, int r) const;
    void SetUnit(const QString &unit, int r);
    QString GetUnits(int r) const;
    QString GetUnitByDPIndex(int point) const;
    // Read-only view of the records, for code that draws or exports them.
    const std::vector<CChannelRecordInfo> &GetRecords() const { return m_records; }
    const CChannelRecordInfo *GetRecord(int r) const;

    // Times.
    void GetDatapointTime(CTime &t, double &f, int point) const;
    void GetTimeOfDP(int point, CTime &t, double &f) const;
    void GetEndTime(CTime &t, double &f, int point) const;
    double GetDuration() const;
    double GetDuration(int from, int to) const;
    int GetNumTotalSteps() const;
    int GetNearestDatapoint(CTime t, bool wholeSecond) const;
    // Point times never fall with the index.
    bool IsTimeOrdered() const { return m_bTimeOrdered; }

    // Values and statistics.
    sMINMAXAVG GetValue(int point) const;
    int GetLastValue() const;
    void GetMinMaxAvgValues(double &min, double &max, double &average, bool all, int from, int to) const;
    void GetMinMaxValues(double &min, double &max, bool all, int from, int to) const;
    int GetNumberOfEvents(bool falling, int from = -1, int to = -1) const;
    int GetTotalPulses(int from, int to) const;
    bool IsOLValue(int &value, int r) const;
    void SetAlarmValues(eAlarmType type, double lower, double upper);
    int GetAlarmValues(double &lower, double &upper) const;

private:
    // Moves the running extremes out to max and min; true when either moved.
    bool WidenRunRange(int max, int min);

    // Record that holds global point p and the global index of its first value; -1 when none.
    int FindRecordOfPoint(int p, int &offset) const;
    int ClampPoint(int point) const;
    int TotalValues() const;
    void RebuildOffsets();
    void RecomputeTimeOrder();
    int NearestByScan(CTime t, double allowance) const;

    QString m_reserved;
    int m_nChannel = -1;
    QString m_unit;
    int m_nSide = 0;
    bool m_bVisible = true;
    std::uint32_t m_color = 0;
    int m_nUpperLimit = 0;
    int m_nLowerLimit = 0;
    CTime m_tStart;
    int m_nPoints = 0;
    int m_nRunMax = -2147483647 - 1;
    int m_nRunMin = 2147483647;
    double m_dStartFraction = 0.0;
    double m_dStep = 0.0;
    double m_dMultiplier = 0.0;
    int m_nPrecision = 0;
    double m_dUpperAlarm = 1.7976931348623157e308;
    double m_dLowerAlarm = 1.7976931348623157e308;
    eAlarmType m_alarmType = eAlarmNone;
    std::vector<CChannelRecordInfo> m_records;

    // Global index of the first value of each record. Values only ever join the last
    // record, so this stays valid until the list itself changes shape.
    std::vector<int> m_first;
    // False between a swap and the next merge, when index fields may not match positions.
    bool m_bIndexesInOrder = true;
    // True while the values' times never fall along the global index (the usual case),
    // so that time lookups may search instead of walking every record.
    bool m_bTimeOrdered = true;
    // Time of the latest value among all records but the last one, when there is one.
    bool m_bHasTail = false;
    CTime m_tTail;
    double m_dTailFraction = 0.0;
};

// Called for every record a decoder reads: defined here so that they cost no call.
inline std::int32_t *CRecordValues::GrowSingles(std::size_t count)
{
    const std::size_t n = m_value.size();
    m_value.resize(n + count);
    return m_value.data() + n;
}

inline void CRecordValues::CompleteSingles(std::size_t count)
{
    if (!m_full)
        return;
    const std::size_t n = m_maxMin.size();
    m_maxMin.resize(n + 2 * count);
    const std::int32_t *v = m_value.data() + (m_value.size() - count);
    std::int32_t *mm = m_maxMin.data() + n;
    for (std::size_t k = 0; k < count; ++k)
        mm[2 * k] = mm[2 * k + 1] = v[k];
}

inline bool CChannelInfo::WidenRunRange(int max, int min)
{
    bool changed = false;
    if (max > m_nRunMax) {
        m_nRunMax = max;
        changed = true;
    }
    if (min < m_nRunMin) {
        m_nRunMin = min;
        changed = true;
    }
    return changed;
}

inline std::int32_t *CChannelInfo::BeginInPlace(int count)
{
    if (m_records.empty() || count <= 0)
        return nullptr;
    return m_records.back().m_values.GrowSingles(std::size_t(count));
}

inline std::int32_t *CChannelInfo::BeginInPlace(int count, int &lo, int &hi)
{
    if (m_records.empty() || count <= 0)
        return nullptr;
    const CChannelRecordInfo &rec = m_records.back();
    lo = std::min(rec.m_nUpperLimit, rec.m_nLowerLimit);
    hi = std::max(rec.m_nUpperLimit, rec.m_nLowerLimit);
    return BeginInPlace(count);
}

inline bool CChannelInfo::EndInPlaceHeld(int count, int mn, int mx)
{
    if (m_records.empty() || count <= 0)
        return false;
    m_nPoints += count;
    m_records.back().m_values.CompleteSingles(std::size_t(count));
    return WidenRunRange(mx, mn);
}

inline void CChannelInfo::GetStartTimeOfRecord(CTime &t, double &f, int r) const
{
    if (r < 0 || r >= GetNumRecords())
        return;
    t = m_records[std::size_t(r)].m_tStart;
    f = m_records[std::size_t(r)].m_dFraction;
}
