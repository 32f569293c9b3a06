#pragma once

#include "reports/reportdocument.h"
#include "storage/tableresult.h"
#include "weighings/weighingsformat.h"
#include "weighings/weighingsview.h"

#include <QDate>
#include <QList>
#include <QLocale>
#include <QString>

#include <optional>

// What the shipping report is made of besides the rows: the date picker's date and the component
// box's number for the header, the grid's visible columns in their order, its formats and the
// size of its font, and the program's title for the page footer.
struct WeighingsReportRequest {
    QDate date;
    int component = 0;
    QList<WeighingsReportColumn> columns;
    QLocale locale;
    qreal fontPointSize = 8;
    QString programTitle;
};

// "Отчет по отгрузкам за dd.mm.yyyy".
QString weighingsReportTitle(QDate date);
// The header's second line, which names the component the report counts.
QString weighingsReportComponentLine(int component);

// The shipping report of the grid's view (`view` as the table filters it): a snapshot of its rows
// with their count and sum taken now (WeighingsSnapshot), so that the pages, "из M" and the
// footer agree however many weighings are stored while the report is shown or printed.
TableResult<ReportDocument> weighingsReport(const QString& tableFile,
                                            const std::optional<ViewFilter>& view,
                                            const WeighingsReportRequest& request);
