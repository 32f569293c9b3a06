#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// The line to the terminal, seen by the framing and the poll cycle, whatever carries it: a serial
// port (TComPort, Win32ComPort) or RTU over TCP to a serial device server (TcpRtuPort); LinePort
// picks one of them by the line's name. It knows nothing of Modbus. Implementations deliver every
// received byte, in arrival order, through byteReceived on the thread that owns the object; tests
// use a fake.
class TerminalLine : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~TerminalLine() override;

    // Opens the line named `line`: a serial device ("/dev/ttyUSB0", "COM3") or a server's address
    // ("tcp://host:port"); an empty name opens nothing. A serial line runs at `baudRate`, 8N1;
    // `lineFlags` bit 2 asks for explicit modem line states: bit 0 raises RTS (else lowered), bit 1
    // raises DTR (else lowered); without bit 2 both are raised. A TCP line ignores both (the
    // server's own serial side sets them). True when the line is open.
    virtual bool Open(const QString& line, qint32 baudRate, quint8 lineFlags) = 0;
    // Closes the port; does nothing when it is not open.
    virtual void Close() = 0;
    // Hands one byte to the port for transmission; false when the port did not take it.
    virtual bool SendByte(quint8 b) = 0;
    virtual bool IsOpen() const = 0;
    // Delivers now, through byteReceived, the bytes the platform already holds for this port,
    // without waiting for the event loop to notice them: a timer that ends a reply may otherwise
    // run before the read notifier of its last bytes. Does nothing by default.
    virtual void ReadPending() {}
    // The longest pause inside one reply that this line makes, in milliseconds. 0 for a serial
    // line, whose bytes come as the terminal sends them (a reply ends after 20 ms of silence). A
    // serial device server holds bytes and sends them in packets some tens of milliseconds apart,
    // so over it a reply is completed by the length its request implies.
    virtual int packetPauseMs() const { return 0; }
    // Why the last Open failed, as the log tells it: the system's reason, in Russian where the
    // program knows it ("нет такого устройства", "устройство занято: ..."). Empty when the last
    // Open succeeded, and by default.
    virtual QString openFailure() const { return {}; }

protected:
    // Appends `bytes` behind those not handed on yet and hands them all on through byteReceived,
    // oldest first. A receiver may close the port (dropUndelivered ends the delivery) or read more
    // in a nested loop (its bytes queue behind those still pending), so the position is kept here.
    void deliverReceived(const QByteArray& bytes);
    // Forgets the bytes not handed on yet: they belong to a line that was closed.
    void dropUndelivered();

signals:
    // One received byte; emitted for every byte, oldest first.
    void byteReceived(quint8 b);
    // The port vanished while open (adapter unplugged, pty peer gone) and has been closed.
    // Emitted once per loss; a later Open may succeed again.
    void portLost();
    // A line that could not be opened may open now: its device has appeared or changed (an
    // adapter plugged in, a virtual port made, its rights set), or its server answered. Only as
    // far as the system tells it; worth a try at once, never a promise.
    void mayOpenNow();

private:
    QByteArray m_undelivered;
    qsizetype m_next = 0;
    bool m_delivering = false;
};
