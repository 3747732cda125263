#include "data/ChannelInfo.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>
#include <stdexcept>

namespace {

Q_LOGGING_CATEGORY(lcChannel, "tsr.data.channel", QtInfoMsg)

constexpr double kDblMax = DBL_MAX;

int ClampInt(int v, int a, int b)
{
    const int lo = std::min(a, b);
    const int hi = std::max(a, b);
    return v < lo ? lo : (v > hi ? hi : v);
}

// Whole seconds of a double, truncated toward zero; absurd values are held at the
// ends of the 64-bit range instead of overflowing.
std::int64_t WholeSeconds(double d)
{
    if (!(d == d))
        return 0;
    constexpr double kLimit = 9.0e18;
    if (d >= kLimit)
        return std::int64_t(kLimit);
    if (d <= -kLimit)
        return -std::int64_t(kLimit);
    return std::int64_t(std::trunc(d));
}

// Carries whole seconds out of the fraction so that 0 <= f < 1 afterwards.
void CarryFraction(CTime &t, double &f)
{
    if (f >= 1.0 || f < 0.0) {
        const double w = std::floor(f);
        if (std::isfinite(w)) {
            t += WholeSeconds(w);
            f -= w;
        }
    }
}

} // namespace

// ---------------------------------------------------------------------------

namespace {
bool IsSingle(const sMINMAXAVG &v) { return v.v[1] == v.v[0] && v.v[2] == v.v[0]; }
} // namespace

sMINMAXAVG CRecordValues::at(std::size_t k) const
{
    if (k >= size())
        throw std::out_of_range("CRecordValues::at");
    return (*this)[k];
}

void CRecordValues::Widen()
{
    m_maxMin.reserve(2 * m_value.capacity());
    for (const std::int32_t v : m_value) {
        m_maxMin.push_back(v);
        m_maxMin.push_back(v);
    }
    m_full = true;
}

void CRecordValues::push_back(const sMINMAXAVG &v)
{
    if (!m_full && !IsSingle(v))
        Widen();
    m_value.push_back(v.v[0]);
    if (m_full) {
        m_maxMin.push_back(v.v[1]);
        m_maxMin.push_back(v.v[2]);
    }
}

void CRecordValues::append(std::span<const sMINMAXAVG> values)
{
    if (!m_full && !std::all_of(values.begin(), values.end(), IsSingle))
        Widen();
    const std::size_t n = m_value.size();
    m_value.resize(n + values.size());
    std::int32_t *dst = m_value.data() + n;
    for (std::size_t k = 0; k < values.size(); ++k)
        dst[k] = values[k].v[0];
    if (m_full) {
        m_maxMin.resize(2 * (n + values.size()));
        std::int32_t *mm = m_maxMin.data() + 2 * n;
        for (std::size_t k = 0; k < values.size(); ++k) {
            mm[2 * k] = values[k].v[1];
            mm[2 * k + 1] = values[k].v[2];
        }
    }
}

void CRecordValues::append(std::span<const std::int32_t> values)
{
    m_value.insert(m_value.end(), values.begin(), values.end());
    if (m_full) {
        const std::size_t n = m_maxMin.size();
        m_maxMin.resize(n + 2 * values.size());
        std::int32_t *mm = m_maxMin.data() + n;
        for (std::size_t k = 0; k < values.size(); ++k)
            mm[2 * k] = mm[2 * k + 1] = values[k];
    }
}

void CRecordValues::append(std::size_t count, const sMINMAXAVG &v)
{
    if (!m_full && !IsSingle(v))
        Widen();
    m_value.insert(m_value.end(), count, v.v[0]);
    if (m_full) {
        m_maxMin.reserve(m_maxMin.size() + 2 * count);
        for (std::size_t k = 0; k < count; ++k) {
            m_maxMin.push_back(v.v[1]);
            m_maxMin.push_back(v.v[2]);
        }
    }
}

void CRecordValues::reserve(std::size_t n)
{
    m_value.reserve(n);
    if (m_full)
        m_maxMin.reserve(2 * n);
}

void CRecordValues::reserve(std::size_t n, const std::shared_ptr<CValueArena> &arena)
{
    if (arena && m_value.capacity() == 0)
        m_value = std::vector<std::int32_t, ValueAllocator<std::int32_t>>(ValueAllocator<std::int32_t>(arena));
    reserve(n);
}

void CRecordValues::shrink_to_fit()
{
    m_value.shrink_to_fit();
    m_maxMin.shrink_to_fit();
}

