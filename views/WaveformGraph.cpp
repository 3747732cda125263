/*
 * Turns one capture into a picture: sample traces against a left and a right value axis, or groups
 * of bars for harmonics 1 to 31. Draw lays out the frame, checks the capture, transforms it
 * through CHarmonicRows and hands over to the waveform or the bar routines. Both paths share
 * m_dPixelsPerUnit: Draw sets it for the bars, and CalcValueRange replaces it for the traces of
 * one side, so it must run before those traces and their grid. The harmonic rows are kept with the
 * stamp, decode count and sizes they were computed for, which lets later reads reuse them.
 */
#include "views/WaveformGraph.h"

#include "data/SpectrumMath.h"
#include "util/DateTimeText.h"
#include "util/Drawing.h"
#include "util/NumberText.h"
#include "util/ResString.h"

#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPolygonF>
#include <qdrawutil.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

QColor FromColorRef(std::uint32_t c)
{
    return QColor(ColorRefRed(c), ColorRefGreen(c), ColorRefBlue(c));
}

// Rounds to one decimal, halves away from zero: 2.34 becomes 23.4, then 23, then 2.3. A magnitude
// below 0.05 becomes 0, which gives a bar without height.
double RoundTenth(double v)
{
    return std::round(v * 10.0) / 10.0;
}

void DrawTextTopLeft(QPainter *painter, int x, int y, const QString &text)
{
    // The metrics are taken for the painter's own device, so the box also fits the text on a
    // device with another resolution than the screen.
    const QFontMetrics fm(painter->font(), painter->device());
    painter->drawText(QRect(x, y, fm.horizontalAdvance(text) + 2, fm.height()), Qt::AlignLeft | Qt::AlignTop,
                      text);
}

int TextWidth(QPainter *painter, const QString &text)
{
    return QFontMetrics(painter->font(), painter->device()).horizontalAdvance(text);
}

void DrawSunkenEdge(QPainter *painter, const GraphRect &r)
{
    if (r.Width() < 4 || r.Height() < 4)
        return;
    // Without a fill brush the inside stays as painted, so the edge can be drawn after the
    // content.
    qDrawWinPanel(painter, r.ToQRect(), QPalette(), true, nullptr);
}

} // namespace

bool IsWaveformChannelTooLow(const CWaveformData &data, int channel)
{
    if (channel < 0 || channel >= data.m_nChannels || std::size_t(channel) >= data.m_rmsValues.size())
        return true;
    const double rms = data.m_rmsValues[std::size_t(channel)];
    // Written as a negated comparison so that a NaN on either side also counts as too low.
    return !(rms >= data.GetMinimumRms(channel));
}

void DrawTracePolyline(QPainter &painter, const QPolygonF &line, std::uint32_t colour)
{
    // The saved state gives the caller back its pen and its antialiasing setting, which Draw turns
    // off for grid, text and bars.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(FromColorRef(colour), 1.0, Qt::SolidLine));
    // A polyline needs two points to show anything, so a single one is drawn as a point; an empty
    // line draws nothing.
    if (line.size() == 1)
        painter.drawPoint(line.front());
    else
        painter.drawPolyline(line);
    painter.restore();
}

// Compute begins with this, so its early returns leave zeros rather than the rows of the previous
// capture.
void CHarmonicRows::Clear()
{
    for (auto &row : m_rows)
        std::fill(std::begin(row), std::end(row), 0.0);
    std::fill(std::begin(m_transformed), std::end(m_transformed), false);
    m_nHarmonicCount = 0;
    m_dScanMaximum = 0.0;
    m_dScanPercentFactor = 0.0;
}

