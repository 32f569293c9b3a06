#pragma once

#include "link/serialport.h"
#include "link/transport/portfactory.h"

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <thread>

// The serial port to the terminal on Windows, on the Win32 serial API: the device opened for
// overlapped I/O, 8N1 without flow control through the device control block, reads that return
// at once with what the driver holds, both buffers purged after opening. A reader thread waits
// for the comm event "character received", reads what came and queues it; the thread that owns
// the port takes the queue in order and hands every byte on through byteReceived, so the byte
// handler runs where the rest of the program does and needs no locking.
//
// A port that fails while open (adapter pulled, device gone) is closed and reported once through
// portLost, as TComPort does.
class TWin32ComPort : public SerialPort {
    Q_OBJECT
public:
    using NameResolver = PortFactory::NameResolver;

    // `resolveName` gives the port a COM index stands for ("COM12" chosen from the ports the
    // machine has); without it, or when it gives nothing, index n - 1 is "COMn".
    explicit TWin32ComPort(NameResolver resolveName = {}, QObject* parent = nullptr);
    ~TWin32ComPort() override;

    // Opens the port for portIndex (0..8); index 9 and above fails at once. DTR and RTS are
    // raised unless lineFlags bit 2 asks for explicit states (bit 0 RTS, bit 1 DTR). An open port
    // is closed first.
    bool Open(quint32 portIndex, qint32 baudRate, quint8 lineFlags) override;
    void Close() override;
    // Writes the byte and waits until the driver has taken it; false when the port is closed or
    // the write failed (which also closes the port and emits portLost).
    bool SendByte(quint8 b) override;
    bool IsOpen() const override;
    // Hands on at once what the reader thread has queued so far.
    void ReadPending() override;

    quint32 PortIndex() const { return m_portIndex; }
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
    QString resolve(int index) const;

    NameResolver m_resolveName;
    QString m_name; // the port opened last, as the log names it

    void* m_handle = nullptr;
    void* m_stopEvent = nullptr;
    void* m_writeEvent = nullptr;
    std::thread m_reader;
    quint32 m_portIndex = 0;
    QString m_openError;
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
