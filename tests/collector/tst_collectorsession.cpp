/*
 * Integration tests for CollectorServer and CollectorClient talking over a local socket in a
 * temporary folder. init() gives every test a fresh folder and a server that listens there with a
 * fixed hello body, and it gathers the server's log lines into m_log. Windows attach through
 * CollectorClient, while RawPeer drives a bare LocalConnection by hand to send malformed, flooding
 * or non-reading traffic. Some tests inject a fake clock, queue limits or a hello deadline to
 * reach the server's limits quickly. For the permission test, main() runs this same executable as
 * a peer under another user when given "--peer".
 */
#include "base/logthrottle.h"
#include "collector/collectorclient.h"
#include "collector/collectorserver.h"
#include "platform/localsocket.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

#ifdef Q_OS_UNIX
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

// Milliseconds allowed for every QTRY wait, and also the peer process's own timeout.
constexpr int Patience = 20000;

// Defaults to the current protocol version; otherVersion_refusedWithItsText passes one more to get
// refused.
QCborMap windowHello(int version = CollectorProtocolVersion) {
    QCborMap body;
    body.insert(QStringLiteral("version"), version);
    body.insert(QStringLiteral("program"), QStringLiteral("kdm"));
    body.insert(QStringLiteral("user"), QStringLiteral("ivanov"));
    return body;
}

QByteArray helloFrame() {
    return encodeMessage({CollectorMessageType::Hello, 0, windowHello()});
}

// Bodies of a given byte size, used to fill a client's send queue quickly.
QCborMap bigBody(qsizetype bytes) {
    QCborMap body;
    body.insert(QStringLiteral("blob"), QByteArray(bytes, 'x'));
    return body;
}

// A connection the test drives by hand, recording what it receives.
struct RawPeer {
    // Its handlers write into this object: the connection goes with it, not with the test's end.
    ~RawPeer() { delete connection; }

    // Owned by this struct and deleted in its destructor, even though a parent is also passed to
    // connectTo.
    LocalConnection* connection = nullptr;
    // Kept across received chunks so that frames split over several reads are put back together.
    CollectorMessageDecoder decoder;
    QList<CollectorMessage> messages;
    // Set by the closed signal; tests wait on it with QTRY.
    bool closed = false;

    bool connectTo(const QString& folder, QObject* parent) {
        QString error;
        connection = LocalConnection::connectTo(localChannelAddress(folder), error, parent);
        if (!connection)
            return false;
        // Every chunk is fed and all complete messages are drained, so messages holds them in
        // arrival order.
        QObject::connect(connection, &LocalConnection::received, [this](const QByteArray& bytes) {
            decoder.feed(bytes);
            while (const auto message = decoder.next())
                messages << *message;
        });
        QObject::connect(connection, &LocalConnection::closed, [this] { closed = true; });
        return true;
    }
};

// The peer run as another user by the outsider test: connects, says Hello and prints what came of
// it ("attached", "closed after N bytes", "unreachable").
int runPeer(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString error;
    // argv[2] is the socket address the parent passes after "--peer".
    LocalConnection* connection =
        LocalConnection::connectTo(QString::fromLocal8Bit(argv[2]), error, &app);
    // The outcome is reported on stdout with exit code 0; the parent compares the text, not the
    // code.
    if (!connection) {
        std::puts("unreachable");
        return 0;
    }
    // Counts every byte received, so "closed after 0 bytes" shows the server sent nothing before
    // closing.
    qint64 bytesReceived = 0;
    CollectorMessageDecoder decoder;
    QObject::connect(connection, &LocalConnection::received, [&](const QByteArray& bytes) {
        bytesReceived += bytes.size();
        decoder.feed(bytes);
        // Only the first decoded message is looked at; a Hello back from the server means the peer
        // was attached.
        if (const auto message = decoder.next();
            message && message->type == CollectorMessageType::Hello) {
            std::puts("attached");
            app.exit(0);
        }
    });
    QObject::connect(connection, &LocalConnection::closed, [&] {
        std::printf("closed after %lld bytes\n", static_cast<long long>(bytesReceived));
        app.exit(0);
    });
    // If the server neither answers nor closes, the peer gives up and exits 1, so the parent's
    // wait still ends.
    QTimer::singleShot(Patience, &app, [&] {
        std::puts("timeout");
        app.exit(1);
    });
    connection->write(helloFrame());
    return app.exec();
}

} // namespace

