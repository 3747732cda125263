// Moving around in the chart: live mode, the scroll bars, keys, wheel, right-button panning,
// the cursor, zooming around the cursor, the rubber band, time ranges and per-object stacks.

#include "views/Chart.h"

#include "data/ChannelInfo.h"

#include <QCursor>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// A magnifier with a cross, white-edged so that it shows on any background.
QCursor MakeZoomCursor()
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The glass and handle are drawn twice, white 4 wide and then black 2 wide along the same
    // path, which leaves about one pixel of white on either side of the black.
    p.setPen(QPen(Qt::white, 4));
    p.drawEllipse(QPointF(12, 12), 8, 8);
    p.drawLine(18, 18, 28, 28);
    p.setPen(QPen(Qt::black, 2));
    p.drawEllipse(QPointF(12, 12), 8, 8);
    p.drawLine(18, 18, 28, 28);
    p.drawLine(8, 12, 16, 12);
    p.drawLine(12, 8, 12, 16);
    // The hot spot is the centre of the glass, so the pixel under the cross is the one that the
    // mouse events report.
    return QCursor(pixmap, 12, 12);
}

} // namespace

// Compares the wanted state with m_bZoomCursorShown, so the owner's cursor is touched only when
// the pointer crosses the plot's edge or the tool changes, not on each mouse move. Without an
// owner nothing changes, not even the flag.
void CChart::UpdateZoomCursor(const QPoint &pos)
{
    const bool zoom = m_pOwner && m_bZoomTool && m_rcPlot.Contains(pos.x(), pos.y());
    if (zoom == m_bZoomCursorShown || !m_pOwner)
        return;
    m_bZoomCursorShown = zoom;
    if (zoom) {
        // Built on first use and then kept, because a pixmap can only be made once the GUI
        // application exists.
        static const QCursor cursor = MakeZoomCursor();
        m_pOwner->setCursor(cursor);
    } else {
        m_pOwner->unsetCursor();
    }
}

// The result of PreTranslateMessage is not used: the base class returns false, so the owner still
// handles every event that the chart has acted on.
bool CChart::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_pOwner)
        PreTranslateMessage(event);
    return QObject::eventFilter(watched, event);
}

