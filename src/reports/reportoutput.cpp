#include "reports/reportoutput.h"

#include "base/appinfo.h"
#include "base/filefailure.h"
#include "reports/tcsvexportdialog.h"
#include "reports/weighingscsvexport.h"
#include "weighings/weighingstexts.h"

#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QPdfWriter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProgressBar>
#include <QProgressDialog>
#include <QRunnable>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>

#include <limits>

namespace {

// A progress window with a title and a progress bar that say what is under way.
void nameProgressWindow(QProgressDialog& dialog, QString what) {
    what.remove(QStringLiteral("..."));
    what.remove(u'\u2026');
    dialog.setWindowTitle(what.trimmed());
    if (auto* bar = dialog.findChild<QProgressBar*>())
        bar->setAccessibleName(what.trimmed());
}

// Qt's preview leaves its page number, its zoom and its page area without names for assistive
// tools.
void namePreviewParts(QPrintPreviewDialog& dialog) {
    for (QLineEdit* field : dialog.findChildren<QLineEdit*>()) {
        if (field->accessibleName().isEmpty())
            field->setAccessibleName(qobject_cast<QComboBox*>(field->parentWidget())
                                         ? QStringLiteral("Масштаб")
                                         : QStringLiteral("Номер страницы"));
    }
    for (QGraphicsView* pages : dialog.findChildren<QGraphicsView*>()) {
        pages->setAccessibleName(QStringLiteral("Страницы"));
        pages->viewport()->setAccessibleName(QStringLiteral("Страницы"));
    }
}

const QString PdfFilter = QStringLiteral("PDF (*.pdf)");
const QString CsvFilter = QStringLiteral("CSV (*.csv)");
// A print or PDF shorter than this shows no progress window.
const int ProgressDelayMs = 800;

// The system's printer, with the page kept for the run.
PrintTarget systemPrinter(QPrinter& kept) {
    const QString name = ReportOutput::printerToUse(QPrinterInfo::defaultPrinterName(),
                                                    QPrinterInfo::availablePrinterNames());
    if (name.isEmpty())
        return {};
    return ReportOutput::onPrinter(kept, name);
}

} // namespace

ReportPrompts ReportOutput::defaultPrompts() {
    ReportPrompts prompts;
    prompts.warn = [](QWidget* parent, const QString& message) {
        QMessageBox::warning(parent, AppInfo::Title, message);
    };
    prompts.tell = [](QWidget* parent, const QString& message) {
        QMessageBox::information(parent, AppInfo::Title, message);
    };
    prompts.saveFileName = [](QWidget* parent, const QString& caption, const QString& suggested,
                              const QString& filter) -> std::optional<QString> {
        const QString name = QFileDialog::getSaveFileName(parent, caption, suggested, filter);
        if (name.isEmpty())
            return std::nullopt;
        return name;
    };
    prompts.pageSetup = [](QWidget* parent, QPrinter& printer) {
        QPageSetupDialog dialog(&printer, parent);
        dialog.setWindowTitle(QStringLiteral("Параметры страницы"));
        dialog.exec();
    };
    prompts.preview = [](QWidget* parent, QPrinter& printer,
                         const std::function<void(QPrinter*)>& paint) {
        QPrintPreviewDialog dialog(&printer, parent);
        dialog.setWindowTitle(QStringLiteral("Предварительный просмотр"));
        namePreviewParts(dialog);
        QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog, paint);
        if (parent)
            dialog.resize(parent->size());
        dialog.exec();
    };
    prompts.exportRange = [](QWidget* parent, const WeighingsRange& preset) {
        return TCsvExportDialog::ask(parent, preset);
    };
    return prompts;
}

ReportOutput::ReportOutput(QWidget* window)
    : QObject(window)
    , m_window(window)
    , m_prompts(defaultPrompts())
    , m_printTarget(&systemPrinter) {
    m_exportWorker.setMaxThreadCount(1);
}

ReportOutput::~ReportOutput() {
    // An export still running writes nothing once told to stop: wait for it, so that its file
    // is gone (or complete) before the program ends.
    m_exportWorker.waitForDone();
}

