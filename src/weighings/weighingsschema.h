#pragma once

#include <QString>
#include <QStringList>

// The statements that make the weighings table file: the table weights_data with the filter's
// index, the kept row count with its triggers, the state table, the audit trail with the seals of
// the rows and its head. The file makes them and brings a table of an earlier version up to them;
// the writes make the state table where it is missing.
namespace WeighingsSchema {

inline const QString TableName = QStringLiteral("weights_data");
inline const QStringList ColumnNames{QStringLiteral("DateTime"), QStringLiteral("Weight"),
                                     QStringLiteral("Component"), QStringLiteral("ID"),
                                     QStringLiteral("CompDateTime")};

inline const QString CreateWeighingsTable =
    QStringLiteral("CREATE TABLE weights_data (DateTime TEXT, Weight REAL, Component INTEGER, "
                   "ID INTEGER, CompDateTime TEXT)");
inline const QString CreateFilterIndex =
    QStringLiteral("CREATE INDEX IF NOT EXISTS weights_data_CompDateTime_Component "
                   "ON weights_data (CompDateTime, Component)");
// One row (id 1) holding the number of rows of weights_data. The triggers live in the file, so
// every writer keeps the count right, another instance and an earlier version of the program
// included; the status bar and the start-up then never count millions of rows.
inline const QString CreateRowCountTable =
    QStringLiteral("CREATE TABLE IF NOT EXISTS kdm_row_count "
                   "(id INTEGER PRIMARY KEY CHECK (id = 1), row_count INTEGER NOT NULL)");
inline const QString RowCountInsertTrigger = QStringLiteral("kdm_row_count_insert");
inline const QString RowCountDeleteTrigger = QStringLiteral("kdm_row_count_delete");
inline const QString CreateRowCountTriggers[] = {
    QStringLiteral("CREATE TRIGGER kdm_row_count_insert AFTER INSERT ON weights_data "
                   "BEGIN UPDATE kdm_row_count SET row_count = row_count + 1 WHERE id = 1; END"),
    QStringLiteral("CREATE TRIGGER kdm_row_count_delete AFTER DELETE ON weights_data "
                   "BEGIN UPDATE kdm_row_count SET row_count = row_count - 1 WHERE id = 1; END"),
};
// One row (id 1) holding the number of the last weighing stored.
inline const QString CreateStateTable =
    QStringLiteral("CREATE TABLE IF NOT EXISTS kdm_state "
                   "(id INTEGER PRIMARY KEY CHECK (id = 1), stored_counter INTEGER NOT NULL)");

// The audit trail (docs/audit.md): one record per change, in the transaction of the change, never
// updated or deleted (its triggers refuse it).
inline const QString AuditTableName = QStringLiteral("kdm_audit");
inline const QString CreateAuditTable = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS kdm_audit (seq INTEGER PRIMARY KEY, at_utc TEXT NOT NULL, "
    "at_local TEXT NOT NULL, account TEXT NOT NULL, role TEXT NOT NULL, origin TEXT NOT NULL, "
    "action TEXT NOT NULL, object TEXT NOT NULL, row_id INTEGER, link INTEGER, "
    "retired_link INTEGER, value_before TEXT NOT NULL, value_after TEXT NOT NULL, "
    "reason TEXT NOT NULL, result TEXT NOT NULL, seal BLOB)");
// The columns a record's seal covers, in their order (RecordSeals::recordColumns()).
inline const QString AuditColumns =
    QStringLiteral("seq, at_utc, at_local, account, role, origin, action, object, row_id, link, "
                   "retired_link, value_before, value_after, reason, result");
// A weighing's history: its records by row.
inline const QString CreateAuditRowIndex = QStringLiteral(
    "CREATE INDEX IF NOT EXISTS kdm_audit_row ON kdm_audit (row_id) WHERE row_id IS NOT NULL");
// The window's filters by account and by action: each reads its first screen from its index, newest
// first (the index ends in seq), instead of walking the trail back to the first match.
inline const QString CreateAuditAccountIndex =
    QStringLiteral("CREATE INDEX IF NOT EXISTS kdm_audit_account ON kdm_audit (account)");
inline const QString CreateAuditActionIndex =
    QStringLiteral("CREATE INDEX IF NOT EXISTS kdm_audit_action ON kdm_audit (action)");
inline const QString AuditNoUpdateTrigger = QStringLiteral("kdm_audit_no_update");
inline const QString AuditNoDeleteTrigger = QStringLiteral("kdm_audit_no_delete");
inline const QString CreateAuditTriggers[] = {
    QStringLiteral("CREATE TRIGGER IF NOT EXISTS kdm_audit_no_update BEFORE UPDATE ON kdm_audit "
                   "BEGIN SELECT RAISE(ABORT, 'the audit trail is append-only'); END"),
    QStringLiteral("CREATE TRIGGER IF NOT EXISTS kdm_audit_no_delete BEFORE DELETE ON kdm_audit "
                   "BEGIN SELECT RAISE(ABORT, 'the audit trail is append-only'); END"),
};
// The seal of each row of weights_data, by its rowid, with the link it was sealed under.
inline const QString CreateSealTable =
    QStringLiteral("CREATE TABLE IF NOT EXISTS kdm_weighing_seals "
                   "(row_id INTEGER PRIMARY KEY, link INTEGER NOT NULL, seal BLOB)");
// One row (id 1): the trail's last seq and the last link, sealed together with the last record's
// seal (head_seal); the id of the key the table is sealed with; the program that last started.
inline const QString CreateAuditHeadTable = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS kdm_audit_head (id INTEGER PRIMARY KEY CHECK (id = 1), "
    "seq INTEGER NOT NULL, link INTEGER NOT NULL, head_seal BLOB, key_id TEXT, software TEXT)");

} // namespace WeighingsSchema
