#include "charts/timeticks.h"

#include <array>

namespace {

constexpr qint64 Second = 1000;
constexpr qint64 Minute = 60 * Second;
constexpr qint64 Hour = 60 * Minute;

// Steps within a day, counted from local midnight.
constexpr std::array<qint64, 20> ClockSteps{
    1 * Second, 2 * Second, 5 * Second,  10 * Second, 15 * Second, 30 * Second, 1 * Minute,
    2 * Minute, 5 * Minute, 10 * Minute, 15 * Minute, 30 * Minute, 1 * Hour,    2 * Hour,
    3 * Hour,   6 * Hour,   12 * Hour,   24 * Hour,   48 * Hour,   168 * Hour};

QString clockLabel(const QDateTime& at, qint64 step) {
    return at.toString(step < Minute ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm"));
}

// Ticks every `step` (under a day) from the midnight of `from`'s day.
QList<TimeTick> clockTicks(const QDateTime& from, const QDateTime& to, qint64 step) {
    QList<TimeTick> ticks;
    for (QDate day = from.date(); day <= to.date(); day = day.addDays(1)) {
        const QDateTime midnight = day.startOfDay();
        const qint64 offset = std::max<qint64>(0, midnight.msecsTo(from));
        for (qint64 at = (offset + step - 1) / step * step; at < 24 * Hour; at += step) {
            const QDateTime tick = midnight.addMSecs(at);
            if (tick.date() != day || tick > to)
                break;
            ticks.append({tick, clockLabel(tick, step)});
        }
    }
    return ticks;
}

// Ticks on days: every day, every second day (by the Julian day number, so the marks do not move
// as the range does) or Mondays.
QList<TimeTick> dayTicks(const QDateTime& from, const QDateTime& to, int days) {
    QList<TimeTick> ticks;
    QDate day = from.date();
    if (day.startOfDay() < from)
        day = day.addDays(1);
    for (; day.startOfDay() <= to; day = day.addDays(1)) {
        const bool marked =
            days == 7 ? day.dayOfWeek() == Qt::Monday : day.toJulianDay() % days == 0;
        if (marked)
            ticks.append({day.startOfDay(), day.toString(QStringLiteral("dd.MM"))});
    }
    return ticks;
}

QList<TimeTick> monthTicks(const QDateTime& from, const QDateTime& to, int months) {
    QList<TimeTick> ticks;
    QDate first(from.date().year(), from.date().month(), 1);
    if (first.startOfDay() < from)
        first = first.addMonths(1);
    for (; first.startOfDay() <= to; first = first.addMonths(1)) {
        if ((first.month() - 1) % months != 0)
            continue;
        const QString format = months == 12 ? QStringLiteral("yyyy") : QStringLiteral("MM.yyyy");
        ticks.append({first.startOfDay(), first.toString(format)});
    }
    return ticks;
}

} // namespace

QList<TimeTick> timeTicks(const QDateTime& from, const QDateTime& to, int maxTicks) {
    if (!from.isValid() || !to.isValid() || to <= from || maxTicks < 1)
        return {};
    const qint64 span = from.msecsTo(to);
    for (const qint64 step : ClockSteps) {
        if (span / step + 1 > maxTicks)
            continue;
        if (step < 24 * Hour)
            return clockTicks(from, to, step);
        return dayTicks(from, to, static_cast<int>(step / (24 * Hour)));
    }
    const int spanned =
        (to.date().year() - from.date().year()) * 12 + to.date().month() - from.date().month();
    for (const int months : {1, 2, 3, 6}) {
        if (spanned / months + 1 <= maxTicks)
            return monthTicks(from, to, months);
    }
    // Years: every year marked, thinned to fit.
    QList<TimeTick> years = monthTicks(from, to, 12);
    const qsizetype every = (years.size() + maxTicks - 1) / maxTicks;
    QList<TimeTick> thinned;
    for (qsizetype i = 0; i < years.size(); i += std::max<qsizetype>(1, every))
        thinned.append(years.at(i));
    return thinned;
}
