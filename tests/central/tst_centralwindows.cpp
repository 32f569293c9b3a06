// The central database's windows against a private PostgreSQL cluster: "Проверить соединение"
// tells a free station name, a taken one, a server that does not answer and which of a list of
// servers it reached, without freezing the dialog; the report window sums and exports a period of
// the central table, shows how far an export has come, and "Прервать" ends a reading that waits
// on the server, the server's statement included; a station's audit trail there is shown a page at
// a time and narrowed by period, account and action.

#include "central/centrallink.h"
#include "central/centraloutbox.h"
#include "central/tcentralreportform.h"
#include "central/tcentralsettingsform.h"
#include "central/tcentraltrailform.h"
#include "weighings/weighingstable.h"

#include "central/pgcluster.h"
#include "weighings/tablefolder.h"

#include <QCheckBox>
#include <QComboBox>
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

// Tests the central database's windows against a private PostgreSQL cluster, driving the settings,
// report and trail forms the way a user would and checking their texts against plain queries of
// the central tables. initTestCase starts the cluster and sends one weighing of station "A" to the
// central table, and each later test depends on it: the report tests expect exactly that one row,
// and the settings check treats the name "A" as taken. m_pg, m_folder and m_key are shared by
// every test, and m_key is the station key of the local table that sent the weighing. Every
// reading in the forms runs asynchronously, so each step waits on the form's finished signal
// before looking at what the form shows.
class TestCentralWindows : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void checkTellsWhatItFound();
    void reportWindowSumsAndExports();
    void anExportShowsItsProgressAndIsCancelled();
    void trailWindowPagesAndFilters();

private:
    PgCluster m_pg;
    TableFolder m_folder;
    QString m_key;
};

void TestCentralWindows::initTestCase() {
    // If the cluster cannot start, the whole class is skipped rather than failed, so a machine
    // without PostgreSQL still passes.
    if (const QString error = m_pg.start(); !error.isEmpty())
        QSKIP(qPrintable(error));
    // Station "A" forwards one weighing.
    CentralOutbox outbox(m_folder.file());
    QCOMPARE(outbox.open(), QString());
    QCOMPARE(outbox.install(), QString());
    // The key is kept so the check cases can offer either this table's key, which makes the name
    // "A" taken, or another key.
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
    // After this call the central table holds one live weighing of station "A" with weight 42.5;
    // the summary and export counts below depend on that.
    QVERIFY(link.forwardChunk(outbox, 10).forwarded == 1);
}

void TestCentralWindows::checkTellsWhatItFound() {
    // This server listens but never speaks the database protocol, so the check waits until it
    // gives up instead of being refused.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    // A port nobody listens on: the connection is refused at once.
    QTcpServer closed;
    // Listening on port 0 and then closing is a way to obtain a local port that nothing listens
    // on.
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
    // In the last case the first host refuses at once, and the expected text names the cluster's
    // port, so the check must move on to the second entry, which uses settings.Port.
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
        // The lambda runs only after form.execute below has entered its event loop, so it acts on
        // the dialog while the dialog is open.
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
        // Clicking OK after any check, whether it succeeded or failed, must return the settings
        // exactly as they were passed in.
        QCOMPARE(chosen, std::optional<CentralSettings>(settings));
    }
}

