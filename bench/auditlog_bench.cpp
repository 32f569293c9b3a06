// Times "Журнал изменений" on a trail of one million records: from the window asked for to its
// table painted with the newest records, next to the same on a trail of a thousand records taken
// in the same run (paging makes the two alike: the first screen reads one page). Also the first
// screen narrowed to one action and to one account, each common (every hundredth record) and rare
// (one record at the very start of the trail, which a walk back from the newest record would reach
// only at the end): the trail's indexes on account and action find them without that walk.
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
// by a person, and near the start one weighing deleted by another person.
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
                    "|| (x * 30 + 10800) || ' seconds'), CASE WHEN x % 100 = 0 THEN 'ivanov' WHEN "
                    "x = 7 "
                    "THEN 'petrov' ELSE 'служба' END, CASE WHEN x % 100 = 0 THEN 'administer' "
                    "ELSE 'service' END, 'служба: plant-pc, kdm', CASE WHEN x % 100 = 0 THEN "
                    "'setting.change' WHEN x = 7 THEN 'weighing.delete' ELSE 'weighing.store' END, "
                    "'отвес №' || x, x, x, NULL, '', '№' || x || ', "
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
    std::vector<double> commonAction;
    std::vector<double> rareAction;
    std::vector<double> commonAccount;
    std::vector<double> rareAccount;
};

// Chooses `data` in the combo box (after "all", when it was just chosen), until the table has
// painted again; gives the milliseconds and checks that something was found.
double choose(TAuditLogForm& form, const PaintCounter& counter, const char* box,
              const QString& data) {
    auto* combo = form.findChild<QComboBox*>(QString::fromLatin1(box));
    // The accounts are read off the window's thread: their choice fills in when they are there.
    QElapsedTimer wait;
    wait.start();
    while (combo->findData(data) < 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (wait.elapsed() > 60000)
            die(QStringLiteral("%1 is not offered").arg(data));
    }
    QElapsedTimer timer;
    timer.start();
    const int before = counter.paints;
    combo->setCurrentIndex(combo->findData(data));
    emit combo->activated(combo->currentIndex());
    const double ms = Bench::untilPainted(timer, counter, before, QStringLiteral("the trail"));
    if (form.model().rowCount() == 0)
        die(QStringLiteral("nothing found for %1").arg(data));
    // Back to every record, untimed.
    const int again = counter.paints;
    combo->setCurrentIndex(0);
    emit combo->activated(0);
    Bench::untilPainted(timer, counter, again, QStringLiteral("the trail"));
    return ms;
}

// The window asked for, until its table has painted the newest records; then each filter chosen,
// until painted again.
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

    times.commonAction.push_back(
        choose(form, counter, "cbAction", QStringLiteral("setting.change")));
    times.rareAction.push_back(
        choose(form, counter, "cbAction", QStringLiteral("weighing.delete")));
    times.commonAccount.push_back(choose(form, counter, "cbAccount", QStringLiteral("ivanov")));
    times.rareAccount.push_back(choose(form, counter, "cbAccount", QStringLiteral("petrov")));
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
    const QString largePath = QDir(options.folder).filePath(QStringLiteral("trail_1000000.DB"));
    const QString smallPath = QDir(options.folder).filePath(QStringLiteral("trail_1000.DB"));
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
    const auto line = [&](const char* what, std::vector<double> Times::*times) {
        std::printf("  %-40s %7.1f ms (1000 records) %7.1f ms (1000000 records)\n", what,
                    median(smallTimes.*times), median(largeTimes.*times));
    };
    line("one action, every hundredth:", &Times::commonAction);
    line("one action, one record at the start:", &Times::rareAction);
    line("one account, every hundredth:", &Times::commonAccount);
    line("one account, one record at the start:", &Times::rareAccount);
    return 0;
}
