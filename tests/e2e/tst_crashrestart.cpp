// The program dies (SIGKILL) at random moments, mostly in the middle of a batch of new weighings,
// and is started again on the same install and table, over and over. Whatever the moment, the
// table loses no weighing, holds none twice, stays a sound SQLite file, and its own counter of
// the last weighing stored names its last row; the configuration file's copy of that counter
// never decides over the table. A terminal that answers late must not spoil the table either.

#include "e2e_support.h"

#include <QRandomGenerator>
#include <QtTest>

#include <csignal>

using namespace e2e;

namespace {

constexpr int Kills = 22;
// The terminal has counted this many weighings when the run begins; its ring holds the last 40,
// and all of them can be read while it is idle.
constexpr quint32 StartCounter = 500;
constexpr quint32 FirstNumber = StartCounter - 39;
// New weighings waiting for the program never exceed this: with more, the oldest would leave the
// ring unread, which is no fault of the program.
constexpr quint32 MostPending = 40;
// How long the terminal is slow now and then.
constexpr int StallPhaseMs = 30000;

int linesContaining(const QStringList& lines, const QString& text) {
    return int(std::count_if(lines.cbegin(), lines.cend(),
                             [&](const QString& line) { return line.contains(text); }));
}

// The weighings numbered FirstNumber..last of the truth file: what the table must hold, in
// order, once it has stored weighing `last`.
TruthMap truthUpTo(const QString& truthPath, qint64 last) {
    TruthMap all = readTruth(truthPath, {}, nullptr);
    std::erase_if(all, [&](const auto& entry) {
        return entry.first.second < FirstNumber || qint64(entry.first.second) > last;
    });
    return all;
}

// The simulator process, the child of sim-pair; 0 when not found.
pid_t simulatorPid(Rig& rig) {
    const qint64 pairPid = rig.sim.process().processId();
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pairPid));
    if (!children.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& pid : children.readAll().trimmed().split(' ')) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(QString::fromLatin1(pid)));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("kdm-terminal-si"))
            return pid_t(pid.toLongLong());
    }
    return 0;
}

// Stops and continues a process; never leaves it stopped.
class Stalls {
public:
    explicit Stalls(pid_t pid)
        : m_pid(pid) {}
    ~Stalls() {
        if (m_pid > 0)
            ::kill(m_pid, SIGCONT);
    }
    Stalls(const Stalls&) = delete;
    Stalls& operator=(const Stalls&) = delete;

    bool isValid() const { return m_pid > 0; }

    void stallFor(int ms) {
        ::kill(m_pid, SIGSTOP);
        QTest::qWait(ms);
        ::kill(m_pid, SIGCONT);
    }

private:
    pid_t m_pid = 0;
};

} // namespace

class CrashRestartTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { m_seed = testSeed(); }
    void killedAtRandom_losesAndDuplicatesNothing();
    void slowTerminal_lateRepliesStoreNothingWrong();

private:
    quint32 m_seed = 0;
};

