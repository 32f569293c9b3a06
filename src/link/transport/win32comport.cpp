#include "link/transport/win32comport.h"

#include "link/linklog.h"
#include "platform/devicewatch.h"
#include "platform/windowserror.h"

#include <QMetaObject>
#include <QMutexLocker>

#include <windows.h>

namespace {

constexpr quint8 ExplicitLinesFlag = 0x04;
constexpr quint8 RtsFlag = 0x01;
constexpr quint8 DtrFlag = 0x02;
constexpr DWORD BufferSize = 4096;
constexpr DWORD ReadChunk = 512;
// A byte takes about 1 ms at 9600 Bd; a driver that has not taken one in this long is stuck.
constexpr DWORD WriteTimeoutMs = 1000;

// Waits for an overlapped operation on `handle` that reported ERROR_IO_PENDING, or for `stop`.
// Returns false when stopped or failed; `error` then holds the reason (0 when stopped).
bool finishOverlapped(HANDLE handle, OVERLAPPED& overlapped, HANDLE stop, DWORD& transferred,
                      DWORD& error) {
    const HANDLE events[] = {overlapped.hEvent, stop};
    const DWORD woken = WaitForMultipleObjects(stop ? 2 : 1, events, FALSE, INFINITE);
    if (woken != WAIT_OBJECT_0) {
        CancelIo(handle);
        GetOverlappedResult(handle, &overlapped, &transferred, TRUE);
        error = 0;
        return false;
    }
    if (!GetOverlappedResult(handle, &overlapped, &transferred, FALSE)) {
        error = GetLastError();
        return false;
    }
    return true;
}

} // namespace

Win32ComPort::Win32ComPort(QObject* parent)
    : TerminalLine(parent)
    , m_watch(new DeviceWatch(this)) {
    connect(m_watch, &DeviceWatch::deviceMayHaveAppeared, this, &TerminalLine::mayOpenNow);
}

Win32ComPort::~Win32ComPort() {
    release();
}

void Win32ComPort::fail(const QString& what) {
    const DWORD code = GetLastError();
    m_openError = what + QStringLiteral(": ") + windowsErrorText(code);
    m_refusal = explainPortRefusal(m_name, code, windowsErrorText(code));
    // A port held by another program is ended by its holder, which Windows' list of ports does
    // not show; any other refusal may end when the port is listed (anew).
    if (m_refusal.kind == PortRefusal::Kind::Busy)
        m_watch->stop();
    else
        m_watch->watch(m_name);
    // The poll cycle tries again at every tick while the device is gone: told once per reason,
    // not at every attempt.
    if (m_openError != m_reportedError)
        qCInfo(lcLink) << "Cannot open" << m_name << ":" << m_openError;
    m_reportedError = m_openError;
    release();
}

bool Win32ComPort::Open(const QString& line, qint32 baudRate, quint8 lineFlags) {
    release();
    m_openError.clear();
    m_refusal = {};
    m_name = line;
    if (line.isEmpty()) {
        m_openError = QStringLiteral("no port named");
        m_refusal = explainPortRefusal(line, 0, m_openError);
        return false;
    }
    if (baudRate <= 0) {
        m_openError = QStringLiteral("invalid baud rate %1").arg(baudRate);
        m_refusal = {PortRefusal::Kind::Other,
                     QStringLiteral("недопустимая скорость %1 бод").arg(baudRate)};
        return false;
    }

    // The device namespace reaches COM10 and above too, and never a file of that name.
    const QString prefix = QStringLiteral("\\\\.\\");
    const QString device = m_name.startsWith(prefix) ? m_name : prefix + m_name;
    const HANDLE handle =
        CreateFileW(reinterpret_cast<const wchar_t*>(device.utf16()), GENERIC_READ | GENERIC_WRITE,
                    0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        fail(QStringLiteral("CreateFile"));
        return false;
    }
    m_handle = handle;

    SetupComm(handle, BufferSize, BufferSize);
    DCB dcb{};
    dcb.DCBlength = sizeof(dcb);
    if (!GetCommState(handle, &dcb)) {
        fail(QStringLiteral("GetCommState"));
        return false;
    }
    const bool explicitLines = lineFlags & ExplicitLinesFlag;
    const bool rts = !explicitLines || (lineFlags & RtsFlag);
    const bool dtr = !explicitLines || (lineFlags & DtrFlag);
    dcb.BaudRate = DWORD(baudRate);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb.fDtrControl = dtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    dcb.fRtsControl = rts ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    if (!SetCommState(handle, &dcb)) {
        fail(QStringLiteral("SetCommState"));
        return false;
    }

    // A read returns at once with whatever the driver holds; the reader waits for the comm event
    // instead of inside the read, so the end of a reply is never held back by a read timeout.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.WriteTotalTimeoutConstant = WriteTimeoutMs;
    if (!SetCommTimeouts(handle, &timeouts)) {
        fail(QStringLiteral("SetCommTimeouts"));
        return false;
    }
    if (!SetCommMask(handle, EV_RXCHAR)) {
        fail(QStringLiteral("SetCommMask"));
        return false;
    }
    // Drop whatever the line collected while nobody listened.
    PurgeComm(handle, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);

    m_stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_writeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!m_stopEvent || !m_writeEvent) {
        fail(QStringLiteral("CreateEvent"));
        return false;
    }
    m_reportedError.clear();
    m_watch->stop();
    const quint64 session = ++m_session;
    m_reader = std::thread([this, stop = m_stopEvent, session] { readerLoop(stop, session); });
    return true;
}

