// Opening the largest session file a logger's memory gives (65535 pages of one channel, 16 MiB,
// 8.06 M points) the way the document opens one: the file read and split, the acceptance
// check, the records read into a session and its image decoded. It runs in a fresh process,
// whose resident high-water mark over what it held before is the peak memory; the anchor is
// reading the same file and a plain pass over its bytes.
#include "data/DataDecode.h"
#include "data/RecSession.h"
#include "data/SessionExport.h"
#include "data/SnxFile.h"
#include "tools/fixtures/MemoryImageBuilder.h"

#include "BenchSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kPageSize = 256;
constexpr int kPages = 65535;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::uint64_t PlainPass(const QByteArray &bytes)
{
    std::uint64_t sum = 0;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    for (qsizetype k = 0; k + 1 < bytes.size(); k += 2)
        sum += unsigned(p[k]) << 8 | p[k + 1];
    return sum;
}

// In the child: "<open ms> <peak over start MiB> <points> <anchor ms>".
int OpenChild()
{
    if (bench::ChildRole() != "session-open")
        return 0;
    const QString path = QString::fromUtf8(bench::ChildArgument());
    const double start = bench::ResetPeakMiB();
    const Clock::time_point t0 = Clock::now();
    int points = 0;
    {
        QFile file(path);
        CSnxFile snx;
        CRecSession session;
        if (!file.open(QIODevice::ReadOnly))
            std::_Exit(1);
        snx.Attach(&file);
        snx.ParseFile();
        if (CheckSessionFileAcceptance(snx) != 0 || ReadSessionFileInto(snx, session, false) != 1)
            std::_Exit(2);
        for (const ChannelDataType &c : session.GetSessionData()->Channels)
            points += c.Series.GetNumDatapoints();
        snx.Detach();
    }
    const double open = Seconds(Clock::now() - t0);
    const double peak = bench::PeakMiB() - start;

    double anchor = 1e300;
    for (int k = 0; k < 5; ++k) {
        const Clock::time_point a0 = Clock::now();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            std::_Exit(3);
        const QByteArray bytes = file.readAll();
        benchmark::DoNotOptimize(PlainPass(bytes));
        anchor = std::min(anchor, Seconds(Clock::now() - a0));
    }
    std::printf("%.6f %.6f %d %.6f\n", open * 1e3, peak, points, anchor * 1e3);
    std::fflush(stdout);
    std::_Exit(0);
}
const int s_openChild = OpenChild();

// In the child: "<open ms> <exception rows taken>" for a file this program's save wrote.
int LimitsChild()
{
    if (bench::ChildRole() != "limits-open")
        return 0;
    const QString path = QString::fromUtf8(bench::ChildArgument());
    const Clock::time_point t0 = Clock::now();
    std::size_t rows = 0;
    {
        QFile file(path);
        CSnxFile snx;
        CRecSession session;
        if (!file.open(QIODevice::ReadOnly))
            std::_Exit(1);
        snx.Attach(&file);
        snx.ParseFile();
        if (CheckSessionFileAcceptance(snx) != 0 || ReadSessionFileInto(snx, session, false) != 1)
            std::_Exit(2);
        rows = session.GetExceptionLimits().size();
        snx.Detach();
    }
    std::printf("%.6f %zu\n", Seconds(Clock::now() - t0) * 1e3, rows);
    std::fflush(stdout);
    std::_Exit(0);
}
const int s_limitsChild = LimitsChild();

void BM_OpenLargestSessionFile(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("session.snx"));
    {
        SessionFileRecords records;
        records.pageSize = kPageSize;
        records.serialText = QStringLiteral("1");
        records.configData = fixture::LargeMemoryImage(kPages * kPageSize, kPageSize, 5244, 1);
        if (!SaveSessionFile(path, SessionFileWriter::Download, records)) {
            state.SkipWithError("the session file could not be written");
            return;
        }
    }
    const double fileMiB = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
    double openMs = 0, peak = 0, anchorMs = 0;
    int points = 0;
    for (auto _ : state) {
        const QByteArray out = bench::RunChild("session-open", path);
        if (std::sscanf(out.constData(), "%lf %lf %d %lf", &openMs, &peak, &points, &anchorMs) != 4) {
            state.SkipWithError("the session open did not run");
            return;
        }
    }
    // Goal: twice the file, and 4 bytes a point for points without min/max.
    const double allowed = 2.0 * fileMiB + 4.0 * double(points) / (1024.0 * 1024.0);
    state.counters["file_MiB"] = fileMiB;
    state.counters["points"] = double(points);
    state.counters["open_ms"] = openMs;
    state.counters["peak_over_start_MiB"] = peak;
    state.counters["allowed_MiB"] = allowed;
    state.counters["ratio_to_read_and_pass"] = openMs / anchorMs;
    bench::TableLine("open 16 MiB session file, peak memory over start", peak, "MiB", allowed);
    bench::TableLine("open 16 MiB session file, time / read + plain pass", openMs / anchorMs, "x", 0);
}
BENCHMARK(BM_OpenLargestSessionFile)->Iterations(1)->Unit(benchmark::kMillisecond);

// A saved two-channel session whose exception-level key holds a million rows, every one of the
// form this program writes: the open reads each of them.
void BM_OpenSessionWithAMillionExceptionRows(benchmark::State &state)
{
    constexpr int kRows = 1000000;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("limits.snx"));
    {
        SessionFileRecords records;
        records.pageSize = kPageSize;
        records.serialText = QStringLiteral("1");
        records.configData = fixture::LargeMemoryImage(64 * kPageSize, kPageSize, 5244, 2);
        records.exceptionLimits.resize(kRows);
        for (int k = 0; k < kRows; ++k) {
            ExceptionLimitType &e = records.exceptionLimits[std::size_t(k)];
            e.Enabled = 1;
            e.ExceptionType = k % 4;
            e.Inclusive = k % 2;
            e.UpperLimit = 10.5 + k * 0.001;
            e.LowerLimit = -2.0 - k * 0.25;
        }
        if (!SaveSessionFile(path, SessionFileWriter::Export, records)) {
            state.SkipWithError("the session file could not be written");
            return;
        }
    }
    double openMs = 0;
    std::size_t rows = 0;
    for (auto _ : state) {
        const QByteArray out = bench::RunChild("limits-open", path);
        if (std::sscanf(out.constData(), "%lf %zu", &openMs, &rows) != 2) {
            state.SkipWithError("the session open did not run");
            return;
        }
    }
    state.counters["rows"] = kRows;
    state.counters["open_ms"] = openMs;
    state.counters["rows_taken"] = double(rows);
    bench::TableLine("open session file with 10^6 exception rows", openMs, "ms", 500);
}
BENCHMARK(BM_OpenSessionWithAMillionExceptionRows)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
