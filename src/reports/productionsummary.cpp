#include "reports/productionsummary.h"

#include "charts/barchart.h"
#include "weighings/weighingsfile.h"
#include "weighings/weighingsformat.h"

#include <cmath>

TableResult<PeriodSummary> summarizePeriod(const QString& tableFile, QDate from, QDate to,
                                           const ComponentChoice& choice) {
    if (from > to)
        std::swap(from, to);
    ProductionSummary production{StackedBins(from, to), StackedBins(from, to)};
    const bool byHour = production.weights.binSize() == BinSize::Hour;

    WeighingsFile file(tableFile);
    if (const TableStatus opened = file.openForReading(); !opened.ok())
        return {{}, opened.error, opened.message};
    const TableResult<QList<BinTotal>> found = PeriodReader(file).totalsByBin(from, to, byHour);
    if (!found.ok())
        return {{}, found.error, found.message};
    QMap<int, ComponentTotal> byComponent;
    for (const BinTotal& total : found.value) {
        // The grouped query reads the whole period whatever the choice (the index leads with the
        // date), so the choice is applied to its few sums rather than in the query.
        if (!choice.contains(total.component))
            continue;
        const int bin = byHour ? production.weights.binOfHour(total.hour)
                               : production.weights.binOfDay(total.day);
        production.weights.add(bin, total.component, total.sum.total);
        production.counts.add(bin, total.component, double(total.count));
        ComponentTotal& sum = byComponent[total.component];
        sum.component = total.component;
        sum.count += total.count;
        sum.sum = addWeightSums(sum.sum, total.sum);
    }
    return {{componentSummaryOf(from, to, byComponent.values(), choice), production}, {}};
}

namespace {

// How the bars of each size are called in the titles, under the axis and on it.
struct BinWords {
    QString per;
    QString category;
    QString label;
};

BinWords wordsOf(BinSize size) {
    switch (size) {
    case BinSize::Hour:
        return {QStringLiteral("по часам"), QStringLiteral("Час"), QStringLiteral("HH:00")};
    case BinSize::Day:
        break;
    case BinSize::Week:
        return {QStringLiteral("по неделям"), QStringLiteral("Неделя"), QStringLiteral("dd.MM")};
    case BinSize::Month:
        return {QStringLiteral("по месяцам"), QStringLiteral("Месяц"), QStringLiteral("MM.yyyy")};
    }
    return {QStringLiteral("по дням"), QStringLiteral("Дата"), QStringLiteral("dd.MM")};
}

BarChartData barsOf(const StackedBins& bins, const QLocale& locale) {
    const BinWords words = wordsOf(bins.binSize());
    // Hours and days are labelled on round times; weeks and months by their own labels.
    const bool roundTimes = bins.binSize() == BinSize::Hour || bins.binSize() == BinSize::Day;
    BarChartData data;
    data.locale = locale;
    data.categoryTitle = words.category;
    const QList<int> components = bins.series();
    for (const int component : components) {
        data.seriesNames.append(QStringLiteral("Компонент %1").arg(component));
        // Component N keeps its fill whichever others the period holds.
        data.seriesLooks.append(std::max(0, component - 1));
    }
    for (int bin = 0; bin < bins.binCount(); ++bin) {
        data.barTitles.append(bins.binTitle(bin));
        if (roundTimes)
            data.barStarts.append(bins.binStart(bin));
        data.barShortLabels.append(bins.binStart(bin).toString(words.label));
        QList<double> values;
        for (const int component : components)
            values.append(bins.value(bin, component));
        data.values.append(values);
    }
    return data;
}

// "01.12–13.12.2026", "28.12.2025–10.01.2026", "13.12.2026" for one day.
QString periodText(QDate from, QDate to) {
    const QString full = QStringLiteral("dd.MM.yyyy");
    if (from == to)
        return from.toString(full);
    const QString start = from.toString(from.year() == to.year() ? QStringLiteral("dd.MM") : full);
    return start + u'\u2013' + to.toString(full);
}

// A weight sum as the summary table shows it: the sums of a period are whole ten-thousandths, so
// the bars' sums read the same as the table's.
QString sumText(double value, const QLocale& locale) {
    WeightSum sum;
    sum.total = value;
    sum.fits = std::isfinite(value) && std::abs(value) < WeightSumFixedPointLimit;
    sum.tenThousandths = sum.fits ? std::llround(value * 10000.0) : 0;
    return weighingsSumDisplay(sum, locale);
}

std::shared_ptr<const Chart> columnOf(const ProductionSummary& production, const QLocale& locale) {
    const QString per = wordsOf(production.weights.binSize()).per;

    BarChartData weights = barsOf(production.weights, locale);
    const QString period = periodText(production.weights.from(), production.weights.to());
    weights.title = QStringLiteral("Вес отвесов %1").arg(per);
    weights.period = period;
    weights.valueTitle = QStringLiteral("Вес");
    weights.barLabelsTitle = QStringLiteral("Над столбцами — число отвесов");
    weights.valueText = [locale](double value) { return sumText(value, locale); };
    for (int bin = 0; bin < production.counts.binCount(); ++bin) {
        const qint64 count = std::llround(production.counts.binTotal(bin));
        weights.barLabels.append(count > 0 ? QString::number(count) : QString());
    }

    BarChartData counts = barsOf(production.counts, locale);
    counts.title = QStringLiteral("Количество отвесов %1").arg(per);
    counts.period = period;
    counts.largestWord = QStringLiteral("наибольшее");
    counts.valueTitle = QStringLiteral("Отвесов");
    counts.legend = false;
    counts.valueText = [](double value) { return QString::number(std::llround(value)); };

    auto column = std::make_shared<ChartColumn>(QStringLiteral("Вес и количество отвесов"));
    column->append(std::make_shared<BarChart>(std::move(weights)), 3);
    column->append(std::make_shared<BarChart>(std::move(counts)), 2);
    return column;
}

} // namespace

std::shared_ptr<const Chart> productionChart(const ProductionSummary& production,
                                             const QLocale& locale) {
    if (production.weights.binSize() != BinSize::Day)
        return columnOf(production, locale);
    // A day is a bar while the room allows, else a week or a month, on screen and on paper alike.
    auto byRoom = std::make_shared<BarsByRoom>();
    byRoom->append(columnOf(production, locale));
    for (const BinSize size : {BinSize::Week, BinSize::Month}) {
        byRoom->append(
            columnOf({production.weights.grouped(size), production.counts.grouped(size)}, locale));
    }
    return byRoom;
}
