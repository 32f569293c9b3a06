#include "link/transport/lineport.h"

#include "link/transport/tcpaddress.h"
#include "link/transport/tcprtuport.h"

LinePort::LinePort(TerminalLine* serial, QObject* parent)
    : TerminalLine(parent)
    , m_serial(serial)
    , m_tcp(new TcpRtuPort(this))
    , m_current(serial) {
    m_serial->setParent(this);
    adopt(m_serial);
    adopt(m_tcp);
}

LinePort::~LinePort() = default;

void LinePort::adopt(TerminalLine* port) {
    // Only the transport in use speaks for the line; one set aside may still report the end of
    // a connection it was making.
    connect(port, &TerminalLine::byteReceived, this, [this, port](quint8 b) {
        if (port == m_current)
            emit byteReceived(b);
    });
    connect(port, &TerminalLine::portLost, this, [this, port] {
        if (port == m_current)
            emit portLost();
    });
    connect(port, &TerminalLine::mayOpenNow, this, [this, port] {
        if (port == m_current)
            emit mayOpenNow();
    });
}

bool LinePort::Open(const QString& line, qint32 baudRate, quint8 lineFlags) {
    TerminalLine* next = TcpAddress::isAddress(line) ? static_cast<TerminalLine*>(m_tcp) : m_serial;
    if (next != m_current) {
        m_current->Close();
        m_current = next;
    }
    return m_current->Open(line, baudRate, lineFlags);
}

void LinePort::Close() {
    m_current->Close();
}

bool LinePort::SendByte(quint8 b) {
    return m_current->SendByte(b);
}

bool LinePort::IsOpen() const {
    return m_current->IsOpen();
}

void LinePort::ReadPending() {
    m_current->ReadPending();
}

int LinePort::packetPauseMs() const {
    return m_current->packetPauseMs();
}

QString LinePort::openFailure() const {
    return m_current->openFailure();
}