void ReportOutput::setPrompts(const ReportPrompts& prompts) {
    m_prompts = prompts;
}

void ReportOutput::setLog(std::function<void(const QString&)> writeLog) {
    m_writeLog = std::move(writeLog);
}

void ReportOutput::setPrintTarget(std::function<PrintTarget(QPrinter& kept)> target) {
    m_printTarget = std::move(target);
}

QString ReportOutput::printerToUse(const QString& defaultName, const QStringList& available) {
    if (!defaultName.isEmpty())
        return defaultName;
    return available.value(0);
}

PrintTarget ReportOutput::onPrinter(QPrinter& kept, const QString& name) {
    const QPageLayout page = kept.pageLayout();
    kept.setOutputFormat(QPrinter::NativeFormat);
    kept.setPrinterName(name);
    // "Print to file" chosen once in the preview's print dialog stays on the kept printer (a
    // change of format even carries the name over): without this, Print would write that file.
    kept.setOutputFileName(QString());
    kept.setPageLayout(page);
    kept.setPrintRange(QPrinter::AllPages);
    return {&kept, name};
}

QPrinter& ReportOutput::printer() {
    // Made at first use: finding the system's printers can take a while.
    if (!m_printer) {
        m_printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        m_printer->setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter);
    }
    return *m_printer;
}

void ReportOutput::fail(const QString& message, const QString& logLine) {
    if (m_writeLog)
        m_writeLog(QStringLiteral("Report: ") + logLine);
    if (m_prompts.warn)
        m_prompts.warn(m_window, message);
}

void ReportOutput::failRender(const ReportOutcome& outcome, const QString& what) {
    switch (outcome.fault) {
    case ReportFault::None:
    case ReportFault::Cancelled:
        return;
    case ReportFault::PageTooSmall:
        fail(QStringLiteral("Отчет не помещается на страницу: уменьшите поля в параметрах "
                            "страницы."),
             what + QStringLiteral(": ") + outcome.detail);
        return;
    case ReportFault::RowsUnreadable:
        fail(QStringLiteral("Не удалось прочитать отвесы для отчета.\n\n") +
                 tableFailureText(outcome.message, outcome.detail),
             what + QStringLiteral(": ") + outcome.detail);
        return;
    case ReportFault::DeviceRefused:
        // The caller knows the device and says so.
        return;
    }
}

void ReportOutput::reportUnprepared(const QString& error, const QString& message) {
    fail(QStringLiteral("Не удалось подготовить отчет.\n\n") + tableFailureText(message, error),
         QStringLiteral("cannot prepare the report: ") + error);
}

ReportOutcome ReportOutput::renderWithProgress(QPagedPaintDevice& device,
                                               const ReportDocument& document,
                                               const QString& label) {
    QProgressDialog progress(label, QStringLiteral("Отмена"), 0, 0, m_window);
    nameProgressWindow(progress, label);
    // Once shown it lets events through: modal to every window (the summary's too), so that no
    // other print or export starts inside this one.
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setMinimumDuration(ProgressDelayMs);
    progress.setAutoReset(false);
    const ReportOutcome outcome =
        renderReport(device, document, 0, 0, [&progress, &device](int page, int pages) {
            progress.setMaximum(pages);
            progress.setValue(page); // a shown, modal progress window lets events through here
            if (!progress.wasCanceled() || page == pages)
                return true;
            // Ending the painter would send the pages drawn so far to the printer: a stopped
            // job is dropped instead.
            if (auto* printer = dynamic_cast<QPrinter*>(&device))
                printer->abort();
            return false;
        });
    return outcome;
}

