// The real-time view: the harmonic rows, value texts, status plan and event counts it computes,
// then the whole view against the logger simulator: live records in the lists and the chart
// within the poll period (also over a link that loses requests), every display mode painted,
// a signal that goes away, a link held by the download manager, and a link that goes and
// comes back.

#include "LiveViewRig.h"
#include "../app/OpenSessionWait.h"

#include "app/ExtendedMFCListCtrl.h"
#include "app/FrameCommandRules.h"
#include "data/ChannelInfo.h"
#include "data/InstConfig.h"
#include "data/InstModelTable.h"
#include "data/PcRecording.h"
#include "data/RecSession.h"
#include "data/SessionExport.h"
#include "data/SnxFile.h"
#include "data/WaveformData.h"
#include "util/FilePaths.h"
#include "util/MessageBox.h"
#include "util/NumberLocale.h"
#include "util/ResString.h"
#include "views/Chart.h"
#include "views/InstrumentPanelView.h"
#include "views/ProgramViews.h"
#include "views/RealTimeView.h"
#include "views/RealTimeViewValues.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QToolButton>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace RealtimeValues;

namespace {

// A capture of one cycle per channel: harmonic h of amplitude a (in values) for each pair, plus
// a DC part; coefficient 0.01 per count.
CWaveformData MakeCapture(int samples, const std::vector<std::vector<std::pair<int, double>>> &channels, double dc = 0.0)
{
    CWaveformData w;
    w.m_nSamples = samples;
    w.m_nChannels = int(channels.size());
    w.m_nStamp = 1;
    for (const auto &parts : channels) {
        double squares = 0.0;
        for (int k = 0; k < samples; ++k) {
            double x = dc;
            for (const auto &[h, a] : parts)
                x += a * std::cos(6.283185307179586 * h * k / samples);
            const int counts = int(std::lround(x / 0.01));
            w.m_samples.push_back(counts);
            squares += (counts * 0.01) * (counts * 0.01);
        }
        w.m_scales.push_back(0.01);
        w.m_rmsValues.push_back(std::sqrt(squares / samples));
        w.m_fullScaleValues.push_back(0.5);
    }
    return w;
}

TEST(HarmonicTable, RowsHoldTheFirst32HarmonicsOfAnyTransformSize)
{
    struct Case
    {
        int samples;
        std::vector<std::pair<int, double>> parts;
    } cases[] = {
        {16, {{1, 100.0}, {5, 20.0}}},            // 8 amplitudes: the rest of the row stays 0
        {32, {{1, 100.0}, {7, 10.0}}},
        {64, {{1, 100.0}, {31, 5.0}}},
        {128, {{1, 100.0}, {3, 30.0}, {50, 40.0}}}, // 64 amplitudes: harmonic 50 is not kept
        {256, {{1, 100.0}, {31, 2.0}, {100, 9.0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.samples);
        HarmonicTable table;
        ComputeHarmonicTable(MakeCapture(c.samples, {c.parts}), table);
        ASSERT_EQ(table.rows.size(), 1u);
        ASSERT_FALSE(table.tooLow[0]);
        for (int h = 0; h < kHarmonicSlots; ++h) {
            double expected = 0.0;
            for (const auto &[ph, a] : c.parts)
                if (ph == h && h < c.samples / 2)
                    expected = a;
            EXPECT_NEAR(table.rows[0][std::size_t(h)], expected, 0.05) << "harmonic " << h;
        }
    }
}

TEST(HarmonicTable, ASignalThatGoesLeavesNothingOfTheEarlierCapture)
{
    HarmonicTable table;
    ComputeHarmonicTable(MakeCapture(64, {{{1, 100.0}, {3, 10.0}}}), table);
    ASSERT_NEAR(table.rows[0][3], 10.0, 0.05);
    // Same table, a capture without signal, then one of a size the transform does not take.
    ComputeHarmonicTable(MakeCapture(64, {{{1, 0.001}}}), table);
    EXPECT_TRUE(table.tooLow[0]);
    for (double a : table.rows[0])
        EXPECT_EQ(a, 0.0);
    ComputeHarmonicTable(MakeCapture(48, {{{1, 100.0}}}), table);
    EXPECT_TRUE(table.tooLow[0]);
    EXPECT_EQ(HarmonicValue(table, 0, 1, 1), 0.0);
}

TEST(HarmonicTable, MoreThanTwelveChannelsEachKeepTheirOwnRow)
{
    std::vector<std::vector<std::pair<int, double>>> channels;
    for (int c = 0; c < 14; ++c)
        channels.push_back({{1, 50.0 + c}, {2 + c, 5.0}});
    HarmonicTable table;
    ComputeHarmonicTable(MakeCapture(64, channels), table);
    ASSERT_EQ(table.rows.size(), 14u);
    for (int c = 0; c < 14; ++c) {
        EXPECT_NEAR(table.rows[std::size_t(c)][1], 50.0 + c, 0.05) << c;
        EXPECT_NEAR(table.rows[std::size_t(c)][std::size_t(2 + c)], 5.0, 0.05) << c;
    }
}

TEST(HarmonicTable, ValuesByUnitAndWithoutAFundamental)
{
    HarmonicTable table;
    ComputeHarmonicTable(MakeCapture(64, {{{1, 200.0}, {3, 50.0}}, {}}, 0.0), table);
    struct Case
    {
        int unit;
        int h;
        double expected;
    } cases[] = {{0, 1, 200.0 / std::sqrt(2.0)}, {1, 1, 200.0}, {2, 1, 100.0},
                 {0, 3, 50.0 / std::sqrt(2.0)},  {1, 3, 50.0},  {2, 3, 25.0}};
    for (const Case &c : cases)
        EXPECT_NEAR(HarmonicValue(table, 0, c.h, c.unit), c.expected, 0.05) << c.unit << " " << c.h;
    // Pure DC: no fundamental. Percent has no meaning (its limit), RMS and peak are plain 0.
    ComputeHarmonicTable(MakeCapture(64, {{}}, 3.0), table);
    ASSERT_FALSE(table.tooLow[0]);
    EXPECT_EQ(HarmonicValue(table, 0, 2, 2), 199.9);
    EXPECT_EQ(HarmonicValue(table, 0, 2, 0), 0.0);
    EXPECT_EQ(HarmonicValue(table, 0, 2, 1), 0.0);
    EXPECT_EQ(FormatHarmonicCell(199.9, 2, QStringLiteral("V"), QStringLiteral("V")), QStringLiteral("199.9 %"));
    EXPECT_EQ(FormatHarmonicCell(3.5, 1, QStringLiteral("V"), QStringLiteral("A")), QStringLiteral(" 3.5 Apk"));
    EXPECT_EQ(FormatHarmonicCell(12.0, 0, QStringLiteral("V"), QStringLiteral("A")), QStringLiteral("12.0 V"));
}

TEST(RealtimeTexts, ScaledValuesAndRawRanges)
{
    EXPECT_EQ(FormatScaledValue(1.5, 2, 1.0, QStringLiteral("V")), QStringLiteral("1.50 V"));
    EXPECT_EQ(FormatScaledValue(12.5, 1, 1000.0, QStringLiteral("V")), QStringLiteral("12.5 mV"));
    EXPECT_EQ(FormatScaledValue(7.0, 0, 1e6, QStringLiteral("A")), QStringLiteral("7 uA"));
    struct Case
    {
        int v, a, b;
        bool in;
    } cases[] = {{5, 0, 10, true}, {5, 10, 0, true}, {0, 0, 10, false}, {10, 0, 10, false}, {3, 3, 3, false}};
    for (const Case &c : cases)
        EXPECT_EQ(IsInRawRange(c.v, c.a, c.b), c.in) << c.v << " " << c.a << " " << c.b;
    EXPECT_EQ(FormatBattery(270), QStringLiteral("2.70 V (Lleno)"));
    EXPECT_EQ(FormatBattery(250), QStringLiteral("2.50 V"));
    EXPECT_EQ(FormatBattery(230), QStringLiteral("2.30 V (Bajo)"));
}

TEST(RealtimeTexts, AlarmTextsByTypeAndComparison)
{
    struct Case
    {
        int type, inclusive, decimals;
        double low, high;
        const char *expected;
    } cases[] = {
        {0, 1, 1, 0.0, 0.0, "desactivado"},
        {1, 1, 1, 0.0, 12.34, "Canal2 ≥ 12.3V"},
        {1, 1, 1, 0.0, 12.25, "Canal2 ≥ 12.3V"}, // moved away from zero before rounding
        {1, 0, 0, 0.0, 12.0, "Canal2 > 12V"},
        {2, 1, 2, -1.5, 0.0, "Canal2 ≤ -1.5V"},   // trailing zeros trimmed
        {2, 0, 2, -1.125, 0.0, "Canal2 < -1.13V"},
        {3, 0, 1, 1.0, 2.0, "1V < Canal2 < 2V"},
        {4, 1, 1, 1.0, 2.0, "(Canal2 ≤ 1V) o (Canal2 ≥ 2V)"},
    };
    for (const Case &c : cases) {
        ChannelAlarmType alarm;
        alarm.AlarmType = c.type;
        alarm.AlarmInclusive = c.inclusive;
        alarm.LowLimit = c.low;
        alarm.HighLimit = c.high;
        EXPECT_EQ(BuildAlarmText(1, alarm, c.decimals, QStringLiteral("V")), QString::fromUtf8(c.expected)) << c.type;
    }
}

TEST(RealtimeTexts, SpanishTextsWriteTheDecimalComma)
{
    ScopedNumberLocale es(QLocale(QLocale::Spanish, QLocale::Spain));
    EXPECT_EQ(FormatScaledValue(138.0, 4, 1.0, QStringLiteral("Arms")), QStringLiteral("138,0000 Arms"));
    EXPECT_EQ(FormatScaledValue(-537.5, 4, 1.0, QStringLiteral("Arms")), QStringLiteral("-537,5000 Arms"));
    EXPECT_EQ(FormatScaledValue(12.5, 1, 1000.0, QStringLiteral("V")), QStringLiteral("12,5 mV"));
    EXPECT_EQ(FormatHarmonicCell(3.5, 1, QStringLiteral("V"), QStringLiteral("A")), QStringLiteral(" 3,5 Apk"));
    EXPECT_EQ(FormatHarmonicCell(99.5, 2, QStringLiteral("V"), QStringLiteral("A")), QStringLiteral("99,5 %"));
    EXPECT_EQ(FormatBattery(270), QStringLiteral("2,70 V (Lleno)"));
    ChannelAlarmType alarm;
    alarm.AlarmType = 3;
    alarm.AlarmInclusive = 0;
    alarm.LowLimit = -30.6;
    alarm.HighLimit = 10.5;
    EXPECT_EQ(BuildAlarmText(1, alarm, 1, QStringLiteral("V")), QString::fromUtf8("-30,6V < Canal2 < 10,5V"));
}

TEST(RealtimeTexts, StatusListBlocksMoveWithTheSeriesTheLinkAndTheScaling)
{
    struct Case
    {
        int n;
        bool bluetooth, scaling;
        int communication, linkType, memory;
    } cases[] = {
        {1, false, false, 17, 18, 21},  {2, false, false, 17, 18, 21}, {4, false, false, 20, 21, 26},
        {4, false, true, 20, 21, 30},   {2, true, false, 17, 23, 26},  {4, true, true, 20, 26, 30},
    };
    for (const Case &c : cases) {
        const StatusLayout l = ComputeStatusLayout(c.n, c.bluetooth, c.scaling);
        EXPECT_EQ(l.communication, c.communication) << c.n << c.bluetooth << c.scaling;
        EXPECT_EQ(l.linkType, c.linkType) << c.n << c.bluetooth << c.scaling;
        EXPECT_EQ(l.memory, c.memory) << c.n << c.bluetooth << c.scaling;
    }
}

TEST(EventCounter, EachCountLooksOnlyAtWhatArrived)
{
    CChannelInfo series(0, 0, 1.0, 1.0, QStringLiteral("ev"), 10, -10);
    series.AddNewRecord(CTime(1700000000), 0.0);
    CEventCounter counter;
    int pattern = 0;
    for (int batch = 1; batch <= 30; ++batch) {
        for (int k = 0; k < batch % 7 + 1; ++k)
            series.AddValue((pattern++ / 2) % 2); // 0 0 1 1 0 0 ...
        if (batch == 15)
            series.AddNewRecord(CTime(1700001000), 0.0);
        const int n = counter.Count(series, true);
        EXPECT_EQ(counter.LastScanned(), batch % 7 + 1) << batch;
        EXPECT_EQ(n, series.GetNumberOfEvents(true, -1, -1)) << batch;
    }
    // A series emptied (cleared live data) is counted anew.
    series.RemoveAllDataPoints();
    series.AddNewRecord(CTime(1700002000), 0.0);
    for (int v : {1, 0, 1, 0})
        series.AddValue(v);
    EXPECT_EQ(counter.Count(series, true), 2);
    EXPECT_EQ(counter.Count(series, false), 2); // nothing new: the count stands
    EXPECT_EQ(counter.LastScanned(), 0);
}

// ---------------------------------------------------------------------------------------------

using namespace liveview_test;

class RealtimeViewSim : public LiveViewRig
{
protected:
    void MakeView(bool status = false)
    {
        view = std::make_unique<CTsxRealtimeView>();
        view->SetStatusInstance(status);
        view->SetViewDocument(doc.get());
        view->OnInitialUpdate();
        view->SetClock(&clock);
        view->resize(1000, 760);
        doc->AddView(&route);
    }
    void TearDown() override
    {
        doc->RemoveView(&route);
        view.reset();
        LiveViewRig::TearDown();
    }
    bool Run(const std::function<bool()> &done, bool deadLine = false)
    {
        return Drive([&] { view->OnPollTimer(); }, done, deadLine);
    }
    // A logger with a capture, its view attached, until the capture and two values came.
    SimLogger &CapturingLogger()
    {
        SimLogger &l = AddLogger();
        l.sim.SetWaveform(SineCapture(64, {12000.0, 6000.0}, 1200));
        MakeView();
        view->AttachInstrument(l.entry->m_nInstrumentId);
        l.clock.Advance(2000);
        EXPECT_TRUE(Run([&] { return view->Capture().GetStamp() != 0 && Points(l) >= 2; }));
        return l;
    }
    // A logger whose view is attached, until three live values came.
    SimLogger &LiveLogger()
    {
        SimLogger &l = AddLogger();
        MakeView();
        view->AttachInstrument(l.entry->m_nInstrumentId);
        l.clock.Advance(3000);
        EXPECT_TRUE(Run([&] { return Points(l) >= 3; }));
        return l;
    }
    // A recording the program never stopped, so that its journal stays beside `path`.
    static void LeaveJournal(SimLogger &l, const QString &path)
    {
        CPcRecording recording;
        ASSERT_EQ(recording.Start(l.Comm().m_Config, l.Comm().m_Channels, path), CPcRecording::StartResult::Started);
        recording.TakeNewLiveValues(l.Comm().m_Channels, true);
    }
    int Points(const SimLogger &l) const
    {
        const CInstCommTsr &c = l.Comm();
        return c.m_Channels.empty() ? 0 : c.m_Channels.front().GetNumDatapoints();
    }
    QImage Paint()
    {
        view->show();
        QApplication::processEvents();
        return view->grab().toImage();
    }
    QString Cell(CExtendedMFCListCtrl *list, int row, int column) const { return list->GetItemText(row, column); }
    // The channel list has its two rows and shows a maximum in the given one.
    bool ShowsStatistics(int row) const
    {
        const QString max = Cell(view->ChannelList(), row, 4);
        return view->ChannelList()->GetItemCount() == 2 && !max.isEmpty() && max != QStringLiteral("---");
    }

    // The document's hints reach the view as the frame routes them.
    struct Route : IDocumentView
    {
        explicit Route(std::unique_ptr<CTsxRealtimeView> &v) : view(v) {}
        void OnUpdate(const void *s, ViewHint h, const ViewHintPayload &p) override
        {
            if (view)
                view->OnUpdate(s, h, p);
        }
        std::unique_ptr<CTsxRealtimeView> &view;
    };
    std::unique_ptr<CTsxRealtimeView> view;
    Route route {view};
};

// The current-value text of channel c as the series holds it.
QString ExpectedValueText(const CChannelInfo &series, int raw)
{
    return FormatScaledValue(raw * series.GetSampleMultiplier(), series.GetPrecisionExp(), 1.0, series.GetUnit());
}

class RealtimeViewLossy : public RealtimeViewSim, public ::testing::WithParamInterface<int>
{
};

TEST_P(RealtimeViewLossy, LiveRecordsReachTheListAndTheChartWithinThePeriod)
{
    SimLogger &l = AddLogger();
    if (GetParam())
        l.sim.SetFault(QStringLiteral("drop-every"), GetParam());
    MakeView();
    view->AttachInstrument(l.entry->m_nInstrumentId);
    EXPECT_EQ(view->DisplayMode(), CTsxRealtimeView::kModeTrend);
    EXPECT_EQ(view->Period(), 1000u);

    l.clock.Advance(3000);
    ASSERT_TRUE(Run([&] { return Points(l) >= 3 && view->ChannelList()->GetItemCount() == 2; }));
    for (int step = 0; step < 4; ++step) {
        SCOPED_TRACE(step);
        const int before = Points(l);
        l.clock.Advance(1000); // one more record on the logger
        const uint32_t from = clock.GetTickCount();
        const CChannelInfo &first = l.Comm().m_Channels.front();
        ASSERT_TRUE(Run([&] {
            return Points(l) > before &&
                   Cell(view->ChannelList(), 0, 2) == ExpectedValueText(first, l.sim.LiveSample(Points(l) - 1, 0));
        }));
        // Within one period of the view's clock, plus the tick that refreshes (a lost request
        // is answered on its resend, which takes the link's time-out).
        EXPECT_LE(clock.GetTickCount() - from, 1000u + 50u + (GetParam() ? 2 * 260u : 0u));
        EXPECT_EQ(Cell(view->ChannelList(), 1, 2),
                  ExpectedValueText(l.Comm().m_Channels[1], l.sim.LiveSample(Points(l) - 1, 1)));
    }
    EXPECT_EQ(Cell(view->ChannelList(), 0, 0), FormatResString(265, {QString::fromUtf16(l.Comm().GetChannelLabel(0))}));
    // The chart draws from the live series themselves.
    Paint();
    ASSERT_NE(view->Chart(), nullptr);
    ASSERT_EQ(view->Chart()->Channels().size(), 2u);
    EXPECT_EQ(view->Chart()->Channels()[0], &l.Comm().m_Channels[0]);
    EXPECT_GE(view->Chart()->Channels()[0]->GetNumDatapoints(), 7);
    EXPECT_EQ(l.entry->GetConnectionState(), csCommunicating);
}

// The shown minimum and maximum take in the value that has just arrived: in the live window
// they are those of every live sample so far, never those of the refresh before.
TEST_F(RealtimeViewSim, ShownMinimumAndMaximumHoldTheNewestValue)
{
    SimLogger &l = AddLogger();
    MakeView();
    view->AttachInstrument(l.entry->m_nInstrumentId);
    view->show();
    l.clock.Advance(3000);
    ASSERT_TRUE(Run([&] { return Points(l) >= 3 && view->ChannelList()->GetItemCount() == 2; }));
    QApplication::processEvents();
    for (int step = 0; step < 6; ++step) {
        SCOPED_TRACE(step);
        const int before = Points(l);
        l.clock.Advance(1000);
        // Until the refresh that shows the newest value as the current one.
        const CChannelInfo &first = l.Comm().m_Channels.front();
        ASSERT_TRUE(Run([&] {
            return Points(l) > before &&
                   Cell(view->ChannelList(), 0, 2) == ExpectedValueText(first, l.sim.LiveSample(Points(l) - 1, 0));
        }));
        const int n = Points(l);
        for (int ch = 0; ch < 2; ++ch) {
            int lo = INT_MAX;
            int hi = INT_MIN;
            for (int i = 0; i < n; ++i) {
                lo = std::min(lo, int(l.sim.LiveSample(i, ch)));
                hi = std::max(hi, int(l.sim.LiveSample(i, ch)));
            }
            const CChannelInfo &series = l.Comm().m_Channels[std::size_t(ch)];
            EXPECT_EQ(Cell(view->ChannelList(), ch, 3), ExpectedValueText(series, lo)) << "channel " << ch;
            EXPECT_EQ(Cell(view->ChannelList(), ch, 4), ExpectedValueText(series, hi)) << "channel " << ch;
        }
        QApplication::processEvents();
    }
}

INSTANTIATE_TEST_SUITE_P(Links, RealtimeViewLossy, ::testing::Values(0, 5),
                         [](const ::testing::TestParamInfo<int> &p) { return p.param ? "DropEvery5th" : "Clean"; });

TEST_F(RealtimeViewSim, EveryDisplayModeShowsTheCaptureAndPaints)
{
    SimLogger &l = CapturingLogger();
    ASSERT_FALSE(HasFailure());

    const QColor grey(240, 240, 240);
    struct Mode
    {
        int id;
        int mode;
    } modes[] = {{CTsxRealtimeView::IDC_WAVEFORM, CTsxRealtimeView::kModeWaveform},
                 {CTsxRealtimeView::IDC_HARMONICS, CTsxRealtimeView::kModeHarmonicBars},
                 {CTsxRealtimeView::IDC_HARMONICS_TABLE, CTsxRealtimeView::kModeHarmonicsTable},
                 {CTsxRealtimeView::IDC_TREND, CTsxRealtimeView::kModeTrend}};
    for (const Mode &m : modes) {
        SCOPED_TRACE(m.mode);
        view->Button(m.id)->click();
        EXPECT_EQ(view->DisplayMode(), m.mode);
        EXPECT_TRUE(view->Button(m.id)->isChecked());
        const QImage image = Paint();
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), view->size());
        if (m.mode != CTsxRealtimeView::kModeTrend && m.mode != CTsxRealtimeView::kModeHarmonicsTable) {
            // The capture's texts: THD, RMS and the frequency of both channels.
            for (int c = 0; c < 2; ++c) {
                EXPECT_TRUE(Cell(view->ChannelList(), c, 2).endsWith(QStringLiteral("% THD"))) << Cell(view->ChannelList(), c, 2).toStdString();
                EXPECT_TRUE(Cell(view->ChannelList(), c, 3).endsWith(QStringLiteral("RMS")));
                EXPECT_TRUE(Cell(view->ChannelList(), c, 4).endsWith(QStringLiteral(" Hz")));
            }
            const QRect g = view->GraphRect();
            // The graph's own background inside a grey frame.
            EXPECT_EQ(image.pixelColor(g.left() + 1, g.top() + 1), grey);
            EXPECT_EQ(image.pixelColor(g.left() + g.width() / 2, g.top() + 3 * g.height() / 4), QColor(255, 255, 255));
            image.save(QStringLiteral("/tmp/hrt_mode%1.png").arg(m.mode));
        }
        if (m.mode == CTsxRealtimeView::kModeHarmonicsTable) {
            // Percent of the fundamental: 100 % for harmonic 1, 10 % for the third of channel 0.
            EXPECT_EQ(view->StatusList()->GetItemCount(), 31);
            EXPECT_EQ(Cell(view->StatusList(), 0, 1), QStringLiteral("100.0 %"));
            EXPECT_EQ(Cell(view->StatusList(), 2, 1), QStringLiteral("10.0 %"));
            EXPECT_EQ(Cell(view->StatusList(), 2, 2), QStringLiteral("20.0 %"));
            view->Button(CTsxRealtimeView::IDC_UNIT_PEAK)->click();
            EXPECT_EQ(view->HarmonicUnit(), 1);
            EXPECT_TRUE(view->Button(CTsxRealtimeView::IDC_UNIT_PEAK)->isChecked());
            EXPECT_FALSE(view->Button(CTsxRealtimeView::IDC_UNIT_PERCENT)->isChecked());
            const double coefficient = view->Capture().m_scales[0];
            EXPECT_NEAR(Cell(view->StatusList(), 0, 1).section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty).toDouble(),
                        12000.0 * coefficient, 12000.0 * coefficient * 1e-3);
            view->Button(CTsxRealtimeView::IDC_UNIT_RMS)->click();
            EXPECT_NEAR(Cell(view->StatusList(), 2, 2).section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty).toDouble(),
                        1200.0 * view->Capture().m_scales[1] / std::sqrt(2.0), 0.1);
            view->Button(CTsxRealtimeView::IDC_UNIT_PERCENT)->click();
        }
    }

    // On paper: the list of the trend display and the chart below it.
    {
        QImage page(1240, 1754, QImage::Format_RGB32);
        page.fill(Qt::white);
        EXPECT_GE(view->PrintTo(page, [] { return true; }), 1);
        int inked = 0;
        for (int y = 0; y < page.height(); y += 7)
            for (int x = 0; x < page.width(); x += 7)
                inked += page.pixelColor(x, y) != QColor(Qt::white) ? 1 : 0;
        EXPECT_GT(inked, 100);
        EXPECT_EQ(view->DisplayMode(), CTsxRealtimeView::kModeTrend);
    }

    // The status instance: the status list only, with the logger's state.
    l.sim.SetRegister(LoggerSim::kStatus + LoggerSim::StatusWord::kBattery, 230);
    auto status = std::make_unique<CTsxRealtimeView>();
    status->SetStatusInstance(true);
    status->SetViewDocument(doc.get());
    status->OnInitialUpdate();
    status->SetClock(&clock);
    status->resize(1000, 760);
    status->AttachInstrument(l.entry->m_nInstrumentId);
    ASSERT_TRUE(Drive([&] { status->OnPollTimer(); }, [&] { return status->StatusList()->GetItemCount() > 20; }));
    EXPECT_EQ(status->DisplayMode(), CTsxRealtimeView::kModeStatus);
    EXPECT_EQ(Cell(status->StatusList(), 0, 0), LoadResString(2517));
    EXPECT_TRUE(status->StatusList()->IsCellBold(0, 0));
    EXPECT_EQ(Cell(status->StatusList(), 2, 1), GetInstModelCode(kModel));
    EXPECT_EQ(Cell(status->StatusList(), 17, 0), LoadResString(2518));
    ASSERT_TRUE(Drive([&] { status->OnPollTimer(); }, [&] { return Cell(status->StatusList(), 15, 1) == QStringLiteral("2.30 V (Bajo)"); }));
    EXPECT_EQ(Cell(status->StatusList(), 11, 1), LoadResString(648)); // no overload
    EXPECT_EQ(Cell(status->StatusList(), 18, 0), LoadResString(2364));
    EXPECT_EQ(Cell(status->StatusList(), 19, 1), LoadResString(2383));
    EXPECT_EQ(Cell(status->StatusList(), 21, 0), LoadResString(250));
    EXPECT_TRUE(status->StatusList()->IsCellBold(21, 0));
    EXPECT_FALSE(status->ChannelList()->isVisibleTo(status.get()));
    // "Configurar" is offered while the logger communicates.
    clock.Advance(50);
    status->OnPollTimer();
    EXPECT_TRUE(status->Button(CTsxRealtimeView::IDC_CONFIGURE)->isEnabled());
    // A link closed between cycles shows as closed at once, not as the last cycle left it (the
    // document's hints reach the view as the frame routes them).
    struct Route : IDocumentView
    {
        CTsxRealtimeView *view;
        void OnUpdate(const void *sender, ViewHint hint, const ViewHintPayload &p) override { view->OnUpdate(sender, hint, p); }
    } route;
    route.view = status.get();
    doc->AddView(&route);
    l.entry->CloseInstrument();
    doc->RemoveView(&route);
    EXPECT_EQ(Cell(status->StatusList(), 19, 1), LoadResString(2381));
    status->show();
    QApplication::processEvents();
    EXPECT_FALSE(status->grab().toImage().isNull());
}

