// Every window of the program as a screen reader meets it: each control it can reach has a name,
// each button offers its action, the current tab is the selected one; Qt's standard buttons speak
// the program's Russian.
#include "support/accessiblenames.h"
#include "support/faketerminalline.h"
#include "support/nativetext.h"
#include "support/pollcycle_fakes.h"
#include "support/programfolder.h"
#include "support/testfiles.h"

#include "base/standardbuttontexts.h"
#include "central/tcentralreportform.h"
#include "central/tcentraltrailform.h"
#include "commands/tformbuttonssetup.h"
#include "reports/tcsvexportdialog.h"
#include "shell/programwindows.h"
#include "shell/taboutbox.h"
#include "shell/tmainform.h"

#include <QAccessible>
#include <QAction>
#include <QDialogButtonBox>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <map>
#include <memory>
#include <utility>

namespace {

// The program as main() makes it, on a fake port and fake timers, in a temporary folder.
struct Program {
    explicit Program(const QByteArray& ini) {
        writeAll(dir.iniFile(), fileText(ini)); // the configuration file's code page
        ProgramCoreSeams seams;
        seams.writeLog = [](const QString&) {};
        seams.port = &port;
        seams.timers = &timers;
        form = std::make_unique<TMainForm>(dir.paths(), seams);
        form->setUrlOpener([](const QUrl&) { return true; });
    }
    ~Program() {
        if (form)
            form->close();
        // Closing the main window ends the application: a short exec() clears that.
        QTimer::singleShot(0, qApp, [] { QApplication::exit(0); });
        QApplication::exec();
    }

    ProgramFolder dir;
    FakeTerminalLine port;
    FakePollTimers timers;
    std::unique_ptr<TMainForm> form;
};

// Every menu entry of the main window, submenus included.
QList<QAction*> menuEntries(QWidget* menu) {
    QList<QAction*> entries;
    for (QAction* action : menu->actions()) {
        if (action->menu())
            entries += menuEntries(action->menu());
        else if (!action->isSeparator())
            entries << action;
    }
    return entries;
}

} // namespace

class WindowTextsTest : public QObject {
    Q_OBJECT

private slots:
    void everyControlOfEveryWindow_hasAName();
    void buttonsSetupTabs_namedAndCurrentOneSelected();
    void buttonsSetupTabs_tellWhichButtonsAreShown();
    void ioLamps_readTheirStateAsText();
    void printButton_opensItsMenuForAssistiveTools();
    void centralReportForm_everyControlNamed();
    void centralTrailForm_everyControlNamed();
    void standardButtons_cyrillicOk_aboutBoxKeepsItsOwn();
};

