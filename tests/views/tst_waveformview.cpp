// The waveform and harmonics views on stored sessions: the capture list, each display and
// value mode rendered, harmonic values against the test's own arithmetic, awkward captures,
// zoom and mode buttons, and sessions closed while a view shows them.

#include "TestSupport.h"
#include "../app/OpenSessionWait.h"
#include "WaveformFixture.h"

#include "app/ExtendedMFCListCtrl.h"
#include "app/TsxDoc.h"
#include "comm/CommServices.h"
#include "data/RecSession.h"
#include "data/SessionExport.h"
#include "tools/fixtures/MemoryImageBuilder.h"
#include "util/DateTimeText.h"
#include "util/TickClock.h"
#include "views/HarmonicsView.h"
#include "views/WaveformView.h"

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include <cmath>

#include <gtest/gtest.h>

using namespace wavefix;

namespace {

// Ratio of peak to RMS for a sine. A harmonic of 100 V peak therefore reads 100 / 1.4142 = 70.71 V
// in RMS mode.
constexpr double kSqrt2 = 1.4142135623730951;

// Registered with the document on behalf of a view and hands each update on unchanged. It holds
// only a reference, so the view must outlive it. Taking a route off the document cuts its view off
// from hints while the view itself lives on.
class HintRoute : public IDocumentView
{
public:
    explicit HintRoute(CDisplayDataView &view) : m_view(view) {}
    void OnUpdate(const void *sender, ViewHint hint, const ViewHintPayload &payload) override
    {
        m_view.OnUpdate(sender, hint, payload);
    }

private:
    CDisplayDataView &m_view;
};

// Fundamental 100 V, third harmonic 30 V (peak), on channel 0; channel 1 in blue, 40 A.
CWaveformData TwoChannels(int n = 64)
{
    // Samples are stored in hundredths of the unit: 10000 stands for 100 V, 3000 for 30 V and 4000
    // for 40 A.
    Channel volts = SineChannel(n, {{1, 10000}, {3, 3000}});
    Channel amps = SineChannel(n, {{1, 4000}}, kBlue);
    amps.unit = QStringLiteral("A");
    amps.quantity = 4;
    return MakeCapture({volts, amps});
}

// Shared setup for the view tests: one document with a waveform view and a harmonics view attached
// through routes. Tests add sessions with Make, display them with Show, then render to an image
// and compare pixels or values with figures worked out here.
class WaveformViewTest : public AppTest
{
protected:
    // Declaration order matters. The services borrow the clock, the document borrows the services
    // and the routes borrow the views, so each member must come after what it refers to;
    // destruction then runs in the reverse order.
    CManualTickClock clock {5000};
    CCommServices services {clock};
    CTsxDoc doc {nullptr, &services};
    CTsxWaveformView view;
    CTsxHarmonicsView harmonics;
    HintRoute route {view};
    HintRoute harmonicsRoute {harmonics};

    void SetUp() override
    {
        for (CDisplayDataView *v : {static_cast<CDisplayDataView *>(&view), static_cast<CDisplayDataView *>(&harmonics)}) {
            v->SetViewDocument(&doc);
            // The views need a definite size, since the pixel arithmetic in the tests is derived
            // from the plot area that this size yields.
            v->resize(900, 700);
            v->OnInitialUpdate();
        }
        doc.AddView(&route);
        doc.AddView(&harmonicsRoute);
    }
    void TearDown() override
    {
        // The routes are destroyed before the document, so they are taken off its list first. One
        // test has already removed them itself by then, so removing a route twice has to be
        // harmless.
        doc.RemoveView(&route);
        doc.RemoveView(&harmonicsRoute);
    }
    // Creates a session in the document and adds the captures in the given order, so index k of
    // the vector becomes capture k. The returned pointer is good only until the document closes
    // that session.
    CRecSession *Make(const std::vector<CWaveformData> &captures)
    {
        CRecSession *s = doc.CreateSession();
        for (const CWaveformData &c : captures)
            s->AddWaveform(c);
        return s;
    }
    // Selects by session id rather than by pointer, so the view has to find the session through
    // its document.
    void Show(CRecSession *s) { view.SelectSession(s->GetSessionId(), int(ViewHint::ShowSession)); }
    // Top of the bar of harmonic h (channel slot s of c channels) in the view's last paint.
    int BarHeight(const QImage &image, int h, int slot, int channels, bool (*test)(QRgb))
    {
        const GraphRect r = view.PlotArea();
        // Whole-pixel bar width, after setting aside one pixel per harmonic group for a gap. With
        // a plot 800 wide and 2 channels: (800 - 31) / 62 = 12.
        const int b = (r.Width() - 31) / (31 * channels);
        // Pixels lost to the rounding of the width are spread over the 31 groups as a fractional
        // gap: (800 - 62 * 12) / 31 = 1.81 in the same example.
        const double gap = double(r.Width() - 31 * channels * b) / 31;
        // Harmonics count from 1, slots from 0. Harmonic 3 in slot 0 of that plot begins at left +
        // 1 + 2 * (24 + 1.81), about left + 52.6.
        const double x = r.left + 1 + (h - 1) * (b * channels + gap) + slot * b;
        // Sampling the middle of the bar keeps a rounding difference of a pixel at its edges from
        // missing it.
        const int column = int(x) + b / 2;
        // Scans downwards, so the first pixel of the wanted colour is the bar's top. A column
        // without that colour gives height 0, which the tests read as no bar.
        for (int y = r.top; y < r.bottom; ++y)
            if (test(image.pixel(column, y)))
                return r.bottom - y;
        return 0;
    }
};

} // namespace

