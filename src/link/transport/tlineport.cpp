#include "link/transport/tlineport.h"

#include "link/transport/tcpaddress.h"
#include "link/transport/ttcprtuport.h"

TLinePort::TLinePort(LineResolver resolveLine, SerialPort* serial, QObject* parent)
    : SerialPort(parent)
    , m_resolveLine(std::move(resolveLine))
    , m_serial(serial)
    , m_tcp(new TTcpRtuPort(this))
    , m_current(serial) {
    m_serial->setParent(this);
    adopt(m_serial);
    adopt(m_tcp);
}

TLinePort::~TLinePort() = default;

void TLinePort::adopt(SerialPort* port) {
    // Only the transport in use speaks for the line; one set aside may still report the end of
    // a connection it was making.
    connect(port, &SerialPort::byteReceived, this, [this, port](quint8 b) {
        if (port == m_current)
            emit byteReceived(b);
    });
    connect(port, &SerialPort::portLost, this, [this, port] {
        if (port == m_current)
            emit portLost();
    });
}

bool TLinePort::Open(quint32 portIndex, qint32 baudRate, quint8 lineFlags) {
    const QString line = m_resolveLine ? m_resolveLine(int(portIndex)) : QString();
    const std::optional<TcpAddress> address = TcpAddress::parse(line);
    SerialPort* next = address ? static_cast<SerialPort*>(m_tcp) : m_serial;
    if (next != m_current) {
        m_current->Close();
        m_current = next;
    }
    if (address)
        m_tcp->setAddress(*address);
    return m_current->Open(portIndex, baudRate, lineFlags);
}

void TLinePort::Close() {
    m_current->Close();
}

bool TLinePort::SendByte(quint8 b) {
    return m_current->SendByte(b);
}

bool TLinePort::IsOpen() const {
    return m_current->IsOpen();
}

void TLinePort::ReadPending() {
    m_current->ReadPending();
}

int TLinePort::packetPauseMs() const {
    return m_current->packetPauseMs();
}
