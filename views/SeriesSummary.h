#pragma once
// A min/max pyramid over the values of each record of a series, so that the chart can
// aggregate a bucket of samples, find where a run of over-range values ends and take a
// record's extremes in time that grows with the logarithm of the bucket, not its length.
// It extends itself as values join the last record and rebuilds a record that changed.

#include "data/ChannelInfo.h"

#include <climits>
#include <cstdint>
#include <vector>

struct BucketAggregate
{
    std::int64_t sum = 0;  // element 0
    int count = 0;
    int minOfMin = INT_MAX;  // element 2
    int maxOfMax = INT_MIN;  // element 1
    int min0 = INT_MAX;
    int max0 = INT_MIN;
    int valuesRead = 0;  // values taken one by one rather than from a block
    int over = 0;        // values over range (counted by CRecordSummary::Aggregate)

    void Add(const sMINMAXAVG &v)
    {
        ++valuesRead;
        sum += v.v[0];
        ++count;
        minOfMin = v.v[2] < minOfMin ? v.v[2] : minOfMin;
        maxOfMax = v.v[1] > maxOfMax ? v.v[1] : maxOfMax;
        min0 = v.v[0] < min0 ? v.v[0] : min0;
        max0 = v.v[0] > max0 ? v.v[0] : max0;
    }
    // A whole block of `n` values.
    void AddBlock(std::int64_t blockSum, int n, int blockMinOfMin, int blockMaxOfMax, int blockMin0, int blockMax0)
    {
        sum += blockSum;
        count += n;
        minOfMin = blockMinOfMin < minOfMin ? blockMinOfMin : minOfMin;
        maxOfMax = blockMaxOfMax > maxOfMax ? blockMaxOfMax : maxOfMax;
        min0 = blockMin0 < min0 ? blockMin0 : min0;
        max0 = blockMax0 > max0 ? blockMax0 : max0;
    }
    void Add(const BucketAggregate &b)
    {
        sum += b.sum;
        count += b.count;
        minOfMin = b.minOfMin < minOfMin ? b.minOfMin : minOfMin;
        maxOfMax = b.maxOfMax > maxOfMax ? b.maxOfMax : maxOfMax;
        min0 = b.min0 < min0 ? b.min0 : min0;
        max0 = b.max0 > max0 ? b.max0 : max0;
    }
};

class CRecordSummary
{
public:
    // Values in a block of the first level, and blocks in a block of each level above: a
    // bucket's edges then read few values and few blocks per level, and the pyramid takes
    // about half a byte a value.
    static constexpr int kFanout = 64;
    static constexpr int kBranch = 8;

    // Brings the summary up to date with the record's values; over range means at or beyond
    // either of the two raw limits.
    void Update(const CChannelRecordInfo &record, int limitA, int limitB);

    // Values [a, b) of the record the summary was last updated with.
    void Aggregate(const CRecordValues &values, int a, int b, BucketAggregate &out) const;
    // The last index in [a, b) whose over-range state is not `over`; -1 when there is none.
    int LastDifferent(const CRecordValues &values, int a, int b, bool over) const;

    bool IsOver(int raw) const { return raw <= m_lo || raw >= m_hi; }
    // Asks the memory for what a bucket boundary at index i will read, ahead of its use: in
    // a long series each boundary lies far from the last one.
    void Prefetch(const CRecordValues &values, int count, int i) const;

private:
    // A block holds kFanout x kBranch^level values: its count is its level's.
    struct Block
    {
        std::int64_t sum = 0;  // element 0
        int minOfMin = INT_MAX;
        int maxOfMax = INT_MIN;
        int min0 = INT_MAX;
        int max0 = INT_MIN;
        int over = 0;  // values over range

        void Add(const Block &b)
        {
            sum += b.sum;
            minOfMin = b.minOfMin < minOfMin ? b.minOfMin : minOfMin;
            maxOfMax = b.maxOfMax > maxOfMax ? b.maxOfMax : maxOfMax;
            min0 = b.min0 < min0 ? b.min0 : min0;
            max0 = b.max0 > max0 ? b.max0 : max0;
            over += b.over;
        }
    };
    // Room for `count` blocks in a level: exactly that when the level is first built, a
    // half more when it grows, so that values added one by one do not copy it each time.
    static void Room(std::vector<Block> &level, std::size_t count);
    std::vector<std::vector<Block>> m_levels;  // level l: blocks of kFanout * kBranch^l values
    int m_built = 0;
    std::int64_t m_start = 0;
    double m_fraction = 0.0;
    sMINMAXAVG m_first{};
    sMINMAXAVG m_last{};
    int m_lo = 0;
    int m_hi = 0;
};

class CSeriesSummary
{
public:
    void Update(const CChannelInfo &channel);
    const CRecordSummary &Record(int r) const { return m_records[std::size_t(r)]; }
    // Smallest and largest element 0 over the whole series; false when it holds no value.
    bool Extremes(const CChannelInfo &channel, int &min0, int &max0) const;

private:
    std::vector<CRecordSummary> m_records;
};
