#pragma once

#include "reports/auditlog.h"

#include <QThreadPool>
#include <QWidget>

class AuditLogModel;
class QCheckBox;
class QComboBox;
class QLabel;
class QTableView;
class ReportOutput;
class TDatePicker;

// "Журнал изменений": the trail of the line's table, newest first, narrowed by period, account
// and action; printed, previewed and saved as PDF or CSV like the other reports. Also a weighing's
// history (the trail of its row alone), from the grid's context menu.
class TAuditLogForm : public QWidget {
    Q_OBJECT

public:
    TAuditLogForm(ReportOutput& output, const QString& tableFile, QString programTitle,
                  QWidget* parent = nullptr);
    ~TAuditLogForm() override;

    // The whole trail, as the filters stand.
    void showTrail();
    // The history of the weighing in row `rowId` ("отвес №N": `object`).
    void showWeighing(qint64 rowId, const QString& object);

    AuditLogModel& model() { return *m_model; }

private:
    AuditFilter chosenFilter() const;
    void applyFilter();
    void loadAccounts();
    void print();
    void preview();
    void savePdf();
    void saveCsv();
    std::optional<ReportDocument> report();

    ReportOutput& m_output;
    QString m_tableFile;
    QString m_programTitle;
    std::optional<qint64> m_rowId; // the weighing whose history is shown
    AuditLogModel* m_model = nullptr;
    QCheckBox* cbPeriod = nullptr;
    TDatePicker* dtpFrom = nullptr;
    TDatePicker* dtpTo = nullptr;
    QComboBox* cbAccount = nullptr;
    QComboBox* cbAction = nullptr;
    QTableView* tvLog = nullptr;
    QLabel* lStatus = nullptr;
    QThreadPool m_worker;
};
