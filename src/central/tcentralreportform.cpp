#include "central/tcentralreportform.h"

#include "central/centralreader.h"
#include "central/centralreading.h"
#include "central/tcentraltrailform.h"
#include "weighings/weighingsformat.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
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
    bCancelReading = new QPushButton(QStringLiteral("Прервать"), this);
    bCancelReading->setObjectName(QStringLiteral("bCancelReading"));
    bCancelReading->setEnabled(false);
    bTrail = new QPushButton(QStringLiteral("Журнал изменений..."), this);
    bTrail->setObjectName(QStringLiteral("bTrail"));
    bTrail->setToolTip(QStringLiteral("Журнал изменений выбранной станции, как он пришёл в "
                                      "центральную базу"));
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
    pbExport = new QProgressBar(this);
    pbExport->setObjectName(QStringLiteral("pbExport"));
    pbExport->setAccessibleName(QStringLiteral("Ход экспорта"));
    pbExport->hide();
    m_progressTimer = new QTimer(this);
    m_progressTimer->setInterval(200);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(bSummary);
    buttons->addWidget(bExport);
    buttons->addWidget(bCancelReading);
    buttons->addWidget(bTrail);
    buttons->addStretch(1);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    layout->addWidget(tSummary, 1);
    layout->addWidget(pbExport);
    layout->addWidget(lStatus);
    resize(560, 460);

    connect(bSummary, &QPushButton::clicked, this, &TCentralReportForm::showCentralSummary);
    connect(bExport, &QPushButton::clicked, this, [this] { exportRows(); });
    connect(bCancelReading, &QPushButton::clicked, this, &TCentralReportForm::cancelReading);
    connect(bTrail, &QPushButton::clicked, this, &TCentralReportForm::showTrail);
    connect(m_progressTimer, &QTimer::timeout, this, &TCentralReportForm::showProgress);
    m_reading = new CentralReading(m_settings, {}, this);
    connect(m_reading, &CentralReading::finished, this, &TCentralReportForm::readingEnded);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    loadStations();
}

// A reading under way is cancelled with the window's CentralReading, a child of the window, and
// reports to nobody.
TCentralReportForm::~TCentralReportForm() = default;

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

void TCentralReportForm::runInBackground(
    std::function<void(CentralReader&, CsvExportProgress&)> work, std::function<void()> done) {
    if (!m_reading->start(std::move(work)))
        return;
    m_done = std::move(done);
    bSummary->setEnabled(false);
    bExport->setEnabled(false);
    bCancelReading->setEnabled(true);
}

void TCentralReportForm::readingEnded() {
    m_progressTimer->stop();
    pbExport->hide();
    bSummary->setEnabled(true);
    bExport->setEnabled(true);
    bCancelReading->setEnabled(false);
    if (m_reading->wasCancelled())
        showStatus(QStringLiteral("Прервано."), true);
    else if (m_done)
        m_done();
    m_done = {};
    emit readingFinished();
}

void TCentralReportForm::cancelReading() {
    if (!m_reading->isRunning())
        return;
    bCancelReading->setEnabled(false);
    showStatus(QStringLiteral("Прерывание..."), true);
    m_reading->cancel();
}

void TCentralReportForm::showProgress() {
    const qint64 total = m_reading->total();
    const qint64 written = m_reading->written();
    if (total < 0)
        return; // still counting
    // QProgressBar counts in int: the bar goes in thousandths of the whole.
    pbExport->setRange(0, 1000);
    pbExport->setValue(total > 0 ? int(written * 1000 / total) : 0);
    pbExport->show();
    showStatus(QStringLiteral("Экспорт: записано %1 из %2.").arg(written).arg(total), true);
}

TCentralTrailForm* TCentralReportForm::showTrail() {
    auto* form = new TCentralTrailForm(m_settings, m_writeLog, chosenStation(), this);
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->show();
    return form;
}

void TCentralReportForm::loadStations() {
    auto result = std::make_shared<TableResult<QStringList>>();
    showStatus(QStringLiteral("Соединение с центральной базой..."), true);
    runInBackground(
        [result](CentralReader& reader, CsvExportProgress&) { *result = reader.stations(); },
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
    runInBackground(
        [result, from, to, station](CentralReader& reader, CsvExportProgress&) {
            *result = reader.summary(from, to, station);
        },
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

namespace {

// The name the export suggests, as the local export does: the period, then the station and the
// component when one is chosen; characters no file name may hold become "_".
QString suggestedExportName(const QDate& from, const QDate& to, const QString& station,
                            int component) {
    const QString format = QStringLiteral("yyyy-MM-dd");
    QString name = QStringLiteral("Отвесы центральной базы %1 - %2")
                       .arg(from.toString(format), to.toString(format));
    if (!station.isEmpty())
        name += QStringLiteral(" станция %1").arg(station);
    if (component != 0)
        name += QStringLiteral(" компонент %1").arg(component);
    static const QRegularExpression forbidden(QStringLiteral("[\\\\/:*?\"<>|\\x00-\\x1f]"));
    return name.replace(forbidden, QStringLiteral("_")) + QStringLiteral(".csv");
}

} // namespace

void TCentralReportForm::exportRows(QString file) {
    if (file.isEmpty()) {
        file =
            QFileDialog::getSaveFileName(this, QStringLiteral("Экспорт в CSV"),
                                         suggestedExportName(std::min(dFrom->date(), dTo->date()),
                                                             std::max(dFrom->date(), dTo->date()),
                                                             chosenStation(), eComponent->value()),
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
        [outcome, range, station, file](CentralReader& reader, CsvExportProgress& progress) {
            *outcome = reader.exportCsv(range, station, file, progress);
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
    m_progressTimer->start();
}