TEST_F(RealtimeViewSim, FrequencyAndHarmonicsGoWhenTheSignalDrops)
{
    SimLogger &l = AddLogger();
    l.sim.SetWaveform(SineCapture(64, {12000.0, 6000.0}, 1200));
    MakeView();
    view->AttachInstrument(l.entry->m_nInstrumentId);
    view->Button(CTsxRealtimeView::IDC_HARMONICS_TABLE)->click();
    l.clock.Advance(2000);
    ASSERT_TRUE(Run([&] { return Cell(view->StatusList(), 2, 1) == QStringLiteral("10.0 %"); }))
        << Cell(view->StatusList(), 2, 1).toStdString() << " / " << view->StatusList()->GetItemCount() << " / "
        << view->DisplayMode() << " / " << view->Capture().GetStamp();
    EXPECT_EQ(Cell(view->ChannelList(), 0, 4), QStringLiteral("50.0 Hz"));

    // The signal goes: a capture of nothing.
    l.sim.SetWaveform(SineCapture(64, {0.0, 0.0}));
    l.clock.Advance(1000);
    ASSERT_TRUE(Run([&] { return Cell(view->ChannelList(), 0, 2) == LoadResString(255); }));
    EXPECT_EQ(Cell(view->ChannelList(), 0, 3), LoadResString(255));
    EXPECT_EQ(Cell(view->ChannelList(), 0, 4), QStringLiteral("-.-- Hz"));
    EXPECT_EQ(Cell(view->StatusList(), 0, 1), QStringLiteral(" 0.0 %"));
    EXPECT_EQ(Cell(view->StatusList(), 2, 1), QStringLiteral(" 0.0 %"));
}

