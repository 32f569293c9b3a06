#pragma once

#include "storage/tableresult.h"
#include "weighings/auditentry.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QSqlQuery;
class WeighingsFile;

// The record at a query's row of "SELECT <AuditColumns>, seal FROM kdm_audit".
AuditRecord auditRecordFrom(const QSqlQuery& query);

// Which records of the trail a window shows.
struct AuditFilter {
    QDateTime from{};              // at or after (UTC); invalid: from the first
    QDateTime to{};                // before (UTC); invalid: to the last
    QString account{};             // exactly this account; empty: every one
    QStringList actions{};         // any of these codes; empty: every one
    std::optional<qint64> rowId{}; // the history of one weighings row
};

// Reads the trail for the windows ("Журнал изменений", a weighing's history), on the connection of
// a table opened for reading (WeighingsFile::openForReading()): a page at a time by seq, so the
// first screen of a trail of millions of records costs one page.
class AuditReader {
public:
    explicit AuditReader(WeighingsFile& file);

    struct Page {
        QList<AuditRecord> records;
        // Whether records matching the filter follow in the order read (for the next page: from
        // the last one's seq).
        bool more = false;
    };
    // Up to `limit` records matching `filter` after (oldest first) or before (newest first) seq
    // `from` (0: from the start or the end).
    TableResult<Page> page(const AuditFilter& filter, qint64 from, int limit, bool newestFirst);

    // The accounts that appear in the trail, for the filter's choice. It reads the whole trail: off
    // the window's thread for a trail of millions of records.
    TableResult<QStringList> accounts();
    // Whether the table has a trail at all (a table of an earlier version opened read-only has
    // none yet).
    TableResult<bool> exists();

private:
    WeighingsFile& m_file;
};
