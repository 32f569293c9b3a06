#pragma once

#include "gateway/gatewaysource.h"

#include <QObject>

#include <bitset>
#include <functional>

class PollCycle;
class QTimer;

// The gateway's view of the poll cycle: its image, whether its values are current, and when it
// last read the inputs and outputs. Those are read only while someone wants them (a window's I/O
// state, or a gateway client that asked for them within the last IoInterestMs): the cycle reads
// them in its own schedule, as for an open I/O window, never with requests of their own.
class CycleImageSource : public QObject, public GatewaySource {
    Q_OBJECT

public:
    // How long a client's question for the inputs or outputs keeps them read.
    static constexpr int IoInterestMs = 30'000;

    explicit CycleImageSource(const PollCycle& cycle, std::function<qint64()> clock = {},
                              QObject* parent = nullptr);

    quint8 unitId() const override;
    bool isCurrent() const override;
    const TerminalData& data() const override;
    bool recordRowRead(int row) const override;
    bool outputsCurrent() const override;
    bool inputsCurrent() const override;

    // A client asked for the inputs or outputs: the cycle reads them from now on for a while.
    void ioAsked();
    bool ioWanted() const { return m_ioWanted; }

signals:
    // The cycle should read the inputs and outputs (or may stop).
    void ioWantedChanged(bool wanted);

private:
    bool readRecently(qint64 at) const;

    const PollCycle& m_cycle;
    std::function<qint64()> m_clock;
    QTimer* m_interest;
    qint64 m_outputsAt = -1;
    qint64 m_inputsAt = -1;
    bool m_ioWanted = false;
    std::bitset<TerminalImage::RowCount> m_rowsRead;
};
