// The real-time view's lists, value texts and drawing.

#include "views/RealTimeView.h"

#include "app/ExtendedMFCListCtrl.h"
#include "app/TsxDoc.h"
#include "comm/InstCommTsr.h"
#include "comm/InstConnected.h"
#include "data/ChannelDefTable.h"
#include "data/InstModelTable.h"
#include "data/QuantityColorTable.h"
#include "data/RangeOptionTable.h"
#include "util/DateTimeText.h"
#include "util/NumberText.h"
#include "util/ResString.h"
#include "util/ValueCodec.h"
#include "views/Chart.h"
#include "views/ListColumnFit.h"

#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QToolButton>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

using namespace RealtimeValues;

namespace {

QString Res(unsigned id) { return LoadResString(id); }

// Channel numbers are zero-based in the code and one-based on screen: i = 0 gives the resource
// text followed by 1.
QString ChannelNumberText(int i) { return QStringLiteral("%1 %2").arg(Res(119)).arg(i + 1); }

} // namespace

// A cell outside the list is skipped silently. Callers rely on this: the trend code writes its
// dashes to columns 3 to 5 in both layouts, though the event layout has only columns 0 to 4.
void CTsxRealtimeView::SetText(CExtendedMFCListCtrl *list, int row, int column, const QString &text)
{
    // Only a changed text is written, so an unchanged value costs no repaint.
    if (row < list->GetItemCount() && column < list->GetColumnCount() && list->GetItemText(row, column) != text)
        list->SetItemText(row, column, text);
}

// Gives 0 while no instrument is attached, so loops over the rows simply do nothing then.
int CTsxRealtimeView::ChannelRowCount() const
{
    const CInstCommTsr *c = Comm();
    return c ? c->ChannelRows() : 0;
}

// Empties both lists whatever the mode, so a caller has to fill its rows again afterwards. For the
// harmonics table only the channel list gets its columns here; those of the status list come from
// BuildHarmonicsTable.
void CTsxRealtimeView::SetupListColumns(int mode)
{
    m_bFillingLists = true;
    for (CExtendedMFCListCtrl *list : {m_statusList, m_channelList}) {
        list->DeleteAllItems();
        // The bold marks of the status layout go with its rows, so they cannot turn up on cells of
        // the next display.
        list->m_boldCells.clear();
        list->setColumnCount(0);
    }
    const CInstCommTsr *c = Comm();
    switch (mode) {
    case kModeStatus: {
        int i = 0;
        // The four columns are two label and value pairs side by side: 0 and 1 for the left half,
        // 2 and 3 for the right half.
        for (int w : {160, 140, 160, 220})
            m_statusList->InsertColumn(i++, QString(), LVCFMT_LEFT, w);
        m_statusList->header()->hide();
        break;
    }
    case kModeTrend: {
        m_channelList->InsertColumn(0, Res(704), LVCFMT_LEFT, 120);
        m_channelList->InsertColumn(1, Res(310), LVCFMT_LEFT, 60);
        m_channelList->InsertColumn(2, Res(311), LVCFMT_LEFT, 100);
        // An event configuration has two value columns, the count and the scaled count. The others
        // have three, for the statistics of the displayed window. UpdateTrendValues writes by
        // column number, so both places must change together.
        if (c && c->m_Config.UsesSamplePeriod) {
            m_channelList->InsertColumn(3, Res(312), LVCFMT_LEFT, 100);
            m_channelList->InsertColumn(4, Res(313), LVCFMT_LEFT, 100);
        } else {
            m_channelList->InsertColumn(3, Res(728), LVCFMT_LEFT, 120);
            m_channelList->InsertColumn(4, Res(729), LVCFMT_LEFT, 120);
            m_channelList->InsertColumn(5, Res(730), LVCFMT_LEFT, 120);
        }
        break;
    }
    case kModeHarmonicBars:
    case kModeWaveform:
    case kModeHarmonicsTable:
        m_channelList->InsertColumn(0, Res(704), LVCFMT_LEFT, 120);
        m_channelList->InsertColumn(1, Res(310), LVCFMT_LEFT, 60);
        m_channelList->InsertColumn(2, Res(1139), LVCFMT_LEFT, 100);
        m_channelList->InsertColumn(3, Res(1130), LVCFMT_LEFT, 100);
        m_channelList->InsertColumn(4, Res(2026), LVCFMT_LEFT, 100);
        break;
    default:
        break;
    }
    // The status list also serves as the harmonics table, which needs the header that the status
    // display hides.
    if (mode != kModeStatus)
        m_statusList->header()->show();
    m_bFillingLists = false;
}

// The row's selection comes from the channel mask, one bit per row. With the default mask 15, rows
// 0 to 3 are selected, and row 4 is not, because 15 & 16 is 0. The test against 31 keeps the shift
// within a positive int.
void CTsxRealtimeView::AddChannelRow(int row)
{
    m_channelList->InsertItem(row, ChannelNumberText(row));
    m_channelList->SetRowSelected(row, row < 31 && (m_nChannelMask & (1 << row)) != 0);
}

// The bars, the waveform and the harmonics table share one column layout, so the bars' mode stands
// for all three here.
void CTsxRealtimeView::FillChannelRows()
{
    SetupListColumns(kModeHarmonicBars);
    // SetupListColumns lowered the flag on its way out, so it is raised again while the rows go
    // in.
    m_bFillingLists = true;
    for (int j = 0; j < ChannelRowCount(); ++j)
        AddChannelRow(j);
    m_bFillingLists = false;
}

