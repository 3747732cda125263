/*
 * Turns the chart's horizontal scroll state into date, time and duration texts plus a division
 * length, paints them with the bands, and changes that scroll state for zooming. Draw calls
 * ComputeLabels only while m_bDirty is set, and a handled zoom sets the flag so that the next
 * paint reads the new window back. Zooming in or out starts from m_nFirst and m_nEnd, which
 * ComputeLabels or an earlier zoom must have filled. m_pChart has to be set before drawing or
 * zooming, while the zoom stack may be null.
 */
#include "views/ChartTimeAxis.h"

#include "views/Chart.h"

#include "util/DateTimeText.h"
#include "util/Drawing.h"
#include "util/ResString.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

// Takes a fifth of the duration and cuts it to a whole number of the largest unit that yields at
// least one. The cut length is returned, not the exact fifth, so lines match the text: 1000 s
// gives 200 s, which becomes "3 min/Div" and 180, and the window then shows five lines instead of
// four. A zero or negative duration clears the text and returns the plain fifth.
double FormatTimePerDivision(QString &text, double duration)
{
    const double r = duration / 5.0;
    const double whole = std::trunc(r);
    // Clamped before the cast, because converting a double outside the 64-bit range is undefined.
    const std::int64_t w = std::isfinite(whole) ? std::int64_t(std::clamp(whole, -9.0e15, 9.0e15)) : 0;
    if (const std::int64_t d = w / 86400; d > 0) {
        text = QStringLiteral("%1 days/Div").arg(d);
        return double(d) * 86400.0;
    }
    if (const std::int64_t h = (w % 86400) / 3600; h > 0) {
        text = QStringLiteral("%1 hours/Div").arg(h);
        return double(h) * 3600.0;
    }
    if (const std::int64_t m = (w % 3600) / 60; m > 0) {
        text = QStringLiteral("%1 min/Div").arg(m);
        return double(m) * 60.0;
    }
    if (const std::int64_t s = w % 60; s > 0) {
        text = QStringLiteral("%1 sec/Div").arg(s);
        return double(s);
    }
    // Below one second the same cut is made in finer units: a duration of 0.0125 s gives 2.5 ms,
    // hence "2 mSec/Div" and 0.002.
    if (const double ms = std::trunc(r * 1000.0); ms > 0) {
        text = QStringLiteral("%1 mSec/Div").arg(std::int64_t(ms));
        return ms / 1000.0;
    }
    if (const double us = std::trunc(r * 1e6); us > 0) {
        text = QStringLiteral("%1 uSec/Div").arg(std::int64_t(us));
        return us / 1e6;
    }
    if (const double ns = std::trunc(r * 1e9); ns >= 1) {
        text = QStringLiteral("%1 nSec/Div").arg(std::int64_t(ns));
        return ns / 1e9;
    }
    text.clear();
    return r;
}

namespace {

// The local date and time of a slot, with its milliseconds after the seconds as the cursor
// label and the table write them: 0.9996 s rounds to the next second, never to ".1000".
void DateAndTime(std::int64_t t, double fraction, QString &date, QString &time)
{
    // The date needs the carry as well: 23:59:59 with a fraction of 0.9996 rounds to 1000 ms, so
    // the date must be that of the next day.
    const bool carried = std::lround(std::clamp(fraction, 0.0, 1.0) * 1000.0) >= 1000;
    date = FormatDateText(carried ? t + 1 : t);
    time = FormatTimeWithMilliseconds(t, fraction);
}

// Shifts the luminance by 8 to set the bands off from the background: 240 becomes 232, while 5
// becomes 13 because subtracting would go below zero.
int ShadeLuminance(quint32 background)
{
    const HlsColor hls = ColorRGBToHLS(background);
    return hls.luminance < 8 ? hls.luminance + 8 : hls.luminance - 8;
}

} // namespace

