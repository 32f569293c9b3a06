#include "central/centralreader.h"

#include "base/filefailure.h"
#include "central/centralcsvrows.h"
#include "reports/csvformat.h"
#include "storage/postgresdeadline.h"
#include "storage/postgresreason.h"
#include "weighings/auditreader.h"

#include <QDir>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QVariant>

#include <charconv>
#include <limits>

namespace {

const qsizetype FlushSize = 1 << 16;
const qint64 ProgressStep = 1024;
// Rows fetched from the export's cursor at a time.
const int BatchRows = 10000;

// The rows of a period: live weighings stored from..to, of one component (0: all) and one
// station (empty: all); the values in the order of `values`.
// The stations as a PostgreSQL text array: each name double-quoted, its quotes and backslashes
// escaped.
QString textArray(const QStringList& names) {
    QStringList quoted;
    for (QString name : names) {
        name.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
        quoted << u'"' + name + u'"';
    }
    return u'{' + quoted.join(u',') + u'}';
}

// The conditions for a choice of stations and components (none: all of them).
QString filterCondition(const CentralReader::Filter& filter, QVariantList& values) {
    QString where;
    const QStringList& stations = filter.stations;
    if (stations.size() == 1) {
        values << stations.first();
        where += QStringLiteral(" AND station = ?");
    } else if (!stations.isEmpty()) {
        values << textArray(stations);
        where += QStringLiteral(" AND station = ANY (?::text[])");
    }
    QStringList ranges;
    for (const auto& [first, last] : filter.components.ranges()) {
        ranges << QStringLiteral("component BETWEEN ? AND ?");
        values << first << last;
    }
    if (!ranges.isEmpty())
        where += QStringLiteral(" AND (%1)").arg(ranges.join(QStringLiteral(" OR ")));
    return where;
}

QString periodWhere(const WeighingsRange& range, const CentralReader::Filter& filter,
                    QVariantList& values) {
    QString where = QStringLiteral(" FROM kdm_weighings WHERE deleted_at IS NULL AND "
                                   "storage_date >= ?::date AND storage_date <= ?::date");
    values << range.from.toString(Qt::ISODate) << range.to.toString(Qt::ISODate);
    if (range.component != 0) {
        where += QStringLiteral(" AND component = ?");
        values << range.component;
    }
    return where + filterCondition(filter, values);
}

// The same for the totals' rows: `table` kdm_daily_totals or kdm_monthly_totals (whose dates
// are the months' first days), by their date column.
QString totalsWhere(const QString& table, const QString& column, const WeighingsRange& range,
                    const CentralReader::Filter& stations, QVariantList& values) {
    QString where =
        QStringLiteral(" FROM %1 WHERE %2 >= ?::date AND %2 <= ?::date").arg(table, column);
    values << range.from.toString(Qt::ISODate) << range.to.toString(Qt::ISODate);
    if (range.component != 0) {
        where += QStringLiteral(" AND component = ?");
        values << range.component;
    }
    return where + filterCondition(stations, values);
}

// A period split where the daily totals stop: the part they hold, the part read from the
// weighings; either may be empty (from > to).
struct PeriodParts {
    WeighingsRange fromTotals;
    WeighingsRange fromWeighings;
};

PeriodParts splitPeriod(const WeighingsRange& range, bool totals, QDate until) {
    PeriodParts parts{range, range};
    if (!totals) {
        parts.fromTotals.to = range.from.addDays(-1);
    } else if (until.isValid()) {
        parts.fromTotals.to = std::min(range.to, until.addDays(-1));
        parts.fromWeighings.from = std::max(range.from, until);
    } else {
        parts.fromWeighings.to = range.from.addDays(-1);
    }
    return parts;
}

bool isEmpty(const WeighingsRange& range) {
    return range.from > range.to;
}

// A period of the totals split into the days before its first whole month, its whole months and
// the days after them: the monthly totals have a row where the daily ones have thirty.
struct TotalsParts {
    QList<WeighingsRange> days;
    WeighingsRange months{QDate(2, 1, 1), QDate(1, 1, 1), 0};
};

TotalsParts splitByMonths(const WeighingsRange& range) {
    TotalsParts parts;
    if (isEmpty(range))
        return parts;
    const QDate first = range.from.day() == 1
                            ? range.from
                            : QDate(range.from.year(), range.from.month(), 1).addMonths(1);
    const QDate afterLast = range.to.addDays(1).day() == 1
                                ? range.to.addDays(1)
                                : QDate(range.to.year(), range.to.month(), 1);
    if (first >= afterLast) {
        parts.days << range;
        return parts;
    }
    parts.months = {first, afterLast.addMonths(-1), range.component};
    parts.days << WeighingsRange{range.from, first.addDays(-1), range.component}
               << WeighingsRange{afterLast, range.to, range.component};
    return parts;
}

// The totals' selects of a period, by the rows of `columns` (a select list for the totals' own
// columns; "%1" in it stands for the table's date column). `months`: whole months read from the
// monthly totals, else every day from the daily ones.
QStringList totalsSelects(const WeighingsRange& range, const CentralReader::Filter& stations,
                          const QString& columns, QVariantList& values, bool months = true) {
    QStringList selects;
    const TotalsParts parts = months ? splitByMonths(range) : TotalsParts{{range}, {}};
    const QString day = QStringLiteral("storage_date");
    const QString month = QStringLiteral("storage_month");
    for (const WeighingsRange& days : parts.days) {
        if (!isEmpty(days))
            selects << QStringLiteral("SELECT ") +
                           QString(columns).replace(QStringLiteral("%1"), day) +
                           totalsWhere(QStringLiteral("kdm_daily_totals"), day, days, stations,
                                       values);
    }
    if (!isEmpty(parts.months))
        selects << QStringLiteral("SELECT ") +
                       QString(columns).replace(QStringLiteral("%1"), month) +
                       totalsWhere(QStringLiteral("kdm_monthly_totals"), month, parts.months,
                                   stations, values);
    return selects;
}

// The rows a summary adds up, by `group` (a select list of the columns both the totals and the
// weighings have, "%1" for the date column) and component: count, fixed-point sum of the finite
// weights and the counts of the others, as the daily totals keep them (see
// docs/central-schema.sql; tables of 1.1 count no NaN apart). `months`: whole months from the
// monthly totals.
QString summaryRows(const PeriodParts& parts, const CentralReader::Filter& stations, bool countsNaN,
                    const QString& group, QVariantList& values, bool months = true) {
    QStringList selects =
        totalsSelects(parts.fromTotals, stations,
                      group +
                          QStringLiteral(", component, weighings AS n, fixed_sum AS fixed, "
                                         "plus_infinite AS plus, minus_infinite AS minus, ") +
                          (countsNaN ? QStringLiteral("not_a_number") : QStringLiteral("0")) +
                          QStringLiteral(" AS nan"),
                      values, months);
    if (!isEmpty(parts.fromWeighings))
        selects << QStringLiteral("SELECT ") +
                       QString(group).replace(QStringLiteral("%1"),
                                              QStringLiteral("storage_date")) +
                       QStringLiteral(
                           ", coalesce(component, 0) AS component, 1 AS n, CASE WHEN weight IN "
                           "('Infinity', '-Infinity', 'NaN') THEN 0 ELSE round(weight::numeric * "
                           "10000) END AS fixed, (weight = 'Infinity')::int AS plus, (weight = "
                           "'-Infinity')::int AS minus, (weight = 'NaN')::int AS nan") +
                       periodWhere(parts.fromWeighings, stations, values);
    return selects.join(QStringLiteral(" UNION ALL "));
}

// The columns that add up such rows, after the group's: count, fixed-point sum (text: numeric),
// the same divided to weight units (text), the counts of infinities and NaN.
const QString SumColumns =
    QStringLiteral("sum(n), sum(fixed)::text, round(sum(fixed) / 10000, 4)::text, sum(plus), "
                   "sum(minus), sum(nan)");

QString countRows(const PeriodParts& parts, const CentralReader::Filter& stations,
                  QVariantList& values) {
    QStringList selects =
        totalsSelects(parts.fromTotals, stations, QStringLiteral("sum(weighings) AS n"), values);
    if (!isEmpty(parts.fromWeighings))
        selects << QStringLiteral("SELECT count(*) AS n") +
                       periodWhere(parts.fromWeighings, stations, values);
    return selects.join(QStringLiteral(" UNION ALL "));
}

// The floating sum of a group: that of its finite weights (the double nearest to their exact sum,
// given as decimal text; an infinity beyond the range of a double), or what a sum of every weight
// gives in floating point when some are not finite: NaN with a NaN or both infinities, else the
// infinity.
double floatingSum(const QByteArray& finite, qint64 plus, qint64 minus, qint64 nan) {
    if (nan > 0 || (plus > 0 && minus > 0))
        return std::numeric_limits<double>::quiet_NaN();
    if (plus > 0)
        return std::numeric_limits<double>::infinity();
    if (minus > 0)
        return -std::numeric_limits<double>::infinity();
    double value = 0.0;
    const char* end = finite.constData() + finite.size();
    const auto [last, error] = std::from_chars(finite.constData(), end, value);
    if (error == std::errc::result_out_of_range)
        return finite.startsWith('-') ? -std::numeric_limits<double>::infinity()
                                      : std::numeric_limits<double>::infinity();
    return error == std::errc() ? value : std::numeric_limits<double>::quiet_NaN();
}

// A sum as SumColumns give it from column `first` on: the fixed point while it fits and every
// weight is finite, else the floating sum.
WeightSum sumOf(const QSqlQuery& query, int first) {
    const qint64 plus = query.value(first + 3).toLongLong();
    const qint64 minus = query.value(first + 4).toLongLong();
    const qint64 nan = query.value(first + 5).toLongLong();
    bool fits = false;
    const qint64 fixed = query.value(first + 1).toString().toLongLong(&fits);
    fits = fits && plus == 0 && minus == 0 && nan == 0;
    return {fits ? fixed : 0, fits,
            floatingSum(query.value(first + 2).toString().toLatin1(), plus, minus, nan)};
}

bool run(QSqlQuery& query, const QString& sql, const QVariantList& values) {
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        return false;
    for (const QVariant& value : values)
        query.addBindValue(value);
    return query.exec();
}

} // namespace

