#pragma once
// Plain records shared by the chart, its axes and the views that read the chart's cache.

#include <vector>

class QRect;

// A rectangle as the chart computes with it: right and bottom edges excluded.
struct ChartRect
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool IsEmpty() const { return left >= right || top >= bottom; }
    bool Contains(int x, int y) const { return x >= left && x <= right && y >= top && y <= bottom; }
    friend bool operator==(const ChartRect &, const ChartRect &) = default;
    QRect ToQRect() const;
};

enum eTraceKind : int {
    eTraceAverage = 0,
    eTraceMinimum = 1,
    eTraceMaximum = 2,
};

// One screen point: one bucket of samples.
struct TracePoint
{
    double dValue = 0.0;
    int nMax = 0;
    int nMin = 0;
    int nCount = 0;
    int x = 0;
    int y = 0;
};

// One polyline of one channel.
struct TraceSegment
{
    double dStartTime = 1.7976931348623157e308;
    int nKind = eTraceAverage;
    bool bOverRange = false;
    int nChannel = 0;
    // The channel's record the points come from: nothing joins two records, whose times need
    // not follow one another.
    int nRecord = 0;
    // Index in that record of the first sample of the first point; each point after it starts
    // where the one before it ended.
    int nFirstSample = 0;
    std::vector<TracePoint> points;
};

struct TimeZoomEntry
{
    int nFirst = 0;
    int nEnd = 0;
    friend bool operator==(const TimeZoomEntry &, const TimeZoomEntry &) = default;
};

struct ValueZoomEntry
{
    int nTotalLines = 0;
    double dLeftStep = 0.0;
    double dRightStep = 0.0;
    int nVisibleLines = 0;
    int nScrollPos = 0;
    double dLeftMin = 0.0;
    double dLeftMax = 0.0;
    double dRightMin = 0.0;
    double dRightMax = 0.0;
};

using TimeZoomStack = std::vector<TimeZoomEntry>;
using ValueZoomStack = std::vector<ValueZoomEntry>;

// A scroll bar's state in the Windows model: range 0..nMax, a page of nPage, position nPos
// (at most nMax - nPage + 1).
struct ChartScrollState
{
    int nMax = 0;
    int nPage = 0;
    int nPos = 0;
};
