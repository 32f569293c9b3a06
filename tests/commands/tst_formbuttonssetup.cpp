// "Настройка кнопок" driven as an operator would: the tabs and their markers, Cancel and the close
// box dropping the edits, the enabling rules, the pickers, "Скрыть все", OK.
#include "base/datetimevalue.h"
#include "commands/tformbuttonssetup.h"
#include "samplebuttons.h"
#include "support/boxcloser.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTimeEdit>

namespace {

QList<QIcon> icons() {
    QList<QIcon> list;
    for (int i = 0; i < 17; ++i) {
        QPixmap pixmap(32, 32);
        pixmap.fill(QColor::fromHsv(i * 20, 200, 200));
        list.append(QIcon(pixmap));
    }
    return list;
}

struct Dialog {
    explicit Dialog(const ButtonRecords& r = sampleButtons())
        : form(icons()) {
        form.showRecords(r);
        form.show();
        QApplication::setActiveWindow(&form);
        QVERIFY(QTest::qWaitForWindowActive(&form));
    }
    template <typename T> T* find(const char* name) {
        return form.findChild<T*>(QString::fromLatin1(name));
    }
    QTabBar* tabs() { return find<QTabBar>("buttonTabs"); }
    QCheckBox* show() { return find<QCheckBox>("cbShow"); }
    void chooseTab(int k) {
        QTest::mouseClick(tabs(), Qt::LeftButton, {}, tabs()->tabRect(k).center());
        QCOMPARE(tabs()->currentIndex(), k);
    }
    // A click on the box's label, as the operator clicks it.
    static void tick(QCheckBox* box) {
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    }
    QStringList captions() {
        QStringList list;
        for (int k = 0; k < tabs()->count(); ++k)
            list << tabs()->tabText(k);
        return list;
    }

    TFormButtonsSetup form;
};

} // namespace

class FormButtonsSetupTest : public QObject {
    Q_OBJECT

private slots:
    void contents() {
        Dialog d;
        QCOMPARE(d.form.windowTitle(), QStringLiteral("Настройка кнопок"));
        QCOMPARE(d.captions(), (QStringList{"1*", "2", "3*", "4", "5*", "6", "7*", "8"}));
        // A screen reader hears the records' "*" in words.
        for (int k = 0; k < 8; ++k) {
            QCOMPARE(d.tabs()->accessibleTabName(k),
                     QStringLiteral("Кнопка %1, %2")
                         .arg(k + 1)
                         .arg(k % 2 == 0 ? QStringLiteral("показана") : QStringLiteral("скрыта")));
        }
        auto* commands = d.find<QComboBox>("commandCombo");
        QCOMPARE(commands->count(), 24);
        QCOMPARE(commands->itemText(0), QStringLiteral("Старт Входа 1"));
        QCOMPARE(commands->itemText(23), QStringLiteral("Старт Входа 24"));
        auto* images = d.find<QComboBox>("imageCombo");
        QCOMPARE(images->count(), 15);
        QVERIFY(images->itemText(3).isEmpty());
        QVERIFY(!images->itemIcon(14).isNull());
        QCOMPARE(d.find<QTimeEdit>("dtpDaily")->displayFormat(), QStringLiteral("HH:mm"));
        QCOMPARE(d.find<QTimeEdit>("dtpOnceTime")->displayFormat(), QStringLiteral("HH:mm"));
        QVERIFY(d.find<QDateEdit>("dtpOnceDate")->calendarPopup());
    }

    // "Показывать кнопку" ticked on tab 4 and cancelled: the next opening shows the main window's
    // records again (the tab chosen stays).
    void cancelAndCloseBox_dropTheEdits() {
        Dialog d;
        d.chooseTab(3);
        QVERIFY(!d.show()->isChecked());
        Dialog::tick(d.show());
        QCOMPARE(d.tabs()->tabText(3), QStringLiteral("4*"));
        QTest::mouseClick(d.find<QPushButton>("ButtonCancel"), Qt::LeftButton);
        QVERIFY(!d.form.isVisible());
        QVERIFY(!d.form.accepted());

        d.form.showRecords(sampleButtons());
        d.form.show();
        QCOMPARE(d.tabs()->currentIndex(), 3);
        QCOMPARE(d.tabs()->tabText(3), QStringLiteral("4"));
        QVERIFY(!d.show()->isChecked());
        QCOMPARE(d.form.setup().records(), sampleButtons());

        // The close box drops them as well.
        Dialog::tick(d.show());
        d.form.close();
        QVERIFY(!d.form.accepted());
        d.form.showRecords(sampleButtons());
        QCOMPARE(d.form.setup().records(), sampleButtons());

        // OK hands the edit back.
        d.form.show();
        Dialog::tick(d.show());
        QTest::keyClick(d.tabs(), Qt::Key_Return);
        QVERIFY(d.form.accepted());
        QVERIFY((*d.form.accepted())[3].Show);
    }