TEST_F(WaveformViewTest, CaptureListHasOneRowPerCaptureAndThreeColumnsPerChannel)
{
    CWaveformData low = TwoChannels();
    low.m_fullScaleValues[1] = 1000.0;   // channel 2 too low
    CRecSession *s = Make({TwoChannels(), TwoChannels(), low});
    Show(s);
    CExtendedMFCListCtrl *list = view.CaptureList();
    ASSERT_EQ(list->GetItemCount(), 3);
    EXPECT_EQ(list->GetItemText(2, 0), QStringLiteral("Forma de onda 3"));
    // Two fixed columns come first, then colour, THD and RMS for each channel: 2 + 3 * 2 = 8.
    const QStringList titles = {"Instantánea",   "Fecha de inicio", "Canal 1 Color", "Canal 1 THD",
                                "Canal 1 RMS",   "Canal 2 Color",   "Canal 2 THD",   "Canal 2 RMS"};
    ASSERT_EQ(list->GetColumnCount(), titles.size());
    for (int c = 0; c < titles.size(); ++c)
        EXPECT_EQ(list->GetColumnTitle(c), titles[c]);
    const CWaveformData &first = *s->GetWaveforms()[0];
    // The expected text is put together from the capture's own time with the shared formatters, so
    // it does not depend on a fixed date.
    const std::int64_t t = first.m_tCapture.GetTime();
    EXPECT_EQ(list->GetItemText(0, 1), FormatDateText(t) + QStringLiteral(" - ") + FormatTimeText(t, 0.0, 0));
    EXPECT_EQ(list->GetItemText(0, 3), QString::asprintf("%0.01f%% THD", first.m_thdValues[0]));
    EXPECT_EQ(list->GetItemText(0, 4), QString::asprintf("%0.01f RMS", first.m_rmsValues[0]));
    // The message takes the place of both the THD and the RMS figure of the weak channel.
    EXPECT_EQ(list->GetItemText(2, 6), QStringLiteral("Entrada demasiado baja para mostrar los armónicos"));
    EXPECT_EQ(list->GetItemText(2, 7), QStringLiteral("Entrada demasiado baja para mostrar los armónicos"));
    // Despite the name, the colours go by channel: rows 0 and 1 hold like captures, yet the
    // entries are red and blue.
    EXPECT_EQ(list->m_rowColors[0], kRed);
    EXPECT_EQ(list->m_rowColors[1], kBlue);
    // The list grows with its rows, 19 pixels each plus 26: three rows give 83. Six rows would
    // need 140, but the height stops at 100, as checked further down.
    EXPECT_EQ(list->height(), 19 * 3 + 26);
    EXPECT_EQ(view.TitleCtrl()->text(), QStringLiteral("Datos de forma de onda"));
    CRecSession *six = Make(std::vector<CWaveformData>(6, TwoChannels()));
    Show(six);
    EXPECT_EQ(list->height(), 100);
    // A newly shown session starts on its first capture.
    EXPECT_EQ(view.SelectedCapture(), six->GetWaveforms()[0].get());
    view.SelectCapture(4);
    EXPECT_EQ(view.SelectedCapture(), six->GetWaveforms()[4].get());
    EXPECT_EQ(list->GetSelectedRow(), 4);
}

