#pragma once

#include "base/accesspolicy.h"
#include "base/buttons_t.h"
#include "base/gatewaysettings.h"
#include "base/portsettings.h"
#include "base/softwareidentity.h"
#include "central/centralsettings.h"
#include "central/centralstatus.h"
#include "weighings/auditverifier.h"

#include <QCborMap>
#include <QList>
#include <QString>

#include <map>
#include <optional>

// The bodies a collector and its windows exchange, and every field name of them, in one place.
//
// State and Change bodies carry the values the windows show, each under its key; a Change holds
// only what changed, plus the events of the moment (console lines, a weighing stored, a box owed
// to the operator). Request bodies carry an operator's action, checked here field by field before
// anything acts on it: a body of the wrong shape is refused with a Russian text, never trusted.
namespace CollectorField {
// Values (State and Change).
inline constexpr QLatin1StringView Weight{"weight"};
inline constexpr QLatin1StringView LastWeighing{"lastWeighing"};
inline constexpr QLatin1StringView Components{"components"}; // {row: [sum, count, date]}
inline constexpr QLatin1StringView PortStatus{"portStatus"};
inline constexpr QLatin1StringView LinkStatus{"linkStatus"};
inline constexpr QLatin1StringView LinkStateValue{"linkState"};
inline constexpr QLatin1StringView Lamp{"lamp"};
inline constexpr QLatin1StringView CollectionAvailable{"collectionAvailable"};
inline constexpr QLatin1StringView CollectionRunning{"collectionRunning"};
inline constexpr QLatin1StringView Inputs{"inputs"};
inline constexpr QLatin1StringView Outputs{"outputs"};
inline constexpr QLatin1StringView RecordCount{"recordCount"};
inline constexpr QLatin1StringView Autostart{"autostart"};
inline constexpr QLatin1StringView Buttons{"buttons"};
inline constexpr QLatin1StringView ShowComponents{"showComponents"};
inline constexpr QLatin1StringView LinkNotice{"linkNotice"};
inline constexpr QLatin1StringView Port{"port"};
inline constexpr QLatin1StringView Stale{"stale"};
inline constexpr QLatin1StringView Central{"central"};
inline constexpr QLatin1StringView Line{"line"};         // Hello: the line's name (its folder)
inline constexpr QLatin1StringView Software{"software"}; // Hello: the collector's identity
// To one window (its State, and every Answer): who it is to the collector, and what it may not do.
inline constexpr QLatin1StringView Access{"access"};
// To the window that asked for a check: its progress {done, total}, then its report.
inline constexpr QLatin1StringView VerifyProgress{"verifyProgress"};
inline constexpr QLatin1StringView VerifyReport{"verifyReport"};
// Events (Change only).
inline constexpr QLatin1StringView Console{"console"}; // [lines]; "dropped": n before them
inline constexpr QLatin1StringView Dropped{"dropped"};
inline constexpr QLatin1StringView WeightRead{"weightRead"};
inline constexpr QLatin1StringView WentStale{"wentStale"};
inline constexpr QLatin1StringView Stored{"stored"}; // {weight, batch}
inline constexpr QLatin1StringView Batch{"batch"};
inline constexpr QLatin1StringView TableChanged{"tableChanged"};
inline constexpr QLatin1StringView Deleted{"deleted"};
inline constexpr QLatin1StringView ResetCursors{"resetCursors"};
inline constexpr QLatin1StringView Notice{"notice"}; // {kind, caption, text, details}
inline constexpr QLatin1StringView Statistics{"statistics"};
// Requests and answers.
inline constexpr QLatin1StringView Action{"action"};
inline constexpr QLatin1StringView On{"on"};
inline constexpr QLatin1StringView Button{"button"};
inline constexpr QLatin1StringView Rowids{"rowids"};
inline constexpr QLatin1StringView Reason{"reason"};
inline constexpr QLatin1StringView Ok{"ok"};
inline constexpr QLatin1StringView Error{"error"};
inline constexpr QLatin1StringView Gateway{"gateway"};
} // namespace CollectorField

// An operator's action for the collector, as checked.
struct CollectorRequest {
    enum class Action {
        Collection,   // on: collection switched on or off
        RereadTotals, // "Обновить данные"
        PressButton,  // button: extra button 1..8
        PortSetup,    // port: the settings "Интерфейс RS-232" returned
        ButtonsSetup, // buttons: the records "Настройка кнопок" returned
        Autostart,    // on: "Автоматический запуск"
        CentralSetup, // central: "Центральная база данных"
        DeleteRows,   // rowids, reason: rows the operator deleted in the grid, and why
        IoState,      // on: a window shows the inputs and outputs
        Access,       // what this window's person may do now (the answer's "access")
        Verify, // "Проверить целостность записей": progress and report to this window
        CancelVerify, // that check, cancelled
        GatewaySetup, // gateway: "Серверы Modbus TCP и MQTT"
    };
    Action action = Action::RereadTotals;
    bool on = false;
    int button = 0;
    PortSettings port{};
    ButtonRecords buttons{};
    CentralSettings central{};
    GatewaySettings gateway{};
    QList<qint64> rowids{};
    QString reason{};
};

// The most rows one request deletes.
inline constexpr int MaxRowsPerDelete = 100000;
// The longest reason a deletion may give.
inline constexpr int MaxReasonLength = 500;

// The access action a request needs; ButtonsSetup is asked of with the records it would replace
// (an operator may change the alarms' times, nothing else).
AccessAction requestAccess(const CollectorRequest& request, const ButtonRecords& current);
// What the window is told of its access: its account, its role, and the reason of each action it
// may not do.
struct WindowAccess {
    QString account;
    QString role; // accessRoleCode()
    std::map<AccessAction, QString> denied;
    Permission permission(AccessAction action) const;
};
QCborMap encodeAccess(const WindowAccess& access);
WindowAccess decodeAccess(const QCborValue& value);

QCborMap encodeSoftware(const SoftwareIdentity& software);
SoftwareIdentity decodeSoftware(const QCborValue& value);

// A check's report as it goes to a window: its findings cut to what fits in a message (the count
// says how many there were).
QCborMap encodeVerifyReport(const AuditVerifier::Report& report);
AuditVerifier::Report decodeVerifyReport(const QCborValue& value);

QCborMap encodeRequest(const CollectorRequest& request);
// The request, or the operator's text of what is wrong with the body.
struct DecodedRequest {
    std::optional<CollectorRequest> request;
    QString error;
};
DecodedRequest decodeRequest(const QCborMap& body);

// The parts that travel in both directions.
QCborMap encodePortSettings(const PortSettings& settings);
std::optional<PortSettings> decodePortSettings(const QCborValue& value, QString& error);
QCborValue encodeButtons(const ButtonRecords& buttons);
std::optional<ButtonRecords> decodeButtons(const QCborValue& value, QString& error);
QCborMap encodeCentralSettings(const CentralSettings& settings);
std::optional<CentralSettings> decodeCentralSettings(const QCborValue& value, QString& error);
QCborMap encodeGatewaySettings(const GatewaySettings& settings);
std::optional<GatewaySettings> decodeGatewaySettings(const QCborValue& value, QString& error);
QCborMap encodeCentralStatus(const CentralStatus& status);
CentralStatus decodeCentralStatus(const QCborValue& value);

// Answers.
QCborMap okAnswer();
QCborMap errorAnswer(const QString& operatorText);
// The answer's error for the operator; empty when it says ok.
QString answerError(const QCborMap& answer);
