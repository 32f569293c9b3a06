/*
 * Builds everything the end-to-end tests of kdm-web need, in the order start() runs it: a private
 * PostgreSQL cluster, rows forwarded through the same outbox and link path a station uses, a
 * read-only role, a password file, a certificate, a users file made by kdm-web itself, and finally
 * the running server. Each step returns a reason on failure, and start() stops at the first one.
 * writeConfig() followed by startServer() restarts the server in another mode, and m_tls and
 * m_port follow so that baseUrl() and raw() match it. Requests are written by hand over a socket
 * and the replies parsed here.
 */
#pragma once

// What the tests of the real kdm-web share: a private PostgreSQL cluster with the central tables
// filled by two stations that forward as stations do (and a third with nothing yet), the read-only
// role of docs/central.md, a self-signed certificate, a users file made by `kdm-web --add-user`,
// and the real kdm-web process serving them over HTTPS with logins on a free loopback port.
// Also a raw HTTPS request (what a browser would never send: paths with "../", a 1 MB query) and
// the tables' fingerprint, to show that nothing a request does changes the database.

#include "central/centrallink.h"
#include "central/centraloutbox.h"
#include "weighings/weighingstable.h"

#include "central/pgcluster.h"
#include "weighings/tablefolder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Status stays 0 and everything else empty when no connection or handshake happened.
struct RawReply {
    int status = 0;
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
    // The body read as UTF-8.
    QString text() const { return QString::fromUtf8(body); }
};

class WebFixture {
public:
    // The account the users file gets and that login() signs in as.
    static constexpr const char* User = "manager";
    static constexpr const char* Password = "Весы-2026-пароль";

