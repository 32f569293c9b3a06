#pragma once

#include "base/portsettings.h"
#include "link/heldweighings.h"
#include "link/linkstatistics.h"
#include "link/modbus.h"
#include "link/pollstate.h"
#include "link/terminalimage.h"

#include <QObject>
#include <QString>

#include <array>
#include <optional>

class ButtonAlarms;
class PollEventLog;
class PollSettingsWriter;
class PollTimers;
class PollView;
class SerialPort;
class WeighingsSink;

// Everything the poll cycle talks to. The port's byteReceived must be connected to OnCommByte by
// the owner; the timers' ticks to TimerSendTimer, TimerTimeoutTimer and TimerMBTimer (QtPollTimers
// does that).
struct PollCycleLinks {
    SerialPort& port;
    PollTimers& timers;
    PollView& view;
    WeighingsSink& sink;
    PollSettingsWriter& settings;
    PollEventLog& log;
    ButtonAlarms& alarms;
};

// Everything the poll cycle keeps between two handlers. The fields carry the names the terminal's
// documentation and the rest of the program use; zero or false at start unless said otherwise.
struct PollCycleState {
    qint32 PollIndex = 0; // TerminalImage row the current request reads
    ::PollState PollState = ::PollState::psIdle;
    ::RxBuffer RxBuffer{}; // reply bytes, newest at index 0
    qint32 RxCount = 0;    // bytes of the current reply; may exceed the 128 kept
    ::LinkState LinkState = ::LinkState::NoAnswer;
    bool Polling = false;     // the operator switched collection on
    bool TotalsDirty = false; // all component totals must be read again
    bool CommandPending = false;
    qint32 CommandCode = 0;    // index of the input whose start command is pending
    qint32 AlarmButton = 0;    // 1..8: the button whose alarm issued the command; 0 by hand
    qint32 CommandButton = 0;  // 1..8: the button of the command pending or being sent; 0 unknown
    quint32 CommandWrites = 0; // writes of the command being sent so far, none echoed
    quint32 StoredCounter = 0; // number of the last weighing stored ([ID] ID_old)
    TerminalData Terminal;     // CurrentWeight, the record image, InputBits, OutputBits, ack

    // Reply handling.
    quint32 FailCount = 0;          // consecutive failed exchanges
    quint32 PollCycleCount = 0;     // weight replies since the last counters read
    quint32 TotalsRefreshCount = 0; // counters replies since the last periodic re-read of totals
    quint32 BatchTotal = 0;         // weighings of the batch
    quint32 BatchRemaining = 0;     // weighings of the batch neither stored nor named as missed
    bool BatchFirstReply = false;
    HeldWeighings Held;          // ring slots of the batch read since the last counters read
    qint32 LastComponent = 0;    // Component of the last weighing stored
    float LastSeenWeight = 0.0f; // Weight of the newest weighing as last stored or checked
};

// The poll cycle with the terminal: opening the port, switching collection on and off, one request
// per TimerSend tick, reply framing by silence, and the reply handling that moves PollState on,
// reads new weighings in batches and hands them to the weighings table (each once the counters read
// after its slot show that the slot still held it; see HeldWeighings), keeps the component totals
// current and completes commands. Everything runs on the user-interface thread, driven by the
// three timers and the received bytes; the handlers are public so tests call them directly.
//
// What the operator must be told in a box is emitted as a signal after the handler has made all
// its state changes; the receiver shows it later, never from inside the handler or a port call.
class PollCycle : public QObject {
    Q_OBJECT
public:
    // The baud rates of BaudrateIndex 0..8.
    static constexpr std::array<qint32, 9> BaudRates = {4800,  9600,  14400, 19200, 28800,
                                                        38400, 57600, 76800, 115200};

    explicit PollCycle(PollCycleLinks links, QObject* parent = nullptr);
    ~PollCycle() override;

    // The port, speed, terminal and request interval to use from the next opening of the port on;
    // the interval applies at once.
    void setPortSettings(const PortSettings& settings);
    const PortSettings& portSettings() const { return m_portSettings; }
    // The number of the last weighing stored, as the owner knows it at start-up.
    void setStoredCounter(quint32 counter);

    // Start-up, after OpenPort: switches collection on when `autoscan` is set and the port opened,
    // asks for all component totals, and brings timers and controls in line.
    void Start(bool autoscan);
    // Close: collection ends without a log line, the timers stop, and no byte still arriving is
    // taken for a reply. The port stays as it is; the owner closes it.
    void Stop();

