/*
 * Draws the series of several channels as traces over one time window, with axes, unit labels,
 * alarm lines, a cursor, a zoom band and scroll bars. Draw compares a signature of the channels
 * with the last one to see what is stale, then lays out the plot, resolves the window, draws the
 * axes and recomputes the points, in that order, because later steps use the plot, window and
 * value range of earlier ones. The points stay in m_traceSegments, where painting, cursor lookup
 * and statistics read them. The cursor is an index into those points, so a mark of channel, record
 * and sample carries its place across a recomputation.
 */
#include "views/Chart.h"

#include "data/ChannelInfo.h"
#include "util/DateTimeText.h"
#include "util/Drawing.h"
#include "util/LocalZone.h"
#include "util/ResString.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QPainter>
#include <QRegion>
#include <QScrollBar>
#include <QStyle>
#include <QWidget>
#include <qdrawutil.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

namespace {

// How far outside the plot a coordinate may lie before it is held: far enough that a line
// to it keeps its direction across the plot, near enough for any int and any rasteriser.
constexpr double kPixelMargin = 10000.0;

QColor ToQColor(quint32 c)
{
    return QColor(ColorRefRed(c), ColorRefGreen(c), ColorRefBlue(c));
}

// Holds d within lo..hi before the conversion, since converting a double that no int can hold is
// undefined. NaN fails d == d and becomes lo. The bounds must fit an int themselves, and the
// fraction is cut, so callers round first.
int HeldToInt(double d, double lo, double hi)
{
    if (!(d == d))
        return int(lo);
    return int(std::clamp(d, lo, hi));
}

// Pen widths in device pixels. A printer's pixel is a few hundredths of a millimetre: its
// lines are widened, or they would hardly show on paper.
double ThinPenWidth(bool printing)
{
    return printing ? 10.0 : 1.0;
}

double ThickPenWidth(bool printing)
{
    return printing ? 25.0 : 3.0;
}

// Scales a raw value and rounds it to the nearest 1/p, with exact halves going down: raw 25 with
// multiplier 0.5 and p = 1 gives ceil(12.5 - 0.5) = 12, while 12.6 would give ceil(12.1) = 13.
double RoundToPrecision(double raw, double multiplier, double p)
{
    return std::ceil(raw * multiplier * p - 0.5) / p;
}

} // namespace

// Right and bottom are exclusive: left 10 and right 110 make a width of 100, and the last column
// inside is 109.
QRect ChartRect::ToQRect() const
{
    return QRect(left, top, right - left, bottom - top);
}

CChart::CChart(QWidget *pOwner)
    : m_pOwner(pOwner)
{
}

CChart::~CChart() = default;

// Works once: a second call or a null window returns false and changes nothing. AddChannel and
// Draw do nothing useful before it has succeeded. The scroll bars are children of the window,
// which deletes them, so the destructor has nothing to do for them.
bool CChart::AttachWindow(QWidget *window)
{
    if (m_bAttached || !window)
        return false;
    m_pOwner = window;
    m_bAttached = true;
    m_timeAxis.m_pChart = this;
    m_valueAxis.m_pChart = this;
    // The style's own bar thickness; CalcLayout keeps this much room below the plot and Draw sizes
    // both bars with it.
    m_nScrollExtent = window->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, window);
    m_vScroll = new QScrollBar(Qt::Vertical, window);
    m_vScroll->setObjectName(QStringLiteral("chartVScroll"));
    m_vScroll->setGeometry(0, 0, m_nScrollExtent, 100);
    m_hScroll = new QScrollBar(Qt::Horizontal, window);
    m_hScroll->setObjectName(QStringLiteral("chartHScroll"));
    m_hScroll->setGeometry(0, 0, 100, m_nScrollExtent);
    // actionTriggered comes from the user's actions and not from setValue, so positions set by the
    // chart itself do not come back through these slots.
    connect(m_hScroll, &QScrollBar::actionTriggered, this, &CChart::OnHAction);
    connect(m_vScroll, &QScrollBar::actionTriggered, this, &CChart::OnVAction);
    window->installEventFilter(this);
    // The keys move the cursor only where they arrive: a click in the chart takes the focus.
    if (window->focusPolicy() == Qt::NoFocus)
        window->setFocusPolicy(Qt::ClickFocus);
    m_rcPlot = ChartRect{};
    return true;
}

// Ignored before AttachWindow, for null and for a channel already listed. The order of adding
// matters: the first channel's step and first record define the slots and the time origin for all
// the others. The list holds plain pointers, so a channel must outlive its place in it.
void CChart::AddChannel(CChannelInfo *pChannel)
{
    if (!m_bAttached || !pChannel)
        return;
    if (std::find(m_channels.begin(), m_channels.end(), pChannel) == m_channels.end())
        m_channels.push_back(pChannel);
}

// The result tells whether the rectangle was already this one, not whether the call succeeded:
// false means it was stored and the next Draw lays the chart out again.
bool CChart::SetChartRect(const ChartRect &rc)
{
    if (rc == m_rcChart)
        return true;
    m_rcChart = rc;
    m_bRelayout = true;
    return false;
}

// The bits add up: 1 is the margin left of the plot, 2 the one right of it, 4 the strip below and
// 8 the plot itself, so 3 renews both margins. The strips are cut along the plot of the last
// layout. The calls ask for a later paint and draw nothing now.
void CChart::InvalidateParts(int nFlags)
{
    if (!m_pOwner)
        return;
    if (nFlags & 1)
        m_pOwner->update(QRect(m_rcChart.left, m_rcChart.top, m_rcPlot.left - m_rcChart.left, m_rcChart.Height()));
    if (nFlags & 2)
        m_pOwner->update(QRect(m_rcPlot.right, m_rcChart.top, m_rcChart.right - m_rcPlot.right, m_rcChart.Height()));
    if (nFlags & 4)
        m_pOwner->update(QRect(m_rcPlot.left, m_rcPlot.bottom, m_rcPlot.Width(), m_rcChart.bottom - m_rcPlot.bottom));
    if (nFlags & 8)
        m_pOwner->update(m_rcPlot.ToQRect());
}

// --- slots and times ---------------------------------------------------------

double CChart::FirstStep() const
{
    // Zero without channels, so a caller must test the step before dividing by it.
    return m_channels.empty() ? 0.0 : m_channels.front()->GetSampleStep();
}

// The number of steps in the first channel's duration; longer series further down the list do not
// add slots. No channels, a step near zero or not finite, and a duration that is not positive all
// give 0.
int CChart::SlotCount() const
{
    if (m_channels.empty())
        return 0;
    const double step = FirstStep();
    // Written as a negated comparison so that a NaN step is caught too.
    if (!(std::fabs(step) >= 1e-11) || !std::isfinite(step))
        return 0;
    const double q = m_channels.front()->GetDuration() / step;
    if (!std::isfinite(q) || q <= 0.0)
        return 0;
    // A duration of 0.3 s in steps of 0.1 s is 2.9999999999999996 steps: three slots.
    const double n = std::floor(q + 1e-7);
    // Compared as doubles before the cast, because a count beyond INT_MAX could not be converted.
    return n >= double(INT_MAX) ? INT_MAX : int(n);
}

// The time of a slot as whole seconds plus a fraction, kept apart so that the large seconds count
// does not eat the fraction's digits. A record starting at fraction 0.75 with step 0.5 puts slot 3
// at f = 2.25: two whole seconds on, fraction 0.25. Without channels both results are 0.
void CChart::GetPointTime(int nSlot, std::int64_t &tWhole, double &dFraction) const
{
    tWhole = 0;
    dFraction = 0.0;
    if (m_channels.empty())
        return;
    const CChannelInfo *first = m_channels.front();
    const CChannelRecordInfo *rec = first->GetRecord(0);
    std::int64_t whole = rec ? rec->m_tStart.GetTime() : 0;
    const double f = (rec ? rec->m_dFraction : 0.0) + double(nSlot) * first->GetSampleStep();
    // floor rather than truncation keeps the fraction from going negative: f = -0.25 becomes one
    // second back and fraction 0.75.
    double w = std::floor(f);
    if (!std::isfinite(w))
        w = 0.0;
    // Keeps the conversion to a 64-bit integer defined for absurd steps; what is not finite has
    // become 0 just above.
    w = std::clamp(w, -9.0e15, 9.0e15);
    whole += std::int64_t(w);
    tWhole = whole;
    dFraction = f - w;
}

