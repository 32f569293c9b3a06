#include "shell/tmainform.h"

#include "central/centralservice.h"
#include "central/tcentralpanel.h"
#include "central/tcentralreportform.h"
#include "central/tcentralsettingsform.h"
#include "charts/ttrendpanel.h"
#include "commands/alarmtime.h"
#include "commands/commandword.h"
#include "commands/tformbuttonssetup.h"
#include "commands/tioform.h"
#include "link/modbus.h"
#include "link/pollcycle.h"
#include "link/replytexts.h"
#include "link/tcomportsettingsform.h"
#include "link/tlinkstatisticsform.h"
#include "reports/reportoutput.h"
#include "reports/tsummaryform.h"
#include "reports/weighingsreport.h"
#include "shell/appinfo.h"
#include "shell/helpdocument.h"
#include "shell/operatornotices.h"
#include "shell/programcore.h"
#include "shell/taboutbox.h"
#include "shell/tconsoleform.h"
#include "shell/tsettingsform.h"
#include "shell/tstatusbar.h"
#include "shell/ttabbedlabel.h"
#include "weighings/tcomponentschart.h"
#include "weighings/tcomponentslist.h"
#include "weighings/tweighingsgrid.h"
#include "weighings/weighingstore.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDir>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

QIcon imageListIcon(int index) {
    return QIcon(QStringLiteral(":/icons/toolbar/%1").arg(index, 2, 10, QLatin1Char('0')));
}

constexpr int ToolBarIconCount = 17;

// An extra button is announced by its name, or by its number while it has none.
QString extraButtonAccessibleName(int n, const QString& name) {
    const QString trimmed = name.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("Кнопка %1").arg(n) : trimmed;
}

} // namespace

using namespace Qt::StringLiterals;

TMainForm::TMainForm(const ProgramPaths& paths, const ProgramCoreSeams& seams, QWidget* parent)
    : QMainWindow(parent)
    , m_openUrl([](const QUrl& url) { return QDesktopServices::openUrl(url); })
    , m_reports(new ReportOutput(this)) {
    m_core = m_localCore = new ProgramCore(paths, *this, seams, this);
    buildWindow();
}

TMainForm::TMainForm(const CoreMaker& makeCore, QWidget* parent)
    : QMainWindow(parent)
    , m_openUrl([](const QUrl& url) { return QDesktopServices::openUrl(url); })
    , m_reports(new ReportOutput(this)) {
    m_core = makeCore(*this, this);
    buildWindow();
}

void TMainForm::buildWindow() {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(AppInfo::Title);
    setWindowIcon(QIcon(QStringLiteral(":/icons/kdm")));
    setMinimumSize(666, 400);
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    for (int i = 0; i < ToolBarIconCount; ++i)
        m_toolBarIcons.append(imageListIcon(i));

    buildMenus();
    buildToolBar();
    buildCentralArea();
    connectActions();
}

TMainForm::~TMainForm() = default;

QAction* TMainForm::makeAction(const QString& objectName, const QString& text, int menuImage) {
    auto* action = new QAction(text, this);
    action->setObjectName(objectName);
    if (menuImage >= 0)
        action->setIcon(imageListIcon(menuImage));
    return action;
}

// What an entry does: `call` when the action is triggered, or when it is toggled for an entry that
// follows its check mark whoever sets it.
struct TMainForm::MenuSlot {
    MenuSlot() = default;
    template <typename Call>
    MenuSlot(Call handler, bool toggled = false)
        : call(std::move(handler))
        , onToggled(toggled) {}

    std::function<void(bool checked)> call;
    bool onToggled = false;
};

enum class TMainForm::Check { None, Unchecked, Checked };

// One entry of a menu: an action, a separator (no objectName) or a submenu (entries of its own).
// An objectName made before is that action again. `member` is where the window keeps an action
// it uses elsewhere.
struct TMainForm::MenuEntry {
    MenuEntry() = default;
    MenuEntry(const char* name, QString text, int image, Check checkState,
              QAction* TMainForm::*keptIn, MenuSlot handler, QKeySequence keys = {})
        : objectName(QString::fromLatin1(name))
        , caption(std::move(text))
        , icon(image)
        , check(checkState)
        , member(keptIn)
        , slot(std::move(handler))
        , shortcut(std::move(keys)) {}
    MenuEntry(const char* name, QString text, std::vector<MenuEntry> entries)
        : objectName(QString::fromLatin1(name))
        , caption(std::move(text))
        , submenu(std::move(entries)) {}

    QString objectName;
    QString caption;
    int icon = -1; // index into the tool bar's icons
    Check check = Check::None;
    QAction* TMainForm::*member = nullptr;
    MenuSlot slot;
    QKeySequence shortcut;
    std::vector<MenuEntry> submenu;
};

