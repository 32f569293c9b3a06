// The collector service as a plant's machine runs it: the Debian package of this build installed
// into a systemd box (systemd as PID 1, on a throwaway overlay of this machine's root), one line
// enabled with `systemctl enable --now kdm-collector@line1`, its port a socat pty pair (group
// dialout, mode 0660, at /dev/ttyKDM1) with the packaged terminal simulator on the other end.
// Each scenario then does to the service what happens on such a machine (crashes, hangs, a port
// that comes late or goes away, stale locks, a window in the restart gap, a flood, a central
// outage, an upgrade, a reboot, a purge) and checks that every weighing the simulator recorded is
// in the table exactly once or named lost in log.txt. The seconds each recovery takes are
// printed at the end as a timeline, with the unit's hardening score.
//
// Needs root (label "systemd", run serially: one box at a time); about five minutes.
#include "systemdbox.h"

#include "e2e/e2e_support.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <algorithm>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

using namespace e2e;

namespace {

const QString BoxName = QStringLiteral(KDM_SYSTEMD_BOX_NAME);
const QString Unit = QStringLiteral("kdm-collector@line1.service");
const QString Folder = QStringLiteral("/var/lib/kdm/line1");
const QString LogFile = Folder + QStringLiteral("/log.txt");
const QString IniFile = Folder + QStringLiteral("/kdm.ini");
const QString LockFile = Folder + QStringLiteral("/kdm-collector.lock");
const QString TableFile = Folder + QStringLiteral("/db/weights_data.DB");
const QString Port = QStringLiteral("/dev/ttyKDM1");
// The test's own things inside the box: the packages, the terminal's memory, its ground-truth
// file and control FIFO, the central server's cluster.
const QString TestDir = QStringLiteral("/var/lib/kdm-test");
const QString TruthFile = TestDir + QStringLiteral("/truth.jsonl");
const QString ControlFifo = TestDir + QStringLiteral("/control");
const QString PortUnit = QStringLiteral("kdm-test-port.service");
const QString TerminalUnit = QStringLiteral("kdm-test-terminal.service");
const QString Probe = QStringLiteral("/usr/local/bin/kdm-collector-probe");
// An operator who may watch the line (group kdm, not dialout), and a user who may not.
const QString Operator = QStringLiteral("kdmop");
const QString Outsider = QStringLiteral("kdmout");
// The central role's password, in the cluster and in the service user's ~/.pgpass.
const QByteArray CentralPassword = "kdm-box-secret";
// The exposure systemd-analyze gives the unit as it is; a change that weakens it fails here.
constexpr double MaxExposure = 1.9;

QString probeProgram() {
#ifdef KDM_COLLECTOR_PROBE
    return QStringLiteral(KDM_COLLECTOR_PROBE);
#else
    return {};
#endif
}

double nowSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The test's port and terminal as units of the box: socat makes the pty pair (the port's
// "maker", as a virtual or network serial port has one), the simulator serves on the other end
// and keeps its memory in a file, so that a restart or a reboot serves the same terminal on.
QByteArray portUnit() {
    return "[Unit]\n"
           "Description=the test's serial port " +
           Port.toUtf8() +
           " (a pty pair)\n"
           "Wants=kdm-test-terminal.service\n"
           "Before=kdm-test-terminal.service\n"
           "[Service]\n"
           "RuntimeDirectory=kdm-test\n"
           "SuccessExitStatus=143\n"
           "ExecStart=/usr/bin/socat -d -d pty,raw,echo=0,link=" +
           Port.toUtf8() + ",group=dialout,mode=660 pty,raw,echo=0,link=/run/kdm-test/terminal\n";
}

QByteArray terminalUnit(quint32 seed) {
    return "[Unit]\n"
           "Description=the test's terminal on the other end of the port\n"
           "BindsTo=kdm-test-port.service\n"
           "PartOf=kdm-test-port.service\n"
           "After=kdm-test-port.service\n"
           "[Service]\n"
           "ExecStartPre=/bin/sh -c 'until [ -e /run/kdm-test/terminal ]; do sleep 0.05; done'\n"
           "ExecStart=/usr/bin/kdm-terminal-sim --device /run/kdm-test/terminal --counter 1000 "
           "--seed " +
           QByteArray::number(seed) + " --state " + TestDir.toUtf8() + "/terminal.state --truth " +
           TruthFile.toUtf8() + " --control " + ControlFifo.toUtf8() + "\n";
}

// The port made 20 s after the machine booted, as a USB adapter enumerated late.
QByteArray lateTimer() {
    return "[Unit]\n"
           "Description=the test's port, 20 s after boot\n"
           "[Timer]\n"
           "OnBootSec=20s\n"
           "AccuracySec=100ms\n"
           "Unit=kdm-test-port.service\n"
           "[Install]\n"
           "WantedBy=timers.target\n";
}

// The collector started with the lock file a collector of an earlier boot left, naming the pid
// this collector gets (the shell execs it), in the form the lock of the program's earlier
// versions had.
QByteArray ownPidLockScript() {
    return "#!/bin/sh\n"
           "printf '%s\\nkdm-collector\\n%s\\n%s\\n%s\\n' \"$$\" \"$(cat "
           "/proc/sys/kernel/hostname)\" \"$(cat /etc/machine-id)\" \"$(cat "
           "/proc/sys/kernel/random/boot_id)\" >" +
           LockFile.toUtf8() +
           "\n"
           "exec /usr/bin/kdm-collector --data " +
           Folder.toUtf8() + "\n";
}

// The numbers of the weighings log.txt names as not read or not stored.
std::set<TruthKey> namedLost(const QByteArray& log) {
    static const QRegularExpression range(QStringLiteral("weighings? (\\d+)(?:\\.\\.(\\d+))?"),
                                          QRegularExpression::CaseInsensitiveOption);
    std::set<TruthKey> lost;
    for (const QByteArray& line : log.split('\n')) {
        if (!line.contains("Data collection:"))
            continue;
        for (auto it = range.globalMatch(QString::fromUtf8(line)); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            const quint32 first = m.captured(1).toUInt();
            const quint32 last = m.captured(2).isEmpty() ? first : m.captured(2).toUInt();
            for (quint32 n = first; n <= last && n - first < 100000; ++n)
                lost.insert({0, n});
        }
    }
    return lost;
}

// kdm.ini without the number of the last weighing stored, which the collector keeps there.
QByteArray withoutStoredCounter(QByteArray ini) {
    static const QRegularExpression counter(QStringLiteral("^ID_old=\\d+\\r?$"),
                                            QRegularExpression::MultilineOption);
    return QString::fromUtf8(ini).remove(counter).toUtf8();
}

// A time span as systemctl shows it ("30s", "1min 30s", "500ms"), in seconds; 0 when unknown.
double timeSpanSeconds(const QString& text) {
    static const QRegularExpression part(QStringLiteral("(\\d+(?:\\.\\d+)?)(min|ms|us|s)"));
    double seconds = 0;
    for (auto it = part.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const double value = m.captured(1).toDouble();
        const QString unit = m.captured(2);
        seconds += unit == QLatin1String("min")  ? value * 60
                   : unit == QLatin1String("ms") ? value / 1e3
                   : unit == QLatin1String("us") ? value / 1e6
                                                 : value;
    }
    return seconds;
}

int countLines(const QByteArray& text, const QByteArray& line) {
    int count = 0;
    for (const QByteArray& l : text.split('\n'))
        count += l.trimmed().endsWith(": " + line) ? 1 : 0;
    return count;
}

} // namespace

class CollectorBoxTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void enableNow_readyCollectingInTheJournalAndStatus();
    void socket_outsiderRefused_memberAttached();
    void lineFiles_groupReadsNeverWrites();
    void requestFlood_clientClosed_logBounded_data();
    void requestFlood_clientClosed_logBounded();
    void endedFromOutside_startedAgainAndCollecting_data();
    void endedFromOutside_startedAgainAndCollecting();
    void exclusiveMarkLeftOnThePty_toldAndCollectionResumes();
    void windowInTheRestartGap_attachesAndNeverCollects();
    void sigstop_watchdogEndsItAndItStartsAgain();
    void portDeviceRemovedAndMadeAgain_collectionResumes();
    void staleLock_neverKeepsTheServiceOut_data();
    void staleLock_neverKeepsTheServiceOut();
    void fullDiskAtStart_toldAsWhatItIs();
    void stopWithCentralBacklog_centralEqualsLocal();
    void reboot_portAppearsLate_collectionStartsWhenItAppears();
    void upgradeWhileRunning_restartedNothingLost();
    void hardeningScore();
    void removeAndPurge_dataFolderKept();

private:
    // ---- the box and its units
    CommandRun box(const QStringList& command, int timeoutMs = 120000) const {
        return m_box->run(command, timeoutMs);
    }
    CommandRun systemctl(const QStringList& args) const {
        return box(QStringList{QStringLiteral("systemctl")} + args);
    }
    QString property(const QString& unit, const QString& name) const {
        return m_box->unitProperty(unit, name);
    }
    double unitSeconds(const QString& unit, const QString& name) const {
        return property(unit, name).toLongLong() / 1e6;
    }
    qint64 mainPid() const { return property(Unit, QStringLiteral("MainPID")).toLongLong(); }
    bool active(const QString& unit = Unit) const {
        return property(unit, QStringLiteral("ActiveState")) == QLatin1String("active");
    }
    // apt-get inside the box, as an administrator runs it: install a .deb, remove or purge kdm.
    CommandRun aptGet(const QString& action, const QString& what) const {
        return box(QStringList{QStringLiteral("apt-get"), action} + aptOptions() +
                       QStringList{QStringLiteral("--no-install-recommends"), what},
                   300000);
    }
    // A command as `user` (with the user's groups), umask 0007 as the service has it.
    CommandRun as(const QString& user, const QStringList& command, int timeoutMs = 120000) const {
        return box(QStringList{QStringLiteral("runuser"), QStringLiteral("-u"), user,
                               QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                               QStringLiteral("umask 0007 && exec \"$0\" \"$@\"")} +
                       command,
                   timeoutMs);
    }

    // ---- the journal
    // Where the journal ends now: the lines after it are what comes next.
    QString journalCursor() const {
        const CommandRun r =
            box({QStringLiteral("journalctl"), QStringLiteral("-n"), QStringLiteral("1"),
                 QStringLiteral("--show-cursor"), QStringLiteral("-o"), QStringLiteral("cat")});
        static const QRegularExpression cursor(QStringLiteral("-- cursor: (\\S+)"));
        return cursor.match(r.output).captured(1);
    }
    QString journal(const QString& unit, const QString& after = {}) const {
        QStringList args{QStringLiteral("journalctl"),
                         QStringLiteral("-q"),
                         QStringLiteral("--no-pager"),
                         QStringLiteral("-o"),
                         QStringLiteral("cat"),
                         QStringLiteral("-u"),
                         unit};
        if (!after.isEmpty())
            args << QStringLiteral("--after-cursor=") + after;
        return box(args).output;
    }

    // The moment (CLOCK_MONOTONIC, as the service manager's timestamps) of the first journal
    // line of `unit` that matches `pattern` and was written at `after` or later; 0 when none.
    double journalMoment(const QString& unit, const QRegularExpression& pattern,
                         double after) const {
        const CommandRun r =
            box({QStringLiteral("journalctl"), QStringLiteral("-q"), QStringLiteral("-b"),
                 QStringLiteral("-o"), QStringLiteral("json"), QStringLiteral("-u"), unit});
        for (const QString& line : r.output.split(u'\n', Qt::SkipEmptyParts)) {
            const QJsonObject entry = QJsonDocument::fromJson(line.toUtf8()).object();
            const double at =
                entry.value(QLatin1String("__MONOTONIC_TIMESTAMP")).toString().toDouble() / 1e6;
            if (at >= after && entry.value(QLatin1String("MESSAGE")).toString().contains(pattern))
                return at;
        }
        return 0;
    }

    // ---- the terminal
    // Sends control lines to the simulator through its FIFO (waits until the simulator has it
    // open, as after a restart of the port).
    bool control(const QByteArray& lines) const {
        const QByteArray path = QFile::encodeName(m_box->hostPath(ControlFifo));
        return waitUntil([&] {
            const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                return false;
            const bool written =
                ::write(fd, lines.constData(), size_t(lines.size())) == ssize_t(lines.size());
            ::close(fd);
            return written;
        });
    }
    QList<TruthRecord> truth() const { return readTruthRecords(m_box->hostPath(TruthFile)); }
    quint32 newestRecorded() const {
        const QList<TruthRecord> records = truth();
        return records.isEmpty() ? 0 : records.last().number;
    }
    // Records `count` weighings now; false when the simulator did not.
    bool weigh(int count = 1) const {
        const qsizetype before = truth().size();
        return control(QByteArray("weigh\n").repeated(count)) &&
               waitUntil([&] { return truth().size() >= before + count; });
    }

    // ---- the table, read as the service's user would read it
    TableLook table() const {
        TableLook look;
        const CommandRun r =
            as(QStringLiteral("kdm"),
               {QStringLiteral("sqlite3"), QStringLiteral("-readonly"), QStringLiteral("-cmd"),
                QStringLiteral(".timeout 5000"), QStringLiteral("-separator"), QStringLiteral("|"),
                TableFile,
                QStringLiteral("SELECT rowid, DateTime, printf('%!.17g', Weight), Component, ID, "
                               "CompDateTime FROM weights_data ORDER BY rowid")});
        if (!r.ok()) {
            look.error = r.output;
            return look;
        }
        for (const QString& line : r.output.split(u'\n', Qt::SkipEmptyParts)) {
            const QStringList f = line.split(u'|');
            if (f.size() != 6) {
                look.error = QStringLiteral("not a row: ") + line;
                return look;
            }
            look.rows.append({f[0].toLongLong(), f[1], QVariant(f[2].toDouble()), f[3].toLongLong(),
                              f[4].toLongLong(), f[5]});
        }
        return look;
    }
    qsizetype storedCount() const { return table().rows.size(); }
    bool caughtUp() const {
        const TableLook look = table();
        return look.ok() && look.last() && look.last()->id == qint64(newestRecorded());
    }
    bool waitCaughtUp(int timeoutMs = PatienceMs) const {
        return waitUntil([&] { return caughtUp(); }, timeoutMs, 250);
    }
    // Waits until a row more than `count` is stored; the moment it saw it, 0 when none came.
    double waitStoredBeyond(qsizetype count, int timeoutMs = PatienceMs) const {
        double at = 0;
        waitUntil(
            [&] {
                if (storedCount() <= count)
                    return false;
                at = nowSeconds();
                return true;
            },
            timeoutMs, 100);
        return at;
    }
    QByteArray log() const { return m_box->readFile(LogFile); }

    // Every weighing the simulator recorded is in the table once, or named lost in log.txt (and
    // then not in the table).
    QStringList weighingFaults() const {
        QStringList problems;
        const TruthMap expected = readTruth(m_box->hostPath(TruthFile), {}, &problems);
        const TableLook look = table();
        if (!look.ok())
            return {look.error};
        const std::set<TruthKey> lost = namedLost(log());
        const QDate today = QDate::currentDate();
        QStringList faults = problems + compareWithTruth(look.rows, expected, lost, {},
                                                         today.addDays(-1), today.addDays(1));
        for (const TableRow& row : look.rows)
            if (lost.contains({0, quint32(row.id)}))
                faults << QStringLiteral("weighing %1 is stored and named lost").arg(row.id);
        return faults;
    }
    // Waits until the collector has caught up with the terminal; then empty when every weighing
    // is stored once or named lost, else what is wrong.
    QByteArray unaccountedWeighings() const {
        if (!waitCaughtUp())
            return "the collector did not catch up with the terminal\n" + diagnostics();
        const QStringList faults = weighingFaults();
        return faults.isEmpty() ? QByteArray() : faultReport(faults) + '\n' + diagnostics();
    }
    QByteArray diagnostics() const {
        const QString state = QStringLiteral("%1/%2, pid %3, %4 restarts, status \"%5\"")
                                  .arg(property(Unit, QStringLiteral("ActiveState")),
                                       property(Unit, QStringLiteral("SubState")))
                                  .arg(mainPid())
                                  .arg(property(Unit, QStringLiteral("NRestarts")),
                                       property(Unit, QStringLiteral("StatusText")));
        const CommandRun lines =
            box({QStringLiteral("journalctl"), QStringLiteral("-q"), QStringLiteral("--no-pager"),
                 QStringLiteral("-n"), QStringLiteral("25"), QStringLiteral("-u"), Unit});
        return "--- " + Unit.toUtf8() + ": " + state.toUtf8() + "\n--- its journal (end) ---\n" +
               lines.output.toUtf8() + "--- log.txt (end) ---\n" + log().right(2500) +
               "\n--- table ---\n" + idRuns(table().rows);
    }

    // The port and the terminal running, the collector active and every weighing stored: where
    // each scenario starts. A scenario that failed may leave the port marked or the service
    // down; that is mended here (the port made again, the service started again) so that the
    // next one shows its own behaviour. False, with what the service said, when it still does not
    // collect.
    bool ensureCollecting() {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (attempt > 0) {
                systemctl({QStringLiteral("restart"), PortUnit});
                systemctl({QStringLiteral("stop"), Unit});
                // The service's settings as its user must have them (a window that collected in
                // its place may have written them as its own), and no lock file left from before.
                box({QStringLiteral("chown"), QStringLiteral("kdm:kdm"), IniFile});
                box({QStringLiteral("chmod"), QStringLiteral("0660"), IniFile});
                box({QStringLiteral("rm"), QStringLiteral("-f"), LockFile});
            } else if (!active(PortUnit)) {
                systemctl({QStringLiteral("start"), PortUnit});
            }
            if (!active()) {
                systemctl({QStringLiteral("reset-failed"), Unit});
                systemctl({QStringLiteral("start"), Unit});
            }
            if (weigh() && waitCaughtUp(attempt == 0 ? PatienceMs / 3 : PatienceMs))
                return true;
        }
        qWarning("the service does not collect before the scenario starts\n%s",
                 diagnostics().constData());
        return false;
    }

    void timeline(const QString& scenario, const QString& value) {
        m_timeline << QStringLiteral("| %1 | %2 |").arg(scenario, value);
        qInfo("timeline: %s: %s", qPrintable(scenario), qPrintable(value));
    }

    std::unique_ptr<SystemdBox> m_box;
    QTemporaryDir m_dir;
    QString m_upgradeVersion;
    QStringList m_timeline;
    QElapsedTimer m_elapsed;
};

