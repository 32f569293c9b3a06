#include "commands/extrabuttons.h"

#include "base/datetimevalue.h"
#include "commands/commandword.h"

namespace {

// One minute in days as the terminal software has always held it: in single precision.
constexpr double OneMinute = double(0.00069444446f);

// The minute an alarm is set for and the minute of a clock reading compare as these texts.
QString minuteText(const QDateTime& moment) {
    return moment.toString(QStringLiteral("dd.MM.yy hh:mm"));
}

QDateTime startOfMinute(const QDateTime& moment) {
    if (!moment.isValid())
        return {};
    const QTime time = moment.time();
    return QDateTime(moment.date(), QTime(time.hour(), time.minute()));
}

} // namespace

std::vector<ExtraButtons::SkippedAlarm> ExtraButtons::AlarmTimer(const QDateTime& now,
                                                                 const DispatchCommand& dispatch) {
    std::vector<SkippedAlarm> skipped;
    if (m_previousTick)
        skipped = skippedSince(*m_previousTick, now);
    m_previousTick = now;
    for (int n = 1; n <= ExtraButtonCount; ++n) {
        const buttons_t& record = Buttons[n - 1];
        AlarmFlags& flags = Flags[n - 1];
        if (!isCommandIndex(record.Command))
            continue;
        if (!flags.AlarmFired) {
            // A latch holds for the alarm as it was set when it matched. Only that alarm's own
            // check releases it, so the latch of an alarm switched off would hold for ever (and a
            // daily one would keep the one-time check from running), and the latch of an alarm
            // moved to another minute would keep it from firing there. With nothing outstanding,
            // such a latch rests.
            LatchedFor& latched = m_latchedFor[size_t(n - 1)];
            if (!record.DailyAlarm || dailyMinute(record) != latched.daily)
                flags.DailyAlarmLatch = false;
            if (!record.OneTimeAlarm || oneTimeMinute(record) != latched.oneTime)
                flags.OneTimeAlarmLatch = false;
        }
        if (record.OneTimeAlarm && !flags.DailyAlarmLatch)
            checkOneTimeAlarm(n, now);
        if (record.DailyAlarm)
            checkDailyAlarm(n, now);
        if (flags.AlarmFired && dispatch)
            dispatch(n, record.Command);
    }
    return skipped;
}

std::vector<ExtraButtons::SkippedAlarm> ExtraButtons::skippedSince(const QDateTime& previous,
                                                                   const QDateTime& now) const {
    // Minutes strictly between the minute of the previous tick and the minute of this one saw no
    // tick: an alarm set for one of them was never checked.
    const QDateTime after = startOfMinute(previous);
    const QDateTime before = startOfMinute(now);
    std::vector<SkippedAlarm> skipped;
    if (after.secsTo(before) <= 60)
        return skipped;
    const auto inGap = [&](const QDateTime& minute) {
        return minute.isValid() && minute > after && minute < before;
    };
    for (int n = 1; n <= ExtraButtonCount; ++n) {
        const buttons_t& record = Buttons[n - 1];
        const AlarmFlags& flags = Flags[n - 1];
        if (!isCommandIndex(record.Command))
            continue;
        if (record.OneTimeAlarm && !flags.OneTimeAlarmLatch && !flags.DailyAlarmLatch) {
            const QDateTime minute = startOfMinute(fromDateTimeValue(record.DateTime));
            if (inGap(minute))
                skipped.push_back({n, false, minute});
        }
        if (record.DailyAlarm && !flags.DailyAlarmLatch) {
            const QTime time(record.AlarmHours, record.AlarmMinutes);
            if (!time.isValid())
                continue; // never matches the clock
            // The latest such minute before this tick's.
            QDateTime minute(before.date(), time);
            if (minute >= before)
                minute = QDateTime(before.date().addDays(-1), time);
            if (inGap(minute))
                skipped.push_back({n, true, minute});
        }
    }
    return skipped;
}

QString ExtraButtons::SkippedAlarm::logText() const {
    const QString when = daily ? minute.toString(QStringLiteral("HH:mm"))
                               : minute.toString(QStringLiteral("dd.MM.yyyy HH:mm"));
    return QStringLiteral("Button %1: %2 alarm at %3 skipped, the alarm check did not run in that "
                          "minute.")
        .arg(button)
        .arg(daily ? QStringLiteral("daily") : QStringLiteral("one-time"), when);
}

QString ExtraButtons::oneTimeMinute(const buttons_t& record) {
    const QDateTime alarmAt = fromDateTimeValue(record.DateTime);
    return alarmAt.isValid() ? minuteText(alarmAt) : QString();
}

QTime ExtraButtons::dailyMinute(const buttons_t& record) {
    return QTime(record.AlarmHours, record.AlarmMinutes);
}

void ExtraButtons::checkOneTimeAlarm(int n, const QDateTime& now) {
    const buttons_t& record = Buttons[n - 1];
    AlarmFlags& flags = Flags[n - 1];
    if (!flags.OneTimeAlarmLatch) {
        const QString minute = oneTimeMinute(record);
        if (!minute.isEmpty() && minute == minuteText(now)) {
            flags.AlarmFired = true;
            flags.OneTimeAlarmLatch = true;
            m_latchedFor[size_t(n - 1)].oneTime = minute;
        }
        return;
    }
    // The minute has passed and the command is done: the alarm may rest (it never matches again).
    if (record.DateTime + OneMinute < toDateTimeValue(now) && !flags.AlarmFired)
        flags.OneTimeAlarmLatch = false;
}

void ExtraButtons::checkDailyAlarm(int n, const QDateTime& now) {
    const buttons_t& record = Buttons[n - 1];
    AlarmFlags& flags = Flags[n - 1];
    const bool inMinute =
        record.AlarmHours == now.time().hour() && record.AlarmMinutes == now.time().minute();
    if (!flags.DailyAlarmLatch) {
        if (inMinute) {
            flags.AlarmFired = true;
            flags.DailyAlarmLatch = true;
            m_latchedFor[size_t(n - 1)].daily = dailyMinute(record);
        }
        return;
    }
    if (!inMinute && !flags.AlarmFired)
        flags.DailyAlarmLatch = false;
}

std::optional<ButtonAlarm> ExtraButtons::buttonAlarm(int button) const {
    if (button < 1 || button > ExtraButtonCount)
        return std::nullopt;
    const buttons_t& record = Buttons[button - 1];
    ButtonAlarm alarm;
    alarm.flags = Flags[button - 1];
    alarm.AlarmHours = record.AlarmHours;
    alarm.AlarmMinutes = record.AlarmMinutes;
    alarm.DateTime = fromDateTimeValue(record.DateTime);
    return alarm;
}

void ExtraButtons::clearAlarmFired(int button) {
    if (button >= 1 && button <= ExtraButtonCount)
        Flags[button - 1].AlarmFired = false;
}