TEST_F(WaveformViewTest, HarmonicValuesInEachUnitMode)
{
    Show(Make({TwoChannels()}));
    view.SetMode(eWaveformViewBars);
    struct Case { int mode; int channel; int h; double expected; };
    // Value mode 0 is RMS, 1 is peak and 2 is percent of the channel's largest harmonic. So the 30
    // V third harmonic reads 21.21, 30 and 30, and the 40 A fundamental reads 100 in percent. The
    // last case asks for a harmonic the signal lacks.
    const Case cases[] = {
        {0, 0, 1, 100 / kSqrt2}, {0, 0, 3, 30 / kSqrt2}, {0, 1, 1, 40 / kSqrt2}, {1, 0, 3, 30},
        {1, 1, 1, 40},           {2, 0, 3, 30},          {2, 1, 1, 100},         {2, 0, 2, 0},
    };
    for (const Case &c : cases) {
        view.SetValueMode(c.mode);
        view.RenderClient();
        EXPECT_NEAR(view.GetHarmonicValue(c.channel, c.h), c.expected, 0.01) << c.mode << " " << c.h;
    }
}

TEST_F(WaveformViewTest, BarsInEachUnitModeAgainstTheTestsArithmetic)
{
    Show(Make({TwoChannels()}));
    view.SetMode(eWaveformViewBars);
    for (int mode = 0; mode < 3; ++mode) {
        view.SetValueMode(mode);
        const QImage image = view.RenderClient();
        const double H = view.PlotArea().Height();
        // The largest harmonic of all channels (100 V peak) sets the scale of RMS and peak.
        double ppu = H / (1.05 * 100.0) * (mode == 0 ? kSqrt2 : 1.0);
        double v1 = 100, v3 = 30, a1 = 40;
        // RMS values are rounded to one decimal before scaling, giving 70.7, 21.2 and 28.3. The
        // scale grows by the same root of two, so RMS bars stand about as high as peak bars.
        if (mode == 0) {
            v1 = std::round(100 / kSqrt2 * 10) / 10;
            v3 = std::round(30 / kSqrt2 * 10) / 10;
            a1 = std::round(40 / kSqrt2 * 10) / 10;
        }
        if (mode == 2) {
            // Each channel against its own largest harmonic.
            ppu = H / (1.05 * 100.0);
            a1 = 100;
        }
        // With a plot 420 high the peak scale is 420 / 105 = 4 pixels per volt, so 100 V reaches
        // 400 and 30 V reaches 120. In RMS mode rounding and truncation give 399 and 119, hence
        // the tolerance of one pixel.
        EXPECT_NEAR(BarHeight(image, 1, 0, 2, IsRedish), int(ppu * v1), 1) << mode;
        EXPECT_NEAR(BarHeight(image, 3, 0, 2, IsRedish), int(ppu * v3), 1) << mode;
        // In volts and amperes both channels share one scale, so 40 A stands at 160 in a plot 420
        // high. In percent the channel is measured against its own 40 A and rises to 400, level
        // with the red fundamental.
        EXPECT_NEAR(BarHeight(image, 1, 1, 2, IsBluish), int((mode == 2 ? H / (1.05 * 40) * 40 : ppu * a1)), 1)
            << mode;
        // The second harmonic is absent, so its column must be bare; this would also catch a
        // neighbouring bar drawn out of place.
        EXPECT_EQ(BarHeight(image, 2, 0, 2, IsRedish), 0) << mode;
    }
}

TEST_F(WaveformViewTest, PercentOfTheFundamentalReachesOneOver105OfThePlot)
{
    Show(Make({MakeCapture({SineChannel(128, {{1, 10000}, {5, 2000}})})}));
    view.SetMode(eWaveformViewBars);
    view.SetValueMode(2);
    const QImage image = view.RenderClient();
    // The factor 1.05 leaves headroom above the tallest bar. In a plot 420 high the fundamental
    // takes 400 pixels and the fifth harmonic, at 20 %, takes 80.
    EXPECT_NEAR(BarHeight(image, 1, 0, 1, IsRedish), int(view.PlotArea().Height() / 1.05), 1);
    EXPECT_NEAR(BarHeight(image, 5, 0, 1, IsRedish), int(view.PlotArea().Height() / 1.05 * 0.2), 1);
}

