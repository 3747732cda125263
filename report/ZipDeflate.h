#pragma once
#include <condition_variable>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Raw deflate of one stream, in blocks compressed side by side on worker threads and joined
// into one valid deflate stream: each block is deflated on its own, primed with the last
// 32 KiB of the data before it as its dictionary (so the ratio stays that of one stream),
// and ends byte-aligned with a sync flush; the last one ends the stream. The CRC-32 of the
// data is combined from the blocks' own. The compressed bytes reach the sink in order, on
// the thread that writes, so the sink needs no locking.
//
// With one worker, or for data that fits one block, everything runs on the calling thread.
class CParallelDeflate
{
public:
    using Sink = std::function<bool(const unsigned char *data, std::size_t length)>;
    static constexpr std::size_t kBlockSize = 128 * 1024;
    static constexpr std::size_t kWindow = 32 * 1024;
    static constexpr std::size_t kMaxInFlight = 64;

    CParallelDeflate();
    ~CParallelDeflate();
    CParallelDeflate(const CParallelDeflate &) = delete;
    CParallelDeflate &operator=(const CParallelDeflate &) = delete;

    // The workers of the streams begun from now on (at least 1).
    void SetWorkers(int workers);
    int Workers() const { return m_workers; }

    // Starts a stream at a zlib level; a stream still open is dropped.
    bool Begin(int level, Sink sink);
    bool Write(const unsigned char *data, std::size_t length);
    // Ends the stream; false when a block could not be compressed or the sink refused.
    bool Finish();
    // Drops the stream: blocks in flight are waited for and their output thrown away.
    void Abort();

    bool Active() const { return m_active; }
    std::uint32_t Crc() const { return m_crc; }
    std::uint64_t BytesIn() const { return m_in; }
    std::uint64_t BytesOut() const { return m_out; }
    // Blocks of the streams so far that a worker thread compressed (not the calling thread).
    std::uint64_t BlocksOnWorkers() const { return m_blocksOnWorkers; }
    // The most blocks handed on and not yet given to the sink that a writer leaves behind when
    // a write returns, and the most there were since Begin.
    std::size_t InFlightBound() const { return std::max<std::size_t>(std::size_t(m_workers) * 4, kMaxInFlight); }
    std::size_t PeakInFlight() const { return m_peakInFlight; }

private:
    struct Job
    {
        std::vector<unsigned char> input;   // the dictionary, then the block's data
        std::size_t dictionary = 0;
        bool last = false;
        int level = 9;
        std::vector<unsigned char> output;
        std::uint32_t crc = 0;
        bool ok = false;
        bool done = false;
    };
    class Compressor;

    void StartThreads();
    void StopThreads();
    void WorkerLoop();
    // Hands the block being filled on (to a worker, or compresses it here).
    bool Submit(bool last);
    // Passes finished blocks to the sink in order; with `all`, waits for every one.
    bool Drain(bool all);
    bool Deliver(Job &job);
    std::unique_ptr<Job> NewJob();

    int m_workers = 1;
    int m_level = 9;
    Sink m_sink;
    bool m_active = false;
    bool m_failed = false;
    std::uint32_t m_crc = 0;
    std::uint64_t m_in = 0;
    std::uint64_t m_out = 0;
    std::uint64_t m_blocksOnWorkers = 0;
    std::size_t m_peakInFlight = 0;
    std::unique_ptr<Job> m_filling;
    std::unique_ptr<Compressor> m_local;

    std::mutex m_mutex;
    std::condition_variable m_wake;     // workers: a job is queued, or stop
    std::condition_variable m_finished; // writer: a job is done
    std::deque<std::shared_ptr<Job>> m_inFlight;   // in stream order
    std::deque<std::shared_ptr<Job>> m_queue;      // not yet taken by a worker
    std::vector<std::thread> m_threads;
    bool m_stop = false;
};
