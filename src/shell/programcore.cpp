#include "shell/programcore.h"

#include "base/appinfo.h"
#include "base/eventlog.h"
#include "base/profilefile.h"
#include "base/settingsranges.h"
#include "base/softwareidentity.h"
#include "central/centraloutbox.h"
#include "central/centralservice.h"
#include "central/centralsettings.h"
#include "commands/alarmtime.h"
#include "commands/commandword.h"
#include "link/modbus.h"
#include "link/pollcycle.h"
#include "link/polltimers.h"
#include "link/replytexts.h"
#include "link/transport/portfactory.h"
#include "platform/accounts.h"
#include "platform/comportnames.h"
#include "platform/monotonicclock.h"
#include "shell/autorunregistration.h"
#include "shell/operatornotices.h"
#include "shell/programview.h"
#include "shell/settingchanges.h"
#include "shell/shelllog.h"
#include "shell/statuspanels.h"
#include "shell/verifyrunner.h"
#include "weighings/audittrail.h"
#include "weighings/weighingstable.h"
#include "weighings/weighingstore.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

namespace {

constexpr int AlarmIntervalMs = 2500;

// The window that collects itself: its user, who does everything, at this computer.
AuditActor standaloneActor() {
    const SystemAccount account = processAccount();
    return {account.displayName(), AuditRole::Standalone,
            QStringLiteral("окно без службы: %1, pid %2")
                .arg(hostName())
                .arg(QCoreApplication::applicationPid())};
}

QString buttonObject(int n) {
    return QStringLiteral("кнопка %1").arg(n);
}

QString commandText(qint32 command) {
    return QStringLiteral("команда %1 (пуск входа %2)").arg(command).arg(command + 1);
}

} // namespace

ProgramCore::ProgramCore(const ProgramPaths& paths, ProgramView& view, Seams seams, QObject* parent)
    : CoreAccess(parent)
    , m_paths(paths)
    , m_view(view)
    , m_seams(std::move(seams))
    , m_table(std::make_unique<WeighingsTable>(paths.dbFile))
    , m_notices(new OperatorNotices(this))
    , m_alarm(new QTimer(this))
    , m_automaticActor(standaloneActor())
    , m_verifier(new VerifyRunner(this)) {
    m_table->file().trail().setAutomaticActor(m_automaticActor);
    connect(m_verifier, &VerifyRunner::progressed, this, &CoreAccess::verifyProgress);
    connect(m_verifier, &VerifyRunner::finished, this, &CoreAccess::verifyFinished);
    m_store = new WeighingStore(
        *m_table, [this] { return now().date(); }, this);
    connect(m_store, &WeighingStore::recordCountChanged, this,
            [this](std::optional<qint64> rows, quint32 counter, const QString& error) {
                recordCountRead(error);
                m_view.setRecordCountText(StatusPanels::recordCountText(rows, counter));
            });
    connect(m_notices, &OperatorNotices::noticeClosed, this, &ProgramCore::noticeClosed);
    m_central = new CentralService([this](const QString& line) { WriteLog(line); }, this);

    m_port = m_seams.port;
    if (!m_port)
        m_port = PortFactory::createLine(this);
    QtPollTimers* realTimers = nullptr;
    m_timers = m_seams.timers;
    if (!m_timers)
        m_timers = realTimers = new QtPollTimers(this);
    m_poll = new PollCycle({*m_port, *m_timers, m_view, *m_store, *this, *this, m_buttons}, this);
    // A serial device or a server chosen in the dialog stands for the COM port.
    m_poll->setLineResolver([this](const PortSettings& settings) {
        return PortFactory::lineOf(settings, [this](int index) { return portDeviceName(index); });
    });
    m_poll->setClock([this] { return monotonicMs(); });
    if (realTimers)
        realTimers->connectTo(*m_poll);
    connect(m_poll, &PollCycle::weightRead, this, &CoreAccess::weightRead);
    connect(m_poll, &PollCycle::valuesWentStale, this, &CoreAccess::valuesWentStale);
    connect(m_poll, &PollCycle::weighingStored, this, &CoreAccess::weighingStored);
    connect(m_store, &WeighingStore::tableChanged, this, &CoreAccess::tableChanged);
    connect(m_central, &CentralService::statusChanged, this, &CoreAccess::centralStatusChanged);
    connect(m_port, &TerminalLine::byteReceived, m_poll, &PollCycle::takeReceivedByte);
    connectPollCycle();

    // Off until the start-up has succeeded: after a failed one nothing may tick.
    m_alarm->setObjectName(QStringLiteral("Alarm"));
    m_alarm->setInterval(AlarmIntervalMs);
    connect(m_alarm, &QTimer::timeout, this, &ProgramCore::checkAlarms);
}

