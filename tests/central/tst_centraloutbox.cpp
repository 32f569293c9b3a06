// The outbox in the weighings table's file: absent until forwarding is switched on, then filled by
// the file's own triggers in the transaction of each change, with the rows already stored as a
// backlog, once.

#include "central/centraloutbox.h"
#include "weighings/weighingstable.h"

#include "weighings/rawdatabase.h"
#include "weighings/tablefolder.h"

#include <QtTest>

namespace {

WeighingRow row(qint32 id, double weight, int component = 1) {
    WeighingRow r;
    r.DateTime = QDateTime(QDate(2026, 3, 1), QTime(10, 0, id % 60), Qt::UTC);
    r.Weight = weight;
    r.Component = component;
    r.ID = id;
    r.CompDateTime = QDate(2026, 3, 1);
    return r;
}

} // namespace

class TestCentralOutbox : public QObject {
    Q_OBJECT

private slots:
    void nothingInTheFileUntilSwitchedOn();
    void changesGoInInOrderWithTheirValues();
    void backlogGoesInOnceAndTheKeyStays();
    void aFailedChangeLeavesNoEntry();
    void readAndTrimBySeq();
    void trimsWaitForAnotherReader();
};

void TestCentralOutbox::nothingInTheFileUntilSwitchedOn() {
    TableFolder folder;
    QVERIFY(folder.isValid());
    WeighingsTable table(folder.file());
    QVERIFY(table.file().Open().ok());
    QVERIFY(table.writer().appendWeighing(row(1, 10.5), 1).ok());
    QVERIFY(table.writer().updateLastWeight(11).ok());

    CentralOutbox outbox(folder.file());
    QCOMPARE(outbox.open(), QString());
    QVERIFY(!outbox.isInstalled());
    RawDatabase raw(folder.file());
    QCOMPARE(raw.scalar(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name LIKE "
                                       "'kdm_outbox%' OR name = 'kdm_central_station'"))
                 .toInt(),
             0);
}

void TestCentralOutbox::changesGoInInOrderWithTheirValues() {
    TableFolder folder;
    CentralOutbox outbox(folder.file());
    QCOMPARE(outbox.open(), QString());
    QCOMPARE(outbox.install(), QString());
    QVERIFY(outbox.isInstalled());

    WeighingsTable table(folder.file());
    QVERIFY(table.file().Open().ok());
    const qint64 first = table.writer().appendWeighing(row(7, 12.25, 3), 7).value;
    const qint64 second = table.writer().appendWeighing(row(8, 13.5, 4), 8).value;
    QVERIFY(table.writer().updateLastWeight(14.75).value);
    QVERIFY(!table.writer().updateLastWeight(14.75).value); // the same weight again: not written
    QCOMPARE(table.writer().deleteRows({first}, QStringLiteral("ошибка оператора")).value, 1);

    const CentralOutbox::Chunk chunk = outbox.read(0, 100);
    QCOMPARE(chunk.error, QString());
    QCOMPARE(chunk.entries.size(), 4);
    const QList<char> kinds{'I', 'I', 'U', 'D'};
    const QList<qint64> rows{first, second, second, first};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(chunk.entries[i].kind, kinds[i]);
        QCOMPARE(chunk.entries[i].rowId, rows[i]);
        if (i > 0)
            QVERIFY(chunk.entries[i].seq > chunk.entries[i - 1].seq);
        QVERIFY(chunk.entries[i].changedAt.endsWith(QStringLiteral("+00")));
    }
    const OutboxEntry& added = chunk.entries[0];
    QCOMPARE(added.DateTime, QStringLiteral("2026-03-01 10:00:07"));
    QCOMPARE(added.Weight, std::optional<double>(12.25));
    QCOMPARE(added.Component, 3);
    QCOMPARE(added.ID, 7);
    QCOMPARE(added.CompDateTime, QStringLiteral("2026-03-01 00:00:00"));
    QCOMPARE(chunk.entries[2].Weight, std::optional<double>(14.75));
    QCOMPARE(chunk.entries[2].ID, 8);
    QCOMPARE(outbox.count().waiting, 4);
    QCOMPARE(outbox.count().lastSeq, chunk.entries.last().seq);
}

