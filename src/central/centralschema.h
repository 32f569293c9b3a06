#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// The central database's tables, version CentralSchema::Version:
// - kdm_schema: one row, the version of the tables below;
// - kdm_stations: one row per station, by its name, with the key of the local table it forwards
//   (so a second table under the same name is told apart) and the last outbox seq applied from it,
//   written in the same transaction as the changes it covers;
// - kdm_weighings: every weighing of every station with its number, date-time, weight, component
//   and storage date; a deleted one is marked (when, by which station), never removed;
// - kdm_weighing_changes: the history of corrections and deletions, old and new weight.
class CentralSchema {
public:
    static constexpr int Version = 1;

    // The statements that make version Version in an empty database: those of the script
    // docs/central-schema.sql, which is built into the program (empty should it be missing).
    static QStringList statements();
    // One row, one boolean: whether the database has kdm_schema in the current schema.
    static QString existsQuery();

    struct Check {
        QString error;   // for the log, in English
        QString message; // for the operator, in Russian
        bool wrongVersion = false;
        bool ok() const { return error.isEmpty(); }
    };
    // Makes the tables when the database has none of them yet (one transaction, under an advisory
    // lock so that two stations starting together make them once), otherwise checks that they are
    // of version Version. A database with tables of another version is left as it is.
    static Check ensure(QSqlDatabase db);
};
