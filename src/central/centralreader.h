#pragma once

#include "central/centrallink.h"
#include "reports/weighingscsvexport.h"
#include "storage/postgresconnection.h"
#include "storage/tableresult.h"
#include "weighings/periodreader.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

// Count and sum of one component's weighings at one station.
struct StationComponentTotal {
    QString station;
    ComponentTotal total;
};

// The office's reading of the central database: the stations, the weighings of a period of all
// stations or one as CSV (the station as the first column, then the columns of the table's own
// export), the period summary by station and component. Weighings deleted at their station are
// left out. Works on a connection of its own, made per call on the calling thread (a worker
// thread: the server may be slow or away), with the link's timeouts: no call waits for a server
// that hangs longer than timeouts.stall.
class CentralReader {
public:
    explicit CentralReader(CentralSettings settings, PostgresTimeouts timeouts = {});
    ~CentralReader();
    CentralReader(const CentralReader&) = delete;
    CentralReader& operator=(const CentralReader&) = delete;

    TableResult<QStringList> stations();

    // station: one station's weighings, or every station's when empty. Written as the table's
    // export is: complete under its name or not at all.
    CsvExportOutcome exportCsv(const WeighingsRange& range, const QString& station,
                               const QString& targetFile, CsvExportProgress& progress);

    // By station, then component number; stations and components without weighings left out.
    TableResult<QList<StationComponentTotal>> summary(QDate from, QDate to, const QString& station);

    // The CSV's column titles.
    static QStringList csvTitles();

private:
    // Connects and begins the read-only transaction every reading is made in.
    QString open();
    void close();

    PostgresConnection m_connection;
};
