// The main window's side of who may do what and of the trail: entries a person may not use are
// disabled with the reason; the integrity check, the trail window and the About box as an operator
// meets them.
#include "reports/csvreader.h"
#include "support/faketerminalline.h"
#include "support/mainwindowrig.h"
#include "support/pollcycle_fakes.h"
#include "support/programfolder.h"

#include "weighings/rawdatabase.h"

#include "base/accesspolicy.h"
#include "base/appinfo.h"
#include "reports/auditlog.h"
#include "reports/tauditlogform.h"
#include "shell/programcore.h"
#include "shell/taboutbox.h"
#include "shell/tmainform.h"
#include "shell/tverifydialog.h"
#include "weighings/audittrail.h"
#include "weighings/sealkey.h"
#include "weighings/tweighingsgrid.h"
#include "weighings/weighingstable.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDateEdit>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolBar>

namespace {

// The program's own core with the rights of a person attached with `role`.
class RoleCore : public ProgramCore {
public:
    using ProgramCore::ProgramCore;
    Permission permission(AccessAction action) const override {
        return permissionFor(action, role);
    }
    AccessRole role = AccessRole::Watch;
};

// The main window on a RoleCore, on a fake port and fake timers, not started.
struct RoleWindow {
    RoleWindow() {
        form = std::make_unique<TMainForm>([this](ProgramView& view, QObject* parent) {
            const ProgramCoreSeams seams = fakeLineSeams(port, timers);
            return core = new RoleCore(dir.paths(), view, seams, parent);
        });
        form->ApplyButtons({}); // every extra button shown, on a command that exists
    }
    QAction* action(const QString& name) const { return form->findChild<QAction*>(name); }
    QWidget* button(const QString& name) const {
        return form->findChild<QToolBar*>(QStringLiteral("toolBar"))->widgetForAction(action(name));
    }
    void setRole(AccessRole role) {
        core->role = role;
        emit core->accessChanged();
    }

    ProgramFolder dir;
    FakeTerminalLine port;
    FakePollTimers timers;
    RoleCore* core = nullptr;
    std::unique_ptr<TMainForm> form;
};

// Two weighings stored through the window's table, shown in its grid.
bool storeTwo(TMainForm& form) {
    for (qint32 id = 1; id <= 2; ++id) {
        const WeighingRow row{QDateTime(QDate(2024, 5, 1), QTime(8, id), Qt::UTC), 10.0 * id, 1, id,
                              QDate(2024, 5, 1)};
        if (!form.access().table().writer().appendWeighing(row, quint32(id)).ok())
            return false;
    }
    form.findChild<QDateEdit*>(QStringLiteral("filterDate"))->setDate(QDate(2024, 5, 1));
    return true;
}

// The window that collects itself, started on a fake port, with three weighings stored through
// its own table (sealed and recorded as the program does).
struct StandaloneWindow {
    StandaloneWindow()
        : rig("", fakeLineSeams(port, timers)) {}
    bool start() {
        if (!rig.start())
            return false;
        for (qint32 id = 1; id <= 3; ++id) {
            const WeighingRow row{QDateTime(QDate(2024, 5, 1), QTime(8, id), Qt::UTC), 10.0 * id, 1,
                                  id, QDate(2024, 5, 1)};
            if (!rig.form->core().table().writer().appendWeighing(row, quint32(id)).ok())
                return false;
        }
        return true;
    }
    QString tableFile() const { return rig.dir.paths().dbFile; }

    FakeTerminalLine port;
    FakePollTimers timers;
    MainWindowRig rig;
};

} // namespace

class AuditWindowsTest : public QObject {
    Q_OBJECT

private slots:
    void rights_entriesDisabledWithTheGroupThatAllows_data();
    void rights_entriesDisabledWithTheGroupThatAllows();
    void rights_ownStateKeptAcrossRoleChanges();
    void rights_deletingRefusedBeforeAnyQuestion();
    void cleanup() { clearApplicationExit(); }
    void verify_namesWhatWasDoneBehindTheProgram_data();
    void verify_namesWhatWasDoneBehindTheProgram();
    void verify_cancelEndsTheCheckAndSaysSo();
    void about_namesTheProgramAndTheCollectorByChecksum();
    void trail_showsWhoDidWhatAndNarrowsByFilter();
    void trail_pagesThroughALongTrail();
};

