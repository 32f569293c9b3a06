// The weighing collector: on its own (what a counters reply starts, a batch stored without a
// scheduler), and inside the poll cycle (batches, the ring rule, the newest weighing's check,
// corrections, counters that went back, storage failures).
#include "polltransitions.h"

#include "link/weighingcollector.h"

#include <bit>

namespace {

// A collector of its own: the cursor it moves, the terminal data it reads, and fakes for the
// table, the configuration file, the log and the view.
struct Collector {
    WeighingCollectorState state;
    PollCursor cursor;
    TerminalData terminal;
    FakeSink sink;
    FakeSettings settings;
    FakeLog log;
    FakeView view;
    WeighingCollector collector{{state, cursor, terminal, sink, settings, log, view}};

    // The counters reply: the newest weighing W lies in slot `head`.
    void setCounters(int head, quint32 W) {
        terminal.image.setWord(TerminalMap::CountersRow, 0, quint16(head));
        terminal.image.setWord(TerminalMap::CountersRow, 1, quint16(W & 0xFFFF));
        terminal.image.setWord(TerminalMap::CountersRow, 2, quint16(W >> 16));
    }
    // A ring slot as a reply to its read leaves it in the image.
    void setSlot(int slot, float weight, qint16 component) {
        const quint32 bits = std::bit_cast<quint32>(weight);
        const int row = TerminalMap::ringRow(slot);
        terminal.image.setWord(row, 0, quint16(bits & 0xFFFF));
        terminal.image.setWord(row, 1, quint16(bits >> 16));
        terminal.image.setWord(row, 5, quint16(component));
    }
};

} // namespace

class WeighingCollectorTest : public QObject {
    Q_OBJECT

private slots:
    void transitions_data();
    void transitions();

    void counterNotRecorded_reportedOnceAndRetriedUntilRecorded();
    void portGoneInABatch_countersReadAgainBeforeTheRing();
    void ringRace_noRowCarriesAnotherWeighingsValues_data();
    void ringRace_noRowCarriesAnotherWeighingsValues();

    void countersRead_startsWhatTheCountersShow_data();
    void countersRead_startsWhatTheCountersShow();
    void batch_storedOnceTheCountersAfterItConfirmIt();
    void firstStart_batchEndedUnstored_laterWeighingsNamedAsMissed_data();
    void firstStart_batchEndedUnstored_laterWeighingsNamedAsMissed();
};

