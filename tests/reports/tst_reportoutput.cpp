/*
 * Tests how reports leave the program: printing, preview, page setup, the summary window, and PDF
 * and CSV files. Each case gets a fresh table of 120 weighings from init and a ReportOutput on a
 * throwaway window, with its warn prompt and its log redirected into lists, so a case can count
 * what the operator was told and what was logged. Printing is steered with setPrintTarget onto a
 * QPdfWriter or a QPrinter that cannot write. Modal dialogs are driven by a zero-delay timer that
 * fires once the dialog's own event loop runs. Results are read back as PDF text through PdfText,
 * or judged by whether the file exists and its size.
 */
#include "reports/reportoutput.h"
#include "reports/tcsvexportdialog.h"
#include "reports/tsummaryform.h"
#include "reports/weighingsreport.h"
#include "support/pdftext.h"
#include "weighings/rawdatabase.h"
#include "weighings/tablefolder.h"
#include "weighings/weighingsformat.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPdfWriter>
#include <QPrinter>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <memory>

// Putting reports out: printing with no printer or a printer that refuses the job is told in a
// box and the log, the page setup holds for the run, the preview and PDF draw the report, the
// summary window sums on its worker and prints through the same paths, and a PDF or CSV file is
// written whole or, told in a box and the log, not at all.
class ReportOutputTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void print_failsVisibly_data();
    void print_failsVisibly();
    void print_drawsEveryPageOnTheTarget();
    void printerToUse_defaultElseFirstThereIs_data();
    void printerToUse_defaultElseFirstThereIs();
    void onPrinter_dropsTheFileLeftByThePreviewsPrintDialog();
    void pageSetup_holdsForTheRunOnly();
    void preview_drawsTheReportOnThePrinter();
    void summaryWindow_showsAndPrintsThePeriod();
    void files_writtenWholeOrFailVisiblyWithNoFile_data();
    void files_writtenWholeOrFailVisiblyWithNoFile();
    void csvExportDialog_givesTheRangeChosen_data();
    void csvExportDialog_givesTheRangeChosen();
    void exportCsv_progressAtOnceAndModal_cancelLeavesNoFile();
    void unreadableTable_reasonToldInRussian_data();
    void unreadableTable_reasonToldInRussian();

private:
    static WeighingsReportRequest reportRequest();
    ReportDocument report();
    QString pdf(const QString& name) const { return m_dir->filePath(name); }
    QString pdfText(const QString& path);

    // A fresh folder per case holds the table file; m_file is that file's path, and every report,
    // export and summary reads it.
    std::unique_ptr<TableFolder> m_dir;
    QString m_file;
    // The parent handed to ReportOutput and to the dialogs. cleanup releases m_output first, so
    // the output never outlives the window it was given.
    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<ReportOutput> m_output;
    // Boxes the warn prompt would have shown, and log lines. init clears both, so each case counts
    // from zero and can demand exactly one of each on a failure.
    QStringList m_warnings;
    QStringList m_log;
};

// QTest::addColumn and QFETCH need these types registered with the meta-type system for the CSV
// dialog's data table.
Q_DECLARE_METATYPE(WeighingsRange)
Q_DECLARE_METATYPE(std::optional<WeighingsRange>)

namespace {

const QDate Stored(2010, 10, 5);
const QString Title = QStringLiteral("KDM - просмотр отвесов и компонентов РД-718/24К");

// The header's left edge on the first page, in millimetres from the paper's edge.
double headerLeftMm(const QString& path) {
    // PdfText gives positions in points, 72 to the inch, so xMin / 72 * 25.4 is millimetres. For
    // example, 56.69 pt reads as 20 mm.
    for (const PdfText::Word& word : PdfText::words(path).words) {
        if (word.text == QStringLiteral("Отчет"))
            return word.xMin / 72 * 25.4;
    }
    // If no word "Отчет" is found, -1 is returned; it rounds to -1 and so fails every margin
    // comparison.
    return -1;
}

} // namespace