void CRecordValues::clear()
{
    m_value.clear();
    m_maxMin.clear();
    m_full = false;
}

namespace {

template <class Values>
bool SameValues(const CRecordValues &a, const Values &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (!(a[k] == b[k]))
            return false;
    }
    return true;
}

} // namespace

bool operator==(const CRecordValues &a, const CRecordValues &b)
{
    return SameValues(a, b);
}

bool operator==(const CRecordValues &a, const std::vector<sMINMAXAVG> &b)
{
    return SameValues(a, b);
}

// ---------------------------------------------------------------------------

CChannelRecordInfo::~CChannelRecordInfo() = default;

void CChannelRecordInfo::AddValue(sMINMAXAVG v)
{
    for (int i = 0; i < 3; ++i)
        v.v[i] = ClampInt(v.v[i], m_nUpperLimit, m_nLowerLimit);
    m_values.push_back(v);
}

sMINMAXAVG CChannelRecordInfo::GetValue(int k) const
{
    if (k < 0)
        throw std::out_of_range("CChannelRecordInfo::GetValue");
    return m_values.at(std::size_t(k));
}

// ---------------------------------------------------------------------------

CChannelInfo::CChannelInfo()
{
    qCDebug(lcChannel) << "Cleared records";
}

CChannelInfo::CChannelInfo(int channelNumber, std::uint32_t color, double sampleStep,
                           double sampleMultiplier, const QString &unit, int upperLimit, int lowerLimit)
    : m_nChannel(channelNumber)
    , m_unit(unit)
    , m_color(color)
    , m_nUpperLimit(upperLimit)
    , m_nLowerLimit(lowerLimit)
    , m_dStep(sampleStep)
    , m_dMultiplier(sampleMultiplier)
{
    qCDebug(lcChannel) << "Cleared records";
}

CChannelInfo::~CChannelInfo() = default;

void CChannelInfo::GetMinMaxValues(int &min, int &max) const
{
    min = m_nRunMin;
    max = m_nRunMax;
}

int CChannelInfo::TotalValues() const
{
    if (m_records.empty())
        return 0;
    return m_first.back() + int(m_records.back().m_values.size());
}

void CChannelInfo::RebuildOffsets()
{
    m_first.resize(m_records.size());
    int off = 0;
    for (std::size_t r = 0; r < m_records.size(); ++r) {
        m_first[r] = off;
        off += int(m_records[r].m_values.size());
    }
    RecomputeTimeOrder();
}

namespace {

// Seconds from (bs, bf) to (as, af); the whole seconds are taken apart first so that the
// fractions keep their digits.
double SecondsBetween(CTime as, double af, CTime bs, double bf)
{
    return double((as - bs).GetTotalSeconds()) + (af - bf);
}

} // namespace

void CChannelInfo::RecomputeTimeOrder()
{
    m_bTimeOrdered = true;
    m_bHasTail = false;
    for (std::size_t r = 0; r < m_records.size(); ++r) {
        const CChannelRecordInfo &rec = m_records[r];
        if (r > 0 && SecondsBetween(rec.m_tStart, rec.m_dFraction, m_records[r - 1].m_tStart,
                                    m_records[r - 1].m_dFraction) < 0.0)
            m_bTimeOrdered = false;
        // An empty record counts too: the search takes its start as a bound of what follows.
        if (m_bHasTail && SecondsBetween(rec.m_tStart, rec.m_dFraction, m_tTail, m_dTailFraction) < 0.0)
            m_bTimeOrdered = false;
        if (rec.m_values.empty())
            continue;
        if (r + 1 == m_records.size())
            break;  // the last record's tail moves with every value added
        m_bHasTail = true;
        m_tTail = rec.m_tStart;
        m_dTailFraction = rec.m_dFraction + double(rec.m_values.size() - 1) * m_dStep;
    }
}

void CChannelInfo::SetSampleStep(double step)
{
    m_dStep = step;
    RecomputeTimeOrder();
}

int CChannelInfo::FindRecordOfPoint(int p, int &offset) const
{
    if (p < 0 || m_records.empty())
        return -1;
    // The last record starting at or before p; of several records sharing a start
    // only the last can hold values, so empty records are passed over.
    const auto it = std::upper_bound(m_first.begin(), m_first.end(), p);
    const int r = int(it - m_first.begin()) - 1;
    if (r < 0 || p >= m_first[std::size_t(r)] + int(m_records[std::size_t(r)].m_values.size()))
        return -1;
    offset = m_first[std::size_t(r)];
    return r;
}