// Switches the display and rebuilds its lists from nothing, also when the mode stays the same:
// RefreshDisplay uses it in that way when the number of rows no longer fits. The values are not
// written here but by the Update methods.
void CTsxRealtimeView::SetDisplayMode(int mode)
{
    // Polling is held off while the lists are half built. Both ways out must allow it again: the
    // trend case returns early, the others run to the end of the method.
    m_bPollingEnabled = false;
    m_nDisplayMode = mode;
    m_bPeriodicRefresh = true;
    ShowControl(m_statusList, mode == kModeStatus || mode == kModeHarmonicsTable);
    ShowControl(m_channelList, mode != kModeStatus);
    ReleaseButtons();
    const CInstCommTsr *c = Comm();
    switch (mode) {
    case kModeStatus:
        BuildStatusList();
        break;
    case kModeHarmonicBars:
        SetButtonDown(IDC_HARMONICS, true);
        FillChannelRows();
        break;
    case kModeTrend:
        SetButtonDown(IDC_TREND, true);
        SetupListColumns(kModeTrend);
        m_bFillingLists = true;
        // The trend has one row for each live series, whereas the other displays go by
        // ChannelRows. The two counts can differ, as UpdateTrendValues allows for when it looks up
        // a definition.
        for (std::size_t i = 0; c && i < c->m_Channels.size(); ++i)
            AddChannelRow(int(i));
        m_bFillingLists = false;
        if (m_pChart)
            m_pChart->m_bShown = true;
        m_bPollingEnabled = true;
        return;
    case kModeWaveform:
        SetButtonDown(IDC_WAVEFORM, true);
        FillChannelRows();
        break;
    case kModeHarmonicsTable:
        SetButtonDown(IDC_HARMONICS_TABLE, true);
        FillChannelRows();
        BuildHarmonicsTable();
        break;
    default:
        break;
    }
    // The trend case has already returned, so this hides the chart and its scroll bars for every
    // other display.
    if (m_pChart) {
        m_pChart->m_bShown = false;
        m_pChart->HScrollBar()->hide();
        m_pChart->VScrollBar()->hide();
    }
    m_bPollingEnabled = true;
}

// Brings the shown display up to date: it first rebuilds the lists if they no longer fit the
// configuration, then writes the values, then asks for a paint. While a rebuild is awaited it
// returns early, except in the status display or when there are no old channels to go on showing.
void CTsxRealtimeView::RefreshDisplay()
{
    if (!Comm())
        return;
    // A configuration was taken and its live channels are not there yet: the lists and the
    // chart stay as they are, and change in one step once they are.
    if (Comm()->m_LiveRebuildPending && !Comm()->m_Channels.empty() && m_nDisplayMode != kModeStatus)
        return;
    if (m_bLayoutPending) {
        // Cleared before the rebuild, because BuildStatusList raises it again if there are still
        // no live channels; the next refresh then tries once more.
        m_bLayoutPending = false;
        const int mode = m_nDisplayMode;
        m_nDisplayMode = -1;
        SetDisplayMode(mode);
        RecalcLayout();
    }
    // The rows follow the configuration and the live series, which the first cycles bring.
    const CInstCommTsr *c = Comm();
    // The number of rows the channel list should have, with -1 for the status display, where it is
    // not checked. In the trend display, three series against two rows lead to a rebuild.
    const int wanted = m_nDisplayMode == kModeTrend ? int(c->m_Channels.size())
                       : m_nDisplayMode == kModeStatus ? -1
                                                       : c->ChannelRows();
    if ((m_statusList->GetItemCount() == 0 && m_channelList->GetItemCount() == 0) ||
        (wanted >= 0 && m_channelList->GetItemCount() != wanted)) {
        SetDisplayMode(m_nDisplayMode);
        RecalcLayout();
    }
    switch (m_nDisplayMode) {
    case kModeStatus:
        UpdateStatusValues();
        break;
    case kModeHarmonicBars:
    case kModeWaveform:
        UpdateWaveformValues();
        break;
    case kModeTrend:
        UpdateTrendValues();
        break;
    case kModeHarmonicsTable:
        // This display fills two lists: the channel list with the same figures as the waveform
        // display, and the status list with the harmonics.
        UpdateWaveformValues();
        UpdateHarmonicsTable();
        break;
    default:
        break;
    }
    // The range takes in the bars, the trend and the waveform (1 to 3), the modes that paint the
    // graph area. It depends on the order of the DisplayMode values.
    if (IsPortOpen() && m_nDisplayMode >= kModeHarmonicBars && m_nDisplayMode <= kModeWaveform)
        m_graphArea->update();
}

// The label of the row's channel definition, followed by the input's range when there is one. A
// definition index below 0 falls back to definition 0, which also labels a row beyond the
// configured ones.
QString CTsxRealtimeView::ChannelRowLabel(int i) const
{
    CInstCommTsr *c = Comm();
    if (!c)
        return QString();
    if (i < c->ChannelRows()) {
        QString label = GetChannelDefLabel(std::max(c->m_Config.GetChannelDefIndex(i), 0));
        // The input indexes the gain array, so it is kept within the array whatever the row is.
        const int input = std::clamp(i, 0, CInstConfig::kInputs - 1);
        const QString range = GetRangeLabel(input, c->m_Config.InstrumentModel, c->m_Config.InputGainChannel[std::size_t(input)]);
        QString text = FormatResString(265, {label});
        if (!range.isEmpty())
            text += QLatin1Char(' ') + range;
        return text;
    }
    return FormatResString(265, {GetChannelDefLabel(0)});
}

