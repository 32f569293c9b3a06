// The alarm check of the extra buttons, tick by tick with given clocks: the wall clock the alarms
// are set in, and the monotonic clock that tells how much time really passed.

#include "base/appsettings.h"
#include "base/datetimevalue.h"
#include "commands/extrabuttons.h"

#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

namespace {

QDateTime at(int hour, int minute, int second, QDate day = QDate(2010, 9, 14)) {
    return QDateTime(day, QTime(hour, minute, second));
}

// A reading of a wall clock that nobody sets: the monotonic clock runs with it.
ClockReading kept(const QDateTime& wall) {
    return {wall, wall.toMSecsSinceEpoch()};
}

// A poll cycle that takes one command at a time until it is completed.
struct FakeCycle {
    QList<int> dispatched; // buttons, in dispatch order
    bool sending = false;

    ExtraButtons::DispatchCommand dispatcher() {
        return [this](int button, qint32) {
            if (sending)
                return false;
            sending = true;
            dispatched.append(button);
            return true;
        };
    }
    void complete(ExtraButtons& buttons) {
        buttons.clearAlarmFired(dispatched.last());
        sending = false;
    }
};

// A day of the program against a wall clock that is stepped, changes its offset for daylight
// saving, or stops with the computer asleep, and a monotonic clock that keeps true time. The Alarm
// timer ticks every 2.5 s of true time; a command dispatched goes out and is completed by the next
// tick. Every alarm that fires is written to the configuration file at once, as the program does;
// a restart reads the buttons back from it.
class SimulatedDay {
public:
    SimulatedDay(const QTimeZone& zone, const buttons_t& button, const QString& iniPath)
        : m_zone(zone)
        , m_iniPath(iniPath) {
        m_settings.Buttons[0] = button;
        m_buttons.Buttons = m_settings.Buttons;
        QVERIFY(saveSettings(m_iniPath, m_settings).isEmpty());
    }

    // A day of true time around `alarm` (the clock's face time of the alarm's minute), with
    // `events` when the wall clock first shows their time on the alarm's date ("+" for the day
    // after): "20:33:00 step -180" (seconds), "20:30:30 restart" (closed in order, every setting
    // written), "20:30:30 kill" (nothing written at the end), "20:29:00 sleep 600".
    void run(const QDateTime& alarm, const QStringList& events) {
        QStringList pending = events;
        const qint64 start = QDateTime(alarm.date(), alarm.time(), m_zone).toMSecsSinceEpoch();
        const qint64 halfDay = 12 * 3600 * 1000;
        for (qint64 trueMs = start - halfDay; trueMs < start + halfDay; trueMs += 2500) {
            QDateTime wall = QDateTime::fromMSecsSinceEpoch(trueMs + m_stepMs, m_zone);
            for (qsizetype i = 0; i < pending.size();) {
                const QStringList words = pending[i].split(u' ');
                const bool nextDay = words[0].startsWith(u'+');
                const QDateTime when(
                    alarm.date().addDays(nextDay ? 1 : 0),
                    QTime::fromString(words[0].mid(nextDay ? 1 : 0), QStringLiteral("HH:mm:ss")),
                    Qt::UTC);
                if (faceTime(wall) < when) {
                    ++i;
                    continue;
                }
                pending.removeAt(i);
                if (words[1] == u"step")
                    m_stepMs += words[2].toLongLong() * 1000;
                else if (words[1] == u"sleep")
                    trueMs += words[2].toLongLong() * 1000;
                else
                    restart(words[1] == u"restart");
                wall = QDateTime::fromMSecsSinceEpoch(trueMs + m_stepMs, m_zone);
            }
            tick({wall, trueMs});
        }
        QVERIFY2(pending.isEmpty(), qPrintable(pending.join(u", ")));
    }

