#include "shell/tmainform.h"

#include "base/appinfo.h"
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
#include "reports/tauditlogform.h"
#include "reports/tsummaryform.h"
#include "reports/weighingsreport.h"
#include "shell/actionrights.h"
#include "shell/helpdocument.h"
#include "shell/mainmenus.h"
#include "shell/operatornotices.h"
#include "shell/programaccessible.h"
#include "shell/programcore.h"
#include "shell/taboutbox.h"
#include "shell/tconsoleform.h"
#include "shell/tgatewaysettingsform.h"
#include "shell/tserverstatepanel.h"
#include "shell/tsettingsform.h"
#include "shell/tstatusbar.h"
#include "shell/ttabbedlabel.h"
#include "shell/tverifydialog.h"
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
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QSplitter>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

namespace {

QIcon imageListIcon(int index) {
    return QIcon(QStringLiteral(":/icons/toolbar/%1").arg(index, 2, 10, QLatin1Char('0')));
}

constexpr int ToolBarIconCount = 17;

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
    // Before any control is made: an interface Qt makes for a control is kept for its life.
    installProgramAccessibility();
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(AppInfo::Title);
    setWindowIcon(QIcon(QStringLiteral(":/icons/kdm")));
    setMinimumSize(666, 400);
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    for (int i = 0; i < ToolBarIconCount; ++i)
        m_toolBarIcons.append(imageListIcon(i));

    MainMenus menus(*this);
    menus.buildMenus();
    menus.buildToolBar();
    m_rights = std::make_unique<ActionRights>(
        [core = m_core](AccessAction action) { return core->permission(action); });
    menus.guardEntries(*m_rights);
    buildCentralArea();
    connect(m_core, &CoreAccess::accessChanged, this, &TMainForm::applyRights);
    applyRights();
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

    // The central database's panel and, beside it, the collector's servers for plant systems;
    // the row takes no room while both are hidden.
    auto* serviceRow = new QHBoxLayout;
    CentralPanel = new TCentralPanel(central);
    serviceRow->addWidget(CentralPanel, 1);
    ServerStatePanel = new TServerStatePanel(central);
    serviceRow->addWidget(ServerStatePanel);
    layout->addLayout(serviceRow);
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
    connect(core, &CoreAccess::statisticsChanged, this,
            [this] { ServerStatePanel->showState(m_core->statistics()); });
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

void TMainForm::applyRights() {
    m_rights->refresh();
    const Permission deleting = m_core->permission(AccessAction::DeleteRows);
    weighingsGrid->setDeletionRefused(deleting.allowed ? QString() : deleting.reason);
}

void TMainForm::showLine(const QString& line) {
    setWindowTitle(line.isEmpty() ? AppInfo::Title : AppInfo::Title + QStringLiteral(" — ") + line);
}

void TMainForm::setCollectorList(std::function<QStringList()> list) {
    m_collectorList = std::move(list);
    MainMenus(*this).addCollectorsMenu();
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
        m_rights->setOwnState(button, isCommandIndex(record.Command), buttonHint(record));
        // An icon index without an icon shows an empty button rather than failing.
        button->setIcon(m_toolBarIcons.value(record.Image));
        button->setData(record.Command);
        if (QWidget* widget = toolBar->widgetForAction(button))
            widget->setAccessibleName(MainMenus::extraButtonName(n, record.Name));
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

TAuditLogForm* TMainForm::auditLogForm() {
    if (!m_auditLog)
        m_auditLog =
            new TAuditLogForm(*m_reports, m_core->table().file().fileName(), AppInfo::Title, this);
    return m_auditLog;
}

void TMainForm::showAuditLog() {
    auditLogForm()->showTrail();
}

void TMainForm::showWeighingHistory() {
    const WeighingsModel* model = weighingsGrid->weighingsModel();
    const std::optional<StoredWeighing> row = model->rowAt(weighingsGrid->currentIndex().row());
    if (!row) {
        QMessageBox::information(this, AppInfo::Title,
                                 QStringLiteral("Выберите отвес в таблице, чтобы увидеть его "
                                                "историю."));
        return;
    }
    auditLogForm()->showWeighing(row->rowid, QStringLiteral("отвес №%1").arg(row->row.ID));
}

void TMainForm::verifyRecords() {
    if (!m_verify)
        m_verify = new TVerifyDialog(*m_core, this);
    m_verify->start();
    m_verify->show();
    m_verify->raise();
    m_verify->activateWindow();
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
    // Attached, the collector that stores the weighings is named as well.
    m_about->setSoftware(SoftwareIdentity::current(),
                         m_localCore ? SoftwareIdentity() : m_core->collectorSoftware());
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
        QMessageBox::warning(this, AppInfo::Title, error);
}

void TMainForm::setUpGateways() {
    TGatewaySettingsForm form(this);
    const std::optional<GatewaySettings> chosen =
        form.execute(m_core->gatewaySettings(), m_core->appliesGatewaysNow());
    if (!chosen)
        return;
    if (const QString error = m_core->endGatewaySetup(*chosen); !error.isEmpty())
        QMessageBox::warning(this, AppInfo::Title, error);
}

void TMainForm::showCentralReport() {
    const CentralSettings settings = m_core->centralSettings();
    if (!settings.Enabled || !settings.problem().isEmpty()) {
        QMessageBox::information(this, AppInfo::Title,
                                 QStringLiteral("Центральная база данных не настроена: "
                                                "«Правка» → «Центральная база данных...»."));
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
    m_rights->setOwnState(tbSuper, available);
}

void TMainForm::setCollectionRunning(bool running) {
    tbSuper->setChecked(running);
    m_rights->setOwnState(mDeviceGo, !running);
    m_rights->setOwnState(mDeviceWait, running);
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
