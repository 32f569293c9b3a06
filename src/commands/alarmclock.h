#pragma once

#include <QDateTime>
#include <QStringList>
#include <QtGlobal>

// One reading of the two clocks the alarm check goes by: the wall clock, whose local date and time
// in its own zone are what the operator sets alarms in, and a monotonic clock that nobody sets and
// that counts on while the computer sleeps, which tells how much time really passed.
struct ClockReading {
    QDateTime wall;
    qint64 monotonicMs = 0;
};

// The date and time `moment` shows in its own zone, as plain fields in UTC: minutes then count as
// the clock's face shows them, whatever daylight saving does to the offset.
QDateTime faceTime(const QDateTime& moment);
// The same, cut to the start of its minute.
QDateTime faceMinute(const QDateTime& moment);

// What the wall clock did between two readings besides running on: how far it was stepped
// (positive forward, by a time sync or by hand) and how far its local offset from UTC moved
// (daylight saving), which changes the local time without the clock stepping.
struct ClockChange {
    qint64 elapsedMs = 0; // by the monotonic clock
    qint64 stepMs = 0;
    qint64 offsetChangeMs = 0;
};
ClockChange clockChange(const ClockReading& before, const ClockReading& after);

// The event log's lines for a change: "Clock stepped back by 3 min 0 s, to 25.10.2026 20:30:12."
// for a step of a second or more, and one for a new local offset.
QStringList clockChangeLog(const ClockReading& before, const ClockReading& after);
