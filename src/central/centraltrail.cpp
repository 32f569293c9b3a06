#include "central/centraltrail.h"

#include "weighings/weighingsschema.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QVariant>

namespace {

QJsonValue number(const std::optional<qint64>& value) {
    return value ? QJsonValue(*value) : QJsonValue();
}

// PostgreSQL's text holds no NUL character: one in a record (put into the file by hand) is sent
// as U+FFFD rather than stopping the station's forwarding for good.
QJsonValue text(QString value) {
    return value.replace(QChar(0), QChar::ReplacementCharacter);
}

// The record's UTC time as the server reads it, or none when the text is no time.
QJsonValue moment(const QString& atUtc) {
    const QDateTime at = QDateTime::fromString(atUtc, Qt::ISODateWithMs);
    return at.isValid() ? QJsonValue(at.toUTC().toString(Qt::ISODateWithMs)) : QJsonValue();
}

// The columns of a record as the line's trail keeps them, then its seal.
const QString Columns = WeighingsSchema::AuditColumns + QStringLiteral(", seal");

} // namespace

namespace CentralTrail {

QString insertStatement() {
    return QStringLiteral(
               "INSERT INTO kdm_audit_trail (station, %1, recorded_at) "
               "SELECT ?, seq, at_utc, at_local, account, role, origin, action, object, row_id, "
               "link, retired_link, value_before, value_after, reason, result, "
               "decode(seal, 'hex'), recorded_at::timestamptz "
               "FROM jsonb_to_recordset(?::jsonb) AS r (seq bigint, at_utc text, at_local text, "
               "account text, role text, origin text, action text, object text, row_id bigint, "
               "link bigint, retired_link bigint, value_before text, value_after text, "
               "reason text, result text, seal text, recorded_at text) "
               "ON CONFLICT (station, seq) DO NOTHING")
        .arg(Columns);
}

void bindInsert(QSqlQuery& query, const QString& station, const QList<AuditRecord>& records) {
    QJsonArray array;
    for (const AuditRecord& r : records) {
        const AuditEntry& e = r.entry;
        array.append(QJsonObject{
            {QStringLiteral("seq"), r.seq},
            {QStringLiteral("at_utc"), text(r.atUtc)},
            {QStringLiteral("at_local"), text(r.atLocal)},
            {QStringLiteral("recorded_at"), moment(r.atUtc)},
            {QStringLiteral("account"), text(r.actor.account)},
            {QStringLiteral("role"), text(r.actor.role)},
            {QStringLiteral("origin"), text(r.actor.origin)},
            {QStringLiteral("action"), text(e.action)},
            {QStringLiteral("object"), text(e.object)},
            {QStringLiteral("row_id"), number(e.rowId)},
            {QStringLiteral("link"), number(e.link)},
            {QStringLiteral("retired_link"), number(e.retiredLink)},
            {QStringLiteral("value_before"), text(e.before)},
            {QStringLiteral("value_after"), text(e.after)},
            {QStringLiteral("reason"), text(e.reason)},
            {QStringLiteral("result"), text(e.result)},
            {QStringLiteral("seal"),
             r.seal.isEmpty() ? QJsonValue() : QJsonValue(QString::fromLatin1(r.seal.toHex()))},
        });
    }
    query.addBindValue(station);
    query.addBindValue(QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)));
}

namespace {

QString conditions(const Filter& filter, QVariantList& values) {
    QStringList where{QStringLiteral("station = ?")};
    values << filter.station;
    if (filter.from.isValid()) {
        where << QStringLiteral("recorded_at >= ?::timestamptz");
        values << filter.from.toUTC().toString(Qt::ISODateWithMs);
    }
    if (filter.to.isValid()) {
        where << QStringLiteral("recorded_at < ?::timestamptz");
        values << filter.to.toUTC().toString(Qt::ISODateWithMs);
    }
    if (!filter.account.isEmpty()) {
        where << QStringLiteral("account = ?");
        values << filter.account;
    }
    if (!filter.actions.isEmpty()) {
        QStringList marks;
        for (const QString& action : filter.actions) {
            marks << QStringLiteral("?");
            values << action;
        }
        where << QStringLiteral("action IN (%1)").arg(marks.join(QStringLiteral(", ")));
    }
    return where.join(QStringLiteral(" AND "));
}

} // namespace

QString pageQuery(const Filter& filter, qint64 from, int limit, QVariantList& values,
                  Direction direction) {
    values.clear();
    QString where = conditions(filter, values);
    const bool older = direction == Direction::Older;
    if (from > 0) {
        where += older ? QStringLiteral(" AND seq < ?") : QStringLiteral(" AND seq > ?");
        values << from;
    }
    return QStringLiteral("SELECT %1 FROM kdm_audit_trail WHERE %2 ORDER BY seq %3 LIMIT %4")
        .arg(Columns, where, older ? QStringLiteral("DESC") : QStringLiteral("ASC"))
        .arg(qMax(1, limit) + 1);
}

QString countQuery(const Filter& filter, QVariantList& values) {
    values.clear();
    return QStringLiteral("SELECT count(*) FROM kdm_audit_trail WHERE %1")
        .arg(conditions(filter, values));
}

} // namespace CentralTrail
