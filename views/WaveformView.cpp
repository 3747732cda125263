/*
 * Shows the selected capture of a session as waveforms, harmonic bars or a table, with a row of
 * buttons for the display and the value mode. The setters store the choice and ask for a repaint;
 * PaintGraph then derives the plot area, fills the table or works out harmonics and scale, and
 * calls the routine for the mode. The waveform path replaces the scale and minimum for each side,
 * while the bar path multiplies PaintGraph's scale by the zoom. The mouse position is kept between
 * paints, so that the bar under it can be highlighted and labelled.
 */
#include "views/WaveformView.h"

#include "app/ExtendedMFCListCtrl.h"
#include "data/ChannelDefTable.h"
#include "data/InstConfig.h"
#include "data/RecSession.h"
#include "data/WaveformData.h"
#include "util/Drawing.h"
#include "util/NumberText.h"
#include "util/ResString.h"

#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPolygonF>
#include <QPushButton>

#include <algorithm>
#include <cmath>

namespace {

// The order carries meaning: entries 0 to 2 are the display modes and 3 to 5 the value modes 0 to
// 2. The captions and tips in the constructor follow the same order, and m_buttons is filled by
// it.
constexpr int kButtonIds[6] = {CTsxWaveformView::IDC_WAVEFORM, CTsxWaveformView::IDC_BARS,
                               CTsxWaveformView::IDC_TABLE,    CTsxWaveformView::IDC_RMS,
                               CTsxWaveformView::IDC_PEAK,     CTsxWaveformView::IDC_PERCENT};

} // namespace

CTsxWaveformView::CTsxWaveformView(QWidget *parent) : CCaptureListView(IDD, parent)
{
    // The view starts in percent; a later change of session does not touch this choice.
    m_nValueMode = 2;
    m_lstHarmonics = new CExtendedMFCListCtrl(Form());
    m_lstHarmonics->setObjectName(QString::number(IDC_HARMONICS));
    m_lstHarmonics->m_bShowSwatches = false;
    m_lstHarmonics->m_bColorColumns = false;
    m_lstHarmonics->hide();
    // The captions of the form's buttons and their tips.
    const QString captions[6] = {QStringLiteral("Forma de onda"), QStringLiteral("Armónicos"),
                                 QStringLiteral("Tabla de los armónicos"), QStringLiteral("RMS"),
                                 QStringLiteral("Pico"), QStringLiteral("%")};
    const unsigned tips[6] = {Str::k245_MostrarParametrosFormas, Str::k305_MostrarGraficoArmonicos,
                              Str::k246_MostrarTablaArmonicos,   Str::k417_MostrarValoresEficaces,
                              Str::k418_MostrarValorPico,        Str::k419_MostrarArmonicosPorcentaje};
    for (int i = 0; i < 6; ++i) {
        auto *button = new QPushButton(captions[i], Form());
        button->setObjectName(QString::number(kButtonIds[i]));
        button->setCheckable(true);
        // The buttons take no focus, so a click on one leaves the keyboard with the control that
        // had it.
        button->setFocusPolicy(Qt::NoFocus);
        button->setToolTip(LoadResString(tips[i]));
        m_buttons[i] = button;
        connect(button, &QPushButton::clicked, this, [this, i] {
            if (i < 3)
                SetMode(i);
            else
                SetValueMode(i - 3);
            // A checkable button flips its own state on a click. Without this call a click on the
            // active mode would leave its button unchecked, since the setters return early when
            // the mode does not change.
            UpdateModeButtons();
        });
    }
    UpdateModeButtons();
}

CTsxWaveformView::~CTsxWaveformView() = default;

QPushButton *CTsxWaveformView::Button(int id) const
{
    for (int i = 0; i < 6; ++i)
        if (kButtonIds[i] == id)
            return m_buttons[i];
    return nullptr;
}

void CTsxWaveformView::SetTitle()
{
    SetTitleText(LoadResString(Str::k355_DatosFormaOnda));
}

void CTsxWaveformView::OnInitialUpdate()
{
    CCaptureListView::OnInitialUpdate();
    UpdateModeButtons();
}

