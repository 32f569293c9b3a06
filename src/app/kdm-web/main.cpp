/*
 * Serves the web pages from the settings in a configuration file, and also offers one-shot
 * commands that act on that file and then exit. The file is chosen by "--config", then
 * $KDM_WEB_CONFIG, then the platform default. "--add-user" and "--remove-user" edit the users file
 * before any configuration problem is reported, and "--check" only validates. Otherwise the
 * program sets up the PostgreSQL password file, attaches to the service manager, starts WebServer,
 * and runs the event loop until a termination signal or a stop request. It then stops the server
 * and reports the exit code. Code 2 means bad usage or configuration, and 1 means a failure at run
 * time.
 */
#include "base/appinfo.h"
#include "platform/consoleinput.h"
#include "platform/servicehost.h"
#include "platform/terminationsignals.h"
#include "platform/webplaces.h"
#include "web/webconfig.h"
#include "web/webserver.h"
#include "web/webusers.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTimer>

#include <cstdio>

namespace {

// %1 is replaced by webDefaultConfigFile() when the text is printed.
const char* const Usage =
    "usage: kdm-web [--config FILE]                 serve the pages\n"
    "       kdm-web [--config FILE] --check         check the configuration and exit\n"
    "       kdm-web [--config FILE] --add-user NAME add a user or give it a new password\n"
    "       kdm-web [--config FILE] --remove-user NAME\n"
    "       kdm-web --service NAME [--config FILE]  (Windows) run as the service NAME\n"
    "FILE: the configuration file, $KDM_WEB_CONFIG or %1 by default.\n";

void say(const QString& text) {
    std::fprintf(stderr, "kdm-web: %s\n", qUtf8Printable(text));
    // Flushed so that the messages show up in order beside the password prompts on the same
    // terminal.
    std::fflush(stderr);
}

QString argumentAfter(const QStringList& arguments, const QString& name) {
    const qsizetype at = arguments.indexOf(name);
    // As with "--service": index 0 is the program, and a name given last with no value yields an
    // empty string.
    return at > 0 && at + 1 < arguments.size() ? arguments[at + 1] : QString();
}

// The folder of the pages' style sheet: share/kdm/web beside an installed program, web/ beside
// one run from its build folder.
QString staticFolder() {
    const QDir here(QCoreApplication::applicationDirPath());
    for (const QString& candidate : {here.filePath(QStringLiteral("../share/kdm/web")),
                                     here.filePath(QStringLiteral("web"))}) {
        // Candidates are tried in order, and the first folder that holds kdm-web.css wins,
        // returned as its canonical path.
        if (QFileInfo::exists(candidate + QStringLiteral("/kdm-web.css")))
            return QFileInfo(candidate).canonicalFilePath();
    }
    // When neither candidate has the style sheet, web/ beside the program is returned even though
    // it may not exist.
    return here.filePath(QStringLiteral("web"));
}

int manageUser(const WebConfig& config, const QString& add, const QString& remove) {
    if (config.usersFile.isEmpty()) {
        say(QStringLiteral("the configuration names no users file (Users= in section [Web])"));
        return 2;
    }
    // When both options are given, only the removal is done.
    if (!remove.isEmpty()) {
        if (const QString error = WebUsers::remove(config.usersFile, remove); !error.isEmpty()) {
            say(error);
            return 1;
        }
        say(QStringLiteral("user %1 removed from %2").arg(remove, config.usersFile));
        return 0;
    }
    if (const QString problem = WebUsers::nameProblem(add); !problem.isEmpty()) {
        say(problem);
        return 2;
    }
    QString password;
    QString again;
    if (!readHiddenLine(QStringLiteral("Password for %1: ").arg(add), password) ||
        !readHiddenLine(QStringLiteral("The same again: "), again)) {
        say(QStringLiteral("no password given"));
        return 1;
    }
    if (password != again) {
        say(QStringLiteral("the two passwords differ; nothing changed"));
        return 1;
    }
    // size() counts UTF-16 code units, so a character outside the Basic Multilingual Plane counts
    // as two.
    if (password.size() < 8) {
        say(QStringLiteral("a password needs at least 8 characters; nothing changed"));
        return 1;
    }
    if (const QString error = WebUsers::setPassword(config.usersFile, add, password);
        !error.isEmpty()) {
        say(error);
        return 1;
    }
    say(QStringLiteral("user %1 saved in %2").arg(add, config.usersFile));
    return 0;
}

// libpq's password file: the one PGPASSFILE names, else "pgpass" beside the configuration file
// when there is one (a Windows service has no environment of its own to name it, and its
// account's profile is no place an administrator looks).
void usePasswordFileBeside(const QString& configFile) {
    // A PGPASSFILE already set by the environment is always kept.
    if (!qEnvironmentVariableIsEmpty("PGPASSFILE"))
        return;
    const QString beside = QFileInfo(configFile).dir().filePath(QStringLiteral("pgpass"));
    // Set only when the file exists, so libpq otherwise uses its own default place.
    if (QFileInfo::exists(beside))
        qputenv("PGPASSFILE", QDir::toNativeSeparators(beside).toLocal8Bit());
}

} // namespace