void TMainForm::buildMenus() {
    const auto own = [this](void (TMainForm::*handler)()) {
        return MenuSlot([this, handler](bool) { (this->*handler)(); });
    };
    // A plain function rather than a pointer to a member: GCC's sanitizer build takes the captured
    // member pointer for uninitialised.
    const auto core = [this](void (*handler)(CoreAccess&)) {
        return MenuSlot([this, handler](bool) { handler(*m_core); });
    };
    const auto same = [this](QAction* TMainForm::*target) {
        return MenuSlot([this, target](bool) { (this->*target)->trigger(); });
    };
    const auto onToggled = [](std::function<void(bool)> call) {
        return MenuSlot(std::move(call), true);
    };
    const MenuEntry separator;
    // An entry of another menu once more.
    const auto again = [](const char* objectName) {
        MenuEntry entry;
        entry.objectName = QString::fromLatin1(objectName);
        return entry;
    };
    using C = Check;
    using F = TMainForm;

    // Actions that no menu shows: the grid's font (its menu entries trigger it) and the filter.
    WeightsFont = makeAction(QStringLiteral("WeightsFont"), QStringLiteral("Шрифт"));
    connect(WeightsFont, &QAction::triggered, this, [this] { weighingsGrid->changeFont(); });
    SetFilter = makeAction(QStringLiteral("SetFilter"), QString());

    // clang-format off
    const std::vector<MenuEntry> file = {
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
        {"mExit",          u"Выход"_s,                       2, C::None, nullptr,   own(&F::exitProgram)},
    };
    const std::vector<MenuEntry> edit = {
        {"mSetupCom",     u"Интерфейс RS-232"_s,  9, C::None, nullptr, own(&F::setUpPort)},
        {"mButtonsSetup", u"Настройка кнопок"_s, -1, C::None, nullptr, own(&F::setUpButtons)},
        {"mFont", u"Шрифт"_s, {
            {"mFontSetup",         u"Компоненты"_s, -1, C::None, nullptr, [this](bool) { lvComponents->changeFont(); }},
            {"weighingsFontEntry", u"Отвесы"_s,     -1, C::None, nullptr, same(&F::WeightsFont)},
        }},
        {"mSetup",        u"Настройки программы..."_s,      -1, C::None, nullptr, own(&F::setUpProgram)},
        {"mCentralSetup", u"Центральная база данных..."_s,  -1, C::None, nullptr, own(&F::setUpCentral)},
    };
    const std::vector<MenuEntry> terminal = {
        {"mDeviceGo",        u"Начать опрос"_s,             1, C::None,      &F::mDeviceGo,        core([](CoreAccess& c) { c.toggleCollection(); })},
        {"mDeviceWait",      u"Остановить опрос"_s,         2, C::None,      &F::mDeviceWait,      core([](CoreAccess& c) { c.toggleCollection(); })},
        {"mDeviceAutostart", u"Автоматический запуск"_s,   -1, C::Unchecked, &F::mDeviceAutostart, [this](bool checked) { m_core->setAutostart(checked); }},
        separator,
        {"mIOstate",         u"Состояние входов/выходов"_s, -1, C::Unchecked, &F::mIOstate,        own(&F::showIoState)},
    };
    const std::vector<MenuEntry> view = {
        {"mComponents", u"Компоненты"_s,        -1, C::Unchecked, &F::mComponents, core([](CoreAccess& c) { c.toggleComponentsList(); })},
        {"showConsole", u"Обмен данными"_s,     -1, C::Unchecked, &F::showConsole, {}},
        {"mStatistics", u"Статистика обмена"_s, -1, C::None,      nullptr,         own(&F::showStatistics)},
        {"mTrend",      u"График веса"_s,       -1, C::Checked,   nullptr,         onToggled([this](bool on) { TrendPanel->setVisible(on); })},
    };
    const std::vector<MenuEntry> help = {
        {"mHelp",  u"Помощь по работе с программой"_s,     -1, C::None, nullptr, own(&F::openHelp)},
        {"mLink",  u"Посетить "_s + AppInfo::MakerSite,     -1, C::None, nullptr, own(&F::openMakerSite)},
        {"mAbout", u"О программе"_s,                        -1, C::None, nullptr, own(&F::showAbout)},
    };
    const std::vector<MenuEntry> print = {again("Print"), again("PageSetup"), again("Preview"), again("SaveAsPdf")};
    const std::vector<MenuEntry> grid = {
        {"gridFont", u"Изменить шрифт"_s, -1, C::None, nullptr, same(&F::WeightsFont)},
    };
    const std::vector<MenuEntry> components = {
        {"CopyC",      u"Копировать"_s,     -1, C::None,      nullptr,     [this](bool) { lvComponents->copySelection(); }},
        {"SelectAllC", u"Выделить все"_s,   -1, C::None,      nullptr,     [this](bool) { lvComponents->selectAllRows(); }},
        separator,
        {"FontC",      u"Изменить шрифт"_s, -1, C::None,      nullptr,     [this](bool) { lvComponents->changeFont(); }},
        {"ChartC",     u"Диаграмма"_s,      -1, C::Unchecked, &F::ChartC,  onToggled([this](bool show) { showComponentsChart(show); })},
    };
    // clang-format on

    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("mainMenu"));
    addMenuEntries(barMenu(QStringLiteral("mFile"), QStringLiteral("Файл")), file);
    addMenuEntries(barMenu(QStringLiteral("editMenu"), QStringLiteral("Правка")), edit);
    addMenuEntries(barMenu(QStringLiteral("terminalMenu"), QStringLiteral("Терминал")), terminal);
    addMenuEntries(barMenu(QStringLiteral("mView"), QStringLiteral("Вид")), view);
    addMenuEntries(barMenu(QStringLiteral("helpMenu"), QStringLiteral("Помощь")), help);

    // Drop-down and context menu of the print button.
    printMenu = contextMenu(QStringLiteral("printMenu"));
    addMenuEntries(printMenu, print);
    gridMenu = contextMenu(QStringLiteral("gridMenu"));
    addMenuEntries(gridMenu, grid);
    pmComponents = contextMenu(QStringLiteral("pmComponents"));
    addMenuEntries(pmComponents, components);
}

