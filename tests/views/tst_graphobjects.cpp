// The graph object base and the waveform graph: layout, zoom and filters, harmonic values in
// each unit mode, bars and curves rendered into images, and captures of awkward shapes.

#include "WaveformFixture.h"

#include "views/GraphObject.h"
#include "views/WaveformGraph.h"

#include <QImage>
#include <QPainter>

#include <cmath>

#include <gtest/gtest.h>

using namespace wavefix;

namespace {

// Ratio of a sine's peak to its RMS value.
constexpr double kSqrt2 = 1.4142135623730951;

// A font whose "Hg" measures 15 x 16.
class FixedMetricsObject : public CBasicObject
{
protected:
    // The same size for any text, so the expected cell does not depend on the fonts installed.
    QSize TextExtent(QPainter *, const QString &) const override { return QSize(15, 16); }
};

// A white image to draw a graph into, so that any red or blue pixel found later comes from the
// graph.
struct Canvas
{
    explicit Canvas(int w = 640, int h = 320) : image(w, h, QImage::Format_ARGB32)
    {
        // QImage leaves its pixels uninitialised, and the colour counts would otherwise read
        // whatever was in memory.
        image.fill(Qt::white);
    }
    void Draw(CWaveformGraph &g)
    {
        // The painter ends with this function, so the image is complete when a test reads its
        // pixels. The rectangle is set to the whole image, replacing one set earlier.
        QPainter p(&image);
        g.SetRect(0, 0, image.width(), image.height());
        g.Draw(&p);
    }
    QImage image;
};

// Left edge of the bar of the j-th shown harmonic and channel slot s, as the bar rule places it.
int BarLeft(const GraphRect &r, int shown, int channels, int j, int s)
{
    // One pixel per harmonic is kept back before dividing, so the gap is at least 1. For a width
    // of 600, 31 harmonics and one channel, b = 569 / 31 = 18 and the gap is 42 / 31 = 1.35.
    const int b = (r.Width() - shown) / (shown * channels);
    const double gap = double(r.Width() - shown * b * channels) / shown;
    double x = r.left + 1;
    for (int i = 0; i < j; ++i)
        x += b * channels + gap;
    // Cut to a whole pixel only here, so the gap's fractions add up over the bars. In the same
    // example with left 0 the bars start at 1, 20 and 39, from 1, 20.35 and 39.71.
    return int(x + s * b);
}

// The same whole-pixel width BarLeft uses; tests add half of it to the left edge to probe a bar in
// its middle, away from its borders.
int BarWidth(const GraphRect &r, int shown, int channels)
{
    return (r.Width() - shown) / (shown * channels);
}

} // namespace

TEST(BasicObjectTest, HitTestNeedsTheIdAndExcludesTheFarEdges)
{
    CBasicObject o;
    o.SetId(7);
    o.SetRect(10, 20, 110, 70);
    // A layout without a painter is enough for hit testing. The right and bottom edges lie
    // outside, so 109 and 69 are the last coordinates that hit.
    o.Layout(nullptr);
    EXPECT_TRUE(o.HitTest(QPoint(10, 20), 7));
    EXPECT_TRUE(o.HitTest(QPoint(109, 69), 7));
    EXPECT_FALSE(o.HitTest(QPoint(50, 40), 8));
    EXPECT_FALSE(o.HitTest(QPoint(110, 40), 7));
    EXPECT_FALSE(o.HitTest(QPoint(50, 70), 7));
    EXPECT_EQ(o.GetTypeCode(), 232);
}

TEST(BasicObjectTest, RelativeCoordinatesMoveThePlotToTheOriginOnlyWithAPainter)
{
    QImage image(50, 50, QImage::Format_ARGB32);
    QPainter painter(&image);
    CBasicObject o;
    // The setter returns the flag's former value, here false.
    EXPECT_FALSE(o.SetRelativeCoordinates(true));
    o.SetRect(30, 40, 130, 90);
    o.Layout(nullptr);
    EXPECT_EQ(o.GetPlotRect(), (GraphRect{30, 40, 130, 90}));
    // With a painter the plot and inner rectangles move to the origin and keep their size of 100 x
    // 50, while the object's own rectangle keeps its place.
    o.Layout(&painter);
    EXPECT_EQ(o.GetPlotRect(), (GraphRect{0, 0, 100, 50}));
    EXPECT_EQ(o.GetInnerRect(), (GraphRect{0, 0, 100, 50}));
    EXPECT_EQ(o.GetRect(), (GraphRect{30, 40, 130, 90}));
}

