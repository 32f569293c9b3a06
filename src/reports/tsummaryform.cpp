#include "reports/tsummaryform.h"

#include "charts/tchartview.h"
#include "reports/reportoutput.h"
#include "reports/summaryreport.h"
#include "reports/tdatepicker.h"
#include "weighings/weighingsformat.h"
#include "weighings/weighingstexts.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRunnable>
#include <QSplitter>
#include <QStyle>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QTableWidgetItem* cell(const QString& text, Qt::Alignment alignment, bool bold = false) {
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(alignment | Qt::AlignVCenter);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    if (bold) {
        QFont font = item->font();
        font.setBold(true);
        item->setFont(font);
    }
    return item;
}

} // namespace

TSummaryForm::TSummaryForm(ReportOutput& output, QString tableFile, QString programTitle,
                           QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_output(output)
    , m_tableFile(std::move(tableFile))
    , m_programTitle(std::move(programTitle))
    , dtpFrom(new TDatePicker(QStringLiteral("dtpFrom"), this))
    , dtpTo(new TDatePicker(QStringLiteral("dtpTo"), this))
    , edComponents(new QLineEdit(this))
    , lvSummary(new QTableWidget(this))
    , m_chartView(new TChartView(this))
    , lStatus(new QLabel(this)) {
    setObjectName(QStringLiteral("SummaryForm"));
    setWindowTitle(QStringLiteral("Сводка по компонентам"));
    m_worker.setMaxThreadCount(1);

    auto* layout = new QVBoxLayout(this);
    auto* period = new QHBoxLayout;
    const auto addDate = [&](const QString& caption, TDatePicker* picker) {
        auto* label = new QLabel(caption, this);
        label->setBuddy(picker);
        period->addWidget(label);
        period->addWidget(picker);
    };
    addDate(QStringLiteral("Дата сохранения с"), dtpFrom);
    addDate(QStringLiteral("по"), dtpTo);
    auto* componentsLabel = new QLabel(QStringLiteral("Компоненты"), this);
    componentsLabel->setBuddy(edComponents);
    edComponents->setObjectName(QStringLiteral("edComponents"));
    edComponents->setPlaceholderText(QStringLiteral("все"));
    edComponents->setToolTip(QStringLiteral("Номера компонентов через запятую, диапазоны через "
                                            "дефис, например 1,3,5-7; пустая строка — все "
                                            "компоненты. Применяется по Enter."));
    edComponents->setClearButtonEnabled(true);
    // The clear button shows once text is typed; Qt gives it no name of its own.
    for (QToolButton* clear : edComponents->findChildren<QToolButton*>())
        clear->setAccessibleName(QStringLiteral("Очистить"));
    edComponents->setFixedWidth(fontMetrics().horizontalAdvance(QStringLiteral("0")) * 20);
    period->addSpacing(fontMetrics().height());
    period->addWidget(componentsLabel);
    period->addWidget(edComponents);
    period->addStretch(1);
    layout->addLayout(period);

    lvSummary->setObjectName(QStringLiteral("lvSummary"));
    lvSummary->setAccessibleName(QStringLiteral("Сводка по компонентам"));
    lvSummary->setColumnCount(3);
    lvSummary->setHorizontalHeaderLabels(summaryColumnTitles());
    lvSummary->verticalHeader()->setVisible(false);
    lvSummary->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvSummary->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvSummary->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    lvSummary->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    m_chartView->setObjectName(QStringLiteral("ProductionChart"));
    auto* sides = new QSplitter(Qt::Horizontal, this);
    sides->setObjectName(QStringLiteral("SummarySplitter"));
    sides->setChildrenCollapsible(false);
    sides->addWidget(lvSummary);
    sides->addWidget(m_chartView);
    sides->setStretchFactor(0, 0);
    sides->setStretchFactor(1, 1);
    // The table is at least as wide as its column titles: no title is cut at the window's size.
    const QFontMetrics titles(lvSummary->horizontalHeader()->font());
    int tableWidth = 2 * lvSummary->frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    for (const QString& title : summaryColumnTitles())
        tableWidth += titles.horizontalAdvance(title) + 3 * titles.averageCharWidth();
    lvSummary->setMinimumWidth(tableWidth);
    sides->setSizes({std::max(360, tableWidth), 640});
    layout->addWidget(sides, 1);

    lStatus->setObjectName(QStringLiteral("lStatus"));
    lStatus->setWordWrap(true);
    layout->addWidget(lStatus);

    auto* buttons = new QHBoxLayout;
    const auto addButton = [&](const QString& name, const QString& text,
                               void (TSummaryForm::*slot)()) {
        auto* button = new QPushButton(text, this);
        button->setObjectName(name);
        connect(button, &QPushButton::clicked, this, slot);
        buttons->addWidget(button);
        m_outputButtons.append(button);
    };
    addButton(QStringLiteral("bPrint"), QStringLiteral("Печать"), &TSummaryForm::printSummary);
    addButton(QStringLiteral("bPreview"), QStringLiteral("Предварительный просмотр"),
              &TSummaryForm::previewSummary);
    addButton(QStringLiteral("bSavePdf"), QStringLiteral("Сохранить как PDF..."),
              &TSummaryForm::saveSummaryPdf);
    addButton(QStringLiteral("bSaveCsv"), QStringLiteral("Сохранить как CSV..."),
              &TSummaryForm::saveSummaryCsv);
    buttons->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("Закрыть"), this);
    close->setObjectName(QStringLiteral("bClose"));
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    buttons->addWidget(close);
    layout->addLayout(buttons);

    connect(dtpFrom, &QDateEdit::dateChanged, this, &TSummaryForm::summarize);
    connect(dtpTo, &QDateEdit::dateChanged, this, &TSummaryForm::summarize);
    // Not at every key: "5-" on the way to "5-7" is no entry to refuse.
    connect(edComponents, &QLineEdit::editingFinished, this, &TSummaryForm::applyComponents);
    resize(1000, 560);
}

