// The collector's Modbus TCP server under load, next to the same collector without it:
// - phase 1: kdm-collector polls the simulator every 100 ms, nobody asks its server;
// - phase 2: 20 pymodbus clients read from its server 10 times a second each
// (bench/gateway_load.py). Printed for each phase: the line's requests a second and the poll
// cycle's reply times (from the statistics an attached window gets), and for phase 2 the clients'
// answer times and answers per client (none starved). The serial line must not see a request more,
// nor a reply later.
//
//   gateway_bench [seconds per phase]      (default 30)
//
// Needs kdm-collector and kdm-terminal-sim built in this build folder, socat and python3-pymodbus.
#include "benchsupport.h"
#include "collector/collectorclient.h"
#include "collector/collectorcodec.h"
#include "link/linkstatistics.h"
#include "support/simpair.h"

#include <QCborArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using Bench::die;

constexpr int PatienceMs = 30000;
const QString BuildDir = QStringLiteral(KDM_BINARY_DIR_DEFAULT);
const QString SourceDir = QStringLiteral(KDM_SOURCE_DIR_DEFAULT);

template <typename Done> bool waitFor(Done done, int timeoutMs = PatienceMs) {
    return Bench::waitFor(done, timeoutMs);
}

// The collector's statistics as an attached window gets them (the whole state on attaching).
QCborMap statisticsMap(const QString& folder) {
    CollectorClient client;
    QCborMap whole;
    QObject::connect(&client, &CollectorClient::stateReceived,
                     [&whole](const QCborMap& body) { whole = body; });
    client.start(folder, {{QLatin1StringView("program"), QStringLiteral("gateway_bench")},
                          {QLatin1StringView("user"), QStringLiteral("bench")}});
    if (!waitFor([&] { return !whole.isEmpty(); }))
        die(QStringLiteral("no state from the collector"));
    client.stop();
    return whole.value(CollectorField::Statistics).toMap();
}

quint64 lineRequests(const QCborMap& map) {
    LinkStatistics statistics;
    statistics.restore(map);
    return statistics.requestsTotal();
}

// The reply times of the statistics' ring, in ms; in order while it holds under 1000.
std::vector<double> replyTimesMs(const QCborMap& map) {
    std::vector<double> times;
    for (const QCborValue& us : map.value(QLatin1StringView("replyTimes")).toArray())
        times.push_back(double(us.toInteger()) / 1000.0);
    return times;
}

double percentile99(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[size_t(double(values.size()) * 0.99)];
}

int freePort() {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import socket; s = socket.socket(); s.bind(('127.0.0.1', 0)); "
                            "print(s.getsockname()[1])")});
    p.waitForFinished();
    return p.readAllStandardOutput().trimmed().toInt();
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(5, QString::fromLocal8Bit(argv[1]).toInt()) : 30;
    if (seconds * 2 * 10 > 900)
        die(QStringLiteral("at most 45 s a phase: the statistics keep the latest 1000 replies"));
    qputenv("KDM_BINARY_DIR", BuildDir.toLocal8Bit());
    qputenv("KDM_SOURCE_DIR", SourceDir.toLocal8Bit());
    QTemporaryDir dir;
    SimPair sim;
    if (!sim.start({QStringLiteral("--counter"), QStringLiteral("45")}))
        die(QStringLiteral("the simulator did not start: ") + sim.log());
    const QString folder = dir.filePath(QStringLiteral("line1"));
    QDir().mkpath(folder);
    const int port = freePort();
    QFile ini(folder + QStringLiteral("/kdm.ini"));
    ini.open(QIODevice::WriteOnly);
    ini.write("[Ports]\r\nCOM1=" + sim.device().toUtf8() +
              "\r\n[Settings]\r\nAutoscan=1\r\nSendInterval=100\r\n[ModbusTCP]\r\nEnabled=1\r\n"
              "MaxClients=32\r\nPort=" +
              QByteArray::number(port) + "\r\n");
    ini.close();
    QProcess collector;
    collector.setProcessChannelMode(QProcess::MergedChannels);
    collector.start(BuildDir + QStringLiteral("/kdm-collector"),
                    {QStringLiteral("--data"), folder});
    const auto logged = [&folder](const char* text) {
        QFile log(folder + QStringLiteral("/log.txt"));
        return log.open(QIODevice::ReadOnly) && log.readAll().contains(text);
    };
    if (!waitFor([&] { return logged("Collector: windows may attach"); }))
        die(QStringLiteral("the collector did not start"));
    // The first start reads all 40 ring slots: the phases begin after that.
    if (!waitFor([&] { return lineRequests(statisticsMap(folder)) > 120; }))
        die(QStringLiteral("the collector does not poll"));

    const auto phase = [&](bool load) {
        const QCborMap before = statisticsMap(folder);
        const size_t firstReply = replyTimesMs(before).size();
        QElapsedTimer clock;
        clock.start();
        QByteArray result;
        if (load) {
            QProcess clients;
            clients.start(QStringLiteral("/usr/bin/python3"),
                          {SourceDir + QStringLiteral("/bench/gateway_load.py"),
                           QString::number(port), QStringLiteral("20"), QStringLiteral("10"),
                           QString::number(seconds)});
            waitFor([&] { return clients.state() == QProcess::NotRunning; }, (seconds + 30) * 1000);
            result = clients.readAllStandardOutput();
        } else {
            waitFor([] { return false; }, seconds * 1000);
        }
        const double elapsedS = double(clock.elapsed()) / 1000.0;
        const QCborMap after = statisticsMap(folder);
        std::vector<double> replies = replyTimesMs(after);
        replies.erase(replies.begin(),
                      replies.begin() + qsizetype(std::min(firstReply, replies.size())));
        std::printf("%-28s line: %.2f requests/s, poll replies median %.2f ms, 99%% %.2f ms "
                    "(%zu replies)\n",
                    load ? "20 clients x 10/s:" : "no client (reference):",
                    double(lineRequests(after) - lineRequests(before)) / elapsedS,
                    replies.empty() ? 0.0 : Bench::median(replies), percentile99(replies),
                    replies.size());
        if (load) {
            const QJsonObject r = QJsonDocument::fromJson(result).object();
            int fewest = INT_MAX, most = 0;
            for (const QJsonValue& n : r[u"answers"].toArray()) {
                fewest = std::min(fewest, n.toInt());
                most = std::max(most, n.toInt());
            }
            std::printf("%-28s answers per client %d..%d, exceptions %d, answer median %.2f ms, "
                        "99%% %.2f ms, max %.2f ms\n",
                        "", fewest, most, r[u"exceptions"].toInt(), r[u"median_ms"].toDouble(),
                        r[u"p99_ms"].toDouble(), r[u"max_ms"].toDouble());
        }
        std::fflush(stdout);
    };
    phase(false);
    phase(true);
    collector.terminate();
    collector.waitForFinished(PatienceMs);
    return 0;
}