int CChannelInfo::ClampPoint(int point) const
{
    if (point < 0)
        point = 0;
    if (point >= m_nPoints)
        point = m_nPoints - 1;
    return point;
}

// --- records ---------------------------------------------------------------

bool CChannelInfo::AddNewRecord(CTime start, double fraction)
{
    CChannelRecordInfo rec;
    rec.m_nIndex = int(m_records.size());
    rec.m_tStart = start;
    rec.m_dFraction = fraction;
    rec.m_nUpperLimit = m_nUpperLimit;
    rec.m_nLowerLimit = m_nLowerLimit;
    const int first = TotalValues();
    // The record that was last is complete now: its last value ends the tail.
    if (!m_records.empty() && !m_records.back().m_values.empty()) {
        const CChannelRecordInfo &prev = m_records.back();
        m_bHasTail = true;
        m_tTail = prev.m_tStart;
        m_dTailFraction = prev.m_dFraction + double(prev.m_values.size() - 1) * m_dStep;
    }
    if (m_bHasTail && SecondsBetween(start, fraction, m_tTail, m_dTailFraction) < 0.0)
        m_bTimeOrdered = false;
    if (!m_records.empty()
        && SecondsBetween(start, fraction, m_records.back().m_tStart, m_records.back().m_dFraction) < 0.0)
        m_bTimeOrdered = false;
    m_records.push_back(std::move(rec));
    m_first.push_back(first);
    if (m_records.size() == 1) {
        m_tStart = start;
        m_dStartFraction = fraction;
    }
    return true;
}

bool CChannelInfo::AddValue(int value)
{
    if (m_records.empty())
        return false;
    ++m_nPoints;
    CChannelRecordInfo &rec = m_records.back();
    const int c = ClampInt(value, rec.m_nUpperLimit, rec.m_nLowerLimit);
    rec.m_values.push_back(sMINMAXAVG{{c, c, c}});
    return WidenRunRange(value, value);
}

bool CChannelInfo::AddValue(int value, int min, int max)
{
    if (m_records.empty())
        return false;
    ++m_nPoints;
    m_records.back().AddValue(sMINMAXAVG{{value, max, min}});
    return WidenRunRange(max, min);
}

bool CChannelInfo::AddValues(std::span<const sMINMAXAVG> values)
{
    if (m_records.empty())
        return false;
    m_nPoints += int(values.size());
    CChannelRecordInfo &rec = m_records.back();
    const int lo = std::min(rec.m_nUpperLimit, rec.m_nLowerLimit);
    const int hi = std::max(rec.m_nUpperLimit, rec.m_nLowerLimit);
    // The largest maximum and the smallest minimum of the run, before clamping, and the
    // extremes of the other elements, to see whether anything needs clamping.
    int maxOfMax = -2147483647 - 1;
    int minOfMin = 2147483647;
    int low = lo;
    int high = hi;
    for (const sMINMAXAVG &v : values) {
        maxOfMax = v.v[1] > maxOfMax ? v.v[1] : maxOfMax;
        minOfMin = v.v[2] < minOfMin ? v.v[2] : minOfMin;
        low = v.v[0] < low ? v.v[0] : low;
        high = v.v[0] > high ? v.v[0] : high;
        low = v.v[1] < low ? v.v[1] : low;
        high = v.v[2] > high ? v.v[2] : high;
    }
    CRecordValues &dst = rec.m_values;
    if (low >= lo && high <= hi && minOfMin >= lo && maxOfMax <= hi) {
        // Nothing to clamp, the usual case: one copy.
        dst.append(values);
    } else {
        // Clamped copies, a few at a time, so that the series is still written by copies.
        constexpr std::size_t kPart = 256;
        sMINMAXAVG part[kPart];
        for (std::size_t k = 0; k < values.size(); k += kPart) {
            const std::size_t m = std::min(kPart, values.size() - k);
            for (std::size_t j = 0; j < m; ++j) {
                for (int i = 0; i < 3; ++i) {
                    const std::int32_t e = values[k + j].v[i];
                    part[j].v[i] = ClampInt(e, lo, hi);
                }
            }
            dst.append(std::span<const sMINMAXAVG>(part, m));
        }
    }
    // A value passing an extreme moves it: exactly when the run's own extreme lies beyond it.
    return WidenRunRange(maxOfMax, minOfMin);
}

