#include "link/portlisting.h"

#include "link/transport/portfactory.h"
#include "link/transport/tcpaddress.h"

#include <QFileInfo>

#include <algorithm>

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