TEST_F(WaveformViewTest, WaveformsDrawVoltsLeftAndAmperesRight)
{
    Channel other = SineChannel(64, {{1, 5000}}, 0x00FF00);
    other.quantity = 7;
    CWaveformData capture = TwoChannels();
    Show(Make({capture}));
    const QImage image = view.RenderClient();
    const GraphRect r = view.PlotArea();
    // Volts: the range is the largest sample plus a tenth, the same below zero.
    double top = 0;
    // The peak of a fundamental plus a third harmonic depends on how they line up, so the range is
    // taken from the samples rather than from the two amplitudes.
    for (int k = 0; k < 64; ++k)
        top = std::max(top, capture.m_samples[std::size_t(k)] * 0.01);
    const double rangeMax = 1.1 * top;
    ASSERT_GT(rangeMax, 0);
    const int n = 64;
    // The samples span the inner width, with one step fewer than samples. For 800 pixels the step
    // is 798 / 63 = 12.67, which puts sample 20 at left + 254.
    const double step = double(r.Width() - 2) / (n - 1);
    const double ppu = r.Height() / (2 * rangeMax);
    int found = 0;
    for (int k : {0, 5, 20, 40, 55}) {
        const double v = capture.m_samples[std::size_t(k)] * 0.01;
        const int x = int(r.left + 1 + k * step);
        // Adding the range puts zero volts at half the height: v = 0 gives Height / 2 above the
        // bottom edge.
        const int y = r.bottom - int(std::trunc((v + rangeMax) * ppu));
        // A match in the 3 by 3 neighbourhood is enough, because line drawing may round
        // differently by a pixel.
        bool hit = false;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                hit = hit || IsRedish(image.pixel(x + dx, y + dy));
        found += hit ? 1 : 0;
    }
    EXPECT_EQ(found, 5);
    EXPECT_GT(CountPixels(image, IsBluish), 0);
    // A quantity other than volts and amperes stays out of the waveforms but not out of the bars.
    auto isGreen = [](QRgb p) { return qGreen(p) > qRed(p) + 60 && qGreen(p) > qBlue(p) + 60; };
    // Showing a new session also returns the view to the waveforms, so the green channel is tested
    // there first and in the bars afterwards.
    Show(Make({MakeCapture({other})}));
    EXPECT_EQ(CountPixels(view.RenderClient(), isGreen), 0);
    view.SetMode(eWaveformViewBars);
    EXPECT_GT(CountPixels(view.RenderClient(), isGreen), 0);
}

TEST_F(WaveformViewTest, HarmonicsTableInEachUnitMode)
{
    Show(Make({TwoChannels()}));
    view.SetMode(eWaveformViewTable);
    CExtendedMFCListCtrl *table = view.HarmonicsTable();
    // isVisibleTo tells whether the table would be visible if the view were shown, so the check
    // does not need a window on screen.
    EXPECT_TRUE(table->isVisibleTo(&view));
    // Indexed by value mode, then by cell: the third harmonic of channel 1 and the fundamental of
    // channel 2. RMS gives 21.2 V and 28.3 A.
    const QString expected[3][2] = {{QString::asprintf("%4.1f V", 30 / kSqrt2), QString::asprintf("%4.1f A", 40 / kSqrt2)},
                                    {QString::asprintf("%4.1f Vpk", 30.0), QString::asprintf("%4.1f Apk", 40.0)},
                                    {QString::asprintf("%4.1f %%", 30.0), QString::asprintf("%4.1f %%", 100.0)}};
    for (int mode = 0; mode < 3; ++mode) {
        view.SetValueMode(mode);
        view.RenderClient();
        // One row per harmonic, so harmonic h sits in row h - 1 and channel c, counted from 0, in
        // column c + 1 beside the order number.
        ASSERT_EQ(table->GetItemCount(), 31);
        ASSERT_EQ(table->GetColumnCount(), 3);
        EXPECT_EQ(table->GetItemText(30, 0), QStringLiteral("31"));
        EXPECT_EQ(table->GetItemText(2, 1), expected[mode][0]) << mode;
        EXPECT_EQ(table->GetItemText(0, 2), expected[mode][1]) << mode;
    }
    // Back to the waveforms: the table and the value buttons go.
    view.SetMode(eWaveformViewWaveforms);
    EXPECT_FALSE(table->isVisibleTo(&view));
    for (int id : {CTsxWaveformView::IDC_RMS, CTsxWaveformView::IDC_PEAK, CTsxWaveformView::IDC_PERCENT})
        EXPECT_FALSE(view.Button(id)->isVisibleTo(&view));
    EXPECT_TRUE(view.Button(CTsxWaveformView::IDC_WAVEFORM)->isChecked());
}

