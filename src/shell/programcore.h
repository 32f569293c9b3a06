#pragma once

#include "base/appsettings.h"
#include "commands/extrabuttons.h"
#include "link/pollview.h"
#include "shell/coreaccess.h"
#include "shell/operatornotices.h"
#include "shell/programpaths.h"
#include "weighings/auditentry.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class AuditTrail;
class CentralService;
struct CentralSettings;
class PollCycle;
class PollTimers;
class ProgramView;
class QTimer;
class TerminalLine;
class VerifyRunner;
class WeighingStore;
class WeighingsTable;

// What tests put in place of the clocks, the log file, the port and the timers of the program
// core. An empty or null member means the real one, except that a wall clock given without a
// monotonic one gets one that follows it (a clock nobody sets).
struct ProgramCoreSeams {
    std::function<QDateTime()> now;
    std::function<void(const QString&)> writeLog;
    TerminalLine* port = nullptr; // the caller keeps it alive
    PollTimers* timers = nullptr; // the caller keeps it alive and routes its ticks
    std::function<qint64()> monotonicMs{};
};

// The program's life without its windows: it owns the weighings table and its store, the serial
// port, the poll cycle with its timers, the extra buttons with their alarm check, the settings and
// the boxes owed to the operator; it runs the start-up, the Alarm tick and the close in their
// order. The main window builds the widgets, shows what this reports through ProgramView and
// forwards the operator's actions here.
class ProgramCore : public CoreAccess, private PollSettingsWriter, private PollEventLog {
    Q_OBJECT

public:
    using Seams = ProgramCoreSeams;

    ProgramCore(const ProgramPaths& paths, ProgramView& view, Seams seams = {},
                QObject* parent = nullptr);
    ~ProgramCore() override;

    // The start-up, in order: "* Program start." in the log, the table opened or made, every
    // setting read and applied, today's filter and the record count, the port opened, collection
    // started when Autoscan is set, the buttons and the list shown, the Alarm timer started.
    // Returns the operator's text of the error that ends the start-up (a table that cannot be
    // opened, a bad colour in the configuration file); then nothing runs and nothing polls. A
    // configuration file that is there but cannot be read is logged and owed in a box, and the
    // start-up goes on with the defaults.
    QString Start() override;
    bool isRunning() const { return m_running; }
    // Nobody watches this core (the collector): collection starts with Autoscan even when the port
    // cannot be opened, and the port is waited for. Set before Start. A window's core leaves
    // collection off then, as the operator sees the port unavailable and acts.
    void setUnattended(bool unattended) { m_unattended = unattended; }

    // Who the program is when it acts by itself (set before Start()): the collector's "служба", or
    // (the default) the user of the window that collects itself. The trail's records of what the
    // terminal brought and of the start and stop carry it; the operator's actions carry the
    // trail's current actor (AuditTrail::ActorScope), which is this one unless a collector sets
    // the person whose request it carries out.
    void setAutomaticActor(const AuditActor& actor);
    AuditTrail& trail();

    // While on, an action the core refuses (its record could not be written) is kept for
    // takeRefusal() instead of being shown in a box: the collector answers the request with it.
    void setCatchingRefusals(bool on) { m_catchRefusals = on; }
    QString takeRefusal() { return std::exchange(m_refusal, QString()); }

    // The close, in order: the Alarm timer, the poll cycle and its timers stop and waiting boxes
    // are dropped; the line's totals (after any exchange) and "* Program exit."; every setting is
    // written (and the view shows why when that fails); the port and the table close. After a
    // failed start nothing is written but the log line (none after a configuration file that could
    // not be read): the settings were never applied, so writing them would lose the operator's.
    // Runs once.
    void closeProgram() override;
    bool isClosed() const override { return m_closed; }

    // One tick of the Alarm timer: the buttons' alarms (a step of the wall clock logged, a fired
    // alarm's state written to the configuration file at once), then the poll cycle's watchdog.
    void checkAlarms();

