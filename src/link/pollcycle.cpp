#include "link/pollcycle.h"

#include "base/alarmflags.h"
#include "commands/commandword.h"
#include "link/linklog.h"
#include "link/polltimers.h"
#include "link/pollview.h"
#include "link/replydiagnosis.h"
#include "link/replytexts.h"
#include "link/serialport.h"

#include <QScopedValueRollback>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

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

bool isComponentRow(int index) {
    return index >= 0 && index < TerminalMap::ComponentCount;
}

// Weights compared as the terminal keeps them; a NaN on either side counts as unchanged.
bool weightChanged(float a, float b) {
    if (std::isnan(a) || std::isnan(b))
        return false;
    return a != b;
}

} // namespace

PollCycle::PollCycle(PollCycleLinks links, QObject* parent)
    : QObject(parent)
    , m_port(links.port)
    , m_timers(links.timers)
    , m_view(links.view)
    , m_sink(links.sink)
    , m_settings(links.settings)
    , m_log(links.log)
    , m_alarms(links.alarms) {
    m_timers.setInterval(PollTimer::TimerTimeout, TimeoutInterval);
    m_timers.setInterval(PollTimer::TimerMB, ReplySilenceInterval);
    // A port that vanished is reported like a refused send; the next send tick reopens it. While
    // collection is on, the loss begins an outage; a line lost again and again within one outage
    // (a server that keeps refusing) is one episode, told once.
    connect(&m_port, &SerialPort::portLost, this, [this] {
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

void PollCycle::setStoredCounter(quint32 counter) {
    m_state.StoredCounter = counter;
}

void PollCycle::Start(bool autoscan) {
    m_state.CommandPending = false;
    m_state.Polling = autoscan && m_port.IsOpen();
    m_state.TotalsDirty = true;
    ApplyPolling();
}

void PollCycle::Stop() {
    m_state.Polling = false;
    m_state.PollState = psIdle;
    m_awaited.reset();
    m_timers.stop(PollTimer::TimerSend);
    m_timers.stop(PollTimer::TimerTimeout);
    m_timers.stop(PollTimer::TimerMB);
}

void PollCycle::OpenPort() {
    const bool knownBaudRate = m_portSettings.BaudrateIndex >= 0 &&
                               m_portSettings.BaudrateIndex < qint32(BaudRates.size());
    const qint32 baudRate = knownBaudRate ? BaudRates[size_t(m_portSettings.BaudrateIndex)] : 0;
    // A negative index wraps to a large one, which Open refuses like any index above 8.
    const bool opened =
        knownBaudRate && m_port.Open(quint32(m_portSettings.ComportIndex), baudRate, 0);
    if (opened) {
        m_state.RxCount = 0;
        m_rxBaseline = 0;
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

void PollCycle::ApplyPolling() {
    // A command still pending is written afresh from here on, up to the whole number of tries.
    m_state.CommandWrites = 0;
    // The cycle starts afresh: whatever still arrives answers a request of before, and a batch cut
    // short is read again from the weighing stored last.
    m_awaited.reset();
    dropBatch();
    if (m_state.AlarmButton != 0) {
        // An alarm's command is left unfinished: its alarm stays fired and the next Alarm tick
        // dispatches it again. Until then no other command may complete in its name.
        m_state.AlarmButton = 0;
        m_state.CommandButton = 0;
    }
    if (m_state.Polling && m_port.IsOpen()) {
        m_state.PollState = psReadWeight;
        m_state.RxCount = 0;
        m_rxBaseline = 0;
        m_timers.start(PollTimer::TimerSend);
        m_view.setCollectionRunning(true);
        return;
    }
    // Collection switched on while the port is closed stays on: the controls show it (so that
    // "Начать опрос" is not offered to switch it off again), and the send step starts it as soon
    // as the port opens.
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
    // A press not yet sent goes out as one made while collection is stopped; nothing else
    // would send it. While the port is being set up, endPortSetup sends it.
    if (m_state.CommandPending && !m_portSetup)
        startSendingCommand();
}

void PollCycle::tbSuperClick() {
    m_state.Polling = !m_state.Polling;
    m_log.WriteLog((m_state.Polling ? LogCollectionResumed : LogCollectionStopped).toString());
    ApplyPolling();
}

void PollCycle::New1Click() {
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
    } else if (m_state.CommandPending) {
        // A press that was being sent while collection was stopped goes out again.
        startSendingCommand();
    }
}

bool PollCycle::tbexClick(qint32 commandCode, int button) {
    if (!isCommandIndex(commandCode))
        return false;
    if (m_state.PollState == psSendCommand) {
        emit commandRefused();
        return false;
    }
    if (m_state.PollState == psIdle)
        startSendingCommand();
    m_state.Terminal.CommandAcknowledged = false;
    m_state.CommandPending = true;
    m_state.CommandCode = commandCode;
    m_state.CommandButton = button;
    m_state.CommandWrites = 0;
    return true;
}

bool PollCycle::dispatchAlarmCommand(int button, qint32 commandCode) {
    if (m_portSetup || !isCommandIndex(commandCode) || m_state.PollState == psSendCommand)
        return false;
    // The operator's press goes first; its completion names its own command.
    if (m_state.CommandPending)
        return false;
    m_state.PollState = psSendCommand;
    m_state.Terminal.CommandAcknowledged = false;
    m_timers.start(PollTimer::TimerSend);
    m_state.CommandCode = commandCode;
    m_state.AlarmButton = button;
    m_state.CommandButton = button;
    m_state.CommandWrites = 0;
    return true;
}

void PollCycle::startSendingCommand() {
    m_state.PollState = psSendCommand;
    m_state.RxCount = 0;
    m_rxBaseline = 0;
    m_timers.start(PollTimer::TimerSend);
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

void PollCycle::TimerSendTimer() {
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
        commandUnanswered(std::nullopt);
        if (m_state.PollState == psIdle)
            return;
    }
    if (!m_port.IsOpen()) {
        OpenPort();
        if (!m_port.IsOpen()) {
            // Nothing is read while the port is gone, and no failure is counted: what the screen
            // shows is old all the same, and so are the counters: the ring may move on unseen.
            m_countersStale = true;
            m_view.setWeightText(NoWeightText.toString());
            markValuesStale();
            // While collection is on, a port that cannot be opened is an outage of the line to the
            // operator as much as a terminal that does not answer: no weighing is read either way.
            // It lasts until the first accepted reply, or until collection is stopped.
            if (m_state.Polling)
                outageBegan(LogPortUnavailable);
            // A write that cannot go out counts as one unanswered; the last one gives the command
            // up at once (no answer can come) and names the port as the reason.
            if (m_state.PollState == psSendCommand &&
                ++m_state.CommandWrites >= quint32(MaxCommandWrites))
                giveUpCommand(commandFailedText(m_state.CommandCode, m_state.CommandButton,
                                                CommandFailure::PortUnavailable));
            return;
        }
        // Collection was switched on while the port could not be opened: start it now.
        if (m_state.Polling && m_state.PollState == psIdle)
            ApplyPolling();
    }

    dropUnhandledBytes();
    if (m_state.PollState == psReadCounters)
        m_state.PollIndex = TerminalMap::CountersRow;
    const std::optional<Request> request = requestOf(m_state.PollState);
    SendResult sent;
    if (request) {
        sent = send(*request);
        m_view.appendConsoleLine(sent.trace);
    }
    // A frame that did not go out whole gets no reply.
    m_awaited = request && !sent.failed ? std::optional(awaitedReplyOf(*request)) : std::nullopt;
    if (m_awaited)
        m_statistics.requestSent(quint8(m_awaited->function));
    m_rxBaseline = 0;
    m_exchangeFailed = false;
    // Armed also when nothing went out: such a tick ends as "no response".
    m_timers.start(PollTimer::TimerTimeout);
    m_view.setExchangeLamp(false);
    if (m_state.PollState == psSendCommand)
        ++m_state.CommandWrites;
    if (sent.failed)
        emit portWriteFailed();
}

void PollCycle::dropUnhandledBytes() {
    // A rejected reply had its chance to be completed while its exchange lasted; in front of the
    // next reply its bytes would only spoil it.
    if (m_state.RxCount > 0)
        m_statistics.lateByteDropped(quint64(m_state.RxCount));
    m_state.RxCount = 0;
    m_rxBaseline = 0;
}

SendResult PollCycle::send(const Request& request) {
    const QScopedValueRollback sending(m_sending, true);
    if (request.function == ModbusFunction::WriteMultipleRegisters) {
        const std::array<quint16, 1> words = {CommandWord(m_state.CommandCode)};
        return SendWriteRequest(m_port, m_portSettings.DeviceNumber, request.start,
                                request.quantity, words);
    }
    return SendReadRequest(m_port, m_portSettings.DeviceNumber, request.function, request.start,
                           request.quantity);
}

void PollCycle::OnCommByte(quint8 b) {
    // No request is waiting for these bytes: they answer an earlier one, already handled.
    if (!m_awaited) {
        m_statistics.lateByteDropped();
        return;
    }
    m_statistics.replyByteReceived();
    std::copy_backward(m_state.RxBuffer.begin(), m_state.RxBuffer.end() - 1,
                       m_state.RxBuffer.end());
    m_state.RxBuffer[0] = b;
    // Counts on past the 128 bytes kept (CheckReply rejects such a reply), never past its range.
    if (m_state.RxCount < std::numeric_limits<qint32>::max())
        ++m_state.RxCount;
    m_timers.stop(PollTimer::TimerMB);
    m_timers.setInterval(PollTimer::TimerMB, replyEndWait());
    m_timers.start(PollTimer::TimerMB);
    m_timers.stop(PollTimer::TimerTimeout);
}

int PollCycle::replyEndWait() const {
    const int packetPause = m_port.packetPauseMs();
    if (packetPause <= 0 || !m_awaited)
        return ReplySilenceInterval;
    // The bytes of this exchange, in arrival order: byte i is at RxBuffer[received - 1 - i].
    const qint32 received = m_state.RxCount - m_rxBaseline;
    if (received <= 0 || received > qint32(m_state.RxBuffer.size()))
        return ReplySilenceInterval;
    const auto byteAt = [&](qint32 i) { return m_state.RxBuffer[size_t(received - 1 - i)]; };
    if (received < 2)
        return packetPause; // the rest of the reply may come in the next packet
    const quint8 function = byteAt(1);
    const auto awaited = quint8(m_awaited->function);
    qint32 length = 0;
    if (function == (awaited | 0x80)) {
        length = 5; // exception reply: address, function, code, CRC
    } else if (function != awaited) {
        // Not the reply awaited: its length is unknown, so only silence can end it.
        return ReplySilenceInterval;
    } else if (m_awaited->function == ModbusFunction::WriteMultipleRegisters) {
        length = 8; // the echo: address, function, start, quantity, CRC
    } else if (received < 3) {
        return packetPause;
    } else {
        length = 5 + byteAt(2); // address, function, byte count, data, CRC
    }
    // Complete: handled at once. Not yet: the rest may follow a packet pause later.
    return received >= length ? 0 : packetPause;
}

void PollCycle::TimerMBTimer() {
    m_port.ReadPending();
    TimerProcessMessage();
}

void PollCycle::TimerTimeoutTimer() {
    const qint32 before = m_state.RxCount;
    m_port.ReadPending();
    if (m_state.RxCount != before)
        return;
    TimerProcessMessage();
}

void PollCycle::TimerProcessMessage() {
    m_timers.stop(PollTimer::TimerMB);
    m_timers.stop(PollTimer::TimerTimeout);
    m_timers.stop(PollTimer::TimerSend);
    // A command is sent also while collection is stopped, until it is completed or given up.
    if (m_state.Polling || m_state.PollState == psSendCommand)
        m_timers.start(PollTimer::TimerSend);

    // This exchange was a write of the command being sent (not a read that was under way when
    // an alarm switched to sending).
    const bool commandWrite = m_state.PollState == psSendCommand && m_awaited &&
                              m_awaited->function == ModbusFunction::WriteMultipleRegisters;
    if (m_state.RxCount == 0) {
        fail(ConsoleNoResponse);
        if (commandWrite)
            commandUnanswered(std::nullopt);
        return;
    }
    if (!replyFitsRequest()) {
        // Traced like any reply, but decoded into a scratch copy: nothing of it is kept.
        TerminalData scratch = m_state.Terminal;
        m_view.appendConsoleLine(
            CheckReply(m_state.RxBuffer, m_state.RxCount, psIdle, -1, scratch).trace);
        fail(ConsoleIncorrectData);
        if (commandWrite)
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
        if (commandWrite)
            commandUnanswered(refusal);
        return;
    }
    m_awaited.reset();
    succeed();
}

std::optional<PollCycle::Request> PollCycle::requestOf(PollState state) const {
    switch (state) {
    case psReadCoils:
        return Request{ModbusFunction::ReadCoils, TerminalMap::IoStart, TerminalMap::IoQuantity};
    case psReadDiscreteInputs:
        return Request{ModbusFunction::ReadDiscreteInputs, TerminalMap::IoStart,
                       TerminalMap::IoQuantity};
    case psReadWeight:
        return Request{ModbusFunction::ReadHoldingRegisters, TerminalMap::WeightRegister,
                       TerminalMap::WeightQuantity};
    case psReadComponent:
    case psReadWeighing:
    case psCheckLastWeighing:
        return Request{ModbusFunction::ReadHoldingRegisters,
                       TerminalMap::recordStartAddress(m_state.PollIndex),
                       TerminalMap::RecordQuantity};
    case psReadCounters:
        return Request{ModbusFunction::ReadHoldingRegisters, TerminalMap::CountersRegister,
                       TerminalMap::CountersQuantity};
    case psSendCommand:
        return Request{ModbusFunction::WriteMultipleRegisters, TerminalMap::CommandRegister,
                       TerminalMap::CommandQuantity};
    default:
        return std::nullopt; // psIdle and unknown states send nothing
    }
}

PollCycle::AwaitedReply PollCycle::awaitedReplyOf(const Request& request) {
    switch (request.function) {
    case ModbusFunction::ReadCoils:
    case ModbusFunction::ReadDiscreteInputs:
        return {request.function, (request.quantity + 7) / 8}; // one bit per coil
    case ModbusFunction::ReadHoldingRegisters:
        return {request.function, 2 * request.quantity}; // two bytes per register
    default:
        return {request.function, -1}; // the write's echo carries no byte count
    }
}

bool PollCycle::replyFitsRequest() const {
    // Too short or too long to tell: the reply check rejects it on its own.
    if (!m_awaited || m_state.RxCount < 3 || m_state.RxCount > qint32(m_state.RxBuffer.size()))
        return true;
    const quint8 function = m_state.RxBuffer[size_t(m_state.RxCount - 2)];
    if ((function & 0x7F) != quint8(m_awaited->function))
        return false;
    if (function & 0x80)
        return true; // an exception reply to this request; the reply check rejects it
    return m_awaited->byteCount < 0 ||
           m_state.RxBuffer[size_t(m_state.RxCount - 3)] == m_awaited->byteCount;
}

void PollCycle::Watchdog() {
    if (!m_state.Polling || m_timers.isActive(PollTimer::TimerSend) ||
        m_timers.isActive(PollTimer::TimerTimeout))
        return;
    m_log.WriteLog(LogWatchdogRestart.toString());
    m_timers.start(PollTimer::TimerSend);
}

ReplyDiagnosis PollCycle::diagnoseFailure() const {
    const qint32 fresh = m_state.RxCount - std::min(m_rxBaseline, m_state.RxCount);
    if (fresh == 0)
        return {ReplyFault::NoResponse};
    if (fresh > qint32(m_state.RxBuffer.size()))
        return {ReplyFault::WrongShape}; // longer than any reply: its start is lost
    std::vector<quint8> bytes(static_cast<size_t>(fresh));
    for (qint32 i = 0; i < fresh; ++i)
        bytes[size_t(i)] = m_state.RxBuffer[size_t(fresh - 1 - i)];
    const ReplyDiagnosis diagnosis =
        m_awaited ? diagnoseReply(bytes, quint8(m_awaited->function), m_awaited->byteCount)
                  : diagnoseReply(bytes, 0, -1);
    if (diagnosis.fault != ReplyFault::None)
        return diagnosis;
    // The reply on its own was good: the bytes kept in front of it spoiled the check.
    return {fresh < m_state.RxCount ? ReplyFault::LeftoverBytes : ReplyFault::WrongShape};
}

void PollCycle::fail(QStringView consoleLine) {
    m_view.appendConsoleLine(consoleLine.toString());
    // The rest of a split reply joined to its rejected start and still rejected: the same exchange,
    // failed once already.
    if (m_exchangeFailed) {
        m_rxBaseline = m_state.RxCount;
        return;
    }
    m_exchangeFailed = true;
    m_statistics.exchangeFailed(diagnoseFailure());
    if (m_state.FailCount < std::numeric_limits<quint32>::max())
        ++m_state.FailCount;
    if (m_state.FailCount >= FailuresUntilDown) {
        // The link is down: time passes unobserved and the terminal may move its ring on. A
        // single bad or split reply is no outage: the batch goes on with the joined reply.
        m_countersStale = true;
        setLinkState(LinkState::NoAnswer);
        m_view.setLinkStatusText(LinkStatusNoAnswer.toString());
        m_view.setWeightText(NoWeightText.toString());
    }
    if (m_state.FailCount == FailuresUntilDown) {
        outageBegan(LogNoResponse);
        markValuesStale();
    }
    m_rxBaseline = m_state.RxCount;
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
    const bool fromOtherAddress =
        m_state.RxCount <= qint32(m_state.RxBuffer.size()) &&
        m_state.RxBuffer[size_t(m_state.RxCount - 1)] != quint8(m_portSettings.DeviceNumber);
    m_statistics.replyAccepted(fromOtherAddress);
    m_state.RxCount = 0;
    m_rxBaseline = 0;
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
        if (m_countersStale) {
            // After a failed exchange this reply may show a ring that moved on since the
            // counters were read: it is not used, the counters are read again and the batch (or
            // the check) starts afresh from the last weighing stored.
            m_state.PollState = psReadCounters;
            break;
        }
        if (m_state.PollState == psReadWeighing)
            stepReadWeighing();
        else
            stepCheckLastWeighing();
        break;
    case psSendCommand:
        stepSendCommand();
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
    if (m_state.CommandPending) {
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
    if (isComponentRow(m_state.PollIndex)) {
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
    if (m_state.CommandPending)
        m_state.PollState = psSendCommand;
}

void PollCycle::stepReadCounters() {
    // A batch being read goes on: this reply confirms the slots read since the last one, and a
    // command waits until the batch is done.
    const bool batchGoingOn = m_state.BatchRemaining != 0;
    if (!batchGoingOn) {
        if (m_state.CommandPending) {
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

    const std::optional<int> head = m_state.Terminal.image.validRingHead();
    if (!head) {
        // The counters name no ring slot: nothing can be read from the ring or confirmed with them.
        dropBatch();
        m_state.PollState = psReadWeight;
        m_view.appendConsoleLine(QStringLiteral("Counters ignored: ring head %1 is outside 0..39.")
                                     .arg(m_state.Terminal.image.RingHead()));
        return;
    }
    const int h = *head;
    const quint32 W = m_state.Terminal.image.WeighingCounter();
    m_countersStale = false;
    if (m_counterFailing)
        recordStoredCounter();

    std::optional<HeldWeighings::Confirmation> confirmed;
    if (batchGoingOn) {
        confirmed = m_state.Held.confirm(W);
        if (confirmed->counterWentBack) {
            // The numbers the batch was read with are no longer the terminal's: what it holds
            // is not stored, and these counters start afresh.
            if (confirmed->dropped)
                m_log.WriteLog(heldWeighingsDroppedLogText(confirmed->dropped->first,
                                                           confirmed->dropped->second));
            dropBatch();
            confirmed.reset();
        }
    }
    if (W < m_state.StoredCounter) {
        // The terminal's counter went back (a reset): its numbers start again from W.
        const quint32 from = m_state.StoredCounter;
        m_state.StoredCounter = W;
        m_recordedBeforeFirstStart = 0;
        m_log.WriteLog(counterWentBackLogText(from, W));
        emit counterWentBack(from, W);
        recordStoredCounter();
    }
    // Nothing stored yet is a first start against a terminal in use: what it recorded before was
    // never this table's to lose. A counter of 0 alone is no first start: the terminal's counter
    // may have gone back to 0 after weighings were stored.
    if (!confirmed && m_state.StoredCounter == 0 && !m_sink.lastStoredId())
        m_recordedBeforeFirstStart = W;
    skipWeighingsGone(W);
    if (!confirmed) {
        startBatch(h, W);
        return;
    }
    if (!storeConfirmed(*confirmed))
        return;
    continueBatch(h, W);
}

void PollCycle::skipWeighingsGone(quint32 W) {
    const quint32 last = HeldWeighings::lastGone(W);
    if (m_state.StoredCounter >= last)
        return;
    // Older weighings have left the ring, or may have been rewritten before the slots read for
    // them were confirmed: they can never be read, and the operator is told which, except those
    // recorded before a first start.
    const quint32 first = m_state.StoredCounter + 1;
    const quint32 batchEnd = m_state.StoredCounter + m_state.BatchRemaining;
    m_state.StoredCounter = last;
    m_state.BatchRemaining = batchEnd > last ? batchEnd - last : 0;
    const quint32 beforeStart = std::min(last, m_recordedBeforeFirstStart);
    if (beforeStart >= first)
        m_log.WriteLog(notReadBeforeFirstStartLogText(first, beforeStart));
    const quint32 missedFrom = std::max(first, beforeStart + 1);
    if (missedFrom <= last) {
        m_log.WriteLog(missedWeighingsLogText(missedFrom, last));
        emit weighingsMissed(missedFrom, last);
    }
    if (m_state.BatchTotal != 0)
        showBatchProgress();
}

void PollCycle::startBatch(int h, quint32 W) {
    m_state.BatchTotal = m_state.BatchRemaining = W - m_state.StoredCounter;
    if (m_state.BatchRemaining == 0) {
        m_state.PollState = psCheckLastWeighing;
        m_state.PollIndex = TerminalMap::ringRow(h);
        return;
    }
    m_state.Held.begin(W);
    m_state.PollState = psReadWeighing;
    m_state.BatchFirstReply = true;
    m_state.PollIndex = TerminalMap::ringRow(WrapRingIndex(h - int(m_state.BatchRemaining)));
    showBatchProgress();
}

void PollCycle::continueBatch(int h, quint32 W) {
    if (m_state.BatchRemaining == 0) {
        finishBatch();
        return;
    }
    const std::optional<int> slot = slotOfWeighing(h, W, m_state.StoredCounter + 1);
    if (!slot) {
        dropBatch();
        m_state.PollState = psReadWeight;
        return;
    }
    m_state.PollState = psReadWeighing;
    m_state.BatchFirstReply = false;
    m_state.PollIndex = TerminalMap::ringRow(*slot);
}

void PollCycle::finishBatch() {
    m_state.BatchTotal = 0;
    m_state.PollState = psReadComponent;
    // A component the terminal cannot mean names no row: read them all.
    if (!isComponentRow(m_state.LastComponent))
        m_state.TotalsDirty = true;
    m_state.PollIndex = m_state.TotalsDirty ? 0 : m_state.LastComponent;
}

void PollCycle::dropBatch() {
    m_state.BatchRemaining = 0;
    m_state.BatchTotal = 0;
    m_state.BatchFirstReply = false;
    m_state.Held.clear();
}

void PollCycle::showBatchProgress() {
    m_view.setLinkStatusText(
        batchProgressText(m_state.BatchTotal - m_state.BatchRemaining, m_state.BatchTotal));
}

bool PollCycle::storeConfirmed(const HeldWeighings::Confirmation& confirmed) {
    // The slot read first holds the weighing stored last; its weight goes to the table's last row
    // only when that row is this very weighing (not after the counter went back, or when the last
    // row came from elsewhere).
    if (confirmed.lastStored && confirmed.lastStored->number != 0 &&
        m_sink.lastStoredId() == confirmed.lastStored->number)
        correctLastWeighing(confirmed.lastStored->record.Weight);
    for (const HeldWeighing& held : confirmed.weighings) {
        if (held.number != m_state.StoredCounter + 1)
            continue; // named as missed already
        if (m_state.BatchRemaining == 0)
            break;
        if (!storeNextWeighing(held.record))
            return false;
        showBatchProgress();
    }
    return true;
}

void PollCycle::stepReadWeighing() {
    // The reply held the ring slot of row m_state.PollIndex; the next request reads the following
    // slot.
    const int rowRead = m_state.PollIndex;
    m_state.PollIndex = nextRingRow(m_state.PollIndex);
    if (m_state.BatchRemaining == 0 || !m_state.Terminal.image.validRingHead()) {
        dropBatch();
        m_state.PollState = psReadWeight;
        return;
    }
    // Held until the counters read after it shows that the slot was not rewritten meanwhile.
    const WeighingRecord record =
        m_state.Terminal.image.weighing(rowRead - TerminalMap::RingFirstRow);
    if (m_state.BatchFirstReply) {
        m_state.BatchFirstReply = false;
        if (m_state.StoredCounter != 0)
            m_state.Held.holdLastStored(m_state.StoredCounter, record);
        return;
    }
    m_state.Held.hold(m_state.StoredCounter + quint32(m_state.Held.count()) + 1, record);
    if (m_state.Held.count() >= HeldWeighings::ChunkSize ||
        quint32(m_state.Held.count()) >= m_state.BatchRemaining)
        m_state.PollState = psReadCounters;
}

bool PollCycle::storeNextWeighing(const WeighingRecord& record) {
    const quint32 id = m_state.StoredCounter + 1;
    const StoreResult stored =
        m_sink.StoreWeighing(record, id, m_state.Terminal.image.WeighingCounter());
    if (!stored.ok()) {
        // Not counted: the batch ends, and the next counters read starts it again from this very
        // weighing, so it is stored exactly once when the table takes it.
        dropBatch();
        m_state.PollState = psReadWeight;
        reportStorageFailure(
            m_storeFailing,
            QStringLiteral("Database: weighing %1 not stored: %2").arg(id).arg(stored.error),
            notStoredText(id, stored.message), notStoredStatusText(id));
        return false;
    }
    if (m_storeFailing) {
        m_storeFailing = false;
        m_log.WriteLog(LogStorageResumed.toString());
    }
    m_counterFailing = false; // the counter went into the table with the row
    --m_state.BatchRemaining;
    m_state.StoredCounter = id;
    m_settings.writeStoredCounter(m_state.StoredCounter);
    m_view.setLastWeighingText(LastWeighingText(record));
    emit weighingStored(record.Weight, m_state.BatchTotal);
    if (!m_state.TotalsDirty && record.Component != m_state.LastComponent)
        m_state.TotalsDirty = true;
    m_state.LastComponent = record.Component;
    // The weighing is seen: a later change of the newest slot's weight is measured against it
    // (else a change back to the weight seen before the batch would go unnoticed).
    if (!std::isnan(record.Weight))
        m_state.LastSeenWeight = record.Weight;
    return true;
}

void PollCycle::stepCheckLastWeighing() {
    const std::optional<int> head = m_state.Terminal.image.validRingHead();
    const WeighingRecord newest = head ? m_state.Terminal.image.weighing(*head) : WeighingRecord{};
    if (head && weightChanged(newest.Weight, m_state.LastSeenWeight)) {
        m_state.LastSeenWeight = newest.Weight;
        m_view.setLastWeighingText(LastWeighingText(newest));
        m_state.PollState = psReadComponent;
        if (isComponentRow(newest.Component)) {
            m_state.PollIndex = newest.Component;
        } else {
            m_state.TotalsDirty = true;
            m_state.PollIndex = 0;
        }
        // The slot holds weighing number W; only that weighing's own row may take its weight.
        const quint32 W = m_state.Terminal.image.WeighingCounter();
        if (W == m_state.StoredCounter && m_state.StoredCounter != 0 &&
            m_sink.lastStoredId() == m_state.StoredCounter)
            correctLastWeighing(newest.Weight);
    } else {
        m_state.PollState = psReadWeight;
    }
    if (m_state.CommandPending)
        m_state.PollState = psSendCommand;
}

void PollCycle::stepSendCommand() {
    if (!m_state.Terminal.CommandAcknowledged)
        return; // not the command's echo: the command is written again at the next tick
    m_state.CommandPending = false;
    m_state.CommandWrites = 0;
    m_state.CommandButton = 0;
    if (m_state.Polling) {
        m_state.PollState = psReadComponent;
        m_state.TotalsDirty = true;
        m_state.PollIndex = 0;
    } else {
        m_state.PollState = psIdle;
        m_timers.stop(PollTimer::TimerSend);
    }

    const int button = m_state.AlarmButton;
    std::optional<ButtonAlarm> alarm;
    if (button != 0) {
        alarm = m_alarms.buttonAlarm(button);
        m_alarms.clearAlarmFired(button);
        m_state.AlarmButton = 0;
    }
    const QString text = commandCompletedText(m_state.CommandCode, button, alarm);
    m_log.WriteLog(text);
    m_view.resetButtonCursors();
    emit commandCompleted(CommandCompletedCaption.toString(), text);
}

void PollCycle::commandUnanswered(std::optional<quint8> refusal) {
    if (refusal) {
        giveUpCommand(commandFailedText(m_state.CommandCode, m_state.CommandButton,
                                        CommandFailure::Refused, *refusal));
        return;
    }
    if (m_state.CommandWrites < quint32(MaxCommandWrites))
        return; // written again at the next tick
    giveUpCommand(
        commandFailedText(m_state.CommandCode, m_state.CommandButton, CommandFailure::NoAnswer));
}

void PollCycle::giveUpCommand(const QString& text) {
    m_state.CommandPending = false;
    m_state.CommandWrites = 0;
    m_state.CommandButton = 0;
    // What came back, or still comes, belongs to the command; it must not spoil the next reply.
    m_state.RxCount = 0;
    m_rxBaseline = 0;
    m_awaited.reset();
    if (m_state.Polling) {
        // Back to the reads; the terminal may have carried the command out without an echo, so
        // its totals are read again.
        m_state.PollState = psReadWeight;
        m_state.TotalsDirty = true;
    } else {
        m_state.PollState = psIdle;
        m_timers.stop(PollTimer::TimerSend);
    }
    if (m_state.AlarmButton != 0) {
        // The alarm is done with: its latch holds until its minute has passed, so it does not
        // fire again for this minute.
        m_alarms.clearAlarmFired(m_state.AlarmButton);
        m_state.AlarmButton = 0;
    }
    m_log.WriteLog(text);
    m_view.resetButtonCursors();
    emit commandFailed(CommandCompletedCaption.toString(), text);
}

void PollCycle::correctLastWeighing(float weight) {
    const StoreResult corrected = m_sink.CorrectLastWeighing(weight);
    if (corrected.ok()) {
        m_correctFailing = false;
        return;
    }
    reportStorageFailure(
        m_correctFailing,
        QStringLiteral("Database: last weighing not corrected: %1").arg(corrected.error),
        notCorrectedText(corrected.message), NotCorrectedStatusText.toString());
}

void PollCycle::recordStoredCounter() {
    const StoreResult recorded = m_sink.refreshRecordCount(m_state.StoredCounter);
    if (recorded.ok()) {
        m_counterFailing = false;
        return;
    }
    reportStorageFailure(m_counterFailing,
                         QStringLiteral("Database: number of the last weighing stored (%1) not "
                                        "recorded: %2")
                             .arg(m_state.StoredCounter)
                             .arg(recorded.error),
                         counterNotRecordedText(m_state.StoredCounter, recorded.message),
                         CounterNotRecordedStatusText.toString());
}

void PollCycle::reportStorageFailure(bool& failing, const QString& text,
                                     const QString& operatorText, const QString& statusText) {
    // Told when the failure begins, as the log is: the poll cycle stores at every weighing.
    if (failing)
        return;
    failing = true;
    qCWarning(lcLink) << text;
    m_log.WriteLog(text);
    emit storageFailed(text, operatorText, statusText);
}

void PollCycle::setLinkState(LinkState state) {
    m_state.LinkState = state;
    m_view.setLinkState(state);
}
