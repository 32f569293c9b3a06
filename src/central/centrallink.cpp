#include "central/centrallink.h"

#include "central/centraloutbox.h"
#include "central/centralrefill.h"
#include "central/centralrowarrays.h"
#include "central/centralschema.h"
#include "central/centralsettings.h"
#include "central/centraltrail.h"
#include "storage/postgresdeadline.h"
#include "storage/postgresreason.h"

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <cmath>

namespace {

// How often a station with nothing to send shows itself to the central side.
constexpr qint64 SeenEveryMs = 60000;

QVariant nullable(const QString& text, QMetaType type) {
    return text.isEmpty() ? QVariant(type) : QVariant(text);
}

QVariant weightValue(const std::optional<double>& weight) {
    if (!weight || std::isnan(*weight))
        return QVariant(QMetaType::fromType<double>());
    return *weight;
}

} // namespace

PostgresServer centralServer(const CentralSettings& settings) {
    // Several servers: libpq tries them in order (connect_timeout each) and keeps the first that
    // takes writes, the primary, whichever of them that is now.
    PostgresServer server{settings.libpqHosts(), settings.Port, settings.Database, settings.User,
                          settings.SslMode};
    if (settings.servers().size() > 1)
        server.ports = settings.libpqPorts();
    else if (!settings.servers().isEmpty())
        server.port = settings.servers().first().port;
    server.readWrite = true;
    return server;
}

bool isLoginRefusal(const QString& reason) {
    // The server's texts (authentication, pg_hba.conf, roles, the CONNECT right) and libpq's own
    // when the password file has no password for this server.
    static const QRegularExpression refusal(
        QStringLiteral("authentication failed for user|no pg_hba\\.conf entry|"
                       "pg_hba\\.conf rejects connection|no password supplied|"
                       "role \".*\" does not exist|is not permitted to log in|"
                       "permission denied for database|CONNECT privilege|"
                       "не прошёл проверку подлинности|в pg_hba\\.conf нет записи|"
                       "pg_hba\\.conf отвергает подключение|роль \".*\" не существует|"
                       "вход запрещён|доступ к базе \".*\" запрещён|привилегии CONNECT"),
        QRegularExpression::CaseInsensitiveOption);
    return reason.contains(refusal);
}

CentralLink::CentralLink(CentralSettings settings, PostgresTimeouts timeouts,
                         std::shared_ptr<PostgresDeadline> deadline)
    : m_settings(std::move(settings))
    , m_connection(QStringLiteral("kdm_central"), centralServer(m_settings), timeouts,
                   std::move(deadline)) {}

CentralLink::~CentralLink() {
    disconnect();
}

void CentralLink::disconnect() {
    m_connection.close();
    m_connected = false;
}

CentralLink::Outcome CentralLink::fail(State state, const QString& error, const QString& message) {
    Outcome outcome;
    outcome.state = state;
    outcome.error = error;
    outcome.message = message;
    return outcome;
}

CentralLink::Outcome CentralLink::open() {
    const PostgresConnection::Opened opened = m_connection.open();
    switch (opened.failure) {
    case PostgresConnection::OpenFailure::None:
        return {};
    case PostgresConnection::OpenFailure::DriverMissing:
        return fail(State::Refused, opened.reason,
                    QStringLiteral("В системе не установлен драйвер PostgreSQL для Qt."));
    case PostgresConnection::OpenFailure::Login:
        if (isLoginRefusal(opened.reason))
            return fail(State::LoginRefused, QStringLiteral("login refused: ") + opened.reason,
                        QStringLiteral("Центральный сервер не принял вход пользователя «%1». "
                                       "Проверьте имя пользователя и его пароль в файле паролей "
                                       "(%2). Ответ сервера: %3")
                            .arg(m_settings.User, centralPasswordFile(), opened.reason));
        return fail(State::Unreachable, QStringLiteral("cannot connect: ") + opened.reason,
                    QStringLiteral("Нет связи с центральным сервером: ") +
                        postgresOperatorText(opened.reason));
    case PostgresConnection::OpenFailure::Session:
        break;
    }
    return fail(State::Unreachable, opened.reason,
                QStringLiteral("Нет связи с центральным сервером: ") +
                    postgresOperatorText(opened.reason));
}

