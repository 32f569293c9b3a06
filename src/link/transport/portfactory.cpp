#include "link/transport/portfactory.h"

#include "link/transport/systemserialport.h"
#include "link/transport/tlineport.h"
#include "platform/comportnames.h"

QString PortFactory::defaultPortName(int index) {
    if (index < 0 || index >= int(PortCount))
        return {};
    return ComPortNames::defaultDevice(index);
}

QString PortFactory::lineOf(const PortSettings& settings, const ComDevice& comDevice) {
    if (settings.ComportIndex < 0 || settings.ComportIndex >= int(PortCount))
        return {};
    if (!settings.PortName.isEmpty())
        return settings.PortName;
    return comDevice ? comDevice(settings.ComportIndex) : defaultPortName(settings.ComportIndex);
}

TerminalLine* PortFactory::createLine(QObject* parent) {
    return new TLinePort(createSystemSerialPort(), parent);
}
