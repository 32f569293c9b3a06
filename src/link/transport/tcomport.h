#pragma once

#include "link/transport/terminalline.h"
#include "platform/serialdevice.h"

#include <QByteArray>
#include <QSerialPort>
#include <QString>

class DeviceWatch;

// The serial port to the terminal off Windows: QSerialPort driven by the event loop of the thread
// that owns it (the user-interface thread), so received bytes need no locking. Every chunk that
// arrives is handed on byte by byte, oldest first, through byteReceived.
//
// A port that vanishes while open (USB adapter pulled, pty peer gone) is closed at the first read,
// write or resource error and reported once through portLost: the platform keeps reporting such
// errors at full speed while the device stays "open", which would spin a core.
//
// An open port is held against other programs by a lock the system drops when this process ends
// (see holdSerialDevice), not by the exclusive mark that would outlive a killed process on a
// pseudo terminal and keep this program's next start out. A device that could not be opened (but
// for another program's hold) is watched: mayOpenNow comes when it appears or its rights change.
class TComPort : public TerminalLine {
    Q_OBJECT
public:
    explicit TComPort(QObject* parent = nullptr);
    ~TComPort() override;

    // Opens the device `line` names. Line settings 8N1, no flow control, DTR and RTS raised unless
    // lineFlags bit 2 asks for explicit states (bit 0 RTS, bit 1 DTR; then both must be set
    // successfully, else the open fails). Both buffers are cleared after opening. An empty name
    // fails at once. An open port is closed first.
    bool Open(const QString& line, qint32 baudRate, quint8 lineFlags) override;
    void Close() override;
    // Queues the byte and starts writing it at once; false when the port is closed or the write
    // failed (a failed write also closes the port and emits portLost).
    bool SendByte(quint8 b) override;
    bool IsOpen() const override;
    // Polls the port without waiting and hands on whatever it holds.
    void ReadPending() override;
    QString openFailure() const override { return m_refusal.reason; }

    // Device name of the port last opened or tried, and why that open failed (empty on success).
    QString portName() const;
    QString openError() const { return m_openError; }
    // What kind of refusal the last failed open was.
    PortRefusal::Kind refusalKind() const { return m_refusal.kind; }

private:
    void readAvailable();
    void handleError(QSerialPort::SerialPortError error);
    void release();
    // The open of `line` failed as `refusal` says: told once per reason, and the device watched
    // when it may come.
    bool refused(const QString& line, const PortRefusal& refusal);

    QSerialPort* m_port;
    DeviceWatch* m_watch;
    QString m_openError;
    PortRefusal m_refusal;
    // The failure to open last written to the log category, until an open succeeds.
    QString m_reportedError;
    bool m_releasing = false;
};