// Seconds from the start of the first channel's first record to the start of record r, negative
// when r began earlier. The whole seconds are subtracted before the fractions come in, so that
// nearby times keep their small differences. A missing record on either side gives 0.
double CChart::RecordOffset(const CChannelInfo &channel, int r) const
{
    const CChannelRecordInfo *rec = channel.GetRecord(r);
    const CChannelRecordInfo *origin = m_channels.empty() ? nullptr : m_channels.front()->GetRecord(0);
    if (!rec || !origin)
        return 0.0;
    return double(rec->m_tStart.GetTime() - origin->m_tStart.GetTime()) + (rec->m_dFraction - origin->m_dFraction);
}

// The entry is made at first use and brought up to date on each call, so callers need no separate
// refresh. CheckDataChanged erases entries of channels that left the list; a reference must not be
// kept across it.
CSeriesSummary &CChart::SummaryOf(const CChannelInfo *channel)
{
    CSeriesSummary &s = m_summaries[channel];
    s.Update(*channel);
    return s;
}

// --- layout and window -------------------------------------------------------

void CChart::CalcLayout(QPainter &painter)
{
    // The plot is what the margins leave of the chart rectangle, all measured in the painter's
    // font, so a printer gets margins of its own size. Each side is as wide as its longest visible
    // unit plus 7 characters: a two-character unit at 7 pixels a character takes 63 pixels. A side
    // without visible channels keeps 2 characters.
    ++m_counters.layouts;
    const QFontMetrics fm = painter.fontMetrics();
    const QSize hg = fm.size(Qt::TextSingleLine, QStringLiteral("Hg"));
    m_nCharWidth = hg.width() / 2;
    m_nCharHeight = hg.height();
    m_rcPlot = m_rcChart;
    m_rcPlot.top += m_nCharHeight / 2;
    // Below the plot go the scroll bar and three and a half text lines; the cursor label is
    // written directly under the bar's height.
    m_rcPlot.bottom -= m_nScrollExtent + (7 * m_nCharHeight) / 2;
    int left = 2;
    int right = 2;
    for (const CChannelInfo *c : m_channels) {
        if (!c->IsVisible())
            continue;
        const int need = int(c->GetUnit().size()) + 7;
        if (c->GetDisplaySide() == 0)
            left = std::max(left, need);
        else
            right = std::max(right, need);
    }
    m_rcPlot.left += left * m_nCharWidth;
    m_rcPlot.right -= right * m_nCharWidth;
    m_bRelayout = false;
}

// Sets the half-open range of slots to show. Live, it is the whole series and any scrolling is
// undone; otherwise the stored scroll state decides: position 100 with page 500 shows slots 100 to
// 599, with the end at 600.
void CChart::ResolveWindow()
{
    const int n = SlotCount();
    if (m_bLive) {
        m_nFirstPoint = 0;
        m_nEndPoint = n;
        m_timeAxis.m_nFirst = 0;
        m_timeAxis.m_nEnd = n;
        // Touches the bar only when something differs, so that a repaint with the same data leaves
        // it alone.
        if (m_h.nMax != n - 1 || m_h.nPage != n || m_h.nPos != 0)
            SetHScrollInfo(n - 1, 0, n);
    } else {
        m_nFirstPoint = m_h.nPos;
        m_nEndPoint = m_h.nPos + m_h.nPage;
        if (m_h.nMax != n - 1)
            SetHScrollInfo(n - 1, m_h.nPos, m_h.nPage);
    }
}

// Two lists of numbers that tell whether a recomputation is due. The layout part (identity,
// visibility and side, unit length) is also appended to the end of the data part, where
// CheckDataChanged looks for it; a new entry must keep that tail intact. The data part holds
// counts, precision and alarm type, so growing or clearing a series alters it.
void CChart::BuildSignature(std::vector<std::int64_t> &sig, std::vector<std::int64_t> &layoutSig) const
{
    sig.clear();
    layoutSig.clear();
    sig.reserve(m_channels.size() * 7);
    for (const CChannelInfo *c : m_channels) {
        layoutSig.push_back(std::int64_t(reinterpret_cast<std::uintptr_t>(c)));
        // Visibility sits in bit 0 and the side above it: a visible channel on side 1 gives 3.
        layoutSig.push_back((c->IsVisible() ? 1 : 0) | (c->GetDisplaySide() << 1));
        layoutSig.push_back(c->GetUnit().size());
        sig.push_back(c->GetNumDatapoints());
        sig.push_back(c->GetNumRecords());
        sig.push_back(c->GetPrecisionExp());
        sig.push_back(c->GetAlarmType());
    }
    sig.insert(sig.end(), layoutSig.begin(), layoutSig.end());
}

// Answers without changing anything whether the points still match the series, so that const
// readers such as GetDisplayedStats can ask between two draws.
bool CChart::CacheIsCurrent() const
{
    if (m_bPointsDirty)
        return false;
    std::vector<std::int64_t> sig;
    std::vector<std::int64_t> layoutSig;
    BuildSignature(sig, layoutSig);
    return sig == m_dataSignature;
}

void CChart::CheckDataChanged()
{
    // A redraw with the same data costs no recomputation: only a change of the series, of
    // their shown flags or of the list itself marks the cache, and the layout only when a
    // margin may move.
    std::vector<std::int64_t> sig;
    std::vector<std::int64_t> layoutSig;
    BuildSignature(sig, layoutSig);
    if (sig == m_dataSignature)
        return;
    // The sizes are compared first for a reason: the old signature may be empty or shorter, and
    // stepping back from its end by the layout part's length would then leave the vector.
    const bool layoutChanged = m_dataSignature.size() != sig.size()
                            || !std::equal(layoutSig.begin(), layoutSig.end(),
                                           m_dataSignature.end() - std::ptrdiff_t(layoutSig.size()));
    m_dataSignature = std::move(sig);
    m_bPointsDirty = true;
    m_timeAxis.m_bDirty = true;
    // Live, new samples may lie outside the present value scale; otherwise the value axis is left
    // as it stands.
    if (m_bLive)
        m_valueAxis.m_bDirty = true;
    if (layoutChanged)
        m_bRelayout = true;
    // Summaries of series no longer shown go.
    for (auto it = m_summaries.begin(); it != m_summaries.end();) {
        if (std::find(m_channels.begin(), m_channels.end(), it->first) == m_channels.end())
            it = m_summaries.erase(it);
        else
            ++it;
    }
}

// --- drawing -----------------------------------------------------------------

