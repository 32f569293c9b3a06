#pragma once

#include <QObject>

#include <functional>

class QTimer;

// The service manager's watchdog kept fed while collection is alive, not merely while the event
// loop turns: at every half of the manager's interval the poll cycle is asked whether it has
// turned lately (PollCycle::isStuck); a collector whose collection is switched off, or that waits
// for its port, is alive. A stuck cycle is not fed, so the manager ends the collector and starts it
// again; that is told once, as it begins (and again should the cycle come back by itself).
class WatchdogFeed : public QObject {
    Q_OBJECT

public:
    // A cycle is counted stuck after half the manager's interval without turning, and never
    // sooner than this: a loaded machine may hold a step of the cycle up for a while.
    static constexpr int MinStuckMs = 5000;

    // `intervalMs`: the manager's watchdog interval. `isStuck(windowMs)`: collection is on and
    // its cycle has not turned for longer than windowMs.
    WatchdogFeed(int intervalMs, std::function<bool(qint64 windowMs)> isStuck,
                 QObject* parent = nullptr);

    // Checks at every half of the interval from now on, the first time at once.
    void start();
    // One check: fed when alive.
    void check();
    bool isStarving() const { return m_starving; }
    // How long a cycle may stand still before it counts as stuck.
    qint64 stuckAfterMs() const;

signals:
    // Collection is alive: the manager's keep-alive is due (WATCHDOG=1).
    void alive();
    // The cycle stopped turning (true) or turns again (false).
    void starvingChanged(bool starving);

private:
    int m_intervalMs;
    std::function<bool(qint64)> m_isStuck;
    QTimer* m_timer;
    bool m_starving = false;
};