// Hands the series to the chart, has it painted, and only then reads the statistics and writes the
// rows. Each series ends in one of four ways: no data, an event count, a marker for a missing
// thermocouple reading, or a value with its statistics.
void CTsxRealtimeView::UpdateTrendValues()
{
    CInstCommTsr *c = Comm();
    if (!c)
        return;
    // The colours reach the list through m_rowColors; no text is written to column 1.
    m_channelList->m_bSwatchColumn = true;
    const int model = c->m_Config.InstrumentModel;
    const bool events = c->m_Config.UsesSamplePeriod != 0;
    const int rows = c->ChannelRows();
    if (events)
        ++m_nEventRefreshes;
    // The shown minimum, maximum and average are those of the window the chart draws: drawn now,
    // the window holds the values that have just arrived, not those of the last paint. The chart
    // takes the series as they are now even when it is not drawn.
    DrawTrend();
    // repaint() paints before it returns. With update() the paint would come later, and the
    // statistics read below would belong to the previous window.
    if (m_pChart && m_graphArea && m_graphArea->isVisible())
        m_graphArea->repaint();
    for (std::size_t l = 0; l < c->m_Channels.size(); ++l) {
        CChannelInfo &series = c->m_Channels[l];
        const int li = int(l);
        // Colour of the channel's quantity; the derived channel of the volt-amp model and any
        // series without a definition take the "VA" colour.
        int def = -1;
        // Only configured rows have a function code to look up. A further series keeps def at -1,
        // which later means the VA colour and a scale of 1.
        if (li < rows)
            def = FindChannelDef(c->m_Config.GetChannelFunctionCode(li), c->m_Config.GetChannelFunctionIndex(li), model);
        const std::uint32_t colour = def >= 0 ? GetQuantityColorByDef(def) : GetQuantityColorByLabel(QStringLiteral("VA"));
        series.SetColor(colour);
        if (l < 4)
            m_channelList->m_rowColors[l] = colour;
        // A series without a row still gets its colour above, since the chart draws it; only the
        // texts are left out.
        if (li >= m_channelList->GetItemCount())
            continue;

        // On the volt-amp model the third series is the derived one, so it has a fixed label
        // instead of one from the configuration.
        const bool derived = model == CInstConfig::kModelVoltAmp && li == 2;
        const QString label = derived ? QStringLiteral("VA") : QString::fromUtf16(c->GetChannelLabel(li));
        SetText(m_channelList, li, 0, FormatResString(265, {label}));
        if (series.GetNumDatapoints() == 0) {
            // A series emptied (cleared, a clock set, a new set-up) shows nothing of before.
            SetText(m_channelList, li, 2, QString());
            for (int col = 3; col <= 5; ++col)
                SetText(m_channelList, li, col, QStringLiteral("---"));
            continue;
        }
        // The newest value, also while a record just opened holds none yet.
        const int v = series.GetValue(series.GetNumDatapoints() - 1).v[0];
        // For events, any value other than 0 shows as 1. The counter of the row is kept in
        // m_eventCounters from one refresh to the next, and the polarity setting is passed to it.
        // A count of 12 with a user gain of 0.5 gives 12 in column 3 and 6.00 with the unit in
        // column 4.
        if (events) {
            SetText(m_channelList, li, 2, QString::number(v != 0 ? 1 : 0));
            RealtimeValues::CEventCounter &counter = m_eventCounters[li];
            const int n = counter.Count(series, c->m_Config.InvertPolarity == 0);
            m_nEventValuesScanned += counter.LastScanned();
            SetText(m_channelList, li, 3, QString::number(n));
            SetText(m_channelList, li, 4,
                    FormatLocaleText("%.2f %s", n * c->m_Config.GetUserGain(li), qUtf8Printable(series.GetUnit())));
            continue;
        }
        // The raw integer becomes a reading in two steps: a raw 2345 with a multiplier of 0.01 is
        // 23.45, and the scale of the definition is applied further down. The raw v is kept for
        // the marker and range tests, which work on unscaled values.
        double value = v * series.GetSampleMultiplier();
        if (li < rows && def >= 0) {
            const int conversion = GetChannelDefConversion(def);
            // For the thermocouple conversions INT_MAX is a marker and not a measurement. It gets
            // a text of its own and no statistics, and must be caught before it is scaled and
            // formatted like a number.
            if (conversion >= kConvThermocoupleFirst && conversion <= kConvThermocoupleLast && v == INT_MAX) {
                SetText(m_channelList, li, 2, Res(370));
                for (int col = 3; col <= 5; ++col)
                    SetText(m_channelList, li, col, QStringLiteral("---"));
                continue;
            }
        }
        const double scale = def >= 0 ? GetChannelDefScale(def) : 1.0;
        value *= scale;
        const int p = series.GetPrecisionExp();
        // The limits are compared with the raw value, not the scaled one. Outside them a visible
        // series shows a fixed text and a deselected one shows nothing; DrawTrend has just set the
        // visibility from the channel mask.
        if (IsInRawRange(v, series.GetLowerLimit(), series.GetUpperLimit())) {
            ZeroBelowResolution(value, p);
            SetText(m_channelList, li, 2, FormatScaledValue(value, p, scale, series.GetUnit()));
        } else {
            SetText(m_channelList, li, 2, series.IsVisible() ? Res(358) : QString());
        }
        // DBL_MAX stands for no value. Without a chart all three stay at it, and the row shows
        // dashes.
        double stats[3] = {DBL_MAX, DBL_MAX, DBL_MAX};
        if (m_pChart)
            m_pChart->GetDisplayedStats(stats[0], stats[1], stats[2], li);
        // Without a point in the displayed window there is no average either.
        const bool none = std::fabs(stats[0]) >= DBL_MAX || std::fabs(stats[1]) >= DBL_MAX;
        for (int k = 0; k < 3; ++k) {
            if (none || std::fabs(stats[k]) >= DBL_MAX) {
                SetText(m_channelList, li, 3 + k, QStringLiteral("---"));
                continue;
            }
            // The chart's figures need only the definition's scale here; the sample multiplier is
            // not applied to them, unlike the raw value above.
            double s = stats[k] * scale;
            ZeroBelowResolution(s, p);
            SetText(m_channelList, li, 3 + k, FormatScaledValue(s, p, scale, series.GetUnit()));
        }
    }
    WidenListColumns(m_channelList);
    // SetText repaints only cells whose text changed. The row colours are plain members, so a new
    // colour needs this update to become visible.
    m_channelList->viewport()->update();
}

