#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

// One place a connect may go: the system's socket address, as bytes, and its family.
struct SocketAddress {
    QByteArray bytes; // a sockaddr_in or sockaddr_in6
    int family = 0;
};

// The system's TCP sockets, as the line to a serial device server and the central database's
// deadline use them: non-blocking, watched by socket notifiers of the event loop. A socket is the
// system's handle as a qintptr (a SOCKET on Windows); an error is the system's code (errno, on
// Windows WSAGetLastError()), read by lastError() right after the call that failed.
class NativeSocket {
public:
    static constexpr qintptr None = -1;

    // How an idle connection is probed: the first probe after idleS seconds, then one every
    // intervalS; the connection counts as lost after `probes` unanswered ones, or when data sent
    // is not acknowledged within userTimeoutMs. Windows takes the first two only.
    struct KeepAlive {
        int idleS = 0;
        int intervalS = 0;
        int probes = 0;
        unsigned userTimeoutMs = 0;
    };

    // The system's sockets made ready for this process, once (Windows' need it); false when the
    // network cannot be used.
    static bool startNetwork();
    // The addresses of `host` for a TCP connect to `port`, in the order the system prefers them
    // (a name may give an IPv6 and an IPv4 address); empty when none is found. With numericOnly
    // only an address written as numbers is taken and no name server is asked; otherwise the
    // call may block for seconds.
    static QList<SocketAddress> lookUp(const QString& host, quint16 port, bool numericOnly);

    // A new TCP socket of `family`; None when the system refuses one.
    static qintptr open(int family);
    static void close(qintptr socket);
    // Calls on the socket return at once instead of waiting (and off Windows, a program started
    // later does not inherit it).
    static bool makeNonBlocking(qintptr socket);
    // Every write goes out at once, in one segment (TCP_NODELAY).
    static void setNoDelay(qintptr socket);
    static void setKeepAlive(qintptr socket, const KeepAlive& keepAlive);

    // Starts a connect: true when connected at once; else lastError() tells whether it is under
    // way (inProgress) or failed.
    static bool connect(qintptr socket, const SocketAddress& address);
    // How a connect that was under way ended, once the socket is writable: 0 when it connected,
    // else the system's code.
    static int connectResult(qintptr socket);
    // What was sent or received: a count, 0 from receive when the other side closed, -1 on an
    // error (lastError()).
    static qint64 send(qintptr socket, const char* data, qint64 size);
    static qint64 receive(qintptr socket, char* buffer, qint64 size);
    // A connection waiting on the listening `socket` taken, or None (lastError()); `peer` gets
    // the other end's address as numbers ("127.0.0.1", "::1").
    static qintptr accept(qintptr socket, QString& peer);

    // Ends both directions at once, so that a call blocked on the socket in another thread
    // returns with an error; the socket stays open until it is closed.
    static void shutDown(qintptr socket);

    static int lastError();
    // The call would have had to wait (non-blocking socket).
    static bool wouldBlock(int code);
    // A connect is under way.
    static bool inProgress(int code);
    // The code as the log says it: the system's message; on Windows "socket error <code>".
    static QString errorText(int code);
};
