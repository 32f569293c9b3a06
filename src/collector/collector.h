#pragma once

#include "collector/collectorstate.h"
#include "collector/servicestatus.h"
#include "shell/programcore.h"

#include <QCborMap>
#include <QObject>

#include <memory>
#include <set>

class CycleImageSource;
class LogThrottle;
class ModbusTcpServer;
class QTimer;

// What runs in kdm-collector: the program's core, unattended (collection starts with Autoscan and
// a port that is not there yet is waited for), with a view that keeps every value for the windows,
// the boxes the core owes the operator turned into log lines and window notices, and the operator's
// actions that windows send carried out on the core. What it does is summed up for the service
// manager's status line.
class Collector : public QObject {
    Q_OBJECT

public:
    explicit Collector(const ProgramPaths& paths, ProgramCoreSeams seams = {},
                       QObject* parent = nullptr);
    ~Collector() override;

    // The core's start-up; the operator's text of what ended it, else empty.
    QString start();
    void close();

    CollectorState& state() { return *m_state; }
    ProgramCore& core() { return *m_core; }

    // A window's request body, checked and carried out: the Answer body.
    QCborMap handleRequest(int clientId, const QCborMap& body);
    // A window went away: what it asked for only while attached (the I/O reading) ends with it.
    void clientDetached(int clientId);

    // The Modbus TCP server, when [ModbusTCP] switches it on; else null.
    const ModbusTcpServer* gateway() const { return m_gateway; }

    // A log line of the collector's own, in the core's log.
    void writeLog(const QString& text) { m_core->writeLogLine(text); }

    // What the service manager's status line says now.
    CollectorStatus status() const;
    // The poll cycle stopped turning while collection is on (the watchdog is no longer fed), or
    // turns again.
    void setStuck(bool stuck);

signals:
    // Something the status line shows may have changed.
    void statusMayHaveChanged();

private:
    void connectCore();
    void passNotices();
    // Writes the settings the windows changed, so that they outlive a kill.
    QString saveChangedSettings();
    QCborMap deleteRows(const QList<qint64>& rowids);
    // The Modbus TCP server over the core's image, when the configuration file switches it on;
    // a port it cannot listen on is tried again every few seconds.
    void startGateway();
    void listenGateway();
    // The server's state in the line's statistics, which the windows show.
    void showGatewayState();
    // The inputs and outputs are read while a window or a gateway client wants them.
    void updateIoWanted();
    // The table's last weighing, for the status line; read again whenever the table changes.
    void readLastWeighing();

    std::unique_ptr<CollectorState> m_state;
    ProgramCore* m_core;
    std::set<int> m_ioClients;
    CycleImageSource* m_gatewaySource = nullptr;
    ModbusTcpServer* m_gateway = nullptr;
    QTimer* m_gatewayRetry = nullptr;
    QString m_gatewayFailure;
    bool m_gatewayListening = false;
    // Refused requests are a window's doing, at its pace: a few lines a minute reach the log.
    LogThrottle* m_refusals;
    QString m_line;
    std::optional<qint32> m_lastNumber;
    QDateTime m_lastTime;
    CentralStatus m_central;
    bool m_stuck = false;
};
