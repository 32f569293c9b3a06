#pragma once

#include "charts/chart.h"
#include "charts/chartscale.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QStringList>

#include <functional>
#include <memory>

// What a bar chart shows: bars in a row, each split into stacked pieces, one per series.
struct BarChartData {
    QString title;
    QString name;   // what a screen reader calls it; the title when empty
    QString period; // said after the title in the summary ("01.12–13.12.2026")
    QString largestWord = QStringLiteral("наибольший"); // agrees with the title's noun
    QString valueTitle;                                 // over the value axis ("Вес")
    QString categoryTitle;       // under the bars ("Дата", "Час", "Компонент")
    QStringList seriesNames;     // the legend, one name per series
    QList<int> seriesLooks;      // the fill of each series (ChartStyle::fillSeries); index if empty
    QStringList barTitles;       // each bar's name at the cursor ("01.03.2026")
    QStringList barShortLabels;  // each bar's label on the axis when barStarts is empty
    QList<QDateTime> barStarts;  // when set, the axis is labelled on round times (timeTicks())
    QList<QList<double>> values; // [bar][series]
    QStringList barLabels;       // a text over each bar (its count), or none
    QString barLabelsTitle;      // what the texts over the bars are, beside the value axis's title
    QList<bool> oldBars;         // bars whose values are not current: drawn grey
    QString oldNote;             // said at the cursor over an old bar
    bool legend = true;
    QLocale locale;
    // A value as the cursor tells it; the locale's number when unset.
    std::function<QString(double)> valueText;
};

// Stacked bars on a value axis from zero, the axis labelled on round values, the bars on round
// times or by their labels, thinned so that labels never overlap.
class BarChart : public Chart {
public:
    explicit BarChart(BarChartData data);

    const BarChartData& data() const { return m_data; }
    void paint(QPainter& painter, const QRectF& area) const override;
    QString cursorText(const QPaintDevice& device, const QRectF& area,
                       QPointF point) const override;
    // The middle of each bar, at the top of the plot: the cursor tells the bar's total there.
    QList<QPointF> cursorStops(const QPaintDevice& device, const QRectF& area) const override;
    qreal narrowestBar(const QPaintDevice& device, const QRectF& area) const override;
    QString name() const override;
    // "<title>, <period>: всего <sum>, наибольший <bar> — <value>".
    QString summary(const QPaintDevice& device, const QRectF& area) const override;

    // The bars labelled on the axis when `maxLabels` fit: bar index and label.
    QList<QPair<int, QString>> axisLabels(int maxLabels) const;

private:
    struct Layout {
        QRectF plot;
        ChartScale scale;
        qreal slot = 0; // width given to one bar
        qreal legendTop = 0;
        qreal valueTitleTop = 0;
    };
    Layout layout(const QPaintDevice& device, const QRectF& area) const;
    static qreal barWidth(const Layout& at, qreal unit);
    QString valueString(double value) const;
    int lookOf(int series) const;

    BarChartData m_data;
    double m_low = 0.0;
    double m_high = 0.0;
};

// Several charts one above the other in one area (weight over count), each its share of the height.
class ChartColumn : public Chart {
public:
    explicit ChartColumn(QString name = {});

    void append(std::shared_ptr<const Chart> chart, qreal share = 1.0);
    void paint(QPainter& painter, const QRectF& area) const override;
    QString cursorText(const QPaintDevice& device, const QRectF& area,
                       QPointF point) const override;
    // The stops of the first chart that has any: the charts below show the same bars.
    QList<QPointF> cursorStops(const QPaintDevice& device, const QRectF& area) const override;
    qreal narrowestBar(const QPaintDevice& device, const QRectF& area) const override;
    QString name() const override { return m_name; }
    // The summaries of the charts, top to bottom.
    QString summary(const QPaintDevice& device, const QRectF& area) const override;
    qsizetype size() const { return m_charts.size(); }
    const Chart& at(qsizetype i) const { return *m_charts.at(i); }

private:
    QList<QRectF> areas(const QRectF& area) const;

    QString m_name;
    QList<std::shared_ptr<const Chart>> m_charts;
    QList<qreal> m_shares;
};

// The same values in bars of different widths, finest first (days, weeks, months): drawn is the
// first whose bars are at least minimumBar() wide in the area, the last when none is, so that a
// long period never turns into hairlines on screen or on paper. The titles say which it is.
class BarsByRoom : public Chart {
public:
    void append(std::shared_ptr<const Chart> chart);
    // 3 pixels on screen, as wide on paper (2.25 points), never less than 3 device pixels.
    static qreal minimumBar(const QPaintDevice& device);
    // The one drawn into `area` of `device`; none while empty.
    const Chart* chosen(const QPaintDevice& device, const QRectF& area) const;

    void paint(QPainter& painter, const QRectF& area) const override;
    QString cursorText(const QPaintDevice& device, const QRectF& area,
                       QPointF point) const override;
    QList<QPointF> cursorStops(const QPaintDevice& device, const QRectF& area) const override;
    qreal narrowestBar(const QPaintDevice& device, const QRectF& area) const override;
    QString name() const override;
    QString summary(const QPaintDevice& device, const QRectF& area) const override;

private:
    QList<std::shared_ptr<const Chart>> m_charts;
};
