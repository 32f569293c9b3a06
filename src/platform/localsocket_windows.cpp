#include "platform/localsocket.h"

#include "platform/windowserror.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QTimer>
#include <QWinEventNotifier>

#include <array>

#include <windows.h>

#include <sddl.h>

// The collector's channel on Windows is a named pipe in byte mode, one pipe instance per
// connection. Every read, write and wait for a client is overlapped I/O whose event a
// QWinEventNotifier watches, so all of it runs in the event loop of the thread that owns the
// objects and nothing blocks there.

namespace {

const QString PipePrefix = QStringLiteral("\\\\.\\pipe\\");
constexpr DWORD PipeBufferSize = 64 * 1024;
constexpr DWORD ReadChunk = 64 * 1024;
// Instances of the pipe waiting for clients at any time.
constexpr qsizetype Backlog = 4;
// An instance the system refused is tried again after this long; not in a busy loop.
constexpr int ListenRetryMs = 1000;
// Should more clients than the backlog come at once, each waits that long for the collector's
// next instance, a few times.
constexpr DWORD BusyWaitMs = 200;
constexpr int BusyAttempts = 5;

// What a window's connection may do with the pipe: read and write it, never make an instance of
// it (FILE_CREATE_PIPE_INSTANCE, which GENERIC_WRITE includes), so that no client can pose as the
// collector to the next window.
constexpr DWORD ClientAccess = GENERIC_READ | FILE_WRITE_DATA;
// The rights granted to the interactive users: ClientAccess and the attributes, nothing more.
constexpr DWORD InteractiveRights = FILE_GENERIC_READ | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES;

const wchar_t* wide(const QString& text) {
    return reinterpret_cast<const wchar_t*>(text.utf16());
}

// The user this process runs as, as an SDDL SID string ("S-1-5-21-..."); empty when unknown.
QString ownUserSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    QString sid;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    QByteArray buffer(int(size), Qt::Uninitialized);
    wchar_t* text = nullptr;
    if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
        sid = QString::fromWCharArray(text);
        LocalFree(text);
    }
    CloseHandle(token);
    return sid;
}

// The pipe's security descriptor: full access for the system, the administrators and the user the
// collector runs as (who makes the pipe's instances); read and write for the interactive users
// (a local or remote desktop session); nobody else is let in. No inherited entries (P).
QString pipeSecurity() {
    QString sddl = QStringLiteral("D:P(A;;GA;;;SY)(A;;GA;;;BA)");
    const QString own = ownUserSid();
    if (!own.isEmpty())
        sddl += QStringLiteral("(A;;GA;;;%1)").arg(own);
    sddl += QStringLiteral("(A;;0x%1;;;IU)").arg(InteractiveRights, 0, 16);
    return sddl;
}

// "pid 4711 (ivanov)", or "pid 4711" when the process's user cannot be read.
QString processText(ULONG pid) {
    QString text = QStringLiteral("pid %1").arg(pid);
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return text;
    HANDLE token = nullptr;
    if (OpenProcessToken(process, TOKEN_QUERY, &token)) {
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        QByteArray buffer(int(size), Qt::Uninitialized);
        wchar_t name[256];
        wchar_t domain[256];
        DWORD nameSize = 256;
        DWORD domainSize = 256;
        SID_NAME_USE use;
        if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
            LookupAccountSidW(nullptr, reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, name,
                              &nameSize, domain, &domainSize, &use))
            text += QStringLiteral(" (%1)").arg(QString::fromWCharArray(name, int(nameSize)));
        CloseHandle(token);
    }
    CloseHandle(process);
    return text;
}

// Ends an overlapped operation that may still be under way on `handle`, so its OVERLAPPED and
// buffer may go.
void cancelPending(HANDLE handle, OVERLAPPED& overlapped) {
    CancelIoEx(handle, &overlapped);
    DWORD ignored = 0;
    GetOverlappedResult(handle, &overlapped, &ignored, TRUE);
}

