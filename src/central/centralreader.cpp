#include "central/centralreader.h"

#include "base/filefailure.h"
#include "central/centralcsvrows.h"
#include "reports/csvformat.h"
#include "storage/postgresdeadline.h"
#include "storage/postgresreason.h"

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
QString periodWhere(const WeighingsRange& range, const QString& station, QVariantList& values) {
    QString where = QStringLiteral(" FROM kdm_weighings WHERE deleted_at IS NULL AND "
                                   "storage_date >= ?::date AND storage_date <= ?::date");
    values << range.from.toString(Qt::ISODate) << range.to.toString(Qt::ISODate);
    if (range.component != 0) {
        where += QStringLiteral(" AND component = ?");
        values << range.component;
    }
    if (!station.isEmpty()) {
        where += QStringLiteral(" AND station = ?");
        values << station;
    }
    return where;
}

// The same for the totals' rows: `table` kdm_daily_totals or kdm_monthly_totals (whose dates
// are the months' first days), by their date column.
QString totalsWhere(const QString& table, const QString& column, const WeighingsRange& range,
                    const QString& station, QVariantList& values) {
    QString where =
        QStringLiteral(" FROM %1 WHERE %2 >= ?::date AND %2 <= ?::date").arg(table, column);
    values << range.from.toString(Qt::ISODate) << range.to.toString(Qt::ISODate);
    if (range.component != 0) {
        where += QStringLiteral(" AND component = ?");
        values << range.component;
    }
    if (!station.isEmpty()) {
        where += QStringLiteral(" AND station = ?");
        values << station;
    }
    return where;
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
// columns).
QStringList totalsSelects(const WeighingsRange& range, const QString& station,
                          const QString& columns, QVariantList& values) {
    QStringList selects;
    const TotalsParts parts = splitByMonths(range);
    for (const WeighingsRange& days : parts.days) {
        if (!isEmpty(days))
            selects << QStringLiteral("SELECT ") + columns +
                           totalsWhere(QStringLiteral("kdm_daily_totals"),
                                       QStringLiteral("storage_date"), days, station, values);
    }
    if (!isEmpty(parts.months))
        selects << QStringLiteral("SELECT ") + columns +
                       totalsWhere(QStringLiteral("kdm_monthly_totals"),
                                   QStringLiteral("storage_month"), parts.months, station, values);
    return selects;
}

// The rows a summary adds up, by station and component: count, fixed-point sum of the finite
// weights and the counts of the others, as the daily totals keep them (see
// docs/central-schema.sql; tables of 1.1 count no NaN apart).
QString summaryRows(const PeriodParts& parts, const QString& station, bool countsNaN,
                    QVariantList& values) {
    QStringList selects = totalsSelects(
        parts.fromTotals, station,
        QStringLiteral("station, component, weighings AS n, fixed_sum AS fixed, plus_infinite AS "
                       "plus, minus_infinite AS minus, %1 AS nan")
            .arg(countsNaN ? QStringLiteral("not_a_number") : QStringLiteral("0")),
        values);
    if (!isEmpty(parts.fromWeighings))
        selects << QStringLiteral("SELECT station, coalesce(component, 0) AS component, 1 AS n, "
                                  "CASE WHEN weight IN ('Infinity', '-Infinity', 'NaN') THEN 0 "
                                  "ELSE round(weight::numeric * 10000) END AS fixed, "
                                  "(weight = 'Infinity')::int AS plus, (weight = '-Infinity')::int "
                                  "AS minus, (weight = 'NaN')::int AS nan") +
                       periodWhere(parts.fromWeighings, station, values);
    return selects.join(QStringLiteral(" UNION ALL "));
}

QString countRows(const PeriodParts& parts, const QString& station, QVariantList& values) {
    QStringList selects =
        totalsSelects(parts.fromTotals, station, QStringLiteral("sum(weighings) AS n"), values);
    if (!isEmpty(parts.fromWeighings))
        selects << QStringLiteral("SELECT count(*) AS n") +
                       periodWhere(parts.fromWeighings, station, values);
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

bool run(QSqlQuery& query, const QString& sql, const QVariantList& values) {
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        return false;
    for (const QVariant& value : values)
        query.addBindValue(value);
    return query.exec();
}

} // namespace

CentralReader::CentralReader(CentralSettings settings, PostgresTimeouts timeouts,
                             std::shared_ptr<PostgresDeadline> deadline)
    : m_connection(QStringLiteral("kdm_central_reader"), centralServer(settings), timeouts,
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
    const auto ending = qScopeGuard([this] { end(); });
    if (const QString reason = begin(); !reason.isEmpty())
        return failRead(reason);
    QString countFailure;
    progress.total = countOpen(range, station, countFailure);
    if (progress.total < 0)
        return failRead(countFailure);
    QSqlQuery query(m_connection.database());
    QVariantList values;
    const QString where = periodWhere(range, station, values);

    const QString target = QDir::toNativeSeparators(targetFile);
    QSaveFile file(targetFile);
    // The log has the system's words, the operator the reason in Russian.
    auto failWrite = [&](const QString& reason) {
        const QString told = FileFailure::reasonFor(targetFile, FileFailure::Operation::WriteFile,
                                                    file.error(), reason);
        file.cancelWriting();
        fail(QStringLiteral("cannot write \"%1\": %2").arg(target, reason),
             QStringLiteral("Не удалось записать файл «%1»: %2.").arg(target, told));
        outcome.errorForLogOnly = true;
        return outcome;
    };
    if (!file.open(QIODevice::WriteOnly))
        return failWrite(file.errorString());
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
        })) {
        file.cancelWriting();
        return failRead(reasonOf(query.lastError()));
    }
    qint64 rows = 0;
    QString writeFailure;
    CentralCsvRows lines;
    auto written = [&] {
        if (++rows % ProgressStep == 0) {
            progress.written = rows;
            if (progress.cancel)
                return false;
        }
        if (buffer.size() >= FlushSize) {
            if (file.write(buffer) != buffer.size()) {
                writeFailure = file.errorString();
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
        if (!writeFailure.isEmpty())
            return failWrite(writeFailure);
        file.cancelWriting();
        outcome.result = CsvExportOutcome::Result::Cancelled;
        return outcome;
    }
    if (batch.lastError().isValid()) {
        file.cancelWriting();
        return failRead(reasonOf(batch.lastError()));
    }
    if (file.write(buffer) != buffer.size() || !file.commit())
        return failWrite(file.errorString());
    progress.written = rows;
    outcome.rows = rows;
    return outcome;
}

qint64 CentralReader::countOpen(const WeighingsRange& range, const QString& station,
                                QString& reason) {
    Totals totals;
    if (reason = readTotals(totals); !reason.isEmpty())
        return -1;
    QSqlQuery query(m_connection.database());
    QVariantList values;
    const QString rows =
        countRows(splitPeriod(range, totals.present, totals.until), station, values);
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
    const qint64 counted = countOpen(range, station, reason);
    if (counted < 0)
        return failed(reason);
    return {counted, {}};
}

TableResult<QList<StationComponentTotal>> CentralReader::summary(QDate from, QDate to,
                                                                 const QString& station) {
    using Result = TableResult<QList<StationComponentTotal>>;
    auto failed = [](const QString& reason) {
        return Result{{},
                      QStringLiteral("Central database: cannot sum the weighings: ") + reason,
                      QStringLiteral("Не удалось подсчитать отвесы центральной базы: ") +
                          postgresOperatorText(reason)};
    };
    if (from > to)
        std::swap(from, to);
    const auto ending = qScopeGuard([this] { end(); });
    if (const QString reason = begin(); !reason.isEmpty())
        return failed(reason);
    Totals totals;
    if (const QString reason = readTotals(totals); !reason.isEmpty())
        return failed(reason);
    QSqlQuery query(m_connection.database());
    QVariantList values;
    const QString rows = summaryRows(splitPeriod({from, to, 0}, totals.present, totals.until),
                                     station, totals.countsNaN, values);
    // The fixed-point sum in numeric, which cannot overflow: one that does not fit the table's
    // fixed point gives the floating sum instead, as the table's own summary does, made from the
    // same exact sum.
    if (!within([&] {
            return run(query,
                       QStringLiteral("SELECT station, component, sum(n), sum(fixed)::text, "
                                      "round(sum(fixed) / 10000, 4)::text, sum(plus), sum(minus), "
                                      "sum(nan) FROM (%1) t GROUP BY station, component HAVING "
                                      "sum(n) > 0 ORDER BY station, component")
                           .arg(rows),
                       values);
        }))
        return failed(reasonOf(query.lastError()));
    QList<StationComponentTotal> result;
    while (within([&] { return query.next(); })) {
        StationComponentTotal t;
        t.station = query.value(0).toString();
        t.total.component = query.value(1).toInt();
        t.total.count = query.value(2).toLongLong();
        const qint64 plus = query.value(5).toLongLong();
        const qint64 minus = query.value(6).toLongLong();
        const qint64 nan = query.value(7).toLongLong();
        bool fits = false;
        const qint64 fixed = query.value(3).toString().toLongLong(&fits);
        fits = fits && plus == 0 && minus == 0 && nan == 0;
        t.total.sum = {fits ? fixed : 0, fits,
                       floatingSum(query.value(4).toString().toLatin1(), plus, minus, nan)};
        result << t;
    }
    if (query.lastError().isValid())
        return failed(reasonOf(query.lastError()));
    return {result, {}};
}
