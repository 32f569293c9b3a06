#pragma once

#include "reports/componentsummary.h"
#include "reports/productionsummary.h"
#include "reports/reportdocument.h"

#include <QDate>
#include <QThreadPool>
#include <QWidget>

#include <optional>

class TDatePicker;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class TReportOutput;
class TChartView;

// "Сводка по компонентам": for the period and the components the operator picks (all, or a line
// such as "1,3,5-7"), each component's count and sum of weighings and the grand total, with the
// production chart beside them (bars per day, per hour for one day), summed on a worker thread
// (the poll cycle is never held up) and shown when ready; printed, previewed and saved as PDF
// (the chart on a page of its own) or CSV like the shipping report.
class TSummaryForm : public QWidget {
    Q_OBJECT

public:
    // output: where the summary is printed and saved; tableFile: the weighings table.
    TSummaryForm(TReportOutput& output, QString tableFile, QString programTitle,
                 QWidget* parent = nullptr);
    ~TSummaryForm() override;

    // Sums the period anew and shows the window.
    void showPeriod(QDate from, QDate to);

    // The summary shown; none while it is being summed or when summing failed.
    const std::optional<ComponentSummary>& summary() const { return m_summary; }
    // The production chart shown; none while summing or when summing failed.
    const std::optional<ProductionSummary>& production() const { return m_production; }
    TChartView* chartView() const { return m_chartView; }
    bool isSumming() const { return m_summing; }

signals:
    // A summary has been shown (or summing failed, or the components line was refused).
    void summaryShown();

private:
    void summarize();
    void applyComponents();
    void clearSummary(const QString& status);
    void showSummary(quint64 generation, const TableResult<PeriodSummary>& result);
    ReportDocument report() const;
    void printExecute();
    void previewExecute();
    void savePdfExecute();
    void saveCsvExecute();
    QString suggestedName() const;

    TReportOutput& m_output;
    QString m_tableFile;
    QString m_programTitle;
    std::optional<ComponentSummary> m_summary;
    std::optional<ProductionSummary> m_production;
    bool m_summing = false;
    quint64 m_generation = 0;
    QString m_componentsSummed; // the components line of the last sum asked for
    QThreadPool m_worker;

    TDatePicker* dtpFrom;
    TDatePicker* dtpTo;
    QLineEdit* edComponents;
    QTableWidget* lvSummary;
    TChartView* m_chartView;
    QLabel* lStatus;
    QList<QPushButton*> m_outputButtons;
};
