// The real kdm-web against a private PostgreSQL cluster filled by stations: bad input of every kind
// gets its status and a Russian page that tells no detail of the program, and the database stays
// as it was; a login is needed, its cookie is HttpOnly, Secure and SameSite, failed logins are
// slowed, a session that ended is asked to log in again; the totals' CSV equals a GROUP BY; the
// audit trail's page and CSV count what a plain count of the central trail counts; a
// configuration that would serve the network without TLS, or read with a role that may write, is
// refused.

#include "webfixture.h"

#include "support/notifylistener.h"

#include <QStandardPaths>

#include <csignal>

#include <QUrl>

// QtTest runs the slots in declaration order, and later ones depend on earlier ones. The
// failed-login pauses carry over into anEndedSessionAsksForALoginAgain, and m_cookie is replaced
// there for the tests that follow.
class TestWebServer : public QObject {
    Q_OBJECT

private slots:
    // Skips the whole suite only when PostgreSQL's server programs are missing; any other start
    // failure fails it.
    void initTestCase();
    void badInputGetsItsStatusAndARussianPage_data();
    void badInputGetsItsStatusAndARussianPage();
    void aLoginIsNeededAndItsCookieIsSafe();
    void aWrongPasswordTenTimesIsSlowed();
    void anEndedSessionAsksForALoginAgain();
    void theTotalsCsvEqualsAGroupBy();
    void theTrailCountsAsAPlainCount();
    void unsafeConfigurationsAreRefused();
    void theServiceUnitAndTheManagersProtocol();

private:
    // m_cookie is the name=value pair of a live session. m_fingerprint is a snapshot of the
    // database taken at start, compared after risky requests to show nothing changed.
    WebFixture m_web;
    QByteArray m_cookie;
    QString m_fingerprint;
};

void TestWebServer::initTestCase() {
    // start returns an empty string on success and the reason otherwise.
    if (const QString why = m_web.start(); !why.isEmpty()) {
        if (why.contains(QStringLiteral("PostgreSQL's server programs")))
            QSKIP(qPrintable(why));
        QFAIL(qPrintable(why));
    }
    m_cookie = m_web.login();
    QVERIFY(m_cookie.startsWith("kdm_session="));
    // The fixture reports failure as text beginning "<error", so that prefix must not appear in a
    // usable fingerprint.
    m_fingerprint = m_web.fingerprint();
    QVERIFY(!m_fingerprint.startsWith(QStringLiteral("<error")));
}

