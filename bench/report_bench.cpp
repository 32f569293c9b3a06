// Times the reports, each next to its reference measured in the same run on the same file:
//
// - CSV export of one year (about one million rows) and of 36 days (about 100 thousand) of a
//   five-year table of five million rows, against the sqlite3 shell writing the same columns of
//   the same rows as CSV: wall time and peak resident memory of the process doing it;
// - the period summary by component over that year, in the summary window from its request to
//   the result shown (summed on its worker thread), against the same GROUP BY run through the
//   sqlite3 library, and the longest the user-interface thread's event loop ever waited meanwhile
//   (the worst of the runs);
// - the first page of the print preview of a view of 10 000 rows, from the action to the page
//   painted on screen (the report's snapshot, the drawing of every page, the preview window).
//
//   report_bench [--runs <n>] [--dir <folder>]
//
// The tables are generated once and kept in the folder for the next run. Times are medians (the
// user-interface thread's wait the worst), with the files in the system's cache. The offscreen
// platform is used unless QT_QPA_PLATFORM says otherwise.

#include "benchsupport.h"
#include "reports/componentsummary.h"
#include "reports/treportoutput.h"
#include "reports/tsummaryform.h"
#include "reports/weighingscsvexport.h"
#include "reports/weighingsreport.h"
#include "weighings/weighingsformat.h"
#include "weighings/weighingstable.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPrintPreviewDialog>
#include <QTimer>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

const qint64 BigRows = 5000000;
const QDate FirstDay(2020, 1, 1);
const int Days = 1827; // five years
const QDate YearFrom(2021, 1, 1);
const QDate YearTo(2021, 12, 31);
const QDate MonthTo(2021, 2, 5);
const qint64 PreviewRows = 10000;
const QDate PreviewDay(2024, 5, 1);
const int PreviewComponent = 3;

using Bench::die;
using Bench::median;

qint64 rowsIn(const QString& path) {
    WeighingsTable table(path);
    if (!table.file().Exists() || !table.file().Open().ok())
        return -1;
    const TableResult<qint64> count = table.file().totalRowCount();
    return count.ok() ? count.value : -1;
}

// `rows` weighings of five years, the 16 components in turn; with `oneView` all of one date and
// component.
void generate(const QString& path, qint64 rows, bool oneView) {
    Bench::WeighingsPlan plan;
    plan.rows = rows;
    plan.perDay = oneView ? rows : (rows + Days - 1) / Days;
    plan.firstDay = oneView ? PreviewDay : FirstDay;
    plan.secondOfDay = [perDay = plan.perDay](qint64 inDay) {
        return static_cast<int>(inDay * 86399 / perDay);
    };
    plan.component = oneView ? PreviewComponent : 0;
    Bench::generateWeighings(path, plan);
}

struct ChildRun {
    double ms = 0;
    long peakKb = 0;
};

// Runs a program to its end with its standard output in `output`: wall time and peak resident
// memory.
ChildRun runChild(const QStringList& arguments, const QString& output) {
    std::vector<QByteArray> bytes;
    for (const QString& argument : arguments)
        bytes.push_back(QFile::encodeName(argument));
    std::vector<char*> argv;
    for (QByteArray& argument : bytes)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, QFile::encodeName(output).constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        die(QStringLiteral("cannot start %1").arg(arguments.first()));
    posix_spawn_file_actions_destroy(&actions);
    // The child's own peak is read from its VmHWM while it runs: what wait4() reports counts the
    // memory of this process too, which the child shared until it started its program.
    long peakKb = 0;
    int status = 0;
    const QString statusFile = QStringLiteral("/proc/%1/status").arg(pid);
    while (true) {
        QFile file(statusFile);
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : file.readAll().split('\n')) {
                if (line.startsWith("VmHWM:"))
                    peakKb = std::max(peakKb, line.mid(6).trimmed().split(' ').first().toLong());
            }
        }
        if (waitpid(pid, &status, WNOHANG) == pid)
            break;
        usleep(2000);
    }
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        die(QStringLiteral("%1 failed").arg(arguments.join(u' ')));
    return {ms, peakKb};
}

QString isoDay(QDate date) {
    return weighingDateText(date);
}

