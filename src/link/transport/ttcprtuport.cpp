#include "link/transport/ttcprtuport.h"

#include "link/linklog.h"

#include <QSocketNotifier>
#include <QTimer>

#ifdef Q_OS_WIN
// winsock2.h first: the other two build on its types.
#include <winsock2.h>

#include <mstcpip.h>
#include <ws2tcpip.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

// A frame that waited longer than this for the connection has outlived its reply's timeout (95
// ms): sent late, its reply would be taken for the next request's.
constexpr qint64 StaleFrameMs = 80;
// The poll cycle writes a frame byte by byte in one go; a pause this long starts a new frame.
constexpr qint64 NewFrameGapMs = 50;
// Keep-alive: the first probe after this many idle seconds, then one every interval; the
// connection counts as lost after the last unanswered one.
constexpr int KeepAliveIdleS = 5;
constexpr int KeepAliveIntervalS = 2;
[[maybe_unused]] constexpr int KeepAliveProbes = 3;
// Data not acknowledged this long means the server is gone (a server that vanished while frames
// were in flight is otherwise seen only after minutes of retransmission).
[[maybe_unused]] constexpr unsigned UserTimeoutMs = 10000;

#ifdef Q_OS_WIN
using NativeSocket = SOCKET;
constexpr qintptr NoSocket = qintptr(INVALID_SOCKET);

bool startNetwork() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}
int lastError() {
    return WSAGetLastError();
}
bool wouldBlock(int code) {
    return code == WSAEWOULDBLOCK;
}
bool inProgress(int code) {
    return code == WSAEWOULDBLOCK || code == WSAEINPROGRESS;
}
void closeNativeSocket(qintptr s) {
    ::closesocket(NativeSocket(s));
}
bool makeNonBlocking(qintptr s) {
    u_long on = 1;
    return ::ioctlsocket(NativeSocket(s), FIONBIO, &on) == 0;
}
void setKeepAlive(qintptr s) {
    tcp_keepalive values{};
    values.onoff = 1;
    values.keepalivetime = KeepAliveIdleS * 1000;
    values.keepaliveinterval = KeepAliveIntervalS * 1000;
    DWORD returned = 0;
    ::WSAIoctl(NativeSocket(s), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned,
               nullptr, nullptr);
}
constexpr int SendFlags = 0;
#else
using NativeSocket = int;
constexpr qintptr NoSocket = -1;

