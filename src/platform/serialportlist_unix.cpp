#include "platform/serialportlist.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>

#include <algorithm>

namespace {

// The device node behind a name, so that a stable name and the node it points at count as one.
QString nodeOf(const QString& device) {
    const QFileInfo info(device);
    const QString target = info.canonicalFilePath();
    return target.isEmpty() ? device : target;
}

} // namespace

std::vector<PresentPort> SerialPortList::systemPorts() {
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
}