int CHarmonicRows::Compute(const CWaveformData &data)
{
    Clear();
    const int n = data.m_nSamples;
    // The transform takes powers of two only; with fewer than 4 points there is no harmonic.
    if (n < 4 || !IsFftSize(n))
        return 0;
    const int channels = std::min(data.m_nChannels, kMaxChannels);
    // The product is formed in std::size_t so that it cannot overflow int. Past this test the
    // loops index samples and scales without further checks.
    if (channels <= 0 || data.m_samples.size() < std::size_t(channels) * std::size_t(n) ||
        data.m_scales.size() < std::size_t(channels))
        return 0;
    // The work arrays have a fixed size, so n must not exceed kFftMaxPoints by the time the loops
    // below fill them.
    double re[kFftMaxPoints];
    double im[kFftMaxPoints];
    double amplitude[kFftMaxPoints / 2 + 1];
    // Harmonics run from 1 to just below half the sample count: 32 samples give 15, 64 give 31,
    // and 128 give 63, of which the row keeps 31.
    const int available = n / 2 - 1;
    const int copied = std::min(kLastHarmonic, available);
    int done = 0;
    for (int i = 0; i < channels; ++i) {
        // A skipped channel keeps its row of zeros and its false flag, so the maximum scan below
        // passes over it.
        if (IsWaveformChannelTooLow(data, i))
            continue;
        const double coefficient = data.m_scales[std::size_t(i)];
        for (int k = 0; k < n; ++k) {
            // Samples lie channel after channel: with 64 samples, point 5 of channel 2 is at 2 *
            // 64 + 5 = 133. Scaling before the transform gives the amplitudes in the channel's own
            // unit.
            re[k] = data.m_samples[std::size_t(i) * std::size_t(n) + std::size_t(k)] * coefficient;
            im[k] = 0.0;
        }
        if (!ComputeFft(n, re, im))
            continue;
        ComputeHarmonicAmplitudes(n, re, im, amplitude);
        // Entry 0 is not copied, so Amplitude(channel, 0) gives 0.
        for (int h = 1; h <= copied; ++h)
            m_rows[i][h] = amplitude[h];
        m_transformed[i] = true;
        ++done;
    }
    // This is the count the capture offers, not the count stored: 256 samples give 127. Readers
    // must limit it to kLastHarmonic themselves.
    m_nHarmonicCount = done > 0 ? available : 0;
    for (int i = 0; i < kMaxChannels; ++i) {
        if (!m_transformed[i])
            continue;
        for (int h = 1; h <= kLastHarmonic; ++h) {
            // The margin is part of the running maximum, so a slightly larger later amplitude does
            // not replace it. After 100 the maximum is 105 and the factor 1; 103 changes nothing,
            // while 110 gives 115.5 and 1.1. The result is therefore at least the largest
            // amplitude, and maximum / factor stays 105.
            if (m_rows[i][h] > m_dScanMaximum) {
                m_dScanMaximum = 1.05 * m_rows[i][h];
                m_dScanPercentFactor = m_rows[i][h] / 100.0;
            }
        }
    }
    return done;
}

double CHarmonicRows::Amplitude(int channel, int harmonic) const
{
    // Out-of-range requests give 0 instead of failing, which ChannelMax, Value and BarPixels rely
    // on since they pass their arguments straight through.
    if (channel < 0 || channel >= kMaxChannels || harmonic < 0 || harmonic >= kRowSize)
        return 0.0;
    return m_rows[channel][harmonic];
}

bool CHarmonicRows::IsTransformed(int channel) const
{
    return channel >= 0 && channel < kMaxChannels && m_transformed[channel];
}

double CHarmonicRows::ChannelMax(int channel) const
{
    double m = 0.0;
    for (int h = 1; h <= kLastHarmonic; ++h)
        m = std::max(m, Amplitude(channel, h));
    return m;
}

// The rows hold peak amplitudes and are converted here on reading, so a change of value mode needs
// no new transform. The capture passed in must be the one the rows were computed from, because its
// RMS decides whether the channel counts.
double CHarmonicRows::Value(const CWaveformData &data, int channel, int harmonic, int valueMode) const
{
    if (data.m_nChannels <= 0 || channel < 0 || channel >= kMaxChannels || IsWaveformChannelTooLow(data, channel))
        return 0.0;
    const double a = Amplitude(channel, harmonic);
    switch (valueMode) {
    case 0:
        return a / kSqrt2;
    case 1:
        return a;
    default: {
        // Percent relates to the same channel's fundamental: 30 against a fundamental of 200 gives
        // 15. Any mode other than 0 and 1 ends up here.
        const double fundamental = Amplitude(channel, 1);
        if (fundamental == 0.0)
            return 199.9;
        return a * 100.0 / fundamental;
    }
    }
}

