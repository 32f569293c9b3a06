#include "link/transport/portfactory.h"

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
    Q_UNUSED(resolveName);
    return new TWin32ComPort(parent);
#else
    return new TComPort(std::move(resolveName), parent);
#endif
}
