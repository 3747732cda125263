// Opening session files made to cost far more than their size, the way a user opens them: tiny
// event-logger images whose one event lies 136 years after their start (one, seven and twenty
// such sessions), and a 40 MB file of empty "k=" records. Each open runs in a fresh process
// whose trend view is already shown, with the event loop turning; the figures are the
// process's resident high-water mark, its growth over what it held before the open, and the
// longest time the loop went without turning while the file opened. Every open must end, with
// a message when nothing can be shown. A usable file opened the same way is the anchor.
#include "app/TsxDoc.h"
#include "data/SessionExport.h"
#include "tools/fixtures/MemoryImageBuilder.h"
#include "util/MessageBox.h"
#include "views/TrendView.h"

#include "BenchSupport.h"
#include "EventLoopProbe.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace {

class CountMessages : public IMessagePresenter
{
public:
    int Show(const MessageBoxRequest &) override
    {
        ++count;
        return IDOK;
    }
    int count = 0;
};

// In the child: "<peak over start MiB> <peak MiB> <longest stall ms> <messages> <sessions>".
int HostileChild()
{
    if (bench::ChildRole() != "hostile-open")
        return 0;
    static int argc = 1;
    static char name[] = "bench_hostilesessions";
    static char *argv[] = {name, nullptr};
    QApplication app(argc, argv);
    const QString path = QString::fromUtf8(bench::ChildArgument());
    CountMessages messages;
    SetMessagePresenter(&messages);
    double start = 0;
    double peak = 0;
    double stall = 0;
    std::size_t sessions = 0;
    {
        CTsxDoc doc;
        CTsxTrendView view;
        view.SetViewDocument(&doc);
        view.resize(1400, 900);
        view.OnInitialUpdate();
        view.show();
        view.repaint();
        QCoreApplication::processEvents();
        start = bench::ResetPeakMiB();
        bench::EventLoopProbe probe;
        probe.Start();
        QTimer::singleShot(50, &app, [&] {
            // The open ends in its completion; the loop runs on 50 ms after it.
            doc.QueueSessionFileOpen(path, [&](bool) {
                view.repaint();
                QTimer::singleShot(50, &app, &QCoreApplication::quit);
            });
        });
        app.exec();
        probe.Stop();
        stall = probe.LongestStallMs();
        peak = bench::PeakMiB();
        sessions = doc.Sessions().size();
    }
    SetMessagePresenter(nullptr);
    std::printf("%.3f %.3f %.3f %d %zu\n", peak - start, peak, stall, messages.count, sessions);
    std::fflush(stdout);
    std::_Exit(0);
}
const bench::Child s_hostileChild(HostileChild);

bool WriteEventFile(const QString &path, int sessions)
{
    SessionFileRecords records;
    records.pageSize = 256;
    records.serialText = QStringLiteral("77");
    records.configData = fixture::FarEventSessionsImage(sessions, 0xFFFFFFF0u);
    return SaveSessionFile(path, SessionFileWriter::Download, records);
}

// A logger's memory of three stored sessions, as the download writes it: the open that shows one.
bool WriteStoredFile(const QString &path)
{
    SessionFileRecords records;
    records.pageSize = 256;
    records.serialText = QStringLiteral("77");
    std::vector<fixture::StoredSessionPlan> plans;
    for (int k = 0; k < 3; ++k)
        plans.push_back({"Ronda" + std::to_string(k + 1), 86400 * (k + 1), 60, 1440});
    records.configData = fixture::StoredSessionsImage(5244, 77, 2, plans, "Caldera", "Sotano");
    return SaveSessionFile(path, SessionFileWriter::Download, records);
}

bool WriteEmptyRecordsFile(const QString &path, qint64 bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray chunk;
    for (int k = 0; k < 1 << 16; ++k)
        chunk += "k=;\r\n";
    if (f.write(kSessionProgramLine) < 0)
        return false;
    for (qint64 done = 0; done < bytes; done += chunk.size()) {
        if (f.write(chunk) != chunk.size())
            return false;
    }
    return true;
}

struct HostileFigures
{
    double growth = 0;
    double peak = 0;
    double stall = 0;
    int messages = 0;
    int sessions = 0;
};

bool OpenInChild(const QString &path, HostileFigures &f)
{
    const QByteArray out = bench::RunChild("hostile-open", path);
    return std::sscanf(out.constData(), "%lf %lf %lf %d %d", &f.growth, &f.peak, &f.stall, &f.messages, &f.sessions)
           == 5;
}

void BM_OpenHostileSessionFiles(benchmark::State &state)
{
    QTemporaryDir temporary;
    // TSR_HOSTILE_FILES names a folder to write the files into and keep them, to open by hand.
    const QString kept = qEnvironmentVariable("TSR_HOSTILE_FILES");
    const QDir dir(kept.isEmpty() ? temporary.path() : kept);
    struct Case
    {
        const char *label;
        const char *file;
        int sessions;   // 0: the file of empty records, -1: a usable file
    };
    const Case cases[] = {
        {"a stored session", "stored.snx", -1},
        {"1 far-event session", "one.snx", 1},
        {"7 far-event sessions", "seven.snx", 7},
        {"20 far-event sessions", "twenty.snx", 20},
        {"40 MB of empty records", "empty.snx", 0},
    };
    for (const Case &c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.file));
        const bool written = c.sessions > 0    ? WriteEventFile(path, c.sessions)
                             : c.sessions == 0 ? WriteEmptyRecordsFile(path, 40000000)
                                               : WriteStoredFile(path);
        if (!written) {
            state.SkipWithError("a session file could not be written");
            return;
        }
    }
    for (auto _ : state) {
        for (const Case &c : cases) {
            const QString path = dir.filePath(QString::fromLatin1(c.file));
            HostileFigures f;
            if (!OpenInChild(path, f)) {
                state.SkipWithError("an open did not end");
                return;
            }
            const double sizeMiB = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
            const std::string label = std::string("open ") + c.label + " (" + std::to_string(QFileInfo(path).size())
                                      + " B)";
            std::printf("%s: %d message(s), %d session(s) open, peak %.1f MiB, growth %.1f MiB\n", label.c_str(),
                        f.messages, f.sessions, f.peak, f.growth);
            if (c.sessions != 0) {
                bench::TableLine((label + ", peak memory").c_str(), f.peak, "MiB", 300);
            } else {
                bench::TableLine((label + ", memory growth / file size").c_str(), f.growth / sizeMiB, "x", 8);
            }
            bench::TableLine((label + ", longest stall").c_str(), f.stall, "ms", 100);
            bench::TableLine((label + ", sessions open + messages").c_str(), f.sessions + f.messages, "", 0);
        }
    }
}
BENCHMARK(BM_OpenHostileSessionFiles)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
