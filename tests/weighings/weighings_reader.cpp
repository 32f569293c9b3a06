// Reads a weighings table through a read-only connection, as a window of another account reads a
// collector's table, for the test of what such a reader can open.
//
//   weighings_reader <file> <rows> <timeout ms>
//       opens the table read-only, prints "ready", then counts its rows until there are at least
//       <rows> or the time is up
//
// Prints "rows <n>" and exits with 0 when the rows were seen, 4 when the time ran out; prints
// "error: <text>" and exits with 3 when the table cannot be opened or read.

#include "weighings/weighingsfile.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSqlQuery>
#include <QTextStream>
#include <QThread>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTextStream out(stdout);
    if (args.size() < 4) {
        out << "usage: " << args.value(0) << " <file> <rows> <timeout ms>\n";
        return 2;
    }
    const qint64 wanted = args.at(2).toLongLong();
    const QDeadlineTimer deadline(args.at(3).toInt());

    WeighingsFile file(args.at(1));
    if (const OpenResult opened = file.OpenReadOnly(); !opened.ok()) {
        out << "error: " << opened.error << Qt::endl;
        return 3;
    }
    out << "ready" << Qt::endl;
    qint64 rows = -1;
    for (;;) {
        const QString reason = file.connection().execute(
            QStringLiteral("SELECT count(*) FROM weights_data"), {}, [&](QSqlQuery& query) {
                if (query.next())
                    rows = query.value(0).toLongLong();
            });
        if (!reason.isEmpty()) {
            out << "error: " << reason << Qt::endl;
            return 3;
        }
        if (rows >= wanted || deadline.hasExpired())
            break;
        QThread::msleep(5);
    }
    out << "rows " << rows << Qt::endl;
    return rows >= wanted ? 0 : 4;
}
