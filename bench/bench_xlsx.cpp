// The spreadsheet export as the export command runs it (its job, its phases, the writer),
// on sessions decoded from large memory images, each in a fresh process. Anchor: the level-9
// deflate of the very sheet XML the export wrote, read back from its file. Peak memory is
// that process's resident high-water mark during the export, over what it held before.
#include "data/DataDecode.h"
#include "data/RecSession.h"
#include "report/XlsData.h"
#include "report/Zip.h"
#include "report/ui/ExportJob.h"
#include "report/ui/ExportProgressDlg.h"
#include "report/ui/SpreadsheetExport.h"
#include "util/DateTimeText.h"
#include "util/MessageBox.h"
#include "tools/fixtures/MemoryImageBuilder.h"

#include "BenchSupport.h"
#include "ExportBench.h"

#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// What the spreadsheet command does once its file is chosen: the job from the session and its
// report range, every phase of the export, and the save.
bool RunExportCommand(CRecSession &session, const QString &path)
{
    CXLSData xls;
    if (!xls.Open(path))
        return false;
    ExportJobType job;
    job.session = &session;
    job.runningNumber = 1;
    job.runPhase1 = 1;
    job.InitFromSession();
    ExportJobType::SetReportRange(&session, &job);
    job.SizePointArray();
    CSpreadsheetExport steps(xls, false);
    while (job.phase < kExportPhaseDone)
        steps.RunStep(job);
    return xls.Save() == CWorkbook::Saved;
}

