// The alarm check of the extra buttons, tick by tick with a given clock.

#include "base/datetimevalue.h"
#include "commands/extrabuttons.h"

#include <QTest>

namespace {

QDateTime at(int hour, int minute, int second, QDate day = QDate(2010, 9, 14)) {
    return QDateTime(day, QTime(hour, minute, second));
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

        buttons.AlarmTimer(at(8, 29, 59), cycle.dispatcher());
        QVERIFY(cycle.dispatched.isEmpty());
        buttons.AlarmTimer(at(8, 30, 1), cycle.dispatcher());
        QCOMPARE(cycle.dispatched, QList<int>{3});
        cycle.complete(buttons);
        // Later ticks of the same minute do not fire again.
        buttons.AlarmTimer(at(8, 30, 4), cycle.dispatcher());
        buttons.AlarmTimer(at(8, 30, 58), cycle.dispatcher());
        QCOMPARE(cycle.dispatched.size(), 1);
        // The latch rests after the minute; the next day fires again.
        buttons.AlarmTimer(at(8, 31, 0), cycle.dispatcher());
        QVERIFY(!buttons.Flags[2].DailyAlarmLatch);
        buttons.AlarmTimer(at(8, 30, 2, QDate(2010, 9, 15)), cycle.dispatcher());
        QCOMPARE(cycle.dispatched.size(), 2);
    }

    void outstandingCommand_keepsTheLatch_untilItIsCompleted() {
        ExtraButtons buttons;
        buttons.Buttons[0].DailyAlarm = true;
        buttons.Buttons[0].AlarmHours = 8;
        buttons.Buttons[0].AlarmMinutes = 30;
        FakeCycle cycle;
        buttons.AlarmTimer(at(8, 30, 0), cycle.dispatcher());
        buttons.AlarmTimer(at(8, 31, 0), cycle.dispatcher());
        QVERIFY(buttons.Flags[0].DailyAlarmLatch);
        QVERIFY(buttons.Flags[0].AlarmFired);
        cycle.complete(buttons);
        buttons.AlarmTimer(at(8, 31, 2), cycle.dispatcher());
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
        buttons.AlarmTimer(at(8, 30, 1), cycle.dispatcher());
        QCOMPARE(cycle.dispatched, QList<int>{3});
        if (!outstanding)
            cycle.complete(buttons);

        record.DailyAlarm = false;
        record.OneTimeAlarm = false;
        buttons.AlarmTimer(at(8, 30, 30), cycle.dispatcher());
        if (outstanding) {
            // The command being sent keeps the latch that names its alarm.
            QVERIFY(daily ? buttons.Flags[2].DailyAlarmLatch : buttons.Flags[2].OneTimeAlarmLatch);
            cycle.complete(buttons);
        }
        buttons.AlarmTimer(at(8, 31, 0), cycle.dispatcher());
        record.OneTimeAlarm = true;
        record.DateTime = toDateTimeValue(at(8, 40, 0));
        buttons.AlarmTimer(at(8, 39, 0), cycle.dispatcher());
        buttons.AlarmTimer(at(8, 40, 1), cycle.dispatcher());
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
        buttons.AlarmTimer(at(8, 30, 1), cycle.dispatcher());
        QCOMPARE(cycle.dispatched, QList<int>{2});
        if (!outstanding)
            cycle.complete(buttons);

        if (moved) {
            record.AlarmMinutes = 31;
            record.DateTime = toDateTimeValue(at(8, 31, 0));
        }
        buttons.AlarmTimer(at(8, 30, 40), cycle.dispatcher());
        if (outstanding)
            cycle.complete(buttons);
        buttons.AlarmTimer(at(8, 30, 43), cycle.dispatcher());
        buttons.AlarmTimer(at(8, 31, 1), cycle.dispatcher());
        QCOMPARE(cycle.dispatched, moved ? (QList<int>{2, 2}) : QList<int>{2});
    }

