#include "rawdatabase.h"
#include "tablehelpers.h"
#include "weighings/weighingsformat.h"
#include "weighings/weighingstable.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

// The filtered view: its rows, count and sum, positions anywhere in a large view, and what it
// shows of the rows another instance writes.
class TestWeighingsView : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void viewOfDateAndComponent_data();
    void viewOfDateAndComponent();
    void sumBeyondFixedPoint_data();
    void sumBeyondFixedPoint();
    void rowsAtAnyOffset();
    void twoInstancesOnOneFile();

private:
    QString m_path;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestWeighingsView::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(QStringLiteral("db/weights_data.DB"));
}

void TestWeighingsView::cleanup() {
    m_dir.reset();
}

void TestWeighingsView::viewOfDateAndComponent_data() {
    QTest::addColumn<bool>("filtered");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<int>("component");
    QTest::addColumn<QList<qint32>>("ids");
    QTest::addColumn<QString>("sum");

    QTest::newRow("date and component, 0.1 + 0.2 + 0.0001 in fixed point")
        << true << May1 << 1 << QList<qint32>{1, 2, 5} << "0.3001";
    QTest::newRow("other component, same date") << true << May1 << 2 << QList<qint32>{3} << "5.5";
    QTest::newRow("other date, same component") << true << May2 << 1 << QList<qint32>{4} << "1.25";
    QTest::newRow("negative weight") << true << May1 << 16 << QList<qint32>{6} << "-2.5";
    QTest::newRow("date with nothing stored")
        << true << QDate(2024, 5, 3) << 1 << QList<qint32>{} << "0";
    QTest::newRow("no filter: every row")
        << false << QDate() << 0 << QList<qint32>{1, 2, 3, 4, 5, 6} << "4.5501";
}

void TestWeighingsView::viewOfDateAndComponent() {
    QFETCH(bool, filtered);
    QFETCH(QDate, date);
    QFETCH(int, component);
    QFETCH(QList<qint32>, ids);
    QFETCH(QString, sum);

    WeighingsTable table(m_path);
    QVERIFY(table.file().Open().ok());
    // Weights as the terminal sends them: singles, widened.
    const QList<WeighingRow> rows{
        makeRow(1, 1, May1, static_cast<double>(0.1f)),
        makeRow(2, 1, May1, static_cast<double>(0.2f), zeroWeighingDateTime()),
        makeRow(3, 2, May1, 5.5),
        makeRow(4, 1, May2, 1.25),
        makeRow(5, 1, May1, static_cast<double>(0.0001f)),
        makeRow(6, 16, May1, -2.5),
    };
    for (const WeighingRow& row : rows)
        QVERIFY(table.writer().append(row).ok());

    if (filtered)
        table.view().setFilter(date, component);
    QCOMPARE(table.view().RecordCount().value, ids.size());
    const TableResult<WeightSum> total = table.view().sumOfView();
    QVERIFY2(total.ok(), qPrintable(total.error));
    QVERIFY(total.value.fits);
    QCOMPARE(weightSumText(total.value), sum);

    const TableResult<QList<StoredWeighing>> view = table.view().rowsOfView(0, 100);
    QVERIFY2(view.ok(), qPrintable(view.error));
    QCOMPARE(idsOf(view.value), ids);
    for (const StoredWeighing& stored : view.value) {
        const WeighingRow& expected = rows.at(stored.row.ID - 1);
        QCOMPARE(stored.row.DateTime, expected.DateTime);
        QCOMPARE(stored.row.Weight, expected.Weight);
        QCOMPARE(stored.row.Component, expected.Component);
        QCOMPARE(stored.row.CompDateTime, expected.CompDateTime);
    }
}

void TestWeighingsView::sumBeyondFixedPoint_data() {
    QTest::addColumn<QList<double>>("weights");
    QTest::addColumn<bool>("fits");
    QTest::addColumn<QString>("sum");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("NaN from the line counts as nothing")
        << QList<double>{nan, 0.5} << true << "0.5";
    QTest::newRow("one absurd weight") << QList<double>{1e30, 1} << false << "1e+30";
    QTest::newRow("each fits, their sum does not")
        << QList<double>{9.1e14, 9.1e14} << false << "1.82e+15";
    QTest::newRow("infinity") << QList<double>{std::numeric_limits<double>::infinity()} << false
                              << "inf";
}

void TestWeighingsView::sumBeyondFixedPoint() {
    QFETCH(QList<double>, weights);
    QFETCH(bool, fits);
    QFETCH(QString, sum);

    WeighingsTable table(m_path);
    QVERIFY(table.file().Open().ok());
    for (const double weight : weights)
        QVERIFY(table.writer().append(makeRow(1, 1, May1, weight)).ok());
    table.view().setFilter(May1, 1);
    const TableResult<WeightSum> total = table.view().sumOfView();
    QVERIFY2(total.ok(), qPrintable(total.error));
    QCOMPARE(total.value.fits, fits);
    QCOMPARE(weightSumText(total.value), sum);
    QCOMPARE(table.view().RecordCount().value, weights.size());
}

