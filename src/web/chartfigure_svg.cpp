#include "web/chartfigure.h"

#include "charts/chart.h"
#include "web/html.h"

#include <QBuffer>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgGenerator>

QString chartFigure(const Chart& chart, QSize size) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator svg;
    svg.setOutputDevice(&buffer);
    svg.setSize(size);
    svg.setViewBox(QRect(QPoint(0, 0), size));
    svg.setResolution(96);
    // The generator writes its title as given, unescaped: a station's or component's name in it
    // would be markup in the page.
    svg.setTitle(Html::escape(chart.name()));
    const QRectF area(QPointF(0, 0), QSizeF(size));
    QString summary;
    {
        QPainter painter(&svg);
        painter.setRenderHint(QPainter::Antialiasing);
        chart.paint(painter, area);
        summary = chart.summary(svg, area);
    }
    // Inline in the page: without the XML declaration, as wide as the page allows, and without
    // the empty groups the generator writes for every change of pen or font (a third of a chart
    // of many bars).
    const QByteArray& data = buffer.data();
    QByteArray svgText;
    svgText.reserve(data.size());
    qsizetype at = data.indexOf("<svg");
    while (at >= 0 && at < data.size()) {
        const qsizetype group = data.indexOf("\n<g ", at);
        if (group < 0) {
            svgText.append(data.mid(at));
            break;
        }
        svgText.append(data.mid(at, group - at));
        const qsizetype opened = data.indexOf(">", group);
        const qsizetype closed = data.indexOf("</g>", opened);
        if (opened < 0 || closed < 0) {
            svgText.append(data.mid(group));
            break;
        }
        // A group holding another (the outermost holds them all) is kept, its inner ones looked at.
        if (const qsizetype inner = data.indexOf("<g ", opened); inner >= 0 && inner < closed) {
            svgText.append(data.mid(group, opened + 1 - group));
            at = opened + 1;
            continue;
        }
        const bool empty = data.mid(opened + 1, closed - opened - 1).trimmed().isEmpty();
        if (!empty)
            svgText.append(data.mid(group, closed + 4 - group));
        at = closed + 4;
    }
    QString text = QString::fromUtf8(svgText);
    text.replace(QRegularExpression(QStringLiteral("^<svg width=\"[^\"]*\" height=\"[^\"]*\"")),
                 QStringLiteral("<svg role=\"img\" aria-label=\"%1\" class=\"chart\"")
                     .arg(Html::escape(chart.name())));
    return QStringLiteral("<figure>") + text + QStringLiteral("<figcaption>") +
           Html::escape(summary) + QStringLiteral("</figcaption></figure>");
}