    // Opens the port with ComportIndex and BaudrateIndex and shows the outcome in status panel 0.
    // A BaudrateIndex outside 0..8 counts as a port that cannot be opened.
    void OpenPort();
    // Brings timers, PollState and controls in line with Polling. A press not completed yet is
    // sent while collection is stopped; an alarm's command being sent is left to the alarm's next
    // dispatch (its AlarmFired flag stays set).
    void ApplyPolling();
    // tbSuper / "Начать опрос" / "Остановить опрос": switches collection and logs it.
    void tbSuperClick();
    // "Обновить данные": all component totals are read again at the next weight reply.
    void New1Click();
    // "Интерфейс RS-232", before the modal dialog: stops collection and every timer and closes
    // the port; nothing is sent and no alarm is dispatched until endPortSetup.
    void beginPortSetup();
    // After the dialog (OK or Cancel): reopens the port and resumes collection if it ran before;
    // a command pressed by hand and not yet completed goes out again.
    void endPortSetup();

    // Manual press of extra button `button` (1..8; 0 when unknown) whose command is `commandCode`.
    // Refused (commandRefused, nothing changes, false) while a command is being sent; a code
    // outside the command list is never sent (false, nothing changes, no box). Otherwise the
    // command is marked pending and true is returned, so the window shows the busy cursor.
    bool tbexClick(qint32 commandCode, int button = 0);
    // An alarm of button `button` (1..8) fired with command `commandCode`: switches to sending it
    // and returns true. It waits (false; the caller tries again at its next tick) while a command
    // is being sent, while a command pressed by hand has not been sent yet (which goes out first)
    // and while the port is being set up; a code outside the command list is never sent.
    bool dispatchAlarmCommand(int button, qint32 commandCode);

    // Send step: one request for the current PollState.
    void TimerSendTimer();
    // One received byte.
    void OnCommByte(quint8 b);
    // End of a reply (TimerMB) or of a wait without reply (TimerTimeout).
    void TimerProcessMessage();
    // TimerMB tick: first takes the bytes the port already holds (the event loop may run the timer
    // before the port's read notifier), then handles the reply.
    void TimerMBTimer();
    // TimerTimeout tick: the same check; if the port did hold bytes the reply has begun after all,
    // and TimerMB ends it instead.
    void TimerTimeoutTimer();
    // Last step of the Alarm tick: restarts a stalled cycle while collection is on.
    void Watchdog();

    // The state as the handlers left it.
    const PollCycleState& state() const { return m_state; }
    // Puts the cycle into `state` as if its handlers had brought it there. For tests, which start
    // a transition from a chosen state; the program itself never calls it.
    void restoreState(const PollCycleState& state) { m_state = state; }

    // What the line has done: requests, replies, failures by kind, reply times, outages.
    LinkStatistics& statistics() { return m_statistics; }
    const LinkStatistics& statistics() const { return m_statistics; }

signals:
    // A command was acknowledged by the terminal: the confirmation box with this caption and text.
    void commandCompleted(const QString& caption, const QString& text);
    // A command was given up (unanswered MaxCommandWrites times, or refused by the terminal): the
    // warning box with this caption and text; the text is in the log as well.
    void commandFailed(const QString& caption, const QString& text);
    // A request could not be written, or the port vanished: the warning box
    // "Невозможно осуществить запись в последовательный порт.".
    void portWriteFailed();
    // A press was refused because a command is being sent: the box
    // "Выполняется пуск. Дождитесь окончания операции.".
    void commandRefused();
    // Weighings can no longer be stored (or corrected, or the table cannot record the number of
    // the last weighing stored); `text` says which and why, as the log has it, `operatorText` says
    // it to the operator and `statusText` in a few words for the status bar. Emitted once per
    // failure episode; the cycle goes on retrying.
    void storageFailed(const QString& text, const QString& operatorText, const QString& statusText);
    // Weighings `first`..`last` left the ring before they could be read: the counters showed more
    // new weighings than can be read from the ring, or the counters read after their slots showed
    // that the terminal may have rewritten them meanwhile. Already logged.
    void weighingsMissed(quint32 first, quint32 last);
    // The terminal's weighing counter went back from `from` to `to` (its memory was cleared);
    // weighings are counted from `to` on, so weighings 1..`to` are not read. Already logged.
    void counterWentBack(quint32 from, quint32 to);
    // The terminal answered with its current weight (the live trend's readings).
    void weightRead(float weight);
    // What the poll cycle shows is no longer current (link down, port gone, collection stopped):
    // the trend breaks its line here.
    void valuesWentStale();
    // A weighing with this weight was stored in the table, one of `batchSize` new weighings read
    // together (more than one: weighings that waited in the ring, made earlier).
    void weighingStored(float weight, quint32 batchSize);

private:
    void fail(QStringView reason);
    void succeed();
    void stepReadWeight();
    void stepReadComponent();
    void stepReadCounters();
    void stepReadWeighing();
    void stepCheckLastWeighing();
    void stepSendCommand();
    // Ring reads in batches. A counters reply starts a batch, or goes on with the one being read:
    // it confirms the slots held since the last one, the confirmed are stored and the next slots
    // read, until the weighings the batch began with are stored or named as missed.
    void startBatch(int h, quint32 W);
    void continueBatch(int h, quint32 W);
    void finishBatch();
    // The batch ends without storing what it holds; its weighings are read again by the next.
    void dropBatch();
    // Names the weighings up to the newest whose slot the counter W shows as possibly rewritten,
    // and moves StoredCounter past them.
    void skipWeighingsGone(quint32 W);
    // Corrects and stores what the counters reply confirmed; false when a store failed.
    bool storeConfirmed(const HeldWeighings::Confirmation& confirmed);
    void showBatchProgress();
    // The command being sent is not echoed (yet); `refusal` is the terminal's exception code when
    // it refused it. Gives the command up when it was refused or written MaxCommandWrites times.
    void commandUnanswered(std::optional<quint8> refusal);
    void giveUpCommand(const QString& text);
    // The command goes out at the next send tick, also while collection is stopped.
    void startSendingCommand();
    bool storeNextWeighing(const WeighingRecord& record);
    void correctLastWeighing(float weight);
    // The table records StoredCounter without a row (the terminal's counter went back).
    void recordStoredCounter();
    // Logs `text` and tells the operator unless this kind of failure was reported already
    // (`failing`).
    void reportStorageFailure(bool& failing, const QString& text, const QString& operatorText,
                              const QString& statusText);
    void setLinkState(::LinkState state);
    // Why the exchange being handled failed, from the bytes that arrived for it.
    ReplyDiagnosis diagnoseFailure() const;
    // Tells the view, once until the next accepted reply, that its values are old.
    void markValuesStale();
    // The link is down from now on (`logLine` says why); logged when this begins the outage.
    void outageBegan(QStringView logLine);
    // How long TimerMB waits after a received byte: the 20 ms of silence that end a reply on a
    // serial line; on a line that sends in packets, nothing once the reply has the length its
    // request and its first bytes imply, a packet pause while it has not, and the silence for a
    // reply whose length cannot be known.
    int replyEndWait() const;

