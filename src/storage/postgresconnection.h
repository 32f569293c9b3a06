#pragma once

#include <QSqlDatabase>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class PostgresDeadline;
class QSqlError;
class QSqlQuery;

// Where a PostgreSQL server is and whom to log in as (libpq's host, port, dbname, user and
// sslmode). The password is not here: libpq takes it from its password file.
struct PostgresServer {
    QString host; // one server, or several for libpq to try in order ("db1,db2")
    int port = 5432;
    QString database;
    QString user;
    QString sslMode; // disable, prefer, require, verify-ca or verify-full
    // The servers' ports, one each, when `host` names several ("5432,5433"); `port` then counts
    // for nothing.
    QString ports{};
    // Only a server that takes writes will do (libpq's target_session_attrs=read-write): of a
    // primary and its standbys, the one that is primary now.
    bool readWrite = false;
};

// Timeouts of a connection, in seconds. A server that is down, unreachable or hanging costs the
// connection's thread at most these.
struct PostgresTimeouts {
    // The whole login: TCP, TLS, authentication (libpq's connect_timeout).
    int connect = 5;
    // A statement the server works on (waiting for a lock, say): the server ends it itself
    // (statement_timeout) and the connection goes on.
    int statement = 10;
    // No answer at all: the server hangs. The connection is cut from another thread
    // (PostgresDeadline), and unacknowledged data ends it too (tcp_user_timeout). Longer than
    // `statement`, so that a server that answers always ends its own statement first.
    int stall = 15;
};

// The connection options libpq gets for these settings (QPSQL's connect options): the timeouts,
// TLS mode, keepalives.
QString postgresConnectOptions(const PostgresServer& server, const PostgresTimeouts& timeouts);

// One connection of Qt's PostgreSQL driver, used from one thread, that never waits for a server
// longer than its timeouts: libpq's connect timeout, keepalives and TCP user timeout at the login,
// the server's statement_timeout for every statement, and the deadline's cut for a call the server
// does not answer at all. Every call on the server goes through within() or the helpers built on
// it; reasonOf() then tells a cut connection from the server's own refusal.
class PostgresConnection {
public:
    enum class OpenFailure {
        None,
        DriverMissing, // Qt's PostgreSQL driver is not installed
        Login,         // libpq could not connect or log in: `reason` has its text
        Session,       // logged in, but the session could not be set up
    };
    struct Opened {
        OpenFailure failure = OpenFailure::None;
        QString reason; // in English, for the log
        bool ok() const { return failure == OpenFailure::None; }
    };

    // `name` prefixes the Qt connection's name, which a serial number makes unique. `deadline`
    // watches the calls; one of the connection's own is made when none is given (an owner gives
    // one it can cut from another thread when it stops).
    PostgresConnection(const QString& name, PostgresServer server, PostgresTimeouts timeouts,
                       std::shared_ptr<PostgresDeadline> deadline = {});
    ~PostgresConnection();
    PostgresConnection(const PostgresConnection&) = delete;
    PostgresConnection& operator=(const PostgresConnection&) = delete;

    // Logs in and sets the statement timeout for the session.
    Opened open();
    // No longer watched, then closed. Queries on it must be gone by then (a query outliving its
    // connection has the driver complain on standard error).
    void close();
    QSqlDatabase database() const;

    const PostgresTimeouts& timeouts() const { return m_timeouts; }
    // The watch over the calls: for a call of several statements under one limit, or a cancel
    // from another thread.
    PostgresDeadline& deadline() const { return *m_deadline; }

    // One call on the server within the stall limit and `extra` besides; false when it failed
    // (the reason in the query's or the database's lastError(), or the connection was cut).
    bool within(const std::function<bool()>& call,
                std::chrono::milliseconds extra = std::chrono::milliseconds::zero());
    bool exec(QSqlQuery& query);
    bool exec(QSqlQuery& query, const QString& sql);
    bool begin();
    bool commit();
    // A connection that is lost has nothing to roll back (the server does it).
    void rollback();

    // Whether the deadline cut the connection: a call ran past its limit, or the owner cut it.
    bool wasCut() const;
    // Why a call failed: the server's or driver's text, or that the server did not answer in
    // time and the connection was cut.
    QString reasonOf(const QSqlError& error) const;

private:
    PostgresServer m_server;
    PostgresTimeouts m_timeouts;
    std::shared_ptr<PostgresDeadline> m_deadline;
    QString m_connectionName;
};
