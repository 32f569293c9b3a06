#include "platform/devicewatch.h"

#include <QWinEventNotifier>

#include <iterator>

#include <windows.h>

// Windows announces every serial port that comes up (an adapter plugged in, a virtual port made)
// by its driver writing the port's name into HKLM\HARDWARE\DEVICEMAP\SERIALCOMM: that key is
// watched with a change notification, and a change that lists the port waited for is news. Under
// Wine the key is written once, when its server starts, so there the waiting side's own retries
// find the port.

namespace {

const wchar_t* const SerialComm = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";

// "COM3" for "COM3", "com3" and "\\.\COM3".
QString portName(const QString& device) {
    const QString prefix = QStringLiteral("\\\\.\\");
    return (device.startsWith(prefix) ? device.mid(prefix.size()) : device).toUpper();
}

// Whether SERIALCOMM names `port` among its values' data now.
bool listed(HKEY key, const QString& port) {
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD nameLength = DWORD(std::size(name));
        wchar_t data[256];
        DWORD dataBytes = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        const LONG got = RegEnumValueW(key, index, name, &nameLength, nullptr, &type,
                                       reinterpret_cast<BYTE*>(data), &dataBytes);
        if (got == ERROR_NO_MORE_ITEMS)
            return false;
        if (got != ERROR_SUCCESS || type != REG_SZ)
            continue;
        data[dataBytes / sizeof(wchar_t)] = L'\0';
        if (QString::fromWCharArray(data).toUpper() == port)
            return true;
    }
}

} // namespace

struct DeviceWatch::State {
    ~State() { close(); }

    void close() {
        delete notifier;
        notifier = nullptr;
        if (event)
            CloseHandle(event);
        event = nullptr;
        if (key)
            RegCloseKey(key);
        key = nullptr;
    }
    // Asks for the next change of the key; false when the system will not tell.
    bool arm() {
        return RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE) ==
               ERROR_SUCCESS;
    }

    HKEY key = nullptr;
    HANDLE event = nullptr;
    QWinEventNotifier* notifier = nullptr;
    QString port;
};

DeviceWatch::DeviceWatch(QObject* parent)
    : QObject(parent)
    , m_state(std::make_unique<State>()) {}

DeviceWatch::~DeviceWatch() = default;

void DeviceWatch::watch(const QString& device) {
    if (device.isEmpty()) {
        stop();
        return;
    }
    m_device = device;
    State& state = *m_state;
    state.port = portName(device);
    if (state.notifier)
        return;
    // A machine without any serial port yet may have no such key: a port that comes later is
    // then found by the retries alone.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, SerialComm, 0, KEY_QUERY_VALUE | KEY_NOTIFY,
                      &state.key) != ERROR_SUCCESS) {
        state.key = nullptr;
        return;
    }
    state.event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!state.event || !state.arm()) {
        state.close();
        return;
    }
    state.notifier = new QWinEventNotifier(state.event, this);
    connect(state.notifier, &QWinEventNotifier::activated, this, [this] {
        State& s = *m_state;
        // Asked for again before the key is read, so that no change falls between the two.
        if (!s.arm()) {
            s.close();
            return;
        }
        if (listed(s.key, s.port))
            emit deviceMayHaveAppeared();
    });
}

void DeviceWatch::stop() {
    m_device.clear();
    m_state->close();
}
