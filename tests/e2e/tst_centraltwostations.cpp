// Two programs (two folders) against two simulators and one private PostgreSQL: every weighing of
// both ground truths ends up once in the central table under the right station, through a server
// stopped for a while and started again, one program SIGKILLed while forwarding and started again,
// a correction of the newest weight and a deletion arriving as history.

#include "e2e_support.h"

#include "central/pgcluster.h"

#include <QtTest>

using namespace e2e;

namespace {

// How long the server stays stopped; KDM_CENTRAL_OUTAGE_S shortens it for a quick run.
int outageMs() {
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("KDM_CENTRAL_OUTAGE_S", &ok);
    return (ok ? seconds : 120) * 1000;
}

QByteArray centralSection(const PgCluster& pg, const QString& station) {
    return QStringLiteral("[Central]\r\nEnabled=1\r\nHost=127.0.0.1\r\nPort=%1\r\nDatabase=kdm\r\n"
                          "User=kdm\r\nStation=%2\r\nSslMode=disable\r\n")
        .arg(pg.port())
        .arg(station)
        .toUtf8();
}

// A double as PostgreSQL prints it: the shortest text that reads back as the same double.
QString shortest(double value) {
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

} // namespace

class CentralTwoStationsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void everyWeighingOnceUnderItsStation();

private:
    // "number|weight|deleted" of every central row of the station, by number.
    QMap<qint64, QStringList> centralRows(const QString& station) {
        QMap<qint64, QStringList> rows;
        if (!m_pg.psql(QStringLiteral("SELECT number, weight, deleted_at IS NOT NULL FROM "
                                      "kdm_weighings WHERE station = '%1'")
                           .arg(station)))
            return rows;
        for (const QString& line : m_pg.output().split(u'\n', Qt::SkipEmptyParts)) {
            const QStringList fields = line.split(u'|');
            if (fields.size() == 3)
                rows[fields[0].toLongLong()].append(fields[1] + u'|' + fields[2]);
        }
        return rows;
    }
    int centralCount(const QString& station) {
        return m_pg
            .value(QStringLiteral("SELECT count(*) FROM kdm_weighings WHERE station = '%1'")
                       .arg(station))
            .toInt();
    }

    PgCluster m_pg;
    quint32 m_seed = 0;
};

void CentralTwoStationsTest::initTestCase() {
    m_seed = testSeed();
    if (const QString error = m_pg.start(); !error.isEmpty())
        QSKIP(qPrintable(error));
}