    QStringList commands; // the wall clock's time of each command sent
    QStringList log;

private:
    void tick(const ClockReading& now) {
        if (m_sending)
            m_buttons.clearAlarmFired(1);
        m_sending = false;
        const ExtraButtons::AlarmCheck check = m_buttons.checkAlarms(now, [&](int, qint32) {
            m_sending = true;
            commands << now.wall.toString(QStringLiteral("dd.MM HH:mm:ss t"));
            return true;
        });
        log << check.log;
        for (const int n : check.fired)
            QVERIFY(writeAlarmState(m_iniPath, n, m_buttons.Buttons[size_t(n - 1)]).isEmpty());
    }
    void restart(bool inOrder) {
        if (inOrder) {
            m_settings.Buttons = m_buttons.Buttons;
            QVERIFY(saveSettings(m_iniPath, m_settings).isEmpty());
        }
        m_buttons = ExtraButtons();
        m_buttons.Buttons = loadSettings(m_iniPath, QDate(2026, 1, 1)).settings.Buttons;
    }

    QTimeZone m_zone;
    QString m_iniPath;
    AppSettings m_settings;
    ExtraButtons m_buttons;
    qint64 m_stepMs = 0; // how far the wall clock was stepped in all
    bool m_sending = false;
};

} // namespace

class ExtraButtonsTest : public QObject {
    Q_OBJECT

private slots:
    void dailyAlarm_firesOncePerDay_andWaitsForItsCommand() {
        ExtraButtons buttons;
        buttons.Buttons[2].DailyAlarm = true;
        buttons.Buttons[2].AlarmHours = 8;
        buttons.Buttons[2].AlarmMinutes = 30;
        buttons.Buttons[2].Command = 6;
        FakeCycle cycle;

        buttons.checkAlarms(kept(at(8, 29, 59)), cycle.dispatcher());
        QVERIFY(cycle.dispatched.isEmpty());
        buttons.checkAlarms(kept(at(8, 30, 1)), cycle.dispatcher());
        QCOMPARE(cycle.dispatched, QList<int>{3});
        cycle.complete(buttons);
        // Later ticks of the same minute do not fire again.
        buttons.checkAlarms(kept(at(8, 30, 4)), cycle.dispatcher());
        buttons.checkAlarms(kept(at(8, 30, 58)), cycle.dispatcher());
        QCOMPARE(cycle.dispatched.size(), 1);
        // The latch rests after the minute; the next day fires again.
        buttons.checkAlarms(kept(at(8, 31, 0)), cycle.dispatcher());
        QVERIFY(!buttons.Flags[2].DailyAlarmLatch);
        buttons.checkAlarms(kept(at(8, 30, 2, QDate(2010, 9, 15))), cycle.dispatcher());
        QCOMPARE(cycle.dispatched.size(), 2);
    }

    void firingRememberedFromAWrongClock_doesNotHoldTodaysAlarm() {
        // The clock stood years ahead when the alarm last fired; once it is put right the alarm
        // fires on the clock's date again instead of waiting for that date to come.
        ExtraButtons buttons;
        buttons.Buttons[0].DailyAlarm = true;
        buttons.Buttons[0].AlarmHours = 8;
        buttons.Buttons[0].AlarmMinutes = 30;
        buttons.Buttons[0].DailyAlarmFired =
            plainValue(QDateTime(QDate(2099, 9, 14), QTime(8, 30), Qt::UTC));
        FakeCycle cycle;
        buttons.checkAlarms(kept(at(8, 29, 59)), cycle.dispatcher());
        buttons.checkAlarms(kept(at(8, 30, 1)), cycle.dispatcher());
        QCOMPARE(cycle.dispatched, QList<int>{1});
    }

    void outstandingCommand_keepsTheLatch_untilItIsCompleted() {
        ExtraButtons buttons;
        buttons.Buttons[0].DailyAlarm = true;
        buttons.Buttons[0].AlarmHours = 8;
        buttons.Buttons[0].AlarmMinutes = 30;
        FakeCycle cycle;
        buttons.checkAlarms(kept(at(8, 30, 0)), cycle.dispatcher());
        buttons.checkAlarms(kept(at(8, 31, 0)), cycle.dispatcher());
        QVERIFY(buttons.Flags[0].DailyAlarmLatch);
        QVERIFY(buttons.Flags[0].AlarmFired);
        cycle.complete(buttons);
        buttons.checkAlarms(kept(at(8, 31, 2)), cycle.dispatcher());
        QVERIFY(!buttons.Flags[0].DailyAlarmLatch);
        QCOMPARE(cycle.dispatched.size(), 1);
    }

