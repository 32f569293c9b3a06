#include "base/logthrottle.h"

#include "platform/monotonicclock.h"

#include <QTimer>

#include <algorithm>
#include <limits>

LogThrottle::LogThrottle(Sink sink, QObject* parent)
    : QObject(parent)
    , m_sink(std::move(sink))
    , m_clock(&monotonicMilliseconds)
    , m_timer(new QTimer(this)) {
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &LogThrottle::writeDue);
}

LogThrottle::~LogThrottle() = default;

void LogThrottle::setLimits(int lines, qint64 periodMs) {
    m_lines = std::max(lines, 1);
    m_periodMs = std::max<qint64>(periodMs, 1);
}

void LogThrottle::write(const QString& kind, const QString& text) {
    const qint64 now = m_clock();
    auto found = m_kinds.find(kind);
    if (found != m_kinds.end() && now - found->second.periodStart >= m_periodMs) {
        summarise(found->second);
        if (found->second.written == 0) {
            m_kinds.erase(found);
            found = m_kinds.end();
        }
    }
    if (found == m_kinds.end())
        found = m_kinds.emplace(kind, Kind{now, 0, 0, {}}).first;
    Kind& k = found->second;
    if (k.written < m_lines) {
        ++k.written;
        m_sink(text);
    } else {
        ++k.counted;
        k.last = text;
    }
    armTimer();
}

void LogThrottle::summarise(Kind& kind) {
    // The period is over: its count, if any, and a new period that writes nothing at once, so a
    // kind that keeps coming is summed up once a period.
    const bool anyCounted = kind.counted > 0;
    if (anyCounted)
        m_sink(QStringLiteral("%1 (and %2 more like it in %3 s)")
                   .arg(kind.last)
                   .arg(kind.counted)
                   .arg((m_periodMs + 999) / 1000));
    kind.periodStart = m_clock();
    kind.written = anyCounted ? m_lines : 0;
    kind.counted = 0;
    kind.last.clear();
}

void LogThrottle::writeDue() {
    const qint64 now = m_clock();
    for (auto it = m_kinds.begin(); it != m_kinds.end();) {
        if (now - it->second.periodStart >= m_periodMs) {
            summarise(it->second);
            if (it->second.written == 0) {
                it = m_kinds.erase(it);
                continue;
            }
        }
        ++it;
    }
    armTimer();
}

void LogThrottle::armTimer() {
    qint64 next = std::numeric_limits<qint64>::max();
    for (const auto& [name, kind] : m_kinds)
        next = std::min(next, kind.periodStart + m_periodMs);
    if (m_kinds.empty()) {
        m_timer->stop();
        return;
    }
    const qint64 wait = std::clamp<qint64>(next - m_clock(), 0, m_periodMs);
    m_timer->start(int(wait));
}