bool CChannelInfo::AddValues(std::span<const std::int32_t> values)
{
    if (m_records.empty())
        return false;
    m_nPoints += int(values.size());
    CChannelRecordInfo &rec = m_records.back();
    const int lo = std::min(rec.m_nUpperLimit, rec.m_nLowerLimit);
    const int hi = std::max(rec.m_nUpperLimit, rec.m_nLowerLimit);
    int mn = 2147483647;
    int mx = -2147483647 - 1;
    for (const std::int32_t v : values) {
        mn = v < mn ? v : mn;
        mx = v > mx ? v : mx;
    }
    if (mn >= lo && mx <= hi) {
        rec.m_values.append(values);
    } else {
        // Clamped copies, a few at a time.
        constexpr std::size_t kPart = 256;
        std::int32_t part[kPart];
        for (std::size_t k = 0; k < values.size(); k += kPart) {
            const std::size_t m = std::min(kPart, values.size() - k);
            for (std::size_t j = 0; j < m; ++j) {
                const std::int32_t e = values[k + j];
                part[j] = ClampInt(e, lo, hi);
            }
            rec.m_values.append(std::span<const std::int32_t>(part, m));
        }
    }
    return WidenRunRange(mx, mn);
}

bool CChannelInfo::EndInPlace(int count, int mn, int mx)
{
    if (m_records.empty() || count <= 0)
        return false;
    m_nPoints += count;
    CChannelRecordInfo &rec = m_records.back();
    const int lo = std::min(rec.m_nUpperLimit, rec.m_nLowerLimit);
    const int hi = std::max(rec.m_nUpperLimit, rec.m_nLowerLimit);
    if (mn < lo || mx > hi) {
        std::int32_t *values = rec.m_values.Tail(std::size_t(count));
        for (int k = 0; k < count; ++k)
            values[k] = ClampInt(values[k], lo, hi);
    }
    rec.m_values.CompleteSingles(std::size_t(count));
    return WidenRunRange(mx, mn);
}

bool CChannelInfo::AddRepeatedValue(int value, int count)
{
    if (m_records.empty() || count <= 0)
        return false;
    m_nPoints += count;
    CChannelRecordInfo &rec = m_records.back();
    const int c = ClampInt(value, rec.m_nUpperLimit, rec.m_nLowerLimit);
    rec.m_values.append(std::size_t(count), sMINMAXAVG{{c, c, c}});
    return WidenRunRange(value, value);
}

void CChannelInfo::ReserveValues(int count, const std::shared_ptr<CValueArena> &arena)
{
    if (m_records.empty() || count <= 0)
        return;
    CRecordValues &values = m_records.back().m_values;
    try {
        values.reserve(values.size() + std::size_t(count), arena);
    } catch (const std::bad_alloc &) {
        // Only a hint: without the room the values still find theirs as they come.
    }
}

void CChannelInfo::ReleaseSpareValues()
{
    // Room left by growth (which doubles) is never more than the values themselves; only a
    // reserve that was not filled is given back, so that the copy this costs stays rare.
    for (CChannelRecordInfo &rec : m_records) {
        if (rec.m_values.capacity() - rec.m_values.size() > rec.m_values.size())
            rec.m_values.shrink_to_fit();
    }
}

void CChannelInfo::SwapRecords(int a, int b)
{
    const int n = GetNumRecords();
    if (a < 0 || b < 0 || a >= n || b >= n)
        return;
    if (a != b) {
        std::swap(m_records[std::size_t(a)], m_records[std::size_t(b)]);
        m_bIndexesInOrder = false;
        RebuildOffsets();
    }
    if (b == 0) {
        m_tStart = m_records[0].m_tStart;
        m_dStartFraction = m_records[0].m_dFraction;
    }
}

void CChannelInfo::MergeRecords(int target, int source)
{
    const int n = GetNumRecords();
    if (target < 0 || source < 0 || target >= n || source >= n || target == source)
        return;
    CChannelRecordInfo &dst = m_records[std::size_t(target)];
    const CRecordValues &src = m_records[std::size_t(source)].m_values;
    dst.m_values.reserve(dst.m_values.size() + src.size());
    for (const sMINMAXAVG &v : src)
        dst.AddValue(v);
    m_records.erase(m_records.begin() + source);
    for (std::size_t r = 0; r < m_records.size(); ++r)
        m_records[r].m_nIndex = int(r);
    m_bIndexesInOrder = true;
    RebuildOffsets();
}