    // The operator switches off an alarm that has fired (its command completed, or still
    // outstanding), and later arms a one-time alarm for 08:40: the latch rests once the command
    // is done, and the new alarm fires in its minute, named as the one-time alarm.
    void switchedOffAlarm_releasesItsLatch_onceItsCommandIsDone_data() {
        QTest::addColumn<bool>("daily"); // the alarm switched off
        QTest::addColumn<bool>("outstanding");
        QTest::newRow("daily, command completed") << true << false;
        QTest::newRow("daily, command outstanding") << true << true;
        QTest::newRow("one-time, command completed") << false << false;
        QTest::newRow("one-time, command outstanding") << false << true;
    }

    void switchedOffAlarm_releasesItsLatch_onceItsCommandIsDone() {
        QFETCH(bool, daily);
        QFETCH(bool, outstanding);
        ExtraButtons buttons;
        buttons_t& record = buttons.Buttons[2];
        record.DailyAlarm = daily;
        record.AlarmHours = 8;
        record.AlarmMinutes = 30;
        record.OneTimeAlarm = !daily;
        record.DateTime = toDateTimeValue(at(8, 30, 0));
        FakeCycle cycle;
        buttons.checkAlarms(kept(at(8, 30, 1)), cycle.dispatcher());
        QCOMPARE(cycle.dispatched, QList<int>{3});
        if (!outstanding)
            cycle.complete(buttons);

        record.DailyAlarm = false;
        record.OneTimeAlarm = false;
        buttons.checkAlarms(kept(at(8, 30, 30)), cycle.dispatcher());
        if (outstanding) {
            // The command being sent keeps the latch that names its alarm.
            QVERIFY(daily ? buttons.Flags[2].DailyAlarmLatch : buttons.Flags[2].OneTimeAlarmLatch);
            cycle.complete(buttons);
        }
        buttons.checkAlarms(kept(at(8, 31, 0)), cycle.dispatcher());
        record.OneTimeAlarm = true;
        record.DateTime = toDateTimeValue(at(8, 40, 0));
        buttons.checkAlarms(kept(at(8, 39, 0)), cycle.dispatcher());
        buttons.checkAlarms(kept(at(8, 40, 1)), cycle.dispatcher());
        QCOMPARE(cycle.dispatched, (QList<int>{3, 3}));
        QVERIFY(!buttons.Flags[2].DailyAlarmLatch);
        QVERIFY(buttons.Flags[2].OneTimeAlarmLatch);
    }

    // An alarm that has fired is moved to a later minute (its command completed, or completed
    // only after the move): it fires again at its new minute instead of being held by the latch
    // of the old one. Unchanged, it does not fire twice.
    void movedAlarm_firesAtItsNewMinute_data() {
        QTest::addColumn<bool>("daily");
        QTest::addColumn<bool>("outstanding"); // the command still being sent when it is moved
        QTest::addColumn<bool>("moved");
        QTest::newRow("daily moved") << true << false << true;
        QTest::newRow("daily moved while its command is sent") << true << true << true;
        QTest::newRow("daily left as it was") << true << false << false;
        QTest::newRow("one-time moved") << false << false << true;
        QTest::newRow("one-time moved while its command is sent") << false << true << true;
        QTest::newRow("one-time left as it was") << false << false << false;
    }

