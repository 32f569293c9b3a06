#include "platform/porterror.h"

#include <cerrno>
#include <cstring>

QString portErrorText(qint64 code) {
    switch (code) {
    case ENOENT:
        return QStringLiteral("нет такого устройства");
    case ENODEV:
        return QStringLiteral("устройство отсутствует");
    case ENXIO:
        return QStringLiteral("устройство не подключено");
    case EACCES:
        return QStringLiteral("доступ запрещен");
    case EPERM:
        return QStringLiteral("операция не разрешена");
    case EBUSY:
        return QStringLiteral("устройство занято");
    case EIO:
        return QStringLiteral("ошибка ввода-вывода");
    case ENOTTY:
        return QStringLiteral("это не последовательный порт");
    case ENOTDIR:
        return QStringLiteral("часть пути не является каталогом");
    case ELOOP:
        return QStringLiteral("символические ссылки зациклены");
    case EAGAIN:
        return QStringLiteral("ресурс временно недоступен");
    case EINVAL:
        return QStringLiteral("недопустимый параметр");
    case ENOMEM:
        return QStringLiteral("недостаточно памяти");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("открыто слишком много файлов");
    case ETIMEDOUT:
        return QStringLiteral("время ожидания истекло");
    case ECONNREFUSED:
        return QStringLiteral("в соединении отказано");
    case EHOSTUNREACH:
        return QStringLiteral("узел недоступен");
    case ENETUNREACH:
        return QStringLiteral("сеть недоступна");
    default:
        break;
    }
    return QString::fromLocal8Bit(std::strerror(int(code)));
}
