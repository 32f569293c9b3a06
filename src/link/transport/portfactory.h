#pragma once

#include "link/serialport.h"

#include <QString>

#include <functional>

// The transports to the terminal, one class each behind SerialPort: Qt's serial port off Windows,
// the Win32 serial port on Windows, RTU over TCP to a serial device server on both. Whoever holds
// the port (the poll cycle, the program core) never knows which one it talks to; this is the one
// place that chooses.
class PortFactory {
public:
    // The line of COMn for index n - 1 (0..8): "tcp://host:port" for a serial device server, else
    // the serial device (off Windows; empty there means the default device).
    using NameResolver = std::function<QString(int index)>;
    // The ports the operator chooses from: COM1..COM9.
    static constexpr quint32 PortCount = 9;

    // "COM1".."COM9" on Windows, "/dev/ttyS0".."/dev/ttyS8" elsewhere; empty outside 0..8.
    static QString defaultPortName(int index);
    // The port to the terminal: each Open asks `resolveName` for the line and uses RTU over TCP
    // for an address, else the serial port of this platform. On Windows the serial ports are the
    // names "COM1".."COM9" themselves; elsewhere the line names the device (defaultPortName when
    // no resolver is given).
    static SerialPort* createSerialPort(NameResolver resolveName, QObject* parent);
};
