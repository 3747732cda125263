#pragma once
// Usage: one capture as waveforms or as bars of harmonics 1..31 in RMS, peak or percent.
//   CWaveformGraph g;  g.m_data.CopyFrom(capture);   // its own copy; only channels 0..11 count
//   g.m_nDisplay = 1; g.m_nChannelMask = 0x3; g.m_nValueMode = 0; g.m_nHarmonicFilter = 2;
//   g.SetRect(l, t, r, b);  g.Draw(&painter);        // lays out, transforms, paints
//   g.GetHarmonicValue(ch, h);                       // table cells, from the current m_data

#include "views/GraphObject.h"

#include "data/WaveformData.h"

#include <cstdint>

class QPainter;
class QPolygonF;

// Too low: the channel's RMS is below its minimum RMS (no usable signal). Channels past the
// capture's arrays count as too low.
bool IsWaveformChannelTooLow(const CWaveformData &data, int channel);

// One channel's trace through its points, antialiased, in a COLORREF colour; a single point
// shows as a dot.
void DrawTracePolyline(QPainter &painter, const QPolygonF &line, std::uint32_t colour);

// Harmonic amplitudes (peak) 0..31 of the first 12 channels of one capture, from one transform
// per usable channel. Rows of channels that are too low, past the capture, or of a capture
// whose size is not a transform size hold zeros; entries past N/2 - 1 are zero.
class CHarmonicRows
{
public:
    static constexpr int kMaxChannels = 12;
    static constexpr int kRowSize = 32;
    static constexpr int kLastHarmonic = 31;
    // Peak to RMS.
    static constexpr double kSqrt2 = 1.4142135623730951;

    // Returns the number of channels transformed.
    int Compute(const CWaveformData &data);
    void Clear();

    double Amplitude(int channel, int harmonic) const;
    bool IsTransformed(int channel) const;
    // N/2 - 1 of the last transform (0 when nothing was transformed).
    int HarmonicCount() const { return m_nHarmonicCount; }
    // The largest amplitude of harmonics 1..31 of one channel; 0 for an empty row.
    double ChannelMax(int channel) const;
    // Scan of harmonics 1..31 of every transformed row in order: an amplitude above the
    // running maximum m sets m = 1.05 x amplitude and the percent factor = amplitude / 100.
    // Both 0 when every amplitude is 0 (a pure DC input).
    double ScanMaximum() const { return m_dScanMaximum; }
    double ScanPercentFactor() const { return m_dScanPercentFactor; }

    // Value of one harmonic in a value mode (0 RMS, 1 peak, 2 percent of the fundamental):
    // 0 for a channel that is too low or out of range; in percent mode 199.9 when the
    // fundamental is 0. RMS and peak always give the real amplitude.
    double Value(const CWaveformData &data, int channel, int harmonic, int valueMode) const;
    // Height in pixels of one bar before the zoom: in percent mode (2) the channel's largest
    // harmonic reaches plotHeight / 1.05; in RMS (0) and peak (1) the value, rounded to a
    // tenth, times pixelsPerUnit.
    double BarPixels(int channel, int harmonic, int valueMode, double pixelsPerUnit, int plotHeight) const;

private:
    double m_rows[kMaxChannels][kRowSize] = {};
    bool m_transformed[kMaxChannels] = {};
    int m_nHarmonicCount = 0;
    double m_dScanMaximum = 0.0;
    double m_dScanPercentFactor = 0.0;
};

class CWaveformGraph : public CBasicObject
{
public:
    // What the last Draw showed (Draw itself returns 0 whatever happened).
    enum eDrawStatus : int {
        eDrawn = 0,
        eFrameTooSmall,     // string 231
        eNoData,            // string 254
        eAllTooLow,         // string 255 (waveforms) or 253 (bars)
        eNotDrawable,       // more than 256 samples or not valid: background only
    };

    CWaveformGraph();
    ~CWaveformGraph() override;

    int Draw(QPainter *painter);
    void CalcPlotArea(QPainter *painter) override;
    void Zoom(double factor) override;
    void AutoScale() override { m_dScale = 1.0; }
    virtual void AutoScaleHarmonics();
    bool Copy(const CBasicObject *other) override;

    bool IsHarmonicShown(int harmonic) const;
    // The value of a harmonic in m_nValueMode, from the rows of the current m_data (they are
    // recomputed first when the capture changed since the last transform).
    double GetHarmonicValue(int channel, int harmonic) const;
    // Transforms m_data again into the rows; Draw does it itself.
    void ComputeHarmonics();
    const CHarmonicRows &Harmonics() const { return m_rows; }
    eDrawStatus LastStatus() const { return m_eLastStatus; }

    void DrawWaveforms(QPainter *painter);
    void DrawWaveformTraces(QPainter *painter, int channel);
    void CalcValueRange(int quantity);
    void DrawHarmonics(QPainter *painter);
    void DrawHarmonicBars(QPainter *painter);
    static void DrawValueGrid(QPainter *painter, int side, double pixelsPerUnit, CWaveformGraph *graph,
                              double minValue);
    // Label step and count of the value grid over a drawing area of that height.
    static void CalcGridStep(int height, double pixelsPerUnit, int charHeight, bool percent, double &step,
                             int &count);

    // Display settings, set by the owner before each draw.
    int m_nDisplay = 0;              // 0 waveforms, 1 harmonic bars
    int m_nValueMode = 0;            // 0 RMS, 1 peak, 2 percent
    bool m_bZeroLineDrawn = false;
    double m_dMaxValue = 0.0;
    double m_dMinValue = 0.0;
    double m_dPixelsPerUnit = 1.0;
    int m_nLeftQuantity = 2;
    int m_nRightQuantity = 4;
    int m_nChannelMask = 1;          // bit i selects channel i
    int m_nHarmonicCount = 0;        // samples per channel / 2 - 1
    double m_dModeFactor = 1.0;
    double m_dMaxHarmonic = 0.0;
    double m_dScale = 1.0;           // zoom of the harmonic bars
    bool m_bNoFundamental = false;
    CWaveformData m_data;
    int m_nHarmonicFilter = 0;       // 0 all, 1 up to 16, 2 odd, 3 even, 4 3-9-15-21-27
    // The document's graph background (COLORREF 0x00BBGGRR).
    std::uint32_t m_crBackground = 0xFFFFFF;

private:
    bool IsSelected(int channel) const;
    bool IsDrawable(int channel) const;
    void EnsureHarmonics() const;
    void DrawCaption(QPainter *painter, bool barDisplay);
    void DrawMessage(QPainter *painter, unsigned stringId, bool centred);

    mutable CHarmonicRows m_rows;
    mutable int m_nRowsStamp = -1;
    mutable int m_nRowsDecodeCount = -1;
    mutable int m_nRowsSamples = -1;
    mutable int m_nRowsChannels = -1;
    eDrawStatus m_eLastStatus = eDrawn;
};
