// The spreadsheet writer on long trend exports: rows of a date, a time and four channels,
// against the same values written as CSV text into a zip entry at the same deflate level.
// Peak memory is the process's resident high-water mark during one run, reset before it.
#include "report/XlsData.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <string>

namespace {

constexpr int Channels = 4;

// A size line of /proc/self/status ("VmRSS:", "VmHWM:") in MiB.
double StatusMiB(const char *key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0)
            return std::stod(line.substr(std::char_traits<char>::length(key))) / 1024.0;
    }
    return 0;
}

// Resets the resident high-water mark (Linux clear_refs 5) and returns the current size.
double ResetPeakMiB()
{
    std::ofstream("/proc/self/clear_refs") << "5";
    return StatusMiB("VmRSS:");
}

double PeakMiB() { return StatusMiB("VmHWM:"); }

// Untimed start of one run: no file left from the last, the high-water mark reset.
double StartRun(benchmark::State &state, const QString &path)
{
    state.PauseTiming();
    QFile::remove(path);
    const double start = ResetPeakMiB();
    state.ResumeTiming();
    return start;
}

QString DateText(int row) { return QStringLiteral("%1/01/2026").arg(1 + row / 86400, 2, 10, QLatin1Char('0')); }
QString TimeText(int row)
{
    const int s = row % 86400;
    return QStringLiteral("%1:%2:%3").arg(s / 3600, 2, 10, QLatin1Char('0')).arg(s / 60 % 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
}
double Value(int row, int channel) { return 1000.0 * channel + 250.0 * std::sin(row * 0.001 + channel) - 20.0; }

void Report(benchmark::State &state, double startMiB, const QString &path, int rows)
{
    state.counters["peak_MiB"] = PeakMiB();
    state.counters["peak_over_start_MiB"] = PeakMiB() - startMiB;
    state.counters["file_MiB"] = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
    state.counters["rows_per_s"] = benchmark::Counter(double(rows), benchmark::Counter::kIsRate);
}

void BM_WorkbookRows(benchmark::State &state)
{
    const int rows = int(state.range(0));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("trend.xlsx"));
    double start = 0;
    for (auto _ : state) {
        start = StartRun(state, path);
        CXLSData x;
        if (!x.Open(path)) {
            state.SkipWithError("the workbook cannot be opened");
            return;
        }
        x.AddSheet(QStringLiteral("Tendencia"), 3, 2);
        x.AddStringCell(QStringLiteral("Fecha:"));
        x.AddStringCell(QStringLiteral("Hora:"));
        for (int c = 0; c < Channels; ++c)
            x.AddStringCell(QStringLiteral("Canal %1").arg(c + 1));
        x.NewRow();
        for (int r = 0; r < rows; ++r) {
            x.AddStringCell(DateText(r));
            x.AddStringCell(TimeText(r));
            for (int c = 0; c < Channels; ++c)
                x.AddNumberCell(Value(r, c));
            x.NewRow();
        }
        if (x.Save() != CWorkbook::Saved)
            state.SkipWithError("the workbook was not written");
    }
    Report(state, start, path, rows);
}
BENCHMARK(BM_WorkbookRows)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CsvRows(benchmark::State &state)
{
    const int rows = int(state.range(0));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("trend.zip"));
    double start = 0;
    for (auto _ : state) {
        start = StartRun(state, path);
        CZip zip;
        if (!zip.Open(path, CZip::ModeWrite) || !zip.OpenEntry(QStringLiteral("trend.csv"))) {
            state.SkipWithError("the archive cannot be opened");
            return;
        }
        QByteArray line = "Fecha:,Hora:";
        for (int c = 0; c < Channels; ++c)
            line += ",Canal " + QByteArray::number(c + 1);
        line += '\n';
        zip.WriteEntry(line.constData(), int(line.size()));
        for (int r = 0; r < rows; ++r) {
            line = DateText(r).toUtf8() + ',' + TimeText(r).toUtf8();
            for (int c = 0; c < Channels; ++c)
                line += ',' + FormatCellNumber(Value(r, c));
            line += '\n';
            zip.WriteEntry(line.constData(), int(line.size()));
        }
        if (!zip.CloseEntry() || !zip.Close())
            state.SkipWithError("the archive was not written");
    }
    Report(state, start, path, rows);
}
BENCHMARK(BM_CsvRows)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