// Returns false without doing anything when the session is already the current one, so a repeated
// selection keeps the display mode and the table.
bool CTsxWaveformView::SelectSession(int key, int hint)
{
    if (key == CurrentKey())
        return false;
    UpdateModeButtons();
    CDisplayDataView::SelectSession(key, hint);
    SetTitle();
    Form()->update();
    return true;
}

void CTsxWaveformView::SetCurrentSession(CRecSession *session)
{
    CCaptureListView::SetCurrentSession(session);
    // Without a session the mode and the table keys stay as they are.
    if (!session)
        return;
    // Forces a new table even if the next capture has the same address and stamp: the column
    // titles come from the session's configuration and may differ.
    m_pTableCapture = nullptr;
    // A new session starts on its waveforms; the value mode and the zoom stay.
    m_nMode = eWaveformViewWaveforms;
    UpdateModeButtons();
    Form()->update();
}

// Ignores values out of range and the mode already shown. The repaint happens at once and not on a
// later event, and for the table it is also what fills the list, through PaintGraph.
void CTsxWaveformView::SetMode(int mode)
{
    if (mode < 0 || mode > 2 || mode == m_nMode)
        return;
    m_nMode = mode;
    UpdateModeButtons();
    Form()->repaint();
}

// Needs no invalidation of the table: FillHarmonicsTable compares the value mode it was filled for
// and rebuilds when it differs.
void CTsxWaveformView::SetValueMode(int mode)
{
    if (mode < 0 || mode > 2 || mode == m_nValueMode)
        return;
    m_nValueMode = mode;
    UpdateModeButtons();
    Form()->repaint();
}

// Derives the state of the buttons and the list from m_nMode and m_nValueMode alone, so it can be
// called at any time and repeatedly. Waveforms have no value mode, so the last three buttons are
// hidden and unchecked there while m_nValueMode keeps the choice.
void CTsxWaveformView::UpdateModeButtons()
{
    for (int i = 0; i < 3; ++i)
        m_buttons[i]->setChecked(m_nMode == i);
    const bool values = m_nMode != eWaveformViewWaveforms;
    for (int i = 0; i < 3; ++i) {
        m_buttons[3 + i]->setVisible(values);
        m_buttons[3 + i]->setChecked(values && m_nValueMode == i);
    }
    m_lstHarmonics->setVisible(m_nMode == eWaveformViewTable);
}

int CTsxWaveformView::LayoutControls(int cx, int cy, int x0, int y0, int *width)
{
    const int titleBottom = TitleCtrl()->geometry().bottom() + 1;
    int buttonHeight = 0;
    for (QPushButton *button : m_buttons)
        buttonHeight = std::max(buttonHeight, button->sizeHint().height());
    // The band between title and list holds the buttons and is at least 26 pixels high; taller
    // buttons widen it, so they do not overlap the title.
    const int listTop = titleBottom + std::max(26, buttonHeight + 2);
    // The capture list has to be placed before its left edge is read for the buttons.
    const int bottom = PlaceCaptureList(cx, cy, listTop);
    // The six buttons in one row right above the list, a free place between the groups.
    int x = m_lstCaptures->geometry().left();
    for (int i = 0; i < 6; ++i) {
        const QSize hint = m_buttons[i]->sizeHint();
        const int w = std::max(hint.width(), 60);
        const int h = buttonHeight;
        m_buttons[i]->setGeometry(x, listTop - h - 1, w, h);
        // Buttons of the least width, 60, stand 65 apart. The extra 65 after the third separates
        // the groups, giving offsets 0, 65, 130, 260, 325 and 390.
        x += std::max(65, w + 5);
        if (i == 2)
            x += 65;
    }
    // The table takes the whole area below the capture list. The limits at 0 keep the size valid
    // when the window is smaller than the controls above.
    m_lstHarmonics->setGeometry(0, bottom + 1, std::max(cx, 0), std::max(cy - bottom - 1, 0));
    Form()->update();
    return y0;
}

void CTsxWaveformView::InvalidateGraph()
{
    Form()->update(QRect(m_rcGraph.left, m_rcPlot.top, m_rcGraph.Width() + 20, m_rcGraph.bottom - m_rcPlot.top + 1));
}