TEST_F(WaveformViewTest, PureDcChannelGivesNoBarAndNoDivisionByZero)
{
    Channel dc;
    // A constant signal has an offset but no harmonics, so its largest harmonic is zero and a
    // percentage of it would be 0 / 0.
    dc.samples.assign(64, 8000);
    CWaveformData capture = MakeCapture({dc, SineChannel(64, {{1, 10000}}, kBlue)});
    Show(Make({capture}));
    view.SetMode(eWaveformViewBars);
    for (int mode = 0; mode < 3; ++mode) {
        view.SetValueMode(mode);
        const QImage image = view.RenderClient();
        EXPECT_EQ(BarHeight(image, 1, 0, 2, IsRedish), 0) << mode;
        // The sine beside it must keep its bar, so the empty channel may not spoil the scale.
        EXPECT_GT(BarHeight(image, 1, 1, 2, IsBluish), 0) << mode;
        // In percent mode the value reads 199.9 even though no bar is drawn; in RMS and peak it is
        // plain zero.
        EXPECT_DOUBLE_EQ(view.GetHarmonicValue(0, 1), mode == 2 ? 199.9 : 0.0) << mode;
    }
    // Alone, the DC channel still paints in every mode.
    Show(Make({MakeCapture({dc})}));
    for (int display = 0; display < 3; ++display) {
        view.SetMode(display);
        const QImage image = view.RenderClient();
        EXPECT_FALSE(image.isNull());
    }
}

TEST_F(WaveformViewTest, ShortCapturesShowOnlyTheHarmonicsTheyHold)
{
    // The longest capture comes first, so that harmonics left over from it would show up once a
    // shorter one is selected.
    CRecSession *s = Make({MakeCapture({SineChannel(256, {{1, 10000}, {20, 3000}})}),
                           MakeCapture({SineChannel(16, {{1, 10000}, {3, 2000}})}),
                           MakeCapture({Channel{{1234}}})});
    Show(s);
    view.SetMode(eWaveformViewTable);
    view.SetValueMode(1);
    view.RenderClient();
    EXPECT_NEAR(view.GetHarmonicValue(0, 20), 30.0, 0.01);
    view.SelectCapture(1);
    view.RenderClient();
    // 16 samples hold harmonics 1..7: nothing is left of the 256-sample capture's 20th.
    EXPECT_EQ(view.GetHarmonicValue(0, 20), 0.0);
    EXPECT_NEAR(view.GetHarmonicValue(0, 3), 20.0, 0.01);
    CExtendedMFCListCtrl *table = view.HarmonicsTable();
    EXPECT_EQ(table->GetItemText(2, 1), QString::asprintf("%4.1f Vpk", 20.0));
    // Row 7 is harmonic 8, the first one that 16 samples cannot hold; row 19 is the 20th. Such
    // cells stay blank rather than show zero.
    EXPECT_TRUE(table->GetItemText(7, 1).isEmpty());
    EXPECT_TRUE(table->GetItemText(19, 1).isEmpty());
    // One sample: a point, no step to divide by, no harmonics.
    view.SelectCapture(2);
    for (int display = 0; display < 3; ++display) {
        view.SetMode(display);
        view.RenderClient();
    }
    EXPECT_EQ(view.Harmonics().HarmonicCount(), 0);
    EXPECT_EQ(view.GetHarmonicValue(0, 1), 0.0);
}

TEST_F(WaveformViewTest, HotBarFollowsTheMouse)
{
    Show(Make({TwoChannels()}));
    view.SetMode(eWaveformViewBars);
    view.SetValueMode(1);
    view.RenderClient();
    const GraphRect r = view.PlotArea();
    // The same bar width as in BarHeight, here for 2 channels: 31 * 2 = 62 bars.
    const int b = (r.Width() - 31) / 62;
    // One full bar plus half of the next lands in the middle of the second bar of the first group,
    // which is channel 1, harmonic 1. Staying near the bottom edge keeps the point inside the bar.
    view.SetMousePosition(QPoint(r.left + 1 + b + b / 2, r.bottom - 5));
    view.RenderClient();
    EXPECT_EQ(view.HotChannel(), 1);
    EXPECT_EQ(view.HotHarmonic(), 1);
    // A point outside the plot must clear the hot bar, reported as channel -1.
    view.SetMousePosition(QPoint(r.left - 3, r.top - 3));
    view.RenderClient();
    EXPECT_EQ(view.HotChannel(), -1);
}