void CollectorBoxTest::initTestCase() {
    m_elapsed.start();
    if (const QString why = SystemdBox::unavailableReason(); !why.isEmpty())
        QSKIP(qPrintable(why));
    if (probeProgram().isEmpty())
        QSKIP("the collector or the simulator is not part of this build");
    for (const char* tool : {"cpack", "dpkg-deb", "dpkg-shlibdeps", "socat", "sqlite3"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(tool))));
    // The box is an overlay of this machine: an install here would be in it and start with it.
    if (runCommand(QStringLiteral("dpkg-query"), {QStringLiteral("-W"), QStringLiteral("kdm")})
            .ok())
        QSKIP("the package kdm is installed on this machine: the box would start with it");
    QVERIFY(m_dir.isValid());

    // The package of this build, and the same under a higher version for the upgrade.
    const BuiltPackage built = buildDebianPackage(qEnvironmentVariable("KDM_BINARY_DIR"),
                                                  m_dir.filePath(QStringLiteral("package")));
    QVERIFY2(!built.deb.isEmpty(), qPrintable(built.error));
    const QString version = runCommand(QStringLiteral("dpkg-deb"),
                                       {QStringLiteral("-f"), built.deb, QStringLiteral("Version")})
                                .output.trimmed();
    m_upgradeVersion = version + QStringLiteral("+upgradetest");
    const BuiltPackage upgrade =
        repackWithVersion(built.deb, m_upgradeVersion, m_dir.filePath(QStringLiteral("upgrade")));
    QVERIFY2(!upgrade.deb.isEmpty(), qPrintable(upgrade.error));
    timeline(QStringLiteral("packages built"),
             QStringLiteral("%1 s").arg(m_elapsed.elapsed() / 1000.0, 0, 'f', 1));

    m_box = std::make_unique<SystemdBox>(BoxName);
    const double bootStart = nowSeconds();
    const QString booted = m_box->start();
    QVERIFY2(booted.isEmpty(), qPrintable(booted));
    timeline(QStringLiteral("box booted"),
             QStringLiteral("%1 s").arg(nowSeconds() - bootStart, 0, 'f', 1));

    QVERIFY(m_box->copyIn(built.deb, TestDir + QStringLiteral("/kdm.deb")));
    QVERIFY(m_box->copyIn(upgrade.deb, TestDir + QStringLiteral("/kdm-upgrade.deb")));
    QVERIFY(m_box->copyIn(probeProgram(), Probe));
    QVERIFY(m_box->copyIn(qEnvironmentVariable("KDM_SOURCE_DIR") +
                              QStringLiteral("/tests/support/pgcluster.sh"),
                          TestDir + QStringLiteral("/pgcluster.sh")));
    QVERIFY(m_box->writeFile(TestDir + QStringLiteral("/own-pid-lock.sh"), ownPidLockScript()));
    const quint32 seed = testSeed();
    QVERIFY(m_box->writeFile(QStringLiteral("/etc/systemd/system/") + PortUnit, portUnit()));
    QVERIFY(m_box->writeFile(QStringLiteral("/etc/systemd/system/") + TerminalUnit,
                             terminalUnit(seed)));
    QVERIFY(
        m_box->writeFile(QStringLiteral("/etc/systemd/system/kdm-test-port.timer"), lateTimer()));
    // A container image may keep the maintainer scripts from starting and stopping services
    // (policy-rc.d saying 101); a machine booted with systemd has no such file.
    QVERIFY(
        box({QStringLiteral("rm"), QStringLiteral("-f"), QStringLiteral("/usr/sbin/policy-rc.d")})
            .ok());

    // Installed as the guide says, the operator and the outsider made, the port up.
    const double installStart = nowSeconds();
    const CommandRun install =
        aptGet(QStringLiteral("install"), TestDir + QStringLiteral("/kdm.deb"));
    QVERIFY2(install.ok(), qPrintable(install.output));
    timeline(QStringLiteral("package installed"),
             QStringLiteral("%1 s").arg(nowSeconds() - installStart, 0, 'f', 1));
    QVERIFY(box({QStringLiteral("useradd"), QStringLiteral("-m"), QStringLiteral("-G"),
                 QStringLiteral("kdm"), Operator})
                .ok());
    QVERIFY(box({QStringLiteral("useradd"), QStringLiteral("-m"), Outsider}).ok());
    QVERIFY(systemctl({QStringLiteral("daemon-reload")}).ok());
    const CommandRun port = systemctl({QStringLiteral("start"), PortUnit});
    QVERIFY2(port.ok(), qPrintable(port.output));
    QVERIFY2(waitUntil([&] { return truth().size() >= 40; }), qPrintable(journal(TerminalUnit)));

    // The line's folder as an administrator sets it up before enabling the line: the port in
    // kdm.ini, polled every 100 ms, collection on.
    QVERIFY(box({QStringLiteral("install"), QStringLiteral("-d"), QStringLiteral("-o"),
                 QStringLiteral("kdm"), QStringLiteral("-g"), QStringLiteral("kdm"),
                 QStringLiteral("-m"), QStringLiteral("0770"), Folder})
                .ok());
    QVERIFY(m_box->writeFile(IniFile, "[Settings]\r\nPortName=" + Port.toUtf8() +
                                          "\r\nAutoscan=1\r\nSendInterval=" +
                                          QByteArray::number(SendIntervalMs) + "\r\n"));
    QVERIFY(box({QStringLiteral("chown"), QStringLiteral("kdm:kdm"), IniFile}).ok());
    QVERIFY(box({QStringLiteral("chmod"), QStringLiteral("0660"), IniFile}).ok());
}