void AuditWindowsTest::rights_entriesDisabledWithTheGroupThatAllows_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("neededCode");
    QTest::addColumn<bool>("isButton");
    QTest::newRow("reread totals") << "mNew" << int(AccessAction::RereadTotals) << false;
    QTest::newRow("refresh button") << "tbRefresh" << int(AccessAction::RereadTotals) << true;
    QTest::newRow("collection button") << "tbSuper" << int(AccessAction::Collection) << true;
    QTest::newRow("start polling") << "mDeviceGo" << int(AccessAction::Collection) << false;
    QTest::newRow("autostart") << "mDeviceAutostart" << int(AccessAction::Autostart) << false;
    QTest::newRow("extra button") << "tbex3" << int(AccessAction::PressButton) << true;
    QTest::newRow("buttons setup") << "mButtonsSetup" << int(AccessAction::ButtonAlarms) << false;
    QTest::newRow("port") << "mSetupCom" << int(AccessAction::PortSetup) << false;
    QTest::newRow("central") << "mCentralSetup" << int(AccessAction::CentralSetup) << false;
    QTest::newRow("servers") << "mGatewaySetup" << int(AccessAction::GatewaySetup) << false;
}

void AuditWindowsTest::rights_entriesDisabledWithTheGroupThatAllows() {
    QFETCH(QString, entry);
    QFETCH(int, neededCode);
    const auto needed = AccessAction(neededCode);
    QFETCH(bool, isButton);
    RoleWindow window;
    QAction* action = window.action(entry);
    QVERIFY(action);
    window.setRole(AccessRole::Administer);
    const QString ownTip = action->toolTip();
    for (const AccessRole role : {AccessRole::Watch, AccessRole::Operate, AccessRole::Administer}) {
        window.setRole(role);
        const bool allowed = role >= requiredRole(needed);
        const QString group = roleGroup(requiredRole(needed));
        QCOMPARE(action->isEnabled(), allowed);
        if (allowed) {
            QCOMPARE(action->toolTip(), ownTip);
        } else {
            QVERIFY2(action->toolTip().contains(group), qPrintable(action->toolTip()));
            QCOMPARE(action->toolTip(), permissionFor(needed, role).reason);
        }
        const QString description = allowed ? QString() : action->toolTip();
        if (isButton) {
            QCOMPARE(window.button(entry)->accessibleDescription(), description);
        } else {
            // A screen reader meets the entry in its menu.
            QMenu* menu = nullptr;
            for (QObject* shown : action->associatedObjects())
                menu = menu ? menu : qobject_cast<QMenu*>(shown);
            QVERIFY(menu);
            QAccessibleInterface* item = QAccessible::queryAccessibleInterface(menu)->child(
                int(menu->actions().indexOf(action)));
            QVERIFY(item);
            QCOMPARE(item->object(), action);
            QCOMPARE(item->text(QAccessible::Description), description);
            QCOMPARE(item->text(QAccessible::Name), action->text());
            QCOMPARE(item->state().disabled, !allowed);
        }
    }
    // What watching allows stays open to a watcher.
    window.setRole(AccessRole::Watch);
    for (const char* open : {"Print", "ExportCsv", "mAbout", "mStatistics"})
        QVERIFY2(window.action(QString::fromLatin1(open))->isEnabled(), open);
}