TEST_F(WaveformViewTest, ZoomDoublesUpTo512AndTheCommandsFollowTheMode)
{
    Show(Make({TwoChannels()}));
    // Zoom belongs to the bars alone; the waveforms refuse it here and the table does at the end.
    EXPECT_FALSE(view.CanZoomIn());
    view.SetMode(eWaveformViewBars);
    EXPECT_TRUE(view.CanZoomIn());
    EXPECT_FALSE(view.CanZoomOut());
    std::vector<double> scales;
    while (view.CanZoomIn()) {
        // A factor of 0.5 doubles the scale. From 1 to the limit of 512 takes nine steps, as 2 to
        // the ninth is 512.
        view.ZoomHarmonics(0.5);
        scales.push_back(view.Scale());
    }
    EXPECT_EQ(scales.size(), 9u);
    EXPECT_DOUBLE_EQ(view.Scale(), 512.0);
    // At the limit a further request is ignored and leaves the scale unchanged.
    view.ZoomHarmonics(0.5);
    EXPECT_DOUBLE_EQ(view.Scale(), 512.0);
    EXPECT_TRUE(view.CanZoomAll());
    view.RenderClient();
    view.ResetZoom();
    EXPECT_DOUBLE_EQ(view.Scale(), 1.0);
    EXPECT_FALSE(view.CanZoomOut());
    // The frame's commands: in, out, all; none of the chart's others.
    view.OnZoomCommand(2);
    // Command 2 zooms in, 3 zooms out and 4 resets, so the scale goes 1, 2, 4, then 2, then back
    // to 1.
    view.OnZoomCommand(2);
    EXPECT_DOUBLE_EQ(view.Scale(), 4.0);
    view.OnZoomCommand(3);
    EXPECT_DOUBLE_EQ(view.Scale(), 2.0);
    EXPECT_TRUE(view.CanZoomCommand(4));
    EXPECT_FALSE(view.CanZoomCommand(0));
    EXPECT_FALSE(view.CanZoomCommand(5));
    view.OnZoomCommand(4);
    EXPECT_DOUBLE_EQ(view.Scale(), 1.0);
    view.SetMode(eWaveformViewTable);
    EXPECT_FALSE(view.CanZoomCommand(2));
}

TEST_F(WaveformViewTest, NewSessionStartsOnTheWaveformsAndKeepsTheValueMode)
{
    Show(Make({TwoChannels()}));
    view.SetMode(eWaveformViewTable);
    view.SetValueMode(1);
    // Clicking the real button tests its connection to the view, which a call to SetMode would
    // bypass.
    view.Button(CTsxWaveformView::IDC_BARS)->click();
    EXPECT_EQ(view.Mode(), eWaveformViewBars);
    Show(Make({TwoChannels()}));
    EXPECT_EQ(view.Mode(), eWaveformViewWaveforms);
    EXPECT_EQ(view.ValueMode(), 1);
}

TEST_F(WaveformViewTest, ClosingTheShownSessionLetsGoOfIt)
{
    CRecSession *a = Make({TwoChannels(), TwoChannels()});
    CRecSession *b = Make({TwoChannels()});
    // Each pass closes the session while another display is active, since each display has its own
    // painting to run afterwards.
    for (int display = 0; display < 3; ++display) {
        Show(a);
        harmonics.SelectSession(a->GetSessionId(), int(ViewHint::ShowSession));
        view.SetMode(display);
        view.RenderClient();
        harmonics.RenderClient();
        // The close reaches both views through their routes, and they must have let go by the time
        // the call returns, before the next paint.
        doc.CloseSession(a);
        EXPECT_EQ(view.ShownSession(), nullptr);
        EXPECT_EQ(view.SelectedCapture(), nullptr);
        EXPECT_EQ(view.CurrentSession(), nullptr);
        EXPECT_EQ(view.CaptureList()->GetItemCount(), 0);
        EXPECT_EQ(harmonics.ShownSession(), nullptr);
        // Painting and printing queries after the close touch nothing freed.
        view.RenderClient();
        harmonics.RenderClient();
        EXPECT_TRUE(view.GetSessionVersion().isEmpty());
        EXPECT_EQ(view.GetHarmonicValue(0, 1), 0.0);
        // The old pointer is dead after the close, so the next pass needs a fresh session.
        a = Make({TwoChannels()});
    }
    // Another session's close keeps the shown one.
    Show(b);
    // Here a is the session made in the last pass, which was not put on display, so closing it
    // must leave b alone.
    doc.CloseSession(a);
    EXPECT_EQ(view.ShownSession(), b);
    view.RenderClient();
}

