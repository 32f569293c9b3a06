#include "platform/servicehost.h"

#include <QByteArray>
#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// systemd's notify protocol spoken directly (one datagram of "KEY=value" lines to the socket named
// by NOTIFY_SOCKET), so the collector needs no libsystemd and runs unchanged where there is none.

namespace {

Q_LOGGING_CATEGORY(lcServiceHost, "kdm.platform.servicehost", QtInfoMsg)

// The watchdog's timeout from WATCHDOG_USEC, when it is meant for this process; 0 otherwise.
qint64 watchdogTimeoutUs() {
    bool ok = false;
    const qint64 usec = qEnvironmentVariable("WATCHDOG_USEC").toLongLong(&ok);
    if (!ok || usec <= 0)
        return 0;
    // A child started by the service inherits the variables; only the watched process answers.
    if (qEnvironmentVariableIsSet("WATCHDOG_PID")) {
        const qint64 pid = qEnvironmentVariable("WATCHDOG_PID").toLongLong(&ok);
        if (!ok || pid != qint64(::getpid()))
            return 0;
    }
    return usec;
}

} // namespace

struct ServiceHost::State {
    int fd = -1;
    sockaddr_un address = {};
    socklen_t addressLength = 0;
    int watchdogMs = 0;

    void send(const QByteArray& message) const;
};

ServiceHost::ServiceHost(QObject* parent)
    : QObject(parent)
    , m_state(std::make_unique<State>()) {}

ServiceHost::~ServiceHost() {
    if (m_state->fd >= 0)
        ::close(m_state->fd);
}

bool ServiceHost::attach(const QString& serviceName, QString& error) {
    Q_UNUSED(serviceName) // systemd names the unit itself; nothing to connect to by name
    Q_UNUSED(error)
    State& state = *m_state;

    // The longest gap allowed between keep-alives; the caller ticks more often, for a busy machine.
    // Rounded up, so that a timeout under 1 ms is still watched.
    const qint64 timeoutUs = watchdogTimeoutUs();
    if (timeoutUs > 0)
        state.watchdogMs = int(std::clamp<qint64>((timeoutUs + 999) / 1000, 1, INT_MAX));

    const QByteArray name = qgetenv("NOTIFY_SOCKET");
    if (name.isEmpty())
        return true;
    if ((name[0] != '/' && name[0] != '@') ||
        std::size_t(name.size()) > sizeof state.address.sun_path) {
        qCWarning(lcServiceHost, "NOTIFY_SOCKET is not a socket path: %s", name.constData());
        return true;
    }
    state.address.sun_family = AF_UNIX;
    std::memcpy(state.address.sun_path, name.constData(), std::size_t(name.size()));
    if (name[0] == '@')
        state.address.sun_path[0] = '\0'; // the abstract namespace
    state.addressLength = socklen_t(offsetof(sockaddr_un, sun_path) + std::size_t(name.size()));
    state.fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (state.fd < 0)
        qCWarning(lcServiceHost, "No socket for the service manager: %s", std::strerror(errno));
    return true;
}

void ServiceHost::State::send(const QByteArray& message) const {
    if (fd < 0)
        return;
    const auto sent = ::sendto(fd, message.constData(), std::size_t(message.size()), MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&address), addressLength);
    if (sent < 0)
        qCWarning(lcServiceHost, "The service manager was not told \"%s\": %s", message.constData(),
                  std::strerror(errno));
}

void ServiceHost::ready() {
    m_state->send(QByteArrayLiteral("READY=1"));
}

void ServiceHost::status(const QString& text) {
    // One line: a line break would start another assignment.
    QByteArray line = text.toUtf8();
    line.replace('\n', ' ');
    m_state->send(QByteArrayLiteral("STATUS=") + line);
}

void ServiceHost::alive() {
    if (m_state->watchdogMs > 0)
        m_state->send(QByteArrayLiteral("WATCHDOG=1"));
}

int ServiceHost::watchdogIntervalMs() const {
    return m_state->watchdogMs;
}

void ServiceHost::stopping() {
    m_state->send(QByteArrayLiteral("STOPPING=1"));
}

void ServiceHost::stopped(int exitCode) {
    Q_UNUSED(exitCode) // systemd sees the exit status itself
}
