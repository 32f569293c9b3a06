#include "reports/componentchoice.h"
#include "reports/componentsummary.h"
#include "reports/productionsummary.h"
#include "reports/reportoutput.h"
#include "reports/reportrenderer.h"
#include "reports/summaryreport.h"
#include "reports/tsummaryform.h"
#include "support/pdftext.h"
#include "weighings/rawdatabase.h"
#include "weighings/tablefolder.h"
#include "weighings/weighingsformat.h"

#include "charts/barchart.h"
#include "charts/tchartview.h"

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPdfWriter>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

// The production chart of the period summary: its bars add up to the summary table, by day and
// by hour, for all components or those chosen, and it is printed after the table, with its axis
// texts and its bars on the page; the window's components line is followed by the table, the
// chart and the print alike, and a bad line is refused.
class ProductionChartTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void bars_addUpToTheSummaryTable_data();
    void bars_addUpToTheSummaryTable();
    void pdf_showsTheChartAfterTheTableWithAxisTextsAndBars();
    void summaryWindow_showsTheChartBesideTheTable();
    void summaryWindow_describesTheChartWithTheTablesFigures();
    void longPeriods_groupDaysSoThatNoBarIsThin_data();
    void longPeriods_groupDaysSoThatNoBarIsThin();
    void summaryWindow_followsTheComponentsLineOrRefusesIt();

private:
    std::unique_ptr<TableFolder> m_dir;
    QString m_file;
};

namespace {

const QDate March1(2026, 3, 1);
const QDate March31(2026, 3, 31);
const QDate Busy(2026, 3, 10);

const ComponentTotal* componentIn(const ComponentSummary& summary, int component) {
    for (const ComponentTotal& total : summary.components) {
        if (total.component == component)
            return &total;
    }
    return nullptr;
}

bool near(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
               std::abs(qBlue(a) - qBlue(b)) <=
           40;
}

} // namespace

void ProductionChartTest::initTestCase() {
    m_dir = std::make_unique<TableFolder>();
    QVERIFY(m_dir->isValid());
    m_file = m_dir->file();
    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo("seed %u", seed);
    QRandomGenerator random(seed);
    RawDatabase raw(m_file);
    QVERIFY(raw.exec(QStringLiteral("BEGIN")).isEmpty());
    // A month of weighings of components 1, 3 and 17 (one the terminal cannot have), some
    // negative, some without weight; the busy day at every hour; one weighing whose time cannot be
    // read; and weighings on the days around the month, which no bar may take.
    const auto store = [&](QDate day, const QString& time, int component, const QString& weight) {
        const QString error =
            raw.exec(QStringLiteral("INSERT INTO weights_data VALUES ('%1', %2, %3, 1, '%4')")
                         .arg(time, weight)
                         .arg(component)
                         .arg(weighingDateText(day)));
        QVERIFY2(error.isEmpty(), qPrintable(error));
    };
    for (QDate day = March1.addDays(-1); day <= March31.addDays(1); day = day.addDays(1)) {
        const int count = day == Busy ? 200 : int(random.bounded(12));
        for (int i = 0; i < count; ++i) {
            const int component = QList<int>{1, 3, 3, 17}.at(int(random.bounded(4)));
            const QString time = day.toString(QStringLiteral("yyyy-MM-dd ")) +
                                 QTime(int(random.bounded(24)), int(random.bounded(60)))
                                     .toString(QStringLiteral("HH:mm:00"));
            const double weight = (int(random.bounded(200000)) - 10000) / 1000.0;
            store(day, time, component,
                  i % 25 == 7 ? QStringLiteral("NULL") : QString::number(weight, 'f', 3));
        }
    }
    store(Busy, QStringLiteral("garbled"), 3, QStringLiteral("12.5"));
    QVERIFY(raw.exec(QStringLiteral("COMMIT")).isEmpty());
}

void ProductionChartTest::bars_addUpToTheSummaryTable_data() {
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<int>("bars");
    QTest::addColumn<QString>("components"); // the operator's line
    QTest::addColumn<QList<int>>("rows");    // the table's components; empty: as with no choice
    QTest::newRow("a month by day") << March1 << March31 << 31 << "" << QList<int>{};
    QTest::newRow("the wrong way round") << March31 << March1 << 31 << "" << QList<int>{};
    QTest::newRow("one day by hour, a time unreadable") << Busy << Busy << 24 << "" << QList<int>{};
    QTest::newRow("nothing stored")
        << QDate(2020, 1, 1) << QDate(2020, 1, 2) << 2 << "" << QList<int>{};
    QTest::newRow("a month, component 1 and a range over the foreign 17")
        << March1 << March31 << 31 << "17-20, 1" << QList<int>{1, 17};
    QTest::newRow("one day by hour, component 3") << Busy << Busy << 24 << "3" << QList<int>{3};
    QTest::newRow("chosen components with nothing stored")
        << March1 << March31 << 31 << "2,5-6" << QList<int>{2, 5, 6};
}

