/*
 * Serves Modbus TCP clients from the collector's image through libmodbus. A non-blocking listening
 * socket accepts clients up to MaxClients; each client's bytes collect in a buffer that
 * serveBuffered cuts into MBAP frames, and serve answers each frame with decideModbusRequest's
 * verdict. All clients share one libmodbus context and one register mapping, and answer points the
 * context at one client's socket for each reply. A command write holds back its client's later
 * requests until commandEnded or the command guard answers it. Only one client's command may wait
 * at a time.
 */
#include "gateway/modbustcpserver.h"

#include "base/logthrottle.h"
#include "commands/commandword.h"
#include "platform/nativesocket.h"

#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QTimer>

#include <modbus.h>

#include <cerrno>
#include <cstring>

Q_LOGGING_CATEGORY(lcGateway, "kdm.gateway")

namespace {

// MBAP header: transaction id, protocol id, length (of unit id and PDU), unit id.
constexpr int HeaderSize = 7;
constexpr int MinLength = 2;   // unit id and function code
constexpr int MaxLength = 254; // unit id and the longest PDU (253 bytes)
// A terminal that takes longer than this to finish a command gets the client exception 0x0B.
constexpr int CommandGuardMs = 30'000;
// The registers the mapping spans: the weight up to the counters.
constexpr int MappedRegisters = TerminalMap::CountersRegister + TerminalMap::CountersQuantity;

int field(const QByteArray& bytes, int at) {
    // Reads a big-endian header field: bytes 0x00, 0x06 at `at` give 6.
    return (int(quint8(bytes[at])) << 8) | int(quint8(bytes[at + 1]));
}

const uint8_t* raw(const QByteArray& bytes) {
    return reinterpret_cast<const uint8_t*>(bytes.constData());
}

} // namespace

ModbusTcpServer::ModbusTcpServer(GatewaySource& source, ModbusGatewaySettings settings, LogSink log,
                                 QObject* parent)
    : QObject(parent)
    , m_source(source)
    , m_settings(std::move(settings))
    , m_log(std::move(log))
    , m_throttle(new LogThrottle(m_log, this))
    , m_commandGuard(new QTimer(this)) {
    // The guard answers a client whose command the terminal never ends. Once it has fired,
    // m_commandClient is -1, so a late commandEnded answers nobody.
    m_commandGuard->setSingleShot(true);
    m_commandGuard->setInterval(CommandGuardMs);
    connect(m_commandGuard, &QTimer::timeout, this, [this] {
        auto it = m_clients.find(m_commandClient);
        m_commandClient = -1;
        if (it == m_clients.end())
            return;
        Client& client = *it->second;
        const QByteArray request = std::exchange(client.waitingRequest, {});
        client.idle->start();
        // Buffered requests are served only if the exception was sent; otherwise the client is
        // already closed.
        if (replyException(client, request, ModbusException::GatewayTargetFailedToRespond))
            serveBuffered(client);
    });
}

ModbusTcpServer::~ModbusTcpServer() {
    // Clients are closed without a reason here, so they are neither counted nor logged as closed.
    while (!m_clients.empty())
        closeClient(m_clients.begin()->first, {});
    if (m_listening != NativeSocket::None)
        NativeSocket::close(m_listening);
    if (m_mapping)
        modbus_mapping_free(m_mapping);
    if (m_context) {
        // The context names no client socket when it is freed.
        modbus_set_socket(m_context, -1);
        modbus_free(m_context);
    }
}

