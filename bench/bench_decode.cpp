// Decoding the largest memory image a logger can hold, against a plain pass over the same bytes:
// a long logger session of many records of mixed lengths (the case a user meets), and one
// record that never ends (the decoder's best case).
#include "data/DataDecode.h"
#include "data/InstModelTable.h"
#include "tools/fixtures/MemoryImageBuilder.h"

#include "BenchSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <time.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace {

constexpr int kPageSize = 256;
// The register directory counts pages in a 16-bit word: 65535 pages is the most any memory holds.
constexpr int kMaxPages = 65535;

// The model of the table with the most channels: its records carry the most values per byte.
int WidestModel(int &channels)
{
    int best = InstModelTable[0].modelId;
    channels = 0;
    for (int i = 0; i < GetInstModelCount(); ++i) {
        if (InstModelTable[std::size_t(i)].words[kWordChannelCount] > channels) {
            channels = InstModelTable[std::size_t(i)].words[kWordChannelCount];
            best = InstModelTable[std::size_t(i)].modelId;
        }
    }
    return best;
}

// A record of `sets` 16-bit sets from `seconds` on, each channel's value wandering from its
// `level` over the 16-bit range.
fixture::DataRecordBlock WanderingRecord(std::int32_t seconds, int sets, std::vector<int> &level, std::mt19937 &random)
{
    fixture::DataRecordBlock r;
    r.seconds = seconds;
    r.widths.assign(level.size(), 2);
    for (int k = 0; k < sets; ++k) {
        std::vector<fixture::SetValue> set;
        for (int &v : level) {
            v = std::clamp(v + int(random() % 201) - 100, -30000, 30000);
            set.push_back({v, v, v});
        }
        r.sets.push_back(std::move(set));
    }
    return r;
}

// A long logger session in the largest memory: runs of 1 to 64 blocks that continue each other
// in time, a stop of 5 s to 2 h between runs (a new record each), the last block of a run cut
// anywhere, values wandering over the 16-bit range. Written from the record layout.
std::vector<std::uint8_t> ManyRecordImage(int bytes, int blockSize, unsigned model, int channels, int &records)
{
    fixture::MemoryImage m(blockSize);
    constexpr std::uint32_t kPeriod = 1;
    m.AddHeader(fixture::MakeHeader(fixture::MakeSetup(model, 1, channels, kPeriod)));
    const int full = (blockSize - 10) / (2 * channels);
    std::mt19937 random(47);
    std::int32_t t = 1000;
    std::vector<int> level(std::size_t(channels), 0);
    records = 0;
    while (m.Size() + blockSize <= bytes) {
        const int blocks = int(random() % 64) + 1;
        ++records;
        for (int b = 0; b < blocks && m.Size() + blockSize <= bytes; ++b) {
            const int sets = b + 1 == blocks ? 2 + int(random() % unsigned(full - 1)) : full;
            m.AddRecord(WanderingRecord(t, sets, level, random));
            t += std::int32_t(sets * kPeriod);
        }
        t += 5 + std::int32_t(random() % 7200);
    }
    return m.Bytes();
}

// The largest memory written the way a logger that stops and starts often writes it: one record
// a page, each of 2 to 30 sets continuing the one before in time, a gap before every 50th. The
// cost here is per record, not per value.
std::vector<std::uint8_t> OnePageRecordImage(int bytes, int blockSize, unsigned model, int channels, int &records)
{
    fixture::MemoryImage m(blockSize);
    constexpr std::uint32_t kPeriod = 1;
    m.AddHeader(fixture::MakeHeader(fixture::MakeSetup(model, 1, channels, kPeriod)));
    const int full = (blockSize - 10) / (2 * channels);
    const int most = std::min(30, full);
    std::mt19937 random(54);
    std::int32_t t = 1000;
    std::vector<int> level(std::size_t(channels), 0);
    records = 0;
    while (m.Size() + blockSize <= bytes) {
        const int sets = 2 + int(random() % unsigned(most - 1));
        m.AddRecord(WanderingRecord(t, sets, level, random));
        ++records;
        t += std::int32_t(sets * kPeriod);
        if (records % 50 == 0)
            t += 5 + std::int32_t(random() % 7200);
    }
    return m.Bytes();
}

struct BenchImage
{
    std::vector<std::uint8_t> bytes;
    int records = 1;
};

// The shapes of the largest memory the bench decodes.
enum class Shape { ManyRecords, OneRecord, OnePageRecords };

const char *ShapeArgument(Shape shape)
{
    switch (shape) {
    case Shape::ManyRecords: return "many";
    case Shape::OnePageRecords: return "pages";
    default: return "one";
    }
}

