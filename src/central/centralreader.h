#pragma once

#include "central/centrallink.h"
#include "central/centraltrail.h"
#include "charts/stackedbins.h"
#include "reports/componentchoice.h"
#include "reports/weighingscsvexport.h"
#include "storage/postgresconnection.h"
#include "storage/tableresult.h"
#include "weighings/periodreader.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QSqlQuery;

// Count and sum of one component's weighings at one station.
struct StationComponentTotal {
    QString station;
    ComponentTotal total;
};

// A station as the central side knows it: what it says of itself (stations of version 1.2 on;
// empty or -1 for earlier ones), its live weighings, its last weighing stored on a given day.
struct CentralStation {
    QString name;
    QString programVersion;
    QDateTime registeredAt;
    qint64 lastChange = 0; // the last of its outbox's changes applied
    QDateTime lastForwardedAt;
    QDateTime seenAt;     // when it last showed itself
    qint64 waiting = -1;  // its changes still waiting then; -1: not told
    qint64 weighings = 0; // live weighings
    QDateTime lastWeighedAt;
    QDateTime serverNow; // the server's clock at the reading
};

// A page of one station's audit trail in the central database, newest first.
struct CentralTrailPage {
    QList<AuditRecord> records;
    bool more = false; // older records matching the filter follow
    // Whether the central tables keep the trails at all (version 1.3 on).
    bool kept = true;
};

// The office's reading of the central database: the stations, the weighings of a period of all
// stations or one as CSV (the station as the first column, then the columns of the table's own
// export), the period summary by station and component. Weighings deleted at their station are
// left out. Works on a connection of its own, used on the calling thread (a worker thread: the
// server may be slow or away) and kept from one reading to the next, with the link's timeouts: no
// call waits for a server that hangs longer than timeouts.stall.
//
// The summary and the export's count come from the daily totals of tables of version 1.1 (a few
// thousand rows a year instead of every weighing), and from the weighings themselves for the
// dates the totals are not built for yet, or when the tables are of version 1.0. Counts and sums
// are the same either way.
//
// `deadline` is the reader's watch over its connection; whoever holds it may cancel the reading
// from another thread (PostgresDeadline::cancelStatement()): the call under way ends, the reading
// fails and wasCancelled() says why.
class CentralReader {
public:
    // Which weighings a reading takes: of the stations named and the components chosen (all when
    // none).
    struct Filter {
        QStringList stations;
        ComponentChoice components;
    };

    // Which of the servers the settings list the reader takes: the one that takes writes (the
    // primary, as the stations do), or the first that answers (for a role whose sessions are
    // read-only, which libpq's test for writes refuses).
    enum class Server { Primary, Any };

    explicit CentralReader(CentralSettings settings, PostgresTimeouts timeouts = {},
                           std::shared_ptr<PostgresDeadline> deadline = {},
                           Server which = Server::Primary);
    ~CentralReader();
    CentralReader(const CentralReader&) = delete;
    CentralReader& operator=(const CentralReader&) = delete;

    TableResult<QStringList> stations();

    // station: one station's weighings, or every station's when empty. Written as the table's
    // export is: complete under its name or not at all.
    CsvExportOutcome exportCsv(const WeighingsRange& range, const QString& station,
                               const QString& targetFile, CsvExportProgress& progress);

    // The same CSV handed to `sink` a piece (about 64 KiB) at a time, of the stations and
    // components of `filter`; a sink that returns false ends the export as failed.
    CsvExportOutcome writeCsv(const WeighingsRange& range, const Filter& filter,
                              const std::function<bool(const QByteArray&)>& sink,
                              CsvExportProgress& progress);

    // How many weighings exportCsv() would write.
    TableResult<qint64> count(const WeighingsRange& range, const QString& station);

    // By station, then component number; stations and components without weighings left out.
    TableResult<QList<StationComponentTotal>> summary(QDate from, QDate to, const QString& station);
    // The same of the stations named (all when none).
    TableResult<QList<StationComponentTotal>> stationsSummary(QDate from, QDate to,
                                                              const QStringList& stations);
    // Count and sum of the chosen stations' weighings by component and by day, week (from
    // Monday) or month of their storage date, or by the hour of their own time (`from` only), in
    // the order of the bins: each bin's `day` its first day within the period. Bins and
    // components without weighings are left out.
    TableResult<QList<BinTotal>> totalsByBin(QDate from, QDate to, const QStringList& stations,
                                             BinSize size);
    // Every station by name, with the time of its last weighing stored on `day` and, when asked
    // (it reads the monthly totals of every month), its live weighings.
    TableResult<QList<CentralStation>> stationStates(QDate day, bool countWeighings);

    // Up to `limit` records of a station's audit trail matching `filter`, past seq `from` in
    // `direction` (newest first before it by default; 0: from the newest). A page at a time: the
    // first screen of a trail of millions of records reads one page.
    TableResult<CentralTrailPage>
    trailPage(const CentralTrail::Filter& filter, qint64 from, int limit,
              CentralTrail::Direction direction = CentralTrail::Direction::Older);
    // How many records of a station's audit trail match `filter` (-1: the tables keep none).
    TableResult<qint64> trailCount(const CentralTrail::Filter& filter);

    // The program's tables and views this reader's role may change (insert, update, delete or
    // empty): none for a role that may only read.
    TableResult<QStringList> writableTables();

    // The CSV's column titles.
    static QStringList csvTitles();

    bool wasCancelled() const;
    // The connection is kept from one reading to the next (a new one costs a login and the
    // server's caches); closed here, or with the reader.
    void close();

private:
    // Where the daily totals of the tables stand: none (tables of version 1.0), complete, or
    // built for the weighings stored before `until`.
    struct Totals {
        bool present = false;
        QDate until;            // invalid: they hold every weighing
        bool countsNaN = false; // they count weights that are no number apart (version 1.2)
    };

    QString open();
    // Each reading is one read-only transaction on the connection, opened when there is none.
    QString begin();
    void end();
    // Read in the reading's transaction, so that the totals and the weighings are of one state.
    // Empty on success, else why it failed.
    QString readTotals(Totals& totals);
    // The weighings of the period, in the reading's transaction; -1 when it failed (`reason`).
    qint64 countOpen(const WeighingsRange& range, const Filter& filter, QString& reason);
    // One reading in a transaction of its own: `read` fills the value or says why it could not;
    // `what` names it for the log, `whatRussian` begins the operator's message.
    template <typename T>
    TableResult<T> reading(const QString& what, const QString& whatRussian,
                           const std::function<QString(T&)>& read);
    static Filter stationList(const QString& station);
    // Adds up the summary's `rows` (summaryRows()) by `group` and component, in the reading's
    // transaction; `each` gets every group's row: the group (text), component, then SumColumns.
    // Empty on success, else why it failed.
    QString readSums(const QString& group, const QString& rows, const QVariantList& values,
                     const std::function<void(const QSqlQuery&)>& each);
    // Whether the tables keep the stations' audit trails (version 1.3 on), in the reading's
    // transaction. Empty on success, else why it failed.
    QString readTrailKept(bool& kept);
    // One call on the server within its limit.
    bool within(const std::function<bool()>& call);
    // Why a call failed: cancelled, the server's reason, or that it did not answer in time.
    QString reasonOf(const QSqlError& error) const;

    PostgresConnection m_connection;
};
