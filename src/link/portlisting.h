#pragma once

#include "base/portsettings.h"
#include "platform/serialportlist.h"

#include <QString>

#include <vector>

// One entry of the dialog's port list.
struct PortChoice {
    enum class Kind {
        ComPort, // COM1..COM9: on Windows the names themselves, elsewhere the [Ports] devices
        Device,  // a serial device the machine has, or had when it was chosen
        Tcp,     // a serial device server at the address typed beside the list
    };
    Kind kind = Kind::ComPort;
    qint32 comIndex = -1; // ComPort: 0..8
    QString device;       // Device: what PortName holds
    QString text;         // as the list shows it
    QString toolTip;
    bool present = true; // Device: the machine has it now

    bool operator==(const PortChoice&) const = default;
};

// What "Интерфейс RS-232" offers: COM1..COM9 as always, the serial ports the machine has (those
// COM1..COM9 already name are not repeated), the device in the settings even when it is gone
// (marked as such, so that the operator sees why the line is down and the choice is not lost),
// and a serial device server by its TCP address. The machine's ports (SerialPortList) are given
// to it, so the listing is the same logic with a fake list in the tests.
class PortListing {
public:
    // The devices COM1..COM9 stand for ("/dev/ttyS0", on Windows "COM1"), not listed twice.
    using ComDevices = std::vector<QString>;

    PortListing(std::vector<PresentPort> present, ComDevices comDevices);

    // The list for the settings in use.
    std::vector<PortChoice> choices(const PortSettings& current) const;
    // The entry of `choices` that shows `current` (a TCP address selects the TCP entry).
    static int indexOf(const std::vector<PortChoice>& choices, const PortSettings& current);

    // The texts of the list's entries.
    static QString deviceText(const PresentPort& port);
    static QString absentText(const QString& device);
    static constexpr QStringView TcpText = u"Сервер RS-232/Ethernet (TCP)";

private:
    std::vector<PresentPort> m_present;
    ComDevices m_comDevices;
};
