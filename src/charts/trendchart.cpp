#include "charts/trendchart.h"

#include "charts/chartstyle.h"
#include "charts/timeticks.h"
#include "charts/trendbuffer.h"

#include <QDateTime>
#include <QPaintDevice>
#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const QString CursorFormat = QStringLiteral("dd.MM.yyyy HH:mm:ss");

QDateTime timeOf(qint64 msecs) {
    return QDateTime::fromMSecsSinceEpoch(msecs);
}

} // namespace

QString trendValueText(double value, const QLocale& locale) {
    QLocale plain = locale;
    plain.setNumberOptions(QLocale::OmitGroupSeparator);
    QString text = plain.toString(value, 'f', 3);
    const QString point = plain.decimalPoint();
    if (text.contains(point)) {
        while (text.endsWith(u'0'))
            text.chop(1);
        if (text.endsWith(point))
            text.chop(point.size());
    }
    return text;
}

TrendChart::TrendChart(const TrendBuffer& buffer, qint64 now, qint64 span, QLocale locale)
    : m_buffer(buffer)
    , m_now(now)
    , m_span(std::max<qint64>(1000, span))
    , m_locale(std::move(locale)) {}

std::pair<double, double> TrendChart::readingRange() const {
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (int i = m_buffer.firstAtOrAfter(from()); i < m_buffer.size(); ++i) {
        const TrendSample& sample = m_buffer.at(i);
        if (sample.at > m_now)
            break;
        if (std::isfinite(sample.value)) {
            low = std::min<double>(low, sample.value);
            high = std::max<double>(high, sample.value);
        }
    }
    return {low, high};
}

QString TrendChart::notice() const {
    const auto [low, high] = readingRange();
    if (low > high)
        return QStringLiteral("Нет данных о весе за %1 мин").arg(m_span / 60000);
    if (low == high)
        return QStringLiteral("Вес не меняется: %1").arg(trendValueText(low, m_locale));
    return {};
}

ChartScale TrendChart::valueScale(int maxTicks) const {
    auto [low, high] = readingRange();
    for (int i = 0; i < m_buffer.markCount(); ++i) {
        const TrendMark& mark = m_buffer.markAt(i);
        if (mark.at >= from() && std::isfinite(mark.value)) {
            low = std::min<double>(low, mark.value);
            high = std::max<double>(high, mark.value);
        }
    }
    if (low > high)
        return niceScaleFromZero(0, 0, maxTicks);
    if (low == 0.0 && high == 0.0)
        return niceScale(-1.0, 1.0, maxTicks);
    return niceScale(low, high, maxTicks);
}

TrendChart::Layout TrendChart::layout(const QPaintDevice& device, const QRectF& area) const {
    const ChartStyle style(device);
    const qreal line = style.lineHeight();
    const qreal pad = 3 * style.unit();
    Layout result;
    const qreal top = area.top() + 1.2 * line;
    const qreal bottom = area.bottom() - line - pad;
    result.scale = valueScale(std::clamp(static_cast<int>((bottom - top) / (1.8 * line)), 2, 6));
    qreal labelWidth = 0;
    for (const double tick : result.scale.ticks())
        labelWidth = std::max(labelWidth, style.textWidth(result.scale.label(tick, m_locale)));
    const qreal left = area.left() + labelWidth + 2 * pad;
    result.plot = QRectF(left, top, std::max<qreal>(0, area.right() - 2 * pad - left),
                         std::max<qreal>(0, bottom - top));
    return result;
}