    void movedAlarm_firesAtItsNewMinute() {
        QFETCH(bool, daily);
        QFETCH(bool, outstanding);
        QFETCH(bool, moved);
        ExtraButtons buttons;
        buttons_t& record = buttons.Buttons[1];
        record.DailyAlarm = daily;
        record.OneTimeAlarm = !daily;
        record.AlarmHours = 8;
        record.AlarmMinutes = 30;
        record.DateTime = toDateTimeValue(at(8, 30, 0));
        FakeCycle cycle;
        buttons.checkAlarms(kept(at(8, 30, 1)), cycle.dispatcher());
        QCOMPARE(cycle.dispatched, QList<int>{2});
        if (!outstanding)
            cycle.complete(buttons);

        if (moved) {
            // A one-time alarm unticks itself as it fires: moving it means arming it again.
            record.AlarmMinutes = 31;
            record.OneTimeAlarm = !daily;
            record.DateTime = toDateTimeValue(at(8, 31, 0));
        }
        buttons.checkAlarms(kept(at(8, 30, 40)), cycle.dispatcher());
        if (outstanding)
            cycle.complete(buttons);
        buttons.checkAlarms(kept(at(8, 30, 43)), cycle.dispatcher());
        buttons.checkAlarms(kept(at(8, 31, 1)), cycle.dispatcher());
        QCOMPARE(cycle.dispatched, moved ? (QList<int>{2, 2}) : QList<int>{2});
    }

    void oneTimeAlarm_firesInItsMinuteOnly_unticksItself_andNeverAgain() {
        ExtraButtons buttons;
        buttons.Buttons[4].OneTimeAlarm = true;
        buttons.Buttons[4].DateTime = toDateTimeValue(at(15, 0, 0));
        FakeCycle cycle;
        buttons.checkAlarms(kept(at(14, 59, 59)), cycle.dispatcher());
        const ExtraButtons::AlarmCheck fired =
            buttons.checkAlarms(kept(at(15, 0, 2)), cycle.dispatcher());
        QCOMPARE(cycle.dispatched, QList<int>{5});
        QCOMPARE(fired.fired, std::vector<int>{5});
        QVERIFY(!buttons.Buttons[4].OneTimeAlarm);
        // Until its command is completed, the latch still names the alarm that fired.
        QVERIFY(buttons.buttonAlarm(5)->flags.OneTimeAlarmLatch);
        QCOMPARE(buttons.buttonAlarm(5)->DateTime,
                 QDateTime(at(15, 0, 0).date(), QTime(15, 0), Qt::UTC));
        cycle.complete(buttons);
        buttons.checkAlarms(kept(at(15, 0, 30)), cycle.dispatcher());
        buttons.checkAlarms(kept(at(15, 1, 1)), cycle.dispatcher());
        QVERIFY(!buttons.Flags[4].OneTimeAlarmLatch);
        buttons.checkAlarms(kept(at(15, 0, 1, QDate(2010, 9, 15))), cycle.dispatcher());
        QCOMPARE(cycle.dispatched.size(), 1);
    }

    void twoButtonsAtOneTime_goOneAfterTheOther_inButtonOrder() {
        ExtraButtons buttons;
        for (const int index : {5, 1}) {
            buttons.Buttons[index].DailyAlarm = true;
            buttons.Buttons[index].AlarmHours = 6;
            buttons.Buttons[index].AlarmMinutes = 0;
        }
        FakeCycle cycle;
        buttons.checkAlarms(kept(at(6, 0, 1)), cycle.dispatcher());
        QCOMPARE(cycle.dispatched, QList<int>{2});
        buttons.checkAlarms(kept(at(6, 0, 3)), cycle.dispatcher());
        QCOMPARE(cycle.dispatched, QList<int>{2});
        cycle.complete(buttons);
        buttons.checkAlarms(kept(at(6, 0, 6)), cycle.dispatcher());
        QCOMPARE(cycle.dispatched, (QList<int>{2, 6}));
    }

    void alarmTimes_outsideTheClock_neverMatch_andOtherButtonNumbersAreIgnored() {
        ExtraButtons buttons;
        buttons.Buttons[0].DailyAlarm = true;
        buttons.Buttons[0].AlarmHours = 65535;
        buttons.Buttons[0].AlarmMinutes = 61;
        FakeCycle cycle;
        for (int minute = 0; minute < 60; ++minute)
            buttons.checkAlarms(kept(at(23, minute, 0)), cycle.dispatcher());
        QVERIFY(cycle.dispatched.isEmpty());
        QVERIFY(!buttons.buttonAlarm(0));
        QVERIFY(!buttons.buttonAlarm(9));
        buttons.clearAlarmFired(9);
        QCOMPARE(buttons.buttonAlarm(1)->AlarmHours, 65535);
    }

