#pragma once

#include <QByteArray>
#include <QSqlQuery>

// Writes the rows of the central export's fetch as CSV lines (csvformat.h): station, date-time,
// weight, component, number, the date-time given by the server as "dd.MM.yyyy HH:mm:ss". The
// values are read from libpq's result as the server sent them, not through a QVariant each: for
// the tens of thousands of rows of an export that is most of the client's time. A result of
// another driver is read through QSqlQuery all the same.
class CentralCsvRows {
public:
    // The rows of `fetched` (not forward only, just executed), each passed to `written` once
    // appended to `out`; false when `written` says to stop.
    template <typename Written> bool append(QSqlQuery& fetched, QByteArray& out, Written written) {
        const Rows rows = open(fetched);
        for (int row = 0; row < rows.count; ++row) {
            appendRow(fetched, rows, row, out);
            if (!written())
                return false;
        }
        return true;
    }

private:
    struct Rows {
        const void* result = nullptr; // libpq's PGresult, when known
        int count = 0;
    };
    Rows open(QSqlQuery& fetched) const;
    void appendRow(QSqlQuery& fetched, const Rows& rows, int row, QByteArray& out);

    // The last station's text and its field: an export has long runs of one station.
    QByteArray m_station;
    QByteArray m_stationField;
};
