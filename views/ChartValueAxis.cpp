/*
 * Finds round steps and a shared grid-line count for the left and right value axes, draws the grid
 * and labels, and zooms vertically. Draw calls ComputeScale while m_bDirty is set; for a live
 * chart that picks a new frame through ChooseGridCount, otherwise the existing frame stays.
 * ZoomToPixels instead searches with ComputeNiceRange, which lays a finer step over the existing
 * axis limits. Both sides share the line count and the chart's vertical scroll position, so a
 * change of one side's step must keep the other in line. Axis limits and steps are in display
 * units; multiplying by m_dDivisor gives engineering units.
 */
#include "views/ChartValueAxis.h"

#include "views/Chart.h"

#include "data/ChannelInfo.h"
#include "util/Drawing.h"
#include "util/NumberText.h"
#include "util/ResString.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

// Absolute tolerance for comparing values with grid lines, so that rounding noise does not decide.
constexpr double kTiny = 1e-11;
// These are counts of lines; the intervals between them number one less, 4 to 12.
constexpr int kGridCounts[] = {5, 7, 9, 11, 13};
// Rounds of the step search; each multiplies the scale by 100, so this covers any finite range.
constexpr int kMaxRounds = 400;

// The lowest line of the lattice through `anchor` with spacing u that lies at or above
// `limit` (strictly above with `strict`), found as the step-by-step walk from the anchor
// would find it.
double LatticeLineAbove(double anchor, double limit, double u, bool strict)
{
    if (strict ? anchor <= limit : anchor < limit)
        return anchor + u;
    double k = std::floor((anchor - limit) / u);
    if (!std::isfinite(k))
        return anchor + u;
    double g = anchor - k * u;
    auto above = [&](double x) { return strict ? x > limit : x >= limit; };
    while (!above(g))
        g += u;
    // The second condition ends the loop when u is too small to change g in double precision.
    while (above(g - u) && g - u < g)
        g -= u;
    return g;
}

// The first multiple of the step strictly below the data's minimum, or 0 for data above zero.
double FirstLine(double rawMin, double step)
{
    if (rawMin > 0)
        return 0.0;
    // A minimum of -3 with step 2 gives -4 directly. A minimum of -4 lands on itself and moves
    // down to -6, since the line must lie strictly below; likewise a minimum of 0 starts the frame
    // one step below zero.
    double s0 = std::floor(rawMin / step) * step;
    while (s0 >= rawMin)
        s0 -= step;
    while (s0 + step < rawMin)
        s0 += step;
    return s0;
}

// The next round step after u: 1, 2 or 5 times a power of ten.
double NextRoundStep(double u)
{
    // The small addend keeps an exact power of ten in its own decade when the logarithm comes out
    // slightly low. For 0.5 the decade is 0.1 and the ratio 5, so the next step is 1.
    const double decade = std::pow(10.0, std::floor(std::log10(u) + 1e-9));
    const double m = u / decade;
    if (m < 2.0 - 1e-9)
        return 2.0 * decade;
    if (m < 5.0 - 1e-9)
        return 5.0 * decade;
    return 10.0 * decade;
}

} // namespace

// Takes the snapshot that goes on the zoom stack; Zoom with type 2 writes the same values back.
ValueZoomEntry CChartValueAxis::State() const
{
    ValueZoomEntry e;
    e.nTotalLines = m_nTotalLines;
    e.dLeftStep = m_dStep[0];
    e.dRightStep = m_dStep[1];
    e.nVisibleLines = m_nVisibleLines;
    e.nScrollPos = m_pChart->m_v.nPos;
    e.dLeftMin = m_dAxisMin[0];
    e.dLeftMax = m_dAxisMax[0];
    e.dRightMin = m_dAxisMin[1];
    e.dRightMax = m_dAxisMax[1];
    return e;
}

void CChartValueAxis::SetLinePixels()
{
    // At least two lines are assumed, so the division below never meets zero; 11 lines over 400
    // pixels lie 40 apart.
    const int lines = std::max(2, m_nVisibleLines);
    m_dLinePixels = double(m_pChart->m_rcPlot.Height()) / double(lines - 1);
}