TEST_F(WaveformViewTest, AMissedCloseHintStillDropsTheSessionBeforeThePaint)
{
    CRecSession *a = Make({TwoChannels()});
    Show(a);
    harmonics.SelectSession(a->GetSessionId(), int(ViewHint::ShowSession));
    // With the routes gone neither view hears of the close and both still hold the old session.
    // The next paint has to notice this by itself, so the checks come after rendering.
    doc.RemoveView(&route);
    doc.RemoveView(&harmonicsRoute);
    doc.CloseSession(a);
    view.RenderClient();
    harmonics.RenderClient();
    EXPECT_EQ(view.ShownSession(), nullptr);
    EXPECT_EQ(harmonics.ShownSession(), nullptr);
}

TEST_F(WaveformViewTest, HarmonicsViewShowsTheListAndOnlyTheValueAxis)
{
    CRecSession *s = Make({TwoChannels(), TwoChannels()});
    harmonics.SetCurrentSession(s);
    EXPECT_EQ(harmonics.CaptureList()->GetItemCount(), 2);
    EXPECT_EQ(harmonics.CaptureList()->GetColumnCount(), 8);
    harmonics.SetTitle();
    EXPECT_EQ(harmonics.TitleCtrl()->text(), QStringLiteral("Datos de armónicos"));
    const QImage image = harmonics.RenderClient();
    const GraphRect r = harmonics.PlotArea();
    // Only the plot area is counted; red elsewhere in the image would not matter.
    int red = 0;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            red += IsRedish(image.pixel(x, y)) ? 1 : 0;
    EXPECT_EQ(red, 0);
    // The harmonics are still computed although no bar is drawn, and the view starts in RMS mode:
    // 100 / 1.4142 = 70.71.
    EXPECT_NEAR(harmonics.GetHarmonicValue(0, 1), 100 / kSqrt2, 0.01);
    harmonics.ResetSelection();
    EXPECT_EQ(harmonics.CurrentKey(), CDisplayDataView::kNoKey);
}

TEST_F(WaveformViewTest, SessionFileCapturesAreListedWithTheirDecodedValues)
{
    using namespace fixture;
    // Builds a session file from encoded blocks, saves it and opens it again, so the captures
    // reach the view through the decoder instead of through Make.
    WaveformBlock block;
    for (int c = 0; c < 2; ++c) {
        WaveChannel ch;
        ch.decimalExponent = 1;
        // The third harmonic is 1600 / 8000 = 20 % of the fundamental, which gives a THD of 20 %.
        // As a ratio it does not depend on the channel's exponent; rounding to whole samples
        // explains the tolerance below.
        for (int k = 0; k < 64; ++k)
            ch.samples.push_back(int(std::lround(8000 * std::sin(2 * 3.14159265358979 * k / 64) +
                                                 1600 * std::sin(2 * 3.14159265358979 * 3 * k / 64))));
        block.channels.push_back(ch);
    }
    block.seconds = 86400 * 365;
    std::vector<unsigned char> list;
    ASSERT_TRUE(BuildWaveformList(5244, {block.Build(), block.Build()}, list));
    // The image holds the setup header and five ordinary readings for two channels; the waveforms
    // travel separately in the records.
    MemoryImage m(256);
    m.AddHeader(MakeHeader(MakeSetup(5244, 0x00012345, 2, 10)));
    DataRecordBlock r;
    r.widths.assign(2, 2);
    for (int k = 0; k < 5; ++k)
        r.sets.push_back({{100 + k, 0, 0}, {200 + k, 0, 0}});
    m.AddRecord(r);
    SessionFileRecords records;
    records.pageSize = 256;
    records.configData.assign(m.Bytes().begin(), m.Bytes().end());
    records.waveform = list;
    records.sessionName = QStringLiteral("ondas");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ondas.snx"));
    ASSERT_TRUE(SaveSessionFile(path, SessionFileWriter::Export, records));
    ASSERT_TRUE(OpenAndWait(doc, path));
    CRecSession *s = nullptr;
    // The document was empty before, so the one session found is the file just opened.
    for (const auto &[id, session] : doc.Sessions())
        s = session.get();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->GetWaveforms().size(), 2u);
    Show(s);
    const CWaveformData &w = *s->GetWaveforms()[1];
    EXPECT_EQ(view.CaptureList()->GetItemCount(), 2);
    EXPECT_EQ(view.CaptureList()->GetItemText(1, 3), QString::asprintf("%0.01f%% THD", w.m_thdValues[0]));
    EXPECT_NEAR(w.m_thdValues[0], 20.0, 0.1);
    view.SelectCapture(1);
    view.SetMode(eWaveformViewTable);
    view.SetValueMode(2);
    view.RenderClient();
    EXPECT_EQ(view.HarmonicsTable()->GetItemText(2, 1), QString::asprintf("%4.1f %%", 20.0));
    doc.CloseSession(s);
    EXPECT_EQ(view.ShownSession(), nullptr);
    view.RenderClient();
}

