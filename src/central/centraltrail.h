#pragma once

#include "weighings/auditentry.h"

#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

class CentralOutbox;
class PostgresConnection;

// The stations' audit trails in the central database (table kdm_audit_trail, version 1.3 of the
// central tables): insert-only (a trigger refuses updates, deletes and truncation; the stations'
// role needs SELECT and INSERT only). A station's trail is never pruned at the station, so it is
// its own outbox: the forwarder sends the records after the station's last_audit_seq in the same
// central transaction as a chunk of weighings, and moves last_audit_seq with them.
namespace CentralTrail {

// The most records one forwarding transaction carries.
constexpr int ChunkRecords = 2000;
// The minor version of the central tables that brought the trail.
constexpr int MinorVersion = 3;

struct Forwarded {
    int records = 0;
    qint64 lastSeq = 0; // the central side's last_audit_seq after the call
    QString error;      // SQLite's or the server's reason (English)
    // The central side has more of this station's trail than the station (its table put back from
    // a copy): nothing is forwarded until an administrator acts.
    bool ahead = false;
    bool ok() const { return error.isEmpty(); }
};

// Inside the caller's transaction, with the station's row locked: the station's records after its
// last_audit_seq (read from `outbox`'s file), up to `limit`, inserted and last_audit_seq moved.
// `centralLast` is the station's last_audit_seq read with the lock.
Forwarded forward(PostgresConnection& connection, CentralOutbox& outbox, const QString& station,
                  qint64 centralLast, int limit = ChunkRecords);

// Whether the central tables have the trail (version 1.3 or later).
bool available(QSqlDatabase db);

} // namespace CentralTrail

// What the central report window and kdm-web show of a station's trail.
struct CentralTrailFilter {
    QString station;
    QDateTime from{}; // at or after (UTC); invalid: from the first
    QDateTime to{};   // before (UTC); invalid: to the last
    QString account{};
    QStringList actions{};
};

struct CentralTrailRecord {
    QString station;
    AuditRecord record; // its seal as the station sent it
    QDateTime receivedAt;
};

// Reads a station's trail from the central database, newest first, a page at a time. On the
// caller's open connection (the reader's, read-only).
class CentralTrailReader {
public:
    explicit CentralTrailReader(QSqlDatabase db);

    struct Page {
        QList<CentralTrailRecord> records;
        bool more = false;
        QString error; // the server's reason (English)
    };
    // Up to `limit` records matching `filter` before seq `beforeSeq` (0: from the newest).
    Page page(const CentralTrailFilter& filter, qint64 beforeSeq, int limit);
    // The accounts in a station's trail.
    QStringList accounts(const QString& station, QString* error = nullptr);

private:
    QSqlDatabase m_db;
};
