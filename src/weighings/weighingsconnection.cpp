#include "weighings/weighingsconnection.h"

#include "storage/sqlerrorreason.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>

namespace {

const int BusyTimeoutMs = 5000;
constexpr int ReadOnlyRetries = 3;
constexpr int SqliteReadOnly = 8;

QAtomicInteger<quint64> connectionSerial;

} // namespace

WeighingsConnection::WeighingsConnection(QString filePath)
    : m_filePath(std::move(filePath))
    , m_connectionName(QStringLiteral("kdm_weighings_%1").arg(++connectionSerial)) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    db.setDatabaseName(m_filePath);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs));
}

WeighingsConnection::~WeighingsConnection() {
    close();
    QSqlDatabase::removeDatabase(m_connectionName);
}

TableStatus WeighingsConnection::failure(TableAction action, const QString& reason,
                                         const QString& operatorReason) const {
    return tableFailure(m_filePath, action, reason,
                        operatorReason.isEmpty() ? sqliteOperatorReason(m_lastErrorCode)
                                                 : operatorReason);
}

TableStatus WeighingsConnection::notOpen(TableAction action) const {
    return failure(action, QStringLiteral("the table is not open"), tableNotOpenText());
}

QString WeighingsConnection::failedWith(const QSqlError& error) {
    m_lastErrorCode = error.nativeErrorCode().toInt();
    return sqlErrorReason(error);
}

TableStatus WeighingsConnection::open(TableAction action, bool readOnly) {
    if (m_open)
        return {};
    {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        if (!db.isValid())
            return failure(action, QStringLiteral("the SQLite driver of Qt is not installed"),
                           sqliteDriverMissingText());
        QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs);
        m_readOnly = readOnly;
        if (readOnly) {
            options += QStringLiteral(";QSQLITE_OPEN_READONLY");
        } else {
            // The folder goes first: SQLite makes the file but not its folder. Whether that
            // worked shows in the open that follows.
            QDir().mkpath(QFileInfo(m_filePath).absolutePath());
            // And a new file: SQLite would make it 0644 whatever the umask, QFile makes it as the
            // umask says, and SQLite gives its -wal and -shm files the table's mode. So the
            // service's umask 0007 lets the windows of its group share the table in WAL mode. An
            // empty file is a new table to SQLite and to Open().
            if (!QFileInfo::exists(m_filePath))
                QFile(m_filePath).open(QIODevice::WriteOnly);
        }
        db.setConnectOptions(options);
        if (!db.open())
            return failure(action, failedWith(db.lastError()));
    }
    m_open = true;

    for (const QString& sql : {QStringLiteral("PRAGMA busy_timeout = %1").arg(BusyTimeoutMs),
                               QStringLiteral("SELECT count(*) FROM sqlite_master")}) {
        if (const QString reason = execute(sql); !reason.isEmpty()) {
            close();
            return failure(action, reason);
        }
    }
    return {};
}

void WeighingsConnection::close() {
    // The statements go first: a connection closes only when none refers to it.
    m_statements.clear();
    {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        if (db.isValid() && db.isOpen())
            db.close();
    }
    m_open = false;
    noteRemoved(); // whatever a view read before is void, its read transaction included
}

QString WeighingsConnection::execute(const QString& sql, const QVariantList& values,
                                     const std::function<void(QSqlQuery&)>& read) {
    // Each statement is prepared once per connection and run again with new values: the grid
    // reads a screen at every scroll, and preparing would cost as much as the reading.
    auto it = m_statements.find(sql);
    if (it == m_statements.end()) {
        QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
        query.setForwardOnly(true);
        if (!query.prepare(sql))
            return failedWith(query.lastError());
        it = m_statements.emplace(sql, std::move(query)).first;
    }
    QSqlQuery& query = it->second;
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(i, values.at(i));
    QString reason;
    // A connection that may not write the -shm (a window reading a collector's table) can find
    // the WAL index being rebuilt by the writer at that very moment: SQLite says "read-only" once,
    // and the same read works a moment later.
    bool done = query.exec();
    for (int retry = 0; !done && m_readOnly && retry < ReadOnlyRetries &&
                        (query.lastError().nativeErrorCode().toInt() & 0xFF) == SqliteReadOnly;
         ++retry) {
        query.finish();
        done = query.exec();
    }
    if (done) {
        if (read)
            read(query);
    } else {
        reason = failedWith(query.lastError());
    }
    // A statement left open would hold its read transaction, and this connection would not see
    // what other instances commit.
    query.finish();
    return reason;
}

QString WeighingsConnection::inWriteTransaction(const std::function<QString()>& body) {
    // Taken at once (BEGIN IMMEDIATE), so that a second instance waits for its turn instead of
    // failing half-way.
    QString reason = execute(QStringLiteral("BEGIN IMMEDIATE"));
    if (!reason.isEmpty())
        return reason;
    reason = body();
    if (reason.isEmpty())
        reason = execute(QStringLiteral("COMMIT"));
    if (!reason.isEmpty())
        execute(QStringLiteral("ROLLBACK"));
    return reason;
}
