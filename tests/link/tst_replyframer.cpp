// The reply framer: on its own (the shape of the reply awaited, a split reply's join, the faults
// named), and inside the poll cycle (the receive buffer, bytes the port already holds, late
// replies never taken for the next request).
#include "polltransitions.h"

#include "link/replyframer.h"

namespace {

constexpr PollRequest WeightRead{ModbusFunction::ReadHoldingRegisters, 0, 2};

// A framer of its own, with the statistics it reports to.
struct Framer {
    LinkStatistics statistics;
    ReplyFramerState state;
    ReplyFramer framer{state, statistics};

    // Hands `bytes` over one by one; how many were taken.
    int take(const std::vector<quint8>& bytes) {
        int taken = 0;
        for (const quint8 b : bytes)
            taken += framer.take(b) ? 1 : 0;
        return taken;
    }
};

} // namespace

class ReplyFramerTest : public QObject {
    Q_OBJECT

private slots:
    void transitions_data();
    void transitions();

    void receiveFraming_shiftsNewestFirstAndCountsPast128();
    void rejectedReply_joinsOnlyWhileItsExchangeLasts();
    void replyEnd_takesBytesThePortAlreadyHolds();
    void lateReplies_areNeverTakenForTheNextRequest();

    void bytes_takenOnlyWhileAReplyIsAwaited();
    void shape_checkedAgainstTheReplyAwaited_data();
    void shape_checkedAgainstTheReplyAwaited();
    void splitReply_failsItsExchangeOnce();
};