TEST_F(WaveformViewTest, PrintsTheCaptureListAndTheGraphBelowIt)
{
    CRecSession *s = Make({TwoChannels(), TwoChannels()});
    Show(s);
    harmonics.SelectSession(s->GetSessionId(), int(ViewHint::ShowSession));
    view.SetMode(eWaveformViewBars);
    QImage page(1240, 1754, QImage::Format_RGB32);
    // A new QImage has undefined contents, so it is filled before its pixels are counted.
    page.fill(Qt::white);
    EXPECT_EQ(view.PrintTo(page, [] { return true; }), 1);
    EXPECT_GT(CountPixels(page, IsRedish), 0);
    QImage second(1240, 1754, QImage::Format_RGB32);
    second.fill(Qt::white);
    EXPECT_EQ(harmonics.PrintTo(second, [] { return true; }), 1);
    // A closed session prints an empty page rather than freed captures.
    doc.CloseSession(s);
    QImage empty(1240, 1754, QImage::Format_RGB32);
    empty.fill(Qt::white);
    // The call still returns 1 after the close, so the missing red below is what shows that no
    // capture was drawn.
    EXPECT_EQ(view.PrintTo(empty, [] { return true; }), 1);
    EXPECT_EQ(CountPixels(empty, IsRedish), 0);
}

TEST_F(WaveformViewTest, CapturesOfMoreThanTwelveChannelsStayWithinTheRows)
{
    std::vector<Channel> channels;
    // Each channel gets its own amplitude, 10 to 140 in steps of 10, so a value read from the
    // wrong row would stand out. The 31st harmonic, at 5, fills the last place of every row.
    for (int i = 0; i < 14; ++i)
        channels.push_back(SineChannel(256, {{1, 1000.0 * (i + 1)}, {31, 500}}));
    Show(Make({MakeCapture(channels)}));
    EXPECT_EQ(view.CaptureList()->GetColumnCount(), 2 + 3 * 14);
    view.SetValueMode(1);
    for (int display = 0; display < 3; ++display) {
        view.SetMode(display);
        view.RenderClient();
    }
    // The harmonics table stops at 12 channels, while the capture list above has columns for all
    // 14: 2 + 42 = 44.
    EXPECT_EQ(view.HarmonicsTable()->GetColumnCount(), 1 + 12);
    // Index 11 is the last channel with a row, at 12000 * 0.01 = 120. Index 13 lies beyond the
    // rows and must read 0 rather than reach past them.
    EXPECT_NEAR(view.GetHarmonicValue(11, 1), 120.0, 0.01);
    EXPECT_NEAR(view.GetHarmonicValue(11, 31), 5.0, 0.01);
    EXPECT_EQ(view.GetHarmonicValue(13, 1), 0.0);
}

TEST(HarmonicRows, PureDcChannelBarsAreZeroInEveryMode)
{
    // The percent bars scale by the channel's largest harmonic, which a DC input does not have.
    Channel dc;
    dc.samples.assign(64, 8000);
    CHarmonicRows rows;
    ASSERT_EQ(rows.Compute(MakeCapture({dc})), 1);
    ASSERT_EQ(rows.ChannelMax(0), 0.0);
    // Checked on the rows directly, without a view. A 0 / 0 would give NaN, which is not equal to
    // 0.0, so the comparison catches that as well as a stray height.
    for (int mode = 0; mode < 3; ++mode) {
        for (int h = 1; h <= CHarmonicRows::kLastHarmonic; ++h)
            EXPECT_EQ(rows.BarPixels(0, h, mode, 2.5, 400), 0.0) << mode << " " << h;
    }
}
