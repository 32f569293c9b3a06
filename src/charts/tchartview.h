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
// without drawing them again. A screen reader hears the chart's name and its summary. The view
// takes the focus: Left and Right move a cursor from bar to bar (reading to reading), Home and
// End to the first and the last; the box tells what lies there, and so does the accessible
// description, announced at each move.
class TChartView : public QWidget {
    Q_OBJECT

public:
    explicit TChartView(QWidget* parent = nullptr);

    void setChart(std::shared_ptr<const Chart> chart);
    const Chart* chart() const { return m_chart.get(); }
    // What the box tells with the mouse at `point`; empty where nothing lies.
    QString cursorText(QPointF point) const;
    // The keyboard cursor's stop, none before a key moved it.
    std::optional<int> keyStop() const { return m_keyStop; }

signals:
    // The keyboard's cursor moved and this was sent to a screen reader.
    void cursorAnnounced(const QString& text);

public:
    QSize sizeHint() const override { return {480, 240}; }
    QSize minimumSizeHint() const override { return {160, 90}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QRectF chartArea() const;
    void describe();
    void moveKeyCursor(int key);
    void placeKeyCursor();

    std::shared_ptr<const Chart> m_chart;
    std::optional<QPointF> m_cursor;
    std::optional<int> m_keyStop;
    QPixmap m_drawn;
};
