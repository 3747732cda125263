/*
 * Splits one raw deflate stream into blocks of 128 KiB, compresses them on worker threads or on
 * the caller, and hands the results to the sink in stream order. Begin sets up an empty block,
 * Write fills it and submits it when full, and Finish submits the rest as the closing block. A
 * submitted job sits in two queues: m_queue, from which workers take it, and m_inFlight, which
 * keeps stream order. Drain takes from the front of m_inFlight only, so a later block that
 * finishes early waits its turn. The mutex guards both queues and the done flags, while sink, CRC
 * and byte counts belong to the calling thread.
 */
#include "report/ZipDeflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

// One zlib raw-deflate state, reset for every block.
class CParallelDeflate::Compressor
{
public:
    explicit Compressor(int level) : m_level(level)
    {
        // Negative window bits give raw deflate without header or trailer, which is what lets the
        // blocks be joined; 15 means a 32 KiB window, the same as kWindow.
        m_ready = deflateInit2(&m_stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Compressor()
    {
        if (m_ready)
            deflateEnd(&m_stream);
    }
    Compressor(const Compressor &) = delete;
    Compressor &operator=(const Compressor &) = delete;

    int Level() const { return m_level; }

    void Run(Job &job)
    {
        // Stays false on every early return, so Deliver sees the failure.
        job.ok = false;
        // The dictionary in front of the block only primes the compressor; its bytes were already
        // compressed and counted with the block before.
        const unsigned char *data = job.input.data() + job.dictionary;
        const std::size_t length = job.input.size() - job.dictionary;
        job.crc = std::uint32_t(crc32(0, data, uInt(length)));
        if (!m_ready || deflateReset(&m_stream) != Z_OK)
            return;
        // zlib takes a raw stream's dictionary only between the reset and the first data, so this
        // order matters.
        if (job.dictionary > 0 && deflateSetDictionary(&m_stream, job.input.data(), uInt(job.dictionary)) != Z_OK)
            return;
        // The bound of a whole stream, and room for the sync flush's empty stored block.
        job.output.resize(deflateBound(&m_stream, uLong(length)) + 64);
        m_stream.next_in = const_cast<Bytef *>(data);
        m_stream.avail_in = uInt(length);
        std::size_t produced = 0;
        const int flush = job.last ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;) {
            m_stream.next_out = job.output.data() + produced;
            m_stream.avail_out = uInt(job.output.size() - produced);
            const int r = deflate(&m_stream, flush);
            produced = job.output.size() - m_stream.avail_out;
            if (r == Z_STREAM_ERROR)
                return;
            // A sync flush is complete only when the input is used up and output space is left
            // over; a full buffer may mean that more is pending. The last block has to reach the
            // end of the stream instead.
            if (job.last ? r == Z_STREAM_END : (m_stream.avail_in == 0 && m_stream.avail_out > 0))
                break;
            if (m_stream.avail_out == 0)
                job.output.resize(job.output.size() * 2);
            else if (r == Z_BUF_ERROR)
                return;
        }
        job.output.resize(produced);
        job.ok = true;
    }

private:
    z_stream m_stream {};
    int m_level;
    bool m_ready = false;
};

CParallelDeflate::CParallelDeflate() = default;

CParallelDeflate::~CParallelDeflate()
{
    Abort();
    StopThreads();
}

void CParallelDeflate::SetWorkers(int workers)
{
    workers = std::max(1, workers);
    if (workers == m_workers)
        return;
    // Abort comes before the threads stop: it waits for jobs in progress, and no worker would be
    // left to finish queued ones.
    if (m_active)
        Abort();
    StopThreads();
    m_workers = workers;
}

void CParallelDeflate::StartThreads()
{
    // Threads start at the first block that needs them and are kept for later streams.
    if (!m_threads.empty() || m_workers <= 1)
        return;
    m_stop = false;
    for (int i = 0; i < m_workers; ++i)
        m_threads.emplace_back([this] { WorkerLoop(); });
}

void CParallelDeflate::StopThreads()
{
    {
        // Set under the mutex, so a worker cannot miss the stop between testing its condition and
        // going to sleep.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    for (std::thread &t : m_threads)
        t.join();
    m_threads.clear();
    m_stop = false;
}

void CParallelDeflate::WorkerLoop()
{
    // One compressor per thread, since a zlib state serves one block at a time; it is kept between
    // jobs and rebuilt only when the level changes.
    std::unique_ptr<Compressor> compressor;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        if (m_stop)
            return;
        std::shared_ptr<Job> job = m_queue.front();
        m_queue.pop_front();
        // Compression runs unlocked, otherwise the workers would take turns. The job's fields
        // belong to this worker until done is set.
        lock.unlock();
        if (!compressor || compressor->Level() != job->level)
            compressor = std::make_unique<Compressor>(job->level);
        compressor->Run(*job);
        lock.lock();
        // Set under the mutex, so whoever sees it there also sees the finished output, CRC and ok
        // flag.
        job->done = true;
        ++m_blocksOnWorkers;
        m_finished.notify_all();
    }
}

std::unique_ptr<CParallelDeflate::Job> CParallelDeflate::NewJob()
{
    auto job = std::make_unique<Job>();
    job->level = m_level;
    job->input.reserve(kWindow + kBlockSize);
    return job;
}

bool CParallelDeflate::Begin(int level, Sink sink)
{
    if (m_active)
        Abort();
    m_level = level;
    m_sink = std::move(sink);
    m_crc = std::uint32_t(crc32(0, nullptr, 0));
    m_in = m_out = 0;
    m_peakInFlight = 0;
    m_failed = false;
    m_filling = NewJob();
    m_active = true;
    return true;
}

bool CParallelDeflate::Write(const unsigned char *data, std::size_t length)
{
    if (!m_active)
        return false;
    while (length > 0) {
        Job &job = *m_filling;
        // Room counts new data only. After a full block the next one starts with 32768 dictionary
        // bytes, so its room is still 131072. A write of 300000 bytes into a new stream submits
        // two blocks and leaves 37856 bytes for the next write or Finish.
        const std::size_t room = job.dictionary + kBlockSize - job.input.size();
        const std::size_t n = std::min(room, length);
        job.input.insert(job.input.end(), data, data + n);
        data += n;
        length -= n;
        m_in += n;
        if (job.input.size() == job.dictionary + kBlockSize && !Submit(false))
            return false;
    }
    return !m_failed;
}

bool CParallelDeflate::Submit(bool last)
{
    std::unique_ptr<Job> job = std::move(m_filling);
    job->last = last;
    if (!last) {
        // The next block's dictionary: the last 32 KiB before it.
        m_filling = NewJob();
        // Copied before the job is handed on, because a worker owns its input afterwards.
        const std::size_t keep = std::min(kWindow, job->input.size() - job->dictionary);
        m_filling->input.assign(job->input.end() - std::ptrdiff_t(keep), job->input.end());
        m_filling->dictionary = keep;
    }
    // One worker, or a stream that is one block: no thread is worth its start.
    const bool here = m_workers <= 1 || (last && m_inFlight.empty());
    if (here) {
        if (!m_local || m_local->Level() != job->level)
            m_local = std::make_unique<Compressor>(job->level);
        m_local->Run(*job);
        job->done = true;
        // Blocks handed on before this one go to the sink first.
        if (!Drain(true))
            return false;
        return Deliver(*job);
    }
    StartThreads();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Shared by both queues and the worker, so the job lives until the last of them lets go.
        std::shared_ptr<Job> shared(std::move(job));
        m_inFlight.push_back(shared);
        m_queue.push_back(shared);
    }
    m_wake.notify_one();
    // Called without the lock, which Drain takes itself. It passes on what is ready and waits only
    // for the last block or when too many are in flight.
    const bool drained = Drain(last);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_peakInFlight = std::max(m_peakInFlight, m_inFlight.size());
    return drained;
}

