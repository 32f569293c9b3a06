// The real program's wall clock set back after a daily alarm fired, as a time sync does on a plant
// PC: libfaketime moves the program's wall clock (its offset read from a file the test rewrites)
// and leaves the monotonic clocks, and the terminal simulator's clock, alone. The terminal must get
// the alarm's command once: a second write would start the dosing input again.

#include "e2e_support.h"

#include <QDateTime>
#include <QSaveFile>
#include <QtTest>

using namespace e2e;

namespace {

// The alarm's minute, in the program's time zone (UTC).
const QTime AlarmAt(20, 30);

// The simulator's line for each command write it carries out.
const QString CommandWrite = QStringLiteral("command 0x0001: start input 1;");

int simLines(SimPair& sim, const QString& text) {
    return int(sim.log().count(text));
}

} // namespace

class AlarmClockStepTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void dailyAlarm_clockSetBackIntoItsMinute_terminalGetsOneCommand();

private:
    // Sets the program's wall clock to `wall` (today, UTC) from now on; it runs on from there.
    bool setProgramClock(QTime wall);

    QString m_offsetFile;
};

void AlarmClockStepTest::initTestCase() {
    const QString reason = SimPair::unavailableReason();
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
    if (!QFile::exists(QStringLiteral(KDM_LIBFAKETIME)))
        QSKIP("libfaketime is not installed (scripts/setup installs the Debian package faketime)");
}

bool AlarmClockStepTest::setProgramClock(QTime wall) {
    // libfaketime reads the file at every call: "+N" or "-N" seconds from the true time.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const qint64 offset = now.secsTo(QDateTime(now.date(), wall, Qt::UTC));
    QSaveFile file(m_offsetFile);
    return file.open(QIODevice::WriteOnly) &&
           file.write((offset < 0 ? "" : "+") + QByteArray::number(offset) + '\n') > 0 &&
           file.commit();
}

void AlarmClockStepTest::dailyAlarm_clockSetBackIntoItsMinute_terminalGetsOneCommand() {
    Rig rig;
    const QString why = rig.setUp(10, testSeed(),
                                  "[ExtButton1]\r\nCommand=0\r\nDailyAlarm=1\r\nAlarmHours=" +
                                      QByteArray::number(AlarmAt.hour()) + "\r\nAlarmMinutes=" +
                                      QByteArray::number(AlarmAt.minute()) + "\r\n");
    QVERIFY2(why.isEmpty(), qPrintable(why));
    m_offsetFile = rig.install.folder() + QStringLiteral("/faketime");
    QVERIFY(setProgramClock(AlarmAt.addSecs(-600)));
    QVERIFY(rig.program.start({QStringLiteral("LD_PRELOAD=") + QStringLiteral(KDM_LIBFAKETIME),
                               QStringLiteral("FAKETIME_TIMESTAMP_FILE=") + m_offsetFile,
                               QStringLiteral("FAKETIME_NO_CACHE=1"),
                               QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC=1"),
                               QStringLiteral("TZ=UTC")}));
    // Started and collecting, however long that took: now the alarm's minute may come.
    QVERIFY2(rig.waitCaughtUp(), rig.program.diagnostics().constData());
    QVERIFY(setProgramClock(AlarmAt.addSecs(-4)));

    // The alarm fires within seconds and the terminal carries its command out.
    QVERIFY2(waitUntil([&] { return simLines(rig.sim, CommandWrite) > 0; }),
             rig.program.diagnostics().constData());
    QVERIFY2(rig.install.readFile(rig.install.iniFile()).contains("DailyAlarmFired="),
             rig.install.readFile(rig.install.iniFile()).constData());

    // Set back to before the minute: the clock shows 20:30 again a few seconds later.
    QVERIFY(setProgramClock(AlarmAt.addSecs(-5)));
    const QString notAgain = QStringLiteral("Button 1: daily alarm at 20:30 not fired again");
    QVERIFY2(waitUntil([&] {
                 return simLines(rig.sim, CommandWrite) > 1 ||
                        !rig.install.logLines().filter(notAgain).isEmpty();
             }),
             rig.program.diagnostics().constData());
    QVERIFY2(!rig.install.logLines().filter(QStringLiteral("Clock stepped back by")).isEmpty(),
             rig.program.diagnostics().constData());
    QVERIFY2(rig.program.terminate(), rig.program.diagnostics().constData());
    QCOMPARE(simLines(rig.sim, CommandWrite), 1);
}

QTEST_GUILESS_MAIN(AlarmClockStepTest)
#include "tst_alarmclockstep.moc"
