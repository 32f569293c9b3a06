// The poll cycle driven by hand: every handler is called directly with a fake port, fake timers
// and a fake terminal whose replies carry correct CRCs; nothing waits on a timer.
#include "link/replytexts.h"
#include "support/pollcycle_fakes.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

using enum PollState;

namespace {

using Reply = PollHarness::Reply;

// One row of the transition table: the state to start from, the requests the cycle must send
// (one exchange each, answered as `replies` says, else normally), where it must end up, and what
// else must have happened. Everything starts from baseline().
struct Transition {
    std::function<void(PollCycleState&)> from = {}; // changes to the cycle's baseline state
    std::function<void(PollHarness&)> setup = {};   // the terminal, sink, view before the run
    QStringList requests;
    std::vector<Reply> replies = {};
    PollState state = psIdle;
    qint32 index = -1; // PollIndex afterwards; -1 leaves it unchecked
    std::function<void(PollHarness&)> verify = {};
    // Called before exchange i (0-based): the terminal changes while the cycle runs.
    std::function<void(PollHarness&, int i)> before = {};
};

constexpr int BaseHead = 7;
constexpr quint32 BaseCounter = 100;

float slotWeight(int slot) {
    return 10.0f + 0.25f * float(slot);
}

FakeTerminal::Date slotDate(int slot) {
    return {14, 9, 10, 10, 20, quint8(slot)};
}

// Collecting, link up, 100 weighings stored and the terminal at 100 with its newest in slot 7.
void baseline(PollHarness& h) {
    h.change([](PollCycleState& s) {
        s.Polling = true;
        s.PollState = psReadWeight;
        s.LinkState = LinkState::Exchanging;
        s.StoredCounter = BaseCounter;
        // The counters as last read, for the steps that follow a counters read.
        s.Terminal.image.setWord(TerminalMap::CountersRow, 0, BaseHead);
        s.Terminal.image.setWord(TerminalMap::CountersRow, 1, quint16(BaseCounter));
        s.LastSeenWeight = slotWeight(BaseHead);
    });
    h.sink.lastId = BaseCounter;
    h.terminal.setWeight(12.5f);
    for (int slot = 0; slot < TerminalMap::RingSize; ++slot)
        h.terminal.setWeighing(slot, slotWeight(slot), 0, slotDate(slot));
    for (int i = 0; i < TerminalMap::ComponentCount; ++i)
        h.terminal.setComponent(i, 100.0f * float(i + 1) + 0.5f, qint16(i * 3),
                                {5, 9, 10, quint8(i), 3, 9});
    h.terminal.setCounters(BaseHead, BaseCounter);
    h.terminal.coils = 0xA5;
    h.terminal.inputs = 0x3C;
}

QStringList repeated(const QString& request, int times) {
    QStringList list;
    for (int i = 0; i < times; ++i)
        list.append(request);
    return list;
}

// The batch reads: the first read, then the N new weighings in rising slot order, with the
// counters read again after every chunk of slots to confirm them.
QStringList batchRequests(int h, int N) {
    QStringList list{slotRequest(WrapRingIndex(h - N))};
    for (int k = 1; k <= N; ++k) {
        list.append(slotRequest(WrapRingIndex(h - N + k)));
        if (k % HeldWeighings::ChunkSize == 0 || k == N)
            list.append(countersRequest());
    }
    return list;
}

std::vector<quint32> range(quint32 first, quint32 last) {
    std::vector<quint32> v;
    for (quint32 i = first; i <= last; ++i)
        v.push_back(i);
    return v;
}

std::vector<int> rowRange(int first, int last) {
    std::vector<int> v;
    for (int i = first; i <= last; ++i)
        v.push_back(i);
    return v;
}

// A terminal that goes on weighing while the cycle reads its ring, and what each number was.
// Weighing m lies in slot (m - 1) mod 40, as on a terminal that started from 0.
struct WeighingTerminal {
    struct Weighing {
        float weight = 0;
        qint16 component = 0;
    };

    WeighingTerminal(FakeTerminal& terminal, quint32 newest)
        : m_terminal(terminal) {
        const quint32 oldest = newest > 39 ? newest - 39 : 1;
        for (quint32 m = oldest; m <= newest; ++m)
            writeSlot(m);
        setCounter(newest);
    }
    static int slotOf(quint32 m) { return int((m - 1) % quint32(TerminalMap::RingSize)); }
    static Weighing weighingOf(quint32 m) { return {1000.0f + 0.5f * float(m), qint16(m % 16)}; }

    // Records `n` weighings, each slot first and the counters after it.
    void record(int n = 1) {
        for (int i = 0; i < n; ++i) {
            writeSlot(counter + 1);
            setCounter(counter + 1);
        }
    }
    // The next weighing's slot is written; the counters do not show it yet.
    void writeNextSlotOnly() { writeSlot(counter + 1); }
    // The counters catch up with a slot written before them.
    void advanceCounterOnly() { setCounter(counter + 1); }
    // The terminal's memory is cleared: its counter starts again from `to`; the ring stays.
    void resetCounter(quint32 to) {
        counter = to;
        m_terminal.setCounters(qint16(m_head), counter);
    }

    quint32 counter = 0;

private:
    void writeSlot(quint32 m) {
        const Weighing w = weighingOf(m);
        m_terminal.setWeighing(slotOf(m), w.weight, w.component,
                               {14, 9, 10, 10, quint8(m / 60 % 60), quint8(m % 60)});
    }
    void setCounter(quint32 W) {
        counter = W;
        m_head = slotOf(W);
        m_terminal.setCounters(qint16(m_head), counter);
    }

    FakeTerminal& m_terminal;
    int m_head = 0;
};

// What the terminal does before exchange `i`.
using RingActivity = std::function<void(WeighingTerminal&, int i)>;

// Weighings named: the ranges of the missed-weighings signal and of the log lines that name
// weighings not read before a first start or dropped after the counter went back.
std::set<quint32> namedNumbers(const PollHarness& h) {
    std::set<quint32> named;
    for (const auto& [first, last] : h.view.missed)
        for (quint32 m = first; m <= last; ++m)
            named.insert(m);
    static const QRegularExpression firstStart(
        QStringLiteral("weighings (\\d+)\\.\\.(\\d+) were recorded"));
    static const QRegularExpression dropped(
        QStringLiteral("weighings (\\d+)\\.\\.(\\d+) \\(\\d+\\) were read but not stored"));
    for (const QString& line : h.log.lines) {
        if (const QRegularExpressionMatch m = firstStart.match(line); m.hasMatch())
            for (quint32 n = m.captured(1).toUInt(); n <= m.captured(2).toUInt(); ++n)
                named.insert(n);
        if (const QRegularExpressionMatch m = dropped.match(line); m.hasMatch())
            for (quint32 n = m.captured(1).toUInt(); n <= m.captured(2).toUInt(); ++n)
                named.insert(n);
    }
    return named;
}

// The first weighings named as missed, and the first stored; zero when there are none.
std::pair<quint32, quint32> firstMissed(const PollHarness& h) {
    return h.view.missed.empty() ? std::pair<quint32, quint32>{} : h.view.missed.front();
}
quint32 firstStored(const PollHarness& h) {
    return h.sink.stored.empty() ? 0 : h.sink.stored.front().id;
}

} // namespace

Q_DECLARE_METATYPE(Transition)
Q_DECLARE_METATYPE(PollState)
using CycleAction = std::function<void(PollCycle&)>;
Q_DECLARE_METATYPE(CycleAction)
using HarnessAction = std::function<void(PollHarness&)>;
Q_DECLARE_METATYPE(HarnessAction)
Q_DECLARE_METATYPE(RingActivity)

class PollCycleTest : public QObject {
    Q_OBJECT

private slots:
    void transitions_data();
    void transitions();