// The window's own reasons to disable an entry (collection running, no command) hold under any
// role: a role given back does not enable what the window had disabled.
void AuditWindowsTest::rights_ownStateKeptAcrossRoleChanges() {
    RoleWindow window;
    window.setRole(AccessRole::Administer);
    window.form->setCollectionRunning(true);
    QVERIFY(!window.action(QStringLiteral("mDeviceGo"))->isEnabled());
    QVERIFY(window.action(QStringLiteral("mDeviceWait"))->isEnabled());
    window.setRole(AccessRole::Watch);
    QVERIFY(!window.action(QStringLiteral("mDeviceWait"))->isEnabled());
    window.setRole(AccessRole::Operate);
    QVERIFY(!window.action(QStringLiteral("mDeviceGo"))->isEnabled());
    QVERIFY(window.action(QStringLiteral("mDeviceWait"))->isEnabled());

    // A button on a command the list does not have keeps its hint and stays off.
    std::array<buttons_t, ExtraButtonCount> buttons{};
    buttons[1].Command = 99;
    window.form->ApplyButtons(buttons);
    QAction* broken = window.action(QStringLiteral("tbex2"));
    const QString hint = broken->toolTip();
    QVERIFY(!broken->isEnabled());
    window.setRole(AccessRole::Watch);
    QVERIFY(broken->toolTip().contains(roleGroup(AccessRole::Operate)));
    window.setRole(AccessRole::Administer);
    QVERIFY(!broken->isEnabled());
    QCOMPARE(broken->toolTip(), hint);
    QVERIFY(window.action(QStringLiteral("tbex1"))->isEnabled());
}

void AuditWindowsTest::verify_namesWhatWasDoneBehindTheProgram_data() {
    QTest::addColumn<QString>("tamper"); // SQL run behind the program's back; "key": key removed
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("finding");

    QTest::newRow("untouched") << QString() << QStringLiteral("Все отвесы и записи журнала целы.")
                               << QStringLiteral("Изменений вне программы не найдено");
    QTest::newRow("weight changed with sqlite3")
        << QStringLiteral("UPDATE weights_data SET Weight = 99 WHERE ID = 2")
        << QStringLiteral("Найдены изменения вне программы: 1.")
        << QStringLiteral("Отвес №2 (строка 2) изменён вне программы");
    QTest::newRow("row inserted with sqlite3")
        << QStringLiteral(
               "INSERT INTO weights_data SELECT DateTime, 55, Component, 9, CompDateTime "
               "FROM weights_data WHERE ID = 1")
        << QStringLiteral("Найдены изменения вне программы") << QStringLiteral("№9");
    QTest::newRow("trail record deleted")
        << QStringLiteral("DROP TRIGGER kdm_audit_no_delete; DELETE FROM kdm_audit WHERE seq = 2")
        << QStringLiteral("Найдены изменения вне программы")
        << QStringLiteral("Записи журнала 2 удалены вне программы");
    QTest::newRow("key missing") << QStringLiteral("key")
                                 << QStringLiteral("Проверить записи невозможно.")
                                 << QStringLiteral("Проверка невозможна");
}

void AuditWindowsTest::verify_namesWhatWasDoneBehindTheProgram() {
    QFETCH(QString, tamper);
    QFETCH(QString, verdict);
    QFETCH(QString, finding);
    StandaloneWindow window;
    QVERIFY(window.start());
    if (tamper == QStringLiteral("key")) {
        QVERIFY(QFile::remove(SealKey::pathForTable(window.tableFile())));
    } else if (!tamper.isEmpty()) {
        RawDatabase raw(window.tableFile());
        for (const QString& statement : tamper.split(u';'))
            QCOMPARE(raw.exec(statement), QString());
    }

    window.rig.action("mVerify")->trigger();
    auto* dialog = window.rig.form->findChild<TVerifyDialog*>(QStringLiteral("VerifyDialog"));
    QVERIFY(dialog && dialog->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->isRunning(), 30000);
    const QString said = child<QLabel>(*dialog, "verdict")->text();
    const QString report = child<QPlainTextEdit>(*dialog, "findings")->toPlainText();
    QVERIFY2(said.startsWith(verdict), qPrintable(said));
    QVERIFY2(report.contains(finding), qPrintable(report));
    QCOMPARE(child<QPushButton>(*dialog, "verifyButton")->text(), QStringLiteral("Закрыть"));
    // Asked again, it checks again: the same window, running.
    window.rig.action("mVerify")->trigger();
    QCOMPARE(window.rig.form->findChildren<TVerifyDialog*>().size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->isRunning(), 30000);
    QCOMPARE(child<QLabel>(*dialog, "verdict")->text(), said);
}

