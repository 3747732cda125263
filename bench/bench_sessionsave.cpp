// Saving a 100 MB session file over an old one, the way Guardar does: the records are written to
// a new file beside the old one, flushed to disk and moved over it. Each save runs in a fresh
// process; the anchor is the same bytes written by hand to a file of the folder, flushed and
// renamed, in the same process, so that the ratio tells what the replacement itself costs.
#include "data/SessionExport.h"

#include "BenchSupport.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::size_t kBytes = std::size_t(100) << 20;
constexpr int kRuns = 5;

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double>(d).count() * 1e3; }

SessionFileRecords Records()
{
    SessionFileRecords records;
    records.pageSize = 256;
    records.serialText = QStringLiteral("1");
    records.configData.resize(kBytes);
    std::mt19937 random(64);
    for (unsigned char &b : records.configData)
        b = static_cast<unsigned char>(random());
    return records;
}

bool PlainWrite(const QByteArray &path, const std::vector<unsigned char> &bytes)
{
    const QByteArray part = path + ".plain";
    const int fd = ::open(part.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + at, std::min<std::size_t>(bytes.size() - at, 1 << 16));
        if (n <= 0)
            break;
        at += std::size_t(n);
    }
    const bool ok = at == bytes.size() && ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok && std::rename(part.constData(), (path + ".anchor").constData()) == 0;
}

// In the child: "<save ms> <plain write ms>".
int SaveChild()
{
    if (bench::ChildRole() != "session-save")
        return -1;
    const QString path = QString::fromLocal8Bit(bench::ChildArgument());
    const SessionFileRecords records = Records();
    const auto t0 = Clock::now();
    if (!SaveSessionFile(path, SessionFileWriter::Export, records))
        std::_Exit(2);
    const auto t1 = Clock::now();
    if (!PlainWrite(QFile::encodeName(path), records.configData))
        std::_Exit(3);
    std::printf("%.6f %.6f\n", Ms(t1 - t0), Ms(Clock::now() - t1));
    std::fflush(stdout);
    std::_Exit(0);
}
const bench::Child s_saveChild(SaveChild);

void BM_SaveSessionFileOverAnOldOne(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("session.snx"));
    std::vector<double> save, plain;
    for (auto _ : state) {
        for (int k = 0; k < kRuns; ++k) {
            double s = 0, p = 0;
            const QByteArray out = bench::RunChild("session-save", path);
            if (std::sscanf(out.constData(), "%lf %lf", &s, &p) != 2) {
                state.SkipWithError("the session file could not be saved");
                return;
            }
            // The first save makes the file; the others replace it, as Guardar does.
            if (k == 0)
                continue;
            save.push_back(s);
            plain.push_back(p);
        }
    }
    std::sort(save.begin(), save.end());
    std::sort(plain.begin(), plain.end());
    const double saveMs = save[save.size() / 2];
    const double plainMs = plain[plain.size() / 2];
    state.counters["file_MiB"] = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
    state.counters["save_ms"] = saveMs;
    state.counters["plain_write_ms"] = plainMs;
    bench::TableLine("save a 100 MB session file over an old one, median time", saveMs, "ms", 0);
    bench::TableLine("save a 100 MB session file over an old one, time / plain write + fsync + rename",
                     saveMs / plainMs, "x", 0);
}
BENCHMARK(BM_SaveSessionFileOverAnOldOne)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
