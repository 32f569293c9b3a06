#include "platform/nativesocket.h"

// The name lookup is the same call on every system; only where it is declared differs.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

QList<SocketAddress> NativeSocket::lookUp(const QString& host, quint16 port, bool numericOnly) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = numericOnly ? AI_NUMERICHOST : 0;
    addrinfo* found = nullptr;
    const QByteArray name = host.toUtf8();
    const QByteArray service = QByteArray::number(port);
    QList<SocketAddress> addresses;
    if (::getaddrinfo(name.constData(), service.constData(), &hints, &found) != 0 || !found)
        return addresses;
    for (const addrinfo* a = found; a; a = a->ai_next)
        addresses.append(
            {QByteArray(reinterpret_cast<const char*>(a->ai_addr), qsizetype(a->ai_addrlen)),
             a->ai_family});
    ::freeaddrinfo(found);
    return addresses;
}