void WindowTextsTest::everyControlOfEveryWindow_hasAName() {
#ifdef Q_OS_WIN
    QSKIP("the menu opens the system's own print, page setup and font dialogs on Windows");
#endif
    // All eight extra buttons shown, none of them named: each still gets a name.
    QByteArray ini;
    for (int n = 1; n <= 8; ++n)
        ini += QStringLiteral("[ExtButton%1]\r\nShow=1\r\nName=%2\r\n")
                   .arg(n)
                   .arg(n == 2 ? QStringLiteral("Старт дозирования") : QString())
                   .toUtf8();
    Program program(ini);
    QCOMPARE(program.form->initialise(), QString());
    createProgramWindows(*program.form);
    program.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(program.form.get()));

    // An extra button is read by its name, or by its number while it has none.
    const auto* toolBar = program.form->findChild<QToolBar*>(QStringLiteral("toolBar"));
    const auto extraButton = [&](const char* name) {
        return toolBar->widgetForAction(program.form->findChild<QAction*>(QLatin1String(name)));
    };
    QCOMPARE(extraButton("tbex1")->accessibleName(), QStringLiteral("Кнопка 1"));
    QCOMPARE(extraButton("tbex2")->accessibleName(), QStringLiteral("Старт дозирования"));

    std::map<QString, AccessibleNames::Findings> found; // by window, each window once
    QSet<QString> wrongRole;
    QStringList windowsSeen;
    const auto check = [&](QWidget* window) {
        if (!window->isVisible())
            return;
        const QString name = AccessibleNames::describe(window);
        if (!windowsSeen.contains(name))
            windowsSeen << name;
        found[name] = AccessibleNames::walk(window);
        // A window is told as one (Qt takes a plain widget for a filler, a frame for a window).
        if (const QAccessibleInterface* top = QAccessible::queryAccessibleInterface(window);
            top->role() == QAccessible::Client || top->role() == QAccessible::Border)
            wrongRole << name;
    };
    const auto checkAll = [&] {
        for (QWidget* window : QApplication::topLevelWidgets())
            check(window);
    };

    // Every modal window the menu opens (the program's dialogs, its boxes, Qt's dialogs) is
    // checked and closed from the event loop, however deep.
    QTimer modals;
    modals.setInterval(5);
    connect(&modals, &QTimer::timeout, this, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        check(modal);
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    });
    modals.start();

    checkAll();
    // Each entry of the main menu once: the windows made when first asked for are made.
    for (QAction* entry : menuEntries(program.form->menuBar())) {
        if (entry->objectName() == QLatin1String("mExit"))
            continue;
        entry->trigger();
        QCoreApplication::processEvents(); // boxes owed are shown from the event loop
        checkAll();
    }
    modals.stop();
    // The summary's components field shows its clear button only once something is typed.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() != QLatin1String("SummaryForm") || !window->isVisible())
            continue;
        auto* components = window->findChild<QLineEdit*>(QStringLiteral("edComponents"));
        QVERIFY(components);
        components->setText(QStringLiteral("1"));
        check(window);
        // No column title of the summary is cut at the window's own size.
        const auto* table = window->findChild<QTableWidget*>(QStringLiteral("lvSummary"));
        QVERIFY(table);
        for (int c = 0; c < table->columnCount(); ++c) {
            const QString title = table->horizontalHeaderItem(c)->text();
            QVERIFY2(table->horizontalHeader()->sectionSize(c) >
                         table->horizontalHeader()->fontMetrics().horizontalAdvance(title),
                     qPrintable(title));
        }
    }

    for (const char* expected :
         {"MainForm", "ConsoleForm", "COMportSettingsForm", "FormButtonsSetup", "AboutBox",
          "SettingsForm", "IOForm", "LinkStatisticsForm", "SummaryForm", "CsvExportDialog",
          "fdComponents", "CentralSettingsForm", "GatewaySettingsForm", "VerifyDialog",
          "AuditLogForm"}) {
        const bool seen = std::any_of(
            windowsSeen.cbegin(), windowsSeen.cend(),
            [expected](const QString& window) { return window.endsWith(QLatin1String(expected)); });
        QVERIFY2(seen, expected);
    }
    QVERIFY2(
        wrongRole.isEmpty(),
        qPrintable(QStringList(wrongRole.cbegin(), wrongRole.cend()).join(QStringLiteral(", "))));
    QStringList missing;
    QStringList inert;
    for (const auto& [window, walked] : found) {
        qInfo("%s: %d controls reached or acted on, %d without a name, %d without an action",
              qUtf8Printable(window), walked.reached, int(walked.unnamed.size()),
              int(walked.withoutAction.size()));
        missing += walked.unnamed;
        inert += walked.withoutAction;
    }
    // Each on a line of its own: the failure messages below are cut at a length.
    for (const QString& control : missing)
        qWarning("unnamed: %s", qUtf8Printable(control));
    for (const QString& control : inert)
        qWarning("no action: %s", qUtf8Printable(control));
    QVERIFY2(
        missing.isEmpty(),
        qPrintable(QStringLiteral("Controls without an accessible name:\n") + missing.join(u'\n')));
    QVERIFY2(inert.isEmpty(),
             qPrintable(QStringLiteral("Controls that offer no action:\n") + inert.join(u'\n')));
}

