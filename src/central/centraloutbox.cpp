#include "central/centraloutbox.h"

#include "storage/sqlerrorreason.h"
#include "weighings/auditreader.h"
#include "weighings/weighingsschema.h"

#include <QAtomicInteger>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

#include <functional>

namespace {

QAtomicInteger<quint64> connectionSerial;

const QString ChangedAt = QStringLiteral("strftime('%Y-%m-%d %H:%M:%f+00', 'now')");

const QStringList Triggers{QStringLiteral("kdm_outbox_insert"), QStringLiteral("kdm_outbox_update"),
                           QStringLiteral("kdm_outbox_delete")};

QString run(QSqlDatabase db, const QString& sql, const QVariantList& values = {},
            const std::function<void(QSqlQuery&)>& read = {}) {
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        return sqlErrorReason(query.lastError());
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(i, values.at(i));
    if (!query.exec())
        return sqlErrorReason(query.lastError());
    if (read)
        read(query);
    return {};
}

// Whether the file has the audit trail (a table of an earlier version gets it when the program
// first opens it for writing).
QString hasTrail(QSqlDatabase db, bool& present) {
    return run(db,
               QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                              "name = ?"),
               {WeighingsSchema::AuditTableName},
               [&](QSqlQuery& q) { present = q.next() && q.value(0).toInt() > 0; });
}

// Whether the file keeps the positions of other readers of the outbox.
QString hasReaderTable(QSqlDatabase db, bool& present) {
    return run(db,
               QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                              "name = 'kdm_outbox_reader'"),
               {}, [&](QSqlQuery& q) { present = q.next() && q.value(0).toInt() > 0; });
}

} // namespace

CentralOutbox::CentralOutbox(QString tableFile)
    : m_file(std::move(tableFile))
    , m_connectionName(QStringLiteral("kdm_outbox_%1").arg(++connectionSerial)) {}

CentralOutbox::~CentralOutbox() {
    close();
    QSqlDatabase::removeDatabase(m_connectionName);
}

QString CentralOutbox::open() {
    close();
    QSqlDatabase db = QSqlDatabase::contains(m_connectionName)
                          ? QSqlDatabase::database(m_connectionName, false)
                          : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    if (!db.isValid())
        return QStringLiteral("the SQLite driver of Qt is not installed");
    db.setDatabaseName(m_file);
    // The program's poll cycle writes the same file; a writer waits for the other.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open())
        return sqlErrorReason(db.lastError());
    bool hasTable = false;
    QString reason = run(db,
                         QStringLiteral("SELECT count(*) FROM sqlite_master "
                                        "WHERE type = 'table' AND name = 'weights_data'"),
                         {}, [&](QSqlQuery& q) { hasTable = q.next() && q.value(0).toInt() > 0; });
    if (reason.isEmpty() && !hasTable)
        reason = QStringLiteral("the file holds no table weights_data");
    // A trim that a power cut undoes costs nothing: the central side's last seq skips those
    // entries. So this connection's commits need not wait for the disk, but the one that makes
    // the outbox and the station key does (install()).
    if (reason.isEmpty())
        reason = exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
    if (reason.isEmpty())
        reason = readInstalled();
    if (!reason.isEmpty())
        close();
    return reason;
}

void CentralOutbox::close() {
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    if (db.isValid() && db.isOpen())
        db.close();
    m_installed = false;
    m_stationKey.clear();
}

QString CentralOutbox::exec(const QString& sql, const QVariantList& values) {
    return run(QSqlDatabase::database(m_connectionName, false), sql, values);
}

QString CentralOutbox::readInstalled() {
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    int present = 0;
    QString reason = run(db,
                         QStringLiteral("SELECT count(*) FROM sqlite_master WHERE "
                                        "(type = 'table' AND name IN ('kdm_outbox', "
                                        "'kdm_central_station')) OR "
                                        "(type = 'trigger' AND name IN (?, ?, ?))"),
                         {Triggers[0], Triggers[1], Triggers[2]}, [&](QSqlQuery& q) {
                             if (q.next())
                                 present = q.value(0).toInt();
                         });
    if (!reason.isEmpty())
        return reason;
    m_installed = present == 5;
    m_stationKey.clear();
    if (m_installed) {
        reason = run(db, QStringLiteral("SELECT station_key FROM kdm_central_station WHERE id = 1"),
                     {}, [&](QSqlQuery& q) {
                         if (q.next())
                             m_stationKey = q.value(0).toString();
                     });
        if (reason.isEmpty() && m_stationKey.isEmpty())
            m_installed = false;
    }
    return reason;
}

