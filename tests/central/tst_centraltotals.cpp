// The daily totals of the central tables (version 1.2) against a private PostgreSQL cluster: equal
// to a GROUP BY of the live weighings after every kind of change, whoever makes it (weights that
// are no number and sums beyond a double included); spoilt by NaN under 1.1 and mended by the
// upgrade; built for
// tables of version 1.0 step by step while another station forwards into them; summed by the
// reader across the date the building has come to; tables the station's user may not change stay
// at 1.0 and are read all the same; a station of the landed version (its forwarder built from that
// commit, KDM_LANDED_FORWARD_RUN) goes on forwarding while a station of this version brings the
// tables up to 1.1.

#include "central/centrallink.h"
#include "central/centraloutbox.h"
#include "central/centralreader.h"
#include "central/centralschema.h"
#include "central/centralservice.h"
#include "weighings/weighingsformat.h"
#include "weighings/weighingstable.h"

#include "central/pgcluster.h"
#include "weighings/rawdatabase.h"
#include "weighings/tablefolder.h"

#include <QThread>
#include <QtTest>

#include <atomic>

namespace {

// Weighing `id`: stored on one of 12 days from 2026-03-01, one of 5 components.
WeighingRow row(qint32 id, double weight) {
    WeighingRow r;
    r.DateTime = QDateTime(QDate(2026, 3, 1).addDays(id % 12), QTime(10, id % 60, 0), Qt::UTC);
    r.Weight = weight;
    r.Component = id % 5 + 1;
    r.ID = id;
    r.CompDateTime = r.DateTime.date();
    return r;
}

// A table folder with the outbox switched on.
struct Station {
    Station() {
        WeighingsTable table(folder.file());
        table.file().Open();
        outbox.open();
        outbox.install();
    }
    void add(int from, int to) {
        WeighingsTable table(folder.file());
        table.file().Open();
        for (int id = from; id <= to; ++id)
            table.writer().appendWeighing(row(id, id * 0.37), quint32(id));
    }
    TableFolder folder;
    CentralOutbox outbox{folder.file()};
};

CentralLink::Outcome forwardAll(CentralLink& link, CentralOutbox& outbox, int chunk = 100) {
    CentralLink::Outcome outcome;
    do {
        outcome = link.forwardChunk(outbox, chunk);
    } while (outcome.ok() && outcome.forwarded > 0);
    return outcome;
}

// The summary as text, one line per station and component: count and sum.
QStringList summaryLines(const QList<StationComponentTotal>& totals) {
    QStringList lines;
    for (const StationComponentTotal& t : totals)
        lines << QStringLiteral("%1 %2: %3 %4")
                     .arg(t.station)
                     .arg(t.total.component)
                     .arg(t.total.count)
                     .arg(weightSumText(t.total.sum));
    return lines;
}

} // namespace

class TestCentralTotals : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void totalsFollowEveryKindOfChange();
    void sumsMadeNaNUnder11AreMendedByTheUpgrade();
    void builtForTablesOfVersion10WhileAnotherStationForwards();
    void tablesTheStationMayNotChangeStayAt10();
    void aStationOfTheLandedVersionForwardsThroughTheUpgrade();