    // The operator's actions. What ends a dialog does nothing once the program has closed (a
    // termination signal closes it while the dialog is open, and that ends the dialog's loop).
    void toggleCollection() override;
    void rereadComponentTotals() override;
    // Extra button n (1..8) pressed: true when its command was taken, so the window shows the
    // busy cursor on it.
    bool pressExtraButton(int button) override;
    // Whether the command's sender may see it replaced before it ends: a button pressed again
    // replaces its own press not yet sent (as the program always did); a Modbus TCP client waits
    // for the outcome of its own command, so nothing takes its place.
    enum class CommandClaim { Replaceable, Exclusive };
    // A command word from a button or another system (a Modbus TCP client, as the trail's current
    // actor): recorded, then sent as a button's is, its outcome recorded when the terminal has it.
    // `object` names where it came from in the trail; false when it was not taken. One at a time
    // with an exclusive claim: an exclusive command is not taken (nothing recorded) while another
    // is pending or being sent; any other command is refused while an exclusive one has not ended,
    // recorded as not taken and told in the box "Выполняется пуск...".
    bool sendCommand(qint32 command, const QString& object, int button = 0,
                     CommandClaim claim = CommandClaim::Replaceable);
    // A command is pending or being sent (a press, an alarm's, a client's).
    bool commandBusy() const;
    // "Интерфейс RS-232": before the dialog (collection stops, the port closes) and after it,
    // with the settings OK returned (already checked as a whole), or nothing after Cancel. The
    // port is reopened either way and collection resumes if it ran.
    void beginPortSetup() override;
    void endPortSetup(const std::optional<PortSettings>& chosen = std::nullopt) override;
    PortSettings portSettings() const override;
    // "Настройка кнопок": the alarm check stops while the dialog is open; afterwards the records
    // OK returned replace the buttons' (nothing after Cancel), the tool bar shows them and the
    // alarm check runs again.
    void beginButtonsSetup() override;
    void endButtonsSetup(const std::optional<ButtonRecords>& edited) override;
    ButtonRecords buttonRecords() const override { return m_buttons.Buttons; }
    // "Настройки программы...", after the dialog: the flags OK returned (nothing after Cancel);
    // both are written to the configuration file in every case, and autorun is carried out when
    // it changed. A file that refuses the write leaves Autorun as it was (nothing is registered).
    void endProgramSetup(const std::optional<ProgramFlags>& chosen) override;
    // Brings the system's autorun in line with Autorun. On failure the operator is told why, and
    // Autorun (here and in the file) goes back to what is registered.
    void ApplyAutorun();
    void setAutostart(bool checked) override;
    // "Компоненты": the totals list hidden or shown again.
    void toggleComponentsList() override;
    // [Central] of the configuration file, as it is now.
    CentralSettings centralSettings() const override;
    // The key of this station's table, once forwarding has been on (else empty).
    QString centralStationKey() const override;
    // "Центральная база данных", after OK: the settings are written to [Central] and forwarding
    // starts again with them. The operator's text of what went wrong, else an empty text.
    QString endCentralSetup(const CentralSettings& chosen) override;
    // "Серверы Modbus TCP и MQTT", after OK: checked again, recorded (the password masked) and
    // written to [ModbusTCP] and [MQTT]. The program's own core runs no server: a collector of
    // this folder does (Collector restarts them after this).
    GatewaySettings gatewaySettings() const override;
    QString endGatewaySetup(const GatewaySettings& chosen) override;
    bool appliesGatewaysNow() const override { return false; }
    // The grid deleted a row.
    void weighingDeleted() override;
    // The grid could not read, sum or delete (it has told the operator, once per failure until a
    // read works): the log has it too.
    void logTableFailure(const QString& error) override;
    // A line of the windows' own in the event log (a report that could not be put out).
    void writeLogLine(const QString& text) override { WriteLog(text); }

