#pragma once

#include "central/centrallink.h"

#include <QSqlDatabase>
#include <QString>

class CentralOutbox;
class PostgresConnection;
class PostgresDeadline;
class QSqlError;
class QSqlQuery;

// Puts a station's weighings on a central side that lost some of its changes after the station
// had trimmed them from its outbox: a standby that took over before the last commits reached it,
// a database put back from a backup. The station's table is the truth: in one central transaction
// (the station's row locked, as a forwarding transaction locks it), every row of the table as it
// stands is compared with the station's live central rows by its rowid; a row the central side
// lacks is added, one whose values differ is corrected, and a live central row the table no longer
// has is marked deleted. The station's last seq becomes the outbox's last seq of the table's state
// read, so no change is applied twice: those after it go out as usual.
class CentralRefill {
public:
    struct Outcome {
        qint64 compared = 0; // rows of the station's table
        qint64 added = 0;
        qint64 corrected = 0;
        qint64 deleted = 0;
        qint64 lastSeq = 0;       // the station's last seq on the central side now
        QString error;            // why it failed: the server's or SQLite's reason, in English
        bool tableFailed = false; // the reason is the local table's, not the server's
        bool ok() const { return error.isEmpty(); }
    };

    // On the link's open connection.
    CentralRefill(PostgresConnection& connection, QString station, QString stationKey);

    Outcome run(CentralOutbox& outbox);

private:
    Outcome failed(const QSqlError& error);
    // Sends the table's rows into the temporary table kdm_refill; the rows sent.
    bool sendTable(QSqlQuery& query, CentralOutbox& outbox, qint64 seq, Outcome& outcome);

    PostgresConnection& m_connection;
    QSqlDatabase m_db;
    QString m_station;
    QString m_stationKey;
};