void CChart::Draw(QPainter &painter, bool printing)
{
    // The bars exist only after AttachWindow, hence the null tests here; past this return both are
    // there and are used without a test.
    if (!m_bAttached || !m_bShown || m_channels.empty()) {
        if (m_hScroll)
            m_hScroll->hide();
        if (m_vScroll)
            m_vScroll->hide();
        return;
    }
    if (m_bEventChart) {
        m_hScroll->show();
        m_vScroll->hide();
    } else if (m_hScroll->isHidden()) {
        m_hScroll->show();
        m_vScroll->show();
    }
    // Comes before the layout test because a changed unit, side, visibility or channel list asks
    // for a new layout here.
    CheckDataChanged();
    if (m_bRelayout) {
        CalcLayout(painter);
        if (m_rcPlot.IsEmpty())
            return;
        const QRect v(m_rcPlot.right + 1, m_rcPlot.top, m_nScrollExtent, m_rcPlot.Height());
        const QRect h(m_rcPlot.left, m_rcPlot.bottom + 1, m_rcPlot.Width(), m_nScrollExtent);
        if (m_vScroll->geometry() != v)
            m_vScroll->setGeometry(v);
        if (m_hScroll->geometry() != h)
            m_hScroll->setGeometry(h);
        // The plot has moved or changed size, so the axes and the pixel positions of the points no
        // longer fit, even though the data are the same.
        m_timeAxis.m_bDirty = true;
        m_valueAxis.m_bDirty = true;
        m_bRelayout = false;
        m_bPointsDirty = true;
    }
    if (m_rcPlot.IsEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(m_rcPlot.ToQRect(), ToQColor(m_crBackground));

    // Counts in the points of the last computation, so it runs before they are replaced. While a
    // zoom band is being dragged the offset stays as it was.
    if (!(m_bZoomTool && m_bLeftDown))
        RecomputeCursorOffset();
    // Must precede the axes and the points: it copies the window to the time axis, and
    // PrepareBuckets reads it.
    ResolveWindow();

    painter.setBackgroundMode(Qt::TransparentMode);
    m_timeAxis.Draw(painter);
    // Drawn before the points are computed, since ComputeTracePoints asks this axis for its
    // visible range, and beneath the traces, which go on top of it.
    m_valueAxis.Draw(painter);

    // The mark is read from the old points, then the new ones replace them, then the cursor is put
    // on the new point that holds the marked sample. Taking the mark afterwards would read the old
    // index against new buckets and make the cursor jump in time.
    if (m_bPointsDirty) {
        TakeCursorMark();
        if (m_bEventChart)
            ComputeEventTracePoints();
        else
            ComputeTracePoints();
        PlaceCursor();
    }
    if (!m_bEventChart)
        DrawValueLabels(painter);
    DrawTraces(painter, printing);
    if (m_bCursorEnabled)
        DrawCursor(painter, printing);
    if (m_bZoomTool && m_bLeftDown)
        DrawBand(painter);
    DrawFrame(painter, printing);
    painter.restore();
}

// Defines what a cursor index counts: the average points of the first channel that has any, in
// segment order. The visitor returns true to stop the walk, and the result tells whether one did.
// Lookups, counts and cursor placement all go through here, so that they agree on the numbering.
template <typename Visit>
bool CChart::ForEachCursorSegment(Visit visit) const
{
    int channel = INT_MIN;
    for (const TraceSegment &s : m_traceSegments) {
        if (s.nKind != eTraceAverage)
            continue;
        if (channel == INT_MIN)
            channel = s.nChannel;
        if (s.nChannel == channel && visit(s))
            return true;
    }
    return false;
}

// Finds the segment of a displayed point and its place inside it: with segments of 10 and 5
// points, point 12 is offset 2 of the second. A negative index or one past the end gives null and
// leaves offset alone. The pointer goes into m_traceSegments and dies with the next computation.
const TraceSegment *CChart::FindDisplayedPoint(int nPoint, int &offset) const
{
    const TraceSegment *found = nullptr;
    int index = 0;
    ForEachCursorSegment([&](const TraceSegment &s) {
        if (nPoint >= index && nPoint < index + int(s.points.size())) {
            found = &s;
            offset = nPoint - index;
            return true;
        }
        index += int(s.points.size());
        return false;
    });
    return found;
}

// The number of samples before the cursor's point: with 4 samples to a point, cursor 3 stands at
// offset 12. The break leaves one segment only, but the later ones break at once as well.
void CChart::RecomputeCursorOffset()
{
    int count = 0;
    int index = 0;
    ForEachCursorSegment([&](const TraceSegment &s) {
        for (const TracePoint &p : s.points) {
            if (index >= m_nCursor)
                break;
            count += p.nCount;
            ++index;
        }
        return false;
    });
    // With fewer points than the cursor index the sum would be too small, so the former offset is
    // kept.
    if (index >= m_nCursor)
        m_nCursorOffset = count;
}

const CChannelInfo *CChart::ChannelByNumber(int nChannel) const
{
    for (const CChannelInfo *c : m_channels) {
        if (c->GetChannelNumber() == nChannel)
            return c;
    }
    return nullptr;
}

// Seconds on one absolute scale, which lets PlaceCursor compare a mark taken on one channel with
// the samples of another.
double CChart::SampleTime(const CChannelInfo &channel, int r, int k) const
{
    const CChannelRecordInfo *origin = m_channels.empty() ? nullptr : m_channels.front()->GetRecord(0);
    const double originAbs = origin ? double(origin->m_tStart.GetTime()) + origin->m_dFraction : 0.0;
    // The same sum as the trace computation's, so that a sample's time is the same number there.
    return originAbs + RecordOffset(channel, r) + double(k) * channel.GetSampleStep();
}

// Names the first sample held by a displayed point. The counts are added up because points may
// hold different numbers of samples: with first sample 40 and three points of 4 before it, the
// mark is sample 52. On failure out is not touched.
bool CChart::MarkOfPoint(int nPoint, CursorMark &out) const
{
    int offset = 0;
    const TraceSegment *s = FindDisplayedPoint(nPoint, offset);
    const CChannelInfo *c = s ? ChannelByNumber(s->nChannel) : nullptr;
    if (!c)
        return false;
    std::int64_t sample = s->nFirstSample;
    for (int k = 0; k < offset; ++k)
        sample += s->points[std::size_t(k)].nCount;
    out.set = true;
    out.channel = s->nChannel;
    out.record = s->nRecord;
    out.sample = int(std::min<std::int64_t>(sample, INT_MAX));
    out.time = SampleTime(*c, out.record, out.sample);
    return true;
}

// The stored mark stands as long as the cursor has not moved since it was placed. After a move the
// mark is worked out from the present point but, unlike in TakeCursorMark, not stored. Without a
// usable point the former mark is returned, which may be unset.
CChart::CursorMark CChart::CurrentCursorMark() const
{
    if (m_cursorMark.set && m_nCursor == m_nCursorPlaced)
        return m_cursorMark;
    CursorMark mark;
    const int last = std::max(0, DisplayedPointCount() - 1);
    if (MarkOfPoint(std::clamp(m_nCursor, 0, last), mark))
        return mark;
    return m_cursorMark;
}

// Does not move the cursor index itself. Equal m_nCursor and m_nCursorPlaced make TakeCursorMark
// leave this mark alone, and the dirty flag makes the next Draw recompute the points and place the
// cursor on it.
void CChart::SetCursorMark(const CursorMark &mark)
{
    m_cursorMark = mark;
    m_nCursorPlaced = m_nCursor;
    m_bPointsDirty = true;
}

// The marked sample's index in the channel's whole series, with the records laid end to end:
// records of 100 and 50 values and a mark at sample 7 of record 1 give 107. Without a mark or its
// channel the result is -1.
int CChart::CursorDataPoint() const
{
    const CursorMark mark = CurrentCursorMark();
    const CChannelInfo *c = mark.set ? ChannelByNumber(mark.channel) : nullptr;
    if (!c)
        return -1;
    const std::vector<CChannelRecordInfo> &records = c->GetRecords();
    std::int64_t point = mark.sample;
    for (int r = 0; r < mark.record && r < int(records.size()); ++r)
        point += std::int64_t(records[std::size_t(r)].m_values.size());
    return int(std::min<std::int64_t>(point, INT_MAX));
}

void CChart::TakeCursorMark()
{
    // An unmoved cursor keeps its exact sample. Taking the mark anew on each computation would
    // shift it to the start of whatever bucket holds it, and repeated zooming would make it drift.
    if (m_cursorMark.set && m_nCursor == m_nCursorPlaced)
        return;
    // Held within the points it counts, as the cursor is drawn.
    m_nCursor = std::clamp(m_nCursor, 0, std::max(0, DisplayedPointCount() - 1));
    CursorMark mark;
    if (MarkOfPoint(m_nCursor, mark)) {
        m_cursorMark = mark;
        m_nCursorPlaced = m_nCursor;
    }
}

void CChart::PlaceCursor()
{
    // Nothing marked yet: the fresh points supply the mark, and the cursor index stays, held
    // within them.
    if (!m_cursorMark.set) {
        TakeCursorMark();
        RecomputeCursorOffset();
        return;
    }
    const CursorMark &m = m_cursorMark;
    int index = 0;
    bool found = false;
    ForEachCursorSegment([&](const TraceSegment &s) {
        const CChannelInfo *c = ChannelByNumber(s.nChannel);
        if (!c)
            return false;
        const double step = c->GetSampleStep();
        // A millionth of a step absorbs the rounding in the sums of seconds.
        const double slack = std::fabs(step) * 1e-6;
        int a = s.nFirstSample;
        for (const TracePoint &p : s.points) {
            const int e = a + p.nCount;
            bool holds = false;
            bool past = false;
            if (s.nChannel == m.channel) {
                // The same series: its samples are counted, not measured.
                holds = s.nRecord == m.record && a <= m.sample && m.sample < e;
                // The samples run on in time, so once a point starts after the mark the search
                // ends; index - 1 is then the nearest point before it.
                past = s.nRecord > m.record || (s.nRecord == m.record && a > m.sample);
            } else {
                const double ta = SampleTime(*c, s.nRecord, a);
                // Both ends are moved back by the same slack, so that neighbouring points meet
                // without overlap or gap and a time on the border belongs to the later one.
                holds = ta - slack <= m.time && m.time < ta + double(p.nCount) * step - slack;
                past = ta - slack > m.time;
            }
            if (holds) {
                found = true;
                return true;
            }
            if (past)
                return true;
            ++index;
            a = e;
        }
        return false;
    });
    // A mark outside the points (scrolled out of the window) holds the cursor at the nearest
    // point before it, or at the first; that point is then where the cursor stands, so that
    // another layout (a page) shows the sample the screen shows.
    m_nCursor = found ? index : std::max(0, index - 1);
    CursorMark held;
    if (!found && MarkOfPoint(m_nCursor, held))
        m_cursorMark = held;
    // Records that the index and the mark agree; the next TakeCursorMark sees from this whether
    // the user moved the cursor in between.
    m_nCursorPlaced = m_nCursor;
    RecomputeCursorOffset();
}

// The pixel row of a value, counted up from the plot's bottom: with bottom row 300, axis bottom 0
// and 2 pixels per unit, value 10 lands on 280. The distance is held near the plot before the cast
// so that any value converts to an int.
int CChart::PixelY(double value, double bottom, double pixelsPerUnit, bool round) const
{
    const double h = double(m_rcPlot.Height());
    double d = (value - bottom) * pixelsPerUnit;
    if (!(d == d))
        d = 0.0;
    d = std::clamp(d, -kPixelMargin, h + kPixelMargin);
    const int diff = int(round ? std::round(d) : std::trunc(d));
    // The bottom row is exclusive, so a value right at the lower end would be drawn outside the
    // plot; it goes on the last row inside.
    if (diff == 0 && value >= bottom)
        return m_rcPlot.bottom - 1;
    return m_rcPlot.bottom - diff;
}

// Finds how many samples share one point, the smallest n that keeps points at least a pixel apart,
// and the window's ends in seconds from the first channel's start. A window of 2001 slots on 500
// pixels has q = 2000 and gets n = 4 with points 1 pixel apart; 101 slots get n = 1 and 5 pixels.
// False means there is no usable step or duration.
bool CChart::PrepareBuckets(double &t0, double &t1, int &n)
{
    const double step = FirstStep();
    double d = double(m_nEndPoint - m_nFirstPoint) * step;
    // An empty window falls back to the first channel's whole duration.
    if (!(m_nEndPoint - m_nFirstPoint > 0))
        d = m_channels.front()->GetDuration();
    if (!(std::fabs(d) >= 1e-11) || !(std::fabs(step) >= 1e-11) || !std::isfinite(d) || !std::isfinite(step))
        return false;
    const double width = double(m_rcPlot.Width());
    // Buckets of n samples at least a pixel apart; a window of one slot or less has nothing
    // to spread and draws its samples one per point.
    const double q = d / step - 1.0;
    if (!(q > 0.0) || !std::isfinite(q)) {
        n = 1;
        m_dBucketWidth = width;
    } else {
        // The division gives an estimate that rounding can put one off; the two loops then test
        // the actual spacing and settle on the smallest n that passes.
        double nn = std::max(1.0, std::ceil(q / width));
        while (nn > 1.0 && width / (q / (nn - 1.0)) >= 1.0)
            nn -= 1.0;
        while (width / (q / nn) < 1.0)
            nn += 1.0;
        // Capped so that the bucket size fits an int.
        nn = std::min(nn, double(INT_MAX / 2));
        n = int(nn);
        m_dBucketWidth = width / (q / nn);
    }
    t0 = double(m_nFirstPoint) * step;
    // Live, the window runs to the newest sample whatever the series' duration counts.
    t1 = m_bLive ? HUGE_VAL : double(m_nEndPoint) * step;
    return true;
}

namespace {

// First index k of a record at R + k * step that is not before t (with a little slack for
// rounding), within 0..count.
int FirstIndexAtOrAfter(double t, double R, double step, int count)
{
    // HUGE_VAL stands for an open end, as in a live window: every sample of the record lies before
    // it.
    if (t == HUGE_VAL)
        return count;
    const double slack = step * 1e-7;
    // Needs a positive step, which the callers have tested. With R = 0, step 0.1 and t = 0.3 the
    // slack makes the quotient a little under 3, and ceil gives index 3, so the sample at 0.3
    // itself is inside.
    double k = std::ceil((t - slack - R) / step);
    if (!(k == k) || k < 0.0)
        k = 0.0;
    if (k > double(count))
        k = double(count);
    int i = int(k);
    // The estimate is corrected against the samples' times as they are really summed, one index at
    // a time, since the division may miss by one.
    while (i > 0 && R + double(i - 1) * step >= t - slack)
        --i;
    while (i < count && R + double(i) * step < t - slack)
        ++i;
    return i;
}

// Walks the buckets of n samples that [i0, iE) of a record of cnt samples falls into:
// bucket(start, e, end) with e the bucket's last sample. A bucket that the window's end
// cuts short holds the samples inside the window: what was measured there is drawn.
template <typename Bucket>
void ForEachBucket(int i0, int iE, int cnt, int n, Bucket bucket)
{
    // Buckets are aligned to multiples of n from the record's start, not to the window's, so
    // scrolling does not regroup the samples and the trace keeps its shape. With n = 4 and the
    // range 6 to 14 the buckets hold samples 6-7, 8-11 and 12-13.
    for (int start = i0; start < iE;) {
        // Computed in 64 bits because the end of a very large bucket can pass INT_MAX before it is
        // cut to the record.
        std::int64_t e = (std::int64_t(start) / n + 1) * n - 1;
        e = std::min<std::int64_t>(e, std::min(cnt, iE) - 1);
        const int end = int(e) + 1;
        bucket(start, e, end);
        start = end;
    }
}

} // namespace

// Empties the points and fills what both computations share. The dirty flag is cleared even when
// no window can be made: the chart then has no points, and the next paint does not try again until
// something marks it.
bool CChart::BeginTraceComputation(TraceWindow &w)
{
    ++m_counters.traceComputations;
    m_traceSegments.clear();
    m_bPointsDirty = false;
    if (!PrepareBuckets(w.t0, w.t1, w.n))
        return false;
    const CChannelRecordInfo *origin = m_channels.front()->GetRecord(0);
    w.originAbs = origin ? double(origin->m_tStart.GetTime()) + origin->m_dFraction : 0.0;
    w.left = double(m_rcPlot.left);
    // The limits for x positions, given to HeldToInt; far outside the plot but well within an int.
    w.xLo = w.left - kPixelMargin;
    w.xHi = double(m_rcPlot.right) + kPixelMargin;
    w.height = double(m_rcPlot.Height());
    return true;
}

// Hands over each record that has values and does not end before the window: its offset in
// seconds, the x of its first point and the sample range inside the window. A record that begins
// after the window's end still comes through, with an empty range, so the callback must cope with
// i0 == iE.
template <typename Record>
void CChart::ForEachRecordInWindow(const CChannelInfo &c, double step, const TraceWindow &w, Record record) const
{
    const std::vector<CChannelRecordInfo> &records = c.GetRecords();
    for (int r = 0; r < int(records.size()); ++r) {
        const CRecordValues &vals = records[std::size_t(r)].m_values;
        const int cnt = int(vals.size());
        if (cnt == 0)
            continue;
        const double R = RecordOffset(c, r);
        if (w.t0 > R + double(cnt) * step)
            continue;
        // A later record starts as many buckets to the right as its start lies after the window's,
        // but never left of the plot: 10 s after it, with step 1 s, n = 5 and buckets 2 pixels
        // wide, it begins 4 pixels in. Positions then grow by one bucket width per point.
        const double acc =
            r == 0 ? w.left : std::max(w.left, w.left + (R - w.t0) / step / double(w.n) * m_dBucketWidth);
        record(r, vals, R, acc, FirstIndexAtOrAfter(w.t0, R, step, cnt), FirstIndexAtOrAfter(w.t1, R, step, cnt));
    }
}

// Builds the points of the value chart. Segments come in triples of average, minimum and maximum,
// and a change between in range and over range opens a new triple. DrawTraces finds related
// segments by their distance of 1, 2 or 3 in the list, so the order within a triple must stay.
void CChart::ComputeTracePoints()
{
    TraceWindow w;
    if (!BeginTraceComputation(w))
        return;
    const int n = w.n;
    double top[2];
    double bottom[2];
    for (int side = 0; side < 2; ++side)
        m_valueAxis.VisibleRange(side, top[side], bottom[side]);

    for (const CChannelInfo *c : m_channels) {
        const double step = c->GetSampleStep();
        if (!(step >= 1e-11) || !std::isfinite(step))
            continue;
        const int side = c->GetDisplaySide() == 0 ? 0 : 1;
        const double p = std::pow(10.0, c->GetPrecisionExp());
        const double mult = c->GetSampleMultiplier();
        const double vb = bottom[side];
        const double span = top[side] - bottom[side];
        // An axis without span gives an infinite scale; with 0 instead, all points fall on the
        // bottom row rather than on undefined positions.
        double ppu = w.height / span;
        if (!std::isfinite(ppu))
            ppu = 0.0;
        const CSeriesSummary &summary = SummaryOf(c);
        ForEachRecordInWindow(*c, step, w, [&](int r, const CRecordValues &vals, double R, double acc,
                                                int i0, int iE) {
            const int cnt = int(vals.size());
            const CRecordSummary &rs = summary.Record(r);
            std::size_t base = m_traceSegments.size();
            // Segments are addressed by index because push_back may move the vector; a reference
            // kept across this call would dangle.
            auto appendTriple = [&](bool over, double start) {
                base = m_traceSegments.size();
                for (int kind = 0; kind < 3; ++kind) {
                    TraceSegment s;
                    s.nKind = kind;
                    s.bOverRange = over;
                    s.nChannel = c->GetChannelNumber();
                    s.nRecord = r;
                    s.dStartTime = start;
                    m_traceSegments.push_back(std::move(s));
                }
            };
            // Gives the record a triple to start with, in range; if the first bucket is over
            // range, this one stays empty and is removed at the end.
            appendTriple(false, DBL_MAX);
            if (i0 >= iE)
                return;
            auto timeOf = [&](int k) { return w.originAbs + R + double(k) * step; };
            for (std::size_t k = base; k < base + 3; ++k)
                m_traceSegments[k].dStartTime = timeOf(i0);
            bool over = false;
            const CRecordValues &v = vals;
            ForEachBucket(i0, iE, cnt, n, [&](int start, std::int64_t e, int end) {
                const std::int64_t ahead = e + 2 * std::int64_t(n) + 1;
                if (n > CRecordSummary::kFanout && ahead < cnt)
                    rs.Prefetch(v, cnt, int(ahead));
                BucketAggregate agg;
                rs.Aggregate(v, start, end, agg);
                // Only the last change of state inside a bucket keeps a triple with points;
                // a bucket of one state changes it at most at its start.
                const bool lastOver = rs.IsOver(v[e].v[0]);
                const bool mixed = agg.over != 0 && agg.over != agg.count;
                const int j = mixed ? rs.LastDifferent(v, start, end, lastOver) : -1;
                // The first sample of the state in which the bucket ends. If samples 8 and 9 are
                // over range and 10 and 11 are not, the last different one is 9 and the transition
                // is 10. A bucket of one state changes at its start or, with -1, not at all.
                const int transition = j >= 0 ? j + 1 : (lastOver != over ? start : -1);
                if (transition >= 0) {
                    appendTriple(lastOver, timeOf(transition));
                    over = lastOver;
                }
                m_counters.valuesVisited += agg.valuesRead;
                const int x = HeldToInt(std::round(acc), w.xLo, w.xHi);
                // The mean is cut to whole raw units before scaling: a sum of 11 over 4 samples
                // counts as 2.
                const std::int64_t avg = agg.sum / agg.count;
                const double v0 = RoundToPrecision(double(avg), mult, p);
                const double vMin = RoundToPrecision(double(agg.minOfMin), mult, p);
                const double vMax = RoundToPrecision(double(agg.maxOfMax), mult, p);
                // Set to the bucket's start even where the triple opens in the middle of a bucket:
                // the point's count covers the whole bucket, and MarkOfPoint adds such counts to
                // this number.
                if (m_traceSegments[base].points.empty()) {
                    for (std::size_t k = base; k < base + 3; ++k)
                        m_traceSegments[k].nFirstSample = start;
                }
                // The average point alone carries the number of samples; the minimum and maximum
                // points count 1. Cursor offsets and the weighted mean rely on that.
                m_traceSegments[base].points.push_back(
                    TracePoint{v0, agg.maxOfMax, agg.minOfMin, agg.count, x, PixelY(v0, vb, ppu, false)});
                m_traceSegments[base + 1].points.push_back(
                    TracePoint{vMin, agg.minOfMin, agg.minOfMin, 1, x, PixelY(vMin, vb, ppu, true)});
                m_traceSegments[base + 2].points.push_back(
                    TracePoint{vMax, agg.maxOfMax, agg.maxOfMax, 1, x, PixelY(vMax, vb, ppu, false)});
                acc += m_dBucketWidth;
            });
        });
    }
    // A triple's three segments get their points together, so they are empty together, and
    // removing them keeps the list in whole triples.
    std::erase_if(m_traceSegments, [](const TraceSegment &s) { return s.points.empty(); });
}

// Builds the points of the event chart, where a channel is drawn at one of two heights in a lane
// of its own. Hidden channels get no points here, whereas ComputeTracePoints computes them and
// leaves the hiding to DrawTraces.
void CChart::ComputeEventTracePoints()
{
    TraceWindow w;
    if (!BeginTraceComputation(w))
        return;
    const int k = int(m_channels.size());
    // The lanes are in percent of the plot's height: three channels give a band of 25 and base
    // levels 25, 50 and 75.
    const int band = 100 / (k + 1);

    for (int ci = 0; ci < k; ++ci) {
        const CChannelInfo *c = m_channels[std::size_t(ci)];
        const double step = c->GetSampleStep();
        if (!c->IsVisible() || !(step >= 1e-11) || !std::isfinite(step))
            continue;
        const CSeriesSummary &summary = SummaryOf(c);
        ForEachRecordInWindow(*c, step, w, [&](int r, const CRecordValues &vals, double R, double acc,
                                                int i0, int iE) {
            auto timeOf = [&](int i) { return w.originAbs + R + double(i) * step; };
            TraceSegment first;
            first.nChannel = c->GetChannelNumber();
            first.nRecord = r;
            if (i0 < iE)
                first.dStartTime = timeOf(i0);
            m_traceSegments.push_back(std::move(first));
            const CRecordValues &v = vals;
            const CRecordSummary &rs = summary.Record(r);
            ForEachBucket(i0, iE, int(vals.size()), w.n, [&](int start, std::int64_t e, int end) {
                if (e > 0 && v[e].v[0] != v[e - 1].v[0]) {
                    TraceSegment s;
                    s.nChannel = c->GetChannelNumber();
                    s.nRecord = r;
                    s.dStartTime = timeOf(int(e));
                    m_traceSegments.push_back(std::move(s));
                }
                BucketAggregate agg;
                rs.Aggregate(v, start, end, agg);
                m_counters.valuesVisited += agg.valuesRead;
                // A positive sum lifts the point by 10 percent, so one sample that is on is enough
                // for a bucket of zeros. In a plot 200 pixels high the first of three channels
                // lies 50 pixels above the bottom when off and 70 when on.
                const double level = double(band * (ci + 1)) + (double(agg.sum) > 1e-11 ? 10.0 : 0.0);
                TracePoint pt;
                pt.dValue = double(agg.sum) / double(agg.count);
                pt.nMax = agg.maxOfMax;
                pt.nMin = agg.minOfMin;
                pt.nCount = agg.count;
                pt.x = HeldToInt(std::round(acc), w.xLo, w.xHi);
                pt.y = m_rcPlot.bottom - int(std::trunc(level * w.height / 100.0));
                // A segment that starts at a change still holds its bucket from the bucket's start.
                if (m_traceSegments.back().points.empty())
                    m_traceSegments.back().nFirstSample = start;
                m_traceSegments.back().points.push_back(pt);
                acc += m_dBucketWidth;
            });
        });
    }
    std::erase_if(m_traceSegments, [](const TraceSegment &s) { return s.points.empty(); });
}

// Paints the segments in list order and then, in a value chart, the alarm lines. It takes
// everything from the computed points, so they must match the present layout.
void CChart::DrawTraces(QPainter &painter, bool printing)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (!printing)
        painter.setClipRect(m_rcPlot.ToQRect());
    const double thin = ThinPenWidth(printing);
    const double thick = ThickPenWidth(printing);
    // Half a pixel in, so that an antialiased line one pixel wide fills one row instead of greying
    // two.
    auto centre = [](const TracePoint &p) { return QPointF(p.x + 0.5, p.y + 0.5); };
    auto channelOf = [this](int number) -> const CChannelInfo * {
        for (const CChannelInfo *c : m_channels) {
            if (c->GetChannelNumber() == number)
                return c;
        }
        return nullptr;
    };
    for (std::size_t i = 0; i < m_traceSegments.size(); ++i) {
        const TraceSegment &seg = m_traceSegments[i];
        if (seg.points.empty())
            continue;
        const CChannelInfo *c = channelOf(seg.nChannel);
        if (!c || !c->IsVisible())
            continue;
        if (seg.nKind != eTraceAverage && !m_bShowMinMax)
            continue;
        const QColor colour = ToQColor(c->GetColor());
        // With the extremes shown, the average is drawn thick to stand out between them.
        const double width = (seg.nKind == eTraceAverage && m_bShowMinMax) ? thick : thin;
        const bool dashed = seg.bOverRange && m_bDashedOverRange;
        QPen solid(colour, dashed ? thin : width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        QPen pen = solid;
        if (dashed) {
            pen.setWidthF(thin);
            // Qt counts dash lengths in pen widths; dividing by the width keeps dashes of 6 and
            // gaps of 3 device pixels for the screen's pen of 1 and the printer's of 10.
            pen.setDashPattern({6.0 / thin, 3.0 / thin});
        }
        // Connectors join the pieces of one record only: between two records lies a gap in time
        // (or a clock that moved), which stays a gap.
        if (m_bEventChart) {
            if (i > 0 && m_traceSegments[i - 1].nChannel == seg.nChannel && m_traceSegments[i - 1].nRecord == seg.nRecord
                && !m_traceSegments[i - 1].points.empty()) {
                const TracePoint &a = m_traceSegments[i - 1].points.back();
                const TracePoint &b = seg.points.front();
                painter.setPen(solid);
                // A step: along at the old height to the new point's x, then straight up or down
                // to it.
                const QPointF path[3] = {centre(a), QPointF(b.x + 0.5, a.y + 0.5), centre(b)};
                painter.drawPolyline(path, 3);
            }
        } else if (i >= 3) {
            // Three back in the list is the same kind of segment in the previous triple. The line
            // closes the gap that a change of the over-range state leaves.
            const TraceSegment &prev = m_traceSegments[i - 3];
            if (prev.nChannel == seg.nChannel && prev.nRecord == seg.nRecord && prev.nKind == seg.nKind
                && prev.bOverRange != seg.bOverRange && !prev.points.empty()) {
                painter.setPen(solid);
                painter.drawLine(centre(prev.points.back()), centre(seg.points.front()));
            }
        }
        painter.setPen(pen);
        if (seg.points.size() >= 2 && dashed) {
            // One path, so that the dashes run on across the points.
            std::vector<QPointF> line;
            line.reserve(seg.points.size());
            for (const TracePoint &p : seg.points)
                line.push_back(centre(p));
            painter.drawPolyline(line.data(), int(line.size()));
        } else if (seg.points.size() >= 2) {
            // Line by line: a polyline is filled as one path, whose cost grows with how often
            // it crosses itself; a noisy trace of a long recording crosses itself everywhere.
            QPen joined = pen;
            // The lines are drawn separately and have no joins, so square caps fill the corners of
            // a wide trace.
            joined.setCapStyle(width > thin ? Qt::SquareCap : Qt::FlatCap);
            joined.setCosmetic(!printing && width == 1.0);
            painter.setPen(joined);
            std::vector<QLineF> lines;
            lines.reserve(seg.points.size());
            for (std::size_t k = 1; k < seg.points.size(); ++k)
                lines.emplace_back(centre(seg.points[k - 1]), centre(seg.points[k]));
            painter.drawLines(lines.data(), int(lines.size()));
        } else if (seg.nKind == eTraceAverage) {
            painter.save();
            painter.setRenderHint(QPainter::Antialiasing, false);
            painter.setPen(QPen(colour, 1));
            // A single point has no line; it becomes one plain pixel, drawn without antialiasing
            // and therefore at whole coordinates.
            painter.drawPoint(seg.points.front().x, seg.points.front().y);
            painter.restore();
        } else if (i >= std::size_t(seg.nKind)) {
            // A single minimum or maximum is shown as a line from its average, which stands nKind
            // places earlier in the same triple.
            const TraceSegment &avg = m_traceSegments[i - std::size_t(seg.nKind)];
            if (!avg.points.empty())
                painter.drawLine(centre(avg.points.front()), centre(seg.points.front()));
        }
    }
    if (!m_bEventChart) {
        for (const CChannelInfo *c : m_channels) {
            const int type = c->GetAlarmType();
            if (type == eAlarmNone)
                continue;
            const int side = c->GetDisplaySide() == 0 ? 0 : 1;
            double top = 0.0;
            double bottom = 0.0;
            m_valueAxis.VisibleRange(side, top, bottom);
            double ppu = double(m_rcPlot.Height()) / (top - bottom);
            if (!std::isfinite(ppu))
                ppu = 0.0;
            painter.setPen(QPen(ToQColor(c->GetColor()), thick, Qt::SolidLine, Qt::FlatCap));
            auto line = [&](double alarm) {
                double d = (alarm - bottom) * ppu;
                if (!(d == d))
                    return;
                d = std::clamp(d, -kPixelMargin, double(m_rcPlot.Height()) + kPixelMargin);
                const int y = m_rcPlot.bottom - int(std::trunc(d));
                // Tested by hand because a printout has no clip: an alarm value outside the scale
                // must not draw a line across the margins.
                if (y >= m_rcPlot.top && y < m_rcPlot.bottom)
                    painter.drawLine(QPointF(m_rcPlot.left, y + 0.5), QPointF(m_rcPlot.right, y + 0.5));
            };
            if (type == eAlarmLower || type == eAlarmUpperLower)
                line(c->GetLowerAlarmValue());
            if (type == eAlarmUpper || type == eAlarmUpperLower)
                line(c->GetUpperAlarmValue());
        }
    }
    painter.restore();
}

void CChart::DrawValueLabels(QPainter &painter)
{
    QStringList written[2];
    // The first unit of a side goes one line above the plot's middle, the second on it and further
    // ones below.
    int row[2] = {-1, -1};
    const int middle = (m_rcPlot.top + m_rcPlot.bottom) / 2;
    const QFontMetrics fm = painter.fontMetrics();
    for (const CChannelInfo *c : m_channels) {
        if (!c->IsVisible())
            continue;
        const int side = c->GetDisplaySide() == 0 ? 0 : 1;
        QString unit = c->GetUnit();
        // The unit gets the prefix that matches the axis divisor, so V on a scale divided by 1e3
        // reads kV. The comparison is exact; any other divisor leaves the unit bare.
        const double div = m_valueAxis.m_dDivisor[side];
        if (div == 1e6)
            unit = QStringLiteral("M") + unit;
        else if (div == 1e3)
            unit = QStringLiteral("k") + unit;
        else if (div == 1e-3)
            unit = QStringLiteral("m") + unit;
        else if (div == 1e-6)
            unit = QStringLiteral("µ") + unit;
        // Compared with its prefix, so channels sharing a unit on one side write it once.
        if (written[side].contains(unit))
            continue;
        written[side] << unit;
        const int w = fm.horizontalAdvance(unit);
        const int x = side == 0 ? m_rcChart.left + 2 : m_rcChart.right - w - 2;
        const int y = middle + row[side] * m_nCharHeight;
        ++row[side];
        painter.setPen(Qt::black);
        painter.drawText(QRect(x, y, w + 1, m_nCharHeight), Qt::AlignLeft | Qt::AlignTop, unit);
    }
}

int CChart::DisplayedPointCount() const
{
    int count = 0;
    ForEachCursorSegment([&](const TraceSegment &s) {
        count += int(s.points.size());
        return false;
    });
    return count;
}

// Date and time of the cursor's point and, in brackets, how many samples it stands for; 1 when
// there is no such point.
QString CChart::CursorLabel() const
{
    int offset = 0;
    const TraceSegment *segment = FindDisplayedPoint(m_nCursor, offset);
    const int count = segment ? segment->points[std::size_t(offset)].nCount : 1;
    CTime t;
    double fraction = 0.0;
    GetDisplayedPointTime(m_nCursor, t, fraction);
    const QDateTime local = LocalZone::ToDateTime(t.GetTime());
    // A time that is invalid or before 1980 is not written; the label then has the count alone.
    if (!local.isValid() || local.date().year() < 1980)
        return QStringLiteral("( %1 %2 )").arg(count).arg(LoadResString(Str::k426_PuntoSDatos));
    // The value table writes the same point's time the same way.
    const QString time = FormatTimeWithMilliseconds(t.GetTime(), fraction);
    return QStringLiteral("%1 %2 ( %3 %4 )").arg(FormatDateText(t.GetTime()), time).arg(count).arg(m_strCountWord);
}

void CChart::DrawCursor(QPainter &painter, bool printing)
{
    // The cursor counts displayed points, so that is what it is held within.
    const int last = std::max(0, DisplayedPointCount() - 1);
    // Written back to the member, so that later readers of the cursor see the index that was
    // drawn.
    m_nCursor = std::clamp(m_nCursor, 0, last);
    const int x = PointX(m_nCursor);
    // As wide as a thin trace; the wide printed line ends where the plot does.
    painter.setPen(QPen(ToQColor(m_crCursor), ThinPenWidth(printing), Qt::SolidLine,
                        printing ? Qt::FlatCap : Qt::SquareCap));
    painter.drawLine(x, m_rcPlot.top, x, m_rcPlot.bottom - 1);
    const QString label = CursorLabel();
    const QFontMetrics fm = painter.fontMetrics();
    const int w = fm.horizontalAdvance(label);
    int lx = x - w / 2;
    // The right edge is applied first and the left one last, so a label wider than the plot keeps
    // its beginning visible.
    lx = std::min(lx, m_rcPlot.right - w);
    lx = std::max(lx, m_rcPlot.left);
    painter.setPen(Qt::black);
    painter.drawText(QRect(lx, m_rcPlot.bottom + m_nScrollExtent, w + 1, m_nCharHeight),
                     Qt::AlignLeft | Qt::AlignTop, label);
}

void CChart::DrawBand(QPainter &painter)
{
    // The corners are where a drag began and where it is now, so they can come in any order.
    const QRect band = QRect(QPoint(m_rcBand[0], m_rcBand[1]), QPoint(m_rcBand[2], m_rcBand[3])).normalized();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    QColor dim = ToQColor(m_crBackground);
    dim.setAlpha(0x80);
    // Everything in the plot except the band is veiled with the half-transparent background
    // colour; the clip is then lifted so that the band's outline can be drawn.
    const QRegion outside = QRegion(m_rcPlot.ToQRect()).subtracted(QRegion(band));
    painter.setClipRegion(outside);
    painter.fillRect(m_rcPlot.ToQRect(), dim);
    painter.setClipping(false);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(band).adjusted(0.5, 0.5, -0.5, -0.5));
    painter.restore();
}