bool startNetwork() {
    return true;
}
int lastError() {
    return errno;
}
bool wouldBlock(int code) {
    return code == EAGAIN || code == EWOULDBLOCK;
}
bool inProgress(int code) {
    return code == EINPROGRESS;
}
void closeNativeSocket(qintptr s) {
    ::close(int(s));
}
bool makeNonBlocking(qintptr s) {
    const int flags = ::fcntl(int(s), F_GETFL, 0);
    return flags >= 0 && ::fcntl(int(s), F_SETFL, flags | O_NONBLOCK) == 0 &&
           ::fcntl(int(s), F_SETFD, FD_CLOEXEC) == 0;
}
void setKeepAlive(qintptr s) {
    const int on = 1;
    ::setsockopt(int(s), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(int(s), IPPROTO_TCP, TCP_KEEPIDLE, &KeepAliveIdleS, sizeof KeepAliveIdleS);
    ::setsockopt(int(s), IPPROTO_TCP, TCP_KEEPINTVL, &KeepAliveIntervalS,
                 sizeof KeepAliveIntervalS);
    ::setsockopt(int(s), IPPROTO_TCP, TCP_KEEPCNT, &KeepAliveProbes, sizeof KeepAliveProbes);
    ::setsockopt(int(s), IPPROTO_TCP, TCP_USER_TIMEOUT, &UserTimeoutMs, sizeof UserTimeoutMs);
}
constexpr int SendFlags = MSG_NOSIGNAL;
#endif

void setNoDelay(qintptr s) {
    const int on = 1;
    ::setsockopt(NativeSocket(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                 sizeof on);
#ifdef Q_OS_WIN
    const BOOL keepAlive = TRUE;
    ::setsockopt(NativeSocket(s), SOL_SOCKET, SO_KEEPALIVE,
                 reinterpret_cast<const char*>(&keepAlive), sizeof keepAlive);
#endif
}

} // namespace

TTcpRtuPort::TTcpRtuPort(QObject* parent)
    : TerminalLine(parent)
    , m_connectTimer(new QTimer(this)) {
    m_connectTimer->setSingleShot(true);
    connect(m_connectTimer, &QTimer::timeout, this, [this] {
        connectFailed(QStringLiteral("no connection within %1 ms").arg(m_connectTimeoutMs));
    });
}

TTcpRtuPort::~TTcpRtuPort() {
    release();
}

void TTcpRtuPort::setAddress(const TcpAddress& address) {
    if (address == m_address)
        return;
    release();
    m_address = address;
    m_failedBefore = false;
    m_openError.clear();
}

bool TTcpRtuPort::Open(const QString& line, qint32 baudRate, quint8 lineFlags) {
    Q_UNUSED(baudRate);
    Q_UNUSED(lineFlags);
    const std::optional<TcpAddress> address = TcpAddress::parse(line);
    if (!address) {
        release();
        m_openError = QStringLiteral("no server address");
        return false;
    }
    setAddress(*address);
    switch (m_state) {
    case State::Ready:
        // Connected in the background since the last Open: taken now.
        m_state = State::Open;
        return true;
    case State::Connecting:
        // A background attempt is still under way: it ends by itself, connected or failed.
        if (!m_optimistic)
            return false;
        break;
    case State::Open:
    case State::Closed:
        break;
    }
    release();
    // The first attempt counts as open at once (a frame waits for it); later ones, after a
    // failure, only once they have succeeded.
    m_optimistic = !m_failedBefore;
    if (!startConnect())
        return false;
    if (m_state == State::Ready)
        m_state = State::Open; // connected at once, within this Open
    return IsOpen();
}

bool TTcpRtuPort::startConnect() {
    // The reason of the last failure stays until a connection is made.
    if (m_address.host.isEmpty() || m_address.port == 0) {
        m_openError = QStringLiteral("no server address");
        m_failedBefore = true;
        return false;
    }
    if (!startNetwork()) {
        m_openError = QStringLiteral("the network cannot be used");
        m_failedBefore = true;
        return false;
    }

    m_connectTimer->start(m_connectTimeoutMs);
    if (const auto numeric = HostLookup::numeric(m_address)) {
        m_untried = numeric->addresses;
        if (const QString why = connectNext(); !why.isEmpty()) {
            reportConnectFailure(why);
            release();
            m_openError = why;
            m_failedBefore = true;
            return false;
        }
        return true;
    }
    // A name: looked up away from this thread, within the connect's time limit.
    m_state = State::Connecting;
    m_lookup = new QFutureWatcher<HostLookupResult>(this);
    connect(m_lookup, &QFutureWatcherBase::finished, this, &TTcpRtuPort::lookupFinished);
    m_lookup->setFuture(HostLookup::start(m_address, m_resolver));
    return true;
}

void TTcpRtuPort::lookupFinished() {
    if (m_state != State::Connecting || !m_lookup)
        return;
    const HostLookupResult found = m_lookup->result();
    m_lookup->deleteLater();
    m_lookup = nullptr;
    if (!found.found()) {
        connectFailed(found.error);
        return;
    }
    m_untried = found.addresses;
    if (const QString why = connectNext(); !why.isEmpty())
        connectFailed(why);
}

QString TTcpRtuPort::connectNext() {
    QString why;
    while (!m_untried.isEmpty()) {
        const SocketAddress address = m_untried.takeFirst();
        const qintptr s = qintptr(::socket(address.family, SOCK_STREAM, IPPROTO_TCP));
        if (s == NoSocket) {
            why = socketError(lastError());
            continue;
        }
        why = connectSocket(s, address);
        if (why.isEmpty())
            return {};
        closeSocket();
    }
    return why;
}

QString TTcpRtuPort::connectSocket(qintptr s, const SocketAddress& address) {
    m_socket = s;
    makeNonBlocking(s);
    setNoDelay(s);
    setKeepAlive(s);
    const int result =
        ::connect(NativeSocket(s), reinterpret_cast<const sockaddr*>(address.bytes.constData()),
                  int(address.bytes.size()));
    const int code = result == 0 ? 0 : lastError();

    m_readNotifier = new QSocketNotifier(s, QSocketNotifier::Read, this);
    m_readNotifier->setEnabled(false);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &TTcpRtuPort::readAvailable);
    m_writeNotifier = new QSocketNotifier(s, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &TTcpRtuPort::connectFinished);

    if (result != 0 && !inProgress(code))
        return socketError(code);
    m_state = State::Connecting;
    if (result == 0)
        connected();
    else
        m_writeNotifier->setEnabled(true);
    return {};
}

void TTcpRtuPort::connectFinished() {
    if (m_state != State::Connecting)
        return;
    int code = 0;
    socklen_t length = sizeof code;
    if (::getsockopt(NativeSocket(m_socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code),
                     &length) != 0)
        code = lastError();
    if (code != 0) {
        addressFailed(socketError(code));
        return;
    }
    connected();
}

