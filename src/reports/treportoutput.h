#pragma once

#include "reports/reportdocument.h"
#include "reports/reportrenderer.h"
#include "storage/tableresult.h"
#include "weighings/periodreader.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>

class QPagedPaintDevice;
class QPrinter;
class QWidget;

// What putting a report out asks of the operator. Each has a default that opens the usual dialog;
// tests put their own answers in.
struct ReportPrompts {
    // A failure the operator only acknowledges.
    std::function<void(QWidget* parent, const QString& message)> warn;
    // A job done (an export written), acknowledged.
    std::function<void(QWidget* parent, const QString& message)> tell;
    // The name of a file to write, preset with `suggested`; nothing when cancelled.
    std::function<std::optional<QString>(QWidget* parent, const QString& caption,
                                         const QString& suggested, const QString& filter)>
        saveFileName;
    // The page setup dialog on the printer; it changes the printer's page on OK.
    std::function<void(QWidget* parent, QPrinter& printer)> pageSetup;
    // The preview window on the printer; `paint` draws the report on the printer it is given.
    std::function<void(QWidget* parent, QPrinter& printer,
                       const std::function<void(QPrinter*)>& paint)>
        preview;
    // The range and component of a CSV export, preset with `preset`; nothing when cancelled.
    std::function<std::optional<WeighingsRange>(QWidget* parent, const WeighingsRange& preset)>
        exportRange;
};

// Where Print sends the job: a device and the printer's name for the messages. No device when
// there is no printer to print on.
struct PrintTarget {
    QPagedPaintDevice* device = nullptr;
    QString name;
};

// Puts reports out: on the default printer at once, in the print preview, as a PDF file, as a CSV
// file; keeps the printer, whose page (paper, orientation, margins: 2 cm at first) the page setup
// changes until the program ends. Every failure is told to the operator in a box and written to
// the event log; nothing fails unseen.
class TReportOutput : public QObject {
    Q_OBJECT

public:
    // window: the parent of the dialogs and boxes.
    explicit TReportOutput(QWidget* window);
    ~TReportOutput() override;

    void setPrompts(const ReportPrompts& prompts);
    static ReportPrompts defaultPrompts();
    // Where the event log lines go.
    void setLog(std::function<void(const QString&)> writeLog);
    // Where Print sends the job; by default the system's printer (printerToUse()) with the kept
    // page.
    void setPrintTarget(std::function<PrintTarget(QPrinter& kept)> target);
    // The printer Print uses: the system's default; where there is none (CUPS may have printers
    // and no default), the first printer there is; empty when there is no printer.
    static QString printerToUse(const QString& defaultName, const QStringList& available);
    // The kept printer set to print on the named printer: its page kept, every page, no output
    // file.
    static PrintTarget onPrinter(QPrinter& kept, const QString& name);

    // The printer kept for the run.
    QPrinter& printer();

    // Prints every page at once, without a dialog; true when the job was taken.
    bool print(const ReportDocument& document);
    // The preview window; its own print button prints the same report.
    void preview(const ReportDocument& document);
    // The page setup dialog on the kept printer.
    void pageSetup();
    // Asks for a file name and writes the report there as PDF, on the kept printer's page.
    bool savePdf(const ReportDocument& document, const QString& suggestedName);
    // Writes the report to the file as PDF; the file appears only when complete.
    bool writePdf(const ReportDocument& document, const QString& fileName);

    // Asks for the range and a file name, then exports the weighings of the table file to CSV on
    // a worker thread, with a progress window that can cancel it.
    void exportCsv(const QString& tableFile, const WeighingsRange& preset);
    // The export itself, for a chosen range and file; true when the file was written.
    bool exportCsvTo(const QString& tableFile, const WeighingsRange& range,
                     const QString& fileName);
    // Asks for a file name and writes `content` there (a CSV made in memory).
    bool saveCsv(const QByteArray& content, const QString& suggestedName);

    // A report that could not even be prepared (weighingsReport() failed): the box with the
    // operator's text `message` (Russian) and the log line with `error` (English).
    void reportUnprepared(const QString& error, const QString& message);

private:
    // Draws on the device with a progress window that can cancel a long job.
    ReportOutcome renderWithProgress(QPagedPaintDevice& device, const ReportDocument& document,
                                     const QString& label);
    void fail(const QString& message, const QString& logLine);
    void failRender(const ReportOutcome& outcome, const QString& what);
    std::optional<QString> askFile(const QString& caption, const QString& suggested,
                                   const QString& filter);

    QPointer<QWidget> m_window;
    ReportPrompts m_prompts;
    std::function<void(const QString&)> m_writeLog;
    std::function<PrintTarget(QPrinter& kept)> m_printTarget;
    std::unique_ptr<QPrinter> m_printer;
    QString m_lastFolder;
    QThreadPool m_exportWorker;
};
