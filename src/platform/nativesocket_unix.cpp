#include "platform/nativesocket.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

bool NativeSocket::startNetwork() {
    return true;
}

qintptr NativeSocket::open(int family) {
    return qintptr(::socket(family, SOCK_STREAM, IPPROTO_TCP));
}

void NativeSocket::close(qintptr socket) {
    ::close(int(socket));
}

bool NativeSocket::makeNonBlocking(qintptr socket) {
    const int s = int(socket);
    const int flags = ::fcntl(s, F_GETFL, 0);
    return flags >= 0 && ::fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0 &&
           ::fcntl(s, F_SETFD, FD_CLOEXEC) == 0;
}

void NativeSocket::setNoDelay(qintptr socket) {
    const int on = 1;
    ::setsockopt(int(socket), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void NativeSocket::setKeepAlive(qintptr socket, const KeepAlive& keepAlive) {
    const int s = int(socket);
    const int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &keepAlive.idleS, sizeof keepAlive.idleS);
    ::setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &keepAlive.intervalS, sizeof keepAlive.intervalS);
    ::setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, &keepAlive.probes, sizeof keepAlive.probes);
    ::setsockopt(s, IPPROTO_TCP, TCP_USER_TIMEOUT, &keepAlive.userTimeoutMs,
                 sizeof keepAlive.userTimeoutMs);
}

bool NativeSocket::connect(qintptr socket, const SocketAddress& address) {
    return ::connect(int(socket), reinterpret_cast<const sockaddr*>(address.bytes.constData()),
                     socklen_t(address.bytes.size())) == 0;
}

int NativeSocket::connectResult(qintptr socket) {
    int code = 0;
    socklen_t length = sizeof code;
    if (::getsockopt(int(socket), SOL_SOCKET, SO_ERROR, &code, &length) != 0)
        return lastError();
    return code;
}

qint64 NativeSocket::send(qintptr socket, const char* data, qint64 size) {
    // A connection the server closed gives an error, not SIGPIPE.
    return ::send(int(socket), data, size_t(size), MSG_NOSIGNAL);
}

qint64 NativeSocket::receive(qintptr socket, char* buffer, qint64 size) {
    return ::recv(int(socket), buffer, size_t(size), 0);
}

qintptr NativeSocket::accept(qintptr socket, QString& peer) {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    const auto taken = ::accept(int(socket), reinterpret_cast<sockaddr*>(&address), &length);
    if (taken == -1)
        return None;
    char host[NI_MAXHOST] = {};
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof(host),
                      nullptr, 0, NI_NUMERICHOST) == 0)
        peer = QString::fromLatin1(host);
    return qintptr(taken);
}

void NativeSocket::shutDown(qintptr socket) {
    ::shutdown(int(socket), SHUT_RDWR);
}

int NativeSocket::lastError() {
    return errno;
}

bool NativeSocket::wouldBlock(int code) {
    return code == EAGAIN || code == EWOULDBLOCK;
}

bool NativeSocket::inProgress(int code) {
    return code == EINPROGRESS;
}

QString NativeSocket::errorText(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}
