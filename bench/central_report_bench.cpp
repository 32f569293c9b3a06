// The central database at plant scale: 50 stations of 500,000 weighings each (25 million rows,
// 2017 to 2026) in a private PostgreSQL cluster kept in a folder of its own between runs.
// 1. --generate makes the tables of version 1.0 as the stations of that version made them, and
//    fills them on the server (generate_series): minutes, and 5-6 GB of disk.
// 2. Tables of 1.0 are brought up to 1.1 as a station of this version does it, and the daily
//    totals built step by step with the program's own statement: both timed (--rebuild takes the
//    totals away first, to time them again).
// 3. The readings of the window "Отвесы центральной базы" through the program's reader, each
//    beside its anchors on the same server in the same run: the statement version 1.0 sent, a
//    plain GROUP BY (count and floating sum) of the same rows, and COPY of the export's rows.
// Usage: central_report_bench [--data <folder>] [--stations <n>] [--rows <per station>]
//                             [--generate] [--rebuild] [--runs <n>]
//                             [--only month,year,decade,count,export]

#include "central/centralreader.h"
#include "central/centralschema.h"

#include "central/pgcluster.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <vector>

namespace {

// Ends the run; the cluster is stopped on the way out.
[[noreturn]] void die(const QString& what) {
    throw std::runtime_error(what.toStdString());
}

void say(const QString& text) {
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}

struct Figures {
    std::vector<double> ms;
    // The middle value; of an even number of runs, the mean of the two in the middle.
    double median() const {
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        const size_t half = sorted.size() / 2;
        return sorted.size() % 2 == 1 ? sorted[half] : (sorted[half - 1] + sorted[half]) / 2;
    }
    QString text() const {
        const auto [low, high] = std::minmax_element(ms.begin(), ms.end());
        return QStringLiteral("%1 ms (%2-%3)")
            .arg(median(), 0, 'f', 1)
            .arg(*low, 0, 'f', 1)
            .arg(*high, 0, 'f', 1);
    }
};

// The server's settings of the kept cluster: a plant's server has more memory for its pages than
// the tests' clusters.
const QString ServerSettings = QStringLiteral("shared_buffers = 1GB\nmax_wal_size = 8GB\n"
                                              "checkpoint_timeout = 30min\n");

class Bench {
public:
    Bench(PgCluster& pg, int runs)
        : m_pg(pg)
        , m_runs(runs) {}

