/*
 * Stands in for the core inside a window that is attached to a collector. It opens the weighings
 * table read-only, keeps the window's own settings file and log, and talks to the collector
 * through a CollectorClient. State and change bodies from the client pass through applyBody, which
 * updates access first, then the shown values, then the events, and then re-asks for input/output
 * state if the view's tick has changed. Requests go out either through send, which reports errors
 * as notices and may run a callback, or through sendAndWait, which blocks in a nested event loop
 * for at most AnswerPatienceMs. Losing the link marks every value stale, clears access and ends
 * any running verification.
 */
#include "collector/remotecore.h"

#include "base/appinfo.h"
#include "base/eventlog.h"
#include "base/profilefile.h"
#include "base/settingsranges.h"
#include "collector/collectorclient.h"
#include "collector/collectorcodec.h"
#include "link/replytexts.h"
#include "shell/autorunregistration.h"
#include "shell/programview.h"
#include "weighings/weighingstable.h"

#include <QCborArray>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

namespace F = CollectorField;

namespace {

// How long a dialog's request may wait for its answer before it is told the collector is gone.
constexpr int AnswerPatienceMs = 15000;

// Builds a request with only its action set; each caller fills in the fields its action needs.
CollectorRequest requestOf(CollectorRequest::Action action) {
    CollectorRequest request;
    request.action = action;
    return request;
}

} // namespace

RemoteCore::RemoteCore(const ProgramPaths& collectorPaths, const QString& windowFolder,
                       ProgramView& view, QObject* parent)
    : CoreAccess(parent)
    , m_paths(collectorPaths)
    , m_windowIni(QDir(windowFolder).filePath(QStringLiteral("kdm-window.ini")))
    , m_logFile(QDir(windowFolder).filePath(QStringLiteral("log.txt")))
    , m_view(view)
    , m_table(std::make_unique<WeighingsTable>(collectorPaths.dbFile))
    , m_client(new CollectorClient(this)) {
    // The window's folder may not exist yet, and the ini and log paths above point into it.
    QDir().mkpath(windowFolder);
    connect(m_client, &CollectorClient::attached, this, &RemoteCore::attached);
    // A lost link and a refusal are handled alike: each is logged, then lost() shows the collector
    // as gone.
    connect(m_client, &CollectorClient::detached, this, [this](const QString& reason) {
        writeLogLine(QStringLiteral("Collector: link lost: ") + reason);
        lost();
    });
    connect(m_client, &CollectorClient::refused, this, [this](const QString& text) {
        writeLogLine(QStringLiteral("Collector: refused: ") + text);
        lost();
    });
    // A whole State body and a Change body are applied by the same code, and keys a body lacks
    // leave the view as it is.
    connect(m_client, &CollectorClient::stateReceived, this, &RemoteCore::applyBody);
    connect(m_client, &CollectorClient::changeReceived, this, &RemoteCore::applyBody);
}

RemoteCore::~RemoteCore() = default;

QString RemoteCore::unavailableText() {
    return QStringLiteral("Служба сбора данных недоступна");
}

bool RemoteCore::isAttached() const {
    return m_client->isAttached();
}