// Seconds that deflate at level 9 (raw, as the writer's) takes over the workbook's sheets,
// fed in the writer's piece size; and their bytes.
double DeflateSheets(const QString &path, double &sheetBytes)
{
    CZip zip;
    sheetBytes = 0;
    if (!zip.Open(path, CZip::ModeRead))
        return 0;
    double total = 0;
    std::vector<unsigned char> out(CZip::EntryBufferSize);
    for (int i = 0; i < zip.EntryCount(); ++i) {
        const QString name = zip.EntryName(i);
        if (!name.startsWith(QLatin1String("xl/worksheets/")))
            continue;
        QByteArray xml;
        if (!zip.ReadEntry(name, xml))
            return 0;
        sheetBytes += double(xml.size());
        z_stream s{};
        if (deflateInit2(&s, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return 0;
        const Clock::time_point t0 = Clock::now();
        for (qsizetype at = 0; at <= xml.size(); at += CZip::EntryBufferSize) {
            const qsizetype n = std::min<qsizetype>(CZip::EntryBufferSize, xml.size() - at);
            s.next_in = reinterpret_cast<Bytef *>(xml.data() + at);
            s.avail_in = uInt(std::max<qsizetype>(n, 0));
            const int flush = at + n >= xml.size() ? Z_FINISH : Z_NO_FLUSH;
            do {
                s.next_out = out.data();
                s.avail_out = uInt(out.size());
                deflate(&s, flush);
            } while (s.avail_out == 0);
            if (flush == Z_FINISH)
                break;
        }
        total += Seconds(Clock::now() - t0);
        deflateEnd(&s);
    }
    return total;
}

// In a fresh process, so that the peak is this export's alone: "<seconds> <peak MiB>" for the
// argument "<channels> <rows> <ms per row> <deflate workers> <path>".
int ExportChild()
{
    if (bench::ChildRole() != "export")
        return 0;
    int channels = 0, rows = 0, stepMs = 0, workers = 0;
    char path[4096] = {};
    if (std::sscanf(bench::ChildArgument().constData(), "%d %d %d %d %4095[^\n]", &channels, &rows, &stepMs, &workers,
                    path) != 5)
        std::_Exit(1);
    CZip::SetDefaultDeflateWorkers(workers);
    const std::unique_ptr<CRecSession> session = bench::MakeExportSession(channels, rows, stepMs / 1000.0);
    if (!session)
        std::_Exit(2);
    const double start = bench::ResetPeakMiB();
    const Clock::time_point t0 = Clock::now();
    if (!RunExportCommand(*session, QString::fromUtf8(path)))
        std::_Exit(3);
    const double seconds = Seconds(Clock::now() - t0);
    std::printf("%.6f %.6f\n", seconds, bench::PeakMiB() - start);
    std::fflush(stdout);
    std::_Exit(0);
}
const bench::Child s_exportChild(ExportChild);

// The export's time with one deflate worker, per size, for the speed-up of more workers.
std::map<std::pair<int, int>, double> s_oneWorker;

void BM_ExportCommand(benchmark::State &state)
{
    const int channels = int(state.range(0));
    const int rows = int(state.range(1));
    const int stepMs = int(state.range(2));
    const int workers = int(state.range(3));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("medidas.xlsx"));
    double seconds = 0;
    double peak = 0;
    for (auto _ : state) {
        const QByteArray out = bench::RunChild(
            "export", QStringLiteral("%1 %2 %3 %4 %5").arg(channels).arg(rows).arg(stepMs).arg(workers).arg(path));
        if (std::sscanf(out.constData(), "%lf %lf", &seconds, &peak) != 2) {
            state.SkipWithError("the export did not run");
            return;
        }
    }
    double sheetBytes = 0;
    const double deflate = DeflateSheets(path, sheetBytes);
    state.counters["export_s"] = seconds;
    state.counters["deflate9_s"] = deflate;
    state.counters["ratio_to_deflate9"] = deflate > 0 ? seconds / deflate : 0;
    state.counters["sheet_xml_MiB"] = sheetBytes / (1024.0 * 1024.0);
    state.counters["file_MiB"] = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
    state.counters["peak_over_start_MiB"] = peak;
    state.counters["rows_per_s"] = double(rows) / seconds;

    state.counters["deflate_workers"] = workers;

    const QByteArray what = QStringLiteral("export %1 ch x %2 rows, step %3 s, %4 deflate worker(s)")
                                .arg(channels).arg(rows).arg(stepMs / 1000.0).arg(workers).toUtf8();
    // One worker deflates as a single stream did: as long as deflate alone, give or take.
    if (workers == 1) {
        s_oneWorker[{rows, stepMs}] = seconds;
        bench::TableLine((what + ", time / deflate-9 of its XML").constData(), seconds / deflate, "x", 1.3);
    } else {
        bench::TableLine((what + ", time / deflate-9 of its XML").constData(), seconds / deflate, "x", 0.4);
        const auto one = s_oneWorker.find({rows, stepMs});
        if (one != s_oneWorker.end())
            bench::TableLine((what + ", time / time with 1 worker").constData(), seconds / one->second, "x", 1.0 / 3.0);
    }
    if (rows <= 1000000)
        bench::TableLine((what + ", peak memory over start").constData(), peak, "MiB", 40);
    if (rows >= 6000000)
        bench::TableLine((what + ", time").constData(), seconds, "s", 60);
}
// Channels, rows, milliseconds per row, deflate workers.
BENCHMARK(BM_ExportCommand)
    ->Args({4, 1000000, 100, 1})
    ->Args({4, 1000000, 100, 8})
    ->Args({4, 1000000, 1000, 8})
    ->Args({1, 6250000, 1000, 8})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The writer alone, its rows' times given as shared texts (each its own, as at sub-second steps),
// in a fresh process: "<seconds> <peak MiB>" for "<channels> <rows> <ms per row> <path>". Each
// row holds its date, its time and a number per channel.
int SharedTimesChild()
{
    if (bench::ChildRole() != "sharedtimes")
        return 0;
    const bench::ExportChildArguments args = bench::ReadExportChildArguments();
    const double start = bench::ResetPeakMiB();
    const Clock::time_point t0 = Clock::now();
    CXLSData xls;
    if (!xls.Open(args.path))
        std::_Exit(3);
    xls.AddSheet(QStringLiteral("Medidas"), 3, 2);
    const std::int64_t first = 1704067200;   // 1 January 2024
    for (int r = 0; r < args.rows; ++r) {
        const std::int64_t ms = std::int64_t(r) * args.stepMs;
        const std::int64_t seconds = first + ms / 1000;
        xls.AddStringCell(FormatDateText(seconds));
        xls.AddStringCell(FormatTimeText(seconds, double(ms % 1000) / 1000.0, 3));
        for (int c = 0; c < args.channels; ++c)
            xls.AddNumberCell(double((r * 7919 + c * 104729) % 200000) / 1000.0 - 100.0);
        xls.NewRow();
    }
    if (xls.Save() != CWorkbook::Saved)
        std::_Exit(3);
    const double seconds = Seconds(Clock::now() - t0);
    std::printf("%.6f %.6f\n", seconds, bench::PeakMiB() - start);
    std::fflush(stdout);
    std::_Exit(0);
}
const bench::Child s_sharedTimesChild(SharedTimesChild);

void BM_SharedTimes(benchmark::State &state)
{
    const int channels = int(state.range(0));
    const int rows = int(state.range(1));
    const int stepMs = int(state.range(2));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("medidas.xlsx"));
    double seconds = 0;
    double peak = 0;
    for (auto _ : state) {
        const QByteArray out = bench::RunChild(
            "sharedtimes", QStringLiteral("%1 %2 %3 %4").arg(channels).arg(rows).arg(stepMs).arg(path));
        if (std::sscanf(out.constData(), "%lf %lf", &seconds, &peak) != 2) {
            state.SkipWithError("the workbook was not written");
            return;
        }
    }
    state.counters["write_s"] = seconds;
    state.counters["peak_over_start_MiB"] = peak;
    state.counters["file_MiB"] = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
    const QByteArray what = QStringLiteral("workbook %1 ch x %2 rows, step %3 s, times as shared texts")
                                .arg(channels).arg(rows).arg(stepMs / 1000.0).toUtf8();
    bench::TableLine((what + ", peak memory over start").constData(), peak, "MiB", 64);
    bench::TableLine((what + ", time").constData(), seconds, "s", 0);
}
BENCHMARK(BM_SharedTimes)->Args({4, 1000000, 100})->Iterations(1)->Unit(benchmark::kMillisecond);