TEST(BasicObjectTest, CharacterCellIsHalfTheWidthOfHg)
{
    QImage image(10, 10, QImage::Format_ARGB32);
    QPainter painter(&image);
    FixedMetricsObject o;
    // Before any measurement the width is a default of 10. Measuring then halves 15 in whole
    // numbers, giving 7, and takes the full height of 16.
    EXPECT_EQ(o.GetCharWidth(), 10);
    o.UpdateCharSize(&painter);
    EXPECT_EQ(o.GetCharWidth(), 7);
    EXPECT_EQ(o.GetCharHeight(), 16);
}

TEST(BasicObjectTest, CopyTakesGeometryIdPairAndFlags)
{
    CBasicObject a;
    a.SetId(3);
    a.SetPair(4, 5);
    a.SetRect(1, 2, 3, 4);
    a.SetRelativeCoordinates(true);
    // Laid out before the copy, so the inner rectangle is set and comparing it means something.
    a.Layout(nullptr);
    CBasicObject b;
    EXPECT_TRUE(b.Copy(&a));
    EXPECT_EQ(b.GetId(), 3);
    EXPECT_EQ(b.GetPairFirst(), 4);
    EXPECT_EQ(b.GetPairSecond(), 5);
    EXPECT_EQ(b.GetRect(), a.GetRect());
    EXPECT_EQ(b.GetInnerRect(), a.GetInnerRect());
    // The setter's return value shows that the flag was copied as true.
    EXPECT_TRUE(b.SetRelativeCoordinates(false));
}

TEST(WaveformGraphTest, ZoomStopsAtItsLimits)
{
    struct Case { double scale, factor, expected; };
    // Zoom divides the scale by the factor: 400 / 0.5 = 800 and 1 / 2 = 0.5. A step past a limit,
    // such as 600 to 1200 or 0.04 to 0.02, is dropped rather than held at the limit, and a factor
    // of 0 changes nothing.
    const Case cases[] = {{600, 0.5, 600}, {400, 0.5, 800}, {0.04, 2.0, 0.04}, {1, 2.0, 0.5}, {1, 0.0, 1}};
    for (const Case &c : cases) {
        CWaveformGraph g;
        g.m_dScale = c.scale;
        g.Zoom(c.factor);
        EXPECT_DOUBLE_EQ(g.m_dScale, c.expected) << c.scale << " / " << c.factor;
    }
    CWaveformGraph g;
    g.m_dScale = 8;
    g.AutoScale();
    EXPECT_DOUBLE_EQ(g.m_dScale, 1.0);
}

TEST(WaveformGraphTest, HarmonicFilters)
{
    struct Case { int filter; bool noFundamental; std::vector<int> shown; };
    std::vector<int> odd, even, all, low;
    for (int h = 1; h <= 31; ++h) {
        (h % 2 ? odd : even).push_back(h);
        all.push_back(h);
        if (h <= 16)
            low.push_back(h);
    }
    std::vector<int> oddNoFundamental(odd.begin() + 1, odd.end());
    // Filter 1 stops at harmonic 16, 2 and 3 take odd and even ones, 4 takes odd multiples of
    // three, and the unlisted 9 acts like 0. The fundamental can be left out on top of the filter.
    const Case cases[] = {{0, false, all}, {1, false, low}, {2, false, odd},      {3, false, even},
                          {4, true, {3, 9, 15, 21, 27}},   {2, true, oddNoFundamental}, {9, false, all}};
    for (const Case &c : cases) {
        CWaveformGraph g;
        g.m_nHarmonicFilter = c.filter;
        g.m_bNoFundamental = c.noFundamental;
        std::vector<int> shown;
        // Runs past both ends of 1..31, so harmonic 0 and those from 32 on must be refused by each
        // filter.
        for (int h = 0; h <= 40; ++h)
            if (g.IsHarmonicShown(h))
                shown.push_back(h);
        EXPECT_EQ(shown, c.shown) << c.filter;
    }
}