// The scroll position counts lines down from the axis maximum: maximum 10, step 1, position 2 and
// page 5 show 8 down to 4, which a divisor of 1000 turns into 8000 and 4000.
void CChartValueAxis::VisibleRange(int nSide, double &top, double &bottom) const
{
    const ChartScrollState &v = m_pChart->m_v;
    top = m_dAxisMax[nSide] - double(v.nPos) * m_dStep[nSide];
    bottom = top - double(v.nPage - 1) * m_dStep[nSide];
    top *= m_dDivisor[nSide];
    bottom *= m_dDivisor[nSide];
}

void CChartValueAxis::ComputeScale()
{
    CChart &chart = *m_pChart;
    for (int side = 0; side < 2; ++side) {
        // The smallest precision exponent on a side, that of its coarsest channel, sets the
        // resolution: 2 gives 0.01. A side without channels gets 1.
        int p = INT_MAX;
        for (const CChannelInfo *c : chart.m_channels) {
            if ((c->GetDisplaySide() == 0 ? 0 : 1) == side)
                p = std::min(p, c->GetPrecisionExp());
        }
        m_dResolution[side] = p == INT_MAX ? 1.0 : 1.0 / std::pow(10.0, p);
    }
    double min0 = 0.0;
    double max0 = 0.0;
    double min1 = 0.0;
    double max1 = 0.0;
    m_bSideActive[0] = chart.GetSideValueRange(min0, max0, 0);
    m_bSideActive[1] = chart.GetSideValueRange(min1, max1, 1);
    if (chart.m_bLive) {
        m_dAxisMin[0] = min0;
        m_dAxisMax[0] = max0;
        m_dAxisMin[1] = min1;
        m_dAxisMax[1] = max1;
        // Limits and steps go in by reference and come back as the chosen frame, replacing the
        // data range.
        ChooseGridCount(m_dStep, m_dAxisMin[0], m_dAxisMax[0], m_dAxisMin[1], m_dAxisMax[1]);
        // A fresh frame is wholly visible, so the scroll range is just its number of intervals.
        m_nTotalLines = m_nVisibleLines;
        chart.SetVScrollInfo(m_nTotalLines - 1, chart.m_v.nPos, m_nVisibleLines);
    }
    SetLinePixels();
    const HlsColor hls = ColorRGBToHLS(chart.m_crBackground);
    m_nShadeLum = hls.luminance < 8 ? hls.luminance + 8 : hls.luminance - 8;
    m_bDirty = false;
}

// Widens the limits so that they include zero, then picks a unit factor from their size. 3 to 8
// becomes 0 to 8, -8 to -3 becomes -8 to 0, and an all-zero range becomes 0 to 1. This happens
// even without m_bAutoPrefix, when the factor is 1. With it, 0 to 12000 becomes 0 to 12 and 1000
// is returned; the small factors also require a resolution fine enough for them.
double CChartValueAxis::ChooseUnitDivisor(double &dMin, double &dMax, int nSide)
{
    double b = 0.0;
    if (dMin < 0 && dMax < 0) {
        dMax = 0.0;
        b = std::fabs(dMin);
    } else if (dMin > 0 && dMax > 0) {
        dMin = 0.0;
        b = std::fabs(dMax);
    } else if (dMin == 0 && dMax == 0) {
        dMin = 0.0;
        dMax = 1.0;
        b = 1.0;
    } else {
        b = dMax > 0 ? std::fabs(dMax) : std::fabs(dMin);
    }
    if (!m_bAutoPrefix)
        return 1.0;
    const double r = m_dResolution[nSide];
    double div = 1.0;
    if (b > 5000000.0)
        div = 1e6;
    else if (b > 5000.0)
        div = 1e3;
    else if (b > 5e-4 && b <= 0.1 && r <= 0.001)
        div = 1e-3;
    else if (b > 0 && b <= 5e-4 && r <= 1e-6)
        div = 1e-6;
    dMin /= div;
    dMax /= div;
    return div;
}