// For POST, the request holds space-separated target, body and an optional Origin. session says
// whether the test's cookie is sent.
void TestWebServer::badInputGetsItsStatusAndARussianPage_data() {
    QTest::addColumn<QByteArray>("request"); // GET target, or "POST target body"
    QTest::addColumn<bool>("session");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said");

    // Percent-encoded so that the quote, semicolon and spaces reach the server intact as one
    // value.
    const QByteArray drop =
        QUrl::toPercentEncoding(QStringLiteral("x'; DROP TABLE kdm_weighings; --"));
    // These rows repeat the logic test's refusals through real HTTP: a refused query must come
    // back as 400 with the same Russian text.
    QTest::newRow("a date that does not exist") << QByteArray("/period?span=day&date=2026-02-30")
                                                << true << 400 << QStringLiteral("не дата");
    QTest::newRow("a date in another form") << QByteArray("/period?span=day&date=30.02.2026")
                                            << true << 400 << QStringLiteral("ГГГГ-ММ-ДД");
    QTest::newRow("a year out of range") << QByteArray("/period?span=year&date=9999-12-31") << true
                                         << 400 << QStringLiteral("вне допустимых пределов");
    QTest::newRow("the dates the wrong way round")
        << QByteArray("/period?span=custom&from=2026-03-10&to=2026-03-01") << true << 400
        << QStringLiteral("позже даты");
    QTest::newRow("a station that is not there")
        << QByteArray("/period?station=") + QUrl::toPercentEncoding(QStringLiteral("Линия 9"))
        << true << 400 << QStringLiteral("Станции «Линия 9» нет");
    QTest::newRow("'; DROP in a station") << QByteArray("/period?station=") + drop << true << 400
                                          << QStringLiteral("нет в центральной базе");
    QTest::newRow("'; DROP in the components")
        << QByteArray("/period?components=") + drop << true << 400
        << QStringLiteral("Компоненты указаны неверно");
    // The rows' CSV export checks the station the same way the page does.
    QTest::newRow("'; DROP in the rows' export") << QByteArray("/rows.csv?station=") + drop << true
                                                 << 400 << QStringLiteral("нет в центральной базе");
    QTest::newRow("'; DROP in a date") << QByteArray("/period.csv?span=day&date=") + drop << true
                                       << 400 << QStringLiteral("не дата");
    QTest::newRow("the trail of a station that is not there")
        << QByteArray("/trail?station=") + QUrl::toPercentEncoding(QStringLiteral("Линия 9"))
        << true << 400 << QStringLiteral("Станции «Линия 9» нет");
    QTest::newRow("'; DROP in the trail's page")
        << QByteArray("/trail?before=") + drop << true << 400 << QStringLiteral("Номер записи");
    // An unknown action in the trail's CSV gets 400 too.
    QTest::newRow("'; DROP in the trail's action")
        << QByteArray("/trail.csv?action=") + drop << true << 400
        << QStringLiteral("в журнале нет");
    // The trail's CSV is refused without a station, although the trail page accepts that.
    QTest::newRow("the trail's CSV of no station")
        << QByteArray("/trail.csv") << true << 400 << QStringLiteral("Выберите станцию");
    QTest::newRow("a parameter twice")
        << QByteArray("/period?span=day&span=year") << true << 400 << QStringLiteral("дважды");
    // Paths that climb out of the static folder, plain or percent-encoded in the next row, get the
    // same 404 as any unknown page.
    QTest::newRow("../ out of the static folder")
        << QByteArray("/static/../../../../etc/passwd") << true << 404
        << QStringLiteral("Такой страницы нет");
    QTest::newRow("../ encoded") << QByteArray("/static/%2e%2e/%2e%2e/%2e%2e/etc/passwd") << true
                                 << 404 << QStringLiteral("Такой страницы нет");
    QTest::newRow("a page that is not there")
        << QByteArray("/admin") << true << 404 << QStringLiteral("Такой страницы нет");
    // A 1 MB query string is refused with 414 before any parameter is read.
    QTest::newRow("a query string of 1 MB")
        << QByteArray("/period?components=") + QByteArray(1024 * 1024, '1') << true << 414
        << QStringLiteral("Запрос слишком длинный");
    // A login POST whose Origin is another site is refused with 403.
    QTest::newRow("a login form from another site")
        << QByteArray("POST /login user=manager&password=x https://evil.example") << false << 403
        << QStringLiteral("чужой страницы");
    // A 100 kB login body is refused with 413.
    QTest::newRow("a login form of 100 kB")
        << QByteArray("POST /login user=") + QByteArray(100 * 1024, 'a') << false << 413
        << QStringLiteral("Запрос слишком длинный");
    // A POST without a session gets 401 rather than a redirect to the login page.
    QTest::newRow("a page without a session")
        << QByteArray("POST /logout x=1") << false << 401 << QStringLiteral("Войдите");
}

