#include "rawdatabase.h"
#include "tablehelpers.h"
#include "weighings/weighingsformat.h"
#include "weighings/weighingstable.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

// The table file: made at the first open, refused when it belongs to something else, its schema,
// its kept row count, read-only opens, and the texts of its failures.
class TestWeighingsFile : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void firstOpenCreatesSecondOpens();
    void schemaAndStoredText();
    void openRefusesFilesOfOthers_data();
    void openRefusesFilesOfOthers();
    void createTableNeverOverwrites();
    void keptRowCount_rightWhoeverWrites();
    void keptRowCount_earlierVersionsTableCountedOnce();
    void readOnlyOpen_makesAndChangesNothing();
    void failures_operatorTextInRussian();
    void fileWhereTheTableFolderShouldBe_toldAtOpen();
    void newFile_modeFollowsTheUmask();

private:
    QString m_path;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestWeighingsFile::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(QStringLiteral("db/weights_data.DB"));
}

void TestWeighingsFile::cleanup() {
    m_dir.reset();
}

void TestWeighingsFile::firstOpenCreatesSecondOpens() {
    {
        WeighingsTable table(m_path);
        QVERIFY(!table.file().Exists());
        const OpenResult opened = table.file().Open();
        QVERIFY2(opened.ok(), qPrintable(opened.error));
        QCOMPARE(opened.value, OpenOutcome::Created);
        QVERIFY(table.file().Exists());
        QCOMPARE(table.file().totalRowCount().value, 0);
        QVERIFY(table.writer().append(makeRow(1, 1, May1, 2.5)).ok());
    }
    WeighingsTable again(m_path);
    QVERIFY(again.file().Exists());
    const OpenResult opened = again.file().Open();
    QVERIFY2(opened.ok(), qPrintable(opened.error));
    QCOMPARE(opened.value, OpenOutcome::Opened);
    QCOMPARE(again.file().totalRowCount().value, 1);
}

void TestWeighingsFile::schemaAndStoredText() {
    {
        WeighingsTable table(m_path);
        QVERIFY(table.file().Open().ok());
        QVERIFY(table.writer()
                    .append(makeRow(7, 3, QDate(2024, 3, 1), static_cast<double>(0.1f),
                                    QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58), Qt::UTC)))
                    .ok());
        QVERIFY(table.writer()
                    .append(makeRow(8, 16, QDate(2024, 3, 1), 5, zeroWeighingDateTime()))
                    .ok());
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
    QCOMPARE(columns, expected);

    // The filter's index, on the storing date and then the component.
    const QList<QVariantList> indexes = raw.rows(QStringLiteral("PRAGMA index_list(weights_data)"));
    QCOMPARE(indexes.size(), 1);
    QStringList indexed;
    for (const QVariantList& c :
         raw.rows(QStringLiteral("PRAGMA index_info(%1)").arg(indexes.first().at(1).toString())))
        indexed << c.at(2).toString();
    QCOMPARE(indexed, QStringList({"CompDateTime", "Component"}));

    const QList<QVariantList> stored = raw.rows(QStringLiteral(
        "SELECT DateTime, typeof(DateTime), Weight, typeof(Weight), Component, typeof(Component), "
        "ID, CompDateTime FROM weights_data ORDER BY rowid"));
    QCOMPARE(stored.size(), 2);
    QCOMPARE(stored[0], (QVariantList{"2024-02-29 23:59:58", "text", static_cast<double>(0.1f),
                                      "real", 3, "integer", 7, "2024-03-01 00:00:00"}));
    QCOMPARE(stored[1].at(0), QVariant("1899-12-30 00:00:00"));
    QCOMPARE(stored[1].at(3), QVariant("real"));
    QCOMPARE(stored[1].at(4), QVariant(16));
    QCOMPARE(raw.scalar(QStringLiteral("PRAGMA journal_mode")), QVariant("wal"));
    QVERIFY(raw.integrityOk());

    // The number of rows, kept by triggers of the file; the trail's own keep it append-only.
    QCOMPARE(raw.scalar(QStringLiteral("SELECT row_count FROM kdm_row_count WHERE id = 1")),
             QVariant(2));
    QCOMPARE(raw.rows(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'trigger' "
                                     "ORDER BY name")),
             (QList<QVariantList>{{"kdm_audit_no_delete"},
                                  {"kdm_audit_no_update"},
                                  {"kdm_row_count_delete"},
                                  {"kdm_row_count_insert"}}));
}

