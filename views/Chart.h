#pragma once
// The time-series chart of one data object (a live instrument or a recorded session). It is
// a helper of its owner view: it paints with the view's painter, owns two scroll bars that
// are children of the view, and takes the view's input through an event filter. It keeps
// pointers to the shown series and never owns them.

#include "views/ChartTimeAxis.h"
#include "views/ChartTypes.h"
#include "views/ChartValueAxis.h"
#include "views/SeriesSummary.h"

#include "util/CTime.h"

#include <QObject>
#include <QPoint>
#include <QString>

#include <cstdint>
#include <map>
#include <vector>

class CChannelInfo;
class QEvent;
class QPainter;
class QScrollBar;
class QWidget;

// Scroll codes of the Windows scroll bars, which the navigation rules are written in.
enum eChartScrollCode : int {
    eScrollLineUp = 0,
    eScrollLineLeft = 0,
    eScrollLineDown = 1,
    eScrollLineRight = 1,
    eScrollPageUp = 2,
    eScrollPageLeft = 2,
    eScrollPageDown = 3,
    eScrollPageRight = 3,
    eScrollThumbPosition = 4,
    eScrollThumbTrack = 5,
    eScrollTop = 6,
    eScrollLeft = 6,
    eScrollBottom = 7,
    eScrollRight = 7,
    eScrollEnd = 8,
};

class CChart : public QObject
{
    Q_OBJECT
public:
    explicit CChart(QWidget *pOwner);
    ~CChart() override;

    bool AttachWindow(QWidget *window);
    void AddChannel(CChannelInfo *pChannel);
    bool SetChartRect(const ChartRect &rc);

    // printing: pens widen as on a printer and nothing is clipped to the plot.
    virtual void Draw(QPainter &painter, bool printing = false);
    // The owner view's events, which the chart filters itself once attached; false, so that
    // the view still sees them.
    bool PreTranslateMessage(QEvent *event);
    void InvalidateParts(int nFlags);

    void GetDisplayedStats(double &dMin, double &dMax, double &dAvg, int nChannel) const;
    int GetCursorValues(int nChannel, double &dMin, double &dMax, double &dValue) const;
    bool GetSideValueRange(double &dMin, double &dMax, int nSide);
    void GetPointTime(int nSlot, std::int64_t &tWhole, double &dFraction) const;
    void GetDisplayedPointTime(int nPoint, CTime &t, double &dFraction) const;
    int PointIndexAtX(int x) const;
    int PointX(int nPoint) const;
    // Number of displayed points (kind 0 of the first displayed channel).
    int DisplayedPointCount() const;
    // The text under the cursor line: date, time and sample count of the cursor's point.
    QString CursorLabel() const;
    // Number of sample slots of the first channel.
    int SlotCount() const;

    // Where the cursor stands whatever the layout: the sample it lies on (channel, record and
    // index in the record) and that sample's time, seconds since the epoch with the fraction.
    // m_nCursor is its index among the points of the layout computed last; each layout
    // (screen, page, report picture) finds that index again from the mark.
    struct CursorMark
    {
        bool set = false;
        int channel = 0;
        int record = 0;
        int sample = 0;
        double time = 0.0;
    };
    // The mark as the cursor stands now, also when m_nCursor moved since the last layout.
    CursorMark CurrentCursorMark() const;
    // Puts the cursor on a mark (another chart's); the next draw finds its point.
    void SetCursorMark(const CursorMark &mark);
    // The cursor's sample as a point of its series, counted from the series' first; -1 without one.
    int CursorDataPoint() const;

    void SetHScrollInfo(int nMax, int nPos, int nPage);
    void SetVScrollInfo(int nMax, int nPos, int nPage);
    const ChartScrollState &HScroll() const { return m_h; }
    const ChartScrollState &VScroll() const { return m_v; }
    QScrollBar *HScrollBar() const { return m_hScroll; }
    QScrollBar *VScrollBar() const { return m_vScroll; }
    void OnHScroll(int nCode, int nPos);
    void OnVScroll(int nCode, int nPos);

    void ZoomIn();
    void ZoomOut();
    void ZoomPrevious();
    bool CanZoomValueAxes() const;
    bool CanZoomOut() const;
    bool CanZoomPrevious() const;
    bool CanZoomIn() const;
    void SetZoomTool(bool bOn);
    // The owner's pointer at pos: the zoom cursor over the plot while the zoom tool is on,
    // the owner's own otherwise.
    void UpdateZoomCursor(const QPoint &pos);
    void ZoomToTimeRange(std::int64_t tStart, std::int64_t tEnd);
    void ZoomToMouseRect();
    void SelectZoomStacks(int nObjectId);
    void DeleteZoomStacks(int nObjectId);

    // Geometry the rules measure in system metrics: the scroll bars' thickness.
    int ScrollBarExtent() const { return m_nScrollExtent; }
    const std::vector<CChannelInfo *> &Channels() const { return m_channels; }
    void ClearChannels() { m_channels.clear(); }

    // What the last draws cost, for tests and benchmarks.
    struct DrawCounters
    {
        int layouts = 0;
        int traceComputations = 0;
        std::int64_t valuesVisited = 0;  // values read one by one (not through the summary)
    };
    DrawCounters m_counters;

