// The poll cycle's own steps, driven by hand: the weight, coils, inputs and totals reads and when
// the counters come, the send step and the end of a reply, the outage rule, opening the port and
// waiting for one that does not open, switching collection and the port dialog, what is shown as
// old, and when the cycle counts as stuck. The parts' own transitions are in the tests of each
// part.
#include "polltransitions.h"

class PollCycleTest : public QObject {
    Q_OBJECT

private slots:
    void transitions_data();
    void transitions();

    void sendStep_armsTimeoutEvenWhenNothingIsSent();
    void sendStep_refusedByte_tracesPartialFrameAndReopensNextTick();
    void sendStep_skippedWhileTheReplyIsStillPossible_data();
    void sendStep_skippedWhileTheReplyIsStillPossible();
    void bytesLeftByAStop_holdNoSendStepUp();
    void replyEnd_restartsSendTimerOnlyWhileCollecting();
    void watchdog_restartsStalledCycle();
    void openPort_data();
    void openPort();
    void collectionSwitch_logsAndAppliesState();
    void startWithUnavailablePort_startsOnceThePortOpens();
    void unattendedStartWithoutPort_waitsAndCollectsTheMomentItOpens();
    void portLostWhileCollecting_triedByTheWaitNotAtEverySendTick();
    void waitEndsWithoutAWord_whenCollectionStops_andRestartsWithNewSettings();
    void stuck_onlyWhileCollectionIsWantedAndNothingTurns_data();
    void stuck_onlyWhileCollectionIsWantedAndNothingTurns();
    void clockSet_timesTheHeldSlotsToo();
    void portSetup_stopsReopensAndResumes();
    void staleValues_markedWhenTheLinkGoesDownOrCollectionStops();
    void staleValues_allTotalsReadAtTheFirstGoodReply_data();
    void staleValues_allTotalsReadAtTheFirstGoodReply();
};

