// The command sender: on its own (writes counted, given up, refused, completed, an alarm's
// command), and inside the poll cycle (presses, alarms, commands while stopped or interrupted).
#include "polltransitions.h"

#include "base/appinfo.h"
#include "link/commandsender.h"

namespace {

// A sender of its own, with fakes for the buttons' alarms, the log and the view.
struct Sender {
    // Members are initialised in declaration order, so these four must stay above sender, whose
    // initialiser is built from them. The tests then read state directly to see what the sender
    // changed in it.
    CommandSenderState state;
    FakeAlarms alarms;
    FakeLog log;
    FakeView view;
    // The sender works on the shared state and the three fakes. Its pending flag, write count,
    // button and alarm fields are therefore visible to the assertions without going through the
    // sender.
    CommandSender sender{state, alarms, log, view};

    // One event of a write, as the poll cycle reports it: 'w' a write went out, 'u' it went
    // unanswered, 'r' it was refused with code 4, 'e' the echo came, 'n' another reply came, 'p'
    // the port could not take the write. How the command ended, if it did.
    std::optional<CommandEnd> event(char e) {
        // Any character not listed, 'p' included, falls to the default and counts as a write the
        // port could not take. Only the reply events ('u', 'r', 'e', 'n') and 'p' can end the
        // command; 'w' always yields no end.
        switch (e) {
        case 'w':
            sender.writeSent();
            return std::nullopt;
        case 'u':
            // Without a code the write is treated as timed out. With a code, as 'r' does below, it
            // counts as a refusal, and that 4 is what the expected texts quote as "(код ошибки
            // 4)".
            return sender.unanswered(std::nullopt);
        case 'r':
            return sender.unanswered(quint8(4));
        case 'e':
            return sender.replied(true);
        case 'n':
            return sender.replied(false);
        default:
            return sender.writeImpossible();
        }
    }
};

} // namespace

// Qt Test runs each private slot as a test, and each *_data slot fills the rows of the slot of the
// same name. The first group drives the whole poll cycle through PollHarness; the last two drive a
// bare CommandSender through Sender.
class CommandSenderTest : public QObject {
    Q_OBJECT

private slots:
    // Table of single transitions. Each row gives a starting state, optional harness setup, the
    // exact requests expected, and the state and index the cycle must reach, plus extra checks.
    void transitions_data();
    void transitions();

    void manualPress_data();
    void manualPress();
    void alarmDispatch_waitsForPendingManualCommand();
    void interruptedAlarmCommand_staysFired_andNoPressCompletesInItsName_data();
    void interruptedAlarmCommand_staysFired_andNoPressCompletesInItsName();
    void pendingPress_whenCollectionStops_isSentAsWhileStopped();
    void commandWrites_neverMoreThanThree();
    void commandGivenUp_whenThePortCannotBeOpened_saysSo_data();
    void commandGivenUp_whenThePortCannotBeOpened_saysSo();
    void completion_reenteredFromItsMessageBox();

    void pressedCommand_endsAsItsWritesGo_data();
    void pressedCommand_endsAsItsWritesGo();
    void alarmCommand_namesItsAlarm_andWaitsForAPress();
};

