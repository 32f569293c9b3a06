// The link to a private PostgreSQL cluster: the outbox applied in order and exactly once, through
// a server stopped, restarted in the middle of a chunk, frozen, hanging, or refusing the
// password; a refused login told from a server out of reach; the tables made or refused by their
// version; a second table under a station name taken; the audit trail with the changes, kept
// insert-only on the central side, and waiting at the station for tables that have no place for
// it.

#include "central/centrallink.h"
#include "central/centraloutbox.h"
#include "central/centralschema.h"
#include "weighings/weighingstable.h"

#include "central/pgcluster.h"
#include "central/trailcheck.h"
#include "weighings/rawdatabase.h"
#include "weighings/tablefolder.h"

#include <QElapsedTimer>
#include <QSemaphore>
#include <QTcpServer>
#include <QThread>
#include <QtTest>

namespace {

WeighingRow row(qint32 id, double weight, int component = 1) {
    WeighingRow r;
    r.DateTime = QDateTime(QDate(2026, 3, 1), QTime(10, id % 60, 0), Qt::UTC);
    r.Weight = weight;
    r.Component = component;
    r.ID = id;
    r.CompDateTime = QDate(2026, 3, 2);
    return r;
}

// A table folder with the outbox switched on and `rows` weighings stored, numbered from 1.
struct Station {
    explicit Station(int rows = 0) {
        WeighingsTable table(folder.file());
        table.file().Open();
        for (int id = 1; id <= rows; ++id)
            table.writer().appendWeighing(row(id, id * 0.5, id % 16 + 1), id);
        outbox.open();
        outbox.install();
    }
    void add(int from, int to) {
        WeighingsTable table(folder.file());
        table.file().Open();
        for (int id = from; id <= to; ++id)
            table.writer().appendWeighing(row(id, id * 0.5, id % 16 + 1), id);
    }
    TableFolder folder;
    CentralOutbox outbox{folder.file()};
};

// The rights the script's head has an administrator give the stations' user on tables made by
// hand, with those on the audit trails or without (tables of 1.2).
QString stationGrants(bool trail) {
    return QStringLiteral(
               "GRANT SELECT, INSERT, UPDATE ON kdm_schema, kdm_stations, kdm_weighings, "
               "kdm_weighing_changes TO kdm; GRANT SELECT ON kdm_daily_totals, "
               "kdm_totals_progress TO kdm; GRANT USAGE ON SEQUENCE "
               "kdm_weighings_id_seq TO kdm") +
           (trail ? QStringLiteral("; GRANT SELECT, INSERT ON kdm_audit_trail TO kdm") : QString());
}

// Forwards until the outbox is empty or a chunk fails; the last outcome.
CentralLink::Outcome forwardAll(CentralLink& link, CentralOutbox& outbox, int chunk = 100) {
    CentralLink::Outcome outcome;
    do {
        outcome = link.forwardChunk(outbox, chunk);
    } while (outcome.ok() && (outcome.forwarded > 0 || outcome.trailForwarded > 0));
    return outcome;
}

} // namespace

class TestCentralLink : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void forwardsChangesInOrderWithHistory();
    void textsThatAreNoDatesGoAsNull();
    void weightsArriveExactly();
    void aBacklogPutInAgainArrivesOnce_data();
    void aBacklogPutInAgainArrivesOnce();
    void committedButNotTrimmedIsNotDoubled();
    void serverStoppedWhileWeighingsArrive();
    void serverRestartedInTheMiddleOfAChunk();
    void wrongPassword();
    void loginRefusalsAreToldFromOtherFailures_data();
    void loginRefusalsAreToldFromOtherFailures();
    void silentServerTimesOut();
    void frozenServerIsCutOffAtTheDeadline();
    void hangingStatementTimesOut();
    void tablesOfAnotherVersionAreRefused_data();
    void tablesOfAnotherVersionAreRefused();
    void aSecondTableUnderATakenNameIsRefused();
    void aTableOlderThanTheCentralSideIsRefused();
    void tablesMadeByAnotherStationWhileWaiting();
    void tablesMadeByHandFromTheScript();
    void theTrailWaitsForTablesThatKeepIt();

private:
    // A new, empty database `name` owned by the superuser, as an administrator makes one.
    bool makeDatabase(const QString& name) {
        return m_pg.psql(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(name),
                         QStringLiteral("postgres")) &&
               m_pg.psql(QStringLiteral("CREATE DATABASE %1").arg(name),
                         QStringLiteral("postgres"));
    }

    PgCluster m_pg;
};