void CChart::DrawFrame(QPainter &painter, bool printing)
{
    // Two pixels outside the plot on all sides, so the frame covers no part of the traces.
    const QRect frame = m_rcPlot.ToQRect().adjusted(-2, -2, 2, 2);
    if (printing) {
        painter.setPen(QPen(Qt::black, 1));
        painter.setBrush(Qt::NoBrush);
        // A one-pixel outline reaches one pixel beyond the rectangle's size, hence the -1 to stay
        // within the frame.
        painter.drawRect(frame.adjusted(0, 0, -1, -1));
    } else {
        qDrawWinPanel(&painter, frame, m_pOwner->palette(), true, nullptr);
    }
}

// --- point lookup and statistics ---------------------------------------------

int CChart::PointX(int nPoint) const
{
    int offset = 0;
    const TraceSegment *s = FindDisplayedPoint(nPoint, offset);
    return s ? s->points[std::size_t(offset)].x : m_rcPlot.left;
}

// The displayed point nearest to x, relying on x growing along the points. Between points at 10
// and 20, x = 14 picks the first and x = 15 the second. Left of all points it is 0, right of them
// the last one.
int CChart::PointIndexAtX(int x) const
{
    if (m_traceSegments.empty())
        return 0;
    int index = 0;
    int nearest = 0;
    const TracePoint *prev = nullptr;
    const bool reached = ForEachCursorSegment([&](const TraceSegment &s) {
        for (const TracePoint &p : s.points) {
            if (p.x >= x) {
                if (!prev)
                    nearest = 0;
                else
                    nearest = double(x - prev->x) < double(p.x - prev->x) / 2.0 ? index - 1 : index;
                return true;
            }
            prev = &p;
            ++index;
        }
        return false;
    });
    return reached ? nearest : index - 1;
}