// The requests encode the command word as four hex digits: the code in the high byte and 01 in the
// low. So CommandCode 7 gives "0701", 0 gives "0001" and 23 gives "1701". The button text shows
// code plus one, so 7 reads "Старт Входа 8".
void CommandSenderTest::transitions_data() {
    QTest::addColumn<Transition>("t");

    // Once the row-3 read has gone out, the pending command is written. Its completion sends the
    // reads back to component row 0, which is why the expected index is 0 and not 4.
    QTest::newRow("component row with a command pending -> command")
        << Transition{.from =
                          [](PollCycleState& s) {
                              s.PollState = psReadComponent;
                              s.PollIndex = 3;
                              s.TotalsDirty = true;
                              s.CommandPending = true;
                              s.CommandCode = 7;
                          },
                      .requests = {rowRequest(3), QStringLiteral("16:2:1=0701")},
                      .state = psReadComponent,
                      .index = 0};

    // The weight read goes first, then the command, then every component row and the counters,
    // ending at the last-weighing check. The completion text goes to the view with the title and a
    // '|' separator, and to the log without them.
    QTest::newRow("weight with a command pending -> command -> completion, all totals")
        << Transition{.from =
                          [](PollCycleState& s) {
                              s.CommandPending = true;
                              s.CommandCode = 7;
                          },
                      .requests = QStringList{weightRequest(), QStringLiteral("16:2:1=0701")} +
                                  allComponentRequests() + QStringList{countersRequest()},
                      .state = psCheckLastWeighing,
                      .index = TerminalMap::ringRow(BaseHead),
                      .verify =
                          [](PollHarness& h) {
                              const QString text =
                                  QStringLiteral("Команда \"Старт Входа 8\" успешно выполнена.");
                              QCOMPARE(h.view.completed,
                                       QStringList{QStringLiteral("Сообщение РД-718/24К|") + text});
                              QCOMPARE(h.log.lines, QStringList{text});
                              QCOMPARE(h.view.cursorResets, 1);
                              QVERIFY(!h.cycle.state().CommandPending);
                              QCOMPARE(h.terminal.commands, std::vector<quint16>{0x0701});
                              QCOMPARE(int(h.view.rowOrder.size()), 16);
                          }};

    // Leaving the counters read for the command must not bump TotalsRefreshCount: it is preset to
    // 5 and still 5 afterwards.
    QTest::newRow("counters with a command pending -> command") << Transition{
        .from =
            [](PollCycleState& s) {
                s.PollState = psReadCounters;
                s.CommandPending = true;
                s.TotalsRefreshCount = 5;
            },
        .requests = {countersRequest()},
        .state = psSendCommand,
        .index = TerminalMap::CountersRow,
        .verify = [](PollHarness& h) { QCOMPARE(h.cycle.state().TotalsRefreshCount, 5u); }};

    // A pending command also preempts the check state: after the slot request, the cycle moves to
    // sending.
    QTest::newRow("check with a command pending -> command")
        << Transition{.from =
                          [](PollCycleState& s) {
                              s.PollState = psCheckLastWeighing;
                              s.PollIndex = TerminalMap::ringRow(BaseHead);
                              s.CommandPending = true;
                          },
                      .requests = {slotRequest(BaseHead)},
                      .state = psSendCommand};

    // With acknowledgements off, each write goes unanswered. After two writes the command is still
    // pending and nothing has completed, because the give-up needs a third.
    QTest::newRow("command not acknowledged -> written again")
        << Transition{.from =
                          [](PollCycleState& s) {
                              s.PollState = psSendCommand;
                              s.CommandPending = true;
                          },
                      .setup = [](PollHarness& h) { h.terminal.acknowledgeCommands = false; },
                      .requests = repeated(QStringLiteral("16:2:1=0001"), 2),
                      .state = psSendCommand,
                      .verify =
                          [](PollHarness& h) {
                              QVERIFY(h.view.completed.isEmpty());
                              QVERIFY(h.cycle.state().CommandPending);
                          }};

    // Three unanswered writes give the command up. The failure box names button 3 and the try
    // count. The cycle then resumes with the weight and component reads. The final
    // pressExtraButton shows the sender was released and takes new presses.
    QTest::newRow("command unanswered 3 times -> given up, told, back to the reads") << Transition{
        .from =
            [](PollCycleState& s) {
                s.PollState = psSendCommand;
                s.CommandPending = true;
                s.CommandCode = 7;
                s.CommandButton = 3;
            },
        .setup = [](PollHarness& h) { h.terminal.acknowledgeCommands = false; },
        .requests = QStringList{QStringLiteral("16:2:1=0701"), QStringLiteral("16:2:1=0701"),
                                QStringLiteral("16:2:1=0701"), weightRequest()} +
                    allComponentRequests(),
        .state = psReadCounters,
        .verify =
            [](PollHarness& h) {
                const QString text =
                    QStringLiteral("Команда «Старт Входа 8» кнопки №3 не выполнена: терминал "
                                   "не подтвердил её после 3 попыток.");
                QCOMPARE(h.view.failed, QStringList{AppInfo::Title + u'|' + text});
                QCOMPARE(h.log.lines, QStringList{text});
                QVERIFY(h.view.completed.isEmpty());
                QCOMPARE(h.view.cursorResets, 1);
                QVERIFY(!h.cycle.state().CommandPending);
                QCOMPARE(h.terminal.commands.size(), size_t(3));
                // A later press is taken again.
                QVERIFY(h.cycle.pressExtraButton(2, 1));
            }};

    // A refusal from our own unit ends the command after one write. failCountAfter records
    // FailCount after each exchange: 1 after the refusal, then 0 once the weight reply is
    // accepted.
    QTest::newRow("command refused by the terminal -> given up at once") << Transition{
        .from =
            [](PollCycleState& s) {
                s.PollState = psSendCommand;
                s.CommandPending = true;
                s.CommandCode = 0;
            },
        .setup = [](PollHarness& h) { h.terminal.refuseCommands = 4; },
        .requests = {QStringLiteral("16:2:1=0001"), weightRequest()},
        .state = psReadComponent,
        .index = 0,
        .verify =
            [](PollHarness& h) {
                QCOMPARE(h.view.failed,
                         QStringList{AppInfo::Title +
                                     QStringLiteral("|Команда «Старт Входа 1» не выполнена: "
                                                    "терминал отказался её выполнить (код "
                                                    "ошибки 4).")});
                QCOMPARE(h.terminal.commands.size(), size_t(1));
                // The refusal's bytes spoil nothing: the weight reply is taken.
                QCOMPARE(h.failCountAfter, (std::vector<quint32>{1, 0}));
                QCOMPARE(h.view.weightText, QStringLiteral("12.5"));
            }};

    // The refusal here carries reply address 2, so it is not taken as ours. It counts as one
    // failed exchange (FailCount 1), and the command stays pending to be written again.
    QTest::newRow("another unit's refusal on the line -> not ours, written again")
        << Transition{.from =
                          [](PollCycleState& s) {
                              s.PollState = psSendCommand;
                              s.CommandPending = true;
                          },
                      .setup =
                          [](PollHarness& h) {
                              h.terminal.refuseCommands = 4;
                              h.terminal.replyAddress = 2;
                          },
                      .requests = {QStringLiteral("16:2:1=0001")},
                      .state = psSendCommand,
                      .verify =
                          [](PollHarness& h) {
                              QVERIFY(h.view.failed.isEmpty());
                              QVERIFY(h.cycle.state().CommandPending);
                              QCOMPARE(h.cycle.state().FailCount, 1u);
                          }};

    // With Polling false and the send timer running, an alarm command still gets all three writes.
    // After the third drop the cycle idles and stops the timer. It clears button 2's alarm even
    // though the command failed, and resets AlarmButton.
    QTest::newRow("alarm command unanswered while stopped -> given up, idle, alarm released")
        << Transition{.from =
                          [](PollCycleState& s) {
                              s.Polling = false;
                              s.PollState = psSendCommand;
                              s.CommandCode = 5;
                              s.AlarmButton = 2;
                              s.CommandButton = 2;
                          },
                      .setup = [](PollHarness& h) { h.timers.start(PollTimer::TimerSend); },
                      .requests = repeated(QStringLiteral("16:2:1=0501"), 3),
                      .replies = {Reply::Drop, Reply::Drop, Reply::Drop},
                      .state = psIdle,
                      .verify =
                          [](PollHarness& h) {
                              // Written three times though collection is stopped, then no more.
                              QCOMPARE(h.view.failed.size(), 1);
                              QVERIFY(h.view.failed[0].contains(u"кнопки №2 не выполнена"));
                              QVERIFY(!h.timers.isActive(PollTimer::TimerSend));
                              QCOMPARE(h.alarms.cleared, std::vector<int>{2});
                              QCOMPARE(h.cycle.state().AlarmButton, 0);
                          }};

    // Codes 24 and -1 by press, and 256 by alarm, are all refused before anything changes. The
    // cycle goes on with its ordinary weight read, with no busy box and nothing pending.
    QTest::newRow("a Command outside 0..23 is never sent, by press or by alarm")
        << Transition{.setup =
                          [](PollHarness& h) {
                              QVERIFY(!h.cycle.pressExtraButton(24, 3));
                              QVERIFY(!h.cycle.pressExtraButton(-1, 3));
                              QVERIFY(!h.cycle.dispatchAlarmCommand(3, 256));
                          },
                      .requests = {weightRequest()},
                      .state = psReadWeight,
                      .verify =
                          [](PollHarness& h) {
                              QVERIFY(!h.cycle.state().CommandPending);
                              QCOMPARE(h.cycle.state().AlarmButton, 0);
                              QCOMPARE(h.view.busyBoxes, 0);
                              QVERIFY(h.terminal.commands.empty());
                          }};

    // Code 23 is the top of the accepted range: its word is 0x1701 and its text "Старт Входа 24".
    // Since collection is stopped, the acknowledgement leaves the cycle idle with the send timer
    // off instead of resuming reads.
    QTest::newRow("command acknowledged while stopped -> idle, send timer off") << Transition{
        .from =
            [](PollCycleState& s) {
                s.Polling = false;
                s.PollState = psSendCommand;
                s.CommandCode = 23;
            },
        .requests = {QStringLiteral("16:2:1=1701")},
        .state = psIdle,
        .verify =
            [](PollHarness& h) {
                QVERIFY(!h.timers.isActive(PollTimer::TimerSend));
                QCOMPARE(h.view.completed.size(), 1);
                QVERIFY(h.view.completed[0].endsWith(u"\"Старт Входа 24\" успешно выполнена."));
            }};

    // These alarm flags select the daily form. Its text gives the time as hours and minutes padded
    // to two digits, so 8 and 30 print as "[08:30]". The alarm line is joined to the usual
    // completion text by a newline, and the combined text goes to both log and view.
    QTest::newRow("command of the daily alarm of button 3")
        << Transition{.from =
                          [](PollCycleState& s) {
                              s.PollState = psSendCommand;
                              s.AlarmButton = 3;
                          },
                      .setup =
                          [](PollHarness& h) {
                              ButtonAlarm alarm;
                              alarm.flags = {true, true, false};
                              alarm.AlarmHours = 8;
                              alarm.AlarmMinutes = 30;
                              h.alarms.alarms[3] = alarm;
                          },
                      .requests = {QStringLiteral("16:2:1=0001")},
                      .state = psReadComponent,
                      .index = 0,
                      .verify =
                          [](PollHarness& h) {
                              const QString text =
                                  QStringLiteral("Активация кнопки №3 по таймеру в [08:30]\n"
                                                 "Команда \"Старт Входа 1\" успешно выполнена.");
                              QCOMPARE(h.log.lines, QStringList{text});
                              QCOMPARE(h.view.completed,
                                       QStringList{QStringLiteral("Сообщение РД-718/24К|") + text});
                              QCOMPARE(h.alarms.cleared, std::vector<int>{3});
                              QCOMPARE(h.cycle.state().AlarmButton, 0);
                          }};

    // These flags select the one-time form, which prints the alarm's full date and time. The
    // expected string is built with the same system-locale format as the sender uses, so the month
    // name matches on any machine.
    QTest::newRow("command of the one-time alarm of button 2") << Transition{
        .from =
            [](PollCycleState& s) {
                s.PollState = psSendCommand;
                s.AlarmButton = 2;
            },
        .setup =
            [](PollHarness& h) {
                ButtonAlarm alarm;
                alarm.flags = {true, false, true};
                alarm.DateTime = QDateTime(QDate(2010, 9, 14), QTime(15, 0));
                h.alarms.alarms[2] = alarm;
            },
        .requests = {QStringLiteral("16:2:1=0001")},
        .state = psReadComponent,
        .index = 0,
        .verify =
            [](PollHarness& h) {
                const QString when = QLocale::system().toString(
                    QDateTime(QDate(2010, 9, 14), QTime(15, 0)), u"dd MMMM yyyy hh:mm");
                QCOMPARE(h.log.lines,
                         QStringList{QStringLiteral("Активация кнопки №2 по таймеру [%1]\n"
                                                    "Команда \"Старт Входа 1\" успешно выполнена.")
                                         .arg(when)});
            }};
}