double CHarmonicRows::BarPixels(int channel, int harmonic, int valueMode, double pixelsPerUnit, int plotHeight) const
{
    const double amplitude = Amplitude(channel, harmonic);
    if (valueMode == 2) {
        // In percent mode pixelsPerUnit is not used and each channel is scaled by its own largest
        // harmonic, so a weak channel reaches the same height as a strong one. With a plot height
        // of 210 and a largest amplitude of 50, that harmonic gets 210 / 52.5 * 50 = 200 pixels.
        const double largest = ChannelMax(channel);
        return largest > 0.0 ? plotHeight / (1.05 * largest) * amplitude : 0.0;
    }
    // Draw multiplies its RMS scale by the same root of two that is divided out here, so RMS and
    // peak bars are equally high apart from the rounding.
    if (valueMode == 0)
        return pixelsPerUnit * RoundTenth(amplitude / kSqrt2);
    return pixelsPerUnit * RoundTenth(amplitude);
}

CWaveformGraph::CWaveformGraph() = default;

CWaveformGraph::~CWaveformGraph() = default;

// Leaves room around the plot for labels, measured in characters. With a cell of 8 by 16 the
// margins are 56 left, 44 right and 8 above, with 32 below for waveforms or 48 for bars, which
// have harmonic numbers as well as a caption there. The cell size must be set before this runs.
void CWaveformGraph::CalcPlotArea(QPainter *)
{
    const int w = m_nCharWidth;
    const int h = m_nCharHeight;
    m_rcTotal = GraphRect{m_rcOuter.left + 7 * w, m_rcOuter.top + h / 2, m_rcOuter.right - (5 * w + w / 2),
                          m_rcOuter.bottom - (m_nDisplay == 1 ? 3 * h : 2 * h)};
}

void CWaveformGraph::Zoom(double factor)
{
    // The negated test rejects NaN together with zero and negative factors.
    if (!(factor > 0.0) || !std::isfinite(factor))
        return;
    // The limits are tested before the division, so the last accepted step may pass them: from 256
    // a factor of 0.5 still gives 512, and from there it is refused. A factor below 1 enlarges the
    // bars.
    if ((factor < 1.0 && m_dScale > 500.0) || (factor > 1.0 && m_dScale < 0.05))
        return;
    m_dScale /= factor;
}

bool CWaveformGraph::IsHarmonicShown(int h) const
{
    if (h < 1 || h > CHarmonicRows::kLastHarmonic)
        return false;
    // Tested ahead of the filter, so hiding the fundamental works together with each of the
    // filters.
    if (m_bNoFundamental && h == 1)
        return false;
    switch (m_nHarmonicFilter) {
    case 1:
        return h <= 16;
    case 2:
        return h % 2 == 1;
    case 3:
        return h % 2 == 0;
    case 4:
        return h == 3 || h == 9 || h == 15 || h == 21 || h == 27;
    default:
        return true;
    }
}

// Transforms without asking whether the rows are still valid. The four keys must be stored
// together with the rows, since EnsureHarmonics judges by them alone.
void CWaveformGraph::ComputeHarmonics()
{
    m_rows.Compute(m_data);
    m_nHarmonicCount = m_rows.HarmonicCount();
    m_nRowsStamp = m_data.m_nStamp;
    m_nRowsDecodeCount = m_data.m_nDecodeCount;
    m_nRowsSamples = m_data.m_nSamples;
    m_nRowsChannels = m_data.m_nChannels;
}

void CWaveformGraph::EnsureHarmonics() const
{
    // Samples edited in place with all four values unchanged are not noticed here; call
    // ComputeHarmonics after such a change. The keys start at -1.
    if (m_nRowsStamp == m_data.m_nStamp && m_nRowsDecodeCount == m_data.m_nDecodeCount &&
        m_nRowsSamples == m_data.m_nSamples && m_nRowsChannels == m_data.m_nChannels)
        return;
    const_cast<CWaveformGraph *>(this)->ComputeHarmonics();
}

double CWaveformGraph::GetHarmonicValue(int channel, int harmonic) const
{
    EnsureHarmonics();
    return m_rows.Value(m_data, channel, harmonic, m_nValueMode);
}