// Splits a POST row on spaces into method, target, body and Origin. value() gives an empty array
// for a missing part, so the Origin may be left out.
void TestWebServer::badInputGetsItsStatusAndARussianPage() {
    QFETCH(QByteArray, request);
    QFETCH(bool, session);
    const QByteArray cookie = session ? m_cookie : QByteArray();
    RawReply reply;
    if (request.startsWith("POST ")) {
        const QList<QByteArray> parts = request.split(' ');
        reply = m_web.post(parts.value(1), parts.value(2), cookie, parts.value(3));
    } else {
        reply = m_web.get(request, cookie);
    }
    QTEST(reply.status, "status");
    QFETCH(QString, said);
    QVERIFY2(reply.text().contains(said), qPrintable(reply.text().left(2000)));
    QVERIFY(reply.text().contains(QStringLiteral("<html lang=\"ru\">")));
    QVERIFY(reply.headers.value("content-type").startsWith("text/html"));
    // Nothing of the program or the database behind it.
    for (const char* inner : {"ERROR:", "SQL", "SELECT ", "kdm_daily", "Exception", "httplib"})
        QVERIFY2(!reply.body.contains(inner), inner);
    // The same safety headers as every page.
    QVERIFY(reply.headers.value("content-security-policy").contains("frame-ancestors 'none'"));
    QCOMPARE(reply.headers.value("x-content-type-options"), QByteArray("nosniff"));
    QCOMPARE(reply.headers.value("x-frame-options"), QByteArray("DENY"));
    // The unchanged fingerprint shows that no bad request altered the database.
    QCOMPARE(m_web.fingerprint(), m_fingerprint);
}

// Covers the login flow: redirect when logged out, the form, a login that keeps the asked page,
// the cookie's attributes, and refusal of an off-site next.
void TestWebServer::aLoginIsNeededAndItsCookieIsSafe() {
    // Without a cookie a page redirects to the login, carrying the asked target percent-encoded in
    // next.
    const RawReply away = m_web.get("/period?span=year");
    QCOMPARE(away.status, 303);
    QCOMPARE(away.headers.value("location"), QByteArray("/login?next=%2Fperiod%3Fspan%3Dyear"));
    const RawReply form = m_web.get("/login?next=%2Fperiod");
    QCOMPARE(form.status, 200);
    QVERIFY(form.text().contains(QStringLiteral("name=\"password\"")));

    // The Origin is the server's own https address and port, so the same-site check passes.
    const RawReply in =
        m_web.post("/login",
                   "user=manager&password=" +
                       QUrl::toPercentEncoding(QString::fromUtf8(WebFixture::Password)) +
                       "&next=%2Fperiod%3Fspan%3Dyear",
                   {}, "https://127.0.0.1:" + QByteArray::number(m_web.port()));
    QCOMPARE(in.status, 303);
    QCOMPARE(in.headers.value("location"), QByteArray("/period?span=year"));
    // Splitting on ';' leaves a leading space on each attribute, hence the " " prefix below. The
    // first part is the name=value pair sent back as the cookie.
    const QList<QByteArray> flags = in.headers.value("set-cookie").split(';');
    for (const char* flag : {"HttpOnly", "Secure", "SameSite=Strict", "Path=/"})
        QVERIFY2(flags.contains(QByteArray(" ") + flag), in.headers.value("set-cookie"));
    QVERIFY(in.headers.value("strict-transport-security").contains("max-age="));
    const RawReply page = m_web.get("/period?span=year", flags.first());
    QCOMPARE(page.status, 200);
    // A year without a date means the current year, so the heading is checked against the real
    // clock.
    QVERIFY(
        page.text().contains(QStringLiteral("Период: %1 год").arg(QDate::currentDate().year())));
    QVERIFY(page.text().contains(QStringLiteral("<svg role=\"img\"")));

    // A next page on another site is not followed.
    const RawReply elsewhere =
        m_web.post("/login", "user=manager&password=" +
                                 QUrl::toPercentEncoding(QString::fromUtf8(WebFixture::Password)) +
                                 "&next=%2F%2Fevil.example%2F");
    // A next that starts with two slashes would lead to another host, so the redirect falls back
    // to /today.
    QCOMPARE(elsewhere.headers.value("location"), QByteArray("/today"));
}

