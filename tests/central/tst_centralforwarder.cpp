// The forwarder on its thread against a private PostgreSQL cluster: one log line when the server
// goes away and one when it is back with what is waiting, the waiting count following the outbox
// meanwhile; a server that hangs (every process stopped) told within the deadline and everything
// forwarded once after it; closing while a call hangs; storing weighings never held up by the
// server; a refused login tried again after growing pauses, at once when the password is put
// right; a forwarder killed (SIGKILL) between and inside its transactions and started again leaves
// every weighing in the central table once. Through each fault the line's audit trail arrives with
// the weighings, every record once.

#include "central/centraloutbox.h"
#include "central/centralservice.h"
#include "weighings/weighingstable.h"

#include "central/pgcluster.h"
#include "central/trailcheck.h"
#include "weighings/rawdatabase.h"
#include "weighings/tablefolder.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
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
    pacing.watchMs = 200;
    return pacing;
}

// Weighings stored one at a time on a timer, numbered on from `first`, as the poll cycle stores
// them while the server is away.
class Arrivals {
public:
    Arrivals(WeighingsTable& table, int first, int count, int intervalMs)
        : m_next(first)
        , m_last(first + count - 1) {
        QObject::connect(&m_timer, &QTimer::timeout, [this, &table] {
            m_failed = m_failed || !table.writer().appendWeighing(row(m_next), m_next).ok();
            if (++m_next > m_last)
                m_timer.stop();
        });
        m_timer.start(intervalMs);
    }
    bool done() const { return m_next > m_last; }
    bool failed() const { return m_failed; }

private:
    QTimer m_timer;
    int m_next;
    int m_last;
    bool m_failed = false;
};

// The log lines a service writes, and when each came.
struct LogRecord {
    QStringList lines;
    QList<qint64> at;
    QElapsedTimer clock;

    LogRecord() { clock.start(); }
    CentralService::WriteLog writer() {
        return [this](const QString& line) {
            lines << line;
            at << clock.elapsed();
        };
    }
    qsizetype count(const QString& text) const { return lines.filter(text).size(); }
    // When the first line holding `text` came (-1: none).
    qint64 firstAt(const QString& text) const {
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (lines[i].contains(text))
                return at[i];
        }
        return -1;
    }
};

} // namespace

class TestCentralForwarder : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void serverAwayAndBackIsLoggedOnceEach();
    void aHangingServerIsToldWithinTheDeadlineAndEverythingArrivesOnce();
    void closingWhileACallHangsEndsAtOnce();
    void storingIsNotHeldUpByAHangingServer();
    void aRefusedLoginIsTriedAgainAfterGrowingPauses();
    void aCorrectedPasswordIsTriedAtOnce();
    void killedWhileForwardingAndStartedAgain();

private:
    PgCluster m_pg;
};

void TestCentralForwarder::initTestCase() {
    if (const QString error = m_pg.start(); !error.isEmpty())
        QSKIP(qPrintable(error));
}

void TestCentralForwarder::init() {
    m_pg.setPassword(QString::fromLatin1(PgCluster::Password));
    QVERIFY(m_pg.dropCentralTables());
}