// The command's progress part as the user meets it, in a fresh process with a widget
// application: the progress dialog runs the export and the workbook is saved, while a 1 ms
// timer on the UI thread measures the longest stretch its events waited.
// "<seconds> <longest stall ms>" for "<channels> <rows> <ms per row> <path>".
int StallChild()
{
    if (bench::ChildRole() != "stall")
        return 0;
    const bench::ExportChildArguments args = bench::ReadExportChildArguments();
    int argc = 1;
    char name[] = "bench_xlsx";
    char *argv[] = {name, nullptr};
    QApplication app(argc, argv);
    const std::unique_ptr<CRecSession> session = bench::MakeExportSession(args.channels, args.rows, args.stepMs / 1000.0);
    if (!session)
        std::_Exit(2);
    bench::EventLoopProbe meter;
    double seconds = 0;
    bool ok = false;
    QTimer::singleShot(0, [&] {
        meter.Start();
        const Clock::time_point t0 = Clock::now();
        CXLSData xls;
        if (xls.Open(args.path)) {
            ExportJobType job;
            job.session = session.get();
            job.runningNumber = 1;
            job.runPhase1 = 1;
            job.InitFromSession();
            ExportJobType::SetReportRange(session.get(), &job);
            job.SizePointArray();
            CSpreadsheetExport steps(xls, false);
            CSaveSpreadsheet dialog(&job, &steps);
            ok = dialog.DoModal() == IDOK && SaveWorkbookWithProgress(xls, nullptr) == CWorkbook::Saved;
        }
        seconds = Seconds(Clock::now() - t0);
        // One more tick after the last work, so a stall at the very end is seen too.
        QTimer::singleShot(5, [&] {
            meter.Stop();
            app.quit();
        });
    });
    app.exec();
    if (!ok)
        std::_Exit(3);
    std::printf("%.6f %.6f\n", seconds, meter.LongestStallMs());
    std::fflush(stdout);
    std::_Exit(0);
}
const bench::Child s_stallChild(StallChild);

void BM_ExportStall(benchmark::State &state)
{
    const int channels = int(state.range(0));
    const int rows = int(state.range(1));
    const int stepMs = int(state.range(2));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("medidas.xlsx"));
    double seconds = 0;
    double stall = 0;
    for (auto _ : state) {
        const QByteArray out = bench::RunChild(
            "stall", QStringLiteral("%1 %2 %3 %4").arg(channels).arg(rows).arg(stepMs).arg(path));
        if (std::sscanf(out.constData(), "%lf %lf", &seconds, &stall) != 2) {
            state.SkipWithError("the export did not run");
            return;
        }
    }
    state.counters["export_s"] = seconds;
    state.counters["longest_ui_stall_ms"] = stall;
    const QByteArray what = QStringLiteral("export %1 ch x %2 rows through its progress dialog")
                                .arg(channels).arg(rows).toUtf8();
    bench::TableLine((what + ", longest UI-thread stall").constData(), stall, "ms", 50);
}
BENCHMARK(BM_ExportStall)->Args({4, 1000000, 100})->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