// Tries the five line counts and keeps the one whose frames exceed the data least, summed over
// both sides; on a tie the smaller count stays. With data from 1 to 8 on the left only and a
// resolution of 1, the frames are 20, 12, 16, 10 and 12 long against an anchored range of 8. The
// ratio 1.25 wins, giving 11 lines from 0 to 10 with step 1.
void CChartValueAxis::ChooseGridCount(double *pSteps, double &dMin0, double &dMax0, double &dMin1, double &dMax1)
{
    double *mins[2] = {&dMin0, &dMin1};
    double *maxs[2] = {&dMax0, &dMax1};
    bool active[2];
    double rawMin[2] = {0, 0};
    double rawMax[2] = {0, 0};
    double range[2] = {0, 0};
    for (int s = 0; s < 2; ++s) {
        // These extreme values mark a side without data. Its step stays DBL_MAX, which Draw takes
        // as a reason to show no labels, and its limits are not written back.
        active[s] = !(*mins[s] == DBL_MAX || *maxs[s] == -DBL_MAX);
        pSteps[s] = DBL_MAX;
        if (!active[s])
            continue;
        rawMin[s] = *mins[s];
        rawMax[s] = *maxs[s];
        const double div = ChooseUnitDivisor(*mins[s], *maxs[s], s);
        m_dDivisor[s] = div;
        // The raw limits get the same divisor but are not stretched to zero, because the frame
        // start and the test for touching lines need the real data.
        rawMin[s] /= div;
        rawMax[s] /= div;
        range[s] = *maxs[s] - *mins[s];
    }
    double best = DBL_MAX;
    int chosen = 0;
    double chosenStep[2] = {DBL_MAX, DBL_MAX};
    double chosenStart[2] = {0, 0};
    for (int g : kGridCounts) {
        // An idle side counts a constant 1 and so never affects the choice.
        double ratio[2] = {1.0, 1.0};
        double step[2] = {DBL_MAX, DBL_MAX};
        double start[2] = {0, 0};
        for (int s = 0; s < 2; ++s) {
            if (!active[s])
                continue;
            std::optional<double> preferred;
            // The left side is worked out first so that the right can look for a step with the
            // same leading digit.
            if (s == 1 && active[0])
                preferred = step[0];
            step[s] = ComputeNiceStep(g - 1, s, *mins[s], *maxs[s], std::nullopt, preferred);
            // Zero marks a count as unusable, either because no step was found or because the data
            // touch the top or bottom line of the frame.
            ratio[s] = 0.0;
            if (step[s] == DBL_MAX || !(step[s] > 0))
                continue;
            // The nice step fits a lattice through its own top line, but the frame starts on a
            // multiple of the step below the minimum: on that lattice a step that leaves the
            // data's top outside the frame gives way to the next round step that holds it.
            double s0 = FirstLine(rawMin[s], step[s]);
            // With data from -3 to 8 and four intervals, step 2 would start at -4 and reach only
            // 4; the next step, 5, runs from -5 to 15 and holds the data.
            for (int k = 0; k < kMaxRounds && s0 + double(g - 1) * step[s] < *maxs[s] - kTiny; ++k) {
                step[s] = NextRoundStep(step[s]);
                s0 = FirstLine(rawMin[s], step[s]);
            }
            start[s] = s0;
            const double frame = double(g - 1) * step[s];
            if (std::fabs(s0 - rawMin[s]) > kTiny && std::fabs(s0 + frame - rawMax[s]) > kTiny)
                ratio[s] = range[s] == 0 ? step[s] : std::fabs(frame / range[s]);
        }
        const double sum = ratio[0] + ratio[1];
        if (sum < best && ratio[0] != 0 && ratio[1] != 0) {
            best = sum;
            chosen = g;
            chosenStep[0] = step[0];
            chosenStep[1] = step[1];
            chosenStart[0] = start[0];
            chosenStart[1] = start[1];
        }
    }
    if (chosen == 0) {
        // No count keeps the data off the frame lines: an even split of the anchored range.
        chosen = 11;
        for (int s = 0; s < 2; ++s) {
            if (!active[s])
                continue;
            const double span = *maxs[s] - *mins[s];
            // Eleven lines enclose ten intervals; an empty or infinite span falls back to a step
            // of 1.
            chosenStep[s] = span > 0 && std::isfinite(span) ? span / 10.0 : 1.0;
            chosenStart[s] = *mins[s];
        }
    }
    m_nVisibleLines = chosen;
    for (int s = 0; s < 2; ++s) {
        if (!active[s])
            continue;
        pSteps[s] = chosenStep[s];
        *mins[s] = chosenStart[s];
        *maxs[s] = chosenStart[s] + double(chosen - 1) * chosenStep[s];
    }
}

