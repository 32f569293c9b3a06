#include "charts/tchartview.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

TChartView::TChartView(QWidget* parent)
    : QWidget(parent) {
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TChartView::setChart(std::shared_ptr<const Chart> chart) {
    m_chart = std::move(chart);
    m_drawn = QPixmap();
    describe();
    update();
}

QRectF TChartView::chartArea() const {
    return QRectF(rect()).adjusted(4, 4, -4, -4);
}

void TChartView::describe() {
    setAccessibleName(m_chart ? m_chart->name() : QString());
    setAccessibleDescription(m_chart ? m_chart->summary(*this, chartArea()) : QString());
}

QString TChartView::cursorText(QPointF point) const {
    return m_chart ? m_chart->cursorText(*this, chartArea(), point) : QString();
}

void TChartView::paintEvent(QPaintEvent*) {
    const qreal ratio = devicePixelRatioF();
    if (m_drawn.isNull() || m_drawn.deviceIndependentSize() != QSizeF(size())) {
        m_drawn = QPixmap(size() * ratio);
        m_drawn.setDevicePixelRatio(ratio);
        m_drawn.fill(Qt::white);
        if (m_chart) {
            QPainter onPixmap(&m_drawn);
            m_chart->paint(onPixmap, chartArea());
        }
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_drawn);
    if (!m_chart || !m_cursor)
        return;
    const QString text = cursorText(*m_cursor);
    if (text.isEmpty())
        return;
    painter.setPen(QPen(QColor(0x60, 0x60, 0x60), 1, Qt::DashLine));
    painter.drawLine(QPointF(m_cursor->x(), 0), QPointF(m_cursor->x(), height()));
    const QFontMetricsF metrics(font(), this);
    const QRectF needed =
        metrics.boundingRect(QRectF(0, 0, width(), height()), Qt::AlignLeft | Qt::AlignTop, text);
    QRectF box(m_cursor->x() + 12, m_cursor->y() + 12, needed.width() + 10, needed.height() + 8);
    // Kept inside the view: to the left of the cursor or above it near the edges.
    if (box.right() > width())
        box.moveRight(m_cursor->x() - 12);
    if (box.bottom() > height())
        box.moveBottom(m_cursor->y() - 12);
    box.moveLeft(std::max<qreal>(0, box.left()));
    box.moveTop(std::max<qreal>(0, box.top()));
    painter.setPen(Qt::black);
    painter.setBrush(QColor(0xff, 0xff, 0xe1));
    painter.drawRect(box);
    painter.drawText(box.adjusted(5, 4, -5, -4), Qt::AlignLeft | Qt::AlignTop, text);
}

void TChartView::mouseMoveEvent(QMouseEvent* event) {
    m_cursor = event->position();
    update();
}

void TChartView::leaveEvent(QEvent*) {
    m_cursor.reset();
    update();
}

void TChartView::resizeEvent(QResizeEvent*) {
    // The room decides how the bars are grouped, and the summary says how.
    describe();
}
