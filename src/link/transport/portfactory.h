#pragma once

#include "base/portsettings.h"
#include "link/transport/terminalline.h"

#include <QString>

#include <functional>

// The transports to the terminal, one class each behind TerminalLine: Qt's serial port off
// Windows, the Win32 serial port on Windows, RTU over TCP to a serial device server on both.
// Whoever holds the line (the poll cycle, the program core) never knows which one it talks to;
// this is the one place that chooses.
class PortFactory {
public:
    // The device of COMn for index n - 1 (0..8).
    using ComDevice = std::function<QString(int index)>;
    // The ports the operator chooses from: COM1..COM9.
    static constexpr quint32 PortCount = 9;

    // "COM1".."COM9" on Windows, "/dev/ttyS0".."/dev/ttyS8" elsewhere; empty outside 0..8.
    static QString defaultPortName(int index);
    // The name of the line `settings` choose, for TerminalLine::Open: PortName when it is set (a
    // serial device or "tcp://host:port"), else the device `comDevice` gives for ComportIndex
    // (defaultPortName without one). Empty, so that nothing opens, for a ComportIndex outside
    // COM1..COM9, whatever PortName says; `comDevice` is not asked then.
    static QString lineOf(const PortSettings& settings, const ComDevice& comDevice = {});
    // The line to the terminal: each Open uses RTU over TCP for an address, else the serial port
    // of this platform.
    static TerminalLine* createLine(QObject* parent);
};
