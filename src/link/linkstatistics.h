#pragma once

#include "link/replydiagnosis.h"

#include <QCborMap>
#include <QDateTime>
#include <QString>

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

// What the line to the terminal has done since the counters were started (or reset): requests by
// function, replies taken, every kind of failed exchange, late bytes, reply times and the spells
// in which the link was down. The poll cycle reports each event; the statistics window and the
// log line at exit read it. Everything runs on the user-interface thread.
class LinkStatistics {
public:
    // Times: a monotonic clock in microseconds (reply times and lengths) and the wall clock (when
    // an outage began, when counting began).
    using MonotonicClock = std::function<qint64()>;
    using WallClock = std::function<QDateTime()>;

    // Reply times are kept for this many of the latest accepted replies.
    static constexpr int ReplyTimeWindow = 1000;
    // Outages are listed back to this many; their count and total length cover all of them.
    static constexpr int OutageListLength = 100;

    struct Outage {
        QDateTime start;                // the first failed exchange of the spell
        qint64 startUs = 0;             // the same on the monotonic clock
        std::optional<qint64> lengthUs; // until the next accepted reply; empty while it lasts
    };

    // The collector's Modbus TCP server, shown beside the line it serves the image of.
    struct ModbusServer {
        QString address; // "127.0.0.1:1502"
        bool listening = false;
        int clients = 0;
        quint64 requests = 0;
        quint64 exceptions = 0;
        quint64 closedClients = 0; // for their framing, their silence or the client limit
        bool operator==(const ModbusServer&) const = default;
    };

    // The collector's MQTT publisher: the broker, whether it is connected, the changes of the
    // table not yet acknowledged, and when the last one was.
    struct MqttPublisher {
        QString broker; // "host:port"
        bool connected = false;
        qint64 backlog = 0;
        QDateTime lastPublished; // invalid: nothing published since the start
        bool operator==(const MqttPublisher&) const = default;
    };

    struct ReplyTimes {
        int samples = 0; // 0: no reply timed yet
        double minMs = 0, medianMs = 0, maxMs = 0;
    };

    LinkStatistics();
    // Replaces the clocks (tests); also restarts the count from now.
    void setClocks(MonotonicClock monotonicUs, WallClock wall);

    // Events, as the poll cycle sees them.
    void requestSent(quint8 function);
    // A byte of an awaited reply arrived.
    void replyByteReceived();
    // Bytes that no awaited reply used: arrived while none was awaited, or kept from a rejected
    // reply until the next request went out. Dropped.
    void lateByteDropped(quint64 count = 1);
    void replyAccepted(bool fromOtherAddress);
    void exchangeFailed(ReplyDiagnosis diagnosis);
    // The link counts as down now; its spell began with the first failure of the run.
    void linkWentDown();
    void linkCameBack();
    // An outage is going on.
    bool isDown() const { return m_down; }
    // Collection stopped: nothing is polled, so the line is neither up nor down. An outage going
    // on ends now, and failures before the stop begin no later outage.
    void collectionStopped();

    // Starts counting afresh (the "Сбросить" button); an outage still going on stays listed.
    void reset();

    // The counters.
    quint64 requests(quint8 function) const;
    quint64 requestsTotal() const;
    quint64 accepted() const { return m_accepted; }
    quint64 fromOtherAddress() const { return m_otherAddress; }
    quint64 failures(ReplyFault fault) const { return m_failures[size_t(fault)]; }
    // Exception replies by their code.
    const std::map<quint8, quint64>& exceptions() const { return m_exceptions; }
    quint64 lateBytes() const { return m_lateBytes; }
    // Exchanges that ended, accepted or failed.
    quint64 exchanges() const;
    ReplyTimes replyTimes() const;
    // The latest outages, oldest first; the last one may still be going on.
    const std::deque<Outage>& outages() const { return m_outages; }
    int outageCount() const { return m_outageCount; }
    // Total length of the outages, the one going on counted up to now.
    qint64 outageTotalUs() const;
    // How long the outage going on has lasted; empty when the link is up.
    std::optional<qint64> currentOutageUs() const;
    QDateTime countingSince() const { return m_since; }
    qint64 countingForUs() const { return nowUs() - m_sinceUs; }
    QDateTime startedAt() const { return m_started; }
    qint64 runningForUs() const { return nowUs() - m_startedUs; }

    // The server's state as it reports it; empty while there is none (switched off, or a window
    // collecting by itself). Not touched by reset(): the counters are the server's own.
    void setModbusServer(std::optional<ModbusServer> server) { m_modbusServer = std::move(server); }
    const std::optional<ModbusServer>& modbusServer() const { return m_modbusServer; }
    void setMqttPublisher(std::optional<MqttPublisher> publisher) {
        m_mqttPublisher = std::move(publisher);
    }
    const std::optional<MqttPublisher>& mqttPublisher() const { return m_mqttPublisher; }

    // All counters in one line for the event log.
    QString logLine() const;

    // The counters as they are now, for a window that shows the line of another process (a
    // collector's): moments are kept as their age, so the copy goes on with its own clocks.
    QCborMap snapshot() const;
    // Takes over a snapshot() in place of the counters; what does not fit its place is left out.
    void restore(const QCborMap& snapshot);

private:
    qint64 nowUs() const { return m_monotonic(); }

    MonotonicClock m_monotonic;
    WallClock m_wall;
    QDateTime m_started;
    qint64 m_startedUs = 0;
    QDateTime m_since;
    qint64 m_sinceUs = 0;

    std::map<quint8, quint64> m_requests;
    quint64 m_accepted = 0;
    quint64 m_otherAddress = 0;
    std::array<quint64, size_t(ReplyFault::LeftoverBytes) + 1> m_failures{}; // by ReplyFault
    std::map<quint8, quint64> m_exceptions;
    quint64 m_lateBytes = 0;

    std::optional<qint64> m_sentUs;     // the latest request went out
    std::optional<qint64> m_lastByteUs; // the latest byte of the awaited reply arrived
    std::vector<qint64> m_replyTimesUs; // a ring of the latest ReplyTimeWindow
    size_t m_replyTimeNext = 0;

    std::optional<qint64> m_firstFailureUs; // of the run of failures going on
    std::optional<QDateTime> m_firstFailure;
    std::deque<Outage> m_outages;
    int m_outageCount = 0;
    qint64 m_outageTotalUs = 0; // of the outages that ended
    bool m_down = false;
    std::optional<ModbusServer> m_modbusServer;
    std::optional<MqttPublisher> m_mqttPublisher;
};