CentralLink::Outcome CentralLink::probe(const QString& stationKey) {
    disconnect();
    Outcome outcome = probeOnce(stationKey);
    disconnect();
    return outcome;
}

CentralLink::Outcome CentralLink::probeOnce(const QString& stationKey) {
    if (Outcome opened = open(); !opened.ok())
        return opened;
    QSqlDatabase db = m_connection.database();
    QSqlQuery query(db);
    Outcome outcome;
    const QString server = PostgresDeadline::serverOf(db);
    QStringList found{server.isEmpty()
                          ? QStringLiteral("Соединение установлено.")
                          : QStringLiteral("Соединение установлено (сервер %1).").arg(server)};
    if (!m_connection.exec(query, CentralSchema::existsQuery()) || !query.next()) {
        const QString reason = m_connection.reasonOf(query.lastError());
        return fail(State::Unreachable, reason,
                    QStringLiteral("Нет связи с центральным сервером: ") +
                        postgresOperatorText(reason));
    }
    if (!query.value(0).toBool()) {
        found << QStringLiteral("Таблиц программы в базе ещё нет: станция создаст их при "
                                "первой передаче, если её отвесы ещё не передавались; станция, "
                                "которая уже передавала отвесы, ждёт, пока базу восстановят из "
                                "копии или администратор создаст таблицы.");
    } else if (!m_connection.exec(query, QStringLiteral("SELECT max(version) FROM kdm_schema")) ||
               !query.next() || query.value(0).toInt() != CentralSchema::Version) {
        outcome.state = State::Refused;
        found << QStringLiteral("Таблицы центральной базы другой версии, чем нужна программе (%1).")
                     .arg(CentralSchema::Version);
    } else {
        if (const int minor = CentralSchema::readMinor(db);
            minor >= 0 && minor < CentralSchema::Minor)
            found << QStringLiteral("Таблицы центральной базы версии %1.%2: программа дополнит их "
                                    "до версии %1.%3 при первой передаче, если у пользователя "
                                    "есть на это права.")
                         .arg(CentralSchema::Version)
                         .arg(minor)
                         .arg(CentralSchema::Minor);
        query.prepare(QStringLiteral("SELECT station_key FROM kdm_stations WHERE name = ?"));
        query.addBindValue(m_settings.Station);
        if (m_connection.exec(query) && query.next()) {
            if (!stationKey.isEmpty() && query.value(0).toString() == stationKey) {
                found << QStringLiteral("Станция «%1» уже передаёт отвесы этой таблицы.")
                             .arg(m_settings.Station);
            } else {
                outcome.state = State::Refused;
                found << QStringLiteral("Станция «%1» уже есть в центральной базе, и её отвесы "
                                        "приходят из другой таблицы. Задайте другое имя.")
                             .arg(m_settings.Station);
            }
        } else {
            found << QStringLiteral("Имя станции «%1» свободно.").arg(m_settings.Station);
        }
    }
    outcome.message = found.join(u'\n');
    return outcome;
}

CentralLink::Outcome CentralLink::connectTo(CentralOutbox& outbox) {
    if (m_connected)
        return {};
    return closedOnFailure(connectOnce(outbox));
}

CentralLink::Outcome CentralLink::closedOnFailure(Outcome outcome) {
    // Whatever failed, the next attempt starts from a new connection: one that lost its server
    // or its transaction is of no use. Closed only now that the failed call's queries are gone
    // (a query outliving its connection has the driver complain on standard error).
    if (!outcome.ok())
        disconnect();
    return outcome;
}

