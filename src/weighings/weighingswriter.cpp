#include "weighings/weighingswriter.h"

#include "weighings/weighingsfile.h"
#include "weighings/weighingsschema.h"

#include <QSqlQuery>
#include <QVariant>

#include <limits>

namespace {

const QString WriteStoredCounter =
    QStringLiteral("INSERT INTO kdm_state (id, stored_counter) VALUES (1, ?) "
                   "ON CONFLICT (id) DO UPDATE SET stored_counter = excluded.stored_counter");

} // namespace

WeighingsWriter::WeighingsWriter(WeighingsFile& file)
    : m_file(file)
    , m_connection(file.connection()) {}

TableResult<qint64> WeighingsWriter::appendRow(const WeighingRow& row,
                                               std::optional<quint32> storedCounter) {
    const TableAction what = TableAction::Store;
    if (!m_connection.isOpen())
        return failedResult<qint64>(m_connection.notOpen(what));
    qint64 rowid = 0;
    const QString reason = m_connection.inWriteTransaction([&] {
        if (storedCounter && !m_file.hasStateTable()) {
            if (const QString r = m_connection.execute(WeighingsSchema::CreateStateTable);
                !r.isEmpty())
                return r;
        }
        QString r = m_connection.execute(
            QStringLiteral("INSERT INTO weights_data "
                           "(DateTime, Weight, Component, ID, CompDateTime) "
                           "VALUES (?, ?, ?, ?, ?)"),
            {weighingDateTimeText(row.DateTime), row.Weight, row.Component, row.ID,
             weighingDateText(row.CompDateTime)},
            [&](QSqlQuery& query) { rowid = query.lastInsertId().toLongLong(); });
        if (r.isEmpty() && storedCounter)
            r = m_connection.execute(WriteStoredCounter, {static_cast<qint64>(*storedCounter)});
        return r;
    });
    if (!reason.isEmpty())
        return failedResult<qint64>(m_connection.failure(what, reason));
    if (storedCounter)
        m_file.stateTableMade();
    m_connection.noteAppended();
    return {rowid, {}};
}

TableResult<qint64> WeighingsWriter::append(const WeighingRow& row) {
    return appendRow(row, std::nullopt);
}

TableResult<qint64> WeighingsWriter::appendWeighing(const WeighingRow& row,
                                                    quint32 newStoredCounter) {
    return appendRow(row, newStoredCounter);
}

TableResult<std::optional<quint32>> WeighingsWriter::storedCounter() {
    const TableAction what = TableAction::ReadCounter;
    if (!m_connection.isOpen())
        return failedResult<std::optional<quint32>>(m_connection.notOpen(what));
    // The state table may have been made by another instance since this one opened the file.
    bool hasState = false;
    QString reason = m_connection.execute(
        QStringLiteral("SELECT count(*) FROM sqlite_master "
                       "WHERE type = 'table' AND name = 'kdm_state'"),
        {}, [&](QSqlQuery& query) { hasState = query.next() && query.value(0).toInt() > 0; });
    std::optional<qint64> value;
    bool isNumber = false;
    if (reason.isEmpty() && hasState) {
        reason = m_connection.execute(
            QStringLiteral("SELECT stored_counter FROM kdm_state WHERE id = 1"), {},
            [&](QSqlQuery& query) {
                if (query.next())
                    value = query.value(0).toLongLong(&isNumber);
            });
    }
    if (!reason.isEmpty())
        return failedResult<std::optional<quint32>>(m_connection.failure(what, reason));
    // A value no counter can have (the file was edited) counts as absent, so ID_old is used.
    if (!value || !isNumber || *value < 0 || *value > std::numeric_limits<quint32>::max())
        return {std::nullopt, {}};
    return {static_cast<quint32>(*value), {}};
}

TableStatus WeighingsWriter::setStoredCounter(quint32 counter) {
    const TableAction what = TableAction::StoreCounter;
    if (!m_connection.isOpen())
        return m_connection.notOpen(what);
    const QString reason = m_connection.inWriteTransaction([&] {
        const QString r = m_connection.execute(WeighingsSchema::CreateStateTable);
        return r.isEmpty()
                   ? m_connection.execute(WriteStoredCounter, {static_cast<qint64>(counter)})
                   : r;
    });
    if (!reason.isEmpty())
        return m_connection.failure(what, reason);
    m_file.stateTableMade();
    return {};
}

TableResult<std::optional<LastWeighing>> WeighingsWriter::lastRow() {
    const TableAction what = TableAction::ReadLast;
    if (!m_connection.isOpen())
        return failedResult<std::optional<LastWeighing>>(m_connection.notOpen(what));
    std::optional<LastWeighing> last;
    const QString reason = m_connection.execute(
        QStringLiteral("SELECT rowid, ID, Weight, DateTime FROM weights_data ORDER BY rowid DESC "
                       "LIMIT 1"),
        {}, [&](QSqlQuery& query) {
            if (!query.next())
                return;
            const QVariant weight = query.value(2);
            last = LastWeighing{
                query.value(0).toLongLong(), static_cast<qint32>(query.value(1).toLongLong()),
                weight.isNull() ? std::numeric_limits<double>::quiet_NaN() : weight.toDouble(),
                weighingDateTimeFromText(query.value(3).toString())};
        });
    if (!reason.isEmpty())
        return failedResult<std::optional<LastWeighing>>(m_connection.failure(what, reason));
    return {last, {}};
}

TableResult<bool> WeighingsWriter::updateLastWeight(double weight) {
    const TableAction what = TableAction::Correct;
    if (!m_connection.isOpen())
        return failedResult<bool>(m_connection.notOpen(what));
    // One statement is one transaction: the last row is found and changed under one lock.
    bool changed = false;
    const QString reason = m_connection.execute(
        QStringLiteral("UPDATE weights_data SET Weight = ? "
                       "WHERE rowid = (SELECT max(rowid) FROM weights_data)"),
        {weight}, [&](QSqlQuery& query) { changed = query.numRowsAffected() > 0; });
    if (!reason.isEmpty())
        return failedResult<bool>(m_connection.failure(what, reason));
    return {changed, {}};
}

TableResult<int> WeighingsWriter::deleteRows(const QList<qint64>& rowids) {
    const TableAction what = TableAction::Delete;
    if (!m_connection.isOpen())
        return failedResult<int>(m_connection.notOpen(what));
    if (rowids.isEmpty())
        return {0, {}};
    int deleted = 0;
    const QString reason = m_connection.inWriteTransaction([&] {
        for (const qint64 rowid : rowids) {
            const QString r = m_connection.execute(
                QStringLiteral("DELETE FROM weights_data WHERE rowid = ?"), {rowid},
                [&](QSqlQuery& query) { deleted += query.numRowsAffected(); });
            if (!r.isEmpty())
                return r;
        }
        return QString();
    });
    if (!reason.isEmpty())
        return failedResult<int>(m_connection.failure(what, reason));
    m_connection.noteRemoved();
    return {deleted, {}};
}
