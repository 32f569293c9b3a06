// Forwarding to the central database, against a private PostgreSQL cluster started for the run:
// 1. the cost of storing one weighing with the outbox (forwarding on) against without it (off);
// 2. a backlog of rows (one million by default, 480 a day) forwarded, as a rate, into tables whose
//    daily and monthly totals the server keeps and into the same tables with those triggers
//    switched off, in turns; and against the same rows put into a table like the central one by
//    psql's COPY on the same server.
// Usage: central_bench [--rows <n>] [--stores <n>] [--chunk <entries per transaction>]
//                      [--rounds <forwardings each way>]

#include "central/centralforwarder.h"
#include "central/centrallink.h"
#include "central/centraloutbox.h"
#include "weighings/weighingstable.h"

#include "benchsupport.h"
#include "central/pgcluster.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace {

// Ends the run; the cluster is stopped on the way out.
[[noreturn]] void die(const QString& what) {
    throw std::runtime_error(what.toStdString());
}

WeighingRow row(qint32 id) {
    WeighingRow r;
    r.DateTime = QDateTime(QDate(2026, 3, 1), QTime(10, 0, id % 60), Qt::UTC);
    r.Weight = id * 0.25;
    r.Component = id % 16 + 1;
    r.ID = id;
    r.CompDateTime = QDate(2026, 3, 2);
    return r;
}

// Median milliseconds of one appendWeighing into a new table, with or without the outbox.
double storeCost(const QString& folder, bool outbox, int stores) {
    const QString file = folder + (outbox ? QStringLiteral("/on.DB") : QStringLiteral("/off.DB"));
    WeighingsTable table(file);
    if (!table.file().Open().ok())
        die(QStringLiteral("cannot make ") + file);
    CentralOutbox box(file);
    if (outbox && (!box.open().isEmpty() || !box.install().isEmpty()))
        die(QStringLiteral("cannot make the outbox"));
    std::vector<double> times;
    QElapsedTimer clock;
    const qint64 base = table.file().totalRowCount().value;
    for (int i = 1; i <= stores; ++i) {
        clock.start();
        if (!table.writer().appendWeighing(row(int(base) + i), quint32(base + i)).ok())
            die(QStringLiteral("cannot store"));
        times.push_back(clock.nsecsElapsed() / 1e6);
    }
    return Bench::median(times);
}

void fillTable(const QString& file, int rows) {
    {
        WeighingsTable table(file);
        if (!table.file().Open().ok())
            die(QStringLiteral("cannot make ") + file);
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
    db.setDatabaseName(file);
    db.open();
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral(
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                    "INSERT INTO weights_data SELECT datetime('2020-01-01 06:00:00', "
                    "'+' || (i * 3) || ' minutes'), i * 0.25, i % 16 + 1, i, date('2020-01-01', "
                    "'+' || (i / 480) || ' days') || ' 00:00:00' FROM n")
                    .arg(rows)))
        die(QStringLiteral("cannot fill the table"));
    q.finish();
    db.close();
}

} // namespace

int run(const QCoreApplication& app);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    try {
        return run(app);
    } catch (const std::runtime_error& error) {
        std::fprintf(stderr, "central_bench: %s\n", error.what());
        return 1;
    }
}

