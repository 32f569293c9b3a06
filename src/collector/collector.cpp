#include "collector/collector.h"

#include "base/logthrottle.h"
#include "base/mqttsettings.h"
#include "base/profilefile.h"
#include "central/centraloutbox.h"
#include "central/centralservice.h"
#include "collector/collectorcodec.h"
#include "gateway/cycleimagesource.h"
#include "gateway/modbustcpserver.h"
#include "gateway/mqttpublisher.h"
#include "link/pollcycle.h"
#include "shell/verifyrunner.h"
#include "weighings/audittrail.h"
#include "weighings/weighingstable.h"
#include "weighings/weighingstore.h"
#include "weighings/weighingswriter.h"

#include <QDir>
#include <QFile>
#include <QTimer>

namespace F = CollectorField;

Collector::Collector(const ProgramPaths& paths, ProgramCoreSeams seams, QObject* parent)
    : QObject(parent)
    , m_state(std::make_unique<CollectorState>())
    , m_core(new ProgramCore(paths, *m_state, std::move(seams), this))
    , m_verifier(new VerifyRunner(this))
    , m_refusals(new LogThrottle([this](const QString& text) { writeLog(text); }, this))
    , m_line(QDir(paths.programFolder).dirName()) {
    // Nobody sees "Com port: недоступен" here and switches collection on by hand.
    m_core->setUnattended(true);
    // What the collector does by itself is the service's, whichever account it runs as.
    m_core->setAutomaticActor(
        {ServiceAccount, AuditRole::Service,
         QStringLiteral("служба: %1, %2").arg(hostName(), processAccount().displayName())});
    connect(m_verifier, &VerifyRunner::progressed, this, [this](qint64 done, qint64 total) {
        emit verifyProgressed(m_verifyClient, done, total);
    });
    connect(m_verifier, &VerifyRunner::finished, this, [this](const AuditVerifier::Report& report) {
        emit verifyFinished(std::exchange(m_verifyClient, 0), report);
    });
    connectCore();
}

Collector::~Collector() {
    // The core refers to the view: it goes first.
    delete m_core;
}

void Collector::connectCore() {
    CollectorState* state = m_state.get();
    connect(state, &CollectorState::logLine, this, &Collector::writeLog);
    connect(&m_core->poll(), &PollCycle::weightRead, state,
            [state](float weight) { state->addEvent(F::WeightRead, double(weight)); });
    connect(&m_core->poll(), &PollCycle::valuesWentStale, state,
            [state] { state->addEvent(F::WentStale, true); });
    connect(&m_core->poll(), &PollCycle::weighingStored, state,
            [state](float weight, quint32 batch) {
                state->addEvent(F::Stored,
                                QCborMap{{F::Weight, double(weight)}, {F::Batch, qint64(batch)}});
            });
    connect(&m_core->store(), &WeighingStore::tableChanged, state,
            [state] { state->addEvent(F::TableChanged, true); });
    connect(&m_core->central(), &CentralService::statusChanged, state,
            [state](const CentralStatus& status) {
                state->setValue(F::Central, encodeCentralStatus(status));
            });
    // The status line follows what the windows are shown, the port's wait, the table and the
    // central database.
    connect(state, &CollectorState::changed, this, &Collector::statusMayHaveChanged);
    connect(&m_core->poll(), &PollCycle::portWaitChanged, this, &Collector::statusMayHaveChanged);
    connect(&m_core->store(), &WeighingStore::tableChanged, this, [this] {
        readLastWeighing();
        emit statusMayHaveChanged();
    });
    connect(&m_core->central(), &CentralService::statusChanged, this,
            [this](const CentralStatus& status) {
                m_central = status;
                emit statusMayHaveChanged();
            });
    // Queued, as the window takes them: the box comes after the handler that owed it.
    connect(&m_core->notices(), &OperatorNotices::noticePosted, this, &Collector::passNotices,
            Qt::QueuedConnection);
}

QString Collector::start() {
    const QString error = m_core->Start();
    m_state->setValue(F::Port, encodePortSettings(m_core->poll().portSettings()));
    if (error.isEmpty()) {
        keepFilesFromTheGroup();
        readLastWeighing();
        startGateway();
        startMqtt();
    }
    return error;
}

