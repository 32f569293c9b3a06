#pragma once

#include "reports/reportdocument.h"
#include "shell/programcore.h"
#include "shell/programpaths.h"
#include "shell/programview.h"

#include <QList>
#include <QMainWindow>
#include <QPointer>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class ActionRights;
class QAction;
class QComboBox;
class QDateEdit;
class QFrame;
class QGroupBox;
class QLabel;
class QMenu;
class QSplitter;
class QToolBar;
class TCentralPanel;
class TServerStatePanel;
class TConsoleForm;
class TAboutBox;
class TCOMportSettingsForm;
class TFormButtonsSetup;
class TIOForm;
class TSettingsForm;
class TComponentsList;
class TLinkStatisticsForm;
class ReportOutput;
class TSummaryForm;
class QUrl;
class TStatusBar;
class TComponentsChart;
class TTrendPanel;
class TWeighingsGrid;
class TTabbedLabel;
class TVerifyDialog;
class TAuditLogForm;

// The main window: it builds the widgets, shows what the program core reports and forwards the
// operator's actions to it. The core owns the table, the port, the poll cycle, the buttons and the
// settings, and runs the start-up and the close.
class TMainForm : public QMainWindow, public ProgramView {
    Q_OBJECT

public:
    // `seams` replace the clock, the log, the port or the timers of the core (tests).
    explicit TMainForm(const ProgramPaths& paths, const ProgramCoreSeams& seams = {},
                       QWidget* parent = nullptr);
    // A window on another core (a collector's): `makeCore` makes it with this window as its view
    // and its parent.
    using CoreMaker = std::function<CoreAccess*(ProgramView& view, QObject* parent)>;
    explicit TMainForm(const CoreMaker& makeCore, QWidget* parent = nullptr);
    ~TMainForm() override;

    // Runs the start-up. An error that ends it (a table that can be neither opened nor created,
    // an unreadable font colour) is returned as its text; empty on success.
    QString initialise();

    // The other windows, created right after this one (the console reads a check mark of this
    // window when it is created).
    void setConsoleForm(TConsoleForm* console);
    void setAboutBox(TAboutBox* about);
    void setPortSettingsForm(TCOMportSettingsForm* form);
    void setButtonsSetupForm(TFormButtonsSetup* form);
    void setSettingsForm(TSettingsForm* form);
    void setIOForm(TIOForm* form);

    // The tool bar's icons, 32 x 32, in the order the buttons' Image indexes them.
    const QList<QIcon>& toolBarIcons() const { return m_toolBarIcons; }

    // The program's own core; only for a window that collects by itself.
    ProgramCore& core() { return *m_localCore; }
    // The core the window works with, its own or a collector's.
    CoreAccess& access() { return *m_core; }
    // Where reports go: printer, preview, PDF and CSV files.
    ReportOutput& reports() { return *m_reports; }

    // "Обмен данными": the console is shown exactly while it is checked.
    QAction* showConsoleAction() const { return showConsole; }

    bool isClosed() const;

    // "Терминал" gains the submenu of the lines whose collector runs (their data folders), as
    // `list` gives them when it opens.
    void setCollectorList(std::function<QStringList()> list);

    // What opens the help and the maker's site (from the menu and the About box); the desktop's
    // opener unless a test replaces it.
    using UrlOpener = std::function<bool(const QUrl&)>;
    void setUrlOpener(UrlOpener opener) { m_openUrl = std::move(opener); }

    // PollView
    void setWeightText(const QString& text) override;
    void setLastWeighingText(const QString& text) override;
    void setComponentRow(int row, const QString& sum, const QString& count,
                         const QString& date) override;
    void setPortStatusText(const QString& text) override;
    void setLinkStatusText(const QString& text) override;
    void setLinkState(LinkState state) override;
    void setExchangeLamp(bool active) override;
    void setCollectionAvailable(bool available) override;
    void setCollectionRunning(bool running) override;
    void showInputs(quint8 InputBits) override;
    void showOutputs(quint8 OutputBits) override;
    bool isIoStateTicked() const override;
    void appendConsoleLine(const QString& line) override;
    void resetButtonCursors() override;
    void markValuesStale() override;

    // ProgramView
    void applyWindowSettings(const AppSettings& settings) override;
    void collectWindowSettings(AppSettings& settings) const override;
    void showFilterDate(QDate today) override;
    void setRecordCountText(const QString& text) override;
    void showWeighings(WeighingsTable& table) override;
    void setAutostartChecked(bool checked) override;
    void ApplyButtons(const std::array<buttons_t, ExtraButtonCount>& buttons) override;
    void ApplyShowComponents(bool show) override;
    void showSettingsWriteError(const QString& text) override;
    void setLinkNoticeText(const QString& text) override;
    QList<QRect> screenAreas() const override;

signals:
    // The operator chose the line of this data folder in "Терминал".
    void lineChosen(const QString& dataFolder);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // The menus (from their tables) and the tool bar are made by MainMenus, on the window's
    // handlers and members.
    friend class MainMenus;
    void buildCentralArea();
    void buildReadoutPanel(QWidget* parent);
    // The totals list's bars ("Диаграмма" in its menu): shown or hidden, made at the first show.
    void showComponentsChart(bool show);
    QAction* makeAction(const QString& objectName, const QString& text, int menuImage = -1);