void ReportOutputTest::init() {
    m_dir = std::make_unique<TableFolder>();
    QVERIFY(m_dir->isValid());
    m_file = m_dir->file();
    RawDatabase raw(m_file);
    // The insert names no columns, so the values go in the table's column order. All 120 rows are
    // stored on 2010-10-05 with weight i + 0.5, and component i % 2 + 3 puts even i under 3 and
    // odd i under 4. That gives 60 rows each: component 4 sums 3600 + 60 × 0.5 = 3630, and
    // component 3 covers weights 2.5 to 120.5.
    QVERIFY(raw.exec(QStringLiteral(
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                         "120) INSERT INTO weights_data SELECT '2010-10-05 06:00:00', i + 0.5, "
                         "i % 2 + 3, i, '2010-10-05 00:00:00' FROM n"))
                .isEmpty());

    m_window = std::make_unique<QWidget>();
    m_output = std::make_unique<ReportOutput>(m_window.get());
    m_warnings.clear();
    m_log.clear();
    // Only warn is set here. Cases that need tell, pageSetup or preview pass a ReportPrompts of
    // their own.
    ReportPrompts prompts;
    prompts.warn = [this](QWidget*, const QString& message) { m_warnings << message; };
    m_output->setPrompts(prompts);
    m_output->setLog([this](const QString& line) { m_log << line; });
}

void ReportOutputTest::cleanup() {
    m_output.reset();
    m_window.reset();
    m_dir.reset();
}

// The Russian locale prints weights with a decimal comma, as "60,5", which is the form the PDF
// checks search for.
WeighingsReportRequest ReportOutputTest::reportRequest() {
    WeighingsReportRequest request;
    request.date = Stored;
    request.component = 3;
    request.columns = {{ColumnDateTime, 112.5}, {ColumnWeight, 82.5}};
    request.locale = QLocale(QLocale::Russian, QLocale::Russia);
    request.programTitle = Title;
    return request;
}

ReportDocument ReportOutputTest::report() {
    // The value is taken without checking ok(). The case that expects a failed read calls
    // weighingsReport itself so it can check ok() and pass on the error.
    return weighingsReport(m_file, ViewFilter{Stored, 3}, reportRequest()).value;
}

QString ReportOutputTest::pdfText(const QString& path) {
    QString error;
    const QString text = PdfText::text(path, &error);
    // A failed read is only warned about. The contains() checks that follow then fail, with this
    // warning printed beside them.
    if (!error.isEmpty())
        qWarning("%s", qPrintable(error));
    return text;
}

void ReportOutputTest::print_failsVisibly_data() {
    QTest::addColumn<bool>("printerInstalled");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("logLine");
    // Each row pairs the start of the Russian box with the start of the English log line. The
    // refused row's log line stops after the colon, since the reason follows it.
    QTest::newRow("no printer") << false << "Принтер не установлен: отчет не напечатан."
                                << "Report: no printer is installed, the report was not printed.";
    QTest::newRow("printer refuses the job")
        << true << "Принтер «Склад» не принял задание: отчет не напечатан."
        << "Report: the printer \"Склад\" refused the report: ";
}

void ReportOutputTest::print_failsVisibly() {
    QFETCH(bool, printerInstalled);
    QFETCH(QString, box);
    QFETCH(QString, logLine);
    // A printer that cannot take the job: its output goes nowhere that can be written.
    QPrinter refusing;
    // The printer writes PDF into a folder that was never created, so the job cannot start; this
    // is how the printer named "Склад" refuses here.
    refusing.setOutputFormat(QPrinter::PdfFormat);
    refusing.setOutputFileName(m_dir->filePath(QStringLiteral("no such folder/x.pdf")));
    // An empty PrintTarget means no printer is installed. Otherwise the device comes with its
    // name, which both the box and the log quote.
    m_output->setPrintTarget([&](QPrinter&) {
        return printerInstalled ? PrintTarget{&refusing, QStringLiteral("Склад")} : PrintTarget{};
    });

    QVERIFY(!m_output->print(report()));
    // Exactly one box and one log line are expected, so a failure told twice or not at all fails
    // the count.
    QCOMPARE(m_warnings.size(), 1);
    QVERIFY2(m_warnings.first().startsWith(box), qPrintable(m_warnings.first()));
    QCOMPARE(m_log.size(), 1);
    QVERIFY2(m_log.first().startsWith(logLine), qPrintable(m_log.first()));
}