// The export in a process of its own, so that its peak memory is its own.
int exportChild(const QStringList& arguments) {
    const WeighingsRange range{QDate::fromString(arguments.at(3), Qt::ISODate),
                               QDate::fromString(arguments.at(4), Qt::ISODate), 0};
    CsvExportProgress progress;
    const CsvExportOutcome outcome =
        exportWeighingsCsv(arguments.at(2), range, arguments.at(5), progress);
    if (outcome.result != CsvExportOutcome::Result::Written)
        die(outcome.error);
    std::printf("%lld\n", static_cast<long long>(outcome.rows));
    return 0;
}

void benchExport(const QString& self, const QString& path, const QString& folder, int runs) {
    std::printf("CSV export of a %lld-row table, %d runs, medians:\n",
                static_cast<long long>(BigRows), runs);
    for (const QDate& to : {MonthTo, YearTo}) {
        const QString ours = QDir(folder).filePath(QStringLiteral("export.csv"));
        const QString theirs = QDir(folder).filePath(QStringLiteral("sqlite3.csv"));
        const QString query =
            QStringLiteral("SELECT DateTime, Weight, Component, ID FROM weights_data WHERE "
                           "CompDateTime >= '%1' AND CompDateTime <= '%2' ORDER BY rowid")
                .arg(isoDay(YearFrom), isoDay(to));
        std::vector<double> ourMs, theirMs;
        long ourKb = 0, theirKb = 0;
        for (int run = 0; run < runs; ++run) {
            const ChildRun mine =
                runChild({self, QStringLiteral("--export-child"), path,
                          YearFrom.toString(Qt::ISODate), to.toString(Qt::ISODate), ours},
                         QDir(folder).filePath(QStringLiteral("child.out")));
            const ChildRun shell =
                runChild({QStringLiteral("sqlite3"), QStringLiteral("-readonly"),
                          QStringLiteral("-csv"), QStringLiteral("-header"), path, query},
                         theirs);
            ourMs.push_back(mine.ms);
            theirMs.push_back(shell.ms);
            ourKb = std::max(ourKb, mine.peakKb);
            theirKb = std::max(theirKb, shell.peakKb);
        }
        QFile count(QDir(folder).filePath(QStringLiteral("child.out")));
        count.open(QIODevice::ReadOnly);
        const long long rows = count.readAll().trimmed().toLongLong();
        std::printf("  %8lld rows: export %7.0f ms, %6ld KB peak, %5.1f MB file | sqlite3 shell "
                    "%7.0f ms, %6ld KB peak, %5.1f MB file | ratio %.2f\n",
                    rows, median(ourMs), ourKb, QFileInfo(ours).size() / 1e6, median(theirMs),
                    theirKb, QFileInfo(theirs).size() / 1e6, median(ourMs) / median(theirMs));
        QFile::remove(ours);
        QFile::remove(theirs);
    }
}

void benchSummary(const QString& path, int runs) {
    // The summary window itself, on the output the main window gives it. Shown once beforehand:
    // its first layout is no part of summing.
    QWidget window;
    TReportOutput output(&window);
    TSummaryForm form(output, path, QStringLiteral("KDM"));
    form.show();
    QCoreApplication::processEvents();
    std::vector<double> ours, theirs;
    double worstGap = 0;
    qint64 count = 0;
    for (int run = 0; run < runs; ++run) {
        // As the operator asks for it: the window sums on its worker and shows the result when
        // its signal comes; a timer of 5 ms on this thread shows how long its event loop ever
        // waited meanwhile.
        QEventLoop loop;
        QElapsedTimer timer;
        QElapsedTimer sinceTick;
        double longestGap = 0;
        QTimer tick;
        tick.setInterval(5);
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
            longestGap = std::max(longestGap, static_cast<double>(sinceTick.nsecsElapsed()) / 1e6);
            sinceTick.restart();
        });
        const QMetaObject::Connection shown =
            QObject::connect(&form, &TSummaryForm::summaryShown, &loop, &QEventLoop::quit);
        timer.start();
        sinceTick.start();
        tick.start();
        form.showPeriod(YearFrom, YearTo);
        loop.exec();
        ours.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        // The wait that ends with the result counts too.
        longestGap = std::max(longestGap, static_cast<double>(sinceTick.nsecsElapsed()) / 1e6);
        QObject::disconnect(shown);
        if (!form.summary())
            die(QStringLiteral("the summary window shows no summary"));
        count = form.summary()->count;
        worstGap = std::max(worstGap, longestGap);

        sqlite3* db = nullptr;
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        timer.restart();
        sqlite3_stmt* statement = nullptr;
        const QByteArray sql =
            QStringLiteral("SELECT Component, count(*), SUM(CAST(ROUND(Weight * 10000) AS "
                           "INTEGER)), MAX(ABS(Weight)), TOTAL(Weight) FROM weights_data WHERE "
                           "CompDateTime >= '%1' AND CompDateTime <= '%2' GROUP BY Component "
                           "ORDER BY Component")
                .arg(isoDay(YearFrom), isoDay(YearTo))
                .toUtf8();
        sqlite3_prepare_v2(db, sql.constData(), -1, &statement, nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW)
            sqlite3_column_int64(statement, 1);
        sqlite3_finalize(statement);
        theirs.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        sqlite3_close(db);
    }
    std::printf(
        "period summary over a year (%lld weighings), %d runs, medians:\n"
        "  summary window, request to result shown %7.1f ms | sqlite3 GROUP BY %7.1f ms | "
        "ratio %.2f\n"
        "  longest wait of the user-interface thread meanwhile, worst of the runs: %.1f ms\n",
        static_cast<long long>(count), runs, median(ours), median(theirs),
        median(ours) / median(theirs), worstGap);
}

