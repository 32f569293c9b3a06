#pragma once

#include "central/centralsettings.h"
#include "storage/postgresconnection.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QString>

#include <memory>

class CentralOutbox;
class CentralRowArrays;
class PostgresDeadline;
class QSqlError;
class QSqlQuery;

// Where the station's settings say the central server is.
PostgresServer centralServer(const CentralSettings& settings);

// Whether a failed login's reason says the server refused this user (wrong or missing password,
// no such role, no right to connect, pg_hba.conf) rather than that it could not be reached. The
// server's texts come in its own language: English and Russian are known.
bool isLoginRefusal(const QString& reason);

// One station's link to the central database, used from one thread: connects (with its own
// connection), makes or checks the tables, registers the station under its name and key, and
// forwards the outbox chunk by chunk.
//
// Exactly once: each chunk is applied in one PostgreSQL transaction that locks the station's row,
// reads the last seq applied, applies only the entries after it and writes the new last seq. Only
// after that commit are the entries trimmed from the local outbox, so an entry committed but not
// trimmed (a kill, a lost connection between the two) is skipped the next time, and an entry not
// committed is sent again.
class CentralLink {
public:
    enum class State {
        Forwarding,   // connected; the outbox goes out
        Unreachable,  // no connection (server down, hanging, timeout): retried soon
        LoginRefused, // the server refused the login (password, rights) until someone acts
        Refused, // the server answers but will not take this station's changes until someone acts
    };

    struct Outcome {
        State state = State::Forwarding;
        int forwarded = 0;  // entries committed by this call
        qint64 lastSeq = 0; // the last seq the central side has of this station
        QString error;      // for the log, in English
        QString message;    // for the operator, in Russian
        // The central side has fewer of this station's changes than the station has trimmed
        // from its outbox (a standby that took over, a database put back from a backup):
        // nothing is forwarded until refill() has put the station's table there.
        bool behind = false;
        QString notice; // something for the log (English) that is no failure
        // The audit trail's records committed by this call, and the last seq of the trail the
        // central side has of this station.
        int trailForwarded = 0;
        qint64 trailSeq = 0;
        bool ok() const { return state == State::Forwarding; }
    };

    // `deadline` keeps the connection's calls within timeouts.stall; the link makes its own when
    // none is given (the forwarder gives one it can cut from another thread when it stops).
    explicit CentralLink(CentralSettings settings, PostgresTimeouts timeouts = {},
                         std::shared_ptr<PostgresDeadline> deadline = {});
    ~CentralLink();
    CentralLink(const CentralLink&) = delete;
    CentralLink& operator=(const CentralLink&) = delete;

    // Connects when not connected, checks the tables and the station; nothing is forwarded.
    Outcome connectTo(CentralOutbox& outbox);
    // Sends the next chunk of at most `limit` entries (connecting first when needed) and trims
    // what was committed.
    Outcome forwardChunk(CentralOutbox& outbox, int limit);
    // "Проверить соединение": connects, reads the tables' version and whether the station name is
    // free, taken by the table whose key is `stationKey` (empty: not known yet) or by another
    // one; changes nothing on the server. The outcome's message says what was found, in Russian.
    Outcome probe(const QString& stationKey);
    void disconnect();
    bool isConnected() const { return m_connected; }

    // After an outcome that says `behind`: puts the station's table on the central side
    // (CentralRefill); the notice says what it found.
    Outcome refill(CentralOutbox& outbox);

    // Whether the daily totals of the central tables are still being built from the weighings
    // (tables brought up from version 1.0), as found at the last connection and step.
    bool totalsPending() const { return m_totalsPending; }
    // One step of that building, about `rows` weighings.
    Outcome buildTotalsStep(int rows);

    // Whether the central tables keep the stations' audit trails (version 1.3 on), as found at
    // the last connection: without them the trail waits at the station.
    bool trailKept() const;

private:
    // The outcome of a failure; the connection is closed by closedOnFailure().
    Outcome fail(State state, const QString& error, const QString& message);
    Outcome closedOnFailure(Outcome outcome);
    Outcome probeOnce(const QString& stationKey);
    Outcome connectOnce(CentralOutbox& outbox);
    // Fails while a backup is being put back into the database.
    Outcome awaitRestore();
    Outcome registerStation(CentralOutbox& outbox);
    Outcome forwardOnce(CentralOutbox& outbox, int limit);
    Outcome open();
    QSqlError insertNewRows(QSqlQuery& query, const CentralRowArrays& run, bool rising,
                            qint64 firstRowId);

    CentralSettings m_settings;
    PostgresConnection m_connection;
    bool m_connected = false;
    bool m_totalsPending = false;
    int m_minor = 0;      // the minor version of the tables, found at the connection
    QElapsedTimer m_seen; // since the station last showed itself to the central side
};