private:
    // Tables of version 1.0 with `rows` weighings of each of `stations` stations (named "Old n"),
    // made as a station of that version made them.
    void tablesOfVersion10(int stations, int rows, const QString& database = QStringLiteral("kdm"),
                           const QString& owner = QStringLiteral("kdm")) {
        QStringList sql{QStringLiteral("SET ROLE %1").arg(owner)};
        sql << CentralSchema::statements(-1, 0);
        sql << QStringLiteral("INSERT INTO kdm_stations (name, station_key, last_seq) SELECT "
                              "'Old ' || s, md5(s::text), %1 FROM generate_series(1, %2) s")
                   .arg(rows)
                   .arg(stations);
        sql << QStringLiteral("INSERT INTO kdm_weighings (station, local_rowid, number, "
                              "weighed_at, weight, component, storage_date, outbox_seq) SELECT "
                              "'Old ' || s, i, i, '2026-03-01'::date + i %% 12, i * 0.37, i %% 5 + "
                              "1, '2026-03-01'::date + i %% 12, i FROM generate_series(1, %1) i, "
                              "generate_series(1, %2) s")
                   .arg(rows)
                   .arg(stations)
                   .replace(QStringLiteral("%%"), QStringLiteral("%"));
        QVERIFY2(m_pg.psql(sql.join(QStringLiteral(";\n")), database), qPrintable(m_pg.output()));
    }

    // summaryLines() of a GROUP BY of the live weighings.
    QStringList plainSummary(QDate from, QDate to) {
        if (!m_pg.psql(
                QStringLiteral("SELECT station, component, count(*), sum(round(weight::numeric "
                               "* 10000)) FROM kdm_weighings WHERE deleted_at IS NULL AND "
                               "storage_date BETWEEN '%1' AND '%2' GROUP BY 1, 2 ORDER BY 1, 2")
                    .arg(from.toString(Qt::ISODate), to.toString(Qt::ISODate))))
            return {m_pg.output()};
        QStringList lines;
        for (const QString& line : m_pg.output().split(u'\n', Qt::SkipEmptyParts)) {
            const QStringList f = line.split(u'|');
            lines << QStringLiteral("%1 %2: %3 %4")
                         .arg(f[0], f[1], f[2], fixedPointText(f[3].toLongLong()));
        }
        return lines;
    }

    PgCluster m_pg;
};

void TestCentralTotals::initTestCase() {
    if (const QString error = m_pg.start(); !error.isEmpty())
        QSKIP(qPrintable(error));
}

void TestCentralTotals::init() {
    m_pg.setPassword(QString::fromLatin1(PgCluster::Password));
    QVERIFY2(m_pg.dropCentralTables(), qPrintable(m_pg.output()));
}

