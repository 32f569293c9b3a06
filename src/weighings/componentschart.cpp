#include "weighings/componentschart.h"

#include "charts/trendchart.h"

#include <cmath>
#include <limits>

double componentSumValue(const QString& text, const QLocale& locale) {
    QString plain = text.trimmed();
    plain.replace(locale.decimalPoint(), QStringLiteral("."));
    bool ok = false;
    const double value = QLocale::c().toDouble(plain, &ok);
    return ok && std::isfinite(value) ? value : std::numeric_limits<double>::quiet_NaN();
}

BarChartData componentTotalsChart(const QList<ComponentsListRow>& rows, const QList<bool>& old,
                                  const QLocale& locale) {
    BarChartData data;
    data.locale = locale;
    data.title = QStringLiteral("Суммы по компонентам");
    data.largestWord = QStringLiteral("наибольшая");
    data.valueTitle = QStringLiteral("Сумма");
    data.barLabelsTitle = QStringLiteral("Над столбцами — число отвесов");
    data.categoryTitle = QStringLiteral("Компонент");
    data.seriesNames = {QStringLiteral("Сумма")};
    data.legend = false;
    data.oldNote = QStringLiteral("Не прочитано заново с тех пор, как пропала связь или был "
                                  "остановлен сбор данных");
    data.valueText = [locale](double value) { return trendValueText(value, locale); };
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const ComponentsListRow& row = rows.at(i);
        data.barTitles.append(QStringLiteral("Компонент %1").arg(row.caption));
        data.barShortLabels.append(row.caption);
        const double sum = componentSumValue(row.sum, locale);
        // A sum that is no number stands as no bar; the cursor still names the component.
        data.values.append(QList<double>{std::isfinite(sum) ? sum : 0.0});
        data.barLabels.append(row.count.trimmed());
        data.oldBars.append(old.value(i, false));
    }
    return data;
}