class TestCollectorSession : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void listen_data();
    void listen();
    void attach_stateRequestAnswerAndChange();
    void otherVersion_refusedWithItsText();
    void misbehavingClient_closedWhileOthersAreServed_data();
    void misbehavingClient_closedWhileOthersAreServed();
    void clientThatNeverReads_droppedAtTheHardLimit();
    void requestFlood_closedWithOneLine_anOperatorsPaceServed();
    void mayDrop_skipsASlowClientAndTellsItHowMany();
    void serverRestart_failsOpenRequestsAndReattaches();
    void peerOutsideTheGroup_refusedBeforeAByte_data();
    void peerOutsideTheGroup_refusedBeforeAByte();

private:
    // A window attached through CollectorClient; returns its client id on the server.
    int attachWindow(CollectorClient& client);

    // Held by pointer so init() and cleanup() can recreate them for each test, and so
    // serverRestart_failsOpenRequestsAndReattaches can destroy and restart the server mid-test.
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<CollectorServer> m_server;
    // Every logLine the server emits during the current test, cleared in init().
    QStringList m_log;
};

void TestCollectorSession::init() {
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    m_server = std::make_unique<CollectorServer>();
    m_log.clear();
    connect(m_server.get(), &CollectorServer::logLine, this,
            [this](const QString& line) { m_log << line; });
    QCborMap hello;
    hello.insert(QStringLiteral("station"), QStringLiteral("Линия 1"));
    // attach_stateRequestAnswerAndChange checks that this station reaches the client in the
    // server's Hello.
    m_server->setHelloBody(hello);
    QString error;
    QVERIFY2(m_server->listen(m_folder->path(), error), qPrintable(error));
}

void TestCollectorSession::cleanup() {
    // The server goes first, while the folder that holds its socket still exists.
    m_server.reset();
    m_folder.reset();
}

int TestCollectorSession::attachWindow(CollectorClient& client) {
    QSignalSpy attachedOnServer(m_server.get(), &CollectorServer::clientAttached);
    QSignalSpy attached(&client, &CollectorClient::attached);
    client.start(m_folder->path(), windowHello());
    // QTRY macros return from the enclosing function on failure, and that needs a void function;
    // attachWindow returns int, so the wait runs inside a lambda.
    [&] { QTRY_COMPARE_WITH_TIMEOUT(attached.size(), 1, Patience); }();
    // Returns -1 if the server's clientAttached has not been seen; otherwise its first argument,
    // the client id.
    return attachedOnServer.isEmpty() ? -1 : attachedOnServer.first().first().toInt();
}

// What may lie at the socket's place when the collector starts.
void TestCollectorSession::listen_data() {
    QTest::addColumn<QString>("found");
    QTest::addColumn<QString>("error");

    // An empty error means listen must succeed, here over a leftover socket file.
    QTest::newRow("a dead collector's socket") << "socket"
                                               << "";
    QTest::newRow("a file") << "file"
                            << "is not a socket";
    // A 120-character subfolder makes the address longer than sockaddr_un's sun_path can hold.
    QTest::newRow("a path too long") << "long path"
                                     << "too long";
}

