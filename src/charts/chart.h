#pragma once

#include <QPointF>
#include <QRectF>
#include <QString>

class QPainter;
class QPaintDevice;

// A picture drawn with QPainter into any rectangle of any device: a widget, a printer's page, a
// PDF. The same code draws on screen and on paper; lengths follow the device's resolution.
class Chart {
public:
    virtual ~Chart() = default;
    virtual void paint(QPainter& painter, const QRectF& area) const = 0;
    // What lies under `point` when the chart is drawn into `area` of `device`: the time or
    // category and the value, on lines of their own; empty where there is nothing to tell.
    virtual QString cursorText(const QPaintDevice& device, const QRectF& area,
                               QPointF point) const = 0;
};