QString RemoteCore::Start() {
    writeLogLine(QStringLiteral("* Program start (attached to the collector of %1).")
                     .arg(QDir::toNativeSeparators(m_paths.programFolder)));
    // The table is opened read-only: rows are deleted by the collector through rowDeleter's
    // request, never by the window.
    const OpenResult opened = m_table->file().OpenReadOnly();
    if (!opened.ok()) {
        writeLogLine(QStringLiteral("Database: ") + opened.error);
        return tableOpenFailureText(m_table->file().fileName(), opened.fault);
    }
    const SettingsLoad loaded = loadSettings(m_windowIni, QDate::currentDate());
    AppSettings settings = checkSettingRanges(loaded.settings).settings;
    // The saved main window bounds are checked against the current screen areas, with the default
    // bounds as the fallback.
    settings.MainWindow = placeOnScreens(QStringLiteral("MainWindow"), settings.MainWindow,
                                         m_view.screenAreas(), AppSettings().MainWindow)
                              .bounds;
    m_windowSettings = settings;
    // The program flags come from the window's own file, not from the collector.
    m_flags = {settings.AllowMultiple, settings.Autorun};
    m_view.applyWindowSettings(settings);
    m_view.showFilterDate(QDate::currentDate());
    m_view.showWeighings(*m_table);
    m_view.ApplyShowComponents(settings.ShowComponents);
    m_view.setLastWeighingText(InitialLastWeighingText.toString());
    emit lineChanged(QDir(m_paths.programFolder).dirName());
    // The view starts in the lost state (no link, stale values) until the client attaches and a
    // state body arrives.
    lost();
    // The hello map names the program and the user; an unset USER variable gives an empty string.
    const bool reached = m_client->start(
        m_paths.programFolder, QCborMap{{QLatin1StringView("program"), QStringLiteral("kdm")},
                                        {QLatin1StringView("user"), qEnvironmentVariable("USER")}});
    // The folder is the collector's (a service's, say, between two runs): the window never
    // collects from it itself, it waits for its collector and attaches when it comes.
    if (!reached)
        writeLogLine(QStringLiteral("Collector: not running for %1; waiting for it")
                         .arg(QDir::toNativeSeparators(m_paths.programFolder)));
    return {};
}

void RemoteCore::closeProgram() {
    // Runs once. The client stops first, so no body arrives while the settings are collected and
    // the table is closed.
    if (m_closed)
        return;
    m_closed = true;
    m_client->stop();
    m_notices.shutDown();
    // The saved settings start from those read at Start, take the view's window fields over them,
    // then take the flags kept in m_flags.
    AppSettings s = m_windowSettings;
    m_view.collectWindowSettings(s);
    s.AllowMultiple = m_flags.AllowMultiple;
    s.Autorun = m_flags.Autorun;
    if (const QString error = saveSettings(m_windowIni, s); !error.isEmpty())
        writeLogLine(QStringLiteral("Settings: not written: ") + error);
    writeLogLine(QStringLiteral("* Program exit."));
    m_table->file().Close();
}

void RemoteCore::attached(const QCborMap& hello) {
    writeLogLine(QStringLiteral("Collector: attached to %1")
                     .arg(QDir::toNativeSeparators(m_paths.programFolder)));
    // An empty line name keeps the folder name shown at Start.
    if (const QString line = hello.value(F::Line).toString(); !line.isEmpty())
        emit lineChanged(line);
    m_software = decodeSoftware(hello.value(F::Software));
    // Clearing m_ioAsked makes followIoTick ask the newly attached collector afresh whenever the
    // view's tick is on.
    m_ioAsked = false;
    followIoTick();
}

void RemoteCore::lost() {
    // A verification still waiting for its report ends as could-not-check, so the dialog does not
    // wait forever.
    if (m_verifying) {
        AuditVerifier::Report report;
        report.outcome = AuditVerifier::Outcome::CouldNotCheck;
        report.problem = unavailableText();
        verifyEnded(report);
    }
    // accessChanged is emitted only when there was something to clear.
    if (!m_access.account.isEmpty() || !m_access.denied.empty()) {
        m_access = {};
        emit accessChanged();
    }
    m_view.setLinkStatusText(unavailableText());
    m_view.setLinkState(LinkState::NoAnswer);
    m_view.setExchangeLamp(false);
    m_view.setCollectionAvailable(false);
    m_view.markValuesStale();
    emit valuesWentStale();
}

void RemoteCore::applyBody(const QCborMap& body) {
    // Access is applied first, so permissions are current by the time the value and event handlers
    // run.
    applyAccess(body);
    applyValues(body);
    applyEvents(body);
    followIoTick();
}

