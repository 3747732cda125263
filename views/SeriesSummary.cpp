/*
 * Condenses each record's values into levels of blocks, 64 values to a block at the bottom and
 * eight times as many on each level above, so that long ranges are answered from blocks.
 * CSeriesSummary keeps one summary per record and passes each its record on Update, which has to
 * run before the queries because they trust what was built then. Only full blocks are stored: a
 * query reads the values at its edges one by one and takes blocks in between. Each block also
 * counts its over-range values, which lets the backward search jump over uniform stretches.
 */
#include "views/SeriesSummary.h"

#include <algorithm>

void CRecordSummary::Update(const CChannelRecordInfo &record, int limitA, int limitB)
{
    const CRecordValues &v = record.m_values;
    const int n = int(v.size());
    const int lo = std::min(limitA, limitB);
    const int hi = std::max(limitA, limitB);
    // Values are only ever appended: what was summarised must still be there, unchanged.
    const bool same = m_built <= n && lo == m_lo && hi == m_hi && m_start == record.m_tStart.GetTime()
                   && m_fraction == record.m_dFraction
                   && (m_built == 0 || (v[0] == m_first && v[std::size_t(m_built) - 1] == m_last));
    // The limits belong to this test because the over counts in the blocks depend on them: moving
    // a limit makes each stored count stale, so the levels are built again from nothing.
    if (!same) {
        m_levels.clear();
        m_built = 0;
        m_lo = lo;
        m_hi = hi;
        m_start = record.m_tStart.GetTime();
        m_fraction = record.m_dFraction;
    }
    if (m_levels.empty())
        m_levels.emplace_back();
    // With 200 values this gives 3 full blocks, so m_built becomes 192 and the last 8 values stay
    // outside the blocks until more arrive.
    const int full = n / kFanout;
    std::vector<Block> &level0 = m_levels[0];
    Room(level0, std::size_t(full));
    const std::int32_t *element0 = v.Values();
    // Starting at the number of blocks already stored makes an update after an append cost just
    // the new blocks.
    for (int i = int(level0.size()); i < full; ++i) {
        Block b;
        const int first = i * kFanout;
        if (!v.HasMinMax()) {
            // Single samples: element 0 is also the maximum and the minimum.
            for (int k = first; k < first + kFanout; ++k) {
                const int x = element0[k];
                b.sum += x;
                b.min0 = x < b.min0 ? x : b.min0;
                b.max0 = x > b.max0 ? x : b.max0;
                b.over += IsOver(x) ? 1 : 0;
            }
            b.minOfMin = b.min0;
            b.maxOfMax = b.max0;
        } else {
            for (int k = first; k < first + kFanout; ++k) {
                const sMINMAXAVG x = v[std::size_t(k)];
                b.sum += x.v[0];
                b.min0 = x.v[0] < b.min0 ? x.v[0] : b.min0;
                b.max0 = x.v[0] > b.max0 ? x.v[0] : b.max0;
                b.minOfMin = x.v[2] < b.minOfMin ? x.v[2] : b.minOfMin;
                b.maxOfMax = x.v[1] > b.maxOfMax ? x.v[1] : b.maxOfMax;
                b.over += IsOver(x.v[0]) ? 1 : 0;
            }
        }
        level0.push_back(b);
    }
    // Goes up as long as the level below has at least one complete group of eight, so the top
    // level ends with fewer than eight blocks. The first block of level 1 needs 512 values.
    for (std::size_t l = 1; m_levels[l - 1].size() >= std::size_t(kBranch); ++l) {
        if (m_levels.size() <= l)
            m_levels.emplace_back();
        // These references are taken after emplace_back, which may move the level vectors and
        // would leave earlier references dangling.
        const std::vector<Block> &below = m_levels[l - 1];
        std::vector<Block> &level = m_levels[l];
        const std::size_t count = below.size() / kBranch;
        Room(level, count);
        for (std::size_t i = level.size(); i < count; ++i) {
            Block b;
            for (std::size_t k = i * kBranch; k < (i + 1) * kBranch; ++k)
                b.Add(below[k]);
            level.push_back(b);
        }
    }
    m_built = full * kFanout;
    if (m_built > 0) {
        m_first = v[0];
        m_last = v[std::size_t(m_built) - 1];
    }
}

void CRecordSummary::Room(std::vector<Block> &level, std::size_t count)
{
    if (count <= level.capacity())
        return;
    level.reserve(level.empty() ? count : std::max(count, level.capacity() + level.capacity() / 2));
}

