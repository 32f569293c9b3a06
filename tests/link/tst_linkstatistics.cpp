// The line's statistics: what a reply's bytes say went wrong, and the counters the poll cycle
// keeps from its exchanges (driven by hand on the fake port and terminal, with a fake clock).
#include "link/linkstatistics.h"
#include "link/replydiagnosis.h"
#include "support/pollcycle_fakes.h"

#include <QCborValue>
#include <QTest>

using enum PollState;
using Reply = PollHarness::Reply;

namespace {

std::vector<quint8> frame(std::vector<quint8> bytes) {
    const quint16 crc = Crc16(bytes);
    bytes.push_back(quint8(crc & 0xFF));
    bytes.push_back(quint8(crc >> 8));
    return bytes;
}

using FaultCounts = std::map<ReplyFault, quint64>;

const std::vector<quint8> WeightReply = frame({0x01, 0x03, 0x04, 0x00, 0x00, 0x41, 0x48});

// A harness collecting weights, on a clock the test moves (microseconds).
struct Rig {
    Rig() {
        h.cycle.statistics().setClocks([this] { return clockUs; },
                                       [this] { return start.addMSecs(clockUs / 1000); });
        h.change([](PollCycleState& s) {
            s.Polling = true;
            s.PollState = psReadWeight;
        });
        h.terminal.setWeight(12.5f);
        h.view.ioTicked = false; // every request a register read
    }
    // One weight read answered with `bytes`, arriving `replyUs` after the request.
    void exchange(const std::vector<quint8>& bytes, qint64 replyUs = 1000) {
        h.change([](PollCycleState& s) {
            s.PollState = psReadWeight;
            s.PollCycleCount = 0;
        });
        h.cycle.sendNextRequest();
        clockUs += replyUs;
        h.port.feed(bytes);
        h.cycle.TimerProcessMessage();
        clockUs += 250000;
    }
    const LinkStatistics& stats() const { return h.cycle.statistics(); }

    PollHarness h;
    qint64 clockUs = 0;
    const QDateTime start{QDate(2026, 12, 11), QTime(10, 0, 0)};
};

} // namespace

class LinkStatisticsTest : public QObject {
    Q_OBJECT

private slots:
    void diagnoseReply_namesTheFault_data();
    void diagnoseReply_namesTheFault();
    void pollCycle_countsEachKindOfExchange_data();
    void pollCycle_countsEachKindOfExchange();
    void exceptionsOtherAddressAndLateBytes_counted();
    void replyTimes_overTheLatestThousand();
    void outages_startAtTheFirstFailure_endAtTheNextReply_andReset();
    void outages_endWhenCollectionStops_andAPortGoneWhileCollectingIsOne();
    void logLine_holdsEveryCounter();
    void snapshot_restoredInAnotherProcess_showsTheSameCounters();
};

