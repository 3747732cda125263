#pragma once
// The time axis under the chart's plot: start and end date and time, the window's duration
// and the time per division, with dotted division lines and alternate shaded bands.

#include "views/ChartTypes.h"

#include <QString>

#include <cstdint>

class CChart;
class QPainter;

// Writes the time per division of a window of `duration` seconds (five divisions nominal)
// and returns the division's length in seconds.
double FormatTimePerDivision(QString &text, double duration);

class CChartTimeAxis
{
public:
    void Draw(QPainter &painter);
    void ComputeLabels();

    // Zoom types: 0 in, 1 out, 2 previous, 3 save.
    void Zoom(int nType);
    void PushZoomWindow();

    bool m_bDirty = true;
    TimeZoomStack *m_pZoomStack = nullptr;
    CChart *m_pChart = nullptr;
    std::int64_t m_tStart = 0;
    std::int64_t m_tEnd = 0;
    double m_dStartFraction = 0.0;
    double m_dEndFraction = 0.0;
    int m_nFirst = 0;
    int m_nEnd = 0;
    QString m_strStartDate;
    QString m_strEndDate;
    QString m_strStartTime;
    QString m_strEndTime;
    QString m_strDuration;
    QString m_szPerDivision;
    int m_nShadeLum = 0;
    quint32 m_crShade = 0;
    double m_dDuration = 0.0;
    double m_dPixelsPerSecond = 0.0;
    double m_dSecondsPerDivision = 0.0;

private:
    void ApplyWindow(int first, int end);
};
