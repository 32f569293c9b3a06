// kdm-web at plant scale, against the 25 million weighings of central_report_bench (its kept
// cluster; run `central_report_bench --generate` once first), the real kdm-web process serving on
// loopback, timed by a client of this program to the page's last byte:
// 1. "Период" for a year of all stations (the default bars, months, and by week): the first time a
//    year is asked for (its chart drawn) and asked for again (the chart kept), beside the central
//    reader's own readings of the same figures in this process (the reference);
// 2. "Сегодня", beside the reader's readings of it;
// 3. requests per second of "Сегодня" by wrk (Debian's), 2 threads, 50 connections;
// 4. two stations forwarding a backlog of new weighings alone, then while wrk keeps 50 clients on
//    "Сегодня" and "Период" for a minute: the forwarding's rate each way and wrk's errors. The two
//    stations' rows are deleted again at the end.
// Usage: web_bench [--data <folder>] [--runs <n>] [--rows <per station>] [--seconds <load>]

#include "central/centrallink.h"
#include "central/centraloutbox.h"
#include "central/centralreader.h"

#include "benchsupport.h"
#include "central/pgcluster.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cstdio>

using Bench::die;
using Bench::median;

namespace {

void say(const QString& text) {
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}

struct Figures {
    std::vector<double> ms;
    QString text() const {
        const auto [low, high] = std::minmax_element(ms.begin(), ms.end());
        return QStringLiteral("%1 ms (%2-%3)")
            .arg(median(ms), 0, 'f', 1)
            .arg(*low, 0, 'f', 1)
            .arg(*high, 0, 'f', 1);
    }
};

// Milliseconds from the request to the last byte of the answer (HTTP/1.1, the connection closed
// by the server after it), and its status and size.
struct Fetched {
    double ms = 0;
    int status = 0;
    qint64 bytes = 0;
};

Fetched fetch(int port, const QByteArray& target) {
    QElapsedTimer clock;
    clock.start();
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    if (!socket.waitForConnected(10000))
        die(QStringLiteral("kdm-web does not answer"));
    socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray data;
    while (socket.state() == QAbstractSocket::ConnectedState || socket.bytesAvailable() > 0) {
        socket.waitForReadyRead(30000);
        data += socket.readAll();
        if (socket.state() != QAbstractSocket::ConnectedState)
            data += socket.readAll();
    }
    Fetched fetched;
    fetched.ms = clock.nsecsElapsed() / 1e6;
    fetched.status = data.left(data.indexOf("\r\n")).split(' ').value(1).toInt();
    fetched.bytes = data.size();
    if (fetched.status != 200)
        die(QStringLiteral("%1 answered %2: %3")
                .arg(QString::fromLatin1(target))
                .arg(fetched.status)
                .arg(QString::fromUtf8(data.right(600))));
    return fetched;
}

QString runWrk(const QStringList& args) {
    QProcess wrk;
    wrk.setProcessChannelMode(QProcess::MergedChannels);
    wrk.start(QStringLiteral("wrk"), args);
    if (!wrk.waitForFinished(600000) || wrk.exitCode() != 0)
        die(QStringLiteral("wrk failed (Debian's package wrk): ") +
            QString::fromLocal8Bit(wrk.readAll()));
    return QString::fromLocal8Bit(wrk.readAll());
}

double wrkRate(const QString& output) {
    return QRegularExpression(QStringLiteral("Requests/sec:\\s+([0-9.]+)"))
        .match(output)
        .captured(1)
        .toDouble();
}

// Non-2xx answers and socket errors wrk counted; 0 when none.
QString wrkErrors(const QString& output) {
    QStringList errors;
    for (const QString& line : output.split(u'\n')) {
        if (line.contains(QStringLiteral("Non-2xx")) ||
            line.contains(QStringLiteral("Socket errors")))
            errors << line.trimmed();
    }
    return errors.isEmpty() ? QStringLiteral("none") : errors.join(QStringLiteral("; "));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString data = QStringLiteral(KDM_BENCH_DATA);
    int runs = 9;
    int rows = 100000;
    int seconds = 60;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == u"--data")
            data = args[i + 1];
        else if (args[i] == u"--runs")
            runs = std::max(1, args[i + 1].toInt());
        else if (args[i] == u"--rows")
            rows = std::max(1000, args[i + 1].toInt());
        else if (args[i] == u"--seconds")
            seconds = std::max(5, args[i + 1].toInt());
        else
            die(QStringLiteral("usage: web_bench [--data <folder>] [--runs <n>] [--rows <n>] "
                               "[--seconds <n>]"));
    }
    PgCluster pg(data);
    pg.setCommandLimit(3600000);
    if (const QString error = pg.start(); !error.isEmpty())
        die(error);
    if (pg.value(QStringLiteral("SELECT to_regclass('kdm_daily_totals') IS NOT NULL")) != u"t")
        die(QStringLiteral("no central tables in %1: run central_report_bench --generate first")
                .arg(data));
    say(QStringLiteral("%1 weighings of %2 stations; machine load %3")
            .arg(pg.value(QStringLiteral("SELECT sum(weighings) FROM kdm_monthly_totals")),
                 pg.value(QStringLiteral("SELECT count(*) FROM kdm_stations")),
                 QString::fromLatin1([] {
                     QFile load(QStringLiteral("/proc/loadavg"));
                     load.open(QIODevice::ReadOnly);
                     return load.readAll().trimmed();
                 }())));
    // The read-only role of docs/central.md, and a password file with it and the stations'.
    pg.psql(QStringLiteral("DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = "
                           "'kdm_web') THEN CREATE ROLE kdm_web LOGIN PASSWORD 'web-secret'; "
                           "END IF; END $$; GRANT SELECT ON kdm_schema, kdm_stations, "
                           "kdm_weighings, kdm_daily_totals, kdm_monthly_totals, "
                           "kdm_totals_progress TO kdm_web; ALTER ROLE kdm_web SET "
                           "default_transaction_read_only = on"));
    QTemporaryDir dir;
    const QString pgpass = dir.filePath(QStringLiteral("pgpass"));
    {
        QFile file(pgpass);
        file.open(QIODevice::WriteOnly);
        file.write(QStringLiteral("127.0.0.1:*:*:kdm_web:web-secret\n127.0.0.1:*:*:kdm:%1\n")
                       .arg(QString::fromLatin1(PgCluster::Password))
                       .toUtf8());
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    qputenv("PGPASSFILE", pgpass.toLocal8Bit());
    const QString ini = dir.filePath(QStringLiteral("web.ini"));
    {
        QFile file(ini);
        file.open(QIODevice::WriteOnly);
        file.write(QStringLiteral("[Central]\nHost=127.0.0.1\nPort=%1\nUser=kdm_web\n"
                                  "SslMode=disable\n[Web]\nListen=127.0.0.1:0\nThreads=16\n")
                       .arg(pg.port())
                       .toUtf8());
    }
    QProcess web;
    web.setProcessChannelMode(QProcess::MergedChannels);
    web.start(QStringLiteral(KDM_WEB_PROGRAM), {QStringLiteral("--config"), ini});
    int port = 0;
    QString said;
    while (port == 0 && web.waitForReadyRead(30000)) {
        said += QString::fromUtf8(web.readAll());
        port = QRegularExpression(QStringLiteral("on http://127\\.0\\.0\\.1:(\\d+)"))
                   .match(said)
                   .captured(1)
                   .toInt();
    }
    if (port == 0)
        die(QStringLiteral("kdm-web did not start: ") + said);

    CentralSettings settings = pg.settings({});
    settings.User = QStringLiteral("kdm_web");
    CentralReader reader(settings, {}, nullptr, CentralReader::Server::Any);
    auto time = [&](const std::function<void()>& once) {
        Figures figures;
        once();
        for (int i = 0; i < runs; ++i) {
            QElapsedTimer clock;
            clock.start();
            once();
            figures.ms.push_back(clock.nsecsElapsed() / 1e6);
        }
        return figures;
    };

    // 1. "Период", a year of all stations.
    const QDate year(2025, 1, 1);
    auto periodReference = [&](BinSize bins) {
        return time([&] {
            const auto totals = reader.stationsSummary(year, QDate(2025, 12, 31), {});
            const auto found = reader.totalsByBin(year, QDate(2025, 12, 31), {}, bins);
            if (!totals.ok() || !found.ok())
                die(totals.error + found.error);
        });
    };
    Figures firstTime;
    qint64 bytes = 0;
    for (int y = 2017; y <= 2024; ++y) {
        const Fetched f = fetch(port, "/period?span=year&date=" + QByteArray::number(y) + "-06-01");
        firstTime.ms.push_back(f.ms);
        bytes = f.bytes;
    }
    const Figures again = time([&] { fetch(port, "/period?span=year&date=2025-06-01"); });
    const Figures byWeek =
        time([&] { fetch(port, "/period?span=year&date=2025-06-01&bins=week"); });
    const Figures referenceMonths = periodReference(BinSize::Month);
    const Figures referenceWeeks = periodReference(BinSize::Week);
    say(QStringLiteral("Период, a year of all stations (%1 kB; goal 150 ms to the last byte):\n"
                       "  by month (the default), first time (its chart drawn, 2017-2024): %2\n"
                       "  by month, again (its chart kept):                                %3\n"
                       "  by week, again:                                                  %4\n"
                       "  the reader's own readings, by month: %5; by week: %6")
            .arg(bytes / 1024)
            .arg(firstTime.text(), again.text(), byWeek.text(), referenceMonths.text(),
                 referenceWeeks.text()));

    // 2. "Сегодня".
    const QDate today = QDate::currentDate();
    const Figures todayPage = time([&] { fetch(port, "/today"); });
    const Figures todayReference = time([&] {
        const auto totals = reader.stationsSummary(today, today, {});
        const auto states = reader.stationStates(today, false);
        if (!totals.ok() || !states.ok())
            die(totals.error + states.error);
    });
    say(QStringLiteral("Сегодня (%1 stations' weighings of %2; goal 50 ms): %3; the reader's "
                       "own readings: %4")
            .arg(pg.value(QStringLiteral("SELECT count(*) FROM kdm_stations")),
                 today.toString(Qt::ISODate), todayPage.text(), todayReference.text()));

    // 3. Requests per second.
    const QString url = QStringLiteral("http://127.0.0.1:%1").arg(port);
    const QString alone = runWrk({QStringLiteral("-t2"), QStringLiteral("-c50"),
                                  QStringLiteral("-d20s"), url + QStringLiteral("/today")});
    say(QStringLiteral("Сегодня by wrk -t2 -c50 -d20s: %1 requests/s (goal 200), errors: %2")
            .arg(wrkRate(alone), 0, 'f', 0)
            .arg(wrkErrors(alone)));

    // 4. Two stations forwarding, alone and under 50 clients.
    auto forwardTwo = [&](const QString& tag) {
        std::atomic<qint64> sent{0};
        QString failure;
        QList<QThread*> threads;
        QStringList files;
        for (const QString& name : {QStringLiteral("Нагрузка А"), QStringLiteral("Нагрузка Б")}) {
            const QString file = dir.filePath(name + tag + QStringLiteral(".DB"));
            Bench::WeighingsPlan plan;
            plan.rows = rows;
            plan.perDay = rows;
            // A day no page of the benchmark reads: its pages stay as they were.
            plan.firstDay = QDate(2030, 1, 1);
            plan.secondOfDay = [](qint64 inDay) { return int(inDay % 86400); };
            Bench::generateWeighings(file, plan);
            CentralOutbox prepare(file);
            if (!prepare.open().isEmpty() || !prepare.install().isEmpty())
                die(QStringLiteral("no outbox"));
            files << file;
        }
        QElapsedTimer clock;
        clock.start();
        int index = 0;
        for (const QString& name : {QStringLiteral("Нагрузка А"), QStringLiteral("Нагрузка Б")}) {
            const QString file = files.at(index++);
            threads << QThread::create([&, name, file] {
                CentralOutbox outbox(file);
                outbox.open();
                CentralSettings own = pg.settings(name + tag);
                CentralLink link(own);
                for (;;) {
                    const CentralLink::Outcome outcome = link.forwardChunk(outbox, 5000);
                    if (!outcome.ok()) {
                        failure = outcome.error;
                        return;
                    }
                    if (outcome.forwarded == 0)
                        return;
                    sent += outcome.forwarded;
                }
            });
            threads.last()->start();
        }
        for (QThread* thread : threads) {
            thread->wait();
            delete thread;
        }
        if (!failure.isEmpty())
            die(failure);
        return sent / (clock.nsecsElapsed() / 1e9);
    };
    const double rateAlone = forwardTwo(QStringLiteral(" 1"));
    QFile script(dir.filePath(QStringLiteral("pages.lua")));
    script.open(QIODevice::WriteOnly);
    script.write("local n = 0\nrequest = function()\n  n = n + 1\n  if n % 2 == 0 then\n"
                 "    return wrk.format('GET', '/today')\n  end\n"
                 "  return wrk.format('GET', '/period?span=year&date=2025-06-01')\nend\n");
    script.close();
    QProcess load;
    load.setProcessChannelMode(QProcess::MergedChannels);
    load.start(QStringLiteral("wrk"),
               {QStringLiteral("-t2"), QStringLiteral("-c50"), QStringLiteral("-d%1s").arg(seconds),
                QStringLiteral("-s"), script.fileName(), url});
    if (!load.waitForStarted())
        die(QStringLiteral("wrk does not start"));
    QThread::sleep(2); // the clients under way before the stations start
    const double rateLoaded = forwardTwo(QStringLiteral(" 2"));
    load.waitForFinished(600000);
    const QString loaded = QString::fromLocal8Bit(load.readAll());
    say(QStringLiteral("two stations forwarding %1 new weighings each: %2 rows/s alone, %3 "
                       "rows/s under 50 clients of Сегодня and Период (%4 requests/s, "
                       "errors: %5); alone / loaded %6 (goal <= 1.2)")
            .arg(rows)
            .arg(rateAlone, 0, 'f', 0)
            .arg(rateLoaded, 0, 'f', 0)
            .arg(wrkRate(loaded), 0, 'f', 0)
            .arg(wrkErrors(loaded))
            .arg(rateAlone / rateLoaded, 0, 'f', 2));

    pg.psql(QStringLiteral("SET ROLE kdm; DELETE FROM kdm_weighings WHERE station LIKE "
                           "'Нагрузка%'; DELETE FROM kdm_weighing_changes WHERE station LIKE "
                           "'Нагрузка%'; DELETE FROM kdm_stations WHERE name LIKE 'Нагрузка%'"));
    web.terminate();
    web.waitForFinished(10000);
    return 0;
}
