// Qt's PostgreSQL driver as the program ships it: on Windows the QPSQL plugin and libpq (with TLS
// when the toolchain has OpenSSL) cross-built for MinGW, run under Wine against a private server
// that the Linux side started on loopback TCP (pgserver.sh, a CTest fixture). The password comes
// from a pgpass file named by PGPASSFILE, as an operator's station gets it.
#include <QtSql/QSqlDatabase>
#include <QtSql/QSqlError>
#include <QtSql/QSqlQuery>
#include <QtTest/QtTest>

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

namespace {

const QString kDriver = QStringLiteral("QPSQL");

QString serverFile(const QString& name) {
    return qEnvironmentVariable("KDM_PGSERVER_DIR") + QLatin1Char('/') + name;
}

} // namespace

class PgsqlDriverTest : public QObject {
    Q_OBJECT

private:
    QSqlDatabase connect(const QString& name, const QString& passFile) {
        qputenv("PGPASSFILE", QFile::encodeName(passFile));
        QSqlDatabase db = QSqlDatabase::addDatabase(kDriver, name);
        db.setHostName(QStringLiteral("127.0.0.1"));
        db.setPort(m_port);
        db.setDatabaseName(QStringLiteral("kdmwine"));
        db.setUserName(QStringLiteral("kdm"));
        QString options = QStringLiteral("connect_timeout=10");
#ifdef KDM_PGSQL_TLS
        options += QStringLiteral(";sslmode=require");
#endif
        db.setConnectOptions(options);
        db.open();
        return db;
    }

    int m_port = 0;

private slots:
    void initTestCase() {
        QVERIFY2(qEnvironmentVariableIsSet("KDM_PGSERVER_DIR"),
                 "KDM_PGSERVER_DIR names the folder of the server's fixture");
        QFile portFile(serverFile(QStringLiteral("port")));
        QVERIFY2(portFile.open(QIODevice::ReadOnly), qPrintable(portFile.fileName()));
        bool ok = false;
        m_port = portFile.readAll().trimmed().toInt(&ok);
        QVERIFY(ok && m_port > 0);
        QVERIFY2(QSqlDatabase::isDriverAvailable(kDriver),
                 qPrintable(QStringLiteral("drivers: ") +
                            QSqlDatabase::drivers().join(QLatin1Char(' '))));
    }

    void storesReadsAndRollsBack() {
        QSqlDatabase db = connect(QStringLiteral("main"), serverFile(QStringLiteral("pgpass")));
        QVERIFY2(db.isOpen(), qPrintable(db.lastError().text()));
        QSqlQuery q(db);
        // A second run against the same server (Wine may leave a finished run hanging, and CTest
        // runs it again) starts from no table.
        QVERIFY2(q.exec(QStringLiteral("DROP TABLE IF EXISTS weighings")),
                 qPrintable(q.lastError().text()));
        QVERIFY2(q.exec(QStringLiteral("CREATE TABLE weighings (num integer PRIMARY KEY, "
                                       "at timestamp NOT NULL, weight numeric(10,1) NOT NULL, "
                                       "component text NOT NULL)")),
                 qPrintable(q.lastError().text()));

        const QDateTime at(QDate(2026, 3, 1), QTime(23, 59, 58));
        QVERIFY(db.transaction());
        QVERIFY(q.prepare(QStringLiteral(
            "INSERT INTO weighings (num, at, weight, component) VALUES (?, ?, ?, ?)")));
        q.addBindValue(1);
        q.addBindValue(at);
        q.addBindValue(QStringLiteral("1234.5"));
        q.addBindValue(QStringLiteral("Цемент М500"));
        QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        QVERIFY(db.commit());

        // A transaction rolled back leaves nothing behind.
        QVERIFY(db.transaction());
        QVERIFY(q.exec(QStringLiteral(
            "INSERT INTO weighings VALUES (2, now(), 1.0, 'Песок'), (3, now(), 2.0, 'Щебень')")));
        QVERIFY(db.rollback());

        QVERIFY(q.exec(QStringLiteral("SELECT num, at, weight, component FROM weighings")));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 1);
        QCOMPARE(q.value(1).toDateTime(), at);
        QCOMPARE(q.value(2).toString(), QStringLiteral("1234.5"));
        QCOMPARE(q.value(3).toString(), QStringLiteral("Цемент М500"));
        QVERIFY(!q.next());

#ifdef KDM_PGSQL_TLS
        QVERIFY(q.exec(QStringLiteral("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()")));
        QVERIFY(q.next());
        QVERIFY2(q.value(0).toBool(), "the connection is not encrypted");
#endif
    }

    // The server asks for a password on TCP: without the right line in the pgpass file there is
    // no connection, and the driver says why.
    void refusesWithoutThePassword_data() {
        QTest::addColumn<QByteArray>("passLine");
        QTest::addColumn<QString>("reason");
        QTest::newRow("wrong password") << QByteArray("127.0.0.1:*:kdmwine:kdm:wrong\n")
                                        << QStringLiteral("password authentication failed");
        QTest::newRow("no line") << QByteArray() << QStringLiteral("password");
    }

    void refusesWithoutThePassword() {
        QFETCH(QByteArray, passLine);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile pass(dir.filePath(QStringLiteral("pgpass")));
        QVERIFY(pass.open(QIODevice::WriteOnly));
        pass.write(passLine);
        pass.close();
        // libpq ignores a pgpass file that others may read (on Linux; Windows has no such check).
        QVERIFY(pass.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QSqlDatabase db = connect(QStringLiteral("refused"), pass.fileName());
        QVERIFY(!db.isOpen());
        QVERIFY2(db.lastError().text().contains(reason), qPrintable(db.lastError().text()));
    }

    void cleanup() {
        const QStringList names = QSqlDatabase::connectionNames();
        for (const QString& name : names)
            QSqlDatabase::removeDatabase(name);
    }
};

QTEST_GUILESS_MAIN(PgsqlDriverTest)
#include "tst_pgsqldriver.moc"
