#include "rawdatabase.h"
#include "tablehelpers.h"
#include "weighings/weighingsformat.h"
#include "weighings/weighingstable.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

// The writes: the last weight corrected, rows deleted, the number of the last weighing stored
// committed with its row, and a file that cannot be written.
class TestWeighingsWriter : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void updateLastWeightTouchesOnlyLastRow();
    void deleteRowsByRowid();
    void counterCommittedWithRow_data();
    void counterCommittedWithRow();
    void appendToReadOnlyFileFailsAndKeepsTable();

private:
    QString m_path;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestWeighingsWriter::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(QStringLiteral("db/weights_data.DB"));
}

void TestWeighingsWriter::cleanup() {
    m_dir.reset();
}

void TestWeighingsWriter::updateLastWeightTouchesOnlyLastRow() {
    WeighingsTable table(m_path);
    QVERIFY(table.file().Open().ok());
    const TableResult<bool> onEmpty = table.writer().updateLastWeight(9);
    QVERIFY(onEmpty.ok());
    QVERIFY(!onEmpty.value);
    QVERIFY(!table.writer().lastRow().value.has_value());

    QVERIFY(table.writer().append(makeRow(1, 1, May1, 1)).ok());
    QVERIFY(table.writer().append(makeRow(2, 1, May1, 2)).ok());
    QVERIFY(table.writer().append(makeRow(3, 4, May2, 3)).ok());
    // The view shows other rows: the last row of the whole table is changed all the same.
    table.view().setFilter(May1, 1);
    QCOMPARE(table.view().sumOfView().value.tenThousandths, 30000);

    const TableResult<bool> updated = table.writer().updateLastWeight(7.25);
    QVERIFY(updated.ok());
    QVERIFY(updated.value);
    QCOMPARE(table.view().sumOfView().value.tenThousandths, 30000);
    const std::optional<LastWeighing> last = table.writer().lastRow().value;
    QVERIFY(last.has_value());
    QCOMPARE(last->ID, 3);
    QCOMPARE(last->Weight, 7.25);

    table.view().clearFilter();
    QList<double> weights;
    for (const StoredWeighing& r : table.view().rowsOfView(0, 10).value)
        weights << r.row.Weight;
    QCOMPARE(weights, (QList<double>{1, 2, 7.25}));
}

void TestWeighingsWriter::deleteRowsByRowid() {
    WeighingsTable table(m_path);
    QVERIFY(table.file().Open().ok());
    for (qint32 id = 1; id <= 5; ++id)
        QVERIFY(table.writer().append(makeRow(id, 1, May1, id)).ok());
    table.view().setFilter(May1, 1);
    const QList<StoredWeighing> before = table.view().rowsOfView(0, 10).value;
    QCOMPARE(before.size(), 5);

    // A rowid already gone counts for nothing.
    const TableResult<int> deleted =
        table.writer().deleteRows({before[1].rowid, before[3].rowid, before[3].rowid + 1000},
                                  QStringLiteral("ошибка оператора"));
    QVERIFY2(deleted.ok(), qPrintable(deleted.error));
    QCOMPARE(deleted.value, 2);
    QCOMPARE(table.view().RecordCount().value, 3);
    QCOMPARE(idsOf(table.view().rowsOfView(0, 10).value), (QList<qint32>{1, 3, 5}));
    QCOMPARE(weightSumText(table.view().sumOfView().value), QStringLiteral("9"));
    QCOMPARE(table.file().totalRowCount().value, 3);
    // The last row is still the one appended last.
    QVERIFY(table.writer().append(makeRow(6, 2, May1, 6)).ok());
    QCOMPARE(table.writer().lastRow().value->ID, 6);
}

void TestWeighingsWriter::counterCommittedWithRow_data() {
    QTest::addColumn<QString>("failingTable");
    // A trigger makes the write to one of the two tables fail, as a full disk would, after or
    // before the other one was written inside the same transaction.
    QTest::newRow("counter write fails after the row went in") << "kdm_state";
    QTest::newRow("row write fails") << "weights_data";
}