// Waits for the preview window to paint its first page, then closes it.
class PreviewWatch : public QObject {
public:
    double paintedMs = -1;
    QElapsedTimer timer;

    void watch() {
        auto* dialog = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            QTimer::singleShot(1, this, [this] { watch(); });
            return;
        }
        for (QAbstractScrollArea* view : dialog->findChildren<QAbstractScrollArea*>())
            view->viewport()->installEventFilter(this);
        m_dialog = dialog;
        // A preview that never paints fails the run rather than hanging it.
        QTimer::singleShot(60000, dialog, &QDialog::reject);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && paintedMs < 0) {
            paintedMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
            QTimer::singleShot(0, m_dialog, &QDialog::reject);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QDialog* m_dialog = nullptr;
};

void benchPreview(const QString& path, int runs) {
    QWidget window;
    window.resize(1000, 750);
    TReportOutput output(&window);
    std::vector<double> painted, drawn;
    for (int run = 0; run < runs; ++run) {
        PreviewWatch watch;
        watch.timer.start();
        QTimer::singleShot(0, &watch, [&watch] { watch.watch(); });
        WeighingsReportRequest request;
        request.date = PreviewDay;
        request.component = PreviewComponent;
        request.columns = {{ColumnDateTime, 112.5}, {ColumnWeight, 82.5}};
        request.programTitle = QStringLiteral("KDM");
        const TableResult<ReportDocument> report =
            weighingsReport(path, ViewFilter{PreviewDay, PreviewComponent}, request);
        if (!report.ok() || report.value.rowCount() != PreviewRows)
            die(QStringLiteral("the preview's view is not the one generated"));
        output.preview(report.value);
        if (watch.paintedMs < 0)
            die(QStringLiteral("the preview never painted"));
        painted.push_back(watch.paintedMs);
    }
    std::printf("print preview of a %lld-row view, %d runs, median:\n"
                "  from the action to the first page painted: %7.1f ms (goal: under 1000 ms)\n",
                static_cast<long long>(PreviewRows), runs, median(painted));
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc > 1 && QByteArray(argv[1]) == "--export-child") {
        QCoreApplication app(argc, argv);
        return exportChild(app.arguments());
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const Bench::Options options =
        Bench::parseOptions(3, QStringLiteral(KDM_BENCH_DATA),
                            QStringLiteral("report_bench [--runs <n>] [--dir <folder>]"));
    const int runs = options.runs;
    const QString folder = options.folder;
    QDir().mkpath(folder);
    const QString big = QDir(folder).filePath(QStringLiteral("weights_data.DB"));
    const QString small = QDir(folder).filePath(QStringLiteral("preview.DB"));
    if (rowsIn(big) != BigRows)
        generate(big, BigRows, false);
    if (rowsIn(small) != PreviewRows)
        generate(small, PreviewRows, true);

    benchPreview(small, std::max(runs, 5));
    benchSummary(big, std::max(runs, 5));
    benchExport(QCoreApplication::applicationFilePath(), big, folder, runs);
    return 0;
}
