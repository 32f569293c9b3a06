#include "central/centralcsvrows.h"

#include "platform/postgresclient.h"
#include "reports/csvformat.h"

#include <QSqlResult>
#include <QVariant>

#include <charconv>
#include <cstring>
#include <limits>

namespace {

// libpq's accessors of a result, from the library Qt's driver loaded.
struct Libpq {
    using Count = int (*)(const void* result);
    using Value = char* (*)(const void* result, int row, int column);
    using Flag = int (*)(const void* result, int row, int column);
    Count ntuples = nullptr;
    Value getvalue = nullptr;
    Flag getisnull = nullptr;
    Flag getlength = nullptr;
    bool ok() const { return ntuples && getvalue && getisnull && getlength; }
};

const Libpq& libpq() {
    static const Libpq functions = [] {
        Libpq f;
        f.ntuples = reinterpret_cast<Libpq::Count>(PostgresClient::resolve("PQntuples"));
        f.getvalue = reinterpret_cast<Libpq::Value>(PostgresClient::resolve("PQgetvalue"));
        f.getisnull = reinterpret_cast<Libpq::Flag>(PostgresClient::resolve("PQgetisnull"));
        f.getlength = reinterpret_cast<Libpq::Flag>(PostgresClient::resolve("PQgetlength"));
        return f;
    }();
    return functions;
}

qint64 integerOf(const char* text, int length) {
    qint64 value = 0;
    std::from_chars(text, text + length, value);
    return value;
}

} // namespace

CentralCsvRows::Rows CentralCsvRows::open(QSqlQuery& fetched) const {
    Rows rows;
    const QVariant handle = fetched.result() ? fetched.result()->handle() : QVariant();
    if (libpq().ok() && (qstrcmp(handle.typeName(), "PGresult*") == 0 ||
                         qstrcmp(handle.typeName(), "pg_result*") == 0)) {
        rows.result = *static_cast<void* const*>(handle.constData());
        if (rows.result)
            rows.count = libpq().ntuples(rows.result);
        return rows;
    }
    rows.count = fetched.size();
    return rows;
}

void CentralCsvRows::appendRow(QSqlQuery& fetched, const Rows& rows, int row, QByteArray& out) {
    if (!rows.result) {
        fetched.seek(row);
        Csv::appendText(out, fetched.value(0).toString(), true);
        Csv::appendText(out, fetched.value(1).toString());
        const QVariant weight = fetched.value(2);
        Csv::appendNumber(out, weight.isNull() ? std::numeric_limits<double>::quiet_NaN()
                                               : weight.toDouble());
        Csv::appendInteger(out, fetched.value(3).toLongLong());
        Csv::appendInteger(out, fetched.value(4).toLongLong());
        Csv::endLine(out);
        return;
    }
    const Libpq& pq = libpq();
    auto text = [&](int column) { return pq.getvalue(rows.result, row, column); };
    auto length = [&](int column) { return pq.getlength(rows.result, row, column); };

    const char* station = text(0);
    if (m_stationField.isEmpty() || m_station.size() != length(0) ||
        std::memcmp(m_station.constData(), station, size_t(length(0))) != 0) {
        m_station = QByteArray(station, length(0));
        m_stationField.clear();
        Csv::appendText(m_stationField, QString::fromUtf8(m_station), true);
    }
    out.append(m_stationField);
    // The date-time comes as the field is written, or empty when there is none.
    out.append(Csv::Separator);
    out.append(text(1), length(1));
    if (pq.getisnull(rows.result, row, 2)) {
        Csv::appendNumber(out, std::numeric_limits<double>::quiet_NaN());
    } else {
        // The server's text reads back as the very double it holds.
        double weight = 0;
        const char* begin = text(2);
        const auto [end, error] = std::from_chars(begin, begin + length(2), weight);
        if (error != std::errc() || end != begin + length(2))
            weight = QByteArray(begin, length(2)).toDouble();
        Csv::appendNumber(out, weight);
    }
    Csv::appendInteger(out, integerOf(text(3), length(3)));
    Csv::appendInteger(out, integerOf(text(4), length(4)));
    Csv::endLine(out);
}
