#include "shell/mainmenus.h"

#include "base/appinfo.h"
#include "charts/ttrendpanel.h"
#include "shell/actionrights.h"
#include "shell/tmainform.h"
#include "weighings/tcomponentslist.h"
#include "weighings/tweighingsgrid.h"

#include <QAction>
#include <QDir>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QToolButton>

using namespace Qt::StringLiterals;

// What an entry does: `call` when the action is triggered, or when it is toggled for an entry that
// follows its check mark whoever sets it.
struct MainMenus::Slot {
    Slot() = default;
    template <typename Call>
    Slot(Call handler, bool toggled = false)
        : call(std::move(handler))
        , onToggled(toggled) {}

    std::function<void(bool checked)> call;
    bool onToggled = false;
};

enum class MainMenus::Check { None, Unchecked, Checked };

// One entry of a menu: an action, a separator (no objectName) or a submenu (entries of its own).
// An objectName made before is that action again. `member` is where the window keeps an action
// it uses elsewhere.
struct MainMenus::Entry {
    Entry() = default;
    Entry(const char* name, QString text, int image, Check checkState, QAction* TMainForm::*keptIn,
          Slot handler, QKeySequence keys = {})
        : objectName(QString::fromLatin1(name))
        , caption(std::move(text))
        , icon(image)
        , check(checkState)
        , member(keptIn)
        , slot(std::move(handler))
        , shortcut(std::move(keys)) {}
    Entry(const char* name, QString text, std::vector<Entry> entries)
        : objectName(QString::fromLatin1(name))
        , caption(std::move(text))
        , submenu(std::move(entries)) {}

    QString objectName;
    QString caption;
    int icon = -1; // index into the tool bar's icons
    Check check = Check::None;
    QAction* TMainForm::*member = nullptr;
    Slot slot;
    QKeySequence shortcut;
    std::vector<Entry> submenu;
};

MainMenus::MainMenus(TMainForm& form)
    : m_form(form) {}