// The time of a displayed point from its segment's start and the samples before it. An index
// without a point gives the time of the first channel's last data point, and without channels the
// outputs stay as they were.
void CChart::GetDisplayedPointTime(int nPoint, CTime &t, double &dFraction) const
{
    int offset = 0;
    if (const TraceSegment *s = FindDisplayedPoint(nPoint, offset)) {
        std::int64_t before = 0;
        for (int k = 0; k < offset; ++k)
            before += s->points[std::size_t(k)].nCount;
        // Whole seconds of the segment start first, so that the fraction keeps its digits.
        const double whole = std::floor(s->dStartTime);
        // A start of 100.75 with 3 samples before the point and step 0.5 gives f = 2.25, so the
        // time is 102 and the fraction 0.25.
        const double f = (s->dStartTime - whole) + double(before) * FirstStep();
        const double w = std::floor(f);
        t = CTime(std::int64_t(whole) + std::int64_t(w));
        dFraction = f - w;
        return;
    }
    if (!m_channels.empty())
        m_channels.front()->GetTimeOfDP(m_channels.front()->GetNumDatapoints() - 1, t, dFraction);
}

// Statistics of what is on display. The extremes come from the raw limits of the points, the mean
// from the average points weighted by their samples: 2.0 over 4 samples and 5.0 over 1 give 2.6.
// If nothing is found, dMin and dAvg are DBL_MAX and dMax is -DBL_MAX, which callers must test.
void CChart::GetDisplayedStats(double &dMin, double &dMax, double &dAvg, int nChannel) const
{
    dMin = DBL_MAX;
    dMax = -DBL_MAX;
    dAvg = 0.0;
    // Points computed from other data than the series now hold (cleared, grown, not drawn since)
    // are not what the chart shows: the series over the window are.
    if (m_traceSegments.empty() || !CacheIsCurrent()) {
        if (const CChannelInfo *c = ChannelByNumber(nChannel))
            WindowStats(*c, dMin, dMax, dAvg);
        return;
    }
    const CChannelInfo *channel = nullptr;
    for (const CChannelInfo *c : m_channels) {
        if (c->GetChannelNumber() == nChannel) {
            channel = c;
            break;
        }
    }
    double sum = 0.0;
    std::int64_t count = 0;
    int lo = INT_MAX;
    int hi = INT_MIN;
    bool any = false;
    for (const TraceSegment &s : m_traceSegments) {
        if (s.nChannel != nChannel)
            continue;
        for (const TracePoint &p : s.points) {
            any = true;
            lo = std::min(lo, p.nMin);
            hi = std::max(hi, p.nMax);
            if (s.nKind == eTraceAverage) {
                sum += p.dValue * p.nCount;
                count += p.nCount;
            }
        }
    }
    dAvg = count > 0 ? sum / double(count) : DBL_MAX;
    if (any && channel) {
        const double m = channel->GetSampleMultiplier();
        dMin = double(lo) * m;
        dMax = double(hi) * m;
        // A negative multiplier turns the order round: the smallest raw value is the largest
        // reading.
        if (m < 0)
            std::swap(dMin, dMax);
    }
}

