// The line to the terminal over a serial device server: the address as typed and stored, the
// transport on a real loopback connection (one segment per frame, the loss of the server seen
// and reported once, the server taken back by itself, one message on standard error per change
// of state rather than per attempt, a server given by name looked up without holding the line's
// thread), and how the poll cycle ends a reply that the server sends in packets.
#include "link/transport/tcpaddress.h"
#include "link/transport/ttcprtuport.h"
#include "support/pollcycle_fakes.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <numeric>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A listening socket on 127.0.0.1 that accepts one connection, written with the plain system
// calls so that it shares nothing with the transport under test.
class LoopbackServer {
public:
    explicit LoopbackServer(quint16 port = 0) { listen(port); }
    ~LoopbackServer() {
        closeClient();
        if (m_listen >= 0)
            ::close(m_listen);
    }

    bool listen(quint16 port) {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(m_listen, 2) != 0)
            return false;
        socklen_t length = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &length);
        m_port = ntohs(a.sin_port);
        return true;
    }
    void stopListening() {
        ::close(m_listen);
        m_listen = -1;
    }
    // Waits (running the event loop) for the transport's connection.
    bool accept(int timeoutMs = 3000) {
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 0) > 0) {
                m_client = ::accept(m_listen, nullptr, nullptr);
                return m_client >= 0;
            }
            QTest::qWait(5);
        }
        return false;
    }
    // The reads the server gets within `waitMs`, each as it came.
    QList<QByteArray> reads(int waitMs) {
        QList<QByteArray> chunks;
        QDeadlineTimer deadline(waitMs);
        while (!deadline.hasExpired()) {
            QTest::qWait(5);
            pollfd p{m_client, POLLIN, 0};
            while (::poll(&p, 1, 0) > 0) {
                char buffer[256];
                const ssize_t got = ::recv(m_client, buffer, sizeof buffer, 0);
                if (got <= 0)
                    return chunks;
                chunks.append(QByteArray(buffer, int(got)));
            }
        }
        return chunks;
    }
    void send(const QByteArray& bytes) {
        ::send(m_client, bytes.constData(), size_t(bytes.size()), 0);
    }
    void closeClient() {
        if (m_client >= 0)
            ::close(m_client);
        m_client = -1;
    }
    quint16 port() const { return m_port; }

private:
    int m_listen = -1;
    int m_client = -1;
    quint16 m_port = 0;
};

// What the link's log category writes (to standard error unless someone installs a handler),
// while the object lives.
class LinkMessages {
public:
    LinkMessages() {
        s_messages.clear();
        s_previous = qInstallMessageHandler(&LinkMessages::handle);
    }
    ~LinkMessages() { qInstallMessageHandler(s_previous); }
    QStringList lines() const { return s_messages; }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (qstrcmp(context.category, "kdm.link") == 0)
            s_messages << text;
        else
            s_previous(type, context, text);
    }
    static inline QStringList s_messages;
    static inline QtMessageHandler s_previous = nullptr;
};

// The line to the server at `host`:`port`, as the configuration file keeps it.
QString lineTo(const QString& host, quint16 port) {
    return TcpAddress{host, port}.setting();
}

QByteArray receivedBytes(const QSignalSpy& spy) {
    QByteArray bytes;
    for (const QList<QVariant>& call : spy)
        bytes.append(char(call.at(0).value<quint8>()));
    return bytes;
}

} // namespace

class TcpLineTest : public QObject {
    Q_OBJECT

private slots:
    void address_parsedAsTypedAndStored_data();
    void address_parsedAsTypedAndStored();
    void frame_goesOutInOneSegment_andTheReplyComesBackInOrder();
    void serverGone_reportedOnce_thenTakenBackWhenItListensAgain();
    void refusedFirstConnect_isALoss_andNoOpenBlocks();
    void serverDown_writesOneMessagePerStateChange_notOnePerAttempt();
    void hostName_lookedUpBySystem_connectsOrFailsAsALoss_data();
    void hostName_lookedUpBySystem_connectsOrFailsAsALoss();
    void slowNameLookup_neverHoldsTheThread_andCountsInTheConnectLimit_data();
    void slowNameLookup_neverHoldsTheThread_andCountsInTheConnectLimit();
    void packetLine_replyEndsByItsLength_data();
    void packetLine_replyEndsByItsLength();
};