BenchImage BuildLargestImage(Shape shape)
{
    int channels = 0;
    const int model = WidestModel(channels);
    channels = channels > 4 ? 4 : channels;
    BenchImage built;
    switch (shape) {
    case Shape::ManyRecords:
        built.bytes = ManyRecordImage(kMaxPages * kPageSize, kPageSize, unsigned(model), channels, built.records);
        break;
    case Shape::OnePageRecords:
        built.bytes = OnePageRecordImage(kMaxPages * kPageSize, kPageSize, unsigned(model), channels, built.records);
        break;
    case Shape::OneRecord:
        built.bytes = fixture::LargeMemoryImage(kMaxPages * kPageSize, kPageSize, unsigned(model), channels);
        break;
    }
    return built;
}

const BenchImage &LargestImage(Shape shape)
{
    static const BenchImage many = BuildLargestImage(Shape::ManyRecords);
    if (shape == Shape::ManyRecords)
        return many;
    static const BenchImage pages = BuildLargestImage(Shape::OnePageRecords);
    if (shape == Shape::OnePageRecords)
        return pages;
    static const BenchImage one = BuildLargestImage(Shape::OneRecord);
    return one;
}

Shape ShapeOf(const QByteArray &argument)
{
    if (argument == "many")
        return Shape::ManyRecords;
    if (argument == "pages")
        return Shape::OnePageRecords;
    return Shape::OneRecord;
}

// Every 16-bit value of the image read big-endian and summed: what any decoder must at least do.
std::uint64_t PlainPass(const std::vector<std::uint8_t> &source)
{
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k + 1 < source.size(); k += 2)
        sum += unsigned(source[k]) << 8 | source[k + 1];
    return sum;
}

// The thread's own CPU time, user and system (page faults included): on a shared machine the
// time others' work takes from this thread is not counted against it.
struct Clock
{
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<Clock, duration>;
    static time_point now()
    {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return time_point(duration(std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec));
    }
};

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// The CPU time of all the process's threads: the decoder may have a second one make pages ready.
double ProcessCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double WallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The quickest of many plain passes, so that the ratio below does not follow the machine's load.
double FastestPlainPass(const std::vector<std::uint8_t> &source)
{
    double best = 1e300;
    for (int k = 0; k < 100; ++k) {
        const Clock::time_point t0 = Clock::now();
        benchmark::DoNotOptimize(PlainPass(source));
        best = std::min(best, Seconds(Clock::now() - t0));
    }
    return best;
}

// The image as a session file holds it: decoded where the file's bytes were read, the sessions
// keeping their place in the file, as the session open does.
struct ImageInFile
{
    QTemporaryDir dir;
    QFile file;
    std::shared_ptr<const CFileStretch> stretch;

    explicit ImageInFile(const std::vector<std::uint8_t> &source)
    {
        file.setFileName(dir.filePath(QStringLiteral("image.bin")));
        if (file.open(QIODevice::ReadWrite)) {
            file.write(reinterpret_cast<const char *>(source.data()), qint64(source.size()));
            file.flush();
        }
        stretch = CFileStretch::Of(&file, 0, source);
    }
};

// One whole decode, as the session open makes it: the sessions it hands over. Freeing them is
// what closing the file costs, and is timed apart.
std::vector<std::unique_ptr<ConfigStat>> DecodeSessions(const std::vector<std::uint8_t> &source, const ImageInFile &in)
{
    CDataDecode decoder;
    decoder.Decode(std::span<const std::uint8_t>(source), kPageSize, in.stretch);
    return decoder.TakeSessions();
}

// The points of the first series.
std::size_t FirstSeriesPoints(const std::vector<std::unique_ptr<ConfigStat>> &sessions)
{
    if (sessions.empty() || sessions[0]->Channels.empty())
        return 0;
    return std::size_t(sessions[0]->Channels[0].Series.GetNumDatapoints());
}

// The first decode of a fresh process, with the plain pass of that process as its anchor:
// what opening the largest memory costs a user, every page of the result new from the kernel.
// The decode is timed on the wall clock (it may have a second thread make pages ready), with
// the CPU time of all threads beside it; the plain pass is one thread's CPU time.
// Printed as "<first decode wall ms> <plain pass ms> <second decode wall ms> <page faults of
// the first> <CPU ms of the first, all threads> <ms to free its sessions>".
int ColdChild()
{
    if (bench::ChildRole() != "decode-cold")
        return 0;
    const std::vector<std::uint8_t> &source = LargestImage(ShapeOf(bench::ChildArgument())).bytes;
    const ImageInFile in(source);
    // What building the image left free goes back, so that the decode meets fresh pages as the
    // first open of a session does.
    malloc_trim(0);
    const double plain = FastestPlainPass(source);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const double cpu0 = ProcessCpuSeconds();
    const double t0 = WallSeconds();
    auto sessions = DecodeSessions(source, in);
    const double first = WallSeconds() - t0;
    const double cpu = ProcessCpuSeconds() - cpu0;
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    benchmark::DoNotOptimize(FirstSeriesPoints(sessions));
    const double f0 = WallSeconds();
    sessions.clear();
    const double freeing = WallSeconds() - f0;
    const double t1 = WallSeconds();
    sessions = DecodeSessions(source, in);
    const double second = WallSeconds() - t1;
    benchmark::DoNotOptimize(FirstSeriesPoints(sessions));
    std::printf("%.6f %.6f %.6f %ld %.6f %.6f\n", first * 1e3, plain * 1e3, second * 1e3,
                after.ru_minflt - before.ru_minflt, cpu * 1e3, freeing * 1e3);
    std::fflush(stdout);
    std::_Exit(0);
}
const bench::Child s_coldChild(ColdChild);