// Writes distortion, RMS value and frequency of each channel from the view's own copy of the last
// capture, m_graph.m_data, and not from the live series. Those supply only the colour and the
// number of decimals.
void CTsxRealtimeView::UpdateWaveformValues()
{
    CInstCommTsr *c = Comm();
    if (!c || c->m_Channels.empty())
        return;
    m_channelList->m_bSwatchColumn = true;
    // The smallest of the three counts wins, so that no index runs past the series or the rows: a
    // capacity of 4 with three series and four rows gives 3.
    const int count = std::min({std::clamp(c->m_Config.ChannelCapacity, 0, 12), int(c->m_Channels.size()),
                                m_channelList->GetItemCount()});
    for (int i = 0; i < count; ++i) {
        if (i < 4)
            m_channelList->m_rowColors[i] = c->m_Channels[std::size_t(i)].GetColor();
        SetText(m_channelList, i, 0, ChannelRowLabel(i));
        const std::size_t k = std::size_t(i);
        // The capture can hold fewer channels than the configuration, or none yet, so every array
        // read below must have an entry for this channel.
        const bool present = i < m_graph.m_data.GetChannelCount() && k < m_graph.m_data.m_rmsValues.size() &&
                             k < m_graph.m_data.m_dcParts.size() && k < m_graph.m_data.m_fundamentals.size() &&
                             k < m_graph.m_data.m_thdValues.size();
        if (present && m_graph.m_data.m_rmsValues[k] > m_graph.m_data.GetMinimumRms(i)) {
            // The distortion is shown only while the DC part is below 100 times the fundamental.
            // With a DC part of 5 and a fundamental of 0.04 the limit is 4, so dashes appear. A
            // fundamental of 0 always gives dashes.
            const double dc = std::fabs(m_graph.m_data.m_dcParts[k]);
            const double fundamental = std::fabs(m_graph.m_data.m_fundamentals[k]);
            SetText(m_channelList, i, 2,
                    dc < 100.0 * fundamental ? FormatLocaleText("%0.01f%% %s", m_graph.m_data.m_thdValues[k], qUtf8Printable(Res(1139)))
                                             : QStringLiteral("---.- %1").arg(Res(1139)));
            SetText(m_channelList, i, 3,
                    FormatLocaleText("%0.*f %s", c->m_Channels[k].GetPrecisionExp(), m_graph.m_data.m_rmsValues[k],
                                      qUtf8Printable(m_graph.m_data.GetChannelUnit(i))) + Res(302));
            // The frequency has a stricter limit, 10 times the fundamental: a DC part of 5 with a
            // fundamental of 0.3 still shows the distortion but no frequency. The period must be
            // above 0 because it is divided by; 0.02 gives 50.0.
            const bool periodic = dc < 10.0 * fundamental && m_graph.m_data.GetPeriod() > 0.0;
            SetText(m_channelList, i, 4,
                    periodic ? FormatLocaleText("%0.01f %s", 1.0 / m_graph.m_data.GetPeriod(), qUtf8Printable(Res(1406)))
                             : QStringLiteral("-.-- %1").arg(Res(1406)));
        } else {
            SetText(m_channelList, i, 2, Res(255));
            SetText(m_channelList, i, 3, Res(255));
            // No signal, no frequency: the last one must not stay on show.
            SetText(m_channelList, i, 4, QStringLiteral("-.-- %1").arg(Res(1406)));
        }
    }
    WidenListColumns(m_channelList);
    m_channelList->viewport()->update();
}

// Builds the grid in the status list: column 0 holds the harmonic's number and column j + 1
// channel j. It must run after FillChannelRows, which empties both lists.
void CTsxRealtimeView::BuildHarmonicsTable()
{
    CInstCommTsr *c = Comm();
    m_statusList->m_bSwatchColumn = false;
    m_statusList->InsertColumn(0, QString(), LVCFMT_LEFT, 40);
    for (int j = 0; c && j < c->ChannelRows(); ++j)
        m_statusList->InsertColumn(j + 1, GetChannelDefLabel(std::max(c->m_Config.GetChannelDefIndex(j), 0)), LVCFMT_LEFT, 100);
    m_statusList->header()->show();
    // Harmonic h stands on row h - 1, so the third harmonic is on row 2. UpdateHarmonicsTable uses
    // the same offset.
    for (int h = 1; h < kHarmonicSlots; ++h)
        m_statusList->InsertItem(h - 1, QString::number(h));
}

