#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <map>

class QTimer;

// Keeps a fault that repeats quickly from filling the log: of each kind of line, the first few
// within a period are written as they come; the rest of that period are counted, and once it is
// over one line says how many there were, with the last of them ("... (and 412 more like it in
// 60 s)"). A kind that keeps coming is summed up once a period; one that stops is forgotten, and
// its next line is written at once again. Used wherever a peer or a device can make the program
// log at its own pace.
class LogThrottle : public QObject {
    Q_OBJECT

public:
    using Sink = std::function<void(const QString& text)>;
    using Clock = std::function<qint64()>; // milliseconds; only differences count

    static constexpr int DefaultLines = 5;
    static constexpr qint64 DefaultPeriodMs = 60'000;

    explicit LogThrottle(Sink sink, QObject* parent = nullptr);
    ~LogThrottle() override;

    // For the tests: the clock (the monotonic clock by default); `lines` of a kind written per
    // period of `periodMs`.
    void setClock(Clock clock) { m_clock = std::move(clock); }
    void setLimits(int lines, qint64 periodMs);

    // Writes `text` now, or counts it when its kind has had its lines this period.
    void write(const QString& kind, const QString& text);
    // Writes the counts of the periods that are over (a timer calls it when one ends).
    void writeDue();

private:
    struct Kind {
        qint64 periodStart = 0;
        int written = 0;
        qint64 counted = 0;
        QString last;
    };
    void summarise(Kind& kind);
    void armTimer();

    Sink m_sink;
    Clock m_clock;
    int m_lines = DefaultLines;
    qint64 m_periodMs = DefaultPeriodMs;
    std::map<QString, Kind> m_kinds;
    QTimer* m_timer;
};
