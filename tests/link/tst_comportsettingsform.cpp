// "Интерфейс RS-232" driven as an operator would: what it shows when it opens, the interval's key
// filter and arrows, "&Стандартные", OK with good and bad fields, Cancel.
#include "support/boxcloser.h"

#include "link/tcomportsettingsform.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

const PortSettings InUse{2, 3, 7, 400};

struct Dialog {
    Dialog() { open(InUse); }
    // Shown as the program shows it: from the settings in use.
    void open(const PortSettings& settings) {
        form.showSettings(settings);
        form.show();
        QApplication::setActiveWindow(&form);
        QVERIFY(QTest::qWaitForWindowActive(&form));
    }
    template <typename T> T* find(const char* name) {
        return form.findChild<T*>(QString::fromLatin1(name));
    }
    QComboBox* port() { return find<QComboBox>("portCombo"); }
    QComboBox* baud() { return find<QComboBox>("baudCombo"); }
    QLineEdit* device() { return find<QLineEdit>("eDeviceNum"); }
    QLineEdit* interval() { return find<QLineEdit>("eSendInterval"); }
    // The four fields as the operator reads them.
    QStringList shown() {
        return {port()->currentText(), baud()->currentText(), device()->text(), interval()->text()};
    }
    QPushButton* button(const char* name) { return find<QPushButton>(name); }
    // Keys go where the operator's keys go: to the widget with the focus (for the interval,
    // the edit with arrows around the line edit).
    static QWidget* focused() { return QApplication::focusWidget(); }
    void retype(QLineEdit* edit, const QString& text) {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(focused(), Qt::Key_Delete);
        QTest::keyClicks(focused(), text);
    }

    TCOMportSettingsForm form;
};

} // namespace

class ComPortSettingsFormTest : public QObject {
    Q_OBJECT

private slots:
    void opening_showsTheSettingsInUse_notWhatWasCancelled() {
        Dialog d;
        const QStringList inUse{"COM3", "19200", "7", "400"};
        QCOMPARE(d.shown(), inUse);
        QCOMPARE(d.device()->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);

        // "&Стандартные" fills the defaults, Cancel applies nothing.
        QTest::mouseClick(d.button("ButtonDefault"), Qt::LeftButton);
        QCOMPARE(d.shown(), (QStringList{"COM1", "9600", "1", "250"}));
        QTest::mouseClick(d.button("ButtonCancel"), Qt::LeftButton);
        QVERIFY(!d.form.isVisible());
        QVERIFY(!d.form.accepted());
        d.open(InUse);
        QCOMPARE(d.shown(), inUse);

        // Other entries chosen and numbers typed, then cancelled: the next opening shows the
        // settings in use again.
        d.port()->setCurrentIndex(5);
        d.baud()->setCurrentIndex(0);
        d.retype(d.device(), QStringLiteral("12"));
        d.retype(d.interval(), QStringLiteral("900"));
        QCOMPARE(d.shown(), (QStringList{"COM6", "4800", "12", "900"}));
        QTest::keyClick(Dialog::focused(), Qt::Key_Escape);
        QVERIFY(!d.form.isVisible());
        QVERIFY(!d.form.accepted());
        d.open(InUse);
        QCOMPARE(d.shown(), inUse);

        // Indexes from a hand-edited file outside their lists: a valid entry is chosen.
        d.form.showSettings(PortSettings{11, -1, 7, 400});
        QCOMPARE(d.port()->currentIndex(), 0);
        QCOMPARE(d.baud()->currentIndex(), 1);
    }

    void intervalField_takesOnlyDigits_andItsArrowsStep() {
        Dialog d;
        QLineEdit* edit = d.interval();
        edit->setFocus();
        edit->end(false);
        // Minus, letters, a blank and Backspace are discarded; digits go in.
        QTest::keyClicks(Dialog::focused(), QStringLiteral("-a 5"));
        QTest::keyClick(Dialog::focused(), Qt::Key_Backspace);
        QCOMPARE(edit->text(), QStringLiteral("4005"));
        // Delete and the cursor keys still edit.
        QTest::keyClick(Dialog::focused(), Qt::Key_Home);
        QTest::keyClick(Dialog::focused(), Qt::Key_Delete);
        QCOMPARE(edit->text(), QStringLiteral("005"));
        // Up beyond the range goes to its end, not round.
        d.retype(edit, QStringLiteral("999"));
        QTest::keyClick(Dialog::focused(), Qt::Key_Up);
        QTest::keyClick(Dialog::focused(), Qt::Key_Up);
        QCOMPARE(edit->text(), QStringLiteral("1000"));
        QTest::keyClick(Dialog::focused(), Qt::Key_Down);
        QCOMPARE(edit->text(), QStringLiteral("999"));
        // The field can be emptied; the arrows then go on from the last position.
        d.retype(edit, QString());
        QCOMPARE(edit->text(), QString());
        d.form.findChild<QAbstractSpinBox*>(QStringLiteral("sendIntervalUpDown"))->stepUp();
        QCOMPARE(edit->text(), QStringLiteral("1000"));
    }

