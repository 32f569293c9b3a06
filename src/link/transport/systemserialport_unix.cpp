#include "link/transport/systemserialport.h"

#include "link/transport/tcomport.h"

SerialPort* createSystemSerialPort(PortFactory::NameResolver resolveName) {
    return new TComPort(std::move(resolveName));
}
