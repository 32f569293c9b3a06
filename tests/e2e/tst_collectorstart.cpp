// The collector's start and its folder, as processes: a lock file of any stale kind never keeps
// it out; a process that holds the folder without serving windows (a window collecting by itself)
// makes it wait, told once, and it takes over the moment that one lets go; a full disk is told as
// such and waited out. A window started in a service's restart gap waits for the collector and
// attaches, never collecting from the folder nor writing its kdm.ini. A flood of requests closes
// the client and leaves a few lines in the log. Against the simulator: the first start at an idle
// terminal's counter 1000 stores 961..1000, and a range of weighings named lost is named once,
// however soon the collector is killed after naming it.
#include "collectorprocess.h"
#include "e2e_support.h"

#include "collector/collectorclient.h"
#include "collector/collectorprotocol.h"
#include "platform/filelock.h"
#include "platform/localsocket.h"

#include <QDir>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>

#include <csignal>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace e2e;

namespace {

constexpr uid_t Nobody = 65534;

// A collector's folder under a root of its own (the collectors' root of the window tests).
struct Folder {
    QTemporaryDir root;
    QString path() const { return root.path() + QStringLiteral("/line1"); }
    QString file(const char* name) const { return path() + u'/' + QLatin1StringView(name); }
    QString lockFile() const { return file("kdm-collector.lock"); }
    QString logFile() const { return file("log.txt"); }
    QByteArray log() const { return CollectorProcess::readFile(logFile()); }
    int logLines(const QByteArray& text) const { return int(log().count(text)); }

    bool make() {
        // Reachable by another user, for the cases that run the collector as one.
        return root.isValid() && QDir().mkpath(path()) &&
               QFile::setPermissions(root.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                      QFile::ExeOwner | QFile::ReadOther |
                                                      QFile::ExeOther);
    }
};

// The numbers each "left the terminal's ring" or "first start" line of `log` names, with how
// often each was named.
std::map<quint32, int> namedInLog(const QByteArray& log) {
    static const QRegularExpression named(
        QStringLiteral("weighings (\\d+)\\.\\.(\\d+) (\\(\\d+\\) left the terminal's ring|were "
                       "recorded before this table)"));
    std::map<quint32, int> counts;
    for (auto it = named.globalMatch(QString::fromUtf8(log)); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        for (quint32 n = m.captured(1).toUInt(); n <= m.captured(2).toUInt(); ++n)
            ++counts[n];
    }
    return counts;
}

// A simulator and the collector's kdm.ini on its line, collecting from the start.
QString setUpLine(SimPair& sim, const Folder& folder, quint32 counter) {
    if (const QString why = SimPair::unavailableReason(); !why.isEmpty())
        return why;
    if (!sim.start({QStringLiteral("--counter"), QString::number(counter),
                    QStringLiteral("--truth"),
                    folder.root.filePath(QStringLiteral("truth.jsonl"))}))
        return QStringLiteral("the simulator did not start: ") + sim.log();
    QFile ini(folder.file("kdm.ini"));
    if (!ini.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write kdm.ini");
    ini.write("[Ports]\r\nCOM1=" + sim.device().toUtf8() +
              "\r\n[Settings]\r\nAutoscan=1\r\nSendInterval=" + QByteArray::number(SendIntervalMs) +
              "\r\n");
    return {};
}

QList<qint64> storedIds(const QString& dbFile) {
    QList<qint64> ids;
    for (const TableRow& row : lookAtTable(dbFile).rows)
        ids.append(row.id);
    return ids;
}

} // namespace

class CollectorStartTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void staleLockFile_neverKeepsTheCollectorOut_data();
    void staleLockFile_neverKeepsTheCollectorOut();
    void folderHeldWithoutWindows_waitsToldOnce_takesOverAtOnce();
    void fullDisk_toldAsSuch_startsOnceThereIsRoom();
    void windowInTheRestartGap_waitsAndAttaches_neverCollects();
    void requestFlood_clientClosed_fewLinesInTheLog();
    void firstStartAtAnIdleTerminal_storesAll40();
    void lostRangeNamedOnce_evenWhenKilledRightAfter();

private:
    bool m_root = false;
};

void CollectorStartTest::initTestCase() {
    if (!QFileInfo::exists(collectorProgram()))
        QSKIP("kdm-collector is not built");
    m_root = ::geteuid() == 0;
}

