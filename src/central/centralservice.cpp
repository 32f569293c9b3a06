#include "central/centralservice.h"

#include "base/eventlog.h"
#include "central/centrallog.h"

#include <QThread>

CentralService::CentralService(WriteLog logWriter, QObject* parent)
    : QObject(parent)
    , m_writeLog(std::move(logWriter)) {
    qRegisterMetaType<CentralStatus>();
}

void CentralService::writeLog(const QString& line) {
    qCInfo(lcCentral).noquote() << oneLogLine(line);
    m_writeLog(line);
}

CentralService::~CentralService() {
    stop();
}

QString CentralService::start(const CentralSettings& settings, const QString& tableFile,
                              CentralForwarder::Pacing pacing, PostgresTimeouts timeouts) {
    stop();
    if (!settings.Enabled)
        return {};
    if (const QString problem = settings.problem(); !problem.isEmpty()) {
        writeLog(
            QStringLiteral("Central database: not forwarding, the settings are incomplete (%1).")
                .arg(problem));
        return QStringLiteral("Передача в центральную базу не включена: %1.").arg(problem);
    }
    m_thread = new QThread(this);
    m_thread->setObjectName(QStringLiteral("central forwarder"));
    m_forwarder = new CentralForwarder(settings, tableFile, pacing, timeouts);
    m_forwarder->moveToThread(m_thread);
    connect(m_thread, &QThread::started, m_forwarder, &CentralForwarder::start);
    connect(m_thread, &QThread::finished, m_forwarder, &QObject::deleteLater);
    connect(m_forwarder, &CentralForwarder::statusChanged, this, &CentralService::statusReceived);
    connect(m_forwarder, &CentralForwarder::noticed, this,
            [this](const QString& line) { writeLog(line); });
    writeLog(QStringLiteral("Central database: forwarding to %1/%2 as station \"%3\".")
                 .arg(settings.serversText(), settings.Database, settings.Station));
    m_thread->start();
    return {};
}

void CentralService::stop(int waitMs) {
    if (!m_thread)
        return;
    // A call hanging on the server would hold the thread until the deadline: cut off now.
    m_forwarder->interrupt();
    QMetaObject::invokeMethod(m_forwarder, &CentralForwarder::stop, Qt::QueuedConnection);
    m_thread->quit();
    if (!m_thread->wait(waitMs)) {
        writeLog(QStringLiteral("Central database: the server does not answer; the forwarder "
                                "is left to end with the program."));
        // A thread blocked in the server's call cannot be waited for; it is released, not
        // destroyed while it runs.
        m_thread->setParent(nullptr);
        disconnect(m_forwarder, nullptr, this, nullptr);
    }
    m_thread = nullptr;
    m_forwarder = nullptr;
    m_awayLogged = false;
    m_refusalLogged.clear();
    m_status = {};
    emit statusChanged(m_status);
}

void CentralService::statusReceived(const CentralStatus& status) {
    using State = CentralStatus::State;
    if (status.state == State::Unreachable && !m_awayLogged) {
        m_awayLogged = true;
        writeLog(QStringLiteral("Central database: server unavailable (%1); changes are kept "
                                "and forwarded when it is back.")
                     .arg(status.error));
    } else if (status.state == State::Forwarding && m_awayLogged) {
        m_awayLogged = false;
        writeLog(QStringLiteral("Central database: server available again, %1 change%2 waiting.")
                     .arg(status.waiting)
                     .arg(status.waiting == 1 ? QString() : QStringLiteral("s")));
    } else if (status.state == State::Forwarding && !m_refusalLogged.isEmpty()) {
        writeLog(QStringLiteral("Central database: forwarding again, %1 change%2 waiting.")
                     .arg(status.waiting)
                     .arg(status.waiting == 1 ? QString() : QStringLiteral("s")));
    }
    if (status.state == State::Refused && status.error != m_refusalLogged) {
        m_refusalLogged = status.error;
        writeLog(status.error.startsWith(QStringLiteral("Central database"))
                     ? status.error
                     : QStringLiteral("Central database: ") + status.error);
    } else if (status.state != State::Refused) {
        m_refusalLogged.clear();
    }
    m_status = status;
    emit statusChanged(m_status);
}
