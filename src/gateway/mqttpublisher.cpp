#include "gateway/mqttpublisher.h"

#include "central/centraloutbox.h"
#include "gateway/mosquittoclient.h"
#include "gateway/mqttmessages.h"

#include <QTimer>

namespace M = MqttMessages;

MqttPublisher::MqttPublisher(MqttSettings settings, QString tableFile, WriteLog writeLog,
                             Pacing pacing, QObject* parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_tableFile(std::move(tableFile))
    , m_writeLog(std::move(writeLog))
    , m_pacing(pacing)
    , m_retry(new QTimer(this))
    , m_pump(new QTimer(this))
    , m_save(new QTimer(this))
    , m_live(new QTimer(this)) {
    m_status.broker = QStringLiteral("%1:%2").arg(m_settings.Host).arg(m_settings.Port);
    m_retry->setSingleShot(true);
    connect(m_retry, &QTimer::timeout, this, &MqttPublisher::start);
    m_pump->setInterval(m_pacing.idleMs);
    connect(m_pump, &QTimer::timeout, this, &MqttPublisher::tableChanged);
    m_save->setSingleShot(true);
    m_save->setInterval(m_pacing.positionSaveMs);
    connect(m_save, &QTimer::timeout, this, &MqttPublisher::savePosition);
    m_live->setSingleShot(true);
    connect(m_live, &QTimer::timeout, this, &MqttPublisher::sendLive);
}

MqttPublisher::~MqttPublisher() {
    stop();
}

void MqttPublisher::start() {
    if (m_stopped || m_client)
        return;
    if (!m_outbox && !openOutbox())
        return;
    m_pump->start();
    MosquittoClient::Options o;
    o.clientId = m_settings.ClientId;
    o.host = m_settings.Host;
    o.port = m_settings.Port;
    o.keepAlive = m_settings.KeepAlive;
    o.user = m_settings.User;
    o.password = m_settings.password();
    o.tls = m_settings.Tls;
    o.caFile = m_settings.CaFile;
    o.certFile = m_settings.CertFile;
    o.keyFile = m_settings.KeyFile;
    o.willTopic = M::statusTopic(m_settings.TopicRoot);
    o.willPayload = M::statusPayload(m_settings.Station, false);
    o.maxInflight = m_pacing.window + 10; // the retained messages beside the changes
    m_client = new MosquittoClient(o, this);
    connect(m_client, &MosquittoClient::connected, this, &MqttPublisher::brokerConnected);
    connect(m_client, &MosquittoClient::disconnected, this, &MqttPublisher::brokerDisconnected);
    connect(m_client, &MosquittoClient::published, this, &MqttPublisher::acknowledged);
    m_client->open();
}

bool MqttPublisher::openOutbox() {
    auto outbox = std::make_unique<CentralOutbox>(m_tableFile);
    QString reason = outbox->open();
    if (reason.isEmpty() && !outbox->isInstalled())
        reason = outbox->install();
    CentralOutbox::Position position;
    if (reason.isEmpty()) {
        position = outbox->readerPosition(readerName());
        reason = position.error;
    }
    if (!reason.isEmpty()) {
        setState(State::Failed,
                 QStringLiteral("MQTT: не удалось подготовить очередь изменений таблицы отвесов "
                                "\"%1\": %2")
                     .arg(m_tableFile, reason));
        m_retryMs =
            m_retryMs == 0 ? m_pacing.firstRetryMs : std::min(m_retryMs * 2, m_pacing.maxRetryMs);
        m_retry->start(m_retryMs);
        return false;
    }
    m_outbox = std::move(outbox);
    m_position = m_savedPosition = m_sentUpTo = position.seq;
    refreshStatus();
    return true;
}

void MqttPublisher::brokerConnected() {
    m_connected = true;
    m_retryMs = 0;
    m_sentUpTo = m_position;
    m_ahead.clear();
    refreshStatus();
    setState(State::Connected,
             QStringLiteral("MQTT: связь с брокером %1 установлена, к отправке изменений таблицы "
                            "отвесов: %2")
                 .arg(m_status.broker)
                 .arg(m_status.backlog));
    sendRetained(M::statusTopic(m_settings.TopicRoot), M::statusPayload(m_settings.Station, true));
    if (!m_link.isEmpty())
        sendLink();
    m_liveDirty = m_weight.has_value();
    sendLive();
    pump();
}

void MqttPublisher::brokerDisconnected(const QString& reason, bool refused) {
    m_connected = false;
    m_client->deleteLater();
    m_client = nullptr;
    // What was not acknowledged goes again after the position, with the same keys.
    m_unacked.clear();
    m_seqOfMessage.clear();
    m_sentUpTo = m_position;
    m_ahead.clear();
    savePosition();
    if (m_stopped)
        return;
    m_retryMs =
        m_retryMs == 0 ? m_pacing.firstRetryMs : std::min(m_retryMs * 2, m_pacing.maxRetryMs);
    if (refused)
        setState(State::Refused,
                 QStringLiteral("MQTT: брокер %1 не принял подключение (%2): проверьте имя "
                                "пользователя, пароль и сертификаты в разделе [MQTT] файла "
                                "kdm.ini. Повтор с паузой от 1 до 30 с.")
                     .arg(m_status.broker, reason));
    else
        setState(State::Unreachable,
                 QStringLiteral("MQTT: нет связи с брокером %1 (%2). Повтор с паузой от 1 до "
                                "30 с; изменения таблицы отвесов ждут в очереди.")
                     .arg(m_status.broker, reason));
    m_retry->start(m_retryMs);
}

void MqttPublisher::acknowledged(int messageId) {
    const auto found = m_seqOfMessage.constFind(messageId);
    if (found == m_seqOfMessage.constEnd())
        return; // a retained message: nothing to keep
    const qint64 seq = *found;
    m_seqOfMessage.erase(found);
    m_unacked.erase(seq);
    // Acknowledgements may come out of order: the position stops before the first one missing.
    m_position = m_unacked.empty() ? m_sentUpTo : *m_unacked.begin() - 1;
    m_acknowledgedSinceSave = true;
    if (!m_save->isActive())
        m_save->start();
    pump();
}

void MqttPublisher::tableChanged() {
    if (!m_outbox)
        return;
    pump();
    refreshStatus();
}

void MqttPublisher::pump() {
    if (!m_connected || !m_client)
        return;
    while (int(m_unacked.size()) < m_pacing.window) {
        if (m_ahead.empty()) {
            const qint64 after = m_sentUpTo;
            const CentralOutbox::Chunk chunk = m_outbox->read(after, m_pacing.chunk);
            if (!chunk.error.isEmpty()) {
                setState(State::Failed,
                         QStringLiteral("MQTT: не удалось прочитать очередь изменений таблицы "
                                        "отвесов: ") +
                             chunk.error);
                return;
            }
            if (chunk.entries.size() < m_pacing.chunk) {
                // The end of the outbox: its newest seq, without a count.
                m_lastSeq =
                    std::max(m_lastSeq,
                             chunk.entries.isEmpty() ? m_sentUpTo : chunk.entries.constLast().seq);
                m_lastSeqLearnt.start();
            }
            if (chunk.entries.isEmpty())
                return;
            m_ahead.assign(chunk.entries.cbegin(), chunk.entries.cend());
        }
        const OutboxEntry& entry = m_ahead.front();
        QString error;
        const int mid =
            m_client->publish(M::changeTopic(m_settings.TopicRoot, entry.seq),
                              M::changePayload(m_settings.Station, entry), 1, false, error);
        if (mid < 0)
            return; // the connection is going: the disconnect resends from the position
        m_seqOfMessage.insert(mid, entry.seq);
        m_unacked.insert(entry.seq);
        m_sentUpTo = entry.seq;
        m_ahead.pop_front();
    }
}

void MqttPublisher::savePosition() {
    if (!m_outbox)
        return;
    // Read once a save, not once a message: the local time is a system call.
    if (std::exchange(m_acknowledgedSinceSave, false))
        m_status.lastPublished = QDateTime::currentDateTime();
    if (m_position != m_savedPosition) {
        if (const QString error = m_outbox->setReaderPosition(readerName(), m_position);
            !error.isEmpty()) {
            // Kept in memory: the next save tries again; a kill meanwhile only sends some twice.
            setState(m_status.state, QStringLiteral("MQTT: не удалось записать, до какого "
                                                    "изменения отправлено: ") +
                                         error);
            return;
        }
        m_savedPosition = m_position;
        if (m_mayTrim && m_mayTrim())
            m_outbox->trimThrough(m_position);
    }
    refreshStatus();
}

void MqttPublisher::setLiveWeight(double weight) {
    if (m_weight == weight && m_weightCurrent)
        return;
    m_weight = weight;
    m_weightCurrent = true;
    m_liveDirty = true;
    sendLive();
}

void MqttPublisher::liveWentStale() {
    if (!m_weightCurrent)
        return;
    m_weightCurrent = false;
    m_liveDirty = m_weight.has_value();
    sendLive();
}

void MqttPublisher::sendLive() {
    if (!m_liveDirty || !m_connected)
        return;
    // At most every liveMinMs: the latest value when the pause is over.
    if (m_liveSent.isValid() && m_liveSent.elapsed() < m_pacing.liveMinMs) {
        if (!m_live->isActive())
            m_live->start(int(m_pacing.liveMinMs - m_liveSent.elapsed()));
        return;
    }
    if (sendRetained(M::weightTopic(m_settings.TopicRoot),
                     M::weightPayload(m_settings.Station, *m_weight, m_weightCurrent,
                                      QDateTime::currentDateTime()))) {
        m_liveDirty = false;
        m_liveSent.start();
    }
}

void MqttPublisher::setLinkState(const QString& state) {
    if (state == m_link)
        return;
    m_link = state;
    sendLink();
}

void MqttPublisher::sendLink() {
    if (m_connected)
        sendRetained(M::linkTopic(m_settings.TopicRoot),
                     M::linkPayload(m_settings.Station, m_link, QDateTime::currentDateTime()));
}

bool MqttPublisher::sendRetained(const QByteArray& topic, const QByteArray& payload) {
    QString error;
    return m_client && m_client->publish(topic, payload, 1, true, error) >= 0;
}

void MqttPublisher::stop() {
    if (m_stopped)
        return;
    m_stopped = true;
    m_retry->stop();
    m_pump->stop();
    m_live->stop();
    m_save->stop();
    savePosition();
    if (m_client) {
        // A goodbye ends the session without the last will: the status says offline itself.
        if (m_connected)
            sendRetained(M::statusTopic(m_settings.TopicRoot),
                         M::statusPayload(m_settings.Station, false));
        m_client->close();
    }
}

void MqttPublisher::setState(State state, const QString& logLine) {
    // One line per change: the same failure tried again says nothing new.
    if (logLine != m_failure || state != m_status.state) {
        m_failure = state == State::Connected ? QString() : logLine;
        if (m_writeLog && !logLine.isEmpty())
            m_writeLog(logLine);
    }
    m_status.state = state;
    refreshStatus();
}

void MqttPublisher::refreshStatus() {
    if (m_outbox &&
        (!m_lastSeqLearnt.isValid() || m_lastSeqLearnt.elapsed() > m_pacing.lastSeqMs)) {
        if (const CentralOutbox::Count count = m_outbox->count(); count.error.isEmpty()) {
            m_lastSeq = count.lastSeq;
            m_lastSeqLearnt.start();
        }
    }
    if (m_outbox)
        m_status.backlog = std::max<qint64>(0, m_lastSeq - m_position);
    if (m_told == m_status)
        return;
    m_told = m_status;
    emit statusChanged(m_status);
}
