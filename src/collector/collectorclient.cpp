/*
 * Keeps the window's end of the link to the collector: connectNow() opens the local connection and
 * sends this side's Hello, take() marks the link attached once the collector's Hello arrives, and
 * from then on State and Change messages become signals and each Answer is matched by id to the
 * callback that request() stored in m_pending. Any loss goes through lose(), which drops the
 * connection, fails every open request from the event loop and starts the single-shot retry timer
 * while m_running holds. stop() clears m_running first, so nothing reconnects after it, and a
 * Refusal calls stop().
 */
#include "collector/collectorclient.h"

#include "platform/localsocket.h"

#include <QMetaObject>

namespace {

QString linkLostText() {
    return QStringLiteral("Нет связи со службой сбора данных");
}

QCborMap errorBody(const QString& text) {
    QCborMap body;
    body.insert(QStringLiteral("error"), text);
    return body;
}

} // namespace

// Single-shot, and started only after a failed connect or a loss, so attempts are spaced by the
// interval and never overlap.
CollectorClient::CollectorClient(QObject* parent)
    : QObject(parent) {
    m_retry.setSingleShot(true);
    m_retry.setInterval(1000);
    connect(&m_retry, &QTimer::timeout, this, &CollectorClient::connectNow);
}

CollectorClient::~CollectorClient() {
    releaseConnection();
}

// stop() first, so a second start drops the old link and fails its open requests before the new
// address is used.
bool CollectorClient::start(const QString& dataFolder, const QCborMap& helloBody) {
    stop();
    m_address = localChannelAddress(dataFolder);
    m_helloBody = helloBody;
    if (!m_helloBody.contains(QStringLiteral("version")))
        m_helloBody.insert(QStringLiteral("version"), CollectorProtocolVersion);
    m_running = true;
    return connectNow();
}

// m_running goes false before the link is released, so the retry timer is not started again by
// anything this triggers.
void CollectorClient::stop() {
    m_running = false;
    m_retry.stop();
    releaseConnection();
    m_attached = false;
    failPending(linkLostText());
}

bool CollectorClient::isAttached() const {
    return m_attached;
}

// The id is taken now but counted up only once the frame is queued, so a refused request uses no
// id and returns 0. An empty frame means either no attachment or a body encodeMessage would not
// encode; the callback then runs from the event loop, never inside request() itself.
quint64 CollectorClient::request(const QCborMap& body, std::function<void(const QCborMap&)> done) {
    const quint64 id = m_nextRequestId;
    const QByteArray frame =
        m_attached ? encodeMessage({CollectorMessageType::Request, id, body}) : QByteArray();
    if (frame.isEmpty()) {
        const QString text = m_attached
                                 ? QStringLiteral("Слишком большой запрос к службе сбора данных")
                                 : linkLostText();
        QMetaObject::invokeMethod(
            this, [done = std::move(done), text] { done(errorBody(text)); }, Qt::QueuedConnection);
        return 0;
    }
    ++m_nextRequestId;
    m_pending.emplace(id, std::move(done));
    m_connection->write(frame);
    return id;
}

void CollectorClient::setRetryInterval(int ms) {
    m_retry.setInterval(ms);
}

// Refuses while stopped or while a connection exists, so the timer and start() cannot open two
// links.
bool CollectorClient::connectNow() {
    if (!m_running || m_connection)
        return false;
    QString error;
    m_connection = LocalConnection::connectTo(m_address, error, this);
    if (!m_connection) {
        m_retry.start();
        return false;
    }
    // A fresh decoder, so bytes left from a previous link cannot join the new one's first message.
    m_decoder = CollectorMessageDecoder();
    connect(m_connection, &LocalConnection::received, this, &CollectorClient::takeBytes);
    connect(m_connection, &LocalConnection::closed, this, &CollectorClient::lose);
    m_connection->write(encodeMessage({CollectorMessageType::Hello, 0, m_helloBody}));
    return true;
}

void CollectorClient::takeBytes(const QByteArray& bytes) {
    m_decoder.feed(bytes);
    // take() may end the link (a Refusal, a bad message); the check stops before messages already
    // decoded from the old link are handled.
    while (const auto message = m_decoder.next()) {
        take(*message);
        if (!m_connection)
            return;
    }
    if (m_decoder.failed())
        lose(QStringLiteral("bad message from the collector: %1").arg(m_decoder.error()));
}

void CollectorClient::take(const CollectorMessage& message) {
    // Before attachment only the collector's Hello with an integer "protocol" or a Refusal is
    // accepted; anything else ends the link and is retried.
    if (!m_attached) {
        if (message.type == CollectorMessageType::Hello &&
            message.body.value(QStringLiteral("protocol")).isInteger()) {
            m_attached = true;
            emit attached(message.body);
        } else if (message.type == CollectorMessageType::Refusal) {
            const QString text = message.body.value(QStringLiteral("text")).toString();
            // stop() rather than lose(), so a refused window never tries again.
            stop();
            emit refused(text);
        } else {
            lose(QStringLiteral("the collector sent no proper Hello"));
        }
        return;
    }
    switch (message.type) {
    case CollectorMessageType::State:
        emit stateReceived(message.body);
        return;
    case CollectorMessageType::Change:
        emit changeReceived(message.body);
        return;
    case CollectorMessageType::Answer: {
        const auto found = m_pending.find(message.requestId);
        if (found == m_pending.end())
            break;
        // Taken out of the map before it is called, so a callback that sends another request or
        // stops the client does not work on an entry still being used.
        const auto done = std::move(found->second);
        m_pending.erase(found);
        done(message.body);
        return;
    }
    default:
        break;
    }
    // An Answer to no open request, or a type a collector does not send once attached, ends the
    // link.
    lose(QStringLiteral("unexpected message from the collector"));
}

void CollectorClient::lose(const QString& reason) {
    // Without a connection there is nothing to lose, so detached() is said once per link.
    if (!m_connection)
        return;
    releaseConnection();
    m_attached = false;
    failPending(linkLostText());
    emit detached(reason);
    if (m_running)
        m_retry.start();
}

void CollectorClient::releaseConnection() {
    if (!m_connection)
        return;
    // Disconnected first, so close() cannot come back here through closed(); deleted later because
    // this can run inside the connection's own received() signal.
    m_connection->disconnect(this);
    m_connection->close();
    m_connection->deleteLater();
    m_connection = nullptr;
}

void CollectorClient::failPending(const QString& text) {
    if (m_pending.empty())
        return;
    // Moved out, so requests sent from the callbacks go into an empty map and are not failed with
    // these.
    auto pending = std::move(m_pending);
    m_pending.clear();
    // From the event loop, so that a callback that sends again finds the link as it is now.
    QMetaObject::invokeMethod(
        this,
        [pending = std::move(pending), text] {
            for (const auto& [id, done] : pending)
                done(errorBody(text));
        },
        Qt::QueuedConnection);
}