void TestCollectorSession::listen() {
#ifndef Q_OS_UNIX
    QSKIP("the Unix socket file");
#else
    QFETCH(QString, found);
    QFETCH(QString, error);
    // The fixture's server is dropped so it no longer holds this folder's socket address.
    m_server.reset();
    QString folder = m_folder->path();
    const QByteArray address = QFile::encodeName(localChannelAddress(folder));
    if (found == QLatin1String("socket")) {
        // Bound and never closed properly: what a killed collector leaves.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un socketAddress{};
        socketAddress.sun_family = AF_UNIX;
        // The struct is zero-initialized, so the path is NUL-terminated as long as it is shorter
        // than sun_path.
        std::memcpy(socketAddress.sun_path, address.constData(), size_t(address.size()));
        // bind creates the socket file; closing without unlinking leaves it on disk.
        QVERIFY(::bind(fd, reinterpret_cast<const sockaddr*>(&socketAddress),
                       sizeof socketAddress) == 0);
        ::close(fd);
    } else if (found == QLatin1String("file")) {
        QFile file(QString::fromLocal8Bit(address));
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else {
        folder += '/' + QString(120, 'd');
        QVERIFY(QDir().mkpath(folder));
    }

    CollectorServer server;
    QString why;
    // Whether listen succeeds must match whether an error is expected. why.contains("") is always
    // true, so the next check also passes for rows that succeed.
    QCOMPARE(server.listen(folder, why), error.isEmpty());
    QVERIFY2(why.contains(error), qPrintable(why));
    // Listening over a stale socket must really serve: a window has to attach.
    if (error.isEmpty()) {
        CollectorClient client;
        QSignalSpy attached(&client, &CollectorClient::attached);
        client.start(folder, windowHello());
        QTRY_COMPARE_WITH_TIMEOUT(attached.size(), 1, Patience);
    }
#endif
}

void TestCollectorSession::attach_stateRequestAnswerAndChange() {
    QCborMap state;
    state.insert(QStringLiteral("weight"), 1234.5);
    // Each new client is sent a state straight after attaching; the client reports it through
    // stateReceived, while broadcast() arrives as changeReceived.
    connect(m_server.get(), &CollectorServer::clientAttached, this,
            [&](int id) { m_server->send(id, state); });
    connect(m_server.get(), &CollectorServer::requestReceived, this,
            [&](int id, quint64 requestId, const QCborMap& body) {
                QCborMap answer;
                answer.insert(QStringLiteral("echo"), body.value(QStringLiteral("action")));
                m_server->answer(id, requestId, answer);
            });

    CollectorClient client;
    QSignalSpy attached(&client, &CollectorClient::attached);
    QSignalSpy states(&client, &CollectorClient::stateReceived);
    QSignalSpy changes(&client, &CollectorClient::changeReceived);
    QVERIFY(client.start(m_folder->path(), windowHello()));
    // The state comes after the attach, so attached has already fired once by the time the state
    // is received.
    QTRY_COMPARE_WITH_TIMEOUT(states.size(), 1, Patience);
    QCOMPARE(attached.size(), 1);
    // The attached signal carries the server's Hello: the body set in init() plus a "protocol"
    // field with the server's version.
    const QCborMap serverHello = attached.first().first().value<QCborMap>();
    QCOMPARE(serverHello.value(QStringLiteral("station")).toString(), QStringLiteral("Линия 1"));
    QCOMPARE(serverHello.value(QStringLiteral("protocol")).toInteger(), CollectorProtocolVersion);
    QCOMPARE(states.first().first().value<QCborMap>(), state);
    QVERIFY(client.isAttached());
    QCOMPARE(m_server->clientCount(), 1);

    QCborMap answer;
    QCborMap request;
    request.insert(QStringLiteral("action"), QStringLiteral("startPolling"));
    // A nonzero id means the request was sent; a detached client returns 0 (see
    // serverRestart_failsOpenRequestsAndReattaches).
    QVERIFY(client.request(request, [&](const QCborMap& body) { answer = body; }) != 0);
    QTRY_VERIFY_WITH_TIMEOUT(!answer.isEmpty(), Patience);
    QCOMPARE(answer.value(QStringLiteral("echo")).toString(), QStringLiteral("startPolling"));

    m_server->broadcast(state);
    QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 1, Patience);
    QCOMPARE(changes.first().first().value<QCborMap>(), state);
}