void ReportOutputTest::print_drawsEveryPageOnTheTarget() {
    QPdfWriter writer(pdf(QStringLiteral("printed.pdf")));
    m_output->setPrintTarget([&](QPrinter&) {
        return PrintTarget{&writer, QStringLiteral("PDF")};
    });
    QVERIFY(m_output->print(report()));
    QVERIFY(m_warnings.isEmpty());
    QVERIFY(m_log.isEmpty());
    const QString text = pdfText(pdf(QStringLiteral("printed.pdf")));
    QVERIFY(text.contains(QStringLiteral("Отчет по отгрузкам за 05.10.2010")));
    QVERIFY(text.contains(QStringLiteral("Компонент 3")));
    // Row 60 has even i, so it belongs to component 3 and prints as "60,5".
    QVERIFY(text.contains(QStringLiteral("60,5")));
}

void ReportOutputTest::printerToUse_defaultElseFirstThereIs_data() {
    QTest::addColumn<QString>("defaultName");
    QTest::addColumn<QStringList>("available");
    QTest::addColumn<QString>("used");
    QTest::newRow("the default") << "Склад" << QStringList{"Офис", "Склад"} << "Склад";
    // An empty default name means no default printer; the first available one is used, and with
    // none the answer is the empty name.
    QTest::newRow("printers, no default") << "" << QStringList{"Офис", "Склад"} << "Офис";
    QTest::newRow("no printer") << "" << QStringList{} << "";
}

void ReportOutputTest::printerToUse_defaultElseFirstThereIs() {
    QFETCH(QString, defaultName);
    QFETCH(QStringList, available);
    QFETCH(QString, used);
    QCOMPARE(ReportOutput::printerToUse(defaultName, available), used);
}

// "Print to file" chosen once in the preview's print dialog: the next Print goes to the printer,
// on the page kept, not into that file.
void ReportOutputTest::onPrinter_dropsTheFileLeftByThePreviewsPrintDialog() {
    // The printer is left as the preview's print dialog could leave it: printing to a file over a
    // page range, with 3 cm margins that must survive.
    QPrinter& kept = m_output->printer();
    kept.setPageMargins(QMarginsF(30, 30, 30, 30), QPageLayout::Millimeter);
    kept.setOutputFormat(QPrinter::PdfFormat);
    kept.setOutputFileName(pdf(QStringLiteral("printed to file.pdf")));
    kept.setPrintRange(QPrinter::PageRange);

    // onPrinter must clear the file name and the range but keep the page layout, so the next Print
    // goes to the named printer on the page chosen.
    const PrintTarget target = ReportOutput::onPrinter(kept, QStringLiteral("Склад"));
    QCOMPARE(target.device, &kept);
    QCOMPARE(target.name, QStringLiteral("Склад"));
    QCOMPARE(kept.outputFileName(), QString());
    QCOMPARE(kept.printRange(), QPrinter::AllPages);
    QCOMPARE(kept.pageLayout().margins(QPageLayout::Millimeter), QMarginsF(30, 30, 30, 30));
}