ProgramCore::~ProgramCore() = default;

void ProgramCore::connectPollCycle() {
    using Kind = Notice::Kind;
    connect(m_poll, &PollCycle::portWriteFailed, this, [this] {
        m_notices->post(
            {Kind::PortWriteError, WriteErrorCaption.toString(), WriteErrorText.toString()});
    });
    connect(m_poll, &PollCycle::commandRefused, this, [this] {
        m_notices->post(
            {Kind::CommandRefused, BusyCommandCaption.toString(), BusyCommandText.toString()});
    });
    connect(m_poll, &PollCycle::commandCompleted, this,
            [this](const QString& caption, const QString& text) {
                commandEnded(text);
                m_notices->post({Kind::CommandCompleted, caption, text});
            });
    connect(m_poll, &PollCycle::commandFailed, this,
            [this](const QString& caption, const QString& text) {
                commandEnded(text);
                m_notices->post({Kind::CommandFailed, caption, text});
            });
    connect(m_poll, &PollCycle::storageFailed, this,
            [this](const QString& text, const QString& operatorText, const QString& statusText) {
                notify({Kind::StorageFailure, AppInfo::Title, operatorText, text}, statusText);
            });
    connect(m_poll, &PollCycle::weighingsMissed, this, [this](quint32 first, quint32 last) {
        recordAutomatic(
            {.action = AuditAction::WeighingsLost,
             .object = first == last ? QStringLiteral("отвес №%1").arg(first)
                                     : QStringLiteral("отвесы №%1–%2").arg(first).arg(last),
             .result = QStringLiteral("отвесы ушли из памяти терминала, не прочитанные")},
            true);
        notify({Kind::WeighingsMissed, AppInfo::Title, missedWeighingsText(first, last)},
               missedWeighingsStatusText(first, last));
    });
    connect(m_poll, &PollCycle::counterWentBack, this, [this](quint32 from, quint32 to) {
        notify({Kind::WeighingsMissed, AppInfo::Title, counterWentBackText(from, to)},
               counterWentBackStatusText(from, to));
    });
}

void ProgramCore::notify(const Notice& notice, const QString& statusText) {
    m_notices->post(notice);
    std::erase_if(m_statusNotices, [&](const auto& shown) { return shown.first == notice.kind; });
    m_statusNotices.emplace_back(notice.kind, statusText);
    m_view.setLinkNoticeText(statusText);
}

void ProgramCore::noticeClosed(const Notice& notice) {
    // A box of the same kind still waiting has not been seen yet: its words stay.
    if (m_notices->isOutstanding(notice.kind))
        return;
    const auto before = m_statusNotices.size();
    std::erase_if(m_statusNotices, [&](const auto& shown) { return shown.first == notice.kind; });
    if (m_statusNotices.size() == before)
        return;
    m_view.setLinkNoticeText(m_statusNotices.empty() ? QString() : m_statusNotices.back().second);
}

QDateTime ProgramCore::now() const {
    return m_seams.now ? m_seams.now() : QDateTime::currentDateTime();
}

qint64 ProgramCore::monotonicMs() const {
    if (m_seams.monotonicMs)
        return m_seams.monotonicMs();
    return m_seams.now ? m_seams.now().toMSecsSinceEpoch() : monotonicMilliseconds();
}

