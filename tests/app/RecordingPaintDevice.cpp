#include "RecordingPaintDevice.h"

#include <QPaintEngine>
#include <QPainterPath>
#include <QPainter>

#include <cmath>

namespace {

class RecordingEngine : public QPaintEngine
{
public:
    explicit RecordingEngine(RecordingPaintDevice *device) : QPaintEngine(QPaintEngine::AllFeatures), m_device(device) {}
    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState &) override {}
    void drawPixmap(const QRectF &r, const QPixmap &, const QRectF &) override
    {
        m_device->RecordPixmap(painter()->transform().mapRect(r));
    }
    void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
    void drawPath(const QPainterPath &) override {}
    void drawLines(const QLineF *lines, int count) override
    {
        for (int i = 0; i < count; ++i)
            m_device->RecordLine(painter()->transform().map(lines[i]), painter()->pen().color(), PenWidth());
    }
    void drawLines(const QLine *lines, int count) override
    {
        for (int i = 0; i < count; ++i)
            m_device->RecordLine(painter()->transform().map(QLineF(lines[i])), painter()->pen().color(), PenWidth());
    }
    void drawTextItem(const QPointF &p, const QTextItem &textItem) override
    {
        m_device->Record(textItem.text(), painter()->transform().map(p), textItem.font().bold());
    }
    Type type() const override { return QPaintEngine::User; }

private:
    double PenWidth() const
    {
        const QPen &pen = painter()->pen();
        // A cosmetic pen (and Qt's width 0) is as wide on any device; another scales with the painter.
        const double w = pen.widthF() > 0.0 ? pen.widthF() : 1.0;
        return pen.isCosmetic() ? w : w * std::sqrt(std::fabs(painter()->transform().determinant()));
    }

    RecordingPaintDevice *m_device;
};

} // namespace

RecordingPaintDevice::RecordingPaintDevice(int width, int height, int dpi)
    : m_width(width), m_height(height), m_dpi(dpi), m_engine(std::make_unique<RecordingEngine>(this))
{
}

RecordingPaintDevice::~RecordingPaintDevice() = default;

QPaintEngine *RecordingPaintDevice::paintEngine() const
{
    return m_engine.get();
}

bool RecordingPaintDevice::NewPage()
{
    ++m_page;
    return true;
}

QStringList RecordingPaintDevice::TextsOnPage(int page) const
{
    QStringList out;
    for (const RecordedText &t : m_texts)
        if (t.page == page)
            out << t.text;
    return out;
}

int RecordingPaintDevice::PageOf(const QString &text) const
{
    int page = 0;
    for (const RecordedText &t : m_texts) {
        if (t.text != text)
            continue;
        if (page != 0 && page != t.page)
            return -1;
        page = t.page;
    }
    return page;
}

int RecordingPaintDevice::metric(PaintDeviceMetric metric) const
{
    switch (metric) {
    case PdmWidth: return m_width;
    case PdmHeight: return m_height;
    case PdmWidthMM: return m_width * 254 / (10 * m_dpi);
    case PdmHeightMM: return m_height * 254 / (10 * m_dpi);
    case PdmNumColors: return 0x7FFFFFFF;
    case PdmDepth: return 32;
    case PdmDpiX:
    case PdmDpiY:
    case PdmPhysicalDpiX:
    case PdmPhysicalDpiY: return m_dpi;
    case PdmDevicePixelRatio: return 1;
    case PdmDevicePixelRatioScaled: return int(QPaintDevice::devicePixelRatioFScale());
    default: return 0;
    }
}
