#pragma once

#include "base/mqttsettings.h"
#include "central/centraloutbox.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>

class MosquittoClient;
class QTimer;

// Publishes the line to an MQTT broker: every change of the weighings table (a weighing stored,
// corrected, deleted) from the outbox the central forwarding uses too, the live weight and the
// line's state retained on their own topics, and online/offline through the broker's last will.
//
// The outbox's entries go out with QoS 1; the position up to which the broker has acknowledged
// every one is kept in the table file beside the outbox, so that a broker away, a collector killed
// or restarted resumes after it: nothing is lost, and what is sent twice carries the same key.
// No trim of the outbox removes an entry before it is acknowledged. The publisher trims the outbox
// itself only while `mayTrim` says so (no central forwarding, which trims on its own).
//
// A broker that cannot be reached or refuses the client is tried again after 1 s, doubling up to
// 30 s; each change of the state is one line in the log.
class MqttPublisher : public QObject {
    Q_OBJECT

public:
    enum class State { Connecting, Connected, Unreachable, Refused, Failed };
    struct Status {
        State state = State::Connecting;
        QString broker; // "host:port"
        qint64 backlog = 0;
        QDateTime lastPublished; // local time of the last acknowledged change
        bool operator==(const Status&) const = default;
    };
    struct Pacing {
        int firstRetryMs = 1000;
        int maxRetryMs = 30'000;
        int idleMs = 500;         // how often an outbox with nothing new is looked at
        int liveMinMs = 250;      // the live weight at most this often
        int window = 200;         // changes sent and not yet acknowledged at once
        int chunk = 500;          // changes read from the outbox at once, ahead of sending
        int positionSaveMs = 200; // how often the acknowledged position is written
        int lastSeqMs = 2000;     // how old the outbox's newest seq may be for the backlog shown
    };
    using WriteLog = std::function<void(const QString&)>;

    MqttPublisher(MqttSettings settings, QString tableFile, WriteLog writeLog, Pacing pacing,
                  QObject* parent = nullptr);
    MqttPublisher(MqttSettings settings, QString tableFile, WriteLog writeLog,
                  QObject* parent = nullptr)
        : MqttPublisher(std::move(settings), std::move(tableFile), std::move(writeLog), Pacing{},
                        parent) {}
    ~MqttPublisher() override;

    // Whether the publisher may trim what it has published from the outbox; asked at each save.
    void setTrimAllowed(std::function<bool()> mayTrim) { m_mayTrim = std::move(mayTrim); }

    void start();
    // Says offline and goodbye to the broker, as far as that goes without waiting.
    void stop();

    const Status& status() const { return m_status; }
    const MqttSettings& settings() const { return m_settings; }

    // The reader's name in the outbox's positions.
    static QString readerName() { return QStringLiteral("mqtt"); }

public slots:
    // The table changed: new entries are in the outbox.
    void tableChanged();
    void setLiveWeight(double weight);
    void liveWentStale();
    void setLinkState(const QString& state);

signals:
    void statusChanged(const Status& status);

private:
    bool openOutbox();
    void connectToBroker();
    void brokerConnected();
    void brokerDisconnected(const QString& reason, bool refused);
    void acknowledged(int messageId);
    void pump();
    void savePosition();
    void sendLive();
    void sendLink();
    bool sendRetained(const QByteArray& topic, const QByteArray& payload);
    void setState(State state, const QString& logLine);
    void refreshStatus();

    MqttSettings m_settings;
    QString m_tableFile;
    WriteLog m_writeLog;
    Pacing m_pacing;
    std::function<bool()> m_mayTrim;
    std::unique_ptr<CentralOutbox> m_outbox;
    MosquittoClient* m_client = nullptr;
    bool m_connected = false;
    bool m_stopped = false;
    QTimer* m_retry;
    QTimer* m_pump;
    QTimer* m_save;
    QTimer* m_live;
    int m_retryMs = 0;
    QString m_failure; // the last reason logged, so that each is told once

    qint64 m_position = 0; // every change up to it acknowledged (and saved, or about to be)
    qint64 m_savedPosition = 0;
    qint64 m_sentUpTo = 0; // the last change handed to the client
    // Read from the outbox after m_sentUpTo, not yet sent: each acknowledgement lets the next one
    // go at once (it carries the TCP acknowledgement back), without a query of its own.
    std::deque<OutboxEntry> m_ahead;
    std::set<qint64> m_unacked;
    bool m_acknowledgedSinceSave = false;
    QHash<int, qint64> m_seqOfMessage;

    // The newest seq of the outbox as last learnt: from a read that reached the end of it, else
    // from its count, which reads the whole outbox and is asked at most every lastSeqMs.
    qint64 m_lastSeq = 0;
    QElapsedTimer m_lastSeqLearnt;

    std::optional<double> m_weight;
    bool m_weightCurrent = false;
    bool m_liveDirty = false;
    QElapsedTimer m_liveSent;
    QString m_link;

    Status m_status;
    std::optional<Status> m_told;
};
