#include "central/tcentraltrailform.h"

#include "central/centralreading.h"
#include "reports/auditlog.h"
#include "weighings/auditentry.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <memory>

TCentralTrailForm::TCentralTrailForm(CentralSettings settings,
                                     std::function<void(const QString&)> writeLog,
                                     const QString& station, QWidget* parent)
    : QDialog(parent)
    , m_settings(std::move(settings))
    , m_writeLog(std::move(writeLog))
    , m_firstStation(station) {
    setObjectName(QStringLiteral("CentralTrailForm"));
    setWindowTitle(QStringLiteral("Журнал изменений станции (центральная база)"));

    cbStation = new QComboBox(this);
    cbStation->setObjectName(QStringLiteral("cbStation"));
    cbPeriod = new QCheckBox(QStringLiteral("&За период"), this);
    cbPeriod->setObjectName(QStringLiteral("cbPeriod"));
    dFrom = new QDateEdit(QDate::currentDate(), this);
    dFrom->setObjectName(QStringLiteral("dFrom"));
    dFrom->setCalendarPopup(true);
    dFrom->setAccessibleName(QStringLiteral("С даты"));
    dTo = new QDateEdit(QDate::currentDate(), this);
    dTo->setObjectName(QStringLiteral("dTo"));
    dTo->setCalendarPopup(true);
    dTo->setAccessibleName(QStringLiteral("По дату"));
    eAccount = new QLineEdit(this);
    eAccount->setObjectName(QStringLiteral("eAccount"));
    eAccount->setPlaceholderText(QStringLiteral("все"));
    cbAction = new QComboBox(this);
    cbAction->setObjectName(QStringLiteral("cbAction"));
    cbAction->addItem(QStringLiteral("Все действия"));
    for (const QString& action : auditActions())
        cbAction->addItem(auditActionTitle(action), action);

    auto* period = new QHBoxLayout;
    period->addWidget(cbPeriod);
    period->addWidget(dFrom);
    period->addWidget(new QLabel(QStringLiteral("—"), this));
    period->addWidget(dTo);
    period->addStretch(1);
    auto* form = new QFormLayout;
    auto addRow = [&](const QString& caption, QWidget* field) {
        auto* label = new QLabel(caption, this);
        label->setBuddy(field);
        form->addRow(label, field);
    };
    addRow(QStringLiteral("&Станция:"), cbStation);
    form->addRow(period);
    addRow(QStringLiteral("&Учётная запись:"), eAccount);
    addRow(QStringLiteral("&Действие:"), cbAction);

    bShow = new QPushButton(QStringLiteral("Показать"), this);
    bShow->setObjectName(QStringLiteral("bShow"));
    bNewer = new QPushButton(QStringLiteral("< Новее"), this);
    bNewer->setObjectName(QStringLiteral("bNewer"));
    bOlder = new QPushButton(QStringLiteral("Старше >"), this);
    bOlder->setObjectName(QStringLiteral("bOlder"));
    bCancelReading = new QPushButton(QStringLiteral("Прервать"), this);
    bCancelReading->setObjectName(QStringLiteral("bCancelReading"));
    auto* close = new QPushButton(QStringLiteral("Закрыть"), this);
    const QStringList titles = auditLogColumnTitles();
    tRecords = new QTableWidget(0, int(titles.size()), this);
    tRecords->setObjectName(QStringLiteral("tRecords"));
    tRecords->setAccessibleName(QStringLiteral("Записи журнала изменений станции"));
    tRecords->setHorizontalHeaderLabels(titles);
    tRecords->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tRecords->setSelectionBehavior(QAbstractItemView::SelectRows);
    tRecords->horizontalHeader()->setStretchLastSection(true);
    tRecords->verticalHeader()->hide();
    lStatus = new QLabel(this);
    lStatus->setObjectName(QStringLiteral("lStatus"));
    lStatus->setWordWrap(true);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(bShow);
    buttons->addWidget(bNewer);
    buttons->addWidget(bOlder);
    buttons->addWidget(bCancelReading);
    buttons->addStretch(1);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    layout->addWidget(tRecords, 1);
    layout->addWidget(lStatus);
    resize(900, 560);

    connect(bShow, &QPushButton::clicked, this, &TCentralTrailForm::showTrail);
    connect(bNewer, &QPushButton::clicked, this, &TCentralTrailForm::showNewer);
    connect(bOlder, &QPushButton::clicked, this, &TCentralTrailForm::showOlder);
    connect(bCancelReading, &QPushButton::clicked, this, [this] {
        showStatus(QStringLiteral("Прерывание..."), true);
        m_reading->cancel();
    });
    connect(cbPeriod, &QCheckBox::toggled, this, [this](bool on) {
        dFrom->setEnabled(on);
        dTo->setEnabled(on);
    });
    dFrom->setEnabled(false);
    dTo->setEnabled(false);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    m_reading = new CentralReading(m_settings, {}, this);
    connect(m_reading, &CentralReading::finished, this, &TCentralTrailForm::readingEnded);

    // The stations first; the chosen one's trail after them.
    auto result = std::make_shared<TableResult<QStringList>>();
    showStatus(QStringLiteral("Соединение с центральной базой..."), true);
    m_reading->start(
        [result](CentralReader& reader, CsvExportProgress&) { *result = reader.stations(); });
    m_done = [this, result] {
        if (!result->ok()) {
            m_writeLog(result->error);
            showStatus(result->message, false);
            return;
        }
        cbStation->addItems(result->value);
        if (const int index = cbStation->findText(m_firstStation); index >= 0)
            cbStation->setCurrentIndex(index);
        showStatus(result->value.isEmpty()
                       ? QStringLiteral("В центральной базе нет станций.")
                       : QStringLiteral("Станций в центральной базе: %1. Выберите станцию и "
                                        "нажмите «Показать».")
                             .arg(result->value.size()),
                   true);
    };
    updateButtons();
}

