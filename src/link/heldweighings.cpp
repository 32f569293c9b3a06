#include "link/heldweighings.h"

#include <algorithm>
#include <bit>

namespace {

// The same record as the terminal keeps it (a NaN weight equals itself).
bool sameRecord(const WeighingRecord& a, const WeighingRecord& b) {
    return std::bit_cast<quint32>(a.Weight) == std::bit_cast<quint32>(b.Weight) && a.Day == b.Day &&
           a.Month == b.Month && a.Year == b.Year && a.Hour == b.Hour && a.Minute == b.Minute &&
           a.Second == b.Second && a.Component == b.Component;
}

} // namespace

quint32 HeldWeighings::lastGone(quint32 counter) {
    return counter > quint32(TerminalMap::RingSize) ? counter - quint32(TerminalMap::RingSize) : 0;
}

quint32 HeldWeighings::writtenNext(quint32 counter) {
    return counter >= quint32(TerminalMap::RingSize) ? counter - quint32(TerminalMap::RingSize) + 1
                                                     : 0;
}

void HeldWeighings::begin(quint32 counter) {
    clear();
    m_counter = counter;
}

void HeldWeighings::holdLastStored(quint32 number, const WeighingRecord& record) {
    m_lastStored = HeldWeighing{number, record, 0};
}

void HeldWeighings::hold(quint32 number, const WeighingRecord& record, qint64 readAtMs) {
    m_weighings.push_back({{number, record, readAtMs}, Check::Read});
    ++m_readSinceCounters;
}

std::optional<HeldWeighing> HeldWeighings::oldest() const {
    if (m_weighings.empty())
        return std::nullopt;
    return m_weighings.front().weighing;
}

HeldWeighings::Confirmation HeldWeighings::confirm(quint32 counterAfter, qint64 nowMs) {
    Confirmation confirmation;
    m_readSinceCounters = 0;
    if (counterAfter < m_counter) {
        confirmation.counterWentBack = true;
        if (!m_weighings.empty())
            confirmation.dropped = {m_weighings.front().weighing.number,
                                    m_weighings.back().weighing.number};
        clear();
        m_counter = counterAfter;
        return confirmation;
    }
    m_counter = counterAfter;
    if (m_lastStored && stillInRing(m_lastStored->number, counterAfter))
        confirmation.lastStored = m_lastStored;
    m_lastStored.reset();

    // A slot confirmed once held its weighing when it was read, whatever came after; one not
    // confirmed whose weighing was rewritten since can never be.
    const quint32 gone = lastGone(counterAfter);
    std::erase_if(m_weighings, [gone](const Entry& e) {
        return e.check != Check::Confirmed && e.weighing.number <= gone;
    });
    const quint32 next = writtenNext(counterAfter);
    for (Entry& e : m_weighings) {
        if (e.check == Check::Confirmed)
            continue;
        if (e.weighing.number != next) {
            e.check = Check::Confirmed;
        } else if (e.check == Check::Rechecked) {
            e.check = Check::Confirmed;
        } else if (e.check == Check::Read && nowMs - e.weighing.readAtMs >= SettleMs) {
            e.check = Check::Settled;
        }
    }
    const auto firstWaiting =
        std::find_if(m_weighings.begin(), m_weighings.end(),
                     [](const Entry& e) { return e.check != Check::Confirmed; });
    for (auto it = m_weighings.begin(); it != firstWaiting; ++it)
        confirmation.weighings.push_back(it->weighing);
    m_weighings.erase(m_weighings.begin(), firstWaiting);
    confirmation.recheckDue = !m_weighings.empty() && m_weighings.front().check == Check::Settled;
    return confirmation;
}

bool HeldWeighings::recheck(const WeighingRecord& record) {
    if (m_weighings.empty() || m_weighings.front().check != Check::Settled)
        return false;
    Entry& oldest = m_weighings.front();
    if (sameRecord(oldest.weighing.record, record)) {
        oldest.check = Check::Rechecked;
        return true;
    }
    m_weighings.erase(m_weighings.begin());
    return false;
}

void HeldWeighings::clear() {
    m_lastStored.reset();
    m_weighings.clear();
    m_readSinceCounters = 0;
}
