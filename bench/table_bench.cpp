// Times the weighings table store on tables of several sizes, each operation next to the same
// statements run directly through the sqlite3 library on the same file.
//
//   table_bench [rows ...] [--dir <folder>]
//
// rows: table sizes, 10000 and 5000000 when none is given. The tables are generated once (about 90
// rows per date and component, consecutive dates, 16 components) and kept in the folder for the
// next run. Times are medians, in milliseconds, with the file in the system's cache.
//
// At the end, what the program pays at start-up and for every weighing it stores is shown for
// each size, with the ratio of the largest table to the smallest: both must not grow with the
// table (the goal is a ratio under 1.5). Then, for each size, storing a weighing with its seal
// and its trail record next to storing the same row and counter without them (the goal is a ratio
// under 1.1).

#include "benchsupport.h"
#include "weighings/weighingstable.h"
#include "weighings/weighingstore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <variant>
#include <vector>

namespace {

const int RowsPerDay = 90 * 16;
const QDate FirstDay(2000, 1, 1);
const int Component = 7;
const int Screen = 40;
// Room for the longest operation's name ("store a weighing with its status-panel update").
const int LabelWidth = 48;

double medianMs(int runs, const std::function<void()>& setup, const std::function<void()>& timed) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        setup();
        QElapsedTimer timer;
        timer.start();
        timed();
        times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double medianMs(int runs, const std::function<void()>& timed) {
    return medianMs(
        runs, [] {}, timed);
}

using Bench::die;

void check(const QString& error) {
    if (!error.isEmpty())
        die(error);
}

// A direct sqlite3 connection; every statement is prepared, run to its end and finalized, as the
// store does it.
class Direct {
public:
    explicit Direct(const QString& path) {
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READWRITE,
                            nullptr) != SQLITE_OK)
            die(QStringLiteral("sqlite3_open %1").arg(path));
        sqlite3_busy_timeout(m_db, 5000);
    }
    ~Direct() { sqlite3_close(m_db); }
    Direct(const Direct&) = delete;
    Direct& operator=(const Direct&) = delete;

    // Runs sql with the values bound in order (qint64 or text), stepping over every row and
    // reading every column; gives the first column of the first row as an integer.
    qint64 run(const QByteArray& sql,
               const std::vector<std::variant<qint64, QByteArray>>& values = {}) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.constData(), -1, &statement, nullptr) != SQLITE_OK)
            die(QStringLiteral("%1: %2").arg(QString::fromUtf8(sql), sqlite3_errmsg(m_db)));
        int index = 1;
        for (const auto& value : values) {
            if (std::holds_alternative<qint64>(value))
                sqlite3_bind_int64(statement, index++, std::get<qint64>(value));
            else
                sqlite3_bind_text(statement, index++, std::get<QByteArray>(value).constData(), -1,
                                  SQLITE_TRANSIENT);
        }
        qint64 first = 0;
        bool seen = false;
        int rc;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(statement); ++c) {
                if (sqlite3_column_type(statement, c) == SQLITE_TEXT)
                    sqlite3_column_text(statement, c);
                else
                    sqlite3_column_double(statement, c);
            }
            if (!seen)
                first = sqlite3_column_int64(statement, 0);
            seen = true;
        }
        if (rc != SQLITE_DONE)
            die(QStringLiteral("%1: %2").arg(QString::fromUtf8(sql), sqlite3_errmsg(m_db)));
        sqlite3_finalize(statement);
        return first;
    }

private:
    sqlite3* m_db = nullptr;
};

// `rows` weighings: day after day, 1440 a day every 30 seconds from 6:00, the 16 components in
// turn, so that every date and component holds 90 rows.
void generate(const QString& path, qint64 rows) {
    Bench::WeighingsPlan plan;
    plan.rows = rows;
    plan.perDay = RowsPerDay;
    plan.firstDay = FirstDay;
    plan.secondOfDay = [](qint64 inDay) { return 6 * 3600 + static_cast<int>(inDay) * 30; };
    plan.storedCounter = static_cast<quint32>(rows);
    Bench::generateWeighings(path, plan);
}

struct Figure {
    QString operation;
    double store;
    double direct;
    double target; // 0: none
};

