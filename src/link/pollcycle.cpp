#include "link/pollcycle.h"

#include "base/appinfo.h"
#include "commands/commandword.h"
#include "link/linklog.h"
#include "link/polltimers.h"
#include "link/pollview.h"
#include "link/replytexts.h"
#include "link/transport/portfactory.h"
#include "link/transport/terminalline.h"
#include "platform/monotonicclock.h"

#include <QScopedValueRollback>

#include <limits>

namespace {

using enum PollState;
// From the fourth consecutive failure on the link counts as down.
constexpr quint32 FailuresUntilDown = 4;
// Weight replies between two counters reads; coils and inputs are read after the 2nd and 5th.
constexpr quint32 CoilsAtCycle = 2;
constexpr quint32 InputsAtCycle = 5;
constexpr quint32 CountersAtCycle = 8;
// Every 102nd counters reply all component totals are read again.
constexpr quint32 TotalsRefreshEvery = 100;

} // namespace

PollCycle::PollCycle(PollCycleLinks links, QObject* parent)
    : QObject(parent)
    , m_port(links.port)
    , m_timers(links.timers)
    , m_view(links.view)
    , m_log(links.log)
    , m_framer(m_state, m_statistics)
    , m_collector({m_state, m_state, m_state.Terminal, links.sink, links.settings, links.log,
                   links.view, links.clock},
                  this)
    , m_sender(m_state, links.alarms, links.log, links.view)
    , m_wait(links.timers, links.log, [this] { emit portWaitChanged(); }) {
    // One clock for the cycle's progress and the collector's held slots.
    m_clock = links.clock ? links.clock : std::function<qint64()>(&monotonicMilliseconds);
    m_lastProgressMs = m_clock();
    m_timers.setInterval(PollTimer::TimerTimeout, TimeoutInterval);
    m_timers.setInterval(PollTimer::TimerMB, ReplySilenceInterval);
    connect(&m_collector, &WeighingCollector::storageFailed, this, &PollCycle::storageFailed);
    connect(&m_collector, &WeighingCollector::weighingsMissed, this, &PollCycle::weighingsMissed);
    connect(&m_collector, &WeighingCollector::counterWentBack, this, &PollCycle::counterWentBack);
    connect(&m_collector, &WeighingCollector::weighingStored, this, &PollCycle::weighingStored);
    // A line that could not be opened says when it may open now (its device appeared).
    connect(&m_port, &TerminalLine::mayOpenNow, this, [this] { m_wait.mayOpenNow(); });
    // A port that vanished is reported like a refused send; the next send tick tries it once,
    // then the wait takes over. While collection is on, the loss begins an outage; a line lost
    // again and again within one outage (a server that keeps refusing) is one episode, told once.
    connect(&m_port, &TerminalLine::portLost, this, [this] {
        const bool newEpisode = !m_statistics.isDown();
        if (m_state.Polling)
            outageBegan(LogPortUnavailable);
        // Lost while a request is being sent: the send step reports it, once, when it is done.
        if (!m_sending && newEpisode)
            emit portWriteFailed();
    });
}

PollCycle::~PollCycle() = default;

void PollCycle::setPortSettings(const PortSettings& settings) {
    m_portSettings = settings;
    m_timers.setInterval(PollTimer::TimerSend, settings.SendInterval);
}

void PollCycle::setClock(std::function<qint64()> clock) {
    m_clock = std::move(clock);
    m_collector.setClock(m_clock);
    m_lastProgressMs = m_clock();
}

void PollCycle::setStoredCounter(quint32 counter) {
    m_state.StoredCounter = counter;
}

void PollCycle::Start(bool autoscan, bool awaitPort) {
    m_sender.forgetPending();
    m_state.Polling = autoscan && (awaitPort || m_port.IsOpen());
    m_state.TotalsDirty = true;
    ApplyPolling();
}

void PollCycle::Stop() {
    m_state.Polling = false;
    m_wait.stop();
    m_state.PollState = psIdle;
    m_framer.stopAwaiting();
    m_timers.stop(PollTimer::TimerSend);
    m_timers.stop(PollTimer::TimerTimeout);
    m_timers.stop(PollTimer::TimerMB);
}

QString PollCycle::lineName() const {
    return m_resolveLine ? m_resolveLine(m_portSettings) : PortFactory::lineOf(m_portSettings);
}

