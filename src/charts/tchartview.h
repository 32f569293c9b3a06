#pragma once

#include "charts/chart.h"

#include <QPixmap>
#include <QPointF>
#include <QWidget>

#include <memory>
#include <optional>

// A chart on screen, on white. Where the mouse is over the chart, a thin line follows it and a box
// beside it tells what lies under it (the time or category and the value). The chart is drawn
// once into a pixmap until it or the size changes, so the cursor moves over years of bars
// without drawing them again. A screen reader hears the chart's name and its summary.
class TChartView : public QWidget {
    Q_OBJECT

public:
    explicit TChartView(QWidget* parent = nullptr);

    void setChart(std::shared_ptr<const Chart> chart);
    const Chart* chart() const { return m_chart.get(); }
    // What the box tells with the mouse at `point`; empty where nothing lies.
    QString cursorText(QPointF point) const;

    QSize sizeHint() const override { return {480, 240}; }
    QSize minimumSizeHint() const override { return {160, 90}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRectF chartArea() const;
    void describe();

    std::shared_ptr<const Chart> m_chart;
    std::optional<QPointF> m_cursor;
    QPixmap m_drawn;
};
