#pragma once
// The waveform captures of a stored session: the capture list and, below it, the selected
// capture as waveforms, as bars of harmonics 1 to 31 or as a table of them, in RMS, peak or
// percent of the fundamental. The frame's zoom commands scale the bars.

#include "views/CaptureListView.h"

#include <QPoint>

class QPushButton;

enum eWaveformViewMode : int {
    eWaveformViewWaveforms = 0,
    eWaveformViewBars = 1,
    eWaveformViewTable = 2,
};

class CTsxWaveformView : public CCaptureListView
{
    Q_OBJECT
public:
    enum : int {
        IDD = 369,
        IDC_HARMONICS = 1341,
        IDC_WAVEFORM = 1206,
        IDC_BARS = 1062,
        IDC_TABLE = 1214,
        IDC_RMS = 1115,
        IDC_PEAK = 1121,
        IDC_PERCENT = 1122,
    };

    explicit CTsxWaveformView(QWidget *parent = nullptr);
    ~CTsxWaveformView() override;

    unsigned GetFormId() const override { return IDD; }
    int LayoutControls(int cx, int cy, int x0, int y0, int *width) override;
    void OnInitialUpdate() override;
    bool SelectSession(int key, int hint) override;
    void SetCurrentSession(CRecSession *session) override;
    void SetTitle() override;

    // Frame commands 165 (0.5), 166 (2.0) and 167.
    virtual void ZoomHarmonics(double factor);
    virtual void ResetZoom();
    // Which of the frame's zoom commands are on: only in the bar display.
    bool CanZoomIn() const { return m_nMode == eWaveformViewBars && m_dScale < 500.0; }
    bool CanZoomOut() const { return m_nMode == eWaveformViewBars && m_dScale > 1.0; }
    bool CanZoomAll() const { return m_nMode == eWaveformViewBars && m_dScale != 1.0; }
    // The frame's zoom in (type 2), zoom out (3) and zoom all (4).
    bool CanZoomCommand(int type) const override;
    void OnZoomCommand(int type) override;

    // The mode and value buttons.
    void SetMode(int mode);
    void SetValueMode(int mode);
    void UpdateModeButtons();

    int Mode() const { return m_nMode; }
    double Scale() const { return m_dScale; }
    int HotChannel() const { return m_nHotChannel; }
    int HotHarmonic() const { return m_nHotHarmonic; }
    CExtendedMFCListCtrl *HarmonicsTable() const { return m_lstHarmonics; }
    QPushButton *Button(int id) const;
    // Where the mouse is taken to be (tests and the screenshot tool put it over a bar).
    void SetMousePosition(QPoint p) { m_ptMouse = p; }

protected:
    void PaintGraph(QPainter &painter) override;
    // The table mode prints the list only.
    bool PrintsGraph() const override { return m_nMode != eWaveformViewTable; }
    void OnMouseMove(QPoint p) override;

private:
    void DrawWaveforms(QPainter &painter, QSize cell);
    void DrawTrace(QPainter &painter, int channel);
    void CalcValueRange(int quantity);
    void DrawHarmonicBars(QPainter &painter, QSize cell);
    void DrawHotLabel(QPainter &painter);
    void FillHarmonicsTable();
    void InvalidateGraph();

    CExtendedMFCListCtrl *m_lstHarmonics = nullptr;
    double m_dScale = 1.0;
    double m_dMaxValue = 0.0;
    double m_dMinValue = 0.0;
    int m_nMode = eWaveformViewWaveforms;
    QPushButton *m_buttons[6] = {};
    QPoint m_ptMouse;
    int m_nHotChannel = -1;
    int m_nHotHarmonic = -1;
    // What the harmonics table was last filled from; it is rebuilt only when that changes.
    const CWaveformData *m_pTableCapture = nullptr;
    int m_nTableStamp = -1;
    int m_nTableValueMode = -1;
};