void TestCentralOutbox::backlogGoesInOnceAndTheKeyStays() {
    TableFolder folder;
    {
        WeighingsTable table(folder.file());
        QVERIFY(table.file().Open().ok());
        for (int id = 1; id <= 5; ++id)
            QVERIFY(table.writer().appendWeighing(row(id, id * 1.5), id).ok());
    }
    QString key;
    {
        CentralOutbox outbox(folder.file());
        QCOMPARE(outbox.open(), QString());
        QCOMPARE(outbox.install(), QString());
        key = outbox.stationKey();
        QVERIFY(!key.isEmpty());
        const CentralOutbox::Chunk chunk = outbox.read(0, 100);
        QCOMPARE(chunk.entries.size(), 5);
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(chunk.entries[i].kind, 'I');
            QCOMPARE(chunk.entries[i].ID, i + 1);
        }
    }
    // Opened again (the next start) and installed again: nothing doubles, the key is the same.
    CentralOutbox again(folder.file());
    QCOMPARE(again.open(), QString());
    QVERIFY(again.isInstalled());
    QCOMPARE(again.install(), QString());
    QCOMPARE(again.stationKey(), key);
    QCOMPARE(again.count().waiting, 5);
}

void TestCentralOutbox::aFailedChangeLeavesNoEntry() {
    // The entry is part of the change's transaction: a store that is rolled back leaves neither
    // the row nor its entry.
    TableFolder folder;
    CentralOutbox outbox(folder.file());
    QCOMPARE(outbox.open(), QString());
    QCOMPARE(outbox.install(), QString());
    RawDatabase raw(folder.file());
    QCOMPARE(raw.exec(QStringLiteral("BEGIN")), QString());
    QCOMPARE(raw.exec(QStringLiteral("INSERT INTO weights_data VALUES "
                                     "('2026-03-01 10:00:00', 1.0, 1, 1, '2026-03-01 00:00:00')")),
             QString());
    QCOMPARE(raw.scalar(QStringLiteral("SELECT count(*) FROM kdm_outbox")).toInt(), 1);
    QCOMPARE(raw.exec(QStringLiteral("ROLLBACK")), QString());
    QCOMPARE(outbox.count().waiting, 0);
}

void TestCentralOutbox::readAndTrimBySeq() {
    TableFolder folder;
    CentralOutbox outbox(folder.file());
    QCOMPARE(outbox.open(), QString());
    QCOMPARE(outbox.install(), QString());
    WeighingsTable table(folder.file());
    QVERIFY(table.file().Open().ok());
    for (int id = 1; id <= 10; ++id)
        QVERIFY(table.writer().appendWeighing(row(id, id), id).ok());
    const CentralOutbox::Chunk firstThree = outbox.read(0, 3);
    QCOMPARE(firstThree.entries.size(), 3);
    QCOMPARE(outbox.trimThrough(firstThree.entries.last().seq), QString());
    const CentralOutbox::Chunk rest = outbox.read(0, 100);
    QCOMPARE(rest.entries.size(), 7);
    QCOMPARE(rest.entries.first().ID, 4);
    // A seq once given out is never given again, even when every entry was trimmed.
    QCOMPARE(outbox.trimThrough(rest.entries.last().seq), QString());
    QVERIFY(table.writer().appendWeighing(row(11, 11), 11).ok());
    QCOMPARE(outbox.read(0, 10).entries.first().seq, rest.entries.last().seq + 1);
}

void TestCentralOutbox::trimsWaitForAnotherReader() {
    // The MQTT publisher reads the same outbox: the central forwarding's trims never remove what
    // it has not taken, and a reader switched off holds nothing back.
    TableFolder folder;
    CentralOutbox outbox(folder.file());
    QCOMPARE(outbox.open(), QString());
    QCOMPARE(outbox.install(), QString());
    WeighingsTable table(folder.file());
    QVERIFY(table.file().Open().ok());
    for (int id = 1; id <= 6; ++id)
        QVERIFY(table.writer().appendWeighing(row(id, id), id).ok());
    QCOMPARE(outbox.trimThrough(2), QString());
    // A reader seen for the first time starts at the front of what is left.
    const CentralOutbox::Position first = outbox.readerPosition(QStringLiteral("mqtt"));
    QCOMPARE(first.error, QString());
    QCOMPARE(first.seq, 2);
    QCOMPARE(outbox.trimThrough(6), QString());
    QCOMPARE(outbox.read(0, 100).entries.first().seq, 3);
    QCOMPARE(outbox.setReaderPosition(QStringLiteral("mqtt"), 4), QString());
    QCOMPARE(outbox.trimThrough(6), QString());
    QCOMPARE(outbox.read(0, 100).entries.first().seq, 5);
    // The position outlives the connection.
    CentralOutbox again(folder.file());
    QCOMPARE(again.open(), QString());
    QCOMPARE(again.readerPosition(QStringLiteral("mqtt")).seq, 4);
    QCOMPARE(again.forgetReader(QStringLiteral("mqtt")), QString());
    QCOMPARE(outbox.trimThrough(6), QString());
    QVERIFY(outbox.read(0, 100).entries.isEmpty());
}

QTEST_GUILESS_MAIN(TestCentralOutbox)
#include "tst_centraloutbox.moc"
