#include "commands/alarmclock.h"

#include <cstdlib>

namespace {

// Steps below this are the jitter of two clocks read one after the other, or a sync's slight
// correction that no alarm minute notices.
constexpr qint64 LoggedStepMs = 1000;

// "3 min 0 s", "1 h 5 min 0 s", "2 d 0 h 0 min 4 s": the larger units only when there are any.
QString durationText(qint64 ms) {
    qint64 seconds = (ms + 500) / 1000;
    const qint64 days = seconds / 86400;
    seconds %= 86400;
    const qint64 hours = seconds / 3600;
    seconds %= 3600;
    const qint64 minutes = seconds / 60;
    seconds %= 60;
    QStringList parts;
    if (days > 0)
        parts << QStringLiteral("%1 d").arg(days);
    if (days > 0 || hours > 0)
        parts << QStringLiteral("%1 h").arg(hours);
    if (days > 0 || hours > 0 || minutes > 0)
        parts << QStringLiteral("%1 min").arg(minutes);
    parts << QStringLiteral("%1 s").arg(seconds);
    return parts.join(u' ');
}

QString offsetText(int seconds) {
    const int minutes = std::abs(seconds) / 60;
    return QStringLiteral("UTC%1%2:%3")
        .arg(seconds < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

QDateTime faceTime(const QDateTime& moment) {
    if (!moment.isValid())
        return {};
    return QDateTime(moment.date(), moment.time(), Qt::UTC);
}

QDateTime faceMinute(const QDateTime& moment) {
    if (!moment.isValid())
        return {};
    const QTime time = moment.time();
    return QDateTime(moment.date(), QTime(time.hour(), time.minute()), Qt::UTC);
}

ClockChange clockChange(const ClockReading& before, const ClockReading& after) {
    ClockChange change;
    change.elapsedMs = after.monotonicMs - before.monotonicMs;
    // Both readings are moments in time, so daylight saving does not enter the difference.
    change.stepMs = before.wall.msecsTo(after.wall) - change.elapsedMs;
    change.offsetChangeMs = qint64(after.wall.offsetFromUtc() - before.wall.offsetFromUtc()) * 1000;
    return change;
}

QStringList clockChangeLog(const ClockReading& before, const ClockReading& after) {
    const ClockChange change = clockChange(before, after);
    const QString at = after.wall.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    QStringList lines;
    if (std::abs(change.stepMs) >= LoggedStepMs)
        lines << QStringLiteral("Clock stepped %1 by %2, to %3.")
                     .arg(change.stepMs < 0 ? QStringLiteral("back") : QStringLiteral("forward"),
                          durationText(std::abs(change.stepMs)), at);
    if (change.offsetChangeMs != 0)
        lines << QStringLiteral("Local time changed from %1 to %2 at %3 (daylight saving time or "
                                "another time zone).")
                     .arg(offsetText(before.wall.offsetFromUtc()),
                          offsetText(after.wall.offsetFromUtc()), at);
    return lines;
}
