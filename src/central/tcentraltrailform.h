#pragma once

#include "central/centralreader.h"
#include "central/centralsettings.h"

#include <QDialog>
#include <QList>

#include <functional>

class CentralReading;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

// "Журнал изменений станции" of the central database: one station's audit trail as it arrived
// there, newest first, narrowed by period, account and action, a page at a time ("Новее",
// "Старше"), so that a trail of millions of records opens with one page. Every reading runs on a
// thread of its own (CentralReading): a slow or absent server never freezes the window, and
// closing it cancels the reading under way.
class TCentralTrailForm : public QDialog {
    Q_OBJECT

public:
    // writeLog: a line for the event log when a reading fails. station: the one chosen first.
    TCentralTrailForm(CentralSettings settings, std::function<void(const QString&)> writeLog,
                      const QString& station = {}, QWidget* parent = nullptr);
    ~TCentralTrailForm() override;

    // From the newest record matching the filters.
    void showTrail();
    void showOlder();
    void showNewer();
    void setPeriod(QDate from, QDate to); // switches the period on
    void setPageSize(int records) { m_pageSize = records; }
    QString statusText() const;
    QTableWidget* recordsTable() const { return tRecords; }
    bool isReading() const;

    static constexpr int PageSize = 200;

signals:
    // A reading ended (the status text says how).
    void readingFinished();

private:
    CentralTrail::Filter chosenFilter() const;
    // Reads the page of `filter` before seq `beforeSeq` (0: from the newest); once it is shown,
    // `starts` are the seqs each page up to it began before.
    void readPage(const CentralTrail::Filter& filter, qint64 beforeSeq,
                  const QList<qint64>& starts);
    void showPage(const CentralTrailPage& page);
    void readingEnded();
    void showStatus(const QString& text, bool good);
    void updateButtons();

    CentralSettings m_settings;
    std::function<void(const QString&)> m_writeLog;
    QString m_firstStation;
    int m_pageSize = PageSize;
    QComboBox* cbStation = nullptr;
    QCheckBox* cbPeriod = nullptr;
    QDateEdit* dFrom = nullptr;
    QDateEdit* dTo = nullptr;
    QLineEdit* eAccount = nullptr;
    QComboBox* cbAction = nullptr;
    QPushButton* bShow = nullptr;
    QPushButton* bNewer = nullptr;
    QPushButton* bOlder = nullptr;
    QPushButton* bCancelReading = nullptr;
    QTableWidget* tRecords = nullptr;
    QLabel* lStatus = nullptr;
    CentralReading* m_reading = nullptr;
    std::function<void()> m_done; // what the reading under way shows when it ends
    // The filter of the pages shown, and the seq each page shown so far began before (0: the
    // newest), the current one last.
    CentralTrail::Filter m_shownFilter;
    QList<qint64> m_pageStarts;
    bool m_more = false;
    qint64 m_oldestShown = 0; // the seq of the current page's last record
};
