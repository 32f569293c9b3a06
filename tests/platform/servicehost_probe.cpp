// A stand-in for the collector under the service control manager, for tst_servicehost: attaches
// to the manager as the service it is told, says it runs, and on the manager's stop closes in the
// collector's order, then ends with the exit code it is given. It writes what it went through,
// a line each, to the file --marker names.
//   servicehost_probe --service NAME --marker FILE [--exit-code N]
#include "platform/servicehost.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCommandLineParser options;
    const QCommandLineOption service(QStringLiteral("service"), QString(), QStringLiteral("name"));
    const QCommandLineOption marker(QStringLiteral("marker"), QString(), QStringLiteral("file"));
    const QCommandLineOption exitCode(QStringLiteral("exit-code"), QString(),
                                      QStringLiteral("code"), QStringLiteral("0"));
    options.addOptions({service, marker, exitCode});
    options.process(app);

    QFile log(options.value(marker));
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return 3;
    const auto note = [&log](const QString& line) {
        log.write((line + QLatin1Char('\n')).toUtf8());
    };

    ServiceHost host;
    QString error;
    if (!host.attach(options.value(service), error)) {
        note(QStringLiteral("attach failed: ") + error);
        return 2;
    }
    QObject::connect(&host, &ServiceHost::stopRequested, &app, [&] {
        note(QStringLiteral("stop requested"));
        host.stopping();
        QCoreApplication::quit();
    });
    host.ready();
    note(QStringLiteral("running"));
    app.exec();
    const int code = options.value(exitCode).toInt();
    note(QStringLiteral("stopped %1").arg(code));
    host.stopped(code);
    return code;
}
