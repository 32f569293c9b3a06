#pragma once

#include "central/centralstatus.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QTimer;

// What a collector is doing, as the service manager's status line shows it.
struct CollectorStatus {
    enum class Port {
        Collecting, // open, the terminal answers
        NoAnswer,   // open, the terminal does not answer
        Waiting,    // collection is on, the port cannot be opened and is waited for
        Off,        // collection is switched off
    };
    QString line;     // the data folder's name ("line1")
    QString portName; // the device or server ("/dev/ttyUSB0", "COM3", "tcp://host:502")
    Port port = Port::Off;
    bool portOpen = false;            // with Port::Off: whether the port is open all the same
    QString waitReason;               // with Port::Waiting: why the port does not open
    bool stuck = false;               // collection is on and its cycle has not turned for a while
    std::optional<qint32> lastNumber; // the table's last weighing: its number and time
    QDateTime lastTime;
    CentralStatus central;
};

// The status line, what an administrator reads first in `systemctl status`: the line, the state
// of its port, the last weighing stored with its number and the terminal's time of it, and the
// central database's backlog, e.g.
// "line1 | порт /dev/ttyUSB0 открыт, сбор данных идет | последний отвес №1042 от 12.05.2025
// 14:03:09 | Центр: связь есть, ждут 3 изменения".
QString collectorStatusText(const CollectorStatus& status);

// Sends the status line to the service manager on change, at most once every `minIntervalMs`: a
// change within that time is sent when it has passed (the latest text then), so a busy line never
// floods the manager, and the line shown is never older than that.
class ServiceStatusLine : public QObject {
    Q_OBJECT

public:
    static constexpr int MinIntervalMs = 5000;

    // `clock`: milliseconds, only differences count.
    explicit ServiceStatusLine(std::function<qint64()> clock, int minIntervalMs = MinIntervalMs,
                               QObject* parent = nullptr);

    // The status line as it is now; sent at once, later, or not at all when unchanged.
    void update(const QString& text);
    // Sends a text held back when its time has come (the timer does it; tests call it).
    void sendDue();
    // A text is held back until sendDue.
    bool isHolding() const { return m_held.has_value(); }

signals:
    // The text to give the service manager now.
    void statusChanged(const QString& text);

private:
    void send(const QString& text);

    std::function<qint64()> m_clock;
    int m_minIntervalMs;
    QTimer* m_timer;
    std::optional<qint64> m_sentAt;
    QString m_sent;
    std::optional<QString> m_held;
};