    void oneTimeAlarm_firesInItsMinuteOnly_andNeverAgain() {
        ExtraButtons buttons;
        buttons.Buttons[4].OneTimeAlarm = true;
        buttons.Buttons[4].DateTime = toDateTimeValue(at(15, 0, 0));
        FakeCycle cycle;
        buttons.AlarmTimer(at(14, 59, 59), cycle.dispatcher());
        buttons.AlarmTimer(at(15, 0, 2), cycle.dispatcher());
        QCOMPARE(cycle.dispatched, QList<int>{5});
        cycle.complete(buttons);
        buttons.AlarmTimer(at(15, 0, 30), cycle.dispatcher());
        buttons.AlarmTimer(at(15, 1, 1), cycle.dispatcher());
        QVERIFY(!buttons.Flags[4].OneTimeAlarmLatch);
        buttons.AlarmTimer(at(15, 0, 1, QDate(2010, 9, 15)), cycle.dispatcher());
        QCOMPARE(cycle.dispatched.size(), 1);
        QVERIFY(buttons.Buttons[4].OneTimeAlarm);
    }

    void twoButtonsAtOneTime_goOneAfterTheOther_inButtonOrder() {
        ExtraButtons buttons;
        for (const int index : {5, 1}) {
            buttons.Buttons[index].DailyAlarm = true;
            buttons.Buttons[index].AlarmHours = 6;
            buttons.Buttons[index].AlarmMinutes = 0;
        }
        FakeCycle cycle;
        buttons.AlarmTimer(at(6, 0, 1), cycle.dispatcher());
        QCOMPARE(cycle.dispatched, QList<int>{2});
        buttons.AlarmTimer(at(6, 0, 3), cycle.dispatcher());
        QCOMPARE(cycle.dispatched, QList<int>{2});
        cycle.complete(buttons);
        buttons.AlarmTimer(at(6, 0, 6), cycle.dispatcher());
        QCOMPARE(cycle.dispatched, (QList<int>{2, 6}));
    }

    void alarmTimes_outsideTheClock_neverMatch_andOtherButtonNumbersAreIgnored() {
        ExtraButtons buttons;
        buttons.Buttons[0].DailyAlarm = true;
        buttons.Buttons[0].AlarmHours = 65535;
        buttons.Buttons[0].AlarmMinutes = 61;
        FakeCycle cycle;
        for (int minute = 0; minute < 60; ++minute)
            buttons.AlarmTimer(at(23, minute, 0), cycle.dispatcher());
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
        for (const QDateTime& tick : ticks) {
            for (const ExtraButtons::SkippedAlarm& skipped :
                 buttons.AlarmTimer(tick, cycle.dispatcher()))
                lines << skipped.logText();
        }
        QCOMPARE(lines, logged);
        QCOMPARE(cycle.dispatched.size(), fired);
    }

    void unknownCommand_hasNoAlarms() {
        ExtraButtons buttons;
        buttons.Buttons[0].DailyAlarm = true;
        buttons.Buttons[0].AlarmHours = 8;
        buttons.Buttons[0].AlarmMinutes = 30;
        buttons.Buttons[0].Command = 24;
        FakeCycle cycle;
        QVERIFY(buttons.AlarmTimer(at(8, 29, 0), cycle.dispatcher()).empty());
        QVERIFY(buttons.AlarmTimer(at(8, 30, 1), cycle.dispatcher()).empty());
        QVERIFY(buttons.AlarmTimer(at(8, 45, 0), cycle.dispatcher()).empty());
        QVERIFY(cycle.dispatched.isEmpty());
        QVERIFY(!buttons.Flags[0].AlarmFired);
        QVERIFY(!buttons.Flags[0].DailyAlarmLatch);
    }
};

QTEST_GUILESS_MAIN(ExtraButtonsTest)
#include "tst_extrabuttons.moc"