void TestCentralLink::initTestCase() {
    if (const QString error = m_pg.start(); !error.isEmpty())
        QSKIP(qPrintable(error));
}

void TestCentralLink::init() {
    m_pg.setPassword(QString::fromLatin1(PgCluster::Password));
    // Each test starts from an empty central database.
    QVERIFY2(m_pg.dropCentralTables(), qPrintable(m_pg.output()));
}

void TestCentralLink::forwardsChangesInOrderWithHistory() {
    Station station(25); // a backlog
    station.add(26, 30);
    {
        WeighingsTable table(station.folder.file());
        QVERIFY(table.file().Open().ok());
        QVERIFY(table.writer().updateLastWeight(99.25).value);
        const qint64 third = table.view().rowsOfView(2, 1).value.first().rowid;
        QCOMPARE(table.writer().deleteRows({third}, QStringLiteral("ошибка оператора")).value, 1);
        table.writer().appendWeighing(row(31, 7.75, 5), 31);
    }
    CentralLink link(m_pg.settings(QStringLiteral("Линия 1")));
    const CentralLink::Outcome outcome = forwardAll(link, station.outbox, 7);
    QVERIFY2(outcome.ok(), qPrintable(outcome.error));
    QCOMPARE(station.outbox.count().waiting, 0);
    QCOMPARE(m_pg.value(QStringLiteral("SELECT version FROM kdm_schema")), QStringLiteral("1"));

    QCOMPARE(m_pg.liveRows(QStringLiteral("Линия 1")), QStringLiteral("30/30"));
    QCOMPARE(m_pg.value(QStringLiteral("SELECT number || ' ' || weight || ' ' || component || ' ' "
                                       "|| weighed_at || ' ' || storage_date FROM kdm_weighings "
                                       "WHERE number = 31")),
             QStringLiteral("31 7.75 5 2026-03-01 10:31:00 2026-03-02"));
    // The correction and the deletion: the rows changed in place, and the history says how.
    QCOMPARE(m_pg.value(QStringLiteral("SELECT weight || ' ' || (corrected_at IS NOT NULL) FROM "
                                       "kdm_weighings WHERE number = 30")),
             QStringLiteral("99.25 true"));
    QCOMPARE(m_pg.value(QStringLiteral("SELECT number || ' ' || deleted_by FROM kdm_weighings "
                                       "WHERE deleted_at IS NOT NULL")),
             QStringLiteral("3 Линия 1"));
    QCOMPARE(
        m_pg.value(QStringLiteral("SELECT string_agg(kind || ':' || coalesce(old_weight::text, "
                                  "'-') || '>' || coalesce(new_weight::text, '-'), ' ' ORDER "
                                  "BY outbox_seq) FROM kdm_weighing_changes")),
        QStringLiteral("U:15>99.25 D:1.5>-"));
    QCOMPARE(m_pg.value(QStringLiteral("SELECT last_seq FROM kdm_stations")),
             QString::number(outcome.lastSeq));

    // The trail came with them: every record once, as sealed at the station.
    const QStringList trail = localTrail(station.folder.file());
    QVERIFY(trail.size() > 31);
    QCOMPARE(centralTrail(m_pg, QStringLiteral("Линия 1")), trail);
    QCOMPARE(m_pg.value(QStringLiteral("SELECT last_audit_seq FROM kdm_stations")),
             trail.last().section(u' ', 0, 0));
    QCOMPARE(m_pg.value(QStringLiteral("SELECT object || ': ' || reason FROM kdm_audit_trail "
                                       "WHERE action = 'weighing.delete'")),
             QStringLiteral("отвес №3: ошибка оператора"));
}

void TestCentralLink::textsThatAreNoDatesGoAsNull() {
    // A table edited by hand: what PostgreSQL would refuse must not hold up the whole outbox.
    Station station;
    {
        RawDatabase raw(station.folder.file());
        QCOMPARE(
            raw.exec(QStringLiteral(
                "INSERT INTO weights_data VALUES ('garbage', NULL, 2, 1, '2026-02-30 00:00:00'), "
                "('2026-03-01 24:00:00', 'x', 3, 2, 'x'), "
                "('2026-03-01 23:59:59', 5.5, 4, 3, '2026-03-01 00:00:00')")),
            QString());
    }
    CentralLink link(m_pg.settings(QStringLiteral("A")));
    const CentralLink::Outcome outcome = forwardAll(link, station.outbox);
    QVERIFY2(outcome.ok(), qPrintable(outcome.error));
    QCOMPARE(m_pg.psql(QStringLiteral("SELECT number, weighed_at, weight, storage_date FROM "
                                      "kdm_weighings ORDER BY number")),
             true);
    // A weight that is text reads as 0, as the grid shows it.
    QCOMPARE(m_pg.output().trimmed(),
             QStringLiteral("1|||\n2||0|\n3|2026-03-01 23:59:59|5.5|2026-03-01"));
}