QString ProgramCore::Start() {
    WriteLog(QStringLiteral("* Program start."));
    if (QString error = openWeighingsTable(); !error.isEmpty()) {
        // The program ends in order after the operator has read why, and its log says so.
        m_exitLogDue = true;
        return error;
    }
    m_exitLogDue = true;

    const SettingsLoad loaded = loadSettings(m_paths.IniFileName, now().date());
    if (!loaded.error.isEmpty()) {
        // A configuration file that cannot be read ends the start-up as a failed creation of
        // the windows: the run's log is left without its exit line, as it always was.
        m_exitLogDue = false;
        return loaded.error;
    }
    if (!loaded.unreadable.isEmpty())
        reportUnreadableSettings(loaded.unreadable);
    applySettings(checkedSettings(loaded.settings));
    // The table keeps the number of the last weighing stored in the same transaction as its row,
    // so after a crash it knows better than the configuration file's mirror.
    if (const auto counter = m_table->writer().storedCounter(); !counter.ok()) {
        WriteLog(QStringLiteral("Database: %1; the configuration file's [ID] ID_old = %2 is used.")
                     .arg(counter.error, QString::number(m_poll->state().StoredCounter)));
    } else if (counter.value) {
        m_poll->setStoredCounter(*counter.value);
    }

    recordStart();

    const QDate today = now().date();
    m_view.showFilterDate(today);
    m_store->showRecordCount(m_poll->state().StoredCounter);
    m_view.showWeighings(*m_table);
    m_view.setAutostartChecked(m_settings.Autoscan);
    m_poll->OpenPort();
    m_view.setLastWeighingText(InitialLastWeighingText.toString());
    m_poll->Start(m_settings.Autoscan, m_unattended);
    ApplyButtons();
    m_view.ApplyShowComponents(m_settings.ShowComponents);
    // On its own thread: whatever the central server does, it costs the start-up nothing.
    m_central->start(centralSettings(), m_table->file().fileName());

    m_running = true;
    m_alarm->start();
    return {};
}

void ProgramCore::setAutomaticActor(const AuditActor& actor) {
    m_automaticActor = actor;
    m_table->file().trail().setAutomaticActor(actor);
}

AuditTrail& ProgramCore::trail() {
    return m_table->file().trail();
}

void ProgramCore::recordStart() {
    AuditTrail& trail = m_table->file().trail();
    const SealKey& key = trail.key();
    if (!key.isReady())
        WriteLog(QStringLiteral("Audit: %1; weighings and records are stored without seals until "
                                "it is back.")
                     .arg(key.problem()));
    const SoftwareIdentity& software = SoftwareIdentity::current();
    const TableResult<QString> last = trail.lastSoftware();
    const QString reason = trail.inWriteTransaction([&] {
        QString r = trail.append({.action = AuditAction::ProgramStart,
                                  .object = software.program,
                                  .after = software.text() + QStringLiteral(", ") +
                                           QDir::toNativeSeparators(software.path)},
                                 m_automaticActor);
        if (r.isEmpty() && last.ok() && !last.value.isEmpty() && last.value != software.text())
            r = trail.append({.action = AuditAction::ProgramVersion,
                              .object = software.program,
                              .before = last.value,
                              .after = software.text()},
                             m_automaticActor);
        if (r.isEmpty())
            r = trail.setLastSoftwareInTransaction(software.text());
        return r;
    });
    if (!reason.isEmpty())
        WriteLog(QStringLiteral("Audit: the start is not recorded: ") + reason);
    if (const QString error = trail.writeAnchor(); !error.isEmpty())
        WriteLog(QStringLiteral("Audit: the trail's anchor is not written: ") + error);
}

void ProgramCore::recordAutomatic(const AuditEntry& entry, bool fromTerminal) {
    AuditTrail& trail = m_table->file().trail();
    const AuditActor actor = fromTerminal ? trail.terminalActor() : m_automaticActor;
    if (const TableStatus recorded = trail.record(entry, actor); !recorded.ok())
        WriteLog(QStringLiteral("Audit: not recorded (%1 %2): %3")
                     .arg(entry.action, entry.object, recorded.error));
}

