// Win32ComPort under Wine: COM1 and COM2 are the two ends of a socat pty pair
// (wine_com_ports.sh), so the port is driven through the Win32 serial API end to end, the far end
// held by a second port.
#include "link/transport/win32comport.h"

#include <QDeadlineTimer>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

namespace {

const QString Com1 = QStringLiteral("COM1");
const QString Com2 = QStringLiteral("COM2");
constexpr qint32 Baud = 9600;

QByteArray bytesOf(const QSignalSpy& spy) {
    QByteArray bytes;
    for (const QList<QVariant>& args : spy)
        bytes.append(char(args.at(0).value<quint8>()));
    return bytes;
}

void send(TerminalLine& port, const QByteArray& bytes) {
    for (const char c : bytes)
        QVERIFY(port.SendByte(quint8(c)));
}

// Read two holding registers of device 1, as the poll cycle sends it.
QByteArray request() {
    return QByteArray::fromHex("010300000002C40B");
}

} // namespace

class TestWin32ComPort : public QObject {
    Q_OBJECT
private slots:
    void openFailsWithoutANameAndForAPortThatIsNotThere();
    void closeOfNeverOpenedPortDoesNothing();
    void portNotThere_toldInRussian_mayOpenNowWhenWindowsListsIt();
    void bytesCrossTheCableOneByOneInOrder_data();
    void bytesCrossTheCableOneByOneInOrder();
    void readPendingDeliversWithoutTheEventLoop();
    void reopenDiscardsWhatQueuedWhileClosed();
};

void TestWin32ComPort::openFailsWithoutANameAndForAPortThatIsNotThere() {
    Win32ComPort port;
    QVERIFY(!port.Open(QString(), Baud, 0));
    QVERIFY(!port.IsOpen());
    QVERIFY(!port.openError().isEmpty());
    // COM9 is mapped to nothing in the test's prefix.
    QVERIFY(!port.Open(QStringLiteral("COM9"), Baud, 0));
    QVERIFY(!port.IsOpen());
    QVERIFY(!port.openError().isEmpty());
    QVERIFY(!port.SendByte(0x55));
}

// A port that is not there is told in the log's words and watched: when Windows lists it among
// its serial ports (as a USB adapter's driver does when it is plugged in), it may open now.
void TestWin32ComPort::portNotThere_toldInRussian_mayOpenNowWhenWindowsListsIt() {
    Win32ComPort port;
    QSignalSpy mayOpen(&port, &TerminalLine::mayOpenNow);
    QVERIFY(!port.Open(QStringLiteral("COM9"), Baud, 0));
    QCOMPARE(port.openFailure(), QStringLiteral("нет такого порта"));

    QSettings serialPorts(QStringLiteral("HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM"),
                          QSettings::NativeFormat);
    const QString value = QStringLiteral("KdmTestSerial9");
    const auto unlist = qScopeGuard([&] {
        serialPorts.remove(value);
        serialPorts.sync();
    });
    serialPorts.setValue(value, QStringLiteral("COM9"));
    serialPorts.sync();
    QTRY_VERIFY_WITH_TIMEOUT(!mayOpen.isEmpty(), 5000);
}

void TestWin32ComPort::closeOfNeverOpenedPortDoesNothing() {
    Win32ComPort port;
    QSignalSpy lost(&port, &TerminalLine::portLost);
    port.Close();
    port.ReadPending();
    QVERIFY(!port.IsOpen());
    QCOMPARE(lost.count(), 0);
}

void TestWin32ComPort::bytesCrossTheCableOneByOneInOrder_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("a Modbus request") << request();
    QByteArray burst;
    for (int i = 0; i < 600; ++i)
        burst.append(char(i * 7));
    QTest::newRow("600 bytes, more than one read") << burst;
}

void TestWin32ComPort::bytesCrossTheCableOneByOneInOrder() {
    QFETCH(QByteArray, bytes);
    Win32ComPort master;
    Win32ComPort terminal;
    QVERIFY2(master.Open(Com1, Baud, 0), qPrintable(master.openError()));
    QVERIFY2(terminal.Open(Com2, Baud, 0), qPrintable(terminal.openError()));
    QSignalSpy atTerminal(&terminal, &TerminalLine::byteReceived);
    QSignalSpy atMaster(&master, &TerminalLine::byteReceived);

    send(master, bytes);
    QTRY_COMPARE_WITH_TIMEOUT(bytesOf(atTerminal), bytes, 5000);
    // And the reply the other way.
    const QByteArray reply = QByteArray::fromHex("010304000A000B0000");
    send(terminal, reply);
    QTRY_COMPARE_WITH_TIMEOUT(bytesOf(atMaster), reply, 5000);
    // Every signal carried one byte: nothing arrived twice.
    QCOMPARE(atTerminal.count(), bytes.size());
}

void TestWin32ComPort::readPendingDeliversWithoutTheEventLoop() {
    Win32ComPort master;
    Win32ComPort terminal;
    QVERIFY(master.Open(Com1, Baud, 0));
    QVERIFY(terminal.Open(Com2, Baud, 0));
    QSignalSpy atMaster(&master, &TerminalLine::byteReceived);
    send(terminal, request());
    // The poll cycle's end-of-reply timer calls ReadPending from inside a handler, with no event
    // loop turning: what the reader thread has read must arrive all the same.
    const QDeadlineTimer deadline(5000);
    while (atMaster.count() < request().size() && !deadline.hasExpired()) {
        master.ReadPending();
        QThread::msleep(5);
    }
    QCOMPARE(bytesOf(atMaster), request());
}

void TestWin32ComPort::reopenDiscardsWhatQueuedWhileClosed() {
    Win32ComPort master;
    Win32ComPort terminal;
    QVERIFY(terminal.Open(Com2, Baud, 0));
    QVERIFY(master.Open(Com1, Baud, 0));
    master.Close();
    send(terminal, QByteArray("stale"));
    QTest::qWait(200);
    QVERIFY(master.Open(Com1, Baud, 0));
    QSignalSpy atMaster(&master, &TerminalLine::byteReceived);
    send(terminal, request());
    QTRY_COMPARE_WITH_TIMEOUT(bytesOf(atMaster), request(), 5000);
}

QTEST_GUILESS_MAIN(TestWin32ComPort)
#include "tst_win32comport.moc"
