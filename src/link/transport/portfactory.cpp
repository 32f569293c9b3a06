#include "link/transport/portfactory.h"

#include "link/transport/systemserialport.h"
#include "link/transport/tlineport.h"
#include "platform/comportnames.h"

QString PortFactory::defaultPortName(int index) {
    if (index < 0 || index >= int(PortCount))
        return {};
    return ComPortNames::defaultDevice(index);
}

SerialPort* PortFactory::createSerialPort(NameResolver resolveName, QObject* parent) {
    SerialPort* serial = createSystemSerialPort(resolveName);
    return new TLinePort(std::move(resolveName), serial, parent);
}