void RemoteCore::applyValues(const QCborMap& body) {
    PollView& view = m_view;
    // Each helper shows a value only when the body has the key with the right CBOR type; a missing
    // or mistyped key leaves the view unchanged.
    const auto text = [&](QLatin1StringView key, void (PollView::*show)(const QString&)) {
        if (const QCborValue value = body.value(key); value.isString())
            (view.*show)(value.toString());
    };
    const auto flag = [&](QLatin1StringView key, void (PollView::*show)(bool)) {
        if (const QCborValue value = body.value(key); value.isBool())
            (view.*show)(value.toBool());
    };
    const auto bits = [&](QLatin1StringView key, void (PollView::*show)(quint8)) {
        if (const QCborValue value = body.value(key); value.isInteger())
            (view.*show)(quint8(value.toInteger()));
    };
    text(F::Weight, &PollView::setWeightText);
    text(F::LastWeighing, &PollView::setLastWeighingText);
    text(F::PortStatus, &PollView::setPortStatusText);
    text(F::LinkStatus, &PollView::setLinkStatusText);
    flag(F::Lamp, &PollView::setExchangeLamp);
    flag(F::CollectionAvailable, &PollView::setCollectionAvailable);
    flag(F::CollectionRunning, &PollView::setCollectionRunning);
    bits(F::Inputs, &PollView::showInputs);
    bits(F::Outputs, &PollView::showOutputs);
    // The last reported running state is kept, because toggleCollection asks for its opposite.
    if (const QCborValue running = body.value(F::CollectionRunning); running.isBool())
        m_collectionRunning = running.toBool();
    if (const QCborValue state = body.value(F::LinkStateValue); state.isInteger()) {
        const qint64 n = state.toInteger();
        // Link states outside 0..Stopped are ignored rather than cast.
        if (n >= 0 && n <= qint64(LinkState::Stopped))
            m_view.setLinkState(LinkState(n));
    }
    const QCborMap rows = body.value(F::Components).toMap();
    for (auto it = rows.constBegin(); it != rows.constEnd(); ++it) {
        // Non-integer row keys become -1, and rows outside 0..15 or without exactly three cells
        // are skipped.
        const qint64 row = it.key().toInteger(-1);
        const QCborArray cells = it.value().toArray();
        if (row >= 0 && row < 16 && cells.size() == 3)
            m_view.setComponentRow(int(row), cells[0].toString(), cells[1].toString(),
                                   cells[2].toString());
    }
    if (const QCborValue count = body.value(F::RecordCount); count.isString())
        m_view.setRecordCountText(count.toString());
    if (const QCborValue autostart = body.value(F::Autostart); autostart.isBool())
        m_view.setAutostartChecked(autostart.toBool());
    if (const QCborValue notice = body.value(F::LinkNotice); notice.isString())
        m_view.setLinkNoticeText(notice.toString());
    QString ignored;
    // Buttons or port settings that do not decode are dropped and the last good ones are kept; the
    // error text is not used.
    if (body.contains(F::Buttons)) {
        if (const auto buttons = decodeButtons(body.value(F::Buttons), ignored)) {
            m_buttons = *buttons;
            m_view.ApplyButtons(m_buttons);
        }
    }
    if (body.contains(F::Port)) {
        if (const auto port = decodePortSettings(body.value(F::Port), ignored))
            m_port = *port;
    }
    if (const QCborValue statistics = body.value(F::Statistics); statistics.isMap()) {
        m_statistics.restore(statistics.toMap());
        emit statisticsChanged();
    }
    if (body.contains(F::Central))
        emit centralStatusChanged(decodeCentralStatus(body.value(F::Central)));
    // A whole state shows old values as old until fresh ones come.
    if (body.value(F::Stale).toBool(false) && !body.contains(F::WentStale))
        m_view.markValuesStale();
}