TEST_F(RealtimeViewSim, ALinkTheDownloadManagerHoldsGetsNoRequest)
{
    SimLogger &l = AddLogger();
    MakeView();
    view->AttachInstrument(l.entry->m_nInstrumentId);
    l.clock.Advance(2000);
    ASSERT_TRUE(Run([&] { return Points(l) >= 2; }));
    for (int bits : {BusyFlags::Downloading, BusyFlags::Configuring}) {
        SCOPED_TRACE(bits);
        ASSERT_TRUE(Run([&] { return l.Comm().m_PollState == PollState::Idle; }));
        l.Comm().m_BusyFlags = bits;
        QThread::msleep(50);
        l.sim.ClearRequests();
        for (int i = 0; i < 100; ++i) { // five periods
            clock.Advance(50);
            view->OnPollTimer();
        }
        QThread::msleep(50);
        EXPECT_EQ(l.sim.RequestCount(), 0);
        l.Comm().m_BusyFlags = 0;
        const int before = Points(l);
        l.clock.Advance(1000);
        ASSERT_TRUE(Run([&] { return Points(l) > before; }));
    }
}

TEST_F(RealtimeViewSim, ALinkThatGoesAndComesBackIsPolledAgainWithFreshLists)
{
    SimLogger &l = AddLogger();
    MakeView();
    view->AttachInstrument(l.entry->m_nInstrumentId);
    l.clock.Advance(2000);
    ASSERT_TRUE(Run([&] { return Points(l) >= 2 && view->ChannelList()->GetItemCount() == 2; }));

    // The logger's side of the link closes and its node goes away.
    l.sim.SetFault(QStringLiteral("drop-link"));
    ASSERT_TRUE(Run([&] { return l.server->LinkDropped(); }));
    MapComPort(l.com, QStringLiteral("/nonexistent/tty-gone"));
    ASSERT_TRUE(Run([&] { return !l.entry->IsPortOpen(); }, true));
    ASSERT_TRUE(Run([&] { return l.entry->GetConnectionState() == csNoCommunication; }, true));
    EXPECT_FALSE(view->Button(CTsxRealtimeView::IDC_PAUSE)->isEnabled());
    for (int i = 0; i < 4; ++i) { // the reconnection's connect, 100 ms after the close, fails
        clock.Advance(50);
        view->OnPollTimer();
    }
    EXPECT_FALSE(l.entry->IsPortOpen());

    // The node is back, but the one reconnection has failed: the view does not look for it.
    // Connected again by the user, the live display starts again and new records flow into
    // the lists.
    l.sim.SetFault(QString());
    ASSERT_TRUE(l.Serve());
    for (int i = 0; i < 400; ++i) { // 20 s
        clock.Advance(50);
        view->OnPollTimer();
    }
    EXPECT_FALSE(l.entry->IsPortOpen());
    EXPECT_EQ(l.entry->GetConnectionState(), csNoCommunication);
    ASSERT_TRUE(l.entry->ConnectInstrument());
    FinishIdentification(l.Comm(), clock);
    const int before = Points(l);
    l.clock.Advance(2000);
    ASSERT_TRUE(Run([&] { return Points(l) > before && l.entry->GetConnectionState() == csCommunicating; }));
    EXPECT_TRUE(view->Button(CTsxRealtimeView::IDC_PAUSE)->isEnabled());
    const CChannelInfo &first = l.Comm().m_Channels.front();
    ASSERT_TRUE(Run([&] {
        return Cell(view->ChannelList(), 0, 2) == ExpectedValueText(first, first.GetRecords().back().m_values.back().v[0]);
    }));
}

