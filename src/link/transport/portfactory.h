#pragma once

#include "link/serialport.h"

#include <QString>

#include <functional>

// The transports to the terminal, one class each behind SerialPort: Qt's serial port off Windows,
// the Win32 serial port on Windows. Whoever holds the port (the poll cycle, the program core)
// never knows which one it talks to; this is the one place that chooses.
class PortFactory {
public:
    // Device name of COMn for index n - 1 (0..8); used off Windows only.
    using NameResolver = std::function<QString(int index)>;
    // The ports the operator chooses from: COM1..COM9.
    static constexpr quint32 PortCount = 9;

    // "COM1".."COM9" on Windows, "/dev/ttyS0".."/dev/ttyS8" elsewhere; empty outside 0..8.
    static QString defaultPortName(int index);
    // The serial port of this platform. On Windows the ports are the names "COM1".."COM9"
    // themselves and `resolveName` is not used; elsewhere it maps an index to a device
    // (defaultPortName when none is given).
    static SerialPort* createSerialPort(NameResolver resolveName, QObject* parent);
};
