// The audit trail and the seals of a weighings table: each change of the rows recorded in the
// transaction that makes it, by whom; a deletion without a reason, or whose record cannot be
// written, changes nothing; and the check finds what was done to the file behind the program's
// back, naming the row or record.

#include "rawdatabase.h"
#include "tablefolder.h"
#include "tablehelpers.h"
#include "weighings/audittrail.h"
#include "weighings/auditverifier.h"
#include "weighings/sealkey.h"
#include "weighings/weighingstable.h"

#include <QFile>
#include <QTest>

using Kind = AuditVerifier::FindingKind;
using Outcome = AuditVerifier::Outcome;

Q_DECLARE_METATYPE(AuditVerifier::FindingKind)
Q_DECLARE_METATYPE(AuditVerifier::Outcome)

namespace {

const AuditActor Person{QStringLiteral("ivanov"), QStringLiteral("administer"),
                        QStringLiteral("окно: plant-pc, pid 4711, pts/2")};

// A table of five weighings, the last one corrected by the terminal and the second deleted by a
// person, as a line leaves it after a while.
struct LineTable {
    TableFolder folder;
    WeighingsTable table{folder.file()};
    QList<qint64> rowids;

    bool fill() {
        if (!folder.isValid() || !table.file().Open().ok())
            return false;
        for (qint32 id = 1; id <= 5; ++id) {
            const TableResult<qint64> stored =
                table.writer().appendWeighing(makeRow(id, 1, May1, 10.0 * id), quint32(id));
            if (!stored.ok())
                return false;
            rowids << stored.value;
        }
        if (!table.writer().updateLastWeight(55.5).ok())
            return false;
        AuditTrail::ActorScope person(table.file().trail(), Person);
        return table.writer().deleteRows({rowids.at(1)}, QStringLiteral("двойной отвес")).ok();
    }
    AuditVerifier::Report verify() {
        table.file().Close();
        return AuditVerifier(folder.file()).run();
    }
};

QList<QVariantList> trail(const QString& file, const QString& columns) {
    RawDatabase raw(file);
    return raw.rows(QStringLiteral("SELECT %1 FROM kdm_audit ORDER BY seq").arg(columns));
}

} // namespace

class TestAuditTrail : public QObject {
    Q_OBJECT

private slots:
    void changesRecordedBySealedChain();
    void deletionNeedsItsRecord();
    void tamperingFound_data();
    void tamperingFound();
    void missingKeyStoresUnsealed();
    void earlierTableSealedAtUpgrade();
    void earlierTrailGetsFilterIndexesOnce();
};

void TestAuditTrail::changesRecordedBySealedChain() {
    LineTable line;
    QVERIFY(line.fill());

    const QList<QVariantList> records =
        trail(line.folder.file(), QStringLiteral("action, account, origin, row_id, value_before, "
                                                 "value_after, reason, seal IS NOT NULL"));
    QStringList actions;
    for (const QVariantList& r : records)
        actions << r.at(0).toString();
    QCOMPARE(actions, (QStringList{"seal.key", "weighing.store", "weighing.store", "weighing.store",
                                   "weighing.store", "weighing.store", "weighing.correct",
                                   "weighing.delete"}));
    for (const QVariantList& r : records)
        QVERIFY2(r.at(7).toBool(), qPrintable(r.at(0).toString()));

    // What the terminal brought is the service's; the deletion is the person's, with its reason
    // and the row's values.
    const QVariantList correct = records.at(6);
    QCOMPARE(correct.at(1).toString(), ServiceAccount);
    QCOMPARE(correct.at(2).toString(), QStringLiteral("терминал"));
    QCOMPARE(correct.at(3).toLongLong(), line.rowids.at(4));
    QCOMPARE(correct.at(4).toString(), QStringLiteral("50"));
    QCOMPARE(correct.at(5).toString(), QStringLiteral("55.5"));
    const QVariantList deleted = records.at(7);
    QCOMPARE(deleted.at(1).toString(), Person.account);
    QCOMPARE(deleted.at(2).toString(), Person.origin);
    QCOMPARE(deleted.at(3).toLongLong(), line.rowids.at(1));
    QVERIFY2(deleted.at(4).toString().contains(QStringLiteral("вес 20")),
             qPrintable(deleted.at(4).toString()));
    QCOMPARE(deleted.at(6).toString(), QStringLiteral("двойной отвес"));

    // weights_data keeps exactly its columns; the seals are beside it, one per row.
    RawDatabase raw(line.folder.file());
    QCOMPARE(raw.rows(QStringLiteral("PRAGMA table_info(weights_data)")).size(), 5);
    QCOMPARE(raw.scalar(QStringLiteral("SELECT count(*) FROM kdm_weighing_seals")).toInt(), 4);
    // Append-only, for whoever opens the file with SQLite.
    QVERIFY(
        !raw.exec(QStringLiteral("UPDATE kdm_audit SET account = 'x' WHERE seq = 2")).isEmpty());
    QVERIFY(!raw.exec(QStringLiteral("DELETE FROM kdm_audit WHERE seq = 2")).isEmpty());

    const AuditVerifier::Report report = line.verify();
    QVERIFY2(report.outcome == Outcome::Clean, qPrintable(report.lines().join('\n')));
    QCOMPARE(report.rows, 4);
    QCOMPARE(report.records, 8);
}