CentralLink::Outcome CentralLink::connectOnce(CentralOutbox& outbox) {
    if (Outcome opened = open(); !opened.ok())
        return opened;
    QSqlDatabase db = m_connection.database();
    if (Outcome restoring = awaitRestore(); !restoring.ok())
        return restoring;
    // A station whose changes the central side has committed before never makes the tables: an
    // empty database where it forwarded is one being put back from a backup (or emptied by
    // mistake), and tables made now would take the restore's place, so that it fails and the other
    // stations' weighings are not put back. It waits until the tables are there, restored or made
    // by the administrator, and then sends what the central side lacks.
    const CentralOutbox::Count count = outbox.count();
    if (!count.error.isEmpty())
        return fail(State::Refused, QStringLiteral("cannot read the outbox: ") + count.error,
                    QStringLiteral("Не удалось прочитать очередь изменений таблицы отвесов: ") +
                        count.error);
    const bool forwardedBefore = count.lastSeq - count.waiting > 0;
    CentralSchema::Check schema;
    // A few statements, the first of which may wait up to the statement timeout for another
    // station that makes the tables.
    m_connection.within(
        [&] {
            schema = CentralSchema::ensure(db, !forwardedBefore);
            return schema.ok();
        },
        std::chrono::seconds(m_connection.timeouts().statement));
    if (m_connection.wasCut())
        return fail(State::Unreachable, m_connection.reasonOf({}),
                    QStringLiteral("Нет связи с центральным сервером: ") +
                        postgresOperatorText(m_connection.reasonOf({})));
    if (schema.empty)
        return fail(State::Refused,
                    QStringLiteral("Central database: the database has none of the program's "
                                   "tables, though station \"%1\" forwarded %2 changes to it "
                                   "before (a database being put back from a backup?); waiting "
                                   "for its tables.")
                        .arg(m_settings.Station)
                        .arg(count.lastSeq - count.waiting),
                    QStringLiteral("В центральной базе нет таблиц программы, хотя станция уже "
                                   "передавала в неё отвесы (база восстанавливается из копии?). "
                                   "Станция ждёт, пока таблицы появятся, и тогда дошлёт свои "
                                   "отвесы. Если база новая, администратор создаёт таблицы "
                                   "сценарием central-schema.sql."));
    if (!schema.ok())
        return fail(schema.wrongVersion ? State::Refused : State::Unreachable, schema.error,
                    schema.message);
    m_connected = true;
    m_minor = schema.minor;
    Outcome outcome = registerStation(outbox);
    if (!outcome.ok())
        return outcome;
    if (!schema.upgradeError.isEmpty())
        outcome.notice = QStringLiteral("Central database: the tables stay at version %1.%2, "
                                        "they could not be brought up to %1.%3 (%4)%5.")
                             .arg(CentralSchema::Version)
                             .arg(schema.minor)
                             .arg(CentralSchema::Minor)
                             .arg(schema.upgradeError,
                                  schema.minor == 0
                                      ? QStringLiteral("; the period summaries read every weighing")
                                      : QString()) +
                         (schema.minor < CentralTrail::MinorVersion
                              ? QStringLiteral(" The station's audit trail waits at the station "
                                               "until the tables are brought up.")
                              : QString());
    else if (schema.upgraded)
        outcome.notice = QStringLiteral("Central database: the tables brought up to version %1.%2 "
                                        "(daily and monthly totals kept by the server, weights "
                                        "that are no number counted apart, the stations' state, "
                                        "views for other tools, the stations' audit trails).")
                             .arg(CentralSchema::Version)
                             .arg(CentralSchema::Minor);
    if (schema.minor >= 1) {
        QSqlQuery query(db);
        if (!m_connection.exec(query, CentralSchema::totalsBuiltUntilQuery()) || !query.next()) {
            const QString reason = m_connection.reasonOf(query.lastError());
            return fail(State::Unreachable, reason,
                        QStringLiteral("Нет связи с центральным сервером: ") +
                            postgresOperatorText(reason));
        }
        m_totalsPending = !query.value(0).isNull();
    }
    return outcome;
}

CentralLink::Outcome CentralLink::awaitRestore() {
    // pg_restore's sessions show their name to every user of the server. While one fills this
    // database no station writes to it: rows and totals written between the restored ones would
    // make the restore fail or leave the totals short of them.
    QSqlQuery query(m_connection.database());
    if (!m_connection.exec(query, QStringLiteral("SELECT EXISTS (SELECT 1 FROM pg_stat_activity "
                                                 "WHERE datname = current_database() AND "
                                                 "application_name = 'pg_restore')")) ||
        !query.next()) {
        const QString reason = m_connection.reasonOf(query.lastError());
        return fail(State::Unreachable, QStringLiteral("cannot connect: ") + reason,
                    QStringLiteral("Нет связи с центральным сервером: ") +
                        postgresOperatorText(reason));
    }
    if (!query.value(0).toBool())
        return {};
    return fail(State::Refused,
                QStringLiteral("Central database: a backup is being put back into the database "
                               "(pg_restore); waiting until it is done."),
                QStringLiteral("В центральную базу восстанавливается копия (pg_restore): станция "
                               "ждёт, пока восстановление закончится."));
}

