// Reading a whole logger memory through the operation dialog's steps from the simulator, paced
// at the real line rate (115200 bit/s, 8N1: 11520 characters a second). Reported: the payload
// rate as a fraction of the ceiling the line allows for segment replies of this length. The
// steps run in an event loop as in the dialog (its timer, and the link's arrivals); also
// reported: the longest the loop went without turning, against an idle loop's.

#include "EventLoopProbe.h"

#include "comm/InstCommTsr.h"
#include "comm/PortReadyWatch.h"
#include "comm/InstOpsProtocol.h"
#include "comm/InstOpsSteps.h"
#include "tools/loggersim/LoggerSim.h"
#include "tools/loggersim/LoggerSimServer.h"
#include "util/AppProfile.h"
#include "util/MessageBox.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <thread>

namespace {

constexpr int kCom = 57;
constexpr int kPages = 640; // 160 KiB: enough requests that every 10th being lost shows
constexpr int kPageSize = 256;

class Window : public IOpsWindow
{
public:
    void ShowStatusText(const QString &) override {}
    void StopTimer() override {}
    void EndRun(int r) override
    {
        ended = true;
        result = r;
    }
    bool ended = false;
    int result = 0;
};

// Characters on the line for one segment reply of `words` words: ':' + 2 per byte of address,
// function, sub-function, length, 7 header bytes, the words and the LRC, then CR LF.
double ReplyChars(int words) { return 1 + 2.0 * (4 + 7 + 2 * words + 1) + 2; }

void BM_MemoryReadAtLineRate(benchmark::State &state)
{
    int argc = 0;
    static QCoreApplication *app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, nullptr);
    (void)app;
    static const double idleStall = bench::EventLoopProbe::IdleStallMs(20000);
    QTemporaryDir profileDir;
    TsrProfile().SetRoot(profileDir.path());
    TsrProfile().UseOwn();

    LoggerSim::CLoggerSim sim;
    sim.SetDirectoryWord(24, kPages);
    sim.SetDirectoryWord(25, kPageSize);
    QByteArray image(kPages * kPageSize, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char((i * 97 + i / 300) & 0xFF);
    sim.SetMemoryImage(image);
    sim.SetFault("pace");
    // The arguments: a fault (0 none, 1 every Nth request unanswered, 2 every Nth reply frame
    // lost, 3 every Nth reply frame with a bad LRC) and its N.
    static const char *const kFaults[] = {"", "drop-every", "lose-reply", "bad-lrc"};
    if (state.range(0) > 0 && state.range(1) > 0)
        sim.SetFault(kFaults[state.range(0)], int(state.range(1)));
    LoggerSim::CLoggerSimServer server(sim);
    if (!server.StartPty()) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    TsrProfile().WriteProfileString(QStringLiteral("Ports"), QStringLiteral("COM%1").arg(kCom), server.SlavePath());

    CInstCommTsr comm;
    if (!comm.Open(kCom - 1)) {
        state.SkipWithError("cannot open the simulator's port");
        return;
    }
    comm.ResetLinkLost();
    // The status block gives the memory in use; here the whole memory.
    comm.m_Config.StatusRegs.assign(21, 0);
    comm.m_Config.StatusRegs[7] = kPages;

    CCommOpsProtocol protocol(comm);
    Window window;
    CInstOpsSteps steps;
    steps.SetProtocol(&protocol);
    steps.SetWindow(&window);

    double payloadBytes = 0, seconds = 0, stall = 0, longestHandler = 0;
    int segmentLength = 0;
    for (auto _ : state) {
        window = Window();
        comm.m_Config.MemoryImage.clear();
        QElapsedTimer t;
        t.start();
        steps.PrepareReadMemory(true);
        QEventLoop loop;
        double handler = 0;
        const auto done = [&] {
            if (window.ended || t.elapsed() > 600000)
                loop.quit();
        };
        // The dialog's own cadence: its repeating 55 ms timer, and the link's arrivals.
        CPortReadyWatch watch([&] {
            bench::TimedMs(handler, [&] { steps.OnDataReady(); });
            done();
        });
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(CInstOpsSteps::kTimerPeriod);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            bench::TimedMs(handler, [&] { steps.OnTimer(); });
            watch.Follow(steps.WantsArrivals() ? &comm : nullptr);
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
        if (window.result != IDOK ||
            QByteArray(reinterpret_cast<const char *>(comm.m_Config.MemoryImage.data()),
                       qsizetype(comm.m_Config.MemoryImage.size())) != image) {
            state.SkipWithError("the memory read did not complete");
            break;
        }
        payloadBytes += image.size();
        seconds += s;
        segmentLength = steps.m_SegmentLength;
    }
    int lost = 0;
    for (const LoggerSim::Request &q : sim.Requests())
        lost += q.ignored;
    comm.Close();
    server.Stop();
    state.counters["requests_lost"] = lost;
    state.counters["replies_lost"] = sim.RepliesLost();
    state.counters["replies_damaged"] = sim.RepliesDamaged();
    state.counters["segment_requests"] = steps.m_SegmentRequests;
    state.counters["stall_ms"] = stall;
    state.counters["handler_ms"] = longestHandler;
    state.counters["idle_stall_ms"] = idleStall;
    if (seconds <= 0 || segmentLength <= 0)
        return;
    const double ceiling = 11520.0 * (2.0 * segmentLength) / ReplyChars(segmentLength);
    const double rate = payloadBytes / seconds;
    state.counters["payload_Bps"] = rate;
    state.counters["ceiling_Bps"] = ceiling;
    state.counters["fraction_of_line"] = rate / ceiling;
}

} // namespace

BENCHMARK(BM_MemoryReadAtLineRate)
    ->ArgNames({"fault", "every"})
    ->Args({0, 0})
    ->Args({1, 10})
    ->Args({2, 10})
    ->Args({3, 7})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();