bool ModbusTcpServer::listen(QString& error) {
    // A repeated call starts from a fresh context but keeps the mapping made by an earlier call.
    if (m_context) {
        modbus_free(m_context);
        m_context = nullptr;
    }
    const QByteArray address = m_settings.Address.toLatin1();
    m_context = modbus_new_tcp(address.constData(), m_settings.Port);
    // Coils and discrete inputs start at IoStart with IoQuantity entries each. Holding registers
    // run from address 0 to the end of the counters, and there are no input registers.
    if (!m_mapping)
        m_mapping = modbus_mapping_new_start_address(TerminalMap::IoStart, TerminalMap::IoQuantity,
                                                     TerminalMap::IoStart, TerminalMap::IoQuantity,
                                                     0, MappedRegisters, 0, 0);
    if (!m_context || !m_mapping) {
        error = QStringLiteral("out of memory");
        return false;
    }
    // libmodbus binds and listens, with MaxClients as the listen backlog.
    const int socket = modbus_tcp_listen(m_context, m_settings.MaxClients);
    if (socket < 0) {
        error = QString::fromLocal8Bit(modbus_strerror(errno));
        return false;
    }
    m_listening = socket;
    // The socket is non-blocking so acceptClients can drain every pending connection and stop at
    // the first empty accept.
    NativeSocket::makeNonBlocking(m_listening);
    m_accept = new QSocketNotifier(m_listening, QSocketNotifier::Read, this);
    connect(m_accept, &QSocketNotifier::activated, this, &ModbusTcpServer::acceptClients);
    return true;
}

void ModbusTcpServer::acceptClients() {
    for (;;) {
        QString peer;
        const qintptr socket = NativeSocket::accept(m_listening, peer);
        if (socket == NativeSocket::None)
            return;
        NativeSocket::makeNonBlocking(socket);
        NativeSocket::setNoDelay(socket);
        // Past the limit, the connection is accepted and closed at once. The refusal is logged
        // only once, until a later close brings the count back under the limit.
        if (int(m_clients.size()) >= m_settings.MaxClients) {
            NativeSocket::close(socket);
            ++m_counters.closedClients;
            if (!std::exchange(m_atLimitSaid, true))
                m_throttle->write(
                    QStringLiteral("limit"),
                    QStringLiteral("Modbus TCP: client %1 refused: %2 clients are served "
                                   "already")
                        .arg(peer)
                        .arg(m_settings.MaxClients));
            continue;
        }
        auto client = std::make_unique<Client>();
        client->socket = socket;
        client->peer = peer;
        client->notifier = new QSocketNotifier(socket, QSocketNotifier::Read, this);
        // The slots capture the socket, not the Client, so a signal arriving after closing finds
        // no entry and does nothing.
        connect(client->notifier, &QSocketNotifier::activated, this,
                [this, socket] { readClient(socket); });
        client->idle = new QTimer(this);
        client->idle->setSingleShot(true);
        client->idle->setInterval(m_settings.IdleTimeout * 1000);
        connect(client->idle, &QTimer::timeout, this, [this, socket] {
            closeClient(socket, QStringLiteral("silent for %1 s").arg(m_settings.IdleTimeout));
        });
        // The idle clock starts at connection and restarts on each read and whenever a waiting
        // command is answered.
        client->idle->start();
        qCDebug(lcGateway) << "client" << peer << "connected";
        m_clients.emplace(socket, std::move(client));
        m_counters.clients = int(m_clients.size());
        emit countersChanged();
    }
}

void ModbusTcpServer::readClient(qintptr socket) {
    auto it = m_clients.find(socket);
    if (it == m_clients.end())
        return;
    Client& client = *it->second;
    char chunk[1024];
    for (;;) {
        const qint64 got = NativeSocket::receive(socket, chunk, sizeof(chunk));
        // Zero bytes means the peer closed the connection; it is closed without a reason and so is
        // not counted.
        if (got == 0) {
            closeClient(socket, {});
            return;
        }
        if (got < 0) {
            const int code = NativeSocket::lastError();
            // Nothing more to read for now: the socket is drained.
            if (NativeSocket::wouldBlock(code))
                break;
            closeClient(socket, NativeSocket::errorText(code));
            return;
        }
        client.buffer.append(chunk, got);
        // A request is at most 260 bytes: more than a few of them unread means a client that
        // sends faster than it is answered; it is read again once these are served.
        if (client.buffer.size() > 4 * (HeaderSize + MaxLength))
            break;
    }
    // The read loop stops past 4 × (7 + 254) = 1044 buffered bytes and leaves the rest in the
    // socket.
    client.idle->start();
    serveBuffered(client);
}

