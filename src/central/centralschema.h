#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// The central database's tables, version CentralSchema::Version.CentralSchema::Minor:
// - kdm_schema: one row, the version of the tables below, major (its column `version`, the one a
//   program of the first release reads) and minor;
// - kdm_stations: one row per station, by its name, with the key of the local table it forwards
//   (so a second table under the same name is told apart) and the last outbox seq applied from it,
//   written in the same transaction as the changes it covers;
// - kdm_weighings: every weighing of every station with its number, date-time, weight, component
//   and storage date; a deleted one is marked (when, by which station), never removed;
// - kdm_weighing_changes: the history of corrections and deletions, old and new weight;
// - since 1.1, kdm_daily_totals: count and sums of the live weighings per storage date, station
//   and component, kept by the server's triggers in the transaction of each change; and
//   kdm_totals_progress, present while those are being built from the weighings;
// - since 1.2, weights that are no number counted apart in the totals, what each station says of
//   itself in kdm_stations (its program's version, when it last showed itself, what waited), and
//   the views kdm_report_* for other tools;
// - since 1.3, kdm_audit_trail: the stations' audit trails, only ever added to (CentralTrail), how
//   far each station's has arrived (kdm_stations.last_audit_seq), and the view kdm_report_trail.
//
// A program works with tables of its own major version and any minor one: a minor version only
// adds what the server keeps by itself, so a station of an older minor version goes on writing
// into newer tables. Tables of an older minor version are brought up to this one by the first
// station of this version that connects; the totals are then built step by step (buildStep()).
class CentralSchema {
public:
    static constexpr int Version = 1;
    static constexpr int Minor = 3;

    // The statements that make version Version.Minor in an empty database, or bring tables of
    // minor version fromMinor up to it (up to minor version toMinor): those of the script
    // docs/central-schema.sql (built into the program; empty should it be missing), whose parts
    // are headed "-- Version 1.n:".
    static QStringList statements(int fromMinor = -1, int toMinor = Minor);
    // One row, one boolean: whether the database has kdm_schema in the current schema.
    static QString existsQuery();
    // The minor version of the tables there (0 for those of version 1.0); -1 when it cannot be
    // read.
    static int readMinor(QSqlDatabase db);

    struct Check {
        QString error;   // for the log, in English
        QString message; // for the operator, in Russian
        bool wrongVersion = false;
        bool empty = false; // no tables, and they were not to be made
        int minor = 0;      // the minor version of the tables after the check
        // Tables of an older minor version were brought up to this one by this check.
        bool upgraded = false;
        // Why the tables could not be brought up to this minor version (no right to, a lock not
        // had in time); they are used as they are all the same. For the log, in English.
        QString upgradeError;
        bool ok() const { return error.isEmpty(); }
    };
    // Makes the tables when the database has none of them yet and `mayCreate`, or brings tables
    // of an older minor version up to this one (either in one transaction, under an advisory lock
    // so that two stations starting together do it once); otherwise checks their major version. A
    // database with tables of another major version is left as it is; one without tables when
    // the tables may not be made fails with `empty` set.
    static Check ensure(QSqlDatabase db, bool mayCreate = true);

    // Statements for the daily totals' building, one transaction each: the date the totals hold
    // every weighing before (empty: they are complete), and one step of the building (about
    // `rows` weighings), which answers the same.
    static QString totalsBuiltUntilQuery();
    static QString buildStepQuery(int rows);
    // Weighings per step of that building: a step takes about half a second on a server like the
    // tests' (25 million weighings: 250 steps), and every station's forwarding waits for it.
    static constexpr int BuildStepRows = 100000;
};
