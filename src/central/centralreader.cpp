#include "central/centralreader.h"

#include "reports/csvformat.h"

#include <QDir>
#include <QSaveFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <limits>

namespace {

const qsizetype FlushSize = 1 << 16;
const qint64 ProgressStep = 1024;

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

bool run(QSqlQuery& query, const QString& sql, const QVariantList& values) {
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        return false;
    for (const QVariant& value : values)
        query.addBindValue(value);
    return query.exec();
}

} // namespace

CentralReader::CentralReader(CentralSettings settings, PostgresTimeouts timeouts)
    : m_connection(QStringLiteral("kdm_central_reader"), centralServer(settings), timeouts) {}

CentralReader::~CentralReader() {
    close();
}

QStringList CentralReader::csvTitles() {
    return QStringList{QStringLiteral("Станция")} + weighingsCsvTitles();
}

QString CentralReader::open() {
    if (const PostgresConnection::Opened opened = m_connection.open(); !opened.ok())
        return opened.reason;
    QSqlQuery query(m_connection.database());
    // One state of the database for the count and the rows, and nothing written by mistake.
    if (!m_connection.exec(query,
                           QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY")))
        return m_connection.reasonOf(query.lastError());
    return {};
}

void CentralReader::close() {
    m_connection.close();
}

TableResult<QStringList> CentralReader::stations() {
    auto failed = [](const QString& reason) {
        return TableResult<QStringList>{
            {},
            QStringLiteral("Central database: cannot read the stations: ") + reason,
            QStringLiteral("Не удалось прочитать станции центральной базы: ") + reason};
    };
    if (const QString reason = open(); !reason.isEmpty())
        return failed(reason);
    QSqlQuery query(m_connection.database());
    if (!m_connection.within([&] {
            return run(query, QStringLiteral("SELECT name FROM kdm_stations ORDER BY name"), {});
        }))
        return failed(m_connection.reasonOf(query.lastError()));
    QStringList names;
    while (m_connection.within([&] { return query.next(); }))
        names << query.value(0).toString();
    query.finish();
    close();
    return {names, {}};
}

CsvExportOutcome CentralReader::exportCsv(const WeighingsRange& range, const QString& station,
                                          const QString& targetFile, CsvExportProgress& progress) {
    CsvExportOutcome outcome;
    auto fail = [&](const QString& error, const QString& message) {
        outcome.result = CsvExportOutcome::Result::Failed;
        outcome.error = error;
        outcome.message = message;
        close();
        return outcome;
    };
    auto failRead = [&](const QString& reason) {
        return fail(QStringLiteral("Central database: cannot read the weighings: ") + reason,
                    QStringLiteral("Не удалось прочитать отвесы центральной базы: ") + reason);
    };
    if (const QString reason = open(); !reason.isEmpty())
        return failRead(reason);
    QSqlQuery query(m_connection.database());
    QVariantList values;
    const QString where = periodWhere(range, station, values);
    if (!m_connection.within([&] {
            return run(query, QStringLiteral("SELECT count(*)") + where, values) && query.next();
        }))
        return failRead(m_connection.reasonOf(query.lastError()));
    progress.total = query.value(0).toLongLong();
    query.finish();

    const QString target = QDir::toNativeSeparators(targetFile);
    QSaveFile file(targetFile);
    auto failWrite = [&](const QString& reason) {
        file.cancelWriting();
        return fail(QStringLiteral("cannot write \"%1\": %2").arg(target, reason),
                    QStringLiteral("Не удалось записать файл «%1»: %2.").arg(target, reason));
    };
    if (!file.open(QIODevice::WriteOnly))
        return failWrite(file.errorString());
    QByteArray buffer;
    buffer.reserve(FlushSize + 256);
    buffer.append(Csv::byteOrderMark());
    buffer.append(Csv::textLine(csvTitles()));

    // Forward only: the driver hands the rows over one at a time instead of holding them all.
    if (!m_connection.within([&] {
            return run(query,
                       QStringLiteral("SELECT station, to_char(weighed_at, 'YYYY-MM-DD "
                                      "HH24:MI:SS'), weight, component, number") +
                           where + QStringLiteral(" ORDER BY station, id"),
                       values);
        })) {
        file.cancelWriting();
        return failRead(m_connection.reasonOf(query.lastError()));
    }
    qint64 rows = 0;
    while (m_connection.within([&] { return query.next(); })) {
        Csv::appendText(buffer, query.value(0).toString(), true);
        Csv::appendStoredDateTime(buffer, query.value(1).toString());
        const QVariant weight = query.value(2);
        Csv::appendNumber(buffer, weight.isNull() ? std::numeric_limits<double>::quiet_NaN()
                                                  : weight.toDouble());
        Csv::appendInteger(buffer, query.value(3).toLongLong());
        Csv::appendInteger(buffer, query.value(4).toLongLong());
        Csv::endLine(buffer);
        if (++rows % ProgressStep == 0) {
            progress.written = rows;
            if (progress.cancel) {
                file.cancelWriting();
                close();
                outcome.result = CsvExportOutcome::Result::Cancelled;
                return outcome;
            }
        }
        if (buffer.size() >= FlushSize) {
            if (file.write(buffer) != buffer.size())
                return failWrite(file.errorString());
            buffer.clear();
        }
    }
    if (query.lastError().isValid()) {
        file.cancelWriting();
        return failRead(m_connection.reasonOf(query.lastError()));
    }
    query.finish();
    if (file.write(buffer) != buffer.size() || !file.commit())
        return failWrite(file.errorString());
    close();
    progress.written = rows;
    outcome.rows = rows;
    return outcome;
}

TableResult<QList<StationComponentTotal>> CentralReader::summary(QDate from, QDate to,
                                                                 const QString& station) {
    using Result = TableResult<QList<StationComponentTotal>>;
    auto failed = [this](const QString& reason) {
        close();
        return Result{{},
                      QStringLiteral("Central database: cannot sum the weighings: ") + reason,
                      QStringLiteral("Не удалось подсчитать отвесы центральной базы: ") + reason};
    };
    if (from > to)
        std::swap(from, to);
    if (const QString reason = open(); !reason.isEmpty())
        return failed(reason);
    QSqlQuery query(m_connection.database());
    QVariantList values;
    const QString where = periodWhere({from, to, 0}, station, values);
    // The fixed-point sum in numeric, which cannot overflow: one that does not fit the table's
    // fixed point gives the floating sum instead, as the table's own summary does.
    if (!m_connection.within([&] {
            return run(query,
                       QStringLiteral("SELECT station, component, count(*), "
                                      "sum(round(weight::numeric * 10000))::text, sum(weight)") +
                           where +
                           QStringLiteral(" GROUP BY station, component ORDER BY station, "
                                          "component"),
                       values);
        }))
        return failed(m_connection.reasonOf(query.lastError()));
    QList<StationComponentTotal> totals;
    while (m_connection.within([&] { return query.next(); })) {
        StationComponentTotal t;
        t.station = query.value(0).toString();
        t.total.component = query.value(1).toInt();
        t.total.count = query.value(2).toLongLong();
        bool fits = false;
        const qint64 fixed = query.value(3).toString().toLongLong(&fits);
        t.total.sum = {fits ? fixed : 0, fits, query.value(4).toDouble()};
        totals << t;
    }
    query.finish();
    close();
    return {totals, {}};
}
