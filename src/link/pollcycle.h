#pragma once

#include "base/portsettings.h"
#include "link/commandsender.h"
#include "link/linkstatistics.h"
#include "link/modbus.h"
#include "link/pollrequest.h"
#include "link/pollstate.h"
#include "link/portwait.h"
#include "link/replyframer.h"
#include "link/terminalimage.h"
#include "link/weighingcollector.h"

#include <QObject>
#include <QString>

#include <array>
#include <functional>
#include <optional>

class ButtonAlarms;
class PollEventLog;
class PollSettingsWriter;
class PollTimers;
class PollView;
class TerminalLine;
class WeighingsSink;

// Everything the poll cycle talks to. The port's byteReceived must be connected to takeReceivedByte
// by the owner; the timers' ticks to sendNextRequest, checkReplyTimeout, finishReply and retryPort
// (QtPollTimers does that).
struct PollCycleLinks {
    TerminalLine& port;
    PollTimers& timers;
    PollView& view;
    WeighingsSink& sink;
    PollSettingsWriter& settings;
    PollEventLog& log;
    ButtonAlarms& alarms;
    // Milliseconds of a clock that only runs forward; the monotonic clock when empty (the tests
    // give their own).
    std::function<qint64()> clock = {};
};

// Everything the poll cycle keeps between two handlers: its own fields and those of its parts.
// The fields carry the names the terminal's documentation and the rest of the program use; zero or
// false at start unless said otherwise.
struct PollCycleState : PollCursor, ReplyFramerState, WeighingCollectorState, CommandSenderState {
    ::LinkState LinkState = ::LinkState::NoAnswer;
    bool Polling = false;           // the operator switched collection on
    TerminalData Terminal;          // CurrentWeight, the record image, InputBits, OutputBits, ack
    quint32 FailCount = 0;          // consecutive failed exchanges
    quint32 PollCycleCount = 0;     // weight replies since the last counters read
    quint32 TotalsRefreshCount = 0; // counters replies since the last periodic re-read of totals
};

// The poll cycle with the terminal: opening the port, switching collection on and off, one request
// per TimerSend tick, and the poll state transitions after each reply. It is the scheduler over
// three parts, each of which it hands what concerns it: the ReplyFramer frames the replies out of
// the bytes received, the WeighingCollector reads new weighings in batches and stores them (each
// once the counters read after its slot show that the slot still held it; see HeldWeighings), the
// CommandSender sends the extra buttons' commands. The cycle owns the timers, the poll state, the
// component totals and the current weight, and the outage rule (from the fourth failed exchange in
// a row the link is down). A port that cannot be opened while collection is on is waited for
// (PortWait): tried again with a growing delay and at once when it appears, never at every send
// tick. Everything runs on the user-interface thread, driven by the timers and the received bytes;
// the handlers are public so tests call them directly.
//
// What the operator must be told in a box is emitted as a signal after the handler has made all
// its state changes; the receiver shows it later, never from inside the handler or a port call.
class PollCycle : public QObject {
    Q_OBJECT
public:
    // The baud rates of BaudrateIndex 0..8.
    static constexpr std::array<qint32, 9> BaudRates = {4800,  9600,  14400, 19200, 28800,
                                                        38400, 57600, 76800, 115200};
    // The name of the line the port settings choose (see PortFactory::lineOf).
    using LineResolver = std::function<QString(const PortSettings& settings)>;

    explicit PollCycle(PollCycleLinks links, QObject* parent = nullptr);
    ~PollCycle() override;

    // The port, speed, terminal and request interval to use from the next opening of the port on;
    // the interval applies at once.
    void setPortSettings(const PortSettings& settings);
    const PortSettings& portSettings() const { return m_portSettings; }
    // Who names the line the settings choose, asked at every opening of the port;
    // PortFactory::lineOf with the platform's COM devices until one is set.
    void setLineResolver(LineResolver resolveLine) { m_resolveLine = std::move(resolveLine); }
    // The clock the cycle's progress and the collector's held slots are timed by (milliseconds,
    // only differences count); the links' clock, or the platform's monotonic one, until one is set.
    void setClock(std::function<qint64()> clock);
    // The number of the last weighing stored, as the owner knows it at start-up.
    void setStoredCounter(quint32 counter);

    // Start-up, after OpenPort: switches collection on when `autoscan` is set and the port opened,
    // asks for all component totals, and brings timers and controls in line. With `awaitPort`
    // (a collector that nobody watches) collection is switched on by `autoscan` alone, and a port
    // that did not open is waited for.
    void Start(bool autoscan, bool awaitPort = false);
    // Close: collection ends without a log line, the timers stop, and no byte still arriving is
    // taken for a reply. The port stays as it is; the owner closes it.
    void Stop();