void TestCentralForwarder::serverAwayAndBackIsLoggedOnceEach() {
    TableFolder folder;
    WeighingsTable table(folder.file());
    QVERIFY(table.file().Open().ok());
    for (int id = 1; id <= 10; ++id)
        QVERIFY(table.writer().appendWeighing(row(id), id).ok());

    LogRecord log;
    CentralService service(log.writer());
    QCOMPARE(
        service.start(m_pg.settings(QStringLiteral("A")), folder.file(), quickPacing(), {2, 5, 8}),
        QString());
    QTRY_COMPARE_WITH_TIMEOUT(m_pg.liveRows(QStringLiteral("A")), QStringLiteral("10/10"), 20000);
    QTRY_COMPARE(service.status().state, CentralStatus::State::Forwarding);
    QTRY_COMPARE(service.status().waiting, 0);
    QVERIFY(service.status().lastForwarded.isValid());

    QVERIFY(m_pg.stopServer());
    for (int id = 11; id <= 60; ++id)
        QVERIFY(table.writer().appendWeighing(row(id), id).ok());
    QTRY_COMPARE_WITH_TIMEOUT(service.status().state, CentralStatus::State::Unreachable, 20000);
    QTRY_COMPARE(service.status().waiting, 50);
    // Still down, several attempts later: what is stored meanwhile is counted as it comes.
    for (int id = 61; id <= 65; ++id)
        QVERIFY(table.writer().appendWeighing(row(id), id).ok());
    QTRY_COMPARE(service.status().waiting, 55);
    QVERIFY(m_pg.startServer());
    QTRY_COMPARE_WITH_TIMEOUT(m_pg.liveRows(QStringLiteral("A")), QStringLiteral("65/65"), 20000);

    // The line comes from the forwarder's thread after its commit: the rows may be seen first.
    QTRY_COMPARE(log.count(QStringLiteral("server available again")), 1);
    QCOMPARE(log.count(QStringLiteral("server unavailable")), 1);
    const QString back = log.lines.filter(QStringLiteral("server available again")).first();
    QVERIFY2(back.contains(QStringLiteral("55 changes waiting")), qPrintable(back));
    QTRY_COMPARE(centralTrail(m_pg, QStringLiteral("A")), localTrail(folder.file()));
    service.stop();
    QCOMPARE(service.status().state, CentralStatus::State::Off);
}

void TestCentralForwarder::aHangingServerIsToldWithinTheDeadlineAndEverythingArrivesOnce() {
    // The program's own timeouts and pacing: the figures are the ones an operator gets.
    const PostgresTimeouts timeouts;
    TableFolder folder;
    WeighingsTable table(folder.file());
    QVERIFY(table.file().Open().ok());
    for (int id = 1; id <= 10; ++id)
        QVERIFY(table.writer().appendWeighing(row(id), id).ok());
    LogRecord log;
    CentralService service(log.writer());
    qint64 panelSaysNoLinkAt = -1;
    connect(&service, &CentralService::statusChanged, this, [&](const CentralStatus& status) {
        if (panelSaysNoLinkAt < 0 &&
            centralStatusText(status).startsWith(QStringLiteral("Центр: нет связи")))
            panelSaysNoLinkAt = log.clock.elapsed();
    });
    QCOMPARE(service.start(m_pg.settings(QStringLiteral("A")), folder.file(), {}, timeouts),
             QString());
    QTRY_COMPARE_WITH_TIMEOUT(m_pg.liveRows(QStringLiteral("A")), QStringLiteral("10/10"), 20000);
    QTRY_COMPARE(service.status().waiting, 0);

    // Frozen for 45 s while the terminal goes on weighing, two a second.
    QVERIFY(m_pg.freeze());
    const qint64 frozenAt = log.clock.elapsed();
    Arrivals arrivals(table, 11, 90, 500);
    QTRY_VERIFY_WITH_TIMEOUT(log.count(QStringLiteral("server unavailable")) == 1,
                             (timeouts.stall + 10) * 1000);
    QTRY_VERIFY(panelSaysNoLinkAt >= 0);
    const qint64 toldAfter = log.firstAt(QStringLiteral("server unavailable")) - frozenAt;
    qInfo("frozen: the log line after %lld ms, the panel after %lld ms (stall limit %d s)",
          toldAfter, panelSaysNoLinkAt - frozenAt, timeouts.stall);
    QTRY_VERIFY_WITH_TIMEOUT(arrivals.done(), 120000);
    QVERIFY(!arrivals.failed());
    // What waits while it hangs: every weighing stored since, on the panel.
    QTRY_COMPARE_WITH_TIMEOUT(service.status().waiting, 90,
                              (timeouts.connect + 2 * timeouts.stall) * 1000);
    QCOMPARE(service.status().state, CentralStatus::State::Unreachable);
    QVERIFY2(centralStatusText(service.status())
                 .startsWith(QStringLiteral("Центр: нет связи, ждут 90 изменений")),
             qPrintable(centralStatusText(service.status())));
    qInfo("frozen for %lld ms", log.clock.elapsed() - frozenAt);

    m_pg.thaw();
    QTRY_COMPARE_WITH_TIMEOUT(m_pg.liveRows(QStringLiteral("A")), QStringLiteral("100/100"), 60000);
    QCOMPARE(m_pg.value(QStringLiteral("SELECT count(*) FROM kdm_weighings")),
             QStringLiteral("100"));
    QTRY_COMPARE(log.count(QStringLiteral("server available again")), 1);
    QCOMPARE(log.count(QStringLiteral("server unavailable")), 1);
    QVERIFY2(log.lines.filter(QStringLiteral("server available again"))
                 .first()
                 .contains(QStringLiteral("90 changes waiting")),
             qPrintable(log.lines.join(u'\n')));
    QTRY_COMPARE(service.status().waiting, 0);
    QTRY_COMPARE(centralTrail(m_pg, QStringLiteral("A")), localTrail(folder.file()));
}

