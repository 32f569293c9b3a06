#include "shell/tverifydialog.h"

#include "shell/coreaccess.h"
#include "shell/verifyrunner.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

TVerifyDialog::TVerifyDialog(CoreAccess& core, QWidget* parent)
    : QDialog(parent)
    , m_core(core) {
    setObjectName(QStringLiteral("VerifyDialog"));
    setWindowTitle(QStringLiteral("Проверка целостности записей"));
    setModal(false);
    resize(560, 360);

    auto* layout = new QVBoxLayout(this);
    m_verdict = new QLabel(this);
    m_verdict->setObjectName(QStringLiteral("verdict"));
    m_verdict->setWordWrap(true);
    layout->addWidget(m_verdict);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setAccessibleName(QStringLiteral("Ход проверки"));
    layout->addWidget(m_progress);
    m_findings = new QPlainTextEdit(this);
    m_findings->setObjectName(QStringLiteral("findings"));
    m_findings->setAccessibleName(QStringLiteral("Результат проверки"));
    m_findings->setReadOnly(true);
    m_findings->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(m_findings, 1);
    m_button = new QPushButton(this);
    m_button->setObjectName(QStringLiteral("verifyButton"));
    layout->addWidget(m_button, 0, Qt::AlignRight);
    connect(m_button, &QPushButton::clicked, this, &TVerifyDialog::reject);

    connect(&m_core, &CoreAccess::verifyProgress, this, &TVerifyDialog::showProgress);
    connect(&m_core, &CoreAccess::verifyFinished, this, &TVerifyDialog::showReport);
}

void TVerifyDialog::start() {
    if (m_running)
        return;
    m_running = true;
    m_verdict->setText(QStringLiteral("Проверяются отвесы и записи журнала..."));
    m_findings->clear();
    m_progress->setRange(0, 0); // until the first progress says how many
    m_progress->show();
    m_button->setText(QStringLiteral("Отмена"));
    m_core.startVerify();
}

void TVerifyDialog::reject() {
    // "Отмена" (or closing the window) while it runs cancels the check; the report still comes.
    if (m_running) {
        m_core.cancelVerify();
        m_button->setEnabled(false);
        return;
    }
    QDialog::reject();
}

void TVerifyDialog::showProgress(qint64 done, qint64 total) {
    if (!m_running)
        return;
    // The bar counts in thousandths: a table of millions of rows overflows an int.
    m_progress->setRange(0, 1000);
    m_progress->setValue(total > 0 ? int(std::min<qint64>(1000, done * 1000 / total)) : 0);
}

void TVerifyDialog::showReport(const AuditVerifier::Report& report) {
    m_running = false;
    m_progress->hide();
    m_button->setEnabled(true);
    m_button->setText(QStringLiteral("Закрыть"));
    m_verdict->setText(verifyVerdict(report));
    m_findings->setPlainText(report.lines().join(u'\n'));
}