// Keeps the same limits as CWaveformGraph::Zoom, tested before the division. Doubling from 1
// therefore ends at 512 and halving ends at 0.03125. A factor of 0.5 enlarges, 2.0 shrinks.
void CTsxWaveformView::ZoomHarmonics(double factor)
{
    if (!(factor > 0.0) || !std::isfinite(factor))
        return;
    if ((factor < 1.0 && m_dScale > 500.0) || (factor > 1.0 && m_dScale < 0.05))
        return;
    m_dScale /= factor;
    InvalidateGraph();
}

bool CTsxWaveformView::CanZoomCommand(int type) const
{
    switch (type) {
    case 2:
        return CanZoomIn();
    case 3:
        return CanZoomOut();
    case 4:
        return CanZoomAll();
    default:
        return false;
    }
}

void CTsxWaveformView::OnZoomCommand(int type)
{
    // The command is checked again here, so a call with an unknown type or in a state that does
    // not allow it does nothing. After this test the type is 2, 3 or 4, which is why the last
    // branch needs no condition.
    if (!CanZoomCommand(type))
        return;
    if (type == 2)
        ZoomHarmonics(0.5);
    else if (type == 3)
        ZoomHarmonics(2.0);
    else
        ResetZoom();
}

void CTsxWaveformView::ResetZoom()
{
    m_dScale = 1.0;
    InvalidateGraph();
}

void CTsxWaveformView::OnMouseMove(QPoint p)
{
    // The old position counts too: when the mouse leaves the plot, one more paint is needed to
    // take away the highlight and the label. The paint is only scheduled, so it will see the new
    // position stored below.
    if (m_rcPlot.Contains(p) || m_rcPlot.Contains(m_ptMouse))
        InvalidateGraph();
    m_ptMouse = p;
}

// Paints the area below the capture list for the current mode. The order matters: the plot
// rectangle comes first, then the table, then the tests that may end the paint early, and last the
// scale and the drawing that depends on it.
void CTsxWaveformView::PaintGraph(QPainter &painter)
{
    UpdateModeButtons();
    const QSize cell = CharCell(painter);
    const int w = cell.width();
    const int h = cell.height();
    m_rcPlot = GraphRect{m_rcGraph.left + 7 * w, m_rcGraph.top + h / 2, m_rcGraph.right - (5 * w + w / 2),
                         m_rcGraph.bottom - 2 * h};
    // Cleared for each paint, because DrawHarmonicBars takes the first match and DrawHotLabel
    // reads a negative channel as no bar.
    m_nHotChannel = m_nHotHarmonic = -1;
    // Done ahead of the size tests, so the table is filled even where the frame would be too small
    // for a graph.
    if (m_nMode == eWaveformViewTable)
        FillHarmonicsTable();
    if (m_nMode != eWaveformViewTable && !m_rcPlot.IsEmpty())
        painter.fillRect(m_rcPlot.ToQRect(), Qt::white);
    painter.setPen(Qt::black);
    if (m_rcPlot.IsEmpty()) {
        DrawTextAt(painter, m_rcPlot.left, m_rcPlot.top, LoadResString(Str::k231_MarcoNoSuficientemente));
        return;
    }
    const QFontMetrics fm(painter.font(), painter.device());
    // Each of the 31 harmonic numbers needs room for two digits. If "10" is 14 pixels wide the
    // plot must be wider than 434 pixels. The test also holds for waveforms.
    if (m_rcPlot.Width() <= 31 * fm.horizontalAdvance(QStringLiteral("10"))) {
        DrawTextAt(painter, m_rcPlot.left, m_rcPlot.top + 5, LoadResString(Str::k231_MarcoNoSuficientemente));
        return;
    }
    if (!m_pCapture || m_pCapture->m_nSamples <= 0 || m_pCapture->m_nChannels <= 0) {
        DrawSunkenEdge(painter, m_rcPlot.Inflated(2));
        DrawTextAt(painter, m_rcPlot.left + 5, m_rcPlot.top, LoadResString(Str::k254_NoHayDatos));
        return;
    }
    if (!CaptureDrawable())
        return;
    m_bZeroLineDrawn = false;
    ComputeHarmonics();
    // Percent mode leaves m_dModeFactor as it stands after ComputeHarmonics. The other two replace
    // it, so the replacement has to follow that call.
    if (m_nValueMode == 0)
        m_dModeFactor = CHarmonicRows::kSqrt2;
    else if (m_nValueMode == 1)
        m_dModeFactor = 1.0;
    // This scale serves the bars and their grid; DrawWaveforms replaces it through CalcValueRange.
    // m_dMaxHarmonic must not be 0 here.
    m_dPixelsPerUnit = m_rcPlot.Height() / m_dMaxHarmonic * m_dModeFactor;
    painter.setBackground(QColor(0xF0, 0xF0, 0xF0));
    painter.setBackgroundMode(Qt::TransparentMode);
    if (m_nMode == eWaveformViewWaveforms)
        DrawWaveforms(painter, cell);
    else if (m_nMode == eWaveformViewBars)
        DrawHarmonicBars(painter, cell);
}

