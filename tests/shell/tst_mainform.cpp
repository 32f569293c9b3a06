// The main window over the program core, with a fake port and fake timers: the boxes the core
// owes the operator are shown from the event loop, one per error, never inside a port call; the
// dialogs of the "Правка" menu, the extra buttons, the I/O window and the About box as an operator
// uses them.
#include "support/boxcloser.h"
#include "support/faketerminalline.h"
#include "support/mainwindowrig.h"
#include "support/nativetext.h"
#include "support/pdftext.h"
#include "support/pollcycle_fakes.h"
#include "support/programfolder.h"

#include "base/appinfo.h"
#include "commands/tioform.h"
#include "link/modbus.h"
#include "link/pollcycle.h"
#include "link/replytexts.h"
#include "reports/reportoutput.h"
#include "shell/autorunregistration.h"
#include "shell/taboutbox.h"
#include "shell/tmainform.h"
#include "shell/tserverstatepanel.h"
#include "shell/tstatusbar.h"
#include "weighings/tweighingsgrid.h"
#include "weighings/weighingstable.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDateEdit>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPrinter>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabBar>
#include <QTest>
#include <QToolTip>
#include <QUrl>

namespace {

// The main window on a fake port and fake timers, and a terminal to answer its requests.
struct FormRig {
    explicit FormRig(const QByteArray& ini)
        : windows(ini, seams()) {}
    ProgramCoreSeams seams() {
        ProgramCoreSeams result;
        result.writeLog = [this](const QString& line) { log.append(line); };
        result.port = &port;
        result.timers = &timers;
        return result;
    }
    bool start() { return windows.start(); }
    QAction* action(const char* name) const { return windows.action(name); }
    QWidget* toolButton(const char* name) const { return windows.toolButton(name); }
    // One exchange answered by `terminal`.
    void exchange() {
        port.clearWritten();
        form->core().poll().sendNextRequest();
        port.feed(terminal.reply(port.written()));
        form->core().poll().TimerProcessMessage();
    }

    QStringList log;
    FakeTerminalLine port;
    FakePollTimers timers;
    FakeTerminal terminal;
    MainWindowRig windows;
    std::unique_ptr<TMainForm>& form = windows.form;
};

// A menu's entries in order: objectName, "[x]" / "[ ]" for a check mark, "-" for a separator,
// a submenu's entries in braces.
QString menuLayout(const QMenu& menu) {
    QStringList entries;
    for (const QAction* entry : menu.actions()) {
        if (entry->isSeparator())
            entries += QStringLiteral("-");
        else if (const QMenu* submenu = entry->menu())
            entries += submenu->objectName() + u'{' + menuLayout(*submenu) + u'}';
        else if (entry->isCheckable())
            entries += entry->objectName() +
                       (entry->isChecked() ? QStringLiteral("[x]") : QStringLiteral("[ ]"));
        else
            entries += entry->objectName();
    }
    return entries.join(u' ');
}

} // namespace

class MainFormTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { clearApplicationExit(); }

    void portLostInsideSendByte_oneBoxAfterThePortCall();
    void portSettings_fromTheMenu_reopenThePortAsChosen();
    void closedWhileADialogIsOpen_nothingRunsOrIsWrittenAfterIt_data();
    void closedWhileADialogIsOpen_nothingRunsOrIsWrittenAfterIt();
    void buttonsSetup_fromTheMenu_alarmCheckStopped_okApplies();
    void extraButtons_lookHintsClicksAndBusyCursor();
    void ioWindow_escUnticksTheMenuAndEndsTheReads();
    void programSettings_fromTheMenu_autorunEntry();
    void about_oneBoxHoweverOftenAsked();
    void reports_takeThePickerAndComponentAndFailVisibly();
    void gridFailure_reachesTheLogOnce();
    void menus_entriesInOrder_data();
    void menus_entriesInOrder();
    void serverStatePanel_followsTheStatistics();
};

