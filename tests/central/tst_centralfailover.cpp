// A central side that is behind what the stations have already sent, against private PostgreSQL
// clusters: a primary and its streaming standby, the standby cut off from the primary's last
// commits, the primary killed and the standby promoted, two stations forwarding to both by the
// server list; a database put back from a dump taken while the stations went on forwarding, beside
// the old one or into the old one emptied (the stations wait for the restore rather than make
// tables of their own that it would fail on). Each time the stations notice, send their tables
// again, and every weighing ends up once on the central side as it is at the station (corrections
// and deletions included), the daily totals equal to a GROUP BY of the rows, and every record of
// the stations' audit trails once, as at the station.

#include "central/centrallink.h"
#include "central/centraloutbox.h"
#include "central/centralservice.h"
#include "weighings/weighingstable.h"

#include "central/pgcluster.h"
#include "central/trailcheck.h"
#include "weighings/rawdatabase.h"
#include "weighings/tablefolder.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QtTest>

#include <memory>

namespace {

WeighingRow row(qint32 id) {
    WeighingRow r;
    r.DateTime = QDateTime(QDate(2026, 3, 1).addDays(id % 9), QTime(10, id % 60, 0), Qt::UTC);
    r.Weight = id * 0.25 + 0.05;
    r.Component = id % 4 + 1;
    r.ID = id;
    r.CompDateTime = r.DateTime.date();
    return r;
}

CentralForwarder::Pacing quickPacing() {
    CentralForwarder::Pacing pacing;
    pacing.chunk = 7; // many transactions, so that the cut-off falls between them
    pacing.idleMs = 100;
    pacing.retryMs = 200;
    pacing.refusedRetryMs = 200;
    pacing.refusedRetryMaxMs = 1000;
    pacing.watchMs = 200;
    return pacing;
}

// One station: its table, a weighing stored every 50 ms while it runs, and its forwarding.
class Station {
public:
    Station(const QString& name, const CentralSettings& settings)
        : m_name(name)
        , m_table(m_folder.file())
        , m_service([this](const QString& line) { m_log << line; }) {
        m_table.file().Open();
        CentralSettings own = settings;
        own.Station = name;
        QObject::connect(&m_timer, &QTimer::timeout, [this] { weigh(); });
        m_timer.start(50);
        m_service.start(own, m_folder.file(), quickPacing(), {2, 5, 8});
    }

    void weigh() {
        ++m_next;
        m_table.writer().appendWeighing(row(m_next), quint32(m_next));
    }
    void stopWeighing() { m_timer.stop(); }
    int stored() const { return m_next; }
    WeighingsTable& table() { return m_table; }
    QString file() const { return m_folder.file(); }
    QString name() const { return m_name; }
    const QStringList& log() const { return m_log; }
    CentralStatus status() const { return m_service.status(); }

    // Every row of the table, "rowid number weight component date", by rowid.
    QStringList rows() {
        RawDatabase raw(m_folder.file());
        QStringList lines;
        for (const QVariantList& r :
             raw.rows(QStringLiteral("SELECT rowid, ID, Weight, Component, substr(CompDateTime, "
                                     "1, 10) FROM weights_data ORDER BY rowid")))
            lines << QStringLiteral("%1 %2 %3 %4 %5")
                         .arg(r[0].toLongLong())
                         .arg(r[1].toLongLong())
                         .arg(QString::number(r[2].toDouble(), 'g', 17))
                         .arg(r[3].toLongLong())
                         .arg(r[4].toString());
        return lines;
    }

private:
    QString m_name;
    TableFolder m_folder;
    WeighingsTable m_table;
    QStringList m_log;
    CentralService m_service;
    QTimer m_timer;
    int m_next = 0;
};

// The station's live central rows in the form of Station::rows().
QStringList centralRows(PgCluster& pg, const QString& station) {
    if (!pg.psql(QStringLiteral("SELECT local_rowid, number, weight, component, storage_date FROM "
                                "kdm_weighings WHERE station = '%1' AND deleted_at IS NULL ORDER "
                                "BY local_rowid")
                     .arg(station)))
        return {pg.output()};
    QStringList lines;
    for (const QString& line : pg.output().split(u'\n', Qt::SkipEmptyParts)) {
        QStringList f = line.split(u'|');
        f[2] = QString::number(f[2].toDouble(), 'g', 17);
        lines << f.join(u' ');
    }
    return lines;
}

int centralCount(PgCluster& pg, const QString& station) {
    return pg.liveRows(station).section(u'/', 0, 0).toInt();
}

} // namespace

