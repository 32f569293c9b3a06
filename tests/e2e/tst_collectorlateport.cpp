// kdm-collector started before its port exists, as a service is at boot before its USB adapter or
// its virtual port: it waits for the port with collection on, says so in its log, to an attached
// window and on the service manager's status line, keeps the watchdog fed, and collects as soon
// as the port appears. The delays from the port's appearance to the first reply and to the first
// weighing stored are measured and printed: on a first start (the pty pair made only then) and
// after a restart (the link to the port made only then, the terminal weighing meanwhile).
#include "e2e_support.h"
#include "support/notifylistener.h"

#include "collector/collectorclient.h"
#include "collector/collectorcodec.h"
#include "link/replytexts.h"

#include <QDateTime>
#include <QDir>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <functional>
#include <sys/stat.h>

using namespace e2e;
namespace F = CollectorField;

namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// When the link at `path` was made, in milliseconds since the epoch (its status change time).
std::optional<qint64> madeAtMs(const QString& path) {
    struct stat info = {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return qint64(info.st_ctim.tv_sec) * 1000 + info.st_ctim.tv_nsec / 1000000;
}

qint64 sinceMs(qint64 epochMs) {
    return QDateTime::currentMSecsSinceEpoch() - epochMs;
}

// A data folder whose COM1 is `device`, and kdm-collector run on it as systemd runs the unit: with
// its notify socket and a watchdog of 2 s (kept alive every second).
struct Line {
    QTemporaryDir dir;
    QString folder = dir.filePath(QStringLiteral("line1"));
    QString log = folder + QStringLiteral("/log.txt");
    QString dbFile = folder + QStringLiteral("/db/weights_data.DB");
    QString truth = dir.filePath(QStringLiteral("truth.jsonl"));
    QByteArray socket = QFile::encodeName(dir.filePath(QStringLiteral("notify")));
    NotifyListener manager{socket};
    QProcess collector;

    ~Line() { kill(); }

    bool setUp(const QString& device) {
        QFile ini(folder + QStringLiteral("/kdm.ini"));
        return dir.isValid() && manager.bound() && QDir().mkpath(folder) &&
               ini.open(QIODevice::WriteOnly) &&
               ini.write("[Ports]\r\nCOM1=" + device.toUtf8() +
                         "\r\n[Settings]\r\nAutoscan=1\r\nSendInterval=" +
                         QByteArray::number(SendIntervalMs) + "\r\n") > 0;
    }
    bool start() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NOTIFY_SOCKET"), QString::fromLocal8Bit(socket));
        env.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("2000000"));
        collector.setProcessEnvironment(env);
        collector.setProcessChannelMode(QProcess::MergedChannels);
        collector.setStandardOutputFile(dir.filePath(QStringLiteral("collector.out")),
                                        QIODevice::Append);
        collector.start(qEnvironmentVariable("KDM_BINARY_DIR") + QStringLiteral("/kdm-collector"),
                        {QStringLiteral("--data"), folder});
        // Past what an earlier run of the line said.
        return collector.waitForStarted() &&
               messageUntil([](const QByteArray& m) { return m == "READY=1"; }) == "READY=1";
    }
    bool stop() {
        ProgramInstall::terminate(&collector);
        return collector.waitForFinished(PatienceMs) &&
               collector.exitStatus() == QProcess::NormalExit && collector.exitCode() == 0;
    }
    void kill() {
        if (collector.state() == QProcess::NotRunning)
            return;
        collector.kill();
        collector.waitForFinished();
    }
    int logCount(const QString& text) const {
        return int(QString::fromUtf8(readAll(log)).count(text));
    }
    qsizetype rows() const { return lookAtTable(dbFile).rows.size(); }
    bool caughtUp() const {
        const TableLook look = lookAtTable(dbFile);
        const QList<TruthRecord> recorded = readTruthRecords(truth);
        return look.ok() && look.last() && !recorded.isEmpty() &&
               look.last()->id == qint64(recorded.last().number);
    }
    // The service manager's messages until one `wanted` (empty when none came in time); the
    // keep-alives among them counted.
    QByteArray messageUntil(const std::function<bool(const QByteArray&)>& wanted) {
        const QDeadlineTimer deadline(PatienceMs);
        while (!deadline.hasExpired()) {
            const QByteArray message = manager.next(int(deadline.remainingTime()));
            if (message == "WATCHDOG=1")
                ++keepAlives;
            if (message.isEmpty() || wanted(message))
                return message;
        }
        return {};
    }
    // Every weighing recorded from the first one stored on is in the table once.
    QStringList faults() const {
        QStringList problems;
        const TruthMap truthMap = readTruth(truth, {}, &problems);
        const TableLook look = lookAtTable(dbFile);
        if (!look.ok() || look.rows.isEmpty())
            return problems << (look.ok() ? QStringLiteral("no weighing stored") : look.error);
        std::set<TruthKey> mayBeMissing;
        for (const auto& [key, weighing] : truthMap) {
            if (qint64(key.second) < look.rows.first().id)
                mayBeMissing.insert(key);
        }
        const QDate today = QDate::currentDate();
        return problems + compareWithTruth(look.rows, truthMap, mayBeMissing, {}, today.addDays(-1),
                                           today.addDays(1));
    }
    QByteArray diagnostics() const {
        return "--- log.txt ---\n" + readAll(log).right(3000) + "\n--- stderr ---\n" +
               readAll(dir.filePath(QStringLiteral("collector.out"))).right(2000);
    }

    int keepAlives = 0;
};