namespace {

PostgresServer readerServer(const CentralSettings& settings, CentralReader::Server which) {
    PostgresServer server = centralServer(settings);
    // libpq's test of a server that takes writes fails for a role whose sessions are read-only.
    server.readWrite = which == CentralReader::Server::Primary;
    return server;
}

} // namespace

CentralReader::CentralReader(CentralSettings settings, PostgresTimeouts timeouts,
                             std::shared_ptr<PostgresDeadline> deadline, Server which)
    : m_connection(QStringLiteral("kdm_central_reader"), readerServer(settings, which), timeouts,
                   std::move(deadline)) {}

CentralReader::~CentralReader() {
    close();
}

bool CentralReader::wasCancelled() const {
    return m_connection.deadline().wasCancelled();
}

QStringList CentralReader::csvTitles() {
    return QStringList{QStringLiteral("Станция")} + weighingsCsvTitles();
}

QString CentralReader::open() {
    if (const PostgresConnection::Opened opened = m_connection.open(); !opened.ok())
        return wasCancelled() ? QStringLiteral("cancelled") : opened.reason;
    QSqlQuery query(m_connection.database());
    // Compiling a statement to machine code would cost the summaries of the daily totals more
    // than it saves.
    if (!m_connection.exec(query, QStringLiteral("SET jit = off")))
        return reasonOf(query.lastError());
    return {};
}

