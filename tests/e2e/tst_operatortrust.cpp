// What the operator is told, against the terminal simulator: the program's main window and core
// run in this process (so the test sees the window's widgets and its boxes), the simulator plays
// the terminal on a pty pair. The program is stopped while 60 weighings are recorded and started
// again; the terminal's counter is reset; the simulator is stopped and started again.
#include "e2e_support.h"
#include "support/programfolder.h"

#include "commands/tioform.h"
#include "link/pollcycle.h"
#include "link/replytexts.h"
#include "shell/tmainform.h"
#include "shell/tstatusbar.h"
#include "weighings/tcomponentslist.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QtTest>

using namespace e2e;

namespace {

// Answers every message box that comes up, noting its text and what status panel 1 showed in
// place of the link status while the box was open.
class BoxWatcher : public QObject {
public:
    BoxWatcher() {
        m_timer.setInterval(20);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                if (!box || !box->isVisible())
                    continue;
                texts.append(box->text());
                notices.append(m_bar ? m_bar->linkNotice() : QString());
                box->accept();
            }
        });
        m_timer.start();
    }
    void watch(TStatusBar* bar) { m_bar = bar; }
    QStringList texts;
    QStringList notices;

private:
    QTimer m_timer;
    QPointer<TStatusBar> m_bar;
};

// The program of one run: its main window (with the core) and its I/O window, as main() makes
// them, on the folder of the install.
struct ProgramRun {
    ProgramRun(const ProgramPaths& paths, QStringList& log) {
        ProgramCoreSeams seams;
        seams.writeLog = [&log](const QString& line) { log.append(line); };
        form = std::make_unique<TMainForm>(paths, seams);
        io = new TIOForm(form.get());
        form->setIOForm(io);
    }
    // The close in order, as the window's close runs it, but without ending the test's
    // application, whose event loops the next run's boxes need.
    ~ProgramRun() { form->core().closeProgram(); }
    bool start() {
        if (!form->initialise().isEmpty())
            return false;
        form->findChild<QAction*>(QStringLiteral("mIOstate"))->trigger();
        form->show();
        return true;
    }
    TStatusBar* statusBar() const {
        return form->findChild<TStatusBar*>(QStringLiteral("StatusBar"));
    }
    QLabel* weight() const { return form->findChild<QLabel*>(QStringLiteral("LabelWeight")); }
    TComponentsList* totals() const {
        return form->findChild<TComponentsList*>(QStringLiteral("lvComponents"));
    }

    std::unique_ptr<TMainForm> form;
    TIOForm* io = nullptr;
};

bool noTotalStale(const ProgramRun& run) {
    for (int row = 0; row < TerminalMap::ComponentCount; ++row)
        if (run.totals()->isRowStale(row))
            return false;
    return true;
}

qint64 lastId(const QString& dbFile) {
    const TableLook look = lookAtTable(dbFile);
    return look.last() ? look.last()->id : -1;
}

} // namespace

class OperatorTrustTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void stoppedWhile60Recorded_40StoredTheGoneNamed_resetAndLinkCutShown();

private:
    bool startSimulator(quint32 counter);
    bool waitUntilMarkedAtTheFourthFailure(ProgramRun& run);

    ProgramFolder m_dir;
    ProgramPaths m_paths;
    SimPair m_sim;
    QStringList m_log;
    quint32 m_seed = 0;
};

void OperatorTrustTest::init() {
    const QString reason = SimPair::unavailableReason();
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
    QVERIFY(m_dir.isValid());
    m_paths = m_dir.paths();
    m_seed = testSeed();
}

bool OperatorTrustTest::startSimulator(quint32 counter) {
    m_sim.setEchoLog(true);
    return m_sim.start({QStringLiteral("--counter"), QString::number(counter),
                        QStringLiteral("--seed"), QString::number(m_seed),
                        QStringLiteral("--truth"), m_dir.filePath(QStringLiteral("truth.jsonl"))},
                       {QStringLiteral("--dir"), m_dir.filePath(QStringLiteral("line"))});
}