// Sends ten wrong passwords from one address; no reply may set a cookie.
void TestWebServer::aWrongPasswordTenTimesIsSlowed() {
    QList<int> statuses;
    QString lastPage;
    for (int i = 0; i < 10; ++i) {
        const RawReply reply =
            m_web.post("/login", "user=manager&password=wrong" + QByteArray::number(i));
        statuses << reply.status;
        lastPage = reply.text();
        QVERIFY(reply.headers.value("set-cookie").isEmpty());
    }
    // Three tries, then each refused unread for the pause, told in Russian.
    QCOMPARE(statuses.mid(0, 4), (QList<int>{401, 401, 401, 429}));
    // Later pauses can end between requests, so only at least five 429 replies are required.
    QVERIFY2(statuses.count(429) >= 5, qPrintable(QString::number(statuses.count(429))));
    QVERIFY(lastPage.contains(QStringLiteral("Слишком много неудачных попыток")));
    // The right password within the pause is not even looked at.
    const RawReply right =
        m_web.post("/login", "user=manager&password=" +
                                 QUrl::toPercentEncoding(QString::fromUtf8(WebFixture::Password)));
    // The correct password is refused during the pause with 429, and Retry-After gives at least a
    // second.
    QCOMPARE(right.status, 429);
    QVERIFY(right.headers.value("retry-after").toInt() >= 1);
    // QTRY because the server's log may be written after the reply.
    QTRY_VERIFY(m_web.log().contains(QStringLiteral("a failed login as \"manager\"")));
    QCOMPARE(m_web.fingerprint(), m_fingerprint);
}

void TestWebServer::anEndedSessionAsksForALoginAgain() {
    // The throttle of the last test forgets this address only after a success: wait it out.
    QByteArray cookie;
    // Retries the login for up to 60 s until the previous test's pause has run out.
    QTRY_VERIFY_WITH_TIMEOUT(!(cookie = m_web.login()).isEmpty(), 60000);
    QCOMPARE(m_web.get("/stations", cookie).status, 200);
    // Logging out redirects and expires the cookie with Max-Age=0.
    const RawReply out = m_web.post("/logout", "x=1", cookie);
    QCOMPARE(out.status, 303);
    QVERIFY(out.headers.value("set-cookie").contains("Max-Age=0"));
    // The old cookie now redirects a GET to the login, and a POST gets 401 with a session-ended
    // message.
    const RawReply again = m_web.get("/stations", cookie);
    QCOMPARE(again.status, 303);
    QVERIFY(again.headers.value("location").startsWith("/login"));
    const RawReply posted = m_web.post("/logout", "x=1", cookie);
    QCOMPARE(posted.status, 401);
    QVERIFY(posted.text().contains(QStringLiteral("сеанс закончился")));
    // A restart of the server ends every session.
    QByteArray before;
    // A session opened before startServer is not recognised afterwards.
    QTRY_VERIFY_WITH_TIMEOUT(!(before = m_web.login()).isEmpty(), 60000);
    QCOMPARE(m_web.startServer(), QString());
    QCOMPARE(m_web.get("/today", before).status, 303);
    // m_cookie is replaced, since the restart ended the old session that later tests would send.
    m_cookie = m_web.login();
}

