#pragma once

#include <QSqlDatabase>
#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

// Keeps every call on one PostgreSQL connection within a time limit. A server that hangs (its
// host frozen, a path that keeps TCP alive but passes nothing) answers nothing while its kernel
// still acknowledges what is sent, so neither the server's statement_timeout nor TCP's own timers
// end the wait. A thread of its own shuts the connection's socket down once a call has run past
// its limit, and the blocked call returns at once with an error. No cancel request is sent: it
// would go to the same hanging server and could hang as well.
//
// The socket is the driver's own (libpq's). Shut down, it stays open until the connection is
// closed, and unwatch() comes before that, so a socket number used again elsewhere is never hit.
class PostgresDeadline {
public:
    PostgresDeadline();
    ~PostgresDeadline();
    PostgresDeadline(const PostgresDeadline&) = delete;
    PostgresDeadline& operator=(const PostgresDeadline&) = delete;

    // The connection just opened is watched from now on; unwatch() before it is closed.
    void watch(const QSqlDatabase& db);
    void unwatch();

    // One call on the watched connection: the socket is shut down should the call still be under
    // way `limit` after it began.
    class Call {
    public:
        Call(PostgresDeadline& deadline, std::chrono::milliseconds limit);
        ~Call();
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

    private:
        PostgresDeadline& m_deadline;
    };

    // Whether the connection watched now, or the one watched last, was cut: a call ran past its
    // limit, or cutForGood() was called.
    bool wasCut() const;
    // Cuts the connection now and every one watched after it. Any thread may call it: the owner
    // that stops and will not wait for a server that may hang.
    void cutForGood();

    // Asks the server to end the statement the watched connection is running (libpq's cancel
    // request, sent from a thread of its own, since a server that hangs would hold the caller),
    // and remembers that it was asked. Any thread. The call under way then fails with the
    // server's "canceling statement due to user request"; without libpq's cancel (another
    // driver) the connection is cut instead.
    void cancelStatement();
    bool wasCancelled() const;
    // A new reading on the same connection starts uncancelled.
    void resetCancel();

    // The socket of a connection of Qt's PostgreSQL driver, from the libpq that driver loaded;
    // -1 when there is none (another driver, no connection, libpq not found).
    static qintptr socketOf(const QSqlDatabase& db);
    // The server such a connection went to, of those it was given ("db2:5433"); empty when
    // unknown.
    static QString serverOf(const QSqlDatabase& db);

private:
    void run();
    void cut();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    qintptr m_socket = -1;
    bool m_armed = false;
    std::chrono::steady_clock::time_point m_due;
    // When the watching thread wakes next by itself (max: it waits to be armed).
    std::chrono::steady_clock::time_point m_sleepsUntil =
        std::chrono::steady_clock::time_point::max();
    bool m_cut = false;
    bool m_cutForGood = false;
    bool m_cancelled = false;
    // libpq's cancel key of the watched connection (PGcancel), freed with the last holder.
    std::shared_ptr<void> m_cancelKey;
    bool m_quit = false;
    std::thread m_thread; // last: it starts once the members above are made
};