bool CChart::PreTranslateMessage(QEvent *event)
{
    // Until the chart is attached and shown there is no layout to measure a pointer position
    // against, so input is ignored.
    if (!m_bAttached || !m_bShown || !m_pOwner || !event)
        return false;
    switch (event->type()) {
    case QEvent::KeyPress: {
        const auto *e = static_cast<QKeyEvent *>(event);
        OnKey(e->key(), e->modifiers() & Qt::ShiftModifier);
        break;
    }
    case QEvent::MouseMove: {
        const auto *e = static_cast<QMouseEvent *>(event);
        const QPoint p = e->position().toPoint();
        // The event's button state reveals a release that never arrived here. This test has to
        // come before m_bLeftDown is cleared below, or the band drawn so far would be dropped
        // without zooming.
        if (m_bZoomTool && m_bLeftDown && !(e->buttons() & Qt::LeftButton))
            ZoomToMouseRect();  // released outside the view
        if (!(e->buttons() & Qt::LeftButton))
            m_bLeftDown = false;
        if (!(e->buttons() & Qt::RightButton))
            m_bRightDown = false;
        // Called after both flags have been matched to the real buttons, so a drag that has
        // already ended cannot draw a band, move the cursor or pan.
        OnMouseMove(p.x(), p.y());
        break;
    }
    case QEvent::MouseButtonPress: {
        const auto *e = static_cast<QMouseEvent *>(event);
        const QPoint p = e->position().toPoint();
        if (e->button() == Qt::LeftButton) {
            m_bLeftDown = true;
            if (m_bZoomTool) {
                if (m_rcPlot.Contains(p.x(), p.y())) {
                    m_ptDownX = p.x();
                    m_ptDownY = p.y();
                    // Sets both corners of the band to the press point. A click without a drag
                    // therefore leaves an empty band, which ZoomToMouseRect ignores, and no corner
                    // of an earlier drag survives.
                    OnMouseMove(p.x(), p.y());
                } else {
                    // A band has to start inside the plot. With the flag cleared, the moves and
                    // the release that follow do nothing.
                    m_bLeftDown = false;
                }
            } else {
                OnMouseMove(p.x(), p.y());
            }
        } else if (e->button() == Qt::RightButton) {
            m_bRightDown = true;
            // A pan measures from where it starts, not from where the last one ended.
            m_ptPanX = p.x();
            m_ptPanY = p.y();
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        const auto *e = static_cast<QMouseEvent *>(event);
        if (e->button() == Qt::LeftButton) {
            if (m_bZoomTool && m_bLeftDown)
                ZoomToMouseRect();
            m_bLeftDown = false;
        } else if (e->button() == Qt::RightButton) {
            m_bRightDown = false;
        }
        break;
    }
    case QEvent::Wheel: {
        const auto *e = static_cast<QWheelEvent *>(event);
        const int delta = e->angleDelta().y();
        const bool ctrl = e->modifiers() & Qt::ControlModifier;
        // Only the sign of the delta counts: one wheel event is one line or one zoom step, however
        // large the delta. A delta of 0, as from a purely sideways wheel, does nothing. Plain
        // scrolling is ignored in live mode, while Ctrl leaves live mode first.
        if (delta > 0) {
            if (ctrl) {
                m_bLive = false;
                ZoomIn();
            } else if (!m_bLive) {
                OnVScroll(eScrollLineUp, 0);
            }
        } else if (delta < 0) {
            if (ctrl) {
                m_bLive = false;
                ZoomOut();
            } else if (!m_bLive) {
                OnVScroll(eScrollLineDown, 0);
            }
        }
        break;
    }
    default:
        break;
    }
    return false;
}

// One of three drags is handled, in this order: the zoom band, the right-button pan, the cursor.
// The first two return, so the cursor stays put while a band is drawn or the chart is panned.
void CChart::OnMouseMove(int x, int y)
{
    if (m_bZoomTool && m_bLeftDown) {
        // The upper limit is never less than the lower one, as std::clamp requires, even when the
        // plot has collapsed and its right or bottom edge lies before its left or top edge.
        auto clampX = [this](int v) { return std::clamp(v, m_rcPlot.left, std::max(m_rcPlot.left, m_rcPlot.right)); };
        auto clampY = [this](int v) { return std::clamp(v, m_rcPlot.top, std::max(m_rcPlot.top, m_rcPlot.bottom)); };
        x = clampX(x);
        y = clampY(y);
        m_ptDownX = clampX(m_ptDownX);
        m_ptDownY = clampY(m_ptDownY);
        // Elements 0 and 1 hold the moving corner, 2 and 3 the pressed one. They are not sorted,
        // so whoever reads the band must take the minimum and maximum.
        m_rcBand[0] = x;
        m_rcBand[1] = y;
        m_rcBand[2] = m_ptDownX;
        m_rcBand[3] = m_ptDownY;
        if (m_rcBand[0] != m_rcBand[2] && m_rcBand[1] != m_rcBand[3])
            InvalidateParts(8);
        return;
    }
    if (m_bRightDown) {
        if (!m_rcPlot.Contains(x, y)) {
            m_bRightDown = false;
            return;
        }
        // The differences run from the new position back to the old, so dragging left gives a
        // positive dx and brings in later samples, as if the trace were pulled along.
        const int dx = m_ptPanX - x;
        const int dy = m_ptPanY - y;
        // A sideways step needs more than one whole bucket of movement. With buckets 2.3 pixels
        // wide the threshold is 3, so at integer pixels the pan starts at 4.
        const double threshold = std::ceil(std::min(m_dBucketWidth, 1e9));
        const int points = m_channels.empty() ? 0 : m_channels.front()->GetNumDatapoints();
        // At most one step is taken per move event, and sideways movement is tested before
        // vertical. The pan origin moves to the pointer only when a step is taken, so slow
        // movement adds up until it passes the threshold.
        if (dx > threshold && m_nEndPoint < points) {
            m_ptPanX = x;
            m_ptPanY = y;
            OnHScroll(eScrollLineRight, 0);
            InvalidateParts(15);
        } else if (dx < -threshold && m_nFirstPoint > 0) {
            m_ptPanX = x;
            m_ptPanY = y;
            OnHScroll(eScrollLineLeft, 0);
            InvalidateParts(15);
        } else if (dy > m_valueAxis.m_dLinePixels / 2 && m_v.nPos < m_v.nMax - m_v.nPage + 1) {
            // A vertical step needs more than half a grid line of movement. The position test is
            // the same limit that OnVScroll clamps to, so no step is tried at the end of the
            // range.
            m_ptPanX = x;
            m_ptPanY = y;
            OnVScroll(eScrollLineDown, 0);
            InvalidateParts(15);
        } else if (dy < -m_valueAxis.m_dLinePixels / 2 && m_v.nPos >= 1) {
            m_ptPanX = x;
            m_ptPanY = y;
            OnVScroll(eScrollLineUp, 0);
            InvalidateParts(15);
        }
        return;
    }
    if (m_bLeftDown && m_rcPlot.Contains(x, y) && m_bCursorEnabled) {
        m_nCursor = PointIndexAtX(x);
        InvalidateParts(8);
        if (m_pOwner)
            m_pOwner->update(QRect(m_rcChart.left, m_rcPlot.bottom + m_nScrollExtent, m_rcChart.Width(),
                                   m_rcChart.bottom - m_rcPlot.bottom - m_nScrollExtent));
    }
}

void CChart::OnKey(int key, bool shift)
{
    // Cases that move the cursor break out to the repaint at the end. The others return, because
    // scrolling and the switch to live mode request their own repaint.
    switch (key) {
    case Qt::Key_Up:
        if (!m_bLive)
            OnVScroll(eScrollLineUp, 0);
        return;
    case Qt::Key_Down:
        if (!m_bLive)
            OnVScroll(eScrollLineDown, 0);
        return;
    case Qt::Key_Home:
        // The whole span again: new time labels and value scale, so the axes are drawn anew.
        m_bLive = true;
        m_bRelayout = true;
        InvalidateParts(15);
        return;
    // The keys a user pages with move the time window a page, as the bar's page areas do.
    case Qt::Key_PageUp:
        OnHScroll(eScrollPageLeft, 0);
        return;
    case Qt::Key_PageDown:
        OnHScroll(eScrollPageRight, 0);
        return;
    case Qt::Key_End:
        // The cursor is an index among the displayed points, so this is the last point of the
        // visible window, not of the series. With no points it becomes 0.
        m_nCursor = std::max(0, DisplayedPointCount() - 1);
        break;
    case Qt::Key_Left:
        m_nCursor = std::max(0, m_nCursor - (shift ? 5 : 1));
        break;
    case Qt::Key_Right:
        // Held within the displayed points, which is what the cursor counts.
        m_nCursor = std::min(m_nCursor + (shift ? 5 : 1), std::max(0, DisplayedPointCount() - 1));
        break;
    default:
        return;
    }
    InvalidateParts(8);
    if (m_pOwner)
        m_pOwner->update(QRect(m_rcChart.left, m_rcPlot.bottom + m_nScrollExtent, m_rcChart.Width(),
                               m_rcChart.bottom - m_rcPlot.bottom - m_nScrollExtent));
}

void CChart::OnHAction(int action)
{
    // Scroll codes start at 0, so -1 stands for an action that has no code and is not passed on.
    int code = -1;
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: code = eScrollLineRight; break;
    case QAbstractSlider::SliderSingleStepSub: code = eScrollLineLeft; break;
    case QAbstractSlider::SliderPageStepAdd: code = eScrollPageRight; break;
    case QAbstractSlider::SliderPageStepSub: code = eScrollPageLeft; break;
    case QAbstractSlider::SliderToMinimum: code = eScrollLeft; break;
    case QAbstractSlider::SliderToMaximum: code = eScrollRight; break;
    case QAbstractSlider::SliderMove: code = eScrollThumbTrack; break;
    default: break;
    }
    if (code >= 0)
        OnHScroll(code, m_hScroll->sliderPosition());
    // The chart's position is the one that counts. Setting it on the bar replaces the step Qt made
    // by itself, which differs when the chart moves by another amount, clamps the position or
    // refuses the move.
    m_hScroll->setSliderPosition(m_h.nPos);
}