    // An alarm minute that no tick fell into (the check was stopped while the buttons were set
    // up) is reported once, with its button and time; closing within the minute still fires.
    void skippedAlarms_data() {
        QTest::addColumn<bool>("daily");
        QTest::addColumn<QList<QDateTime>>("ticks");
        QTest::addColumn<QStringList>("logged");
        QTest::addColumn<int>("fired");
        const QString daily =
            QStringLiteral("Button 3: daily alarm at 08:30 skipped, the alarm check did not run in "
                           "that minute.");
        QTest::newRow("daily: the whole minute without a tick")
            << true << QList<QDateTime>{at(8, 29, 58), at(8, 31, 0)} << QStringList{daily} << 0;
        QTest::newRow("daily: a tick late in the minute fires it")
            << true << QList<QDateTime>{at(8, 28, 0), at(8, 30, 59)} << QStringList{} << 1;
        QTest::newRow("daily: fired, then a gap: nothing skipped")
            << true << QList<QDateTime>{at(8, 30, 1), at(8, 45, 0)} << QStringList{} << 1;
        QTest::newRow("daily: two days without a tick: reported once")
            << true << QList<QDateTime>{at(7, 0, 0), at(9, 0, 0, QDate(2010, 9, 16))}
            << QStringList{daily} << 0;
        QTest::newRow("one-time: its minute without a tick")
            << false << QList<QDateTime>{at(14, 58, 0), at(15, 5, 0)}
            << QStringList{QStringLiteral("Button 3: one-time alarm at 14.09.2010 15:00 skipped, "
                                          "the alarm check did not run in that minute.")}
            << 0;
        QTest::newRow("one-time: the gap ends before its minute")
            << false << QList<QDateTime>{at(14, 50, 0), at(14, 59, 30), at(15, 0, 1)}
            << QStringList{} << 1;
    }

    void skippedAlarms() {
        QFETCH(bool, daily);
        QFETCH(QList<QDateTime>, ticks);
        QFETCH(QStringList, logged);
        QFETCH(int, fired);
        ExtraButtons buttons;
        buttons_t& record = buttons.Buttons[2];
        record.DailyAlarm = daily;
        record.AlarmHours = 8;
        record.AlarmMinutes = 30;
        record.OneTimeAlarm = !daily;
        record.DateTime = toDateTimeValue(at(15, 0, 0));
        FakeCycle cycle;
        QStringList lines;
        for (const QDateTime& tick : ticks)
            lines << buttons.checkAlarms(kept(tick), cycle.dispatcher()).log;
        QCOMPARE(lines, logged);
        QCOMPARE(cycle.dispatched.size(), fired);
    }