// The window starts 3 and ends 30 days after the fixture's first day of data, and components are
// limited to 1 through 3.
void TestWebServer::theTotalsCsvEqualsAGroupBy() {
    const QDate from = m_web.firstDay().addDays(3);
    const QDate to = m_web.firstDay().addDays(30);
    const QByteArray query = "span=custom&from=" + from.toString(Qt::ISODate).toLatin1() +
                             "&to=" + to.toString(Qt::ISODate).toLatin1() + "&components=1-3";
    const RawReply csv = m_web.get("/period.csv?" + query, m_cookie);
    QCOMPARE(csv.status, 200);
    QVERIFY(csv.headers.value("content-disposition").startsWith("attachment;"));
    // Strips the byte-order mark and splits on CRLF. The first line is the header.
    QStringList lines = QString::fromUtf8(csv.body)
                            .remove(QChar(0xfeff))
                            .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(lines.takeFirst(), QStringLiteral("Станция;Компонент;Отвесов;Вес"));
    // Builds the same lines in SQL. Trailing zeros and then a trailing point are trimmed, and the
    // point becomes a comma: 12.500 becomes 12,5 and 40.000 becomes 40.
    QVERIFY(m_web.pg().psql(
        QStringLiteral(
            "SELECT station || ';' || component || ';' || count(*) || ';' || "
            "replace(trim(trailing '.' FROM trim(trailing '0' FROM sum(weight::numeric)::text)), "
            "'.', ',') FROM kdm_weighings WHERE deleted_at IS NULL AND storage_date "
            "BETWEEN '%1' AND '%2' AND component BETWEEN 1 AND 3 GROUP BY station, "
            "component ORDER BY station, component")
            .arg(from.toString(Qt::ISODate), to.toString(Qt::ISODate))));
    QStringList expected = m_web.pg().output().split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), expected.size());
    // At least six groups, so the comparison is not passing on near-empty data.
    QVERIFY(expected.size() >= 6);
    // Quotes that the CSV may add around fields are removed before comparing.
    for (QString& line : lines)
        line.remove(u'"');
    QCOMPARE(lines, expected);

    // The rows' CSV streams every live row of the choice.
    const RawReply rows = m_web.get("/rows.csv?" + query, m_cookie);
    QCOMPARE(rows.status, 200);
    // Every line ends in CRLF, so the row count is the CRLF count minus one for the header.
    const qsizetype rowCount = QString::fromUtf8(rows.body).count(QStringLiteral("\r\n")) - 1;
    QCOMPARE(QString::number(rowCount),
             m_web.pg().value(QStringLiteral("SELECT count(*) FROM kdm_weighings WHERE deleted_at "
                                             "IS NULL AND storage_date BETWEEN '%1' AND '%2' AND "
                                             "component BETWEEN 1 AND 3")
                                  .arg(from.toString(Qt::ISODate), to.toString(Qt::ISODate))));
}

// For each filter, the trail page's shown count and its CSV's line count must equal a plain count
// over kdm_audit_trail.
void TestWebServer::theTrailCountsAsAPlainCount() {
    const QByteArray station = "station=" + QUrl::toPercentEncoding(QStringLiteral("Линия 1"));
    auto sqlCount = [&](const QString& where) {
        return m_web.pg().value(
            QStringLiteral("SELECT count(*) FROM kdm_audit_trail WHERE station = 'Линия 1'%1")
                .arg(where));
    };
    struct Case {
        QByteArray query;
        QString where;
    };
    // A day 39 days after the first day of data, inside the filled range.
    const QDate day = m_web.firstDay().addDays(39);
    // The date row's SQL uses the local day's midnight-to-midnight as a half-open interval in UTC,
    // matching the filter the logic test checks.
    const QList<Case> cases{
        {{}, {}},
        {"&action=weighing.delete", QStringLiteral(" AND action = 'weighing.delete'")},
        {"&account=" + QUrl::toPercentEncoding(QStringLiteral("служба")),
         QStringLiteral(" AND account = 'служба'")},
        {"&from=" + day.toString(Qt::ISODate).toLatin1() +
             "&to=" + day.toString(Qt::ISODate).toLatin1(),
         QStringLiteral(" AND recorded_at >= '%1'::timestamptz AND recorded_at < '%2'::timestamptz")
             .arg(QDateTime(day, QTime(0, 0)).toUTC().toString(Qt::ISODate),
                  QDateTime(day.addDays(1), QTime(0, 0)).toUTC().toString(Qt::ISODate))},
        {"&account=" + QUrl::toPercentEncoding(QStringLiteral("x' OR '1'='1")),
         QStringLiteral(" AND false")},
    };
    for (const Case& c : cases) {
        const QString expected = sqlCount(c.where);
        const RawReply page = m_web.get("/trail?" + station + c.query, m_cookie);
        QCOMPARE(page.status, 200);
        QVERIFY2(page.text().contains(QStringLiteral("id=\"count\">%1<").arg(expected)),
                 qPrintable(c.query + ' ' + expected));
        const RawReply csv = m_web.get("/trail.csv?" + station + c.query, m_cookie);
        QCOMPARE(csv.status, 200);
        QCOMPARE(QString::number(QString::fromUtf8(csv.body).count(QStringLiteral("\r\n")) - 1),
                 expected);
    }
    // More than 400 trail rows, so the 200-row paging below has several pages to step through.
    QVERIFY(sqlCount({}).toInt() > 400);

    // A page at a time, newest first, with links to the older and back to the newer ones.
    const RawReply first = m_web.get("/trail?" + station, m_cookie);
    // The first page holds 200 rows and has no link to a newer page.
    QCOMPARE(first.text().count(QStringLiteral("<tr><th scope=\"row\"")), 200);
    QVERIFY(!first.text().contains(QStringLiteral("Новее")));
    const qsizetype at = first.text().indexOf(QStringLiteral("rel=\"next\""));
    QVERIFY(at > 0);
    // Takes the last href before the rel="next" marker, which is the older-page link, and turns
    // &amp; back into & before requesting it.
    const QString link = first.text().left(at).section(QStringLiteral("href=\""), -1);
    const RawReply older = m_web.get(
        link.section(u'"', 0, 0).replace(QStringLiteral("&amp;"), QStringLiteral("&")).toUtf8(),
        m_cookie);
    QCOMPARE(older.status, 200);
    QVERIFY(older.text().contains(QStringLiteral("← Новее")));
    QVERIFY(older.text().count(QStringLiteral("<tr><th scope=\"row\"")) > 0);
    // The older page must not contain the start of the first page's rows, so the pages do not
    // overlap.
    QVERIFY(!older.text().contains(first.text().section(QStringLiteral("<tbody>"), 1).left(200)));
    // The trail table still exists after all the requests.
    QCOMPARE(m_web.pg().value(QStringLiteral("SELECT to_regclass('kdm_audit_trail') IS NOT NULL")),
             QStringLiteral("t"));
}