void TestCentralForwarder::closingWhileACallHangsEndsAtOnce() {
    TableFolder folder;
    WeighingsTable table(folder.file());
    QVERIFY(table.file().Open().ok());
    for (int id = 1; id <= 5; ++id)
        QVERIFY(table.writer().appendWeighing(row(id), id).ok());
    LogRecord log;
    {
        CentralService service(log.writer());
        QCOMPARE(service.start(m_pg.settings(QStringLiteral("A")), folder.file(), quickPacing()),
                 QString());
        QTRY_COMPARE_WITH_TIMEOUT(m_pg.liveRows(QStringLiteral("A")), QStringLiteral("5/5"), 20000);
        QVERIFY(m_pg.freeze());
        QVERIFY(table.writer().appendWeighing(row(6), 6).ok());
        // The forwarder's next statement is with the frozen server: its call hangs.
        QTRY_VERIFY_WITH_TIMEOUT(m_pg.requestWaiting(), 20000);
        QElapsedTimer closing;
        closing.start();
        service.stop();
        qInfo("closed %lld ms after the call began to hang", closing.elapsed());
    }
    // The thread ended by itself: it was not left to end with the program.
    QCOMPARE(log.count(QStringLiteral("left to end with the program")), 0);

    m_pg.thaw();
    CentralService again(log.writer());
    QCOMPARE(again.start(m_pg.settings(QStringLiteral("A")), folder.file(), quickPacing()),
             QString());
    QTRY_COMPARE_WITH_TIMEOUT(m_pg.liveRows(QStringLiteral("A")), QStringLiteral("6/6"), 30000);
}

void TestCentralForwarder::storingIsNotHeldUpByAHangingServer() {
    // A listener that takes connections and never answers, as a server that hangs in the login.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    TableFolder folder;
    WeighingsTable table(folder.file());
    QVERIFY(table.file().Open().ok());
    CentralSettings settings = m_pg.settings(QStringLiteral("A"));
    settings.Port = silent.serverPort();
    CentralService service([](const QString&) {});
    QCOMPARE(service.start(settings, folder.file(), quickPacing(), {600, 5, 8}), QString());
    QTRY_VERIFY(silent.hasPendingConnections());

    for (int id = 1; id <= 20; ++id)
        QVERIFY(table.writer().appendWeighing(row(id), id).ok());
    // Every weighing stored while the forwarder still waits for its first login.
    QCOMPARE(service.status().state, CentralStatus::State::Connecting);

    // The server goes away: the login fails, and what is waiting is told.
    while (QTcpSocket* connection = silent.nextPendingConnection())
        connection->abort();
    silent.close();
    QTRY_COMPARE_WITH_TIMEOUT(service.status().state, CentralStatus::State::Unreachable, 20000);
    QTRY_COMPARE(service.status().waiting, 20);
    service.stop();
}