bool CParallelDeflate::Deliver(Job &job)
{
    if (!job.ok)
        m_failed = true;
    if (m_failed)
        return false;
    // Empty output skips the sink; a missing sink counts as a refusal.
    if (!job.output.empty() && !(m_sink && m_sink(job.output.data(), job.output.size()))) {
        m_failed = true;
        return false;
    }
    m_out += job.output.size();
    const std::size_t length = job.input.size() - job.dictionary;
    // Combining needs the length of the data behind the second CRC, so the dictionary is left out;
    // blocks must arrive here in stream order.
    m_crc = std::uint32_t(crc32_combine(m_crc, job.crc, z_off_t(length)));
    return true;
}

bool CParallelDeflate::Drain(bool all)
{
    // A bounded number of blocks wait or run, so memory stays flat however long the stream;
    // enough of them (8 MiB) that a writer handing over its data in large pieces does not
    // wait for the workers, nor they for it.
    const std::size_t most = InFlightBound();
    for (;;) {
        std::shared_ptr<Job> front;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_inFlight.empty())
                return !m_failed;
            // With 8 workers the bound is 64, so the writer waits once 65 blocks are in flight;
            // with 20 workers it is 80.
            const bool mustWait = all || m_inFlight.size() > most;
            if (mustWait)
                m_finished.wait(lock, [this] { return m_inFlight.front()->done; });
            else if (!m_inFlight.front()->done)
                return !m_failed;
            front = m_inFlight.front();
            m_inFlight.pop_front();
        }
        // Runs outside the lock so workers go on while the sink writes. The result is ignored on
        // purpose: after a failure the remaining blocks are still taken off, but none reaches the
        // sink, and m_failed carries the outcome.
        Deliver(*front);
    }
}

bool CParallelDeflate::Finish()
{
    if (!m_active)
        return false;
    const bool ok = Submit(true) && Drain(true) && !m_failed;
    // Only the stream's state ends here; CRC and byte counts stay readable until the next Begin.
    m_active = false;
    m_filling.reset();
    m_sink = nullptr;
    return ok;
}

void CParallelDeflate::Abort()
{
    if (!m_active)
        return;
    m_failed = true;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Jobs not yet taken are dropped; those being compressed are waited for.
        for (const std::shared_ptr<Job> &job : m_queue)
            job->done = true;
        m_queue.clear();
        // Running workers still use their jobs, so the list is cleared only when each is done;
        // with nothing in flight the condition holds at once.
        m_finished.wait(lock, [this] {
            return std::all_of(m_inFlight.begin(), m_inFlight.end(), [](const std::shared_ptr<Job> &j) { return j->done; });
        });
        m_inFlight.clear();
    }
    m_active = false;
    m_filling.reset();
    m_sink = nullptr;
}
