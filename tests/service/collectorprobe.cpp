// kdm-collector-probe: what the service test runs inside its systemd box as one user or another,
// to show how the collector's socket and its port treat them. The window's own end of the link
// (CollectorClient) does the talking.
//
//   kdm-collector-probe attach DIR           attaches to the collector of DIR as a window would:
//                                            "attached to line NAME", exit 0; otherwise why not
//                                            ("refused: ..."), exit 1
//   kdm-collector-probe flood DIR N PACE     attaches and sends N well-formed requests that no
//                                            collector knows, all at once (PACE "at-once") or
//                                            each after the answer to the one before
//                                            ("one-by-one"); prints
//                                            "flood: N sent, A answered, closed: REASON|no"
//   kdm-collector-probe mark-exclusive DEV   opens the serial device DEV, marks it exclusive as a
//                                            serial port's owner does (TIOCEXCL) and dies by
//                                            SIGKILL with the mark left on it
#include "collector/collectorclient.h"
#include "collector/collectorcodec.h"
#include "platform/localsocket.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr int PatienceMs = 30000;

void say(const QString& text) {
    std::printf("%s\n", qUtf8Printable(text));
    std::fflush(stdout);
}

QCborMap hello() {
    return {{QLatin1StringView("program"), QStringLiteral("kdm-collector-probe")},
            {QLatin1StringView("user"), qEnvironmentVariable("USER")}};
}

// Connects and attaches; false (having said why) when the collector cannot be reached or
// refuses.
bool attach(CollectorClient& client, const QString& folder) {
    // The system's own answer first: an outsider is stopped here, before the collector sees it.
    QString error;
    if (LocalConnection* probe = LocalConnection::connectTo(localChannelAddress(folder), error)) {
        delete probe;
    } else {
        say(QStringLiteral("refused: ") + error);
        return false;
    }
    QEventLoop wait;
    bool attached = false;
    QObject::connect(&client, &CollectorClient::attached, &wait, [&](const QCborMap& body) {
        attached = true;
        say(QStringLiteral("attached to line ") + body.value(CollectorField::Line).toString());
        wait.quit();
    });
    QObject::connect(&client, &CollectorClient::refused, &wait, [&](const QString& text) {
        say(QStringLiteral("refused: ") + text);
        wait.quit();
    });
    QObject::connect(&client, &CollectorClient::detached, &wait, [&](const QString& reason) {
        say(QStringLiteral("refused: closed before attaching: ") + reason);
        wait.quit();
    });
    QTimer::singleShot(PatienceMs, &wait, [&] {
        say(QStringLiteral("refused: no Hello in time"));
        wait.quit();
    });
    client.start(folder, hello());
    wait.exec();
    client.disconnect(&wait);
    if (!attached)
        client.stop();
    return attached;
}

int flood(CollectorClient& client, int count, bool oneByOne) {
    int sent = 0;
    int answered = 0;
    int failed = 0;
    QString closedBy;
    QEventLoop wait;
    QObject::connect(&client, &CollectorClient::detached, &wait, [&](const QString& reason) {
        closedBy = reason.isEmpty() ? QStringLiteral("closed") : reason;
        client.stop(); // no second attach
    });
    const QCborMap unknown{{CollectorField::Action, QStringLiteral("noSuchRequest")}};
    std::function<void()> send;
    const auto done = [&](const QCborMap&) {
        // Answers come before the link is lost; what is failed after it was never answered.
        if (closedBy.isEmpty())
            ++answered;
        else
            ++failed;
        if (answered + failed == sent && (sent == count || !closedBy.isEmpty()))
            wait.quit();
        else if (oneByOne && closedBy.isEmpty())
            send();
    };
    send = [&] {
        ++sent;
        client.request(unknown, done);
    };
    if (oneByOne)
        send();
    else
        while (sent < count)
            send();
    QTimer::singleShot(PatienceMs, &wait, &QEventLoop::quit);
    wait.exec();
    say(QStringLiteral("flood: %1 sent, %2 answered, closed: %3")
            .arg(sent)
            .arg(answered)
            .arg(closedBy.isEmpty() ? QStringLiteral("no") : closedBy));
    return answered + failed == sent ? 0 : 2;
}

// The mark stays on a pseudo terminal while its other end is open, whoever set it.
int markExclusive(const QString& device) {
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 || ::ioctl(fd, TIOCEXCL) != 0) {
        say(QStringLiteral("cannot mark %1: %2")
                .arg(device, QString::fromLocal8Bit(std::strerror(errno))));
        return 1;
    }
    say(QStringLiteral("marked ") + device);
    ::raise(SIGKILL);
    return 1;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const QString mode = args.value(1);
    if (mode == QLatin1String("mark-exclusive") && args.size() == 3)
        return markExclusive(args[2]);
    const bool floodMode =
        mode == QLatin1String("flood") && args.size() == 5 &&
        (args[4] == QLatin1String("at-once") || args[4] == QLatin1String("one-by-one"));
    if ((mode == QLatin1String("attach") && args.size() == 3) || floodMode) {
        CollectorClient client;
        if (!attach(client, args[2]))
            return 1;
        return floodMode ? flood(client, args[3].toInt(), args[4] == QLatin1String("one-by-one"))
                         : 0;
    }
    std::fprintf(stderr, "usage: kdm-collector-probe attach DIR | flood DIR N at-once|one-by-one "
                         "| mark-exclusive DEVICE\n");
    return 2;
}
