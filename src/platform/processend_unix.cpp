#include "platform/processend.h"

#include <cstdio>
#include <cstdlib>

void endProcess(int exitCode) {
    std::fflush(nullptr);
    std::exit(exitCode);
}