bool ModbusTcpServer::serveBuffered(Client& client) {
    const qintptr socket = client.socket;
    // Frames are served in order while no command waits; a waiting command leaves the rest in the
    // buffer until it is answered.
    while (client.waitingRequest.isEmpty() && client.buffer.size() >= HeaderSize) {
        const int protocol = field(client.buffer, 2);
        const int length = field(client.buffer, 4);
        // The length field counts the unit id and the PDU. With a nonzero protocol id or a length
        // outside 2..254 the next frame cannot be found, so the client is closed.
        if (protocol != 0 || length < MinLength || length > MaxLength) {
            closeClient(socket, QStringLiteral("not a Modbus TCP request (protocol %1, length %2)")
                                    .arg(protocol)
                                    .arg(length));
            return false;
        }
        // A whole frame is 6 header bytes plus `length`: a read of holding registers has length 6
        // and takes 12 bytes.
        if (client.buffer.size() < 6 + length)
            break;
        const QByteArray request = client.buffer.left(6 + length);
        client.buffer.remove(0, 6 + length);
        // false means the client was closed and `client` no longer exists, so the loop must return
        // at once.
        if (!serve(client, request))
            return false;
    }
    // While a write waits for the terminal, the client's further requests wait in its socket.
    client.notifier->setEnabled(client.waitingRequest.isEmpty());
    return true;
}

bool ModbusTcpServer::serve(Client& client, const QByteArray& request) {
    ++m_counters.requests;
    const quint8 unit = quint8(request[6]);
    const auto pdu =
        std::span<const quint8>(raw(request) + HeaderSize, size_t(request.size() - HeaderSize));
    const ModbusDecision decision =
        decideModbusRequest(m_source, unit, pdu, m_settings.mayWrite(client.peer));
    // Interest in the I/O is reported even when the read is refused. A refusal for stale I/O then
    // makes the cycle start reading them, and a retry can succeed.
    if (unit == m_source.unitId() && asksForIo(decision.function))
        emit ioAsked();
    if (decision.kind == ModbusDecision::Kind::Exception)
        return replyException(client, request, decision.exception);
    if (decision.kind == ModbusDecision::Kind::Read)
        return reply(client, request, decision);

    const QString word =
        QStringLiteral("0x%1").arg(CommandWord(decision.commandCode), 4, 16, QLatin1Char('0'));
    // Only one command may wait across all clients. A missing or refusing starter is answered
    // Server Device Busy (0x06).
    if (m_commandClient != -1 || !m_startCommand ||
        !m_startCommand(decision.commandCode, client.peer)) {
        m_log(QStringLiteral("Modbus TCP: command word %1 from %2 refused: another command is "
                             "being sent or it cannot be recorded")
                  .arg(word, client.peer));
        return replyException(client, request, ModbusException::ServerDeviceBusy);
    }
    m_log(QStringLiteral("Modbus TCP: command word %1 from %2 sent to the terminal")
              .arg(word, client.peer));
    // The request is kept so it can be echoed when the terminal ends the command; its presence
    // also stops serveBuffered from serving this client.
    client.waitingRequest = request;
    m_commandClient = client.socket;
    m_commandGuard->start();
    // Waiting for the terminal is not the client's silence.
    client.idle->stop();
    return true;
}

