#pragma once

#include "storage/tableresult.h"
#include "weighings/weighingsconnection.h"
#include "weighings/weightsum.h"

#include <QDate>
#include <QList>
#include <QString>

#include <functional>

class WeighingsFile;

// Weighings stored from one date to another (both included), of one component or of all (0).
struct WeighingsRange {
    QDate from;
    QDate to;
    int component = 0;
};

// Count and sum of the weighings of one component.
struct ComponentTotal {
    int component = 0;
    qint64 count = 0;
    WeightSum sum;
};

// Count and sum of the weighings of one component in one day or one hour of a period.
struct BinTotal {
    QDate day;     // the storing date (CompDateTime)
    int hour = -1; // the hour of the weighing's own time (DateTime), when asked by hour
    int component = 0;
    qint64 count = 0;
    WeightSum sum;
};

// A row as the table keeps it, for writing it out without converting it: DateTime is the stored
// text, Weight NaN where the table holds none.
struct StoredWeighingText {
    QString DateTime;
    double Weight = 0.0;
    qint64 Component = 0;
    qint64 ID = 0;
};

// The weighings of a period of storing dates, for the period summary, its chart and the export:
// their totals by component, by day or hour, and the rows themselves. Every query reads only the
// period's stretch of the filter index, whatever the size of the table.
class PeriodReader {
public:
    // Reads the table through the open connection of `file`, which outlives the reader.
    explicit PeriodReader(WeighingsFile& file);

    // Count and fixed-point sum of each component stored in the range (its component ignored),
    // by component number; components without weighings are left out.
    TableResult<QList<ComponentTotal>> totalsByComponent(QDate from, QDate to);
    // Count and sum (as totalsByComponent()) of each component by storing date over the range, or
    // by the hour of the weighing's time as well when `byHour`; what nothing was stored in is left
    // out. A time whose hour cannot be read counts in hour 0, so the hours add up to the day.
    TableResult<QList<BinTotal>> totalsByBin(QDate from, QDate to, bool byHour);

    // Every row of the range in append order, as one state of the file: `counted` gets their
    // number first, then `each` every row. Either returning false stops the reading; the value is
    // then false. Not while a view holds the connection: it takes a read transaction of its own.
    TableResult<bool> readRange(const WeighingsRange& range,
                                const std::function<bool(qint64 rows)>& counted,
                                const std::function<bool(const StoredWeighingText& row)>& each);

private:
    WeighingsConnection& m_connection;
};