    // The statement's time as psql tells it (\timing: the server's work and the answer's way to
    // the client, without psql's own start and login).
    double psqlMs(const QString& sql) {
        QProcess psql;
        psql.start(m_pg.binPath() + QStringLiteral("/psql"),
                   {QStringLiteral("-h"), m_pg.path(), QStringLiteral("-p"),
                    QString::number(m_pg.port()), QStringLiteral("-U"), QStringLiteral("kdm"),
                    QStringLiteral("-d"), QStringLiteral("kdm"), QStringLiteral("-X"),
                    QStringLiteral("-q"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                    QStringLiteral("-c"), QStringLiteral("\\timing on"), QStringLiteral("-c"),
                    sql});
        if (!psql.waitForFinished(600000) || psql.exitCode() != 0)
            die(QStringLiteral("psql failed: ") + QString::fromLocal8Bit(psql.readAll()));
        static const QRegularExpression time(QStringLiteral("Time: ([0-9.]+) ms"));
        const QRegularExpressionMatch match = time.match(QString::fromLocal8Bit(psql.readAll()));
        if (!match.hasMatch())
            die(QStringLiteral("psql gave no time for ") + sql);
        return match.captured(1).toDouble();
    }

    Figures times(const std::function<double()>& once) {
        Figures figures;
        once(); // the pages in memory, as they are on a server in use
        for (int i = 0; i < m_runs; ++i)
            figures.ms.push_back(once());
        return figures;
    }

    Figures program(const std::function<void()>& once) {
        return times([&] {
            QElapsedTimer clock;
            clock.start();
            once();
            return clock.nsecsElapsed() / 1e6;
        });
    }

    Figures anchor(const QString& sql) {
        return times([&] { return psqlMs(sql); });
    }

private:
    PgCluster& m_pg;
    int m_runs;
};

CentralSettings stationSettings(const PgCluster& pg) {
    CentralSettings settings = pg.settings(QStringLiteral("bench"));
    return settings;
}

// Tables of version 1.0 with `stations` x `rows` weighings, as stations of that version made
// them: interleaved in time, every 500th weighing deleted and every 1000th corrected.
void generate(PgCluster& pg, int stations, int rows) {
    QElapsedTimer clock;
    clock.start();
    QStringList sql;
    sql << QStringLiteral("DROP TABLE IF EXISTS kdm_weighing_changes, kdm_weighings, "
                          "kdm_stations, kdm_schema, kdm_daily_totals, kdm_monthly_totals, "
                          "kdm_totals_progress CASCADE");
    sql << QStringLiteral("DROP FUNCTION IF EXISTS kdm_daily_totals_apply, kdm_daily_totals_build, "
                          "kdm_totals_statement");
    sql << CentralSchema::statements(-1, 0);
    sql << QStringLiteral("INSERT INTO kdm_stations (name, station_key, last_seq, "
                          "last_forwarded_at) SELECT format('Станция %s', s), md5(s::text), "
                          "%2, now() FROM generate_series(1, %1) s")
               .arg(stations)
               .arg(rows);
    // Indexes made after the rows, as the same statements make them: much faster than kept up row
    // by row.
    sql << QStringLiteral("ALTER TABLE kdm_weighings DROP CONSTRAINT kdm_weighings_pkey");
    sql << QStringLiteral(
        "DROP INDEX kdm_weighings_live, kdm_weighings_storage_date, kdm_weighings_station_date");
    sql << QStringLiteral(
               "INSERT INTO kdm_weighings (station, local_rowid, number, weighed_at, weight, "
               "component, storage_date, stored_at, outbox_seq, corrected_at, deleted_at, "
               "deleted_by) "
               "SELECT format('Станция %s', s), i, i, t, ((i::bigint * 7919 + s * 104729) % "
               "1000000) / 1000.0, 1 + (i * 31 + s) % 16, t::date, t, i, "
               "CASE WHEN i % 1000 = 0 THEN t + interval '1 minute' END, "
               "CASE WHEN i % 500 = 7 THEN t + interval '2 minutes' END, "
               "CASE WHEN i % 500 = 7 THEN format('Станция %s', s) END "
               "FROM generate_series(1, %2) i CROSS JOIN LATERAL generate_series(1, %1) s "
               "CROSS JOIN LATERAL (SELECT timestamp '2017-01-01 06:00' + (i - 1) * "
               "(interval '1 day' * 3652 / %2) + s * interval '7 seconds' AS t) x")
               .arg(stations)
               .arg(rows);
    sql << QStringLiteral("ALTER TABLE kdm_weighings ADD PRIMARY KEY (id)");
    for (const QString& statement : CentralSchema::statements(-1, 0)) {
        if (statement.contains(QStringLiteral("INDEX")))
            sql << statement;
    }
    sql << QStringLiteral("VACUUM ANALYZE kdm_weighings");
    // As the stations' user, who owns the tables the program makes.
    for (const QString& statement : sql) {
        const bool vacuum = statement.startsWith(QStringLiteral("VACUUM"));
        if (!pg.psql(vacuum ? statement : QStringLiteral("SET ROLE kdm; ") + statement))
            die(QStringLiteral("cannot generate: ") + pg.output() + QStringLiteral("\n") +
                statement);
    }
    say(QStringLiteral("generated %1 stations x %2 weighings in %3 s; kdm_weighings %4")
            .arg(stations)
            .arg(rows)
            .arg(clock.elapsed() / 1000.0, 0, 'f', 1)
            .arg(pg.value(
                QStringLiteral("SELECT pg_size_pretty(pg_total_relation_size('kdm_weighings'))"))));
}

// Tables of 1.1 back to 1.0: the totals and the minor version taken away.
void takeTotalsAway(PgCluster& pg) {
    if (!pg.psql(QStringLiteral(
            "SET ROLE kdm; DROP TABLE IF EXISTS kdm_daily_totals, kdm_monthly_totals, "
            "kdm_totals_progress; DROP FUNCTION IF EXISTS kdm_daily_totals_apply CASCADE; DROP "
            "FUNCTION IF EXISTS kdm_daily_totals_build, kdm_totals_statement; ALTER TABLE "
            "kdm_schema DROP COLUMN IF EXISTS minor")))
        die(pg.output());
}

// As a station of this version connects: the tables brought up to 1.1, then the totals built
// step by step with the forwarder's statement.
void upgrade(PgCluster& pg) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("up"));
    const CentralSettings settings = stationSettings(pg);
    db.setHostName(settings.libpqHosts());
    db.setPort(settings.servers().first().port);
    db.setDatabaseName(settings.Database);
    db.setUserName(settings.User);
    if (!db.open())
        die(db.lastError().text());
    QElapsedTimer clock;
    clock.start();
    const CentralSchema::Check check = CentralSchema::ensure(db);
    if (!check.ok() || !check.upgraded)
        die(QStringLiteral("no upgrade: ") + check.error + check.upgradeError);
    const double upgradeMs = clock.nsecsElapsed() / 1e6;
    clock.start();
    QSqlQuery query(db);
    int steps = 0;
    double longest = 0;
    for (;;) {
        QElapsedTimer step;
        step.start();
        if (!query.exec(CentralSchema::buildStepQuery(CentralSchema::BuildStepRows)) ||
            !query.next())
            die(query.lastError().text());
        longest = std::max(longest, step.nsecsElapsed() / 1e6);
        ++steps;
        if (query.value(0).isNull())
            break;
    }
    const double buildS = clock.nsecsElapsed() / 1e9;
    query.finish();
    if (!query.exec(QStringLiteral("VACUUM ANALYZE kdm_daily_totals")))
        die(query.lastError().text());
    say(QStringLiteral("tables 1.0 -> 1.1 in %1 ms; daily totals built in %2 s (%3 steps, the "
                       "longest %4 ms, each one the stations' forwarding waits for); "
                       "kdm_daily_totals: %5 rows, %6")
            .arg(upgradeMs, 0, 'f', 0)
            .arg(buildS, 0, 'f', 1)
            .arg(steps)
            .arg(longest, 0, 'f', 0)
            .arg(pg.value(QStringLiteral("SELECT count(*) FROM kdm_daily_totals")))
            .arg(pg.value(QStringLiteral(
                "SELECT pg_size_pretty(pg_total_relation_size('kdm_daily_totals'))"))));
    query = QSqlQuery();
    db.close();
}

