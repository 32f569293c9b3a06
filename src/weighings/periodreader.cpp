#include "weighings/periodreader.h"

#include "weighings/weighingrow.h"
#include "weighings/weighingsfile.h"

#include <QSqlQuery>
#include <QVariant>

#include <limits>

PeriodReader::PeriodReader(WeighingsFile& file)
    : m_connection(file.connection()) {}

TableResult<QList<ComponentTotal>> PeriodReader::totalsByComponent(QDate from, QDate to) {
    const TableAction what = TableAction::SumByComponent;
    if (!m_connection.isOpen())
        return failedResult<QList<ComponentTotal>>(m_connection.notOpen(what));
    // The range is a range of the filter index's first column: SQLite reads only that stretch of
    // the index and groups it, whatever the size of the table.
    const QString where = QStringLiteral(" FROM weights_data WHERE CompDateTime >= ? AND "
                                         "CompDateTime <= ? GROUP BY Component ORDER BY Component");
    const QVariantList values{weighingDateText(from), weighingDateText(to)};
    QList<ComponentTotal> totals;
    auto readTotals = [&](bool fixedPoint) {
        return [&totals, fixedPoint](QSqlQuery& query) {
            while (query.next()) {
                ComponentTotal total;
                total.component = query.value(0).toInt();
                total.count = query.value(1).toLongLong();
                const QVariant largest = query.value(3);
                total.sum.fits = fixedPoint && (largest.isNull() ||
                                                largest.toDouble() < WeightSumFixedPointLimit);
                total.sum.tenThousandths = total.sum.fits ? query.value(2).toLongLong() : 0;
                total.sum.total = query.value(4).toDouble();
                totals.append(total);
            }
        };
    };
    QString reason = m_connection.execute(QStringLiteral("SELECT Component, count(*), "
                                                         "SUM(CAST(ROUND(Weight * 10000) AS "
                                                         "INTEGER)), MAX(ABS(Weight)), "
                                                         "TOTAL(Weight)") +
                                              where,
                                          values, readTotals(true));
    if (reason.contains(QStringLiteral("integer overflow"), Qt::CaseInsensitive)) {
        // Beyond the fixed point the sums are only shown, so floating ones will do.
        totals.clear();
        reason = m_connection.execute(
            QStringLiteral("SELECT Component, count(*), NULL, NULL, TOTAL(Weight)") + where, values,
            readTotals(false));
    }
    if (!reason.isEmpty())
        return failedResult<QList<ComponentTotal>>(m_connection.failure(what, reason));
    return {totals, {}};
}

TableResult<QList<BinTotal>> PeriodReader::totalsByBin(QDate from, QDate to, bool byHour) {
    const TableAction what = TableAction::SumByComponent;
    if (!m_connection.isOpen())
        return failedResult<QList<BinTotal>>(m_connection.notOpen(what));
    // The same stretch of the filter index as the totals by component, with the same fixed-point
    // sums: added up, the bins give the totals by component exactly. Grouped in the index's own
    // order (date, component), so SQLite needs no sort for days; the hour, last, only splits a
    // day's groups.
    const QString hourOf =
        byHour ? QStringLiteral("substr(DateTime, 12, 2)") : QStringLiteral("NULL");
    const QString groups = byHour ? QStringLiteral("CompDateTime, Component, 2")
                                  : QStringLiteral("CompDateTime, Component");
    const auto sql = [&hourOf, &groups](bool fixedPoint) {
        return QStringLiteral("SELECT CompDateTime, %1, Component, count(*), %2, TOTAL(Weight) "
                              "FROM weights_data WHERE CompDateTime >= ? AND CompDateTime <= ? "
                              "GROUP BY %3")
            .arg(hourOf,
                 fixedPoint ? QStringLiteral("SUM(CAST(ROUND(Weight * 10000) AS INTEGER)), "
                                             "MAX(ABS(Weight))")
                            : QStringLiteral("NULL, NULL"),
                 groups);
    };
    const QVariantList values{weighingDateText(from), weighingDateText(to)};
    QList<BinTotal> totals;
    auto readTotals = [&totals, byHour](bool fixedPoint) {
        return [&totals, byHour, fixedPoint](QSqlQuery& query) {
            while (query.next()) {
                BinTotal total;
                total.day = QDate::fromString(query.value(0).toString().left(10),
                                              QStringLiteral("yyyy-MM-dd"));
                bool readable = false;
                const int hour = query.value(1).toInt(&readable);
                total.hour = !byHour ? -1 : readable && hour >= 0 && hour < 24 ? hour : 0;
                total.component = query.value(2).toInt();
                total.count = query.value(3).toLongLong();
                const QVariant largest = query.value(5);
                total.sum.fits = fixedPoint && (largest.isNull() ||
                                                largest.toDouble() < WeightSumFixedPointLimit);
                total.sum.tenThousandths = total.sum.fits ? query.value(4).toLongLong() : 0;
                total.sum.total = query.value(6).toDouble();
                totals.append(total);
            }
        };
    };
    QString reason = m_connection.execute(sql(true), values, readTotals(true));
    if (reason.contains(QStringLiteral("integer overflow"), Qt::CaseInsensitive)) {
        totals.clear();
        reason = m_connection.execute(sql(false), values, readTotals(false));
    }
    if (!reason.isEmpty())
        return failedResult<QList<BinTotal>>(m_connection.failure(what, reason));
    return {totals, {}};
}

TableResult<bool>
PeriodReader::readRange(const WeighingsRange& range,
                        const std::function<bool(qint64 rows)>& counted,
                        const std::function<bool(const StoredWeighingText& row)>& each) {
    const TableAction what = TableAction::ReadRange;
    if (!m_connection.isOpen())
        return failedResult<bool>(m_connection.notOpen(what));
    QString where =
        QStringLiteral(" FROM weights_data WHERE CompDateTime >= ? AND CompDateTime <= ?");
    QVariantList values{weighingDateText(range.from), weighingDateText(range.to)};
    if (range.component != 0) {
        where += QStringLiteral(" AND Component = ?");
        values << range.component;
    }
    // The count and the rows are read in one transaction, so they agree.
    if (const QString reason = m_connection.execute(QStringLiteral("BEGIN")); !reason.isEmpty())
        return failedResult<bool>(m_connection.failure(what, reason));
    bool complete = true;
    qint64 rows = 0;
    QString reason = m_connection.execute(QStringLiteral("SELECT count(*)") + where, values,
                                          [&](QSqlQuery& query) {
                                              if (query.next())
                                                  rows = query.value(0).toLongLong();
                                          });
    if (reason.isEmpty() && counted && !counted(rows))
        complete = false;
    if (reason.isEmpty() && complete) {
        reason = m_connection.execute(QStringLiteral("SELECT DateTime, Weight, Component, ID") +
                                          where + QStringLiteral(" ORDER BY rowid"),
                                      values, [&](QSqlQuery& query) {
                                          StoredWeighingText row;
                                          while (query.next()) {
                                              row.DateTime = query.value(0).toString();
                                              const QVariant weight = query.value(1);
                                              row.Weight =
                                                  weight.isNull()
                                                      ? std::numeric_limits<double>::quiet_NaN()
                                                      : weight.toDouble();
                                              row.Component = query.value(2).toLongLong();
                                              row.ID = query.value(3).toLongLong();
                                              if (!each(row)) {
                                                  complete = false;
                                                  return;
                                              }
                                          }
                                      });
    }
    m_connection.execute(QStringLiteral("COMMIT"));
    if (!reason.isEmpty())
        return failedResult<bool>(m_connection.failure(what, reason));
    return {complete, {}};
}
