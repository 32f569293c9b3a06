#include "charts/barchart.h"

#include "charts/chartstyle.h"
#include "charts/stackedbins.h"
#include "charts/timeticks.h"

#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

const QString Widest = QStringLiteral("00.00.0000");

} // namespace

BarChart::BarChart(BarChartData data)
    : m_data(std::move(data)) {
    for (const QList<double>& bar : m_data.values) {
        const QList<StackPiece> pieces = stackValues(bar);
        for (const StackPiece& piece : pieces) {
            if (!std::isfinite(piece.top))
                continue;
            m_low = std::min({m_low, piece.base, piece.top});
            m_high = std::max({m_high, piece.base, piece.top});
        }
    }
}

QString BarChart::valueString(double value) const {
    if (m_data.valueText)
        return m_data.valueText(value);
    return m_data.locale.toString(value, 'g', 10);
}

int BarChart::lookOf(int series) const {
    return m_data.seriesLooks.value(series, series);
}

QList<QPair<int, QString>> BarChart::axisLabels(int maxLabels) const {
    QList<QPair<int, QString>> labels;
    const int bars = static_cast<int>(m_data.values.size());
    if (bars == 0 || maxLabels < 1)
        return labels;
    if (m_data.barStarts.size() == bars) {
        const QDateTime last = m_data.barStarts.last();
        const QList<TimeTick> ticks =
            bars == 1 ? QList<TimeTick>{{m_data.barStarts.first(), m_data.barShortLabels.value(0)}}
                      : timeTicks(m_data.barStarts.first(), last, maxLabels);
        for (const TimeTick& tick : ticks) {
            const auto found =
                std::lower_bound(m_data.barStarts.cbegin(), m_data.barStarts.cend(), tick.at);
            if (found != m_data.barStarts.cend() && *found == tick.at)
                labels.append({static_cast<int>(found - m_data.barStarts.cbegin()), tick.label});
        }
        return labels;
    }
    const int every = (bars + maxLabels - 1) / maxLabels;
    for (int bar = 0; bar < bars; bar += every)
        labels.append({bar, m_data.barShortLabels.value(bar)});
    return labels;
}

BarChart::Layout BarChart::layout(const QPaintDevice& device, const QRectF& area) const {
    const ChartStyle style(device);
    const qreal line = style.lineHeight();
    const qreal pad = 3 * style.unit();
    Layout result;
    qreal y = area.top();
    if (!m_data.title.isEmpty())
        y += 1.4 * line;
    result.legendTop = y;
    if (m_data.legend && !m_data.seriesNames.isEmpty()) {
        qreal x = area.left();
        int rows = 1;
        for (const QString& name : m_data.seriesNames) {
            const qreal width = line + pad + style.textWidth(name) + 3 * pad;
            if (x + width > area.right() && x > area.left()) {
                ++rows;
                x = area.left();
            }
            x += width;
        }
        y += rows * 1.25 * line;
    }
    result.valueTitleTop = y;
    y += 1.5 * line;
    const qreal bottom = area.bottom() - line - pad - (m_data.categoryTitle.isEmpty() ? 0 : line);
    const int ticks = std::clamp(static_cast<int>((bottom - y) / (2.2 * line)), 2, 8);
    result.scale = niceScaleFromZero(m_low, m_high, ticks);
    qreal labelWidth = 0;
    for (const double tick : result.scale.ticks())
        labelWidth = std::max(labelWidth, style.textWidth(result.scale.label(tick, m_data.locale)));
    const qreal left = area.left() + labelWidth + 2 * pad;
    result.plot = QRectF(left, y, std::max<qreal>(0, area.right() - pad - left),
                         std::max<qreal>(0, bottom - y));
    result.slot = result.plot.width() / std::max<qsizetype>(1, m_data.values.size());
    return result;
}