int main(int argc, char* argv[]) {
    // The charts are drawn with the program's fonts but shown on no screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("KDM"));
    QCoreApplication::setApplicationVersion(AppInfo::Version);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.contains(QStringLiteral("--help"))) {
        std::fputs(qUtf8Printable(QString::fromLatin1(Usage).arg(webDefaultConfigFile())), stdout);
        return 0;
    }
    QString configFile = argumentAfter(arguments, QStringLiteral("--config"));
    if (configFile.isEmpty())
        configFile = qEnvironmentVariable("KDM_WEB_CONFIG", webDefaultConfigFile());
    const WebConfigRead read = readWebConfig(configFile);

    const QString add = argumentAfter(arguments, QStringLiteral("--add-user"));
    const QString remove = argumentAfter(arguments, QStringLiteral("--remove-user"));
    // User management runs even when the configuration has problems, which are then not printed.
    if (!add.isEmpty() || !remove.isEmpty())
        return manageUser(read.config, add, remove);

    // Every problem is printed, even those that leave read.ok() true, before it decides whether to
    // go on.
    for (const QString& problem : read.problems)
        say(QStringLiteral("%1: %2").arg(configFile, problem));
    if (!read.ok())
        return 2;
    if (arguments.contains(QStringLiteral("--check"))) {
        say(QStringLiteral("%1 is fine").arg(configFile));
        return 0;
    }

    // Done before the server starts, so that any database connection it opens already sees
    // PGPASSFILE.
    usePasswordFileBeside(configFile);
    ServiceHost host;
    if (QString error; !host.attach(argumentAfter(arguments, QStringLiteral("--service")), error)) {
        say(error);
        return 1;
    }
    // The style-sheet folder is fixed once, at start.
    WebServer server(read.config, staticFolder());
    if (const QString error = server.start(); !error.isEmpty()) {
        say(error);
        host.stopped(1);
        return 1;
    }
    const QString address =
        QStringLiteral("%1://%2:%3")
            .arg(read.config.tls() ? QStringLiteral("https") : QStringLiteral("http"),
                 read.config.listenHost.contains(u':') ? u'[' + read.config.listenHost + u']'
                                                       : read.config.listenHost)
            .arg(server.port());
    // server.port() is read after start() has succeeded.
    say(QStringLiteral("serving %1 on %2 (database %3 on %4)")
            .arg(read.config.loginRequired() ? QStringLiteral("with logins")
                                             : QStringLiteral("without logins"),
                 address, read.config.central.Database, read.config.central.serversText()));
    host.ready();
    host.status(QStringLiteral("serving on %1").arg(address));
    QTimer watchdog;
    // Unlike the collector's watchdog, this one is fed whenever the event loop turns, without
    // checking the pages.
    if (host.watchdogIntervalMs() > 0) {
        QObject::connect(&watchdog, &QTimer::timeout, &host, [&host] { host.alive(); });
        watchdog.start(host.watchdogIntervalMs());
    }
    TerminationSignals termination;
    // Only leaves the event loop; the server is stopped after exec() returns.
    const auto quit = [&] {
        host.stopping();
        QCoreApplication::quit();
    };
    QObject::connect(&termination, &TerminationSignals::terminationRequested, &app, quit);
    QObject::connect(&host, &ServiceHost::stopRequested, &app, quit);
    const int code = QCoreApplication::exec();
    // The server stops before the manager is told, so nothing is still serving once the process is
    // reported stopped.
    server.stop();
    say(QStringLiteral("stopped"));
    host.stopped(code);
    return code;
}