void TestAuditTrail::deletionNeedsItsRecord() {
    LineTable line;
    QVERIFY(line.fill());
    WeighingsWriter& writer = line.table.writer();
    RawDatabase raw(line.folder.file());
    const auto counts = [&] {
        return QList<int>{raw.scalar(QStringLiteral("SELECT count(*) FROM weights_data")).toInt(),
                          raw.scalar(QStringLiteral("SELECT count(*) FROM kdm_audit")).toInt()};
    };
    const QList<int> before = counts();

    // No reason: refused, with the operator's text.
    const TableResult<int> unexplained =
        writer.deleteRows({line.rowids.at(0)}, QStringLiteral("  "));
    QVERIFY(!unexplained.ok());
    QVERIFY2(unexplained.message.contains(QStringLiteral("причина")),
             qPrintable(unexplained.message));
    QCOMPARE(counts(), before);

    // The record cannot be written (as on a full disk): the rows stay, all of them.
    QCOMPARE(raw.exec(QStringLiteral("CREATE TRIGGER full_disk BEFORE INSERT ON kdm_audit "
                                     "WHEN NEW.action = 'weighing.delete' "
                                     "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END")),
             QString());
    const TableResult<int> failed =
        writer.deleteRows({line.rowids.at(0), line.rowids.at(2)}, QStringLiteral("ошибка"));
    QVERIFY(!failed.ok());
    QCOMPARE(counts(), before);
    QCOMPARE(raw.exec(QStringLiteral("DROP TRIGGER full_disk")), QString());

    // Nor may a weighing be stored without its record.
    QCOMPARE(raw.exec(QStringLiteral("CREATE TRIGGER full_disk BEFORE INSERT ON kdm_audit "
                                     "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END")),
             QString());
    QVERIFY(!writer.appendWeighing(makeRow(6, 1, May1, 60), 6).ok());
    QCOMPARE(counts(), before);
    QCOMPARE(writer.storedCounter().value, std::optional<quint32>(5));
    QCOMPARE(raw.exec(QStringLiteral("DROP TRIGGER full_disk")), QString());

    // The table is as the program left it.
    const AuditVerifier::Report report = line.verify();
    QVERIFY2(report.outcome == Outcome::Clean, qPrintable(report.lines().join('\n')));
}

