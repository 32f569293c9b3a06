#pragma once

#include "central/centralsettings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>
#include <unistd.h>

// A private PostgreSQL cluster for one test, made, started and stopped by
// tests/support/pgcluster.sh (the starter the Wine tests and scripts/windows-e2e use too): initdb
// into a temporary folder (as the user postgres when the test runs as root, since the server
// refuses to run as root), the server on a Unix
// socket in that folder and on a free loopback port, a login role `kdm` with a password in a
// password file of its own (PGPASSFILE points to it) and a database `kdm` it owns. Stopped and
// removed with the object. A cluster may also be a streaming standby of another one, or kept in a
// folder of its own from one run to the next (a benchmark's data).
class PgCluster {
public:
    static constexpr const char* Password = "kdm-secret";

    PgCluster() = default;
    // A cluster in `keptFolder`, made there by the first start() and only started by the next
    // ones; stopped with the object, never removed.
    explicit PgCluster(const QString& keptFolder)
        : m_kept(keptFolder) {}
    ~PgCluster() { stop(); }

    // Empty on success, else why the cluster could not be made (the test skips then).
    // `settings`: lines added to postgresql.conf when the cluster is made.
    QString start(const QString& settings = {}) {
        if (QString why = prepare(); !why.isEmpty())
            return why;
        if (QFile::exists(dataDir() + QStringLiteral("/PG_VERSION"))) {
            m_port = QString::fromUtf8(readFile(path() + QStringLiteral("/port"))).toInt();
            if (m_port == 0 || !startServer())
                return QStringLiteral("the kept cluster does not start: ") + m_output;
            setPassword(QString::fromLatin1(Password));
            return {};
        }
        QStringList make{QStringLiteral("make"), path(), QStringLiteral("max_connections = 40"),
                         QStringLiteral("shared_buffers = 32MB")};
        make += settings.split(u'\n', Qt::SkipEmptyParts);
        if (!script(make))
            return QStringLiteral("the cluster was not made: ") + m_output;
        setPassword(QString::fromLatin1(Password));
        return {};
    }

    // Makes this cluster a streaming standby of `primary` (pg_basebackup -R: its replication is
    // asynchronous, as a plant's usually is) and starts it, read-only until promote().
    QString startAsStandbyOf(const PgCluster& primary) {
        if (QString why = prepare(); !why.isEmpty())
            return why;
        if (!asServer(QStringLiteral("pg_basebackup"),
                      {QStringLiteral("-h"), primary.path(), QStringLiteral("-p"),
                       QString::number(primary.port()), QStringLiteral("-U"),
                       QStringLiteral("postgres"), QStringLiteral("-D"), dataDir(),
                       QStringLiteral("-R"), QStringLiteral("-X"), QStringLiteral("stream"),
                       QStringLiteral("--checkpoint=fast"), QStringLiteral("--no-sync")}))
            return QStringLiteral("pg_basebackup failed: ") + m_output;
        // The primary's own lines were copied with its files; the later ones count.
        if (!script({QStringLiteral("configure"), path()}))
            return QStringLiteral("cannot write postgresql.conf: ") + m_output;
        if (!startServer())
            return QStringLiteral("the standby does not start: ") + m_output;
        return {};
    }
    bool promote() {
        return asServer(
            QStringLiteral("pg_ctl"),
            {QStringLiteral("-D"), dataDir(), QStringLiteral("-w"), QStringLiteral("promote")});
    }
    // A standby that stops receiving its primary's changes (as when the network between them
    // fails): what the primary commits from now on never reaches it.
    bool cutReplication() {
        return psql(QStringLiteral("ALTER SYSTEM SET primary_conninfo = ''"),
                    QStringLiteral("postgres")) &&
               psql(QStringLiteral("SELECT pg_reload_conf()"), QStringLiteral("postgres"));
    }