    void receiveFraming_shiftsNewestFirstAndCountsPast128();
    void sendStep_armsTimeoutEvenWhenNothingIsSent();
    void sendStep_refusedByte_tracesPartialFrameAndReopensNextTick();
    void sendStep_skippedWhileTheReplyIsStillPossible_data();
    void sendStep_skippedWhileTheReplyIsStillPossible();
    void rejectedReply_joinsOnlyWhileItsExchangeLasts();
    void bytesLeftByAStop_holdNoSendStepUp();
    void replyEnd_restartsSendTimerOnlyWhileCollecting();
    void replyEnd_takesBytesThePortAlreadyHolds();
    void watchdog_restartsStalledCycle();
    void openPort_data();
    void openPort();
    void collectionSwitch_logsAndAppliesState();
    void startWithUnavailablePort_startsOnceThePortOpens();
    void portSetup_stopsReopensAndResumes();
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
    void lateReplies_areNeverTakenForTheNextRequest();
    void portGoneInABatch_countersReadAgainBeforeTheRing();
    void staleValues_markedWhenTheLinkGoesDownOrCollectionStops();
    void staleValues_allTotalsReadAtTheFirstGoodReply_data();
    void staleValues_allTotalsReadAtTheFirstGoodReply();
    void counterNotRecorded_reportedOnceAndRetriedUntilRecorded();
    void ringRace_noRowCarriesAnotherWeighingsValues_data();
    void ringRace_noRowCarriesAnotherWeighingsValues();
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

    QTest::newRow("batch 100 -> 103 at head 7: slots 4..7, IDs 101..103") << Transition{
        .from = [](PollCycleState& s) { s.PollState = psReadCounters; },
        .setup = [](PollHarness& h) { h.terminal.setCounters(7, 103); },
        .requests =
            QStringList{countersRequest()} + batchRequests(7, 3) + QStringList{rowRequest(0)},
        .state = psReadWeight,
        .index = 1,
        .verify =
            [](PollHarness& h) {
                QCOMPARE(h.sink.ids(), range(101, 103));
                QCOMPARE(h.sink.stored[0].weight, slotWeight(5));
                QCOMPARE(h.sink.stored[2].weight, slotWeight(7));
                QCOMPARE(h.sink.stored[2].terminalCounter, 103u);
                QCOMPARE(h.sink.corrections, std::vector<float>{slotWeight(4)});
                QCOMPARE(h.settings.written, range(101, 103));
                QCOMPARE(h.cycle.state().StoredCounter, 103u);
                const QStringList progress = {QStringLiteral("Считывание новых отвесов 0/3"),
                                              QStringLiteral("Считывание новых отвесов 1/3"),
                                              QStringLiteral("Считывание новых отвесов 2/3"),
                                              QStringLiteral("Считывание новых отвесов 3/3")};
                QCOMPARE(h.view.linkStatus.mid(0, 4), progress);
                QCOMPARE(h.view.lastWeighingText, QStringLiteral("#1\t11.75\t10:20:07"));
            }};

    QTest::newRow("table's last row is another weighing: the first read corrects nothing")
        << Transition{.from = [](PollCycleState& s) { s.PollState = psReadCounters; },
                      .setup =
                          [](PollHarness& h) {
                              h.sink.lastId = 55;
                              h.terminal.setCounters(7, 102);
                          },
                      .requests = QStringList{countersRequest()} + batchRequests(7, 2) +
                                  QStringList{rowRequest(0)},
                      .state = psReadWeight,
                      .index = 1,
                      .verify =
                          [](PollHarness& h) {
                              QCOMPARE(h.sink.ids(), range(101, 102));
                              QVERIFY(h.sink.corrections.empty());
                          }};

    QTest::newRow("first start 0 -> 1000: 39 weighings 962..1000, no correction") << Transition{
        .from =
            [](PollCycleState& s) {
                s.PollState = psReadCounters;
                s.StoredCounter = 0;
            },
        .setup =
            [](PollHarness& h) {
                h.sink.lastId.reset();
                h.terminal.setCounters(19, 1000);
            },
        .requests =
            QStringList{countersRequest()} + batchRequests(19, 39) + QStringList{rowRequest(0)},
        .state = psReadWeight,
        .index = 1,
        .verify =
            [](PollHarness& h) {
                QCOMPARE(h.sink.ids(), range(962, 1000));
                for (const FakeSink::Stored& s : h.sink.stored)
                    QCOMPARE(s.weight, slotWeight(FakeTerminal::slotOf(19, 1000, s.id)));
                QVERIFY(h.sink.corrections.empty());
                QCOMPARE(h.cycle.state().StoredCounter, 1000u);
            }};

    QTest::newRow("ring overrun 100 -> 160: 101..121 named, 122..160 stored") << Transition{
        .from = [](PollCycleState& s) { s.PollState = psReadCounters; },
        .setup = [](PollHarness& h) { h.terminal.setCounters(27, 160); },
        .requests =
            QStringList{countersRequest()} + batchRequests(27, 39) + QStringList{rowRequest(0)},
        .state = psReadWeight,
        .index = 1,
        .verify =
            [](PollHarness& h) {
                QCOMPARE(h.sink.ids(), range(122, 160));
                for (const FakeSink::Stored& s : h.sink.stored)
                    QCOMPARE(s.weight, slotWeight(FakeTerminal::slotOf(27, 160, s.id)));
                const std::vector<std::pair<quint32, quint32>> missed{{101, 121}};
                QCOMPARE(h.view.missed, missed);
                QCOMPARE(h.log.lines, QStringList{missedWeighingsLogText(101, 121)});
                QVERIFY(h.log.lines.first().contains(QStringLiteral("101..121 (21)")));
                QVERIFY(h.view.wentBack.empty());
            }};

    QTest::newRow("first start 0 -> 1000: 1..961 only logged, no operator notice") << Transition{
        .from =
            [](PollCycleState& s) {
                s.PollState = psReadCounters;
                s.StoredCounter = 0;
            },
        .setup =
            [](PollHarness& h) {
                h.sink.lastId.reset();
                h.terminal.setCounters(19, 1000);
            },
        .requests = {countersRequest()},
        .state = psReadWeighing,
        .verify =
            [](PollHarness& h) {
                QVERIFY(h.view.missed.empty());
                QCOMPARE(h.log.lines, QStringList{notReadBeforeFirstStartLogText(1, 961)});
            }};

    QTest::newRow("counter reset to 0, then a ring overrun -> named")
        << Transition{.from =
                          [](PollCycleState& s) {
                              s.PollState = psReadCounters;
                              s.StoredCounter = 0; // the table's last row is weighing 100
                          },
                      .setup = [](PollHarness& h) { h.terminal.setCounters(19, 60); },
                      .requests = {countersRequest()},
                      .state = psReadWeighing,
                      .verify =
                          [](PollHarness& h) {
                              const std::vector<std::pair<quint32, quint32>> missed{{1, 21}};
                              QCOMPARE(h.view.missed, missed);
                              QCOMPARE(h.log.lines, QStringList{missedWeighingsLogText(1, 21)});
                          }};

    QTest::newRow("counter went back 500 -> 10: logged and reported, nothing named missing")
        << Transition{.from =
                          [](PollCycleState& s) {
                              s.PollState = psReadCounters;
                              s.StoredCounter = 500;
                          },
                      .setup = [](PollHarness& h) { h.terminal.setCounters(9, 10); },
                      .requests = {countersRequest()},
                      .state = psCheckLastWeighing,
                      .verify =
                          [](PollHarness& h) {
                              const std::vector<std::pair<quint32, quint32>> back{{500, 10}};
                              QCOMPARE(h.view.wentBack, back);
                              QCOMPARE(h.log.lines, QStringList{counterWentBackLogText(500, 10)});
                              QVERIFY(h.view.missed.empty());
                          }};

    // The oldest slot of a full ring is the one the terminal writes next: it can never be
    // confirmed.
    QTest::newRow("40 new weighings: the oldest is named, 39 are read")
        << Transition{.from = [](PollCycleState& s) { s.PollState = psReadCounters; },
                      .setup = [](PollHarness& h) { h.terminal.setCounters(27, 140); },
                      .requests = {countersRequest()},
                      .state = psReadWeighing,
                      .index = TerminalMap::ringRow(FakeTerminal::slotOf(27, 140, 101)),
                      .verify =
                          [](PollHarness& h) {
                              const std::vector<std::pair<quint32, quint32>> missed{{101, 101}};
                              QCOMPARE(h.view.missed, missed);
                              QCOMPARE(h.log.lines, QStringList{missedWeighingsLogText(101, 101)});
                              QCOMPARE(h.cycle.state().BatchTotal, 39u);
                          }};