void TestCentralWindows::reportWindowSumsAndExports() {
    QStringList log;
    // Every line logged is collected, and the test ends by requiring none.
    TCentralReportForm form(m_pg.settings(QString()), [&](const QString& line) { log << line; });
    QSignalSpy finished(&form, &TCentralReportForm::readingFinished);
    // Building the form already starts reading the list of stations, and readingFinished fires
    // once for each reading, so that first reading is awaited before another is started.
    QVERIFY(finished.wait(20000)); // the stations
    form.setPeriod(QDate(2026, 5, 1), QDate(2026, 5, 31));
    form.showCentralSummary();
    QVERIFY(finished.wait(20000));
    QTableWidget* table = form.summaryTable();
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("A"));
    // Column 3 holds the forwarded 42.5, written with a comma as the decimal separator.
    QCOMPARE(table->item(0, 3)->text(), QStringLiteral("42,5"));

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("central.csv"));
    // The export is asynchronous; its end is the next readingFinished.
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
    // As postgres, this session takes an ACCESS EXCLUSIVE lock on kdm_weighings and then sleeps
    // 600 s inside the transaction, so any reading of that table blocks until the session ends.
    holder.start(m_pg.binPath() + QStringLiteral("/psql"),
                 {QStringLiteral("-h"), m_pg.path(), QStringLiteral("-p"),
                  QString::number(m_pg.port()), QStringLiteral("-U"), QStringLiteral("postgres"),
                  QStringLiteral("-d"), QStringLiteral("kdm"), QStringLiteral("-c"),
                  QStringLiteral("BEGIN; LOCK TABLE kdm_weighings IN ACCESS EXCLUSIVE MODE; "
                                 "SELECT pg_sleep(600); COMMIT;")});
    // Killing the psql client alone can leave its backend asleep and still holding the lock, so
    // sleeping backends are also terminated.
    auto freeTheWeighings = [&] {
        holder.kill();
        holder.waitForFinished();
        m_pg.psql(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                                 "wait_event = 'PgSleep'"));
    };
    // The guard frees the table even when a check below returns early.
    auto release = qScopeGuard(freeTheWeighings);
    // The test waits until the lock is really held; otherwise the export could finish before the
    // lock is taken.
    QTRY_COMPARE_WITH_TIMEOUT(
        m_pg.value(
            QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep'")),
        QStringLiteral("1"), 20000);
    // Earlier cancellations in the server log are counted so that the check below sees only this
    // one.
    const qsizetype cancelledBefore =
        m_pg.loggedAt(QStringLiteral("canceling statement due to user request")).size();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("central.csv"));
    form.exportRows(file);
    auto* cancel = form.findChild<QPushButton*>(QStringLiteral("bCancelReading"));
    auto* progress = form.findChild<QProgressBar*>(QStringLiteral("pbExport"));
    QVERIFY(cancel->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!progress->isHidden(), 20000);
    // The count of 1 comes from the totals, which are not locked; only the rows wait, so nothing
    // has been written yet.
    QTRY_COMPARE(form.statusText(), QStringLiteral("Экспорт: записано 0 из 1."));
    // This proves the export's own session is blocked on the lock before the test cancels it.
    QTRY_COMPARE(m_pg.value(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE "
                                           "application_name = 'kdm' AND wait_event_type = "
                                           "'Lock'")),
                 QStringLiteral("1"));

    cancel->click();
    QVERIFY(finished.wait(5000));
    QCOMPARE(form.statusText(), QStringLiteral("Прервано."));
    QVERIFY(progress->isHidden());
    // A cancelled export must leave no partial file behind.
    QVERIFY(!QFile::exists(file));
    QVERIFY(log.isEmpty());
    // The server ended the statement itself, not only the window its wait.
    QTRY_COMPARE(m_pg.loggedAt(QStringLiteral("canceling statement due to user request")).size(),
                 cancelledBefore + 1);

    // The next reading goes as usual once the weighings are free.
    release.dismiss();
    // The guard is dismissed and the function called directly, so the table is freed now and only
    // once.
    freeTheWeighings();
    // The second export could still block until the sleeping backend is gone.
    QTRY_COMPARE(m_pg.value(QStringLiteral(
                     "SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep'")),
                 QStringLiteral("0"));
    form.exportRows(file);
    QVERIFY(finished.wait(20000));
    QVERIFY2(form.statusText().startsWith(QStringLiteral("Записано отвесов: 1")),
             qPrintable(form.statusText()));
}

