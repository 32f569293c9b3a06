// The serial ports this machine has now, as the port dialog offers them.
#include "platform/serialportlist.h"

#include <QFileInfo>
#include <QTest>

class SerialPortListTest : public QObject {
    Q_OBJECT
private slots:
    void thisMachine_portsListedByNamesThatOpenThem();
};

// The ports this machine has now (printed, for whoever reads the test's output): each by a name
// that exists and stands for the node given beside it.
void SerialPortListTest::thisMachine_portsListedByNamesThatOpenThem() {
    const std::vector<PresentPort> ports = SerialPortList::systemPorts();
    qInfo("%zu serial port(s) on this machine", ports.size());
    for (const PresentPort& port : ports) {
        qInfo("  %s (%s): %s", qPrintable(port.device), qPrintable(port.location),
              qPrintable(port.description));
#ifdef Q_OS_WIN
        // Ports are names in the device namespace, not files.
        QVERIFY(!port.device.isEmpty());
        QCOMPARE(port.device, port.location);
#else
        QVERIFY2(QFileInfo::exists(port.device), qPrintable(port.device));
        QCOMPARE(QFileInfo(port.device).canonicalFilePath(),
                 QFileInfo(port.location).canonicalFilePath());
#endif
    }
}

QTEST_GUILESS_MAIN(SerialPortListTest)
#include "tst_serialportlist.moc"
