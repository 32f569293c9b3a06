#pragma once

#include "base/accesspolicy.h"
#include "collector/collectorcodec.h"
#include "collector/collectorstate.h"
#include "collector/servicestatus.h"
#include "platform/accounts.h"
#include "shell/programcore.h"

#include <QCborMap>
#include <QObject>

#include <functional>
#include <memory>
#include <set>

class CycleImageSource;
class LogThrottle;
class ModbusTcpServer;
class MqttPublisher;
class QTimer;
class VerifyRunner;

// What runs in kdm-collector: the program's core, unattended (collection starts with Autoscan and
// a port that is not there yet is waited for), with a view that keeps every value for the windows,
// the boxes the core owes the operator turned into log lines and window notices, and the operator's
// actions that windows send carried out on the core. What it does is summed up for the service
// manager's status line.
//
// Each request is checked where it enters: the window's account is read from its connection (the
// system's word, never the window's) and its groups looked up at that moment; an action its role
// does not allow is refused with the group that would allow it and recorded; an allowed one is
// carried out with the person as the trail's current actor.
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

    // A window's request body from `peer`, checked and carried out: the Answer body, with the
    // window's access as it stands now.
    QCborMap handleRequest(int clientId, const PeerCredentials& peer, const QCborMap& body);
    // A window went away: what it asked for only while attached (the I/O reading, a check) ends
    // with it.
    void clientDetached(int clientId);

    // The Modbus TCP server, when [ModbusTCP] switches it on; else null.
    const ModbusTcpServer* gateway() const { return m_gateway; }
    // The MQTT publisher, when [MQTT] switches it on; else null.
    const MqttPublisher* mqtt() const { return m_mqtt; }
    // What the window of `peer` may do, as it is told (at attach and with every answer).
    QCborMap accessOf(const PeerCredentials& peer);

    // Tests put their own accounts and groups in place of the system's.
    using AccountResolver = std::function<SystemAccount(const PeerCredentials&)>;
    void setAccountResolver(AccountResolver resolver) { m_accountOf = std::move(resolver); }
    void setRoleGroups(const RoleGroups& groups) { m_groups = groups; }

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
    // The check a window asked for: its progress and its report, for that window only.
    void verifyProgressed(int clientId, qint64 done, qint64 total);
    void verifyFinished(int clientId, const AuditVerifier::Report& report);

private:
    struct Person {
        SystemAccount account;
        AccessRole role = AccessRole::None;
        AuditActor actor;
    };
    Person personOf(const PeerCredentials& peer);
    Permission permissionOf(const Person& person, AccessAction action) const;
    QCborMap carryOut(int clientId, const CollectorRequest& request);
    void connectCore();
    void passNotices();
    // Writes the settings the windows changed, so that they outlive a kill.
    QString saveChangedSettings();
    // The Modbus TCP server over the core's image, when the configuration file switches it on;
    // a port it cannot listen on is tried again every few seconds.
    void startGateway();
    void listenGateway();
    // The server's state in the line's statistics, which the windows show.
    void showGatewayState();
    // The MQTT publisher, when [MQTT] switches it on: the table's changes from the outbox, the
    // live weight and the line's state. Switched off, it no longer holds back the outbox's trims.
    void startMqtt();
    // [ModbusTCP] and [MQTT] as a window set them: written by the core, then each server whose
    // section changed stopped and started again with it (clients of the Modbus TCP server
    // connect again; the publisher resumes after its saved position).
    QCborMap setUpGateways(const GatewaySettings& chosen);
    void stopGateway();
    void stopMqtt();
    // The inputs and outputs are read while a window or a gateway client wants them.
    void updateIoWanted();
    QCborMap deleteRows(const QList<qint64>& rowids, const QString& reason);
    // The table, its -wal and -shm and kdm.ini: readable, not writable, for the collector's group.
    void keepFilesFromTheGroup();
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
    MqttPublisher* m_mqtt = nullptr;
    AccountResolver m_accountOf = &accountOf;
    RoleGroups m_groups;
    VerifyRunner* m_verifier;
    int m_verifyClient = 0;
    // Refused requests are a window's doing, at its pace: a few lines a minute reach the log.
    LogThrottle* m_refusals;
    QString m_line;
    std::optional<qint32> m_lastNumber;
    QDateTime m_lastTime;
    CentralStatus m_central;
    bool m_stuck = false;
};