CentralLink::Outcome CentralLink::registerStation(CentralOutbox& outbox) {
    QSqlDatabase db = m_connection.database();
    const QString key = outbox.stationKey();
    QSqlQuery query(db);
    auto sqlFailure = [&](const QSqlError& error) {
        const QString reason = m_connection.reasonOf(error);
        m_connection.rollback();
        return fail(State::Unreachable, QStringLiteral("cannot register the station: ") + reason,
                    QStringLiteral("Нет связи с центральным сервером: ") +
                        postgresOperatorText(reason));
    };
    if (!m_connection.begin())
        return sqlFailure(db.lastError());
    // A key already forwarded under another name: the operator renamed the station. Its weighings
    // stay under the first name rather than being split between two.
    query.prepare(
        QStringLiteral("SELECT name FROM kdm_stations WHERE station_key = ? AND name <> ?"));
    query.addBindValue(key);
    query.addBindValue(m_settings.Station);
    if (!m_connection.exec(query))
        return sqlFailure(query.lastError());
    if (query.next()) {
        const QString other = query.value(0).toString();
        m_connection.rollback();
        return fail(State::Refused,
                    QStringLiteral("this table is already forwarded as station \"%1\", not \"%2\"")
                        .arg(other, m_settings.Station),
                    QStringLiteral("Отвесы этой таблицы уже передаются в центральную базу под "
                                   "именем станции «%1», а не «%2». Верните прежнее имя станции.")
                        .arg(other, m_settings.Station));
    }
    query.prepare(QStringLiteral("INSERT INTO kdm_stations (name, station_key) VALUES (?, ?) "
                                 "ON CONFLICT (name) DO NOTHING"));
    query.addBindValue(m_settings.Station);
    query.addBindValue(key);
    if (!m_connection.exec(query))
        return sqlFailure(query.lastError());
    query.prepare(
        QStringLiteral("SELECT station_key, last_seq, %1 FROM kdm_stations WHERE name = ?")
            .arg(trailKept() ? QStringLiteral("last_audit_seq") : QStringLiteral("0")));
    query.addBindValue(m_settings.Station);
    if (!m_connection.exec(query))
        return sqlFailure(query.lastError());
    if (!query.next())
        return sqlFailure(query.lastError());
    const QString registeredKey = query.value(0).toString();
    const qint64 lastSeq = query.value(1).toLongLong();
    const qint64 lastTrailSeq = query.value(2).toLongLong();
    if (m_minor >= 2 && registeredKey == key) {
        query.prepare(QStringLiteral("UPDATE kdm_stations SET program_version = ?, seen_at = now() "
                                     "WHERE name = ?"));
        query.addBindValue(QStringLiteral(KDM_VERSION));
        query.addBindValue(m_settings.Station);
        if (!m_connection.exec(query))
            return sqlFailure(query.lastError());
        m_seen.start();
    }
    if (!m_connection.commit())
        return sqlFailure(db.lastError());
    if (registeredKey != key) {
        return fail(State::Refused,
                    QStringLiteral("station \"%1\" is already registered for another weighings "
                                   "table")
                        .arg(m_settings.Station),
                    QStringLiteral("Станция «%1» уже есть в центральной базе, и её отвесы приходят "
                                   "из другой таблицы. Задайте этой станции другое имя.")
                        .arg(m_settings.Station));
    }
    const CentralOutbox::Count count = outbox.count();
    if (!count.error.isEmpty())
        return fail(State::Refused, QStringLiteral("cannot read the outbox: ") + count.error,
                    QStringLiteral("Не удалось прочитать очередь изменений таблицы отвесов: ") +
                        count.error);
    if (lastSeq > count.lastSeq) {
        // The local table is older than what it sent (put back from a copy): its next changes
        // would carry numbers the central side counts as applied, and be lost there.
        return fail(State::Refused,
                    QStringLiteral("the central database has changes up to %1 of station \"%2\", "
                                   "the local table only up to %3")
                        .arg(lastSeq)
                        .arg(m_settings.Station)
                        .arg(count.lastSeq),
                    QStringLiteral("В центральной базе больше изменений станции «%1», чем "
                                   "записано в этой таблице отвесов (таблица восстановлена из "
                                   "копии?). Передача остановлена, обратитесь к администратору.")
                        .arg(m_settings.Station));
    }
    const CentralOutbox::TrailEnd trail = outbox.trailEnd();
    if (!trail.error.isEmpty())
        return fail(State::Refused, QStringLiteral("cannot read the audit trail: ") + trail.error,
                    QStringLiteral("Не удалось прочитать журнал изменений таблицы отвесов: ") +
                        trail.error);
    if (lastTrailSeq > trail.lastSeq) {
        // The same for the trail: its next records would carry numbers the central side has
        // under other records.
        return fail(State::Refused,
                    QStringLiteral("the central database has audit records up to %1 of station "
                                   "\"%2\", the local trail only up to %3")
                        .arg(lastTrailSeq)
                        .arg(m_settings.Station)
                        .arg(trail.lastSeq),
                    QStringLiteral("В центральной базе больше записей журнала изменений станции "
                                   "«%1», чем в этой таблице отвесов (таблица восстановлена из "
                                   "копии?). Передача остановлена, обратитесь к администратору.")
                        .arg(m_settings.Station));
    }
    Outcome outcome;
    outcome.lastSeq = lastSeq;
    outcome.trailSeq = lastTrailSeq;
    outbox.trimThrough(lastSeq);
    return outcome;
}

