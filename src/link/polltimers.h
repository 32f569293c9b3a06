#pragma once

#include <QObject>
#include <QTimer>

// The timers of the poll cycle.
enum class PollTimer {
    // One request per tick, every [Settings] SendInterval ms.
    TimerSend,
    // No reply: fires 95 ms after the send step when no byte arrived.
    TimerTimeout,
    // End of a reply: fires after 20 ms without a new byte.
    TimerMB,
    // The next try of a port that could not be opened while collection wants it (PortWait).
    TimerPortRetry,
};

// Default intervals in milliseconds.
constexpr int DefaultSendInterval = 250;
constexpr int TimeoutInterval = 95;
constexpr int ReplySilenceInterval = 20;

// The poll cycle's view of its timers, so that tests drive the handlers without waiting. The
// semantics are those of an enabled flag: start() on a running timer changes nothing (its period
// goes on), a restart is stop() then start().
class PollTimers {
public:
    virtual ~PollTimers() = default;
    virtual void start(PollTimer timer) = 0;
    virtual void stop(PollTimer timer) = 0;
    virtual bool isActive(PollTimer timer) const = 0;
    // A running timer restarts with the new interval.
    virtual void setInterval(PollTimer timer, int milliseconds) = 0;
    virtual int interval(PollTimer timer) const = 0;
};

// The real timers: periodic precise QTimers named TimerSend, TimerTimeout, TimerMB and
// TimerPortRetry, on the thread that creates them (the user-interface thread).
class QtPollTimers : public QObject, public PollTimers {
    Q_OBJECT
public:
    explicit QtPollTimers(QObject* parent = nullptr);

    // Routes the ticks to the poll cycle's handlers: TimerSend to sendNextRequest, TimerTimeout to
    // checkReplyTimeout, TimerMB to finishReply and TimerPortRetry to retryPort. A template, so
    // that the timers need not know the cycle above them.
    template <typename Cycle> void connectTo(Cycle& cycle) {
        connect(m_send, &QTimer::timeout, &cycle, &Cycle::sendNextRequest);
        connect(m_timeout, &QTimer::timeout, &cycle, &Cycle::checkReplyTimeout);
        connect(m_mb, &QTimer::timeout, &cycle, &Cycle::finishReply);
        connect(m_retry, &QTimer::timeout, &cycle, &Cycle::retryPort);
    }

    void start(PollTimer timer) override;
    void stop(PollTimer timer) override;
    bool isActive(PollTimer timer) const override;
    void setInterval(PollTimer timer, int milliseconds) override;
    int interval(PollTimer timer) const override;

    QTimer& timer(PollTimer timer);

private:
    const QTimer& timerOf(PollTimer timer) const;

    QTimer* m_send;
    QTimer* m_timeout;
    QTimer* m_mb;
    QTimer* m_retry;
};