QString CentralReader::begin() {
    const bool wasOpen = m_connection.database().isOpen();
    if (!wasOpen) {
        if (const QString reason = open(); !reason.isEmpty())
            return reason;
    }
    QSqlQuery query(m_connection.database());
    // One state of the database for the count and the rows, and nothing written by mistake.
    const QString sql = QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    if (within([&] { return query.exec(sql); }))
        return {};
    if (!wasOpen || wasCancelled())
        return reasonOf(query.lastError());
    // The connection kept since the last reading was lost (the server restarted, a standby took
    // over): one new attempt.
    query = QSqlQuery();
    close();
    if (const QString reason = open(); !reason.isEmpty())
        return reason;
    query = QSqlQuery(m_connection.database());
    if (!within([&] { return query.exec(sql); }))
        return reasonOf(query.lastError());
    return {};
}

void CentralReader::end() {
    QSqlDatabase db = m_connection.database();
    if (!db.isOpen())
        return;
    bool ended = false;
    if (!wasCancelled()) {
        QSqlQuery query(db);
        ended = within([&] { return query.exec(QStringLiteral("ROLLBACK")); });
    }
    // A cancelled reading's connection is not kept: a cancel request still on its way must not
    // meet the next reading's statement.
    if (!ended)
        close();
}

