#include "commands/extrabuttons.h"

#include "base/datetimevalue.h"
#include "commands/commandword.h"

#include <algorithm>

namespace {

// One minute in days as the terminal software has always held it: in single precision.
constexpr double OneMinute = double(0.00069444446f);

constexpr qint64 MinuteMs = 60 * 1000;
// Ticks closer than this by the monotonic clock leave no minute unchecked: a minute the local
// time skipped between them was jumped over, not missed by a stopped check or a sleeping computer.
constexpr qint64 CloseTicksMs = MinuteMs;
// How late, by the clock's face, an alarm whose minute was jumped over may still go out: a sync
// correcting a slow clock by a few minutes must not lose the dose, one of an hour is no longer
// the operator's time. The hour daylight saving skips does not count as lateness.
constexpr qint64 LateGraceMs = 5 * MinuteMs;

QString alarmKind(bool daily) {
    return daily ? QStringLiteral("daily") : QStringLiteral("one-time");
}

// How the log names an alarm's minute: "08:30" for a daily one, the date as well otherwise.
QString alarmMinuteText(bool daily, const QDateTime& minute) {
    return minute.toString(daily ? QStringLiteral("HH:mm") : QStringLiteral("dd.MM.yyyy HH:mm"));
}

} // namespace

ExtraButtons::AlarmCheck ExtraButtons::checkAlarms(const ClockReading& now,
                                                   const DispatchCommand& dispatch) {
    AlarmCheck check;
    std::optional<Gap> gap;
    if (m_previousTick) {
        check.clockChanges = clockChangeLog(*m_previousTick, now);
        check.log = check.clockChanges;
        gap = gapBetween(*m_previousTick, now);
    }
    m_previousTick = now;
    for (int n = 1; n <= ExtraButtonCount; ++n) {
        const buttons_t& record = Buttons[n - 1];
        AlarmFlags& flags = Flags[n - 1];
        if (!isCommandIndex(record.Command))
            continue;
        releaseRestingLatches(n);
        if (record.OneTimeAlarm && !flags.DailyAlarmLatch)
            checkOneTimeAlarm(n, now, gap, check);
        checkDailyAlarm(n, now, gap, check);
        if (flags.AlarmFired && dispatch)
            dispatch(n, record.Command);
    }
    return check;
}

std::optional<ExtraButtons::Gap> ExtraButtons::gapBetween(const ClockReading& previous,
                                                          const ClockReading& now) {
    Gap gap;
    gap.after = faceMinute(previous.wall);
    gap.before = faceMinute(now.wall);
    // A gap is a minute strictly between the two ticks' minutes. Set back, the face shows none.
    if (!gap.after.isValid() || !gap.before.isValid() || gap.after.secsTo(gap.before) <= 60)
        return std::nullopt;
    const ClockChange change = clockChange(previous, now);
    gap.now = faceTime(now.wall);
    gap.jumped = change.elapsedMs < CloseTicksMs;
    gap.offsetGainMs = std::max<qint64>(0, change.offsetChangeMs);
    return gap;
}

void ExtraButtons::releaseRestingLatches(int n) {
    const buttons_t& record = Buttons[n - 1];
    AlarmFlags& flags = Flags[n - 1];
    if (flags.AlarmFired)
        return;
    // A latch holds for the alarm as it was set when it matched. Only that alarm's own check
    // releases it, so the latch of an alarm switched off (a one-time alarm unticks itself as it
    // fires) would hold for ever, and a daily one would keep the one-time check from running; the
    // latch of an alarm moved to another minute would keep it from firing there. With nothing
    // outstanding, such a latch rests.
    const LatchedFor& latched = m_latchedFor[size_t(n - 1)];
    if (!record.DailyAlarm || dailyMinute(record) != latched.daily)
        flags.DailyAlarmLatch = false;
    if (!record.OneTimeAlarm || oneTimeMinute(record) != latched.oneTime)
        flags.OneTimeAlarmLatch = false;
}

bool ExtraButtons::firesLate(int n, bool daily, const QDateTime& minute, const Gap& gap,
                             AlarmCheck& check) {
    // The hour the start of daylight saving skips never shows on the face: its alarms are due the
    // moment it is skipped, as late as the tick that sees it.
    const qint64 late = minute.msecsTo(gap.now) - gap.offsetGainMs;
    if (gap.jumped && late <= LateGraceMs) {
        check.log << QStringLiteral("Button %1: %2 alarm at %3 fired late, at %4; the local time "
                                    "jumped over its minute.")
                         .arg(n)
                         .arg(alarmKind(daily), alarmMinuteText(daily, minute),
                              gap.now.toString(QStringLiteral("HH:mm:ss")));
        return true;
    }
    check.log << QStringLiteral("Button %1: %2 alarm at %3 skipped, %4.")
                     .arg(n)
                     .arg(alarmKind(daily), alarmMinuteText(daily, minute),
                          gap.jumped ? QStringLiteral("the local time jumped over that minute")
                                     : QStringLiteral("the alarm check did not run in that "
                                                      "minute"));
    return false;
}

