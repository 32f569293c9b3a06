// The Debian package end to end: built with CPack from this build, its contents and dependencies
// read back with dpkg-deb, checked by lintian, installed with apt-get on this machine, the
// installed program started as its desktop entry says, the collector service's unit and user in
// place, and removed again whatever happened: by
// the test itself, or (when it was killed on its timeout or crashed) by tst_package_cleanup, which
// finds the marker file the test keeps while its install stands. Needs root and apt; label
// "package".
#include "support/debianpackage.h"
#include "support/notifylistener.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <unistd.h>

namespace {

bool packageInstalled() {
    const CommandRun status =
        runCommand(QStringLiteral("dpkg-query"),
                   {QStringLiteral("-W"), QStringLiteral("-f=${Status}"), QStringLiteral("kdm")});
    return status.exitCode == 0 && status.output.contains(QStringLiteral("install ok installed"));
}

// Present while the package this test installed may still be on the machine.
QString installMarker() {
    return qEnvironmentVariable("KDM_BINARY_DIR") +
           QStringLiteral("/tests/package/kdm-installed-by-test");
}

bool userExists(const QString& name) {
    return runCommand(QStringLiteral("getent"), {QStringLiteral("passwd"), name}).exitCode == 0;
}

const QString CollectorUnit = QStringLiteral("/usr/lib/systemd/system/kdm-collector@.service");

} // namespace

class PackageTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void package_buildsChecksInstallsRunsAndRemoves();

private:
    void removePackage();
    void checkCollectorService();
    QTemporaryDir m_dir;
    bool m_weInstalled = false;
    // The user kdm is the package's to make and never its to remove: the test removes it only
    // when it made it, so that the next run makes it again.
    bool m_userExistedBefore = false;
    // A line's data folder made for the test, to show that a purge keeps it.
    QString m_dataFolder;
};

void PackageTest::initTestCase() {
    if (::geteuid() != 0)
        QSKIP("installs a package: needs root");
    for (const char* tool : {"cpack", "dpkg-deb", "apt-get", "dpkg-shlibdeps"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(tool))));
    // Never take away an install that someone made on purpose.
    if (packageInstalled())
        QSKIP("the package kdm is installed on this machine already");
    QVERIFY(m_dir.isValid());
    m_userExistedBefore = userExists(QStringLiteral("kdm"));
}

void PackageTest::cleanupTestCase() {
    removePackage();
    if (!m_dataFolder.isEmpty())
        QDir(m_dataFolder).removeRecursively();
    QDir().rmdir(QStringLiteral("/var/lib/kdm")); // only when the test's folder was all it held
    if (!m_userExistedBefore && userExists(QStringLiteral("kdm"))) {
        runCommand(QStringLiteral("userdel"), {QStringLiteral("kdm")});
        runCommand(QStringLiteral("groupdel"), {QStringLiteral("kdm")});
    }
}

void PackageTest::removePackage() {
    if (!m_weInstalled)
        return;
    const CommandRun purge =
        runCommand(QStringLiteral("apt-get"), QStringList{QStringLiteral("purge")} + aptOptions() +
                                                  QStringList{QStringLiteral("kdm")});
    m_weInstalled = packageInstalled();
    if (purge.exitCode != 0 || m_weInstalled)
        qWarning("the package kdm could not be removed: %s", qPrintable(purge.output));
    else
        QFile::remove(installMarker());
}

void PackageTest::package_buildsChecksInstallsRunsAndRemoves() {
    const QString binaryDir = qEnvironmentVariable("KDM_BINARY_DIR");
    const QString out = m_dir.filePath(QStringLiteral("package"));

    // Built with CPack from this build.
    const BuiltPackage built = buildDebianPackage(binaryDir, out);
    QVERIFY2(!built.deb.isEmpty(), qPrintable(built.error));
    const QString deb = built.deb;

    // Its contents.
    const CommandRun contents = runCommand(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), deb});
    QCOMPARE(contents.exitCode, 0);
    for (const char* path :
         {"./usr/bin/kdm", "./usr/bin/kdm-collector", "./usr/bin/kdm-terminal-sim",
          "./usr/bin/kdm-sim-pair", "./usr/share/applications/kdm.desktop",
          "./usr/share/icons/hicolor/scalable/apps/kdm.svg",
          "./usr/share/metainfo/example.rd_terminal.kdm.metainfo.xml", "./usr/share/kdm/installed",
          "./usr/share/kdm/guide/index.html", "./usr/share/doc/kdm/copyright",
          "./usr/share/doc/kdm/changelog.gz", "./usr/share/doc/kdm/terminal-sim/README",
          "./usr/share/doc/kdm/central-schema.sql",
          "./usr/lib/systemd/system/kdm-collector@.service", "./usr/lib/sysusers.d/kdm.conf",
          "./usr/share/man/man8/kdm-collector.8.gz"})
        QVERIFY2(contents.output.contains(QLatin1String(path) + u'\n'), path);