// "Отмена" while the check runs ends it without a verdict, and the window says so; the next check
// runs to its verdict.
void AuditWindowsTest::verify_cancelEndsTheCheckAndSaysSo() {
    StandaloneWindow window;
    QVERIFY(window.start());
    {
        // Rows enough (added behind the program: each one a finding) that the check is still at
        // them when "Отмена" is pressed.
        RawDatabase raw(window.tableFile());
        QCOMPARE(raw.exec(QStringLiteral(
                     "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n "
                     "WHERE x < 100000) INSERT INTO weights_data SELECT '2024-05-01 09:00:00', "
                     "1.5, 1, 100 + x, '2024-05-01 00:00:00' FROM n")),
                 QString());
    }
    window.rig.action("mVerify")->trigger();
    auto* dialog = window.rig.form->findChild<TVerifyDialog*>(QStringLiteral("VerifyDialog"));
    QVERIFY(dialog && dialog->isRunning());
    auto* button = child<QPushButton>(*dialog, "verifyButton");
    QCOMPARE(button->text(), QStringLiteral("Отмена"));
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(dialog->isVisible());
    QVERIFY(!button->isEnabled()); // until the check has ended
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->isRunning(), 30000);
    QCOMPARE(child<QLabel>(*dialog, "verdict")->text(),
             QStringLiteral("Проверка прервана, вывода нет."));
    QVERIFY(child<QPlainTextEdit>(*dialog, "findings")
                ->toPlainText()
                .endsWith(QStringLiteral("Проверка прервана.")));
    QVERIFY(!child<QWidget>(*dialog, "progress")->isVisible());
    QVERIFY(button->isEnabled());
    QCOMPARE(button->text(), QStringLiteral("Закрыть"));

    window.rig.action("mVerify")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->isRunning(), 60000);
    QVERIFY2(child<QLabel>(*dialog, "verdict")
                 ->text()
                 .startsWith(QStringLiteral("Найдены изменения вне программы")),
             qPrintable(child<QLabel>(*dialog, "verdict")->text()));
}

// The version and the SHA-256 of the running program (read here from its file), and when attached
// the collector's as it introduced itself.
void AuditWindowsTest::about_namesTheProgramAndTheCollectorByChecksum() {
    QFile program(QCoreApplication::applicationFilePath());
    QVERIFY(program.open(QIODevice::ReadOnly));
    const QString sha256 = QString::fromLatin1(
        QCryptographicHash::hash(program.readAll(), QCryptographicHash::Sha256).toHex());

    StandaloneWindow window;
    QVERIFY(window.rig.start());
    window.rig.action("mAbout")->trigger();
    auto* box = window.rig.form->findChild<TAboutBox*>();
    QVERIFY(box && box->isVisible());
    const QString shown = child<QLabel>(*box, "Software")->text();
    QCOMPARE(shown,
             QStringLiteral("tst_auditwindows %1, SHA-256:\n%2").arg(AppInfo::Version, sha256));
    QVERIFY(!shown.contains(QStringLiteral("Служба")));
    // The 64 digits fit the box whole.
    const QLabel* label = child<QLabel>(*box, "Software");
    QVERIFY(label->fontMetrics().horizontalAdvance(sha256) < label->width());

    SoftwareIdentity collector;
    collector.program = QStringLiteral("kdm-collector");
    collector.version = QStringLiteral("1.0.7");
    collector.sha256 = QString(64, u'a');
    const QString attached = TAboutBox::softwareText(SoftwareIdentity::current(), collector);
    QVERIFY(attached.startsWith(shown + u'\n'));
    QVERIFY(attached.endsWith(
        QStringLiteral("Служба сбора данных: kdm-collector 1.0.7, SHA-256:\n") + collector.sha256));
    // A checksum that could not be read says so rather than showing nothing.
    collector.sha256.clear();
    QVERIFY(TAboutBox::softwareText(collector, {}).contains(QStringLiteral("(не прочитан)")));
}