// Sets the symmetrical range and the scale shared by all channels of one quantity. Samples from
// -300 to 200 become -330 to 220 with the margin, then -330 to 330; a plot 330 pixels high then
// gets 0.5 pixels per unit.
void CTsxWaveformView::CalcValueRange(int quantity)
{
    const CWaveformData &d = *m_pCapture;
    const int n = d.m_nSamples;
    double maxValue = -999999.0;
    double minValue = 999999.0;
    bool any = false;
    for (int k = 0; k < d.m_nChannels; ++k) {
        if (IsWaveformChannelTooLow(d, k) || std::size_t(k) >= d.m_quantityKinds.size() ||
            d.m_quantityKinds[std::size_t(k)] != quantity)
            continue;
        const double coefficient = d.m_scales[std::size_t(k)];
        for (int i = 0; i < n; ++i) {
            const double v = d.m_samples[std::size_t(k) * std::size_t(n) + std::size_t(i)] * coefficient;
            maxValue = std::max(maxValue, v);
            minValue = std::min(minValue, v);
            any = true;
        }
    }
    // Without a matching channel the starting values would remain as an inverted range. Zeros lead
    // to the default of -10 to 10 below.
    if (!any)
        maxValue = minValue = 0.0;
    maxValue *= 1.1;
    minValue *= 1.1;
    // Once the first test has raised the maximum both sides are equal, so the second one then has
    // no effect.
    if (maxValue < std::fabs(minValue))
        maxValue = -minValue;
    if (std::fabs(minValue) < maxValue)
        minValue = -maxValue;
    if (maxValue == 0.0 && minValue == 0.0) {
        maxValue = 10.0;
        minValue = -10.0;
    }
    // A weak signal keeps a range of at least -1 to 1 and is not stretched to the full height.
    maxValue = std::max(maxValue, 1.0);
    minValue = std::min(minValue, -1.0);
    m_dMaxValue = maxValue;
    m_dMinValue = minValue;
    m_dPixelsPerUnit = maxValue == minValue ? 1.0 : std::max(m_rcPlot.Height(), 1) / (maxValue - minValue);
}

// Takes the range left by CalcValueRange and does not check the channel itself; the caller must
// pass one that has a signal and belongs to the current quantity.
void CTsxWaveformView::DrawTrace(QPainter &painter, int channel)
{
    const CWaveformData &d = *m_pCapture;
    const int n = d.m_nSamples;
    const double coefficient = d.m_scales[std::size_t(channel)];
    // The step is only taken between samples: a one-sample capture (infinite step) shows one point.
    const double step = double(m_rcPlot.Width() - 2) / (n - 1);
    QPolygonF line;
    line.reserve(n);
    double x = m_rcPlot.left + 1;
    // The first point lies one pixel inside the plot and the last one pixel before its right edge,
    // because the steps share the width less 2. With a width of 402 and 101 samples a step is 4
    // pixels.
    for (int i = 0; i < n; ++i, x += step) {
        if (x >= m_rcPlot.right)
            break;
        if (x < m_rcPlot.left)
            continue;
        const double v = d.m_samples[std::size_t(channel) * std::size_t(n) + std::size_t(i)] * coefficient;
        line << QPointF(std::trunc(x), m_rcPlot.bottom - ToCoordinate((v - m_dMinValue) * m_dPixelsPerUnit));
    }
    const std::uint32_t colour = std::size_t(channel) < d.m_colors.size() ? d.m_colors[std::size_t(channel)] : 0;
    DrawTracePolyline(painter, line, colour);
}

