#include "link/transport/tcprtuport.h"

#include "link/linklog.h"
#include "platform/nativesocket.h"

#include <QSocketNotifier>
#include <QTimer>

namespace {

// A frame that waited longer than this for the connection has outlived its reply's timeout (95
// ms): sent late, its reply would be taken for the next request's.
constexpr qint64 StaleFrameMs = 80;
// The poll cycle writes a frame byte by byte in one go; a pause this long starts a new frame.
constexpr qint64 NewFrameGapMs = 50;
// Keep-alive: the first probe after 5 idle seconds, then one every 2; the connection counts as
// lost after the third unanswered one, or when data is not acknowledged for 10 s (a server that
// vanished while frames were in flight is otherwise seen only after minutes of retransmission).
constexpr NativeSocket::KeepAlive LineKeepAlive{
    .idleS = 5, .intervalS = 2, .probes = 3, .userTimeoutMs = 10000};

} // namespace

TcpRtuPort::TcpRtuPort(QObject* parent)
    : TerminalLine(parent)
    , m_connectTimer(new QTimer(this)) {
    m_connectTimer->setSingleShot(true);
    connect(m_connectTimer, &QTimer::timeout, this, [this] {
        connectFailed(QStringLiteral("no connection within %1 ms").arg(m_connectTimeoutMs));
    });
}

TcpRtuPort::~TcpRtuPort() {
    release();
}

void TcpRtuPort::setAddress(const TcpAddress& address) {
    if (address == m_address)
        return;
    release();
    m_address = address;
    m_failedBefore = false;
    m_openError.clear();
}

bool TcpRtuPort::Open(const QString& line, qint32 baudRate, quint8 lineFlags) {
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

bool TcpRtuPort::startConnect() {
    // The reason of the last failure stays until a connection is made.
    if (m_address.host.isEmpty() || m_address.port == 0) {
        m_openError = QStringLiteral("no server address");
        m_failedBefore = true;
        return false;
    }
    if (!NativeSocket::startNetwork()) {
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
    connect(m_lookup, &QFutureWatcherBase::finished, this, &TcpRtuPort::lookupFinished);
    m_lookup->setFuture(HostLookup::start(m_address, m_resolver));
    return true;
}

void TcpRtuPort::lookupFinished() {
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

QString TcpRtuPort::connectNext() {
    QString why;
    while (!m_untried.isEmpty()) {
        const SocketAddress address = m_untried.takeFirst();
        const qintptr s = NativeSocket::open(address.family);
        if (s == NativeSocket::None) {
            why = socketError(NativeSocket::lastError());
            continue;
        }
        why = connectSocket(s, address);
        if (why.isEmpty())
            return {};
        closeSocket();
    }
    return why;
}

QString TcpRtuPort::connectSocket(qintptr s, const SocketAddress& address) {
    m_socket = s;
    NativeSocket::makeNonBlocking(s);
    NativeSocket::setNoDelay(s);
    NativeSocket::setKeepAlive(s, LineKeepAlive);
    const bool connectedAtOnce = NativeSocket::connect(s, address);
    const int code = connectedAtOnce ? 0 : NativeSocket::lastError();

    m_readNotifier = new QSocketNotifier(s, QSocketNotifier::Read, this);
    m_readNotifier->setEnabled(false);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &TcpRtuPort::readAvailable);
    m_writeNotifier = new QSocketNotifier(s, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &TcpRtuPort::connectFinished);

    if (!connectedAtOnce && !NativeSocket::inProgress(code))
        return socketError(code);
    m_state = State::Connecting;
    if (connectedAtOnce)
        connected();
    else
        m_writeNotifier->setEnabled(true);
    return {};
}

void TcpRtuPort::connectFinished() {
    if (m_state != State::Connecting)
        return;
    const int code = NativeSocket::connectResult(m_socket);
    if (code != 0) {
        addressFailed(socketError(code));
        return;
    }
    connected();
}

void TcpRtuPort::connected() {
    m_connectTimer->stop();
    m_writeNotifier->setEnabled(false);
    m_readNotifier->setEnabled(true);
    m_failedBefore = false;
    m_openError.clear();
    qCInfo(lcLink) << "Connected to" << m_address.text();
    if (!m_optimistic) {
        m_state = State::Ready;
        // Taken at the next Open: whoever waits for the line may open it now.
        emit mayOpenNow();
        return;
    }
    m_state = State::Open;
    if (!m_out.isEmpty() && m_outSince.elapsed() > StaleFrameMs)
        m_out.clear();
    flush();
}

void TcpRtuPort::addressFailed(const QString& why) {
    closeSocket();
    const QString next = connectNext();
    if (m_socket == NativeSocket::None)
        connectFailed(next.isEmpty() ? why : next);
}

void TcpRtuPort::connectFailed(const QString& why) {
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

void TcpRtuPort::reportConnectFailure(const QString& why) const {
    // The poll cycle tries again at every tick while the server is down: the same reason again
    // is no news.
    if (m_failedBefore && why == m_openError)
        return;
    qCInfo(lcLink) << "Cannot connect to" << m_address.text() << ":" << why;
}

void TcpRtuPort::Close() {
    release();
}

void TcpRtuPort::release() {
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

void TcpRtuPort::closeSocket() {
    delete m_readNotifier;
    m_readNotifier = nullptr;
    delete m_writeNotifier;
    m_writeNotifier = nullptr;
    if (m_socket != NativeSocket::None)
        NativeSocket::close(m_socket);
    m_socket = NativeSocket::None;
}

bool TcpRtuPort::IsOpen() const {
    return m_state == State::Open || (m_state == State::Connecting && m_optimistic);
}

bool TcpRtuPort::SendByte(quint8 b) {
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

void TcpRtuPort::flush() {
    if (m_state != State::Open)
        return;
    while (!m_out.isEmpty()) {
        const qint64 sent = NativeSocket::send(m_socket, m_out.constData(), m_out.size());
        if (sent > 0) {
            m_out.remove(0, qsizetype(sent));
            continue;
        }
        const int code = NativeSocket::lastError();
        if (sent < 0 && NativeSocket::wouldBlock(code)) {
            // A few bytes never fill the socket's buffer unless the server stopped reading.
            lose(QStringLiteral("the server takes no more data"));
            return;
        }
        lose(socketError(code));
        return;
    }
}

void TcpRtuPort::ReadPending() {
    if (m_state == State::Open)
        readAvailable();
}

void TcpRtuPort::readAvailable() {
    if (m_state != State::Open && m_state != State::Ready)
        return;
    char buffer[512];
    QByteArray received;
    for (;;) {
        const qint64 got = NativeSocket::receive(m_socket, buffer, qint64(sizeof buffer));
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
        const int code = NativeSocket::lastError();
        if (NativeSocket::wouldBlock(code))
            break;
        deliverReceived(received);
        lose(socketError(code));
        return;
    }
    deliverReceived(received);
}

void TcpRtuPort::lose(const QString& why) {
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

QString TcpRtuPort::socketError(int code) const {
    return NativeSocket::errorText(code);
}