QString CentralOutbox::install() {
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    if (!db.isOpen())
        return QStringLiteral("the table is not open");
    QString reason = exec(QStringLiteral("PRAGMA synchronous = FULL"));
    // Taken at once, so that no row goes in between the backlog and the triggers.
    if (reason.isEmpty())
        reason = exec(QStringLiteral("BEGIN IMMEDIATE"));
    if (!reason.isEmpty())
        return reason;
    auto body = [&]() -> QString {
        // Another instance may have made it while this one waited for the lock.
        if (QString r = readInstalled(); !r.isEmpty() || m_installed)
            return r;
        const QString key = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QStringList statements{
            // Whatever part of it is there (a file edited by hand) is made anew; an outbox
            // that is there keeps its entries and its seq, and the backlog's rows that the
            // central side has already are recognised there by their rowid.
            QStringLiteral("DROP TRIGGER IF EXISTS kdm_outbox_insert"),
            QStringLiteral("DROP TRIGGER IF EXISTS kdm_outbox_update"),
            QStringLiteral("DROP TRIGGER IF EXISTS kdm_outbox_delete"),
            QStringLiteral("CREATE TABLE IF NOT EXISTS kdm_central_station "
                           "(id INTEGER PRIMARY KEY CHECK (id = 1), station_key TEXT NOT NULL)"),
            QStringLiteral(
                "CREATE TABLE IF NOT EXISTS kdm_outbox (seq INTEGER PRIMARY KEY AUTOINCREMENT, "
                "kind TEXT NOT NULL, row_id INTEGER NOT NULL, DateTime TEXT, "
                "Weight REAL, Component INTEGER, ID INTEGER, CompDateTime TEXT, "
                "changed_at TEXT NOT NULL)"),
            QStringLiteral("CREATE TRIGGER kdm_outbox_insert AFTER INSERT ON weights_data BEGIN "
                           "INSERT INTO kdm_outbox (kind, row_id, DateTime, Weight, Component, "
                           "ID, CompDateTime, changed_at) VALUES ('I', new.rowid, new.DateTime, "
                           "new.Weight, new.Component, new.ID, new.CompDateTime, %1); END")
                .arg(ChangedAt),
            // The poll cycle writes the newest weight back at the start of every batch, mostly
            // unchanged: only a change that changes something is one for the central side.
            QStringLiteral("CREATE TRIGGER kdm_outbox_update AFTER UPDATE ON weights_data WHEN "
                           "old.Weight IS NOT new.Weight OR old.DateTime IS NOT new.DateTime OR "
                           "old.Component IS NOT new.Component OR old.ID IS NOT new.ID OR "
                           "old.CompDateTime IS NOT new.CompDateTime BEGIN "
                           "INSERT INTO kdm_outbox (kind, row_id, DateTime, Weight, Component, "
                           "ID, CompDateTime, changed_at) VALUES ('U', new.rowid, new.DateTime, "
                           "new.Weight, new.Component, new.ID, new.CompDateTime, %1); END")
                .arg(ChangedAt),
            QStringLiteral("CREATE TRIGGER kdm_outbox_delete AFTER DELETE ON weights_data BEGIN "
                           "INSERT INTO kdm_outbox (kind, row_id, changed_at) "
                           "VALUES ('D', old.rowid, %1); END")
                .arg(ChangedAt),
            // The backlog: what the table held before, once, in the order it was stored.
            QStringLiteral("INSERT INTO kdm_outbox (kind, row_id, DateTime, Weight, Component, ID, "
                           "CompDateTime, changed_at) SELECT 'I', rowid, DateTime, Weight, "
                           "Component, ID, CompDateTime, %1 FROM weights_data ORDER BY rowid")
                .arg(ChangedAt),
        };
        for (const QString& sql : statements) {
            if (QString r = exec(sql); !r.isEmpty())
                return r;
        }
        return exec(
            QStringLiteral("INSERT INTO kdm_central_station (id, station_key) VALUES (1, ?) "
                           "ON CONFLICT (id) DO NOTHING"),
            {key});
    };
    reason = body();
    if (reason.isEmpty())
        reason = exec(QStringLiteral("COMMIT"));
    if (!reason.isEmpty()) {
        exec(QStringLiteral("ROLLBACK"));
        exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
        m_installed = false;
        return reason;
    }
    exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
    return readInstalled();
}

