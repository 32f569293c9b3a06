#include "platform/porterror.h"

#include "platform/windowserror.h"

#include <windows.h>

QString portErrorText(qint64 code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return QStringLiteral("нет такого порта");
    case ERROR_ACCESS_DENIED:
        return QStringLiteral("доступ запрещен");
    case ERROR_SHARING_VIOLATION:
        return QStringLiteral("порт используется другой программой");
    case ERROR_DEVICE_NOT_CONNECTED:
        return QStringLiteral("устройство не подключено");
    case ERROR_NOT_READY:
        return QStringLiteral("устройство не готово");
    case ERROR_GEN_FAILURE:
        return QStringLiteral("устройство не работает");
    case ERROR_SEM_TIMEOUT:
        return QStringLiteral("время ожидания истекло");
    case ERROR_INVALID_PARAMETER:
        return QStringLiteral("недопустимый параметр");
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return QStringLiteral("недостаточно памяти");
    default:
        break;
    }
    // The system's sentence, without its full stop: it stands inside a log line.
    QString text = windowsErrorText(DWORD(code));
    if (text.endsWith(u'.'))
        text.chop(1);
    return text;
}