    void enablingRules() {
        Dialog d;
        d.chooseTab(0);
        Dialog::tick(d.show()); // unticked
        for (const char* name : {"imageCombo", "nameEdit", "imageLabel", "nameLabel"})
            QVERIFY2(!d.find<QWidget>(name)->isEnabled(), name);
        for (const char* name : {"commandCombo", "commandLabel", "timerGroup", "cbOnce", "cbDaily"})
            QVERIFY2(d.find<QWidget>(name)->isEnabled(), name);
        QCOMPARE(d.tabs()->tabText(0), QStringLiteral("1"));
        QVERIFY(!d.form.setup().records()[0].Show);

        QVERIFY(!d.find<QWidget>("dtpOnceDate")->isEnabled()); // button 1: no one-time alarm
        Dialog::tick(d.find<QCheckBox>("cbOnce"));
        QVERIFY(d.find<QWidget>("dtpOnceDate")->isEnabled());
        QVERIFY(d.find<QWidget>("dtpOnceTime")->isEnabled());
        QVERIFY(d.form.setup().records()[0].OneTimeAlarm);
        Dialog::tick(d.find<QCheckBox>("cbDaily"));
        QVERIFY(!d.find<QWidget>("dtpDaily")->isEnabled());
        QVERIFY(!d.form.setup().records()[0].DailyAlarm);
    }

    // Values no control can show (an icon or command without an entry, a moment finer than the
    // pickers) survive every tab being shown. A daily time the clock never shows is the
    // exception: the alarm shows off at 00:00, and OK stores what is shown.
    void switchingTabs_changesNoRecord() {
        ButtonRecords r = sampleButtons();
        r[1].Image = 40;
        r[1].Command = 99;
        r[2].AlarmHours = 65535;
        Dialog d(r);
        for (const int k : {1, 2, 3, 4, 5, 6, 7, 0, 1})
            d.chooseTab(k);
        QCOMPARE(d.find<QComboBox>("imageCombo")->currentIndex(), -1);
        QCOMPARE(d.find<QComboBox>("commandCombo")->currentIndex(), -1);
        QTest::mouseClick(d.find<QPushButton>("ButtonOk"), Qt::LeftButton);
        r[2].DailyAlarm = false;
        r[2].AlarmHours = 0;
        r[2].AlarmMinutes = 0;
        QCOMPARE(*d.form.accepted(), r);
    }

    void pickersAndChoices() {
        Dialog d;
        d.chooseTab(4);
        // The daily time typed as 07:05.
        auto* daily = d.find<QTimeEdit>("dtpDaily");
        daily->setFocus();
        daily->setSelectedSection(QDateTimeEdit::HourSection);
        QTest::keyClicks(daily, QStringLiteral("0705"));
        QCOMPARE(d.form.setup().records()[4].AlarmHours, quint16(7));
        QCOMPARE(d.form.setup().records()[4].AlarmMinutes, quint16(5));

        // The one-time date keeps its time, the time keeps its date.
        const auto once = [&d] {
            return fromDateTimeValue(d.form.setup().records()[4].DateTime)
                .toString(QStringLiteral("dd.MM.yyyy HH:mm"));
        };
        d.find<QDateEdit>("dtpOnceDate")->setDate(QDate(2011, 3, 1));
        QCOMPARE(once(), QStringLiteral("01.03.2011 15:00"));
        d.find<QTimeEdit>("dtpOnceTime")->setTime(QTime(9, 10));
        QCOMPARE(once(), QStringLiteral("01.03.2011 09:10"));

        // Name, icon and command of the tab's button.
        auto* name = d.find<QLineEdit>("nameEdit");
        name->selectAll();
        QTest::keyClicks(name, QStringLiteral("Dosing 6"));
        auto* command = d.find<QComboBox>("commandCombo");
        command->setFocus();
        QTest::keyClick(command, Qt::Key_End);
        auto* image = d.find<QComboBox>("imageCombo");
        d.chooseTab(6);
        d.chooseTab(4);
        QCOMPARE(name->text(), QStringLiteral("Dosing 6"));
        image->setFocus();
        QTest::keyClick(image, Qt::Key_Home);
        const buttons_t& b = d.form.setup().records()[4];
        QCOMPARE(b.Name, QStringLiteral("Dosing 6"));
        QCOMPARE(b.Command, 23);
        QCOMPARE(b.Image, 0);
    }

