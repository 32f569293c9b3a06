#include "storage/postgresdeadline.h"

#include "platform/nativesocket.h"
#include "platform/postgresclient.h"

#include <QSqlDriver>
#include <QVariant>

namespace {

using Clock = std::chrono::steady_clock;

// libpq's PQsocket, from the library Qt's driver loaded: asked at run time, so that the program
// needs no libpq of its own to build or to start, and asks the very libpq that holds the
// connection.
using SocketOf = int (*)(const void* connection);

SocketOf libpqSocketOf() {
    static const SocketOf function =
        reinterpret_cast<SocketOf>(PostgresClient::resolve("PQsocket"));
    return function;
}

} // namespace

PostgresDeadline::PostgresDeadline()
    : m_thread([this] { run(); }) {}

PostgresDeadline::~PostgresDeadline() {
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

qintptr PostgresDeadline::socketOf(const QSqlDatabase& db) {
    const QSqlDriver* driver = db.driver();
    if (!driver || !db.isOpen())
        return -1;
    const QVariant handle = driver->handle();
    // libpq's PGconn is its struct pg_conn: Qt names the handle's type by either.
    if (qstrcmp(handle.typeName(), "PGconn*") != 0 && qstrcmp(handle.typeName(), "pg_conn*") != 0)
        return -1;
    const void* connection = *static_cast<void* const*>(handle.constData());
    const SocketOf socketOf = libpqSocketOf();
    if (!connection || !socketOf)
        return -1;
    const int socket = socketOf(connection);
    return socket < 0 ? -1 : qintptr(socket);
}

void PostgresDeadline::watch(const QSqlDatabase& db) {
    const qintptr socket = socketOf(db);
    std::lock_guard lock(m_mutex);
    m_socket = socket;
    m_cut = false;
    if (m_cutForGood)
        cut();
}

void PostgresDeadline::unwatch() {
    std::lock_guard lock(m_mutex);
    m_socket = -1;
    m_armed = false;
}

bool PostgresDeadline::wasCut() const {
    std::lock_guard lock(m_mutex);
    return m_cut;
}

void PostgresDeadline::cutForGood() {
    std::lock_guard lock(m_mutex);
    m_cutForGood = true;
    cut();
}

void PostgresDeadline::cut() {
    m_cut = true;
    if (m_socket != -1)
        NativeSocket::shutDown(m_socket);
}

PostgresDeadline::Call::Call(PostgresDeadline& deadline, std::chrono::milliseconds limit)
    : m_deadline(deadline) {
    bool wake = false;
    {
        std::lock_guard lock(m_deadline.m_mutex);
        m_deadline.m_armed = true;
        m_deadline.m_due = Clock::now() + limit;
        // A thread that sleeps until an earlier moment looks again then; only one that would
        // sleep past this limit is woken (calls come one after another, each with its limit).
        wake = m_deadline.m_due < m_deadline.m_sleepsUntil;
        if (m_deadline.m_cutForGood)
            m_deadline.cut();
    }
    if (wake)
        m_deadline.m_wake.notify_one();
}

PostgresDeadline::Call::~Call() {
    std::lock_guard lock(m_deadline.m_mutex);
    m_deadline.m_armed = false;
}

void PostgresDeadline::run() {
    std::unique_lock lock(m_mutex);
    while (!m_quit) {
        if (!m_armed) {
            m_sleepsUntil = Clock::time_point::max();
            m_wake.wait(lock);
            continue;
        }
        if (Clock::now() < m_due) {
            m_sleepsUntil = m_due;
            m_wake.wait_until(lock, m_sleepsUntil);
            continue;
        }
        // Under the lock: the connection cannot be closed (nor its socket number given to
        // another) until this is done.
        cut();
        m_armed = false;
    }
}
