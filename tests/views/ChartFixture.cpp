/*
 * Builds a series from whole numbers, draws its chart into an image without a visible window, and
 * probes that image for colours. Channels go into the chart before the scale is fixed, because the
 * horizontal window is taken from the slot count at that moment. The plot is then fitted and the
 * image rendered.
 */
#include "ChartFixture.h"

#include "util/Drawing.h"

#include <QPainter>

std::unique_ptr<CChannelInfo> MakeSeries(const std::vector<int> &values, double step, int number, quint32 colour,
                                         int upper, int lower)
{
    auto c = std::make_unique<CChannelInfo>(number, colour, step, 1.0, QStringLiteral("V"), upper, lower);
    c->AddNewRecord(CTime(kStart), 0.0);
    for (int v : values)
        c->AddValue(v);
    return c;
}

ChartHost::ChartHost(int w, int h)
    : chart(&owner)
    , width(w)
    , height(h)
{
    owner.resize(w, h);
    chart.AttachWindow(&owner);
    chart.m_bShown = true;
    chart.SetChartRect(ChartRect{0, 0, w, h});
}

QImage ChartHost::Render(bool printing)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(QColor(240, 240, 240));
    QPainter p(&image);
    chart.Draw(p, printing);
    return image;
}

void ChartHost::FitPlot(int w, int h)
{
    // The first pass lays out the plot so its size can be measured; the last one applies the moved
    // edges. A plot 560 wide fitted to 400 moves the right edge by -160. Owner and image only
    // grow, so the chart stays inside both.
    Render();
    const ChartRect plot = chart.m_rcPlot;
    ChartRect rc = chart.m_rcChart;
    rc.right += w - plot.Width();
    rc.bottom += h - plot.Height();
    width = std::max(width, rc.right);
    height = std::max(height, rc.bottom);
    owner.resize(width, height);
    chart.SetChartRect(rc);
    Render();
}

void ChartHost::FixScale(double bottom, double top, int lines)
{
    chart.m_bLive = false;
    CChartValueAxis &axis = chart.m_valueAxis;
    for (int s = 0; s < 2; ++s) {
        axis.m_dAxisMin[s] = bottom;
        axis.m_dAxisMax[s] = top;
        // Grid lines include both ends: 0 to 10 with 11 lines gives a step of 1.
        axis.m_dStep[s] = (top - bottom) / (lines - 1);
    }
    axis.m_nTotalLines = axis.m_nVisibleLines = lines;
    chart.SetVScrollInfo(lines - 1, 0, lines);
    const int n = chart.SlotCount();
    chart.SetHScrollInfo(n - 1, 0, n);
    chart.m_bRelayout = true;
}

bool IsColour(const QImage &image, int x, int y, quint32 colorref)
{
    if (x < 0 || y < 0 || x >= image.width() || y >= image.height())
        return false;
    // Antialiased lines blend into what lies below them: a pixel counts when each of its
    // channels lies nearer the colour than the light background does.
    const QColor c = image.pixelColor(x, y);
    // Pure red needs red of at least 170 and green and blue of at most 160, so white fails.
    auto near = [](int p, int t) { return t >= 128 ? p >= t - 85 : p <= t + 160; };
    return near(c.red(), ColorRefRed(colorref)) && near(c.green(), ColorRefGreen(colorref))
        && near(c.blue(), ColorRefBlue(colorref));
}

bool NearColour(const QImage &image, int x, int y, quint32 colorref, int radius)
{
    for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
            if (IsColour(image, x + dx, y + dy, colorref))
                return true;
        }
    }
    return false;
}
