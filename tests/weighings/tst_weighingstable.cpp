/*
 * Exercises the SQLite-backed weighings table through a Qt Test class whose init gives each test a
 * fresh temporary folder and a database path inside a "db" subfolder that does not exist yet.
 * Tests open the file with WeighingsTable, write with append or appendWeighing, narrow the view
 * with setFilter, and read counts, sums and pages back. A separate RawDatabase connection on the
 * same file inspects schema, triggers and the kept row count, or plants failing triggers. Helpers
 * build rows, pull IDs out of pages, and make the file read-only so that refused writes can be
 * checked to leave rows and counter intact. The snapshot, CSV export and component summary readers
 * are checked to leave the file's bytes and the folder's listing unchanged.
 */
#include "rawdatabase.h"
#include "weighings/componentsummary.h"
#include "weighings/weighingscsvexport.h"
#include "weighings/weighingssnapshot.h"
#include "weighings/weighingstable.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Storing dates that the view filter keys on. Rows stored on May1 and on May2 fall into separate
// views.
const QDate May1(2024, 5, 1);
const QDate May2(2024, 5, 2);

// Fields go in aggregate order: DateTime, Weight, Component, ID, CompDateTime. The default
// weighing time is late on the day before May1, so weighing time and storing date differ. Rows
// built this way still land in the May1 view, which shows that the filter reads CompDateTime and
// not DateTime.
WeighingRow makeRow(qint32 id, int component, QDate stored, double weight,
                    QDateTime dateTime = QDateTime(QDate(2024, 4, 30), QTime(23, 59, 58),
                                                   Qt::UTC)) {
    return WeighingRow{dateTime, weight, component, id, stored};
}

// Keeps page order, so a comparison checks both which rows came back and their order.
QList<qint32> idsOf(const QList<StoredWeighing>& rows) {
    QList<qint32> ids;
    for (const StoredWeighing& r : rows)
        ids << r.row.ID;
    return ids;
}

// Inclusive of last when the step lands on it, and empty when first > last. For example,
// idRange(1, 999, 2) gives 1, 3, …, 999, which is 500 ids.
QList<qint32> idRange(qint32 first, qint32 last, qint32 step = 1) {
    QList<qint32> ids;
    for (qint32 id = first; id <= last; id += step)
        ids << id;
    return ids;
}

// Makes a file read-only; for root, whom file modes do not stop, with the immutable attribute.
// False when this system offers neither.
bool setReadOnly(const QString& path, bool readOnly) {
#ifdef Q_OS_LINUX
    // The path is encoded to the native byte form that the POSIX calls below expect.
    const QByteArray name = QFile::encodeName(path);
    // For other users, the mode bits are enough: 0444 drops every write bit and 0644 gives the
    // owner write again.
    if (geteuid() != 0)
        return chmod(name.constData(), readOnly ? 0444 : 0644) == 0;
    // Root writes through mode bits, so the inode's flags are reached through a descriptor and
    // ioctl instead.
    const int fd = open(name.constData(), O_RDONLY);
    if (fd < 0)
        return false;
    int flags = 0;
    // The flags are read, changed and written back, so only the immutable bit is toggled and other
    // attributes are kept. Setting that bit needs a capability root may lack, and then false lets
    // the caller skip.
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = readOnly ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    // Closed whether or not the ioctls worked, so no descriptor is left open.
    close(fd);
    return ok;
#else
    if (!QFile::setPermissions(path, readOnly ? QFileDevice::ReadOwner
                                              : QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    // Wine run by root maps the attribute to permission bits that root writes through.
    QFile probe(path);
    // Clearing is reported by the permission call alone. Setting counts only if a read-write open
    // really fails, so a test skips rather than running against a file that is still writable.
    return !readOnly || !probe.open(QIODevice::ReadWrite);
#endif
}

} // namespace

// Each private slot is one test. A slot ending in _data supplies the rows for the test of the same
// name.
class TestWeighingsTable : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init before every test function and cleanup after it, so no test sees
    // another's file.
    void init();
    void cleanup();

    void firstOpenCreatesSecondOpens();
    void schemaAndStoredText();
    void openRefusesFilesOfOthers_data();
    void openRefusesFilesOfOthers();
    void createTableNeverOverwrites();

    void viewOfDateAndComponent_data();
    void viewOfDateAndComponent();
    void fixedPointText_data();
    void fixedPointText();
    void sumBeyondFixedPoint_data();
    void sumBeyondFixedPoint();

    void updateLastWeightTouchesOnlyLastRow();
    void deleteRowsByRowid();
    void rowsAtAnyOffset();

    void counterCommittedWithRow_data();
    void counterCommittedWithRow();
    void appendToReadOnlyFileFailsAndKeepsTable();
    void twoInstancesOnOneFile();
    void keptRowCount_rightWhoeverWrites();
    void keptRowCount_earlierVersionsTableCountedOnce();
    void readOnlyOpen_makesAndChangesNothing();
    void readers_readWithoutWriting_data();
    void readers_readWithoutWriting();
    void failures_operatorTextInRussian();
    void fileWhereTheTableFolderShouldBe_toldAtOpen();

private:
    // The parent folder is not made by init. Tests rely on Open making it and on OpenReadOnly
    // leaving it absent.
    QString m_path;
    // Held by pointer so that cleanup can destroy the folder, and every file in it, between tests.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestWeighingsTable::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    // Without a valid temporary folder, every path below would point nowhere, so the test stops
    // here.
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(QStringLiteral("db/weights_data.DB"));
}

void TestWeighingsTable::cleanup() {
    // QTemporaryDir removes its folder and contents when destroyed. A file left immutable would
    // stop that, hence the scope guards that restore writability.
    m_dir.reset();
}

