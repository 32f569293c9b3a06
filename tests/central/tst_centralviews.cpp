// The views for other tools against a private PostgreSQL cluster: their daily and monthly figures
// equal a GROUP BY of the live weighings (weights that are infinite, no number or none, no
// component, no storage date, deleted rows) before the totals of tables brought up from 1.0 are
// built, at each step of the building and after it; a role made as docs/central.md says logs in,
// reads the views (the stations' audit trails among them) and nothing else, and changes nothing.

#include "central/centralschema.h"

#include "central/pgcluster.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

namespace {

// Both ways, how many rows of a view and of the GROUP BY of the weighings (`weighings`, with the
// view's columns) the other lacks: "0/0" when they agree.
QString comparison(const QString& view, const QString& weighings) {
    return QStringLiteral("WITH v AS (SELECT * FROM %1), w AS (%2) SELECT (SELECT count(*) FROM "
                          "(TABLE v EXCEPT ALL TABLE w) a) || '/' || (SELECT count(*) FROM (TABLE "
                          "w EXCEPT ALL TABLE v) b)")
        .arg(view, weighings);
}

// The live weighings grouped by `period` (an expression of storage_date), station and component,
// as the views give them.
QString groupBy(const QString& period) {
    return QStringLiteral(
               "SELECT %1, station, coalesce(component, 0), count(*), round(coalesce(sum(round("
               "weight::numeric * 10000)) FILTER (WHERE abs(weight) < 'Infinity'), 0) / 10000, "
               "4), count(*) FILTER (WHERE weight = 'Infinity'), count(*) FILTER (WHERE weight = "
               "'-Infinity'), count(*) FILTER (WHERE weight = 'NaN') FROM kdm_weighings WHERE "
               "deleted_at IS NULL AND storage_date IS NOT NULL GROUP BY 1, 2, 3")
        .arg(period);
}

} // namespace

class TestCentralViews : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void figuresEqualAGroupByWhileTheTotalsAreBuilt_data();
    void figuresEqualAGroupByWhileTheTotalsAreBuilt();
    void theReportRoleReadsTheViewsOnly();

private:
    PgCluster m_pg;
    int m_steps = 0; // building steps taken so far
};

void TestCentralViews::initTestCase() {
    if (const QString error = m_pg.start(); !error.isEmpty())
        QSKIP(qPrintable(error));
    // Tables of version 1.0 with weighings of three months, then brought up to this version: the
    // totals are to be built.
    QStringList sql{QStringLiteral("SET ROLE kdm")};
    sql << CentralSchema::statements(-1, 0);
    sql << QStringLiteral(
        "INSERT INTO kdm_weighings (station, local_rowid, number, weighed_at, weight, component, "
        "storage_date, outbox_seq) SELECT 'S' || s, i, i, '2026-02-20'::date + i % 70, CASE WHEN "
        "i = 5 THEN 'NaN' WHEN i = 6 THEN 'Infinity' WHEN i = 7 THEN '-Infinity' WHEN i = 8 THEN "
        "NULL ELSE i * 0.37 END, CASE WHEN i = 9 THEN NULL ELSE i % 4 + 1 END, CASE WHEN i = 10 "
        "THEN NULL ELSE '2026-02-20'::date + i % 70 END, i FROM generate_series(1, 600) i, "
        "generate_series(1, 3) s");
    sql << QStringLiteral("UPDATE kdm_weighings SET deleted_at = now() WHERE number % 11 = 0");
    sql << CentralSchema::statements(0);
    sql << QStringLiteral(
        "INSERT INTO kdm_audit_trail (station, seq, at_utc, at_local, recorded_at, account, role, "
        "origin, action, object, value_before, value_after, reason, result) SELECT 'S1', i, "
        "'2026-03-01T10:00:00.000Z', '2026-03-01 13:00:00.000 +03:00', '2026-03-01 10:00Z', "
        "'ivanov', 'administer', 'окно', 'weighing.delete', 'отвес №' || i, '1,5', '', 'ошибка', "
        "'' FROM generate_series(1, 3) i");
    QVERIFY2(m_pg.psql(sql.join(QStringLiteral(";\n"))), qPrintable(m_pg.output()));
    QCOMPARE(m_pg.value(QStringLiteral("SELECT built_until FROM kdm_totals_progress")),
             QStringLiteral("-infinity"));
}

void TestCentralViews::figuresEqualAGroupByWhileTheTotalsAreBuilt_data() {
    QTest::addColumn<int>("steps");
    QTest::addColumn<QString>("until"); // how the date the totals are built until begins
    // Steps of 200 weighings, about eight days each.
    QTest::newRow("nothing built yet") << 0 << QStringLiteral("-infinity");
    QTest::newRow("built into the first month") << 1 << QStringLiteral("2026-02-");
    QTest::newRow("built into the second month") << 3 << QStringLiteral("2026-03-");
    QTest::newRow("built") << 20 << QString();
}

