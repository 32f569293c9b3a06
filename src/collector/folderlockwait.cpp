/*
 * Takes the collector's folder lock and, while that is not yet possible, keeps trying from a
 * single-shot retry timer inside a private event loop that run() spins until finish() records a
 * result. Each try ends in one of three ways: the lock is taken, another process holds it, or the
 * try fails. A holder that answers on the folder's local channel is another collector and ends the
 * wait; any other holder is polled at the fixed held interval, and failures back off by doubling.
 * The first wait reports the service ready to its host and, when the host has a watchdog, pings it
 * at half that interval.
 */
#include "collector/folderlockwait.h"

#include "platform/localsocket.h"
#include "platform/servicehost.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

// Someone answers on the channel of `folder`: a collector serves it. A socket file left by a
// collector that was killed answers nothing.
bool collectorAnswers(const QString& folder) {
    QString error;
    // The connection is made only to test for an answer; the unique_ptr closes it on return, and
    // the error text is not used.
    const std::unique_ptr<LocalConnection> connection(
        LocalConnection::connectTo(localChannelAddress(folder), error));
    return connection != nullptr;
}

} // namespace

FolderLockWait::FolderLockWait(CollectorLock& lock, ServiceHost& host, Log log, QObject* parent)
    : QObject(parent)
    , m_lock(lock)
    , m_host(host)
    , m_log(std::move(log))
    , m_retry(new QTimer(this))
    , m_watchdog(new QTimer(this)) {
    m_retry->setSingleShot(true);
    connect(m_retry, &QTimer::timeout, this, &FolderLockWait::tryNow);
    // The watchdog timer is not single-shot: once started, it keeps calling alive() until run()
    // stops it.
    connect(m_watchdog, &QTimer::timeout, &m_host, &ServiceHost::alive);
}

FolderLockWait::~FolderLockWait() = default;

void FolderLockWait::setRetryIntervals(int heldMs, int failedMs, int longestMs) {
    m_heldMs = heldMs;
    m_failedMs = failedMs;
    m_longestMs = longestMs;
}

FolderLockWait::Result FolderLockWait::run() {
    // These fields are reset on each call, so run() can be called again: readiness is reported
    // afresh and the first message is logged even if it repeats the previous run's.
    m_done = false;
    m_waited = false;
    m_told.clear();
    m_nextFailedMs = m_failedMs;
    // The first try is synchronous, so a lock taken at once returns without entering the loop.
    tryNow();
    if (!m_done) {
        QEventLoop loop;
        m_loop = &loop;
        loop.exec();
        m_loop = nullptr;
    }
    // Both timers stop however the wait ended, so no retry or watchdog ping outlives run().
    m_retry->stop();
    m_watchdog->stop();
    return m_result;
}

void FolderLockWait::stop() {
    finish(Result::Stopped);
}

void FolderLockWait::finish(Result result) {
    // Only the first result counts: a stop() after the lock was taken changes nothing.
    if (m_done)
        return;
    m_done = true;
    m_result = result;
    if (m_loop)
        m_loop->quit();
}

void FolderLockWait::tryNow() {
    if (m_done)
        return;
    const QString folder = QDir::toNativeSeparators(QFileInfo(m_lock.fileName()).absolutePath());
    const QString file = QDir::toNativeSeparators(m_lock.fileName());
    switch (m_lock.acquire()) {
    case FileLock::Outcome::Taken:
        if (m_waited)
            m_log(QStringLiteral("Collector: %1 taken, collection starts").arg(file));
        finish(Result::Taken);
        return;
    case FileLock::Outcome::HeldElsewhere:
        // When another collector answers, the start ends instead of waiting.
        if (collectorAnswers(QFileInfo(m_lock.fileName()).absolutePath())) {
            finish(Result::OtherCollector);
            return;
        }
        // A held lock resets the failure backoff, so a later failure starts again from the first
        // interval.
        m_nextFailedMs = m_failedMs;
        holdersWait(file, folder);
        m_retry->start(m_heldMs);
        return;
    case FileLock::Outcome::Failed:
        tell(QStringLiteral("Collector: the lock of %1 cannot be taken: %2; trying again")
                 .arg(folder, m_lock.error()),
             QStringLiteral("Ожидание: блокировка папки %1 не берётся: %2")
                 .arg(folder, m_lock.error()));
        m_retry->start(m_nextFailedMs);
        // With the defaults 1000 and 30000, successive failures wait 1000, 2000, 4000, 8000 and
        // 16000 ms, then 30000 each time, since 32000 is capped.
        m_nextFailedMs = std::min(m_nextFailedMs * 2, m_longestMs);
        return;
    }
}

void FolderLockWait::holdersWait(const QString& file, const QString& folder) {
    // Nobody answers on the channel: a window collecting from the folder by itself, most likely;
    // the system may name the process.
    const QString holder = FileLock::holderText(m_lock.fileName());
    tell(QStringLiteral("Collector: %1 is held by %2, which serves no windows (a window collecting "
                        "from %3 by itself?); waiting for it")
             .arg(file, holder.isEmpty() ? QStringLiteral("another process") : holder, folder),
         QStringLiteral("Ожидание: папку %1 занимает %2 (окно KDM, которое само собирает данные?)")
             .arg(folder, holder.isEmpty() ? QStringLiteral("другая программа") : holder));
}

void FolderLockWait::tell(const QString& text, const QString& status) {
    // Readiness and the watchdog are set up only on the first wait of a run.
    if (!m_waited) {
        m_waited = true;
        // Waiting is a state of a started service, not a start that hangs: the manager would end
        // it after its start timeout and start it again, over and over.
        m_host.ready();
        if (const int interval = m_host.watchdogIntervalMs(); interval > 0) {
            m_host.alive();
            // Pinging at half the interval puts two pings in each watchdog period.
            m_watchdog->start(interval / 2);
        }
    }
    // A repeated text, such as a retry that meets the same state, is neither logged nor posted.
    // The status line is tied to the text, so a change in the status alone is not shown.
    if (text == m_told)
        return;
    m_told = text;
    m_log(text);
    m_host.status(status);
}
