// How much a line's table grows with its seals and its trail: stores weighings as the collector
// does (one transaction each, its seal and its record with it), then tells the bytes each weighing
// costs in the rows, in their seals and in the trail (SQLite's dbstat), and what a year of a busy
// line adds: 2,000 weighings a day (one every 43 s, day and night), every one kept for good.
//
//   trail_growth [weighings] [--dir <folder>]
//
// weighings: how many to store (20000 when not given); the table is made anew in the folder.

#include "weighings/weighingrow.h"
#include "weighings/weighingstable.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

constexpr double WeighingsPerYear = 2000.0 * 365;

void check(const QString& error) {
    if (error.isEmpty())
        return;
    std::fprintf(stderr, "trail_growth: %s\n", qPrintable(error));
    std::exit(1);
}

// The bytes of each table with its indexes, by SQLite's own page accounting.
std::map<std::string, qint64> bytesByTable(const QString& path) {
    sqlite3* db = nullptr;
    std::map<std::string, qint64> bytes;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        std::fprintf(stderr, "trail_growth: cannot open %s\n", qPrintable(path));
        std::exit(1);
    }
    sqlite3_stmt* query = nullptr;
    // An index counts with its table.
    const char* sql = "SELECT coalesce(m.tbl_name, s.name), sum(s.pgsize) FROM dbstat s "
                      "LEFT JOIN sqlite_schema m ON m.name = s.name GROUP BY 1";
    if (sqlite3_prepare_v2(db, sql, -1, &query, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "trail_growth: no page accounting (dbstat): %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
    while (sqlite3_step(query) == SQLITE_ROW)
        bytes[reinterpret_cast<const char*>(sqlite3_column_text(query, 0))] =
            sqlite3_column_int64(query, 1);
    sqlite3_finalize(query);
    sqlite3_close(db);
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QTemporaryDir scratch;
    QString dir = scratch.path();
    if (const qsizetype at = args.indexOf(QStringLiteral("--dir")); at >= 0) {
        dir = args.value(at + 1);
        args.remove(at, std::min<qsizetype>(2, args.size() - at));
    }
    const qint64 weighings = args.isEmpty() ? 20000 : args.first().toLongLong();
    if (weighings <= 0) {
        std::fprintf(stderr, "usage: trail_growth [weighings] [--dir folder]\n");
        return 2;
    }
    const QString path = QDir(dir).filePath(QStringLiteral("db/weights_data.DB"));
    QFile::remove(path);
    {
        WeighingsTable table(path);
        check(table.file().Open().error);
        const QDate day(2026, 1, 1);
        for (qint64 n = 1; n <= weighings; ++n) {
            const WeighingRow row =
                weighingRowFromRecord(float(100 + n % 37) * 0.25f, 1, 1, 26, quint8(n / 60 % 24),
                                      quint8(n % 60), 0, qint16(n % 16), qint32(n), day);
            check(table.writer().appendWeighing(row, quint32(n)).error);
        }
    } // closed: the write-ahead log is checkpointed into the file

    const std::map<std::string, qint64> bytes = bytesByTable(path);
    const auto of = [&](const char* name) {
        const auto it = bytes.find(name);
        return it == bytes.end() ? 0.0 : double(it->second);
    };
    const double rows = of("weights_data");
    const double seals = of("kdm_weighing_seals");
    const double trail = of("kdm_audit");
    const double file = double(QFileInfo(path).size());
    std::printf("%lld weighings stored with their seals and records (sqlite %s)\n",
                static_cast<long long>(weighings), sqlite3_libversion());
    std::printf("%-28s %14s %18s\n", "", "bytes/weighing", "a busy line's year");
    const auto line = [&](const char* what, double total) {
        const double each = total / double(weighings);
        std::printf("%-28s %14.1f %15.1f MB\n", what, each, each * WeighingsPerYear / 1e6);
    };
    line("rows (weights_data)", rows);
    line("their seals", seals);
    line("trail (kdm_audit)", trail);
    line("the whole file", file);
    for (const auto& [name, size] : bytes)
        if (name != "weights_data" && name != "kdm_weighing_seals" && name != "kdm_audit")
            std::printf("  %s: %lld bytes\n", name.c_str(), static_cast<long long>(size));
    return 0;
}