void TestCentralTotals::totalsFollowEveryKindOfChange() {
    Station station;
    CentralLink link(m_pg.settings(QStringLiteral("A")));
    auto forward = [&] {
        const CentralLink::Outcome outcome = forwardAll(link, station.outbox, 7);
        return outcome.ok() ? QString() : outcome.error;
    };
    auto sqlite = [&](const QString& sql) {
        RawDatabase raw(station.folder.file());
        return raw.exec(sql);
    };
    auto central = [&](const QString& sql) {
        return m_pg.psql(QStringLiteral("SET ROLE kdm; ") + sql) ? QString() : m_pg.output();
    };
    struct Step {
        const char* name;
        std::function<QString()> change;
    };
    const QList<Step> steps{
        {"weighings of several days and components",
         [&] {
             station.add(1, 60);
             return forward();
         }},
        {"the newest weight corrected",
         [&] {
             WeighingsTable table(station.folder.file());
             table.file().Open();
             table.writer().updateLastWeight(1234.5678);
             return forward();
         }},
        {"weighings deleted at the station",
         [&] {
             QString why = sqlite(QStringLiteral("DELETE FROM weights_data WHERE ID % 7 = 0"));
             return why.isEmpty() ? forward() : why;
         }},
        {"weights that are none, infinite, huge",
         [&] {
             QString why = sqlite(QStringLiteral(
                 "INSERT INTO weights_data VALUES ('2026-03-02 10:00:00', NULL, 2, 61, "
                 "'2026-03-02 00:00:00'), ('2026-03-02 10:00:00', 9e999, 2, 62, "
                 "'2026-03-02 00:00:00'), ('2026-03-02 10:00:00', -9e999, 3, 63, "
                 "'2026-03-02 00:00:00'), ('2026-03-02 10:00:00', 1.7976931348623157e308, 4, 64, "
                 "'2026-03-02 00:00:00'), ('2026-03-02 10:00:00', 0.00005, 4, 65, "
                 "'2026-03-02 00:00:00'), ('garbage', 5, 4, 66, 'x')"));
             return why.isEmpty() ? forward() : why;
         }},
        {"an infinite weight deleted again",
         [&] {
             QString why = sqlite(QStringLiteral("DELETE FROM weights_data WHERE ID = 62"));
             return why.isEmpty() ? forward() : why;
         }},
        {"a second weight near the largest double in the same group",
         [&] {
             QString why = sqlite(QStringLiteral(
                 "INSERT INTO weights_data VALUES ('2026-03-02 11:00:00', 1.7976931348623157e308, "
                 "4, 67, '2026-03-02 00:00:00')"));
             return why.isEmpty() ? forward() : why;
         }},
        {"weights that are no number written on the server",
         [&] {
             return central(QStringLiteral(
                 "UPDATE kdm_weighings SET weight = 'NaN' WHERE number IN (1, 2, 11)"));
         }},
        {"one of them corrected and one deleted on the server",
         [&] {
             return central(QStringLiteral("UPDATE kdm_weighings SET weight = 2.5 WHERE number = "
                                           "1; DELETE FROM kdm_weighings WHERE number = 2"));
         }},
        {"dates and components changed on the server",
         [&] {
             return central(QStringLiteral("UPDATE kdm_weighings SET storage_date = storage_date "
                                           "+ 1, component = 5 WHERE number % 3 = 0"));
         }},
        {"rows removed outright on the server",
         [&] { return central(QStringLiteral("DELETE FROM kdm_weighings WHERE number % 5 = 0")); }},
        {"the rows forwarded again (a backlog put in anew)",
         [&] {
             QString why = sqlite(QStringLiteral("DROP TRIGGER kdm_outbox_update"));
             if (!why.isEmpty())
                 return why;
             station.outbox.open();
             why = station.outbox.install();
             return why.isEmpty() ? forward() : why;
         }},
    };
    for (const Step& step : steps) {
        const QString why = step.change();
        QVERIFY2(why.isEmpty(), qPrintable(QStringLiteral("%1: %2").arg(step.name, why)));
        const QString mismatch = m_pg.totalsMismatch();
        QVERIFY2(mismatch == u"0/0", qPrintable(QStringLiteral("%1: %2").arg(step.name, mismatch)));
    }
    QCOMPARE(m_pg.value(QStringLiteral("SELECT count(*) FROM kdm_daily_totals WHERE "
                                       "plus_infinite > 0 OR minus_infinite > 0")),
             QStringLiteral("1"));

    // What the reader sums from the totals is what it sums from the weighings.
    CentralReader reader(m_pg.settings(QString()));
    const auto fromTotals = reader.summary(QDate(2026, 2, 1), QDate(2026, 4, 1), QString());
    QVERIFY2(fromTotals.ok(), qPrintable(fromTotals.error));
    QVERIFY(m_pg.psql(QStringLiteral("INSERT INTO kdm_totals_progress VALUES ('-infinity')")));
    const auto fromWeighings = reader.summary(QDate(2026, 2, 1), QDate(2026, 4, 1), QString());
    QVERIFY2(fromWeighings.ok(), qPrintable(fromWeighings.error));
    QCOMPARE(summaryLines(fromTotals.value), summaryLines(fromWeighings.value));
    // Component 5 holds -Infinity (moved there on the server), component 4 two weights whose sum
    // is beyond a double, component 2 a weight that is no number; component 3 is finite again
    // after its own was deleted.
    const QStringList lines = summaryLines(fromTotals.value);
    QCOMPARE(lines.filter(QStringLiteral(" -inf")), lines.filter(QStringLiteral("A 5:")));
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral(" inf$"))),
             lines.filter(QStringLiteral("A 4:")));
    QCOMPARE(lines.filter(QStringLiteral(" nan")), lines.filter(QStringLiteral("A 2:")));
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^A 3: \\d+ [0-9.]+$"))).size(), 1);
}

