#include "link/heldweighings.h"

quint32 HeldWeighings::lastGone(quint32 counter) {
    return counter > MostReadable ? counter - MostReadable : 0;
}

void HeldWeighings::begin(quint32 counter) {
    clear();
    m_counter = counter;
}

void HeldWeighings::holdLastStored(quint32 number, const WeighingRecord& record) {
    m_lastStored = HeldWeighing{number, record};
}

void HeldWeighings::hold(quint32 number, const WeighingRecord& record) {
    m_weighings.push_back({number, record});
}

HeldWeighings::Confirmation HeldWeighings::confirm(quint32 counterAfter) {
    Confirmation confirmation;
    if (counterAfter < m_counter) {
        confirmation.counterWentBack = true;
        if (!m_weighings.empty())
            confirmation.dropped = {m_weighings.front().number, m_weighings.back().number};
    } else {
        if (m_lastStored && stillInRing(m_lastStored->number, counterAfter))
            confirmation.lastStored = m_lastStored;
        for (const HeldWeighing& held : m_weighings) {
            if (stillInRing(held.number, counterAfter))
                confirmation.weighings.push_back(held);
        }
    }
    m_counter = counterAfter;
    m_lastStored.reset();
    m_weighings.clear();
    return confirmation;
}

void HeldWeighings::clear() {
    m_lastStored.reset();
    m_weighings.clear();
}
