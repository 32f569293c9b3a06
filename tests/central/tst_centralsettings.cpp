// The central server's settings: a list of servers in "Сервер" (a primary and its standbys), each
// with its own port or the common one, as libpq gets them, and what keeps a list from being used.

#include "central/centralsettings.h"

#include <QtTest>

class TestCentralSettings : public QObject {
    Q_OBJECT

private slots:
    void serversOfTheHostList_data();
    void serversOfTheHostList();
};

void TestCentralSettings::serversOfTheHostList_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("hosts");
    QTest::addColumn<QString>("ports");
    QTest::addColumn<QString>("problem");
    QTest::newRow("one") << QStringLiteral("db1") << QStringLiteral("db1") << QStringLiteral("5432")
                         << QString();
    QTest::newRow("primary and standby")
        << QStringLiteral(" db1 , db2:5433") << QStringLiteral("db1,db2")
        << QStringLiteral("5432,5433") << QString();
    QTest::newRow("IPv6 addresses")
        << QStringLiteral("::1,[fe80::1]:6000,[::2]") << QStringLiteral("::1,fe80::1,::2")
        << QStringLiteral("5432,6000,5432") << QString();
    QTest::newRow("empty parts skipped") << QStringLiteral("db1,,db2,") << QStringLiteral("db1,db2")
                                         << QStringLiteral("5432,5432") << QString();
    QTest::newRow("none") << QStringLiteral(" , ") << QString() << QString()
                          << QStringLiteral("не указан сервер");
    QTest::newRow("port missing") << QStringLiteral("db1,db2:") << QStringLiteral("db1,db2")
                                  << QStringLiteral("5432,0")
                                  << QStringLiteral("у сервера «db2» неверный порт");
    QTest::newRow("port out of range")
        << QStringLiteral("db1:70000") << QStringLiteral("db1") << QStringLiteral("0")
        << QStringLiteral("у сервера «db1» неверный порт");
    QTest::newRow("name missing") << QStringLiteral("db1,:5433") << QStringLiteral("db1,")
                                  << QStringLiteral("5432,5433")
                                  << QStringLiteral("в списке серверов пустое имя");
}

void TestCentralSettings::serversOfTheHostList() {
    QFETCH(QString, host);
    QFETCH(QString, hosts);
    QFETCH(QString, ports);
    QFETCH(QString, problem);
    CentralSettings settings;
    settings.Enabled = true;
    settings.Host = host;
    settings.Station = QStringLiteral("A");
    QCOMPARE(settings.libpqHosts(), hosts);
    QCOMPARE(settings.libpqPorts(), ports);
    QCOMPARE(settings.problem(), problem);
}

QTEST_GUILESS_MAIN(TestCentralSettings)
#include "tst_centralsettings.moc"