void TcpLineTest::address_parsedAsTypedAndStored_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("host"); // empty: not an address
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("stored");

    QTest::newRow("as stored") << "tcp://10.0.0.5:4001"
                               << "10.0.0.5" << 4001 << "tcp://10.0.0.5:4001";
    QTest::newRow("as typed, blanks around") << " 192.168.1.50:502 "
                                             << "192.168.1.50" << 502 << "tcp://192.168.1.50:502";
    QTest::newRow("host name") << "gateway-7:4001"
                               << "gateway-7" << 4001 << "tcp://gateway-7:4001";
    QTest::newRow("IPv6 in brackets") << "[fe80::1]:502"
                                      << "fe80::1" << 502 << "tcp://[fe80::1]:502";
    QTest::newRow("scheme in capitals") << "TCP://h:1"
                                        << "h" << 1 << "tcp://h:1";
    QTest::newRow("no port") << "10.0.0.5"
                             << "" << 0 << "";
    QTest::newRow("port 0") << "10.0.0.5:0"
                            << "" << 0 << "";
    QTest::newRow("port too big") << "10.0.0.5:65536"
                                  << "" << 0 << "";
    QTest::newRow("port not a number") << "10.0.0.5:40a"
                                       << "" << 0 << "";
    QTest::newRow("bare IPv6") << "fe80::1:502"
                               << "" << 0 << "";
    QTest::newRow("device path") << "/dev/serial/by-id/usb-X:1"
                                 << "" << 0 << "";
    QTest::newRow("COM port") << "COM3"
                              << "" << 0 << "";
    QTest::newRow("blank inside") << "10.0.0 .5:4001"
                                  << "" << 0 << "";
    QTest::newRow("empty") << ""
                           << "" << 0 << "";
}

void TcpLineTest::address_parsedAsTypedAndStored() {
    QFETCH(QString, typed);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, stored);
    const std::optional<TcpAddress> address = TcpAddress::parse(typed);
    QCOMPARE(address.has_value(), !host.isEmpty());
    if (!address)
        return;
    QCOMPARE(address->host, host);
    QCOMPARE(int(address->port), port);
    QCOMPARE(address->setting(), stored);
    // What is stored reads back as the same address.
    QCOMPARE(TcpAddress::parse(address->setting()), address);
}

void TcpLineTest::frame_goesOutInOneSegment_andTheReplyComesBackInOrder() {
    LoopbackServer server;
    TTcpRtuPort port;
    QSignalSpy received(&port, &TerminalLine::byteReceived);
    QVERIFY(port.Open(lineTo(QStringLiteral("127.0.0.1"), server.port()), 9600, 0));
    QVERIFY(port.IsOpen());
    QVERIFY(server.accept());
    QTRY_VERIFY_WITH_TIMEOUT(port.isConnected(), 3000);

    // Written byte by byte, as the framing writes a request: one segment, so a server never sees
    // a frame with a gap in it.
    const QByteArray request = QByteArray::fromHex("010300000002C40B");
    for (const char b : request)
        QVERIFY(port.SendByte(quint8(b)));
    QCOMPARE(server.reads(200), QList<QByteArray>{request});

    const QByteArray reply = QByteArray::fromHex("0103040000000000FA33");
    server.send(reply.left(4));
    server.send(reply.mid(4));
    QTRY_COMPARE_WITH_TIMEOUT(receivedBytes(received), reply, 2000);
}

void TcpLineTest::serverGone_reportedOnce_thenTakenBackWhenItListensAgain() {
    auto server = std::make_unique<LoopbackServer>();
    const quint16 at = server->port();
    TTcpRtuPort port;
    QSignalSpy lost(&port, &TerminalLine::portLost);
    const QString line = lineTo(QStringLiteral("127.0.0.1"), at);
    QVERIFY(port.Open(line, 9600, 0));
    QVERIFY(server->accept());
    QTRY_VERIFY_WITH_TIMEOUT(port.isConnected(), 3000);

    // The server restarts: its connection ends, and for a while nothing listens.
    server.reset();
    QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, 3000);
    QVERIFY(!port.IsOpen());
    QVERIFY(!port.SendByte(0x01));
    // Tried in the background while it is down: no open, and no further loss reported.
    for (int i = 0; i < 5; ++i) {
        QVERIFY(!port.Open(line, 9600, 0));
        QTest::qWait(20);
    }
    QCOMPARE(lost.size(), 1);
    QVERIFY(!port.openError().isEmpty());

    // Back on the same port: the next Open finds the connection made.
    server = std::make_unique<LoopbackServer>(at);
    bool opened = false;
    for (QDeadlineTimer deadline(5000); !opened && !deadline.hasExpired(); QTest::qWait(20))
        opened = port.Open(line, 9600, 0);
    QVERIFY(opened);
    QVERIFY(port.IsOpen());
    QVERIFY(server->accept());
    QVERIFY(port.SendByte(0x42));
    QCOMPARE(server->reads(200), QList<QByteArray>{QByteArray("\x42", 1)});
    QCOMPARE(lost.size(), 1);
}

