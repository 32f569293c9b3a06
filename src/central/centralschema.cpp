#include "central/centralschema.h"

#include "storage/sqlerrorreason.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

// Any number the stations agree on: the advisory lock under which the tables are made.
constexpr qint64 SchemaLockKey = 718024;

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
        reason = sqlErrorReason(query.lastError());
        return 0;
    }
    if (!query.next() || !query.value(0).toBool())
        return 0;
    if (!query.exec(QStringLiteral("SELECT max(version) FROM kdm_schema"))) {
        reason = sqlErrorReason(query.lastError());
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
    // The script for an administrator who makes the tables by hand, built into the program: one
    // text for both, so they cannot drift apart.
    QFile script(QStringLiteral(":/central/central-schema.sql"));
    if (!script.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QStringList result;
    QString statement;
    for (const QString& line : QString::fromUtf8(script.readAll()).split(u'\n')) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QStringLiteral("--")))
            continue;
        statement += (statement.isEmpty() ? QString() : QStringLiteral("\n")) + line;
        if (trimmed.endsWith(u';')) {
            statement.chop(statement.size() - statement.lastIndexOf(u';'));
            result << statement.trimmed();
            statement.clear();
        }
    }
    if (!statement.trimmed().isEmpty())
        result << statement.trimmed();
    return result;
}

CentralSchema::Check CentralSchema::ensure(QSqlDatabase db) {
    QString reason;
    int version = readVersion(db, reason);
    if (!reason.isEmpty())
        return failedCheck(QStringLiteral("cannot read the schema version: ") + reason,
                           QStringLiteral("Не удалось прочитать версию таблиц центральной базы: ") +
                               reason);
    if (version == 0) {
        const QStringList script = statements();
        if (script.isEmpty())
            return wrongVersion(QStringLiteral("the program has no script of its tables"),
                                QStringLiteral("В программе нет описания таблиц центральной "
                                               "базы: программа повреждена."));
        if (!db.transaction())
            return failedCheck(sqlErrorReason(db.lastError()), sqlErrorReason(db.lastError()));
        QSqlQuery query(db);
        bool made =
            query.exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(SchemaLockKey));
        // Another station may have made them while this one waited for the lock.
        if (made)
            version = readVersion(db, reason);
        made = made && reason.isEmpty();
        if (made && version == 0) {
            for (const QString& sql : script) {
                if (!query.exec(sql)) {
                    made = false;
                    break;
                }
            }
        }
        if (!made) {
            const QString why = reason.isEmpty() ? sqlErrorReason(query.lastError()) : reason;
            db.rollback();
            return failedCheck(QStringLiteral("cannot create the tables: ") + why,
                               QStringLiteral("Не удалось создать таблицы центральной базы: ") +
                                   why);
        }
        if (!db.commit())
            return failedCheck(QStringLiteral("cannot create the tables: ") +
                                   sqlErrorReason(db.lastError()),
                               QStringLiteral("Не удалось создать таблицы центральной базы: ") +
                                   sqlErrorReason(db.lastError()));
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