TEST_F(RealtimeViewSim, EventCountsTakeOnlyTheNewValuesOfEachRefresh)
{
    SimLogger &l = AddLogger(0x00012345, true, 5256, {8, 8});
    MakeView();
    view->AttachInstrument(l.entry->m_nInstrumentId);
    l.clock.Advance(3000);
    ASSERT_TRUE(Run([&] { return Points(l) >= 3 && view->ChannelList()->GetColumnCount() == 5; }));
    ASSERT_TRUE(l.Comm().m_Config.UsesSamplePeriod != 0);
    EXPECT_EQ(view->ChannelList()->GetColumnTitle(3), LoadResString(312));
    for (int k = 0; k < 6; ++k) {
        const int before = Points(l);
        const int refreshes = view->EventRefreshes();
        l.clock.Advance(2000);
        ASSERT_TRUE(Run([&] { return Points(l) >= before + 2 && view->EventRefreshes() > refreshes + 1; }));
        const CChannelInfo &first = l.Comm().m_Channels.front();
        ASSERT_TRUE(Run([&] {
            return Cell(view->ChannelList(), 0, 3) ==
                   QString::number(first.GetNumberOfEvents(l.Comm().m_Config.InvertPolarity == 0, -1, -1));
        }));
    }
    // Every value of both series was looked at once over all those refreshes, not the whole
    // series on each.
    EXPECT_GE(view->EventRefreshes(), 12);
    EXPECT_LE(view->EventValuesScanned(), 2 * Points(l));
    EXPECT_GE(view->EventValuesScanned(), 2 * (Points(l) - 2));
}