void TcpLineTest::refusedFirstConnect_isALoss_andNoOpenBlocks() {
    // The listening server is made first: the port the probe frees can then never be its port,
    // which would make the switch below no change of address at all.
    LoopbackServer server;
    quint16 unused = 0;
    {
        LoopbackServer probe; // a port nobody listens on once the probe is gone
        unused = probe.port();
    }
    QVERIFY(unused != server.port());
    TTcpRtuPort port;
    QSignalSpy lost(&port, &TerminalLine::portLost);
    const QString refusing = lineTo(QStringLiteral("127.0.0.1"), unused);
    QElapsedTimer clock;
    clock.start();
    const bool opened = port.Open(refusing, 9600, 0);
    // Far below the connect's time limit, with room for a busy machine.
    QVERIFY2(clock.elapsed() < TTcpRtuPort::DefaultConnectTimeoutMs / 2,
             "Open waited for the connection");
    if (opened) {
        // Counted as open at once; the refusal comes as a loss.
        QVERIFY(port.SendByte(0x01));
        QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, 3000);
    }
    QVERIFY(!port.IsOpen());
    QVERIFY(!port.Open(refusing, 9600, 0));
    QVERIFY(!port.openError().isEmpty());
    // Another address starts afresh: its first attempt counts as open again.
    QVERIFY(port.Open(lineTo(QStringLiteral("127.0.0.1"), server.port()), 9600, 0));
    QVERIFY(server.accept());
}

void TcpLineTest::serverDown_writesOneMessagePerStateChange_notOnePerAttempt() {
    auto server = std::make_unique<LoopbackServer>();
    const quint16 at = server->port();
    // The server by name, so that every attempt shows as one lookup.
    const auto attempts = std::make_shared<std::atomic<int>>(0);
    TTcpRtuPort port;
    port.setResolver([attempts, at](const TcpAddress&) {
        ++*attempts;
        return *HostLookup::numeric({QStringLiteral("127.0.0.1"), at});
    });
    const QString line = lineTo(QStringLiteral("gateway.plant"), at);
    LinkMessages messages;
    QVERIFY(port.Open(line, 9600, 0));
    QVERIFY(server->accept());
    QTRY_VERIFY_WITH_TIMEOUT(port.isConnected(), 5000);

    // Down: the poll cycle's Open at every tick, each one an attempt that is refused.
    server.reset();
    QTRY_VERIFY_WITH_TIMEOUT(!port.IsOpen(), 5000);
    const int before = attempts->load();
    QTRY_VERIFY_WITH_TIMEOUT((port.Open(line, 9600, 0), attempts->load() >= before + 10), 30000);

    // Back: taken by the next Open.
    server = std::make_unique<LoopbackServer>(at);
    QTRY_VERIFY_WITH_TIMEOUT(port.Open(line, 9600, 0), 30000);
    const QStringList lines = messages.lines();
    QCOMPARE(lines.size(), 4);
    QVERIFY2(lines[0].startsWith(QStringLiteral("Connected to")), qPrintable(lines[0]));
    QVERIFY2(lines[1].contains(QStringLiteral("lost")), qPrintable(lines[1]));
    QVERIFY2(lines[2].startsWith(QStringLiteral("Cannot connect to")), qPrintable(lines[2]));
    QVERIFY2(lines[3].startsWith(QStringLiteral("Connected to")), qPrintable(lines[3]));
}

void TcpLineTest::hostName_lookedUpBySystem_connectsOrFailsAsALoss_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("found");
    QTest::newRow("localhost") << QStringLiteral("localhost") << true;
    // The .invalid domain never resolves.
    QTest::newRow("name that does not resolve") << QStringLiteral("gateway.invalid") << false;
}

void TcpLineTest::hostName_lookedUpBySystem_connectsOrFailsAsALoss() {
    QFETCH(QString, host);
    QFETCH(bool, found);
    LoopbackServer server;
    TTcpRtuPort port;
    QSignalSpy lost(&port, &TerminalLine::portLost);
    // The first attempt counts as open while it runs.
    QVERIFY(port.Open(lineTo(host, server.port()), 9600, 0));
    if (found) {
        QVERIFY(server.accept());
        QTRY_VERIFY_WITH_TIMEOUT(port.isConnected(), 3000);
        QVERIFY(port.SendByte(0x42));
        QCOMPARE(server.reads(200), QList<QByteArray>{QByteArray("\x42", 1)});
        QCOMPARE(lost.size(), 0);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, 5000);
        QVERIFY(!port.IsOpen());
        QCOMPARE(port.openError(), QStringLiteral("unknown host gateway.invalid"));
    }
}

// A name server that takes its time: the lookup is played by a resolver that waits until the
// test lets it answer, so an Open that waited for it would not return before that.
void TcpLineTest::slowNameLookup_neverHoldsTheThread_andCountsInTheConnectLimit_data() {
    QTest::addColumn<bool>("answersInTime");
    QTest::newRow("answers within the limit") << true;
    QTest::newRow("answers after the limit") << false;
}