void ReportOutputTest::pageSetup_holdsForTheRunOnly() {
    // The page setup dialog, answered: 3 cm margins.
    ReportPrompts prompts;
    prompts.pageSetup = [](QWidget*, QPrinter& printer) {
        printer.setPageMargins(QMarginsF(30, 30, 30, 30), QPageLayout::Millimeter);
    };
    // The answered dialog sets 30 mm; before it the default layout puts the header at 20 mm.
    m_output->setPrompts(prompts);
    QVERIFY(m_output->writePdf(report(), pdf(QStringLiteral("before.pdf"))));
    m_output->pageSetup();
    QVERIFY(m_output->writePdf(report(), pdf(QStringLiteral("during.pdf"))));
    QVERIFY(m_output->writePdf(report(), pdf(QStringLiteral("later.pdf"))));
    // The next start keeps nothing of it.
    ReportOutput nextStart(m_window.get());
    QVERIFY(nextStart.writePdf(report(), pdf(QStringLiteral("next start.pdf"))));

    QCOMPARE(qRound(headerLeftMm(pdf(QStringLiteral("before.pdf")))), 20);
    QCOMPARE(qRound(headerLeftMm(pdf(QStringLiteral("during.pdf")))), 30);
    QCOMPARE(qRound(headerLeftMm(pdf(QStringLiteral("later.pdf")))), 30);
    QCOMPARE(qRound(headerLeftMm(pdf(QStringLiteral("next start.pdf")))), 20);
}

void ReportOutputTest::preview_drawsTheReportOnThePrinter() {
    // The preview window, played by a printer writing PDF: it asks for the pages as the real one
    // does, on the kept printer.
    QPrinter* previewed = nullptr;
    ReportPrompts prompts;
    // The preview is played by writing PDF and calling paint once. previewed records which printer
    // it was handed, so the case can check it is the output's own printer().
    prompts.preview = [&](QWidget*, QPrinter& printer,
                          const std::function<void(QPrinter*)>& paint) {
        previewed = &printer;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf(QStringLiteral("preview.pdf")));
        paint(&printer);
    };
    m_output->setPrompts(prompts);
    m_output->preview(report());
    QCOMPARE(previewed, &m_output->printer());
    const QString text = pdfText(pdf(QStringLiteral("preview.pdf")));
    QVERIFY(text.contains(QStringLiteral("Отчет по отгрузкам за 05.10.2010")));
    QVERIFY(text.contains(QStringLiteral("Страница 1 из ")));
}

void ReportOutputTest::summaryWindow_showsAndPrintsThePeriod() {
    TSummaryForm form(*m_output, m_file, Title);
    QSignalSpy shown(&form, &TSummaryForm::summaryShown);
    // The end date is given first, yet the printed heading reads 01.10 to 31.10, so the form puts
    // the dates in order.
    form.showPeriod(QDate(2010, 10, 31), QDate(2010, 10, 1));
    // isSumming is already true before summaryShown arrives because the sums come from a worker.
    // wait(10000) runs the event loop until the signal comes or ten seconds pass.
    QVERIFY(form.isSumming());
    QVERIFY(shown.wait(10000));
    QVERIFY(form.summary());

    auto* table = form.findChild<QTableWidget*>(QStringLiteral("lvSummary"));
    QVERIFY(table);
    // item(2,1) is component 3 and item(3,2) is component 4, so row r holds component r + 1. Rows
    // 0 to 15 hold components 1 to 16, and row 16 the total, which makes 17 rows.
    QCOMPARE(table->rowCount(), 17);
    QCOMPARE(table->item(2, 1)->text(), QStringLiteral("60"));   // component 3
    QCOMPARE(table->item(3, 2)->text(), QStringLiteral("3630")); // 4: 1.5 + 3.5 + ... + 119.5
    QCOMPARE(table->item(16, 0)->text(), QStringLiteral("Итого"));
    // The total count is 120 because every row from init lies in October 2010.
    QCOMPARE(table->item(16, 1)->text(), QStringLiteral("120"));

    QPdfWriter writer(pdf(QStringLiteral("summary.pdf")));
    m_output->setPrintTarget([&](QPrinter&) {
        return PrintTarget{&writer, QStringLiteral("PDF")};
    });
    auto* print = form.findChild<QPushButton*>(QStringLiteral("bPrint"));
    QVERIFY(print && print->isEnabled());
    print->click();
    // The PDF is read right after click(), so printing must finish inside the click.
    const QString text = pdfText(pdf(QStringLiteral("summary.pdf")));
    QVERIFY2(text.contains(QStringLiteral("Сводка по компонентам с 01.10.2010 по 31.10.2010")),
             qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("Итого")));
    // The production chart follows the table on a page of its own.
    QVERIFY(text.contains(QStringLiteral("Страница 1 из 2")));
    QVERIFY(text.contains(QStringLiteral("Вес отвесов по дням")));
    QVERIFY(text.contains(QStringLiteral("Страница 2 из 2")));
}

