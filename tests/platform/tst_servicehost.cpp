// The collector's side of systemd's notify protocol: a datagram socket of the test's own stands in
// for the service manager, bound where NOTIFY_SOCKET points, and reads what the collector says.
#include "platform/servicehost.h"
#include "support/notifylistener.h"

#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

void clearEnvironment() {
    for (const char* name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"})
        qunsetenv(name);
}

} // namespace

class ServiceHostTest : public QObject {
    Q_OBJECT

private slots:
    void init() { clearEnvironment(); }
    void cleanup() { clearEnvironment(); }

    void notifySocket_receivesEachStateInOrder_data();
    void notifySocket_receivesEachStateInOrder();
    void watchdog_intervalIsTheTimeoutForThisProcessOnly_data();
    void watchdog_intervalIsTheTimeoutForThisProcessOnly();
};

void ServiceHostTest::notifySocket_receivesEachStateInOrder_data() {
    QTest::addColumn<bool>("abstract");
    QTest::newRow("path") << false;
    QTest::newRow("abstract namespace") << true;
}

void ServiceHostTest::notifySocket_receivesEachStateInOrder() {
    QFETCH(bool, abstract);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray name =
        abstract ? QByteArray("@kdm-servicehost-test-") + QByteArray::number(::getpid())
                 : QFile::encodeName(dir.filePath(QStringLiteral("notify")));
    NotifyListener manager(name);
    QVERIFY(manager.bound());
    qputenv("NOTIFY_SOCKET", name);
    qputenv("WATCHDOG_USEC", "30000000");

    ServiceHost host;
    QString error;
    QVERIFY(host.attach(QStringLiteral("line1"), error));
    host.ready();
    QCOMPARE(manager.next(), QByteArray("READY=1"));
    host.status(QStringLiteral("Опрос COM1\nидёт"));
    QCOMPARE(manager.next(), QStringLiteral("STATUS=Опрос COM1 идёт").toUtf8());
    host.alive();
    QCOMPARE(manager.next(), QByteArray("WATCHDOG=1"));
    host.alive();
    QCOMPARE(manager.next(), QByteArray("WATCHDOG=1"));
    host.stopping();
    QCOMPARE(manager.next(), QByteArray("STOPPING=1"));
    host.stopped(0); // systemd sees the exit itself: nothing to say
    host.ready();
    QCOMPARE(manager.next(), QByteArray("READY=1"));
}

void ServiceHostTest::watchdog_intervalIsTheTimeoutForThisProcessOnly_data() {
    QTest::addColumn<QByteArray>("usec"); // null: unset
    QTest::addColumn<QByteArray>("pid");  // null: unset
    QTest::addColumn<int>("intervalMs");

    const QByteArray ours = QByteArray::number(::getpid());
    const QByteArray other = QByteArray::number(::getpid() + 1);
    QTest::newRow("unset") << QByteArray() << QByteArray() << 0;
    QTest::newRow("30 s") << QByteArray("30000000") << QByteArray() << 30000;
    QTest::newRow("30 s, our PID") << QByteArray("30000000") << ours << 30000;
    QTest::newRow("30 s, another PID") << QByteArray("30000000") << other << 0;
    QTest::newRow("30 s, PID garbage") << QByteArray("30000000") << QByteArray("me") << 0;
    QTest::newRow("garbage") << QByteArray("30s") << QByteArray() << 0;
    QTest::newRow("zero") << QByteArray("0") << QByteArray() << 0;
    QTest::newRow("negative") << QByteArray("-30000000") << QByteArray() << 0;
    QTest::newRow("1 us: still watched") << QByteArray("1") << QByteArray() << 1;
    QTest::newRow("1.5 ms: rounded up") << QByteArray("1500") << QByteArray() << 2;
}

void ServiceHostTest::watchdog_intervalIsTheTimeoutForThisProcessOnly() {
    QFETCH(QByteArray, usec);
    QFETCH(QByteArray, pid);
    QFETCH(int, intervalMs);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray name = QFile::encodeName(dir.filePath(QStringLiteral("notify")));
    NotifyListener manager(name);
    QVERIFY(manager.bound());
    qputenv("NOTIFY_SOCKET", name);
    if (!usec.isNull())
        qputenv("WATCHDOG_USEC", usec);
    if (!pid.isNull())
        qputenv("WATCHDOG_PID", pid);

    ServiceHost host;
    QString error;
    QVERIFY(host.attach(QString(), error));
    QCOMPARE(host.watchdogIntervalMs(), intervalMs);
    // The keep-alive goes out only to a manager that watches this process: else READY=1 comes
    // first.
    host.alive();
    host.ready();
    if (intervalMs > 0)
        QCOMPARE(manager.next(), QByteArray("WATCHDOG=1"));
    QCOMPARE(manager.next(), QByteArray("READY=1"));
}

QTEST_GUILESS_MAIN(ServiceHostTest)
#include "tst_servicehost.moc"