    // The database kdm as it is now, in pg_dump's custom format.
    bool dump(const QString& file) {
        return run(m_bin + QStringLiteral("/pg_dump"),
                   {QStringLiteral("-h"), path(), QStringLiteral("-p"), QString::number(m_port),
                    QStringLiteral("-U"), QStringLiteral("postgres"), QStringLiteral("-Fc"),
                    QStringLiteral("-f"), file, QStringLiteral("kdm")});
    }
    // The dump restored into `database` by pg_restore, which must have made it already.
    bool restoreInto(const QString& file, const QString& database) {
        return run(m_bin + QStringLiteral("/pg_restore"),
                   {QStringLiteral("-h"), path(), QStringLiteral("-p"), QString::number(m_port),
                    QStringLiteral("-U"), QStringLiteral("postgres"), QStringLiteral("-d"),
                    database, QStringLiteral("--exit-on-error"), file});
    }
    // The database kdm put back from a dump, as an administrator does it: restored beside it
    // while the stations go on, then put in its place (the old one's sessions ended).
    bool restore(const QString& file) {
        return psql(QStringLiteral("DROP DATABASE IF EXISTS kdm_restored"),
                    QStringLiteral("postgres")) &&
               psql(QStringLiteral("CREATE DATABASE kdm_restored OWNER kdm"),
                    QStringLiteral("postgres")) &&
               restoreInto(file, QStringLiteral("kdm_restored")) &&
               psql(QStringLiteral("DROP DATABASE kdm WITH (FORCE)"), QStringLiteral("postgres")) &&
               psql(QStringLiteral("ALTER DATABASE kdm_restored RENAME TO kdm"),
                    QStringLiteral("postgres"));
    }

    // On its port, or another free one when that was taken meanwhile.
    bool startServer() { return script({QStringLiteral("start"), path()}); }
    // mode: fast (the server ends its sessions) or immediate (as a crash).
    bool stopServer(const QString& mode = QStringLiteral("fast")) {
        return script({QStringLiteral("stop"), path(), mode});
    }
    void stop() {
        thaw();
        // A kept cluster is shut down cleanly, so that its next start needs no recovery.
        if (m_port != 0 && QFile::exists(dataDir() + QStringLiteral("/postmaster.pid")))
            stopServer(m_kept.isEmpty() ? QStringLiteral("immediate") : QStringLiteral("fast"));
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
        QFile log(filePath(QStringLiteral("server.log")));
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
        const QString file = filePath(QStringLiteral("pgpass"));
        QFile pass(file);
        pass.open(QIODevice::WriteOnly | QIODevice::Truncate);
        // Any port: a standby of this cluster has the same role and password.
        pass.write(QStringLiteral("127.0.0.1:*:*:kdm:%1\n").arg(password).toUtf8());
        pass.close();
        pass.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        qputenv("PGPASSFILE", file.toLocal8Bit());
    }

    // Runs sql in `database` through psql over the socket; the output (unaligned, tuples only)
    // is in output().
    bool psql(const QString& sql, const QString& database = QStringLiteral("kdm")) {
        return run(m_bin + QStringLiteral("/psql"),
                   {QStringLiteral("-h"), path(), QStringLiteral("-p"), QString::number(m_port),
                    QStringLiteral("-U"), QStringLiteral("postgres"), QStringLiteral("-d"),
                    database, QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                    QStringLiteral("-qAtX"), QStringLiteral("-c"), sql});
    }
    // The first line of psql's answer to sql.
    QString value(const QString& sql) {
        if (!psql(sql))
            return QStringLiteral("<error: %1>").arg(m_output);
        return m_output.section(u'\n', 0, 0).trimmed();
    }
    QString output() const { return m_output; }
    // How long a command (psql, pg_ctl...) may take; 2 minutes unless told.
    void setCommandLimit(int ms) { m_commandLimitMs = ms; }