void LinkStatisticsTest::diagnoseReply_namesTheFault_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("function");
    QTest::addColumn<int>("byteCount");
    QTest::addColumn<ReplyFault>("fault");
    QTest::addColumn<int>("code");

    const auto bytes = [](const std::vector<quint8>& b) {
        return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size()));
    };
    std::vector<quint8> badCrc = WeightReply;
    badCrc.back() ^= 0xFF;
    std::vector<quint8> twice = WeightReply;
    twice.insert(twice.end(), WeightReply.begin(), WeightReply.end());
    using enum ReplyFault;
    QTest::newRow("weight reply") << bytes(WeightReply) << 3 << 4 << None << 0;
    QTest::newRow("nothing") << QByteArray() << 3 << 4 << NoResponse << 0;
    QTest::newRow("first half") << bytes({0x01, 0x03, 0x04, 0x00}) << 3 << 4 << Incomplete << 0;
    QTest::newRow("one byte") << bytes({0x01}) << 3 << 4 << Incomplete << 0;
    QTest::newRow("bad CRC") << bytes(badCrc) << 3 << 4 << BadCrc << 0;
    QTest::newRow("exception 4") << bytes(frame({0x01, 0x83, 0x04})) << 3 << 4 << Exception << 4;
    QTest::newRow("exception, bad CRC")
        << bytes({0x01, 0x83, 0x04, 0x00, 0x00}) << 3 << 4 << BadCrc << 0;
    QTest::newRow("other function")
        << bytes(frame({0x01, 0x01, 0x01, 0xA5})) << 3 << 4 << WrongShape << 0;
    QTest::newRow("other byte count")
        << bytes(frame({0x01, 0x03, 0x02, 0x00, 0x00})) << 3 << 4 << WrongShape << 0;
    QTest::newRow("two replies in one") << bytes(twice) << 3 << 4 << WrongShape << 0;
    QTest::newRow("unknown function")
        << bytes(frame({0x01, 0x07, 0x00})) << 3 << 4 << WrongShape << 0;
    QTest::newRow("command echo") << bytes(frame({0x01, 0x10, 0x00, 0x02, 0x00, 0x01})) << 16 << -1
                                  << None << 0;
    QTest::newRow("command echo cut short")
        << bytes({0x01, 0x10, 0x00, 0x02, 0x00}) << 16 << -1 << Incomplete << 0;
    QTest::newRow("coils") << bytes(frame({0x01, 0x01, 0x01, 0xA5})) << 1 << 1 << None << 0;
    QTest::newRow("coils without data")
        << bytes(frame({0x01, 0x01, 0x00})) << 1 << -1 << WrongShape << 0;
}

void LinkStatisticsTest::diagnoseReply_namesTheFault() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, function);
    QFETCH(int, byteCount);
    QFETCH(ReplyFault, fault);
    QFETCH(int, code);
    const auto* data = reinterpret_cast<const quint8*>(bytes.constData());
    const ReplyDiagnosis d =
        diagnoseReply(std::span(data, size_t(bytes.size())), quint8(function), byteCount);
    QCOMPARE(d.fault, fault);
    QCOMPARE(int(d.exceptionCode), code);
}

// Weight reads answered as listed; the counters that must have moved (all others stay 0).
void LinkStatisticsTest::pollCycle_countsEachKindOfExchange_data() {
    QTest::addColumn<std::vector<Reply>>("replies");
    QTest::addColumn<quint64>("accepted");
    QTest::addColumn<FaultCounts>("failures");
    QTest::addColumn<int>("outages");

    using enum ReplyFault;
    QTest::newRow("all answered") << std::vector<Reply>(5, Reply::Answer) << quint64(5)
                                  << FaultCounts{} << 0;
    QTest::newRow("3 dropped") << std::vector{Reply::Drop, Reply::Drop, Reply::Drop, Reply::Answer}
                               << quint64(1) << FaultCounts{{NoResponse, 3}} << 0;
    QTest::newRow("4 dropped: an outage")
        << std::vector{Reply::Drop, Reply::Drop, Reply::Drop, Reply::Drop, Reply::Answer}
        << quint64(1) << FaultCounts{{NoResponse, 4}} << 1;
    // The rejected bytes are dropped when the next request goes out: each bad reply is one
    // failure, and the good replies after it are taken.
    QTest::newRow("a corrupt reply")
        << std::vector{Reply::Corrupt, Reply::Answer, Reply::Answer, Reply::Answer, Reply::Answer}
        << quint64(4) << FaultCounts{{BadCrc, 1}} << 0;
    QTest::newRow("two corrupt replies")
        << std::vector{Reply::Corrupt, Reply::Corrupt, Reply::Answer, Reply::Answer, Reply::Answer}
        << quint64(3) << FaultCounts{{BadCrc, 2}} << 0;
    QTest::newRow("split replies") << std::vector{Reply::Split, Reply::Answer, Reply::Split}
                                   << quint64(3) << FaultCounts{{Incomplete, 2}} << 0;
    QTest::newRow("a drop after a corrupt reply: nothing came")
        << std::vector{Reply::Corrupt, Reply::Drop, Reply::Answer} << quint64(1)
        << FaultCounts{{BadCrc, 1}, {NoResponse, 1}} << 0;
}

