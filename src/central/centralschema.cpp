#include "central/centralschema.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

// Any number the stations agree on: the advisory lock under which the tables are made.
constexpr qint64 SchemaLockKey = 718024;

QString reasonOf(const QSqlError& error) {
    const QString text = error.databaseText().isEmpty() ? error.driverText() : error.databaseText();
    return text.isEmpty() ? QStringLiteral("unknown error") : text.trimmed();
}

CentralSchema::Check failedCheck(const QString& error, const QString& message) {
    return {QStringLiteral("Central database: ") + error, message, false};
}

// Tables of another version stay so until an administrator acts: not worth a quick retry.
CentralSchema::Check wrongVersion(const QString& error, const QString& message) {
    return {QStringLiteral("Central database: ") + error, message, true};
}

// The version in kdm_schema, 0 when the database has no such table, -1 when the table is there
// without a row; `reason` is set when the question could not be asked.
int readVersion(QSqlDatabase db, QString& reason) {
    QSqlQuery query(db);
    if (!query.exec(CentralSchema::existsQuery())) {
        reason = reasonOf(query.lastError());
        return 0;
    }
    if (!query.next() || !query.value(0).toBool())
        return 0;
    if (!query.exec(QStringLiteral("SELECT max(version) FROM kdm_schema"))) {
        reason = reasonOf(query.lastError());
        return 0;
    }
    if (!query.next() || query.value(0).isNull())
        return -1;
    return query.value(0).toInt();
}

} // namespace

QString CentralSchema::existsQuery() {
    // Read from pg_class with the statement's own snapshot: a name lookup such as to_regclass()
    // goes through the session's catalog cache, which may still remember "no such table" after
    // another station made the tables while this one waited for the lock.
    return QStringLiteral("SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_class c "
                          "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                          "WHERE c.relname = 'kdm_schema' AND n.nspname = current_schema())");
}

QStringList CentralSchema::statements() {
    return {
        QStringLiteral("CREATE TABLE kdm_schema (version integer NOT NULL)"),
        QStringLiteral("CREATE TABLE kdm_stations (name text PRIMARY KEY, "
                       "station_key text NOT NULL UNIQUE, last_seq bigint NOT NULL DEFAULT 0, "
                       "registered_at timestamptz NOT NULL DEFAULT now(), "
                       "last_forwarded_at timestamptz)"),
        // No foreign key to kdm_stations: its check per row would cost a backlog a quarter of
        // its time, and the only writer of these rows registers the station first.
        QStringLiteral("CREATE TABLE kdm_weighings (id bigserial PRIMARY KEY, "
                       "station text NOT NULL, "
                       "local_rowid bigint NOT NULL, number bigint, weighed_at timestamp, "
                       "weight double precision, component bigint, storage_date date, "
                       "stored_at timestamptz, outbox_seq bigint NOT NULL, "
                       "corrected_at timestamptz, deleted_at timestamptz, deleted_by text)"),
        // A local rowid names one live row of its station; a row deleted there may be followed
        // by a new one under the same rowid.
        QStringLiteral("CREATE UNIQUE INDEX kdm_weighings_live ON kdm_weighings "
                       "(station, local_rowid) WHERE deleted_at IS NULL"),
        QStringLiteral("CREATE INDEX kdm_weighings_storage_date ON kdm_weighings "
                       "(storage_date, component)"),
        QStringLiteral("CREATE INDEX kdm_weighings_station_date ON kdm_weighings "
                       "(station, storage_date)"),
        QStringLiteral("CREATE TABLE kdm_weighing_changes (station text NOT NULL, "
                       "outbox_seq bigint NOT NULL, kind char(1) NOT NULL, "
                       "local_rowid bigint NOT NULL, weighing_id bigint, "
                       "old_weight double precision, new_weight double precision, "
                       "changed_at timestamptz, applied_at timestamptz NOT NULL DEFAULT now(), "
                       "PRIMARY KEY (station, outbox_seq))"),
        QStringLiteral("INSERT INTO kdm_schema (version) VALUES (%1)").arg(Version),
    };
}

CentralSchema::Check CentralSchema::ensure(QSqlDatabase db) {
    QString reason;
    int version = readVersion(db, reason);
    if (!reason.isEmpty())
        return failedCheck(QStringLiteral("cannot read the schema version: ") + reason,
                           QStringLiteral("Не удалось прочитать версию таблиц центральной базы: ") +
                               reason);
    if (version == 0) {
        if (!db.transaction())
            return failedCheck(reasonOf(db.lastError()), reasonOf(db.lastError()));
        QSqlQuery query(db);
        bool made =
            query.exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(SchemaLockKey));
        // Another station may have made them while this one waited for the lock.
        if (made)
            version = readVersion(db, reason);
        made = made && reason.isEmpty();
        if (made && version == 0) {
            for (const QString& sql : statements()) {
                if (!query.exec(sql)) {
                    made = false;
                    break;
                }
            }
        }
        if (!made) {
            const QString why = reason.isEmpty() ? reasonOf(query.lastError()) : reason;
            db.rollback();
            return failedCheck(QStringLiteral("cannot create the tables: ") + why,
                               QStringLiteral("Не удалось создать таблицы центральной базы: ") +
                                   why);
        }
        if (!db.commit())
            return failedCheck(QStringLiteral("cannot create the tables: ") +
                                   reasonOf(db.lastError()),
                               QStringLiteral("Не удалось создать таблицы центральной базы: ") +
                                   reasonOf(db.lastError()));
        if (version == 0)
            version = Version;
    }
    if (version != Version)
        return wrongVersion(
            QStringLiteral("the tables are of version %1, this program works with version %2")
                .arg(version)
                .arg(Version),
            QStringLiteral("Таблицы центральной базы версии %1, а программа работает с версией "
                           "%2. Обратитесь к администратору базы.")
                .arg(version < 0 ? QStringLiteral("(не указана)") : QString::number(version))
                .arg(Version));
    return {};
}
