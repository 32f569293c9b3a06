#include "storage/postgresreason.h"
#include "storage/sqlerrorreason.h"

#include <QSqlError>
#include <QTest>

// The reason a failed call gives for the log and the operator.
class TestSqlErrorReason : public QObject {
    Q_OBJECT

private slots:
    void sqlErrorReason_data();
    void sqlErrorReason();
    void operatorText_russianReasonFirst_data();
    void operatorText_russianReasonFirst();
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

// libpq's and the server's own texts as they come (a line break already joined).
void TestSqlErrorReason::operatorText_russianReasonFirst_data() {
    QTest::addColumn<QString>("driverText");
    QTest::addColumn<QString>("told");
    QTest::newRow("refused") << "connection to server at \"127.0.0.1\", port 5432 failed: "
                                "Connection refused; Is the server running on that host and "
                                "accepting TCP/IP connections?"
                             << "сервер не принимает соединения (не запущен или слушает другой "
                                "порт)";
    QTest::newRow("wrong password")
        << "connection to server at \"db1\" (10.0.0.5), port 5432 failed: FATAL:  password "
           "authentication failed for user \"kdm\""
        << "сервер не принял пароль";
    QTest::newRow("no such database, not a missing role")
        << "FATAL:  database \"kdm\" does not exist"
        << "на сервере нет такой базы данных";
    QTest::newRow("no such role") << "FATAL:  role \"kdm\" does not exist"
                                  << "на сервере нет такого пользователя";
    QTest::newRow("unknown host") << "could not translate host name \"db9\" to address: Name or "
                                     "service not known"
                                  << "имя сервера не найдено в сети";
    QTest::newRow("our own deadline") << "no answer from the server within 15 s"
                                      << "сервер не отвечает";
    QTest::newRow("anything else") << "ERROR:  division by zero"
                                   << "ошибка центральной базы данных";
}

void TestSqlErrorReason::operatorText_russianReasonFirst() {
    QFETCH(QString, driverText);
    QFETCH(QString, told);
    const QString text = postgresOperatorText(driverText);
    QVERIFY2(text.startsWith(told + QStringLiteral(" (ответ сервера: ")), qPrintable(text));
    QVERIFY2(text.endsWith(driverText + u')'), qPrintable(text));
}

QTEST_GUILESS_MAIN(TestSqlErrorReason)
#include "tst_sqlerrorreason.moc"
