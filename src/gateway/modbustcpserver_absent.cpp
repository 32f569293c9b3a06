// A build without libmodbus (the Windows cross build) has no Modbus TCP server: switched on in
// kdm.ini, it says so in the log and the collector goes on without it.
#include "gateway/modbustcpserver.h"

#include "base/logthrottle.h"

#include <QTimer>

ModbusTcpServer::ModbusTcpServer(GatewaySource& source, ModbusGatewaySettings settings, LogSink log,
                                 QObject* parent)
    : QObject(parent)
    , m_source(source)
    , m_settings(std::move(settings))
    , m_log(std::move(log))
    , m_throttle(new LogThrottle(m_log, this))
    , m_commandGuard(new QTimer(this)) {}

ModbusTcpServer::~ModbusTcpServer() = default;

bool ModbusTcpServer::listen(QString& error) {
    error = QStringLiteral("this build has no Modbus TCP server (built without libmodbus)");
    return false;
}

void ModbusTcpServer::commandEnded(bool) {}
