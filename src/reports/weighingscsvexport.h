#pragma once

#include "weighings/periodreader.h"

#include <QString>

#include <atomic>

// Shared between an export running on a worker thread and the window that shows its progress.
struct CsvExportProgress {
    std::atomic<qint64> total{-1}; // rows to write; -1 until counted
    std::atomic<qint64> written{0};
    std::atomic<bool> cancel{false}; // set by the window: the export stops and writes nothing
};

struct CsvExportOutcome {
    enum class Result { Written, Cancelled, Failed };
    Result result = Result::Written;
    qint64 rows = 0;
    QString error;   // why it failed, in English, naming the file, for the log
    QString message; // the same in Russian, for the operator
    // The message says all there is (a file that cannot be written, with its Russian reason): the
    // English text is for the log only, not a detail line under the message.
    bool errorForLogOnly = false;
};

// Writes every weighing of the range (in the order stored) to a CSV file (csvformat.h): the
// weighing's date and time, weight, component and number, under a line of column titles. The
// rows stream from the table a few at a time, so memory stays the same whatever their number.
//
// The file appears under its name only when it is complete: it is written beside it and put in
// its place at the end, so a cancelled or failed export leaves no part of a file under that name
// (and a file already there as it was). Reads the table through a read-only connection of its
// own: runs on any thread, while the program goes on storing weighings.
CsvExportOutcome exportWeighingsCsv(const QString& tableFile, const WeighingsRange& range,
                                    const QString& targetFile, CsvExportProgress& progress);

// What the operator is told when the export is done: "Экспорт завершен: 141 отвес записан в
// файл" and the file on a line of its own, the noun and the verb in the form of the count.
QString csvExportDoneText(qint64 rows, const QString& fileName);

// The column titles of the export.
QStringList weighingsCsvTitles();
