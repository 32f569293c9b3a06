// The ring rule on its own: which slots a counters read confirms, how the slot the terminal writes
// next is confirmed after all (settled, read again the same, the counter still there), and what a
// counter that went back does to the slots held.
#include "link/heldweighings.h"

#include <QTest>

namespace {

WeighingRecord record(float weight) {
    WeighingRecord r;
    r.Weight = weight;
    return r;
}

// One step of a batch: a counters read at `atMs` showing `counter`, or (counter 0) the second
// read of the oldest slot, holding its record again or (`same` false) another.
struct Step {
    quint32 counter = 0;
    qint64 atMs = 0;
    bool same = true;
    QString outcome; // see describe()
};
using Steps = QList<Step>;

Step counters(quint32 counter, qint64 atMs, const char* outcome) {
    return {counter, atMs, true, QString::fromLatin1(outcome)};
}
Step reread(bool same, const char* outcome) {
    return {0, 0, same, QString::fromLatin1(outcome)};
}

// "961..968" stored (or "none"), then " recheck" when the oldest slot is to be read again.
QString describe(const HeldWeighings::Confirmation& c) {
    QString text = c.weighings.empty() ? QStringLiteral("none")
                                       : QStringLiteral("%1..%2")
                                             .arg(c.weighings.front().number)
                                             .arg(c.weighings.back().number);
    return c.recheckDue ? text + QStringLiteral(" recheck") : text;
}

} // namespace

Q_DECLARE_METATYPE(Steps)

class HeldWeighingsTest : public QObject {
    Q_OBJECT

private slots:
    void stillInRing_data();
    void stillInRing();
    void slotWrittenNext_confirmedOnlyWhenSafe_data();
    void slotWrittenNext_confirmedOnlyWhenSafe();
    void confirm_keepsTheConfirmedInOrder_dropsAllWhenTheCounterWentBack();
};

void HeldWeighingsTest::stillInRing_data() {
    QTest::addColumn<quint32>("number");
    QTest::addColumn<quint32>("counterAfter");
    QTest::addColumn<bool>("inRing"); // confirmed by the counter alone
    QTest::addColumn<bool>("gone");   // rewritten for certain
    QTest::newRow("38 newer: its slot not even next") << 101u << 139u << true << false;
    // Weighing 141 rewrites the slot; a terminal may write it before its counter shows 141.
    QTest::newRow("39 newer: its slot may be being written") << 101u << 140u << false << false;
    QTest::newRow("40 newer: its slot rewritten") << 101u << 141u << false << true;
    QTest::newRow("a young terminal: nothing rewritten yet") << 1u << 39u << true << false;
    QTest::newRow("a young terminal at 40") << 1u << 40u << false << false;
    QTest::newRow("far behind") << 101u << 4000000000u << false << true;
}

void HeldWeighingsTest::stillInRing() {
    QFETCH(quint32, number);
    QFETCH(quint32, counterAfter);
    QFETCH(bool, inRing);
    QFETCH(bool, gone);
    QCOMPARE(HeldWeighings::stillInRing(number, counterAfter), inRing);
    QCOMPARE(number <= HeldWeighings::lastGone(counterAfter), gone);
    QCOMPARE(number == HeldWeighings::writtenNext(counterAfter), !inRing && !gone);
}