void CrashRestartTest::killedAtRandom_losesAndDuplicatesNothing() {
    QRandomGenerator rng(m_seed);
    Rig rig;
    const QDate firstDay = QDate::currentDate();
    const QString why = rig.setUp(StartCounter, m_seed);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    const QString db = rig.install.dbFile();

    int killsInBatch = 0;
    int iniBehind = 0;
    // A planted ID_old stays in the file until the program stores a weighing and writes its own.
    bool iniMayBeAhead = false;
    for (int round = 0; round < Kills; ++round) {
        const TableLook before = lookAtTable(db);
        const qint64 lastBefore = before.last() ? before.last()->id : 0;
        // Twice the configuration file's copy of the counter is made wrong behind the program's
        // back: far ahead (weighings would be skipped if it decided) and 0 (the ring would be
        // stored again). The table decides at start-up.
        if (round == 7 || round == 14) {
            iniMayBeAhead = true;
            const qint64 wrong = round == 7 ? qint64(rig.counter()) + 1000 : 0;
            QVERIFY(setStoredCounterInIni(rig.install, wrong));
        }

        // Until the program has stored anything, the ring's 40 weighings are its batch.
        // After that a burst makes a long batch wait for every start.
        const quint32 pending = lastBefore == 0 ? MostPending : rig.counter() - quint32(lastBefore);
        const quint32 room = pending >= MostPending ? 0 : MostPending - pending;
        const quint32 burst = std::min<quint32>(10 + rng.bounded(26), room);
        for (quint32 i = 0; i < burst; ++i)
            QVERIFY(rig.weigh());
        const quint32 waiting = pending + burst;
        const bool batchWaiting = waiting > 0;

        QVERIFY(rig.program.start());
        if (batchWaiting && rng.bounded(5) != 0) {
            // Into the batch: once its first row is there, before its last can be (a row takes
            // at least one request interval).
            QVERIFY2(waitUntil(
                         [&] {
                             const TableLook look = lookAtTable(db);
                             return look.last() && look.last()->id > lastBefore;
                         },
                         PatienceMs, 20),
                     rig.program.diagnostics().constData());
            QTest::qWait(int(rng.bounded((waiting - 1) * SendIntervalMs * 6 / 10 + 1)));
        } else {
            // Anywhere: during start-up, the component totals, the counters, the batch.
            QTest::qWait(int(rng.bounded(2500)));
        }
        rig.program.kill();

        const TableLook after = lookAtTable(db, true);
        QVERIFY2(after.ok(), qPrintable(after.error));
        QCOMPARE(after.integrity, QStringLiteral("ok"));
        const qint64 lastAfter = after.last() ? after.last()->id : 0;
        if (lastAfter > lastBefore && lastAfter < qint64(rig.counter()))
            ++killsInBatch;
        const QStringList faults =
            compareWithTruth(after.rows, truthUpTo(rig.truthPath(), lastAfter), {}, {}, firstDay,
                             QDate::currentDate());
        QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("after kill %1:\n").arg(round + 1) +
                                              faultReport(faults)));
        if (after.last())
            QCOMPARE(after.storedCounter, std::optional<qint64>(lastAfter));

        // The copy in the configuration file is written after the table's commit, so it may lag
        // behind by the weighing being stored when the program died, never run ahead (except
        // for a planted value the program has not yet overwritten).
        if (lastAfter > lastBefore)
            iniMayBeAhead = false;
        const std::optional<qint64> ini = storedCounterInIni(rig.install);
        if (!iniMayBeAhead && ini && after.storedCounter) {
            QVERIFY2(*ini <= *after.storedCounter,
                     qPrintable(QStringLiteral("after kill %1: ID_old %2, table %3")
                                    .arg(round + 1)
                                    .arg(*ini)
                                    .arg(*after.storedCounter)));
            if (*ini < *after.storedCounter)
                ++iniBehind;
        }
    }
    qInfo("%d of %d kills fell inside a batch; ID_old lagged behind the table after %d",
          killsInBatch, Kills, iniBehind);
    // The test is about dying mid-batch: most kills must have landed there.
    QVERIFY2(killsInBatch >= Kills / 2, qPrintable(QString::number(killsInBatch)));

    // A last start stores what is still waiting and closes in order; one more weighing only while
    // the ring still holds every one waiting (a batch killed before its first row leaves 39).
    const TableLook beforeLast = lookAtTable(db);
    const quint32 storedLast = beforeLast.last() ? quint32(beforeLast.last()->id) : 0;
    if (rig.counter() - storedLast < MostPending)
        QVERIFY(rig.weigh());
    QVERIFY(rig.program.start());
    QVERIFY2(rig.waitCaughtUp(), rig.program.diagnostics().constData());
    QVERIFY2(rig.program.terminate(), rig.program.diagnostics().constData());

    const TableLook look = lookAtTable(db, true);
    QVERIFY2(look.ok(), qPrintable(look.error));
    QCOMPARE(look.integrity, QStringLiteral("ok"));
    const TruthMap expected = truthUpTo(rig.truthPath(), rig.counter());
    QCOMPARE(expected.size(), size_t(rig.counter() - FirstNumber + 1));
    const QStringList faults =
        compareWithTruth(look.rows, expected, {}, {}, firstDay, QDate::currentDate());
    QVERIFY2(faults.isEmpty(),
             (faultReport(faults) + "\n--- log ---\n" +
              rig.install.logLines().filter(QStringLiteral("Data collection")).join(u'\n').toUtf8())
                 .constData());
    QCOMPARE(look.last()->id, qint64(rig.counter()));
    QCOMPARE(look.storedCounter, std::optional<qint64>(rig.counter()));
    QCOMPARE(storedCounterInIni(rig.install), std::optional<qint64>(rig.counter()));

    // The last run closed in order; no run failed to store.
    const QStringList log = rig.install.logLines();
    QVERIFY(!log.isEmpty() && log.last().endsWith(QStringLiteral("* Program exit.")));
    QCOMPARE(linesContaining(log, QStringLiteral("not stored")), 0);
}

// The terminal is slow now and then (the simulator process is stopped and continued): it keeps
// silent for 150 to 210 ms, so the program gives the request up and sends it again, answers the
// first request in a gap of a few milliseconds and falls silent for another 50 to 90 ms before
// it answers the repeated one. That late answer reaches the program when it has moved on to
// another request. Nothing may be lost, stored twice or stored with another weighing's data.
void CrashRestartTest::slowTerminal_lateRepliesStoreNothingWrong() {
    QRandomGenerator rng(m_seed);
    Rig rig;
    const QDate firstDay = QDate::currentDate();
    const QString why = rig.setUp(StartCounter, m_seed);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    Stalls stalls(simulatorPid(rig));
    QVERIFY(stalls.isValid());
    QVERIFY(rig.program.start());
    QVERIFY2(rig.waitCaughtUp(), rig.program.diagnostics().constData());

    bool keptUp = true;
    const QDeadlineTimer end(StallPhaseMs);
    for (int round = 1; !end.hasExpired(); ++round) {
        for (int i = 0, burst = 1 + int(rng.bounded(6)); i < burst; ++i)
            QVERIFY(rig.weigh());
        for (int k = 0; k < 4; ++k) {
            QTest::qWait(int(rng.bounded(300)));
            stalls.stallFor(150 + int(rng.bounded(60)));
            QTest::qWait(2 + int(rng.bounded(5)));
            stalls.stallFor(50 + int(rng.bounded(40)));
        }
        // Now and then all must be in, so that no weighing can leave the ring unread.
        if (round % 5 == 0)
            keptUp = rig.waitCaughtUp() && keptUp;
    }
    keptUp = rig.waitCaughtUp() && keptUp;
    QVERIFY2(rig.program.terminate(), rig.program.diagnostics().constData());

    const TableLook look = lookAtTable(rig.install.dbFile(), true);
    QVERIFY2(look.ok(), qPrintable(look.error));
    QCOMPARE(look.integrity, QStringLiteral("ok"));
    const QStringList faults =
        compareWithTruth(look.rows, truthUpTo(rig.truthPath(), rig.counter()), {}, {}, firstDay,
                         QDate::currentDate());
    QVERIFY2(keptUp && faults.isEmpty(),
             (faultReport(faults) + "\n--- table ---\n" + idRuns(look.rows)).constData());
}

QTEST_GUILESS_MAIN(CrashRestartTest)
#include "tst_crashrestart.moc"