TSummaryForm::~TSummaryForm() {
    // A sum still running posts to this object: wait for it before the object goes.
    m_worker.clear();
    m_worker.waitForDone();
}

void TSummaryForm::showPeriod(QDate from, QDate to) {
    {
        const QSignalBlocker blockFrom(dtpFrom);
        const QSignalBlocker blockTo(dtpTo);
        dtpFrom->setDate(from);
        dtpTo->setDate(to);
    }
    summarize();
    show();
    raise();
    activateWindow();
}

void TSummaryForm::applyComponents() {
    // Leaving the line unchanged (focus moving on) is no new choice.
    if (edComponents->text() != m_componentsSummed)
        summarize();
}

void TSummaryForm::clearSummary(const QString& status) {
    ++m_generation; // a sum still running is not wanted any more, one waiting not even begun
    m_worker.clear();
    m_summary.reset();
    m_production.reset();
    m_chartView->setChart({});
    lvSummary->setRowCount(0);
    lStatus->setText(status);
    for (QPushButton* button : m_outputButtons)
        button->setEnabled(false);
}

void TSummaryForm::summarize() {
    m_componentsSummed = edComponents->text();
    const ComponentChoiceEntry entry = ComponentChoice::parse(m_componentsSummed);
    if (!entry.ok()) {
        m_summing = false;
        clearSummary(entry.error);
        emit summaryShown();
        return;
    }
    clearSummary(QStringLiteral("Подсчет..."));
    m_summing = true;
    const quint64 generation = m_generation;
    const QString file = m_tableFile;
    const QDate from = dtpFrom->date();
    const QDate to = dtpTo->date();
    const ComponentChoice choice = entry.choice;
    m_worker.start(QRunnable::create([this, generation, file, from, to, choice] {
        // One reading of the period gives the table and the chart.
        const TableResult<PeriodSummary> result = summarizePeriod(file, from, to, choice);
        QMetaObject::invokeMethod(
            this, [this, generation, result] { showSummary(generation, result); },
            Qt::QueuedConnection);
    }));
}

void TSummaryForm::showSummary(quint64 generation, const TableResult<PeriodSummary>& result) {
    if (generation != m_generation)
        return; // the period changed while the worker summed
    m_summing = false;
    if (!result.ok()) {
        lStatus->setText(QStringLiteral("Не удалось подсчитать сводку.\n") +
                         tableFailureText(result.message, result.error));
        emit summaryShown();
        return;
    }
    m_summary = result.value.components;
    m_production = result.value.production;
    const QLocale locale;
    const QList<ComponentTotal>& components = m_summary->components;
    lvSummary->setRowCount(static_cast<int>(components.size()) + 1);
    for (int row = 0; row < components.size(); ++row) {
        const ComponentTotal& total = components.at(row);
        lvSummary->setItem(row, 0, cell(QString::number(total.component), Qt::AlignLeft));
        lvSummary->setItem(row, 1, cell(QString::number(total.count), Qt::AlignRight));
        lvSummary->setItem(row, 2, cell(weighingsSumDisplay(total.sum, locale), Qt::AlignRight));
    }
    const int last = static_cast<int>(components.size());
    lvSummary->setItem(last, 0, cell(summaryTotalTitle(), Qt::AlignLeft, true));
    lvSummary->setItem(last, 1, cell(QString::number(m_summary->count), Qt::AlignRight, true));
    lvSummary->setItem(last, 2,
                       cell(weighingsSumDisplay(m_summary->total, locale), Qt::AlignRight, true));
    const QString choice = summaryChoiceLine(*m_summary);
    lStatus->setText(choice.isEmpty() ? summaryTitle(*m_summary)
                                      : summaryTitle(*m_summary) + u'\n' + choice);
    m_chartView->setChart(productionChart(*m_production, locale));
    for (QPushButton* button : m_outputButtons)
        button->setEnabled(true);
    emit summaryShown();
}

QString TSummaryForm::suggestedName() const {
    const QString format = QStringLiteral("yyyy-MM-dd");
    return QStringLiteral("Сводка %1 - %2")
        .arg(m_summary->from.toString(format), m_summary->to.toString(format));
}

ReportDocument TSummaryForm::report() const {
    return summaryReport(*m_summary, QLocale(), m_programTitle,
                         m_production ? productionChart(*m_production, QLocale())
                                      : std::shared_ptr<const Chart>());
}

void TSummaryForm::printSummary() {
    if (m_summary)
        m_output.print(report());
}

void TSummaryForm::previewSummary() {
    if (m_summary)
        m_output.preview(report());
}

void TSummaryForm::saveSummaryPdf() {
    if (m_summary)
        m_output.savePdf(report(), suggestedName() + QStringLiteral(".pdf"));
}

void TSummaryForm::saveSummaryCsv() {
    if (m_summary)
        m_output.saveCsv(summaryCsv(*m_summary), suggestedName() + QStringLiteral(".csv"));
}