// Returns the round step whose nIntervals intervals cover dMin to dMax with the least excess, or
// DBL_MAX if none is found. Candidates are tried at scales a factor of 100 apart, and the first
// scale with a usable candidate decides. A topHint fixes the line from which the lattice hangs;
// otherwise one is derived from dMax.
double CChartValueAxis::ComputeNiceStep(int nIntervals, int nSide, double dMin, double dMax,
                                        std::optional<double> topHint, std::optional<double> preferredStep) const
{
    static const double kAll[] = {1, 5, 10, 50, 2, 20};
    static const double kOnes[] = {1, 10};
    static const double kTwos[] = {2, 20};
    static const double kFives[] = {5, 50};
    const double *cand = kAll;
    int candCount = 6;
    if (preferredStep && std::isfinite(*preferredStep) && *preferredStep > 0) {
        double k = *preferredStep;
        // Brings the preferred step into the range 1 to 100 by factors of 100, which keeps its
        // leading digit: 0.2 becomes 20 and 2000 also becomes 20, so only 2 and 20 are tried.
        while (k >= 100.0)
            k /= 100.0;
        while (k < 1.0)
            k *= 100.0;
        const int digit = int(std::trunc(k + 0.1));
        if (digit == 1 || digit == 10) {
            cand = kOnes;
            candCount = 2;
        } else if (digit == 2 || digit == 20) {
            cand = kTwos;
            candCount = 2;
        } else if (digit == 5 || digit == 50) {
            cand = kFives;
            candCount = 2;
        }
    }
    double top = 0.0;
    if (topHint) {
        top = *topHint;
    } else if (dMax > 0) {
        // Leaves a fifth of headroom and rounds up: a maximum of 30 gives 36, a unit of 10 and a
        // top of 40.
        const double q = std::pow(10.0, std::ceil(std::log10(1.2 * dMax) - 1.0));
        top = std::ceil(1.2 * dMax / q) * q;
    } else if (dMax < 0) {
        const double q = std::pow(10.0, std::ceil(std::log10(std::fabs(0.8 * dMax)) - 1.0));
        top = -std::floor(std::fabs(0.8 * dMax) / q) * q;
    }
    const double res = m_dResolution[nSide];
    // The scale starts from one for every call and comes down to the resolution, so that a
    // step depends on its inputs only.
    double e = 1.0;
    // A resolution of 0.001 brings the scale to 0.0001. Candidates finer than the resolution are
    // skipped below, and the larger ones, such as 10 times the scale, still reach it exactly.
    while (e > res)
        e /= 100.0;
    const double n = double(nIntervals);
    double span = dMax - dMin;
    for (int round = 0; round < kMaxRounds; ++round) {
        double bestWaste = DBL_MAX;
        double bestU = DBL_MAX;
        for (int i = 0; i < candCount; ++i) {
            const double u = std::fabs(cand[i] * e);
            if (u < res || n * u <= span)
                continue;
            const double g = LatticeLineAbove(top, dMax, u, false);
            // The span now runs from this candidate's top line to dMin, and later candidates are
            // first tested against it, so their order in the table affects the result.
            span = g - dMin;
            // The intervals must be longer than the span and, counted down from the top line, must
            // end below dMin.
            if (n * u <= span || g - n * u >= dMin)
                continue;
            const double waste = n * u - span;
            if (waste < bestWaste) {
                bestWaste = waste;
                bestU = u;
            }
        }
        if (bestU != DBL_MAX)
            return bestU;
        e *= 100.0;
        if (!std::isfinite(e))
            break;
    }
    return DBL_MAX;
}

