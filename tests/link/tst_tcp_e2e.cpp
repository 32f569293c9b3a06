// The poll cycle end to end over RTU over TCP: PollCycle on the line port the program builds,
// with the real timers, against the terminal simulator serving as a serial device server on
// 127.0.0.1. Every weighing the simulator records must reach the table exactly once, also when
// the server sends its replies in two or three packets 30 ms apart, when it restarts, and when
// its process is killed and a new one takes its place.
#include "link/replytexts.h"
#include "link/transport/portfactory.h"
#include "support/pollcycle_fakes.h"
#include "support/tcpsim.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

constexpr int WaitMs = 30000;

struct LiveCycle {
    explicit LiveCycle(const QString& line)
        : port(PortFactory::createLine(nullptr)) {
        QObject::connect(port.get(), &TerminalLine::byteReceived, &cycle,
                         &PollCycle::takeReceivedByte);
        timers.connectTo(cycle);
        view.watch(cycle);
        PortSettings server;
        server.PortName = line;
        server.SendInterval = 150;
        cycle.setPortSettings(server);
    }

    quint64 failures() const {
        quint64 total = 0;
        for (int f = 0; f <= int(ReplyFault::LeftoverBytes); ++f)
            total += cycle.statistics().failures(ReplyFault(f));
        return total;
    }

    std::unique_ptr<TerminalLine> port;
    QtPollTimers timers;
    FakeView view;
    FakeSink sink;
    FakeSettings settings;
    FakeLog log;
    FakeAlarms alarms;
    PollCycle cycle{{*port, timers, view, sink, settings, log, alarms}};
};

// The weighings after `after` in the ground truth, as stored: number and weight.
std::vector<std::pair<quint32, double>> truthAfter(const QList<TruthRecord>& truth, quint32 after) {
    std::vector<std::pair<quint32, double>> list;
    for (const TruthRecord& w : truth)
        if (w.number > after && !w.corrected)
            list.emplace_back(w.number, w.weight);
    return list;
}
std::vector<std::pair<quint32, double>> storedList(const FakeSink& sink) {
    std::vector<std::pair<quint32, double>> list;
    for (const FakeSink::Stored& s : sink.stored)
        list.emplace_back(s.id, double(s.weight));
    return list;
}

// The log of one outage of the server at `line`: one line when it began, the wait for the server
// (one line per reason it gave), the line open again, one line when the data came back.
QString outageLogFault(const QStringList& lines, const QString& line) {
    const QString waiting = QStringLiteral("порт %1 недоступен: ").arg(line);
    const QStringList expectedEnds{LogPortUnavailable.toString(),
                                   QStringLiteral("порт %1 открыт, сбор данных идет").arg(line),
                                   LogResumed.toString()};
    const bool shaped = lines.size() >= 4 && lines.first() == expectedEnds[0] &&
                        lines.mid(lines.size() - 2) == expectedEnds.mid(1) &&
                        std::all_of(lines.begin() + 1, lines.end() - 2, [&](const QString& l) {
                            return l.startsWith(waiting) && l.endsWith(QStringLiteral("; жду"));
                        });
    return shaped ? QString() : lines.join(u'\n');
}

} // namespace

class TcpEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void init();
    void weighings_storedExactlyOnce_withRepliesInPackets_data();
    void weighings_storedExactlyOnce_withRepliesInPackets();
    void serverRestart_lineHealsByItself_nothingLostOrDoubled();
    void serverProcessKilled_newOneOnSamePort_lineHealsNothingLostOrDoubled();
    void adapterBackUnderAnotherNode_reopenedByItsStableName();

private:
    bool start(TcpSim& sim, std::unique_ptr<LiveCycle>& live, const QStringList& options);
};

void TcpEndToEnd::init() {
    const QString reason = TcpSim::unavailableReason();
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
}

bool TcpEndToEnd::start(TcpSim& sim, std::unique_ptr<LiveCycle>& live, const QStringList& options) {
    if (!sim.start(QStringList{QStringLiteral("--counter"), QStringLiteral("5")} + options))
        return false;
    live = std::make_unique<LiveCycle>(sim.setting());
    live->cycle.setStoredCounter(5); // the terminal's history is stored already
    live->cycle.OpenPort();
    live->cycle.Start(true);
    return live->cycle.state().Polling;
}