void TestWeighingsTable::firstOpenCreatesSecondOpens() {
    {
        // The inner scope destroys this instance before the second one opens, so the appended row
        // must really be in the file.
        WeighingsTable table(m_path);
        QVERIFY(!table.Exists());
        const OpenResult opened = table.Open();
        QVERIFY2(opened.ok(), qPrintable(opened.error));
        // Created is reported only when the table did not exist; the kept count starts at zero.
        QCOMPARE(opened.value, OpenOutcome::Created);
        QVERIFY(table.Exists());
        QCOMPARE(table.totalRowCount().value, 0);
        QVERIFY(table.append(makeRow(1, 1, May1, 2.5)).ok());
    }
    WeighingsTable again(m_path);
    QVERIFY(again.Exists());
    const OpenResult opened = again.Open();
    QVERIFY2(opened.ok(), qPrintable(opened.error));
    // The same file opened again reports Opened and shows the one row written before.
    QCOMPARE(opened.value, OpenOutcome::Opened);
    QCOMPARE(again.totalRowCount().value, 1);
}

void TestWeighingsTable::schemaAndStoredText() {
    {
        WeighingsTable table(m_path);
        QVERIFY(table.Open().ok());
        // A float widened to double is stored as REAL and later compared exactly, so nothing may
        // round it through text.
        QVERIFY(table
                    .append(makeRow(7, 3, QDate(2024, 3, 1), static_cast<double>(0.1f),
                                    QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58), Qt::UTC)))
                    .ok());
        // zeroWeighingDateTime is stored as the text checked below for stored[1].
        QVERIFY(table.append(makeRow(8, 16, QDate(2024, 3, 1), 5, zeroWeighingDateTime())).ok());
    }
    RawDatabase raw(m_path);
    QList<QVariantList> columns;
    for (const QVariantList& c : raw.rows(QStringLiteral("PRAGMA table_info(weights_data)")))
        columns << QVariantList{c.at(1), c.at(2)};
    const QList<QVariantList> expected{{"DateTime", "TEXT"},
                                       {"Weight", "REAL"},
                                       {"Component", "INTEGER"},
                                       {"ID", "INTEGER"},
                                       {"CompDateTime", "TEXT"}};
    // Both the order and the declared types of the five columns must match.
    QCOMPARE(columns, expected);

    // The filter's index, on the storing date and then the component.
    const QList<QVariantList> indexes = raw.rows(QStringLiteral("PRAGMA index_list(weights_data)"));
    // Exactly one index exists, so the one name taken from index_list is the filter's.
    QCOMPARE(indexes.size(), 1);
    QStringList indexed;
    // index_list gives the index name in field 1. index_info gives each indexed column's name in
    // field 2, in key order.
    for (const QVariantList& c :
         raw.rows(QStringLiteral("PRAGMA index_info(%1)").arg(indexes.first().at(1).toString())))
        indexed << c.at(2).toString();
    QCOMPARE(indexed, QStringList({"CompDateTime", "Component"}));

    const QList<QVariantList> stored = raw.rows(QStringLiteral(
        "SELECT DateTime, typeof(DateTime), Weight, typeof(Weight), Component, typeof(Component), "
        "ID, CompDateTime FROM weights_data ORDER BY rowid"));
    QCOMPARE(stored.size(), 2);
    // DateTime is stored as text without a zone. CompDateTime holds the storing date at midnight.
    // typeof shows each value's storage class, not the declared type.
    QCOMPARE(stored[0], (QVariantList{"2024-02-29 23:59:58", "text", static_cast<double>(0.1f),
                                      "real", 3, "integer", 7, "2024-03-01 00:00:00"}));
    QCOMPARE(stored[1].at(0), QVariant("1899-12-30 00:00:00"));
    QCOMPARE(stored[1].at(3), QVariant("real"));
    QCOMPARE(stored[1].at(4), QVariant(16));
    // Open leaves the file in WAL journal mode.
    QCOMPARE(raw.scalar(QStringLiteral("PRAGMA journal_mode")), QVariant("wal"));
    QVERIFY(raw.integrityOk());

    // The number of rows, kept by triggers of the file.
    QCOMPARE(raw.scalar(QStringLiteral("SELECT row_count FROM kdm_row_count WHERE id = 1")),
             QVariant(2));
    // Exactly two triggers exist, one for inserts and one for deletes, and nothing else of that
    // type.
    QCOMPARE(raw.rows(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'trigger' "
                                     "ORDER BY name")),
             (QList<QVariantList>{{"kdm_row_count_delete"}, {"kdm_row_count_insert"}}));
}

void TestWeighingsTable::openRefusesFilesOfOthers_data() {
    // A row gives either raw bytes or statements run through RawDatabase on an empty file, not
    // both.
    QTest::addColumn<QByteArray>("content"); // bytes of the file, or
    QTest::addColumn<QString>("schema");     // statements that make it
    QTest::addColumn<bool>("opens");
    QTest::addColumn<OpenFault>("fault");

    // A zero-byte file is taken as a creation that was cut short, so Open builds the table in it
    // and reports Created.
    QTest::newRow("empty file: a creation cut short")
        << QByteArray() << QString() << true << OpenFault::None;
    // sizeof minus one drops the literal's closing NUL. Passing the length keeps the embedded zero
    // bytes that a C-string copy would cut off.
    static const char paradox[] = "\x05\x0b\x00\x00\x00\x08\x00\x00 Paradox table bytes";
    QTest::newRow("not a database (a table of another engine)")
        << QByteArray(paradox, sizeof paradox - 1) << QString() << false << OpenFault::NotADatabase;
    // A valid SQLite file without weights_data is refused as ForeignFile.
    QTest::newRow("database of something else")
        << QByteArray() << QStringLiteral("CREATE TABLE customers (name TEXT)") << false
        << OpenFault::ForeignFile;
    // A weights_data table whose columns differ from the five expected ones is refused as
    // ForeignColumns.
    QTest::newRow("weights_data with other columns")
        << QByteArray()
        << QStringLiteral("CREATE TABLE weights_data (DateTime TEXT, Weight REAL, ID INTEGER)")
        << false << OpenFault::ForeignColumns;
}

