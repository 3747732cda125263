// Decoding the largest memory image a logger can hold, against a plain pass over the same bytes.
#include "data/DataDecode.h"
#include "data/InstModelTable.h"
#include "tools/fixtures/MemoryImageBuilder.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

const std::vector<std::uint8_t> &LargestImage()
{
    static const std::vector<std::uint8_t> image = [] {
        int channels = 0;
        const int model = WidestModel(channels);
        return fixture::LargeMemoryImage(kMaxPages * kPageSize, kPageSize, unsigned(model),
                                         channels > 4 ? 4 : channels);
    }();
    return image;
}

// Every 16-bit value of the image read big-endian and summed: what any decoder must at least do.
std::uint64_t PlainPass(const std::vector<std::uint8_t> &source)
{
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k + 1 < source.size(); k += 2)
        sum += unsigned(source[k]) << 8 | source[k + 1];
    return sum;
}

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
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

// One whole decode: copy of the image, the decode, and freeing the sessions. Returns the points
// of the first series.
std::size_t DecodeOnce(const std::vector<std::uint8_t> &source)
{
    // The copy the program decodes, handed over as the session open and the download do.
    std::vector<std::uint8_t> image = source;
    CDataDecode decoder;
    decoder.Decode(std::move(image), kPageSize);
    auto sessions = decoder.TakeSessions();
    if (sessions.empty() || sessions[0]->Channels.empty())
        return 0;
    return std::size_t(sessions[0]->Channels[0].Series.GetNumDatapoints());
}

// The first decode of a fresh process, with the plain pass of that process as its anchor:
// what opening the largest memory costs a user, every page of the result new from the kernel.
// Printed as "<first decode ms> <plain pass ms> <second decode ms> <page faults of the first>".
int ColdChild()
{
    if (bench::ChildRole() != "decode-cold")
        return 0;
    const std::vector<std::uint8_t> &source = LargestImage();
    const double plain = FastestPlainPass(source);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const Clock::time_point t0 = Clock::now();
    benchmark::DoNotOptimize(DecodeOnce(source));
    const double first = Seconds(Clock::now() - t0);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    const Clock::time_point t1 = Clock::now();
    benchmark::DoNotOptimize(DecodeOnce(source));
    const double second = Seconds(Clock::now() - t1);
    std::printf("%.6f %.6f %.6f %ld\n", first * 1e3, plain * 1e3, second * 1e3, after.ru_minflt - before.ru_minflt);
    std::fflush(stdout);
    std::_Exit(0);
}
const int s_coldChild = ColdChild();

void BM_DecodeLargestImage(benchmark::State &state)
{
    const std::vector<std::uint8_t> &source = LargestImage();
    // The allocator keeps the program's own settings: later decodes reuse what the one
    // before gave back only as far as it does so for the program too.
    std::size_t points = 0;
    double fastest = 1e300;
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        points = DecodeOnce(source);
        benchmark::DoNotOptimize(points);
        fastest = std::min(fastest, Seconds(Clock::now() - t0));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(source.size()));
    state.counters["points"] = double(points);
    state.counters["image_MB"] = double(source.size()) / (1024.0 * 1024.0);
    const double plain = FastestPlainPass(source);
    state.counters["fastest_ms"] = fastest * 1e3;
    state.counters["plain_pass_ms"] = plain * 1e3;
    state.counters["warm_ratio"] = fastest / plain;

    // The cold figure comes from a process of its own, against its own plain pass.
    double coldMs = 0, coldPlainMs = 0;
    const QByteArray cold = bench::RunChild("decode-cold");
    if (std::sscanf(cold.constData(), "%lf %lf", &coldMs, &coldPlainMs) != 2 || coldPlainMs <= 0) {
        state.SkipWithError("the cold decode did not run");
        return;
    }
    state.counters["cold_ms"] = coldMs;
    state.counters["cold_ratio"] = coldMs / coldPlainMs;
    bench::TableLine("decode largest image, cold / plain pass", coldMs / coldPlainMs, "x", 10);
    bench::TableLine("decode largest image, warm / plain pass", fastest / plain, "x", 10);
}
// Fixed iterations: one run of the function, so its table lines come once.
BENCHMARK(BM_DecodeLargestImage)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_PlainPassOverImage(benchmark::State &state)
{
    const std::vector<std::uint8_t> &source = LargestImage();
    for (auto _ : state)
        benchmark::DoNotOptimize(PlainPass(source));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(source.size()));
}
BENCHMARK(BM_PlainPassOverImage)->Unit(benchmark::kMillisecond);

} // namespace
