#pragma once

#include "base/buttons_t.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

#include <array>
#include <optional>

// The eight button records as "Настройка кнопок" edits them: a working copy of the main window's
// records, taken each time the dialog opens (so what was cancelled is gone), the tab shown, and
// what each control does to the record of that tab.
class ButtonsSetup {
public:
    // A copy of the main window's records; the tab shown stays. A daily alarm at a time the clock
    // never shows (a hand edit, a damaged file) is shown as it acts, off, at 00:00 for the
    // operator to set anew; its note says why. OK stores what is shown.
    void CopyFromMainForm(const ButtonRecords& records);
    const ButtonRecords& records() const { return WorkingButtons; }
    // Why the daily alarm of tab `tab` shows off; empty when there is nothing to say, or once the
    // operator has changed that alarm.
    QString dailyAlarmNote(int tab) const;

    // A one-time alarm the operator set (ticked, or moved) in the working copy whose minute has
    // already passed at `now`: it would never fire. The first such tab and the text for the box.
    struct PastAlarm {
        int tab = 0;
        QString text;
    };
    std::optional<PastAlarm> pastOneTimeAlarm(const QDateTime& now) const;

    // The tab shown, 0..7.
    int tab() const { return m_tab; }
    void setTab(int tab);
    const buttons_t& current() const { return WorkingButtons[size_t(m_tab)]; }

    // Tab k (0..7): "k + 1", followed by "*" when the button is shown.
    QString tabCaption(int tab) const;
    // Tab k as a screen reader names it, the "*" said in words: "Кнопка k + 1, показана" or
    // "Кнопка k + 1, скрыта".
    QString tabSpokenName(int tab) const;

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
    bool shown(int tab) const;

    ButtonRecords WorkingButtons{};
    // The records as copied in, to tell what the operator changed.
    ButtonRecords m_copied{};
    std::array<QString, ExtraButtonCount> m_dailyNotes{};
    int m_tab = 0;
};