void CChannelInfo::RemoveAllDataPoints()
{
    m_nPoints = 0;
    m_nRunMax = -2147483647 - 1;
    m_nRunMin = 2147483647;
    m_records.clear();
    m_first.clear();
    m_bIndexesInOrder = true;
    m_bTimeOrdered = true;
    m_bHasTail = false;
}

int CChannelInfo::GetNumPointsInRecord(int r) const
{
    if (r < 0 || r >= GetNumRecords())
        return -1;
    return int(m_records[std::size_t(r)].m_values.size());
}

const CRecordValues *CChannelInfo::GetValueVector(int r, double &offset) const
{
    if (r < 0 || r >= GetNumRecords())
        return nullptr;
    const CChannelRecordInfo &rec = m_records[std::size_t(r)];
    const CChannelRecordInfo &rec0 = m_records[0];
    // Whole seconds and fractions apart first: their sum would lose the fraction's digits.
    const double secs = double((rec.m_tStart - rec0.m_tStart).GetTotalSeconds())
                      + (rec.m_dFraction - rec0.m_dFraction);
    offset = secs / m_dStep;
    return &rec.m_values;
}

const CChannelRecordInfo *CChannelInfo::GetRecord(int r) const
{
    if (r < 0 || r >= GetNumRecords())
        return nullptr;
    return &m_records[std::size_t(r)];
}

int CChannelInfo::GetValueInRecord(int k, int r) const
{
    if (r < 0 || r >= GetNumRecords() || k < 0)
        return kNoValue;
    const auto &values = m_records[std::size_t(r)].m_values;
    if (std::size_t(k) >= values.size())
        return kNoValue;
    return values.Values()[k];
}

void CChannelInfo::SetLimits(int upper, int lower, int r)
{
    if (r < -1)
        return;
    if (r == -1 || r >= GetNumRecords()) {
        m_nUpperLimit = upper;
        m_nLowerLimit = lower;
        for (CChannelRecordInfo &rec : m_records) {
            rec.m_nUpperLimit = upper;
            rec.m_nLowerLimit = lower;
        }
        return;
    }
    m_records[std::size_t(r)].m_nUpperLimit = upper;
    m_records[std::size_t(r)].m_nLowerLimit = lower;
}

void CChannelInfo::GetLimits(int &upper, int &lower, int r) const
{
    if (r < 0 || r >= GetNumRecords()) {
        upper = m_nUpperLimit;
        lower = m_nLowerLimit;
        return;
    }
    upper = m_records[std::size_t(r)].m_nUpperLimit;
    lower = m_records[std::size_t(r)].m_nLowerLimit;
}

void CChannelInfo::SetUnit(const QString &unit, int r)
{
    if (r == -1)
        m_unit = unit;
    else if (r >= 0 && r < GetNumRecords())
        m_records[std::size_t(r)].m_unit = unit;
}

QString CChannelInfo::GetUnits(int r) const
{
    if (r == -1)
        return m_unit;
    if (r >= 0 && r < GetNumRecords())
        return m_records[std::size_t(r)].m_unit;
    return QString();
}

QString CChannelInfo::GetUnitByDPIndex(int point) const
{
    int off = 0;
    const int r = FindRecordOfPoint(ClampPoint(point), off);
    return r < 0 ? QString() : m_records[std::size_t(r)].m_unit;
}

// --- times -----------------------------------------------------------------

void CChannelInfo::GetDatapointTime(CTime &t, double &f, int point) const
{
    if (point == -1) {
        if (!m_records.empty()) {
            t = m_records[0].m_tStart;
            f = m_records[0].m_dFraction;
        }
        return;
    }
    int off = 0;
    const int r = FindRecordOfPoint(ClampPoint(point), off);
    if (r < 0)
        return;
    const CChannelRecordInfo &rec = m_records[std::size_t(r)];
    const double d = double(ClampPoint(point) - off) * m_dStep;
    const std::int64_t w = WholeSeconds(d);
    t = rec.m_tStart + w;
    f = rec.m_dFraction + (d - double(w));
    if (f >= 1.0)
        CarryFraction(t, f);
}

void CChannelInfo::GetTimeOfDP(int point, CTime &t, double &f) const
{
    const int p = ClampPoint(point);
    int off = 0;
    const int r = FindRecordOfPoint(p, off);
    if (r < 0) {
        // The walk would have passed every record, leaving the last one's start.
        if (!m_records.empty()) {
            t = m_records.back().m_tStart;
            f = m_records.back().m_dFraction;
        }
        return;
    }
    const CChannelRecordInfo &rec = m_records[std::size_t(r)];
    const double d = double(p - off) * m_dStep;
    const std::int64_t w = WholeSeconds(d);
    t = rec.m_tStart + w;
    f = rec.m_dFraction + (d - double(w));
    if (f >= 1.0) {
        t += 1;
        f -= 1.0;
    }
}

