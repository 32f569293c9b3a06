#pragma once

#include "base/buttons_t.h"

#include <QString>

// A daily alarm's hour and minute as the configuration file keeps them. A hand edit or a damaged
// file can hold a time the clock never shows (AlarmHours 24, AlarmMinutes 60, 65535): such a
// time is kept as read and written back unchanged, never matches the clock, and is said to be
// off wherever the alarm shows.

// The clock shows this hour and minute.
bool isClockTime(quint16 hours, quint16 minutes);

// The daily alarm is armed with a time the clock never shows: it never fires.
bool dailyAlarmOff(const buttons_t& record);

// "08:30"; also a time the clock never shows, "24:00" or "65535:00", as it is stored.
QString dailyAlarmTimeText(quint16 hours, quint16 minutes);

// The hint of an extra button: its name, then why it does not act (a command outside the list)
// and why its daily alarm is off, each on a line of its own.
QString buttonHint(const buttons_t& record);

// The event log's line for button `button` (1..8) whose daily alarm is off.
QString dailyAlarmOffLogText(int button, const buttons_t& record);
