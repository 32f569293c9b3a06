#pragma once

#include "storage/tableresult.h"
#include "weighings/weighingrow.h"
#include "weighings/weighingsconnection.h"
#include "weighings/weightsum.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QVariantList>

#include <map>
#include <optional>

class WeighingsFile;

// A row of the view with its rowid, the key under which it can be deleted.
struct StoredWeighing {
    qint64 rowid = 0;
    WeighingRow row;
};

// The date and component a filtered view shows.
struct ViewFilter {
    QDate date;
    int component = 0;
};

// The view of the weighings table the grid and the report show: the rows that the filter lets
// through (all rows while there is no filter), as of the moment it was last read. setFilter(),
// refresh() and the changes made through the same connection re-read it; rows another instance
// adds show up at the next refresh(). Positions in the view follow rowid order, which is append
// order.
class WeighingsView {
public:
    // Reads the table through the open connection of `file`, which outlives the view.
    explicit WeighingsView(WeighingsFile& file);

    // The view: rows stored on `date` for component number `component`.
    void setFilter(QDate date, int component);
    void clearFilter();
    bool hasFilter() const { return m_filtered; }
    // The filter of the view; none while every row shows.
    std::optional<ViewFilter> viewFilter() const;
    // Reads the view again, with every row committed until now.
    void refresh();

    TableResult<qint64> RecordCount();
    TableResult<WeightSum> sumOfView();
    // Rows offset .. offset + limit - 1 of the view. Fetches only those rows and seeks to them from
    // the nearest row already seen or from either end, so any position of a large view is quick.
    TableResult<QList<StoredWeighing>> rowsOfView(qint64 offset, int limit);

    // Holds the view as it is now until releaseView(): its count, sum and rows stay those of this
    // moment whatever anyone commits meanwhile (a read transaction on this connection). Nothing
    // can be written through the connection while the view is held.
    TableStatus holdView();
    void releaseView();

private:
    struct Snapshot {
        bool valid = false;
        qint64 count = 0;
        qint64 highRowid = 0; // rows above it were committed after the view was read
    };

    // Takes in what was changed through the connection since the view was read.
    void followChanges();
    QVariantList filterValues() const;
    TableStatus readView();
    TableStatus ensureRead();
    void forgetPositions();
    void rememberPosition(qint64 position, qint64 rowid);

    WeighingsFile& m_file;
    WeighingsConnection& m_connection;
    WeighingsConnection::Changes m_seen;

    bool m_filtered = false;
    QString m_filterDate; // the storing date as the table keeps it
    QDate m_filterDay;
    int m_filterComponent = 0;

    Snapshot m_view;
    bool m_holding = false; // a read transaction holds the view (holdView())
    // Rowids of view positions already fetched, to seek from when the next rows are fetched.
    std::map<qint64, qint64> m_positions;
};