// Every row goes through the shared runTransition helper, which applies from and setup, runs the
// exchanges and compares requests, state and index before calling verify.
void CommandSenderTest::transitions() {
    QFETCH(Transition, t);
    runTransition(t);
}

// Columns are the state at the press, whether it is taken, the state after it, and whether the
// send timer starts.
void CommandSenderTest::manualPress_data() {
    QTest::addColumn<PollState>("stateBefore");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<PollState>("stateAfter");
    QTest::addColumn<bool>("sendTimerStarted");

    QTest::newRow("stopped: sent at the next tick") << psIdle << true << psSendCommand << true;
    QTest::newRow("collecting: only marked pending")
        << psReadCounters << true << psReadCounters << false;
    QTest::newRow("a command is being sent: refused")
        << psSendCommand << false << psSendCommand << false;
}

void CommandSenderTest::manualPress() {
    QFETCH(PollState, stateBefore);
    QFETCH(bool, accepted);
    QFETCH(PollState, stateAfter);
    QFETCH(bool, sendTimerStarted);

    // The state is preset to values a press must overwrite: code 2, RxCount 4, acknowledged true.
    // That way each assertion shows whether the press touched it.
    PollHarness h;
    h.change([stateBefore](PollCycleState& s) {
        s.PollState = stateBefore;
        s.CommandCode = 2;
        s.RxCount = 4;
        s.Terminal.CommandAcknowledged = true;
    });
    // A single-argument press is given code 5. An accepted press stores the code and clears the
    // acknowledged flag; a refused one leaves all three preset values alone and shows one busy
    // box.
    QCOMPARE(h.cycle.pressExtraButton(5), accepted);

    QCOMPARE(h.cycle.state().PollState, stateAfter);
    QCOMPARE(h.timers.isActive(PollTimer::TimerSend), sendTimerStarted);
    // RxCount is reset only when the press starts sending from idle. While collecting, the press
    // is only marked pending and the counter keeps its 4.
    QCOMPARE(h.cycle.state().RxCount, stateBefore == psIdle ? 0 : 4);
    QCOMPARE(h.cycle.state().CommandPending, accepted);
    QCOMPARE(h.cycle.state().CommandCode, accepted ? 5 : 2);
    QCOMPARE(h.cycle.state().Terminal.CommandAcknowledged, !accepted);
    QCOMPARE(h.view.busyBoxes, accepted ? 0 : 1);
    QCOMPARE(h.cycle.state().AlarmButton, 0);
}