// Goes through the samples of the window one by one and needs no computed points. If none counts,
// the outputs keep their starting values of DBL_MAX, -DBL_MAX and DBL_MAX.
void CChart::WindowStats(const CChannelInfo &c, double &dMin, double &dMax, double &dAvg) const
{
    dMin = DBL_MAX;
    dMax = -DBL_MAX;
    dAvg = DBL_MAX;
    // The window in time, as the points are computed: slots are times on the first channel's
    // grid, and a gap between records holds slots but no samples.
    const double slot = FirstStep();
    const double step = c.GetSampleStep();
    if (!(std::fabs(slot) >= 1e-11) || !std::isfinite(slot) || !(step >= 1e-11) || !std::isfinite(step))
        return;
    const double t0 = m_bLive ? 0.0 : double(m_nFirstPoint) * slot;
    const double t1 = m_bLive ? HUGE_VAL : double(m_nEndPoint) * slot;
    // Only the values strictly inside the raw limits count, each held within their products.
    const double m = c.GetSampleMultiplier();
    const double pa = double(c.GetLowerLimit()) * m;
    const double pb = double(c.GetUpperLimit()) * m;
    const double lo = std::min(pa, pb);
    const double hi = std::max(pa, pb);
    const int rawLo = std::min(c.GetLowerLimit(), c.GetUpperLimit());
    const int rawHi = std::max(c.GetLowerLimit(), c.GetUpperLimit());
    double sum = 0.0;
    std::int64_t count = 0;
    const std::vector<CChannelRecordInfo> &records = c.GetRecords();
    for (int r = 0; r < int(records.size()); ++r) {
        const CRecordValues &vals = records[std::size_t(r)].m_values;
        const int cnt = int(vals.size());
        const double R = RecordOffset(c, r);
        const int i0 = FirstIndexAtOrAfter(t0, R, step, cnt);
        const int iE = FirstIndexAtOrAfter(t1, R, step, cnt);
        const std::int32_t *values = vals.Values();
        for (int k = i0; k < iE; ++k) {
            const int raw = values[k];
            // A sample exactly at a limit is left out as well: with limits -100 and 100 and
            // multiplier 0.5, raw 100 is skipped and raw 40 counts as 20.
            if (!(raw > rawLo && raw < rawHi))
                continue;
            const double x = std::clamp(double(raw) * m, lo, hi);
            sum += x;
            ++count;
            dMin = std::min(dMin, x);
            dMax = std::max(dMax, x);
        }
    }
    if (count > 0)
        dAvg = sum / double(count);
}