bool ProgramCore::recordOrRefuse(const QList<AuditEntry>& entries) {
    if (entries.isEmpty())
        return true;
    AuditTrail& trail = m_table->file().trail();
    const AuditActor actor = trail.currentActor();
    const QString reason = trail.inWriteTransaction([&] {
        for (const AuditEntry& entry : entries) {
            if (QString r = trail.append(entry, actor); !r.isEmpty())
                return r;
        }
        return QString();
    });
    if (reason.isEmpty())
        return true;
    const TableStatus failure = m_table->file().connection().failure(TableAction::Record, reason);
    WriteLog(QStringLiteral("Audit: ") + failure.error +
             QStringLiteral("; the action is not done."));
    refuse(failure.message + QStringLiteral("\n\nДействие не выполнено: в журнале изменений нет "
                                            "записи о нём."));
    return false;
}

void ProgramCore::refuse(const QString& text) {
    if (m_catchRefusals) {
        m_refusal = text;
        return;
    }
    m_notices->post({Notice::Kind::SettingsFailure, AppInfo::Title, text});
}

void ProgramCore::commandEnded(const QString& result) {
    const AuditActor actor = m_commandActor.value_or(m_automaticActor);
    AuditTrail& trail = m_table->file().trail();
    if (const TableStatus recorded = trail.record(
            {.action = AuditAction::CommandResult, .object = m_commandObject, .result = result},
            actor);
        !recorded.ok())
        WriteLog(QStringLiteral("Audit: the command's outcome is not recorded: ") + recorded.error);
    m_commandActor.reset();
    m_commandExclusive = false;
}

QString ProgramCore::openWeighingsTable() {
    const bool existed = m_table->file().Exists();
    if (!existed)
        WriteLog(QStringLiteral("Database: Table does not exist. Creating new table."));
    const OpenResult opened = m_table->file().Open();
    if (!opened.ok()) {
        WriteLog(QStringLiteral("Database: ") + opened.error);
        return tableOpenFailureText(m_table->file().fileName(), opened.fault);
    }
    if (existed)
        WriteLog(QStringLiteral("Database: Table opened."));
    return {};
}

void ProgramCore::reportUnreadableSettings(const QString& error) {
    // The program runs on its defaults (another port, collection off): the operator must know
    // why, but the poll cycle must not wait for the box.
    WriteLog(QStringLiteral("Settings: configuration file not read, every setting is at its "
                            "default: ") +
             error);
    m_notices->post({Notice::Kind::SettingsReadFailure, AppInfo::Title,
                     error + QStringLiteral("\n\nПрограмма запущена с настройками по умолчанию "
                                            "(порт COM1, сбор данных выключен). Исправьте файл "
                                            "и перезапустите программу.")});
}

AppSettings ProgramCore::checkedSettings(const AppSettings& loaded) {
    CheckedSettings checked = checkSettingRanges(loaded);
    const CheckedBounds placed =
        placeOnScreens(QStringLiteral("MainWindow"), checked.settings.MainWindow,
                       m_view.screenAreas(), AppSettings().MainWindow);
    checked.settings.MainWindow = placed.bounds;
    for (const QString& line : checked.corrections + placed.corrections)
        WriteLog(line);
    return checked.settings;
}

WindowBounds ProgramCore::consoleBounds() {
    const WindowBounds defaults = AppSettings().ConsoleForm;
    const CheckedBounds checked = checkWindowBounds(
        QStringLiteral("ConsoleForm"), loadConsoleBounds(m_paths.IniFileName), defaults);
    const CheckedBounds placed = placeOnScreens(QStringLiteral("ConsoleForm"), checked.bounds,
                                                m_view.screenAreas(), defaults);
    for (const QString& line : checked.corrections + placed.corrections)
        WriteLog(line);
    return placed.bounds;
}

void ProgramCore::applySettings(const AppSettings& settings) {
    m_settings = settings;
    m_poll->setPortSettings(settings.Port);
    m_poll->setStoredCounter(settings.StoredCounter);
    m_buttons.Buttons = settings.Buttons;
    m_view.applyWindowSettings(settings);
}

AppSettings ProgramCore::settings() const {
    AppSettings s = m_settings;
    s.Port = m_poll->portSettings();
    s.StoredCounter = m_poll->state().StoredCounter;
    s.Buttons = m_buttons.Buttons;
    m_view.collectWindowSettings(s);
    return s;
}

