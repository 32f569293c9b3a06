#include "link/transport/tcomport.h"

#include "link/linklog.h"
#include "platform/devicewatch.h"

namespace {

constexpr quint8 ExplicitLinesFlag = 0x04;
constexpr quint8 RtsFlag = 0x01;
constexpr quint8 DtrFlag = 0x02;

} // namespace

TComPort::TComPort(QObject* parent)
    : TerminalLine(parent)
    , m_port(new QSerialPort(this))
    , m_watch(new DeviceWatch(this)) {
    connect(m_port, &QSerialPort::readyRead, this, &TComPort::readAvailable);
    connect(m_port, &QSerialPort::errorOccurred, this, &TComPort::handleError);
    connect(m_watch, &DeviceWatch::deviceMayHaveAppeared, this, &TerminalLine::mayOpenNow);
}

TComPort::~TComPort() {
    release();
}

QString TComPort::portName() const {
    return m_port->portName();
}

bool TComPort::refused(const QString& line, const PortRefusal& refusal) {
    m_refusal = refusal;
    // The poll cycle tries again while the device is gone: told once per reason, not at every
    // attempt.
    if (m_openError != m_reportedError)
        qCInfo(lcLink) << "Cannot open" << line << ":" << m_openError;
    m_reportedError = m_openError;
    // Busy is ended by the holder, which no folder shows; the rest may end with a change the
    // folder shows (the node made, its rights set, a broken device plugged in again).
    if (refusal.kind == PortRefusal::Kind::Busy)
        m_watch->stop();
    else
        m_watch->watch(line);
    return false;
}

bool TComPort::Open(const QString& line, qint32 baudRate, quint8 lineFlags) {
    release();
    m_openError.clear();
    m_refusal = {};
    m_port->setPortName(line);
    if (line.isEmpty()) {
        m_openError = QStringLiteral("no device named");
        m_refusal = explainPortRefusal(line, 0, m_openError);
        m_watch->stop();
        return false;
    }
    if (baudRate <= 0) {
        m_openError = QStringLiteral("invalid baud rate %1").arg(baudRate);
        m_refusal = {PortRefusal::Kind::Other,
                     QStringLiteral("недопустимая скорость %1 бод").arg(baudRate)};
        m_watch->stop();
        return false;
    }

    m_port->setBaudRate(baudRate);
    m_port->setDataBits(QSerialPort::Data8);
    m_port->setParity(QSerialPort::NoParity);
    m_port->setStopBits(QSerialPort::OneStop);
    m_port->setFlowControl(QSerialPort::NoFlowControl);
    if (!m_port->open(QIODevice::ReadWrite)) {
        m_openError = m_port->errorString();
        m_port->clearError();
        // The serial port keeps the words of the system's error, not its code.
        return refused(line, explainPortRefusal(line, 0, m_openError));
    }
    if (const std::optional<PortRefusal> held = holdSerialDevice(m_port->handle(), line)) {
        m_openError = QStringLiteral("held by another program");
        release();
        return refused(line, *held);
    }

    const bool explicitLines = lineFlags & ExplicitLinesFlag;
    const bool rts = !explicitLines || (lineFlags & RtsFlag);
    const bool dtr = !explicitLines || (lineFlags & DtrFlag);
    const bool linesSet = m_port->setRequestToSend(rts) && m_port->setDataTerminalReady(dtr);
    if (!linesSet) {
        // A line without modem control (a pty, some adapters) still carries data, so raising the
        // lines is best effort; states the caller asked for explicitly are not.
        if (explicitLines) {
            m_openError = m_port->errorString();
            m_refusal = explainPortRefusal(line, 0, m_openError);
            release();
            return false;
        }
        m_port->clearError();
    }

    m_reportedError.clear();
    m_watch->stop();
    // The platform does not purge on open: drop whatever the line collected while nobody listened.
    m_port->clear(QSerialPort::AllDirections);
    return m_port->isOpen();
}

void TComPort::Close() {
    release();
}

void TComPort::release() {
    dropUndelivered();
    if (!m_port->isOpen() || m_releasing)
        return;
    m_releasing = true;
    m_port->close();
    m_port->clearError();
    m_releasing = false;
}

bool TComPort::SendByte(quint8 b) {
    if (!m_port->isOpen())
        return false;
    const char c = char(b);
    if (m_port->write(&c, 1) != 1)
        return false;
    // Hand it to the driver now rather than at the next event loop pass; a vanished device shows
    // up here as a write error, which closes the port.
    m_port->flush();
    return m_port->isOpen();
}

bool TComPort::IsOpen() const {
    return m_port->isOpen();
}

void TComPort::ReadPending() {
    if (!m_port->isOpen())
        return;
    // A zero timeout only polls; bytes found are read and announced through readyRead at once.
    if (!m_port->waitForReadyRead(0) && m_port->error() == QSerialPort::TimeoutError)
        m_port->clearError();
    if (m_port->isOpen())
        readAvailable();
}

void TComPort::readAvailable() {
    deliverReceived(m_port->readAll());
}

void TComPort::handleError(QSerialPort::SerialPortError error) {
    if (error != QSerialPort::ReadError && error != QSerialPort::WriteError &&
        error != QSerialPort::ResourceError)
        return;
    if (m_releasing || !m_port->isOpen())
        return;
    qCWarning(lcLink) << "Serial port" << m_port->portName() << "lost:" << error
                      << m_port->errorString();
    release();
    emit portLost();
}