void ProductionChartTest::bars_addUpToTheSummaryTable() {
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(int, bars);
    QFETCH(QString, components);
    QFETCH(QList<int>, rows);
    const ComponentChoiceEntry choice = ComponentChoice::parse(components);
    QVERIFY(choice.ok());
    // Summed by component over every component, with no choice.
    const TableResult<ComponentSummary> all = summarizeComponents(m_file, from, to);
    const TableResult<PeriodSummary> period = summarizePeriod(m_file, from, to, choice.choice);
    QVERIFY2(all.ok() && period.ok(), qPrintable(all.error + period.error));
    if (rows.isEmpty()) {
        for (const ComponentTotal& total : all.value.components)
            rows.append(total.component);
    }
    // The window's table comes from the same sums as the bars: to the last digit what the
    // summary by component gives for each component it shows, zero where nothing was stored;
    // its total is theirs alone.
    const ComponentSummary& table = period.value.components;
    QCOMPARE(table.from, std::min(from, to));
    QCOMPARE(table.to, std::max(from, to));
    QCOMPARE(table.components.size(), rows.size());
    qint64 count = 0;
    WeightSum sum;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const ComponentTotal& shown = table.components.at(i);
        const ComponentTotal* stored = componentIn(all.value, rows.at(i));
        const ComponentTotal expected = stored ? *stored : ComponentTotal{rows.at(i), 0, {}};
        QCOMPARE(shown.component, expected.component);
        QCOMPARE(shown.count, expected.count);
        QCOMPARE(weightSumText(shown.sum), weightSumText(expected.sum));
        count += expected.count;
        sum = addWeightSums(sum, expected.sum);
    }
    QCOMPARE(table.count, count);
    QCOMPARE(weightSumText(table.total), weightSumText(sum));
    // The bars stack the shown components only, and add up to the table.
    const StackedBins& weights = period.value.production.weights;
    const StackedBins& counts = period.value.production.counts;
    QCOMPARE(weights.binCount(), bars);
    for (const int component : weights.series())
        QVERIFY2(rows.contains(component), qPrintable(QString::number(component)));
    for (const ComponentTotal& total : table.components) {
        QCOMPARE(std::llround(counts.seriesTotal(total.component)), total.count);
        QVERIFY2(std::abs(weights.seriesTotal(total.component) - total.sum.total) < 1e-6,
                 qPrintable(QStringLiteral("component %1: %2 against %3")
                                .arg(total.component)
                                .arg(weights.seriesTotal(total.component))
                                .arg(total.sum.total)));
    }
    QCOMPARE(std::llround(counts.total()), table.count);
    QVERIFY(std::abs(weights.total() - table.total.total) < 1e-6);
    // And bar by bar: the stacked pieces reach each bar's total.
    for (int bin = 0; bin < bars; ++bin) {
        double stacked = 0;
        for (const StackPiece& piece : weights.stack(bin))
            stacked += piece.top - piece.base;
        QVERIFY(std::abs(stacked - weights.binTotal(bin)) < 1e-6);
    }
}