void CTsxWaveformView::DrawWaveforms(QPainter &painter, QSize cell)
{
    const int w = cell.width();
    const int h = cell.height();
    if (AllChannelsTooLow()) {
        DrawCentred(painter, m_rcPlot, LoadResString(Str::k255_EntradaDemasiadoBaja), true);
        return;
    }
    const QFontMetrics fm(painter.font(), painter.device());
    const int middle = m_rcPlot.top + (m_rcPlot.Height() - fm.height()) / 2;
    const CWaveformData &d = *m_pCapture;
    for (int side = 1; side <= 2; ++side) {
        const int quantity = side == 1 ? m_nLeftQuantity : m_nRightQuantity;
        // Each side has its own scale, so the range, the traces and the grid of one side must be
        // finished before the next side begins.
        CalcValueRange(quantity);
        int drawn = 0;
        for (int k = 0; k < d.m_nChannels; ++k) {
            if (IsWaveformChannelTooLow(d, k) || std::size_t(k) >= d.m_quantityKinds.size() ||
                d.m_quantityKinds[std::size_t(k)] != quantity)
                continue;
            DrawTrace(painter, k);
            ++drawn;
        }
        // A side without traces gets neither axis nor title.
        if (drawn == 0)
            continue;
        const int last = DrawValueGrid(painter, side, m_dMinValue, m_dPixelsPerUnit, 0, w, w / 2);
        painter.setPen(Qt::black);
        if (side == 1) {
            // The title stands left of the labels, moved out by the amount DrawValueGrid returned;
            // the right-hand title adds the same amount in the other direction.
            const QString title = LoadResString(Str::k1400_V);
            // Kept inside the graph area when the labels are wide.
            const int x = m_rcPlot.left - (2 * (w / 2) + 20) - fm.horizontalAdvance(title) - last;
            DrawTextAt(painter, std::max(x, m_rcGraph.left + 2), middle, title);
        } else {
            DrawTextAt(painter, m_rcPlot.right + last + 20 + w / 2, middle, LoadResString(Str::k1401_A));
        }
    }
    const QString caption = CaptionText();
    const int width = fm.horizontalAdvance(caption);
    painter.setPen(Qt::black);
    DrawTextAt(painter, m_rcPlot.left + (m_rcPlot.Width() - width) / 2, m_rcPlot.bottom + h / 2, caption);
    DrawSunkenEdge(painter, m_rcPlot.Inflated(2));
}

