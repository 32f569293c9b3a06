#pragma once

#include "central/centralsettings.h"
#include "reports/weighingscsvexport.h"

#include <QDialog>

#include <functional>

class CentralReader;

class CentralReading;
class TCentralTrailForm;
class QComboBox;
class QDateEdit;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTimer;

// "Отвесы центральной базы": the period summary by station and component and the CSV export of a
// period, both from the central database, for all stations or one. Every reading runs on a thread
// of its own (CentralReading), so a slow or absent server never freezes the window, and
// "Прервать" ends it; the window says what it is doing, how far the export has come and what went
// wrong. Closed while reading, the window cancels the reading and does not wait for it.
// "Журнал изменений..." opens a station's audit trail as it arrived there (TCentralTrailForm).
class TCentralReportForm : public QDialog {
    Q_OBJECT

public:
    // writeLog: a line for the event log when a reading fails.
    TCentralReportForm(CentralSettings settings, std::function<void(const QString&)> writeLog,
                       QWidget* parent = nullptr);
    ~TCentralReportForm() override;

    void showCentralSummary();
    // Exports to `file` (asked for with a file dialog when empty).
    void exportRows(QString file = {});
    // "Прервать": the reading under way ends.
    void cancelReading();
    QString statusText() const;
    QTableWidget* summaryTable() const { return tSummary; }
    // "Журнал изменений...": the chosen station's audit trail in a window of its own.
    TCentralTrailForm* showTrail();
    void setPeriod(QDate from, QDate to);

signals:
    // A reading ended (the status text says how).
    void readingFinished();

private:
    // Runs work on a thread of its own, then done on this window's thread (not after a cancel).
    void runInBackground(std::function<void(CentralReader&, CsvExportProgress&)> work,
                         std::function<void()> done);
    void readingEnded();
    void showProgress();
    void loadStations();
    QString chosenStation() const;
    void showStatus(const QString& text, bool good);

    CentralSettings m_settings;
    std::function<void(const QString&)> m_writeLog;
    QComboBox* cbStation = nullptr;
    QDateEdit* dFrom = nullptr;
    QDateEdit* dTo = nullptr;
    QSpinBox* eComponent = nullptr;
    QPushButton* bSummary = nullptr;
    QPushButton* bExport = nullptr;
    QPushButton* bCancelReading = nullptr;
    QPushButton* bTrail = nullptr;
    QTableWidget* tSummary = nullptr;
    QProgressBar* pbExport = nullptr;
    QLabel* lStatus = nullptr;
    CentralReading* m_reading = nullptr;
    std::function<void()> m_done; // what the reading under way shows when it ends
    QTimer* m_progressTimer = nullptr;
};