void DecodeLargestImage(benchmark::State &state, Shape shape, const char *coldLine, const char *warmLine)
{
    const BenchImage &image = LargestImage(shape);
    const std::vector<std::uint8_t> &source = image.bytes;
    const ImageInFile in(source);
    // The allocator keeps the program's own settings: later decodes reuse what the one
    // before gave back only as far as it does so for the program too.
    std::size_t points = 0;
    double fastest = 1e300;
    double fastestCpu = 1e300;
    for (auto _ : state) {
        const double cpu0 = ProcessCpuSeconds();
        const double t0 = WallSeconds();
        auto sessions = DecodeSessions(source, in);
        fastest = std::min(fastest, WallSeconds() - t0);
        fastestCpu = std::min(fastestCpu, ProcessCpuSeconds() - cpu0);
        points = FirstSeriesPoints(sessions);
        benchmark::DoNotOptimize(points);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(source.size()));
    state.counters["points"] = double(points);
    state.counters["records"] = double(image.records);
    state.counters["image_MB"] = double(source.size()) / (1024.0 * 1024.0);
    const double plain = FastestPlainPass(source);
    state.counters["fastest_ms"] = fastest * 1e3;
    state.counters["fastest_cpu_ms"] = fastestCpu * 1e3;
    state.counters["plain_pass_ms"] = plain * 1e3;
    state.counters["warm_ratio"] = fastest / plain;

    // The cold figure comes from a process of its own, against its own plain pass.
    double coldMs = 0, coldPlainMs = 0, secondMs = 0, coldCpuMs = 0, freeMs = 0;
    long faults = 0;
    const QByteArray cold = bench::RunChild("decode-cold", QLatin1String(ShapeArgument(shape)));
    if (std::sscanf(cold.constData(), "%lf %lf %lf %ld %lf %lf", &coldMs, &coldPlainMs, &secondMs, &faults, &coldCpuMs, &freeMs) != 6
        || coldPlainMs <= 0) {
        state.SkipWithError("the cold decode did not run");
        return;
    }
    state.counters["cold_ms"] = coldMs;
    state.counters["cold_plain_pass_ms"] = coldPlainMs;
    state.counters["cold_ratio"] = coldMs / coldPlainMs;
    state.counters["cold_cpu_ms"] = coldCpuMs;
    state.counters["free_ms"] = freeMs;
    state.counters["cold_page_faults"] = double(faults);
    // The figures are wall time, up to two threads (the decoder, and one making pages ready),
    // against one thread's plain pass; the CPU time of all threads is printed beside them.
    bench::TableLine(coldLine, coldMs / coldPlainMs, "x", 10);
    bench::TableLine(warmLine, fastest / plain, "x", 10);
    std::printf("  (wall time on up to 2 threads; CPU time of all threads: cold %.3g x, warm %.3g x the plain pass)\n",
                coldCpuMs / coldPlainMs, fastestCpu / plain);
}

void BM_DecodeLargestImageManyRecords(benchmark::State &state)
{
    DecodeLargestImage(state, Shape::ManyRecords, "decode largest image, many records, cold wall / plain pass",
                       "decode largest image, many records, warm wall / plain pass");
}
// Fixed iterations: one run of the function, so its table lines come once.
BENCHMARK(BM_DecodeLargestImageManyRecords)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_DecodeLargestImageOneRecord(benchmark::State &state)
{
    DecodeLargestImage(state, Shape::OneRecord, "decode largest image, one record, cold wall / plain pass",
                       "decode largest image, one record, warm wall / plain pass");
}
BENCHMARK(BM_DecodeLargestImageOneRecord)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_DecodeLargestImageOnePageRecords(benchmark::State &state)
{
    DecodeLargestImage(state, Shape::OnePageRecords, "decode largest image, one record a page, cold wall / plain pass",
                       "decode largest image, one record a page, warm wall / plain pass");
}
BENCHMARK(BM_DecodeLargestImageOnePageRecords)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_PlainPassOverImage(benchmark::State &state)
{
    const std::vector<std::uint8_t> &source = LargestImage(Shape::ManyRecords).bytes;
    for (auto _ : state)
        benchmark::DoNotOptimize(PlainPass(source));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(source.size()));
}
BENCHMARK(BM_PlainPassOverImage)->Unit(benchmark::kMillisecond);

} // namespace