void LinkStatisticsTest::pollCycle_countsEachKindOfExchange() {
    QFETCH(std::vector<Reply>, replies);
    QFETCH(quint64, accepted);
    QFETCH(FaultCounts, failures);
    QFETCH(int, outages);

    Rig rig;
    for (const Reply reply : replies)
        rig.h.exchange(reply);
    const LinkStatistics& s = rig.stats();
    QCOMPARE(s.requests(3), quint64(replies.size()));
    QCOMPARE(s.requestsTotal(), quint64(replies.size()));
    QCOMPARE(s.accepted(), accepted);
    quint64 failed = 0;
    for (const ReplyFault fault :
         {ReplyFault::NoResponse, ReplyFault::Incomplete, ReplyFault::BadCrc, ReplyFault::Exception,
          ReplyFault::WrongShape, ReplyFault::LeftoverBytes}) {
        const quint64 expected = failures.contains(fault) ? failures.at(fault) : 0;
        QVERIFY2(s.failures(fault) == expected,
                 qPrintable(QStringLiteral("fault %1: %2").arg(int(fault)).arg(s.failures(fault))));
        failed += expected;
    }
    QCOMPARE(s.exchanges(), accepted + failed);
    QCOMPARE(s.outageCount(), outages);
    // The bytes of each corrupt reply, dropped when the next request went out.
    const auto corrupt = quint64(std::count(replies.begin(), replies.end(), Reply::Corrupt));
    QCOMPARE(s.lateBytes(), corrupt * WeightReply.size());
    QCOMPARE(s.fromOtherAddress(), quint64(0));
}

void LinkStatisticsTest::exceptionsOtherAddressAndLateBytes_counted() {
    Rig rig;
    rig.exchange(frame({0x01, 0x83, 0x04}));
    // Each exception reply is dropped when the next request goes out: 5 bytes each.
    rig.exchange(frame({0x01, 0x83, 0x02}));
    rig.exchange({});
    QCOMPARE(rig.stats().failures(ReplyFault::Exception), quint64(2));
    QCOMPARE(rig.stats().failures(ReplyFault::NoResponse), quint64(1));
    QCOMPARE(rig.stats().exceptions(), (std::map<quint8, quint64>{{2, 1}, {4, 1}}));
    QCOMPARE(rig.stats().lateBytes(), quint64(10));

    // Accepted, from address 2 while the terminal is 1.
    rig.exchange(frame({0x02, 0x03, 0x04, 0x00, 0x00, 0x41, 0x48}));
    QCOMPARE(rig.stats().accepted(), quint64(1));
    QCOMPARE(rig.stats().fromOtherAddress(), quint64(1));
    // Bytes after the reply was handled answer nothing that is awaited.
    rig.h.port.feed(WeightReply);
    QCOMPARE(rig.stats().lateBytes(), quint64(10 + WeightReply.size()));
    rig.exchange(WeightReply);
    QCOMPARE(rig.stats().accepted(), quint64(2));
    QCOMPARE(rig.stats().fromOtherAddress(), quint64(1));
}

void LinkStatisticsTest::replyTimes_overTheLatestThousand() {
    Rig rig;
    QCOMPARE(rig.stats().replyTimes().samples, 0);
    // 1000 replies of 100 ms and older ones of 1 and 900 ms that have left the window.
    rig.exchange(WeightReply, 1000);
    rig.exchange(WeightReply, 900000);
    for (int i = 0; i < LinkStatistics::ReplyTimeWindow - 3; ++i)
        rig.exchange(WeightReply, 100000);
    rig.exchange(WeightReply, 20000);
    rig.exchange(WeightReply, 30000);
    rig.exchange(WeightReply, 500000);
    rig.exchange({}, 95000); // no reply: not timed
    LinkStatistics::ReplyTimes t = rig.stats().replyTimes();
    QCOMPARE(t.samples, LinkStatistics::ReplyTimeWindow);
    QCOMPARE(t.minMs, 20.0);
    QCOMPARE(t.medianMs, 100.0);
    QCOMPARE(t.maxMs, 500.0);

    // A split reply is timed from its request to its last byte.
    rig.h.cycle.statistics().reset();
    rig.h.cycle.sendNextRequest();
    rig.clockUs += 10000;
    rig.h.port.feed(std::vector<quint8>(WeightReply.begin(), WeightReply.begin() + 4));
    rig.h.cycle.TimerProcessMessage();
    rig.clockUs += 30000;
    rig.h.port.feed(std::vector<quint8>(WeightReply.begin() + 4, WeightReply.end()));
    rig.h.cycle.TimerProcessMessage();
    t = rig.stats().replyTimes();
    QCOMPARE(t.samples, 1);
    QCOMPARE(t.maxMs, 40.0);
}