void BarChart::paint(QPainter& painter, const QRectF& area) const {
    const ChartStyle style(*painter.device());
    const Layout at = layout(*painter.device(), area);
    const qreal line = style.lineHeight();
    const qreal pad = 3 * style.unit();
    const QRectF& plot = at.plot;
    painter.save();

    if (!m_data.title.isEmpty()) {
        painter.setFont(style.titleFont());
        painter.setPen(Qt::black);
        painter.drawText(QRectF(area.left(), area.top(), area.width(), 1.4 * line),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_data.title);
    }
    painter.setFont(style.font());
    if (m_data.legend && !m_data.seriesNames.isEmpty()) {
        qreal x = area.left();
        qreal y = at.legendTop;
        for (int series = 0; series < m_data.seriesNames.size(); ++series) {
            const QString& name = m_data.seriesNames.at(series);
            const qreal width = line + pad + style.textWidth(name) + 3 * pad;
            if (x + width > area.right() && x > area.left()) {
                x = area.left();
                y += 1.25 * line;
            }
            style.fillSeries(painter, QRectF(x, y + 0.1 * line, line, 0.8 * line), lookOf(series));
            painter.setPen(Qt::black);
            painter.drawText(QRectF(x + line + pad, y, width, line),
                             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, name);
            x += width;
        }
    }
    if (plot.width() <= 0 || plot.height() <= 0) {
        painter.restore();
        return;
    }

    // The value axis: its title, round values with grid lines across.
    painter.setPen(Qt::black);
    painter.drawText(QRectF(area.left(), at.valueTitleTop, area.width(), line),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_data.valueTitle);
    const auto yOf = [&](double value) {
        return plot.bottom() - at.scale.fraction(value) * plot.height();
    };
    for (const double tick : at.scale.ticks()) {
        const qreal y = yOf(tick);
        painter.setPen(QPen(QColor(0xc0, 0xc0, 0xc0), 0.5 * style.unit(), Qt::DotLine));
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        painter.setPen(Qt::black);
        painter.drawText(QRectF(area.left(), y - line / 2, plot.left() - area.left() - pad, line),
                         Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                         at.scale.label(tick, m_data.locale));
    }

    // The bars.
    const qreal drawnWidth = barWidth(at, style.unit());
    bool labelled = false;
    for (int bar = 0; bar < m_data.values.size(); ++bar) {
        const qreal x = plot.left() + bar * at.slot + (at.slot - drawnWidth) / 2;
        const QList<StackPiece> pieces = stackValues(m_data.values.at(bar));
        const bool old = m_data.oldBars.value(bar, false);
        qreal top = yOf(0);
        for (int series = 0; series < pieces.size(); ++series) {
            const StackPiece& piece = pieces.at(series);
            if (piece.top == piece.base || !std::isfinite(piece.top))
                continue;
            const QRectF box =
                QRectF(QPointF(x, yOf(piece.top)), QPointF(x + drawnWidth, yOf(piece.base)))
                    .normalized();
            style.fillSeries(painter, box, lookOf(series), old);
            top = std::min(top, box.top());
        }
        const QString label = m_data.barLabels.value(bar);
        if (!label.isEmpty() && style.textWidth(label) <= at.slot) {
            painter.setPen(old ? Qt::gray : Qt::black);
            painter.drawText(QRectF(x - at.slot, top - line, drawnWidth + 2 * at.slot, line),
                             Qt::AlignHCenter | Qt::AlignBottom | Qt::TextSingleLine, label);
            labelled = true;
        }
    }

    // Said once what the numbers over the bars are, where any is drawn.
    if (labelled && !m_data.barLabelsTitle.isEmpty()) {
        painter.setPen(Qt::black);
        painter.drawText(QRectF(area.left(), at.valueTitleTop, area.width() - pad, line),
                         Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                         m_data.barLabelsTitle);
    }

    // The axes: zero, the left edge, the bars' labels under them.
    painter.setPen(QPen(Qt::black, 0.75 * style.unit()));
    painter.drawLine(QPointF(plot.left(), yOf(0)), QPointF(plot.right(), yOf(0)));
    painter.drawLine(plot.topLeft(), plot.bottomLeft());
    // Round times get the room of a date; labels of their own the room of the widest.
    qreal labelWidth =
        m_data.barStarts.isEmpty() ? style.textWidth(QStringLiteral("0")) : style.textWidth(Widest);
    for (const QString& label : m_data.barShortLabels)
        labelWidth = std::max(labelWidth, style.textWidth(label));
    const int maxLabels = std::max(1, static_cast<int>(plot.width() / (labelWidth + 2 * pad)));
    qreal lastRight = -1e300;
    for (const auto& [bar, text] : axisLabels(maxLabels)) {
        const qreal centre = plot.left() + (bar + 0.5) * at.slot;
        const qreal width = style.textWidth(text) + pad;
        const qreal left = std::clamp(centre - width / 2, area.left(), area.right() - width);
        if (left < lastRight)
            continue;
        painter.drawLine(QPointF(centre, plot.bottom()), QPointF(centre, plot.bottom() + pad));
        painter.drawText(QRectF(left, plot.bottom() + pad, width, line),
                         Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, text);
        lastRight = left + width;
    }
    if (!m_data.categoryTitle.isEmpty()) {
        painter.drawText(QRectF(plot.left(), plot.bottom() + pad + line, plot.width(), line),
                         Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine,
                         m_data.categoryTitle);
    }
    painter.restore();
}

