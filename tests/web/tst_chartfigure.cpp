// The program's production chart as a figure of a page: the picture (SVG where the program has Qt
// SVG, PNG otherwise; this file is built once for each), named by the chart's name, with the
// chart's sentence under it and every text escaped.

#include "charts/barchart.h"
#include "web/chartfigure.h"

#include <QImage>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QtTest>

class TestChartFigure : public QObject {
    Q_OBJECT

private slots:
    void aChartBecomesANamedFigureWithItsSentence();
};

void TestChartFigure::aChartBecomesANamedFigureWithItsSentence() {
    BarChartData data;
    data.title = QStringLiteral("Вес <отвесов> по дням");
    data.period = QStringLiteral("01.03–03.03.2026");
    data.valueTitle = QStringLiteral("Вес");
    data.seriesNames = {QStringLiteral("Компонент 1"), QStringLiteral("Компонент 2")};
    data.barTitles = {QStringLiteral("01.03.2026"), QStringLiteral("02.03.2026"),
                      QStringLiteral("03.03.2026")};
    data.barShortLabels = {QStringLiteral("01.03"), QStringLiteral("02.03"),
                           QStringLiteral("03.03")};
    data.values = {{10, 5}, {0, 7.5}, {12.25, 1}};
    const BarChart chart(data);
    const QString figure = chartFigure(chart, QSize(600, 300));

    QVERIFY(figure.startsWith(QStringLiteral("<figure>")));
    QVERIFY(figure.endsWith(QStringLiteral("</figcaption></figure>")));
    const QString sentence = QRegularExpression(QStringLiteral("<figcaption>(.*)</figcaption>"))
                                 .match(figure)
                                 .captured(1);
    QVERIFY2(sentence.contains(QStringLiteral("всего")) &&
                 sentence.contains(QStringLiteral("&lt;отвесов&gt;")),
             qPrintable(sentence));
    QVERIFY(!figure.contains(QStringLiteral("<отвесов>")));
#ifdef KDM_FIGURE_PNG
    const QRegularExpressionMatch image =
        QRegularExpression(
            QStringLiteral(
                "<img class=\"chart\" src=\"data:image/png;base64,([^\"]+)\" alt=\"([^\"]+)\" "
                "width=\"600\" height=\"300\">"))
            .match(figure);
    QVERIFY(image.hasMatch());
    QCOMPARE(QImage::fromData(QByteArray::fromBase64(image.captured(1).toLatin1())).size(),
             QSize(1200, 600));
#else
    QVERIFY(figure.contains(QStringLiteral("<svg role=\"img\" aria-label=\"")));
    QVERIFY(figure.contains(QStringLiteral("viewBox=\"0 0 600 300\"")));
    QVERIFY(!figure.contains(QStringLiteral("<?xml")));
    // Not a group left empty by the generator, and every group that is left still closed.
    QVERIFY(!figure.contains(QRegularExpression(QStringLiteral("<g [^>]*>\\s*</g>"))));
    QXmlStreamReader xml(figure);
    while (!xml.atEnd())
        xml.readNext();
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
#endif
}

QTEST_MAIN(TestChartFigure)
#include "tst_chartfigure.moc"
