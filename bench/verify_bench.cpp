// The check of a table of 5 million sealed weighings and its trail ("Проверить целостность
// записей", kdm-collector --verify):
// - kdm-collector --verify --data <folder> to its exit, next to reading the same rows, seals and
//   records with sqlite3 alone in the same run (what any check must pay at least);
// - the check in the window's way (AuditVerifier with progress and cancel): the longest gap
//   between two progress reports, and how long a cancel takes to end it.
//
//   verify_bench [--runs n] [--dir <folder>]
//
// The folder (weighing_cpu_bench's table of 5 million rows by default) is made when missing: the
// table generated and sealed as the program seals a table of the previous version (minutes). Times
// are medians, with the file in the system's cache.

#include "benchsupport.h"
#include "weighings/auditverifier.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <sqlite3.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <vector>

namespace {

using Bench::die;

constexpr qint64 Rows = 5000000;
constexpr qint64 CancelAfterMs = 2000;

// CPU seconds (user and system) of this process, or of its children that have ended.
double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double collectorVerifyMs(const QString& folder, int& exitCode, QString& lastLine, double& cpu) {
    const double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
    QProcess verify;
    QElapsedTimer timer;
    timer.start();
    verify.start(QStringLiteral(KDM_COLLECTOR_PROGRAM),
                 {QStringLiteral("--verify"), QStringLiteral("--data"), folder});
    if (!verify.waitForFinished(600000))
        die(QStringLiteral("kdm-collector --verify did not end in 10 minutes"));
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    cpu = cpuSeconds(RUSAGE_CHILDREN) - cpuBefore;
    exitCode = verify.exitCode();
    const QList<QByteArray> lines = verify.readAllStandardOutput().trimmed().split('\n');
    lastLine = QString::fromUtf8(lines.isEmpty() ? QByteArray() : lines.last());
    return ms;
}

// Every row with its seal, and every record, read with sqlite3 in rowid and seq order.
double readAloneMs(const QString& dbFile) {
    QElapsedTimer timer;
    timer.start();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(dbFile).constData(), &db, SQLITE_OPEN_READONLY,
                        nullptr) != SQLITE_OK)
        die(QStringLiteral("cannot open %1").arg(dbFile));
    qint64 bytes = 0;
    for (const char* sql :
         {"SELECT w.rowid, w.DateTime, w.Weight, w.Component, w.ID, w.CompDateTime, s.link, "
          "s.seal FROM weights_data w LEFT JOIN kdm_weighing_seals s ON s.row_id = w.rowid "
          "ORDER BY w.rowid",
          "SELECT * FROM kdm_audit ORDER BY seq"}) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
            die(QString::fromUtf8(sqlite3_errmsg(db)));
        while (sqlite3_step(statement) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(statement); ++c)
                bytes += sqlite3_column_bytes(statement, c);
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    if (bytes == 0)
        die(QStringLiteral("nothing read"));
    return double(timer.nsecsElapsed()) / 1e6;
}

struct InProcess {
    double totalMs = 0;
    double longestGapMs = 0; // between two progress reports, or the start and the first
    qint64 reports = 0;
};

InProcess checkWithProgress(const QString& dbFile) {
    InProcess figures;
    QElapsedTimer timer;
    timer.start();
    double last = 0;
    AuditVerifier verifier(dbFile);
    const AuditVerifier::Report report = verifier.run([&](const AuditVerifier::Progress&) {
        const double now = double(timer.nsecsElapsed()) / 1e6;
        figures.longestGapMs = std::max(figures.longestGapMs, now - last);
        last = now;
        ++figures.reports;
    });
    figures.totalMs = double(timer.nsecsElapsed()) / 1e6;
    if (report.outcome != AuditVerifier::Outcome::Clean)
        die(QStringLiteral("the table is not clean: %1").arg(report.lines().join(u'\n')));
    return figures;
}

// Cancelled CancelAfterMs into the check: the milliseconds from the cancel to the check's end.
double cancelMs(const QString& dbFile) {
    std::atomic_bool cancel{false};
    QElapsedTimer timer;
    timer.start();
    qint64 cancelledAt = -1;
    AuditVerifier verifier(dbFile);
    const AuditVerifier::Report report = verifier.run(
        [&](const AuditVerifier::Progress&) {
            if (cancelledAt < 0 && timer.elapsed() >= CancelAfterMs) {
                cancelledAt = timer.nsecsElapsed();
                cancel.store(true);
            }
        },
        &cancel);
    if (!report.cancelled)
        die(QStringLiteral("the check was not cancelled"));
    return double(timer.nsecsElapsed() - cancelledAt) / 1e6;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const Bench::Options options =
        Bench::parseOptions(3, QStringLiteral(KDM_BENCH_DATA) + QStringLiteral("/line_5000000"),
                            QStringLiteral("verify_bench [--runs n] [--dir <folder>]"));
    Bench::prepareSealedFolder(options.folder, Rows);
    const QString dbFile = options.folder + QStringLiteral("/db/weights_data.DB");

    std::vector<double> collector;
    std::vector<double> collectorCpu;
    std::vector<double> alone;
    std::vector<double> inProcess;
    std::vector<double> gaps;
    std::vector<double> cancels;
    int exitCode = 0;
    QString lastLine;
    for (int run = 0; run < options.runs; ++run) {
        double cpu = 0;
        collector.push_back(collectorVerifyMs(options.folder, exitCode, lastLine, cpu));
        collectorCpu.push_back(cpu);
        alone.push_back(readAloneMs(dbFile));
        const InProcess figures = checkWithProgress(dbFile);
        inProcess.push_back(figures.totalMs);
        gaps.push_back(figures.longestGapMs);
        cancels.push_back(cancelMs(dbFile));
        std::printf(
            "run %d: kdm-collector --verify %.1f s (CPU %.1f s, exit %d), sqlite3 reading alone "
            "%.1f s, in process %.1f s with %lld progress reports\n",
            run + 1, collector.back() / 1000, cpu, exitCode, alone.back() / 1000,
            inProcess.back() / 1000, static_cast<long long>(figures.reports));
        std::fflush(stdout);
    }
    using Bench::median;
    std::printf("%s\n", qUtf8Printable(lastLine));
    std::printf("medians of %d runs:\n", options.runs);
    std::printf("  kdm-collector --verify:           %6.1f s (goal < 30 s: %s)\n",
                median(collector) / 1000, median(collector) < 30000 ? "met" : "MISSED");
    std::printf("  its CPU time:                     %6.1f s (its time on a machine to itself)\n",
                median(collectorCpu));
    std::printf("  sqlite3 reading the same alone:   %6.1f s (ratio %.2f)\n", median(alone) / 1000,
                median(collector) / median(alone));
    std::printf("  the window's check, in process:   %6.1f s\n", median(inProcess) / 1000);
    std::printf("  longest gap between progress:     %6.1f ms\n", median(gaps));
    std::printf("  cancel to the check's end:        %6.1f ms\n", median(cancels));
    return 0;
}