// The menu opens it only once a central server is set up, so the walk above does not reach it.
void WindowTextsTest::centralReportForm_everyControlNamed() {
    TCentralReportForm form(CentralSettings{}, [](const QString&) {});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const AccessibleNames::Findings found = AccessibleNames::walk(&form);
    QVERIFY2(found.unnamed.isEmpty(), qPrintable(found.unnamed.join(u'\n')));
    QVERIFY2(found.withoutAction.isEmpty(), qPrintable(found.withoutAction.join(u'\n')));
}

// Opened from the report window only.
void WindowTextsTest::centralTrailForm_everyControlNamed() {
    TCentralTrailForm form(CentralSettings{}, [](const QString&) {});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const AccessibleNames::Findings found = AccessibleNames::walk(&form);
    QVERIFY2(found.unnamed.isEmpty(), qPrintable(found.unnamed.join(u'\n')));
    QVERIFY2(found.withoutAction.isEmpty(), qPrintable(found.withoutAction.join(u'\n')));
}

void WindowTextsTest::buttonsSetupTabs_namedAndCurrentOneSelected() {
    Program program({});
    QCOMPARE(program.form->initialise(), QString());
    createProgramWindows(*program.form);
    auto* tabs = program.form->findChild<QTabBar*>(QStringLiteral("buttonTabs"));
    QVERIFY(tabs);
    tabs->window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(tabs->window()));
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(tabs);
    QVERIFY(bar);
    QList<QAccessibleInterface*> pages; // the tabs, without the bar's scroll buttons
    for (int i = 0; i < bar->childCount(); ++i) {
        if (bar->child(i)->role() == QAccessible::PageTab)
            pages << bar->child(i);
    }
    QCOMPARE(pages.size(), 8);
    for (const int current : {0, 5}) {
        tabs->setCurrentIndex(current);
        for (int k = 0; k < 8; ++k) {
            const QString name = pages.at(k)->text(QAccessible::Name);
            QVERIFY2(name.startsWith(QStringLiteral("Кнопка %1, ").arg(k + 1)), qPrintable(name));
            const QAccessible::State state = pages.at(k)->state();
            QVERIFY(state.selectable);
            QCOMPARE(bool(state.selected), k == current);
        }
    }
    // A client picks a tab by its press action, as a click would.
    QAccessibleActionInterface* press = pages.at(3)->actionInterface();
    QVERIFY(press);
    press->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(tabs->currentIndex(), 3);
    QVERIFY(pages.at(3)->state().selected);
    QCOMPARE(bar->indexOfChild(pages.at(3)), 3);
    QCOMPARE(pages.at(3)->parent(), bar);
    tabs->window()->hide();
}