void TestCentralTotals::sumsMadeNaNUnder11AreMendedByTheUpgrade() {
    // Tables of 1.1 whose totals a weight that is no number spoilt: its group's sums stay NaN
    // after the weight is corrected.
    QVERIFY2(m_pg.psql(QStringLiteral("SET ROLE kdm;\n") +
                       CentralSchema::statements(-1, 1).join(QStringLiteral(";\n"))),
             qPrintable(m_pg.output()));
    QVERIFY2(m_pg.psql(QStringLiteral(
                 "SET ROLE kdm; INSERT INTO kdm_weighings (station, local_rowid, number, "
                 "weighed_at, weight, component, storage_date, outbox_seq) SELECT 'Old', i, i, "
                 "'2026-03-01', CASE WHEN i = 3 THEN 'NaN' ELSE i * 0.5 END, i % 2 + 1, "
                 "'2026-03-01'::date + i % 3, i FROM generate_series(1, 12) i; UPDATE "
                 "kdm_weighings SET weight = 7 WHERE number = 3")),
             qPrintable(m_pg.output()));
    QCOMPARE(m_pg.value(QStringLiteral("SELECT count(*) FROM kdm_daily_totals WHERE fixed_sum = "
                                       "'NaN'")),
             QStringLiteral("1"));

    Station station;
    station.add(1, 5);
    CentralLink link(m_pg.settings(QStringLiteral("A")));
    const CentralLink::Outcome connected = link.connectTo(station.outbox);
    QVERIFY2(connected.ok(), qPrintable(connected.error));
    QVERIFY2(connected.notice.contains(QStringLiteral("brought up to version 1.3")),
             qPrintable(connected.notice));
    QCOMPARE(m_pg.totalsMismatch(), QStringLiteral("0/0"));
    QCOMPARE(m_pg.value(QStringLiteral("SELECT count(*) FROM kdm_monthly_totals WHERE fixed_sum = "
                                       "'NaN' OR float_sum = 'NaN'")),
             QStringLiteral("0"));
    // And they stay right from now on.
    QVERIFY(m_pg.psql(QStringLiteral("UPDATE kdm_weighings SET weight = 'NaN' WHERE number = 4; "
                                     "UPDATE kdm_weighings SET weight = 1 WHERE number = 4")));
    QCOMPARE(m_pg.totalsMismatch(), QStringLiteral("0/0"));
}