    // Empty on success, else why the fixture could not be set up (the test skips or fails).
    QString start() {
        // The cluster must run before fill(), which forwards the stations' rows into it.
        if (QString why = m_pg.start(); !why.isEmpty())
            return why;
        if (QString why = fill(); !why.isEmpty())
            return why;
        // The role can only SELECT the listed tables, and every transaction it opens starts
        // read-only by default. When psql fails, its output is the reason.
        if (!m_pg.psql(QStringLiteral(
                "CREATE ROLE kdm_web LOGIN PASSWORD 'web-secret'; GRANT SELECT ON kdm_schema, "
                "kdm_stations, kdm_weighings, kdm_daily_totals, kdm_monthly_totals, "
                "kdm_totals_progress, kdm_audit_trail TO kdm_web; ALTER ROLE kdm_web SET "
                "default_transaction_read_only = on")))
            return m_pg.output();
        QFile pass(m_dir.filePath(QStringLiteral("pgpass")));
        pass.open(QIODevice::WriteOnly);
        pass.write("127.0.0.1:*:*:kdm_web:web-secret\n");
        pass.close();
        pass.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
                       QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-keyout"),
                       filePath("web.key"), QStringLiteral("-out"), filePath("web.crt")});
        if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
            return QStringLiteral("openssl made no certificate");
        // The configuration with logins must exist before --add-user, because it names the users
        // file.
        writeConfig(true);
        // --add-user reads the password twice from standard input. Closing the write channel ends
        // that input.
        QProcess add;
        add.setProcessEnvironment(environment());
        add.start(program(), {QStringLiteral("--config"), filePath("web.ini"),
                              QStringLiteral("--add-user"), QString::fromLatin1(User)});
        const QByteArray password = QString::fromUtf8(Password).toUtf8();
        add.write(password + '\n' + password + '\n');
        add.closeWriteChannel();
        if (!add.waitForFinished(60000) || add.exitCode() != 0)
            return QStringLiteral("kdm-web --add-user failed: ") + QString::fromUtf8(add.readAll());
        // The server starts last, once the database, certificate and users file are in place.
        return startServer();
    }

    // The configuration: TLS with logins, or this machine only without either.
    void writeConfig(bool logins) {
        // Truncate rewrites the whole file on each call. With Listen port 0 the server picks its
        // own port, which startServer reads back. Without logins there are no Certificate, Key or
        // Users lines. m_tls records which kind was written, so startServer must follow for
        // baseUrl and raw to match the running server.
        QFile ini(filePath("web.ini"));
        ini.open(QIODevice::WriteOnly | QIODevice::Truncate);
        QString text = QStringLiteral("[Central]\nHost=127.0.0.1\nPort=%1\nDatabase=kdm\n"
                                      "User=kdm_web\nSslMode=disable\n\n[Web]\nListen=127.0.0.1:0\n"
                                      "StatementSeconds=5\n")
                           .arg(m_pg.port());
        if (logins)
            text += QStringLiteral("Certificate=%1\nKey=%2\nUsers=%3\n")
                        .arg(filePath("web.crt"), filePath("web.key"), filePath("web-users"));
        ini.write(text.toUtf8());
        m_tls = logins;
    }

    // Starts kdm-web with the configuration written last (stopping one that runs).
    QString startServer() {
        // Any running server is stopped first, so only one is ever running.
        stopServer();
        m_server = std::make_unique<QProcess>();
        m_server->setProcessEnvironment(environment());
        m_server->setProcessChannelMode(QProcess::MergedChannels);
        m_server->start(program(), {QStringLiteral("--config"), filePath("web.ini")});
        static const QRegularExpression serving(
            QStringLiteral("serving .* on (https?)://127\\.0\\.0\\.1:(\\d+)"));
        QElapsedTimer clock;
        clock.start();
        QString output;
        // Waits up to 30 s, but gives up as soon as the process exits.
        while (clock.elapsed() < 30000 && m_server->state() != QProcess::NotRunning) {
            m_server->waitForReadyRead(200);
            output += QString::fromUtf8(m_server->readAll());
            if (const QRegularExpressionMatch match = serving.match(output); match.hasMatch()) {
                m_port = match.captured(2).toInt();
                m_log += output;
                return {};
            }
        }
        // After a failure, the remaining output is collected so the reason shows what the server
        // printed.
        m_server->waitForFinished(1000);
        output += QString::fromUtf8(m_server->readAll());
        m_log += output;
        return QStringLiteral("kdm-web did not start: ") + output;
    }
    // Terminates the server and keeps its last output in the log, so a test can still show it
    // afterwards.
    void stopServer() {
        if (!m_server)
            return;
        m_server->terminate();
        m_server->waitForFinished(10000);
        m_log += QString::fromUtf8(m_server->readAll());
        m_server.reset();
    }
    ~WebFixture() { stopServer(); }

    // http or https follows the configuration written last.
    QString baseUrl() const {
        return QStringLiteral("%1://127.0.0.1:%2")
            .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"))
            .arg(m_port);
    }
    int port() const { return m_port; }
    PgCluster& pg() { return m_pg; }
    // Adds what the server printed since the last read, waiting up to 100 ms for more.
    QString log() {
        if (m_server) {
            m_server->waitForReadyRead(100);
            m_log += QString::fromUtf8(m_server->readAll());
        }
        return m_log;
    }
    QString filePath(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    // The directory comes from KDM_BINARY_DIR. Without it the path is just "/kdm-web".
    static QString program() {
        return qEnvironmentVariable("KDM_BINARY_DIR") + QStringLiteral("/kdm-web");
    }

    // One request as written, over TLS when the server has it; the reply as the server sent it.
    RawReply raw(const QByteArray& request) {
        QSslSocket socket;
        socket.setPeerVerifyMode(QSslSocket::VerifyNone);
        if (m_tls)
            socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), quint16(m_port));
        else
            socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(m_port));
        // A failed connection or handshake within 10 s gives an empty reply with status 0.
        if (!(m_tls ? socket.waitForEncrypted(10000) : socket.waitForConnected(10000)))
            return {};
        socket.write(request);
        QByteArray data;
        QElapsedTimer clock;
        clock.start();
        // Reads until the reply is complete, the server closes the connection, or 20 s pass. A 500
        // ms wait with no data just loops while the socket stays connected.
        while (clock.elapsed() < 20000) {
            if (socket.waitForReadyRead(500))
                data += socket.readAll();
            else if (socket.state() != QAbstractSocket::ConnectedState)
                break;
            if (replyComplete(data))
                break;
        }
        // Picks up anything that arrived with the close.
        data += socket.readAll();
        return parse(data);
    }
    // A GET as a browser sends it, with the session's cookie when given.
    RawReply get(const QByteArray& target, const QByteArray& cookie = {}) {
        QByteArray request = "GET " + target +
                             " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(m_port) +
                             "\r\nConnection: close\r\n";
        if (!cookie.isEmpty())
            request += "Cookie: " + cookie + "\r\n";
        return raw(request + "\r\n");
    }
    // Content-Length is the form's byte count. The Origin header is sent only when given, so tests
    // can choose whether the post carries one and which.
    RawReply post(const QByteArray& target, const QByteArray& form, const QByteArray& cookie = {},
                  const QByteArray& origin = {}) {
        QByteArray request = "POST " + target +
                             " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(m_port) +
                             "\r\nConnection: close\r\nContent-Type: "
                             "application/x-www-form-urlencoded\r\nContent-Length: " +
                             QByteArray::number(form.size()) + "\r\n";
        if (!cookie.isEmpty())
            request += "Cookie: " + cookie + "\r\n";
        if (!origin.isEmpty())
            request += "Origin: " + origin + "\r\n";
        return raw(request + "\r\n" + form);
    }
    // Logs in; the session's cookie ("kdm_session=...").
    QByteArray login() {
        const RawReply reply =
            post("/login", "user=" + QByteArray(User) +
                               "&password=" + QUrl::toPercentEncoding(QString::fromUtf8(Password)) +
                               "&next=%2Fperiod");
        return reply.headers.value("set-cookie").split(';').first();
    }

    // Every central table's rows and the tables there are: the same before and after requests
    // that must change nothing.
    QString fingerprint() {
        return m_pg.value(QStringLiteral(
            "SELECT md5(string_agg(t, '|' ORDER BY t)) FROM (SELECT 'w' || md5(string_agg(w::text, "
            "',' ORDER BY id)) FROM kdm_weighings w UNION ALL SELECT 's' || "
            "md5(string_agg(s::text, "
            "',' ORDER BY name)) FROM kdm_stations s UNION ALL SELECT 'd' || "
            "md5(string_agg(d::text, ',' ORDER BY d::text)) FROM kdm_daily_totals d UNION ALL "
            "SELECT 'c' || string_agg(relname, ',' ORDER BY relname) FROM pg_class WHERE relname "
            "LIKE 'kdm%' AND relkind IN ('r', 'v')) f (t)"));
    }

    // The first storage date of the rows and today.
    QDate firstDay() const { return m_firstDay; }

