// The main window's values refreshed by the poll cycle (weight, lamps, component totals) shown as
// old while the link is down and fresh again with the first good reply, and the last weighing's
// fields at their tab stops; over the program core on a fake port and fake timers.
#include "support/faketerminalline.h"
#include "support/pollcycle_fakes.h"
#include "support/programfolder.h"

#include "commands/tioform.h"
#include "link/modbus.h"
#include "link/pollcycle.h"
#include "link/replytexts.h"
#include "shell/tmainform.h"
#include "weighings/tcomponentslist.h"

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QTest>

namespace {

// A configuration that starts collecting at once.
bool writeCollectingIni(const ProgramFolder& dir) {
    QFile ini(dir.iniFile());
    return ini.open(QIODevice::WriteOnly) && ini.write("[Settings]\r\nAutoscan=1\r\n") > 0;
}

ProgramCoreSeams fakeSeams(FakeTerminalLine& port, FakePollTimers& timers) {
    ProgramCoreSeams seams;
    seams.writeLog = [](const QString&) {};
    seams.port = &port;
    seams.timers = &timers;
    return seams;
}

} // namespace

class StaleValuesTest : public QObject {
    Q_OBJECT

private slots:
    void linkDown_valuesShownStaleUntilFreshOnesCome();
    void lastWeighing_fieldsAtTabStops();
};

// The link goes down: the current weight, the I/O lamps and the totals show that they are old,
// in the window itself; each comes back with its first fresh value.
void StaleValuesTest::linkDown_valuesShownStaleUntilFreshOnesCome() {
    ProgramFolder dir;
    FakeTerminalLine port;
    FakePollTimers timers;
    QVERIFY(writeCollectingIni(dir));
    TMainForm form(dir.paths(), fakeSeams(port, timers));
    auto* io = new TIOForm(&form);
    form.setIOForm(io);
    QCOMPARE(form.initialise(), QString());
    form.findChild<QAction*>(QStringLiteral("mIOstate"))->trigger();
    form.show();
    auto* weight = form.findChild<QLabel*>(QStringLiteral("LabelWeight"));
    auto* list = form.findChild<TComponentsList*>(QStringLiteral("lvComponents"));

    FakeTerminal terminal;
    terminal.setWeight(12.5f);
    terminal.coils = 0x01;
    terminal.inputs = 0x80;
    PollCycle& poll = form.core().poll();
    const auto exchange = [&](bool answered) {
        port.clearWritten();
        poll.sendNextRequest();
        if (answered)
            port.feed(terminal.reply(port.written()));
        poll.finishReply();
    };
    // The weight, all 16 totals, the counters and the check, then weights with the outputs and,
    // at the 26th exchange, the inputs between them.
    for (int i = 0; i < 26; ++i)
        exchange(true);
    QCOMPARE(weight->text(), QStringLiteral("12.5"));
    QVERIFY(weight->isEnabled());
    QVERIFY(!io->inputsStale() && !io->outputsStale());
    QVERIFY(!list->isRowStale(0) && !list->isRowStale(15));

    for (int i = 0; i < 3; ++i)
        exchange(false);
    QVERIFY(weight->isEnabled()); // three failures change nothing visible
    exchange(false);
    QCOMPARE(weight->text(), NoWeightText.toString());
    QVERIFY(!weight->isEnabled());
    QVERIFY(io->inputsStale() && io->outputsStale());
    QVERIFY(list->isRowStale(0) && list->isRowStale(15));
    QVERIFY(io->findChild<QGroupBox*>(QStringLiteral("gbInputs"))->title().contains(u"устарело"));

    exchange(true); // the weight
    QCOMPARE(weight->text(), QStringLiteral("12.5"));
    QVERIFY(weight->isEnabled());
    QVERIFY(io->inputsStale());
    QVERIFY(list->isRowStale(0));
    form.close();
}

// "Последний отвес" lays out its three fields at tab stops, not one blank apart.
void StaleValuesTest::lastWeighing_fieldsAtTabStops() {
    ProgramFolder dir;
    FakeTerminalLine port;
    FakePollTimers timers;
    TMainForm form(dir.paths(), {[] { return QDateTime::currentDateTime(); }, [](const QString&) {},
                                 &port, &timers});
    QCOMPARE(form.initialise(), QString());
    form.setLastWeighingText(QStringLiteral("#3\t12,5\t14:32:12"));
    auto* label = form.findChild<QLabel*>(QStringLiteral("LabelShippingWeight"));
    QCOMPARE(label->text(), QStringLiteral("#3\t12,5\t14:32:12"));
    label->resize(label->sizeHint().width() + 40, label->sizeHint().height());
    // The gaps between the inked runs of the text: the two at the tabs are far wider than a blank.
    const QImage image = label->grab().toImage();
    QList<int> gaps;
    int run = 0;
    bool inked = false;
    for (int x = 0; x < image.width(); ++x) {
        bool column = false;
        for (int y = 0; y < image.height() && !column; ++y)
            column = qGray(image.pixel(x, y)) < 128;
        if (column && inked && run > 0)
            gaps.append(run);
        run = column ? 0 : run + 1;
        inked = inked || column;
    }
    std::sort(gaps.begin(), gaps.end(), std::greater<>());
    const int blank = label->fontMetrics().horizontalAdvance(u' ');
    QVERIFY2(gaps.size() >= 2, qPrintable(QString::number(gaps.size())));
    QVERIFY2(gaps[1] > 3 * blank, qPrintable(QStringLiteral("%1 / %2").arg(gaps[1]).arg(blank)));
    // Right-aligned as a whole: the last field ends at the label's right edge.
    QVERIFY(run < 12);
}

QTEST_MAIN(StaleValuesTest)
#include "tst_stalevalues.moc"