void PollCycle::OpenPort() {
    const bool knownBaudRate = m_portSettings.BaudrateIndex >= 0 &&
                               m_portSettings.BaudrateIndex < qint32(BaudRates.size());
    const qint32 baudRate = knownBaudRate ? BaudRates[size_t(m_portSettings.BaudrateIndex)] : 0;
    // A ComportIndex that names no COM port names no line, which no transport opens.
    m_triedLine = lineName();
    const bool opened = knownBaudRate && m_port.Open(m_triedLine, baudRate, 0);
    m_openFailure = opened          ? QString()
                    : knownBaudRate ? m_port.openFailure()
                                    : QStringLiteral("скорость не задана (BaudrateIndex = %1)")
                                          .arg(m_portSettings.BaudrateIndex);
    if (opened) {
        m_framer.clear();
        // A line that sends in packets may hold the first bytes of a reply for a packet pause.
        m_timers.setInterval(PollTimer::TimerTimeout, TimeoutInterval + m_port.packetPauseMs());
        m_view.setCollectionAvailable(true);
        m_view.setPortStatusText(m_portSettings.PortName.isEmpty()
                                     ? portStatusText(m_portSettings.ComportIndex, baudRate)
                                     : portStatusText(m_portSettings.PortName, baudRate));
    } else {
        m_view.setCollectionAvailable(false);
        m_view.setPortStatusText(PortUnavailableText.toString());
    }
}

bool PollCycle::tryOpen() {
    OpenPort();
    if (m_port.IsOpen()) {
        if (m_wait.isWaiting()) {
            // Nothing waits any more: collection goes on, until the terminal says otherwise.
            setLinkState(LinkState::Exchanging);
            m_view.setLinkStatusText(LinkStatusCollecting.toString());
        }
        m_wait.opened(m_triedLine);
        return true;
    }
    if (m_state.Polling && !m_portSetup)
        portStillClosed();
    return false;
}

void PollCycle::portStillClosed() {
    // Nothing is read while the port is gone, and no failure is counted: what the screen shows is
    // old all the same, and so are the counters: the ring may move on unseen.
    m_collector.countersOutdated();
    m_view.setWeightText(NoWeightText.toString());
    markValuesStale();
    // While collection is on, a port that cannot be opened is an outage of the line to the
    // operator as much as a terminal that does not answer: no weighing is read either way. It
    // lasts until the first accepted reply, or until collection is stopped.
    outageBegan(LogPortUnavailable);
    // The wait tries the port from now on, not every send tick; a command being sent keeps its
    // ticks until it is given up.
    m_wait.failed(m_triedLine, m_openFailure);
    if (m_state.PollState != psSendCommand)
        m_timers.stop(PollTimer::TimerSend);
    setLinkState(LinkState::NoAnswer);
    m_view.setLinkStatusText(LinkStatusWaitingForPort.toString());
}

void PollCycle::retryPort() {
    m_timers.stop(PollTimer::TimerPortRetry);
    progressed();
    if (!m_state.Polling || m_portSetup) {
        m_wait.stop();
        return;
    }
    if (!m_port.IsOpen() && !tryOpen())
        return;
    m_wait.opened(m_triedLine);
    // Collection starts as it does when switched on, or goes on where the loss left it.
    if (m_state.PollState == psIdle)
        ApplyPolling();
    else
        m_timers.start(PollTimer::TimerSend);
}

bool PollCycle::isPortOpen() const {
    return m_port.IsOpen();
}

bool PollCycle::isTerminalSilent() const {
    return m_state.FailCount >= FailuresUntilDown;
}

void PollCycle::progressed() {
    m_lastProgressMs = m_clock();
}

bool PollCycle::isStuck(qint64 windowMs) const {
    if (!m_state.Polling && m_state.PollState != psSendCommand)
        return false;
    if (m_wait.isWaiting())
        return !m_timers.isActive(PollTimer::TimerPortRetry);
    return m_clock() - m_lastProgressMs > windowMs;
}

