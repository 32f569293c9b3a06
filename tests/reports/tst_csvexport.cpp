#include "csvreader.h"
#include "reports/weighingscsvexport.h"
#include "weighings/rawdatabase.h"
#include "weighings/tablefolder.h"
#include "weighings/weighingsformat.h"
#include "weighings/weighingstable.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <cmath>
#include <limits>
#include <thread>

// The CSV export read back as a spreadsheet with Russian settings reads it: awkward values come
// back exactly, the range and the component choose the rows, and an export that is cancelled or
// fails leaves no file under its name.
class CsvExportTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void roundTrip_awkwardValuesReadBackExactly_data();
    void roundTrip_awkwardValuesReadBackExactly();
    void cancelled_leavesNoFileAndKeepsTheOldOne_data();
    void cancelled_leavesNoFileAndKeepsTheOldOne();
    void unwritableTarget_failsAndWritesNothing();
    void doneText_nounAndVerbAgreeWithTheCount_data();
    void doneText_nounAndVerbAgreeWithTheCount();

private:
    QString target() const { return m_dir->filePath(QStringLiteral("export.csv")); }

    std::unique_ptr<TableFolder> m_dir;
    QString m_file;
};

namespace {

const QDate From(2024, 5, 1);
const QDate To(2024, 5, 3);

struct Stored {
    QString dateTime;
    double weight;
    int component;
    qint64 id;
    QDate stored;
};

// Weights as the terminal sends them (singles widened), one double that no single holds, a
// weighing without weight, the zero date-time, component 16.
QList<Stored> awkwardRows() {
    const double single = static_cast<double>(0.1f);
    return {
        {QStringLiteral("2024-05-01 06:00:00"), 0.0, 1, 1, From},
        {QStringLiteral("2024-05-01 06:00:30"), single, 2, 2, From},
        {QStringLiteral("2024-05-01 06:01:00"), static_cast<double>(1234567.875f), 16, 3, From},
        {QStringLiteral("1899-12-30 00:00:00"), static_cast<double>(3.4028235e38f), 16, 4, From},
        {QStringLiteral("2024-05-02 23:59:59"), static_cast<double>(1e-7f), 3, 5, From.addDays(1)},
        {QStringLiteral("2024-05-03 00:00:00"), -2.5, 16, 2147483647, To},
        {QStringLiteral("2024-05-03 12:00:00"), 0.1, 4, 7, To},
        {QStringLiteral("2024-05-03 12:30:00"), std::numeric_limits<double>::quiet_NaN(), 16, 8,
         To},
        // Outside the range.
        {QStringLiteral("2024-04-30 12:00:00"), 9.0, 16, 9, From.addDays(-1)},
        {QStringLiteral("2024-05-04 00:00:01"), 9.0, 16, 10, To.addDays(1)},
    };
}

} // namespace

void CsvExportTest::init() {
    m_dir = std::make_unique<TableFolder>();
    QVERIFY(m_dir->isValid());
    m_file = m_dir->file();
}

void CsvExportTest::cleanup() {
    m_dir.reset();
}

void CsvExportTest::roundTrip_awkwardValuesReadBackExactly_data() {
    QTest::addColumn<int>("component");
    QTest::addColumn<QString>("separators");
    QTest::newRow("all components") << 0 << CsvReader::Semicolon;
    QTest::newRow("component 16") << 16 << CsvReader::Semicolon;
    // LibreOffice's text import with no choice of its own splits on tab, comma and semicolon.
    QTest::newRow("all components, split on tab, comma and semicolon")
        << 0 << CsvReader::TabCommaSemicolon;
}

void CsvExportTest::roundTrip_awkwardValuesReadBackExactly() {
    QFETCH(int, component);
    QFETCH(QString, separators);
    const QList<Stored> rows = awkwardRows();
    {
        WeighingsTable table(m_file);
        QVERIFY(table.file().Open().ok());
        for (const Stored& row : rows) {
            WeighingRow stored;
            stored.DateTime = weighingDateTimeFromText(row.dateTime);
            stored.Weight = row.weight;
            stored.Component = row.component;
            stored.ID = static_cast<qint32>(row.id);
            stored.CompDateTime = row.stored;
            QVERIFY(table.writer().append(stored).ok());
        }
    }

    CsvExportProgress progress;
    const CsvExportOutcome outcome =
        exportWeighingsCsv(m_file, {From, To, component}, target(), progress);
    QCOMPARE(outcome.result, CsvExportOutcome::Result::Written);

    QFile file(target());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const std::optional<QList<QStringList>> lines = CsvReader::parse(file.readAll(), separators);
    QVERIFY(lines);
    QCOMPARE(lines->first(), weighingsCsvTitles());

    QList<Stored> expected;
    for (const Stored& row : rows) {
        if (row.stored >= From && row.stored <= To &&
            (component == 0 || row.component == component))
            expected.append(row);
    }
    QCOMPARE(outcome.rows, expected.size());
    QCOMPARE(progress.written.load(), expected.size());
    QCOMPARE(lines->size(), expected.size() + 1);
    for (int i = 0; i < expected.size(); ++i) {
        const QStringList& fields = lines->at(i + 1);
        const Stored& row = expected.at(i);
        QCOMPARE(fields.size(), 4);
        QCOMPARE(CsvReader::dateTime(fields.at(0)),
                 QDateTime::fromString(row.dateTime, Qt::ISODate));
        if (std::isnan(row.weight)) {
            QCOMPARE(fields.at(1), QString());
        } else {
            const std::optional<double> weight = CsvReader::number(fields.at(1));
            QVERIFY2(weight, qPrintable(fields.at(1)));
            // A single comes back as that single; a double as that double.
            if (static_cast<double>(static_cast<float>(row.weight)) == row.weight)
                QCOMPARE(static_cast<float>(*weight), static_cast<float>(row.weight));
            else
                QCOMPARE(*weight, row.weight);
        }
        QCOMPARE(CsvReader::number(fields.at(2)), std::optional<double>(row.component));
        QCOMPARE(CsvReader::number(fields.at(3)), std::optional<double>(double(row.id)));
    }
}

