#include "central/centralforwarder.h"

#include "central/centraloutbox.h"
#include "central/centralschema.h"
#include "storage/postgresdeadline.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

namespace {

// How long one turn of the forwarder may send chunks before it lets its thread's events (a stop)
// through.
constexpr int TurnMs = 200;

// What the password file holds, as a digest (the file itself holds passwords); empty when it
// cannot be read.
QByteArray passwordFileDigest() {
    QFile file(centralPasswordFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

} // namespace

CentralForwarder::CentralForwarder(CentralSettings settings, QString tableFile, Pacing pacing,
                                   PostgresTimeouts timeouts)
    : m_settings(std::move(settings))
    , m_tableFile(std::move(tableFile))
    , m_pacing(pacing)
    , m_timeouts(timeouts)
    , m_deadline(std::make_shared<PostgresDeadline>()) {}

CentralForwarder::~CentralForwarder() = default;

void CentralForwarder::start() {
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &CentralForwarder::pump);
    m_watchTimer = new QTimer(this);
    connect(m_watchTimer, &QTimer::timeout, this, &CentralForwarder::watch);
    m_watchTimer->start(m_pacing.watchMs);
    publish(CentralStatus::State::Connecting);
    m_timer->start(0);
}

void CentralForwarder::stop() {
    m_stopped = true;
    if (m_timer)
        m_timer->stop();
    if (m_watchTimer)
        m_watchTimer->stop();
    // The connections belong to this thread and close on it.
    m_link.reset();
    m_outbox.reset();
}

void CentralForwarder::interrupt() {
    m_deadline->cutForGood();
}

void CentralForwarder::publish(CentralStatus::State state, const QString& error,
                               const QString& message) {
    refreshWaiting();
    m_status.state = state;
    m_status.error = error;
    m_status.message = message;
    const bool changed = !m_published || m_status.state != m_published->state ||
                         m_status.waiting != m_published->waiting ||
                         m_status.lastForwarded != m_published->lastForwarded ||
                         m_status.error != m_published->error;
    if (changed) {
        m_published = m_status;
        emit statusChanged(m_status);
    }
}

void CentralForwarder::refreshWaiting() {
    if (!m_outbox)
        return;
    const CentralOutbox::Count count = m_outbox->count();
    if (!count.error.isEmpty())
        return;
    // What the outbox holds, less what the central side is known to have committed already
    // (entries not yet trimmed after a kill).
    m_status.waiting = std::max<qint64>(0, std::min(count.waiting, count.lastSeq - m_centralSeq));
}

void CentralForwarder::watch() {
    if (m_stopped || m_status.state == CentralStatus::State::Forwarding)
        return; // the pump counts as it goes
    // Stations go on weighing while the server is away: the operator sees the count grow.
    publish(m_status.state, m_status.error, m_status.message);
    if (m_loginRefused && passwordFileDigest() != m_passwordFileSeen) {
        // Someone put the password right: tried now, not after the pause that has grown.
        m_loginRefused = false;
        m_refusedPauseMs = 0;
        m_timer->start(0);
    }
}

void CentralForwarder::pauseAfter(const CentralLink::Outcome& outcome) {
    using LinkState = CentralLink::State;
    const bool refused =
        outcome.state == LinkState::Refused || outcome.state == LinkState::LoginRefused;
    m_loginRefused = outcome.state == LinkState::LoginRefused;
    publish(refused ? CentralStatus::State::Refused : CentralStatus::State::Unreachable,
            outcome.error, outcome.message);
    if (!refused) {
        m_timer->start(m_pacing.retryMs);
        return;
    }
    m_refusedPauseMs = m_refusedPauseMs == 0
                           ? m_pacing.refusedRetryMs
                           : std::min(m_refusedPauseMs * 2, m_pacing.refusedRetryMaxMs);
    m_timer->start(m_refusedPauseMs);
}

void CentralForwarder::pump() {
    if (m_stopped)
        return;
    if (!m_outbox) {
        auto outbox = std::make_unique<CentralOutbox>(m_tableFile);
        QString reason = outbox->open();
        if (reason.isEmpty())
            reason = outbox->install();
        if (!reason.isEmpty()) {
            CentralLink::Outcome outcome;
            outcome.state = CentralLink::State::Refused;
            outcome.error = QStringLiteral("Central database: cannot prepare the outbox in "
                                           "\"%1\": %2")
                                .arg(m_tableFile, reason);
            outcome.message =
                QStringLiteral("Не удалось подготовить очередь изменений в таблице отвесов: ") +
                reason;
            pauseAfter(outcome);
            return;
        }
        m_outbox = std::move(outbox);
        m_link = std::make_unique<CentralLink>(m_settings, m_timeouts, m_deadline);
    }
    if (!m_link->isConnected()) {
        // Connected first on its own, so that what is waiting when the server is back is told
        // before the first chunk goes.
        m_passwordFileSeen = passwordFileDigest();
        const CentralLink::Outcome outcome = m_link->connectTo(*m_outbox);
        if (!outcome.ok()) {
            pauseAfter(outcome);
            return;
        }
        m_centralSeq = outcome.lastSeq;
        m_refusedPauseMs = 0;
        m_loginRefused = false;
        publish(CentralStatus::State::Forwarding);
        if (!outcome.notice.isEmpty())
            emit noticed(outcome.notice);
    }
    QElapsedTimer turn;
    turn.start();
    for (;;) {
        const CentralLink::Outcome outcome = m_link->forwardChunk(*m_outbox, m_pacing.chunk);
        if (!outcome.ok()) {
            pauseAfter(outcome);
            return;
        }
        if (outcome.behind) {
            if (!refill(outcome))
                return;
            continue;
        }
        m_centralSeq = outcome.lastSeq;
        const bool sent = outcome.forwarded > 0 || outcome.trailForwarded > 0;
        if (sent)
            m_status.lastForwarded = QDateTime::currentDateTime();
        publish(CentralStatus::State::Forwarding);
        if (!sent) {
            if (m_link->totalsPending()) {
                buildTotalsStep();
                return;
            }
            m_timer->start(m_pacing.idleMs);
            return;
        }
        if (turn.elapsed() >= TurnMs) {
            m_timer->start(0);
            return;
        }
    }
}

bool CentralForwarder::refill(const CentralLink::Outcome& found) {
    emit noticed(found.error);
    publish(CentralStatus::State::Refilling, found.error, found.message);
    const CentralLink::Outcome outcome = m_link->refill(*m_outbox);
    if (!outcome.ok()) {
        pauseAfter(outcome);
        return false;
    }
    m_centralSeq = outcome.lastSeq;
    m_status.lastForwarded = QDateTime::currentDateTime();
    emit noticed(outcome.notice);
    publish(CentralStatus::State::Forwarding);
    return true;
}

void CentralForwarder::buildTotalsStep() {
    if (!m_building.isValid()) {
        m_building.start();
        emit noticed(QStringLiteral("Central database: building the daily totals from the "
                                    "weighings stored so far; the stations' forwarding waits "
                                    "for a moment at each step."));
    }
    QElapsedTimer step;
    step.start();
    const CentralLink::Outcome outcome = m_link->buildTotalsStep(CentralSchema::BuildStepRows);
    if (!outcome.ok()) {
        pauseAfter(outcome);
        return;
    }
    if (!m_link->totalsPending())
        emit noticed(QStringLiteral("Central database: the daily totals hold every weighing "
                                    "(built in %1 s).")
                         .arg(m_building.elapsed() / 1000.0, 0, 'f', 1));
    m_timer->start(int(std::min<qint64>(step.elapsed(), 5000)));
}