void CChartTimeAxis::ComputeLabels()
{
    CChart &chart = *m_pChart;
    m_nFirst = chart.m_h.nPos;
    // The end is the last visible slot itself: position 100 with a page of 50 ends at 149.
    m_nEnd = chart.m_h.nPos + chart.m_h.nPage - 1;
    chart.GetPointTime(m_nFirst, m_tStart, m_dStartFraction);
    chart.GetPointTime(m_nEnd, m_tEnd, m_dEndFraction);
    if (m_tStart > 0) {
        DateAndTime(m_tStart, m_dStartFraction, m_strStartDate, m_strStartTime);
    } else {
        m_tStart = 0;
        m_strStartDate = m_strStartTime = LoadResString(Str::k612);
    }
    if (m_tEnd < 0) {
        m_tEnd = 0;
        m_strEndDate = m_strEndTime = LoadResString(Str::k612);
    } else {
        DateAndTime(m_tEnd, m_dEndFraction, m_strEndDate, m_strEndTime);
    }
    // Whole seconds are subtracted as integers before the fractions join, so large time values
    // cost no sub-second precision: 100 s + 0.75 to 103 s + 0.25 gives 2.5.
    m_dDuration = double(m_tEnd - m_tStart) + (m_dEndFraction - m_dStartFraction);
    // A window of zero duration makes this infinite or NaN; Draw tests for that before it lays out
    // divisions.
    m_dPixelsPerSecond = double(chart.m_rcPlot.Width()) / m_dDuration;
    m_dSecondsPerDivision = FormatTimePerDivision(m_szPerDivision, m_dDuration);
    const HlsColor hls = ColorRGBToHLS(chart.m_crBackground);
    m_nShadeLum = ShadeLuminance(chart.m_crBackground);
    m_crShade = ColorHLSToRGB(hls.hue, m_nShadeLum, hls.saturation);
    m_strDuration = FormatDurationSeconds(m_dDuration);
    m_bDirty = false;
}

void CChartTimeAxis::Draw(QPainter &painter)
{
    if (m_bDirty)
        ComputeLabels();
    const CChart &chart = *m_pChart;
    const ChartRect &plot = chart.m_rcPlot;
    const int h = chart.m_nCharHeight;
    int rowA = plot.bottom + chart.m_nScrollExtent;
    if (chart.m_bCursorEnabled)
        rowA += h;
    const int rowB = rowA + h;
    painter.save();
    // Divisions first, so that the texts below the plot are never covered.
    if (m_dSecondsPerDivision > 0.0 && std::isfinite(m_dSecondsPerDivision) && std::isfinite(m_dPixelsPerSecond)
        && m_dDuration / m_dSecondsPerDivision < 100000.0) {
        const QColor shade(ColorRefRed(m_crShade), ColorRefGreen(m_crShade), ColorRefBlue(m_crShade));
        QPen pen(m_nShadeLum > 19 ? QColor(Qt::black) : QColor(0xF0, 0xF0, 0xF0), 1, Qt::DotLine);
        int k = 1;
        int previous = plot.left;
        // The strict comparison keeps a line off the right edge: 10 s at 2 s per division draws
        // lines at 2, 4, 6 and 8 and leaves k at 5.
        for (; double(k) * m_dSecondsPerDivision < m_dDuration; ++k) {
            const double px = std::trunc(m_dPixelsPerSecond * double(k) * m_dSecondsPerDivision);
            const int x = int(std::clamp(px, -1.0, double(plot.Width()) + 1.0)) + plot.left;
            // Even divisions are filled between their two lines without covering them: lines at
            // 100 and 200 shade pixels 101 to 199.
            if (k % 2 == 0)
                painter.fillRect(QRect(previous + 1, plot.top, x - previous - 1, plot.Height()), shade);
            painter.setPen(pen);
            painter.drawLine(x, plot.top, x, plot.bottom - 1);
            previous = x;
        }
        const int lines = k - 1;
        // After an odd number of lines the remaining strip up to the right edge is an even
        // division, which the loop could not fill for want of a closing line.
        if (lines % 2 == 1)
            painter.fillRect(QRect(previous + 1, plot.top, plot.right - previous - 1, plot.Height()), shade);
    }
    painter.setPen(Qt::black);
    const int w = plot.Width();
    painter.drawText(QRect(plot.left, rowA, w, h), Qt::AlignLeft | Qt::AlignTop, m_strStartTime);
    painter.drawText(QRect(plot.left, rowA, w, h), Qt::AlignHCenter | Qt::AlignTop, m_strDuration);
    painter.drawText(QRect(plot.left, rowA, w, h), Qt::AlignRight | Qt::AlignTop, m_strEndTime);
    painter.drawText(QRect(plot.left, rowB, w, h), Qt::AlignLeft | Qt::AlignTop, m_strStartDate);
    painter.drawText(QRect(plot.left, rowB, w, h), Qt::AlignHCenter | Qt::AlignTop, m_szPerDivision);
    painter.drawText(QRect(plot.left, rowB, w, h), Qt::AlignRight | Qt::AlignTop, m_strEndDate);
    painter.restore();
}