void PollCycleTest::transitions_data() {
    QTest::addColumn<Transition>("t");

    QTest::newRow("weight -> weight, shows it and counts the cycle") << Transition{
        .requests = {weightRequest()}, .state = psReadWeight, .verify = [](PollHarness& h) {
            QCOMPARE(h.view.weightText, QStringLiteral("12.5"));
            QCOMPARE(h.cycle.state().PollCycleCount, 1u);
            QCOMPARE(h.view.linkStatus.last(), LinkStatusCollecting.toString());
            QCOMPARE(h.view.linkState, LinkState::Exchanging);
            QVERIFY(h.view.lamp);
        }};

    QTest::newRow("weight -> coils at 2 (ticked) -> weight")
        << Transition{.from = [](PollCycleState& s) { s.PollCycleCount = 1; },
                      .requests = {weightRequest(), QStringLiteral("1:0:8")},
                      .state = psReadWeight,
                      .verify =
                          [](PollHarness& h) {
                              QCOMPARE(h.view.outputs, std::vector<quint8>{0xA5});
                              QVERIFY(h.view.inputs.empty());
                          }};

    QTest::newRow("weight -> inputs at 5 (ticked) -> weight")
        << Transition{.from = [](PollCycleState& s) { s.PollCycleCount = 4; },
                      .requests = {weightRequest(), QStringLiteral("2:0:8")},
                      .state = psReadWeight,
                      .verify =
                          [](PollHarness& h) {
                              QCOMPARE(h.view.inputs, std::vector<quint8>{0x3C});
                              QVERIFY(h.view.outputs.empty());
                          }};

    QTest::newRow("not ticked: no coils at 2, no inputs at 5") << Transition{
        .from = [](PollCycleState& s) { s.PollCycleCount = 1; },
        .setup = [](PollHarness& h) { h.view.ioTicked = false; },
        .requests = repeated(weightRequest(), 5),
        .state = psReadWeight,
        .verify = [](PollHarness& h) { QCOMPARE(h.cycle.state().PollCycleCount, 6u); }};

    QTest::newRow("weight -> counters at 8 -> check of the newest slot") << Transition{
        .from = [](PollCycleState& s) { s.PollCycleCount = 7; },
        .requests = {weightRequest(), countersRequest()},
        .state = psCheckLastWeighing,
        .index = TerminalMap::ringRow(BaseHead),
        .verify = [](PollHarness& h) { QCOMPARE(h.cycle.state().PollCycleCount, 0u); }};

    QTest::newRow("weight -> all 16 component rows -> counters") << Transition{
        .from = [](PollCycleState& s) { s.TotalsDirty = true; },
        .requests =
            QStringList{weightRequest()} + allComponentRequests() + QStringList{countersRequest()},
        .state = psCheckLastWeighing,
        .index = TerminalMap::ringRow(BaseHead),
        .verify =
            [](PollHarness& h) {
                QCOMPARE(h.view.rowOrder, rowRange(0, 15));
                QCOMPARE(h.view.componentRows[0].sum, QStringLiteral("100.5"));
                QCOMPARE(h.view.componentRows[15].count, QStringLiteral("45"));
                QCOMPARE(h.view.componentRows[4].date,
                         QStringLiteral("05 Сентябрь 2010, 04:03:09"));
                QVERIFY(h.view.linkStatus.contains(LinkStatusReadingTotals.toString()));
                QVERIFY(!h.cycle.state().TotalsDirty);
            }};

    QTest::newRow("one component row (not dirty) -> weight")
        << Transition{.from =
                          [](PollCycleState& s) {
                              s.PollState = psReadComponent;
                              s.PollIndex = 5;
                          },
                      .requests = {rowRequest(5)},
                      .state = psReadWeight,
                      .index = 6,
                      .verify =
                          [](PollHarness& h) {
                              QCOMPARE(h.view.rowOrder, std::vector<int>{5});
                              QCOMPARE(h.view.componentRows[5].sum, QStringLiteral("600.5"));
                          }};

    QTest::newRow("every 102nd counters reply asks for all totals")
        << Transition{.from =
                          [](PollCycleState& s) {
                              s.PollState = psReadCounters;
                              s.TotalsRefreshCount = 101;
                          },
                      .requests = {countersRequest()},
                      .state = psCheckLastWeighing,
                      .index = TerminalMap::ringRow(BaseHead),
                      .verify =
                          [](PollHarness& h) {
                              QVERIFY(h.cycle.state().TotalsDirty);
                              QCOMPARE(h.cycle.state().TotalsRefreshCount, 0u);
                          }};

    QTest::newRow("4 missing replies: down and logged once; the 5th logs resumed") << Transition{
        .requests = repeated(weightRequest(), 5),
        .replies = {Reply::Drop, Reply::Drop, Reply::Drop, Reply::Drop},
        .state = psReadComponent, // the link was down: all totals follow
        .verify = [](PollHarness& h) {
            using enum LinkState;
            QCOMPARE(h.linkStateAfter, (std::vector<LinkState>{Exchanging, Exchanging, Exchanging,
                                                               NoAnswer, Exchanging}));
            QCOMPARE(h.failCountAfter, (std::vector<quint32>{1, 2, 3, 4, 0}));
            QCOMPARE(h.view.console.count(ConsoleNoResponse.toString()), 4);
            QCOMPARE(h.log.lines, (QStringList{LogNoResponse.toString(), LogResumed.toString()}));
            QCOMPARE(h.view.linkStatus,
                     (QStringList{LinkStatusNoAnswer.toString(), LinkStatusCollecting.toString()}));
        }};

    // A rejected reply costs its own exchange only: the next request goes out with the buffer
    // emptied (the bytes counted as dropped), and the good replies after it are taken.
    const auto oneBadReply = [](Reply bad) {
        return Transition{
            .requests = {weightRequest(), weightRequest(), weightRequest(), QStringLiteral("1:0:8"),
                         weightRequest()},
            .replies = {bad},
            .state = psReadWeight,
            .verify = [](PollHarness& h) {
                QCOMPARE(h.failCountAfter, (std::vector<quint32>{1, 0, 0, 0, 0}));
                QCOMPARE(h.view.console.count(ConsoleIncorrectData.toString()), 1);
                QVERIFY(h.log.lines.isEmpty());
                QCOMPARE(h.linkStateAfter, std::vector<LinkState>(5, LinkState::Exchanging));
                QCOMPARE(h.view.weightText, QStringLiteral("12.5"));
                QVERIFY(h.rxCountAfter[0] > 0);
                QCOMPARE(h.cycle.statistics().lateBytes(), quint64(h.rxCountAfter[0]));
                QCOMPARE(h.cycle.statistics().accepted(), quint64(4));
            }};
    };
    QTest::newRow("one corrupt reply: one failure, the next replies taken")
        << oneBadReply(Reply::Corrupt);
    QTest::newRow("one exception reply: one failure, the next replies taken")
        << oneBadReply(Reply::Exception);
    QTest::newRow("one reply of the wrong shape: one failure, the next replies taken")
        << oneBadReply(Reply::WrongShape);

    QTest::newRow("4 corrupt replies in a row: down and logged once; the 5th logs resumed")
        << Transition{.requests = repeated(weightRequest(), 5),
                      .replies = {Reply::Corrupt, Reply::Corrupt, Reply::Corrupt, Reply::Corrupt},
                      .state = psReadComponent, // the link was down: all totals follow
                      .verify = [](PollHarness& h) {
                          QCOMPARE(h.failCountAfter, (std::vector<quint32>{1, 2, 3, 4, 0}));
                          QCOMPARE(h.view.console.count(ConsoleIncorrectData.toString()), 4);
                          QCOMPARE(h.log.lines,
                                   (QStringList{LogNoResponse.toString(), LogResumed.toString()}));
                          QCOMPARE(h.view.weightText, QStringLiteral("12.5"));
                      }};
}

void PollCycleTest::transitions() {
    QFETCH(Transition, t);
    runTransition(t);
}

void PollCycleTest::sendStep_armsTimeoutEvenWhenNothingIsSent() {
    PollHarness h;
    h.change([](PollCycleState& s) { s.PollState = psIdle; });
    h.cycle.sendNextRequest();
    QVERIFY(h.port.written().empty());
    QVERIFY(h.view.console.isEmpty());
    QVERIFY(h.timers.isActive(PollTimer::TimerTimeout));
    QCOMPARE(h.timers.interval(PollTimer::TimerTimeout), TimeoutInterval);

    h.cycle.checkReplyTimeout();
    QCOMPARE(h.view.console, QStringList{ConsoleNoResponse.toString()});
    QVERIFY(!h.timers.isActive(PollTimer::TimerTimeout));
}