TEST_F(RealtimeViewSim, PauseAndModeButtonsFollowTheState)
{
    SimLogger &l = AddLogger();
    MakeView();
    view->AttachInstrument(l.entry->m_nInstrumentId);
    l.clock.Advance(2000);
    ASSERT_TRUE(Run([&] { return Points(l) >= 2 && view->ChannelList()->GetItemCount() == 2; }));
    EXPECT_TRUE(view->Button(CTsxRealtimeView::IDC_TREND)->isVisibleTo(view.get()));
    EXPECT_TRUE(view->Button(CTsxRealtimeView::IDC_CLEAR)->isVisibleTo(view.get()));
    EXPECT_FALSE(view->Button(CTsxRealtimeView::IDC_FILTER_ALL)->isVisibleTo(view.get()));
    // A logger without a waveform buffer offers the trend display only.
    ASSERT_EQ(l.Comm().DirWord(19), 0);
    for (int id : {CTsxRealtimeView::IDC_WAVEFORM, CTsxRealtimeView::IDC_HARMONICS, CTsxRealtimeView::IDC_HARMONICS_TABLE})
        EXPECT_FALSE(view->Button(id)->isVisibleTo(view.get())) << id;

    view->TogglePause();
    EXPECT_TRUE(view->IsPaused());
    EXPECT_EQ(l.entry->m_Paused, 1);
    EXPECT_FALSE(view->Chart()->m_bLive);
    EXPECT_EQ(view->Button(CTsxRealtimeView::IDC_PAUSE)->toolTip(), LoadResString(459));
    // A pause survives a new attachment to the same instrument.
    view->AttachInstrument(l.entry->m_nInstrumentId);
    EXPECT_TRUE(view->Button(CTsxRealtimeView::IDC_PAUSE)->isChecked());
    view->ResetZoom();
    EXPECT_FALSE(view->IsPaused());
    EXPECT_TRUE(view->Chart()->m_bLive);

    // Harmonic bars: the filters; even and triplen selections hide "Fund.".
    view->Button(CTsxRealtimeView::IDC_HARMONICS)->click();
    EXPECT_TRUE(view->Button(CTsxRealtimeView::IDC_FUNDAMENTAL)->isVisibleTo(view.get()));
    view->Button(CTsxRealtimeView::IDC_FILTER_EVEN)->click();
    EXPECT_EQ(view->HarmonicFilter(), 3);
    EXPECT_FALSE(view->Button(CTsxRealtimeView::IDC_FUNDAMENTAL)->isVisibleTo(view.get()));
    view->Button(CTsxRealtimeView::IDC_FILTER_ALL)->click();
    EXPECT_TRUE(view->Button(CTsxRealtimeView::IDC_FUNDAMENTAL)->isVisibleTo(view.get()));
    EXPECT_FALSE(view->Button(CTsxRealtimeView::IDC_CLEAR)->isVisibleTo(view.get()));

    // Deselecting a channel row clears its bit and un-pushes "Todos los canales".
    view->Button(CTsxRealtimeView::IDC_ALL_CHANNELS)->click();
    EXPECT_TRUE(view->Button(CTsxRealtimeView::IDC_ALL_CHANNELS)->isChecked());
    view->ChannelList()->SetRowSelected(1, false);
    EXPECT_EQ(view->ChannelMask() & 2, 0);
    EXPECT_FALSE(view->Button(CTsxRealtimeView::IDC_ALL_CHANNELS)->isChecked());
}

TEST_F(RealtimeViewSim, TheSaveButtonRecordsTheLiveValuesToASessionFile)
{
    SimLogger &l = AddLogger();
    MakeView();
    view->AttachInstrument(l.entry->m_nInstrumentId);
    l.clock.Advance(2000);
    ASSERT_TRUE(Run([&] { return Points(l) >= 2 && view->ChannelList()->GetItemCount() == 2; }));

    QTemporaryDir dir;
    doc->savePath = dir.filePath(QStringLiteral("en-vivo.snx"));
    QToolButton *save = view->Button(CTsxRealtimeView::IDC_SAVE_TO_PC);
    save->click();
    ASSERT_TRUE(view->IsRecordingToPc());
    EXPECT_EQ(l.entry->m_RecordingToPc, 1);
    EXPECT_EQ(save->toolTip(), LoadResString(353));
    EXPECT_TRUE(doc->IsSessionFileInUse(doc->savePath));
    // In the trend display the clear button goes while recording; the button blinks.
    EXPECT_FALSE(view->Button(CTsxRealtimeView::IDC_CLEAR)->isVisibleTo(view.get()));
    const int phase = view->BlinkPhase();
    clock.Advance(CTsxRealtimeView::kBlinkMs + 1);
    view->OnPollTimer();
    EXPECT_NE(view->BlinkPhase(), phase);

    const int before = Points(l);
    l.clock.Advance(5000);
    ASSERT_TRUE(Run([&] { return Points(l) >= before + 5; }));
    const std::size_t sessions = doc->Sessions().size();
    save->click();
    EXPECT_FALSE(view->IsRecordingToPc());
    EXPECT_EQ(l.entry->m_RecordingToPc, 0);
    EXPECT_EQ(save->toolTip(), LoadResString(315));
    EXPECT_GT(QFileInfo(doc->savePath).size(), 0);
    // The document opened the written file as a session.
    EXPECT_TRUE(OpenSessionsEnded(*doc));
    EXPECT_EQ(doc->Sessions().size(), sessions + 1);
}