void TestWeighingsWriter::counterCommittedWithRow() {
    QFETCH(QString, failingTable);

    WeighingsTable table(m_path);
    QVERIFY(table.file().Open().ok());
    QCOMPARE(table.writer().storedCounter().value, std::nullopt);
    QVERIFY(table.writer().appendWeighing(makeRow(41, 1, May1, 1), 41).ok());
    QCOMPARE(table.writer().storedCounter().value, 41u);
    // The terminal's counter went back.
    QVERIFY(table.writer().setStoredCounter(12).ok());
    QCOMPARE(table.writer().storedCounter().value, 12u);
    QVERIFY(table.writer().appendWeighing(makeRow(13, 1, May1, 2), 13).ok());

    {
        RawDatabase raw(m_path);
        for (const QString event : {"INSERT", "UPDATE"}) {
            QCOMPARE(raw.exec(QStringLiteral("CREATE TRIGGER fail_%1 BEFORE %1 ON %2 "
                                             "BEGIN SELECT RAISE(ABORT, 'disk full'); END")
                                  .arg(event, failingTable)),
                     QString());
        }
    }
    const TableResult<qint64> failed = table.writer().appendWeighing(makeRow(14, 1, May1, 3), 14);
    QVERIFY(!failed.ok());
    QVERIFY(failed.error.contains(QDir::toNativeSeparators(m_path)));
    QVERIFY(failed.error.contains(QStringLiteral("disk full")));
    QCOMPARE(table.writer().storedCounter().value, 13u);
    QCOMPARE(table.file().totalRowCount().value, 2);
    QCOMPARE(table.writer().lastRow().value->ID, 13);

    RawDatabase raw(m_path);
    QVERIFY(raw.integrityOk());
}

void TestWeighingsWriter::appendToReadOnlyFileFailsAndKeepsTable() {
    {
        WeighingsTable table(m_path);
        QVERIFY(table.file().Open().ok());
        QVERIFY(table.writer().appendWeighing(makeRow(1, 1, May1, 1.5), 1).ok());
        QVERIFY(table.writer().appendWeighing(makeRow(2, 1, May1, 2.5), 2).ok());
    }
    if (!setReadOnly(m_path, true))
        QSKIP("this system cannot make the file read-only for the user running the test");
    const auto writable = qScopeGuard([this] { setReadOnly(m_path, false); });

    {
        WeighingsTable table(m_path);
        // Readable: the view works, every change is refused with the reason.
        const OpenResult opened = table.file().Open();
        QVERIFY2(opened.ok(), qPrintable(opened.error));
        table.view().setFilter(May1, 1);
        QCOMPARE(table.view().RecordCount().value, 2);
        QCOMPARE(weightSumText(table.view().sumOfView().value), QStringLiteral("4"));
        for (const QString& error :
             {table.writer().appendWeighing(makeRow(3, 1, May1, 9), 3).error,
              table.writer().append(makeRow(3, 1, May1, 9)).error,
              table.writer().setStoredCounter(3).error, table.writer().updateLastWeight(9).error,
              table.writer().deleteRows({1}, QStringLiteral("ошибка оператора")).error}) {
            QVERIFY2(error.contains(QDir::toNativeSeparators(m_path)), qPrintable(error));
            QVERIFY2(error.contains(QStringLiteral("readonly")), qPrintable(error));
        }
        QCOMPARE(table.writer().storedCounter().value, 2u);
    }

    setReadOnly(m_path, false);
    WeighingsTable table(m_path);
    QVERIFY(table.file().Open().ok());
    QCOMPARE(table.file().totalRowCount().value, 2);
    QCOMPARE(table.writer().storedCounter().value, 2u);
    QCOMPARE(table.writer().lastRow().value->Weight, 2.5);
    RawDatabase raw(m_path);
    QVERIFY(raw.integrityOk());
}

QTEST_GUILESS_MAIN(TestWeighingsWriter)
#include "tst_weighingswriter.moc"
