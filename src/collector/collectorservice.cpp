#include "collector/collectorservice.h"

#include "collector/collectorcodec.h"
#include "collector/collectorserver.h"

#include <QDir>

namespace F = CollectorField;

CollectorService::CollectorService(const ProgramPaths& paths, ProgramCoreSeams seams,
                                   QObject* parent)
    : QObject(parent)
    , m_paths(paths)
    , m_collector(paths, std::move(seams))
    , m_server(new CollectorServer(this)) {
    connectServer();
}

CollectorService::~CollectorService() = default;

void CollectorService::connectServer() {
    CollectorState& state = m_collector.state();
    connect(m_server, &CollectorServer::clientAttached, this,
            [this](int client) { m_server->send(client, m_collector.state().values()); });
    connect(m_server, &CollectorServer::clientDetached, this,
            [this](int client, const QString&) { m_collector.clientDetached(client); });
    connect(m_server, &CollectorServer::requestReceived, this,
            [this](int client, quint64 requestId, const QCborMap& body) {
                m_server->answer(client, requestId, m_collector.handleRequest(client, body));
            });
    connect(m_server, &CollectorServer::logLine, &m_collector, &Collector::writeLog);
    connect(&state, &CollectorState::changed, m_server, [this](const QCborMap& body) {
        m_server->broadcast(body, CollectorServer::Delivery::Always);
    });
    connect(&state, &CollectorState::consoleLines, m_server, [this](const QCborArray& lines) {
        m_server->broadcast(QCborMap{{F::Console, lines}}, CollectorServer::Delivery::MayDrop);
    });
}

QString CollectorService::start() {
    if (const QString error = m_collector.start(); !error.isEmpty())
        return error;
    const QString dirName = QDir(m_paths.programFolder).dirName();
    m_server->setHelloBody(QCborMap{{F::Line, dirName}});
    if (QString error; !m_server->listen(m_paths.programFolder, error)) {
        m_collector.writeLog(QStringLiteral("Collector: windows cannot attach: ") + error);
        return error;
    }
    m_collector.writeLog(QStringLiteral("Collector: windows may attach at ") +
                         QDir::toNativeSeparators(m_paths.programFolder));
    return {};
}

void CollectorService::close() {
    m_server->close();
    m_collector.close();
}
