#include "reports/tauditlogform.h"

#include "reports/reportoutput.h"
#include "reports/tdatepicker.h"
#include "weighings/weighingsfile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRunnable>
#include <QTableView>
#include <QVBoxLayout>

TAuditLogForm::TAuditLogForm(ReportOutput& output, const QString& tableFile, QString programTitle,
                             QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_output(output)
    , m_tableFile(tableFile)
    , m_programTitle(std::move(programTitle))
    , m_model(new AuditLogModel(tableFile, this))
    , cbPeriod(new QCheckBox(QStringLiteral("За период с"), this))
    , dtpFrom(new TDatePicker(QStringLiteral("dtpFrom"), this))
    , dtpTo(new TDatePicker(QStringLiteral("dtpTo"), this))
    , cbAccount(new QComboBox(this))
    , cbAction(new QComboBox(this))
    , tvLog(new QTableView(this))
    , lStatus(new QLabel(this)) {
    setObjectName(QStringLiteral("AuditLogForm"));
    setWindowTitle(QStringLiteral("Журнал изменений"));
    resize(960, 520);
    m_worker.setMaxThreadCount(1);

    auto* layout = new QVBoxLayout(this);
    auto* filters = new QHBoxLayout;
    cbPeriod->setObjectName(QStringLiteral("cbPeriod"));
    const QDate today = QDate::currentDate();
    dtpFrom->setDate(today.addDays(-30));
    dtpTo->setDate(today);
    dtpFrom->setAccessibleName(QStringLiteral("Период с"));
    auto* toLabel = new QLabel(QStringLiteral("по"), this);
    toLabel->setBuddy(dtpTo);
    filters->addWidget(cbPeriod);
    filters->addWidget(dtpFrom);
    filters->addWidget(toLabel);
    filters->addWidget(dtpTo);
    filters->addSpacing(fontMetrics().height());
    auto* accountLabel = new QLabel(QStringLiteral("Учётная запись"), this);
    accountLabel->setBuddy(cbAccount);
    cbAccount->setObjectName(QStringLiteral("cbAccount"));
    cbAccount->addItem(QStringLiteral("Все"), QString());
    cbAccount->setMinimumContentsLength(14);
    filters->addWidget(accountLabel);
    filters->addWidget(cbAccount);
    auto* actionLabel = new QLabel(QStringLiteral("Действие"), this);
    actionLabel->setBuddy(cbAction);
    cbAction->setObjectName(QStringLiteral("cbAction"));
    cbAction->addItem(QStringLiteral("Все"), QString());
    for (const QString& code : auditActions())
        cbAction->addItem(auditActionTitle(code), code);
    filters->addWidget(actionLabel);
    filters->addWidget(cbAction);
    filters->addStretch(1);
    layout->addLayout(filters);

    tvLog->setObjectName(QStringLiteral("tvLog"));
    tvLog->setAccessibleName(QStringLiteral("Записи журнала"));
    tvLog->setModel(m_model);
    tvLog->setSelectionBehavior(QAbstractItemView::SelectRows);
    tvLog->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvLog->verticalHeader()->setVisible(false);
    tvLog->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    tvLog->horizontalHeader()->setStretchLastSection(true);
    tvLog->setWordWrap(false);
    layout->addWidget(tvLog, 1);

    lStatus->setObjectName(QStringLiteral("lStatus"));
    lStatus->setWordWrap(true);
    layout->addWidget(lStatus);

    auto* buttons = new QHBoxLayout;
    const auto addButton = [&](const QString& name, const QString& text,
                               void (TAuditLogForm::*slot)()) {
        auto* button = new QPushButton(text, this);
        button->setObjectName(name);
        connect(button, &QPushButton::clicked, this, slot);
        buttons->addWidget(button);
    };
    addButton(QStringLiteral("btnPrint"), QStringLiteral("Печать"), &TAuditLogForm::print);
    addButton(QStringLiteral("btnPreview"), QStringLiteral("Просмотр"), &TAuditLogForm::preview);
    addButton(QStringLiteral("btnPdf"), QStringLiteral("Сохранить как PDF..."),
              &TAuditLogForm::savePdf);
    addButton(QStringLiteral("btnCsv"), QStringLiteral("Экспорт в CSV..."),
              &TAuditLogForm::saveCsv);
    buttons->addStretch(1);
    addButton(QStringLiteral("btnClose"), QStringLiteral("Закрыть"), &QWidget::hide);
    layout->addLayout(buttons);

    connect(cbPeriod, &QCheckBox::toggled, this, &TAuditLogForm::applyFilter);
    connect(dtpFrom, &QDateEdit::dateChanged, this, [this] {
        if (cbPeriod->isChecked())
            applyFilter();
    });
    connect(dtpTo, &QDateEdit::dateChanged, this, [this] {
        if (cbPeriod->isChecked())
            applyFilter();
    });
    connect(cbAccount, &QComboBox::activated, this, &TAuditLogForm::applyFilter);
    connect(cbAction, &QComboBox::activated, this, &TAuditLogForm::applyFilter);
    connect(m_model, &AuditLogModel::readFailed, lStatus, &QLabel::setText);
}

TAuditLogForm::~TAuditLogForm() {
    m_worker.clear();
    m_worker.waitForDone();
}

void TAuditLogForm::showTrail() {
    m_rowId.reset();
    setWindowTitle(QStringLiteral("Журнал изменений"));
    applyFilter();
    loadAccounts();
    show();
    raise();
    activateWindow();
}

void TAuditLogForm::showWeighing(qint64 rowId, const QString& object) {
    m_rowId = rowId;
    setWindowTitle(QStringLiteral("История: %1").arg(object));
    applyFilter();
    loadAccounts();
    show();
    raise();
    activateWindow();
}

AuditFilter TAuditLogForm::chosenFilter() const {
    AuditFilter filter;
    if (cbPeriod->isChecked())
        setAuditPeriod(filter, dtpFrom->date(), dtpTo->date());
    filter.account = cbAccount->currentData().toString();
    if (const QString action = cbAction->currentData().toString(); !action.isEmpty())
        filter.actions = {action};
    filter.rowId = m_rowId;
    return filter;
}

void TAuditLogForm::applyFilter() {
    const QString failure = m_model->setFilter(chosenFilter());
    lStatus->setText(failure);
    tvLog->resizeColumnsToContents();
}

void TAuditLogForm::loadAccounts() {
    // The accounts come from the whole trail: read off the window's thread, the choice filled in
    // when they are there.
    QPointer<TAuditLogForm> form(this);
    const QString file = m_tableFile;
    m_worker.start(QRunnable::create([form, file] {
        WeighingsFile table(file);
        QStringList accounts;
        if (table.openForReading().ok()) {
            AuditReader reader(table);
            if (const TableResult<bool> exists = reader.exists(); exists.ok() && exists.value)
                accounts = reader.accounts().value;
        }
        table.Close();
        QMetaObject::invokeMethod(
            form,
            [form, accounts] {
                if (!form)
                    return;
                const QString chosen = form->cbAccount->currentData().toString();
                while (form->cbAccount->count() > 1)
                    form->cbAccount->removeItem(1);
                for (const QString& account : accounts)
                    form->cbAccount->addItem(account, account);
                form->cbAccount->setCurrentIndex(std::max(0, form->cbAccount->findData(chosen)));
            },
            Qt::QueuedConnection);
    }));
}

std::optional<ReportDocument> TAuditLogForm::report() {
    TableResult<ReportDocument> document =
        auditLogReport(m_model->reader(), m_model->filter(), m_programTitle);
    if (!document.ok()) {
        m_output.reportUnprepared(document.error, document.message);
        return std::nullopt;
    }
    return std::move(document.value);
}

void TAuditLogForm::print() {
    if (const std::optional<ReportDocument> document = report())
        m_output.print(*document);
}

void TAuditLogForm::preview() {
    if (const std::optional<ReportDocument> document = report())
        m_output.preview(*document);
}

void TAuditLogForm::savePdf() {
    if (const std::optional<ReportDocument> document = report())
        m_output.savePdf(*document, QStringLiteral("Журнал изменений.pdf"));
}

void TAuditLogForm::saveCsv() {
    TableResult<QByteArray> csv = auditLogCsv(m_model->reader(), m_model->filter());
    if (!csv.ok()) {
        m_output.reportUnprepared(csv.error, csv.message);
        return;
    }
    m_output.saveCsv(csv.value, QStringLiteral("Журнал изменений.csv"));
}
