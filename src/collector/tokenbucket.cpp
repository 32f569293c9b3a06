#include "collector/tokenbucket.h"

#include <algorithm>

namespace {

constexpr qint64 Token = 1000;

} // namespace

TokenBucket::TokenBucket(int capacity, int perSecond, qint64 nowMs)
    : m_capacity(qint64(capacity) * Token)
    , m_perSecond(perSecond)
    , m_level(m_capacity)
    , m_lastMs(nowMs) {}

bool TokenBucket::take(qint64 nowMs) {
    const qint64 elapsed = std::max<qint64>(nowMs - m_lastMs, 0);
    m_lastMs = std::max(m_lastMs, nowMs);
    // Tokens a second are thousandths of a token a millisecond.
    m_level = std::min(m_capacity, m_level + elapsed * m_perSecond);
    if (m_level < Token)
        return false;
    m_level -= Token;
    return true;
}
