#pragma once

#include "collector/collectorcodec.h"
#include "link/linkstatistics.h"
#include "shell/coreaccess.h"
#include "shell/operatornotices.h"

#include <QCborMap>
#include <QString>

#include <memory>

class CollectorClient;
class ProgramView;

// The core of a window attached to a collector: it shows what the collector streams through the
// same view calls the program's own core makes, sends the operator's actions to the collector
// and shows a refusal as the program's own core would. It reads the table itself, read-only; the
// collector owns the table and the collection keys of its kdm.ini. The window's own settings
// (bounds, fonts, widths, program flags) are kept in "kdm-window.ini" of the window's folder.
//
// When the collector goes away, status panel 1 says so, the values show as old and the actions
// are answered with the same text; the link is tried again every second and the window
// re-attaches by itself.
class RemoteCore : public CoreAccess {
    Q_OBJECT

public:
    // collectorPaths: the collector's folder (dataFolderPaths); windowFolder: where the window
    // keeps its own settings and log.
    RemoteCore(const ProgramPaths& collectorPaths, const QString& windowFolder, ProgramView& view,
               QObject* parent = nullptr);
    ~RemoteCore() override;

    static QString unavailableText();

    bool isAttached() const;

    QString Start() override;
    void closeProgram() override;
    bool isClosed() const override { return m_closed; }

    void toggleCollection() override;
    void rereadComponentTotals() override;
    bool pressExtraButton(int button) override;
    void beginPortSetup() override {}
    void endPortSetup(const std::optional<PortSettings>& chosen = std::nullopt) override;
    PortSettings portSettings() const override { return m_port; }
    void beginButtonsSetup() override {}
    void endButtonsSetup(const std::optional<ButtonRecords>& edited) override;
    ButtonRecords buttonRecords() const override { return m_buttons; }
    ProgramFlags programFlags() const override { return m_flags; }
    void endProgramSetup(const std::optional<ProgramFlags>& chosen) override;
    void setAutostart(bool checked) override;
    void toggleComponentsList() override;
    CentralSettings centralSettings() const override;
    QString centralStationKey() const override { return {}; }
    QString endCentralSetup(const CentralSettings& chosen) override;
    GatewaySettings gatewaySettings() const override;
    QString endGatewaySetup(const GatewaySettings& chosen) override;
    bool appliesGatewaysNow() const override { return true; }

    void weighingDeleted() override {}
    void logTableFailure(const QString& error) override;
    void writeLogLine(const QString& text) override;

    const ProgramPaths& paths() const override { return m_paths; }
    WindowBounds consoleBounds() override;
    WeighingsTable& table() override { return *m_table; }
    OperatorNotices& notices() override { return m_notices; }
    LinkStatistics& statistics() override { return m_statistics; }
    RowDeleter rowDeleter() override;
    // What the collector last said of this window's person; nothing while not attached.
    Permission permission(AccessAction action) const override;
    QString accountName() const override;
    // The collector checks (it holds the key); progress and report come from it.
    void startVerify() override;
    void cancelVerify() override;
    SoftwareIdentity collectorSoftware() const override { return m_software; }

    // A body from the collector, as the client hands it over (public for the tests).
    void applyBody(const QCborMap& body);

private:
    void attached(const QCborMap& hello);
    void lost();
    void applyValues(const QCborMap& body);
    void applyEvents(const QCborMap& body);
    void postNotice(const QCborMap& notice);
    void applyAccess(const QCborMap& body);
    void verifyEnded(const AuditVerifier::Report& report);
    // Sends `request`; a refusal, or a collector that is not there, is shown in a box.
    void send(const QCborMap& request, std::function<void(const QCborMap&)> done = {});
    // Sends and waits for the answer (for the dialogs that show the outcome themselves).
    QCborMap sendAndWait(const QCborMap& request);
    void refuse(const QString& text);
    // The collector reads the inputs and outputs while the window's I/O entry is ticked.
    void followIoTick();

    ProgramPaths m_paths;
    QString m_windowIni;
    QString m_logFile;
    ProgramView& m_view;
    std::unique_ptr<WeighingsTable> m_table;
    CollectorClient* m_client;
    OperatorNotices m_notices;
    LinkStatistics m_statistics;
    AppSettings m_windowSettings;
    PortSettings m_port;
    ButtonRecords m_buttons{};
    ProgramFlags m_flags;
    WindowAccess m_access;
    SoftwareIdentity m_software;
    bool m_verifying = false;
    bool m_collectionRunning = false;
    bool m_ioAsked = false;
    bool m_closed = false;
};