void OperatorTrustTest::stoppedWhile60Recorded_40StoredTheGoneNamed_resetAndLinkCutShown() {
    const QDate firstDay = QDate::currentDate();
    QVERIFY2(startSimulator(10), qPrintable(m_sim.log()));
    {
        QFile ini(m_paths.IniFileName);
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[Ports]\r\nCOM1=" + m_sim.device().toUtf8() +
                  "\r\n[Settings]\r\nAutoscan=1\r\nSendInterval=" +
                  QByteArray::number(SendIntervalMs) + "\r\n");
    }
    BoxWatcher boxes;

    // First run: the ring's ten weighings are stored; then the program is closed.
    {
        ProgramRun run(m_paths, m_log);
        QVERIFY(run.start());
        QVERIFY2(waitUntil([this] { return lastId(m_paths.dbFile) == 10; }),
                 qPrintable(m_log.join(u'\n')));
    }
    QVERIFY(boxes.texts.isEmpty());

    // While it is away the terminal records 60 weighings: 11..70, of which its ring keeps 31..70;
    // 31 lies in the slot the terminal writes next, and the terminal is idle: all 40 are read.
    for (int i = 0; i < 60; ++i)
        QVERIFY(parseSimWeighing(m_sim.control(QStringLiteral("weigh"))));

    ProgramRun run(m_paths, m_log);
    QVERIFY(run.start());
    boxes.watch(run.statusBar());
    QVERIFY2(waitUntil([this] { return lastId(m_paths.dbFile) == 70; }),
             qPrintable(m_log.join(u'\n')));
    QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.size(), 1, PatienceMs);
    QCOMPARE(boxes.texts.first(), missedWeighingsText(11, 30));
    QVERIFY(boxes.texts.first().contains(QStringLiteral("№ 11–30 (20)")));
    // Status panel 1 named them while the box was open, and gives the link status back after.
    QCOMPARE(boxes.notices.first(), missedWeighingsStatusText(11, 30));
    QTRY_COMPARE(run.statusBar()->linkNotice(), QString());
    QCOMPARE(m_log.filter(missedWeighingsLogText(11, 30)).size(), 1);

    // Each of the 40 still in the ring stored once, with the terminal's own values.
    std::set<TruthKey> gone;
    for (quint32 number = 11; number <= 30; ++number)
        gone.insert({0, number});
    const TableLook look = lookAtTable(m_paths.dbFile, true);
    QCOMPARE(look.integrity, QStringLiteral("ok"));
    QCOMPARE(look.rows.size(), 50);
    QStringList problems;
    const TruthMap truth = readTruth(m_dir.filePath(QStringLiteral("truth.jsonl")), {}, &problems);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    QStringList faults =
        compareWithTruth(look.rows, truth, gone, {}, firstDay, QDate::currentDate());
    for (quint32 number = 11; number <= 30; ++number) {
        if (std::any_of(look.rows.begin(), look.rows.end(),
                        [number](const TableRow& r) { return r.id == qint64(number); }))
            faults << QStringLiteral("weighing %1 left the ring, yet it is stored").arg(number);
    }
    QVERIFY2(faults.isEmpty(), faultReport(faults).constData());

    // The terminal's memory is cleared: its counter goes back, and the operator is told.
    QVERIFY(m_sim.control(QStringLiteral("reset-counter 0")).startsWith(u"done"));
    QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.size(), 2, PatienceMs);
    QCOMPARE(boxes.texts.last(), counterWentBackText(70, 0));
    QCOMPARE(boxes.notices.last(), counterWentBackStatusText(70, 0));
    QCOMPARE(m_log.filter(counterWentBackLogText(70, 0)).size(), 1);

    // The line goes silent: the terminal answers nothing. The values on screen are marked old at
    // the failure that takes the link down (the fourth), not before and not later.
    QTRY_VERIFY_WITH_TIMEOUT(!run.io->inputsStale() && !run.io->outputsStale(), PatienceMs);
    QVERIFY(run.weight()->isEnabled());
    QVERIFY(!run.totals()->isRowStale(0));
    QVERIFY(m_sim.control(QStringLiteral("fault drop")).startsWith(u"done"));
    QVERIFY2(waitUntilMarkedAtTheFourthFailure(run), qPrintable(m_log.join(u'\n')));
    QCOMPARE(run.weight()->text(), NoWeightText.toString());

    // The terminal answers again: the first good reply gives the weight back, and all 16 totals
    // and the lamps follow with their reads, without a new weighing or the operator's refresh.
    QVERIFY(m_sim.control(QStringLiteral("fault none")).startsWith(u"done"));
    QVERIFY2(waitUntil([&] { return m_log.contains(LogResumed.toString()); }),
             qPrintable(m_log.join(u'\n')));
    QTRY_VERIFY_WITH_TIMEOUT(run.weight()->isEnabled(), PatienceMs);
    QVERIFY(run.weight()->text() != NoWeightText.toString());
    QTRY_VERIFY_WITH_TIMEOUT(noTotalStale(run), PatienceMs);
    QTRY_VERIFY_WITH_TIMEOUT(!run.io->inputsStale() && !run.io->outputsStale(), PatienceMs);

    // The simulator stops and its end of the line goes away: the port cannot be opened, so no
    // failure is counted, yet everything on screen is marked old at once; it comes back with
    // the simulator.
    QCOMPARE(m_sim.stop(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!run.weight()->isEnabled() && run.io->inputsStale() &&
                                 run.io->outputsStale() && run.totals()->isRowStale(0),
                             PatienceMs);
    QCOMPARE(run.weight()->text(), NoWeightText.toString());
    QVERIFY2(startSimulator(0), qPrintable(m_sim.log()));
    QTRY_VERIFY_WITH_TIMEOUT(run.weight()->isEnabled(), PatienceMs);
    QTRY_VERIFY_WITH_TIMEOUT(noTotalStale(run), PatienceMs);
    QTRY_VERIFY_WITH_TIMEOUT(!run.io->inputsStale() && !run.io->outputsStale(), PatienceMs);
}

// Waits until the link is logged down, checking every 5 ms that the values on screen are not
// marked old before that line and are all marked old by then.
bool OperatorTrustTest::waitUntilMarkedAtTheFourthFailure(ProgramRun& run) {
    bool markedEarlier = false;
    bool marked = false;
    const int linesBefore = int(m_log.size());
    const bool down = waitUntil(
        [&] {
            const bool logged = m_log.mid(linesBefore).contains(LogNoResponse.toString());
            if (!logged)
                markedEarlier = markedEarlier || !run.weight()->isEnabled();
            else
                marked = !run.weight()->isEnabled() && run.io->inputsStale() &&
                         run.io->outputsStale() && run.totals()->isRowStale(0) &&
                         run.totals()->isRowStale(15);
            return logged;
        },
        PatienceMs, 5);
    if (markedEarlier)
        qWarning("the values were marked old before the link went down");
    if (down && !marked)
        qWarning("the values were not all marked old when the link went down");
    return down && !markedEarlier && marked;
}

QTEST_MAIN(OperatorTrustTest)
#include "tst_operatortrust.moc"
