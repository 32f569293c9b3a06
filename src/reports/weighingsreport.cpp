#include "reports/weighingsreport.h"

#include "weighings/weighingsformat.h"
#include "weighings/weighingssnapshot.h"

namespace {

// The rows of the snapshot as the grid shows them, in the columns the report prints.
class SnapshotRows : public ReportRows {
public:
    SnapshotRows(std::shared_ptr<WeighingsSnapshot> snapshot, QList<int> fields, QLocale locale)
        : m_snapshot(std::move(snapshot))
        , m_fields(std::move(fields))
        , m_locale(std::move(locale)) {}

    qint64 count() const override { return m_snapshot->count(); }

    TableResult<QList<QStringList>> cells(qint64 first, int limit) override {
        const TableResult<QList<StoredWeighing>> rows = m_snapshot->rows(first, limit);
        if (!rows.ok())
            return {{}, rows.error, rows.message};
        QList<QStringList> cells;
        cells.reserve(rows.value.size());
        for (const StoredWeighing& row : rows.value) {
            QStringList texts;
            texts.reserve(m_fields.size());
            for (const int field : m_fields)
                texts.append(weighingCellText(row.row, field, m_locale));
            cells.append(texts);
        }
        return {cells, {}};
    }

private:
    std::shared_ptr<WeighingsSnapshot> m_snapshot;
    QList<int> m_fields;
    QLocale m_locale;
};

} // namespace

QString weighingsReportTitle(QDate date) {
    return QStringLiteral("Отчет по отгрузкам за ") + date.toString(QStringLiteral("dd.MM.yyyy"));
}

QString weighingsReportComponentLine(int component) {
    return QStringLiteral("Компонент ") + QString::number(component);
}

TableResult<ReportDocument> weighingsReport(const QString& tableFile,
                                            const std::optional<ViewFilter>& view,
                                            const WeighingsReportRequest& request) {
    auto snapshot = WeighingsSnapshot::take(tableFile, view);
    if (!snapshot.ok())
        return {{}, snapshot.error, snapshot.message};

    ReportDocument document;
    document.header = {weighingsReportTitle(request.date),
                       weighingsReportComponentLine(request.component)};
    document.bodyPointSize = request.fontPointSize;
    document.footer = reportFooterText(request.programTitle);

    // The grid's footers sit under the columns of their fields, wherever those now stand.
    QList<int> fields;
    QList<ReportCell> titles;
    QList<ReportCell> values;
    for (const WeighingsReportColumn& column : request.columns) {
        fields.append(column.field);
        document.columns.append({weighingsColumnTitle(column.field), column.width, Qt::AlignRight});
        if (column.field == ColumnDateTime) {
            titles.append({weighingsCountTitle(), Qt::AlignLeft});
            values.append({QString::number(snapshot.value->count()), Qt::AlignRight});
        } else if (column.field == ColumnWeight) {
            titles.append({weighingsSumTitle(), Qt::AlignLeft});
            values.append(
                {weighingsSumDisplay(snapshot.value->sum(), request.locale), Qt::AlignRight});
        } else {
            titles.append(ReportCell{});
            values.append(ReportCell{});
        }
    }
    document.closingRows = {titles, values};
    document.rows = std::make_shared<SnapshotRows>(snapshot.value, fields, request.locale);
    return {document, {}};
}