void CollectorStartTest::staleLockFile_neverKeepsTheCollectorOut_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("othersFile"); // a file the collector's user may not write

    // A power cut just after the file was made.
    QTest::newRow("empty") << QByteArray() << false;
    // What an earlier version wrote: a live pid of a program of this name on this host, as the
    // collector's own pid is again after a container's restart.
    QTest::newRow("a live pid of a kdm-collector on this host")
        << QByteArray::number(QCoreApplication::applicationPid()) + "\nkdm-collector\n" +
               QSysInfo::machineHostName().toUtf8() + '\n'
        << false;
    // Left by an operator's window that collected by itself and died: 0644, the operator's.
    QTest::newRow("another user's file, 0644") << QByteArray("4711\nkdm\nstation\n") << true;
}

void CollectorStartTest::staleLockFile_neverKeepsTheCollectorOut() {
    QFETCH(QByteArray, content);
    QFETCH(bool, othersFile);
    Folder folder;
    QVERIFY(folder.make());
    {
        QFile lock(folder.lockFile());
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write(content);
    }
    QStringList prefix;
    if (othersFile) {
        QVERIFY(QFile::setPermissions(folder.lockFile(), QFile::ReadOwner | QFile::WriteOwner |
                                                             QFile::ReadGroup | QFile::ReadOther));
        if (m_root) {
            // The collector runs as another user in a folder of its own; the file stays root's.
            QVERIFY(::chown(QFile::encodeName(folder.path()).constData(), Nobody, Nobody) == 0);
            prefix = {QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(Nobody),
                      QStringLiteral("--regid=%1").arg(Nobody), QStringLiteral("--clear-groups")};
        } else {
            QVERIFY(QFile::setPermissions(folder.lockFile(), QFile::ReadOwner | QFile::ReadOther));
        }
    }
    CollectorProcess collector(folder.path());
    QVERIFY2(collector.start(prefix), collector.diagnostics());
    QVERIFY2(!collector.diagnostics().contains("is held"), collector.diagnostics());
    QVERIFY2(!collector.diagnostics().contains("cannot be taken"), collector.diagnostics());
    // The file is left as it was: nobody needs to remove or rewrite it.
    QCOMPARE(CollectorProcess::readFile(folder.lockFile()), content);
    QVERIFY2(collector.terminate(), collector.diagnostics());
}

void CollectorStartTest::folderHeldWithoutWindows_waitsToldOnce_takesOverAtOnce() {
    if (!QFileInfo::exists(qEnvironmentVariable("KDM_BINARY_DIR") + QStringLiteral("/kdm")))
        QSKIP("kdm is not built");
    Folder folder;
    QVERIFY(folder.make());
    // A window collecting from the folder by itself (it is no service's): it holds the folder's
    // lock, and serves no windows.
    QTemporaryDir home;
    WindowProcess window(folder.path(), home.path());
    window.setEnvironment(QStringLiteral("KDM_COLLECTORS_DIR"),
                          home.filePath(QStringLiteral("none")));
    QVERIFY(window.start());
    QVERIFY(waitUntil([&] { return FileLock::probe(folder.lockFile()) == FileLock::Probe::Held; }));

    CollectorProcess collector(folder.path());
    QVERIFY(collector.launch());
    const QByteArray held =
        QStringLiteral("is held by pid %1 (kdm)").arg(window.process().processId()).toUtf8();
    QVERIFY2(waitUntil([&] { return folder.logLines(held) == 1; }), collector.diagnostics());
    // It waits, serving no window meanwhile.
    QVERIFY(collector.isRunning());
    QVERIFY(!QFileInfo::exists(localChannelAddress(folder.path())));

    QElapsedTimer sinceLetGo;
    window.kill();
    sinceLetGo.start();
    QVERIFY2(waitUntil([&] { return folder.log().contains("Collector: windows may attach"); }),
             collector.diagnostics());
    qInfo("collecting %lld ms after the holder let go", sinceLetGo.elapsed());
    QVERIFY(folder.log().contains("kdm-collector.lock taken, collection starts"));
    // Tried every second meanwhile, and said once.
    QCOMPARE(folder.logLines(held), 1);
    QVERIFY(sinceLetGo.elapsed() < 5000);
    QVERIFY2(collector.terminate(), collector.diagnostics());
}