void ProgramCore::closeProgram() {
    if (m_closed)
        return;
    m_closed = true;
    // Nothing may run on while the settings' error box is open, nor touch the port after it.
    m_alarm->stop();
    m_poll->Stop();
    m_notices->shutDown();
    // What is not forwarded stays in the outbox for the next start.
    m_central->stop();
    if (m_running) {
        const SoftwareIdentity& software = SoftwareIdentity::current();
        recordAutomatic({.action = AuditAction::ProgramStop,
                         .object = software.program,
                         .after = software.text()});
        if (const QString error = m_table->file().trail().writeAnchor(); !error.isEmpty())
            WriteLog(QStringLiteral("Audit: the trail's anchor is not written: ") + error);
    }
    if (m_exitLogDue) {
        // The line's totals for the service engineer, when there was any exchange; nothing is
        // logged after the exit line.
        if (m_poll->statistics().exchanges() > 0)
            WriteLog(m_poll->statistics().logLine());
        WriteLog(QStringLiteral("* Program exit."));
    }

    if (m_running) {
        m_running = false;
        if (const QString error = saveSettings(m_paths.IniFileName, settings()); !error.isEmpty()) {
            qWarning("KDM: %s", qUtf8Printable(error));
            m_view.showSettingsWriteError(error);
        }
        m_port->Close();
    }
    m_table->file().Close();
}

void ProgramCore::checkAlarms() {
    if (!m_running)
        return;
    qCDebug(lcShell) << "Alarm tick";
    const ExtraButtons::AlarmCheck check =
        m_buttons.checkAlarms({now(), monotonicMs()}, [this](int button, qint32 command) {
            if (!m_poll->dispatchAlarmCommand(button, command))
                return false;
            // Recorded as it is taken: recorded before, a command that must wait for another
            // would be recorded at every tick it waits.
            m_commandActor = m_automaticActor;
            m_commandObject = buttonObject(button);
            recordAutomatic({.action = AuditAction::CommandSend,
                             .object = m_commandObject,
                             .after = commandText(command),
                             .reason = QStringLiteral("по таймеру")});
            return true;
        });
    for (const QString& line : check.log)
        WriteLog(line);
    for (const QString& step : check.clockChanges)
        recordAutomatic({.action = AuditAction::ClockStep,
                         .object = QStringLiteral("системное время"),
                         .after = step});
    // Before the command goes out at the next send tick.
    for (const int n : check.fired) {
        recordAutomatic({.action = AuditAction::AlarmFired, .object = buttonObject(n)});
        writeAlarmState(n);
    }
    if (const QString error = m_table->file().trail().writeAnchorIfDue(monotonicMs());
        !error.isEmpty())
        WriteLog(QStringLiteral("Audit: the trail's anchor is not written: ") + error);
    m_poll->Watchdog();
}

void ProgramCore::writeAlarmState(int n) {
    const QString error =
        ::writeAlarmState(m_paths.IniFileName, n, m_buttons.Buttons[size_t(n - 1)]);
    if (error.isEmpty())
        return;
    qWarning("KDM: %s", qUtf8Printable(error));
    WriteLog(QStringLiteral("Settings: [ExtButton%1] not written to \"%2\"; after a restart its "
                            "alarm may fire again for the same time.")
                 .arg(n)
                 .arg(QDir::toNativeSeparators(m_paths.IniFileName)));
    m_notices->post({Notice::Kind::SettingsWriteFailure, AppInfo::Title,
                     error + QStringLiteral("\n\nОтметка о нажатии кнопки №%1 по таймеру не "
                                            "сохранена: если перезапустить программу, нажатие "
                                            "по этому таймеру может повториться.")
                                 .arg(n)});
}

void ProgramCore::toggleCollection() {
    const bool on = !m_poll->state().Polling;
    if (!recordOrRefuse({{.action = on ? AuditAction::CollectionOn : AuditAction::CollectionOff,
                          .object = QStringLiteral("опрос терминала")}}))
        return;
    m_poll->toggleCollection();
}