// Each capture joins a recording once: the save button pressed again on the logger's same
// capture (read anew each cycle) adds nothing, and two captures the logger made are two
// different ones in the file.
TEST_F(RealtimeViewSim, EachCaptureJoinsTheRecordingOnceAndTwoCapturesDiffer)
{
    SimLogger &l = CapturingLogger();
    ASSERT_FALSE(HasFailure());
    QTemporaryDir dir;
    doc->savePath = dir.filePath(QStringLiteral("capturas.snx"));
    QToolButton *save = view->Button(CTsxRealtimeView::IDC_SAVE_TO_PC);
    save->click();
    ASSERT_TRUE(view->IsRecordingToPc());
    view->Button(CTsxRealtimeView::IDC_WAVEFORM)->click();
    const auto nextCapture = [&] {
        const int stamp = view->Capture().GetStamp();
        return Run([&] { return view->Capture().GetStamp() != stamp; });
    };
    save->click();
    ASSERT_TRUE(nextCapture());
    save->click();   // the same capture, read again
    l.sim.SetWaveform(SineCapture(64, {9000.0, 3000.0}, 400));
    ASSERT_TRUE(nextCapture());
    ASSERT_TRUE(nextCapture());
    save->click();
    ASSERT_NE(l.entry->m_pRecSession, nullptr);
    EXPECT_EQ(l.entry->m_pRecSession->GetWaveforms().size(), 2u) << "the live session holds what the file will";
    view->Button(CTsxRealtimeView::IDC_TREND)->click();
    const int before = Points(l);
    l.clock.Advance(3000);
    ASSERT_TRUE(Run([&] { return Points(l) >= before + 3; }));
    save->click();
    ASSERT_FALSE(view->IsRecordingToPc());

    QFile file(doc->savePath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    CSnxFile snx;
    snx.Attach(&file);
    snx.ParseFile();
    snx.Detach();
    CRecSession saved;
    ASSERT_EQ(ReadSessionFileInto(snx, saved, false), 1);
    const auto &captures = saved.GetWaveforms();
    ASSERT_EQ(captures.size(), 2u);
    EXPECT_NE(captures[0]->m_samples, captures[1]->m_samples);
    EXPECT_NE(captures[0]->m_rawBlock, captures[1]->m_rawBlock);
}

// A logger without a name records under its model and serial number, never under a blank name.
TEST_F(RealtimeViewSim, ALoggerWithoutANameRecordsUnderItsModelAndSerial)
{
    SimLogger &l = AddLogger();
    l.Comm().m_Connection.DevName.clear();
    MakeView();
    view->AttachInstrument(l.entry->m_nInstrumentId);
    l.clock.Advance(2000);
    ASSERT_TRUE(Run([&] { return Points(l) >= 2; }));
    QTemporaryDir dir;
    doc->savePath = dir.filePath(QStringLiteral("sin-nombre.snx"));
    view->Button(CTsxRealtimeView::IDC_SAVE_TO_PC)->click();
    ASSERT_TRUE(view->IsRecordingToPc());
    const QString identity = GetInstModelCode(kModel) + u' ' + l.Comm().m_Config.GetSerialNumberText();
    EXPECT_TRUE(QFileInfo(doc->offeredName).fileName().startsWith(identity + u'-')) << doc->offeredName.toStdString();
    ASSERT_NE(l.entry->m_pRecSession, nullptr);
    EXPECT_EQ(l.entry->m_pRecSession->GetInstrumentName(), identity);
    view->Button(CTsxRealtimeView::IDC_SAVE_TO_PC)->click();
    EXPECT_FALSE(view->IsRecordingToPc());
}

TEST_F(RealtimeViewSim, AnInstrumentRemovedFromTheDocumentIsLetGo)
{
    SimLogger &l = AddLogger();
    MakeView();
    view->AttachInstrument(l.entry->m_nInstrumentId);
    l.clock.Advance(2000);
    ASSERT_TRUE(Run([&] { return Points(l) >= 2; }));
    l.entry->GetInstComm()->ClosePort();
    doc->RemoveInstrument(l.entry);
    l.entry = nullptr;
    loggers.clear();
    for (int i = 0; i < 5; ++i) {
        clock.Advance(50);
        view->OnPollTimer();
    }
    EXPECT_EQ(view->Instrument(), nullptr);
    EXPECT_EQ(view->ChannelList()->GetItemCount(), 0);
    Paint();
}

// The user's answer to the question of the clear button.
class AnswerBox : public IMessagePresenter
{
public:
    int Show(const MessageBoxRequest &request) override
    {
        asked << request.text;
        return answer;
    }
    int answer = IDNO;
    QStringList asked;
};

TEST_F(RealtimeViewSim, ClearAsksThenRestartsTheLiveTable)
{
    SimLogger &l = LiveLogger();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(Run([&] { return l.Comm().m_PollState == PollState::Idle; }));
    AnswerBox box;
    SetMessagePresenter(&box);
    const uint16_t restart = uint16_t(l.Comm().DirWord(12) + 11);
    struct Case
    {
        int answer;
        bool cleared;
    } cases[] = {{IDNO, false}, {IDYES, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        box.answer = c.answer;
        host.requests.clear();
        const int before = Points(l);
        view->Button(CTsxRealtimeView::IDC_CLEAR)->click();
        ASSERT_EQ(box.asked.size(), c.cleared ? 2 : 1);
        EXPECT_EQ(box.asked.back(), LoadResString(251));
        bool written = false;
        for (const OperationRequest &r : host.requests)
            written = written || (r.Operation == InstOperation::WriteRegisters && r.Address == restart &&
                                  r.Values == std::vector<std::uint16_t> {1});
        EXPECT_EQ(written, c.cleared);
        EXPECT_EQ(Points(l), c.cleared ? 0 : before);
        EXPECT_EQ(doc->PollSuspendCount(), 0);
    }
    SetMessagePresenter(nullptr);
}

// The shown minimum, maximum and average go with the chart's points: Borrar and a clock set
// leave "---" at once, and the values that come after are shown on their own.
TEST_F(RealtimeViewSim, ShownStatisticsGoWithTheChartAndFollowWhatComesAfter)
{
    SimLogger &l = AddLogger();
    MakeView();
    view->AttachInstrument(l.entry->m_nInstrumentId);
    view->show();
    const uint16_t restart = uint16_t(l.Comm().DirWord(12) + 11);
    // The logger starts its live table again when told to, as a logger does.
    host.onRun = [&](CInstCommBase &, const OperationRequest &r) {
        if (r.Operation == InstOperation::WriteRegisters && r.Address == restart)
            l.sim.RestartLiveTable();
        return IDOK;
    };
    AnswerBox box;
    box.answer = IDYES;
    SetMessagePresenter(&box);
    struct Case
    {
        const char *name;
        std::function<void()> act;
    } cases[] = {
        {"Borrar", [&] { view->Button(CTsxRealtimeView::IDC_CLEAR)->click(); }},
        {"clock set", [&] { view->OnInstrumentClockSet(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        l.clock.Advance(20000);
        ASSERT_TRUE(Run([&] { return Points(l) >= 20 && ShowsStatistics(1); }));
        ASSERT_TRUE(Run([&] { return l.Comm().m_PollState == PollState::Idle; }));
        QApplication::processEvents();
        c.act();
        EXPECT_EQ(Points(l), 0);
        for (int row = 0; row < 2; ++row) {
            EXPECT_EQ(Cell(view->ChannelList(), row, 2), QString()) << row;
            for (int col = 3; col <= 5; ++col)
                EXPECT_EQ(Cell(view->ChannelList(), row, col), QStringLiteral("---")) << row << "," << col;
        }
        // Three values of the table started anew: the statistics are theirs alone.
        l.clock.Advance(3000);
        ASSERT_TRUE(Run([&] { return Points(l) >= 3 && ShowsStatistics(1); }));
        QApplication::processEvents();
        view->RefreshDisplay();
        const int n = Points(l);
        for (int ch = 0; ch < 2; ++ch) {
            const CChannelInfo &series = l.Comm().m_Channels[std::size_t(ch)];
            EXPECT_EQ(series.GetValue(0).Value(), l.sim.LiveSample(0, ch));
            EXPECT_EQ(Cell(view->ChannelList(), ch, 3), ExpectedValueText(series, l.sim.LiveSample(0, ch))) << ch;
            EXPECT_EQ(Cell(view->ChannelList(), ch, 4), ExpectedValueText(series, l.sim.LiveSample(n - 1, ch))) << ch;
        }
    }
    SetMessagePresenter(nullptr);
}

// Configurar > Aceptar: the live view goes on showing the old channels, their rows and their
// chart, until the logger's table of the new set-up is read, then shows the new ones in one step.
TEST_F(RealtimeViewSim, AConfigurationKeepsTheOldChannelsOnShowUntilTheNewOnesAreRead)
{
    struct Runner : IConfigSheetRunner
    {
        bool RunConfigSheet(CInstConnected &, int, CInstConfig &, ConfigSheetOutcome &) override
        {
            ++shown;
            return true;
        }
        int shown = 0;
    } runner;
    services.configSheetRunner = &runner;
    // The document looks at the runner as it goes, after the test.
    struct Unset
    {
        CCommServices &services;
        ~Unset() { services.configSheetRunner = nullptr; }
    } unset {services};
    SimLogger &l = AddLogger();
    MakeView();
    view->AttachInstrument(l.entry->m_nInstrumentId);
    view->show();
    l.clock.Advance(5000);
    ASSERT_TRUE(Run([&] { return Points(l) >= 5 && ShowsStatistics(1); }));
    ASSERT_TRUE(Run([&] { return l.Comm().m_PollState == PollState::Idle; }));
    QApplication::processEvents();
    const QString shownValue = Cell(view->ChannelList(), 0, 2);
    const int builds = l.Comm().m_LiveBuilds;
    const int pointsBefore = Points(l);

    view->OnCommand(FrameCommand::Configure);
    ASSERT_EQ(runner.shown, 1);
    // Whether the view shows a table and a chart with points, as the user sees it.
    const auto showing = [&] {
        QApplication::processEvents();
        const CChart *chart = view->Chart();
        return view->ChannelList()->GetItemCount() == 2 && chart && !chart->Channels().empty()
            && !chart->m_traceSegments.empty();
    };
    EXPECT_TRUE(showing());
    EXPECT_EQ(Cell(view->ChannelList(), 0, 2), shownValue);
    std::uint32_t blankSince = 0;
    bool blank = false;
    std::uint32_t blankMs = 0;
    bool frozen = true;
    ASSERT_TRUE(Run([&] {
        const bool shows = showing();
        if (!shows && !blank)
            blankSince = clock.GetTickCount();
        if (shows && blank)
            blankMs += clock.GetTickCount() - blankSince;
        blank = !shows;
        // Until the new channels exist the old ones stand as they were.
        if (l.Comm().m_LiveBuilds == builds)
            frozen = frozen && Cell(view->ChannelList(), 0, 2) == shownValue && Points(l) >= pointsBefore;
        return l.Comm().m_LiveBuilds > builds && shows && Points(l) >= 1
            && Cell(view->ChannelList(), 0, 2) == ExpectedValueText(l.Comm().m_Channels[0], l.sim.LiveSample(Points(l) - 1, 0));
    }));
    EXPECT_TRUE(frozen);
    EXPECT_LE(blankMs, 100u);
    EXPECT_FALSE(blank);
    EXPECT_EQ(view->ChannelMask() & 3, 3);
}

// A recording stopped before the cleared chart showed a value writes nothing and says so; one
// whose file cannot be written goes on, with the button offering to save again.
TEST_F(RealtimeViewSim, AStopWithoutValuesSaysSoAndAFailedWriteOffersSavingAgain)
{
    SimLogger &l = LiveLogger();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(Run([&] { return l.Comm().m_PollState == PollState::Idle; }));
    AnswerBox box;
    box.answer = IDYES;
    SetMessagePresenter(&box);
    view->Button(CTsxRealtimeView::IDC_CLEAR)->click();
    ASSERT_EQ(Points(l), 0);

    QTemporaryDir dir;
    QToolButton *save = view->Button(CTsxRealtimeView::IDC_SAVE_TO_PC);
    doc->savePath = dir.filePath(QStringLiteral("vacio.snx"));
    const std::size_t sessions = doc->Sessions().size();
    box.asked.clear();
    save->click();
    ASSERT_TRUE(view->IsRecordingToPc()) << box.asked.join('|').toStdString();
    save->click();
    EXPECT_FALSE(view->IsRecordingToPc());
    EXPECT_EQ(box.asked, QStringList {LoadResString(Str::k3441_NoHayNingun)});
    EXPECT_FALSE(QFileInfo::exists(doc->savePath));
    EXPECT_FALSE(doc->IsSessionFileInUse(doc->savePath));
    EXPECT_EQ(doc->Sessions().size(), sessions);
    EXPECT_EQ(save->toolTip(), LoadResString(315));

    doc->savePath = dir.filePath(QStringLiteral("lleno.snx"));
    save->click();
    ASSERT_TRUE(view->IsRecordingToPc());
    l.clock.Advance(3000);
    ASSERT_TRUE(Run([&] { return Points(l) >= 2; }));
    // Something that is not a file now stands where the session file goes.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("lleno.snx")));
    box.asked.clear();
    save->click();
    EXPECT_EQ(box.asked, QStringList {LoadResString(269)});
    EXPECT_TRUE(view->IsRecordingToPc());
    EXPECT_EQ(l.entry->m_RecordingToPc, 1);
    EXPECT_EQ(save->toolTip(), LoadResString(315));
    // The blink and a poll leave the tooltip as it is.
    clock.Advance(CTsxRealtimeView::kBlinkMs + 1);
    view->OnPollTimer();
    EXPECT_EQ(save->toolTip(), LoadResString(315));
    ASSERT_TRUE(QDir(dir.path()).rmdir(QStringLiteral("lleno.snx")));
    save->click();
    EXPECT_FALSE(view->IsRecordingToPc());
    EXPECT_GT(QFileInfo(doc->savePath).size(), 0);
    EXPECT_TRUE(OpenSessionsEnded(*doc));
    EXPECT_EQ(doc->Sessions().size(), sessions + 1);
    SetMessagePresenter(nullptr);
}

// A recording whose file became another user's while it ran is not written over that file at
// the stop: the message names it and why, the recording goes on, and a stop once the file is
// gone writes it.
TEST_F(RealtimeViewSim, AStopOverAFileOfAnotherUserNamesItAndGoesOn)
{
    LiveLogger();
    ASSERT_FALSE(HasFailure());
    QTemporaryDir dir;
    doc->savePath = dir.filePath(QStringLiteral("ajeno.snx"));
    QToolButton *save = view->Button(CTsxRealtimeView::IDC_SAVE_TO_PC);
    save->click();
    ASSERT_TRUE(view->IsRecordingToPc());
    ASSERT_TRUE(PutFileBytes(doc->savePath, "de otro"));
    ASSERT_EQ(::chown(QFile::encodeName(doc->savePath).constData(), 65534, 65534), 0);
    AnswerBox box;
    SetMessagePresenter(&box);
    save->click();
    EXPECT_EQ(box.asked, QStringList{ReplaceRefusalText(doc->savePath, ReplaceRefusal::OtherOwner)});
    EXPECT_TRUE(view->IsRecordingToPc());
    EXPECT_EQ(FileBytes(doc->savePath), "de otro");
    ASSERT_TRUE(QFile::remove(doc->savePath));
    box.asked.clear();
    save->click();
    SetMessagePresenter(nullptr);
    EXPECT_FALSE(view->IsRecordingToPc());
    EXPECT_GT(QFileInfo(doc->savePath).size(), 0);
    EXPECT_TRUE(OpenSessionsEnded(*doc));
}

// Whatever stands at the journal name of a new recording keeps it from starting, and the user is
// told what it is: a journal of the user's own that a program which died left is offered for
// recovery now (recovered and opened, as at start-up) or another name is asked for; another
// user's, a link, or no journal at all is named with the reason and stands as it was.
TEST_F(RealtimeViewSim, ALeftoverJournalAtTheNameIsExplainedAndCanBeRecovered)
{
    SimLogger &l = LiveLogger();
    ASSERT_FALSE(HasFailure());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("REC.snx"));
    const QString other = dir.filePath(QStringLiteral("otro.snx"));
    const QString journal = CPcRecordingJournal::PathFor(path);
    const QString elsewhere = dir.filePath(QStringLiteral("notas.txt"));
    ASSERT_TRUE(PutFileBytes(elsewhere, "notas"));
    enum Planted { OwnJournalNo, OwnJournalYes, OtherUsers, Link, NoJournal };
    struct Case
    {
        const char *what;
        Planted planted;
        QString reason; // empty: the recovery is offered
    };
    const Case cases[] = {
        {"own journal, another name", OwnJournalNo, {}},
        {"another user's journal", OtherUsers, LoadResString(Str::k3436_PerteneceOtroUsuario)},
        {"a link", Link, LoadResString(Str::k3435_NoArchivoNormal)},
        {"not a journal", NoJournal, LoadResString(Str::k3464_NoDiarioRegistro)},
        {"own journal, recovered", OwnJournalYes, {}}, // last: its file is then open
    };
    QToolButton *save = view->Button(CTsxRealtimeView::IDC_SAVE_TO_PC);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        switch (c.planted) {
        case OwnJournalNo:
        case OwnJournalYes: LeaveJournal(l, path); break;
        case OtherUsers:
            LeaveJournal(l, path);
            ASSERT_EQ(::chown(QFile::encodeName(journal).constData(), 65534, 65534), 0);
            break;
        case Link: ASSERT_TRUE(QFile::link(elsewhere, journal)); break;
        case NoJournal: ASSERT_TRUE(PutFileBytes(journal, "no es un diario")); break;
        }
        const QByteArray planted = c.planted == Link ? QByteArray() : FileBytes(journal);
        const std::size_t sessions = doc->Sessions().size();
        doc->savePath = path;
        struct Boxes : IMessagePresenter
        {
            std::function<int(const QString &)> answer;
            QStringList asked;
            int Show(const MessageBoxRequest &request) override
            {
                asked << request.text;
                return answer(request.text);
            }
        } boxes;
        const QString offer = FormatResString(Str::k3462_NoPuedeEmpezar, {path, journal});
        boxes.answer = [&](const QString &text) {
            if (text == offer && c.planted == OwnJournalYes)
                return IDYES;
            doc->savePath = other; // the other name the user chooses
            return c.planted == OwnJournalYes ? IDYES : IDNO;
        };
        SetMessagePresenter(&boxes);
        std::thread::id readBy;
        view->SetJournalLook([&](const QString &j, const std::atomic<bool> *stop) {
            readBy = std::this_thread::get_id();
            return SurveyRecordingJournals({j}, stop);
        });
        save->click();
        // The journal is read on a worker; the question comes through the event loop.
        EXPECT_TRUE(boxes.asked.isEmpty());
        EXPECT_TRUE(view->IsLookingAtJournal());
        EXPECT_FALSE(save->isEnabled());
        ASSERT_TRUE(Run([&] { return !view->IsLookingAtJournal(); }));
        SetMessagePresenter(nullptr);
        EXPECT_NE(readBy, std::thread::id());
        EXPECT_NE(readBy, std::this_thread::get_id()) << "read on the UI thread";
        EXPECT_TRUE(save->isEnabled());
        ASSERT_FALSE(boxes.asked.isEmpty());
        if (c.planted == OwnJournalYes) {
            EXPECT_EQ(boxes.asked, QStringList{offer}) << "asked once";
        } else if (c.reason.isEmpty()) {
            EXPECT_EQ(boxes.asked.front(), offer);
        } else {
            EXPECT_EQ(boxes.asked, QStringList{FormatResString(Str::k3463_NoPuedeEmpezar, {path, journal, c.reason})});
        }
        if (c.planted == OwnJournalYes) {
            EXPECT_FALSE(view->IsRecordingToPc());
            EXPECT_FALSE(QFileInfo::exists(journal)) << "recovered into its file";
            EXPECT_GT(QFileInfo(path).size(), 0);
            EXPECT_TRUE(OpenSessionsEnded(*doc));
            EXPECT_EQ(doc->Sessions().size(), sessions + 1);
            continue;
        }
        // Started at the other name; what was at the journal's name stands.
        ASSERT_TRUE(view->IsRecordingToPc()) << boxes.asked.join(u'|').toStdString();
        EXPECT_TRUE(doc->IsSessionFileInUse(other));
        if (c.planted == Link) {
            EXPECT_EQ(QFileInfo(journal).symLinkTarget(), elsewhere);
        } else {
            EXPECT_EQ(FileBytes(journal), planted);
        }
        EXPECT_EQ(FileBytes(elsewhere), "notas");
        view->DiscardSaveToPc();
        ASSERT_TRUE(QFile::remove(journal));
    }
}

// While the journal at a new recording's name is read, the save button starts nothing else; a
// view closed meanwhile stops the read, and its answer never comes: nothing is asked, started,
// or changed on disk.
TEST_F(RealtimeViewSim, AStartWaitingForItsJournalIsNotCrossedAndClosingTheViewDropsIt)
{
    SimLogger &l = LiveLogger();
    ASSERT_FALSE(HasFailure());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("REC.snx"));
    const QString journal = CPcRecordingJournal::PathFor(path);
    LeaveJournal(l, path);
    ASSERT_FALSE(HasFailure());
    const QByteArray planted = FileBytes(journal);
    ASSERT_FALSE(planted.isEmpty());
    doc->savePath = path;
    AnswerBox box;
    box.answer = IDYES;
    SetMessagePresenter(&box);
    // A read on a slow disk: it goes on until it is stopped or let go (bounded, so a fault
    // cannot hang).
    auto looks = std::make_shared<std::atomic<int>>(0);
    auto sawStop = std::make_shared<std::atomic<bool>>(false);
    auto letGo = std::make_shared<std::atomic<bool>>(false);
    view->SetJournalLook([looks, sawStop, letGo](const QString &j, const std::atomic<bool> *stop) {
        ++*looks;
        for (int i = 0; i < 3000 && !*stop && !*letGo; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        *sawStop = stop->load();
        return SurveyRecordingJournals({j}, stop);
    });
    QToolButton *save = view->Button(CTsxRealtimeView::IDC_SAVE_TO_PC);
    // The view left the trend while the read ran: its answer starts and asks nothing.
    save->click();
    ASSERT_TRUE(view->IsLookingAtJournal());
    view->SetDisplayMode(CTsxRealtimeView::kModeWaveform);
    *letGo = true;
    ASSERT_TRUE(Run([&] { return !view->IsLookingAtJournal(); }));
    EXPECT_TRUE(box.asked.isEmpty()) << box.asked.join(u'|').toStdString();
    EXPECT_FALSE(view->IsRecordingToPc());
    EXPECT_EQ(FileBytes(journal), planted);
    view->SetDisplayMode(CTsxRealtimeView::kModeTrend);
    *letGo = false;
    *looks = 0;
    save->click();
    ASSERT_TRUE(view->IsLookingAtJournal());
    // A second start, by the command or the button, crosses nothing.
    EXPECT_EQ(view->ToggleSaveToPc(), QString());
    view->UpdateButtons();
    EXPECT_FALSE(save->isEnabled());
    QCoreApplication::processEvents();
    EXPECT_TRUE(view->IsLookingAtJournal());
    EXPECT_FALSE(view->IsRecordingToPc());
    const std::size_t sessions = doc->Sessions().size();
    view.reset();
    EXPECT_EQ(*looks, 1);
    EXPECT_TRUE(*sawStop) << "the closed view stopped the read";
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    SetMessagePresenter(nullptr);
    EXPECT_TRUE(box.asked.isEmpty()) << box.asked.join(u'|').toStdString();
    EXPECT_EQ(l.entry->m_RecordingToPc, 0);
    EXPECT_FALSE(doc->IsSessionFileInUse(path));
    EXPECT_EQ(doc->Sessions().size(), sessions);
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(FileBytes(journal), planted);
}

TEST_F(RealtimeViewSim, TheProgramsFrameMakesBothInstancesAndThePanel)
{
    CMainFrame frame(*doc, MakeProgramViewFactory(*doc));
    frame.PollTimer().Stop();
    auto *live = dynamic_cast<CTsxRealtimeView *>(frame.View(ViewSlot::RealtimeLive));
    auto *status = dynamic_cast<CTsxRealtimeView *>(frame.View(ViewSlot::RealtimeStatus));
    ASSERT_NE(live, nullptr);
    ASSERT_NE(status, nullptr);
    EXPECT_FALSE(live->IsStatusInstance());
    EXPECT_TRUE(status->IsStatusInstance());
    EXPECT_EQ(live->DisplayMode(), CTsxRealtimeView::kModeTrend);
    EXPECT_EQ(status->DisplayMode(), CTsxRealtimeView::kModeStatus);
    EXPECT_NE(live->Chart(), nullptr);
    EXPECT_EQ(status->Chart(), nullptr);
    EXPECT_NE(dynamic_cast<CTsxNetworkView *>(frame.View(ViewSlot::InstrumentPanel)), nullptr);
}

} // namespace