    QTest::newRow("full ring: the first read holds the weighing named, corrects nothing")
        << Transition{.from =
                          [](PollCycleState& s) {
                              s.PollState = psReadCounters;
                              s.StoredCounter = 900;
                          },
                      .setup =
                          [](PollHarness& h) {
                              h.sink.lastId = 900;
                              h.terminal.setCounters(3, 940);
                          },
                      .requests = QStringList{countersRequest()} + batchRequests(3, 39) +
                                  QStringList{rowRequest(0)},
                      .state = psReadWeight,
                      .index = 1,
                      .verify =
                          [](PollHarness& h) {
                              QCOMPARE(h.sink.ids(), range(902, 940));
                              QVERIFY(h.sink.corrections.empty());
                          }};

    QTest::newRow("counter went back: lowered, panel refreshed, check corrects nothing")
        << Transition{.from =
                          [](PollCycleState& s) {
                              s.PollState = psReadCounters;
                              s.StoredCounter = 500;
                          },
                      .setup =
                          [](PollHarness& h) {
                              h.sink.lastId = 500;
                              h.terminal.setCounters(9, 10);
                              h.terminal.setWeighing(9, 3.5f, 2);
                          },
                      .requests = {countersRequest(), slotRequest(9), rowRequest(2)},
                      .state = psReadWeight,
                      .index = 3,
                      .verify =
                          [](PollHarness& h) {
                              QCOMPARE(h.cycle.state().StoredCounter, 10u);
                              QCOMPARE(h.sink.refreshes, std::vector<quint32>{10});
                              QVERIFY(h.sink.stored.empty());
                              QVERIFY(h.sink.corrections.empty());
                              QCOMPARE(h.view.lastWeighingText,
                                       QStringLiteral("#3\t3.5\t00:00:00"));
                          }};

    QTest::newRow("check: newest weight changed -> shown, corrected, its component read")
        << Transition{.from =
                          [](PollCycleState& s) {
                              s.PollState = psCheckLastWeighing;
                              s.PollIndex = TerminalMap::ringRow(BaseHead);
                          },
                      .setup =
                          [](PollHarness& h) {
                              h.terminal.setWeighing(BaseHead, 7.5f, 2, slotDate(BaseHead));
                          },
                      .requests = {slotRequest(BaseHead), rowRequest(2)},
                      .state = psReadWeight,
                      .index = 3,
                      .verify =
                          [](PollHarness& h) {
                              QCOMPARE(h.sink.corrections, std::vector<float>{7.5f});
                              QCOMPARE(h.cycle.state().LastSeenWeight, 7.5f);
                              QCOMPARE(h.view.lastWeighingText,
                                       QStringLiteral("#3\t7.5\t10:20:07"));
                          }};

    QTest::newRow("check: changed, but the last row is another weighing -> no correction")
        << Transition{.from =
                          [](PollCycleState& s) {
                              s.PollState = psCheckLastWeighing;
                              s.PollIndex = TerminalMap::ringRow(BaseHead);
                          },
                      .setup =
                          [](PollHarness& h) {
                              h.sink.lastId = 77;
                              h.terminal.setWeighing(BaseHead, 7.5f, 2);
                          },
                      .requests = {slotRequest(BaseHead), rowRequest(2)},
                      .state = psReadWeight,
                      .index = 3,
                      .verify = [](PollHarness& h) { QVERIFY(h.sink.corrections.empty()); }};

    QTest::newRow("check: unchanged -> weight")
        << Transition{.from =
                          [](PollCycleState& s) {
                              s.PollState = psCheckLastWeighing;
                              s.PollIndex = TerminalMap::ringRow(BaseHead);
                          },
                      .requests = {slotRequest(BaseHead)},
                      .state = psReadWeight,
                      .verify = [](PollHarness& h) { QVERIFY(h.sink.corrections.empty()); }};

    QTest::newRow("check: a NaN weight counts as unchanged") << Transition{
        .from =
            [](PollCycleState& s) {
                s.PollState = psCheckLastWeighing;
                s.PollIndex = TerminalMap::ringRow(BaseHead);
            },
        .setup =
            [](PollHarness& h) {
                h.terminal.setWeighing(BaseHead, std::numeric_limits<float>::quiet_NaN(), 0);
            },
        .requests = {slotRequest(BaseHead)},
        .state = psReadWeight,
        .verify = [](PollHarness& h) { QVERIFY(h.sink.corrections.empty()); }};

    QTest::newRow("check with a command pending -> command")
        << Transition{.from =
                          [](PollCycleState& s) {
                              s.PollState = psCheckLastWeighing;
                              s.PollIndex = TerminalMap::ringRow(BaseHead);
                              s.CommandPending = true;
                          },
                      .requests = {slotRequest(BaseHead)},
                      .state = psSendCommand};

    QTest::newRow("check: component outside 0..15 -> all rows, no row beyond the list")
        << Transition{.from =
                          [](PollCycleState& s) {
                              s.PollState = psCheckLastWeighing;
                              s.PollIndex = TerminalMap::ringRow(BaseHead);
                          },
                      .setup = [](PollHarness& h) { h.terminal.setWeighing(BaseHead, 8.0f, 99); },
                      .requests = QStringList{slotRequest(BaseHead)} + allComponentRequests() +
                                  QStringList{countersRequest()},
                      .state = psCheckLastWeighing,
                      .index = TerminalMap::ringRow(BaseHead),
                      .verify =
                          [](PollHarness& h) {
                              QCOMPARE(int(h.view.componentRows.size()), 16);
                              QCOMPARE(h.view.componentRows.rbegin()->first, 15);
                              QVERIFY(h.view.lastWeighingText.startsWith(u"#100\t8\t"));
                          }};

    QTest::newRow("new component in a batch -> all 16 rows, then counters")
        << Transition{.from = [](PollCycleState& s) { s.PollState = psReadCounters; },
                      .setup =
                          [](PollHarness& h) {
                              h.terminal.setCounters(7, 102);
                              h.terminal.setWeighing(7, 1.0f, 4);
                          },
                      .requests = QStringList{countersRequest()} + batchRequests(7, 2) +
                                  allComponentRequests() + QStringList{countersRequest()},
                      .state = psCheckLastWeighing,
                      .index = TerminalMap::ringRow(7),
                      .verify =
                          [](PollHarness& h) {
                              QCOMPARE(h.sink.ids(), range(101, 102));
                              QCOMPARE(h.cycle.state().LastComponent, 4);
                          }};

    QTest::newRow("batch keeping a component outside 0..15 -> all rows") << Transition{
        .from =
            [](PollCycleState& s) {
                s.PollState = psReadCounters;
                s.LastComponent = 300;
            },
        .setup =
            [](PollHarness& h) {
                h.terminal.setCounters(7, 101);
                h.terminal.setWeighing(7, 1.0f, 300);
            },
        .requests = QStringList{countersRequest()} + batchRequests(7, 1) + allComponentRequests() +
                    QStringList{countersRequest()},
        .state = psCheckLastWeighing,
        .index = TerminalMap::ringRow(7),
        .verify = [](PollHarness& h) { QCOMPARE(h.view.componentRows.rbegin()->first, 15); }};

    QTest::newRow("ring head outside the ring: nothing read, weight next")
        << Transition{.from = [](PollCycleState& s) { s.PollState = psReadCounters; },
                      .setup = [](PollHarness& h) { h.terminal.setCounters(45, 200); },
                      .requests = {countersRequest(), weightRequest()},
                      .state = psReadWeight,
                      .verify =
                          [](PollHarness& h) {
                              QCOMPARE(h.cycle.state().StoredCounter, BaseCounter);
                              QVERIFY(h.sink.stored.empty());
                              QVERIFY(h.sink.refreshes.empty());
                              QVERIFY(h.view.console.contains(QStringLiteral(
                                  "Counters ignored: ring head 45 is outside 0..39.")));
                          }};

