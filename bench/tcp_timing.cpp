// Reply timing of the poll cycle over RTU over TCP on the loopback address, beside the same
// figures on a pty pair: how long after a reply's last byte the reply is handled, how long a whole
// exchange takes, and how many exchanges fail when the server sends each reply in packets with
// pauses (serial device servers hold bytes for 5 to 50 ms). Over TCP each packet setting runs
// twice: with the rule the program uses (a reply is complete at the length its request implies)
// and with the serial line's rule alone (20 ms of silence end a reply), which shows why the first
// is needed.
//
//   tcp_timing [seconds per run]      (default 6)
#include "link/polltimers.h"
#include "link/replytexts.h"
#include "link/transport/portfactory.h"
#include "support/pollcycle_fakes.h"
#include "support/simpair.h"
#include "support/tcpsim.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int RequestInterval = 150;

// The line as the program opens it, but with the serial line's end-of-reply rule.
class SilenceOnly : public TerminalLine {
public:
    explicit SilenceOnly(TerminalLine& line)
        : m_line(line) {
        connect(&line, &TerminalLine::byteReceived, this, &TerminalLine::byteReceived);
        connect(&line, &TerminalLine::portLost, this, &TerminalLine::portLost);
    }
    bool Open(const QString& l, qint32 b, quint8 f) override { return m_line.Open(l, b, f); }
    void Close() override { m_line.Close(); }
    bool SendByte(quint8 b) override { return m_line.SendByte(b); }
    bool IsOpen() const override { return m_line.IsOpen(); }
    void ReadPending() override { m_line.ReadPending(); }

private:
    TerminalLine& m_line;
};

double percentile(std::vector<double> ms, int p) {
    if (ms.empty())
        return 0;
    std::sort(ms.begin(), ms.end());
    return ms[std::min(ms.size() - 1, ms.size() * size_t(p) / 100)];
}

void run(int ms) {
    QTimer::singleShot(ms, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
}

// Polls `line` for `seconds` and prints one row of figures.
void measure(const char* what, const QString& line, bool silenceOnly, int seconds) {
    std::unique_ptr<TerminalLine> port(PortFactory::createLine(nullptr));
    std::unique_ptr<TerminalLine> wrapper;
    TerminalLine* used = port.get();
    if (silenceOnly) {
        wrapper = std::make_unique<SilenceOnly>(*port);
        used = wrapper.get();
    }
    QtPollTimers timers;
    FakeView view;
    FakeSink sink;
    FakeSettings settings;
    FakeLog log;
    FakeAlarms alarms;
    PollCycle cycle({*used, timers, view, sink, settings, log, alarms});
    cycle.setLineResolver([line](const PortSettings&) { return line; });
    PortSettings server;
    server.PortName = line.startsWith(u"tcp://") ? line : QString();
    server.SendInterval = RequestInterval;
    cycle.setPortSettings(server);

    QElapsedTimer clock;
    clock.start();
    qint64 lastByteAt = 0, requestAt = 0;
    std::vector<double> afterLastByte, exchange;
    QObject::connect(used, &TerminalLine::byteReceived, &cycle,
                     [&](quint8) { lastByteAt = clock.nsecsElapsed(); });
    QObject::connect(used, &TerminalLine::byteReceived, &cycle, &PollCycle::OnCommByte);
    timers.connectTo(cycle);
    view.onConsoleLine = [&](const QString& text) {
        const qint64 now = clock.nsecsElapsed();
        if (text.startsWith(u">> ")) {
            requestAt = now;
        } else if (text.startsWith(u"<< ")) {
            afterLastByte.push_back(double(now - lastByteAt) / 1e6);
            exchange.push_back(double(now - requestAt) / 1e6);
        }
    };
    cycle.OpenPort();
    cycle.Start(true);
    run(seconds * 1000);
    cycle.Stop();
    quint64 failures = 0;
    for (int f = 0; f <= int(ReplyFault::LeftoverBytes); ++f)
        failures += cycle.statistics().failures(ReplyFault(f));
    std::printf("%-44s replies %4llu  failed %4llu   after last byte: median %6.2f p95 %6.2f ms"
                "   request to handled: median %6.2f p95 %6.2f ms\n",
                what, static_cast<unsigned long long>(cycle.statistics().accepted()),
                static_cast<unsigned long long>(failures), percentile(afterLastByte, 50),
                percentile(afterLastByte, 95), percentile(exchange, 50), percentile(exchange, 95));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(2, QString::fromLocal8Bit(argv[1]).toInt()) : 6;
    if (const QString reason = SimPair::unavailableReason(); !reason.isEmpty()) {
        std::fprintf(stderr, "tcp_timing: %s\n", qPrintable(reason));
        return 2;
    }
    std::printf("Polling every %d ms for %d s per row (simulator at 9600 baud).\n", RequestInterval,
                seconds);
    {
        SimPair pty;
        if (!pty.start({QStringLiteral("--seed"), QStringLiteral("1")}))
            return 2;
        measure("pty pair (serial line)", pty.device(), false, seconds);
    }
    struct Row {
        int packets, pauseMs;
    };
    for (const Row row : {Row{1, 0}, Row{2, 5}, Row{2, 30}, Row{3, 30}, Row{2, 50}, Row{3, 50}}) {
        TcpSim tcp;
        if (!tcp.start({QStringLiteral("--seed"), QStringLiteral("1"), QStringLiteral("--packets"),
                        QString::number(row.packets), QStringLiteral("--packet-pause"),
                        QString::number(row.pauseMs)}))
            return 2;
        for (const bool silenceOnly : {false, true}) {
            const QByteArray what = QStringLiteral("TCP, %1 packet(s) %2 ms apart, %3")
                                        .arg(row.packets)
                                        .arg(row.pauseMs)
                                        .arg(silenceOnly ? u"silence rule" : u"length rule")
                                        .toLocal8Bit();
            measure(what.constData(), tcp.setting(), silenceOnly, seconds);
        }
    }
    return 0;
}