    void ok_data() {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("interval");
        QTest::addColumn<int>("storedInterval"); // -1: the dialog stays open, nothing applied
        QTest::addColumn<QString>("box");
        QTest::newRow("50 is stored as 100") << "12"
                                             << "50" << 100 << QString();
        QTest::newRow("5000 is stored as 1000") << "12"
                                                << "5000" << 1000 << QString();
        QTest::newRow("empty interval") << "12"
                                        << "" << -1 << "не является целым числом";
        QTest::newRow("network number 0") << "0"
                                          << "250" << -1 << "от 1 до 247";
        QTest::newRow("network number 257") << "257"
                                            << "250" << -1 << "от 1 до 247";
    }

    // COM5 and 38400 chosen with the keyboard, the numbers typed, Enter for OK.
    void ok() {
        QFETCH(QString, device);
        QFETCH(QString, interval);
        QFETCH(int, storedInterval);
        QFETCH(QString, box);
        Dialog d;
        BoxCloser closer;
        d.port()->setFocus();
        QTest::keyClick(d.port(), Qt::Key_Down);
        QTest::keyClick(d.port(), Qt::Key_Down);
        d.baud()->setFocus();
        QTest::keyClick(d.baud(), Qt::Key_Down);
        QTest::keyClick(d.baud(), Qt::Key_Down);
        d.retype(d.device(), device);
        d.retype(d.interval(), interval);
        QTest::keyClick(Dialog::focused(), Qt::Key_Return);

        if (storedInterval < 0) {
            QTRY_COMPARE(closer.texts.size(), 1);
            QVERIFY2(closer.texts.first().contains(box), qPrintable(closer.texts.first()));
            QVERIFY(d.form.isVisible());
            QVERIFY(!d.form.accepted());
            return;
        }
        QVERIFY(!d.form.isVisible());
        QCOMPARE(*d.form.accepted(), (PortSettings{4, 5, device.toInt(), storedInterval}));
        QVERIFY(closer.texts.isEmpty());
    }

    // A number from a hand-edited file that the field would refuse: the dialog shows the number
    // the line really uses (or the default) with a note, and OK untouched goes through.
    void refusedNetworkNumberInTheSettings_shownValid_okGoesThrough_data() {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("shownNumber");
        QTest::newRow("257: its low byte addresses unit 1") << 257 << 1;
        QTest::newRow("503: unit 247") << 503 << 247;
        QTest::newRow("0, the broadcast: the default") << 0 << 1;
        QTest::newRow("256: low byte 0, the default") << 256 << 1;
        QTest::newRow("-1: the default") << -1 << 1;
    }

    void refusedNetworkNumberInTheSettings_shownValid_okGoesThrough() {
        QFETCH(int, stored);
        QFETCH(int, shownNumber);
        Dialog d;
        BoxCloser closer;
        d.open({2, 3, stored, 400});
        auto* note = d.find<QLabel>("LabelDeviceNumNote");
        QCOMPARE(d.device()->text(), QString::number(shownNumber));
        QVERIFY(note->isVisible());
        QVERIFY2(note->text().contains(QString::number(stored)), qPrintable(note->text()));
        QVERIFY2(note->text().contains(QStringLiteral("Показан номер")), qPrintable(note->text()));

        QTest::keyClick(Dialog::focused(), Qt::Key_Return);
        QVERIFY(!d.form.isVisible());
        QCOMPARE(*d.form.accepted(), (PortSettings{2, 3, shownNumber, 400}));
        QVERIFY(closer.texts.isEmpty());

        // A valid number in use: no note; typing in the field takes a note away.
        d.open(InUse);
        QVERIFY(!note->isVisible());
        d.open({2, 3, stored, 400});
        d.retype(d.device(), QStringLiteral("12"));
        QVERIFY(!note->isVisible());
    }

    void buttons_haveTheirAccelerators() {
        Dialog d;
        QCOMPARE(d.button("ButtonDefault")->text(), QStringLiteral("&Стандартные"));
        QCOMPARE(d.button("ButtonCancel")->text(), QStringLiteral("О&тмена"));
        QCOMPARE(d.button("ButtonOk")->text(), QStringLiteral("&ОК"));
        QVERIFY(d.button("ButtonOk")->isDefault());
        // Alt+С (Cyrillic), Alt+Т and Alt+О press them.
        QCOMPARE(d.button("ButtonDefault")->shortcut(), QKeySequence(Qt::ALT | Qt::Key(0x0421)));
        QCOMPARE(d.button("ButtonCancel")->shortcut(), QKeySequence(Qt::ALT | Qt::Key(0x0422)));
        QCOMPARE(d.button("ButtonOk")->shortcut(), QKeySequence(Qt::ALT | Qt::Key(0x041E)));
        // Esc cancels.
        QTest::keyClick(d.device(), Qt::Key_Escape);
        QVERIFY(!d.form.isVisible());
        QVERIFY(!d.form.accepted());
    }
};

QTEST_MAIN(ComPortSettingsFormTest)
#include "tst_comportsettingsform.moc"
