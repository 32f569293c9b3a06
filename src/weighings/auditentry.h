#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

// The records of the audit trail: who did what to a line, when, from where, to which object, with
// the value before and after.

// The codes the trail keeps in its column `action` (stable: filters, the central copy and other
// tools use them); auditActionTitle() gives the operator's words.
namespace AuditAction {
inline const QString WeighingStore = QStringLiteral("weighing.store");
inline const QString WeighingCorrect = QStringLiteral("weighing.correct");
inline const QString WeighingDelete = QStringLiteral("weighing.delete");
inline const QString WeighingsLost = QStringLiteral("weighings.lost");
inline const QString CounterBack = QStringLiteral("counter.back");
inline const QString SettingChange = QStringLiteral("setting.change");
inline const QString CollectionOn = QStringLiteral("collection.on");
inline const QString CollectionOff = QStringLiteral("collection.off");
inline const QString TotalsReread = QStringLiteral("totals.reread");
inline const QString CommandSend = QStringLiteral("command.send");
inline const QString CommandResult = QStringLiteral("command.result");
inline const QString AlarmFired = QStringLiteral("alarm.fired");
inline const QString ClockStep = QStringLiteral("clock.step");
inline const QString ProgramStart = QStringLiteral("program.start");
inline const QString ProgramStop = QStringLiteral("program.stop");
inline const QString ProgramVersion = QStringLiteral("program.version");
inline const QString TableSealed = QStringLiteral("table.sealed");
inline const QString SealKey = QStringLiteral("seal.key");
inline const QString AccessRefused = QStringLiteral("access.refused");
} // namespace AuditAction

// Every action code, in the order a filter lists them.
const QStringList& auditActions();
// "Сохранение отвеса", "Удаление отвеса", ...; the code itself for one not known.
QString auditActionTitle(const QString& action);

// The codes the trail keeps in its column `role` besides the access roles ("watch", "operate",
// "administer"): what the collector does by itself, and the window that collects itself.
namespace AuditRole {
inline const QString Service = QStringLiteral("service");
inline const QString Standalone = QStringLiteral("standalone");
} // namespace AuditRole
// "наблюдение", "управление", "администрирование", "служба", "без службы".
QString auditRoleTitle(const QString& role);

// The account recorded for what the collector does by itself.
inline const QString ServiceAccount = QStringLiteral("служба");

// Who acts.
struct AuditActor {
    QString account; // "ivanov", "служба", "uid 54321"
    QString role;    // "watch", "operate", "administer", "service", "standalone"
    QString origin; // "окно: plant-pc, pid 4711, pts/2", "служба: plant-pc", "терминал"

    bool operator==(const AuditActor&) const = default;
};

// What is recorded of one change, besides who made it and when.
struct AuditEntry {
    QString action;
    QString object{};              // "отвес №1234", "[Settings] Baudrate", "кнопка 3"
    std::optional<qint64> rowId{}; // the weighings row concerned
    std::optional<qint64> link{};  // the weighing seal this change made
    std::optional<qint64> retiredLink{}; // the weighing seal this change retired
    QString before{};
    QString after{};
    QString reason{};
    QString result{}; // empty: done; else what came of it (a command's outcome, a refusal)
};

// One record as the trail holds it.
struct AuditRecord {
    qint64 seq = 0;
    QString atUtc;   // "2025-03-01T08:15:02.123Z"
    QString atLocal; // "2025-03-01 11:15:02.123 +03:00"
    AuditActor actor;
    AuditEntry entry;
    QByteArray seal; // empty: written while the seal key was missing
};

// The trail's texts of a time: UTC with milliseconds and "Z"; local with its offset.
QString auditUtcText(const QDateTime& moment);
QString auditLocalText(const QDateTime& moment);
