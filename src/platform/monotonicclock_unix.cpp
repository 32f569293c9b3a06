#include "platform/monotonicclock.h"

#include <time.h>

qint64 monotonicMilliseconds() {
    // CLOCK_MONOTONIC stops while the computer sleeps; Linux's CLOCK_BOOTTIME does not.
#ifdef CLOCK_BOOTTIME
    constexpr clockid_t Clock = CLOCK_BOOTTIME;
#else
    constexpr clockid_t Clock = CLOCK_MONOTONIC;
#endif
    timespec now{};
    clock_gettime(Clock, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