class TestCentralFailover : public QObject {
    Q_OBJECT

private slots:
    void aStandbyThatTookOverIsFilledIn();
    void aDatabasePutBackFromADumpIsFilledIn();
    void aRestoreIntoAnEmptiedDatabaseIsNotRaced();

private:
    // Once both stations have 20 weighings there, the database as it is then into `file`.
    void dumpWhileForwarding(PgCluster& pg, const QString& file) {
        QTRY_VERIFY_WITH_TIMEOUT(centralCount(pg, QStringLiteral("A")) >= 20 &&
                                     centralCount(pg, QStringLiteral("B")) >= 20,
                                 30000);
        QVERIFY2(pg.dump(file), qPrintable(pg.output()));
    }
    // Corrects the newest weighing and deletes the third row of the station.
    void correctAndDelete(Station& station) {
        QVERIFY(station.table().writer().updateLastWeight(777.125).ok());
        const qint64 third = station.table().view().rowsOfView(2, 1).value.first().rowid;
        QCOMPARE(
            station.table().writer().deleteRows({third}, QStringLiteral("ошибка оператора")).value,
            1);
    }
    // Both stations stop weighing; their tables end up on `pg` as they are, once, and the totals
    // are right.
    void everyWeighingOnceAsAtTheStations(PgCluster& pg, Station& a, Station& b) {
        a.stopWeighing();
        b.stopWeighing();
        for (Station* station : {&a, &b}) {
            const QStringList expected = station->rows();
            QTRY_COMPARE_WITH_TIMEOUT(centralRows(pg, station->name()), expected, 60000);
            QCOMPARE(pg.liveRows(station->name()), QStringLiteral("%1/%1").arg(expected.size()));
            QTRY_COMPARE(station->status().waiting, 0);
            QTRY_COMPARE_WITH_TIMEOUT(centralTrail(pg, station->name()),
                                      localTrail(station->file()), 30000);
            // The line comes from the forwarder's thread after its commit: the rows may be seen
            // first.
            QTRY_VERIFY2(station->log().filter(QStringLiteral("sent again")).size() == 1,
                         qPrintable(station->log().join(u'\n')));
            QVERIFY2(!station->log().filter(QStringLiteral("a standby that took over")).isEmpty(),
                     qPrintable(station->log().join(u'\n')));
        }
        QCOMPARE(pg.totalsMismatch(), QStringLiteral("0/0"));
    }
};

void TestCentralFailover::aStandbyThatTookOverIsFilledIn() {
    PgCluster primary;
    PgCluster standby;
    if (const QString error = primary.start(QStringLiteral("wal_level = replica\n"));
        !error.isEmpty())
        QSKIP(qPrintable(error));
    QVERIFY2(standby.startAsStandbyOf(primary).isEmpty(), qPrintable(standby.output()));
    // The stations know both servers, the primary first.
    CentralSettings settings = primary.settings({});
    settings.Host =
        QStringLiteral("127.0.0.1:%1, 127.0.0.1:%2").arg(primary.port()).arg(standby.port());
    Station a(QStringLiteral("A"), settings);
    Station b(QStringLiteral("B"), settings);
    QTRY_VERIFY_WITH_TIMEOUT(centralCount(primary, QStringLiteral("A")) >= 20 &&
                                 centralCount(primary, QStringLiteral("B")) >= 20,
                             30000);

    // The standby stops receiving; what the primary commits from now on never reaches it.
    QTRY_VERIFY_WITH_TIMEOUT(centralCount(standby, QStringLiteral("A")) >= 20, 30000);
    QVERIFY(standby.cutReplication());
    QTRY_VERIFY(standby.value(QStringLiteral("SELECT count(*) FROM pg_stat_wal_receiver")) == u"0");
    const int cutA = centralCount(standby, QStringLiteral("A"));
    const int cutB = centralCount(standby, QStringLiteral("B"));
    correctAndDelete(a);
    QTRY_VERIFY_WITH_TIMEOUT(centralCount(primary, QStringLiteral("A")) >= cutA + 30 &&
                                 centralCount(primary, QStringLiteral("B")) >= cutB + 30 &&
                                 a.status().waiting < 5 && b.status().waiting < 5,
                             30000);

    // The primary dies; weighings go on meanwhile; the standby is promoted.
    QVERIFY(primary.stopServer(QStringLiteral("immediate")));
    QTRY_COMPARE_WITH_TIMEOUT(a.status().state, CentralStatus::State::Unreachable, 20000);
    QCOMPARE(centralCount(standby, QStringLiteral("A")), cutA);
    QVERIFY(standby.promote());
    everyWeighingOnceAsAtTheStations(standby, a, b);
    qInfo("A: %d stored, %d on the standby when it was cut off; B: %d and %d", a.stored(), cutA,
          b.stored(), cutB);
}

