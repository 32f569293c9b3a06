#pragma once

#include "reports/reportdocument.h"

#include <QString>

#include <functional>

class QPagedPaintDevice;

// Why a report was not drawn in full.
enum class ReportFault {
    None,
    DeviceRefused,  // the printer or file did not take the job
    PageTooSmall,   // the printable area holds no row
    RowsUnreadable, // the table could not be read
    Cancelled,      // the operator stopped it
};

struct ReportOutcome {
    int pages = 0; // pages drawn
    ReportFault fault = ReportFault::None;
    QString detail;  // the reason, in English, for the log
    QString message; // the table's reason in Russian, for the operator, where it failed
    bool ok() const { return fault == ReportFault::None; }
};

// Draws a report on any paged device: a printer, the print preview, a PDF file. The document
// is laid out for the device (ReportLayout) and its rows are read a page at a time.
//
// fromPage and toPage (1-based, 0 for no bound) choose the pages drawn; "из M" always counts the
// whole report. onPage is told each page drawn (page, pages) and stops the drawing by returning
// false.
ReportOutcome renderReport(QPagedPaintDevice& device, const ReportDocument& document,
                           int fromPage = 0, int toPage = 0,
                           const std::function<bool(int page, int pages)>& onPage = {});