QString CentralReader::readTotals(Totals& totals) {
    QSqlQuery query(m_connection.database());
    if (!within([&] {
            return run(query,
                       QStringLiteral("SELECT to_regclass('kdm_totals_progress') IS NOT NULL"),
                       {}) &&
                   query.next();
        }))
        return reasonOf(query.lastError());
    totals.present = query.value(0).toBool();
    if (!totals.present)
        return {};
    if (!within([&] {
            return run(query, QStringLiteral("SELECT max(minor) FROM kdm_schema"), {}) &&
                   query.next();
        }))
        return reasonOf(query.lastError());
    totals.countsNaN = query.value(0).toInt() >= 2;
    if (!within([&] {
            return run(query,
                       QStringLiteral("SELECT min(built_until)::text FROM kdm_totals_progress"),
                       {}) &&
                   query.next();
        }))
        return reasonOf(query.lastError());
    const QString until = query.value(0).toString();
    if (query.value(0).isNull())
        totals.until = QDate();
    else if (until == u"-infinity")
        totals.until = QDate(1, 1, 1); // nothing built yet: every date from the weighings
    else
        totals.until = QDate::fromString(until, Qt::ISODate);
    query.finish();
    return {};
}

bool CentralReader::within(const std::function<bool()>& call) {
    return m_connection.within(call);
}

QString CentralReader::reasonOf(const QSqlError& error) const {
    if (wasCancelled())
        return QStringLiteral("cancelled");
    return m_connection.reasonOf(error);
}

void CentralReader::close() {
    m_connection.close();
}

TableResult<QStringList> CentralReader::stations() {
    auto failed = [](const QString& reason) {
        return TableResult<QStringList>{
            {},
            QStringLiteral("Central database: cannot read the stations: ") + reason,
            QStringLiteral("Не удалось прочитать станции центральной базы: ") +
                postgresOperatorText(reason)};
    };
    // Ended after its queries are gone: a prepared statement is freed on its connection.
    const auto ending = qScopeGuard([this] { end(); });
    if (const QString reason = begin(); !reason.isEmpty())
        return failed(reason);
    QSqlQuery query(m_connection.database());
    if (!within([&] {
            return run(query, QStringLiteral("SELECT name FROM kdm_stations ORDER BY name"), {});
        }))
        return failed(reasonOf(query.lastError()));
    QStringList names;
    while (within([&] { return query.next(); }))
        names << query.value(0).toString();
    return {names, {}};
}

CsvExportOutcome CentralReader::exportCsv(const WeighingsRange& range, const QString& station,
                                          const QString& targetFile, CsvExportProgress& progress) {
    const QString target = QDir::toNativeSeparators(targetFile);
    QSaveFile file(targetFile);
    QString writeFailure;
    // Opened once the count is read, so that a server that is away leaves no file behind.
    auto sink = [&](const QByteArray& piece) {
        if (!file.isOpen() && !file.open(QIODevice::WriteOnly)) {
            writeFailure = file.errorString();
            return false;
        }
        if (file.write(piece) != piece.size()) {
            writeFailure = file.errorString();
            return false;
        }
        return true;
    };
    CsvExportOutcome outcome = writeCsv(range, stationList(station), sink, progress);
    if (outcome.result == CsvExportOutcome::Result::Written && writeFailure.isEmpty() &&
        !file.commit())
        writeFailure = file.errorString();
    if (writeFailure.isEmpty()) {
        if (outcome.result != CsvExportOutcome::Result::Written)
            file.cancelWriting();
        return outcome;
    }
    // The log has the system's words, the operator the reason in Russian.
    const QString told = FileFailure::reasonFor(targetFile, FileFailure::Operation::WriteFile,
                                                file.error(), writeFailure);
    file.cancelWriting();
    outcome.result = CsvExportOutcome::Result::Failed;
    outcome.rows = 0;
    outcome.error = QStringLiteral("cannot write \"%1\": %2").arg(target, writeFailure);
    outcome.message = QStringLiteral("Не удалось записать файл «%1»: %2.").arg(target, told);
    outcome.errorForLogOnly = true;
    return outcome;
}