void LinkStatisticsTest::outages_startAtTheFirstFailure_endAtTheNextReply_andReset() {
    Rig rig;
    rig.exchange(WeightReply);
    const QDateTime firstFailure = rig.start.addMSecs((rig.clockUs + 50000) / 1000);
    for (int i = 0; i < 6; ++i)
        rig.exchange({}, 50000); // each exchange lasts 300 ms
    const LinkStatistics& s = rig.stats();
    QCOMPARE(s.outageCount(), 1);
    QCOMPARE(s.outages().back().start, firstFailure);
    QVERIFY(!s.outages().back().lengthUs);
    QCOMPARE(s.currentOutageUs(), std::optional<qint64>(6 * 300000 - 50000));

    rig.exchange(WeightReply, 10000);
    QCOMPARE(s.outages().back().lengthUs, std::optional<qint64>(6 * 300000 + 10000 - 50000));
    QCOMPARE(s.outageTotalUs(), 6 * 300000 + 10000 - 50000);
    QVERIFY(!s.currentOutageUs());

    // Another outage, going on when the counters are reset: it stays, the rest goes.
    for (int i = 0; i < 4; ++i)
        rig.exchange({});
    QCOMPARE(s.outageCount(), 2);
    rig.h.cycle.statistics().reset();
    QCOMPARE(s.outageCount(), 1);
    QCOMPARE(s.outages().size(), size_t(1));
    QCOMPARE(s.failures(ReplyFault::NoResponse), quint64(0));
    QCOMPARE(s.accepted(), quint64(0));
    QCOMPARE(s.countingSince(), rig.start.addMSecs(rig.clockUs / 1000));
    QCOMPARE(s.startedAt(), rig.start);
    rig.exchange(WeightReply);
    QCOMPARE(s.outageCount(), 1);
    QVERIFY(s.outages().back().lengthUs.has_value());
}

// Nothing is polled while collection is stopped: an outage going on ends at the stop and does not
// grow, and failures before the stop do not date a later outage. A port that cannot be opened while
// collecting is an outage from the first send tick that finds it gone to the next accepted reply.
void LinkStatisticsTest::outages_endWhenCollectionStops_andAPortGoneWhileCollectingIsOne() {
    Rig rig;
    const LinkStatistics& s = rig.stats();
    for (int i = 0; i < 4; ++i)
        rig.exchange({}, 50000); // each exchange lasts 300 ms
    QVERIFY(s.currentOutageUs());
    rig.h.cycle.toggleCollection(); // stop
    rig.clockUs += 60'000'000;
    QVERIFY(!s.currentOutageUs());
    QCOMPARE(s.outages().back().lengthUs, std::optional<qint64>(4 * 300000 - 50000));
    QCOMPARE(s.outageTotalUs(), 4 * 300000 - 50000);
    QVERIFY(!s.logLine().contains(u"down now"));

    // Two failures before a stop and two after a start: the outage the fourth begins dates from
    // the first failure after the start.
    rig.h.cycle.toggleCollection(); // start
    rig.exchange(WeightReply);
    rig.exchange({});
    rig.exchange({});
    rig.h.cycle.toggleCollection();
    rig.h.cycle.toggleCollection();
    const QDateTime firstAfterStart = rig.start.addMSecs((rig.clockUs + 50000) / 1000);
    rig.exchange({}, 50000);
    rig.exchange({}, 50000);
    QCOMPARE(s.outageCount(), 2);
    QCOMPARE(s.outages().back().start, firstAfterStart);
    rig.exchange(WeightReply);

    // The port vanishes while collecting: one outage from the first tick that cannot open it.
    rig.h.port.setOpenResult(false);
    rig.h.port.simulateLoss();
    const QDateTime gone = rig.start.addMSecs(rig.clockUs / 1000);
    for (int tick = 0; tick < 3; ++tick) {
        rig.h.cycle.sendNextRequest();
        rig.clockUs += 250000;
    }
    QCOMPARE(s.outageCount(), 3);
    QCOMPARE(s.outages().back().start, gone);
    QCOMPARE(s.currentOutageUs(), std::optional<qint64>(3 * 250000));
    rig.h.port.setOpenResult(true);
    rig.exchange(WeightReply, 10000);
    QCOMPARE(s.outages().back().lengthUs, std::optional<qint64>(3 * 250000 + 10000));
    QCOMPARE(s.outageCount(), 3);
}