// Rows stored and one deleted with its reason through the program's own trail, then shown in
// "Журнал изменений": who, what, before and after, newest first; each filter narrows the records;
// the CSV holds what the window shows; a weighing's history holds its row's records alone.
void AuditWindowsTest::trail_showsWhoDidWhatAndNarrowsByFilter() {
    StandaloneWindow window;
    QVERIFY(window.start());
    CoreAccess& core = window.rig.form->access();
    const TableResult<int> deleted = core.rowDeleter()({2}, QStringLiteral("ошибочный отвес"));
    QVERIFY2(deleted.ok() && deleted.value == 1, qPrintable(deleted.message));

    window.rig.action("mAuditLog")->trigger();
    auto* form = window.rig.form->findChild<TAuditLogForm*>(QStringLiteral("AuditLogForm"));
    QVERIFY(form && form->isVisible());
    AuditLogModel& model = form->model();
    QVERIFY(model.rowCount() >= 5); // start, key, three stores, the deletion
    const QStringList titles = auditLogColumnTitles();
    const auto cell = [&](int row, const char* title) {
        return model.index(row, int(titles.indexOf(QString::fromUtf8(title)))).data().toString();
    };
    QCOMPARE(cell(0, "Действие"), auditActionTitle(AuditAction::WeighingDelete));
    QCOMPARE(cell(0, "Учётная запись"), core.accountName());
    QCOMPARE(cell(0, "Объект"), QStringLiteral("отвес №2"));
    QVERIFY2(cell(0, "Было").contains(QStringLiteral("вес 20")), qPrintable(cell(0, "Было")));
    QCOMPARE(cell(0, "Стало"), QString());
    QCOMPARE(cell(0, "Причина"), QStringLiteral("ошибочный отвес"));
    QCOMPARE(cell(1, "Действие"), auditActionTitle(AuditAction::WeighingStore));
    QVERIFY2(cell(1, "Стало").contains(QStringLiteral("№3")), qPrintable(cell(1, "Стало")));
    const int all = model.rowCount();

    // The action chosen: the stores alone.
    auto* action = child<QComboBox>(*form, "cbAction");
    action->setCurrentIndex(action->findData(AuditAction::WeighingStore));
    emit action->activated(action->currentIndex());
    QCOMPARE(model.rowCount(), 3);
    for (int row = 0; row < 3; ++row)
        QCOMPARE(cell(row, "Действие"), auditActionTitle(AuditAction::WeighingStore));
    // The CSV holds the same records, oldest first, every column.
    const TableResult<QByteArray> csv = auditLogCsv(model.reader(), model.filter());
    QVERIFY(csv.ok());
    const std::optional<QList<QStringList>> lines = CsvReader::parse(csv.value);
    QVERIFY(lines);
    QCOMPARE(lines->size(), 4);
    QCOMPARE(lines->at(0), titles);
    QCOMPARE(lines->at(3), auditLogCells(model.record(0)));
    QCOMPARE(lines->at(1), auditLogCells(model.record(2)));
    QVERIFY(lines->at(1).at(int(titles.indexOf(QStringLiteral("Стало")))).contains(u"№1"));

    // An account that did nothing, and a period before anything was written: nothing.
    action->setCurrentIndex(0);
    emit action->activated(0);
    QCOMPARE(model.rowCount(), all);
    auto* account = child<QComboBox>(*form, "cbAccount");
    QTRY_VERIFY(account->findData(core.accountName()) > 0); // filled off the window's thread
    account->addItem(QStringLiteral("nobody"), QStringLiteral("nobody"));
    account->setCurrentIndex(account->count() - 1);
    emit account->activated(account->currentIndex());
    QCOMPARE(model.rowCount(), 0);
    account->setCurrentIndex(account->findData(core.accountName()));
    emit account->activated(account->currentIndex());
    QCOMPARE(model.rowCount(), all);
    child<QDateEdit>(*form, "dtpFrom")->setDate(QDate::currentDate().addDays(-3));
    child<QDateEdit>(*form, "dtpTo")->setDate(QDate::currentDate().addDays(-1));
    child<QCheckBox>(*form, "cbPeriod")->setChecked(true);
    QCOMPARE(model.rowCount(), 0);
    child<QDateEdit>(*form, "dtpTo")->setDate(QDate::currentDate());
    QCOMPARE(model.rowCount(), all);

    // The history of weighing №3 from the grid's menu: its store alone.
    window.rig.form->findChild<QDateEdit*>(QStringLiteral("filterDate"))
        ->setDate(QDate(2024, 5, 1));
    auto* grid = window.rig.form->findChild<TWeighingsGrid*>();
    QTRY_COMPARE(grid->model()->rowCount(), 2);
    grid->setCurrentIndex(grid->model()->index(1, 0));
    window.rig.action("gridHistory")->trigger();
    QCOMPARE(form->windowTitle(), QStringLiteral("История: отвес №3"));
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.record(0).entry.rowId, std::optional<qint64>(3));
    QCOMPARE(cell(0, "Действие"), auditActionTitle(AuditAction::WeighingStore));
}