// Rounds a step up to 1, 2 or 5 times a power of ten of the right side's resolution: with 0.01, a
// step of 0.13 becomes 0.2. Zero, infinite or unset steps are refused and left unchanged.
bool CChartValueAxis::RoundStepUp(double &dStep) const
{
    if (dStep == 0 || dStep == DBL_MAX || dStep == -DBL_MAX || !std::isfinite(dStep))
        return false;
    static const double kMultipliers[] = {1, 2, 5, 10, 20, 50};
    double a = m_dResolution[1];
    for (int round = 0; round < kMaxRounds && std::isfinite(a); ++round) {
        for (double k : kMultipliers) {
            if (std::fabs(k * a) >= dStep - kTiny) {
                dStep = std::fabs(k * a);
                return true;
            }
        }
        a *= 100.0;
    }
    return false;
}

// Finds the step for a selected part of the axis, moves dTop up to a grid line and sets
// m_nVisibleLines. On an axis from 0 to 10 with resolution 0.1 and a scroll range of 10, selecting
// 6.8 down to 4.2 gives 7 lines of step 0.5 from 7 to 4. DBL_MAX means that no count fits, and the
// line count is then unchanged.
double CChartValueAxis::ComputeNiceRange(double &dTop, double dBottom, int nSide)
{
    const double top = dTop;
    const double bottom = dBottom;
    double searchTop = top;
    double searchBottom = bottom;
    // A selection of almost no height is widened by one unit both ways so that the search has a
    // range to cover.
    if (top - bottom < kTiny) {
        searchTop = top + 1.0;
        searchBottom = bottom - 1.0;
        dTop = top + 1.0;
    }
    const double axisMax = m_dAxisMax[nSide];
    const double axisMin = m_dAxisMin[nSide];
    double best = DBL_MAX;
    double result = DBL_MAX;
    for (int g : kGridCounts) {
        const double step = ComputeNiceStep(g - 1, nSide, searchBottom, searchTop, axisMax, std::nullopt);
        if (step == DBL_MAX || !(step > 0))
            continue;
        const double frame = double(g - 1) * step;
        const double waste = frame - (searchTop - searchBottom);
        // The lattice hangs from the axis maximum, so the zoomed lines stay a whole number of
        // steps from the axis top, as scrolling by lines requires.
        const double line = LatticeLineAbove(axisMax, top, step, true);
        const double lines = std::trunc((axisMax - axisMin) / step);
        // Besides wasting least, the frame must reach down to the selected bottom, and the whole
        // axis must have at least as many steps as the present scroll range.
        if (waste < best && bottom >= line - frame && line >= top && lines >= double(m_pChart->m_v.nMax)) {
            best = waste;
            dTop = line;
            m_nVisibleLines = g;
            result = step;
        }
    }
    return result;
}

QString CChartValueAxis::FormatAxisValue(double dValue, double dStep, int nSide) const
{
    const double res = m_dResolution[nSide];
    // Counts how often the step must be multiplied by ten until its fraction falls below the
    // resolution: 0.25 at 0.01 passes 2.5 and 25, hence two decimals. The tiny addend offsets a
    // step stored just below a whole number.
    double x = dStep + 1e-15;
    int decimals = 0;
    // Whole parts are taken as doubles: a step of 2^31 or more still has none to cut.
    while (std::fabs(x - std::trunc(x)) >= res) {
        x *= 10.0;
        ++decimals;
        if (!std::isfinite(x))
            return LoadResString(Str::k612);
    }
    // Adding up steps can leave a residue such as 1e-16 on the zero line, which would otherwise be
    // formatted with its sign.
    if (std::fabs(dValue) < kTiny)
        dValue = 0.0;
    return FormatFixedDecimals(dValue, decimals);
}

