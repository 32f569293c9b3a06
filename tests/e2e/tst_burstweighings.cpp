// The terminal records weighings in a burst, faster than the program reads its ring: a slot the
// program reads may already hold a newer weighing than the one the counters promised. The real
// program against the simulator, at its first start with the burst already running and while it
// catches up after an outage; the table is then compared with the simulator's ground truth: every
// row holds its own weighing's weight, component and date-time, none is there twice, and every
// weighing not in the table is named in the log.

#include "e2e_support.h"

#include <QtTest>

using namespace e2e;

namespace {

// How long a burst lasts once the program is reading the ring.
constexpr int BurstSeconds = 3;

int linesContaining(const QStringList& lines, const QString& text) {
    return int(std::count_if(lines.cbegin(), lines.cend(),
                             [&](const QString& line) { return line.contains(text); }));
}

// The weighings the log names as not read: those that left the ring before they could be read
// (or whose slots may have been rewritten before they were confirmed), and those recorded before a
// first start.
std::set<TruthKey> namedInLog(const QStringList& lines) {
    static const QRegularExpression missed(
        QStringLiteral("weighings (\\d+)\\.\\.(\\d+) \\(\\d+\\) left the terminal's ring"));
    static const QRegularExpression beforeStart(
        QStringLiteral("first start, weighings (\\d+)\\.\\.(\\d+) were recorded"));
    std::set<TruthKey> named;
    for (const QString& line : lines) {
        quint32 first = 0;
        quint32 last = 0;
        if (const QRegularExpressionMatch range = missed.match(line); range.hasMatch()) {
            first = range.captured(1).toUInt();
            last = range.captured(2).toUInt();
        } else if (const QRegularExpressionMatch before = beforeStart.match(line);
                   before.hasMatch()) {
            first = before.captured(1).toUInt();
            last = before.captured(2).toUInt();
        }
        for (quint32 number = first; first != 0 && number <= last; ++number)
            named.insert({0, number});
    }
    return named;
}

void addRates() {
    QTest::addColumn<int>("rate"); // weighings a second
    QTest::newRow("3 a second") << 3;
    QTest::newRow("8 a second") << 8;
    QTest::newRow("20 a second") << 20;
}

} // namespace

class BurstWeighingsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { m_seed = testSeed(); }
    void burstAtFirstStart_noRowCarriesAnotherWeighing_data() { addRates(); }
    void burstAtFirstStart_noRowCarriesAnotherWeighing();
    void burstDuringCatchUp_noRowCarriesAnotherWeighing_data() { addRates(); }
    void burstDuringCatchUp_noRowCarriesAnotherWeighing();

private:
    // The burst, `rate` a second, ends; then the program catches up and is closed, and its table is
    // compared with the truth.
    void finishAndCompare(Rig& rig, QDate firstDay, int rate);

    quint32 m_seed = 0;
};

void BurstWeighingsTest::burstAtFirstStart_noRowCarriesAnotherWeighing() {
    QFETCH(int, rate);
    Rig rig;
    const QDate firstDay = QDate::currentDate();
    // The ring holds 61..100 when the burst begins.
    const QString why = rig.setUp(100, m_seed);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    // Longer than the program's start; cut short once it reads the ring.
    QVERIFY(rig.control(QStringLiteral("burst %1 600").arg(rate)).startsWith(u"done"));
    QVERIFY(rig.program.start());
    // The first counters read of a first start names what was recorded before it.
    QVERIFY2(waitUntil(
                 [&] {
                     return linesContaining(rig.install.logLines(), QStringLiteral("first start")) >
                            0;
                 },
                 PatienceMs, 20),
             rig.program.diagnostics().constData());
    QVERIFY(
        rig.control(QStringLiteral("burst %1 %2").arg(rate).arg(BurstSeconds)).startsWith(u"done"));
    finishAndCompare(rig, firstDay, rate);
}

void BurstWeighingsTest::burstDuringCatchUp_noRowCarriesAnotherWeighing() {
    QFETCH(int, rate);
    Rig rig;
    const QDate firstDay = QDate::currentDate();
    const QString why = rig.setUp(0, m_seed);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    QVERIFY(rig.program.start());
    QVERIFY(rig.weigh());
    QVERIFY2(rig.waitCaughtUp(), rig.program.diagnostics().constData());

    // The terminal stops answering while it records 45 weighings, more than its ring holds.
    rig.control(QStringLiteral("fault drop"));
    for (int i = 0; i < 45; ++i)
        QVERIFY(rig.weigh());
    QVERIFY2(waitUntil([&] {
                 return linesContaining(rig.install.logLines(),
                                        QStringLiteral("Connection status: no response")) > 0;
             }),
             rig.program.diagnostics().constData());
    // It answers again and weighs on quickly; once the program has read the counters of its
    // catch-up (it names the weighings that left the ring), the burst goes on for a few seconds.
    QVERIFY(rig.control(QStringLiteral("burst %1 600").arg(rate)).startsWith(u"done"));
    rig.control(QStringLiteral("fault none"));
    QVERIFY2(waitUntil(
                 [&] {
                     return linesContaining(rig.install.logLines(),
                                            QStringLiteral("left the terminal's ring")) > 0;
                 },
                 PatienceMs, 20),
             rig.program.diagnostics().constData());
    QVERIFY(
        rig.control(QStringLiteral("burst %1 %2").arg(rate).arg(BurstSeconds)).startsWith(u"done"));
    finishAndCompare(rig, firstDay, rate);
}

void BurstWeighingsTest::finishAndCompare(Rig& rig, QDate firstDay, int rate) {
    QVERIFY2(waitUntil([&] { return rig.sim.log().contains(QStringLiteral("burst done")); }),
             qPrintable(rig.sim.log().right(2000)));
    rig.takeNewestFromTruth();
    QVERIFY2(rig.waitCaughtUp(), rig.program.diagnostics().constData());
    QVERIFY2(rig.program.terminate(), rig.program.diagnostics().constData());

    QStringList problems;
    const TruthMap truth = readTruth(rig.truthPath(), {}, &problems);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    const std::set<TruthKey> named = namedInLog(rig.install.logLines());
    const TableLook look = lookAtTable(rig.install.dbFile(), true);
    QVERIFY2(look.ok(), qPrintable(look.error));
    QCOMPARE(look.integrity, QStringLiteral("ok"));
    // Each row its own weighing's values, once; every weighing not stored is named.
    QStringList faults =
        compareWithTruth(look.rows, truth, named, {}, firstDay, QDate::currentDate());
    for (const TableRow& row : look.rows) {
        if (named.contains({0, quint32(row.id)}))
            faults << QStringLiteral("weighing %1 is stored, yet named as not read").arg(row.id);
    }
    QVERIFY2(faults.isEmpty(),
             (faultReport(faults) + "\n--- table ---\n" + idRuns(look.rows)).constData());

    int namedRecorded = 0;
    for (const auto& [key, weighing] : truth)
        namedRecorded += named.contains(key) ? 1 : 0;
    qInfo("%d a second: %d weighings recorded (%u..%u), %d stored, %d named in the log, none "
          "wrong",
          rate, int(truth.size()), truth.begin()->first.second, truth.rbegin()->first.second,
          int(look.rows.size()), namedRecorded);
}

QTEST_GUILESS_MAIN(BurstWeighingsTest)
#include "tst_burstweighings.moc"