    PollCycleState m_state;
    LinkStatistics m_statistics;
    // RxCount when the latest request went out or the latest reply was handled: the bytes above it
    // arrived since, those below are the rejected start of this exchange's reply, kept so that the
    // rest of a reply split by a pause joins it.
    qint32 m_rxBaseline = 0;
    // The exchange going on has been counted as failed: a second rejection of its joined bytes
    // costs nothing more.
    bool m_exchangeFailed = false;
    PortSettings m_portSettings;
    SerialPort& m_port;
    PollTimers& m_timers;
    PollView& m_view;
    WeighingsSink& m_sink;
    PollSettingsWriter& m_settings;
    PollEventLog& m_log;
    ButtonAlarms& m_alarms;
    // Collection ran when the port settings dialog was opened.
    bool m_resumeAfterPortSetup = false;
    // The port settings dialog is open: the port stays closed.
    bool m_portSetup = false;
    // Storing (correcting) failed and the operator was told; cleared by the next success.
    bool m_storeFailing = false;
    bool m_correctFailing = false;
    // The table could not record a lowered StoredCounter; tried again at every counters reply
    // until it does, or until a stored weighing records the counter with its row.
    bool m_counterFailing = false;
    // The link was down since the counters were last read: time has passed unobserved, and the
    // terminal may have moved its ring on, so slots chosen from those counters may hold newer
    // weighings. Cleared by the next counters reply.
    bool m_countersStale = false;
    // A first start (nothing stored, StoredCounter 0) found the terminal's counter here: the
    // weighings up to it were recorded before this table, and are only logged when not read.
    quint32 m_recordedBeforeFirstStart = 0;
    // The view was told its values are old; cleared by the next accepted reply.
    bool m_valuesStale = false;

    // The reply the last request asks for: its function and, for a read, the byte count it
    // carries. Modbus RTU replies name no request, so a late reply to an earlier, repeated request
    // could be taken for the next one (a ring slot stored under the next number). Bytes that
    // arrive while no reply is awaited are dropped, and a reply of another shape is rejected.
    struct AwaitedReply {
        ModbusFunction function{};
        int byteCount = -1; // -1: not checked (the command write's echo)
    };
    std::optional<AwaitedReply> m_awaited;

    // The request the send step issues in a poll state: function, start address, quantity.
    struct Request {
        ModbusFunction function{};
        qint32 start = 0;
        qint32 quantity = 0;
    };
    std::optional<Request> requestOf(PollState state) const;
    // Frames and writes `request`; a port lost meanwhile is reported by the caller, once.
    SendResult send(const Request& request);
    bool m_sending = false;
    // The reply to the latest request may still come or is being handled: its timeout or its
    // silence timer runs (also for bytes that waited in the port and are taken now).
    bool exchangeInProgress();
    // Bytes received before a request goes out never join its reply.
    void dropUnhandledBytes();
    static AwaitedReply awaitedReplyOf(const Request& request);
    bool replyFitsRequest() const;
};
