#include "link/transport/hostlookup.h"

#include <QPromise>

#include <thread>

#ifdef Q_OS_WIN
#include <winsock2.h>

#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace {

HostLookupResult lookUp(const TcpAddress& address, int flags) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = flags;
    addrinfo* found = nullptr;
    const QByteArray host = address.host.toUtf8();
    const QByteArray service = QByteArray::number(address.port);
    HostLookupResult result;
    if (::getaddrinfo(host.constData(), service.constData(), &hints, &found) != 0 || !found) {
        result.error = QStringLiteral("unknown host %1").arg(address.host);
        return result;
    }
    for (const addrinfo* a = found; a; a = a->ai_next)
        result.addresses.append(
            {QByteArray(reinterpret_cast<const char*>(a->ai_addr), qsizetype(a->ai_addrlen)),
             a->ai_family});
    ::freeaddrinfo(found);
    return result;
}

} // namespace

std::optional<HostLookupResult> HostLookup::numeric(const TcpAddress& address) {
    HostLookupResult result = lookUp(address, AI_NUMERICHOST);
    if (!result.found())
        return std::nullopt;
    return result;
}

HostLookupResult HostLookup::resolve(const TcpAddress& address) {
    return lookUp(address, 0);
}

QFuture<HostLookupResult> HostLookup::start(const TcpAddress& address, const Resolver& resolver) {
    QPromise<HostLookupResult> promise;
    QFuture<HostLookupResult> future = promise.future();
    promise.start();
    // Detached: a lookup the port no longer waits for (closed, another address) must not make
    // anybody wait for it either. The promise keeps the shared result alive until it is done.
    std::thread([promise = std::move(promise), address, resolver]() mutable {
        promise.addResult(resolver(address));
        promise.finish();
    }).detach();
    return future;
}