void WeighingCollectorTest::transitions_data() {
    QTest::addColumn<Transition>("t");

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

    QTest::newRow("first start 0 -> 1000: all 40 weighings 961..1000, no correction") << Transition{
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
            QStringList{countersRequest()} + batchRequests(19, 40) + QStringList{rowRequest(0)},
        .state = psReadWeight,
        .index = 1,
        .verify =
            [](PollHarness& h) {
                QCOMPARE(h.sink.ids(), range(961, 1000));
                for (const FakeSink::Stored& s : h.sink.stored)
                    QCOMPARE(s.weight, slotWeight(FakeTerminal::slotOf(19, 1000, s.id)));
                QVERIFY(h.sink.corrections.empty());
                QCOMPARE(h.cycle.state().StoredCounter, 1000u);
            }};

    QTest::newRow("ring overrun 100 -> 160: 101..120 named, 121..160 stored") << Transition{
        .from = [](PollCycleState& s) { s.PollState = psReadCounters; },
        .setup = [](PollHarness& h) { h.terminal.setCounters(27, 160); },
        .requests =
            QStringList{countersRequest()} + batchRequests(27, 40) + QStringList{rowRequest(0)},
        .state = psReadWeight,
        .index = 1,
        .verify =
            [](PollHarness& h) {
                QCOMPARE(h.sink.ids(), range(121, 160));
                for (const FakeSink::Stored& s : h.sink.stored)
                    QCOMPARE(s.weight, slotWeight(FakeTerminal::slotOf(27, 160, s.id)));
                const std::vector<std::pair<quint32, quint32>> missed{{101, 120}};
                QCOMPARE(h.view.missed, missed);
                QCOMPARE(h.log.lines, QStringList{missedWeighingsLogText(101, 120)});
                QVERIFY(h.log.lines.first().contains(QStringLiteral("101..120 (20)")));
                // The counter passed the named weighings at once: a restart does not name them
                // again.
                QCOMPARE(h.sink.refreshes.front(), 120u);
                QCOMPARE(h.settings.written.front(), 120u);
                QVERIFY(h.view.wentBack.empty());
            }};

    // At 100 ms a request the first chunk's counters come 0.8 s after the oldest slot's read:
    // too soon to tell that the terminal had not begun rewriting it. Its second read waits for
    // the next chunk's counters; nothing is stored before it.
    QTest::newRow("first start at 100 ms a request: the oldest slot checked a chunk later")
        << Transition{.from =
                          [](PollCycleState& s) {
                              s.PollState = psReadCounters;
                              s.StoredCounter = 0;
                          },
                      .setup =
                          [](PollHarness& h) {
                              h.sink.lastId.reset();
                              h.timers.setInterval(PollTimer::TimerSend, 100);
                              h.terminal.setCounters(19, 1000);
                          },
                      .requests =
                          [] {
                              const auto slotOf = [](quint32 m) {
                                  return slotRequest(FakeTerminal::slotOf(19, 1000, m));
                              };
                              QStringList list{countersRequest()};
                              for (quint32 m = 961; m <= 1000; ++m) {
                                  list.append(slotOf(m));
                                  if ((m - 960) % 8 == 0)
                                      list.append(countersRequest());
                                  if (m == 976)
                                      list.append(slotOf(961));
                              }
                              return list + QStringList{rowRequest(0)};
                          }(),
                      .state = psReadWeight,
                      .index = 1,
                      .verify =
                          [](PollHarness& h) {
                              QCOMPARE(h.sink.ids(), range(961, 1000));
                              QVERIFY(h.view.missed.empty());
                          }};

    QTest::newRow("first start 0 -> 1000: 1..960 only logged, no operator notice") << Transition{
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
                QCOMPARE(h.log.lines, QStringList{notReadBeforeFirstStartLogText(1, 960)});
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
                              const std::vector<std::pair<quint32, quint32>> missed{{1, 20}};
                              QCOMPARE(h.view.missed, missed);
                              QCOMPARE(h.log.lines, QStringList{missedWeighingsLogText(1, 20)});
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

    // The oldest slot of a full ring is the one the terminal writes next: read first, and
    // confirmed after a second read.
    QTest::newRow("40 new weighings: none named, all 40 read, the oldest first")
        << Transition{.from = [](PollCycleState& s) { s.PollState = psReadCounters; },
                      .setup = [](PollHarness& h) { h.terminal.setCounters(27, 140); },
                      .requests = {countersRequest()},
                      .state = psReadWeighing,
                      .index = TerminalMap::ringRow(FakeTerminal::slotOf(27, 140, 101)),
                      .verify =
                          [](PollHarness& h) {
                              QVERIFY(h.view.missed.empty());
                              QVERIFY(h.log.lines.isEmpty());
                              QCOMPARE(h.cycle.state().BatchTotal, 40u);
                          }};

    QTest::newRow("full ring: no first read (its slot holds the newest), nothing corrected")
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
                      .requests = QStringList{countersRequest()} + batchRequests(3, 40) +
                                  QStringList{rowRequest(0)},
                      .state = psReadWeight,
                      .index = 1,
                      .verify =
                          [](PollHarness& h) {
                              QCOMPARE(h.sink.ids(), range(901, 940));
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
                                  batchRequests(12, 40) + QStringList{rowRequest(0)},
                      .replies = {Reply::Answer, Reply::Answer, Reply::Answer, Reply::Drop,
                                  Reply::Drop, Reply::Drop, Reply::Drop},
                      .state = psReadWeight,
                      .index = 1,
                      .verify =
                          [](PollHarness& h) {
                              // 101 was read before the outage, but no counters read after it can
                              // tell whether its slot still held it: it is named with 102..108,
                              // and nothing newer is stored under their numbers.
                              QCOMPARE(h.sink.ids(), range(109, 148));
                              for (const FakeSink::Stored& s : h.sink.stored)
                                  QCOMPARE(s.weight,
                                           500.0f + float(FakeTerminal::slotOf(12, 148, s.id)));
                              QVERIFY(h.sink.corrections.empty());
                              QCOMPARE(h.log.lines.filter(u"left the terminal's ring"),
                                       QStringList{missedWeighingsLogText(101, 108)});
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
                                  batchRequests(8, 40) + QStringList{rowRequest(0)},
                      .replies = {Reply::Drop, Reply::Drop, Reply::Drop, Reply::Drop},
                      .state = psReadComponent, // the link was down: all totals follow
                      .index = 1,
                      .verify =
                          [](PollHarness& h) {
                              QVERIFY(h.sink.corrections.empty());
                              QCOMPARE(h.sink.ids(), range(102, 141));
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
}

void WeighingCollectorTest::transitions() {
    QFETCH(Transition, t);
    runTransition(t);
}

// The terminal's counter went back and the table does not take the lower counter: the operator is
// told once, and the table is asked again at every counters reply until it takes it.
void WeighingCollectorTest::counterNotRecorded_reportedOnceAndRetriedUntilRecorded() {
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
void WeighingCollectorTest::portGoneInABatch_countersReadAgainBeforeTheRing() {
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
        h.cycle.sendNextRequest(); // nothing can be sent
    for (int slot = 0; slot < TerminalMap::RingSize; ++slot)
        h.terminal.setWeighing(slot, 500.0f + float(slot), 0);
    h.terminal.setCounters(12, 148); // 45 more weighings
    h.port.setOpenResult(true);
    // The slot the batch had come to, its reply unused; the counters, which cannot confirm the
    // slot read before the loss; all totals (they were shown as old); the counters and the 40
    // weighings the ring holds.
    h.requests.clear();
    while (h.requests.size() < 100 && h.cycle.state().PollState != psReadWeight)
        h.exchange();

    QCOMPARE(h.requests.mid(0, 2), (QStringList{slotRequest(6), countersRequest()}));
    QCOMPARE(h.sink.ids(), range(109, 148));
    for (const FakeSink::Stored& s : h.sink.stored)
        QCOMPARE(s.weight, 500.0f + float(FakeTerminal::slotOf(12, 148, s.id)));
    QVERIFY2(h.log.lines.join(u'\n').contains(QStringLiteral("weighings 101..108 (8)")),
             qPrintable(h.log.lines.join(u'\n')));
}

// The terminal records weighings while the cycle reads its ring: a slot read may already hold a
// newer weighing than the one the counters read before it promised. A slot is taken only when the
// counters read after it show that it cannot have been rewritten; whatever happens, no row
// carries another weighing's values, none is stored twice, and every number not stored is named.
void WeighingCollectorTest::ringRace_noRowCarriesAnotherWeighingsValues_data() {
    QTest::addColumn<quint32>("storedBefore"); // 0: a first start with an empty table
    QTest::addColumn<quint32>("counter");
    QTest::addColumn<RingActivity>("activity");
    QTest::addColumn<HarnessAction>("check");

    // From 100 stored and the terminal at 139 the batch reads: 0 the counters, 1 the slot of
    // weighing 100 (the first read), 2..9 the slots of 101..108, 10 the counters again.
    QTest::newRow("slot rewritten before its read: named; the next one stored after its check")
        << 100u << 139u << RingActivity([](WeighingTerminal& t, int i) {
               if (i == 2)
                   t.record(2); // 141 goes into the slot of 101, before the cycle reads it
           })
        << HarnessAction([](PollHarness& h) {
               QCOMPARE(firstMissed(h), (std::pair<quint32, quint32>{101, 101}));
               QCOMPARE(firstStored(h), 102u);
           });
    QTest::newRow("first read's slot rewritten before its read: it corrects nothing")
        << 100u << 139u << RingActivity([](WeighingTerminal& t, int i) {
               if (i == 1)
                   t.record(); // 140 goes into the slot of 100, the table's last row
           })
        << HarnessAction([](PollHarness& h) {
               // 101, then in the slot written next, is stored after its check.
               QVERIFY(h.view.missed.empty());
               QCOMPARE(firstStored(h), 101u);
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
    // From 100 stored and the terminal at 140 (the whole ring new): 0 the counters, 1..8 the
    // slots of 101..108, 9 the counters, 10 the slot of 101 again.
    // The terminal begins recording 141 after the counters that settled 101 and shows it in
    // its counter only a chunk later: the second read alone tells that the slot changed.
    QTest::newRow("the oldest slot rewritten before its second read: that one is named")
        << 100u << 140u << RingActivity([](WeighingTerminal& t, int i) {
               if (i == 10)
                   t.writeNextSlotOnly(); // 141 goes into the slot of 101
               if (i == 25)
                   t.advanceCounterOnly();
           })
        << HarnessAction([](PollHarness& h) {
               QCOMPARE(h.view.missed, (std::vector<std::pair<quint32, quint32>>{{101, 101}}));
               QCOMPARE(h.sink.ids(), range(102, 141));
           });
    QTest::newRow("an idle terminal with the whole ring new: all 40 stored")
        << 100u << 140u << RingActivity([](WeighingTerminal&, int) {})
        << HarnessAction([](PollHarness& h) {
               QVERIFY(h.view.missed.empty());
               QCOMPARE(h.sink.ids(), range(101, 140));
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
               QVERIFY(h.log.lines.contains(notReadBeforeFirstStartLogText(1, 960)));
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

void WeighingCollectorTest::ringRace_noRowCarriesAnotherWeighingsValues() {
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

void WeighingCollectorTest::countersRead_startsWhatTheCountersShow_data() {
    QTest::addColumn<quint32>("storedBefore");
    QTest::addColumn<int>("head");
    QTest::addColumn<quint32>("counter");
    QTest::addColumn<PollState>("next");
    QTest::addColumn<int>("index"); // PollIndex afterwards
    QTest::addColumn<quint32>("batch");
    QTest::addColumn<quint32>("storedAfter");
    QTest::addColumn<QString>("missed"); // "first..last" named as missed
    QTest::addColumn<QString>("wentBack");

    QTest::newRow("nothing new: the newest slot is checked")
        << 100u << 7 << 100u << psCheckLastWeighing << TerminalMap::ringRow(7) << 0u << 100u
        << QString() << QString();
    QTest::newRow("3 new: the batch begins with the slot of the weighing stored last")
        << 100u << 7 << 103u << psReadWeighing << TerminalMap::ringRow(4) << 3u << 100u << QString()
        << QString();
    QTest::newRow("more than the ring holds: the weighings gone are named")
        << 100u << 0 << 160u << psReadWeighing << TerminalMap::ringRow(1) << 40u << 120u
        << QStringLiteral("101..120") << QString();
    QTest::newRow("counter went back: the numbers start again from it")
        << 500u << 9 << 10u << psCheckLastWeighing << TerminalMap::ringRow(9) << 0u << 10u
        << QString() << QStringLiteral("500..10");
    QTest::newRow("ring head outside the ring: nothing read, weight next")
        << 100u << 45 << 200u << psReadWeight << TerminalMap::CountersRow << 0u << 100u << QString()
        << QString();
}

void WeighingCollectorTest::countersRead_startsWhatTheCountersShow() {
    QFETCH(quint32, storedBefore);
    QFETCH(int, head);
    QFETCH(quint32, counter);
    QFETCH(PollState, next);
    QFETCH(int, index);
    QFETCH(quint32, batch);
    QFETCH(quint32, storedAfter);
    QFETCH(QString, missed);
    QFETCH(QString, wentBack);

    Collector c;
    c.state.StoredCounter = storedBefore;
    c.sink.lastId = storedBefore;
    c.cursor = {TerminalMap::CountersRow, psReadCounters, false};
    c.setCounters(head, counter);
    QSignalSpy missedSpy(&c.collector, &WeighingCollector::weighingsMissed);
    QSignalSpy wentBackSpy(&c.collector, &WeighingCollector::counterWentBack);
    c.collector.countersRead();

    QCOMPARE(c.cursor.PollState, next);
    QCOMPARE(c.cursor.PollIndex, index);
    QCOMPARE(c.state.BatchTotal, batch);
    QCOMPARE(c.collector.batchGoingOn(), batch != 0);
    QCOMPARE(c.state.StoredCounter, storedAfter);
    const auto rangeOf = [](const QSignalSpy& spy) {
        return spy.isEmpty() ? QString()
                             : QStringLiteral("%1..%2")
                                   .arg(spy.first().at(0).toUInt())
                                   .arg(spy.first().at(1).toUInt());
    };
    QCOMPARE(rangeOf(missedSpy), missed);
    QCOMPARE(rangeOf(wentBackSpy), wentBack);
    // A counter that went back, or that passed weighings named, is recorded in the table at once;
    // otherwise nothing is written.
    QCOMPARE(c.sink.refreshes.size(), size_t(wentBack.isEmpty() && missed.isEmpty() ? 0 : 1));
    QVERIFY(c.sink.stored.empty());
}

// Without a scheduler: the collector says which slot to read next, the test puts the slot in the
// image as its reply would, and the counters read after the chunk let the weighings be stored.
void WeighingCollectorTest::batch_storedOnceTheCountersAfterItConfirmIt() {
    Collector c;
    c.state.StoredCounter = 100;
    c.sink.lastId = 100;
    c.cursor.PollState = psReadCounters;
    c.setCounters(7, 103);
    for (int slot = 4; slot <= 7; ++slot)
        c.setSlot(slot, 10.0f + float(slot), qint16(slot == 7 ? 2 : 0));
    QSignalSpy storedSpy(&c.collector, &WeighingCollector::weighingStored);

    c.collector.countersRead();
    QStringList read;
    while (c.cursor.PollState == psReadWeighing) {
        read.append(QString::number(c.cursor.PollIndex - TerminalMap::RingFirstRow));
        c.collector.slotRead();
    }
    QCOMPARE(read, (QStringList{"4", "5", "6", "7"}));
    QCOMPARE(c.cursor.PollState, psReadCounters);
    QVERIFY(c.sink.stored.empty()); // held until the counters confirm them

    c.collector.countersRead();
    QCOMPARE(c.sink.ids(), range(101, 103));
    QCOMPARE(c.sink.stored[2].weight, 17.0f);
    QCOMPARE(c.sink.corrections, std::vector<float>{14.0f}); // the slot of 100, the last row
    QCOMPARE(c.settings.written, range(101, 103));
    QCOMPARE(storedSpy.size(), 3);
    QCOMPARE(storedSpy.last().at(1).toUInt(), 3u);
    QVERIFY(!c.collector.batchGoingOn());
    // The component changed within the batch: all totals are read, from the first.
    QCOMPARE(c.cursor.PollState, psReadComponent);
    QVERIFY(c.cursor.TotalsDirty);
    QCOMPARE(c.cursor.PollIndex, 0);
}

// A first start against a terminal holding fewer weighings than its ring: nothing is stored before
// the batch ends unstored (the cycle restarted, counters that name no slot), and the terminal
// weighs on past what its ring holds before the next counters read. Only the weighings the first
// counters read showed were recorded before this table; those made since are missed weighings, told
// to the operator as such.
void WeighingCollectorTest::firstStart_batchEndedUnstored_laterWeighingsNamedAsMissed_data() {
    QTest::addColumn<std::function<void(Collector&)>>("endBatch");
    QTest::newRow("batch dropped")
        << std::function<void(Collector&)>([](Collector& c) { c.collector.dropBatch(); });
    QTest::newRow("counters naming no slot") << std::function<void(Collector&)>([](Collector& c) {
        c.setCounters(45, 31);
        c.collector.countersRead();
    });
}

void WeighingCollectorTest::firstStart_batchEndedUnstored_laterWeighingsNamedAsMissed() {
    QFETCH(std::function<void(Collector&)>, endBatch);
    Collector c;
    c.sink.lastId.reset();
    c.cursor.PollState = psReadCounters;
    c.setCounters(29, 30);
    c.collector.countersRead();
    QVERIFY(c.collector.batchGoingOn());
    endBatch(c);
    QVERIFY(!c.collector.batchGoingOn());
    QSignalSpy missedSpy(&c.collector, &WeighingCollector::weighingsMissed);

    c.setCounters(39, 80); // 50 more: the ring holds 41..80
    c.collector.countersRead();
    QCOMPARE(c.log.lines,
             (QStringList{notReadBeforeFirstStartLogText(1, 30), missedWeighingsLogText(31, 40)}));
    QCOMPARE(missedSpy.size(), 1);
    QCOMPARE(missedSpy.first().at(0).toUInt(), 31u);
    QCOMPARE(missedSpy.first().at(1).toUInt(), 40u);
    QCOMPARE(c.state.StoredCounter, 40u);
    QCOMPARE(c.state.BatchTotal, 40u);
}

QTEST_GUILESS_MAIN(WeighingCollectorTest)
#include "tst_weighingcollector.moc"