void CTsxRealtimeView::UpdateHarmonicsTable()
{
    CInstCommTsr *c = Comm();
    if (!c)
        return;
    // Recomputed from the capture every time: a channel without signal shows zeros, never the
    // harmonics of an earlier capture.
    ComputeHarmonicTable(m_graph.m_data, m_harmonics);
    // The columns date from the last build, so the loop also stops at the last one that exists if
    // the configuration has more channels by now.
    for (int ch = 0; ch < c->ChannelRows() && ch + 1 < m_statusList->GetColumnCount(); ++ch) {
        const int def = c->m_Config.GetChannelDefIndex(ch);
        // Both units are looked up for each channel; the formatter receives them together with the
        // chosen unit mode.
        const QString rmsUnit = def >= 0 ? GetChannelDefUnit(def) : QString();
        const int trace = FindInputTrace(ch, c->m_Config.InstrumentModel, 1);
        const QString peakUnit = trace >= 0 ? QString::fromUtf16(InputTraceColorTable[std::size_t(trace)].unit) : QString();
        for (int h = 1; h < kHarmonicSlots; ++h)
            SetText(m_statusList, h - 1, ch + 1,
                    FormatHarmonicCell(HarmonicValue(m_harmonics, ch, h, m_nHarmonicUnit), m_nHarmonicUnit, rmsUnit, peakUnit));
    }
    WidenListColumns(m_statusList);
}

// Makes one text per configured channel, in channel order, so the index in m_alarmTexts is the
// channel. UpdateStatusValues relies on that for its numbering.
void CTsxRealtimeView::BuildAlarmTexts()
{
    m_alarmTexts.clear();
    CInstCommTsr *c = Comm();
    if (!c)
        return;
    for (int e = 0; e < c->ChannelRows(); ++e) {
        ChannelAlarmType alarm;
        c->m_Config.FunctionTable.GetChannelAlarm(e, alarm);
        QString unit;
        int kind = 0;
        c->m_Config.GetConversionUnit(e, unit, kind);
        // The unit of the live series takes precedence; the configuration's unit remains for a
        // channel that has no series.
        if (std::size_t(e) < c->m_Channels.size())
            unit = c->m_Channels[std::size_t(e)].GetUnit();
        const int def = c->m_Config.GetChannelDefIndex(e);
        const int decimals = def >= 0 ? GetChannelDefPrecision(def) : 0;
        m_alarmTexts << BuildAlarmText(e, alarm, decimals, unit);
    }
}

// Puts in only the fixed labels; the values come from UpdateStatusValues. The row numbers here and
// there describe the same layout, so a label that is moved needs its value moved too.
void CTsxRealtimeView::BuildStatusList()
{
    SetupListColumns(kModeStatus);
    CInstCommTsr *c = Comm();
    if (!c)
        return;
    const int n = int(c->m_Channels.size());
    // The layout depends on the number of channels, so nothing can be placed yet. The flag makes
    // RefreshDisplay build the list again later.
    if (n == 0) {
        m_bLayoutPending = true;
        return;
    }
    const bool bluetooth = m_polled && m_polled->IsBluetoothLink();
    const StatusLayout layout = ComputeStatusLayout(n, bluetooth, c->m_Config.UserScaling != 0);
    const QString blank = QStringLiteral(" ");
    for (int r = 0; r < layout.rows; ++r)
        m_statusList->InsertItem(r, blank);
    auto label = [&](int row, int column, unsigned id, bool bold) {
        if (row >= m_statusList->GetItemCount())
            m_statusList->InsertItem(m_statusList->GetItemCount(), blank);
        m_statusList->SetItemText(row, column, Res(id));
        if (bold)
            m_statusList->SetCellBold(row, column, 1);
    };
    label(0, 0, 2517, true);
    label(1, 0, 873, false);
    label(2, 0, 208, false);
    label(3, 0, 387, false);
    label(10, 0, 2392, true);
    label(11, 0, 279, false);
    label(12, 0, 173, false);
    label(13, 0, 2279, false);
    label(14, 0, 2280, false);
    label(15, 0, 2320, false);
    label(layout.communication, 0, 2518, true);
    // The four Bluetooth rows exist only on such a link. The rows for the link type and the memory
    // take their positions from the layout, never from fixed numbers.
    if (bluetooth) {
        label(layout.communication + 1, 0, 2294, false);
        label(layout.communication + 2, 0, 2295, false);
        label(layout.communication + 3, 0, 2296, false);
        label(layout.communication + 4, 0, 2297, false);
    }
    label(layout.linkType, 0, 2364, false);
    label(layout.linkType + 1, 0, 2379, false);
    label(layout.memory, 0, 250, true);
    label(layout.memory + 1, 0, 209, false);
    label(layout.memory + 2, 0, 210, false);

    label(0, 2, 2520, true);
    label(1, 2, 2281, false);
    label(2, 2, 156, false);
    label(3, 2, 2283, false);
    label(4, 2, 934, false);
    label(5, 2, 935, false);
    label(6, 2, 435, false);
    label(7, 2, c->m_Config.UsesSamplePeriod ? 215 : 275, false);
    label(8, 2, 272, false);
    label(10, 2, 276, true);
    m_statusList->setCurrentItem(nullptr);
}

// The row has to be computed each time, because its position depends on the channels, the link and
// the scaling. The mode is checked because in the harmonics table the same list holds numbers,
// which a state text would overwrite.
void CTsxRealtimeView::UpdateStatusStateRow()
{
    CInstCommTsr *c = Comm();
    if (!c || !m_pInstrument || m_nDisplayMode != kModeStatus)
        return;
    const bool bluetooth = m_polled && m_polled->IsBluetoothLink();
    const StatusLayout layout =
        ComputeStatusLayout(int(c->m_Channels.size()), bluetooth, c->m_Config.UserScaling != 0);
    const int row = layout.linkType + 1;
    // The list can still be empty while BuildStatusList waits for channels.
    if (row < m_statusList->GetItemCount())
        SetText(m_statusList, row, 1, m_pInstrument->GetStateText());
}

