#pragma once

// The service manager's end of systemd's notify protocol, for tests: a datagram socket bound where
// NOTIFY_SOCKET will point, read one message at a time.

#include <QByteArray>

#include <cstddef>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

class NotifyListener {
public:
    // `name`: a path, or "@..." for the abstract namespace, as systemd writes NOTIFY_SOCKET.
    explicit NotifyListener(const QByteArray& name) {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        if (m_fd < 0 || std::size_t(name.size()) > sizeof address.sun_path)
            return;
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
        if (name.startsWith('@'))
            address.sun_path[0] = '\0';
        const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + std::size_t(name.size()));
        m_bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
    }
    ~NotifyListener() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    NotifyListener(const NotifyListener&) = delete;
    NotifyListener& operator=(const NotifyListener&) = delete;

    bool bound() const { return m_bound; }

    // The next message, or an empty one when none comes within `timeoutMs`.
    // The next message that is not a status line ("STATUS=..."); empty when none came in time.
    QByteArray nextState(int timeoutMs = 30000) const {
        for (;;) {
            const QByteArray message = next(timeoutMs);
            if (!message.startsWith("STATUS="))
                return message;
        }
    }
    QByteArray next(int timeoutMs = 10000) const {
        pollfd wait = {m_fd, POLLIN, 0};
        if (::poll(&wait, 1, timeoutMs) != 1)
            return {};
        char buffer[4096];
        const auto got = ::recv(m_fd, buffer, sizeof buffer, 0);
        return got > 0 ? QByteArray(buffer, int(got)) : QByteArray();
    }

private:
    int m_fd = -1;
    bool m_bound = false;
};
