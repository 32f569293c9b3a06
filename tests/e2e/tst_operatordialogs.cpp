// The operator's dialogs against the terminal simulator, in the program's own windows: the port,
// speed and network number chosen in "Интерфейс RS-232" are what the line carries; a daily alarm
// set in "Настройка кнопок" for the next minute starts its input, confirmed by box and log; a
// command the terminal never confirms is given up after three writes, one it refuses at once.
#include "support/boxcloser.h"
#include "support/mainwindowrig.h"
#include "support/simpair.h"

#include "link/pollcycle.h"
#include "shell/tstatusbar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>

namespace {

constexpr int PatienceMs = 45000;

// The program's windows in-process on the real port and timers, with its log kept and its clock
// moved by `clockOffsetSecs`.
struct Program {
    Program(const QByteArray& ini, qint64 clockOffsetSecs = 0)
        : windows(ini, seams(clockOffsetSecs)) {}
    ProgramCoreSeams seams(qint64 clockOffsetSecs) {
        ProgramCoreSeams result;
        result.writeLog = [this](const QString& line) { log.append(line); };
        result.now = [clockOffsetSecs] {
            return QDateTime::currentDateTime().addSecs(clockOffsetSecs);
        };
        return result;
    }
    QString panel(StatusPanel panel) const {
        return windows.form->findChild<TStatusBar*>()->panelText(panel);
    }
    // The terminal answers.
    bool answering() const {
        return windows.form->core().poll().state().LinkState == LinkState::Exchanging;
    }

    QStringList log;
    MainWindowRig windows;
};

// "Интерфейс RS-232" from the menu, with the entries and number given, closed with OK.
void choosePort(Program& program, int comport, int baud, const QString& device) {
    whenModal(QStringLiteral("COMportSettingsForm"), [=](QDialog& dialog) {
        child<QComboBox>(dialog, "portCombo")->setCurrentIndex(comport);
        child<QComboBox>(dialog, "baudCombo")->setCurrentIndex(baud);
        child<QLineEdit>(dialog, "eDeviceNum")->setText(device);
        QTest::mouseClick(child<QPushButton>(dialog, "ButtonOk"), Qt::LeftButton);
    });
    program.windows.action("mSetupCom")->trigger();
}

// A line of the simulator's log, counted.
int simLines(SimPair& sim, const QString& text) {
    return int(sim.log().count(text));
}

} // namespace

class OperatorDialogsTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        if (const QString why = SimPair::unavailableReason(); !why.isEmpty())
            QSKIP(qPrintable(why));
    }
    void cleanup() { clearApplicationExit(); }

    // The terminal is number 17 at 19200 baud on the device of COM3; the program starts on COM1,
    // which has no device.
    void portSpeedAndNumber_chosenInTheDialog_areOnTheLine() {
        SimPair sim;
        QVERIFY2(sim.start({QStringLiteral("--baud"), QStringLiteral("19200"),
                            QStringLiteral("--slave"), QStringLiteral("17")}),
                 qPrintable(sim.log()));
        QTemporaryDir none;
        Program program("[Ports]\r\nCOM1=" + none.filePath("no-device").toUtf8() +
                        "\r\nCOM3=" + sim.device().toUtf8() +
                        "\r\n[Settings]\r\nAutoscan=1\r\nSendInterval=100\r\n");
        QVERIFY(program.windows.start());
        QCOMPARE(program.panel(StatusPanel::Port), QStringLiteral("Com port: недоступен"));

        // The right line and speed, the wrong terminal: nobody answers.
        choosePort(program, 2, 3, QStringLiteral("1"));
        QCOMPARE(program.panel(StatusPanel::Port), QStringLiteral("Com port: 3 @19200"));
        program.windows.action("mDeviceGo")->trigger(); // no port at start-up: not collecting
        QTRY_VERIFY_WITH_TIMEOUT(
            program.log.contains(QStringLiteral("Connection status: no response")), PatienceMs);
        QVERIFY(!program.answering());

        choosePort(program, 2, 3, QStringLiteral("17"));
        QTRY_VERIFY_WITH_TIMEOUT(program.answering(), PatienceMs);
        QTRY_VERIFY_WITH_TIMEOUT(
            program.windows.form->findChild<QLabel*>(QStringLiteral("LabelWeight"))->text() !=
                QStringLiteral("--"),
            PatienceMs);
        QVERIFY(sim.log().contains(u"slave 17 on "));
        QVERIFY(sim.log().contains(u" at 19200 baud"));
    }

    // The program's clock is set to second 50 of its minute, so "the next minute" comes soon.
    void dailyAlarm_setInTheDialog_sendsItsCommandNextMinute() {
        SimPair sim;
        QVERIFY2(sim.start({}), qPrintable(sim.log()));
        const qint64 offset = 50 - QTime::currentTime().second();
        Program program("[Ports]\r\nCOM1=" + sim.device().toUtf8() +
                            "\r\n[Settings]\r\nAutoscan=1\r\nSendInterval=100\r\n",
                        offset);
        QVERIFY(program.windows.start());
        BoxCloser closer;
        const QTime next = QDateTime::currentDateTime().addSecs(offset + 60).time();
        const QTime alarm(next.hour(), next.minute());
        whenModal(QStringLiteral("FormButtonsSetup"), [alarm](QDialog& dialog) {
            click(child<QCheckBox>(dialog, "cbDaily"));
            child<QTimeEdit>(dialog, "dtpDaily")->setTime(alarm);
            QTest::mouseClick(child<QPushButton>(dialog, "ButtonOk"), Qt::LeftButton);
        });
        program.windows.action("mButtonsSetup")->trigger();

        const QString text =
            QStringLiteral("Активация кнопки №1 по таймеру в [%1]\nКоманда \"Старт "
                           "Входа 1\" успешно выполнена.")
                .arg(alarm.toString(QStringLiteral("HH:mm")));
        QTRY_VERIFY_WITH_TIMEOUT(closer.texts.contains(text), PatienceMs);
        QVERIFY(program.log.contains(text));
        QCOMPARE(simLines(sim, QStringLiteral("command 0x0001: start input 1;")), 1);
    }

    // Collection stopped: the press alone goes out. Every reply dropped: three writes, then the
    // box and the log line, and the cycle is idle again; a refusal gives up at the first write.
    void unconfirmedCommand_isGivenUpAfterThreeWrites() {
        SimPair sim;
        QVERIFY2(sim.start({}), qPrintable(sim.log()));
        Program program("[Ports]\r\nCOM1=" + sim.device().toUtf8() +
                        "\r\n[Settings]\r\nSendInterval=100\r\n");
        QVERIFY(program.windows.start());
        BoxCloser closer;
        QVERIFY(sim.control(QStringLiteral("fault drop")).startsWith(u"done"));
        program.windows.action("tbex1")->trigger();
        const QString unanswered = QStringLiteral(
            "Команда «Старт Входа 1» кнопки №1 не выполнена: терминал не подтвердил её после 3 "
            "попыток.");
        QTRY_VERIFY_WITH_TIMEOUT(closer.texts.contains(unanswered), PatienceMs);
        QVERIFY(program.log.contains(unanswered));
        QTest::qWait(1000); // ten request intervals: nothing more is written
        QCOMPARE(simLines(sim, QStringLiteral("fault drop: no reply to function 16")), 3);
        QCOMPARE(program.windows.form->core().poll().state().PollState, PollState::psIdle);

        QVERIFY(sim.control(QStringLiteral("fault exception")).startsWith(u"done"));
        program.windows.action("tbex1")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(
            closer.texts.contains(QStringLiteral("Команда «Старт Входа 1» кнопки №1 не "
                                                 "выполнена: терминал отказался её выполнить (код "
                                                 "ошибки 4).")),
            PatienceMs);
        QTest::qWait(1000);
        QCOMPARE(simLines(sim, QStringLiteral("fault exception: function 16")), 1);
    }
};

QTEST_MAIN(OperatorDialogsTest)
#include "tst_operatordialogs.moc"