QString BarChart::cursorText(const QPaintDevice& device, const QRectF& area, QPointF point) const {
    const Layout at = layout(device, area);
    if (!at.plot.contains(point) || at.slot <= 0)
        return {};
    const int bar = static_cast<int>((point.x() - at.plot.left()) / at.slot);
    if (bar < 0 || bar >= m_data.values.size())
        return {};
    const QList<double>& values = m_data.values.at(bar);
    QStringList lines{m_data.barTitles.value(bar)};
    const double value = at.scale.min + (at.plot.bottom() - point.y()) / at.plot.height() *
                                            (at.scale.max - at.scale.min);
    const QList<StackPiece> pieces = stackValues(values);
    double total = 0.0;
    for (int series = 0; series < pieces.size(); ++series) {
        const StackPiece& piece = pieces.at(series);
        total += values.at(series);
        const bool under = value >= std::min(piece.base, piece.top) &&
                           value <= std::max(piece.base, piece.top) && piece.base != piece.top;
        if (under)
            lines.append(m_data.seriesNames.value(series) + QStringLiteral(": ") +
                         valueString(values.at(series)));
    }
    if (lines.size() == 1 || values.size() > 1)
        lines.append(QStringLiteral("Всего: ") + valueString(total));
    if (const QString label = m_data.barLabels.value(bar); !label.isEmpty())
        lines.append(QStringLiteral("Отвесов: ") + label);
    if (m_data.oldBars.value(bar, false) && !m_data.oldNote.isEmpty())
        lines.append(m_data.oldNote);
    lines.removeAll(QString());
    return lines.join(u'\n');
}

QList<QPointF> BarChart::cursorStops(const QPaintDevice& device, const QRectF& area) const {
    const Layout at = layout(device, area);
    QList<QPointF> stops;
    if (at.plot.width() <= 0 || at.plot.height() <= 0)
        return stops;
    for (int bar = 0; bar < m_data.values.size(); ++bar)
        stops.append(QPointF(at.plot.left() + (bar + 0.5) * at.slot, at.plot.top()));
    return stops;
}

qreal BarChart::barWidth(const Layout& at, qreal unit) {
    return at.slot > 4 * unit ? at.slot * 0.75 : at.slot;
}

qreal BarChart::narrowestBar(const QPaintDevice& device, const QRectF& area) const {
    if (m_data.values.isEmpty())
        return std::numeric_limits<qreal>::infinity();
    return barWidth(layout(device, area), ChartStyle(device).unit());
}

QString BarChart::name() const {
    return m_data.name.isEmpty() ? m_data.title : m_data.name;
}

QString BarChart::summary(const QPaintDevice&, const QRectF&) const {
    QString head = m_data.title;
    if (!m_data.period.isEmpty())
        head += QStringLiteral(", ") + m_data.period;
    double total = 0.0;
    int largest = -1;
    double largestValue = 0.0;
    for (int bar = 0; bar < m_data.values.size(); ++bar) {
        double sum = 0.0;
        for (const double value : m_data.values.at(bar)) {
            if (std::isfinite(value))
                sum += value;
        }
        total += sum;
        if (sum != 0.0 && (largest < 0 || sum > largestValue)) {
            largest = bar;
            largestValue = sum;
        }
    }
    if (largest < 0)
        return head + QStringLiteral(": нет данных");
    return QStringLiteral("%1: всего %2, %3 %4 — %5")
        .arg(head, valueString(total), m_data.largestWord, m_data.barTitles.value(largest),
             valueString(largestValue));
}

ChartColumn::ChartColumn(QString name)
    : m_name(std::move(name)) {}

