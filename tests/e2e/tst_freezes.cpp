// A busy PC: the real program is frozen (SIGSTOP, SIGCONT) for 30 to 150 ms at random moments,
// every 0.2 to 0.8 s, as an antivirus scan or a slow disk freezes a plant PC, while the terminal
// simulator answers every request and records weighings. The terminal never stops answering, so
// the program must never log the link as down, and it must store every weighing exactly once.

#include "e2e_support.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QThread>
#include <QtTest>

#include <csignal>

using namespace e2e;

namespace {

constexpr qint64 RunMs = 95000;
// A weighing about every second, as the soak run records them.
constexpr qint64 WeighEveryMs = 1000;

} // namespace

class FreezesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void frozenAtRandom_noOutageLogged_everyWeighingOnce();

private:
    quint32 m_seed = 0;
};

void FreezesTest::initTestCase() {
    const QString reason = SimPair::unavailableReason();
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
    m_seed = testSeed();
}

void FreezesTest::frozenAtRandom_noOutageLogged_everyWeighingOnce() {
    QRandomGenerator rng(m_seed);
    Rig rig;
    const QDate firstDay = QDate::currentDate();
    const QString why = rig.setUp(100, m_seed);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    QVERIFY(rig.program.start());
    QVERIFY2(rig.waitCaughtUp(), rig.program.diagnostics().constData());
    const auto pid = pid_t(rig.program.processId());

    QElapsedTimer run;
    run.start();
    qint64 nextWeighing = 0;
    int freezes = 0;
    qint64 frozenMs = 0;
    while (run.elapsed() < RunMs) {
        QTest::qWait(int(rng.bounded(200, 801)));
        if (run.elapsed() >= nextWeighing) {
            QVERIFY(rig.weigh());
            nextWeighing = run.elapsed() + WeighEveryMs;
        }
        const int pause = int(rng.bounded(30, 151));
        QVERIFY(::kill(pid, SIGSTOP) == 0);
        QThread::msleep(ulong(pause));
        QVERIFY(::kill(pid, SIGCONT) == 0);
        ++freezes;
        frozenMs += pause;
    }
    qInfo("%d freezes, %lld ms frozen in all, over %lld ms", freezes, frozenMs, run.elapsed());
    QVERIFY2(rig.waitCaughtUp(), rig.program.diagnostics().constData());
    QVERIFY2(rig.program.terminate(), rig.program.diagnostics().constData());

    const QString log = QString::fromUtf8(rig.install.readFile(rig.install.logFile()));
    const qsizetype statistics = log.lastIndexOf(QStringLiteral("Link statistics"));
    if (statistics >= 0)
        qInfo("%s", qPrintable(log.mid(statistics).section(u'\n', 0, 0).trimmed()));
    QVERIFY2(!log.contains(QStringLiteral("Connection status: no response")),
             rig.program.diagnostics().constData());

    // The ring's 40 weighings at the first start, 61..100, the terminal idle then, and every one
    // recorded since.
    const TruthMap expected = readTruth(rig.truthPath(), {}, nullptr);
    const TableLook look = lookAtTable(rig.install.dbFile());
    QVERIFY2(look.ok(), qPrintable(look.error));
    const QStringList faults =
        compareWithTruth(look.rows, expected, {}, {}, firstDay, QDate::currentDate());
    QVERIFY2(faults.isEmpty(),
             (faultReport(faults) + "\n--- table ---\n" + idRuns(look.rows)).constData());
    QCOMPARE(qsizetype(look.rows.size()), qsizetype(expected.size()));
    QVERIFY(look.rows.size() > 40 + 60); // the ring's 40 at the start, then about one a second
}

QTEST_GUILESS_MAIN(FreezesTest)
#include "tst_freezes.moc"
