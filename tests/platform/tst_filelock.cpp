// The lock held by an open file (flock, LockFileEx): whatever a lock file holds, it never keeps
// anyone out; two holders never hold it at once, in one process or two; the system lets go of it
// when its process dies; a probe tells a held lock from a free one and makes no file.
#include "lockholder.h"

#include "platform/filelock.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class FileLockTest : public QObject {
    Q_OBJECT

private slots:
    void whateverTheFileHolds_theLockIsFree_data();
    void whateverTheFileHolds_theLockIsFree();
    void anotherProcessHolds_untilItDies();
    void probe_tellsHeldFromFree_makesNoFile();
};

void FileLockTest::whateverTheFileHolds_theLockIsFree_data() {
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("no file") << false << QByteArray();
    // A power cut right after the file was made.
    QTest::newRow("empty") << true << QByteArray();
    // The pid of this very process: as a collector restarted in a container gets its old pid.
    QTest::newRow("own pid") << true
                             << QByteArray::number(QCoreApplication::applicationPid()) + '\n';
    // What the lock files of an earlier version held: pid, program, host.
    QTest::newRow("an earlier version's pid, program and host")
        << true << QByteArray("1\nkdm-collector\nstation-7\n");
    QTest::newRow("garbage") << true << QByteArray("\xff\x00\x13 not a lock", 14);
}

void FileLockTest::whateverTheFileHolds_theLockIsFree() {
    QFETCH(bool, exists);
    QFETCH(QByteArray, content);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString name = folder.filePath(QStringLiteral("kdm-collector.lock"));
    if (exists) {
        QFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    FileLock first(name);
    QCOMPARE(first.tryLock(), FileLock::Outcome::Taken);
    QVERIFY(first.isHeld());
    QCOMPARE(first.tryLock(), FileLock::Outcome::Taken); // asking again keeps it
    // A second open file is refused, even in the same process, and takes nothing from the first.
    FileLock second(name);
    QCOMPARE(second.tryLock(), FileLock::Outcome::HeldElsewhere);
    QVERIFY(!second.isHeld());
    QVERIFY(second.error().isEmpty());
    QCOMPARE(second.tryLock(), FileLock::Outcome::HeldElsewhere);
    first.unlock();
    QCOMPARE(second.tryLock(), FileLock::Outcome::Taken);
    // The file stays, as it was: another process may have it open.
    QVERIFY(QFile::exists(name));
}

void FileLockTest::anotherProcessHolds_untilItDies() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString name = folder.filePath(QStringLiteral("kdm-collector.lock"));
    QProcess holder;
    QCOMPARE(lockholder::start(holder, name, true), QStringLiteral("taken"));

    FileLock lock(name);
    QCOMPARE(lock.tryLock(), FileLock::Outcome::HeldElsewhere);
    QCOMPARE(FileLock::probe(name), FileLock::Probe::Held);
    // A third process is refused as well.
    QProcess third;
    QCOMPARE(lockholder::start(third, name, false), QStringLiteral("held"));
    third.waitForFinished(10'000);

    // Killed, it cannot let go itself: the system does.
    holder.kill();
    QVERIFY(holder.waitForFinished(10'000));
    QTRY_COMPARE(lock.tryLock(), FileLock::Outcome::Taken);
}

void FileLockTest::probe_tellsHeldFromFree_makesNoFile() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString name = folder.filePath(QStringLiteral("kdm-collector.lock"));
    QCOMPARE(FileLock::probe(name), FileLock::Probe::Free);
    QVERIFY(!QFile::exists(name));
    {
        FileLock lock(name);
        QCOMPARE(lock.tryLock(), FileLock::Outcome::Taken);
        QCOMPARE(FileLock::probe(name), FileLock::Probe::Held);
        // The probe let go of what it tried: the holder still holds, and nobody else gets it.
        QCOMPARE(FileLock(name).tryLock(), FileLock::Outcome::HeldElsewhere);
    }
    QCOMPARE(FileLock::probe(name), FileLock::Probe::Free);
    QCOMPARE(FileLock(name).tryLock(), FileLock::Outcome::Taken);
}

int main(int argc, char* argv[]) {
    if (const int helper = lockholder::runIfAsked(argc, argv); helper >= 0)
        return helper;
    QCoreApplication app(argc, argv);
    FileLockTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_filelock.moc"
