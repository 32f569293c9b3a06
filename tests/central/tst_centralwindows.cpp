// The central database's windows against a private PostgreSQL cluster: "Проверить соединение"
// tells a free station name, a taken one, a server that does not answer and which of a list of
// servers it reached, without freezing the dialog; the report window sums and exports a period of
// the central table, shows how far an export has come, and "Прервать" ends a reading that waits
// on the server, the server's statement included.

#include "central/centrallink.h"
#include "central/centraloutbox.h"
#include "central/tcentralreportform.h"
#include "central/tcentralsettingsform.h"
#include "weighings/weighingstable.h"

#include "central/pgcluster.h"
#include "weighings/tablefolder.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTcpServer>
#include <QtTest>

class TestCentralWindows : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void checkTellsWhatItFound();
    void reportWindowSumsAndExports();
    void anExportShowsItsProgressAndIsCancelled();

private:
    PgCluster m_pg;
    TableFolder m_folder;
    QString m_key;
};

void TestCentralWindows::initTestCase() {
    if (const QString error = m_pg.start(); !error.isEmpty())
        QSKIP(qPrintable(error));
    // Station "A" forwards one weighing.
    CentralOutbox outbox(m_folder.file());
    QCOMPARE(outbox.open(), QString());
    QCOMPARE(outbox.install(), QString());
    m_key = outbox.stationKey();
    WeighingsTable table(m_folder.file());
    QVERIFY(table.file().Open().ok());
    WeighingRow row;
    row.DateTime = QDateTime(QDate(2026, 5, 5), QTime(9, 0), Qt::UTC);
    row.Weight = 42.5;
    row.Component = 3;
    row.ID = 11;
    row.CompDateTime = QDate(2026, 5, 5);
    QVERIFY(table.writer().appendWeighing(row, 11).ok());
    CentralLink link(m_pg.settings(QStringLiteral("A")));
    QVERIFY(link.forwardChunk(outbox, 10).forwarded == 1);
}

void TestCentralWindows::checkTellsWhatItFound() {
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    // A port nobody listens on: the connection is refused at once.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 refusing = closed.serverPort();
    closed.close();
    struct Case {
        QString station;
        QString key;
        int port;
        QString expected;
        QString host = QStringLiteral("127.0.0.1");
    };
    const QList<Case> cases{
        {QStringLiteral("B"), m_key, m_pg.port(), QStringLiteral("Имя станции «B» свободно")},
        {QStringLiteral("A"), m_key, m_pg.port(),
         QStringLiteral("уже передаёт отвесы этой таблицы")},
        {QStringLiteral("A"), QStringLiteral("other"), m_pg.port(),
         QStringLiteral("приходят из другой таблицы")},
        {QStringLiteral("A"), m_key, silent.serverPort(),
         QStringLiteral("Нет связи с центральным сервером")},
        {QStringLiteral("B"), m_key, m_pg.port(),
         QStringLiteral("Соединение установлено (сервер 127.0.0.1:%1)").arg(m_pg.port()),
         QStringLiteral("127.0.0.1:%1, 127.0.0.1").arg(refusing)},
    };
    for (const Case& c : cases) {
        TCentralSettingsForm form;
        CentralSettings settings = m_pg.settings(c.station);
        settings.Port = c.port;
        settings.Host = c.host;
        QTimer::singleShot(0, &form, [&] {
            // A check that fails ends the dialog all the same, so the test does not hang on it.
            auto closing = qScopeGuard([&] { form.reject(); });
            QSignalSpy finished(&form, &TCentralSettingsForm::checkFinished);
            form.checkConnection();
            // The dialog goes on answering while the check waits for the server.
            QVERIFY(!form.findChild<QPushButton*>(QStringLiteral("bCheck"))->isEnabled());
            QVERIFY(finished.wait(20000));
            QVERIFY2(form.checkResult().contains(c.expected), qPrintable(form.checkResult()));
            closing.dismiss();
            form.findChild<QPushButton*>(QStringLiteral("bOK"))->click();
        });
        const std::optional<CentralSettings> chosen = form.execute(settings, c.key);
        QCOMPARE(chosen, std::optional<CentralSettings>(settings));
    }
}

