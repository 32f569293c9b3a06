#pragma once

#include "base/accesspolicy.h"
#include "base/appsettings.h"
#include "base/buttons_t.h"
#include "base/gatewaysettings.h"
#include "base/portsettings.h"
#include "base/softwareidentity.h"
#include "central/centralsettings.h"
#include "central/centralstatus.h"
#include "shell/programpaths.h"
#include "storage/tableresult.h"
#include "weighings/auditverifier.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class LinkStatistics;
class OperatorNotices;
class WeighingsTable;

// What the main window asks of the program's core and hears from it. Two cores stand behind it:
// the program's own (ProgramCore: the window collects by itself, as it always did) and a
// collector's, reached through its local socket (the window shows what the collector collects and
// sends it the operator's actions). The window cannot tell them apart.
class CoreAccess : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The start-up; the operator's text of the error that ends it, else empty.
    virtual QString Start() = 0;
    // The close, once: whatever the core must keep is written.
    virtual void closeProgram() = 0;
    virtual bool isClosed() const = 0;

    // The operator's actions (ProgramCore says what each does).
    virtual void toggleCollection() = 0;
    virtual void rereadComponentTotals() = 0;
    virtual bool pressExtraButton(int button) = 0;
    virtual void beginPortSetup() = 0;
    virtual void endPortSetup(const std::optional<PortSettings>& chosen = std::nullopt) = 0;
    virtual PortSettings portSettings() const = 0;
    virtual void beginButtonsSetup() = 0;
    virtual void endButtonsSetup(const std::optional<ButtonRecords>& edited) = 0;
    virtual ButtonRecords buttonRecords() const = 0;
    virtual ProgramFlags programFlags() const = 0;
    virtual void endProgramSetup(const std::optional<ProgramFlags>& chosen) = 0;
    virtual void setAutostart(bool checked) = 0;
    virtual void toggleComponentsList() = 0;
    virtual CentralSettings centralSettings() const = 0;
    virtual QString centralStationKey() const = 0;
    virtual QString endCentralSetup(const CentralSettings& chosen) = 0;
    // [ModbusTCP] and [MQTT] of the line, as they are now; after OK the chosen ones written and
    // applied (the operator's text of what went wrong, else empty). appliesGatewaysNow(): the
    // servers run here (a collector's window: they restart with the new settings at once); else
    // the settings wait for the line's collector to start.
    virtual GatewaySettings gatewaySettings() const = 0;
    virtual QString endGatewaySetup(const GatewaySettings& chosen) = 0;
    virtual bool appliesGatewaysNow() const = 0;

    // The grid deleted a row; it could not read, sum or delete; a line of the windows' own.
    virtual void weighingDeleted() = 0;
    virtual void logTableFailure(const QString& error) = 0;
    virtual void writeLogLine(const QString& text) = 0;

    virtual const ProgramPaths& paths() const = 0;
    virtual WindowBounds consoleBounds() = 0;
    // The table the grid, the reports and the totals read.
    virtual WeighingsTable& table() = 0;
    virtual OperatorNotices& notices() = 0;
    virtual LinkStatistics& statistics() = 0;

    // Who deletes the grid's rows: how many went, or why none did. Deleting asks for a reason,
    // which the trail keeps with each row.
    using RowDeleter =
        std::function<TableResult<int>(const QList<qint64>& rowids, const QString& reason)>;
    virtual RowDeleter rowDeleter() = 0;

    // What the person at this window may do: allowed, or the reason (Russian, naming the group that
    // would allow it) for the entry's tooltip. The window that collects itself allows everything;
    // an attached window says what its collector last said (accessChanged()).
    virtual Permission permission(AccessAction action) const = 0;
    // The person at this window as the trail names them, and their role's code.
    virtual QString accountName() const = 0;

    // "Проверить целостность записей": checks the table's rows and trail against their seals
    // (AuditVerifier), off the window's thread; verifyProgress() meanwhile, verifyFinished() at the
    // end (cancelled too). A window attached to a collector has it done by the collector, which
    // holds the key. One check at a time: a second start while one runs is ignored.
    virtual void startVerify() = 0;
    virtual void cancelVerify() = 0;

    // The program that collects: this one's own, or the collector's that this window is attached
    // to (as its Hello said; empty until attached).
    virtual SoftwareIdentity collectorSoftware() const = 0;

signals:
    // The terminal answered with its current weight (the live trend).
    void weightRead(float weight);
    // What the poll cycle shows is no longer current.
    void valuesWentStale();
    // A weighing was stored, one of `batchSize` read together.
    void weighingStored(float weight, quint32 batchSize);
    // Rows were stored, corrected or deleted: the grid reads the table again.
    void tableChanged();
    void centralStatusChanged(const CentralStatus& status);
    // statistics() holds fresh counters (an attached window: the collector's, with its servers).
    void statisticsChanged();
    // The window shows a collector's line (its folder's name) in its title; empty: its own.
    void lineChanged(const QString& line);
    // permission() may answer otherwise now (attached, a role changed): menus are due a refresh.
    void accessChanged();
    void verifyProgress(qint64 done, qint64 total);
    void verifyFinished(const AuditVerifier::Report& report);
};
