#include "platform/processend.h"

#include <cstdio>
#include <cstdlib>

#include <windows.h>

void endProcess(int exitCode) {
    std::fflush(nullptr);
    ::TerminateProcess(::GetCurrentProcess(), UINT(exitCode));
    std::exit(exitCode);
}
