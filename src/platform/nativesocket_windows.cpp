#include "platform/nativesocket.h"

// winsock2.h first: the other two build on its types.
#include <winsock2.h>

#include <mstcpip.h>
#include <ws2tcpip.h>

bool NativeSocket::startNetwork() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

qintptr NativeSocket::open(int family) {
    return qintptr(::socket(family, SOCK_STREAM, IPPROTO_TCP));
}

void NativeSocket::close(qintptr socket) {
    ::closesocket(SOCKET(socket));
}

bool NativeSocket::makeNonBlocking(qintptr socket) {
    u_long on = 1;
    return ::ioctlsocket(SOCKET(socket), FIONBIO, &on) == 0;
}

void NativeSocket::setNoDelay(qintptr socket) {
    const BOOL on = TRUE;
    ::setsockopt(SOCKET(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                 sizeof on);
}

void NativeSocket::setKeepAlive(qintptr socket, const KeepAlive& keepAlive) {
    // Windows probes a number of times of its own and has no time limit for unacknowledged data.
    const BOOL on = TRUE;
    ::setsockopt(SOCKET(socket), SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on),
                 sizeof on);
    tcp_keepalive values{};
    values.onoff = 1;
    values.keepalivetime = ULONG(keepAlive.idleS) * 1000;
    values.keepaliveinterval = ULONG(keepAlive.intervalS) * 1000;
    DWORD returned = 0;
    ::WSAIoctl(SOCKET(socket), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned,
               nullptr, nullptr);
}

bool NativeSocket::connect(qintptr socket, const SocketAddress& address) {
    return ::connect(SOCKET(socket), reinterpret_cast<const sockaddr*>(address.bytes.constData()),
                     int(address.bytes.size())) == 0;
}

int NativeSocket::connectResult(qintptr socket) {
    int code = 0;
    int length = sizeof code;
    if (::getsockopt(SOCKET(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code),
                     &length) != 0)
        return lastError();
    return code;
}

qint64 NativeSocket::send(qintptr socket, const char* data, qint64 size) {
    return ::send(SOCKET(socket), data, int(size), 0);
}

qint64 NativeSocket::receive(qintptr socket, char* buffer, qint64 size) {
    return ::recv(SOCKET(socket), buffer, int(size), 0);
}

qintptr NativeSocket::accept(qintptr socket, QString& peer) {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    const auto taken = ::accept(SOCKET(socket), reinterpret_cast<sockaddr*>(&address), &length);
    if (taken == INVALID_SOCKET)
        return None;
    char host[NI_MAXHOST] = {};
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof(host),
                      nullptr, 0, NI_NUMERICHOST) == 0)
        peer = QString::fromLatin1(host);
    return qintptr(taken);
}

void NativeSocket::shutDown(qintptr socket) {
    ::shutdown(SOCKET(socket), SD_BOTH);
}

int NativeSocket::lastError() {
    return WSAGetLastError();
}

bool NativeSocket::wouldBlock(int code) {
    return code == WSAEWOULDBLOCK;
}

bool NativeSocket::inProgress(int code) {
    return code == WSAEWOULDBLOCK || code == WSAEINPROGRESS;
}

QString NativeSocket::errorText(int code) {
    return QStringLiteral("socket error %1").arg(code);
}