CsvExportOutcome CentralReader::writeCsv(const WeighingsRange& range, const Filter& stations,
                                         const std::function<bool(const QByteArray&)>& sink,
                                         CsvExportProgress& progress) {
    CsvExportOutcome outcome;
    auto fail = [&](const QString& error, const QString& message) {
        outcome.result = CsvExportOutcome::Result::Failed;
        outcome.error = error;
        outcome.message = message;
        if (wasCancelled())
            outcome = {CsvExportOutcome::Result::Cancelled, 0, {}, {}};
        return outcome;
    };
    auto failRead = [&](const QString& reason) {
        return fail(QStringLiteral("Central database: cannot read the weighings: ") + reason,
                    QStringLiteral("Не удалось прочитать отвесы центральной базы: ") +
                        postgresOperatorText(reason));
    };
    auto failSink = [&] {
        outcome.result = CsvExportOutcome::Result::Failed;
        outcome.error = QStringLiteral("the rows could not be written");
        outcome.message = QStringLiteral("Не удалось записать строки.");
        return outcome;
    };
    const auto ending = qScopeGuard([this] { end(); });
    if (const QString reason = begin(); !reason.isEmpty())
        return failRead(reason);
    QString countFailure;
    progress.total = countOpen(range, stations, countFailure);
    if (progress.total < 0)
        return failRead(countFailure);
    QSqlQuery query(m_connection.database());
    QVariantList values;
    const QString where = periodWhere(range, stations, values);

    QByteArray buffer;
    buffer.reserve(FlushSize + 256);
    buffer.append(Csv::byteOrderMark());
    buffer.append(Csv::textLine(csvTitles()));

    // The rows come through a cursor a batch at a time: the driver takes each batch in one piece
    // (row by row would cost the client more than the server's work), and memory holds one batch.
    // A cursor's statement takes no parameters: the values go in as literals, quoted by the
    // driver.
    QSqlDatabase db = m_connection.database();
    QString select = QStringLiteral("SELECT station, to_char(weighed_at, 'DD.MM.YYYY HH24:MI:SS'), "
                                    "weight, component, number") +
                     where + QStringLiteral(" ORDER BY station, id");
    for (const QVariant& value : values) {
        QSqlField field(QString(), value.metaType());
        field.setValue(value);
        select.replace(select.indexOf(u'?'), 1, db.driver()->formatValue(field));
    }
    // Every row is fetched: planned for the whole result, not for the first rows as a cursor is
    // (which would walk the table in id order for a station's rows); sorted in memory.
    if (!within([&] {
            return query.exec(QStringLiteral("SET LOCAL cursor_tuple_fraction = 1")) &&
                   query.exec(QStringLiteral("SET LOCAL work_mem = '64MB'")) &&
                   query.exec(QStringLiteral("DECLARE kdm_export NO SCROLL CURSOR FOR ") + select);
        }))
        return failRead(reasonOf(query.lastError()));
    qint64 rows = 0;
    bool sinkFailed = false;
    CentralCsvRows lines;
    auto written = [&] {
        if (++rows % ProgressStep == 0) {
            progress.written = rows;
            if (progress.cancel)
                return false;
        }
        if (buffer.size() >= FlushSize) {
            if (!sink(buffer)) {
                sinkFailed = true;
                return false;
            }
            buffer.clear();
        }
        return true;
    };
    QSqlQuery batch(db);
    batch.setForwardOnly(false);
    while (within(
        [&] { return batch.exec(QStringLiteral("FETCH %1 FROM kdm_export").arg(BatchRows)); })) {
        if (batch.size() <= 0)
            break;
        if (lines.append(batch, buffer, written))
            continue;
        if (sinkFailed)
            return failSink();
        outcome.result = CsvExportOutcome::Result::Cancelled;
        return outcome;
    }
    if (batch.lastError().isValid())
        return failRead(reasonOf(batch.lastError()));
    if (!sink(buffer))
        return failSink();
    progress.written = rows;
    outcome.rows = rows;
    return outcome;
}

CentralReader::Filter CentralReader::stationList(const QString& station) {
    return {station.isEmpty() ? QStringList() : QStringList{station}, {}};
}

