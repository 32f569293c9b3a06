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

QString PortFactory::lineOf(const PortSettings& settings, const ComDevice& comDevice) {
    if (settings.ComportIndex < 0 || settings.ComportIndex >= int(PortCount))
        return {};
    if (!settings.PortName.isEmpty())
        return settings.PortName;
    return comDevice ? comDevice(settings.ComportIndex) : defaultPortName(settings.ComportIndex);
}

TerminalLine* PortFactory::createLine(QObject* parent) {
#ifdef Q_OS_WIN
    TerminalLine* serial = new TWin32ComPort;
#else
    TerminalLine* serial = new TComPort;
#endif
    return new TLinePort(serial, parent);
}
