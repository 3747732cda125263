#pragma once
// The value scale of the chart's two value axes (0 left, 1 right): a resolution from the
// channels' precision, a range anchored at zero, one of five grid-line counts with a round
// step, and the dotted horizontal grid with its labels.

#include "views/ChartTypes.h"

#include <QString>

#include <optional>

class CChart;
class QPainter;

class CChartValueAxis
{
public:
    void Draw(QPainter &painter);
    void ComputeScale();
    double ChooseUnitDivisor(double &dMin, double &dMax, int nSide);
    void ChooseGridCount(double *pSteps, double &dMin0, double &dMax0, double &dMin1, double &dMax1);
    double ComputeNiceStep(int nIntervals, int nSide, double dMin, double dMax,
                           std::optional<double> topHint, std::optional<double> preferredStep) const;
    bool RoundStepUp(double &dStep) const;
    double ComputeNiceRange(double &dTop, double dBottom, int nSide);
    QString FormatAxisValue(double dValue, double dStep, int nSide) const;

    // Zoom types: 0 in, 1 out, 2 previous, 3 save.
    void Zoom(int nType);
    void ZoomToPixels(int yTop, int yBottom);
    bool CanZoomIn() const;
    bool AnySideActive() const { return m_bSideActive[0] || m_bSideActive[1]; }

    // The visible part of a side in engineering units (display units times the divisor).
    void VisibleRange(int nSide, double &top, double &bottom) const;

    bool m_bDirty = true;
    ValueZoomStack *m_pZoomStack = nullptr;
    CChart *m_pChart = nullptr;
    int m_nShadeLum = 0;
    double m_dAxisMin[2] = {0.0, 0.0};
    double m_dAxisMax[2] = {10.0, 10.0};
    int m_nTotalLines = 11;
    int m_nVisibleLines = 11;
    double m_dStep[2] = {1.0, 1.0};
    double m_dLinePixels = 0.0;
    bool m_bSideActive[2] = {false, false};
    double m_dResolution[2] = {1.0, 1.0};
    double m_dDivisor[2] = {1.0, 1.0};
    bool m_bAutoPrefix = false;

private:
    ValueZoomEntry State() const;
    void SetLinePixels();
};