void ProductionChartTest::pdf_showsTheChartAfterTheTableWithAxisTextsAndBars() {
    const TableResult<ComponentSummary> summary = summarizeComponents(m_file, March1, March31);
    const TableResult<PeriodSummary> period = summarizePeriod(m_file, March1, March31);
    QVERIFY(summary.ok() && period.ok());
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    const ReportDocument document =
        summaryReport(summary.value, russian, QStringLiteral("KDM"),
                      productionChart(period.value.production, russian));
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("summary.pdf"));
    {
        QPdfWriter writer(pdf);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter);
        const ReportOutcome outcome = renderReport(writer, document);
        QVERIFY2(outcome.ok(), qPrintable(outcome.detail));
        QCOMPARE(outcome.pages, 2);
    }
    QString error;
    const QStringList pages = PdfText::pages(pdf, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(pages.size(), 2);
    QVERIFY(pages.at(0).contains(QStringLiteral("Итого")));
    const QString chart = pages.at(1);
    for (const QString& text :
         {QStringLiteral("Сводка по компонентам с 01.03.2026 по 31.03.2026"),
          QStringLiteral("Вес отвесов по дням"), QStringLiteral("Количество отвесов по дням"),
          QStringLiteral("Компонент 1"), QStringLiteral("Компонент 3"),
          QStringLiteral("Компонент 17"), QStringLiteral("Дата"), QStringLiteral("Отвесов"),
          QStringLiteral("02.03"), QStringLiteral("Страница 2 из 2")}) {
        QVERIFY2(chart.contains(text), qPrintable(text + QStringLiteral(" missing in:\n") + chart));
    }

    // Drawn at 40 dpi, the page shows the fills of components 1 and 3 in the bars.
    const QString prefix = dir.filePath(QStringLiteral("page"));
    PdfText::run(QStringLiteral("pdftoppm"),
                 {QStringLiteral("-r"), QStringLiteral("40"), QStringLiteral("-f"),
                  QStringLiteral("2"), QStringLiteral("-l"), QStringLiteral("2"),
                  QStringLiteral("-png"), QStringLiteral("-singlefile"), pdf, prefix},
                 &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QImage page(prefix + QStringLiteral(".png"));
    QVERIFY(!page.isNull());
    int first = 0;
    int third = 0;
    for (int y = 0; y < page.height(); ++y) {
        for (int x = 0; x < page.width(); ++x) {
            first += near(page.pixel(x, y), qRgb(0x35, 0x6a, 0xb5));
            third += near(page.pixel(x, y), qRgb(0x3f, 0x8f, 0x4f));
        }
    }
    QVERIFY2(first > 300 && third > 300,
             qPrintable(QStringLiteral("%1, %2").arg(first).arg(third)));
}

void ProductionChartTest::summaryWindow_showsTheChartBesideTheTable() {
    QWidget window;
    ReportOutput output(&window);
    TSummaryForm form(output, m_file, QStringLiteral("KDM"));
    form.showPeriod(Busy, Busy);
    QTRY_VERIFY_WITH_TIMEOUT(!form.isSumming(), 10000);
    QVERIFY(form.production().has_value());
    QCOMPARE(form.production()->weights.binSize(), BinSize::Hour);
    QVERIFY(form.chartView()->chart() != nullptr);
    QVERIFY(form.chartView()->isVisible());
    // The cursor over the chart tells an hour of the day.
    QStringList texts;
    for (int x = 0; x < form.chartView()->width(); x += 3) {
        const QString text =
            form.chartView()->cursorText(QPointF(x, form.chartView()->height() * 0.5));
        if (!text.isEmpty())
            texts.append(text);
    }
    QVERIFY(!texts.isEmpty());
    QVERIFY2(texts.first().startsWith(QStringLiteral("10.03.2026 ")), qPrintable(texts.first()));
}

void ProductionChartTest::summaryWindow_describesTheChartWithTheTablesFigures() {
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    QWidget window;
    ReportOutput output(&window);
    TSummaryForm form(output, m_file, QStringLiteral("KDM"));
    QSignalSpy shown(&form, &TSummaryForm::summaryShown);
    form.showPeriod(March1, March31);
    QVERIFY(shown.wait(10000));
    const auto* table = form.findChild<QTableWidget*>(QStringLiteral("lvSummary"));
    const int total = table->rowCount() - 1;
    const QString count = table->item(total, 1)->text();
    const QString weight = table->item(total, 2)->text();
    // The busy day is the largest by weight and by count; its figures as the table of that day
    // alone gives them.
    const TableResult<ComponentSummary> busy = summarizeComponents(m_file, Busy, Busy);
    QVERIFY(busy.ok());
    const QLocale russian;
    const QString expected =
        QStringLiteral("Вес отвесов по дням, 01.03\u201331.03.2026: всего %1, наибольший "
                       "10.03.2026 — %2. Количество отвесов по дням, 01.03\u201331.03.2026: "
                       "всего %3, наибольшее 10.03.2026 — %4")
            .arg(weight, weighingsSumDisplay(busy.value.total, russian), count)
            .arg(busy.value.count);
    QCOMPARE(form.chartView()->accessibleDescription(), expected);
    QCOMPARE(form.chartView()->accessibleName(), QStringLiteral("Вес и количество отвесов"));
    QLocale::setDefault(QLocale::c());
}

void ProductionChartTest::longPeriods_groupDaysSoThatNoBarIsThin_data() {
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<bool>("onPaper"); // an A4 page at 1200 dpi, else the summary window
    QTest::addColumn<QString>("per");
    QTest::newRow("a month on screen") << March1 << March31 << false << "по дням";
    QTest::newRow("a year on screen")
        << QDate(2026, 1, 1) << QDate(2026, 12, 31) << false << "по неделям";
    QTest::newRow("ten years on screen")
        << QDate(2017, 1, 1) << QDate(2026, 12, 31) << false << "по месяцам";
    QTest::newRow("a year on paper")
        << QDate(2026, 1, 1) << QDate(2026, 12, 31) << true << "по неделям";
}

void ProductionChartTest::longPeriods_groupDaysSoThatNoBarIsThin() {
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(bool, onPaper);
    QFETCH(QString, per);
    QWidget window;
    ReportOutput output(&window);
    TSummaryForm form(output, m_file, QStringLiteral("KDM"));
    QSignalSpy shown(&form, &TSummaryForm::summaryShown);
    form.showPeriod(from, to);
    QVERIFY(shown.wait(10000));
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const TChartView* view = form.chartView();
    QTemporaryDir dir;
    QPdfWriter paper(dir.filePath(QStringLiteral("year.pdf")));
    paper.setResolution(1200);
    paper.setPageSize(QPageSize(QPageSize::A4));
    paper.setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter);
    const QPaintDevice& device = onPaper ? static_cast<const QPaintDevice&>(paper) : *view;
    const QRectF area = onPaper ? QRectF(paper.pageLayout().paintRectPixels(1200))
                                : QRectF(view->rect()).adjusted(4, 4, -4, -4);
    const std::shared_ptr<const Chart> chart = productionChart(*form.production(), QLocale());
    const qreal narrowest = chart->narrowestBar(device, area);
    QVERIFY2(narrowest >= 3 && narrowest >= BarsByRoom::minimumBar(device),
             qPrintable(QStringLiteral("%1 px").arg(narrowest)));
    // The titles say how the days are grouped, on the chart and to a screen reader.
    const QString summary = chart->summary(device, area);
    QVERIFY2(summary.startsWith(QStringLiteral("Вес отвесов ") + per), qPrintable(summary));
    if (!onPaper)
        QCOMPARE(view->accessibleDescription(), summary);
}