void ExtraButtons::noteFired(int n, AlarmCheck& check) {
    if (std::find(check.fired.begin(), check.fired.end(), n) == check.fired.end())
        check.fired.push_back(n);
}

QDateTime ExtraButtons::oneTimeMinute(const buttons_t& record) {
    return faceMinute(plainDateTime(record.DateTime));
}

QTime ExtraButtons::dailyMinute(const buttons_t& record) {
    return QTime(record.AlarmHours, record.AlarmMinutes);
}

void ExtraButtons::checkOneTimeAlarm(int n, const ClockReading& now, const std::optional<Gap>& gap,
                                     AlarmCheck& check) {
    buttons_t& record = Buttons[n - 1];
    AlarmFlags& flags = Flags[n - 1];
    const QDateTime minute = oneTimeMinute(record);
    if (!flags.OneTimeAlarmLatch) {
        const bool due = minute.isValid() && minute == faceMinute(now.wall);
        if (!due && !(gap && gap->holds(minute) && firesLate(n, false, minute, *gap, check)))
            return;
        flags.AlarmFired = true;
        flags.OneTimeAlarmLatch = true;
        m_latchedFor[size_t(n - 1)].oneTime = minute;
        // Fired once, it is done: unticked, and written so at once, it cannot fire again after
        // the clock is set back or the program restarts.
        record.OneTimeAlarm = false;
        noteFired(n, check);
        return;
    }
    // The minute has passed and the command is done: the alarm may rest (it never matches again).
    if (record.DateTime + OneMinute < plainValue(faceTime(now.wall)) && !flags.AlarmFired)
        flags.OneTimeAlarmLatch = false;
}

void ExtraButtons::checkDailyAlarm(int n, const ClockReading& now, const std::optional<Gap>& gap,
                                   AlarmCheck& check) {
    buttons_t& record = Buttons[n - 1];
    AlarmFlags& flags = Flags[n - 1];
    const QTime at = dailyMinute(record); // invalid for a time the clock never shows
    const bool inMinute = record.DailyAlarm && at.isValid() &&
                          now.wall.time().hour() == at.hour() &&
                          now.wall.time().minute() == at.minute();
    const bool entered = inMinute && !m_inDailyMinute[size_t(n - 1)];
    m_inDailyMinute[size_t(n - 1)] = inMinute;
    if (!record.DailyAlarm)
        return;
    if (flags.DailyAlarmLatch) {
        if (!inMinute && !flags.AlarmFired)
            flags.DailyAlarmLatch = false;
        return;
    }
    if (!at.isValid())
        return;

    const QDateTime lastFired = plainDateTime(record.DailyAlarmFired);
    // Once per calendar date: only an occurrence of the date it last fired for can have been
    // carried out already. A remembered date ahead of the clock's (the clock was wrong when it
    // fired, and has been put right since) must not hold the alarm back until that date comes.
    const auto firedAlready = [&](const QDateTime& occurrence) {
        return record.DailyAlarmFired != ZeroDateTime && lastFired.isValid() &&
               occurrence.date() == lastFired.date() && occurrence <= lastFired;
    };
    QDateTime occurrence;
    if (inMinute) {
        occurrence = QDateTime(now.wall.date(), at, Qt::UTC);
        if (firedAlready(occurrence)) {
            // The clock was set back into the minute, the hour repeated at the end of daylight
            // saving, or the program restarted within it.
            if (entered)
                check.log << QStringLiteral("Button %1: daily alarm at %2 not fired again; it "
                                            "fired for %3 already.")
                                 .arg(n)
                                 .arg(alarmMinuteText(true, occurrence),
                                      lastFired.toString(QStringLiteral("dd.MM.yyyy HH:mm")));
            return;
        }
    } else {
        if (!gap)
            return;
        // The latest of its minutes before this tick's; a gap of days reports only that one.
        occurrence = QDateTime(gap->before.date(), at, Qt::UTC);
        if (occurrence >= gap->before)
            occurrence = occurrence.addDays(-1);
        if (!gap->holds(occurrence) || firedAlready(occurrence) ||
            !firesLate(n, true, occurrence, *gap, check))
            return;
    }
    flags.AlarmFired = true;
    flags.DailyAlarmLatch = true;
    m_latchedFor[size_t(n - 1)].daily = at;
    record.DailyAlarmFired = plainValue(occurrence);
    noteFired(n, check);
}

std::optional<ButtonAlarm> ExtraButtons::buttonAlarm(int button) const {
    if (button < 1 || button > ExtraButtonCount)
        return std::nullopt;
    const buttons_t& record = Buttons[button - 1];
    ButtonAlarm alarm;
    alarm.flags = Flags[button - 1];
    alarm.AlarmHours = record.AlarmHours;
    alarm.AlarmMinutes = record.AlarmMinutes;
    alarm.DateTime = plainDateTime(record.DateTime);
    return alarm;
}

void ExtraButtons::clearAlarmFired(int button) {
    if (button >= 1 && button <= ExtraButtonCount)
        Flags[button - 1].AlarmFired = false;
}