// What the program pays, by table size.
struct ScalingFigures {
    double startUp = 0;
    double storeWithPanel = 0;
};

using Values = std::vector<std::variant<qint64, QByteArray>>;

// The start-up as the program runs it on the table: open (with the schema check), the number of
// the last weighing stored, status panel 2's row count, the grid's first view of the whole table
// before its filter is set, then today's view of component 1 with its count, sum and last screen.
double startUpMs(const QString& path, QDate today) {
    return medianMs(11, [&] {
        WeighingsTable table(path);
        check(table.file().Open().error);
        check(table.writer().storedCounter().error);
        check(table.file().totalRowCount().error);
        table.view().clearFilter();
        check(table.view().RecordCount().error);
        table.view().setFilter(today, 1);
        const qint64 view = table.view().RecordCount().value;
        check(table.view().sumOfView().error);
        check(table.view().rowsOfView(std::max<qint64>(0, view - Screen), Screen).error);
    });
}

// One weighing stored as the poll cycle stores it: the row and its counter in one durable
// transaction, then status panel 2's row count. The rows go again afterwards.
double storeWithPanelMs(const QString& path, QDate today) {
    WeighingsTable table(path);
    check(table.file().Open().error);
    const quint32 counter = table.writer().storedCounter().value.value_or(0);
    const qint64 top = table.writer().lastRow().value.value_or(LastWeighing{}).rowid;
    WeighingStore store(table, [today] { return today; });
    qint64 shownRows = -1;
    QObject::connect(&store, &WeighingStore::recordCountChanged,
                     [&](std::optional<qint64> rows, quint32) { shownRows = rows.value_or(-2); });
    quint32 next = counter;
    WeighingRecord record;
    record.Weight = 12.5f;
    record.Day = 1;
    record.Month = 5;
    record.Year = 24;
    record.Hour = 12;
    record.Component = 0;
    const double ms = medianMs(51, [&] {
        ++next;
        check(store.StoreWeighing(record, next, next).error);
    });
    if (shownRows <= 0)
        die(QStringLiteral("status panel 2 got no row count"));
    Direct(path).run("DELETE FROM weights_data WHERE rowid > ?", {top});
    check(table.writer().setStoredCounter(counter).error);
    return ms;
}

// Storing a weighing with its seal and its trail record, next to storing the same row and counter
// on the same connection and statements without them; taken in turns, so that what the disk does
// meanwhile falls on both alike. Wall time (with the durable commit; the mean) and the thread's own
// CPU time (the median).
struct TrailCost {
    double withMs = 0;
    double withoutMs = 0;
    double withCpuUs = 0;
    double withoutCpuUs = 0;
};

double threadCpuUs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e6 + double(now.tv_nsec) / 1e3;
}

TrailCost trailCost(const QString& path) {
    constexpr int Runs = 101;
    WeighingsTable table(path);
    check(table.file().Open().error);
    WeighingsConnection& connection = table.file().connection();
    const quint32 counter = table.writer().storedCounter().value.value_or(0);
    const qint64 top = table.writer().lastRow().value.value_or(LastWeighing{}).rowid;
    quint32 next = counter;
    WeighingRow row = weighingRowFromRecord(12.5f, 1, 5, 24, 12, 0, 0, Component - 1, 0, FirstDay);
    std::vector<double> with, without, withCpu, withoutCpu;
    for (int run = 0; run < Runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        double cpu = threadCpuUs();
        row.ID = static_cast<qint32>(++next);
        check(table.writer().appendWeighing(row, next).error);
        with.push_back(double(timer.nsecsElapsed()) / 1e6);
        withCpu.push_back(threadCpuUs() - cpu);

        timer.restart();
        cpu = threadCpuUs();
        // The row's values as the store makes them.
        const QVariantList values{weighingDateTimeText(row.DateTime), row.Weight, row.Component,
                                  ++next, weighingDateText(row.CompDateTime)};
        const QString reason = connection.inWriteTransaction([&] {
            QString r =
                connection.execute(QStringLiteral("INSERT INTO weights_data "
                                                  "(DateTime, Weight, Component, ID, CompDateTime) "
                                                  "VALUES (?, ?, ?, ?, ?)"),
                                   values);
            if (r.isEmpty())
                r = connection.execute(
                    QStringLiteral("INSERT INTO kdm_state (id, stored_counter) VALUES (1, ?) "
                                   "ON CONFLICT (id) DO UPDATE SET stored_counter = "
                                   "excluded.stored_counter"),
                    {qint64(next)});
            return r;
        });
        check(reason);
        without.push_back(double(timer.nsecsElapsed()) / 1e6);
        withoutCpu.push_back(threadCpuUs() - cpu);
    }
    // The rows go again; their seals and records stay (the trail is append-only), as after any
    // deletion.
    Direct(path).run("DELETE FROM weights_data WHERE rowid > ?", {top});
    check(table.writer().setStoredCounter(counter).error);
    // The durable commit's time comes in steps of the disk's flush: a median would pick one step
    // or the next, so the time is the mean; the CPU time is the median.
    const auto mean = [](const std::vector<double>& values) {
        double sum = 0;
        for (const double value : values)
            sum += value;
        return sum / double(values.size());
    };
    return {mean(with), mean(without), Bench::median(withCpu), Bench::median(withoutCpu)};
}