// The operator's press is never replaced by an alarm that fires meanwhile: it goes out first and
// its completion names its own command; the alarm follows at the next tick.
void CommandSenderTest::alarmDispatch_waitsForPendingManualCommand() {
    // Order of events: press with code 1 for button 2, alarm refused, weight read, press command,
    // its echo, alarm accepted, alarm command. The third request "0601" is the alarm's code 6, and
    // its text shows button 4 and "Входа 7".
    PollHarness h;
    baseline(h);
    QVERIFY(h.cycle.pressExtraButton(1, 2)); // pending while the cycle reads the weight
    // An alarm refused because a press is pending changes nothing. The code stays 1 and
    // AlarmButton stays 0, so the press completes under its own text.
    QVERIFY(!h.cycle.dispatchAlarmCommand(4, 6));
    QCOMPARE(h.cycle.state().PollState, psReadWeight);
    QCOMPARE(h.cycle.state().CommandCode, 1);
    QCOMPARE(h.cycle.state().AlarmButton, 0);

    h.exchange();                                 // the weight, then the press's command
    QVERIFY(!h.cycle.dispatchAlarmCommand(4, 6)); // waits while a command is being sent
    h.exchange();
    QCOMPARE(h.view.completed,
             QStringList{QStringLiteral("Сообщение РД-718/24К|Команда \"Старт Входа 2\" "
                                        "успешно выполнена.")});

    // Only once the press has completed does the same alarm dispatch succeed. The harness relies
    // on the caller retrying at the alarm's next tick.
    QVERIFY(h.cycle.dispatchAlarmCommand(4, 6)); // the alarm's next tick
    h.exchange();
    QCOMPARE(h.requests, (QStringList{weightRequest(), QStringLiteral("16:2:1=0101"),
                                      QStringLiteral("16:2:1=0601")}));
    QCOMPARE(h.view.completed.size(), 2);
    QVERIFY(h.view.completed[1].contains(u"Активация кнопки №4\nКоманда \"Старт Входа 7\""));

    // Pressed, then collection stopped before it went out: the press goes out first.
    QVERIFY(h.cycle.pressExtraButton(2, 3));
    // Stopping collection with the press still pending sends the cycle straight to the command.
    // The alarm keeps being refused until that command's echo leaves the cycle idle.
    h.cycle.toggleCollection();
    QVERIFY(!h.cycle.dispatchAlarmCommand(4, 6));
    h.exchange();
    QCOMPARE(h.requests.last(), QStringLiteral("16:2:1=0201"));
    QCOMPARE(h.cycle.state().PollState, psIdle);
    QVERIFY(h.cycle.dispatchAlarmCommand(4, 6));
}