void ReportOutputTest::files_writtenWholeOrFailVisiblyWithNoFile_data() {
    QTest::addColumn<bool>("csv");
    QTest::addColumn<bool>("tableGone");
    QTest::addColumn<QString>("target");
    // An empty box means success, and the case then expects no warning, no log line and a file
    // that is not empty.
    QTest::addColumn<QString>("box"); // empty: written, and nothing to warn of
    QTest::addColumn<QString>("logLine");
    // A path inside a folder that was never created makes the write fail without touching the
    // table.
    const QString noFolder = QStringLiteral("no such folder/");
    const QString csvFailed = QStringLiteral("Экспорт в CSV не выполнен, файл не записан.");
    const QString csvLog = QStringLiteral("Report: CSV export failed: ");
    QTest::newRow("PDF written") << false << false << "out.pdf" << QString() << QString();
    QTest::newRow("PDF into a missing folder") << false << false << noFolder + "out.pdf"
                                               << "Не удалось сохранить отчет в файл"
                                               << "Report: cannot write the PDF ";
    QTest::newRow("CSV written") << true << false << "out.csv" << QString() << QString();
    QTest::newRow("CSV into a missing folder")
        << true << false << noFolder + "out.csv" << csvFailed << csvLog;
    QTest::newRow("CSV of a table gone") << true << true << "out.csv" << csvFailed << csvLog;
}

void ReportOutputTest::files_writtenWholeOrFailVisiblyWithNoFile() {
    QFETCH(bool, csv);
    QFETCH(bool, tableGone);
    QFETCH(QString, target);
    QFETCH(QString, box);
    QFETCH(QString, logLine);
    QStringList told;
    ReportPrompts prompts;
    prompts.warn = [this](QWidget*, const QString& message) { m_warnings << message; };
    prompts.tell = [&told](QWidget*, const QString& message) { told << message; };
    m_output->setPrompts(prompts);
    if (tableGone) {
        // Removing the table together with its -wal and -shm companions leaves nothing to read, so
        // the CSV export fails for the table rather than for the path.
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(m_file + QLatin1String(suffix));
    }

    // The CSV export runs on the output's worker behind its progress window.
    const QString path = pdf(target);
    // The range is one day and component 3, so a good export holds the 60 rows of even i, which
    // the tell message reports as "60 отвесов".
    const bool written = csv ? m_output->exportCsvTo(m_file, {Stored, Stored, 3}, path)
                             : m_output->writePdf(report(), path);
    QCOMPARE(written, box.isEmpty());
    if (written) {
        QVERIFY(m_warnings.isEmpty());
        QVERIFY(m_log.isEmpty());
        QCOMPARE(told.size(), csv ? 1 : 0);
        if (csv)
            QVERIFY2(told.first().contains(QStringLiteral("60 отвесов")), qPrintable(told.first()));
        QVERIFY(QFileInfo(path).size() > 0);
        return;
    }
    QCOMPARE(m_warnings.size(), 1);
    QVERIFY2(m_warnings.first().startsWith(box), qPrintable(m_warnings.first()));
    // A file that cannot be written is told in Russian with its reason; the system's English words
    // go to the log only.
    if (!tableGone)
        QVERIFY2(!m_warnings.first().contains(QStringLiteral("cannot write")),
                 qPrintable(m_warnings.first()));
    QCOMPARE(m_log.size(), 1);
    QVERIFY2(m_log.first().startsWith(logLine), qPrintable(m_log.first()));
    QVERIFY(told.isEmpty());
    // Neither the path nor any "out*" file may be left, so a partial or temporary file next to the
    // target also fails the case.
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(QDir(m_dir->path()).entryList({QStringLiteral("out*")}), {});
}

