#pragma once

#include "weighings/auditentry.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

class QSqlQuery;

// The stations' audit trails in the central database (kdm_audit_trail, tables of version 1.3 on):
// what a forwarding transaction adds of a station's trail, and how the window reads one station's
// records a page at a time.
namespace CentralTrail {

// The minor version of the central tables that keeps the trails.
constexpr int MinorVersion = 3;

// The statement that adds `records` of `station` (bound by bindInsert()): one parameter for all
// of them, a JSON array, so that no text of a record is ever part of the statement. A record the
// central side has already is kept as it is: the trail is only ever added to.
QString insertStatement();
void bindInsert(QSqlQuery& query, const QString& station, const QList<AuditRecord>& records);

// Which records of one station the window shows.
struct Filter {
    QString station;
    QDateTime from{};      // recorded at or after; invalid: from the first
    QDateTime to{};        // recorded before; invalid: to the last
    QString account{};     // exactly this account; empty: every one
    QStringList actions{}; // any of these codes; empty: every one
};

// Which way a page goes from its seq: to older records (newest first; seq 0: from the newest) or
// to newer ones (oldest first; seq 0: from the oldest).
enum class Direction { Older, Newer };

// A page of a station's records: up to `limit` of those past seq `from` in `direction`, and one
// more to tell whether any follow. The values in their order go to `values`.
QString pageQuery(const Filter& filter, qint64 from, int limit, QVariantList& values,
                  Direction direction = Direction::Older);
// How many of a station's records match `filter`.
QString countQuery(const Filter& filter, QVariantList& values);
// (A row of pageQuery() is read by auditRecordFrom(), its columns those of the line's trail.)

} // namespace CentralTrail