TEST(WaveformGraphTest, HarmonicValuesInEachUnitMode)
{
    // 0.01 units a count: fundamental 100, third harmonic 20, fifth 5 (peak).
    CWaveformGraph g;
    g.m_data = MakeCapture({SineChannel(64, {{1, 10000}, {3, 2000}, {5, 500}})});
    struct Case { int mode; int h; double expected; };
    // Mode 0 gives RMS, mode 1 peak and mode 2 percent of the fundamental. Because the
    // fundamental's peak is 100, the peak and percent values come out as the same numbers.
    const Case cases[] = {
        {0, 1, 100 / kSqrt2}, {0, 3, 20 / kSqrt2}, {0, 2, 0.0}, {1, 1, 100}, {1, 3, 20},
        {1, 5, 5},            {2, 1, 100},         {2, 3, 20},  {2, 5, 5},   {2, 31, 0.0},
    };
    for (const Case &c : cases) {
        g.m_nValueMode = c.mode;
        EXPECT_NEAR(g.GetHarmonicValue(0, c.h), c.expected, 0.01) << c.mode << " h" << c.h;
    }
    // No such channel.
    EXPECT_EQ(g.GetHarmonicValue(1, 1), 0.0);
    EXPECT_EQ(g.GetHarmonicValue(-1, 1), 0.0);
}

TEST(WaveformGraphTest, ZeroFundamentalGives199Point9OnlyInPercent)
{
    // A pure DC input above its minimum RMS: every harmonic is 0.
    Channel dc;
    // Equal samples hold only a DC part, so the fundamental that percent values are divided by is
    // zero.
    dc.samples.assign(64, 5000);
    CWaveformGraph g;
    g.m_data = MakeCapture({dc});
    // RMS and peak can state a plain 0, while percent has no base to divide by and gives the fixed
    // 199.9.
    const double expected[] = {0.0, 0.0, 199.9};
    for (int mode = 0; mode < 3; ++mode) {
        g.m_nValueMode = mode;
        EXPECT_DOUBLE_EQ(g.GetHarmonicValue(0, 3), expected[mode]) << mode;
    }
    // Drawn in every mode without a bar and with a finite scale.
    for (int mode = 0; mode < 3; ++mode) {
        g.m_nDisplay = 1;
        g.m_nValueMode = mode;
        Canvas canvas;
        canvas.Draw(g);
        EXPECT_EQ(g.LastStatus(), CWaveformGraph::eDrawn);
        EXPECT_TRUE(std::isfinite(g.m_dPixelsPerUnit));
        // The 199.9 must not turn into a bar: no red pixel may appear in percent mode either.
        EXPECT_EQ(CountPixels(canvas.image, IsRedish), 0) << mode;
    }
}

TEST(WaveformGraphTest, RowsFollowTheCaptureSize)
{
    CWaveformGraph g;
    // 256 samples: harmonic 31 is there, harmonic 40 is beyond the rows and left out.
    g.m_data = MakeCapture({SineChannel(256, {{1, 10000}, {31, 1000}, {40, 3000}})});
    g.m_nValueMode = 1;
    EXPECT_NEAR(g.GetHarmonicValue(0, 31), 10.0, 0.01);
    // The count covers what the FFT measured, 256 / 2 - 1 = 127, and not the 31 harmonics kept in
    // rows. In the same way 16 samples give 7.
    EXPECT_EQ(g.Harmonics().HarmonicCount(), 127);
    EXPECT_NEAR(g.Harmonics().ChannelMax(0), 100.0, 0.01);
    // Then 16 samples: harmonics 8..31 are not measured and read 0, not the old values.
    g.m_data = MakeCapture({SineChannel(16, {{1, 10000}, {3, 1000}})});
    EXPECT_NEAR(g.GetHarmonicValue(0, 3), 10.0, 0.01);
    for (int h = 8; h <= 31; ++h)
        EXPECT_EQ(g.GetHarmonicValue(0, h), 0.0) << h;
    EXPECT_EQ(g.Harmonics().HarmonicCount(), 7);
}