void CentralTwoStationsTest::everyWeighingOnceUnderItsStation() {
    QRandomGenerator rng(m_seed);
    Rig one;
    Rig two;
    // Line 1 deletes weighing 102 from its grid below.
    const QString stationOne = QStringLiteral("line1");
    const QString stationTwo = QStringLiteral("line2");
    QString why = one.setUp(100, m_seed, centralSection(m_pg, stationOne));
    QVERIFY2(why.isEmpty(), qPrintable(why));
    why = two.setUp(300, m_seed + 1, centralSection(m_pg, stationTwo));
    QVERIFY2(why.isEmpty(), qPrintable(why));
    QVERIFY(one.program.start());
    QVERIFY(two.program.start());
    for (int i = 0; i < 5; ++i) {
        QVERIFY(one.weigh());
        QVERIFY(two.weigh());
    }
    QVERIFY2(one.waitCaughtUp(), one.program.diagnostics().constData());
    QVERIFY2(two.waitCaughtUp(), two.program.diagnostics().constData());
    // At its first start a program takes the terminal's counter as it finds it: what each table
    // holds now is the weighings from its first row on.
    const qint64 firstOne = lookAtTable(one.install.dbFile()).rows.first().id;
    const qint64 firstTwo = lookAtTable(two.install.dbFile()).rows.first().id;
    const int storedOne = int(one.counter() - firstOne + 1);
    const int storedTwo = int(two.counter() - firstTwo + 1);
    QVERIFY2(waitUntil([&] {
                 return centralCount(stationOne) == storedOne &&
                        centralCount(stationTwo) == storedTwo;
             }),
             qPrintable(QStringLiteral("central: %1 and %2 rows of %3 and %4\n")
                            .arg(centralCount(stationOne))
                            .arg(centralCount(stationTwo))
                            .arg(storedOne)
                            .arg(storedTwo) +
                        QString::fromUtf8(one.program.diagnostics())));

    // The server stopped while weighings arrive on both lines, the newest weight of line 1
    // corrected meanwhile.
    QVERIFY(m_pg.stopServer());
    const int outage = outageMs();
    const int arrivals = 12;
    for (int i = 0; i < arrivals; ++i) {
        QVERIFY(one.weigh());
        QVERIFY(two.weigh());
        QTest::qWait(outage / arrivals);
    }
    // Stored first with the weight it was weighed with, then corrected.
    QVERIFY2(one.waitCaughtUp(), one.program.diagnostics().constData());
    const double correctedFrom = one.newestWeight();
    QVERIFY(one.setNewestWeight(777.5));
    QVERIFY2(one.waitCaughtUp(), one.program.diagnostics().constData());
    QVERIFY2(two.waitCaughtUp(), two.program.diagnostics().constData());
    QCOMPARE(centralCount(stationOne), 0); // the server is down: psql gets nothing
    QVERIFY(m_pg.startServer());

    // Line 2 killed while it forwards its backlog (it retries every few seconds), then started
    // again; more weighings meanwhile.
    QTest::qWait(int(rng.bounded(6000)));
    two.program.kill();
    QVERIFY(two.weigh());
    QVERIFY(two.program.start());
    QVERIFY(one.weigh());

    // A row deleted on line 1 (as the grid does it: a delete in the table file).
    double deletedWeight = 0;
    for (const TableRow& row : lookAtTable(one.install.dbFile()).rows) {
        if (row.id == 102)
            deletedWeight = row.weight.toDouble();
    }
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("del"));
        db.setDatabaseName(one.install.dbFile());
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("DELETE FROM weights_data WHERE ID = 102")));
        QCOMPARE(q.numRowsAffected(), 1);
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("del"));

    QVERIFY2(one.waitCaughtUp(), one.program.diagnostics().constData());
    QVERIFY2(two.waitCaughtUp(), two.program.diagnostics().constData());
    const int expectedOne = storedOne + arrivals + 1;
    const int expectedTwo = storedTwo + arrivals + 1;
    QVERIFY2(waitUntil([&] {
                 return centralCount(stationOne) == expectedOne &&
                        centralCount(stationTwo) == expectedTwo &&
                        m_pg.value(QStringLiteral("SELECT count(*) FROM kdm_weighing_changes "
                                                  "WHERE kind = 'D'")) == QStringLiteral("1");
             }),
             qPrintable(QStringLiteral("central: %1 and %2 rows of %3 and %4, changes: %5\n")
                            .arg(centralCount(stationOne))
                            .arg(centralCount(stationTwo))
                            .arg(expectedOne)
                            .arg(expectedTwo)
                            .arg(m_pg.value(QStringLiteral(
                                "SELECT string_agg(kind || ' ' || local_rowid, ', ') "
                                "FROM kdm_weighing_changes"))) +
                        QString::fromUtf8(two.program.diagnostics())));

    // Every weighing of each ground truth once, under its own station, with its last weight.
    for (Rig* rig : {&one, &two}) {
        const QString station = rig == &one ? stationOne : stationTwo;
        const qint64 first = rig == &one ? firstOne : firstTwo;
        const TruthMap truth = readTruth(rig->truthPath(), {}, nullptr);
        const QMap<qint64, QStringList> central = centralRows(station);
        int checked = 0;
        for (const auto& [key, weighing] : truth) {
            const qint64 number = key.second;
            if (number < first)
                continue;
            ++checked;
            const QStringList found = central.value(number);
            QVERIFY2(found.size() == 1, qPrintable(QStringLiteral("%1 weighing %2: %3 rows")
                                                       .arg(station)
                                                       .arg(number)
                                                       .arg(found.size())));
            const QStringList fields = found.first().split(u'|');
            QVERIFY2(sameDouble(fields[0].toDouble(), weighing.weight),
                     qPrintable(QStringLiteral("%1 weighing %2: %3 instead of %4")
                                    .arg(station)
                                    .arg(number)
                                    .arg(fields[0])
                                    .arg(weighing.weight, 0, 'g', 17)));
            const bool deleted = rig == &one && number == 102;
            QCOMPARE(fields[1], deleted ? QStringLiteral("t") : QStringLiteral("f"));
        }
        QCOMPARE(checked, central.size());
    }
    // The history: the correction and the deletion of line 1, nothing of line 2 (the weight the
    // poll cycle writes back unchanged at every batch is no change).
    QCOMPARE(m_pg.value(QStringLiteral("SELECT string_agg(station || ':' || kind || ':' || "
                                       "coalesce(old_weight::text, '-') || '>' || "
                                       "coalesce(new_weight::text, '-'), ' ' ORDER BY kind DESC) "
                                       "FROM kdm_weighing_changes WHERE new_weight = 777.5 OR "
                                       "kind = 'D' OR station = 'line2' OR "
                                       "old_weight = new_weight")),
             QStringLiteral("line1:U:%1>777.5 line1:D:%2>-")
                 .arg(shortest(correctedFrom), shortest(deletedWeight)));

    QVERIFY2(one.program.terminate(), one.program.diagnostics().constData());
    QVERIFY2(two.program.terminate(), two.program.diagnostics().constData());
    const QStringList log = one.install.logLines();
    QCOMPARE(log.filter(QStringLiteral("server unavailable")).size(), 1);
    QCOMPARE(log.filter(QStringLiteral("server available again")).size(), 1);
}

QTEST_GUILESS_MAIN(CentralTwoStationsTest)
#include "tst_centraltwostations.moc"
