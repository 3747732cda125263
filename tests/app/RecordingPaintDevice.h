#pragma once
// A paint device that keeps what is drawn on it: each text with its page and position, and
// the lines. Pages are counted by NewPage, as a printer would.

#include <QColor>
#include <QList>
#include <QLineF>
#include <QPaintDevice>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <memory>

struct RecordedText
{
    int page = 1;
    QString text;
    QPointF at;
    bool bold = false;
};

class RecordingPaintDevice : public QPaintDevice
{
public:
    RecordingPaintDevice(int width, int height, int dpi);
    ~RecordingPaintDevice() override;

    QPaintEngine *paintEngine() const override;
    bool NewPage();

    int Pages() const { return m_page; }
    const QList<RecordedText> &Texts() const { return m_texts; }
    QStringList TextsOnPage(int page) const;
    // The page each text appears on (0 when never drawn, -1 when on more than one).
    int PageOf(const QString &text) const;

    void RecordPixmap(const QRectF &target) { m_pixmaps.push_back({m_page, target}); }
    struct Picture { int page; QRectF target; };
    const QList<Picture> &Pixmaps() const { return m_pixmaps; }

    void Record(const QString &text, const QPointF &at, bool bold) { m_texts.push_back({m_page, text, at, bold}); }

    // width: the pen's, in device pixels.
    struct Line { int page; QLineF line; QColor colour; double width; };
    const QList<Line> &Lines() const { return m_lines; }
    void RecordLine(const QLineF &line, const QColor &colour, double width) { m_lines.push_back({m_page, line, colour, width}); }

protected:
    int metric(PaintDeviceMetric metric) const override;

private:
    int m_width;
    int m_height;
    int m_dpi;
    int m_page = 1;
    QList<RecordedText> m_texts;
    QList<Picture> m_pixmaps;
    QList<Line> m_lines;
    std::unique_ptr<QPaintEngine> m_engine;
};
