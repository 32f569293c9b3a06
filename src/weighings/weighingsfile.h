#pragma once

#include "storage/tableresult.h"
#include "weighings/audittrail.h"
#include "weighings/weighingsconnection.h"

#include <QString>

// What Open() found: the table was there, or the file was new (or empty) and the table was made.
enum class OpenOutcome { Opened, Created };

// Why Open() failed.
enum class OpenFault {
    None,
    DriverMissing,  // Qt's SQLite driver is not installed
    NoAccess,       // the file or its folder cannot be opened, created or written
    NotADatabase,   // the file is no SQLite database, or a damaged one
    ForeignFile,    // an SQLite file of something else: it holds no table weights_data
    ForeignColumns, // a table weights_data with other columns
    Other,
};

struct OpenResult {
    OpenOutcome value = OpenOutcome::Opened;
    QString error; // names the file and the reason, in English, for the log
    OpenFault fault = OpenFault::None;
    bool ok() const { return error.isEmpty(); }
};

// The weighings table file: an SQLite file holding the table
// `weights_data` with the columns DateTime, Weight, Component, ID, CompDateTime, an index on
// (CompDateTime, Component), the table `kdm_state` that keeps the number of the last weighing
// stored, and the table `kdm_row_count` that keeps the number of rows, kept right by triggers of
// the file itself whoever writes it. Every change is one transaction, on disk when the call returns
// (WAL with synchronous FULL), so a crash or power cut loses nothing that was reported stored. Two
// instances may use one file: a writer waits up to five seconds for the other.
//
// This class opens the file on its connection, makes the schema in a new file and brings a table
// of an earlier version up to it; the view, the period queries and the writes work on the same
// open connection. Nothing here throws or asserts: every failure comes back as a result with its
// error text.
class WeighingsFile {
public:
    // filePath: the table file, <program folder>/db/weights_data.DB; its folder is made when
    // missing.
    explicit WeighingsFile(QString filePath);

    QString fileName() const { return m_connection.filePath(); }
    WeighingsConnection& connection() { return m_connection; }
    // The audit trail and the seals, on the same connection; Open() prepares it (makes its tables,
    // loads or makes the key, seals a table of an earlier version).
    AuditTrail& trail() { return m_trail; }

    // Whether the table file exists.
    bool Exists() const;

    // Makes the folder and the table with its index and state table in a new or empty file. Never
    // touches a file that already holds a weighings table: that is an error.
    TableStatus CreateTable();

    // Opens the file; a new or empty file (a creation cut short, too) gets the table and gives
    // Created. A file that is not an SQLite database or holds some other table is refused and left
    // alone. A table from an earlier version gets its kept row count here, counted once.
    OpenResult Open();
    // Opens an existing table for reading only: nothing in the file is made or changed, and every
    // change is refused. For readers on threads of their own.
    OpenResult OpenReadOnly();
    // OpenReadOnly() for a reader on a connection of its own (a report, an export, a sum, on any
    // thread): a file that cannot be written is read all the same; a file that went away is a
    // failure, never a new table. The failure names the file and the reason, in English and, for
    // the operator, in Russian.
    TableStatus openForReading();
    void Close();
    bool isOpen() const { return m_connection.isOpen(); }

    // The rows of the whole table: the kept count, as quick at millions of rows as at ten; counted
    // only in a file that cannot keep it (one that cannot be written).
    TableResult<qint64> totalRowCount();
    // The same for a caller that words the failure itself: SQLite's reason, or an empty text.
    QString readKeptRowCount(qint64& count);

    // Whether the state table (the number of the last weighing stored) is in the file, as far as
    // this connection knows; a write that makes it says so with stateTableMade().
    bool hasStateTable() const { return m_hasStateTable; }
    void stateTableMade() { m_hasStateTable = true; }

private:
    OpenResult openTable(bool readOnly);
    TableStatus prepareTrail(TableAction action);
    TableStatus useDurableJournal(TableAction action);
    // Makes the kept row count and its triggers where they are missing, counting the rows once.
    TableStatus keepRowCount();
    TableStatus createSchema();
    TableStatus checkSchema();

    WeighingsConnection m_connection;
    AuditTrail m_trail;
    bool m_hasStateTable = false;
    bool m_keepsRowCount = false; // kdm_row_count and its triggers are in the file
};