void TcpEndToEnd::weighings_storedExactlyOnce_withRepliesInPackets_data() {
    QTest::addColumn<int>("packets");
    QTest::newRow("whole replies") << 1;
    QTest::newRow("two packets 30 ms apart") << 2;
    QTest::newRow("three packets 30 ms apart") << 3;
}

void TcpEndToEnd::weighings_storedExactlyOnce_withRepliesInPackets() {
    QFETCH(int, packets);
    TcpSim sim;
    std::unique_ptr<LiveCycle> live;
    QVERIFY(start(sim, live,
                  {QStringLiteral("--packets"), QString::number(packets),
                   QStringLiteral("--packet-pause"), QStringLiteral("30")}));
    QCOMPARE(live->view.portStatus, QStringLiteral("Com port: ") + sim.address());
    QTRY_VERIFY_WITH_TIMEOUT(live->view.console.size() > 20, WaitMs);

    for (int i = 0; i < 6; ++i)
        QVERIFY(sim.control(QStringLiteral("weigh")).startsWith(u"done"));
    QTRY_COMPARE_WITH_TIMEOUT(live->sink.stored.size(), size_t(6), WaitMs);
    // A few more cycles: nothing is stored twice.
    const qsizetype seen = live->view.console.size();
    QTRY_VERIFY_WITH_TIMEOUT(live->view.console.size() > seen + 40, WaitMs);

    QCOMPARE(storedList(live->sink), truthAfter(sim.truth(), 5));
    // Every reply was taken whole: not one exchange failed.
    QCOMPARE(live->failures(), 0u);
    QCOMPARE(live->view.console.count(ConsoleIncorrectData.toString()), 0);
    QVERIFY(live->log.lines.isEmpty());
}