void CChart::OnVAction(int action)
{
    int code = -1;
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: code = eScrollLineDown; break;
    case QAbstractSlider::SliderSingleStepSub: code = eScrollLineUp; break;
    case QAbstractSlider::SliderPageStepAdd: code = eScrollPageDown; break;
    case QAbstractSlider::SliderPageStepSub: code = eScrollPageUp; break;
    case QAbstractSlider::SliderToMinimum: code = eScrollTop; break;
    case QAbstractSlider::SliderToMaximum: code = eScrollBottom; break;
    case QAbstractSlider::SliderMove: code = eScrollThumbTrack; break;
    default: break;
    }
    if (code >= 0)
        OnVScroll(code, m_vScroll->sliderPosition());
    m_vScroll->setSliderPosition(m_v.nPos);
}

// Turns a scroll code into a new first slot, clamps it and marks the points and the time axis for
// recomputation. nPos is read only for the two thumb codes.
void CChart::OnHScroll(int nCode, int nPos)
{
    // nMax is the last valid slot, hence the + 1: with nMax 999 and a page of 200 the limit is
    // 800, which shows slots 800 to 999. A page larger than the range gives 0.
    const int limit = std::max(0, m_h.nMax - m_h.nPage + 1);
    int p = m_h.nPos;
    int c = 1;
    // A line step is the number of samples gathered in the first displayed point, so the trace
    // moves by about one point at any zoom. Without points it is one sample.
    for (const TraceSegment &s : m_traceSegments) {
        if (!s.points.empty()) {
            c = std::max(1, s.points.front().nCount);
            break;
        }
    }
    switch (nCode) {
    case eScrollLineLeft: p -= c; break;
    case eScrollLineRight: p += c; break;
    case eScrollPageLeft: p -= m_h.nPage; break;
    case eScrollPageRight: p += m_h.nPage; break;
    case eScrollLeft: p = 0; break;
    case eScrollRight: p = limit; break;
    case eScrollThumbPosition:
    case eScrollThumbTrack: p = nPos; break;
    default: return;
    }
    p = std::clamp(p, 0, limit);
    // A step at either end changes nothing after clamping, so the costly recomputation and the
    // repaint are skipped.
    if (p == m_h.nPos)
        return;
    m_bPointsDirty = true;
    m_timeAxis.m_bDirty = true;
    SetHScrollInfo(m_h.nMax, p, m_h.nPage);
    InvalidateParts(8 | 4);
}