CentralLink::Outcome CentralLink::forwardChunk(CentralOutbox& outbox, int limit) {
    if (!m_connected) {
        if (Outcome connected = connectTo(outbox); !connected.ok())
            return connected;
    }
    return closedOnFailure(forwardOnce(outbox, limit));
}

CentralLink::Outcome CentralLink::forwardOnce(CentralOutbox& outbox, int limit) {
    QSqlDatabase db = m_connection.database();
    QSqlQuery query(db);
    auto sqlFailure = [&](const QSqlError& error) {
        const QString reason = m_connection.reasonOf(error);
        m_connection.rollback();
        return fail(State::Unreachable, QStringLiteral("cannot forward: ") + reason,
                    QStringLiteral("Нет связи с центральным сервером: ") +
                        postgresOperatorText(reason));
    };
    if (!m_connection.begin())
        return sqlFailure(db.lastError());
    // The station's row stays locked until the commit: one station's changes are applied by one
    // transaction at a time, whoever else forwards from the same table.
    query.prepare(
        QStringLiteral("SELECT station_key, last_seq, %1 FROM kdm_stations WHERE name = ? "
                       "FOR UPDATE")
            .arg(trailKept() ? QStringLiteral("last_audit_seq") : QStringLiteral("0")));
    query.addBindValue(m_settings.Station);
    if (!m_connection.exec(query) || !query.next())
        return sqlFailure(query.lastError());
    if (query.value(0).toString() != outbox.stationKey()) {
        m_connection.rollback();
        return fail(State::Refused,
                    QStringLiteral("station \"%1\" is registered for another weighings table")
                        .arg(m_settings.Station),
                    QStringLiteral("Станция «%1» уже есть в центральной базе, и её отвесы приходят "
                                   "из другой таблицы. Задайте этой станции другое имя.")
                        .arg(m_settings.Station));
    }
    const qint64 lastSeq = query.value(1).toLongLong();
    const qint64 lastTrailSeq = query.value(2).toLongLong();
    const CentralOutbox::Chunk chunk = outbox.read(lastSeq, limit);
    if (!chunk.error.isEmpty()) {
        m_connection.rollback();
        return fail(State::Refused, QStringLiteral("cannot read the outbox: ") + chunk.error,
                    QStringLiteral("Не удалось прочитать очередь изменений таблицы отвесов: ") +
                        chunk.error);
    }
    // The trail's records after those the central side has go in the same transaction; tables
    // without a place for them (not yet brought up to it) leave them waiting at the station.
    CentralOutbox::TrailChunk trail;
    if (trailKept()) {
        trail = outbox.readTrail(lastTrailSeq, limit);
        if (!trail.error.isEmpty()) {
            m_connection.rollback();
            return fail(State::Refused,
                        QStringLiteral("cannot read the audit trail: ") + trail.error,
                        QStringLiteral("Не удалось прочитать журнал изменений таблицы отвесов: ") +
                            trail.error);
        }
    }
    Outcome outcome;
    outcome.lastSeq = lastSeq;
    outcome.trailSeq = lastTrailSeq;
    // Seqs are given out one after another and trimmed from the front only after the central
    // commit: a first entry past the next seq, or nothing after a last seq beyond the central
    // one, means changes the central side had once and has no longer.
    if (chunk.entries.isEmpty() || chunk.entries.first().seq != lastSeq + 1) {
        const CentralOutbox::Count count = outbox.count();
        if (!count.error.isEmpty()) {
            m_connection.rollback();
            return fail(State::Refused, QStringLiteral("cannot read the outbox: ") + count.error,
                        QStringLiteral("Не удалось прочитать очередь изменений таблицы отвесов: ") +
                            count.error);
        }
        const qint64 trimmed = count.lastSeq - count.waiting;
        if (trimmed > lastSeq) {
            m_connection.rollback();
            outcome.behind = true;
            outcome.error = QStringLiteral("Central database: the server has the changes of "
                                           "station \"%1\" up to %2 only, the station had "
                                           "forwarded them up to %3 (a standby that took over, "
                                           "or a database put back from a backup?); sending the "
                                           "station's weighings again.")
                                .arg(m_settings.Station)
                                .arg(lastSeq)
                                .arg(trimmed);
            outcome.message = QStringLiteral("В центральной базе нет части изменений станции, "
                                             "которые уже были переданы (сервер заменён "
                                             "резервным или база восстановлена из копии). "
                                             "Отвесы станции досылаются из её таблицы.");
            return outcome;
        }
    }
    if (chunk.entries.isEmpty() && trail.records.isEmpty()) {
        // Nothing to send: the station still shows itself now and then, so that the central side
        // tells a station with nothing new from one that went silent.
        if (m_minor < 2 || (m_seen.isValid() && m_seen.elapsed() < SeenEveryMs)) {
            m_connection.rollback();
            return outcome;
        }
        query.prepare(QStringLiteral("UPDATE kdm_stations SET seen_at = now(), waiting = 0 WHERE "
                                     "name = ?"));
        query.addBindValue(m_settings.Station);
        if (!m_connection.exec(query))
            return sqlFailure(query.lastError());
        if (!m_connection.commit())
            return sqlFailure(db.lastError());
        m_seen.start();
        return outcome;
    }

    const QString station = m_settings.Station;
    qsizetype i = 0;
    while (i < chunk.entries.size()) {
        const OutboxEntry& first = chunk.entries.at(i);
        if (first.kind == 'I') {
            CentralRowArrays run;
            bool rising = true;
            for (; i < chunk.entries.size() && chunk.entries.at(i).kind == 'I'; ++i) {
                const OutboxEntry& e = chunk.entries.at(i);
                rising = rising && (run.size() == 0 || e.rowId > chunk.entries.at(i - 1).rowId);
                run.add(e);
            }
            if (const QSqlError error = insertNewRows(query, run, rising, first.rowId);
                error.type() != QSqlError::NoError)
                return sqlFailure(error);
            continue;
        }
        ++i;
        const QVariant changedAt = nullable(CentralRowArrays::changedAtText(first.changedAt),
                                            QMetaType::fromType<QString>());
        // The live row this change is about, and its weight before it.
        query.prepare(QStringLiteral("SELECT id, weight FROM kdm_weighings WHERE station = ? AND "
                                     "local_rowid = ? AND deleted_at IS NULL FOR UPDATE"));
        query.addBindValue(station);
        query.addBindValue(first.rowId);
        if (!m_connection.exec(query))
            return sqlFailure(query.lastError());
        QVariant id(QMetaType::fromType<qint64>());
        QVariant oldWeight(QMetaType::fromType<double>());
        if (query.next()) {
            id = query.value(0);
            oldWeight = query.value(1);
        }
        QVariant newWeight(QMetaType::fromType<double>());
        if (first.kind == 'U') {
            newWeight = weightValue(first.Weight);
            query.prepare(QStringLiteral(
                "UPDATE kdm_weighings SET weight = ?, number = ?, weighed_at = ?::timestamp, "
                "component = ?, storage_date = ?::date, corrected_at = ?::timestamptz "
                "WHERE id = ?"));
            query.addBindValue(newWeight);
            query.addBindValue(first.ID);
            query.addBindValue(nullable(CentralRowArrays::timestampText(first.DateTime),
                                        QMetaType::fromType<QString>()));
            query.addBindValue(first.Component);
            query.addBindValue(nullable(CentralRowArrays::dateText(first.CompDateTime),
                                        QMetaType::fromType<QString>()));
            query.addBindValue(changedAt);
            query.addBindValue(id);
        } else {
            query.prepare(QStringLiteral("UPDATE kdm_weighings SET deleted_at = "
                                         "coalesce(?::timestamptz, now()), deleted_by = ? "
                                         "WHERE id = ?"));
            query.addBindValue(changedAt);
            query.addBindValue(station);
            query.addBindValue(id);
        }
        if (!id.isNull() && !m_connection.exec(query))
            return sqlFailure(query.lastError());
        // The history keeps the change even when the row it names is not there (never expected):
        // nothing the station sent is dropped without a trace.
        query.prepare(QStringLiteral(
            "INSERT INTO kdm_weighing_changes (station, outbox_seq, kind, local_rowid, "
            "weighing_id, "
            "old_weight, new_weight, changed_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?::timestamptz)"));
        query.addBindValue(station);
        query.addBindValue(first.seq);
        query.addBindValue(first.kind == 'U' ? QStringLiteral("U") : QStringLiteral("D"));
        query.addBindValue(first.rowId);
        query.addBindValue(id);
        query.addBindValue(oldWeight);
        query.addBindValue(newWeight);
        query.addBindValue(changedAt);
        if (!m_connection.exec(query))
            return sqlFailure(query.lastError());
    }

    if (!trail.records.isEmpty()) {
        query.prepare(CentralTrail::insertStatement());
        CentralTrail::bindInsert(query, station, trail.records);
        if (!m_connection.exec(query))
            return sqlFailure(query.lastError());
    }
    const qint64 newLast = chunk.entries.isEmpty() ? lastSeq : chunk.entries.last().seq;
    const qint64 newTrailLast = trail.records.isEmpty() ? lastTrailSeq : trail.records.last().seq;
    if (m_minor >= 2) {
        // What still waits after this chunk: the outbox's seqs run without gaps.
        const CentralOutbox::Count count = outbox.count();
        query.prepare(QStringLiteral("UPDATE kdm_stations SET last_seq = ?, %1last_forwarded_at = "
                                     "now(), seen_at = now(), waiting = ? WHERE name = ?")
                          .arg(trailKept() ? QStringLiteral("last_audit_seq = ?, ") : QString()));
        query.addBindValue(newLast);
        if (trailKept())
            query.addBindValue(newTrailLast);
        query.addBindValue(count.error.isEmpty()
                               ? QVariant(std::max<qint64>(0, count.lastSeq - newLast))
                               : QVariant(QMetaType::fromType<qint64>()));
    } else {
        query.prepare(QStringLiteral("UPDATE kdm_stations SET last_seq = ?, last_forwarded_at = "
                                     "now() WHERE name = ?"));
        query.addBindValue(newLast);
    }
    query.addBindValue(station);
    if (!m_connection.exec(query))
        return sqlFailure(query.lastError());
    if (!m_connection.commit())
        return sqlFailure(db.lastError());
    // Committed: what the outbox holds up to newLast is the central side's now. Should the trim
    // fail, those entries are skipped by their seq next time.
    outbox.trimThrough(newLast);
    m_seen.start();
    outcome.forwarded = int(chunk.entries.size());
    outcome.lastSeq = newLast;
    outcome.trailForwarded = int(trail.records.size());
    outcome.trailSeq = newTrailLast;
    return outcome;
}