QMenu* TMainForm::barMenu(const QString& objectName, const QString& title) {
    QMenu* menu = menuBar()->addMenu(title);
    menu->setObjectName(objectName);
    return menu;
}

QMenu* TMainForm::contextMenu(const QString& objectName) {
    auto* menu = new QMenu(this);
    menu->setObjectName(objectName);
    return menu;
}

void TMainForm::addMenuEntries(QMenu* menu, const std::vector<MenuEntry>& entries) {
    for (const MenuEntry& entry : entries) {
        if (entry.objectName.isEmpty())
            menu->addSeparator();
        else if (!entry.submenu.empty())
            addMenuEntries(submenuOf(menu, entry), entry.submenu);
        else
            menu->addAction(menuAction(entry));
    }
}

QMenu* TMainForm::submenuOf(QMenu* menu, const MenuEntry& entry) {
    QMenu* submenu = menu->addMenu(entry.caption);
    submenu->setObjectName(entry.objectName);
    return submenu;
}

QAction* TMainForm::menuAction(const MenuEntry& entry) {
    if (auto* made = findChild<QAction*>(entry.objectName, Qt::FindDirectChildrenOnly))
        return made;
    QAction* action = makeAction(entry.objectName, entry.caption, entry.icon);
    action->setShortcut(entry.shortcut);
    action->setCheckable(entry.check != Check::None);
    action->setChecked(entry.check == Check::Checked);
    if (entry.member)
        this->*entry.member = action;
    if (entry.slot.call && entry.slot.onToggled)
        connect(action, &QAction::toggled, this, entry.slot.call);
    else if (entry.slot.call)
        connect(action, &QAction::triggered, this, entry.slot.call);
    return action;
}

void TMainForm::buildToolBar() {
    toolBar = new QToolBar(this);
    toolBar->setObjectName(QStringLiteral("toolBar"));
    toolBar->setMovable(false);
    toolBar->setFloatable(false);
    toolBar->setIconSize(QSize(32, 32));
    toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    toolBar->setContextMenuPolicy(Qt::PreventContextMenu);
    addToolBar(Qt::TopToolBarArea, toolBar);

    // The buttons show only their icons: the name a screen reader gives is set on each.
    auto addButton = [this](QAction* action, const QString& accessibleName) {
        toolBar->addAction(action);
        if (QWidget* button = toolBar->widgetForAction(action)) {
            button->setFixedSize(39, 38);
            button->setObjectName(action->objectName());
            button->setAccessibleName(accessibleName);
        }
    };

    tbSuper = makeAction(QStringLiteral("tbSuper"), QString());
    tbSuper->setIcon(m_toolBarIcons.value(15));
    tbSuper->setToolTip(QStringLiteral("Сбор данных"));
    tbSuper->setCheckable(true);
    addButton(tbSuper, tbSuper->toolTip());

    tbPrint = makeAction(QStringLiteral("tbPrint"), QString());
    tbPrint->setIcon(m_toolBarIcons.value(16));
    tbPrint->setMenu(printMenu);
    addButton(tbPrint, QStringLiteral("Печать"));
    if (auto* button = qobject_cast<QToolButton*>(toolBar->widgetForAction(tbPrint))) {
        button->setPopupMode(QToolButton::InstantPopup);
        button->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(button, &QWidget::customContextMenuRequested, this,
                [this, button](const QPoint& pos) { printMenu->popup(button->mapToGlobal(pos)); });
    }

    tbRefresh = makeAction(QStringLiteral("tbRefresh"), QStringLiteral("Обновить данные"));
    tbRefresh->setIcon(m_toolBarIcons.value(11));
    tbRefresh->setToolTip(QStringLiteral("Обновить суммы компонентов"));
    addButton(tbRefresh, tbRefresh->text());
    connect(tbRefresh, &QAction::triggered, mNew, &QAction::trigger);

    extraButtonsSeparator = toolBar->addSeparator();
    extraButtonsSeparator->setObjectName(QStringLiteral("extraButtonsSeparator"));
    if (QWidget* divider = toolBar->widgetForAction(extraButtonsSeparator))
        divider->setFixedWidth(12);

    for (int n = 1; n <= 8; ++n) {
        QAction* button = makeAction(QStringLiteral("tbex%1").arg(n), QString());
        button->setIcon(m_toolBarIcons.value(n));
        button->setData(n - 1); // the tag: index of the command the button sends
        button->setVisible(false);
        addButton(button, extraButtonAccessibleName(n, QString()));
        tbex[n - 1] = button;
    }
}