void TcpEndToEnd::serverRestart_lineHealsByItself_nothingLostOrDoubled() {
    TcpSim sim;
    std::unique_ptr<LiveCycle> live;
    QVERIFY(start(sim, live, {}));
    QVERIFY(sim.control(QStringLiteral("weigh")).startsWith(u"done"));
    QVERIFY(sim.control(QStringLiteral("weigh")).startsWith(u"done"));
    QTRY_COMPARE_WITH_TIMEOUT(live->sink.stored.size(), size_t(2), WaitMs);

    // The server restarts: the connection ends and for 1.5 s nothing listens. The terminal
    // behind it goes on weighing.
    QVERIFY(sim.control(QStringLiteral("gateway-restart 1500")).startsWith(u"done"));
    QVERIFY(sim.control(QStringLiteral("weigh")).startsWith(u"done"));
    QVERIFY(sim.control(QStringLiteral("weigh")).startsWith(u"done"));
    QTRY_VERIFY_WITH_TIMEOUT(live->log.lines.contains(LogPortUnavailable.toString()), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(sim.log().contains(u"gateway listening again"), WaitMs);
    QVERIFY(sim.control(QStringLiteral("weigh")).startsWith(u"done"));
    QTRY_COMPARE_WITH_TIMEOUT(live->sink.stored.size(), size_t(5), WaitMs);
    const qsizetype seen = live->view.console.size();
    QTRY_VERIFY_WITH_TIMEOUT(live->view.console.size() > seen + 30, WaitMs);

    QCOMPARE(storedList(live->sink), truthAfter(sim.truth(), 5));
    // One outage: one line when it began, the wait for the server, one line when it ended; the
    // operator told once.
    const QString fault = outageLogFault(live->log.lines, sim.setting());
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QCOMPARE(live->view.portWriteErrors, 1);
    QVERIFY(live->port->IsOpen());
    QCOMPARE(live->view.portStatus, QStringLiteral("Com port: ") + sim.address());
}

// The server's process dies by SIGKILL while the program polls, and a new process is started on
// the same port, serving the same terminal (its memory kept in the simulator's state file): the
// program finds it by itself and takes the weighings made since, each once.
void TcpEndToEnd::serverProcessKilled_newOneOnSamePort_lineHealsNothingLostOrDoubled() {
    TcpSim sim;
    std::unique_ptr<LiveCycle> live;
    QVERIFY(start(sim, live, {}));
    QVERIFY(sim.control(QStringLiteral("weigh")).startsWith(u"done"));
    QVERIFY(sim.control(QStringLiteral("weigh")).startsWith(u"done"));
    QTRY_COMPARE_WITH_TIMEOUT(live->sink.stored.size(), size_t(2), WaitMs);
    QVERIFY(sim.control(QStringLiteral("weigh")).startsWith(u"done")); // may be read or not yet

    sim.kill();
    QTRY_VERIFY_WITH_TIMEOUT(live->log.lines.contains(LogPortUnavailable.toString()), WaitMs);
    QVERIFY(!live->log.lines.contains(LogResumed.toString()));
    QVERIFY(sim.restart());
    QVERIFY(sim.control(QStringLiteral("weigh")).startsWith(u"done"));
    QVERIFY(sim.control(QStringLiteral("weigh")).startsWith(u"done"));
    QTRY_COMPARE_WITH_TIMEOUT(live->sink.stored.size(), size_t(5), WaitMs);
    const qsizetype seen = live->view.console.size();
    QTRY_VERIFY_WITH_TIMEOUT(live->view.console.size() > seen + 30, WaitMs);

    // The new process went on from the old one's counter: five weighings, numbered on.
    const auto truth = truthAfter(sim.truth(), 5);
    QCOMPARE(truth.size(), size_t(5));
    QCOMPARE(truth.back().first, 10u);
    QCOMPARE(storedList(live->sink), truth);
    const QString fault = outageLogFault(live->log.lines, sim.setting());
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QCOMPARE(live->view.portWriteErrors, 1);
    QCOMPARE(live->view.portStatus, QStringLiteral("Com port: ") + sim.address());
}

// A USB adapter chosen by its stable name is pulled and plugged back, and comes back as another
// node: played by a pty pair whose link (the stable name) points at a new pty once the pair is
// made again.
void TcpEndToEnd::adapterBackUnderAnotherNode_reopenedByItsStableName() {
    if (const QString reason = SimPair::unavailableReason(); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    QTemporaryDir dir;
    const QStringList pairArgs{QStringLiteral("--dir"), dir.path()};
    auto sim = std::make_unique<SimPair>();
    QVERIFY(sim->start({}, pairArgs));
    const QString stableName = sim->device();
    const QString firstNode = QFileInfo(stableName).canonicalFilePath();
    LiveCycle live(stableName);
    live.cycle.OpenPort();
    live.cycle.Start(true);
    QVERIFY(live.cycle.state().Polling);
    QTRY_VERIFY_WITH_TIMEOUT(live.cycle.statistics().accepted() > 3, WaitMs);

    sim.reset(); // pulled: the pty goes away
    QTRY_VERIFY_WITH_TIMEOUT(live.log.lines.contains(LogPortUnavailable.toString()), WaitMs);
    // Another pty takes the node the adapter had, so it comes back under a new one.
    const int occupant = ::posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(occupant >= 0);
    const auto release = qScopeGuard([occupant] { ::close(occupant); });
    sim = std::make_unique<SimPair>();
    QVERIFY(sim->start({}, pairArgs)); // plugged back
    QVERIFY(QFileInfo(stableName).canonicalFilePath() != firstNode);

    QTRY_VERIFY_WITH_TIMEOUT(live.log.lines.contains(LogResumed.toString()), WaitMs);
    const quint64 accepted = live.cycle.statistics().accepted();
    QTRY_VERIFY_WITH_TIMEOUT(live.cycle.statistics().accepted() > accepted + 3, WaitMs);
    QCOMPARE(live.log.lines, (QStringList{LogPortUnavailable.toString(), LogResumed.toString()}));
    QCOMPARE(live.view.portWriteErrors, 1);
}

QTEST_GUILESS_MAIN(TcpEndToEnd)
#include "tst_tcp_e2e.moc"