CentralOutbox::Count CentralOutbox::count() {
    // Entries go in with seqs counting up by one (a rolled back change takes its seq back with
    // it) and go out only from the front, so the count is the span of seqs: two index lookups,
    // where count(*) would read a backlog of millions. Each in a select of its own: SQLite looks
    // a lone min() or max() up in the index, and scans the table for the two in one select.
    Count result;
    result.error =
        run(QSqlDatabase::database(m_connectionName, false),
            QStringLiteral("SELECT (SELECT max(seq) FROM kdm_outbox) - "
                           "(SELECT min(seq) FROM kdm_outbox) + 1, "
                           "(SELECT seq FROM sqlite_sequence WHERE name = 'kdm_outbox')"),
            {}, [&](QSqlQuery& q) {
                if (q.next()) {
                    result.waiting = q.value(0).toLongLong();
                    result.lastSeq = q.value(1).toLongLong();
                } else {
                    // The statement always gives one row: none is a failed read, not an empty
                    // outbox (whose count tells whether the central side has ever had a change).
                    result.error = sqlErrorReason(q.lastError());
                    if (result.error.isEmpty())
                        result.error = QStringLiteral("the outbox's count gave no answer");
                }
            });
    return result;
}

CentralOutbox::Snapshot CentralOutbox::beginSnapshot() {
    Snapshot snapshot;
    // A read transaction starts with its first read: the last seq and the rows read after it are
    // of one state of the file (WAL: the program's writes go on beside it).
    snapshot.error = exec(QStringLiteral("BEGIN"));
    if (snapshot.error.isEmpty())
        snapshot.error = run(QSqlDatabase::database(m_connectionName, false),
                             QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = "
                                            "'kdm_outbox'"),
                             {}, [&](QSqlQuery& q) {
                                 if (q.next())
                                     snapshot.lastSeq = q.value(0).toLongLong();
                             });
    if (!snapshot.error.isEmpty())
        endSnapshot();
    return snapshot;
}

CentralOutbox::Chunk CentralOutbox::readTable(qint64 afterRowId, int limit, qint64 seq) {
    Chunk chunk;
    chunk.error = run(QSqlDatabase::database(m_connectionName, false),
                      QStringLiteral("SELECT rowid, DateTime, Weight, Component, ID, CompDateTime "
                                     "FROM weights_data WHERE rowid > ? ORDER BY rowid LIMIT ?"),
                      {afterRowId, limit}, [&](QSqlQuery& q) {
                          while (q.next()) {
                              OutboxEntry e;
                              e.seq = seq;
                              e.rowId = q.value(0).toLongLong();
                              e.DateTime = q.value(1).toString();
                              if (!q.value(2).isNull())
                                  e.Weight = q.value(2).toDouble();
                              e.Component = q.value(3).toLongLong();
                              e.ID = q.value(4).toLongLong();
                              e.CompDateTime = q.value(5).toString();
                              chunk.entries.append(e);
                          }
                      });
    return chunk;
}

void CentralOutbox::endSnapshot() {
    exec(QStringLiteral("ROLLBACK"));
}

CentralOutbox::Chunk CentralOutbox::read(qint64 afterSeq, int limit) {
    Chunk chunk;
    chunk.error = run(QSqlDatabase::database(m_connectionName, false),
                      QStringLiteral("SELECT seq, kind, row_id, DateTime, Weight, Component, ID, "
                                     "CompDateTime, changed_at FROM kdm_outbox WHERE seq > ? "
                                     "ORDER BY seq LIMIT ?"),
                      {afterSeq, limit}, [&](QSqlQuery& q) {
                          while (q.next()) {
                              OutboxEntry e;
                              e.seq = q.value(0).toLongLong();
                              const QString kind = q.value(1).toString();
                              e.kind = kind.isEmpty() ? '?' : kind.at(0).toLatin1();
                              e.rowId = q.value(2).toLongLong();
                              e.DateTime = q.value(3).toString();
                              if (!q.value(4).isNull())
                                  e.Weight = q.value(4).toDouble();
                              e.Component = q.value(5).toLongLong();
                              e.ID = q.value(6).toLongLong();
                              e.CompDateTime = q.value(7).toString();
                              e.changedAt = q.value(8).toString();
                              chunk.entries.append(e);
                          }
                      });
    return chunk;
}