// Inserts a run of new rows. When their local rowids count up and the central side has no live
// row of this station from the first of them on, none of them can be there already, and the plain
// INSERT goes: ON CONFLICT would make a backlog's inserts take a third longer. Otherwise (the
// backlog put in again after a part of the outbox was lost, a file edited by hand) a row the
// central side has live already is the same row and is kept once. The station's row is locked by
// the caller's transaction, so no other insert of this station comes in between.
QSqlError CentralLink::insertNewRows(QSqlQuery& query, const CentralRowArrays& run, bool rising,
                                     qint64 firstRowId) {
    const QString& station = m_settings.Station;
    bool fresh = false;
    if (rising) {
        query.prepare(QStringLiteral("SELECT NOT EXISTS (SELECT 1 FROM kdm_weighings WHERE "
                                     "station = ? AND local_rowid >= ? AND deleted_at IS NULL)"));
        query.addBindValue(station);
        query.addBindValue(firstRowId);
        if (!m_connection.exec(query) || !query.next())
            return query.lastError();
        fresh = query.value(0).toBool();
    }
    QString sql = QStringLiteral(
        "INSERT INTO kdm_weighings (station, local_rowid, number, weighed_at, weight, "
        "component, storage_date, stored_at, outbox_seq) "
        "SELECT ?, r, n, t, w, c, d, s, q FROM unnest(?::bigint[], ?::bigint[], "
        "?::timestamp[], ?::float8[], ?::bigint[], ?::date[], ?::timestamptz[], "
        "?::bigint[]) AS u (r, n, t, w, c, d, s, q)");
    if (!fresh)
        sql += QStringLiteral(" ON CONFLICT (station, local_rowid) WHERE deleted_at IS NULL "
                              "DO NOTHING");
    query.prepare(sql);
    query.addBindValue(station);
    for (const QString& array : run.arrays())
        query.addBindValue(array);
    if (!m_connection.exec(query))
        return query.lastError();
    return {};
}

