/*
 * Runs the collector's side of the local socket link to its windows. listen() opens a LocalServer,
 * and admit() wraps each new connection in a Client kept in m_clients under an id that is never
 * reused. The connection's signals reach takeBytes() and connectionClosed() through that id. Bytes
 * pass through the client's decoder into take(), which accepts only a Hello first and then only
 * Requests, rate-limited and with rising ids. Every outgoing frame passes through deliver(), which
 * enforces the hard queue limit. drop() marks a client as closing and closes its connection; the
 * client leaves m_clients only in connectionClosed().
 */
#include "collector/collectorserver.h"

#include "base/logthrottle.h"
#include "collector/tokenbucket.h"
#include "platform/localsocket.h"
#include "platform/monotonicclock.h"

#include <QTimer>

#include <optional>

namespace {

// Gives a type's name for log lines; a value outside the enum gives an empty name.
QString typeName(CollectorMessageType type) {
    switch (type) {
    case CollectorMessageType::Hello:
        return QStringLiteral("Hello");
    case CollectorMessageType::Refusal:
        return QStringLiteral("Refusal");
    case CollectorMessageType::State:
        return QStringLiteral("State");
    case CollectorMessageType::Change:
        return QStringLiteral("Change");
    case CollectorMessageType::Request:
        return QStringLiteral("Request");
    case CollectorMessageType::Answer:
        return QStringLiteral("Answer");
    }
    return {};
}

// This is the text the refused window shows: the window's protocol version comes first and the
// collector's second.
QString versionRefusal(qint64 theirs) {
    return QStringLiteral("Программа и служба сбора данных разных версий (протокол программы %1, "
                          "службы %2). Установите программу той же версии, что и служба.")
        .arg(theirs)
        .arg(CollectorProtocolVersion);
}

} // namespace

// One connected window, from admit() until its connection reports that it closed.
struct CollectorServer::Client {
    int id = 0;
    LocalConnection* connection = nullptr;
    CollectorMessageDecoder decoder;
    bool attached = false;
    // Set once this side has decided to close it: it gets nothing more.
    bool closing = false;
    QString closeReason;
    QString name; // "kdm of ivanov (uid 1000 (ivanov), pid 4711)" once attached
    // Counts the MayDrop Changes this client missed because its queue was full. The next MayDrop
    // it receives reports the count and resets it.
    qint64 missed = 0;
    // Starts at 0, so the first accepted Request id may be any positive value.
    quint64 lastRequestId = 0;
    // Set in takeHello together with attached, so take() uses it only after it exists.
    std::optional<TokenBucket> requests; // from its Hello on
};

CollectorServer::CollectorServer(QObject* parent)
    : QObject(parent)
    , m_clock(&monotonicMilliseconds)
    , m_log(new LogThrottle([this](const QString& text) { emit logLine(text); }, this)) {}

// The log throttle shares this clock, so a test moves both together.
void CollectorServer::setClock(std::function<qint64()> clock) {
    m_clock = std::move(clock);
    m_log->setClock(m_clock);
}

void CollectorServer::log(const QString& kind, const QString& text) {
    m_log->write(kind, text);
}

// Disconnecting first keeps a signal sent while the child connections are destroyed from calling
// lambdas that use this object's members.
CollectorServer::~CollectorServer() {
    // The connections are children of this object; nothing is emitted on the way out.
    for (auto& [id, client] : m_clients)
        client->connection->disconnect(this);
}

bool CollectorServer::listen(const QString& dataFolder, QString& error) {
    // Listening again first drops the old server and every client.
    close();
    m_server = new LocalServer(this);
    connect(m_server, &LocalServer::connected, this, &CollectorServer::admit);
    connect(m_server, &LocalServer::refused, this, [this](const QString& peer) {
        log(QStringLiteral("outsider"),
            QStringLiteral("Collector link: refused %1, not in the channel's group").arg(peer));
    });
    if (!m_server->listen(localChannelAddress(dataFolder), error)) {
        // On failure no server is kept: m_server stays null and close() has nothing to stop.
        delete m_server;
        m_server = nullptr;
        return false;
    }
    return true;
}

void CollectorServer::close() {
    if (m_server) {
        // close() may come from one of its own signals: it goes once they are done.
        m_server->close();
        m_server->deleteLater();
        m_server = nullptr;
    }
    // Clients are only marked as closing here; each one leaves m_clients when its connection
    // reports that it closed.
    for (auto& [id, client] : m_clients)
        drop(*client, QStringLiteral("the collector stops"));
}

void CollectorServer::setHelloBody(const QCborMap& body) {
    m_helloBody = body;
}

void CollectorServer::send(int clientId, const QCborMap& body, CollectorMessageType type) {
    // Request and Answer frames need a positive id. Encoded here with id 0, such a frame would
    // fail messageFrom in the window's decoder and end the link.
    if (carriesRequestId(type)) {
        log(QStringLiteral("unsent"),
            QStringLiteral("Collector link: a %1 is not sent without its request id")
                .arg(typeName(type)));
        return;
    }
    if (Client* client = attachedClient(clientId))
        deliver(*client, encodeMessage({type, 0, body}));
}

