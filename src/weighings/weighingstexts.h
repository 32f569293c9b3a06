#pragma once

#include "storage/tableresult.h"

#include <QString>

enum class OpenFault;

// What an operation on the weighings table was doing when it failed.
enum class TableAction {
    Open,
    Create,
    Read,
    Sum,
    Count,
    ReadLast,
    ReadCounter,
    Store,
    StoreCounter,
    Correct,
    Delete,
    HoldView,
    SumByComponent,
    ReadRange,
    Record,    // a record of the audit trail
    ReadTrail, // the audit trail read
};

// The failure of `action` on the table file for `reason` (SQLite's or the program's own, in
// English): the log's line names the file, the action and the reason; the operator's says the
// same in Russian with `operatorReason`.
TableStatus tableFailure(const QString& filePath, TableAction action, const QString& reason,
                         const QString& operatorReason);

// SQLite's result code (primary or extended) as the operator reads it.
QString sqliteOperatorReason(int sqliteCode);

// The operator's reasons the program finds itself.
QString tableNotOpenText();
QString sqliteDriverMissingText();
QString noWeighingsTableText();
QString foreignColumnsText();

// A reader's table file that is not there (any more): the log's and the operator's text.
TableStatus tableFileGone(const QString& filePath);

// The operator's text for a table that cannot be opened: the file and the reason, in Russian.
QString tableOpenFailureText(const QString& filePath, OpenFault fault);

// A box's text for a failure of the table: the operator's message in Russian, then the log's
// text as a detail for whoever looks after the installation.
QString tableFailureText(const QString& message, const QString& error);
