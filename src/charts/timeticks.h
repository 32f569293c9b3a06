#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

// A mark on a time axis: where it is and its label.
struct TimeTick {
    QDateTime at;
    QString label;
};

// Marks on round local times from `from` to `to` (both included), at most maxTicks of them: every
// 1, 2, 5, 10, 15 or 30 seconds or minutes, 1, 2, 3, 6 or 12 hours, every day, two days, Monday,
// or the first of every 1, 2, 3 or 6 months or of a year. Labels: "HH:mm:ss" below a minute,
// "HH:mm" below a day, "dd.MM" for days, "MM.yyyy" for months and "yyyy" for years. Nothing for
// an empty or inverted range.
QList<TimeTick> timeTicks(const QDateTime& from, const QDateTime& to, int maxTicks);