QList<Figure> measure(const QString& path, qint64 rows) {
    QList<Figure> figures;
    const QDate date = FirstDay.addDays(rows / RowsPerDay / 2);
    const QByteArray dateText = weighingDateText(date).toLatin1();
    const QByteArray columns =
        "SELECT rowid, DateTime, Weight, Component, ID, CompDateTime FROM weights_data ";
    const std::function<void()> nothing = [] {};

    // Start-up: open (with the schema check), the stored counter, the record count.
    figures.append({QStringLiteral("open at start-up"),
                    medianMs(11,
                             [&] {
                                 WeighingsTable table(path);
                                 check(table.file().Open().error);
                                 check(table.writer().storedCounter().error);
                                 check(table.file().totalRowCount().error);
                             }),
                    medianMs(11,
                             [&] {
                                 Direct db(path);
                                 for (const char* sql : {
                                          "PRAGMA busy_timeout = 5000",
                                          "SELECT count(*) FROM sqlite_master",
                                          "SELECT type, name FROM sqlite_master",
                                          "PRAGMA table_info(weights_data)",
                                          "PRAGMA journal_mode = WAL",
                                          "PRAGMA synchronous = FULL",
                                          "CREATE INDEX IF NOT EXISTS "
                                          "weights_data_CompDateTime_Component ON weights_data "
                                          "(CompDateTime, Component)",
                                          "SELECT count(*) FROM sqlite_master WHERE type = "
                                          "'table' AND name = 'kdm_state'",
                                          "SELECT stored_counter FROM kdm_state WHERE id = 1",
                                          "SELECT count(*) FROM weights_data",
                                      })
                                     db.run(sql);
                             }),
                    200});

    WeighingsTable table(path);
    check(table.file().Open().error);
    Direct db(path);
    db.run("PRAGMA synchronous = FULL");

    // One operation of the store next to the same statements run directly; each side gets its
    // own untimed setup before every run.
    auto compare = [&](const QString& name, int runs, const std::function<void()>& storeSetup,
                       const std::function<void()>& store, const std::function<void()>& directSetup,
                       const std::function<void()>& direct, double target) {
        figures.append(
            {name, medianMs(runs, storeSetup, store), medianMs(runs, directSetup, direct), target});
    };

    compare(
        QStringLiteral("record count of the whole table"), 25, nothing,
        [&] { check(table.file().totalRowCount().error); }, nothing,
        [&] { db.run("SELECT count(*) FROM weights_data"); }, 0);

    // The view of one date and one component. Reading it anew (count and bound) comes before
    // every screen, so that no screen is sought from rows seen before.
    table.view().setFilter(date, Component);
    const qint64 viewRows = table.view().RecordCount().value;
    const QByteArray filterCount = "SELECT count(*), max(rowid) FROM weights_data "
                                   "WHERE CompDateTime = ? AND Component = ?";
    const qint64 high = db.run("SELECT max(rowid) FROM weights_data WHERE CompDateTime = ? AND "
                               "Component = ?",
                               {dateText, qint64(Component)});
    const Values filter{dateText, qint64(Component), high};
    auto readView = [&] {
        table.view().refresh();
        check(table.view().RecordCount().error);
    };
    auto readViewDirect = [&] { db.run(filterCount, {dateText, qint64(Component)}); };

    compare(
        QStringLiteral("view: count (%1 rows)").arg(viewRows), 25, nothing,
        [&] {
            table.view().setFilter(date, Component);
            check(table.view().RecordCount().error);
        },
        nothing, readViewDirect, 20);
    compare(
        QStringLiteral("view: sum"), 25, nothing, [&] { check(table.view().sumOfView().error); },
        nothing,
        [&] {
            db.run("SELECT SUM(CAST(ROUND(Weight * 10000) AS INTEGER)), MAX(ABS(Weight)) FROM "
                   "weights_data WHERE CompDateTime = ? AND Component = ? AND rowid <= ?",
                   filter);
        },
        20);
    compare(
        QStringLiteral("view: first screen"), 25, readView,
        [&] { check(table.view().rowsOfView(0, Screen).error); }, readViewDirect,
        [&] {
            db.run(columns + "WHERE CompDateTime = ? AND Component = ? AND rowid <= ? "
                             "ORDER BY rowid LIMIT 40 OFFSET 0",
                   filter);
        },
        20);
    compare(
        QStringLiteral("view: last screen"), 25, readView,
        [&] {
            check(table.view().rowsOfView(std::max<qint64>(0, viewRows - Screen), Screen).error);
        },
        readViewDirect,
        [&] {
            db.run(columns + "WHERE CompDateTime = ? AND Component = ? AND rowid <= ? "
                             "ORDER BY rowid DESC LIMIT 40 OFFSET 0",
                   filter);
        },
        20);

    // The whole table as one view, as before the first filter is set.
    table.view().clearFilter();
    const qint64 all = table.view().RecordCount().value;
    const qint64 top = db.run("SELECT max(rowid) FROM weights_data");
    auto readWholeDirect = [&] {
        db.run("BEGIN");
        db.run("SELECT max(rowid) FROM weights_data");
        db.run("SELECT count(*) FROM weights_data");
        db.run("COMMIT");
    };
    compare(
        QStringLiteral("whole table: count (%1 rows)").arg(all), 11, nothing,
        [&] {
            table.view().clearFilter();
            check(table.view().RecordCount().error);
        },
        nothing, readWholeDirect, 0);
    compare(
        QStringLiteral("whole table: last screen"), 25, readView,
        [&] { check(table.view().rowsOfView(all - Screen, Screen).error); }, readWholeDirect,
        [&] { db.run(columns + "WHERE rowid <= ? ORDER BY rowid DESC LIMIT 40 OFFSET 0", {top}); },
        0);
    compare(
        QStringLiteral("whole table: middle screen, unseen"), 5, readView,
        [&] { check(table.view().rowsOfView(all / 2, Screen).error); }, readWholeDirect,
        [&] {
            db.run(columns + "WHERE rowid <= ? ORDER BY rowid LIMIT 40 OFFSET ?", {top, all / 2});
        },
        0);
    // The screen after one already read is sought from that one's last row.
    compare(
        QStringLiteral("whole table: next screen"), 25,
        [&] {
            readView();
            check(table.view().rowsOfView(all / 2, Screen).error);
        },
        [&] { check(table.view().rowsOfView(all / 2 + Screen, Screen).error); },
        [&] {
            readWholeDirect();
            db.run(columns + "WHERE rowid <= ? ORDER BY rowid LIMIT 40 OFFSET ?", {top, all / 2});
        },
        [&] {
            db.run(columns + "WHERE rowid > ? AND rowid <= ? ORDER BY rowid LIMIT 40 OFFSET 0",
                   {top / 2 + Screen, top});
        },
        0);

    // A durable append of a weighing with its counter; the rows go again afterwards.
    const quint32 counter = table.writer().storedCounter().value.value_or(0);
    quint32 next = counter;
    WeighingRow row = weighingRowFromRecord(12.5f, 1, 5, 24, 12, 0, 0, Component - 1, 0, date);
    compare(
        QStringLiteral("append with its durable commit"), 50, nothing,
        [&] {
            row.ID = static_cast<qint32>(++next);
            check(table.writer().appendWeighing(row, next).error);
        },
        nothing,
        [&] {
            db.run("BEGIN IMMEDIATE");
            db.run("INSERT INTO weights_data (DateTime, Weight, Component, ID, CompDateTime) "
                   "VALUES (?, ?, ?, ?, ?)",
                   {QByteArray("2024-05-01 12:00:00"), qint64(12), qint64(Component),
                    qint64(++next), dateText});
            db.run("INSERT INTO kdm_state (id, stored_counter) VALUES (1, ?) ON CONFLICT (id) DO "
                   "UPDATE SET stored_counter = excluded.stored_counter",
                   {qint64(next)});
            db.run("COMMIT");
        },
        0);
    db.run("DELETE FROM weights_data WHERE rowid > ?", {top});
    check(table.writer().setStoredCounter(counter).error);
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString dir = QStringLiteral(KDM_BENCH_DATA);
    if (const qsizetype at = args.indexOf(QStringLiteral("--dir")); at >= 0) {
        dir = args.value(at + 1);
        args.remove(at, std::min<qsizetype>(2, args.size() - at));
    }
    QList<qint64> sizes;
    for (const QString& arg : args)
        sizes << arg.toLongLong();
    if (sizes.isEmpty())
        sizes = {10000, 5000000};
    QDir().mkpath(dir);

    std::printf("sqlite %s, times in ms (median)\n", sqlite3_libversion());
    QList<ScalingFigures> scaling;
    for (const qint64 rows : sizes) {
        const QString path = QDir(dir).filePath(QStringLiteral("weights_%1.DB").arg(rows));
        if (!QFileInfo::exists(path))
            generate(path, rows);
        // The day of the table's last rows stands for today.
        const QDate today = FirstDay.addDays((rows - 1) / RowsPerDay);
        scaling.append({startUpMs(path, today), storeWithPanelMs(path, today)});
        const QList<Figure> figures = measure(path, rows);
        const TrailCost trail = trailCost(path);
        std::printf("\n%lld rows\n%-*s %10s %10s %7s  %s\n", static_cast<long long>(rows),
                    LabelWidth, "operation", "store", "sqlite3", "ratio", "target");
        for (const Figure& f : figures) {
            const double ratio = f.direct > 0 ? f.store / f.direct : 0;
            QString verdict;
            if (f.target > 0) {
                verdict = QStringLiteral("< %1 ms and < 2x: %2")
                              .arg(f.target)
                              .arg(f.store < f.target && ratio < 2 ? QStringLiteral("met")
                                                                   : QStringLiteral("MISSED"));
            }
            std::printf("%-*s %10.3f %10.3f %7.2f  %s\n", LabelWidth, qPrintable(f.operation),
                        f.store, f.direct, ratio, qPrintable(verdict));
        }
        std::printf("\n%-*s %10s %10s %7s  %s\n", LabelWidth, "a weighing stored", "with",
                    "without", "ratio", "goal");
        const auto cost = [](const char* what, double with, double without) {
            const double ratio = with / without;
            std::printf("%-*s %10.3f %10.3f %7.2f  < 1.1: %s\n", LabelWidth, what, with, without,
                        ratio, ratio < 1.1 ? "met" : "MISSED");
        };
        cost("seal and record: time, mean (ms)", trail.withMs, trail.withoutMs);
        cost("seal and record: own CPU, median (us)", trail.withCpuUs, trail.withoutCpuUs);
    }

    std::printf("\nwhat the program pays, by table size\n%-*s", LabelWidth, "operation");
    for (const qint64 rows : sizes)
        std::printf(" %10lld", static_cast<long long>(rows));
    std::printf(" %7s  %s\n", "ratio", "goal");
    const auto row = [&](const char* name, double ScalingFigures::*figure) {
        std::printf("%-*s", LabelWidth, name);
        for (const ScalingFigures& f : scaling)
            std::printf(" %10.3f", f.*figure);
        const double ratio = scaling.last().*figure / scaling.first().*figure;
        std::printf(" %7.2f  < 1.5: %s\n", ratio, ratio < 1.5 ? "met" : "MISSED");
    };
    row("start-up", &ScalingFigures::startUp);
    row("store a weighing with its status-panel update", &ScalingFigures::storeWithPanel);
    return 0;
}
