#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QRectF>

class QPainter;
class QPaintDevice;

// Lengths, fonts and fills of the charts on one device. Sizes are in points, turned into the
// device's pixels, so a chart looks the same on screen, in the preview and on paper.
class ChartStyle {
public:
    explicit ChartStyle(const QPaintDevice& device);

    // Device pixels in one point.
    qreal unit() const { return m_unit; }
    const QFont& font() const { return m_font; }
    const QFont& titleFont() const { return m_titleFont; }
    qreal lineHeight() const { return m_lineHeight; }
    qreal textWidth(const QString& text) const;

    // Fills a series' box: a colour of its own lightness with a hatching of its own, so that
    // neighbours differ in black-and-white print as well as in colour. `old` draws it grey.
    void fillSeries(QPainter& painter, const QRectF& box, int series, bool old = false) const;

private:
    qreal m_unit = 1.0;
    QFont m_font;
    QFont m_titleFont;
    qreal m_lineHeight = 0.0;
    const QPaintDevice* m_device = nullptr;
};
