#pragma once

#include <QString>
#include <QtGlobal>

// Why the system would not let the program use its port (a serial device, or the connection to a
// serial device server), as an administrator reads it in the log: the common reasons in Russian,
// any other in the system's own words. `code` is the system's error number: errno off Windows,
// GetLastError() on Windows.
QString portErrorText(qint64 code);