int run(const QCoreApplication& app) {
    int rows = 1000000;
    int stores = 200;
    int chunk = CentralForwarder::Pacing{}.chunk;
    int rounds = 5;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == u"--rows")
            rows = std::max(1, args[i + 1].toInt());
        else if (args[i] == u"--chunk")
            chunk = std::max(1, args[i + 1].toInt());
        else if (args[i] == u"--stores")
            stores = std::max(1, args[i + 1].toInt());
        else if (args[i] == u"--rounds")
            rounds = std::max(1, args[i + 1].toInt());
        else
            die(QStringLiteral("usage: central_bench [--rows <n>] [--stores <n>] [--chunk <n>] "
                               "[--rounds <n>]"));
    }
    PgCluster pg;
    if (const QString error = pg.start(); !error.isEmpty())
        die(error);
    QTemporaryDir dir;

    // 1. Storing one weighing: alternate rounds, so that the disk's mood falls on both alike.
    std::vector<double> off, on;
    for (int round = 0; round < 5; ++round) {
        off.push_back(storeCost(dir.path(), false, stores));
        on.push_back(storeCost(dir.path(), true, stores));
    }
    const double offMs = Bench::median(off);
    const double onMs = Bench::median(on);
    std::printf("store one weighing: forwarding off %.3f ms, on %.3f ms (medians of 5 rounds of "
                "%d), ratio %.2f (goal <= 1.2)\n",
                offMs, onMs, stores, onMs / offMs);

    // 2. The backlog: made once, then forwarded from a fresh copy each time.
    const QString file = dir.filePath(QStringLiteral("backlog.DB"));
    fillTable(file, rows);
    QElapsedTimer clock;
    double installS = 0;
    {
        CentralOutbox outbox(file);
        clock.start();
        if (!outbox.open().isEmpty() || !outbox.install().isEmpty())
            die(QStringLiteral("cannot make the outbox"));
        installS = clock.nsecsElapsed() / 1e9;
    }
    // Seconds to forward the backlog into new central tables, their totals kept or not.
    auto forwardBacklog = [&](bool totals) {
        const QString copy = dir.filePath(QStringLiteral("copy.DB"));
        QFile::remove(copy);
        {
            QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("copy"));
            db.setDatabaseName(file);
            db.open();
            QSqlQuery q(db);
            if (!q.exec(QStringLiteral("VACUUM INTO '%1'").arg(copy)))
                die(QStringLiteral("cannot copy the backlog"));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("copy"));
        if (!pg.dropCentralTables())
            die(pg.output());
        CentralOutbox outbox(copy);
        if (!outbox.open().isEmpty())
            die(QStringLiteral("cannot open the copy"));
        CentralLink link(pg.settings(QStringLiteral("bench")));
        if (const CentralLink::Outcome connected = link.connectTo(outbox); !connected.ok())
            die(connected.error);
        if (!totals && !pg.psql(QStringLiteral("ALTER TABLE kdm_weighings DISABLE TRIGGER USER")))
            die(pg.output());
        clock.start();
        qint64 sent = 0;
        for (;;) {
            const CentralLink::Outcome outcome = link.forwardChunk(outbox, chunk);
            if (!outcome.ok())
                die(outcome.error);
            if (outcome.forwarded == 0)
                break;
            sent += outcome.forwarded;
        }
        const double seconds = clock.nsecsElapsed() / 1e9;
        if (sent != rows ||
            pg.value(QStringLiteral("SELECT count(*) FROM kdm_weighings")) != QString::number(rows))
            die(QStringLiteral("not every row arrived"));
        if (totals && pg.value(QStringLiteral("SELECT sum(weighings) FROM kdm_monthly_totals")) !=
                          QString::number(rows))
            die(QStringLiteral("the totals do not count every row"));
        return seconds;
    };
    std::vector<double> with, without;
    for (int round = 0; round < rounds; ++round) {
        without.push_back(forwardBacklog(false));
        with.push_back(forwardBacklog(true));
    }
    const double forwardS = Bench::median(with);
    const double plainS = Bench::median(without);

    // The same rows by COPY into a table like the central one (its indexes included).
    const QString csv = dir.filePath(QStringLiteral("rows.csv"));
    if (!pg.psql(QStringLiteral("COPY (SELECT station, local_rowid, number, weighed_at, weight, "
                                "component, storage_date, stored_at, outbox_seq FROM "
                                "kdm_weighings) TO '%1' CSV")
                     .arg(pg.path() + QStringLiteral("/rows.csv"))) ||
        !pg.psql(QStringLiteral("CREATE TABLE kdm_copy (LIKE kdm_weighings INCLUDING ALL)")))
        die(QStringLiteral("cannot prepare the COPY: ") + pg.output());
    Q_UNUSED(csv);
    clock.start();
    if (!pg.psql(QStringLiteral("COPY kdm_copy (station, local_rowid, number, weighed_at, weight, "
                                "component, storage_date, stored_at, outbox_seq) FROM '%1' CSV")
                     .arg(pg.path() + QStringLiteral("/rows.csv"))))
        die(QStringLiteral("COPY failed: ") + pg.output());
    const double copyS = clock.nsecsElapsed() / 1e9;

    std::printf("chunks of %d entries, medians of %d forwardings each way\n", chunk, rounds);
    std::printf("backlog of %d rows: outbox made in %.2f s; forwarded in %.2f s (%.0f rows/s) with "
                "the totals kept, %.2f s (%.0f rows/s) without, ratio %.2f (goal <= 1.2); "
                "COPY %.2f s (%.0f rows/s); ratio to COPY %.2f (goal <= 3)\n",
                rows, installS, forwardS, rows / forwardS, plainS, rows / plainS, forwardS / plainS,
                copyS, rows / copyS, forwardS / copyS);
    return 0;
}