void CsvExportTest::cancelled_leavesNoFileAndKeepsTheOldOne_data() {
    QTest::addColumn<bool>("fileThere");
    QTest::newRow("no file before") << false;
    QTest::newRow("a file already there") << true;
}

void CsvExportTest::cancelled_leavesNoFileAndKeepsTheOldOne() {
    QFETCH(bool, fileThere);
    {
        RawDatabase raw(m_file);
        QVERIFY(raw.exec(QStringLiteral(
                             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                             "WHERE i < 200000) INSERT INTO weights_data SELECT "
                             "'2024-05-01 06:00:00', i * 0.5, i % 16 + 1, i, "
                             "'2024-05-01 00:00:00' FROM n"))
                    .isEmpty());
    }
    const QByteArray old = "the operator's own file\r\n";
    if (fileThere) {
        QFile file(target());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(old);
    }

    // Cancelled by the progress window once some rows are written, as the operator would.
    CsvExportProgress progress;
    CsvExportOutcome outcome;
    std::thread worker([&] {
        outcome = exportWeighingsCsv(m_file, {From, To, 0}, target(), progress);
    });
    QTRY_VERIFY_WITH_TIMEOUT(progress.written > 0 || progress.total == 0, 20000);
    progress.cancel = true;
    worker.join();

    QCOMPARE(outcome.result, CsvExportOutcome::Result::Cancelled);
    QVERIFY(progress.written < 200000);
    // Beside the line's own files (its seal key), no part of the export is left.
    QCOMPARE(QDir(m_dir->path()).entryList({QStringLiteral("export*")}, QDir::Files),
             fileThere ? QStringList{"export.csv"} : QStringList{});
    if (fileThere) {
        QFile file(target());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), old);
    }
}

void CsvExportTest::unwritableTarget_failsAndWritesNothing() {
    CsvExportProgress progress;
    const QString nowhere = m_dir->filePath(QStringLiteral("no such folder/export.csv"));
    const CsvExportOutcome outcome = exportWeighingsCsv(m_file, {From, To, 0}, nowhere, progress);
    QCOMPARE(outcome.result, CsvExportOutcome::Result::Failed);
    QVERIFY2(outcome.error.contains(QStringLiteral("export.csv")), qPrintable(outcome.error));
    QCOMPARE(outcome.message,
             QStringLiteral("Не удалось записать файл «%1»: папки «%2» нет.")
                 .arg(QDir::toNativeSeparators(nowhere),
                      QDir::toNativeSeparators(m_dir->filePath(QStringLiteral("no such folder")))));
    QVERIFY(!QFile::exists(nowhere));

    // A table file that went away is a failure too, and makes no table.
    const QString gone = m_dir->filePath(QStringLiteral("gone/weights_data.DB"));
    QCOMPARE(exportWeighingsCsv(gone, {From, To, 0}, target(), progress).result,
             CsvExportOutcome::Result::Failed);
    QVERIFY(!QFile::exists(gone));
    QVERIFY(!QFile::exists(target()));
}

void CsvExportTest::doneText_nounAndVerbAgreeWithTheCount_data() {
    QTest::addColumn<qint64>("rows");
    QTest::addColumn<QString>("counted");
    QTest::newRow("0") << qint64(0) << QStringLiteral("0 отвесов записано");
    QTest::newRow("1") << qint64(1) << QStringLiteral("1 отвес записан");
    QTest::newRow("3") << qint64(3) << QStringLiteral("3 отвеса записаны");
    QTest::newRow("11") << qint64(11) << QStringLiteral("11 отвесов записано");
    QTest::newRow("141") << qint64(141) << QStringLiteral("141 отвес записан");
    QTest::newRow("1000000") << qint64(1000000) << QStringLiteral("1000000 отвесов записано");
}

void CsvExportTest::doneText_nounAndVerbAgreeWithTheCount() {
    QFETCH(qint64, rows);
    QFETCH(QString, counted);
    QCOMPARE(csvExportDoneText(rows, QStringLiteral("/tmp/a.csv")),
             QStringLiteral("Экспорт завершен: ") + counted + QStringLiteral(" в файл\n") +
                 QDir::toNativeSeparators(QStringLiteral("/tmp/a.csv")));
}

QTEST_MAIN(CsvExportTest)
#include "tst_csvexport.moc"
