#include "reports/weighingscsvexport.h"

#include "base/filefailure.h"
#include "base/russianplural.h"
#include "reports/csvformat.h"
#include "weighings/weighingsfile.h"
#include "weighings/weighingsformat.h"

#include <QDir>
#include <QSaveFile>

namespace {

// Bytes gathered before they go to the file.
const qsizetype FlushSize = 1 << 16;
// Rows between two looks at the cancel flag and the progress.
const qint64 ProgressStep = 1024;

} // namespace

QStringList weighingsCsvTitles() {
    return {weighingsColumnTitle(ColumnDateTime), weighingsColumnTitle(ColumnWeight),
            weighingsColumnTitle(ColumnComponent), weighingsColumnTitle(ColumnID)};
}

QString csvExportDoneText(qint64 rows, const QString& fileName) {
    return QStringLiteral("Экспорт завершен: %1 %2 в файл\n%3")
        .arg(RussianPlural::count(rows, QStringLiteral("отвес"), QStringLiteral("отвеса"),
                                  QStringLiteral("отвесов")),
             RussianPlural::pick(rows, QStringLiteral("записан"), QStringLiteral("записаны"),
                                 QStringLiteral("записано")),
             QDir::toNativeSeparators(fileName));
}

CsvExportOutcome exportWeighingsCsv(const QString& tableFile, const WeighingsRange& range,
                                    const QString& targetFile, CsvExportProgress& progress) {
    CsvExportOutcome outcome;
    auto fail = [&outcome](const QString& error, const QString& message) {
        outcome.result = CsvExportOutcome::Result::Failed;
        outcome.error = error;
        outcome.message = message;
        return outcome;
    };
    WeighingsFile table(tableFile);
    if (const TableStatus opened = table.openForReading(); !opened.ok())
        return fail(opened.error, opened.message);

    const QString target = QDir::toNativeSeparators(targetFile);
    QSaveFile file(targetFile);
    // The log has the system's words, the operator the reason in Russian.
    auto failWrite = [&]() {
        fail(QStringLiteral("cannot write \"%1\": %2").arg(target, file.errorString()),
             QStringLiteral("Не удалось записать файл «%1»: %2.")
                 .arg(target, FileFailure::reasonFor(file, targetFile)));
        outcome.errorForLogOnly = true;
        return outcome;
    };
    if (!file.open(QIODevice::WriteOnly))
        return failWrite();

    QByteArray buffer;
    buffer.reserve(FlushSize + 256);
    buffer.append(Csv::byteOrderMark());
    buffer.append(Csv::textLine(weighingsCsvTitles()));
    bool writeFailed = false;
    auto flush = [&] {
        if (file.write(buffer) != buffer.size())
            writeFailed = true;
        buffer.clear();
        return !writeFailed;
    };

    qint64 rows = 0;
    const TableResult<bool> read = PeriodReader(table).readRange(
        range,
        [&](qint64 count) {
            progress.total = count;
            return !progress.cancel;
        },
        [&](const StoredWeighingText& row) {
            Csv::appendStoredDateTime(buffer, row.DateTime, true);
            Csv::appendNumber(buffer, row.Weight);
            Csv::appendInteger(buffer, row.Component);
            Csv::appendInteger(buffer, row.ID);
            Csv::endLine(buffer);
            if (++rows % ProgressStep == 0) {
                progress.written = rows;
                if (progress.cancel)
                    return false;
            }
            return buffer.size() < FlushSize || flush();
        });
    if (!read.ok()) {
        file.cancelWriting();
        return fail(read.error, read.message);
    }
    if (!read.value && !writeFailed) {
        file.cancelWriting();
        outcome.result = CsvExportOutcome::Result::Cancelled;
        return outcome;
    }
    if (writeFailed || !flush() || !file.commit()) {
        const CsvExportOutcome failed = failWrite();
        file.cancelWriting();
        return failed;
    }
    progress.written = rows;
    outcome.rows = rows;
    return outcome;
}