TEST(WaveformGraphTest, MoreThanTwelveChannelsStayWithinTheRows)
{
    std::vector<Channel> channels;
    // Channel i has a peak of 10 * (i + 1), so each one can be told apart: index 11 reads 120, and
    // index 12 would read 130 if it had a row.
    for (int i = 0; i < 16; ++i)
        channels.push_back(SineChannel(256, {{1, 1000.0 * (i + 1)}}));
    CWaveformGraph g;
    g.m_data = MakeCapture(channels);
    g.m_nValueMode = 1;
    // All sixteen channels are switched on, so drawing too has to cope with those that have no
    // row, both as curves and as bars.
    g.m_nChannelMask = 0xFFFF;
    EXPECT_NEAR(g.GetHarmonicValue(11, 1), 120.0, 0.01);
    EXPECT_EQ(g.GetHarmonicValue(12, 1), 0.0);
    EXPECT_EQ(g.GetHarmonicValue(15, 1), 0.0);
    for (int display = 0; display < 2; ++display) {
        g.m_nDisplay = display;
        Canvas canvas(900, 400);
        canvas.Draw(g);
        EXPECT_EQ(g.LastStatus(), CWaveformGraph::eDrawn);
    }
}

TEST(WaveformGraphTest, BarHeightsInEachUnitMode)
{
    // One channel: fundamental 100, third harmonic 30 (peak).
    const double fundamental = 100.0;
    const double third = 30.0;
    for (int mode = 0; mode < 3; ++mode) {
        CWaveformGraph g;
        g.m_data = MakeCapture({SineChannel(128, {{1, fundamental * 100}, {3, third * 100}})});
        g.m_nDisplay = 1;
        g.m_nValueMode = mode;
        Canvas canvas;
        canvas.Draw(g);
        ASSERT_EQ(g.LastStatus(), CWaveformGraph::eDrawn);
        // Read after drawing, because Draw sets the rectangle and lays the graph out.
        const GraphRect r = g.GetInnerRect();
        const double H = r.Height();
        double expected1 = 0;
        double expected3 = 0;
        switch (mode) {
        case 0: { // RMS: the largest RMS value reaches H / 1.05, values rounded to 0.1
            // The scale is worked out from peak values, so RMS needs the factor of the square root
            // of two to reach the same height. The fundamental's 70.71 is rounded to 70.7 and the
            // third's 21.21 to 21.2 before scaling.
            const double ppu = H / (1.05 * fundamental) * kSqrt2;
            expected1 = ppu * std::round(fundamental / kSqrt2 * 10) / 10;
            expected3 = ppu * std::round(third / kSqrt2 * 10) / 10;
            break;
        }
        case 1: {
            const double ppu = H / (1.05 * fundamental);
            expected1 = ppu * fundamental;
            expected3 = ppu * third;
            break;
        }
        default:
            // In percent the fundamental is 100 and the third harmonic 30, so the bars are as high
            // as those for peak values.
            expected1 = H / (1.05 * fundamental) * fundamental;
            expected3 = H / (1.05 * fundamental) * third;
            break;
        }
        const int b = BarWidth(r, 31, 1);
        const int x1 = BarLeft(r, 31, 1, 0, 0) + b / 2;
        const int x3 = BarLeft(r, 31, 1, 2, 0) + b / 2;
        // Slot 1 belongs to the second harmonic, which the signal lacks. FirstRedRow gives the
        // bottom when it finds no red, meaning a bar of height 0.
        const int x2 = BarLeft(r, 31, 1, 1, 0) + b / 2;
        // Heights may differ by one from the unrounded FFT amplitude.
        EXPECT_NEAR(r.bottom - FirstRedRow(canvas.image, x1, r.top, r.bottom), int(expected1), 1) << mode;
        EXPECT_NEAR(r.bottom - FirstRedRow(canvas.image, x3, r.top, r.bottom), int(expected3), 1) << mode;
        EXPECT_EQ(FirstRedRow(canvas.image, x2, r.top, r.bottom), r.bottom) << mode;
    }
}

