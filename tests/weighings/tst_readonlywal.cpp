// Whether a window of another account, which may read the collector's table but write neither the
// file, its -wal and -shm nor their folder, can read it while the collector writes in WAL mode, and
// after the collector closed it. Runs the reader as user nobody (setpriv), so root only.

#include "tablefolder.h"
#include "tablehelpers.h"
#include "weighings/weighingstable.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <unistd.h>

namespace {

enum class Writer { Open, ClosedByProgram, ClosedKeepingWal };

} // namespace

Q_DECLARE_METATYPE(Writer)

class TestReadOnlyWal : public QObject {
    Q_OBJECT

private slots:
    void readerOfAnotherAccount_data();
    void readerOfAnotherAccount();
};

void TestReadOnlyWal::readerOfAnotherAccount_data() {
    QTest::addColumn<Writer>("writer");
    QTest::addColumn<bool>("reads");

    // While the writer has the table, the -wal and -shm are there: SQLite maps a -shm it may not
    // write and the reader follows every commit.
    QTest::newRow("writer open") << Writer::Open << true;
    // SQLite deletes -wal and -shm with the last connection, and a reader that may not make them
    // cannot open a WAL table: so the program leaves a rollback journal behind when it closes.
    QTest::newRow("writer closed by the program") << Writer::ClosedByProgram << true;
    QTest::newRow("writer closed, WAL kept") << Writer::ClosedKeepingWal << false;
}

void TestReadOnlyWal::readerOfAnotherAccount() {
    QFETCH(Writer, writer);
    QFETCH(bool, reads);
    if (geteuid() != 0)
        QSKIP("runs the reader as another account: root only");
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty())
        QSKIP("setpriv is not installed");

    TableFolder folder;
    QVERIFY(folder.isValid());
    // Everyone may read and enter, only the writer write, as the group of a collector's folder.
    for (const QString& path : {folder.path(), folder.filePath(QStringLiteral("db"))})
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                QFile::ReadOther | QFile::ExeOther |
                                                QFile::ReadGroup | QFile::ExeGroup));
    const QString reader = folder.filePath(QStringLiteral("weighings_reader"));
    QVERIFY(QFile::copy(QStringLiteral(KDM_READER), reader));

    WeighingsTable table(folder.file());
    QVERIFY(table.file().Open().ok());
    for (qint32 id = 1; id <= 3; ++id)
        QVERIFY(table.writer().appendWeighing(makeRow(id, 1, May1, id), quint32(id)).ok());
    QVERIFY(QFile::exists(folder.file() + QStringLiteral("-shm")));
    QVERIFY(!(QFile::permissions(folder.file() + QStringLiteral("-shm")) & QFile::WriteOther));
    qint64 expected = 3;
    if (writer == Writer::ClosedByProgram) {
        table.file().Close();
    } else if (writer == Writer::ClosedKeepingWal) {
        table.file().connection().close();
    }
    if (writer != Writer::Open)
        QVERIFY(!QFile::exists(folder.file() + QStringLiteral("-shm")));
    else
        expected = 6;

    QProcess process;
    process.start(setpriv, {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                            QStringLiteral("--clear-groups"), reader, folder.file(),
                            QString::number(expected), QStringLiteral("20000")});
    QVERIFY(process.waitForStarted());
    if (writer == Writer::Open) {
        // Commits made while the reader has the table open reach it.
        QTRY_VERIFY_WITH_TIMEOUT(
            process.state() != QProcess::Running || process.peek(64).startsWith("ready"), 20000);
        for (qint32 id = 4; id <= 6; ++id)
            QVERIFY(table.writer().appendWeighing(makeRow(id, 1, May1, id), quint32(id)).ok());
    }
    QVERIFY(process.waitForFinished(30000));
    const QString output = QString::fromUtf8(process.readAll());
    if (reads) {
        QVERIFY2(process.exitCode() == 0, qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("rows %1").arg(expected)), qPrintable(output));
    } else {
        QVERIFY2(process.exitCode() == 3, qPrintable(output));
    }
}

QTEST_GUILESS_MAIN(TestReadOnlyWal)
#include "tst_readonlywal.moc"