void TestCentralLink::weightsArriveExactly() {
    // Each weight as the same double on both sides, however many digits it takes.
    Station station;
    {
        RawDatabase raw(station.folder.file());
        QCOMPARE(raw.exec(QStringLiteral(
                     "INSERT INTO weights_data VALUES ('2026-03-01 10:00:00', 0.1, 1, 1, NULL), "
                     "('2026-03-01 10:00:00', 123456.789, 1, 2, NULL), "
                     "('2026-03-01 10:00:00', -2.5, 1, 3, NULL), "
                     "('2026-03-01 10:00:00', 1.7976931348623157e308, 1, 4, NULL), "
                     "('2026-03-01 10:00:00', 4.9406564584124654e-324, 1, 5, NULL), "
                     "('2026-03-01 10:00:00', 0.30000000000000004, 1, 6, NULL), "
                     "('2026-03-01 10:00:00', 9e999, 1, 7, NULL), "
                     "('2026-03-01 10:00:00', NULL, 1, 8, NULL)")),
                 QString());
    }
    CentralLink link(m_pg.settings(QStringLiteral("A")));
    const CentralLink::Outcome outcome = forwardAll(link, station.outbox);
    QVERIFY2(outcome.ok(), qPrintable(outcome.error));
    QCOMPARE(m_pg.value(QStringLiteral("SELECT string_agg(coalesce(weight::text, 'null'), ' ' "
                                       "ORDER BY number) FROM kdm_weighings")),
             QStringLiteral("0.1 123456.789 -2.5 1.7976931348623157e+308 5e-324 "
                            "0.30000000000000004 Infinity null"));
}

void TestCentralLink::aBacklogPutInAgainArrivesOnce_data() {
    QTest::addColumn<int>("sentBefore");
    QTest::addColumn<int>("chunk");
    // The central side has every row already, or part of them while the rest still waits in the
    // outbox ahead of the backlog's second copy (the same rowid twice in one chunk).
    QTest::newRow("all sent, one chunk") << 40 << 100;
    QTest::newRow("part sent, one chunk") << 25 << 100;
    QTest::newRow("part sent, small chunks") << 25 << 7;
}

void TestCentralLink::aBacklogPutInAgainArrivesOnce() {
    QFETCH(int, sentBefore);
    QFETCH(int, chunk);
    Station station(40);
    CentralLink link(m_pg.settings(QStringLiteral("A")));
    QCOMPARE(link.forwardChunk(station.outbox, sentBefore).forwarded, sentBefore);
    // A trigger lost (a file edited by hand): the outbox is made again, with the backlog.
    {
        RawDatabase raw(station.folder.file());
        QCOMPARE(raw.exec(QStringLiteral("DROP TRIGGER kdm_outbox_update")), QString());
    }
    QCOMPARE(station.outbox.open(), QString());
    QVERIFY(!station.outbox.isInstalled());
    QCOMPARE(station.outbox.install(), QString());
    QCOMPARE(station.outbox.count().waiting, 40 - sentBefore + 40);
    station.add(41, 45);
    const CentralLink::Outcome outcome = forwardAll(link, station.outbox, chunk);
    QVERIFY2(outcome.ok(), qPrintable(outcome.error));
    QCOMPARE(m_pg.liveRows(QStringLiteral("A")), QStringLiteral("45/45"));
    QCOMPARE(m_pg.value(QStringLiteral("SELECT count(*) FROM kdm_weighings")),
             QStringLiteral("45"));
}

void TestCentralLink::committedButNotTrimmedIsNotDoubled() {
    // The program killed between the central commit and the trim: the outbox still holds what the
    // central side has. Played here by putting the outbox's entries back after the commit.
    Station station(40);
    const QList<OutboxEntry> before = station.outbox.read(0, 1000).entries;
    CentralLink link(m_pg.settings(QStringLiteral("A")));
    QVERIFY(link.forwardChunk(station.outbox, 25).ok());
    {
        RawDatabase raw(station.folder.file());
        for (const OutboxEntry& e : before.mid(0, 25))
            QCOMPARE(raw.exec(QStringLiteral("INSERT INTO kdm_outbox (seq, kind, row_id, DateTime, "
                                             "Weight, Component, ID, CompDateTime, changed_at) "
                                             "VALUES (%1, 'I', %2, '%3', %4, %5, %6, '%7', '%8')")
                                  .arg(e.seq)
                                  .arg(e.rowId)
                                  .arg(e.DateTime)
                                  .arg(*e.Weight)
                                  .arg(e.Component)
                                  .arg(e.ID)
                                  .arg(e.CompDateTime, e.changedAt)),
                     QString());
    }
    CentralLink again(m_pg.settings(QStringLiteral("A")));
    QVERIFY(forwardAll(again, station.outbox).ok());
    QCOMPARE(m_pg.liveRows(QStringLiteral("A")), QStringLiteral("40/40"));
    QCOMPARE(station.outbox.count().waiting, 0);
}