void ReportOutputTest::csvExportDialog_givesTheRangeChosen_data() {
    QTest::addColumn<WeighingsRange>("preset");
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<int>("componentIndex");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<std::optional<WeighingsRange>>("chosen");
    const QDate may1(2024, 5, 1);
    const QDate may9(2024, 5, 9);
    QTest::newRow("a period of one component")
        << WeighingsRange{Stored, Stored, 3} << may1 << may9 << 5 << true
        << std::optional(WeighingsRange{may1, may9, 5});
    // Here from is May 9 and to is May 1; the dialog must still answer May 1 to May 9.
    QTest::newRow("dates the wrong way round, all components")
        << WeighingsRange{Stored, Stored, 16} << may9 << may1 << 0 << true
        << std::optional(WeighingsRange{may1, may9, 0});
    QTest::newRow("cancelled") << WeighingsRange{Stored, Stored, 0} << may1 << may9 << 5 << false
                               << std::optional<WeighingsRange>();
}

// "Экспорт в CSV": shows the preset (the filter's date and component), gives the dates earlier
// first whichever way they were set, "Все" as component 0, and nothing when cancelled.
void ReportOutputTest::csvExportDialog_givesTheRangeChosen() {
    QFETCH(WeighingsRange, preset);
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(int, componentIndex);
    QFETCH(bool, accept);
    QFETCH(std::optional<WeighingsRange>, chosen);

    WeighingsRange shown;
    // ask() runs its own modal loop, and this zero-delay timer fires inside it. It reads what the
    // dialog shows, sets new values and clicks Ok or Cancel. If no dialog is modal at that moment,
    // shown stays default and the preset comparisons fail.
    QTimer::singleShot(0, this, [&] {
        auto* dialog = qobject_cast<TCsvExportDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        auto* fromPicker = dialog->findChild<QDateEdit*>(QStringLiteral("dtpFrom"));
        auto* toPicker = dialog->findChild<QDateEdit*>(QStringLiteral("dtpTo"));
        auto* component = dialog->findChild<QComboBox*>(QStringLiteral("cbComponent"));
        // The component is read through currentData, not the index, because that is what the
        // preset's component is compared with.
        shown = {fromPicker->date(), toPicker->date(), component->currentData().toInt()};
        fromPicker->setDate(from);
        toPicker->setDate(to);
        component->setCurrentIndex(componentIndex);
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        buttons->button(accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
    });
    const std::optional<WeighingsRange> range = TCsvExportDialog::ask(m_window.get(), preset);
    QCOMPARE(shown.from, preset.from);
    QCOMPARE(shown.to, preset.to);
    QCOMPARE(shown.component, preset.component);
    QCOMPARE(range.has_value(), chosen.has_value());
    if (range) {
        QCOMPARE(range->from, chosen->from);
        QCOMPARE(range->to, chosen->to);
        QCOMPARE(range->component, chosen->component);
    }
}

// The export's progress window shows at once and keeps every window out (a second export or a
// print would nest its event loop in this one); its Cancel stops the export and leaves no file.
void ReportOutputTest::exportCsv_progressAtOnceAndModal_cancelLeavesNoFile() {
    {
        RawDatabase raw(m_file);
        // 300000 more rows of component 3 keep the export running, so the timer's first turn still
        // finds its progress window open.
        QVERIFY(raw.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                                        "FROM n WHERE i < 300000) INSERT INTO weights_data SELECT "
                                        "'2010-10-05 07:00:00', 1.5, 3, i, '2010-10-05 00:00:00' "
                                        "FROM n"))
                    .isEmpty());
    }
    QStringList told;
    ReportPrompts prompts;
    prompts.warn = [this](QWidget*, const QString& message) { m_warnings << message; };
    prompts.tell = [&told](QWidget*, const QString& message) { told << message; };
    m_output->setPrompts(prompts);

    // What the first turn of the export's event loop finds, before any delay could pass.
    std::optional<Qt::WindowModality> modality;
    // modality is recorded only when the progress window is already visible on the first pass of
    // the loop. A window shown after a delay leaves modality empty and fails the ApplicationModal
    // comparison.
    QTimer::singleShot(0, this, [&modality] {
        auto* progress = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
        if (!progress || !progress->isVisible())
            return;
        modality = progress->windowModality();
        for (QPushButton* button : progress->findChildren<QPushButton*>()) {
            // Cancel is found by its Russian text among the dialog's buttons.
            if (button->text() == QStringLiteral("Отмена"))
                button->click();
        }
    });
    const QString path = pdf(QStringLiteral("out.csv"));
    // A cancelled export returns false but shows no box, no tell and no log line, and it leaves no
    // file behind.
    QVERIFY(!m_output->exportCsvTo(m_file, {Stored, Stored, 3}, path));
    QCOMPARE(modality, std::optional<Qt::WindowModality>(Qt::ApplicationModal));
    QVERIFY(m_warnings.isEmpty());
    QVERIFY(told.isEmpty());
    QVERIFY(m_log.isEmpty());
    QCOMPARE(QDir(m_dir->path()).entryList({QStringLiteral("out*")}), {});
}

