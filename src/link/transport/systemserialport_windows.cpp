#include "link/transport/systemserialport.h"

#include "link/transport/twin32comport.h"

TerminalLine* createSystemSerialPort() {
    return new TWin32ComPort;
}
