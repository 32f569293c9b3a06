#pragma once

#include "weighings/auditverifier.h"

#include <QDialog>

class CoreAccess;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

// "Проверить целостность записей": runs the core's check of every row and record against its
// seal, with a progress bar and "Отмена", and ends with the report: each row or record changed,
// inserted or removed outside the program, or that everything is intact, or why it could not
// check. Not modal: the window goes on showing the weighings meanwhile.
class TVerifyDialog : public QDialog {
    Q_OBJECT

public:
    explicit TVerifyDialog(CoreAccess& core, QWidget* parent = nullptr);

    // Starts a check, unless one runs.
    void start();
    bool isRunning() const { return m_running; }

protected:
    void reject() override;

private:
    void showProgress(qint64 done, qint64 total);
    void showReport(const AuditVerifier::Report& report);

    CoreAccess& m_core;
    bool m_running = false;
    QLabel* m_verdict = nullptr;
    QProgressBar* m_progress = nullptr;
    QPlainTextEdit* m_findings = nullptr;
    QPushButton* m_button = nullptr;
};