void CChannelInfo::GetEndTime(CTime &t, double &f, int point) const
{
    if (m_records.empty())
        return;
    if (point == -1) {
        // One step after the last value of the last record.
        const CChannelRecordInfo &rec = m_records.back();
        const double x = rec.m_dFraction + double(rec.m_values.size()) * m_dStep;
        const std::int64_t w = WholeSeconds(x);
        t = rec.m_tStart + w;
        f = x - double(w);
        // Truncation of a negative sum (a negative step) leaves f negative: borrow.
        CarryFraction(t, f);
        return;
    }
    const int p = ClampPoint(point);
    // First record whose end (offset + count) reaches p: the ends are the next
    // record's first index, or the total for the last record.
    const auto it = std::lower_bound(m_first.begin() + 1, m_first.end(), p);
    int r = int(it - m_first.begin()) - 1;
    if (it == m_first.end() && TotalValues() < p)
        return;
    if (r < 0)
        r = 0;
    const CChannelRecordInfo &rec = m_records[std::size_t(r)];
    const double d = double(p - m_first[std::size_t(r)]) * m_dStep;
    const std::int64_t w = WholeSeconds(d);
    t = rec.m_tStart + w;
    // The sub-second part of the offset belongs to the end time too.
    f = rec.m_dFraction + (d - double(w));
    CarryFraction(t, f);
}

double CChannelInfo::GetDuration() const
{
    if (m_records.empty())
        return 0.0;
    CTime te;
    double fe = 0.0;
    GetEndTime(te, fe, -1);
    return double((te - m_records[0].m_tStart).GetTotalSeconds()) + (fe - m_records[0].m_dFraction);
}

double CChannelInfo::GetDuration(int from, int to) const
{
    // The common start cancels out; leaving it out keeps the digits of the step.
    return double(to) * m_dStep - double(from) * m_dStep;
}

int CChannelInfo::GetNumTotalSteps() const
{
    if (m_dStep == 0.0 || !std::isfinite(m_dStep))
        return 0;
    const double q = GetDuration() / m_dStep;
    if (!std::isfinite(q))
        return 0;
    if (q >= 2147483647.0)
        return 2147483647;
    if (q <= -2147483648.0)
        return -2147483647 - 1;
    return int(q);
}

int CChannelInfo::NearestByScan(CTime t, double allowance) const
{
    const double step = m_dStep;
    // Value k of a record lies at h0 + k*step; the values within one step of the target
    // are the at most two k around (target - h0) / step, so each record costs O(1).
    for (std::size_t r = 0; r < m_records.size(); ++r) {
        const CChannelRecordInfo &rec = m_records[r];
        const std::int64_t n = std::int64_t(rec.m_values.size());
        if (n == 0)
            continue;
        const double rel = double((t - rec.m_tStart).GetTotalSeconds()) + allowance - rec.m_dFraction;
        const double q = rel / step;
        if (!std::isfinite(q) || q < -2.0 || q > double(n) + 1.0)
            continue;
        const std::int64_t k0 = std::max<std::int64_t>(0, std::int64_t(std::floor(q)) - 1);
        const std::int64_t k1 = std::min<std::int64_t>(n - 1, std::int64_t(std::floor(q)) + 2);
        for (std::int64_t k = k0; k <= k1; ++k) {
            if (std::fabs(double(k) * step - rel) < step)
                return m_first[r] + int(k);
        }
    }
    return m_nPoints - 1;
}