void TrendChart::paint(QPainter& painter, const QRectF& area) const {
    const ChartStyle style(*painter.device());
    const Layout at = layout(*painter.device(), area);
    const QRectF& plot = at.plot;
    const qreal line = style.lineHeight();
    const qreal pad = 3 * style.unit();
    painter.save();
    painter.setFont(style.font());
    painter.setPen(Qt::black);
    painter.drawText(QRectF(area.left(), area.top(), area.width(), line),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, QStringLiteral("Вес"));
    if (plot.width() < 1 || plot.height() < 1) {
        painter.restore();
        return;
    }
    const auto xOf = [&](qint64 t) {
        return plot.left() + double(t - from()) / double(m_span) * plot.width();
    };
    const auto yOf = [&](double value) {
        return plot.bottom() - at.scale.fraction(value) * plot.height();
    };

    for (const double tick : at.scale.ticks()) {
        const qreal y = yOf(tick);
        painter.setPen(QPen(QColor(0xc8, 0xc8, 0xc8), 0.5 * style.unit(), Qt::DotLine));
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        painter.setPen(Qt::black);
        painter.drawText(QRectF(area.left(), y - line / 2, plot.left() - area.left() - pad, line),
                         Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                         at.scale.label(tick, m_locale));
    }
    const int maxTicks =
        std::max(1, static_cast<int>(plot.width() /
                                     (style.textWidth(QStringLiteral("00:00:00")) + 4 * pad)));
    for (const TimeTick& tick : timeTicks(timeOf(from()), timeOf(m_now), maxTicks)) {
        const qreal x = xOf(tick.at.toMSecsSinceEpoch());
        painter.setPen(QPen(QColor(0xc8, 0xc8, 0xc8), 0.5 * style.unit(), Qt::DotLine));
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        painter.setPen(Qt::black);
        const qreal width = style.textWidth(tick.label) + pad;
        const qreal left = std::clamp(x - width / 2, area.left(), area.right() - width);
        painter.drawText(QRectF(left, plot.bottom() + pad, width, line),
                         Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, tick.label);
    }

    // The line, broken where readings are missing; each pixel column draws its lowest and highest
    // reading, so a full ring costs as much as the widget is wide. Gaps are shaded lightly.
    painter.save();
    painter.setClipRect(plot.adjusted(-1, -1, 1, 1));
    painter.setRenderHint(QPainter::Antialiasing, true);
    // A cosmetic pen one device pixel wide: drawn directly, without the stroker a wider pen needs
    // at each of the thousands of joins of a full span (about ten times the paint time).
    QPen linePen(QColor(0x1f, 0x4e, 0x99), 1.0);
    linePen.setCosmetic(true);
    painter.setPen(linePen);
    QPolygonF polyline;
    int column = std::numeric_limits<int>::min();
    double lowest = 0;
    double highest = 0;
    qint64 lastTime = 0;
    const auto flushColumn = [&] {
        if (column == std::numeric_limits<int>::min())
            return;
        const qreal x = plot.left() + column + 0.5;
        polyline.append(QPointF(x, yOf(lowest)));
        if (highest != lowest)
            polyline.append(QPointF(x, yOf(highest)));
    };
    const auto flushLine = [&] {
        flushColumn();
        // A reading alone between gaps is a dot that can be seen.
        if (polyline.size() == 1) {
            painter.save();
            painter.setBrush(linePen.color());
            painter.drawEllipse(polyline.first(), 1.5 * style.unit(), 1.5 * style.unit());
            painter.restore();
        } else if (polyline.size() > 1)
            painter.drawPolyline(polyline);
        polyline.clear();
        column = std::numeric_limits<int>::min();
    };
    const int first = m_buffer.firstAtOrAfter(from());
    for (int i = first; i < m_buffer.size(); ++i) {
        const TrendSample& sample = m_buffer.at(i);
        if (sample.at > m_now)
            break;
        if (sample.startsLine && i > first) {
            flushLine();
            painter.fillRect(
                QRectF(QPointF(xOf(lastTime), plot.top()), QPointF(xOf(sample.at), plot.bottom())),
                QBrush(QColor(0xb0, 0xb0, 0xb0), Qt::BDiagPattern));
        }
        lastTime = sample.at;
        if (!std::isfinite(sample.value))
            continue;
        const int x = static_cast<int>(std::floor(xOf(sample.at) - plot.left()));
        if (x != column) {
            flushColumn();
            column = x;
            lowest = highest = sample.value;
        } else {
            lowest = std::min<double>(lowest, sample.value);
            highest = std::max<double>(highest, sample.value);
        }
    }
    flushLine();

    // Stored weighings: a black triangle pointing down at the weight stored.
    painter.setPen(QPen(Qt::white, 0.5 * style.unit()));
    painter.setBrush(Qt::black);
    const qreal size = 3.5 * style.unit();
    for (int i = 0; i < m_buffer.markCount(); ++i) {
        const TrendMark& mark = m_buffer.markAt(i);
        if (mark.at < from() || mark.at > m_now || !std::isfinite(mark.value))
            continue;
        const QPointF tip(xOf(mark.at), yOf(mark.value));
        painter.drawPolygon(
            QPolygonF({tip, tip + QPointF(-size, -2 * size), tip + QPointF(size, -2 * size)}));
    }
    painter.restore();

    painter.setPen(QPen(Qt::black, 0.75 * style.unit()));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(plot);
    if (const QString text = notice(); !text.isEmpty()) {
        // Over the upper middle of the plot, clear of a steady line in the middle.
        const QRectF box(plot.left(), plot.top() + pad, plot.width(), line);
        painter.setPen(QColor(0x40, 0x40, 0x40));
        painter.drawText(box, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, text);
    }
    painter.restore();
}

