#pragma once

#include "link/transport/terminalline.h"

#include <QString>

class TcpRtuPort;

// The line to the terminal, whatever carries it. Each Open looks at the line's name and passes
// every call to that line's transport: TcpRtuPort for the address of a serial device server
// ("tcp://host:port"), else the platform's serial port. Its users (the poll cycle, the program
// core) hold this one object and never know which transport answers.
class LinePort : public TerminalLine {
    Q_OBJECT
public:
    // `serial` is the platform's serial port; it becomes a child of this object.
    explicit LinePort(TerminalLine* serial, QObject* parent = nullptr);
    ~LinePort() override;

    bool Open(const QString& line, qint32 baudRate, quint8 lineFlags) override;
    void Close() override;
    bool SendByte(quint8 b) override;
    bool IsOpen() const override;
    void ReadPending() override;
    int packetPauseMs() const override;
    QString openFailure() const override;

    // The transport the last Open chose.
    TerminalLine& current() const { return *m_current; }
    TcpRtuPort& tcp() const { return *m_tcp; }

private:
    void adopt(TerminalLine* port);

    TerminalLine* m_serial;
    TcpRtuPort* m_tcp;
    TerminalLine* m_current;
};