private:
    // Two stations forward their rows as a station does: 40 days up to today, four components, a
    // row deleted at the station; a third station registers with none.
    QString fill() {
        // Going back 39 days makes 40 days from m_firstDay through today.
        const QDate today = QDate::currentDate();
        m_firstDay = today.addDays(-39);
        for (const QString& name :
             {QStringLiteral("Линия 1"), QStringLiteral("Цех «Б»"), QStringLiteral("Запас")}) {
            // Each station has its own folder and table file. Its outbox is opened and installed
            // there before any row is written.
            TableFolder folder;
            CentralOutbox outbox(folder.file());
            if (!outbox.open().isEmpty() || !outbox.install().isEmpty())
                return QStringLiteral("no outbox");
            WeighingsTable table(folder.file());
            if (!table.file().Open().ok())
                return QStringLiteral("no table");
            // "Линия 1" gets 400 rows, "Цех «Б»" 250, and "Запас" none.
            const int rows = name == u"Запас" ? 0 : (name == u"Линия 1" ? 400 : 250);
            QList<qint64> rowids;
            for (int i = 1; i <= rows; ++i) {
                WeighingRow r;
                // i % 40 spreads rows over all 40 days: i = 1 lands on the second day, i = 39 on
                // today, and i = 40 on m_firstDay. The hour runs from 6 to 19, so i = 1 gives
                // 07:07:01.
                r.CompDateTime = m_firstDay.addDays(i % 40);
                r.DateTime = QDateTime(r.CompDateTime, QTime(6 + i % 14, (i * 7) % 60, i % 60));
                // Weights run from 100 to 127.5 in steps of 1.25, and "Линия 1" adds 0.5. For
                // example, i = 24 gives 101.25, or 101.75 on that line.
                r.Weight = 100 + (i % 23) * 1.25 + (name == u"Линия 1" ? 0.5 : 0.0);
                // Components cycle through 1 to 4.
                r.Component = i % 4 + 1;
                r.ID = i;
                // The returned row ids are kept so a row can be deleted below.
                rowids << table.writer().appendWeighing(r, quint32(i)).value;
            }
            // Deletes the eighth written row, i = 8, with a reason, so the audit trail has an
            // entry to forward. A station without rows skips this.
            if (rows > 0)
                table.writer().deleteRows({rowids.at(7)}, QStringLiteral("ошибочный отвес"));
            // Connects with that station's settings, then forwards chunks of up to 1000. It stops
            // when a chunk forwards neither rows nor trail entries, or on the first error, which
            // becomes the reason.
            CentralLink link(m_pg.settings(name));
            CentralLink::Outcome outcome = link.connectTo(outbox);
            while (outcome.ok()) {
                outcome = link.forwardChunk(outbox, 1000);
                if (outcome.ok() && outcome.forwarded == 0 && outcome.trailForwarded == 0)
                    break;
            }
            if (!outcome.ok())
                return outcome.error;
        }
        return {};
    }

    // The child sees the password file and the offscreen platform, so it runs without a display.
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PGPASSFILE"), filePath("pgpass"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }

    // With a Content-Length, the reply is complete once the body reaches it. For example, headers
    // ending at offset 100 with length 50 need 154 bytes. Without one, it waits for the zero chunk
    // that ends a chunked body.
    static bool replyComplete(const QByteArray& data) {
        const qsizetype end = data.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        const RawReply head = parse(data);
        if (head.headers.contains("content-length"))
            return data.size() - end - 4 >= head.headers.value("content-length").toLongLong();
        return data.endsWith("0\r\n\r\n");
    }

    // The status is the first line's second word, so "HTTP/1.1 303 See Other" gives 303. Header
    // lines are split on '\n', and trimming drops the '\r'. A repeated header keeps its last
    // value.
    static RawReply parse(const QByteArray& data) {
        RawReply reply;
        const qsizetype end = data.indexOf("\r\n\r\n");
        const QList<QByteArray> lines = data.left(end).split('\n');
        if (lines.isEmpty())
            return reply;
        reply.status = lines.first().split(' ').value(1).toInt();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                reply.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                     lines[i].mid(colon + 1).trimmed());
        }
        reply.body = end < 0 ? QByteArray() : data.mid(end + 4);
        // Each chunk is a hex size line, the data and a CRLF. For example,
        // "5\r\nhello\r\n0\r\n\r\n" gives "hello". Joining stops at the zero chunk or at the first
        // size line that is unreadable.
        if (reply.headers.value("transfer-encoding") == "chunked") {
            QByteArray joined;
            QByteArray rest = reply.body;
            for (;;) {
                const qsizetype line = rest.indexOf("\r\n");
                bool ok = false;
                const qsizetype size = rest.left(line).toLongLong(&ok, 16);
                if (line < 0 || !ok || size == 0)
                    break;
                joined += rest.mid(line + 2, size);
                rest = rest.mid(line + 2 + size + 2);
            }
            reply.body = joined;
        }
        return reply;
    }

    PgCluster m_pg;
    // Holds the password file, key, certificate, configuration and users file for the fixture's
    // lifetime.
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_server;
    // The server's output gathered across restarts, for a test to show when it fails.
    QString m_log;
    int m_port = 0;
    bool m_tls = false;
    QDate m_firstDay;
};