    QTest::newRow("store fails twice: told once, retried from the same weighing") << Transition{
        .from = [](PollCycleState& s) { s.PollState = psReadCounters; },
        .setup =
            [](PollHarness& h) {
                h.terminal.setCounters(7, 103);
                h.sink.failStores = 2;
                h.view.ioTicked = false;
            },
        .requests =
            QStringList{countersRequest()} + batchRequests(7, 3) + repeated(weightRequest(), 8) +
            QStringList{countersRequest()} + batchRequests(7, 3) + repeated(weightRequest(), 8) +
            QStringList{countersRequest()} + batchRequests(7, 3) + QStringList{rowRequest(0)},
        .state = psReadWeight,
        .index = 1,
        .verify =
            [](PollHarness& h) {
                QCOMPARE(h.sink.ids(), range(101, 103));
                QCOMPARE(h.sink.storeCalls, 5);
                QCOMPARE(h.settings.written, range(101, 103));
                const QString failure =
                    QStringLiteral("Database: weighing 101 not stored: disk full");
                QCOMPARE(h.log.lines, (QStringList{failure, LogStorageResumed.toString()}));
                QCOMPARE(h.view.storageFailures, QStringList{failure});
            }};

    QTest::newRow("an outage inside a batch: next reply unused, fresh counters restart it")
        << Transition{.from = [](PollCycleState& s) { s.PollState = psReadCounters; },
                      .setup = [](PollHarness& h) { h.terminal.setCounters(7, 103); },
                      .requests = QStringList{countersRequest(), slotRequest(4), slotRequest(5),
                                              slotRequest(6), slotRequest(6), slotRequest(6),
                                              slotRequest(6), slotRequest(6), countersRequest()} +
                                  allComponentRequests() + QStringList{countersRequest()} +
                                  batchRequests(12, 39) + QStringList{rowRequest(0)},
                      .replies = {Reply::Answer, Reply::Answer, Reply::Answer, Reply::Drop,
                                  Reply::Drop, Reply::Drop, Reply::Drop},
                      .state = psReadWeight,
                      .index = 1,
                      .verify =
                          [](PollHarness& h) {
                              // 101 was read before the outage, but no counters read after it can
                              // tell whether its slot still held it: it is named with 102..109,
                              // and nothing newer is stored under their numbers.
                              QCOMPARE(h.sink.ids(), range(110, 148));
                              for (const FakeSink::Stored& s : h.sink.stored)
                                  QCOMPARE(s.weight,
                                           500.0f + float(FakeTerminal::slotOf(12, 148, s.id)));
                              QVERIFY(h.sink.corrections.empty());
                              QCOMPARE(h.log.lines.filter(u"left the terminal's ring"),
                                       QStringList{missedWeighingsLogText(101, 109)});
                          },
                      .before =
                          [](PollHarness& h, int i) {
                              if (i != 4)
                                  return;
                              // During the outage the terminal recorded 45 more weighings.
                              for (int slot = 0; slot < TerminalMap::RingSize; ++slot)
                                  h.terminal.setWeighing(slot, 500.0f + float(slot), 0);
                              h.terminal.setCounters(12, 148);
                          }};

    QTest::newRow("an outage before the check: its reply unused, no foreign correction")
        << Transition{.from =
                          [](PollCycleState& s) {
                              s.PollState = psCheckLastWeighing;
                              s.PollIndex = TerminalMap::ringRow(BaseHead);
                          },
                      .requests = QStringList{slotRequest(BaseHead), slotRequest(BaseHead),
                                              slotRequest(BaseHead), slotRequest(BaseHead),
                                              slotRequest(BaseHead), countersRequest()} +
                                  batchRequests(8, 39) + QStringList{rowRequest(0)},
                      .replies = {Reply::Drop, Reply::Drop, Reply::Drop, Reply::Drop},
                      .state = psReadComponent, // the link was down: all totals follow
                      .index = 1,
                      .verify =
                          [](PollHarness& h) {
                              QVERIFY(h.sink.corrections.empty());
                              QCOMPARE(h.sink.ids(), range(103, 141));
                          },
                      .before =
                          [](PollHarness& h, int i) {
                              if (i != 1)
                                  return;
                              // 41 weighings later slot 7 holds weighing 141, not the stored 100.
                              for (int slot = 0; slot < TerminalMap::RingSize; ++slot)
                                  h.terminal.setWeighing(slot, 500.0f + float(slot), 0);
                              h.terminal.setCounters(8, 141);
                          }};

    QTest::newRow("a split reply inside a batch: the joined reply is used, the batch goes on")
        << Transition{
               .from = [](PollCycleState& s) { s.PollState = psReadCounters; },
               .setup = [](PollHarness& h) { h.terminal.setCounters(7, 103); },
               .requests = {countersRequest(), slotRequest(4), slotRequest(5), slotRequest(6),
                            slotRequest(7), countersRequest(), rowRequest(0)},
               .replies = {Reply::Answer, Reply::Split, Reply::Split, Reply::Split, Reply::Split},
               .state = psReadWeight,
               .index = 1,
               .verify =
                   [](PollHarness& h) {
                       QCOMPARE(h.sink.ids(), (std::vector<quint32>{101, 102, 103}));
                   }};