void Win32ComPort::readerLoop(void* stopEvent, quint64 session) {
    const HANDLE handle = m_handle;
    const HANDLE stop = stopEvent;
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!overlapped.hEvent) {
        queueLoss(session, GetLastError());
        return;
    }
    char buffer[ReadChunk];
    DWORD error = 0;
    for (;;) {
        // Read everything the driver holds, then wait for the next character.
        DWORD got = 0;
        ResetEvent(overlapped.hEvent);
        if (!ReadFile(handle, buffer, ReadChunk, &got, &overlapped)) {
            error = GetLastError();
            if (error != ERROR_IO_PENDING ||
                !finishOverlapped(handle, overlapped, stop, got, error))
                break;
        }
        if (got > 0) {
            queueBytes(buffer, got, session);
            continue;
        }
        DWORD mask = 0;
        ResetEvent(overlapped.hEvent);
        if (!WaitCommEvent(handle, &mask, &overlapped)) {
            error = GetLastError();
            DWORD ignored = 0;
            if (error != ERROR_IO_PENDING ||
                !finishOverlapped(handle, overlapped, stop, ignored, error))
                break;
        }
        if (WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) {
            error = 0;
            break;
        }
    }
    CloseHandle(overlapped.hEvent);
    if (error != 0)
        queueLoss(session, error);
}

void Win32ComPort::queueBytes(const char* data, qsizetype size, quint64 session) {
    QMutexLocker lock(&m_mutex);
    if (session != m_session)
        return;
    m_queue.append(data, size);
    if (m_deliveryPosted)
        return;
    m_deliveryPosted = true;
    QMetaObject::invokeMethod(this, &Win32ComPort::deliverQueued, Qt::QueuedConnection);
}

void Win32ComPort::queueLoss(quint64 session, unsigned long error) {
    qCWarning(lcLink) << "Serial port" << m_name << "lost:" << windowsErrorText(error);
    QMetaObject::invokeMethod(
        this, [this, session] { lose(session); }, Qt::QueuedConnection);
}

void Win32ComPort::lose(quint64 session) {
    if (session != m_session || !IsOpen())
        return;
    // What the reader queued before it failed is still the line's: hand it on first.
    deliverQueued();
    if (session != m_session || !IsOpen())
        return;
    release();
    emit portLost();
}

void Win32ComPort::ReadPending() {
    deliverQueued();
}

void Win32ComPort::deliverQueued() {
    QByteArray received;
    {
        QMutexLocker lock(&m_mutex);
        m_deliveryPosted = false;
        received.swap(m_queue);
    }
    deliverReceived(received);
}

bool Win32ComPort::SendByte(quint8 b) {
    if (!IsOpen())
        return false;
    const char c = char(b);
    OVERLAPPED overlapped{};
    overlapped.hEvent = m_writeEvent;
    ResetEvent(m_writeEvent);
    DWORD written = 0;
    bool ok = WriteFile(m_handle, &c, 1, &written, &overlapped);
    if (!ok && GetLastError() == ERROR_IO_PENDING)
        ok = GetOverlappedResult(m_handle, &overlapped, &written, TRUE);
    if (ok && written == 1)
        return true;
    const DWORD error = ok ? ERROR_WRITE_FAULT : GetLastError();
    qCWarning(lcLink) << "Serial port" << m_name << "lost:" << windowsErrorText(error);
    release();
    emit portLost();
    return false;
}

bool Win32ComPort::IsOpen() const {
    return m_handle != nullptr;
}

void Win32ComPort::Close() {
    release();
}

void Win32ComPort::release() {
    {
        QMutexLocker lock(&m_mutex);
        ++m_session;
        m_queue.clear();
    }
    dropUndelivered();
    if (m_reader.joinable()) {
        SetEvent(m_stopEvent);
        // Wakes a WaitCommEvent that the stop event alone might leave pending.
        SetCommMask(m_handle, 0);
        m_reader.join();
    }
    for (void** h : {&m_stopEvent, &m_writeEvent, &m_handle}) {
        if (*h)
            CloseHandle(*h);
        *h = nullptr;
    }
}