void ReplyFramerTest::transitions_data() {
    QTest::addColumn<Transition>("t");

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

void ReplyFramerTest::transitions() {
    QFETCH(Transition, t);
    runTransition(t);
}

void ReplyFramerTest::receiveFraming_shiftsNewestFirstAndCountsPast128() {
    PollHarness h;
    h.change([](PollCycleState& s) {
        s.Polling = true;
        s.PollState = psReadWeight;
    });
    h.cycle.sendNextRequest();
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

// The start of a reply, rejected alone, joins its rest while its exchange lasts; a joined reply
// rejected again is the same failed exchange. What is left when the next request goes out is
// dropped, so the next reply stands alone.
void ReplyFramerTest::rejectedReply_joinsOnlyWhileItsExchangeLasts() {
    PollHarness h;
    baseline(h);
    h.cycle.sendNextRequest();
    std::vector<quint8> corrupt = h.terminal.reply(h.port.written());
    corrupt.back() ^= 0x5A;
    h.port.feed(std::vector<quint8>(corrupt.begin(), corrupt.begin() + 4));
    h.cycle.finishReply();
    QCOMPARE(h.cycle.state().FailCount, 1u);
    h.port.feed(std::vector<quint8>(corrupt.begin() + 4, corrupt.end()));
    h.port.clearWritten();
    h.cycle.sendNextRequest(); // the rest is being received: no request
    QVERIFY(h.port.written().empty());
    h.cycle.finishReply();
    QCOMPARE(h.view.console.count(ConsoleIncorrectData.toString()), 2);
    QCOMPARE(h.cycle.state().FailCount, 1u);
    QCOMPARE(h.cycle.statistics().failures(ReplyFault::Incomplete), quint64(1));
    QCOMPARE(h.cycle.statistics().failures(ReplyFault::BadCrc), quint64(0));

    // The next request: the 9 bytes are dropped, its reply is taken on its own.
    h.cycle.sendNextRequest();
    QCOMPARE(h.cycle.state().RxCount, 0);
    QCOMPARE(h.cycle.statistics().lateBytes(), quint64(corrupt.size()));
    h.port.feed(h.terminal.reply(h.port.written()));
    h.cycle.finishReply();
    QCOMPARE(h.cycle.state().FailCount, 0u);
    QCOMPARE(h.view.weightText, QStringLiteral("12.5"));

    // The start of a reply whose rest never comes in its exchange: gone when the next request
    // goes out, which is answered whole.
    h.port.clearWritten();
    h.cycle.sendNextRequest();
    const std::vector<quint8> reply = h.terminal.reply(h.port.written());
    h.port.feed(std::vector<quint8>(reply.begin(), reply.begin() + 4));
    h.cycle.finishReply();
    h.port.clearWritten();
    h.cycle.sendNextRequest();
    h.port.feed(h.terminal.reply(h.port.written()));
    h.cycle.finishReply();
    QCOMPARE(h.cycle.state().FailCount, 0u);
    QCOMPARE(h.cycle.statistics().lateBytes(), quint64(corrupt.size() + 4));
}

void ReplyFramerTest::replyEnd_takesBytesThePortAlreadyHolds() {
    PollHarness h;
    baseline(h);
    h.cycle.sendNextRequest();
    const std::vector<quint8> reply = h.terminal.reply(h.port.written());

    // The timeout fires while the platform holds the reply: the reply has begun after all, and
    // TimerMB will end it.
    h.port.pending = reply;
    h.cycle.checkReplyTimeout();
    QCOMPARE(h.cycle.state().RxCount, qint32(reply.size()));
    QCOMPARE(h.cycle.state().FailCount, 0u);
    QCOMPARE(h.view.console.size(), 1); // the request only
    QVERIFY(h.timers.isActive(PollTimer::TimerMB));
    h.cycle.finishReply();
    QCOMPARE(h.view.weightText, QStringLiteral("12.5"));

    // TimerMB runs before the read notifier of the reply's last bytes: they are taken first.
    h.terminal.setWeight(-3.25f);
    h.port.clearWritten();
    h.cycle.sendNextRequest();
    const std::vector<quint8> second = h.terminal.reply(h.port.written());
    h.port.feed(std::vector<quint8>(second.begin(), second.begin() + 5));
    h.port.pending.assign(second.begin() + 5, second.end());
    const int readPendingCalls = h.port.readPendingCalls;
    h.cycle.finishReply();
    QCOMPARE(h.port.readPendingCalls, readPendingCalls + 1);
    QCOMPARE(h.cycle.state().FailCount, 0u);
    QCOMPARE(h.view.weightText, QStringLiteral("-3.25"));
}

// A slow terminal answers a repeated request twice: the second answer comes when the cycle has
// moved on. Bytes that no request waits for are dropped, and a reply of another request's shape is
// rejected before anything of it is decoded, so no ring slot is stored under the wrong number.
void ReplyFramerTest::lateReplies_areNeverTakenForTheNextRequest() {
    PollHarness h;
    baseline(h);
    h.change([](PollCycleState& s) { s.PollState = psReadCounters; });
    h.terminal.setCounters(7, 103);
    h.exchange(); // counters: a batch of 101..103 begins with the first read of slot 4
    h.exchange(); // slot 4, the first read
    const std::vector<quint8> slot5Request = [&] {
        h.port.clearWritten();
        h.cycle.sendNextRequest();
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
    h.cycle.sendNextRequest();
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

// No request waits: before the first, after a frame that did not go out whole, and once the reply
// was accepted. Those bytes are counted as late and never enter the buffer.
void ReplyFramerTest::bytes_takenOnlyWhileAReplyIsAwaited() {
    Framer f;
    const std::vector<quint8> reply = withCrc({1, 3, 4, 0x00, 0x00, 0x48, 0x41});
    QCOMPARE(f.take(reply), 0);
    f.framer.exchangeStarted(std::nullopt);
    QCOMPARE(f.take(reply), 0);
    QCOMPARE(f.state.RxCount, 0);
    QCOMPARE(f.statistics.lateBytes(), quint64(2 * reply.size()));

    f.framer.exchangeStarted(WeightRead);
    QCOMPARE(f.statistics.requests(3), quint64(1));
    QCOMPARE(f.take(reply), int(reply.size()));
    QCOMPARE(f.state.RxCount, qint32(reply.size()));
    QCOMPARE(f.state.RxBuffer[0], reply.back());
    QVERIFY(f.framer.fitsAwaited());
    f.framer.accepted(1);
    QCOMPARE(f.state.RxCount, 0);
    QCOMPARE(f.statistics.accepted(), quint64(1));
    QCOMPARE(f.take(reply), 0); // the same answer again, late
    QCOMPARE(f.statistics.lateBytes(), quint64(3 * reply.size()));
}

void ReplyFramerTest::shape_checkedAgainstTheReplyAwaited_data() {
    QTest::addColumn<int>("function");
    QTest::addColumn<int>("quantity");
    QTest::addColumn<QByteArray>("reply"); // without its CRC
    QTest::addColumn<bool>("fits");

    QTest::newRow("2 registers: 4 bytes")
        << 3 << 2 << QByteArray::fromHex("01030400000000") << true;
    QTest::newRow("2 registers answered with 6 bytes")
        << 3 << 2 << QByteArray::fromHex("010306000000000000") << false;
    QTest::newRow("another function") << 3 << 2 << QByteArray::fromHex("01040400000000") << false;
    QTest::newRow("its exception: the reply check rejects it")
        << 3 << 2 << QByteArray::fromHex("018302") << true;
    QTest::newRow("another function's exception")
        << 3 << 2 << QByteArray::fromHex("018402") << false;
    QTest::newRow("8 coils: 1 byte") << 1 << 8 << QByteArray::fromHex("010101A5") << true;
    QTest::newRow("8 coils answered with 2 bytes")
        << 1 << 8 << QByteArray::fromHex("010102A500") << false;
    QTest::newRow("the command's echo carries no byte count")
        << 16 << 1 << QByteArray::fromHex("011000020001") << true;
    QTest::newRow("too short to tell: the reply check rejects it")
        << 3 << 2 << QByteArray() << true;
}

void ReplyFramerTest::shape_checkedAgainstTheReplyAwaited() {
    QFETCH(int, function);
    QFETCH(int, quantity);
    QFETCH(QByteArray, reply);
    QFETCH(bool, fits);

    Framer f;
    f.framer.exchangeStarted(PollRequest{ModbusFunction(function), 0, quantity});
    const std::vector<quint8> frame(reply.begin(), reply.end());
    f.take(frame.empty() ? frame : withCrc(frame));
    QCOMPARE(f.framer.fitsAwaited(), fits);
    QCOMPARE(f.framer.awaitsCommandEcho(), function == 16);
}

// The start of a reply is rejected alone; its rest, joined to it and rejected again, is the same
// failed exchange. The next exchange fails on its own.
void ReplyFramerTest::splitReply_failsItsExchangeOnce() {
    Framer f;
    std::vector<quint8> corrupt = withCrc({1, 3, 4, 0x00, 0x00, 0x48, 0x41});
    corrupt.back() ^= 0x5A;
    f.framer.exchangeStarted(WeightRead);
    f.take({corrupt.begin(), corrupt.begin() + 4});
    QVERIFY(f.framer.rejected());
    QCOMPARE(f.statistics.failures(ReplyFault::Incomplete), quint64(1));
    f.take({corrupt.begin() + 4, corrupt.end()});
    QCOMPARE(f.state.RxCount, qint32(corrupt.size()));
    QVERIFY(!f.framer.rejected());
    QCOMPARE(f.statistics.failures(ReplyFault::BadCrc), quint64(0));

    f.framer.dropUnhandled();
    QCOMPARE(f.state.RxCount, 0);
    QCOMPARE(f.statistics.lateBytes(), quint64(corrupt.size()));
    f.framer.exchangeStarted(WeightRead);
    QVERIFY(f.framer.rejected());
    QCOMPARE(f.statistics.failures(ReplyFault::NoResponse), quint64(1));
}

QTEST_GUILESS_MAIN(ReplyFramerTest)
#include "tst_replyframer.moc"
