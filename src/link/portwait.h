#pragma once

#include <QString>

#include <functional>

class PollEventLog;
class PollTimers;

// How collection waits for a line it cannot open (an adapter not plugged in yet, a virtual port
// not made yet, a device held by another program): the line is tried again a second after the
// first failure, then after twice as long each time up to half a minute, and within a quarter of
// a second when the line says it may open now (its device appeared). The wait is told in the log
// once per change of state: when it begins, when the reason changes, when the line opens.
//
// The poll cycle makes the attempts (TimerPortRetry's tick) and tells the wait how each went; the
// wait keeps the delay and arms the timer, so a test drives it with fake timers and no waiting.
class PortWait {
public:
    static constexpr int FirstRetryMs = 1000;
    static constexpr int LongestRetryMs = 30000;
    // A device that has just appeared is tried this soon: the system sets its owner and rights
    // a moment after it makes the node.
    static constexpr int AppearedRetryMs = 250;

    // `changed` is called whenever the wait begins, its line or reason changes, or it ends.
    PortWait(PollTimers& timers, PollEventLog& log, std::function<void()> changed = {});

    // The line could not be opened while collection wants it, and is tried again.
    bool isWaiting() const { return m_waiting; }
    // The line waited for and why it could not be opened; empty when not waiting.
    const QString& line() const { return m_line; }
    const QString& reason() const { return m_reason; }

    // An attempt to open `line` failed for `reason` while collection wants it: the wait begins
    // (logged), or goes on with the next, longer delay (logged again when the reason changed).
    // A failure while the next try is armed already (an attempt of another step) changes no
    // delay.
    void failed(const QString& line, const QString& reason);
    // `line` opened: a wait ends, logged.
    void opened(const QString& line);
    // The line may open now: the next try comes within AppearedRetryMs.
    void mayOpenNow();
    // Collection no longer wants the line, or the line's settings changed: the wait ends without
    // a word, and the next one starts again from the first delay.
    void stop();
    // While waiting the next try is always armed; this arms it again should it not be.
    void keepArmed();

    // The log's lines: "порт <line> недоступен: <reason>; жду", "порт <line> открыт, сбор данных
    // идет".
    static QString waitingText(const QString& line, const QString& reason);
    static QString openedText(const QString& line);

private:
    void arm(int milliseconds);

    void end();

    PollTimers& m_timers;
    PollEventLog& m_log;
    std::function<void()> m_changed;
    bool m_waiting = false;
    int m_nextRetryMs = FirstRetryMs;
    QString m_line;
    QString m_reason;
};