void TestCentralLink::serverStoppedWhileWeighingsArrive() {
    Station station(10);
    CentralLink link(m_pg.settings(QStringLiteral("A")), {2, 5});
    QVERIFY(forwardAll(link, station.outbox).ok());
    QVERIFY(m_pg.stopServer());
    station.add(11, 60);
    const CentralLink::Outcome down = link.forwardChunk(station.outbox, 100);
    QCOMPARE(down.state, CentralLink::State::Unreachable);
    QVERIFY(!down.message.isEmpty());
    QCOMPARE(station.outbox.count().waiting, 50);
    station.add(61, 70);
    QVERIFY(m_pg.startServer());
    QVERIFY(forwardAll(link, station.outbox, 15).ok());
    QCOMPARE(m_pg.liveRows(QStringLiteral("A")), QStringLiteral("70/70"));
}

void TestCentralLink::serverRestartedInTheMiddleOfAChunk() {
    Station station(200);
    {
        CentralLink maker(m_pg.settings(QStringLiteral("A")));
        QVERIFY(maker.connectTo(station.outbox).ok());
    }
    // The chunk's statement waits on the server until the restart cuts it off.
    QVERIFY(m_pg.psql(
        QStringLiteral("CREATE FUNCTION kdm_test_slow() RETURNS trigger LANGUAGE plpgsql AS "
                       "$$BEGIN PERFORM pg_sleep(30); RETURN NULL; END$$")));
    QVERIFY(m_pg.psql(QStringLiteral("CREATE TRIGGER kdm_test_slow AFTER INSERT ON kdm_weighings "
                                     "FOR EACH STATEMENT EXECUTE FUNCTION kdm_test_slow()")));

    CentralLink::Outcome cut;
    QThread* forwarding = QThread::create([&] {
        CentralOutbox outbox(station.folder.file());
        outbox.open();
        CentralLink link(m_pg.settings(QStringLiteral("A")), {2, 60});
        cut = link.forwardChunk(outbox, 150);
    });
    forwarding->start();
    QTRY_COMPARE_WITH_TIMEOUT(
        m_pg.value(
            QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep'")),
        QStringLiteral("1"), 20000);
    QVERIFY(m_pg.stopServer(QStringLiteral("immediate")));
    QVERIFY(m_pg.startServer());
    QVERIFY(forwarding->wait(30000));
    delete forwarding;
    QCOMPARE(cut.state, CentralLink::State::Unreachable);
    QCOMPARE(station.outbox.count().waiting, 200);

    QVERIFY(m_pg.psql(QStringLiteral("DROP TRIGGER kdm_test_slow ON kdm_weighings")));
    CentralLink link(m_pg.settings(QStringLiteral("A")));
    QVERIFY(forwardAll(link, station.outbox, 150).ok());
    QCOMPARE(m_pg.liveRows(QStringLiteral("A")), QStringLiteral("200/200"));
}

void TestCentralLink::wrongPassword() {
    Station station(3);
    m_pg.setPassword(QStringLiteral("not-the-password"));
    CentralLink link(m_pg.settings(QStringLiteral("A")));
    const CentralLink::Outcome outcome = link.forwardChunk(station.outbox, 10);
    QCOMPARE(outcome.state, CentralLink::State::LoginRefused);
    QVERIFY2(outcome.error.contains(QStringLiteral("password authentication failed")),
             qPrintable(outcome.error));
    QVERIFY2(outcome.message.startsWith(
                 QStringLiteral("Центральный сервер не принял вход пользователя «kdm»")),
             qPrintable(outcome.message));
    QCOMPARE(station.outbox.count().waiting, 3);
}

void TestCentralLink::loginRefusalsAreToldFromOtherFailures_data() {
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("refusal");
    // As libpq gives them, from servers that answer in English and in Russian.
    const QString at = QStringLiteral("connection to server at \"10.0.0.5\", port 5432 failed: ");
    QTest::newRow("password") << at + QStringLiteral("FATAL:  password authentication failed for "
                                                     "user \"kdm\"\npassword retrieved from file "
                                                     "\"/home/op/.pgpass\"")
                              << true;
    QTest::newRow("password, Russian")
        << at + QStringLiteral("ВАЖНО:  пользователь \"kdm\" не прошёл проверку подлинности (по "
                               "паролю)")
        << true;
    QTest::newRow("no password in the file")
        << at + QStringLiteral("fe_sendauth: no password supplied") << true;
    QTest::newRow("pg_hba.conf, Russian")
        << at + QStringLiteral("ВАЖНО:  в pg_hba.conf нет записи для компьютера \"10.0.0.9\", "
                               "пользователя \"kdm\", базы \"kdm\", SSL выкл.")
        << true;
    QTest::newRow("no such role") << at + QStringLiteral("FATAL:  role \"kdm\" does not exist")
                                  << true;
    QTest::newRow("no right to connect")
        << at + QStringLiteral("FATAL:  permission denied for database \"kdm\"\nDETAIL:  User "
                               "does not have CONNECT privilege.")
        << true;
    QTest::newRow("server down") << at + QStringLiteral("Connection refused\n\tIs the server "
                                                        "running on that host and accepting "
                                                        "TCP/IP connections?")
                                 << false;
    QTest::newRow("no answer in time") << QStringLiteral("timeout expired") << false;
    QTest::newRow("no such database")
        << at + QStringLiteral("FATAL:  database \"kdm\" does not exist") << false;
    QTest::newRow("server full") << at + QStringLiteral("FATAL:  sorry, too many clients already")
                                 << false;
    QTest::newRow("server starting")
        << at + QStringLiteral("FATAL:  the database system is starting up") << false;
}

void TestCentralLink::loginRefusalsAreToldFromOtherFailures() {
    QFETCH(QString, reason);
    QFETCH(bool, refusal);
    QCOMPARE(isLoginRefusal(reason), refusal);
}

void TestCentralLink::silentServerTimesOut() {
    // A listener that takes the connection and never says a word: the kernel completes the
    // handshake, nobody answers libpq's start-up message.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    Station station(3);
    CentralSettings settings = m_pg.settings(QStringLiteral("A"));
    settings.Port = silent.serverPort();
    CentralLink link(settings, {2, 5});
    QElapsedTimer clock;
    clock.start();
    const CentralLink::Outcome outcome = link.forwardChunk(station.outbox, 10);
    QCOMPARE(outcome.state, CentralLink::State::Unreachable);
    QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(station.outbox.count().waiting, 3);
}

void TestCentralLink::frozenServerIsCutOffAtTheDeadline() {
    // Every process of the server stopped: the kernel still acknowledges, nothing answers, and
    // the server's own statement timeout cannot fire. The link works on a thread of its own, so
    // that a link that waited for ever fails the test instead of holding it.
    Station station(3);
    QSemaphore connected;
    QSemaphore frozen;
    CentralLink::Outcome outcome;
    qint64 took = -1;
    QThread* forwarding = QThread::create([&] {
        CentralOutbox outbox(station.folder.file());
        outbox.open();
        CentralLink link(m_pg.settings(QStringLiteral("A")), {2, 1, 3});
        outcome = link.connectTo(outbox);
        connected.release();
        if (!outcome.ok())
            return;
        frozen.acquire();
        QElapsedTimer clock;
        clock.start();
        outcome = link.forwardChunk(outbox, 10);
        took = clock.elapsed();
    });
    forwarding->start();
    const auto cleanUp = qScopeGuard([&] {
        m_pg.thaw();
        frozen.release();
        forwarding->wait();
        delete forwarding;
    });
    QVERIFY(connected.tryAcquire(1, 30000));
    QVERIFY2(outcome.ok(), qPrintable(outcome.error));
    QVERIFY(m_pg.freeze());
    frozen.release();
    QTRY_VERIFY_WITH_TIMEOUT(forwarding->isFinished(), 30000);
    m_pg.thaw();
    QCOMPARE(outcome.state, CentralLink::State::Unreachable);
    QCOMPARE(outcome.error, QStringLiteral("cannot forward: no answer from the server within 3 s"));
    QVERIFY2(took >= 3000, qPrintable(QString::number(took)));
    QCOMPARE(station.outbox.count().waiting, 3);

    CentralLink link(m_pg.settings(QStringLiteral("A")));
    QVERIFY(forwardAll(link, station.outbox).ok());
    QCOMPARE(m_pg.liveRows(QStringLiteral("A")), QStringLiteral("3/3"));
}

void TestCentralLink::hangingStatementTimesOut() {
    Station station(3);
    {
        CentralLink maker(m_pg.settings(QStringLiteral("A")));
        QVERIFY(maker.connectTo(station.outbox).ok());
    }
    // Another session holds the station's row: the chunk's lock waits until the statement
    // timeout ends it.
    QProcess holder;
    holder.start(m_pg.binPath() + QStringLiteral("/psql"),
                 {QStringLiteral("-h"), m_pg.path(), QStringLiteral("-p"),
                  QString::number(m_pg.port()), QStringLiteral("-U"), QStringLiteral("postgres"),
                  QStringLiteral("-d"), QStringLiteral("kdm"), QStringLiteral("-c"),
                  QStringLiteral("BEGIN; SELECT * FROM kdm_stations FOR UPDATE; "
                                 "SELECT pg_sleep(20); COMMIT;")});
    QTRY_COMPARE_WITH_TIMEOUT(
        m_pg.value(
            QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep'")),
        QStringLiteral("1"), 20000);
    CentralLink link(m_pg.settings(QStringLiteral("A")), {2, 2});
    QElapsedTimer clock;
    clock.start();
    const CentralLink::Outcome outcome = link.forwardChunk(station.outbox, 10);
    QCOMPARE(outcome.state, CentralLink::State::Unreachable);
    QVERIFY2(outcome.error.contains(QStringLiteral("statement timeout")),
             qPrintable(outcome.error));
    QVERIFY(clock.elapsed() < 10000);
    holder.kill();
    holder.waitForFinished();
    m_pg.psql(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                             "wait_event = 'PgSleep'"));
    QVERIFY(forwardAll(link, station.outbox).ok());
    QCOMPARE(m_pg.liveRows(QStringLiteral("A")), QStringLiteral("3/3"));
}

void TestCentralLink::tablesOfAnotherVersionAreRefused_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("message");
    QTest::newRow("newer") << QStringLiteral(
                                  "SET ROLE kdm; CREATE TABLE kdm_schema (version integer); "
                                  "INSERT INTO kdm_schema VALUES (2)")
                           << QStringLiteral("версии 2");
    QTest::newRow("no version row")
        << QStringLiteral("SET ROLE kdm; CREATE TABLE kdm_schema (version integer)")
        << QStringLiteral("версии (не указана)");
}

