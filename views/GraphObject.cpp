/*
 * Holds the rectangles, character cell and scroll steps that graph objects share. Layout derives
 * the plot, total and inner rectangles from the outer one given to SetRect, by way of
 * CalcPlotArea, which a derived class can override. HitTest and the getters then read the result,
 * so they reflect the last layout and not a later SetRect.
 */
#include "views/GraphObject.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>

int ToCoordinate(double v)
{
    // Converting NaN to int is undefined and clamp does not catch it, so it is sorted out first;
    // 2.5e7 becomes 1000000 and -3.9 becomes -3.
    if (!std::isfinite(v))
        return 0;
    return int(std::clamp(std::trunc(v), -1.0e6, 1.0e6));
}

CBasicObject::CBasicObject() = default;

CBasicObject::~CBasicObject() = default;

void CBasicObject::SetPair(int first, int second)
{
    m_nPair[0] = first;
    m_nPair[1] = second;
}

bool CBasicObject::SetRelativeCoordinates(bool relative)
{
    const bool previous = m_bRelativeCoordinates;
    m_bRelativeCoordinates = relative;
    return previous;
}

void CBasicObject::SetRect(int left, int top, int right, int bottom, int)
{
    m_rcOuter = GraphRect{left, top, right, bottom};
}

void CBasicObject::SetPlotRect(int left, int top, int right, int bottom)
{
    m_rcPlot = GraphRect{left, top, right, bottom};
}

void CBasicObject::CalcPlotArea(QPainter *)
{
    m_rcTotal = m_rcOuter;
}

void CBasicObject::Layout(QPainter *painter)
{
    // Comes before CalcPlotArea so that an override can size margins from the current cell.
    if (painter)
        UpdateCharSize(painter);
    CalcPlotArea(painter);
    m_rcPlot = m_rcOuter;
    m_rcInner = m_rcTotal;
    if (painter && m_bRelativeCoordinates) {
        // An outer rect of (30, 20, 130, 80) gives -30 and -20, hence a plot of (0, 0, 100, 60);
        // the inner rect shifts equally.
        const int dx = -m_rcPlot.left;
        const int dy = -m_rcPlot.top;
        m_rcPlot.Offset(dx, dy);
        m_rcInner.Offset(dx, dy);
    }
}

bool CBasicObject::HitTest(QPoint point, int id) const
{
    return id == m_nId && m_rcPlot.Contains(point);
}

QSize CBasicObject::TextExtent(QPainter *painter, const QString &text) const
{
    const QFontMetrics metrics(painter->font(), painter->device());
    return QSize(metrics.horizontalAdvance(text), metrics.height());
}

void CBasicObject::UpdateCharSize(QPainter *painter)
{
    if (!painter)
        return;
    const QSize extent = TextExtent(painter, QStringLiteral("Hg"));
    m_nCharWidth = extent.width() / 2;
    m_nCharHeight = extent.height();
}

bool CBasicObject::Copy(const CBasicObject *other)
{
    // A null source changes nothing and still counts as success.
    if (!other || other == this)
        return true;
    m_rcOuter = other->m_rcOuter;
    m_rcPlot = other->m_rcPlot;
    m_rcTotal = other->m_rcTotal;
    m_rcInner = other->m_rcInner;
    m_nId = other->m_nId;
    m_bVisible = other->m_bVisible;
    m_nPair[0] = other->m_nPair[0];
    m_nPair[1] = other->m_nPair[1];
    m_nCharWidth = other->m_nCharWidth;
    m_nCharHeight = other->m_nCharHeight;
    m_dSmallStep = other->m_dSmallStep;
    m_dLargeStep = other->m_dLargeStep;
    m_bRelativeCoordinates = other->m_bRelativeCoordinates;
    return true;
}