void TestCentralForwarder::aRefusedLoginIsTriedAgainAfterGrowingPauses() {
    const QString failure = QStringLiteral("password authentication failed");
    const qsizetype before = m_pg.loggedAt(failure).size();
    m_pg.setPassword(QStringLiteral("not-the-password"));
    TableFolder folder;
    WeighingsTable table(folder.file());
    QVERIFY(table.file().Open().ok());
    CentralForwarder::Pacing pacing = quickPacing();
    pacing.refusedRetryMs = 200;
    pacing.refusedRetryMaxMs = 6400;
    LogRecord log;
    CentralService service(log.writer());
    QCOMPARE(service.start(m_pg.settings(QStringLiteral("A")), folder.file(), pacing), QString());

    // Seven attempts: after pauses of 0.2, 0.4, 0.8, 1.6, 3.2 and 6.4 s.
    QTRY_VERIFY_WITH_TIMEOUT(m_pg.loggedAt(failure).size() >= before + 7, 90000);
    const QList<QDateTime> attempts = m_pg.loggedAt(failure).mid(before);
    QList<qint64> gaps;
    for (qsizetype i = 1; i < attempts.size(); ++i)
        gaps << attempts[i - 1].msecsTo(attempts[i]);
    const QString gapsText = [&] {
        QStringList texts;
        for (const qint64 gap : gaps)
            texts << QString::number(gap);
        return texts.join(QStringLiteral(", "));
    }();
    qInfo("pauses between refused logins (ms): %s", qPrintable(gapsText));
    int pause = pacing.refusedRetryMs;
    for (const qint64 gap : gaps.mid(0, 6)) {
        QVERIFY2(gap >= pause * 9 / 10, qPrintable(gapsText));
        pause = std::min(pause * 2, pacing.refusedRetryMaxMs);
    }
    QVERIFY2(gaps[5] > 4 * gaps[0], qPrintable(gapsText));

    // One line for the refusal, however often it is tried; the operator is told what to check.
    QCOMPARE(log.count(QStringLiteral("login refused")), 1);
    QVERIFY(log.lines.filter(QStringLiteral("login refused")).first().contains(failure));
    QCOMPARE(service.status().state, CentralStatus::State::Refused);
    QVERIFY2(service.status().message.contains(QStringLiteral("не принял вход")) &&
                 service.status().message.contains(qEnvironmentVariable("PGPASSFILE")),
             qPrintable(service.status().message));
    service.stop();
}