void CollectorServer::broadcast(const QCborMap& body, Delivery delivery) {
    // The frame is encoded once and shared by every client that takes it unchanged.
    const QByteArray frame = encodeMessage({CollectorMessageType::Change, 0, body});
    for (auto& [id, client] : m_clients) {
        if (!client->attached || client->closing)
            continue;
        // Always ignores the soft limit; only the hard limit in deliver() bounds it, and it leaves
        // missed unchanged.
        if (delivery == Delivery::Always) {
            deliver(*client, frame);
            continue;
        }
        // Example: with 300 KiB queued, a MayDrop Change raises missed to 1. The next MayDrop,
        // sent while the queue is under 256 KiB, carries dropped: 1 and resets the count.
        if (client->connection->bytesToWrite() > SoftQueueLimit) {
            ++client->missed;
            continue;
        }
        if (client->missed == 0) {
            deliver(*client, frame);
            continue;
        }
        // The marked body is encoded separately for each client, since each client has its own
        // count.
        QCborMap marked = body;
        marked.insert(QStringLiteral("dropped"), client->missed);
        client->missed = 0;
        deliver(*client, encodeMessage({CollectorMessageType::Change, 0, marked}));
    }
}

void CollectorServer::answer(int clientId, quint64 requestId, const QCborMap& body) {
    if (Client* client = attachedClient(clientId))
        deliver(*client, encodeMessage({CollectorMessageType::Answer, requestId, body}));
}

int CollectorServer::clientCount() const {
    int count = 0;
    for (const auto& [id, client] : m_clients)
        count += client->attached && !client->closing ? 1 : 0;
    return count;
}

qint64 CollectorServer::queuedBytes(int clientId) const {
    const auto found = m_clients.find(clientId);
    // Unlike attachedClient(), this finds any client, whether attached or not.
    return found == m_clients.end() ? 0 : found->second->connection->bytesToWrite();
}

PeerCredentials CollectorServer::peerCredentials(int clientId) const {
    const auto found = m_clients.find(clientId);
    return found == m_clients.end() ? PeerCredentials{}
                                    : found->second->connection->peerCredentials();
}

void CollectorServer::admit(LocalConnection* connection) {
    // The connection is parented to this server, so it is destroyed together with it.
    connection->setParent(this);
    auto client = std::make_unique<Client>();
    client->id = m_nextClientId++;
    client->connection = connection;
    const int id = client->id;
    m_clients.emplace(id, std::move(client));
    // The lambdas capture the id, not the Client. After the client leaves m_clients, a late signal
    // simply finds nothing.
    connect(connection, &LocalConnection::received, this,
            [this, id](const QByteArray& bytes) { takeBytes(id, bytes); });
    connect(connection, &LocalConnection::closed, this,
            [this, id](const QString& reason) { connectionClosed(id, reason); });
    // The connection is the timer's context, so the check never runs once the connection is gone.
    // A client that is already closing is left alone by drop().
    QTimer::singleShot(m_helloDeadlineMs, connection, [this, id] {
        const auto found = m_clients.find(id);
        if (found != m_clients.end() && !found->second->attached)
            drop(*found->second, QStringLiteral("no Hello within %1 ms").arg(m_helloDeadlineMs));
    });
}

void CollectorServer::takeBytes(int clientId, const QByteArray& bytes) {
    const auto found = m_clients.find(clientId);
    // Bytes that arrive after this side has decided to close are ignored.
    if (found == m_clients.end() || found->second->closing)
        return;
    Client& client = *found->second;
    client.decoder.feed(bytes);
    // The loop stops after the message that closed the client, so nothing the client sent later is
    // acted on.
    while (const auto message = client.decoder.next()) {
        take(client, *message);
        if (client.closing)
            return;
    }
    // Messages that came before the bad frame have already been taken. This check also covers an
    // oversized prefix that feed() caught.
    if (client.decoder.failed())
        drop(client, QStringLiteral("bad message: %1").arg(client.decoder.error()));
}

void CollectorServer::take(Client& client, const CollectorMessage& message) {
    if (!client.attached) {
        // Before attaching, only a Hello is accepted; any other first message ends the link.
        if (message.type != CollectorMessageType::Hello)
            drop(client, QStringLiteral("%1 before Hello").arg(typeName(message.type)));
        else
            takeHello(client, message.body);
        return;
    }
    // An attached window may send only Requests, so a second Hello is also unexpected.
    if (message.type != CollectorMessageType::Request) {
        drop(client, QStringLiteral("unexpected %1").arg(typeName(message.type)));
        return;
    }
    // The bucket is charged before the id check, so a repeated request also counts against the
    // rate.
    if (!client.requests->take(m_clock())) {
        drop(client, QStringLiteral("more than %1 requests at once or %2 a second")
                         .arg(RequestBurst)
                         .arg(RequestsPerSecond));
        return;
    }
    // A window numbers its requests one after another: an id that does not count up is a request
    // sent again, by whatever plays the window.
    if (message.requestId <= client.lastRequestId) {
        drop(client, QStringLiteral("request id %1 after %2 (a request sent again)")
                         .arg(message.requestId)
                         .arg(client.lastRequestId));
        return;
    }
    // Ids may skip values: 1, 2 and 5 are accepted, and a 5 or a 3 after them closes the link.
    client.lastRequestId = message.requestId;
    emit requestReceived(client.id, message.requestId, message.body);
}

