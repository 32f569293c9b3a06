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

// A page of a station's records, newest first: up to `limit` of those before seq `beforeSeq` (0:
// from the newest), and one more to tell whether any follow. The values in their order go to
// `values`.
QString pageQuery(const Filter& filter, qint64 beforeSeq, int limit, QVariantList& values);
// The record at a row of pageQuery().
AuditRecord recordFrom(const QSqlQuery& query);

} // namespace CentralTrail
