// Forwards a table's outbox to a central server until killed: the program's forwarder on its own,
// for the test that kills it in the middle of its work.
// Usage: central_forward_run <table file> <port> <station> [<waiting>]
// With <waiting>, it kills itself (SIGKILL) as soon as its status counts no more changes waiting
// than that, while the forwarder goes on with its next chunk.

#include "central/centralservice.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4 && argc != 5)
        return 2;
    CentralSettings settings;
    settings.Enabled = true;
    settings.Host = QStringLiteral("127.0.0.1");
    settings.Port = QString::fromLocal8Bit(argv[2]).toInt();
    settings.Station = QString::fromLocal8Bit(argv[3]);
    settings.SslMode = QStringLiteral("disable");
    CentralService service([](const QString& line) {
        std::printf("%s\n", qPrintable(line));
        std::fflush(stdout);
    });
    if (argc == 5) {
        const qint64 killAt = QString::fromLocal8Bit(argv[4]).toLongLong();
        QObject::connect(&service, &CentralService::statusChanged,
                         [killAt](const CentralStatus& s) {
                             if (s.state == CentralStatus::State::Forwarding && s.waiting <= killAt)
                                 std::raise(SIGKILL);
                         });
    }
    CentralForwarder::Pacing pacing;
    pacing.chunk = 100; // many small transactions, so that a kill lands between and inside them
    pacing.idleMs = 100;
    pacing.retryMs = 300;
    service.start(settings, QString::fromLocal8Bit(argv[1]), pacing);
    return app.exec();
}