void TestCentralLink::tablesOfAnotherVersionAreRefused() {
    QFETCH(QString, setup);
    QFETCH(QString, message);
    QVERIFY(m_pg.psql(setup));
    Station station(3);
    CentralLink link(m_pg.settings(QStringLiteral("A")));
    const CentralLink::Outcome outcome = link.forwardChunk(station.outbox, 10);
    QCOMPARE(outcome.state, CentralLink::State::Refused);
    QVERIFY2(outcome.message.contains(message), qPrintable(outcome.message));
    QCOMPARE(m_pg.value(QStringLiteral("SELECT to_regclass('kdm_weighings') IS NULL")),
             QStringLiteral("t"));
    QCOMPARE(station.outbox.count().waiting, 3);
}

void TestCentralLink::aSecondTableUnderATakenNameIsRefused() {
    Station first(5);
    Station second(7);
    CentralLink firstLink(m_pg.settings(QStringLiteral("Линия 1")));
    QVERIFY(forwardAll(firstLink, first.outbox).ok());
    CentralLink secondLink(m_pg.settings(QStringLiteral("Линия 1")));
    const CentralLink::Outcome outcome = secondLink.forwardChunk(second.outbox, 10);
    QCOMPARE(outcome.state, CentralLink::State::Refused);
    QVERIFY2(outcome.message.contains(QStringLiteral("Станция «Линия 1» уже есть")),
             qPrintable(outcome.message));
    QCOMPARE(m_pg.liveRows(QStringLiteral("Линия 1")), QStringLiteral("5/5"));
    QCOMPARE(second.outbox.count().waiting, 7);

    // The first table under a new name: refused too, its weighings are not split between names.
    CentralLink renamed(m_pg.settings(QStringLiteral("Линия 9")));
    QCOMPARE(renamed.forwardChunk(first.outbox, 10).state, CentralLink::State::Refused);
    // Under a name of its own the second one goes through.
    CentralLink secondRenamed(m_pg.settings(QStringLiteral("Линия 2")));
    QVERIFY(forwardAll(secondRenamed, second.outbox).ok());
    QCOMPARE(m_pg.liveRows(QStringLiteral("Линия 2")), QStringLiteral("7/7"));
}