void ModbusTcpServer::commandEnded(bool completed) {
    if (m_commandClient == -1)
        return; // a window's or an alarm's command
    m_commandGuard->stop();
    auto it = m_clients.find(std::exchange(m_commandClient, -1));
    if (it == m_clients.end())
        return;
    Client& client = *it->second;
    const QByteArray request = std::exchange(client.waitingRequest, {});
    client.idle->start();
    m_log(QStringLiteral("Modbus TCP: command of %1 %2")
              .arg(client.peer, completed ? QStringLiteral("acknowledged by the terminal")
                                          : QStringLiteral("given up")));
    // The echo has kind Command, so reply fills no mapping values and libmodbus simply echoes the
    // write request.
    ModbusDecision echo;
    echo.kind = ModbusDecision::Kind::Command;
    // A command given up is answered Server Device Failure (0x04).
    const bool open = completed
                          ? reply(client, request, echo)
                          : replyException(client, request, ModbusException::ServerDeviceFailure);
    if (open)
        serveBuffered(client);
}

bool ModbusTcpServer::reply(Client& client, const QByteArray& request,
                            const ModbusDecision& decision) {
    const TerminalData& data = m_source.data();
    if (decision.kind == ModbusDecision::Kind::Read) {
        // Only the requested addresses are refreshed from the image, right before libmodbus builds
        // the reply from the mapping; a register holdingRegister has no value for reads as 0.
        for (int a = decision.start; a < decision.start + decision.quantity; ++a) {
            switch (decision.function) {
            case 1:
                m_mapping->tab_bits[a] = (data.OutputBits >> a) & 1;
                break;
            case 2:
                m_mapping->tab_input_bits[a] = (data.InputBits >> a) & 1;
                break;
            default:
                m_mapping->tab_registers[a] = holdingRegister(data, a).value_or(0);
                break;
            }
        }
    }
    // libmodbus writes a write's value into the mapping before it echoes the request: the command
    // register there is scratch, never read.
    return answer(client,
                  [&] { return modbus_reply(m_context, raw(request), request.size(), m_mapping); });
}

bool ModbusTcpServer::replyException(Client& client, const QByteArray& request,
                                     ModbusException code) {
    ++m_counters.exceptions;
    return answer(client,
                  [&] { return modbus_reply_exception(m_context, raw(request), unsigned(code)); });
}

bool ModbusTcpServer::answer(Client& client, const std::function<int()>& send) {
    // libmodbus answers on the socket its context names: this client's, for this one call.
    modbus_set_socket(m_context, int(client.socket));
    // A negative result means the send failed. The client is then closed, and false tells callers
    // not to touch it again.
    const int sent = send();
    modbus_set_socket(m_context, -1);
    emit countersChanged();
    if (sent < 0) {
        closeClient(client.socket, QStringLiteral("the answer could not be sent"));
        return false;
    }
    return true;
}

void ModbusTcpServer::closeClient(qintptr socket, const QString& why) {
    auto it = m_clients.find(socket);
    if (it == m_clients.end())
        return;
    // The Client is moved out and erased first, so a lookup made while it closes no longer finds
    // it; it is destroyed on return.
    std::unique_ptr<Client> client = std::move(it->second);
    m_clients.erase(it);
    if (m_commandClient == socket)
        m_commandClient = -1; // the command goes on; its end is answered to nobody
    if (!why.isEmpty()) {
        ++m_counters.closedClients;
        // A client may come back to be closed again at its own pace.
        m_throttle->write(
            QStringLiteral("closed"),
            QStringLiteral("Modbus TCP: client %1 closed: %2").arg(client->peer, why));
    }
    // This may run inside the notifier's own signal: it goes once that has returned.
    client->notifier->setEnabled(false);
    client->notifier->deleteLater();
    client->idle->stop();
    client->idle->deleteLater();
    NativeSocket::close(socket);
    m_counters.clients = int(m_clients.size());
    // Once the count is below the limit, the next refusal is logged again.
    if (int(m_clients.size()) < m_settings.MaxClients)
        m_atLimitSaid = false;
    emit countersChanged();
}
