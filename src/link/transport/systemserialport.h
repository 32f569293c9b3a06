#pragma once

#include "link/transport/portfactory.h"

// The serial port class of this system, chosen in CMake: Qt's serial port (TComPort) off Windows,
// the Win32 serial port (TWin32ComPort) on Windows.
SerialPort* createSystemSerialPort(PortFactory::NameResolver resolveName);
