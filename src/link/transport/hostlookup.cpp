#include "link/transport/hostlookup.h"

#include <QPromise>

#include <thread>

namespace {

HostLookupResult lookUp(const TcpAddress& address, bool numericOnly) {
    HostLookupResult result;
    result.addresses = NativeSocket::lookUp(address.host, address.port, numericOnly);
    if (!result.found())
        result.error = QStringLiteral("unknown host %1").arg(address.host);
    return result;
}

} // namespace

std::optional<HostLookupResult> HostLookup::numeric(const TcpAddress& address) {
    HostLookupResult result = lookUp(address, true);
    if (!result.found())
        return std::nullopt;
    return result;
}

HostLookupResult HostLookup::resolve(const TcpAddress& address) {
    return lookUp(address, false);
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