    QTest::newRow("newest weight changed back to the weight seen before the batch: corrected")
        << Transition{.from =
                          [](PollCycleState& s) {
                              s.PollState = psReadCounters;
                              s.PollCycleCount = 7;
                          },
                      .setup =
                          [](PollHarness& h) {
                              h.sink.lastId = 77; // the first read corrects nothing
                              h.terminal.setCounters(8, 101);
                              h.terminal.setWeighing(8, 25.0f, 0);
                          },
                      .requests = {countersRequest(), slotRequest(7), slotRequest(8),
                                   countersRequest(), rowRequest(0), weightRequest(),
                                   countersRequest(), slotRequest(8), rowRequest(0)},
                      .state = psReadWeight,
                      .index = 1,
                      .verify =
                          [](PollHarness& h) {
                              QCOMPARE(h.sink.ids(), std::vector<quint32>{101});
                              QCOMPARE(h.sink.corrections, std::vector<float>{slotWeight(7)});
                              QCOMPARE(h.cycle.state().LastSeenWeight, slotWeight(7));
                          },
                      .before =
                          [](PollHarness& h, int i) {
                              if (i == 5) // the terminal's newest weight goes back to 11.75
                                  h.terminal.setWeighing(8, slotWeight(7), 0);
                          }};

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
                    QStringLiteral("Команда \"Старт Входа 8\" кнопки №3 не выполнена: терминал "
                                   "не подтвердил её после 3 попыток.");
                QCOMPARE(h.view.failed,
                         QStringList{QStringLiteral("Сообщение РД-718/24К|") + text});
                QCOMPARE(h.log.lines, QStringList{text});
                QVERIFY(h.view.completed.isEmpty());
                QCOMPARE(h.view.cursorResets, 1);
                QVERIFY(!h.cycle.state().CommandPending);
                QCOMPARE(h.terminal.commands.size(), size_t(3));
                // A later press is taken again.
                QVERIFY(h.cycle.tbexClick(2, 1));
            }};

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
                QCOMPARE(h.view.failed, QStringList{QStringLiteral(
                                            "Сообщение РД-718/24К|Команда \"Старт Входа 1\" не "
                                            "выполнена: терминал отказался её выполнить (код "
                                            "ошибки 4).")});
                QCOMPARE(h.terminal.commands.size(), size_t(1));
                // The refusal's bytes spoil nothing: the weight reply is taken.
                QCOMPARE(h.failCountAfter, (std::vector<quint32>{1, 0}));
                QCOMPARE(h.view.weightText, QStringLiteral("12.5"));
            }};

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

    QTest::newRow("a Command outside 0..23 is never sent, by press or by alarm")
        << Transition{.setup =
                          [](PollHarness& h) {
                              QVERIFY(!h.cycle.tbexClick(24, 3));
                              QVERIFY(!h.cycle.tbexClick(-1, 3));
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

    QTest::newRow("reply split by a pause: first part fails, joined bytes accepted")
        << Transition{.requests = {weightRequest()},
                      .replies = {Reply::Split},
                      .state = psReadWeight,
                      .verify = [](PollHarness& h) {
                          QCOMPARE(h.view.console.count(ConsoleIncorrectData.toString()), 1);
                          QCOMPARE(h.failCountAfter, std::vector<quint32>{0});
                          QCOMPARE(h.view.weightText, QStringLiteral("12.5"));
                      }};
}

void PollCycleTest::transitions() {
    QFETCH(Transition, t);
    PollHarness h;
    baseline(h);
    if (t.from)
        h.change(t.from);
    if (t.setup)
        t.setup(h);
    for (int i = 0; i < t.requests.size(); ++i) {
        if (t.before)
            t.before(h, i);
        h.exchange(size_t(i) < t.replies.size() ? t.replies[size_t(i)] : Reply::Answer);
    }

    QCOMPARE(h.requests, t.requests);
    QCOMPARE(h.cycle.state().PollState, t.state);
    if (t.index >= 0)
        QCOMPARE(h.cycle.state().PollIndex, t.index);
    if (t.verify)
        t.verify(h);
}

void PollCycleTest::receiveFraming_shiftsNewestFirstAndCountsPast128() {
    PollHarness h;
    h.change([](PollCycleState& s) {
        s.Polling = true;
        s.PollState = psReadWeight;
    });
    h.cycle.TimerSendTimer();
    QVERIFY(h.timers.isActive(PollTimer::TimerTimeout));

    std::vector<quint8> bytes;
    for (int i = 0; i < 130; ++i)
        bytes.push_back(quint8(i));
    h.port.feed(bytes);

    QCOMPARE(h.cycle.state().RxCount, 130);
    QCOMPARE(h.cycle.state().RxBuffer[0], quint8(129));
    QCOMPARE(h.cycle.state().RxBuffer[127], quint8(2));
    QVERIFY(!h.timers.isActive(PollTimer::TimerTimeout));
    QVERIFY(h.timers.isActive(PollTimer::TimerMB));
    QCOMPARE(h.timers.interval(PollTimer::TimerMB), ReplySilenceInterval);
    // Stopped and started again by every byte: the 20 ms run from the newest byte.
    QCOMPARE(h.timers.state(PollTimer::TimerMB).starts, 130);

    // More than the 128 bytes kept: rejected, nothing read beyond the buffer.
    h.cycle.TimerProcessMessage();
    QCOMPARE(h.cycle.state().FailCount, 1u);
    QCOMPARE(h.view.console.last(), ConsoleIncorrectData.toString());
}

void PollCycleTest::sendStep_armsTimeoutEvenWhenNothingIsSent() {
    PollHarness h;
    h.change([](PollCycleState& s) { s.PollState = psIdle; });
    h.cycle.TimerSendTimer();
    QVERIFY(h.port.written().empty());
    QVERIFY(h.view.console.isEmpty());
    QVERIFY(h.timers.isActive(PollTimer::TimerTimeout));
    QCOMPARE(h.timers.interval(PollTimer::TimerTimeout), TimeoutInterval);

    h.cycle.TimerTimeoutTimer();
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
    h.cycle.TimerSendTimer();
    QCOMPARE(h.view.portWriteErrors, 1);
    QVERIFY(!h.port.IsOpen());

    h.cycle.TimerProcessMessage();
    h.port.clearWritten();
    h.cycle.TimerSendTimer();
    QVERIFY(h.port.IsOpen());
    QCOMPARE(PollHarness::describe(h.port.written()), weightRequest());
}

// What happened after the weight request went out, before the send tick; then how the exchange
// is handled.
void PollCycleTest::sendStep_skippedWhileTheReplyIsStillPossible_data() {
    QTest::addColumn<HarnessAction>("meanwhile");
    QTest::addColumn<HarnessAction>("handle");
    const HarnessAction timeout = [](PollHarness& h) { h.cycle.TimerTimeoutTimer(); };
    const HarnessAction silence = [](PollHarness& h) { h.cycle.TimerMBTimer(); };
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
    h.cycle.TimerSendTimer();
    QCOMPARE(PollHarness::describe(h.port.written()), weightRequest());
    meanwhile(h);

    // A late tick and the one brought forward after it: neither sends.
    h.port.clearWritten();
    h.cycle.TimerSendTimer();
    h.cycle.TimerSendTimer();
    QVERIFY(h.port.written().empty());
    QCOMPARE(h.cycle.statistics().requests(3), quint64(1));
    QCOMPARE(h.cycle.state().FailCount, 0u);

    // Handled: TimerSend starts anew, so the next request leaves one interval later.
    const int sendStarts = h.timers.state(PollTimer::TimerSend).starts;
    handle(h);
    QCOMPARE(h.timers.state(PollTimer::TimerSend).starts, sendStarts + 1);
    QVERIFY(!h.timers.isActive(PollTimer::TimerTimeout));
    QVERIFY(!h.timers.isActive(PollTimer::TimerMB));
    h.cycle.TimerSendTimer();
    QVERIFY(!h.port.written().empty());
}

// The start of a reply, rejected alone, joins its rest while its exchange lasts; a joined reply
// rejected again is the same failed exchange. What is left when the next request goes out is
// dropped, so the next reply stands alone.
void PollCycleTest::rejectedReply_joinsOnlyWhileItsExchangeLasts() {
    PollHarness h;
    baseline(h);
    h.cycle.TimerSendTimer();
    std::vector<quint8> corrupt = h.terminal.reply(h.port.written());
    corrupt.back() ^= 0x5A;
    h.port.feed(std::vector<quint8>(corrupt.begin(), corrupt.begin() + 4));
    h.cycle.TimerMBTimer();
    QCOMPARE(h.cycle.state().FailCount, 1u);
    h.port.feed(std::vector<quint8>(corrupt.begin() + 4, corrupt.end()));
    h.port.clearWritten();
    h.cycle.TimerSendTimer(); // the rest is being received: no request
    QVERIFY(h.port.written().empty());
    h.cycle.TimerMBTimer();
    QCOMPARE(h.view.console.count(ConsoleIncorrectData.toString()), 2);
    QCOMPARE(h.cycle.state().FailCount, 1u);
    QCOMPARE(h.cycle.statistics().failures(ReplyFault::Incomplete), quint64(1));
    QCOMPARE(h.cycle.statistics().failures(ReplyFault::BadCrc), quint64(0));

    // The next request: the 9 bytes are dropped, its reply is taken on its own.
    h.cycle.TimerSendTimer();
    QCOMPARE(h.cycle.state().RxCount, 0);
    QCOMPARE(h.cycle.statistics().lateBytes(), quint64(corrupt.size()));
    h.port.feed(h.terminal.reply(h.port.written()));
    h.cycle.TimerMBTimer();
    QCOMPARE(h.cycle.state().FailCount, 0u);
    QCOMPARE(h.view.weightText, QStringLiteral("12.5"));

    // The start of a reply whose rest never comes in its exchange: gone when the next request
    // goes out, which is answered whole.
    h.port.clearWritten();
    h.cycle.TimerSendTimer();
    const std::vector<quint8> reply = h.terminal.reply(h.port.written());
    h.port.feed(std::vector<quint8>(reply.begin(), reply.begin() + 4));
    h.cycle.TimerMBTimer();
    h.port.clearWritten();
    h.cycle.TimerSendTimer();
    h.port.feed(h.terminal.reply(h.port.written()));
    h.cycle.TimerMBTimer();
    QCOMPARE(h.cycle.state().FailCount, 0u);
    QCOMPARE(h.cycle.statistics().lateBytes(), quint64(corrupt.size() + 4));
}

// Bytes left without a timer to handle them (collection stopped for the port dialog while they
// came, and the port would not open again) hold no send step up: the port is tried again, and the
// request goes out without them.
void PollCycleTest::bytesLeftByAStop_holdNoSendStepUp() {
    PollHarness h;
    baseline(h);
    h.timers.start(PollTimer::TimerSend);
    h.cycle.TimerSendTimer();
    h.port.feed({0x01, 0x03, 0x04});
    h.cycle.beginPortSetup();
    h.port.setOpenResult(false);
    h.cycle.endPortSetup();
    QVERIFY(h.cycle.state().Polling);
    QVERIFY(!h.port.IsOpen());
    h.cycle.Watchdog();
    h.port.setOpenResult(true);
    h.port.clearWritten();
    h.cycle.TimerSendTimer();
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

void PollCycleTest::replyEnd_takesBytesThePortAlreadyHolds() {
    PollHarness h;
    baseline(h);
    h.cycle.TimerSendTimer();
    const std::vector<quint8> reply = h.terminal.reply(h.port.written());

    // The timeout fires while the platform holds the reply: the reply has begun after all, and
    // TimerMB will end it.
    h.port.pending = reply;
    h.cycle.TimerTimeoutTimer();
    QCOMPARE(h.cycle.state().RxCount, qint32(reply.size()));
    QCOMPARE(h.cycle.state().FailCount, 0u);
    QCOMPARE(h.view.console.size(), 1); // the request only
    QVERIFY(h.timers.isActive(PollTimer::TimerMB));
    h.cycle.TimerMBTimer();
    QCOMPARE(h.view.weightText, QStringLiteral("12.5"));

    // TimerMB runs before the read notifier of the reply's last bytes: they are taken first.
    h.terminal.setWeight(-3.25f);
    h.port.clearWritten();
    h.cycle.TimerSendTimer();
    const std::vector<quint8> second = h.terminal.reply(h.port.written());
    h.port.feed(std::vector<quint8>(second.begin(), second.begin() + 5));
    h.port.pending.assign(second.begin() + 5, second.end());
    const int readPendingCalls = h.port.readPendingCalls;
    h.cycle.TimerMBTimer();
    QCOMPARE(h.port.readPendingCalls, readPendingCalls + 1);
    QCOMPARE(h.cycle.state().FailCount, 0u);
    QCOMPARE(h.view.weightText, QStringLiteral("-3.25"));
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

    h.cycle.tbSuperClick();
    QVERIFY(h.cycle.state().Polling);
    QCOMPARE(h.cycle.state().PollState, psReadWeight);
    QVERIFY(h.timers.isActive(PollTimer::TimerSend));
    QVERIFY(h.view.collectionRunning);

    h.change([](PollCycleState& s) { s.RxCount = 3; });
    h.timers.start(PollTimer::TimerTimeout);
    h.cycle.tbSuperClick();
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

    h.cycle.tbSuperClick(); // "Начать опрос"
    QVERIFY(h.cycle.state().Polling);
    QCOMPARE(h.cycle.state().PollState, psIdle);
    // The controls show collection as switched on, so "Начать опрос" does not switch it off.
    QVERIFY(h.view.collectionRunning);

    h.cycle.Watchdog();
    QVERIFY(h.timers.isActive(PollTimer::TimerSend));
    h.cycle.TimerSendTimer(); // still no port: nothing sent, no timeout armed
    QVERIFY(h.port.written().empty());
    QVERIFY(!h.timers.isActive(PollTimer::TimerTimeout));
    QCOMPARE(h.view.portStatus, PortUnavailableText.toString());

    h.port.setOpenResult(true);
    h.terminal.setWeight(12.5f);
    h.cycle.TimerSendTimer();
    QCOMPARE(h.cycle.state().PollState, psReadWeight);
    QCOMPARE(PollHarness::describe(h.port.written()), weightRequest());
    QCOMPARE(h.view.portStatus, QStringLiteral("Com port: 1 @9600"));
    QVERIFY(h.timers.isActive(PollTimer::TimerTimeout));
    h.port.feed(h.terminal.reply(h.port.written()));
    h.cycle.TimerProcessMessage();
    QCOMPARE(h.view.weightText, QStringLiteral("12.5"));
    QCOMPARE(h.cycle.state().LinkState, LinkState::Exchanging);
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
    QCOMPARE(h.port.openCalls().back().portIndex, 2u);
    QCOMPARE(h.port.openCalls().back().baudRate, 19200);
    QVERIFY(h.cycle.state().Polling);
    QCOMPARE(h.cycle.state().PollState, psReadWeight);
    QCOMPARE(h.view.portStatus, QStringLiteral("Com port: 3 @19200"));
    QVERIFY(h.log.lines.isEmpty());

    // Not collecting: the port is reopened, collection stays off.
    h.cycle.tbSuperClick();
    h.cycle.beginPortSetup();
    h.cycle.endPortSetup();
    QVERIFY(h.port.IsOpen());
    QVERIFY(!h.cycle.state().Polling);
    QCOMPARE(h.cycle.state().PollState, psIdle);

    // A press being sent while stopped is held during the dialog and goes out after it.
    QVERIFY(h.cycle.tbexClick(4, 1));
    h.cycle.beginPortSetup();
    QCOMPARE(h.cycle.state().PollState, psIdle);
    QVERIFY(!h.timers.isActive(PollTimer::TimerSend));
    h.cycle.endPortSetup();
    QCOMPARE(h.cycle.state().PollState, psSendCommand);
    QVERIFY(h.timers.isActive(PollTimer::TimerSend));
}

void PollCycleTest::manualPress_data() {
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

void PollCycleTest::manualPress() {
    QFETCH(PollState, stateBefore);
    QFETCH(bool, accepted);
    QFETCH(PollState, stateAfter);
    QFETCH(bool, sendTimerStarted);

    PollHarness h;
    h.change([stateBefore](PollCycleState& s) {
        s.PollState = stateBefore;
        s.CommandCode = 2;
        s.RxCount = 4;
        s.Terminal.CommandAcknowledged = true;
    });
    QCOMPARE(h.cycle.tbexClick(5), accepted);

    QCOMPARE(h.cycle.state().PollState, stateAfter);
    QCOMPARE(h.timers.isActive(PollTimer::TimerSend), sendTimerStarted);
    QCOMPARE(h.cycle.state().RxCount, stateBefore == psIdle ? 0 : 4);
    QCOMPARE(h.cycle.state().CommandPending, accepted);
    QCOMPARE(h.cycle.state().CommandCode, accepted ? 5 : 2);
    QCOMPARE(h.cycle.state().Terminal.CommandAcknowledged, !accepted);
    QCOMPARE(h.view.busyBoxes, accepted ? 0 : 1);
    QCOMPARE(h.cycle.state().AlarmButton, 0);
}

// The operator's press is never replaced by an alarm that fires meanwhile: it goes out first and
// its completion names its own command; the alarm follows at the next tick.
void PollCycleTest::alarmDispatch_waitsForPendingManualCommand() {
    PollHarness h;
    baseline(h);
    QVERIFY(h.cycle.tbexClick(1, 2)); // pending while the cycle reads the weight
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

    QVERIFY(h.cycle.dispatchAlarmCommand(4, 6)); // the alarm's next tick
    h.exchange();
    QCOMPARE(h.requests, (QStringList{weightRequest(), QStringLiteral("16:2:1=0101"),
                                      QStringLiteral("16:2:1=0601")}));
    QCOMPARE(h.view.completed.size(), 2);
    QVERIFY(h.view.completed[1].contains(u"Активация кнопки №4\nКоманда \"Старт Входа 7\""));

    // Pressed, then collection stopped before it went out: the press goes out first.
    QVERIFY(h.cycle.tbexClick(2, 3));
    h.cycle.tbSuperClick();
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
void PollCycleTest::interruptedAlarmCommand_staysFired_andNoPressCompletesInItsName_data() {
    QTest::addColumn<bool>("collecting");
    QTest::addColumn<CycleAction>("interrupt");

    const CycleAction switchCollection = [](PollCycle& c) { c.tbSuperClick(); };
    QTest::newRow("collection stopped") << true << switchCollection;
    QTest::newRow("collection started (the command was sent while stopped)")
        << false << switchCollection;
    QTest::newRow("port set up") << true << CycleAction([](PollCycle& c) {
        c.beginPortSetup();
        c.endPortSetup();
    });
}

void PollCycleTest::interruptedAlarmCommand_staysFired_andNoPressCompletesInItsName() {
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
    h.port.clearWritten();
    h.cycle.TimerSendTimer();
    const std::vector<quint8> alarmWrite = h.port.written();
    QCOMPARE(PollHarness::describe(alarmWrite), QStringLiteral("16:2:1=0601"));

    interrupt(h.cycle);
    QVERIFY(h.cycle.tbexClick(1, 5));
    h.port.feed(h.terminal.reply(alarmWrite)); // the alarm's echo, late
    if (h.timers.isActive(PollTimer::TimerMB))
        h.cycle.TimerProcessMessage();
    for (int i = 0; i < 3 && h.view.completed.isEmpty(); ++i)
        h.exchange();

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
void PollCycleTest::pendingPress_whenCollectionStops_isSentAsWhileStopped() {
    PollHarness h;
    baseline(h);
    h.terminal.acknowledgeCommands = false;
    QVERIFY(h.cycle.tbexClick(4, 2));
    QCOMPARE(h.cycle.state().PollState, psReadWeight);
    h.cycle.tbSuperClick();
    QCOMPARE(h.cycle.state().PollState, psSendCommand);
    QVERIFY(h.timers.isActive(PollTimer::TimerSend));
    QCOMPARE(h.cycle.state().LinkState, LinkState::Stopped);

    for (int i = 0; i < 3; ++i)
        h.exchange(Reply::Drop);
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
void PollCycleTest::commandWrites_neverMoreThanThree() {
    PollHarness h;
    baseline(h);
    h.change([](PollCycleState& s) {
        s.PollState = psSendCommand;
        s.CommandPending = true;
        s.CommandCode = 7;
    });
    h.port.clearWritten();
    for (int tick = 0; tick < 5; ++tick) {
        h.cycle.TimerSendTimer();
        h.cycle.TimerTimeoutTimer();
    }
    const std::vector<quint8>& written = h.port.written();
    constexpr size_t CommandFrame = 11;
    QCOMPARE(written.size(), 3 * CommandFrame + 2 * 8);
    for (size_t frame = 0; frame < 3; ++frame)
        QCOMPARE(written[frame * CommandFrame + 1], quint8(16));
    QCOMPARE(written[3 * CommandFrame + 1], quint8(3));
    QCOMPARE(h.view.failed.size(), 1);
    QCOMPARE(h.cycle.state().PollState, psReadWeight);
}

// The third try of a command finds the port gone: no answer can come, so the command is given up
// at once, and the box says the port could not be opened, not that the terminal kept silent.
void PollCycleTest::commandGivenUp_whenThePortCannotBeOpened_saysSo_data() {
    QTest::addColumn<int>("writtenBefore"); // writes that went out unanswered before the port went
    QTest::newRow("the port gone from the start") << 0;
    QTest::newRow("the port gone after two unanswered writes") << 2;
}

void PollCycleTest::commandGivenUp_whenThePortCannotBeOpened_saysSo() {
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
    h.port.setOpenResult(false);
    h.port.simulateLoss();
    h.port.clearWritten();
    for (int tick = writtenBefore; tick < MaxCommandWrites; ++tick) {
        QVERIFY(h.view.failed.isEmpty());
        h.cycle.TimerSendTimer();
    }

    const QString text = QStringLiteral("Команда \"Старт Входа 1\" кнопки №2 не выполнена: не "
                                        "удалось открыть последовательный порт.");
    QCOMPARE(h.view.failed, QStringList{QStringLiteral("Сообщение РД-718/24К|") + text});
    QCOMPARE(h.log.lines.last(), text);
    QVERIFY(h.port.written().empty());
    QVERIFY(!h.cycle.state().CommandPending);
    QCOMPARE(h.cycle.state().PollState, psReadWeight);
    QCOMPARE(h.view.cursorResets, 1);
}

void PollCycleTest::completion_reenteredFromItsMessageBox() {
    PollHarness h;
    baseline(h);
    h.change([](PollCycleState& s) {
        s.PollState = psSendCommand;
        s.CommandPending = true;
        s.AlarmButton = 1;
    });
    ButtonAlarm alarm;
    alarm.flags = {true, true, false};
    h.alarms.alarms[1] = alarm;

    int nested = 0;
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

    h.cycle.tbSuperClick();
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
    gone.cycle.TimerSendTimer();
    gone.cycle.TimerSendTimer();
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
        h.cycle.tbSuperClick();
        h.cycle.tbSuperClick();
    }) << QStringList{weightRequest()} + allComponentRequests() + QStringList{countersRequest()};
    QTest::newRow("port gone and back") << HarnessAction([](PollHarness& h) {
        h.port.setOpenResult(false);
        h.port.simulateLoss();
        h.cycle.TimerSendTimer();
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

// The terminal's counter went back and the table does not take the lower counter: the operator is
// told once, and the table is asked again at every counters reply until it takes it.
void PollCycleTest::counterNotRecorded_reportedOnceAndRetriedUntilRecorded() {
    PollHarness h;
    baseline(h);
    QSignalSpy failed(&h.cycle, &PollCycle::storageFailed);
    h.sink.failCounterWrites = 2;
    h.terminal.setCounters(9, 10);
    const auto countersReply = [&h] {
        h.change([](PollCycleState& s) { s.PollState = psReadCounters; });
        h.exchange();
    };
    countersReply();
    QCOMPARE(h.cycle.state().StoredCounter, 10u);
    QCOMPARE(failed.count(), 1);
    const QList<QVariant> report = failed.first();
    QVERIFY(report.at(0).toString().startsWith(
        QStringLiteral("Database: number of the last weighing stored (10) not recorded")));
    QVERIFY(report.at(1).toString().contains(QStringLiteral("не записан в таблицу")));
    QCOMPARE(report.at(2).toString(), CounterNotRecordedStatusText.toString());

    countersReply(); // refused again: not told again
    QCOMPARE(failed.count(), 1);
    countersReply(); // taken
    countersReply(); // nothing owed any more
    QCOMPARE(h.sink.refreshes, (std::vector<quint32>{10, 10, 10}));
    QCOMPARE(h.log.lines, (QStringList{counterWentBackLogText(100, 10), report.at(0).toString()}));
}

// An adapter pulled out in the middle of a batch and plugged in again much later: the terminal may
// have recorded more than its ring holds meanwhile, so the batch is not resumed from slots that
// now hold newer weighings; the counters are read again first, and the weighings gone are named.
void PollCycleTest::portGoneInABatch_countersReadAgainBeforeTheRing() {
    PollHarness h;
    baseline(h);
    h.change([](PollCycleState& s) { s.PollState = psReadCounters; });
    h.terminal.setCounters(7, 103);
    h.exchange(); // the counters: weighings 101..103 are new
    h.exchange(); // slot 4: weighing 100, stored already
    h.exchange(); // slot 5: weighing 101

    h.port.simulateLoss();
    h.port.setOpenResult(false);
    for (int tick = 0; tick < 3; ++tick)
        h.cycle.TimerSendTimer(); // nothing can be sent
    for (int slot = 0; slot < TerminalMap::RingSize; ++slot)
        h.terminal.setWeighing(slot, 500.0f + float(slot), 0);
    h.terminal.setCounters(12, 148); // 45 more weighings
    h.port.setOpenResult(true);
    // The slot the batch had come to, its reply unused; the counters, which cannot confirm the
    // slot read before the loss; all totals (they were shown as old); the counters and the 39
    // newest weighings.
    h.requests.clear();
    while (h.requests.size() < 100 && h.cycle.state().PollState != psReadWeight)
        h.exchange();

    QCOMPARE(h.requests.mid(0, 2), (QStringList{slotRequest(6), countersRequest()}));
    QCOMPARE(h.sink.ids(), range(110, 148));
    for (const FakeSink::Stored& s : h.sink.stored)
        QCOMPARE(s.weight, 500.0f + float(FakeTerminal::slotOf(12, 148, s.id)));
    QVERIFY2(h.log.lines.join(u'\n').contains(QStringLiteral("weighings 101..109 (9)")),
             qPrintable(h.log.lines.join(u'\n')));
}

// The terminal records weighings while the cycle reads its ring: a slot read may already hold a
// newer weighing than the one the counters read before it promised. A slot is taken only when the
// counters read after it show that it cannot have been rewritten; whatever happens, no row
// carries another weighing's values, none is stored twice, and every number not stored is named.
void PollCycleTest::ringRace_noRowCarriesAnotherWeighingsValues_data() {
    QTest::addColumn<quint32>("storedBefore"); // 0: a first start with an empty table
    QTest::addColumn<quint32>("counter");
    QTest::addColumn<RingActivity>("activity");
    QTest::addColumn<HarnessAction>("check");

    // From 100 stored and the terminal at 139 the batch reads: 0 the counters, 1 the slot of
    // weighing 100 (the first read), 2..9 the slots of 101..108, 10 the counters again.
    QTest::newRow("slot rewritten before its read: named with the weighing before, not stored")
        << 100u << 139u << RingActivity([](WeighingTerminal& t, int i) {
               if (i == 2)
                   t.record(2); // 141 goes into the slot of 101, before the cycle reads it
           })
        << HarnessAction([](PollHarness& h) {
               QCOMPARE(firstMissed(h), (std::pair<quint32, quint32>{101, 102}));
               QCOMPARE(firstStored(h), 103u);
           });
    QTest::newRow("first read's slot rewritten before its read: it corrects nothing")
        << 100u << 139u << RingActivity([](WeighingTerminal& t, int i) {
               if (i == 1)
                   t.record(); // 140 goes into the slot of 100, the table's last row
           })
        << HarnessAction([](PollHarness& h) {
               QCOMPARE(firstMissed(h), (std::pair<quint32, quint32>{101, 101}));
               QCOMPARE(firstStored(h), 102u);
               QCOMPARE(std::count(h.sink.correctedIds.begin(), h.sink.correctedIds.end(), 100u),
                        0);
           });
    QTest::newRow("slot written before the counter advances: one weighing's margin")
        << 100u << 139u << RingActivity([](WeighingTerminal& t, int i) {
               if (i == 2) {
                   t.record();            // 140
                   t.writeNextSlotOnly(); // 141 into the slot of 101; the counter shows 140
               }
               if (i == 11)
                   t.advanceCounterOnly();
           })
        << HarnessAction([](PollHarness& h) {
               QCOMPARE(firstMissed(h), (std::pair<quint32, quint32>{101, 101}));
               QCOMPARE(firstStored(h), 102u);
           });
    QTest::newRow("counter went back while slots were held: none of them stored")
        << 100u << 139u << RingActivity([](WeighingTerminal& t, int i) {
               if (i == 5)
                   t.resetCounter(3);
           })
        << HarnessAction([](PollHarness& h) {
               QVERIFY(h.sink.stored.empty());
               QVERIFY(h.log.lines.contains(heldWeighingsDroppedLogText(101, 108)));
               QCOMPARE(h.view.wentBack, (std::vector<std::pair<quint32, quint32>>{{100, 3}}));
               QVERIFY(h.view.missed.empty());
           });
    QTest::newRow("first start while the terminal weighs: what it had before is only logged")
        << 0u << 1000u << RingActivity([](WeighingTerminal& t, int i) {
               if (i >= 1 && i <= 30)
                   t.record();
           })
        << HarnessAction([](PollHarness& h) {
               QVERIFY(h.log.lines.contains(notReadBeforeFirstStartLogText(1, 961)));
               QVERIFY(h.log.lines.contains(notReadBeforeFirstStartLogText(962, 971)));
               for (const auto& [first, last] : h.view.missed)
                   QVERIFY2(first > 1000, qPrintable(QString::number(first)));
               QVERIFY(!h.sink.stored.empty());
           });
    // Faster than the ring is read: about one of every nine is named per chunk at one weighing a
    // request, most of them at three.
    for (const int perRequest : {1, 2, 3}) {
        QTest::addRow("%d weighing(s) a request for 60 requests", perRequest)
            << 100u << 139u << RingActivity([perRequest](WeighingTerminal& t, int i) {
                   if (i >= 1 && i <= 60)
                       t.record(perRequest);
               })
            << HarnessAction([](PollHarness& h) {
                   QVERIFY(!h.view.missed.empty());
                   QVERIFY(!h.sink.stored.empty());
               });
    }
}

void PollCycleTest::ringRace_noRowCarriesAnotherWeighingsValues() {
    QFETCH(quint32, storedBefore);
    QFETCH(quint32, counter);
    QFETCH(RingActivity, activity);
    QFETCH(HarnessAction, check);
    PollHarness h;
    baseline(h);
    h.view.ioTicked = false;
    WeighingTerminal terminal(h.terminal, counter);
    h.change([storedBefore](PollCycleState& s) {
        s.PollState = psReadCounters;
        s.StoredCounter = storedBefore;
    });
    if (storedBefore == 0)
        h.sink.lastId.reset();
    else
        h.sink.lastId = storedBefore;

    // Until the terminal is quiet and the cycle has caught up with it.
    for (int i = 0; i < 400; ++i) {
        activity(terminal, i);
        h.exchange();
        if (i > 60 && h.cycle.state().StoredCounter == terminal.counter &&
            h.cycle.state().PollState == psReadWeight)
            break;
    }
    QCOMPARE(h.cycle.state().StoredCounter, terminal.counter);

    const std::set<quint32> named = namedNumbers(h);
    std::set<quint32> stored;
    for (const FakeSink::Stored& row : h.sink.stored) {
        const WeighingTerminal::Weighing w = WeighingTerminal::weighingOf(row.id);
        QVERIFY2(row.weight == w.weight && row.component == w.component,
                 qPrintable(QStringLiteral("row %1 holds weight %2 component %3")
                                .arg(row.id)
                                .arg(row.weight)
                                .arg(row.component)));
        QVERIFY2(stored.insert(row.id).second, qPrintable(QString::number(row.id)));
        QVERIFY2(!named.contains(row.id), qPrintable(QString::number(row.id)));
    }
    // A correction gives the table's last row its own weighing's weight.
    for (size_t i = 0; i < h.sink.corrections.size(); ++i) {
        QVERIFY(h.sink.correctedIds[i].has_value());
        QCOMPARE(h.sink.corrections[i],
                 WeighingTerminal::weighingOf(*h.sink.correctedIds[i]).weight);
    }
    QVERIFY(std::is_sorted(h.sink.stored.begin(), h.sink.stored.end(),
                           [](const auto& a, const auto& b) { return a.id < b.id; }));
    for (quint32 m = storedBefore + 1; m <= terminal.counter; ++m)
        QVERIFY2(stored.contains(m) || named.contains(m), qPrintable(QString::number(m)));
    if (!h.sink.stored.empty())
        QCOMPARE(h.settings.written.back(), h.sink.stored.back().id);
    check(h);
}

QTEST_GUILESS_MAIN(PollCycleTest)
#include "pollcycle_test.moc"

// A slow terminal answers a repeated request twice: the second answer comes when the cycle has
// moved on. Bytes that no request waits for are dropped, and a reply of another request's shape is
// rejected before anything of it is decoded, so no ring slot is stored under the wrong number.
void PollCycleTest::lateReplies_areNeverTakenForTheNextRequest() {
    PollHarness h;
    baseline(h);
    h.change([](PollCycleState& s) { s.PollState = psReadCounters; });
    h.terminal.setCounters(7, 103);
    h.exchange(); // counters: a batch of 101..103 begins with the first read of slot 4
    h.exchange(); // slot 4, the first read
    const std::vector<quint8> slot5Request = [&] {
        h.port.clearWritten();
        h.cycle.TimerSendTimer();
        return h.port.written();
    }();
    const std::vector<quint8> slot5Reply = h.terminal.reply(slot5Request);
    h.port.feed(slot5Reply);
    h.cycle.TimerProcessMessage();
    QCOMPARE(h.cycle.state().Held.count(), 1);

    // The same answer again, before the next request: nobody waits for it.
    h.port.feed(slot5Reply);
    QCOMPARE(h.cycle.state().RxCount, 0);
    QVERIFY(!h.timers.isActive(PollTimer::TimerMB));

    // A counters reply (3 registers) while slot 6 (6 registers) is awaited: rejected, not decoded.
    h.port.clearWritten();
    h.cycle.TimerSendTimer();
    const TerminalImage before = h.cycle.state().Terminal.image;
    h.port.feed(h.terminal.reply(
        {1, 3, 0x02, 0x9A, 0x00, 0x03, 0x24, 0x5C})); // read 666, quantity 3, with its CRC
    h.cycle.TimerProcessMessage();
    QCOMPARE(h.cycle.state().FailCount, 1u);
    QCOMPARE(h.view.console.last(), ConsoleIncorrectData.toString());
    for (int word = 0; word < 6; ++word)
        QCOMPARE(h.cycle.state().Terminal.image.word(TerminalMap::ringRow(6), word),
                 before.word(TerminalMap::ringRow(6), word));
    QCOMPARE(h.cycle.state().Held.count(), 1);

    // The batch goes on: slot 6 again, slot 7, the counters; each weighing from its own slot.
    for (int i = 0; i < 3; ++i)
        h.exchange();
    QCOMPARE(h.sink.ids(), range(101, 103));
    for (const FakeSink::Stored& s : h.sink.stored)
        QCOMPARE(s.weight, slotWeight(FakeTerminal::slotOf(7, 103, s.id)));
}