int CChannelInfo::GetNearestDatapoint(CTime t, bool wholeSecond) const
{
    if (t <= m_tStart)
        return 0;
    const double allowance = wholeSecond ? 0.9 : 0.0;
    const double step = m_dStep;
    if (!(step > 0.0) || !std::isfinite(step))
        return m_nPoints - 1;
    if (!m_bTimeOrdered)
        return NearestByScan(t, allowance);

    // Times rise with the global index, so the values within one step of the target form
    // one run: the first point later than target - step is the only candidate. Record
    // starts rise too, so the record to look in is found by halving.
    const int total = TotalValues();
    auto relOf = [&](const CChannelRecordInfo &rec) {  // target minus the record's start
        return double((t - rec.m_tStart).GetTotalSeconds()) + allowance - rec.m_dFraction;
    };
    // Last record that starts at or before target - step.
    int lo = 0;
    int hi = GetNumRecords();
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (-relOf(m_records[std::size_t(mid)]) > -step)
            hi = mid;
        else
            lo = mid + 1;
    }
    const int r = lo - 1;
    int candidate = 0;
    if (r >= 0) {
        const CChannelRecordInfo &rec = m_records[std::size_t(r)];
        const int n = int(rec.m_values.size());
        const double rel = relOf(rec);
        auto later = [&](int k) { return double(k) * step - rel > -step; };
        const double guess = std::floor(rel / step);
        int k = guess < 0.0 ? 0 : (guess > double(n) ? n : int(guess));
        while (k > 0 && later(k - 1))
            --k;
        while (k < n && !later(k))
            ++k;
        // Past this record's values the next value is the first of a later record.
        candidate = m_first[std::size_t(r)] + k;
    }
    if (candidate < total) {
        int off = 0;
        const int rr = FindRecordOfPoint(candidate, off);
        const double d = double(candidate - off) * step - relOf(m_records[std::size_t(rr)]);
        if (std::fabs(d) < step)
            return candidate;
    }
    return m_nPoints - 1;
}

// --- values and statistics -------------------------------------------------

sMINMAXAVG CChannelInfo::GetValue(int point) const
{
    if (m_nPoints > 0) {
        const int p = ClampPoint(point);
        int off = 0;
        const int r = FindRecordOfPoint(p, off);
        if (r >= 0)
            return m_records[std::size_t(r)].m_values[std::size_t(p - off)];
    }
    return sMINMAXAVG{{kNoValue, kNoValue, kNoValue}};
}

int CChannelInfo::GetLastValue() const
{
    if (m_records.empty() || m_records.back().m_values.empty())
        return 0;
    return m_records.back().m_values.Values()[m_records.back().m_values.size() - 1];
}

void CChannelInfo::GetMinMaxAvgValues(double &min, double &max, double &average, bool all, int from,
                                      int to) const
{
    min = kDblMax;
    max = -kDblMax;
    average = 0.0;

    const int n = m_nPoints;
    int first = 0;
    int last = n - 1;
    // Equal bounds of -1 or 0 stand for the whole series (callers pass both); any other
    // pair of equal bounds asks for that one point.
    if (!(from == to && from <= 0)) {
        first = from < 0 ? 0 : from;
        last = (to == -1 || to >= n) ? n - 1 : to;
    }

    const double m = m_dMultiplier;
    // Clamp between the two products whichever is larger: the limits may be stored
    // reversed and the multiplier may be negative.
    const double pa = double(m_nLowerLimit) * m;
    const double pb = double(m_nUpperLimit) * m;
    const double lo = std::min(pa, pb);
    const double hi = std::max(pa, pb);
    const int rawLo = std::min(m_nLowerLimit, m_nUpperLimit);
    const int rawHi = std::max(m_nLowerLimit, m_nUpperLimit);

    double sum = 0.0;
    std::int64_t count = 0;
    double mn = kDblMax;
    double mx = -kDblMax;

    if (first <= last && first < TotalValues()) {
        int off = 0;
        int r = FindRecordOfPoint(first, off);
        for (; r >= 0 && std::size_t(r) < m_records.size() && off <= last; ++r) {
            const CChannelRecordInfo &visited = m_records[std::size_t(r)];
            const int cnt = int(visited.m_values.size());
            // Values come from the record the index field names (the same one unless a
            // swap is still waiting for its merge).
            const CChannelRecordInfo *src = &visited;
            if (!m_bIndexesInOrder) {
                const int idx = visited.m_nIndex;
                src = (idx >= 0 && idx < GetNumRecords()) ? &m_records[std::size_t(idx)] : nullptr;
            }
            const int k0 = std::max(0, first - off);
            int k1 = std::min(cnt - 1, last - off);
            off += cnt;
            if (!src)
                continue;
            k1 = std::min(k1, int(src->m_values.size()) - 1);
            const std::int32_t *vals = src->m_values.Values();
            if (all) {
                for (int k = k0; k <= k1; ++k) {
                    double x = double(vals[k]) * m;
                    x = x < lo ? lo : x;
                    x = x > hi ? hi : x;
                    sum += x;
                    mn = x < mn ? x : mn;
                    mx = x > mx ? x : mx;
                }
                if (k1 >= k0)
                    count += k1 - k0 + 1;
            } else {
                for (int k = k0; k <= k1; ++k) {
                    const int raw = vals[k];
                    if (raw > rawLo && raw < rawHi) {
                        double x = double(raw) * m;
                        x = x < lo ? lo : x;
                        x = x > hi ? hi : x;
                        sum += x;
                        ++count;
                        mn = x < mn ? x : mn;
                        mx = x > mx ? x : mx;
                    }
                }
            }
        }
    }

    if (count > 0) {
        average = sum / double(count);
        min = mn;
        max = mx;
    } else {
        average = kDblMax;
    }
}