// Returns the channel's position in the list, or the number of channels when it is not there. The
// cursor index is applied to the channel's own points, counted separately from those of other
// channels. DBL_MAX in all three outputs means there is no value at the cursor.
int CChart::GetCursorValues(int nChannel, double &dMin, double &dMax, double &dValue) const
{
    dValue = DBL_MAX;
    dMin = DBL_MAX;
    dMax = -DBL_MAX;
    int position = int(m_channels.size());
    const CChannelInfo *channel = nullptr;
    for (std::size_t i = 0; i < m_channels.size(); ++i) {
        if (m_channels[i]->GetChannelNumber() == nChannel) {
            position = int(i);
            channel = m_channels[i];
            break;
        }
    }
    if (m_traceSegments.empty()) {
        dMax = DBL_MAX;
        return position;
    }
    const double m = channel ? channel->GetSampleMultiplier() : 1.0;
    // One counter for each kind, because segments of the three kinds alternate in the list while
    // the cursor index runs within one kind.
    int index[3] = {0, 0, 0};
    for (const TraceSegment &s : m_traceSegments) {
        if (s.nChannel != nChannel || s.nKind < 0 || s.nKind > 2)
            continue;
        int &seen = index[s.nKind];
        // An over-range segment gives no values but is still counted below, so the index of later
        // points stays right.
        if (m_nCursor >= seen && m_nCursor < seen + int(s.points.size()) && !s.bOverRange) {
            const TracePoint &p = s.points[std::size_t(m_nCursor - seen)];
            if (s.nKind == eTraceAverage) {
                dValue = p.dValue;
                dMin = double(p.nMin) * m;
                dMax = double(p.nMax) * m;
            } else if (s.nKind == eTraceMinimum) {
                dMin = std::min(dMin, p.dValue);
            } else {
                dMax = std::max(dMax, p.dValue);
            }
        }
        seen += int(s.points.size());
    }
    // Turns the starting value of the maximum into the same no-value sign the other outputs use.
    if (dMax == -DBL_MAX)
        dMax = DBL_MAX;
    if (m < 0)
        std::swap(dMin, dMax);
    return position;
}