// Enlarges the bars when the hidden fundamental would otherwise leave the rest small. Unless
// m_bNoFundamental is set the zoom just goes back to 1, whatever the harmonic filter hides.
void CWaveformGraph::AutoScaleHarmonics()
{
    m_dScale = 1.0;
    if (!m_bNoFundamental || m_data.m_nChannels <= 0)
        return;
    EnsureHarmonics();
    double all = 0.0;
    double shown = 0.0;
    for (int i = 0; i < CHarmonicRows::kMaxChannels; ++i) {
        for (int h = 1; h <= CHarmonicRows::kLastHarmonic; ++h) {
            // All rows take part, including those of channels the mask leaves out. The factor 1.05
            // is on both sides of the comparison and does not affect its outcome.
            const double a = 1.05 * m_rows.Amplitude(i, h);
            all = std::max(all, a);
            if (IsHarmonicShown(h))
                shown = std::max(shown, a);
        }
    }
    // Nothing shown has any height: no zoom would bring it up.
    if (shown > 0.0) {
        // Doubles the zoom while halving the overall maximum until it no longer exceeds the shown
        // one, then the last line takes one doubling back. With 100 overall and 30 shown the zoom
        // goes 2, 4 and back to 2: the bar of 30 then stands as high as 60, where 4 would have
        // taken it past the top at 120.
        while (all > shown) {
            Zoom(0.5);
            all /= 2.0;
        }
    }
    Zoom(2.0);
}

bool CWaveformGraph::Copy(const CBasicObject *other)
{
    CBasicObject::Copy(other);
    const auto *g = dynamic_cast<const CWaveformGraph *>(other);
    // An object of another class gives just its base part, and the result is still true.
    if (!g || g == this)
        return true;
    m_nDisplay = g->m_nDisplay;
    m_nValueMode = g->m_nValueMode;
    m_bZeroLineDrawn = g->m_bZeroLineDrawn;
    m_dMaxValue = g->m_dMaxValue;
    m_dMinValue = g->m_dMinValue;
    m_dPixelsPerUnit = g->m_dPixelsPerUnit;
    m_nLeftQuantity = g->m_nLeftQuantity;
    m_nRightQuantity = g->m_nRightQuantity;
    m_nChannelMask = g->m_nChannelMask;
    m_nHarmonicCount = g->m_nHarmonicCount;
    m_dModeFactor = g->m_dModeFactor;
    m_dMaxHarmonic = g->m_dMaxHarmonic;
    m_dScale = g->m_dScale;
    m_bNoFundamental = g->m_bNoFundamental;
    m_data.CopyFrom(g->m_data);
    m_nHarmonicFilter = g->m_nHarmonicFilter;
    m_crBackground = g->m_crBackground;
    // The rows travel with their four keys, so the copy can tell whether they match its m_data.
    // m_eLastStatus is not copied, as it describes this object's own last Draw.
    m_rows = g->m_rows;
    m_nRowsStamp = g->m_nRowsStamp;
    m_nRowsDecodeCount = g->m_nRowsDecodeCount;
    m_nRowsSamples = g->m_nRowsSamples;
    m_nRowsChannels = g->m_nRowsChannels;
    return true;
}

bool CWaveformGraph::IsSelected(int channel) const
{
    return channel >= 0 && channel < CHarmonicRows::kMaxChannels && channel < m_data.m_nChannels &&
           (m_nChannelMask >> channel & 1) != 0;
}

bool CWaveformGraph::IsDrawable(int channel) const
{
    return IsSelected(channel) && !IsWaveformChannelTooLow(m_data, channel);
}

void CWaveformGraph::DrawMessage(QPainter *painter, unsigned stringId, bool centred)
{
    const QString text = LoadResString(stringId);
    if (centred)
        painter->drawText(m_rcInner.ToQRect(), Qt::AlignCenter | Qt::TextSingleLine, text);
    else
        DrawTextTopLeft(painter, m_rcInner.left, m_rcInner.top + 5, text);
}