void ReportOutputTest::unreadableTable_reasonToldInRussian_data() {
    QTest::addColumn<QString>("reader");
    QTest::newRow("report") << "report";
    QTest::newRow("CSV export") << "csv";
    QTest::newRow("period summary") << "summary";
}

// A table file that cannot be read: the operator reads why in Russian, the English reason only
// follows as the detail; the log line stays English.
void ReportOutputTest::unreadableTable_reasonToldInRussian() {
    QFETCH(QString, reader);
    // The table and its companions are removed, and the path is then filled with 4096 'x' bytes.
    // Opening it finds a file that SQLite rejects as not a database.
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(m_file + QLatin1String(suffix));
    {
        QFile spoilt(m_file);
        QVERIFY(spoilt.open(QIODevice::WriteOnly));
        spoilt.write(QByteArray(4096, 'x'));
    }

    QString shown;
    if (reader == u"report") {
        const TableResult<ReportDocument> document =
            weighingsReport(m_file, ViewFilter{Stored, 3}, reportRequest());
        QVERIFY(!document.ok());
        // For the report, the failure reaches the operator only through reportUnprepared, given
        // the error and message of the result; the CSV export reports its failure itself.
        m_output->reportUnprepared(document.error, document.message);
    } else if (reader == u"csv") {
        QVERIFY(
            !m_output->exportCsvTo(m_file, {Stored, Stored, 3}, pdf(QStringLiteral("out.csv"))));
    } else {
        TSummaryForm form(*m_output, m_file, Title);
        QSignalSpy summed(&form, &TSummaryForm::summaryShown);
        form.showPeriod(Stored, Stored);
        QVERIFY(summed.wait(10000));
        QVERIFY(!form.summary());
        // The summary shows the reason in its lStatus label, not in a box, so only the other two
        // readers are checked for one warning and one English log line.
        shown = form.findChild<QLabel*>(QStringLiteral("lStatus"))->text();
    }
    if (reader != u"summary") {
        QCOMPARE(m_warnings.size(), 1);
        shown = m_warnings.first();
        QCOMPARE(m_log.size(), 1);
        QVERIFY2(m_log.first().contains(QStringLiteral("file is not a database")),
                 qPrintable(m_log.first()));
    }
    const qsizetype reason =
        shown.indexOf(QStringLiteral("Причина: файл не является базой данных SQLite"));
    // The Russian reason must come after some leading text, since its index must be above 0, and
    // "Подробности: " must follow it with the English detail.
    QVERIFY2(reason > 0, qPrintable(shown));
    QVERIFY2(shown.indexOf(QStringLiteral("Подробности: ")) > reason, qPrintable(shown));
}

QTEST_MAIN(ReportOutputTest)
#include "tst_reportoutput.moc"
