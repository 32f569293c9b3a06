#include "storage/postgresdeadline.h"

#include "platform/nativesocket.h"
#include "platform/postgresclient.h"

#include <QSqlDriver>
#include <QVariant>

namespace {

using Clock = std::chrono::steady_clock;

// libpq's functions (PQsocket, the cancel request's), from the library Qt's driver loaded: asked
// at run time, so that the program needs no libpq of its own to build or to start, and asks the
// very libpq that holds the connection.
using SocketOf = int (*)(const void* connection);
using GetCancel = void* (*)(const void* connection);
using Cancel = int (*)(void* key, char* error, int errorSize);
using FreeCancel = void (*)(void* key);

SocketOf libpqSocketOf() {
    static const auto function = reinterpret_cast<SocketOf>(PostgresClient::resolve("PQsocket"));
    return function;
}

// libpq's PGconn behind a connection of Qt's PostgreSQL driver; null when there is none.
const void* libpqConnection(const QSqlDatabase& db) {
    const QSqlDriver* driver = db.driver();
    if (!driver || !db.isOpen())
        return nullptr;
    const QVariant handle = driver->handle();
    // libpq's PGconn is its struct pg_conn: Qt names the handle's type by either.
    if (qstrcmp(handle.typeName(), "PGconn*") != 0 && qstrcmp(handle.typeName(), "pg_conn*") != 0)
        return nullptr;
    return *static_cast<void* const*>(handle.constData());
}

// The connection's cancel key (PQgetCancel), freed by PQfreeCancel with its last holder.
std::shared_ptr<void> cancelKeyOf(const QSqlDatabase& db) {
    static const auto getCancel =
        reinterpret_cast<GetCancel>(PostgresClient::resolve("PQgetCancel"));
    static const auto freeCancel =
        reinterpret_cast<FreeCancel>(PostgresClient::resolve("PQfreeCancel"));
    const void* connection = libpqConnection(db);
    if (!connection || !getCancel || !freeCancel)
        return {};
    void* key = getCancel(connection);
    if (!key)
        return {};
    return std::shared_ptr<void>(key, freeCancel);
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
    const void* connection = libpqConnection(db);
    const SocketOf socketOf = libpqSocketOf();
    if (!connection || !socketOf)
        return -1;
    const int socket = socketOf(connection);
    return socket < 0 ? -1 : qintptr(socket);
}

QString PostgresDeadline::serverOf(const QSqlDatabase& db) {
    using Text = const char* (*)(const void* connection);
    static const auto host = reinterpret_cast<Text>(PostgresClient::resolve("PQhost"));
    static const auto port = reinterpret_cast<Text>(PostgresClient::resolve("PQport"));
    const void* connection = libpqConnection(db);
    if (!connection || !host || !port || !host(connection))
        return {};
    const QString name = QString::fromUtf8(host(connection));
    return (name.contains(u':') ? QStringLiteral("[%1]:%2") : QStringLiteral("%1:%2"))
        .arg(name, QString::fromUtf8(port(connection)));
}

void PostgresDeadline::watch(const QSqlDatabase& db) {
    const qintptr socket = socketOf(db);
    std::shared_ptr<void> key = cancelKeyOf(db);
    std::lock_guard lock(m_mutex);
    m_socket = socket;
    m_cancelKey = std::move(key);
    m_cut = false;
    if (m_cutForGood || m_cancelled)
        cut();
}

void PostgresDeadline::unwatch() {
    std::lock_guard lock(m_mutex);
    m_socket = -1;
    m_cancelKey.reset();
    m_armed = false;
}

void PostgresDeadline::cancelStatement() {
    std::shared_ptr<void> key;
    {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
        key = m_cancelKey;
        if (!key) {
            // Nothing to send a cancel request for: a connection being opened is cut once it
            // is watched, one of another driver now.
            cut();
            return;
        }
    }
    static const auto cancel = reinterpret_cast<Cancel>(PostgresClient::resolve("PQcancel"));
    if (!cancel) {
        std::lock_guard lock(m_mutex);
        cut();
        return;
    }
    std::thread([key = std::move(key)] {
        char error[256];
        cancel(key.get(), error, int(sizeof error));
    }).detach();
}

bool PostgresDeadline::wasCancelled() const {
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

void PostgresDeadline::resetCancel() {
    std::lock_guard lock(m_mutex);
    m_cancelled = false;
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