void CollectorBoxTest::cleanupTestCase() {
    if (m_box) {
        // What the service said, for a failure's reader.
        if (QTest::currentTestFailed())
            qInfo("%s", diagnostics().constData());
        m_box->stop();
    }
    m_timeline
        << QStringLiteral("| the whole test | %1 s |").arg(m_elapsed.elapsed() / 1000.0, 0, 'f', 0);
    qInfo("timeline:\n| scenario | seconds or measure |\n|---|---|\n%s",
          qPrintable(m_timeline.join(u'\n')));
}

void CollectorBoxTest::enableNow_readyCollectingInTheJournalAndStatus() {
    const double start = nowSeconds();
    // Type=notify: the command returns once the collector said READY=1.
    const CommandRun enable = systemctl({QStringLiteral("enable"), QStringLiteral("--now"), Unit});
    QVERIFY2(enable.ok(), qPrintable(enable.output + diagnostics()));
    timeline(QStringLiteral("1 enable --now: READY"),
             QStringLiteral("%1 s").arg(nowSeconds() - start, 0, 'f', 1));
    QCOMPARE(property(Unit, QStringLiteral("SubState")), QStringLiteral("running"));

    // The first start against the terminal, idle at 1000: the 40 weighings its ring holds,
    // 961..1000, the oldest as well.
    const auto has = [](const TableLook& look, qint64 id) {
        return std::any_of(look.rows.begin(), look.rows.end(),
                           [id](const TableRow& row) { return row.id == id; });
    };
    QVERIFY2(waitUntil([&] {
                 const TableLook look = table();
                 return has(look, 1000) && (has(look, 961) || namedLost(log()).count({0, 961}));
             }),
             diagnostics());
    const TableLook first = table();
    QVERIFY2(first.rows.size() == 40 && has(first, 961), idRuns(first.rows) + '\n' + log());

    QVERIFY(weigh(3));
    const QByteArray unaccounted = unaccountedWeighings();
    QVERIFY2(unaccounted.isEmpty(), unaccounted.constData());

    QVERIFY2(waitUntil([&] {
                 const QString lines = journal(Unit);
                 return lines.contains(QStringLiteral("* Program start.")) &&
                        lines.contains(QStringLiteral("Collector: windows may attach"));
             }),
             diagnostics());

    // What an administrator reads first: the line's port, its state and the last weighing.
    const QString newest = QString::number(newestRecorded());
    QVERIFY2(waitUntil([&] {
                 const QString status = property(Unit, QStringLiteral("StatusText"));
                 return status.contains(Port) && status.contains(newest);
             }),
             qPrintable(QStringLiteral("StatusText: \"%1\", the newest weighing %2")
                            .arg(property(Unit, QStringLiteral("StatusText")), newest)));
    const CommandRun status =
        systemctl({QStringLiteral("status"), QStringLiteral("--no-pager"), Unit});
    qInfo("%s", qPrintable(status.output));
    QVERIFY2(status.output.contains(QStringLiteral("Status: \"")), qPrintable(status.output));
}

void CollectorBoxTest::socket_outsiderRefused_memberAttached() {
    QVERIFY(ensureCollecting());
    const qsizetype logBefore = log().size();
    const CommandRun member = as(Operator, {Probe, QStringLiteral("attach"), Folder});
    QVERIFY2(member.ok() && member.output.contains(QStringLiteral("attached to line line1")),
             qPrintable(member.output));
    QVERIFY2(waitUntil([&] {
                 return log().mid(logBefore).contains(
                     "Collector link: window attached: kdm-collector-probe of " +
                     Operator.toUtf8());
             }),
             diagnostics());

    const CommandRun outsider = as(Outsider, {Probe, QStringLiteral("attach"), Folder});
    QCOMPARE(outsider.exitCode, 1);
    QVERIFY2(outsider.output.contains(QStringLiteral("refused")), qPrintable(outsider.output));
    QVERIFY2(!log().mid(logBefore).contains("of " + Outsider.toUtf8()), log().constData());
    qInfo("outsider: %s", qPrintable(outsider.output.trimmed()));
}

void CollectorBoxTest::lineFiles_groupReadsNeverWrites() {
    QVERIFY(ensureCollecting());
    // The line's folder as the package and the collector leave it.
    const QString db = Folder + QStringLiteral("/db");
    const QList<std::pair<QString, QString>> expected{
        {Folder, QStringLiteral("kdm:kdm 750")},
        {db, QStringLiteral("kdm:kdm 750")},
        {TableFile, QStringLiteral("kdm:kdm 640")},
        {TableFile + QStringLiteral("-wal"), QStringLiteral("kdm:kdm 640")},
        {TableFile + QStringLiteral("-shm"), QStringLiteral("kdm:kdm 640")},
        {IniFile, QStringLiteral("kdm:kdm 640")},
        {Folder + QStringLiteral("/log.txt"), QStringLiteral("kdm:kdm 640")},
        {Folder + QStringLiteral("/kdm-seal.key"), QStringLiteral("kdm:kdm 600")},
        {Folder + QStringLiteral("/kdm-seal.anchor"), QStringLiteral("kdm:kdm 600")},
        {Folder + QStringLiteral("/kdm-collector.sock"), QStringLiteral("kdm:kdm 660")},
        {LockFile, QStringLiteral("kdm:kdm 640")},
    };
    QString modes;
    for (const auto& [path, mode] : expected) {
        const QString found =
            box({QStringLiteral("stat"), QStringLiteral("-c"), QStringLiteral("%U:%G %a"), path})
                .output.trimmed();
        modes += QStringLiteral("%1 %2\n").arg(path, found);
        QVERIFY2(found == mode,
                 qPrintable(QStringLiteral("%1: %2, not %3").arg(path, found, mode)));
    }
    qInfo("the line's files as installed:\n%s", qPrintable(modes));

    // A member of the group reads the table but can neither change it nor read the seals' key.
    const CommandRun read = as(
        Operator, {QStringLiteral("head"), QStringLiteral("-c"), QStringLiteral("15"), TableFile});
    QVERIFY2(read.ok() && read.output.startsWith(QStringLiteral("SQLite format")),
             qPrintable(read.output));
    const CommandRun write = as(Operator, {QStringLiteral("sh"), QStringLiteral("-c"),
                                           QStringLiteral("exec 3>>\"$0\""), TableFile});
    QVERIFY2(!write.ok(), qPrintable(write.output));
    const CommandRun key =
        as(Operator, {QStringLiteral("cat"), Folder + QStringLiteral("/kdm-seal.key")});
    QVERIFY2(!key.ok(), qPrintable(key.output));
}

void CollectorBoxTest::requestFlood_clientClosed_logBounded_data() {
    QTest::addColumn<QString>("pace");
    QTest::newRow("all at once") << QStringLiteral("at-once");
    // Never more than one waiting for its answer: a limit on what a client has open alone
    // would let this one go on for ever.
    QTest::newRow("each after the answer to the one before") << QStringLiteral("one-by-one");
}

