#include "storage/sqlerrorreason.h"

#include <QSqlError>
#include <QTest>

// The reason a failed call gives for the log and the operator.
class TestSqlErrorReason : public QObject {
    Q_OBJECT

private slots:
    void sqlErrorReason_data();
    void sqlErrorReason();
};

void TestSqlErrorReason::sqlErrorReason_data() {
    QTest::addColumn<QString>("driverText");
    QTest::addColumn<QString>("databaseText");
    QTest::addColumn<QString>("reason");

    QTest::newRow("the server's text, without PostgreSQL's line break")
        << "QPSQL: Unable to connect"
        << "FATAL:  role \"kdm\" does not exist\n"
        << "FATAL:  role \"kdm\" does not exist";
    QTest::newRow("only the driver's text") << "Unable to fetch row"
                                            << ""
                                            << "Unable to fetch row";
    QTest::newRow("no text at all") << ""
                                    << " \n"
                                    << "unknown error";
}

void TestSqlErrorReason::sqlErrorReason() {
    QFETCH(QString, driverText);
    QFETCH(QString, databaseText);
    QFETCH(QString, reason);
    QCOMPARE(::sqlErrorReason(QSqlError(driverText, databaseText)), reason);
}

QTEST_GUILESS_MAIN(TestSqlErrorReason)
#include "tst_sqlerrorreason.moc"