// A reading under way is cancelled with the window's CentralReading, a child of the window.
TCentralTrailForm::~TCentralTrailForm() = default;

QString TCentralTrailForm::statusText() const {
    return lStatus->text();
}

bool TCentralTrailForm::isReading() const {
    return m_reading->isRunning();
}

void TCentralTrailForm::setPeriod(QDate from, QDate to) {
    cbPeriod->setChecked(true);
    dFrom->setDate(from);
    dTo->setDate(to);
}

void TCentralTrailForm::showStatus(const QString& text, bool good) {
    lStatus->setText(text);
    lStatus->setStyleSheet(good ? QString() : QStringLiteral("color: #c00000"));
}

void TCentralTrailForm::updateButtons() {
    const bool idle = !m_reading->isRunning();
    bShow->setEnabled(idle && cbStation->count() > 0);
    bNewer->setEnabled(idle && m_pageStarts.size() > 1);
    bOlder->setEnabled(idle && m_more);
    bCancelReading->setEnabled(!idle);
}

CentralTrail::Filter TCentralTrailForm::chosenFilter() const {
    CentralTrail::Filter filter;
    filter.station = cbStation->currentText();
    if (cbPeriod->isChecked()) {
        // Local days, the first to the last inclusive, as the line's own trail window takes them.
        AuditFilter days;
        setAuditPeriod(days, std::min(dFrom->date(), dTo->date()),
                       std::max(dFrom->date(), dTo->date()));
        filter.from = days.from;
        filter.to = days.to;
    }
    filter.account = eAccount->text().trimmed();
    if (const QString action = cbAction->currentData().toString(); !action.isEmpty())
        filter.actions = {action};
    return filter;
}

void TCentralTrailForm::showTrail() {
    if (m_reading->isRunning() || cbStation->currentText().isEmpty())
        return;
    readPage(chosenFilter(), 0, {0});
}

void TCentralTrailForm::showOlder() {
    if (m_reading->isRunning() || !m_more)
        return;
    readPage(m_shownFilter, m_oldestShown, m_pageStarts + QList<qint64>{m_oldestShown});
}

void TCentralTrailForm::showNewer() {
    if (m_reading->isRunning() || m_pageStarts.size() < 2)
        return;
    QList<qint64> starts = m_pageStarts;
    starts.removeLast();
    readPage(m_shownFilter, starts.last(), starts);
}

void TCentralTrailForm::readPage(const CentralTrail::Filter& filter, qint64 beforeSeq,
                                 const QList<qint64>& starts) {
    auto result = std::make_shared<TableResult<CentralTrailPage>>();
    const int limit = m_pageSize;
    if (!m_reading->start(
            [result, filter, beforeSeq, limit](CentralReader& reader, CsvExportProgress&) {
                *result = reader.trailPage(filter, beforeSeq, limit);
            }))
        return;
    showStatus(QStringLiteral("Чтение журнала..."), true);
    m_done = [this, result, filter, starts] {
        if (!result->ok()) {
            m_writeLog(result->error);
            showStatus(result->message, false);
            return;
        }
        m_shownFilter = filter;
        m_pageStarts = starts;
        showPage(result->value);
    };
    updateButtons();
}

void TCentralTrailForm::showPage(const CentralTrailPage& page) {
    m_more = page.more;
    m_oldestShown = page.records.isEmpty() ? 0 : page.records.last().seq;
    tRecords->setRowCount(int(page.records.size()));
    for (int row = 0; row < page.records.size(); ++row) {
        const QStringList cells = auditLogCells(page.records.at(row));
        for (int column = 0; column < cells.size(); ++column)
            tRecords->setItem(row, column, new QTableWidgetItem(cells.at(column)));
    }
    if (!page.kept) {
        showStatus(QStringLiteral("Центральная база ещё не хранит журналы изменений станций "
                                  "(таблицы версии ниже 1.3): их дополнит первая станция новой "
                                  "версии, у пользователя которой есть на это права."),
                   false);
        return;
    }
    if (page.records.isEmpty()) {
        showStatus(QStringLiteral("Записей, отвечающих условиям, нет."), true);
        return;
    }
    const qint64 first = qint64(m_pageStarts.size() - 1) * m_pageSize + 1;
    const qint64 last = first + page.records.size() - 1;
    showStatus(QStringLiteral("Записи %1–%2 станции «%3», от новых к старым%4.")
                   .arg(first)
                   .arg(last)
                   .arg(m_shownFilter.station,
                        page.more ? QStringLiteral("; есть более ранние") : QString()),
               true);
}

void TCentralTrailForm::readingEnded() {
    if (m_reading->wasCancelled())
        showStatus(QStringLiteral("Прервано."), true);
    else if (m_done)
        m_done();
    m_done = {};
    updateButtons();
    emit readingFinished();
}