TEST(WaveformGraphTest, PeakFundamentalOfASineReachesHeightOver105AndTheGridStepIsTen)
{
    CWaveformGraph g;
    g.m_data = MakeCapture({SineChannel(64, {{1, 10000}})});
    g.m_nDisplay = 1;
    g.m_nValueMode = 1;
    Canvas canvas;
    canvas.Draw(g);
    const GraphRect r = g.GetInnerRect();
    const int x = BarLeft(r, 31, 1, 0, 0) + BarWidth(r, 31, 1) / 2;
    EXPECT_NEAR(r.bottom - FirstRedRow(canvas.image, x, r.top, r.bottom), int(r.Height() / 1.05), 1);
    EXPECT_NEAR(g.Harmonics().ChannelMax(0), 100.0, 0.01);
    EXPECT_NEAR(g.m_dPixelsPerUnit, r.Height() / (1.05 * g.Harmonics().ChannelMax(0)), 1e-9);
    // Over 400 pixels: 0.1 and 1 give more than 40 steps, 10 gives labels 0 to 100.
    double step = 0;
    int count = 0;
    CWaveformGraph::CalcGridStep(400, 400 / 105.0, 16, false, step, count);
    EXPECT_DOUBLE_EQ(step, 10.0);
    EXPECT_EQ(count, 10);
    // Eleven labels that do not fit double the step.
    CWaveformGraph::CalcGridStep(100, 100 / 105.0, 12, false, step, count);
    EXPECT_DOUBLE_EQ(step, 20.0);
    EXPECT_EQ(count, 5);
}

TEST(WaveformGraphTest, TwoChannelsShareTheBarWidthAndTheZoomScalesThem)
{
    CWaveformGraph g;
    g.m_data = MakeCapture({SineChannel(64, {{1, 4000}}), SineChannel(64, {{1, 8000}}, kBlue)});
    g.m_nDisplay = 1;
    g.m_nValueMode = 1;
    g.m_nChannelMask = 3;
    g.m_dScale = 0.5;
    Canvas canvas;
    canvas.Draw(g);
    const GraphRect r = g.GetInnerRect();
    const int b = BarWidth(r, 31, 2);
    // A bar one pixel wide would have no inside to probe, so the colour checks below need at least
    // two.
    ASSERT_GT(b, 1);
    // Both channels share the scale of the larger peak, 80. The first channel's 40 therefore
    // stands half as high, and the zoom of 0.5 halves both bars again.
    const double ppu = r.Height() / (1.05 * 80.0);
    EXPECT_NEAR(r.bottom - FirstRedRow(canvas.image, BarLeft(r, 31, 2, 0, 0) + b / 2, r.top, r.bottom),
                int(ppu * 40.0 * 0.5), 1);
    const int blueX = BarLeft(r, 31, 2, 0, 1) + b / 2;
    int top = r.bottom;
    // Searches downwards, so the first blue pixel is the top of the second channel's bar; without
    // one, top stays at the bottom and the height is 0.
    for (int y = r.top; y < r.bottom; ++y)
        if (IsBluish(canvas.image.pixel(blueX, y))) {
            top = y;
            break;
        }
    EXPECT_NEAR(r.bottom - top, int(ppu * 80.0 * 0.5), 1);
}

TEST(WaveformGraphTest, AutoScaleOfTheShownHarmonics)
{
    CWaveformGraph g;
    g.m_data = MakeCapture({SineChannel(64, {{1, 10000}, {3, 1000}})});
    g.m_nHarmonicFilter = 2;
    // Leaves the third harmonic, with a peak of 10, as the largest one shown against a fundamental
    // of 100.
    g.m_bNoFundamental = true;
    g.m_dScale = 3;
    g.AutoScaleHarmonics();
    // 105 against 10.5: four doublings bring 6.6 below 10.5, then one step back.
    EXPECT_DOUBLE_EQ(g.m_dScale, 8.0);
    g.m_bNoFundamental = false;
    // Starts from 8 and still gives 1, so the result does not depend on the scale set before. With
    // the fundamental shown there is nothing to enlarge.
    g.AutoScaleHarmonics();
    EXPECT_DOUBLE_EQ(g.m_dScale, 1.0);
}