void PollCycleTest::sendStep_refusedByte_tracesPartialFrameAndReopensNextTick() {
    PollHarness h;
    h.change([](PollCycleState& s) {
        s.Polling = true;
        s.PollState = psReadWeight;
    });
    h.port.refuseByte(3);
    // The box may run a nested event loop: the trace and the timeout are in place before it.
    h.view.onPortWriteError = [&h] {
        QCOMPARE(h.view.console, QStringList{QStringLiteral(">> 01 03 ")});
        QVERIFY(h.timers.isActive(PollTimer::TimerTimeout));
    };
    h.cycle.sendNextRequest();
    QCOMPARE(h.view.portWriteErrors, 1);
    QVERIFY(!h.port.IsOpen());

    h.cycle.TimerProcessMessage();
    h.port.clearWritten();
    h.cycle.sendNextRequest();
    QVERIFY(h.port.IsOpen());
    QCOMPARE(PollHarness::describe(h.port.written()), weightRequest());
}

// What happened after the weight request went out, before the send tick; then how the exchange
// is handled.
void PollCycleTest::sendStep_skippedWhileTheReplyIsStillPossible_data() {
    QTest::addColumn<HarnessAction>("meanwhile");
    QTest::addColumn<HarnessAction>("handle");
    const HarnessAction timeout = [](PollHarness& h) { h.cycle.checkReplyTimeout(); };
    const HarnessAction silence = [](PollHarness& h) { h.cycle.finishReply(); };
    QTest::newRow("nothing yet: the timeout runs") << HarnessAction([](PollHarness&) {}) << timeout;
    QTest::newRow("part of the reply: the silence timer runs") << HarnessAction([](PollHarness& h) {
        h.port.feed({0x01, 0x03, 0x04});
    }) << silence;
    QTest::newRow("the reply waits in the port, not announced yet")
        << HarnessAction([](PollHarness& h) {
               h.timers.stop(PollTimer::TimerTimeout); // as if its tick were being run
               h.port.pending = h.terminal.reply(h.port.written());
           })
        << silence;
}

void PollCycleTest::sendStep_skippedWhileTheReplyIsStillPossible() {
    QFETCH(HarnessAction, meanwhile);
    QFETCH(HarnessAction, handle);
    PollHarness h;
    baseline(h);
    h.timers.start(PollTimer::TimerSend);
    h.port.clearWritten();
    h.cycle.sendNextRequest();
    QCOMPARE(PollHarness::describe(h.port.written()), weightRequest());
    meanwhile(h);

    // A late tick and the one brought forward after it: neither sends.
    h.port.clearWritten();
    h.cycle.sendNextRequest();
    h.cycle.sendNextRequest();
    QVERIFY(h.port.written().empty());
    QCOMPARE(h.cycle.statistics().requests(3), quint64(1));
    QCOMPARE(h.cycle.state().FailCount, 0u);

    // Handled: TimerSend starts anew, so the next request leaves one interval later.
    const int sendStarts = h.timers.state(PollTimer::TimerSend).starts;
    handle(h);
    QCOMPARE(h.timers.state(PollTimer::TimerSend).starts, sendStarts + 1);
    QVERIFY(!h.timers.isActive(PollTimer::TimerTimeout));
    QVERIFY(!h.timers.isActive(PollTimer::TimerMB));
    h.cycle.sendNextRequest();
    QVERIFY(!h.port.written().empty());
}

// Bytes left without a timer to handle them (collection stopped for the port dialog while they
// came, and the port would not open again) hold no send step up: the port is tried again, and the
// request goes out without them.
void PollCycleTest::bytesLeftByAStop_holdNoSendStepUp() {
    PollHarness h;
    baseline(h);
    h.timers.start(PollTimer::TimerSend);
    h.cycle.sendNextRequest();
    h.port.feed({0x01, 0x03, 0x04});
    h.cycle.beginPortSetup();
    h.port.setOpenResult(false);
    h.cycle.endPortSetup();
    QVERIFY(h.cycle.state().Polling);
    QVERIFY(!h.port.IsOpen());
    h.cycle.Watchdog();
    h.port.setOpenResult(true);
    h.port.clearWritten();
    h.cycle.sendNextRequest();
    QVERIFY(h.port.IsOpen());
    QCOMPARE(PollHarness::describe(h.port.written()), weightRequest());
    QCOMPARE(h.cycle.state().RxCount, 0);
}

void PollCycleTest::replyEnd_restartsSendTimerOnlyWhileCollecting() {
    for (const bool polling : {true, false}) {
        PollHarness h;
        h.change([polling](PollCycleState& s) {
            s.Polling = polling;
            s.PollState = psReadWeight;
        });
        h.timers.start(PollTimer::TimerSend);
        h.timers.start(PollTimer::TimerTimeout);
        h.timers.start(PollTimer::TimerMB);
        h.cycle.TimerProcessMessage();
        QVERIFY(!h.timers.isActive(PollTimer::TimerTimeout));
        QVERIFY(!h.timers.isActive(PollTimer::TimerMB));
        QCOMPARE(h.timers.isActive(PollTimer::TimerSend), polling);
        // Stopped and enabled again: the next request leaves one interval after this reply.
        QCOMPARE(h.timers.state(PollTimer::TimerSend).starts, polling ? 2 : 1);
    }
}

