#include "reports/componentsummary.h"

#include "weighings/weighingsfile.h"

#include <QtNumeric>

#include <algorithm>

namespace {

const int TerminalComponents = 16;

} // namespace

WeightSum addWeightSums(const WeightSum& a, const WeightSum& b) {
    WeightSum sum;
    sum.total = a.total + b.total;
    qint64 fixed = 0;
    sum.fits = a.fits && b.fits && !qAddOverflow(a.tenThousandths, b.tenThousandths, &fixed);
    sum.tenThousandths = sum.fits ? fixed : 0;
    return sum;
}

ComponentSummary componentSummaryOf(QDate from, QDate to, const QList<ComponentTotal>& totals,
                                    const ComponentChoice& choice) {
    ComponentSummary summary;
    summary.from = std::min(from, to);
    summary.to = std::max(from, to);
    summary.choice = choice;
    QList<int> terminalRow(TerminalComponents + 1, -1); // component -> its row, -1 when not chosen
    for (int component = 1; component <= TerminalComponents; ++component) {
        if (choice.contains(component)) {
            terminalRow[component] = int(summary.components.size());
            summary.components.append({component, 0, {}});
        }
    }
    for (const ComponentTotal& total : totals) {
        if (!choice.contains(total.component))
            continue;
        if (total.component >= 1 && total.component <= TerminalComponents)
            summary.components[terminalRow.at(total.component)] = total;
        else
            summary.components.append(total);
        summary.count += total.count;
        summary.total = addWeightSums(summary.total, total.sum);
    }
    return summary;
}

TableResult<ComponentSummary> summarizeComponents(const QString& tableFile, QDate from, QDate to) {
    if (from > to)
        std::swap(from, to);
    WeighingsFile file(tableFile);
    if (const TableStatus opened = file.openForReading(); !opened.ok())
        return {{}, opened.error, opened.message};
    const TableResult<QList<ComponentTotal>> found = PeriodReader(file).totalsByComponent(from, to);
    if (!found.ok())
        return {{}, found.error, found.message};
    return {componentSummaryOf(from, to, found.value), {}};
}
