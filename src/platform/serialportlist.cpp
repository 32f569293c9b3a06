#include "platform/serialportlist.h"

#include <algorithm>
#include <limits>

// Windows' list is made here on every system, so that its rules are tested everywhere.

namespace {

// What the driver's device name tells of the port, by the drivers serial adapters commonly use.
QString driverDescription(const QString& driverDevice) {
    static const std::pair<QStringView, QStringView> Drivers[] = {
        {u"Serial", u"встроенный порт"}, {u"USBSER", u"USB (CDC)"},
        {u"VCP", u"USB (FTDI)"},         {u"ProlificSerial", u"USB (Prolific)"},
        {u"Silabser", u"USB (CP210x)"},  {u"CH341SER", u"USB (CH340)"},
    };
    const QString name = driverDevice.section(QLatin1Char('\\'), -1);
    for (const auto& [prefix, text] : Drivers)
        if (name.startsWith(prefix, Qt::CaseInsensitive))
            return text.toString();
    return name;
}

// "COM12" → 12, for the order of the list; names of another form go last.
int portNumber(const QString& name) {
    bool ok = false;
    const int number = name.startsWith(u"COM") ? name.mid(3).toInt(&ok) : 0;
    return ok ? number : std::numeric_limits<int>::max();
}

} // namespace

std::vector<PresentPort>
SerialPortList::windowsPorts(const std::vector<RegisteredPort>& registered) {
    std::vector<PresentPort> ports;
    for (const RegisteredPort& port : registered) {
        // The registry's string may carry its terminating null.
        const QString name = QString(port.name).remove(QChar(0)).trimmed().toUpper();
        if (name.isEmpty() || std::any_of(ports.begin(), ports.end(),
                                          [&](const PresentPort& p) { return p.device == name; }))
            continue;
        ports.push_back({name, name, driverDescription(port.driverDevice)});
    }
    std::stable_sort(ports.begin(), ports.end(), [](const PresentPort& a, const PresentPort& b) {
        return portNumber(a.device) < portNumber(b.device);
    });
    return ports;
}
