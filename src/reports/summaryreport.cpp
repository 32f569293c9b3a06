#include "reports/summaryreport.h"

#include "reports/csvformat.h"
#include "weighings/weighingsformat.h"

namespace {

// Widths of the printed columns, in points.
const qreal ComponentWidth = 100;
const qreal CountWidth = 120;
const qreal SumWidth = 140;

} // namespace

QString summaryTitle(const ComponentSummary& summary) {
    const QString format = QStringLiteral("dd.MM.yyyy");
    return QStringLiteral("Сводка по компонентам с %1 по %2")
        .arg(summary.from.toString(format), summary.to.toString(format));
}

QString summaryChoiceLine(const ComponentSummary& summary) {
    return summary.choice.isAll() ? QString()
                                  : QStringLiteral("Компоненты: ") + summary.choice.text();
}

QStringList summaryColumnTitles() {
    return {weighingsColumnTitle(ColumnComponent), weighingsCountTitle(), weighingsSumTitle()};
}

QString summaryTotalTitle() {
    return QStringLiteral("Итого");
}

ReportDocument summaryReport(const ComponentSummary& summary, const QLocale& locale,
                             const QString& programTitle, std::shared_ptr<const Chart> chart) {
    ReportDocument document;
    document.header = {summaryTitle(summary)};
    if (const QString choice = summaryChoiceLine(summary); !choice.isEmpty())
        document.header.append(choice);
    const QStringList titles = summaryColumnTitles();
    document.columns = {{titles.at(0), ComponentWidth, Qt::AlignLeft},
                        {titles.at(1), CountWidth, Qt::AlignRight},
                        {titles.at(2), SumWidth, Qt::AlignRight}};
    QList<QStringList> rows;
    for (const ComponentTotal& total : summary.components) {
        rows.append({QString::number(total.component), QString::number(total.count),
                     weighingsSumDisplay(total.sum, locale)});
    }
    document.rows = std::make_shared<ReportRowList>(rows);
    document.closingRows = {{{summaryTotalTitle(), Qt::AlignLeft},
                             {QString::number(summary.count), Qt::AlignRight},
                             {weighingsSumDisplay(summary.total, locale), Qt::AlignRight}}};
    document.footer = reportFooterText(programTitle);
    document.figure = std::move(chart);
    return document;
}

QByteArray summaryCsv(const ComponentSummary& summary) {
    QByteArray out = Csv::byteOrderMark();
    out.append(Csv::textLine(summaryColumnTitles()));
    for (const ComponentTotal& total : summary.components) {
        Csv::appendInteger(out, total.component, true);
        Csv::appendInteger(out, total.count);
        Csv::appendSum(out, total.sum);
        Csv::endLine(out);
    }
    Csv::appendText(out, summaryTotalTitle(), true);
    Csv::appendInteger(out, summary.count);
    Csv::appendSum(out, summary.total);
    Csv::endLine(out);
    return out;
}