void PollCycle::ApplyPolling() {
    progressed();
    m_sender.restart();
    // The cycle starts afresh: whatever still arrives answers a request of before, and a batch cut
    // short is read again from the weighing stored last.
    m_framer.stopAwaiting();
    m_collector.dropBatch();
    if (m_state.Polling && m_port.IsOpen()) {
        m_wait.opened(m_triedLine);
        m_state.PollState = psReadWeight;
        m_framer.clear();
        m_timers.start(PollTimer::TimerSend);
        m_view.setCollectionRunning(true);
        return;
    }
    // Collection switched on while the port is closed stays on: the controls show it (so that
    // "Начать опрос" is not offered to switch it off again), and the wait starts it as soon as the
    // port opens.
    if (!m_state.Polling || m_portSetup)
        m_wait.stop();
    m_state.PollState = psIdle;
    m_timers.stop(PollTimer::TimerSend);
    m_timers.stop(PollTimer::TimerTimeout);
    m_timers.stop(PollTimer::TimerMB);
    setLinkState(LinkState::Stopped);
    m_view.setCollectionRunning(m_state.Polling);
    m_view.setWeightText(NoWeightText.toString());
    m_view.setLinkStatusText(LinkStatusStopped.toString());
    m_view.setExchangeLamp(false);
    markValuesStale();
    if (!m_state.Polling)
        m_statistics.collectionStopped();
    else if (!m_portSetup)
        portStillClosed();
    // A press not yet sent goes out as one made while collection is stopped; nothing else
    // would send it. While the port is being set up, endPortSetup sends it.
    if (m_sender.pending() && !m_portSetup)
        startSendingCommand();
}

void PollCycle::toggleCollection() {
    m_state.Polling = !m_state.Polling;
    m_log.WriteLog((m_state.Polling ? LogCollectionResumed : LogCollectionStopped).toString());
    // Switched on with the port closed: tried at once, then waited for.
    if (m_state.Polling && !m_portSetup && !m_port.IsOpen())
        tryOpen();
    ApplyPolling();
}

void PollCycle::rereadComponentTotals() {
    m_state.TotalsDirty = true;
}

void PollCycle::beginPortSetup() {
    m_resumeAfterPortSetup = m_state.Polling;
    // Also a command being sent while collection is stopped ends here: its next send tick would
    // reopen the port behind the dialog with the settings being changed.
    m_portSetup = true;
    m_state.Polling = false;
    ApplyPolling();
    m_port.Close();
}

void PollCycle::endPortSetup() {
    m_portSetup = false;
    OpenPort();
    if (m_resumeAfterPortSetup) {
        m_resumeAfterPortSetup = false;
        m_state.Polling = true;
        ApplyPolling();
    } else if (m_sender.pending()) {
        // A press that was being sent while collection was stopped goes out again.
        startSendingCommand();
    }
}

bool PollCycle::pressExtraButton(qint32 commandCode, int button) {
    if (!isCommandIndex(commandCode))
        return false;
    if (m_state.PollState == psSendCommand) {
        emit commandRefused();
        return false;
    }
    if (m_state.PollState == psIdle)
        startSendingCommand();
    m_state.Terminal.CommandAcknowledged = false;
    m_sender.press(commandCode, button);
    return true;
}

bool PollCycle::dispatchAlarmCommand(int button, qint32 commandCode) {
    if (m_portSetup || !isCommandIndex(commandCode) || m_state.PollState == psSendCommand)
        return false;
    if (!m_sender.takeAlarm(button, commandCode))
        return false;
    m_state.PollState = psSendCommand;
    m_state.Terminal.CommandAcknowledged = false;
    m_timers.start(PollTimer::TimerSend);
    return true;
}

void PollCycle::startSendingCommand() {
    m_state.PollState = psSendCommand;
    m_framer.clear();
    m_timers.start(PollTimer::TimerSend);
}

void PollCycle::commandEnded(const CommandEnd& end) {
    if (!end.completed) {
        // What came back, or still comes, belongs to the command; it must not spoil the next
        // reply.
        m_framer.clear();
        m_framer.stopAwaiting();
    }
    if (m_state.Polling) {
        // Back to the reads, all totals first: the command changed them, or the terminal may have
        // carried it out without an echo.
        m_state.PollState = end.completed ? psReadComponent : psReadWeight;
        m_state.TotalsDirty = true;
        if (end.completed)
            m_state.PollIndex = 0;
    } else {
        m_state.PollState = psIdle;
        m_timers.stop(PollTimer::TimerSend);
    }
    if (end.completed)
        emit commandCompleted(CommandCompletedCaption.toString(), end.text);
    else
        emit commandFailed(AppInfo::Title, end.text);
}