// The statements version 1.0 of the reader sent, and the plain ones beside them.
QString oldSummary(const QString& where) {
    return QStringLiteral("SELECT station, component, count(*), sum(round(weight::numeric * "
                          "10000))::text, sum(weight) FROM kdm_weighings WHERE deleted_at IS NULL "
                          "AND %1 GROUP BY station, component ORDER BY station, component")
        .arg(where);
}

QString plainGroupBy(const QString& where) {
    return QStringLiteral("SELECT station, component, count(*), sum(weight) FROM kdm_weighings "
                          "WHERE deleted_at IS NULL AND %1 GROUP BY station, component")
        .arg(where);
}

QString period(QDate from, QDate to, const QString& station = {}) {
    QString where = QStringLiteral("storage_date >= '%1' AND storage_date <= '%2'")
                        .arg(from.toString(Qt::ISODate), to.toString(Qt::ISODate));
    if (!station.isEmpty())
        where += QStringLiteral(" AND station = '%1'").arg(station);
    return where;
}

void line(const QString& what, const Figures& program, const QString& goal,
          const QList<QPair<QString, Figures>>& anchors) {
    QString text = QStringLiteral("%1: %2 (goal %3)").arg(what, program.text(), goal);
    for (const auto& [name, figures] : anchors)
        text += QStringLiteral("; %1 %2 (%3x)")
                    .arg(name, figures.text())
                    .arg(program.median() / figures.median(), 0, 'f', 2);
    say(text);
}

} // namespace

int run(const QCoreApplication& app);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    try {
        return run(app);
    } catch (const std::runtime_error& error) {
        std::fprintf(stderr, "central_report_bench: %s\n", error.what());
        return 1;
    }
}