// The first chunk of a first start at counter 1000: weighings 961..968, read 250 ms apart from
// 0 ms on; 961 lies in the slot the terminal writes next.
void HeldWeighingsTest::slotWrittenNext_confirmedOnlyWhenSafe_data() {
    QTest::addColumn<Steps>("steps");
    QTest::newRow("idle terminal: settled, read again the same, still there: all stored")
        << Steps{counters(1000, 2000, "none recheck"), reread(true, "same"),
                 counters(1000, 4500, "961..968")};
    QTest::newRow("counters too soon after the slot's read: checked again later")
        << Steps{counters(1000, 900, "none"), counters(1000, 1100, "none recheck"),
                 reread(true, "same"), counters(1000, 1600, "961..968")};
    QTest::newRow("a weighing recorded before the second read: the oldest is gone, the rest stored")
        << Steps{counters(1000, 2000, "none recheck"), reread(false, "gone 961"),
                 counters(1001, 4500, "962..968")};
    QTest::newRow("the counter moved after the second read: the oldest is gone")
        << Steps{counters(1000, 2000, "none recheck"), reread(true, "same"),
                 counters(1001, 4500, "962..968")};
    // The next oldest was read at 250 ms and is in the slot written next now: its own check.
    QTest::newRow("the counter moved before the check: the next oldest is checked in its turn")
        << Steps{counters(1001, 2000, "none recheck"), reread(true, "same"),
                 counters(1001, 4500, "962..968")};
    QTest::newRow("two weighings recorded: the next oldest was confirmed before")
        << Steps{counters(1000, 2000, "none recheck"), reread(true, "same"),
                 counters(1002, 4500, "962..968")};
}

void HeldWeighingsTest::slotWrittenNext_confirmedOnlyWhenSafe() {
    QFETCH(Steps, steps);
    HeldWeighings held;
    held.begin(1000);
    for (quint32 m = 961; m <= 968; ++m)
        held.hold(m, record(float(m)), qint64(m - 961) * 250);
    for (const Step& step : steps) {
        if (step.counter != 0) {
            QCOMPARE(describe(held.confirm(step.counter, step.atMs)), step.outcome);
            continue;
        }
        const quint32 oldest = held.oldest()->number;
        const bool same = held.recheck(record(step.same ? float(oldest) : -1.0f));
        QCOMPARE(same ? QStringLiteral("same") : QStringLiteral("gone %1").arg(oldest),
                 step.outcome);
    }
    QCOMPARE(held.count(), 0);
}

void HeldWeighingsTest::confirm_keepsTheConfirmedInOrder_dropsAllWhenTheCounterWentBack() {
    HeldWeighings held;
    held.begin(139);
    held.holdLastStored(100, record(100));
    for (quint32 m = 101; m <= 104; ++m)
        held.hold(m, record(float(m)), 0);
    QCOMPARE(held.count(), 4);

    // Three weighings later: 101 and 102 are rewritten, and so may the slot read first (100);
    // 103 is in the slot written next.
    HeldWeighings::Confirmation confirmed = held.confirm(142, 100);
    QVERIFY(!confirmed.counterWentBack);
    QVERIFY(!confirmed.lastStored);
    QVERIFY(confirmed.weighings.empty());
    QCOMPARE(held.oldest()->number, 103u);
    QCOMPARE(held.count(), 2); // 104 waits behind it
    // A weighing more: 103 is gone, 104 was confirmed before.
    confirmed = held.confirm(143, 200);
    QCOMPARE(confirmed.weighings.size(), size_t(1));
    QCOMPARE(confirmed.weighings[0].number, 104u);
    QCOMPARE(confirmed.weighings[0].record.Weight, 104.0f);
    QCOMPARE(held.count(), 0); // let go

    // The next chunk; then the terminal's memory is cleared: nothing held is its weighing.
    held.holdLastStored(104, record(104));
    held.hold(105, record(105), 300);
    held.hold(106, record(106), 300);
    confirmed = held.confirm(7, 400);
    QVERIFY(confirmed.counterWentBack);
    QCOMPARE(confirmed.dropped, (std::optional<std::pair<quint32, quint32>>{{105, 106}}));
    QVERIFY(!confirmed.lastStored);
    QVERIFY(confirmed.weighings.empty());
    QCOMPARE(held.count(), 0);

    // Counted from there on, a confirmation is as before.
    held.hold(8, record(8), 500);
    confirmed = held.confirm(8, 600);
    QVERIFY(!confirmed.counterWentBack);
    QCOMPARE(confirmed.weighings.size(), size_t(1));
}

QTEST_GUILESS_MAIN(HeldWeighingsTest)
#include "tst_heldweighings.moc"
