#pragma once
// Usage: a drawable graph object that a view embeds and paints with its own painter.
//   CWaveformGraph graph;          // views/WaveformGraph.h, the one derived class
//   graph.SetRect(l, t, r, b);     // the view's graph area, before every draw
//   graph.Draw(&painter);          // lays the object out (Layout) and paints it
//   graph.GetInnerRect();          // drawing area of the last layout; right/bottom excluded

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

class QPainter;

struct GraphRect
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool IsEmpty() const { return left >= right || top >= bottom; }
    // PtInRect: the right and bottom edges lie outside.
    bool Contains(QPoint p) const { return p.x() >= left && p.x() < right && p.y() >= top && p.y() < bottom; }
    void Offset(int dx, int dy)
    {
        left += dx;
        right += dx;
        top += dy;
        bottom += dy;
    }
    GraphRect Inflated(int d) const { return GraphRect{left - d, top - d, right + d, bottom + d}; }
    QRect ToQRect() const { return QRect(left, top, right - left, bottom - top); }
    friend bool operator==(const GraphRect &, const GraphRect &) = default;
};

// An int pixel coordinate from a double that may be out of range or not finite (then 0).
int ToCoordinate(double v);

class CBasicObject
{
public:
    static constexpr int kTypeCode = 232;

    CBasicObject();
    virtual ~CBasicObject();

    virtual void SetPair(int first, int second);
    virtual QString GetText() const { return QString(); }
    // Returns the previous setting.
    virtual bool SetRelativeCoordinates(bool relative);
    virtual void SetId(int id) { m_nId = id; }
    virtual int GetId() const { return m_nId; }
    virtual bool IsVisible() const { return m_bVisible; }
    // The fifth argument is kept for callers that pass one; it is not used.
    virtual void SetRect(int left, int top, int right, int bottom, int unused = 0);
    virtual GraphRect GetRect() const { return m_rcOuter; }
    virtual void SetPlotRect(int left, int top, int right, int bottom);
    virtual GraphRect GetPlotRect() const { return m_rcPlot; }
    // The area left for the plot after the margins; the outer rect here.
    virtual void CalcPlotArea(QPainter *painter);
    // Character cell, plot area, then plot = outer and inner = total (moved to (0, 0) with
    // relative coordinates and a painter). The painter may be null.
    virtual void Layout(QPainter *painter);
    virtual bool HitTest(QPoint point, int id) const;
    virtual void UpdateCharSize(QPainter *painter);
    virtual void ScrollSmallBack() { ScrollBy(-m_dSmallStep); }
    virtual void ScrollSmallForward() { ScrollBy(m_dSmallStep); }
    virtual void ScrollLargeBack() { ScrollBy(-m_dLargeStep); }
    virtual void ScrollLargeForward() { ScrollBy(m_dLargeStep); }
    virtual void ScrollBy(double) {}
    virtual void Zoom(double) {}
    virtual void AutoScale() {}
    virtual bool Copy(const CBasicObject *other);
    virtual int GetTypeCode() const { return kTypeCode; }

    GraphRect GetTotalRect() const { return m_rcTotal; }
    GraphRect GetInnerRect() const { return m_rcInner; }
    int GetCharWidth() const { return m_nCharWidth; }
    int GetCharHeight() const { return m_nCharHeight; }
    int GetPairFirst() const { return m_nPair[0]; }
    int GetPairSecond() const { return m_nPair[1]; }

protected:
    // Width and height of a text in the painter's font (GetTextExtent); tests give fixed ones.
    virtual QSize TextExtent(QPainter *painter, const QString &text) const;

    int m_nId = 0;
    bool m_bVisible = true;
    GraphRect m_rcOuter;
    GraphRect m_rcPlot;
    GraphRect m_rcTotal;
    GraphRect m_rcInner;
    int m_nPair[2] = {-1, -1};
    int m_nCharWidth = 10;
    int m_nCharHeight = 10;
    bool m_bRelativeCoordinates = false;
    double m_dSmallStep = 0.1;
    double m_dLargeStep = 0.9;
};