void Collector::startMqtt() {
    const MqttSettings settings =
        readMqttSettings(ProfileFile(m_core->paths().IniFileName), m_line);
    if (!settings.Enabled) {
        // A publisher switched off takes nothing more: the central forwarding's trims go on.
        CentralOutbox outbox(m_core->paths().dbFile);
        if (outbox.open().isEmpty() && outbox.isInstalled())
            outbox.forgetReader(MqttPublisher::readerName());
        return;
    }
    m_mqtt = new MqttPublisher(
        settings, m_core->paths().dbFile, [this](const QString& text) { writeLog(text); }, this);
    // The central forwarding trims what it has sent, never past what the broker has: without it
    // the publisher trims itself.
    m_mqtt->setTrimAllowed(
        [this] { return m_core->central().status().state == CentralStatus::State::Off; });
    connect(&m_core->store(), &WeighingStore::tableChanged, m_mqtt, &MqttPublisher::tableChanged);
    connect(&m_core->poll(), &PollCycle::weightRead, m_mqtt,
            [this](float weight) { m_mqtt->setLiveWeight(double(weight)); });
    connect(&m_core->poll(), &PollCycle::valuesWentStale, m_mqtt, &MqttPublisher::liveWentStale);
    const auto showLink = [this] {
        using Port = CollectorStatus::Port;
        static const std::map<Port, QString> names{{Port::Collecting, QStringLiteral("collecting")},
                                                   {Port::NoAnswer, QStringLiteral("no_answer")},
                                                   {Port::Waiting, QStringLiteral("waiting")},
                                                   {Port::Off, QStringLiteral("off")}};
        m_mqtt->setLinkState(names.at(status().port));
    };
    connect(this, &Collector::statusMayHaveChanged, m_mqtt, showLink);
    // Its state in the line's statistics, which the windows show.
    connect(m_mqtt, &MqttPublisher::statusChanged, this, [this](const MqttPublisher::Status& s) {
        m_core->statistics().setMqttPublisher(LinkStatistics::MqttPublisher{
            s.broker, s.state == MqttPublisher::State::Connected, s.backlog, s.lastPublished});
    });
    m_core->statistics().setMqttPublisher(LinkStatistics::MqttPublisher{
        m_mqtt->status().broker, false, m_mqtt->status().backlog, {}});
    showLink();
    m_mqtt->start();
}