void CollectorBoxTest::requestFlood_clientClosed_logBounded() {
    QFETCH(QString, pace);
    QVERIFY(ensureCollecting());
    const qint64 pid = mainPid();
    const qsizetype logBefore = log().size();
    const QString cursor = journalCursor();
    const double start = nowSeconds();
    const CommandRun flood = as(
        Operator, {Probe, QStringLiteral("flood"), Folder, QStringLiteral("20000"), pace}, 180000);
    const double seconds = nowSeconds() - start;
    static const QRegularExpression result(
        QStringLiteral("flood: (\\d+) sent, (\\d+) answered, closed: (.*)"));
    const QRegularExpressionMatch m = result.match(flood.output);
    QVERIFY2(m.hasMatch(), qPrintable(flood.output));
    // The journal catches up with what the collector wrote.
    QVERIFY(weigh());
    QVERIFY2(waitCaughtUp(), diagnostics());
    const qsizetype logGrowth = log().size() - logBefore;
    const qsizetype journalLines = journal(Unit, cursor).split(u'\n', Qt::SkipEmptyParts).size();
    timeline(QStringLiteral("13 flood of 20,000 requests, %1")
                 .arg(QString::fromUtf8(QTest::currentDataTag())),
             QStringLiteral("%1 answered, closed: %2, in %3 s; log.txt +%4 bytes, journal +%5 "
                            "lines")
                 .arg(m.captured(2), m.captured(3).trimmed())
                 .arg(seconds, 0, 'f', 1)
                 .arg(logGrowth)
                 .arg(journalLines));

    QCOMPARE(mainPid(), pid);
    QVERIFY2(m.captured(3).trimmed() != QLatin1String("no"), "a client over the limit is closed");
    QVERIFY2(m.captured(2).toInt() < 20000, "a client over the limit is closed");
    QVERIFY2(logGrowth < 16 * 1024, log().mid(logBefore).right(2000).constData());
    QVERIFY2(journalLines < 100, qPrintable(journal(Unit, cursor).right(2000)));
}

void CollectorBoxTest::endedFromOutside_startedAgainAndCollecting_data() {
    QTest::addColumn<QString>("signal");
    // A crash, an out-of-memory kill: the collector dies wherever it is.
    QTest::newRow("SIGKILL mid-weighing") << QStringLiteral("KILL");
    // An administrator's `kill PID`, or a tool's: it stops in order, as for `systemctl stop`,
    // but nobody asked the service manager to stop the line.
    QTest::newRow("SIGTERM from outside the service manager") << QStringLiteral("TERM");
}

void CollectorBoxTest::endedFromOutside_startedAgainAndCollecting() {
    QFETCH(QString, signal);
    QVERIFY(ensureCollecting());
    const qint64 pid = mainPid();
    const quint32 before = newestRecorded();
    const int restarts = property(Unit, QStringLiteral("NRestarts")).toInt();
    // Weighings recorded one after another: the collector ends while it reads and stores them,
    // and the rest are recorded while it is down.
    QVERIFY(control("burst 5 4\n"));
    QVERIFY2(waitUntil([&] {
                 const TableLook look = table();
                 return look.last() && look.last()->id > qint64(before);
             }),
             diagnostics());
    const double endedAt = nowSeconds();
    QVERIFY(box({QStringLiteral("kill"), QStringLiteral("-") + signal, QString::number(pid)}).ok());
    QVERIFY2(waitUntil([&] { return mainPid() != pid; }), diagnostics());
    const qsizetype storedAtEnd = storedCount();

    const double collecting = waitStoredBeyond(storedAtEnd);
    QVERIFY2(collecting > 0, diagnostics());
    timeline(
        QStringLiteral("3 %1: collecting again").arg(QString::fromUtf8(QTest::currentDataTag())),
        QStringLiteral("%1 s").arg(collecting - endedAt, 0, 'f', 1));
    QCOMPARE(property(Unit, QStringLiteral("NRestarts")).toInt(), restarts + 1);
    QVERIFY2(waitUntil([&] { return newestRecorded() >= before + 20; }), "the burst did not end");
    const QByteArray unaccounted = unaccountedWeighings();
    QVERIFY2(unaccounted.isEmpty(), unaccounted.constData());
}

void CollectorBoxTest::exclusiveMarkLeftOnThePty_toldAndCollectionResumes() {
    QVERIFY(ensureCollecting());
    // The port marked exclusive by a holder that then died (as a collector killed while it had
    // the port open leaves it): on a pseudo terminal the mark stays while the port's maker keeps
    // the other end open, and nobody without privileges can open the port.
    const CommandRun mark = box({Probe, QStringLiteral("mark-exclusive"), Port});
    QVERIFY2(mark.output.contains(QStringLiteral("marked")), qPrintable(mark.output));
    const qsizetype logBefore = log().size();
    const double killedAt = nowSeconds();
    QVERIFY(systemctl({QStringLiteral("kill"), QStringLiteral("--signal=KILL"), Unit}).ok());
    const qsizetype storedAtKill = storedCount();
    QVERIFY(weigh(2));

    // The collector says what holds the port, once it cannot open it.
    static const QRegularExpression held(QStringLiteral("занят|busy|exclusiv|монопольн"),
                                         QRegularExpression::CaseInsensitiveOption);
    QByteArray told;
    QVERIFY2(waitUntil([&] {
                 for (const QByteArray& line : log().mid(logBefore).split('\n'))
                     if (line.contains(Port.toUtf8()) && QString::fromUtf8(line).contains(held))
                         told = line;
                 return !told.isEmpty() || storedCount() > storedAtKill;
             }),
             diagnostics());
    if (!told.isEmpty())
        qInfo("told: %s", told.constData());

    // Collection resumes: by itself, or once the port's maker is restarted, as the log says.
    double collecting = 0;
    QString how = QStringLiteral("by itself");
    if (storedCount() <= storedAtKill) {
        const CommandRun restart = systemctl({QStringLiteral("restart"), PortUnit});
        QVERIFY2(restart.ok(), qPrintable(restart.output));
        how = QStringLiteral("after the port's maker was restarted");
    }
    QVERIFY(weigh());
    collecting = waitStoredBeyond(storedAtKill);
    QVERIFY2(collecting > 0, diagnostics());
    timeline(
        QStringLiteral("6 exclusive mark on the pty: collecting again"),
        QStringLiteral("%1 s after the kill, %2").arg(collecting - killedAt, 0, 'f', 1).arg(how));
    QVERIFY2(!told.isEmpty(), "the log names no holder of the port");
    const QByteArray unaccounted = unaccountedWeighings();
    QVERIFY2(unaccounted.isEmpty(), unaccounted.constData());
}

void CollectorBoxTest::windowInTheRestartGap_attachesAndNeverCollects() {
    QVERIFY(ensureCollecting());
    const QByteArray iniBefore = m_box->readFile(IniFile);
    const qint64 pid = mainPid();
    const qsizetype logBefore = log().size();
    const QString cursor = journalCursor();
    const quint32 before = newestRecorded();
    QVERIFY(control("burst 2 6\n"));
    const double killedAt = nowSeconds();
    QVERIFY(systemctl({QStringLiteral("kill"), QStringLiteral("--signal=KILL"), Unit}).ok());
    // The operator's window, started while the service waits to be started again.
    const CommandRun window =
        box({QStringLiteral("systemd-run"), QStringLiteral("--unit=kdm-test-window"),
             QStringLiteral("--uid=") + Operator, QStringLiteral("--property=TimeoutStopSec=30"),
             QStringLiteral("--setenv=QT_QPA_PLATFORM=offscreen"), QStringLiteral("/usr/bin/kdm"),
             QStringLiteral("--data"), Folder});
    QVERIFY2(window.ok(), qPrintable(window.output));
    const auto stopWindow = qScopeGuard([&] {
        systemctl({QStringLiteral("stop"), QStringLiteral("kdm-test-window.service")});
    });
    const double windowStarted = unitSeconds(QStringLiteral("kdm-test-window.service"),
                                             QStringLiteral("ExecMainStartTimestampMonotonic"));

    // The service comes back in the folder, and the window is attached to it.
    QVERIFY2(waitUntil([&] { return active() && mainPid() != pid; }), diagnostics());
    QVERIFY2(windowStarted < unitSeconds(Unit, QStringLiteral("ExecMainStartTimestampMonotonic")),
             "the window did not start in the restart gap");
    QVERIFY2(waitUntil([&] {
                 return log().mid(logBefore).contains("Collector link: window attached: kdm of " +
                                                      Operator.toUtf8());
             }),
             diagnostics() + "\n--- window ---\n" +
                 journal(QStringLiteral("kdm-test-window.service")).toUtf8());
    timeline(QStringLiteral("12 window in the restart gap: attached to the service"),
             QStringLiteral("%1 s after the kill").arg(nowSeconds() - killedAt, 0, 'f', 1));
    QVERIFY2(waitCaughtUp(), diagnostics());

    // Closed, the window leaves at once and never wrote the service's settings.
    const double closing = nowSeconds();
    QVERIFY(systemctl({QStringLiteral("stop"), QStringLiteral("kdm-test-window.service")}).ok());
    const QString windowJournal = journal(QStringLiteral("kdm-test-window.service"));
    QVERIFY2(nowSeconds() - closing < 20 && !windowJournal.contains(QStringLiteral("timed out")),
             qPrintable(windowJournal));
    // The service keeps the number of its last weighing there; nothing else changed, and the
    // file is still the service's. The window kept its own settings in its own file.
    QCOMPARE(withoutStoredCounter(m_box->readFile(IniFile)), withoutStoredCounter(iniBefore));
    QCOMPARE(
        box({QStringLiteral("stat"), QStringLiteral("-c"), QStringLiteral("%U:%G %a"), IniFile})
            .output.trimmed(),
        QStringLiteral("kdm:kdm 640"));
    QVERIFY(QFile::exists(
        m_box->hostPath(QStringLiteral("/home/%1/.local/share/KDM/kdm-window.ini").arg(Operator))));
    // Only the service collected: one start of a collecting core, no second collector refused.
    QCOMPARE(countLines(log().mid(logBefore), "* Program start."), 1);
    QVERIFY2(!journal(Unit, cursor).contains(QStringLiteral("another collector runs")),
             qPrintable(journal(Unit, cursor)));
    QVERIFY2(waitUntil([&] { return newestRecorded() >= before + 12; }), "the burst did not end");
    const QByteArray unaccounted = unaccountedWeighings();
    QVERIFY2(unaccounted.isEmpty(), unaccounted.constData());
}

