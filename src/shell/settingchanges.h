#pragma once

#include "base/appsettings.h"
#include "base/buttons_t.h"
#include "base/gatewaysettings.h"
#include "base/portsettings.h"
#include "central/centralsettings.h"
#include "weighings/auditentry.h"

#include <QList>

// The records of the audit trail for settings the program writes: one per key that changes, named
// as the configuration file names it ("[Settings] Baudrate"), with the value before and after as
// the operator reads it.
namespace SettingChanges {

QList<AuditEntry> port(const PortSettings& before, const PortSettings& after);
// Every field of every button that changed; DailyAlarmFired is the alarm check's, not the
// operator's, and is left out.
QList<AuditEntry> buttons(const ButtonRecords& before, const ButtonRecords& after);
QList<AuditEntry> central(const CentralSettings& before, const CentralSettings& after);
// [ModbusTCP] and [MQTT]; the password is never written out: only whether it is set or changed.
QList<AuditEntry> gateway(const GatewaySettings& before, const GatewaySettings& after);
// One flag of [Settings] ("Autoscan", "AllowMultiple", "Autorun"); none when it did not change.
QList<AuditEntry> flag(const QString& key, bool before, bool after);

// Whether the buttons differ in their alarms' times and switches only (what an operator may set),
// nothing else of them.
bool onlyAlarmsDiffer(const ButtonRecords& before, const ButtonRecords& after);

} // namespace SettingChanges