void CTsxWaveformView::DrawHarmonicBars(QPainter &painter, QSize cell)
{
    const int w = cell.width();
    if (AllChannelsTooLow()) {
        DrawCentred(painter, m_rcPlot, LoadResString(Str::k253_EntradaDemasiadoBaja), false);
        return;
    }
    const QFontMetrics fm(painter.font(), painter.device());
    const GraphRect &r = m_rcPlot;
    // Drawn before the bars, which then cover the grid lines. The zoom is part of the scale, so
    // the labels keep matching the zoomed bars.
    const int last = DrawValueGrid(painter, 1, 0.0, m_dPixelsPerUnit * m_dScale, 1, w, w / 2);
    DrawUnitTitles(painter, r.left - (2 * (w / 2) + 20) - last);

    const CWaveformData &d = *m_pCapture;
    const int channels = std::min(d.m_nChannels, CHarmonicRows::kMaxChannels);
    int c = 0;
    for (int k = 0; k < channels; ++k)
        c += IsWaveformChannelTooLow(d, k) ? 0 : 1;
    // Bar width in whole pixels, after one pixel per harmonic is set aside for the gaps. With a
    // width of 500 and 3 channels it is 469 / 93 = 5 and the gap (500 - 465) / 31, about 1.13. It
    // is 0 without a usable channel or without room, and then no bars are drawn.
    const int b = c > 0 ? (r.Width() - 31) / (31 * c) : 0;
    // The hot bar needs the mouse over the plot.
    const bool mouseInPlot = r.Contains(m_ptMouse);
    if (b > 0 && r.Height() > 4) {
        painter.setPen(Qt::black);
        painter.drawLine(r.left, r.bottom, r.left, r.bottom + 3);
        const double gap = double(r.Width() - 31 * c * b) / 31;
        const QColor highlight = QPalette().color(QPalette::Highlight);
        double x = r.left + 1;
        for (int hn = 1; hn <= CHarmonicRows::kLastHarmonic; ++hn) {
            const double groupStart = x;
            for (int k = 0; k < channels; ++k) {
                if (IsWaveformChannelTooLow(d, k))
                    continue;
                const double value = m_rows.BarPixels(k, hn, m_nValueMode, m_dPixelsPerUnit, r.Height());
                int height = std::max(ToCoordinate(value * m_dScale), 0);
                const int left = int(x);
                // The line above the plot marks a bar that the zoom has cut off at the top.
                if (height > r.Height()) {
                    painter.setPen(Qt::black);
                    painter.drawLine(left, r.top - 2, left + b - 1, r.top - 2);
                    height = r.Height();
                }
                const std::uint32_t colour = std::size_t(k) < d.m_colors.size() ? d.m_colors[std::size_t(k)] : 0;
                const QRect bar(left, r.bottom - height, b, height);
                // Bars run from left to right, so the first one whose right edge lies beyond the
                // mouse is the hot one; a mouse in a gap picks the next bar. The height of the
                // mouse does not matter, so even a bar without height can be chosen by its column.
                if (mouseInPlot && m_nHotChannel < 0 && m_ptMouse.x() < left + b) {
                    // Fills the column above the bar, so the hot column is highlighted from the
                    // top of the plot down to the bar.
                    if (r.bottom - height > r.top)
                        painter.fillRect(QRect(left, r.top, b, r.bottom - height - r.top), highlight);
                    if (height > 0)
                        DrawShadedSwatch(painter, colour, 0, 128, bar);
                    m_nHotChannel = k;
                    m_nHotHarmonic = hn;
                } else if (height > 0) {
                    DrawShadedSwatch(painter, colour, 0, 64, bar);
                }
                x += b;
            }
            const QString label = QString::number(hn);
            const int width = fm.horizontalAdvance(label);
            painter.setPen(Qt::black);
            DrawTextAt(painter, int((groupStart + x) / 2) - width / 2, r.bottom + 2, label);
            painter.drawLine(int(x), r.bottom, int(x), r.bottom + 3);
            // The position keeps its fraction, which spreads the spare pixels over all groups
            // instead of leaving them at the right edge.
            x += gap;
        }
    }
    DrawSunkenEdge(painter, r.Inflated(2));
    const QString caption = CaptionText();
    const int width = fm.horizontalAdvance(caption);
    painter.setPen(Qt::black);
    DrawTextAt(painter, r.left + (r.Width() - width) / 2, (r.bottom + m_rcGraph.bottom) / 2, caption);
    // Comes last so that nothing painted here covers the label.
    DrawHotLabel(painter);
}

void CTsxWaveformView::DrawHotLabel(QPainter &painter)
{
    if (m_nHotChannel < 0 || !m_rcPlot.Contains(m_ptMouse) || !m_pCapture)
        return;
    // Read from the harmonic value and not from the bar's height, so neither the zoom nor a
    // cut-off bar changes the number shown.
    const double v = GetHarmonicValue(m_nHotChannel, m_nHotHarmonic);
    // The byte arrays are named variables because the format calls take raw pointers into them,
    // which must stay valid until the text is built.
    const QByteArray channel = LoadResString(Str::k243_Canal).toUtf8();
    const QByteArray unit = m_pCapture->GetChannelUnit(m_nHotChannel).toUtf8();
    QString text;
    if (m_nValueMode == 2)
        text = FormatLocaleText("%s%d: %4.1f %%", channel.constData(), m_nHotChannel + 1, v);
    else if (m_nValueMode == 1)
        text = FormatLocaleText("%s%d: %4.1f %spk", channel.constData(), m_nHotChannel + 1, v, unit.constData());
    else
        text = FormatLocaleText("%s%d: %4.1f %s", channel.constData(), m_nHotChannel + 1, v, unit.constData());
    const QFontMetrics fm(painter.font(), painter.device());
    // The box ends a few pixels left of the mouse, so the pointer does not cover the number.
    const QRect box(m_ptMouse.x() - fm.horizontalAdvance(text) - 8, m_ptMouse.y(), fm.horizontalAdvance(text) + 1,
                    fm.height());
    painter.fillRect(box, Qt::white);
    painter.setPen(Qt::black);
    painter.drawText(box, Qt::AlignLeft | Qt::AlignTop, text);
    painter.drawRect(box.adjusted(-1, -1, 0, 0));
}

