#include "central/centralschema.h"

#include "storage/sqlerrorreason.h"

#include <QFile>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

// Any number the stations agree on: the advisory lock under which the tables are made.
constexpr qint64 SchemaLockKey = 718024;
// How long bringing the tables up to this version waits for a lock on one of them.
constexpr int SchemaLockTimeoutMs = 5000;

CentralSchema::Check failedCheck(const QString& error, const QString& message) {
    CentralSchema::Check check;
    check.error = QStringLiteral("Central database: ") + error;
    check.message = message;
    return check;
}

// Tables of another version stay so until an administrator acts: not worth a quick retry.
CentralSchema::Check wrongVersion(const QString& error, const QString& message) {
    CentralSchema::Check check = failedCheck(error, message);
    check.wrongVersion = true;
    return check;
}

// The version of the tables found.
struct Found {
    int version = 0; // 0: no tables, -1: kdm_schema without a row
    int minor = 0;
    QString reason; // set when the question could not be asked
};

bool ask(QSqlQuery& query, const QString& sql, Found& found) {
    if (query.exec(sql) && query.next())
        return true;
    found.reason = sqlErrorReason(query.lastError());
    return false;
}

Found readVersion(QSqlDatabase db) {
    Found found;
    QSqlQuery query(db);
    if (!ask(query, CentralSchema::existsQuery(), found) || !query.value(0).toBool())
        return found;
    if (!ask(query, QStringLiteral("SELECT max(version) FROM kdm_schema"), found))
        return found;
    if (query.value(0).isNull()) {
        found.version = -1;
        return found;
    }
    found.version = query.value(0).toInt();
    // Tables of version 1.0 have no minor column; looked up with the statement's own snapshot,
    // as existsQuery() does.
    if (!ask(query,
             QStringLiteral("SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_attribute a "
                            "JOIN pg_catalog.pg_class c ON c.oid = a.attrelid "
                            "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                            "WHERE c.relname = 'kdm_schema' AND n.nspname = current_schema() "
                            "AND a.attname = 'minor' AND NOT a.attisdropped)"),
             found))
        return found;
    if (query.value(0).toBool() &&
        ask(query, QStringLiteral("SELECT max(minor) FROM kdm_schema"), found))
        found.minor = query.value(0).toInt();
    return found;
}

struct Section {
    int minor = 0;
    QStringList statements;
};