#ifdef KDM_HAS_COLLECTOR
    QVERIFY2(contents.output.contains(QLatin1String("./usr/bin/kdm-collector\n")),
             "the collector's program");
#endif
    QVERIFY2(contents.output.contains(
                 QRegularExpression(QStringLiteral(R"(\./usr/share/kdm/guide/images/\S+\.png)"))),
             "the guide's screenshots");

    // Its dependencies: the packages of the libraries it links, and of the Qt plugins it loads.
    const CommandRun depends = runCommand(QStringLiteral("dpkg-deb"),
                                          {QStringLiteral("-f"), deb, QStringLiteral("Depends")});
    QCOMPARE(depends.exitCode, 0);
    qInfo("Depends: %s", qPrintable(depends.output.trimmed()));
    for (const char* package :
         {"libc6", "libstdc++6", "libqt6core6", "libqt6gui6", "libqt6widgets6", "libqt6serialport6",
          "libqt6sql6", "libqt6sql6-sqlite", "libqt6svg6", "libmodbus5", "adduser"})
        QVERIFY2(depends.output.contains(QRegularExpression(
                     QStringLiteral(R"((^|[ ,])%1( |,|$))")
                         .arg(QRegularExpression::escape(QLatin1String(package))))),
                 package);
    // Each package once: a second, unversioned mention would be a list kept beside dpkg-shlibdeps.
    QStringList names;
    for (const QString& dependency : depends.output.trimmed().split(u','))
        names << dependency.trimmed().section(u' ', 0, 0);
    QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), names.size());

    // lintian: no errors (its whole output goes to the test's log).
    if (!QStandardPaths::findExecutable(QStringLiteral("lintian")).isEmpty()) {
        const CommandRun lintian =
            runCommand(QStringLiteral("lintian"),
                       {QStringLiteral("--tag-display-limit"), QStringLiteral("0"), deb});
        qInfo("lintian:\n%s", qPrintable(lintian.output));
        QVERIFY2(!lintian.output.contains(QRegularExpression(QStringLiteral("^E: "),
                                                             QRegularExpression::MultilineOption)),
                 "lintian reports errors");
    } else {
        qWarning("lintian is not installed: the package is not checked with it");
    }

    // Installed on this machine.
    // From here on, removed at the end whatever happens.
    QFile marker(installMarker());
    QVERIFY2(marker.open(QIODevice::WriteOnly), qPrintable(installMarker()));
    marker.close();
    m_weInstalled = true;
    const CommandRun install = runCommand(
        QStringLiteral("apt-get"), QStringList{QStringLiteral("install")} + aptOptions() +
                                       QStringList{QStringLiteral("--no-install-recommends"), deb});
    QVERIFY2(install.exitCode == 0, qPrintable(install.output));
    QVERIFY(packageInstalled());
    checkCollectorService();
    if (QTest::currentTestFailed())
        return;

    // The installed desktop entry and metainfo as the desktop's menus and software centres read
    // them: valid, with the Russian name and comment, a category and the installed icon.
    const QString desktopFile = QStringLiteral("/usr/share/applications/kdm.desktop");
    const QString metainfo =
        QStringLiteral("/usr/share/metainfo/example.rd_terminal.kdm.metainfo.xml");
    if (!QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty()) {
        const CommandRun valid = runCommand(QStringLiteral("desktop-file-validate"), {desktopFile});
        QVERIFY2(valid.exitCode == 0 && valid.output.trimmed().isEmpty(), qPrintable(valid.output));
    }
    if (!QStandardPaths::findExecutable(QStringLiteral("appstreamcli")).isEmpty()) {
        const CommandRun valid =
            runCommand(QStringLiteral("appstreamcli"),
                       {QStringLiteral("validate"), QStringLiteral("--no-net"), metainfo});
        QVERIFY2(valid.exitCode == 0, qPrintable(valid.output));
    }
    QFile entry(desktopFile);
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QString entryText = QString::fromUtf8(entry.readAll());
    const auto field = [&entryText](const char* key) {
        return QRegularExpression(
                   QStringLiteral("^%1=(.*)$").arg(QRegularExpression::escape(QLatin1String(key))),
                   QRegularExpression::MultilineOption)
            .match(entryText)
            .captured(1)
            .trimmed();
    };
    QVERIFY2(field("Name[ru]").contains(QStringLiteral("отвесы")), qPrintable(entryText));
    QVERIFY2(field("Comment[ru]").contains(QStringLiteral("РД-718/24К")), qPrintable(entryText));
    QVERIFY2(field("Categories").split(u';').contains(QStringLiteral("Utility")),
             qPrintable(entryText));
    QCOMPARE(field("Icon"), QStringLiteral("kdm"));
    QVERIFY(QFile::exists(QStringLiteral("/usr/share/icons/hicolor/scalable/apps/kdm.svg")));

    // Started as the desktop entry says, by a user whose data folder is a fresh one.
    const QRegularExpressionMatch exec =
        QRegularExpression(QStringLiteral(R"(^Exec=(.*)$)"), QRegularExpression::MultilineOption)
            .match(entryText);
    QVERIFY(exec.hasMatch());
    QStringList command = QProcess::splitCommand(exec.captured(1).trimmed());
    command.removeIf([](const QString& arg) { return arg.startsWith(u'%'); }); // field codes
    QVERIFY(!command.isEmpty());
    const QString program = QStandardPaths::findExecutable(command.takeFirst());
    QCOMPARE(program, QStringLiteral("/usr/bin/kdm"));

    const QString home = m_dir.filePath(QStringLiteral("home"));
    const QString workDir = m_dir.filePath(QStringLiteral("work"));
    const QString tmp = m_dir.filePath(QStringLiteral("tmp"));
    for (const QString& folder : {home, workDir, tmp})
        QVERIFY(QDir().mkpath(folder));
    QProcess kdm;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), home);
    env.remove(QStringLiteral("XDG_DATA_HOME"));
    env.insert(QStringLiteral("TMPDIR"), tmp);
    kdm.setProcessEnvironment(env);
    kdm.setWorkingDirectory(workDir);
    kdm.setProcessChannelMode(QProcess::ForwardedChannels);
    kdm.start(program, command);
    QVERIFY(kdm.waitForStarted());

    const QString data = home + QStringLiteral("/.local/share/KDM/");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(data + QStringLiteral("db/weights_data.DB")), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(data + QStringLiteral("log.txt")), 30000);
    ::kill(pid_t(kdm.processId()), SIGTERM);
    QVERIFY(kdm.waitForFinished(30000));
    QCOMPARE(kdm.exitStatus(), QProcess::NormalExit);
    QCOMPARE(kdm.exitCode(), 0);

    QFile log(data + QStringLiteral("log.txt"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray logText = log.readAll();
    QVERIFY2(logText.contains("* Program start.") && logText.contains("* Program exit."),
             logText.constData());
    QVERIFY(QFile::exists(data + QStringLiteral("kdm.ini")));
    // Nothing in the program's folder, nor in the current directory.
    for (const QString& folder : {QStringLiteral("/usr/bin"), workDir})
        for (const char* name : {"kdm.ini", "db", "log.txt"})
            QVERIFY2(!QFileInfo::exists(folder + u'/' + QLatin1String(name)),
                     qPrintable(folder + u'/' + QLatin1String(name)));

    // Removed again, and purged: the program and the unit go, a line's weighings stay.
    removePackage();
    QVERIFY(!packageInstalled());
    QVERIFY(!QFile::exists(QStringLiteral("/usr/bin/kdm")));
    QVERIFY(!QFile::exists(CollectorUnit));
    if (!m_dataFolder.isEmpty())
        QVERIFY(QFile::exists(m_dataFolder + QStringLiteral("/db/weights_data.DB")));
    QVERIFY(userExists(QStringLiteral("kdm")));
}

void PackageTest::checkCollectorService() {
    // The unit, and the user it runs as, in the serial ports' group.
    QVERIFY(QFile::exists(CollectorUnit));
    QVERIFY(QFile::exists(QStringLiteral("/usr/lib/sysusers.d/kdm.conf")));
    const CommandRun passwd =
        runCommand(QStringLiteral("getent"), {QStringLiteral("passwd"), QStringLiteral("kdm")});
    QVERIFY2(passwd.exitCode == 0, qPrintable(passwd.output));
    qInfo("user: %s", qPrintable(passwd.output.trimmed()));
    const CommandRun groups =
        runCommand(QStringLiteral("id"), {QStringLiteral("-nG"), QStringLiteral("kdm")});
    QCOMPARE(groups.exitCode, 0);
    const QStringList names = groups.output.trimmed().split(u' ', Qt::SkipEmptyParts);
    for (const char* group : {"kdm", "dialout"})
        QVERIFY2(names.contains(QLatin1String(group)), qPrintable(groups.output));
    // A system user, not one of the people.
    const QStringList fields = passwd.output.trimmed().split(u':');
    QCOMPARE(fields.size(), 7);
    QVERIFY2(fields[2].toInt() < 1000, qPrintable(passwd.output));

    // The installed unit as systemd reads it, with its manual page where man is.
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (!analyze.isEmpty() && QFile::exists(QStringLiteral("/usr/bin/kdm-collector"))) {
        const bool man = !QStandardPaths::findExecutable(QStringLiteral("man")).isEmpty();
        const CommandRun verify =
            runCommand(analyze, {QStringLiteral("verify"),
                                 man ? QStringLiteral("--man=yes") : QStringLiteral("--man=no"),
                                 CollectorUnit});
        QVERIFY2(verify.exitCode == 0 && !verify.output.contains(QStringLiteral("kdm-collector")),
                 qPrintable(verify.output));
    } else {
        qWarning("systemd-analyze or /usr/bin/kdm-collector missing: the unit is not verified");
    }

    // The installed collector run as its unit runs it, as far as this machine allows (systemd
    // need not be the manager here): as kdm with the groups the package gave it, umask 0027, in a
    // line's folder owned by kdm with mode 0750 (what StateDirectory= makes), and told by a notify
    // socket. The table it makes is readable by the group, for the windows, and written by the
    // collector alone; the purge below must keep it.
    if (!QFile::exists(QStringLiteral("/usr/bin/kdm-collector"))) {
        qWarning("the package has no kdm-collector: it is not run");
        return;
    }
    m_dataFolder = QStringLiteral("/var/lib/kdm/package-test-%1").arg(::getpid());
    QVERIFY(QDir().mkpath(m_dataFolder));
    QCOMPARE(
        runCommand(QStringLiteral("chown"), {QStringLiteral("kdm:kdm"), m_dataFolder}).exitCode, 0);
    QCOMPARE(runCommand(QStringLiteral("chmod"), {QStringLiteral("0750"), m_dataFolder}).exitCode,
             0);

    QTemporaryDir notifyDir;
    QVERIFY(notifyDir.isValid());
    QFile::setPermissions(notifyDir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                QFile::ExeGroup | QFile::ExeOther);
    const QByteArray socketName = QFile::encodeName(notifyDir.filePath(QStringLiteral("notify")));
    NotifyListener manager(socketName);
    QVERIFY(manager.bound());
    QCOMPARE(runCommand(QStringLiteral("chmod"),
                        {QStringLiteral("0666"), notifyDir.filePath(QStringLiteral("notify"))})
                 .exitCode,
             0);

    QProcess collector;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NOTIFY_SOCKET"), QString::fromLocal8Bit(socketName));
    collector.setProcessEnvironment(env);
    collector.setProcessChannelMode(QProcess::ForwardedChannels);
    collector.start(QStringLiteral("setpriv"),
                    {QStringLiteral("--reuid=kdm"), QStringLiteral("--regid=kdm"),
                     QStringLiteral("--init-groups"), QStringLiteral("sh"), QStringLiteral("-c"),
                     QStringLiteral("umask 0027 && exec /usr/bin/kdm-collector --data \"$0\""),
                     m_dataFolder});
    QVERIFY(collector.waitForStarted());
    const auto stopCollector = qScopeGuard([&collector] {
        if (collector.state() != QProcess::NotRunning) {
            collector.kill();
            collector.waitForFinished();
        }
    });
    QCOMPARE(manager.nextState(), QByteArray("READY=1"));
    ::kill(pid_t(collector.processId()), SIGTERM);
    QCOMPARE(manager.nextState(), QByteArray("STOPPING=1"));
    QVERIFY(collector.waitForFinished(60000));
    QCOMPARE(collector.exitCode(), 0);

    const QFileInfo table(m_dataFolder + QStringLiteral("/db/weights_data.DB"));
    QVERIFY(table.exists());
    QCOMPARE(table.owner(), QStringLiteral("kdm"));
    QCOMPARE(table.group(), QStringLiteral("kdm"));
    QVERIFY2(table.permissions().testFlags(QFile::ReadGroup),
             "the windows of group kdm read the table");
    QVERIFY2(!table.permissions().testFlag(QFile::WriteGroup),
             "only the collector writes the table");
    QVERIFY(!table.permissions().testAnyFlags(QFile::ReadOther | QFile::WriteOther));
}

QTEST_GUILESS_MAIN(PackageTest)
#include "tst_package.moc"