bool PollCycle::exchangeInProgress() {
    if (m_timers.isActive(PollTimer::TimerTimeout) || m_timers.isActive(PollTimer::TimerMB))
        return true;
    // Bytes the port holds but has not announced yet: those of the exchange just handled start a
    // join (every byte taken restarts TimerMB, which handles them), those of none are dropped as
    // late. Bytes left without a timer to handle them (collection was stopped meanwhile) hold
    // nothing up: the send step drops them.
    if (m_port.IsOpen())
        m_port.ReadPending();
    return m_timers.isActive(PollTimer::TimerMB);
}

void PollCycle::sendNextRequest() {
    qCDebug(lcLink) << "TimerSend tick";
    // A periodic tick that comes late is followed by one brought forward; sent then, a request
    // would overtake the reply still arriving and the two replies would pile up into one that is
    // rejected. The handling of the exchange restarts TimerSend, so the request goes out one
    // interval after it.
    if (exchangeInProgress()) {
        qCDebug(lcLink) << "TimerSend tick skipped: the exchange is still in progress";
        return;
    }
    if (m_state.PollState == psSendCommand) {
        // Given up here at the latest, should the last write's exchange have ended undecided.
        if (const std::optional<CommandEnd> end = m_sender.unanswered(std::nullopt))
            commandEnded(*end);
        if (m_state.PollState == psIdle)
            return;
    }
    progressed();
    if (!m_port.IsOpen()) {
        if (!tryOpen()) {
            if (!m_state.Polling) {
                // A command sent while collection is off: nothing shown is current either.
                m_collector.countersOutdated();
                m_view.setWeightText(NoWeightText.toString());
                markValuesStale();
            }
            if (m_state.PollState == psSendCommand) {
                if (const std::optional<CommandEnd> end = m_sender.writeImpossible())
                    commandEnded(*end);
            }
            return;
        }
        // Collection was switched on while the port could not be opened: start it now.
        if (m_state.Polling && m_state.PollState == psIdle)
            ApplyPolling();
    }

    m_framer.dropUnhandled();
    if (m_state.PollState == psReadCounters)
        m_state.PollIndex = TerminalMap::CountersRow;
    const std::optional<PollRequest> request =
        PollRequest::of(m_state.PollState, m_state.PollIndex);
    SendResult sent;
    if (request) {
        sent = send(*request);
        m_view.appendConsoleLine(sent.trace);
    }
    // A frame that did not go out whole gets no reply.
    m_framer.exchangeStarted(sent.failed ? std::nullopt : request);
    // Armed also when nothing went out: such a tick ends as "no response".
    m_timers.start(PollTimer::TimerTimeout);
    m_view.setExchangeLamp(false);
    if (m_state.PollState == psSendCommand)
        m_sender.writeSent();
    if (sent.failed)
        emit portWriteFailed();
}

SendResult PollCycle::send(const PollRequest& request) {
    const QScopedValueRollback sending(m_sending, true);
    if (request.function == ModbusFunction::WriteMultipleRegisters) {
        const std::array<quint16, 1> words = {m_sender.commandWord()};
        return SendWriteRequest(m_port, m_portSettings.DeviceNumber, request.start,
                                request.quantity, words);
    }
    return SendReadRequest(m_port, m_portSettings.DeviceNumber, request.function, request.start,
                           request.quantity);
}

void PollCycle::takeReceivedByte(quint8 b) {
    // No request is waiting for these bytes: they answer an earlier one, already handled.
    if (!m_framer.take(b))
        return;
    m_timers.stop(PollTimer::TimerMB);
    m_timers.setInterval(PollTimer::TimerMB, m_framer.replyEndWait(m_port.packetPauseMs()));
    m_timers.start(PollTimer::TimerMB);
    m_timers.stop(PollTimer::TimerTimeout);
}

void PollCycle::finishReply() {
    m_port.ReadPending();
    TimerProcessMessage();
}

void PollCycle::checkReplyTimeout() {
    const qint32 before = m_state.RxCount;
    m_port.ReadPending();
    if (m_state.RxCount != before)
        return;
    TimerProcessMessage();
}

