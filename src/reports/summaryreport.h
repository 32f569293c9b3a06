#pragma once

#include "reports/componentsummary.h"
#include "reports/reportdocument.h"

#include <QByteArray>
#include <QLocale>
#include <QString>
#include <QStringList>

// The period summary by component, as shown, printed and written to CSV.

// "Сводка по компонентам с dd.mm.yyyy по dd.mm.yyyy".
QString summaryTitle(const ComponentSummary& summary);
// "Компоненты: 1, 3, 5-7" when the summary takes some components only; empty when it takes all.
QString summaryChoiceLine(const ComponentSummary& summary);
// Titles of its three columns: component, count of weighings, sum of weighings.
QStringList summaryColumnTitles();
// The last line's first cell.
QString summaryTotalTitle();

// The summary as a report: its title and the components chosen at the top, one row per component,
// the grand total under them; the production chart, when given, on a page of its own after them.
ReportDocument summaryReport(const ComponentSummary& summary, const QLocale& locale,
                             const QString& programTitle, std::shared_ptr<const Chart> chart = {});

// The summary as a whole CSV file (csvformat.h): titles, one line per component, the total.
QByteArray summaryCsv(const ComponentSummary& summary);