void LinkStatisticsTest::logLine_holdsEveryCounter() {
    Rig rig;
    rig.exchange(frame({0x01, 0x83, 0x04}));
    rig.exchange({});
    rig.exchange({});
    rig.exchange({});
    rig.exchange(WeightReply, 12000);
    rig.h.port.feed({0x01});
    // Late: the exception reply's 5 bytes, dropped at the next request, and the byte after all.
    QCOMPARE(rig.stats().logLine(),
             QStringLiteral(
                 "Link statistics since 11.12.2026 10:00:00: requests 5 (fn3 5), accepted 1 "
                 "(from another address 0), no response 3, incomplete 0, bad CRC 0, wrong shape "
                 "0, after leftover bytes 0, exceptions 1 (code 4: 1), late bytes dropped 6, "
                 "reply time min/median/max 12.0/12.0/12.0 ms over 1 replies, link down 1 times "
                 "for 1.0 s."));
}

// A window attached to a collector shows the collector's counters: its own clock started at
// another moment, an outage still going on.
void LinkStatisticsTest::snapshot_restoredInAnotherProcess_showsTheSameCounters() {
    Rig rig;
    rig.exchange(frame({0x01, 0x83, 0x04}));
    rig.exchange(WeightReply, 12000);
    for (int i = 0; i < 5; ++i)
        rig.exchange({});
    const LinkStatistics& s = rig.stats();
    LinkStatistics copy;
    const qint64 otherClockUs = 987654321;
    copy.setClocks([otherClockUs] { return otherClockUs; }, [] { return QDateTime(); });
    // Through the bytes of a message.
    copy.restore(QCborValue::fromCbor(QCborValue(s.snapshot()).toCbor()).toMap());
    QCOMPARE(copy.logLine(), s.logLine());
    QCOMPARE(copy.currentOutageUs(), s.currentOutageUs());
    QCOMPARE(copy.outages().back().start, s.outages().back().start);
    QCOMPARE(copy.startedAt(), s.startedAt());
    QCOMPARE(copy.runningForUs(), s.runningForUs());
    QCOMPARE(copy.replyTimes().medianMs, s.replyTimes().medianMs);
    // No server in the collector: none in the window either.
    QCOMPARE(copy.modbusServer(), std::nullopt);

    // The collector's Modbus TCP server goes with the line's counters, and a reset leaves it.
    LinkStatistics withServer;
    const LinkStatistics::ModbusServer server{
        QStringLiteral("127.0.0.1:1502"), true, 3, 12345, 7, 2};
    withServer.setModbusServer(server);
    const LinkStatistics::MqttPublisher publisher{QStringLiteral("broker:1883"), true, 42,
                                                  QDateTime(QDate(2026, 12, 14), QTime(16, 45))};
    withServer.setMqttPublisher(publisher);
    withServer.reset();
    copy.restore(QCborValue::fromCbor(QCborValue(withServer.snapshot()).toCbor()).toMap());
    QCOMPARE(copy.modbusServer(), std::optional(server));
    QCOMPARE(copy.mqttPublisher(), std::optional(publisher));
}

QTEST_GUILESS_MAIN(LinkStatisticsTest)
#include "tst_linkstatistics.moc"