void RemoteCore::applyEvents(const QCborMap& body) {
    // A positive Dropped count is shown as one console line placed ahead of the lines received.
    if (const qint64 dropped = body.value(F::Dropped).toInteger(0); dropped > 0)
        m_view.appendConsoleLine(QStringLiteral("... (%1 строк пропущено)").arg(dropped));
    for (const QCborValue& line : body.value(F::Console).toArray())
        m_view.appendConsoleLine(line.toString());
    if (const QCborValue weight = body.value(F::WeightRead); weight.isDouble())
        emit weightRead(float(weight.toDouble()));
    // WentStale both marks the view and notifies listeners, whereas a bare Stale in a whole state
    // only marks the view.
    if (body.value(F::WentStale).toBool(false)) {
        m_view.markValuesStale();
        emit valuesWentStale();
    }
    if (const QCborMap stored = body.value(F::Stored).toMap(); !stored.isEmpty())
        emit weighingStored(float(stored.value(F::Weight).toDouble()),
                            quint32(stored.value(F::Batch).toInteger(1)));
    // A deletion counts as a table change as well.
    if (body.value(F::TableChanged).toBool(false) || body.contains(F::Deleted))
        emit tableChanged();
    if (body.value(F::ResetCursors).toBool(false))
        m_view.resetButtonCursors();
    if (const QCborMap notice = body.value(F::Notice).toMap(); !notice.isEmpty())
        postNotice(notice);
    if (const QCborMap progress = body.value(F::VerifyProgress).toMap(); !progress.isEmpty())
        emit verifyProgress(progress.value(QLatin1StringView("done")).toInteger(),
                            progress.value(QLatin1StringView("total")).toInteger());
    if (body.contains(F::VerifyReport))
        verifyEnded(decodeVerifyReport(body.value(F::VerifyReport)));
}

void RemoteCore::applyAccess(const QCborMap& body) {
    if (!body.contains(F::Access))
        return;
    const WindowAccess access = decodeAccess(body.value(F::Access));
    // An unchanged access is not reported again, so dialogs are not refreshed on every body.
    if (access.account == m_access.account && access.role == m_access.role &&
        access.denied == m_access.denied)
        return;
    m_access = access;
    emit accessChanged();
}

void RemoteCore::verifyEnded(const AuditVerifier::Report& report) {
    m_verifying = false;
    emit verifyFinished(report);
}

Permission RemoteCore::permission(AccessAction action) const {
    // While detached, every action is refused with the unavailable text, whatever the last access
    // allowed.
    if (!isAttached())
        return {false, unavailableText()};
    return m_access.permission(action);
}

QString RemoteCore::accountName() const {
    return m_access.account;
}

void RemoteCore::startVerify() {
    // A second start while one is running is ignored; only verifyEnded clears m_verifying.
    if (m_verifying)
        return;
    m_verifying = true;
    if (!isAttached()) {
        AuditVerifier::Report report;
        report.outcome = AuditVerifier::Outcome::CouldNotCheck;
        report.problem = unavailableText();
        verifyEnded(report);
        return;
    }
    // If this object is gone by the time the answer comes, the callback does nothing.
    QPointer<RemoteCore> self(this);
    m_client->request(encodeRequest(requestOf(CollectorRequest::Action::Verify)),
                      [self](const QCborMap& answer) {
                          if (!self)
                              return;
                          self->applyAccess(answer);
                          // Only an error ends the verification here; otherwise the result arrives
                          // as a VerifyReport in a later change body.
                          if (const QString error = answerError(answer); !error.isEmpty()) {
                              AuditVerifier::Report report;
                              report.outcome = AuditVerifier::Outcome::CouldNotCheck;
                              report.problem = error;
                              self->verifyEnded(report);
                          }
                      });
}

void RemoteCore::cancelVerify() {
    // A cancel is sent only while a verification runs and the link is up.
    if (m_verifying && isAttached())
        send(encodeRequest(requestOf(CollectorRequest::Action::CancelVerify)));
}

void RemoteCore::postNotice(const QCborMap& notice) {
    // Kinds below 0 or above SettingsReadFailure are dropped; missing text keys give empty
    // strings.
    const qint64 kind = notice.value(QLatin1StringView("kind")).toInteger(-1);
    if (kind < 0 || kind > qint64(Notice::Kind::SettingsReadFailure))
        return;
    m_notices.post({Notice::Kind(kind), notice.value(QLatin1StringView("caption")).toString(),
                    notice.value(QLatin1StringView("text")).toString(),
                    notice.value(QLatin1StringView("details")).toString()});
}

