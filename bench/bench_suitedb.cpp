// The suite export's channel phase on a long session: 10^7 points of one channel written into
// the session database in bounded steps, as the progress dialog runs them. Reported: time per
// 10^6 points and the longest step, i.e. the longest time Cancel waits to be served.
#include "data/ChannelInfo.h"
#include "data/DataDecode.h"
#include "data/InstConfig.h"
#include "data/RecSession.h"
#include "report/QuadrelSession.h"
#include "report/ui/ExportJob.h"
#include "report/ui/SuiteExport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

namespace {

constexpr int kPoints = 10000000;

QCoreApplication &App()
{
    static int argc = 1;
    static char name[] = "bench_suitedb";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

std::unique_ptr<CRecSession> LongSession(int points, int records)
{
    ConfigStat stat;
    stat.Config = std::make_unique<CInstConfig>();
    stat.Config->InstrumentModel = 5208;
    stat.Config->FunctionTable.AddFunction(1, 0, 0, 0, 0, 0, 1000, -1000, 1, 0, 0.0, 0.0);
    ChannelDataType ch;
    ch.Series = CChannelInfo(0, 0x0000FF, 1.0, 0.001, QStringLiteral("V"), 2000000000, -2000000000);
    const int perRecord = points / records;
    std::int64_t start = 1600000000;
    for (int r = 0; r < records; ++r) {
        ch.Series.AddNewRecord(CTime(start), 0.0);
        ch.Series.ReserveValues(perRecord);
        for (int i = 0; i < perRecord; ++i)
            ch.Series.AddValue((i * 7919) % 2000001 - 1000000);
        start += perRecord + 60;
    }
    ch.Name = QStringLiteral("V1");
    stat.Channels.push_back(std::move(ch));
    auto session = std::make_unique<CRecSession>();
    session->SetSessionData(stat);
    return session;
}

void ChannelPhase(benchmark::State &state)
{
    App();
    const int records = int(state.range(0));
    const std::unique_ptr<CRecSession> session = LongSession(kPoints, records);
    QTemporaryDir dir;
    double longestMs = 0.0;
    qint64 steps = 0;
    double totalMs = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        CQuadrelSession writer;
        const QString path = QDir(dir.path()).filePath(QStringLiteral("bench.qdb"));
        QFile::remove(path);
        if (writer.CreateDatabase(path, QString()) != 1) {
            state.SkipWithError("database not created");
            return;
        }
        ExportJobType job;
        job.session = session.get();
        job.runPhase2 = 1;
        job.InitFromSession();
        ExportJobType::SetReportRange(session.get(), &job);
        job.phase = 2;
        CSuiteExport phases(writer);
        state.ResumeTiming();
        QElapsedTimer run;
        run.start();
        while (job.phase == 2) {
            QElapsedTimer step;
            step.start();
            phases.RunStep(job);
            longestMs = std::max(longestMs, step.nsecsElapsed() / 1e6);
            ++steps;
        }
        totalMs += run.nsecsElapsed() / 1e6;
        state.PauseTiming();
        writer.Close();
        state.ResumeTiming();
    }
    const double runs = double(state.iterations());
    state.counters["ms_per_1e6_points"] = totalMs / runs / (kPoints / 1e6);
    state.counters["longest_step_ms"] = longestMs;
    state.counters["steps"] = double(steps) / runs;
}

// One [ChannelData] row of n samples stored: the one step of the channel phase whose length
// grows with the record (encoding is spread over the collecting steps).
void RowInsert(benchmark::State &state)
{
    App();
    const int n = int(state.range(0));
    std::vector<int> values(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        values[size_t(i)] = (i * 7919) % 2000001 - 1000000;
    const QByteArray encoded = EncodeSamplePoints(values);
    QTemporaryDir dir;
    CQuadrelSession writer;
    if (writer.CreateDatabase(QDir(dir.path()).filePath(QStringLiteral("rows.qdb")), QString()) != 1) {
        state.SkipWithError("database not created");
        return;
    }
    for (auto _ : state) {
        if (!writer.AddEncodedChannel(0, QStringLiteral("V1"), QStringLiteral("V"), 0, 0, 1, encoded, n, QString(), 0,
                                      CTime(1600000000), 0.0, n - 1.0, 0.001))
            state.SkipWithError("row not stored");
    }
    writer.Discard();
}

} // namespace

// One record of 10^7 points, and the same points in 100 records.
BENCHMARK(RowInsert)->Arg(1 << 18)->Arg(1 << 21)->Arg(kPoints)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(ChannelPhase)->Arg(1)->Arg(100)->Iterations(2)->Unit(benchmark::kMillisecond);