void TestCentralFailover::aDatabasePutBackFromADumpIsFilledIn() {
    PgCluster pg;
    if (const QString error = pg.start(); !error.isEmpty())
        QSKIP(qPrintable(error));
    Station a(QStringLiteral("A"), pg.settings({}));
    Station b(QStringLiteral("B"), pg.settings({}));
    QTemporaryDir dir;
    const QString dump = dir.filePath(QStringLiteral("kdm.dump"));
    dumpWhileForwarding(pg, dump);
    if (QTest::currentTestFailed())
        return;
    const int dumpedA = centralCount(pg, QStringLiteral("A"));

    // The stations go on; a weighing in the dump is deleted, the newest one corrected.
    correctAndDelete(a);
    QTRY_VERIFY_WITH_TIMEOUT(centralCount(pg, QStringLiteral("A")) >= dumpedA + 30 &&
                                 a.status().waiting < 5 && b.status().waiting < 5,
                             30000);
    QVERIFY2(pg.restore(dump), qPrintable(pg.output()));
    everyWeighingOnceAsAtTheStations(pg, a, b);
}

void TestCentralFailover::aRestoreIntoAnEmptiedDatabaseIsNotRaced() {
    PgCluster pg;
    if (const QString error = pg.start(); !error.isEmpty())
        QSKIP(qPrintable(error));
    Station a(QStringLiteral("A"), pg.settings({}));
    Station b(QStringLiteral("B"), pg.settings({}));
    QTemporaryDir dir;
    const QString dump = dir.filePath(QStringLiteral("kdm.dump"));
    dumpWhileForwarding(pg, dump);
    if (QTest::currentTestFailed())
        return;
    const int dumpedA = centralCount(pg, QStringLiteral("A"));
    QTRY_VERIFY_WITH_TIMEOUT(centralCount(pg, QStringLiteral("A")) >= dumpedA + 10, 30000);

    // The obvious way: the database dropped and made anew, empty, while the stations go on.
    QVERIFY(pg.psql(QStringLiteral("DROP DATABASE kdm WITH (FORCE)"), QStringLiteral("postgres")));
    QVERIFY(pg.psql(QStringLiteral("CREATE DATABASE kdm OWNER kdm"), QStringLiteral("postgres")));
    for (Station* station : {&a, &b})
        QTRY_VERIFY_WITH_TIMEOUT(
            !station->log().filter(QStringLiteral("waiting for its tables")).isEmpty(), 20000);
    correctAndDelete(a);

    // A station that never forwarded would make the tables, but not while pg_restore works.
    {
        QSqlDatabase restoring =
            QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("restoring"));
        restoring.setHostName(QStringLiteral("127.0.0.1"));
        restoring.setPort(pg.port());
        restoring.setDatabaseName(QStringLiteral("kdm"));
        restoring.setUserName(QStringLiteral("kdm"));
        restoring.setConnectOptions(QStringLiteral("application_name=pg_restore"));
        QVERIFY2(restoring.open(), qPrintable(restoring.lastError().text()));
        TableFolder folder;
        CentralOutbox outbox(folder.file());
        QCOMPARE(outbox.open(), QString());
        QCOMPARE(outbox.install(), QString());
        CentralLink link(pg.settings(QStringLiteral("C")));
        const CentralLink::Outcome waited = link.connectTo(outbox);
        QCOMPARE(waited.state, CentralLink::State::Refused);
        QVERIFY2(waited.error.contains(QStringLiteral("pg_restore")), qPrintable(waited.error));
        restoring.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("restoring"));
    QCOMPARE(pg.value(QStringLiteral("SELECT to_regclass('kdm_schema') IS NULL")),
             QStringLiteral("t"));

    QVERIFY2(pg.restoreInto(dump, QStringLiteral("kdm")), qPrintable(pg.output()));
    everyWeighingOnceAsAtTheStations(pg, a, b);
}

QTEST_GUILESS_MAIN(TestCentralFailover)
#include "tst_centralfailover.moc"
