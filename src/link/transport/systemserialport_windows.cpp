#include "link/transport/systemserialport.h"

#include "link/transport/twin32comport.h"

SerialPort* createSystemSerialPort(PortFactory::NameResolver resolveName) {
    return new TWin32ComPort(std::move(resolveName));
}
