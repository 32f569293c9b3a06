// The collector and an attached window against the terminal simulator:
// - an attached window's start (the window made, the core started) to the live weight on screen;
// - a weighing's commit by the collector to its row in the attached window's grid;
// - kdm-collector beside the standalone program (kdm --data, offscreen), each polling a simulator
//   of its own every 100 ms at the same time: resident memory and CPU share.
//
//   collector_bench [seconds]      (default 60: how long the two poll side by side)
//
// Needs kdm, kdm-collector and kdm-terminal-sim built in this build folder, and socat.
#include "benchsupport.h"
#include "collector/remotecore.h"
#include "shell/tmainform.h"
#include "support/simpair.h"
#include "weighings/tweighingsgrid.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int PatienceMs = 30000;
const QString BuildDir = QStringLiteral(KDM_BINARY_DIR_DEFAULT);

[[noreturn]] void die(const QString& what) {
    std::fprintf(stderr, "collector_bench: %s\n", qUtf8Printable(what));
    std::exit(1);
}

template <typename Done> bool waitFor(Done done, int timeoutMs = PatienceMs) {
    return Bench::waitFor(done, timeoutMs);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// A data folder whose COM1 is the simulator's line, collecting at once every 100 ms.
void writeIni(const QString& folder, const QString& device) {
    QDir().mkpath(folder);
    QFile ini(folder + QStringLiteral("/kdm.ini"));
    if (!ini.open(QIODevice::WriteOnly))
        die(QStringLiteral("cannot write ") + ini.fileName());
    ini.write("[Ports]\r\nCOM1=" + device.toUtf8() +
              "\r\n[Settings]\r\nAutoscan=1\r\nSendInterval=100\r\n");
}

void startProcess(QProcess& process, const QString& program, const QString& folder) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TMPDIR"), folder);
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(folder + QStringLiteral("/out.txt"));
    process.setStandardErrorFile(folder + QStringLiteral("/out.txt"));
    process.start(program, {QStringLiteral("--data"), folder});
    if (!process.waitForStarted())
        die(QStringLiteral("cannot start ") + program);
}

// Resident memory in KiB and CPU time in clock ticks of a process, from /proc.
struct Usage {
    qint64 rssKiB = 0;
    qint64 cpuTicks = 0;
};
Usage usageOf(qint64 pid) {
    Usage usage;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                usage.rssKiB = line.mid(6).trimmed().split(' ').first().toLongLong();
        }
    }
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12)
            usage.cpuTicks = fields[11].toLongLong() + fields[12].toLongLong();
    }
    return usage;
}

qint64 rowsIn(const QString& dbFile) {
    QSqlDatabase db = QSqlDatabase::database(QStringLiteral("bench"), false);
    if (!db.isValid()) {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench"));
        db.setDatabaseName(dbFile);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    }
    if (!db.isOpen() && !db.open())
        return -1;
    QSqlQuery query(db);
    return query.exec(QStringLiteral("SELECT count(*) FROM weights_data")) && query.next()
               ? query.value(0).toLongLong()
               : -1;
}

struct Window {
    Window(const QString& folder, const QString& windowFolder) {
        const ProgramPaths paths = dataFolderPaths(BuildDir + QStringLiteral("/kdm"), folder);
        form = std::make_unique<TMainForm>([&](ProgramView& view, QObject* parent) {
            remote = new RemoteCore(paths, windowFolder, view, parent);
            return remote;
        });
        if (!form->initialise().isEmpty())
            die(QStringLiteral("the attached window did not start"));
        form->show();
    }
    ~Window() {
        form->access().closeProgram();
        form.reset();
    }
    bool showsWeight() const {
        const auto* label = form->findChild<QLabel*>(QStringLiteral("LabelWeight"));
        return label->text() != QStringLiteral("--") && label->isEnabled();
    }
    int gridRows() const { return form->findChild<TWeighingsGrid*>()->model()->rowCount(); }

