#include "platform/serialportlist.h"

#include <iterator>

#include <windows.h>

namespace {

std::vector<SerialPortList::RegisteredPort> registeredPorts() {
    std::vector<SerialPortList::RegisteredPort> ports;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return ports; // no serial driver has registered a port
    for (DWORD i = 0;; ++i) {
        wchar_t valueName[256];
        DWORD nameLength = DWORD(std::size(valueName));
        wchar_t data[256];
        DWORD dataBytes = sizeof data;
        DWORD type = 0;
        const LONG status = RegEnumValueW(key, i, valueName, &nameLength, nullptr, &type,
                                          reinterpret_cast<BYTE*>(data), &dataBytes);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status != ERROR_SUCCESS || type != REG_SZ)
            continue; // a value too long or of another kind is no port name
        const qsizetype chars = qsizetype(dataBytes / sizeof(wchar_t));
        ports.push_back({QString::fromWCharArray(valueName, qsizetype(nameLength)),
                         QString::fromWCharArray(data, chars)});
    }
    RegCloseKey(key);
    return ports;
}

} // namespace

std::vector<PresentPort> SerialPortList::systemPorts() {
    return windowsPorts(registeredPorts());
}
