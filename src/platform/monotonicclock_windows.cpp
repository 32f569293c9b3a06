#include "platform/monotonicclock.h"

#include <windows.h>

qint64 monotonicMilliseconds() {
    // The tick count includes the time spent asleep or hibernating.
    return qint64(GetTickCount64());
}