    // Opens the line the port settings name at the speed of BaudrateIndex and shows the outcome in
    // status panel 0. A BaudrateIndex outside 0..8 counts as a port that cannot be opened.
    void OpenPort();
    // Brings timers, PollState and controls in line with Polling. A press not completed yet is
    // sent while collection is stopped; an alarm's command being sent is left to the alarm's next
    // dispatch (its AlarmFired flag stays set).
    void ApplyPolling();
    // tbSuper / "Начать опрос" / "Остановить опрос": switches collection and logs it.
    void toggleCollection();
    // "Обновить данные": all component totals are read again at the next weight reply.
    void rereadComponentTotals();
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
    bool pressExtraButton(qint32 commandCode, int button = 0);
    // An alarm of button `button` (1..8) fired with command `commandCode`: switches to sending it
    // and returns true. It waits (false; the caller tries again at its next tick) while a command
    // is being sent, while a command pressed by hand has not been sent yet (which goes out first)
    // and while the port is being set up; a code outside the command list is never sent.
    bool dispatchAlarmCommand(int button, qint32 commandCode);

    // Send step: one request for the current PollState.
    void sendNextRequest();
    // One received byte.
    void takeReceivedByte(quint8 b);
    // End of a reply (TimerMB) or of a wait without reply (TimerTimeout).
    void TimerProcessMessage();
    // TimerMB tick: first takes the bytes the port already holds (the event loop may run the timer
    // before the port's read notifier), then handles the reply.
    void finishReply();
    // TimerTimeout tick: the same check; if the port did hold bytes the reply has begun after all,
    // and TimerMB ends it instead.
    void checkReplyTimeout();
    // TimerPortRetry tick: the port waited for is tried again; collection goes on when it opens.
    void retryPort();
    // Last step of the Alarm tick: restarts a stalled cycle while collection is on, and keeps the
    // next try of a port waited for armed.
    void Watchdog();

    // The port waited for while collection is on (and why it does not open).
    const PortWait& portWait() const { return m_wait; }
    // The line the last opening of the port tried ("/dev/ttyUSB0", "COM3", "tcp://host:502").
    const QString& triedLine() const { return m_triedLine; }
    bool isPortOpen() const;
    // The terminal counts as not answering: the last exchanges failed, from the fourth in a row.
    bool isTerminalSilent() const;
    // Collection is wanted (switched on, or a command being sent) and the cycle has not turned for
    // longer than `windowMs`: no send step, no exchange handled, no port tried. A cycle whose
    // collection is switched off is idle, not stuck; so is one that waits for its port while the
    // next try is armed.
    bool isStuck(qint64 windowMs) const;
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
    // The port began to be waited for, its reason changed, or the wait ended.
    void portWaitChanged();
    // The terminal answered with its current weight (the live trend's readings).
    void weightRead(float weight);
    // What the poll cycle shows is no longer current (link down, port gone, collection stopped):
    // the trend breaks its line here.
    void valuesWentStale();
    // A weighing with this weight was stored in the table, one of `batchSize` new weighings read
    // together (more than one: weighings that waited in the ring, made earlier).
    void weighingStored(float weight, quint32 batchSize);

private:
    // The reply handling: the exchange failed (its console line) or its reply was accepted.
    void fail(QStringView consoleLine);
    void succeed();
    void stepReadWeight();
    void stepReadComponent();
    void stepReadCounters();
    // The command goes out at the next send tick, also while collection is stopped.
    void startSendingCommand();
    // The command being sent ended as `end` says: the cycle goes on without it, then the operator
    // is told.
    void commandEnded(const CommandEnd& end);
    // The name of the line the port settings choose, for TerminalLine::Open.
    QString lineName() const;
    // OpenPort, then the wait told how it went: an opened port ends a wait, a port that did not
    // open while collection wants it is waited for. True when the port is open.
    bool tryOpen();
    // What follows every attempt that left the port closed while collection is on: the values are
    // old, the outage of the line begins (logged once), the port is waited for.
    void portStillClosed();
    // The cycle turned (a request sent, an exchange handled, the port tried, collection switched).
    void progressed();
    // Frames and writes `request`; a port lost meanwhile is reported by the caller, once.
    SendResult send(const PollRequest& request);
    // The reply to the latest request may still come or is being handled: its timeout or its
    // silence timer runs (also for bytes that waited in the port and are taken now).
    bool exchangeInProgress();
    void setLinkState(::LinkState state);
    // Tells the view, once until the next accepted reply, that its values are old.
    void markValuesStale();
    // The link is down from now on (`logLine` says why); logged when this begins the outage.
    void outageBegan(QStringView logLine);

    PollCycleState m_state;
    LinkStatistics m_statistics;
    PortSettings m_portSettings;
    LineResolver m_resolveLine;
    std::function<qint64()> m_clock;
    qint64 m_lastProgressMs = 0;
    // The line the last OpenPort tried, and why it left the port closed: the wait's log lines.
    QString m_triedLine;
    QString m_openFailure;
    TerminalLine& m_port;
    PollTimers& m_timers;
    PollView& m_view;
    PollEventLog& m_log;
    ReplyFramer m_framer;
    // A child as well, so that it follows the cycle to another thread.
    WeighingCollector m_collector;
    CommandSender m_sender;
    PortWait m_wait;
    // A request is being written: a loss of the port meanwhile is reported by the send step.
    bool m_sending = false;
    // Collection ran when the port settings dialog was opened.
    bool m_resumeAfterPortSetup = false;
    // The port settings dialog is open: the port stays closed.
    bool m_portSetup = false;
    // The view was told its values are old; cleared by the next accepted reply.
    bool m_valuesStale = false;
};
