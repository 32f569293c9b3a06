#pragma once

#include <QString>

// The system's text for a Windows error code (GetLastError()), for the log: English on an English
// system, "error N" when the system has none.
QString windowsErrorText(unsigned long error);