// The script's statements by its parts: the tables of version 1.0, then each minor version's
// additions. A statement ends with a semicolon at the end of a line outside the $$ of a function
// body.
QList<Section> sections() {
    QFile script(QStringLiteral(":/central/central-schema.sql"));
    if (!script.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    static const QRegularExpression heading(QStringLiteral("^-- Version (\\d+)\\.(\\d+):"));
    QList<Section> result{Section{}};
    QString statement;
    bool inBody = false;
    for (const QString& line : QString::fromUtf8(script.readAll()).split(u'\n')) {
        const QString trimmed = line.trimmed();
        if (!inBody && statement.isEmpty()) {
            if (const QRegularExpressionMatch match = heading.match(trimmed); match.hasMatch())
                result << Section{match.captured(2).toInt(), {}};
        }
        if (!inBody && (trimmed.isEmpty() || trimmed.startsWith(QStringLiteral("--"))))
            continue;
        statement += (statement.isEmpty() ? QString() : QStringLiteral("\n")) + line;
        if (line.count(QStringLiteral("$$")) % 2 == 1)
            inBody = !inBody;
        if (!inBody && trimmed.endsWith(u';')) {
            statement.chop(statement.size() - statement.lastIndexOf(u';'));
            result.last().statements << statement.trimmed();
            statement.clear();
        }
    }
    if (!statement.trimmed().isEmpty())
        result.last().statements << statement.trimmed();
    return result;
}

// Makes the tables, or brings those found (`before`) up to this version, in one transaction under
// the advisory lock; nothing when they are no longer as found once the lock is had (another
// station did it meanwhile). `after`: the version they are of then. Empty on success, else the
// reason.
QString runScript(QSqlDatabase db, const Found& before, Found& after, bool& ran) {
    ran = false;
    const QStringList script = CentralSchema::statements(before.version == 0 ? -1 : before.minor);
    if (!db.transaction())
        return sqlErrorReason(db.lastError());
    QSqlQuery query(db);
    // Tables that are there already are locked by the statements that change them, and every
    // station's forwarding waits meanwhile: should a reading hold them, give up rather than keep
    // everyone waiting behind this one.
    // The script's statements that find nothing to do say so in notices: not for the log.
    bool done =
        query.exec(QStringLiteral("SET LOCAL client_min_messages = warning")) &&
        query.exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(SchemaLockKey)) &&
        (before.version == 0 ||
         query.exec(QStringLiteral("SET LOCAL lock_timeout = %1").arg(SchemaLockTimeoutMs)));
    if (done) {
        after = readVersion(db);
        done = after.reason.isEmpty();
    }
    const bool needed = after.version == before.version && after.minor == before.minor;
    for (qsizetype i = 0; done && needed && i < script.size(); ++i)
        done = query.exec(script.at(i));
    if (!done) {
        const QString why =
            after.reason.isEmpty() ? sqlErrorReason(query.lastError()) : after.reason;
        db.rollback();
        return why;
    }
    if (!db.commit())
        return sqlErrorReason(db.lastError());
    if (needed)
        after = Found{CentralSchema::Version, CentralSchema::Minor, {}};
    ran = needed;
    return {};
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

QStringList CentralSchema::statements(int fromMinor, int toMinor) {
    QStringList result;
    for (const Section& section : sections()) {
        if (section.minor > fromMinor && section.minor <= toMinor)
            result += section.statements;
    }
    return result;
}

CentralSchema::Check CentralSchema::ensure(QSqlDatabase db, bool mayCreate) {
    Found found = readVersion(db);
    if (!found.reason.isEmpty())
        return failedCheck(QStringLiteral("cannot read the schema version: ") + found.reason,
                           QStringLiteral("Не удалось прочитать версию таблиц центральной базы: ") +
                               found.reason);
    if (found.version == 0 && !mayCreate) {
        Check check = failedCheck(QStringLiteral("the database has none of the program's tables"),
                                  QStringLiteral("В центральной базе нет таблиц программы."));
        check.empty = true;
        return check;
    }
    if (found.version == 0) {
        if (statements().isEmpty())
            return wrongVersion(QStringLiteral("the program has no script of its tables"),
                                QStringLiteral("В программе нет описания таблиц центральной "
                                               "базы: программа повреждена."));
        Found made;
        bool ran = false;
        if (const QString why = runScript(db, found, made, ran); !why.isEmpty())
            return failedCheck(QStringLiteral("cannot create the tables: ") + why,
                               QStringLiteral("Не удалось создать таблицы центральной базы: ") +
                                   why);
        found = made;
    }
    if (found.version != Version)
        return wrongVersion(
            QStringLiteral("the tables are of version %1, this program works with version %2")
                .arg(found.version)
                .arg(Version),
            QStringLiteral("Таблицы центральной базы версии %1, а программа работает с версией "
                           "%2. Обратитесь к администратору базы.")
                .arg(found.version < 0 ? QStringLiteral("(не указана)")
                                       : QString::number(found.version))
                .arg(Version));
    Check check;
    check.minor = found.minor;
    if (found.minor < Minor) {
        Found upgraded;
        if (const QString why = runScript(db, found, upgraded, check.upgraded); !why.isEmpty())
            check.upgradeError = why;
        else
            check.minor = upgraded.minor;
    }
    return check;
}

int CentralSchema::readMinor(QSqlDatabase db) {
    const Found found = readVersion(db);
    return found.reason.isEmpty() ? found.minor : -1;
}

QString CentralSchema::totalsBuiltUntilQuery() {
    return QStringLiteral("SELECT min(built_until)::text FROM kdm_totals_progress");
}

QString CentralSchema::buildStepQuery(int rows) {
    return QStringLiteral("SELECT kdm_daily_totals_build(%1)::text").arg(rows);
}