void CollectorServer::takeHello(Client& client, const QCborMap& body) {
    const QCborValue version = body.value(QStringLiteral("version"));
    const QCborValue program = body.value(QStringLiteral("program"));
    const QCborValue user = body.value(QStringLiteral("user"));
    // All three fields are required with these types; any other keys in the body are ignored.
    if (!version.isInteger() || !program.isString() || !user.isString()) {
        drop(client, QStringLiteral("malformed Hello"));
        return;
    }
    if (version.toInteger() != CollectorProtocolVersion) {
        log(QStringLiteral("version"),
            QStringLiteral("Collector link: refused %1: protocol version %2, ours %3")
                .arg(client.connection->peerText())
                .arg(version.toInteger())
                .arg(CollectorProtocolVersion));
        // This is not drop(), because the connection must stay open to write the Refusal and then
        // close once it has gone out. The client stays unattached, so connectionClosed() emits no
        // clientDetached for it, and setting closing leaves its later bytes unread.
        client.closing = true;
        client.closeReason = QStringLiteral("another protocol version");
        QCborMap refusal;
        refusal.insert(QStringLiteral("text"), versionRefusal(version.toInteger()));
        client.connection->write(encodeMessage({CollectorMessageType::Refusal, 0, refusal}));
        client.connection->closeAfterWriting();
        return;
    }
    client.attached = true;
    // The bucket starts at the Hello, so the whole burst is available when the window attaches.
    client.requests.emplace(RequestBurst, RequestsPerSecond, m_clock());
    client.name = QStringLiteral("%1 of %2 (%3)")
                      .arg(program.toString(), user.toString(), client.connection->peerText());
    QCborMap hello = m_helloBody;
    // This is inserted after the copy, so it overrides any "protocol" key in the configured body.
    hello.insert(QStringLiteral("protocol"), CollectorProtocolVersion);
    deliver(client, encodeMessage({CollectorMessageType::Hello, 0, hello}));
    // Delivering the Hello can push the queue over the hard limit and drop the client; in that
    // case it is never announced as attached.
    if (client.closing)
        return;
    log(QStringLiteral("attached"),
        QStringLiteral("Collector link: window attached: %1").arg(client.name));
    emit clientAttached(client.id);
}

void CollectorServer::connectionClosed(int clientId, const QString& reason) {
    const auto found = m_clients.find(clientId);
    if (found == m_clients.end())
        return;
    // Ownership leaves the map first. The connection is deleted later because this code runs from
    // its own closed signal.
    std::unique_ptr<Client> client = std::move(found->second);
    m_clients.erase(found);
    client->connection->deleteLater();
    // A reason this side gave takes precedence over the one the connection reports.
    const QString why = client->closeReason.isEmpty() ? reason : client->closeReason;
    // Clients that never attached, version refusals included, leave without any signal.
    if (!client->attached)
        return;
    // drop() has already logged every close it made, so only closes from the other side are logged
    // here.
    if (client->closeReason.isEmpty())
        log(QStringLiteral("detached"),
            QStringLiteral("Collector link: window detached: %1: %2").arg(client->name, why));
    emit clientDetached(clientId, why);
}

void CollectorServer::deliver(Client& client, const QByteArray& frame) {
    // An empty frame is what encodeMessage() returns for a map over the size limit.
    if (frame.isEmpty()) {
        log(QStringLiteral("unsent"),
            QStringLiteral("Collector link: a message over %1 bytes was not sent")
                .arg(CollectorMaxMessageBytes));
        return;
    }
    client.connection->write(frame);
    // The check comes after the write, so a client is closed as soon as more than 4 MiB is waiting
    // for it.
    if (client.connection->bytesToWrite() > HardQueueLimit)
        drop(client, QStringLiteral("does not read, %1 bytes queued")
                         .arg(client.connection->bytesToWrite()));
}

void CollectorServer::drop(Client& client, const QString& reason) {
    // Repeated drops keep the first reason and log only once.
    if (client.closing)
        return;
    client.closing = true;
    client.closeReason = reason;
    // Before its Hello a client has no name, only the peer's text.
    const QString who = client.attached ? client.name : client.connection->peerText();
    log(QStringLiteral("closed"), QStringLiteral("Collector link: closed %1: %2").arg(who, reason));
    client.connection->close();
}

CollectorServer::Client* CollectorServer::attachedClient(int clientId) const {
    const auto found = m_clients.find(clientId);
    // Unknown, unattached and closing clients all receive nothing.
    if (found == m_clients.end() || !found->second->attached || found->second->closing)
        return nullptr;
    return found->second.get();
}
