#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <limits>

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
    // Where the keyboard's cursor may stop in `area` of `device`: one point per bar or per reading,
    // left to right, at which cursorText() tells that bar or reading.
    virtual QList<QPointF> cursorStops(const QPaintDevice& device, const QRectF& area) const = 0;
    // The width of its narrowest bar in `area` of `device`, in device pixels; infinite without
    // bars.
    virtual qreal narrowestBar(const QPaintDevice&, const QRectF&) const {
        return std::numeric_limits<qreal>::infinity();
    }
    // What a screen reader calls the chart ("График веса").
    virtual QString name() const = 0;
    // The chart in a sentence for those who cannot see it: what it shows, over which period, the
    // total and the largest value, as drawn into `area` of `device` (the room may change the
    // bars).
    virtual QString summary(const QPaintDevice& device, const QRectF& area) const = 0;
};