bool isClosedByPeer(DWORD error) {
    return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED ||
           error == ERROR_NO_DATA;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// One end of a connected pipe instance.

struct LocalConnection::Handle {
    enum class State { Open, Closing, Closed };

    Handle(HANDLE pipeHandle, QString peerName)
        : pipe(pipeHandle)
        , peer(std::move(peerName))
        , readEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr))
        , writeEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        readBuffer.resize(ReadChunk);
    }
    ~Handle() {
        release();
        // The notifiers watch the events: they go first.
        delete readNotifier;
        delete writeNotifier;
        for (HANDLE event : {readEvent, writeEvent}) {
            if (event)
                CloseHandle(event);
        }
    }

    // A connection over `pipeHandle`, reading at once.
    static LocalConnection* adopt(HANDLE pipeHandle, const QString& peerName, QObject* parent) {
        auto* connection =
            new LocalConnection(std::make_unique<Handle>(pipeHandle, peerName), parent);
        Handle* h = connection->m_handle.get();
        h->owner = connection;
        if (!h->readEvent || !h->writeEvent) {
            h->finish(QStringLiteral("CreateEvent: ") + windowsErrorText(GetLastError()));
            return connection;
        }
        h->readNotifier = new QWinEventNotifier(h->readEvent, connection);
        h->writeNotifier = new QWinEventNotifier(h->writeEvent, connection);
        QObject::connect(h->readNotifier, &QWinEventNotifier::activated, connection,
                         [h] { h->readFinished(); });
        QObject::connect(h->writeNotifier, &QWinEventNotifier::activated, connection,
                         [h] { h->writeFinished(); });
        h->startRead();
        return connection;
    }

    static QString failureText(const char* what, DWORD error) {
        return isClosedByPeer(error)
                   ? QStringLiteral("the other side closed")
                   : QString::fromLatin1(what) + QStringLiteral(": ") + windowsErrorText(error);
    }

    void startRead() {
        readOverlapped = OVERLAPPED{};
        readOverlapped.hEvent = readEvent;
        // Completed at once or not, the event is set when the read ends.
        if (ReadFile(pipe, readBuffer.data(), ReadChunk, nullptr, &readOverlapped) ||
            GetLastError() == ERROR_IO_PENDING) {
            reading = true;
            return;
        }
        finish(failureText("read", GetLastError()));
    }

    void readFinished() {
        if (!reading) {
            ResetEvent(readEvent);
            return;
        }
        DWORD got = 0;
        const bool ok = GetOverlappedResult(pipe, &readOverlapped, &got, FALSE);
        const DWORD error = ok ? 0 : GetLastError();
        if (!ok && error == ERROR_IO_INCOMPLETE)
            return;
        reading = false;
        ResetEvent(readEvent);
        if (!ok) {
            finish(failureText("read", error));
            return;
        }
        const QByteArray bytes(readBuffer.constData(), qsizetype(got));
        // The next read is under way before the receiver runs: it may close the connection.
        startRead();
        if (!bytes.isEmpty())
            emit owner->received(bytes);
    }

    void startWrite() {
        if (writing || queued.isEmpty())
            return;
        inFlight.swap(queued);
        queued.clear();
        writeOverlapped = OVERLAPPED{};
        writeOverlapped.hEvent = writeEvent;
        if (WriteFile(pipe, inFlight.constData(), DWORD(inFlight.size()), nullptr,
                      &writeOverlapped) ||
            GetLastError() == ERROR_IO_PENDING) {
            writing = true;
            return;
        }
        finish(failureText("write", GetLastError()));
    }

    void writeFinished() {
        if (!writing) {
            ResetEvent(writeEvent);
            return;
        }
        DWORD written = 0;
        const bool ok = GetOverlappedResult(pipe, &writeOverlapped, &written, FALSE);
        const DWORD error = ok ? 0 : GetLastError();
        if (!ok && error == ERROR_IO_INCOMPLETE)
            return;
        writing = false;
        ResetEvent(writeEvent);
        if (!ok) {
            finish(failureText("write", error));
            return;
        }
        // A pipe takes a whole write; should it take part, the rest goes first.
        inFlight.remove(0, qsizetype(written));
        queued.prepend(inFlight);
        inFlight.clear();
        startWrite();
    }

    // Closes the pipe at once; closed() follows from the event loop.
    void finish(const QString& reason) {
        if (state != State::Open)
            return;
        state = State::Closing;
        release();
        QMetaObject::invokeMethod(
            owner,
            [this, reason] {
                state = State::Closed;
                emit owner->closed(reason);
            },
            Qt::QueuedConnection);
    }

    // Ends what is under way and closes the pipe; the events stay for the notifiers.
    void release() {
        if (pipe == INVALID_HANDLE_VALUE)
            return;
        if (reading)
            cancelPending(pipe, readOverlapped);
        if (writing)
            cancelPending(pipe, writeOverlapped);
        reading = false;
        writing = false;
        // Nothing more to watch: a cancelled operation has set its event.
        for (QWinEventNotifier* notifier : {readNotifier, writeNotifier}) {
            if (notifier)
                notifier->setEnabled(false);
        }
        ResetEvent(readEvent);
        ResetEvent(writeEvent);
        CloseHandle(pipe);
        pipe = INVALID_HANDLE_VALUE;
        inFlight.clear();
        queued.clear();
    }

    LocalConnection* owner = nullptr;
    QWinEventNotifier* readNotifier = nullptr; // children of the owner
    QWinEventNotifier* writeNotifier = nullptr;
    HANDLE pipe;
    QString peer;
    State state = State::Open;

    HANDLE readEvent;
    OVERLAPPED readOverlapped{};
    QByteArray readBuffer;
    bool reading = false;

    HANDLE writeEvent;
    OVERLAPPED writeOverlapped{};
    QByteArray inFlight; // handed to WriteFile, kept until it completes
    QByteArray queued;   // waiting for the write under way
    bool writing = false;
};