void TTcpRtuPort::connected() {
    m_connectTimer->stop();
    m_writeNotifier->setEnabled(false);
    m_readNotifier->setEnabled(true);
    m_failedBefore = false;
    m_openError.clear();
    qCInfo(lcLink) << "Connected to" << m_address.text();
    if (!m_optimistic) {
        m_state = State::Ready;
        return;
    }
    m_state = State::Open;
    if (!m_out.isEmpty() && m_outSince.elapsed() > StaleFrameMs)
        m_out.clear();
    flush();
}

void TTcpRtuPort::addressFailed(const QString& why) {
    closeSocket();
    const QString next = connectNext();
    if (m_socket == NoSocket)
        connectFailed(next.isEmpty() ? why : next);
}

void TTcpRtuPort::connectFailed(const QString& why) {
    if (m_state != State::Connecting)
        return;
    const bool wasOpen = m_optimistic;
    reportConnectFailure(why);
    release();
    m_openError = why;
    m_failedBefore = true;
    // The port counted as open: to its user the line has vanished.
    if (wasOpen)
        emit portLost();
}

void TTcpRtuPort::reportConnectFailure(const QString& why) const {
    // The poll cycle tries again at every tick while the server is down: the same reason again
    // is no news.
    if (m_failedBefore && why == m_openError)
        return;
    qCInfo(lcLink) << "Cannot connect to" << m_address.text() << ":" << why;
}

void TTcpRtuPort::Close() {
    release();
}

void TTcpRtuPort::release() {
    m_connectTimer->stop();
    if (m_lookup) {
        // Its result, should it still come, is for an attempt that is over.
        m_lookup->disconnect(this);
        m_lookup->deleteLater();
        m_lookup = nullptr;
    }
    m_untried.clear();
    closeSocket();
    m_state = State::Closed;
    m_optimistic = false;
    m_out.clear();
    dropUndelivered();
}

void TTcpRtuPort::closeSocket() {
    delete m_readNotifier;
    m_readNotifier = nullptr;
    delete m_writeNotifier;
    m_writeNotifier = nullptr;
    if (m_socket != NoSocket)
        closeNativeSocket(m_socket);
    m_socket = NoSocket;
}

bool TTcpRtuPort::IsOpen() const {
    return m_state == State::Open || (m_state == State::Connecting && m_optimistic);
}

bool TTcpRtuPort::SendByte(quint8 b) {
    if (!IsOpen())
        return false;
    if (m_state == State::Connecting && !m_out.isEmpty() && m_outSince.elapsed() > NewFrameGapMs)
        m_out.clear(); // the earlier frame's exchange has ended without it
    if (m_out.isEmpty())
        m_outSince.start();
    m_out.append(char(b));
    if (m_state == State::Open && !m_flushPosted) {
        m_flushPosted = true;
        QTimer::singleShot(0, this, [this] {
            m_flushPosted = false;
            flush();
        });
    }
    return true;
}

void TTcpRtuPort::flush() {
    if (m_state != State::Open)
        return;
    while (!m_out.isEmpty()) {
        const auto sent =
            ::send(NativeSocket(m_socket), m_out.constData(), int(m_out.size()), SendFlags);
        if (sent > 0) {
            m_out.remove(0, qsizetype(sent));
            continue;
        }
        const int code = lastError();
        if (sent < 0 && wouldBlock(code)) {
            // A few bytes never fill the socket's buffer unless the server stopped reading.
            lose(QStringLiteral("the server takes no more data"));
            return;
        }
        lose(socketError(code));
        return;
    }
}

void TTcpRtuPort::ReadPending() {
    if (m_state == State::Open)
        readAvailable();
}

void TTcpRtuPort::readAvailable() {
    if (m_state != State::Open && m_state != State::Ready)
        return;
    char buffer[512];
    QByteArray received;
    for (;;) {
        const auto got = ::recv(NativeSocket(m_socket), buffer, int(sizeof buffer), 0);
        if (got > 0) {
            if (m_state == State::Open)
                received.append(buffer, qsizetype(got));
            continue; // bytes before the Open answer nothing the program asked
        }
        if (got == 0) {
            // What came before the end is a reply like any other.
            deliverReceived(received);
            lose(QStringLiteral("the server closed the connection"));
            return;
        }
        const int code = lastError();
        if (wouldBlock(code))
            break;
        deliverReceived(received);
        lose(socketError(code));
        return;
    }
    deliverReceived(received);
}

void TTcpRtuPort::lose(const QString& why) {
    if (m_state == State::Closed)
        return; // closed by a receiver of the last bytes
    const bool wasOpen = m_state == State::Open;
    qCWarning(lcLink) << "Connection to" << m_address.text() << "lost:" << why;
    release();
    m_openError = why;
    m_failedBefore = true;
    if (wasOpen)
        emit portLost();
}

QString TTcpRtuPort::socketError(int code) const {
#ifdef Q_OS_WIN
    return QStringLiteral("socket error %1").arg(code);
#else
    return QString::fromLocal8Bit(std::strerror(code));
#endif
}