// The "*" a tab shows for a button on the tool bar is said in words, and follows the ticks and
// "Скрыть все" as the operator makes them through the accessibility interface.
void WindowTextsTest::buttonsSetupTabs_tellWhichButtonsAreShown() {
    QByteArray ini;
    for (int n = 1; n <= 8; ++n)
        ini += QStringLiteral("[ExtButton%1]\r\nShow=%2\r\n").arg(n).arg(n == 2 || n == 7).toUtf8();
    Program program(ini);
    QCOMPARE(program.form->initialise(), QString());
    createProgramWindows(*program.form);
    auto* dialog = program.form->findChild<TFormButtonsSetup*>();
    QVERIFY(dialog);
    dialog->showRecords(program.form->access().buttonRecords()); // as "Настройка кнопок" opens
    auto* tabs = dialog->findChild<QTabBar*>(QStringLiteral("buttonTabs"));
    QVERIFY(tabs);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(tabs);
    const auto act = [](QWidget* control, const QString& action) {
        QAccessibleActionInterface* actions =
            QAccessible::queryAccessibleInterface(control)->actionInterface();
        QVERIFY(actions);
        actions->doAction(action);
    };
    auto* show = dialog->findChild<QAbstractButton*>(QStringLiteral("cbShow"));
    auto* hideAll = dialog->findChild<QAbstractButton*>(QStringLiteral("ButtonHideAll"));
    QVERIFY(show && hideAll);
    // Each tab as a screen reader reads it, beside what the screen shows.
    const auto tabsRead = [&] {
        QStringList read;
        for (int k = 0; k < bar->childCount(); ++k) {
            if (bar->child(k)->role() == QAccessible::PageTab)
                read << tabs->tabText(k) + u'=' + bar->child(k)->text(QAccessible::Name);
        }
        return read;
    };
    const auto expected = [](QList<int> shown) {
        QStringList read;
        for (int n = 1; n <= 8; ++n) {
            read << (shown.contains(n) ? QStringLiteral("%1*=Кнопка %1, показана")
                                       : QStringLiteral("%1=Кнопка %1, скрыта"))
                        .arg(n);
        }
        return read;
    };

    QCOMPARE(tabsRead(), expected({2, 7}));
    tabs->setCurrentIndex(6);
    act(show, QAccessibleActionInterface::toggleAction());
    QCOMPARE(tabsRead(), expected({2}));
    for (const int tab : {1, 7}) {
        tabs->setCurrentIndex(tab - 1);
        act(show, QAccessibleActionInterface::toggleAction());
    }
    QCOMPARE(tabsRead(), expected({1, 2, 7}));
    act(hideAll, QAccessibleActionInterface::pressAction()); // a click shown, then made
    QTRY_COMPARE(tabsRead(), expected({}));
    dialog->hide();
}

// The lamps of "Состояние входов/выходов" are texts that both Linux's AT-SPI bridge and Windows'
// UI Automation carry, each read as the lamp and its state, kept as the terminal's bits change.
void WindowTextsTest::ioLamps_readTheirStateAsText() {
    Program program({});
    QCOMPARE(program.form->initialise(), QString());
    createProgramWindows(*program.form);
    auto* io = program.form->findChild<QDialog*>(QStringLiteral("IOForm"));
    QVERIFY(io);
    io->show();
    QVERIFY(QTest::qWaitForWindowExposed(io));
    const auto lampsRead = [io] {
        QStringList read;
        for (int shape = 1; shape <= 16; ++shape) {
            auto* lamp = io->findChild<QWidget*>(QStringLiteral("Shape%1").arg(shape));
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(lamp);
            if (face->role() != QAccessible::StaticText)
                read << QStringLiteral("Shape%1 role %2").arg(shape).arg(int(face->role()));
            else
                read << face->text(QAccessible::Name);
        }
        return read;
    };
    const auto expected = [](quint8 inputs, quint8 outputs, const QString& stale) {
        QStringList read;
        for (const auto& [row, bits] : {std::pair(QStringLiteral("Вход"), inputs),
                                        std::pair(QStringLiteral("Выход"), outputs)}) {
            for (int k = 1; k <= 8; ++k) {
                read << QStringLiteral("%1 %2: %3%4")
                            .arg(row)
                            .arg(k)
                            .arg((bits & (1u << (k - 1))) ? QStringLiteral("включен")
                                                          : QStringLiteral("выключен"),
                                 stale);
            }
        }
        return read;
    };

    // Nothing read yet, then each row as its reply comes, then both no longer current.
    QCOMPARE(lampsRead(), expected(0x00, 0x00, QStringLiteral(", устарело")));
    program.form->showInputs(0x04);
    program.form->showOutputs(0x81);
    QCOMPARE(lampsRead(), expected(0x04, 0x81, QString()));
    program.form->showInputs(0x00);
    QCOMPARE(lampsRead(), expected(0x00, 0x81, QString()));
    program.form->markValuesStale();
    QCOMPARE(lampsRead(), expected(0x00, 0x81, QStringLiteral(", устарело")));
    // The lamp's number, its tooltip, is not read once more after its name.
    auto* lamp3 = io->findChild<QWidget*>(QStringLiteral("Shape3"));
    QCOMPARE(lamp3->toolTip(), QStringLiteral("3"));
    QCOMPARE(QAccessible::queryAccessibleInterface(lamp3)->text(QAccessible::Description),
             QString());
    io->hide();
}

