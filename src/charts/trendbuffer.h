#pragma once

#include <QtGlobal>

#include <vector>

// One reading of the trend: when (milliseconds since the epoch) and the value. `startsLine` is true
// for the first reading after a gap (the link was down, collection stopped): no line joins it to
// the reading before.
struct TrendSample {
    qint64 at = 0;
    float value = 0.0f;
    bool startsLine = true;
};

// A mark on the trend: a weighing stored at that time, with its weight.
struct TrendMark {
    qint64 at = 0;
    float value = 0.0f;
};

// The last minutes of readings for the live trend. Memory is bounded whatever the uptime: readings
// older than the kept span go, and so does the oldest reading when the ring is full (polling faster
// than the ring was made for shortens the span shown, never grows the memory). Readings come in
// time order; a clock set back clears what was kept, since it could not be placed on the axis.
class TrendBuffer {
public:
    // keepMsecs: the longest span shown; capacity: readings kept at most; marks: marks kept at
    // most.
    TrendBuffer(qint64 keepMsecs, int capacity, int markCapacity = 1024);

    // A reading. One longer than gapMsecs after the one before starts a new line as well.
    void add(qint64 at, float value);
    // The line breaks here: the next reading starts a new one.
    void breakLine();
    // A weighing stored at `at`.
    void mark(qint64 at, float value);
    // Drops readings and marks older than keepMsecs before `now`.
    void dropBefore(qint64 now);
    void clear();

    void setGapMsecs(qint64 msecs) { m_gapMsecs = msecs; }
    qint64 gapMsecs() const { return m_gapMsecs; }
    qint64 keepMsecs() const { return m_keep; }
    int capacity() const { return static_cast<int>(m_samples.size()); }

    // Readings oldest first.
    int size() const { return m_count; }
    const TrendSample& at(int i) const;
    // The first reading at or after `time` (size() when none).
    int firstAtOrAfter(qint64 time) const;
    // Marks oldest first.
    int markCount() const { return m_markCount; }
    const TrendMark& markAt(int i) const;

private:
    qint64 m_keep;
    qint64 m_gapMsecs = 10000;
    std::vector<TrendSample> m_samples;
    int m_first = 0;
    int m_count = 0;
    bool m_broken = true;
    std::vector<TrendMark> m_marks;
    int m_firstMark = 0;
    int m_markCount = 0;
};