void PollCycleTest::watchdog_restartsStalledCycle() {
    PollHarness h;
    h.change([](PollCycleState& s) { s.Polling = false; });
    h.cycle.Watchdog();
    QVERIFY(h.log.lines.isEmpty());

    h.change([](PollCycleState& s) { s.Polling = true; });
    h.timers.start(PollTimer::TimerTimeout);
    h.cycle.Watchdog();
    QVERIFY(h.log.lines.isEmpty());
    QVERIFY(!h.timers.isActive(PollTimer::TimerSend));

    h.timers.stop(PollTimer::TimerTimeout);
    h.change([](PollCycleState& s) { s.PollState = psReadComponent; });
    h.cycle.Watchdog();
    QCOMPARE(h.log.lines, QStringList{LogWatchdogRestart.toString()});
    QVERIFY(h.timers.isActive(PollTimer::TimerSend));
    QCOMPARE(h.cycle.state().PollState, psReadComponent);
}

void PollCycleTest::openPort_data() {
    QTest::addColumn<qint32>("comport");
    QTest::addColumn<qint32>("baudIndex");
    QTest::addColumn<bool>("portAvailable");
    QTest::addColumn<qint32>("baudOpened"); // 0: Open must not be called
    QTest::addColumn<QString>("panel");

    QTest::newRow("COM1 at 9600") << 0 << 1 << true << 9600 << QStringLiteral("Com port: 1 @9600");
    QTest::newRow("COM3 at 19200")
        << 2 << 3 << true << 19200 << QStringLiteral("Com port: 3 @19200");
    QTest::newRow("COM9 at 115200")
        << 8 << 8 << true << 115200 << QStringLiteral("Com port: 9 @115200");
    QTest::newRow("port missing") << 0 << 1 << false << 9600
                                  << QStringLiteral("Com port: недоступен");
    QTest::newRow("COM10") << 9 << 1 << true << 9600 << QStringLiteral("Com port: недоступен");
    QTest::newRow("negative port")
        << -1 << 1 << true << 9600 << QStringLiteral("Com port: недоступен");
    QTest::newRow("baud index 9") << 0 << 9 << true << 0 << QStringLiteral("Com port: недоступен");
    QTest::newRow("baud index -1")
        << 0 << -1 << true << 0 << QStringLiteral("Com port: недоступен");
}

void PollCycleTest::openPort() {
    QFETCH(qint32, comport);
    QFETCH(qint32, baudIndex);
    QFETCH(bool, portAvailable);
    QFETCH(qint32, baudOpened);
    QFETCH(QString, panel);

    PollHarness h;
    h.port.Close();
    const size_t callsBefore = h.port.openCalls().size();
    h.port.setOpenResult(portAvailable);
    h.cycle.setPortSettings(PortSettings{.ComportIndex = comport, .BaudrateIndex = baudIndex});
    h.change([](PollCycleState& s) { s.RxCount = 5; });
    h.cycle.OpenPort();

    QCOMPARE(h.view.portStatus, panel);
    const bool opened = h.port.IsOpen();
    QCOMPARE(h.view.collectionAvailable, opened);
    QCOMPARE(h.cycle.state().RxCount, opened ? 0 : 5);
    if (baudOpened == 0) {
        QCOMPARE(h.port.openCalls().size(), callsBefore);
    } else {
        QCOMPARE(h.port.openCalls().back().baudRate, baudOpened);
        QCOMPARE(h.port.openCalls().back().lineFlags, quint8(0));
    }
}

void PollCycleTest::collectionSwitch_logsAndAppliesState() {
    PollHarness h;
    h.start(false);
    QVERIFY(!h.cycle.state().Polling); // autoscan off
    QVERIFY(h.cycle.state().TotalsDirty);
    QCOMPARE(h.cycle.state().LinkState, LinkState::Stopped);
    QCOMPARE(h.view.linkStatus.last(), LinkStatusStopped.toString());

    h.cycle.toggleCollection();
    QVERIFY(h.cycle.state().Polling);
    QCOMPARE(h.cycle.state().PollState, psReadWeight);
    QVERIFY(h.timers.isActive(PollTimer::TimerSend));
    QVERIFY(h.view.collectionRunning);

    h.change([](PollCycleState& s) { s.RxCount = 3; });
    h.timers.start(PollTimer::TimerTimeout);
    h.cycle.toggleCollection();
    QVERIFY(!h.cycle.state().Polling);
    QCOMPARE(h.cycle.state().PollState, psIdle);
    QVERIFY(!h.timers.isActive(PollTimer::TimerSend));
    QVERIFY(!h.timers.isActive(PollTimer::TimerTimeout));
    QVERIFY(!h.view.collectionRunning);
    QCOMPARE(h.view.weightText, NoWeightText.toString());
    QCOMPARE(h.cycle.state().LinkState, LinkState::Stopped);
    QCOMPARE(h.log.lines,
             (QStringList{LogCollectionResumed.toString(), LogCollectionStopped.toString()}));

    PollHarness autoscan;
    autoscan.start(true);
    QVERIFY(autoscan.cycle.state().Polling);
    QCOMPARE(autoscan.cycle.state().PollState, psReadWeight);
    QVERIFY(autoscan.log.lines.isEmpty());
}

