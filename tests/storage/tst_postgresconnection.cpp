#include "storage/postgresconnection.h"

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QTcpServer>
#include <QTest>

// The connection against a listener that takes the TCP connection and never says a word: the
// login gives up at the connect timeout with libpq's reason, and nothing is left open.
class TestPostgresConnection : public QObject {
    Q_OBJECT

private slots:
    void silentServer_loginFailsAtTheConnectTimeout();
};

void TestPostgresConnection::silentServer_loginFailsAtTheConnectTimeout() {
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        QSKIP("Qt's PostgreSQL driver is not installed");
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    PostgresConnection connection(QStringLiteral("test"),
                                  {QStringLiteral("127.0.0.1"), silent.serverPort(),
                                   QStringLiteral("kdm"), QStringLiteral("kdm"),
                                   QStringLiteral("disable")},
                                  {2, 5, 10});
    QElapsedTimer clock;
    clock.start();
    const PostgresConnection::Opened opened = connection.open();
    QCOMPARE(opened.failure, PostgresConnection::OpenFailure::Login);
    QVERIFY2(!opened.reason.isEmpty(), "no reason given");
    QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!connection.database().isOpen());
    QVERIFY(!connection.wasCut());
}

QTEST_GUILESS_MAIN(TestPostgresConnection)
#include "tst_postgresconnection.moc"