    // The number of live central rows of a station, and how many distinct numbers they have
    // ("5/5": five rows, none doubled).
    QString liveRows(const QString& station) {
        return value(QStringLiteral("SELECT count(*) || '/' || count(DISTINCT number) FROM "
                                    "kdm_weighings WHERE station = '%1' AND deleted_at IS NULL")
                         .arg(station));
    }
    // How many groups of date (and of month), station and component the daily (and monthly)
    // totals and a GROUP BY of the live weighings disagree on, each way: "0/0" when the totals are
    // right (their count, their fixed-point sum, an infinity where a sum of the weights has one).
    QString totalsMismatch() {
        const QString counts = value(totalsComparison().arg(
            QStringLiteral("SELECT (SELECT count(*) FROM (TABLE t EXCEPT TABLE w) a) || '/' || "
                           "(SELECT count(*) FROM (TABLE w EXCEPT TABLE t) b)")));
        if (counts == u"0/0")
            return counts;
        // The groups that differ, for the failure's message.
        psql(totalsComparison().arg(QStringLiteral(
            "(SELECT 'totals', * FROM (TABLE t EXCEPT TABLE w) a) UNION ALL "
            "(SELECT 'weighings', * FROM (TABLE w EXCEPT TABLE t) b) ORDER BY 3, 4, 5, 2, 1")));
        return counts + u'\n' + m_output;
    }

private:
    static QString totalsComparison() {
        // What a sum of every weight in numeric gives: NaN with a NaN or both infinities.
        const QString sum = QStringLiteral(
            "sum(weighings) n, CASE WHEN sum(not_a_number) > 0 OR (sum(plus_infinite) > 0 AND "
            "sum(minus_infinite) > 0) THEN 'NaN'::numeric WHEN sum(plus_infinite) > 0 THEN "
            "'Infinity' WHEN sum(minus_infinite) > 0 THEN '-Infinity' ELSE sum(fixed_sum) END f");
        return QStringLiteral(
                   "WITH t AS (SELECT 'day' AS per, storage_date AS d, station, component, %1 FROM "
                   "kdm_daily_totals GROUP BY 2, 3, 4 HAVING sum(weighings) > 0 UNION ALL "
                   "SELECT 'month', storage_month, station, component, %1 FROM "
                   "kdm_monthly_totals GROUP BY 2, 3, 4 HAVING sum(weighings) > 0), "
                   "l AS (SELECT storage_date, station, coalesce(component, 0) component, "
                   "round(weight::numeric * 10000) f FROM kdm_weighings WHERE deleted_at IS NULL "
                   "AND storage_date IS NOT NULL), "
                   "w AS (SELECT 'day' AS per, storage_date, station, component, count(*) n, "
                   "coalesce(sum(f), 0) f FROM l GROUP BY 2, 3, 4 UNION ALL SELECT 'month', "
                   "date_trunc('month', storage_date)::date, station, component, count(*), "
                   "coalesce(sum(f), 0) FROM l GROUP BY 2, 3, 4) ")
                   .arg(sum) +
               QStringLiteral("%1");
    }

public:
    // The central tables dropped, so that a test starts from an empty central database.
    bool dropCentralTables() {
        return psql(QStringLiteral("DROP TABLE IF EXISTS kdm_weighing_changes, kdm_weighings, "
                                   "kdm_stations, kdm_schema, kdm_daily_totals, "
                                   "kdm_monthly_totals, kdm_totals_progress, kdm_audit_trail "
                                   "CASCADE; DROP FUNCTION IF EXISTS kdm_daily_totals_apply, "
                                   "kdm_daily_totals_build, kdm_totals_statement, "
                                   "kdm_totals_of, kdm_totals_float, kdm_audit_trail_refuse"));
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
    QString path() const { return m_kept.isEmpty() ? m_dir.path() : m_kept; }
    QString binPath() const { return m_bin; }

private:
    QString dataDir() const { return path() + QStringLiteral("/data"); }
    QString filePath(const QString& name) const { return path() + u'/' + name; }

    QString prepare() {
        m_bin = binDir();
        if (m_bin.isEmpty())
            return QStringLiteral("PostgreSQL's server programs are not installed");
        if (m_kept.isEmpty() ? !m_dir.isValid() : !QDir().mkpath(m_kept))
            return QStringLiteral("no folder for the cluster");
        if (geteuid() == 0 &&
            !run(QStringLiteral("chown"), {QStringLiteral("postgres:postgres"), path()}))
            return QStringLiteral("cannot give the folder to postgres");
        return {};
    }

    static QByteArray readFile(const QString& name) {
        QFile file(name);
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
    }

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

    // tests/support/pgcluster.sh, the one starter of the tests' clusters; the port it chose.
    bool script(const QStringList& args) {
        const bool done = run(QStringLiteral(KDM_PGCLUSTER_SCRIPT), args);
        if (const int port = QString::fromUtf8(readFile(filePath(QStringLiteral("port")))).toInt())
            m_port = port;
        return done;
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
        const bool finished = process.waitForFinished(m_commandLimitMs);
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

    QString m_kept;
    QTemporaryDir m_dir;
    QList<pid_t> m_frozen;
    QString m_bin;
    int m_port = 0;
    int m_commandLimitMs = 120000;
    QString m_output;
};