// Fills the values beside the labels of BuildStatusList. The left half has positions set by the
// layout; the right half grows downwards from row 11 with the channels, then the scaling, then the
// alarms, carried along by the row variable.
void CTsxRealtimeView::UpdateStatusValues()
{
    CInstCommTsr *c = Comm();
    if (!c || m_statusList->GetItemCount() == 0)
        return;
    CInstConfig &cfg = c->m_Config;
    const bool bluetooth = m_polled && m_polled->IsBluetoothLink();
    const int n = int(c->m_Channels.size());
    const StatusLayout layout = ComputeStatusLayout(n, bluetooth, cfg.UserScaling != 0);
    // Adds as many rows as needed to reach the one asked for, since the blocks on the right can
    // run past the rows of the layout.
    auto set = [&](int row, int column, const QString &text) {
        while (row >= m_statusList->GetItemCount())
            m_statusList->InsertItem(m_statusList->GetItemCount(), QStringLiteral(" "));
        SetText(m_statusList, row, column, text);
    };
    auto setBold = [&](int row, int column, const QString &text) {
        set(row, column, text);
        m_statusList->SetCellBold(row, column, 1);
    };
    set(1, 1, cfg.GetSerialNumberText());
    set(2, 1, GetInstModelCode(cfg.InstrumentModel));
    QString firmware;
    c->GetFirmwareVersion(firmware);
    set(3, 1, firmware);

    // Takes the high byte of the register: 0x0102 gives 1 and so text 647, 0 gives 648, anything
    // else 2339. A register set too short for index 17 counts as 0.
    const int overload = cfg.StatusRegs.size() > 17 ? (cfg.StatusRegs[17] >> 8) & 0xFF : 0;
    set(11, 1, Res(overload == 0 ? 648 : overload == 1 ? 647 : 2339));
    BuildAlarmTexts();
    // An empty list passes this test as well, so an instrument without channels reads as having
    // its alarms off.
    const bool alarmsOff = std::all_of(m_alarmTexts.begin(), m_alarmTexts.end(),
                                       [](const QString &t) { return t == Res(234); });
    QString alarm = Res(2343);
    if (!alarmsOff) {
        // States 2 and 3 share a text, and state 4 reads the same as alarms that are all off.
        const int state = c->GetAlarmState();
        alarm = Res(state == 0 ? 280 : state == 1 ? 281 : state <= 3 ? 282 : state == 4 ? 2343 : 2339);
    }
    set(12, 1, alarm);
    set(13, 1, FormatDateText(cfg.InstrumentClock));
    set(14, 1, FormatTimeText(cfg.InstrumentClock, 0.0, 0));
    set(15, 1, FormatBattery(cfg.BatteryCentivolts));
    if (bluetooth) {
        set(layout.communication + 1, 1, Res(854));
        set(layout.communication + 2, 1, Res(2346));
        set(layout.communication + 3, 1, QStringLiteral("8073"));
        // Without a name of its own, the device is shown as its model code followed by the serial
        // number in brackets.
        QString name = cfg.DeviceName;
        if (name.isEmpty())
            name = GetInstModelCode(cfg.InstrumentModel) + QStringLiteral(" (") + m_pInstrument->GetSerialNumberText() +
                   QStringLiteral(")");
        set(layout.communication + 4, 1, name);
    }
    const int link = c->GetLinkType();
    set(layout.linkType, 1, Res(link == 1 || link == 2 ? 871 : link == 3 ? 872 : 299));
    // A closed port changes the state of the instrument's entry here, before UpdateStatusStateRow
    // reads it; the other way round the row would show the old state for one more refresh.
    if (!c->IsOpen())
        m_pInstrument->SetConnectionState(csNoCommunication);
    UpdateStatusStateRow();
    const std::uint64_t page = c->DirWord(25);
    const std::uint64_t capacity = std::uint64_t(c->DirWord(24)) * page;
    // Whole pages used plus the position in the current one: with pages of 256 bytes, 3 pages and
    // 10 bytes make 778. The products are taken in 64 bits so they cannot overflow 32, and the
    // figure shown is capped at the capacity.
    const std::uint64_t used = std::uint64_t(c->StatusWord(7)) * page + c->StatusWord(8);
    set(layout.memory + 1, 1, FormatByteSize(capacity));
    set(layout.memory + 2, 1, FormatByteSize(std::min(used, capacity)));

    set(1, 3, m_pInstrument->GetRecordingStatusText());
    set(2, 3, QString::number(c->GetSessionCount()));
    QString timeValue;
    const QString timeLabel = c->GetRecordingTimeText(timeValue);
    // The label changes with the recording state; when none is given, the one written by
    // BuildStatusList stays.
    if (!timeLabel.isEmpty())
        set(3, 2, timeLabel);
    set(3, 3, timeValue);
    const bool recording = c->IsRecording() != 0;
    // During a recording each time is shown. Otherwise only one still ahead of the instrument's
    // clock is: with the clock at 1000, 1500 appears as a date and 900 as text 612.
    auto moment = [&](std::int64_t t) {
        return recording || t > cfg.InstrumentClock ? QStringLiteral("%1 %2").arg(FormatDateText(t), FormatTimeText(t, 0.0, 0))
                                                   : Res(612);
    };
    set(4, 3, moment(cfg.RecordingStartTime));
    set(5, 3, moment(cfg.RecordingEndTime));
    // An end equal to or before the start is no duration, so text 612 appears instead of zero or a
    // negative time.
    const double duration = double(cfg.RecordingEndTime - cfg.RecordingStartTime);
    set(6, 3, duration < 1e-11 ? Res(612) : FormatDurationSeconds(duration));
    QString interval;
    cfg.FormatStorageInterval(interval);
    set(7, 3, interval);
    // A mode outside 0 to 3 takes the nearest entry, so 7 reads as mode 3 and the array is never
    // overrun.
    const unsigned modes[] = {177, 176, 174, 173};
    set(8, 3, Res(modes[std::clamp(cfg.RecordingMode, 0, 3)]));

    QStringList descriptions;
    c->GetChannelDescriptions(descriptions);
    // Each channel takes two rows, its description and its unit: channel j starts at 11 + 2 * j,
    // so the third one has rows 15 and 16.
    int row = 11;
    for (int j = 0; j < descriptions.size(); ++j) {
        set(row, 2, FormatLocaleText(qUtf8Printable(Res(278)), j + 1));
        set(row, 3, descriptions[j]);
        QString unit;
        c->GetChannelUnit(unit, j, 0);
        set(row + 1, 2, Res(349));
        set(row + 1, 3, unit);
        row += 2;
    }
    // The next block starts no higher than the communication block on the left. Two channels leave
    // row at 15; if that block starts at 17, row moves down to 17.
    row = std::max(row, layout.communication);
    if (cfg.UserScaling) {
        setBold(row++, 2, Res(347));
        for (int j = 0; j < descriptions.size() && j < CInstConfig::kInputs; ++j) {
            const std::size_t k = std::size_t(j);
            set(row, 2, FormatLocaleText(qUtf8Printable(Res(278)), j + 1));
            // In this mode the span is fixed, 0 to 100 or 0 to 1000 depending on the input's gain
            // setting; otherwise the configured end points are shown. The arguments feed
            // printf-style placeholders in resource texts, so the difference between 0 and 0.0
            // matters.
            if (cfg.ScalingMode == 2) {
                const bool thousand = cfg.InputGainChannel[k] != 0;
                set(row, 3, FormatLocaleText(qUtf8Printable(Res(440)), 0, thousand ? 1000 : 100));
                set(row + 1, 3, FormatLocaleText(qUtf8Printable(Res(441)), 0.0, thousand ? 1000.0 : 100.0));
            } else {
                set(row, 3, FormatLocaleText(qUtf8Printable(Res(440)), cfg.LinearityLow[k], cfg.LinearityHigh[k]));
                set(row + 1, 3,
                    FormatLocaleText(qUtf8Printable(Res(441)), cfg.LinearityDisplayLow[k], cfg.LinearityDisplayHigh[k]));
            }
            row += 2;
        }
    }
    // As above, the alarms start no higher than the memory block on the left, and lower if the
    // scaling rows reach further down.
    row = std::max(row, layout.memory);
    if (!m_alarmTexts.isEmpty() && !descriptions.isEmpty()) {
        setBold(row++, 2, Res(277));
        for (int e = 0; e < m_alarmTexts.size(); ++e, ++row) {
            set(row, 2, FormatLocaleText(qUtf8Printable(Res(278)), e + 1));
            set(row, 3, m_alarmTexts[e]);
        }
    } else {
        set(row, 2, QString());
    }
    WidenListColumns(m_statusList);
    m_statusList->viewport()->update();
}

