// The line the port settings name: the line the poll cycle hands the transports to open.
#include "link/transport/portfactory.h"

#include <QTest>

class PortFactoryTest : public QObject {
    Q_OBJECT

private slots:
    void lineOf_namesTheLineOrNothing_data();
    void lineOf_namesTheLineOrNothing();
};

void PortFactoryTest::lineOf_namesTheLineOrNothing_data() {
    QTest::addColumn<qint32>("comport");
    QTest::addColumn<QString>("portName");
    QTest::addColumn<bool>("withDevices"); // [Ports] read: COMn is "/dev/comN"
    QTest::addColumn<QString>("line");     // "default": PortFactory::defaultPortName(comport)
    QTest::addColumn<bool>("devicesAsked");

    const QString tcp = QStringLiteral("tcp://10.0.0.5:4001");
    const QString byId = QStringLiteral("/dev/serial/by-id/usb-X");
    QTest::newRow("COM1, no devices given") << 0 << QString() << false << "default" << false;
    QTest::newRow("COM9, no devices given") << 8 << QString() << false << "default" << false;
    QTest::newRow("COM3, its device") << 2 << QString() << true << "/dev/com3" << true;
    QTest::newRow("a device chosen beyond COM1..COM9") << 2 << byId << true << byId << false;
    QTest::newRow("a serial device server") << 0 << tcp << true << tcp << false;
    QTest::newRow("COM10 names nothing, whatever PortName says")
        << 9 << tcp << true << QString() << false;
    QTest::newRow("a negative index names nothing")
        << -1 << QString() << true << QString() << false;
    QTest::newRow("far beyond COM9 names nothing")
        << 1000 << QString() << false << QString() << false;
}

void PortFactoryTest::lineOf_namesTheLineOrNothing() {
    QFETCH(qint32, comport);
    QFETCH(QString, portName);
    QFETCH(bool, withDevices);
    QFETCH(QString, line);
    QFETCH(bool, devicesAsked);

    PortSettings settings;
    settings.ComportIndex = comport;
    settings.PortName = portName;
    int asked = 0;
    const PortFactory::ComDevice devices = [&asked](int index) {
        ++asked;
        return QStringLiteral("/dev/com%1").arg(index + 1);
    };
    const QString expected = line == u"default" ? PortFactory::defaultPortName(comport) : line;
    QVERIFY(line != u"default" || !expected.isEmpty());
    QCOMPARE(PortFactory::lineOf(settings, withDevices ? devices : PortFactory::ComDevice{}),
             expected);
    QCOMPARE(asked, devicesAsked ? 1 : 0);
}

QTEST_GUILESS_MAIN(PortFactoryTest)
#include "tst_portfactory.moc"
