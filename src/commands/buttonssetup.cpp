#include "commands/buttonssetup.h"

#include "base/datetimevalue.h"

#include <algorithm>

void ButtonsSetup::setTab(int tab) {
    m_tab = std::clamp(tab, 0, ExtraButtonCount - 1);
}

QString ButtonsSetup::tabCaption(int tab) const {
    const bool shown = tab >= 0 && tab < ExtraButtonCount && WorkingButtons[size_t(tab)].Show;
    return QString::number(tab + 1) + (shown ? QStringLiteral("*") : QString());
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
    record().AlarmHours = quint16(time.hour());
    record().AlarmMinutes = quint16(time.minute());
}

void ButtonsSetup::hideAll() {
    for (buttons_t& button : WorkingButtons)
        button.Show = false;
}