// An alarm's command is written, and before its echo the operator stops or starts collection or
// sets up the port: the alarm stays fired for its next dispatch, a press made meanwhile completes
// as a press (its own text, the alarm's flag untouched), and the alarm's late echo completes
// nothing.
void CommandSenderTest::interruptedAlarmCommand_staysFired_andNoPressCompletesInItsName_data() {
    // collecting chooses whether the alarm command is written during collection or while stopped.
    // interrupt is the operator action that cuts in before the echo arrives.
    QTest::addColumn<bool>("collecting");
    QTest::addColumn<CycleAction>("interrupt");

    const CycleAction switchCollection = [](PollCycle& c) { c.toggleCollection(); };
    QTest::newRow("collection stopped") << true << switchCollection;
    QTest::newRow("collection started (the command was sent while stopped)")
        << false << switchCollection;
    QTest::newRow("port set up") << true << CycleAction([](PollCycle& c) {
        c.beginPortSetup();
        c.endPortSetup();
    });
}

void CommandSenderTest::interruptedAlarmCommand_staysFired_andNoPressCompletesInItsName() {
    QFETCH(bool, collecting);
    QFETCH(CycleAction, interrupt);
    PollHarness h;
    baseline(h);
    if (!collecting)
        h.change([](PollCycleState& s) {
            s.Polling = false;
            s.PollState = psIdle;
        });
    ButtonAlarm alarm;
    alarm.flags = {true, true, false};
    h.alarms.alarms[3] = alarm;

    QVERIFY(h.cycle.dispatchAlarmCommand(3, 6));
    // Clearing first makes written() hold exactly the alarm's frame. That frame is replayed as the
    // late echo below.
    h.port.clearWritten();
    h.cycle.sendNextRequest();
    const std::vector<quint8> alarmWrite = h.port.written();
    QCOMPARE(PollHarness::describe(alarmWrite), QStringLiteral("16:2:1=0601"));

    // The interrupt comes after the write but before any reply. The press that follows gets code
    // 1, with 5 as its other argument, and must not inherit the alarm's identity.
    interrupt(h.cycle);
    QVERIFY(h.cycle.pressExtraButton(1, 5));
    h.port.feed(h.terminal.reply(alarmWrite)); // the alarm's echo, late
    // The fed bytes are only handled when the message timer's handler runs, so the test calls it
    // by hand when that timer is active.
    if (h.timers.isActive(PollTimer::TimerMB))
        h.cycle.TimerProcessMessage();
    // The loop is bounded at three exchanges, so a cycle that never completes fails the compare
    // below instead of hanging.
    for (int i = 0; i < 3 && h.view.completed.isEmpty(); ++i)
        h.exchange();

    // Only the press completes, with code 1 shown as "Входа 2". The late echo of 0x0601 produces
    // no completion, and no alarm is cleared, so button 3 stays fired.
    QCOMPARE(h.view.completed,
             QStringList{QStringLiteral("Сообщение РД-718/24К|Команда \"Старт Входа 2\" "
                                        "успешно выполнена.")});
    QCOMPARE(h.terminal.commands, (std::vector<quint16>{0x0601, 0x0101}));
    QVERIFY(h.alarms.cleared.empty());
    // The alarm's next tick dispatches it again.
    QVERIFY(h.cycle.dispatchAlarmCommand(3, 6));
    QCOMPARE(h.cycle.state().AlarmButton, 3);
}

