#include "web/chartfigure.h"

#include "charts/chart.h"
#include "web/html.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

// Where the program has no Qt SVG (its Windows build): the same chart painted into an image twice
// the page's size, for sharp lines on a phone and on paper.
QString chartFigure(const Chart& chart, QSize size) {
    QImage image(size * 2, QImage::Format_RGB32);
    image.setDevicePixelRatio(2);
    image.fill(Qt::white);
    const QRectF area(QPointF(0, 0), QSizeF(size));
    QString summary;
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        chart.paint(painter, area);
        summary = chart.summary(image, area);
    }
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral(
               "<figure><img class=\"chart\" src=\"data:image/png;base64,%1\" alt=\"%2\" "
               "width=\"%3\" height=\"%4\"><figcaption>%5</figcaption></figure>")
        .arg(QString::fromLatin1(buffer.data().toBase64()), Html::escape(chart.name()))
        .arg(size.width())
        .arg(size.height())
        .arg(Html::escape(summary));
}
