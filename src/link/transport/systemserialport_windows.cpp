#include "link/transport/systemserialport.h"

#include "link/transport/win32comport.h"

TerminalLine* createSystemSerialPort() {
    return new Win32ComPort;
}