// Pressed while collecting, then collection stopped before the command went out: it is sent as a
// press made while stopped, and given up after three unanswered writes like one.
void CommandSenderTest::pendingPress_whenCollectionStops_isSentAsWhileStopped() {
    PollHarness h;
    baseline(h);
    // Commands go unanswered here, so the press can only end by being given up after three writes.
    h.terminal.acknowledgeCommands = false;
    QVERIFY(h.cycle.pressExtraButton(4, 2));
    QCOMPARE(h.cycle.state().PollState, psReadWeight);
    // Toggling while the press is still pending switches the cycle at once to sending: the send
    // timer starts and the link reports Stopped.
    h.cycle.toggleCollection();
    QCOMPARE(h.cycle.state().PollState, psSendCommand);
    QVERIFY(h.timers.isActive(PollTimer::TimerSend));
    QCOMPARE(h.cycle.state().LinkState, LinkState::Stopped);

    for (int i = 0; i < 3; ++i)
        h.exchange(Reply::Drop);
    // All three dropped exchanges write the same word: code 4 gives "0401". After the give-up the
    // cycle idles with the timer off, because collection is stopped.
    QCOMPARE(h.requests, repeated(QStringLiteral("16:2:1=0401"), 3));
    QCOMPARE(h.view.failed.size(), 1);
    QVERIFY(h.view.failed[0].contains(u"кнопки №2 не выполнена"));
    QCOMPARE(h.cycle.state().PollState, psIdle);
    QVERIFY(!h.cycle.state().CommandPending);
    QVERIFY(!h.timers.isActive(PollTimer::TimerSend));
    QCOMPARE(h.view.cursorResets, 1);
}

// A loaded machine can run the send tick before the previous write's timeout: still no more
// than three writes go out; the next tick gives the command up and reads again.
void CommandSenderTest::commandWrites_neverMoreThanThree() {
    PollHarness h;
    baseline(h);
    h.change([](PollCycleState& s) {
        s.PollState = psSendCommand;
        s.CommandPending = true;
        s.CommandCode = 7;
    });
    // Five ticks each send and then check the timeout immediately, simulating a send tick that
    // outruns the reply timeout.
    h.port.clearWritten();
    for (int tick = 0; tick < 5; ++tick) {
        h.cycle.sendNextRequest();
        h.cycle.checkReplyTimeout();
    }
    const std::vector<quint8>& written = h.port.written();
    // Size of one command frame in bytes. The two frames after the three commands are 8 bytes
    // each, so 3 * 11 + 2 * 8 = 49 bytes in all.
    constexpr size_t CommandFrame = 11;
    QCOMPARE(written.size(), 3 * CommandFrame + 2 * 8);
    // The second byte distinguishes frames: 16 in each command frame and 3 in the first frame
    // after them. This shows the fourth tick went back to reading instead of writing a fourth
    // command.
    for (size_t frame = 0; frame < 3; ++frame)
        QCOMPARE(written[frame * CommandFrame + 1], quint8(16));
    QCOMPARE(written[3 * CommandFrame + 1], quint8(3));
    QCOMPARE(h.view.failed.size(), 1);
    QCOMPARE(h.cycle.state().PollState, psReadWeight);
}

// The third try of a command finds the port gone: no answer can come, so the command is given up
// at once, and the box says the port could not be opened, not that the terminal kept silent.
void CommandSenderTest::commandGivenUp_whenThePortCannotBeOpened_saysSo_data() {
    // Each row sets how many writes already went unanswered before the port is lost. The remaining
    // tries, up to MaxCommandWrites, find the port unopenable.
    QTest::addColumn<int>("writtenBefore"); // writes that went out unanswered before the port went
    QTest::newRow("the port gone from the start") << 0;
    QTest::newRow("the port gone after two unanswered writes") << 2;
}

