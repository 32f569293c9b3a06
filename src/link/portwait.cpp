#include "link/portwait.h"

#include "link/polltimers.h"
#include "link/pollview.h"

#include <algorithm>

namespace {

QString shownLine(const QString& line) {
    return line.isEmpty() ? QStringLiteral("(не задан)") : line;
}

} // namespace

PortWait::PortWait(PollTimers& timers, PollEventLog& log, std::function<void()> changed)
    : m_timers(timers)
    , m_log(log)
    , m_changed(std::move(changed)) {}

QString PortWait::waitingText(const QString& line, const QString& reason) {
    return reason.isEmpty()
               ? QStringLiteral("порт %1 недоступен; жду").arg(shownLine(line))
               : QStringLiteral("порт %1 недоступен: %2; жду").arg(shownLine(line), reason);
}

QString PortWait::openedText(const QString& line) {
    return QStringLiteral("порт %1 открыт, сбор данных идет").arg(shownLine(line));
}

void PortWait::failed(const QString& line, const QString& reason) {
    const bool begins = !m_waiting;
    const bool news = begins || line != m_line || reason != m_reason;
    if (news)
        m_log.WriteLog(waitingText(line, reason));
    m_line = line;
    m_reason = reason;
    if (begins) {
        m_waiting = true;
        m_nextRetryMs = FirstRetryMs;
    }
    if (begins || !m_timers.isActive(PollTimer::TimerPortRetry)) {
        arm(m_nextRetryMs);
        m_nextRetryMs = std::min(m_nextRetryMs * 2, LongestRetryMs);
    }
    if (news && m_changed)
        m_changed();
}

void PortWait::opened(const QString& line) {
    m_timers.stop(PollTimer::TimerPortRetry);
    if (!m_waiting)
        return;
    end();
    m_log.WriteLog(openedText(line));
    if (m_changed)
        m_changed();
}

void PortWait::end() {
    m_waiting = false;
    m_line.clear();
    m_reason.clear();
    m_nextRetryMs = FirstRetryMs;
}

void PortWait::mayOpenNow() {
    if (!m_waiting)
        return;
    // Never later than it would have come anyway.
    if (m_timers.isActive(PollTimer::TimerPortRetry) &&
        m_timers.interval(PollTimer::TimerPortRetry) <= AppearedRetryMs)
        return;
    arm(AppearedRetryMs);
}

void PortWait::stop() {
    m_timers.stop(PollTimer::TimerPortRetry);
    const bool wasWaiting = m_waiting;
    end();
    if (wasWaiting && m_changed)
        m_changed();
}

void PortWait::keepArmed() {
    if (m_waiting && !m_timers.isActive(PollTimer::TimerPortRetry))
        arm(m_nextRetryMs);
}

void PortWait::arm(int milliseconds) {
    m_timers.stop(PollTimer::TimerPortRetry);
    m_timers.setInterval(PollTimer::TimerPortRetry, milliseconds);
    m_timers.start(PollTimer::TimerPortRetry);
}