void PollCycleTest::startWithUnavailablePort_startsOnceThePortOpens() {
    PollHarness h;
    h.port.Close();
    h.port.setOpenResult(false);
    h.start(false);
    QVERIFY(!h.view.collectionAvailable);

    h.cycle.toggleCollection(); // "Начать опрос"
    QVERIFY(h.cycle.state().Polling);
    QCOMPARE(h.cycle.state().PollState, psIdle);
    // The controls show collection as switched on, so "Начать опрос" does not switch it off.
    QVERIFY(h.view.collectionRunning);

    // The port is waited for: tried by the wait rather than at every send tick, and the watchdog
    // step keeps the wait's next try armed instead of restarting the ticks.
    h.cycle.Watchdog();
    QVERIFY(!h.timers.isActive(PollTimer::TimerSend));
    QVERIFY(h.timers.isActive(PollTimer::TimerPortRetry));
    h.cycle.sendNextRequest(); // still no port: nothing sent, no timeout armed
    QVERIFY(h.port.written().empty());
    QVERIFY(!h.timers.isActive(PollTimer::TimerTimeout));
    QCOMPARE(h.view.portStatus, PortUnavailableText.toString());

    h.port.setOpenResult(true);
    h.terminal.setWeight(12.5f);
    h.cycle.sendNextRequest();
    QCOMPARE(h.cycle.state().PollState, psReadWeight);
    QCOMPARE(PollHarness::describe(h.port.written()), weightRequest());
    QCOMPARE(h.view.portStatus, QStringLiteral("Com port: 1 @9600"));
    QVERIFY(h.timers.isActive(PollTimer::TimerTimeout));
    h.port.feed(h.terminal.reply(h.port.written()));
    h.cycle.TimerProcessMessage();
    QCOMPARE(h.view.weightText, QStringLiteral("12.5"));
    QCOMPARE(h.cycle.state().LinkState, LinkState::Exchanging);
}

namespace {

QString waitingLine(const QString& line, const QString& reason) {
    return QStringLiteral("порт %1 недоступен: %2; жду").arg(line, reason);
}
QString openedLine(const QString& line) {
    return QStringLiteral("порт %1 открыт, сбор данных идет").arg(line);
}

} // namespace

// A collector started before its port exists: collection is on and the port is waited for (a
// window left collection off instead, and waits for nothing); the moment the port opens, the
// cycle polls.
void PollCycleTest::unattendedStartWithoutPort_waitsAndCollectsTheMomentItOpens() {
    PollHarness window;
    window.port.Close();
    window.port.setOpenResult(false);
    window.start(true);
    QVERIFY(!window.cycle.state().Polling);
    QVERIFY(!window.timers.isActive(PollTimer::TimerPortRetry));
    QVERIFY(window.log.lines.isEmpty());

    PollHarness h;
    const QString device = PortFactory::defaultPortName(0);
    h.port.Close();
    h.port.setOpenResult(false);
    h.port.setOpenFailure(QStringLiteral("нет такого устройства"));
    h.cycle.OpenPort();
    h.cycle.Start(true, true);
    QVERIFY(h.cycle.state().Polling);
    QVERIFY(h.view.collectionRunning);
    QCOMPARE(h.view.portStatus, PortUnavailableText.toString());
    QCOMPARE(h.view.linkStatus.last(), LinkStatusWaitingForPort.toString());
    QVERIFY(!h.timers.isActive(PollTimer::TimerSend));
    QVERIFY(h.timers.isActive(PollTimer::TimerPortRetry));
    QCOMPARE(h.timers.interval(PollTimer::TimerPortRetry), 1000);
    const QStringList waitBegan{LogPortUnavailable.toString(),
                                waitingLine(device, QStringLiteral("нет такого устройства"))};
    QCOMPARE(h.log.lines, waitBegan);

    const size_t triesBefore = h.port.openCalls().size();
    h.cycle.retryPort();
    QCOMPARE(h.port.openCalls().size(), triesBefore + 1);
    QCOMPARE(h.timers.interval(PollTimer::TimerPortRetry), 2000);
    // The device node appears: tried within a quarter of a second.
    emit h.port.mayOpenNow();
    QCOMPARE(h.timers.interval(PollTimer::TimerPortRetry), PortWait::AppearedRetryMs);
    QCOMPARE(h.log.lines, waitBegan);

    h.port.setOpenResult(true);
    h.cycle.retryPort();
    QVERIFY(h.port.IsOpen());
    QVERIFY(!h.timers.isActive(PollTimer::TimerPortRetry));
    QVERIFY(h.timers.isActive(PollTimer::TimerSend));
    QCOMPARE(h.cycle.state().PollState, psReadWeight);
    QCOMPARE(h.view.portStatus, QStringLiteral("Com port: 1 @9600"));
    QCOMPARE(h.view.linkStatus.last(), LinkStatusCollecting.toString());
    h.terminal.setWeight(12.5f);
    h.exchange();
    QCOMPARE(h.requests, QStringList{weightRequest()});
    QCOMPARE(h.view.weightText, QStringLiteral("12.5"));
    const QStringList openedAgain{openedLine(device), LogResumed.toString()};
    QCOMPARE(h.log.lines, waitBegan + openedAgain);
}

