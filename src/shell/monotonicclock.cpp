#include "shell/monotonicclock.h"

#if defined(Q_OS_WIN)

#include <windows.h>

qint64 monotonicMilliseconds() {
    // The tick count includes the time spent asleep or hibernating.
    return qint64(GetTickCount64());
}

#elif defined(Q_OS_LINUX)

#include <time.h>

qint64 monotonicMilliseconds() {
    // CLOCK_MONOTONIC stops while the computer sleeps; CLOCK_BOOTTIME does not.
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

#else

#include <QElapsedTimer>

qint64 monotonicMilliseconds() {
    static const QElapsedTimer started = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return started.elapsed();
}

#endif