void MainMenus::buildMenus() {
    // The handlers outlive this object: they hold the window, never `this`.
    TMainForm* const window = &m_form;
    const auto own = [window](void (TMainForm::*handler)()) {
        return Slot([window, handler](bool) { (window->*handler)(); });
    };
    // A plain function rather than a pointer to a member: GCC's sanitizer build takes the captured
    // member pointer for uninitialised.
    const auto core = [window](void (*handler)(CoreAccess&)) {
        return Slot([window, handler](bool) { handler(*window->m_core); });
    };
    const auto same = [window](QAction* TMainForm::*target) {
        return Slot([window, target](bool) { (window->*target)->trigger(); });
    };
    const auto onToggled = [](std::function<void(bool)> call) {
        return Slot(std::move(call), true);
    };
    const Entry separator;
    // An entry of another menu once more.
    const auto again = [](const char* objectName) {
        Entry entry;
        entry.objectName = QString::fromLatin1(objectName);
        return entry;
    };
    using C = Check;
    using F = TMainForm;

    // Actions that no menu shows: the grid's font (its menu entries trigger it) and the filter.
    m_form.WeightsFont = m_form.makeAction(QStringLiteral("WeightsFont"), QStringLiteral("Шрифт"));
    QObject::connect(m_form.WeightsFont, &QAction::triggered, window,
                     [window] { window->weighingsGrid->changeFont(); });
    m_form.SetFilter = m_form.makeAction(QStringLiteral("SetFilter"), QString());

    // clang-format off
    const std::vector<Entry> file = {
        {"mNew",           u"Обновить данные"_s,            11, C::None, &F::mNew,  core([](CoreAccess& c) { c.rereadComponentTotals(); })},
        separator,
        {"Print",          u"Печать"_s,                     16, C::None, nullptr,   own(&F::printReport)},
        {"PageSetup",      u"Параметры страницы"_s,         -1, C::None, nullptr,   own(&F::setUpPage)},
        {"Preview",        u"Предварительный просмотр"_s,   13, C::None, nullptr,   own(&F::previewReport)},
        {"SaveAsPdf",      u"Сохранить как PDF..."_s,       -1, C::None, nullptr,   own(&F::saveReportAsPdf)},
        separator,
        {"ExportCsv",      u"Экспорт в CSV..."_s,           -1, C::None, nullptr,   own(&F::exportReportCsv)},
        {"mSummary",       u"Сводка по компонентам..."_s,   -1, C::None, nullptr,   own(&F::showPeriodSummary)},
        {"mCentralReport", u"Отвесы центральной базы..."_s, -1, C::None, nullptr,   own(&F::showCentralReport)},
        separator,
        {"mAuditLog",      u"Журнал изменений..."_s,        -1, C::None, nullptr,   own(&F::showAuditLog)},
        {"mVerify",        u"Проверить целостность записей"_s, -1, C::None, nullptr, own(&F::verifyRecords)},
        separator,
        {"mExit",          u"Выход"_s,                       2, C::None, nullptr,   own(&F::exitProgram)},
    };
    const std::vector<Entry> edit = {
        {"mSetupCom",     u"Интерфейс RS-232"_s,  9, C::None, nullptr, own(&F::setUpPort)},
        {"mButtonsSetup", u"Настройка кнопок"_s, -1, C::None, nullptr, own(&F::setUpButtons)},
        {"mFont", u"Шрифт"_s, {
            {"mFontSetup",         u"Компоненты"_s, -1, C::None, nullptr, [window](bool) { window->lvComponents->changeFont(); }},
            {"weighingsFontEntry", u"Отвесы"_s,     -1, C::None, nullptr, same(&F::WeightsFont)},
        }},
        {"mSetup",        u"Настройки программы..."_s,      -1, C::None, nullptr, own(&F::setUpProgram)},
        {"mCentralSetup", u"Центральная база данных..."_s,  -1, C::None, nullptr, own(&F::setUpCentral)},
        {"mGatewaySetup", u"Серверы Modbus TCP и MQTT..."_s, -1, C::None, nullptr, own(&F::setUpGateways)},
    };
    const std::vector<Entry> terminal = {
        {"mDeviceGo",        u"Начать опрос"_s,             1, C::None,      &F::mDeviceGo,        core([](CoreAccess& c) { c.toggleCollection(); })},
        {"mDeviceWait",      u"Остановить опрос"_s,         2, C::None,      &F::mDeviceWait,      core([](CoreAccess& c) { c.toggleCollection(); })},
        {"mDeviceAutostart", u"Автоматический запуск"_s,   -1, C::Unchecked, &F::mDeviceAutostart, [window](bool checked) { window->m_core->setAutostart(checked); }},
        separator,
        {"mIOstate",         u"Состояние входов/выходов"_s, -1, C::Unchecked, &F::mIOstate,        own(&F::showIoState)},
    };
    const std::vector<Entry> view = {
        {"mComponents", u"Компоненты"_s,        -1, C::Unchecked, &F::mComponents, core([](CoreAccess& c) { c.toggleComponentsList(); })},
        {"showConsole", u"Обмен данными"_s,     -1, C::Unchecked, &F::showConsole, {}},
        {"mStatistics", u"Статистика обмена"_s, -1, C::None,      nullptr,         own(&F::showStatistics)},
        {"mTrend",      u"График веса"_s,       -1, C::Checked,   nullptr,         onToggled([window](bool on) { window->TrendPanel->setVisible(on); })},
    };
    const std::vector<Entry> help = {
        {"mHelp",  u"Помощь по работе с программой"_s,     -1, C::None, nullptr, own(&F::openHelp)},
        {"mLink",  u"Посетить "_s + AppInfo::MakerSite,     -1, C::None, nullptr, own(&F::openMakerSite)},
        {"mAbout", u"О программе"_s,                        -1, C::None, nullptr, own(&F::showAbout)},
    };
    const std::vector<Entry> print = {again("Print"), again("PageSetup"), again("Preview"), again("SaveAsPdf")};
    const std::vector<Entry> grid = {
        {"gridFont",    u"Изменить шрифт"_s, -1, C::None, nullptr, same(&F::WeightsFont)},
        {"gridHistory", u"История отвеса"_s, -1, C::None, nullptr, own(&F::showWeighingHistory)},
    };
    const std::vector<Entry> components = {
        {"CopyC",      u"Копировать"_s,     -1, C::None,      nullptr,     [window](bool) { window->lvComponents->copySelection(); }},
        {"SelectAllC", u"Выделить все"_s,   -1, C::None,      nullptr,     [window](bool) { window->lvComponents->selectAllRows(); }},
        separator,
        {"FontC",      u"Изменить шрифт"_s, -1, C::None,      nullptr,     [window](bool) { window->lvComponents->changeFont(); }},
        {"ChartC",     u"Диаграмма"_s,      -1, C::Unchecked, &F::ChartC,  onToggled([window](bool show) { window->showComponentsChart(show); })},
    };
    // clang-format on

    m_form.menuBar()->setObjectName(QStringLiteral("mainMenu"));
    addEntries(barMenu(QStringLiteral("mFile"), QStringLiteral("Файл")), file);
    addEntries(barMenu(QStringLiteral("editMenu"), QStringLiteral("Правка")), edit);
    addEntries(barMenu(QStringLiteral("terminalMenu"), QStringLiteral("Терминал")), terminal);
    addEntries(barMenu(QStringLiteral("mView"), QStringLiteral("Вид")), view);
    addEntries(barMenu(QStringLiteral("helpMenu"), QStringLiteral("Помощь")), help);

    // Drop-down and context menu of the print button.
    m_form.printMenu = contextMenu(QStringLiteral("printMenu"));
    addEntries(m_form.printMenu, print);
    m_form.gridMenu = contextMenu(QStringLiteral("gridMenu"));
    addEntries(m_form.gridMenu, grid);
    m_form.pmComponents = contextMenu(QStringLiteral("pmComponents"));
    addEntries(m_form.pmComponents, components);
}

