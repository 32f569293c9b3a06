// "kdm-collector --verify --data DIR" as a script runs it: each row and record changed outside the
// program named on standard output, and the exit code saying whether anything was.
#include "weighings/sealkey.h"
#include "weighings/weighingstable.h"

#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

class VerifyCommandTest : public QObject {
    Q_OBJECT

private slots:
    void verdict_data();
    void verdict();
};

void VerifyCommandTest::verdict_data() {
    QTest::addColumn<QString>("tamper"); // SQL run behind the program's back; "key": key removed
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");

    QTest::newRow("untouched") << QString() << 0
                               << QStringLiteral("Изменений вне программы не найдено");
    QTest::newRow("weight changed with sqlite3")
        << QStringLiteral("UPDATE weights_data SET Weight = 99 WHERE ID = 2") << 1
        << QStringLiteral("Отвес №2 (строка 2) изменён вне программы");
    QTest::newRow("trail record deleted")
        << QStringLiteral("DROP TRIGGER kdm_audit_no_delete; DELETE FROM kdm_audit WHERE seq = 2")
        << 1 << QStringLiteral("Записи журнала 2 удалены вне программы");
    QTest::newRow("key missing") << QStringLiteral("key") << 2
                                 << QStringLiteral("Проверка невозможна");
}

void VerifyCommandTest::verdict() {
    QFETCH(QString, tamper);
    QFETCH(int, exitCode);
    QFETCH(QString, said);

    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("db/weights_data.DB"));
    {
        WeighingsTable table(file);
        QVERIFY(table.file().Open().ok());
        for (qint32 id = 1; id <= 3; ++id)
            QVERIFY(table.writer()
                        .appendWeighing({QDateTime(QDate(2024, 5, 1), QTime(8, id), Qt::UTC),
                                         10.0 * id, 1, id, QDate(2024, 5, 1)},
                                        quint32(id))
                        .ok());
        table.file().Close();
    }
    if (tamper == QStringLiteral("key")) {
        QVERIFY(QFile::remove(SealKey::pathForTable(file)));
    } else if (!tamper.isEmpty()) {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
        db.setDatabaseName(file);
        QVERIFY(db.open());
        for (const QString& statement : tamper.split(';'))
            QVERIFY2(QSqlQuery(db).exec(statement), qPrintable(statement));
        db.close();
        db = {};
        QSqlDatabase::removeDatabase(QStringLiteral("raw"));
    }

    QProcess verify;
    verify.start(QStringLiteral(KDM_COLLECTOR),
                 {QStringLiteral("--verify"), QStringLiteral("--data"), folder.path()});
    QVERIFY(verify.waitForFinished(60000));
    const QString output = QString::fromUtf8(verify.readAllStandardOutput());
    QVERIFY2(output.contains(said), qPrintable(output));
    QCOMPARE(verify.exitCode(), exitCode);
}

QTEST_GUILESS_MAIN(VerifyCommandTest)
#include "tst_verifycommand.moc"