void TestCentralLink::aTableOlderThanTheCentralSideIsRefused() {
    Station station(5);
    {
        RawDatabase raw(station.folder.file());
        QCOMPARE(raw.exec(QStringLiteral("VACUUM INTO '%1'")
                              .arg(station.folder.filePath(QStringLiteral("copy.DB")))),
                 QString());
    }
    CentralLink link(m_pg.settings(QStringLiteral("A")));
    station.add(6, 9);
    QVERIFY(forwardAll(link, station.outbox).ok());
    // The file put back from the copy: its outbox's numbers are behind the central side's.
    station.outbox.close();
    QFile::remove(station.folder.file());
    QFile::remove(station.folder.file() + QStringLiteral("-wal"));
    QFile::remove(station.folder.file() + QStringLiteral("-shm"));
    QVERIFY(QFile::copy(station.folder.filePath(QStringLiteral("copy.DB")), station.folder.file()));
    QCOMPARE(station.outbox.open(), QString());
    CentralLink again(m_pg.settings(QStringLiteral("A")));
    const CentralLink::Outcome outcome = again.forwardChunk(station.outbox, 10);
    QCOMPARE(outcome.state, CentralLink::State::Refused);
    QVERIFY2(outcome.message.contains(QStringLiteral("восстановлена из копии")),
             qPrintable(outcome.message));
}