void MainMenus::addCollectorsMenu() {
    auto* terminalMenu = m_form.findChild<QMenu*>(QStringLiteral("terminalMenu"));
    if (!terminalMenu || terminalMenu->findChild<QMenu*>(QStringLiteral("mCollectors")))
        return;
    terminalMenu->addSeparator();
    QMenu* collectors = terminalMenu->addMenu(QStringLiteral("Служба сбора данных"));
    collectors->setObjectName(QStringLiteral("mCollectors"));
    TMainForm* const window = &m_form;
    QObject::connect(collectors, &QMenu::aboutToShow, window, [window, collectors] {
        collectors->clear();
        const QStringList folders =
            window->m_collectorList ? window->m_collectorList() : QStringList();
        for (const QString& folder : folders) {
            QAction* line = collectors->addAction(QDir(folder).dirName());
            line->setToolTip(QDir::toNativeSeparators(folder));
            QObject::connect(line, &QAction::triggered, window,
                             [window, folder] { emit window->lineChosen(folder); });
        }
        if (folders.isEmpty())
            collectors->addAction(QStringLiteral("Службы не запущены"))->setEnabled(false);
    });
}

void MainMenus::guardEntries(ActionRights& rights) {
    using A = AccessAction;
    // Watching (seeing, printing, exporting, the trail, the check) is what attaching needs: the
    // entries not named here are open to everyone at the window. The buttons' setup opens for
    // those who may change the alarms' times; the collector refuses more than that to them.
    // clang-format off
    const std::pair<const char*, AccessAction> needs[] = {
        {"mNew",             A::RereadTotals},
        {"tbRefresh",        A::RereadTotals},
        {"mSetupCom",        A::PortSetup},
        {"mButtonsSetup",    A::ButtonAlarms},
        {"mCentralSetup",    A::CentralSetup},
        {"mGatewaySetup",    A::GatewaySetup},
        {"mDeviceGo",        A::Collection},
        {"mDeviceWait",      A::Collection},
        {"tbSuper",          A::Collection},
        {"mDeviceAutostart", A::Autostart},
    };
    // clang-format on
    for (const auto& [name, needed] : needs) {
        if (auto* entry =
                m_form.findChild<QAction*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly))
            rights.guard(entry, needed);
    }
    for (QAction* button : m_form.tbex)
        rights.guard(button, A::PressButton);
}

QMenu* MainMenus::barMenu(const QString& objectName, const QString& title) {
    QMenu* menu = m_form.menuBar()->addMenu(title);
    menu->setObjectName(objectName);
    menu->setToolTipsVisible(true); // a disabled entry tells why
    return menu;
}

QMenu* MainMenus::contextMenu(const QString& objectName) {
    auto* menu = new QMenu(&m_form);
    menu->setObjectName(objectName);
    return menu;
}

void MainMenus::addEntries(QMenu* menu, const std::vector<Entry>& entries) {
    for (const Entry& entry : entries) {
        if (entry.objectName.isEmpty())
            menu->addSeparator();
        else if (!entry.submenu.empty())
            addEntries(submenuOf(menu, entry), entry.submenu);
        else
            menu->addAction(action(entry));
    }
}