void CommandSenderTest::commandGivenUp_whenThePortCannotBeOpened_saysSo() {
    QFETCH(int, writtenBefore);
    PollHarness h;
    baseline(h);
    h.change([](PollCycleState& s) {
        s.PollState = psSendCommand;
        s.CommandPending = true;
        s.CommandButton = 2;
    });
    for (int i = 0; i < writtenBefore; ++i)
        h.exchange(Reply::Drop);
    // With opening failing and the connection lost, no later try can reach the terminal. Clearing
    // the write buffer then lets the test show nothing was written.
    h.port.setOpenResult(false);
    h.port.simulateLoss();
    h.port.clearWritten();
    // Each tick counts as a try even though nothing goes out. The failure must not appear before
    // the last allowed try, so the view is checked empty before every send.
    for (int tick = writtenBefore; tick < MaxCommandWrites; ++tick) {
        QVERIFY(h.view.failed.isEmpty());
        h.cycle.sendNextRequest();
    }

    const QString text = QStringLiteral("Команда «Старт Входа 1» кнопки №2 не выполнена: не "
                                        "удалось открыть последовательный порт.");
    // The text names the port, not the terminal's silence, even in the row where two writes had
    // already gone unanswered.
    QCOMPARE(h.view.failed, QStringList{AppInfo::Title + u'|' + text});
    QCOMPARE(h.log.lines.last(), text);
    QVERIFY(h.port.written().empty());
    QVERIFY(!h.cycle.state().CommandPending);
    QCOMPARE(h.cycle.state().PollState, psReadWeight);
    QCOMPARE(h.view.cursorResets, 1);
}

void CommandSenderTest::completion_reenteredFromItsMessageBox() {
    PollHarness h;
    baseline(h);
    h.change([](PollCycleState& s) {
        s.PollState = psSendCommand;
        s.CommandPending = true;
        s.AlarmButton = 1;
    });
    // A daily alarm on button 1 owns the pending command, so its completion must also clear that
    // alarm, exactly once.
    ButtonAlarm alarm;
    alarm.flags = {true, true, false};
    h.alarms.alarms[1] = alarm;

    int nested = 0;
    // The view calls this while the completion box is open. By then the cycle must have reset to
    // component row 0, dropped the command and alarm, logged once and reset the cursor.
    h.view.onCommandCompleted = [&] {
        // While the box is open everything is settled already...
        QCOMPARE(h.cycle.state().PollState, psReadComponent);
        QCOMPARE(h.cycle.state().PollIndex, 0);
        QVERIFY(h.cycle.state().TotalsDirty);
        QVERIFY(!h.cycle.state().CommandPending);
        QCOMPARE(h.cycle.state().AlarmButton, 0);
        QCOMPARE(h.log.lines.size(), 1);
        QCOMPARE(h.view.cursorResets, 1);
        // ...and the cycle goes on: the next request and its reply are handled inside it.
        if (++nested == 1) {
            h.exchange();
            h.exchange();
        }
    };
    // One outer exchange delivers the command's echo. The rest happens inside the handler, which
    // is why the request list ends at row 1 and PollIndex is 2.
    h.exchange();

    QCOMPARE(nested, 1);
    QCOMPARE(h.requests,
             (QStringList{QStringLiteral("16:2:1=0001"), rowRequest(0), rowRequest(1)}));
    QCOMPARE(h.cycle.state().PollState, psReadComponent);
    QCOMPARE(h.cycle.state().PollIndex, 2);
    QCOMPARE(h.view.rowOrder, (std::vector<int>{0, 1}));
    QCOMPARE(h.view.completed.size(), 1);
    QCOMPARE(h.alarms.cleared, std::vector<int>{1});
    QCOMPARE(h.log.lines.size(), 1);
}

void CommandSenderTest::pressedCommand_endsAsItsWritesGo_data() {
    // Each character is one Sender::event in order, and endsAt is the zero-based index of the
    // event expected to end the command. In "wnwnwe", the echo at index 5 ends it after two other
    // replies.
    QTest::addColumn<QString>("events"); // see Sender::event
    QTest::addColumn<int>("endsAt");     // the event that ends it; -1: still pending
    QTest::addColumn<bool>("completed");
    QTest::addColumn<QString>("text");

    const QString done = QStringLiteral("Команда \"Старт Входа 8\" успешно выполнена.");
    const QString notDone = QStringLiteral("Команда «Старт Входа 8» кнопки №3 не выполнена: ");
    QTest::newRow("echoed at the first write") << "we" << 1 << true << done;
    QTest::newRow("another reply: written again, then echoed") << "wnwnwe" << 5 << true << done;
    QTest::newRow("unanswered twice: still pending") << "wuwu" << -1 << false << QString();
    QTest::newRow("unanswered three times: given up")
        << "wuwuwu" << 5 << false
        << notDone + QStringLiteral("терминал не подтвердил её после 3 попыток.");
    QTest::newRow("refused: given up at once")
        << "wr" << 1 << false
        << notDone + QStringLiteral("терминал отказался её выполнить (код ошибки 4).");
    // Three writes the port cannot take end the command at the third, index 2, with no 'w' ever
    // sent.
    QTest::newRow("the port cannot take it three times")
        << "ppp" << 2 << false
        << notDone + QStringLiteral("не удалось открыть последовательный порт.");
    // After two unanswered writes a single impossible write ends the command, at index 4: the port
    // failure is final whatever the count.
    QTest::newRow("the port gone after two unanswered writes")
        << "wuwup" << 4 << false
        << notDone + QStringLiteral("не удалось открыть последовательный порт.");
}

