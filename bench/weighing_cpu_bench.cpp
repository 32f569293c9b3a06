// The standalone program (kdm --data, no collector) against the terminal simulator: its own CPU
// time for 20 weighings, one every 0.5 s, on a table of 10 thousand rows and on one of 5 million,
// side by side in the same run. What the program does per weighing must not grow with the table.
//
//   weighing_cpu_bench [--runs n] [--dir <folder>]
//
// runs: pairs of runs, the sizes taking turns (default 5). The tables are generated once as a
// table of the previous version (rows without seals) and opened once by the table store, which
// seals them as the program does at its first start; they are kept in the folder with their key,
// and every run adds its weighings to them. Needs kdm and kdm-terminal-sim built in this build
// folder, and socat.
//
// CPU time is the process's user and system time from /proc, from the first weighing asked of the
// simulator to the last one's row in the table; the program polls every 100 ms meanwhile. With
// KDM_BENCH_PERF=<folder> every timed phase is recorded by `perf record -g` into that folder too
// (perf_<rows>_<run>.data), to see where the time goes at each size. KDM_BENCH_PROGRAM=<kdm> runs
// another build of the program (an earlier version, to compare) on the same tables.

#include "benchsupport.h"
#include "support/simpair.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace {

constexpr int Weighings = 20;
constexpr int WeighingIntervalMs = 500;
constexpr int PatienceMs = 60000;
const QString BuildDir = QStringLiteral(KDM_BINARY_DIR_DEFAULT);

using Bench::die;

