#include "weighings/weighingswriter.h"

#include "weighings/weighingsfile.h"
#include "weighings/weighingsschema.h"

#include <QLocale>
#include <QSqlQuery>
#include <QVariant>

#include <cmath>
#include <limits>

namespace {

const QString WriteStoredCounter =
    QStringLiteral("INSERT INTO kdm_state (id, stored_counter) VALUES (1, ?) "
                   "ON CONFLICT (id) DO UPDATE SET stored_counter = excluded.stored_counter");

const QString SelectRow =
    QStringLiteral("SELECT DateTime, Weight, Component, ID, CompDateTime FROM weights_data "
                   "WHERE rowid = ?");

// A weight as the trail writes it: every digit the table holds, no more.
QString weightText(const QVariant& weight) {
    if (weight.isNull())
        return QStringLiteral("нет");
    if (weight.typeId() != QMetaType::Double)
        return weight.toString();
    return QString::number(weight.toDouble(), 'g', QLocale::FloatingPointShortest);
}

// A row's five columns as the trail's before and after show them.
QString rowText(const QVariantList& c) {
    return QStringLiteral("№%1, %2, компонент %3, вес %4, дата сохранения %5")
        .arg(c.at(3).toString(), c.at(0).toString(), c.at(2).toString(), weightText(c.at(1)),
             c.at(4).toString().left(10));
}

QString rowObject(const QVariant& id) {
    return QStringLiteral("отвес №%1").arg(id.toString());
}

QVariant weightValue(double weight) {
    // SQLite keeps a NaN as NULL: bound and sealed as what the file will hold.
    return std::isnan(weight) ? QVariant(QMetaType::fromType<double>()) : QVariant(weight);
}

bool sameWeight(const QVariant& stored, const QVariant& wanted) {
    if (stored.isNull() || wanted.isNull())
        return stored.isNull() == wanted.isNull();
    return stored.typeId() == QMetaType::Double && stored.toDouble() == wanted.toDouble();
}

} // namespace

WeighingsWriter::WeighingsWriter(WeighingsFile& file)
    : m_file(file)
    , m_connection(file.connection()) {}

QString WeighingsWriter::readRow(qint64 rowid, std::optional<QVariantList>& columns) {
    columns.reset();
    return m_connection.execute(SelectRow, {rowid}, [&](QSqlQuery& query) {
        if (query.next())
            columns = QVariantList{query.value(0), query.value(1), query.value(2), query.value(3),
                                   query.value(4)};
    });
}