    PollCycle& poll() { return *m_poll; }
    const PollCycle& poll() const { return *m_poll; }
    WeighingsTable& table() override { return *m_table; }
    WeighingStore& store() { return *m_store; }
    OperatorNotices& notices() override { return *m_notices; }
    LinkStatistics& statistics() override;
    CentralService& central() { return *m_central; }
    RowDeleter rowDeleter() override;
    // The window that collects itself: its user does everything, as always.
    Permission permission(AccessAction) const override { return {}; }
    QString accountName() const override { return m_automaticActor.account; }
    void startVerify() override;
    void cancelVerify() override;
    SoftwareIdentity collectorSoftware() const override { return SoftwareIdentity::current(); }
    const ExtraButtons& buttons() const { return m_buttons; }
    QTimer& Alarm() { return *m_alarm; }
    const ProgramPaths& paths() const override { return m_paths; }
    // The configuration file's settings as loaded; kept up to date for what the core changes.
    AppSettings settings() const;
    ProgramFlags programFlags() const override {
        return {m_settings.AllowMultiple, m_settings.Autorun};
    }
    // [ConsoleForm] from the configuration file, checked and placed on a screen, when the console
    // window is created.
    WindowBounds consoleBounds() override;

private:
    QString openWeighingsTable();
    // The program's start in the trail (version and checksum, a version change) and the anchor.
    void recordStart();
    // Records `entries` by the current actor in one transaction; when that fails the action is
    // refused (refuse()) and false comes back.
    bool recordOrRefuse(const QList<AuditEntry>& entries);
    // A record by the program itself; a failure goes to the log only.
    void recordAutomatic(const AuditEntry& entry, bool fromTerminal = false);
    // The operator is told why the action was not done (a box, or the collector's answer).
    void refuse(const QString& text);
    void commandEnded(const QString& result);
    AppSettings checkedSettings(const AppSettings& loaded);
    // The configuration file is there but could not be read: a log line and a box.
    void reportUnreadableSettings(const QString& error);
    void applySettings(const AppSettings& settings);
    // Shows `notice` in its box and `statusText` in status panel 1 until that box is closed.
    void notify(const Notice& notice, const QString& statusText);
    void noticeClosed(const Notice& notice);
    QString portDeviceName(int index) const;
    void connectPollCycle();
    // The tool bar shows the buttons; a Command outside the command list is logged once.
    void ApplyButtons();
    // Status panel 2 was counted (`error` empty) or shows "?": logged once per episode.
    void recordCountRead(const QString& error);
    // Writes the two program flags; false (and the operator told) when the file refused.
    bool writeProgramFlags();
    QDateTime now() const;
    qint64 monotonicMs() const;
    // OneTimeAlarm and DailyAlarmFired of button n, as its alarm fires.
    void writeAlarmState(int n);

    // PollSettingsWriter, PollEventLog
    void writeStoredCounter(quint32 StoredCounter) override;
    void WriteLog(const QString& text) override;

    ProgramPaths m_paths;
    ProgramView& m_view;
    Seams m_seams;
    AppSettings m_settings;
    bool m_running = false;
    bool m_closed = false;
    bool m_unattended = false;
    bool m_exitLogDue = false;

    std::unique_ptr<WeighingsTable> m_table;
    WeighingStore* m_store = nullptr;
    TerminalLine* m_port = nullptr;
    PollTimers* m_timers = nullptr;
    PollCycle* m_poll = nullptr;
    ExtraButtons m_buttons;
    // The Command of each button last logged as outside the command list.
    std::array<std::optional<qint32>, ExtraButtonCount> m_reportedCommands{};
    // The daily alarm time (hours, minutes) of each button last logged as none of the clock's.
    std::array<std::optional<std::pair<quint16, quint16>>, ExtraButtonCount> m_reportedAlarmTimes{};
    OperatorNotices* m_notices = nullptr;
    CentralService* m_central = nullptr;
    QTimer* m_alarm = nullptr;
    // Status panel 1's texts of the boxes not yet closed, oldest first; the newest shows.
    std::vector<std::pair<Notice::Kind, QString>> m_statusNotices;
    AuditActor m_automaticActor;
    // Who sent the command being sent (by hand or by an alarm).
    std::optional<AuditActor> m_commandActor;
    QString m_commandObject;
    // The command pending or being sent was taken with an exclusive claim.
    bool m_commandExclusive = false;
    VerifyRunner* m_verifier = nullptr;
    bool m_catchRefusals = false;
    QString m_refusal;
    // [ID] ID_old could not be written, and the operator was told; cleared by the next write.
    bool m_storedCounterWriteFailing = false;
    // The table's rows could not be counted, and the log says so; cleared by the next count.
    bool m_recordCountFailing = false;
};
