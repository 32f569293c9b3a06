#pragma once

#include "charts/chart.h"
#include "charts/chartscale.h"

#include <QLocale>

#include <utility>

class TrendBuffer;

// The live weight trend: the readings of the last `span` milliseconds up to `now` as a line, broken
// where readings are missing (link down, collection stopped), the stored weighings marked on it,
// the value axis on round values around what is shown, the time axis on round local times.
// Thousands of readings draw as quickly as a few: each pixel column draws its lowest and highest
// reading only.
class TrendChart : public Chart {
public:
    TrendChart(const TrendBuffer& buffer, qint64 now, qint64 span, QLocale locale = {});

    void paint(QPainter& painter, const QRectF& area) const override;
    QString cursorText(const QPaintDevice& device, const QRectF& area,
                       QPointF point) const override;
    // One stop per pixel column that holds a reading, at the middle of the plot's height.
    QList<QPointF> cursorStops(const QPaintDevice& device, const QRectF& area) const override;
    QString name() const override;
    // "График веса за 5 мин: от 0 до 480, отвесов 2", or that nothing came.
    QString summary(const QPaintDevice& device, const QRectF& area) const override;

    // The value axis for what lies in the span (the readings and the marks). A steady zero lies
    // in the middle, not on the frame where it could not be seen.
    ChartScale valueScale(int maxTicks) const;
    // Said over the plot where the line alone says nothing: no reading in the span, or a weight
    // that does not change. Empty otherwise.
    QString notice() const;

private:
    struct Layout {
        QRectF plot;
        ChartScale scale;
    };
    Layout layout(const QPaintDevice& device, const QRectF& area) const;
    qint64 from() const { return m_now - m_span; }
    // The lowest and the highest reading in the span; low > high when there is none.
    std::pair<double, double> readingRange() const;

    const TrendBuffer& m_buffer;
    qint64 m_now;
    qint64 m_span;
    QLocale m_locale;
};

// A weight as the trend tells it: up to three decimals, no trailing zeros.
QString trendValueText(double value, const QLocale& locale);
