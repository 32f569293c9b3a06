#include "weighings/weighingsview.h"

#include "weighings/weighingsfile.h"

#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <limits>

namespace {

const QString SelectRows =
    QStringLiteral("SELECT rowid, DateTime, Weight, Component, ID, CompDateTime FROM weights_data");

WeighingRow rowFromQuery(const QSqlQuery& query) {
    WeighingRow row;
    row.DateTime = weighingDateTimeFromText(query.value(1).toString());
    const QVariant weight = query.value(2);
    // SQLite keeps a NaN weight as NULL.
    row.Weight = weight.isNull() ? std::numeric_limits<double>::quiet_NaN() : weight.toDouble();
    row.Component = query.value(3).toInt();
    row.ID = static_cast<qint32>(query.value(4).toLongLong());
    row.CompDateTime = weighingDateTimeFromText(query.value(5).toString()).date();
    return row;
}

} // namespace

WeighingsView::WeighingsView(WeighingsFile& file)
    : m_file(file)
    , m_connection(file.connection())
    , m_seen(m_connection.changes()) {}

void WeighingsView::followChanges() {
    const WeighingsConnection::Changes now = m_connection.changes();
    if (now.resets != m_seen.resets) {
        // Rows went, or the connection was closed, its read transaction with it.
        m_holding = false;
        m_view = {};
        forgetPositions();
    } else if (now.appends != m_seen.appends) {
        // The rows landed past every row of the view: positions already known stay right.
        m_view.valid = false;
    }
    m_seen = now;
}

void WeighingsView::setFilter(QDate date, int component) {
    m_filtered = true;
    m_filterDate = weighingDateText(date);
    m_filterDay = date;
    m_filterComponent = component;
    refresh();
}

std::optional<ViewFilter> WeighingsView::viewFilter() const {
    if (!m_filtered)
        return std::nullopt;
    return ViewFilter{m_filterDay, m_filterComponent};
}

void WeighingsView::clearFilter() {
    m_filtered = false;
    refresh();
}

void WeighingsView::refresh() {
    followChanges();
    m_view = {};
    forgetPositions();
}

void WeighingsView::forgetPositions() {
    m_positions.clear();
}

void WeighingsView::rememberPosition(qint64 position, qint64 rowid) {
    // A bound on the memory a long scroll through a huge view can take.
    if (m_positions.size() >= 100000)
        m_positions.clear();
    m_positions[position] = rowid;
}

QVariantList WeighingsView::filterValues() const {
    return m_filtered ? QVariantList{m_filterDate, m_filterComponent} : QVariantList{};
}

TableStatus WeighingsView::readView() {
    const TableAction what = TableAction::Read;
    if (!m_connection.isOpen())
        return m_connection.notOpen(what);

    // Apart, the count and the bound are each fast (an index count, an index seek); in one
    // statement SQLite walks the rows for both. A read transaction holds them to one state of the
    // file.
    const QString where =
        m_filtered ? QStringLiteral(" WHERE CompDateTime = ? AND Component = ?") : QString();
    const QVariantList values = m_filtered ? filterValues() : QVariantList{};
    Snapshot view;
    view.valid = true;
    // A view held by holdView() is read inside its own read transaction.
    QString reason = m_holding ? QString() : m_connection.execute(QStringLiteral("BEGIN"));
    if (reason.isEmpty()) {
        reason = m_connection.execute(QStringLiteral("SELECT max(rowid) FROM weights_data") + where,
                                      values, [&](QSqlQuery& query) {
                                          if (query.next())
                                              view.highRowid = query.value(0).toLongLong();
                                      });
        if (reason.isEmpty() && !m_filtered) {
            reason = m_file.readKeptRowCount(view.count);
        } else if (reason.isEmpty()) {
            reason =
                m_connection.execute(QStringLiteral("SELECT count(*) FROM weights_data") + where,
                                     values, [&](QSqlQuery& query) {
                                         if (query.next())
                                             view.count = query.value(0).toLongLong();
                                     });
        }
        if (!m_holding)
            m_connection.execute(QStringLiteral("COMMIT"));
    }
    if (!reason.isEmpty())
        return m_connection.failure(what, reason);
    m_view = view;
    return {};
}

TableStatus WeighingsView::ensureRead() {
    followChanges();
    return m_view.valid ? TableStatus{} : readView();
}

TableResult<qint64> WeighingsView::RecordCount() {
    if (const TableStatus read = ensureRead(); !read.ok())
        return failedResult<qint64>(read);
    return {m_view.count, {}};
}

