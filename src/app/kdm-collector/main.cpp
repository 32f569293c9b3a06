/*
 * Runs the collector for one data folder, either as a plain process or under a service manager
 * that ServiceHost attaches to. "--verify" runs only the table check and returns. Otherwise the
 * process first waits for the folder's collector lock, which a termination signal or a service
 * stop can cut short, and only then starts CollectorService. Once the service has started, a stop
 * request from either source closes the service and leaves the event loop, and the exit code goes
 * to the manager through host.stopped. The status line and the watchdog are wired to the
 * collector's own signals, so the manager sees the state of collection rather than just that the
 * process is alive.
 */
#include "base/appinfo.h"
#include "base/eventlog.h"
#include "collector/collectorlock.h"
#include "collector/collectorservice.h"
#include "collector/folderlockwait.h"
#include "collector/servicestatus.h"
#include "collector/verifycommand.h"
#include "collector/watchdogfeed.h"
#include "link/pollcycle.h"
#include "platform/monotonicclock.h"
#include "platform/processend.h"
#include "platform/servicehost.h"
#include "platform/terminationsignals.h"
#include "shell/programpaths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>

#include <cstdio>

namespace {

// Every log entry goes to log.txt and, one line each, to stderr: a service manager keeps it (the
// journal on Linux); in a terminal it shows what the collector does.
void writeLogLine(const QString& logFile, const QString& text) {
    const QDateTime now = QDateTime::currentDateTime();
    WriteLog(logFile, now, text);
    // Flushed at once so that a terminal or the journal shows each entry as it happens, not when a
    // buffer fills.
    std::fprintf(stderr, "%s\n", qUtf8Printable(oneLogLine(text)));
    std::fflush(stderr);
}

// The service this process runs as when the service control manager started it (Windows:
// "--service NAME", as the service's command line says); empty otherwise.
QString serviceArgument(const QStringList& arguments) {
    const qsizetype at = arguments.indexOf(QStringLiteral("--service"));
    // Index 0 is the program itself, hence at > 0. For example, ["kdm-collector", "--service",
    // "KDM1", "--data", "D"] gives at = 1 and the name "KDM1". A trailing "--service" with no name
    // gives an empty name.
    return at > 0 && at + 1 < arguments.size() ? arguments[at + 1] : QString();
}

void say(const QString& text) {
    std::fprintf(stderr, "kdm-collector: %s\n", qUtf8Printable(text));
}

int runCollector(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("KDM"));
    QCoreApplication::setApplicationVersion(AppInfo::Version);

    const QString dataFolder = dataFolderArgument(QCoreApplication::arguments());
    if (dataFolder.isEmpty()) {
        say(QStringLiteral("usage: kdm-collector [--service NAME] --data DIR\n"
                           "       kdm-collector --verify --data DIR"));
        // Exit code 2 means wrong usage; 1 is used below for failures at run time.
        return 2;
    }
    // The check reads the table beside a running collector; it takes no lock and starts nothing.
    if (QCoreApplication::arguments().contains(QStringLiteral("--verify")))
        return runVerifyCommand(dataFolder, QCoreApplication::applicationFilePath());
    ServiceHost host;
    // With an empty name this is an ordinary process. Failing here exits before any lock is taken.
    if (QString error; !host.attach(serviceArgument(QCoreApplication::arguments()), error)) {
        say(error);
        return 1;
    }
    const ProgramPaths paths = dataFolderPaths(QCoreApplication::applicationFilePath(), dataFolder);
    TerminationSignals termination;
    const QString logFile = paths.logFile;
    CollectorLock lock(paths.programFolder);
    FolderLockWait lockWait(lock, host,
                            [logFile](const QString& text) { writeLogLine(logFile, text); });
    // Both stop sources are connected before run(), so a stop during the wait ends it with
    // Result::Stopped instead of leaving it blocked.
    QObject::connect(&termination, &TerminationSignals::terminationRequested, &lockWait,
                     &FolderLockWait::stop);
    QObject::connect(&host, &ServiceHost::stopRequested, &lockWait, &FolderLockWait::stop);
    switch (lockWait.run()) {
    case FolderLockWait::Result::Taken:
        break;
    case FolderLockWait::Result::OtherCollector:
        say(QStringLiteral("another collector runs for %1 (%2 is held)")
                .arg(QDir::toNativeSeparators(paths.programFolder),
                     QDir::toNativeSeparators(lock.fileName())));
        // The manager is told the service failed, since the folder belongs to another collector.
        host.stopped(1);
        return 1;
    case FolderLockWait::Result::Stopped:
        host.stopping();
        host.stopped(0);
        return 0;
    }