void TestCentralViews::figuresEqualAGroupByWhileTheTotalsAreBuilt() {
    QFETCH(int, steps);
    QFETCH(QString, until);
    for (; m_steps < steps; ++m_steps)
        QVERIFY2(m_pg.psql(QStringLiteral("SELECT kdm_daily_totals_build(200)")),
                 qPrintable(m_pg.output()));
    const QString built = m_pg.value(QStringLiteral("SELECT built_until FROM kdm_totals_progress"));
    QVERIFY2(until.isEmpty() ? built.isEmpty() : built.startsWith(until), qPrintable(built));
    QCOMPARE(m_pg.value(comparison(QStringLiteral("kdm_report_daily"),
                                   groupBy(QStringLiteral("storage_date")))),
             QStringLiteral("0/0"));
    QCOMPARE(m_pg.value(comparison(QStringLiteral("kdm_report_monthly"),
                                   groupBy(QStringLiteral("date_trunc('month', "
                                                          "storage_date)::date")))),
             QStringLiteral("0/0"));
    // Not two empty sides: every live weighing with a storage date is there, the three of each
    // odd kind counted apart.
    QCOMPARE(m_pg.value(QStringLiteral("SELECT sum(weighings) || '|' || sum(not_a_number) || '|' "
                                       "|| sum(plus_infinite) || '|' || sum(minus_infinite) FROM "
                                       "kdm_report_monthly")),
             m_pg.value(QStringLiteral("SELECT count(*) || '|3|3|3' FROM kdm_weighings WHERE "
                                       "deleted_at IS NULL AND storage_date IS NOT NULL")));
}

void TestCentralViews::theReportRoleReadsTheViewsOnly() {
    // As docs/central.md makes it.
    QVERIFY2(m_pg.psql(QStringLiteral(
                 "CREATE ROLE kdm_report NOLOGIN; GRANT SELECT ON kdm_report_daily, "
                 "kdm_report_monthly, kdm_report_weighings, kdm_report_stations, "
                 "kdm_report_trail TO kdm_report; "
                 "CREATE ROLE bi LOGIN PASSWORD 'bi-secret' IN ROLE kdm_report; ALTER ROLE bi SET "
                 "default_transaction_read_only = on")),
             qPrintable(m_pg.output()));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("bi"));
    db.setHostName(QStringLiteral("127.0.0.1"));
    db.setPort(m_pg.port());
    db.setDatabaseName(QStringLiteral("kdm"));
    db.setUserName(QStringLiteral("bi"));
    db.setPassword(QStringLiteral("bi-secret"));
    QVERIFY2(db.open(), qPrintable(db.lastError().text()));
    {
        QSqlQuery query(db);
        for (const char* view : {"kdm_report_daily", "kdm_report_monthly", "kdm_report_weighings",
                                 "kdm_report_stations", "kdm_report_trail"})
            QVERIFY2(query.exec(QStringLiteral("SELECT * FROM %1 LIMIT 1").arg(view)),
                     qPrintable(query.lastError().text()));
        QVERIFY(query.exec(QStringLiteral("SELECT count(*), min(account) FROM kdm_report_trail")) &&
                query.next());
        QCOMPARE(query.value(0).toInt(), 3);
        QCOMPARE(query.value(1).toString(), QStringLiteral("ivanov"));
        const QStringList refused{
            QStringLiteral("SELECT seal FROM kdm_audit_trail"),
            QStringLiteral("DELETE FROM kdm_report_trail"),
            QStringLiteral("SELECT count(*) FROM kdm_weighings"),
            QStringLiteral("SELECT count(*) FROM kdm_daily_totals"),
            QStringLiteral("SELECT station_key FROM kdm_stations"),
            QStringLiteral("DELETE FROM kdm_report_weighings"),
            QStringLiteral("UPDATE kdm_report_stations SET waiting = 0"),
            QStringLiteral("CREATE TABLE bi_own (x int)"),
        };
        for (const QString& sql : refused) {
            QVERIFY2(!query.exec(sql), qPrintable(sql));
            const QString why = query.lastError().text();
            QVERIFY2(why.contains(QStringLiteral("permission denied")) ||
                         why.contains(QStringLiteral("read-only transaction")),
                     qPrintable(sql + u' ' + why));
        }
    }
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("bi"));
    QCOMPARE(m_pg.value(QStringLiteral("SELECT count(*) FROM kdm_weighings")),
             QStringLiteral("1800"));
}

QTEST_GUILESS_MAIN(TestCentralViews)
#include "tst_centralviews.moc"