void TMainForm::buildCentralArea() {
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("Central"));
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    listGridSplitter = new QSplitter(Qt::Horizontal, central);
    listGridSplitter->setObjectName(QStringLiteral("listGridSplitter"));
    listGridSplitter->setChildrenCollapsible(false);

    lvComponents = new TComponentsList(listGridSplitter);
    lvComponents->setAccessibleName(QStringLiteral("Компоненты"));
    lvComponents->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(lvComponents, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        pmComponents->popup(lvComponents->viewport()->mapToGlobal(pos));
    });
    connect(lvComponents, &TComponentsList::componentDoubleClicked, this, [this](int row) {
        filterComponent->setCurrentIndex(row);
        applyFilter();
    });

    weighingsGrid = new TWeighingsGrid(listGridSplitter);
    weighingsGrid->setAccessibleName(QStringLiteral("Отвесы"));
    weighingsGrid->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(weighingsGrid, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        gridMenu->popup(weighingsGrid->viewport()->mapToGlobal(pos));
    });
    listGridSplitter->setStretchFactor(0, 0);
    listGridSplitter->setStretchFactor(1, 1);
    layout->addWidget(listGridSplitter, 1);

    buildReadoutPanel(central);
    layout->addWidget(readoutPanel);

    // The live weight trend under the current weight, fed by the poll cycle's readings.
    TrendPanel = new TTrendPanel(central);
    TrendPanel->setFixedHeight(150);
    layout->addWidget(TrendPanel);
    connect(m_core, &CoreAccess::weightRead, TrendPanel, &TTrendPanel::addWeight);
    connect(m_core, &CoreAccess::valuesWentStale, TrendPanel, &TTrendPanel::breakLine);
    connect(m_core, &CoreAccess::weighingStored, TrendPanel, &TTrendPanel::markWeighing);

    CentralPanel = new TCentralPanel(central);
    layout->addWidget(CentralPanel);
    StatusBar = new TStatusBar(central);
    layout->addWidget(StatusBar);

    setCentralWidget(central);
}