    ProgramCoreSeams seams;
    // The service logs through the same function as this file, so its entries also reach stderr.
    seams.writeLog = [logFile](const QString& text) { writeLogLine(logFile, text); };
    CollectorService service(paths, std::move(seams));
    if (const QString error = service.start(); !error.isEmpty()) {
        say(error);
        // Closed even when start failed, so that whatever it had opened is released before
        // exiting.
        service.close();
        host.stopped(1);
        return 1;
    }

    int exitCode = 0;
    // Closes the service before the event loop ends, so collection stops while the process is
    // still running. exitCode is never changed from 0, so a requested stop counts as success.
    const auto stop = [&] {
        host.stopping();
        service.close();
        QCoreApplication::exit(exitCode);
    };
    QObject::connect(&termination, &TerminationSignals::terminationRequested, &app, stop);
    QObject::connect(&host, &ServiceHost::stopRequested, &app, stop);

    // The manager's status line: the line, its port, the last weighing, the central backlog.
    Collector& collector = service.collector();
    // The line is timed by the monotonic clock, and every change is forwarded to the manager
    // through host.status.
    ServiceStatusLine statusLine(&monotonicMilliseconds);
    QObject::connect(&statusLine, &ServiceStatusLine::statusChanged, &host, &ServiceHost::status);
    // Reads collector.status() afresh each time, so the text always reflects the current state.
    const auto showStatus = [&] { statusLine.update(collectorStatusText(collector.status())); };
    QObject::connect(&collector, &Collector::statusMayHaveChanged, &statusLine, showStatus);

    // The watchdog is fed while collection is alive, not merely while the process runs.
    WatchdogFeed watchdog(host.watchdogIntervalMs(), [&collector](qint64 windowMs) {
        // The process counts as alive only while the terminal poll has not been stuck for longer
        // than the window given.
        return collector.core().poll().isStuck(windowMs);
    });
    QObject::connect(&watchdog, &WatchdogFeed::alive, &host, &ServiceHost::alive);
    QObject::connect(&watchdog, &WatchdogFeed::starvingChanged, &collector, [&](bool starving) {
        // The stuck flag follows the feed, and each change is logged once. The seconds are
        // stuckAfterMs / 1000, so 90000 ms shows as 90.
        collector.setStuck(starving);
        collector.writeLog(
            starving ? QStringLiteral("опрос терминала стоит дольше %1 с: сторожевой таймер службы "
                                      "больше не получает сигнал, служба будет перезапущена")
                           .arg(watchdog.stuckAfterMs() / 1000)
                     : QStringLiteral("опрос терминала снова идет"));
    });
    // Ready is reported only once the service has started and every connection is in place.
    host.ready();
    // Called once here so that the manager has a status before the collector's first change.
    showStatus();
    // With no watchdog interval from the host, the feed never starts.
    if (host.watchdogIntervalMs() > 0)
        watchdog.start();
    QCoreApplication::exec();
    host.stopped(exitCode);
    return exitCode;
}

} // namespace

int main(int argc, char* argv[]) {
    // runCollector returns first, so every object inside it (lock, service, host) is destroyed
    // before endProcess gets the code.
    endProcess(runCollector(argc, argv));
}