int CWaveformGraph::Draw(QPainter *painter)
{
    if (!painter)
        return 0;
    // The layout has to come first, because the tests below read its rectangles and the drawing
    // routines its character size.
    Layout(painter);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(Qt::black);
    m_eLastStatus = eDrawn;

    int shown = 0;
    for (int h = 1; h <= CHarmonicRows::kLastHarmonic; ++h)
        shown += IsHarmonicShown(h) ? 1 : 0;
    // Each shown harmonic needs room for a two-digit number. If "10" is 14 pixels wide, all 31
    // need more than 434 pixels, while the five of filter 4 need more than 70. The test also
    // applies to the waveform display.
    if (m_rcInner.IsEmpty() || TextWidth(painter, QStringLiteral("10")) * shown >= m_rcInner.Width()) {
        DrawMessage(painter, Str::k231_MarcoNoSuficientemente, false);
        m_eLastStatus = eFrameTooSmall;
        painter->restore();
        return 0;
    }
    if (m_data.m_nSamples <= 0 || m_data.m_nChannels <= 0) {
        DrawSunkenEdge(painter, m_rcPlot.Inflated(1));
        DrawTextTopLeft(painter, m_rcPlot.left, m_rcPlot.top + 5, LoadResString(Str::k254_NoHayDatos));
        m_eLastStatus = eNoData;
        painter->restore();
        return 0;
    }
    painter->fillRect(m_rcInner.ToQRect(), FromColorRef(m_crBackground));
    // DrawValueGrid draws the zero line once per picture and sets this flag, so it has to be
    // cleared for each new one.
    m_bZeroLineDrawn = false;
    const std::size_t needed = std::size_t(m_data.m_nChannels) * std::size_t(m_data.m_nSamples);
    // The drawing routines index samples and scales without checking their sizes, so a short array
    // must stop here. The background is already filled by now.
    if (m_data.m_nSamples > CWaveformData::kMaxSamples || !m_data.m_bValid || m_data.m_samples.size() < needed ||
        m_data.m_scales.size() < std::size_t(m_data.m_nChannels)) {
        m_eLastStatus = eNotDrawable;
        painter->restore();
        return 0;
    }

    ComputeHarmonics();
    m_dMaxHarmonic = m_rows.ScanMaximum();
    m_dModeFactor = m_rows.ScanPercentFactor();
    // A pure DC input has no harmonic at all: keep a unit scale rather than divide by zero.
    if (!(m_dMaxHarmonic > 0.0)) {
        // These are the figures the scan would give for a largest amplitude of 1.
        m_dMaxHarmonic = 1.05;
        m_dModeFactor = 0.01;
    }
    if (m_nValueMode == 0)
        m_dModeFactor = CHarmonicRows::kSqrt2;
    else if (m_nValueMode == 1)
        m_dModeFactor = 1.0;
    // Converts the peak scale to the unit on the axis. With a height of 210 and a largest
    // amplitude of 100 (maximum 105), peak mode gets 2 pixels per unit, RMS mode 2.83, and percent
    // mode 2 pixels per percent, which puts 100 % at 200 pixels.
    m_dPixelsPerUnit = m_rcInner.Height() / m_dMaxHarmonic * m_dModeFactor;

    painter->setBackground(QColor(0xF0, 0xF0, 0xF0));
    painter->setBackgroundMode(Qt::TransparentMode);
    if (m_nDisplay == 1)
        DrawHarmonics(painter);
    else
        DrawWaveforms(painter);
    painter->restore();
    return 0;
}

void CWaveformGraph::DrawCaption(QPainter *painter, bool barDisplay)
{
    const double fraction = m_data.m_dCaptureFraction;
    const double whole = std::floor(fraction);
    std::int64_t t = m_data.m_tCapture.GetTime();
    // The fraction may exceed one second: 2.25 moves the waveform caption's time on by 2 s and
    // leaves 0.25 for FormatTimeText.
    if (!barDisplay)
        t += std::int64_t(whole);
    const QString text = FormatDateText(t) + QStringLiteral(" - ") + FormatTimeText(t, fraction - whole, 3);
    const QFontMetrics fm(painter->font(), painter->device());
    const int width = fm.horizontalAdvance(text);
    const int x = m_rcInner.left + (m_rcInner.Width() - width) / 2;
    // The bar caption goes halfway down the bottom margin, below the harmonic numbers.
    const int y = barDisplay ? (m_rcInner.bottom + m_rcOuter.bottom) / 2 : m_rcInner.bottom + m_nCharHeight / 2;
    painter->setPen(Qt::black);
    painter->drawText(QRect(x, y, width + 2, fm.height()), Qt::AlignLeft | Qt::AlignTop, text);
}