    // A daily alarm from the file at 24:00 shows unticked at 00:00 with its note; ticking it
    // takes the note away, and OK stores what the dialog shows.
    void hostileDailyTime_shownOffWithANote_okStoresWhatIsShown() {
        ButtonRecords r = sampleButtons();
        r[2].AlarmHours = 24;
        r[2].AlarmMinutes = 0;
        Dialog d(r);
        d.chooseTab(2);
        auto* daily = d.find<QCheckBox>("cbDaily");
        auto* note = d.find<QLabel>("lDailyNote");
        QVERIFY(!daily->isChecked());
        QCOMPARE(d.find<QTimeEdit>("dtpDaily")->time(), QTime(0, 0));
        QVERIFY(note->isVisible());
        QVERIFY2(note->text().contains(QStringLiteral("24:00")), qPrintable(note->text()));
        QVERIFY(note->geometry().bottom() < d.find<QGroupBox>("timerGroup")->height());
        d.chooseTab(3);
        QVERIFY(!note->isVisible());
        d.chooseTab(2);
        Dialog::tick(daily);
        QVERIFY(!note->isVisible());
        QTest::mouseClick(d.find<QPushButton>("ButtonOk"), Qt::LeftButton);
        QVERIFY(d.form.accepted());
        QVERIFY(d.form.accepted()->at(2).DailyAlarm);
        QCOMPARE(d.form.accepted()->at(2).AlarmHours, quint16(0));
    }

    // A one-time alarm set to a minute already over: OK says so, shows that button's tab and
    // stays open; set in the future it goes through.
    void pastOneTimeAlarm_refusedByOk() {
        Dialog d;
        const QDateTime now(QDate(2026, 12, 11), QTime(10, 30, 40));
        d.form.setClock([now] { return now; });
        d.chooseTab(1);
        Dialog::tick(d.find<QCheckBox>("cbOnce"));
        auto* date = d.find<QDateEdit>("dtpOnceDate");
        date->setDate(QDate(2026, 12, 10));
        d.find<QTimeEdit>("dtpOnceTime")->setTime(QTime(10, 30));
        d.chooseTab(0);
        BoxCloser closer;
        QTest::mouseClick(d.find<QPushButton>("ButtonOk"), Qt::LeftButton);
        QTRY_COMPARE(closer.texts.size(), 1);
        QVERIFY2(closer.texts.first().startsWith(QStringLiteral("Кнопка 2: однократное нажатие "
                                                                "назначено на 10.12.2026 10:30")),
                 qPrintable(closer.texts.first()));
        QVERIFY(d.form.isVisible());
        QVERIFY(!d.form.accepted());
        QCOMPARE(d.tabs()->currentIndex(), 1);

        date->setDate(QDate(2026, 12, 12));
        QTest::mouseClick(d.find<QPushButton>("ButtonOk"), Qt::LeftButton);
        QVERIFY(!d.form.isVisible());
        QCOMPARE(fromDateTimeValue(d.form.accepted()->at(1).DateTime),
                 QDateTime(QDate(2026, 12, 12), QTime(10, 30)));
        QCOMPARE(closer.texts.size(), 1);
    }

    void hideAll_hidesEveryButton_andKeepsTheRest() {
        Dialog d;
        d.chooseTab(2);
        QTest::mouseClick(d.find<QPushButton>("ButtonHideAll"), Qt::LeftButton);
        QVERIFY(!d.show()->isChecked());
        QVERIFY(!d.find<QWidget>("nameEdit")->isEnabled());
        QCOMPARE(d.captions(), (QStringList{"1", "2", "3", "4", "5", "6", "7", "8"}));
        QTest::mouseClick(d.find<QPushButton>("ButtonOk"), Qt::LeftButton);
        ButtonRecords expected = sampleButtons();
        for (buttons_t& b : expected)
            b.Show = false;
        QCOMPARE(*d.form.accepted(), expected);
    }
};

QTEST_MAIN(FormButtonsSetupTest)
#include "tst_formbuttonssetup.moc"