// The range a side's axis has to cover: the extremes of its channels and their active alarm
// values, so that the alarm lines fall inside the scale. Visibility plays no part. False means
// nothing widened the range and the outputs are not a usable range.
bool CChart::GetSideValueRange(double &dMin, double &dMax, int nSide)
{
    dMin = DBL_MAX;
    dMax = -DBL_MAX;
    for (const CChannelInfo *c : m_channels) {
        if ((c->GetDisplaySide() == 0 ? 0 : 1) != nSide)
            continue;
        // Only values that are numbers make the scale: an alarm line or a product that is not
        // (a broken set-up) could not be drawn, and would leave the axis without any scale.
        const auto widen = [&dMin, &dMax](double lo, double hi) {
            if (std::isfinite(lo) && std::isfinite(hi)) {
                dMin = std::min(dMin, lo);
                dMax = std::max(dMax, hi);
            }
        };
        const int type = c->GetAlarmType();
        if (type == eAlarmUpper || type == eAlarmUpperLower)
            widen(c->GetUpperAlarmValue(), c->GetUpperAlarmValue());
        if (type == eAlarmLower || type == eAlarmUpperLower)
            widen(c->GetLowerAlarmValue(), c->GetLowerAlarmValue());
        // The series' extremes of element 0, each held within the limits: taken from the
        // summary's blocks rather than from every value.
        int raw0 = 0;
        int raw1 = 0;
        // A series without extremes adds nothing further, but its alarm values have already
        // widened the range.
        if (!SummaryOf(c).Extremes(*c, raw0, raw1))
            continue;
        const double m = c->GetSampleMultiplier();
        const double pa = double(c->GetLowerLimit()) * m;
        const double pb = double(c->GetUpperLimit()) * m;
        const double lo = std::min(pa, pb);
        const double hi = std::max(pa, pb);
        // With limits 0 and 100 and multiplier -0.5 the products are 0 and -50, so readings are
        // held within -50..0; raw extremes 10 and 80 become -5 and -40, and the range grows to
        // -40..-5.
        const double a = std::clamp(double(raw0) * m, lo, hi);
        const double b = std::clamp(double(raw1) * m, lo, hi);
        // Held between the two products whichever is larger, as the series' own statistics
        // hold each value: with a negative multiplier the upper limit's product is the lower.
        widen(std::min(a, b), std::max(a, b));
    }
    return dMin != DBL_MAX || dMax != -DBL_MAX;
}

// --- scroll bars -------------------------------------------------------------

void CChart::UpdateScrollBar(QScrollBar *bar, const ChartScrollState &state)
{
    if (!bar)
        return;
    // Without the blocker, setting range and value would send signals as if the bar had been
    // moved.
    const QSignalBlocker block(bar);
    // nMax is the last index, not a count, and the bar's maximum is the last start that still
    // fills a page: 1000 slots (nMax 999) with page 200 scroll up to 800. When the page covers
    // everything the top is 0 and the bar is disabled.
    const int top = std::max(0, state.nMax - state.nPage + 1);
    bar->setRange(0, top);
    bar->setPageStep(std::max(1, state.nPage));
    bar->setSingleStep(1);
    bar->setValue(state.nPos);
    bar->setEnabled(top > 0);
}

// Stores the state, held to valid values, and then copies it to the bar; m_h, not the bar, is what
// ResolveWindow reads. With nMax 999 and page 200 a requested position of 950 becomes 800.
void CChart::SetHScrollInfo(int nMax, int nPos, int nPage)
{
    m_h.nMax = nMax;
    m_h.nPage = std::max(0, nPage);
    m_h.nPos = std::clamp(nPos, 0, std::max(0, nMax - m_h.nPage + 1));
    UpdateScrollBar(m_hScroll, m_h);
}

// The vertical counterpart, under the same rules: the page is not negative and the position stops
// where the last page begins.
void CChart::SetVScrollInfo(int nMax, int nPos, int nPage)
{
    m_v.nMax = nMax;
    m_v.nPage = std::max(0, nPage);
    m_v.nPos = std::clamp(nPos, 0, std::max(0, nMax - m_v.nPage + 1));
    UpdateScrollBar(m_vScroll, m_v);
}
