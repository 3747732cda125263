// A whole session downloaded from the logger simulator paced at 115200 8N1, with the manager's
// 50 ms tick. Reports the payload rate as a fraction of what the line can carry in block replies:
// 321 characters for every 256 bytes at 11,520 characters a second. The transfer runs in an
// event loop as in the program (the manager's timer, and the link's arrivals); also reported:
// the longest the loop went without turning, against an idle loop's.
#include "EventLoopProbe.h"

#include "comm/DownloadHost.h"
#include "comm/DownloadTransfer.h"
#include "comm/ModbusMaster.h"
#include "comm/PortReadyWatch.h"
#include "tools/loggersim/LoggerSim.h"
#include "tools/loggersim/LoggerSimServer.h"
#include "util/AppProfile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <thread>

namespace {

constexpr int kCom = 77;
constexpr double kCeilingBytesPerSecond = 11520.0 / 321.0 * 256.0;

void BM_DownloadPaced(benchmark::State &state)
{
    int argc = 0;
    static QCoreApplication *app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, nullptr);
    (void)app;
    const int sessionBytes = int(state.range(0));
    static const double idleStall = bench::EventLoopProbe::IdleStallMs(20000);
    QTemporaryDir dir;
    TsrProfile().SetRoot(dir.path());
    TsrProfile().UseShared();
    TsrProfile().WriteProfileString(QStringLiteral("Settings"), QStringLiteral("DownloadDirectory"), dir.path() + "/dl");
    TsrProfile().WriteProfileString(QStringLiteral("Settings"), QStringLiteral("DatabaseDirectory"), dir.path() + "/db");
    TsrProfile().UseOwn();

    QByteArray image(sessionBytes + 512, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char((i * 131 + (i >> 8)) & 0xFF);
    LoggerSim::CLoggerSim sim;
    sim.SetMemoryImage(image);
    sim.SetFault(QStringLiteral("pace"));
    // Second and third arguments: N and the fault (0 every Nth request unanswered, 1 every Nth
    // reply frame lost, 2 every Nth reply frame with a bad LRC).
    static const char *const kFaults[] = {"drop-every", "lose-reply", "bad-lrc"};
    if (state.range(1) > 0)
        sim.SetFault(QString::fromLatin1(kFaults[state.range(2)]), int(state.range(1)));
    LoggerSim::CLoggerSimServer server(sim);
    if (!server.StartPty()) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    TsrProfile().WriteProfileString(QStringLiteral("Ports"), QStringLiteral("COM%1").arg(kCom), server.SlavePath());
    CModBusMaster master;
    if (!master.Open(kCom - 1)) {
        state.SkipWithError("cannot open the port");
        return;
    }
    CModbusDownloadLink link(&master);
    link.SetSerialNumberText(QStringLiteral("208511RKA"));

    struct Host : IDownloadHost
    {
        IDownloadLink *link = nullptr;
        IDownloadLink *FindInstrumentBySerial(const QString &) override { return link; }
        bool OpenSessionFile(const QString &) override { return true; }
    } host;
    host.link = &link;

    double seconds = 0;
    double stall = 0, longestHandler = 0;
    int runs = 0;
    for (auto _ : state) {
        CDownloadList list;
        DownloadSessionType e;
        e.InstFolder = QStringLiteral("208511RKA");
        e.SesNum = uint16_t(++runs);
        e.TotalBytes = uint64_t(sessionBytes);
        e.StartAddress = 512;
        list.Entries.push_back(e);
        CDownloadTransfer transfer(list, nullptr);
        transfer.SetHost(&host);
        QElapsedTimer t;
        t.start();
        QEventLoop loop;
        double handler = 0;
        const auto done = [&] {
            if ((!list.HasActiveDownloads() && transfer.TransferState() == 0) || t.elapsed() > 600000)
                loop.quit();
        };
        // The manager's window: its 50 ms timer, and the link's arrivals while a transfer runs.
        CPortReadyWatch watch([&] {
            bench::TimedMs(handler, [&] { transfer.OnDataReady(); });
            done();
        });
        QTimer tick;
        tick.setInterval(50);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            bench::TimedMs(handler, [&] { transfer.Step(); });
            watch.Follow(transfer.TransferState() == CDownloadTransfer::StateRunning ? link.Port() : nullptr);
            done();
        });
        bench::EventLoopProbe probe;
        probe.Start();
        tick.start();
        loop.exec();
        tick.stop();
        watch.Follow(nullptr);
        probe.Stop();
        stall = std::max(stall, probe.LongestStallMs());
        longestHandler = std::max(longestHandler, handler);
        const double s = double(t.nsecsElapsed()) / 1e9;
        seconds += s;
        state.SetIterationTime(s);
        if (!list.Entries[0].IsComplete())
            state.SkipWithError("download did not finish");
    }
    const double rate = double(sessionBytes) * double(state.iterations()) / seconds;
    state.counters["bytes_per_s"] = rate;
    state.counters["fraction_of_line"] = rate / kCeilingBytesPerSecond;
    int lost = 0;
    for (const LoggerSim::Request &q : sim.Requests())
        lost += q.ignored;
    state.counters["requests_lost"] = lost;
    state.counters["replies_lost"] = sim.RepliesLost();
    state.counters["replies_damaged"] = sim.RepliesDamaged();
    state.counters["stall_ms"] = stall;
    state.counters["handler_ms"] = longestHandler;
    state.counters["idle_stall_ms"] = idleStall;
    master.Close();
    server.Stop();
}

} // namespace

BENCHMARK(BM_DownloadPaced)
    ->ArgNames({"bytes", "every", "fault"})
    ->Args({256 * 1024, 0, 0})
    ->Args({256 * 1024, 10, 0})
    ->Args({256 * 1024, 10, 1})
    ->Args({256 * 1024, 7, 2})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
