#include "shell/processend.h"

#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

void endProcess(int exitCode) {
    std::fflush(nullptr);
#ifdef Q_OS_WIN
    ::TerminateProcess(::GetCurrentProcess(), UINT(exitCode));
#endif
    std::exit(exitCode);
}