void TMainForm::buildReadoutPanel(QWidget* parent) {
    readoutPanel = new QFrame(parent);
    readoutPanel->setObjectName(QStringLiteral("readoutPanel"));
    readoutPanel->setFixedHeight(60);
    auto* row = new QHBoxLayout(readoutPanel);
    row->setContentsMargins(2, 0, 2, 2);

    gbWeight = new QGroupBox(QStringLiteral("Текущий Вес"), readoutPanel);
    gbWeight->setObjectName(QStringLiteral("gbWeight"));
    auto* weightRow = new QHBoxLayout(gbWeight);
    weightRow->setContentsMargins(6, 2, 6, 2);
    XchangeFreqDisp = new QFrame(gbWeight);
    XchangeFreqDisp->setObjectName(QStringLiteral("XchangeFreqDisp"));
    XchangeFreqDisp->setFixedSize(10, 10);
    setExchangeLamp(false);
    LabelWeight = new QLabel(QStringLiteral("--"), gbWeight);
    LabelWeight->setObjectName(QStringLiteral("LabelWeight"));
    LabelWeight->setFont(QFont(QStringLiteral("Century Gothic"), 14, QFont::Bold));
    LabelWeight->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    LabelWeight->setMinimumWidth(110);
    LabelWeight->setAccessibleDescription(gbWeight->title()); // what the number read out is
    weightRow->addWidget(XchangeFreqDisp, 0, Qt::AlignTop);
    weightRow->addWidget(LabelWeight, 1);
    row->addWidget(gbWeight);

    gbShippingWeight = new QGroupBox(QStringLiteral("Последний отвес"), readoutPanel);
    gbShippingWeight->setObjectName(QStringLiteral("gbShippingWeight"));
    auto* shippingRow = new QHBoxLayout(gbShippingWeight);
    shippingRow->setContentsMargins(6, 2, 6, 2);
    LabelShippingWeight = new TTabbedLabel(gbShippingWeight);
    LabelShippingWeight->setObjectName(QStringLiteral("LabelShippingWeight"));
    LabelShippingWeight->setFont(QFont(QStringLiteral("Arial"), 12, QFont::Bold));
    LabelShippingWeight->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    LabelShippingWeight->setMinimumWidth(190);
    LabelShippingWeight->setAccessibleDescription(gbShippingWeight->title());
    shippingRow->addWidget(LabelShippingWeight, 1);
    row->addWidget(gbShippingWeight);

    gbFilter = new QGroupBox(QStringLiteral("Отвесы"), readoutPanel);
    gbFilter->setObjectName(QStringLiteral("gbFilter"));
    auto* filterRow = new QHBoxLayout(gbFilter);
    filterRow->setContentsMargins(6, 2, 6, 2);
    auto* filterDateLabel = new QLabel(QStringLiteral("Дата"), gbFilter);
    filterDateLabel->setObjectName(QStringLiteral("filterDateLabel"));
    filterDate = new QDateEdit(gbFilter);
    filterDate->setObjectName(QStringLiteral("filterDate"));
    filterDate->setCalendarPopup(true);
    filterDate->setDisplayFormat(QLocale::system().dateFormat(QLocale::ShortFormat));
    auto* filterComponentLabel = new QLabel(QStringLiteral("Компонент"), gbFilter);
    filterComponentLabel->setObjectName(QStringLiteral("filterComponentLabel"));
    filterComponent = new QComboBox(gbFilter);
    filterComponent->setObjectName(QStringLiteral("filterComponent"));
    for (int i = 1; i <= 16; ++i)
        filterComponent->addItem(QString::number(i));
    filterComponent->setCurrentIndex(0);
    filterDateLabel->setBuddy(filterDate);
    filterComponentLabel->setBuddy(filterComponent);
    filterRow->addWidget(filterDateLabel);
    filterRow->addWidget(filterDate);
    filterRow->addWidget(filterComponentLabel);
    filterRow->addWidget(filterComponent);
    row->addWidget(gbFilter);
    row->addStretch(1);
}

QString TMainForm::initialise() {
    return m_core->Start();
}

bool TMainForm::isClosed() const {
    return m_core->isClosed();
}

void TMainForm::connectActions() {
    CoreAccess* core = m_core;
    connect(core, &CoreAccess::centralStatusChanged, CentralPanel, &TCentralPanel::showStatus);
    connect(core, &CoreAccess::lineChanged, this, &TMainForm::showLine);
    connect(tbSuper, &QAction::triggered, core, &CoreAccess::toggleCollection);
    m_reports->setLog([core](const QString& line) { core->writeLogLine(line); });
    for (int n = 1; n <= ExtraButtonCount; ++n)
        connect(tbex[size_t(n - 1)], &QAction::triggered, this, [this, n] { pressExtraButton(n); });
    connect(weighingsGrid, &TWeighingsGrid::recordDeleted, core, &CoreAccess::weighingDeleted);
    connect(weighingsGrid, &TWeighingsGrid::tableFailed, core, &CoreAccess::logTableFailure);
    connect(core, &CoreAccess::tableChanged, weighingsGrid, &TWeighingsGrid::tableChanged);
    if (CoreAccess::RowDeleter deleter = core->rowDeleter())
        weighingsGrid->weighingsModel()->setRowDeleter(std::move(deleter));
    // Queued: a box is shown from the event loop, after the handler that asked for it.
    connect(&core->notices(), &OperatorNotices::noticePosted, this, &TMainForm::showNotices,
            Qt::QueuedConnection);
}

void TMainForm::showLine(const QString& line) {
    setWindowTitle(line.isEmpty() ? AppInfo::Title : AppInfo::Title + QStringLiteral(" — ") + line);
}

void TMainForm::setCollectorList(std::function<QStringList()> list) {
    m_collectorList = std::move(list);
    if (mCollectors)
        return;
    auto* terminalMenu = findChild<QMenu*>(QStringLiteral("terminalMenu"));
    terminalMenu->addSeparator();
    mCollectors = terminalMenu->addMenu(QStringLiteral("Служба сбора данных"));
    mCollectors->setObjectName(QStringLiteral("mCollectors"));
    connect(mCollectors, &QMenu::aboutToShow, this, &TMainForm::listCollectors);
}

void TMainForm::listCollectors() {
    mCollectors->clear();
    const QStringList folders = m_collectorList ? m_collectorList() : QStringList();
    for (const QString& folder : folders) {
        QAction* line = mCollectors->addAction(QDir(folder).dirName());
        line->setToolTip(QDir::toNativeSeparators(folder));
        connect(line, &QAction::triggered, this, [this, folder] { emit lineChosen(folder); });
    }
    if (folders.isEmpty())
        mCollectors->addAction(QStringLiteral("Службы не запущены"))->setEnabled(false);
}