void CWaveformGraph::DrawWaveforms(QPainter *painter)
{
    // Looks at channels whether selected or not, so the message means that none of the first
    // twelve has a signal.
    bool any = false;
    for (int i = 0; i < m_data.m_nChannels && i < CHarmonicRows::kMaxChannels; ++i)
        any = any || !IsWaveformChannelTooLow(m_data, i);
    if (!any) {
        painter->setPen(Qt::black);
        DrawMessage(painter, Str::k255_EntradaDemasiadoBaja, true);
        m_eLastStatus = eAllTooLow;
        return;
    }
    for (int side = 1; side <= 2; ++side) {
        const int quantity = side == 1 ? m_nLeftQuantity : m_nRightQuantity;
        // The range must be set before the traces of this side, and the grid must follow before
        // the other side replaces it.
        CalcValueRange(quantity);
        int drawn = 0;
        for (int i = 0; i < m_data.m_nChannels && i < CHarmonicRows::kMaxChannels; ++i) {
            if (!IsDrawable(i) || std::size_t(i) >= m_data.m_quantityKinds.size() ||
                m_data.m_quantityKinds[std::size_t(i)] != quantity)
                continue;
            DrawWaveformTraces(painter, i);
            ++drawn;
        }
        // A side without traces gets no axis, since its range would be a mere default.
        if (drawn > 0)
            DrawValueGrid(painter, side, m_dPixelsPerUnit, this, m_dMinValue);
    }
    DrawCaption(painter, false);
    DrawSunkenEdge(painter, m_rcInner.Inflated(1));
}

void CWaveformGraph::CalcValueRange(int quantity)
{
    const int n = m_data.m_nSamples;
    bool found = false;
    double maxValue = 0.0;
    double minValue = 0.0;
    for (int i = 0; i < m_data.m_nChannels && i < CHarmonicRows::kMaxChannels; ++i) {
        if (!IsDrawable(i) || std::size_t(i) >= m_data.m_quantityKinds.size() ||
            m_data.m_quantityKinds[std::size_t(i)] != quantity)
            continue;
        const double coefficient = m_data.m_scales[std::size_t(i)];
        for (int k = 0; k < n; ++k) {
            // The factor 1.1 leaves a margin above the largest swing.
            const double v = m_data.m_samples[std::size_t(i) * std::size_t(n) + std::size_t(k)] * coefficient * 1.1;
            if (!found) {
                maxValue = minValue = v;
                found = true;
            }
            maxValue = std::max(maxValue, v);
            minValue = std::min(minValue, v);
        }
    }
    // Makes the range symmetrical, so that zero lies at mid-height on both sides and one zero line
    // serves both axes. Samples from -50 to 100 give -55 to 110 with the margin, then -110 to 110.
    if (std::fabs(minValue) > maxValue)
        maxValue = -minValue;
    else if (maxValue > std::fabs(minValue))
        minValue = -maxValue;
    if (maxValue == 0.0 && minValue == 0.0) {
        maxValue = 10.0;
        minValue = -10.0;
    }
    // A range of at least -1 to 1 keeps a very small signal from being blown up to the full
    // height.
    maxValue = std::max(maxValue, 1.0);
    minValue = std::min(minValue, -1.0);
    m_dMaxValue = maxValue;
    m_dMinValue = minValue;
    m_dPixelsPerUnit = maxValue == minValue ? 1.0 : std::max(m_rcInner.Height(), 1) / (maxValue - minValue);
}

// Uses m_dMinValue and m_dPixelsPerUnit as they stand, so CalcValueRange must have run for this
// channel's quantity.
void CWaveformGraph::DrawWaveformTraces(QPainter *painter, int channel)
{
    const int n = m_data.m_nSamples;
    if (!IsDrawable(channel) || n <= 0 || n > CWaveformData::kMaxSamples)
        return;
    const double coefficient = m_data.m_scales[std::size_t(channel)];
    const std::uint32_t colour =
        std::size_t(channel) < m_data.m_colors.size() ? m_data.m_colors[std::size_t(channel)] : 0;
    // One sample has no step: it shows as a point at the left edge.
    const double step = n > 1 ? double(m_rcInner.Width() - 2) / (n - 1) : 0.0;
    QPolygonF line;
    line.reserve(n);
    double x = m_rcInner.left + 1;
    // The fraction stays in x and is cut off when the point is stored, so the error does not add
    // up over the samples.
    for (int k = 0; k < n; ++k, x += step) {
        if (x > m_rcInner.right)
            break;
        const double v = m_data.m_samples[std::size_t(channel) * std::size_t(n) + std::size_t(k)] * coefficient;
        const int y = m_rcInner.bottom - ToCoordinate((v - m_dMinValue) * m_dPixelsPerUnit);
        line << QPointF(std::trunc(x), y);
    }
    DrawTracePolyline(*painter, line, colour);
}