TEST(WaveformGraphTest, WaveformRangeIsSymmetricWithAMargin)
{
    struct Case { std::vector<int> samples; double max; };
    // The larger magnitude gets a tenth on top: 700 counts are 7.0 and give 7.7. A flat zero line
    // gets 10, and the 0.2 of the last case would give only 0.22 and is raised to 1.
    const Case cases[] = {{{-300, 700, 0, 100}, 7.7}, {{0, 0, 0, 0}, 10.0}, {{10, -20, 5, 1}, 1.0}};
    for (const Case &c : cases) {
        Channel ch;
        ch.samples = c.samples;
        // With a minimum of zero, the capture of zeros is not left out as too low before its range
        // is computed.
        ch.minimumRms = 0.0;
        CWaveformGraph g;
        g.m_data = MakeCapture({ch});
        g.CalcValueRange(2);
        EXPECT_NEAR(g.m_dMaxValue, c.max, 1e-9);
        EXPECT_NEAR(g.m_dMinValue, -c.max, 1e-9);
    }
}

TEST(WaveformGraphTest, CurvePassesThroughTheScaledSamples)
{
    const int n = 64;
    CWaveformGraph g;
    g.m_data = MakeCapture({SineChannel(n, {{1, 5000}})});
    g.m_nLeftQuantity = 2;
    Canvas canvas;
    canvas.Draw(g);
    ASSERT_EQ(g.LastStatus(), CWaveformGraph::eDrawn);
    const GraphRect r = g.GetInnerRect();
    // A tenth more than the peak of 50 gives 55, so the peak lies 5 / 110 of the plot's height
    // below its top.
    const double max = 50.0 * 1.1;
    const double ppu = r.Height() / (2 * max);
    // 64 samples span 63 intervals, with one pixel left free at each side of the plot.
    const double step = double(r.Width() - 2) / (n - 1);
    for (int k : {0, 8, 16, 40, 48}) {
        const double v = g.m_data.m_samples[std::size_t(k)] * 0.01;
        const int x = int(r.left + 1 + k * step);
        const int y = r.bottom - int(std::trunc((v + max) * ppu));
        // A neighbourhood of 3 x 3 pixels allows for the rounding of the line between samples.
        bool found = false;
        for (int dy = -1; dy <= 1 && !found; ++dy)
            for (int dx = -1; dx <= 1 && !found; ++dx)
                found = IsRedish(canvas.image.pixel(x + dx, y + dy));
        EXPECT_TRUE(found) << k;
    }
    // The peak stays inside the plot, a tenth of the half-height below its top.
    EXPECT_GT(FirstRedRow(canvas.image, int(r.left + 1 + 16 * step), r.top, r.bottom), r.top + r.Height() / 25);
}

TEST(WaveformGraphTest, ChannelsOfOtherQuantitiesOrTooLowAreNotDrawn)
{
    Channel low = SineChannel(64, {{1, 5000}});
    // The sine's RMS is about 35.4 units, far below this minimum, so the channel counts as too low
    // both as a curve and as bars.
    low.minimumRms = 1000.0;
    Channel other = SineChannel(64, {{1, 5000}}, kBlue);
    // Curves belong to the quantity of their axis, so this channel gets none, though its signal is
    // strong enough.
    other.quantity = 7;
    CWaveformGraph g;
    g.m_data = MakeCapture({low, other});
    g.m_nChannelMask = 3;
    Canvas canvas;
    canvas.Draw(g);
    EXPECT_EQ(CountPixels(canvas.image, IsRedish), 0);
    EXPECT_EQ(CountPixels(canvas.image, IsBluish), 0);
    // Bars do show the other quantity.
    g.m_nDisplay = 1;
    Canvas bars;
    bars.Draw(g);
    EXPECT_GT(CountPixels(bars.image, IsBluish), 0);
    EXPECT_EQ(CountPixels(bars.image, IsRedish), 0);
}

