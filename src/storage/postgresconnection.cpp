#include "storage/postgresconnection.h"

#include "storage/postgresdeadline.h"
#include "storage/sqlerrorreason.h"

#include <QAtomicInteger>
#include <QSqlError>
#include <QSqlQuery>

namespace {

QAtomicInteger<quint64> connectionSerial;

} // namespace

QString postgresConnectOptions(const PostgresServer& server, const PostgresTimeouts& timeouts) {
    // tcp_user_timeout and the keepalives end a connection whose server went away without a
    // word (a cable pulled, a machine switched off) instead of waiting for TCP's own minutes.
    QString options =
        QStringLiteral("connect_timeout=%1;sslmode=%2;application_name=kdm;keepalives=1;"
                       "keepalives_idle=10;keepalives_interval=5;keepalives_count=3;"
                       "tcp_user_timeout=%3")
            .arg(timeouts.connect)
            .arg(server.sslMode)
            .arg(timeouts.stall * 1000);
    // Several servers: libpq tries them in order (connect_timeout each); their ports go here.
    if (!server.ports.isEmpty())
        options += QStringLiteral(";port=") + server.ports;
    if (server.readWrite)
        options += QStringLiteral(";target_session_attrs=read-write");
    return options;
}

PostgresConnection::PostgresConnection(const QString& name, PostgresServer server,
                                       PostgresTimeouts timeouts,
                                       std::shared_ptr<PostgresDeadline> deadline)
    : m_server(std::move(server))
    , m_timeouts(timeouts)
    , m_deadline(deadline ? std::move(deadline) : std::make_shared<PostgresDeadline>())
    , m_connectionName(QStringLiteral("%1_%2").arg(name).arg(++connectionSerial)) {}

PostgresConnection::~PostgresConnection() {
    close();
    QSqlDatabase::removeDatabase(m_connectionName);
}

QSqlDatabase PostgresConnection::database() const {
    return QSqlDatabase::database(m_connectionName, false);
}

PostgresConnection::Opened PostgresConnection::open() {
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        return {OpenFailure::DriverMissing,
                QStringLiteral("the PostgreSQL driver of Qt is not installed")};
    QSqlDatabase db = QSqlDatabase::contains(m_connectionName)
                          ? database()
                          : QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connectionName);
    db.setHostName(m_server.host);
    db.setPort(m_server.ports.isEmpty() ? m_server.port : -1);
    db.setDatabaseName(m_server.database);
    db.setUserName(m_server.user);
    db.setConnectOptions(postgresConnectOptions(m_server, m_timeouts));
    if (!db.open())
        return {OpenFailure::Login, sqlErrorReason(db.lastError())};
    m_deadline->watch(db);
    Opened opened;
    {
        QSqlQuery query(db);
        if (!exec(query,
                  QStringLiteral("SET statement_timeout = %1").arg(m_timeouts.statement * 1000)))
            opened = {OpenFailure::Session, reasonOf(query.lastError())};
    }
    if (!opened.ok())
        close();
    return opened;
}

void PostgresConnection::close() {
    // The socket is no longer watched before it is closed: its number may be another's then.
    m_deadline->unwatch();
    QSqlDatabase db = database();
    if (db.isValid() && db.isOpen())
        db.close();
}

bool PostgresConnection::within(const std::function<bool()>& call,
                                std::chrono::milliseconds extra) {
    const PostgresDeadline::Call guard(*m_deadline, std::chrono::seconds(m_timeouts.stall) + extra);
    return call();
}

bool PostgresConnection::exec(QSqlQuery& query) {
    return within([&query] { return query.exec(); });
}

bool PostgresConnection::exec(QSqlQuery& query, const QString& sql) {
    return within([&query, &sql] { return query.exec(sql); });
}

bool PostgresConnection::begin() {
    QSqlDatabase db = database();
    return within([&db] { return db.transaction(); });
}

bool PostgresConnection::commit() {
    QSqlDatabase db = database();
    return within([&db] { return db.commit(); });
}

void PostgresConnection::rollback() {
    QSqlDatabase db = database();
    if (!db.isOpen())
        return;
    within([&db] { return db.rollback(); });
}

bool PostgresConnection::wasCut() const {
    return m_deadline->wasCut();
}

QString PostgresConnection::reasonOf(const QSqlError& error) const {
    if (m_deadline->wasCut())
        return QStringLiteral("no answer from the server within %1 s").arg(m_timeouts.stall);
    return sqlErrorReason(error);
}