// Runs on every paint in table mode, so it returns at once while capture, stamp and value mode are
// those of the last fill. The column count forces the first fill, when the keys may already match
// without a capture.
void CTsxWaveformView::FillHarmonicsTable()
{
    const int stamp = m_pCapture ? m_pCapture->m_nStamp : -1;
    if (m_pTableCapture == m_pCapture && m_nTableStamp == stamp && m_nTableValueMode == m_nValueMode &&
        m_lstHarmonics->GetColumnCount() > 0)
        return;
    m_pTableCapture = m_pCapture;
    m_nTableStamp = stamp;
    m_nTableValueMode = m_nValueMode;
    // Holds back the list's own repaints while its cells change one by one; it must be switched on
    // again at the end.
    m_lstHarmonics->setUpdatesEnabled(false);
    m_lstHarmonics->DeleteAllItems();
    m_lstHarmonics->setColumnCount(0);
    m_lstHarmonics->InsertColumn(0, QString(), LVCFMT_LEFT, 40);
    // Harmonic h is in row h - 1, and channel k in column k + 1, after the column of numbers. The
    // 31 rows are there even when the capture cannot be shown.
    for (int hn = 1; hn <= CHarmonicRows::kLastHarmonic; ++hn)
        m_lstHarmonics->InsertItem(hn - 1, QString::number(hn));
    if (CaptureDrawable()) {
        // Has to run before the harmonic count and the values are read below.
        ComputeHarmonics();
        CInstConfig *config = m_pSession ? m_pSession->GetConfig() : nullptr;
        const int channels = std::min(m_pCapture->m_nChannels, CHarmonicRows::kMaxChannels);
        for (int k = 0; k < channels; ++k) {
            QString title;
            // The configured label has priority; without a configuration, with an index outside
            // the table or with an empty label the name stored in the capture is used.
            const int def = config ? config->GetChannelDefIndex(k) : -1;
            if (def >= 0 && def < kChannelDefTableSize)
                title = GetChannelDefLabel(def);
            if (title.isEmpty())
                title = m_pCapture->GetChannelName(k);
            m_lstHarmonics->InsertColumn(k + 1, title, LVCFMT_LEFT, 100);
            const QByteArray unit = m_pCapture->GetChannelUnit(k).toUtf8();
            // Harmonics above N/2 - 1 are not in a capture of N samples: their cells stay empty.
            const int measured = m_rows.HarmonicCount();
            // A capture of 32 samples fills 15 rows. One of 256 offers 127 harmonics, so the count
            // is limited to the 31 rows of the table.
            for (int hn = 1; hn <= std::min(measured, CHarmonicRows::kLastHarmonic); ++hn) {
                const double v = GetHarmonicValue(k, hn);
                QString text;
                if (m_nValueMode == 2)
                    text = FormatLocaleText("%4.1f %%", v);
                else if (m_nValueMode == 1)
                    text = FormatLocaleText("%4.1f %spk", v, unit.constData());
                else
                    text = FormatLocaleText("%4.1f %s", v, unit.constData());
                m_lstHarmonics->SetItemText(hn - 1, k + 1, text);
            }
        }
    }
    // The widths depend on the texts, so this has to wait until the cells are filled.
    FitColumnsToTexts(m_lstHarmonics);
    m_lstHarmonics->setUpdatesEnabled(true);
    m_lstHarmonics->update();
}