void TestAuditTrail::tamperingFound_data() {
    QTest::addColumn<QStringList>("sql");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("named"); // in the finding's text

    // Rows 1, 3, 4, 5 are left (row 2 deleted by the program); records 1..8.
    const QString noTriggers = QStringLiteral("DROP TRIGGER kdm_audit_no_update; "
                                              "DROP TRIGGER kdm_audit_no_delete");
    QTest::newRow("weight changed")
        << QStringList{"UPDATE weights_data SET Weight = 12.5 WHERE rowid = 3"} << Kind::RowChanged
        << QStringLiteral("Отвес №3 (строка 3) изменён вне программы. По журналу (запись 4)");
    QTest::newRow("time of weighing changed")
        << QStringList{"UPDATE weights_data SET DateTime = '2024-04-30 22:00:00' WHERE rowid = 4"}
        << Kind::RowChanged << QStringLiteral("Отвес №4 (строка 4) изменён");
    QTest::newRow("row inserted")
        << QStringList{"INSERT INTO weights_data VALUES ('2024-05-01 10:00:00', 1, 1, 77, "
                       "'2024-05-01')"}
        << Kind::RowInserted << QStringLiteral("Отвес №77 (строка 6) без печати");
    QTest::newRow("row deleted with its seal")
        << QStringList{"DELETE FROM weights_data WHERE rowid = 4",
                       "DELETE FROM kdm_weighing_seals WHERE row_id = 4"}
        << Kind::RowRemoved << QStringLiteral("отвес №4 (строка 4) удалён вне программы");
    QTest::newRow("row deleted, seal left")
        << QStringList{"DELETE FROM weights_data WHERE rowid = 1"} << Kind::RowRemoved
        << QStringLiteral("Строка 1 удалена");
    QTest::newRow("deleted row put back")
        << QStringList{"INSERT INTO weights_data (rowid, DateTime, Weight, Component, ID, "
                       "CompDateTime) VALUES (2, '2024-04-30 23:59:58', 20, 1, 2, '2024-05-01')"}
        << Kind::RowInserted << QStringLiteral("Отвес №2 (строка 2) без печати");
    QTest::newRow("record from the middle deleted")
        << QStringList{noTriggers, "DELETE FROM kdm_audit WHERE seq = 4"} << Kind::RecordRemoved
        << QStringLiteral("Записи журнала 4 удалены");
    QTest::newRow("last record deleted")
        << QStringList{noTriggers, "DELETE FROM kdm_audit WHERE seq = 8"} << Kind::EndRemoved
        << QStringLiteral("Записи журнала 8 удалены с конца");
    QTest::newRow("records reordered")
        << QStringList{noTriggers, "UPDATE kdm_audit SET seq = 100 WHERE seq = 3",
                       "UPDATE kdm_audit SET seq = 3 WHERE seq = 4",
                       "UPDATE kdm_audit SET seq = 4 WHERE seq = 100"}
        << Kind::RecordChanged << QStringLiteral("Запись журнала 3 изменена");
    QTest::newRow("record's reason rewritten")
        << QStringList{noTriggers, "UPDATE kdm_audit SET reason = 'по заявке' WHERE seq = 8"}
        << Kind::RecordChanged << QStringLiteral("Запись журнала 8 изменена");
    QTest::newRow("trail's protection dropped")
        << QStringList{noTriggers} << Kind::AppendOnlyOff << QStringLiteral("триггеры");
}

void TestAuditTrail::tamperingFound() {
    QFETCH(QStringList, sql);
    QFETCH(Kind, kind);
    QFETCH(QString, named);

    LineTable line;
    QVERIFY(line.fill());
    line.table.file().Close();
    {
        RawDatabase raw(line.folder.file());
        for (const QString& statements : sql) {
            for (const QString& statement : statements.split(';', Qt::SkipEmptyParts))
                QCOMPARE(raw.exec(statement), QString());
        }
    }

    const AuditVerifier::Report report = AuditVerifier(line.folder.file()).run();
    const QString lines = report.lines().join('\n');
    QVERIFY2(report.outcome == Outcome::Tampered, qPrintable(lines));
    QCOMPARE(report.exitCode(), 1);
    bool found = false;
    for (const AuditVerifier::Finding& finding : report.findings)
        found = found || (finding.kind == kind && finding.text.contains(named));
    QVERIFY2(found, qPrintable(lines));
}

void TestAuditTrail::missingKeyStoresUnsealed() {
    LineTable line;
    QVERIFY(line.fill());
    line.table.file().Close();
    const QString key = SealKey::pathForTable(line.folder.file());
    QVERIFY(QFile::rename(key, key + QStringLiteral(".away")));

    // Collection goes on, the trail says so, and the key is not made anew for a sealed table.
    QVERIFY(line.table.file().Open().ok());
    QVERIFY(line.table.writer().appendWeighing(makeRow(6, 1, May1, 60), 6).ok());
    line.table.file().Close();
    QVERIFY(!QFile::exists(key));
    const QList<QVariantList> records =
        trail(line.folder.file(), QStringLiteral("action, seal IS NULL"));
    QCOMPARE(records.at(records.size() - 2), (QVariantList{QStringLiteral("seal.key"), 1}));
    QCOMPARE(records.last(), (QVariantList{QStringLiteral("weighing.store"), 1}));

    // Without the key nothing can be checked; with it back, the unsealed ones are told apart from
    // changes: before the program seals the head again and after.
    AuditVerifier::Report report = AuditVerifier(line.folder.file()).run();
    QCOMPARE(report.outcome, Outcome::CouldNotCheck);
    QVERIFY2(report.lines().join('\n').contains(QStringLiteral("Проверка невозможна")),
             qPrintable(report.lines().join('\n')));
    QVERIFY(QFile::rename(key + QStringLiteral(".away"), key));
    for (const bool reopened : {false, true}) {
        if (reopened) {
            QVERIFY(line.table.file().Open().ok());
            line.table.file().Close();
        }
        report = AuditVerifier(line.folder.file()).run();
        QVERIFY2(report.outcome == Outcome::Unsealed, qPrintable(report.lines().join('\n')));
        QCOMPARE(report.exitCode(), 3);
        QCOMPARE(report.unsealedRows, 1);
        QCOMPARE(report.unsealedRecords, reopened ? 2 : 3);
    }
}

