#pragma once

#include "link/transport/terminalline.h"

// The serial port class of this system, chosen in CMake: Qt's serial port (TComPort) off Windows,
// the Win32 serial port (TWin32ComPort) on Windows.
TerminalLine* createSystemSerialPort();
