#pragma once

#include "link/transport/hostlookup.h"
#include "link/transport/tcpaddress.h"
#include "link/transport/terminalline.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QString>

class QSocketNotifier;
class QTimer;

// The line to the terminal through a serial device server in raw TCP mode: the same Modbus RTU
// frames, carried unchanged over one TCP connection. Written on the platform's sockets (there is
// no network module in every Qt the program is built with) and driven by socket notifiers in the
// event loop of the owning thread, so nothing ever blocks it and received bytes need no locking.
//
// Opening starts a non-blocking connect with a time limit. A server given by name is looked up on
// a thread of its own first, within the same limit, so a slow or absent name server never holds
// the windows either. The first opening after start-up, or
// after the connection worked, counts as open at once, and a frame written meanwhile waits for the
// connection (a frame older than a reply's timeout is dropped instead). After a failed attempt or
// a lost connection the server is tried again in the background: Open reports false until a
// connection is made, and the next Open then succeeds, so a server that is down never makes the
// status flicker and is taken back as soon as it answers.
//
// A connection refused, timed out or lost while the port counts as open is reported once through
// portLost, as an unplugged adapter is. Keep-alive is on, so a server that vanished without a word
// is seen while the line is idle; TCP_NODELAY sends every frame at once, in one segment.
class TcpRtuPort : public TerminalLine {
    Q_OBJECT
public:
    // Serial device servers hold received bytes for 5 to 50 ms before they send them on; twice
    // that covers a server at its slowest.
    static constexpr int PacketPauseMs = 100;
    // How long a connect may take before the attempt counts as failed.
    static constexpr int DefaultConnectTimeoutMs = 3000;

    explicit TcpRtuPort(QObject* parent = nullptr);
    ~TcpRtuPort() override;

    // The server the line was last opened to.
    const TcpAddress& address() const { return m_address; }
    // How long the lookup of a name and the connect may take together.
    void setConnectTimeout(int milliseconds) { m_connectTimeoutMs = milliseconds; }
    // Who looks names up (the system's name service unless a test says otherwise).
    void setResolver(HostLookup::Resolver resolver) { m_resolver = std::move(resolver); }

    // Connects to the server `line` names ("tcp://host:port" or "host:port"); a line that names no
    // server fails at once. Another address than the last forgets how the last one fared.
    // `baudRate` and `lineFlags` do not apply to a TCP line (the server's own serial side sets the
    // speed).
    bool Open(const QString& line, qint32 baudRate, quint8 lineFlags) override;
    void Close() override;
    // Queues the byte; the frame goes out in one segment when the event loop runs next.
    bool SendByte(quint8 b) override;
    bool IsOpen() const override;
    void ReadPending() override;
    int packetPauseMs() const override { return PacketPauseMs; }
    // The reason of the last failed attempt in the system's words.
    QString openFailure() const override { return IsOpen() ? QString() : m_openError; }

    // Why the last attempt failed or the connection was lost; empty while all is well.
    QString openError() const { return m_openError; }
    // A connection is made and ready (opened or waiting for the next Open).
    bool isConnected() const { return m_state == State::Open || m_state == State::Ready; }

private:
    enum class State {
        Closed,
        Connecting, // lookup or connect under way; counts as open when m_optimistic
        Ready,      // connected in the background, waiting for the next Open
        Open,
    };

    void setAddress(const TcpAddress& address);
    bool startConnect();
    void lookupFinished();
    // Starts the connect to the next found address; the reason when it failed at once.
    QString connectNext();
    // The attempt on one address failed: the next one is tried, else the attempt has failed.
    void addressFailed(const QString& why);
    QString connectSocket(qintptr s, const SocketAddress& address);
    void closeSocket();
    void connectFinished();
    // The connection is made: open at once when the port counts as open, else ready for the
    // next Open.
    void connected();
    void connectFailed(const QString& why);
    // Writes the failure to the link's log category when it is news: the first one after a
    // connection or another address, or another reason than the last.
    void reportConnectFailure(const QString& why) const;
    void readAvailable();
    void flush();
    void lose(const QString& why);
    void release();
    QString socketError(int code) const;

    TcpAddress m_address;
    int m_connectTimeoutMs = DefaultConnectTimeoutMs;
    State m_state = State::Closed;
    bool m_optimistic = false;
    // The last attempt failed or the connection was lost: the next ones run in the background.
    bool m_failedBefore = false;
    qintptr m_socket = -1;
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
    QTimer* m_connectTimer;
    HostLookup::Resolver m_resolver = &HostLookup::resolve;
    QFutureWatcher<HostLookupResult>* m_lookup = nullptr;
    // The addresses of the server not tried yet in this attempt.
    QList<SocketAddress> m_untried;
    QString m_openError;

    // Bytes written but not yet sent, and since when (a frame waiting for the connection).
    QByteArray m_out;
    QElapsedTimer m_outSince;
    bool m_flushPosted = false;
};
