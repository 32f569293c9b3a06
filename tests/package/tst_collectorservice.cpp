// The collector as systemd runs it, as far as a machine without systemd as its manager allows: the
// unit checked by systemd-analyze against this build's program, and the program run with the
// notify socket and watchdog systemd would give it.
#include "support/notifylistener.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

const QString InstalledProgram = QStringLiteral("/usr/bin/kdm-collector");

QString builtProgram() {
#ifdef KDM_COLLECTOR_PROGRAM
    return QStringLiteral(KDM_COLLECTOR_PROGRAM);
#else
    return {};
#endif
}

QString unitText() {
    QFile unit(qEnvironmentVariable("KDM_SOURCE_DIR") +
               QStringLiteral("/packaging/systemd/kdm-collector@.service"));
    return unit.open(QIODevice::ReadOnly) ? QString::fromUtf8(unit.readAll()) : QString();
}

QString unitValue(const QString& unit, const QString& key) {
    return QRegularExpression(QStringLiteral("^%1=(.*)$").arg(key),
                              QRegularExpression::MultilineOption)
        .match(unit)
        .captured(1)
        .trimmed();
}

} // namespace

class CollectorServiceTest : public QObject {
    Q_OBJECT

private slots:
    void unit_passesSystemdAnalyzeVerify();
    void unit_dataFolderIsTheInstancesStateDirectory();
    void collector_saysReadyKeepsTheWatchdogAndStopping();
};

void CollectorServiceTest::unit_passesSystemdAnalyzeVerify() {
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty())
        QSKIP("systemd-analyze is not installed");
    if (builtProgram().isEmpty())
        QSKIP("kdm-collector is not part of this build");
    const QString unit = unitText();
    QVERIFY(unit.contains(InstalledProgram));

    // systemd-analyze checks that the program exists: this build's, in a copy of the unit.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString copy = dir.filePath(QStringLiteral("kdm-collector@.service"));
    QFile file(copy);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QString(unit).replace(InstalledProgram, builtProgram()).toUtf8());
    file.close();

    QProcess verify;
    verify.setProcessChannelMode(QProcess::MergedChannels);
    // Its manual page is installed with the package only (the package test checks it there).
    verify.start(analyze, {QStringLiteral("verify"), QStringLiteral("--man=no"), copy});
    QVERIFY(verify.waitForFinished(60000));
    const QString output = QString::fromLocal8Bit(verify.readAll());
    QVERIFY2(verify.exitStatus() == QProcess::NormalExit && verify.exitCode() == 0,
             qPrintable(output));
    // An unknown or misspelt setting is only a warning to systemd, but a fault here.
    QVERIFY2(!output.contains(QStringLiteral("kdm-collector")), qPrintable(output));
}

void CollectorServiceTest::unit_dataFolderIsTheInstancesStateDirectory() {
    // The folder the program is given is the one systemd makes for the user it runs as, with the
    // group's access the windows need: a rename of one without the other fails here.
    const QString unit = unitText();
    QVERIFY(!unit.isEmpty());
    QCOMPARE(unitValue(unit, QStringLiteral("ExecStart")),
             InstalledProgram + QStringLiteral(" --data /var/lib/") +
                 unitValue(unit, QStringLiteral("StateDirectory")));
}

void CollectorServiceTest::collector_saysReadyKeepsTheWatchdogAndStopping() {
    if (builtProgram().isEmpty())
        QSKIP("kdm-collector is not part of this build");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray socketName = QFile::encodeName(dir.filePath(QStringLiteral("notify")));
    NotifyListener manager(socketName);
    QVERIFY(manager.bound());
    const QString data = dir.filePath(QStringLiteral("line1"));
    QVERIFY(QDir().mkpath(data));

    QProcess collector;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NOTIFY_SOCKET"), QString::fromLocal8Bit(socketName));
    env.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("1000000")); // alive every 0.5 s
    collector.setProcessEnvironment(env);
    collector.setProcessChannelMode(QProcess::ForwardedChannels);
    collector.start(builtProgram(), {QStringLiteral("--data"), data});
    QVERIFY(collector.waitForStarted());
    const auto stopCollector = qScopeGuard([&collector] {
        if (collector.state() != QProcess::NotRunning) {
            collector.kill();
            collector.waitForFinished();
        }
    });

    QCOMPARE(manager.nextState(), QByteArray("READY=1"));
    for (int keepAlive = 0; keepAlive < 3; ++keepAlive)
        QCOMPARE(manager.nextState(), QByteArray("WATCHDOG=1"));

    ::kill(pid_t(collector.processId()), SIGTERM);
    QByteArray message;
    do
        message = manager.nextState();
    while (message == "WATCHDOG=1");
    QCOMPARE(message, QByteArray("STOPPING=1"));
    QVERIFY(collector.waitForFinished(60000));
    QCOMPARE(collector.exitStatus(), QProcess::NormalExit);
    QCOMPARE(collector.exitCode(), 0);
}

QTEST_GUILESS_MAIN(CollectorServiceTest)
#include "tst_collectorservice.moc"