void CChart::OnVScroll(int nCode, int nPos)
{
    const int limit = std::max(0, m_v.nMax - m_v.nPage + 1);
    int p = m_v.nPos;
    switch (nCode) {
    case eScrollLineUp: p -= 1; break;
    case eScrollLineDown: p += 1; break;
    case eScrollPageUp: p -= m_v.nPage; break;
    case eScrollPageDown: p += m_v.nPage; break;
    case eScrollTop: p = 0; break;
    case eScrollBottom: p = limit; break;
    case eScrollThumbPosition:
    case eScrollThumbTrack: p = nPos; break;
    default: return;
    }
    p = std::clamp(p, 0, limit);
    if (p == m_v.nPos)
        return;
    MoveVertical(p);
}

// The scroll position is stored before the cached points are shifted, because their new y values
// are worked out from the range that belongs to it.
void CChart::MoveVertical(int newPos)
{
    SetVScrollInfo(m_v.nMax, newPos, m_v.nPage);
    ShiftCachedPoints();
    InvalidateParts(8 | 1 | 2);
}

void CChart::ShiftCachedPoints()
{
    // The cached points move with the value axes without a recomputation; each y comes
    // again from its value and the new range, so line after line no rounding piles up and
    // the traces stay on their grid values.
    if (m_bEventChart)
        return;
    const double height = double(m_rcPlot.Height());
    for (TraceSegment &s : m_traceSegments) {
        // Segments know their channel only by number. One whose channel is no longer in the list
        // keeps its old points.
        const CChannelInfo *c = nullptr;
        for (const CChannelInfo *ch : m_channels) {
            if (ch->GetChannelNumber() == s.nChannel) {
                c = ch;
                break;
            }
        }
        if (!c)
            continue;
        double top = 0.0;
        double bottom = 0.0;
        m_valueAxis.VisibleRange(c->GetDisplaySide() == 0 ? 0 : 1, top, bottom);
        // Pixels per unit: a height of 300 over a range from 10 to 40 gives 10. An empty range
        // would give infinity or NaN, and 0 then puts all points at one height.
        double ppu = height / (top - bottom);
        if (!std::isfinite(ppu))
            ppu = 0.0;
        for (TracePoint &p : s.points)
            p.y = PixelY(p.dValue, bottom, ppu, s.nKind == eTraceMinimum);
    }
}

