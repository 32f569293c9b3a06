#pragma once

#include "storage/tableresult.h"
#include "weighings/auditentry.h"
#include "weighings/weighingrow.h"
#include "weighings/weighingsconnection.h"

#include <QDateTime>
#include <QList>
#include <QVariantList>

#include <optional>

class WeighingsFile;

// The last row of the whole table, as the check of the newest weighing needs it (and the
// collector's status line names it).
struct LastWeighing {
    qint64 rowid = 0;
    qint32 ID = 0;
    double Weight = 0.0;
    QDateTime DateTime{}; // the terminal's time of the weighing, as WeighingRow keeps it
};

// The changes of the weighings table: rows appended, the number of the last weighing stored kept
// with them, the last row's weight corrected, rows deleted; and the two facts the poll cycle
// checks before it changes anything (the last row, the number stored). Every change is one write
// transaction, on disk when the call returns; none is possible through a connection that only
// reads, or while a view holds it.
//
// Each change is recorded in the audit trail and its rows sealed in the same transaction
// (AuditTrail): what the terminal brought by the trail's terminal actor, deletions by its current
// actor (the person whose request is carried out). A record that cannot be written (a full disk)
// fails the change with it.
class WeighingsWriter {
public:
    // Writes through the open connection of `file`, which outlives the writer.
    explicit WeighingsWriter(WeighingsFile& file);

    // Appends a row; gives its rowid.
    TableResult<qint64> append(const WeighingRow& row);
    // Appends a weighing's row and records newStoredCounter as the last weighing stored, both in
    // one transaction: either both are on disk or neither is.
    TableResult<qint64> appendWeighing(const WeighingRow& row, quint32 newStoredCounter);

    // The number of the last weighing stored, kept in the same transactions as the rows; absent in
    // a table made before it was kept there (the configuration file's ID_old holds it then).
    TableResult<std::optional<quint32>> storedCounter();
    // Records the last weighing stored without a row (the terminal's counter went back, weighings
    // named lost), with `record` in the same transaction when given.
    TableStatus setStoredCounter(quint32 counter, const std::optional<AuditEntry>& record = {});

    TableResult<std::optional<LastWeighing>> lastRow();
    // Sets Weight of the last row of the whole table, whatever a view shows; false when the table
    // is empty or the row holds that weight already (nothing is written then).
    TableResult<bool> updateLastWeight(double weight);

    // Deletes the rows with these rowids in one transaction, each recorded with its values and
    // `reason` (which must not be empty); gives how many went.
    TableResult<int> deleteRows(const QList<qint64>& rowids, const QString& reason);

private:
    // The five columns of row `rowid` as the file holds them; none when there is no such row.
    QString readRow(qint64 rowid, std::optional<QVariantList>& columns);
    TableResult<qint64> appendRow(const WeighingRow& row, std::optional<quint32> storedCounter);

    WeighingsFile& m_file;
    WeighingsConnection& m_connection;
};
