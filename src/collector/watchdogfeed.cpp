#include "collector/watchdogfeed.h"

#include <QTimer>

#include <algorithm>

WatchdogFeed::WatchdogFeed(int intervalMs, std::function<bool(qint64)> isStuck, QObject* parent)
    : QObject(parent)
    , m_intervalMs(intervalMs)
    , m_isStuck(std::move(isStuck))
    , m_timer(new QTimer(this)) {
    connect(m_timer, &QTimer::timeout, this, &WatchdogFeed::check);
}

qint64 WatchdogFeed::stuckAfterMs() const {
    return std::max<qint64>(m_intervalMs / 2, MinStuckMs);
}

void WatchdogFeed::start() {
    m_timer->start(std::max(m_intervalMs / 2, 1));
    check();
}

void WatchdogFeed::check() {
    const bool stuck = m_isStuck(stuckAfterMs());
    if (stuck != m_starving) {
        m_starving = stuck;
        emit starvingChanged(stuck);
    }
    if (!stuck)
        emit alive();
}