TableResult<qint64> WeighingsWriter::appendRow(const WeighingRow& row,
                                               std::optional<quint32> storedCounter) {
    const TableAction what = TableAction::Store;
    if (!m_connection.isOpen())
        return failedResult<qint64>(m_connection.notOpen(what));
    AuditTrail& trail = m_file.trail();
    qint64 rowid = 0;
    const QVariantList columns{weighingDateTimeText(row.DateTime), weightValue(row.Weight),
                               row.Component, row.ID, weighingDateText(row.CompDateTime)};
    const QString reason = trail.inWriteTransaction([&] {
        if (storedCounter && !m_file.hasStateTable()) {
            if (const QString r = m_connection.execute(WeighingsSchema::CreateStateTable);
                !r.isEmpty())
                return r;
        }
        QString r = m_connection.execute(
            QStringLiteral("INSERT INTO weights_data "
                           "(DateTime, Weight, Component, ID, CompDateTime) "
                           "VALUES (?, ?, ?, ?, ?)"),
            columns, [&](QSqlQuery& query) { rowid = query.lastInsertId().toLongLong(); });
        qint64 link = 0;
        if (r.isEmpty())
            r = trail.sealRow(rowid, columns, link);
        if (r.isEmpty())
            r = trail.append({.action = AuditAction::WeighingStore,
                              .object = rowObject(row.ID),
                              .rowId = rowid,
                              .link = link,
                              .after = rowText(columns)},
                             trail.terminalActor());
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

TableStatus WeighingsWriter::setStoredCounter(quint32 counter,
                                              const std::optional<AuditEntry>& record) {
    const TableAction what = TableAction::StoreCounter;
    if (!m_connection.isOpen())
        return m_connection.notOpen(what);
    AuditTrail& trail = m_file.trail();
    const QString reason = trail.inWriteTransaction([&] {
        QString r = m_connection.execute(WeighingsSchema::CreateStateTable);
        if (r.isEmpty())
            r = m_connection.execute(WriteStoredCounter, {static_cast<qint64>(counter)});
        if (r.isEmpty() && record)
            r = trail.append(*record, trail.terminalActor());
        return r;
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
    const QVariant wanted = weightValue(weight);
    // The poll cycle writes the newest weight back at the start of every batch, mostly the same:
    // a read tells whether there is anything to write at all.
    const auto last = lastRow();
    if (!last.ok())
        return failedResult<bool>(m_connection.failure(what, last.error));
    if (!last.value ||
        sameWeight(std::isnan(last.value->Weight) ? QVariant(QMetaType::fromType<double>())
                                                  : QVariant(last.value->Weight),
                   wanted))
        return {false, {}};

    AuditTrail& trail = m_file.trail();
    bool changed = false;
    const QString reason = trail.inWriteTransaction([&]() -> QString {
        // Found again under the lock: another instance may have stored a row since.
        qint64 rowid = 0;
        QString r = m_connection.execute(QStringLiteral("SELECT max(rowid) FROM weights_data"), {},
                                         [&](QSqlQuery& query) {
                                             if (query.next())
                                                 rowid = query.value(0).toLongLong();
                                         });
        std::optional<QVariantList> before;
        if (r.isEmpty() && rowid > 0)
            r = readRow(rowid, before);
        if (!r.isEmpty() || !before || sameWeight(before->at(1), wanted))
            return r;
        r = m_connection.execute(
            QStringLiteral("UPDATE weights_data SET Weight = ? WHERE rowid = ?"), {wanted, rowid});
        QVariantList after = *before;
        after[1] = wanted;
        std::optional<qint64> retired;
        qint64 link = 0;
        if (r.isEmpty())
            r = trail.unsealRow(rowid, retired);
        if (r.isEmpty())
            r = trail.sealRow(rowid, after, link);
        if (r.isEmpty())
            r = trail.append({.action = AuditAction::WeighingCorrect,
                              .object = rowObject(before->at(3)),
                              .rowId = rowid,
                              .link = link,
                              .retiredLink = retired,
                              .before = weightText(before->at(1)),
                              .after = weightText(wanted)},
                             trail.terminalActor());
        changed = r.isEmpty();
        return r;
    });
    if (!reason.isEmpty())
        return failedResult<bool>(m_connection.failure(what, reason));
    return {changed, {}};
}

TableResult<int> WeighingsWriter::deleteRows(const QList<qint64>& rowids, const QString& reason) {
    const TableAction what = TableAction::Delete;
    if (!m_connection.isOpen())
        return failedResult<int>(m_connection.notOpen(what));
    if (rowids.isEmpty())
        return {0, {}};
    const QString why = reason.trimmed();
    if (why.isEmpty())
        return failedResult<int>(
            m_connection.failure(what, QStringLiteral("no reason was given for the deletion"),
                                 QStringLiteral("не указана причина удаления")));
    AuditTrail& trail = m_file.trail();
    const AuditActor actor = trail.currentActor();
    int deleted = 0;
    const QString failure = trail.inWriteTransaction([&] {
        for (const qint64 rowid : rowids) {
            std::optional<QVariantList> row;
            QString r = readRow(rowid, row);
            if (!r.isEmpty())
                return r;
            if (!row)
                continue;
            r = m_connection.execute(QStringLiteral("DELETE FROM weights_data WHERE rowid = ?"),
                                     {rowid},
                                     [&](QSqlQuery& query) { deleted += query.numRowsAffected(); });
            std::optional<qint64> retired;
            if (r.isEmpty())
                r = trail.unsealRow(rowid, retired);
            if (r.isEmpty())
                r = trail.append({.action = AuditAction::WeighingDelete,
                                  .object = rowObject(row->at(3)),
                                  .rowId = rowid,
                                  .retiredLink = retired,
                                  .before = rowText(*row),
                                  .reason = why},
                                 actor);
            if (!r.isEmpty())
                return r;
        }
        return QString();
    });
    if (!failure.isEmpty())
        return failedResult<int>(m_connection.failure(what, failure));
    m_connection.noteRemoved();
    return {deleted, {}};
}
