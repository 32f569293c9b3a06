#include "link/portlisting.h"

#include "link/transport/portfactory.h"
#include "link/transport/tcpaddress.h"

#include <QDir>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <QSerialPortInfo>
#endif

#include <algorithm>
#include <iterator>
#include <limits>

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

#ifdef Q_OS_WIN
std::vector<PortListing::RegisteredPort> registeredPorts() {
    std::vector<PortListing::RegisteredPort> ports;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return ports; // no serial driver has registered a port
    for (DWORD i = 0;; ++i) {
        wchar_t valueName[256];
        DWORD nameLength = DWORD(std::size(valueName));
        wchar_t data[256];
        DWORD dataBytes = sizeof data;
        DWORD type = 0;
        const LONG status = RegEnumValueW(key, i, valueName, &nameLength, nullptr, &type,
                                          reinterpret_cast<BYTE*>(data), &dataBytes);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status != ERROR_SUCCESS || type != REG_SZ)
            continue; // a value too long or of another kind is no port name
        const qsizetype chars = qsizetype(dataBytes / sizeof(wchar_t));
        ports.push_back({QString::fromWCharArray(valueName, qsizetype(nameLength)),
                         QString::fromWCharArray(data, chars)});
    }
    RegCloseKey(key);
    return ports;
}
#else

// The device node behind a name, so that a stable name and the node it points at count as one.
QString nodeOf(const QString& device) {
    const QFileInfo info(device);
    const QString target = info.canonicalFilePath();
    return target.isEmpty() ? device : target;
}
#endif

} // namespace

PortListing::PortListing(std::vector<PresentPort> present, ComDevices comDevices)
    : m_present(std::move(present))
    , m_comDevices(std::move(comDevices)) {}

QString PortListing::deviceText(const PresentPort& port) {
    const QString name =
        QFileInfo(port.location.isEmpty() ? port.device : port.location).fileName();
    return port.description.isEmpty() ? name
                                      : QStringLiteral("%1 — %2").arg(name, port.description);
}

QString PortListing::absentText(const QString& device) {
    return QStringLiteral("%1 (нет в системе)").arg(QFileInfo(device).fileName());
}

std::vector<PortChoice> PortListing::choices(const PortSettings& current) const {
    std::vector<PortChoice> list;
    for (qint32 n = 0; n < qint32(PortFactory::PortCount); ++n)
        list.push_back(
            {PortChoice::Kind::ComPort, n, {}, QStringLiteral("COM%1").arg(n + 1), {}, true});

    const auto isComDevice = [&](const PresentPort& port) {
        return std::any_of(m_comDevices.begin(), m_comDevices.end(), [&](const QString& com) {
            return com == port.device || com == port.location;
        });
    };
    bool chosenListed = current.PortName.isEmpty() || TcpAddress::isAddress(current.PortName);
    for (const PresentPort& port : m_present) {
        if (isComDevice(port))
            continue;
        list.push_back(
            {PortChoice::Kind::Device, -1, port.device, deviceText(port), port.device, true});
        // Chosen under its stable name or under the node it stands for now.
        if (!chosenListed && (current.PortName == port.device ||
                              (!port.location.isEmpty() && current.PortName == port.location))) {
            chosenListed = true;
            list.back().device = current.PortName;
            list.back().toolTip = current.PortName;
        }
    }
    if (!chosenListed)
        list.push_back({PortChoice::Kind::Device, -1, current.PortName,
                        absentText(current.PortName), current.PortName, false});
    list.push_back({PortChoice::Kind::Tcp, -1, {}, TcpText.toString(), {}, true});
    return list;
}

int PortListing::indexOf(const std::vector<PortChoice>& choices, const PortSettings& current) {
    const bool tcp = TcpAddress::isAddress(current.PortName);
    for (int i = 0; i < int(choices.size()); ++i) {
        const PortChoice& choice = choices[size_t(i)];
        switch (choice.kind) {
        case PortChoice::Kind::ComPort:
            if (current.PortName.isEmpty() && choice.comIndex == current.ComportIndex)
                return i;
            break;
        case PortChoice::Kind::Device:
            if (!tcp && !current.PortName.isEmpty() && choice.device == current.PortName)
                return i;
            break;
        case PortChoice::Kind::Tcp:
            if (tcp)
                return i;
            break;
        }
    }
    return 0; // an index outside COM1..COM9 shows the first entry, as always
}

std::vector<PresentPort> PortListing::windowsPorts(const std::vector<RegisteredPort>& registered) {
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

std::vector<PresentPort> PortListing::systemPorts() {
#ifdef Q_OS_WIN
    return windowsPorts(registeredPorts());
#else
    std::vector<PresentPort> ports;
    // The stable names, by the node they point at now.
    const QDir byId(QStringLiteral("/dev/serial/by-id"));
    const QFileInfoList links =
        byId.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        PresentPort port{info.systemLocation(), info.systemLocation(), {}};
        for (const QFileInfo& link : links)
            if (nodeOf(link.filePath()) == nodeOf(info.systemLocation()))
                port.device = link.filePath();
        QStringList about;
        if (!info.description().isEmpty())
            about << info.description();
        if (!info.manufacturer().isEmpty() && !info.description().contains(info.manufacturer()))
            about << info.manufacturer();
        if (!info.serialNumber().isEmpty())
            about << QStringLiteral("№ %1").arg(info.serialNumber());
        port.description = about.join(QStringLiteral(", "));
        ports.push_back(port);
    }
    std::sort(ports.begin(), ports.end(),
              [](const PresentPort& a, const PresentPort& b) { return a.location < b.location; });
    return ports;
#endif
}