LocalConnection::LocalConnection(std::unique_ptr<Handle> handle, QObject* parent)
    : QObject(parent)
    , m_handle(std::move(handle)) {}

LocalConnection::~LocalConnection() = default;

LocalConnection* LocalConnection::connectTo(const QString& address, QString& error,
                                            QObject* parent) {
    if (!address.startsWith(PipePrefix, Qt::CaseInsensitive)) {
        error = QStringLiteral("%1 is not a pipe name").arg(address);
        return nullptr;
    }
    HANDLE pipe = INVALID_HANDLE_VALUE;
    DWORD failure = 0;
    for (int attempt = 0; attempt < BusyAttempts; ++attempt) {
        // The collector learns who connects but may not act as them (SECURITY_IDENTIFICATION).
        pipe = CreateFileW(wide(address), ClientAccess, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                           nullptr);
        if (pipe != INVALID_HANDLE_VALUE)
            break;
        failure = GetLastError();
        if (failure != ERROR_PIPE_BUSY)
            break;
        WaitNamedPipeW(wide(address), BusyWaitMs);
    }
    if (pipe == INVALID_HANDLE_VALUE) {
        error = failure == ERROR_FILE_NOT_FOUND
                    ? QStringLiteral("nobody listens at %1").arg(address)
                    : QStringLiteral("cannot connect to %1: %2")
                          .arg(address, windowsErrorText(failure));
        return nullptr;
    }
    ULONG serverPid = 0;
    GetNamedPipeServerProcessId(pipe, &serverPid);
    return Handle::adopt(pipe, processText(serverPid), parent);
}

bool LocalConnection::write(const QByteArray& bytes) {
    if (!isOpen())
        return false;
    m_handle->queued.append(bytes);
    m_handle->startWrite();
    return true;
}

qint64 LocalConnection::bytesToWrite() const {
    return m_handle->inFlight.size() + m_handle->queued.size();
}