void PollCycle::TimerProcessMessage() {
    progressed();
    m_timers.stop(PollTimer::TimerMB);
    m_timers.stop(PollTimer::TimerTimeout);
    m_timers.stop(PollTimer::TimerSend);
    // A command is sent also while collection is stopped, until it is completed or given up.
    if (m_state.Polling || m_state.PollState == psSendCommand)
        m_timers.start(PollTimer::TimerSend);

    // This exchange was a write of the command being sent (not a read that was under way when
    // an alarm switched to sending).
    const bool commandWrite = m_state.PollState == psSendCommand && m_framer.awaitsCommandEcho();
    const auto commandUnanswered = [&](std::optional<quint8> refusal) {
        if (!commandWrite)
            return;
        if (const std::optional<CommandEnd> end = m_sender.unanswered(refusal))
            commandEnded(*end);
    };
    if (m_state.RxCount == 0) {
        fail(ConsoleNoResponse);
        commandUnanswered(std::nullopt);
        return;
    }
    if (!m_framer.fitsAwaited()) {
        // Traced like any reply, but decoded into a scratch copy: nothing of it is kept.
        TerminalData scratch = m_state.Terminal;
        m_view.appendConsoleLine(
            CheckReply(m_state.RxBuffer, m_state.RxCount, psIdle, -1, scratch).trace);
        fail(ConsoleIncorrectData);
        commandUnanswered(std::nullopt);
        return;
    }
    const ReplyCheck check = CheckReply(m_state.RxBuffer, m_state.RxCount, m_state.PollState,
                                        m_state.PollIndex, m_state.Terminal);
    m_view.appendConsoleLine(check.trace);
    if (!check.accepted) {
        const std::optional<quint8> refusal =
            ExceptionCode(m_state.RxBuffer, m_state.RxCount, m_portSettings.DeviceNumber,
                          ModbusFunction::WriteMultipleRegisters);
        fail(ConsoleIncorrectData);
        commandUnanswered(refusal);
        return;
    }
    succeed();
}

void PollCycle::Watchdog() {
    // A port waited for is tried by the wait, not by send ticks.
    if (m_wait.isWaiting()) {
        m_wait.keepArmed();
        return;
    }
    if (!m_state.Polling || m_timers.isActive(PollTimer::TimerSend) ||
        m_timers.isActive(PollTimer::TimerTimeout))
        return;
    m_log.WriteLog(LogWatchdogRestart.toString());
    m_timers.start(PollTimer::TimerSend);
    progressed();
}

void PollCycle::fail(QStringView consoleLine) {
    m_view.appendConsoleLine(consoleLine.toString());
    if (!m_framer.rejected())
        return;
    if (m_state.FailCount < std::numeric_limits<quint32>::max())
        ++m_state.FailCount;
    if (m_state.FailCount >= FailuresUntilDown) {
        // The link is down: time passes unobserved and the terminal may move its ring on. A
        // single bad or split reply is no outage: the batch goes on with the joined reply.
        m_collector.countersOutdated();
        setLinkState(LinkState::NoAnswer);
        m_view.setLinkStatusText(LinkStatusNoAnswer.toString());
        m_view.setWeightText(NoWeightText.toString());
    }
    if (m_state.FailCount == FailuresUntilDown) {
        outageBegan(LogNoResponse);
        markValuesStale();
    }
}

void PollCycle::outageBegan(QStringView logLine) {
    // One line per outage, whatever else goes wrong before it ends.
    if (!m_statistics.isDown())
        m_log.WriteLog(logLine.toString());
    m_statistics.linkWentDown();
}

void PollCycle::markValuesStale() {
    if (m_valuesStale)
        return;
    m_valuesStale = true;
    m_view.markValuesStale();
    emit valuesWentStale();
}