    // Each alarm's command goes out once or the log says it was skipped: never twice, never
    // silently lost, whatever the wall clock does. Times are the wall clock's, in Berlin.
    void clockSteps_overADay_eachAlarmOnceOrLoggedSkipped_data() {
        QTest::addColumn<bool>("daily");
        QTest::addColumn<QDate>("day");
        QTest::addColumn<QTime>("alarm");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<int>("sent");
        QTest::addColumn<QStringList>("logged"); // lines the log must hold, among others

        const QDate day(2026, 9, 14);
        const QDate summerEnds(2026, 10, 25);
        const QDate summerBegins(2026, 3, 29);
        const QTime evening(20, 30);
        const auto notAgain = [](const QString& time, const QString& firedFor) {
            return QStringLiteral("Button 1: daily alarm at %1 not fired again; it fired for %2 "
                                  "already.")
                .arg(time, firedFor);
        };
        const QString backThree =
            QStringLiteral("Clock stepped back by 3 min 0 s, to 14.09.2026 20:30:00.");
        const QString backHour =
            QStringLiteral("Clock stepped back by 1 h 5 min 0 s, to 14.09.2026 19:35:00.");
        const QString summerEnd =
            QStringLiteral("Local time changed from UTC+02:00 to UTC+01:00 at 25.10.2026 02:00:00 "
                           "(daylight saving time or another time zone).");
        const QString summerBegin =
            QStringLiteral("Local time changed from UTC+01:00 to UTC+02:00 at 29.03.2026 03:00:00 "
                           "(daylight saving time or another time zone).");
        const QString firedLate = QStringLiteral(
            "Button 1: %1 alarm at %2 fired late, at %3; the local time jumped over its minute.");

        for (const bool daily : {true, false}) {
            const QString kind = daily ? QStringLiteral("daily: ") : QStringLiteral("one-time: ");
            const auto row = [&](const char* name) -> QTestData& {
                return QTest::newRow(qPrintable(kind + QLatin1String(name))) << daily;
            };
            const auto onlyDaily = [&](const QStringList& lines) {
                return daily ? lines : QStringList{};
            };
            const QString evenOnce =
                daily ? QStringLiteral("20:30") : QStringLiteral("14.09.2026 20:30");

            row("the clock keeps time") << day << evening << QStringList{} << 1 << QStringList{};
            row("back 3 min after the alarm")
                << day << evening << QStringList{QStringLiteral("20:33:00 step -180")} << 1
                << QStringList{backThree} +
                       onlyDaily(
                           {notAgain(QStringLiteral("20:30"), QStringLiteral("14.09.2026 20:30"))});
            row("back 65 min after the alarm")
                << day << evening << QStringList{QStringLiteral("20:40:00 step -3900")} << 1
                << QStringList{backHour} +
                       onlyDaily(
                           {notAgain(QStringLiteral("20:30"), QStringLiteral("14.09.2026 20:30"))});
            row("back over midnight after a late alarm")
                << day << QTime(23, 58) << QStringList{QStringLiteral("+00:05:00 step -600")} << 1
                << QStringList{};
            row("daylight saving ends: 02:01 comes twice")
                << summerEnds << QTime(2, 1) << QStringList{} << 1
                << QStringList{summerEnd} +
                       onlyDaily(
                           {notAgain(QStringLiteral("02:01"), QStringLiteral("25.10.2026 02:01"))});
            row("daylight saving ends, restarted in the repeated hour")
                << summerEnds << QTime(2, 1) << QStringList{QStringLiteral("02:30:00 kill")} << 1
                << onlyDaily(
                       {notAgain(QStringLiteral("02:01"), QStringLiteral("25.10.2026 02:01"))});
            row("daylight saving begins: 02:30 never shows")
                << summerBegins << QTime(2, 30) << QStringList{} << 1
                << QStringList{
                       summerBegin,
                       firedLate.arg(daily ? QStringLiteral("daily") : QStringLiteral("one-time"),
                                     daily ? QStringLiteral("02:30")
                                           : QStringLiteral("29.03.2026 02:30"),
                                     QStringLiteral("03:00:00"))};
            row("forward 2 min over the minute: late")
                << day << evening << QStringList{QStringLiteral("20:29:30 step 120")} << 1
                << QStringList{
                       QStringLiteral("Clock stepped forward by 2 min 0 s, to 14.09.2026 "
                                      "20:31:30."),
                       firedLate.arg(daily ? QStringLiteral("daily") : QStringLiteral("one-time"),
                                     evenOnce, QStringLiteral("20:31:30"))};
            row("forward 65 min over the minute: skipped")
                << day << evening << QStringList{QStringLiteral("20:00:00 step 3900")} << 0
                << QStringList{
                       QStringLiteral("Button 1: %1 alarm at %2 skipped, the local time "
                                      "jumped over that minute.")
                           .arg(daily ? QStringLiteral("daily") : QStringLiteral("one-time"),
                                evenOnce)};
            row("asleep over the minute: skipped")
                << day << evening << QStringList{QStringLiteral("20:29:00 sleep 600")} << 0
                << QStringList{
                       QStringLiteral("Button 1: %1 alarm at %2 skipped, the alarm check "
                                      "did not run in that minute.")
                           .arg(daily ? QStringLiteral("daily") : QStringLiteral("one-time"),
                                evenOnce)};
            row("restarted within the minute")
                << day << evening << QStringList{QStringLiteral("20:30:30 restart")} << 1
                << onlyDaily(
                       {notAgain(QStringLiteral("20:30"), QStringLiteral("14.09.2026 20:30"))});
            row("killed after the alarm, then back 3 min")
                << day << evening
                << QStringList{QStringLiteral("20:31:00 kill"),
                               QStringLiteral("20:33:00 step -180")}
                << 1 << QStringList{backThree};
            row("closed, then back 3 min") << day << evening
                                           << QStringList{QStringLiteral("20:31:00 restart"),
                                                          QStringLiteral("20:33:00 step -180")}
                                           << 1 << QStringList{backThree};
        }
    }

