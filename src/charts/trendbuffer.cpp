#include "charts/trendbuffer.h"

#include <algorithm>

TrendBuffer::TrendBuffer(qint64 keepMsecs, int capacity, int markCapacity)
    : m_keep(std::max<qint64>(1, keepMsecs))
    , m_samples(static_cast<size_t>(std::max(1, capacity)))
    , m_marks(static_cast<size_t>(std::max(1, markCapacity))) {}

const TrendSample& TrendBuffer::at(int i) const {
    return m_samples[static_cast<size_t>((m_first + i) % capacity())];
}

const TrendMark& TrendBuffer::markAt(int i) const {
    return m_marks[static_cast<size_t>((m_firstMark + i) % static_cast<int>(m_marks.size()))];
}

void TrendBuffer::add(qint64 at, float value) {
    if (m_count > 0 && at < this->at(m_count - 1).at)
        clear();
    const bool startsLine = m_broken || m_count == 0 || at - this->at(m_count - 1).at > m_gapMsecs;
    if (m_count == capacity()) {
        m_first = (m_first + 1) % capacity();
        --m_count;
    }
    m_samples[static_cast<size_t>((m_first + m_count) % capacity())] = {at, value, startsLine};
    ++m_count;
    m_broken = false;
    dropBefore(at);
}

void TrendBuffer::breakLine() {
    m_broken = true;
}

void TrendBuffer::mark(qint64 at, float value) {
    const int markCapacity = static_cast<int>(m_marks.size());
    if (m_markCount > 0 && at < markAt(m_markCount - 1).at) {
        m_firstMark = 0;
        m_markCount = 0;
    }
    if (m_markCount == markCapacity) {
        m_firstMark = (m_firstMark + 1) % markCapacity;
        --m_markCount;
    }
    m_marks[static_cast<size_t>((m_firstMark + m_markCount) % markCapacity)] = {at, value};
    ++m_markCount;
}

void TrendBuffer::dropBefore(qint64 now) {
    const qint64 oldest = now - m_keep;
    while (m_count > 0 && at(0).at < oldest) {
        m_first = (m_first + 1) % capacity();
        --m_count;
    }
    // The reading now first has lost the one it was joined to.
    if (m_count > 0)
        m_samples[static_cast<size_t>(m_first)].startsLine = true;
    const int markCapacity = static_cast<int>(m_marks.size());
    while (m_markCount > 0 && markAt(0).at < oldest) {
        m_firstMark = (m_firstMark + 1) % markCapacity;
        --m_markCount;
    }
}

void TrendBuffer::clear() {
    m_first = 0;
    m_count = 0;
    m_firstMark = 0;
    m_markCount = 0;
    m_broken = true;
}

int TrendBuffer::firstAtOrAfter(qint64 time) const {
    int low = 0;
    int high = m_count;
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (at(middle).at < time)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}
