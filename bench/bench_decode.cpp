// Decoding the largest memory image a logger can hold, against a plain pass over the same bytes.
#include "data/DataDecode.h"
#include "data/InstModelTable.h"
#include "tools/fixtures/MemoryImageBuilder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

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
    std::vector<std::uint8_t> image = source;
    CDataDecode decoder;
    decoder.Decode(image, kPageSize);
    auto sessions = decoder.TakeSessions();
    if (sessions.empty() || sessions[0]->Channels.empty())
        return 0;
    return std::size_t(sessions[0]->Channels[0].Series.GetNumDatapoints());
}

void BM_DecodeLargestImage(benchmark::State &state)
{
    const std::vector<std::uint8_t> &source = LargestImage();
    // The first decode of the process gets all its memory (about 110 MB) fresh from the kernel.
    static const double first = [&] {
        const Clock::time_point t0 = Clock::now();
        benchmark::DoNotOptimize(DecodeOnce(source));
        return Seconds(Clock::now() - t0);
    }();
#if defined(__GLIBC__)
    // Later ones keep what the one before freed: otherwise the allocator hands it back to the
    // kernel and every decode pays again for the kernel clearing each new page, a cost that
    // depends on the machine far more than on the decoder.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the most it takes; the series are below it
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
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
    // Quickest decode over quickest plain pass; the first decode's ratio beside it.
    const double plain = FastestPlainPass(source);
    state.counters["fastest_ms"] = fastest * 1e3;
    state.counters["plain_pass_ms"] = plain * 1e3;
    state.counters["ratio_to_plain_pass"] = fastest / plain;
    state.counters["first_decode_ms"] = first * 1e3;
    state.counters["first_decode_ratio"] = first / plain;
}
BENCHMARK(BM_DecodeLargestImage)->Unit(benchmark::kMillisecond);

void BM_PlainPassOverImage(benchmark::State &state)
{
    const std::vector<std::uint8_t> &source = LargestImage();
    for (auto _ : state)
        benchmark::DoNotOptimize(PlainPass(source));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(source.size()));
}
BENCHMARK(BM_PlainPassOverImage)->Unit(benchmark::kMillisecond);

} // namespace
