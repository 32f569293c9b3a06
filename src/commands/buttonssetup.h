#pragma once

#include "base/buttons_t.h"

#include <QDate>
#include <QString>
#include <QTime>

// The eight button records as "Настройка кнопок" edits them: a working copy of the main window's
// records, taken each time the dialog opens (so what was cancelled is gone), the tab shown, and
// what each control does to the record of that tab.
class ButtonsSetup {
public:
    // A copy of the main window's records; the tab shown stays.
    void CopyFromMainForm(const ButtonRecords& records) { WorkingButtons = records; }
    const ButtonRecords& records() const { return WorkingButtons; }

    // The tab shown, 0..7.
    int tab() const { return m_tab; }
    void setTab(int tab);
    const buttons_t& current() const { return WorkingButtons[size_t(m_tab)]; }

    // Tab k (0..7): "k + 1", followed by "*" when the button is shown.
    QString tabCaption(int tab) const;

    // The handlers, each on the record of the tab shown.
    void setShow(bool show);
    void setImage(int image);
    void setName(const QString& name);
    void setCommand(int command);
    void setOneTimeAlarm(bool on);
    void setDailyAlarm(bool on);
    // The one-time alarm keeps its date and takes the time of day, and the reverse.
    void setOnceTime(QTime time);
    void setOnceDate(QDate date);
    // The daily alarm's hour and minute; seconds are dropped.
    void setDailyTime(QTime time);
    // "Скрыть все": no button is shown; nothing else changes.
    void hideAll();

private:
    buttons_t& record() { return WorkingButtons[size_t(m_tab)]; }

    ButtonRecords WorkingButtons{};
    int m_tab = 0;
};
