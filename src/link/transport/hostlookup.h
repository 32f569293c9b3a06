#pragma once

#include "link/transport/tcpaddress.h"
#include "platform/nativesocket.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// What a lookup found: the addresses in the order the system prefers them (a name such as
// "localhost" may give an IPv6 and an IPv4 address, and the server may listen on one only).
struct HostLookupResult {
    QList<SocketAddress> addresses; // empty when the lookup failed
    QString error;                  // why nothing was found

    bool found() const { return !addresses.isEmpty(); }
};

// Finds the socket address of a serial device server. An address written as numbers is taken at
// once; a host name is looked up by the system's name service on a thread of its own, because
// a lookup may wait seconds for a name server and the thread that asks runs the windows.
class HostLookup {
public:
    using Resolver = std::function<HostLookupResult(const TcpAddress&)>;

    // The address at once when the host is an IPv4 or IPv6 address; empty for a name.
    static std::optional<HostLookupResult> numeric(const TcpAddress& address);
    // The system's lookup of a name; blocks, so it runs on the lookup's thread.
    static HostLookupResult resolve(const TcpAddress& address);
    // Runs `resolver` on a thread of its own; the future holds its one result. The thread ends
    // by itself, also when nobody waits for the result any more.
    static QFuture<HostLookupResult> start(const TcpAddress& address,
                                           const Resolver& resolver = &HostLookup::resolve);
};