void TMainForm::showNotices() {
    OperatorNotices& notices = m_core->notices();
    while (const std::optional<Notice> notice = notices.takeNext()) {
        QMessageBox box(notice->isWarning() ? QMessageBox::Warning : QMessageBox::Information,
                        notice->caption, notice->text, QMessageBox::Ok);
        box.setDetailedText(notice->details);
        box.exec();
        notices.closed();
    }
}

void TMainForm::ApplyButtons(const std::array<buttons_t, ExtraButtonCount>& buttons) {
    for (int n = 1; n <= ExtraButtonCount; ++n) {
        QAction* button = tbex[size_t(n - 1)];
        const buttons_t& record = buttons[size_t(n - 1)];
        button->setVisible(record.Show);
        button->setText(record.Name);
        // A command the list does not have is never sent, a daily alarm at a time the clock
        // never shows never fires; the hint says why.
        button->setEnabled(isCommandIndex(record.Command));
        button->setToolTip(buttonHint(record));
        // An icon index without an icon shows an empty button rather than failing.
        button->setIcon(m_toolBarIcons.value(record.Image));
        button->setData(record.Command);
        if (QWidget* widget = toolBar->widgetForAction(button))
            widget->setAccessibleName(extraButtonAccessibleName(n, record.Name));
    }
}

void TMainForm::ApplyShowComponents(bool show) {
    lvComponents->setVisible(show);
    mComponents->setChecked(show);
}

void TMainForm::applyWindowSettings(const AppSettings& s) {
    showConsole->setChecked(s.ShowConsole);
    lvComponents->applyListFont(s.ComponentsFont);
    lvComponents->setColumnWidths(lvComponents->withFittedDefaults(s.ComponentColumns));
    const qint32 listWidth = lvComponents->withFittedDefault(s.ComponentsWidth);
    lvComponents->setListWidth(listWidth);
    weighingsGrid->setColumnWidths(weighingsGrid->withFittedDefaults(s.GridColumnWidths));
    const WindowBounds bounds = s.MainWindow.Width == AppSettings().MainWindow.Width
                                    ? widenedToContents(s.MainWindow, listWidth)
                                    : s.MainWindow;
    move(bounds.Left, bounds.Top);
    resize(bounds.Width, bounds.Height);
    listGridSplitter->setSizes({listWidth, qMax(1, width() - listWidth)});
}

WindowBounds TMainForm::widenedToContents(const WindowBounds& bounds, int listWidth) const {
    // The default width was made for another platform's font: it grows until the list and the
    // grid's columns show whole, as far as the screen allows, and the window stays on it.
    const int needed =
        listWidth + listGridSplitter->handleWidth() + weighingsGrid->fittedViewWidth();
    const QScreen* screen = QGuiApplication::screenAt(QPoint(bounds.Left, bounds.Top));
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen || needed <= bounds.Width)
        return bounds;
    const QRect area = screen->availableGeometry();
    WindowBounds widened = bounds;
    widened.Width = std::min(needed, area.width());
    if (widened.Left + widened.Width > area.x() + area.width())
        widened.Left = std::max(area.x(), area.x() + area.width() - widened.Width);
    return widened;
}

void TMainForm::collectWindowSettings(AppSettings& s) const {
    s.ShowConsole = showConsole->isChecked();
    s.MainWindow = {y(), x(), width(), height()};
    if (m_console)
        s.ConsoleForm = m_console->bounds();
    s.ComponentsFont = lvComponents->listFont();
    s.ComponentColumns = lvComponents->columnWidths();
    s.ComponentsWidth = lvComponents->listWidth();
    s.GridColumnWidths = weighingsGrid->columnWidths();
}

void TMainForm::showFilterDate(QDate today) {
    filterDate->setDate(today);
}

void TMainForm::setRecordCountText(const QString& text) {
    StatusBar->setPanelText(StatusPanel::RecordCount, text);
}

void TMainForm::showWeighings(WeighingsTable& table) {
    weighingsGrid->setTable(&table);
    applyFilter();
    weighingsGrid->goToLastRow();
    // The filter follows the operator's choice from now on.
    connect(filterDate, &QDateEdit::dateChanged, this, &TMainForm::applyFilter,
            Qt::UniqueConnection);
    connect(filterComponent, &QComboBox::activated, this, &TMainForm::applyFilter,
            Qt::UniqueConnection);
    connect(SetFilter, &QAction::triggered, this, &TMainForm::applyFilter, Qt::UniqueConnection);
}

void TMainForm::setAutostartChecked(bool checked) {
    mDeviceAutostart->setChecked(checked);
}

void TMainForm::showSettingsWriteError(const QString& text) {
    QMessageBox::critical(this, AppInfo::Title, text);
}