void TestAuditTrail::earlierTableSealedAtUpgrade() {
    TableFolder folder;
    QVERIFY(folder.isValid());
    {
        // As a program of the previous version leaves it: rows, no trail, no key.
        WeighingsTable table(folder.file());
        QVERIFY(table.file().Open().ok());
        for (qint32 id = 1; id <= 3; ++id)
            QVERIFY(table.writer().append(makeRow(id, 2, May1, id)).ok());
        table.file().Close();
        RawDatabase raw(folder.file());
        for (const char* trailTable : {"kdm_audit", "kdm_weighing_seals", "kdm_audit_head"})
            QCOMPARE(raw.exec(QStringLiteral("DROP TABLE %1").arg(QLatin1String(trailTable))),
                     QString());
        QVERIFY(QFile::remove(SealKey::pathForTable(folder.file())));
    }

    WeighingsTable table(folder.file());
    QVERIFY(table.file().Open().ok());
    table.file().Close();
    const QList<QVariantList> records = trail(folder.file(), QStringLiteral("action, value_after"));
    QCOMPARE(records.size(), 2);
    QCOMPARE(records.at(0).at(0).toString(), QStringLiteral("seal.key"));
    QCOMPARE(records.at(1).at(0).toString(), QStringLiteral("table.sealed"));
    QVERIFY2(records.at(1).at(1).toString().contains(QStringLiteral("3")),
             qPrintable(records.at(1).at(1).toString()));
    const AuditVerifier::Report report = AuditVerifier(folder.file()).run();
    QVERIFY2(report.outcome == Outcome::Clean, qPrintable(report.lines().join('\n')));
    QCOMPARE(report.rows, 3);
}

// A trail of the previous version (without the indexes of the window's filters) gets them at the
// next open, recorded in its sealed chain; the open after that finds them and records nothing.
void TestAuditTrail::earlierTrailGetsFilterIndexesOnce() {
    TableFolder folder;
    QVERIFY(folder.isValid());
    {
        WeighingsTable table(folder.file());
        QVERIFY(table.file().Open().ok());
        QVERIFY(table.writer().append(makeRow(1, 2, May1, 1)).ok());
        table.file().Close();
        RawDatabase raw(folder.file());
        for (const char* index : {"kdm_audit_account", "kdm_audit_action"})
            QCOMPARE(raw.exec(QStringLiteral("DROP INDEX %1").arg(QLatin1String(index))),
                     QString());
    }
    const auto indexes = [&] {
        RawDatabase raw(folder.file());
        return raw
            .scalar(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = "
                                   "'index' AND name IN ('kdm_audit_account', "
                                   "'kdm_audit_action')"))
            .toInt();
    };
    const auto upgrades = [&] {
        int found = 0;
        for (const QVariantList& record :
             trail(folder.file(), QStringLiteral("action, value_after")))
            found += record.at(0) == QStringLiteral("table.sealed") &&
                     record.at(1).toString().contains(QStringLiteral("указатели"));
        return found;
    };
    QCOMPARE(indexes(), 0);
    for (int open = 1; open <= 2; ++open) {
        WeighingsTable table(folder.file());
        QVERIFY(table.file().Open().ok());
        table.file().Close();
        QCOMPARE(indexes(), 2);
        QCOMPARE(upgrades(), 1);
    }
    const AuditVerifier::Report report = AuditVerifier(folder.file()).run();
    QVERIFY2(report.outcome == Outcome::Clean, qPrintable(report.lines().join('\n')));
}

QTEST_GUILESS_MAIN(TestAuditTrail)
#include "tst_audittrail.moc"