// With 25 records shown newest first in pages of 10, the pages are 25–16, 15–6 and 5–1. Two steps
// older from the first page reach the last page, and one step newer returns to the middle one.
void TestCentralWindows::trailWindowPagesAndFilters() {
    // Station "T" with 25 records: odd ones by ivanov, even ones by petrov; every fifth a
    // deletion; over three days.
    QVERIFY2(m_pg.psql(QStringLiteral(
                 "INSERT INTO kdm_stations (name, station_key) VALUES ('T', 't-key'); "
                 "INSERT INTO kdm_audit_trail (station, seq, at_utc, at_local, recorded_at, "
                 "account, role, origin, action, object, value_before, value_after, reason, "
                 "result) SELECT 'T', i, '', '', '2026-06-01 12:00Z'::timestamptz + (i % 3) * "
                 "interval '1 day', CASE WHEN i % 2 = 1 THEN 'ivanov' ELSE 'petrov' END, "
                 "'administer', 'окно', CASE WHEN i % 5 = 0 THEN 'weighing.delete' ELSE "
                 "'setting.change' END, 'объект ' || i, '', '', '', '' "
                 "FROM generate_series(1, 25) i")),
             qPrintable(m_pg.output()));
    QStringList log;
    TCentralReportForm report(m_pg.settings(QString()), [&](const QString& line) { log << line; });
    QSignalSpy reportFinished(&report, &TCentralReportForm::readingFinished);
    QVERIFY(reportFinished.wait(20000)); // the stations
    // Station "T" is chosen in the report window before the trail window opens, so the trail
    // window starts on that station.
    report.findChild<QComboBox*>(QStringLiteral("cbStation"))->setCurrentText(QStringLiteral("T"));
    TCentralTrailForm* form = report.showTrail();
    QSignalSpy finished(form, &TCentralTrailForm::readingFinished);
    QVERIFY(finished.wait(20000)); // the stations, "T" chosen
    form->setPageSize(10);
    QTableWidget* table = form->recordsTable();
    auto seqs = [&] {
        QStringList shown;
        for (int row = 0; row < table->rowCount(); ++row)
            shown << table->item(row, 0)->text();
        return shown.join(u' ');
    };
    auto* older = form->findChild<QPushButton*>(QStringLiteral("bOlder"));
    auto* newer = form->findChild<QPushButton*>(QStringLiteral("bNewer"));

    // Newest first, a page at a time, and back.
    form->showTrail();
    QVERIFY(finished.wait(20000));
    QCOMPARE(seqs(), QStringLiteral("25 24 23 22 21 20 19 18 17 16"));
    QVERIFY(older->isEnabled());
    QVERIFY(!newer->isEnabled());
    // Record 25 is odd and a multiple of five, so it is by the odd-numbered account and is a
    // deletion.
    QCOMPARE(table->item(0, 2)->text(), QStringLiteral("ivanov"));
    QCOMPARE(table->item(0, 5)->text(), auditActionTitle(AuditAction::WeighingDelete));
    form->showOlder();
    QVERIFY(finished.wait(20000));
    form->showOlder();
    QVERIFY(finished.wait(20000));
    QCOMPARE(seqs(), QStringLiteral("5 4 3 2 1"));
    QVERIFY(!older->isEnabled());
    // The last page holds positions 21–25 when counted from the newest.
    QVERIFY2(form->statusText().startsWith(QStringLiteral("Записи 21–25 станции «T»")),
             qPrintable(form->statusText()));
    newer->click();
    QVERIFY(finished.wait(20000));
    QCOMPARE(seqs(), QStringLiteral("15 14 13 12 11 10 9 8 7 6"));

    // The filters, each row's count equal to a plain count of the central table.
    struct Case {
        QString account;
        QString action;
        QDate day; // invalid: no period
        QString where;
    };
    // Each expected count is worked out below. Case 1 matches the odd multiples of five, 5, 15 and
    // 25, which gives 3. In case 2, the second day is i % 3 == 1, so 1, 4, …, 25 gives 9. In case
    // 3, the third day is i % 3 == 2; the even, non-deletion values among them are 2, 8 and 14,
    // which gives 3. Case 4 matches no account and gives 0.
    const QList<Case> cases{
        {QStringLiteral("ivanov"),
         AuditAction::WeighingDelete,
         {},
         QStringLiteral("account = 'ivanov' AND action = 'weighing.delete'")},
        {{}, {}, QDate(2026, 6, 2), QStringLiteral("recorded_at::date = '2026-06-02'")},
        {QStringLiteral("petrov"), AuditAction::SettingChange, QDate(2026, 6, 3),
         QStringLiteral("account = 'petrov' AND action = 'setting.change' AND "
                        "recorded_at::date = '2026-06-03'")},
        {QStringLiteral("nobody"), {}, {}, QStringLiteral("account = 'nobody'")},
    };
    // A page of 100 is larger than the 25 records, so the row count is the whole filtered count.
    form->setPageSize(100);
    auto* action = form->findChild<QComboBox*>(QStringLiteral("cbAction"));
    for (const Case& c : cases) {
        form->findChild<QLineEdit*>(QStringLiteral("eAccount"))->setText(c.account);
        // Index 0 means no action filter; otherwise the entry whose data is the action key is
        // chosen.
        action->setCurrentIndex(c.action.isEmpty() ? 0 : action->findData(c.action));
        form->findChild<QCheckBox*>(QStringLiteral("cbPeriod"))->setChecked(c.day.isValid());
        if (c.day.isValid())
            form->setPeriod(c.day, c.day);
        form->showTrail();
        QVERIFY(finished.wait(20000));
        QCOMPARE(QString::number(table->rowCount()),
                 m_pg.value(QStringLiteral("SELECT count(*) FROM kdm_audit_trail WHERE station = "
                                           "'T' AND %1")
                                .arg(c.where)));
    }
    // This is the status after the last case, whose account matches no record.
    QCOMPARE(form->statusText(), QStringLiteral("Записей, отвечающих условиям, нет."));
    QVERIFY(log.isEmpty());
}

QTEST_MAIN(TestCentralWindows)
#include "tst_centralwindows.moc"
