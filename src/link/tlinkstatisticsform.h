#pragma once

#include <QDialog>

#include <map>

class LinkStatistics;
class QLabel;
class QTableWidget;
class QTimer;

// "Статистика обмена": what the line to the terminal has done, from the poll cycle's counters,
// refreshed every second while the window is open. "Сбросить" starts the count afresh.
class TLinkStatisticsForm : public QDialog {
    Q_OBJECT

public:
    explicit TLinkStatisticsForm(LinkStatistics& statistics, QWidget* parent = nullptr);

    // Shows the counters as they stand now.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void resetStatistics();

    LinkStatistics& m_statistics;
    QTimer* m_refresh = nullptr;
    std::map<QString, QLabel*> m_values; // by objectName
    QTableWidget* m_outages = nullptr;
};