bool ReportOutput::print(const ReportDocument& document) {
    const PrintTarget target = m_printTarget ? m_printTarget(printer()) : PrintTarget{};
    if (!target.device) {
        fail(QStringLiteral("Принтер не установлен: отчет не напечатан.\n\nУстановите принтер "
                            "или сохраните отчет как PDF."),
             QStringLiteral("no printer is installed, the report was not printed."));
        return false;
    }
    const ReportOutcome outcome =
        renderWithProgress(*target.device, document, QStringLiteral("Печать отчета..."));
    auto* printerDevice = dynamic_cast<QPrinter*>(target.device);
    const bool refused = outcome.fault == ReportFault::DeviceRefused ||
                         (printerDevice && printerDevice->printerState() == QPrinter::Error);
    if (refused) {
        const QString detail =
            outcome.detail.isEmpty() ? QStringLiteral("the job ended in error") : outcome.detail;
        fail(QStringLiteral("Принтер «%1» не принял задание: отчет не напечатан.").arg(target.name),
             QStringLiteral("the printer \"%1\" refused the report: %2").arg(target.name, detail));
        return false;
    }
    failRender(outcome, QStringLiteral("cannot print the report"));
    return outcome.ok();
}

void ReportOutput::preview(const ReportDocument& document) {
    if (!m_prompts.preview)
        return;
    ReportOutcome failed;
    QPrinter& kept = printer();
    // A range chosen in the preview's own print dialog is for that print only.
    kept.setPrintRange(QPrinter::AllPages);
    m_prompts.preview(m_window, kept, [&document, &failed](QPrinter* device) {
        // The preview draws every page when it opens and again when its page changes; its print
        // button draws the pages the print dialog chose.
        const bool range = device->printRange() == QPrinter::PageRange;
        const ReportOutcome outcome = renderReport(
            *device, document, range ? device->fromPage() : 0, range ? device->toPage() : 0);
        if (!outcome.ok())
            failed = outcome;
    });
    if (failed.fault == ReportFault::DeviceRefused) {
        fail(QStringLiteral("Принтер не принял задание: отчет не напечатан."),
             QStringLiteral("the printer refused the report: ") + failed.detail);
        return;
    }
    failRender(failed, QStringLiteral("cannot preview the report"));
}

void ReportOutput::pageSetup() {
    if (m_prompts.pageSetup)
        m_prompts.pageSetup(m_window, printer());
}

std::optional<QString> ReportOutput::askFile(const QString& caption, const QString& suggested,
                                             const QString& filter) {
    if (!m_prompts.saveFileName)
        return std::nullopt;
    if (m_lastFolder.isEmpty())
        m_lastFolder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const std::optional<QString> name =
        m_prompts.saveFileName(m_window, caption, QDir(m_lastFolder).filePath(suggested), filter);
    if (name)
        m_lastFolder = QFileInfo(*name).absolutePath();
    return name;
}

bool ReportOutput::savePdf(const ReportDocument& document, const QString& suggestedName) {
    const std::optional<QString> name =
        askFile(QStringLiteral("Сохранить как PDF"), suggestedName, PdfFilter);
    return name && writePdf(document, *name);
}

bool ReportOutput::writePdf(const ReportDocument& document, const QString& fileName) {
    const QString shown = QDir::toNativeSeparators(fileName);
    // The box says why in Russian, the log in the system's words.
    auto failWrite = [&](const QString& reason, const QString& logReason) {
        fail(QStringLiteral("Не удалось сохранить отчет в файл\n%1\n\nПричина: %2.")
                 .arg(shown, reason),
             QStringLiteral("cannot write the PDF \"%1\": %2").arg(shown, logReason));
        return false;
    };
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return failWrite(FileFailure::reasonFor(file, fileName), file.errorString());
    ReportOutcome outcome;
    {
        QPdfWriter writer(&file);
        writer.setPageLayout(printer().pageLayout());
        writer.setTitle(document.header.value(0));
        writer.setCreator(document.footer);
        outcome = renderWithProgress(writer, document, QStringLiteral("Сохранение отчета..."));
    }
    if (!outcome.ok()) {
        file.cancelWriting();
        if (outcome.fault == ReportFault::DeviceRefused)
            return failWrite(FileFailure::reasonFor(fileName, FileFailure::Operation::WriteFile,
                                                    QFileDevice::WriteError, outcome.detail),
                             outcome.detail);
        failRender(outcome, QStringLiteral("cannot write the PDF \"%1\"").arg(shown));
        return false;
    }
    if (!file.commit())
        return failWrite(FileFailure::reasonFor(file, fileName), file.errorString());
    return true;
}

