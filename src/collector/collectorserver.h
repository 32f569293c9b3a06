#pragma once

#include "collector/collectorprotocol.h"
#include "platform/accounts.h"

#include <QCborMap>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>

class LocalConnection;
class LocalServer;
class LogThrottle;

// The collector's end of the link: admits the windows of its folder, checks what they send and
// streams the state to them. A window that breaks the rules (no Hello first, a message it may not
// send, a malformed or oversized one, a request id that does not count up, as in a request sent
// again), that stops reading or that sends requests faster than any operator works is closed; the
// collector goes on. Its log lines go through a LogThrottle: a peer that connects, misbehaves and
// is closed over and over leaves a few lines a minute, no more.
class CollectorServer : public QObject {
    Q_OBJECT

public:
    // A window whose queue is over the soft limit misses MayDrop messages; over the hard limit it
    // is closed.
    static constexpr qint64 SoftQueueLimit = 256 * 1024;
    static constexpr qint64 HardQueueLimit = 4 * 1024 * 1024;
    // A connection that has not said Hello by then is closed: it would hold a place for nothing.
    static constexpr int DefaultHelloDeadlineMs = 10'000;
    // A window's requests come from the operator's hand (a button, a dialog's OK, a tick): a few
    // at a time. Up to RequestBurst at once and RequestsPerSecond for as long as it goes on are
    // served; a client past that is closed.
    static constexpr int RequestBurst = 50;
    static constexpr int RequestsPerSecond = 20;

    explicit CollectorServer(QObject* parent = nullptr);
    ~CollectorServer() override;

    bool listen(const QString& dataFolder, QString& error); // localChannelAddress(dataFolder)
    // Stops listening and closes every window's link (clientDetached for each).
    void close();
    // `body` is sent in the server's Hello (the collector adds station, folder, version); this
    // class adds "protocol": CollectorProtocolVersion.
    void setHelloBody(const QCborMap& body);
    // For connections made from now on.
    void setHelloDeadline(int ms) { m_helloDeadlineMs = ms; }
    // For the tests: the clock of the request limit and of the log's throttle (milliseconds, the
    // monotonic clock by default).
    void setClock(std::function<qint64()> clock);
    // A State (or Change) to one attached client; Answers go by answer(), which carries the id.
    void send(int clientId, const QCborMap& body,
              CollectorMessageType type = CollectorMessageType::State);
    enum class Delivery { Always, MayDrop };
    // To every attached client: a Change; with MayDrop (console lines) a client whose queue is
    // over the soft limit misses it, and the next MayDrop it gets carries "dropped": <count
    // missed>.
    void broadcast(const QCborMap& body, Delivery delivery = Delivery::Always);
    void answer(int clientId, quint64 requestId, const QCborMap& body);
    // Attached clients (those past their Hello and not being closed).
    int clientCount() const;
    // Bytes queued for a client and not yet taken by it; 0 for an unknown one.
    qint64 queuedBytes(int clientId) const;
    // Who the client is, as the system vouches for it, read now (not valid() for an unknown one).
    PeerCredentials peerCredentials(int clientId) const;

signals:
    void clientAttached(int clientId); // after a good Hello: send it the whole state now
    void clientDetached(int clientId, const QString& reason);
    void requestReceived(int clientId, quint64 requestId, const QCborMap& body);
    void logLine(const QString& text); // English, for log.txt: refused peer, bad message, ...

private:
    struct Client;

    void admit(LocalConnection* connection);
    void takeBytes(int clientId, const QByteArray& bytes);
    void take(Client& client, const CollectorMessage& message);
    void takeHello(Client& client, const QCborMap& body);
    void connectionClosed(int clientId, const QString& reason);
    // Queues `frame` for `client`; closes it when its queue goes over the hard limit.
    void deliver(Client& client, const QByteArray& frame);
    void drop(Client& client, const QString& reason);
    // A log line of kind `kind` (see LogThrottle).
    void log(const QString& kind, const QString& text);
    Client* attachedClient(int clientId) const;

    LocalServer* m_server = nullptr;
    QCborMap m_helloBody;
    std::map<int, std::unique_ptr<Client>> m_clients;
    int m_nextClientId = 1;
    int m_helloDeadlineMs = DefaultHelloDeadlineMs;
    std::function<qint64()> m_clock;
    LogThrottle* m_log;
};
