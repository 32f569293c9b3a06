#include "commands/buttonssetup.h"

#include "base/datetimevalue.h"
#include "commands/alarmtime.h"

#include <algorithm>

void ButtonsSetup::CopyFromMainForm(const ButtonRecords& records) {
    WorkingButtons = records;
    for (size_t k = 0; k < WorkingButtons.size(); ++k) {
        buttons_t& w = WorkingButtons[k];
        m_dailyNotes[k].clear();
        if (isClockTime(w.AlarmHours, w.AlarmMinutes))
            continue;
        if (w.DailyAlarm)
            m_dailyNotes[k] =
                QStringLiteral("Ежедневное нажатие выключено: в файле настроек было время %1, "
                               "которого нет на часах. Задайте время и включите его снова.")
                    .arg(dailyAlarmTimeText(w.AlarmHours, w.AlarmMinutes));
        w.DailyAlarm = false;
        w.AlarmHours = 0;
        w.AlarmMinutes = 0;
    }
    m_copied = WorkingButtons;
}

QString ButtonsSetup::dailyAlarmNote(int tab) const {
    return tab >= 0 && tab < ExtraButtonCount ? m_dailyNotes[size_t(tab)] : QString();
}

std::optional<ButtonsSetup::PastAlarm> ButtonsSetup::pastOneTimeAlarm(const QDateTime& now) const {
    for (int k = 0; k < ExtraButtonCount; ++k) {
        const buttons_t& w = WorkingButtons[size_t(k)];
        const buttons_t& copied = m_copied[size_t(k)];
        // One the operator did not touch has fired or was missed already, and the log said so;
        // it must not keep OK from taking other changes.
        if (!w.OneTimeAlarm || (copied.OneTimeAlarm && copied.DateTime == w.DateTime))
            continue;
        const QDateTime at = fromDateTimeValue(w.DateTime);
        if (!at.isValid())
            continue;
        // It fires at the first alarm check within its minute: the minute must not be over.
        const QDateTime minuteEnd =
            QDateTime(at.date(), QTime(at.time().hour(), at.time().minute())).addSecs(60);
        if (minuteEnd > now)
            continue;
        return PastAlarm{k, QStringLiteral("Кнопка %1: однократное нажатие назначено на %2, а это "
                                           "время уже прошло, и нажатие не сработает. Задайте "
                                           "дату и время в будущем или снимите флажок "
                                           "«Однократно».")
                                .arg(k + 1)
                                .arg(at.toString(QStringLiteral("dd.MM.yyyy HH:mm")))};
    }
    return std::nullopt;
}

void ButtonsSetup::setTab(int tab) {
    m_tab = std::clamp(tab, 0, ExtraButtonCount - 1);
}

bool ButtonsSetup::shown(int tab) const {
    return tab >= 0 && tab < ExtraButtonCount && WorkingButtons[size_t(tab)].Show;
}

QString ButtonsSetup::tabCaption(int tab) const {
    return QString::number(tab + 1) + (shown(tab) ? QStringLiteral("*") : QString());
}

QString ButtonsSetup::tabSpokenName(int tab) const {
    return QStringLiteral("Кнопка %1, %2")
        .arg(tab + 1)
        .arg(shown(tab) ? QStringLiteral("показана") : QStringLiteral("скрыта"));
}

void ButtonsSetup::setShow(bool show) {
    record().Show = show;
}

void ButtonsSetup::setImage(int image) {
    record().Image = image;
}

void ButtonsSetup::setName(const QString& name) {
    record().Name = name;
}

void ButtonsSetup::setCommand(int command) {
    record().Command = command;
}

void ButtonsSetup::setOneTimeAlarm(bool on) {
    record().OneTimeAlarm = on;
}

void ButtonsSetup::setDailyAlarm(bool on) {
    if (record().DailyAlarm != on)
        m_dailyNotes[size_t(m_tab)].clear();
    record().DailyAlarm = on;
}

void ButtonsSetup::setOnceTime(QTime time) {
    if (time.isValid())
        record().DateTime = withTimeOfDay(record().DateTime, double(time.msecsSinceStartOfDay()) /
                                                                 double(MSecsPerDay));
}

void ButtonsSetup::setOnceDate(QDate date) {
    if (date.isValid())
        record().DateTime = withTimeOfDay(dateValue(date), record().DateTime);
}

void ButtonsSetup::setDailyTime(QTime time) {
    if (!time.isValid())
        return;
    if (record().AlarmHours != time.hour() || record().AlarmMinutes != time.minute())
        m_dailyNotes[size_t(m_tab)].clear();
    record().AlarmHours = quint16(time.hour());
    record().AlarmMinutes = quint16(time.minute());
}

void ButtonsSetup::hideAll() {
    for (buttons_t& button : WorkingButtons)
        button.Show = false;
}