    void clockSteps_overADay_eachAlarmOnceOrLoggedSkipped() {
        QFETCH(bool, daily);
        QFETCH(QDate, day);
        QFETCH(QTime, alarm);
        QFETCH(QStringList, events);
        QFETCH(int, sent);
        QFETCH(QStringList, logged);
        const QTimeZone berlin("Europe/Berlin");
        // Summer time 2026 from 29 March 01:00 UTC to 25 October 01:00 UTC.
        const QDateTime summerFrom(QDate(2026, 3, 29), QTime(1, 0), Qt::UTC);
        const QDateTime summerTo(QDate(2026, 10, 25), QTime(1, 0), Qt::UTC);
        if (!berlin.isValid() ||
            berlin.nextTransition(summerFrom.addSecs(-1)).atUtc != summerFrom ||
            berlin.nextTransition(summerTo.addSecs(-1)).atUtc != summerTo)
            QSKIP("no time zone data for Europe/Berlin in 2026 here");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());

        buttons_t button = defaultButton(1);
        button.DailyAlarm = daily;
        button.AlarmHours = quint16(alarm.hour());
        button.AlarmMinutes = quint16(alarm.minute());
        button.OneTimeAlarm = !daily;
        button.DateTime = plainValue(QDateTime(day, alarm, Qt::UTC));
        SimulatedDay run(berlin, button, dir.filePath(QStringLiteral("kdm.ini")));
        run.run(QDateTime(day, alarm, Qt::UTC), events);

        const QString what = QStringLiteral("commands at: %1\nlog:\n%2")
                                 .arg(run.commands.join(u", "), run.log.join(u'\n'));
        QVERIFY2(run.commands.size() == sent, qPrintable(what));
        for (const QString& line : logged)
            QVERIFY2(run.log.contains(line),
                     qPrintable(line + QStringLiteral("\nnot in\n") + what));
        const qsizetype skipped = run.log.filter(QStringLiteral(" skipped, ")).size();
        QVERIFY2(run.commands.size() + skipped == 1, qPrintable(what));
    }

    void unknownCommand_hasNoAlarms() {
        ExtraButtons buttons;
        buttons.Buttons[0].DailyAlarm = true;
        buttons.Buttons[0].AlarmHours = 8;
        buttons.Buttons[0].AlarmMinutes = 30;
        buttons.Buttons[0].Command = 24;
        FakeCycle cycle;
        QVERIFY(buttons.checkAlarms(kept(at(8, 29, 0)), cycle.dispatcher()).log.isEmpty());
        QVERIFY(buttons.checkAlarms(kept(at(8, 30, 1)), cycle.dispatcher()).log.isEmpty());
        QVERIFY(buttons.checkAlarms(kept(at(8, 45, 0)), cycle.dispatcher()).log.isEmpty());
        QVERIFY(cycle.dispatched.isEmpty());
        QVERIFY(!buttons.Flags[0].AlarmFired);
        QVERIFY(!buttons.Flags[0].DailyAlarmLatch);
    }
};

QTEST_GUILESS_MAIN(ExtraButtonsTest)
#include "tst_extrabuttons.moc"