    RemoteCore* remote = nullptr;
    std::unique_ptr<TMainForm> form;
};

} // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(10, QString::fromLocal8Bit(argv[1]).toInt()) : 60;
    if (const QString why = SimPair::unavailableReason(); !why.isEmpty())
        die(why);
    QTemporaryDir work;
    const QString line = work.filePath(QStringLiteral("line1"));
    const QString standalone = work.filePath(QStringLiteral("standalone"));
    const QString windowFolder = work.filePath(QStringLiteral("window"));

    SimPair sim;
    SimPair standaloneSim;
    if (!sim.start({}) || !standaloneSim.start({}))
        die(QStringLiteral("the simulators did not start: ") + sim.log());
    writeIni(line, sim.device());
    writeIni(standalone, standaloneSim.device());
    QProcess collector;
    startProcess(collector, BuildDir + QStringLiteral("/kdm-collector"), line);
    if (!waitFor([&] { return QFileInfo::exists(line + QStringLiteral("/kdm-collector.sock")); }))
        die(QStringLiteral("the collector did not listen"));
    sim.control(QStringLiteral("weight 250.5"));
    // The collector's first exchanges are done before the window's start is timed.
    QTest::qWait(2000);

    std::vector<double> starts;
    for (int run = 0; run < 10; ++run) {
        QElapsedTimer clock;
        clock.start();
        Window window(line, windowFolder);
        if (!waitFor([&] { return window.showsWeight(); }))
            die(QStringLiteral("no live weight in the attached window"));
        starts.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::printf("attached window start -> live weight on screen: median %.1f ms, max %.1f ms "
                "(10 starts; target < 300 ms)\n",
                median(starts), *std::max_element(starts.begin(), starts.end()));

    std::vector<double> commits;
    {
        Window window(line, windowFolder);
        if (!waitFor([&] { return window.remote->isAttached() && window.showsWeight(); }))
            die(QStringLiteral("the window did not attach"));
        const QString dbFile = line + QStringLiteral("/db/weights_data.DB");
        for (int run = 0; run < 20; ++run) {
            const qint64 rowsBefore = rowsIn(dbFile);
            const int gridBefore = window.gridRows();
            sim.control(QStringLiteral("weigh 1 %1.5").arg(100 + run));
            if (!waitFor([&] { return rowsIn(dbFile) > rowsBefore; }))
                die(QStringLiteral("the collector stored nothing"));
            QElapsedTimer clock;
            clock.start();
            if (!waitFor([&] { return window.gridRows() > gridBefore; }))
                die(QStringLiteral("the grid did not show the row"));
            commits.push_back(double(clock.nsecsElapsed()) / 1e6);
        }
    }
    std::printf("collector commit -> row in the attached grid: median %.1f ms, max %.1f ms "
                "(20 weighings; target < 100 ms)\n",
                median(commits), *std::max_element(commits.begin(), commits.end()));

    QProcess program;
    startProcess(program, BuildDir + QStringLiteral("/kdm"), standalone);
    QTest::qWait(3000);
    const Usage collectorBefore = usageOf(collector.processId());
    const Usage programBefore = usageOf(program.processId());
    QTest::qWait(seconds * 1000);
    const Usage collectorAfter = usageOf(collector.processId());
    const Usage programAfter = usageOf(program.processId());
    const double ticks = double(sysconf(_SC_CLK_TCK)) * seconds;
    std::printf("polling every 100 ms for %d s, side by side:\n", seconds);
    std::printf("  kdm-collector: RSS %lld KiB, CPU %.2f %%\n", collectorAfter.rssKiB,
                100.0 * double(collectorAfter.cpuTicks - collectorBefore.cpuTicks) / ticks);
    std::printf("  kdm (standalone, offscreen): RSS %lld KiB, CPU %.2f %%\n", programAfter.rssKiB,
                100.0 * double(programAfter.cpuTicks - programBefore.cpuTicks) / ticks);
    program.terminate();
    collector.terminate();
    program.waitForFinished();
    collector.waitForFinished();
    return 0;
}
