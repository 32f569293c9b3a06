#pragma once

#include "central/centralsettings.h"

#include <QDialog>

#include <functional>

class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QThread;

// "Отвесы центральной базы": the period summary by station and component and the CSV export of a
// period, both from the central database, for all stations or one. Every reading runs on a thread
// of its own, so a slow or absent server never freezes the window; the window says what it is
// doing and what went wrong.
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
    QString statusText() const;
    QTableWidget* summaryTable() const { return tSummary; }
    void setPeriod(QDate from, QDate to);

signals:
    // A reading ended (the status text says how).
    void readingFinished();

private:
    // Runs work on a thread of its own, then done on this window's thread.
    void runInBackground(std::function<void()> work, std::function<void()> done);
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
    QTableWidget* tSummary = nullptr;
    QLabel* lStatus = nullptr;
    QThread* m_work = nullptr;
};
