// The Debian package end to end: built with CPack from this build, its contents and dependencies
// read back with dpkg-deb, checked by lintian, installed with apt-get on this machine, the
// installed program started as its desktop entry says, and removed again whatever happened: by
// the test itself, or (when it was killed on its timeout or crashed) by tst_package_cleanup, which
// finds the marker file the test keeps while its install stands. Needs root and apt; label
// "package".
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <unistd.h>

namespace {

constexpr int CommandTimeoutMs = 300000;

struct Run {
    int exitCode = -1;
    QString output; // stdout and stderr
};

Run run(const QString& program, const QStringList& args, const QString& workDir = {}) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!workDir.isEmpty())
        process.setWorkingDirectory(workDir);
    process.start(program, args);
    if (!process.waitForFinished(CommandTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        return {-1, QStringLiteral("%1 did not finish in time").arg(program)};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAll())};
}

bool packageInstalled() {
    const Run status =
        run(QStringLiteral("dpkg-query"),
            {QStringLiteral("-W"), QStringLiteral("-f=${Status}"), QStringLiteral("kdm")});
    return status.exitCode == 0 && status.output.contains(QStringLiteral("install ok installed"));
}

// Present while the package this test installed may still be on the machine.
QString installMarker() {
    return qEnvironmentVariable("KDM_BINARY_DIR") +
           QStringLiteral("/tests/package/kdm-installed-by-test");
}

const QStringList AptOptions = {QStringLiteral("-y"), QStringLiteral("-q"), QStringLiteral("-o"),
                                QStringLiteral("DPkg::Lock::Timeout=120")};

} // namespace

class PackageTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void package_buildsChecksInstallsRunsAndRemoves();

private:
    void removePackage();
    QTemporaryDir m_dir;
    bool m_weInstalled = false;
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
}

void PackageTest::cleanupTestCase() {
    removePackage();
}

void PackageTest::removePackage() {
    if (!m_weInstalled)
        return;
    const Run purge =
        run(QStringLiteral("apt-get"),
            QStringList{QStringLiteral("purge")} + AptOptions + QStringList{QStringLiteral("kdm")});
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
    const Run cpack =
        run(QStringLiteral("cpack"),
            {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
             binaryDir + QStringLiteral("/CPackConfig.cmake"), QStringLiteral("-B"), out});
    QVERIFY2(cpack.exitCode == 0, qPrintable(cpack.output));
    const QStringList debs =
        QDir(out).entryList({QStringLiteral("kdm_*.deb")}, QDir::Files, QDir::Name);
    QCOMPARE(debs.size(), 1);
    const QString deb = QDir(out).filePath(debs.first());

    // Its contents.
    const Run contents = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), deb});
    QCOMPARE(contents.exitCode, 0);
    for (const char* path :
         {"./usr/bin/kdm", "./usr/bin/kdm-collector", "./usr/bin/kdm-terminal-sim",
          "./usr/bin/kdm-sim-pair", "./usr/share/applications/kdm.desktop",
          "./usr/share/icons/hicolor/scalable/apps/kdm.svg",
          "./usr/share/metainfo/example.rd_terminal.kdm.metainfo.xml", "./usr/share/kdm/installed",
          "./usr/share/kdm/guide/index.html", "./usr/share/doc/kdm/copyright",
          "./usr/share/doc/kdm/changelog.gz", "./usr/share/doc/kdm/terminal-sim/README",
          "./usr/share/doc/kdm/central-schema.sql"})
        QVERIFY2(contents.output.contains(QLatin1String(path) + u'\n'), path);
    QVERIFY2(contents.output.contains(
                 QRegularExpression(QStringLiteral(R"(\./usr/share/kdm/guide/images/\S+\.png)"))),
             "the guide's screenshots");

    // Its dependencies: the packages of the libraries it links, and of the Qt plugins it loads.
    const Run depends =
        run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb, QStringLiteral("Depends")});
    QCOMPARE(depends.exitCode, 0);
    qInfo("Depends: %s", qPrintable(depends.output.trimmed()));
    for (const char* package :
         {"libc6", "libstdc++6", "libqt6core6", "libqt6gui6", "libqt6widgets6", "libqt6serialport6",
          "libqt6sql6", "libqt6sql6-sqlite", "libqt6svg6", "libmodbus5"})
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
        const Run lintian = run(QStringLiteral("lintian"),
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
    const Run install = run(QStringLiteral("apt-get"),
                            QStringList{QStringLiteral("install")} + AptOptions +
                                QStringList{QStringLiteral("--no-install-recommends"), deb});
    QVERIFY2(install.exitCode == 0, qPrintable(install.output));
    QVERIFY(packageInstalled());

    // The installed desktop entry and metainfo as the desktop's menus and software centres read
    // them: valid, with the Russian name and comment, a category and the installed icon.
    const QString desktopFile = QStringLiteral("/usr/share/applications/kdm.desktop");
    const QString metainfo =
        QStringLiteral("/usr/share/metainfo/example.rd_terminal.kdm.metainfo.xml");
    if (!QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty()) {
        const Run valid = run(QStringLiteral("desktop-file-validate"), {desktopFile});
        QVERIFY2(valid.exitCode == 0 && valid.output.trimmed().isEmpty(), qPrintable(valid.output));
    }
    if (!QStandardPaths::findExecutable(QStringLiteral("appstreamcli")).isEmpty()) {
        const Run valid = run(QStringLiteral("appstreamcli"),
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

    // Removed again.
    removePackage();
    QVERIFY(!packageInstalled());
    QVERIFY(!QFile::exists(QStringLiteral("/usr/bin/kdm")));
}

QTEST_GUILESS_MAIN(PackageTest)
#include "tst_package.moc"