QMenu* MainMenus::submenuOf(QMenu* menu, const Entry& entry) {
    QMenu* submenu = menu->addMenu(entry.caption);
    submenu->setObjectName(entry.objectName);
    submenu->setToolTipsVisible(true);
    return submenu;
}

QAction* MainMenus::action(const Entry& entry) {
    if (auto* made = m_form.findChild<QAction*>(entry.objectName, Qt::FindDirectChildrenOnly))
        return made;
    QAction* action = m_form.makeAction(entry.objectName, entry.caption, entry.icon);
    action->setShortcut(entry.shortcut);
    action->setCheckable(entry.check != Check::None);
    action->setChecked(entry.check == Check::Checked);
    if (entry.member)
        m_form.*entry.member = action;
    if (entry.slot.call && entry.slot.onToggled)
        QObject::connect(action, &QAction::toggled, &m_form, entry.slot.call);
    else if (entry.slot.call)
        QObject::connect(action, &QAction::triggered, &m_form, entry.slot.call);
    return action;
}

QString MainMenus::extraButtonName(int n, const QString& name) {
    const QString trimmed = name.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("Кнопка %1").arg(n) : trimmed;
}

void MainMenus::buildToolBar() {
    TMainForm* const window = &m_form;
    QToolBar* toolBar = m_form.toolBar = new QToolBar(window);
    toolBar->setObjectName(QStringLiteral("toolBar"));
    toolBar->setMovable(false);
    toolBar->setFloatable(false);
    toolBar->setIconSize(QSize(32, 32));
    toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    toolBar->setContextMenuPolicy(Qt::PreventContextMenu);
    m_form.addToolBar(Qt::TopToolBarArea, toolBar);
    const QList<QIcon>& icons = m_form.m_toolBarIcons;

    // The buttons show only their icons: the name a screen reader gives is set on each.
    auto addButton = [toolBar](QAction* action, const QString& accessibleName) {
        toolBar->addAction(action);
        if (QWidget* button = toolBar->widgetForAction(action)) {
            button->setFixedSize(39, 38);
            button->setObjectName(action->objectName());
            button->setAccessibleName(accessibleName);
        }
    };

    QAction* tbSuper = m_form.tbSuper = m_form.makeAction(QStringLiteral("tbSuper"), QString());
    tbSuper->setIcon(icons.value(15));
    tbSuper->setToolTip(QStringLiteral("Сбор данных"));
    tbSuper->setCheckable(true);
    addButton(tbSuper, tbSuper->toolTip());

    QAction* tbPrint = m_form.tbPrint = m_form.makeAction(QStringLiteral("tbPrint"), QString());
    tbPrint->setIcon(icons.value(16));
    tbPrint->setMenu(m_form.printMenu);
    addButton(tbPrint, QStringLiteral("Печать"));
    if (auto* button = qobject_cast<QToolButton*>(toolBar->widgetForAction(tbPrint))) {
        button->setPopupMode(QToolButton::InstantPopup);
        button->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(button, &QWidget::customContextMenuRequested, window,
                         [window, button](const QPoint& pos) {
                             window->printMenu->popup(button->mapToGlobal(pos));
                         });
    }

    QAction* tbRefresh = m_form.tbRefresh =
        m_form.makeAction(QStringLiteral("tbRefresh"), QStringLiteral("Обновить данные"));
    tbRefresh->setIcon(icons.value(11));
    tbRefresh->setToolTip(QStringLiteral("Обновить суммы компонентов"));
    addButton(tbRefresh, tbRefresh->text());
    QObject::connect(tbRefresh, &QAction::triggered, m_form.mNew, &QAction::trigger);

    QAction* separator = m_form.extraButtonsSeparator = toolBar->addSeparator();
    separator->setObjectName(QStringLiteral("extraButtonsSeparator"));
    if (QWidget* divider = toolBar->widgetForAction(separator))
        divider->setFixedWidth(12);

    for (int n = 1; n <= ExtraButtonCount; ++n) {
        QAction* button = m_form.makeAction(QStringLiteral("tbex%1").arg(n), QString());
        button->setIcon(icons.value(n));
        button->setData(n - 1); // the tag: index of the command the button sends
        button->setVisible(false);
        addButton(button, extraButtonName(n, QString()));
        m_form.tbex[size_t(n - 1)] = button;
    }
}