// --- zoom --------------------------------------------------------------------

int CChart::CursorSlot() const
{
    int channel = INT_MIN;
    int index = 0;
    int before = 0;
    for (const TraceSegment &s : m_traceSegments) {
        if (s.nKind != eTraceAverage)
            continue;
        // The first average segment fixes the channel. Points of other channels and the minimum
        // and maximum traces are not counted, since the cursor index does not count them either.
        if (channel == INT_MIN)
            channel = s.nChannel;
        if (s.nChannel != channel)
            continue;
        for (const TracePoint &p : s.points) {
            if (index == m_nCursor)
                return m_nFirstPoint + before + (p.nCount + 1) / 2;
            before += p.nCount;
            ++index;
        }
    }
    return 0;
}

bool CChart::CanZoomValueAxes() const
{
    return m_valueAxis.CanZoomIn();
}

bool CChart::CanZoomOut() const
{
    return m_timeAxis.m_nFirst > 0 || m_timeAxis.m_nEnd < m_h.nMax;
}

bool CChart::CanZoomPrevious() const
{
    return (m_timeAxis.m_pZoomStack && !m_timeAxis.m_pZoomStack->empty())
        || (m_valueAxis.m_pZoomStack && !m_valueAxis.m_pZoomStack->empty());
}

bool CChart::CanZoomIn() const
{
    return m_timeAxis.m_nEnd - m_timeAxis.m_nFirst > 3;
}

void CChart::ZoomIn()
{
    m_bLive = false;
    m_valueAxis.Zoom(0);
    if (m_timeAxis.m_nEnd - m_timeAxis.m_nFirst > 3) {
        m_timeAxis.Zoom(0);
        m_bPointsDirty = true;
        if (m_pOwner)
            m_pOwner->update();
    }
}

void CChart::ZoomOut()
{
    m_bLive = false;
    // The value axis is zoomed out only while its page does not yet cover the whole range.
    if (m_v.nPage <= m_v.nMax)
        m_valueAxis.Zoom(1);
    bool zoomed = false;
    if (CanZoomOut()) {
        m_timeAxis.Zoom(1);
        zoomed = true;
    }
    // Read after both axes have been zoomed, since the result decides the mode: live mode returns
    // when no zoom steps are left, or when both axes show everything.
    const bool empty = !CanZoomPrevious();
    const bool all = m_timeAxis.m_nFirst <= 0 && m_timeAxis.m_nEnd >= m_h.nMax;
    if (empty || (m_v.nPage > m_v.nMax && all))
        m_bLive = true;
    if (zoomed) {
        m_bPointsDirty = true;
        if (m_pOwner)
            m_pOwner->update();
    }
}

