#include "storage/postgresdeadline.h"

#include <QSqlDatabase>
#include <QTest>

#include <chrono>

using namespace std::chrono_literals;

// The deadline's own rules, without a server: a call past its limit is cut, a new connection
// starts uncut, and an owner that stops cuts the connection now and every one after it.
class TestPostgresDeadline : public QObject {
    Q_OBJECT

private slots:
    void aCallPastItsLimitIsCut();
    void cutForGood_cutsEveryConnectionWatchedAfter();
};

void TestPostgresDeadline::aCallPastItsLimitIsCut() {
    PostgresDeadline deadline;
    deadline.watch(QSqlDatabase());
    QVERIFY(!deadline.wasCut());
    {
        const PostgresDeadline::Call call(deadline, 50ms);
        QTRY_VERIFY_WITH_TIMEOUT(deadline.wasCut(), 10000);
    }
    // The next connection is watched afresh.
    deadline.watch(QSqlDatabase());
    QVERIFY(!deadline.wasCut());
}

void TestPostgresDeadline::cutForGood_cutsEveryConnectionWatchedAfter() {
    PostgresDeadline deadline;
    deadline.watch(QSqlDatabase());
    deadline.cutForGood();
    QVERIFY(deadline.wasCut());
    deadline.unwatch();
    deadline.watch(QSqlDatabase());
    QVERIFY(deadline.wasCut());
    const PostgresDeadline::Call call(deadline, 1h);
    QVERIFY(deadline.wasCut());
}

QTEST_GUILESS_MAIN(TestPostgresDeadline)
#include "tst_postgresdeadline.moc"