QString CentralOutbox::trimThrough(qint64 seq) {
    // A file whose outbox has had no other reader has no table of their positions.
    bool readers = false;
    QString reason = hasReaderTable(QSqlDatabase::database(m_connectionName, false), readers);
    if (!reason.isEmpty())
        return reason;
    if (!readers)
        return exec(QStringLiteral("DELETE FROM kdm_outbox WHERE seq <= ?"), {seq});
    // One statement: a reader's position moved meanwhile is seen whole or not at all.
    return exec(QStringLiteral("DELETE FROM kdm_outbox WHERE seq <= ? AND seq <= "
                               "coalesce((SELECT min(seq) FROM kdm_outbox_reader), ?)"),
                {seq, seq});
}

CentralOutbox::Position CentralOutbox::readerPosition(const QString& reader) {
    Position position;
    position.error = exec(QStringLiteral("CREATE TABLE IF NOT EXISTS kdm_outbox_reader "
                                         "(name TEXT PRIMARY KEY, seq INTEGER NOT NULL)"));
    // Just before the front of the outbox: every entry it holds is still to be taken.
    if (position.error.isEmpty())
        position.error =
            exec(QStringLiteral("INSERT OR IGNORE INTO kdm_outbox_reader (name, seq) VALUES (?, "
                                "coalesce((SELECT min(seq) FROM kdm_outbox), (SELECT seq FROM "
                                "sqlite_sequence WHERE name = 'kdm_outbox') + 1, 1) - 1)"),
                 {reader});
    if (position.error.isEmpty())
        position.error = run(QSqlDatabase::database(m_connectionName, false),
                             QStringLiteral("SELECT seq FROM kdm_outbox_reader WHERE name = ?"),
                             {reader}, [&](QSqlQuery& q) {
                                 if (q.next())
                                     position.seq = q.value(0).toLongLong();
                             });
    return position;
}

QString CentralOutbox::setReaderPosition(const QString& reader, qint64 seq) {
    return exec(QStringLiteral("UPDATE kdm_outbox_reader SET seq = ? WHERE name = ?"),
                {seq, reader});
}

QString CentralOutbox::forgetReader(const QString& reader) {
    bool readers = false;
    QString reason = hasReaderTable(QSqlDatabase::database(m_connectionName, false), readers);
    if (reason.isEmpty() && readers)
        reason = exec(QStringLiteral("DELETE FROM kdm_outbox_reader WHERE name = ?"), {reader});
    return reason;
}

CentralOutbox::TrailChunk CentralOutbox::readTrail(qint64 afterSeq, int limit) {
    TrailChunk chunk;
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    bool present = false;
    chunk.error = hasTrail(db, present);
    if (!chunk.error.isEmpty() || !present)
        return chunk;
    chunk.error = run(db,
                      QStringLiteral("SELECT %1, seal FROM kdm_audit WHERE seq > ? ORDER BY seq "
                                     "LIMIT ?")
                          .arg(WeighingsSchema::AuditColumns),
                      {afterSeq, limit}, [&](QSqlQuery& q) {
                          while (q.next())
                              chunk.records << auditRecordFrom(q);
                      });
    return chunk;
}

CentralOutbox::TrailEnd CentralOutbox::trailEnd() {
    TrailEnd end;
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    bool present = false;
    end.error = hasTrail(db, present);
    if (end.error.isEmpty() && present)
        end.error = run(db, QStringLiteral("SELECT coalesce(max(seq), 0) FROM kdm_audit"), {},
                        [&](QSqlQuery& q) {
                            if (q.next())
                                end.lastSeq = q.value(0).toLongLong();
                        });
    return end;
}