void LocalConnection::close() {
    m_handle->finish(QStringLiteral("closed"));
}

bool LocalConnection::isOpen() const {
    return m_handle->state == Handle::State::Open;
}

QString LocalConnection::peerText() const {
    return m_handle->peer;
}

// ---------------------------------------------------------------------------------------------
// The collector's end: a few instances always wait for clients, as a socket's backlog does, so
// that windows connecting at the same moment all get in at once.

struct LocalServer::Listener {
    // One instance of the pipe waiting for its client.
    struct Waiting {
        HANDLE pipe = INVALID_HANDLE_VALUE;
        HANDLE event = nullptr;
        QWinEventNotifier* notifier = nullptr; // a child of the server
        OVERLAPPED overlapped{};
        bool pending = false;         // the wait is under way
        bool connectedAtOnce = false; // a client came between the instance and the wait
    };

    ~Listener() {
        stop();
        for (Waiting& w : backlog) {
            delete w.notifier;
            if (w.event)
                CloseHandle(w.event);
        }
        if (security)
            LocalFree(security);
    }

    bool listen(const QString& address, QString& error) {
        stop();
        if (!address.startsWith(PipePrefix, Qt::CaseInsensitive)) {
            error = QStringLiteral("%1 is not a pipe name").arg(address);
            return false;
        }
        if (!security && !ConvertStringSecurityDescriptorToSecurityDescriptorW(
                             wide(pipeSecurity()), SDDL_REVISION_1, &security, nullptr)) {
            error = QStringLiteral("security descriptor: ") + windowsErrorText(GetLastError());
            return false;
        }
        // The pipe must be this process's own: one of that name made by anyone else (another
        // collector, or a program posing as one) is refused; the first instance's flag says so
        // on Windows, the look for one beforehand where the flag is not kept.
        if (WaitNamedPipeW(wide(address), 1) || GetLastError() != ERROR_FILE_NOT_FOUND) {
            error = QStringLiteral("another process listens at %1").arg(address);
            return false;
        }
        name = address;
        listening = true;
        for (qsizetype i = 0; i < Backlog; ++i) {
            if (!makeInstance(i, i == 0, error)) {
                stop();
                return false;
            }
        }
        return true;
    }

    // A new instance of the pipe in place `i` of the backlog, waiting for a client.
    bool makeInstance(qsizetype i, bool first, QString& error) {
        Waiting& w = backlog[i];
        if (!w.event) {
            w.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            if (!w.event) {
                error = QStringLiteral("CreateEvent: ") + windowsErrorText(GetLastError());
                return false;
            }
            w.notifier = new QWinEventNotifier(w.event, owner);
            QObject::connect(w.notifier, &QWinEventNotifier::activated, owner,
                             [this, i] { accept(i); });
        }
        SECURITY_ATTRIBUTES attributes{};
        attributes.nLength = sizeof attributes;
        attributes.lpSecurityDescriptor = security;
        attributes.bInheritHandle = FALSE;
        const DWORD openMode =
            PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
        w.pipe = CreateNamedPipeW(
            wide(name), openMode,
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
            PIPE_UNLIMITED_INSTANCES, PipeBufferSize, PipeBufferSize, 0, &attributes);
        if (w.pipe == INVALID_HANDLE_VALUE) {
            const DWORD failure = GetLastError();
            error = first && failure == ERROR_ACCESS_DENIED
                        ? QStringLiteral("another process listens at %1").arg(name)
                        : QStringLiteral("cannot make the pipe %1: %2")
                              .arg(name, windowsErrorText(failure));
            return false;
        }
        w.overlapped = OVERLAPPED{};
        w.overlapped.hEvent = w.event;
        ResetEvent(w.event);
        // Overlapped, the call says "under way" or "connected already" through the error code.
        const DWORD result =
            ConnectNamedPipe(w.pipe, &w.overlapped) ? ERROR_PIPE_CONNECTED : GetLastError();
        if (result == ERROR_IO_PENDING) {
            w.pending = true;
            return true;
        }
        if (result == ERROR_PIPE_CONNECTED) {
            // No event for a client that came before the wait: the notifier is woken by hand.
            w.connectedAtOnce = true;
            SetEvent(w.event);
            return true;
        }
        CloseHandle(w.pipe);
        w.pipe = INVALID_HANDLE_VALUE;
        // A client that came and went already.
        if (result == ERROR_NO_DATA)
            return makeInstance(i, first, error);
        error =
            QStringLiteral("cannot wait for clients at %1: %2").arg(name, windowsErrorText(result));
        return false;
    }