void TestWebServer::unsafeConfigurationsAreRefused() {
    // Writes the given config, runs the program with --config, and returns its exit code and
    // merged output. It returns -1 after killing the process if it runs past 30 s.
    auto exitOf = [&](const QString& ini, QString& said) {
        QFile file(m_web.filePath("other.ini"));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(ini.toUtf8());
        file.close();
        QProcess web;
        web.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PGPASSFILE"), m_web.filePath("pgpass"));
        web.setProcessEnvironment(env);
        web.start(WebFixture::program(), {QStringLiteral("--config"), file.fileName()});
        if (!web.waitForFinished(30000)) {
            web.kill();
            web.waitForFinished();
            return -1;
        }
        said = QString::fromUtf8(web.readAll());
        return web.exitCode();
    };
    const QString central = QStringLiteral("[Central]\nHost=127.0.0.1\nPort=%1\nUser=%2\n"
                                           "SslMode=disable\n[Web]\n");
    QString said;
    // Every interface without TLS makes the program exit with 2 and say that TLS is needed.
    QCOMPARE(exitOf(central.arg(m_web.pg().port()).arg(QStringLiteral("kdm_web")) +
                        QStringLiteral("Listen=0.0.0.0:0\n"),
                    said),
             2);
    QVERIFY2(said.contains(QStringLiteral("needs TLS")), qPrintable(said));
    // The stations' role may write: refused even on this machine only.
    QFile pass(m_web.filePath("pgpass"));
    pass.open(QIODevice::Append);
    pass.write("127.0.0.1:*:*:kdm:kdm-secret\n");
    pass.close();
    // Refused with exit code 1 even though it listens on loopback only.
    QCOMPARE(exitOf(central.arg(m_web.pg().port()).arg(QStringLiteral("kdm")) +
                        QStringLiteral("Listen=127.0.0.1:0\n"),
                    said),
             1);
    QVERIFY2(said.contains(QStringLiteral("may change kdm_")), qPrintable(said));

    // This machine only, no TLS, no users: the pages without a login.
    m_web.writeConfig(false);
    QCOMPARE(m_web.startServer(), QString());
    const RawReply today = m_web.get("/today");
    QCOMPARE(today.status, 200);
    // The today page refreshes itself every 30 s.
    QVERIFY(today.text().contains(QStringLiteral("<meta http-equiv=\"refresh\" content=\"30\">")));
    // Without TLS there is no Strict-Transport-Security header.
    QVERIFY(!today.headers.contains("strict-transport-security"));
    // With no login configured, /login redirects away.
    QCOMPARE(m_web.get("/login").status, 303);
    QCOMPARE(m_web.fingerprint(), m_fingerprint);
}

