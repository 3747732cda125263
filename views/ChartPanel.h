#pragma once
// A plain widget that shows one chart over the whole of its client area, painted through
// one memory image as the data views paint; the views that own a chart do the same.

#include "views/Chart.h"

#include <QWidget>

#include <memory>

class CChartPanel : public QWidget
{
    Q_OBJECT
public:
    explicit CChartPanel(QWidget *parent = nullptr);
    ~CChartPanel() override;

    CChart &Chart() { return *m_chart; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::unique_ptr<CChart> m_chart;
};