// Its menu opens on a press, as the toolbar's other buttons act on one; a client does either.
void WindowTextsTest::printButton_opensItsMenuForAssistiveTools() {
    Program program({});
    QCOMPARE(program.form->initialise(), QString());
    createProgramWindows(*program.form);
    program.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(program.form.get()));
    auto* button = program.form->findChild<QToolButton*>(QStringLiteral("tbPrint"));
    auto* menu = program.form->findChild<QMenu*>(QStringLiteral("printMenu"));
    QVERIFY(button && menu);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(button);
    QCOMPARE(face->role(), QAccessible::ButtonMenu);
    QCOMPARE(face->text(QAccessible::Name), QStringLiteral("Печать"));
    QVERIFY(face->state().hasPopup);
    QAccessibleActionInterface* actions = face->actionInterface();
    QVERIFY(actions);
    QCOMPARE(actions->actionNames(), (QStringList{QAccessibleActionInterface::showMenuAction(),
                                                  QAccessibleActionInterface::pressAction()}));

    // The menu runs its own loop: it is noted and closed from the event loop.
    int opened = 0;
    QTimer closer;
    closer.setInterval(5);
    connect(&closer, &QTimer::timeout, this, [&] {
        if (QApplication::activePopupWidget() == menu) {
            ++opened;
            menu->close();
        }
    });
    closer.start();
    for (const QString& action : actions->actionNames()) {
        const int before = opened;
        actions->doAction(action);
        QTRY_COMPARE_WITH_TIMEOUT(opened, before + 1, 10000);
    }
}

void WindowTextsTest::standardButtons_cyrillicOk_aboutBoxKeepsItsOwn() {
    StandardButtonTexts texts;
    QApplication::installTranslator(&texts);
    // "ОК" in Cyrillic letters, as the program's own dialogs write it.
    const QString cyrillicOk = QString::fromUtf8("\xD0\x9E\xD0\x9A");

    QMessageBox box(QMessageBox::Warning, QStringLiteral("KDM"), QStringLiteral("Текст"),
                    QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(box.button(QMessageBox::Ok)->text(), cyrillicOk);
    QCOMPARE(box.button(QMessageBox::Cancel)->text(), QStringLiteral("Отмена"));
    QCOMPARE(AccessibleNames::withoutMnemonic(box.button(QMessageBox::Yes)->text()),
             QStringLiteral("Да"));
    QCOMPARE(AccessibleNames::withoutMnemonic(box.button(QMessageBox::No)->text()),
             QStringLiteral("Нет"));

    TCsvExportDialog csv;
    auto* buttons = csv.findChild<QDialogButtonBox*>();
    QVERIFY(buttons);
    QCOMPARE(buttons->button(QDialogButtonBox::Ok)->text(), cyrillicOk);
    QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Отмена"));

    // Other texts are left to Qt's own translations.
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Some other text"),
             QStringLiteral("Some other text"));
    QCOMPARE(QCoreApplication::translate("QFileDialog", "OK"), QStringLiteral("OK"));

    TAboutBox about;
    QCOMPARE(about.findChild<QPushButton*>(QStringLiteral("OKButton"))->text(),
             QStringLiteral("OK"));
    QApplication::removeTranslator(&texts);
}

QTEST_MAIN(WindowTextsTest)
#include "tst_windowtexts.moc"
