#pragma once
// A chart on an owner widget of fixed size, rendered into an image, with series built from
// plain value lists.

#include "views/Chart.h"

#include "data/ChannelInfo.h"

#include <QImage>
#include <QWidget>

#include <memory>
#include <vector>

inline constexpr quint32 kRed = 0x0000FF;    // COLORREF of pure red
inline constexpr quint32 kBlue = 0xFF0000;   // and of pure blue
inline constexpr std::int64_t kStart = 1700000000;  // 2023-11-14, a whole second

// One record of raw values, multiplier 1, limits -1000..1000 unless given.
std::unique_ptr<CChannelInfo> MakeSeries(const std::vector<int> &values, double step = 1.0, int number = 1,
                                         quint32 colour = kRed, int upper = 1000, int lower = -1000);

class ChartHost
{
public:
    ChartHost(int width = 640, int height = 400);

    // Moves the chart's edges so that the plot is exactly w x h pixels.
    void FitPlot(int w, int h);
    // Non-live, fixed left scale bottom..top with `lines` grid lines, window of all slots.
    void FixScale(double bottom, double top, int lines);
    QImage Render(bool printing = false);

    QWidget owner;
    CChart chart;
    int width;
    int height;
};

// Whether the pixel, or one within radius of it, shows the colour.
bool NearColour(const QImage &image, int x, int y, quint32 colorref, int radius = 1);
bool IsColour(const QImage &image, int x, int y, quint32 colorref);