void TestCollectorSession::otherVersion_refusedWithItsText() {
    CollectorClient client;
    // A short retry interval keeps any reconnect attempts quick during the test.
    client.setRetryInterval(10);
    QSignalSpy refused(&client, &CollectorClient::refused);
    QSignalSpy attached(&client, &CollectorClient::attached);
    QVERIFY(client.start(m_folder->path(), windowHello(CollectorProtocolVersion + 1)));
    QTRY_COMPARE_WITH_TIMEOUT(refused.size(), 1, Patience);
    const QString text = refused.first().first().toString();
    // The refusal text the server wrote reaches the client's refused signal unchanged.
    QVERIFY2(text.contains(QStringLiteral("верси")), qPrintable(text));
    QVERIFY(attached.isEmpty());
    QVERIFY(!client.isAttached());
    QCOMPARE(m_server->clientCount(), 0);
    // The server's log names the version the window offered.
    QVERIFY(m_log.join('\n').contains(
        QStringLiteral("protocol version %1").arg(CollectorProtocolVersion + 1)));
}

// Each row is sent by a raw connection; the server closes it and goes on serving a window.
void TestCollectorSession::misbehavingClient_closedWhileOthersAreServed_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("logged");

    const QByteArray hello = helloFrame();
    const QByteArray state = encodeMessage({CollectorMessageType::State, 0, {}});
    const QByteArray request = encodeMessage({CollectorMessageType::Request, 1, {}});
    QTest::newRow("garbage") << QByteArray("GET / HTTP/1.1\r\n\r\n") << "bad message";
    // A length prefix over the limit followed by some filler bytes.
    QTest::newRow("oversized") << QByteArray::fromHex("00100000") + QByteArray(100, 'x')
                               << "over the limit";
    QTest::newRow("request before hello") << request << "Request before Hello";
    // A Hello holding only a version, with no user, counts as malformed.
    QTest::newRow("hello without a user")
        << encodeMessage({CollectorMessageType::Hello, 0, QCborMap{{QStringLiteral("version"), 1}}})
        << "malformed Hello";
    QTest::newRow("second hello") << hello + hello << "unexpected Hello";
    QTest::newRow("state after hello") << hello + state << "unexpected State";
    // A valid request is still followed by closure once garbage arrives.
    QTest::newRow("good request then garbage")
        << hello + request + QByteArray(8, '\xff') << "bad message";
    // Nothing is written, so only the Hello deadline set below closes the connection.
    QTest::newRow("silent") << QByteArray() << "no Hello within";
}

void TestCollectorSession::misbehavingClient_closedWhileOthersAreServed() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, logged);

    connect(m_server.get(), &CollectorServer::requestReceived, this,
            [&](int id, quint64 requestId, const QCborMap&) {
                m_server->answer(id, requestId, QCborMap{{QStringLiteral("ok"), true}});
            });
    CollectorClient window;
    attachWindow(window);

    // Set after the window has already said Hello, so the "silent" row is closed within two
    // seconds, well inside Patience.
    m_server->setHelloDeadline(2000);
    RawPeer raw;
    QVERIFY(raw.connectTo(m_folder->path(), this));
    if (!bytes.isEmpty())
        raw.connection->write(bytes);
    QTRY_VERIFY_WITH_TIMEOUT(raw.closed, Patience);
    QTRY_VERIFY_WITH_TIMEOUT(m_log.join('\n').contains(logged), Patience);
    // The log names the peer (Linux "uid 1000 (ivanov), pid 4711", Windows "pid 4711 (ivanov)").
    QVERIFY2(m_log.join('\n').contains(QLatin1String("pid ")), qPrintable(m_log.join('\n')));

    QCborMap answer;
    // After the misbehaving peer is gone, the window's requests are still answered and it is the
    // only client left.
    window.request({}, [&](const QCborMap& body) { answer = body; });
    QTRY_VERIFY_WITH_TIMEOUT(answer.value(QStringLiteral("ok")).toBool(), Patience);
    QVERIFY(window.isAttached());
    QCOMPARE(m_server->clientCount(), 1);
}