void CollectorStartTest::fullDisk_toldAsSuch_startsOnceThereIsRoom() {
    if (!m_root)
        QSKIP("a full file system of the test's own needs root");
    // A file system the test's own, seen by the collector it starts, gone with them.
    QVERIFY(::unshare(CLONE_NEWNS) == 0);
    QVERIFY(::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0);
    Folder folder;
    QVERIFY(folder.make());
    QVERIFY(::mount("kdm-test", QFile::encodeName(folder.path()).constData(), "tmpfs", 0,
                    "size=32m,nr_inodes=64") == 0);
    // Its output has a place; then not one more file fits.
    CollectorProcess collector(folder.path());
    QVERIFY(QFile(collector.output()).open(QIODevice::WriteOnly));
    QStringList fillers;
    for (int i = 0;; ++i) {
        QFile filler(folder.path() + QStringLiteral("/filler%1").arg(i));
        if (!filler.open(QIODevice::WriteOnly))
            break;
        fillers.append(filler.fileName());
    }
    QVERIFY(collector.launch());
    const QByteArray told = "cannot create " + QFile::encodeName(folder.lockFile()) +
                            ": No space left on device; trying again";
    // Neither log.txt nor anything else fits: standard error (the journal) says it.
    QVERIFY2(waitUntil([&] { return collector.diagnostics().contains(told); }),
             collector.diagnostics());
    QVERIFY2(!collector.diagnostics().contains("another collector"), collector.diagnostics());
    for (const QString& filler : fillers)
        QFile::remove(filler);
    QVERIFY2(waitUntil([&] { return folder.log().contains("Collector: windows may attach"); }),
             collector.diagnostics());
    QCOMPARE(int(collector.diagnostics().count(told)), 1);
    QVERIFY2(collector.terminate(), collector.diagnostics());
    ::umount2(QFile::encodeName(folder.path()).constData(), MNT_DETACH);
}

void CollectorStartTest::windowInTheRestartGap_waitsAndAttaches_neverCollects() {
    if (!QFileInfo::exists(qEnvironmentVariable("KDM_BINARY_DIR") + QStringLiteral("/kdm")))
        QSKIP("kdm is not built");
    Folder folder;
    QVERIFY(folder.make());
    // The service's folder: a collector ran and was killed (its socket file is left), and its
    // manager starts it again a few seconds later.
    auto collector = std::make_unique<CollectorProcess>(folder.path());
    QVERIFY2(collector->start(), collector->diagnostics());
    collector->kill();
    const QByteArray ini = CollectorProcess::readFile(folder.file("kdm.ini"));

    QTemporaryDir home;
    WindowProcess window(folder.path(), home.path());
    window.setEnvironment(QStringLiteral("KDM_COLLECTORS_DIR"), folder.root.path());
    QVERIFY(window.start());
    const QString windowLog = home.path() + QStringLiteral("/data/KDM/log.txt");
    const auto windowSays = [&](const char* text) {
        return CollectorProcess::readFile(windowLog).contains(text);
    };
    QVERIFY2(waitUntil([&] { return windowSays("; waiting for it"); }),
             CollectorProcess::readFile(window.output()).right(3000).constData());
    QVERIFY(windowSays("attached to the collector of"));
    // The window holds nothing of the folder: the collector restarted now starts at once.
    QCOMPARE(FileLock::probe(folder.lockFile()), FileLock::Probe::Free);

    collector = std::make_unique<CollectorProcess>(folder.path());
    QVERIFY2(collector->start(), collector->diagnostics());
    QVERIFY2(waitUntil([&] { return windowSays("Collector: attached to"); }),
             CollectorProcess::readFile(windowLog).constData());
    QVERIFY(!folder.log().contains("is held"));

    ProgramInstall::terminate(&window.process());
    QVERIFY(window.process().waitForFinished(PatienceMs));
    QCOMPARE(CollectorProcess::readFile(folder.file("kdm.ini")), ini);
    QVERIFY(QFileInfo::exists(home.path() + QStringLiteral("/data/KDM/kdm-window.ini")));
    QVERIFY2(collector->terminate(), collector->diagnostics());
}

