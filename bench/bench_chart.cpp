// One chart frame (trace points, axes, grid, labels and traces drawn into an image) over a
// live series of 10^4, 10^6 and 10^7 points on a plot 1200 pixels wide. Drawing is bound by
// the pixels: the frame over 10^7 points should cost at most about twice the one over 10^4.
#include "views/Chart.h"

#include "data/ChannelInfo.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

namespace {

constexpr int kPlotWidth = 1200;
constexpr int kPlotHeight = 400;

void EnsureApplication()
{
    static int argc = 1;
    static char name[] = "bench_chart";
    static char *argv[] = {name, nullptr};
    // Kept to the end of the run: the widgets of the cached frames outlive every benchmark.
    static QApplication *app = nullptr;
    if (!app) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        app = new QApplication(argc, argv);
    }
}

// A noisy sine in one record, as a long live recording holds it: four periods whatever the
// count, so that every frame draws the same picture and only the number of points differs.
// With a fixed period instead (dense), a long series fills the plot with a band of steep
// strokes, and the frame is bound by the pixels those strokes cover.
std::unique_ptr<CChannelInfo> MakeSeries(std::int64_t points, bool dense = false)
{
    auto c = std::make_unique<CChannelInfo>(1, 0x0000FF, 1.0, 0.01, QStringLiteral("V"), 100000, -100000);
    c->SetPrecisionExp(2);
    c->AddNewRecord(CTime(1700000000), 0.0);
    std::vector<sMINMAXAVG> part;
    constexpr std::int64_t kPart = 1 << 16;
    unsigned seed = 1;
    for (std::int64_t i = 0; i < points; i += kPart) {
        part.clear();
        for (std::int64_t k = i; k < std::min(points, i + kPart); ++k) {
            seed = seed * 1103515245u + 12345u;
            const double phase = dense ? double(k) * 1e-4 : 8.0 * 3.141592653589793 * double(k) / double(points);
            const int v = int(5000.0 * std::sin(phase)) + int((seed >> 16) % 200) - 100;
            part.push_back(sMINMAXAVG{{v, v + 50, v - 50}});
        }
        c->AddValues(part);
    }
    return c;
}

class Frame
{
public:
    explicit Frame(CChannelInfo *series)
        : chart(&owner)
    {
        owner.resize(kPlotWidth + 300, kPlotHeight + 200);
        chart.AttachWindow(&owner);
        chart.m_bShown = true;
        chart.m_bShowMinMax = true;
        chart.AddChannel(series);
        chart.SetChartRect(ChartRect{0, 0, kPlotWidth + 300, kPlotHeight + 200});
        Draw();
        // Make the plot exactly 1200 pixels wide.
        ChartRect rc = chart.m_rcChart;
        rc.right += kPlotWidth - chart.m_rcPlot.Width();
        chart.SetChartRect(rc);
        Draw();
    }
    // A frame of a live chart whose data changed, laid out anew as the real-time view asks at
    // every paint: layout, value scale, time texts and trace points.
    void Draw()
    {
        chart.m_bRelayout = true;
        chart.m_bPointsDirty = true;
        chart.m_valueAxis.m_bDirty = true;
        chart.m_timeAxis.m_bDirty = true;
        image.fill(QColor(240, 240, 240));
        QPainter p(&image);
        chart.Draw(p);
    }

    QWidget owner;
    CChart chart;
    QImage image{kPlotWidth + 300, kPlotHeight + 200, QImage::Format_ARGB32_Premultiplied};
};

CChannelInfo *Series(std::int64_t points, bool dense = false)
{
    static std::map<std::pair<std::int64_t, bool>, std::unique_ptr<CChannelInfo>> cache;
    auto &s = cache[{points, dense}];
    if (!s)
        s = MakeSeries(points, dense);
    return s.get();
}

void BM_ChartFrame(benchmark::State &state)
{
    EnsureApplication();
    Frame frame(Series(state.range(0)));
    for (auto _ : state)
        frame.Draw();
    state.counters["points"] = double(state.range(0));
    state.counters["plot_px"] = frame.chart.m_rcPlot.Width();
    state.counters["drawn_points"] = frame.chart.DisplayedPointCount();
}
BENCHMARK(BM_ChartFrame)->Arg(10000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);

void BM_ChartFrameDense(benchmark::State &state)
{
    EnsureApplication();
    Frame frame(Series(state.range(0), true));
    for (auto _ : state)
        frame.Draw();
    state.counters["points"] = double(state.range(0));
}
BENCHMARK(BM_ChartFrameDense)->Arg(10000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);

// The first frame of a chart that has not seen the series before: its summary is built once.
void BM_ChartFirstFrame(benchmark::State &state)
{
    EnsureApplication();
    CChannelInfo *series = Series(state.range(0));
    for (auto _ : state) {
        Frame frame(series);
        benchmark::DoNotOptimize(frame.image.constBits());
    }
}
BENCHMARK(BM_ChartFirstFrame)->Arg(10000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Both frames timed in one run: the ratio of the 10^7-point frame to the 10^4-point one.
void BM_ChartFrameRatio(benchmark::State &state)
{
    EnsureApplication();
    Frame small(Series(10000));
    Frame large(Series(10000000));
    double tSmall = 0.0;
    double tLarge = 0.0;
    std::int64_t rounds = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < 10; ++i)
            small.Draw();
        tSmall += double(t.nsecsElapsed());
        t.restart();
        for (int i = 0; i < 10; ++i)
            large.Draw();
        tLarge += double(t.nsecsElapsed());
        ++rounds;
    }
    state.counters["frame_1e4_ms"] = tSmall / double(rounds * 10) / 1e6;
    state.counters["frame_1e7_ms"] = tLarge / double(rounds * 10) / 1e6;
    state.counters["ratio_1e7_1e4"] = tLarge / tSmall;
}
BENCHMARK(BM_ChartFrameRatio)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