void CChartTimeAxis::PushZoomWindow()
{
    if (m_pZoomStack)
        m_pZoomStack->push_back(TimeZoomEntry{m_nFirst, m_nEnd});
}

// Stores the requested window and passes it on as position and page. The position is held so that
// the page fits into the range, and at 0 when the page is larger than the range.
void CChartTimeAxis::ApplyWindow(int first, int end)
{
    CChart &chart = *m_pChart;
    const int maxPos = chart.m_h.nMax;
    const int page = end - first;
    const int pos = std::max(0, std::min(first, maxPos - page));
    m_nFirst = first;
    m_nEnd = end;
    chart.SetHScrollInfo(maxPos, pos, page);
}

void CChartTimeAxis::Zoom(int nType)
{
    CChart &chart = *m_pChart;
    const int M = chart.m_h.nMax;
    switch (nType) {
    case 0: {
        PushZoomWindow();
        const int c = chart.CursorSlot();
        // Halves the distance from the cursor to both ends, so the cursor keeps its relative
        // place: 0 to 100 with the cursor at 60 becomes 30 to 80.
        const int first = m_nFirst + (c - m_nFirst) / 2;
        int end = c + (m_nEnd - c) / 2;
        // Integer halving can collapse a small window: 10 to 11 with the cursor at 10 gives 10 to
        // 10, which is widened to 10 to 12.
        if (end <= first)
            end = first + 2;
        if (end > M)
            end = M;
        ApplyWindow(first, end);
        break;
    }
    case 1: {
        PushZoomWindow();
        // Adds about half the window at both ends, so 100 to 199 becomes 50 to 249; the extra one
        // lets even a single-slot window grow.
        const int h = (m_nEnd - m_nFirst) / 2 + 1;
        const int first = std::max(m_nFirst - h, 0);
        const int end = std::min(m_nEnd + h, M + 1);
        ApplyWindow(first, end);
        break;
    }
    case 2:
        if (m_pZoomStack && !m_pZoomStack->empty()) {
            const TimeZoomEntry e = m_pZoomStack->back();
            m_pZoomStack->pop_back();
            m_nFirst = e.nFirst;
            m_nEnd = e.nEnd;
            chart.SetHScrollInfo(M, std::max(e.nFirst, 0), e.nEnd - e.nFirst);
        }
        break;
    case 3:
        // The end is saved one past the last slot, so that a later type 2 gets the full page back:
        // 100 to 149 is saved as 100 and 150, a page of 50.
        if (m_pZoomStack)
            m_pZoomStack->push_back(TimeZoomEntry{m_nFirst, m_nEnd + 1});
        chart.SetHScrollInfo(M, chart.m_h.nPos, chart.m_h.nPage);
        break;
    default:
        return;
    }
    m_bDirty = true;
}