void ProgramCore::rereadComponentTotals() {
    if (!recordOrRefuse(
            {{.action = AuditAction::TotalsReread, .object = QStringLiteral("итоги компонентов")}}))
        return;
    m_poll->rereadComponentTotals();
}

bool ProgramCore::pressExtraButton(int button) {
    if (button < 1 || button > ExtraButtonCount)
        return false;
    const qint32 command = m_buttons.Buttons[size_t(button - 1)].Command;
    if (!isCommandIndex(command))
        return false;
    return sendCommand(command, buttonObject(button), button);
}

bool ProgramCore::commandBusy() const {
    const PollCycleState& s = m_poll->state();
    return s.CommandPending || s.PollState == PollState::psSendCommand;
}

bool ProgramCore::sendCommand(qint32 command, const QString& object, int button,
                              CommandClaim claim) {
    const bool busy = commandBusy();
    // Whoever waits for the outcome of its own command waits behind the one under way: it is
    // told so at once (a Modbus TCP client: exception 6), without a record of its own.
    if (claim == CommandClaim::Exclusive && busy)
        return false;
    // A command that cannot be recorded is not sent.
    if (!recordOrRefuse({{.action = AuditAction::CommandSend,
                          .object = object,
                          .after = commandText(command)}}))
        return false;
    const AuditActor actor = trail().currentActor();
    bool taken = false;
    if (busy && m_commandExclusive) {
        // Taken, it would replace the pending command while its sender waits for that one's
        // outcome: the operator is told as when a command is being sent.
        m_notices->post({Notice::Kind::CommandRefused, BusyCommandCaption.toString(),
                         BusyCommandText.toString()});
    } else {
        taken = m_poll->pressExtraButton(command, button);
    }
    if (!taken) {
        if (const TableStatus recorded =
                trail().record({.action = AuditAction::CommandResult,
                                .object = object,
                                .result = QStringLiteral("не принята: выполняется пуск")},
                               actor);
            !recorded.ok())
            WriteLog(QStringLiteral("Audit: the command's outcome is not recorded: ") +
                     recorded.error);
        return false;
    }
    m_commandActor = actor;
    m_commandObject = object;
    m_commandExclusive = claim == CommandClaim::Exclusive;
    return true;
}

void ProgramCore::beginPortSetup() {
    m_poll->beginPortSetup();
}

void ProgramCore::endPortSetup(const std::optional<PortSettings>& chosen) {
    // The program closed while the dialog was open (a termination signal ends its loop): the port
    // stays closed.
    if (m_closed)
        return;
    if (chosen && recordOrRefuse(SettingChanges::port(m_poll->portSettings(), *chosen)))
        m_poll->setPortSettings(*chosen);
    m_poll->endPortSetup();
}

PortSettings ProgramCore::portSettings() const {
    return m_poll->portSettings();
}

LinkStatistics& ProgramCore::statistics() {
    return m_poll->statistics();
}

void ProgramCore::beginButtonsSetup() {
    m_alarm->stop();
}

void ProgramCore::endButtonsSetup(const std::optional<ButtonRecords>& edited) {
    if (m_closed)
        return;
    if (edited && recordOrRefuse(SettingChanges::buttons(m_buttons.Buttons, *edited))) {
        // The dialog does not edit what the alarms fired for; the check was stopped while it was
        // open, so the records' own is the latest.
        ButtonRecords records = *edited;
        for (size_t i = 0; i < records.size(); ++i)
            records[i].DailyAlarmFired = m_buttons.Buttons[i].DailyAlarmFired;
        m_buttons.Buttons = records;
    }
    ApplyButtons();
    if (m_running)
        m_alarm->start();
}

