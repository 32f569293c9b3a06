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
};

QTEST_GUILESS_MAIN(ButtonsSetupTest)
#include "tst_buttonssetup.moc"
