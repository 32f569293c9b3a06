// The main window's side of who may do what and of the trail: entries a person may not use are
// disabled with the reason; the integrity check, the trail window and the About box as an operator
// meets them.
#include "support/faketerminalline.h"
#include "support/mainwindowrig.h"
#include "support/pollcycle_fakes.h"
#include "support/programfolder.h"

#include "base/accesspolicy.h"
#include "shell/programcore.h"
#include "shell/tmainform.h"

#include <QAction>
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
        ProgramCoreSeams seams;
        seams.port = &port;
        seams.timers = &timers;
        seams.writeLog = [](const QString&) {};
        form = std::make_unique<TMainForm>([this, seams](ProgramView& view, QObject* parent) {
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

} // namespace

class AuditWindowsTest : public QObject {
    Q_OBJECT

private slots:
    void rights_entriesDisabledWithTheGroupThatAllows_data();
    void rights_entriesDisabledWithTheGroupThatAllows();
    void rights_ownStateKeptAcrossRoleChanges();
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
        if (isButton)
            QCOMPARE(window.button(entry)->accessibleDescription(),
                     allowed ? QString() : action->toolTip());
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

QTEST_MAIN(AuditWindowsTest)
#include "tst_auditwindows.moc"
