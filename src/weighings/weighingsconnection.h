#pragma once

#include "storage/tableresult.h"
#include "weighings/weighingstexts.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

#include <functional>
#include <map>

// One SQLite connection to the weighings table file, shared by the parts that work on the table
// (the file, the view, the period queries, the writes): it runs their statements, each prepared
// once, and words their failures for the log and the operator. A writer waits up to five seconds
// for another instance that writes the same file.
//
// It counts its own changes, so that a view read through it knows when what it read is out of
// date without the writes knowing of the view.
class WeighingsConnection {
public:
    explicit WeighingsConnection(QString filePath);
    ~WeighingsConnection();
    WeighingsConnection(const WeighingsConnection&) = delete;
    WeighingsConnection& operator=(const WeighingsConnection&) = delete;

    QString filePath() const { return m_filePath; }

    // Opens the file (read-only: nothing in it is made or changed), and reads from it once, so
    // that a file that is no database at all is told before anything is written to it. A
    // writable file's folder is made first. Nothing happens when it is open already.
    TableStatus open(TableAction action, bool readOnly);
    void close();
    bool isOpen() const { return m_open; }

    // Runs sql with values bound in order and hands the query to read; SQLite's reason on failure,
    // else an empty text.
    QString execute(const QString& sql, const QVariantList& values = {},
                    const std::function<void(QSqlQuery&)>& read = {});
    // Runs body in one write transaction; nothing of it stays in the file when it fails.
    QString inWriteTransaction(const std::function<QString()>& body);

    // The failure of `action` for `reason`, SQLite's text; the operator's reason comes from
    // SQLite's code of the last failed statement unless given.
    TableStatus failure(TableAction action, const QString& reason,
                        const QString& operatorReason = {}) const;
    TableStatus notOpen(TableAction action) const;
    // SQLite's result code of the last statement or open that failed; 0 after forgetLastError().
    int lastErrorCode() const { return m_lastErrorCode; }
    void forgetLastError() { m_lastErrorCode = 0; }

    // This connection's own changes. Appended rows only add to the end of a view; a deletion or a
    // close moves or voids every position a view knows.
    struct Changes {
        quint64 appends = 0;
        quint64 resets = 0;
    };
    Changes changes() const { return m_changes; }
    void noteAppended() { ++m_changes.appends; }
    void noteRemoved() { ++m_changes.resets; }

private:
    // Keeps SQLite's result code of `error` and returns its text.
    QString failedWith(const QSqlError& error);

    QString m_filePath;
    QString m_connectionName;
    std::map<QString, QSqlQuery> m_statements; // prepared on this connection, by their text
    bool m_open = false;
    bool m_readOnly = false;
    int m_lastErrorCode = 0;
    Changes m_changes;
};