void TestWeighingsView::rowsAtAnyOffset() {
    WeighingsTable table(m_path);
    QVERIFY(table.file().Open().ok());
    // Component 1 and 2 alternate: the view of component 1 holds every other row.
    QVERIFY(table.writer().append(makeRow(0, 9, May2, 0)).ok());
    for (qint32 id = 1; id <= 1000; ++id)
        QVERIFY(table.writer().append(makeRow(id, 2 - id % 2, May1, id)).ok());

    for (const bool filtered : {true, false}) {
        if (filtered)
            table.view().setFilter(May1, 1);
        else
            table.view().clearFilter();
        const QList<qint32> all = filtered ? idRange(1, 999, 2) : idRange(0, 1000);
        QCOMPARE(table.view().RecordCount().value, all.size());

        // Out of order, so that seeks go forward and backward from known rows and from the ends.
        const QList<QPair<qint64, int>> requests{{0, 40},   {460, 40},  {250, 40}, {290, 40},
                                                 {210, 40}, {480, 100}, {499, 1},  {3, 7},
                                                 {248, 5},  {-1, 5},    {10000, 5}};
        for (const auto& [offset, limit] : requests) {
            const TableResult<QList<StoredWeighing>> page = table.view().rowsOfView(offset, limit);
            QVERIFY2(page.ok(), qPrintable(page.error));
            const QList<qint32> expected = offset < 0 ? QList<qint32>{} : all.mid(offset, limit);
            QCOMPARE(idsOf(page.value), expected);
        }
    }

    // A deletion moves the rows after it; an append adds one at the end.
    table.view().setFilter(May1, 1);
    QCOMPARE(idsOf(table.view().rowsOfView(300, 3).value), (QList<qint32>{601, 603, 605}));
    const qint64 rowidOf11 = table.view().rowsOfView(5, 1).value.first().rowid;
    QCOMPARE(table.writer().deleteRows({rowidOf11}, QStringLiteral("ошибка оператора")).value, 1);
    QCOMPARE(idsOf(table.view().rowsOfView(300, 3).value), (QList<qint32>{603, 605, 607}));
    QVERIFY(table.writer().append(makeRow(1001, 1, May1, 1)).ok());
    QCOMPARE(table.view().RecordCount().value, 500);
    QCOMPARE(idsOf(table.view().rowsOfView(497, 5).value), (QList<qint32>{997, 999, 1001}));
}

void TestWeighingsView::twoInstancesOnOneFile() {
    WeighingsTable first(m_path);
    WeighingsTable second(m_path);
    QCOMPARE(first.file().Open().value, OpenOutcome::Created);
    QCOMPARE(second.file().Open().value, OpenOutcome::Opened);

    first.view().setFilter(May1, 1);
    QCOMPARE(first.view().RecordCount().value, 0);
    for (qint32 id = 1; id <= 100; ++id) {
        WeighingsTable& table = id % 2 ? first : second;
        const TableResult<qint64> stored =
            table.writer().appendWeighing(makeRow(id, 1, May1, 1), id);
        QVERIFY2(stored.ok(), qPrintable(stored.error));
    }
    QCOMPARE(second.writer().storedCounter().value, 100u);
    QCOMPARE(first.writer().storedCounter().value, 100u);
    QCOMPARE(first.file().totalRowCount().value, 100);

    // The view of one instance takes in the rows of the other when it is read again.
    QCOMPARE(second.writer().append(makeRow(101, 1, May1, 1)).ok(), true);
    first.view().refresh();
    QCOMPARE(first.view().RecordCount().value, 101);
    QCOMPARE(idsOf(first.view().rowsOfView(0, 200).value), idRange(1, 101));
    QCOMPARE(first.view().sumOfView().value.tenThousandths, 101 * 10000);
    // Until then it keeps the rows it has read, so positions stay put under the grid.
    QVERIFY(second.writer().append(makeRow(102, 1, May1, 1)).ok());
    QCOMPARE(first.view().RecordCount().value, 101);
    QCOMPARE(first.view().sumOfView().value.tenThousandths, 101 * 10000);
    first.view().refresh();
    QCOMPARE(first.view().RecordCount().value, 102);

    RawDatabase raw(m_path);
    QVERIFY(raw.integrityOk());
}

QTEST_GUILESS_MAIN(TestWeighingsView)
#include "tst_weighingsview.moc"