// ---------------------------------------------------------------------------------------------
// Drawing.

void CTsxRealtimeView::DrawTrend()
{
    // Draws nothing itself: it brings the chart's channels, pause state and colours up to date.
    // PaintGraph and OnDraw call Draw after it, while UpdateTrendValues also uses it when the
    // graph area is hidden.
    CInstCommTsr *c = Comm();
    if (!m_pChart || !c)
        return;
    // A chart that went live again by itself (Inicio, a zoom out to the whole span) is no longer
    // paused: the button and the instrument say so as well.
    if (m_bPaused && m_pChart->m_bLive)
        ApplyPause(false);
    // The channels are handed over anew each time, so the chart follows series that were added or
    // removed. Their order is that of m_Channels, which lets UpdateTrendValues ask for statistics
    // by the same index.
    m_pChart->ClearChannels();
    for (std::size_t i = 0; i < c->m_Channels.size(); ++i) {
        CChannelInfo &series = c->m_Channels[i];
        // A deselected channel is hidden but still added, so the indexes of the others do not
        // shift. A mask of 5 shows channels 0 and 2.
        series.SetVisibility(i < 31 && (m_nChannelMask & (1 << i)) != 0);
        m_pChart->AddChannel(&series);
    }
    m_pChart->m_bEventChart = c->m_Config.UsesSamplePeriod ? 1 : 0;
    if (m_pTsxDoc) {
        m_pChart->m_bDashedOverRange = m_pTsxDoc->IsDashedLineForOverRange();
        // A new layout is asked for only when the colour really changed, as this runs on each
        // refresh and each paint.
        if (m_pChart->m_crBackground != m_pTsxDoc->m_GraphBackgroundColor) {
            m_pChart->m_crBackground = m_pTsxDoc->m_GraphBackgroundColor;
            m_pChart->m_bRelayout = true;
        }
    }
}

void CTsxRealtimeView::DrawWaveform(QPainter &painter, const QRect &area)
{
    // Nothing is painted until a capture with a stamp and at least one channel has been taken
    // over.
    if (m_graph.m_data.GetStamp() == 0 || m_graph.m_data.GetChannelCount() == 0)
        return;
    m_graph.m_nChannelMask = m_nChannelMask;
    m_graph.m_nDisplay = 0;
    DrawGraph(painter, area);
}