void ProgramCore::ApplyButtons() {
    for (int n = 1; n <= ExtraButtonCount; ++n) {
        const buttons_t& record = m_buttons.Buttons[size_t(n - 1)];
        const std::pair alarmTime{record.AlarmHours, record.AlarmMinutes};
        std::optional<std::pair<quint16, quint16>>& reportedTime =
            m_reportedAlarmTimes[size_t(n - 1)];
        if (dailyAlarmOff(record) && reportedTime != alarmTime) {
            reportedTime = alarmTime;
            WriteLog(dailyAlarmOffLogText(n, record));
        }
        const qint32 command = record.Command;
        std::optional<qint32>& reported = m_reportedCommands[size_t(n - 1)];
        if (isCommandIndex(command) || reported == command)
            continue;
        reported = command;
        WriteLog(QStringLiteral("Button %1: command %2 is outside 0..23; the button is disabled "
                                "and its alarms send nothing.")
                     .arg(n)
                     .arg(command));
    }
    m_view.ApplyButtons(m_buttons.Buttons);
}

void ProgramCore::endProgramSetup(const std::optional<ProgramFlags>& chosen) {
    // After the close the configuration file is the close's: nothing is written behind it.
    if (m_closed)
        return;
    const bool autorunBefore = m_settings.Autorun;
    if (chosen &&
        recordOrRefuse(
            SettingChanges::flag(QStringLiteral("AllowMultiple"), m_settings.AllowMultiple,
                                 chosen->AllowMultiple) +
            SettingChanges::flag(QStringLiteral("Autorun"), m_settings.Autorun, chosen->Autorun))) {
        m_settings.AllowMultiple = chosen->AllowMultiple;
        m_settings.Autorun = chosen->Autorun;
    }
    // Written on every run of the dialog, also after Cancel; the system is changed only when the
    // file has taken the new flag. When it has not, Autorun keeps saying what is registered, so
    // the dialog shows that and the close does not write a flag nothing carried out.
    if (!writeProgramFlags()) {
        m_settings.Autorun = autorunBefore;
        return;
    }
    if (m_settings.Autorun != autorunBefore)
        ApplyAutorun();
}

void ProgramCore::ApplyAutorun() {
    const AutorunRegistration autorun(m_paths.programFile);
    const QString error = autorun.apply(m_settings.Autorun);
    if (error.isEmpty())
        return;
    WriteLog(QStringLiteral("Autorun not changed: ") + error);
    // Flag and system agree again, so the operator's next try is a change once more.
    m_settings.Autorun = autorun.isRegistered();
    m_notices->post({Notice::Kind::SettingsFailure, AppInfo::Title, error});
    writeProgramFlags();
}

bool ProgramCore::writeProgramFlags() {
    const QString error =
        writeProgramSettings(m_paths.IniFileName, m_settings.AllowMultiple, m_settings.Autorun);
    if (error.isEmpty())
        return true;
    qWarning("KDM: %s", qUtf8Printable(error));
    m_notices->post({Notice::Kind::SettingsFailure, AppInfo::Title, error});
    return false;
}

void ProgramCore::setAutostart(bool checked) {
    if (recordOrRefuse(
            SettingChanges::flag(QStringLiteral("Autoscan"), m_settings.Autoscan, checked)))
        m_settings.Autoscan = checked;
    else
        m_view.setAutostartChecked(m_settings.Autoscan);
}

void ProgramCore::toggleComponentsList() {
    m_settings.ShowComponents = !m_settings.ShowComponents;
    m_view.ApplyShowComponents(m_settings.ShowComponents);
}

CoreAccess::RowDeleter ProgramCore::rowDeleter() {
    return [this](const QList<qint64>& rowids, const QString& reason) {
        return m_table->writer().deleteRows(rowids, reason);
    };
}

void ProgramCore::startVerify() {
    m_verifier->start(m_table->file().fileName());
}

void ProgramCore::cancelVerify() {
    m_verifier->cancel();
}

void ProgramCore::weighingDeleted() {
    WriteLog(QStringLiteral("Database: record deleted"));
}

void ProgramCore::logTableFailure(const QString& error) {
    WriteLog(QStringLiteral("Database: ") + error);
}

void ProgramCore::recordCountRead(const QString& error) {
    // Once per episode: the panel shows "?" until the table can be counted again.
    if (error.isEmpty()) {
        m_recordCountFailing = false;
        return;
    }
    if (m_recordCountFailing)
        return;
    m_recordCountFailing = true;
    logTableFailure(error);
}