void ReportOutput::exportCsv(const QString& tableFile, const WeighingsRange& preset) {
    if (!m_prompts.exportRange)
        return;
    const std::optional<WeighingsRange> range = m_prompts.exportRange(m_window, preset);
    if (!range)
        return;
    const QString format = QStringLiteral("yyyy-MM-dd");
    QString suggested = QStringLiteral("Отвесы %1 - %2")
                            .arg(range->from.toString(format), range->to.toString(format));
    if (range->component != 0)
        suggested += QStringLiteral(" компонент %1").arg(range->component);
    const std::optional<QString> name =
        askFile(QStringLiteral("Экспорт в CSV"), suggested + QStringLiteral(".csv"), CsvFilter);
    if (name)
        exportCsvTo(tableFile, *range, *name);
}

bool ReportOutput::exportCsvTo(const QString& tableFile, const WeighingsRange& range,
                               const QString& fileName) {
    auto progress = std::make_shared<CsvExportProgress>();
    auto outcome = std::make_shared<CsvExportOutcome>();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    m_exportWorker.start(QRunnable::create([=] {
        *outcome = exportWeighingsCsv(tableFile, range, fileName, *progress);
        *finished = true;
    }));

    // The export runs on the worker; here the event loop goes on (the poll cycle keeps storing)
    // and the progress window shows how far it is. It shows at once, modal to every window: no
    // second export, print or preview can start meanwhile and nest its loop in this one.
    QProgressDialog dialog(QStringLiteral("Экспорт отвесов в CSV..."), QStringLiteral("Отмена"), 0,
                           0, m_window);
    nameProgressWindow(dialog, QStringLiteral("Экспорт отвесов в CSV"));
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setMinimumDuration(0);
    dialog.setAutoReset(false);
    dialog.setAutoClose(false);
    dialog.show();
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(50);
    connect(&tick, &QTimer::timeout, &loop, [&] {
        if (*finished) {
            loop.quit();
            return;
        }
        const qint64 total = progress->total;
        if (total > 0) {
            // The window counts in int: a larger export is shown in thousands.
            const qint64 unit = total > std::numeric_limits<int>::max() ? 1000 : 1;
            dialog.setMaximum(static_cast<int>(total / unit));
            dialog.setValue(static_cast<int>(progress->written / unit));
        }
    });
    connect(&dialog, &QProgressDialog::canceled, &loop, [progress] { progress->cancel = true; });
    tick.start();
    loop.exec();
    dialog.reset();
    if (!*finished) {
        // The event loop was ended from outside (the program is closing): nothing is written,
        // and nothing more is asked of the operator.
        progress->cancel = true;
        m_exportWorker.waitForDone();
        return false;
    }

    switch (outcome->result) {
    case CsvExportOutcome::Result::Written:
        if (m_prompts.tell)
            m_prompts.tell(m_window, csvExportDoneText(outcome->rows, fileName));
        return true;
    case CsvExportOutcome::Result::Cancelled:
        return false;
    case CsvExportOutcome::Result::Failed:
        fail(QStringLiteral("Экспорт в CSV не выполнен, файл не записан.\n\n") +
                 (outcome->errorForLogOnly ? outcome->message
                                           : tableFailureText(outcome->message, outcome->error)),
             QStringLiteral("CSV export failed: ") + outcome->error);
        return false;
    }
    return false;
}

bool ReportOutput::saveCsv(const QByteArray& content, const QString& suggestedName) {
    const std::optional<QString> name =
        askFile(QStringLiteral("Сохранить как CSV"), suggestedName, CsvFilter);
    if (!name)
        return false;
    QSaveFile file(*name);
    if (file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.commit())
        return true;
    const QString shown = QDir::toNativeSeparators(*name);
    fail(QStringLiteral("Не удалось сохранить файл\n%1\n\nПричина: %2.")
             .arg(shown, FileFailure::reasonFor(file, *name)),
         QStringLiteral("cannot write \"%1\": %2").arg(shown, file.errorString()));
    return false;
}