qint64 CentralReader::countOpen(const WeighingsRange& range, const Filter& stations,
                                QString& reason) {
    Totals totals;
    if (reason = readTotals(totals); !reason.isEmpty())
        return -1;
    QSqlQuery query(m_connection.database());
    QVariantList values;
    const QString rows =
        countRows(splitPeriod(range, totals.present, totals.until), stations, values);
    if (!within([&] {
            return run(query, QStringLiteral("SELECT coalesce(sum(n), 0) FROM (%1) t").arg(rows),
                       values) &&
                   query.next();
        })) {
        reason = reasonOf(query.lastError());
        return -1;
    }
    return query.value(0).toLongLong();
}

TableResult<qint64> CentralReader::count(const WeighingsRange& range, const QString& station) {
    auto failed = [](const QString& reason) {
        return TableResult<qint64>{
            -1, QStringLiteral("Central database: cannot count the weighings: ") + reason,
            QStringLiteral("Не удалось подсчитать отвесы центральной базы: ") +
                postgresOperatorText(reason)};
    };
    const auto ending = qScopeGuard([this] { end(); });
    if (const QString reason = begin(); !reason.isEmpty())
        return failed(reason);
    QString reason;
    const qint64 counted = countOpen(range, stationList(station), reason);
    if (counted < 0)
        return failed(reason);
    return {counted, {}};
}

QString CentralReader::readSums(const QString& group, const QString& rows,
                                const QVariantList& values,
                                const std::function<void(const QSqlQuery&)>& each) {
    // The fixed-point sum in numeric, which cannot overflow: one that does not fit the table's
    // fixed point gives the floating sum instead, as the table's own summary does, made from the
    // same exact sum.
    QSqlQuery query(m_connection.database());
    if (!within([&] {
            return run(query,
                       QStringLiteral("SELECT %1::text, component, %2 FROM (%3) t GROUP BY %1, "
                                      "component HAVING sum(n) > 0 ORDER BY %1, component")
                           .arg(group, SumColumns, rows),
                       values);
        }))
        return reasonOf(query.lastError());
    while (within([&] { return query.next(); }))
        each(query);
    return query.lastError().isValid() ? reasonOf(query.lastError()) : QString();
}

template <typename T>
TableResult<T> CentralReader::reading(const QString& what, const QString& whatRussian,
                                      const std::function<QString(T&)>& read) {
    const auto ending = qScopeGuard([this] { end(); });
    QString reason = begin();
    T value{};
    if (reason.isEmpty())
        reason = read(value);
    if (reason.isEmpty())
        return {value, {}};
    return {T{}, QStringLiteral("Central database: cannot read %1: ").arg(what) + reason,
            whatRussian + postgresOperatorText(reason)};
}

TableResult<QList<StationComponentTotal>> CentralReader::summary(QDate from, QDate to,
                                                                 const QString& station) {
    return stationsSummary(from, to, stationList(station).stations);
}

TableResult<QList<StationComponentTotal>>
CentralReader::stationsSummary(QDate from, QDate to, const QStringList& stations) {
    const Filter filter{stations, {}};
    if (from > to)
        std::swap(from, to);
    using List = QList<StationComponentTotal>;
    return reading<List>(
        QStringLiteral("the sums of the weighings"),
        QStringLiteral("Не удалось подсчитать отвесы центральной базы: "), [&](List& result) {
            Totals totals;
            if (const QString reason = readTotals(totals); !reason.isEmpty())
                return reason;
            QVariantList values;
            const QString rows =
                summaryRows(splitPeriod({from, to, 0}, totals.present, totals.until), filter,
                            totals.countsNaN, QStringLiteral("station"), values);
            return readSums(QStringLiteral("station"), rows, values, [&](const QSqlQuery& row) {
                StationComponentTotal t;
                t.station = row.value(0).toString();
                t.total.component = row.value(1).toInt();
                t.total.count = row.value(2).toLongLong();
                t.total.sum = sumOf(row, 2);
                result << t;
            });
        });
}