void CChart::ZoomPrevious()
{
    m_bLive = false;
    if (m_valueAxis.m_pZoomStack && !m_valueAxis.m_pZoomStack->empty())
        m_valueAxis.Zoom(2);
    if (m_timeAxis.m_pZoomStack && !m_timeAxis.m_pZoomStack->empty())
        m_timeAxis.Zoom(2);
    // Asked again after the steps back: once neither axis has a step left, the chart returns to
    // live mode.
    if (!CanZoomPrevious())
        m_bLive = true;
    if (m_pOwner)
        m_pOwner->update();
}

void CChart::SetZoomTool(bool bOn)
{
    m_bZoomTool = bOn;
    if (bOn)
        m_bLive = false;
    std::fill(std::begin(m_rcBand), std::end(m_rcBand), 0);
}

void CChart::ZoomToMouseRect()
{
    const int x0 = m_rcBand[0];
    const int x1 = m_rcBand[2];
    const int y0 = m_rcBand[1];
    const int y1 = m_rcBand[3];
    if (x0 == x1 || y0 == y1 || m_channels.empty())
        return;
    m_bLive = false;
    const CChannelInfo *first = m_channels.front();
    const CChannelRecordInfo *origin = first->GetRecord(0);
    const double step = first->GetSampleStep();
    // Goes from a pixel to the displayed point, to its time, to seconds after the first record,
    // and then to a slot. With a step of 0.5, a point 12.3 seconds in gives 24.6 and so slot 24.
    auto slotAt = [&](int x) {
        CTime t;
        double f = 0.0;
        GetDisplayedPointTime(PointIndexAtX(x), t, f);
        const double rel = origin ? double(t.GetTime() - origin->m_tStart.GetTime()) + (f - origin->m_dFraction) : 0.0;
        const double s = std::trunc(rel / step);
        // Converting a double that is out of range to int is undefined, so the value is clamped
        // first. A quotient that is not finite, as with a step of 0, becomes slot 0.
        return std::isfinite(s) ? int(std::clamp(s, -1e9, 1e9)) : 0;
    };
    const int a = slotAt(x0);
    const int b = slotAt(x1);
    int u = std::min(a, b);
    int t = std::max(a, b);
    // A narrow band is widened by a slot on each side, so 10 to 11 becomes 9 to 12. At the ends of
    // the series it can stay narrower.
    if (t - u < 3) {
        t = std::min(t + 1, m_h.nMax);
        u = std::max(u - 1, 0);
    }
    // The window has to be saved before the lines below overwrite it, so that ZoomPrevious can
    // come back to it.
    m_timeAxis.PushZoomWindow();
    SetHScrollInfo(m_h.nMax, u, t - u + 1);
    m_timeAxis.m_nFirst = u;
    m_timeAxis.m_nEnd = t;
    m_valueAxis.ZoomToPixels(std::min(y0, y1), std::max(y0, y1));
    m_bRelayout = true;
    std::fill(std::begin(m_rcBand), std::end(m_rcBand), 0);
    if (m_pOwner)
        m_pOwner->update(m_rcChart.ToQRect());
    if (t - u <= 3 && !m_valueAxis.CanZoomIn())
        m_bZoomTool = false;
}

