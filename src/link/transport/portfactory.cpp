#include "link/transport/portfactory.h"

#include "link/transport/tlineport.h"

#ifdef Q_OS_WIN
#include "link/transport/twin32comport.h"
#else
#include "link/transport/tcomport.h"
#endif

QString PortFactory::defaultPortName(int index) {
    if (index < 0 || index >= int(PortCount))
        return {};
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(index + 1);
#else
    return QStringLiteral("/dev/ttyS%1").arg(index);
#endif
}

SerialPort* PortFactory::createSerialPort(NameResolver resolveName, QObject* parent) {
#ifdef Q_OS_WIN
    SerialPort* serial = new TWin32ComPort(resolveName);
#else
    SerialPort* serial = new TComPort(resolveName);
#endif
    return new TLinePort(std::move(resolveName), serial, parent);
}