QString waitingLine(const QString& device) {
    return QStringLiteral("порт %1 недоступен: нет такого устройства; жду").arg(device);
}
QString openedLine(const QString& device) {
    return QStringLiteral("порт %1 открыт, сбор данных идет").arg(device);
}

} // namespace

class CollectorLatePortTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        if (const QString why = SimPair::unavailableReason(); !why.isEmpty())
            QSKIP(qPrintable(why));
    }
    void firstStart_portAppearsLater_waitedForAliveAndTold_collectsAtOnce();
    void restartedBeforeItsPortExists_storesTheWeighingsMadeMeanwhile();
};

void CollectorLatePortTest::firstStart_portAppearsLater_waitedForAliveAndTold_collectsAtOnce() {
    Line line;
    const QString linkFolder = line.dir.filePath(QStringLiteral("link")); // made with the pair
    const QString device = linkFolder + QStringLiteral("/kdm");
    QVERIFY(line.setUp(device));
    QVERIFY2(line.start(), line.diagnostics());

    // Waiting: said once in the log, on the status line, and alive for the watchdog meanwhile.
    const QByteArray waitingStatus =
        line.messageUntil([](const QByteArray& m) { return m.startsWith("STATUS="); });
    QVERIFY2(QString::fromUtf8(waitingStatus)
                 .startsWith(QStringLiteral("STATUS=line1 | ") + waitingLine(device)),
             waitingStatus.constData());
    while (line.keepAlives < 3)
        QVERIFY2(
            !line.messageUntil([](const QByteArray& m) { return m == "WATCHDOG=1"; }).isEmpty(),
            line.diagnostics());
    QCOMPARE(line.logCount(waitingLine(device)), 1);

    // An attached window is shown the wait as a window collecting by itself would show it.
    CollectorClient window;
    QCborMap shown;
    connect(&window, &CollectorClient::stateReceived, this,
            [&shown](const QCborMap& body) { shown = body; });
    connect(&window, &CollectorClient::changeReceived, this, [&shown](const QCborMap& body) {
        for (auto it = body.begin(); it != body.end(); ++it)
            shown.insert(it.key(), it.value());
    });
    window.start(line.folder, {{QLatin1StringView("program"), QStringLiteral("test")},
                               {QLatin1StringView("user"), QStringLiteral("test")}});
    QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), PatienceMs);
    QCOMPARE(shown.value(F::PortStatus).toString(), PortUnavailableText.toString());
    QCOMPARE(shown.value(F::LinkStatus).toString(), LinkStatusWaitingForPort.toString());
    QVERIFY(shown.value(F::CollectionRunning).toBool());

    // The port appears: the simulator's pair is made only now, and weighs three times a second
    // for eight seconds.
    SimPair sim;
    QVERIFY2(sim.start({QStringLiteral("--counter"), QStringLiteral("50"),
                        QStringLiteral("--truth"), line.truth},
                       {QStringLiteral("--dir"), linkFolder}),
             qPrintable(sim.log()));
    const std::optional<qint64> appeared = madeAtMs(device);
    QVERIFY(appeared);
    QVERIFY(sim.control(QStringLiteral("burst 3 8")).startsWith(u"done"));
    QVERIFY(waitUntil([&] { return shown.value(F::Weight).toString() != NoWeightText; }, PatienceMs,
                      5));
    const qint64 firstReplyMs = sinceMs(*appeared);
    QVERIFY2(waitUntil([&] { return line.rows() > 0; }, PatienceMs, 5), line.diagnostics());
    const qint64 firstStoredMs = sinceMs(*appeared);
    qInfo("first start: the port appeared; first reply after %.2f s, first weighing stored after "
          "%.2f s (a first start reads the totals and the counters first, and stores what is "
          "weighed from then on)",
          double(firstReplyMs) / 1000, double(firstStoredMs) / 1000);
    QVERIFY2(firstReplyMs < 2000,
             qPrintable(QStringLiteral("first reply after %1 ms").arg(firstReplyMs)));
    QVERIFY(shown.value(F::LinkStatus).toString() != LinkStatusWaitingForPort.toString());
    QCOMPARE(shown.value(F::PortStatus).toString(), QStringLiteral("Com port: 1 @9600"));

    // The log says the port opened, once; the status line follows with the weighing.
    QCOMPARE(line.logCount(openedLine(device)), 1);
    QVERIFY2(!line.messageUntil([&](const QByteArray& m) {
                      return m.startsWith("STATUS=") &&
                             QString::fromUtf8(m).contains(openedLine(device)) &&
                             m.contains("последний отвес №");
                  })
                  .isEmpty(),
             line.diagnostics());

    QVERIFY(waitUntil([&] { return sim.log().contains(u"burst done"); }));
    QVERIFY2(waitUntil([&] { return line.caughtUp(); }), line.diagnostics());
    window.stop();
    QVERIFY2(line.stop(), line.diagnostics());
    const QStringList faults = line.faults();
    QVERIFY2(faults.isEmpty(), faultReport(faults));
}

