#pragma once

#include <QString>

#include <vector>

// A serial port the machine has now: its device (the stable /dev/serial/by-id/... name where the
// system gives one, so that a USB adapter plugged back under another /dev/ttyUSBn is the same
// port) and what the system says about the adapter.
struct PresentPort {
    QString device;      // what the program opens
    QString location;    // the device node it stands for now ("/dev/ttyUSB0")
    QString description; // the adapter's description and maker, as the system gives them
};

// The serial ports this machine has now.
class SerialPortList {
public:
    // Off Windows by the system's serial port list, on Windows those its serial drivers have
    // registered.
    static std::vector<PresentPort> systemPorts();

    // A port a Windows serial driver registered (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM): the
    // driver's device ("\Device\VCP0") and the port's name ("COM12").
    struct RegisteredPort {
        QString driverDevice;
        QString name;
    };
    // The registered ports as the list shows them: by name in upper case, in the order of their
    // numbers (COM2 before COM10), once each, described by the kind of driver.
    static std::vector<PresentPort> windowsPorts(const std::vector<RegisteredPort>& registered);
};