void TestCentralTotals::builtForTablesOfVersion10WhileAnotherStationForwards() {
    tablesOfVersion10(3, 400);
    const QStringList before =
        summaryLines(CentralReader(m_pg.settings(QString()))
                         .summary(QDate(2026, 2, 1), QDate(2026, 4, 1), QString())
                         .value);
    QCOMPARE(before.size(), 15);

    // A station of this version connects: the tables are brought up to 1.1, to be built.
    Station first;
    first.add(1, 5);
    CentralLink link(m_pg.settings(QStringLiteral("A")));
    const CentralLink::Outcome connected = link.connectTo(first.outbox);
    QVERIFY2(connected.ok(), qPrintable(connected.error));
    QVERIFY2(connected.notice.contains(QStringLiteral("brought up to version 1.3")),
             qPrintable(connected.notice));
    QVERIFY(link.totalsPending());
    // What a station of version 1.0 checks when it connects.
    QCOMPARE(m_pg.value(QStringLiteral("SELECT max(version) FROM kdm_schema")),
             QStringLiteral("1"));

    // Another station forwards the whole time, its weighings on the dates being built.
    std::atomic<bool> building{true};
    std::atomic<int> sent{0};
    QString failure;
    QThread* other = QThread::create([&] {
        Station second;
        CentralLink otherLink(m_pg.settings(QStringLiteral("B")));
        int next = 1;
        while (building || next == 1) {
            second.add(next, next + 9);
            next += 10;
            const CentralLink::Outcome outcome = forwardAll(otherLink, second.outbox, 4);
            if (!outcome.ok()) {
                failure = outcome.error;
                return;
            }
            sent = next - 1;
        }
    });
    other->start();
    QTRY_VERIFY(sent > 0);
    auto step = [&] {
        const CentralLink::Outcome outcome = link.buildTotalsStep(150);
        return outcome.ok() ? QString() : outcome.error;
    };
    for (int i = 0; i < 4; ++i)
        QCOMPARE(step(), QString());
    building = false;
    QVERIFY(other->wait(60000));
    delete other;
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(m_pg.liveRows(QStringLiteral("B")), QStringLiteral("%1/%1").arg(sent.load()));
    QVERIFY(forwardAll(link, first.outbox).ok());

    // Half built: the reader sums the totals before the date the building has come to and the
    // weighings after it, and gets what a GROUP BY of the weighings gets.
    QVERIFY(link.totalsPending());
    const QString until = m_pg.value(QStringLiteral("SELECT built_until FROM kdm_totals_progress"));
    QVERIFY2(until > u"2026-03-02" && until < u"2026-03-12", qPrintable(until));
    const QDate from(2026, 2, 1);
    const QDate to(2026, 4, 30);
    CentralReader reader(m_pg.settings(QString()));
    QCOMPARE(summaryLines(reader.summary(from, to, {}).value), plainSummary(from, to));
    int steps = 4;
    while (link.totalsPending()) {
        QCOMPARE(step(), QString());
        ++steps;
    }
    QVERIFY2(steps >= 8, qPrintable(QString::number(steps)));
    QCOMPARE(m_pg.totalsMismatch(), QStringLiteral("0/0"));
    QCOMPARE(m_pg.value(QStringLiteral("SELECT count(*) FROM kdm_totals_progress")),
             QStringLiteral("0"));
    QCOMPARE(summaryLines(reader.summary(from, to, {}).value), plainSummary(from, to));

    // The stations of version 1.0 sum as before, now from the totals.
    const QStringList after = summaryLines(CentralReader(m_pg.settings(QString()))
                                               .summary(QDate(2026, 2, 1), QDate(2026, 4, 1), {})
                                               .value);
    QCOMPARE(after.filter(QStringLiteral("Old ")), before);
}

void TestCentralTotals::tablesTheStationMayNotChangeStayAt10() {
    // Tables of 1.0 made by hand by another owner; the stations' user has the rights on them that
    // the script's head names, and no more.
    QVERIFY(
        m_pg.psql(QStringLiteral("DROP DATABASE IF EXISTS kdm_hand"), QStringLiteral("postgres")));
    QVERIFY(m_pg.psql(QStringLiteral("CREATE DATABASE kdm_hand"), QStringLiteral("postgres")));
    tablesOfVersion10(1, 30, QStringLiteral("kdm_hand"), QStringLiteral("postgres"));
    QVERIFY(m_pg.psql(QStringLiteral("GRANT SELECT, INSERT, UPDATE ON kdm_schema, kdm_stations, "
                                     "kdm_weighings, kdm_weighing_changes TO kdm; GRANT USAGE ON "
                                     "SEQUENCE kdm_weighings_id_seq TO kdm"),
                      QStringLiteral("kdm_hand")));
    Station station;
    station.add(1, 10);
    CentralSettings settings = m_pg.settings(QStringLiteral("A"));
    settings.Database = QStringLiteral("kdm_hand");
    CentralLink link(settings);
    const CentralLink::Outcome connected = link.connectTo(station.outbox);
    QVERIFY2(connected.ok(), qPrintable(connected.error));
    QVERIFY2(connected.notice.contains(QStringLiteral("stay at version 1.0")) &&
                 connected.notice.contains(QStringLiteral("must be owner")),
             qPrintable(connected.notice));
    QVERIFY(!link.totalsPending());
    QVERIFY(forwardAll(link, station.outbox).ok());
    CentralReader reader(settings);
    const auto summary = reader.summary(QDate(2026, 3, 1), QDate(2026, 3, 31), QStringLiteral("A"));
    QVERIFY2(summary.ok(), qPrintable(summary.error));
    qint64 count = 0;
    for (const StationComponentTotal& t : summary.value)
        count += t.total.count;
    QCOMPARE(count, 10);
    QCOMPARE(reader.count({QDate(2026, 3, 1), QDate(2026, 3, 31), 0}, {}).value, 40);
}

