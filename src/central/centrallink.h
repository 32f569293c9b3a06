#pragma once

#include "central/centralsettings.h"

#include <QDateTime>
#include <QString>

class CentralOutbox;

// Timeouts of the central connection, in seconds: how long a connection attempt, a statement, and
// unacknowledged data on the socket may take before the link gives up. A server that is down,
// unreachable or hanging costs the forwarder at most these, never the poll cycle.
struct CentralTimeouts {
    int connect = 5;
    int statement = 30;
};

// The connection options libpq gets for these settings (QPSQL's connect options): the timeouts,
// TLS mode, keepalives. The password is not among them: libpq takes it from its password file.
QString centralConnectOptions(const CentralSettings& settings, const CentralTimeouts& timeouts);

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
        Forwarding,  // connected; the outbox goes out
        Unreachable, // no connection (server down, wrong password, timeout): retried soon
        Refused, // the server answers but will not take this station's changes until someone acts
    };

    struct Outcome {
        State state = State::Forwarding;
        int forwarded = 0;  // entries committed by this call
        qint64 lastSeq = 0; // the last seq the central side has of this station
        QString error;      // for the log, in English
        QString message;    // for the operator, in Russian
        bool ok() const { return state == State::Forwarding; }
    };

    explicit CentralLink(CentralSettings settings, CentralTimeouts timeouts = {});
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

private:
    Outcome fail(State state, const QString& error, const QString& message);
    Outcome registerStation(CentralOutbox& outbox);
    Outcome open();

    CentralSettings m_settings;
    CentralTimeouts m_timeouts;
    QString m_connectionName;
    bool m_connected = false;
};