int run(const QCoreApplication& app) {
    QString data = QStringLiteral(KDM_BENCH_DATA);
    int stations = 50;
    int rows = 500000;
    int runs = 5;
    bool generating = false;
    bool rebuilding = false;
    // The readings to time: month, year, decade, count, export; all when none named.
    QStringList only;
    auto wanted = [&](const QString& reading) { return only.isEmpty() || only.contains(reading); };
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == u"--generate")
            generating = true;
        else if (arg == u"--rebuild")
            rebuilding = true;
        else if (arg == u"--data" && hasValue)
            data = args[++i];
        else if (arg == u"--stations" && hasValue)
            stations = std::max(1, args[++i].toInt());
        else if (arg == u"--rows" && hasValue)
            rows = std::max(1, args[++i].toInt());
        else if (arg == u"--runs" && hasValue)
            runs = std::max(1, args[++i].toInt());
        else if (arg == u"--only" && hasValue)
            only = args[++i].split(u',');
        else
            die(QStringLiteral("usage: central_report_bench [--data <folder>] [--stations <n>] "
                               "[--rows <per station>] [--generate] [--rebuild] [--runs <n>] "
                               "[--only <readings>]"));
    }
    PgCluster pg(data);
    pg.setCommandLimit(3600000);
    if (const QString error = pg.start(ServerSettings); !error.isEmpty())
        die(error);
    say(QStringLiteral("cluster in %1, port %2").arg(data).arg(pg.port()));
    const bool present =
        pg.value(QStringLiteral("SELECT to_regclass('kdm_weighings') IS NOT NULL")) == u"t";
    if (generating || !present)
        generate(pg, stations, rows);
    if (rebuilding)
        takeTotalsAway(pg);
    if (pg.value(QStringLiteral("SELECT to_regclass('kdm_daily_totals') IS NOT NULL")) != u"t")
        upgrade(pg);
    say(QStringLiteral("%1 weighings of %2 stations, %3 to %4")
            .arg(pg.value(QStringLiteral("SELECT count(*) FROM kdm_weighings")))
            .arg(pg.value(QStringLiteral("SELECT count(*) FROM kdm_stations")))
            .arg(pg.value(QStringLiteral("SELECT min(storage_date) FROM kdm_weighings")))
            .arg(pg.value(QStringLiteral("SELECT max(storage_date) FROM kdm_weighings"))));

    Bench bench(pg, runs);
    // One reader for every reading, as the window keeps one: its connection stays open between
    // readings (the first, untimed run of each reading opens it).
    CentralReader reader(stationSettings(pg));
    const QString station = pg.value(QStringLiteral(
        "SELECT name FROM kdm_stations ORDER BY name OFFSET (SELECT count(*) / 3 FROM "
        "kdm_stations) LIMIT 1"));
    const QDate month(2026, 3, 1);
    const QDate year(2025, 1, 1);
    const QDate first(2017, 1, 1);
    const QDate last(2026, 12, 31);
    auto summary = [&](QDate from, QDate to, const QString& ofStation) {
        return bench.program([&] {
            const auto result = reader.summary(from, to, ofStation);
            if (!result.ok() || result.value.isEmpty())
                die(result.error);
        });
    };
    auto anchors = [&](const QString& where) {
        return QList<QPair<QString, Figures>>{
            {QStringLiteral("version 1.0"), bench.anchor(oldSummary(where))},
            {QStringLiteral("plain GROUP BY"), bench.anchor(plainGroupBy(where))}};
    };
    if (wanted(QStringLiteral("month")))
        line(QStringLiteral("summary, one station, one month"),
             summary(month, month.addMonths(1).addDays(-1), station), QStringLiteral("20 ms"),
             anchors(period(month, month.addMonths(1).addDays(-1), station)));
    if (wanted(QStringLiteral("year")))
        line(QStringLiteral("summary, all stations, one year"),
             summary(year, year.addYears(1).addDays(-1), {}), QStringLiteral("300 ms"),
             anchors(period(year, year.addYears(1).addDays(-1))));
    if (wanted(QStringLiteral("decade")))
        line(QStringLiteral("summary, all stations, ten years"), summary(first, last, {}),
             QStringLiteral("1000 ms"), anchors(period(first, last)));

    const WeighingsRange yearRange{year, year.addYears(1).addDays(-1), 0};
    if (wanted(QStringLiteral("count"))) {
        const Figures count = bench.program([&] {
            const auto result = reader.count(yearRange, {});
            if (!result.ok() || result.value <= 0)
                die(result.error);
        });
        line(QStringLiteral("export count, all stations, one year"), count,
             QStringLiteral("100 ms"),
             {{QStringLiteral("version 1.0"),
               bench.anchor(QStringLiteral("SELECT count(*) FROM kdm_weighings WHERE deleted_at IS "
                                           "NULL AND ") +
                            period(yearRange.from, yearRange.to))}});
    }
    if (!wanted(QStringLiteral("export")))
        return 0;

    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("export.csv"));
    qint64 written = 0;
    const Figures exported = bench.program([&] {
        CsvExportProgress progress;
        const CsvExportOutcome outcome = reader.exportCsv(yearRange, station, csv, progress);
        if (outcome.result != CsvExportOutcome::Result::Written)
            die(outcome.error);
        written = outcome.rows;
    });
    const QString copy =
        QStringLiteral("\\copy (SELECT station, to_char(weighed_at, 'YYYY-MM-DD HH24:MI:SS'), "
                       "weight, component, number FROM kdm_weighings WHERE deleted_at IS NULL AND "
                       "%1 ORDER BY station, id) TO '%2' CSV")
            .arg(period(yearRange.from, yearRange.to, station), dir.filePath("copy.csv"));
    line(QStringLiteral("export rows, one station, one year (%1 rows, count and file included)")
             .arg(written),
         exported, QStringLiteral("1.3x COPY"), {{QStringLiteral("COPY"), bench.anchor(copy)}});
    return 0;
}