void CChannelInfo::GetMinMaxValues(double &min, double &max, bool all, int from, int to) const
{
    double average = 0.0;
    GetMinMaxAvgValues(min, max, average, all, from, to);
}

int CChannelInfo::GetNumberOfEvents(bool falling, int from, int to) const
{
    const int first = from == -1 ? 0 : from;
    const int last = to == -1 ? m_nPoints - 1 : to;
    const int want0 = falling ? 1 : 0;  // previous value of a counted change
    const int want1 = falling ? 0 : 1;  // and this one
    const int start = std::max(first, 0);
    if (start > last || start >= TotalValues())
        return 0;
    int off = 0;
    int r = FindRecordOfPoint(start, off);
    int count = 0;
    for (; r >= 0 && std::size_t(r) < m_records.size() && off <= last; ++r) {
        const CRecordValues &rv = m_records[std::size_t(r)].m_values;
        const std::int32_t *vals = rv.Values();
        const int cnt = int(rv.size());
        // The first value of a record has no predecessor: no change is seen across records.
        const int k0 = std::max(1, start - off);
        // The change into point last belongs to the range as well.
        const int k1 = std::min(cnt - 1, last - off);
        for (int k = k0; k <= k1; ++k)
            count += (vals[k - 1] == want0 && vals[k] == want1) ? 1 : 0;
        off += cnt;
    }
    return std::min(count, m_nPoints);
}

int CChannelInfo::GetTotalPulses(int from, int to) const
{
    const int start = std::max(from, 0);
    const int end = std::min(to, TotalValues());  // exclusive
    if (start >= end)
        return 0;
    int off = 0;
    int r = FindRecordOfPoint(start, off);
    std::int64_t sum = 0;
    for (; r >= 0 && std::size_t(r) < m_records.size() && off < end; ++r) {
        const CRecordValues &rv = m_records[std::size_t(r)].m_values;
        const std::int32_t *vals = rv.Values();
        const int cnt = int(rv.size());
        const int k0 = std::max(0, start - off);
        const int k1 = std::min(cnt, end - off);
        for (int k = k0; k < k1; ++k)
            sum += vals[k];
        off += cnt;
    }
    return int(sum);
}

bool CChannelInfo::IsOLValue(int &value, int r) const
{
    if (r >= 0 && r < GetNumRecords()) {
        // Held at the nearer limit, whichever of the two is stored as the upper one.
        const CChannelRecordInfo &rec = m_records[std::size_t(r)];
        const int hi = std::max(rec.m_nUpperLimit, rec.m_nLowerLimit);
        const int lo = std::min(rec.m_nUpperLimit, rec.m_nLowerLimit);
        if (value > hi) {
            value = hi;
            return true;
        }
        if (value < lo) {
            value = lo;
            return true;
        }
        return false;
    }
    const int lo = std::min(m_nLowerLimit, m_nUpperLimit);
    const int hi = std::max(m_nLowerLimit, m_nUpperLimit);
    return value <= lo || value >= hi;
}

void CChannelInfo::SetAlarmValues(eAlarmType type, double lower, double upper)
{
    m_alarmType = type;
    m_dLowerAlarm = lower;
    m_dUpperAlarm = upper;
}

int CChannelInfo::GetAlarmValues(double &lower, double &upper) const
{
    switch (int(m_alarmType)) {
    case eAlarmNone:
        lower = kDblMax;
        upper = -kDblMax;
        break;
    case eAlarmUpper:
        lower = kDblMax;
        upper = m_dUpperAlarm;
        break;
    case eAlarmLower:
        lower = m_dLowerAlarm;
        upper = -kDblMax;
        break;
    case eAlarmUpperLower:
        lower = m_dLowerAlarm;
        upper = m_dUpperAlarm;
        break;
    default:
        break;
    }
    return int(m_alarmType);
}