void CollectorBoxTest::sigstop_watchdogEndsItAndItStartsAgain() {
    QVERIFY(ensureCollecting());
    const qint64 pid = mainPid();
    const QString cursor = journalCursor();
    const double stoppedAt = nowSeconds();
    QVERIFY(systemctl({QStringLiteral("kill"), QStringLiteral("--signal=STOP"), Unit}).ok());
    const qsizetype storedAtStop = storedCount();
    QVERIFY(weigh(3));
    double endedAt = 0;
    QVERIFY2(waitUntil(
                 [&] {
                     if (active() && mainPid() == pid)
                         return false;
                     endedAt = nowSeconds();
                     return true;
                 },
                 60000, 200),
             diagnostics());
    const double collecting = waitStoredBeyond(storedAtStop, 60000);
    QVERIFY2(collecting > 0, diagnostics());
    timeline(QStringLiteral("4 SIGSTOP: ended by the watchdog; collecting again"),
             QStringLiteral("%1 s; %2 s")
                 .arg(endedAt - stoppedAt, 0, 'f', 1)
                 .arg(collecting - stoppedAt, 0, 'f', 1));
    // Ended within the watchdog's time of its last sign of life, which came before the stop.
    const double watchdogSec = timeSpanSeconds(property(Unit, QStringLiteral("WatchdogUSec")));
    QVERIFY2(watchdogSec > 0 && endedAt - stoppedAt < watchdogSec + 5,
             qPrintable(property(Unit, QStringLiteral("WatchdogUSec"))));
    QVERIFY2(journal(Unit, cursor).contains(QStringLiteral("Watchdog timeout")),
             qPrintable(journal(Unit, cursor)));
    const QByteArray unaccounted = unaccountedWeighings();
    QVERIFY2(unaccounted.isEmpty(), unaccounted.constData());
}

void CollectorBoxTest::portDeviceRemovedAndMadeAgain_collectionResumes() {
    QVERIFY(ensureCollecting());
    const qint64 pid = mainPid();
    const QString cursor = journalCursor();
    QVERIFY(systemctl({QStringLiteral("stop"), PortUnit}).ok());
    QVERIFY2(!box({QStringLiteral("test"), QStringLiteral("-e"), Port}).ok(),
             "the port's device is still there");
    // The collector says the port is gone.
    QVERIFY2(waitUntil([&] { return journal(Unit, cursor).contains(Port); }),
             qPrintable(journal(Unit, cursor)));
    const qsizetype storedBefore = storedCount();

    const double madeAt = nowSeconds();
    QVERIFY(systemctl({QStringLiteral("start"), PortUnit}).ok());
    QVERIFY(weigh(2));
    const double collecting = waitStoredBeyond(storedBefore);
    QVERIFY2(collecting > 0, diagnostics());
    timeline(QStringLiteral("5 port's device made again: collecting again"),
             QStringLiteral("%1 s").arg(collecting - madeAt, 0, 'f', 1));
    QCOMPARE(mainPid(), pid);
    const QByteArray unaccounted = unaccountedWeighings();
    QVERIFY2(unaccounted.isEmpty(), unaccounted.constData());
}

void CollectorBoxTest::staleLock_neverKeepsTheServiceOut_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("ownPid");
    // A power cut just after the lock file was made.
    QTest::newRow("empty lock file")
        << QStringLiteral("kdm") << QStringLiteral(": >\"$1\"") << false;
    // The same pid again after a restart of the machine or container.
    QTest::newRow("lock naming the collector's own pid")
        << QStringLiteral("kdm") << QString() << true;
    // A window of an earlier version (when the group could write the folder) that collected
    // itself and died: the operator's file, which the service's user cannot write.
    QTest::newRow("lock of an operator's window")
        << QStringLiteral("root")
        << QStringLiteral("umask 0022 && printf '999999\\nkdm\\n%s\\n' \"$(cat "
                          "/proc/sys/kernel/hostname)\" >\"$1\" && chown %1:kdm \"$1\"")
               .arg(Operator)
        << false;
}

void CollectorBoxTest::staleLock_neverKeepsTheServiceOut() {
    QFETCH(QString, user);
    QFETCH(QString, script);
    QFETCH(bool, ownPid);
    QVERIFY(ensureCollecting());
    QVERIFY(systemctl({QStringLiteral("stop"), Unit}).ok());
    const QString dropIn = QStringLiteral("/etc/systemd/system/%1.d/stale-lock.conf").arg(Unit);
    const auto removeDropIn = qScopeGuard([&] {
        QFile::remove(m_box->hostPath(dropIn));
        systemctl({QStringLiteral("daemon-reload")});
    });
    if (ownPid) {
        QVERIFY(m_box->writeFile(dropIn, "[Service]\nExecStart=\nExecStart=/bin/sh " +
                                             TestDir.toUtf8() + "/own-pid-lock.sh\n"));
        QVERIFY(systemctl({QStringLiteral("daemon-reload")}).ok());
    } else {
        QVERIFY(box({QStringLiteral("rm"), QStringLiteral("-f"), LockFile}).ok());
        const CommandRun made = box({QStringLiteral("runuser"), QStringLiteral("-u"), user,
                                     QStringLiteral("--"), QStringLiteral("sh"),
                                     QStringLiteral("-c"), script, QStringLiteral("sh"), LockFile});
        QVERIFY2(made.ok(), qPrintable(made.output));
    }
    const QString cursor = journalCursor();
    const CommandRun start = systemctl({QStringLiteral("start"), Unit});
    QVERIFY2(!journal(Unit, cursor).contains(QStringLiteral("another collector runs")),
             qPrintable(journal(Unit, cursor)));
    QVERIFY2(start.ok() && active(), qPrintable(start.output + journal(Unit, cursor)));
    if (ownPid)
        qInfo("the lock at start named pid %s",
              qPrintable(property(Unit, QStringLiteral("MainPID"))));
    QVERIFY(weigh());
    const QByteArray unaccounted = unaccountedWeighings();
    QVERIFY2(unaccounted.isEmpty(), unaccounted.constData());
}