void TMainForm::setLinkNoticeText(const QString& text) {
    StatusBar->setLinkNotice(text);
}

QList<QRect> TMainForm::screenAreas() const {
    QList<QRect> areas;
    for (const QScreen* screen : QGuiApplication::screens())
        areas.append(screen->availableGeometry());
    if (const QScreen* primary = QGuiApplication::primaryScreen()) {
        areas.removeOne(primary->availableGeometry());
        areas.prepend(primary->availableGeometry());
    }
    return areas;
}

void TMainForm::applyFilter() {
    weighingsGrid->applyFilter(filterDate->date(), filterComponent->currentIndex() + 1);
}

std::optional<ReportDocument> TMainForm::PrepareReport() {
    WeighingsReportRequest request;
    request.date = filterDate->date();
    request.component = filterComponent->currentIndex() + 1;
    request.columns = weighingsGrid->reportColumns();
    request.locale = weighingsGrid->weighingsModel()->locale();
    request.fontPointSize = weighingsGrid->font().pointSizeF();
    request.programTitle = AppInfo::Title;
    const WeighingsTable& table = m_core->table();
    TableResult<ReportDocument> document =
        weighingsReport(table.file().fileName(), table.view().viewFilter(), request);
    if (!document.ok()) {
        m_reports->reportUnprepared(document.error, document.message);
        return std::nullopt;
    }
    return std::move(document.value);
}

void TMainForm::printReport() {
    if (const std::optional<ReportDocument> report = PrepareReport())
        m_reports->print(*report);
}

void TMainForm::previewReport() {
    if (const std::optional<ReportDocument> report = PrepareReport())
        m_reports->preview(*report);
}

void TMainForm::setUpPage() {
    m_reports->pageSetup();
}

void TMainForm::saveReportAsPdf() {
    if (const std::optional<ReportDocument> report = PrepareReport()) {
        m_reports->savePdf(*report, QStringLiteral("Отчет %1 компонент %2.pdf")
                                        .arg(filterDate->date().toString(u"yyyy-MM-dd"))
                                        .arg(filterComponent->currentIndex() + 1));
    }
}

void TMainForm::exportReportCsv() {
    const QDate date = filterDate->date();
    m_reports->exportCsv(m_core->table().file().fileName(),
                         {date, date, filterComponent->currentIndex() + 1});
}

void TMainForm::showPeriodSummary() {
    if (!m_summary)
        m_summary =
            new TSummaryForm(*m_reports, m_core->table().file().fileName(), AppInfo::Title, this);
    const QDate date = filterDate->date();
    m_summary->showPeriod(QDate(date.year(), date.month(), 1), date);
}

void TMainForm::setConsoleForm(TConsoleForm* console) {
    m_console = console;
    connect(showConsole, &QAction::triggered, console, &TConsoleForm::followShowEntry);
}

void TMainForm::setAboutBox(TAboutBox* about) {
    m_about = about;
    connect(about, &TAboutBox::siteOpenRequested, this,
            [this](const QUrl& url) { m_openUrl(url); });
}

void TMainForm::closeEvent(QCloseEvent* event) {
    m_core->closeProgram();
    event->accept();
    // exit() rather than quit(): it also ends a message box's loop that may be open now.
    QApplication::exit(0);
}

void TMainForm::exitProgram() {
    close();
}

void TMainForm::openHelp() {
    const QString document = helpDocument(QDir::currentPath(), m_core->paths().guideFile);
    if (document.isEmpty()) {
        QMessageBox::warning(this, AppInfo::Title,
                             QStringLiteral("Руководство оператора не найдено: ") +
                                 QDir::toNativeSeparators(m_core->paths().guideFile));
        return;
    }
    m_openUrl(QUrl::fromLocalFile(document));
}

void TMainForm::openMakerSite() {
    m_openUrl(QUrl(AppInfo::MakerSite));
}

void TMainForm::showAbout() {
    if (!m_about)
        return;
    m_about->show();
    m_about->raise();
    m_about->activateWindow();
}

void TMainForm::setPortSettingsForm(TCOMportSettingsForm* form) {
    m_portSettings = form;
}

void TMainForm::setIOForm(TIOForm* form) {
    m_io = form;
    connect(form, &TIOForm::closedByOperator, this, [this] { mIOstate->setChecked(false); });
    // Unticked, the coils and inputs are no longer read: the next showing must not present the
    // last states as current.
    connect(mIOstate, &QAction::toggled, form, [form](bool ticked) {
        if (!ticked)
            form->markStale();
    });
}

void TMainForm::pressExtraButton(int button) {
    if (!m_core->pressExtraButton(button))
        return;
    if (QWidget* widget = toolBar->widgetForAction(tbex[size_t(button - 1)]))
        widget->setCursor(Qt::WaitCursor);
}

