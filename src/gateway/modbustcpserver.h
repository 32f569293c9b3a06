#pragma once

#include "base/modbusgatewaysettings.h"
#include "gateway/modbusanswer.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>

class LogThrottle;
class QSocketNotifier;
class QTimer;
struct _modbus;
struct _modbus_mapping_t;

// The collector's Modbus TCP server: other systems read the terminal's register map from the
// collector's image, at the terminal's addresses with its unit id, and may write its command
// register where allowed. Every request is decided by decideModbusRequest; libmodbus answers it
// (the reply or the exception, with the request's transaction). Everything runs in the event loop
// of the collector's thread: the sockets are non-blocking, watched by socket notifiers, and a
// request is handed to libmodbus only once it has arrived whole, so no call waits for a client.
//
// A client that breaks the framing (a protocol id other than 0, a length outside 2..254) is
// closed; so is one silent for IdleTimeout seconds. A command write is carried out one at a time
// through the collector's command sender and answered with its result: the echo once the terminal
// acknowledged it, exception 4 when it was given up, 6 while another command is being sent.
class ModbusTcpServer : public QObject {
    Q_OBJECT

public:
    // Starts a command on the terminal for the client at `clientAddress` (the trail names it):
    // false when the command sender is busy with another or the command could not be recorded.
    using CommandStarter = std::function<bool(qint32 commandCode, const QString& clientAddress)>;
    using LogSink = std::function<void(const QString& text)>;

    struct Counters {
        int clients = 0;
        quint64 requests = 0;
        quint64 exceptions = 0;
        quint64 closedClients = 0; // closed for their framing, their silence or the limit
    };

    ModbusTcpServer(GatewaySource& source, ModbusGatewaySettings settings, LogSink log,
                    QObject* parent = nullptr);
    ~ModbusTcpServer() override;

    // Listens on the settings' address and port; false with `error` said when it cannot.
    bool listen(QString& error);
    const ModbusGatewaySettings& settings() const { return m_settings; }
    void setCommandStarter(CommandStarter starter) { m_startCommand = std::move(starter); }
    const Counters& counters() const { return m_counters; }

public slots:
    // The command a client's write started ended: acknowledged by the terminal, or given up.
    void commandEnded(bool completed);

signals:
    // A client asked for the inputs or outputs.
    void ioAsked();
    // Clients came or went, or a request was answered.
    void countersChanged();

private:
    struct Client {
        qintptr socket = -1;
        QString peer;
        QSocketNotifier* notifier = nullptr;
        QTimer* idle = nullptr;
        QByteArray buffer;
        QByteArray waitingRequest; // a command write waiting for the terminal
    };

    void acceptClients();
    void readClient(qintptr socket);
    // Handles the whole requests in the client's buffer; false when the client was closed.
    bool serveBuffered(Client& client);
    // One whole request (MBAP header and PDU); false when the client must be closed.
    bool serve(Client& client, const QByteArray& request);
    bool reply(Client& client, const QByteArray& request, const ModbusDecision& decision);
    bool replyException(Client& client, const QByteArray& request, ModbusException code);
    // Sends what `send` makes libmodbus send to the client; false when the client was closed.
    bool answer(Client& client, const std::function<int()>& send);
    void closeClient(qintptr socket, const QString& why);

    GatewaySource& m_source;
    ModbusGatewaySettings m_settings;
    LogSink m_log;
    // Clients closed or refused are a peer's doing, at its pace.
    LogThrottle* m_throttle;
    CommandStarter m_startCommand;
    _modbus* m_context = nullptr;
    _modbus_mapping_t* m_mapping = nullptr;
    qintptr m_listening = -1;
    QSocketNotifier* m_accept = nullptr;
    std::map<qintptr, std::unique_ptr<Client>> m_clients;
    // The client whose write is being carried out; -1 when none.
    qintptr m_commandClient = -1;
    QTimer* m_commandGuard;
    Counters m_counters;
    bool m_atLimitSaid = false;
};
