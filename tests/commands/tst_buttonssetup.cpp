// The working copy of "Настройка кнопок" without a window: the arithmetic of the one-time alarm's
// date and time, the daily time, the tab markers and "Скрыть все".
#include "commands/buttonssetup.h"
#include "samplebuttons.h"

#include <QTest>

class ButtonsSetupTest : public QObject {
    Q_OBJECT

private slots:
    void oneTimeAlarm_dateAndTimeChangeSeparately_data() {
        QTest::addColumn<double>("before");
        QTest::addColumn<QDate>("date"); // invalid: the time changes
        QTest::addColumn<QTime>("time");
        QTest::addColumn<double>("after");
        // 14.09.2010 15:00 is 40435.625.
        QTest::newRow("the date keeps 15:00")
            << 40435.625 << QDate(2011, 1, 2) << QTime() << 40545.625;
        QTest::newRow("the time keeps the date")
            << 40435.625 << QDate() << QTime(6, 30) << 40435.0 + 6.5 / 24;
        QTest::newRow("before 1899: the time of day is subtracted")
            << -1.25 << QDate() << QTime(18, 0) << -1.75;
        QTest::newRow("a date before 1899 keeps the time of day")
            << 0.25 << QDate(1899, 12, 29) << QTime() << -1.25;
    }

    void oneTimeAlarm_dateAndTimeChangeSeparately() {
        QFETCH(double, before);
        QFETCH(QDate, date);
        QFETCH(QTime, time);
        QFETCH(double, after);
        ButtonsSetup setup;
        ButtonRecords records{};
        records[4].DateTime = before;
        setup.CopyFromMainForm(records);
        setup.setTab(4);
        if (date.isValid())
            setup.setOnceDate(date);
        else
            setup.setOnceTime(time);
        QCOMPARE(setup.records()[4].DateTime, after);
        QCOMPARE(setup.records()[3].DateTime, 0.0);
    }

    void dailyTime_dropsSeconds() {
        ButtonsSetup setup;
        setup.setTab(2);
        setup.setDailyTime(QTime(7, 5, 31, 500));
        QCOMPARE(setup.records()[2].AlarmHours, quint16(7));
        QCOMPARE(setup.records()[2].AlarmMinutes, quint16(5));
    }

    void tabCaptions_andHideAll_touchOnlyShow() {
        ButtonsSetup setup;
        const ButtonRecords records = sampleButtons();
        setup.CopyFromMainForm(records);
        QCOMPARE(setup.tabCaption(0), QStringLiteral("1*"));
        QCOMPARE(setup.tabCaption(1), QStringLiteral("2"));
        setup.setTab(1);
        setup.setShow(true);
        QCOMPARE(setup.tabCaption(1), QStringLiteral("2*"));

        setup.hideAll();
        for (int k = 0; k < ExtraButtonCount; ++k) {
            QCOMPARE(setup.tabCaption(k), QString::number(k + 1));
            buttons_t expected = records[size_t(k)];
            expected.Show = false;
            QCOMPARE(setup.records()[size_t(k)], expected);
        }
    }

    // A daily time the clock never shows: the working copy has the alarm off at 00:00 with a note
    // for an armed one; the operator's own change of that alarm takes the note away.
    void hostileDailyTime_shownOffAtMidnight_withANoteUntilChanged() {
        ButtonRecords records = sampleButtons();
        records[1].AlarmHours = 24;
        records[1].AlarmMinutes = 0;
        records[2].AlarmMinutes = 60;
        records[2].DailyAlarm = false; // not armed: nothing to say
        ButtonsSetup setup;
        setup.CopyFromMainForm(records);
        for (const size_t k : {size_t(1), size_t(2)}) {
            buttons_t expected = records[k];
            expected.DailyAlarm = false;
            expected.AlarmHours = 0;
            expected.AlarmMinutes = 0;
            QCOMPARE(setup.records()[k], expected);
        }
        QCOMPARE(setup.records()[0], records[0]);
        QCOMPARE(setup.dailyAlarmNote(1),
                 QStringLiteral("Ежедневное нажатие выключено: в файле настроек было время 24:00, "
                                "которого нет на часах. Задайте время и включите его снова."));
        QVERIFY(setup.dailyAlarmNote(0).isEmpty());
        QVERIFY(setup.dailyAlarmNote(2).isEmpty());

        setup.setTab(1);
        setup.setDailyAlarm(false); // shown again as it is: still to be said
        QVERIFY(!setup.dailyAlarmNote(1).isEmpty());
        setup.setDailyAlarm(true);
        QVERIFY(setup.dailyAlarmNote(1).isEmpty());
    }

    // A one-time alarm the operator sets must be able to fire: its minute must not be over. One
    // left as it was (fired or missed long ago, and stored so) keeps nothing from being saved.
    void pastOneTimeAlarm_data() {
        QTest::addColumn<int>("tab");
        QTest::addColumn<bool>("tick");      // the operator ticks "Однократно" there
        QTest::addColumn<QDateTime>("at");   // and sets this moment (invalid: left as it was)
        QTest::addColumn<int>("refusedTab"); // -1: accepted
        const QDateTime now(QDate(2026, 12, 11), QTime(10, 30, 40));
        QTest::newRow("yesterday") << 0 << true << now.addDays(-1) << 0;
        QTest::newRow("the minute before")
            << 0 << true << QDateTime(now.date(), QTime(10, 29)) << 0;
        QTest::newRow("this minute: it still fires")
            << 0 << true << QDateTime(now.date(), QTime(10, 30)) << -1;
        QTest::newRow("the next minute") << 0 << true << QDateTime(now.date(), QTime(10, 31)) << -1;
        QTest::newRow("unticked, in the past") << 0 << false << now.addDays(-1) << -1;
        // The samples' one-time alarms of 2010 on tabs 5..8, untouched.
        QTest::newRow("only the old ones, untouched") << 5 << false << QDateTime() << -1;
        QTest::newRow("an old one moved, still in the past")
            << 5 << false << QDateTime(QDate(2011, 1, 1), QTime(8, 0)) << 5;
    }

    void pastOneTimeAlarm() {
        QFETCH(int, tab);
        QFETCH(bool, tick);
        QFETCH(QDateTime, at);
        QFETCH(int, refusedTab);
        const QDateTime now(QDate(2026, 12, 11), QTime(10, 30, 40));
        ButtonsSetup setup;
        setup.CopyFromMainForm(sampleButtons());
        setup.setTab(tab);
        if (tick)
            setup.setOneTimeAlarm(true);
        if (at.isValid()) {
            setup.setOnceDate(at.date());
            setup.setOnceTime(at.time());
        }
        const std::optional<ButtonsSetup::PastAlarm> past = setup.pastOneTimeAlarm(now);
        QCOMPARE(past ? past->tab : -1, refusedTab);
        if (past && refusedTab == 0)
            QCOMPARE(
                past->text,
                QStringLiteral("Кнопка 1: однократное нажатие назначено на %1, а это время уже "
                               "прошло, и нажатие не сработает. Задайте дату и время в "
                               "будущем или снимите флажок «Однократно».")
                    .arg(at.toString(QStringLiteral("dd.MM.yyyy HH:mm"))));
    }
};

QTEST_GUILESS_MAIN(ButtonsSetupTest)
#include "tst_buttonssetup.moc"
