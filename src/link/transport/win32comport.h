#pragma once

#include "link/transport/terminalline.h"
#include "platform/serialdevice.h"

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <thread>

class DeviceWatch;

// The serial port to the terminal on Windows, on the Win32 serial API: the device opened for
// overlapped I/O, 8N1 without flow control through the device control block, reads that return
// at once with what the driver holds, both buffers purged after opening. A reader thread waits
// for the comm event "character received", reads what came and queues it; the thread that owns
// the port takes the queue in order and hands every byte on through byteReceived, so the byte
// handler runs where the rest of the program does and needs no locking.
//
// A port that fails while open (adapter pulled, device gone) is closed and reported once through
// portLost, as TComPort does. A port that is not there is watched: mayOpenNow comes when Windows
// lists it among its serial ports (an adapter plugged in).
class Win32ComPort : public TerminalLine {
    Q_OBJECT
public:
    explicit Win32ComPort(QObject* parent = nullptr);
    ~Win32ComPort() override;

    // Opens the port `line` names ("COM1", "COM12", or a device path "\\.\COM12"); an empty name
    // fails at once. DTR and RTS are raised unless lineFlags bit 2 asks for explicit states (bit 0
    // RTS, bit 1 DTR). An open port is closed first.
    bool Open(const QString& line, qint32 baudRate, quint8 lineFlags) override;
    void Close() override;
    // Writes the byte and waits until the driver has taken it; false when the port is closed or
    // the write failed (which also closes the port and emits portLost).
    bool SendByte(quint8 b) override;
    bool IsOpen() const override;
    // Hands on at once what the reader thread has queued so far.
    void ReadPending() override;
    QString openFailure() const override { return m_refusal.reason; }

    // Why the last open failed (empty on success).
    QString openError() const { return m_openError; }

private:
    void readerLoop(void* stopEvent, quint64 session);
    // Called from the reader thread.
    void queueBytes(const char* data, qsizetype size, quint64 session);
    void queueLoss(quint64 session, unsigned long error);
    void deliverQueued();
    void lose(quint64 session);
    void release();
    void fail(const QString& what);

    QString m_name; // the port opened last, as the log names it
    DeviceWatch* m_watch;

    void* m_handle = nullptr;
    void* m_stopEvent = nullptr;
    void* m_writeEvent = nullptr;
    std::thread m_reader;
    QString m_openError;
    PortRefusal m_refusal;
    // The failure to open last written to the log category, until an open succeeds.
    QString m_reportedError;
    // Each open starts a new session, so a byte or a loss queued by an earlier one never reaches
    // the next.
    quint64 m_session = 0;

    // Shared with the reader thread.
    QMutex m_mutex;
    QByteArray m_queue;
    bool m_deliveryPosted = false;
};
