// The trend view's value table over a session of 10^3 and of 10^7 points: the model set up for
// the session and one screen of rows painted, in the middle of the session. Nothing is made per
// row in advance, so the long session should cost at most about twice the short one.
#include "views/TrendViewTable.h"

#include "data/ChannelInfo.h"
#include "data/DataDecode.h"
#include "data/InstConfig.h"
#include "data/RecSession.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

namespace {

constexpr int kChannels = 2;

void EnsureApplication()
{
    static int argc = 1;
    static char name[] = "bench_trendtable";
    static char *argv[] = {name, nullptr};
    static QApplication *app = nullptr;
    if (!app) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        app = new QApplication(argc, argv);
    }
}

// Two channels of `points` values in one record each, a second apart.
std::unique_ptr<CRecSession> MakeSession(int points)
{
    auto stat = std::make_unique<ConfigStat>();
    stat->Config = std::make_unique<CInstConfig>();
    stat->Config->InstrumentModel = 5244;
    std::vector<sMINMAXAVG> part;
    for (int c = 0; c < kChannels; ++c) {
        stat->Config->FunctionTable.AddFunction(1, c, 0, 0, 0, 0, 1000, -1000, 1, 0, 0.0, 0.0);
        ChannelDataType ch;
        ch.Series = CChannelInfo(c, 0x0000FF, 1.0, 0.01, QStringLiteral("V"), 100000, -100000);
        ch.Series.SetPrecisionExp(2);
        ch.Series.AddNewRecord(CTime(1700000000), 0.0);
        constexpr int kPart = 1 << 16;
        for (int i = 0; i < points; i += kPart) {
            part.clear();
            for (int k = i; k < std::min(points, i + kPart); ++k) {
                const int v = (k * 37 + c * 11) % 20000 - 10000;
                part.push_back(sMINMAXAVG{{v, v + 5, v - 5}});
            }
            ch.Series.AddValues(part);
        }
        ch.Name = QStringLiteral("Canal %1").arg(c + 1);
        stat->Channels.push_back(std::move(ch));
    }
    auto session = std::make_unique<CRecSession>();
    session->TakeSessionData(std::move(stat));
    return session;
}

CRecSession *Session(int points)
{
    static std::map<int, std::unique_ptr<CRecSession>> cache;
    auto &s = cache[points];
    if (!s)
        s = MakeSession(points);
    return s.get();
}

// What showing the table of a session costs: the model set up, the table given it, scrolled to
// the middle and one screen painted.
std::int64_t ShowOneScreen(CRecSession *session, QImage &image)
{
    CTrendValueModel model;
    model.SetSession(session);
    model.BeginChannelColumns();
    for (const ChannelDataType &ch : session->GetSessionData()->Channels)
        model.AddChannelColumn(ch.Name);
    model.EndChannelColumns();
    model.SetPointCount(model.GetNumPoints());
    CTrendValueTable table;
    table.resize(image.size());
    table.SetModel(&model);
    table.EnsureRowVisible(model.rowCount() / 2);
    table.viewport()->render(&image);
    return model.CellRequests();
}

void BM_TrendTableScreen(benchmark::State &state)
{
    EnsureApplication();
    CRecSession *session = Session(int(state.range(0)));
    QImage image(900, 600, QImage::Format_ARGB32);
    std::int64_t cells = 0;
    for (auto _ : state)
        cells = ShowOneScreen(session, image);
    state.counters["points"] = double(state.range(0));
    state.counters["cells"] = double(cells);
}
BENCHMARK(BM_TrendTableScreen)->Arg(1000)->Arg(10000000)->Unit(benchmark::kMillisecond);

// Both timed in one run: the ratio of the 10^7-point table to the 10^3-point one.
void BM_TrendTableRatio(benchmark::State &state)
{
    EnsureApplication();
    CRecSession *small = Session(1000);
    CRecSession *large = Session(10000000);
    QImage image(900, 600, QImage::Format_ARGB32);
    double tSmall = 0.0;
    double tLarge = 0.0;
    std::int64_t rounds = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < 10; ++i)
            ShowOneScreen(small, image);
        tSmall += double(t.nsecsElapsed());
        t.restart();
        for (int i = 0; i < 10; ++i)
            ShowOneScreen(large, image);
        tLarge += double(t.nsecsElapsed());
        ++rounds;
    }
    state.counters["screen_1e3_ms"] = tSmall / double(rounds * 10) / 1e6;
    state.counters["screen_1e7_ms"] = tLarge / double(rounds * 10) / 1e6;
    state.counters["ratio_1e7_1e3"] = tLarge / tSmall;
}
BENCHMARK(BM_TrendTableRatio)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