// The device vanishes while collecting: the send tick that finds it gone tries once, then the
// wait takes over; the send ticks and the watchdog step try nothing more.
void PollCycleTest::portLostWhileCollecting_triedByTheWaitNotAtEverySendTick() {
    PollHarness h;
    baseline(h);
    h.timers.start(PollTimer::TimerSend);
    h.exchange();
    h.port.setOpenResult(false);
    h.port.setOpenFailure(QStringLiteral("ошибка ввода-вывода"));
    h.port.simulateLoss();
    const size_t triesBefore = h.port.openCalls().size();
    h.cycle.sendNextRequest();
    QCOMPARE(h.port.openCalls().size(), triesBefore + 1);
    QVERIFY(!h.timers.isActive(PollTimer::TimerSend));
    QVERIFY(h.timers.isActive(PollTimer::TimerPortRetry));
    for (int i = 0; i < 3; ++i)
        h.cycle.Watchdog();
    QCOMPARE(h.port.openCalls().size(), triesBefore + 1);
    QVERIFY(!h.timers.isActive(PollTimer::TimerSend));
    h.cycle.retryPort();
    h.cycle.retryPort();
    QCOMPARE(h.port.openCalls().size(), triesBefore + 3);
    QCOMPARE(h.timers.interval(PollTimer::TimerPortRetry), 4000);

    const QString device = PortFactory::defaultPortName(0);
    h.port.setOpenResult(true);
    h.cycle.retryPort();
    QVERIFY(h.timers.isActive(PollTimer::TimerSend));
    h.exchange();
    QCOMPARE(h.view.weightText, QStringLiteral("12.5"));
    QCOMPARE(h.log.lines, (QStringList{LogPortUnavailable.toString(),
                                       waitingLine(device, QStringLiteral("ошибка ввода-вывода")),
                                       openedLine(device), LogResumed.toString()}));
}

// The operator stops collection during the wait: it ends with the line that says so and nothing
// else. Switched on again, the port is tried at once; new port settings are tried at once and
// waited for from the first delay.
void PollCycleTest::waitEndsWithoutAWord_whenCollectionStops_andRestartsWithNewSettings() {
    PollHarness h;
    h.port.Close();
    h.port.setOpenResult(false);
    h.port.setOpenFailure(QStringLiteral("устройство занято"));
    h.cycle.OpenPort();
    h.cycle.Start(true, true);
    h.cycle.retryPort();
    QCOMPARE(h.timers.interval(PollTimer::TimerPortRetry), 2000);

    h.log.lines.clear();
    h.cycle.toggleCollection();
    QVERIFY(!h.cycle.portWait().isWaiting());
    QVERIFY(!h.timers.isActive(PollTimer::TimerPortRetry));
    QCOMPARE(h.log.lines, QStringList{LogCollectionStopped.toString()});
    QCOMPARE(h.view.linkStatus.last(), LinkStatusStopped.toString());

    const size_t triesBefore = h.port.openCalls().size();
    h.cycle.toggleCollection();
    QCOMPARE(h.port.openCalls().size(), triesBefore + 1);
    QVERIFY(h.cycle.portWait().isWaiting());
    QCOMPARE(h.timers.interval(PollTimer::TimerPortRetry), 1000);

    h.cycle.retryPort();
    h.cycle.beginPortSetup();
    QVERIFY(!h.timers.isActive(PollTimer::TimerPortRetry));
    h.log.lines.clear();
    h.cycle.setPortSettings(PortSettings{.ComportIndex = 2, .BaudrateIndex = 1});
    h.cycle.endPortSetup();
    QCOMPARE(h.port.openCalls().back().line, PortFactory::defaultPortName(2));
    QCOMPARE(h.timers.interval(PollTimer::TimerPortRetry), 1000);
    const QStringList waitBegan{
        LogPortUnavailable.toString(),
        waitingLine(PortFactory::defaultPortName(2), QStringLiteral("устройство занято"))};
    QCOMPARE(h.log.lines, waitBegan);
}

