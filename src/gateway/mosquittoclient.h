#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

struct mosquitto;
class QSocketNotifier;
class QTimer;

// One MQTT connection through libmosquitto, driven by the event loop of the thread it lives on:
// its socket watched by notifiers, its reads and writes made when the socket is ready, its pings
// by a timer. No call waits for the network: a host name is looked up by Qt first, the TCP connect
// and the TLS handshake go on in the background. One object per connection attempt: after
// disconnected() it is done, and the owner makes a new one to try again.
//
// With TLS the broker's certificate must chain to the CA file and name the host asked for.
class MosquittoClient : public QObject {
    Q_OBJECT

public:
    struct Options {
        QString clientId;
        QString host;
        int port = 1883;
        int keepAlive = 30;
        QString user;
        QString password;
        bool tls = false;
        QString caFile;
        QString certFile;
        QString keyFile;
        // The message the broker publishes when the connection ends without a goodbye.
        QByteArray willTopic;
        QByteArray willPayload;
        // Messages sent and not yet acknowledged at once.
        int maxInflight = 100;
    };

    explicit MosquittoClient(Options options, QObject* parent = nullptr);
    ~MosquittoClient() override;

    // Starts the attempt; its end comes as connected() or disconnected().
    void open();
    // Says goodbye to the broker (no last will then); disconnected() follows.
    void close();

    // Queues a message; its id, or -1 with `error` set when the client cannot take it. QoS 1:
    // published(id) when the broker has acknowledged it.
    int publish(const QByteArray& topic, const QByteArray& payload, int qos, bool retain,
                QString& error);

signals:
    void connected();
    void published(int messageId);
    // The attempt or the connection ended; the reason in English, and whether the broker
    // refused this client (its name, password or certificate) rather than being unreachable.
    void disconnected(const QString& reason, bool refused);

private:
    void connectTo(const QString& address);
    void watchSocket();
    void readReady();
    void writeReady();
    void tick();
    // After every call into the library: whether it wants to write, and whether it failed.
    void afterCall(int rc);
    void fail(const QString& reason, bool refused = false);

    static void onConnect(mosquitto*, void* self, int rc);
    static void onDisconnect(mosquitto*, void* self, int rc);
    static void onPublish(mosquitto*, void* self, int mid);

    Options m_options;
    mosquitto* m_mosq = nullptr;
    void* m_sslContext = nullptr;
    QSocketNotifier* m_read = nullptr;
    QSocketNotifier* m_write = nullptr;
    QTimer* m_timer;
    bool m_done = false;
    bool m_closing = false;
};
