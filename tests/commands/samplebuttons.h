#pragma once

// Eight button records for the buttons setup tests: buttons 1, 3, 5, 7 shown, every daily alarm
// at 06:45, one-time alarms on buttons 5 to 8 at 14.09.2010 15:00 plus a fraction of a
// millisecond no picker holds.

#include "base/buttons_t.h"

inline ButtonRecords sampleButtons() {
    ButtonRecords records;
    for (int n = 1; n <= ExtraButtonCount; ++n) {
        buttons_t& b = records[size_t(n - 1)];
        b.Show = n % 2 == 1;
        b.Image = n;
        b.Command = n - 1;
        b.Name = QStringLiteral("Button %1").arg(n);
        b.DailyAlarm = true;
        b.AlarmHours = 6;
        b.AlarmMinutes = 45;
        b.OneTimeAlarm = n > 4;
        b.DateTime = 40435.625 + 1e-9 * n;
    }
    return records;
}
