// What the service manager sees of a collector: what its status line says and how often it is
// told (on change, never more than once in a few seconds, the latest text last), and its watchdog
// fed while collection is alive only.
#include "collector/servicestatus.h"
#include "collector/watchdogfeed.h"

#include <QSignalSpy>
#include <QTest>

Q_DECLARE_METATYPE(CollectorStatus)

class ServiceStatusTest : public QObject {
    Q_OBJECT

private slots:
    void text_data();
    void text();
    void sentOnChange_atMostEveryFewSeconds_latestLast();
    void watchdog_fedWhileAlive_starvedWhileStuck_eachChangeToldOnce();
};

void ServiceStatusTest::text_data() {
    QTest::addColumn<CollectorStatus>("status");
    QTest::addColumn<QString>("text");
    using Port = CollectorStatus::Port;
    CollectorStatus s;
    s.line = QStringLiteral("line1");
    s.portName = QStringLiteral("/dev/ttyUSB0");

    CollectorStatus collecting = s;
    collecting.port = Port::Collecting;
    collecting.portOpen = true;
    collecting.lastNumber = 1042;
    collecting.lastTime = QDateTime(QDate(2025, 5, 12), QTime(14, 3, 9), Qt::UTC);
    collecting.central.state = CentralStatus::State::Forwarding;
    collecting.central.waiting = 3;
    QTest::newRow("collecting, a central backlog")
        << collecting
        << QStringLiteral("line1 | порт /dev/ttyUSB0 открыт, сбор данных идет | последний отвес "
                          "№1042 от 12.05.2025 14:03:09 | Центр: связь есть, ждут 3 изменения");

    CollectorStatus waiting = s;
    waiting.port = Port::Waiting;
    waiting.waitReason = QStringLiteral("нет такого устройства");
    QTest::newRow("waiting for the port, an empty table, no central server")
        << waiting
        << QStringLiteral("line1 | порт /dev/ttyUSB0 недоступен: нет такого устройства; жду | "
                          "отвесов в таблице нет");

    CollectorStatus silent = collecting;
    silent.port = Port::NoAnswer;
    silent.central = {};
    QTest::newRow("the terminal does not answer")
        << silent
        << QStringLiteral("line1 | порт /dev/ttyUSB0 открыт, терминал не отвечает | последний "
                          "отвес №1042 от 12.05.2025 14:03:09");

    CollectorStatus off = s;
    off.port = Port::Off;
    off.portOpen = true;
    QTest::newRow("collection switched off")
        << off
        << QStringLiteral("line1 | сбор данных выключен, порт /dev/ttyUSB0 открыт | отвесов в "
                          "таблице нет");
    off.portOpen = false;
    QTest::newRow("collection switched off, no port")
        << off
        << QStringLiteral("line1 | сбор данных выключен, порт /dev/ttyUSB0 недоступен | отвесов "
                          "в таблице нет");

    CollectorStatus stuck = collecting;
    stuck.stuck = true;
    stuck.central = {};
    stuck.lastTime = QDateTime(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);
    QTest::newRow("stuck; a weighing the terminal gave no time")
        << stuck
        << QStringLiteral("line1 | порт /dev/ttyUSB0 открыт, сбор данных идет | опрос терминала "
                          "стоит | последний отвес №1042");
}

void ServiceStatusTest::text() {
    QFETCH(CollectorStatus, status);
    QFETCH(QString, text);
    QCOMPARE(collectorStatusText(status), text);
}

void ServiceStatusTest::sentOnChange_atMostEveryFewSeconds_latestLast() {
    qint64 now = 100000;
    ServiceStatusLine line([&now] { return now; }, 5000);
    QSignalSpy sent(&line, &ServiceStatusLine::statusChanged);
    const auto texts = [&sent] {
        QStringList list;
        for (const QList<QVariant>& args : sent)
            list.append(args.at(0).toString());
        return list;
    };

    line.update(QStringLiteral("A"));
    line.update(QStringLiteral("A"));
    QCOMPARE(texts(), QStringList{QStringLiteral("A")});

    // Changes within the interval are held; the latest goes out when it has passed.
    now += 1000;
    line.update(QStringLiteral("B"));
    now += 1000;
    line.update(QStringLiteral("C"));
    QVERIFY(line.isHolding());
    now += 2999;
    line.sendDue();
    QCOMPARE(texts(), QStringList{QStringLiteral("A")});
    now += 1;
    line.sendDue();
    QCOMPARE(texts(), (QStringList{QStringLiteral("A"), QStringLiteral("C")}));
    QVERIFY(!line.isHolding());

    // Back to what was sent before its turn came: nothing is due.
    now += 1000;
    line.update(QStringLiteral("D"));
    line.update(QStringLiteral("C"));
    QVERIFY(!line.isHolding());
    now += 10000;
    line.sendDue();
    QCOMPARE(sent.size(), 2);

    // After a quiet spell a change goes out at once.
    line.update(QStringLiteral("E"));
    QCOMPARE(texts(), (QStringList{QStringLiteral("A"), QStringLiteral("C"), QStringLiteral("E")}));
}

void ServiceStatusTest::watchdog_fedWhileAlive_starvedWhileStuck_eachChangeToldOnce() {
    bool stuck = false;
    QList<qint64> windows;
    WatchdogFeed feed(30000, [&](qint64 windowMs) {
        windows.append(windowMs);
        return stuck;
    });
    QSignalSpy fed(&feed, &WatchdogFeed::alive);
    QSignalSpy starving(&feed, &WatchdogFeed::starvingChanged);
    feed.check();
    stuck = true;
    feed.check();
    feed.check();
    stuck = false;
    feed.check();
    QCOMPARE(fed.size(), 2);
    QCOMPARE(starving.size(), 2);
    QCOMPARE(starving.at(0).at(0).toBool(), true);
    QCOMPARE(starving.at(1).at(0).toBool(), false);
    // Half the manager's interval, as often as it is checked; never less than a few seconds.
    QCOMPARE(windows.first(), 15000);
    WatchdogFeed quick(1000, [&](qint64 windowMs) {
        windows.append(windowMs);
        return false;
    });
    quick.check();
    QCOMPARE(windows.last(), qint64(WatchdogFeed::MinStuckMs));
}

QTEST_GUILESS_MAIN(ServiceStatusTest)
#include "tst_servicestatus.moc"
