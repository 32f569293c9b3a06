/*
 * Reads the audit trail of a weighings table for display. Each method takes the file's current
 * connection and refuses with a not-open status when it is closed. Otherwise it runs one query
 * through the connection's execute callback and turns a non-empty reason into a ReadTrail failure.
 * page() builds a parameterised WHERE from the filter and a seq cursor, reads one row more than
 * asked to learn whether more follow, and maps each row with auditRecordFrom(). exists() looks the
 * trail table up in sqlite_master, and accounts() lists the distinct accounts.
 */
#include "weighings/auditreader.h"

#include "weighings/weighingsfile.h"
#include "weighings/weighingsschema.h"

#include <QSqlQuery>
#include <QVariant>

namespace {

// A NULL column becomes an empty optional rather than 0, so a record without a row or link stays
// distinct from one holding a value.
std::optional<qint64> optionalNumber(const QVariant& value) {
    return value.isNull() ? std::nullopt : std::optional<qint64>(value.toLongLong());
}

} // namespace

// Columns are read by position: 0 to 14 must follow the order of WeighingsSchema::AuditColumns,
// and 15 is seal. Reordering either side shifts every field without any error. Columns 3 to 5 fill
// the actor as account, role and origin.
AuditRecord auditRecordFrom(const QSqlQuery& query) {
    AuditRecord r;
    r.seq = query.value(0).toLongLong();
    r.atUtc = query.value(1).toString();
    r.atLocal = query.value(2).toString();
    r.actor = {query.value(3).toString(), query.value(4).toString(), query.value(5).toString()};
    r.entry.action = query.value(6).toString();
    r.entry.object = query.value(7).toString();
    r.entry.rowId = optionalNumber(query.value(8));
    r.entry.link = optionalNumber(query.value(9));
    r.entry.retiredLink = optionalNumber(query.value(10));
    r.entry.before = query.value(11).toString();
    r.entry.after = query.value(12).toString();
    r.entry.reason = query.value(13).toString();
    r.entry.result = query.value(14).toString();
    r.seal = query.value(15).toByteArray();
    return r;
}

AuditReader::AuditReader(WeighingsFile& file)
    : m_file(file) {}

TableResult<bool> AuditReader::exists() {
    WeighingsConnection& connection = m_file.connection();
    if (!connection.isOpen())
        return failedResult<bool>(connection.notOpen(TableAction::ReadTrail));
    bool present = false;
    // count(*) always yields one row, so present is false only when no table of that name exists;
    // query.next() still guards a row-less result.
    const QString reason = connection.execute(
        QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?"),
        {WeighingsSchema::AuditTableName},
        [&](QSqlQuery& query) { present = query.next() && query.value(0).toInt() > 0; });
    if (!reason.isEmpty())
        return failedResult<bool>(connection.failure(TableAction::ReadTrail, reason));
    return {present, {}};
}

TableResult<AuditReader::Page> AuditReader::page(const AuditFilter& filter, qint64 from, int limit,
                                                 bool newestFirst) {
    WeighingsConnection& connection = m_file.connection();
    if (!connection.isOpen())
        return failedResult<Page>(connection.notOpen(TableAction::ReadTrail));
    QStringList where;
    QVariantList values;
    // from is an exclusive cursor. Newest first with from 120 gives "seq < 120", so 119 and below;
    // oldest first gives 121 and above. 0 or a negative value applies no cursor.
    if (from > 0) {
        where << (newestFirst ? QStringLiteral("seq < ?") : QStringLiteral("seq > ?"));
        values << from;
    }
    // The UTC texts sort as the moments do.
    if (filter.from.isValid()) {
        where << QStringLiteral("at_utc >= ?");
        values << auditUtcText(filter.from);
    }
    if (filter.to.isValid()) {
        where << QStringLiteral("at_utc < ?");
        // The upper bound is exclusive, so windows [a, b) and [b, c) never show the same record
        // twice.
        values << auditUtcText(filter.to);
    }
    if (!filter.account.isEmpty()) {
        where << QStringLiteral("account = ?");
        values << filter.account;
    }
    if (!filter.actions.isEmpty()) {
        QStringList marks;
        // Each action gets its own placeholder, so the codes are bound rather than spliced into
        // the SQL; two actions give "action IN (?, ?)".
        for (const QString& action : filter.actions) {
            marks << QStringLiteral("?");
            values << action;
        }
        where << QStringLiteral("action IN (%1)").arg(marks.join(u", "));
    }
    if (filter.rowId) {
        where << QStringLiteral("row_id = ?");
        values << *filter.rowId;
    }
    // The limit is written into the SQL as a number with one row extra: limit 50 asks for 51 rows,
    // and a limit of 0 or less counts as 1, so 2 rows are asked.
    const QString sql =
        QStringLiteral("SELECT %1, seal FROM kdm_audit %2 ORDER BY seq %3 LIMIT %4")
            .arg(WeighingsSchema::AuditColumns,
                 where.isEmpty() ? QString() : QStringLiteral("WHERE ") + where.join(u" AND "),
                 newestFirst ? QStringLiteral("DESC") : QStringLiteral("ASC"))
            .arg(qMax(1, limit) + 1);
    Page page;
    const QString reason = connection.execute(sql, values, [&](QSqlQuery& query) {
        while (query.next()) {
            // The extra row is never added; it only sets more. A page therefore holds at most
            // qMax(1, limit) records, and the next call passes the last record's seq as from.
            if (page.records.size() == qMax(1, limit)) {
                page.more = true;
                break;
            }
            page.records << auditRecordFrom(query);
        }
    });
    if (!reason.isEmpty())
        return failedResult<Page>(connection.failure(TableAction::ReadTrail, reason));
    return {page, {}};
}

TableResult<QStringList> AuditReader::accounts() {
    WeighingsConnection& connection = m_file.connection();
    if (!connection.isOpen())
        return failedResult<QStringList>(connection.notOpen(TableAction::ReadTrail));
    QStringList accounts;
    // DISTINCT with ORDER BY scans every record of the trail and sorts the accounts by text.
    const QString reason = connection.execute(
        QStringLiteral("SELECT DISTINCT account FROM kdm_audit ORDER BY account"), {},
        [&](QSqlQuery& query) {
            while (query.next())
                accounts << query.value(0).toString();
        });
    if (!reason.isEmpty())
        return failedResult<QStringList>(connection.failure(TableAction::ReadTrail, reason));
    return {accounts, {}};
}
