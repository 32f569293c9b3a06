#pragma once

#include "platform/accounts.h"

#include <QString>

// Who may do what to a line, by the groups of the system's account: watch (attach, see, print,
// export, read the trail, verify), operate (collection, the buttons and their alarms' times,
// reread the totals) and administer (the port, the buttons' setup, the central settings, the
// servers for other systems, deleting rows). Each role includes the ones below it.

enum class AccessRole { None, Watch, Operate, Administer };

// What a request asks for, as far as rights go.
enum class AccessAction {
    Watch,        // attach, see, print, export, read the trail, verify
    Collection,   // collection on or off
    Autostart,    // "Автоматический запуск"
    RereadTotals, // "Обновить данные"
    PressButton,  // an extra button's command
    ButtonAlarms, // the buttons' alarm times, nothing else of them
    ButtonsSetup, // the buttons' names, icons, commands (and alarms)
    PortSetup,    // "Интерфейс RS-232"
    CentralSetup, // "Центральная база данных"
    DeleteRows,   // deleting weighings
    GatewaySetup, // "Серверы Modbus TCP и MQTT"
};

inline constexpr AccessAction AllAccessActions[] = {
    AccessAction::Watch,        AccessAction::Collection,   AccessAction::Autostart,
    AccessAction::RereadTotals, AccessAction::PressButton,  AccessAction::ButtonAlarms,
    AccessAction::ButtonsSetup, AccessAction::PortSetup,    AccessAction::CentralSetup,
    AccessAction::DeleteRows,   AccessAction::GatewaySetup,
};

// The groups that give the roles. Linux: made by the package; Windows: local groups made by the
// installer (watching there needs no group: the pipe lets the interactive users in).
struct RoleGroups {
    QString watch = QStringLiteral("kdm");
    QString operate = QStringLiteral("kdm-operators");
    QString administer = QStringLiteral("kdm-admins");
};

// Whether an action may be done, and when not, why, for the operator (Russian).
struct Permission {
    bool allowed = true;
    QString reason{};
};

// The role an account has: administer for root / the Administrators and for the account the
// collector runs as, else by the highest of its groups; None for an account the system does not
// know (deleted while its window was attached).
AccessRole roleOf(const SystemAccount& account, const RoleGroups& groups = {});

AccessRole requiredRole(AccessAction action);

// Allowed when `role` reaches what `action` needs; otherwise the reason names the group that would
// allow it ("Удаление отвесов доступно группе kdm-admins."), or the account that is not known.
Permission permissionFor(AccessAction action, AccessRole role, const RoleGroups& groups = {},
                         const QString& unknownAccount = {});

// The action as the refusal names it: "Удаление отвесов".
QString accessActionText(AccessAction action);
// The code the trail keeps for a role ("watch", "operate", "administer"; "none").
QString accessRoleCode(AccessRole role);
// The group that gives `role`.
QString roleGroup(AccessRole role, const RoleGroups& groups = {});