// A window that sends well-formed requests as fast as it can is closed once past the limit, with
// one log line, and answered no more; a window at an operator's pace (bursts of a few dozen,
// tens a second for a long while) never meets the limit; clients flooding one after another leave
// a few lines a minute in the log, then the count.
void TestCollectorSession::requestFlood_closedWithOneLine_anOperatorsPaceServed() {
    qint64 now = 0;
    // The server reads time only from this clock, so time moves only when the test adds to now.
    // Rate limits and the log throttle therefore never see real elapsed time.
    m_server->setClock([&now] { return now; });
    int answered = 0;
    connect(m_server.get(), &CollectorServer::requestReceived, this,
            [&](int id, quint64 requestId, const QCborMap&) {
                ++answered;
                m_server->answer(id, requestId, QCborMap{{QStringLiteral("ok"), true}});
            });
    CollectorClient window;
    attachWindow(window);
    int windowAnswers = 0;
    const auto windowSends = [&](int requests) {
        for (int i = 0; i < requests; ++i)
            window.request({}, [&](const QCborMap& body) {
                windowAnswers += body.value(QStringLiteral("ok")).toBool() ? 1 : 0;
            });
    };
    // A burst at once, then 20 a second for half a minute, each second's taken before the next.
    windowSends(CollectorServer::RequestBurst);
    int windowSent = CollectorServer::RequestBurst;
    // Each second's answers are awaited before the clock moves on, so requests from different
    // seconds are never counted together.
    QTRY_COMPARE_WITH_TIMEOUT(windowAnswers, windowSent, Patience);
    for (int second = 0; second < 30; ++second) {
        now += 1000;
        windowSends(CollectorServer::RequestsPerSecond);
        windowSent += CollectorServer::RequestsPerSecond;
        QTRY_COMPARE_WITH_TIMEOUT(windowAnswers, windowSent, Patience);
    }
    QVERIFY(window.isAttached());

    // 20,000 requests in one go: the first ones up to the limit are answered, then it is closed.
    QByteArray floodBytes = helloFrame();
    // A single buffer holding a Hello and 20,000 requests, written in one go so they all arrive
    // faster than any rate allows.
    for (quint64 id = 1; id <= 20'000; ++id)
        floodBytes +=
            encodeMessage({CollectorMessageType::Request, id,
                           QCborMap{{QStringLiteral("action"), QStringLiteral("nonsense")}}});
    const auto flood = [&] {
        // A fresh peer for each flood, returned by unique_ptr so it is destroyed when the caller's
        // scope ends.
        auto raw = std::make_unique<RawPeer>();
        if (raw->connectTo(m_folder->path(), this))
            raw->connection->write(floodBytes);
        return raw;
    };
    answered = 0;
    m_log.clear();
    now += LogThrottle::DefaultPeriodMs; // the window's own lines are a period ago
    {
        const std::unique_ptr<RawPeer> raw = flood();
        QVERIFY(raw->connection);
        QTRY_VERIFY_WITH_TIMEOUT(raw->closed, Patience);
        // The clock stands still during the flood, so exactly the burst allowance reaches
        // requestReceived before the client is closed.
        QCOMPARE(answered, CollectorServer::RequestBurst);
        qsizetype answers = 0;
        for (const CollectorMessage& message : raw->messages)
            answers += message.type == CollectorMessageType::Answer ? 1 : 0;
        // What was queued for it when it was closed may be dropped (a pipe's pending writes).
        QVERIFY(answers <= qsizetype(CollectorServer::RequestBurst));
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_log.filter(QStringLiteral("closed")).size(), 1, Patience);
    QVERIFY2(m_log.filter(QStringLiteral("closed"))
                 .first()
                 .contains(QStringLiteral("more than 50 requests at once or 20 a second")),
             qPrintable(m_log.join('\n')));

    // Thirty more flooders within the minute: a few lines of each kind; a minute later the count.
    for (int i = 0; i < 30; ++i) {
        // Each flooder attaches, which logs "window attached", and is then closed.
        const std::unique_ptr<RawPeer> raw = flood();
        QTRY_VERIFY_WITH_TIMEOUT(raw->closed, Patience);
    }
    // Waits until every flooder has been removed and only the window is left.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->clientCount(), 1, Patience);
    // Within one throttle period, each kind of line stops at LogThrottle::DefaultLines no matter
    // how many flooders came.
    QCOMPARE(m_log.filter(QStringLiteral("closed")).size(), LogThrottle::DefaultLines);
    QCOMPARE(m_log.filter(QStringLiteral("window attached")).size(), LogThrottle::DefaultLines);
    // Moving the clock a full period ahead lets the next closing line through, carrying the count
    // of lines held back.
    now += LogThrottle::DefaultPeriodMs;
    {
        const std::unique_ptr<RawPeer> raw = flood();
        QTRY_VERIFY_WITH_TIMEOUT(raw->closed, Patience);
    }
    QTRY_VERIFY_WITH_TIMEOUT(
        !m_log.filter(QStringLiteral("(and 26 more like it in 60 s)")).isEmpty(), Patience);
    // None of the floods cost the window its connection.
    QVERIFY(window.isAttached());
}

void TestCollectorSession::clientThatNeverReads_droppedAtTheHardLimit() {
    QSignalSpy attachedOnServer(m_server.get(), &CollectorServer::clientAttached);
    QSignalSpy detached(m_server.get(), &CollectorServer::clientDetached);
    RawPeer raw;
    QVERIFY(raw.connectTo(m_folder->path(), this));
    // The peer stops reading, so the server's outgoing queue to it can only grow.
    raw.connection->setReading(false);
    raw.connection->write(helloFrame());
    QTRY_COMPARE_WITH_TIMEOUT(attachedOnServer.size(), 1, Patience);

    const QCborMap big = bigBody(60 * 1024);
    const int id = attachedOnServer.first().first().toInt();
    qint64 mostQueued = 0;
    // Up to 1000 broadcasts of 60 KiB each, stopping as soon as the server drops the client; the
    // queue is sampled after every send.
    for (int i = 0; i < 1000 && m_server->clientCount() > 0; ++i) {
        m_server->broadcast(big);
        mostQueued = qMax(mostQueued, m_server->queuedBytes(id));
    }
    QCOMPARE(m_server->clientCount(), 0);
    // The queue never grew past the hard limit before the client was dropped.
    QVERIFY(mostQueued <= CollectorServer::HardQueueLimit);
    QTRY_COMPARE_WITH_TIMEOUT(detached.size(), 1, Patience);
    // The second argument of clientDetached is the reason.
    QVERIFY(detached.first().at(1).toString().contains(QLatin1String("does not read")));
    // Once reading resumes, the peer sees the close that the server made.
    raw.connection->setReading(true);
    QTRY_VERIFY_WITH_TIMEOUT(raw.closed, Patience);
}

void TestCollectorSession::mayDrop_skipsASlowClientAndTellsItHowMany() {
    CollectorClient window;
    QSignalSpy windowChanges(&window, &CollectorClient::changeReceived);
    attachWindow(window);

    QSignalSpy attachedOnServer(m_server.get(), &CollectorServer::clientAttached);
    RawPeer slow;
    QVERIFY(slow.connectTo(m_folder->path(), this));
    slow.connection->setReading(false);
    slow.connection->write(helloFrame());
    QTRY_COMPARE_WITH_TIMEOUT(attachedOnServer.size(), 1, Patience);
    const int slowId = attachedOnServer.first().first().toInt();
    // Fills the slow client's queue until it is past the soft limit.
    while (m_server->queuedBytes(slowId) <= CollectorServer::SoftQueueLimit)
        m_server->send(slowId, bigBody(60 * 1024));

    const auto line = [](const char* text) {
        return QCborMap{{QStringLiteral("line"), QString::fromLatin1(text)}};
    };
    // With MayDrop, the window receives both lines, while the slow client, being over the soft
    // limit, is skipped for both.
    m_server->broadcast(line("a"), CollectorServer::Delivery::MayDrop);
    m_server->broadcast(line("b"), CollectorServer::Delivery::MayDrop);
    QTRY_COMPARE_WITH_TIMEOUT(windowChanges.size(), 2, Patience);

    slow.connection->setReading(true);
    // Waits until the slow client has read everything that was queued for it.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->queuedBytes(slowId), 0, Patience);
    // This line reaches the slow client with "dropped" set to 2, counting the skipped lines a and
    // b.
    m_server->broadcast(line("c"), CollectorServer::Delivery::MayDrop);
    QTRY_VERIFY_WITH_TIMEOUT(!slow.messages.isEmpty() &&
                                 slow.messages.last().type == CollectorMessageType::Change,
                             Patience);
    const QCborMap last = slow.messages.last().body;
    QCOMPARE(last.value(QStringLiteral("line")).toString(), QStringLiteral("c"));
    QCOMPARE(last.value(QStringLiteral("dropped")).toInteger(), 2);
    // Line a never reached the slow client at all; this loop checks that.
    for (const CollectorMessage& message : slow.messages)
        QVERIFY(message.body.value(QStringLiteral("line")).toString() != QLatin1String("a"));

    QTRY_COMPARE_WITH_TIMEOUT(windowChanges.size(), 3, Patience);
    // The window never missed a line, so none of its changes carry a "dropped" count.
    for (const QList<QVariant>& change : windowChanges)
        QVERIFY(!change.first().value<QCborMap>().contains(QStringLiteral("dropped")));
}

void TestCollectorSession::serverRestart_failsOpenRequestsAndReattaches() {
    CollectorClient client;
    // A short retry interval so the client reattaches quickly once the new server listens.
    client.setRetryInterval(20);
    QSignalSpy attached(&client, &CollectorClient::attached);
    QSignalSpy detached(&client, &CollectorClient::detached);
    attachWindow(client);

    QCborMap failed;
    QVERIFY(client.request({}, [&](const QCborMap& body) { failed = body; }) != 0);
    QSignalSpy requests(m_server.get(), &CollectorServer::requestReceived);
    // Waits until the server holds the request, so it is still open when the server dies.
    QTRY_COMPARE_WITH_TIMEOUT(requests.size(), 1, Patience);
    m_server.reset(); // the collector dies without answering
    QTRY_COMPARE_WITH_TIMEOUT(detached.size(), 1, Patience);
    QVERIFY(!client.isAttached());
    // The open request is completed with a body holding an "error" key instead of being left
    // pending.
    QTRY_VERIFY_WITH_TIMEOUT(failed.contains(QStringLiteral("error")), Patience);

    QCborMap notSent;
    // While detached, request() returns 0 and later delivers an error to the callback.
    QCOMPARE(client.request({}, [&](const QCborMap& body) { notSent = body; }), quint64(0));
    QVERIFY(notSent.isEmpty()); // not from inside request()
    QTRY_VERIFY_WITH_TIMEOUT(notSent.contains(QStringLiteral("error")), Patience);

    m_server = std::make_unique<CollectorServer>();
    QString error;
    QVERIFY2(m_server->listen(m_folder->path(), error), qPrintable(error));
    // The client reattaches by itself to the new server at the same folder.
    QTRY_COMPARE_WITH_TIMEOUT(attached.size(), 2, Patience);
    QVERIFY(client.isAttached());
    QCOMPARE(m_server->clientCount(), 1);
}

// A peer of another user: in the socket file's group it is let in; outside it, the file's mode
// keeps it out, and with that mode loosened the server still closes it before a byte passes.
void TestCollectorSession::peerOutsideTheGroup_refusedBeforeAByte_data() {
    QTest::addColumn<bool>("inGroup");
    QTest::addColumn<bool>("loosenFile");
    QTest::addColumn<QString>("outcome");

    QTest::newRow("member of the group") << true << false << "attached";
    QTest::newRow("outsider, file mode") << false << false << "unreachable";
    QTest::newRow("outsider, file loosened") << false << true << "closed after 0 bytes";
}

void TestCollectorSession::peerOutsideTheGroup_refusedBeforeAByte() {
#ifndef Q_OS_UNIX
    QSKIP("the Unix socket's users and groups");
#else
    QFETCH(bool, inGroup);
    QFETCH(bool, loosenFile);
    QFETCH(QString, outcome);
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    // Running a peer under another user needs root and the setpriv tool; otherwise the test is
    // skipped.
    if (::geteuid() != 0 || setpriv.isEmpty())
        QSKIP("needs root and setpriv to run a peer as another user");

    // The folder of group 4242 (standing for "kdm"), which the socket file takes.
    const gid_t group = 4242;
    const QByteArray folder = QFile::encodeName(m_folder->path());
    // Only the group is changed; uid_t(-1) leaves the owner as it is.
    QVERIFY(::chown(folder.constData(), uid_t(-1), group) == 0);
    QVERIFY(::chmod(folder.constData(), 0755) == 0);
    QString error;
    QVERIFY2(m_server->listen(m_folder->path(), error), qPrintable(error));
    const QString address = localChannelAddress(m_folder->path());
    struct stat socketFile {};
    QVERIFY(::stat(QFile::encodeName(address).constData(), &socketFile) == 0);
    // The socket file takes the folder's group and is readable and writable by owner and group
    // only.
    QCOMPARE(socketFile.st_gid, group);
    QCOMPARE(socketFile.st_mode & 0777, mode_t(0660));
    // Opening the mode to everyone means only the server's own check can keep an outsider out.
    if (loosenFile)
        QVERIFY(::chmod(QFile::encodeName(address).constData(), 0666) == 0);

    // The test program itself plays the peer, from a copy any user may run.
    const QString peer = m_folder->filePath(QStringLiteral("peer"));
    // The copy lives in the 0755 folder with mode 0755, so user 65534 can reach it and run it.
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), peer));
    QVERIFY(::chmod(QFile::encodeName(peer).constData(), 0755) == 0);
    // The peer runs as user and group 65534, either given the socket's group or with all
    // supplementary groups cleared.
    QStringList arguments{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534")};
    arguments << (inGroup ? QStringLiteral("--groups=%1").arg(group)
                          : QStringLiteral("--clear-groups"));
    // The peer gets exactly "--peer" and the address, the three arguments main() checks for.
    arguments << peer << QStringLiteral("--peer") << address;
    QProcess process;
    process.start(setpriv, arguments);
    QVERIFY(process.waitForStarted(Patience));
    // The peer's own answer is awaited while the server's events run.
    QTRY_COMPARE_WITH_TIMEOUT(process.state(), QProcess::NotRunning, 3 * Patience);
    const QString output = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    QVERIFY2(output == outcome, qPrintable(output + '\n' + m_log.join('\n')));
    // The server logs a refusal only when the peer got as far as connecting; under the file mode
    // alone, connect itself fails and nothing is logged.
    QCOMPARE(m_log.join('\n').contains(QLatin1String("refused uid 65534")), loosenFile);
#endif
}

int main(int argc, char** argv) {
    // Peer mode is chosen before any test setup, so the re-run executable acts only as the peer.
    if (argc == 3 && qstrcmp(argv[1], "--peer") == 0)
        return runPeer(argc, argv);
    // The application object is created here because main is written by hand instead of using a
    // QTest main macro.
    QCoreApplication app(argc, argv);
    TestCollectorSession test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_collectorsession.moc"
