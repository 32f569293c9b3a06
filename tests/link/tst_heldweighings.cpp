// The ring rule on its own: which slots read the counter read after them confirms, and what a
// counter that went back does to the slots held.
#include "link/heldweighings.h"

#include <QTest>

namespace {

WeighingRecord record(float weight) {
    WeighingRecord r;
    r.Weight = weight;
    return r;
}

} // namespace

class HeldWeighingsTest : public QObject {
    Q_OBJECT

private slots:
    void stillInRing_data();
    void stillInRing();
    void confirm_keepsTheConfirmedInOrder_dropsAllWhenTheCounterWentBack();
};

void HeldWeighingsTest::stillInRing_data() {
    QTest::addColumn<quint32>("number");
    QTest::addColumn<quint32>("counterAfter");
    QTest::addColumn<bool>("inRing");
    QTest::newRow("38 newer: its slot not even next") << 101u << 139u << true;
    // Weighing 141 rewrites the slot; a terminal may write it before its counter shows 141.
    QTest::newRow("39 newer: its slot may be being written") << 101u << 140u << false;
    QTest::newRow("40 newer: its slot rewritten") << 101u << 141u << false;
    QTest::newRow("a young terminal: nothing rewritten yet") << 1u << 39u << true;
    QTest::newRow("a young terminal at 40") << 1u << 40u << false;
    QTest::newRow("far behind") << 101u << 4000000000u << false;
}

void HeldWeighingsTest::stillInRing() {
    QFETCH(quint32, number);
    QFETCH(quint32, counterAfter);
    QFETCH(bool, inRing);
    QCOMPARE(HeldWeighings::stillInRing(number, counterAfter), inRing);
    QCOMPARE(number > HeldWeighings::lastGone(counterAfter), inRing);
}

void HeldWeighingsTest::confirm_keepsTheConfirmedInOrder_dropsAllWhenTheCounterWentBack() {
    HeldWeighings held;
    held.begin(139);
    held.holdLastStored(100, record(100));
    for (quint32 m = 101; m <= 104; ++m)
        held.hold(m, record(float(m)));
    QCOMPARE(held.count(), 4);

    // Two weighings later: 101 and 102 may be rewritten, and so may the slot read first (100).
    HeldWeighings::Confirmation confirmed = held.confirm(141);
    QVERIFY(!confirmed.counterWentBack);
    QVERIFY(!confirmed.lastStored);
    QCOMPARE(confirmed.weighings.size(), size_t(2));
    QCOMPARE(confirmed.weighings[0].number, 103u);
    QCOMPARE(confirmed.weighings[0].record.Weight, 103.0f);
    QCOMPARE(confirmed.weighings[1].number, 104u);
    QCOMPARE(held.count(), 0); // let go

    // The next chunk; then the terminal's memory is cleared: nothing held is its weighing.
    held.holdLastStored(104, record(104));
    held.hold(105, record(105));
    held.hold(106, record(106));
    confirmed = held.confirm(7);
    QVERIFY(confirmed.counterWentBack);
    QCOMPARE(confirmed.dropped, (std::optional<std::pair<quint32, quint32>>{{105, 106}}));
    QVERIFY(!confirmed.lastStored);
    QVERIFY(confirmed.weighings.empty());

    // Counted from there on, a confirmation is as before.
    held.hold(8, record(8));
    confirmed = held.confirm(8);
    QVERIFY(!confirmed.counterWentBack);
    QCOMPARE(confirmed.weighings.size(), size_t(1));
}

QTEST_GUILESS_MAIN(HeldWeighingsTest)
#include "tst_heldweighings.moc"
