#pragma once

#include "link/serialport.h"

#include <QString>

#include <functional>

class TTcpRtuPort;

// The line to the terminal, whatever carries it. Each Open asks which line the port index stands
// for and passes every call to that line's transport: the platform's serial port for a COM port
// or a serial device, TTcpRtuPort for the address of a serial device server. Its users (the poll
// cycle, the program core) hold this one object and never know which transport answers.
class TLinePort : public SerialPort {
    Q_OBJECT
public:
    // The line of port index n: "tcp://host:port" for a server, else a serial device name
    // (empty: the platform's own name of COMn + 1).
    using LineResolver = std::function<QString(int index)>;

    // `serial` is the platform's serial port, whose own resolver names the device; it becomes a
    // child of this object.
    TLinePort(LineResolver resolveLine, SerialPort* serial, QObject* parent = nullptr);
    ~TLinePort() override;

    bool Open(quint32 portIndex, qint32 baudRate, quint8 lineFlags) override;
    void Close() override;
    bool SendByte(quint8 b) override;
    bool IsOpen() const override;
    void ReadPending() override;
    int packetPauseMs() const override;

    // The transport the last Open chose.
    SerialPort& current() const { return *m_current; }
    TTcpRtuPort& tcp() const { return *m_tcp; }

private:
    void adopt(SerialPort* port);

    LineResolver m_resolveLine;
    SerialPort* m_serial;
    TTcpRtuPort* m_tcp;
    SerialPort* m_current;
};
