/*
 * Tests TrendBuffer, a bounded ring of timed readings and marks. Each buffer is built with a kept
 * span in milliseconds and a reading capacity, plus an optional mark capacity. The tests cover
 * where lines break, how the ring stays bounded by count and by time, how a clock set back clears
 * it, and how a time is found by index.
 */
#include "charts/trendbuffer.h"

#include <QTest>

// The live trend's ring: where its lines break, and that it stays bounded in readings and in time.
class TrendBufferTest : public QObject {
    Q_OBJECT

private slots:
    void lines_breakAtAGapAndAfterASilence();
    void ring_staysBoundedOverADayOfFastPolling();
    void readings_olderThanTheKeptSpanGo();
    void clockSetBack_clearsWhatWasKept();
    void marks_areBoundedAndAgeWithTheReadings();
    void firstAtOrAfter_findsTheReadingOfATime();
};

namespace {

// Flags are read oldest first, because index 0 is the oldest reading still kept.
QList<bool> lineStarts(const TrendBuffer& buffer) {
    QList<bool> starts;
    for (int i = 0; i < buffer.size(); ++i)
        starts.append(buffer.at(i).startsLine);
    return starts;
}

} // namespace

void TrendBufferTest::lines_breakAtAGapAndAfterASilence() {
    TrendBuffer buffer(60000, 100);
    buffer.setGapMsecs(2000);
    buffer.add(1000, 1.0f);
    buffer.add(1100, 2.0f);
    buffer.breakLine(); // link down
    // The second break before any new reading adds nothing. The list still has six entries and
    // index 2 holds 3.0, so a break flags the next reading instead of storing an entry of its own.
    buffer.breakLine();
    buffer.add(1200, 3.0f);
    buffer.add(1300, 4.0f);
    // 3301 − 1300 = 2001 ms, which is over the 2000 ms gap, so this reading starts a new line
    // without any breakLine call.
    buffer.add(3301, 5.0f); // nothing came for longer than the gap
    buffer.add(3400, 6.0f);
    QCOMPARE(lineStarts(buffer), (QList<bool>{true, false, true, false, true, false}));
    QCOMPARE(buffer.at(2).value, 3.0f);
}

void TrendBufferTest::ring_staysBoundedOverADayOfFastPolling() {
    // The span is 900000 ms, but 9000 readings at 50 ms apart cover only 450000 ms, so here the
    // count bound drops readings before the time bound does.
    TrendBuffer buffer(15 * 60 * 1000, 9000);
    const qint64 day = 24LL * 60 * 60 * 1000;
    for (qint64 t = 0; t < day; t += 50)
        buffer.add(t, float(t % 1000));
    QCOMPARE(buffer.size(), 9000);
    QCOMPARE(buffer.capacity(), 9000);
    // The newest readings are kept, in order, and the oldest of them starts the line.
    QCOMPARE(buffer.at(buffer.size() - 1).at, day - 50);
    // The oldest kept reading is at 86400000 − 450000 = 85950000. Its predecessor was dropped, so
    // it is flagged as starting the line even though polling never paused.
    QCOMPARE(buffer.at(0).at, day - 50 * 9000);
    QVERIFY(buffer.at(0).startsLine);
    QVERIFY(!buffer.at(1).startsLine);
    for (int i = 1; i < buffer.size(); ++i)
        QVERIFY(buffer.at(i).at > buffer.at(i - 1).at);
}

void TrendBufferTest::readings_olderThanTheKeptSpanGo() {
    TrendBuffer buffer(1000, 100);
    for (qint64 t = 0; t <= 10000; t += 100)
        buffer.add(t, 1.0f);
    // With a 1000 ms span and the newest reading at 10000, readings from 9000 to 10000 stay: 11 of
    // them. A reading exactly one span old is still kept.
    QCOMPARE(buffer.size(), 11);
    QCOMPARE(buffer.at(0).at, 9000);
    // Time passing with nothing read empties it.
    buffer.dropBefore(20000);
    QCOMPARE(buffer.size(), 0);
}

void TrendBufferTest::clockSetBack_clearsWhatWasKept() {
    TrendBuffer buffer(60000, 100);
    buffer.add(50000, 1.0f);
    buffer.add(50100, 2.0f);
    buffer.mark(50100, 2.0f);
    // A time earlier than the newest kept one drops every reading and mark. The new reading is
    // left alone and starts a line.
    buffer.add(10000, 3.0f);
    QCOMPARE(buffer.size(), 1);
    QCOMPARE(buffer.at(0).at, 10000);
    QVERIFY(buffer.at(0).startsLine);
    QCOMPARE(buffer.markCount(), 0);
}

void TrendBufferTest::marks_areBoundedAndAgeWithTheReadings() {
    // The third argument bounds marks: of ten marks only the four newest (at 600..900, values
    // 6..9) stay.
    TrendBuffer buffer(10000, 100, 4);
    for (qint64 t = 0; t < 10; ++t)
        buffer.mark(t * 100, float(t));
    QCOMPARE(buffer.markCount(), 4);
    QCOMPARE(buffer.markAt(0).value, 6.0f);
    QCOMPARE(buffer.markAt(3).value, 9.0f);
    // The newest reading at 10750 minus the 10000 ms span gives 750, so the marks at 600 and 700
    // go and those at 800 and 900 stay.
    buffer.add(10750, 0.0f);
    QCOMPARE(buffer.markCount(), 2);
    QCOMPARE(buffer.markAt(0).at, 800);
}

void TrendBufferTest::firstAtOrAfter_findsTheReadingOfATime() {
    TrendBuffer buffer(60000, 8);
    for (qint64 t = 0; t < 12; ++t)
        buffer.add(1000 + t * 100, 0.0f); // the ring has wrapped: 1400..2100 are kept
    QCOMPARE(buffer.firstAtOrAfter(0), 0);
    // Indexes count from the oldest kept reading: 1400 is index 0, 1500 is index 1, and so on up
    // to 2100 at index 7.
    QCOMPARE(buffer.firstAtOrAfter(1400), 0);
    QCOMPARE(buffer.firstAtOrAfter(1401), 1);
    QCOMPARE(buffer.firstAtOrAfter(2100), 7);
    // A time past the newest reading gives size(), here 8, one past the last index.
    QCOMPARE(buffer.firstAtOrAfter(2101), 8);
}

QTEST_APPLESS_MAIN(TrendBufferTest)
#include "tst_trendbuffer.moc"