// The service manager's watchdog asks whether the cycle is stuck: collection wanted and nothing
// turning for longer than the window. Switched off it is idle, waiting for its port it is alive as
// long as the next try is armed.
void PollCycleTest::stuck_onlyWhileCollectionIsWantedAndNothingTurns_data() {
    QTest::addColumn<HarnessAction>("setUp");
    QTest::addColumn<HarnessAction>("meanwhile");
    QTest::addColumn<bool>("stuck");
    const HarnessAction nothing = [](PollHarness&) {};
    const HarnessAction collecting = [](PollHarness& h) { h.start(true); };
    const HarnessAction waiting = [](PollHarness& h) {
        h.port.Close();
        h.port.setOpenResult(false);
        h.cycle.OpenPort();
        h.cycle.Start(true, true);
    };
    QTest::newRow("collection switched off")
        << HarnessAction([](PollHarness& h) { h.start(false); }) << nothing << false;
    QTest::newRow("collecting, exchanges handled meanwhile")
        << collecting << HarnessAction([](PollHarness& h) { h.exchange(); }) << false;
    QTest::newRow("collecting, nothing handled") << collecting << nothing << true;
    QTest::newRow("collecting, the send ticks skipped all along")
        << collecting << HarnessAction([](PollHarness& h) {
               h.timers.start(PollTimer::TimerTimeout); // an exchange that never ends
               h.cycle.sendNextRequest();
           })
        << true;
    QTest::newRow("waiting for the port, the next try armed") << waiting << nothing << false;
    QTest::newRow("waiting for the port, the next try lost")
        << waiting
        << HarnessAction([](PollHarness& h) { h.timers.stop(PollTimer::TimerPortRetry); }) << true;
    QTest::newRow("a command sent with collection off, nothing handled")
        << HarnessAction([](PollHarness& h) {
               h.start(false);
               QVERIFY(h.cycle.pressExtraButton(4, 1));
           })
        << nothing << true;
}

void PollCycleTest::stuck_onlyWhileCollectionIsWantedAndNothingTurns() {
    QFETCH(HarnessAction, setUp);
    QFETCH(HarnessAction, meanwhile);
    QFETCH(bool, stuck);
    constexpr qint64 Window = 5000;
    PollHarness h;
    qint64 now = 1000000;
    h.cycle.setClock([&now] { return now; });
    setUp(h);
    QVERIFY(!h.cycle.isStuck(Window));
    now += Window + 1;
    meanwhile(h);
    QCOMPARE(h.cycle.isStuck(Window), stuck);
}

// The owner's clock (a program's injected one) times the slots held in a batch as well as the
// cycle's progress: the slot the terminal writes next is stored only once that clock has gone on
// by the settling time, however many requests the cycle's other clocks saw.
void PollCycleTest::clockSet_timesTheHeldSlotsToo() {
    PollHarness h;
    baseline(h);
    h.view.ioTicked = false;
    qint64 now = 1000000;
    h.cycle.setClock([&now] { return now; });
    WeighingTerminal terminal(h.terminal, 140); // the whole ring new, the terminal idle
    h.change([](PollCycleState& s) { s.PollState = psReadCounters; });
    for (int i = 0; i < 60; ++i)
        h.exchange();
    QVERIFY(h.sink.stored.empty()); // 101 held, in the slot written next

    now += HeldWeighings::SettleMs;
    for (int i = 0; i < 60 && h.cycle.state().PollState != psReadWeight; ++i)
        h.exchange();
    QCOMPARE(h.sink.ids(), range(101, 140));
}

void PollCycleTest::portSetup_stopsReopensAndResumes() {
    PollHarness h;
    h.start(true);
    h.change([](PollCycleState& s) { s.PollState = psReadCounters; });
    const int closesBefore = h.port.closeCalls();

    h.cycle.beginPortSetup();
    QVERIFY(!h.cycle.state().Polling);
    QVERIFY(!h.port.IsOpen());
    QCOMPARE(h.port.closeCalls(), closesBefore + 1);
    QVERIFY(!h.timers.isActive(PollTimer::TimerSend));
    // An alarm waits for the dialog: its send ticks would reopen the port behind it.
    QVERIFY(!h.cycle.dispatchAlarmCommand(1, 0));
    QVERIFY(!h.timers.isActive(PollTimer::TimerSend));

    h.cycle.setPortSettings(PortSettings{.ComportIndex = 2, .BaudrateIndex = 3});
    h.cycle.endPortSetup();
    QCOMPARE(h.port.openCalls().back().line, PortFactory::defaultPortName(2));
    QCOMPARE(h.port.openCalls().back().baudRate, 19200);
    QVERIFY(h.cycle.state().Polling);
    QCOMPARE(h.cycle.state().PollState, psReadWeight);
    QCOMPARE(h.view.portStatus, QStringLiteral("Com port: 3 @19200"));
    QVERIFY(h.log.lines.isEmpty());

    // Not collecting: the port is reopened, collection stays off.
    h.cycle.toggleCollection();
    h.cycle.beginPortSetup();
    h.cycle.endPortSetup();
    QVERIFY(h.port.IsOpen());
    QVERIFY(!h.cycle.state().Polling);
    QCOMPARE(h.cycle.state().PollState, psIdle);

    // A press being sent while stopped is held during the dialog and goes out after it.
    QVERIFY(h.cycle.pressExtraButton(4, 1));
    h.cycle.beginPortSetup();
    QCOMPARE(h.cycle.state().PollState, psIdle);
    QVERIFY(!h.timers.isActive(PollTimer::TimerSend));
    h.cycle.endPortSetup();
    QCOMPARE(h.cycle.state().PollState, psSendCommand);
    QVERIFY(h.timers.isActive(PollTimer::TimerSend));
}

