#include "link/transport/systemserialport.h"

#include "link/transport/tcomport.h"

TerminalLine* createSystemSerialPort() {
    return new TComPort;
}