// Checks the packaged unit file with systemd-analyze when it is installed, then acts as a service
// manager to watch the notify messages.
void TestWebServer::theServiceUnitAndTheManagersProtocol() {
    // The unit as systemd-analyze sees it, with this build's program in its place.
    QFile unit(qEnvironmentVariable("KDM_SOURCE_DIR") +
               QStringLiteral("/packaging/systemd/kdm-web.service"));
    QVERIFY(unit.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(unit.readAll());
    QVERIFY(text.contains(QStringLiteral("ExecStart=/usr/bin/kdm-web ")));
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (!analyze.isEmpty()) {
        QFile copy(m_web.filePath("kdm-web.service"));
        QVERIFY(copy.open(QIODevice::WriteOnly));
        // The path in ExecStart is replaced with the built program, so the check finds an
        // executable that exists.
        copy.write(QString(text)
                       .replace(QStringLiteral("/usr/bin/kdm-web"), WebFixture::program())
                       .toUtf8());
        copy.close();
        QProcess verify;
        verify.setProcessChannelMode(QProcess::MergedChannels);
        verify.start(analyze,
                     {QStringLiteral("verify"), QStringLiteral("--man=no"), copy.fileName()});
        QVERIFY(verify.waitForFinished(60000));
        const QString said = QString::fromLocal8Bit(verify.readAll());
        // Success needs exit code 0 and no warning that mentions the program.
        QVERIFY2(verify.exitCode() == 0 && !said.contains(QStringLiteral("kdm-web")),
                 qPrintable(said));
    }

    // READY=1 once it serves, the watchdog kept, STOPPING=1 on SIGTERM and a clean end.
    m_web.stopServer();
    const QByteArray socketName = QFile::encodeName(m_web.filePath("notify"));
    // Binds the socket named in NOTIFY_SOCKET, as the service manager would.
    NotifyListener manager(socketName);
    QVERIFY(manager.bound());
    QProcess web;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NOTIFY_SOCKET"), QString::fromLocal8Bit(socketName));
    // A 1-second watchdog, so the program has to send WATCHDOG=1 promptly.
    env.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("1000000"));
    env.insert(QStringLiteral("PGPASSFILE"), m_web.filePath("pgpass"));
    web.setProcessEnvironment(env);
    web.setProcessChannelMode(QProcess::ForwardedChannels);
    web.start(WebFixture::program(), {QStringLiteral("--config"), m_web.filePath("web.ini")});
    QVERIFY(web.waitForStarted());
    // READY=1 must be the first message.
    QCOMPARE(manager.nextState(), QByteArray("READY=1"));
    QByteArray message;
    // STATUS messages may come between the others and are skipped.
    do
        message = manager.nextState();
    while (message.startsWith("STATUS="));
    QCOMPARE(message, QByteArray("WATCHDOG=1"));
    ::kill(pid_t(web.processId()), SIGTERM);
    // Watchdog and status messages are skipped until STOPPING=1 arrives after SIGTERM.
    do
        message = manager.nextState();
    while (message == "WATCHDOG=1" || message.startsWith("STATUS="));
    QCOMPARE(message, QByteArray("STOPPING=1"));
    QVERIFY(web.waitForFinished(30000));
    // The program must end with exit code 0.
    QCOMPARE(web.exitCode(), 0);
}

// Provides main with a QCoreApplication. The moc include is needed for the Q_OBJECT class defined
// in this file.
QTEST_GUILESS_MAIN(TestWebServer)
#include "tst_webserver.moc"
