#pragma once
// The view of the work-place root and of start-up: nothing but its (empty) title line.

#include "app/DisplayDataView.h"

class CExtendedMFCListCtrl;

class CTsxDirView : public CDisplayDataView
{
    Q_OBJECT
public:
    enum : int { IDD = 317, IDC_LIST = 1003 };

    explicit CTsxDirView(QWidget *parent = nullptr);

    unsigned GetFormId() const override { return IDD; }
    void OnInitialUpdate() override;
    int LayoutControls(int cx, int cy, int x0, int y0, int *width) override { return y0; }
    void OnDraw(QPainter *painter) override;

    CExtendedMFCListCtrl *List() const { return m_list; }

protected:
    // Size changes go to the form alone.
    void resizeEvent(QResizeEvent *event) override;

private:
    CExtendedMFCListCtrl *m_list;
};