void MainFormTest::portLostInsideSendByte_oneBoxAfterThePortCall() {
    ProgramFolder dir;
    FakeTerminalLine port;
    FakePollTimers timers;
    ProgramCoreSeams seams;
    seams.writeLog = [](const QString&) {};
    seams.port = &port;
    seams.timers = &timers;
    {
        QFile ini(dir.filePath(QStringLiteral("kdm.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[Settings]\r\nAutoscan=1\r\n");
    }
    TMainForm form(dir.paths(), seams);
    QCOMPARE(form.initialise(), QString());
    form.show();

    BoxCloser closer;
    port.loseAtByte(3);
    form.core().poll().sendNextRequest();
    // Nothing came up inside the call: the box waits for the event loop.
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    QCOMPARE(port.written(), (std::vector<quint8>{0x01, 0x03}));

    QTRY_COMPARE(closer.texts.size(), 1);
    QCOMPARE(closer.texts.first(), WriteErrorText.toString());
    QTest::qWait(200);
    QCOMPARE(closer.texts.size(), 1);

    // Once the lost frame's exchange has ended ("no response"), the next tick reopens the port
    // and sends a whole frame.
    form.core().poll().checkReplyTimeout();
    port.clearWritten();
    form.core().poll().sendNextRequest();
    QCOMPARE(port.written().size(), size_t(8));
    QCOMPARE(Crc16(port.written()), quint16(0));
    form.close();
}

// COM3 at 19200 and terminal 5 chosen while collecting: the port is closed while the dialog is
// open, reopened as chosen after OK and collection goes on; after Cancel it is reopened unchanged.
void MainFormTest::portSettings_fromTheMenu_reopenThePortAsChosen() {
    FormRig rig("[Settings]\r\nAutoscan=1\r\n");
    QVERIFY(rig.start());
    bool portClosedMeanwhile = false;
    whenModal(QStringLiteral("COMportSettingsForm"), [&](QDialog& dialog) {
        portClosedMeanwhile = !rig.port.IsOpen() && !rig.form->core().poll().state().Polling;
        child<QComboBox>(dialog, "portCombo")->setCurrentIndex(2);
        child<QComboBox>(dialog, "baudCombo")->setCurrentIndex(3);
        child<QLineEdit>(dialog, "eDeviceNum")->setText(QStringLiteral("5"));
        QTest::mouseClick(child<QPushButton>(dialog, "ButtonOk"), Qt::LeftButton);
    });
    rig.action("mSetupCom")->trigger();
    QVERIFY(portClosedMeanwhile);
    QCOMPARE(rig.port.openCalls().back().line, PortFactory::defaultPortName(2));
    QCOMPARE(rig.port.openCalls().back().baudRate, 19200);
    QVERIFY(rig.form->core().poll().state().Polling);
    QCOMPARE(rig.form->findChild<TStatusBar*>()->panelText(StatusPanel::Port),
             QStringLiteral("Com port: 3 @19200"));
    rig.exchange();
    QCOMPARE(rig.port.written().front(), quint8(5)); // the terminal's address on the line

    QString shownPort;
    whenModal(QStringLiteral("COMportSettingsForm"), [&](QDialog& dialog) {
        shownPort = child<QComboBox>(dialog, "portCombo")->currentText();
        QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    const size_t opens = rig.port.openCalls().size();
    rig.action("mSetupCom")->trigger();
    QCOMPARE(shownPort, QStringLiteral("COM3")); // the settings in use
    QCOMPARE(rig.port.openCalls().size(), opens + 1);
    QCOMPARE(rig.port.openCalls().back().baudRate, 19200);
    QCOMPARE(rig.form->core().poll().portSettings(), (PortSettings{2, 3, 5, 250}));
}

void MainFormTest::closedWhileADialogIsOpen_nothingRunsOrIsWrittenAfterIt_data() {
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QByteArray>("menu");
    QTest::newRow("Интерфейс RS-232")
        << QStringLiteral("COMportSettingsForm") << QByteArray("mSetupCom");
    QTest::newRow("Настройки программы") << QStringLiteral("SettingsForm") << QByteArray("mSetup");
}

// A termination signal while the dialog is open closes the main window, as the program's handler
// does; the close ends the dialog's loop, and what follows the dialog finds the program closed.
void MainFormTest::closedWhileADialogIsOpen_nothingRunsOrIsWrittenAfterIt() {
    QFETCH(QString, dialog);
    QFETCH(QByteArray, menu);
    FormRig rig("[Settings]\r\nAutoscan=1\r\n");
    QVERIFY(rig.start());
    const QByteArray edited = "[Settings]\r\nComport=4\r\n";
    size_t opens = 0;
    whenModal(dialog, [&](QDialog&) {
        rig.form->close();
        opens = rig.port.openCalls().size();
        // What the operator does with the file once the program has closed stays as it is.
        QFile ini(rig.windows.iniFile());
        if (ini.open(QIODevice::WriteOnly | QIODevice::Truncate))
            ini.write(edited);
    });
    rig.action(menu.constData())->trigger();
    QVERIFY(rig.form->isClosed());
    QCOMPARE(rig.port.openCalls().size(), opens);
    QVERIFY(!rig.port.IsOpen());
    QVERIFY(!rig.timers.isActive(PollTimer::TimerSend));
    QVERIFY(!rig.form->core().Alarm().isActive());
    QFile ini(rig.windows.iniFile());
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QCOMPARE(ini.readAll(), edited);
}

void MainFormTest::buttonsSetup_fromTheMenu_alarmCheckStopped_okApplies() {
    FormRig rig("[ExtButton4]\r\nShow=0\r\n");
    QVERIFY(rig.start());
    QVERIFY(!rig.action("tbex4")->isVisible());
    bool alarmStopped = false;
    whenModal(QStringLiteral("FormButtonsSetup"), [&](QDialog& dialog) {
        alarmStopped = !rig.form->core().Alarm().isActive();
        auto* tabs = child<QTabBar>(dialog, "buttonTabs");
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(3).center());
        click(child<QCheckBox>(dialog, "cbShow"));
        child<QLineEdit>(dialog, "nameEdit")->setText(QStringLiteral("Мешалка"));
        QTest::mouseClick(child<QPushButton>(dialog, "ButtonCancel"), Qt::LeftButton);
    });
    rig.action("mButtonsSetup")->trigger();
    QVERIFY(alarmStopped);
    QVERIFY(rig.form->core().Alarm().isActive());
    QVERIFY(!rig.action("tbex4")->isVisible());

    bool cancelledEditShown = true;
    whenModal(QStringLiteral("FormButtonsSetup"), [&](QDialog& dialog) {
        // The cancelled edit is gone; the tab chosen stays.
        cancelledEditShown = child<QCheckBox>(dialog, "cbShow")->isChecked();
        click(child<QCheckBox>(dialog, "cbShow"));
        child<QLineEdit>(dialog, "nameEdit")->setText(QStringLiteral("Мешалка"));
        QTest::mouseClick(child<QPushButton>(dialog, "ButtonOk"), Qt::LeftButton);
    });
    rig.action("mButtonsSetup")->trigger();
    QVERIFY(!cancelledEditShown);
    QVERIFY(rig.action("tbex4")->isVisible());
    QCOMPARE(rig.action("tbex4")->toolTip(), QStringLiteral("Мешалка"));
}

void MainFormTest::extraButtons_lookHintsClicksAndBusyCursor() {
    FormRig rig("[ExtButton2]\r\nName=" + fileText("Мешалка") + "\r\nImage=5\r\nCommand=6\r\n" +
                "[ExtButton3]\r\nCommand=40\r\n[ExtButton4]\r\nShow=0\r\n");
    QVERIFY(rig.start());
    BoxCloser closer;
    QVERIFY(rig.action("tbex2")->isVisible());
    QCOMPARE(rig.action("tbex2")->toolTip(), QStringLiteral("Мешалка"));
    QCOMPARE(rig.action("tbex2")->icon().cacheKey(), rig.form->toolBarIcons()[5].cacheKey());
    QVERIFY(!rig.action("tbex4")->isVisible());
    QVERIFY(!rig.action("tbex3")->isEnabled());
    QVERIFY2(rig.action("tbex3")->toolTip().contains(u"задана команда 40"),
             qPrintable(rig.action("tbex3")->toolTip()));
    // The disabled button still shows its hint under the mouse.
    QWidget* disabled = rig.toolButton("tbex3");
    QVERIFY(!disabled->isEnabled());
    QHelpEvent hover(QEvent::ToolTip, QPoint(5, 5), disabled->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(disabled, &hover);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), rig.action("tbex3")->toolTip());
    QToolTip::hideText();

    // Collection is stopped: the press sends the command at the next tick, with the busy cursor.
    QWidget* button = rig.toolButton("tbex2");
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(button->cursor().shape(), Qt::WaitCursor);
    QCOMPARE(rig.form->core().poll().state().PollState, PollState::psSendCommand);
    // Another press while it is being sent is refused with a box.
    QTest::mouseClick(rig.toolButton("tbex1"), Qt::LeftButton);
    QTRY_COMPARE(closer.texts, QStringList{BusyCommandText.toString()});
    QCOMPARE(rig.form->core().poll().state().CommandCode, 6);

    rig.exchange();
    QTRY_COMPARE(closer.texts.size(), 2);
    QCOMPARE(closer.texts[1], QStringLiteral("Команда \"Старт Входа 7\" успешно выполнена."));
    QCOMPARE(button->cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(rig.terminal.commands, std::vector<quint16>{0x0601});
}

// Esc closes the I/O window like its close box: the menu item unticks, no request for the coils
// (function 1) or the inputs (function 2) goes out any more, and the lamps show as old until they
// are read again.
void MainFormTest::ioWindow_escUnticksTheMenuAndEndsTheReads() {
    FormRig rig("[Settings]\r\nAutoscan=1\r\n");
    QVERIFY(rig.start());
    auto* io = rig.form->findChild<TIOForm*>(QStringLiteral("IOForm"));
    QAction* menu = rig.action("mIOstate");
    rig.terminal.coils = 0x01;
    rig.terminal.inputs = 0x80;
    // The functions of the requests of one whole poll cycle and more.
    const auto functions = [&rig] {
        QList<int> sent;
        for (int i = 0; i < 30; ++i) {
            rig.exchange();
            sent.append(rig.port.written().size() > 1 ? rig.port.written()[1] : -1);
        }
        return sent;
    };
    menu->trigger();
    QVERIFY(menu->isChecked());
    QVERIFY(io->isVisible());
    QVERIFY(rig.form->isIoStateTicked());
    const QList<int> ticked = functions();
    QVERIFY(ticked.contains(1) && ticked.contains(2));
    QVERIFY(!io->inputsStale() && !io->outputsStale());

    QTest::keyClick(io, Qt::Key_Escape);
    QVERIFY(!io->isVisible());
    QVERIFY(!menu->isChecked());
    QVERIFY(!rig.form->isIoStateTicked());
    QVERIFY(io->inputsStale() && io->outputsStale());
    const QList<int> unticked = functions();
    QCOMPARE(unticked.count(1), 0);
    QCOMPARE(unticked.count(2), 0);

    // Shown again, the last states are old until a reply of their own comes.
    menu->trigger();
    QVERIFY(io->isVisible());
    QVERIFY(io->inputsStale() && io->outputsStale());
    // Unticked from the menu as well.
    functions();
    QVERIFY(!io->inputsStale());
    menu->trigger();
    QVERIFY(!io->isVisible());
    QVERIFY(io->inputsStale() && io->outputsStale());
    menu->trigger();
    io->close();
    QVERIFY(!menu->isChecked());
}

void MainFormTest::programSettings_fromTheMenu_autorunEntry() {
    FormRig rig("[Settings]\r\nAllowMultiple=1\r\n");
    qputenv(SystemAutorun::FolderVariable, rig.windows.dir.filePath("autostart").toLocal8Bit());
    const auto unset = qScopeGuard([] { qunsetenv(SystemAutorun::FolderVariable); });
    // The desktop entry off Windows, the Run value of the registry on Windows.
    const AutorunRegistration autorun(QStringLiteral("kdm"));
    const auto unregister = qScopeGuard([&autorun] { autorun.apply(false); });
    QVERIFY(rig.start());
    bool storedShown = false;
    whenModal(QStringLiteral("SettingsForm"), [&](QDialog& dialog) {
        storedShown = child<QCheckBox>(dialog, "cbAllowMultiple")->isChecked();
        click(child<QCheckBox>(dialog, "cbAutorun"));
        QTest::keyClick(&dialog, Qt::Key_Return);
    });
    rig.action("mSetup")->trigger();
    QVERIFY(storedShown);
    QVERIFY(autorun.isRegistered());
    const AppSettings file = loadSettings(rig.windows.iniFile(), QDate::currentDate()).settings;
    QVERIFY(file.Autorun);
    QVERIFY(file.AllowMultiple);

    // Both unticked and cancelled: the next opening shows the stored flags again.
    whenModal(QStringLiteral("SettingsForm"), [](QDialog& dialog) {
        click(child<QCheckBox>(dialog, "cbAllowMultiple"));
        click(child<QCheckBox>(dialog, "cbAutorun"));
        QTest::mouseClick(child<QPushButton>(dialog, "bCancel"), Qt::LeftButton);
    });
    rig.action("mSetup")->trigger();
    bool shownStored = false;
    whenModal(QStringLiteral("SettingsForm"), [&](QDialog& dialog) {
        shownStored = child<QCheckBox>(dialog, "cbAllowMultiple")->isChecked() &&
                      child<QCheckBox>(dialog, "cbAutorun")->isChecked();
        QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    rig.action("mSetup")->trigger();
    QVERIFY(shownStored);
    QVERIFY(autorun.isRegistered());
}

void MainFormTest::about_oneBoxHoweverOftenAsked() {
    FormRig rig("");
    QVERIFY(rig.start());
    rig.action("mAbout")->trigger();
    rig.action("mAbout")->trigger();
    QList<TAboutBox*> shown;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<TAboutBox*>(widget); box && box->isVisible())
            shown.append(box);
    }
    QCOMPARE(shown.size(), 1);
    QCOMPARE(child<QLabel>(*shown[0], "Version")->text(), QStringLiteral("Version: 1.0.6.11"));
    QVERIFY(!shown[0]->isModal());
    // Its web address opens through the window's opener, as "Посетить ..." does.
    QList<QUrl> opened;
    rig.form->setUrlOpener([&opened](const QUrl& url) {
        opened.append(url);
        return true;
    });
    QLabel* site = child<QLabel>(*shown[0], "Site");
    QTest::mouseClick(site, Qt::LeftButton, {}, QPoint(4, site->height() / 2));
    rig.action("mLink")->trigger();
    QCOMPARE(opened, (QList<QUrl>{QUrl(AppInfo::MakerSite), QUrl(AppInfo::MakerSite)}));
    QTest::keyClick(shown[0], Qt::Key_Escape);
    QVERIFY(!shown[0]->isVisible());
}

void MainFormTest::reports_takeThePickerAndComponentAndFailVisibly() {
#ifdef Q_OS_WIN
    QSKIP("reads the PDF back with pdftotext, a Linux program");
#endif
    ProgramFolder dir;
    FakeTerminalLine port;
    FakePollTimers timers;
    QStringList log;
    ProgramCoreSeams seams;
    seams.writeLog = [&log](const QString& line) { log << line; };
    seams.port = &port;
    seams.timers = &timers;
    TMainForm form(dir.paths(), seams);
    QCOMPARE(form.initialise(), QString());
    {
        WeighingRow row;
        row.DateTime = QDateTime(QDate(2009, 3, 15), QTime(8, 0), Qt::UTC);
        row.Weight = 12.5;
        row.Component = 7;
        row.CompDateTime = QDate(2010, 10, 5);
        QVERIFY(form.core().table().writer().append(row).ok());
    }

    // The preview window, played by a printer writing PDF.
    const QString pdf = dir.filePath(QStringLiteral("preview.pdf"));
    QStringList warnings;
    ReportPrompts prompts;
    prompts.warn = [&warnings](QWidget*, const QString& text) { warnings << text; };
    prompts.preview = [&pdf](QWidget*, QPrinter& printer,
                             const std::function<void(QPrinter*)>& paint) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        paint(&printer);
    };
    form.reports().setPrompts(prompts);
    auto* picker = form.findChild<QDateEdit*>(QStringLiteral("filterDate"));
    auto* component = form.findChild<QComboBox*>(QStringLiteral("filterComponent"));
    auto* preview = form.findChild<QAction*>(QStringLiteral("Preview"));
    QVERIFY(picker && component && preview);

    component->setCurrentIndex(6);
    emit component->activated(6);
    picker->setDate(QDate(2010, 10, 5));
    preview->trigger();
    QString error;
    QString text = PdfText::text(pdf, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(text.contains(QStringLiteral("Отчет по отгрузкам за 05.10.2010")));
    QVERIFY(text.contains(QStringLiteral("Компонент 7")));
    QVERIFY(text.contains(QStringLiteral("12") + QLocale::system().decimalPoint() + u'5'));
    // The footer names the program that printed it: its version and its executable's SHA-256.
    {
        QFile program(QCoreApplication::applicationFilePath());
        QVERIFY(program.open(QIODevice::ReadOnly));
        const QByteArray sha256 =
            QCryptographicHash::hash(program.readAll(), QCryptographicHash::Sha256).toHex();
        QVERIFY2(text.contains(QString::fromLatin1(sha256)), qPrintable(text));
        QVERIFY(text.contains(AppInfo::Version));
    }

    // Another date between two previews: the second names it, and shows its (empty) view.
    picker->setDate(QDate(2010, 10, 6));
    preview->trigger();
    text = PdfText::text(pdf, &error);
    QVERIFY(text.contains(QStringLiteral("Отчет по отгрузкам за 06.10.2010")));
    QVERIFY(!text.contains(QStringLiteral("2009")));
    QVERIFY(warnings.isEmpty());

    // Print with no printer: a box and a log line.
    form.reports().setPrintTarget([](QPrinter&) { return PrintTarget{}; });
    log.clear();
    form.findChild<QAction*>(QStringLiteral("Print"))->trigger();
    QCOMPARE(warnings.size(), 1);
    QVERIFY(warnings.first().startsWith(QStringLiteral("Принтер не установлен")));
    QCOMPARE(log, QStringList{"Report: no printer is installed, the report was not printed."});

    // The table file gone from under the program: the report cannot be taken, the box says why
    // in Russian.
    QVERIFY(QFile::remove(form.core().table().file().fileName()));
    preview->trigger();
    QCOMPARE(warnings.size(), 2);
    QVERIFY2(warnings.last().contains(QStringLiteral("файл не найден")),
             qPrintable(warnings.last()));
    form.close();
}

// The grid cannot read the table: the operator is told, and log.txt has the reason once however
// often the view is read again.
void MainFormTest::gridFailure_reachesTheLogOnce() {
    FormRig rig("");
    QVERIFY(rig.start());
    auto* grid = rig.form->findChild<TWeighingsGrid*>(QStringLiteral("weighingsGrid"));
    QStringList told;
    WeighingsGridPrompts prompts = TWeighingsGrid::defaultPrompts();
    prompts.inform = [&told](QWidget*, const QString& text) { told << text; };
    grid->setPrompts(prompts);
    auto* picker = rig.form->findChild<QDateEdit*>(QStringLiteral("filterDate"));
    const auto failures = [&rig] { return rig.log.filter(u"Database: Weighings table").size(); };

    rig.form->core().table().file().Close();
    picker->setDate(picker->date().addDays(-1));
    QTRY_COMPARE_WITH_TIMEOUT(failures(), 1, 2000);
    QVERIFY2(rig.log.last().endsWith(u"the table is not open"), qPrintable(rig.log.last()));
    QCOMPARE(told.size(), 1);
    picker->setDate(picker->date().addDays(-1));
    QCoreApplication::processEvents();
    QCOMPARE(failures(), 1);
}

void MainFormTest::menus_entriesInOrder_data() {
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("entries");
    QTest::newRow("file") << "mFile"
                          << "Файл"
                          << "mNew - Print PageSetup Preview SaveAsPdf - ExportCsv mSummary "
                             "mCentralReport - mAuditLog mVerify - mExit";
    QTest::newRow("edit") << "editMenu"
                          << "Правка"
                          << "mSetupCom mButtonsSetup mFont{mFontSetup weighingsFontEntry} mSetup "
                             "mCentralSetup mGatewaySetup";
    QTest::newRow("terminal") << "terminalMenu"
                              << "Терминал"
                              << "mDeviceGo mDeviceWait mDeviceAutostart[ ] - mIOstate[ ]";
    QTest::newRow("view") << "mView"
                          << "Вид"
                          << "mComponents[x] showConsole[ ] mStatistics mTrend[x]";
    QTest::newRow("help") << "helpMenu"
                          << "Помощь"
                          << "mHelp mLink mAbout";
    QTest::newRow("print button") << "printMenu"
                                  << ""
                                  << "Print PageSetup Preview SaveAsPdf";
    QTest::newRow("grid") << "gridMenu"
                          << ""
                          << "gridFont gridHistory";
    QTest::newRow("totals list") << "pmComponents"
                                 << ""
                                 << "CopyC SelectAllC - FontC ChartC[ ]";
}

void MainFormTest::menus_entriesInOrder() {
    QFETCH(QString, menu);
    QFETCH(QString, caption);
    QFETCH(QString, entries);
    FormRig rig("");
    QVERIFY(rig.start());
    const auto* found = rig.form->findChild<QMenu*>(menu);
    QVERIFY(found);
    QCOMPARE(found->title(), caption);
    QCOMPARE(menuLayout(*found), entries);
    if (!caption.isEmpty())
        QVERIFY(rig.form->menuBar()->actions().contains(found->menuAction()));
}

// The servers' panel beside the central database's: what the statistics bring shows on their
// refresh, and the panel goes when neither server is left.
void MainFormTest::serverStatePanel_followsTheStatistics() {
    FormRig rig("[Settings]\r\nAutoscan=1\r\n");
    QVERIFY(rig.start());
    auto* panel = rig.form->findChild<TServerStatePanel*>(QStringLiteral("ServerStatePanel"));
    QVERIFY(panel);
    QVERIFY(panel->isHidden()); // the window that collects by itself has no servers

    CoreAccess& core = rig.form->core();
    core.statistics().setModbusServer(
        LinkStatistics::ModbusServer{QStringLiteral("127.0.0.1:1502"), true, 3, 120, 2, 0});
    core.statistics().setMqttPublisher(
        LinkStatistics::MqttPublisher{QStringLiteral("broker:1883"), false, 5, {}});
    QVERIFY(panel->isHidden()); // not before the refresh
    emit core.statisticsChanged();
    QVERIFY(!panel->isHidden());
    QCOMPARE(panel->text(),
             QStringLiteral("Modbus TCP: 3 клиента · MQTT: нет связи с брокером, очередь 5"));
    QVERIFY2(panel->toolTip().contains(QStringLiteral("запросов 120 (исключений 2)")),
             qPrintable(panel->toolTip()));
    QVERIFY(panel->toolTip().contains(QStringLiteral("к отправке 5")));
    QCOMPARE(panel->accessibleName(), QStringLiteral("Серверы коллектора"));
    QCOMPARE(panel->accessibleDescription(), panel->text() + u'\n' + panel->toolTip());

    core.statistics().setModbusServer(std::nullopt);
    core.statistics().setMqttPublisher(std::nullopt);
    emit core.statisticsChanged();
    QVERIFY(panel->isHidden());
}

QTEST_MAIN(MainFormTest)
#include "tst_mainform.moc"