// One value of the table through a read-only connection of the bench's own.
qint64 tableValue(const QString& dbFile, const char* sql) {
    sqlite3* db = nullptr;
    qint64 value = -1;
    if (sqlite3_open_v2(QFile::encodeName(dbFile).constData(), &db, SQLITE_OPEN_READONLY,
                        nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            value = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return value;
}

qint64 storedRows(const QString& dbFile) {
    return tableValue(dbFile, "SELECT row_count FROM kdm_row_count WHERE id = 1");
}

qint64 cpuTicks(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
}

// CPU seconds of one run: the 20 weighings, and the start (to the first weighing stored and a
// second after it).
struct RunCpu {
    double weighings = 0;
    double start = 0;
};

// One run: the program started on the folder, a weighing to warm it, then the timed 20.
RunCpu runOnce(const QString& folder, const QString& perfFile) {
    const QString dbFile = folder + QStringLiteral("/db/weights_data.DB");
    const qint64 counter = tableValue(dbFile, "SELECT stored_counter FROM kdm_state WHERE id = 1");
    SimPair sim;
    if (!sim.start({QStringLiteral("--counter"), QString::number(counter)}))
        die(QStringLiteral("the simulator did not start: ") + sim.log());
    QFile ini(folder + QStringLiteral("/kdm.ini"));
    if (!ini.open(QIODevice::WriteOnly))
        die(QStringLiteral("cannot write ") + ini.fileName());
    ini.write("[Ports]\r\nCOM1=" + sim.device().toUtf8() +
              "\r\n[Settings]\r\nAutoscan=1\r\nSendInterval=100\r\nID_old=" +
              QByteArray::number(counter) + "\r\n");
    ini.close();

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    program.setStandardOutputFile(folder + QStringLiteral("/out.txt"));
    program.setStandardErrorFile(folder + QStringLiteral("/out.txt"));
    const QString other = qEnvironmentVariable("KDM_BENCH_PROGRAM");
    program.start(other.isEmpty() ? BuildDir + QStringLiteral("/kdm") : other,
                  {QStringLiteral("--data"), folder});
    if (!program.waitForStarted())
        die(QStringLiteral("cannot start kdm"));

    // Warmed by one weighing stored and a second of polling after it.
    const qint64 before = storedRows(dbFile);
    sim.control(QStringLiteral("weigh 1 100.5"));
    // A table of the previous version is sealed at the program's first start first: minutes.
    if (!Bench::waitFor([&] { return storedRows(dbFile) > before; }, 10 * PatienceMs))
        die(QStringLiteral("the program stored nothing; see ") + folder +
            QStringLiteral("/out.txt"));
    QThread::msleep(1000);

    const qint64 rows = storedRows(dbFile);
    QProcess perf;
    if (!perfFile.isEmpty()) {
        perf.start(QStringLiteral("perf"),
                   {QStringLiteral("record"), QStringLiteral("-g"), QStringLiteral("-o"), perfFile,
                    QStringLiteral("-p"), QString::number(program.processId())});
        if (!perf.waitForStarted())
            die(QStringLiteral("cannot start perf"));
    }
    const qint64 start = cpuTicks(program.processId());
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < Weighings; ++i) {
        while (clock.elapsed() < qint64(i) * WeighingIntervalMs)
            QThread::msleep(5);
        sim.control(QStringLiteral("weigh 1 %1.5").arg(100 + i));
    }
    if (!Bench::waitFor([&] { return storedRows(dbFile) >= rows + Weighings; }, PatienceMs))
        die(QStringLiteral("the program did not store the weighings"));
    const qint64 end = cpuTicks(program.processId());
    if (!perfFile.isEmpty()) {
        perf.terminate(); // SIGTERM: perf writes its file and ends
        perf.waitForFinished(30000);
    }
    program.terminate();
    if (!program.waitForFinished(30000))
        program.kill();
    const double tick = double(sysconf(_SC_CLK_TCK));
    return {double(end - start) / tick, double(start) / tick};
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const Bench::Options options =
        Bench::parseOptions(5, QStringLiteral(KDM_BENCH_DATA), "[--runs n] [--dir <folder>]");
    if (const QString why = SimPair::unavailableReason(); !why.isEmpty())
        die(why);
    // A folder in KDM_BENCH_PERF: each timed phase recorded there by perf record -g as well.
    const QString perfFolder = qEnvironmentVariable("KDM_BENCH_PERF");
    const QList<qint64> sizes{10000, 5000000};
    QStringList folders;
    for (const qint64 rows : sizes) {
        folders << QDir(options.folder).filePath(QStringLiteral("line_%1").arg(rows));
        Bench::prepareSealedFolder(folders.last(), rows);
    }

    std::printf("own CPU seconds of kdm for %d weighings, one every %d ms\n", Weighings,
                WeighingIntervalMs);
    std::vector<std::vector<double>> cpu(sizes.size());
    std::vector<std::vector<double>> starts(sizes.size());
    for (int run = 0; run < options.runs; ++run) {
        std::printf("run %d:", run + 1);
        for (qsizetype s = 0; s < sizes.size(); ++s) {
            const QString perfFile = perfFolder.isEmpty() ? QString()
                                                          : QStringLiteral("%1/perf_%2_%3.data")
                                                                .arg(perfFolder)
                                                                .arg(sizes.at(s))
                                                                .arg(run + 1);
            const RunCpu figures = runOnce(folders.at(s), perfFile);
            cpu[size_t(s)].push_back(figures.weighings);
            starts[size_t(s)].push_back(figures.start);
            std::printf("  %lld rows %.2f s (start %.2f s)", static_cast<long long>(sizes.at(s)),
                        figures.weighings, figures.start);
            std::fflush(stdout);
        }
        std::printf("  ratio %.2f\n", cpu[1].back() / cpu[0].back());
    }
    const double small = Bench::median(cpu[0]);
    const double large = Bench::median(cpu[1]);
    std::printf("median: %lld rows %.2f s, %lld rows %.2f s, ratio %.2f (goal < 1.2: %s)\n",
                static_cast<long long>(sizes.at(0)), small, static_cast<long long>(sizes.at(1)),
                large, large / small, large / small < 1.2 ? "met" : "MISSED");
    std::printf("the start, median: %lld rows %.2f s, %lld rows %.2f s, ratio %.2f\n",
                static_cast<long long>(sizes.at(0)), Bench::median(starts[0]),
                static_cast<long long>(sizes.at(1)), Bench::median(starts[1]),
                Bench::median(starts[1]) / Bench::median(starts[0]));
    return 0;
}
