#pragma once
// The simpler sibling of the waveform view: a session's capture list and, below it, the value
// axis of the selected capture's harmonics (its grid and units, no bars). The frame makes it
// with the other views; nothing in the program shows it.

#include "views/CaptureListView.h"

class CTsxHarmonicsView : public CCaptureListView
{
    Q_OBJECT
public:
    enum : int { IDD = 480, IDC_FRAME = 1013 };

    explicit CTsxHarmonicsView(QWidget *parent = nullptr);
    ~CTsxHarmonicsView() override;

    unsigned GetFormId() const override { return IDD; }
    int LayoutControls(int cx, int cy, int x0, int y0, int *width) override;
    bool SelectSession(int key, int hint) override;
    void SetTitle() override;

protected:
    void PaintGraph(QPainter &painter) override;
};
