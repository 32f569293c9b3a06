#include "central/centralrefill.h"

#include "central/centraloutbox.h"
#include "central/centralrowarrays.h"
#include "storage/postgresconnection.h"
#include "storage/postgresdeadline.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

// Rows of the table sent per statement, as the forwarder's chunks.
constexpr int SendRows = 5000;
// The comparing statements go over every row of the station: they may take longer than the
// forwarding's statements, for the few times a central side is found behind.
constexpr int CompareSeconds = 120;

} // namespace

CentralRefill::CentralRefill(PostgresConnection& connection, QString station, QString stationKey)
    : m_connection(connection)
    , m_db(connection.database())
    , m_station(std::move(station))
    , m_stationKey(std::move(stationKey)) {}

CentralRefill::Outcome CentralRefill::failed(const QSqlError& error) {
    Outcome outcome;
    outcome.error = m_connection.reasonOf(error);
    m_connection.rollback();
    return outcome;
}

bool CentralRefill::sendTable(QSqlQuery& query, CentralOutbox& outbox, qint64 seq,
                              Outcome& outcome) {
    qint64 after = 0;
    for (;;) {
        const CentralOutbox::Chunk chunk = outbox.readTable(after, SendRows, seq);
        if (!chunk.error.isEmpty()) {
            outcome.error = chunk.error;
            outcome.tableFailed = true;
            return false;
        }
        if (chunk.entries.isEmpty())
            return true;
        CentralRowArrays rows;
        for (const OutboxEntry& entry : chunk.entries)
            rows.add(entry);
        query.prepare(QStringLiteral(
            "INSERT INTO kdm_refill SELECT * FROM unnest(?::bigint[], ?::bigint[], "
            "?::timestamp[], ?::float8[], ?::bigint[], ?::date[], ?::timestamptz[], ?::bigint[])"));
        for (const QString& array : rows.arrays())
            query.addBindValue(array);
        if (!m_connection.exec(query))
            return false;
        outcome.compared += chunk.entries.size();
        after = chunk.entries.last().rowId;
    }
}

CentralRefill::Outcome CentralRefill::run(CentralOutbox& outbox) {
    if (!m_connection.begin())
        return failed(m_db.lastError());
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("SELECT station_key FROM kdm_stations WHERE name = ? FOR UPDATE"));
    query.addBindValue(m_station);
    if (!m_connection.exec(query) || !query.next())
        return failed(query.lastError());
    if (query.value(0).toString() != m_stationKey) {
        Outcome outcome = failed({});
        outcome.error = QStringLiteral("station \"%1\" is registered for another weighings table")
                            .arg(m_station);
        return outcome;
    }
    if (!m_connection.exec(
            query, QStringLiteral("SET LOCAL statement_timeout = %1").arg(CompareSeconds * 1000)) ||
        !m_connection.exec(
            query, QStringLiteral("CREATE TEMPORARY TABLE kdm_refill (local_rowid bigint PRIMARY "
                                  "KEY, number bigint, weighed_at timestamp, weight float8, "
                                  "component bigint, storage_date date, stored_at timestamptz, "
                                  "outbox_seq bigint) ON COMMIT DROP")))
        return failed(query.lastError());

    const CentralOutbox::Snapshot snapshot = outbox.beginSnapshot();
    Outcome outcome;
    if (!snapshot.error.isEmpty()) {
        outcome = failed({});
        outcome.error = snapshot.error;
        outcome.tableFailed = true;
        return outcome;
    }
    const bool sent = sendTable(query, outbox, snapshot.lastSeq, outcome);
    outbox.endSnapshot();
    if (!sent) {
        const Outcome failure = failed(query.lastError());
        if (!outcome.tableFailed)
            outcome.error = failure.error;
        outcome.compared = 0;
        return outcome;
    }

    const PostgresDeadline::Call longCall(
        m_connection.deadline(),
        std::chrono::seconds(CompareSeconds + m_connection.timeouts().stall));
    // A temporary table has no statistics until asked: without them the comparisons below would
    // be planned for a handful of rows.
    if (!query.exec(QStringLiteral("ANALYZE kdm_refill")))
        return failed(query.lastError());
    // The rows a statement changed, -1 when it failed.
    auto affected = [&](const QString& sql, const QVariantList& values) -> qint64 {
        query.prepare(sql);
        for (const QVariant& value : values)
            query.addBindValue(value);
        return query.exec() ? query.numRowsAffected() : -1;
    };
    // Deleted at the station since: marked, as a deletion that came through the outbox is.
    outcome.deleted = affected(
        QStringLiteral("UPDATE kdm_weighings w SET deleted_at = now(), deleted_by = w.station "
                       "WHERE w.station = ? AND w.deleted_at IS NULL AND NOT EXISTS (SELECT 1 "
                       "FROM kdm_refill r WHERE r.local_rowid = w.local_rowid)"),
        {m_station});
    if (outcome.deleted >= 0)
        outcome.corrected = affected(
            QStringLiteral("UPDATE kdm_weighings w SET number = r.number, weighed_at = "
                           "r.weighed_at, weight = r.weight, component = r.component, "
                           "storage_date = r.storage_date, corrected_at = now() FROM kdm_refill r "
                           "WHERE w.station = ? AND w.deleted_at IS NULL AND w.local_rowid = "
                           "r.local_rowid AND (w.number, w.weighed_at, w.weight, w.component, "
                           "w.storage_date) IS DISTINCT FROM (r.number, r.weighed_at, r.weight, "
                           "r.component, r.storage_date)"),
            {m_station});
    // Rows added here carry the seq up to which the table was read; the moment they were stored
    // at the station is not known.
    if (outcome.deleted >= 0 && outcome.corrected >= 0)
        outcome.added = affected(
            QStringLiteral("INSERT INTO kdm_weighings (station, local_rowid, number, weighed_at, "
                           "weight, component, storage_date, outbox_seq) SELECT ?, r.local_rowid, "
                           "r.number, r.weighed_at, r.weight, r.component, r.storage_date, "
                           "r.outbox_seq FROM kdm_refill r WHERE NOT EXISTS (SELECT 1 FROM "
                           "kdm_weighings l WHERE l.station = ? AND l.local_rowid = "
                           "r.local_rowid AND l.deleted_at IS NULL)"),
            {m_station, m_station});
    if (outcome.deleted < 0 || outcome.corrected < 0 || outcome.added < 0)
        return failed(query.lastError());
    query.prepare(QStringLiteral(
        "UPDATE kdm_stations SET last_seq = ?, last_forwarded_at = now() WHERE name = ?"));
    query.addBindValue(snapshot.lastSeq);
    query.addBindValue(m_station);
    if (!query.exec() || !m_db.commit())
        return failed(query.lastError().isValid() ? query.lastError() : m_db.lastError());
    // Committed: every change up to the snapshot's seq is the central side's now.
    outbox.trimThrough(snapshot.lastSeq);
    outcome.lastSeq = snapshot.lastSeq;
    return outcome;
}
