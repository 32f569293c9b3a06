#pragma once

#include "central/centralsettings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>

#include <csignal>
#include <unistd.h>

// A private PostgreSQL cluster for one test: initdb into a temporary folder (as the user postgres
// when the test runs as root, since the server refuses to run as root), the server on a Unix
// socket in that folder and on a free loopback port, a login role `kdm` with a password in a
// password file of its own (PGPASSFILE points to it) and a database `kdm` it owns. Stopped and
// removed with the object.
class PgCluster {
public:
    static constexpr const char* Password = "kdm-secret";

    ~PgCluster() { stop(); }

    // Empty on success, else why the cluster could not be made (the test skips then).
    QString start() {
        m_bin = binDir();
        if (m_bin.isEmpty())
            return QStringLiteral("PostgreSQL's server programs are not installed");
        if (!m_dir.isValid())
            return QStringLiteral("no temporary folder");
        m_port = freePort();
        if (geteuid() == 0 &&
            !run(QStringLiteral("chown"), {QStringLiteral("postgres:postgres"), m_dir.path()}))
            return QStringLiteral("cannot give the folder to postgres");
        if (!asServer(QStringLiteral("initdb"),
                      {QStringLiteral("-D"), dataDir(), QStringLiteral("-U"),
                       QStringLiteral("postgres"), QStringLiteral("--auth-local=trust"),
                       QStringLiteral("--auth-host=scram-sha-256"), QStringLiteral("-E"),
                       QStringLiteral("UTF8"), QStringLiteral("--locale=C.UTF-8"),
                       QStringLiteral("--no-sync")}))
            return QStringLiteral("initdb failed: ") + m_output;
        QFile conf(dataDir() + QStringLiteral("/postgresql.conf"));
        if (!conf.open(QIODevice::Append))
            return QStringLiteral("cannot write postgresql.conf");
        conf.write(QStringLiteral("listen_addresses = '127.0.0.1'\nport = %1\n"
                                  "unix_socket_directories = '%2'\nfsync = off\n"
                                  "max_connections = 40\nshared_buffers = 32MB\n")
                       .arg(m_port)
                       .arg(m_dir.path())
                       .toUtf8());
        conf.close();
        if (!startServer())
            return QStringLiteral("the server does not start: ") + m_output;
        if (!psql(
                QStringLiteral("CREATE ROLE kdm LOGIN PASSWORD '%1'").arg(QLatin1String(Password)),
                QStringLiteral("postgres")) ||
            !psql(QStringLiteral("CREATE DATABASE kdm OWNER kdm"), QStringLiteral("postgres")))
            return QStringLiteral("cannot make the role and database: ") + m_output;
        setPassword(QString::fromLatin1(Password));
        return {};
    }

    bool startServer() {
        return asServer(QStringLiteral("pg_ctl"),
                        {QStringLiteral("-D"), dataDir(), QStringLiteral("-l"),
                         m_dir.filePath(QStringLiteral("server.log")), QStringLiteral("-w"),
                         QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("start")});
    }
    // mode: fast (the server ends its sessions) or immediate (as a crash).
    bool stopServer(const QString& mode = QStringLiteral("fast")) {
        return asServer(QStringLiteral("pg_ctl"),
                        {QStringLiteral("-D"), dataDir(), QStringLiteral("-m"), mode,
                         QStringLiteral("-w"), QStringLiteral("stop")});
    }
    void stop() {
        thaw();
        if (m_port != 0 && QFile::exists(dataDir() + QStringLiteral("/postmaster.pid")))
            stopServer(QStringLiteral("immediate"));
    }

