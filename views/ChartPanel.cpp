/*
 * Hosts one chart in a widget and repaints it through a memory image, giving the chart its
 * rectangle, four pixels inside the widget, before each draw.
 */
#include "views/ChartPanel.h"

#include <QImage>
#include <QPainter>

CChartPanel::CChartPanel(QWidget *parent)
    : QWidget(parent)
    , m_chart(std::make_unique<CChart>(this))
{
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(false);
    m_chart->AttachWindow(this);
    m_chart->m_bShown = true;
}

CChartPanel::~CChartPanel() = default;

void CChartPanel::paintEvent(QPaintEvent *)
{
    const qreal dpr = devicePixelRatioF();
    QImage buffer(size() * dpr, QImage::Format_ARGB32_Premultiplied);
    // Once the ratio is set, painting uses logical pixels: at ratio 2 a 300-wide widget fills 600
    // buffer pixels.
    buffer.setDevicePixelRatio(dpr);
    buffer.fill(QColor(240, 240, 240));
    {
        QPainter p(&buffer);
        p.setFont(font());
        m_chart->SetChartRect(ChartRect{4, 4, width() - 4, height() - 4});
        m_chart->Draw(p);
    }
    QPainter out(this);
    out.drawImage(0, 0, buffer);
}
