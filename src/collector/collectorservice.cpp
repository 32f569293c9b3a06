/*
 * Runs a Collector and serves it to windows through a CollectorServer on the program folder.
 * connectServer() ties the two together. A newly attached window gets the whole state as a State.
 * State changes and console lines are broadcast as Changes, and verify progress and reports go as
 * Changes to the client id the signal names. Each Request is answered at once with the Collector's
 * reply. start() opens the link, a one-second timer pushes statistics while any window is
 * attached, and close() stops the timer, the server and the collector in that order.
 */
#include "collector/collectorservice.h"

#include "collector/collectorcodec.h"
#include "collector/collectorserver.h"

#include "link/linkstatistics.h"

#include <QDir>
#include <QTimer>

namespace F = CollectorField;

namespace {

// How often the windows' statistics are brought up to date.
constexpr int StatisticsIntervalMs = 1000;

} // namespace

CollectorService::CollectorService(const ProgramPaths& paths, ProgramCoreSeams seams,
                                   QObject* parent)
    : QObject(parent)
    , m_paths(paths)
    , m_collector(paths, std::move(seams))
    , m_server(new CollectorServer(this))
    , m_statistics(new QTimer(this)) {
    // The wiring is made here, before start() listens, so no window can attach before it is in
    // place.
    connectServer();
    m_statistics->setInterval(StatisticsIntervalMs);
    connect(m_statistics, &QTimer::timeout, this, &CollectorService::sendStatistics);
}

CollectorService::~CollectorService() = default;

void CollectorService::connectServer() {
    CollectorState& state = m_collector.state();
    connect(m_server, &CollectorServer::clientAttached, this, [this](int client) {
        // Statistics and the window's access are not among the state values, so they are added for
        // this window only.
        QCborMap whole = m_collector.state().values();
        whole.insert(F::Statistics, m_collector.core().statistics().snapshot());
        // Access is judged from the credentials the system reports for this connection, read at
        // the moment it attaches.
        whole.insert(F::Access, m_collector.accessOf(m_server->peerCredentials(client)));
        m_server->send(client, whole);
    });
    // With the server as context, these connections stop once the server is destroyed.
    connect(&m_collector, &Collector::verifyProgressed, m_server,
            [this](int client, qint64 done, qint64 total) {
                m_server->send(
                    client,
                    QCborMap{{F::VerifyProgress, QCborMap{{QLatin1StringView("done"), done},
                                                          {QLatin1StringView("total"), total}}}},
                    CollectorMessageType::Change);
            });
    connect(&m_collector, &Collector::verifyFinished, m_server,
            [this](int client, const AuditVerifier::Report& report) {
                m_server->send(client, QCborMap{{F::VerifyReport, encodeVerifyReport(report)}},
                               CollectorMessageType::Change);
            });
    connect(m_server, &CollectorServer::clientDetached, this,
            [this](int client, const QString&) { m_collector.clientDetached(client); });
    connect(m_server, &CollectorServer::requestReceived, this,
            [this](int client, quint64 requestId, const QCborMap& body) {
                // The answer goes out as soon as handleRequest returns and carries the window's
                // own request id.
                m_server->answer(
                    client, requestId,
                    m_collector.handleRequest(client, m_server->peerCredentials(client), body));
            });
    connect(m_server, &CollectorServer::logLine, &m_collector, &Collector::writeLog);
    // State changes must reach every window, so they ignore the soft queue limit.
    connect(&state, &CollectorState::changed, m_server, [this](const QCborMap& body) {
        m_server->broadcast(body, CollectorServer::Delivery::Always);
    });
    connect(&state, &CollectorState::consoleLines, m_server, [this](const QCborArray& lines) {
        // A slow window may miss console lines; it learns how many from the "dropped" count.
        m_server->broadcast(QCborMap{{F::Console, lines}}, CollectorServer::Delivery::MayDrop);
    });
}

QString CollectorService::start() {
    // If the collector fails to start, the server is never opened and the error goes back to the
    // caller.
    if (const QString error = m_collector.start(); !error.isEmpty())
        return error;
    const QString dirName = QDir(m_paths.programFolder).dirName();
    // This is set before listen(), so even the first window's Hello carries the folder's name and
    // the software identity.
    m_server->setHelloBody(
        QCborMap{{F::Line, dirName}, {F::Software, encodeSoftware(SoftwareIdentity::current())}});
    if (QString error; !m_server->listen(m_paths.programFolder, error)) {
        m_collector.writeLog(QStringLiteral("Collector: windows cannot attach: ") + error);
        return error;
    }
    // The timer starts only once windows can attach.
    m_statistics->start();
    m_collector.writeLog(QStringLiteral("Collector: windows may attach at ") +
                         QDir::toNativeSeparators(m_paths.programFolder));
    return {};
}

void CollectorService::sendStatistics() {
    // Nothing is encoded while no window is attached.
    if (m_server->clientCount() > 0)
        m_server->broadcast(QCborMap{{F::Statistics, m_collector.core().statistics().snapshot()}});
}

void CollectorService::close() {
    // The timer stops first, so no statistics go out while the server closes its links; the
    // collector closes last.
    m_statistics->stop();
    m_server->close();
    m_collector.close();
}
