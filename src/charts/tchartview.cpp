#include "charts/tchartview.h"

#include <QAccessible>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

#include <algorithm>
#include <cmath>

TChartView::TChartView(QWidget* parent)
    : QWidget(parent) {
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
}

void TChartView::setChart(std::shared_ptr<const Chart> chart) {
    m_chart = std::move(chart);
    m_drawn = QPixmap();
    placeKeyCursor();
    describe();
    update();
}

QRectF TChartView::chartArea() const {
    return QRectF(rect()).adjusted(4, 4, -4, -4);
}

void TChartView::describe() {
    setAccessibleName(m_chart ? m_chart->name() : QString());
    // While the keyboard's cursor is on, the description is what lies under it.
    if (!m_keyStop)
        setAccessibleDescription(m_chart ? m_chart->summary(*this, chartArea()) : QString());
}

void TChartView::placeKeyCursor() {
    if (!m_keyStop)
        return;
    const QList<QPointF> stops =
        m_chart ? m_chart->cursorStops(*this, chartArea()) : QList<QPointF>{};
    if (stops.isEmpty()) {
        m_keyStop.reset();
        m_cursor.reset();
        return;
    }
    // A new chart or size may hold fewer stops (bars grouped, readings scrolled out).
    m_keyStop = std::min(*m_keyStop, int(stops.size()) - 1);
    m_cursor = stops.at(*m_keyStop);
}

void TChartView::moveKeyCursor(int key) {
    const QList<QPointF> stops =
        m_chart ? m_chart->cursorStops(*this, chartArea()) : QList<QPointF>{};
    if (stops.isEmpty())
        return;
    const int last = int(stops.size()) - 1;
    int stop = 0;
    if (!m_keyStop && m_cursor && (key == Qt::Key_Left || key == Qt::Key_Right)) {
        // From where the mouse left the cursor: the nearest stop, then on.
        const auto nearest = std::min_element(stops.cbegin(), stops.cend(), [&](auto a, auto b) {
            return std::abs(a.x() - m_cursor->x()) < std::abs(b.x() - m_cursor->x());
        });
        m_keyStop = int(nearest - stops.cbegin());
    }
    switch (key) {
    case Qt::Key_Home:
        stop = 0;
        break;
    case Qt::Key_End:
        stop = last;
        break;
    case Qt::Key_Left:
        stop = m_keyStop ? std::max(0, *m_keyStop - 1) : last;
        break;
    default:
        stop = m_keyStop ? std::min(last, *m_keyStop + 1) : 0;
        break;
    }
    m_keyStop = stop;
    m_cursor = stops.at(stop);
    update();
    const QString text = cursorText(*m_cursor);
    if (text != accessibleDescription()) {
        setAccessibleDescription(text); // sends the change itself
    } else {
        // Said again when the text stays (the first or the last stop pressed once more).
        QAccessibleEvent event(this, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&event);
    }
    emit cursorAnnounced(text);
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
    QStylePainter painter(this);
    painter.drawPixmap(0, 0, m_drawn);
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = rect().adjusted(1, 1, -1, -1);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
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
    if (m_keyStop) {
        m_keyStop.reset();
        describe();
    }
    update();
}

void TChartView::leaveEvent(QEvent*) {
    if (!m_keyStop)
        m_cursor.reset();
    update();
}

void TChartView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End:
        if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
            moveKeyCursor(event->key());
            return;
        }
        break;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

void TChartView::focusOutEvent(QFocusEvent* event) {
    if (m_keyStop) {
        m_keyStop.reset();
        m_cursor.reset();
        describe();
    }
    QWidget::focusOutEvent(event);
    update();
}

void TChartView::resizeEvent(QResizeEvent*) {
    // The room decides how the bars are grouped, and the summary says how.
    placeKeyCursor();
    describe();
}
