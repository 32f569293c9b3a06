#include "commands/alarmtime.h"

#include "base/settingsranges.h"
#include "commands/commandword.h"

#include <QStringList>

bool isClockTime(quint16 hours, quint16 minutes) {
    return hours <= SettingRanges::AlarmHoursMax && minutes <= SettingRanges::AlarmMinutesMax;
}

bool dailyAlarmOff(const buttons_t& record) {
    return record.DailyAlarm && !isClockTime(record.AlarmHours, record.AlarmMinutes);
}

QString dailyAlarmTimeText(quint16 hours, quint16 minutes) {
    return QStringLiteral("%1:%2")
        .arg(hours, 2, 10, QLatin1Char('0'))
        .arg(minutes, 2, 10, QLatin1Char('0'));
}

QString buttonHint(const buttons_t& record) {
    QStringList lines{record.Name};
    if (!isCommandIndex(record.Command))
        lines << unknownCommandHint(record.Command);
    if (dailyAlarmOff(record))
        lines << QStringLiteral("Ежедневное нажатие выключено: в файле настроек задано время %1, "
                                "а часы бывают от 00 до 23 и минуты от 00 до 59.")
                     .arg(dailyAlarmTimeText(record.AlarmHours, record.AlarmMinutes));
    return lines.join(u'\n').trimmed();
}

QString dailyAlarmOffLogText(int button, const buttons_t& record) {
    return QStringLiteral("Button %1: daily alarm at %2 (AlarmHours %3, AlarmMinutes %4) is not a "
                          "time of the clock; the alarm is off and never fires.")
        .arg(button)
        .arg(dailyAlarmTimeText(record.AlarmHours, record.AlarmMinutes))
        .arg(record.AlarmHours)
        .arg(record.AlarmMinutes);
}