void TestCentralWindows::reportWindowSumsAndExports() {
    QStringList log;
    TCentralReportForm form(m_pg.settings(QString()), [&](const QString& line) { log << line; });
    QSignalSpy finished(&form, &TCentralReportForm::readingFinished);
    QVERIFY(finished.wait(20000)); // the stations
    form.setPeriod(QDate(2026, 5, 1), QDate(2026, 5, 31));
    form.showCentralSummary();
    QVERIFY(finished.wait(20000));
    QTableWidget* table = form.summaryTable();
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("A"));
    QCOMPARE(table->item(0, 3)->text(), QStringLiteral("42,5"));

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("central.csv"));
    form.exportRows(file);
    QVERIFY(finished.wait(20000));
    QVERIFY2(form.statusText().startsWith(QStringLiteral("Записано отвесов: 1")),
             qPrintable(form.statusText()));
    QVERIFY(QFile::exists(file));
    QVERIFY(log.isEmpty());
}

void TestCentralWindows::anExportShowsItsProgressAndIsCancelled() {
    QStringList log;
    TCentralReportForm form(m_pg.settings(QString()), [&](const QString& line) { log << line; });
    QSignalSpy finished(&form, &TCentralReportForm::readingFinished);
    QVERIFY(finished.wait(20000)); // the stations
    form.setPeriod(QDate(2026, 5, 1), QDate(2026, 5, 31));

    // Another session holds the weighings: the export counts them (from the totals) and then
    // waits for its rows.
    QProcess holder;
    holder.start(m_pg.binPath() + QStringLiteral("/psql"),
                 {QStringLiteral("-h"), m_pg.path(), QStringLiteral("-p"),
                  QString::number(m_pg.port()), QStringLiteral("-U"), QStringLiteral("postgres"),
                  QStringLiteral("-d"), QStringLiteral("kdm"), QStringLiteral("-c"),
                  QStringLiteral("BEGIN; LOCK TABLE kdm_weighings IN ACCESS EXCLUSIVE MODE; "
                                 "SELECT pg_sleep(600); COMMIT;")});
    auto freeTheWeighings = [&] {
        holder.kill();
        holder.waitForFinished();
        m_pg.psql(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                                 "wait_event = 'PgSleep'"));
    };
    auto release = qScopeGuard(freeTheWeighings);
    QTRY_COMPARE_WITH_TIMEOUT(
        m_pg.value(
            QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep'")),
        QStringLiteral("1"), 20000);
    const qsizetype cancelledBefore =
        m_pg.loggedAt(QStringLiteral("canceling statement due to user request")).size();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("central.csv"));
    form.exportRows(file);
    auto* cancel = form.findChild<QPushButton*>(QStringLiteral("bCancelReading"));
    auto* progress = form.findChild<QProgressBar*>(QStringLiteral("pbExport"));
    QVERIFY(cancel->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!progress->isHidden(), 20000);
    QTRY_COMPARE(form.statusText(), QStringLiteral("Экспорт: записано 0 из 1."));
    QTRY_COMPARE(m_pg.value(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE "
                                           "application_name = 'kdm' AND wait_event_type = "
                                           "'Lock'")),
                 QStringLiteral("1"));

    cancel->click();
    QVERIFY(finished.wait(5000));
    QCOMPARE(form.statusText(), QStringLiteral("Прервано."));
    QVERIFY(progress->isHidden());
    QVERIFY(!QFile::exists(file));
    QVERIFY(log.isEmpty());
    // The server ended the statement itself, not only the window its wait.
    QTRY_COMPARE(m_pg.loggedAt(QStringLiteral("canceling statement due to user request")).size(),
                 cancelledBefore + 1);

    // The next reading goes as usual once the weighings are free.
    release.dismiss();
    freeTheWeighings();
    QTRY_COMPARE(m_pg.value(QStringLiteral(
                     "SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep'")),
                 QStringLiteral("0"));
    form.exportRows(file);
    QVERIFY(finished.wait(20000));
    QVERIFY2(form.statusText().startsWith(QStringLiteral("Записано отвесов: 1")),
             qPrintable(form.statusText()));
}

QTEST_MAIN(TestCentralWindows)
#include "tst_centralwindows.moc"