void CChart::ZoomToTimeRange(std::int64_t tStart, std::int64_t tEnd)
{
    m_bLive = false;
    if (m_channels.empty())
        return;
    const CChannelInfo *first = m_channels.front();
    const CChannelRecordInfo *origin = first->GetRecord(0);
    const double R = origin ? double(origin->m_tStart.GetTime()) : 0.0;
    const double s = first->GetSampleStep();
    auto slot = [](double q) { return std::isfinite(q) ? int(std::clamp(std::trunc(q), -1e9, 1e9)) : 0; };
    // A range that starts before the series starts at its first slot.
    const int m = std::max(0, slot((double(tStart) - R) / s));
    // One step is added so that the sample at the end time is included. With a step of 2, a series
    // starting at 1000 and a range from 1010 to 1020, m is 5 and l is 11, a page of 6 slots from 5
    // to 10.
    const int l = std::max(0, slot(((double(tEnd) - R) + s) / s));
    // A range that ends before the series gives 0 for both slots. Returning here keeps an empty
    // window off the zoom stack.
    if (m == l)
        return;
    m_timeAxis.PushZoomWindow();
    SetHScrollInfo(m_h.nMax, m, l - m);
    m_timeAxis.m_nFirst = m;
    m_timeAxis.m_nEnd = l;
    m_bPointsDirty = true;
    m_timeAxis.m_bDirty = true;
    if (m_pOwner)
        m_pOwner->update(m_rcChart.ToQRect());
}

void CChart::SelectZoomStacks(int nObjectId)
{
    // Must run while the pointer still names the stack of the object shown so far; the next lines
    // replace it.
    if (m_timeAxis.m_pZoomStack)
        m_timeAxis.Zoom(3);
    // Asked before the subscript below, which creates an empty stack for an unknown object and
    // would make the answer always true.
    const bool hadTime = m_timeZoomStacks.count(nObjectId) > 0;
    // A std::map does not move its elements on insertion, so this pointer stays valid until the
    // entry is erased.
    m_timeAxis.m_pZoomStack = &m_timeZoomStacks[nObjectId];
    if (hadTime) {
        m_bLive = false;
        m_bPointsDirty = true;
    }
    if (!m_channels.empty()) {
        const int n = SlotCount();
        if (n > 0) {
            // The window starts from the whole series of the new object, so that no slot numbers
            // of the former object remain if its stack has nothing to restore.
            m_nFirstPoint = 0;
            m_nEndPoint = n;
            m_timeAxis.m_nFirst = 0;
            m_timeAxis.m_nEnd = n;
            m_h = ChartScrollState{n - 1, n, 0};
            UpdateScrollBar(m_hScroll, m_h);
        }
    }
    m_timeAxis.Zoom(2);
    if (m_valueAxis.m_pZoomStack)
        m_valueAxis.Zoom(3);
    const bool hadValue = m_valueZoomStacks.count(nObjectId) > 0;
    m_valueAxis.m_pZoomStack = &m_valueZoomStacks[nObjectId];
    if (hadValue)
        m_bLive = false;
    m_valueAxis.Zoom(2);
    const bool partial = m_timeAxis.m_nFirst > 0 || m_timeAxis.m_nEnd < m_h.nMax;
    // The object stays in its zoomed state only if it has zoom steps and the time window shows
    // just part of the series. Otherwise it starts in live mode.
    if (!(CanZoomPrevious() && partial)) {
        m_bLive = true;
        m_bPointsDirty = true;
    }
}

void CChart::DeleteZoomStacks(int nObjectId)
{
    if (auto it = m_timeZoomStacks.find(nObjectId); it != m_timeZoomStacks.end()) {
        // The axis may be using the stack that is about to go. Its pointer is cleared before the
        // erase, as it would dangle afterwards; the other methods here test it for null.
        if (m_timeAxis.m_pZoomStack == &it->second)
            m_timeAxis.m_pZoomStack = nullptr;
        m_timeZoomStacks.erase(it);
    }
    if (auto it = m_valueZoomStacks.find(nObjectId); it != m_valueZoomStacks.end()) {
        if (m_valueAxis.m_pZoomStack == &it->second)
            m_valueAxis.m_pZoomStack = nullptr;
        m_valueZoomStacks.erase(it);
    }
}