    // The client of instance `i`, when one has come: a connection; a new instance takes its place.
    void accept(qsizetype i) {
        Waiting& w = backlog[i];
        if (!listening || w.pipe == INVALID_HANDLE_VALUE) {
            ResetEvent(w.event);
            return;
        }
        bool connected = w.connectedAtOnce;
        if (!connected) {
            DWORD ignored = 0;
            connected = GetOverlappedResult(w.pipe, &w.overlapped, &ignored, FALSE);
            if (!connected && GetLastError() == ERROR_IO_INCOMPLETE)
                return;
        }
        ResetEvent(w.event);
        const HANDLE taken = w.pipe;
        w.pipe = INVALID_HANDLE_VALUE;
        w.pending = false;
        w.connectedAtOnce = false;

        LocalConnection* connection = nullptr;
        if (connected) {
            ULONG clientPid = 0;
            GetNamedPipeClientProcessId(taken, &clientPid);
            connection = LocalConnection::Handle::adopt(taken, processText(clientPid), owner);
        } else {
            // The client left before it was taken.
            CloseHandle(taken);
        }
        renew(i);
        if (connection)
            emit owner->connected(connection);
    }

    // Instance `i` made again; tried again a little later while the system refuses.
    void renew(qsizetype i) {
        QString error;
        if (listening && backlog[i].pipe == INVALID_HANDLE_VALUE && !makeInstance(i, false, error))
            QTimer::singleShot(ListenRetryMs, owner, [this, i] { renew(i); });
    }

    // Closes the waiting instances; connections already made stay.
    void stop() {
        listening = false;
        for (Waiting& w : backlog) {
            if (w.pipe != INVALID_HANDLE_VALUE) {
                if (w.pending)
                    cancelPending(w.pipe, w.overlapped);
                CloseHandle(w.pipe);
            }
            if (w.event)
                ResetEvent(w.event);
            w.pipe = INVALID_HANDLE_VALUE;
            w.pending = false;
            w.connectedAtOnce = false;
        }
    }

    LocalServer* owner = nullptr;
    QString name;
    PSECURITY_DESCRIPTOR security = nullptr;
    std::array<Waiting, Backlog> backlog;
    bool listening = false;
};

LocalServer::LocalServer(QObject* parent)
    : QObject(parent)
    , m_listener(std::make_unique<Listener>()) {
    m_listener->owner = this;
}

LocalServer::~LocalServer() = default;

bool LocalServer::listen(const QString& address, QString& error) {
    return m_listener->listen(address, error);
}

void LocalServer::close() {
    m_listener->stop();
}

QString localChannelAddress(const QString& dataFolder) {
    // Windows and its users write a folder's path in any case and with either separator: the
    // name is made from the one spelling every form of it comes down to, through the links.
    const QFileInfo folder(dataFolder);
    QString path = folder.canonicalFilePath();
    if (path.isEmpty())
        path = QDir::cleanPath(folder.absoluteFilePath());
    const QByteArray hash =
        QCryptographicHash::hash(path.toCaseFolded().toUtf8(), QCryptographicHash::Sha256);
    return PipePrefix + QStringLiteral("kdm-collector-") +
           QString::fromLatin1(hash.toHex().left(32));
}