TableResult<WeightSum> WeighingsView::sumOfView() {
    if (const TableStatus read = ensureRead(); !read.ok())
        return failedResult<WeightSum>(read);
    const QString where = m_filtered ? QStringLiteral(" WHERE CompDateTime = ? AND Component = ? "
                                                      "AND rowid <= ?")
                                     : QStringLiteral(" WHERE rowid <= ?");
    const QVariantList values = filterValues() << m_view.highRowid;

    WeightSum sum;
    QString reason = m_connection.execute(
        QStringLiteral("SELECT SUM(CAST(ROUND(Weight * 10000) AS INTEGER)), "
                       "MAX(ABS(Weight)) FROM weights_data") +
            where,
        values, [&](QSqlQuery& query) {
            if (query.next()) {
                sum.tenThousandths = query.value(0).toLongLong();
                const QVariant largest = query.value(1);
                sum.fits = largest.isNull() || largest.toDouble() < WeightSumFixedPointLimit;
            }
        });
    if (reason.contains(QStringLiteral("integer overflow"), Qt::CaseInsensitive)) {
        sum.fits = false;
        reason.clear();
    }
    if (reason.isEmpty() && !sum.fits) {
        // Beyond the fixed point the sum is only shown, never used, so a floating one will do.
        reason =
            m_connection.execute(QStringLiteral("SELECT TOTAL(Weight) FROM weights_data") + where,
                                 values, [&](QSqlQuery& query) {
                                     if (query.next())
                                         sum = {0, false, query.value(0).toDouble()};
                                 });
    }
    if (!reason.isEmpty())
        return failedResult<WeightSum>(m_connection.failure(TableAction::Sum, reason));
    return {sum, {}};
}

TableResult<QList<StoredWeighing>> WeighingsView::rowsOfView(qint64 offset, int limit) {
    if (const TableStatus read = ensureRead(); !read.ok())
        return failedResult<QList<StoredWeighing>>(read);
    if (offset < 0 || limit <= 0 || offset >= m_view.count)
        return {};
    const qint64 wanted = std::min<qint64>(limit, m_view.count - offset);
    const qint64 last = offset + wanted - 1;

    // Seek from the nearest position whose rowid is known, or from either end of the view: SQLite
    // steps over the rows in between inside the index, so the cost is the distance, never the
    // size of the view.
    qint64 forwardSkip = offset;
    std::optional<qint64> forwardFrom;
    if (auto it = m_positions.upper_bound(offset); it != m_positions.begin()) {
        --it;
        forwardSkip = offset - it->first;
        forwardFrom = it->second;
    }
    qint64 backwardSkip = m_view.count - 1 - last;
    qint64 backwardFrom = m_view.highRowid;
    if (auto it = m_positions.lower_bound(last); it != m_positions.end()) {
        backwardSkip = it->first - last;
        backwardFrom = it->second;
    }
    const bool backward = backwardSkip < forwardSkip;

    QString sql = SelectRows + QStringLiteral(" WHERE ");
    if (m_filtered)
        sql += QStringLiteral("CompDateTime = ? AND Component = ? AND ");
    QVariantList values = filterValues();
    if (backward) {
        sql += QStringLiteral("rowid <= ? ORDER BY rowid DESC");
        values << backwardFrom;
    } else if (forwardFrom) {
        sql += QStringLiteral("rowid >= ? AND rowid <= ? ORDER BY rowid");
        values << *forwardFrom << m_view.highRowid;
    } else {
        sql += QStringLiteral("rowid <= ? ORDER BY rowid");
        values << m_view.highRowid;
    }
    sql += QStringLiteral(" LIMIT ? OFFSET ?");
    values << wanted << (backward ? backwardSkip : forwardSkip);

    QList<StoredWeighing> rows;
    rows.reserve(wanted);
    const QString reason = m_connection.execute(sql, values, [&](QSqlQuery& query) {
        while (query.next())
            rows.append({query.value(0).toLongLong(), rowFromQuery(query)});
    });
    if (!reason.isEmpty())
        return failedResult<QList<StoredWeighing>>(m_connection.failure(TableAction::Read, reason));
    if (backward)
        std::reverse(rows.begin(), rows.end());

    if (rows.size() == wanted) {
        rememberPosition(offset, rows.first().rowid);
        rememberPosition(last, rows.last().rowid);
    } else {
        // Rows went missing under the view (deleted by another instance): what is known of
        // positions no longer holds.
        forgetPositions();
    }
    return {rows, {}};
}

TableStatus WeighingsView::holdView() {
    const TableAction what = TableAction::HoldView;
    followChanges();
    if (!m_connection.isOpen())
        return m_connection.notOpen(what);
    if (m_holding)
        return {};
    // SQLite takes the state of the file at the first read after BEGIN, so the view is read at
    // once, inside the transaction.
    if (const QString reason = m_connection.execute(QStringLiteral("BEGIN")); !reason.isEmpty())
        return m_connection.failure(what, reason);
    m_holding = true;
    refresh();
    if (const TableStatus read = readView(); !read.ok()) {
        releaseView();
        return read;
    }
    return {};
}

void WeighingsView::releaseView() {
    followChanges();
    if (!m_holding)
        return;
    m_holding = false;
    m_connection.execute(QStringLiteral("COMMIT"));
    refresh();
}