    WindowBounds widenedToContents(const WindowBounds& bounds, int listWidth) const;
    void connectActions();
    void applyFilter();

    // The shipping report of the grid's view, taken now; nothing (the operator has been told)
    // when the table cannot be read.
    std::optional<ReportDocument> PrepareReport();
    void printReport();
    void previewReport();
    void setUpPage();
    void saveReportAsPdf();
    void exportReportCsv();
    void showPeriodSummary();
    // "Журнал изменений"; the trail of the grid's current weighing alone.
    void showAuditLog();
    void showWeighingHistory();
    TAuditLogForm* auditLogForm();
    // "Проверить целостность записей": the check's window, a check started unless one runs.
    void verifyRecords();

    // Handlers of the operator's actions that are not the core's alone.
    void exitProgram();
    void openHelp();
    void openMakerSite();
    void showAbout();
    void pressExtraButton(int button);
    void setUpPort();
    void setUpButtons();
    void setUpProgram();
    void setUpCentral();
    void setUpGateways();
    void showCentralReport();
    void showIoState();
    void showStatistics();
    // Shows the boxes the core owes the operator, one at a time.
    void showNotices();
    // The window's parts, once the core is there.
    void buildWindow();
    // Asks the core again what the person at the window may do: the entries and the grid's
    // deleting follow.
    void applyRights();
    void showLine(const QString& line);

    CoreAccess* m_core = nullptr;
    // Which entries the person at the window may use (the core's permission()).
    std::unique_ptr<ActionRights> m_rights;
    ProgramCore* m_localCore = nullptr; // null while attached to a collector
    QPointer<TCOMportSettingsForm> m_portSettings;
    QPointer<TFormButtonsSetup> m_buttonsSetup;
    QPointer<TSettingsForm> m_settingsForm;
    QPointer<TIOForm> m_io;
    QPointer<TLinkStatisticsForm> m_statistics; // made when first asked for
    UrlOpener m_openUrl;
    std::function<QStringList()> m_collectorList;

    QList<QIcon> m_toolBarIcons; // tool bar, 32 x 32
    QPointer<TConsoleForm> m_console;
    QPointer<TAboutBox> m_about;
    ReportOutput* m_reports = nullptr;
    TSummaryForm* m_summary = nullptr;   // made when first asked for
    TVerifyDialog* m_verify = nullptr;   // made when first asked for
    TAuditLogForm* m_auditLog = nullptr; // made when first asked for

    // Components named as the operator's documentation names them.
    QToolBar* toolBar = nullptr;
    QAction* tbSuper = nullptr;
    QAction* tbPrint = nullptr;
    QAction* tbRefresh = nullptr;
    QAction* extraButtonsSeparator = nullptr;
    std::array<QAction*, 8> tbex{};
    QSplitter* listGridSplitter = nullptr;
    TComponentsList* lvComponents = nullptr;
    TWeighingsGrid* weighingsGrid = nullptr;
    QFrame* readoutPanel = nullptr;
    QGroupBox* gbWeight = nullptr;
    QLabel* LabelWeight = nullptr;
    QFrame* XchangeFreqDisp = nullptr;
    QGroupBox* gbShippingWeight = nullptr;
    TTabbedLabel* LabelShippingWeight = nullptr;
    QGroupBox* gbFilter = nullptr;
    QDateEdit* filterDate = nullptr;
    QComboBox* filterComponent = nullptr;
    TStatusBar* StatusBar = nullptr;
    TCentralPanel* CentralPanel = nullptr;
    TServerStatePanel* ServerStatePanel = nullptr;
    TTrendPanel* TrendPanel = nullptr;
    TComponentsChart* m_componentsChart = nullptr;

    QMenu* gridMenu = nullptr;
    QMenu* printMenu = nullptr;
    QMenu* pmComponents = nullptr;

    // Menu entries the window uses beyond their handlers.
    QAction* mNew = nullptr;
    QAction* WeightsFont = nullptr;
    QAction* mDeviceGo = nullptr;
    QAction* mDeviceWait = nullptr;
    QAction* mDeviceAutostart = nullptr;
    QAction* mIOstate = nullptr;
    QAction* mComponents = nullptr;
    QAction* showConsole = nullptr;
    QAction* ChartC = nullptr;
    QAction* SetFilter = nullptr;
};
