// The office's reading of the central database: the CSV of a period for all stations or one, with
// the station as a column and deleted weighings left out; the summary by station and component.

#include "central/centrallink.h"
#include "central/centraloutbox.h"
#include "central/centralreader.h"
#include "weighings/weighingsformat.h"
#include "weighings/weighingstable.h"

#include "central/pgcluster.h"
#include "weighings/tablefolder.h"

#include <QTcpServer>
#include <QtTest>

namespace {

WeighingRow row(qint32 id, double weight, int component, QDate stored) {
    WeighingRow r;
    r.DateTime = QDateTime(stored, QTime(8, 30, id % 60), Qt::UTC);
    r.Weight = weight;
    r.Component = component;
    r.ID = id;
    r.CompDateTime = stored;
    return r;
}

} // namespace

class TestCentralReader : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void csvOfAllStationsOrOne_data();
    void csvOfAllStationsOrOne();
    void summaryByStationAndComponent();
    void serverAwayIsAFailureWithItsReason();

private:
    // Forwards the rows to the central database under `station`.
    void forward(const QString& station, const QList<WeighingRow>& rows,
                 QList<qint32> deleted = {}) {
        TableFolder folder;
        CentralOutbox outbox(folder.file());
        QCOMPARE(outbox.open(), QString());
        QCOMPARE(outbox.install(), QString());
        WeighingsTable table(folder.file());
        QVERIFY(table.file().Open().ok());
        QList<qint64> doomed;
        for (const WeighingRow& r : rows) {
            const qint64 rowid = table.writer().appendWeighing(r, quint32(r.ID)).value;
            if (deleted.contains(r.ID))
                doomed << rowid;
        }
        QCOMPARE(table.writer().deleteRows(doomed, QStringLiteral("ошибка оператора")).value,
                 int(doomed.size()));
        CentralLink link(m_pg.settings(station));
        CentralLink::Outcome outcome;
        do {
            outcome = link.forwardChunk(outbox, 100);
            QVERIFY2(outcome.ok(), qPrintable(outcome.error));
        } while (outcome.forwarded > 0);
    }

    PgCluster m_pg;
    const QDate m_day{2026, 4, 10};
};

void TestCentralReader::initTestCase() {
    if (const QString error = m_pg.start(); !error.isEmpty())
        QSKIP(qPrintable(error));
    forward(QStringLiteral("Линия 1"),
            {row(1, 10.5, 1, m_day), row(2, 0.1f, 2, m_day), row(3, 99, 1, m_day.addDays(1)),
             row(4, 5, 1, m_day)},
            {4});
    forward(QStringLiteral("Линия 2"), {row(7, 2.25, 1, m_day), row(8, 3, 3, m_day.addDays(-1))});
    // A name with a quote, written into the export's statement as a literal.
    forward(QStringLiteral("Цех 'Б'"), {row(9, 1.5, 2, m_day)});
}

void TestCentralReader::csvOfAllStationsOrOne_data() {
    QTest::addColumn<QString>("station");
    QTest::addColumn<int>("component");
    QTest::addColumn<QStringList>("lines");
    const QString one = QStringLiteral("Линия 1;10.04.2026 08:30:01;\"10,5\";1;1");
    const QString two = QStringLiteral("Линия 1;10.04.2026 08:30:02;\"0,1\";2;2");
    const QString other = QStringLiteral("Линия 2;10.04.2026 08:30:07;\"2,25\";1;7");
    const QString quoted = QStringLiteral("Цех 'Б';10.04.2026 08:30:09;\"1,5\";2;9");
    QTest::newRow("all stations") << QString() << 0 << QStringList{one, two, other, quoted};
    QTest::newRow("one station") << QStringLiteral("Линия 2") << 0 << QStringList{other};
    QTest::newRow("one component") << QString() << 1 << QStringList{one, other};
    QTest::newRow("a quote in the station's name")
        << QStringLiteral("Цех 'Б'") << 0 << QStringList{quoted};
}

void TestCentralReader::csvOfAllStationsOrOne() {
    QFETCH(QString, station);
    QFETCH(int, component);
    QFETCH(QStringList, lines);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("out.csv"));
    CsvExportProgress progress;
    CentralReader reader(m_pg.settings(QString()));
    const CsvExportOutcome outcome =
        reader.exportCsv({m_day, m_day, component}, station, file, progress);
    QVERIFY2(outcome.result == CsvExportOutcome::Result::Written, qPrintable(outcome.error));
    QCOMPARE(outcome.rows, lines.size());
    QCOMPARE(progress.total.load(), lines.size());
    QFile csv(file);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    QStringList text = QString::fromUtf8(csv.readAll())
                           .remove(QChar(0xFEFF))
                           .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(text.takeFirst().section(u';', 0, 0), QStringLiteral("Станция"));
    QCOMPARE(text, lines);
}

void TestCentralReader::summaryByStationAndComponent() {
    CentralReader reader(m_pg.settings(QString()));
    const auto all = reader.summary(m_day.addDays(1), m_day.addDays(-1), QString());
    QVERIFY2(all.ok(), qPrintable(all.error));
    QStringList seen;
    for (const StationComponentTotal& t : all.value)
        seen << QStringLiteral("%1 %2: %3 %4")
                    .arg(t.station)
                    .arg(t.total.component)
                    .arg(t.total.count)
                    .arg(weightSumText(t.total.sum));
    // The deleted weighing 4 counts nowhere; the single 0.1 sums as the table's summary sums it.
    QCOMPARE(seen,
             (QStringList{QStringLiteral("Линия 1 1: 2 109.5"), QStringLiteral("Линия 1 2: 1 0.1"),
                          QStringLiteral("Линия 2 1: 1 2.25"), QStringLiteral("Линия 2 3: 1 3"),
                          QStringLiteral("Цех 'Б' 2: 1 1.5")}));
    const auto one = reader.summary(m_day, m_day, QStringLiteral("Линия 2"));
    QCOMPARE(one.value.size(), 1);
    QCOMPARE(one.value.first().total.count, 1);
}

void TestCentralReader::serverAwayIsAFailureWithItsReason() {
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    CentralSettings settings = m_pg.settings(QString());
    settings.Port = silent.serverPort();
    CentralReader reader(settings, {2, 5});
    const auto result = reader.stations();
    QVERIFY(!result.ok());
    QVERIFY2(result.message.startsWith(QStringLiteral("Не удалось прочитать станции")),
             qPrintable(result.message));
    CentralReader working(m_pg.settings(QString()));
    QCOMPARE(working.stations().value,
             (QStringList{QStringLiteral("Линия 1"), QStringLiteral("Линия 2"),
                          QStringLiteral("Цех 'Б'")}));
}

QTEST_GUILESS_MAIN(TestCentralReader)
#include "tst_centralreader.moc"