QList<QPointF> TrendChart::cursorStops(const QPaintDevice& device, const QRectF& area) const {
    const Layout at = layout(device, area);
    QList<QPointF> stops;
    if (at.plot.width() < 1 || at.plot.height() < 1)
        return stops;
    int column = std::numeric_limits<int>::min();
    for (int i = m_buffer.firstAtOrAfter(from()); i < m_buffer.size(); ++i) {
        const TrendSample& sample = m_buffer.at(i);
        if (sample.at > m_now)
            break;
        if (!std::isfinite(sample.value))
            continue;
        const qreal x =
            at.plot.left() + double(sample.at - from()) / double(m_span) * at.plot.width();
        if (static_cast<int>(std::floor(x)) == column)
            continue;
        column = static_cast<int>(std::floor(x));
        stops.append(QPointF(std::min(x, at.plot.right()), at.plot.center().y()));
    }
    return stops;
}

QString TrendChart::name() const {
    return QStringLiteral("График веса");
}

QString TrendChart::summary(const QPaintDevice&, const QRectF&) const {
    const QString head = QStringLiteral("График веса за %1 мин").arg(m_span / 60000);
    const auto [low, high] = readingRange();
    int marks = 0;
    for (int i = 0; i < m_buffer.markCount(); ++i) {
        const qint64 at = m_buffer.markAt(i).at;
        marks += at >= from() && at <= m_now ? 1 : 0;
    }
    if (low > high)
        return head + QStringLiteral(": нет данных");
    // No current weight: the window shows it large, and a summary that changed at every reading
    // would be announced at every poll.
    QString text = head + QStringLiteral(": ");
    text += low == high ? QStringLiteral("не меняется, %1").arg(trendValueText(low, m_locale))
                        : QStringLiteral("от %1 до %2")
                              .arg(trendValueText(low, m_locale), trendValueText(high, m_locale));
    if (marks > 0)
        text += QStringLiteral(", отвесов %1").arg(marks);
    return text;
}

QString TrendChart::cursorText(const QPaintDevice& device, const QRectF& area,
                               QPointF point) const {
    const Layout at = layout(device, area);
    if (!at.plot.contains(point) || at.plot.width() < 1)
        return {};
    const ChartStyle style(device);
    const qreal msecsPerPixel = double(m_span) / at.plot.width();
    const qint64 time = from() + qint64((point.x() - at.plot.left()) * msecsPerPixel);
    const QString when = timeOf(time).toString(CursorFormat);

    // A stored weighing near the cursor tells itself first.
    for (int i = m_buffer.markCount() - 1; i >= 0; --i) {
        const TrendMark& mark = m_buffer.markAt(i);
        if (std::abs(mark.at - time) <= 4 * style.unit() * msecsPerPixel && mark.at >= from())
            return QStringLiteral("%1\nОтвес: %2")
                .arg(timeOf(mark.at).toString(CursorFormat), trendValueText(mark.value, m_locale));
    }
    const int next = m_buffer.firstAtOrAfter(time);
    int nearest = -1;
    if (next < m_buffer.size() && next > 0) {
        // Between two readings of different lines the cursor is in a gap.
        if (m_buffer.at(next).startsLine && m_buffer.at(next).at != time)
            return when + QStringLiteral("\nНет данных");
        nearest = time - m_buffer.at(next - 1).at <= m_buffer.at(next).at - time ? next - 1 : next;
    } else if (next < m_buffer.size()) {
        nearest = next;
    } else if (m_buffer.size() > 0) {
        nearest = m_buffer.size() - 1;
    }
    if (nearest < 0 || m_buffer.at(nearest).at < from() ||
        std::abs(m_buffer.at(nearest).at - time) >
            std::max<qint64>(m_buffer.gapMsecs(), qint64(2 * msecsPerPixel)))
        return when + QStringLiteral("\nНет данных");
    const TrendSample& sample = m_buffer.at(nearest);
    return QStringLiteral("%1\nВес: %2")
        .arg(timeOf(sample.at).toString(CursorFormat), trendValueText(sample.value, m_locale));
}
