#include "central/centraltrail.h"

#include "central/centraloutbox.h"
#include "storage/postgresconnection.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

QJsonValue number(const std::optional<qint64>& value) {
    return value ? QJsonValue(double(*value)) : QJsonValue();
}

// A chunk of records as one JSON text: one parameter, whatever the chunk holds, escaped by the
// JSON writer rather than by hand.
QByteArray recordsJson(const QList<AuditRecord>& records) {
    QJsonArray array;
    for (const AuditRecord& r : records) {
        const AuditEntry& e = r.entry;
        array.append(QJsonObject{
            {QStringLiteral("seq"), double(r.seq)},
            {QStringLiteral("at_utc"), r.atUtc},
            {QStringLiteral("at_local"), r.atLocal},
            {QStringLiteral("account"), r.actor.account},
            {QStringLiteral("role"), r.actor.role},
            {QStringLiteral("origin"), r.actor.origin},
            {QStringLiteral("action"), e.action},
            {QStringLiteral("object"), e.object},
            {QStringLiteral("row_id"), number(e.rowId)},
            {QStringLiteral("link"), number(e.link)},
            {QStringLiteral("retired_link"), number(e.retiredLink)},
            {QStringLiteral("value_before"), e.before},
            {QStringLiteral("value_after"), e.after},
            {QStringLiteral("reason"), e.reason},
            {QStringLiteral("result"), e.result},
            {QStringLiteral("seal"),
             r.seal.isEmpty() ? QJsonValue() : QJsonValue(QString::fromLatin1(r.seal.toHex()))},
        });
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

const QString Columns = QStringLiteral(
    "seq, at_utc, at_local, account, role, origin, action, object, row_id, link, retired_link, "
    "value_before, value_after, reason, result, seal");

} // namespace

namespace CentralTrail {

bool available(QSqlDatabase db) {
    QSqlQuery query(db);
    return query.exec(QStringLiteral(
               "SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_class c "
               "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
               "WHERE c.relname = 'kdm_audit_trail' AND n.nspname = current_schema())")) &&
           query.next() && query.value(0).toBool();
}

Forwarded forward(PostgresConnection& connection, CentralOutbox& outbox, const QString& station,
                  qint64 centralLast, int limit) {
    Forwarded done;
    done.lastSeq = centralLast;
    const CentralOutbox::TrailChunk chunk = outbox.readTrail(centralLast, limit);
    if (!chunk.error.isEmpty()) {
        done.error = QStringLiteral("cannot read the audit trail: ") + chunk.error;
        return done;
    }
    if (chunk.records.isEmpty()) {
        // Nothing after what the central side has: unless the station has less than that (its
        // table put back from an older copy), when its next records would go nowhere.
        QString error;
        const qint64 localLast = outbox.trailLastSeq(&error);
        if (localLast < 0)
            done.error = QStringLiteral("cannot read the audit trail: ") + error;
        else if (localLast < centralLast)
            done.ahead = true;
        return done;
    }
    QSqlQuery query(connection.database());
    query.prepare(QStringLiteral(
                      "INSERT INTO kdm_audit_trail (station, %1) "
                      "SELECT ?, seq, at_utc::timestamptz, at_local, account, role, origin, "
                      "action, object, row_id, link, retired_link, value_before, value_after, "
                      "reason, result, decode(seal, 'hex') "
                      "FROM jsonb_to_recordset(?::jsonb) AS r (seq bigint, at_utc text, "
                      "at_local text, account text, role text, origin text, action text, "
                      "object text, row_id bigint, link bigint, retired_link bigint, "
                      "value_before text, value_after text, reason text, result text, seal text) "
                      "ON CONFLICT (station, seq) DO NOTHING")
                      .arg(Columns));
    query.addBindValue(station);
    query.addBindValue(QString::fromUtf8(recordsJson(chunk.records)));
    if (!connection.exec(query)) {
        done.error = connection.reasonOf(query.lastError());
        return done;
    }
    const qint64 last = chunk.records.last().seq;
    query.prepare(QStringLiteral("UPDATE kdm_stations SET last_audit_seq = ? WHERE name = ?"));
    query.addBindValue(last);
    query.addBindValue(station);
    if (!connection.exec(query)) {
        done.error = connection.reasonOf(query.lastError());
        return done;
    }
    done.records = int(chunk.records.size());
    done.lastSeq = last;
    return done;
}

} // namespace CentralTrail

CentralTrailReader::CentralTrailReader(QSqlDatabase db)
    : m_db(std::move(db)) {}

CentralTrailReader::Page CentralTrailReader::page(const CentralTrailFilter& filter,
                                                  qint64 beforeSeq, int limit) {
    Page page;
    QStringList where{QStringLiteral("station = ?")};
    QVariantList values{filter.station};
    if (beforeSeq > 0) {
        where << QStringLiteral("seq < ?");
        values << beforeSeq;
    }
    if (filter.from.isValid()) {
        where << QStringLiteral("at_utc >= ?::timestamptz");
        values << auditUtcText(filter.from);
    }
    if (filter.to.isValid()) {
        where << QStringLiteral("at_utc < ?::timestamptz");
        values << auditUtcText(filter.to);
    }
    if (!filter.account.isEmpty()) {
        where << QStringLiteral("account = ?");
        values << filter.account;
    }
    if (!filter.actions.isEmpty()) {
        where << QStringLiteral("action = ANY (?::text[])");
        QStringList quoted;
        for (QString action : filter.actions)
            quoted << QStringLiteral("\"%1\"").arg(
                action.replace(u'\\', QLatin1String("\\\\")).replace(u'"', QLatin1String("\\\"")));
        values << QStringLiteral("{%1}").arg(quoted.join(u','));
    }
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT %1, received_at, "
                                 "to_char(at_utc AT TIME ZONE 'UTC', "
                                 "'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"') "
                                 "FROM kdm_audit_trail WHERE %2 ORDER BY seq DESC LIMIT %3")
                      .arg(Columns, where.join(QStringLiteral(" AND ")))
                      .arg(qMax(1, limit) + 1));
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (!query.exec()) {
        page.error = query.lastError().text();
        return page;
    }
    while (query.next()) {
        if (page.records.size() == qMax(1, limit)) {
            page.more = true;
            break;
        }
        CentralTrailRecord record;
        record.station = filter.station;
        AuditRecord& r = record.record;
        const auto optional = [&](int i) {
            return query.value(i).isNull() ? std::nullopt
                                           : std::optional<qint64>(query.value(i).toLongLong());
        };
        r.seq = query.value(0).toLongLong();
        r.atUtc = query.value(17).toString();
        r.atLocal = query.value(2).toString();
        r.actor = {query.value(3).toString(), query.value(4).toString(),
                   query.value(5).toString()};
        r.entry = {query.value(6).toString(), query.value(7).toString(), optional(8), optional(9),
                   optional(10),              query.value(11).toString(), query.value(12).toString(),
                   query.value(13).toString(), query.value(14).toString()};
        r.seal = query.value(15).toByteArray();
        record.receivedAt = query.value(16).toDateTime();
        page.records << record;
    }
    return page;
}

QStringList CentralTrailReader::accounts(const QString& station, QString* error) {
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("SELECT DISTINCT account FROM kdm_audit_trail WHERE station = ? "
                                 "ORDER BY account"));
    query.addBindValue(station);
    QStringList accounts;
    if (!query.exec()) {
        if (error)
            *error = query.lastError().text();
        return accounts;
    }
    while (query.next())
        accounts << query.value(0).toString();
    return accounts;
}
