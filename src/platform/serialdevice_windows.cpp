#include "platform/serialdevice.h"

#include "platform/porterror.h"

#include <windows.h>

PortRefusal explainPortRefusal(const QString& device, qint64 systemCode,
                               const QString& systemText) {
    using Kind = PortRefusal::Kind;
    if (device.isEmpty())
        return {Kind::Absent, QStringLiteral("порт не задан")};
    switch (systemCode) {
    case 0:
        return {Kind::Other, systemText};
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEVICE_NOT_CONNECTED:
        return {Kind::Absent, portErrorText(systemCode)};
    case ERROR_SHARING_VIOLATION:
        return {Kind::Busy, portErrorText(systemCode)};
    case ERROR_ACCESS_DENIED:
        // A COM port is opened by one program at a time: the system refuses the next one access
        // to it as it refuses an account without the right to it, and does not say which.
        return {Kind::Busy, portErrorText(systemCode) +
                                QStringLiteral(": порт открыт другой программой, или у этой "
                                               "учетной записи нет прав на него")};
    default:
        return {Kind::Other, portErrorText(systemCode)};
    }
}

std::optional<PortRefusal> holdSerialDevice(qintptr handle, const QString& device) {
    Q_UNUSED(handle)
    Q_UNUSED(device)
    return std::nullopt;
}
