#pragma once

#include <QtGlobal>

// Milliseconds of a clock that nobody sets and that runs on while the computer sleeps: the alarm
// check tells by it how much time really passed between two of its ticks, whatever was done to
// the wall clock. Only differences mean anything.
qint64 monotonicMilliseconds();