void CRecordSummary::Aggregate(const CRecordValues &values, int a, int b, BucketAggregate &out) const
{
    auto value = [&](int i) {
        out.Add(values[i]);
        out.over += IsOver(values[i].v[0]) ? 1 : 0;
    };
    // The lambda below captures blockSize by reference, so the multiplication at each step up also
    // changes the count it adds.
    int blockSize = kFanout;
    auto block = [&](const Block &blk) {
        out.AddBlock(blk.sum, blockSize, blk.minOfMin, blk.maxOfMax, blk.min0, blk.max0);
        out.over += blk.over;
    };
    // For [100, 1000) with m_built at 960, this reads 28 values up to 128 and the next loop reads
    // 40 down to 960. Blocks 2 to 14 then supply the other 832 of the 900 values.
    while (a < b && a % kFanout != 0)
        value(a++);
    while (b > a && (b % kFanout != 0 || b > m_built))
        value(--b);
    if (a >= b)
        return;
    std::size_t ia = std::size_t(a / kFanout);
    std::size_t ib = std::size_t(b / kFanout);
    for (std::size_t l = 0; l < m_levels.size(); ++l) {
        const std::vector<Block> &level = m_levels[l];
        if (l + 1 == m_levels.size()) {
            for (std::size_t i = ia; i < ib; ++i)
                block(level[i]);
            return;
        }
        // Blocks outside a complete group of eight are added here, on both sides, so that dividing
        // the indices by eight below loses none and repeats none.
        while (ia < ib && ia % kBranch != 0)
            block(level[ia++]);
        while (ib > ia && ib % kBranch != 0)
            block(level[--ib]);
        if (ia >= ib)
            return;
        ia /= kBranch;
        ib /= kBranch;
        blockSize *= kBranch;
    }
}

void CRecordSummary::Prefetch(const CRecordValues &values, int count, int i) const
{
    // The values and the first level around the boundary; the levels above are small enough
    // to stay in the cache.
    const int a = std::max(0, i - kFanout);
    const int b = std::min(count, i + kFanout);
    for (int k = a; k < b; k += 5)
        values.Prefetch(std::size_t(k));
    if (m_levels.empty())
        return;
    const std::vector<Block> &level = m_levels[0];
    const std::size_t at = std::size_t(i / kFanout);
    // The comparison comes before the subtraction because these are unsigned: near the start of
    // the record the difference would wrap to a huge index.
    const std::size_t lo = at > std::size_t(kBranch) ? at - kBranch : 0;
    const std::size_t hi = std::min(level.size(), at + kBranch);
    for (std::size_t k = lo; k < hi; k += 2)
        __builtin_prefetch(level.data() + k);
}

int CRecordSummary::LastDifferent(const CRecordValues &values, int a, int b, bool over) const
{
    std::int64_t i = b;
    while (i > a) {
        bool skipped = false;
        // The largest block that ends at i, starts inside the range and holds one state only.
        std::int64_t size = kFanout;
        for (std::size_t l = 1; l < m_levels.size(); ++l)
            size *= kBranch;
        for (std::size_t l = m_levels.size(); l-- > 0; size /= kBranch) {
            if (i % size != 0 || i - size < a || i > m_built)
                continue;
            // A block ending at i has the index before i / size: for i = 1024 and size = 512 it is
            // block 1, values 512 to 1023.
            const std::size_t idx = std::size_t(i / size - 1);
            if (idx >= m_levels[l].size())
                continue;
            const int count = m_levels[l][idx].over;
            if (over ? count == size : count == 0) {
                i -= size;
                skipped = true;
                break;
            }
        }
        // No uniform block ends here, so a single value decides. Stepping back one at a time also
        // brings i to a block boundary, where skipping can start again.
        if (!skipped) {
            if (IsOver(values[i - 1].v[0]) != over)
                return int(i - 1);
            --i;
        }
    }
    return -1;
}

void CSeriesSummary::Update(const CChannelInfo &channel)
{
    const std::vector<CChannelRecordInfo> &records = channel.GetRecords();
    m_records.resize(records.size());
    for (std::size_t r = 0; r < records.size(); ++r)
        m_records[r].Update(records[r], channel.GetUpperLimit(), channel.GetLowerLimit());
}

bool CSeriesSummary::Extremes(const CChannelInfo &channel, int &min0, int &max0) const
{
    BucketAggregate all;
    const std::vector<CChannelRecordInfo> &records = channel.GetRecords();
    for (std::size_t r = 0; r < records.size() && r < m_records.size(); ++r)
        m_records[r].Aggregate(records[r].m_values, 0, int(records[r].m_values.size()), all);
    min0 = all.min0;
    max0 = all.max0;
    // For a series without values this is false and the outputs hold INT_MAX and INT_MIN, so
    // callers test the result first.
    return all.count > 0;
}