void CollectorBoxTest::fullDiskAtStart_toldAsWhatItIs() {
    // A second line whose folder is a small file system with no space left (once freed, room
    // for a new table with its trail while its write-ahead log is open).
    const QString unit = QStringLiteral("kdm-collector@full.service");
    const QString folder = QStringLiteral("/var/lib/kdm/full");
    const CommandRun fill = m_box->shell(
        QStringLiteral("mkdir -p \"$1\" && mount -t tmpfs -o size=256k,mode=0770 tmpfs \"$1\" && "
                       "chown kdm:kdm \"$1\" && { dd if=/dev/zero of=\"$1/filler\" bs=4k "
                       "2>/dev/null; true; }"),
        {folder});
    QVERIFY2(fill.ok(), qPrintable(fill.output));
    const auto cleanUp = qScopeGuard([&] {
        systemctl({QStringLiteral("stop"), unit});
        systemctl({QStringLiteral("reset-failed"), unit});
        m_box->shell(QStringLiteral("umount \"$1\" && rmdir \"$1\""), {folder});
    });
    const QString cursor = journalCursor();
    const double start = nowSeconds();
    systemctl({QStringLiteral("start"), QStringLiteral("--no-block"), unit});
    // In the system's words or the table's.
    static const QRegularExpression noSpace(
        QStringLiteral("No space left on device|database or disk is full|нет места|диск заполнен"),
        QRegularExpression::CaseInsensitiveOption);
    QVERIFY2(waitUntil([&] { return journal(unit, cursor).contains(noSpace); }),
             qPrintable(journal(unit, cursor)));
    qInfo("told: %s", qPrintable(journal(unit, cursor).split(u'\n').filter(noSpace).value(0)));
    timeline(QStringLiteral("11 full disk at start: told"),
             QStringLiteral("%1 s").arg(nowSeconds() - start, 0, 'f', 1));
    QVERIFY2(!journal(unit, cursor).contains(QStringLiteral("another collector runs")),
             qPrintable(journal(unit, cursor)));

    // With room again the line starts.
    QVERIFY(box({QStringLiteral("rm"), folder + QStringLiteral("/filler")}).ok());
    const double freed = nowSeconds();
    QVERIFY2(waitUntil([&] { return active(unit); }), qPrintable(journal(unit, cursor)));
    timeline(QStringLiteral("11 full disk: running once there is room"),
             QStringLiteral("%1 s").arg(nowSeconds() - freed, 0, 'f', 1));
}

void CollectorBoxTest::stopWithCentralBacklog_centralEqualsLocal() {
    QVERIFY(ensureCollecting());
    const QString cluster = TestDir + QStringLiteral("/pg");
    const QString script = TestDir + QStringLiteral("/pgcluster.sh");
    const CommandRun made =
        box({QStringLiteral("env"),
             QStringLiteral("KDM_PG_PASSWORD=") + QString::fromUtf8(CentralPassword),
             QStringLiteral("bash"), script, QStringLiteral("make"), cluster},
            180000);
    if (!made.ok() && made.output.contains(QStringLiteral("not installed")))
        QSKIP(qPrintable(made.output));
    QVERIFY2(made.ok(), qPrintable(made.output));
    const QString port = QString::fromUtf8(m_box->readFile(cluster + "/port")).trimmed();
    const auto stopServer = qScopeGuard([&] {
        box({QStringLiteral("bash"), script, QStringLiteral("stop"), cluster});
    });
    const auto psql = [&](const QString& sql) {
        return box({QStringLiteral("runuser"), QStringLiteral("-u"), QStringLiteral("postgres"),
                    QStringLiteral("--"), QStringLiteral("psql"), QStringLiteral("-h"), cluster,
                    QStringLiteral("-p"), port, QStringLiteral("-d"), QStringLiteral("kdm"),
                    QStringLiteral("-qAtX"), QStringLiteral("-c"), sql});
    };
    const auto centralCount = [&] {
        const CommandRun r = psql(QStringLiteral("SELECT count(*) FROM kdm_weighings"));
        return r.ok() ? r.output.trimmed().toInt() : -1;
    };

    // The central database set up as an administrator does: the password in the service
    // user's ~/.pgpass, [Central] in the line's kdm.ini with the service stopped.
    const QString pgpass = QStringLiteral("/var/lib/kdm/.pgpass");
    QVERIFY(m_box->writeFile(pgpass, QByteArray("127.0.0.1:*:*:kdm:") + CentralPassword + "\n"));
    QVERIFY(box({QStringLiteral("chown"), QStringLiteral("kdm:kdm"), pgpass}).ok());
    QVERIFY(box({QStringLiteral("chmod"), QStringLiteral("0600"), pgpass}).ok());
    QVERIFY(systemctl({QStringLiteral("stop"), Unit}).ok());
    const QByteArray ini = m_box->readFile(IniFile);
    QVERIFY(m_box->writeFile(
        IniFile, ini + "[Central]\r\nEnabled=1\r\nHost=127.0.0.1\r\nPort=" + port.toUtf8() +
                     "\r\nDatabase=kdm\r\nUser=kdm\r\nStation=line1\r\n"
                     "SslMode=disable\r\n"));
    const auto disableCentral = qScopeGuard([&] {
        systemctl({QStringLiteral("stop"), Unit});
        QByteArray text = m_box->readFile(IniFile);
        m_box->writeFile(IniFile, text.replace("Enabled=1", "Enabled=0"));
        systemctl({QStringLiteral("start"), Unit});
    });
    QVERIFY(systemctl({QStringLiteral("start"), Unit}).ok());
    QVERIFY(weigh(3));
    QVERIFY2(waitCaughtUp(), diagnostics());
    QVERIFY2(
        waitUntil([&] { return centralCount() == storedCount(); }),
        qPrintable(QStringLiteral("central %1, local %2\n").arg(centralCount()).arg(storedCount()) +
                   diagnostics()));

    // The server down while weighings are stored; the service stopped with the backlog,
    // weighings recorded while it is away, started again; then the server back.
    QVERIFY(box({QStringLiteral("bash"), script, QStringLiteral("stop"), cluster}).ok());
    QVERIFY(weigh(4));
    QVERIFY2(waitCaughtUp(), diagnostics());
    QVERIFY(systemctl({QStringLiteral("stop"), Unit}).ok());
    QVERIFY(weigh(2));
    QVERIFY(systemctl({QStringLiteral("start"), Unit}).ok());
    QVERIFY(weigh());
    QVERIFY2(waitCaughtUp(), diagnostics());
    const double serverBack = nowSeconds();
    QVERIFY(box({QStringLiteral("bash"), script, QStringLiteral("start"), cluster}).ok());

    const TableLook look = table();
    QVERIFY2(look.ok(), qPrintable(look.error));
    QVERIFY2(
        waitUntil([&] { return centralCount() == look.rows.size(); }),
        qPrintable(
            QStringLiteral("central %1, local %2\n").arg(centralCount()).arg(look.rows.size()) +
            diagnostics()));
    timeline(QStringLiteral("7 central backlog: central equals local"),
             QStringLiteral("%1 s after the server came back")
                 .arg(nowSeconds() - serverBack, 0, 'f', 1));
    const CommandRun rows = psql(QStringLiteral(
        "SELECT number, weight FROM kdm_weighings WHERE station = 'line1' AND deleted_at IS NULL"));
    QVERIFY2(rows.ok(), qPrintable(rows.output));
    QMap<qint64, QList<double>> central;
    for (const QString& row : rows.output.split(u'\n', Qt::SkipEmptyParts))
        central[row.section(u'|', 0, 0).toLongLong()].append(row.section(u'|', 1, 1).toDouble());
    QCOMPARE(central.size(), look.rows.size());
    for (const TableRow& row : look.rows) {
        const QList<double> weights = central.value(row.id);
        QVERIFY2(
            weights.size() == 1 && sameDouble(weights.first(), row.weight.toDouble()),
            qPrintable(
                QStringLiteral("weighing %1: %2 central rows").arg(row.id).arg(weights.size())));
    }
    const QByteArray text = log();
    QVERIFY(text.contains("server unavailable"));
    QVERIFY(text.contains("server available again"));
    const QByteArray unaccounted = unaccountedWeighings();
    QVERIFY2(unaccounted.isEmpty(), unaccounted.constData());
}

