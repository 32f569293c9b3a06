#include "base/accesspolicy.h"

namespace {

bool inGroup(const SystemAccount& account, const QString& group) {
    // Windows compares account and group names without case; a Linux group of the same letters in
    // another case is someone else's, and the package makes only the lower-case ones.
    return account.groups.contains(group, Qt::CaseInsensitive);
}

} // namespace

AccessRole roleOf(const SystemAccount& account, const RoleGroups& groups) {
    if (!account.known())
        return AccessRole::None;
    if (account.superuser || account.isProcessAccount || inGroup(account, groups.administer))
        return AccessRole::Administer;
    if (inGroup(account, groups.operate))
        return AccessRole::Operate;
    return AccessRole::Watch;
}

AccessRole requiredRole(AccessAction action) {
    switch (action) {
    case AccessAction::Watch:
        return AccessRole::Watch;
    case AccessAction::Collection:
    case AccessAction::Autostart:
    case AccessAction::RereadTotals:
    case AccessAction::PressButton:
    case AccessAction::ButtonAlarms:
        return AccessRole::Operate;
    case AccessAction::ButtonsSetup:
    case AccessAction::PortSetup:
    case AccessAction::CentralSetup:
    case AccessAction::DeleteRows:
    case AccessAction::GatewaySetup:
        return AccessRole::Administer;
    }
    return AccessRole::Administer;
}

QString accessActionText(AccessAction action) {
    switch (action) {
    case AccessAction::Watch:
        return QStringLiteral("Подключение к службе сбора данных");
    case AccessAction::Collection:
        return QStringLiteral("Включение и выключение опроса");
    case AccessAction::Autostart:
        return QStringLiteral("Изменение автоматического запуска опроса");
    case AccessAction::RereadTotals:
        return QStringLiteral("Обновление данных терминала");
    case AccessAction::PressButton:
        return QStringLiteral("Нажатие кнопок пуска");
    case AccessAction::ButtonAlarms:
        return QStringLiteral("Изменение времени срабатывания кнопок");
    case AccessAction::ButtonsSetup:
        return QStringLiteral("Изменение настройки кнопок");
    case AccessAction::PortSetup:
        return QStringLiteral("Изменение настройки порта");
    case AccessAction::CentralSetup:
        return QStringLiteral("Изменение настройки центральной базы данных");
    case AccessAction::DeleteRows:
        return QStringLiteral("Удаление отвесов");
    case AccessAction::GatewaySetup:
        return QStringLiteral("Изменение настройки серверов Modbus TCP и MQTT");
    }
    return {};
}

QString accessRoleCode(AccessRole role) {
    switch (role) {
    case AccessRole::None:
        return QStringLiteral("none");
    case AccessRole::Watch:
        return QStringLiteral("watch");
    case AccessRole::Operate:
        return QStringLiteral("operate");
    case AccessRole::Administer:
        return QStringLiteral("administer");
    }
    return {};
}

QString roleGroup(AccessRole role, const RoleGroups& groups) {
    switch (role) {
    case AccessRole::None:
    case AccessRole::Watch:
        return groups.watch;
    case AccessRole::Operate:
        return groups.operate;
    case AccessRole::Administer:
        return groups.administer;
    }
    return {};
}

Permission permissionFor(AccessAction action, AccessRole role, const RoleGroups& groups,
                         const QString& unknownAccount) {
    const AccessRole needed = requiredRole(action);
    if (role == AccessRole::None && !unknownAccount.isEmpty())
        return {false, QStringLiteral("Учётная запись %1 не найдена в системе: действие не "
                                      "выполнено.")
                           .arg(unknownAccount)};
    if (int(role) >= int(needed))
        return {};
    // Every action's words are of the neuter gender: "доступно".
    return {false, QStringLiteral("%1 доступно группе %2.")
                       .arg(accessActionText(action), roleGroup(needed, groups))};
}