void TestWeighingsTable::openRefusesFilesOfOthers() {
    QFETCH(QByteArray, content);
    QFETCH(QString, schema);
    QFETCH(bool, opens);
    QFETCH(OpenFault, fault);

    // The db folder must exist before QFile can write the file into it.
    QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
    {
        // The inner scope closes the file before SQLite opens it.
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // RawDatabase::exec returns an empty string on success, which is what the comparison checks.
    if (!schema.isEmpty()) {
        RawDatabase raw(m_path);
        QCOMPARE(raw.exec(schema), QString());
    }
    // The bytes are taken before Open, so a refusal can be shown to change nothing.
    const QByteArray before = [this] {
        QFile file(m_path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();

    WeighingsTable table(m_path);
    const OpenResult opened = table.Open();
    QCOMPARE(opened.ok(), opens);
    QCOMPARE(opened.fault, fault);
    // Only the empty-file row opens; it must then accept a write.
    if (opens) {
        QCOMPARE(opened.value, OpenOutcome::Created);
        QVERIFY(table.append(makeRow(1, 1, May1, 1)).ok());
        return;
    }
    // Both the log error and the operator text name the file in native separators.
    QVERIFY(opened.error.contains(QDir::toNativeSeparators(m_path)));
    // The operator is told which file and why, in Russian.
    const QString text = tableOpenFailureText(m_path, opened.fault);
    QVERIFY(text.contains(QDir::toNativeSeparators(m_path)));
    QVERIFY(text.contains(QStringLiteral("Причина: ")));
    // After a refused open, the table stays closed and rejects writes instead of making its schema
    // in the file.
    QVERIFY(!table.isOpen());
    QVERIFY(!table.append(makeRow(1, 1, May1, 1)).ok());
    QFile file(m_path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Byte-for-byte equal: the refused open wrote nothing, not even a journal mode change.
    QCOMPARE(file.readAll(), before);
}

void TestWeighingsTable::createTableNeverOverwrites() {
    WeighingsTable table(m_path);
    QVERIFY(table.Open().ok());
    QVERIFY(table.append(makeRow(1, 1, May1, 1)).ok());
    // CreateTable on a file that already holds the table fails, naming the file, and leaves the
    // row in place.
    const TableStatus created = table.CreateTable();
    QVERIFY(!created.ok());
    QVERIFY(created.error.contains(QDir::toNativeSeparators(m_path)));
    QCOMPARE(table.totalRowCount().value, 1);
}

void TestWeighingsTable::viewOfDateAndComponent_data() {
    QTest::addColumn<bool>("filtered");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<int>("component");
    QTest::addColumn<QList<qint32>>("ids");
    QTest::addColumn<QString>("sum");

    // In ten-thousandths the three weights are 1000 + 2000 + 1 = 3001, shown as "0.3001". A sum of
    // the widened doubles would carry binary noise.
    QTest::newRow("date and component, 0.1 + 0.2 + 0.0001 in fixed point")
        << true << May1 << 1 << QList<qint32>{1, 2, 5} << "0.3001";
    QTest::newRow("other component, same date") << true << May1 << 2 << QList<qint32>{3} << "5.5";
    QTest::newRow("other date, same component") << true << May2 << 1 << QList<qint32>{4} << "1.25";
    // Component 16 is kept as stored, and a negative weight keeps its sign in the text.
    QTest::newRow("negative weight") << true << May1 << 16 << QList<qint32>{6} << "-2.5";
    // An empty view sums to "0", not an empty string.
    QTest::newRow("date with nothing stored")
        << true << QDate(2024, 5, 3) << 1 << QList<qint32>{} << "0";
    // All six rows: 0.3001 + 5.5 + 1.25 + (−2.5) = 4.5501.
    QTest::newRow("no filter: every row")
        << false << QDate() << 0 << QList<qint32>{1, 2, 3, 4, 5, 6} << "4.5501";
}

void TestWeighingsTable::viewOfDateAndComponent() {
    QFETCH(bool, filtered);
    QFETCH(QDate, date);
    QFETCH(int, component);
    QFETCH(QList<qint32>, ids);
    QFETCH(QString, sum);

    WeighingsTable table(m_path);
    QVERIFY(table.Open().ok());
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
        QVERIFY(table.append(row).ok());

    // Without setFilter, the view stays as Open left it and shows every row.
    if (filtered)
        table.setFilter(date, component);
    // RecordCount counts the rows of the view, not of the whole table.
    QCOMPARE(table.RecordCount().value, ids.size());
    const TableResult<WeightSum> total = table.sumOfView();
    QVERIFY2(total.ok(), qPrintable(total.error));
    // Every sum here fits the fixed-point range, so the text comes from ten-thousandths.
    QVERIFY(total.value.fits);
    QCOMPARE(weightSumText(total.value), sum);

    // A page of 100 covers every row of each view at once.
    const TableResult<QList<StoredWeighing>> view = table.rowsOfView(0, 100);
    QVERIFY2(view.ok(), qPrintable(view.error));
    // Rows come back in insertion order.
    QCOMPARE(idsOf(view.value), ids);
    for (const StoredWeighing& stored : view.value) {
        // IDs run 1 to 6 in list order, so ID − 1 finds the row that was written. Each field, the
        // double weight included, must come back exactly.
        const WeighingRow& expected = rows.at(stored.row.ID - 1);
        QCOMPARE(stored.row.DateTime, expected.DateTime);
        QCOMPARE(stored.row.Weight, expected.Weight);
        QCOMPARE(stored.row.Component, expected.Component);
        QCOMPARE(stored.row.CompDateTime, expected.CompDateTime);
    }
}

void TestWeighingsTable::fixedPointText_data() {
    QTest::addColumn<qint64>("tenThousandths");
    QTest::addColumn<QString>("decimalPoint");
    QTest::addColumn<QString>("text");

    // Trailing fractional zeros and a bare decimal point are dropped, so 10000 gives "1".
    QTest::newRow("zero") << qint64(0) << "."
                          << "0";
    QTest::newRow("whole") << qint64(10000) << "."
                           << "1";
    QTest::newRow("trailing zeros dropped") << qint64(1234500) << "."
                                            << "123.45";
    QTest::newRow("smallest step") << qint64(1) << "."
                                   << "0.0001";
    QTest::newRow("negative below one") << qint64(-3000) << "."
                                        << "-0.3";
    QTest::newRow("system separator") << qint64(12500) << ","
                                      << "1,25";
    // 123456789012345 ten-thousandths is 12345678901.2345: 15 significant digits, shown in full.
    QTest::newRow("15 significant digits kept") << qint64(123456789012345) << "."
                                                << "12345678901.2345";
    // 1234567890123.4567 has 17 significant digits; rounded to 15 it gives 1234567890123.46.
    QTest::newRow("16 digits: last rounded") << qint64(12345678901234567) << "."
                                             << "1234567890123.46";
    // 9999999999999.9996 rounds up to 15 digits, the carry runs through every 9, and the text is
    // 10000000000000.
    QTest::newRow("rounding carries") << qint64(99999999999999996) << "."
                                      << "10000000000000";
    // The qint64 maximum is 922337203685477.5807 in units, which rounds to the 15 digits
    // 922337203685478.
    QTest::newRow("largest") << std::numeric_limits<qint64>::max() << "."
                             << "922337203685478";
    // The minimum's magnitude has no positive qint64, and its text mirrors the maximum's with a
    // minus sign.
    QTest::newRow("smallest") << std::numeric_limits<qint64>::min() << "."
                              << "-922337203685478";
}

void TestWeighingsTable::fixedPointText() {
    QFETCH(qint64, tenThousandths);
    QFETCH(QString, decimalPoint);
    QFETCH(QString, text);
    // The first character of the column is passed as the separator, so the comma row checks a
    // system separator other than a point.
    QCOMPARE(::fixedPointText(tenThousandths, decimalPoint.at(0)), text);
}

void TestWeighingsTable::sumBeyondFixedPoint_data() {
    QTest::addColumn<QList<double>>("weights");
    QTest::addColumn<bool>("fits");
    QTest::addColumn<QString>("sum");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A NaN weight adds nothing: the sum is 0.5 and still fits.
    QTest::newRow("NaN from the line counts as nothing")
        << QList<double>{nan, 0.5} << true << "0.5";
    // With one weight out of range, fits turns false and the text is the double sum. The added 1
    // vanishes in double precision.
    QTest::newRow("one absurd weight") << QList<double>{1e30, 1} << false << "1e+30";
    // Each weight is 9.1e18 ten-thousandths, below the qint64 maximum of about 9.22e18. Their sum,
    // 1.82e19, is not, so fits is false.
    QTest::newRow("each fits, their sum does not")
        << QList<double>{9.1e14, 9.1e14} << false << "1.82e+15";
    // An infinite weight makes the sum infinite, shown as "inf".
    QTest::newRow("infinity") << QList<double>{std::numeric_limits<double>::infinity()} << false
                              << "inf";
}

void TestWeighingsTable::sumBeyondFixedPoint() {
    QFETCH(QList<double>, weights);
    QFETCH(bool, fits);
    QFETCH(QString, sum);

    WeighingsTable table(m_path);
    QVERIFY(table.Open().ok());
    // Every row has ID 1: duplicate IDs are stored, and RecordCount counts rows, not distinct IDs.
    for (const double weight : weights)
        QVERIFY(table.append(makeRow(1, 1, May1, weight)).ok());
    table.setFilter(May1, 1);
    const TableResult<WeightSum> total = table.sumOfView();
    QVERIFY2(total.ok(), qPrintable(total.error));
    QCOMPARE(total.value.fits, fits);
    QCOMPARE(weightSumText(total.value), sum);
    QCOMPARE(table.RecordCount().value, weights.size());
}

void TestWeighingsTable::updateLastWeightTouchesOnlyLastRow() {
    WeighingsTable table(m_path);
    QVERIFY(table.Open().ok());
    // On an empty table the call succeeds but reports false, since there is no row to change.
    const TableResult<bool> onEmpty = table.updateLastWeight(9);
    QVERIFY(onEmpty.ok());
    QVERIFY(!onEmpty.value);
    QVERIFY(!table.lastRow().value.has_value());

    QVERIFY(table.append(makeRow(1, 1, May1, 1)).ok());
    QVERIFY(table.append(makeRow(2, 1, May1, 2)).ok());
    QVERIFY(table.append(makeRow(3, 4, May2, 3)).ok());
    // The view shows other rows: the last row of the whole table is changed all the same.
    table.setFilter(May1, 1);
    // The view holds weights 1 and 2, so 3 is 30000 ten-thousandths.
    QCOMPARE(table.sumOfView().value.tenThousandths, 30000);

    // The last row is ID 3, outside the view, so the view's sum stays at 30000.
    const TableResult<bool> updated = table.updateLastWeight(7.25);
    QVERIFY(updated.ok());
    QVERIFY(updated.value);
    QCOMPARE(table.sumOfView().value.tenThousandths, 30000);
    const std::optional<LastWeighing> last = table.lastRow().value;
    QVERIFY(last.has_value());
    QCOMPARE(last->ID, 3);
    QCOMPARE(last->Weight, 7.25);

    // clearFilter brings back every row in insertion order, with only the last weight changed.
    table.clearFilter();
    QList<double> weights;
    for (const StoredWeighing& r : table.rowsOfView(0, 10).value)
        weights << r.row.Weight;
    QCOMPARE(weights, (QList<double>{1, 2, 7.25}));
}

void TestWeighingsTable::deleteRowsByRowid() {
    WeighingsTable table(m_path);
    QVERIFY(table.Open().ok());
    for (qint32 id = 1; id <= 5; ++id)
        QVERIFY(table.append(makeRow(id, 1, May1, id)).ok());
    table.setFilter(May1, 1);
    // The page carries each row's rowid, which deleteRows takes.
    const QList<StoredWeighing> before = table.rowsOfView(0, 10).value;
    QCOMPARE(before.size(), 5);

    // A rowid already gone counts for nothing.
    const TableResult<int> deleted =
        table.deleteRows({before[1].rowid, before[3].rowid, before[3].rowid + 1000});
    QVERIFY2(deleted.ok(), qPrintable(deleted.error));
    QCOMPARE(deleted.value, 2);
    QCOMPARE(table.RecordCount().value, 3);
    QCOMPARE(idsOf(table.rowsOfView(0, 10).value), (QList<qint32>{1, 3, 5}));
    // The remaining weights 1 + 3 + 5 give "9".
    QCOMPARE(weightSumText(table.sumOfView().value), QStringLiteral("9"));
    // The kept total count drops with the deletion as well.
    QCOMPARE(table.totalRowCount().value, 3);
    // The last row is still the one appended last.
    QVERIFY(table.append(makeRow(6, 2, May1, 6)).ok());
    // lastRow follows the latest append even though component 2 is outside the view.
    QCOMPARE(table.lastRow().value->ID, 6);
}

void TestWeighingsTable::rowsAtAnyOffset() {
    WeighingsTable table(m_path);
    QVERIFY(table.Open().ok());
    // Component 1 and 2 alternate: the view of component 1 holds every other row.
    QVERIFY(table.append(makeRow(0, 9, May2, 0)).ok());
    for (qint32 id = 1; id <= 1000; ++id)
        QVERIFY(table.append(makeRow(id, 2 - id % 2, May1, id)).ok());

    for (const bool filtered : {true, false}) {
        if (filtered)
            table.setFilter(May1, 1);
        else
            table.clearFilter();
        // Filtered: IDs 1, 3, …, 999 (500 rows). Unfiltered: IDs 0 to 1000 (1001 rows), in
        // insertion order.
        const QList<qint32> all = filtered ? idRange(1, 999, 2) : idRange(0, 1000);
        QCOMPARE(table.RecordCount().value, all.size());

        // Out of order, so that seeks go forward and backward from known rows and from the ends.
        const QList<QPair<qint64, int>> requests{{0, 40},   {460, 40},  {250, 40}, {290, 40},
                                                 {210, 40}, {480, 100}, {499, 1},  {3, 7},
                                                 {248, 5},  {-1, 5},    {10000, 5}};
        // Each request is checked against a plain slice of the expected list.
        for (const auto& [offset, limit] : requests) {
            const TableResult<QList<StoredWeighing>> page = table.rowsOfView(offset, limit);
            QVERIFY2(page.ok(), qPrintable(page.error));
            // mid clamps at the end: offset 480 with limit 100 in the filtered view gives 20 IDs,
            // and offset 10000 gives none. A negative offset must also give nothing, so it is set
            // explicitly.
            const QList<qint32> expected = offset < 0 ? QList<qint32>{} : all.mid(offset, limit);
            QCOMPARE(idsOf(page.value), expected);
        }
    }

    // A deletion moves the rows after it; an append adds one at the end.
    table.setFilter(May1, 1);
    // In the filtered view, position p holds ID 2p + 1, so offset 300 starts at 601.
    QCOMPARE(idsOf(table.rowsOfView(300, 3).value), (QList<qint32>{601, 603, 605}));
    // Position 5 holds ID 11.
    const qint64 rowidOf11 = table.rowsOfView(5, 1).value.first().rowid;
    QCOMPARE(table.deleteRows({rowidOf11}).value, 1);
    // With 11 gone, every later position moves up one, and offset 300 now starts at 603.
    QCOMPARE(idsOf(table.rowsOfView(300, 3).value), (QList<qint32>{603, 605, 607}));
    QVERIFY(table.append(makeRow(1001, 1, May1, 1)).ok());
    // 500 rows, less the deleted one, plus the appended one, is 500 again.
    QCOMPARE(table.RecordCount().value, 500);
    // From position 5 on, ID is 2p + 3: 497 gives 997, 498 gives 999, and the new row is at 499.
    // Only three rows exist past 496.
    QCOMPARE(idsOf(table.rowsOfView(497, 5).value), (QList<qint32>{997, 999, 1001}));
}

void TestWeighingsTable::counterCommittedWithRow_data() {
    QTest::addColumn<QString>("failingTable");
    // A trigger makes the write to one of the two tables fail, as a full disk would, after or
    // before the other one was written inside the same transaction.
    QTest::newRow("counter write fails after the row went in") << "kdm_state";
    // The trigger on weights_data makes the row write itself fail.
    QTest::newRow("row write fails") << "weights_data";
}

void TestWeighingsTable::counterCommittedWithRow() {
    QFETCH(QString, failingTable);

    WeighingsTable table(m_path);
    QVERIFY(table.Open().ok());
    // Before any appendWeighing, no counter is stored, and the result is nullopt rather than zero.
    QCOMPARE(table.storedCounter().value, std::nullopt);
    // appendWeighing stores the row and the counter value together.
    QVERIFY(table.appendWeighing(makeRow(41, 1, May1, 1), 41).ok());
    QCOMPARE(table.storedCounter().value, 41u);
    // The terminal's counter went back.
    QVERIFY(table.setStoredCounter(12).ok());
    QCOMPARE(table.storedCounter().value, 12u);
    QVERIFY(table.appendWeighing(makeRow(13, 1, May1, 2), 13).ok());

    {
        RawDatabase raw(m_path);
        // Triggers are added for both INSERT and UPDATE, so the failing table is refused whichever
        // statement the write uses.
        for (const QString event : {"INSERT", "UPDATE"}) {
            QCOMPARE(raw.exec(QStringLiteral("CREATE TRIGGER fail_%1 BEFORE %1 ON %2 "
                                             "BEGIN SELECT RAISE(ABORT, 'disk full'); END")
                                  .arg(event, failingTable)),
                     QString());
        }
    }
    // RAISE(ABORT) ends the statement with the given text, which the error must carry along with
    // the path.
    const TableResult<qint64> failed = table.appendWeighing(makeRow(14, 1, May1, 3), 14);
    QVERIFY(!failed.ok());
    QVERIFY(failed.error.contains(QDir::toNativeSeparators(m_path)));
    QVERIFY(failed.error.contains(QStringLiteral("disk full")));
    // In both rows the counter stays at 13 and the count at 2: the row and the counter are kept or
    // dropped together.
    QCOMPARE(table.storedCounter().value, 13u);
    QCOMPARE(table.totalRowCount().value, 2);
    QCOMPARE(table.lastRow().value->ID, 13);

    RawDatabase raw(m_path);
    QVERIFY(raw.integrityOk());
}

void TestWeighingsTable::appendToReadOnlyFileFailsAndKeepsTable() {
    {
        WeighingsTable table(m_path);
        QVERIFY(table.Open().ok());
        // Two weighings leave the stored counter at 2.
        QVERIFY(table.appendWeighing(makeRow(1, 1, May1, 1.5), 1).ok());
        QVERIFY(table.appendWeighing(makeRow(2, 1, May1, 2.5), 2).ok());
    }
    if (!setReadOnly(m_path, true))
        QSKIP("this system cannot make the file read-only for the user running the test");
    // The guard restores writability even when a check returns early, so the temporary folder can
    // still be removed.
    const auto writable = qScopeGuard([this] { setReadOnly(m_path, false); });

    {
        WeighingsTable table(m_path);
        // Readable: the view works, every change is refused with the reason.
        const OpenResult opened = table.Open();
        QVERIFY2(opened.ok(), qPrintable(opened.error));
        table.setFilter(May1, 1);
        QCOMPARE(table.RecordCount().value, 2);
        // The view still reads: 1.5 + 2.5 = 4.
        QCOMPARE(weightSumText(table.sumOfView().value), QStringLiteral("4"));
        // Each write path is tried. Every error must name the file and carry SQLite's "readonly"
        // text.
        for (const QString& error :
             {table.appendWeighing(makeRow(3, 1, May1, 9), 3).error,
              table.append(makeRow(3, 1, May1, 9)).error, table.setStoredCounter(3).error,
              table.updateLastWeight(9).error, table.deleteRows({1}).error}) {
            QVERIFY2(error.contains(QDir::toNativeSeparators(m_path)), qPrintable(error));
            QVERIFY2(error.contains(QStringLiteral("readonly")), qPrintable(error));
        }
        // The refused appendWeighing left the counter at 2.
        QCOMPARE(table.storedCounter().value, 2u);
    }

    // Writability is restored before the writable reopen; the guard's later call does the same
    // again.
    setReadOnly(m_path, false);
    WeighingsTable table(m_path);
    QVERIFY(table.Open().ok());
    QCOMPARE(table.totalRowCount().value, 2);
    QCOMPARE(table.storedCounter().value, 2u);
    // The last row is still the second weighing, with nothing of the refused writes.
    QCOMPARE(table.lastRow().value->Weight, 2.5);
    RawDatabase raw(m_path);
    QVERIFY(raw.integrityOk());
}

void TestWeighingsTable::twoInstancesOnOneFile() {
    WeighingsTable first(m_path);
    WeighingsTable second(m_path);
    // The first instance makes the table; the second finds it and reports Opened.
    QCOMPARE(first.Open().value, OpenOutcome::Created);
    QCOMPARE(second.Open().value, OpenOutcome::Opened);

    first.setFilter(May1, 1);
    // The first instance's view is read before any row exists.
    QCOMPARE(first.RecordCount().value, 0);
    for (qint32 id = 1; id <= 100; ++id) {
        // Odd IDs go through first and even ones through second, each with counter equal to its
        // ID.
        WeighingsTable& table = id % 2 ? first : second;
        const TableResult<qint64> stored = table.appendWeighing(makeRow(id, 1, May1, 1), id);
        QVERIFY2(stored.ok(), qPrintable(stored.error));
    }
    // Both instances read 100, so the counter is read from the file, not kept per instance.
    QCOMPARE(second.storedCounter().value, 100u);
    QCOMPARE(first.storedCounter().value, 100u);
    QCOMPARE(first.totalRowCount().value, 100);

    // The view of one instance takes in the rows of the other when it is read again.
    QCOMPARE(second.append(makeRow(101, 1, May1, 1)).ok(), true);
    // refresh makes the first instance read its view again, taking in rows the other one wrote.
    first.refresh();
    QCOMPARE(first.RecordCount().value, 101);
    QCOMPARE(idsOf(first.rowsOfView(0, 200).value), idRange(1, 101));
    QCOMPARE(first.sumOfView().value.tenThousandths, 101 * 10000);
    // Until then it keeps the rows it has read, so positions stay put under the grid.
    QVERIFY(second.append(makeRow(102, 1, May1, 1)).ok());
    QCOMPARE(first.RecordCount().value, 101);
    QCOMPARE(first.sumOfView().value.tenThousandths, 101 * 10000);
    first.refresh();
    QCOMPARE(first.RecordCount().value, 102);

    RawDatabase raw(m_path);
    QVERIFY(raw.integrityOk());
}

// The row count is kept in the file by its own triggers, so every writer keeps it right: the store,
// another instance, and a program that knows nothing of it (plain INSERT and DELETE, as an earlier
// version writes).
void TestWeighingsTable::keptRowCount_rightWhoeverWrites() {
    WeighingsTable table(m_path);
    QVERIFY(table.Open().ok());
    WeighingsTable other(m_path);
    QVERIFY(other.Open().ok());
    RawDatabase raw(m_path);
    // counted is the true row count; kept is what the triggers maintain. The two must agree.
    const auto counted = [&raw] {
        return raw.scalar(QStringLiteral("SELECT count(*) FROM weights_data")).toLongLong();
    };
    const auto kept = [&raw] {
        return raw.scalar(QStringLiteral("SELECT row_count FROM kdm_row_count")).toLongLong();
    };

    for (qint32 id = 1; id <= 3; ++id)
        QVERIFY(table.appendWeighing(makeRow(id, 1, May1, id), quint32(id)).ok());
    QVERIFY(other.append(makeRow(4, 2, May1, 4)).ok());
    // Plain inserts through RawDatabase bypass WeighingsTable, yet the insert trigger still counts
    // them.
    for (int i = 0; i < 2; ++i)
        QCOMPARE(raw.exec(QStringLiteral("INSERT INTO weights_data (DateTime, Weight, Component, "
                                         "ID, CompDateTime) VALUES ('2024-05-01 10:00:00', 1, 3, "
                                         "5, '2024-05-01 00:00:00')")),
                 QString());
    // 3 appendWeighing rows + 1 append + 2 plain inserts = 6.
    QCOMPARE(kept(), 6);
    QCOMPARE(table.totalRowCount().value, 6);
    table.clearFilter();
    QCOMPARE(table.RecordCount().value, 6);

    // Removes the two component 3 rows, leaving 4.
    QCOMPARE(raw.exec(QStringLiteral("DELETE FROM weights_data WHERE Component = 3")), QString());
    table.setFilter(May1, 1);
    // The first row of the May1/1 view (ID 1) is deleted through the other instance, leaving 3.
    QCOMPARE(other.deleteRows({table.rowsOfView(0, 1).value.first().rowid}).value, 1);
    QCOMPARE(table.totalRowCount().value, 3);
    QCOMPARE(kept(), counted());
    // A statement that empties the table is counted row by row too.
    QCOMPARE(raw.exec(QStringLiteral("DELETE FROM weights_data")), QString());
    QCOMPARE(other.totalRowCount().value, 0);
    QVERIFY(raw.integrityOk());
}

// A table made by an earlier version has no kept count: the first open counts its rows once, in
// one transaction with the triggers; later opens trust what is kept. A count left half made
// (a trigger missing) is made anew.
void TestWeighingsTable::keptRowCount_earlierVersionsTableCountedOnce() {
    {
        QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
        RawDatabase raw(m_path);
        // The earlier schema has weights_data and kdm_state but no kdm_row_count and no triggers.
        // The recursive CTE inserts 1000 rows with weight and ID both equal to i.
        for (const char* sql :
             {"CREATE TABLE weights_data (DateTime TEXT, Weight REAL, Component INTEGER, ID "
              "INTEGER, CompDateTime TEXT)",
              "CREATE TABLE kdm_state (id INTEGER PRIMARY KEY CHECK (id = 1), stored_counter "
              "INTEGER NOT NULL)",
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
              "INSERT INTO weights_data SELECT '2024-05-01 10:00:00', i, 1, i, "
              "'2024-05-01 00:00:00' FROM n"})
            QCOMPARE(raw.exec(QString::fromLatin1(sql)), QString());
    }
    {
        WeighingsTable table(m_path);
        // The table already exists, so the outcome is Opened, yet the count is built during this
        // open.
        QCOMPARE(table.Open().value, OpenOutcome::Opened);
        // The first open counted the 1000 rows.
        QCOMPARE(table.totalRowCount().value, 1000);
        QVERIFY(table.append(makeRow(1001, 1, May1, 1)).ok());
        QCOMPARE(table.totalRowCount().value, 1001);
    }
    RawDatabase raw(m_path);
    // Whatever is kept is what the next open shows: it does not count again.
    QCOMPARE(raw.exec(QStringLiteral("UPDATE kdm_row_count SET row_count = 5")), QString());
    {
        WeighingsTable table(m_path);
        QVERIFY(table.Open().ok());
        QCOMPARE(table.totalRowCount().value, 5);
    }
    // With one trigger dropped, the next open treats the count as half made, counts again and
    // finds 1001.
    QCOMPARE(raw.exec(QStringLiteral("DROP TRIGGER kdm_row_count_delete")), QString());
    WeighingsTable table(m_path);
    QVERIFY(table.Open().ok());
    QCOMPARE(table.totalRowCount().value, 1001);
    // Rowids 1 and 2 are the first CTE rows. The drop to 999 shows the delete trigger was made
    // again.
    QCOMPARE(table.deleteRows({1, 2}).value, 2);
    QCOMPARE(table.totalRowCount().value, 999);
    QVERIFY(raw.integrityOk());
}

// The read-only connection (the sum worker's) reads a table as it is and changes nothing: no file,
// folder, table, index or kept count is made, and every change is refused.
void TestWeighingsTable::readOnlyOpen_makesAndChangesNothing() {
    WeighingsTable missing(m_path);
    // A missing file fails to open read-only, and not even its folder is created.
    QVERIFY(!missing.OpenReadOnly().ok());
    QVERIFY(!QFileInfo::exists(QFileInfo(m_path).absolutePath()));

    QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
    {
        QFile empty(m_path);
        QVERIFY(empty.open(QIODevice::WriteOnly));
    }
    WeighingsTable emptyTable(m_path);
    // A zero-byte file is refused as ForeignFile here, unlike Open, and stays zero bytes.
    QCOMPARE(emptyTable.OpenReadOnly().fault, OpenFault::ForeignFile);
    QCOMPARE(QFileInfo(m_path).size(), 0);
    // Removed so that RawDatabase starts a fresh file with the earlier-version table.
    QVERIFY(QFile::remove(m_path));

    {
        RawDatabase raw(m_path);
        QCOMPARE(raw.exec(QStringLiteral("CREATE TABLE weights_data (DateTime TEXT, Weight REAL, "
                                         "Component INTEGER, ID INTEGER, CompDateTime TEXT)")),
                 QString());
        QCOMPARE(raw.exec(QStringLiteral("INSERT INTO weights_data VALUES ('2024-05-01 10:00:00', "
                                         "2.5, 1, 7, '2024-05-01 00:00:00')")),
                 QString());
    }
    // Lists every schema object, so the before and after comparison shows no index, trigger or
    // table was added.
    const auto objects = [this] {
        RawDatabase raw(m_path);
        return raw.rows(QStringLiteral("SELECT type, name FROM sqlite_master ORDER BY name"));
    };
    const QList<QVariantList> before = objects();
    WeighingsTable reader(m_path);
    const OpenResult opened = reader.OpenReadOnly();
    QVERIFY2(opened.ok(), qPrintable(opened.error));
    // The table's one row is read as it is: counted and summed without a kept count.
    QCOMPARE(reader.totalRowCount().value, 1);
    reader.setFilter(May1, 1);
    QCOMPARE(weightSumText(reader.sumOfView().value), QStringLiteral("2.5"));
    // The write is refused with the operator text for a weighing that could not be stored.
    const TableResult<qint64> refused = reader.appendWeighing(makeRow(8, 1, May1, 1), 8);
    QVERIFY(!refused.ok());
    QVERIFY2(refused.message.contains(QStringLiteral("не удалось сохранить отвес")),
             qPrintable(refused.message));
    // The reader is closed before its connection could hide changes in the comparison.
    reader.Close();
    QCOMPARE(objects(), before);
}

void TestWeighingsTable::readers_readWithoutWriting_data() {
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("a table of an earlier version") << false;
    QTest::newRow("a file that cannot be written") << true;
}

// The report's snapshot, the CSV export and the period summary read on threads of their own: they
// read a file that cannot be written, and make nothing in one that can (no journal mode, index or
// kept row count: those are the program's own connection's to make).
void TestWeighingsTable::readers_readWithoutWriting() {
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
    // The folder's file list is recorded, so no journal or WAL side file may remain afterwards.
    const QStringList files = QDir(QFileInfo(m_path).absolutePath()).entryList(QDir::Files);
    if (readOnly && !setReadOnly(m_path, true))
        QSKIP("this system cannot make the file read-only for the user running the test");
    const auto writable = qScopeGuard([this, readOnly] {
        if (readOnly)
            setReadOnly(m_path, false);
    });

    // The snapshot sees the two component 1 rows: 2.5 + 1.25 = 3.75.
    auto snapshot = WeighingsSnapshot::take(m_path, ViewFilter{May1, 1});
    QVERIFY2(snapshot.ok(), qPrintable(snapshot.error));
    QCOMPARE(snapshot.value->count(), 2);
    QCOMPARE(weightSumText(snapshot.value->sum()), QStringLiteral("3.75"));
    QCOMPARE(snapshot.value->rows(0, 10).value.size(), 2);

    CsvExportProgress progress;
    // With this filter, all three rows of May1 are written to the export file.
    const CsvExportOutcome exported = exportWeighingsCsv(
        m_path, {May1, May1, 0}, m_dir->filePath(QStringLiteral("export.csv")), progress);
    QVERIFY2(exported.result == CsvExportOutcome::Result::Written, qPrintable(exported.error));
    QCOMPARE(exported.rows, 3);

    // The summary covers all three rows: 2.5 + 1.25 + 4 = 7.75.
    const TableResult<ComponentSummary> summary = summarizeComponents(m_path, May1, May1);
    QVERIFY2(summary.ok(), qPrintable(summary.error));
    QCOMPARE(summary.value.count, 3);
    QCOMPARE(weightSumText(summary.value.total), QStringLiteral("7.75"));

    // The snapshot is released before the comparison, so no connection of its own stays open on
    // the file.
    snapshot.value.reset();
    // Bytes and file list are unchanged, whether or not the file could be written.
    QCOMPARE(bytes(), before);
    QCOMPARE(QDir(QFileInfo(m_path).absolutePath()).entryList(QDir::Files), files);
}

// What the operator reads of a failure is Russian and names the file; the log keeps English.
void TestWeighingsTable::failures_operatorTextInRussian() {
    WeighingsTable table(m_path);
    // Used before Open: the English error goes to the log, and the Russian message names the file
    // between guillemets.
    const TableResult<qint64> notOpen = table.totalRowCount();
    QVERIFY(notOpen.error.contains(QStringLiteral("the table is not open")));
    QCOMPARE(notOpen.message, QStringLiteral("Таблица отвесов «%1»: не удалось подсчитать отвесы: "
                                             "таблица не открыта.")
                                  .arg(QDir::toNativeSeparators(m_path)));

    QVERIFY(table.Open().ok());
    {
        RawDatabase raw(m_path);
        // RAISE(FAIL) with SQLite's own full-disk text makes every insert fail as a full disk
        // would.
        QCOMPARE(raw.exec(QStringLiteral("CREATE TRIGGER full BEFORE INSERT ON weights_data "
                                         "BEGIN SELECT RAISE(FAIL, 'database or disk is full'); "
                                         "END")),
                 QString());
    }
    const TableResult<qint64> refused = table.appendWeighing(makeRow(1, 1, May1, 1), 1);
    QVERIFY(refused.error.contains(QStringLiteral("cannot store the weighing")));
    QVERIFY2(refused.message.startsWith(QStringLiteral("Таблица отвесов «%1»: не удалось "
                                                       "сохранить отвес: ")
                                            .arg(QDir::toNativeSeparators(m_path))),
             qPrintable(refused.message));
    // The box shows the operator's text first and the log's as its detail.
    QCOMPARE(tableFailureText(refused.message, refused.error),
             refused.message + QStringLiteral("\n\nПодробности: ") + refused.error);
}

void TestWeighingsTable::fileWhereTheTableFolderShouldBe_toldAtOpen() {
    // "db" is a file: SQLite can only say it cannot open, the operator is told why.
    const QString folder = QFileInfo(m_path).absolutePath();
    // A plain file takes the folder's name, so making the folder fails.
    QFile blocking(folder);
    QVERIFY(blocking.open(QIODevice::WriteOnly));
    blocking.close();
    WeighingsTable table(m_path);
    const OpenResult opened = table.Open();
    QVERIFY(!opened.ok());
    // The fault is NoAccess, and the operator text names both the table and the file that blocks
    // it.
    QCOMPARE(opened.fault, OpenFault::NoAccess);
    QCOMPARE(tableOpenFailureText(m_path, opened.fault),
             QStringLiteral("Не удалось открыть таблицу отвесов\n%1\n\nПричина: на месте папки "
                            "находится файл \"%2\".")
                 .arg(QDir::toNativeSeparators(m_path), QDir::toNativeSeparators(folder)));
    // The blocking file is left as it is, not replaced by a folder.
    QVERIFY(QFileInfo(folder).isFile());
}

// The tests run under a QCoreApplication without a GUI. The moc include below is needed because
// the Q_OBJECT class lives in this .cpp file.
QTEST_GUILESS_MAIN(TestWeighingsTable)
#include "tst_weighingstable.moc"
