// The system's sockets as the TCP line uses them, on whichever system the test runs (under Wine
// the Windows calls): addresses written as numbers taken without a name server, a name refused
// when only numbers may be taken, and a connect that cannot succeed reported with the system's
// code and text.
#include "platform/nativesocket.h"

#include <QSocketNotifier>
#include <QTest>

class NativeSocketTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(NativeSocket::startNetwork()); }
    void numericAddress_data();
    void numericAddress();
    void connectToPortZero_failsWithTheSystemsReason();
};

void NativeSocketTest::numericAddress_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("addressBytes");       // 0: nothing found
    QTest::newRow("IPv4") << "127.0.0.1" << 16;  // a sockaddr_in
    QTest::newRow("IPv6") << "::1" << 28;        // a sockaddr_in6
    QTest::newRow("a name") << "localhost" << 0; // would need the name service
}

void NativeSocketTest::numericAddress() {
    QFETCH(QString, host);
    QFETCH(int, addressBytes);
    const QList<SocketAddress> found = NativeSocket::lookUp(host, 502, true);
    if (addressBytes == 0) {
        QVERIFY(found.isEmpty());
        return;
    }
    QCOMPARE(found.size(), 1);
    QCOMPARE(int(found.first().bytes.size()), addressBytes);
}

void NativeSocketTest::connectToPortZero_failsWithTheSystemsReason() {
    const QList<SocketAddress> found = NativeSocket::lookUp(QStringLiteral("127.0.0.1"), 0, true);
    QCOMPARE(found.size(), 1);
    const qintptr s = NativeSocket::open(found.first().family);
    QVERIFY(s != NativeSocket::None);
    QVERIFY(NativeSocket::makeNonBlocking(s));
    NativeSocket::setNoDelay(s);
    NativeSocket::setKeepAlive(s, {5, 2, 3, 10000});

    int code = 0;
    QVERIFY(!NativeSocket::connect(s, found.first()));
    code = NativeSocket::lastError();
    if (NativeSocket::inProgress(code)) {
        // Under way: the socket turns writable when the attempt has ended, or (Wine sends no
        // notice for a refused attempt) the socket's error is set. Reading the error clears it.
        QSocketNotifier writable(s, QSocketNotifier::Write);
        bool ended = false;
        connect(&writable, &QSocketNotifier::activated, this, [&ended] { ended = true; });
        int pending = 0;
        const auto failed = [&pending, s] {
            if (pending == 0)
                pending = NativeSocket::connectResult(s);
            return pending != 0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(ended || failed(), 10000);
        code = pending != 0 ? pending : NativeSocket::connectResult(s);
    }
    QVERIFY(code != 0);
    QVERIFY(!NativeSocket::errorText(code).isEmpty());
    NativeSocket::close(s);
}

QTEST_GUILESS_MAIN(NativeSocketTest)
#include "tst_nativesocket.moc"
