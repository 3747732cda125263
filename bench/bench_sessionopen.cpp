// Opening the largest session file a logger's memory gives (65535 pages of one channel, 16 MiB,
// 8.06 M points) the way a user opens one: the document reads the file and makes a session of
// it, and the trend view, shown at the program's size on the offscreen platform, paints it once.
// Each open runs in a fresh process whose view is already shown; its resident high-water mark
// over what it held then is the open's peak memory. A small file opened the same way is the
// anchor of the memory, reading the big file plus a plain pass over its bytes that of the time.
#include "app/TsxDoc.h"
#include "data/RecSession.h"
#include "data/SessionExport.h"
#include "data/SnxFile.h"
#include "tools/fixtures/MemoryImageBuilder.h"
#include "views/Chart.h"
#include "views/TrendView.h"

#include "BenchSupport.h"

#include <QApplication>
#include <QEventLoop>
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
constexpr int kSmallPages = 64;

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

// In the child: "<open ms> <peak over start MiB> <points> <anchor ms> <values drawn>".
int OpenChild()
{
    if (bench::ChildRole() != "session-open")
        return 0;
    static int argc = 1;
    static char name[] = "bench_sessionopen";
    static char *argv[] = {name, nullptr};
    QApplication app(argc, argv);
    const QString path = QString::fromUtf8(bench::ChildArgument());
    int points = 0;
    std::int64_t drawn = 0;
    double open = 0;
    double peak = 0;
    {
        CTsxDoc doc;
        CTsxTrendView view;
        view.SetViewDocument(&doc);
        view.resize(1400, 900);
        view.OnInitialUpdate();
        view.show();
        view.repaint();
        QCoreApplication::processEvents();
        const double start = bench::ResetPeakMiB();
        const Clock::time_point t0 = Clock::now();
        bool done = false;
        bool opened = false;
        doc.QueueSessionFileOpen(path, [&](bool ok) {
            done = true;
            opened = ok;
        });
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (!opened || doc.Sessions().empty())
            std::_Exit(2);
        CRecSession *session = doc.Sessions().begin()->second.get();
        view.SelectSession(0, session->GetSessionId(), nullptr);
        view.repaint();
        open = Seconds(Clock::now() - t0);
        peak = bench::PeakMiB() - start;
        for (const ChannelDataType &c : session->GetSessionData()->Channels)
            points += c.Series.GetNumDatapoints();
        drawn = view.Chart() ? view.Chart()->m_counters.traceComputations : 0;
    }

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
    std::printf("%.6f %.6f %d %.6f %lld\n", open * 1e3, peak, points, anchor * 1e3, (long long)drawn);
    std::fflush(stdout);
    std::_Exit(0);
}
const bench::Child s_openChild(OpenChild);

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
const bench::Child s_limitsChild(LimitsChild);

bool WriteSessionFile(const QString &path, int pages)
{
    SessionFileRecords records;
    records.pageSize = kPageSize;
    records.serialText = QStringLiteral("1");
    records.configData = fixture::LargeMemoryImage(pages * kPageSize, kPageSize, 5244, 1);
    return SaveSessionFile(path, SessionFileWriter::Download, records);
}

struct OpenFigures
{
    double openMs = 0;
    double peak = 0;
    int points = 0;
    double anchorMs = 0;
    long long traces = 0;
};

bool OpenInChild(const QString &path, OpenFigures &f)
{
    const QByteArray out = bench::RunChild("session-open", path);
    return std::sscanf(out.constData(), "%lf %lf %d %lf %lld", &f.openMs, &f.peak, &f.points, &f.anchorMs, &f.traces)
               == 5
           && f.traces > 0;
}

void BM_OpenLargestSessionFile(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString big = dir.filePath(QStringLiteral("session.snx"));
    const QString small = dir.filePath(QStringLiteral("small.snx"));
    if (!WriteSessionFile(big, kPages) || !WriteSessionFile(small, kSmallPages)) {
        state.SkipWithError("the session files could not be written");
        return;
    }
    const double fileMiB = double(QFileInfo(big).size()) / (1024.0 * 1024.0);
    OpenFigures large, anchor;
    for (auto _ : state) {
        if (!OpenInChild(big, large) || !OpenInChild(small, anchor)) {
            state.SkipWithError("the session open did not run to the drawn view");
            return;
        }
    }
    const double delta = large.peak - anchor.peak;
    state.counters["file_MiB"] = fileMiB;
    state.counters["points"] = double(large.points);
    state.counters["open_ms"] = large.openMs;
    state.counters["peak_over_start_MiB"] = large.peak;
    state.counters["small_file_peak_over_start_MiB"] = anchor.peak;
    state.counters["peak_over_small_file_MiB"] = delta;
    state.counters["ratio_to_read_and_pass"] = large.openMs / large.anchorMs;
    bench::TableLine("open 16 MiB session file to the drawn trend view, peak memory over a small file", delta, "MiB",
                     40);
    bench::TableLine("open 16 MiB session file to the drawn trend view, time", large.openMs, "ms", 0);
    bench::TableLine("open 16 MiB session file to the drawn trend view, time / read + plain pass",
                     large.openMs / large.anchorMs, "x", 0);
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