void CChartValueAxis::Draw(QPainter &painter)
{
    CChart &chart = *m_pChart;
    if (chart.m_bEventChart)
        return;
    if (m_bDirty)
        ComputeScale();
    const ChartRect &plot = chart.m_rcPlot;
    bool labels[2] = {false, false};
    for (const CChannelInfo *c : chart.m_channels) {
        if (c->IsVisible())
            labels[c->GetDisplaySide() == 0 ? 0 : 1] = true;
    }
    double top[2];
    double bottom[2];
    for (int s = 0; s < 2; ++s) {
        // The same window as in VisibleRange, but left in display units for the labels.
        top[s] = m_dAxisMax[s] - double(chart.m_v.nPos) * m_dStep[s];
        bottom[s] = top[s] - double(chart.m_v.nPage - 1) * m_dStep[s];
        // A side without a scale of its own (no value yet, or none that is a number) shows no
        // labels rather than made-up ones.
        const bool scaled = m_bSideActive[s] && m_dStep[s] > 0 && m_dStep[s] < DBL_MAX && std::isfinite(top[s]) &&
                            std::isfinite(bottom[s]);
        labels[s] = labels[s] && scaled;
    }
    painter.save();
    const QPen grid(m_nShadeLum >= 20 ? QColor(Qt::black) : QColor(0xC0, 0xC0, 0xC0), 1, Qt::DotLine);
    const QFontMetrics fm = painter.fontMetrics();
    const int h = chart.m_nCharHeight;
    const int half = chart.m_nCharWidth / 2;
    for (int i = 0; i < m_nVisibleLines && i < 1000; ++i) {
        const int y = int(std::floor(double(plot.bottom) - double(i) * m_dLinePixels));
        // Lines are counted from the bottom; the lowest one gets its labels but no grid line, as
        // it falls on the plot's edge.
        if (i > 0) {
            painter.setPen(grid);
            painter.drawLine(plot.left, y, plot.right - 1, y);
        }
        painter.setPen(Qt::black);
        if (labels[0]) {
            const QString text = FormatAxisValue(bottom[0] + double(i) * m_dStep[0], m_dStep[0], 0);
            const int w = fm.horizontalAdvance(text);
            painter.drawText(QRect(plot.left - half - w - 1, y - h / 2, w + 1, h), Qt::AlignRight | Qt::AlignVCenter,
                             text);
        }
        if (labels[1]) {
            const QString text = FormatAxisValue(bottom[1] + double(i) * m_dStep[1], m_dStep[1], 1);
            const int w = fm.horizontalAdvance(text);
            painter.drawText(QRect(plot.right + chart.m_nScrollExtent + half, y - h / 2, w + 1, h),
                             Qt::AlignLeft | Qt::AlignVCenter, text);
        }
    }
    painter.restore();
}

// Every active side must have a step, in engineering units, above its resolution; with no active
// side the answer is false.
bool CChartValueAxis::CanZoomIn() const
{
    bool any = false;
    for (int s = 0; s < 2; ++s) {
        if (!m_bSideActive[s])
            continue;
        any = true;
        if (!(m_dDivisor[s] * m_dStep[s] > m_dResolution[s]))
            return false;
    }
    return any;
}