void Collector::startGateway() {
    const ModbusGatewaySettings settings =
        readModbusGatewaySettings(ProfileFile(m_core->paths().IniFileName));
    if (!settings.Enabled)
        return;
    PollCycle& poll = m_core->poll();
    m_gatewaySource = new CycleImageSource(poll, {}, this);
    m_gateway = new ModbusTcpServer(
        *m_gatewaySource, settings, [this](const QString& text) { writeLog(text); }, this);
    connect(m_gateway, &ModbusTcpServer::ioAsked, m_gatewaySource, &CycleImageSource::ioAsked);
    connect(m_gatewaySource, &CycleImageSource::ioWantedChanged, this, &Collector::updateIoWanted);
    // A client's command waits behind one being sent or pressed (refused, not queued, and no box
    // for the operator about it), and nothing takes its place until it ends, so that the client
    // is answered with its own command's outcome.
    m_gateway->setCommandStarter([this](qint32 code, const QString& client) {
        // Writes are let through only for the addresses [ModbusTCP] lists, which an administrator
        // set: the trail keeps the client as the one who operated.
        const AuditActor actor{QStringLiteral("Modbus TCP"), accessRoleCode(AccessRole::Operate),
                               QStringLiteral("клиент Modbus TCP: ") + client};
        AuditTrail::ActorScope acting(m_core->trail(), actor);
        return m_core->sendCommand(code, QStringLiteral("слово команды Modbus TCP"), 0,
                                   ProgramCore::CommandClaim::Exclusive);
    });
    connect(&poll, &PollCycle::commandCompleted, m_gateway,
            [this] { m_gateway->commandEnded(true); });
    connect(&poll, &PollCycle::commandFailed, m_gateway,
            [this] { m_gateway->commandEnded(false); });
    connect(m_gateway, &ModbusTcpServer::countersChanged, this, &Collector::showGatewayState);
    m_gatewayRetry = new QTimer(this);
    m_gatewayRetry->setSingleShot(true);
    m_gatewayRetry->setInterval(10'000);
    connect(m_gatewayRetry, &QTimer::timeout, this, &Collector::listenGateway);
    listenGateway();
}

QCborMap Collector::setUpGateways(const GatewaySettings& chosen) {
    const GatewaySettings before = m_core->gatewaySettings();
    if (const QString error = m_core->endGatewaySetup(chosen); !error.isEmpty())
        return errorAnswer(error);
    // What the file gives now is what runs: read back, as at a start.
    const GatewaySettings after = m_core->gatewaySettings();
    if (after.modbus != before.modbus) {
        writeLog(QStringLiteral("Modbus TCP: settings changed by %1; the server starts again")
                     .arg(m_core->trail().currentActor().account));
        stopGateway();
        startGateway();
    }
    if (after.mqtt != before.mqtt) {
        writeLog(QStringLiteral("MQTT: settings changed by %1; the publisher starts again")
                     .arg(m_core->trail().currentActor().account));
        stopMqtt();
        startMqtt();
    }
    return okAnswer();
}

void Collector::stopGateway() {
    if (!m_gateway)
        return;
    // At once, not later: the new server listens on the same port. A client's command under way
    // goes on; its end is answered to nobody.
    delete m_gateway;
    m_gateway = nullptr;
    delete m_gatewayRetry;
    m_gatewayRetry = nullptr;
    delete m_gatewaySource;
    m_gatewaySource = nullptr;
    m_gatewayListening = false;
    m_gatewayFailure.clear();
    updateIoWanted();
    m_core->statistics().setModbusServer(std::nullopt);
}

void Collector::stopMqtt() {
    if (!m_mqtt)
        return;
    // Its position saved and offline said; what it had in flight goes again after a new start.
    m_mqtt->stop();
    delete m_mqtt;
    m_mqtt = nullptr;
    m_core->statistics().setMqttPublisher(std::nullopt);
}

void Collector::listenGateway() {
    const ModbusGatewaySettings& s = m_gateway->settings();
    const QString where = QStringLiteral("%1:%2").arg(s.Address).arg(s.Port);
    QString error;
    m_gatewayListening = m_gateway->listen(error);
    showGatewayState();
    if (m_gatewayListening) {
        writeLog(QStringLiteral("Modbus TCP: listening on %1, unit id %2")
                     .arg(where)
                     .arg(m_gatewaySource->unitId()));
        m_gatewayFailure.clear();
        return;
    }
    // Said once per reason; tried again until it listens.
    if (error != std::exchange(m_gatewayFailure, error))
        writeLog(QStringLiteral("Modbus TCP: cannot listen on %1: %2").arg(where, error));
    m_gatewayRetry->start();
}

void Collector::showGatewayState() {
    const ModbusGatewaySettings& s = m_gateway->settings();
    const ModbusTcpServer::Counters& c = m_gateway->counters();
    m_core->statistics().setModbusServer(LinkStatistics::ModbusServer{
        QStringLiteral("%1:%2").arg(s.Address).arg(s.Port), m_gatewayListening, c.clients,
        c.requests, c.exceptions, c.closedClients});
}

void Collector::updateIoWanted() {
    m_state->setIoWanted(!m_ioClients.empty() || (m_gatewaySource && m_gatewaySource->ioWanted()));
}

void Collector::keepFilesFromTheGroup() {
    // Only the collector changes the line's table and settings: its group (the windows) reads
    // them. A table of an earlier version, made when the group wrote it too, is brought to that
    // at the first start; SQLite gives the -wal and -shm it makes the table's mode.
    const ProgramPaths& paths = m_core->paths();
    const QFileDevice::Permissions readOnlyForGroup =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
    for (const QString& file : {paths.dbFile, paths.dbFile + QStringLiteral("-wal"),
                                paths.dbFile + QStringLiteral("-shm"), paths.IniFileName}) {
        const QFileDevice::Permissions now = QFile::permissions(file);
        if (now & (QFile::WriteGroup | QFile::WriteOther | QFile::ReadOther))
            QFile::setPermissions(file, readOnlyForGroup);
    }
}

void Collector::readLastWeighing() {
    const auto last = m_core->table().writer().lastRow();
    if (!last.ok())
        return; // the status line keeps what it knew; the table's failure is logged elsewhere
    m_lastNumber = last.value ? std::optional(last.value->ID) : std::nullopt;
    m_lastTime = last.value ? last.value->DateTime : QDateTime();
}

CollectorStatus Collector::status() const {
    using Port = CollectorStatus::Port;
    const PollCycle& poll = m_core->poll();
    CollectorStatus s;
    s.line = m_line;
    s.portName = poll.portWait().isWaiting() ? poll.portWait().line() : poll.triedLine();
    s.portOpen = poll.isPortOpen();
    if (!poll.state().Polling) {
        s.port = Port::Off;
    } else if (poll.portWait().isWaiting()) {
        s.port = Port::Waiting;
        s.waitReason = poll.portWait().reason();
    } else {
        s.port = poll.isTerminalSilent() ? Port::NoAnswer : Port::Collecting;
    }
    s.stuck = m_stuck;
    s.lastNumber = m_lastNumber;
    s.lastTime = m_lastTime;
    s.central = m_central;
    return s;
}

void Collector::setStuck(bool stuck) {
    if (stuck == m_stuck)
        return;
    m_stuck = stuck;
    emit statusMayHaveChanged();
}

void Collector::close() {
    if (m_mqtt)
        m_mqtt->stop();
    m_core->closeProgram();
}

void Collector::passNotices() {
    // Nobody closes a box here: each goes to the log and to the windows attached now, which show
    // it; the collector goes on at once.
    OperatorNotices& notices = m_core->notices();
    while (const std::optional<Notice> notice = notices.takeNext()) {
        writeLog(QStringLiteral("Notice to the operator: %1: %2")
                     .arg(notice->caption, QString(notice->text).replace(u'\n', u' ')));
        m_state->addEvent(F::Notice, QCborMap{{QLatin1StringView("kind"), int(notice->kind)},
                                              {QLatin1StringView("caption"), notice->caption},
                                              {QLatin1StringView("text"), notice->text},
                                              {QLatin1StringView("details"), notice->details}});
        notices.closed();
    }
}

QString Collector::saveChangedSettings() {
    const QString error = saveSettings(m_core->paths().IniFileName, m_core->settings());
    if (!error.isEmpty()) {
        writeLog(QStringLiteral("Settings: not written: ") + error);
        // The trail has the change already: it says too that the file did not take it.
        m_core->trail().record({.action = AuditAction::SettingChange,
                                .object = QStringLiteral("kdm.ini"),
                                .result = QStringLiteral("не записано: ") + error});
    }
    return error;
}

Collector::Person Collector::personOf(const PeerCredentials& peer) {
    Person person;
    person.account = m_accountOf(peer);
    person.role = roleOf(person.account, m_groups);
    QString origin = QStringLiteral("окно: %1, %2").arg(hostName(), peerPlace(peer));
    person.actor = {person.account.displayName(), accessRoleCode(person.role), origin};
    if (person.actor.account.isEmpty())
        person.actor.account = QStringLiteral("(неизвестно)");
    return person;
}

Permission Collector::permissionOf(const Person& person, AccessAction action) const {
    return permissionFor(action, person.role, m_groups,
                         person.account.known() ? QString() : person.actor.account);
}

QCborMap Collector::accessOf(const PeerCredentials& peer) {
    const Person person = personOf(peer);
    WindowAccess access{person.actor.account, person.actor.role, {}};
    for (const AccessAction action : AllAccessActions) {
        if (const Permission permission = permissionOf(person, action); !permission.allowed)
            access.denied[action] = permission.reason;
    }
    return encodeAccess(access);
}

QCborMap Collector::handleRequest(int clientId, const PeerCredentials& peer, const QCborMap& body) {
    const DecodedRequest decoded = decodeRequest(body);
    if (!decoded.request) {
        m_refusals->write(QStringLiteral("refused"),
                          QStringLiteral("Collector: request of window %1 refused: %2")
                              .arg(clientId)
                              .arg(decoded.error));
        return errorAnswer(decoded.error);
    }
    if (!m_core->isRunning())
        return errorAnswer(QStringLiteral("Служба сбора данных завершает работу."));
    if (!peer.valid()) {
        writeLog(QStringLiteral("Collector: request of window %1 refused: its account cannot be "
                                "read from the connection")
                     .arg(clientId));
        return errorAnswer(QStringLiteral("Служба сбора данных не смогла узнать учётную запись "
                                          "окна: действие не выполнено."));
    }
    const CollectorRequest& r = *decoded.request;
    // The groups are looked up now: a membership changed while the window is attached counts
    // from its next request on.
    const Person person = personOf(peer);
    const AccessAction needed = requestAccess(r, m_core->buttonRecords());
    QCborMap answer;
    if (const Permission permission = permissionOf(person, needed); !permission.allowed) {
        writeLog(QStringLiteral("Collector: request of window %1 (%2) refused: %3")
                     .arg(clientId)
                     .arg(person.actor.account, permission.reason));
        m_core->trail().record({.action = AuditAction::AccessRefused,
                                .object = accessActionText(needed),
                                .result = permission.reason},
                               person.actor);
        answer = errorAnswer(permission.reason);
    } else {
        AuditTrail::ActorScope acting(m_core->trail(), person.actor);
        m_core->setCatchingRefusals(true);
        answer = carryOut(clientId, r);
        m_core->setCatchingRefusals(false);
        if (const QString refusal = m_core->takeRefusal(); !refusal.isEmpty())
            answer = errorAnswer(refusal);
    }
    answer.insert(F::Access, accessOf(peer));
    return answer;
}

QCborMap Collector::carryOut(int clientId, const CollectorRequest& r) {
    using A = CollectorRequest::Action;
    switch (r.action) {
    case A::Collection:
        if (m_state->values().value(F::CollectionRunning).toBool() != r.on)
            m_core->toggleCollection();
        break;
    case A::RereadTotals:
        m_core->rereadComponentTotals();
        break;
    case A::PressButton:
        return QCborMap{{F::Ok, true}, {F::Button, m_core->pressExtraButton(r.button)}};
    case A::PortSetup:
        m_core->beginPortSetup();
        m_core->endPortSetup(r.port);
        m_state->setValue(F::Port, encodePortSettings(m_core->poll().portSettings()));
        if (const QString error = saveChangedSettings(); !error.isEmpty())
            return errorAnswer(error);
        break;
    case A::ButtonsSetup:
        m_core->beginButtonsSetup();
        m_core->endButtonsSetup(r.buttons);
        if (const QString error = saveChangedSettings(); !error.isEmpty())
            return errorAnswer(error);
        break;
    case A::Autostart:
        m_core->setAutostart(r.on);
        m_state->setAutostartChecked(r.on);
        if (const QString error = saveChangedSettings(); !error.isEmpty())
            return errorAnswer(error);
        break;
    case A::CentralSetup:
        if (const QString error = m_core->endCentralSetup(r.central); !error.isEmpty())
            return errorAnswer(error);
        break;
    case A::GatewaySetup:
        return setUpGateways(r.gateway);
    case A::DeleteRows:
        return deleteRows(r.rowids, r.reason);
    case A::IoState:
        if (r.on)
            m_ioClients.insert(clientId);
        else
            m_ioClients.erase(clientId);
        updateIoWanted();
        break;
    case A::Access:
        break;
    case A::Verify:
        if (!m_verifier->start(m_core->table().file().fileName()))
            return errorAnswer(QStringLiteral("Проверка целостности записей уже идёт."));
        m_verifyClient = clientId;
        break;
    case A::CancelVerify:
        if (m_verifyClient == clientId)
            m_verifier->cancel();
        break;
    }
    return okAnswer();
}

QCborMap Collector::deleteRows(const QList<qint64>& rowids, const QString& reason) {
    const TableResult<int> deleted = m_core->table().writer().deleteRows(rowids, reason);
    for (int i = 0; i < deleted.value; ++i)
        m_core->weighingDeleted();
    if (deleted.value > 0) {
        m_core->store().showRecordCount(m_core->poll().state().StoredCounter);
        m_state->addEvent(F::Deleted, deleted.value);
    }
    if (!deleted.ok()) {
        m_core->logTableFailure(deleted.error);
        return errorAnswer(deleted.message.isEmpty() ? deleted.error : deleted.message);
    }
    return QCborMap{{F::Ok, true}, {F::Deleted, deleted.value}};
}

void Collector::clientDetached(int clientId) {
    m_ioClients.erase(clientId);
    updateIoWanted();
    if (m_verifyClient == clientId)
        m_verifier->cancel();
}