TableResult<QList<BinTotal>> CentralReader::totalsByBin(QDate from, QDate to,
                                                        const QStringList& stations, BinSize size) {
    const Filter filter{stations, {}};
    if (from > to)
        std::swap(from, to);
    using List = QList<BinTotal>;
    return reading<List>(
        QStringLiteral("the sums of the weighings"),
        QStringLiteral("Не удалось подсчитать отвесы центральной базы: "), [&](List& result) {
            Totals totals;
            if (const QString reason = readTotals(totals); !reason.isEmpty())
                return reason;
            QVariantList values;
            QString rows;
            if (size == BinSize::Hour) {
                // The totals know no hours: the weighings of the period, by the hour of their own
                // time, as the table's production chart takes them.
                rows = summaryRows({{from, from.addDays(-1), 0}, {from, to, 0}}, filter, true,
                                   QStringLiteral("coalesce(extract(hour FROM weighed_at), "
                                                  "0)::int AS bin"),
                                   values);
            } else {
                const QString unit = size == BinSize::Month  ? QStringLiteral("month")
                                     : size == BinSize::Week ? QStringLiteral("week")
                                                             : QStringLiteral("day");
                rows = summaryRows(splitPeriod({from, to, 0}, totals.present, totals.until), filter,
                                   totals.countsNaN,
                                   QStringLiteral("date_trunc('") + unit +
                                       QStringLiteral("', %1)::date AS bin"),
                                   values, size == BinSize::Month);
            }
            // A year's days of every station are some hundred thousand rows: grouped in memory.
            QSqlQuery memory(m_connection.database());
            if (!within([&] { return memory.exec(QStringLiteral("SET LOCAL work_mem = '64MB'")); }))
                return reasonOf(memory.lastError());
            return readSums(QStringLiteral("bin"), rows, values, [&](const QSqlQuery& row) {
                BinTotal t;
                if (size == BinSize::Hour) {
                    t.day = from;
                    t.hour = row.value(0).toInt();
                } else {
                    // A week or a month that begins before the period counts from its first day.
                    t.day = std::max(from, QDate::fromString(row.value(0).toString(), Qt::ISODate));
                }
                t.component = row.value(1).toInt();
                t.count = row.value(2).toLongLong();
                t.sum = sumOf(row, 2);
                result << t;
            });
        });
}

TableResult<QList<CentralStation>> CentralReader::stationStates(QDate day, bool countWeighings) {
    using List = QList<CentralStation>;
    return reading<List>(
        QStringLiteral("the stations"),
        QStringLiteral("Не удалось прочитать станции центральной базы: "), [&](List& result) {
            Totals totals;
            if (const QString reason = readTotals(totals); !reason.isEmpty())
                return reason;
            const bool reports = totals.countsNaN; // the columns of version 1.2 are there
            QSqlQuery query(m_connection.database());
            // Every station, its live weighings (those without a storage date too) and the time
            // of its last weighing stored on `day`, in the server's clock.
            QVariantList values;
            // Counted from the totals of every month there is: a few rows per station and month.
            const QString rows =
                countWeighings
                    ? summaryRows(splitPeriod({QDate(1, 1, 1), QDate(9999, 12, 31), 0},
                                              totals.present, totals.until),
                                  {}, totals.countsNaN, QStringLiteral("station"), values)
                    : QStringLiteral("SELECT NULL::text AS station, 0 AS n WHERE false");
            const QString sql =
                QStringLiteral(
                    "WITH n AS (SELECT station, sum(n) AS n FROM (%1) c GROUP BY station UNION "
                    "ALL SELECT station, count(*) FROM kdm_weighings WHERE storage_date IS NULL "
                    "AND deleted_at IS NULL AND %5 GROUP BY station), "
                    "last AS (SELECT station, max(weighed_at) AS at FROM kdm_weighings WHERE "
                    "storage_date = ?::date AND deleted_at IS NULL GROUP BY station) "
                    "SELECT s.name, %2, s.registered_at, s.last_seq, s.last_forwarded_at, %3, %4, "
                    "(SELECT coalesce(sum(n), 0) FROM n WHERE n.station = s.name), "
                    "(SELECT at FROM last WHERE last.station = s.name), now() "
                    "FROM kdm_stations s ORDER BY s.name")
                    .arg(rows,
                         reports ? QStringLiteral("s.program_version") : QStringLiteral("NULL"),
                         reports ? QStringLiteral("s.seen_at") : QStringLiteral("NULL"),
                         reports ? QStringLiteral("s.waiting") : QStringLiteral("NULL"),
                         countWeighings ? QStringLiteral("true") : QStringLiteral("false"));
            values << day.toString(Qt::ISODate);
            if (!within([&] { return run(query, sql, values); }))
                return reasonOf(query.lastError());
            while (within([&] { return query.next(); })) {
                CentralStation station;
                station.name = query.value(0).toString();
                station.programVersion = query.value(1).toString();
                station.registeredAt = query.value(2).toDateTime();
                station.lastChange = query.value(3).toLongLong();
                station.lastForwardedAt = query.value(4).toDateTime();
                station.seenAt = query.value(5).toDateTime();
                station.waiting = query.value(6).isNull() ? -1 : query.value(6).toLongLong();
                station.weighings = query.value(7).toLongLong();
                station.lastWeighedAt = query.value(8).toDateTime();
                station.serverNow = query.value(9).toDateTime();
                result << station;
            }
            return query.lastError().isValid() ? reasonOf(query.lastError()) : QString();
        });
}