void CWaveformGraph::DrawHarmonics(QPainter *painter)
{
    bool any = false;
    for (int i = 0; i < m_data.m_nChannels && i < CHarmonicRows::kMaxChannels; ++i)
        any = any || !IsWaveformChannelTooLow(m_data, i);
    if (!any) {
        painter->setPen(Qt::black);
        painter->setBackgroundMode(Qt::TransparentMode);
        DrawMessage(painter, Str::k253_EntradaDemasiadoBaja, true);
        m_eLastStatus = eAllTooLow;
        return;
    }
    painter->setPen(Qt::black);
    const QFontMetrics fm(painter->font(), painter->device());
    const int middle = m_rcInner.top + (m_rcInner.Height() - fm.height()) / 2;
    if (m_nValueMode == 2) {
        DrawTextTopLeft(painter, m_rcOuter.left + 2, middle, QStringLiteral("%"));
    } else {
        std::vector<QString> units;
        for (int i = 0; i < m_data.m_nChannels && i < CHarmonicRows::kMaxChannels; ++i) {
            if (!IsSelected(i))
                continue;
            const QString unit = m_data.GetChannelUnit(i);
            // Channels with the same unit share one label; different units are stacked below each
            // other.
            if (std::find(units.begin(), units.end(), unit) == units.end())
                units.push_back(unit);
        }
        int y = middle;
        for (const QString &unit : units) {
            DrawTextTopLeft(painter, m_rcOuter.left + 4, y, unit);
            y += fm.height();
        }
    }
    // The grid goes first so that the bars cover its dotted lines. It takes the zoom into its
    // scale because the bar heights are multiplied by it too.
    DrawValueGrid(painter, 1, m_dScale * m_dPixelsPerUnit, this, 0.0);
    DrawHarmonicBars(painter);
    DrawSunkenEdge(painter, m_rcInner.Inflated(1));
    DrawCaption(painter, true);
}

void CWaveformGraph::DrawHarmonicBars(QPainter *painter)
{
    const GraphRect &r = m_rcInner;
    int k = 0;
    for (int h = 1; h <= CHarmonicRows::kLastHarmonic; ++h)
        k += IsHarmonicShown(h) ? 1 : 0;
    int c = 0;
    for (int i = 0; i < m_data.m_nChannels && i < CHarmonicRows::kMaxChannels; ++i)
        c += IsDrawable(i) ? 1 : 0;
    if (c == 0 || k == 0)
        return;
    // One pixel per harmonic is set aside before the division, so the gap between groups is at
    // least 1. With a width of 450, 31 harmonics and 2 channels a bar gets 419 / 62 = 6 pixels and
    // a gap (450 - 372) / 31, about 2.5.
    const int b = (r.Width() - k) / (k * c);
    if (b <= 0 || r.Height() <= 4)
        return;
    painter->setPen(Qt::black);
    painter->drawLine(r.left, r.bottom, r.left, r.bottom + 3);
    const double gap = double(r.Width() - k * b * c) / k;
    const QFontMetrics fm(painter->font(), painter->device());
    double x = r.left + 1;
    double tick = r.left;
    for (int h = 1; h <= CHarmonicRows::kLastHarmonic; ++h) {
        if (!IsHarmonicShown(h))
            continue;
        for (int i = 0; i < m_data.m_nChannels && i < CHarmonicRows::kMaxChannels; ++i) {
            if (!IsDrawable(i))
                continue;
            const double a = m_rows.BarPixels(i, h, m_nValueMode, m_dPixelsPerUnit, r.Height());
            int height = std::max(ToCoordinate(a * m_dScale), 0);
            const int left = int(x);
            // A bar that the zoom makes too tall is cut to the plot and marked by a line just
            // above it.
            if (height > r.Height()) {
                painter->setPen(Qt::black);
                painter->drawLine(left, r.top - 2, left + b - 1, r.top - 2);
                height = r.Height() - 1;
            }
            const std::uint32_t colour = std::size_t(i) < m_data.m_colors.size() ? m_data.m_colors[std::size_t(i)] : 0;
            if (height > 0)
                DrawShadedSwatch(*painter, colour, 0, 64, QRect(left, r.bottom - height, b, height));
            x += b;
        }
        const QString label = QString::number(h);
        const int width = fm.horizontalAdvance(label);
        // The middle between the previous tick and the end of this group, so the number stands
        // under its bars.
        const int centre = int((tick + x) / 2);
        painter->setPen(Qt::black);
        painter->setBackgroundMode(Qt::OpaqueMode);
        painter->setBackground(Qt::white);
        painter->drawText(QRect(centre - width / 2, r.bottom + 2, width + 1, fm.height()), Qt::AlignLeft | Qt::AlignTop,
                          label);
        painter->setBackgroundMode(Qt::TransparentMode);
        painter->setBackground(QColor(0xF0, 0xF0, 0xF0));
        painter->drawLine(int(x), r.bottom, int(x), r.bottom + 3);
        tick = x;
        x += gap;
    }
}