CentralSettings ProgramCore::centralSettings() const {
    return readCentralSettings(ProfileFile(m_paths.IniFileName));
}

QString ProgramCore::centralStationKey() const {
    CentralOutbox outbox(m_table->file().fileName());
    return outbox.open().isEmpty() ? outbox.stationKey() : QString();
}

QString ProgramCore::endCentralSetup(const CentralSettings& chosen) {
    const bool catching = std::exchange(m_catchRefusals, true);
    const bool recorded = recordOrRefuse(SettingChanges::central(centralSettings(), chosen));
    m_catchRefusals = catching;
    if (!recorded)
        return takeRefusal();
    ProfileFile file(m_paths.IniFileName);
    writeCentralSettings(file, chosen);
    if (const QString error = file.save(); !error.isEmpty()) {
        WriteLog(QStringLiteral("Settings: [Central] not written: ") + error);
        return error;
    }
    if (m_running)
        return m_central->start(chosen, m_table->file().fileName());
    return {};
}

GatewaySettings ProgramCore::gatewaySettings() const {
    return readGatewaySettings(ProfileFile(m_paths.IniFileName),
                               QDir(m_paths.programFolder).dirName());
}

QString ProgramCore::endGatewaySetup(const GatewaySettings& chosen) {
    // A window's request is checked where it enters: the same check the dialog made.
    if (const QString problem = chosen.problem(); !problem.isEmpty())
        return QStringLiteral("Настройки серверов не приняты: %1.").arg(problem);
    const GatewaySettings before = gatewaySettings();
    const bool catching = std::exchange(m_catchRefusals, true);
    const bool recorded = recordOrRefuse(SettingChanges::gateway(before, chosen));
    m_catchRefusals = catching;
    if (!recorded)
        return takeRefusal();
    ProfileFile file(m_paths.IniFileName);
    writeGatewaySettings(file, before, chosen);
    if (const QString error = file.save(); !error.isEmpty()) {
        WriteLog(QStringLiteral("Settings: [ModbusTCP], [MQTT] not written: ") + error);
        return error;
    }
    return {};
}

QString ProgramCore::portDeviceName(int index) const {
    // Off Windows, COMn is the device named in [Ports] of the configuration file; the program
    // never writes that section. On Windows COMn is the port of that name.
    if (!ComPortNames::namedInConfiguration())
        return PortFactory::defaultPortName(index);
    const ProfileFile file(m_paths.IniFileName);
    return file.ReadString(QStringLiteral("Ports"), QStringLiteral("COM%1").arg(index + 1),
                           PortFactory::defaultPortName(index));
}

void ProgramCore::writeStoredCounter(quint32 StoredCounter) {
    const QString error = ::writeStoredCounter(m_paths.IniFileName, StoredCounter);
    if (error.isEmpty()) {
        m_storedCounterWriteFailing = false;
        return;
    }
    qWarning("KDM: %s", qUtf8Printable(error));
    if (m_storedCounterWriteFailing)
        return;
    // Once per episode: the table keeps the counter as well, so nothing is lost, but the file
    // the operator may edit or copy no longer follows.
    m_storedCounterWriteFailing = true;
    WriteLog(QStringLiteral("Settings: [ID] ID_old = %1 not written to \"%2\".")
                 .arg(StoredCounter)
                 .arg(QDir::toNativeSeparators(m_paths.IniFileName)));
    notify({Notice::Kind::SettingsWriteFailure, AppInfo::Title,
            error + QStringLiteral("\n\nНомер последнего сохранённого отвеса (%1) хранится и в "
                                   "таблице отвесов, поэтому отвесы не теряются. Программа "
                                   "повторяет запись с каждым новым отвесом.")
                        .arg(StoredCounter)},
           QStringLiteral("Файл настроек не записывается"));
}

void ProgramCore::WriteLog(const QString& text) {
    if (m_seams.writeLog)
        m_seams.writeLog(text);
    else if (m_paths.logFile.isEmpty())
        ::WriteLog(text);
    else
        ::WriteLog(m_paths.logFile, QDateTime::currentDateTime(), text);
}
