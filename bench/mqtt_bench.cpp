// The MQTT publisher's backlog: 100 000 weighings waiting in the outbox (a broker away for a long
// time, or a first start on a full table) published with QoS 1 to a mosquitto broker on loopback,
// from the first connect to the position saved after the last acknowledgement; next to
// `mosquitto_pub -l -q 1` sending the same 100 000 payloads to the same broker in the same run.
//
//   mqtt_bench [--runs <n>] [--dir <folder>]     (default: 3 runs, 100 000 rows)
#include "benchsupport.h"

#include "central/centraloutbox.h"
#include "gateway/mqttmessages.h"
#include "gateway/mqttpublisher.h"

#include <QDir>
#include <QEventLoop>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>

namespace {

constexpr qint64 Rows = 100'000;

// Processor seconds (user and system) of this process, or of its children that have ended.
double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// What one side took: wall-clock and processor seconds.
struct Cost {
    double wall = 0;
    double cpu = 0;
};

int freePort() {
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

// A broker of the benchmark's own, anonymous, nothing kept on disk.
class Broker {
public:
    explicit Broker(const QString& folder) {
        m_port = freePort();
        QFile conf(folder + QStringLiteral("/mosquitto.conf"));
        if (!conf.open(QIODevice::WriteOnly))
            Bench::die(QStringLiteral("cannot write the broker's configuration"));
        conf.write(QStringLiteral("allow_anonymous true\npersistence false\nuser root\n"
                                  "listener %1 127.0.0.1\n")
                       .arg(m_port)
                       .toUtf8());
        conf.close();
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("mosquitto"), {QStringLiteral("-c"), conf.fileName()});
        if (!m_process.waitForStarted())
            Bench::die(QStringLiteral("mosquitto does not start (scripts/setup installs it)"));
        // Listening once a client gets in.
        for (int i = 0; i < 100; ++i) {
            QProcess probe;
            probe.start(QStringLiteral("mosquitto_pub"),
                        {QStringLiteral("-p"), QString::number(m_port), QStringLiteral("-t"),
                         QStringLiteral("probe"), QStringLiteral("-m"), QStringLiteral("x")});
            if (probe.waitForFinished() && probe.exitCode() == 0)
                return;
            QThread::msleep(50);
        }
        Bench::die(QStringLiteral("mosquitto does not listen: ") +
                   QString::fromLocal8Bit(m_process.readAll()));
    }
    ~Broker() {
        m_process.terminate();
        m_process.waitForFinished();
    }
    int port() const { return m_port; }

private:
    int m_port = 0;
    QProcess m_process;
};

// The table with the whole backlog in its outbox, as the publisher finds it; its payloads as
// lines for mosquitto_pub.
QByteArray prepare(const QString& table) {
    CentralOutbox outbox(table);
    if (QString error = outbox.open(); !error.isEmpty())
        Bench::die(error);
    QElapsedTimer timer;
    timer.start();
    if (QString error = outbox.install(); !error.isEmpty())
        Bench::die(error);
    std::printf("outbox made with %lld entries in %.2f s\n", static_cast<long long>(Rows),
                double(timer.elapsed()) / 1000.0);
    QByteArray lines;
    for (qint64 after = 0;;) {
        const CentralOutbox::Chunk chunk = outbox.read(after, 10'000);
        if (chunk.entries.isEmpty())
            break;
        for (const OutboxEntry& e : chunk.entries)
            lines += MqttMessages::changePayload(QStringLiteral("bench"), e) + '\n';
        after = chunk.entries.last().seq;
    }
    return lines;
}

// The publisher from its start to the backlog acknowledged and the position saved.
Cost publish(const QString& table, int port) {
    MqttSettings settings;
    settings.Enabled = true;
    settings.Port = port;
    settings.Station = QStringLiteral("bench");
    settings.TopicRoot = QStringLiteral("kdm/bench");
    settings.ClientId = QStringLiteral("kdm-bench");
    QStringList log;
    MqttPublisher publisher(settings, table, [&](const QString& line) { log << line; });
    QEventLoop loop;
    QObject::connect(&publisher, &MqttPublisher::statusChanged, &loop,
                     [&](const MqttPublisher::Status& s) {
                         if (s.state == MqttPublisher::State::Connected && s.backlog == 0 &&
                             s.lastPublished.isValid())
                             loop.quit();
                     });
    QTimer::singleShot(600'000, &loop,
                       [&] { Bench::die(QStringLiteral("no end: ") + log.join(u'\n')); });
    const double cpu = cpuSeconds(RUSAGE_SELF);
    QElapsedTimer timer;
    timer.start();
    publisher.start();
    loop.exec();
    const Cost cost{double(timer.elapsed()) / 1000.0, cpuSeconds(RUSAGE_SELF) - cpu};
    publisher.stop();
    return cost;
}

Cost mosquittoPub(const QByteArray& lines, int port) {
    const double cpu = cpuSeconds(RUSAGE_CHILDREN);
    QProcess pub;
    QElapsedTimer timer;
    timer.start();
    pub.start(QStringLiteral("mosquitto_pub"),
              {QStringLiteral("-p"), QString::number(port), QStringLiteral("-q"),
               QStringLiteral("1"), QStringLiteral("-i"), QStringLiteral("bench-pub"),
               QStringLiteral("-t"), QStringLiteral("kdm/bench/weighings"), QStringLiteral("-l")});
    pub.write(lines);
    pub.closeWriteChannel();
    if (!pub.waitForFinished(600'000) || pub.exitCode() != 0)
        Bench::die(QStringLiteral("mosquitto_pub failed: ") +
                   QString::fromLocal8Bit(pub.readAllStandardError()));
    return {double(timer.elapsed()) / 1000.0, cpuSeconds(RUSAGE_CHILDREN) - cpu};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const Bench::Options options =
        Bench::parseOptions(3, {}, QStringLiteral("mqtt_bench [--runs <n>] [--dir <folder>]"));
    QTemporaryDir temporary;
    const QString folder = options.folder.isEmpty() ? temporary.path() : options.folder;
    QDir().mkpath(folder);
    Broker broker(folder);
    const QString source = folder + QStringLiteral("/weights_data.DB");
    if (!QFile::exists(source))
        Bench::generateWeighings(source,
                                 {.rows = Rows,
                                  .perDay = 500,
                                  .firstDay = QDate(2026, 1, 1),
                                  .secondOfDay = [](qint64 n) { return 6 * 3600 + int(n) * 60; },
                                  .component = 0,
                                  .storedCounter = std::nullopt});
    std::vector<double> ours;
    std::vector<double> reference;
    std::vector<double> oursCpu;
    std::vector<double> referenceCpu;
    for (int run = 0; run < options.runs; ++run) {
        // Each run on a fresh copy: the outbox is made anew with the whole backlog.
        const QString table = folder + QStringLiteral("/run.DB");
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(table + QLatin1String(suffix));
        QFile::copy(source, table);
        const QByteArray lines = prepare(table);
        const Cost a = publish(table, broker.port());
        const Cost b = mosquittoPub(lines, broker.port());
        ours.push_back(a.wall);
        oursCpu.push_back(a.cpu);
        reference.push_back(b.wall);
        referenceCpu.push_back(b.cpu);
        std::printf("run %d: publisher %.2f s (processor %.2f s), mosquitto_pub %.2f s "
                    "(processor %.2f s)\n",
                    run + 1, a.wall, a.cpu, b.wall, b.cpu);
    }
    const double a = Bench::median(ours);
    const double b = Bench::median(reference);
    std::printf("%lld weighings at QoS 1, median of %d runs: publisher %.2f s (%.0f/s), "
                "mosquitto_pub -l %.2f s (%.0f/s), ratio %.2f (target: at most 2)\n",
                static_cast<long long>(Rows), options.runs, a, double(Rows) / a, b,
                double(Rows) / b, a / b);
    // The processor time each side took does not depend on what else the machine runs.
    std::printf("processor time, median: publisher %.2f s, mosquitto_pub %.2f s, ratio %.2f\n",
                Bench::median(oursCpu), Bench::median(referenceCpu),
                Bench::median(oursCpu) / Bench::median(referenceCpu));
    return a <= 2 * b ? 0 : 1;
}
