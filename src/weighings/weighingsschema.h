#pragma once

#include <QString>
#include <QStringList>

// The statements that make the weighings table file: the table weights_data with the filter's
// index, the kept row count with its triggers, the state table. The file makes them and brings a
// table of an earlier version up to them; the writes make the state table where it is missing.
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

} // namespace WeighingsSchema