// More records than a page: the first screen holds one page, scrolling reads the next ones, and
// every record comes once, newest first.
void AuditWindowsTest::trail_pagesThroughALongTrail() {
    StandaloneWindow window;
    QVERIFY(window.rig.start());
    AuditTrail& trail = window.rig.form->core().table().file().trail();
    const int added = AuditLogModel::PageSize * 2 + 50;
    QCOMPARE(trail.inWriteTransaction([&] {
        for (int i = 1; i <= added; ++i) {
            const QString reason = trail.append({AuditAction::SettingChange,
                                                 QStringLiteral("ключ"),
                                                 {},
                                                 {},
                                                 {},
                                                 QString::number(i - 1),
                                                 QString::number(i)},
                                                trail.automaticActor());
            if (!reason.isEmpty())
                return reason;
        }
        return QString();
    }),
             QString());
    window.rig.action("mAuditLog")->trigger();
    auto* form = window.rig.form->findChild<TAuditLogForm*>();
    AuditLogModel& model = form->model();
    QCOMPARE(model.rowCount(), AuditLogModel::PageSize);
    while (model.canFetchMore({}))
        model.fetchMore({});
    QVERIFY(model.rowCount() >= added);
    for (int row = 1; row < model.rowCount(); ++row)
        QCOMPARE(model.record(row).seq, model.record(row - 1).seq - 1);
    QCOMPARE(model.record(0).entry.after, QString::number(added));

    // The printout holds them all, oldest first; past its limit it is refused with the way out.
    const TableResult<ReportDocument> printed =
        auditLogReport(model.reader(), model.filter(), QStringLiteral("KDM"));
    QVERIFY(printed.ok());
    QCOMPARE(printed.value.rowCount(), qint64(model.rowCount()));
    QCOMPARE(printed.value.header.value(1), QStringLiteral("Все записи"));
    const TableResult<ReportDocument> tooLong =
        auditLogReport(model.reader(), model.filter(), QStringLiteral("KDM"), added);
    QVERIFY(!tooLong.ok());
    QVERIFY2(tooLong.message.contains(QStringLiteral("Сузьте отбор")), qPrintable(tooLong.message));
}

// A person who may not delete is told why at Ctrl+Delete, before being asked to confirm and give
// a reason; given the right while the window is open, the same keys delete.
void AuditWindowsTest::rights_deletingRefusedBeforeAnyQuestion() {
    RoleWindow window;
    QCOMPARE(window.form->initialise(), QString());
    window.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.form.get()));
    QVERIFY(storeTwo(*window.form));
    auto* grid = window.form->findChild<TWeighingsGrid*>();
    QTRY_COMPARE(grid->model()->rowCount(), 2);
    QStringList told;
    int asked = 0;
    WeighingsGridPrompts prompts;
    prompts.inform = [&told](QWidget*, const QString& text) { told << text; };
    prompts.confirm = [&asked](QWidget*, const QString&) { return ++asked > 0; };
    prompts.deletionReason = [](QWidget*) {
        return std::optional<QString>(QStringLiteral("брак"));
    };
    grid->setPrompts(prompts);
    grid->setCurrentIndex(grid->model()->index(0, 0));

    window.setRole(AccessRole::Operate);
    QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(told,
             QStringList{permissionFor(AccessAction::DeleteRows, AccessRole::Operate).reason});
    QVERIFY(told.first().contains(roleGroup(AccessRole::Administer)));
    QCOMPARE(asked, 0);
    QCOMPARE(grid->model()->rowCount(), 2);

    window.setRole(AccessRole::Administer);
    QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(asked, 1);
    QTRY_COMPARE(grid->model()->rowCount(), 1);
    QCOMPARE(told.size(), 1);
}

QTEST_MAIN(AuditWindowsTest)
#include "tst_auditwindows.moc"