void TcpLineTest::slowNameLookup_neverHoldsTheThread_andCountsInTheConnectLimit() {
    QFETCH(bool, answersInTime);
    LoopbackServer server;
    const auto answer = std::make_shared<QSemaphore>();
    const auto answered = std::make_shared<std::atomic<bool>>(false);
    TTcpRtuPort port;
    QSignalSpy lost(&port, &TerminalLine::portLost);
    port.setConnectTimeout(answersInTime ? 3000 : 300);
    port.setResolver([answer, answered](const TcpAddress& address) {
        answer->tryAcquire(1, 10000);
        answered->store(true);
        return *HostLookup::numeric({QStringLiteral("127.0.0.1"), address.port});
    });
    QVERIFY(port.Open(lineTo(QStringLiteral("gateway.plant"), server.port()), 9600, 0));
    QVERIFY(!answered->load());
    QVERIFY(port.IsOpen());
    QVERIFY(!port.isConnected());

    if (answersInTime) {
        answer->release();
        QVERIFY(server.accept());
        QTRY_VERIFY_WITH_TIMEOUT(port.isConnected(), 3000);
        QCOMPARE(lost.size(), 0);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, 3000);
        QVERIFY(!answered->load());
        QCOMPARE(port.openError(), QStringLiteral("no connection within 300 ms"));
        // The answer that comes too late is for an attempt that is over: no connection from it.
        answer->release();
        QTRY_VERIFY_WITH_TIMEOUT(answered->load(), 3000);
        QVERIFY(!server.accept(300));
        QVERIFY(!port.IsOpen());
        QCOMPARE(lost.size(), 1);
    }
}

void TcpLineTest::packetLine_replyEndsByItsLength_data() {
    QTest::addColumn<int>("packetPause");  // 0: a serial line
    QTest::addColumn<QByteArray>("reply"); // empty: the terminal's answer to the weight read
    QTest::addColumn<QList<int>>("parts"); // bytes per packet
    QTest::addColumn<QList<int>>("waits"); // TimerMB's interval after each packet
    QTest::addColumn<bool>("accepted");    // when ended after the last packet

    const QByteArray answer;
    QTest::newRow("serial: the silence ends it")
        << 0 << answer << QList<int>{9} << QList<int>{20} << true;
    QTest::newRow("serial: a split reply still waits only 20 ms")
        << 0 << answer << QList<int>{4, 5} << QList<int>{20, 20} << true;
    QTest::newRow("server, whole: handled at once")
        << 100 << answer << QList<int>{9} << QList<int>{0} << true;
    QTest::newRow("server, two packets")
        << 100 << answer << QList<int>{4, 5} << QList<int>{100, 0} << true;
    QTest::newRow("server, three packets, address alone")
        << 100 << answer << QList<int>{1, 2, 6} << QList<int>{100, 100, 0} << true;
    QTest::newRow("server, exception reply: 5 bytes")
        << 100 << QByteArray::fromHex("0183020000") << QList<int>{2, 3} << QList<int>{100, 0}
        << false;
    QTest::newRow("server, another function: silence")
        << 100 << QByteArray::fromHex("01040200000000") << QList<int>{3, 4} << QList<int>{20, 20}
        << false;
}

void TcpLineTest::packetLine_replyEndsByItsLength() {
    QFETCH(int, packetPause);
    QFETCH(QByteArray, reply);
    QFETCH(QList<int>, parts);
    QFETCH(QList<int>, waits);
    QFETCH(bool, accepted);

    PollHarness h;
    h.port.setPacketPause(packetPause);
    h.terminal.setWeight(12.5f);
    h.start(true);
    QCOMPARE(h.timers.interval(PollTimer::TimerTimeout), TimeoutInterval + packetPause);
    h.port.clearWritten();
    h.cycle.TimerSendTimer();
    std::vector<quint8> bytes(reply.begin(), reply.end());
    if (bytes.empty())
        bytes = h.terminal.reply(h.port.written());
    QCOMPARE(std::accumulate(parts.begin(), parts.end(), 0), int(bytes.size()));

    qsizetype at = 0;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        h.port.feed(std::vector<quint8>(bytes.begin() + at, bytes.begin() + at + parts[i]));
        at += parts[i];
        QCOMPARE(h.timers.interval(PollTimer::TimerMB), waits[i]);
        QVERIFY(h.timers.isActive(PollTimer::TimerMB));
    }
    h.cycle.TimerProcessMessage();
    QCOMPARE(h.cycle.state().FailCount, accepted ? 0u : 1u);
    if (accepted)
        QCOMPARE(h.view.weightText, QStringLiteral("12.5"));
}

QTEST_GUILESS_MAIN(TcpLineTest)
#include "tst_tcpline.moc"
