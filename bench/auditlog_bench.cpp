// Times "Журнал изменений" on a trail of one million records: from the window asked for to its
// table painted with the newest records, next to the same on a trail of a thousand records taken
// in the same run (paging makes the two alike: the first screen reads one page). Also the first
// screen narrowed to one action, which SQLite finds walking back from the newest record.
//
//   auditlog_bench [--runs <n>] [--dir <folder>]
//
// The trails are generated once (records written straight into the table, unsealed: the window
// reads them all the same) and kept in the folder for the next run. The offscreen platform is
// used unless QT_QPA_PLATFORM says otherwise. Times are medians of the runs, in milliseconds, with
// the file in the system's cache.

#include "benchsupport.h"
#include "reports/auditlog.h"
#include "reports/reportoutput.h"
#include "reports/tauditlogform.h"
#include "weighings/weighingsfile.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>

#include <cstdio>
#include <vector>

namespace {

using Bench::die;
using Bench::median;
using Bench::PaintCounter;

qint64 recordsIn(const QString& path) {
    if (!QFile::exists(path))
        return -1;
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("count"));
    db.setDatabaseName(path);
    qint64 count = -1;
    if (db.open()) {
        QSqlQuery query(db);
        if (query.exec(QStringLiteral("SELECT max(seq) FROM kdm_audit")) && query.next())
            count = query.value(0).toLongLong();
    }
    db = {};
    QSqlDatabase::removeDatabase(QStringLiteral("count"));
    return count;
}

// A trail of `records`: mostly weighings stored by the service, every hundredth a setting changed
// by a person.
void generate(const QString& path, qint64 records) {
    QFile::remove(path);
    QFile::remove(path + QStringLiteral("-wal"));
    QFile::remove(path + QStringLiteral("-shm"));
    {
        WeighingsFile file(path);
        if (const OpenResult opened = file.Open(); !opened.ok())
            die(opened.error);
        file.Close();
    }
    QElapsedTimer timer;
    timer.start();
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("generate"));
        db.setDatabaseName(path);
        if (!db.open())
            die(db.lastError().text());
        QSqlQuery query(db);
        if (!query.exec(
                QStringLiteral(
                    "WITH RECURSIVE n(x) AS (SELECT (SELECT coalesce(max(seq), 0) + 1 FROM "
                    "kdm_audit) UNION ALL SELECT x + 1 FROM n WHERE x < %1) "
                    "INSERT INTO kdm_audit (seq, at_utc, at_local, account, role, origin, action, "
                    "object, row_id, link, retired_link, value_before, value_after, reason, "
                    "result) SELECT x, strftime('%Y-%m-%dT%H:%M:%fZ', '2024-01-01', '+' || (x * "
                    "30) || ' seconds'), strftime('%Y-%m-%d %H:%M:%f +03:00', '2024-01-01', '+' "
                    "|| (x * 30 + 10800) || ' seconds'), CASE WHEN x % 100 = 0 THEN 'ivanov' ELSE "
                    "'служба' END, CASE WHEN x % 100 = 0 THEN 'administer' ELSE 'service' END, "
                    "'служба: plant-pc, kdm', CASE WHEN x % 100 = 0 THEN 'setting.change' ELSE "
                    "'weighing.store' END, 'отвес №' || x, x, x, NULL, '', '№' || x || ', "
                    "2024-05-01 08:00:00, компонент 3, вес 12.5, дата сохранения 2024-05-01', '', "
                    "'' FROM n")
                    .arg(records)))
            die(query.lastError().text());
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("generate"));
    std::printf("generated %lld records in %.1f s\n", static_cast<long long>(records),
                static_cast<double>(timer.elapsed()) / 1000.0);
}

struct Times {
    std::vector<double> firstScreen;
    std::vector<double> oneAction;
};

// The window asked for, until its table has painted the newest records; then the rarer action
// chosen, until painted again.
void measure(const QString& path, QWidget& owner, ReportOutput& output, Times& times) {
    QElapsedTimer timer;
    timer.start();
    TAuditLogForm form(output, path, QStringLiteral("KDM"), &owner);
    auto* table = form.findChild<QTableView*>(QStringLiteral("tvLog"));
    PaintCounter counter;
    table->viewport()->installEventFilter(&counter);
    form.showTrail();
    times.firstScreen.push_back(
        Bench::untilPainted(timer, counter, 0, QStringLiteral("the trail")));
    if (form.model().rowCount() != AuditLogModel::PageSize)
        die(QStringLiteral("the first screen holds %1 records").arg(form.model().rowCount()));

    auto* action = form.findChild<QComboBox*>(QStringLiteral("cbAction"));
    timer.restart();
    const int before = counter.paints;
    action->setCurrentIndex(action->findData(QStringLiteral("setting.change")));
    emit action->activated(action->currentIndex());
    times.oneAction.push_back(
        Bench::untilPainted(timer, counter, before, QStringLiteral("the trail")));
    if (form.model().rowCount() == 0)
        die(QStringLiteral("no setting changes found"));
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const Bench::Options options =
        Bench::parseOptions(5, QStringLiteral(KDM_BENCH_DATA),
                            QStringLiteral("auditlog_bench [--runs <n>] [--dir <folder>]"));
    QDir().mkpath(options.folder);
    const qint64 large = 1000000;
    const qint64 small = 1000;
    const QString largePath = QDir(options.folder).filePath(QStringLiteral("large.DB"));
    const QString smallPath = QDir(options.folder).filePath(QStringLiteral("small.DB"));
    // The table's own start records come first: at least this many.
    if (recordsIn(largePath) < large)
        generate(largePath, large);
    if (recordsIn(smallPath) < small)
        generate(smallPath, small);

    QWidget owner;
    ReportOutput output(&owner);
    Times largeTimes;
    Times smallTimes;
    for (int run = 0; run < options.runs; ++run) {
        measure(smallPath, owner, output, smallTimes);
        measure(largePath, owner, output, largeTimes);
    }
    std::printf("%d runs, medians:\n", options.runs);
    std::printf("  first screen, 1000 records:              %7.1f ms\n",
                median(smallTimes.firstScreen));
    std::printf("  first screen, 1000000 records:           %7.1f ms (target < 300)\n",
                median(largeTimes.firstScreen));
    std::printf("  one action chosen, 1000 records:         %7.1f ms\n",
                median(smallTimes.oneAction));
    std::printf("  one action chosen, 1000000 records:      %7.1f ms\n",
                median(largeTimes.oneAction));
    return 0;
}
