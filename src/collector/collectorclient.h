#pragma once

#include "collector/collectorprotocol.h"

#include <QCborMap>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <map>

class LocalConnection;

// The window's end of the link: attaches to the collector of a data folder, receives its state and
// sends the operator's requests. It checks the collector as the collector checks it: Hello first,
// only the messages a collector sends, each within the size limit; anything else ends the link.
class CollectorClient : public QObject {
    Q_OBJECT

public:
    explicit CollectorClient(QObject* parent = nullptr);
    ~CollectorClient() override;

    // Connects to the collector of `dataFolder`; when not reachable or when the link drops, tries
    // again every retryMs (default 1000) until stop(). Returns whether the first connect worked.
    // The Hello carries `helloBody` ("program", "user"), with "version" added unless it has one.
    // After a Refusal it tries no more (a collector of another version stays one).
    bool start(const QString& dataFolder, const QCborMap& helloBody);
    void stop();
    bool isAttached() const;
    // Sends a Request; `done` gets the Answer's body, or {"error": "<Russian text>"} when the
    // link drops before the answer. Returns the request id (0 when not attached: done is called
    // with the error at once, from the event loop).
    quint64 request(const QCborMap& body, std::function<void(const QCborMap&)> done);
    void setRetryInterval(int ms);

signals:
    void attached(const QCborMap& serverHello); // with "protocol" and what the collector adds
    void refused(const QString& text);          // the server's Refusal text
    void detached(const QString& reason);       // for the log (English)
    void stateReceived(const QCborMap& body);   // State messages (the whole state after attach)
    void changeReceived(const QCborMap& body);  // Change messages

private:
    bool connectNow();
    void takeBytes(const QByteArray& bytes);
    void take(const CollectorMessage& message);
    // Ends the link (this side's decision or the other's): fails the open requests, says
    // detached() and tries again later unless stopped.
    void lose(const QString& reason);
    void releaseConnection();
    void failPending(const QString& text);

    QString m_address;
    QCborMap m_helloBody;
    LocalConnection* m_connection = nullptr;
    CollectorMessageDecoder m_decoder;
    bool m_running = false;
    bool m_attached = false;
    QTimer m_retry;
    quint64 m_nextRequestId = 1;
    std::map<quint64, std::function<void(const QCborMap&)>> m_pending;
};