TableResult<QStringList> CentralReader::writableTables() {
    return reading<QStringList>(
        QStringLiteral("the rights on the tables"),
        QStringLiteral("Не удалось прочитать права на таблицы центральной базы: "),
        [&](QStringList& tables) {
            QSqlQuery query(m_connection.database());
            if (!within([&] {
                    return run(query,
                               QStringLiteral(
                                   "SELECT c.relname FROM pg_catalog.pg_class c JOIN "
                                   "pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE "
                                   "n.nspname = current_schema() AND c.relname LIKE 'kdm\\_%' "
                                   "AND c.relkind IN ('r', 'v', 'p') AND (has_table_privilege("
                                   "c.oid, 'INSERT') OR has_table_privilege(c.oid, 'UPDATE') OR "
                                   "has_table_privilege(c.oid, 'DELETE') OR has_table_privilege("
                                   "c.oid, 'TRUNCATE')) ORDER BY 1"),
                               {});
                }))
                return reasonOf(query.lastError());
            while (within([&] { return query.next(); }))
                tables << query.value(0).toString();
            return query.lastError().isValid() ? reasonOf(query.lastError()) : QString();
        });
}

TableResult<CentralTrailPage> CentralReader::trailPage(const CentralTrail::Filter& filter,
                                                       qint64 from, int limit,
                                                       CentralTrail::Direction direction) {
    return reading<CentralTrailPage>(
        QStringLiteral("the audit trail"),
        QStringLiteral("Не удалось прочитать журнал изменений станции: "),
        [&](CentralTrailPage& page) {
            if (const QString reason = readTrailKept(page.kept); !reason.isEmpty() || !page.kept)
                return reason;
            QSqlQuery query(m_connection.database());
            QVariantList values;
            const QString sql = CentralTrail::pageQuery(filter, from, limit, values, direction);
            if (!within([&] { return run(query, sql, values); }))
                return reasonOf(query.lastError());
            while (within([&] { return query.next(); })) {
                if (page.records.size() == qMax(1, limit)) {
                    page.more = true;
                    break;
                }
                page.records << auditRecordFrom(query);
            }
            return query.lastError().isValid() ? reasonOf(query.lastError()) : QString();
        });
}

TableResult<qint64> CentralReader::trailCount(const CentralTrail::Filter& filter) {
    return reading<qint64>(
        QStringLiteral("the audit trail"),
        QStringLiteral("Не удалось прочитать журнал изменений станции: "), [&](qint64& count) {
            count = -1;
            bool kept = false;
            if (const QString reason = readTrailKept(kept); !reason.isEmpty() || !kept)
                return reason;
            QSqlQuery query(m_connection.database());
            QVariantList values;
            const QString sql = CentralTrail::countQuery(filter, values);
            if (!within([&] { return run(query, sql, values) && query.next(); }))
                return reasonOf(query.lastError());
            count = query.value(0).toLongLong();
            return QString();
        });
}

QString CentralReader::readTrailKept(bool& kept) {
    QSqlQuery query(m_connection.database());
    if (!within([&] {
            return run(query, QStringLiteral("SELECT to_regclass('kdm_audit_trail') IS NOT NULL"),
                       {}) &&
                   query.next();
        }))
        return reasonOf(query.lastError());
    kept = query.value(0).toBool();
    return {};
}