TEST(WaveformGraphTest, StatusOfCapturesThatCannotBeDrawn)
{
    Channel low = SineChannel(64, {{1, 5000}});
    low.minimumRms = 1000.0;
    // 300 samples are more than the 256 a test above still draws, so this capture is refused
    // although its signal is high enough.
    Channel big = SineChannel(300, {{1, 5000}});
    struct Case { CWaveformData data; int width; int display; CWaveformGraph::eDrawStatus status; };
    CWaveformData invalid = MakeCapture({SineChannel(64, {{1, 5000}})});
    // The samples stay good and only the flag is cleared, so the status can come from nothing
    // else.
    invalid.m_bValid = 0;
    const Case cases[] = {
        {MakeCapture({SineChannel(64, {{1, 5000}})}), 60, 0, CWaveformGraph::eFrameTooSmall},
        {CWaveformData(), 640, 0, CWaveformGraph::eNoData},
        {MakeCapture({low}), 640, 0, CWaveformGraph::eAllTooLow},
        {MakeCapture({low}), 640, 1, CWaveformGraph::eAllTooLow},
        {MakeCapture({big}), 640, 0, CWaveformGraph::eNotDrawable},
        {invalid, 640, 1, CWaveformGraph::eNotDrawable},
    };
    for (const Case &c : cases) {
        CWaveformGraph g;
        g.m_data = c.data;
        g.m_nDisplay = c.display;
        Canvas canvas(c.width, 300);
        canvas.Draw(g);
        EXPECT_EQ(g.LastStatus(), c.status) << c.width << " " << c.display;
    }
}

TEST(WaveformGraphTest, OneSampleAndOddSizedCapturesDrawWithoutHarmonics)
{
    // None of these sizes gives harmonics: 1 and 2 are too short to hold one below half the sample
    // count, and 3 and 100 are not powers of two. Both displays must still report a finished
    // drawing with a finite scale.
    for (int n : {1, 2, 3, 100}) {
        Channel c;
        c.samples = Sines(n, {{1, 5000}}, 3000);
        CWaveformGraph g;
        g.m_data = MakeCapture({c});
        g.m_nValueMode = 1;
        for (int display = 0; display < 2; ++display) {
            g.m_nDisplay = display;
            Canvas canvas;
            canvas.Draw(g);
            EXPECT_EQ(g.LastStatus(), CWaveformGraph::eDrawn) << n;
            EXPECT_TRUE(std::isfinite(g.m_dPixelsPerUnit));
        }
        // Values can still be asked for when no harmonic was measured; they read 0 instead of
        // failing.
        EXPECT_EQ(g.GetHarmonicValue(0, 1), 0.0) << n;
        EXPECT_EQ(g.Harmonics().HarmonicCount(), 0);
    }
}

TEST(WaveformGraphTest, CopyTakesTheCaptureAndTheSettings)
{
    CWaveformGraph a;
    a.m_data = MakeCapture({SineChannel(64, {{1, 5000}})});
    a.m_nDisplay = 1;
    a.m_nValueMode = 2;
    a.m_nChannelMask = 5;
    a.m_nHarmonicFilter = 3;
    a.m_bNoFundamental = true;
    a.m_dScale = 4;
    a.SetRect(1, 2, 300, 200);
    CWaveformGraph b;
    // The source was neither laid out nor drawn, so the copy must work from the settings alone and
    // take the base class's rectangle along with the capture.
    b.Copy(&a);
    EXPECT_EQ(b.m_nDisplay, 1);
    EXPECT_EQ(b.m_nValueMode, 2);
    EXPECT_EQ(b.m_nChannelMask, 5);
    EXPECT_EQ(b.m_nHarmonicFilter, 3);
    EXPECT_TRUE(b.m_bNoFundamental);
    EXPECT_EQ(b.m_dScale, 4);
    EXPECT_EQ(b.m_data.m_samples, a.m_data.m_samples);
    EXPECT_EQ(b.GetRect(), a.GetRect());
}