void TestCentralTotals::aStationOfTheLandedVersionForwardsThroughTheUpgrade() {
    const QString landed = qEnvironmentVariable("KDM_LANDED_FORWARD_RUN");
    if (landed.isEmpty())
        QSKIP("KDM_LANDED_FORWARD_RUN names no forwarder of the landed version");
    // The landed version's station makes the tables (1.0) and forwards its backlog.
    TableFolder oldFolder;
    WeighingsTable oldTable(oldFolder.file());
    QVERIFY(oldTable.file().Open().ok());
    for (int id = 1; id <= 300; ++id)
        QVERIFY(oldTable.writer().appendWeighing(row(id, id * 0.37), quint32(id)).ok());
    QProcess oldStation;
    oldStation.setProcessChannelMode(QProcess::MergedChannels);
    oldStation.start(landed,
                     {oldFolder.file(), QString::number(m_pg.port()), QStringLiteral("OLD")});
    QVERIFY(oldStation.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(m_pg.liveRows(QStringLiteral("OLD")), QStringLiteral("300/300"),
                              30000);
    QCOMPARE(m_pg.value(QStringLiteral("SELECT count(*) FROM information_schema.columns WHERE "
                                       "table_name = 'kdm_schema'")),
             QStringLiteral("1"));

    // It goes on weighing while a station of this version brings the tables up to 1.1 and builds
    // the totals.
    QTimer weighing;
    int next = 301;
    connect(&weighing, &QTimer::timeout, this, [&] {
        if (next <= 500) {
            oldTable.writer().appendWeighing(row(next, next * 0.37), quint32(next));
            ++next;
        }
    });
    weighing.start(20);
    Station station;
    station.add(1, 20);
    QStringList log;
    CentralService service([&](const QString& line) { log << line; });
    CentralForwarder::Pacing pacing;
    pacing.idleMs = 100;
    QCOMPARE(service.start(m_pg.settings(QStringLiteral("NEW")), station.folder.file(), pacing),
             QString());
    QTRY_VERIFY_WITH_TIMEOUT(!log.filter(QStringLiteral("hold every weighing")).isEmpty(), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(next > 500, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(m_pg.liveRows(QStringLiteral("OLD")), QStringLiteral("500/500"),
                              30000);
    QTRY_COMPARE(m_pg.liveRows(QStringLiteral("NEW")), QStringLiteral("20/20"));
    QCOMPARE(m_pg.value(QStringLiteral("SELECT version || '.' || minor FROM kdm_schema")),
             QStringLiteral("1.3"));
    QCOMPARE(m_pg.totalsMismatch(), QStringLiteral("0/0"));
    service.stop();
    oldStation.kill();
    oldStation.waitForFinished();
    // The landed station never stopped forwarding: no refusal, no outage in its log.
    const QString oldLog = QString::fromUtf8(oldStation.readAll());
    QVERIFY2(!oldLog.contains(QStringLiteral("version")) &&
                 !oldLog.contains(QStringLiteral("unavailable")),
             qPrintable(oldLog));
    QVERIFY2(!log.filter(QStringLiteral("brought up to version 1.3")).isEmpty(),
             qPrintable(log.join(u'\n')));
}

QTEST_GUILESS_MAIN(TestCentralTotals)
#include "tst_centraltotals.moc"
