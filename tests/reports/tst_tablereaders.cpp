#include "reports/componentsummary.h"
#include "reports/weighingscsvexport.h"
#include "weighings/rawdatabase.h"
#include "weighings/tablehelpers.h"
#include "weighings/weighingsformat.h"
#include "weighings/weighingssnapshot.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

class TestTableReaders : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void readers_readWithoutWriting_data();
    void readers_readWithoutWriting();

private:
    QString m_path;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestTableReaders::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(QStringLiteral("db/weights_data.DB"));
}

void TestTableReaders::cleanup() {
    m_dir.reset();
}

void TestTableReaders::readers_readWithoutWriting_data() {
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("a table of an earlier version") << false;
    QTest::newRow("a file that cannot be written") << true;
}

// The report's snapshot, the CSV export and the period summary read on threads of their own: they
// read a file that cannot be written, and make nothing in one that can (no journal mode, index or
// kept row count: those are the program's own connection's to make).
void TestTableReaders::readers_readWithoutWriting() {
    QFETCH(bool, readOnly);
    // As an earlier version left it: no index, no kept count, the rollback journal.
    QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
    {
        RawDatabase raw(m_path);
        QCOMPARE(raw.exec(QStringLiteral("CREATE TABLE weights_data (DateTime TEXT, Weight REAL, "
                                         "Component INTEGER, ID INTEGER, CompDateTime TEXT)")),
                 QString());
        QCOMPARE(
            raw.exec(QStringLiteral("INSERT INTO weights_data VALUES "
                                    "('2024-05-01 10:00:00', 2.5, 1, 7, '2024-05-01 00:00:00'), "
                                    "('2024-05-01 11:00:00', 1.25, 1, 8, '2024-05-01 00:00:00'), "
                                    "('2024-05-01 12:00:00', 4, 2, 9, '2024-05-01 00:00:00')")),
            QString());
    }
    const auto bytes = [this] {
        QFile file(m_path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray before = bytes();
    const QStringList files = QDir(QFileInfo(m_path).absolutePath()).entryList(QDir::Files);
    if (readOnly && !setReadOnly(m_path, true))
        QSKIP("this system cannot make the file read-only for the user running the test");
    const auto writable = qScopeGuard([this, readOnly] {
        if (readOnly)
            setReadOnly(m_path, false);
    });

    auto snapshot = WeighingsSnapshot::take(m_path, ViewFilter{May1, 1});
    QVERIFY2(snapshot.ok(), qPrintable(snapshot.error));
    QCOMPARE(snapshot.value->count(), 2);
    QCOMPARE(weightSumText(snapshot.value->sum()), QStringLiteral("3.75"));
    QCOMPARE(snapshot.value->rows(0, 10).value.size(), 2);

    CsvExportProgress progress;
    const CsvExportOutcome exported = exportWeighingsCsv(
        m_path, {May1, May1, 0}, m_dir->filePath(QStringLiteral("export.csv")), progress);
    QVERIFY2(exported.result == CsvExportOutcome::Result::Written, qPrintable(exported.error));
    QCOMPARE(exported.rows, 3);

    const TableResult<ComponentSummary> summary = summarizeComponents(m_path, May1, May1);
    QVERIFY2(summary.ok(), qPrintable(summary.error));
    QCOMPARE(summary.value.count, 3);
    QCOMPARE(weightSumText(summary.value.total), QStringLiteral("7.75"));

    snapshot.value.reset();
    QCOMPARE(bytes(), before);
    QCOMPARE(QDir(QFileInfo(m_path).absolutePath()).entryList(QDir::Files), files);
}

QTEST_GUILESS_MAIN(TestTableReaders)
#include "tst_tablereaders.moc"
