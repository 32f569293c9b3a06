// The real kdm-web under load while stations forward: 50 clients (wrk, two threads) ask for
// "Сегодня" and "Период" over TLS with a session for a minute, while two stations store a weighing
// every 20 ms each and forward them as stations do. Every answer is the page (200), no connection
// fails or times out, every weighing reaches the central table once, and the period's totals still
// equal a GROUP BY of the rows. (The forwarding's rate beside its rate alone is web_bench's: on
// a machine shared with other work a rate is no test.)

#include "central/centralservice.h"
#include "weighings/weighingstable.h"

#include "webfixture.h"

#include <QStandardPaths>
#include <QTimer>

namespace {

class LoadStation {
public:
    LoadStation(const QString& name, const CentralSettings& settings)
        : m_name(name)
        , m_table(m_folder.file())
        , m_service([](const QString&) {}) {
        m_table.file().Open();
        QObject::connect(&m_timer, &QTimer::timeout, [this] { weigh(); });
        m_timer.start(20);
        m_service.start(settings, m_folder.file());
    }
    void stopWeighing() { m_timer.stop(); }
    int stored() const { return m_next; }
    QString name() const { return m_name; }

private:
    void weigh() {
        ++m_next;
        WeighingRow r;
        r.DateTime = QDateTime::currentDateTime();
        r.CompDateTime = r.DateTime.date();
        r.Weight = 50 + (m_next % 17) * 0.75;
        r.Component = m_next % 3 + 1;
        r.ID = m_next;
        m_table.writer().appendWeighing(r, quint32(m_next));
    }

    QString m_name;
    TableFolder m_folder;
    WeighingsTable m_table;
    CentralService m_service;
    QTimer m_timer;
    int m_next = 0;
};

} // namespace

class TestWebLoad : public QObject {
    Q_OBJECT

private slots:
    void fiftyClientsWhileTwoStationsForward();
};

void TestWebLoad::fiftyClientsWhileTwoStationsForward() {
    const QString wrk = QStandardPaths::findExecutable(QStringLiteral("wrk"));
    if (wrk.isEmpty())
        QSKIP("no wrk (scripts/setup installs it)");
    WebFixture web;
    if (const QString why = web.start(); !why.isEmpty()) {
        if (why.contains(QStringLiteral("PostgreSQL's server programs")))
            QSKIP(qPrintable(why));
        QFAIL(qPrintable(why));
    }
    const QByteArray cookie = web.login();
    QVERIFY(cookie.startsWith("kdm_session="));

    // Every answer that is not the page is written out (a lost session would be a 303).
    QTemporaryDir dir;
    QFile script(dir.filePath(QStringLiteral("pages.lua")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("wrk.headers['Cookie'] = '" + cookie +
                 "'\n"
                 "local n = 0\n"
                 "request = function()\n"
                 "  n = n + 1\n"
                 "  if n % 2 == 0 then return wrk.format('GET', '/today') end\n"
                 "  return wrk.format('GET', '/period?span=month')\n"
                 "end\n"
                 "response = function(status, headers, body)\n"
                 "  if status ~= 200 then io.write('answer ' .. status .. '\\n') end\n"
                 "end\n");
    script.close();

    std::vector<std::unique_ptr<LoadStation>> stations;
    for (const QString& name : {QStringLiteral("Нагрузка А"), QStringLiteral("Нагрузка Б")})
        stations.push_back(std::make_unique<LoadStation>(name, web.pg().settings(name)));

    QProcess load;
    load.setProcessChannelMode(QProcess::MergedChannels);
    load.start(wrk, {QStringLiteral("-t2"), QStringLiteral("-c50"), QStringLiteral("-d60s"),
                     QStringLiteral("--timeout"), QStringLiteral("10s"), QStringLiteral("-s"),
                     script.fileName(), web.baseUrl()});
    QVERIFY(load.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(load.state() == QProcess::NotRunning, 150000);
    const QString output = QString::fromUtf8(load.readAll());
    qInfo("%s", qPrintable(output));
    QCOMPARE(load.exitCode(), 0);
    QVERIFY2(!output.contains(QStringLiteral("answer ")) &&
                 !output.contains(QStringLiteral("Non-2xx")) &&
                 !output.contains(QStringLiteral("Socket errors")),
             qPrintable(output));
    const double rate = QRegularExpression(QStringLiteral("Requests/sec:\\s+([0-9.]+)"))
                            .match(output)
                            .captured(1)
                            .toDouble();
    QVERIFY2(rate > 0, qPrintable(output));

    // The stations stop weighing; each weighing arrives once.
    for (const auto& station : stations) {
        station->stopWeighing();
        QVERIFY(station->stored() > 100);
    }
    for (const auto& station : stations) {
        const QString counted =
            QStringLiteral("SELECT count(*) || '/' || count(DISTINCT number) FROM "
                           "kdm_weighings WHERE station = '%1' AND deleted_at IS NULL")
                .arg(station->name());
        const QString expected = QStringLiteral("%1/%1").arg(station->stored());
        QTRY_COMPARE_WITH_TIMEOUT(web.pg().value(counted), expected, 60000);
    }

    // Today's totals of the page's CSV equal a GROUP BY of the rows the stations sent meanwhile.
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    const RawReply csv = web.get("/period.csv?span=day&date=" + today.toLatin1(), cookie);
    QCOMPARE(csv.status, 200);
    QStringList lines = QString::fromUtf8(csv.body)
                            .remove(QChar(0xfeff))
                            .remove(u'"')
                            .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    lines.removeFirst();
    QVERIFY(web.pg().psql(
        QStringLiteral(
            "SELECT station || ';' || component || ';' || count(*) || ';' || "
            "replace(trim(trailing '.' FROM trim(trailing '0' FROM sum(weight::numeric)::text)), "
            "'.', ',') FROM kdm_weighings WHERE deleted_at IS NULL AND storage_date = '%1' "
            "GROUP BY station, component ORDER BY station, component")
            .arg(today)));
    const QStringList expected = web.pg().output().split(u'\n', Qt::SkipEmptyParts);
    QVERIFY(expected.size() >= 6);
    QCOMPARE(lines, expected);
}

QTEST_MAIN(TestWebLoad)
#include "tst_webload.moc"