// The reboot: the collector has collected before, the terminal weighs on while the computer is
// down, and the link the port is named by (as udev's /dev/serial/by-id/...) comes after the
// collector: the weighings made meanwhile are stored as soon as it is there.
void CollectorLatePortTest::restartedBeforeItsPortExists_storesTheWeighingsMadeMeanwhile() {
    Line line;
    const QString port = line.dir.filePath(QStringLiteral("by-id/usb-adapter"));
    QVERIFY(line.setUp(port));
    SimPair sim;
    QVERIFY2(sim.start({QStringLiteral("--counter"), QStringLiteral("20"),
                        QStringLiteral("--truth"), line.truth}),
             qPrintable(sim.log()));
    QVERIFY(QDir().mkpath(QFileInfo(port).path()));
    QVERIFY(QFile::link(sim.device(), port));
    QVERIFY2(line.start(), line.diagnostics());
    QVERIFY(sim.control(QStringLiteral("weigh")).startsWith(u"done"));
    QVERIFY2(waitUntil([&] { return line.caughtUp(); }), line.diagnostics());
    QVERIFY2(line.stop(), line.diagnostics());

    // Down: the link gone with the computer, the terminal weighing on.
    QVERIFY(QFile::remove(port));
    QVERIFY(QDir(QFileInfo(port).path()).removeRecursively());
    QVERIFY(sim.control(QStringLiteral("weigh")).startsWith(u"done"));
    QVERIFY(sim.control(QStringLiteral("weigh")).startsWith(u"done"));
    const qsizetype rowsBefore = line.rows();
    QVERIFY2(line.start(), line.diagnostics());
    QVERIFY2(waitUntil([&] { return line.logCount(waitingLine(port)) == 1; }), line.diagnostics());
    QVERIFY(sim.control(QStringLiteral("weigh")).startsWith(u"done"));

    QVERIFY(QDir().mkpath(QFileInfo(port).path()));
    QVERIFY(QFile::link(sim.device(), port));
    const std::optional<qint64> appeared = madeAtMs(port);
    QVERIFY(appeared);
    QVERIFY2(waitUntil([&] { return line.rows() > rowsBefore; }, PatienceMs, 5),
             line.diagnostics());
    const qint64 firstStoredMs = sinceMs(*appeared);
    qInfo("restart: the port appeared; first of the weighings made meanwhile stored after %.2f s",
          double(firstStoredMs) / 1000);
    QVERIFY2(firstStoredMs < 5000,
             qPrintable(QStringLiteral("first weighing stored after %1 ms").arg(firstStoredMs)));
    QVERIFY2(waitUntil([&] { return line.caughtUp(); }), line.diagnostics());
    QCOMPARE(line.logCount(openedLine(port)), 1);
    QVERIFY2(line.stop(), line.diagnostics());
    const QStringList faults = line.faults();
    QVERIFY2(faults.isEmpty(), faultReport(faults));
}

QTEST_MAIN(CollectorLatePortTest)
#include "tst_collectorlateport.moc"