void CollectorStartTest::requestFlood_clientClosed_fewLinesInTheLog() {
    Folder folder;
    QVERIFY(folder.make());
    CollectorProcess collector(folder.path());
    QVERIFY2(collector.start(), collector.diagnostics());
    const qint64 logBefore = QFileInfo(folder.logFile()).size();

    QString error;
    std::unique_ptr<LocalConnection> flood(
        LocalConnection::connectTo(localChannelAddress(folder.path()), error));
    QVERIFY2(flood, qPrintable(error));
    QSignalSpy closed(flood.get(), &LocalConnection::closed);
    QByteArray bytes =
        encodeMessage({CollectorMessageType::Hello, 0,
                       QCborMap{{QStringLiteral("version"), CollectorProtocolVersion},
                                {QStringLiteral("program"), QStringLiteral("kdm")},
                                {QStringLiteral("user"), QStringLiteral("flood")}}});
    for (quint64 id = 1; id <= 20'000; ++id)
        bytes += encodeMessage({CollectorMessageType::Request, id,
                                QCborMap{{QStringLiteral("action"), QStringLiteral("nonsense")}}});
    flood->write(bytes);
    QTRY_VERIFY_WITH_TIMEOUT(!closed.isEmpty(), PatienceMs);
    QVERIFY2(waitUntil([&] { return folder.logLines("requests at once or") == 1; }),
             folder.log().right(3000).constData());

    // A window is served as before.
    CollectorClient client;
    QSignalSpy state(&client, &CollectorClient::stateReceived);
    client.start(folder.path(), {{QLatin1StringView("program"), QStringLiteral("test")},
                                 {QLatin1StringView("user"), QStringLiteral("test")}});
    QTRY_VERIFY_WITH_TIMEOUT(!state.isEmpty(), PatienceMs);
    client.stop();
    QVERIFY2(collector.terminate(), collector.diagnostics());
    const QByteArray log = folder.log();
    QVERIFY2(folder.logLines("request of window") <= 5, log.right(3000).constData());
    const qint64 grown = QFileInfo(folder.logFile()).size() - logBefore;
    qInfo("the flood of 20,000 requests added %lld bytes to log.txt", grown);
    QVERIFY(grown < 4096);
}

void CollectorStartTest::firstStartAtAnIdleTerminal_storesAll40() {
    Folder folder;
    QVERIFY(folder.make());
    SimPair sim;
    if (const QString why = setUpLine(sim, folder, 1000); !why.isEmpty())
        QSKIP(qPrintable(why));
    CollectorProcess collector(folder.path());
    QVERIFY2(collector.start(), collector.diagnostics());
    const QString db = folder.file("db/weights_data.DB");
    QVERIFY2(waitUntil([&] {
                 const TableLook look = lookAtTable(db);
                 return look.ok() && look.last() && look.last()->id == 1000;
             }),
             collector.diagnostics());
    QList<qint64> expected;
    for (qint64 id = 961; id <= 1000; ++id)
        expected.append(id);
    QCOMPARE(storedIds(db), expected);
    QVERIFY(folder.log().contains("first start, weighings 1..960 were recorded before this table"));
    QVERIFY(!folder.log().contains("left the terminal's ring"));
    QVERIFY2(collector.terminate(), collector.diagnostics());
}

void CollectorStartTest::lostRangeNamedOnce_evenWhenKilledRightAfter() {
    Folder folder;
    QVERIFY(folder.make());
    SimPair sim;
    if (const QString why = setUpLine(sim, folder, 10); !why.isEmpty())
        QSKIP(qPrintable(why));
    const QString db = folder.file("db/weights_data.DB");
    auto collector = std::make_unique<CollectorProcess>(folder.path());
    QVERIFY2(collector->start(), collector->diagnostics());
    QVERIFY2(waitUntil([&] { return storedIds(db).size() == 10; }), collector->diagnostics());
    QVERIFY2(collector->terminate(), collector->diagnostics());

    // Away while the terminal records 100: 11..70 leave the ring unread. Killed as soon as it has
    // named them (the table's counter passes them with the line), before it stores anything after
    // them; then away again for 30 more.
    for (int i = 0; i < 100; ++i)
        QVERIFY(sim.control(QStringLiteral("weigh")).startsWith(u"done"));
    collector = std::make_unique<CollectorProcess>(folder.path());
    QVERIFY(collector->launch());
    QVERIFY2(waitUntil([&] { return lookAtTable(db).storedCounter == 70; }, PatienceMs, 5),
             collector->diagnostics());
    collector->kill();
    QVERIFY(folder.log().contains("weighings 11..70 (60) left the terminal's ring"));
    QCOMPARE(storedIds(db).size(), 10);
    for (int i = 0; i < 30; ++i)
        QVERIFY(sim.control(QStringLiteral("weigh")).startsWith(u"done"));
    collector = std::make_unique<CollectorProcess>(folder.path());
    QVERIFY2(collector->start(), collector->diagnostics());
    QVERIFY2(waitUntil([&] {
                 const QList<qint64> ids = storedIds(db);
                 return !ids.isEmpty() && ids.last() == 140;
             }),
             collector->diagnostics());
    QVERIFY2(collector->terminate(), collector->diagnostics());

    // Every weighing stored once or named once, never both, never twice.
    const std::map<quint32, int> named = namedInLog(folder.log());
    const QList<qint64> ids = storedIds(db);
    QStringList faults;
    for (quint32 n = 1; n <= 140; ++n) {
        const auto found = named.find(n);
        const int timesNamed = found == named.end() ? 0 : found->second;
        const int timesStored = int(ids.count(qint64(n)));
        if (timesNamed + timesStored != 1)
            faults << QStringLiteral("%1: named %2, stored %3")
                          .arg(n)
                          .arg(timesNamed)
                          .arg(timesStored);
    }
    QVERIFY2(faults.isEmpty(),
             qPrintable(faults.join(u'\n') + u'\n' + QString::fromUtf8(folder.log().right(3000))));
}

QTEST_GUILESS_MAIN(CollectorStartTest)
#include "tst_collectorstart.moc"