void ProductionChartTest::summaryWindow_followsTheComponentsLineOrRefusesIt() {
    QWidget window;
    ReportOutput output(&window);
    TSummaryForm form(output, m_file, QStringLiteral("KDM"));
    QSignalSpy shown(&form, &TSummaryForm::summaryShown);
    form.showPeriod(March1, March31);
    QVERIFY(shown.wait(10000));
    auto* line = form.findChild<QLineEdit*>(QStringLiteral("edComponents"));
    auto* table = form.findChild<QTableWidget*>(QStringLiteral("lvSummary"));
    auto* status = form.findChild<QLabel*>(QStringLiteral("lStatus"));
    auto* print = form.findChild<QPushButton*>(QStringLiteral("bPrint"));
    QVERIFY(line && table && status && print);
    QCOMPARE(table->rowCount(), 16 + 1 + 1); // 1 to 16, the foreign 17, the total
    const qint64 everything = form.summary()->count;

    const auto enter = [&](const QString& text) {
        shown.clear();
        line->setFocus();
        line->setText(text);
        QTest::keyClick(line, Qt::Key_Return);
        // A refused line is answered at once, a sum from the worker.
        return !shown.isEmpty() || shown.wait(10000);
    };

    // A bad line: the reason and the way to write it instead of a summary, nothing to print.
    QVERIFY(enter(QStringLiteral("1, три")));
    QVERIFY2(status->text().contains(QStringLiteral("«три» — не номер компонента")),
             qPrintable(status->text()));
    QVERIFY(!form.summary() && !form.production());
    QCOMPARE(table->rowCount(), 0);
    QVERIFY(form.chartView()->chart() == nullptr);
    QVERIFY(!print->isEnabled());

    // Components 17 and 1: the table, the chart and the print show them alone.
    QVERIFY(enter(QStringLiteral("17,1")));
    QVERIFY(form.summary());
    QCOMPARE(table->rowCount(), 3);
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("1"));
    QCOMPARE(table->item(1, 0)->text(), QStringLiteral("17"));
    const qint64 chosen =
        form.summary()->components.at(0).count + form.summary()->components.at(1).count;
    QCOMPARE(table->item(2, 1)->text(), QString::number(chosen));
    QVERIFY(chosen > 0 && chosen < everything);
    QCOMPARE(form.production()->weights.series(), (QList<int>{1, 17}));
    QVERIFY(status->text().contains(QStringLiteral("Компоненты: 1, 17")));

    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("summary.pdf"));
    QPdfWriter writer(pdf);
    output.setPrintTarget([&](QPrinter&) { return PrintTarget{&writer, QStringLiteral("PDF")}; });
    QVERIFY(print->isEnabled());
    print->click();
    QString error;
    const QStringList pages = PdfText::pages(pdf, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(pages.size(), 2);
    for (const QString& page : pages)
        QVERIFY2(page.contains(QStringLiteral("Компоненты: 1, 17")), qPrintable(page));
    QVERIFY2(pages.at(0).contains(QString::number(chosen)), qPrintable(pages.at(0)));
    QVERIFY(pages.at(1).contains(QStringLiteral("Компонент 17")));
    QVERIFY2(!pages.at(1).contains(QStringLiteral("Компонент 3")), qPrintable(pages.at(1)));

    // Back to all: an empty line.
    QVERIFY(enter(QString()));
    QCOMPARE(form.summary()->count, everything);
    QVERIFY(form.summary()->choice.isAll());
}

QTEST_MAIN(ProductionChartTest)
#include "tst_productionchart.moc"