    int m_nCharWidth = 8;
    int m_nCharHeight = 16;
    QString m_strCountWord;
    std::vector<TraceSegment> m_traceSegments;
    std::vector<CChannelInfo *> m_channels;
    ChartRect m_rcChart;
    ChartRect m_rcPlot;
    quint32 m_crBackground = 0xFFFFFF;
    quint32 m_crCursor = 0;
    int m_nCursorOffset = 0;
    int m_nFirstPoint = 0;
    int m_nEndPoint = 0;
    int m_nCursor = 0;
    int m_nCursorShown = 0;
    double m_dBucketWidth = 0.0;
    bool m_bAttached = false;
    int m_bEventChart = 0;
    bool m_bShowMinMax = false;
    bool m_bRelayout = true;
    bool m_bPointsDirty = true;
    bool m_bLeftDown = false;
    bool m_bRightDown = false;
    bool m_bLive = true;
    bool m_bShown = false;
    bool m_bZoomTool = false;
    bool m_bCursorEnabled = true;
    bool m_bDashedOverRange = true;
    int m_ptDownX = 0;
    int m_ptDownY = 0;
    int m_ptPanX = 2000;
    int m_ptPanY = 2000;
    int m_rcBand[4] = {0, 0, 0, 0};
    CChartTimeAxis m_timeAxis;
    std::map<int, TimeZoomStack> m_timeZoomStacks;
    CChartValueAxis m_valueAxis;
    std::map<int, ValueZoomStack> m_valueZoomStacks;
    QWidget *m_pOwner = nullptr;
    bool m_bZoomCursorShown = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class CChartTimeAxis;
    friend class CChartValueAxis;

    void CalcLayout(QPainter &painter);
    void ResolveWindow();
    void ComputeTracePoints();
    void ComputeEventTracePoints();
    void DrawTraces(QPainter &painter, bool printing);
    void DrawValueLabels(QPainter &painter);
    void DrawCursor(QPainter &painter, bool printing);
    void DrawBand(QPainter &painter);
    void DrawFrame(QPainter &painter, bool printing);

    // Window, bucket size and bucket width for the trace computations; false when empty.
    bool PrepareBuckets(double &t0, double &t1, int &n);
    // What both trace computations start from: the window in seconds, the bucket size, the
    // first record's absolute time and the plot's x limits.
    struct TraceWindow
    {
        double t0 = 0.0;
        double t1 = 0.0;
        int n = 1;
        double originAbs = 0.0;
        double left = 0.0;
        double xLo = 0.0;
        double xHi = 0.0;
        double height = 0.0;
    };
    // Clears the old points; false when there is nothing to compute.
    bool BeginTraceComputation(TraceWindow &w);
    // record(r, values, R, acc, i0, iE) for each non-empty record of the channel not ending
    // before the window: R its offset, acc the x of its first bucket, [i0, iE) its samples
    // inside the window.
    template <typename Record>
    void ForEachRecordInWindow(const CChannelInfo &c, double step, const TraceWindow &w, Record record) const;
    // Seconds of a record's start after the first channel's first record.
    double RecordOffset(const CChannelInfo &channel, int r) const;
    double FirstStep() const;
    CSeriesSummary &SummaryOf(const CChannelInfo *channel);
    int PixelY(double value, double bottom, double pixelsPerUnit, bool round) const;
    void RecomputeCursorOffset();
    const CChannelInfo *ChannelByNumber(int nChannel) const;
    double SampleTime(const CChannelInfo &channel, int r, int k) const;
    // The mark of displayed point nPoint (its first sample); false when there is no such point.
    bool MarkOfPoint(int nPoint, CursorMark &out) const;
    // Before the points are computed anew: a cursor moved by index since its last placing
    // takes its mark from the points it was moved on.
    void TakeCursorMark();
    // After: the cursor goes to the point holding its mark, or the last point before it.
    void PlaceCursor();
    // The segments whose points the cursor counts: the averages of the first channel drawn.
    // visit(segment) returns true to stop there; returns whether it stopped.
    template <typename Visit>
    bool ForEachCursorSegment(Visit visit) const;
    // The segment holding displayed point nPoint and the point's index in it; nullptr past them.
    const TraceSegment *FindDisplayedPoint(int nPoint, int &offset) const;
    int CursorSlot() const;
    // Minimum, maximum and average of the channel's samples that lie in the window, read from
    // the series; DBL_MAX, -DBL_MAX and DBL_MAX without one.
    void WindowStats(const CChannelInfo &channel, double &dMin, double &dMax, double &dAvg) const;
    void CheckDataChanged();
    void BuildSignature(std::vector<std::int64_t> &sig, std::vector<std::int64_t> &layoutSig) const;
    // The cached points were computed from the series as they are now.
    bool CacheIsCurrent() const;
    void ShiftCachedPoints();
    void MoveVertical(int newPos);
    void OnMouseMove(int x, int y);
    void OnKey(int key, bool shift);
    void UpdateScrollBar(QScrollBar *bar, const ChartScrollState &state);
    void OnHAction(int action);
    void OnVAction(int action);

    QScrollBar *m_hScroll = nullptr;
    QScrollBar *m_vScroll = nullptr;
    ChartScrollState m_h;
    ChartScrollState m_v;
    int m_nScrollExtent = 16;
    std::map<const CChannelInfo *, CSeriesSummary> m_summaries;
    // What the cache and the scale were made from: channels, their point counts and flags.
    std::vector<std::int64_t> m_dataSignature;
    CursorMark m_cursorMark;
    // m_nCursor as the last placing left it; another value is a move by index.
    int m_nCursorPlaced = -1;
};
