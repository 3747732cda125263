/*
 * Paints a value grid with units for the harmonics of the selected capture, beneath the capture
 * list. LayoutControls places the title and the list, and PaintGraph then works inside the graph
 * rectangle, leaving early with a text when there is no room, no data or too little signal. The
 * scale is set afresh on each full paint, before the grid that uses it.
 */
#include "views/HarmonicsView.h"

#include "app/ExtendedMFCListCtrl.h"
#include "data/WaveformData.h"
#include "util/ResString.h"

#include <QLabel>
#include <QPainter>

#include <algorithm>

CTsxHarmonicsView::CTsxHarmonicsView(QWidget *parent) : CCaptureListView(IDD, parent)
{
    m_nValueMode = 0;
}

CTsxHarmonicsView::~CTsxHarmonicsView() = default;

void CTsxHarmonicsView::SetTitle()
{
    SetTitleText(LoadResString(Str::k467_DatosArmonicos));
}

bool CTsxHarmonicsView::SelectSession(int key, int hint)
{
    // Selecting the current session again returns false and skips the repaint.
    if (key == CurrentKey())
        return false;
    CDisplayDataView::SelectSession(key, hint);
    SetTitle();
    Form()->update();
    return true;
}

int CTsxHarmonicsView::LayoutControls(int cx, int cy, int x0, int y0, int *width)
{
    const int titleHeight = std::max(20, TitleCtrl()->sizeHint().height());
    TitleCtrl()->setGeometry(0, y0, std::max(cx - x0, 0), titleHeight);
    PlaceCaptureList(cx, cy, y0 + titleHeight);
    Form()->update();
    return y0;
}

void CTsxHarmonicsView::PaintGraph(QPainter &painter)
{
    const QSize cell = CharCell(painter);
    const int w = cell.width();
    const int h = cell.height();
    // Eight character widths stay free on each side: with a 6 by 12 cell, a graph from 0 to 400
    // gives a plot from 48 to 352, starting 6 pixels lower.
    m_rcPlot = GraphRect{m_rcGraph.left + 8 * w, m_rcGraph.top + h / 2, m_rcGraph.right - 8 * w, m_rcGraph.bottom};
    if (!m_rcPlot.IsEmpty())
        painter.fillRect(m_rcPlot.ToQRect(), Qt::white);
    painter.setPen(Qt::black);
    if (m_rcPlot.IsEmpty()) {
        DrawTextAt(painter, m_rcPlot.left, m_rcPlot.top, LoadResString(Str::k231_MarcoNoSuficientemente));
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
    m_dModeFactor = CHarmonicRows::kSqrt2;
    // A plot 200 pixels high with a maximum of 100 gives 2 * kSqrt2 pixels per unit.
    m_dPixelsPerUnit = m_rcPlot.Height() / m_dMaxHarmonic * CHarmonicRows::kSqrt2;
    painter.setBackgroundMode(Qt::TransparentMode);
    if (AllChannelsTooLow()) {
        DrawCentred(painter, m_rcPlot, LoadResString(Str::k253_EntradaDemasiadoBaja), true);
        return;
    }
    DrawUnitTitles(painter, m_rcGraph.left + (m_nValueMode == 2 ? 2 : 4));
    DrawValueGrid(painter, 1, 0.0, m_dPixelsPerUnit, 0, w / 2, w / 4);
}