void CTsxRealtimeView::DrawHarmonicBars(QPainter &painter, const QRect &area)
{
    if (m_graph.m_data.GetStamp() == 0 || m_graph.m_data.GetChannelCount() == 0)
        return;
    // The view holds the settings of the bars and copies them into the graph before each paint;
    // m_nDisplay must be set too, since the waveform display uses the same graph object.
    m_graph.m_nChannelMask = m_nChannelMask;
    m_graph.m_nDisplay = 1;
    m_graph.m_nHarmonicFilter = m_nHarmonicFilter;
    // Filters from 3 upwards leave the fundamental out even when its own button is not pressed.
    m_graph.m_bNoFundamental = m_bExcludeFundamental || m_nHarmonicFilter >= 3;
    m_graph.m_nValueMode = m_nHarmonicUnit;
    DrawGraph(painter, area);
}

// QRect::right() is the last pixel inside, hence the added 1 for the edge. An area 400 wide
// starting at 0 has right() 399, so with 22 pixels kept free the graph ends at 378.
void CTsxRealtimeView::DrawGraph(QPainter &painter, const QRect &area)
{
    if (m_pTsxDoc)
        m_graph.m_crBackground = m_pTsxDoc->m_GraphBackgroundColor;
    // Room on the right for the labels of the second value axis.
    m_graph.SetRect(area.left(), area.top(), area.right() + 1 - 22, area.bottom() + 1);
    m_graph.Draw(&painter);
}

void CTsxRealtimeView::PaintGraph(QPainter &painter, const QRect &area)
{
    // m_bDrawing turns away a paint that is asked for while another is under way.
    if (!Comm() || m_bDrawing)
        return;
    m_bDrawing = true;
    painter.setBackgroundMode(Qt::TransparentMode);
    switch (m_nDisplayMode) {
    case kModeHarmonicBars:
        DrawHarmonicBars(painter, area);
        break;
    case kModeTrend:
        // A paint can also come from the window system between two refreshes, so the series are
        // handed over here as well.
        DrawTrend();
        if (m_pChart) {
            // The chart keeps a small margin inside the area: an area of 400 by 300 at 0,0 gives
            // it 2,2 to 398,298.
            const ChartRect rc {area.left() + 2, area.top() + 2, area.right() - 1, area.bottom() - 1};
            if (!(m_pChart->m_rcChart == rc)) {
                m_pChart->SetChartRect(rc);
                m_pChart->m_bRelayout = true;
            }
            m_pChart->m_bRelayout = true;
            m_pChart->Draw(painter);
        }
        break;
    case kModeWaveform:
        DrawWaveform(painter, area);
        break;
    default:
        break;
    }
    m_bDrawing = false;
}

// On screen only the base class draws here, because the lists and the graph area are widgets of
// their own. In a print run the lists are put on the page from top to bottom, y being the lowest
// point reached so far.
void CTsxRealtimeView::OnDraw(QPainter *painter)
{
    if (!painter)
        return;
    CDisplayDataView::OnDraw(painter);
    if (!m_bPrintingNow)
        return;
    // On paper: the lists of the mode, then the chart in the trend display.
    int y = PageRect().top + 3 * std::max(LineHeight(), 1);
    CExtendedMFCListCtrl *list = m_nDisplayMode == kModeStatus ? m_statusList : m_channelList;
    const int below = list->PrintPage(*painter, CurrentPage(), -1);
    y = std::max(y, below);
    if (m_nDisplayMode == kModeHarmonicsTable)
        y = std::max(y, m_statusList->PrintPage(*painter, CurrentPage(), -1));
    // The chart goes on the first page only, one line below the list, and takes the rest of that
    // page.
    if (m_nDisplayMode == kModeTrend && m_pChart && CurrentPage() == 1) {
        // The same chart object serves the screen and the paper, so its screen rectangle is kept
        // and put back. Both changes ask for a new layout; without the second one the screen would
        // go on using positions meant for the page.
        const ChartRect saved = m_pChart->m_rcChart;
        m_pChart->m_bShown = true;
        m_pChart->SetChartRect(ChartRect {PageRect().left, y + LineHeight(), PageRect().right, PageRect().bottom});
        m_pChart->m_bRelayout = true;
        DrawTrend();
        m_pChart->Draw(*painter, true);
        m_pChart->SetChartRect(saved);
        m_pChart->m_bRelayout = true;
    }
}

void CTsxRealtimeView::OnBeginPrinting(QPainter &painter, CPrintInfo *info)
{
    // Ticks are suspended for the whole print run. OnEndPrinting has to follow, since it lifts
    // this and ends the print branch of OnDraw.
    m_bTicksSuspended = true;
    m_bPrintingNow = true;
    CDisplayDataView::OnBeginPrinting(painter, info);
    // Both lists are prepared whatever the mode, as the harmonics table prints the two. This comes
    // before the page count, which GetPrintPageCount takes from a list.
    for (CExtendedMFCListCtrl *list : {m_statusList, m_channelList})
        list->PreparePrint(&painter, info, GetPrintReservedRows(), LineHeight(), ListPrintScale(), PageRect());
    CalcPageCount(info);
}

unsigned CTsxRealtimeView::GetPrintPageCount()
{
    CExtendedMFCListCtrl *list = m_nDisplayMode == kModeStatus ? m_statusList : m_channelList;
    // At least one page, so that an empty list still gives a printout with the heading and, in the
    // trend display, the chart.
    return unsigned(std::max(1, list->GetPrintPageCount()));
}

void CTsxRealtimeView::OnEndPrinting(QPainter &painter, CPrintInfo *info)
{
    CDisplayDataView::OnEndPrinting(painter, info);
    m_bPrintingNow = false;
    m_bTicksSuspended = false;
    update();
}