void CollectorBoxTest::reboot_portAppearsLate_collectionStartsWhenItAppears() {
    QVERIFY(ensureCollecting());
    QVERIFY(systemctl({QStringLiteral("enable"), QStringLiteral("kdm-test-port.timer")}).ok());
    // Weighings the collector has not read when the machine goes down: the first thing it
    // stores once the port is there.
    QVERIFY(systemctl({QStringLiteral("stop"), Unit}).ok());
    QVERIFY(weigh(3));
    const qsizetype storedBefore = storedCount();

    const double rebootStart = nowSeconds();
    const QString rebooted = m_box->reboot();
    QVERIFY2(rebooted.isEmpty(), qPrintable(rebooted));
    timeline(QStringLiteral("2 box rebooted"),
             QStringLiteral("%1 s").arg(nowSeconds() - rebootStart, 0, 'f', 1));
    const auto disableTimer = qScopeGuard([&] {
        systemctl({QStringLiteral("disable"), QStringLiteral("kdm-test-port.timer")});
    });

    // The enabled line started at boot, before its port.
    QVERIFY2(waitUntil([&] { return active(); }), diagnostics());
    double portAt = 0;
    QVERIFY2(waitUntil(
                 [&] {
                     portAt =
                         unitSeconds(PortUnit, QStringLiteral("ActiveEnterTimestampMonotonic"));
                     return portAt > 0;
                 },
                 60000, 100),
             "the port did not appear");
    const double storedAt = waitStoredBeyond(storedBefore);
    QVERIFY2(storedAt > 0, diagnostics());
    const double collectorAt = unitSeconds(Unit, QStringLiteral("ExecMainStartTimestampMonotonic"));
    QVERIFY2(collectorAt < portAt, "the collector did not start before its port");
    // When the collector said it opened the port, by the journal's clock (the same as the
    // service manager's).
    static const QRegularExpression opened(QStringLiteral("порт %1 открыт").arg(Port));
    const double openedAt = journalMoment(Unit, opened, portAt);
    timeline(QStringLiteral("2 reboot: port appeared after the collector's start"),
             QStringLiteral("%1 s").arg(portAt - collectorAt, 0, 'f', 1));
    timeline(QStringLiteral("2 reboot: port's appearance to its opening; to the first stored "
                            "weighing"),
             QStringLiteral("%1 s; %2 s")
                 .arg(openedAt - portAt, 0, 'f', 2)
                 .arg(storedAt - portAt, 0, 'f', 1));
    // It waited for its port rather than failing and being started again, and took it at once.
    QCOMPARE(property(Unit, QStringLiteral("NRestarts")).toInt(), 0);
    QVERIFY2(openedAt > 0 && openedAt - portAt < 2, qPrintable(journal(Unit).right(3000)));
    QVERIFY2(storedAt - portAt < 10, "no weighing stored once the port was there");
    const QByteArray unaccounted = unaccountedWeighings();
    QVERIFY2(unaccounted.isEmpty(), unaccounted.constData());
}

void CollectorBoxTest::upgradeWhileRunning_restartedNothingLost() {
    QVERIFY(ensureCollecting());
    const qint64 pid = mainPid();
    const qsizetype logBefore = log().size();
    const quint32 before = newestRecorded();
    QVERIFY(control("burst 2 8\n"));
    const double start = nowSeconds();
    const CommandRun upgrade =
        aptGet(QStringLiteral("install"), TestDir + QStringLiteral("/kdm-upgrade.deb"));
    QVERIFY2(upgrade.ok(), qPrintable(upgrade.output));
    timeline(QStringLiteral("8 upgrade installed"),
             QStringLiteral("%1 s").arg(nowSeconds() - start, 0, 'f', 1));
    QCOMPARE(box({QStringLiteral("dpkg-query"), QStringLiteral("-W"),
                  QStringLiteral("-f=${Version}"), QStringLiteral("kdm")})
                 .output.trimmed(),
             m_upgradeVersion);
    // Restarted on the new program.
    QVERIFY2(waitUntil([&] { return active() && mainPid() != pid; }),
             qPrintable(QString(upgrade.output).replace(u'\r', u'\n').right(1500) + diagnostics()));
    timeline(QStringLiteral("8 upgrade: the collector started on the new program"),
             QStringLiteral("%1 s after the install began")
                 .arg(unitSeconds(Unit, QStringLiteral("ExecMainStartTimestampMonotonic")) - start,
                      0, 'f', 1));
    QCOMPARE(countLines(log().mid(logBefore), "* Program start."), 1);
    QVERIFY2(waitUntil([&] { return newestRecorded() >= before + 16; }), "the burst did not end");
    const QByteArray unaccounted = unaccountedWeighings();
    QVERIFY2(unaccounted.isEmpty(), unaccounted.constData());
}

void CollectorBoxTest::hardeningScore() {
    const CommandRun security = box({QStringLiteral("systemd-analyze"), QStringLiteral("security"),
                                     QStringLiteral("--no-pager"), Unit});
    static const QRegularExpression overall(
        QStringLiteral("Overall exposure level for \\S+: (\\d+\\.\\d+) (\\S+)"));
    const QRegularExpressionMatch m = overall.match(security.output);
    QVERIFY2(m.hasMatch(), qPrintable(security.output));
    QStringList exposed;
    for (const QString& line : security.output.split(u'\n'))
        if (line.startsWith(QStringLiteral("✗")))
            exposed << line.section(u' ', 1, 1);
    timeline(QStringLiteral("14 systemd-analyze security"),
             QStringLiteral("%1 %2 (open: %3)")
                 .arg(m.captured(1), m.captured(2), exposed.join(QStringLiteral(", "))));
    QVERIFY2(m.captured(1).toDouble() <= MaxExposure, qPrintable(security.output));
}

void CollectorBoxTest::removeAndPurge_dataFolderKept() {
    QVERIFY(ensureCollecting());
    const TableLook before = table();
    QVERIFY(before.ok());
    const CommandRun remove = aptGet(QStringLiteral("remove"), QStringLiteral("kdm"));
    QVERIFY2(remove.ok(), qPrintable(remove.output));
    // Stopped in order by the removal, its unit gone, its weighings kept.
    QVERIFY(!active());
    QVERIFY2(
        !box({QStringLiteral("pgrep"), QStringLiteral("-x"), QStringLiteral("kdm-collector")}).ok(),
        "a collector still runs");
    QVERIFY(!QFile::exists(m_box->hostPath(QStringLiteral("/usr/lib/systemd/system/") +
                                           QStringLiteral("kdm-collector@.service"))));
    QVERIFY(countLines(log(), "* Program exit.") > 0);
    QVERIFY(log().trimmed().endsWith("* Program exit."));

    const CommandRun purge = aptGet(QStringLiteral("purge"), QStringLiteral("kdm"));
    QVERIFY2(purge.ok(), qPrintable(purge.output));
    QVERIFY(
        !box({QStringLiteral("dpkg-query"), QStringLiteral("-W"), QStringLiteral("kdm")}).ok() ||
        box({QStringLiteral("dpkg-query"), QStringLiteral("-W"), QStringLiteral("-f=${Status}"),
             QStringLiteral("kdm")})
            .output.contains(QStringLiteral("not-installed")));
    // The line is no longer enabled; the data folder, the table and the user kdm stay.
    QVERIFY(!QFileInfo::exists(
        m_box->hostPath(QStringLiteral("/etc/systemd/system/multi-user.target.wants/") + Unit)));
    QVERIFY(box({QStringLiteral("getent"), QStringLiteral("passwd"), QStringLiteral("kdm")}).ok());
    QVERIFY(QFile::exists(m_box->hostPath(IniFile)));
    const TableLook after = table();
    QVERIFY2(after.ok(), qPrintable(after.error));
    QCOMPARE(after.rows.size(), before.rows.size());
    const QStringList faults = weighingFaults();
    QVERIFY2(faults.isEmpty(), faultReport(faults));
}

QTEST_GUILESS_MAIN(CollectorBoxTest)
#include "tst_collectorbox.moc"
