#include "central/tcentralreportform.h"

#include "central/centralreader.h"
#include "weighings/weighingsformat.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>

#include <memory>

TCentralReportForm::TCentralReportForm(CentralSettings settings,
                                       std::function<void(const QString&)> writeLog,
                                       QWidget* parent)
    : QDialog(parent)
    , m_settings(std::move(settings))
    , m_writeLog(std::move(writeLog)) {
    setObjectName(QStringLiteral("CentralReportForm"));
    setWindowTitle(QStringLiteral("Отвесы центральной базы"));

    cbStation = new QComboBox(this);
    cbStation->setObjectName(QStringLiteral("cbStation"));
    cbStation->addItem(QStringLiteral("Все станции"));
    dFrom = new QDateEdit(QDate::currentDate(), this);
    dFrom->setObjectName(QStringLiteral("dFrom"));
    dFrom->setCalendarPopup(true);
    dTo = new QDateEdit(QDate::currentDate(), this);
    dTo->setObjectName(QStringLiteral("dTo"));
    dTo->setCalendarPopup(true);
    eComponent = new QSpinBox(this);
    eComponent->setObjectName(QStringLiteral("eComponent"));
    eComponent->setRange(0, 9999);
    eComponent->setSpecialValueText(QStringLiteral("все"));

    auto* form = new QFormLayout;
    auto addRow = [&](const QString& caption, QWidget* field) {
        auto* label = new QLabel(caption, this);
        label->setBuddy(field);
        form->addRow(label, field);
    };
    addRow(QStringLiteral("&Станция:"), cbStation);
    addRow(QStringLiteral("&С даты:"), dFrom);
    addRow(QStringLiteral("&По дату:"), dTo);
    addRow(QStringLiteral("&Компонент (для CSV):"), eComponent);

    bSummary = new QPushButton(QStringLiteral("Сводка"), this);
    bSummary->setObjectName(QStringLiteral("bSummary"));
    bExport = new QPushButton(QStringLiteral("Экспорт в CSV..."), this);
    bExport->setObjectName(QStringLiteral("bExport"));
    auto* close = new QPushButton(QStringLiteral("Закрыть"), this);
    tSummary = new QTableWidget(0, 4, this);
    tSummary->setObjectName(QStringLiteral("tSummary"));
    tSummary->setAccessibleName(QStringLiteral("Сводка по станциям и компонентам"));
    tSummary->setHorizontalHeaderLabels({QStringLiteral("Станция"), QStringLiteral("Компонент"),
                                         QStringLiteral("Отвесов"), QStringLiteral("Сумма")});
    tSummary->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tSummary->horizontalHeader()->setStretchLastSection(true);
    tSummary->verticalHeader()->hide();
    lStatus = new QLabel(this);
    lStatus->setObjectName(QStringLiteral("lStatus"));
    lStatus->setWordWrap(true);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(bSummary);
    buttons->addWidget(bExport);
    buttons->addStretch(1);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    layout->addWidget(tSummary, 1);
    layout->addWidget(lStatus);
    resize(560, 460);

    connect(bSummary, &QPushButton::clicked, this, &TCentralReportForm::showCentralSummary);
    connect(bExport, &QPushButton::clicked, this, [this] { exportRows(); });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    loadStations();
}

TCentralReportForm::~TCentralReportForm() {
    // A reading under way ends by its timeouts; it must not outlive what it reports to.
    if (m_work)
        m_work->wait();
}

QString TCentralReportForm::statusText() const {
    return lStatus->text();
}

void TCentralReportForm::setPeriod(QDate from, QDate to) {
    dFrom->setDate(from);
    dTo->setDate(to);
}

void TCentralReportForm::showStatus(const QString& text, bool good) {
    lStatus->setText(text);
    lStatus->setStyleSheet(good ? QString() : QStringLiteral("color: #c00000"));
}

QString TCentralReportForm::chosenStation() const {
    return cbStation->currentIndex() <= 0 ? QString() : cbStation->currentText();
}

void TCentralReportForm::runInBackground(std::function<void()> work, std::function<void()> done) {
    if (m_work)
        return;
    bSummary->setEnabled(false);
    bExport->setEnabled(false);
    m_work = QThread::create(std::move(work));
    connect(m_work, &QThread::finished, this, [this, done = std::move(done)] {
        m_work->deleteLater();
        m_work = nullptr;
        bSummary->setEnabled(true);
        bExport->setEnabled(true);
        done();
        emit readingFinished();
    });
    m_work->start();
}

void TCentralReportForm::loadStations() {
    auto result = std::make_shared<TableResult<QStringList>>();
    showStatus(QStringLiteral("Соединение с центральной базой..."), true);
    runInBackground(
        [settings = m_settings, result] { *result = CentralReader(settings).stations(); },
        [this, result] {
            if (!result->ok()) {
                m_writeLog(result->error);
                showStatus(result->message, false);
                return;
            }
            cbStation->addItems(result->value);
            showStatus(QStringLiteral("Станций в центральной базе: %1.").arg(result->value.size()),
                       true);
        });
}

void TCentralReportForm::showCentralSummary() {
    auto result = std::make_shared<TableResult<QList<StationComponentTotal>>>();
    const QDate from = dFrom->date();
    const QDate to = dTo->date();
    const QString station = chosenStation();
    showStatus(QStringLiteral("Подсчёт..."), true);
    runInBackground([settings = m_settings, result, from, to,
                     station] { *result = CentralReader(settings).summary(from, to, station); },
                    [this, result] {
                        if (!result->ok()) {
                            m_writeLog(result->error);
                            showStatus(result->message, false);
                            return;
                        }
                        tSummary->setRowCount(int(result->value.size()));
                        qint64 count = 0;
                        for (int i = 0; i < result->value.size(); ++i) {
                            const StationComponentTotal& t = result->value.at(i);
                            const QStringList cells{t.station, QString::number(t.total.component),
                                                    QString::number(t.total.count),
                                                    weightSumText(t.total.sum, u',')};
                            for (int c = 0; c < cells.size(); ++c)
                                tSummary->setItem(i, c, new QTableWidgetItem(cells.at(c)));
                            count += t.total.count;
                        }
                        showStatus(QStringLiteral("Отвесов за период: %1.").arg(count), true);
                    });
}

void TCentralReportForm::exportRows(QString file) {
    if (file.isEmpty()) {
        file = QFileDialog::getSaveFileName(this, QStringLiteral("Экспорт в CSV"), QString(),
                                            QStringLiteral("Файлы CSV (*.csv)"));
        if (file.isEmpty())
            return;
    }
    auto outcome = std::make_shared<CsvExportOutcome>();
    const WeighingsRange range{std::min(dFrom->date(), dTo->date()),
                               std::max(dFrom->date(), dTo->date()), eComponent->value()};
    const QString station = chosenStation();
    showStatus(QStringLiteral("Экспорт..."), true);
    runInBackground(
        [settings = m_settings, outcome, range, station, file] {
            CsvExportProgress progress;
            *outcome = CentralReader(settings).exportCsv(range, station, file, progress);
        },
        [this, outcome, file] {
            if (outcome->result != CsvExportOutcome::Result::Written) {
                m_writeLog(outcome->error);
                showStatus(outcome->message, false);
                return;
            }
            showStatus(QStringLiteral("Записано отвесов: %1, файл «%2».")
                           .arg(outcome->rows)
                           .arg(QDir::toNativeSeparators(file)),
                       true);
        });
}