// The view is told once when the link goes down (at the fourth failure, as the status says) and
// when collection stops; fresh values end the marks themselves.
void PollCycleTest::staleValues_markedWhenTheLinkGoesDownOrCollectionStops() {
    PollHarness h;
    baseline(h);
    // The live trend follows the same marks: a reading per weight reply, a break per outage.
    QSignalSpy weights(&h.cycle, &PollCycle::weightRead);
    QSignalSpy breaks(&h.cycle, &PollCycle::valuesWentStale);
    for (int i = 0; i < 3; ++i)
        h.exchange(Reply::Drop);
    QCOMPARE(h.view.staleMarks, 0);
    h.exchange(Reply::Drop);
    QCOMPARE(h.view.staleMarks, 1);
    QCOMPARE(breaks.size(), 1);
    QCOMPARE(h.view.weightText, NoWeightText.toString());
    h.exchange(Reply::Drop);
    h.exchange(Reply::Corrupt);
    QCOMPARE(h.view.staleMarks, 1);
    QCOMPARE(weights.size(), 0);

    h.exchange();
    QCOMPARE(h.view.weightText, QStringLiteral("12.5"));
    QCOMPARE(h.view.staleMarks, 1);
    QCOMPARE(weights.size(), 1);
    QCOMPARE(weights.at(0).at(0).toFloat(), 12.5f);

    h.cycle.toggleCollection();
    QVERIFY(!h.cycle.state().Polling);
    QCOMPARE(h.view.staleMarks, 2);
    QCOMPARE(breaks.size(), 2);

    // The port vanishes while collecting: no failure is counted while it cannot be opened, yet
    // nothing on screen is current.
    PollHarness gone;
    baseline(gone);
    gone.exchange();
    QCOMPARE(gone.view.weightText, QStringLiteral("12.5"));
    gone.port.setOpenResult(false);
    gone.port.simulateLoss();
    gone.cycle.sendNextRequest();
    gone.cycle.sendNextRequest();
    QCOMPARE(gone.cycle.state().FailCount, 0u);
    QCOMPARE(gone.view.staleMarks, 1);
    QCOMPARE(gone.view.weightText, NoWeightText.toString());
}

// The totals were shown as old (link down, collection stopped, port gone): the first accepted
// reply after that has all 16 read again at once, also when the outage cut a read of them short.
void PollCycleTest::staleValues_allTotalsReadAtTheFirstGoodReply_data() {
    QTest::addColumn<HarnessAction>("outage");
    QTest::addColumn<QStringList>("requestsAfter");

    const auto down = [](PollHarness& h) {
        for (int i = 0; i < 4; ++i)
            h.exchange(Reply::Drop);
    };
    QTest::newRow("link down during the weight reads")
        << HarnessAction(down)
        << QStringList{weightRequest()} + allComponentRequests() + QStringList{countersRequest()};
    QTest::newRow("link down in the middle of the totals") << HarnessAction([down](PollHarness& h) {
        h.change([](PollCycleState& s) {
            s.PollState = psReadComponent;
            s.PollIndex = 0;
            s.TotalsDirty = true;
        });
        for (int i = 0; i < 10; ++i)
            h.exchange();
        down(h);
    }) << QStringList{rowRequest(10)} + allComponentRequests() + QStringList{countersRequest()};
    QTest::newRow("link down at the last row of a single-row read")
        << HarnessAction([down](PollHarness& h) {
               h.change([](PollCycleState& s) {
                   s.PollState = psReadComponent;
                   s.PollIndex = 15;
               });
               down(h);
           })
        << QStringList{rowRequest(15), countersRequest(), slotRequest(BaseHead), weightRequest()} +
               allComponentRequests() + QStringList{countersRequest()};
    QTest::newRow("collection stopped and started") << HarnessAction([](PollHarness& h) {
        h.cycle.toggleCollection();
        h.cycle.toggleCollection();
    }) << QStringList{weightRequest()} + allComponentRequests() + QStringList{countersRequest()};
    QTest::newRow("port gone and back") << HarnessAction([](PollHarness& h) {
        h.port.setOpenResult(false);
        h.port.simulateLoss();
        h.cycle.sendNextRequest();
        h.port.setOpenResult(true);
    }) << QStringList{weightRequest()} + allComponentRequests() + QStringList{countersRequest()};
}

void PollCycleTest::staleValues_allTotalsReadAtTheFirstGoodReply() {
    QFETCH(HarnessAction, outage);
    QFETCH(QStringList, requestsAfter);
    PollHarness h;
    baseline(h);
    outage(h);
    QVERIFY(h.view.staleMarks > 0);
    h.requests.clear();
    h.view.rowOrder.clear();
    for (int i = 0; i < requestsAfter.size(); ++i)
        h.exchange();
    QCOMPARE(h.requests, requestsAfter);
    std::vector<int> rows = h.view.rowOrder;
    rows.erase(rows.begin(), rows.end() - TerminalMap::ComponentCount);
    QCOMPARE(rows, rowRange(0, TerminalMap::ComponentCount - 1));
}

QTEST_GUILESS_MAIN(PollCycleTest)
#include "tst_pollcycle.moc"