void RemoteCore::refuse(const QString& text) {
    // A refusal is shown as a SettingsFailure notice under the program's title.
    m_notices.post({Notice::Kind::SettingsFailure, AppInfo::Title, text});
}

void RemoteCore::send(const QCborMap& request, std::function<void(const QCborMap&)> done) {
    // While detached, nothing is sent: the user gets the unavailable notice and done is never
    // called.
    if (!isAttached()) {
        refuse(unavailableText());
        return;
    }
    QPointer<RemoteCore> self(this);
    m_client->request(request, [self, done](const QCborMap& answer) {
        if (!self)
            return;
        self->applyAccess(answer);
        // An error is shown as a notice, and done still receives the answer.
        if (const QString error = answerError(answer); !error.isEmpty())
            self->refuse(error);
        if (done)
            done(answer);
    });
}

QCborMap RemoteCore::sendAndWait(const QCborMap& request) {
    if (!isAttached())
        return errorAnswer(unavailableText());
    // The answer lives in a shared pointer so that a late callback can still store it. The
    // QPointer keeps a late answer from quitting a loop that no longer exists.
    auto answer = std::make_shared<std::optional<QCborMap>>();
    QEventLoop loop;
    QPointer<QEventLoop> waiting(&loop);
    m_client->request(request, [answer, waiting](const QCborMap& body) {
        *answer = body;
        if (waiting)
            waiting->quit();
    });
    // The timer belongs to the loop and dies with it; whichever comes first, the answer or the
    // timeout, quits the loop.
    QTimer::singleShot(AnswerPatienceMs, &loop, &QEventLoop::quit);
    // If the answer is already there once request() returns, the loop is skipped.
    if (!*answer)
        loop.exec();
    // With no answer within 15000 ms, the caller gets an error answer carrying the unavailable
    // text.
    return answer->value_or(errorAnswer(unavailableText()));
}

void RemoteCore::followIoTick() {
    const bool ticked = m_view.isIoStateTicked();
    // A request goes out only when the tick differs from what the collector was last asked, so not
    // every body resends it.
    if (!isAttached() || ticked == m_ioAsked)
        return;
    m_ioAsked = ticked;
    CollectorRequest request = requestOf(CollectorRequest::Action::IoState);
    request.on = ticked;
    send(encodeRequest(request));
}

void RemoteCore::toggleCollection() {
    CollectorRequest request = requestOf(CollectorRequest::Action::Collection);
    // Asks for the opposite of the last CollectionRunning the collector reported.
    request.on = !m_collectionRunning;
    send(encodeRequest(request));
}

void RemoteCore::rereadComponentTotals() {
    send(encodeRequest(requestOf(CollectorRequest::Action::RereadTotals)));
}

bool RemoteCore::pressExtraButton(int button) {
    // Buttons are numbered from 1 to ExtraButtonCount; any other number is refused without a
    // request.
    if (button < 1 || button > ExtraButtonCount)
        return false;
    CollectorRequest request = requestOf(CollectorRequest::Action::PressButton);
    request.button = button;
    // Read before send, so the result tells whether a request went out, not whether the collector
    // took it.
    const bool attachedNow = isAttached();
    send(encodeRequest(request), [this](const QCborMap& answer) {
        // Not taken: the collector has said why in a box of its own.
        if (!answer.value(F::Button).toBool(false))
            m_view.resetButtonCursors();
    });
    return attachedNow;
}

void RemoteCore::endPortSetup(const std::optional<PortSettings>& chosen) {
    // Nothing is sent after close, or when the dialog was cancelled and gave no value.
    if (m_closed || !chosen)
        return;
    CollectorRequest request = requestOf(CollectorRequest::Action::PortSetup);
    request.port = *chosen;
    send(encodeRequest(request));
}

void RemoteCore::endButtonsSetup(const std::optional<ButtonRecords>& edited) {
    if (m_closed || !edited)
        return;
    CollectorRequest request = requestOf(CollectorRequest::Action::ButtonsSetup);
    request.buttons = *edited;
    send(encodeRequest(request));
}

