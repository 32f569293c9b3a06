#pragma once

#include <QString>

// What COM1..COM9 of the configuration are on this system.
class ComPortNames {
public:
    // The device of COMn for index n - 1 when nothing else names it: "COM1".."COM9" on Windows,
    // "/dev/ttyS0".."/dev/ttyS8" elsewhere. The index is not checked.
    static QString defaultDevice(int index);
    // Whether the section [Ports] of the configuration file names the device of COMn: off
    // Windows it does, on Windows COMn is the port of that name.
    static bool namedInConfiguration();
};