void TMainForm::setUpPort() {
    m_core->beginPortSetup();
    std::optional<PortSettings> chosen;
    if (m_portSettings)
        chosen = m_portSettings->execute(m_core->portSettings());
    m_core->endPortSetup(chosen);
}

void TMainForm::setButtonsSetupForm(TFormButtonsSetup* form) {
    m_buttonsSetup = form;
}

void TMainForm::setUpButtons() {
    m_core->beginButtonsSetup();
    std::optional<ButtonRecords> edited;
    if (m_buttonsSetup)
        edited = m_buttonsSetup->execute(m_core->buttonRecords());
    m_core->endButtonsSetup(edited);
}

void TMainForm::setSettingsForm(TSettingsForm* form) {
    m_settingsForm = form;
}

void TMainForm::setUpProgram() {
    std::optional<ProgramFlags> chosen;
    if (m_settingsForm)
        chosen = m_settingsForm->execute(m_core->programFlags());
    m_core->endProgramSetup(chosen);
}

void TMainForm::setUpCentral() {
    TCentralSettingsForm form(this);
    const std::optional<CentralSettings> chosen =
        form.execute(m_core->centralSettings(), m_core->centralStationKey());
    if (!chosen)
        return;
    if (const QString error = m_core->endCentralSetup(*chosen); !error.isEmpty())
        QMessageBox::warning(this, windowTitle(), error);
}

void TMainForm::showCentralReport() {
    const CentralSettings settings = m_core->centralSettings();
    if (!settings.Enabled || !settings.problem().isEmpty()) {
        QMessageBox::information(this, windowTitle(),
                                 QStringLiteral("Центральная база данных не настроена: "
                                                "\"Правка\" → \"Центральная база данных...\"."));
        return;
    }
    auto* form = new TCentralReportForm(
        settings, [this](const QString& line) { m_core->writeLogLine(line); }, this);
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->show();
}

void TMainForm::showStatistics() {
    if (!m_statistics)
        m_statistics = new TLinkStatisticsForm(m_core->statistics(), this);
    m_statistics->show();
    m_statistics->raise();
    m_statistics->activateWindow();
}

void TMainForm::showIoState() {
    if (m_io)
        m_io->setVisible(mIOstate->isChecked());
}

// What the poll cycle shows.

void TMainForm::setWeightText(const QString& text) {
    LabelWeight->setText(text);
    // A weight is current; "--" (no weight) keeps the label as it was.
    if (text != NoWeightText)
        LabelWeight->setEnabled(true);
}

void TMainForm::setLastWeighingText(const QString& text) {
    LabelShippingWeight->setText(text);
}

void TMainForm::setComponentRow(int row, const QString& sum, const QString& count,
                                const QString& date) {
    lvComponents->setComponentRow(row, sum, count, date);
}

void TMainForm::setPortStatusText(const QString& text) {
    StatusBar->setPanelText(StatusPanel::Port, text);
}

void TMainForm::setLinkStatusText(const QString& text) {
    StatusBar->setPanelText(StatusPanel::Link, text);
}

void TMainForm::setLinkState(LinkState state) {
    StatusBar->setLinkState(state);
}

void TMainForm::setExchangeLamp(bool active) {
    XchangeFreqDisp->setStyleSheet(
        QStringLiteral("#XchangeFreqDisp { border: 1px solid palette(dark); border-radius: 3px; "
                       "background: %1; }")
            .arg(active ? QStringLiteral("#00FF00") : QStringLiteral("palette(button)")));
}

void TMainForm::setCollectionAvailable(bool available) {
    tbSuper->setEnabled(available);
}

void TMainForm::setCollectionRunning(bool running) {
    tbSuper->setChecked(running);
    mDeviceGo->setEnabled(!running);
    mDeviceWait->setEnabled(running);
}

void TMainForm::showInputs(quint8 InputBits) {
    if (m_io)
        m_io->ShowInputs(InputBits);
}

void TMainForm::showOutputs(quint8 OutputBits) {
    if (m_io)
        m_io->ShowOutputs(OutputBits);
}

bool TMainForm::isIoStateTicked() const {
    return mIOstate->isChecked();
}

void TMainForm::appendConsoleLine(const QString& line) {
    if (m_console)
        m_console->appendLine(line);
}

void TMainForm::markValuesStale() {
    LabelWeight->setEnabled(false);
    lvComponents->markStale();
    if (m_io)
        m_io->markStale();
}

void TMainForm::resetButtonCursors() {
    for (QAction* button : tbex) {
        if (QWidget* widget = toolBar->widgetForAction(button))
            widget->unsetCursor();
    }
}

void TMainForm::showComponentsChart(bool show) {
    if (!m_componentsChart) {
        if (!show)
            return;
        m_componentsChart = new TComponentsChart(*lvComponents, this);
        connect(m_componentsChart, &TComponentsChart::closed, this,
                [this] { ChartC->setChecked(false); });
    }
    m_componentsChart->setVisible(show);
}