void PollCycle::succeed() {
    m_framer.accepted(m_portSettings.DeviceNumber);
    // The values read from now on are current. Those shown as old come back with their next
    // reads; the component totals all at once, not one by one as weighings of each come in (a
    // weight reply goes on to them at once).
    const bool wasStale = m_valuesStale;
    m_valuesStale = false;
    if (wasStale)
        m_state.TotalsDirty = true;
    // Ends an outage of either kind, a terminal that did not answer or a port that was gone.
    if (m_state.FailCount >= FailuresUntilDown || m_statistics.isDown())
        m_log.WriteLog(LogResumed.toString());
    m_statistics.linkCameBack();
    m_state.FailCount = 0;
    m_view.setExchangeLamp(true);
    setLinkState(LinkState::Exchanging);

    switch (m_state.PollState) {
    case psReadCoils:
        m_view.showOutputs(m_state.Terminal.OutputBits);
        m_state.PollState = psReadWeight;
        break;
    case psReadDiscreteInputs:
        m_view.showInputs(m_state.Terminal.InputBits);
        m_state.PollState = psReadWeight;
        break;
    case psReadWeight:
        stepReadWeight();
        break;
    case psReadComponent:
        stepReadComponent();
        break;
    case psReadCounters:
        stepReadCounters();
        break;
    case psReadWeighing:
    case psCheckLastWeighing:
        if (m_collector.countersStale()) {
            // After a failed exchange this reply may show a ring that moved on since the
            // counters were read: it is not used, the counters are read again and the batch (or
            // the check) starts afresh from the last weighing stored.
            m_state.PollState = psReadCounters;
            break;
        }
        if (m_state.PollState == psReadWeighing) {
            m_collector.slotRead();
            break;
        }
        m_collector.newestChecked();
        if (m_sender.pending())
            m_state.PollState = psSendCommand;
        break;
    case psSendCommand:
        if (const std::optional<CommandEnd> end =
                m_sender.replied(m_state.Terminal.CommandAcknowledged))
            commandEnded(*end);
        break;
    default:
        break;
    }
    if (wasStale) {
        // This step may have ended a read of the totals begun before they were shown as old, or
        // gone on to one that starts at another row than the first: all are read, from the first.
        m_state.TotalsDirty = true;
        if (m_state.PollState == psReadComponent)
            m_state.PollIndex = 0;
    }
}

void PollCycle::stepReadWeight() {
    m_view.setWeightText(WeightText(m_state.Terminal.CurrentWeight()));
    emit weightRead(m_state.Terminal.CurrentWeight());
    if (m_sender.pending()) {
        m_state.PollState = psSendCommand;
        return;
    }
    if (m_state.TotalsDirty) {
        m_state.PollState = psReadComponent;
        m_state.PollIndex = 0;
    } else {
        ++m_state.PollCycleCount;
        const bool ioTicked = m_view.isIoStateTicked();
        if (m_state.PollCycleCount == CoilsAtCycle && ioTicked) {
            m_state.PollState = psReadCoils;
        } else if (m_state.PollCycleCount == InputsAtCycle && ioTicked) {
            m_state.PollState = psReadDiscreteInputs;
        } else if (m_state.PollCycleCount >= CountersAtCycle) {
            m_state.PollState = psReadCounters;
            m_state.PollCycleCount = 0;
        }
    }
    m_view.setLinkStatusText(LinkStatusCollecting.toString());
}

void PollCycle::stepReadComponent() {
    if (TerminalMap::isComponentRow(m_state.PollIndex)) {
        const ComponentRowTexts texts =
            componentRowTexts(m_state.Terminal.image.componentTotal(m_state.PollIndex));
        m_view.setComponentRow(m_state.PollIndex, texts.sum, texts.count, texts.date);
    }
    ++m_state.PollIndex;
    if (m_state.PollIndex >= TerminalMap::ComponentCount || !m_state.TotalsDirty) {
        m_state.PollState = m_state.TotalsDirty ? psReadCounters : psReadWeight;
        m_state.TotalsDirty = false;
    }
    m_view.setLinkStatusText(LinkStatusReadingTotals.toString());
    if (m_sender.pending())
        m_state.PollState = psSendCommand;
}

void PollCycle::stepReadCounters() {
    // A batch being read goes on: this reply confirms the slots read since the last one, and a
    // command waits until the batch is done.
    if (!m_collector.batchGoingOn()) {
        if (m_sender.pending()) {
            m_state.PollState = psSendCommand;
            return;
        }
        if (m_state.TotalsRefreshCount > TotalsRefreshEvery) {
            m_state.TotalsRefreshCount = 0;
            m_state.TotalsDirty = true;
        } else {
            ++m_state.TotalsRefreshCount;
        }
    }
    m_collector.countersRead();
}

void PollCycle::setLinkState(LinkState state) {
    m_state.LinkState = state;
    m_view.setLinkState(state);
}