void TestCentralForwarder::aCorrectedPasswordIsTriedAtOnce() {
    const QString failure = QStringLiteral("password authentication failed");
    const qsizetype before = m_pg.loggedAt(failure).size();
    m_pg.setPassword(QStringLiteral("not-the-password"));
    TableFolder folder;
    WeighingsTable table(folder.file());
    QVERIFY(table.file().Open().ok());
    for (int id = 1; id <= 3; ++id)
        QVERIFY(table.writer().appendWeighing(row(id), id).ok());
    // Ten minutes after a refusal: whatever is tried within the test is tried at once.
    CentralForwarder::Pacing pacing = quickPacing();
    pacing.refusedRetryMs = 600000;
    LogRecord log;
    CentralService service(log.writer());
    const CentralSettings settings = m_pg.settings(QStringLiteral("A"));
    QCOMPARE(service.start(settings, folder.file(), pacing), QString());
    QTRY_COMPARE_WITH_TIMEOUT(m_pg.loggedAt(failure).size(), before + 1, 20000);
    QTRY_COMPARE(service.status().state, CentralStatus::State::Refused);
    // Long before the next attempt, the panel counts what is stored meanwhile.
    for (int id = 4; id <= 5; ++id)
        QVERIFY(table.writer().appendWeighing(row(id), id).ok());
    QTRY_COMPARE(service.status().waiting, 5);

    // The operator's OK in the settings dialog starts it again.
    QCOMPARE(service.start(settings, folder.file(), pacing), QString());
    QTRY_COMPARE_WITH_TIMEOUT(m_pg.loggedAt(failure).size(), before + 2, 20000);
    QTRY_COMPARE(service.status().state, CentralStatus::State::Refused);

    // The administrator puts the password file right.
    m_pg.setPassword(QString::fromLatin1(PgCluster::Password));
    QTRY_COMPARE_WITH_TIMEOUT(m_pg.liveRows(QStringLiteral("A")), QStringLiteral("5/5"), 30000);
    QTRY_COMPARE(service.status().state, CentralStatus::State::Forwarding);
    QTRY_COMPARE(log.count(QStringLiteral("forwarding again")), 1);
    QCOMPARE(m_pg.loggedAt(failure).size(), before + 2);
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
        // As many records in the trail, which goes with the weighings chunk by chunk.
        QCOMPARE(
            raw.exec(
                QStringLiteral(
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                    "%1) INSERT INTO kdm_audit (at_utc, at_local, account, role, origin, action, "
                    "object, row_id, value_before, value_after, reason, result) SELECT "
                    "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), '2026-03-01 13:00:00.000 +03:00', "
                    "'служба', 'service', 'терминал', 'weighing.store', 'отвес №' || i, i, '', "
                    "i * 0.5, '', '' FROM n")
                    .arg(rows)),
            QString());
    }
    const QString helper = QStringLiteral(KDM_FORWARD_RUN);
    const QStringList args{folder.file(), QString::number(m_pg.port()), QStringLiteral("A")};
    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo("seed %u", seed);
    QRandomGenerator random(seed);
    auto central = [&] { return m_pg.liveRows(QStringLiteral("A")).section(u'/', 0, 0).toInt(); };

    // Between transactions: it kills itself once the central side has a random part of the
    // backlog, while its forwarder goes on with the next chunk.
    {
        const int target = int(random.bounded(1000, 8000));
        QProcess run;
        run.start(helper, args + QStringList{QString::number(rows - target)});
        QVERIFY(run.waitForStarted());
        QVERIFY(run.waitForFinished(120000));
        QCOMPARE(run.exitStatus(), QProcess::CrashExit);
        QVERIFY2(central() >= target && central() < rows, qPrintable(QString::number(central())));
    }

    // Inside a transaction: its insert waits for a lock another session holds on the table.
    {
        QProcess holder;
        holder.start(m_pg.binPath() + QStringLiteral("/psql"),
                     {QStringLiteral("-h"), m_pg.path(), QStringLiteral("-p"),
                      QString::number(m_pg.port()), QStringLiteral("-U"),
                      QStringLiteral("postgres"), QStringLiteral("-d"), QStringLiteral("kdm"),
                      QStringLiteral("-c"),
                      QStringLiteral("BEGIN; LOCK TABLE kdm_weighings IN SHARE MODE; "
                                     "SELECT pg_sleep(600); COMMIT;")});
        QTRY_COMPARE_WITH_TIMEOUT(
            m_pg.value(QStringLiteral(
                "SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep'")),
            QStringLiteral("1"), 20000);
        const int before = central();
        QProcess run;
        run.start(helper, args);
        QVERIFY(run.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(
            m_pg.value(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE "
                                      "application_name = 'kdm' AND wait_event_type = 'Lock'")),
            QStringLiteral("1"), 30000);
        ::kill(pid_t(run.processId()), SIGKILL);
        QVERIFY(run.waitForFinished());
        holder.kill();
        holder.waitForFinished();
        m_pg.psql(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                                 "wait_event = 'PgSleep' OR application_name = 'kdm'"));
        QCOMPARE(central(), before);
    }

    QProcess run;
    run.start(helper, args);
    QVERIFY(run.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(m_pg.liveRows(QStringLiteral("A")), QStringLiteral("%1/%1").arg(rows),
                              120000);
    const QStringList trail = localTrail(folder.file());
    QVERIFY(trail.size() > rows);
    QTRY_COMPARE_WITH_TIMEOUT(m_pg.value(QStringLiteral("SELECT count(*) FROM kdm_audit_trail")),
                              QString::number(trail.size()), 30000);
    QCOMPARE(centralTrail(m_pg, QStringLiteral("A")), trail);
    run.kill();
    run.waitForFinished();
    CentralOutbox outbox(folder.file());
    QCOMPARE(outbox.open(), QString());
    QCOMPARE(outbox.count().waiting, 0);
    QCOMPARE(
        m_pg.value(QStringLiteral("SELECT min(number) || '-' || max(number) FROM kdm_weighings")),
        QStringLiteral("1-%1").arg(rows));
    QCOMPARE(m_pg.value(QStringLiteral("SELECT count(*) FROM kdm_weighings")),
             QString::number(rows));
}

QTEST_GUILESS_MAIN(TestCentralForwarder)
#include "tst_centralforwarder.moc"