void CChartValueAxis::Zoom(int nType)
{
    if (!AnySideActive())
        return;
    CChart &chart = *m_pChart;
    switch (nType) {
    // These types only save the present state here and leave the scale as it is.
    case 0:
    case 1:
        if (m_pZoomStack)
            m_pZoomStack->push_back(State());
        break;
    case 2: {
        // With nothing to restore, the present frame is kept and scrolled to its top.
        int pos = 0;
        if (m_pZoomStack && !m_pZoomStack->empty()) {
            const ValueZoomEntry e = m_pZoomStack->back();
            m_pZoomStack->pop_back();
            m_nTotalLines = e.nTotalLines;
            m_dStep[0] = e.dLeftStep;
            m_dStep[1] = e.dRightStep;
            m_nVisibleLines = e.nVisibleLines;
            m_dAxisMin[0] = e.dLeftMin;
            m_dAxisMax[0] = e.dLeftMax;
            m_dAxisMin[1] = e.dRightMin;
            m_dAxisMax[1] = e.dRightMax;
            pos = e.nScrollPos;
        }
        SetLinePixels();
        chart.SetVScrollInfo(m_nTotalLines - 1, pos, m_nVisibleLines);
        break;
    }
    case 3: {
        ValueZoomEntry e = State();
        // Type 2 sets the scroll range to the saved total less one. After ZoomToPixels the total
        // already equals the range, so one is added: 20 is saved as 21 and comes back as 20.
        if (m_nTotalLines != m_nVisibleLines)
            e.nTotalLines = m_nTotalLines + 1;
        if (m_pZoomStack)
            m_pZoomStack->push_back(e);
        const int pos = std::clamp(chart.m_v.nPos, 0, std::max(0, chart.m_v.nMax));
        SetLinePixels();
        chart.SetVScrollInfo(m_nTotalLines, pos, m_nVisibleLines);
        break;
    }
    default:
        break;
    }
}

// Zooms to the band between two pixel rows. The first active side leads the search and the other
// follows with a step for about the same number of lines. Nothing happens if an active side
// already stands at its resolution.
void CChartValueAxis::ZoomToPixels(int yTop, int yBottom)
{
    CChart &chart = *m_pChart;
    for (int s = 0; s < 2; ++s) {
        if (m_bSideActive[s] && !(m_dDivisor[s] * m_dStep[s] > m_dResolution[s]))
            return;
    }
    if (m_pZoomStack)
        m_pZoomStack->push_back(State());
    if (!AnySideActive())
        return;
    const int side = m_bSideActive[0] ? 0 : 1;
    const ChartRect &plot = chart.m_rcPlot;
    const double height = double(plot.Height());
    const double top = m_dAxisMax[side] - double(chart.m_v.nPos) * m_dStep[side];
    const double bottom = top - double(chart.m_v.nPage - 1) * m_dStep[side];
    // Rows are mapped linearly onto the visible values: in a plot 400 high showing 10 to 0, rows
    // 100 and 300 below its top give 7.5 and 2.5.
    double wantTop = top - double(yTop - plot.top) / height * (top - bottom);
    const double wantBottom = bottom + (1.0 - double(yBottom - plot.top) / height) * (top - bottom);
    const double step = ComputeNiceRange(wantTop, wantBottom, side);
    if (step == DBL_MAX)
        return;
    m_dStep[side] = step;
    if (m_bSideActive[0] && m_bSideActive[1]) {
        // The right axis is split into as many lines as the left: with 0 to 10 at step 0.5 there
        // are 20, so a right range of 100 gets step 5. Rounding up keeps that step round and not
        // below the resolution.
        const double lines = (m_dAxisMax[0] - m_dAxisMin[0]) / m_dStep[0];
        double right = std::max((m_dAxisMax[1] - m_dAxisMin[1]) / lines, m_dResolution[1]);
        if (RoundStepUp(right))
            m_dStep[1] = right;
    }
    // The number of steps hidden above the new top, clamped before the cast to int: from 10 down
    // to 7 at step 0.5 gives position 6.
    const int pos = int(std::clamp(std::trunc((m_dAxisMax[side] - wantTop) / step), 0.0, 1e9));
    // Whole lines up to the axis's minimum or past it, so that the scroll bar reaches the bottom.
    const int total = int(std::clamp(std::ceil((m_dAxisMax[side] - m_dAxisMin[side]) / step - 1e-9), 0.0, 1e9));
    m_nTotalLines = total;
    SetLinePixels();
    chart.SetVScrollInfo(total, pos, m_nVisibleLines);
}
