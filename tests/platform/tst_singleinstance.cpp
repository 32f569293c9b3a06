// The single-instance guard "KDM_mutex" (the named mutex on Windows, a lock file elsewhere): one
// holder at a time, free again as soon as the holder is gone.
#include "platform/singleinstance.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

class SingleInstanceTest : public QObject {
    Q_OBJECT
private slots:
    void secondGuardRefusedWhileTheFirstHolds_andFreeAfterIt();
};

void SingleInstanceTest::secondGuardRefusedWhileTheFirstHolds_andFreeAfterIt() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    auto first = std::make_unique<SingleInstanceGuard>(folder.path());
    QVERIFY(first->acquire());
    QVERIFY(first->acquire()); // asking again keeps it
    {
        SingleInstanceGuard second(folder.path());
        QVERIFY(!second.acquire());
        QVERIFY(!second.owns());
    }
    // The refused guard released nothing of the holder's.
    SingleInstanceGuard third(folder.path());
    QVERIFY(!third.acquire());
    first.reset();
    QVERIFY(third.acquire());
    QVERIFY(third.owns());
}

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "tst_singleinstance.moc"
