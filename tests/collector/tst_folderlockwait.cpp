// How the collector's start takes its folder: at once when it is free; waiting, told once, while
// a process that serves no windows holds it, and taking it when that one lets go; refused at once
// when another collector answers on the folder's channel; retrying a lock file that cannot be
// made until it can; ended by a stop request while waiting.
#include "collector/folderlockwait.h"

#include "platform/localsocket.h"
#include "platform/servicehost.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Short waits: the test's tries come quickly.
constexpr int HeldMs = 20;
constexpr int FailedMs = 20;

struct Rig {
    explicit Rig(const QString& folder)
        : lock(folder)
        , wait(lock, host, [this](const QString& text) { lines.append(text); }) {
        wait.setRetryIntervals(HeldMs, FailedMs, 4 * FailedMs);
    }

    CollectorLock lock;
    ServiceHost host;
    QStringList lines;
    FolderLockWait wait;
};

} // namespace

class FolderLockWaitTest : public QObject {
    Q_OBJECT

private slots:
    void freeFolder_takenAtOnce_nothingSaid();
    void heldByAProcessWithoutWindows_waitsToldOnce_takesItWhenLetGo();
    void anotherCollectorAnswers_refusedAtOnce();
    void lockFileCannotBeMade_toldWithItsReason_retriedUntilItCan();
    void stopWhileWaiting_endsTheWait();
};

void FolderLockWaitTest::freeFolder_takenAtOnce_nothingSaid() {
    QTemporaryDir folder;
    Rig rig(folder.path());
    QCOMPARE(rig.wait.run(), FolderLockWait::Result::Taken);
    QVERIFY(rig.lock.isHeld());
    QVERIFY(rig.lines.isEmpty());
}

void FolderLockWaitTest::heldByAProcessWithoutWindows_waitsToldOnce_takesItWhenLetGo() {
    QTemporaryDir folder;
    // What a window collecting by itself holds: the lock, and no channel.
    auto holder = std::make_unique<CollectorLock>(folder.path());
    QCOMPARE(holder->acquire(), FileLock::Outcome::Taken);
    Rig rig(folder.path());
    // Let go after many tries have found it held.
    QTimer::singleShot(10 * HeldMs, [&] { holder.reset(); });
    QCOMPARE(rig.wait.run(), FolderLockWait::Result::Taken);
    QVERIFY(rig.lock.isHeld());
    QCOMPARE(rig.lines.size(), 2);
    QVERIFY2(rig.lines[0].contains(QStringLiteral("is held by")) &&
                 rig.lines[0].endsWith(QStringLiteral("; waiting for it")),
             qPrintable(rig.lines[0]));
    QVERIFY2(rig.lines[1].endsWith(QStringLiteral("taken, collection starts")),
             qPrintable(rig.lines[1]));
}

void FolderLockWaitTest::anotherCollectorAnswers_refusedAtOnce() {
    QTemporaryDir folder;
    CollectorLock other(folder.path());
    QCOMPARE(other.acquire(), FileLock::Outcome::Taken);
    LocalServer server;
    QString error;
    QVERIFY2(server.listen(localChannelAddress(folder.path()), error), qPrintable(error));
    Rig rig(folder.path());
    QCOMPARE(rig.wait.run(), FolderLockWait::Result::OtherCollector);
    QVERIFY(!rig.lock.isHeld());
    QVERIFY(rig.lines.isEmpty());
}

void FolderLockWaitTest::lockFileCannotBeMade_toldWithItsReason_retriedUntilItCan() {
    QTemporaryDir parent;
    // A folder that is not there (yet) refuses the file on every system.
    const QString folder = parent.filePath(QStringLiteral("line1"));
    Rig rig(folder);
    QTimer::singleShot(10 * FailedMs, [&] { QDir().mkpath(folder); });
    QCOMPARE(rig.wait.run(), FolderLockWait::Result::Taken);
    QVERIFY(rig.lock.isHeld());
    QCOMPARE(rig.lines.size(), 2);
    QVERIFY2(rig.lines[0].contains(QStringLiteral("cannot be taken: cannot create ")) &&
                 rig.lines[0].endsWith(QStringLiteral("; trying again")),
             qPrintable(rig.lines[0]));
}

void FolderLockWaitTest::stopWhileWaiting_endsTheWait() {
    QTemporaryDir folder;
    CollectorLock holder(folder.path());
    QCOMPARE(holder.acquire(), FileLock::Outcome::Taken);
    Rig rig(folder.path());
    QTimer::singleShot(5 * HeldMs, &rig.wait, &FolderLockWait::stop);
    QCOMPARE(rig.wait.run(), FolderLockWait::Result::Stopped);
    QVERIFY(!rig.lock.isHeld());
    QCOMPARE(rig.lines.size(), 1);
}

QTEST_GUILESS_MAIN(FolderLockWaitTest)
#include "tst_folderlockwait.moc"
