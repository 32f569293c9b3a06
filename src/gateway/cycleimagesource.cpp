#include "gateway/cycleimagesource.h"

#include "link/pollcycle.h"
#include "platform/monotonicclock.h"

#include <QTimer>

CycleImageSource::CycleImageSource(const PollCycle& cycle, std::function<qint64()> clock,
                                   QObject* parent)
    : QObject(parent)
    , m_cycle(cycle)
    , m_clock(clock ? std::move(clock) : std::function<qint64()>(monotonicMilliseconds))
    , m_interest(new QTimer(this)) {
    m_interest->setSingleShot(true);
    m_interest->setInterval(IoInterestMs);
    connect(m_interest, &QTimer::timeout, this, [this] {
        m_ioWanted = false;
        emit ioWantedChanged(false);
    });
    connect(&cycle, &PollCycle::outputsRead, this, [this] { m_outputsAt = m_clock(); });
    connect(&cycle, &PollCycle::inputsRead, this, [this] { m_inputsAt = m_clock(); });
    connect(&cycle, &PollCycle::recordRowRead, this, [this](int row) {
        if (row >= 0 && row < TerminalImage::RowCount)
            m_rowsRead.set(size_t(row));
    });
    // A command the terminal took switches its outputs: what was read of them before is old.
    connect(&cycle, &PollCycle::commandCompleted, this, [this] { m_outputsAt = -1; });
    // Whatever was read before the values went stale is old.
    connect(&cycle, &PollCycle::valuesWentStale, this, [this] {
        m_outputsAt = -1;
        m_inputsAt = -1;
    });
}

quint8 CycleImageSource::unitId() const {
    // Only the low byte of the network number goes on the line.
    return quint8(m_cycle.portSettings().DeviceNumber & 0xFF);
}

bool CycleImageSource::isCurrent() const {
    const PollCycleState& s = m_cycle.state();
    return s.Polling && m_cycle.isPortOpen() && !m_cycle.portWait().isWaiting() &&
           !m_cycle.isTerminalSilent() && s.LinkState == LinkState::Exchanging;
}

const TerminalData& CycleImageSource::data() const {
    return m_cycle.state().Terminal;
}

bool CycleImageSource::readRecently(qint64 at) const {
    // A round may be stretched by a read of all component totals: three rounds are allowed.
    return at >= 0 && m_clock() - at <= 3 * m_cycle.ioRoundMs();
}

bool CycleImageSource::recordRowRead(int row) const {
    return row >= 0 && row < TerminalImage::RowCount && m_rowsRead.test(size_t(row));
}

bool CycleImageSource::outputsCurrent() const {
    return readRecently(m_outputsAt);
}

bool CycleImageSource::inputsCurrent() const {
    return readRecently(m_inputsAt);
}

void CycleImageSource::ioAsked() {
    m_interest->start();
    if (m_ioWanted)
        return;
    m_ioWanted = true;
    emit ioWantedChanged(true);
}
