#pragma once

#include "base/alarmflags.h"
#include "base/buttons_t.h"
#include "commands/alarmclock.h"

#include <QDateTime>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>
#include <vector>

// The eight extra toolbar buttons' records and their alarm flags, with the alarm check the
// Alarm timer runs every 2.5 seconds: a daily alarm at a set hour and minute, a one-time alarm at
// a set date and minute. A fired alarm is handed to the poll cycle until its command goes out;
// the latches keep it from firing twice in its minute or while its command is outstanding.
//
// Each alarm fires at most once for its time, whatever the wall clock does: a daily alarm
// remembers the date and minute it fired for (DailyAlarmFired) and fires only for a later one, a
// one-time alarm is unticked as it fires. A minute the local time jumps over (the start of
// daylight saving, a time sync forward) fires late when it is only a few minutes behind, and is
// logged as skipped otherwise; so is a minute no tick saw because the check was stopped or the
// computer slept.
class ExtraButtons : public ButtonAlarms {
public:
    // Hands the command of button `button` (1..8) to the poll cycle; false when a command is
    // being sent, the alarm then waits for a later tick.
    using DispatchCommand = std::function<bool(int button, qint32 command)>;

    // What one tick of the check did besides dispatching.
    struct AlarmCheck {
        QStringList log; // lines for the event log, in order
        // The steps of the clock and changes of its offset since the last tick (also in `log`).
        QStringList clockChanges;
        // Buttons whose alarm fired at this tick: their records changed (OneTimeAlarm unticked,
        // DailyAlarmFired set) and are to be written to the configuration file at once.
        std::vector<int> fired;
    };

    ButtonRecords Buttons{};
    std::array<AlarmFlags, ExtraButtonCount> Flags{};

    // One tick of the alarm check at `now`. A button whose Command is outside the command list
    // has no alarms: they would send an input nobody chose.
    AlarmCheck checkAlarms(const ClockReading& now, const DispatchCommand& dispatch);

    std::optional<ButtonAlarm> buttonAlarm(int button) const override;
    void clearAlarmFired(int button) override;

private:
    // The alarm settings a button's latches were set for.
    struct LatchedFor {
        QTime daily;       // hour and minute of the daily alarm
        QDateTime oneTime; // minute of the one-time alarm, as the clock's face shows it
    };

    // The minutes between two ticks that no tick showed.
    struct Gap {
        QDateTime after;  // the previous tick's minute (face time)
        QDateTime before; // this tick's minute
        QDateTime now;    // this tick's face time
        // The ticks were less than a minute apart: the local time jumped over the minutes (a
        // step of the clock, the start of daylight saving); otherwise the check did not run.
        bool jumped = false;
        qint64 offsetGainMs = 0; // how far the local offset moved forward in between
        bool holds(const QDateTime& minute) const {
            return minute.isValid() && minute > after && minute < before;
        }
    };

    // The minute of the one-time alarm (invalid when its date-time names none), of the daily one.
    static QDateTime oneTimeMinute(const buttons_t& record);
    static QTime dailyMinute(const buttons_t& record);
    static std::optional<Gap> gapBetween(const ClockReading& previous, const ClockReading& now);
    void releaseRestingLatches(int n);
    void checkOneTimeAlarm(int n, const ClockReading& now, const std::optional<Gap>& gap,
                           AlarmCheck& check);
    void checkDailyAlarm(int n, const ClockReading& now, const std::optional<Gap>& gap,
                         AlarmCheck& check);
    // An alarm minute inside the gap: true when it is to fire now, late; otherwise the log says
    // it was skipped.
    static bool firesLate(int n, bool daily, const QDateTime& minute, const Gap& gap,
                          AlarmCheck& check);
    static void noteFired(int n, AlarmCheck& check);

    std::optional<ClockReading> m_previousTick;
    std::array<LatchedFor, ExtraButtonCount> m_latchedFor{};
    // The previous tick was inside the daily alarm's minute: a tick that enters it again after the
    // alarm fired for it (the clock set back) is logged.
    std::array<bool, ExtraButtonCount> m_inDailyMinute{};
};