QList<QPointF> ChartColumn::cursorStops(const QPaintDevice& device, const QRectF& area) const {
    const QList<QRectF> parts = areas(area);
    for (qsizetype i = 0; i < m_charts.size(); ++i) {
        const QList<QPointF> stops = m_charts.at(i)->cursorStops(device, parts.at(i));
        if (!stops.isEmpty())
            return stops;
    }
    return {};
}

qreal ChartColumn::narrowestBar(const QPaintDevice& device, const QRectF& area) const {
    const QList<QRectF> parts = areas(area);
    qreal narrowest = std::numeric_limits<qreal>::infinity();
    for (qsizetype i = 0; i < m_charts.size(); ++i)
        narrowest = std::min(narrowest, m_charts.at(i)->narrowestBar(device, parts.at(i)));
    return narrowest;
}

QString ChartColumn::summary(const QPaintDevice& device, const QRectF& area) const {
    const QList<QRectF> parts = areas(area);
    QStringList texts;
    for (qsizetype i = 0; i < m_charts.size(); ++i)
        texts.append(m_charts.at(i)->summary(device, parts.at(i)));
    texts.removeAll(QString());
    return texts.join(QStringLiteral(". "));
}

void ChartColumn::append(std::shared_ptr<const Chart> chart, qreal share) {
    m_charts.append(std::move(chart));
    m_shares.append(std::max<qreal>(0, share));
}

QList<QRectF> ChartColumn::areas(const QRectF& area) const {
    qreal whole = 0;
    for (const qreal share : m_shares)
        whole += share;
    QList<QRectF> result;
    qreal y = area.top();
    for (const qreal share : m_shares) {
        const qreal height = whole > 0 ? area.height() * share / whole : 0;
        result.append(QRectF(area.left(), y, area.width(), height));
        y += height;
    }
    return result;
}

void ChartColumn::paint(QPainter& painter, const QRectF& area) const {
    const QList<QRectF> parts = areas(area);
    for (qsizetype i = 0; i < m_charts.size(); ++i)
        m_charts.at(i)->paint(painter, parts.at(i));
}

QString ChartColumn::cursorText(const QPaintDevice& device, const QRectF& area,
                                QPointF point) const {
    const QList<QRectF> parts = areas(area);
    for (qsizetype i = 0; i < m_charts.size(); ++i) {
        if (parts.at(i).contains(point))
            return m_charts.at(i)->cursorText(device, parts.at(i), point);
    }
    return {};
}

void BarsByRoom::append(std::shared_ptr<const Chart> chart) {
    m_charts.append(std::move(chart));
}

qreal BarsByRoom::minimumBar(const QPaintDevice& device) {
    return std::max<qreal>(3.0, 2.25 * ChartStyle(device).unit());
}

const Chart* BarsByRoom::chosen(const QPaintDevice& device, const QRectF& area) const {
    const qreal minimum = minimumBar(device);
    for (const std::shared_ptr<const Chart>& chart : m_charts) {
        if (chart->narrowestBar(device, area) >= minimum)
            return chart.get();
    }
    return m_charts.isEmpty() ? nullptr : m_charts.last().get();
}

void BarsByRoom::paint(QPainter& painter, const QRectF& area) const {
    if (const Chart* chart = chosen(*painter.device(), area))
        chart->paint(painter, area);
}

QString BarsByRoom::cursorText(const QPaintDevice& device, const QRectF& area,
                               QPointF point) const {
    const Chart* chart = chosen(device, area);
    return chart ? chart->cursorText(device, area, point) : QString();
}

QList<QPointF> BarsByRoom::cursorStops(const QPaintDevice& device, const QRectF& area) const {
    const Chart* chart = chosen(device, area);
    return chart ? chart->cursorStops(device, area) : QList<QPointF>{};
}

qreal BarsByRoom::narrowestBar(const QPaintDevice& device, const QRectF& area) const {
    const Chart* chart = chosen(device, area);
    return chart ? chart->narrowestBar(device, area) : std::numeric_limits<qreal>::infinity();
}

QString BarsByRoom::name() const {
    return m_charts.isEmpty() ? QString() : m_charts.first()->name();
}

QString BarsByRoom::summary(const QPaintDevice& device, const QRectF& area) const {
    const Chart* chart = chosen(device, area);
    return chart ? chart->summary(device, area) : QString();
}
