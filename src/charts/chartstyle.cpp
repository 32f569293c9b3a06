#include "charts/chartstyle.h"

#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>

namespace {

enum class Hatch { None, Up, Down, Across, Along, Cross, DiagonalCross, Dots };

struct SeriesLook {
    QColor color;
    Hatch hatch;
};

// Lightness alternates from one series to the next, and no two of the first eight share a hatch.
const std::array<SeriesLook, 8> Looks{{
    {QColor(0x35, 0x6a, 0xb5), Hatch::None},
    {QColor(0xf2, 0xb4, 0x4c), Hatch::Up},
    {QColor(0x3f, 0x8f, 0x4f), Hatch::Across},
    {QColor(0xe8, 0x8e, 0xa0), Hatch::Down},
    {QColor(0x6c, 0x4f, 0x9c), Hatch::Dots},
    {QColor(0xa6, 0xd8, 0xe8), Hatch::Cross},
    {QColor(0x8c, 0x4a, 0x2c), Hatch::Along},
    {QColor(0xd8, 0xd8, 0x70), Hatch::DiagonalCross},
}};

void drawHatch(QPainter& painter, const QRectF& box, Hatch hatch, qreal spacing) {
    if (hatch == Hatch::None)
        return;
    const qreal w = box.width();
    const qreal h = box.height();
    QPainterPath lines;
    // Each diagonal cut to the box here rather than by a clip: not every device clips (an SVG
    // drawing keeps whole lines), and the lines stay as few and short as they look.
    const auto diagonals = [&](bool up) {
        if (h <= 0 || w <= 0)
            return;
        for (qreal d = -h; d < w; d += spacing) {
            // The line runs over t = 0..1 from x = d to d + h (box coordinates).
            const qreal first = std::max<qreal>(0, -d / h);
            const qreal last = std::min<qreal>(1, (w - d) / h);
            if (first >= last)
                continue;
            const qreal y0 = up ? box.bottom() - first * h : box.top() + first * h;
            const qreal y1 = up ? box.bottom() - last * h : box.top() + last * h;
            lines.moveTo(box.left() + d + first * h, y0);
            lines.lineTo(box.left() + d + last * h, y1);
        }
    };
    switch (hatch) {
    case Hatch::Up:
        diagonals(true);
        break;
    case Hatch::Down:
        diagonals(false);
        break;
    case Hatch::DiagonalCross:
        diagonals(true);
        diagonals(false);
        break;
    case Hatch::Across:
    case Hatch::Cross:
        for (qreal y = box.top() + spacing / 2; y < box.bottom(); y += spacing) {
            lines.moveTo(box.left(), y);
            lines.lineTo(box.right(), y);
        }
        if (hatch == Hatch::Across)
            break;
        [[fallthrough]];
    case Hatch::Along:
        for (qreal x = box.left() + spacing / 2; x < box.right(); x += spacing) {
            lines.moveTo(x, box.top());
            lines.lineTo(x, box.bottom());
        }
        break;
    case Hatch::Dots:
        for (qreal y = box.top() + spacing / 2; y < box.bottom(); y += spacing) {
            for (qreal x = box.left() + spacing / 2; x < box.right(); x += spacing)
                lines.addEllipse(QPointF(x, y), spacing / 6, spacing / 6);
        }
        break;
    case Hatch::None:
        break;
    }
    painter.drawPath(lines);
}

} // namespace

ChartStyle::ChartStyle(const QPaintDevice& device)
    : m_unit(device.logicalDpiY() / 72.0)
    , m_font(QStringLiteral("Arial")) {
    m_font.setPointSizeF(8);
    m_titleFont = m_font;
    m_titleFont.setPointSizeF(9);
    m_titleFont.setBold(true);
    m_lineHeight = QFontMetricsF(m_font, &device).height();
    m_device = &device;
}

qreal ChartStyle::textWidth(const QString& text) const {
    return QFontMetricsF(m_font, m_device).horizontalAdvance(text);
}

void ChartStyle::fillSeries(QPainter& painter, const QRectF& box, int series, bool old) const {
    const SeriesLook& look = Looks[static_cast<size_t>(series) % Looks.size()];
    // Past the eighth series the colours come round again, darker, with the hatches shifted.
    const int round = static_cast<int>(static_cast<size_t>(series) / Looks.size());
    QColor color = round % 2 ? look.color.darker(140) : look.color;
    if (old)
        color = QColor(0xd0, 0xd0, 0xd0);
    const Hatch hatch = Hatch((static_cast<int>(look.hatch) + round) % 8);
    painter.save();
    painter.fillRect(box, color);
    const QColor ink =
        old ? QColor(0x90, 0x90, 0x90) : (color.lightness() > 140 ? Qt::black : Qt::white);
    painter.setPen(QPen(ink, 0.5 * m_unit));
    painter.setBrush(Qt::NoBrush);
    drawHatch(painter, box, hatch, 3.5 * m_unit);
    painter.setPen(QPen(old ? QColor(0x80, 0x80, 0x80) : Qt::black, 0.5 * m_unit));
    painter.drawRect(box);
    painter.restore();
}