void RemoteCore::endProgramSetup(const std::optional<ProgramFlags>& chosen) {
    // The flags are the window's: they are kept in its own file, and the window is what the
    // system starts at log-on.
    if (m_closed || !chosen)
        return;
    // Autorun is changed only when its flag changed. On failure, the flag follows what is actually
    // registered and the error is shown.
    const bool autorunBefore = m_flags.Autorun;
    m_flags = *chosen;
    if (m_flags.Autorun == autorunBefore)
        return;
    const AutorunRegistration autorun(m_paths.programFile);
    if (const QString error = autorun.apply(m_flags.Autorun); !error.isEmpty()) {
        writeLogLine(QStringLiteral("Autorun not changed: ") + error);
        m_flags.Autorun = autorun.isRegistered();
        refuse(error);
    }
}

void RemoteCore::setAutostart(bool checked) {
    CollectorRequest request = requestOf(CollectorRequest::Action::Autostart);
    request.on = checked;
    send(encodeRequest(request));
}

void RemoteCore::toggleComponentsList() {
    // The component list's visibility is the window's own setting, so no request goes to the
    // collector.
    m_windowSettings.ShowComponents = !m_windowSettings.ShowComponents;
    m_view.ApplyShowComponents(m_windowSettings.ShowComponents);
}

CentralSettings RemoteCore::centralSettings() const {
    // Read straight from the collector's ini file, while changes go to the collector as a request
    // that waits for its answer.
    return readCentralSettings(ProfileFile(m_paths.IniFileName));
}

QString RemoteCore::endCentralSetup(const CentralSettings& chosen) {
    CollectorRequest request = requestOf(CollectorRequest::Action::CentralSetup);
    request.central = chosen;
    // An empty string means the collector accepted the change; otherwise the collector's error
    // text is returned.
    return answerError(sendAndWait(encodeRequest(request)));
}

GatewaySettings RemoteCore::gatewaySettings() const {
    return readGatewaySettings(ProfileFile(m_paths.IniFileName),
                               QDir(m_paths.programFolder).dirName());
}

QString RemoteCore::endGatewaySetup(const GatewaySettings& chosen) {
    CollectorRequest request = requestOf(CollectorRequest::Action::GatewaySetup);
    request.gateway = chosen;
    return answerError(sendAndWait(encodeRequest(request)));
}

void RemoteCore::logTableFailure(const QString& error) {
    writeLogLine(QStringLiteral("Database: ") + error);
}

void RemoteCore::writeLogLine(const QString& text) {
    WriteLog(m_logFile, QDateTime::currentDateTime(), text);
}

WindowBounds RemoteCore::consoleBounds() {
    // The console bounds come from the window's ini, are checked against the defaults, and are
    // then placed on the current screens.
    const WindowBounds defaults = AppSettings().ConsoleForm;
    const CheckedBounds checked =
        checkWindowBounds(QStringLiteral("ConsoleForm"), loadConsoleBounds(m_windowIni), defaults);
    return placeOnScreens(QStringLiteral("ConsoleForm"), checked.bounds, m_view.screenAreas(),
                          defaults)
        .bounds;
}

CoreAccess::RowDeleter RemoteCore::rowDeleter() {
    // The deleter blocks in sendAndWait. On an error it reports zero rows deleted together with
    // the error; otherwise it returns the Deleted count from the answer.
    return [this](const QList<qint64>& rowids, const QString& reason) -> TableResult<int> {
        CollectorRequest request = requestOf(CollectorRequest::Action::DeleteRows);
        request.rowids = rowids;
        request.reason = reason;
        const QCborMap answer = sendAndWait(encodeRequest(request));
        applyAccess(answer);
        if (const QString error = answerError(answer); !error.isEmpty())
            return {0, QStringLiteral("the collector deleted nothing: ") + error, error};
        return {int(answer.value(F::Deleted).toInteger()), {}};
    };
}
