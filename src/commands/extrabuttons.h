#pragma once

#include "base/alarmflags.h"
#include "base/buttons_t.h"

#include <QDateTime>

#include <array>
#include <functional>
#include <optional>
#include <vector>

// The eight extra toolbar buttons' records and their alarm flags, with the alarm check the
// Alarm timer runs every 2.5 seconds: a daily alarm at a set hour and minute, a one-time alarm at
// a set date and minute. A fired alarm is handed to the poll cycle until its command goes out;
// the latches keep it from firing twice in its minute or while its command is outstanding.
class ExtraButtons : public ButtonAlarms {
public:
    // Hands the command of button `button` (1..8) to the poll cycle; false when a command is
    // being sent, the alarm then waits for a later tick.
    using DispatchCommand = std::function<bool(int button, qint32 command)>;

    // An alarm whose minute passed between two ticks of the check (the check was stopped while
    // the buttons were set up, or the computer slept): it did not fire and never will.
    struct SkippedAlarm {
        int button = 0; // 1..8
        bool daily = false;
        QDateTime minute; // the alarm's minute, local time
        // "Button n: daily alarm at hh:mm skipped ..." for the event log.
        QString logText() const;
    };

    ButtonRecords Buttons{};
    std::array<AlarmFlags, ExtraButtonCount> Flags{};

    // One tick of the alarm check at the local time `now`. A button whose Command is outside the
    // command list has no alarms: they would send an input nobody chose. Returns the alarms whose
    // minute no tick fell into since the previous tick.
    std::vector<SkippedAlarm> AlarmTimer(const QDateTime& now, const DispatchCommand& dispatch);

    std::optional<ButtonAlarm> buttonAlarm(int button) const override;
    void clearAlarmFired(int button) override;

private:
    // The alarm settings a button's latches were set for.
    struct LatchedFor {
        QTime daily;     // hour and minute of the daily alarm
        QString oneTime; // minute of the one-time alarm, as minuteText writes it
    };

    // The minute of the one-time alarm ("" when its date-time names none), of the daily one.
    static QString oneTimeMinute(const buttons_t& record);
    static QTime dailyMinute(const buttons_t& record);
    void checkOneTimeAlarm(int n, const QDateTime& now);
    void checkDailyAlarm(int n, const QDateTime& now);
    std::vector<SkippedAlarm> skippedSince(const QDateTime& previous, const QDateTime& now) const;

    std::optional<QDateTime> m_previousTick;
    std::array<LatchedFor, ExtraButtonCount> m_latchedFor{};
};
