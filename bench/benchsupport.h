#pragma once

// What the benchmarks share: their command line, a median, and tables of generated weighings
// written straight through the sqlite3 library in one transaction.

#include "weighings/weighingstable.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

namespace Bench {

[[noreturn]] inline void die(const QString& what) {
    std::fprintf(stderr, "%s: %s\n",
                 qPrintable(QFileInfo(QCoreApplication::applicationFilePath()).fileName()),
                 qPrintable(what));
    std::exit(1);
}

// The middle value; of an even number of values, the mean of the two in the middle (the upper one
// alone would report the slower of two runs).
inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t half = values.size() / 2;
    return values.size() % 2 == 1 ? values[half] : (values[half - 1] + values[half]) / 2;
}

// "[--runs <n>] [--dir <folder>]".
struct Options {
    int runs = 0;
    QString folder;
};

inline Options parseOptions(int runs, const QString& folder, const QString& usage) {
    Options options{runs, folder};
    const QStringList arguments = QCoreApplication::arguments();
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments.at(i) == QStringLiteral("--runs") && i + 1 < arguments.size())
            options.runs = std::max(1, arguments.at(++i).toInt());
        else if (arguments.at(i) == QStringLiteral("--dir") && i + 1 < arguments.size())
            options.folder = arguments.at(++i);
        else
            die(QStringLiteral("usage: ") + usage);
    }
    return options;
}

// Processes events until done() holds; false when timeoutMs passed without it.
template <typename Done> bool waitFor(Done done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Weighings day after day from firstDay, perDay a day, numbered 1, 2, ...; the weights are
// pseudo-random singles below 500.
struct WeighingsPlan {
    qint64 rows = 0;
    qint64 perDay = 1;
    QDate firstDay;
    // The second of the day of the day's inDay-th weighing.
    std::function<int(qint64 inDay)> secondOfDay;
    // 0: the 16 components in turn; else every weighing is of this one.
    int component = 0;
    // The number of the last weighing stored, kept in the table; none: not kept.
    std::optional<quint32> storedCounter;
};

// Writes the plan's table to `path`, made beside it and put in its place when complete.
inline void generateWeighings(const QString& path, const WeighingsPlan& plan) {
    const QString part = path + QStringLiteral(".part");
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(part + QLatin1String(suffix));
    {
        WeighingsTable table(part);
        if (const OpenResult opened = table.file().Open(); !opened.ok())
            die(opened.error);
        if (plan.storedCounter) {
            if (const TableStatus stored = table.writer().setStoredCounter(*plan.storedCounter);
                !stored.ok())
                die(stored.error);
        }
    }
    QElapsedTimer timer;
    timer.start();
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(part).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(db,
                 "PRAGMA journal_mode = DELETE; PRAGMA synchronous = OFF; "
                 "PRAGMA cache_size = -262144; BEGIN",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO weights_data (DateTime, Weight, Component, ID, CompDateTime) "
                       "VALUES (?, ?, ?, ?, ?)",
                       -1, &insert, nullptr);
    quint32 noise = 12345;
    char dateTime[32];
    QByteArray day;
    for (qint64 r = 0; r < plan.rows; ++r) {
        const qint64 inDay = r % plan.perDay;
        if (inDay == 0 || day.isEmpty())
            day = plan.firstDay.addDays(r / plan.perDay).toString(u"yyyy-MM-dd").toLatin1();
        const int seconds = plan.secondOfDay(inDay);
        std::snprintf(dateTime, sizeof dateTime, "%s %02d:%02d:%02d", day.constData(),
                      seconds / 3600, seconds / 60 % 60, seconds % 60);
        const QByteArray stored = day + " 00:00:00";
        noise = noise * 1103515245u + 12345u;
        const float weight = static_cast<float>((noise >> 8) % 500000) / 1000.0f;
        sqlite3_bind_text(insert, 1, dateTime, -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(insert, 2, static_cast<double>(weight));
        sqlite3_bind_int(insert, 3,
                         plan.component != 0 ? plan.component : static_cast<int>(inDay % 16) + 1);
        sqlite3_bind_int64(insert, 4, r + 1);
        sqlite3_bind_text(insert, 5, stored.constData(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(insert) != SQLITE_DONE)
            die(QStringLiteral("insert: %1").arg(sqlite3_errmsg(db)));
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    if (sqlite3_exec(db, "COMMIT; PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr) !=
        SQLITE_OK)
        die(QStringLiteral("commit: %1").arg(sqlite3_errmsg(db)));
    sqlite3_close(db);
    if (!QFile::rename(part, path))
        die(QStringLiteral("cannot rename %1").arg(part));
    std::printf("generated %lld rows in %.1f s (%.0f MB)\n", static_cast<long long>(plan.rows),
                static_cast<double>(timer.elapsed()) / 1000.0,
                static_cast<double>(QFileInfo(path).size()) / 1e6);
}

// A data folder (db/weights_data.DB, its seal key and anchor) holding a table of `rows` weighings,
// sealed as the program seals a table of the previous version at its first start. Kept: nothing is
// done when the table is there.
inline void prepareSealedFolder(const QString& folder, qint64 rows) {
    const QString dbFile = folder + QStringLiteral("/db/weights_data.DB");
    if (QFileInfo::exists(dbFile))
        return;
    QDir().mkpath(folder + QStringLiteral("/db"));
    const QString part = folder + QStringLiteral("/db/generated.DB");
    if (!QFileInfo::exists(part)) {
        Bench::WeighingsPlan plan;
        plan.rows = rows;
        plan.perDay = 90 * 16;
        plan.firstDay = QDate(2000, 1, 1);
        plan.secondOfDay = [](qint64 inDay) { return 6 * 3600 + static_cast<int>(inDay) * 30; };
        plan.storedCounter = static_cast<quint32>(rows);
        Bench::generateWeighings(part, plan);
    }
    // The trail the generation's table store made goes, with its key: the table is then one of
    // the previous version.
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(part).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    char* error = nullptr;
    if (sqlite3_exec(db,
                     "DROP TABLE IF EXISTS kdm_audit; DROP TABLE IF EXISTS kdm_weighing_seals; "
                     "DROP TABLE IF EXISTS kdm_audit_head",
                     nullptr, nullptr, &error) != SQLITE_OK)
        die(QStringLiteral("dropping the trail: %1").arg(QString::fromUtf8(error)));
    sqlite3_close(db);
    for (const QString& name :
         QDir(folder).entryList({QStringLiteral("*.key"), QStringLiteral("*.anchor")}))
        QFile::remove(QDir(folder).filePath(name));
    if (!QFile::rename(part, dbFile))
        die(QStringLiteral("cannot rename %1").arg(part));
    QElapsedTimer timer;
    timer.start();
    {
        WeighingsTable table(dbFile);
        if (const OpenResult opened = table.file().Open(); !opened.ok())
            die(opened.error);
        table.file().Close();
    }
    std::printf("sealed a table of the previous version of %lld rows at its first open in %.1f s\n",
                static_cast<long long>(rows), static_cast<double>(timer.elapsed()) / 1000.0);
}

// Counts the paints of a widget (installed as its event filter).
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

// Processes events until the counted widget has painted once more than `before`; gives the
// milliseconds since `timer` started. A minute without a paint ends the benchmark with `what`.
inline double untilPainted(const QElapsedTimer& timer, const PaintCounter& counter, int before,
                           const QString& what) {
    while (counter.paints == before) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (timer.elapsed() > 60000)
            die(what + QStringLiteral(" never painted"));
    }
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

} // namespace Bench