void CWaveformGraph::CalcGridStep(int height, double p, int charHeight, bool percent, double &d, int &n)
{
    d = percent ? 1e-4 : 0.1;
    n = 0;
    if (height <= 0 || !(p > 0.0) || !std::isfinite(p))
        return;
    double count = std::trunc(height / p / d);
    while (count > 40.0) {
        d *= 10.0;
        count = std::trunc(height / p / d);
    }
    n = int(count);
    while (n > 0 && n * std::max(charHeight, 1) >= height) {
        n /= 2;
        d *= 2.0;
    }
}

void CWaveformGraph::DrawValueGrid(QPainter *painter, int side, double p, CWaveformGraph *graph, double m)
{
    if (!painter || !graph || !(p > 0.0) || !std::isfinite(p))
        return;
    const GraphRect &r = graph->m_rcInner;
    const int w = graph->m_nCharWidth;
    const int charHeight = std::max(graph->m_nCharHeight, 1);
    const int height = r.Height();
    if (height <= 0)
        return;
    double d = 0.0;
    int n = 0;
    CalcGridStep(height, p, charHeight, graph->m_nValueMode == 2, d, n);
    // Starts at a negative multiple of the step and climbs to the first one not below the minimum,
    // so labels fall on multiples of the step. For a minimum of -110 and a step of 20 the first
    // label is -100.
    double e = -n * d;
    while (m > e)
        e += d;
    const bool bars = graph->m_nDisplay == 1;
    const char *format = d < 1.0 ? "%0.2f" : (d < 10.0 ? "%0.1f" : "%0.0f");
    const QFontMetrics fm(painter->font(), painter->device());
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    QPen dotted(Qt::black, 0, Qt::DotLine);
    for (int i = 0; i <= n; ++i, e += d) {
        const int y = r.bottom - ToCoordinate((e - m) * p);
        // The count covers the whole range from an earlier start, so the last values can lie past
        // the top.
        if (y < r.top || y > r.bottom)
            continue;
        painter->setPen(dotted);
        // Bars get lines across the whole plot; waveforms get a short mark at the side the labels
        // belong to.
        if (side == 1)
            painter->drawLine(r.left, y, bars ? r.right - 1 : r.left + w, y);
        else
            painter->drawLine(r.right - 1, y, bars ? r.left : r.right - 1 - w, y);
        // Repeated addition can leave a tiny remainder instead of zero, which could print as a
        // negative zero.
        const QString label = FormatLocaleText(format, std::fabs(e) < d * 1e-6 ? 0.0 : e);
        const int width = fm.horizontalAdvance(label);
        const int x = side == 1 ? r.left - w / 2 - width : r.right + w / 2;
        painter->setPen(Qt::black);
        painter->drawText(QRect(x, y - fm.height() / 2, width + 1, fm.height()), Qt::AlignLeft | Qt::AlignTop, label);
    }
    if (!graph->m_bZeroLineDrawn) {
        // The minimum is zero or negative, so this moves up from the bottom: -110 at 1 pixel per
        // unit puts zero 110 pixels above it.
        const int y0 = r.bottom + ToCoordinate(m * p);
        if (y0 >= r.top && y0 <= r.bottom) {
            painter->setPen(QPen(Qt::black, 0, Qt::SolidLine));
            painter->drawLine(r.left, y0, r.right - 1, y0);
        }
        graph->m_bZeroLineDrawn = true;
    }
    painter->restore();
}