    // Every process of the server stopped (SIGSTOP), as on a host that hangs: the kernel still
    // takes connections and acknowledges data, nothing answers. Nothing of this class but thaw()
    // may be used until then.
    bool freeze() {
        m_frozen = serverProcesses();
        for (const pid_t pid : m_frozen)
            ::kill(pid, SIGSTOP);
        return !m_frozen.isEmpty();
    }
    void thaw() {
        for (const pid_t pid : m_frozen)
            ::kill(pid, SIGCONT);
        m_frozen.clear();
    }
    // Whether a request of a client waits unread in one of the server's connections (the
    // server's side of a loopback connection to its port holds received bytes): with the server
    // frozen, a call of that client hangs.
    bool requestWaiting() const {
        QFile table(QStringLiteral("/proc/net/tcp"));
        if (!table.open(QIODevice::ReadOnly))
            return false;
        const QString local = QStringLiteral("0100007F:%1").arg(m_port, 4, 16, QLatin1Char('0'));
        table.readLine();
        for (QByteArray line = table.readLine(); !line.isEmpty(); line = table.readLine()) {
            const QStringList f = QString::fromLatin1(line).split(u' ', Qt::SkipEmptyParts);
            // sl, local address, remote address, state (01: established), tx:rx queues
            if (f.size() > 4 && f[1].compare(local, Qt::CaseInsensitive) == 0 &&
                f[3] == QStringLiteral("01") && f[4].section(u':', 1).toULongLong(nullptr, 16) > 0)
                return true;
        }
        return false;
    }
    // When the server logged each line of its log that holds `text` (its lines begin with the
    // time to the millisecond).
    QList<QDateTime> loggedAt(const QString& text) const {
        QList<QDateTime> times;
        QFile log(m_dir.filePath(QStringLiteral("server.log")));
        if (!log.open(QIODevice::ReadOnly))
            return times;
        for (const QString& line : QString::fromUtf8(log.readAll()).split(u'\n')) {
            if (line.contains(text))
                times << QDateTime::fromString(line.left(23),
                                               QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        }
        return times;
    }

    // The password file libpq reads for the role kdm (PGPASSFILE of this process and its
    // children).
    void setPassword(const QString& password) {
        const QString file = m_dir.filePath(QStringLiteral("pgpass"));
        QFile pass(file);
        pass.open(QIODevice::WriteOnly | QIODevice::Truncate);
        pass.write(QStringLiteral("127.0.0.1:%1:*:kdm:%2\n").arg(m_port).arg(password).toUtf8());
        pass.close();
        pass.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        qputenv("PGPASSFILE", file.toLocal8Bit());
    }

    // Runs sql in `database` through psql over the socket; the output (unaligned, tuples only)
    // is in output().
    bool psql(const QString& sql, const QString& database = QStringLiteral("kdm")) {
        return run(m_bin + QStringLiteral("/psql"),
                   {QStringLiteral("-h"), m_dir.path(), QStringLiteral("-p"),
                    QString::number(m_port), QStringLiteral("-U"), QStringLiteral("postgres"),
                    QStringLiteral("-d"), database, QStringLiteral("-v"),
                    QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-qAtX"),
                    QStringLiteral("-c"), sql});
    }
    // The first line of psql's answer to sql.
    QString value(const QString& sql) {
        if (!psql(sql))
            return QStringLiteral("<error: %1>").arg(m_output);
        return m_output.section(u'\n', 0, 0).trimmed();
    }
    QString output() const { return m_output; }

    // The number of live central rows of a station, and how many distinct numbers they have
    // ("5/5": five rows, none doubled).
    QString liveRows(const QString& station) {
        return value(QStringLiteral("SELECT count(*) || '/' || count(DISTINCT number) FROM "
                                    "kdm_weighings WHERE station = '%1' AND deleted_at IS NULL")
                         .arg(station));
    }
    // The central tables dropped, so that a test starts from an empty central database.
    bool dropCentralTables() {
        return psql(QStringLiteral("DROP TABLE IF EXISTS kdm_weighing_changes, kdm_weighings, "
                                   "kdm_stations, kdm_schema CASCADE"));
    }

    CentralSettings settings(const QString& station) const {
        CentralSettings s;
        s.Enabled = true;
        s.Host = QStringLiteral("127.0.0.1");
        s.Port = m_port;
        s.Station = station;
        s.SslMode = QStringLiteral("disable");
        return s;
    }
    int port() const { return m_port; }
    QString path() const { return m_dir.path(); }
    QString binPath() const { return m_bin; }

private:
    QString dataDir() const { return m_dir.filePath(QStringLiteral("data")); }

    static QString binDir() {
        const QStringList versions = QDir(QStringLiteral("/usr/lib/postgresql"))
                                         .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (auto it = versions.crbegin(); it != versions.crend(); ++it) {
            const QString bin = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(*it);
            if (QFile::exists(bin + QStringLiteral("/initdb")))
                return bin;
        }
        return {};
    }

    static int freePort() {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

    bool asServer(const QString& program, const QStringList& args) {
        const QString path = m_bin + u'/' + program;
        if (geteuid() != 0)
            return run(path, args);
        return run(QStringLiteral("runuser"),
                   QStringList{QStringLiteral("-u"), QStringLiteral("postgres"),
                               QStringLiteral("--"), path} +
                       args);
    }

    bool run(const QString& program, const QStringList& args) {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setWorkingDirectory(QDir::tempPath());
        process.start(program, args);
        const bool finished = process.waitForFinished(120000);
        m_output = QString::fromLocal8Bit(process.readAll());
        return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    // The server's postmaster and the processes it started.
    QList<pid_t> serverProcesses() const {
        QFile pidFile(dataDir() + QStringLiteral("/postmaster.pid"));
        if (!pidFile.open(QIODevice::ReadOnly))
            return {};
        const pid_t postmaster = pid_t(pidFile.readLine().trimmed().toInt());
        if (postmaster <= 0)
            return {};
        QList<pid_t> pids{postmaster};
        const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
        for (const QString& entry : entries) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            // pid (name) state ppid ...: the name may hold blanks, so read after its ")".
            const QByteArray text = stat.readAll();
            const QList<QByteArray> after = text.mid(text.lastIndexOf(')') + 2).split(' ');
            if (after.size() > 1 && pid_t(after[1].toInt()) == postmaster)
                pids << pid_t(entry.toInt());
        }
        return pids;
    }

    QTemporaryDir m_dir;
    QList<pid_t> m_frozen;
    QString m_bin;
    int m_port = 0;
    QString m_output;
};
