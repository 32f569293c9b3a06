// Every message box of the program under one title rule: the application's title, except the
// boxes whose captions the operator has always seen ("Ошибка", "Сообщение"). Each row raises one
// box the way the program raises it and reads the title it came up with.
#include "support/boxcloser.h"
#include "support/faketerminalline.h"
#include "support/mainwindowrig.h"
#include "support/pollcycle_fakes.h"

#include "base/appinfo.h"
#include "link/modbus.h"
#include "link/pollcycle.h"
#include "link/replytexts.h"
#include "reports/reportoutput.h"
#include "weighings/tweighingsgrid.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTimeEdit>

#include <functional>
#include <map>

namespace {

// The main window on a fake port and fake timers.
struct Program {
    Program()
        : windows({}, fakeLineSeams(port, timers)) {}

    FakeTerminalLine port;
    FakePollTimers timers;
    MainWindowRig windows;
    TMainForm& form = *windows.form;
    PollCycle& poll() { return form.core().poll(); }
};

using Raise = std::function<void(Program&)>;

const std::map<QString, Raise>& boxes() {
    static const std::map<QString, Raise> all = {
        {QStringLiteral("weighings missed"),
         [](Program& p) { emit p.poll().weighingsMissed(3, 9); }},
        {QStringLiteral("counter went back"),
         [](Program& p) { emit p.poll().counterWentBack(120, 4); }},
        {QStringLiteral("weighing not stored"),
         [](Program& p) {
             emit p.poll().storageFailed(QStringLiteral("disk full"),
                                         QStringLiteral("Отвес не записан."),
                                         QStringLiteral("не записан"));
         }},
        {QStringLiteral("port write error"), [](Program& p) { emit p.poll().portWriteFailed(); }},
        {QStringLiteral("command refused"), [](Program& p) { emit p.poll().commandRefused(); }},
        {QStringLiteral("settings not written"),
         [](Program& p) { p.form.showSettingsWriteError(QStringLiteral("Файл не записан.")); }},
        {QStringLiteral("guide not found"),
         [](Program& p) { p.windows.action("mHelp")->trigger(); }},
        {QStringLiteral("central database not set up"),
         [](Program& p) { p.windows.action("mCentralReport")->trigger(); }},
        {QStringLiteral("report failure"),
         [](Program& p) {
             ReportOutput::defaultPrompts().warn(&p.form, QStringLiteral("Отказ."));
         }},
        {QStringLiteral("export done"),
         [](Program& p) {
             ReportOutput::defaultPrompts().tell(&p.form, QStringLiteral("Готово."));
         }},
        {QStringLiteral("weighings table failure"),
         [](Program& p) {
             TWeighingsGrid::defaultPrompts().inform(&p.form, QStringLiteral("Отказ."));
         }},
        {QStringLiteral("delete question"),
         [](Program& p) {
             TWeighingsGrid::defaultPrompts().confirm(&p.form, QStringLiteral("Delete record?"));
         }},
        {QStringLiteral("port settings refused"),
         [](Program& p) {
             auto* dialog = p.form.findChild<TCOMportSettingsForm*>();
             dialog->show();
             dialog->findChild<QLineEdit*>(QStringLiteral("eDeviceNum"))
                 ->setText(QStringLiteral("0"));
             QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("ButtonOk")),
                               Qt::LeftButton);
             dialog->hide();
         }},
        {QStringLiteral("one-time alarm already past"),
         [](Program& p) {
             auto* dialog = p.form.findChild<TFormButtonsSetup*>();
             dialog->setClock([] { return QDateTime(QDate(2026, 12, 11), QTime(10, 30)); });
             dialog->showRecords({});
             dialog->show();
             dialog->findChild<QCheckBox*>(QStringLiteral("cbOnce"))->setChecked(true);
             dialog->findChild<QDateEdit*>(QStringLiteral("dtpOnceDate"))
                 ->setDate(QDate(2026, 12, 10));
             dialog->findChild<QTimeEdit*>(QStringLiteral("dtpOnceTime"))->setTime(QTime(9, 15));
             QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("ButtonOk")),
                               Qt::LeftButton);
             dialog->hide();
         }},
    };
    return all;
}

} // namespace

class BoxTitlesTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { clearApplicationExit(); }

    void everyBox_titledByTheRule_data();
    void everyBox_titledByTheRule();
};

void BoxTitlesTest::everyBox_titledByTheRule_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("title");
    for (const auto& [box, raise] : boxes()) {
        const QString title =
            box == QLatin1String("port write error")  ? WriteErrorCaption.toString()
            : box == QLatin1String("command refused") ? BusyCommandCaption.toString()
                                                      : AppInfo::Title;
        QTest::newRow(qPrintable(box)) << box << title;
    }
}

void BoxTitlesTest::everyBox_titledByTheRule() {
    QFETCH(QString, box);
    QFETCH(QString, title);
    Program program;
    QVERIFY(program.windows.start());
    BoxCloser closer;
    boxes().at(box)(program);
    // Boxes the core owes come up from the event loop.
    QTRY_COMPARE(closer.titles.size(), 1);
    QCOMPARE(closer.titles.first(), title);
}

QTEST_MAIN(BoxTitlesTest)
#include "tst_boxtitles.moc"