void TestWeighingsFile::openRefusesFilesOfOthers_data() {
    QTest::addColumn<QByteArray>("content"); // bytes of the file, or
    QTest::addColumn<QString>("schema");     // statements that make it
    QTest::addColumn<bool>("opens");
    QTest::addColumn<OpenFault>("fault");

    QTest::newRow("empty file: a creation cut short")
        << QByteArray() << QString() << true << OpenFault::None;
    static const char paradox[] = "\x05\x0b\x00\x00\x00\x08\x00\x00 Paradox table bytes";
    QTest::newRow("not a database (a table of another engine)")
        << QByteArray(paradox, sizeof paradox - 1) << QString() << false << OpenFault::NotADatabase;
    QTest::newRow("database of something else")
        << QByteArray() << QStringLiteral("CREATE TABLE customers (name TEXT)") << false
        << OpenFault::ForeignFile;
    QTest::newRow("weights_data with other columns")
        << QByteArray()
        << QStringLiteral("CREATE TABLE weights_data (DateTime TEXT, Weight REAL, ID INTEGER)")
        << false << OpenFault::ForeignColumns;
}

void TestWeighingsFile::openRefusesFilesOfOthers() {
    QFETCH(QByteArray, content);
    QFETCH(QString, schema);
    QFETCH(bool, opens);
    QFETCH(OpenFault, fault);

    QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
    {
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    if (!schema.isEmpty()) {
        RawDatabase raw(m_path);
        QCOMPARE(raw.exec(schema), QString());
    }
    const QByteArray before = [this] {
        QFile file(m_path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();

    WeighingsTable table(m_path);
    const OpenResult opened = table.file().Open();
    QCOMPARE(opened.ok(), opens);
    QCOMPARE(opened.fault, fault);
    if (opens) {
        QCOMPARE(opened.value, OpenOutcome::Created);
        QVERIFY(table.writer().append(makeRow(1, 1, May1, 1)).ok());
        return;
    }
    QVERIFY(opened.error.contains(QDir::toNativeSeparators(m_path)));
    // The operator is told which file and why, in Russian.
    const QString text = tableOpenFailureText(m_path, opened.fault);
    QVERIFY(text.contains(QDir::toNativeSeparators(m_path)));
    QVERIFY(text.contains(QStringLiteral("Причина: ")));
    QVERIFY(!table.file().isOpen());
    QVERIFY(!table.writer().append(makeRow(1, 1, May1, 1)).ok());
    QFile file(m_path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
}

void TestWeighingsFile::createTableNeverOverwrites() {
    WeighingsTable table(m_path);
    QVERIFY(table.file().Open().ok());
    QVERIFY(table.writer().append(makeRow(1, 1, May1, 1)).ok());
    const TableStatus created = table.file().CreateTable();
    QVERIFY(!created.ok());
    QVERIFY(created.error.contains(QDir::toNativeSeparators(m_path)));
    QCOMPARE(table.file().totalRowCount().value, 1);
}

// The row count is kept in the file by its own triggers, so every writer keeps it right: the store,
// another instance, and a program that knows nothing of it (plain INSERT and DELETE, as an earlier
// version writes).
void TestWeighingsFile::keptRowCount_rightWhoeverWrites() {
    WeighingsTable table(m_path);
    QVERIFY(table.file().Open().ok());
    WeighingsTable other(m_path);
    QVERIFY(other.file().Open().ok());
    RawDatabase raw(m_path);
    const auto counted = [&raw] {
        return raw.scalar(QStringLiteral("SELECT count(*) FROM weights_data")).toLongLong();
    };
    const auto kept = [&raw] {
        return raw.scalar(QStringLiteral("SELECT row_count FROM kdm_row_count")).toLongLong();
    };

    for (qint32 id = 1; id <= 3; ++id)
        QVERIFY(table.writer().appendWeighing(makeRow(id, 1, May1, id), quint32(id)).ok());
    QVERIFY(other.writer().append(makeRow(4, 2, May1, 4)).ok());
    for (int i = 0; i < 2; ++i)
        QCOMPARE(raw.exec(QStringLiteral("INSERT INTO weights_data (DateTime, Weight, Component, "
                                         "ID, CompDateTime) VALUES ('2024-05-01 10:00:00', 1, 3, "
                                         "5, '2024-05-01 00:00:00')")),
                 QString());
    QCOMPARE(kept(), 6);
    QCOMPARE(table.file().totalRowCount().value, 6);
    table.view().clearFilter();
    QCOMPARE(table.view().RecordCount().value, 6);

    QCOMPARE(raw.exec(QStringLiteral("DELETE FROM weights_data WHERE Component = 3")), QString());
    table.view().setFilter(May1, 1);
    QCOMPARE(other.writer()
                 .deleteRows({table.view().rowsOfView(0, 1).value.first().rowid},
                             QStringLiteral("ошибка оператора"))
                 .value,
             1);
    QCOMPARE(table.file().totalRowCount().value, 3);
    QCOMPARE(kept(), counted());
    // A statement that empties the table is counted row by row too.
    QCOMPARE(raw.exec(QStringLiteral("DELETE FROM weights_data")), QString());
    QCOMPARE(other.file().totalRowCount().value, 0);
    QVERIFY(raw.integrityOk());
}

// A table made by an earlier version has no kept count: the first open counts its rows once, in
// one transaction with the triggers; later opens trust what is kept. A count left half made
// (a trigger missing) is made anew.
void TestWeighingsFile::keptRowCount_earlierVersionsTableCountedOnce() {
    {
        QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
        RawDatabase raw(m_path);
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
        QCOMPARE(table.file().Open().value, OpenOutcome::Opened);
        QCOMPARE(table.file().totalRowCount().value, 1000);
        QVERIFY(table.writer().append(makeRow(1001, 1, May1, 1)).ok());
        QCOMPARE(table.file().totalRowCount().value, 1001);
    }
    RawDatabase raw(m_path);
    // Whatever is kept is what the next open shows: it does not count again.
    QCOMPARE(raw.exec(QStringLiteral("UPDATE kdm_row_count SET row_count = 5")), QString());
    {
        WeighingsTable table(m_path);
        QVERIFY(table.file().Open().ok());
        QCOMPARE(table.file().totalRowCount().value, 5);
    }
    QCOMPARE(raw.exec(QStringLiteral("DROP TRIGGER kdm_row_count_delete")), QString());
    WeighingsTable table(m_path);
    QVERIFY(table.file().Open().ok());
    QCOMPARE(table.file().totalRowCount().value, 1001);
    QCOMPARE(table.writer().deleteRows({1, 2}, QStringLiteral("ошибка оператора")).value, 2);
    QCOMPARE(table.file().totalRowCount().value, 999);
    QVERIFY(raw.integrityOk());
}

// The read-only connection (the sum worker's) reads a table as it is and changes nothing: no file,
// folder, table, index or kept count is made, and every change is refused.
void TestWeighingsFile::readOnlyOpen_makesAndChangesNothing() {
    WeighingsTable missing(m_path);
    QVERIFY(!missing.file().OpenReadOnly().ok());
    QVERIFY(!QFileInfo::exists(QFileInfo(m_path).absolutePath()));

    QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
    {
        QFile empty(m_path);
        QVERIFY(empty.open(QIODevice::WriteOnly));
    }
    WeighingsTable emptyTable(m_path);
    QCOMPARE(emptyTable.file().OpenReadOnly().fault, OpenFault::ForeignFile);
    QCOMPARE(QFileInfo(m_path).size(), 0);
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
    const auto objects = [this] {
        RawDatabase raw(m_path);
        return raw.rows(QStringLiteral("SELECT type, name FROM sqlite_master ORDER BY name"));
    };
    const QList<QVariantList> before = objects();
    WeighingsTable reader(m_path);
    const OpenResult opened = reader.file().OpenReadOnly();
    QVERIFY2(opened.ok(), qPrintable(opened.error));
    QCOMPARE(reader.file().totalRowCount().value, 1);
    reader.view().setFilter(May1, 1);
    QCOMPARE(weightSumText(reader.view().sumOfView().value), QStringLiteral("2.5"));
    const TableResult<qint64> refused = reader.writer().appendWeighing(makeRow(8, 1, May1, 1), 8);
    QVERIFY(!refused.ok());
    QVERIFY2(refused.message.contains(QStringLiteral("не удалось сохранить отвес")),
             qPrintable(refused.message));
    reader.file().Close();
    QCOMPARE(objects(), before);
}

// What the operator reads of a failure is Russian and names the file; the log keeps English.
void TestWeighingsFile::failures_operatorTextInRussian() {
    WeighingsTable table(m_path);
    const TableResult<qint64> notOpen = table.file().totalRowCount();
    QVERIFY(notOpen.error.contains(QStringLiteral("the table is not open")));
    QCOMPARE(notOpen.message, QStringLiteral("Таблица отвесов «%1»: не удалось подсчитать отвесы: "
                                             "таблица не открыта.")
                                  .arg(QDir::toNativeSeparators(m_path)));

    QVERIFY(table.file().Open().ok());
    {
        RawDatabase raw(m_path);
        QCOMPARE(raw.exec(QStringLiteral("CREATE TRIGGER full BEFORE INSERT ON weights_data "
                                         "BEGIN SELECT RAISE(FAIL, 'database or disk is full'); "
                                         "END")),
                 QString());
    }
    const TableResult<qint64> refused = table.writer().appendWeighing(makeRow(1, 1, May1, 1), 1);
    QVERIFY(refused.error.contains(QStringLiteral("cannot store the weighing")));
    QVERIFY2(refused.message.startsWith(QStringLiteral("Таблица отвесов «%1»: не удалось "
                                                       "сохранить отвес: ")
                                            .arg(QDir::toNativeSeparators(m_path))),
             qPrintable(refused.message));
    // The box shows the operator's text first and the log's as its detail.
    QCOMPARE(tableFailureText(refused.message, refused.error),
             refused.message + QStringLiteral("\n\nПодробности: ") + refused.error);
}

void TestWeighingsFile::fileWhereTheTableFolderShouldBe_toldAtOpen() {
    // "db" is a file: SQLite can only say it cannot open, the operator is told why.
    const QString folder = QFileInfo(m_path).absolutePath();
    QFile blocking(folder);
    QVERIFY(blocking.open(QIODevice::WriteOnly));
    blocking.close();
    WeighingsTable table(m_path);
    const OpenResult opened = table.file().Open();
    QVERIFY(!opened.ok());
    QCOMPARE(opened.fault, OpenFault::NoAccess);
    QCOMPARE(tableOpenFailureText(m_path, opened.fault),
             QStringLiteral("Не удалось открыть таблицу отвесов\n%1\n\nПричина: на месте папки "
                            "находится файл «%2».")
                 .arg(QDir::toNativeSeparators(m_path), QDir::toNativeSeparators(folder)));
    QVERIFY(QFileInfo(folder).isFile());
}

void TestWeighingsFile::newFile_modeFollowsTheUmask() {
#ifdef Q_OS_UNIX
    // The collector service's umask 0007: the windows of its group share the table in WAL mode,
    // which needs them to write the -shm file. SQLite alone would make the table 0644.
    const mode_t previous = ::umask(0007);
    const auto restore = qScopeGuard([previous] { ::umask(previous); });
    WeighingsTable table(m_path);
    QVERIFY(table.file().Open().ok());
    QVERIFY(table.writer().append(makeRow(1, 1, May1, 2.5)).ok());
    for (const char* suffix : {"", "-wal", "-shm"}) {
        struct stat status = {};
        QCOMPARE(::stat(QFile::encodeName(m_path + QLatin1String(suffix)).constData(), &status), 0);
        QCOMPARE(status.st_mode & 0777, mode_t(0660));
    }
#else
    QSKIP("Windows has no umask");
#endif
}

QTEST_GUILESS_MAIN(TestWeighingsFile)
#include "tst_weighingsfile.moc"