CentralLink::Outcome CentralLink::refill(CentralOutbox& outbox) {
    if (!m_connected) {
        if (Outcome connected = connectTo(outbox); !connected.ok())
            return connected;
    }
    CentralRefill refill(m_connection, m_settings.Station, outbox.stationKey());
    const CentralRefill::Outcome done = refill.run(outbox);
    if (!done.ok()) {
        if (done.tableFailed)
            return closedOnFailure(fail(
                State::Refused, QStringLiteral("cannot read the weighings table: ") + done.error,
                QStringLiteral("Не удалось прочитать таблицу отвесов: ") + done.error));
        return closedOnFailure(fail(
            State::Unreachable, QStringLiteral("cannot send the weighings again: ") + done.error,
            QStringLiteral("Нет связи с центральным сервером: ") +
                postgresOperatorText(done.error)));
    }
    Outcome outcome;
    outcome.lastSeq = done.lastSeq;
    outcome.notice = QStringLiteral("Central database: station \"%1\" sent again: %2 weighings "
                                    "compared, %3 added, %4 corrected, %5 marked deleted; its "
                                    "changes are there up to %6 now.")
                         .arg(m_settings.Station)
                         .arg(done.compared)
                         .arg(done.added)
                         .arg(done.corrected)
                         .arg(done.deleted)
                         .arg(done.lastSeq);
    return outcome;
}

CentralLink::Outcome CentralLink::buildTotalsStep(int rows) {
    Outcome outcome;
    if (!m_connected || !m_totalsPending)
        return outcome;
    QSqlQuery query(m_connection.database());
    if (!m_connection.exec(query, CentralSchema::buildStepQuery(rows)) || !query.next()) {
        const QString reason = m_connection.reasonOf(query.lastError());
        return closedOnFailure(fail(
            State::Unreachable, QStringLiteral("cannot build the daily totals: ") + reason,
            QStringLiteral("Нет связи с центральным сервером: ") + postgresOperatorText(reason)));
    }
    m_totalsPending = !query.value(0).isNull();
    return outcome;
}

bool CentralLink::trailKept() const {
    return m_minor >= CentralTrail::MinorVersion;
}
