// The forwarder on its thread against a private PostgreSQL cluster: one log line when the server
// goes away and one when it is back with what is waiting; storing weighings is not held up by a
// server that hangs; a forwarder killed (SIGKILL) in the middle of a backlog and started again
// leaves every weighing in the central table once.

#include "central/centraloutbox.h"
#include "central/centralservice.h"
#include "weighings/weighingstable.h"

#include "central/pgcluster.h"
#include "weighings/rawdatabase.h"
#include "weighings/tablefolder.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>

#include <csignal>

namespace {

WeighingRow row(qint32 id) {
    WeighingRow r;
    r.DateTime = QDateTime(QDate(2026, 3, 1), QTime(10, 0, 0), Qt::UTC);
    r.Weight = id * 0.5;
    r.Component = id % 16 + 1;
    r.ID = id;
    r.CompDateTime = QDate(2026, 3, 2);
    return r;
}

CentralForwarder::Pacing quickPacing() {
    CentralForwarder::Pacing pacing;
    pacing.idleMs = 100;
    pacing.retryMs = 200;
    return pacing;
}

} // namespace

class TestCentralForwarder : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void serverAwayAndBackIsLoggedOnceEach();
    void storingIsNotHeldUpByAHangingServer();
    void killedWhileForwardingAndStartedAgain();

private:
    PgCluster m_pg;
};

void TestCentralForwarder::initTestCase() {
    if (const QString error = m_pg.start(); !error.isEmpty())
        QSKIP(qPrintable(error));
}

void TestCentralForwarder::init() {
    QVERIFY(m_pg.dropCentralTables());
}

void TestCentralForwarder::serverAwayAndBackIsLoggedOnceEach() {
    TableFolder folder;
    WeighingsTable table(folder.file());
    QVERIFY(table.Open().ok());
    for (int id = 1; id <= 10; ++id)
        QVERIFY(table.appendWeighing(row(id), id).ok());

    QStringList log;
    CentralService service([&](const QString& line) { log << line; });
    QCOMPARE(
        service.start(m_pg.settings(QStringLiteral("A")), folder.file(), quickPacing(), {2, 5}),
        QString());
    QTRY_COMPARE_WITH_TIMEOUT(m_pg.liveRows(QStringLiteral("A")), QStringLiteral("10/10"), 20000);
    QTRY_COMPARE(service.status().state, CentralStatus::State::Forwarding);
    QTRY_COMPARE(service.status().waiting, 0);
    QVERIFY(service.status().lastForwarded.isValid());

    QVERIFY(m_pg.stopServer());
    for (int id = 11; id <= 60; ++id)
        QVERIFY(table.appendWeighing(row(id), id).ok());
    QTRY_COMPARE_WITH_TIMEOUT(service.status().state, CentralStatus::State::Unreachable, 20000);
    QTRY_COMPARE(service.status().waiting, 50);
    QTest::qWait(1000); // several retries, each failing
    QVERIFY(m_pg.startServer());
    QTRY_COMPARE_WITH_TIMEOUT(m_pg.liveRows(QStringLiteral("A")), QStringLiteral("60/60"), 20000);

    // The line comes from the forwarder's thread after its commit: the rows may be seen first.
    QTRY_COMPARE(log.filter(QStringLiteral("server available again")).size(), 1);
    const QStringList away = log.filter(QStringLiteral("server unavailable"));
    const QStringList back = log.filter(QStringLiteral("server available again"));
    QCOMPARE(away.size(), 1);
    QCOMPARE(back.size(), 1);
    QVERIFY2(back.first().contains(QStringLiteral("50 changes waiting")), qPrintable(back.first()));
    service.stop();
    QCOMPARE(service.status().state, CentralStatus::State::Off);
}

void TestCentralForwarder::storingIsNotHeldUpByAHangingServer() {
    // A listener that takes connections and never answers, as a server that hangs.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    TableFolder folder;
    WeighingsTable table(folder.file());
    QVERIFY(table.Open().ok());
    CentralSettings settings = m_pg.settings(QStringLiteral("A"));
    settings.Port = silent.serverPort();
    CentralService service([](const QString&) {});
    QCOMPARE(service.start(settings, folder.file(), quickPacing(), {3, 5}), QString());
    QTRY_COMPARE(service.status().state, CentralStatus::State::Connecting);

    qint64 slowest = 0;
    for (int id = 1; id <= 20; ++id) {
        QElapsedTimer clock;
        clock.start();
        QVERIFY(table.appendWeighing(row(id), id).ok());
        slowest = std::max(slowest, clock.elapsed());
        QTest::qWait(50);
    }
    // An fsync's worth at most, never the server's timeouts.
    QVERIFY2(slowest < 1500, qPrintable(QString::number(slowest)));
    QTRY_COMPARE_WITH_TIMEOUT(service.status().state, CentralStatus::State::Unreachable, 15000);
    QCOMPARE(service.status().waiting, 20);

    QElapsedTimer stopping;
    stopping.start();
    service.stop(4000);
    QVERIFY(stopping.elapsed() < 6000);
}

void TestCentralForwarder::killedWhileForwardingAndStartedAgain() {
    const int rows = 20000;
    TableFolder folder;
    {
        RawDatabase raw(folder.file());
        QCOMPARE(
            raw.exec(
                QStringLiteral(
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                    "INSERT INTO weights_data SELECT '2026-03-01 10:00:00', i * 0.5, i % 16 + 1, "
                    "i, '2026-03-02 00:00:00' FROM n")
                    .arg(rows)),
            QString());
    }
    const QString helper = QStringLiteral(KDM_FORWARD_RUN);
    const QStringList args{folder.file(), QString::number(m_pg.port()), QStringLiteral("A")};
    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo("seed %u", seed);
    QRandomGenerator random(seed);

    // Killed twice at a random moment of the backlog, then left to finish.
    for (int kill = 0; kill < 2; ++kill) {
        QProcess run;
        run.start(helper, args);
        QVERIFY(run.waitForStarted());
        auto applied = [&] {
            return m_pg.value(QStringLiteral("SELECT coalesce(max(last_seq), 0) FROM kdm_stations"))
                .toInt();
        };
        const int target = applied() + int(random.bounded(1000, 8000));
        QTRY_VERIFY_WITH_TIMEOUT(applied() >= target, 60000);
        ::kill(pid_t(run.processId()), SIGKILL);
        QVERIFY(run.waitForFinished());
        const int central = m_pg.liveRows(QStringLiteral("A")).section(u'/', 0, 0).toInt();
        QVERIFY2(central < rows, "the kill came after the end: the test proves nothing");
    }
    QProcess run;
    run.start(helper, args);
    QVERIFY(run.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(m_pg.liveRows(QStringLiteral("A")), QStringLiteral("%1/%1").arg(rows),
                              120000);
    run.kill();
    run.waitForFinished();
    CentralOutbox outbox(folder.file());
    QCOMPARE(outbox.open(), QString());
    QCOMPARE(outbox.count().waiting, 0);
    QCOMPARE(
        m_pg.value(QStringLiteral("SELECT min(number) || '-' || max(number) FROM kdm_weighings")),
        QStringLiteral("1-%1").arg(rows));
}

QTEST_GUILESS_MAIN(TestCentralForwarder)
#include "tst_centralforwarder.moc"