void CommandSenderTest::pressedCommand_endsAsItsWritesGo() {
    QFETCH(QString, events);
    QFETCH(int, endsAt);
    QFETCH(bool, completed);
    QFETCH(QString, text);

    Sender s;
    // Code 7 for button 3: the word is 0x0701, and the texts read "Входа 8" and "кнопки №3".
    s.sender.press(7, 3);
    QVERIFY(s.sender.pending());
    QCOMPARE(s.sender.commandWord(), quint16(0x0701));
    std::optional<CommandEnd> end;
    for (int i = 0; i < events.size(); ++i) {
        // The event strings are plain ASCII, so narrowing the QChar's code to char is exact. The
        // compare fails on any end before or after endsAt.
        end = s.event(char(events.at(i).unicode()));
        QCOMPARE(end.has_value(), i == endsAt);
        if (end)
            break;
    }
    QCOMPARE(s.sender.pending(), endsAt < 0);
    // An unfinished command has written nothing to the log yet.
    if (endsAt < 0) {
        QVERIFY(s.log.lines.isEmpty());
        return;
    }
    QCOMPARE(end->completed, completed);
    QCOMPARE(end->text, text);
    QCOMPARE(s.log.lines, QStringList{text});
    QCOMPARE(s.view.cursorResets, 1);
    // Whatever the outcome, an ended press clears the write count and the button and resets the
    // cursor once. It clears no alarm, because no alarm owned it.
    QCOMPARE(s.state.CommandWrites, 0u);
    QCOMPARE(s.state.CommandButton, 0);
    QVERIFY(s.alarms.cleared.empty());
}

// An alarm's command waits while a press is pending; its completion names the alarm and clears
// its fired flag. Cut short by a restart it is left to the alarm's next dispatch: the flag stays.
void CommandSenderTest::alarmCommand_namesItsAlarm_andWaitsForAPress() {
    // While a press is pending, takeAlarm returns false and leaves CommandCode and AlarmButton as
    // the press set them.
    Sender pressed;
    pressed.sender.press(1, 2);
    QVERIFY(!pressed.sender.takeAlarm(4, 6));
    QCOMPARE(pressed.state.CommandCode, 1);
    QCOMPARE(pressed.state.AlarmButton, 0);

    Sender s;
    ButtonAlarm daily;
    daily.flags = {true, true, false};
    daily.AlarmHours = 8;
    daily.AlarmMinutes = 30;
    s.alarms.alarms[3] = daily;
    // An alarm command is not reported by pending(), which covers presses only, so a press made
    // during it is still taken first.
    QVERIFY(s.sender.takeAlarm(3, 0));
    QVERIFY(!s.sender.pending()); // a press made now still goes first
    s.sender.writeSent();
    // The echo completes the alarm's command. The text starts with the daily alarm line for button
    // 3 at 08:30, then code 0 as "Входа 1", and button 3's alarm is cleared.
    const std::optional<CommandEnd> end = s.sender.replied(true);
    QVERIFY(end && end->completed);
    QCOMPARE(end->text, QStringLiteral("Активация кнопки №3 по таймеру в [08:30]\n"
                                       "Команда \"Старт Входа 1\" успешно выполнена."));
    QCOMPARE(s.alarms.cleared, std::vector<int>{3});
    QCOMPARE(s.state.AlarmButton, 0);

    QVERIFY(s.sender.takeAlarm(2, 5));
    s.sender.writeSent();
    // restart drops the alarm command after its write: button, write count and AlarmButton are
    // zeroed, but button 2's alarm is not cleared. It stays fired for its next dispatch, and only
    // the earlier clear of button 3 is recorded.
    s.sender.restart();
    QCOMPARE(s.state.AlarmButton, 0);
    QCOMPARE(s.state.CommandButton, 0);
    QCOMPARE(s.state.CommandWrites, 0u);
    QCOMPARE(s.alarms.cleared, std::vector<int>{3});
}

// Qt's macro builds a main that runs these tests under a QCoreApplication, with no widgets.
QTEST_GUILESS_MAIN(CommandSenderTest)
#include "tst_commandsender.moc"