void TestCentralLink::tablesMadeByAnotherStationWhileWaiting() {
    // Another station makes the tables under the lock and commits them while this one waits for
    // the lock, having already looked once and found none.
    QProcess other;
    other.start(m_pg.binPath() + QStringLiteral("/psql"),
                {QStringLiteral("-h"), m_pg.path(), QStringLiteral("-p"),
                 QString::number(m_pg.port()), QStringLiteral("-U"), QStringLiteral("postgres"),
                 QStringLiteral("-d"), QStringLiteral("kdm"), QStringLiteral("-v"),
                 QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-c"),
                 QStringLiteral("SET ROLE kdm; BEGIN; SELECT pg_advisory_xact_lock(718024); %1; "
                                "SELECT pg_sleep(2); COMMIT;")
                     .arg(CentralSchema::statements().join(QStringLiteral("; ")))});
    QTRY_COMPARE_WITH_TIMEOUT(
        m_pg.value(
            QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep'")),
        QStringLiteral("1"), 20000);
    Station station(4);
    CentralLink link(m_pg.settings(QStringLiteral("A")));
    const CentralLink::Outcome outcome = forwardAll(link, station.outbox);
    QVERIFY2(outcome.ok(), qPrintable(outcome.error));
    QVERIFY(other.waitForFinished(20000));
    QCOMPARE(other.exitCode(), 0);
    QCOMPARE(m_pg.liveRows(QStringLiteral("A")), QStringLiteral("4/4"));
    QCOMPARE(m_pg.value(QStringLiteral("SELECT count(*) FROM kdm_schema")), QStringLiteral("1"));
}

void TestCentralLink::tablesMadeByHandFromTheScript() {
    // An administrator runs the project's script in a database of its own and gives the
    // stations' user the rights the script names; that user may not create tables there.
    const QString script =
        qEnvironmentVariable("KDM_SOURCE_DIR") + QStringLiteral("/docs/central-schema.sql");
    const QString hand = QStringLiteral("kdm_hand");
    QVERIFY2(makeDatabase(hand), qPrintable(m_pg.output()));
    QVERIFY2(m_pg.psql(QStringLiteral("\\i ") + script, hand), qPrintable(m_pg.output()));
    // The version the script writes is the one the program works with.
    QVERIFY(m_pg.psql(QStringLiteral("SELECT version || '.' || minor FROM kdm_schema"), hand));
    QCOMPARE(m_pg.output().trimmed(),
             QStringLiteral("%1.%2").arg(CentralSchema::Version).arg(CentralSchema::Minor));
    QVERIFY2(m_pg.psql(stationGrants(true), hand), qPrintable(m_pg.output()));
    Station station(5);
    CentralSettings settings = m_pg.settings(QStringLiteral("A"));
    settings.Database = hand;
    CentralLink link(settings);
    const CentralLink::Outcome outcome = forwardAll(link, station.outbox, 3);
    QVERIFY2(outcome.ok(), qPrintable(outcome.error));
    QVERIFY(m_pg.psql(QStringLiteral("SELECT count(*) FROM kdm_weighings"), hand));
    QCOMPARE(m_pg.output().trimmed(), QStringLiteral("5"));
    const QStringList trail = localTrail(station.folder.file());
    QCOMPARE(centralTrail(m_pg, QStringLiteral("A"), hand), trail);

    // The trail is only ever added to: the stations' user has no right to change or remove a
    // record, and the table's owner is refused by its triggers.
    const QStringList changes{
        QStringLiteral("UPDATE kdm_audit_trail SET account = 'someone'"),
        QStringLiteral("DELETE FROM kdm_audit_trail WHERE seq = 1"),
        QStringLiteral("TRUNCATE kdm_audit_trail"),
    };
    for (const QString& change : changes) {
        QVERIFY2(!m_pg.psql(QStringLiteral("SET ROLE kdm; ") + change, hand), qPrintable(change));
        QVERIFY2(m_pg.output().contains(QStringLiteral("permission denied for table "
                                                       "kdm_audit_trail")),
                 qPrintable(m_pg.output()));
        QVERIFY2(!m_pg.psql(change, hand), qPrintable(change));
        QVERIFY2(m_pg.output().contains(QStringLiteral("takes new records only")),
                 qPrintable(m_pg.output()));
    }
    QCOMPARE(centralTrail(m_pg, QStringLiteral("A"), hand), trail);

    // The tables the program makes itself are the same, column for column, index for index.
    Station other(1);
    CentralLink made(m_pg.settings(QStringLiteral("B")));
    QVERIFY(forwardAll(made, other.outbox).ok());
    const QString catalog = QStringLiteral(
        "SELECT string_agg(table_name || '.' || column_name || ' ' || data_type || ' ' || "
        "is_nullable || ' ' || coalesce(column_default, ''), ', ' ORDER BY table_name, "
        "ordinal_position) FROM information_schema.columns WHERE table_name LIKE 'kdm%' "
        "UNION ALL SELECT string_agg(indexdef, ', ' ORDER BY indexname) FROM pg_indexes WHERE "
        "tablename LIKE 'kdm%'");
    QVERIFY(m_pg.psql(catalog, hand));
    const QString byHand = m_pg.output();
    QVERIFY(m_pg.psql(catalog));
    QCOMPARE(m_pg.output(), byHand);
    QVERIFY(byHand.contains(QStringLiteral("kdm_weighings_live")));
}

void TestCentralLink::theTrailWaitsForTablesThatKeepIt() {
    // Tables of 1.2 made by the administrator, which the stations' user may not bring up.
    const QString hand = QStringLiteral("kdm_hand");
    QVERIFY2(makeDatabase(hand), qPrintable(m_pg.output()));
    QVERIFY2(m_pg.psql(CentralSchema::statements(-1, 2).join(QStringLiteral(";\n")) +
                           QStringLiteral(";\n") + stationGrants(false),
                       hand),
             qPrintable(m_pg.output()));
    Station station(6);
    CentralSettings settings = m_pg.settings(QStringLiteral("A"));
    settings.Database = hand;
    {
        CentralLink link(settings);
        const CentralLink::Outcome connected = link.connectTo(station.outbox);
        QVERIFY2(connected.ok(), qPrintable(connected.error));
        QVERIFY2(connected.notice.contains(QStringLiteral("audit trail waits at the station")),
                 qPrintable(connected.notice));
        QVERIFY(!link.trailKept());
        QVERIFY(forwardAll(link, station.outbox).ok());
        QVERIFY(m_pg.psql(QStringLiteral("SELECT count(*) FROM kdm_weighings"), hand));
        QCOMPARE(m_pg.output().trimmed(), QStringLiteral("6"));
    }
    // The administrator brings them up with the script and grants the trail: the whole trail
    // arrives at the next connection, with what came since.
    station.add(7, 8);
    const QString script =
        qEnvironmentVariable("KDM_SOURCE_DIR") + QStringLiteral("/docs/central-schema.sql");
    QVERIFY2(m_pg.psql(QStringLiteral("\\i ") + script, hand), qPrintable(m_pg.output()));
    QVERIFY2(m_pg.psql(QStringLiteral("GRANT SELECT, INSERT ON kdm_audit_trail TO kdm"), hand),
             qPrintable(m_pg.output()));
    CentralLink link(settings);
    const CentralLink::Outcome outcome = forwardAll(link, station.outbox, 3);
    QVERIFY2(outcome.ok(), qPrintable(outcome.error));
    QVERIFY(link.trailKept());
    QVERIFY(m_pg.psql(QStringLiteral("SELECT count(*) FROM kdm_weighings"), hand));
    QCOMPARE(m_pg.output().trimmed(), QStringLiteral("8"));
    QCOMPARE(centralTrail(m_pg, QStringLiteral("A"), hand), localTrail(station.folder.file()));
}

QTEST_GUILESS_MAIN(TestCentralLink)
#include "tst_centrallink.moc"
